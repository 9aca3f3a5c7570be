// Global search against the scriptable peer with manual timers: the pause before a search, the
// rule that only the latest text's answer (or failure) is shown, the grouped results, the keys
// that move among them, the addresses a result may open, the quick-search dialog's focus, the
// search page's address; and the office's complete lists with their page checks.
#include "records_harness.h"

#include "app/core/offices/office_events.h"
#include "app/records/office_lists.h"
#include "app/records/search/search_screens.h"
#include "app/ui/router.h"

#include <QJsonArray>
#include <QUrlQuery>

namespace norvak::test {
namespace {

using ui::byId;
using ui::byLabel;
using ui::byRole;
using ui::byText;

// Drives the search dialog, the search page and the office list service through a recording fake
// server and manual timers. Each test builds a fresh harness and queues or handles answers on the
// fake server. It moves time with view.advance so the search pause runs exactly as far as the test
// needs. It then checks what was rendered, which commands the view received (route, select) and
// which requests the server recorded. Two fixtures mount either the dialog alone or the search
// page behind a router, with navigation captured instead of performed.
const QString kInput = QStringLiteral("quick-search-input");

// Reads one query parameter from a recorded request, fully decoded, so a text sent percent-encoded
// such as "dava & ı" compares equal to its plain form.
QString queryOf(const RecordedRequest &r, const QString &name)
{
    return QUrlQuery(QUrl(r.target).query()).queryItemValue(name, QUrl::FullyDecoded);
}

// Builds one search hit in the server's shape; the subtitle key is left out entirely when empty
// rather than sent as an empty string.
QJsonObject result(const QString &kind, int id, const QString &title, const QString &href, const QString &subtitle = {})
{
    QJsonObject o{{"kind", kind}, {"id", id}, {"title", title}, {"href", href}};
    if (!subtitle.isEmpty())
        o.insert(QStringLiteral("subtitle"), subtitle);
    return o;
}

// Wraps three hit arrays in a successful envelope under the keys the search answer uses; passing
// {} for a group sends an empty array, not a missing key.
Answer found(const QJsonArray &clients, const QJsonArray &cases, const QJsonArray &documents)
{
    return Answer::envelope(200, true, "ok",
                            QJsonObject{{"clients", clients}, {"cases", cases}, {"documents", documents}});
}

// The quick-search dialog mounted alone, with its navigation recorded.
struct QuickSearchFixture {
    // Owns the fake server, the manual timers, the event bus and the service the dialog searches
    // through.
    RecordsHarness h;
    // Paths the dialog asked to open, in order; nothing is actually navigated.
    QStringList opened;
    std::unique_ptr<records::QuickSearchDialog> dialog;
    // Renders the dialog when present and an empty fragment otherwise; the view is constructed
    // before the constructor body creates the dialog. The timers pointer lets advance() run the
    // dialog's pause.
    ui::TestView view{[this] { return dialog ? dialog->render() : ui::fragment(); }, &h.timers};

    QuickSearchFixture()
    {
        // The search callback goes straight to the harness service, so every request reaches the
        // fake server; the navigate callback only records the path.
        dialog = std::make_unique<records::QuickSearchDialog>(
            view.view(), h.timers, [this](QString text) { return h.service.search(std::move(text)); },
            [this](const QString &path) { opened << path; });
    }

