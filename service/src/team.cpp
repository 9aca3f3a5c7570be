/*
 * Runs an office's team: it invites people by mailed single-use link, lets the addressee accept,
 * changes member roles, revokes members, sets per-member credit limits, and reports each member's
 * usage. Every office route resolves an OfficeScope, passes one of the require* gates and then
 * does its reads and writes inside a store transaction or snapshot. Each change also goes through
 * writeActivity, which writes a team_activity row and a human-readable feed entry. An invitation
 * row is inserted first with a placeholder token_hash, and issueInvitationLink then overwrites it
 * with the digest of the mailed token; acceptance finds the invitation only by that digest. The
 * migration must run before the routes or the seeder touch member_invitations or team_activity.
 */
#include "team.h"

#include "activity.h"
#include "api.h"
#include "credits.h"
#include "crypto.h"
#include "permissions.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>
#include <limits>

namespace team {

// Maps the viewer's role to the roles they may grant. An owner gets managing_lawyer, lawyer and
// member; a managing lawyer gets only lawyer and member. Every other role gets an empty list, so
// each contains() check on it fails. No role can grant "owner".
QStringList assignableRoles(const QString &viewerRoleKey) {
  if (viewerRoleKey == QLatin1String("owner")) return {"managing_lawyer", "lawyer", "member"};
  if (viewerRoleKey == QLatin1String("managing_lawyer")) return {"lawyer", "member"};
  return {};
}

// Holding the "owner" role key is not enough: the user must also be the organization's recorded
// owner_user_id. The cheap role test runs first, so the query only runs for owner-role users.
bool isOfficeOwner(ServiceContext &ctx, const OfficeScope &scope) {
  if (scope.roleKey != QLatin1String("owner")) return false;
  return ctx.store.scalar(QStringLiteral("SELECT owner_user_id FROM organizations WHERE id = ?"), {scope.organizationId}) == scope.user.id;
}

}  // namespace team

