// The view mechanism without a browser: escaping, coalesced renders, stale events, the error
// boundary and the router's table.
#include "app/shell/start_screens.h"
#include "app/ui/html_writer.h"
#include "app/ui/router.h"
#include "app/ui/testing/test_view.h"
#include "app/ui/view_host.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace norvak::ui;

namespace {

// Each call starts a fresh counter, so handler ids in one output run "h1", "h2" and so on. That
// lets the tests below compare the HTML as exact strings.
HtmlOutput writeOnce(const Node &node)
{
    int n = 0;
    // The counter is pre-incremented and captured by reference, so the first id the writer asks
    // for is "h1" and each later one is one higher.
    HtmlWriter writer([&n] { return QStringLiteral("h%1").arg(++n); });
    return writer.write(node);
}

} // namespace

// Each case pairs a node with the exact HTML the writer must produce. The cases cover escaped text
// and attribute values (<, >, ", ', &), an href starting with a mixed-case "JavaScript:" after a
// space, which is dropped, and onclick and style attributes, which are dropped. They also cover an
// attribute name that contains a quote, which is dropped, a script child, which is removed, a bare
// boolean flag, a key written as data-key, and a void element with no closing tag.
TEST(HtmlWriter, EscapesEveryTextAndAttribute)
{
    struct Case {
        Node node;
        QString html;
    } cases[] = {
        {el(QStringLiteral("td")).add(QStringLiteral("<img src=x onerror=alert(1)>")),
         QStringLiteral("<td>&lt;img src=x onerror=alert(1)&gt;</td>")},
        {el(QStringLiteral("input")).attr(QStringLiteral("value"), QStringLiteral("\"><script>x</script>")),
         QStringLiteral("<input value=\"&quot;&gt;&lt;script&gt;x&lt;/script&gt;\">")},
        {el(QStringLiteral("span")).attr(QStringLiteral("title"), QStringLiteral("Ali'nin & Ayşe")),
         QStringLiteral("<span title=\"Ali&#39;nin &amp; Ayşe\"></span>")},
        {el(QStringLiteral("a")).attr(QStringLiteral("href"), QStringLiteral(" JavaScript:alert(1)")).add(QStringLiteral("x")),
         QStringLiteral("<a>x</a>")},
        {el(QStringLiteral("div")).attr(QStringLiteral("onclick"), QStringLiteral("alert(1)")).attr(QStringLiteral("style"), QStringLiteral("color:red")),
         QStringLiteral("<div></div>")},
        {el(QStringLiteral("div")).attr(QStringLiteral("x\" onload=\"y"), QStringLiteral("1")), QStringLiteral("<div></div>")},
        {el(QStringLiteral("div")).child(el(QStringLiteral("script")).add(QStringLiteral("alert(1)"))), QStringLiteral("<div></div>")},
        {el(QStringLiteral("button")).flag(QStringLiteral("disabled")).add(QStringLiteral("Kaydet")),
         QStringLiteral("<button disabled>Kaydet</button>")},
        {el(QStringLiteral("li")).key(QStringLiteral("client-7")).add(QStringLiteral("a")),
         QStringLiteral("<li data-key=\"client-7\">a</li>")},
        {el(QStringLiteral("br")), QStringLiteral("<br>")},
    };
    // The loop keeps going after a mismatch, so one failing case does not hide the others.
    for (const Case &c : cases)
        EXPECT_EQ(writeOnce(c.node).html, c.html);
}

// A data-on-click attribute the screen sets itself must not reach the page. The writer's own
// delegation id takes that attribute's place.
TEST(HtmlWriter, HandlersBecomeDelegationIdsAndScreensCannotForgeThem)
{
    // The ids follow the order of the on() calls: click gets "h1", keydown gets "h2". The forged
    // "forged" value is discarded.
    Node node = el(QStringLiteral("button"))
                    .attr(QStringLiteral("data-on-click"), QStringLiteral("forged"))
                    .on(QStringLiteral("click"), [](const Event &) {})
                    .on(QStringLiteral("keydown"), [](const Event &) {});
    const HtmlOutput out = writeOnce(node);
    EXPECT_EQ(out.html, QStringLiteral("<button data-on-click=\"h1\" data-on-keydown=\"h2\"></button>"));
    // One handler entry per on() call, which the host looks up later by id.
    EXPECT_EQ(out.handlers.size(), 2);
}

