// The bridge service, the review page, the bridge page and the import drafts among the documents,
// against the scriptable peer with manual timers.
#include "records/records_harness.h"

#include "app/records/documents/document_screens.h"
#include "app/uyap/uyap_drafts.h"
#include "app/uyap/uyap_screens.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace norvak::test {
namespace {

using uyap::UyapError;

// Prefix of every bridge route the scripted server answers.
const QString kBase = QStringLiteral("/api/norvak/integrations/uyap");
// The route from which the feature gate reads the office's bridge flag.
const QString kFlag = QStringLiteral("/api/feature-flags/evaluate/UYAP_BRIDGE_ENABLED");

// A 200 success envelope carrying data.
Answer ok(const QJsonValue &data)
{
    return Answer::envelope(200, true, QStringLiteral("ok"), data);
}

// An envelope with meta beside data, as the paged item and draft reads check it.
Answer paged(const QJsonArray &items, QJsonObject meta)
{
    return Answer::json(200, QJsonObject{{"success", true}, {"message", "ok"}, {"data", items}, {"meta", meta}});
}

// meta for one page. limit is fixed at 100, so total and totalPages must be kept consistent by
// each row.
QJsonObject meta(int page, qint64 total, int totalPages, bool next)
{
    return QJsonObject{{"page", page}, {"limit", 100}, {"total", total}, {"totalPages", totalPages}, {"hasNextPage", next}};
}

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// ISO-8601 UTC text for a stamp on the harness clock, used to age the session's activity.
QString iso(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

// Adds the bridge service, the feature gate and recorders for navigation, browser opening and
// workspace changes to the records harness. feature is declared after bridge and takes it by
// reference, so that order must stay. The office id is read through a lambda at each call, so a
// later office change is seen.
struct UyapHarness : RecordsHarness {
    UyapHarness() : bridge(*api, queries), feature(bridge, timers, [this] { return office.getActiveOrganizationId(); }) {}

    // A new WorkspaceAccess is built on every call from the captured role and permissions, for
    // user 5. navigate and openInBrowser only record, and browserWorks decides what opening
    // reports.
    uyap::UyapContext context(ui::ViewHost &view, core::OfficeRole role = core::OfficeRole::Owner, QStringList permissions = {"*"})
    {
        uyap::UyapContext ctx;
        ctx.view = &view;
        ctx.timers = &timers;
        ctx.service = &bridge;
        ctx.feature = &feature;
        ctx.records = &service;
        ctx.access = [role, permissions] {
            core::SignedInUser user;
            user.id = 5;
            user.access.permissions = permissions;
            return core::WorkspaceAccess(role, user);
        };
        ctx.navigate = [this](const QString &path) { navigated << path; };
        ctx.openInBrowser = [this](const QUrl &url) {
            opened << url.toString();
            return browserWorks;
        };
        ctx.publicSite = QUrl(QStringLiteral("https://site.norvak.test"));
        ctx.workspaceChanged = [this] { ++workspaceChanges; };
        return ctx;
    }

    // Queues one flag answer with enabled set to on.
    void flag(bool on) { server.queue("GET", kFlag, ok(QJsonObject{{"enabled", on}})); }

    // Runs the task to its end and returns the user message the bridge gives for a thrown
    // std::exception, with "fallback" as the default. An empty result means the task succeeded.
    template<class T>
    QString failure(QCoro::Task<T> task)
    {
        try {
            await(std::move(task));
        } catch (const std::exception &e) {
            return bridge.messageFor(e, QStringLiteral("fallback"));
        }
        return {};
    }

    // Built from the harness api and queries in the constructor.
    uyap::UyapBridgeService bridge;
    uyap::UyapFeatureGate feature;
    QStringList opened;
    // Set to false to make openInBrowser report failure.
    bool browserWorks = true;
    int workspaceChanges = 0;
};

// With NORVAK_SCREENSHOT_DIR set, the rendered page is written there with the stylesheet, to be
// looked at in a browser.
void snapshot(ui::TestView &view, const QString &name)
{
    // Without the variable nothing is written; a file that cannot be opened is skipped quietly
    // too.
    const QString dir = qEnvironmentVariable("NORVAK_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QFile file(dir + u'/' + name + QStringLiteral(".html"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    // The page is wrapped in the app's shell markup with app.css linked, so the stylesheet must
    // sit beside the file.
    file.write(QStringLiteral("<!doctype html><html lang=\"tr\" data-theme=\"light\"><head><meta charset=\"utf-8\">"
                              "<link rel=\"stylesheet\" href=\"app.css\"></head><body><div id=\"app\"><main class=\"shell-main\">%1</main></div></body></html>")
                   .arg(view.html())
                   .toUtf8());
}

// A screen mounted in a test view.
struct Mounted {
    // The render callback gives an empty fragment until screen is set, because the screen is built
    // from view.view() after the view exists. view is declared after screen, so it is destroyed
    // first and never renders a freed screen.
    explicit Mounted(UyapHarness &h) : view([this] { return screen ? screen->render() : ui::fragment(); }, &h.timers) {}
    std::unique_ptr<ui::Screen> screen;
    ui::TestView view;
};

// ---- service ------------------------------------------------------------------------------------

TEST(UyapService, ItemPagingInconsistenciesFailTheWholeRead)
{
    // Three distinct items; paging rows repeat or drop them to create each inconsistency.
    const QJsonObject a{{"id", "a"}}, b{{"id", "b"}}, c{{"id", "c"}};
    struct Row {
        const char *name;
        std::vector<Answer> pages;
        QString message;
    };
    // The first three rows fail on the page itself: no meta, a first page that is page 2, or a
    // repeat within one page. Then a repeat across pages, more pages announced beyond totalPages,
    // an empty next page, or a total that changes between pages each break the continuation. Page
    // 1 having 2 of 3 with no next page is incomplete. Only "whole", 3 items over 2 pages, reads
    // cleanly.
    const std::vector<Row> rows{
        {"no meta", {ok(QJsonArray{a})}, "UYAP aktarım kayıtlarının sayfa bilgisi geçersiz. Lütfen yeniden deneyin."},
        {"page 2 first", {paged({a}, meta(2, 1, 1, false))}, "UYAP aktarım kayıtlarının sayfa bilgisi geçersiz. Lütfen yeniden deneyin."},
        {"repeat in page", {paged({a, a}, meta(1, 2, 1, false))}, "UYAP aktarım sayfasında yinelenen kayıtlar var. Lütfen yeniden deneyin."},
        {"repeat across pages", {paged({a}, meta(1, 2, 2, true)), paged({a}, meta(2, 2, 2, false))},
         "UYAP aktarım sayfalarında yinelenen kayıtlar var. Lütfen yeniden deneyin."},
        {"next beyond totalPages", {paged({a}, meta(1, 2, 1, true))}, "UYAP aktarım kayıtlarının devamı alınamadı. Lütfen yeniden deneyin."},
        {"empty next page", {paged({a}, meta(1, 2, 2, true)), paged({}, meta(2, 2, 2, false))},
         "UYAP aktarım kayıtlarının devamı alınamadı. Lütfen yeniden deneyin."},
        {"total changed", {paged({a}, meta(1, 2, 2, true)), paged({b}, meta(2, 3, 2, false))},
         "UYAP aktarım kayıtlarının devamı alınamadı. Lütfen yeniden deneyin."},
        {"fewer than total", {paged({a, b}, meta(1, 3, 1, false))}, "UYAP aktarım kayıtlarının tamamı alınamadı. Lütfen yeniden deneyin."},
        {"whole", {paged({a}, meta(1, 3, 2, true)), paged({b, c}, meta(2, 3, 2, false))}, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        UyapHarness h;
        int call = 0;
        // Answers the pages in order and keeps answering the last one once the list runs out.
        h.server.handle("GET", kBase + "/import-sessions/imp_1/items", [&](const RecordedRequest &) {
            return r.pages[std::min<size_t>(call++, r.pages.size() - 1)];
        });
        // Any inconsistency fails the whole read with a message instead of returning a partial
        // list.
        EXPECT_EQ(h.failure(h.bridge.allItems(QStringLiteral("imp_1"))), r.message);
    }
}

TEST(UyapService, DraftPagingInconsistenciesFailTheWholeRead)
{
    const QJsonObject a{{"id", 1}}, b{{"id", 2}};
    struct Row {
        const char *name;
        std::vector<Answer> pages;
        QString message;
    };
    // Drafts use their own messages. Unlike items, a missing hasNextPage alone already fails the
    // read.
    const std::vector<Row> rows{
        {"no hasNextPage", {paged({a}, QJsonObject{{"page", 1}, {"total", 1}, {"totalPages", 1}})}, "UYAP taslak listesi alınamadı."},
        {"total changed", {paged({a}, meta(1, 2, 2, true)), paged({b}, meta(2, 3, 2, false))},
         "UYAP taslak listesi aktarım sırasında değişti. Yeniden yükleyin."},
        {"repeat", {paged({a}, meta(1, 2, 2, true)), paged({a}, meta(2, 2, 2, false))}, "UYAP taslak sayfalarında yinelenen kayıtlar var."},
        {"short", {paged({a}, meta(1, 2, 1, false))}, "UYAP taslak listesi eksik geldi. Yeniden yükleyin."},
        {"more at the last page", {paged({a}, meta(1, 2, 1, true))}, "UYAP taslak sayfaları tamamlanamadı."},
        {"whole", {paged({a}, meta(1, 2, 2, true)), paged({b}, meta(2, 2, 2, false))}, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        UyapHarness h;
        int call = 0;
        h.server.handle("GET", kBase + "/import-drafts", [&](const RecordedRequest &) {
            return r.pages[std::min<size_t>(call++, r.pages.size() - 1)];
        });
        EXPECT_EQ(h.failure(h.bridge.importDrafts()), r.message);
    }
    UyapHarness h;
    // A page below 1 or a limit above 100 is refused before any request, and so is a case id with
    // a slash.
    EXPECT_EQ(h.failure(h.bridge.importDraftsPage(0, 100)), QStringLiteral("Taslak listesi sayfa bilgisi geçersiz."));
    EXPECT_EQ(h.failure(h.bridge.importDraftsPage(1, 101)), QStringLiteral("Taslak listesi sayfa bilgisi geçersiz."));
    EXPECT_EQ(h.failure(h.bridge.importDraftsPage(1, 10, QStringLiteral("7/x"))), QStringLiteral("Dava kimliği geçersiz."));
    // None of the three invalid calls reached the server.
    EXPECT_TRUE(h.server.requests().isEmpty());
}

// An id from the address or from an answer never steers a request elsewhere.
TEST(UyapService, UnusableIdsNeverReachAPath)
{
    UyapHarness h;
    // Dots, path traversal, a slash and an empty id are each refused by the session read, the
    // commit and the cancel.
    for (const QString &id : {QStringLiteral(".."), QStringLiteral("."), QStringLiteral("../../norvak/cases"), QStringLiteral("a/b"), QString()}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(h.failure(h.bridge.importSession(id)), QStringLiteral("Aktarım oturumu bulunamadı"));
        EXPECT_EQ(h.failure(h.bridge.commitImportSession(id, {QStringLiteral("a")}, QStringLiteral("k"))),
                  QStringLiteral("Aktarım oturumu bulunamadı"));
        EXPECT_EQ(h.failure(h.bridge.cancelImportSession(id)), QStringLiteral("Aktarım oturumu bulunamadı"));
    }
    // A bad item or document id gets the record-not-found text.
    EXPECT_EQ(h.failure(h.bridge.updateImportItem(QStringLiteral("imp_1"), QStringLiteral(".."), {})),
              QStringLiteral("Aktarım kaydı bulunamadı."));
    EXPECT_EQ(h.failure(h.bridge.acceptDocumentContent(QStringLiteral("imp_1"), QStringLiteral("../commit"), {}, QStringLiteral("k"))),
              QStringLiteral("Aktarım kaydı bulunamadı."));
    // The document id is fine here, but case id "0" is not a positive whole number.
    EXPECT_EQ(h.failure(h.bridge.acceptDocumentContent(QStringLiteral("imp_1"), QStringLiteral("d1"), QStringLiteral("0"), QStringLiteral("k"))),
              QStringLiteral("Dava kimliği geçersiz."));
    EXPECT_EQ(h.failure(h.bridge.createDocumentContentGrant(QStringLiteral("imp_1"), QStringLiteral("d.1"))),
              QStringLiteral("Aktarım kaydı bulunamadı."));
    // Every call in this test was refused before any request was sent.
    EXPECT_TRUE(h.server.requests().isEmpty());
}

TEST(UyapService, PairingGrantAndUpdateAnswers)
{
    UyapHarness h;
    QJsonObject pairing{{"code", "K-22"}, {"expiresAt", "x"}};
    // A handler, unlike a queued answer, reads pairing at each call, so removing code below
    // changes the next answer.
    h.server.handle("POST", kBase + "/pairing-tokens", [&](const RecordedRequest &) { return ok(pairing); });
    // The token is read from the answer's code field.
    EXPECT_EQ(await(h.bridge.createPairingToken()).pairingToken, QStringLiteral("K-22"));
    pairing.remove("code");
    EXPECT_EQ(h.failure(h.bridge.createPairingToken()), QStringLiteral("UYAP Bridge eşleştirme kodu oluşturulamadı."));
    // A grant answer carrying only recordId cannot be read as a grant.
    h.server.queue("POST", kBase + "/import-sessions/imp_1/documents/d1/content-grants", ok(QJsonObject{{"recordId", "d1"}}));
    EXPECT_EQ(h.failure(h.bridge.createDocumentContentGrant(QStringLiteral("imp_1"), QStringLiteral("d1"))),
              QStringLiteral("Belge aktarım izni oluşturulamadı."));
    // The updated item has no payload, and items without one are dropped when converted, so there
    // is no preview to return.
    h.server.queue("PATCH", kBase + "/import-sessions/imp_1/items/k1", ok(QJsonObject{{"id", "k1"}, {"recordType", "CASE"}}));
    EXPECT_EQ(h.failure(h.bridge.updateImportItem(QStringLiteral("imp_1"), QStringLiteral("k1"), {})),
              QStringLiteral("Güncellenen UYAP kaydı önizlemeye dönüştürülemedi."));
    // A refused envelope without a message fails with the generic text.
    h.server.handle("GET", kBase + "/status", [](const RecordedRequest &) { return Answer::json(200, QJsonObject{{"success", true}, {"message", ""}}); });
    // The status answer has no data and an empty message, so the generic text is shown.
    EXPECT_EQ(h.failure(h.bridge.status()), QStringLiteral("İşlem tamamlanamadı. Lütfen tekrar deneyin."));
}

// ---- review page ----------------------------------------------------------------------------------

TEST(UyapReviewPage, GatesBeforeAnyImportIsRead)
{
    struct Row {
        const char *name;
        // An empty optional makes the flag read fail with a 500.
        std::optional<bool> flag; // none: the flag read fails
        QString sessionId;
        QString shown;
    };
    // A failed flag read and a disabled flag each stop the page with their own text. With the flag
    // on, an unusable or empty session id stops it before any session read.
    const std::vector<Row> rows{
        {"flag read failed", std::nullopt, "imp_1", "UYAP Bridge erişimi doğrulanamadı"},
        {"flag off", false, "imp_1", "UYAP Bridge bu çalışma alanında açık değil"},
        {"unusable id", true, "..", "Aktarım oturumu bulunamadı"},
        {"no id", true, "", "Aktarım oturumu bulunamadı"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        UyapHarness h;
        if (r.flag)
            h.flag(*r.flag);
        else
            h.server.queue("GET", kFlag, Answer::envelope(500, false, QStringLiteral("boom")));
        Mounted m(h);
        m.screen = uyap::makeUyapImportReviewPage(h.context(m.view.view()), r.sessionId);
        // The checking text shows synchronously, before the flag answer arrives.
        EXPECT_TRUE(m.view.hasText(QStringLiteral("UYAP Bridge erişimi doğrulanıyor…")));
        ASSERT_TRUE(m.view.waitFor([&] { return m.view.hasText(r.shown); })) << m.view.html().toStdString();
        EXPECT_TRUE(m.view.hasText(QStringLiteral("UYAP aktarımı")));
        // In no row is the session read.
        EXPECT_EQ(h.server.count(kBase + "/import-sessions/" + r.sessionId), 0);
        EXPECT_EQ(h.server.count(kFlag), 1); // a failed flag read is not repeated
    }
}

// cl1 is a selected client awaiting review and owns k1 through F-CL. k2 starts unselected. d1 has
// staged content and a score of 87. Four items start selected: cl1, k1, d1 and h1.
QJsonArray reviewItems()
{
    return QJsonArray{
        json(R"({"id":"cl1","recordType":"CLIENT","status":"REVIEW_REQUIRED","selected":true,"fingerprint":"F-CL","confidence":"LOW",
                 "payload":{"fullName":"Ayşe Kaya","partyRole":"Davacı"}})"),
        json(R"({"id":"k1","recordType":"CASE","status":"NEW","selected":true,"fingerprint":"F-K",
                 "payload":{"caseNumber":"2025/101 E.","court":"İstanbul 3. İş Mahkemesi","caseType":"İşçi alacağı","clientFingerprint":"F-CL"}})"),
        json(R"({"id":"k2","recordType":"CASE","status":"NEW","selected":false,"fingerprint":"F-K2",
                 "payload":{"caseNumber":"2025/202 E.","court":"Ankara 2. Asliye"}})"),
        json(R"({"id":"d1","recordType":"DOCUMENT","status":"NEW","selected":true,"contentState":"STAGED",
                 "payload":{"fileName":"gerekceli-karar.pdf","documentType":"Karar","caseFingerprint":"F-K","classification":{"score":87,"important":true}}})"),
        json(R"({"id":"h1","recordType":"HEARING","status":"NEW","selected":true,
                 "payload":{"title":"Ön inceleme duruşması","courtroom":"Salon 2","caseFingerprint":"F-K"}})"),
    };
}

// The handlers read sessionStatus, updatedAt and items through this at each request, so a test may
// change them after construction and the page's next read sees the change. Members are initialised
// before the body runs, and sessionStatus is set before the screen is made, which triggers the
// first read.
struct ReviewFixture {
    explicit ReviewFixture(UyapHarness &h, const QString &status = QStringLiteral("REVIEWING")) : h(h), m(h)
    {
        h.flag(true);
        h.server.handle("GET", kBase + "/import-sessions/imp_1", [this](const RecordedRequest &) {
            return ok(QJsonObject{{"id", "imp_1"}, {"status", sessionStatus}, {"counts", QJsonObject{{"cases", 2}, {"clients", 1}}},
                                  {"updatedAt", updatedAt}, {"lastActivityAt", updatedAt}});
        });
        h.server.handle("GET", kBase + "/import-sessions/imp_1/items", [this](const RecordedRequest &) {
            return paged(items, meta(1, items.size(), 1, false));
        });
        // The client list for the match picker is queued once, with ids 14 and 15.
        h.server.queue("GET", "/api/norvak/clients",
                       RecordsHarness::page({QJsonObject{{"id", 14}, {"name", "Ayşe Kaya"}}, QJsonObject{{"id", 15}, {"name", "Mehmet Demir"}}}, 1, false));
        sessionStatus = status;
        m.screen = uyap::makeUyapImportReviewPage(h.context(m.view.view()), QStringLiteral("imp_1"));
    }
    // Waits, with the harness timers, until the text appears. Returns false when it never does.
    bool shows(const QString &text) { return m.view.waitFor([&] { return m.view.hasText(text); }); }

