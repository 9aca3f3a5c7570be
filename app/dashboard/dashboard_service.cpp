/*
 * Wraps the office's service calls for the overview, the action center and the activity history as
 * coroutines over the shared ApiClient. Each call sets its query items and awaits one request. It
 * passes the reply through checkedEnvelope, so an unsuccessful envelope becomes a thrown ApiError,
 * then reads the data part into model types. The two reads that span pages, events and
 * allOfAction, loop page by page up to a hard cap. They throw a continuation failure when the page
 * meta disagrees with the requested page or announces more pages behind an empty one.
 * listAllDecisions starts two allOfAction reads and merges their results.
 */
#include "app/dashboard/dashboard_service.h"

#include "app/core/api/api_error.h"
#include "app/notifications/events/event_requests.h"

#include <QJsonArray>
#include <QSet>
#include <exception>

namespace norvak::dashboard {

namespace {

// Returns the envelope unchanged when its success flag is true. Otherwise it throws an ApiError
// built from the envelope, with the server's message or, when that is empty or absent, the
// caller's fallback. A missing success field reads as false, so it also throws.
QJsonObject checkedEnvelope(const QJsonObject &envelope, const QString &fallback)
{
    if (!envelope.value(QLatin1String("success")).toBool()) {
        const QString message = envelope.value(QLatin1String("message")).toString();
        throw core::ApiError::fromEnvelope(envelope, message.isEmpty() ? fallback : message);
    }
    return envelope;
}

// Builds an envelope-kind ApiError whose user message equals its technical message, for failures
// the client detects on its own, such as a broken page sequence.
core::ApiError failure(const QString &message)
{
    core::ApiError error(core::FailureKind::Envelope, message);
    error.setUserMessage(message);
    return error;
}

// A page's rows and meta: the rows are the data itself or its "items", the meta sits beside the
// data or inside it.
QJsonArray rowsOf(const QJsonObject &envelope)
{
    const QJsonValue data = envelope.value(QLatin1String("data"));
    // A bare array under data is the row list itself.
    if (data.isArray())
        return data.toArray();
    const QJsonObject o = data.toObject();
    // items wins over entries; when data is an object with neither, or data is missing, the result
    // is an empty array.
    return o.contains(QLatin1String("items")) ? o.value(QLatin1String("items")).toArray()
                                              : o.value(QLatin1String("entries")).toArray();
}

// Top-level meta wins, then data.meta. If neither is an object the result is empty, so every
// lookup in it is undefined and callers fall back to their defaults.
QJsonObject metaOf(const QJsonObject &envelope)
{
    if (const QJsonValue meta = envelope.value(QLatin1String("meta")); meta.isObject())
        return meta.toObject();
    return envelope.value(QLatin1String("data")).toObject().value(QLatin1String("meta")).toObject();
}

int intOf(const QJsonValue &v, int fallback)
{
    // Only JSON numbers count, so a string such as "2" or a missing key gives the fallback.
    // Fractions truncate toward zero, e.g. 2.9 becomes 2.
    return v.isDouble() ? int(v.toDouble()) : fallback;
}

} // namespace

// ---- overview ------------------------------------------------------------------------------------

QCoro::Task<OverviewSummary> OverviewService::summary(int days)
{
    core::RequestOptions options;
    // The day window goes into the query, e.g. the default 90 becomes days=90.
    options.query.addQueryItem(QStringLiteral("days"), QString::number(days));
    core::ApiClient &api = m_api;
    const QJsonObject raw = co_await api.apiGet(QStringLiteral("/norvak/overview"), options);
    const QJsonObject envelope = checkedEnvelope(raw, QStringLiteral("Büro özeti yüklenemedi."));
    // Only the data object reaches readOverviewSummary; a missing data part reads as an empty
    // object.
    co_return readOverviewSummary(envelope.value(QLatin1String("data")).toObject());
}

QCoro::Task<OverviewService::ChannelsConfigured> OverviewService::channelsConfigured()
{
    core::ApiClient &api = m_api;
    const QJsonObject raw = co_await api.apiGet(QStringLiteral("/norvak/settings/communication/overview"));
    const QJsonObject data =
        checkedEnvelope(raw, QStringLiteral("Kanal ayarları yüklenemedi.")).value(QLatin1String("data")).toObject();
    const QJsonObject effective = data.value(QLatin1String("effective")).toObject();
    const QJsonObject stored = data.value(QLatin1String("settings")).toObject();
    // Before the service reports the effective channels, the stored flags say it.
    const auto configured = [&](const char *channel, const char *storedFlag) {
        // Fallback order per channel: effective.<channel>.configured, then
        // settings.<channel>.configured, then the flat settings flag. E.g. with no effective sms
        // object and settings.smsConfigured true, sms reads true.
        const QJsonValue entry = effective.value(QLatin1String(channel));
        if (entry.isObject())
            return entry.toObject().value(QLatin1String("configured")).toBool();
        const QJsonValue split = stored.value(QLatin1String(channel));
        if (split.isObject())
            return split.toObject().value(QLatin1String("configured")).toBool();
        // When nothing is present at all the flag reads false.
        return stored.value(QLatin1String(storedFlag)).toBool();
    };
    ChannelsConfigured out;
    out.email = configured("email", "smtpConfigured");
    out.sms = configured("sms", "smsConfigured");
    out.whatsapp = configured("whatsapp", "whatsappConfigured");
    co_return out;
}

QCoro::Task<bool> OverviewService::whatsappPaired()
{
    core::ApiClient &api = m_api;
    const QJsonObject raw = co_await api.apiGet(QStringLiteral("/norvak/profile/whatsapp-web/session"));
    const QJsonObject data =
        checkedEnvelope(raw, QStringLiteral("WhatsApp eşleştirmesi okunamadı.")).value(QLatin1String("data")).toObject();
    // Any status other than exactly PAIRED, including a missing one, counts as not paired.
    co_return data.value(QLatin1String("status")).toString() == QLatin1String("PAIRED");
}

// ---- action center -------------------------------------------------------------------------------

QCoro::Task<std::vector<CaseEvent>> ActionCenterService::events(QString state)
{
    core::ApiClient &api = m_api;
    std::vector<CaseEvent> out;
    // byId maps an event id to its index in out. A row repeated on a later page replaces the
    // earlier copy in place and keeps its first position.
    QHash<QString, size_t> byId;
    // At most kActionCenterMaxPages pages of 100 rows are read; if hasNextPage is still true after
    // the last one, the throw after the loop fires.
    for (int page = 1; page <= kActionCenterMaxPages; ++page) {
        core::RequestOptions options;
        options.query.addQueryItem(QStringLiteral("state"), state);
        options.query.addQueryItem(QStringLiteral("page"), QString::number(page));
        options.query.addQueryItem(QStringLiteral("limit"), QStringLiteral("100"));
        const QJsonObject raw = co_await api.apiGet(QStringLiteral("/norvak/action-center"), options);
        const QJsonObject envelope = checkedEnvelope(raw, kActionCenterRequestFailed);
        const QJsonArray rows = rowsOf(envelope);
        const QJsonObject meta = metaOf(envelope);
        const bool more = meta.value(QLatin1String("hasNextPage")).toBool();
        // The meta page must echo the requested page, and a missing page defaults to the requested
        // number so it passes. An empty page that still claims a next page would otherwise repeat
        // without progress. Both cases throw the continuation message.
        if (intOf(meta.value(QLatin1String("page")), page) != page || (rows.isEmpty() && more))
            throw failure(kActionCenterContinuationFailed);
        for (const QJsonValue &v : rows) {
            CaseEvent e = readCaseEvent(v.toObject());
            if (const auto it = byId.constFind(e.id); it != byId.cend()) {
                out[*it] = std::move(e);
            } else {
                byId.insert(e.id, out.size());
                out.push_back(std::move(e));
            }
        }
        // A false or missing hasNextPage ends the read with everything collected so far.
        if (!more)
            co_return out;
    }
    throw failure(kActionCenterContinuationFailed);
}

QCoro::Task<QJsonObject> ActionCenterService::decide(QString eventId, QJsonObject decision)
{
    // The event id passes through requireId before it is placed in the decisions path.
    const QString id = notifications::requireId(eventId, QStringLiteral("Olay"));
    core::ApiClient &api = m_api;
    const QJsonObject raw = co_await api.apiPost(QStringLiteral("/norvak/action-center/%1/decisions").arg(id), decision);
    const QJsonObject envelope = checkedEnvelope(raw, kActionCenterRequestFailed);
    // Only the data object of a successful reply is returned; a missing one gives an empty object.
    co_return envelope.value(QLatin1String("data")).toObject();
}

// ---- activity history ----------------------------------------------------------------------------

QCoro::Task<HistoryPage> ActivityHistoryService::list(HistoryQuery query)
{
    core::RequestOptions options;
    options.query.addQueryItem(QStringLiteral("page"), QString::number(query.page));
    options.query.addQueryItem(QStringLiteral("limit"), QString::number(query.limit));
    // Optional filters are added only when non-empty, so an empty actor, action, date or cursor
    // leaves that parameter out of the query entirely.
    const std::pair<const char *, QString> optional[] = {{"actorUserId", query.actorUserId},
                                                         {"action", query.action},
                                                         {"from", query.from},
                                                         {"to", query.to},
                                                         {"cursor", query.cursor}};
    for (const auto &[name, value] : optional) {
        if (!value.isEmpty())
            options.query.addQueryItem(QString::fromLatin1(name), value);
    }
    core::ApiClient &api = m_api;
    const QJsonObject raw = co_await api.apiGet(QStringLiteral("/norvak/activity-history"), options);
    const QJsonObject envelope = checkedEnvelope(raw, QStringLiteral("İşlem geçmişi yüklenemedi."));
    HistoryPage page;
    for (const QJsonValue &v : rowsOf(envelope))
        page.entries.push_back(readHistoryEntry(v.toObject()));
    const QJsonObject meta = metaOf(envelope);
    // A missing page falls back to the requested page and totalPages to 0. total reads 0 when
    // absent, because an undefined value converts to 0.
    page.meta.page = intOf(meta.value(QLatin1String("page")), query.page);
    page.meta.total = qint64(meta.value(QLatin1String("total")).toDouble());
    page.meta.totalPages = intOf(meta.value(QLatin1String("totalPages")), 0);
    page.meta.nextCursor = meta.value(QLatin1String("nextCursor")).toString();
    co_return page;
}

QCoro::Task<std::vector<HistoryEntry>> ActivityHistoryService::allOfAction(QString action)
{
    std::vector<HistoryEntry> all;
    QString cursor;
    for (int page = 1; page <= kHistoryMaxPage; ++page) {
        HistoryQuery query;
        query.page = page;
        query.limit = 100;
        query.action = action;
        // Page 1 is always read without a cursor; later pages send the nextCursor returned by the
        // page before.
        query.cursor = page > 1 ? cursor : QString();
        const HistoryPage answer = co_await list(query);
        // More pages need both a page below totalPages and a non-empty nextCursor; e.g. page 2 of
        // 3 with an empty cursor is treated as the last page.
        const bool more = answer.meta.page < answer.meta.totalPages && !answer.meta.nextCursor.isEmpty();
        // A reply for another page than the one asked for breaks the sequence and throws.
        if (answer.meta.page != page)
            throw failure(kDecisionHistoryContinuationFailed);
        // An empty page only breaks the read when more pages were announced: an office without
        // any rejection answers one empty first page, and that is an empty history.
        if (answer.entries.empty()) {
            if (more)
                throw failure(kDecisionHistoryContinuationFailed);
            co_return all;
        }
        // Entries are appended in the order pages arrive; sorting happens in listAllDecisions.
        all.insert(all.end(), answer.entries.begin(), answer.entries.end());
        if (!more)
            co_return all;
        cursor = answer.meta.nextCursor;
    }
    // Reached only when kHistoryMaxPage pages all announced more.
    throw failure(kDecisionHistoryContinuationFailed);
}

QCoro::Task<std::vector<HistoryEntry>> ActivityHistoryService::listAllDecisions()
{
    // Both reads run at once; either failing fails the whole history.
    QCoro::Task<std::vector<HistoryEntry>> approvedRead = allOfAction(QStringLiteral("approved"));
    QCoro::Task<std::vector<HistoryEntry>> rejectedRead = allOfAction(QStringLiteral("rejected"));
    // Each task is awaited in its own try, so the second read is still awaited when the first one
    // failed; the first error caught is the one rethrown.
    std::exception_ptr error;
    std::vector<HistoryEntry> approved, rejected;
    try {
        approved = co_await std::move(approvedRead);
    } catch (...) {
        error = std::current_exception();
    }
    try {
        rejected = co_await std::move(rejectedRead);
    } catch (...) {
        if (!error)
            error = std::current_exception();
    }
    if (error)
        std::rethrow_exception(error);
    // Rejected entries are appended to the approved ones and the combined list is ordered by
    // sortNewestFirst.
    approved.insert(approved.end(), rejected.begin(), rejected.end());
    sortNewestFirst(approved);
    co_return approved;
}

} // namespace norvak::dashboard
