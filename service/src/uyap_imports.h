// UYAP import sessions as the office reviews them: the records the extension read from UYAP
// (clients, cases, parties, hearings, documents) waiting as typed items, the document contents
// staged under the data directory, matching against the office's records, and the review
// operations (item changes, review preparation, commit, cancel, content acceptance, content
// grants, import drafts). Also the per-office feature flags ("UYAP_BRIDGE_ENABLED").
//
// Everything that fills a session goes through `ingestRecords` and `stageContent`: the extension's
// upload endpoints and the demo seed call the same two functions.
#pragma once

#include "context.h"
#include "router.h"
#include "store.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <vector>

void addUyapImportMigrations(std::vector<Migration> &list);  // 0800-…
void registerUyapImportRoutes(Router &router, ServiceContext &ctx);
// Feature flags and the demo import of the seed ("featureFlags", "uyapImports"); nothing when the
// seed has neither.
void seedUyapImports(ServiceContext &ctx, const QJsonObject &seed);

namespace uyap_imports {

inline const QString kFeatureKey = QStringLiteral("UYAP_BRIDGE_ENABLED");
// Limits of one session: records in all, and document records among them.
constexpr int kMaxSessionRecords = 500;
constexpr int kMaxSessionDocuments = 450;
constexpr int kMaxBatchRecords = 25;
constexpr qint64 kMaxContentBytes = 8 * 1024 * 1024;
// A content grant is good for five minutes (the extension refuses one that lives longer than six).
constexpr qint64 kGrantSeconds = 5 * 60;

bool featureEnabled(ServiceContext &ctx, qint64 organizationId);

// Receipt of one batch of typed records: new records, records the session already had (same
// fingerprint: a repeated batch), and how many of the new ones need a lawyer's check.
struct IngestReceipt {
  int accepted = 0;
  int replayed = 0;
  int reviewRequired = 0;
};
// Adds the records of one route ("clients", "cases", "parties", "hearings", "documents") to an open
// session, matching each against the office's records. Throws ApiError (400 on a malformed record,
// 409 "IMPORT_CLOSED" on a closed session, 413 over the session's limits); nothing of the batch is
// kept then.
IngestReceipt ingestRecords(ServiceContext &ctx, qint64 sessionRowId, const QString &route, const QJsonArray &items);

struct StageResult {
  QString recordId;  // public id of the document item
  QString status;    // "STAGED" or "ALREADY_IMPORTED"
  bool replayed = false;
};
// Stages the PDF/UDF content of the session's document whose UYAP identity is `externalId`. The
// bytes are checked (type by signature, 1 byte to 8 MiB) and written under the data directory by a
// generated name; the same bytes again are a replay.
StageResult stageContent(ServiceContext &ctx, qint64 sessionRowId, const QString &externalId, const QByteArray &data);
// The same for a document item named by its row id (the upload authorised by a content grant).
StageResult stageItemContent(ServiceContext &ctx, qint64 itemRowId, const QByteArray &data);
// The document item a content grant token authorises in this office and session, or 0 when the
// token is unknown, expired, revoked (its session was closed) or bound elsewhere. A grant stays good
// for its whole life: the extension may retry an upload whose answer it lost.
qint64 checkContentGrant(ServiceContext &ctx, qint64 organizationId, const QString &sessionPublicId,
                           const QString &itemPublicId, const QByteArray &grantToken);
// The extension has sent everything it read: the session is ready for review when it holds exactly
// `expectedRecordCount` records (409 "RECORD_COUNT_MISMATCH" otherwise).
QJsonObject finalizeSession(ServiceContext &ctx, qint64 sessionRowId, qint64 expectedRecordCount);

// Importance of a document from its type and title: a deterministic rule standing in for a model.
double importanceScore(const QString &documentType, const QString &title);

}  // namespace uyap_imports
