// The portal screens against the scriptable test peer: the grant list of a case, closing a grant,
// the client's messages, and opening a grant that survives a lost answer without a second grant.
#include "records/records_harness.h"

#include "app/core/offices/membership_service.h"
#include "app/portal/portal_screens.h"

#include <QJsonDocument>

using namespace norvak;
using namespace norvak::test;

namespace {

// Base path of the grant endpoints; messages, revoke and documents paths hang under a grant id.
const QString kGrants = QStringLiteral("/api/norvak/client-portal-grants");

// A successful envelope with status 200 around the given data.
Answer ok(const QJsonValue &data)
{
    return Answer::envelope(200, true, QStringLiteral("ok"), data);
}

// One active membership in office 7, whose owner is user 5, the same id that ctx.userId returns;
// role sets whether a manager is signed in.
QJsonArray memberships(const QString &role)
{
    return QJsonArray{QJsonObject{{"id", 1},
                                  {"userId", 5},
                                  {"organizationId", 7},
                                  {"roleKey", role},
                                  {"isActive", true},
                                  {"status", "active"},
                                  {"organization", QJsonObject{{"id", 7}, {"isActive", true}, {"ownerUserId", 5}}}}};
}

// Case 12 with one client, id 21, the client every grant here points at.
QJsonObject caseRecord()
{
    return QJsonObject{{"id", 12},
                       {"number", "2024/15 E."},
                       {"court", "İstanbul 3. İş Mahkemesi"},
                       {"clients", QJsonArray{QJsonObject{{"id", 21}, {"name", "Ayşe Yılmaz"}}}}};
}

// A grant of client 21 on case 12 sharing document 41; keys in extra replace the defaults,
// including setting one to null.
QJsonObject grant(int id, const QJsonObject &extra = {})
{
    QJsonObject g{{"id", id},
                  {"clientId", 21},
                  {"caseId", 12},
                  {"clientEmail", "ayse@ornek.test"},
                  {"documentIds", QJsonArray{41}},
                  {"createdAt", "2026-03-01T09:00:00Z"},
                  {"accessStatus", "ACTIVE"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        g.insert(it.key(), it.value());
    return g;
}

// Builds one portal screen over a PortalContext wired to the harness, with navigation, clipboard
// and clock replaced by recorders and fixed values.
struct Page {
    Page(RecordsHarness &h, const std::function<std::unique_ptr<ui::Screen>(portal::PortalContext)> &make)
        : service(*h.api), memberships(*h.api),
          view([this] { return screen ? screen->render() : ui::fragment(); }, &h.timers)
    {
        portal::PortalContext ctx;
        // The records context supplies the access check and the organization id.
        records::RecordsContext r = h.context(view.view());
        ctx.view = &view.view();
        ctx.timers = &h.timers;
        ctx.service = &service;
        ctx.records = &h.service;
        ctx.queries = &h.queries;
        ctx.access = r.access;
        ctx.organizationId = r.organizationId;
        ctx.userId = [] { return std::optional<qint64>(5); };
        ctx.memberships = [this] { return memberships.getCurrent(); };
        // Navigation is recorded, not performed, so tests can check where the screen wanted to go.
        ctx.navigate = [this](const QString &path, bool) { navigated << path; };
        // The clipboard stub keeps the text and reports success.
        ctx.copyText = [this](const QString &text) {
            copied = text;
            return true;
        };
        // Fixed at 10:00 UTC, so the earliest end day is the next day.
        ctx.now = [] { return QDateTime::fromString("2026-03-14T10:00:00Z", Qt::ISODate); };
        ctx.publicSiteUrl = QStringLiteral("https://site.norvak.test/tr/");
        screen = make(ctx);
        // The first invalidation after the screen exists makes the view render it.
        view.view().invalidate();
    }
    portal::PortalGrantService service;
    core::MembershipService memberships;
    QStringList navigated;
    QString copied;
    std::unique_ptr<ui::Screen> screen;
    // Declared last, it is built after the fields its render lambda reads and destroyed before the
    // screen.
    ui::TestView view;
};

// Queues the start-up answers a portal screen needs: the current membership, the cases and the
// clients with their e-mail.
void serveOffice(RecordsHarness &h, const QString &role = QStringLiteral("owner"))
{
    h.server.queue("GET", "/api/platform-memberships/current", ok(memberships(role)));
    h.server.queue("GET", "/api/norvak/cases", RecordsHarness::page({caseRecord()}, 1, false));
    h.server.queue("GET", "/api/norvak/clients",
                   RecordsHarness::page(
                       {QJsonObject{{"id", 21}, {"name", "Ayşe Yılmaz"}, {"email", "ayse@ornek.test"}}}, 1, false));
}

} // namespace

TEST(PortalGrantList, ShowsGrantsOfTheCaseClosesOneAndReadsMessagesAsText)
{
    RecordsHarness h;
    serveOffice(h);
    // Grant 4 has a null verdict and a revokedAt date, so the rules show it as removed.
    QJsonArray grants{grant(3), grant(4, {{"accessStatus", QJsonValue::Null}, {"revokedAt", "2026-03-02T09:00:00Z"}})};
    // A handler instead of a queued answer, so each reload returns whatever `grants` holds at that
    // moment.
    h.server.handle("GET", kGrants, [&](const RecordedRequest &) { return ok(grants); });
    h.server.queue(
        "GET", kGrants + "/3/messages",
        Answer::json(200,
                     {{"success", true},
                      {"data", QJsonArray{QJsonObject{{"id", 1},
                                                      {"bodyText", "Merhaba,\nduruşma ne zaman?<script>x</script>"},
                                                      {"createdAt", "2026-03-10T08:00:00Z"}}}},
                      {"meta", QJsonObject{{"total", 1}, {"hasNextPage", false}}}}));
    h.server.queue("POST", kGrants + "/3/revoke", ok(QJsonValue::Null));
    Page page(h, [](portal::PortalContext ctx) { return portal::makePortalGrantListScreen(ctx, "12"); });
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Kaldırıldı"); })) << view.html().toStdString();
    // The portal address is derived from publicSiteUrl, with its language path replaced.
    EXPECT_TRUE(view.hasText("https://site.norvak.test/portal"));
    // The first grant request is filtered by the case shown.
    EXPECT_TRUE(h.server.requestsTo(kGrants).at(0).target.contains("caseId=12"));
    // The closed grant (no verdict, revokedAt set) offers neither a close nor a document edit.
    EXPECT_TRUE(view.has(ui::byId("portal-revoke-3")));
    EXPECT_FALSE(view.has(ui::byId("portal-revoke-4")));
    EXPECT_FALSE(view.has(ui::byId("portal-docs-4")));

    view.click(ui::byId("portal-copy"));
    EXPECT_EQ(page.copied, QStringLiteral("https://site.norvak.test/portal"));
    EXPECT_TRUE(view.hasText("Bağlantı kopyalandı."));

    view.click(ui::byId("portal-messages-3"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Müvekkilden · "); })) << view.html().toStdString();
    EXPECT_TRUE(view.hasText("Müvekkilin portal mesajları"));
    const QString html = view.html();
    // The newline becomes <br> and the script tags are escaped, so the message shows as text.
    EXPECT_TRUE(html.contains("Merhaba,<br>duruşma ne zaman?&lt;script&gt;x&lt;/script&gt;")) << html.toStdString();
    EXPECT_TRUE(view.hasText("Sayfa 1 · 1 mesaj"));

    // Changed before the revoke, so the reload that follows sees grant 3 closed.
    grants = QJsonArray{grant(3, {{"accessStatus", "REVOKED"}, {"revokedAt", "2026-03-14T10:00:00Z"}})};
    // Escape closes the messages dialog before the revoke button is used.
    view.press(ui::byRole("dialog"), "Escape");
    view.click(ui::byId("portal-revoke-3"));
    EXPECT_TRUE(view.hasText("Ayşe Yılmaz için bu dosya paylaşımı kapatılsın mı?"));
    view.click(ui::byRole("button", "Paylaşımı kapat"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Dosya paylaşımı kapatıldı."); })) << view.html().toStdString();
    // One confirmation sends exactly one revoke request.
    EXPECT_EQ(h.server.count(kGrants + "/3/revoke"), 1);
    ASSERT_TRUE(view.waitFor([&] { return !view.has(ui::byId("portal-revoke-3")); })) << view.html().toStdString();
}

TEST(PortalGrantList, ALawyerWhoIsNotAManagerIsTurnedAway)
{
    RecordsHarness h;
    serveOffice(h, QStringLiteral("lawyer"));
    Page page(h, [](portal::PortalContext ctx) { return portal::makePortalGrantListScreen(ctx, "12"); });
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Yönetici yetkisi gerekli"); })) << view.html().toStdString();
    // A lawyer who is no manager is turned away before any grant request goes out.
    EXPECT_EQ(h.server.count(kGrants), 0);
}

TEST(PortalGrantForm, OpensAGrantWithItsDocumentAndARetryResendsTheSameKey)
{
    RecordsHarness h;
    serveOffice(h);
    // Document 41 is finished and 42 still processing, so only 41 may be offered.
    h.server.queue("GET", "/api/norvak/documents",
                   Answer::json(200, {{"success", true},
                                      {"data", QJsonArray{QJsonObject{{"id", 41},
                                                                      {"title", "Bilirkişi raporu"},
                                                                      {"status", "SUCCEEDED"},
                                                                      {"clientIds", QJsonArray{21}}},
                                                          QJsonObject{{"id", 42},
                                                                      {"title", "Taslak dilekçe"},
                                                                      {"status", "PROCESSING"},
                                                                      {"clientIds", QJsonArray{21}}}}},
                                      {"meta", QJsonObject{{"hasNextPage", false}}}}));
    // The first answer is lost on the way back; the second reaches the form.
    Answer dropped;
    // A dropped answer is not delivered, as if it were lost on the way back.
    dropped.drop = true;
    bool lose = true;
    h.server.handle("POST", kGrants, [&](const RecordedRequest &) {
        return lose ? dropped : ok(QJsonObject{{"id", 3}});
    });
    QString openedCase, openedNotice;
    Page page(h, [&](portal::PortalContext ctx) {
        // The callback receives the case id and the notice text once the grant is open.
        return portal::makePortalGrantFormScreen(ctx, "12", [&](QString c, QString n) {
            openedCase = c;
            openedNotice = n;
        });
    });
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] {
        return view.has(ui::byLabel("Bilirkişi raporu")) && view.hasText("ayse@ornek.test");
    })) << view.html().toStdString();
    EXPECT_FALSE(view.has(ui::byLabel("Taslak dilekçe"))) << view.html().toStdString();
    // The date field starts at tomorrow, as earliestEndDay gives for 10:00 UTC.
    EXPECT_EQ(view.get(ui::byId("portal-new-end")).attribute("min"), QStringLiteral("2026-03-15"));
    view.toggle(ui::byId("portal-new-documents-doc-41"));
    view.change(ui::byId("portal-new-end"), "2026-03-13");
    view.click(ui::byId("portal-review"));
    EXPECT_TRUE(view.hasText("Erişim bitiş tarihi bugünden sonra olmalıdır."));
    // The error takes the focus, since the buttons sit at the form's foot.
    EXPECT_EQ(view.focusedId(), QStringLiteral("portal-form-error")); // the buttons are at the form's foot
    view.change(ui::byId("portal-new-end"), "2026-03-20");
    view.click(ui::byId("portal-review"));
    ASSERT_TRUE(view.hasText("İncele ve onayla"));
    EXPECT_TRUE(view.hasText("Bilirkişi raporu"));
    // The chosen day is shown as ending at the following midnight.
    EXPECT_TRUE(view.hasText("21 Mart 2026 00:00 tarihine kadar"));

    view.click(ui::byId("portal-open"));
    // A lost answer shows an alert and leaves the callback uncalled.
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byRole("alert")); })) << view.html().toStdString();
    EXPECT_TRUE(openedCase.isEmpty());
    lose = false;
    // The second click retries the same review, so it must reuse its key.
    view.click(ui::byId("portal-open"));
    ASSERT_TRUE(view.waitFor([&] { return !openedCase.isEmpty(); })) << view.html().toStdString();
    EXPECT_EQ(openedCase, QStringLiteral("12"));
    EXPECT_EQ(openedNotice,
              QStringLiteral("Dosya paylaşımı açıldı. Müvekkil e-posta adresini doğrulayarak portalda görebilir."));
    const auto posts = h.server.requestsTo(kGrants);
    // At least two POSTs: the lost one and the one that got through.
    ASSERT_GE(posts.size(), 2);
    const QJsonObject last = QJsonDocument::fromJson(posts.last().body).object();
    // Every POST carries the same key, so the service can tell a retry from a second grant.
    for (const RecordedRequest &post : posts)
        EXPECT_EQ(QJsonDocument::fromJson(post.body).object().value("idempotencyKey"), last.value("idempotencyKey"));
    EXPECT_EQ(last.value("documentIds").toArray(), QJsonArray{41});
    // The chosen day closes at 21:00 UTC, midnight in Turkey.
    EXPECT_EQ(last.value("expiresAt").toString(), QStringLiteral("2026-03-20T21:00:00.000Z"));
}

