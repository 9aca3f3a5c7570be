// The approval panel: what it shows of the stored event, when it lets an approval go, what goes
// with it, and how a conflict, a reload and an AI revision change what may be approved.
#include "approvals_harness.h"

#include "app/notifications/approvals/approval_panel.h"
#include "app/ui/testing/test_view.h"

using namespace norvak;
using namespace norvak::notifications;
using namespace norvak::test;

namespace {

// This is the label of the approve button. Tests and approveEnabled find the button by role and
// this label.
const QString kApprove = QStringLiteral("İncelenen içeriği onayla");

ApprovalRight allowed()
{
    return ApprovalRight{ApprovalState::Allowed};
}

// Builds a panel with the harness's services, grants the approval right and allows revision. It
// then loads the event and records every callback in vectors, so tests can check what the panel
// reported and in what order.
struct PanelPage {
    // The render lambda returns an empty fragment while panel is still null; panel is created in
    // the constructor body, after view.
    explicit PanelPage(NotificationsHarness &h, const EventShape &shape = {})
        : view([this] { return panel ? panel->render() : ui::fragment(); }, &h.timers)
    {
        panel = std::make_unique<ApprovalPanel>(view.view(), h.events, h.texts);
        // The right and revision permission are set before setEvent, so the first render already
        // shows the approve and revise buttons.
        panel->setApprovalRight(allowed());
        panel->setRevisionAllowed(true);
        panel->onApproved = [this](const NotificationEvent &e) { approved.push_back(e); };
        panel->onReloaded = [this](const NotificationEvent &e) { reloaded.push_back(e); };
        panel->onRevised = [this](const NotificationEvent &e) { revised.push_back(e); };
        // Each change of the busy state is appended. One request round therefore logs true
        // followed by false.
        panel->onBusyChanged = [this](bool busy) { busyLog.push_back(busy); };
        panel->setEvent(eventOf(shape));
        view.settle();
    }
    // The result is false both when the button is missing and when it is disabled, so a hidden
    // button and a disabled one look the same to the tests.
    bool approveEnabled()
    {
        const ui::Node *b = view.find(ui::byRole("button", kApprove));
        return b && !b->hasAttribute("disabled");
    }
    std::unique_ptr<ApprovalPanel> panel;
    ui::TestView view;
    std::vector<NotificationEvent> approved, reloaded, revised;
    std::vector<bool> busyLog;
};

} // namespace

