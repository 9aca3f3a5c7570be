// The document operations of WorkspaceService: paged and complete lists, one document, upload,
// retry and delete. Every document read is normalised before it leaves the service.
#include "app/records/documents/document_model.h"
#include "app/records/workspace_service.h"

#include "app/core/api/envelope.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QUuid>

namespace norvak::records {

namespace {

const QString kDocumentsFailed = QStringLiteral("Belgeler yüklenemedi.");
const QString kDocumentFailed = QStringLiteral("Belge yüklenemedi.");
const QString kListBroken = QStringLiteral("Belge listesinin devamı alınamadı. Lütfen yeniden deneyin.");
const QString kListTooLong = QStringLiteral("Belge listesi çok uzun; arama veya dava filtresiyle daraltın.");
const QString kUploadFailed = QStringLiteral("Belge yüklenemedi. Kredi, dava erişimi ve dosya türünü kontrol edin.");
const QString kRetryFailed = QStringLiteral("Belge analizi yeniden başlatılamadı.");
const QString kDeleteFailed = QStringLiteral("Belge silinemedi.");
// Caps the complete listing at 1000 pages of 100 rows, so at most 100,000 documents, before it
// gives up with kListTooLong.
constexpr int kMaxDocumentPages = 1000;
// 150 seconds, used by both the upload and the retry request.
constexpr int kUploadTimeoutMs = 150000;

// SHA-256 of the compact JSON text, so two fingerprints give the same digest exactly when they
// serialise the same; keyFor keeps this digest rather than the array.
QByteArray digestOf(const QJsonArray &value)
{
    return QCryptographicHash::hash(QJsonDocument(value).toJson(QJsonDocument::Compact), QCryptographicHash::Sha256);
}

const QStringList kChannelOrder{QStringLiteral("EMAIL"), QStringLiteral("SMS"), QStringLiteral("WHATSAPP")};

// Keeps only the known channels, in the fixed order EMAIL, SMS, WHATSAPP, each at most once:
// {"SMS","EMAIL","SMS","FAX"} gives {"EMAIL","SMS"}.
QStringList orderedChannels(const QStringList &channels)
{
    QStringList out;
    for (const QString &c : kChannelOrder) {
        if (channels.contains(c))
            out << c;
    }
    return out;
}

} // namespace

// Builds [caseId, title, policy, channels] with caseId and title trimmed and channels ordered, so
// {"SMS","EMAIL"} and {"EMAIL","SMS"} fingerprint alike; a blank title or policy becomes null, and
// no override (null) differs from an empty override ([]).
QJsonArray documentUploadFingerprint(const QString &caseId, const QString &title, const QString &policy,
                                     const std::optional<QStringList> &channels)
{
    const QString t = title.trimmed();
    QJsonValue channelValue = QJsonValue::Null;
    if (channels)
        channelValue = QJsonArray::fromStringList(orderedChannels(*channels));
    return QJsonArray{caseId.trimmed(), t.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(t),
                      policy.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(policy), channelValue};
}

// One entry per file identity: the key is reused while the options' digest stays the same, so a
// repeated attempt sends the same Idempotency-Key; a changed case, title, policy or channel set,
// or a changed file (new size or time, hence new identity), gets a new UUID-based key.
QString DocumentUploadKeys::keyFor(const QString &fileIdentity, const QJsonArray &fingerprint)
{
    const QByteArray digest = digestOf(fingerprint);
    Entry &entry = m_entries[fileIdentity];
    // An empty key means the identity is seen for the first time.
    if (entry.key.isEmpty() || entry.fingerprint != digest) {
        entry.fingerprint = digest;
        entry.key = QStringLiteral("norvak-document-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    return entry.key;
}

// A single page with the caller's own paging parameters; only the items are normalised, the paging
// fields are passed on as read.
QCoro::Task<RecordPage> WorkspaceService::documentsPage(QMap<QString, QString> params)
{
    const QJsonObject envelope =
        co_await readEnvelope(QStringLiteral("/norvak/documents"), cleanQuery(params), kDocumentsFailed);
    RecordPage page = readPage(envelope.value(QLatin1String("data")), envelope);
    page.items = normalizeDocuments(page.items);
    co_return page;
}

// Walks pages of 100 from page 1 and merges by id: a document that moves to a later page between
// reads replaces its earlier copy at the first position instead of appearing twice.
QCoro::Task<QJsonArray> WorkspaceService::documents(QMap<QString, QString> filters)
{
    QJsonArray out;
    QHash<QString, int> positions;
    for (int page = 1; page <= kMaxDocumentPages; ++page) {
        QMap<QString, QString> params = filters;
        params.insert(QStringLiteral("page"), QString::number(page));
        params.insert(QStringLiteral("limit"), QStringLiteral("100"));
        const QJsonObject envelope =
            co_await readEnvelope(QStringLiteral("/norvak/documents"), cleanQuery(params), kDocumentsFailed);
        const QJsonValue data = envelope.value(QLatin1String("data"));
        const RecordPage result = readPage(data, envelope);
        // A plain array without meta is taken as the whole list: no page-number check and no
        // further pages.
        const bool bare = data.isArray() && !envelope.contains(QLatin1String("meta"));
        // A paged answer for another page than the one asked for means the sequence cannot be
        // trusted, so the whole listing fails.
        if (!bare && result.page != page)
            throw localFailure(kListBroken);
        for (const QJsonValue &item : result.items) {
            const QJsonObject document = normalizeDocument(item.toObject());
            const QString id = idText(document.value(QLatin1String("id")));
            if (const auto at = positions.constFind(id); at != positions.cend()) {
                out[*at] = document;
            } else {
                positions.insert(id, int(out.size()));
                out.append(document);
            }
        }
        // More pages exist if the answer says so either way; for example totalPages 3 on page 2
        // continues even when hasNextPage is false.
        const bool more = !bare && (result.hasNextPage || result.totalPages > page);
        if (!more)
            co_return out;
        // An answer that promises more but returns no items would otherwise repeat up to the page
        // cap.
        if (result.items.isEmpty())
            throw localFailure(kListBroken);
    }
    throw localFailure(kListTooLong);
}

QCoro::Task<QJsonObject> WorkspaceService::document(QString id)
{
    const QString path = recordPath(QStringLiteral("/norvak/documents"), id);
    const QJsonValue data = co_await read(path, {}, kDocumentFailed);
    co_return normalizeDocument(data.toObject());
}

// When the caller gives no key, one is derived from the file as it is now and from the same
// trimmed title and ordered channels that go into the request, so the key and the sent options
// always agree.
QCoro::Task<QJsonObject> WorkspaceService::uploadDocument(QString caseId, QString filePath, QString key,
                                                          DocumentUploadOptions options)
{
    core::ApiClient &api = m_api;
    const QString path = recordPath(QStringLiteral("/norvak/cases"), caseId) + QStringLiteral("/documents");
    const QString title = options.title.trimmed();
    std::optional<QStringList> channels;
    if (options.channels)
        channels = orderedChannels(*options.channels);
    if (key.isEmpty()) {
        const ChosenFile file = ChosenFile::at(filePath);
        key = m_uploadKeys.keyFor(file.identity(),
                                  documentUploadFingerprint(caseId, title, options.sendPolicy, channels));
    }
    // Multipart fields: the file, then subject and documentSendPolicy only when non-empty, then
    // channelsOverride "true" with one channels part per channel; an empty override list sends the
    // flag alone.
    QList<core::UploadPart> parts{core::UploadPart::file(QStringLiteral("file"), filePath)};
    if (!title.isEmpty())
        parts << core::UploadPart::text(QStringLiteral("subject"), title);
    if (!options.sendPolicy.isEmpty())
        parts << core::UploadPart::text(QStringLiteral("documentSendPolicy"), options.sendPolicy);
    if (channels) {
        parts << core::UploadPart::text(QStringLiteral("channelsOverride"), QStringLiteral("true"));
        for (const QString &channel : *channels)
            parts << core::UploadPart::text(QStringLiteral("channels"), channel);
    }
    core::RequestOptions request;
    request.headers.append({QByteArray("Idempotency-Key"), key.toUtf8()});
    request.timeoutMs = kUploadTimeoutMs;
    request.abort = options.abort;
    try {
        const QJsonObject envelope = co_await api.apiUpload(path, parts, request, options.progress);
        // An answer counts as done only with success true and an object in data; anything else
        // becomes an ApiError built from the envelope.
        if (!envelope.value(QLatin1String("success")).toBool() || !envelope.value(QLatin1String("data")).isObject())
            throw core::ApiError::fromEnvelope(envelope, envelope.value(QLatin1String("message")).toString().trimmed());
        co_return normalizeDocument(envelope.value(QLatin1String("data")).toObject());
    } catch (const core::ApiError &error) {
        core::ApiError failed = error;
        failed.setUserMessage(api.messageForError(error, kUploadFailed));
        throw failed;
    }
}

QCoro::Task<QJsonObject> WorkspaceService::retryDocument(QString id)
{
    core::ApiClient &api = m_api;
    const QString path = recordPath(QStringLiteral("/norvak/documents"), id) + QStringLiteral("/retry");
    core::RequestOptions request;
    request.timeoutMs = kUploadTimeoutMs;
    try {
        const QJsonObject envelope = co_await api.apiPost(path, QJsonObject{}, request);
        // Only success is checked here; a data that is not an object normalises as an empty
        // object.
        if (!envelope.value(QLatin1String("success")).toBool())
            throw core::ApiError::fromEnvelope(envelope, envelope.value(QLatin1String("message")).toString().trimmed());
        co_return normalizeDocument(envelope.value(QLatin1String("data")).toObject());
    } catch (const core::ApiError &error) {
        core::ApiError failed = error;
        failed.setUserMessage(api.messageForError(error, kRetryFailed));
        throw failed;
    }
}

QCoro::Task<> WorkspaceService::deleteDocument(QString id)
{
    const QString path = recordPath(QStringLiteral("/norvak/documents"), id);
    // The answer body of the delete is not used.
    co_await write("DELETE", path, {}, kDeleteFailed);
}

} // namespace norvak::records
