// The overview as a manager and as a user without the reading rights, against the scriptable peer.
#include "dashboard/dashboard_harness.h"

#include "app/core/format/istanbul_time.h"

#include <QUrlQuery>

using namespace norvak;
using namespace norvak::test;

namespace {

// Builds 90 days of activity with one upload on each day and two sends on each of the last seven
// days (i from 83 to 89). Worked numbers: the last 30 days give 30 uploads and 7 × 2 = 14 sends,
// and the last 7 days give 7 uploads and the same 14 sends. Cases include an APPEAL status at
// zero, so the ring should leave it out. Channels are EMAIL 3 and NONE 1, so the shares come to 3
// of 4 = 75% and 1 of 4 = 25%.
QJsonObject summaryData()
{
    QJsonArray daily;
    for (int i = 0; i < 90; ++i) {
        // Uploads on every day; sends only on the last 7 days.
        daily.append(QJsonObject{{"date", core::addDaysToDay(QStringLiteral("2025-10-03"), i)},
                                 {"documentsUploaded", 1},
                                 {"communicationsSent", i >= 83 ? 2 : 0}});
    }
    return QJsonObject{
        {"clients", QJsonObject{{"total", 12}, {"active", 9}}},
        {"cases", QJsonObject{{"total", 5}, {"active", 3},
                              {"byStatus", QJsonArray{QJsonObject{{"status", "ACTIVE"}, {"count", 3}},
                                                      QJsonObject{{"status", "CLOSED"}, {"count", 2}},
                                                      QJsonObject{{"status", "APPEAL"}, {"count", 0}}}}}},
        {"documents", QJsonObject{{"total", 40}, {"processing", 2}, {"needsReview", 4}, {"failed", 1}}},
        {"communications", QJsonObject{{"total", 4}, {"pendingApprovalOrDraft", 1}, {"failed", 0},
                                       {"byChannel", QJsonArray{QJsonObject{{"channel", "EMAIL"}, {"count", 3}},
                                                                QJsonObject{{"channel", "NONE"}, {"count", 1}}}}}},
        {"activity", QJsonObject{{"daily", daily}}}};
}

// Sets up a screen together with every background answer it reads besides the summary itself. Each
// test queues its own summary answer, so it decides between success, refusal and failure. The role
// defaults to "owner" because the setup checklist is shown only to managers.
struct OverviewFixture {
    explicit OverviewFixture(const QString &role = QStringLiteral("owner")) : h(role)
    {
        // The flag is off, so the checklist has three steps instead of more. The first test relies
        // on this when it waits for "0/3".
        h.server.queue("GET", "/api/feature-flags/evaluate/UYAP_BRIDGE_ENABLED", ok(QJsonObject{{"enabled", false}}));
        // None of the three channels is configured. Together with the unpaired session queued
        // next, this leaves every checklist step undone.
        h.server.queue("GET", "/api/norvak/settings/communication/overview",
                       ok(QJsonObject{{"effective", QJsonObject{{"email", QJsonObject{{"configured", false}}},
                                                                {"sms", QJsonObject{{"configured", false}}},
                                                                {"whatsapp", QJsonObject{{"configured", false}}}}}}));
        h.server.queue("GET", "/api/norvak/profile/whatsapp-web/session", ok(QJsonObject{{"status", "NOT_PAIRED"}}));
        // Two records wait for approval and only the first has the HEARING category. That is why
        // the banner counts two notifications and calls one of them high priority.
        h.server.queue("GET", "/api/norvak/communications",
                       recordsPage(QJsonArray{QJsonObject{{"id", 1}, {"notificationEventId", 31}, {"status", "PENDING_APPROVAL"},
                                                          {"category", "HEARING"}, {"channel", "SMS"}, {"createdAt", "2025-12-31T09:00:00Z"}},
                                              QJsonObject{{"id", 2}, {"notificationEventId", 32}, {"status", "PENDING_APPROVAL"},
                                                          {"channel", "EMAIL"}, {"createdAt", "2025-12-31T23:00:00Z"}}}));
    }
    void mount()
    {
        // The render callback checks `screen` for null because the screen is built after the view.
        // `makeOverviewScreen` needs `view->view()`, so it cannot exist first. Until then the view
        // renders an empty fragment.
        view = std::make_unique<ui::TestView>([this] { return screen ? screen->render() : ui::fragment(); }, &h.timers);
        screen = dashboard::makeOverviewScreen(h.dashboard(view->view()));
        // The explicit invalidate triggers the first render with the screen in place. That render
        // is what starts the summary request.
        view->view().invalidate();
    }
    // The members are destroyed in reverse order. The view, whose callback points into this
    // fixture, goes first, then the screen, and the harness with its server and timers goes last.
    DashboardHarness h;
    std::unique_ptr<ui::Screen> screen;
    std::unique_ptr<ui::TestView> view;
};

} // namespace

