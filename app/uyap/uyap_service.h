#pragma once
// UyapBridgeService: the service's UYAP integration as the client uses it — the office's feature
// flag, the bridge status and connections, pairing and content grants (for pages that run in the
// browser), the import sessions with their strictly paged items, commit, accept and the import
// drafts. Every id put into a path passes isPathSafeId first.
#include "app/uyap/uyap_model.h"

#include <QCoroTask>
#include <QUrlQuery>
#include <QJsonObject>

namespace norvak::core {
class ApiClient;
class QueryCache;
} // namespace norvak::core

namespace norvak::uyap {

inline const QString kIntegrationBase = QStringLiteral("/norvak/integrations/uyap");
inline const QString kFeatureFlagKey = QStringLiteral("UYAP_BRIDGE_ENABLED");
inline const QString kAcceptFailed = QStringLiteral("Belge içeri alınamadı. Yeniden deneyebilirsiniz.");

struct CommitResult {
    ReviewSession session;
    QJsonObject counts;
    bool replayed = false;
};

struct PairingToken {
    QString pairingToken;
    QString expiresAt;
};

struct ContentGrant {
    QString recordId, grantToken, expiresAt;
};

struct DraftPage {
    QJsonArray drafts;
    int page = 1;
    qint64 total = 0;
    int totalPages = 0;
    bool hasNextPage = false;
};

class UyapBridgeService {
public:
    UyapBridgeService(core::ApiClient &api, core::QueryCache &queries) : m_api(api), m_queries(queries) {}

    // The office's flag, kept fresh for 60 s by the query cache; a failure is not retried.
    QCoro::Task<bool> featureEnabled();
    QCoro::Task<UyapBridgeStatus> status();
    QCoro::Task<std::vector<BridgeConnection>> connections();
    QCoro::Task<PairingToken> createPairingToken();
    QCoro::Task<> revokeConnection(QString connectionId);
    QCoro::Task<ContentGrant> createDocumentContentGrant(QString sessionId, QString itemId);

    // Throws UyapError(kSessionNotFound) for an id that may not go into a path.
    QCoro::Task<ReviewSession> importSession(QString sessionId);
    QCoro::Task<QJsonArray> allItems(QString sessionId);
    QCoro::Task<ReviewSession> prepareImportReview(QString sessionId, int expectedRecordCount);
    QCoro::Task<> cancelImportSession(QString sessionId);
    QCoro::Task<QJsonObject> updateImportItem(QString sessionId, QString itemId, ItemChange change);
    // caseId: empty for an automatic acceptance; otherwise a positive whole number.
    QCoro::Task<QString> acceptDocumentContent(QString sessionId, QString itemId, QString caseId, QString idempotencyKey);
    QCoro::Task<CommitResult> commitImportSession(QString sessionId, QStringList selectedItemIds, QString idempotencyKey);

    QCoro::Task<DraftPage> importDraftsPage(int page, int limit, QString caseId = {});
    // Every draft, pages of 100, checked page by page.
    QCoro::Task<QJsonArray> importDrafts(QString caseId = {});

    // The Turkish text of any failure of this service, else the fallback.
    QString messageFor(const std::exception &error, const QString &fallback) const;

    core::ApiClient &api() const { return m_api; }

private:
    QCoro::Task<QJsonValue> get(QString path, QUrlQuery query = {});
    QCoro::Task<QJsonValue> post(QString path, QJsonObject body, QString idempotencyKey = {});
    core::ApiClient &m_api;
    core::QueryCache &m_queries;
};

// "{base}/import-sessions/{id}" for a usable id; throws UyapError(kSessionNotFound) otherwise.
QString sessionPath(const QString &sessionId);
// A fresh idempotency key with the prefix ("norvak-uyap-import-7-" → "norvak-uyap-import-7-<uuid>").
QString newIdempotencyKey(const QString &prefix);

} // namespace norvak::uyap