    UyapHarness &h;
    Mounted m;
    QString sessionStatus;
    // Fixed in the past by default; the stall test moves it to the harness clock.
    QString updatedAt = QStringLiteral("2026-01-01T00:00:00Z");
    QJsonArray items = reviewItems();
};

TEST(UyapReviewPage, MatchesTheClientThenCommitsOnceAcrossADroppedAnswer)
{
    UyapHarness h;
    ReviewFixture f(h);
    ui::TestView &v = f.m.view;
    ASSERT_TRUE(f.shows(QStringLiteral("Aktarımı İncele"))) << v.html().toStdString();
    EXPECT_TRUE(v.hasText(QStringLiteral("2025/101 E.")));
    EXPECT_TRUE(v.hasText(QStringLiteral("4 kayıt seçildi")));

    // The unmatched client blocks the commit and its tab opens.
    v.click(ui::byRole("button", "Aktarımı Onayla"));
    // The commit stops on the client check without sending a request.
    EXPECT_TRUE(v.hasText(QStringLiteral("1 müvekkil eşleşmesi kontrol edilmeli.")));
    EXPECT_EQ(h.server.count(kBase + "/import-sessions/imp_1/commit"), 0);
    // The client tab opens with the picker labelled "Norvak müvekkili".
    ASSERT_TRUE(v.waitFor([&] { return v.has(ui::byLabel("Norvak müvekkili")); })) << v.html().toStdString();

    h.server.handle("PATCH", kBase + "/import-sessions/imp_1/items/cl1", [&](const RecordedRequest &r) {
        // Choosing 14 must send the MATCH_EXISTING body, with the id as a number.
        EXPECT_EQ(r.json(), (QJsonObject{{"matchedClientId", 14}, {"selected", true}, {"matchConfidence", 100}, {"reviewReason", QJsonValue::Null}}));
        QJsonObject updated = f.items[0].toObject();
        updated.insert("matchedClientId", 14);
        updated.insert("status", "MATCHED");
        return ok(updated);
    });
    // The answer marks cl1 MATCHED, which the page shows as "Eşleştirildi".
    v.change(ui::byLabel("Norvak müvekkili"), QStringLiteral("14"));
    ASSERT_TRUE(v.waitFor([&] { return v.hasText(QStringLiteral("Eşleştirildi")); })) << v.html().toStdString();
    EXPECT_TRUE(v.hasText(QStringLiteral("1 dosya"))); // the case count survives the merge
    snapshot(v, QStringLiteral("uyap-review-clients"));
    // The tabs are switched through their element ids; each is snapshotted when a directory is
    // set.
    for (const char *tab : {"documents", "parties", "cases"}) {
        v.click(ui::byId(QStringLiteral("uyap-review-tabs-tab-") + QString::fromLatin1(tab)));
        snapshot(v, QStringLiteral("uyap-review-") + QString::fromLatin1(tab));
    }

    // The commit is done but its answer is lost on the way (a gateway answers 504 instead); the retry
    // carries the same key and the service answers it from its record.
    QStringList keys;
    int commits = 0;
    // The first commit gets a 504 with no message. The second is answered as a replay of the same
    // commit.
    h.server.handle("POST", kBase + "/import-sessions/imp_1/commit", [&](const RecordedRequest &r) {
        keys << QString::fromUtf8(r.header("Idempotency-Key"));
        if (commits++ == 0)
            return Answer::envelope(504, false, QString());
        return ok(QJsonObject{{"status", "COMPLETED"}, {"committed", 4}, {"replayed", true}});
    });
    v.click(ui::byRole("button", "Aktarımı Onayla"));
    // Waits for the first call to end and the confirm button to come back.
    ASSERT_TRUE(v.waitFor([&] { return commits == 1 && v.has(ui::byRole("button", "Aktarımı Onayla")); }))
        << commits << v.html().toStdString();
    EXPECT_TRUE(v.hasText(QStringLiteral("4 kayıt seçildi"))); // the selection is kept
    v.click(ui::byRole("button", "Aktarımı Onayla"));
    ASSERT_TRUE(v.waitFor([&] { return keys.size() == 2; }));
    // The selection has not changed, so the key is the same and the server can match the retry to
    // the lost commit.
    EXPECT_EQ(keys[0], keys[1]);
    // The key begins with a fixed prefix and the session id.
    EXPECT_TRUE(keys[0].startsWith(QStringLiteral("norvak-uyap-import-imp_1-")));
    const QJsonArray sent = h.server.requestsTo(kBase + "/import-sessions/imp_1/commit").last().json().value("selectedItemIds").toArray();
    // The ids go out in the order of the item list.
    EXPECT_EQ(sent, (QJsonArray{"cl1", "k1", "d1", "h1"}));
    ASSERT_TRUE(f.shows(QStringLiteral("Seçilen kayıtlar onaylandı. Hazır belge içerikleri ilgili dava dosyasına alınıyor.")));
    // A finished commit tells the workspace that its records changed.
    EXPECT_GE(h.workspaceChanges, 1);
}

TEST(UyapReviewPage, ChangingACheckboxMakesANewKey)
{
    UyapHarness h;
    ReviewFixture f(h);
    // Without the client nothing blocks, so the commit goes straight out.
    f.items.removeAt(0); // no client to match
    ui::TestView &v = f.m.view;
    ASSERT_TRUE(f.shows(QStringLiteral("2025/202 E."))) << v.html().toStdString();
    QStringList keys;
    h.server.handle("POST", kBase + "/import-sessions/imp_1/commit", [&](const RecordedRequest &r) {
        keys << QString::fromUtf8(r.header("Idempotency-Key"));
        // Every commit fails with 503, so each click sends one more request.
        return Answer::envelope(503, false, QString());
    });
    v.click(ui::byRole("button", "Aktarımı Onayla"));
    // Waits until the first attempt has finished and the page is no longer committing.
    ASSERT_TRUE(v.waitFor([&] { return keys.size() == 1 && !v.hasText(QStringLiteral("Aktarım onaylanıyor…")); }));
    // Checking k2 adds it to k1, d1 and h1.
    v.toggle(ui::byLabel("2025/202 E. dosyasını seç"));
    EXPECT_TRUE(v.hasText(QStringLiteral("4 kayıt seçildi")));
    v.click(ui::byRole("button", "Aktarımı Onayla"));
    ASSERT_TRUE(v.waitFor([&] { return keys.size() == 2; }));
    // A different selection gives a different key, so the second commit is not taken for a retry
    // of the first.
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_TRUE(h.server.requestsTo(kBase + "/import-sessions/imp_1/commit").last().json().value("selectedItemIds").toArray().contains("k2"));
}

TEST(UyapReviewPage, StalledIngestIsOfferedAfterFiveQuietMinutes)
{
    UyapHarness h;
    ReviewFixture f(h, QStringLiteral("INGESTING"));
    // Four quiet minutes: just short of the five-minute limit.
    f.updatedAt = iso(h.timers.nowMs() - 4 * 60000);
    ui::TestView &v = f.m.view;
    ASSERT_TRUE(f.shows(QStringLiteral("UYAP verileri alınıyor"))) << v.html().toStdString();
    EXPECT_FALSE(v.hasText(QStringLiteral("Veri alımı yarım kalmış olabilir")));
    // Polled every 2 s while ingesting; a minute later the last activity is five minutes old.
    const int reads = h.server.count(kBase + "/import-sessions/imp_1");
    // Moves the manual timers a minute on, which fires the 2 s polls.
    v.advance(60000);
    ASSERT_TRUE(v.waitFor([&] { return h.server.count(kBase + "/import-sessions/imp_1") > reads; }));
    ASSERT_TRUE(f.shows(QStringLiteral("Veri alımı yarım kalmış olabilir"))) << v.html().toStdString();

    h.server.handle("POST", kBase + "/import-sessions/imp_1/prepare-review", [&](const RecordedRequest &r) {
        // The expected count is the number of items read (5).
        EXPECT_EQ(r.json().value("expectedRecordCount").toInt(), 5);
        // Flips the session so that the next read after the answer shows it open for review.
        f.sessionStatus = QStringLiteral("REVIEWING");
        return ok(QJsonObject{{"id", "imp_1"}});
    });
    v.click(ui::byRole("button", "İncelemeye geç"));
    ASSERT_TRUE(f.shows(QStringLiteral("Gelen kayıtlar incelemeye açıldı. Müvekkil eşleştirmesini kontrol edip seçtiğiniz kayıtları onaylayın.")));
    EXPECT_FALSE(v.hasText(QStringLiteral("Veri alımı yarım kalmış olabilir")));
}

TEST(UyapReviewPage, ClosingAsksThenCancels)
{
    UyapHarness h;
    ReviewFixture f(h);
    ui::TestView &v = f.m.view;
    ASSERT_TRUE(f.shows(QStringLiteral("Aktarımı İncele")));
    h.server.handle("POST", kBase + "/import-sessions/imp_1/cancel", [&](const RecordedRequest &) {
        f.sessionStatus = QStringLiteral("CANCELED");
        return ok(QJsonObject{});
    });
    v.click(ui::byRole("button", "Aktarımı kapat"));
    // The first click only asks for confirmation and sends nothing.
    EXPECT_TRUE(v.hasText(QStringLiteral("Bu aktarım kapatılsın mı? Onaylanmış kayıtlar korunur; onay bekleyen belge içerikleri silinir.")));
    const auto buttons = v.findAll(ui::byRole("button", "Aktarımı kapat"));
    // The confirmation adds a second button with the same label, so the confirming one is clicked
    // by its id.
    ASSERT_EQ(buttons.size(), 2u);
    v.click(ui::byId("uyap-review-close-confirm"));
    ASSERT_TRUE(f.shows(QStringLiteral("Aktarım kapatıldı. UYAP Bridge’den yeni bir aktarım başlatabilirsiniz."))) << v.html().toStdString();
    ASSERT_TRUE(f.shows(QStringLiteral("Bu aktarım kapatıldı")));
    // The two status texts both appear, and the cancel was sent once.
    EXPECT_EQ(h.server.count(kBase + "/import-sessions/imp_1/cancel"), 1);
}

TEST(UyapReviewPage, CompletedImportAcceptsAStagedDocument)
{
    UyapHarness h;
    ReviewFixture f(h, QStringLiteral("COMPLETED"));
    // A committed case, a committed document with staged content and one whose content never
    // arrived.
    f.items = QJsonArray{
        json(R"({"id":"k1","recordType":"CASE","status":"COMMITTED","matchedCaseId":31,"fingerprint":"F-K","payload":{"caseNumber":"2025/101 E.","court":"İstanbul"}})"),
        json(R"({"id":"d1","recordType":"DOCUMENT","status":"COMMITTED","matchedCaseId":31,"contentState":"STAGED",
                 "payload":{"fileName":"karar.pdf","caseFingerprint":"F-K","classification":{"score":0.87}}})"),
        json(R"({"id":"d2","recordType":"DOCUMENT","status":"COMMITTED","matchedCaseId":31,"contentState":"MISSING","payload":{"fileName":"eksik.pdf"}})"),
    };
    ui::TestView &v = f.m.view;
    ASSERT_TRUE(f.shows(QStringLiteral("Hazır belgeler onayınızı bekliyor"))) << v.html().toStdString();
    EXPECT_TRUE(v.hasText(QStringLiteral("Aktarım durumu")));
    // Nothing is imported yet and one content is ready. The missing one gets its own notice and an
    // upload link.
    EXPECT_TRUE(v.hasText(QStringLiteral("0 belge içeri alındı · 1 belge içeriği hazır.")));
    EXPECT_TRUE(v.hasText(QStringLiteral("1 evrağın içeriği önceki aktarımda gelmemiş. Elinizdeki PDF veya UDF dosyasını Norvak’dan yükleyebilirsiniz.")));
    // The 0.87 score is shown as %87.
    EXPECT_TRUE(v.hasText(QStringLiteral("Önem skoru %87")));
    EXPECT_TRUE(v.has(ui::byRole("link", "Dosyadan yükle")));
    snapshot(v, QStringLiteral("uyap-completion"));

