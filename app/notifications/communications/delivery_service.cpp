/*
 * Wraps the communications endpoints of core::ApiClient in coroutines. dismissCommunication and
 * markCommunicationRead validate the id, send one request and throw core::ApiError when the
 * envelope does not report success. timeline fetches one page and maps each item into
 * TimelineItem. timelineAll calls timeline repeatedly, following cursors and merging items by key
 * until the server returns no cursor.
 */
#include "app/notifications/communications/delivery_service.h"

#include "app/core/api/api_error.h"
#include "app/notifications/events/event_requests.h"
#include "app/notifications/events/event_service.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>

namespace norvak::notifications {

namespace {

// A numeric id is written as an integer, so 42.0 gives "42"; a string is returned as it is, and
// any other type gives an empty string.
QString text(const QJsonValue &value)
{
    if (value.isDouble())
        return QString::number(qint64(value.toDouble()));
    return value.toString();
}

// An id that checkId rejects, or that is absent, becomes an empty string, so one bad caseId or
// clientId does not fail the whole page.
QString checkedText(const QJsonValue &value)
{
    try {
        return checkId(value, QStringLiteral("Kayıt")).value_or(QString());
    } catch (const core::ApiError &) {
        return {};
    }
}

// Only a literal true counts as success, so a missing or non-boolean field throws; the fallback
// text is used when the server sends no message.
void requireSuccess(const QJsonObject &envelope, const QString &fallback)
{
    if (envelope.value(QLatin1String("success")).toBool())
        return;
    const QString message = envelope.value(QLatin1String("message")).toString();
    throw core::ApiError::fromEnvelope(envelope, message.isEmpty() ? fallback : message);
}

// The same text serves as both the error message and the user message.
core::ApiError failure(const QString &message)
{
    core::ApiError error(core::FailureKind::Envelope, message);
    error.setUserMessage(message);
    return error;
}

} // namespace

QCoro::Task<void> DeliveryService::dismissCommunication(QString id)
{
    const QString path = QStringLiteral("/norvak/communications/") + requireId(id, QStringLiteral("Bildirim kaydı"));
    core::ApiClient &api = m_api;
    const QJsonObject envelope = co_await api.apiDelete(path);
    requireSuccess(envelope, QStringLiteral("Bilgilendirme güncellenemedi."));
}

QCoro::Task<void> DeliveryService::markCommunicationRead(QString id)
{
    const QString path =
        QStringLiteral("/norvak/communications/") + requireId(id, QStringLiteral("Bildirim kaydı")) + QStringLiteral("/read");
    core::ApiClient &api = m_api;
    const QJsonObject envelope = co_await api.apiPatch(path, QJsonObject{});
    requireSuccess(envelope, QStringLiteral("Bilgilendirme güncellenemedi."));
}

QCoro::Task<TimelinePage> DeliveryService::timeline(QString cursor, int limit)
{
    core::RequestOptions options;
    if (!cursor.isEmpty())
        options.query.addQueryItem(QStringLiteral("cursor"), cursor);
    options.query.addQueryItem(QStringLiteral("limit"), QString::number(limit));
    core::ApiClient &api = m_api;
    QJsonObject envelope;
    // Transport errors are rethrown with a user message from messageForError, which is given
    // kTimelineFailed as its fallback.
    try {
        envelope = co_await api.apiGet(QStringLiteral("/norvak/communication-timeline"), options);
    } catch (const core::ApiError &e) {
        core::ApiError failed = e;
        failed.setUserMessage(api.messageForError(e, kTimelineFailed));
        throw failed;
    }
    if (!envelope.value(QLatin1String("success")).toBool()) {
        const QString message = envelope.value(QLatin1String("message")).toString();
        core::ApiError error = core::ApiError::fromEnvelope(envelope, message.isEmpty() ? kTimelineFailed : message);
        // The server's message reaches the user only if it is presentable; otherwise
        // kTimelineFailed is shown.
        error.setUserMessage(isPresentableServerText(message) ? message : kTimelineFailed);
        throw error;
    }
    const QJsonObject data = envelope.value(QLatin1String("data")).toObject();
    TimelinePage page;
    for (const QJsonValue &value : data.value(QLatin1String("items")).toArray()) {
        const QJsonObject o = value.toObject();
        TimelineItem item;
        item.source = o.value(QLatin1String("source")).toString();
        item.id = text(o.value(QLatin1String("id")));
        item.caseId = checkedText(o.value(QLatin1String("caseId")));
        item.clientId = checkedText(o.value(QLatin1String("clientId")));
        item.channel = o.value(QLatin1String("channel")).toString();
        item.status = o.value(QLatin1String("status")).toString();
        item.createdAt = o.value(QLatin1String("createdAt")).toString();
        item.sentAt = o.value(QLatin1String("sentAt")).toString();
        item.deliveredAt = o.value(QLatin1String("deliveredAt")).toString();
        // The approval time comes from the nested approval.occurredAt, and it is empty when that
        // object or field is missing.
        item.approvedAt = o.value(QLatin1String("approval")).toObject().value(QLatin1String("occurredAt")).toString();
        page.items.push_back(std::move(item));
    }
    // An empty cursor marks the last page.
    page.nextCursor = data.value(QLatin1String("nextCursor")).toString();
    co_return page;
}

// Pages of 100 are merged by key. An item seen again replaces the earlier copy at its original
// position, so if key A comes first on page one and again on page two, the list keeps A at index 0
// with the page-two data.
QCoro::Task<std::vector<TimelineItem>> DeliveryService::timelineAll()
{
    std::vector<TimelineItem> all;
    QHash<QString, std::size_t> byKey;
    QString cursor;
    QSet<QString> seen; // a cursor that comes round again would read forever
    while (true) {
        const TimelinePage page = co_await timeline(cursor, 100);
        for (const TimelineItem &item : page.items) {
            const auto found = byKey.constFind(item.key());
            if (found != byKey.cend()) {
                all[*found] = item;
            } else {
                byKey.insert(item.key(), all.size());
                all.push_back(item);
            }
        }
        if (page.nextCursor.isEmpty())
            break;
        // A cursor that repeats the current one, arrives with an empty page, or was seen before
        // ends the loop with an error rather than a partial list.
        if (page.nextCursor == cursor || page.items.empty() || seen.contains(page.nextCursor))
            throw failure(kTimelineContinuationFailed);
        seen.insert(page.nextCursor);
        cursor = page.nextCursor;
    }
    co_return all;
}

} // namespace norvak::notifications
