// The hearing screens against the scriptable test peer: planning with the clients' channel choice,
// editing an old hearing, a conflicting edit, the history of one hearing and deleting.
#include "records/records_harness.h"

#include "app/hearings/hearing_screens.h"

#include <QJsonDocument>

using namespace norvak;
using namespace norvak::test;

namespace {

// Screen tests for the hearing form, detail and list, run against the scripted peer in
// RecordsHarness. Each test queues answers on h.server by method and path, builds a Page around a
// screen factory, waits until the rendered view shows the expected text or attribute, then acts
// through the TestView. Afterwards it checks the recorded requests, the navigation or the visible
// messages. Page wires a single HearingService over the harness API and a TestView whose render
// callback reads the page's screen. Form tests call serveCaseAndPreferences so the case and both
// clients' preferences are available, and kCases and kHearings are the read paths that screens
// fetch.
const QString kCases = QStringLiteral("/api/norvak/cases");
const QString kHearings = QStringLiteral("/api/norvak/hearings");

// Wraps data in the harness's success envelope with status 200; every successful answer here goes
// through it.
Answer ok(const QJsonValue &data)
{
    return Answer::envelope(200, true, QStringLiteral("ok"), data);
}

QJsonObject caseRecord()
{
    return QJsonObject{{"id", 12},
                       {"number", "2014/331 E."},
                       {"clientName", "Ayşe Yılmaz"},
                       {"court", "Antalya 4. Asliye Hukuk"},
                       {"clientIds", QJsonArray{21, 22}}};
}

// A hearing at 08:00Z (10:00 Istanbul, winter 2015) with every channel off. The version defaults
// to 4; passing Undefined leaves the key out, modelling a record without a version.
QJsonObject oldHearing(const QJsonValue &version = 4)
{
    QJsonObject h{{"id", 9},
                  {"caseId", 12},
                  {"scheduledAt", "2015-01-15T08:00:00.000Z"},
                  {"status", "SCHEDULED"},
                  {"title", "Ön inceleme"},
                  {"location", "Antalya 4. Asliye Hukuk"},
                  {"notes", ""},
                  {"channels", QJsonObject{{"EMAIL", false}, {"SMS", false}, {"WHATSAPP", false}}}};
    if (!version.isUndefined())
        h.insert("version", version);
    return h;
}

// Members are built in declaration order, so the service and an empty screen exist before the
// view. The render callback returns an empty fragment while screen is null, make then fills it,
// and invalidate requests the first real render. Destruction runs in reverse, so the view goes
// before the screen it renders.
struct Page {
    Page(RecordsHarness &h, std::function<std::unique_ptr<ui::Screen>(hearings::HearingsContext)> make)
        : service(*h.api), view([this] { return screen ? screen->render() : ui::fragment(); }, &h.timers)
    {
        hearings::HearingsContext ctx;
        ctx.records = h.context(view.view());
        ctx.hearings = &service;
        screen = make(ctx);
        view.view().invalidate();
    }
    hearings::HearingService service;
    std::unique_ptr<ui::Screen> screen;
    ui::TestView view;
};

// A body that is not a JSON object parses to an empty object, so a later value() check fails
// rather than crashing.
QJsonObject bodyOf(const RecordedRequest &r)
{
    return QJsonDocument::fromJson(r.body).object();
}

// Queues the case list, then one preferences answer for each of caseRecord's clients 21 and 22,
// matching the clientIds the form is expected to query.
void serveCaseAndPreferences(RecordsHarness &h)
{
    h.server.queue("GET", kCases, RecordsHarness::page({caseRecord()}, 1, false));
    // One client takes e-mail only, the other SMS only: both are offered.
    h.server.queue("GET", "/api/norvak/clients/21/notification-preferences",
                   ok(QJsonObject{{"emailEligible", true}, {"smsEligible", false}, {"whatsappEligible", false}}));
    h.server.queue("GET", "/api/norvak/clients/22/notification-preferences",
                   ok(QJsonObject{{"emailEligible", false}, {"smsEligible", true}, {"whatsappEligible", false}}));
}

} // namespace

