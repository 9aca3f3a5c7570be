// One delivery's detail: read by record or by event, what a delivery that may have reached the
// client offers, and an address id that is not a record id.
#include "screens_harness.h"

#include "app/notifications/communications/communication_screens.h"

using namespace norvak;
using namespace norvak::notifications;
using namespace norvak::test;

namespace {

struct DetailPage {
    DetailPage(ScreensHarness &h, const QString &id, bool byEvent)
        : view([this] { return screen ? screen->render() : ui::fragment(); }, &h.timers)
    {
        screen = makeDeliveryDetailScreen(h.context(view.view()), id, byEvent);
        view.view().invalidate();
        view.waitFor([this] { return !view.hasText("Bilgilendirme yükleniyor…"); });
    }
    std::unique_ptr<ui::Screen> screen;
    ui::TestView view;
};

} // namespace

TEST(DeliveryDetail, AnUnverifiedDeliveryOffersNoRetry)
{
    ScreensHarness h;
    h.server.queue("GET", "/api/norvak/communications/42",
                   ok(QJsonObject{{"id", 42},
                                  {"notificationEventId", 9},
                                  {"status", "FAILED"},
                                  {"channel", "EMAIL"},
                                  {"clientId", 11},
                                  {"subject", "Karar"},
                                  {"bodyText", "Satır 1\n<b>Satır 2</b>"},
                                  {"recipient", "ayse+belirsiz@ornek.test"},
                                  {"errorCode", "SEND_ATTEMPT_ALREADY_RECORDED"},
                                  {"provider", "simulated-email"},
                                  {"createdAt", "2026-01-01T09:00:00Z"}}));
    DetailPage page(h, "42", false);
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.hasText("Bilgilendirme ayrıntısı"));
    EXPECT_TRUE(view.hasText("Doğrulanamadı"));
    EXPECT_TRUE(view.hasText("Teslimat doğrulanamadı"));
    // Once the approval right is confirmed the retry is offered, and disabled.
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byRole("button", "Tekrar gönder")); }));
    EXPECT_TRUE(view.get(ui::byRole("button", "Tekrar gönder")).hasAttribute("disabled"));
    EXPECT_TRUE(view.html().contains("Satır 1\n&lt;b&gt;Satır 2&lt;/b&gt;"));
    EXPECT_TRUE(view.hasText("simulated-email"));
    dumpPage(view, "delivery-detail-unverified");
}

TEST(DeliveryDetail, ByEventAndIdsFromTheAddress)
{
    ScreensHarness h;
    h.server.queue(
        "GET", "/api/norvak/communications/9",
        ok(QJsonObject{{"id", 42}, {"notificationEventId", 9}, {"status", "DELIVERED"}, {"channel", "SMS"}}));
    DetailPage byEvent(h, "9", true);
    ASSERT_TRUE(byEvent.view.waitFor([&] { return byEvent.view.hasText("Teslim edildi"); }));
    const auto sent = h.server.requestsTo("/api/norvak/communications/9");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent.first().target.endsWith("?by=event"));

    // Not a record id: nothing is asked, the record is simply not found.
    h.server.clearRecord();
    DetailPage forged(h, "..%2F..%2Fsettings", false);
    EXPECT_TRUE(forged.view.hasText("Bilgilendirme bulunamadı"));
    EXPECT_TRUE(h.server.requests().isEmpty());

    // A record that is gone is not read again and again.
    h.server.queue("GET", "/api/norvak/communications/77", Answer::envelope(404, false, "Not found"));
    DetailPage gone(h, "77", false);
    ASSERT_TRUE(gone.view.waitFor([&] { return gone.view.hasText("Bilgilendirme bulunamadı"); }));
    EXPECT_EQ(h.server.count("/api/norvak/communications/77"), 1);
}
