// The communication history: deliveries and portal messages merged across pages, the channel tab
// and filters from the address, and where each item leads.
#include "screens_harness.h"

#include "app/notifications/communications/communication_screens.h"

using namespace norvak;
using namespace norvak::notifications;
using namespace norvak::test;

namespace {

// The view is built before screen is set, so its render function shows an empty fragment until the
// screen exists. The initial wait is not checked, leaving each test to assert what it expects.
struct HistoryPage {
    HistoryPage(ScreensHarness &h, const QString &address)
        : view([this] { return screen ? screen->render() : ui::fragment(); }, &h.timers)
    {
        // The screen gets a context bound to this view, and the parsed address sets its tab and
        // filters from the query.
        screen = makeCommunicationHistoryScreen(h.context(view.view()), ui::Location::parse(address));
        view.view().invalidate();
        view.waitFor([this] { return !view.hasText("İletişim geçmişi yükleniyor…"); });
    }
    std::unique_ptr<ui::Screen> screen;
    ui::TestView view;
};

// Every item shares client 11 and one creation time. Its approval time of 08:00Z is what the page
// shows as 11:00 in the test below.
QJsonObject item(const char *source, int id, const char *channel, int caseId, const char *status)
{
    return QJsonObject{{"source", source},
                       {"id", id},
                       {"channel", channel},
                       {"caseId", caseId},
                       {"clientId", 11},
                       {"status", status},
                       {"createdAt", "2026-01-02T09:00:00Z"},
                       {"approval", QJsonObject{{"occurredAt", "2026-01-02T08:00:00Z"}}}};
}

} // namespace

TEST(CommunicationHistory, MergesPagesAndLinksEachItemWhereItBelongs)
{
    ScreensHarness h;
    // Page one, then page two repeating one item (merged, not doubled).
    h.server.queue("GET", "/api/norvak/communication-timeline",
                   ok(QJsonObject{{"items", QJsonArray{item("DELIVERY", 5, "SMS", 21, "DELIVERED"),
                                                       item("PORTAL", 5, "PORTAL", 21, "RECEIVED")}},
                                  {"nextCursor", "p2"}}));
    // This second page has no nextCursor, so reading stops after it.
    h.server.queue("GET", "/api/norvak/communication-timeline",
                   ok(QJsonObject{{"items", QJsonArray{item("PORTAL", 5, "PORTAL", 21, "RECEIVED"),
                                                       item("DELIVERY", 6, "EMAIL", 22, "FAILED")}}}));
    // caseId=021 is dropped rather than read as 21. The case link still points to case 21 because
    // that comes from the item itself.
    HistoryPage page(h, "/app/communication-timeline?channel=PORTAL&caseId=021&status=RECEIVED");
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Müvekkilden alındı"); }));
    // The tab from the address; a case id with a leading zero is ignored.
    EXPECT_EQ(view.get(ui::byId("history-tabs-tab-PORTAL")).attribute("aria-selected"), "true");
    const ui::Node &link = view.get(ui::byRole("link", "Dosyayı incele"));
    EXPECT_EQ(link.attribute("href"), "#/app/cases/21");
    // With the PORTAL tab only the portal item is shown, and it offers a case link, not a delivery
    // link.
    EXPECT_FALSE(view.has(ui::byRole("link", "Bilgilendirme ayrıntısı")));
    EXPECT_TRUE(view.hasText("Avukat onay kaydı: 2 Ocak 2026 11:00"));

    // Another tab and another filter go into the address (replacing the entry).
    view.click(ui::byId("history-tabs-tab-all"));
    // Leaving the tab drops channel. The ignored caseId never reached the address, so only status
    // remains.
    EXPECT_EQ(h.replaced.last(), "/app/communication-timeline?status=RECEIVED");
    view.change(ui::byLabel("Durum"), "");
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byRole("link", "Bilgilendirme ayrıntısı")); }));
    // Three items remain after merging: deliveries 5 and 6 give two detail links, and the single
    // portal item gives one case link. A doubled portal item would make two case links.
    EXPECT_EQ(view.findAll(ui::byRole("link", "Bilgilendirme ayrıntısı")).size(), 2u);
    EXPECT_EQ(view.findAll(ui::byRole("link", "Dosyayı incele")).size(), 1u);
    // With the status filter cleared, the address carries no query at all.
    ASSERT_TRUE(view.waitFor([&] { return h.replaced.last() == "/app/communication-timeline"; }));
}

TEST(CommunicationHistory, NeedsTheReadRight)
{
    ScreensHarness h(QStringLiteral("owner"));
    // The owner role alone is not enough: without the read right the screen shows its access
    // notice and never asks for the timeline.
    h.permissions = {QStringLiteral("NORVAK_CLIENTS_READ")};
    HistoryPage page(h, "/app/communication-timeline");
    EXPECT_TRUE(page.view.hasText("Erişim gerekli"));
    EXPECT_EQ(h.server.count("/api/norvak/communication-timeline"), 0);
}