// Both clients' eligible channels start checked and WhatsApp stays unchecked. An impossible date
// is refused on the screen with no POST. A valid July date is then saved as 07:00Z (UTC+3);
// unchecking SMS makes the choice differ from the defaults, so channels are sent with email only,
// a create carries no expectedVersion, and success navigates to the list.
TEST(HearingForm, OffersEitherClientsChannelsAndSendsTheChoiceOnlyWhenChanged)
{
    RecordsHarness h;
    serveCaseAndPreferences(h);
    h.server.queue("POST", "/api/norvak/cases/12/hearing", ok(QJsonObject{{"id", 30}, {"caseId", 12}}));
    Page page(h, [](hearings::HearingsContext ctx) {
        return hearings::makeHearingFormScreen(ctx, {}, QStringLiteral("12"));
    });
    ui::TestView &view = page.view;
    // The wait ends only once the SMS box exists and is no longer disabled; the test takes that as
    // the sign the preference answers have been applied before it reads checked states.
    ASSERT_TRUE(view.waitFor([&] {
        return view.has(ui::byId("hearing-channel-sms")) &&
               !view.get(ui::byId("hearing-channel-sms")).hasAttribute("disabled");
    })) << view.html().toStdString();
    EXPECT_TRUE(view.get(ui::byId("hearing-channel-email")).hasAttribute("checked"));
    EXPECT_TRUE(view.get(ui::byId("hearing-channel-sms")).hasAttribute("checked"));
    EXPECT_FALSE(view.get(ui::byId("hearing-channel-whatsapp")).hasAttribute("checked"));

    // An impossible day is refused before anything is sent.
    view.setValue(ui::byId("hearing-scheduled"), "2024-02-30T10:00");
    view.click(ui::byId("hearing-save"));
    EXPECT_TRUE(view.hasText("Duruşma tarihi ve saati zorunludur."));
    EXPECT_EQ(view.focusedId(), QStringLiteral("hearing-form-error")); // the save button is far below it
    // A zero count shows the refusal happened entirely on the screen.
    EXPECT_EQ(h.server.count("/api/norvak/cases/12/hearing"), 0);

    view.setValue(ui::byId("hearing-scheduled"), "2015-07-15T10:00");
    // Passing false unchecks the SMS box.
    view.change(ui::byId("hearing-channel-sms"), {}, false);
    view.click(ui::byId("hearing-save"));
    ASSERT_TRUE(view.waitFor([&] { return !h.navigated.isEmpty(); }));
    EXPECT_EQ(h.navigated.last(), QStringLiteral("/app/hearings"));
    const QJsonObject body = bodyOf(h.server.requestsTo("/api/norvak/cases/12/hearing").at(0));
    EXPECT_EQ(body.value("scheduledAt").toString(), QStringLiteral("2015-07-15T07:00:00.000Z"));
    EXPECT_EQ(body.value("status").toString(), QStringLiteral("SCHEDULED"));
    EXPECT_EQ(body.value("notifyClients"), QJsonValue(true));
    EXPECT_EQ(body.value("channels").toObject(), (QJsonObject{{"EMAIL", true}, {"SMS", false}, {"WHATSAPP", false}}));
    EXPECT_FALSE(body.contains("expectedVersion"));
}

