// The action center and the activity history against the scriptable peer.
#include "dashboard/dashboard_harness.h"

#include <QUrlQuery>

using namespace norvak;
using namespace norvak::test;

namespace {

// An action-center row whose source is a hearing on case 21. Its snapshotHash must come back as
// expectedSnapshotHash in the decision, and its suggestedTitle pre-fills the decision title.
QJsonObject hearingEvent(const QString &state = QStringLiteral("PENDING"))
{
    return QJsonObject{{"id", 7},
                       {"caseId", 21},
                       {"sourceType", "HEARING"},
                       {"sourceId", 3},
                       {"sourceTitle", "Ön inceleme duruşması"},
                       {"sourceLabel", "UPLOAD"},
                       {"occurredAt", "2025-12-30T09:00:00Z"},
                       {"state", state},
                       {"risk", "HIGH"},
                       {"snapshotHash", kHashA},
                       {"classification", QJsonObject{{"kinds", QJsonArray{"HEARING"}},
                                                      {"suggestedTitle", "Duruşma hazırlığı"},
                                                      {"evidence", QJsonArray{QJsonObject{{"kind", "HEARING"}, {"rule", "hearing-saved"}, {"match", "ön inceleme"}}}},
                                                      {"reasons", QJsonArray{"Kaydedilen duruşma"}}}}};
}

// A single page with no next page and no cursor.
Answer onePage(const QJsonArray &rows)
{
    return pageOf(rows, QJsonObject{{"page", 1}, {"totalPages", 1}, {"hasNextPage", false}, {"nextCursor", QJsonValue::Null}});
}

// The view's render callback shows an empty fragment until make returns the screen, and invalidate
// then renders it. view is declared last, so it is destroyed before the screen that its callback
// reads.
struct Mounted {
    Mounted(DashboardHarness &h, std::function<std::unique_ptr<ui::Screen>(dashboard::DashboardContext)> make)
    {
        view = std::make_unique<ui::TestView>([this] { return screen ? screen->render() : ui::fragment(); }, &h.timers);
        screen = make(h.dashboard(view->view()));
        view->view().invalidate();
    }
    std::unique_ptr<ui::Screen> screen;
    std::unique_ptr<ui::TestView> view;
};

// Gives the event's caseId 21 a case number, so its row can show a link to the case.
void answerCases(DashboardHarness &h)
{
    h.server.queue("GET", "/api/norvak/cases",
                   recordsPage(QJsonArray{QJsonObject{{"id", 21}, {"caseNumber", "2025/118 Esas"}, {"courtName", "İstanbul 3. Asliye Hukuk"}}}));
}

} // namespace

