#pragma once
// The notification event operations over REST. Every answer is unwrapped from the envelope; a
// failure is a core::ApiError that keeps the envelope (for the error codes) and whose
// userMessage() is the operation's Turkish text. Ids are checked before they go into a path and
// digests before an approval is sent.
#include "app/core/api/api_client.h"
#include "app/notifications/events/event_model.h"
#include "app/notifications/events/event_requests.h"

#include <QJsonArray>

namespace norvak::core {
class Localization;
}

namespace norvak::notifications {

inline const QString kNotificationRequestFailed = QStringLiteral("Norvak bildirimi isteği başarısız.");
inline const QString kApprovalFallback = QStringLiteral("Onay kaydedilemedi. İçeriği yeniden inceleyip deneyin.");
inline const QString kApprovalConflict =
    QStringLiteral("İçerik veya alıcı bilgisi değişti. Güncel kaydı yeniden açıp inceleyin; bu onay gönderilmedi.");

// The error code a failure's envelope carries: `code`, else `errorCode`, else `error.code`.
QString envelopeErrorCode(const std::exception &error);
// The table message of the envelope's code; else the general message rules with the fallback —
// a server text that is not Turkish is replaced by the fallback.
QString notificationErrorMessage(const std::exception &error, const QString &fallback, const core::Localization &texts);
// 409: the content-changed text; anything else the rule above with the approval fallback.
QString approvalErrorMessage(const std::exception &error, const core::Localization &texts);

struct ApproveManyResult {
    int approvedCount = 0;
    int failedCount = 0;
    QJsonArray results;
};

class NotificationEventService {
public:
    explicit NotificationEventService(core::ApiClient &api) : m_api(api) {}

    QCoro::Task<NotificationEvent> createDraftEvent(EventInput input, QString key);
    QCoro::Task<NotificationEvent> updateDraftEvent(QString eventId, EventInput input);
    QCoro::Task<NotificationEvent> submitDraftEvent(QString eventId, QString requestHash);
    QCoro::Task<NotificationEvent> createManualEvent(EventInput input, QString key);
    QCoro::Task<NotificationEvent> event(QString eventId);
    QCoro::Task<NotificationEvent> approveEvent(QString eventId, QString requestHash, QString contentHash);
    QCoro::Task<ApproveManyResult> approveManyEvents(std::vector<ApprovalItem> items);
    QCoro::Task<NotificationEvent> reviseEvent(QString eventId, QString instruction, QString requestHash,
                                               QString contentHash, QString key);
    QCoro::Task<NotificationEvent> cancelEvent(QString eventId);
    QCoro::Task<NotificationEvent> retryEvent(QString eventId);

    QCoro::Task<QJsonObject> previewManualBatch(BatchInput input);
    QCoro::Task<QJsonObject> createManualBatch(BatchInput input, QString key);
    QCoro::Task<QJsonObject> manualBatch(QString batchId);
    QCoro::Task<QJsonObject> approveManualBatch(QString batchId, QString requestHash);

private:
    QCoro::Task<QJsonValue> send(QByteArray method, QString path, QJsonValue body, QString key, QString fallback);
    QCoro::Task<NotificationEvent> eventCall(QByteArray method, QString path, QJsonValue body, QString key = {},
                                             QString fallback = kNotificationRequestFailed);
    core::ApiClient &m_api;
};

} // namespace norvak::notifications