    // Types text and lets the pause pass; the answer has arrived when this returns.
    void search(const QString &text, int answers)
    {
        // setValue replaces the whole text in one event, unlike type(), which adds to it.
        view.setValue(byId(kInput), text);
        // One full pause is enough for exactly one request for this text.
        view.advance(records::kSearchDebounceMs);
        // Waits for the server to have seen at least `answers` search requests and for the loading
        // text to be gone. Callers therefore pass the running total, for example 2 for the second
        // search.
        ASSERT_TRUE(view.waitFor([&] {
            return h.server.count("/api/norvak/search") >= answers && !view.hasText("Aranıyor…");
        })) << view.html().toStdString();
    }
};

TEST(SearchPanel, TypingWithinThePauseSendsOneRequestForTheWholeText)
{
    // The single queued answer is empty, so the dialog shows its no-results state.
    QuickSearchFixture f;
    f.h.server.queue("GET", "/api/norvak/search", found({}, {}, {}));
    f.dialog->open();
    f.view.settle();
    EXPECT_TRUE(f.view.has(byLabel("Müvekkil, dava veya belge ara")));
    EXPECT_TRUE(f.view.hasText("Ne aramak istersiniz?"));

    // The pause restarts on each keystroke. 300 ms after "dav" plus kSearchDebounceMs - 1 after
    // "a" is already more than one pause from "dav", so a zero count proves "dav" was never sent
    // on its own.
    f.view.type(byId(kInput), QStringLiteral("dav"));
    f.view.advance(300);
    f.view.type(byId(kInput), QStringLiteral("a"));
    f.view.advance(records::kSearchDebounceMs - 1);
    // A predicate that never holds turns waitUntil into a fixed 100 ms real wait, giving any stray
    // request time to reach the server.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(f.h.server.count("/api/norvak/search"), 0);
    // The last millisecond completes the pause measured from the final keystroke.
    f.view.advance(1);
    ASSERT_TRUE(f.view.waitFor([&] { return f.view.hasText("Sonuç bulunamadı"); })) << f.view.html().toStdString();
    const auto requests = f.h.server.requestsTo("/api/norvak/search");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(queryOf(requests.first(), "q"), "dava");
    // The dialog asks for at most 30 hits.
    EXPECT_EQ(queryOf(requests.first(), "limit"), "30");
    EXPECT_TRUE(f.view.hasText("“dava” için farklı bir ifade deneyin."));

    // Spaces around the text change nothing; an empty text clears without asking.
    f.view.setValue(byId(kInput), QStringLiteral("  dava "));
    // "  dava " trims to the text already searched, so no second request is expected.
    f.view.advance(records::kSearchDebounceMs);
    f.view.setValue(byId(kInput), QStringLiteral("   "));
    // Whitespace only counts as empty: the results clear to the prompt and nothing is sent, so the
    // count stays at 1.
    f.view.advance(records::kSearchDebounceMs);
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(f.h.server.count("/api/norvak/search"), 1);
    EXPECT_TRUE(f.view.hasText("Ne aramak istersiniz?"));
}

TEST(SearchPanel, AnAnswerOrFailureForAnEarlierTextIsNeverShown)
{
    struct Case {
        const char *what;
        // Answer held back by the server until release(), standing for a slow reply to the earlier
        // text.
        Answer late;
    } cases[] = {
        {"a late answer", found({result("client", 1, "Eski Sonuç", "/app/clients/1")}, {}, {})},
        {"a late failure", Answer::envelope(500, false, "Arama servisi yanıt vermedi.")},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        QuickSearchFixture f;
        // Holding makes the server keep this answer pending; heldCount() below confirms the "dav"
        // request is waiting.
        c.late.hold = true;
        f.h.server.handle("GET", "/api/norvak/search", [&](const RecordedRequest &r) {
            // Only the stale text "dav" gets the held answer; any later text gets a fresh case hit
            // at once.
            return queryOf(r, "q") == "dav" ? c.late : found({result("case", 2, "Yeni Sonuç", "/app/cases/2")}, {}, {});
        });
        f.dialog->open();
        f.view.setValue(byId(kInput), QStringLiteral("dav"));
        f.view.advance(records::kSearchDebounceMs);
        ASSERT_TRUE(waitUntil([&] { return f.h.server.heldCount() == 1; }));
        EXPECT_TRUE(f.view.hasText("Aranıyor…"));
        // The second request, for "dava", is answered immediately, so its hits are on screen while
        // "dav" is still pending.
        f.search(QStringLiteral("dava"), 2);
        EXPECT_TRUE(f.view.hasText("Yeni Sonuç"));
        // Delivers the stale answer or failure, then waits 200 ms of real time so it is fully
        // processed before the checks.
        f.h.server.release();
        waitUntil([] { return false; }, 200);
        f.view.settle();
        EXPECT_TRUE(f.view.hasText("Yeni Sonuç"));
        EXPECT_FALSE(f.view.hasText("Eski Sonuç"));
        EXPECT_FALSE(f.view.hasText("Arama tamamlanamadı"));
    }
}

TEST(SearchPanel, AFailureForTheCurrentTextIsShownAndTheSameTextCanBeTriedAgain)
{
    QuickSearchFixture f;
    // Flipped between the two searches so the same handler first refuses and then answers.
    bool refuse = true;
    f.h.server.handle("GET", "/api/norvak/search", [&](const RecordedRequest &) {
        return refuse ? Answer::envelope(400, false, "Arama metni çok kısa.")
                      : found({result("client", 3, "Ayşe Kaya", "/app/clients/3")}, {}, {});
    });
    f.dialog->open();
    f.search(QStringLiteral("kaya"), 1);
    EXPECT_TRUE(f.view.hasText("Arama tamamlanamadı"));
    EXPECT_TRUE(f.view.hasText("Arama metni çok kısa."));
    refuse = false;
    // "kaya " trims to the same text as before, yet the expected total is 2 requests. After a
    // failure the same text is sent again rather than skipped as unchanged.
    f.search(QStringLiteral("kaya "), 2);
    EXPECT_TRUE(f.view.hasText("Ayşe Kaya"));
}

TEST(SearchPanel, OnlyGroupsWithResultsAreShownInTheirOrderWithCounts)
{
    QuickSearchFixture f;
    f.h.server.queue("GET", "/api/norvak/search",
                     found({}, {},
                           {result("document", 8, "Bilirkişi raporu.pdf", "/app/documents/8/review", "2024/15 Esas"),
                            result("document", 9, "Karar.pdf", "/app/documents/9/review")}));
    f.dialog->open();
    f.search(QStringLiteral("rapor"), 1);
    // A group heading's accessible name is its label followed by its hit count; a group with no
    // hits has no heading at all.
    EXPECT_TRUE(f.view.has(byRole("heading", "Belgeler 2")));
    EXPECT_FALSE(f.view.has(byRole("heading", "Müvekkiller 0")));
    EXPECT_FALSE(f.view.hasText("Müvekkiller"));
    EXPECT_FALSE(f.view.hasText("Davalar"));
    EXPECT_TRUE(f.view.hasText("2024/15 Esas"));
    // A hit's link name joins its title and subtitle, so the subtitle is part of what assistive
    // tech reads.
    EXPECT_TRUE(f.view.has(byRole("link", "Bilirkişi raporu.pdf 2024/15 Esas")));

    // All three groups, in the fixed order whatever the answer's order.
    f.h.server.handle("GET", "/api/norvak/search", [](const RecordedRequest &) {
        // Keys are written documents, cases, clients. QJsonObject keeps its keys sorted anyway, so
        // the wire order is cases, clients, documents, which still differs from the displayed
        // order.
        return Answer::envelope(
            200, true, "ok",
            QJsonObject{{"documents", QJsonArray{result("document", 1, "D", "/app/documents/1/review")}},
                        {"cases", QJsonArray{result("case", 1, "C", "/app/cases/1")}},
                        {"clients", QJsonArray{result("client", 1, "M", "/app/clients/1")}}});
    });
    f.search(QStringLiteral("x"), 2);
    const auto headings = f.view.findAll(byRole("heading"));
    QStringList names;
    for (const ui::Node *n : headings)
        names << f.view.accessibleName(*n);
    // The dialog's own title is the first heading; the groups follow as clients, cases, documents.
    EXPECT_EQ(names, (QStringList{"Çalışma alanında ara", "Müvekkiller 1", "Davalar 1", "Belgeler 1"}));
}

TEST(SearchPanel, KeysMoveAcrossGroupsAndWrapAndEnterOpensOnlyPagesOfTheApplication)
{
    QuickSearchFixture f;
    f.h.server.queue("GET", "/api/norvak/search",
                     found({result("client", 1, "Ayşe Kaya", "/app/clients/1"),
                            result("client", 2, "Kaya İnşaat", "/app/clients/2")},
                           {result("case", 5, "Dış bağlantı", "https://kotu.example/app/cases/5"),
                            result("case", 6, "2024/7 Esas", "/app/cases/6")},
                           {result("document", 9, "Kaya dilekçe.pdf", "/app/documents/9/review")}));
    // Focus is parked on a page control first so the test can check it is restored after the
    // dialog closes.
    f.view.view().focus(QStringLiteral("page-button"));
    f.dialog->open();
    f.view.settle();
    // Opening moves focus into the search field.
    EXPECT_EQ(f.view.focusedId(), kInput);
    f.search(QStringLiteral("kaya"), 1);

    // The result that leads out of the application is shown but is neither a link nor a key stop.
    EXPECT_TRUE(f.view.hasText("Dış bağlantı"));
    EXPECT_FALSE(f.view.has(byRole("link", "Dış bağlantı")));
    // Only openable hits are numbered. The external case is skipped, so index 0 and 1 are the two
    // clients, 2 is case 6 and 3 is document 9.
    const QString first = QStringLiteral("quick-search-result-0");
    const QString last = QStringLiteral("quick-search-result-3");
    // Links carry the application path behind "#", as hash-routed addresses.
    EXPECT_EQ(f.view.get(byId(last)).attribute("href"), "#/app/documents/9/review");

    // One key press per row: focus must start on `from`, and after `key` it must be on `to`.
    struct Step {
        QString from;
        QString key;
        QString to;
    } steps[] = {
        {kInput, "ArrowUp", last}, // the very last result of the last group
        {kInput, "ArrowDown", first},
        {first, "ArrowDown", "quick-search-result-1"},
        {"quick-search-result-1", "ArrowDown", "quick-search-result-2"}, // into the next group
        {"quick-search-result-2", "ArrowUp", "quick-search-result-1"},
        {last, "ArrowDown", first}, // wraps round
        {first, "ArrowUp", last},
        {"quick-search-result-1", "End", last},
        {last, "Home", first},
    };
    // Each press targets its own starting node, so every row runs independently of where the
    // previous one left focus.
    for (const Step &s : steps) {
        f.view.press(byId(s.from), s.key);
        EXPECT_EQ(f.view.focusedId(), s.to) << s.key.toStdString() << " on " << s.from.toStdString();
    }

    // Index 2 is the case with the plain application path, so Enter opens it and the dialog
    // closes.
    f.view.press(byId("quick-search-result-2"), "Enter");
    EXPECT_EQ(f.opened, QStringList{"/app/cases/6"});
    EXPECT_FALSE(f.dialog->isOpen());
    // Focus is back where it was before the dialog opened.
    EXPECT_EQ(f.view.focusedId(), "page-button");
}

// The table pins the accepted form. A path must start with "/app/" and go on with a further plain
// segment; a query is allowed. Bare "/app", look-alike prefixes, schemes, protocol-relative or
// doubled slashes, dot segments (raw or percent-encoded), backslashes, spaces, control characters
// and the empty string are all rejected.
TEST(SearchPanel, OnlyPlainPathsOfTheApplicationCountAsPlacesToOpen)
{
    struct Case {
        const char *href;
        bool open;
    } cases[] = {
        {"/app/clients/3", true},
        {"/app/documents/9/review?tab=summary", true},
        {"/app", false},
        {"/application/x", false},
        {"https://kotu.example/app/x", false},
        {"//kotu.example/app/x", false},
        {"/app//kotu.example", false},
        {"javascript:alert(1)", false},
        {"/app/../../etc/passwd", false},
        {"/app/%2e%2e/settings", false},
        {"/app/clients/3\\..", false},
        {"/app/clients/3 onmouseover=x", false},
        {"/app/clients/\n3", false},
        {"", false},
    };
    // The href is echoed on failure so the failing case can be told apart.
    for (const Case &c : cases)
        EXPECT_EQ(records::isApplicationPath(QString::fromUtf8(c.href)), c.open) << c.href;
}

TEST(QuickSearchDialog, EscapeClosesAndGivesFocusBackTheLinkOpensTheSearchPage)
{
    QuickSearchFixture f;
    // Focus starts on a table row so its return can be checked after Escape.
    f.view.view().focus(QStringLiteral("clients-table-row-3"));
    f.dialog->open();
    f.view.settle();
    EXPECT_TRUE(f.view.has(byRole("dialog", "Çalışma alanında ara")));
    // Every fixed text the dialog shows when empty, including the key hints.
    for (const char *text :
         {"Hızlı arama", "Gerçek müvekkil, dava ve belge kayıtlarına tek yerden ulaşın.", "gezin", "aç", "kapat",
          "Müvekkil, dava numarası, mahkeme, belge adı veya çıkarılan metin içinde arayın."})
        EXPECT_TRUE(f.view.hasText(QString::fromUtf8(text))) << text;
    EXPECT_EQ(f.view.get(byId(kInput)).attribute("placeholder"), "Müvekkil, dava veya belge ara…");
    EXPECT_EQ(f.view.focusedId(), kInput);
    // Opening again while open keeps one dialog and marks the typed text.
    f.view.type(byId(kInput), QStringLiteral("ay"));
    // A second open while already open keeps the existing dialog and its text. The last command to
    // the view is a text selection rather than a fresh mount.
    f.dialog->open();
    f.view.settle();
    EXPECT_EQ(f.view.commands().back().value("op").toString(), "select");
    EXPECT_EQ(f.view.valueOf(byId(kInput)), "ay");

    // A keystroke the page reports on the last render before the close arrives after it.
    ui::Handler stale;
    // Captures the field's input handler from the current render, before the close throws that
    // render away.
    for (const auto &[type, handler] : f.view.get(byId(kInput)).handlers()) {
        if (type == "input")
            stale = handler;
    }
    ASSERT_TRUE(stale);
    // Escape closes the dialog, removes it from the tree and returns focus to the row focused
    // before opening.
    f.view.press(byId(kInput), "Escape");
    EXPECT_FALSE(f.dialog->isOpen());
    EXPECT_FALSE(f.view.has(byRole("dialog")));
    EXPECT_EQ(f.view.focusedId(), "clients-table-row-3");
    // The pause still running when it closed does not search, nor does the late keystroke.
    ui::Event late;
    late.type = QStringLiteral("input");
    late.value = QStringLiteral("ayş");
    // Feeds a keystroke to the captured handler as if the page reported it after the close.
    stale(late);
    // A full pause passes after both the close and the late keystroke, yet the count must stay at
    // zero.
    f.view.advance(records::kSearchDebounceMs);
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(f.h.server.count("/api/norvak/search"), 0);

    // Opened afresh it starts empty; its link goes to the search page.
    f.dialog->open();
    f.view.settle();
    // A reopened dialog has lost the earlier "ay".
    EXPECT_EQ(f.view.valueOf(byId(kInput)), "");
    f.view.click(byRole("link", "Arama sayfasını aç"));
    // The link opens the search page through the same navigate callback as a hit and closes the
    // dialog.
    EXPECT_EQ(f.opened, QStringList{"/app/search"});
    EXPECT_FALSE(f.dialog->isOpen());
}

// The search page under a router, as the workspace shows it.
struct SearchPageFixture {
    RecordsHarness h;
    std::unique_ptr<ui::Router> router;
    // The render lambda tolerates a null router because the view member is built before the
    // constructor creates it.
    ui::TestView view{[this] { return router ? router->render() : ui::fragment(); }, &h.timers};
    // Counts calls to the page's quick-search callback, which here only increments.
    int quickSearchOpened = 0;

