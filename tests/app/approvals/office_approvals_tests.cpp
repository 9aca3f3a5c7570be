// The action center's services: the office approval queue read by cursor, and the decision on a
// client or case entered by a lawyer, bound to the request's updatedAt.
#include "approvals_harness.h"

#include "app/notifications/approvals/creation_decision.h"
#include "app/notifications/approvals/office_approvals.h"

#include <QUrlQuery>

using namespace norvak;
using namespace norvak::notifications;
using namespace norvak::test;

// The queue is read page by page: the first request carries limit 20 and no cursor, the second
// carries the first page's nextCursor, and a page without nextCursor ends the read. The items of
// both pages are joined in order, so two queued pages give three items.
TEST(OfficeApprovalQueue, FollowsCursorsAndStopsOnARepeatedOne)
{
    NotificationsHarness h;
    ApprovalQueueService service(*h.api);
    // The first page holds a document item with a record link and a notification item whose href
    // points outside the record areas, plus nextCursor "c1". The second page has no nextCursor, so
    // listAll stops after it.
    h.server.queue("GET", "/api/norvak/approval-queue",
                   ok(QJsonObject{{"items", QJsonArray{QJsonObject{{"kind", "DOCUMENT"}, {"id", 3}, {"title", "Karar"},
                                                                   {"href", "/app/documents/3/review"}},
                                                       QJsonObject{{"kind", "NOTIFICATION"}, {"id", "9"}, {"href", "/app/settings"}}}},
                                  {"nextCursor", "c1"}}));
    h.server.queue("GET", "/api/norvak/approval-queue",
                   ok(QJsonObject{{"items", QJsonArray{QJsonObject{{"kind", "APPROVED_TRANSLATION"}, {"id", 4}}}}}));
    const auto all = await(service.listAll());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].href, "/app/documents/3/review");
    EXPECT_EQ(all[1].href, ""); // outside the record areas: no link
    // The third item comes from the second page, so the pages are appended after the first page's
    // items; its kind string is turned into a display label.
    EXPECT_EQ(officeApprovalKindLabel(all[2].kind), "Çeviri onayı");
    const auto sent = h.server.requestsTo("/api/norvak/approval-queue");
    ASSERT_EQ(sent.size(), 2);
    // The query is split off at the first '?' and parsed, so these checks hold whatever order the
    // parameters are in.
    EXPECT_EQ(QUrlQuery(sent[0].target.section(u'?', 1)).queryItemValue("limit"), "20");
    EXPECT_FALSE(QUrlQuery(sent[0].target.section(u'?', 1)).hasQueryItem("cursor"));
    EXPECT_EQ(QUrlQuery(sent[1].target.section(u'?', 1)).queryItemValue("cursor"), "c1");
    // The active office id (7) goes out as a header on the queue request.
    EXPECT_EQ(QString::fromUtf8(sent[0].header("x-organization-id")), "7");

    // A fresh harness keeps this scenario's queued answers and request counts apart from the first
    // one's.
    NotificationsHarness looping;
    ApprovalQueueService loopingService(*looping.api);
    looping.server.queue("GET", "/api/norvak/approval-queue", ok(QJsonObject{{"items", QJsonArray{}}, {"nextCursor", "a"}}));
    looping.server.queue("GET", "/api/norvak/approval-queue", ok(QJsonObject{{"items", QJsonArray{}}, {"nextCursor", "b"}}));
    // The third page returns cursor "a" again, and following it would alternate between "a" and
    // "b" without end. listAll must throw instead of asking for a fourth page.
    looping.server.queue("GET", "/api/norvak/approval-queue", ok(QJsonObject{{"items", QJsonArray{}}, {"nextCursor", "a"}}));
    try {
        await(loopingService.listAll());
        FAIL() << "a cursor that comes round again must stop the read";
    } catch (const core::ApiError &e) {
        EXPECT_EQ(e.userMessage(), kOfficeQueueContinuationFailed);
    }
    // Exactly three requests are made: the repeated cursor is caught from the third answer before
    // any request uses it.
    EXPECT_EQ(looping.server.count("/api/norvak/approval-queue"), 3);
}

