/*
 * Sends document intake requests to the service and unwraps the envelopes it returns. createBatch
 * first runs checkBatchInput and throws its message locally. It then builds the multipart fields
 * with batchParts and uploads them with an idempotency key, the long upload timeout and an
 * optional progress callback. The other operations go through call, which picks GET, DELETE or
 * POST from the method, turns an envelope without a true success flag into an ApiError, and gives
 * every ApiError the user message ApiClient picks for the operation's fallback text. Callers then
 * read `data`; reviewItems reads the item list and `meta.total`, and deleteItem reads `message`.
 */
#include "app/records/documents/intake_service.h"

#include <QJsonDocument>
#include <QUuid>

namespace norvak::records {

namespace {

// Used for the batch upload and for retry-analysis; every other call here uses
// core::kDefaultRequestTimeoutMs.
constexpr int kUploadTimeoutMs = 150000;

// Takes either a bare array or an object holding one under "items", then "data". "items" is tried
// first, so {"items":[a],"data":[b]} yields [a]. Any other shape, such as null or an object
// without an array, gives an empty array.
QJsonArray arrayIn(const QJsonValue &data)
{
    if (data.isArray())
        return data.toArray();
    const QJsonObject o = data.toObject();
    for (const char *key : {"items", "data"}) {
        if (o.value(QLatin1String(key)).isArray())
            return o.value(QLatin1String(key)).toArray();
    }
    return {};
}

} // namespace

// The checks run in a fixed order and the first failure wins. For example, 11 files fail the count
// check before their sizes are summed.
QString checkBatchInput(const IntakeBatchInput &input)
{
    if (input.files.empty() || int(input.files.size()) > kBatchFileLimit)
        return QStringLiteral("Aynı işlemde 1 ile 10 arasında belge seçin.");
    // The sum uses the sizes recorded in ChosenFile, not sizes read from disk.
    qint64 total = 0;
    for (const ChosenFile &f : input.files)
        total += f.size;
    if (total > kBatchSizeLimit)
        return QStringLiteral("Toplam dosya boyutu 50 MB sınırını aşıyor.");
    // Titles are either absent, so every title is detected, or exactly one per file. Three files
    // with two titles fail here.
    if (!input.titles.isEmpty() && input.titles.size() != qsizetype(input.files.size()))
        return QStringLiteral("Her belge için bir başlık değeri gerekir; otomatik başlık için boş bırakın.");
    // A blank default case id is allowed and simply not sent. Each default client id must pass
    // checkId, and blank ones get no exemption.
    if (!input.fallbackCaseId.trimmed().isEmpty() && !checkId(input.fallbackCaseId))
        return QStringLiteral("Varsayılan dava kimliği geçersiz.");
    for (const QString &id : input.fallbackClientIds) {
        if (!checkId(id))
            return QStringLiteral("Varsayılan müvekkil kimliği geçersiz.");
    }
    return {};
}

// Expects input that has passed checkBatchInput, because each default client id is dereferenced
// straight after checkId.
QList<core::UploadPart> batchParts(const IntakeBatchInput &input)
{
    QList<core::UploadPart> parts;
    for (const ChosenFile &f : input.files)
        parts << core::UploadPart::file(QStringLiteral("files"), f.path);
    if (!input.titles.isEmpty()) {
        QJsonArray titles;
        for (const QString &t : input.titles)
            titles.append(t.trimmed());
        // All titles travel as one compact JSON array in a single "subjects" field, trimmed and in
        // file order, so position i names file i.
        parts << core::UploadPart::text(QStringLiteral("subjects"),
                                        QString::fromUtf8(QJsonDocument(titles).toJson(QJsonDocument::Compact)));
    }
    parts << core::UploadPart::text(QStringLiteral("autoDetect"),
                                    input.autoDetect ? QStringLiteral("true") : QStringLiteral("false"));
    // A blank or unparsable case id adds no field at all.
    if (const auto id = checkId(input.fallbackCaseId))
        parts << core::UploadPart::text(QStringLiteral("fallbackCaseId"), QString::number(*id));
    // The field name is repeated once per id, each sent as a number.
    for (const QString &client : input.fallbackClientIds)
        parts << core::UploadPart::text(QStringLiteral("fallbackClientIds"), QString::number(*checkId(client)));
    if (!input.sendPolicy.isEmpty())
        parts << core::UploadPart::text(QStringLiteral("documentSendPolicy"), input.sendPolicy);
    // If channels is unset, no channel fields are sent. If it is set, only the three known names
    // go out, in this fixed order whatever the list order, and unknown names are dropped. An empty
    // list also sends none.
    if (input.channels) {
        for (const QString &channel : {QStringLiteral("EMAIL"), QStringLiteral("SMS"), QStringLiteral("WHATSAPP")}) {
            if (input.channels->contains(channel))
                parts << core::UploadPart::text(QStringLiteral("channels"), channel);
        }
    }
    return parts;
}

QCoro::Task<QJsonObject> DocumentIntakeService::createBatch(IntakeBatchInput input, QString key,
                                                            std::function<void(int)> onProgress,
                                                            QPointer<host::AbortController> abort)
{
    const QString problem = checkBatchInput(input);
    if (!problem.isEmpty())
        throw localFailure(problem);
    core::ApiClient &api = m_api;
    // The declared total is handed to uploadPercent with the transport's sent and total counts, to
    // scale the percentage passed to onProgress.
    qint64 summed = 0;
    for (const ChosenFile &f : input.files)
        summed += f.size;
    core::RequestOptions request;
    // Passing the same key again lets the service recognise a repeated upload. An empty key makes
    // a fresh one on every call.
    if (key.isEmpty())
        key = QStringLiteral("norvak-document-intake-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    request.headers.append({QByteArray("Idempotency-Key"), key.toUtf8()});
    request.timeoutMs = kUploadTimeoutMs;
    request.abort = abort;
    core::UploadProgress progress;
    if (onProgress)
        progress = [onProgress, summed](qint64 sent, qint64 total) { onProgress(uploadPercent(sent, total, summed)); };
    try {
        const QJsonObject envelope = co_await api.apiUpload(QStringLiteral("/norvak/document-intake-batches"),
                                                            batchParts(input), request, progress);
        // A reply with success true but a `data` value that is not an object is also treated as a
        // failure.
        if (!envelope.value(QLatin1String("success")).toBool() || !envelope.value(QLatin1String("data")).isObject())
            throw core::ApiError::fromEnvelope(envelope, envelope.value(QLatin1String("message")).toString().trimmed());
        co_return envelope.value(QLatin1String("data")).toObject();
    } catch (const core::ApiError &error) {
        core::ApiError failed = error;
        failed.setUserMessage(api.messageForError(error, kIntakeFailed));
        throw failed;
    }
}

QCoro::Task<QJsonObject> DocumentIntakeService::call(QByteArray method, QString path, std::optional<QJsonValue> body,
                                                     int timeoutMs, QString fallback)
{
    core::ApiClient &api = m_api;
    core::RequestOptions request;
    request.timeoutMs = timeoutMs;
    try {
        QJsonObject envelope;
        // Any other method, "POST" included, posts the body, or an empty object when none is
        // given.
        if (method == "GET")
            envelope = co_await api.apiGet(path, request);
        else if (method == "DELETE")
            envelope = co_await api.apiDelete(path, request);
        else
            envelope = co_await api.apiPost(path, body.value_or(QJsonObject{}), request);
        if (!envelope.value(QLatin1String("success")).toBool())
            throw core::ApiError::fromEnvelope(envelope, envelope.value(QLatin1String("message")).toString().trimmed());
        // The whole envelope is returned, so callers can read either `data` or `message`.
        co_return envelope;
    } catch (const core::ApiError &error) {
        core::ApiError failed = error;
        failed.setUserMessage(api.messageForError(error, fallback));
        throw failed;
    }
}

QCoro::Task<QJsonObject> DocumentIntakeService::batch(QString id)
{
    const QString path = recordPath(QStringLiteral("/norvak/document-intake-batches"), id);
    const QJsonObject envelope =
        co_await call("GET", path, std::nullopt, core::kDefaultRequestTimeoutMs, kIntakeFailed);
    co_return envelope.value(QLatin1String("data")).toObject();
}

QCoro::Task<IntakeReviewPage> DocumentIntakeService::reviewItems(QString status, int page, int limit)
{
    // An empty status falls back to NEEDS_REVIEW, and the status is percent-encoded. Page and
    // limit are clamped to at least 1, so page 0 asks for page 1.
    QString path =
        QStringLiteral("/norvak/document-intake-items?status=%1&page=%2&limit=%3")
            .arg(QString::fromUtf8(QUrl::toPercentEncoding(status.isEmpty() ? QStringLiteral("NEEDS_REVIEW") : status)))
            .arg(std::max(1, page))
            .arg(std::max(1, limit));
    const QJsonObject envelope =
        co_await call("GET", path, std::nullopt, core::kDefaultRequestTimeoutMs, kIntakeFailed);
    IntakeReviewPage out;
    out.items = arrayIn(envelope.value(QLatin1String("data")));
    // The total comes from `meta.total`; without it, the count of items on this page is used.
    out.total =
        envelope.value(QLatin1String("meta")).toObject().value(QLatin1String("total")).toInteger(out.items.size());
    co_return out;
}

QCoro::Task<QJsonObject> DocumentIntakeService::resolveItem(QString id, QJsonObject resolution)
{
    // Ids are checked locally before anything is sent. Only MATCH decisions need an id. A case
    // action other than MATCH, and REJECT clients, are not checked here.
    const QJsonObject kase = resolution.value(QLatin1String("case")).toObject();
    if (kase.value(QLatin1String("action")).toString() == QLatin1String("MATCH")) {
        const auto caseId = checkId(kase.value(QLatin1String("caseId")));
        if (!caseId)
            throw localFailure(QStringLiteral("Dava kimliği geçersiz."));
    }
    for (const QJsonValue &v : resolution.value(QLatin1String("clients")).toArray()) {
        const QJsonObject c = v.toObject();
        if (c.value(QLatin1String("action")).toString() == QLatin1String("MATCH") &&
            !checkId(c.value(QLatin1String("clientId"))))
            throw localFailure(QStringLiteral("Müvekkil kimliği geçersiz."));
    }
    const QString path = recordPath(QStringLiteral("/norvak/document-intake-items"), id) + QStringLiteral("/resolve");
    const QJsonObject envelope =
        co_await call("POST", path, QJsonValue(resolution), core::kDefaultRequestTimeoutMs, kIntakeFailed);
    co_return envelope.value(QLatin1String("data")).toObject();
}

QCoro::Task<QJsonObject> DocumentIntakeService::retryItem(QString id)
{
    const QString path =
        recordPath(QStringLiteral("/norvak/document-intake-items"), id) + QStringLiteral("/retry-analysis");
    const QJsonObject envelope =
        co_await call("POST", path, QJsonValue(QJsonObject{}), kUploadTimeoutMs, kIntakeFailed);
    co_return envelope.value(QLatin1String("data")).toObject();
}

QCoro::Task<QString> DocumentIntakeService::deleteItem(QString id)
{
    const QString path = recordPath(QStringLiteral("/norvak/document-intake-items"), id);
    const QJsonObject envelope = co_await call("DELETE", path, std::nullopt, core::kDefaultRequestTimeoutMs,
                                               QStringLiteral("Belge alım kaydı silinemedi."));
    // A blank or missing service message falls back to the fixed success text.
    const QString message = envelope.value(QLatin1String("message")).toString().trimmed();
    co_return message.isEmpty() ? QStringLiteral("Belge alım kaydı silindi ve depolama alanı geri kazanıldı.")
                                : message;
}

} // namespace norvak::records
