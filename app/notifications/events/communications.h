#pragma once
// Delivery records (one per event and channel) and the office's AI writing style, as the event
// screens read them.
#include "app/core/api/api_client.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrlQuery>
#include <optional>
#include <vector>

namespace norvak::notifications {

struct CommunicationsQuery {
    int page = 0;
    int limit = 0;
    QString search;
    QString status;
    QStringList statusIn;
    QString channel;
    QJsonValue clientId, caseId;
    QString createdFrom, createdTo;
    QString failureState; // ACTION_REQUIRED or RETRYING
    bool dismissedOnly = false;
};
// The query as the service expects it: page and limit only when positive (limit at most 100),
// texts trimmed and dropped when blank, statuses made of capitals and "_" only (distinct, joined
// by ","), ids checked (a malformed one stops with its message before sending).
QUrlQuery communicationsQuery(const CommunicationsQuery &query);

struct CommunicationsPage {
    QJsonArray items;
    qint64 total = 0;
    int page = 1;
    int totalPages = 1;
    bool hasNextPage = false; // meta.hasNextPage, else page < totalPages
};

struct TonePreset {
    QString key, label, description;
};
// FORMAL, BALANCED, FRIENDLY in this order.
const std::vector<TonePreset> &tonePresets();

struct AiStyle {
    QString tonePreset = QStringLiteral("BALANCED");
    QString customInstruction;
    static AiStyle from(const QJsonObject &data);
    // Equal when the presets match and the trimmed instructions match.
    bool sameAs(const AiStyle &other) const;
};
inline constexpr int kCustomInstructionLimit = 1000;

class CommunicationService {
public:
    explicit CommunicationService(core::ApiClient &api) : m_api(api) {}

    QCoro::Task<CommunicationsPage> communicationsPage(CommunicationsQuery query);
    QCoro::Task<QJsonObject> communication(QString id);
    QCoro::Task<QJsonObject> communicationForEvent(QString eventId);
    QCoro::Task<AiStyle> aiStyle();
    QCoro::Task<AiStyle> updateAiStyle(AiStyle style);
    QCoro::Task<QJsonObject> testAiStyle(QJsonObject input);

private:
    QCoro::Task<QJsonObject> call(QByteArray method, QString path, QJsonValue body, core::RequestOptions options,
                                  QString fallback);
    core::ApiClient &m_api;
};

} // namespace norvak::notifications
