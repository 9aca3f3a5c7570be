/*
 * Implements the service context: a clock shifted by a test offset, bearer checks that turn a
 * signed token into a live session and an active user, office checks that build an OfficeScope
 * with its permission list, access-token issuing, and outbox and notification writes.
 * requireOffice calls requireUser first and only then reads the office header, so a bad token
 * yields 401 before any office error. Tokens carry the union of permissions over all of the user's
 * active memberships, while each request is checked against the one office named in its header.
 */
#include "context.h"

#include "api.h"
#include "crypto.h"
#include "permissions.h"
#include "realtime.h"

ServiceContext::ServiceContext(ServiceConfig c, Store &s, QByteArray jwtKey)
    : config(std::move(c)), store(s), jwtKey_(std::move(jwtKey)) {}

// nowSeconds and nowIso derive from this, so advanceClock shifts token expiry checks and every
// stored timestamp written through them alike.
QDateTime ServiceContext::now() const { return QDateTime::currentDateTimeUtc().addSecs(clockOffset_); }
QString ServiceContext::nowIso() const { return api::isoUtc(now()); }

void ServiceContext::closeSignInConnections(qint64 userId, const QString &sessionId) {
  if (onSignInClosed) onSignInClosed(userId, sessionId);
}

QPair<qint64, QString> ServiceContext::bearerOwner(const QByteArray &authorization) const {
  if (!authorization.startsWith("Bearer ")) return {0, QString()};
  const auto claims = crypto::verifyJwt(authorization.mid(7).trimmed(), jwtKey_);
  if (!claims) return {0, QString()};
  return {qint64(claims->value(QLatin1String("id")).toDouble()), claims->value(QLatin1String("sid")).toString()};
}

bool OfficeScope::manager() const { return permissions::isManagerRole(roleKey); }

// Throws api::forbidden (403) when the permission is missing from this office's list.
void OfficeScope::require(const QString &permission) const {
  if (!can(permission)) throw api::forbidden();
}

// A token is dead when its exp is at or before now, so one whose exp equals the current second is
// already rejected.
std::optional<AuthUser> ServiceContext::userFromToken(const QByteArray &token) {
  const auto claims = crypto::verifyJwt(token, jwtKey_);
  if (!claims) return std::nullopt;
  const qint64 exp = qint64(claims->value(QLatin1String("exp")).toDouble());
  if (exp <= nowSeconds()) return std::nullopt;
  const qint64 userId = qint64(claims->value(QLatin1String("id")).toDouble());
  const QString sessionId = claims->value(QLatin1String("sid")).toString();
  // A token of a closed sign-in (logout, reuse of a rotated refresh token, password change) is dead.
  const auto row = store.row(QStringLiteral(
      "SELECT u.id, u.email, u.name, u.surname, u.platform_role, u.account_audience, u.is_active "
      "FROM auth_sessions s JOIN users u ON u.id = s.user_id "
      "WHERE s.id = ? AND s.user_id = ? AND s.revoked_at IS NULL"),
      {sessionId, userId});
  // A missing row covers unknown or revoked sessions and a sid that belongs to another user; row
  // keys come back camelCase, as is_active is read as isActive.
  if (!row || row->value(QLatin1String("isActive")).toInteger() != 1) return std::nullopt;
  AuthUser u;
  u.id = userId;
  u.email = row->value(QLatin1String("email")).toString();
  u.name = row->value(QLatin1String("name")).toString();
  u.surname = row->value(QLatin1String("surname")).toString();
  u.sessionId = sessionId;
  u.accountAudience = row->value(QLatin1String("accountAudience")).toString();
  // Only the single platform_role column feeds roles.
  u.roles = {row->value(QLatin1String("platformRole")).toString()};
  return u;
}

// The prefix test is case-sensitive, so "bearer x" is refused with 401 before any token check.
AuthUser ServiceContext::requireUser(const HttpRequest &request) {
  const QByteArray header = request.header("authorization");
  if (!header.startsWith("Bearer ")) throw api::unauthorized();
  const auto user = userFromToken(header.mid(7).trimmed());
  if (!user) throw api::unauthorized();
  return *user;
}

std::optional<OfficeScope> ServiceContext::officeFor(const AuthUser &user, qint64 organizationId) {
  const auto row = store.row(QStringLiteral(
      "SELECT m.id, m.role_key, m.withheld_permissions FROM memberships m JOIN organizations o ON o.id = m.organization_id "
      "WHERE m.user_id = ? AND m.organization_id = ? AND m.status = 'active' AND m.is_active = 1 "
      "AND o.is_active = 1"),
      {user.id, organizationId});
  if (!row) return std::nullopt;
  OfficeScope scope;
  scope.user = user;
  scope.organizationId = organizationId;
  scope.membershipId = row->value(QLatin1String("id")).toInteger();
  scope.roleKey = row->value(QLatin1String("roleKey")).toString();
  scope.permissions = permissions::forMembership(scope.roleKey, row->value(QLatin1String("withheldPermissions")).toString());
  return scope;
}