namespace {

// 7 × 24 × 3600 = 604800 seconds. It sets the expiry of both mailed and seeded invitations. The
// mail body states a 7-day validity in its own words, so the two must change together.
constexpr qint64 kInvitationLifetimeSeconds = 7 * 24 * 3600;
// The upper bound is 2147483647, the same figure as in the validation message. Larger values are
// rejected even though limits travel as qint64.
constexpr qint64 kMaxCreditLimit = std::numeric_limits<qint32>::max();
// These are the only period names accepted. The match is exact and case-sensitive, so "monthly" is
// rejected.
const QStringList kLimitPeriods{"MONTHLY", "TOTAL", "BILLING_PERIOD"};

// Every malformed-input error shares the VALIDATION_ERROR code, so clients can branch on the code
// instead of the text.
ApiError validation(const QString &message) { return api::badRequest(message, QStringLiteral("VALIDATION_ERROR")); }

// Managers of the team: owner or managing lawyer holding the team right.
void requireTeamManager(const OfficeScope &scope) {
  // Both conditions must hold: the manager() role test and the team-manage permission. A manager
  // whose permission set lacks the right is still refused.
  if (!scope.manager() || !scope.can(QStringLiteral("NORVAK_MEMBERS_MANAGE")))
    throw api::forbidden(QStringLiteral("Ekip yönetimi yalnız büro sahibi veya yönetici avukata açıktır."));
}

// Every role reads the member list; credits and usage of members are for owners and managing lawyers.
void requireUsageReader(const OfficeScope &scope) {
  // Reading usage needs the manager role plus both the members-read and usage-read permissions.
  // Missing any one of the three refuses the request.
  if (!scope.manager() || !scope.can(QStringLiteral("NORVAK_MEMBERS_READ")) || !scope.can(QStringLiteral("NORVAK_USAGE_READ")))
    throw api::forbidden(QStringLiteral("Üye kullanımı yalnız büro sahibi veya yönetici avukata açıktır."));
}

// Owner-only actions need the recorded office owner (see isOfficeOwner) together with the manage
// permission. The caller's message becomes the forbidden text, so each route explains its own
// refusal.
void requireOwner(ServiceContext &ctx, const OfficeScope &scope, const QString &message) {
  if (!team::isOfficeOwner(ctx, scope) || !scope.can(QStringLiteral("NORVAK_MEMBERS_MANAGE"))) throw api::forbidden(message);
}

// Records a change twice. The raw row, with detail as compact JSON, goes into team_activity on the
// caller's store, so inside the callers' transactions it rolls back with them. A feed entry then
// goes through activity::record with a verb, a subject and a sentence.
void writeActivity(ServiceContext &ctx, const OfficeScope &scope, const QString &entityType, qint64 entityId, const QString &action,
                   const QJsonObject &detail) {
  ctx.store.exec(QStringLiteral("INSERT INTO team_activity (organization_id, actor_user_id, entity_type, entity_id, action, detail, created_at) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                 {scope.organizationId, scope.user.id, entityType, entityId, action,
                  QString::fromUtf8(QJsonDocument(detail).toJson(QJsonDocument::Compact)), ctx.nowIso()});
  // Maps an action to a verb and a sentence, built once. Actions not listed here, such as CHANGED,
  // fall back at the next step to "updated" with empty text.
  static const QHash<QString, QPair<QString, QString>> words{
      {"INVITED", {"created", "Ekibe davet edildi."}},          {"INVITATION_RESENT", {"updated", "Davet yeniden gönderildi."}},
      {"INVITATION_REVOKED", {"deleted", "Davet geri alındı."}}, {"JOINED", {"created", "Daveti kabul edip ekibe katıldı."}},
      {"REVOKED", {"deleted", "Üyelik kaldırıldı."}}};
  QPair<QString, QString> word = words.value(action, {QStringLiteral("updated"), QString()});
  // A role change overrides the table text with "from → to", using the detail's from and to role
  // keys.
  if (entityType == QLatin1String("MEMBER_ROLE")) word.second = QStringLiteral("Rol: %1 → %2").arg(detail.value("from").toString(), detail.value("to").toString());
  // A null from or to is shown as the unlimited word instead of a number. Example: from null to
  // 500 renders as the unlimited word followed by "→ 500".
  if (entityType == QLatin1String("MEMBER_CREDIT_LIMIT"))
    word.second = QStringLiteral("Kredi limiti: %1 → %2").arg(detail.value("from").isNull() ? QStringLiteral("sınırsız") : QString::number(detail.value("from").toInteger()),
                                                             detail.value("to").isNull() ? QStringLiteral("sınırsız") : QString::number(detail.value("to").toInteger()));
  // The subject is the email from the detail when there is one. Otherwise the name of the
  // membership with this entity id is looked up, except for MEMBERSHIP entries, whose id can be an
  // invitation id. TRIM drops the joining space when a name part is missing. A JOINED or REVOKED
  // entry without an email keeps an empty subject and falls to the generic label below.
  QString who = detail.value("email").toString();
  if (who.isEmpty() && entityType != QLatin1String("MEMBERSHIP"))
    who = ctx.store.row(QStringLiteral("SELECT TRIM(COALESCE(u.name, '') || ' ' || COALESCE(u.surname, '')) AS n FROM memberships m JOIN users u ON u.id = m.user_id "
                                       "WHERE m.id = ?"), {entityId}).value_or(QJsonObject{}).value("n").toString();
  // The feed entry always links to the team page, whatever the entity.
  activity::record(ctx, scope, {word.first, entityType, entityId, who.isEmpty() ? QStringLiteral("Ekip üyesi") : who, word.second, QStringLiteral("/app/team")});
}

// A credit limit of a body: absent → none; otherwise a whole number 0…2147483647 (null = no limit).
struct LimitInput {
  // True when the body had either key, even with a null value. This is what triggers the
  // owner-only check on invite.
  bool present = false;
  // An empty optional means no limit. A value is a whole number within 0…kMaxCreditLimit.
  std::optional<qint64> limit;
  // An empty period means none was given. It is stored as NULL.
  QString period;
};

// Null or missing means unlimited. Anything else must be a JSON number that is non-negative, at
// most kMaxCreditLimit and whole. Examples: 12.5 fails because qint64(12.5) is 12; the string
// "100" fails isDouble(); 1e10 fails the bound; 0 passes as a zero limit.
std::optional<qint64> limitValue(const QJsonValue &v) {
  if (v.isNull() || v.isUndefined()) return std::nullopt;
  const double d = v.toDouble(-1);
  if (!v.isDouble() || d < 0 || d > double(kMaxCreditLimit) || d != double(qint64(d)))
    throw validation(QStringLiteral("Kredi limiti 0 ile 2147483647 arasında bir tam sayı olmalıdır."));
  return qint64(d);
}

// An absent or null period is allowed unless required. Invite requires it only when a numeric
// limit was given. A non-string value turns into an empty string through toString(), which is not
// in kLimitPeriods, so it is rejected as invalid.
QString periodValue(const QJsonValue &v, bool required) {
  if (v.isNull() || v.isUndefined()) {
    if (required) throw validation(QStringLiteral("Limit dönemini seçin."));
    return {};
  }
  // The period must be one of kLimitPeriods exactly. An invalid value throws a validation error
  // instead of being stored.
  const QString p = v.toString();
  if (!kLimitPeriods.contains(p)) throw validation(QStringLiteral("Limit dönemi geçersiz."));
  return p;
}

// EXPIRED is decided at read time; the stored status stays PENDING after expiry. The test compares
// text, so it orders correctly only while expires_at and nowIso() share one ISO layout. An empty
// limitPeriod is returned as null. Rows arrive with camelCase keys for the snake_case columns.
QJsonObject invitationJson(ServiceContext &ctx, const QJsonObject &row) {
  const bool expired = row.value("expiresAt").toString() <= ctx.nowIso();
  return QJsonObject{{"id", row.value("id")},
                     {"email", row.value("email")},
                     {"roleKey", row.value("roleKey")},
                     {"status", expired ? QStringLiteral("EXPIRED") : QStringLiteral("PENDING")},
                     {"expiresAt", row.value("expiresAt")},
                     {"creditLimit", row.value("creditLimit").isNull() ? QJsonValue() : row.value("creditLimit")},
                     {"creditLimitPeriod", row.value("limitPeriod").toString().isEmpty() ? QJsonValue() : row.value("limitPeriod")},
                     {"createdAt", row.value("createdAt")}};
}

// token_hash is not among these columns, so no listing or response built from these rows carries
// the digest.
const char *kInvitationColumns = "id, organization_id, email, role_key, credit_limit, limit_period, status, expires_at, created_at, updated_at";

// Scoped to the office and to PENDING. An id from another office, or one already accepted, revoked
// or replaced, gives nullopt. Expired rows are still PENDING, so they are returned too.
std::optional<QJsonObject> pendingInvitation(ServiceContext &ctx, qint64 organizationId, qint64 id) {
  return ctx.store.row(QStringLiteral("SELECT %1 FROM member_invitations WHERE id = ? AND organization_id = ? AND status = 'PENDING'")
                           .arg(QLatin1String(kInvitationColumns)),
                       {id, organizationId});
}

// A new single-use token for the invitation; only its digest is kept. Mails the link.
void issueInvitationLink(ServiceContext &ctx, qint64 invitationId, const QString &email, const QString &officeName, const QString &roleKey) {
  // Each call makes a fresh token and overwrites token_hash, so any earlier link for this
  // invitation stops matching. It also restarts the expiry at now plus kInvitationLifetimeSeconds.
  // The raw token exists only in the link and the mail.
  const QString token = crypto::randomToken(32);
  ctx.store.exec(QStringLiteral("UPDATE member_invitations SET token_hash = ?, expires_at = ?, updated_at = ? WHERE id = ?"),
                 {crypto::sha256Hex(token.toUtf8()), api::isoUtc(ctx.now().addSecs(kInvitationLifetimeSeconds)), ctx.nowIso(), invitationId});
  // The token rides as a query parameter on the login page. Acceptance later hashes it with the
  // same sha256Hex to find the row.
  const QString link = ctx.siteOrigin + QStringLiteral("/app/login?invitation=") + token;
  Q_UNUSED(roleKey);
  ctx.sendToOutbox(QStringLiteral("EMAIL"), email, QStringLiteral("%1 sizi Norvak ekibine davet ediyor").arg(officeName),
                   QStringLiteral("%1 hukuk bürosu sizi Norvak'ta ekibine davet etti. Daveti kabul etmek için bu adresle giriş yapın "
                                  "(bağlantı 7 gün geçerlidir): %2").arg(officeName, link),
                   QStringLiteral("member-invitation"));
}

// Joins the user so callers can check the account's activity and report the email. The office
// filter makes a membership id from another office a 404, not a hit.
QJsonObject memberRow(ServiceContext &ctx, qint64 organizationId, qint64 membershipId) {
  const auto row = ctx.store.row(QStringLiteral(
      "SELECT m.id, m.user_id, m.role_key, m.status, m.is_active, m.updated_at, u.is_active AS user_is_active, u.email "
      "FROM memberships m JOIN users u ON u.id = m.user_id WHERE m.id = ? AND m.organization_id = ?"),
      {membershipId, organizationId});
  if (!row) throw api::notFound(QStringLiteral("Ekip üyesi bulunamadı."));
  return *row;
}

// Returns the recorded owner's user id. Callers compare it with a member's user_id to protect the
// owner even if their role key differs.
qint64 officeOwner(ServiceContext &ctx, qint64 organizationId) {
  return ctx.store.scalar(QStringLiteral("SELECT owner_user_id FROM organizations WHERE id = ?"), {organizationId});
}

// ---- usage report ---------------------------------------------------------------------------------

struct ReportPeriod {
  // from is a UTC instant at Istanbul local midnight; to is the request's now.
  QDateTime from, to;
};

// Floors an instant to Istanbul local midnight and returns it in UTC. Example with Istanbul at
// UTC+3: 22:30 UTC is 01:30 local on the next day, so the result is that local midnight, which is
// 21:00 UTC on the first day.
QDateTime istanbulDayStart(const QDateTime &t) {
  static const QTimeZone istanbul("Europe/Istanbul");
  return QDateTime(t.toTimeZone(istanbul).date(), QTime(0, 0), istanbul).toUTC();
}

// "7", "30" and "90" count today as one day, so "7" starts 6 days back at local midnight. "6m" and
// "1y" use calendar months and years. "all" starts at the join time, or at now if that time is
// invalid, and min() keeps a future join from producing an empty span. Any other string is a
// validation error; to is always now.
ReportPeriod reportPeriod(const QString &days, const QDateTime &now, const QDateTime &joinedAt) {
  if (days == QLatin1String("7") || days == QLatin1String("30") || days == QLatin1String("90"))
    return {istanbulDayStart(now.addDays(-(days.toInt() - 1))), now};
  if (days == QLatin1String("6m")) return {istanbulDayStart(now.addMonths(-6)), now};
  if (days == QLatin1String("1y")) return {istanbulDayStart(now.addYears(-1)), now};
  if (days == QLatin1String("all")) return {istanbulDayStart(std::min(joinedAt.isValid() ? joinedAt : now, now)), now};
  throw validation(QStringLiteral("Dönem geçersiz. 7, 30, 90, 6m, 1y veya all seçin."));
}

// Everything is read in one snapshot, so totals, daily buckets and status breakdowns agree with
// each other. The member must belong to the scope's office or the result is a 404.
QJsonObject usageReport(ServiceContext &ctx, const OfficeScope &scope, qint64 membershipId, const QString &days) {
  return ctx.store.snapshot([&] {
    const auto m = ctx.store.row(QStringLiteral(
        "SELECT m.id, m.user_id, m.role_key, m.status, m.created_at, u.name, u.surname, u.email FROM memberships m "
        "JOIN users u ON u.id = m.user_id WHERE m.id = ? AND m.organization_id = ?"),
        {membershipId, scope.organizationId});
    if (!m) throw api::notFound(QStringLiteral("Ekip üyesi bulunamadı."));
    // Row keys arrive in camelCase, so user_id is read as userId.
    const qint64 userId = m->value("userId").toInteger();
    const QDateTime now = ctx.now();
    QDateTime joined = QDateTime::fromString(m->value("createdAt").toString(), Qt::ISODateWithMs);
    // History may predate the membership record (an office moved over with its archive).
    const QString earliest = ctx.store.rows(QStringLiteral(
        "SELECT MIN(t) AS t FROM (SELECT MIN(created_at) AS t FROM documents WHERE organization_id = ? AND uploaded_by = ? "
        "UNION ALL SELECT MIN(created_at) FROM notification_events WHERE organization_id = ? AND created_by = ? "
        "UNION ALL SELECT MIN(committed_at) FROM credit_ledger WHERE membership_id = ? AND status = 'COMMITTED')"),
        {scope.organizationId, userId, scope.organizationId, userId, membershipId}).first().toObject().value("t").toString();
    if (!earliest.isEmpty()) {
      const QDateTime e = QDateTime::fromString(earliest, Qt::ISODateWithMs);
      // The earlier of the membership date and the first activity wins, so "all" covers history
      // recorded before the membership.
      if (e.isValid() && (!joined.isValid() || e < joined)) joined = e;
    }
    const ReportPeriod p = reportPeriod(days, now, joined);
    // to gets 1 ms added because the queries use a strict "<". Rows stamped exactly at now are
    // then still counted.
    const QString from = api::isoUtc(p.from), to = api::isoUtc(p.to.addMSecs(1));
    static const QTimeZone istanbul("Europe/Istanbul");
    // Builds an SQLite date modifier from Istanbul's offset at now. Example: 10800 gives "+10800
    // seconds", while a negative offset already carries its minus sign. date(col, shift) then
    // buckets UTC stamps into local days. The one offset taken at now is applied to every row in
    // the period.
    const QString shift = QStringLiteral("%1%2 seconds").arg(istanbul.offsetFromUtc(now) < 0 ? "" : "+").arg(istanbul.offsetFromUtc(now));

    struct Day {
      qint64 documents = 0, communications = 0, credits = 0;
    };
    // QMap keeps keys sorted, and ISO dates sort by time. Pre-filling every local day from start
    // to end makes idle days appear with zeros.
    QMap<QString, Day> byDay;
    // The loop includes the last day, so "7" yields 7 buckets: 6 days back plus today.
    for (QDate d = p.from.toTimeZone(istanbul).date(), last = p.to.toTimeZone(istanbul).date(); d <= last; d = d.addDays(1))
      byDay.insert(d.toString(Qt::ISODate), Day{});
    QString lastActivity;
    // Keeps the greatest timestamp string seen across the three sources, compared as text.
    const auto noteLast = [&lastActivity](const QString &t) {
      if (t > lastActivity) lastActivity = t;
    };

    qint64 documents = 0, communications = 0, consumed = 0;
    // Documents the member uploaded, counted per Istanbul day. Each group's latest stamp feeds
    // lastActivity.
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral(
             "SELECT date(created_at, ?) AS day, COUNT(*) AS n, MAX(created_at) AS last FROM documents "
             "WHERE organization_id = ? AND uploaded_by = ? AND created_at >= ? AND created_at < ? GROUP BY day"),
             {shift, scope.organizationId, userId, from, to})) {
      const QJsonObject r = v.toObject();
      byDay[r.value("day").toString()].documents += r.value("n").toInteger();
      documents += r.value("n").toInteger();
      noteLast(r.value("last").toString());
    }
    // The same daily counting for communications the member created.
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral(
             "SELECT date(created_at, ?) AS day, COUNT(*) AS n, MAX(created_at) AS last FROM notification_events "
             "WHERE organization_id = ? AND created_by = ? AND created_at >= ? AND created_at < ? GROUP BY day"),
             {shift, scope.organizationId, userId, from, to})) {
      const QJsonObject r = v.toObject();
      byDay[r.value("day").toString()].communications += r.value("n").toInteger();
      communications += r.value("n").toInteger();
      noteLast(r.value("last").toString());
    }
    // Credits are summed by quantity, not counted by row, and only COMMITTED ledger rows count.
    // They are matched by membership, not by user.
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral(
             "SELECT date(committed_at, ?) AS day, SUM(quantity) AS n, MAX(committed_at) AS last FROM credit_ledger "
             "WHERE membership_id = ? AND status = 'COMMITTED' AND committed_at >= ? AND committed_at < ? GROUP BY day"),
             {shift, membershipId, from, to})) {
      const QJsonObject r = v.toObject();
      byDay[r.value("day").toString()].credits += r.value("n").toInteger();
      consumed += r.value("n").toInteger();
      noteLast(r.value("last").toString());
    }
    QJsonArray daily;
    // Emitted in key order, so the daily array runs from the oldest day to today.
    for (auto it = byDay.cbegin(); it != byDay.cend(); ++it)
      daily.append(QJsonObject{{"date", it.key()},
                               {"documentsUploaded", it->documents},
                               {"communicationsCreated", it->communications},
                               {"creditsConsumed", it->credits}});

    QJsonArray features;
    // Per-feature credit use in the period, largest first. Ties are broken by feature key so the
    // order is stable.
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral(
             "SELECT feature_key, SUM(quantity) AS quantity FROM credit_ledger WHERE membership_id = ? AND status = 'COMMITTED' "
             "AND committed_at >= ? AND committed_at < ? GROUP BY feature_key ORDER BY quantity DESC, feature_key"),
             {membershipId, from, to}))
      features.append(QJsonObject{{"featureKey", v.toObject().value("featureKey")}, {"quantity", v.toObject().value("quantity")}});

    // Document status is derived from millisecond stamps. Before processing_at_ms it is QUEUED.
    // While the outcome is PENDING or now is before ready_at_ms it is PROCESSING. Otherwise it is
    // the stored outcome. The same nowMs fills both placeholders.
    const qint64 nowMs = now.toMSecsSinceEpoch();
    QJsonArray documentStatuses;
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral(
             "SELECT (CASE WHEN ? < processing_at_ms THEN 'QUEUED' WHEN analysis_outcome = 'PENDING' OR ? < ready_at_ms THEN 'PROCESSING' "
             "ELSE analysis_outcome END) AS status, COUNT(*) AS count FROM documents "
             "WHERE organization_id = ? AND uploaded_by = ? AND created_at >= ? AND created_at < ? GROUP BY status ORDER BY count DESC, status"),
             {nowMs, nowMs, scope.organizationId, userId, from, to}))
      documentStatuses.append(v.toObject());
    QJsonArray communicationStatuses;
    // Communication statuses are taken as stored, with the same count-then-name ordering.
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral(
             "SELECT status, COUNT(*) AS count FROM notification_events WHERE organization_id = ? AND created_by = ? "
             "AND created_at >= ? AND created_at < ? GROUP BY status ORDER BY count DESC, status"),
             {scope.organizationId, userId, from, to}))
      communicationStatuses.append(v.toObject());

    // Not limited to the period: this counts current non-archived cases where the member is the
    // responsible lawyer or an active case member. The EXISTS form counts each case once even if
    // both conditions hold.
    const qint64 assignedCases = ctx.store.scalar(QStringLiteral(
        "SELECT COUNT(*) FROM cases k WHERE k.organization_id = ? AND k.status <> 'ARCHIVED' AND (k.responsible_lawyer_id = ? OR EXISTS "
        "(SELECT 1 FROM record_members r WHERE r.kind = 'case' AND r.record_id = k.id AND r.user_id = ? AND r.is_active = 1))"),
        {scope.organizationId, userId, userId});

    // The period echoes p.from and p.to without the extra millisecond used in the queries.
    return QJsonObject{
        {"member", QJsonObject{{"id", membershipId},
                               {"userId", userId},
                               {"roleKey", m->value("roleKey")},
                               {"status", m->value("status")},
                               {"createdAt", m->value("createdAt")},
                               {"user", QJsonObject{{"id", userId}, {"name", m->value("name")}, {"surname", m->value("surname")}, {"email", m->value("email")}}}}},
        {"lastActivityAt", lastActivity.isEmpty() ? QJsonValue() : QJsonValue(lastActivity)},
        {"period", QJsonObject{{"from", api::isoUtc(p.from)}, {"to", api::isoUtc(p.to)}, {"timeZone", "Europe/Istanbul"}, {"days", days}}},
        {"totals", QJsonObject{{"documentsUploaded", documents},
                               {"communicationsCreated", communications},
                               {"creditsConsumed", consumed},
                               {"assignedCases", assignedCases}}},
        {"daily", daily},
        {"creditFeatures", features},
        {"documentStatuses", documentStatuses},
        {"communicationStatuses", communicationStatuses},
    };
  });
}

}  // namespace