// Invalidations within one event-loop turn must give a single render. An event carrying a handler
// id from a render that no longer has that element must be refused.
TEST(ViewHost, CoalescesRendersAndIgnoresEventsFromReplacedElements)
{
    int clicks = 0;
    int renders = 0;
    bool showButton = true;
    TestView view([&] {
        ++renders;
        Node root = el(QStringLiteral("div"));
        if (showButton)
            root.child(el(QStringLiteral("button")).on(QStringLiteral("click"), [&](const Event &) { ++clicks; }).add(QStringLiteral("Tıkla")));
        return root;
    });
    // The baseline is taken here, so any render made while the TestView was being built is not
    // counted.
    const int before = renders;
    view.view().invalidate();
    view.view().invalidate();
    view.view().invalidate();
    // settle runs the pending work, so the three invalidations above collapse into one render.
    view.settle();
    EXPECT_EQ(renders, before + 1) << "many changes in one turn give one render";

    const int gen = view.view().generation();
    // Takes the text after the first `data-on-click="` up to the next quote. For `<button
    // data-on-click="h3">` this gives "h3".
    const QString id = view.html().section(QStringLiteral("data-on-click=\""), 1).section(u'"', 0, 0);
    Event click;
    click.type = QStringLiteral("click");
    // dispatch returns true only when the (generation, id) pair found a handler and ran it.
    EXPECT_TRUE(view.view().dispatch(gen, id, click));
    EXPECT_EQ(clicks, 1);

    showButton = false;
    view.view().invalidate();
    // After this settle the page has acknowledged a render without the button. The old generation
    // and its ids are therefore no longer accepted.
    view.settle(); // the page acknowledged the render without the button
    EXPECT_FALSE(view.view().dispatch(gen, id, click));
    // An id that no render produced is refused even with the current generation.
    EXPECT_FALSE(view.view().dispatch(view.view().generation(), QStringLiteral("h999999"), click));
    EXPECT_EQ(clicks, 1);
}

// Exceptions thrown while rendering or inside a handler must not escape. The host shows the error
// screen instead, and the screen's reload action must work.
TEST(ViewHost, ErrorBoundaryCatchesRenderAndHandlerFailures)
{
    bool throwInRender = false;
    int reloads = 0;
    ViewHost host;
    // The factory receives a message string. The reload callback passed to errorScreen is what the
    // error screen's button runs, counted here.
    host.setErrorScreen([&](const QString &) { return norvak::shell::errorScreen([&] { ++reloads; }); });
    host.setRoot([&] {
        if (throwInRender)
            throw std::runtime_error("render failed");
        return el(QStringLiteral("main")).child(el(QStringLiteral("button"))
                                                    .on(QStringLiteral("click"), [](const Event &) { throw std::runtime_error("x"); })
                                                    .add(QStringLiteral("Patlat")));
    });
    TestView view(host);
    // The handler throws. The host then replaces the page with the error screen, whose text is
    // checked next.
    view.click(byRole(QStringLiteral("button"), QStringLiteral("Patlat")));
    EXPECT_TRUE(view.hasText(QStringLiteral("Sayfa yüklenemedi")));
    view.click(byRole(QStringLiteral("button"), QStringLiteral("Sayfayı yenile")));
    EXPECT_EQ(reloads, 1);

    // clearFailure leaves the error state. The following settle renders the normal root again with
    // its button.
    host.clearFailure();
    view.settle();
    EXPECT_TRUE(view.has(byRole(QStringLiteral("button"), QStringLiteral("Patlat"))));
    throwInRender = true;
    // Now the root's own render throws. That also ends on an error screen, checked by the text
    // below.
    host.invalidate();
    view.settle();
    EXPECT_TRUE(view.hasText(QStringLiteral("Uygulama beklenmeyen bir hatayla karşılaştı.")));
}

namespace {

// Counts its constructions through `created` and its location notifications through `m_changes`.
// The router tests use these counts to see whether a screen was rebuilt or kept. Both counters are
// test locals that outlive every screen the router creates.
class CountingScreen : public Screen {
public:
    CountingScreen(QString name, int &created, int &locationChanges)
        : m_name(std::move(name)), m_changes(locationChanges)
    {
        ++created;
    }
    Node render() override { return el(QStringLiteral("h1")).add(m_name); }
    // Called when the location changes but the same screen stays, as the query-change check below
    // shows.
    void locationChanged(const RouteContext &) override { ++m_changes; }

private:
    QString m_name;
    int &m_changes;
};

} // namespace