OfficeScope ServiceContext::requireOffice(const HttpRequest &request) {
  const AuthUser user = requireUser(request);
  // The header is trimmed before parsing; an empty value gives 400 ORGANIZATION_REQUIRED, an
  // unparsable, non-positive or longer than 15 characters value gives 400 INVALID_ORGANIZATION,
  // and no active membership gives 403. For example " 0042 " parses to office 42, while "-3" fails
  // the below-one check.
  const QString header = QString::fromUtf8(request.header("x-organization-id")).trimmed();
  if (header.isEmpty())
    throw ApiError(400, QStringLiteral("Aktif büro seçilmedi."), QStringLiteral("ORGANIZATION_REQUIRED"));
  bool ok = false;
  const qint64 organizationId = header.toLongLong(&ok);
  if (!ok || organizationId < 1 || header.size() > 15)
    throw ApiError(400, QStringLiteral("Geçersiz büro numarası."), QStringLiteral("INVALID_ORGANIZATION"));
  // The membership, the member flag and the office must all be active for a scope to exist.
  const auto scope = officeFor(user, organizationId);
  if (!scope) throw api::forbidden(QStringLiteral("Bu büroya erişim yetkiniz yok."));
  return *scope;
}

QStringList ServiceContext::tokenPermissions(qint64 userId) {
  QStringList out;
  QSqlQuery q = store.exec(QStringLiteral(
      "SELECT m.role_key, m.withheld_permissions FROM memberships m JOIN organizations o ON o.id = m.organization_id "
      "WHERE m.user_id = ? AND m.status = 'active' AND m.is_active = 1 AND o.is_active = 1"),
      {userId});
  // Example: office A grants x and y, office B grants y and z; out becomes x, y, z with y kept
  // once.
  while (q.next())
    for (const QString &key : permissions::forMembership(q.value(0).toString(), q.value(1).toString()))
      if (!out.contains(key)) out << key;
  // Keep the catalogue order so that tokens are stable.
  QStringList ordered;
  // Keys absent from permissions::allKeys are dropped here, and the order no longer depends on the
  // order in which memberships are read.
  for (const QString &key : permissions::allKeys())
    if (out.contains(key)) ordered << key;
  return ordered;
}

QByteArray ServiceContext::issueAccessToken(qint64 userId, const QString &sessionId) {
  // The user's is_active flag is not read here; an unknown id gives 401.
  const auto row = store.row(QStringLiteral("SELECT id, email, name, surname, platform_role, account_audience FROM users WHERE id = ?"), {userId});
  if (!row) throw api::unauthorized();
  const qint64 iat = nowSeconds();
  // exp is iat plus accessTokenLifetime, so with the default 900 a token lives fifteen minutes;
  // sub repeats the id as text and sid binds the token to the session that userFromToken looks up.
  QJsonObject claims{
      {"id", userId},
      {"email", row->value(QLatin1String("email"))},
      {"name", row->value(QLatin1String("name"))},
      {"surname", row->value(QLatin1String("surname"))},
      {"roles", QJsonArray{row->value(QLatin1String("platformRole")).toString()}},
      {"permissions", QJsonArray::fromStringList(tokenPermissions(userId))},
      {"iat", iat},
      {"exp", iat + config.accessTokenLifetime},
      {"sub", QString::number(userId)},
      {"sid", sessionId},
  };
  // The accountAudience claim is added only for PORTAL accounts; other users' tokens omit it.
  if (row->value(QLatin1String("accountAudience")).toString() == QLatin1String("PORTAL"))
    claims.insert("accountAudience", QStringLiteral("PORTAL"));
  return crypto::signJwt(claims, jwtKey_);
}

qint64 ServiceContext::sendToOutbox(const QString &channel, const QString &recipient, const QString &subject,
                                    const QString &body, const QString &kind, qint64 organizationId) {
  // An organization id of zero or less is stored as NULL.
  return store.insert(QStringLiteral(
      "INSERT INTO outbox_messages (organization_id, channel, recipient, subject, body, kind, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)"),
      {organizationId > 0 ? QVariant(organizationId) : QVariant(), channel, recipient, subject, body, kind, nowIso()});
}

QJsonObject ServiceContext::notificationJson(const QJsonObject &row) {
  QJsonObject o = row;
  // is_read is stored as an integer and is turned into a boolean, and the owner id and deletion
  // stamp are removed from what clients see.
  o.insert("isRead", row.value(QLatin1String("isRead")).toInteger() == 1);
  o.remove(QStringLiteral("userId"));
  o.remove(QStringLiteral("deletedAt"));
  return o;
}

QJsonObject ServiceContext::createNotification(qint64 userId, qint64 organizationId, const QString &title,
                                               const QString &type, const QString &description,
                                               const QString &message) {
  // An empty type is stored as NULL and an empty message falls back to the description.
  const qint64 id = store.insert(QStringLiteral(
      "INSERT INTO notifications (user_id, organization_id, title, type, description, message, is_read, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, 0, ?)"),
      {userId, organizationId > 0 ? QVariant(organizationId) : QVariant(), title,
       type.isEmpty() ? QVariant() : QVariant(type), description, message.isEmpty() ? description : message, nowIso()});
  // The row is read back after the insert so the pushed and returned object matches what is
  // stored, including its id and created_at.
  const QJsonObject n = notificationJson(*store.row(QStringLiteral(
      "SELECT id, user_id, organization_id, title, type, description, message, is_read, created_at "
      "FROM notifications WHERE id = ?"), {id}));
  // With no realtime hub attached the notification is only stored.
  if (realtime) realtime->pushToUser(userId, QStringLiteral("notification:created"), n);
  return n;
}