    SearchPageFixture()
    {
        // The router writes addresses through the test view, so its route commands show up in
        // view.commands().
        router = std::make_unique<ui::Router>(view.view());
        ui::Router *r = router.get();
        // The factory fills the page's dependencies from this fixture each time the route builds
        // its screen, passing the route context through.
        router->add(ui::Route{records::kSearchPagePath,
                              [this, r](const ui::RouteContext &context) {
                                  records::SearchPageDeps deps;
                                  deps.view = &view.view();
                                  deps.timers = &h.timers;
                                  deps.bus = &h.bus;
                                  deps.search = [this](QString text) { return h.service.search(std::move(text)); };
                                  // Navigation from the page goes back through the router, keeping
                                  // the router's location in step with what the page asks for.
                                  deps.navigate = [r](const QString &path, bool replace) {
                                      r->navigate(path, replace);
                                  };
                                  deps.openQuickSearch = [this] { ++quickSearchOpened; };
                                  return records::makeSearchScreen(deps, context);
                              },
                              {},
                              {},
                              {}});
        // A case route that renders nothing, so following a hit can be checked through the
        // router's location alone.
        router->add(
            ui::Route{QStringLiteral("/app/cases/:id"), [](const ui::RouteContext &) { return nullptr; }, {}, {}, {}});
    }

