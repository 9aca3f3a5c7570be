// Offices, roles and permissions: the stored active office, membership resolution against the
// service, the office access gate's validity rules, and the role/permission tables.
#include "app/core/offices/membership_service.h"
#include "app/core/offices/office_events.h"
#include "app/core/offices/permissions.h"
#include "core_harness.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace norvak;
using namespace norvak::core;
using namespace norvak::test;

namespace {

// The user is always id 5 and carries the same roles and permissions both at top level and in its
// access block. The super-administrator flag is set only when the roles include "ADMIN". The
// result is optional so it fits parameters that also accept no user.
std::optional<SignedInUser> user(QStringList permissions, QStringList roles = {QStringLiteral("USER")})
{
    SignedInUser u;
    u.id = 5;
    u.roles = roles;
    u.permissions = permissions;
    u.access.roles = roles;
    u.access.permissions = permissions;
    u.access.isSuperAdmin = roles.contains(QStringLiteral("ADMIN"));
    return u;
}

// Builds an active membership whose record id is organizationId × 10. Its office is owned by user
// 1, so user 5 is never the owner unless a row replaces the organization.
QJsonObject membership(int organizationId, int userId = 5, const QString &role = QStringLiteral("lawyer"))
{
    return QJsonObject{{"id", organizationId * 10},
                       {"userId", userId},
                       {"organizationId", organizationId},
                       {"roleKey", role},
                       {"isActive", true},
                       {"status", "active"},
                       {"organization", QJsonObject{{"id", organizationId}, {"isActive", true}, {"ownerUserId", 1}, {"name", "Büro"}}}};
}

// The object is taken by value, so the caller's membership stays unchanged and rows can each alter
// one field.
QJsonObject with(QJsonObject o, const QString &key, const QJsonValue &v)
{
    o.insert(key, v);
    return o;
}

} // namespace

// Only positive whole-number text is an office id; zero, negative, non-numeric, fractional and
// blank text give nothing.
TEST(ActiveOffice, StoredValueAndEvents)
{
    CoreHarness h;
    QList<std::optional<qint64>> changes;
    // The subscription stays alive until the end of the test, so every OrganizationChanged is
    // recorded in order.
    auto sub = h.bus.subscribe<OrganizationChanged>([&](const OrganizationChanged &e) { changes << e.organizationId; });
    for (const char *stored : {"0", "-3", "abc", "7.5", " "})
        EXPECT_EQ(parseOrganizationId(QString::fromLatin1(stored)), std::nullopt) << stored;
    EXPECT_EQ(parseOrganizationId(QStringLiteral("12")), 12);

    // Setting 7 publishes 7, and repeating it publishes nothing. Zero is not positive, so the key
    // is removed and nullopt is published. A write by another store on the same file reaches the
    // office after reloadFromDisk and publishes 9.
    h.office.setActiveOrganizationId(7);
    h.office.setActiveOrganizationId(7); // unchanged: no event
    h.office.setActiveOrganizationId(0); // not positive: removed
    EXPECT_EQ(h.store.value(kActiveOrganizationKey), std::nullopt);
    PersistentStore other(h.store.filePath());
    other.setValue(kActiveOrganizationKey, QStringLiteral("9"));
    h.store.reloadFromDisk();
    EXPECT_EQ(h.office.getActiveOrganizationId(), 9);
    EXPECT_EQ(changes, (QList<std::optional<qint64>>{7, std::nullopt, 9}));
}