    QStringList keys;
    int calls = 0;
    h.server.handle("POST", kBase + "/import-sessions/imp_1/documents/d1/accept-content", [&](const RecordedRequest &r) {
        keys << QString::fromUtf8(r.header("Idempotency-Key"));
        // The body is empty here; no caseId is sent.
        EXPECT_EQ(r.json(), QJsonObject{});
        // The first accept fails with 503. The second writes matchedDocumentId into the fixture,
        // so later reads show the document as accepted.
        if (calls++ == 0)
            return Answer::envelope(503, false, QString());
        QJsonObject accepted = f.items[1].toObject();
        accepted.insert("matchedDocumentId", 501);
        f.items[1] = accepted;
        return ok(QJsonObject{{"documentId", 501}});
    });
    v.click(ui::byRole("button", "karar.pdf: onayla ve içeri al"));
    // Waits for the failed first call and the button to come back.
    ASSERT_TRUE(v.waitFor([&] { return calls == 1 && v.has(ui::byRole("button", "karar.pdf: onayla ve içeri al")); }));
    v.click(ui::byRole("button", "karar.pdf: onayla ve içeri al"));
    ASSERT_TRUE(f.shows(QStringLiteral("Belge onaylandı ve ilgili dava dosyasına alındı."))) << v.html().toStdString();
    ASSERT_EQ(keys.size(), 2);
    // The retry reuses the key, which begins with the prefix and the record id.
    EXPECT_EQ(keys[0], keys[1]);
    EXPECT_TRUE(keys[0].startsWith(QStringLiteral("norvak-uyap-import-content-d1-")));
    EXPECT_TRUE(v.has(ui::byRole("link", "Belgeyi aç")));
}