TEST(ApprovalPanel, ShowsTheStoredContentAndOnlyAWellFormedEventMayBeApproved)
{
    NotificationsHarness h;
    EventShape shape;
    // The time is 07:30 UTC, and it must be shown as 10:30 Turkey time, three hours later.
    shape.scheduledAt = QStringLiteral("2026-12-20T07:30:00Z");
    // This adds an e-mail delivery with no destination, which triggers the missing-recipient
    // notice. Its markup text checks escaping.
    shape.deliveries.append(QJsonObject{{"id", 502}, {"channel", "EMAIL"}, {"title", "Duruşma"}, {"bodyText", "<b>Metin</b>"}});
    PanelPage page(h, shape);
    ui::TestView &view = page.view;
    EXPECT_TRUE(view.hasText("Avukat onayı"));
    EXPECT_TRUE(view.hasText("İncelenecek metin"));
    EXPECT_TRUE(view.hasText("Sayın Ayşe Hanım,\nduruşmanız 12 Mart'ta."));
    EXPECT_TRUE(view.hasText("20 Aralık 2026 10:30 (Türkiye saati)"));
    EXPECT_TRUE(view.hasText("SMS teslimat önizlemesi"));
    // The SMS destination from the default delivery is shown in spaced groups.
    EXPECT_TRUE(view.hasText("+90 555 123 45 67"));
    EXPECT_TRUE(view.hasText("E-posta teslimat önizlemesi"));
    EXPECT_TRUE(view.hasText("Alıcı bilgisi eksik; gönderim öncesinde tamamlanmalı."));
    // Service text stays text.
    EXPECT_TRUE(view.html().contains("&lt;b&gt;Metin&lt;/b&gt;"));
    EXPECT_TRUE(page.approveEnabled());

    struct Case {
        const char *what;
        std::function<void(EventShape &)> change;
    };
    // Each case starts from a default shape and breaks exactly one thing. Any one of them must
    // disable approval and show the "stored content could not be verified" notice. The short
    // digest is one character short of kHashB.
    const std::vector<Case> refused{
        {"delivery without title",
         [](EventShape &s) { s.deliveries = QJsonArray{QJsonObject{{"id", 1}, {"channel", "SMS"}, {"bodyText", "x"}}}; }},
        {"delivery without id",
         [](EventShape &s) { s.deliveries = QJsonArray{QJsonObject{{"channel", "SMS"}, {"title", "t"}, {"bodyText", "x"}}}; }},
        {"no delivery", [](EventShape &s) { s.deliveries = QJsonArray{}; }},
        {"short digest", [](EventShape &s) { s.contentHash = kHashB.left(63); }},
        {"blank text", [](EventShape &s) { s.body = QStringLiteral("  "); }},
        {"already queued", [](EventShape &s) { s.status = QStringLiteral("QUEUED"); }},
    };
    // The same panel is reused, so each case also checks that a bad event loaded after a good one
    // switches approval off again.
    for (const Case &c : refused) {
        EventShape s;
        c.change(s);
        page.panel->setEvent(eventOf(s));
        view.settle();
        EXPECT_FALSE(page.approveEnabled()) << c.what;
        EXPECT_TRUE(view.hasText("Onaylanacak kayıtlı içerik doğrulanamadı. Kaydı yeniden açın.")) << c.what;
    }

    // A valid event is loaded first, so the notices that follow come only from the approval right.
    page.panel->setEvent(eventOf(EventShape{}));
    page.panel->setApprovalRight(ApprovalRight{ApprovalState::Denied});
    view.view().invalidate();
    view.settle();
    // A denied right removes the approve button, and the revise button as well, instead of
    // disabling them.
    EXPECT_FALSE(view.has(ui::byRole("button", kApprove)));
    EXPECT_TRUE(view.hasText("Bu kayıt yalnız büro sahibi veya yönetici avukat tarafından onaylanabilir."));
    EXPECT_FALSE(view.has(ui::byRole("button", "Revize et")));
    page.panel->setApprovalRight(ApprovalRight{ApprovalState::Checking});
    view.view().invalidate();
    view.settle();
    // While the right is being checked, the panel shows a waiting text.
    EXPECT_TRUE(view.hasText("Yetki kontrol ediliyor…"));
    // Loading events and changing rights make no requests on their own.
    EXPECT_EQ(h.server.requests().size(), 0);
}

TEST(ApprovalPanel, ApprovesTheShownCopyAndAConflictDemandsAReviewOfTheReloadedOne)
{
    NotificationsHarness h;
    PanelPage page(h);
    ui::TestView &view = page.view;

    // The peer answers in this order: a conflict, then the approval of the reloaded copy.
    EventShape changed;
    // The changed copy has a new text and kHashC for both digests. The second approval must send
    // these digests.
    changed.body = QStringLiteral("Duruşmanız 14 Mart'a ertelendi.");
    changed.requestHash = kHashC;
    changed.contentHash = kHashC;
    EventShape queued = changed;
    queued.status = QStringLiteral("QUEUED");
    queued.queueAccepted = true;
    // Answers for the same path are served in queue order: the first approval gets 409, the second
    // is accepted. The GET serves the reload that the conflict triggers.
    h.server.queue("POST", "/api/norvak/notification-events/31/approve", Answer::envelope(409, false, "Conflict"));
    h.server.queue("POST", "/api/norvak/notification-events/31/approve", ok(eventData(queued)));
    h.server.queue("GET", "/api/norvak/notification-events/31", ok(eventData(changed)));
    view.click(ui::byRole("button", kApprove));
    // The reload is reported through onReloaded exactly once.
    ASSERT_TRUE(view.waitFor([&] { return page.reloaded.size() == 1; }));
    view.settle();
    // The first approval carried the default copy's digests, kHashA and kHashB.
    EXPECT_EQ(bodyOf(h.server.requestsTo("/api/norvak/notification-events/31/approve").at(0)),
              (QJsonObject{{"expectedRequestHash", kHashA}, {"expectedContentHash", kHashB}}));
    // A conflict never reaches onApproved.
    EXPECT_TRUE(page.approved.empty());
    EXPECT_TRUE(view.hasText("Duruşmanız 14 Mart'a ertelendi."));
    EXPECT_TRUE(view.hasText("İçerik veya alıcı bilgisi değişti. Güncel kayıt yüklendi; metni ve alıcıları yeniden "
                             "inceleyip ayrıca onaylayın. Önceki onay gönderilmedi."));
    // The reloaded copy is approved only after the box is ticked, and with its own digests.
    EXPECT_FALSE(page.approveEnabled());
    view.toggle(ui::byLabel("Güncel metni, alıcıları ve kanalları yeniden inceledim."));
    ASSERT_TRUE(page.approveEnabled());
    view.click(ui::byRole("button", kApprove));
    ASSERT_TRUE(view.waitFor([&] { return page.approved.size() == 1; }));
    EXPECT_EQ(bodyOf(h.server.requestsTo("/api/norvak/notification-events/31/approve").at(1)),
              (QJsonObject{{"expectedRequestHash", kHashC}, {"expectedContentHash", kHashC}}));
    EXPECT_TRUE(page.approved.front().queueAccepted);
    // The log shows two busy rounds, one for each click on the approve button.
    EXPECT_EQ(page.busyLog, (std::vector<bool>{true, false, true, false}));

    // A new event from outside unticks the box again.
    page.panel->setEvent(eventOf(changed));
    view.settle();
    EXPECT_FALSE(page.approveEnabled());
}

