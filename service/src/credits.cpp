/*
 * Meters office credits through a ledger whose rows are RESERVED, COMMITTED or RELEASED. reserve
 * checks the member's own limit and then the office pool inside one store transaction before
 * writing a RESERVED row; commit and release later change only rows still RESERVED, stamping the
 * time. The pool counts every open reservation plus what was committed in the current package
 * period, while a member limit counts committed use in its own window plus that member's open
 * reservations. charge reserves and commits at once, and addCreditMigrations creates the three
 * tables and their indexes.
 */
#include "credits.h"

#include "api.h"

#include <QTimeZone>

namespace credits {

namespace {

// Offices without a credit_packages row get this many credits per period.
constexpr qint64 kStandardPackageCredits = 100;

QString iso(const QDateTime &t) { return api::isoUtc(t); }

ApiError limitReached() {
  return ApiError(402, QStringLiteral("Bu üye için tanımlı kredi limiti doldu. Büro sahibi limiti artırdığında tekrar deneyebilirsiniz."),
                  QStringLiteral("MEMBER_CREDIT_LIMIT_REACHED"));
}

ApiError poolExhausted() {
  return ApiError(402, QStringLiteral("Büronuzun kredisi kalmadı. Kredi eklendiğinde tekrar deneyebilirsiniz."),
                  QStringLiteral("CREDITS_EXHAUSTED"));
}

}  // namespace

Spender spenderOf(const OfficeScope &scope) { return Spender{scope.organizationId, scope.membershipId, scope.user.id}; }

// Without a package row the office's creation time starts the periods; an unparsable or missing
// start becomes the epoch, and a period below one month (including a stored 0) becomes one month.
Package packageOf(ServiceContext &ctx, qint64 organizationId) {
  Package p;
  if (const auto row = ctx.store.row(QStringLiteral("SELECT credits, period_months, started_at FROM credit_packages WHERE organization_id = ?"),
                                     {organizationId})) {
    p.credits = row->value("credits").toInteger();
    p.periodMonths = int(row->value("periodMonths").toInteger());
    p.startedAt = QDateTime::fromString(row->value("startedAt").toString(), Qt::ISODateWithMs);
  } else {
    p.credits = kStandardPackageCredits;
    const auto office = ctx.store.row(QStringLiteral("SELECT created_at FROM organizations WHERE id = ?"), {organizationId});
    p.startedAt = office ? QDateTime::fromString(office->value("createdAt").toString(), Qt::ISODateWithMs) : QDateTime();
  }
  if (!p.startedAt.isValid()) p.startedAt = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
  if (p.periodMonths < 1) p.periodMonths = 1;
  return p;
}

// The month difference is only an estimate, since addMonths keeps day and time; the two loops
// correct it. Example with a three-month period starting on day 15: now seven months later on day
// 10 gives k = 2 and window [start+6, start+9); now six months later on day 10 gives k = 2, but
// start+6 lies after now, so k drops to 1 and the window is [start+3, start+6).
Window packageWindow(const Package &package, const QDateTime &now) {
  // Periods follow one another from the package start, each periodMonths long.
  const QDateTime start = package.startedAt.toUTC();
  if (now < start) return Window{start, start.addMonths(package.periodMonths)};
  const int months = (now.date().year() - start.date().year()) * 12 + (now.date().month() - start.date().month());
  const int pm = package.periodMonths;
  int k = std::max(0, months / pm);
  while (k > 0 && start.addMonths(k * pm) > now) --k;
  while (start.addMonths((k + 1) * pm) <= now) ++k;
  return Window{start.addMonths(k * pm), start.addMonths((k + 1) * pm)};
}

// The window runs from local midnight on the first of the Istanbul month to the first of the next,
// both returned in UTC.
Window istanbulMonth(const QDateTime &now) {
  static const QTimeZone istanbul("Europe/Istanbul");
  const QDate local = now.toTimeZone(istanbul).date();
  const QDateTime from(QDate(local.year(), local.month(), 1), QTime(0, 0), istanbul);
  return Window{from.toUTC(), from.addMonths(1).toUTC()};
}

// No limit row leaves limit unset (unlimited) and takes updatedAt from the membership's creation;
// a row with NULL credit_limit is also unlimited.
MemberLimit memberLimit(ServiceContext &ctx, qint64 membershipId) {
  MemberLimit out;
  if (const auto row = ctx.store.row(QStringLiteral("SELECT credit_limit, limit_period, updated_at FROM member_credit_limits WHERE membership_id = ?"),
                                     {membershipId})) {
    if (!row->value("creditLimit").isNull()) out.limit = row->value("creditLimit").toInteger();
    out.period = row->value("limitPeriod").toString();
    out.updatedAt = row->value("updatedAt").toString();
  } else if (const auto m = ctx.store.row(QStringLiteral("SELECT created_at FROM memberships WHERE id = ?"), {membershipId})) {
    out.updatedAt = m->value("createdAt").toString();
  }
  return out;
}

// Any period other than MONTHLY or TOTAL, the empty one included, follows the package periods;
// TOTAL reaches from the epoch to a hundred years ahead.
Window memberWindow(ServiceContext &ctx, qint64 organizationId, const QString &period, const QDateTime &now) {
  if (period == QLatin1String("MONTHLY")) return istanbulMonth(now);
  if (period == QLatin1String("TOTAL")) return Window{QDateTime::fromSecsSinceEpoch(0, Qt::UTC), now.addYears(100)};
  return packageWindow(packageOf(ctx, organizationId), now);
}

// The window is half-open, and the times are compared as text, which orders by time only while
// both sides are written in the same isoUtc form.
qint64 memberUsed(ServiceContext &ctx, qint64 membershipId, const Window &window) {
  return ctx.store.scalar(QStringLiteral("SELECT COALESCE(SUM(quantity), 0) FROM credit_ledger WHERE membership_id = ? AND status = 'COMMITTED' "
                                         "AND committed_at >= ? AND committed_at < ?"),
                          {membershipId, iso(window.from), iso(window.to)});
}

// Open reservations count whatever their age, with no window.
qint64 memberReserved(ServiceContext &ctx, qint64 membershipId) {
  return ctx.store.scalar(QStringLiteral("SELECT COALESCE(SUM(quantity), 0) FROM credit_ledger WHERE membership_id = ? AND status = 'RESERVED'"),
                          {membershipId});
}

qint64 poolRemaining(ServiceContext &ctx, qint64 organizationId) {
  const Package package = packageOf(ctx, organizationId);
  const Window w = packageWindow(package, ctx.now());
  const qint64 spent = ctx.store.scalar(QStringLiteral(
      "SELECT COALESCE(SUM(quantity), 0) FROM credit_ledger WHERE organization_id = ? AND "
      "(status = 'RESERVED' OR (status = 'COMMITTED' AND committed_at >= ? AND committed_at < ?))"),
      {organizationId, iso(w.from), iso(w.to)});
  // Spending above the package (for example after a lower package is set) shows as zero, never
  // negative.
  return std::max<qint64>(0, package.credits - spent);
}

qint64 reserve(ServiceContext &ctx, const Spender &spender, const QString &featureKey, qint64 quantity, const QString &refType,
               const QString &refId) {
  // A zero or negative quantity is a programming error and throws std::invalid_argument rather
  // than an ApiError.
  if (quantity < 1) throw std::invalid_argument("a reservation holds at least one credit");
  return ctx.store.transaction([&] {
    if (spender.membershipId > 0) {
      const MemberLimit limit = memberLimit(ctx, spender.membershipId);
      if (limit.limit) {
        const Window w = memberWindow(ctx, spender.organizationId, limit.period, ctx.now());
        // Example: limit 10, used 6 in the window, 3 reserved; a request for 2 makes 11 and fails
        // with 402 MEMBER_CREDIT_LIMIT_REACHED, while a request for 1 makes exactly 10 and passes.
        if (memberUsed(ctx, spender.membershipId, w) + memberReserved(ctx, spender.membershipId) + quantity > *limit.limit)
          throw limitReached();
      }
    }
    // The pool check comes after the member check, so a member over their limit sees that error
    // even when the pool is also empty.
    if (poolRemaining(ctx, spender.organizationId) < quantity) throw poolExhausted();
    // Returns the new ledger id; non-positive membership or user ids and empty references are
    // stored as NULL.
    return ctx.store.insert(QStringLiteral(
        "INSERT INTO credit_ledger (organization_id, membership_id, user_id, feature_key, quantity, status, ref_type, ref_id, created_at) "
        "VALUES (?, ?, ?, ?, ?, 'RESERVED', ?, ?, ?)"),
        {spender.organizationId, spender.membershipId > 0 ? QVariant(spender.membershipId) : QVariant(),
         spender.userId > 0 ? QVariant(spender.userId) : QVariant(), featureKey, quantity,
         refType.isEmpty() ? QVariant() : QVariant(refType), refId.isEmpty() ? QVariant() : QVariant(refId), ctx.nowIso()});
  });
}

void attach(ServiceContext &ctx, qint64 entryId, const QString &refType, const QString &refId) {
  // The reference is set whatever the row's status.
  ctx.store.exec(QStringLiteral("UPDATE credit_ledger SET ref_type = ?, ref_id = ? WHERE id = ?"), {refType, refId, entryId});
}

// Committing a row already committed or released changes nothing; once committed, the row counts
// toward the pool only while its committed_at lies in the current period.
void commit(ServiceContext &ctx, qint64 entryId) {
  ctx.store.exec(QStringLiteral("UPDATE credit_ledger SET status = 'COMMITTED', committed_at = ? WHERE id = ? AND status = 'RESERVED'"),
                 {ctx.nowIso(), entryId});
}

void release(ServiceContext &ctx, qint64 entryId) {
  ctx.store.exec(QStringLiteral("UPDATE credit_ledger SET status = 'RELEASED', released_at = ? WHERE id = ? AND status = 'RESERVED'"),
                 {ctx.nowIso(), entryId});
}

// Picks the newest open reservation for the reference; a scalar of 0, meaning no row, becomes
// nullopt.
std::optional<qint64> openReservation(ServiceContext &ctx, qint64 organizationId, const QString &refType, const QString &refId) {
  const qint64 id = ctx.store.scalar(QStringLiteral("SELECT id FROM credit_ledger WHERE organization_id = ? AND ref_type = ? AND ref_id = ? "
                                                    "AND status = 'RESERVED' ORDER BY id DESC LIMIT 1"),
                                     {organizationId, refType, refId});
  if (!id) return std::nullopt;
  return id;
}

// remaining is read after the commit, so it already excludes this charge; replayed is always false
// here.
QJsonObject charge(ServiceContext &ctx, const Spender &spender, const QString &featureKey, qint64 quantity) {
  return ctx.store.transaction([&] {
    commit(ctx, reserve(ctx, spender, featureKey, quantity));
    return QJsonObject{{"used", quantity}, {"remaining", poolRemaining(ctx, spender.organizationId)}, {"replayed", false}};
  });
}

}  // namespace credits

