/*
 * Turns role keys and signed-in user data into access decisions at two levels: platform roles and
 * permission entries on the user, and office roles within the active office. A permission entry
 * grants a key exactly, through "*", or through a "stem_*" prefix, and super administrators pass
 * every permission and canAccess check. roleAllowsKey and WorkspaceAccess::canVisit then narrow
 * what non-manager office roles may do or open, using key prefixes and suffixes and path areas.
 */
#include "permissions.h"

#include <QRegularExpression>

#include <algorithm>

namespace norvak::core {

namespace {

// Roles here come from user.access; isAdmin and accountMatchesAudience also read user.roles, a
// separate list.
const QStringList &effectiveRoles(const SignedInUser &user)
{
    return user.access.roles;
}

const QStringList &effectivePermissions(const SignedInUser &user)
{
    return user.access.permissions;
}

bool permissionMatches(const SignedInUser &user, const QString &key)
{
    for (const QString &entry : effectivePermissions(user)) {
        if (permissionEntryGrants(entry, key))
            return true;
    }
    return false;
}

bool startsWithAny(const QString &text, std::initializer_list<const char *> prefixes)
{
    for (const char *p : prefixes) {
        if (text.startsWith(QLatin1String(p)))
            return true;
    }
    return false;
}

} // namespace

std::optional<OfficeRole> parseOfficeRole(const QString &roleKey)
{
    const QString key = roleKey.trimmed().toLower();
    // Matching ignores case and surrounding spaces, so " Owner " parses as Owner; unknown keys
    // give none.
    static const std::pair<const char *, OfficeRole> table[] = {
        {"owner", OfficeRole::Owner},         {"managing_lawyer", OfficeRole::ManagingLawyer},
        {"lawyer", OfficeRole::Lawyer},       {"member", OfficeRole::Member},
        {"admin", OfficeRole::Admin},         {"assistant", OfficeRole::Assistant},
        {"intern", OfficeRole::Intern},       {"viewer", OfficeRole::Viewer},
        {"auditor", OfficeRole::Auditor},
    };
    for (const auto &[name, role] : table) {
        if (key == QLatin1String(name))
            return role;
    }
    return std::nullopt;
}

QString officeRoleKey(OfficeRole role)
{
    switch (role) {
    case OfficeRole::Owner: return QStringLiteral("owner");
    case OfficeRole::ManagingLawyer: return QStringLiteral("managing_lawyer");
    case OfficeRole::Lawyer: return QStringLiteral("lawyer");
    case OfficeRole::Member: return QStringLiteral("member");
    case OfficeRole::Admin: return QStringLiteral("admin");
    case OfficeRole::Assistant: return QStringLiteral("assistant");
    case OfficeRole::Intern: return QStringLiteral("intern");
    case OfficeRole::Viewer: return QStringLiteral("viewer");
    case OfficeRole::Auditor: return QStringLiteral("auditor");
    }
    // Reached only for a value outside the listed enumerators, which gives an empty key.
    return {};
}

bool isManagerRole(std::optional<OfficeRole> role)
{
    // An empty optional equals no enumerator, so a missing role is never a manager and, below,
    // cannot mutate records.
    return role == OfficeRole::Owner || role == OfficeRole::ManagingLawyer;
}

bool canMutateRecords(std::optional<OfficeRole> role)
{
    return isManagerRole(role) || role == OfficeRole::Lawyer;
}

bool permissionEntryGrants(const QString &entry, const QString &key)
{
    if (entry == QLatin1String("*"))
        return true;
    // For "cases_*" the stem is "cases": it grants "cases" and "cases_read", but not "casesx".
    if (entry.endsWith(QLatin1String("_*"))) {
        const QString stem = entry.chopped(2);
        return key == stem || key.startsWith(stem + u'_');
    }
    return entry == key;
}

bool isAdmin(const std::optional<SignedInUser> &user)
{
    // This reads user.roles, while isSuperAdmin and hasRole read user.access.
    return user && user->roles.contains(QStringLiteral("ADMIN"));
}

bool isSuperAdmin(const std::optional<SignedInUser> &user)
{
    return user && (user->access.isSuperAdmin || effectiveRoles(*user).contains(QStringLiteral("ADMIN")));
}

bool hasRole(const std::optional<SignedInUser> &user, const QStringList &roles, MatchMode mode)
{
    // An empty requirement list is false in both modes, although std::all_of alone would accept
    // it.
    if (!user || roles.isEmpty())
        return false;
    const QStringList &mine = effectiveRoles(*user);
    if (mode == MatchMode::All)
        return std::all_of(roles.begin(), roles.end(), [&](const QString &r) { return mine.contains(r); });
    return std::any_of(roles.begin(), roles.end(), [&](const QString &r) { return mine.contains(r); });
}

bool hasPermission(const std::optional<SignedInUser> &user, const QString &key)
{
    if (!user)
        return false;
    return isSuperAdmin(user) || permissionMatches(*user, key);
}

bool hasAnyPermission(const std::optional<SignedInUser> &user, const QStringList &keys)
{
    // With no user or an empty list the result is false; hasAllPermissions below needs a user but
    // is true for an empty list.
    return std::any_of(keys.begin(), keys.end(), [&](const QString &k) { return hasPermission(user, k); });
}

bool hasAllPermissions(const std::optional<SignedInUser> &user, const QStringList &keys)
{
    return user && std::all_of(keys.begin(), keys.end(), [&](const QString &k) { return hasPermission(user, k); });
}

bool canAccess(const std::optional<SignedInUser> &user, const AccessRequirements &r)
{
    if (!user)
        return false;
    // Super administrators skip every requirement, requireAdmin included.
    if (isSuperAdmin(user))
        return true;
    const QStringList &roles = effectiveRoles(*user);
    if (r.requireAdmin && !roles.contains(QStringLiteral("ADMIN")))
        return false;

    QStringList anyRoles = r.anyRoles;
    QStringList allRoles = r.allRoles;
    if (r.role)
        anyRoles << *r.role;
    (r.mode == MatchMode::All ? allRoles : anyRoles) << r.roles;
    // An empty any-list imposes nothing; an empty all-list passes because any_of over nothing is
    // false.
    if (!anyRoles.isEmpty() && std::none_of(anyRoles.begin(), anyRoles.end(), [&](const QString &x) { return roles.contains(x); }))
        return false;
    if (std::any_of(allRoles.begin(), allRoles.end(), [&](const QString &x) { return !roles.contains(x); }))
        return false;

    QStringList anyPermissions = r.anyPermissions;
    QStringList allPermissions = r.allPermissions;
    if (r.permission)
        anyPermissions << *r.permission;
    (r.mode == MatchMode::All ? allPermissions : anyPermissions) << r.permissions;
    // Super administrators were let through above; here only granted entries count.
    const auto granted = [&](const QString &key) { return permissionMatches(*user, key); };
    if (!anyPermissions.isEmpty() && std::none_of(anyPermissions.begin(), anyPermissions.end(), granted))
        return false;
    // all_of over an empty list is true, so with no permission requirements the check passes.
    if (!std::all_of(allPermissions.begin(), allPermissions.end(), granted))
        return false;
    return true;
}

bool accountMatchesAudience(const std::optional<SignedInUser> &user, const QString &audience)
{
    // An impersonated user matches no audience.
    if (!user || user->impersonation)
        return false;
    // The admin flag counts either the ADMIN entry in user.roles or super-administrator status.
    const bool admin = user->roles.contains(QStringLiteral("ADMIN")) || isSuperAdmin(user);
    const bool portal = user->accountAudience == QStringLiteral("PORTAL");
    if (audience == QLatin1String("PORTAL"))
        return !admin && portal;
    if (portal)
        return false;
    // Outside PORTAL, "ADMIN" needs an admin and any other audience needs a non-admin; a
    // non-admin, non-portal account thus matches "OFFICE" but not "ADMIN".
    return admin == (audience == QLatin1String("ADMIN"));
}

// Keys without the NORVAK_ prefix pass for any role, and managers pass every key. The order
// matters: action-center keys are refused before the _READ rule, so NORVAK_ACTION_CENTER_READ
// fails for non-managers. Past _READ only Lawyer continues: NORVAK_CASES_UPDATE passes,
// NORVAK_CASES_APPROVE and NORVAK_BILLING_UPDATE fail, and an Assistant gets only _READ keys.
bool roleAllowsKey(std::optional<OfficeRole> role, const QString &key)
{
    if (!role)
        return false;
    if (!key.startsWith(QLatin1String("NORVAK_")))
        return true;
    if (isManagerRole(role))
        return true;
    if (key.startsWith(QLatin1String("NORVAK_ACTION_CENTER_")))
        return false;
    if (key.endsWith(QLatin1String("_READ")))
        return true;
    if (role != OfficeRole::Lawyer)
        return false;
    if (key.endsWith(QLatin1String("_APPROVE")) || key.endsWith(QLatin1String("_SEND")))
        return false;
    return startsWithAny(key, {"NORVAK_CLIENTS_", "NORVAK_CASES_", "NORVAK_HEARINGS_", "NORVAK_DOCUMENTS_",
                               "NORVAK_COMMUNICATIONS_", "NORVAK_AI_"});
}

bool WorkspaceAccess::canVisit(const QString &rawPath) const
{
    // Without an office role no path may be visited; with a manager role every path may.
    if (!m_role)
        return false;
    if (manager())
        return true;
    QString path = rawPath;
    // The query and fragment are cut and trailing slashes dropped, so "/app/team/?tab=1" becomes
    // "/app/team", while "/" stays as it is.
    if (const qsizetype cut = path.indexOf(QRegularExpression(QStringLiteral("[?#]"))); cut >= 0)
        path.truncate(cut);
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    static const char *const managerAreas[] = {"/app/action-center", "/app/history",     "/app/settings",
                                               "/app/portal-grants", "/app/uyap-bridge", "/app/team"};
    // Areas match whole segments: "/app/team" and "/app/team/5" are refused, "/app/teams" is not.
    for (const char *area : managerAreas) {
        const QLatin1String a(area);
        if (path == a || path.startsWith(QString(a) + u'/'))
            return false;
    }
    // Without mutate rights, pages ending in /new, /edit or /upload are refused, e.g.
    // "/app/cases/12/edit".
    if (!canMutate()
        && (path.endsWith(QLatin1String("/new")) || path.endsWith(QLatin1String("/edit")) || path.endsWith(QLatin1String("/upload"))))
        return false;
    return true;
}

} // namespace norvak::core
