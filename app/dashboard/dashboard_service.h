#pragma once
// The service calls of the overview, the action center and the activity history. Each unwraps the
// envelope and fails with one Turkish message.
#include "app/core/api/api_client.h"
#include "app/dashboard/dashboard_model.h"

#include <QCoroTask>

namespace norvak::dashboard {

inline constexpr int kOverviewDays = 90;

class OverviewService {
public:
    explicit OverviewService(core::ApiClient &api) : m_api(api) {}
    QCoro::Task<OverviewSummary> summary(int days = kOverviewDays);

    // What the setup checklist reads: per channel whether it is configured, and the user's own
    // WhatsApp Web pairing.
    struct ChannelsConfigured {
        bool email = false, sms = false, whatsapp = false;
    };
    QCoro::Task<ChannelsConfigured> channelsConfigured();
    QCoro::Task<bool> whatsappPaired();

private:
    core::ApiClient &m_api;
};

inline const QString kActionCenterContinuationFailed =
    QStringLiteral("İşlem merkezi listesinin devamı alınamadı. Lütfen yeniden deneyin.");
inline const QString kActionCenterRequestFailed = QStringLiteral("İşlem merkezi isteği başarısız.");
inline constexpr int kActionCenterMaxPages = 1000;

class ActionCenterService {
public:
    explicit ActionCenterService(core::ApiClient &api) : m_api(api) {}
    // Every page of one state ("incoming", "reviewed", "actions"), collected by id.
    QCoro::Task<std::vector<CaseEvent>> events(QString state);
    QCoro::Task<QJsonObject> decide(QString eventId, QJsonObject decision);

private:
    core::ApiClient &m_api;
};

inline const QString kDecisionHistoryContinuationFailed = QStringLiteral("Karar geçmişinin devamı alınamadı.");

class ActivityHistoryService {
public:
    explicit ActivityHistoryService(core::ApiClient &api) : m_api(api) {}
    QCoro::Task<HistoryPage> list(HistoryQuery query);
    // Every approve and reject entry, newest first.
    QCoro::Task<std::vector<HistoryEntry>> listAllDecisions();

private:
    QCoro::Task<std::vector<HistoryEntry>> allOfAction(QString action);
    core::ApiClient &m_api;
};

} // namespace norvak::dashboard
