#pragma once
// Portal grants over REST. None of these calls is retried on its own: a create carries its own
// idempotency key, and the screens decide when to ask again. Failures throw core::ApiError whose
// userMessage() is the operation's Turkish text.
#include "app/core/api/api_client.h"
#include "app/portal/portal_model.h"

#include <QJsonArray>
#include <QJsonObject>
#include <vector>

namespace norvak::portal {

struct CandidatePage {
    std::vector<Candidate> items;
    bool hasNextPage = false;
};

struct MessagePage {
    QJsonArray items;
    qint64 total = 0;
    bool hasNextPage = false;
};

class PortalGrantService {
public:
    static constexpr int kCandidatePage = 25;
    static constexpr int kMessagePage = 25;

    explicit PortalGrantService(core::ApiClient &api) : m_api(api) {}

    QCoro::Task<QJsonArray> managed(QString caseId);
    QCoro::Task<> create(QJsonObject request);
    QCoro::Task<> updateDocuments(QString grantId, QStringList documentIds);
    QCoro::Task<> revoke(QString grantId);
    QCoro::Task<MessagePage> inbox(QString grantId, int page);
    QCoro::Task<CandidatePage> candidates(QString caseId, int page);

private:
    QCoro::Task<QJsonObject> call(QByteArray method, QString path, std::optional<QJsonValue> body, QUrlQuery query,
                                  QString fallback);
    core::ApiClient &m_api;
};

} // namespace norvak::portal