// Adds one named migration that creates the invitation and activity tables and their office
// indexes. token_hash is NOT NULL and UNIQUE, which is why invite inserts a random placeholder
// before the real digest is set.
void addTeamMigrations(std::vector<Migration> &list) {
  list.push_back(Migration{
      QStringLiteral("0710-team"),
      {
          R"(CREATE TABLE member_invitations (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               email TEXT NOT NULL, role_key TEXT NOT NULL,
               credit_limit INTEGER, limit_period TEXT,
               token_hash TEXT NOT NULL UNIQUE,
               status TEXT NOT NULL,
               expires_at TEXT NOT NULL,
               invited_by INTEGER REFERENCES users(id),
               accepted_by INTEGER REFERENCES users(id), accepted_at TEXT,
               created_at TEXT NOT NULL, updated_at TEXT NOT NULL))",
          "CREATE INDEX member_invitations_office ON member_invitations (organization_id, status, id)",
          R"(CREATE TABLE team_activity (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               actor_user_id INTEGER REFERENCES users(id),
               entity_type TEXT NOT NULL, entity_id INTEGER NOT NULL, action TEXT NOT NULL,
               detail TEXT NOT NULL, created_at TEXT NOT NULL))",
          "CREATE INDEX team_activity_office ON team_activity (organization_id, id)",
      },
      {}});
}

