#pragma once
// The hearing operations over REST. Each returns the unwrapped data or throws core::ApiError whose
// userMessage() is the Turkish text to show. There is no single-hearing read: pages find a hearing
// in the office's full list.
#include "app/core/api/api_client.h"

#include <QJsonArray>
#include <QJsonObject>

namespace norvak::hearings {

inline const QString kHearingRequestFailed = QStringLiteral("Norvak bildirimi isteği başarısız.");

class HearingService {
public:
    explicit HearingService(core::ApiClient &api) : m_api(api) {}

    QCoro::Task<QJsonArray> allHearings();
    // The case's history, kept to the given hearing when one is named.
    QCoro::Task<QJsonArray> hearingHistory(QString caseId, QString hearingId);
    QCoro::Task<QJsonObject> createHearing(QString caseId, QJsonObject body);
    QCoro::Task<QJsonObject> updateHearing(QString caseId, QString hearingId, QJsonObject body);
    QCoro::Task<> deleteHearing(QString caseId, QString hearingId);

private:
    QCoro::Task<QJsonValue> call(QByteArray method, QString path, std::optional<QJsonObject> body, QUrlQuery query,
                                 QString fallback);
    core::ApiClient &m_api;
};

} // namespace norvak::hearings
