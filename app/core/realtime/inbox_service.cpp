/*
 * Reads the inbox list and the unread count through the query cache, and sends the mark, delete
 * and multi-channel requests straight to the API. Reads go fetch → readData → apiGet →
 * unwrapEnvelope, and a failed request is rethrown with a user message. Writes return whatever
 * settleEnvelope yields. The list and the count are cached under keys that begin with
 * kInboxCachePrefix, so invalidate() drops both at once and then publishes InboxChanged, while
 * dropCachedUnreadCount() drops only the count. Ids are checked before they are put into a path.
 */
#include "app/core/realtime/inbox_service.h"

#include "app/core/api/envelope.h"

#include <QJsonArray>

namespace norvak::core {

namespace {

// A string id is taken as it is and a numeric one as its integer text, so 7 and "7" both give "7".
// Null, a missing value or an object gives empty text, which fromJson treats as no id.
QString textOf(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toInteger());
    return {};
}

// Trims the id, parses it as a 64-bit integer and prints the number again, so " 042" becomes "42".
// Zero, negatives, non-numbers and values above 9007199254740991 throw an ApiError of kind
// Envelope before any request is made.
QString checkedId(const QString &id)
{
    // Ids travel in the path: only plain positive numbers are sent.
    bool ok = false;
    const qint64 n = id.trimmed().toLongLong(&ok);
    if (!ok || n < 1 || n > 9007199254740991LL)
        throw ApiError(FailureKind::Envelope, QStringLiteral("Bildirim bulunamadı."));
    return QString::number(n);
}

} // namespace

// Non-objects and entries without a usable id give nullopt and are dropped. Every other field
// falls back to empty text or false when it is missing or has another type.
std::optional<InboxNotification> InboxNotification::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    InboxNotification n;
    n.id = textOf(o.value(QLatin1String("id")));
    if (n.id.isEmpty())
        return std::nullopt;
    n.title = o.value(QLatin1String("title")).toString();
    n.type = o.value(QLatin1String("type")).toString();
    n.description = o.value(QLatin1String("description")).toString();
    n.message = o.value(QLatin1String("message")).toString();
    n.isRead = o.value(QLatin1String("isRead")).toBool();
    n.createdAt = o.value(QLatin1String("createdAt")).toString();
    return n;
}

InboxService::InboxService(ApiClient &api, QueryCache &cache, EventBus &bus) : m_api(api), m_cache(cache), m_bus(bus) {}

// Both reads use this. It unwraps the envelope into its data value. On an ApiError it replaces the
// user message with the API client's message for that error, with kInboxRequestFailed as the
// fallback, and rethrows the same error object.
QCoro::Task<QJsonValue> InboxService::readData(QString path, QUrlQuery query)
{
    try {
        RequestOptions options;
        options.query = query;
        const QJsonObject body = co_await m_api.apiGet(path, options);
        co_return unwrapEnvelope(body);
    } catch (ApiError &error) {
        error.setUserMessage(m_api.messageForError(error, kInboxRequestFailed));
        throw;
    }
}

QCoro::Task<QList<InboxNotification>> InboxService::getNotifications(int offset, int limit)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("offset"), QString::number(offset));
    query.addQueryItem(QStringLiteral("limit"), QString::number(limit));
    // The query string is part of the key, so each offset/limit page is its own cache entry, e.g.
    // {prefix, kListQuery, "offset=0&limit=20"}. Every page shares the prefix that invalidate()
    // drops.
    const QStringList key{kInboxCachePrefix, kListQuery, query.toString()};
    const QJsonValue data = co_await m_cache.fetch(key, [this, query](QPointer<host::AbortController>) {
        return readData(QStringLiteral("/notifications"), query);
    });
    // The data may be a bare array or an object holding an items array. Anything else gives an
    // empty list.
    const QJsonArray items = data.isArray() ? data.toArray() : data.toObject().value(QLatin1String("items")).toArray();
    QList<InboxNotification> out;
    for (const QJsonValue &item : items) {
        if (auto n = InboxNotification::fromJson(item))
            out << *n;
    }
    co_return out;
}

QCoro::Task<int> InboxService::getUnreadCount()
{
    const QStringList key{kInboxCachePrefix, QStringLiteral("unread-count")};
    const QJsonValue data = co_await m_cache.fetch(key, [this](QPointer<host::AbortController>) {
        return readData(QStringLiteral("/notifications/unread-count"), {});
    });
    // A missing or non-numeric count reads as 0, and negatives become 0. Values are capped at 2e9
    // before the int conversion so it cannot overflow; a count of 3.0 gives 3.
    const double count = data.toObject().value(QLatin1String("count")).toDouble(0);
    co_return count > 0 ? int(std::min(count, 2e9)) : 0;
}

QCoro::Task<QJsonObject> InboxService::markAsRead(QString id)
{
    // checkedId throws before settleEnvelope runs, so a bad id ends the task with an exception and
    // no request is sent.
    const QString safe = checkedId(id);
    co_return co_await settleEnvelope([this, safe] { return m_api.apiPatch(QStringLiteral("/notifications/") + safe + QStringLiteral("/read"), QJsonObject{}); });
}

QCoro::Task<QJsonObject> InboxService::markAllAsRead()
{
    co_return co_await settleEnvelope([this] { return m_api.apiPatch(QStringLiteral("/notifications/read-all"), QJsonObject{}); });
}

QCoro::Task<QJsonObject> InboxService::deleteNotification(QString id)
{
    const QString safe = checkedId(id);
    co_return co_await settleEnvelope([this, safe] { return m_api.apiDelete(QStringLiteral("/notifications/") + safe); });
}

QCoro::Task<QJsonObject> InboxService::deleteAllNotifications()
{
    co_return co_await settleEnvelope([this] { return m_api.apiDelete(QStringLiteral("/notifications/delete-all")); });
}

QCoro::Task<QJsonObject> InboxService::sendMultiChannel(QJsonObject body)
{
    co_return co_await settleEnvelope([this, body] { return m_api.apiPost(QStringLiteral("/notifications/send-multichannel"), body); });
}

void InboxService::dropCachedUnreadCount()
{
    // Only the count key is dropped. Cached list pages stay, and no InboxChanged is published.
    m_cache.invalidate({kInboxCachePrefix, QStringLiteral("unread-count")});
}

void InboxService::invalidate()
{
    // Dropping the bare prefix removes the count and every list page. The event is published
    // afterwards, so listeners that read again find nothing cached.
    m_cache.invalidate({kInboxCachePrefix});
    m_bus.publish(InboxChanged{});
}

} // namespace norvak::core
