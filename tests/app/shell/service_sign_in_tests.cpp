// Sign-in, navigation by office role and the password flows against norvak-service with the demo
// office, running in this process.
#include "shell_harness.h"

#include "host/src/host.h"
#include "service.h"

#include <QRegularExpression>

namespace norvak::test {
namespace {

const QString kDemoPassword = QStringLiteral("Norvak.Demo2026");

// Suite fixture: one service, its data directory and the parsed deployment are built once in
// SetUpTestSuite and shared by every test below. Account changes made by one test, such as a reset
// password, stay in place for the tests after it.
class DemoService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        ServiceConfig c;
        c.dataDir = dir->path();
        c.apiPort = 0;
        c.sitePort = 0;
        c.passwordIterations = 1000;
        c.loginMaxFailures = 1000;
        c.seed = QStringLiteral("demo");
        service = new NorvakService(c);
        service->start();
        QString error;
        // Trusts the service's CA file so the application's HTTPS requests to the in-process
        // service can be accepted.
        ASSERT_TRUE(host::trustExtraCertificate(service->caFile(), &error)) << error.toStdString();
        // The deployment is the service's own description of itself, serialised and read back
        // through the same parser the program uses, relative to the data directory.
        const auto parsed = host::parseDeployment(QJsonDocument(service->deployment()).toJson(), dir->path());
        ASSERT_TRUE(parsed.settings) << parsed.error.toStdString();
        deployment = new host::DeploymentSettings(*parsed.settings);
    }
    static void TearDownTestSuite()
    {
        delete service;
        delete deployment;
        delete dir;
    }

    static QTemporaryDir *dir;
    static NorvakService *service;
    static host::DeploymentSettings *deployment;
};
QTemporaryDir *DemoService::dir = nullptr;
NorvakService *DemoService::service = nullptr;
host::DeploymentSettings *DemoService::deployment = nullptr;

// One sign-in case: what is typed as credential, the path it must land on, and the expected
// navigation group headings in order. An empty list means no office access.
struct RoleCase {
    QString credential;
    QString landing;
    QStringList groups;
};

TEST_F(DemoService, EachDemoRoleSignsInAndSeesItsNavigation)
{
    // Managers see four groups, ending with Yönetim; other office roles see the first three.
    const QStringList all{QStringLiteral("Genel"), QStringLiteral("Hukuk"), QStringLiteral("İletişim"), QStringLiteral("Yönetim")};
    const QStringList office{QStringLiteral("Genel"), QStringLiteral("Hukuk"), QStringLiteral("İletişim")};
    // Usernames and addresses are both accepted. The padded, mixed-case address shows the
    // credential is trimmed and matched without regard to case.
    const std::vector<RoleCase> cases{
        {QStringLiteral("sahip@demo-hukuk.example"), QStringLiteral("/app/overview"), all},
        {QStringLiteral("yonetici"), QStringLiteral("/app/overview"), all},
        {QStringLiteral("  Avukat@Demo-Hukuk.example "), QStringLiteral("/app/overview"), office},
        {QStringLiteral("uye"), QStringLiteral("/app/overview"), office},
        {QStringLiteral("idari"), QStringLiteral("/app/overview"), office},
        {QStringLiteral("asistan"), QStringLiteral("/app/overview"), office},
        {QStringLiteral("stajyer"), QStringLiteral("/app/overview"), office},
        {QStringLiteral("goruntuleyici"), QStringLiteral("/app/overview"), office},
        {QStringLiteral("denetci"), QStringLiteral("/app/overview"), office},
        {QStringLiteral("kuzey"), QStringLiteral("/app/overview"), all},
        {QStringLiteral("burosuz"), QStringLiteral("/app/access"), {}},
    };
    for (const RoleCase &c : cases) {
        SCOPED_TRACE(c.credential.toStdString());
        AppHarness h(*deployment);
        h.app->show(QStringLiteral("/portal")); // unknown: ends on sign-in
        ASSERT_TRUE(h.waitForPath(QStringLiteral("/app/login")));
        h.signIn(c.credential, kDemoPassword);
        ASSERT_TRUE(h.waitForPath(c.landing)) << h.path().toStdString() << h.view->html().toStdString();
        // burosuz has no office, so it lands on the access page with its notice instead of a
        // navigation.
        if (c.groups.isEmpty()) {
            EXPECT_TRUE(h.waitForText(QStringLiteral("Çalışma alanına erişim gerekli")));
            continue;
        }
        ASSERT_TRUE(h.view->waitFor([&] { return !h.navigationGroups().isEmpty(); })) << h.view->html().toStdString();
        EXPECT_EQ(h.navigationGroups(), c.groups);
        // Four groups is taken as the sign of a manager, and only managers get the client portal
        // link.
        const bool manager = c.groups.size() == 4;
        EXPECT_EQ(h.view->has(ui::byRole(QStringLiteral("link"), QStringLiteral("Müvekkil Portalı"))), manager);
        // The bridge is on for the demo office only, and only its managers see the entry.
        const bool bridge = manager && c.credential != QStringLiteral("kuzey");
        if (bridge)
            EXPECT_TRUE(h.view->waitFor([&] { return h.view->has(ui::byRole(QStringLiteral("link"), QStringLiteral("UYAP Bridge"))); }));
        else
            EXPECT_FALSE(h.view->has(ui::byRole(QStringLiteral("link"), QStringLiteral("UYAP Bridge"))));
        // The entry's name also carries the pending count ("Onay Merkezi 3 bekleyen") once the queue is read.
        EXPECT_TRUE(h.view->has(ui::byText(QStringLiteral("Onay Merkezi"))));
    }
}