// The note is trimmed before it is sent, and the request's listed updatedAt goes with the decision
// as expectedUpdatedAt. A request that changed on the peer in the meantime is therefore refused
// with 409.
TEST(CreationDecision, SendsTheTrimmedReasonWithTheListedUpdatedAt)
{
    NotificationsHarness h;
    CreationRequestService service(*h.api);
    // The fifth value is the one the sent body must carry as expectedUpdatedAt. The first two
    // values, "cases" and "44", build the decision path and the record link.
    const CreationRequest request{"cases", "44", "2026/12 Esas", "2026-01-01T00:00:00Z", "2026-01-02T10:00:00Z"};
    std::unique_ptr<CreationDecisionPanel> panel;
    // The view renders through a lambda so it can exist before the panel, which needs view.view()
    // to be constructed. Until the panel exists the view renders an empty fragment.
    ui::TestView view([&] { return panel ? panel->render() : ui::fragment(); }, &h.timers);
    panel = std::make_unique<CreationDecisionPanel>(view.view(), service, h.texts, request);
    // The panel is told the right is Allowed, so this test exercises only the note rule and the
    // peer's answers.
    panel->setApprovalRight(ApprovalRight{ApprovalState::Allowed});
    QStringList decided, failed;
    panel->onDecided = [&](const QString &m) { decided << m; };
    panel->onFailed = [&](const QString &m) { failed << m; };
    view.view().invalidate();
    view.settle();
    // The link is the hash route built from area and id: "cases" and "44" give "#/app/cases/44".
    EXPECT_EQ(view.get(ui::byRole("link", "Kaydı aç")).attribute("href"), "#/app/cases/44");
    // "  ok " trims to "ok", and the approve button stays disabled, so a note this short is not
    // accepted.
    view.setValue(ui::byId("decision-note"), "  ok ");
    EXPECT_TRUE(view.get(ui::byRole("button", "Kaydı onayla")).hasAttribute("disabled"));
    // Trimmed, this note becomes "Belgeler tamam", the value expected in the sent body below.
    view.setValue(ui::byId("decision-note"), "  Belgeler tamam  ");
    // The peer approves the first decision and refuses the second (the request changed meanwhile).
    h.server.queue("POST", "/api/norvak/creation-requests/cases/44/decision", ok(QJsonObject{{"status", "APPROVED"}}));
    // Queued answers are used in order: the first POST gets APPROVED and the second gets 409.
    h.server.queue("POST", "/api/norvak/creation-requests/cases/44/decision", Answer::envelope(409, false, "Conflict"));
    view.click(ui::byRole("button", "Kaydı onayla"));
    ASSERT_TRUE(view.waitFor([&] { return !decided.isEmpty(); }));
    EXPECT_EQ(decided.first(), "Kayıt onaylandı.");
    EXPECT_EQ(bodyOf(h.server.requestsTo("/api/norvak/creation-requests/cases/44/decision").first()),
              (QJsonObject{{"decision", "APPROVED"}, {"expectedUpdatedAt", "2026-01-02T10:00:00Z"}, {"note", "Belgeler tamam"}}));

    // Reject posts to the same decision path and receives the queued 409, which is reported
    // through onFailed rather than onDecided.
    view.click(ui::byRole("button", "Reddet"));
    ASSERT_TRUE(view.waitFor([&] { return !failed.isEmpty(); }));

    // A request whose id would change the path is refused before anything is sent.
    const CreationRequest forged{"cases", "44/../../members", "x", {}, {}};
    // The record is cleared so that the emptiness check below sees only what decide itself might
    // send.
    h.server.clearRecord();
    try {
        // The id holds slashes and dot segments; decide must throw ApiError before any request
        // goes out.
        await(service.decide(forged, kDecisionApproved, "Belgeler tamam"));
        FAIL() << "a malformed id must not be sent";
    } catch (const core::ApiError &) {
    }
    EXPECT_TRUE(h.server.requests().isEmpty());
}
