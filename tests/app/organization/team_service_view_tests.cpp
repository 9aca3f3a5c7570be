// The office team through the screens, against norvak-service with the demo office in this
// process: an owner invites, the invitee joins through the e-mailed link, stale links are refused,
// and the usage page shows what a lawyer did.
#include "shell/shell_harness.h"

#include "app/organization/member_names.h"
#include "app/shell/app_services.h"
#include "host/src/host.h"
#include "service.h"

#include <QCoroTask>
#include <QRegularExpression>
#include <QUrlQuery>

namespace norvak::test {
namespace {

// The one password shared by the seeded accounts; every sign-in in this file, owner or invitee,
// uses it.
const QString kDemoPassword = QStringLiteral("Norvak.Demo2026");

// Each test gets its own service, seeded with the demo office on a fresh temporary data directory,
// and the deployment settings from which the AppHarness client programs are built.
class TeamAgainstService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServiceConfig c;
        // The data directory is the fixture's QTemporaryDir, so each test starts from the seed
        // alone and its writes go away with the directory.
        c.dataDir = dir.path();
        // Port 0 for both listeners leaves the choice of port to the system, so no fixed port has
        // to be free.
        c.apiPort = 0;
        c.sitePort = 0;
        // A small iteration count keeps password checks fast; every test signs in at least once,
        // and the first one five times.
        c.passwordIterations = 1000;
        // The high failure cap keeps the many sign-ins of one run from tripping any lockout.
        c.loginMaxFailures = 1000;
        // That is 30 × 86,400 = 2,592,000 seconds, well past the 691,200-second jump in the first
        // test.
        c.accessTokenLifetime = 30 * 24 * 3600; // the clock moves by days
        // The seed supplies the demo office, its members, cases and clients, and every account
        // signed in below.
        c.seed = QStringLiteral("demo");
        service = std::make_unique<NorvakService>(c);
        service->start();
        QString error;
        // Registers the service's certificate authority file with the host so the client programs
        // built later accept its certificates; on failure the setup stops and prints the reason.
        ASSERT_TRUE(host::trustExtraCertificate(service->caFile(), &error)) << error.toStdString();
        // The deployment description is turned into JSON text and read back through
        // host::parseDeployment, so the settings the harnesses use have passed the host's own
        // parsing, with the data directory as base.
        const auto parsed = host::parseDeployment(QJsonDocument(service->deployment()).toJson(), dir.path());
        ASSERT_TRUE(parsed.settings) << parsed.error.toStdString();
        // Kept beyond SetUp so each test can build as many AppHarness programs as it needs from
        // the same settings.
        deployment = std::make_unique<host::DeploymentSettings>(*parsed.settings);
    }

    // Direct access to the service's database, used to read what the screens caused and to plant
    // rows the screens did not write.
    Store &store() { return service->store(); }
    // Only an active membership in the demo office counts, so a still-pending invitation yields no
    // id until it has been accepted.
    qint64 membershipOf(const QString &email)
    {
        return store().scalar(QStringLiteral("SELECT m.id FROM memberships m JOIN users u ON u.id = m.user_id JOIN "
                                             "organizations o ON o.id = m.organization_id "
                                             "WHERE u.email = ? AND o.slug = 'demo-hukuk' AND m.status = 'active'"),
                              {email});
    }
    // Returns the token of the newest invitation message to this recipient; the highest outbox id
    // wins, so after a resend this is the new token, and an empty string means no message or no
    // token in its body.
    QString latestLink(const QString &email)
    {
        const auto row = store().row(QStringLiteral("SELECT body FROM outbox_messages WHERE kind = 'member-invitation' "
                                                    "AND recipient = ? ORDER BY id DESC LIMIT 1"),
                                     {email});
        if (!row)
            return {};
        // The capture runs over letters, digits, '_' and '-', so it stops at the first character
        // outside that set, such as '&' or a quote after the token.
        const auto m = QRegularExpression(QStringLiteral("invitation=([A-Za-z0-9_-]+)"))
                           .match(row->value(QStringLiteral("body")).toString());
        return m.hasMatch() ? m.captured(1) : QString();
    }