// ---- bridge page ----------------------------------------------------------------------------------

TEST(UyapBridgePage, OpensTheSiteAndLeadsToTheLastImport)
{
    UyapHarness h;
    h.flag(true);
    // No connection, and a completed latest import whose id gives the review link.
    h.server.queue("GET", kBase + "/status",
                   ok(json(R"({"featureEnabled":true,"connections":[],"latestImport":{"id":"imp_7","status":"COMPLETED"}})")));
    Mounted m(h);
    m.screen = uyap::makeUyapBridgePage(h.context(m.view.view()));
    ASSERT_TRUE(m.view.waitFor([&] { return m.view.has(ui::byRole("link", "Son aktarımı incele")); })) << m.view.html().toStdString();
    EXPECT_TRUE(m.view.hasText(QStringLiteral("Norvak UYAP Bridge")));
    snapshot(m.view, QStringLiteral("uyap-bridge"));
    m.view.click(ui::byRole("link", "Son aktarımı incele"));
    // The link leads to the import's review page under the bridge path.
    EXPECT_EQ(h.navigated.last(), QStringLiteral("/app/uyap-bridge/imports/imp_7"));

    m.view.click(ui::byRole("button", "Tarayıcıda aç"));
    // The site address is the context's publicSite plus the bridge page path.
    EXPECT_EQ(h.opened.last(), QStringLiteral("https://site.norvak.test/app/uyap-bridge"));
    EXPECT_FALSE(m.view.hasText(QStringLiteral("Tarayıcı açılamadı.")));
    h.browserWorks = false;
    m.view.click(ui::byRole("button", "Tarayıcıda aç"));
    // When the browser fails to open, the failure text names the site's host.
    EXPECT_TRUE(m.view.hasText(QStringLiteral("Tarayıcı açılamadı. site.norvak.test adresine Chrome veya Edge ile giriş yapıp UYAP Bridge sayfasını açın.")));

    // The status is read again every 15 s; a failed read keeps the last one.
    h.server.queue("GET", kBase + "/status", Answer::envelope(500, false, QStringLiteral("x")));
    const int reads = h.server.count(kBase + "/status");
    m.view.advance(15000);
    ASSERT_TRUE(m.view.waitFor([&] { return h.server.count(kBase + "/status") > reads; }));
    // Lets the failed read finish before checking that the last status is still shown.
    m.view.settle();
    EXPECT_TRUE(m.view.has(ui::byRole("link", "Son aktarımı incele")));
}