TEST(ActionCenterScreen, PendingTabDecidesACaseEventBoundToItsSource)
{
    DashboardHarness h;
    answerCases(h);
    h.server.queue("GET", "/api/norvak/action-center", onePage({hearingEvent()}));
    h.server.queue("GET", "/api/norvak/approval-queue",
                   ok(QJsonObject{{"items", QJsonArray{QJsonObject{{"kind", "DOCUMENT"}, {"id", 3}, {"title", "Bilirkişi raporu"},
                                                                   {"occurredAt", "2025-12-31T09:00:00Z"}, {"href", "/app/settings"}}}}}));
    h.server.queue("GET", "/api/norvak/creation-requests",
                   ok(QJsonArray{QJsonObject{{"kind", "clients"}, {"id", 12}, {"title", "Ayşe Demir"}, {"createdAt", "2025-12-29T09:00:00Z"},
                                             {"updatedAt", "2025-12-29T09:00:00Z"}}}));
    Mounted m(h, [](dashboard::DashboardContext c) { return dashboard::makeActionCenterScreen(std::move(c), ui::Location::parse("/app/action-center")); });
    ui::TestView &view = *m.view;
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Ön inceleme duruşması"); })) << view.html().toStdString();
    // The pending tab reads the action center with state=incoming.
    EXPECT_EQ(QUrlQuery(h.server.requestsTo("/api/norvak/action-center").first().target.section(u'?', 1)).queryItemValue("state"), "incoming");
    // The row label joins the source kind with its source label.
    EXPECT_TRUE(view.hasText("Duruşma · Yüklenen evrak"));
    EXPECT_TRUE(view.hasText("Yüksek öncelik"));
    EXPECT_TRUE(view.has(ui::byRole("link", "2025/118 Esas")));
    // The approval item's link leads outside the record areas: its row has no "Kaydı aç"; the
    // creation request's link is built from its checked id.
    const auto links = view.findAll(ui::byRole("link", "Kaydı aç"));
    ASSERT_EQ(links.size(), 1u);
    // The creation request of kind "clients" with id 12 becomes a client record link.
    EXPECT_EQ(links[0]->attribute("href"), "#/app/clients/12");

    view.click(ui::byRole("button", "İncele: Ön inceleme duruşması"));
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byRole("button", "Avukat kararını kaydet")); })) << view.html().toStdString();
    // The evidence match is shown quoted, next to its kind.
    EXPECT_TRUE(view.hasText("“ön inceleme” — Duruşma"));
    // The source link is built from sourceType HEARING and sourceId 3.
    EXPECT_EQ(view.get(ui::byRole("link", "Kaynak kaydı aç")).attribute("href"), "#/app/hearings/3");
    EXPECT_EQ(view.valueOf(ui::byId("decision-title")), "Duruşma hazırlığı");
    const auto saveDisabled = [&] { return view.get(ui::byRole("button", "Avukat kararını kaydet")).hasAttribute("disabled"); };
    // " ab " is too short once trimmed, so saving stays disabled until a longer note is typed.
    view.setValue(ui::byId("decision-note"), " ab ");
    EXPECT_TRUE(saveDisabled());
    view.setValue(ui::byId("decision-note"), "Duruşma öncesi dosya hazırlanacak");
    EXPECT_FALSE(saveDisabled());
    // February 30 is not a real day, so an invalid due date disables saving as well.
    view.setValue(ui::byId("decision-due"), "2026-02-30T10:00");
    EXPECT_TRUE(saveDisabled());
    view.setValue(ui::byId("decision-due"), "2026-01-20T10:00");
    EXPECT_FALSE(saveDisabled());
    dumpPage(view, "action-center-pending-review");

    // The source changed after the review opened: the service refuses, the review stays open.
    int decisions = 0;
    // The first decision gets a 409 and the second succeeds; the counter shows that both attempts
    // reached the service.
    h.server.handle("POST", "/api/norvak/action-center/7/decisions", [&decisions](const RecordedRequest &) {
        return ++decisions == 1 ? Answer::envelope(409, false, "Source changed") : ok(QJsonObject{{"state", "TASK_CREATED"}});
    });
    view.click(ui::byRole("button", "Avukat kararını kaydet"));
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byRole("alert")); }));
    EXPECT_TRUE(view.has(ui::byRole("button", "Avukat kararını kaydet")));
    // The 10:00 local due time is sent as 07:00 UTC, so the harness's local time is three hours
    // ahead of UTC. The snapshot hash from the event guards against a changed source.
    EXPECT_EQ(bodyOf(h.server.requestsTo("/api/norvak/action-center/7/decisions").first()),
              (QJsonObject{{"expectedSnapshotHash", kHashA},
                           {"decision", "CREATE_TASK"},
                           {"note", "Duruşma öncesi dosya hazırlanacak"},
                           {"title", "Duruşma hazırlığı"},
                           {"dueAt", "2026-01-20T07:00:00.000Z"}}));

    // Saved: the review closes and the action center is read again.
    h.server.handle("GET", "/api/norvak/action-center", [](const RecordedRequest &) { return onePage({}); });
    // The read count is taken before saving, so the wait below sees the re-read that follows a
    // successful save.
    const int reads = h.server.count("/api/norvak/action-center");
    view.click(ui::byRole("button", "Avukat kararını kaydet"));
    ASSERT_TRUE(view.waitFor([&] { return h.server.count("/api/norvak/action-center") > reads; }));
    ASSERT_TRUE(view.waitFor([&] { return !view.hasText("Ön inceleme duruşması"); }));
    EXPECT_FALSE(view.has(ui::byId("decision-note")));
    EXPECT_EQ(decisions, 2);
}