// The handlers capture ctx by reference, so ctx must outlive the router.
void registerTeamRoutes(Router &router, ServiceContext &ctx) {
  // Managers only. This lists PENDING invitations in id order, including expired ones, which
  // invitationJson marks EXPIRED.
  router.get("/norvak/members/invitations", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    requireTeamManager(scope);
    QJsonArray out;
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT %1 FROM member_invitations WHERE organization_id = ? AND status = 'PENDING' ORDER BY id")
                                                  .arg(QLatin1String(kInvitationColumns)),
                                              {scope.organizationId}))
      out.append(invitationJson(ctx, v.toObject()));
    return api::ok(out);
  });

  // Validates the email, the role and an optional limit before opening a transaction. Inside it,
  // the route rejects an address that is already an active member, retires any older pending
  // invitation for the address, inserts the new one, issues its link and logs INVITED.
  router.post("/norvak/members/invite", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    requireTeamManager(scope);
    const QJsonObject body = api::bodyObject(request);
    // Lowercased so the active-member check (lower(u.email)) and the REPLACED lookup match
    // regardless of case.
    const QString email = api::textField(body, "email", true, QStringLiteral("E-posta")).toLower();
    static const QRegularExpression emailPattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    // The address must be at most 254 characters, contain one "@" and no whitespace, and have a
    // dot after the "@". Anything else is a validation error.
    if (email.size() > 254 || !emailPattern.match(email).hasMatch()) throw validation(QStringLiteral("Geçerli bir e-posta adresi girin."));
    const QString roleKey = api::textField(body, "roleKey", true, QStringLiteral("Rol")).toLower();
    // The role is checked against the inviter's grantable roles before any write. A managing
    // lawyer inviting a managing_lawyer is refused.
    if (!team::assignableRoles(scope.roleKey).contains(roleKey))
      throw api::forbidden(QStringLiteral("Bu rolü verme yetkiniz yok."));
    LimitInput limit;
    // Any limit input needs the office owner, even a null one. Example: {creditLimit: null}
    // demands the owner, gives no limit and does not require a period, so both columns store NULL
    // and acceptance later leaves existing limits alone.
    limit.present = body.contains("creditLimit") || body.contains("creditLimitPeriod");
    if (limit.present) {
      requireOwner(ctx, scope, QStringLiteral("Kredi limitlerini yalnız büro sahibi belirleyebilir."));
      limit.limit = limitValue(body.value("creditLimit"));
      // The period is mandatory only when a numeric limit was given.
      limit.period = periodValue(body.value("creditLimitPeriod"), limit.limit.has_value());
    }
    return ctx.store.transaction([&] {
      // An active member must hold both status 'active' and is_active = 1. A revoked member can be
      // invited again.
      if (ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM memberships m JOIN users u ON u.id = m.user_id WHERE m.organization_id = ? "
                                          "AND lower(u.email) = ? AND m.status = 'active' AND m.is_active = 1"),
                           {scope.organizationId, email}))
        throw api::conflict(QStringLiteral("Bu e-posta adresi zaten büronuzun aktif üyesi."), QStringLiteral("ALREADY_MEMBER"));
      // One open invitation per address: a new one replaces the earlier link.
      ctx.store.exec(QStringLiteral("UPDATE member_invitations SET status = 'REPLACED', updated_at = ? WHERE organization_id = ? AND email = ? AND status = 'PENDING'"),
                     {ctx.nowIso(), scope.organizationId, email});
      // The placeholder "pending:" plus a random value satisfies NOT NULL UNIQUE until
      // issueInvitationLink overwrites it. expires_at is briefly now; the link step inside the
      // same transaction pushes it 7 days out.
      const qint64 id = ctx.store.insert(QStringLiteral(
          "INSERT INTO member_invitations (organization_id, email, role_key, credit_limit, limit_period, token_hash, status, expires_at, invited_by, created_at, updated_at) "
          "VALUES (?, ?, ?, ?, ?, ?, 'PENDING', ?, ?, ?, ?)"),
          {scope.organizationId, email, roleKey, limit.limit ? QVariant(*limit.limit) : QVariant(),
           limit.period.isEmpty() ? QVariant() : QVariant(limit.period), QStringLiteral("pending:") + crypto::randomToken(16), ctx.nowIso(),
           scope.user.id, ctx.nowIso(), ctx.nowIso()});
      // The office name is used only in the mail subject and body.
      const QString officeName = ctx.store.row(QStringLiteral("SELECT name FROM organizations WHERE id = ?"), {scope.organizationId})->value("name").toString();
      issueInvitationLink(ctx, id, email, officeName, roleKey);
      writeActivity(ctx, scope, QStringLiteral("MEMBERSHIP"), id, QStringLiteral("INVITED"),
                    QJsonObject{{"email", email}, {"roleKey", roleKey}});
      // Re-reading the row returns the expiry that issueInvitationLink set, not the provisional
      // one. The response status is 201.
      return api::ok(invitationJson(ctx, *pendingInvitation(ctx, scope.organizationId, id)), QStringLiteral("Davet gönderildi."), 201);
    });
  });

  // Keeps the same invitation id but issues a new token and a fresh 7-day expiry. Because
  // pendingInvitation ignores expiry, this is also how an expired invitation is renewed.
  router.post("/norvak/members/invitations/{id}/resend", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    requireTeamManager(scope);
    const qint64 id = api::idParam(request);
    return ctx.store.transaction([&] {
      const auto row = pendingInvitation(ctx, scope.organizationId, id);
      if (!row) throw api::notFound(QStringLiteral("Bekleyen davet bulunamadı."));
      const QString officeName = ctx.store.row(QStringLiteral("SELECT name FROM organizations WHERE id = ?"), {scope.organizationId})->value("name").toString();
      // The earlier link dies with its digest.
      issueInvitationLink(ctx, id, row->value("email").toString(), officeName, row->value("roleKey").toString());
      writeActivity(ctx, scope, QStringLiteral("MEMBERSHIP"), id, QStringLiteral("INVITATION_RESENT"), QJsonObject{{"email", row->value("email")}});
      return api::ok(invitationJson(ctx, *pendingInvitation(ctx, scope.organizationId, id)), QStringLiteral("Davet yeniden gönderildi."));
    });
  });

  // Marks the invitation REVOKED; the digest stays, but acceptance only admits PENDING rows. An
  // invitation that is missing, from another office or no longer pending is a 404.
  router.del("/norvak/members/invitations/{id}", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    requireTeamManager(scope);
    const qint64 id = api::idParam(request);
    ctx.store.transaction([&] {
      const auto row = pendingInvitation(ctx, scope.organizationId, id);
      if (!row) throw api::notFound(QStringLiteral("Bekleyen davet bulunamadı."));
      ctx.store.exec(QStringLiteral("UPDATE member_invitations SET status = 'REVOKED', updated_at = ? WHERE id = ?"), {ctx.nowIso(), id});
      writeActivity(ctx, scope, QStringLiteral("MEMBERSHIP"), id, QStringLiteral("INVITATION_REVOKED"), QJsonObject{{"email", row->value("email")}});
    });
    return api::done(QStringLiteral("Davet iptal edildi."));
  });

  // Needs a signed-in user but no office scope, because the joiner is not a member yet. The office
  // comes from the invitation found by the token's digest.
  router.post("/saas-billing/invitations/accept", [&ctx](HttpRequest &request) {
    const AuthUser user = ctx.requireUser(request);
    const QJsonObject body = api::bodyObject(request);
    const QString token = api::textField(body, "token", true, QStringLiteral("Davet bağlantısı"));
    // Unknown tokens and no-longer-pending ones get the same error, so the response does not tell
    // them apart.
    const ApiError invalid(400, QStringLiteral("Davet bağlantısı geçersiz veya daha önce kullanılmış. Büronuzdan yeni bir davet isteyin."),
                           QStringLiteral("INVITATION_INVALID"));
    return ctx.store.transaction([&] {
      const auto inv = ctx.store.row(QStringLiteral("SELECT %1 FROM member_invitations WHERE token_hash = ?").arg(QLatin1String(kInvitationColumns)),
                                     {crypto::sha256Hex(token.toUtf8())});
      if (!inv || inv->value("status").toString() != QLatin1String("PENDING")) throw invalid;
      // The text comparison rule from invitationJson applies here too. A token at or past its
      // expiry gets INVITATION_EXPIRED.
      if (inv->value("expiresAt").toString() <= ctx.nowIso())
        throw ApiError(400, QStringLiteral("Davet bağlantısının süresi dolmuş. Büronuzdan yeni bir davet isteyin."), QStringLiteral("INVITATION_EXPIRED"));
      // The link only admits the person it was sent to, whoever else holds it.
      if (inv->value("email").toString().toLower() != user.email.trimmed().toLower())
        throw ApiError(403, QStringLiteral("Bu davet başka bir e-posta adresine gönderildi. Davetin gönderildiği adresle giriş yapın."),
                       QStringLiteral("INVITATION_EMAIL_MISMATCH"));
      const qint64 organizationId = inv->value("organizationId").toInteger();
      const QString roleKey = inv->value("roleKey").toString();
      // A membership in any state counts. A revoked or inactive one is reactivated in place with
      // the invited role, keeping its id and so its ledger history. An active one is a conflict.
      const auto existing = ctx.store.row(QStringLiteral("SELECT id, status, is_active FROM memberships WHERE user_id = ? AND organization_id = ?"),
                                          {user.id, organizationId});
      qint64 membershipId = 0;
      if (existing) {
        if (existing->value("status").toString() == QLatin1String("active") && existing->value("isActive").toInteger() == 1)
          throw api::conflict(QStringLiteral("Bu büronun zaten aktif üyesisiniz."), QStringLiteral("ALREADY_MEMBER"));
        membershipId = existing->value("id").toInteger();
        ctx.store.exec(QStringLiteral("UPDATE memberships SET role_key = ?, status = 'active', is_active = 1, updated_at = ? WHERE id = ?"),
                       {roleKey, ctx.nowIso(), membershipId});
      } else {
        // Without an earlier membership, a new active one is created with the invited role.
        membershipId = ctx.store.insert(QStringLiteral("INSERT INTO memberships (user_id, organization_id, role_key, status, is_active, created_at, updated_at) "
                                                       "VALUES (?, ?, ?, 'active', 1, ?, ?)"),
                                        {user.id, organizationId, roleKey, ctx.nowIso(), ctx.nowIso()});
      }
      // Without a limit on the invitation a re-invited member keeps the earlier one.
      if (!inv->value("limitPeriod").toString().isEmpty()) {
        // Upsert keyed by membership_id. A NULL credit_limit with a period stored means no cap for
        // that period.
        ctx.store.exec(QStringLiteral("INSERT INTO member_credit_limits (membership_id, organization_id, credit_limit, limit_period, updated_at) VALUES (?, ?, ?, ?, ?) "
                                      "ON CONFLICT (membership_id) DO UPDATE SET credit_limit = excluded.credit_limit, limit_period = excluded.limit_period, "
                                      "updated_at = excluded.updated_at"),
                       {membershipId, organizationId, inv->value("creditLimit").isNull() ? QVariant() : QVariant(inv->value("creditLimit").toInteger()),
                        inv->value("limitPeriod").toString(), ctx.nowIso()});
      }
      // Moving the invitation to ACCEPTED consumes the token: a second use fails the PENDING check
      // above.
      ctx.store.exec(QStringLiteral("UPDATE member_invitations SET status = 'ACCEPTED', accepted_by = ?, accepted_at = ?, updated_at = ? WHERE id = ?"),
                     {user.id, ctx.nowIso(), ctx.nowIso(), inv->value("id").toInteger()});
      // The joiner has no office scope on this request, so only the user and the organization are
      // filled in for writeActivity.
      OfficeScope actor;
      actor.user = user;
      actor.organizationId = organizationId;
      // The detail carries no email and the entity is MEMBERSHIP, so the feed entry shows the
      // generic member label.
      writeActivity(ctx, actor, QStringLiteral("MEMBERSHIP"), membershipId, QStringLiteral("JOINED"),
                    QJsonObject{{"invitationId", inv->value("id")}, {"roleKey", roleKey}});
      return api::ok(QJsonObject{{"organizationId", organizationId}, {"membershipId", membershipId}, {"roleKey", roleKey}},
                     QStringLiteral("Büroya katıldınız."));
    });
  });

  // The client must send the role and updatedAt it last saw. Both are checked in code and again in
  // the UPDATE's WHERE clause, so a change made in between is reported instead of overwritten.
  router.patch("/norvak/members/{id}/role", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    requireTeamManager(scope);
    const qint64 id = api::idParam(request);
    const QJsonObject body = api::bodyObject(request);
    const QString roleKey = api::textField(body, "roleKey", true, QStringLiteral("Rol")).toLower();
    const QString expectedRole = api::textField(body, "expectedRoleKey", true, QStringLiteral("Mevcut rol")).toLower();
    const QString expectedUpdatedAt = api::textField(body, "expectedUpdatedAt", true, QStringLiteral("Güncelleme zamanı"));
    // The same refusal is reused for every protected-target case, so the response does not say
    // which rule refused.
    const ApiError refused = api::forbidden(QStringLiteral("Bu üyenin rolünü değiştirme yetkiniz yok."));
    ctx.store.transaction([&] {
      const QJsonObject m = memberRow(ctx, scope.organizationId, id);
      const qint64 userId = m.value("userId").toInteger();
      const QString current = m.value("roleKey").toString();
      // No one changes their own role, the recorded owner's, or that of any member holding the
      // owner key.
      if (userId == scope.user.id || userId == officeOwner(ctx, scope.organizationId) || current == QLatin1String("owner")) throw refused;
      // Only the office owner may change an admin or a managing lawyer. Together with
      // assignableRoles, a managing lawyer can only move members between lawyer and member.
      if (!team::isOfficeOwner(ctx, scope) &&
          (current == QLatin1String("admin") || current == QLatin1String("managing_lawyer")))
        throw refused;
      // Both the user account and the membership must be active. A revoked member is a conflict,
      // not a 403.
      if (m.value("userIsActive").toInteger() != 1 || m.value("status").toString() != QLatin1String("active") || m.value("isActive").toInteger() != 1)
        throw api::conflict(QStringLiteral("Yalnız aktif üyelerin rolü değiştirilebilir."), QStringLiteral("MEMBER_NOT_ACTIVE"));
      if (!team::assignableRoles(scope.roleKey).contains(roleKey)) throw api::forbidden(QStringLiteral("Bu rolü verme yetkiniz yok."));
      // Example: two managers both load updatedAt T. The first write sets a new stamp; the second
      // then fails here or, if it raced past this check, matches 0 rows below. Either way it gets
      // MEMBER_CHANGED.
      if (current != expectedRole || m.value("updatedAt").toString() != expectedUpdatedAt)
        throw api::conflict(QStringLiteral("Üyenin rolü siz incelerken değişmiş."), QStringLiteral("MEMBER_CHANGED"));
      const int n = ctx.store.exec(QStringLiteral("UPDATE memberships SET role_key = ?, updated_at = ? WHERE id = ? AND role_key = ? AND updated_at = ?"),
                                   {roleKey, ctx.nowIso(), id, current, expectedUpdatedAt}).numRowsAffected();
      if (n != 1) throw api::conflict(QStringLiteral("Üyenin rolü siz incelerken değişmiş."), QStringLiteral("MEMBER_CHANGED"));
      // CHANGED is not in writeActivity's table, so the feed entry uses "updated" with the role
      // text.
      writeActivity(ctx, scope, QStringLiteral("MEMBER_ROLE"), id, QStringLiteral("CHANGED"), QJsonObject{{"from", current}, {"to", roleKey}});
    });
    return api::done(QStringLiteral("Ekip üyesinin rolü güncellendi."));
  });

  // Owner-only soft removal: the membership is marked revoked and inactive, while its ledger and
  // limit rows stay.
  router.del("/norvak/members/{id}", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    requireOwner(ctx, scope, QStringLiteral("Üyeleri yalnız büro sahibi çıkarabilir."));
    const qint64 id = api::idParam(request);
    // Declared outside the transaction so that the connection close after commit knows whose
    // sessions to end.
    qint64 userId = 0;
    ctx.store.transaction([&] {
      const QJsonObject m = memberRow(ctx, scope.organizationId, id);
      userId = m.value("userId").toInteger();
      // The same protected targets as a role change: oneself, the recorded owner and anyone with
      // the owner key.
      if (userId == scope.user.id || userId == officeOwner(ctx, scope.organizationId) || m.value("roleKey").toString() == QLatin1String("owner"))
        throw api::forbidden(QStringLiteral("Bu üye bürodan çıkarılamaz."));
      // A second revoke is a conflict rather than a silent no-op.
      if (m.value("status").toString() == QLatin1String("revoked"))
        throw api::conflict(QStringLiteral("Bu üyenin erişimi zaten kaldırılmış."), QStringLiteral("MEMBER_ALREADY_REVOKED"));
      ctx.store.exec(QStringLiteral("UPDATE memberships SET status = 'revoked', is_active = 0, updated_at = ? WHERE id = ?"), {ctx.nowIso(), id});
      writeActivity(ctx, scope, QStringLiteral("MEMBERSHIP"), id, QStringLiteral("REVOKED"), QJsonObject{{"email", m.value("email")}});
    });
    // Open connections of the removed member (pushes of this office included) end now; the next
    // request is checked against the revoked membership.
    ctx.closeSignInConnections(userId);
    return api::done(QStringLiteral("Üyenin hukuk bürosuna erişimi kaldırıldı."));
  });

  // Every membership of the office is listed, with no status filter, so revoked members appear
  // too. Each shows its limit, the credits used in its own limit window and its current
  // reservations, and the office pool is reported alongside. All reads share one snapshot.
  router.get("/norvak/member-credits", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    requireUsageReader(scope);
    return ctx.store.snapshot([&] {
      const QDateTime now = ctx.now();
      QJsonArray members;
      for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT id FROM memberships WHERE organization_id = ? ORDER BY id"), {scope.organizationId})) {
        const qint64 id = v.toObject().value("id").toInteger();
        const credits::MemberLimit limit = credits::memberLimit(ctx, id);
        // The window depends on each member's limit period, so members with different periods are
        // measured over different spans.
        const credits::Window w = credits::memberWindow(ctx, scope.organizationId, limit.period, now);
        members.append(QJsonObject{{"membershipId", id},
                                   {"limit", limit.limit ? QJsonValue(*limit.limit) : QJsonValue()},
                                   {"limitPeriod", limit.period.isEmpty() ? QJsonValue() : QJsonValue(limit.period)},
                                   {"used", credits::memberUsed(ctx, id, w)},
                                   {"reserved", credits::memberReserved(ctx, id)},
                                   {"updatedAt", limit.updatedAt}});
      }
      const credits::Package package = credits::packageOf(ctx, scope.organizationId);
      const credits::Window pw = credits::packageWindow(package, now);
      // Counts committed credits in the package window that belong to no membership, using a
      // half-open [from, to) range.
      const qint64 unattributed = ctx.store.scalar(QStringLiteral(
          "SELECT COALESCE(SUM(quantity), 0) FROM credit_ledger WHERE organization_id = ? AND membership_id IS NULL AND status = 'COMMITTED' "
          "AND committed_at >= ? AND committed_at < ?"),
          {scope.organizationId, api::isoUtc(pw.from), api::isoUtc(pw.to)});
      return api::ok(QJsonObject{{"members", members},
                                 {"unattributedUsed", unattributed},
                                 {"pool", QJsonObject{{"credits", package.credits},
                                                      {"remaining", credits::poolRemaining(ctx, scope.organizationId)},
                                                      {"periodFrom", api::isoUtc(pw.from)},
                                                      {"periodTo", api::isoUtc(pw.to)}}}});
    });
  });

  // Owner only. The body must contain "limit", and null is accepted as "no limit". A missing
  // period defaults to BILLING_PERIOD. expectedUpdatedAt must equal the stored stamp.
  router.patch("/norvak/members/{id}/credit-limit", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    requireOwner(ctx, scope, QStringLiteral("Kredi limitlerini yalnız büro sahibi düzenleyebilir."));
    const qint64 id = api::idParam(request);
    const QJsonObject body = api::bodyObject(request);
    if (!body.contains("limit")) throw validation(QStringLiteral("Kredi limitini girin veya limitsiz seçin."));
    const std::optional<qint64> limit = limitValue(body.value("limit"));
    QString period = periodValue(body.value("limitPeriod"), false);
    // Example: {limit: 200} with no period stores a 200-credit limit over the billing period.
    if (period.isEmpty()) period = QStringLiteral("BILLING_PERIOD");
    const QString expected = api::textField(body, "expectedUpdatedAt", true, QStringLiteral("Güncelleme zamanı"));
    ctx.store.transaction([&] {
      // Confirms the membership belongs to the scope's office before its limit, which is read by
      // id alone, is touched.
      const QJsonObject m = memberRow(ctx, scope.organizationId, id);
      const credits::MemberLimit before = credits::memberLimit(ctx, id);
      if (before.updatedAt != expected)
        throw api::conflict(QStringLiteral("Kredi limiti siz incelerken değişmiş."), QStringLiteral("CREDIT_LIMIT_CHANGED"));
      // Example: the last change was stamped T and this one also reads T. The stamp becomes T + 1
      // ms, so a client still holding T fails the check above.
      QString stamp = ctx.nowIso();
      if (stamp == before.updatedAt) stamp = api::isoUtc(ctx.now().addMSecs(1));  // a change always moves the token
      // Upsert keyed by membership_id, so a member without a limit row gets one.
      ctx.store.exec(QStringLiteral("INSERT INTO member_credit_limits (membership_id, organization_id, credit_limit, limit_period, updated_at) VALUES (?, ?, ?, ?, ?) "
                                    "ON CONFLICT (membership_id) DO UPDATE SET credit_limit = excluded.credit_limit, limit_period = excluded.limit_period, "
                                    "updated_at = excluded.updated_at"),
                     {id, scope.organizationId, limit ? QVariant(*limit) : QVariant(), period, stamp});
      // The from and to values feed the credit-limit text built in writeActivity, where a null
      // value renders as unlimited.
      writeActivity(ctx, scope, QStringLiteral("MEMBER_CREDIT_LIMIT"), id, QStringLiteral("CHANGED"),
                    QJsonObject{{"from", before.limit ? QJsonValue(*before.limit) : QJsonValue()},
                                {"fromPeriod", before.period.isEmpty() ? QJsonValue() : QJsonValue(before.period)},
                                {"to", limit ? QJsonValue(*limit) : QJsonValue()},
                                {"toPeriod", period},
                                {"userId", m.value("userId")}});
    });
    return api::done(QStringLiteral("Üyenin kredi limiti güncellendi."));
  });

  // Needs the same rights as the credit overview. The days value is trimmed, an empty one becomes
  // "30", and any other unknown value is rejected by reportPeriod.
  router.get("/norvak/members/{id}/usage", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    requireUsageReader(scope);
    const qint64 id = api::idParam(request);
    QString days = request.queryValue(QStringLiteral("days")).trimmed();
    if (days.isEmpty()) days = QStringLiteral("30");
    return api::ok(usageReport(ctx, scope, id, days));
  });
}