// A wrong password and an unverified address both leave the user on the form, but each with its
// own message.
TEST_F(DemoService, RefusedSignInsShowOneMessage)
{
    AppHarness h(*deployment);
    h.app->show(QStringLiteral("/app/login"));
    h.signIn(QStringLiteral("avukat"), QStringLiteral("Yanlis.Sifre1"));
    ASSERT_TRUE(h.waitForText(QStringLiteral("Giriş bilgileri geçersiz.")));
    EXPECT_EQ(h.path(), QStringLiteral("/app/login"));
    EXPECT_FALSE(h.app->services().session.currentUser());
    // An unverified address: the service's own message as a notice, and the form again.
    h.signIn(QStringLiteral("dogrulanmamis"), kDemoPassword);
    EXPECT_TRUE(h.view->waitFor([&] { return h.view->hasText(QStringLiteral("doğrulanmadı")); }));
    EXPECT_EQ(h.path(), QStringLiteral("/app/login"));
    EXPECT_TRUE(h.view->has(ui::byRole(QStringLiteral("button"), QStringLiteral("Giriş yap"))));
}

// Runs the whole reset: the request from the sign-in form, the link from the outbox, refused and
// accepted new passwords, reuse of the link, and sign-in with the new password.
TEST_F(DemoService, ForgottenPasswordLinkFromTheOutboxResetsThePassword)
{
    const QString address = QStringLiteral("stajyer@demo-hukuk.example");
    AppHarness h(*deployment);
    h.app->show(QStringLiteral("/app/login"));
    ASSERT_TRUE(h.waitForText(QStringLiteral("Şifremi unuttum")));
    // The credential typed on the sign-in form is carried into the reset form's address field.
    h.view->setValue(ui::byId(QStringLiteral("signin-credential")), address);
    h.view->click(ui::byRole(QStringLiteral("link"), QStringLiteral("Şifremi unuttum")));
    ASSERT_EQ(h.path(), QStringLiteral("/app/forgot-password"));
    EXPECT_EQ(h.view->valueOf(ui::byId(QStringLiteral("password-email"))), address);
    h.view->submit(ui::byRole(QStringLiteral("button"), QStringLiteral("Sıfırlama bağlantısı gönder")));
    ASSERT_TRUE(h.waitForText(QStringLiteral("Adres kayıtlıysa şifre sıfırlama bağlantısı gönderildi. Bağlantı 15 dakika geçerlidir.")));

    // The simulated e-mail carries the link; the application follows its path and query.
    const auto mail = service->store().row(
        QStringLiteral("SELECT body FROM outbox_messages WHERE recipient = ? ORDER BY id DESC LIMIT 1"), {address});
    // The newest outbox row for this address (highest id) is the one just sent, not an older mail
    // to the same recipient.
    ASSERT_TRUE(mail);
    // The token runs until whitespace, a quote or '<', so a link inside HTML text or an attribute
    // ends where the markup does.
    const auto link = QRegularExpression(QStringLiteral("/app/reset-password\\?token=[^\\s\"<]+")).match(mail->value("body").toString());
    ASSERT_TRUE(link.hasMatch()) << mail->value("body").toString().toStdString();
    // Only the path and query are followed; the regex leaves out any host in the mail.
    h.app->router().navigate(link.captured(0));
    ASSERT_TRUE(h.waitForText(QStringLiteral("Yeni şifrenizi belirleyin.")));

    const QString fresh = QStringLiteral("Yeni.Sifre2026");
    // Each pair is password and repeat: first a mismatch, then a lowercase-only password entered
    // twice. Each refusal has its own message, in the order of messages.
    const std::vector<std::pair<QString, QString>> refused{
        {fresh, QStringLiteral("Baska.Sifre2026")},
        {QStringLiteral("kucukharf"), QStringLiteral("kucukharf")},
    };
    const QStringList messages{QStringLiteral("Yeni şifre ve tekrarı eşleşmiyor."),
                               QStringLiteral("Şifre 8-128 karakter olmalı ve en az bir büyük, bir küçük harf içermelidir.")};
    for (size_t i = 0; i < refused.size(); ++i) {
        h.view->setValue(ui::byId(QStringLiteral("reset-password")), refused[i].first);
        h.view->setValue(ui::byId(QStringLiteral("reset-password-repeat")), refused[i].second);
        h.view->submit(ui::byRole(QStringLiteral("button"), QStringLiteral("Yeni şifreyi kaydet")));
        // Each refusal is waited for with 3 s rather than the harness's 15 s default.
        EXPECT_TRUE(h.waitForText(messages[int(i)], 3000)) << i;
    }
    h.view->setValue(ui::byId(QStringLiteral("reset-password")), fresh);
    h.view->setValue(ui::byId(QStringLiteral("reset-password-repeat")), fresh);
    h.view->submit(ui::byRole(QStringLiteral("button"), QStringLiteral("Yeni şifreyi kaydet")));
    ASSERT_TRUE(h.waitForPath(QStringLiteral("/app/login")));
    EXPECT_TRUE(h.waitForText(QStringLiteral("Şifreniz yenilendi. Yeni şifrenizle giriş yapabilirsiniz.")));

    // The same link a second time is no longer valid.
    h.app->router().navigate(link.captured(0));
    // The page still opens for a used token; the refusal only comes once the form is sent.
    ASSERT_TRUE(h.waitForText(QStringLiteral("Yeni şifrenizi belirleyin.")));
    h.view->setValue(ui::byId(QStringLiteral("reset-password")), fresh);
    h.view->setValue(ui::byId(QStringLiteral("reset-password-repeat")), fresh);
    h.view->submit(ui::byRole(QStringLiteral("button"), QStringLiteral("Yeni şifreyi kaydet")));
    EXPECT_TRUE(h.waitForText(QStringLiteral("Şifre sıfırlama bağlantısı geçersiz veya süresi dolmuş.")));
    EXPECT_TRUE(h.view->has(ui::byRole(QStringLiteral("link"), QStringLiteral("Yeni bağlantı iste"))));

    // The new password signs in.
    h.app->router().navigate(QStringLiteral("/app/login"));
    // The shared service keeps this password for the rest of the suite. A later test that signs in
    // as this address with kDemoPassword would be refused.
    h.signIn(address, fresh);
    EXPECT_TRUE(h.waitForPath(QStringLiteral("/app/overview")));
}