// A stored office is kept when the fetched memberships include it. Otherwise the first
// membership's office (3) is chosen, and with no memberships the active office becomes nothing.
TEST(Memberships, ResolutionKeepsAStoredOfficeTheUserBelongsTo)
{
    struct Case {
        std::optional<qint64> stored;
        QJsonArray memberships;
        std::optional<qint64> expected;
    } cases[] = {
        {7, QJsonArray{membership(3), membership(7)}, 7},
        {9, QJsonArray{membership(3), membership(7)}, 3},
        {std::nullopt, QJsonArray{membership(3), membership(7)}, 3},
        {9, QJsonArray{}, std::nullopt},
    };
    for (const Case &c : cases) {
        // A fresh harness per row keeps the stored office, the queued answers and the bus from
        // leaking between rows.
        CoreHarness h;
        MembershipService service(*h.api);
        MembershipResolver resolver(h.session, h.office, service);
        // The stored office is set before the session starts, so the resolver sees it when the
        // memberships arrive.
        h.office.setActiveOrganizationId(c.stored);
        h.server.queue("GET", QStringLiteral("/api/platform-memberships/current"),
                       Answer::envelope(200, true, QStringLiteral("ok"), c.memberships));
        QList<bool> flags;
        auto sub = h.bus.subscribe<SessionResolutionChanged>([&](const SessionResolutionChanged &e) { flags << e.resolved; });
        // The token is written to the store before establish, so the session starts signed in and
        // triggers the membership read.
        h.store.setValue(kAccessTokenKey, userToken(5)); // signed in at start
        await(h.session.establish());
        // waitUntil polls until the office is resolved, and the ASSERT ends this test if it never
        // is.
        ASSERT_TRUE(waitUntil([&] { return h.office.isResolved(); }));
        EXPECT_EQ(h.office.getActiveOrganizationId(), c.expected);
        EXPECT_EQ(flags, QList<bool>{true}); // unresolved from the start until the read ended
    }
}

// A failed membership read (status 500) keeps the stored office 4 and still marks the office
// resolved. Clearing the session removes the office but leaves it resolved.
TEST(Memberships, AFailedReadKeepsTheStoredOfficeAndSignOutClearsIt)
{
    CoreHarness h;
    MembershipService service(*h.api);
    MembershipResolver resolver(h.session, h.office, service);
    h.office.setActiveOrganizationId(4);
    h.server.queue("GET", QStringLiteral("/api/platform-memberships/current"), Answer::envelope(500, false, QStringLiteral("Hata")));
    h.store.setValue(kAccessTokenKey, userToken(5));
    await(h.session.establish());
    ASSERT_TRUE(waitUntil([&] { return h.office.isResolved(); }));
    EXPECT_EQ(h.office.getActiveOrganizationId(), 4);
    h.session.clearSession();
    EXPECT_TRUE(h.office.isResolved());
    EXPECT_EQ(h.office.getActiveOrganizationId(), std::nullopt);
}

