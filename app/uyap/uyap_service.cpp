/*
 * Wraps the server's UYAP integration endpoints for the desktop app. Paths are built under
 * kIntegrationBase from ids that must pass isPathSafeId, requests go through the shared ApiClient,
 * and each reply envelope is unwrapped and turned into sessions, review items, grants or draft
 * pages. The two paged reads, allItems and importDrafts, walk the pages in order and reject any
 * listing whose page numbers, totals or ids don't agree, so callers get either the whole list or a
 * UyapError. Writes that a caller may retry can carry an Idempotency-Key made by
 * newIdempotencyKey. Failures come out as UyapError or core::ApiError, and messageFor turns either
 * into text for the user.
 */
#include "app/uyap/uyap_service.h"

#include "app/core/api/api_client.h"
#include "app/core/api/envelope.h"
#include "app/core/api/query_cache.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

namespace norvak::uyap {

namespace {

// Error text for an item id that can't be used in a path; the item-level calls below all share it.
const QString kItemNotFound = QStringLiteral("Aktarım kaydı bulunamadı.");

// Returns the id unchanged so it can be placed in a path; an id that fails isPathSafeId raises
// UyapError with the caller's message, so no request is sent with it.
QString segment(const QString &id, const QString &unusable)
{
    if (!isPathSafeId(id))
        throw UyapError(unusable);
    return id;
}

// The envelope's data with its page meta; the page's own rules are checked by the callers.
struct Paged {
    QJsonArray items;
    QJsonObject meta;
};

// True only for a JSON number that is zero or more and has no fraction: 3 passes, 2.5 fails
// because qint64 truncates it to 2, -1 fails, and the string "3" fails because it isn't a double.
bool isWholeNonNegative(const QJsonValue &v)
{
    return v.isDouble() && v.toDouble() >= 0 && v.toDouble() == double(qint64(v.toDouble()));
}

} // namespace

// Base path of one import session, which every session call builds on; a bad session id fails here
// with kSessionNotFound before anything is requested.
QString sessionPath(const QString &sessionId)
{
    return kIntegrationBase + QStringLiteral("/import-sessions/") + segment(sessionId, kSessionNotFound);
}

QString newIdempotencyKey(const QString &prefix)
{
    // If the UUID text is empty or parses back to the null UUID, the key is made from the current
    // milliseconds and a random 64-bit number written in base 36; the prefix is kept either way.
    QString unique = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (unique.isEmpty() || QUuid(unique).isNull())
        unique = QString::number(QDateTime::currentMSecsSinceEpoch()) + u'-'
                 + QString::number(QRandomGenerator::system()->generate64(), 36);
    return prefix + unique;
}

// UyapError already carries user text, ApiError is mapped by the ApiClient with the fallback, and
// any other exception gives just the fallback.
QString UyapBridgeService::messageFor(const std::exception &error, const QString &fallback) const
{
    if (const auto *own = dynamic_cast<const UyapError *>(&error))
        return own->message();
    if (const auto *api = dynamic_cast<const core::ApiError *>(&error))
        return m_api.messageForError(*api, fallback);
    return fallback;
}

QCoro::Task<QJsonValue> UyapBridgeService::get(QString path, QUrlQuery query)
{
    core::ApiClient &api = m_api;
    core::RequestOptions options;
    options.query = query;
    const QJsonObject envelope = co_await api.apiGet(path, options);
    co_return core::unwrapEnvelope(envelope);
}

QCoro::Task<QJsonValue> UyapBridgeService::post(QString path, QJsonObject body, QString key)
{
    core::ApiClient &api = m_api;
    core::RequestOptions options;
    // With an empty key no Idempotency-Key header is sent, so only callers that pass a key ask the
    // server to deduplicate the post.
    if (!key.isEmpty())
        options.headers.append({QByteArrayLiteral("Idempotency-Key"), key.toUtf8()});
    const QJsonObject envelope = co_await api.apiPost(path, body, options);
    co_return core::unwrapEnvelope(envelope);
}

QCoro::Task<bool> UyapBridgeService::featureEnabled()
{
    core::ApiClient &api = m_api;
    // The flag is fetched through m_queries under the key ("uyap", "feature-flag"), and the abort
    // controller the cache hands in is put on the request.
    const QJsonValue value = co_await m_queries.fetch(
        {QStringLiteral("uyap"), QStringLiteral("feature-flag")}, [&api](QPointer<host::AbortController> abort) -> QCoro::Task<QJsonValue> {
            core::RequestOptions options;
            options.abort = abort;
            // The flag key is percent-encoded so it stays a single path segment whatever
            // characters it holds.
            const QString path = QStringLiteral("/feature-flags/evaluate/") + QString::fromLatin1(QUrl::toPercentEncoding(kFeatureFlagKey));
            const QJsonObject envelope = co_await api.apiGet(path, options);
            co_return core::unwrapEnvelope(envelope);
        });
    // Enabled only when "enabled" is exactly JSON true; a missing field, the string "true" or the
    // number 1 all give false.
    co_return value.toObject().value(QLatin1String("enabled")) == QJsonValue(true);
}

QCoro::Task<UyapBridgeStatus> UyapBridgeService::status()
{
    const QJsonValue data = co_await get(kIntegrationBase + QStringLiteral("/status"));
    co_return normalizeBridgeStatus(data.toObject());
}

QCoro::Task<std::vector<BridgeConnection>> UyapBridgeService::connections()
{
    const QJsonValue data = co_await get(kIntegrationBase + QStringLiteral("/connections"));
    std::vector<BridgeConnection> out;
    for (const QJsonValue &v : data.toArray())
        out.push_back(readConnection(v.toObject()));
    co_return out;
}

QCoro::Task<PairingToken> UyapBridgeService::createPairingToken()
{
    const QJsonValue data = co_await post(kIntegrationBase + QStringLiteral("/pairing-tokens"), {});
    const QString token = pairingTokenOf(data.toObject());
    // An empty token from pairingTokenOf is raised as an error instead of returning a blank
    // pairing code.
    if (token.isEmpty())
        throw UyapError(QStringLiteral("UYAP Bridge eşleştirme kodu oluşturulamadı."));
    co_return PairingToken{token, data.toObject().value(QLatin1String("expiresAt")).toString()};
}

QCoro::Task<> UyapBridgeService::revokeConnection(QString connectionId)
{
    const QString path = kIntegrationBase + QStringLiteral("/connections/")
                         + segment(connectionId, QStringLiteral("UYAP Bridge bağlantısı bulunamadı."));
    core::ApiClient &api = m_api;
    const QJsonObject envelope = co_await api.apiDelete(path);
    // The reply's data is not used; the envelope is still unwrapped so a delete goes through the
    // same envelope handling as the other calls.
    core::unwrapEnvelope(envelope);
}

QCoro::Task<ContentGrant> UyapBridgeService::createDocumentContentGrant(QString sessionId, QString itemId)
{
    const QString path = sessionPath(sessionId) + QStringLiteral("/documents/") + segment(itemId, kItemNotFound)
                         + QStringLiteral("/content-grants");
    const QJsonObject data = (co_await post(path, {})).toObject();
    const QString token = data.value(QLatin1String("grantToken")).toString();
    // Without a grant token there is nothing to hand on, so a reply lacking it is an error even if
    // the request succeeded.
    if (token.isEmpty())
        throw UyapError(QStringLiteral("Belge aktarım izni oluşturulamadı."));
    co_return ContentGrant{idText(data.value(QLatin1String("recordId"))), token,
                           data.value(QLatin1String("expiresAt")).toString()};
}

QCoro::Task<QJsonArray> UyapBridgeService::allItems(QString sessionId)
{
    const QString path = sessionPath(sessionId) + QStringLiteral("/items");
    core::ApiClient &api = m_api;
    // Each page is asked for with limit 100; the path is captured by value and the ApiClient by
    // reference.
    auto readPage = [&api, path](int page) -> QCoro::Task<Paged> {
        core::RequestOptions options;
        options.query.addQueryItem(QStringLiteral("page"), QString::number(page));
        options.query.addQueryItem(QStringLiteral("limit"), QStringLiteral("100"));
        const QJsonObject envelope = co_await api.apiGet(path, options);
        const QJsonValue data = core::unwrapEnvelope(envelope);
        // The page meta comes from the envelope itself, not from the unwrapped data.
        co_return Paged{data.toArray(), envelope.value(QLatin1String("meta")).toObject()};
    };
    const Paged first = co_await readPage(1);
    const QJsonObject &meta = first.meta;
    // The first page must report page 1 and give total and totalPages as whole non-negative
    // numbers, since the later checks compare against them.
    if (meta.value(QLatin1String("page")).toInt() != 1 || !isWholeNonNegative(meta.value(QLatin1String("total")))
        || !isWholeNonNegative(meta.value(QLatin1String("totalPages"))))
        throw UyapError(QStringLiteral("UYAP aktarım kayıtlarının sayfa bilgisi geçersiz. Lütfen yeniden deneyin."));
    const qint64 total = qint64(meta.value(QLatin1String("total")).toDouble());
    const int totalPages = meta.value(QLatin1String("totalPages")).toInt();
    QJsonArray all;
    QSet<QString> seen;
    // Ids are tracked across all pages; a repeat, even inside one page, fails the whole read.
    for (const QJsonValue &v : first.items) {
        const QString id = idText(v.toObject().value(QLatin1String("id")));
        if (seen.contains(id))
            throw UyapError(QStringLiteral("UYAP aktarım sayfasında yinelenen kayıtlar var. Lütfen yeniden deneyin."));
        seen.insert(id);
        all.append(v);
    }
    bool more = meta.value(QLatin1String("hasNextPage")).toBool();
    int page = 1;
    const QString broken = QStringLiteral("UYAP aktarım kayıtlarının devamı alınamadı. Lütfen yeniden deneyin.");
    // Each further page must be the next number, lie within totalPages, be non-empty and report
    // the same total. Example: total 250 and totalPages 3 give pages of 100, 100 and 50, the last
    // with hasNextPage false; if page 3 still claimed a next page, page 4 would exceed totalPages
    // and throw.
    while (more) {
        ++page;
        if (page > totalPages)
            throw UyapError(broken);
        const Paged next = co_await readPage(page);
        if (next.meta.value(QLatin1String("page")).toInt() != page || next.items.isEmpty()
            || next.meta.value(QLatin1String("total")).toDouble() != double(total))
            throw UyapError(broken);
        for (const QJsonValue &v : next.items) {
            const QString id = idText(v.toObject().value(QLatin1String("id")));
            if (seen.contains(id))
                throw UyapError(QStringLiteral("UYAP aktarım sayfalarında yinelenen kayıtlar var. Lütfen yeniden deneyin."));
            seen.insert(id);
            all.append(v);
        }
        more = next.meta.value(QLatin1String("hasNextPage")).toBool();
    }
    // Even after every page checks out, the collected count must equal the reported total, so a
    // short final page is caught.
    if (all.size() != total)
        throw UyapError(QStringLiteral("UYAP aktarım kayıtlarının tamamı alınamadı. Lütfen yeniden deneyin."));
    co_return all;
}

QCoro::Task<ReviewSession> UyapBridgeService::importSession(QString sessionId)
{
    const QString path = sessionPath(sessionId);
    // The two reads run side by side; both are awaited before a failure of either is raised.
    QCoro::Task<QJsonValue> sessionRead = get(path);
    QCoro::Task<QJsonArray> itemsRead = allItems(sessionId);
    std::exception_ptr failure;
    QJsonValue session;
    QJsonArray items;
    try {
        session = co_await std::move(sessionRead);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        items = co_await std::move(itemsRead);
    } catch (...) {
        // When both reads fail, the session read's error is the one raised, since it was stored
        // first.
        if (!failure)
            failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return buildReviewSession(session.toObject(), items);
}

QCoro::Task<ReviewSession> UyapBridgeService::prepareImportReview(QString sessionId, int expectedRecordCount)
{
    // The reply to prepare-review is not used; the review is rebuilt from a full fresh read of the
    // session and its items.
    co_await post(sessionPath(sessionId) + QStringLiteral("/prepare-review"),
                  QJsonObject{{"expectedRecordCount", expectedRecordCount}});
    co_return co_await importSession(sessionId);
}

QCoro::Task<> UyapBridgeService::cancelImportSession(QString sessionId)
{
    co_await post(sessionPath(sessionId) + QStringLiteral("/cancel"), {});
}

QCoro::Task<QJsonObject> UyapBridgeService::updateImportItem(QString sessionId, QString itemId, ItemChange change)
{
    const QString path = sessionPath(sessionId) + QStringLiteral("/items/") + segment(itemId, kItemNotFound);
    const QJsonObject body = itemChangeBody(change);
    core::ApiClient &api = m_api;
    const QJsonObject envelope = co_await api.apiPatch(path, body);
    const QJsonValue data = core::unwrapEnvelope(envelope);
    // The patched item is wrapped in a one-element array so the same conversion as the full review
    // applies; an empty result means it could not be turned into a review item.
    const auto items = buildReviewItems(QJsonArray{data});
    if (items.empty())
        throw UyapError(QStringLiteral("Güncellenen UYAP kaydı önizlemeye dönüştürülemedi."));
    co_return items.front();
}

QCoro::Task<QString> UyapBridgeService::acceptDocumentContent(QString sessionId, QString itemId, QString caseId,
                                                               QString key)
{
    QJsonObject body;
    // caseId is optional; when given, it must be a positive whole id and is sent as a number, not
    // as the text the caller passed.
    if (!caseId.isEmpty()) {
        const auto id = positiveWholeId(QJsonValue(caseId));
        if (!id)
            throw UyapError(kCaseIdInvalid);
        body.insert("caseId", *id);
    }
    const QString path = sessionPath(sessionId) + QStringLiteral("/documents/") + segment(itemId, kItemNotFound)
                         + QStringLiteral("/accept-content");
    const QJsonObject data = (co_await post(path, body, key)).toObject();
    co_return idText(data.value(QLatin1String("documentId")));
}

// Selected ids are sent as strings in the order given, with the caller's key so a retried commit
// can be recognised by the server.
QCoro::Task<CommitResult> UyapBridgeService::commitImportSession(QString sessionId, QStringList ids, QString key)
{
    const QString path = sessionPath(sessionId) + QStringLiteral("/commit");
    QJsonArray selected;
    for (const QString &id : ids)
        selected.append(id);
    const QJsonObject result = (co_await post(path, QJsonObject{{"selectedItemIds", selected}}, key)).toObject();
    // The commit's answer is what was done; the fresh read is what is shown.
    const QJsonValue session = co_await get(sessionPath(sessionId));
    // Unlike importSession, the session and its items are read one after the other, after the
    // commit has answered.
    const QJsonArray items = co_await allItems(sessionId);
    CommitResult out;
    out.session = buildReviewSession(session.toObject(), items, result);
    out.counts = result.value(QLatin1String("counts")).toObject();
    out.replayed = result.value(QLatin1String("replayed")).toBool();
    co_return out;
}

QCoro::Task<DraftPage> UyapBridgeService::importDraftsPage(int page, int limit, QString caseId)
{
    // Page and limit are checked before any request; limit is capped at 100, the size importDrafts
    // asks for.
    if (page < 1 || limit < 1 || limit > 100)
        throw UyapError(QStringLiteral("Taslak listesi sayfa bilgisi geçersiz."));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page"), QString::number(page));
    query.addQueryItem(QStringLiteral("limit"), QString::number(limit));
    if (!caseId.isEmpty()) {
        const auto id = positiveWholeId(QJsonValue(caseId));
        if (!id)
            throw UyapError(kCaseIdInvalid);
        query.addQueryItem(QStringLiteral("caseId"), QString::number(*id));
    }
    core::ApiClient &api = m_api;
    core::RequestOptions options;
    options.query = query;
    const QJsonObject envelope = co_await api.apiGet(kIntegrationBase + QStringLiteral("/import-drafts"), options);
    const QJsonValue data = core::unwrapEnvelope(envelope);
    const QJsonObject meta = envelope.value(QLatin1String("meta")).toObject();
    // The reply must be an array and its meta must echo the requested page, give whole
    // non-negative total and totalPages and a boolean hasNextPage; anything else fails as one
    // error.
    if (!data.isArray() || meta.value(QLatin1String("page")).toInt() != page
        || !isWholeNonNegative(meta.value(QLatin1String("total"))) || !isWholeNonNegative(meta.value(QLatin1String("totalPages")))
        || !meta.value(QLatin1String("hasNextPage")).isBool())
        throw UyapError(QStringLiteral("UYAP taslak listesi alınamadı."));
    co_return DraftPage{data.toArray(), page, qint64(meta.value(QLatin1String("total")).toDouble()),
                        meta.value(QLatin1String("totalPages")).toInt(), meta.value(QLatin1String("hasNextPage")).toBool()};
}

// Example: total 150 gives page 1 with 100 drafts and hasNextPage true, then page 2 with 50 and
// hasNextPage false; 150 collected equals total, so the list is returned.
QCoro::Task<QJsonArray> UyapBridgeService::importDrafts(QString caseId)
{
    QJsonArray all;
    QSet<QString> seen;
    std::optional<qint64> expected;
    for (int page = 1;; ++page) {
        const DraftPage got = co_await importDraftsPage(page, 100, caseId);
        // The first page fixes the expected total; a later page reporting another total means the
        // list changed between requests.
        if (!expected)
            expected = got.total;
        else if (got.total != *expected)
            throw UyapError(QStringLiteral("UYAP taslak listesi aktarım sırasında değişti. Yeniden yükleyin."));
        int added = 0;
        for (const QJsonValue &v : got.drafts) {
            const QString id = idText(v.toObject().value(QLatin1String("id")));
            if (seen.contains(id))
                throw UyapError(QStringLiteral("UYAP taslak sayfalarında yinelenen kayıtlar var."));
            seen.insert(id);
            all.append(v);
            ++added;
        }
        // On the last page the collected count must match the total, so missing drafts are
        // reported instead of being returned as a short list.
        if (!got.hasNextPage) {
            if (all.size() != *expected)
                throw UyapError(QStringLiteral("UYAP taslak listesi eksik geldi. Yeniden yükleyin."));
            co_return all;
        }
        // A page that added nothing, or a next page claimed beyond totalPages, ends the read with
        // an error so the loop cannot run without end.
        if (added == 0 || page >= got.totalPages)
            throw UyapError(QStringLiteral("UYAP taslak sayfaları tamamlanamadı."));
    }
}

} // namespace norvak::uyap