// A guarded page opened while signed out sends the user to sign-in. Sign-in then returns to that
// page with its query.
TEST_F(DemoService, SignOutFromTheShellEndsOnSignIn)
{
    AppHarness h(*deployment);
    h.app->show(QStringLiteral("/app/clients?status=active"));
    ASSERT_TRUE(h.waitForPath(QStringLiteral("/app/login")));
    h.signIn(QStringLiteral("avukat"), kDemoPassword);
    // The guard's place is where sign-in returns to.
    ASSERT_TRUE(h.waitForPath(QStringLiteral("/app/clients")));
    EXPECT_EQ(h.app->router().location().query, QStringLiteral("status=active"));
    ASSERT_TRUE(h.view->waitFor([&] { return h.view->has(ui::byRole(QStringLiteral("button"), QStringLiteral("Çıkış yap"))); }));
    h.view->click(ui::byRole(QStringLiteral("button"), QStringLiteral("Çıkış yap")));
    ASSERT_TRUE(h.waitForPath(QStringLiteral("/app/login")));
    // Sign-out clears the session, the token held in MemoryCredentials and the workspace shell.
    EXPECT_FALSE(h.app->services().session.currentUser());
    EXPECT_FALSE(h.credentials.value);
    EXPECT_EQ(h.app->workspace().shell(), nullptr);
}

} // namespace
} // namespace norvak::test