    // The owner on the new member page sends one invitation.
    void invite(AppHarness &owner, const QString &typedEmail, const QString &role, const QString &limit)
    {
        ui::TestView &tv = *owner.view;
        // Navigating inside the running program, rather than calling show, keeps the owner's
        // signed-in session.
        owner.app->router().navigate(QStringLiteral("/app/team/new"));
        // The form appears only after loading, so the test waits for the e-mail field and prints
        // the page if it never comes.
        ASSERT_TRUE(tv.waitFor([&] { return tv.has(ui::byId(QStringLiteral("team-invite-email"))); }))
            << tv.html().toStdString();
        tv.setValue(ui::byId(QStringLiteral("team-invite-email")), typedEmail);
        tv.change(ui::byId(QStringLiteral("team-invite-role")), role);
        // An empty limit leaves the limit fields untouched, so the invitation carries whatever the
        // form offers by default.
        if (!limit.isEmpty()) {
            tv.change(ui::byId(QStringLiteral("team-invite-limit-kind-limited")), QStringLiteral("limited"), true);
            // This period is what the first test later finds stored as limitPeriod.
            tv.change(ui::byId(QStringLiteral("team-invite-limit-period")), QStringLiteral("MONTHLY"));
            tv.setValue(ui::byId(QStringLiteral("team-invite-limit-amount")), limit);
        }
        tv.submit(ui::byRole(QStringLiteral("button"), QStringLiteral("Davet gönder")));
        // A sent invitation takes the owner back to the team list; the callers then check the
        // notice shown there.
        ASSERT_TRUE(owner.waitForPath(QStringLiteral("/app/team")));
    }

    // A fresh program opened on the e-mailed link, signed in as `credential`: joined (the program
    // leaves sign-in) or the refusal text shown.
    QString openLink(const QString &token, const QString &credential)
    {
        // A second harness is a separate program with no session, like an invitee opening the mail
        // elsewhere; it is destroyed when this function returns.
        AppHarness h(*deployment);
        h.app->show(QStringLiteral("/app/login?invitation=") + token);
        // EXPECT rather than ASSERT, so a token left in the address is reported but the sign-in
        // below still runs.
        EXPECT_TRUE(h.view->waitFor([&] {
            return !h.app->router().location().query.contains(QStringLiteral("invitation"));
        })) << "the token stays in the address";
        h.signIn(credential, kDemoPassword);
        // Waits for whichever outcome comes first; the wait's result is not checked, the path test
        // below decides.
        h.view->waitFor([&] {
            return h.path() != QLatin1String("/app/login") ||
                   h.view->hasText(QStringLiteral("Ekip daveti kabul edilemedi"));
        });
        // Leaving the sign-in page is taken as a successful join.
        if (h.path() != QLatin1String("/app/login"))
            return QStringLiteral("joined");
        // On refusal the whole page text is returned so the caller can look for the reason; with
        // no alert the empty string contains nothing, and the caller's check fails.
        const ui::Node *alert = h.view->find(ui::byText(QStringLiteral("Ekip daveti kabul edilemedi"), false));
        return alert ? h.view->tree().textContent() : QString();
    }

    // Members are destroyed in reverse order, so the service and the settings go before the
    // directory that holds their files.
    QTemporaryDir dir;
    std::unique_ptr<NorvakService> service;
    std::unique_ptr<host::DeploymentSettings> deployment;
};

