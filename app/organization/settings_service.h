#pragma once
// The requests of the settings and profile pages: the office record, the user's e-mail notices,
// the notification policy, the AI style, the channel providers with their tests and the WhatsApp
// Business connection, the profile's notices, the personal WhatsApp QR connection and the account
// deletion request. Each returns the answer's `data` or throws core::ApiError whose user message is
// the service's text, else the operation's own.

#include "app/core/api/api_client.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace norvak::organization {

class SettingsService {
public:
    explicit SettingsService(core::ApiClient &api) : m_api(api) {}

    QCoro::Task<QJsonObject> updateOrganization(QString name, QString description);
    QCoro::Task<QJsonObject> emailNotices();
    QCoro::Task<QJsonObject> updateEmailNotices(QJsonObject notices);
    QCoro::Task<QJsonObject> policy();
    QCoro::Task<QJsonObject> updatePolicy(QJsonObject policy);
    QCoro::Task<QJsonObject> aiStyle();
    QCoro::Task<QJsonObject> updateAiStyle(QJsonObject style);
    QCoro::Task<QJsonObject> testAiStyle(QJsonObject request);

    QCoro::Task<QJsonObject> channelOverview();
    // Writes, then reads the overview again.
    QCoro::Task<QJsonObject> updateChannels(QJsonObject request);
    QCoro::Task<QJsonObject> testChannel(QJsonObject request);
    QCoro::Task<QJsonObject> signupConfig();
    QCoro::Task<QJsonObject> completeSignup(QString code, QString wabaId, QString phoneNumberId);
    QCoro::Task<QJsonObject> disconnectWhatsApp();

    QCoro::Task<QJsonObject> lawyerPreferences();
    QCoro::Task<QJsonObject> updateLawyerPreferences(QJsonObject preferences);
    QCoro::Task<QJsonObject> qrSession();
    QCoro::Task<QJsonObject> pairQr();
    QCoro::Task<QJsonObject> disconnectQr();
    // The current deletion request; null when there is none.
    QCoro::Task<QJsonValue> deletionRequest();
    QCoro::Task<QJsonObject> requestDeletion(QString reason);
    QCoro::Task<QJsonObject> cancelDeletion(QString id);

private:
    QCoro::Task<QJsonValue> send(QByteArray method, QString path, QJsonValue body, QString fallback,
                                 int timeoutMs = core::kDefaultRequestTimeoutMs, bool notificationRules = false);
    core::ApiClient &m_api;
};

} // namespace norvak::organization