// Builds demo team data from the seed's "team" object and does nothing without one. Database rows
// are written in one transaction. The sample PDF's bytes are copied to disk only after it commits,
// once per created document.
void seedTeam(ServiceContext &ctx, const QJsonObject &seed) {
  const QJsonObject team = seed.value("team").toObject();
  if (team.isEmpty()) return;
  QFile pdf(QStringLiteral(":/norvak-service/documents/izmir-tuketici-durusma-tutanagi.pdf"));
  // If the bundled PDF cannot be read, the sample is empty and the document loop below creates
  // none.
  const QByteArray sample = pdf.open(QIODevice::ReadOnly) ? pdf.readAll() : QByteArray();
  const QDateTime now = ctx.now();
  QList<QPair<qint64, QString>> files;
  ctx.store.transaction([&] {
    for (auto office = team.begin(); office != team.end(); ++office) {
      // Finds the office slug by key in the seed's organizations list; the last match wins. An
      // office that does not resolve gives 0 and is skipped.
      QString slug;
      for (const QJsonValue &o : seed.value("organizations").toArray())
        if (o.toObject().value("key").toString() == office.key()) slug = o.toObject().value("slug").toString();
      const qint64 org = ctx.store.scalar(QStringLiteral("SELECT id FROM organizations WHERE slug = ?"), {slug});
      if (!org) continue;
      const QJsonObject t = office.value().toObject();
      // Resolves a seed user key through its lowercased email to a user id. An unknown key gives
      // 0.
      const auto userOf = [&](const QString &key) {
        for (const QJsonValue &u : seed.value("users").toArray())
          if (u.toObject().value("key").toString() == key)
            return ctx.store.scalar(QStringLiteral("SELECT id FROM users WHERE email = ?"), {u.toObject().value("email").toString().toLower()});
        return qint64(0);
      };
      const auto membershipOf = [&](qint64 userId) {
        return ctx.store.scalar(QStringLiteral("SELECT id FROM memberships WHERE user_id = ? AND organization_id = ?"), {userId, org});
      };
      // Memberships and the office began before the history.
      const QString started = api::isoUtc(now.addMonths(-t.value("package").toObject().value("startedMonthsAgo").toInt(7)));
      ctx.store.exec(QStringLiteral("UPDATE organizations SET created_at = ? WHERE id = ?"), {started, org});
      ctx.store.exec(QStringLiteral("UPDATE memberships SET created_at = ?, updated_at = ? WHERE organization_id = ?"), {started, started, org});
      const QJsonObject package = t.value("package").toObject();
      // Replaces any existing package for the office. Credits default to 100 and period_months to
      // 1.
      if (!package.isEmpty())
        ctx.store.exec(QStringLiteral("INSERT OR REPLACE INTO credit_packages (organization_id, name, credits, period_months, started_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)"),
                       {org, package.value("name").toString(), package.value("credits").toInteger(100), package.value("periodMonths").toInt(1), started, ctx.nowIso()});
      // Entries whose user or membership cannot be resolved are skipped.
      for (const QJsonValue &v : t.value("limits").toArray()) {
        const QJsonObject l = v.toObject();
        const qint64 m = membershipOf(userOf(l.value("user").toString()));
        if (!m) continue;
        ctx.store.exec(QStringLiteral("INSERT OR REPLACE INTO member_credit_limits (membership_id, organization_id, credit_limit, limit_period, updated_at) VALUES (?, ?, ?, ?, ?)"),
                       {m, org, l.value("limit").toInteger(), l.value("period").toString(), started});
      }
      for (const QJsonValue &v : t.value("invitations").toArray()) {
        const QJsonObject i = v.toObject();
        // Expiry is created plus 7 days, so an entry with daysAgo of 7 or more is already expired.
        // Example: daysAgo 8 is listed as EXPIRED, one day past its expiry.
        const QDateTime created = now.addDays(-i.value("daysAgo").toInt());
        // Seeded invitations have no link anyone holds: a random token whose digest alone is kept.
        ctx.store.insert(QStringLiteral(
            "INSERT INTO member_invitations (organization_id, email, role_key, credit_limit, limit_period, token_hash, status, expires_at, invited_by, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, 'PENDING', ?, ?, ?, ?)"),
            {org, i.value("email").toString().toLower(), i.value("role").toString(),
             i.contains("creditLimit") ? QVariant(i.value("creditLimit").toInteger()) : QVariant(),
             i.contains("creditLimitPeriod") ? QVariant(i.value("creditLimitPeriod").toString()) : QVariant(),
             crypto::sha256Hex(crypto::randomToken(32).toUtf8()), api::isoUtc(created.addSecs(kInvitationLifetimeSeconds)),
             userOf(i.value("by").toString()), api::isoUtc(created), api::isoUtc(created)});
      }
      // Uses the office's first active case and that case's first client. Either may be 0, and
      // then document or event creation is skipped.
      const qint64 kase = ctx.store.scalar(QStringLiteral("SELECT id FROM cases WHERE organization_id = ? AND status = 'ACTIVE' ORDER BY id LIMIT 1"), {org});
      const qint64 client = ctx.store.scalar(QStringLiteral("SELECT client_id FROM case_clients WHERE case_id = ? LIMIT 1"), {kase});
      int n = 0;
      for (const QJsonValue &v : t.value("history").toArray()) {
        const QJsonObject h = v.toObject();
        const qint64 user = userOf(h.value("user").toString());
        const qint64 m = membershipOf(user);
        if (!user || !m) continue;
        // Working hours in Istanbul, spread over the day.
        const QDateTime at = now.addDays(-h.value("daysAgo").toInt()).toUTC();
        ++n;
        // n counts only kept entries. The hour is 6 + n % 9 in UTC and the minute (n × 7) % 60.
        // Example: n = 1 gives 07:07; n = 9 gives 06:03.
        const QDateTime when(at.date(), QTime(6 + n % 9, (n * 7) % 60), Qt::UTC);
        const QString iso = api::isoUtc(when);
        // Seeded documents are READY with zero millisecond stamps, so the usage report shows them
        // as READY.
        for (int d = 0; d < h.value("documents").toInt() && kase && !sample.isEmpty(); ++d) {
          const qint64 id = ctx.store.insert(QStringLiteral(
              "INSERT INTO documents (organization_id, case_id, title, file_name, file_kind, doc_type, size_bytes, storage_name, source, uploaded_by, "
              "analysis_outcome, processing_at_ms, ready_at_ms, extracted_text, summary_text, summary_version, extraction_method, search_text, created_at, updated_at) "
              "VALUES (?, ?, ?, 'durusma-tutanagi.pdf', 'PDF', 'OTHER', ?, '', 'UPLOAD', ?, 'READY', 0, 0, '', '', 1, 'PDF_TEXT', '', ?, ?)"),
              {org, kase, QStringLiteral("Duruşma tutanağı (%1)").arg(when.toString(QStringLiteral("dd.MM.yyyy"))), qint64(sample.size()), user, iso, iso});
          // The storage name is derived from the new id, which is known only after the insert,
          // hence the second update.
          const QString storage = QStringLiteral("%1.pdf").arg(id);
          ctx.store.exec(QStringLiteral("UPDATE documents SET storage_name = ? WHERE id = ?"), {storage, id});
          files.append({id, storage});
        }
        // Each event gets a distinct source id built from the entry counter n and the event index
        // e.
        for (int e = 0; e < h.value("events").toInt() && client; ++e)
          ctx.store.exec(QStringLiteral(
              "INSERT INTO notification_events (organization_id, client_id, case_id, source_type, source_id, source_version, topic, title, body_text, channels, "
              "recipients, status, request_hash, approval_content_hash, created_by, created_at, updated_at) "
              "VALUES (?, ?, ?, 'MANUAL', ?, '1', 'CASE_INFO_CHANGED', 'Dosyanızda yeni gelişme', 'Dosyanızla ilgili son gelişmeyi bilginize sunarız.', "
              "'[\"EMAIL\"]', '{}', 'SENT', '', '', ?, ?, ?)"),
              {org, client, kase, QStringLiteral("gecmis-%1-%2").arg(n).arg(e), user, iso, iso});
        // Each credits entry is a [featureKey, quantity] pair; a missing quantity defaults to 1.
        for (const QJsonValue &c : h.value("credits").toArray())
          ctx.store.exec(QStringLiteral("INSERT INTO credit_ledger (organization_id, membership_id, user_id, feature_key, quantity, status, created_at, committed_at) "
                                        "VALUES (?, ?, ?, ?, ?, 'COMMITTED', ?, ?)"),
                         {org, m, user, c.toArray().at(0).toString(), c.toArray().at(1).toInteger(1), iso, iso});
      }
    }
  });
  // The documents directory is created if missing. A file that cannot be opened is skipped without
  // error, leaving its row without a file.
  QDir().mkpath(ctx.config.dataDir + QStringLiteral("/documents"));
  for (const auto &[id, storage] : files) {
    QFile out(ctx.config.dataDir + QStringLiteral("/documents/") + storage);
    if (out.open(QIODevice::WriteOnly)) out.write(sample);
  }
}