TEST_F(TeamAgainstService, AnInviteeJoinsThroughTheLinkAndStaleOrForeignLinksAreRefused)
{
    // Opening a protected page without a session lands on sign-in; after signing in the program
    // returns to the team page that was asked for.
    AppHarness owner(*deployment);
    owner.app->show(QStringLiteral("/app/team"));
    ASSERT_TRUE(owner.waitForPath(QStringLiteral("/app/login")));
    owner.signIn(QStringLiteral("sahip@demo-hukuk.example"), kDemoPassword);
    ASSERT_TRUE(owner.waitForPath(QStringLiteral("/app/team")));
    // The address is typed with spaces and capitals; the notice and latestLink look it up trimmed
    // and lower-cased, so the invitation must store it normalized.
    invite(owner, QStringLiteral(" Burosuz@Demo-Hukuk.example "), QStringLiteral("lawyer"), QStringLiteral("50"));
    ASSERT_TRUE(owner.waitForText(QStringLiteral("burosuz@demo-hukuk.example adresine ekip daveti gönderildi.")));
    // Eighteen members: the invitation is found by searching.
    ASSERT_TRUE(owner.view->waitFor([&] { return owner.view->has(ui::byId(QStringLiteral("team-list-search"))); }));
    // Searching in capitals still finds the lower-case entry, so the list search ignores case.
    owner.view->setValue(ui::byId(QStringLiteral("team-list-search")), QStringLiteral("BUROSUZ"));
    ASSERT_TRUE(owner.waitForText(QStringLiteral("Davet bekleniyor"))) << owner.view->html().toStdString();
    // The pending row shows the monthly limit as one that takes effect on joining.
    EXPECT_TRUE(owner.view->hasText(QStringLiteral("Aylık · Katılınca uygulanır")));
    const QString first = latestLink(QStringLiteral("burosuz@demo-hukuk.example"));
    ASSERT_FALSE(first.isEmpty());

    // Resent: the first link is dead.
    owner.view->click(ui::byRole(QStringLiteral("button"), QStringLiteral("Yeniden gönder")));
    ASSERT_TRUE(owner.waitForText(QStringLiteral("Önceki bağlantı artık geçersiz.")));
    const QString second = latestLink(QStringLiteral("burosuz@demo-hukuk.example"));
    // A resend issues a new token rather than mailing the old one again.
    ASSERT_NE(first, second);
    // The superseded token is refused even for the invited account itself.
    EXPECT_TRUE(openLink(first, QStringLiteral("burosuz@demo-hukuk.example"))
                    .contains(QStringLiteral("geçersiz veya daha önce kullanılmış")));

    // Forwarded to another account: refused, and the invitee can still use it.
    EXPECT_TRUE(openLink(second, QStringLiteral("avukat@demo-hukuk.example"))
                    .contains(QStringLiteral("başka bir e-posta adresine")));
    EXPECT_EQ(openLink(second, QStringLiteral("burosuz@demo-hukuk.example")), QStringLiteral("joined"));
    const qint64 joined = membershipOf(QStringLiteral("burosuz@demo-hukuk.example"));
    ASSERT_GT(joined, 0);
    // The query selects role_key but reads roleKey, so row() hands columns back under camel-case
    // names; the same holds for the limit columns below.
    EXPECT_EQ(store()
                  .row(QStringLiteral("SELECT role_key FROM memberships WHERE id = ?"), {joined})
                  ->value(QStringLiteral("roleKey"))
                  .toString(),
              "lawyer");
    const auto limit = store().row(
        QStringLiteral("SELECT credit_limit, limit_period FROM member_credit_limits WHERE membership_id = ?"),
        {joined});
    ASSERT_TRUE(limit);
    // 50 is the amount typed in invite(), stored against the new membership.
    EXPECT_EQ(limit->value(QStringLiteral("creditLimit")).toInteger(), 50);
    EXPECT_EQ(limit->value(QStringLiteral("limitPeriod")).toString(), "MONTHLY");
    // Once used, the link is refused with the same text as a superseded one.
    EXPECT_TRUE(openLink(second, QStringLiteral("burosuz@demo-hukuk.example"))
                    .contains(QStringLiteral("geçersiz veya daha önce kullanılmış")));

    // An expired link (the service clock moved past its week).
    invite(owner, QStringLiteral("sahip@kuzey-hukuk.example"), QStringLiteral("member"), {});
    const QString kuzey = latestLink(QStringLiteral("sahip@kuzey-hukuk.example"));
    // 8 × 86,400 = 691,200 seconds moves the service clock one day past the link's week.
    service->context().advanceClock(8 * 24 * 3600);
    EXPECT_TRUE(openLink(kuzey, QStringLiteral("sahip@kuzey-hukuk.example")).contains(QStringLiteral("süresi dolmuş")));
}