// The address names case 77, but the PATCH goes to case 12's path and the form shows 10:00 for the
// stored 08:00Z. On a 409 the server's message is shown followed by the refresh advice, the typed
// title stays in the field and no navigation happens. The body keeps the original instant, sends
// the stored version 4 as expectedVersion, and omits channels because they were not changed.
TEST(HearingForm, AnOldHearingEditsAtItsOwnTimeUnderItsOwnCaseAndAConflictKeepsTheValues)
{
    RecordsHarness h;
    serveCaseAndPreferences(h);
    h.server.queue("GET", kHearings, ok(QJsonArray{oldHearing()}));
    h.server.queue("GET", "/api/norvak/cases/12/hearing/history", ok(QJsonArray{}));
    h.server.queue(
        "PATCH", "/api/norvak/cases/12/hearing/9",
        Answer::json(409, {{"success", false}, {"message", "Duruşma başka bir kullanıcı tarafından güncellendi."}}));
    // The address names another case; the hearing stays with its own.
    Page page(h, [](hearings::HearingsContext ctx) {
        return hearings::makeHearingFormScreen(ctx, "9", QStringLiteral("77"));
    });
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] {
        return view.has(ui::byId("hearing-save")) && !view.get(ui::byId("hearing-save")).hasAttribute("disabled");
    })) << view.html().toStdString();
    EXPECT_EQ(view.valueOf(ui::byId("hearing-scheduled")), QStringLiteral("2015-01-15T10:00"));
    EXPECT_TRUE(view.hasText(
        "Yalnız tarih, durum veya yer değişikliği müvekkile bildirilir; başlık ve not değişikliği bildirim üretmez."));
    view.setValue(ui::byId("hearing-title"), "Bilirkişi incelemesi");
    view.click(ui::byId("hearing-save"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Güncel kaydı görmek için sayfayı yenileyin"); }))
        << view.html().toStdString();
    EXPECT_TRUE(
        view.hasText("Duruşma başka bir kullanıcı tarafından güncellendi. Güncel kaydı görmek için sayfayı yenileyin; "
                     "değişikliklerinizi yeniden uygulayın."));
    EXPECT_EQ(view.valueOf(ui::byId("hearing-title")), QStringLiteral("Bilirkişi incelemesi"));
    EXPECT_TRUE(h.navigated.isEmpty());
    const QJsonObject body = bodyOf(h.server.requestsTo("/api/norvak/cases/12/hearing/9").at(0));
    EXPECT_EQ(body.value("scheduledAt").toString(), QStringLiteral("2015-01-15T08:00:00.000Z"));
    EXPECT_EQ(body.value("expectedVersion"), QJsonValue(4));
    EXPECT_FALSE(body.contains("channels"));
}

// Without a stored version the PATCH carries no expectedVersion. Switching notify off hides the
// channel boxes and sends notifyClients false with no channels key.
TEST(HearingForm, AHearingWithoutAVersionIsSavedWithoutOne)
{
    RecordsHarness h;
    serveCaseAndPreferences(h);
    h.server.queue("GET", kHearings, ok(QJsonArray{oldHearing(QJsonValue::Undefined)}));
    h.server.queue("GET", "/api/norvak/cases/12/hearing/history", ok(QJsonArray{}));
    // The answer's content only has to be a success; the test checks just the request it sent.
    h.server.queue("PATCH", "/api/norvak/cases/12/hearing/9", ok(oldHearing()));
    Page page(h, [](hearings::HearingsContext ctx) {
        return hearings::makeHearingFormScreen(ctx, "9", QStringLiteral("12"));
    });
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] {
        return view.has(ui::byId("hearing-save")) && !view.get(ui::byId("hearing-save")).hasAttribute("disabled");
    }));
    view.toggle(ui::byId("hearing-notify"));
    EXPECT_FALSE(view.has(ui::byId("hearing-channel-email")));
    view.click(ui::byId("hearing-save"));
    ASSERT_TRUE(view.waitFor([&] { return !h.navigated.isEmpty(); })) << view.html().toStdString();
    const QJsonObject body = bodyOf(h.server.requestsTo("/api/norvak/cases/12/hearing/9").at(0));
    EXPECT_FALSE(body.contains("expectedVersion"));
    EXPECT_EQ(body.value("notifyClients"), QJsonValue(false));
    EXPECT_FALSE(body.contains("channels"));
}