TEST(ApprovalPanel, AFailedReloadKeepsApprovalBlockedUntilARereadSucceeds)
{
    NotificationsHarness h;
    PanelPage page(h);
    ui::TestView &view = page.view;
    EventShape other;
    // An id other than the default makes the second read a different record.
    other.id = 99;
    EventShape sent;
    sent.status = QStringLiteral("SENT");
    h.server.queue("POST", "/api/norvak/notification-events/31/approve", Answer::envelope(409, false, "Conflict"));
    // Three reads of the stored copy: refused, another record, then one that no longer waits.
    h.server.queue("GET", "/api/norvak/notification-events/31", Answer::envelope(404, false, "Not found"));
    h.server.queue("GET", "/api/norvak/notification-events/31", ok(eventData(other)));
    h.server.queue("GET", "/api/norvak/notification-events/31", ok(eventData(sent)));
    // The order of events is: the approval gets 409, the reload gets 404, and the failure notice
    // appears without the approval being sent.
    view.click(ui::byRole("button", kApprove));
    ASSERT_TRUE(view.waitFor(
        [&] { return view.hasText("Güncel içerik alınamadı. Bu onay gönderilmedi. Güncel kaydı yeniden yükleyip inceleyin."); }));
    EXPECT_FALSE(page.approveEnabled());
    // The panel exposes that a reload is still owed, and approval stays blocked while it is.
    EXPECT_TRUE(page.panel->reloadRequired());

    // A different record in the answer is no reload either.
    view.click(ui::byRole("button", "Güncel içeriği yeniden yükle"));
    // An answer for another id is rejected as unverifiable and not passed to onReloaded.
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Güncel kayıt doğrulanamadı."); }));
    EXPECT_TRUE(page.reloaded.empty());
    EXPECT_FALSE(page.approveEnabled());

    // The third read is accepted as a reload. Because its status is SENT, approval stays blocked
    // with a "no longer waiting" notice.
    view.click(ui::byRole("button", "Güncel içeriği yeniden yükle"));
    ASSERT_TRUE(view.waitFor([&] { return page.reloaded.size() == 1; }));
    view.settle();
    EXPECT_TRUE(view.hasText("Güncel kayıt artık onay beklemiyor. Gönderim durumunu bilgilendirmelerden takip edin."));
    EXPECT_FALSE(page.approveEnabled());
    // Across the whole test only the first, conflicting approval was sent.
    EXPECT_EQ(h.server.count("/api/norvak/notification-events/31/approve"), 1);
}

