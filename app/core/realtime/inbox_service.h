#pragma once
// The signed-in user's inbox of account notifications (new cases, documents, approvals waiting,
// invitations, security events), read over REST. The list and the unread count are two cache
// entries under one prefix: refreshing the inbox drops both and tells the bell and the inbox page
// to read again.
#include "app/core/api/api_client.h"
#include "app/core/api/query_cache.h"
#include "app/core/store/event_bus.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>

namespace norvak::core {

struct InboxNotification {
    QString id; // compared as text
    QString title;
    QString type;
    QString description;
    QString message;
    bool isRead = false;
    QString createdAt;

    static std::optional<InboxNotification> fromJson(const QJsonValue &value);
};

// The inbox entries were dropped from the cache; whoever shows them reads them again.
struct InboxChanged {
    static constexpr const char *name = "norvak:inbox-changed";
};

inline const QString kInboxCachePrefix = QStringLiteral("notifications");
inline const QString kInboxRequestFailed = QStringLiteral("Bildirim isteği tamamlanamadı.");
inline constexpr int kInboxPageLimit = 50;

class InboxService {
public:
    InboxService(ApiClient &api, QueryCache &cache, EventBus &bus);

    // Throws ApiError whose userMessage() is the envelope's message or kInboxRequestFailed.
    QCoro::Task<QList<InboxNotification>> getNotifications(int offset = 0, int limit = 20);
    QCoro::Task<int> getUnreadCount();

    // Each answers with the envelope (also a failing one).
    QCoro::Task<QJsonObject> markAsRead(QString id);
    QCoro::Task<QJsonObject> markAllAsRead();
    QCoro::Task<QJsonObject> deleteNotification(QString id);
    QCoro::Task<QJsonObject> deleteAllNotifications();
    QCoro::Task<QJsonObject> sendMultiChannel(QJsonObject body);

    // Drops the list and the count from the cache and announces InboxChanged.
    void invalidate();
    // Drops only the cached count (the bell's periodic re-read).
    void dropCachedUnreadCount();

    ApiClient &api() const { return m_api; }

private:
    QCoro::Task<QJsonValue> readData(QString path, QUrlQuery query);

    ApiClient &m_api;
    QueryCache &m_cache;
    EventBus &m_bus;
};

} // namespace norvak::core