// ---- drafts among the documents -------------------------------------------------------------------

TEST(UyapDraftRows, AReadyDraftIsAcceptedIntoThePickedCase)
{
    UyapHarness h;
    h.flag(true);
    // Answers queued in the order the document screen and the draft rows read them: documents,
    // bridge status, drafts, then office cases.
    h.server.queue("GET", "/api/norvak/documents", RecordsHarness::page({}, 1, false));
    h.server.queue("GET", kBase + "/status", ok(json(R"({"featureEnabled":true,"connections":[]})")));
    // d1 is staged and MATCHED with no caseId and no auto-accept. d2 has its own caseId 12 but no
    // content.
    h.server.queue("GET", kBase + "/import-drafts",
                   paged({json(R"({"id":"d1","sessionId":"imp_1","fileName":"bilirkisi-raporu.pdf","documentType":"EXPERT_REPORT",
                                   "caseNumber":"2025/88 E.","court":"Ankara 1. Asliye","caseId":null,"contentState":"STAGED",
                                   "caseResolution":"MATCHED","autoAcceptEligible":false})"),
                          json(R"({"id":"d2","sessionId":"imp_1","fileName":"tebligat.pdf","caseNumber":"2025/9","court":"İzmir","caseId":12,"contentState":"MISSING"})")},
                         meta(1, 2, 1, false)));
    // Two office cases match d1's number and court after folding, so no case is chosen for it.
    h.server.queue("GET", "/api/norvak/cases",
                   RecordsHarness::page({QJsonObject{{"id", 1}, {"number", "2025/88 E."}, {"court", "Ankara 1. Asliye"}},
                                         QJsonObject{{"id", 2}, {"number", "2025/88 E."}, {"court", "ANKARA 1. ASLİYE"}}},
                                        1, false));
    Mounted m(h);
    // The records context, with the import draft hook pointed at the bridge's draft rows.
    records::RecordsContext ctx = h.RecordsHarness::context(m.view.view());
    uyap::UyapContext uctx = h.context(m.view.view());
    // Called with an optional case id when the document list wants its draft rows.
    ctx.importDrafts = [uctx](const std::optional<QString> &caseId) { return uyap::makeUyapDraftRows(uctx, caseId); };
    h.feature.state(); // the flag is read before the table asks
    ASSERT_TRUE(m.view.waitFor([&] { return h.feature.enabled(); }));
    m.screen = records::makeDocumentListScreen(ctx);
    ui::TestView &v = m.view;
    // The picker waits for the office cases ("Davalar yükleniyor…").
    ASSERT_TRUE(v.waitFor([&] {
        const ui::Node *picker = v.find(ui::byLabel("Dava seçin"));
        return picker && !picker->hasAttribute(QStringLiteral("disabled"));
    }))
        << v.html().toStdString();
    // One row shows the ready content, the other the missing content with an upload link.
    EXPECT_TRUE(v.hasText(QStringLiteral("İçerik hazır · onay bekliyor")));
    EXPECT_TRUE(v.hasText(QStringLiteral("Belge içeriği önceki aktarımda gelmemiş")));
    EXPECT_TRUE(v.has(ui::byRole("link", "Dosyadan yükle")));
    // Two office cases fit: nothing is chosen for the user, so the draft waits.
    const ui::Node &accept = v.get(ui::byRole("button", "bilirkisi-raporu.pdf: onayla ve içeri al"));
    EXPECT_TRUE(accept.hasAttribute(QStringLiteral("disabled")));
    EXPECT_TRUE(v.hasText(QStringLiteral("Önce dava ve müvekkil eşleştirmesi. ")));
    snapshot(v, QStringLiteral("uyap-draft-rows"));

    h.server.handle("POST", kBase + "/import-sessions/imp_1/documents/d1/accept-content", [&](const RecordedRequest &r) {
        // The picked case goes out as the number 2.
        EXPECT_EQ(r.json(), (QJsonObject{{"caseId", 2}}));
        // Accepting from the document list uses the "uyap-content-" key prefix, not the review
        // page's.
        EXPECT_TRUE(r.header("Idempotency-Key").startsWith("uyap-content-"));
        return ok(QJsonObject{{"documentId", 900}});
    });
    // Picking case 2 enables the accept button.
    v.change(ui::byLabel("Dava seçin"), QStringLiteral("2"));
    v.click(ui::byRole("button", "bilirkisi-raporu.pdf: onayla ve içeri al"));
    ASSERT_TRUE(v.waitFor([&] { return v.has(ui::byRole("link", "Belgeyi aç")); })) << v.html().toStdString();
    EXPECT_TRUE(v.hasText(QStringLiteral("İçeri alındı")));
    // Exactly one workspace change, from the single accept.
    EXPECT_EQ(h.workspaceChanges, 1);
}

