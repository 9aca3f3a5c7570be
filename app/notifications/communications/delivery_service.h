#pragma once
// What the communication screens do to delivery records besides reading them: archive (never
// delete) and mark read; and the communication history that merges deliveries with portal
// messages, read by cursor.
#include "app/core/api/api_client.h"

#include <QJsonObject>
#include <QString>
#include <vector>

namespace norvak::notifications {

struct TimelineItem {
    QString source; // DELIVERY, PORTAL, …
    QString id;
    QString caseId, clientId; // checked ids as text, else empty
    QString channel;          // WHATSAPP, SMS, EMAIL, PORTAL, VOICE
    QString status;
    QString createdAt, sentAt, deliveredAt;
    QString approvedAt;       // approval.occurredAt
    QString key() const { return source + u':' + id; }
};

struct TimelinePage {
    std::vector<TimelineItem> items;
    QString nextCursor;
};

inline const QString kTimelineFailed = QStringLiteral("İletişim geçmişi yüklenemedi.");
inline const QString kTimelineContinuationFailed =
    QStringLiteral("İletişim geçmişinin devamı alınamadı. Lütfen yeniden deneyin.");

class DeliveryService {
public:
    explicit DeliveryService(core::ApiClient &api) : m_api(api) {}

    // DELETE: the record leaves the active views; nothing is deleted.
    QCoro::Task<void> dismissCommunication(QString id);
    QCoro::Task<void> markCommunicationRead(QString id);

    QCoro::Task<TimelinePage> timeline(QString cursor, int limit);
    // Pages of 100 merged by "{source}:{id}"; a cursor repeated, or an empty page that still
    // announces more, stops with the continuation text.
    QCoro::Task<std::vector<TimelineItem>> timelineAll();

private:
    core::ApiClient &m_api;
};

} // namespace norvak::notifications
