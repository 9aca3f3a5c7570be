// The approval center: bulk approval sends only what the user saw, counts what was not approved,
// rejection reports both counts, and a single approval leads to the success dialog.
#include "screens_harness.h"

#include "app/notifications/approvals/approval_center.h"

#include <QUrlQuery>

using namespace norvak;
using namespace norvak::notifications;
using namespace norvak::test;

namespace {

// Builds one row the way the communications list returns it: an SMS record for client 11, tied to
// event eventId. The default text matches storedEvent's default, so a record and its stored event
// agree unless a test passes a different text to one of them.
QJsonObject record(int id, int eventId, const QString &status, const QString &text = "Duruşmanız 12 Mart'ta.")
{
    return QJsonObject{{"id", id},
                       {"notificationEventId", eventId},
                       {"status", status},
                       {"channel", "SMS"},
                       {"clientId", 11},
                       {"recipient", "+905551234567"},
                       {"subject", "Duruşma tarihi"},
                       {"bodyText", text},
                       {"createdAt", "2025-12-31T20:00:00Z"}};
}

// The event as the service stores it now, matching record(): one SMS delivery with the record's id.
QJsonObject storedEvent(int eventId, int recordId, const QString &status, const QString &text = "Duruşmanız 12 Mart'ta.")
{
    EventShape s;
    s.id = eventId;
    s.status = status;
    // The single delivery copies record()'s id, channel, recipient (as destination), subject (as
    // title) and text. The bulk check compares the shown record with these fields, so only a
    // different text or status makes an event count as changed or as no longer waiting.
    s.deliveries = QJsonArray{QJsonObject{{"id", recordId},
                                          {"channel", "SMS"},
                                          {"destination", "+905551234567"},
                                          {"title", "Duruşma tarihi"},
                                          {"bodyText", text}}};
    return eventData(s);
}

// Registers the list endpoint, mounts the approval center and waits until the list has loaded.
// Every test therefore starts with the pending rows already on screen.
struct CenterPage {
    // screen is declared before view, so it is still null when the view is built. The render
    // lambda returns an empty fragment until makeApprovalCenterScreen has run.
    CenterPage(ScreensHarness &h, QJsonArray pending, QJsonArray drafts = {})
        : view([this] { return screen ? screen->render() : ui::fragment(); }, &h.timers)
    {
        // The query string is split off the target. Only status=DRAFT gets the drafts; any other
        // status, or none at all, gets the pending rows.
        h.server.handle("GET", "/api/norvak/communications", [pending, drafts](const RecordedRequest &r) {
            const QUrlQuery q(r.target.section(u'?', 1));
            return recordsPage(q.queryItemValue("status") == "DRAFT" ? drafts : pending);
        });
        // The handler is registered before the screen is created, so the screen's first read
        // already finds it.
        screen = makeApprovalCenterScreen(h.context(view.view()));
        view.view().invalidate();
        // Waits for the pending heading to appear and for the loading text to disappear, so
        // assertions never run against a half-loaded list.
        view.waitFor([this] { return view.hasText("Onay bekleyenler") && !view.hasText("Bildirimler yükleniyor…"); });
    }
    std::unique_ptr<ui::Screen> screen;
    ui::TestView view;
};

} // namespace

TEST(ApprovalCenter, BulkApprovalSendsOnlyUnchangedEventsAndCountsTheRest)
{
    ScreensHarness h;
    CenterPage page(h, QJsonArray{record(1, 41, "PENDING_APPROVAL"), record(2, 42, "PENDING_APPROVAL"),
                                  record(3, 43, "PENDING_APPROVAL")});
    ui::TestView &view = page.view;
    // The heading carries the number of pending rows: three records give "(3)".
    ASSERT_TRUE(view.hasText("Onay bekleyenler (3)"));
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byLabel("Tümünü seç")); }));
    // One toggle selects all three rows, as the "3 selected" text confirms.
    view.toggle(ui::byLabel("Tümünü seç"));
    EXPECT_TRUE(view.hasText("3 bildirim seçildi"));

    // 41 unchanged, 42 approved by someone else meanwhile, 43's text changed after the list was read.
    h.server.queue("GET", "/api/norvak/notification-events/41", ok(storedEvent(41, 1, "PENDING_APPROVAL")));
    h.server.queue("GET", "/api/norvak/notification-events/42", ok(storedEvent(42, 2, "QUEUED")));
    h.server.queue("GET", "/api/norvak/notification-events/43", ok(storedEvent(43, 3, "PENDING_APPROVAL", "Duruşma ertelendi.")));
    // Only event 41 is expected in the approve-many call, so the answer reports one approval.
    // Event 42 and event 43 are never sent.
    h.server.queue("POST", "/api/norvak/notification-events/approve-many",
                   ok(QJsonObject{{"approvedCount", 1}, {"failedCount", 0},
                                  {"results", QJsonArray{QJsonObject{{"eventId", "41"}, {"status", "QUEUED"}}}}}));
    view.click(ui::byRole("button", "Seçilenleri onayla"));
    // The confirmation still names all three selected notifications, although only one of them
    // will be sent.
    EXPECT_TRUE(view.hasText("3 bildirim onaylansın mı?"));
    view.click(ui::byId("approvals-confirm-confirm"));
    // The "could not be approved" wording appears only once the result of the bulk call has been
    // reported.
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("onaylanamadı"); }));
    const auto sent = h.server.requestsTo("/api/norvak/notification-events/approve-many");
    ASSERT_EQ(sent.size(), 1);
    // Event 43 is left out even though its stored hashes equal 41's, because storedEvent sets no
    // hashes. The check therefore goes by the delivery fields, and each item sent carries a string
    // eventId plus the stored copy's two hashes.
    EXPECT_EQ(bodyOf(sent.first()).value("items").toArray(),
              (QJsonArray{QJsonObject{{"eventId", "41"}, {"expectedRequestHash", kHashA}, {"expectedContentHash", kHashB}}}));
    // The counts come out as follows: three were selected, 41 was approved, and 43 (changed text)
    // counts as not approved with its own explanation. Event 42 was already queued elsewhere, so
    // it counts in neither number.
    EXPECT_TRUE(view.hasText("1 bildirim onaylandı, 1 bildirim onaylanamadı. İçeriği veya alıcısı değişen bildirim "
                             "yeniden inceleme bekliyor."));
    // The outcome is shown inline; no dialog is left open after the confirmation.
    EXPECT_FALSE(view.has(ui::byRole("dialog")));
    EXPECT_GE(h.changes, 1);
}