// Covers plain redirects, a redirect that keeps the query, a guard that sends the user to sign-in
// with a return address, percent-decoded path parameters, and reuse of a screen when only the
// query changes.
TEST(Router, TableRedirectsGuardsAndParameters)
{
    ViewHost host;
    Router router(host);
    int created = 0;
    int changes = 0;
    bool signedIn = false;
    QString lastId;
    // Returns a screen factory. The name is captured by value because the outer call's argument
    // goes out of scope. Each factory call records the "id" parameter and builds a new
    // CountingScreen.
    auto screen = [&](const QString &name) {
        return [&, name](const RouteContext &c) {
            lastId = c.params.value(QStringLiteral("id"));
            return std::make_unique<CountingScreen>(name, created, changes);
        };
    };
    // Example: at /app/clients/42 the redirect is "/app/login?returnTo=%2Fapp%2Fclients%2F42".
    // toPercentEncoding also encodes '/'.
    const Guard requireSignIn = [&](const RouteContext &c) {
        return signedIn ? GuardResult::allow()
                        : GuardResult::redirect(QStringLiteral("/app/login?returnTo=") + QUrl::toPercentEncoding(c.location.toString()));
    };
    // Entry fields by position: path, screen factory, redirect target, guards, and a fifth left
    // empty in every entry.
    router.add({QStringLiteral("/"), {}, QStringLiteral("/app/login"), {}, {}});
    router.add({QStringLiteral("/app/login"), screen(QStringLiteral("Giriş")), {}, {}, {}});
    // "{query}" carries the original query and fragment over. "/app?tab=a#x" becomes
    // "/app/overview?tab=a#x".
    router.add({QStringLiteral("/app"), {}, QStringLiteral("/app/overview{query}"), {requireSignIn}, {}});
    router.add({QStringLiteral("/app/overview"), screen(QStringLiteral("Genel Bakış")), {}, {requireSignIn}, {}});
    router.add({QStringLiteral("/app/clients/:id"), screen(QStringLiteral("Müvekkil")), {}, {requireSignIn}, {}});
    // Unmatched paths go to "/", which in turn redirects to sign-in.
    router.setFallback(QStringLiteral("/"));
    host.setRoot([&] { return router.render(); });
    TestView view(host);

    // "#/portal" matches no entry, so it goes to the fallback "/" and then to "/app/login".
    router.followHash(QStringLiteral("#/portal"));
    EXPECT_EQ(router.location().path, QStringLiteral("/app/login")) << "unknown path ends on sign-in";

    router.navigate(QStringLiteral("/app/clients/42"));
    EXPECT_EQ(router.location().path, QStringLiteral("/app/login"));
    // queryValue decodes the percent-encoded return address back to the plain path.
    EXPECT_EQ(router.location().queryValue(QStringLiteral("returnTo")), QStringLiteral("/app/clients/42"));

    signedIn = true;
    router.navigate(QStringLiteral("/app?tab=a#x"));
    EXPECT_EQ(router.location().toString(), QStringLiteral("/app/overview?tab=a#x"));
    view.settle();
    EXPECT_TRUE(view.has(byRole(QStringLiteral("heading"), QStringLiteral("Genel Bakış"))));

    router.navigate(QStringLiteral("/app/clients/7%20a"));
    // The path parameter arrives decoded: "7%20a" gives "7 a".
    EXPECT_EQ(lastId, QStringLiteral("7 a"));
    const int before = created;
    const int changesBefore = changes;
    // Same path, different query: no new screen is made, and the existing one gets one
    // locationChanged call.
    router.navigate(QStringLiteral("/app/clients/7%20a?tab=cases"));
    EXPECT_EQ(created, before) << "another query keeps the screen";
    EXPECT_EQ(changes, changesBefore + 1);
    // A different id means a different location, so a new screen is built.
    router.navigate(QStringLiteral("/app/clients/8"));
    EXPECT_EQ(created, before + 1);

    // The page is told every change of address; redirects replace the history entry.
    view.settle();
    const auto &cmds = view.commands();
    ASSERT_FALSE(cmds.empty());
    // The last command sent to the page carries the final path.
    EXPECT_EQ(cmds.back().value(QStringLiteral("path")).toString(), QStringLiteral("/app/clients/8"));
}

TEST(Router, WaitingGuardShowsItsIndicator)
{
    ViewHost host;
    Router router(host);
    bool ready = false;
    int created = 0;
    int changes = 0;
    router.add({QStringLiteral("/app/overview"),
                [&](const RouteContext &) { return std::make_unique<CountingScreen>(QStringLiteral("Genel Bakış"), created, changes); },
                {},
                {[&](const RouteContext &) {
                    // While the guard waits, its loading screen is rendered in place of the
                    // route's screen, and the factory is not called.
                    return ready ? GuardResult::allow()
                                 : GuardResult::wait(norvak::shell::loadingScreen(QStringLiteral("Oturum doğrulanıyor...")));
                }},
                {}});
    host.setRoot([&] { return router.render(); });
    TestView view(host);
    router.navigate(QStringLiteral("/app/overview"));
    view.settle();
    EXPECT_TRUE(view.hasText(QStringLiteral("Oturum doğrulanıyor...")));
    EXPECT_EQ(created, 0);
    ready = true;
    // reevaluate runs the guards again for the current location. Now that they allow it, the
    // screen is created.
    router.reevaluate();
    view.settle();
    EXPECT_TRUE(view.has(byRole(QStringLiteral("heading"), QStringLiteral("Genel Bakış"))));
}

