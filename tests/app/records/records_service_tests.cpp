// The client and case screens of the whole application against norvak-service with the demo
// office, running in this process: what users type reaches the service as the office expects.
#include "shell/shell_harness.h"

#include "host/src/host.h"
#include "service.h"

#include <QJsonArray>

namespace norvak::test {
namespace {

// Every account that signedIn opens uses this one password, so the seeded demo office has to give
// all of these users the same password.
const QString kDemoPassword = QStringLiteral("Norvak.Demo2026");

// One service and one database serve the whole suite, so rows a test writes stay for later tests.
// Examples are a new client or a case taken back from the archive. For that reason the tests find
// their records with SQL conditions, not fixed ids.
class RecordScreens : public ::testing::Test {
protected:
    // Builds the service once for all tests. The low iteration count and the high failure limit
    // keep the many sign-ins (one per signedIn call) quick and keep them from being refused.
    static void SetUpTestSuite()
    {
        dir = new QTemporaryDir;
        ServiceConfig c;
        c.dataDir = dir->path();
        // A port of 0 lets the system choose free ports. The application learns where the service
        // listens from the deployment document read after start().
        c.apiPort = 0;
        c.sitePort = 0;
        c.passwordIterations = 1000;
        c.loginMaxFailures = 1000;
        // Fills the store with the demo office. The queries below rely on it: organization 1, the
        // sahip, yonetici and avukat accounts, and archived clients and cases.
        c.seed = QStringLiteral("demo");
        service = new NorvakService(c);
        // The service has to be running before its CA file and deployment document are read below.
        service->start();
        QString error;
        // Adds the service's own CA so the application's connections to it pass certificate
        // checks.
        ASSERT_TRUE(host::trustExtraCertificate(service->caFile(), &error)) << error.toStdString();
        // The service's deployment object is serialised and then parsed by the same host parser
        // the application uses, with the temporary directory as its base.
        const auto parsed = host::parseDeployment(QJsonDocument(service->deployment()).toJson(), dir->path());
        ASSERT_TRUE(parsed.settings) << parsed.error.toStdString();
        // Copied to the heap so it outlives the parse result and can be handed to every
        // AppHarness.
        deployment = new host::DeploymentSettings(*parsed.settings);
    }
    // The service is deleted before the directory, so it stops before its data directory is
    // removed.
    static void TearDownTestSuite()
    {
        delete service;
        delete deployment;
        delete dir;
    }

    // A signed-in application showing a workspace page.
    std::unique_ptr<AppHarness> signedIn(const QString &user, const QString &path)
    {
        // Each call builds a fresh application against the shared deployment, so tests can hold
        // several signed-in users at once.
        auto h = std::make_unique<AppHarness>(*deployment);
        h->app->show(QStringLiteral("/app/login"));
        h->signIn(user, kDemoPassword);
        // Reaching the overview proves the sign-in worked. This is an EXPECT, so on failure the
        // caller goes on and its later checks print the page HTML.
        EXPECT_TRUE(h->waitForPath(QStringLiteral("/app/overview"))) << h->view->html().toStdString();
        // Navigation happens only after sign-in, so protected pages open directly instead of
        // redirecting to login.
        h->app->router().navigate(path);
        h->view->settle();
        return h;
    }
    // Gives tests direct SQL access to the service's database, to arrange data and to check what
    // the screens saved.
    static Store &store() { return service->store(); }
    // Returns an empty object when no row matches. Columns come back under camel-case keys, as the
    // tests read them: company_name is companyName.
    static QJsonObject row(const QString &sql, const QVariantList &values = {})
    {
        return store().row(sql, values).value_or(QJsonObject{});
    }
    // Returns a single integer, such as a COUNT or an id, for the query.
    static qint64 scalar(const QString &sql, const QVariantList &values = {}) { return store().scalar(sql, values); }

