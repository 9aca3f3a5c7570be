#pragma once
// Office roles, permission keys and the answers screens ask: may this user see this page, may
// this user do this action. A key must be granted to the user by the service (the token's
// permissions) and allowed to the user's role in the active office.
#include "app/core/session/access_token.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace norvak::core {

enum class OfficeRole { Owner, ManagingLawyer, Lawyer, Member, Admin, Assistant, Intern, Viewer, Auditor };

// Trimmed and lower-cased; any other key is no role.
std::optional<OfficeRole> parseOfficeRole(const QString &roleKey);
QString officeRoleKey(OfficeRole role);
bool isManagerRole(std::optional<OfficeRole> role);    // owner, managing_lawyer
bool canMutateRecords(std::optional<OfficeRole> role); // managers and lawyer

// Whether one granted entry covers a key: "*" covers all; "STEM_*" covers STEM and STEM_…
bool permissionEntryGrants(const QString &entry, const QString &key);

enum class MatchMode { Any, All };

bool isAdmin(const std::optional<SignedInUser> &user);      // roles contain "ADMIN"
bool isSuperAdmin(const std::optional<SignedInUser> &user); // access.isSuperAdmin or effective roles contain "ADMIN"
bool hasRole(const std::optional<SignedInUser> &user, const QStringList &roles, MatchMode mode = MatchMode::Any);
bool hasPermission(const std::optional<SignedInUser> &user, const QString &key);
bool hasAnyPermission(const std::optional<SignedInUser> &user, const QStringList &keys);
bool hasAllPermissions(const std::optional<SignedInUser> &user, const QStringList &keys);

struct AccessRequirements {
    std::optional<QString> role;
    QStringList roles; // any or all by `mode`
    QStringList anyRoles;
    QStringList allRoles;
    std::optional<QString> permission;
    QStringList permissions; // any or all by `mode`
    QStringList anyPermissions;
    QStringList allPermissions;
    MatchMode mode = MatchMode::Any;
    bool requireAdmin = false;
};
bool canAccess(const std::optional<SignedInUser> &user, const AccessRequirements &requirements);

// Whether a signed-in account belongs in a place: "PORTAL" for client-portal accounts, "ADMIN" for
// operators, anything else ("APP") for office users. Someone acting under impersonation matches none.
bool accountMatchesAudience(const std::optional<SignedInUser> &user, const QString &audience);

// Whether an office role lets a key through (the user must also hold it).
bool roleAllowsKey(std::optional<OfficeRole> role, const QString &key);

// What the workspace lets the signed-in user do in the active office.
class WorkspaceAccess {
public:
    WorkspaceAccess() = default;
    WorkspaceAccess(std::optional<OfficeRole> role, std::optional<SignedInUser> user)
        : m_role(role), m_user(std::move(user))
    {
    }

    std::optional<OfficeRole> role() const { return m_role; }
    bool manager() const { return isManagerRole(m_role); }
    bool canMutate() const { return canMutateRecords(m_role); }
    bool can(const QString &key) const { return roleAllowsKey(m_role, key) && hasPermission(m_user, key); }
    bool canVisit(const QString &path) const;

private:
    std::optional<OfficeRole> m_role;
    std::optional<SignedInUser> m_user;
};

} // namespace norvak::core