// credit_packages holds at most one package per office and member_credit_limits one limit per
// membership, both keyed by those ids; the three indexes follow the office pool sum, the
// per-member sums and the lookup by reference.
void addCreditMigrations(std::vector<Migration> &list) {
  list.push_back(Migration{
      QStringLiteral("0700-credit-ledger"),
      {
          R"(CREATE TABLE credit_packages (
               organization_id INTEGER PRIMARY KEY REFERENCES organizations(id),
               name TEXT NOT NULL DEFAULT '', credits INTEGER NOT NULL, period_months INTEGER NOT NULL DEFAULT 1,
               started_at TEXT NOT NULL, updated_at TEXT NOT NULL))",
          R"(CREATE TABLE member_credit_limits (
               membership_id INTEGER PRIMARY KEY REFERENCES memberships(id),
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               credit_limit INTEGER, limit_period TEXT,
               updated_at TEXT NOT NULL))",
          R"(CREATE TABLE credit_ledger (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               membership_id INTEGER REFERENCES memberships(id),
               user_id INTEGER REFERENCES users(id),
               feature_key TEXT NOT NULL, quantity INTEGER NOT NULL,
               status TEXT NOT NULL, ref_type TEXT, ref_id TEXT,
               created_at TEXT NOT NULL, committed_at TEXT, released_at TEXT))",
          "CREATE INDEX credit_ledger_office ON credit_ledger (organization_id, status, committed_at)",
          "CREATE INDEX credit_ledger_member ON credit_ledger (membership_id, status, committed_at)",
          "CREATE INDEX credit_ledger_ref ON credit_ledger (organization_id, ref_type, ref_id, status)",
      },
      {}});
}