    // The last address change the page asked for: {path, replace}.
    std::pair<QString, bool> lastRoute()
    {
        // Scans the view's commands from newest to oldest and returns the first route command; an
        // empty pair means the page never asked for one.
        for (auto it = view.commands().rbegin(); it != view.commands().rend(); ++it) {
            if (it->value("op").toString() == "route")
                return {it->value("path").toString(), it->value("replace").toBool()};
        }
        return {};
    }
};

TEST(SearchPage, StartsFromTheAddressAtOnceAndWritesEachSettledTextBackReplacingTheEntry)
{
    SearchPageFixture f;
    // Each answer echoes the searched text in a case hit's title, so the screen shows which text
    // an answer belongs to.
    f.h.server.handle("GET", "/api/norvak/search", [](const RecordedRequest &r) {
        const QString q = queryOf(r, "q");
        return found({}, {result("case", 6, "Sonuç: " + q, "/app/cases/6")}, {});
    });
    // Arriving by address starts the page with "dava" already in the field.
    f.router->navigate(QStringLiteral("/app/search?q=dava"));
    f.view.settle();
    EXPECT_TRUE(f.view.has(byRole("heading", "Arama")));
    EXPECT_TRUE(f.view.hasText("Global arama"));
    EXPECT_EQ(f.view.focusedId(), "search-page-input");
    // Typing goes on after the address's text.
    const auto caret = std::find_if(f.view.commands().rbegin(), f.view.commands().rend(),
                                    [](const QJsonObject &c) { return c.value("op").toString() == "select"; });
    ASSERT_NE(caret, f.view.commands().rend());
    // A caret at 4 on both ends, the length of "dava", puts it after the text with nothing
    // selected.
    EXPECT_EQ(caret->value("start").toInt(), 4);
    EXPECT_EQ(caret->value("end").toInt(), 4);
    // No pause: the address's text is searched at once.
    ASSERT_TRUE(f.view.waitFor([&] { return f.view.hasText("Sonuç: dava"); })) << f.view.html().toStdString();
    EXPECT_EQ(f.view.valueOf(byId("search-page-input")), "dava");
    EXPECT_EQ(f.router->location().toString(), "/app/search?q=dava");
    // The opening address is a pushed entry (replace false); it comes from the initial navigation.
    EXPECT_EQ(f.lastRoute(), (std::pair<QString, bool>{"/app/search?q=dava", false}));
    EXPECT_TRUE(f.view.has(byRole("heading", "Davalar 1")));

    // A new text reaches the address once it settles, replacing the entry, encoded.
    f.view.type(byId("search-page-input"), QStringLiteral(" & ı"));
    // The address keeps the old text while the pause runs.
    EXPECT_EQ(f.router->location().queryValue("q"), "dava");
    f.view.advance(records::kSearchDebounceMs);
    ASSERT_TRUE(f.view.waitFor([&] { return f.view.hasText("Sonuç: dava & ı"); }));
    // After the pause the address holds the whole new text and the route command replaces the
    // current entry. The text reaches the address encoded and reads back decoded.
    EXPECT_EQ(f.router->location().queryValue("q"), "dava & ı");
    EXPECT_TRUE(f.lastRoute().second);
    EXPECT_EQ(f.h.server.count("/api/norvak/search"), 2);

    // Back in history brings the earlier text, searched again without writing the address.
    const int routes = int(f.view.commands().size());
    // Following the earlier hash stands for going back in history.
    f.router->followHash(QStringLiteral("#/app/search?q=dava"));
    ASSERT_TRUE(f.view.waitFor([&] { return f.view.hasText("Sonuç: dava") && !f.view.hasText("Sonuç: dava & ı"); }));
    EXPECT_EQ(f.view.valueOf(byId("search-page-input")), "dava");
    int writes = 0;
    for (size_t i = size_t(routes); i < f.view.commands().size(); ++i)
        writes += f.view.commands()[i].value("op").toString() == "route" ? 1 : 0;
    EXPECT_EQ(writes, 1); // the router's own, for the hash it followed

    // An empty text leaves the address without q.
    f.view.setValue(byId("search-page-input"), QString());
    // Clearing the field and letting the pause pass removes q from the address and shows the
    // prompt.
    f.view.advance(records::kSearchDebounceMs);
    EXPECT_EQ(f.router->location().toString(), "/app/search");
    EXPECT_TRUE(f.view.hasText("Ne aramak istersiniz?"));

    // The application event puts focus back into the field with its text selected; Ctrl+K in the
    // field opens the quick search.
    f.view.setValue(byId("search-page-input"), QStringLiteral("kaya"));
    // The event restores focus and selects the field's text; end 4 is the length of "kaya".
    f.h.bus.publish(records::FocusSearchRequested{});
    f.view.settle();
    EXPECT_EQ(f.view.focusedId(), "search-page-input");
    EXPECT_EQ(f.view.commands().back().value("op").toString(), "select");
    EXPECT_EQ(f.view.commands().back().value("end").toInt(), 4);
    // The third argument sends the key with its modifier; the page hands it to openQuickSearch
    // instead of treating it as typing.
    f.view.press(byId("search-page-input"), "k", true);
    EXPECT_EQ(f.quickSearchOpened, 1);

    // Another office, or changed records: the shown text is searched again.
    f.view.advance(records::kSearchDebounceMs);
    ASSERT_TRUE(f.view.waitFor([&] { return f.view.hasText("Sonuç: kaya"); }));
    const int asked = f.h.server.count("/api/norvak/search");
    // Each of the two events causes one more request for the current text, so the total grows by
    // exactly 2 and the last request still carries "kaya".
    f.h.bus.publish(core::OrganizationChanged{8});
    f.h.bus.publish(records::WorkspaceDataChanged{});
    ASSERT_TRUE(f.view.waitFor([&] { return f.h.server.count("/api/norvak/search") == asked + 2; }));
    EXPECT_EQ(queryOf(f.h.server.requestsTo("/api/norvak/search").last(), "q"), "kaya");

    // Choosing a result goes to its page.
    ASSERT_TRUE(f.view.waitFor([&] { return f.view.hasText("Sonuç: kaya"); }));
    f.view.click(byRole("link", "Sonuç: kaya"));
    // The click goes through the page's navigate dependency to the router, which lands on the case
    // route.
    EXPECT_EQ(f.router->location().path, "/app/cases/6");
}

// ---- Office lists ------------------------------------------------------------------------------

TEST(OfficeLists, EveryPageIsReadAndCheckedBeforeTheListCounts)
{
    // Page two repeats id 2 as the string "2". The merge counts it as the same record, giving 3
    // records rather than 4.
    const QJsonArray first{QJsonObject{{"id", 1}, {"name", "A"}}, QJsonObject{{"id", 2}, {"name", "B"}}};
    const QJsonArray second{QJsonObject{{"id", "2"}, {"name", "B2"}}, QJsonObject{{"id", 3}, {"name", "C"}}};
    // Builds a page whose meta is given as is, for the cases with broken paging details.
    auto withMeta = [](const QJsonArray &items, const QJsonObject &meta) {
        return Answer::json(200, QJsonObject{{"success", true}, {"message", "ok"}, {"data", items}, {"meta", meta}});
    };
    struct Case {
        const char *what;
        std::vector<Answer> pages;
        QString error;
        // Expected size on success; left at 0 for the cases that expect an error.
        int count = 0;
    } cases[] = {
        {"two pages merged by id, the later copy wins",
         {RecordsHarness::page(first, 1, true), RecordsHarness::page(second, 2, false)},
         {},
         3},
        {"meta inside data",
         {Answer::envelope(200, true, "ok",
                           QJsonObject{{"items", first}, {"meta", QJsonObject{{"page", 1}, {"hasNextPage", false}}}})},
         {},
         2},
        {"a plain list is the whole list", {Answer::envelope(200, true, "ok", first)}, {}, 2},
        {"an empty office", {RecordsHarness::page({}, 1, false)}, {}, 0},
        {"no meta on a later page",
         {RecordsHarness::page(first, 1, true), Answer::envelope(200, true, "ok", second)},
         records::kOfficeListUnverified},
        {"no hasNextPage", {withMeta(first, QJsonObject{{"page", 1}, {"total", 2}})}, records::kOfficeListUnverified},
        {"hasNextPage as text",
         {withMeta(first, QJsonObject{{"page", 1}, {"hasNextPage", "false"}})},
         records::kOfficeListUnverified},
        {"no page number", {withMeta(first, QJsonObject{{"hasNextPage", false}})}, records::kOfficeListUnverified},
        {"another page than asked",
         {RecordsHarness::page(first, 1, true), RecordsHarness::page(second, 1, false)},
         records::kOfficeListUnverified},
        {"more announced but nothing new",
         {RecordsHarness::page(first, 1, true), RecordsHarness::page(first, 2, true)},
         records::kOfficeListBroken},
        {"more announced on an empty page",
         {RecordsHarness::page(first, 1, true), RecordsHarness::page({}, 2, true)},
         records::kOfficeListBroken},
        {"a refused read", {Answer::envelope(200, false, "")}, QStringLiteral("Müvekkiller yüklenemedi.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecordsHarness h;
        int n = 0;
        h.server.handle("GET", QStringLiteral("/api/norvak/clients"), [&](const RecordedRequest &) {
            // n counts requests and picks the matching page. Requests past the last page get the
            // last page again, so an endless read can still be seen by n exceeding the page count.
            return c.pages[size_t(std::min<int>(n++, int(c.pages.size()) - 1))];
        });
        records::OfficeListService lists(h.service);
        // Success and failure both go through this block. A case expecting an error fails the
        // first check if the read succeeds. A case expecting success fails the comparison against
        // an empty message if the read throws.
        try {
            const QJsonArray all = await(lists.clients());
            EXPECT_TRUE(c.error.isEmpty()) << "succeeded with " << all.size();
            EXPECT_EQ(all.size(), c.count);
            // Only the merged two-page case has 3 records; index 1 is id 2, which must hold page
            // two's name.
            if (c.count == 3)
                EXPECT_EQ(all.at(1).toObject().value("name").toString(), "B2");
            // Exactly one request per page given: no page skipped and none asked twice.
            EXPECT_EQ(n, int(c.pages.size()));
        } catch (const core::ApiError &e) {
            EXPECT_EQ(e.userMessage(), c.error);
        }
        const auto requests = h.server.requestsTo("/api/norvak/clients");
        // Pages are asked in order from 1, each with a limit of 100.
        for (int i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(queryOf(requests[i], "page"), QString::number(i + 1));
            EXPECT_EQ(queryOf(requests[i], "limit"), "100");
        }
    }
    // The cases read the same way from their own path.
    RecordsHarness h;
    // The same two pages as the first case, queued in order on the cases path.
    h.server.queue("GET", "/api/norvak/cases", RecordsHarness::page(first, 1, true));
    h.server.queue("GET", "/api/norvak/cases", RecordsHarness::page(second, 2, false));
    records::OfficeListService lists(h.service);
    EXPECT_EQ(await(lists.cases()).size(), 3);
    EXPECT_EQ(h.server.count("/api/norvak/cases"), 2);
}

} // namespace
} // namespace norvak::test