TEST_F(TeamAgainstService, TheUsagePageShowsALawyersDocumentsNotificationsAndCredits)
{
    // A lawyer of the demo office without seeded history.
    const qint64 lawyer = membershipOf(QStringLiteral("dogrulanmamis@demo-hukuk.example"));
    // The office, its first case and its first client are read from the store so the planted rows
    // point at real records.
    const qint64 user = store().scalar(QStringLiteral("SELECT user_id FROM memberships WHERE id = ?"), {lawyer});
    const qint64 office =
        store().scalar(QStringLiteral("SELECT organization_id FROM memberships WHERE id = ?"), {lawyer});
    const qint64 kase =
        store().scalar(QStringLiteral("SELECT id FROM cases WHERE organization_id = ? ORDER BY id LIMIT 1"), {office});
    const qint64 client = store().scalar(
        QStringLiteral("SELECT id FROM clients WHERE organization_id = ? ORDER BY id LIMIT 1"), {office});
    // Timestamps come from the service's clock, not the wall clock, so the rows fall inside the
    // service's own last seven days.
    const QString now = service->context().nowIso();
    // Two documents make the uploaded-documents figure 2.
    for (int i = 0; i < 2; ++i)
        store().exec(QStringLiteral("INSERT INTO documents (organization_id, case_id, file_name, file_kind, "
                                    "size_bytes, storage_name, uploaded_by, analysis_outcome, "
                                    "processing_at_ms, ready_at_ms, created_at, updated_at) VALUES (?, ?, 'a.pdf', "
                                    "'PDF', 10, 'x', ?, 'READY', 0, 0, ?, ?)"),
                     {office, kase, user, now, now});
    // One notification awaiting approval makes the created-notifications figure 1.
    store().exec(
        QStringLiteral("INSERT INTO notification_events (organization_id, client_id, source_type, source_id, "
                       "source_version, topic, title, body_text, channels, "
                       "recipients, status, request_hash, approval_content_hash, created_by, created_at, updated_at) "
                       "VALUES (?, ?, 'MANUAL', 'x', '1', 'GENERAL', 'Başlık', 'Metin', '[\"EMAIL\"]', '{}', "
                       "'PENDING_APPROVAL', 'h', 'h', ?, ?, ?)"),
        {office, client, user, now, now});
    // Three committed entries of 2 credits each: summary 2 + 2 = 4, analysis 2, total spent 6.
    for (const char *feature : {"norvak.ai.summary", "norvak.ai.summary", "norvak.ai.analysis"})
        store().exec(QStringLiteral("INSERT INTO credit_ledger (organization_id, membership_id, user_id, feature_key, "
                                    "quantity, status, created_at, committed_at) "
                                    "VALUES (?, ?, ?, ?, 2, 'COMMITTED', ?, ?)"),
                     {office, lawyer, user, QString::fromLatin1(feature), now, now});

    AppHarness owner(*deployment);
    // A deep link to the member's page; after sign-in the router returns to it.
    owner.app->show(QStringLiteral("/app/team/") + QString::number(lawyer));
    ASSERT_TRUE(owner.waitForPath(QStringLiteral("/app/login")));
    owner.signIn(QStringLiteral("sahip@demo-hukuk.example"), kDemoPassword);
    ASSERT_TRUE(owner.waitForPath(QStringLiteral("/app/team/") + QString::number(lawyer)));
    ui::TestView &tv = *owner.view;
    // The breakdown must be on screen before the period changes, so the later wait sees the
    // reloaded page.
    ASSERT_TRUE(owner.waitForText(QStringLiteral("Kredi dağılımı"))) << tv.html().toStdString();
    tv.change(ui::byId(QStringLiteral("team-usage-period")), QStringLiteral("7"));
    // Both the period label and the breakdown must be present, so the figures are read after the
    // seven-day data has arrived.
    ASSERT_TRUE(tv.waitFor([&] {
        return tv.hasText(QStringLiteral("Son 7 gün · Türkiye saati")) && tv.hasText(QStringLiteral("Kredi dağılımı"));
    })) << tv.html().toStdString();
    // Finds the label in the HTML and takes the first value element after it, which works because
    // each figure's value follows its label in the markup.
    const auto figure = [&](const QString &label) {
        const QString html = tv.html();
        const int at = html.indexOf(label);
        const QRegularExpression value(QStringLiteral("team-figure__value\">([0-9.]+)<"));
        return value.match(html, at).captured(1);
    };
    EXPECT_EQ(figure(QStringLiteral("Yüklenen belge")), QStringLiteral("2"));
    EXPECT_EQ(figure(QStringLiteral("Oluşturulan bilgilendirme")), QStringLiteral("1"));
    EXPECT_EQ(figure(QStringLiteral("Harcanan kredi")), QStringLiteral("6"));
    // The label and the amount are adjacent nodes, so their joined text has no space between them.
    EXPECT_TRUE(tv.hasText(QStringLiteral("Belge özeti4 kredi"))) << tv.tree().textContent().toStdString();
    EXPECT_TRUE(tv.hasText(QStringLiteral("Belge analizi2 kredi")));
    EXPECT_TRUE(tv.has(ui::byRole(QStringLiteral("img"), QStringLiteral("Belge"))) ||
                tv.hasText(QStringLiteral("Belge")));

    // Ids that are no membership id never reach the service.
    for (const QString &bad : {QStringLiteral("12a"), QStringLiteral("0")}) {
        owner.app->router().navigate(QStringLiteral("/app/team/") + bad);
        ASSERT_TRUE(owner.waitForText(QStringLiteral("Geçersiz ekip üyesi"))) << bad.toStdString();
        EXPECT_FALSE(tv.hasText(QStringLiteral("Üye kullanımı hazırlanıyor…")));
    }
}