    // Static so that SetUpTestSuite and TearDownTestSuite share them with every test; the raw
    // pointers are freed in TearDownTestSuite.
    static QTemporaryDir *dir;
    static NorvakService *service;
    static host::DeploymentSettings *deployment;
};
QTemporaryDir *RecordScreens::dir = nullptr;
NorvakService *RecordScreens::service = nullptr;
host::DeploymentSettings *RecordScreens::deployment = nullptr;

using ui::byId;
using ui::byRole;
using ui::byText;

TEST_F(RecordScreens, ClientListSearchesFiltersAndPages)
{
    // The list's count label has to match the non-archived clients of office 1, so archived rows
    // are left out here as well.
    const qint64 total = scalar("SELECT COUNT(*) FROM clients WHERE organization_id = 1 AND status <> 'ARCHIVED'");
    // The expected count once the preferred-language filter is set to ru-RU.
    const qint64 russian = scalar("SELECT COUNT(*) FROM clients WHERE organization_id = 1 AND status <> 'ARCHIVED' AND "
                                  "preferred_language = 'ru-RU'");
    auto h = signedIn(QStringLiteral("sahip"), QStringLiteral("/app/clients"));
    ui::TestView &v = *h->view;
    // Waits for the label "<count> kayıt" with the total computed above.
    ASSERT_TRUE(h->waitForText(QStringLiteral("%1 kayıt").arg(total))) << v.html().toStdString();
    EXPECT_TRUE(v.has(byRole("link", "Yeni Müvekkil")));
    // The first page's table text is kept so that page 2 can be shown to hold different rows.
    const QString firstRow = v.get(byRole("table")).textContent();
    v.click(byId("client-list-next"));
    // All three conditions are needed, because the page field can read 2 before the new rows have
    // replaced the old ones.
    ASSERT_TRUE(v.waitFor([&] {
        return v.valueOf(byId("client-list-page")) == "2" && !v.find(byRole("table"))->textContent().isEmpty() &&
               v.get(byRole("table")).textContent() != firstRow;
    }));
    // Changing a filter has to reset paging: the count reflects the filter and the page goes back
    // to 1.
    v.change(byId("client-list-filter-preferredLanguage"), QStringLiteral("ru-RU"));
    ASSERT_TRUE(h->waitForText(QStringLiteral("%1 kayıt").arg(russian))) << v.html().toStdString();
    EXPECT_EQ(v.valueOf(byId("client-list-page")), "1");
    // Clearing the filter with an empty value brings back the full list before the search part.
    v.change(byId("client-list-filter-preferredLanguage"), QString());
    // The first non-archived company by id, so the search has a name known to be in the list.
    const QString company = row("SELECT company_name FROM clients WHERE organization_id = 1 AND company_name IS NOT "
                                "NULL AND status <> 'ARCHIVED' ORDER BY id LIMIT 1")
                                .value("companyName")
                                .toString();
    // Only the first word is typed: for "Deneme Kimya A.Ş." the search text would be "Deneme".
    v.type(byId("client-list-search"), company.section(u' ', 0, 0));
    ASSERT_TRUE(v.waitFor([&] {
        // The total label disappearing shows that the list really narrowed, not just that the
        // company was among the unfiltered rows.
        return v.has(byRole("link", company)) && !v.hasText(QStringLiteral("%1 kayıt").arg(total));
    })) << v.html().toStdString();
    // The whole text is set at once; a query that matches nobody has to bring up the empty-result
    // message.
    v.setValue(byId("client-list-search"), QStringLiteral("zzqx yok böyle"));
    ASSERT_TRUE(h->waitForText(QStringLiteral("Aramanıza uygun müvekkil bulunamadı.")));
}

TEST_F(RecordScreens, ACompanyWithoutAPersonsNameIsSavedWithNullNames)
{
    // A yonetici account creates the client.
    auto h = signedIn(QStringLiteral("yonetici"), QStringLiteral("/app/clients/new"));
    ui::TestView &v = *h->view;
    ASSERT_TRUE(v.waitFor([&] { return v.has(byId("client-company")); })) << v.html().toStdString();
    // Only the company field is filled; the person's name is left empty on purpose.
    v.setValue(byId("client-company"), QStringLiteral("Deneme Kimya A.Ş."));
    v.type(byId("client-phone"), QStringLiteral("05321234567"));
    v.submit(byId("client-submit"));
    ASSERT_TRUE(h->waitForPath(QStringLiteral("/app/clients"))) << v.html().toStdString();
    // Looked up by company name because the new client's id is not known here.
    const QJsonObject saved = row("SELECT first_name, last_name, company_name, phone, preferred_channel FROM clients "
                                  "WHERE company_name = 'Deneme Kimya A.Ş.'");
    // An empty name has to be stored as NULL, not as an empty string.
    EXPECT_TRUE(saved.value("firstName").isNull());
    EXPECT_TRUE(saved.value("lastName").isNull());
    EXPECT_EQ(saved.value("phone").toString(), "+905321234567");
    EXPECT_EQ(saved.value("preferredChannel").toString(), "SMS"); // no e-mail: SMS is the first channel on
}

TEST_F(RecordScreens, EditingKeepsTopicPreferencesUnlessTheTogglesChangeAndAllOffKeepsTheChannel)
{
    // The newest active, approved client with both e-mail and phone, so every channel toggle on
    // the form is meaningful.
    const QJsonObject client = row("SELECT id FROM clients WHERE organization_id = 1 AND email IS NOT NULL AND phone "
                                   "IS NOT NULL AND status = 'ACTIVE' "
                                   "AND approval_status = 'APPROVED' ORDER BY id DESC LIMIT 1");
    const qint64 id = client.value("id").toInteger();
    // Preferences with only WhatsApp eligible and one topic override. They have to survive an edit
    // that leaves the toggles alone.
    const QString payload = QStringLiteral(
        R"({"emailEligible":false,"smsEligible":false,"whatsappEligible":true,"topicDefaults":{},"overrides":[{"topic":"DOCUMENT_READY","channel":"WHATSAPP","enabled":false}]})");
    // Written straight into the store, replacing any existing row, so the form loads exactly this
    // payload.
    store().exec("INSERT OR REPLACE INTO client_preferences (client_id, payload, updated_at) VALUES (?, ?, "
                 "'2026-01-01T00:00:00Z')",
                 {id, payload});
    auto h = signedIn(QStringLiteral("sahip"), QStringLiteral("/app/clients/%1/edit").arg(id));
    ui::TestView &v = *h->view;
    ASSERT_TRUE(v.waitFor([&] { return v.has(byId("client-submit")); })) << v.html().toStdString();
    // Only the name changes; none of the channel toggles are touched.
    v.setValue(byId("client-name"), QStringLiteral("Yeni Ad Soyad"));
    v.submit(byId("client-submit"));
    ASSERT_TRUE(h->waitForPath(QStringLiteral("/app/clients/%1").arg(id))) << v.html().toStdString();
    // The stored payload has to stay byte for byte the same, because the toggles were not changed.
    EXPECT_EQ(row("SELECT payload FROM client_preferences WHERE client_id = ?", {id}).value("payload").toString(),
              payload);
    // "Yeni Ad Soyad" is stored with first_name "Yeni", which is the first word of the typed name.
    EXPECT_EQ(row("SELECT first_name FROM clients WHERE id = ?", {id}).value("firstName").toString(), "Yeni");

    // Only WhatsApp was on, so it became the preferred channel; with every toggle off the client
    // keeps it (not the e-mail it also has).
    const QString preferred =
        row("SELECT preferred_channel FROM clients WHERE id = ?", {id}).value("preferredChannel").toString();
    EXPECT_EQ(preferred, "WHATSAPP");
    // The edit form is reopened so it loads the saved state before the toggles are turned off.
    h->app->router().navigate(QStringLiteral("/app/clients/%1/edit").arg(id));
    ASSERT_TRUE(v.waitFor([&] { return v.has(byId("client-submit")); }));
    // Each of the three channel toggles is changed with false, turning every channel off.
    for (const char *channel : {"email", "sms", "whatsapp"})
        v.change(byId(QStringLiteral("client-channel-") + channel), QStringLiteral("on"), false);
    v.submit(byId("client-submit"));
    ASSERT_TRUE(h->waitForPath(QStringLiteral("/app/clients/%1").arg(id))) << v.html().toStdString();
    // With no channel on, the preferred channel stays WhatsApp, even though the client also has an
    // e-mail address.
    EXPECT_EQ(row("SELECT preferred_channel FROM clients WHERE id = ?", {id}).value("preferredChannel").toString(),
              preferred);
    const QJsonObject prefs =
        QJsonDocument::fromJson(row("SELECT payload FROM client_preferences WHERE client_id = ?", {id})
                                    .value("payload")
                                    .toString()
                                    .toUtf8())
            .object();
    // The default of true makes a missing key fail the check instead of passing it.
    EXPECT_FALSE(prefs.value("emailEligible").toBool(true));
    EXPECT_FALSE(prefs.value("smsEligible").toBool(true));
}

TEST_F(RecordScreens, AnArchivedClientOrCaseSavedFromItsFormStaysArchived)
{
    // The first archived client and the first archived approved case of office 1.
    const qint64 client =
        scalar("SELECT id FROM clients WHERE organization_id = 1 AND status = 'ARCHIVED' ORDER BY id LIMIT 1");
    const qint64 kase = scalar("SELECT id FROM cases WHERE organization_id = 1 AND status = 'ARCHIVED' AND "
                               "approval_status = 'APPROVED' ORDER BY id LIMIT 1");
    // Both ids have to be positive, or the edit pages below would open for a record that does not
    // exist.
    ASSERT_GT(client, 0);
    ASSERT_GT(kase, 0);
    auto h = signedIn(QStringLiteral("sahip"), QStringLiteral("/app/clients/%1/edit").arg(client));
    ui::TestView &v = *h->view;
    ASSERT_TRUE(v.waitFor([&] { return v.has(byId("client-submit")); })) << v.html().toStdString();
    EXPECT_TRUE(v.hasText(QStringLiteral("Arşivlenmiş müvekkil")));
    // An archived client's form offers no status field, so saving it cannot change the status.
    EXPECT_FALSE(v.has(byId("client-status")));
    v.setValue(byId("client-company"), QStringLiteral("Düzeltilmiş Unvan Ltd."));
    v.submit(byId("client-submit"));
    ASSERT_TRUE(h->waitForPath(QStringLiteral("/app/clients/%1").arg(client))) << v.html().toStdString();
    // Comparing the whole row checks both that the status stayed ARCHIVED and that the new company
    // name was saved.
    EXPECT_EQ(row("SELECT status, company_name FROM clients WHERE id = ?", {client}),
              (QJsonObject{{"status", "ARCHIVED"}, {"companyName", "Düzeltilmiş Unvan Ltd."}}));

    h->app->router().navigate(QStringLiteral("/app/cases/%1/edit").arg(kase));
    // Waits until the case submit button exists and is enabled, with a longer timeout of 15000 ms.
    ASSERT_TRUE(v.waitFor(
        [&] { return v.has(byId("case-submit")) && !v.get(byId("case-submit")).hasAttribute("disabled"); }, 15000))
        << v.html().toStdString();
    EXPECT_TRUE(v.hasText(QStringLiteral("Arşivdeki davanın durumu bu formdan değiştirilemez.")));
    v.setValue(byId("case-decision"), QStringLiteral("2026/5 K."));
    v.submit(byId("case-submit"));
    ASSERT_TRUE(h->waitForPath(QStringLiteral("/app/cases/%1").arg(kase))) << v.html().toStdString();
    EXPECT_EQ(row("SELECT status, decision_number FROM cases WHERE id = ?", {kase}),
              (QJsonObject{{"status", "ARCHIVED"}, {"decisionNumber", "2026/5 K."}}));
}

// Fills the case form with an archived case's court and number and submits it.
void submitDuplicateOf(AppHarness &h, const QJsonObject &archived)
{
    // A failed ASSERT here returns only from this helper, so the calling test carries on after it.
    ui::TestView &v = *h.view;
    ASSERT_TRUE(v.waitFor([&] { return v.has(byId("case-client-search")); })) << v.html().toStdString();
    // The search field is focused before typing; "a" has to match at least one client, and the
    // first option is picked.
    v.focusIn(byId("case-client-search"));
    v.type(byId("case-client-search"), QStringLiteral("a"));
    ASSERT_TRUE(v.waitFor([&] { return v.has(byId("case-client-search-option-0")); })) << v.html().toStdString();
    v.click(byId("case-client-search-option-0"));
    EXPECT_TRUE(v.hasText(QStringLiteral("Seçili müvekkiller")));
    // Court, case number and type are copied from the archived case, so the new case duplicates
    // it.
    v.setValue(byId("case-court"), archived.value("court").toString());
    v.setValue(byId("case-number"), archived.value("caseNumber").toString());
    v.setValue(byId("case-type"), archived.value("caseType").toString());
    // The submit button becomes enabled only once the form is complete.
    ASSERT_TRUE(v.waitFor([&] { return !v.get(byId("case-submit")).hasAttribute("disabled"); }))
        << v.html().toStdString();
    v.submit(byId("case-submit"));
    // The service has to recognise the duplicate and report that the case is in the archive.
    ASSERT_TRUE(h.waitForText(QStringLiteral("Bu dava arşivde"))) << v.html().toStdString();
}

TEST_F(RecordScreens, ADuplicateArchivedNumberIsRestoredByAManagerOnly)
{
    // The newest archived, approved case of office 1 is the one to duplicate.
    const QJsonObject archived =
        row("SELECT id, court, case_number, case_type FROM cases WHERE organization_id = 1 AND status = 'ARCHIVED' "
            "AND approval_status = 'APPROVED' ORDER BY id DESC LIMIT 1");
    const qint64 id = archived.value("id").toInteger();
    {
        auto lawyer = signedIn(QStringLiteral("avukat"), QStringLiteral("/app/cases/new"));
        submitDuplicateOf(*lawyer, archived);
        // A lawyer is only told to ask the office owner or a managing lawyer; no restore button is
        // offered.
        EXPECT_TRUE(lawyer->view->hasText(
            QStringLiteral("Arşivden geri almak için büro sahibi veya yönetici avukata başvurun.")));
        EXPECT_FALSE(lawyer->view->has(byRole("button", "Arşivden geri al")));
    }
    auto manager = signedIn(QStringLiteral("yonetici"), QStringLiteral("/app/cases/new"));
    submitDuplicateOf(*manager, archived);
    // The manager restores the case. From here on the shared store holds this case as no longer
    // archived.
    manager->view->click(byRole("button", "Arşivden geri al"));
    // Restoring opens the archived case's own page, not a new case.
    ASSERT_TRUE(manager->waitForPath(QStringLiteral("/app/cases/%1").arg(id))) << manager->view->html().toStdString();
    EXPECT_NE(row("SELECT status FROM cases WHERE id = ?", {id}).value("status").toString(), "ARCHIVED");
    ASSERT_TRUE(manager->waitForText(archived.value("court").toString()));
}

TEST_F(RecordScreens, ALawyersNewClientIsSeenByAManagerButNotByAnotherLawyer)
{
    {
        // An avukat account creates the client; its form warns that manager approval is needed.
        auto lawyer = signedIn(QStringLiteral("avukat"), QStringLiteral("/app/clients/new"));
        ui::TestView &v = *lawyer->view;
        ASSERT_TRUE(v.waitFor([&] { return v.has(byId("client-name")); }));
        EXPECT_TRUE(v.hasText(QStringLiteral("Yönetici onayı gerekli")));
        v.setValue(byId("client-name"), QStringLiteral("Talepli Müvekkil Örnek"));
        v.type(byId("client-email"), QStringLiteral("talepli@ornek.example"));
        v.submit(byId("client-submit"));
        ASSERT_TRUE(lawyer->waitForPath(QStringLiteral("/app/clients"))) << v.html().toStdString();
    }
    // Found by first name: "Talepli Müvekkil Örnek" is stored with first_name "Talepli".
    const QString id = QString::number(scalar("SELECT id FROM clients WHERE first_name = 'Talepli'"));
    auto manager = signedIn(QStringLiteral("sahip"), QStringLiteral("/app/clients/") + id);
    // The owner can open the client and sees that it is waiting for approval.
    ASSERT_TRUE(manager->waitForText(QStringLiteral("Kayıt onay bekliyor"))) << manager->view->html().toStdString();
    EXPECT_TRUE(manager->view->has(byRole("heading", "Talepli Müvekkil Örnek")));
    // Another lawyer of the office gets the not-found message instead of the record; the timeout
    // here is 20000 ms.
    auto other = signedIn(QStringLiteral("kerem.aksoy@demo-hukuk.example"), QStringLiteral("/app/clients/") + id);
    ASSERT_TRUE(other->waitForText(QStringLiteral("Müvekkil bulunamadı"), 20000)) << other->view->html().toStdString();
}

TEST_F(RecordScreens, ALawyerAssignedToACaseGetsEditAccess)
{
    // The id of the demo lawyer who will be assigned.
    const qint64 buse = scalar("SELECT id FROM users WHERE email = 'buse.ergin@demo-hukuk.example'");
    // The first open, approved case in which this lawyer is neither the responsible lawyer nor a
    // member. COALESCE lets cases with no responsible lawyer qualify, and both placeholders take
    // the same user id.
    const qint64 kase = scalar(
        "SELECT id FROM cases k WHERE organization_id = 1 AND status <> 'ARCHIVED' AND approval_status = 'APPROVED' "
        "AND COALESCE(responsible_lawyer_id, 0) <> ? AND NOT EXISTS (SELECT 1 FROM record_members m WHERE m.kind = "
        "'case' "
        "AND m.record_id = k.id AND m.user_id = ?) ORDER BY id LIMIT 1",
        {buse, buse});
    const QString path = QStringLiteral("/app/cases/%1").arg(kase);
    {
        auto before = signedIn(QStringLiteral("buse.ergin@demo-hukuk.example"), path);
        ASSERT_TRUE(before->waitForText(QStringLiteral("Görüntüleme"))) << before->view->html().toStdString();
    }
    auto manager = signedIn(QStringLiteral("sahip"), path);
    ui::TestView &v = *manager->view;
    ASSERT_TRUE(v.waitFor([&] { return v.has(byRole("button", "Atanan kullanıcılar")); })) << v.html().toStdString();
    v.click(byRole("button", "Atanan kullanıcılar"));
    ASSERT_TRUE(v.waitFor([&] { return v.has(byId("case-assign-user")); })) << v.html().toStdString();
    // The assignment picker takes the user id as its value.
    v.change(byId("case-assign-user"), QString::number(buse));
    v.click(byRole("button", "Kullanıcı ata"));
    // Waits for the assigned name and for the saving button to go away, so the write has finished
    // before the store is read.
    ASSERT_TRUE(v.waitFor([&] {
        return v.hasText(QStringLiteral("Buse Ergin")) && !v.has(byRole("button", "Kaydediliyor…"));
    })) << v.html().toStdString();
    // Assignment from this dialog has to give EDIT access.
    EXPECT_EQ(row("SELECT access_level FROM record_members WHERE kind = 'case' AND record_id = ? AND user_id = ?",
                  {kase, buse})
                  .value("accessLevel")
                  .toString(),
              "EDIT");
    // A fresh sign-in by the same lawyer now shows the edit access label on the same case.
    auto after = signedIn(QStringLiteral("buse.ergin@demo-hukuk.example"), path);
    ASSERT_TRUE(after->waitForText(QStringLiteral("Düzenleme"))) << after->view->html().toStdString();
}

} // namespace
} // namespace norvak::test