TEST(ApprovalCenter, NothingLeftWaitingIsSaidAndNothingIsSent)
{
    ScreensHarness h;
    CenterPage page(h, QJsonArray{record(1, 41, "PENDING_APPROVAL")});
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byLabel("Tümünü seç")); }));
    view.toggle(ui::byLabel("Tümünü seç"));
    // The stored copy is no longer PENDING_APPROVAL, so nothing remains to send.
    h.server.queue("GET", "/api/norvak/notification-events/41", ok(storedEvent(41, 1, "SCHEDULED")));
    view.click(ui::byRole("button", "Seçilenleri onayla"));
    view.click(ui::byId("approvals-confirm-confirm"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Seçili bildirimler artık onay beklemiyor. Listeyi yenileyin."); }));
    // When every selected event is left out, the bulk endpoint is never called.
    EXPECT_EQ(h.server.count("/api/norvak/notification-events/approve-many"), 0);
}

// Rejection sends one cancel request per selected event, and each answer is judged separately.
TEST(ApprovalCenter, RejectingSeveralReportsBothCountsAndKeepsTheRefusedSelected)
{
    ScreensHarness h;
    CenterPage page(h, QJsonArray{record(1, 41, "PENDING_APPROVAL"), record(2, 42, "PENDING_APPROVAL"),
                                  record(3, 43, "PENDING_APPROVAL")});
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byLabel("Tümünü seç")); }));
    view.toggle(ui::byLabel("Tümünü seç"));
    h.server.queue("POST", "/api/norvak/notification-events/41/cancel", ok(storedEvent(41, 1, "CANCELLED")));
    // A 500 envelope counts as one refused rejection.
    h.server.queue("POST", "/api/norvak/notification-events/42/cancel", Answer::envelope(500, false, "Sunucu hatası"));
    // An answer that is not a cancelled event is no rejection.
    h.server.queue("POST", "/api/norvak/notification-events/43/cancel", ok(storedEvent(43, 3, "QUEUED")));
    view.click(ui::byRole("button", "Seçilenleri reddet"));
    EXPECT_TRUE(view.hasText("3 bildirim reddedilsin mi?"));
    view.click(ui::byId("approvals-confirm-confirm"));
    // The counts come out as follows: 41 came back CANCELLED, while 42 failed and 43 came back
    // QUEUED. That gives 1 rejected and 2 not rejected.
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("1 bildirim reddedildi, 2 bildirim reddedilemedi."); }));
    // Only the two refused events, 42 and 43, stay selected after the rejection.
    EXPECT_TRUE(view.hasText("2 bildirim seçildi"));
}

TEST(ApprovalCenter, ASingleApprovalOpensTheSuccessDialogWithTheNextPendingNotification)
{
    ScreensHarness h;
    CenterPage page(h, QJsonArray{record(1, 41, "PENDING_APPROVAL"), record(2, 42, "PENDING_APPROVAL")});
    ui::TestView &view = page.view;
    // The GET for event 41 is queued before the click because opening the review reads the stored
    // event.
    h.server.queue("GET", "/api/norvak/notification-events/41", ok(storedEvent(41, 1, "PENDING_APPROVAL")));
    ASSERT_TRUE(view.waitFor([&] { return view.findAll(ui::byRole("button", "İncele ve onayla")).size() == 2; }));
    // The click goes to the first of the two buttons, record 1 of event 41, as the queued read and
    // the approve path show.
    view.click(ui::byRole("button", "İncele ve onayla"));
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byRole("button", "Onayla")); }));
    EventShape approved;
    approved.id = 41;
    approved.status = "QUEUED";
    // queueAccepted marks the event as taken into the send queue. This is what leads to the
    // "approved and queued" success text.
    approved.queueAccepted = true;
    h.server.queue("POST", "/api/norvak/notification-events/41/approve", ok(eventData(approved)));
    view.click(ui::byRole("button", "Onayla"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Bildirim onaylandı ve gönderime alındı"); }));
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byRole("link", "Sonraki bildirime geç")); }));
    // The link points at the next pending record's id (2), not at its event id (42).
    EXPECT_EQ(view.get(ui::byRole("link", "Sonraki bildirime geç")).attribute("href"), "#/app/communications/2");
    // The next record has clientId 11 and no name, so the client is shown by number.
    EXPECT_TRUE(view.hasText("Müvekkil #11"));
    view.click(ui::byRole("link", "Sonraki bildirime geç"));
    // The link's href is a hash route, but the recorded navigation is the path without the "#".
    EXPECT_EQ(h.navigated.last(), "/app/communications/2");
    // Following the link closes the success dialog.
    EXPECT_FALSE(view.hasText("Bildirim onaylandı ve gönderime alındı"));
}