TEST(ApprovalPanel, RevisionKeepsItsKeyForARepeatAndReplacesTheShownCopy)
{
    NotificationsHarness h;
    PanelPage page(h);
    ui::TestView &view = page.view;
    view.click(ui::byRole("button", "Revize et"));
    // Approval is disabled while the revision editor is open.
    EXPECT_FALSE(page.approveEnabled()); // not while the editor is open
    // The submit label includes the cost of one summary credit.
    const auto submit = ui::byRole("button", "AI ile revize et · 1 özet kredisi");
    // " k " trims to a single letter, which keeps submit disabled. The longer request enables it.
    view.setValue(ui::byLabel("Revizyon isteği"), " k ");
    EXPECT_TRUE(view.get(submit).hasAttribute("disabled"));
    view.setValue(ui::byLabel("Revizyon isteği"), "  Daha kısa yaz  ");
    EXPECT_FALSE(view.get(submit).hasAttribute("disabled"));

    const QString path = QStringLiteral("/api/norvak/notification-events/31/revisions");
    EventShape revised;
    revised.body = QStringLiteral("Duruşmanız 12 Mart.");
    revised.contentHash = kHashC;
    EventShape gone = revised;
    gone.status = QStringLiteral("CANCELLED");
    // The peer: the first try fails, the repeat is answered, a later revision is not this event waiting.
    h.server.queue("POST", path, Answer::envelope(503, false, "Service unavailable"));
    h.server.queue("POST", path, ok(eventData(revised)));
    h.server.queue("POST", path, ok(eventData(gone)));
    view.click(submit);
    // After the 503 the panel stops running and reports no revision, and the editor keeps the
    // request so it can be sent again.
    ASSERT_TRUE(view.waitFor([&] { return !page.panel->running(); }));
    EXPECT_TRUE(page.revised.empty());
    EXPECT_TRUE(view.has(submit)); // the editor stays open with the request
    EXPECT_TRUE(view.hasText("Revizyon tamamlanamadı. Aynı istekle tekrar deneyebilirsiniz."));
    view.click(submit);
    ASSERT_TRUE(view.waitFor([&] { return page.revised.size() == 1; }));
    view.settle();
    const auto sent = h.server.requestsTo(path);
    ASSERT_EQ(sent.size(), 2);
    // The repeat sends the trimmed instruction together with the shown copy's digests, kHashA and
    // kHashB.
    EXPECT_EQ(bodyOf(sent.at(1)), (QJsonObject{{"instruction", "Daha kısa yaz"},
                                               {"expectedRequestHash", kHashA},
                                               {"expectedContentHash", kHashB}}));
    // Both attempts carry the same Idempotency-Key with the revision prefix, so the repeat is the
    // same request as the failed try.
    const QString key = QString::fromUtf8(sent.at(0).header("Idempotency-Key"));
    EXPECT_TRUE(key.startsWith("norvak-notification-revision-"));
    EXPECT_EQ(QString::fromUtf8(sent.at(1).header("Idempotency-Key")), key);
    EXPECT_TRUE(view.hasText("Duruşmanız 12 Mart."));
    EXPECT_FALSE(view.has(submit));
    // The revised copy replaces the shown one, including its content digest, kHashC.
    EXPECT_EQ(page.panel->event().approvalContentHash, kHashC);
    // After a revision, approval is enabled again without any re-review box.
    EXPECT_TRUE(page.approveEnabled());

    // An answer that is not this event awaiting approval is not taken.
    view.click(ui::byRole("button", "Revize et"));
    view.setValue(ui::byLabel("Revizyon isteği"), "Tekrar");
    view.click(submit);
    ASSERT_TRUE(view.waitFor([&] { return !page.panel->running(); }));
    EXPECT_TRUE(view.hasText("Revizyon kaydı doğrulanamadı. Güncel içeriği yeniden inceleyin."));
    EXPECT_EQ(page.revised.size(), 1u);
}

TEST(ApprovalPanel, ATranslationIsRevisedWhereItWasApproved)
{
    NotificationsHarness h;
    EventShape shape;
    // The sourceId contains "&" and "=", which must be percent-encoded in the link. The metadata
    // has no case id.
    shape.metadata = QJsonObject{{"clientId", 11}, {"sourceType", "APPROVED_TRANSLATION"}, {"sourceId", "7&x=1"}};
    PanelPage page(h, shape);
    const ui::Node &link = page.view.get(ui::byRole("link", "Çeviriyi revize et"));
    // caseId stays empty, and the encoded translationId cannot add query parameters of its own.
    EXPECT_EQ(link.attribute("href"),
              "#/app/approved-knowledge?tab=translation&caseId=&clientId=11&translationId=7%26x%3D1");
    // A translation gets no AI revise button; it is revised through the translation link instead.
    EXPECT_FALSE(page.view.has(ui::byRole("button", "Revize et")));
}