TEST(UyapDraftRows, OthersThanManagersNeverReadDrafts)
{
    UyapHarness h;
    h.flag(true);
    h.server.queue("GET", "/api/norvak/documents", RecordsHarness::page({QJsonObject{{"id", 3}, {"name", "dilekce.pdf"}}}, 1, false));
    Mounted m(h);
    // Both contexts carry the Lawyer role, not a manager role.
    records::RecordsContext ctx = h.RecordsHarness::context(m.view.view(), core::OfficeRole::Lawyer);
    uyap::UyapContext uctx = h.context(m.view.view(), core::OfficeRole::Lawyer);
    ctx.importDrafts = [uctx](const std::optional<QString> &caseId) { return uyap::makeUyapDraftRows(uctx, caseId); };
    m.screen = records::makeDocumentListScreen(ctx);
    ASSERT_TRUE(m.view.waitFor([&] { return m.view.hasText(QStringLiteral("dilekce.pdf")); }));
    // A further 15 s, long enough for a timed refresh, still brings no draft read.
    m.view.advance(15000);
    EXPECT_EQ(h.server.count(kBase + "/import-drafts"), 0);
    EXPECT_FALSE(m.view.hasText(QStringLiteral("UYAP · Onay bekliyor")));
}

} // namespace
} // namespace norvak::test