namespace {

// Same extraction as in the coalescing test, for any event type.
QString handlerIdIn(const QString &html, const QString &type = QStringLiteral("click"))
{
    return html.section(QStringLiteral("data-on-") + type + QStringLiteral("=\""), 1).section(u'"', 0, 0);
}

void runPostedWork()
{
    // Several turns, so work that the navigation posted to the event loop has run before the stale
    // click is sent.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A screen whose button counts into its own state, so a handler run after the screen is gone
// touches freed memory (the sanitizer build reports it) and a run is visible.
class NoteScreen : public Screen {
public:
    explicit NoteScreen(int &clicks) : m_clicks(clicks) {}
    Node render() override
    {
        // The handler captures `this`. Each run adds an ever larger amount (1, then 2, ...), so an
        // unexpected extra run shows up in the total.
        return el(QStringLiteral("button")).on(QStringLiteral("click"), [this](const Event &) { m_clicks += ++m_own; }).add(m_label);
    }

private:
    int &m_clicks;
    int m_own = 0;
    QString m_label = QStringLiteral("Not ekle");
};

} // namespace

TEST(ViewHost, EventsOfEveryRenderThePageMayStillShowReachTheirHandlers)
{
    // A page that draws slowly: C++ renders many times while the page still shows the first render,
    // and every keystroke the user makes there must arrive.
    QString typed;
    ViewHost host;
    host.setRoot([&] {
        // Each input event stores the value and asks for a new render. The next render then writes
        // that value back into the input's value attribute.
        return el(QStringLiteral("input")).on(QStringLiteral("input"), [&](const Event &e) { typed = e.value; host.invalidate(); }).attr(QStringLiteral("value"), typed);
    });
    host.flush();
    const int shown = host.generation();
    const QString id = handlerIdIn(host.html(), QStringLiteral("input"));
    Event input;
    input.type = QStringLiteral("input");
    // Every keystroke is dispatched with the first render's generation and id, as a page still
    // showing that render would send it. Each flush makes a new generation that is never
    // acknowledged, so the first one stays valid.
    for (int i = 1; i <= 40; ++i) {
        input.value = QString(i, u'a');
        EXPECT_TRUE(host.dispatch(shown, id, input)) << "keystroke " << i;
        host.flush();
    }
    EXPECT_EQ(typed, QString(40, u'a'));
    // One generation per flush: 40 keystrokes, 40 renders.
    EXPECT_EQ(host.generation(), shown + 40);

    // Once the page shows a later render, the older ones are gone for good.
    host.acknowledge(host.generation());
    input.value = QStringLiteral("eski");
    EXPECT_FALSE(host.dispatch(shown, id, input));
    EXPECT_EQ(typed, QString(40, u'a'));
}

TEST(Router, HandlersOfALeftScreenNeverRunFromAnOlderRender)
{
    ViewHost host;
    Router router(host);
    int notes = 0;
    int created = 0;
    int changes = 0;
    // NoteScreen counts into `notes`, so any run of its handler after it is destroyed shows there.
    router.add({QStringLiteral("/app/notes"), [&](const RouteContext &) { return std::make_unique<NoteScreen>(notes); }, {}, {}, {}});
    router.add({QStringLiteral("/app/overview"),
                [&](const RouteContext &) { return std::make_unique<CountingScreen>(QStringLiteral("Genel Bakış"), created, changes); }, {}, {}, {}});
    host.setRoot([&] { return router.render(); });
    router.navigate(QStringLiteral("/app/notes"));
    host.flush();
    const int shown = host.generation();
    const QString id = handlerIdIn(host.html());
    Event click;
    click.type = QStringLiteral("click");
    EXPECT_TRUE(host.dispatch(shown, id, click));
    EXPECT_EQ(notes, 1);

    // The user clicks once more on the page that has not yet drawn the next screen; by then the
    // notes screen has been left and destroyed.
    router.navigate(QStringLiteral("/app/overview"));
    host.flush();
    runPostedWork();
    // The return value is not checked. What matters is that the destroyed screen's handler did not
    // run.
    host.dispatch(shown, id, click);
    EXPECT_EQ(notes, 1) << "a handler of a destroyed screen ran";
}