TEST(ActionCenterScreen, CompletedTabLoadsWithoutAnyDecisionHistory)
{
    DashboardHarness h;
    // The member list maps user 5 to the reviewer name that the completed review shows.
    h.members = QJsonArray{QJsonObject{{"userId", 5}, {"user", QJsonObject{{"name", "Deniz"}, {"surname", "Kaya"}}}}};
    answerCases(h);
    QJsonObject decided = hearingEvent(QStringLiteral("TASK_CREATED"));
    decided.insert("decidedAt", "2025-12-31T10:00:00Z");
    decided.insert("decidedByUserId", 5);
    decided.insert("decisionNote", "Görev açıldı");
    decided.insert("taskId", 4);
    // Only state=actions returns the decided event, so the reviewed tab must ask for that state to
    // show it.
    h.server.handle("GET", "/api/norvak/action-center", [decided](const RecordedRequest &r) {
        const QString state = QUrlQuery(r.target.section(u'?', 1)).queryItemValue("state");
        return onePage(state == "actions" ? QJsonArray{decided} : QJsonArray{});
    });
    // An office without approvals or rejections: one empty page each.
    h.server.queue("GET", "/api/norvak/activity-history", onePage({}));
    Mounted m(h, [](dashboard::DashboardContext c) {
        return dashboard::makeActionCenterScreen(std::move(c), ui::Location::parse("/app/action-center?tab=reviewed"));
    });
    ui::TestView &view = *m.view;
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Görev oluşturuldu"); })) << view.html().toStdString();
    // The load-failure text must not appear, even though the history answer is empty.
    EXPECT_FALSE(view.hasText("İşlemler yüklenemedi"));
    view.click(ui::byRole("button", "İncele: Ön inceleme duruşması"));
    EXPECT_TRUE(view.hasText("Görev açıldı"));
    EXPECT_TRUE(view.html().contains("İnceleyen: Deniz Kaya"));
    // The task link names task 4 and leads to the page of its case, 21.
    EXPECT_EQ(view.get(ui::byRole("link", "Dosyadaki görevi aç · #4")).attribute("href"), "#/app/cases/21");
    // A decided event offers no save button.
    EXPECT_FALSE(view.has(ui::byRole("button", "Avukat kararını kaydet")));
    dumpPage(view, "action-center-completed-review");

    view.click(ui::byRole("tab", "Onay Bekleyenler"));
    ASSERT_FALSE(h.replaced.isEmpty());
    // Switching tabs replaces the address with the bare route, dropping tab=reviewed.
    EXPECT_EQ(h.replaced.last(), "/app/action-center");
    EXPECT_FALSE(view.hasText("Görev açıldı")); // switching tabs closes the review
}

TEST(ActionCenterScreen, ALawyerSeesOnlyTheWarning)
{
    for (const char *route : {"action-center", "history"}) {
        // The harness runs as the "lawyer" role, for whom both screens show only an access
        // warning.
        DashboardHarness h(QStringLiteral("lawyer"));
        Mounted m(h, [route](dashboard::DashboardContext c) {
            return QByteArray(route) == "history" ? dashboard::makeHistoryScreen(std::move(c), ui::Location::parse("/app/history"))
                                                  : dashboard::makeActionCenterScreen(std::move(c), ui::Location::parse("/app/action-center"));
        });
        m.view->settle();
        EXPECT_TRUE(m.view->hasText(QByteArray(route) == "history" ? "Yönetici yetkisi gerekli" : "Yönetici erişimi gerekli")) << route;
        // Neither screen sends any request for this role.
        EXPECT_EQ(h.server.count("/api/norvak/action-center") + h.server.count("/api/norvak/activity-history"), 0) << route;
    }
}

