// The communications list: what each view asks for, how failed and retrying rows read, which
// rows offer a retry, archiving by record id, approving an event once however many of its rows
// are selected, and the 30-second re-read that waits while the window is hidden.
#include "screens_harness.h"

#include "app/notifications/communications/communication_screens.h"
#include "app/notifications/communications/delivery_display.h"

#include <QUrlQuery>

using namespace norvak;
using namespace norvak::notifications;
using namespace norvak::test;

namespace {

struct ListPage {
    // The handler is installed before the screen exists, so its first reads are answered. Every
    // read is recorded, and the limit tells a totals read from a page read.
    ListPage(ScreensHarness &h, const QString &address, std::function<QJsonArray(const QUrlQuery &)> rows)
        : view([this] { return screen ? screen->render() : ui::fragment(); }, &h.timers)
    {
        h.server.handle("GET", "/api/norvak/communications", [this, rows](const RecordedRequest &r) {
            // Everything after the first '?' is the query; an address without one gives an empty
            // query.
            const QUrlQuery q(r.target.section(u'?', 1));
            queries << q;
            // A one-row read is a totals read. It gets no items and a count of 4 for the
            // action-required filter or 2 otherwise, and the 4 reappears in the failed banner
            // text.
            if (q.queryItemValue("limit") == "1")
                return recordsPage(QJsonArray{}, 1, false, q.queryItemValue("failureState") == "ACTION_REQUIRED" ? 4 : 2);
            // Page reads get whatever rows the test supplies for that query.
            return recordsPage(rows(q));
        });
        screen = makeCommunicationListScreen(h.context(view.view()), ui::Location::parse(address));
        view.view().invalidate();
        // The page counts as ready once the loading text is gone and a ten-row page has been read,
        // then once two totals reads have happened. Neither wait is asserted here.
        view.waitFor([this] { return !view.hasText("Bilgilendirmeler yükleniyor…") && pageReads() > 0; });
        view.waitFor([this] { return totalsRead(); });
    }
    // True after two or more one-row reads, repeats included.
    bool totalsRead() const
    {
        int n = 0;
        for (const QUrlQuery &q : queries)
            n += q.queryItemValue("limit") == "1" ? 1 : 0;
        return n >= 2;
    }
    // Counts reads of a ten-row page, the figure the visibility test compares before and after.
    int pageReads() const
    {
        int n = 0;
        for (const QUrlQuery &q : queries)
            n += q.queryItemValue("limit") == "10" ? 1 : 0;
        return n;
    }
    // Scans from the newest read backwards and returns an empty query when no page has been read.
    QUrlQuery lastPageQuery() const
    {
        for (auto it = queries.crbegin(); it != queries.crend(); ++it)
            if (it->queryItemValue("limit") == "10")
                return *it;
        return {};
    }
    std::unique_ptr<ui::Screen> screen;
    ui::TestView view;
    // Every read the screen made, oldest first, totals reads included.
    QList<QUrlQuery> queries;
};

// Fields given by the test override the defaults key by key. For example, row(6,
// {{"channel","SMS"}}) becomes an SMS row with subject "Bildirim 6".
QJsonObject row(int id, QJsonObject fields)
{
    QJsonObject r{{"id", id}, {"clientId", 11}, {"channel", "EMAIL"}, {"subject", QStringLiteral("Bildirim %1").arg(id)},
                  {"createdAt", "2026-01-01T09:00:00Z"}};
    for (auto it = fields.begin(); it != fields.end(); ++it)
        r.insert(it.key(), it.value());
    return r;
}

} // namespace

TEST(CommunicationList, TheFailedViewFromTheAddressAndHowFailuresRead)
{
    ScreensHarness h;
    const QJsonArray rows{
        row(1, {{"status", "FAILED"}, {"notificationEventId", 71}, {"errorCode", "PROVIDER_REJECTED"},
                {"errorMessage", "Alıcı adresini sunucu reddetti"}, {"recipient", "ayse+reddet@ornek.test"}}),
        row(2, {{"status", "FAILED"}, {"notificationEventId", 72}, {"errorCode", "PROVIDER_OUTCOME_UNKNOWN"}}),
    };
    // view=failed picks the failed tab, while status=NOPE names no known status.
    ListPage page(h, "/app/communications?view=failed&status=NOPE", [&](const QUrlQuery &) { return rows; });
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Bildirim 1"); }));
    const QUrlQuery q = page.lastPageQuery();
    // The failed view asks the service only for rows needing action.
    EXPECT_EQ(q.queryItemValue("failureState"), "ACTION_REQUIRED");
    EXPECT_FALSE(q.hasQueryItem("status")); // an unknown status in the address is ignored
    EXPECT_EQ(view.get(ui::byId("communications-views-tab-failed")).attribute("aria-selected"), "true");
    // A PROVIDER_REJECTED row reads as an invalid address, shows the service's own message too,
    // and links to editing the contact.
    EXPECT_TRUE(view.hasText("E-posta adresi geçersiz"));
    EXPECT_TRUE(view.hasText("Alıcı adresini sunucu reddetti"));
    EXPECT_TRUE(view.has(ui::byRole("link", "İletişim bilgilerini düzenle")));
    // The outcome-unknown row offers no working retry; the other one does.
    const auto retries = view.findAll(ui::byRole("button", "Tekrar gönder"));
    // Both failed rows carry a retry button, but the outcome-unknown one is disabled and carries a
    // note explaining why.
    ASSERT_EQ(retries.size(), 2u);
    EXPECT_FALSE(retries[0]->hasAttribute("disabled"));
    EXPECT_TRUE(retries[1]->hasAttribute("disabled"));
    EXPECT_EQ(retries[1]->attribute("title"), kOutcomeUnknownNote);
    // The count of 4 comes from the totals read made with the failed filter.
    EXPECT_TRUE(view.waitFor([&] { return view.hasText("4 bildirim otomatik olarak gönderilemedi"); }));
}

