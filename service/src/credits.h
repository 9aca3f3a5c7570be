// Office credits: one shared pool per office (its package and package period) and one ledger every
// credit-spending operation goes through. Work first reserves what it will spend (checked against
// the member's own limit and the office pool in the same transaction), then commits the
// reservation when it succeeds or releases it when it fails. Work already reserved always
// finishes and counts, even when a limit is lowered meanwhile.
#pragma once

#include "context.h"
#include "store.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

namespace credits {

// Feature keys of the ledger.
inline constexpr const char *kAnalysis = "norvak.ai.analysis";
inline constexpr const char *kSummary = "norvak.ai.summary";
inline constexpr const char *kSummaryRevision = "norvak.ai.summary-revision";
inline constexpr const char *kUnspecified = "norvak.other";

// Who spends: the office always, a member when the work was started by one (0 = not linked).
struct Spender {
  qint64 organizationId = 0;
  qint64 membershipId = 0;
  qint64 userId = 0;
};
Spender spenderOf(const OfficeScope &scope);

struct Window {
  QDateTime from;  // inclusive
  QDateTime to;    // exclusive
};

// The office's package: pool size and the period the pool is counted in.
struct Package {
  qint64 credits = 0;
  int periodMonths = 1;
  QDateTime startedAt;
};
// Offices without a stored package get the standard one, starting when the office was created.
Package packageOf(ServiceContext &ctx, qint64 organizationId);
Window packageWindow(const Package &package, const QDateTime &now);
// The calendar month of Turkish time that holds `now`, in UTC.
Window istanbulMonth(const QDateTime &now);

struct MemberLimit {
  std::optional<qint64> limit;  // none: the member draws on the pool alone
  QString period;               // MONTHLY, TOTAL, BILLING_PERIOD or empty (= BILLING_PERIOD)
  QString updatedAt;            // concurrency token of the limit
};
MemberLimit memberLimit(ServiceContext &ctx, qint64 membershipId);
// Window in which a member's `used` is counted for that limit period.
Window memberWindow(ServiceContext &ctx, qint64 organizationId, const QString &period, const QDateTime &now);

// Spent (committed) credits of a member in the window, and credits its running work holds.
qint64 memberUsed(ServiceContext &ctx, qint64 membershipId, const Window &window);
qint64 memberReserved(ServiceContext &ctx, qint64 membershipId);
// Pool credits still free in the current package period (held credits count as spent).
qint64 poolRemaining(ServiceContext &ctx, qint64 organizationId);

// Holds `quantity` credits for work about to start and returns the ledger row. 402 with a Turkish
// message when the member's limit or the office pool has no room. Runs in one transaction (a
// savepoint inside the caller's), so that two requests never both take the last credit.
qint64 reserve(ServiceContext &ctx, const Spender &spender, const QString &featureKey, qint64 quantity = 1,
               const QString &refType = {}, const QString &refId = {});
// Links an earlier reservation to the record it pays for (known only after the record exists).
void attach(ServiceContext &ctx, qint64 entryId, const QString &refType, const QString &refId);
void commit(ServiceContext &ctx, qint64 entryId);
void release(ServiceContext &ctx, qint64 entryId);
// The open reservation of a record, if any.
std::optional<qint64> openReservation(ServiceContext &ctx, qint64 organizationId, const QString &refType, const QString &refId);
// Reserve and commit at once, for work done inside the request: {used, remaining, replayed}.
QJsonObject charge(ServiceContext &ctx, const Spender &spender, const QString &featureKey, qint64 quantity = 1);

}  // namespace credits

void addCreditMigrations(std::vector<Migration> &list);  // 0700-…