TEST_F(TeamAgainstService, ARoleChangedElsewhereFirstLocksTheDialogIntoReloading)
{
    const qint64 lawyer = membershipOf(QStringLiteral("avukat@demo-hukuk.example"));
    AppHarness owner(*deployment);
    owner.app->show(QStringLiteral("/app/team"));
    ASSERT_TRUE(owner.waitForPath(QStringLiteral("/app/login")));
    owner.signIn(QStringLiteral("sahip@demo-hukuk.example"), kDemoPassword);
    ui::TestView &tv = *owner.view;
    // The role button's id is "team-role-m" followed by the membership id.
    const QString roleButton = QStringLiteral("team-role-m") + QString::number(lawyer);
    ASSERT_TRUE(tv.waitFor([&] { return tv.has(ui::byId(roleButton)); })) << tv.html().toStdString();
    tv.click(ui::byId(roleButton));
    ASSERT_TRUE(owner.waitForText(QStringLiteral("Seçilen rolün yetkileri")));
    // Another manager changes the same member while the dialog is open.
    service->context().advanceClock(1);
    store().exec(QStringLiteral("UPDATE memberships SET role_key = 'member', updated_at = ? WHERE id = ?"),
                 {service->context().nowIso(), lawyer});
    // The owner picks the very role already set elsewhere; the save is still refused, so the
    // dialog compares the record it loaded, not the chosen value.
    tv.change(ui::byId(QStringLiteral("team-role-select")), QStringLiteral("member"));
    tv.click(ui::byRole(QStringLiteral("button"), QStringLiteral("Rol değişikliğini kaydet")));
    ASSERT_TRUE(owner.waitForText(QStringLiteral("Listeyi yenileyip güncel rolü yeniden inceleyin.")))
        << tv.html().toStdString();
    EXPECT_TRUE(tv.hasText(QStringLiteral("Üyenin rolü siz incelerken değişmiş.")));
    EXPECT_TRUE(tv.has(ui::byRole(QStringLiteral("button"), QStringLiteral("Listeyi yenile"))));
    // The save button is gone, so the only way on is a reload.
    EXPECT_FALSE(tv.has(ui::byRole(QStringLiteral("button"), QStringLiteral("Rol değişikliğini kaydet"))));
    tv.click(ui::byRole(QStringLiteral("button"), QStringLiteral("Listeyi yenile")));
    // Reloading closes the role dialog.
    ASSERT_TRUE(tv.waitFor([&] { return !tv.hasText(QStringLiteral("Seçilen rolün yetkileri")); }));
}