TEST(CommunicationList, RetryingRowsShowTheirAttemptsAndAreReReadOnlyWhileVisible)
{
    ScreensHarness h;
    const QJsonArray rows{row(1, {{"status", "FAILED"}, {"notificationEventId", 71}, {"retryState", "AUTO_RETRY"},
                                  {"attemptCount", 2}, {"maxAttempts", 3}, {"recipient", "ayse+gecici@ornek.test"}})};
    ListPage page(h, "/app/communications", [&](const QUrlQuery &) { return rows; });
    ui::TestView &view = page.view;
    view.click(ui::byId("communications-views-tab-retrying"));
    ASSERT_TRUE(view.waitFor([&] { return page.lastPageQuery().queryItemValue("failureState") == "RETRYING"; }));
    // attemptCount 2 and maxAttempts 3 read as (deneme 2/3).
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Yeniden denenecek") && view.hasText("(deneme 2/3)"); }));
    EXPECT_TRUE(view.hasText("Gönderim tekrar denenecek"));

    // With the window hidden, thirty seconds pass without a page read.
    const int before = page.pageReads();
    h.visible = false;
    view.advance(30000);
    view.settle();
    EXPECT_EQ(page.pageReads(), before);
    h.visible = true;
    // Becoming visible triggers one read right away, and the next thirty seconds bring exactly one
    // more.
    emit view.view().pageVisibilityChanged(true);
    ASSERT_TRUE(view.waitFor([&] { return page.pageReads() == before + 1; }));
    view.advance(30000);
    ASSERT_TRUE(view.waitFor([&] { return page.pageReads() == before + 2; }));
}

TEST(CommunicationList, ArchiveGoesByRecordIdAndBulkApprovalSendsAnEventOnce)
{
    ScreensHarness h;
    const QJsonArray rows{
        row(5, {{"status", "SENT"}}), // no event
        row(6, {{"status", "PENDING_APPROVAL"}, {"notificationEventId", 80}, {"channel", "SMS"}, {"recipient", "+905551234567"},
                {"subject", "Duruşma tarihi"}, {"bodyText", "Duruşmanız 12 Mart'ta."}}),
        row(7, {{"status", "PENDING_APPROVAL"}, {"notificationEventId", 80}, {"channel", "EMAIL"}, {"recipient", "a@b.test"},
                {"subject", "Duruşma tarihi"}, {"bodyText", "Duruşmanız 12 Mart'ta."}}),
    };
    ListPage page(h, "/app/communications", [&](const QUrlQuery &) { return rows; });
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byLabel("Kaydı seç: Bildirim 5")); }));

    // Archiving row 5 goes to its own record id, since it has no event to act on.
    h.server.queue("DELETE", "/api/norvak/communications/5", ok(QJsonObject{}));
    view.click(ui::byRole("button", "Arşive taşı"));
    view.click(ui::byId("communications-confirm-confirm"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Bilgilendirme arşive taşındı."); }));
    EXPECT_EQ(h.server.count("/api/norvak/communications/5"), 1);

    // Rows 6 and 7 share a subject, so their two checkboxes carry the same label.
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byLabel("Kaydı seç: Duruşma tarihi")); }));
    QStringList boxes; // ids first: each toggle renders the tree anew
    for (const ui::Node *box : view.findAll(ui::byLabel("Kaydı seç: Duruşma tarihi")))
        boxes << box->attribute("id");
    ASSERT_EQ(boxes.size(), 2);
    for (const QString &id : boxes)
        view.toggle(ui::byId(id));
    // The event as the service stores it, with both rows listed as its deliveries.
    EventShape stored;
    stored.id = 80;
    stored.deliveries = QJsonArray{
        QJsonObject{{"id", 6}, {"channel", "SMS"}, {"destination", "+905551234567"}, {"title", "Duruşma tarihi"}, {"bodyText", "Duruşmanız 12 Mart'ta."}},
        QJsonObject{{"id", 7}, {"channel", "EMAIL"}, {"destination", "a@b.test"}, {"title", "Duruşma tarihi"}, {"bodyText", "Duruşmanız 12 Mart'ta."}}};
    h.server.queue("GET", "/api/norvak/notification-events/80", ok(eventData(stored)));
    h.server.queue("POST", "/api/norvak/notification-events/approve-many",
                   ok(QJsonObject{{"approvedCount", 1}, {"failedCount", 0}, {"results", QJsonArray{QJsonObject{{"status", "QUEUED"}}}}}));
    view.click(ui::byRole("button", "Seçilenleri onayla"));
    // Two rows are selected but only one event stands behind them, so the confirmation counts 1.
    EXPECT_TRUE(view.hasText("1 bilgilendirme onaylansın mı?"));
    view.click(ui::byId("communications-confirm-confirm"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("1 bilgilendirme onaylandı."); }));
    const auto sent = h.server.requestsTo("/api/norvak/notification-events/approve-many");
    ASSERT_EQ(sent.size(), 1);
    // The approval request names event 80 once, and the event was fetched once rather than once
    // per row.
    EXPECT_EQ(bodyOf(sent.first()).value("items").toArray().size(), 1);
    EXPECT_EQ(h.server.count("/api/norvak/notification-events/80"), 1);
}