// A manager sees the summary tiles, channel shares, ring, chart and checklist. Switching the
// period to 7 days is computed from data already loaded.
TEST(OverviewScreen, ShowsTheSummaryAndChangesThePeriodWithoutReading)
{
    OverviewFixture f;
    f.h.server.queue("GET", "/api/norvak/overview", ok(summaryData()));
    f.mount();
    ui::TestView &view = *f.view;
    // The summary arrives asynchronously, so the test waits for the 30-day line built from the
    // numbers above. On timeout it prints the page HTML.
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Son 30 gün: 30 belge · 14 gönderim"); })) << view.html().toStdString();
    // The screen always asks for 90 days, whatever period is shown. This is what lets the later
    // period change be served without a new request.
    EXPECT_EQ(QUrlQuery(f.h.server.requestsTo("/api/norvak/overview").first().target.section(u'?', 1)).queryItemValue("days"), "90");
    // The counts come from clients.active, cases.active, documents.processing and
    // communications.pendingApprovalOrDraft. The two share rows are EMAIL (3 of 4) and NONE (1 of
    // 4), and NONE is labelled as the "other / no channel" row.
    for (const char *text : {"9 aktif müvekkil", "3 aktif dava", "2 belge analiz sırasında", "1 onay bekleyen veya taslak",
                             "3 · %75", "1 · %25", "Diğer / kanal yok"})
        EXPECT_TRUE(view.hasText(text)) << text;
    EXPECT_FALSE(view.hasText("WhatsApp · ")); // a channel at zero has no row
    // Two pending notifications, one of them a hearing (high priority).
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Bugün onayınızı bekleyen 2 müvekkil bilgilendirmesi var"); }));
    EXPECT_TRUE(view.hasText("1 tanesi yüksek öncelikli. Müvekkillerinize yalnız sizin onayladığınız bilgilendirmeler gider."));
    // The ring gets only states above zero; its legend lists exactly those.
    EXPECT_TRUE(view.has(ui::byRole("img", "Dava dağılımı")));
    EXPECT_TRUE(view.hasText("Kapalı"));
    EXPECT_FALSE(view.hasText("İstinaf / temyiz"));
    // The two-series activity chart is described for readers with the period's totals.
    EXPECT_TRUE(view.html().contains("Son 30 gün içinde 30 belge yüklendi, 14 bilgilendirme gönderildi."));
    EXPECT_TRUE(view.html().contains("chart__legend"));

    // With 7 days selected, uploads drop to 7 but sends stay 14, because every send falls within
    // the last seven days.
    view.change(ui::byLabel("Dönem"), "7");
    EXPECT_TRUE(view.hasText("Son 7 gün: 7 belge · 14 gönderim"));
    EXPECT_EQ(f.h.server.count("/api/norvak/overview"), 1); // the summary already holds 90 days

    // The checklist of a new office without the UYAP flag: three steps, none done.
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("0/3"); }));
    dumpPage(view, "overview");
    // Opens the guide of the first open checklist step.
    view.click(ui::byRole("button", "Bu adım ne işe yarar, nasıl yapılır?"));
    EXPECT_TRUE(view.hasText("Ne işe yarar?"));
    dumpPage(view, "overview-guide");
    // The support link is a mail link. Its subject names the open step and its body ends with the
    // current page path, so both are read back after decoding.
    const ui::Node &support = view.get(ui::byRole("link", "Kurulum desteği al"));
    const QUrlQuery mail(QUrl(support.attribute("href")).query());
    EXPECT_EQ(mail.queryItemValue("subject", QUrl::FullyDecoded), "Kurulum desteği: WhatsApp’ı bağlayın");
    EXPECT_TRUE(mail.queryItemValue("body", QUrl::FullyDecoded).endsWith("Bulunduğum sayfa: /app/overview"));
    // Clicking the link goes through the harness, which records the opened address in `h.mails`
    // instead of launching a mail program.
    view.click(ui::byRole("link", "Kurulum desteği al"));
    ASSERT_EQ(f.h.mails.size(), 1);
    EXPECT_TRUE(f.h.mails.first().toString().startsWith("mailto:destek@norvak.test"));
}

// A user without reading rights sees a refusal without a retry button. A server failure shows a
// different title and does offer a retry.
TEST(OverviewScreen, RefusalAndFailureReadDifferently)
{
    struct Case {
        Answer answer;
        const char *title;
        bool retry;
    };
    // The middle case succeeds but carries only an empty activity block, with no clients, cases or
    // documents. It is read as a refusal, not as a failure.
    const std::vector<Case> cases{
        {Answer::envelope(403, false, "Forbidden"), "Büro özetine erişiminiz yok", false},
        {ok(QJsonObject{{"activity", QJsonObject{}}}), "Büro özetine erişiminiz yok", false},
        {Answer::envelope(500, false, "Server error"), "Büro özeti tamamlanamadı", true},
    };
    for (const Case &c : cases) {
        // A fresh fixture per case keeps each queued summary answer from being consumed by another
        // case.
        OverviewFixture f(QStringLiteral("lawyer"));
        f.h.server.queue("GET", "/api/norvak/overview", c.answer);
        f.mount();
        ASSERT_TRUE(f.view->waitFor([&] { return f.view->hasText(c.title); })) << c.title;
        EXPECT_EQ(f.view->has(ui::byRole("button", "Tekrar dene")), c.retry) << c.title;
        EXPECT_FALSE(f.view->hasText("İlk kurulum")); // the checklist is for managers
    }
}
