// The shell and its guards against a scripted service: permission and office-role redirects, the
// approvals badge, the account menu's keys and the navigation on narrow windows.
#include "shell_harness.h"
#include "app/core/api/resource_changes.h"

#include "app/shell/app_services.h"
#include "app/shell/workspace_shell.h"
#include "host/src/host.h"
#include "tests/support/test_https_server.h"

#include <QJsonArray>

namespace norvak::test {
namespace {

// Builds a token in the three-part JWT shape: a base64url header and claims without padding, then
// a fixed third segment. The claims give user id, session, e-mail, name "ayşe", surname "ışık",
// role USER and the given permissions.
QString token(int userId, const QJsonArray &permissions)
{
    auto part = [](const QByteArray &bytes) { return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals); };
    const QJsonObject claims{{"id", userId}, {"sub", QString::number(userId)}, {"sid", "s1"}, {"email", "ayse.yilmaz@buro.test"},
                             {"name", "ayşe"}, {"surname", "ışık"}, {"roles", QJsonArray{"USER"}}, {"permissions", permissions}};
    return QString::fromLatin1(part(R"({"alg":"HS256","typ":"JWT"})") + '.' + part(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + ".c2ln");
}

// A current-membership entry for userId in office 3. The office's ownerUserId decides whether an
// "owner" role is accepted, as the foreign case shows.
QJsonObject membership(int userId, const QString &role, int ownerUserId)
{
    return {{"id", 10}, {"userId", userId}, {"organizationId", 3}, {"roleKey", role}, {"isActive", true}, {"status", "active"},
            {"organization", QJsonObject{{"id", 3}, {"isActive", true}, {"ownerUserId", ownerUserId}, {"name", "Büro"}}}};
}

// An application already signed in as user 7 against a scripted HTTPS server. The membership and
// snapshot answers are queued before the application exists, and the session is started from a
// token directly, without the sign-in form.
struct ScriptedShell {
    ScriptedShell(const QString &role, const QJsonArray &permissions, int ownerUserId = 7)
    {
        QString error;
        host::trustExtraCertificate(server.caCertificateFile(), &error);
        server.queue("GET", QStringLiteral("/api/platform-memberships/current"),
                     Answer::envelope(200, true, QStringLiteral("ok"), QJsonArray{membership(7, role, ownerUserId)}));
        // Workspace pages show once the office's snapshot is there.
        server.queue("GET", QStringLiteral("/api/norvak/snapshot"),
                     Answer::envelope(200, true, QStringLiteral("ok"), QJsonObject{{"clients", QJsonArray{}}, {"cases", QJsonArray{}}}));
        // Starts from the compiled deployment and points only the server address and API prefix at
        // the scripted peer.
        host::DeploymentSettings deployment = host::compiledDeployment();
        deployment.serverUrl = server.origin();
        deployment.apiPrefix = QStringLiteral("/api");
        h = std::make_unique<AppHarness>(deployment);
        // Comes after the application is built, since the session lives in its services.
        h->app->services().session.startSession(token(7, permissions));
    }
    TestHttpsServer server;
    std::unique_ptr<AppHarness> h;
};

// Client read and create plus communications read only; the history case below shows a page these
// do not open.
const QJsonArray kManagerWithoutAudit{"NORVAK_CLIENTS_READ", "NORVAK_CLIENTS_CREATE", "NORVAK_COMMUNICATIONS_READ"};

TEST(ShellGuards, PathsEndWhereRoleAndPermissionsAllow)
{
    struct Case {
        QString role;
        QString open;
        QString landing;
        QString shows;
    };
    // Open a path, land on a path, see a text. A managing lawyer asking for history, /app or
    // /portal lands on the overview. A member keeps the path but sees the refusal text for
    // /app/clients/new and /app/team, while a lawyer gets the clients page.
    const std::vector<Case> cases{
        {"managing_lawyer", "/app/history", "/app/overview", "Genel Bakış"},
        {"managing_lawyer", "/app", "/app/overview", "Genel Bakış"},
        {"managing_lawyer", "/portal", "/app/overview", "Genel Bakış"},
        {"member", "/app/clients/new", "/app/clients/new", "Bu sayfaya erişim yetkiniz yok"},
        {"lawyer", "/app/clients/new", "/app/clients/new", "Müvekkiller"},
        {"member", "/app/team", "/app/team", "Bu sayfaya erişim yetkiniz yok"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.role + u' ' + c.open).toStdString());
        // A new shell per case, so the queued answers and the session are fresh.
        ScriptedShell s(c.role, kManagerWithoutAudit);
        s.h->app->show(c.open);
        ASSERT_TRUE(s.h->waitForText(c.shows)) << s.h->path().toStdString();
        EXPECT_EQ(s.h->path(), c.landing);
    }
    // An owner membership whose office names another owner gives no valid role.
    ScriptedShell foreign(QStringLiteral("owner"), kManagerWithoutAudit, 99);
    foreign.h->app->show(QStringLiteral("/app/overview"));
    // The failure page offers a retry instead of redirecting.
    ASSERT_TRUE(foreign.h->waitForText(QStringLiteral("Büro erişimi doğrulanamadı")));
    EXPECT_TRUE(foreign.h->view->has(ui::byRole(QStringLiteral("button"), QStringLiteral("Tekrar dene"))));
}

TEST(ShellFrame, ApprovalsBadgeAndProfileInitials)
{
    // Badge rule traced: 150 shows "99+", 42 shows "42", and 0 shows no badge. The link text also
    // carries the full "N bekleyen" wording, so "150" appears in it only in the 150 case.
    for (const auto &[pending, badge] : std::vector<std::pair<int, QString>>{{150, "99+"}, {42, "42"}, {0, ""}}) {
        ScriptedShell s(QStringLiteral("owner"), kManagerWithoutAudit);
        // Replaces the pending-approvals reader with one that returns a fixed count.
        s.h->workspace().pendingApprovals = [n = pending]() -> QCoro::Task<std::optional<int>> { co_return n; };
        s.h->app->show(QStringLiteral("/app/overview"));
        ASSERT_TRUE(s.h->waitForText(QStringLiteral("Onay Merkezi")));
        QString linkText;
        // The approvals link is found by its hash-route href, because its name changes with the
        // count.
        for (const ui::Node *link : s.h->view->findAll(ui::byRole(QStringLiteral("link"))))
            if (link->attribute(QStringLiteral("href")) == QLatin1String("#/app/approvals"))
                linkText = link->textContent();
        ASSERT_FALSE(linkText.isEmpty());
        if (badge.isEmpty()) {
            EXPECT_FALSE(linkText.contains(QStringLiteral("bekleyen"))) << linkText.toStdString();
        } else {
            EXPECT_TRUE(linkText.contains(badge)) << linkText.toStdString();
            EXPECT_TRUE(linkText.contains(QStringLiteral("%1 bekleyen").arg(pending))) << linkText.toStdString();
        }
        EXPECT_EQ(linkText.contains(QStringLiteral("150")), pending == 150); // never the raw count above 99, except for readers
        // Turkish upper-casing of "ayşe ışık".
        EXPECT_TRUE(s.h->view->hasText(QStringLiteral("AI")));
    }
}

TEST(ShellFrame, ApprovalsBadgeFollowsAnApprovalAtOnce)
{
    ScriptedShell s(QStringLiteral("owner"), kManagerWithoutAudit);
    // Shared so the reader lambda sees the count changed below.
    auto pending = std::make_shared<int>(3);
    s.h->workspace().pendingApprovals = [pending]() -> QCoro::Task<std::optional<int>> { co_return *pending; };
    s.h->app->show(QStringLiteral("/app/overview"));
    ASSERT_TRUE(s.h->waitForText(QStringLiteral("3 bekleyen")));
    // An approval elsewhere announces the change; the badge reads again without waiting a minute.
    *pending = 2;
    core::notifyResourceChanged(s.h->workspace().services().bus, QStringLiteral("norvak/approval-queue"));
    ASSERT_TRUE(s.h->waitForText(QStringLiteral("2 bekleyen")));
}

TEST(ShellFrame, AccountMenuKeys)
{
    ScriptedShell s(QStringLiteral("owner"), kManagerWithoutAudit);
    ui::TestView &tv = *s.h->view;
    s.h->app->show(QStringLiteral("/app/overview"));
    const auto trigger = ui::byId(QStringLiteral("shell-account-trigger"));
    ASSERT_TRUE(tv.waitFor([&] { return tv.has(trigger); }));
    const auto menu = ui::byRole(QStringLiteral("menu"), QStringLiteral("Profil işlemleri"));
    // ArrowUp on the closed trigger opens the menu on its last item. The menu has two items,
    // item-0 and item-1, as End shows below.
    tv.press(trigger, QStringLiteral("ArrowUp"));
    ASSERT_TRUE(tv.has(menu));
    EXPECT_EQ(tv.focusedId(), QStringLiteral("shell-account-item-1"));
    // With two items the arrows wrap: ArrowDown from the last goes to the first, and ArrowUp from
    // the first goes to the last. End and Home jump to the ends.
    const std::vector<std::pair<QString, QString>> moves{{"ArrowDown", "shell-account-item-0"}, {"ArrowUp", "shell-account-item-1"},
                                                         {"ArrowDown", "shell-account-item-0"}, {"End", "shell-account-item-1"},
                                                         {"Home", "shell-account-item-0"}};
    for (const auto &[key, focused] : moves) {
        tv.press(menu, key);
        EXPECT_EQ(tv.focusedId(), focused) << key.toStdString();
    }
    // Escape closes the menu and gives focus back to the trigger. ArrowDown on the trigger opens
    // it on the first item, and Tab closes it.
    tv.press(menu, QStringLiteral("Escape"));
    EXPECT_FALSE(tv.has(menu));
    EXPECT_EQ(tv.focusedId(), QStringLiteral("shell-account-trigger"));
    tv.press(trigger, QStringLiteral("ArrowDown"));
    EXPECT_EQ(tv.focusedId(), QStringLiteral("shell-account-item-0"));
    tv.press(menu, QStringLiteral("Tab"));
    EXPECT_FALSE(tv.has(menu));
    tv.click(trigger);
    // Choosing an item navigates and closes the menu.
    tv.click(ui::byRole(QStringLiteral("menuitem"), QStringLiteral("Profilim")));
    EXPECT_EQ(s.h->path(), QStringLiteral("/app/profile"));
    EXPECT_FALSE(tv.has(menu));
}

TEST(ShellFrame, NavigationFollowsTheWindowWidth)
{
    ScriptedShell s(QStringLiteral("owner"), kManagerWithoutAudit);
    ui::TestView &tv = *s.h->view;
    s.h->app->show(QStringLiteral("/app/overview"));
    const auto nav = ui::byRole(QStringLiteral("navigation"), QStringLiteral("Norvak ana menü"));
    const auto reopen = ui::byRole(QStringLiteral("button"), QStringLiteral("Kenar çubuğunu aç"));
    ASSERT_TRUE(tv.waitFor([&] { return tv.has(nav); }));
    // 901 pixels still counts as wide and 900 as narrow, so the sidebar hides at 900.
    s.h->workspace().setViewportWidth(901);
    tv.settle();
    EXPECT_TRUE(tv.has(nav));
    s.h->workspace().setViewportWidth(900);
    tv.settle();
    EXPECT_FALSE(tv.has(nav));
    // The reopen button brings the navigation back on a narrow window.
    tv.click(reopen);
    ASSERT_TRUE(tv.has(nav));
    EXPECT_EQ(tv.findAll(ui::byRole(QStringLiteral("button"), QStringLiteral("Menüyü kapat"))).size(), 2u); // close and backdrop
    tv.click(ui::byRole(QStringLiteral("link"), QStringLiteral("Davalar")));
    EXPECT_EQ(s.h->path(), QStringLiteral("/app/cases"));
    EXPECT_FALSE(tv.has(nav)); // choosing closes it on a narrow window
    s.h->workspace().setViewportWidth(1280);
    tv.settle();
    EXPECT_TRUE(tv.has(nav));
    tv.click(ui::byRole(QStringLiteral("link"), QStringLiteral("Müvekkiller")));
    EXPECT_TRUE(tv.has(nav)); // but stays on a wide one
}

} // namespace
} // namespace norvak::test