TEST(PortalGrantList, TheDocumentsDialogKeepsTicksAcrossPagesAndSavesTheWholeSelection)
{
    RecordsHarness h;
    serveOffice(h);
    h.server.handle("GET", kGrants, [](const RecordedRequest &) { return ok(QJsonArray{grant(3)}); });
    auto doc = [](int id, const char *title) {
        return QJsonObject{{"id", id}, {"title", title}, {"status", "SUCCEEDED"}, {"clientIds", QJsonArray{21}}};
    };
    // Page 1 holds document 41 and says more follows; page 2 holds 43 and ends the list.
    h.server.handle("GET", "/api/norvak/documents", [&](const RecordedRequest &r) {
        const bool second = r.target.contains("page=2");
        return Answer::json(
            200, {{"success", true},
                  {"data", second ? QJsonArray{doc(43, "Duruşma tutanağı")} : QJsonArray{doc(41, "Bilirkişi raporu")}},
                  {"meta", QJsonObject{{"hasNextPage", !second}}}});
    });
    h.server.queue("PUT", kGrants + "/3/documents", ok(QJsonValue::Null));
    Page page(h, [](portal::PortalContext ctx) { return portal::makePortalGrantListScreen(ctx, "12"); });
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byId("portal-docs-3")); })) << view.html().toStdString();
    view.click(ui::byId("portal-docs-3"));
    const QString first = QStringLiteral("portal-grant-documents-doc-41");
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byId(first)); })) << view.html().toStdString();
    // Document 41, already shared by grant 3, starts ticked.
    EXPECT_TRUE(view.get(ui::byId(first)).hasAttribute("checked"));
    EXPECT_TRUE(view.hasText("1 belge açık · Sayfa 1"));
    view.click(ui::byRole("button", "Sonraki belgeler"));
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byId("portal-grant-documents-doc-43")); }));
    view.toggle(ui::byId("portal-grant-documents-doc-43"));
    // The count covers ticks from both pages.
    EXPECT_TRUE(view.hasText("2 belge açık · Sayfa 2"));
    view.click(ui::byId("portal-documents-save"));
    ASSERT_TRUE(view.waitFor([&] {
        return h.server.count(kGrants + "/3/documents") == 1 && !view.hasText("Paylaşımı kaydet");
    })) << view.html().toStdString();
    // The body carries the whole selection across pages, not just the page last shown.
    EXPECT_EQ(QJsonDocument::fromJson(h.server.requestsTo(kGrants + "/3/documents").at(0).body).object(),
              (QJsonObject{{"documentIds", QJsonArray{41, 43}}}));
}