namespace norvak::test {
namespace {

// The flag is read once a minute at most, a failed read counts as off until then, and another
// office starts from nothing.
TEST(UyapFeatureFlag, ReadOncePerMinuteFailureNotRetriedOfficeChangeForgets)
{
    // reads counts every flag request. fail decides whether the answer is a 500 or enabled.
    UyapHarness h;
    int reads = 0;
    bool fail = true;
    h.server.handle("GET", kFlag, [&](const RecordedRequest &) {
        ++reads;
        return fail ? Answer::envelope(500, false, QString()) : ok(QJsonObject{{"enabled", true}});
    });
    // The first state() call starts the read and reports Loading until it ends.
    EXPECT_EQ(h.feature.state(), uyap::UyapFeatureGate::State::Loading);
    ASSERT_TRUE(waitUntil([&] { return h.feature.state() == uyap::UyapFeatureGate::State::Failed; }));
    const int afterFailure = reads;
    fail = false;
    // 59 s after the failure the gate still reports Failed without reading again.
    h.timers.advance(59000);
    EXPECT_EQ(h.feature.state(), uyap::UyapFeatureGate::State::Failed);
    // Waits 200 ms of real time so that any stray read could arrive before reads is checked.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(reads, afterFailure);
    // At the full minute the next state() call reads again, and this time the flag is on.
    h.timers.advance(1000);
    h.feature.state();
    ASSERT_TRUE(waitUntil([&] { return h.feature.enabled(); }));
    // Another office forgets the cached answer and starts loading again.
    h.office.setActiveOrganizationId(8);
    EXPECT_EQ(h.feature.state(), uyap::UyapFeatureGate::State::Loading);
}

} // namespace
} // namespace norvak::test