// The gate is called for user 5 and office 7, and each rejected row switches off one condition.
// Those conditions are the membership's active flag, its status, its user, the organization's
// active flag or id, an "owner" key without a matching ownerUserId, and an unknown role key. Role
// keys are compared trimmed and lowercased.
TEST(Memberships, OfficeAccessGateValidity)
{
    struct Case {
        const char *name;
        QJsonObject membership;
        std::optional<OfficeRole> role;
    } cases[] = {
        {"lawyer", membership(7), OfficeRole::Lawyer},
        {"role compared trimmed, lower-cased", membership(7, 5, " Managing_Lawyer "), OfficeRole::ManagingLawyer},
        {"switched off", with(membership(7), "isActive", false), std::nullopt},
        {"invited", with(membership(7), "status", "invited"), std::nullopt},
        {"another user's", membership(7, 6), std::nullopt},
        {"office closed", with(membership(7), "organization", QJsonObject{{"id", 7}, {"isActive", false}}), std::nullopt},
        {"office of another id", with(membership(7), "organization", QJsonObject{{"id", 8}, {"isActive", true}}), std::nullopt},
        {"owner of another's office", membership(7, 5, "owner"), std::nullopt},
        {"owner", with(membership(7, 5, "owner"), "organization", QJsonObject{{"id", 7}, {"isActive", true}, {"ownerUserId", 5}}), OfficeRole::Owner},
        {"unknown role", membership(7, 5, "partner"), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(validOfficeRole(parseMemberships(QJsonArray{c.membership}), 5, 7), c.role) << c.name;
}

// Ids are compared as numbers even when stored as text ("7"). With no active id, only a single
// office is chosen; two offices give nothing.
TEST(Memberships, SelectActiveOffice)
{
    const QJsonArray offices{QJsonObject{{"id", 3}}, QJsonObject{{"id", "7"}}};
    EXPECT_EQ(selectActiveOffice(offices, 7), (QJsonObject{{"id", "7"}}));
    EXPECT_EQ(selectActiveOffice(offices, 9), std::nullopt);
    EXPECT_EQ(selectActiveOffice(offices, std::nullopt), std::nullopt);
    EXPECT_EQ(selectActiveOffice(QJsonArray{QJsonObject{{"id", 3}}}, std::nullopt), (QJsonObject{{"id", 3}}));
}

// For NORVAK_ keys both the office role and the user's grants must allow the key. A grant of "*"
// or a prefix such as "NORVAK_CLIENTS_*" covers NORVAK_CLIENTS and NORVAK_CLIENTS_…, but not
// NORVAK_CLIENTSX_READ. Keys outside NORVAK_ are not restricted by the role, and an unknown role
// ("partner") gets nothing.
TEST(Permissions, RoleAndGrantTable)
{
    const QStringList everything{QStringLiteral("*")};
    struct Case {
        const char *role;
        QStringList granted;
        const char *key;
        bool can;
    } cases[] = {
        {"lawyer", everything, "NORVAK_COMMUNICATIONS_SEND", false},
        {"lawyer", {"NORVAK_COMMUNICATIONS_SEND"}, "NORVAK_COMMUNICATIONS_SEND", false},
        {"lawyer", everything, "NORVAK_DOCUMENTS_APPROVE", false},
        {"lawyer", everything, "NORVAK_CLIENTS_UPDATE", true},
        {"lawyer", everything, "NORVAK_HEARINGS_UPDATE", true},
        {"lawyer", everything, "NORVAK_MEMBERS_MANAGE", false},
        {"lawyer", everything, "NORVAK_ACTION_CENTER_READ", false},
        {"member", {"NORVAK_CLIENTS_UPDATE"}, "NORVAK_CLIENTS_UPDATE", false},
        {"member", everything, "NORVAK_CASES_READ", true},
        {"member", everything, "NORVAK_USAGE_READ", true},
        {"member", everything, "NORVAK_ACTION_CENTER_READ", false},
        {"viewer", {"NORVAK_CASES_READ"}, "NORVAK_CLIENTS_READ", false}, // the service must grant it too
        {"managing_lawyer", everything, "NORVAK_ACTION_CENTER_APPROVE", true},
        {"owner", {"NORVAK_CLIENTS_*"}, "NORVAK_CLIENTS_DELETE", true},
        {"owner", {"NORVAK_CLIENTS_*"}, "NORVAK_CLIENTS", true},
        {"owner", {"NORVAK_CLIENTS_*"}, "NORVAK_CLIENTSX_READ", false},
        {"owner", {"NORVAK_CLIENT_*"}, "NORVAK_CLIENTS_READ", false},
        {"assistant", {"UYAP_BRIDGE_READ"}, "UYAP_BRIDGE_READ", true}, // not a NORVAK_ key: the role does not restrict it
        {"partner", everything, "NORVAK_CLIENTS_READ", false},
    };
    for (const Case &c : cases) {
        // The role text goes through the same parser the gate uses, and the user helper supplies
        // the grants.
        const WorkspaceAccess access(parseOfficeRole(QString::fromLatin1(c.role)), user(c.granted));
        EXPECT_EQ(access.can(QString::fromLatin1(c.key)), c.can) << c.role << " " << c.key;
    }
}

// Users here have no grants, so these rows exercise the role's page rules alone. "/app/team" and
// its subpaths are refused to a lawyer while "/app/teams" is allowed, so matching is by path
// segment rather than plain prefix. A path with a query string is checked too.
TEST(Permissions, PagesByRole)
{
    struct Case {
        const char *role;
        const char *path;
        bool visit;
    } cases[] = {
        {"member", "/app/clients/new", false},  {"lawyer", "/app/clients/new", true},  {"member", "/app/clients", true},
        {"lawyer", "/app/team", false},         {"lawyer", "/app/team/5", false},      {"lawyer", "/app/teams", true},
        {"intern", "/app/documents/3/upload", false}, {"lawyer", "/app/settings?tab=ai", false},
        {"owner", "/app/action-center", true},  {"auditor", "/app/history", false},    {"partner", "/app", false},
        {"viewer", "/app/cases/4/edit", false}, {"managing_lawyer", "/app/clients/new", true},
    };
    for (const Case &c : cases) {
        const WorkspaceAccess access(parseOfficeRole(QString::fromLatin1(c.role)), user({}));
        EXPECT_EQ(access.canVisit(QString::fromLatin1(c.path)), c.visit) << c.role << " " << c.path;
    }
    // Owners count as managers, lawyers may change data, and assistants may not.
    EXPECT_TRUE(WorkspaceAccess(OfficeRole::Owner, user({})).manager());
    EXPECT_TRUE(WorkspaceAccess(OfficeRole::Lawyer, user({})).canMutate());
    EXPECT_FALSE(WorkspaceAccess(OfficeRole::Assistant, user({})).canMutate());
}

// No user never has a permission, and an ADMIN role passes any permission. "NORVAK_CASES_*"
// satisfies both NORVAK_CASES_READ and bare NORVAK_CASES. hasRole needs one listed role by default
// and every listed role with MatchMode::All.
TEST(Permissions, UserChecksAndAudience)
{
    EXPECT_FALSE(hasPermission(std::nullopt, QStringLiteral("NORVAK_CLIENTS_READ")));
    EXPECT_TRUE(hasPermission(user({}, {"ADMIN"}), QStringLiteral("NORVAK_CLIENTS_READ")));
    EXPECT_TRUE(hasAllPermissions(user({"NORVAK_CASES_*"}), {"NORVAK_CASES_READ", "NORVAK_CASES"}));
    EXPECT_FALSE(hasAnyPermission(user({"NORVAK_CASES_READ"}), {"NORVAK_CLIENTS_READ"}));
    EXPECT_TRUE(hasRole(user({}, {"USER", "LAWYER"}), {"LAWYER", "X"}));
    EXPECT_FALSE(hasRole(user({}, {"USER", "LAWYER"}), {"LAWYER", "X"}, MatchMode::All));

    // anyPermissions needs one of its keys, and super administrators pass regardless.
    AccessRequirements needsClients;
    needsClients.anyPermissions = {QStringLiteral("NORVAK_CLIENTS_READ")};
    EXPECT_TRUE(canAccess(user({"NORVAK_CLIENTS_READ"}), needsClients));
    EXPECT_FALSE(canAccess(user({"NORVAK_CASES_READ"}), needsClients));
    EXPECT_TRUE(canAccess(user({}, {"ADMIN"}), needsClients)); // super administrators pass
    // With the same two keys, MatchMode::All needs both while MatchMode::Any needs one.
    AccessRequirements all;
    all.permissions = {QStringLiteral("NORVAK_CLIENTS_READ"), QStringLiteral("NORVAK_CASES_READ")};
    all.mode = MatchMode::All;
    EXPECT_FALSE(canAccess(user({"NORVAK_CLIENTS_READ"}), all));
    all.mode = MatchMode::Any;
    EXPECT_TRUE(canAccess(user({"NORVAK_CLIENTS_READ"}), all));
    // requireAdmin is not met by a "*" grant; it needs the ADMIN role.
    AccessRequirements admin;
    admin.requireAdmin = true;
    EXPECT_FALSE(canAccess(user({"*"}), admin));

    // An office user matches only APP, an ADMIN user only ADMIN, and a PORTAL account only PORTAL.
    // An impersonated user does not match APP, and no user matches nothing.
    auto portal = user({});
    portal->accountAudience = QStringLiteral("PORTAL");
    auto impersonated = user({});
    impersonated->impersonation = Impersonation{QStringLiteral("s"), 1, 5, 7, QStringLiteral("destek"), QStringLiteral("2026-01-01T00:00:00Z")};
    struct Case {
        const char *name;
        std::optional<SignedInUser> user;
        const char *audience;
        bool matches;
    } cases[] = {
        {"office user, APP", user({}), "APP", true},       {"office user, ADMIN", user({}), "ADMIN", false},
        {"admin, APP", user({}, {"ADMIN"}), "APP", false}, {"admin, ADMIN", user({}, {"ADMIN"}), "ADMIN", true},
        {"portal, APP", portal, "APP", false},             {"portal, PORTAL", portal, "PORTAL", true},
        {"office user, PORTAL", user({}), "PORTAL", false}, {"impersonation, APP", impersonated, "APP", false},
        {"nobody", std::nullopt, "APP", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(accountMatchesAudience(c.user, QString::fromLatin1(c.audience)), c.matches) << c.name;
}