TEST(HistoryScreen, PagesWithTheRememberedCursorAndKeepsFiltersInTheAddress)
{
    DashboardHarness h;
    // Answers any page: row ids are page*10 and page*10+1, and nextCursor is "after-N". Only page
    // 1's first row links to a client record; the second row has no actor, an unknown entity type
    // and an href with a space.
    h.server.handle("GET", "/api/norvak/activity-history", [](const RecordedRequest &r) {
        const QUrlQuery q(r.target.section(u'?', 1));
        const int page = q.queryItemValue("page").toInt();
        QJsonArray rows{QJsonObject{{"id", page * 10}, {"occurredAt", "2025-12-31T09:00:00Z"}, {"actorUserId", 5}, {"actorName", "Deniz Kaya"},
                                    {"action", "approved"}, {"title", QStringLiteral("Kayıt %1").arg(page)}, {"entityType", "CLIENT"},
                                    {"entityId", 12}, {"href", page == 1 ? "/app/clients/12" : "/app/settings"}},
                        QJsonObject{{"id", page * 10 + 1}, {"occurredAt", "2025-12-31T08:00:00Z"}, {"actorUserId", QJsonValue::Null},
                                    {"action", "archived"}, {"title", "Sistem kaydı"}, {"entityType", "SOMETHING"}, {"href", "/app/cases/1 x"}}};
        return pageOf(rows, QJsonObject{{"page", page}, {"total", 99}, {"totalPages", 5},
                                        {"nextCursor", QStringLiteral("after-%1").arg(page)}});
    });
    Mounted m(h, [](dashboard::DashboardContext c) {
        // The address carries a valid action filter and an impossible start date.
        return dashboard::makeHistoryScreen(std::move(c), ui::Location::parse("/app/history?action=approved&from=2024-02-30"));
    });
    ui::TestView &view = *m.view;
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Kayıt 1"); })) << view.html().toStdString();
    auto lastQuery = [&] { return QUrlQuery(h.server.requestsTo("/api/norvak/activity-history").last().target.section(u'?', 1)); };
    EXPECT_EQ(lastQuery().queryItemValue("action"), "approved");
    EXPECT_FALSE(lastQuery().hasQueryItem("from")); // not a real day
    EXPECT_FALSE(lastQuery().hasQueryItem("cursor"));
    // The page size sent is 20.
    EXPECT_EQ(lastQuery().queryItemValue("limit"), "20");
    // The missing actor and the unknown entity type both get fallback labels, while CLIENT with id
    // 12 is shown as a client with its number.
    EXPECT_TRUE(view.hasText("Sistem"));
    EXPECT_TRUE(view.hasText("Diğer"));
    EXPECT_TRUE(view.hasText("Müvekkil · #12"));
    // Only the entry whose link stays in the record areas gets one.
    const auto links = view.findAll(ui::byRole("link"));
    int recordLinks = 0;
    for (const ui::Node *l : links)
        recordLinks += l->attribute("href").startsWith("#/app/") ? 1 : 0;
    EXPECT_EQ(recordLinks, 1);
    // The total page count, 5, comes from totalPages.
    EXPECT_TRUE(view.hasText("Sayfa 1 / 5"));
    dumpPage(view, "history");

    view.click(ui::byRole("button", "Sonraki"));
    // Moving to the next page keeps the action filter in the address.
    EXPECT_EQ(h.replaced.last(), "/app/history?page=2&action=approved");
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Kayıt 2"); }));
    // Page 2 is read with the cursor that page 1 returned.
    EXPECT_EQ(lastQuery().queryItemValue("cursor"), "after-1");

    // A changed filter forgets the cursors and starts from page 1.
    view.change(ui::byLabel("İşlem"), "rejected");
    // Changing the filter drops the page number from the address.
    EXPECT_EQ(h.replaced.last(), "/app/history?action=rejected");
    ASSERT_TRUE(view.waitFor([&] { return lastQuery().queryItemValue("action") == "rejected"; }));
    EXPECT_FALSE(lastQuery().hasQueryItem("cursor"));

    // A start after the end reads nothing.
    const int reads = h.server.count("/api/norvak/activity-history");
    // The end date lies before the start date, so a validation message is shown and no request is
    // made.
    m.screen->locationChanged({ui::Location::parse("/app/history?from=2026-01-05&to=2026-01-02"), "/app/history", {}});
    view.settle();
    EXPECT_TRUE(view.hasText("Bitiş tarihi başlangıç tarihinden önce olamaz."));
    EXPECT_EQ(h.server.count("/api/norvak/activity-history"), reads);

    // Straight to page 5 from the address: no cursor is known for it.
    m.screen->locationChanged({ui::Location::parse("/app/history?page=5"), "/app/history", {}});
    // Page 5 is reached straight from the address: the remembered cursors were discarded by the
    // filter change and page 4 was never read, so the request carries no cursor.
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Kayıt 5"); }));
    EXPECT_FALSE(lastQuery().hasQueryItem("cursor"));
}