// The history answer mixes in a revision-5 entry for hearing 8, which must not appear. The request
// target must filter by hearingId=9. Times at 07:00Z show as 09:00 Istanbul, and all-off channels
// read as notifications off.
TEST(HearingDetail, ShowsTheOldTimeAndOnlyThisHearingsHistory)
{
    RecordsHarness h;
    h.server.queue("GET", kCases, RecordsHarness::page({caseRecord()}, 1, false));
    h.server.queue("GET", kHearings, ok(QJsonArray{oldHearing()}));
    h.server.queue(
        "GET", "/api/norvak/cases/12/hearing/history",
        ok(QJsonArray{
            QJsonObject{
                {"hearingId", 9}, {"action", "CREATED"}, {"createdAt", "2015-01-02T07:00:00Z"}, {"revision", 1}},
            QJsonObject{
                {"hearingId", 8}, {"action", "UPDATED"}, {"createdAt", "2015-01-03T07:00:00Z"}, {"revision", 5}},
            QJsonObject{
                {"hearingId", 9}, {"action", "UPDATED"}, {"createdAt", "2015-01-04T07:00:00Z"}, {"revision", 2}}}));
    Page page(h, [](hearings::HearingsContext ctx) { return hearings::makeHearingDetailScreen(ctx, "9"); });
    ui::TestView &view = page.view;
    // Waiting for the last entry's line ensures the history answer has been rendered before the
    // other checks run.
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Güncellendi · 4 Ocak 2015 09:00 · v2"); }))
        << view.html().toStdString();
    EXPECT_TRUE(view.hasText("15 Ocak 2015 10:00"));
    EXPECT_TRUE(view.hasText("Bildirim kapalı"));
    EXPECT_TRUE(view.hasText("Oluşturuldu · 2 Ocak 2015 09:00 · v1"));
    EXPECT_FALSE(view.hasText("v5"));
    EXPECT_TRUE(h.server.requestsTo("/api/norvak/cases/12/hearing/history").at(0).target.contains("hearingId=9"));
}

// The second kHearings answer, an empty list, serves the reload after deletion. Clicking delete
// only opens a confirmation and sends nothing. Confirming sends exactly one DELETE, shows the
// kept-history message, and the reloaded list shows the no-hearings text.
TEST(HearingList, ListsAtIstanbulTimeAndDeletesAfterConfirmation)
{
    RecordsHarness h;
    h.server.queue("GET", kCases, RecordsHarness::page({caseRecord()}, 1, false));
    h.server.queue("GET", kHearings, ok(QJsonArray{oldHearing()}));
    h.server.queue("GET", kHearings, ok(QJsonArray{}));
    h.server.queue("DELETE", "/api/norvak/cases/12/hearing/9", ok(QJsonValue::Null));
    Page page(h, [](hearings::HearingsContext ctx) { return hearings::makeHearingListScreen(ctx, {}); });
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("15 Ocak 2015 10:00"); })) << view.html().toStdString();
    EXPECT_TRUE(view.hasText("2014/331 E."));
    view.click(ui::byId("hearing-delete-9"));
    EXPECT_TRUE(view.hasText("Bu duruşma geçmişte saklanarak silinsin mi?"));
    EXPECT_EQ(h.server.count("/api/norvak/cases/12/hearing/9"), 0);
    view.click(ui::byRole("button", "Sil"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Duruşma silindi; geçmiş kaydı korundu."); }))
        << view.html().toStdString();
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Planlanmış duruşma yok"); })) << view.html().toStdString();
    EXPECT_EQ(h.server.count("/api/norvak/cases/12/hearing/9"), 1);
}

// The first list read gets a 403 and shows the load-failure text. The retry button triggers a
// second read, which gets the queued success and lists the hearing.
TEST(HearingList, AFailedReadOffersARetry)
{
    RecordsHarness h;
    h.server.queue("GET", kCases, RecordsHarness::page({caseRecord()}, 1, false));
    h.server.queue("GET", kHearings, Answer::json(403, {{"success", false}, {"message", "Yetkiniz yok."}}));
    h.server.queue("GET", kHearings, ok(QJsonArray{oldHearing()}));
    Page page(h, [](hearings::HearingsContext ctx) { return hearings::makeHearingListScreen(ctx, {}); });
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Duruşmalar yüklenemedi"); })) << view.html().toStdString();
    view.click(ui::byRole("button", "Tekrar dene"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("15 Ocak 2015 10:00"); })) << view.html().toStdString();
}