TEST_F(TeamAgainstService, TheLimitDialogSavesOnlyAChangedValidAmount)
{
    const qint64 member = membershipOf(QStringLiteral("asistan@demo-hukuk.example")); // no limit in the seed
    AppHarness owner(*deployment);
    owner.app->show(QStringLiteral("/app/team"));
    ASSERT_TRUE(owner.waitForPath(QStringLiteral("/app/login")));
    owner.signIn(QStringLiteral("sahip@demo-hukuk.example"), kDemoPassword);
    ui::TestView &tv = *owner.view;
    // Built like the role button: "team-credit-m" plus the membership id.
    const QString creditButton = QStringLiteral("team-credit-m") + QString::number(member);
    ASSERT_TRUE(tv.waitFor([&] { return tv.has(ui::byId(creditButton)); })) << tv.html().toStdString();
    tv.click(ui::byId(creditButton));
    ASSERT_TRUE(owner.waitForText(QStringLiteral("Kredi limitini düzenle")));
    // Re-queries the button on every call, so each check reflects the current amount.
    const auto saveDisabled = [&] {
        return tv.get(ui::byRole(QStringLiteral("button"), QStringLiteral("Limiti kaydet")))
            .hasAttribute(QStringLiteral("disabled"));
    };
    // No limit and no period: unlimited, nothing to save.
    EXPECT_TRUE(tv.get(ui::byId(QStringLiteral("team-limit-kind-unlimited"))).hasAttribute(QStringLiteral("checked")));
    EXPECT_TRUE(saveDisabled());
    // The amount field is filled only after switching the kind to limited.
    tv.change(ui::byId(QStringLiteral("team-limit-kind-limited")), QStringLiteral("limited"), true);
    // A fraction, a negative number, an exponent and 2,147,483,648 (one past the 32-bit maximum
    // 2,147,483,647) each keep saving disabled.
    for (const QString &bad :
         {QStringLiteral("7.5"), QStringLiteral("-1"), QStringLiteral("1e3"), QStringLiteral("2147483648")}) {
        tv.setValue(ui::byId(QStringLiteral("team-limit-amount")), bad);
        EXPECT_TRUE(saveDisabled()) << bad.toStdString();
    }
    // Leading zeros are accepted and stored as 7.
    tv.setValue(ui::byId(QStringLiteral("team-limit-amount")), QStringLiteral("007"));
    ASSERT_FALSE(saveDisabled());
    tv.click(ui::byRole(QStringLiteral("button"), QStringLiteral("Limiti kaydet")));
    ASSERT_TRUE(owner.waitForText(QStringLiteral("Üyenin kredi limiti güncellendi.")));
    const auto stored = store().row(
        QStringLiteral("SELECT credit_limit, limit_period FROM member_credit_limits WHERE membership_id = ?"),
        {member});
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value(QStringLiteral("creditLimit")).toInteger(), 7);
    // No period was chosen in this dialog, so the stored period is BILLING_PERIOD.
    EXPECT_EQ(stored->value(QStringLiteral("limitPeriod")).toString(), "BILLING_PERIOD");
}

TEST_F(TeamAgainstService, MemberNamesForOtherScreens)
{
    AppHarness owner(*deployment);
    owner.app->show(QStringLiteral("/app/team"));
    ASSERT_TRUE(owner.waitForPath(QStringLiteral("/app/login")));
    owner.signIn(QStringLiteral("sahip@demo-hukuk.example"), kDemoPassword);
    ASSERT_TRUE(owner.waitForPath(QStringLiteral("/app/team")));
    // The office is chosen once the page is shown.
    ASSERT_TRUE(owner.view->waitFor([&] { return owner.view->has(ui::byId(QStringLiteral("team-list-search"))); }));
    shell::AppServices &services = owner.workspace().services();
    const qint64 lawyer =
        store().scalar(QStringLiteral("SELECT id FROM users WHERE email = 'avukat@demo-hukuk.example'"));
    // A user who belongs to another office, not to the demo office.
    const qint64 stranger =
        store().scalar(QStringLiteral("SELECT id FROM users WHERE email = 'sahip@kuzey-hukuk.example'"));
    // User ids travel as JSON numbers, hence the double; a member of the office resolves to the
    // name.
    EXPECT_EQ(QCoro::waitFor(organization::memberDisplayName(services, QJsonValue(double(lawyer)))),
              QStringLiteral("Zeynep Kaya"));
    // A user outside the office gets the fallback label followed by the user id.
    EXPECT_EQ(QCoro::waitFor(organization::memberDisplayName(services, QJsonValue(double(stranger)))),
              QStringLiteral("Kullanıcı #") + QString::number(stranger));
    // An empty value stands for the system rather than any user.
    EXPECT_EQ(QCoro::waitFor(organization::memberDisplayName(services, QJsonValue())), QStringLiteral("Sistem"));
}

} // namespace
} // namespace norvak::test
