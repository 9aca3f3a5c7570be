// The signed-in user's offices: memberships, the onboarding record and the office member list.
#include "areas.h"

namespace {

QJsonObject membershipJson(const QJsonObject &row) {
  return QJsonObject{
      {"id", row.value("id")},
      {"userId", row.value("userId")},
      {"organizationId", row.value("organizationId")},
      {"roleKey", row.value("roleKey")},
      {"status", row.value("status")},
      {"isActive", row.value("isActive").toInteger() == 1},
      {"createdAt", row.value("createdAt")},
      {"updatedAt", row.value("updatedAt")},
      {"organization", QJsonObject{{"id", row.value("orgId")},
                                   {"name", row.value("orgName")},
                                   {"slug", row.value("orgSlug")},
                                   {"description", row.value("orgDescription")},
                                   {"isActive", row.value("orgIsActive").toInteger() == 1},
                                   {"ownerUserId", row.value("orgOwnerUserId")}}},
  };
}

// The org_ aliases keep the office's columns apart from the membership's own id and is_active. The
// text ends in a space so that callers can append their WHERE and ORDER BY clauses directly.
const char *kMembershipSelect =
    "SELECT m.id, m.user_id, m.organization_id, m.role_key, m.status, m.is_active, m.created_at, m.updated_at, "
    "o.id AS org_id, o.name AS org_name, o.slug AS org_slug, o.description AS org_description, "
    "o.is_active AS org_is_active, o.owner_user_id AS org_owner_user_id "
    "FROM memberships m JOIN organizations o ON o.id = m.organization_id ";

}  // namespace

void registerMembershipRoutes(Router &router, ServiceContext &ctx) {
  // Lists every membership of the signed-in user in id order, whatever its status or active flag,
  // each with its office.
  router.get("/platform-memberships/current", [&ctx](HttpRequest &request) {
    const AuthUser user = ctx.requireUser(request);
    QJsonArray out;
    for (const QJsonValue &row : ctx.store.rows(QString::fromLatin1(kMembershipSelect) + "WHERE m.user_id = ? ORDER BY m.id", {user.id}))
      out.append(membershipJson(row.toObject()));
    return api::ok(out);
  });

  router.get("/norvak/onboarding", [&ctx](HttpRequest &request) {
    const AuthUser user = ctx.requireUser(request);
    QJsonArray organizations;
    // Unlike the membership list, only active memberships in active offices count here, ordered by
    // office id.
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral(
             "SELECT o.id, o.name, o.description, o.slug, m.role_key FROM memberships m "
             "JOIN organizations o ON o.id = m.organization_id "
             "WHERE m.user_id = ? AND m.status = 'active' AND m.is_active = 1 AND o.is_active = 1 ORDER BY o.id"),
             {user.id})) {
      QJsonObject o = v.toObject();
      // take removes roleKey from the object, and its value comes back under role in upper case.
      // For example, a roleKey of owner is sent as role OWNER.
      o.insert("role", o.take("roleKey").toString().toUpper());
      organizations.append(o);
    }
    // requiresCompletion is true exactly when no qualifying office was found. A user whose only
    // membership is inactive must therefore still complete onboarding.
    return api::ok(QJsonObject{{"requiresCompletion", organizations.isEmpty()}, {"organizations", organizations}});
  });

  // Lists all memberships of the caller's current office with each member's user nested inside,
  // pending and inactive ones included. The scope's members-read right is checked before any query
  // runs.
  router.get("/norvak/members", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_MEMBERS_READ"));
    QJsonArray out;
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral(
             "SELECT m.id, m.user_id, m.organization_id, m.role_key, m.status, m.created_at, m.updated_at, "
             "u.name, u.surname, u.email, u.is_active AS user_is_active FROM memberships m "
             "JOIN users u ON u.id = m.user_id WHERE m.organization_id = ? ORDER BY m.id"),
             {scope.organizationId})) {
      const QJsonObject r = v.toObject();
      // userId appears both on the membership and as user.id. The membership's own is_active is
      // not selected, so only the user's flag (user_is_active) is reported, as a boolean that is
      // true only for 1.
      out.append(QJsonObject{{"id", r.value("id")},
                             {"userId", r.value("userId")},
                             {"organizationId", r.value("organizationId")},
                             {"roleKey", r.value("roleKey")},
                             {"status", r.value("status")},
                             {"createdAt", r.value("createdAt")},
                             {"updatedAt", r.value("updatedAt")},
                             {"user", QJsonObject{{"id", r.value("userId")},
                                                  {"name", r.value("name")},
                                                  {"surname", r.value("surname")},
                                                  {"email", r.value("email")},
                                                  {"isActive", r.value("userIsActive").toInteger() == 1}}}});
    }
    return api::ok(out);
  });
}
