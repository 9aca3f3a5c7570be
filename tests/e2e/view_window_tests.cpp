// The page runtime in the real window: a re-render on every keystroke keeps focus and caret,
// clicks reach their C++ handlers, and the page draws what C++ rendered.
#include "app/ui/components/virtual_list.h"
#include "app/ui/page_channel.h"
#include "app/ui/view_host.h"
#include "host/src/asset_scheme.h"
#include "host/src/host.h"
#include "host/src/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebChannel>
#include <gtest/gtest.h>

using namespace norvak;

namespace {

// Polls the condition, letting Qt process events for 2 ms between checks. This lets JavaScript
// callbacks and channel messages arrive while the test waits. Returns false once timeoutMs has
// passed.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 8000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(2);
    }
    return true;
}

// Starts the real host window on a temporary data directory. It registers a PageChannel for m_view
// under the name "view" on the window's web channel and renders a small form: label, name input,
// echo paragraph and a click counter button. SetUp returns only after the page has painted and the
// input exists in the DOM.
class ViewWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::HostOptions options;
        options.dataDirectory = m_dir.path();
        // The stub returns true without opening anything.
        options.browserOpener = [](const QUrl &) { return true; };
        m_host = std::make_unique<host::Host>(std::move(options));
        m_channel = std::make_unique<ui::PageChannel>(m_view);
        // Keeps the highest generation the page has acknowledged. Tests wait on it to know that a
        // render was applied.
        QObject::connect(&m_view, &ui::ViewHost::acknowledged, [this](int gen) { m_acknowledged = gen; });
        m_host->window().channel()->registerObject(QStringLiteral("view"), m_channel.get());
        m_view.setRoot([this] {
            ++m_renders;
            return ui::el(QStringLiteral("main"))
                .child(ui::el(QStringLiteral("label"))
                           .attr(QStringLiteral("for"), QStringLiteral("name"))
                           .add(QStringLiteral("Ad")))
                .child(ui::el(QStringLiteral("input"))
                           .id(QStringLiteral("name"))
                           .attr(QStringLiteral("value"), m_name)
                           .on(QStringLiteral("input"),
                               [this](const ui::Event &e) {
                                   // Every keystroke stores the field's value and triggers a
                                   // re-render. The input, echo text and caret are then redrawn on
                                   // each key.
                                   m_name = e.value;
                                   m_view.invalidate();
                               }))
                .child(ui::el(QStringLiteral("p")).id(QStringLiteral("echo")).add(QStringLiteral("Yazılan: ") + m_name))
                .child(ui::el(QStringLiteral("button"))
                           .id(QStringLiteral("count"))
                           .attr(QStringLiteral("type"), QStringLiteral("button"))
                           .on(QStringLiteral("click"),
                               [this](const ui::Event &) {
                                   // The button's label shows this count, so a click also changes
                                   // the page.
                                   ++m_clicks;
                                   m_view.invalidate();
                               })
                           .add(QStringLiteral("Sayı: %1").arg(m_clicks)));
        });
        m_host->window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_host->window()));
        // The spy is created before loadInitialPage so a firstPainted signal sent during loading
        // is not missed.
        QSignalSpy painted(m_host->window().bridge(), &host::PageBridge::firstPainted);
        m_host->window().loadInitialPage();
        ASSERT_TRUE(painted.wait(15000));
        // Painting alone does not mean the view's first render is in the DOM. This waits for the
        // input itself.
        ASSERT_TRUE(waitUntil([this] { return js(QStringLiteral("!!document.getElementById('name')")).toBool(); }));
    }

    // Runs the script and spins the event loop until its callback comes. If it times out, an
    // invalid QVariant is returned.
    QVariant js(const QString &script)
    {
        QVariant result;
        bool done = false;
        m_host->window().page()->runJavaScript(script, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        waitUntil([&] { return done; });
        return result;
    }

    // Returns the element's centre in viewport coordinates, truncated to ints. Returns a null
    // QPoint when the script did not yield a two-element list.
    QPoint centerOf(const QString &id)
    {
        const QVariantList r =
            js(QStringLiteral("(() => { const b = document.getElementById('%1').getBoundingClientRect();"
                              " return [b.left + b.width / 2, b.top + b.height / 2]; })()")
                   .arg(id))
                .toList();
        return r.size() == 2 ? QPoint(r[0].toInt(), r[1].toInt()) : QPoint();
    }

    // Synthetic mouse and key events go to the window's focus proxy when there is one, otherwise
    // to the window.
    QWidget *input() { return m_host->window().focusProxy() ? m_host->window().focusProxy() : &m_host->window(); }

    // Declared first, so it is destroyed last, after the host that uses the directory.
    QTemporaryDir m_dir;
    std::unique_ptr<host::Host> m_host;
    ui::ViewHost m_view;
    // Declared after m_view, so it is destroyed before the ViewHost it was built on.
    std::unique_ptr<ui::PageChannel> m_channel;
    QString m_name;
    int m_clicks = 0;
    int m_renders = 0;
    // Starts at 0 and only grows through the acknowledged signal.
    int m_acknowledged = 0;
};

} // namespace

TEST_F(ViewWindowTest, TypingWithARenderPerKeystrokeKeepsFocusAndCaret)
{
    // Clicking the field focuses it. The wait confirms the page moved focus there before typing
    // starts.
    QTest::mouseClick(input(), Qt::LeftButton, Qt::NoModifier, centerOf(QStringLiteral("name")));
    ASSERT_TRUE(waitUntil(
        [this] { return js(QStringLiteral("document.activeElement.id")).toString() == QLatin1String("name"); }));
    const int rendersBefore = m_renders;
    // 15 ms between keys leaves time for renders to happen during typing.
    QTest::keyClicks(input(), QStringLiteral("merhaba"), Qt::NoModifier, 15);
    ASSERT_TRUE(waitUntil([this] { return m_name == QLatin1String("merhaba"); })) << m_name.toStdString();
    // At least three renders happened across the seven keys, so focus and caret were tested
    // against real re-renders.
    EXPECT_GE(m_renders - rendersBefore, 3) << "C++ re-rendered while the user typed";
    EXPECT_TRUE(waitUntil([this] {
        return js(QStringLiteral("document.getElementById('echo').textContent")).toString() ==
               QStringLiteral("Yazılan: merhaba");
    }));
    EXPECT_EQ(js(QStringLiteral("document.getElementById('name').value")).toString(), QStringLiteral("merhaba"));
    EXPECT_EQ(js(QStringLiteral("document.activeElement.id")).toString(), QStringLiteral("name"));
    // After "merhaba" the caret is at the end, position 7.
    EXPECT_EQ(js(QStringLiteral("document.getElementById('name').selectionStart")).toInt(), 7);

    // Typing in the middle: the caret stays where the user put it.
    js(QStringLiteral("document.getElementById('name').setSelectionRange(3, 3)"));
    // With the caret at 3, "XY" gives "merXYhaba", and the caret must end at 3 + 2 = 5.
    QTest::keyClicks(input(), QStringLiteral("XY"), Qt::NoModifier, 15);
    ASSERT_TRUE(waitUntil([this] { return m_name == QLatin1String("merXYhaba"); })) << m_name.toStdString();
    EXPECT_TRUE(waitUntil([this] {
        return js(QStringLiteral("document.getElementById('echo').textContent")).toString() ==
               QStringLiteral("Yazılan: merXYhaba");
    }));
    EXPECT_EQ(js(QStringLiteral("document.getElementById('name').selectionStart")).toInt(), 5);
    EXPECT_EQ(js(QStringLiteral("document.activeElement.id")).toString(), QStringLiteral("name"));
}

TEST_F(ViewWindowTest, ClickReachesItsHandlerAndThePageRedraws)
{
    QTest::mouseClick(input(), Qt::LeftButton, Qt::NoModifier, centerOf(QStringLiteral("count")));
    QTest::mouseClick(input(), Qt::LeftButton, Qt::NoModifier, centerOf(QStringLiteral("count")));
    ASSERT_TRUE(waitUntil([this] { return m_clicks == 2; }));
    EXPECT_TRUE(waitUntil([this] {
        return js(QStringLiteral("document.getElementById('count').textContent")).toString() ==
               QStringLiteral("Sayı: 2");
    }));
}

TEST_F(ViewWindowTest, NoKeystrokeIsLostWhileThePageDrawsLate)
{
    // Every render and command reaches the page 300 ms late: the page lags many renders behind
    // while the user types 40 characters at 20 ms intervals, then moves on with Tab.
    m_channel->setDeliveryDelay(300);
    QTest::mouseClick(input(), Qt::LeftButton, Qt::NoModifier, centerOf(QStringLiteral("name")));
    ASSERT_TRUE(waitUntil(
        [this] { return js(QStringLiteral("document.activeElement.id")).toString() == QLatin1String("name"); }));
    // 40 characters, ASCII followed by six Turkish letters. The size check keeps the count stated
    // above true.
    const QString typed = QStringLiteral("avukat@demo-hukuk.example.com.tr-ÇĞİÖŞÜ1");
    ASSERT_EQ(typed.size(), 40);
    for (const QChar ch : typed) {
        // ASCII characters can be named as keys. The others are sent as Key_unknown carrying their
        // text.
        if (ch.unicode() < 128)
            QTest::keyClick(input(), ch.toLatin1());
        else // Turkish letters: a key the test library cannot name, carrying its text
            QTest::sendKeyEvent(QTest::Click, input(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::qWait(20);
    }
    // Tab moves focus from the name field to the next focusable element, the count button. This
    // shows that focus handling on the late page still works.
    QTest::keyClick(input(), Qt::Key_Tab);
    ASSERT_TRUE(waitUntil(
        [this] { return js(QStringLiteral("document.activeElement.id")).toString() == QLatin1String("count"); }));
    EXPECT_TRUE(waitUntil([&] { return m_name == typed; })) << "C++ has: " << m_name.toStdString();
    // Every late render has reached the page, and the field shows the whole text.
    EXPECT_TRUE(waitUntil([this] {
        return js(QStringLiteral("document.getElementById('echo').textContent")).toString().endsWith(m_name) &&
               m_channel->isReady();
    }));
    // 700 ms is more than twice the 300 ms delay, so anything still in flight lands before the
    // final checks.
    QTest::qWait(700);
    EXPECT_EQ(js(QStringLiteral("document.getElementById('name').value")).toString(), typed);
    EXPECT_EQ(js(QStringLiteral("document.getElementById('echo').textContent")).toString(),
              QStringLiteral("Yazılan: ") + typed);

    // A click made on the late page reaches its handler too.
    QTest::mouseClick(input(), Qt::LeftButton, Qt::NoModifier, centerOf(QStringLiteral("count")));
    EXPECT_TRUE(waitUntil([this] { return m_clicks == 1; }));
}

TEST_F(ViewWindowTest, TypingInsideATurkishWordKeepsCaretAndSelectionAcross100Renders)
{
    // The text is set from C++. The page must show it before the caret is placed inside it.
    m_name = QStringLiteral("Çalışkanlık");
    m_view.invalidate();
    ASSERT_TRUE(
        waitUntil([this] { return js(QStringLiteral("document.getElementById('name').value")).toString() == m_name; }));
    QTest::mouseClick(input(), Qt::LeftButton, Qt::NoModifier, centerOf(QStringLiteral("name")));
    ASSERT_TRUE(waitUntil(
        [this] { return js(QStringLiteral("document.activeElement.id")).toString() == QLatin1String("name"); }));
    // The caret goes after "Çalı". Inserting "ğü" gives "Çalığüşkanlık", and the caret must move
    // from 4 to 6.
    js(QStringLiteral("document.getElementById('name').setSelectionRange(4, 4)"));
    for (const QChar ch : QStringLiteral("ğü"))
        QTest::sendKeyEvent(QTest::Click, input(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
    ASSERT_TRUE(waitUntil([this] { return m_name == QStringLiteral("Çalığüşkanlık"); })) << m_name.toStdString();
    EXPECT_TRUE(waitUntil([this] {
        return js(QStringLiteral("document.getElementById('echo').textContent")).toString() ==
               QStringLiteral("Yazılan: Çalığüşkanlık");
    }));
    EXPECT_EQ(js(QStringLiteral("document.getElementById('name').selectionStart")).toInt(), 6);

    // A selection made by the user survives a hundred renders that change the page around it.
    js(QStringLiteral("document.getElementById('name').setSelectionRange(2, 9, 'backward')"));
    const int before = m_view.generation();
    // Each pass changes only the button label and flushes at once, giving 100 separate renders
    // while the selection sits in the field.
    for (int i = 0; i < 100; ++i) {
        ++m_clicks;
        m_view.invalidate();
        m_view.flush();
    }
    // Waits until the page has acknowledged all 100 renders before reading the selection.
    ASSERT_TRUE(waitUntil([&] { return m_acknowledged >= before + 100; }));
    EXPECT_EQ(js(QStringLiteral("document.getElementById('count').textContent")).toString(),
              QStringLiteral("Sayı: %1").arg(m_clicks));
    // Focus, both selection ends, the direction and the value must all be unchanged.
    EXPECT_EQ(js(QStringLiteral("(() => { const f = document.getElementById('name');"
                                " return [document.activeElement.id, f.selectionStart, f.selectionEnd, "
                                "f.selectionDirection, f.value].join(' '); })()"))
                  .toString(),
              QStringLiteral("name 2 9 backward Çalığüşkanlık"));
}

TEST_F(ViewWindowTest, LongListDrawsTheRowsWhereThePageIsScrolled)
{
    // The 44 is the row height in pixels, as the scroll height check below (5000 × 44 = 220000)
    // shows.
    ui::components::VirtualList list(m_view, {QStringLiteral("clients"), QStringLiteral("Müvekkiller"), 44, 5, 600});
    m_view.setRoot([&] {
        // Row i is labelled i + 1, so row 2500 reads "Müvekkil 2501".
        return ui::el(QStringLiteral("main")).child(list.render(5000, [](int i) {
            return ui::el(QStringLiteral("div")).attr(QStringLiteral("role"), QStringLiteral("gridcell")).add(QStringLiteral("Müvekkil %1").arg(i + 1));
        }));
    });
    ASSERT_TRUE(waitUntil([this] { return js(QStringLiteral("!!document.getElementById('clients-row-0')")).toBool(); }));
    // The spacers give the list the height of all its rows.
    EXPECT_EQ(js(QStringLiteral("document.getElementById('clients').scrollHeight")).toInt(), 5000 * 44);
    // Only a window of rows is in the DOM, fewer than 40 of the 5000.
    EXPECT_LT(js(QStringLiteral("document.querySelectorAll('#clients [role=row]').length")).toInt(), 40);

    // 44 × 2500 = 110000 puts row 2500 at the top edge. The trailing "true" gives the script a
    // value to return.
    js(QStringLiteral("document.getElementById('clients').scrollTop = 44 * 2500; true"));
    ASSERT_TRUE(waitUntil([this] { return js(QStringLiteral("!!document.getElementById('clients-row-2500')")).toBool(); }));
    // The row drawn for that place stands inside the list's visible box.
    EXPECT_TRUE(js(QStringLiteral("(() => { const box = document.getElementById('clients').getBoundingClientRect();"
                                  " const row = document.getElementById('clients-row-2500').getBoundingClientRect();"
                                  " return row.top >= box.top - 1 && row.bottom <= box.bottom + 1; })()"))
                    .toBool());
    EXPECT_EQ(js(QStringLiteral("document.getElementById('clients-row-2500').textContent")).toString(), QStringLiteral("Müvekkil 2501"));
    EXPECT_EQ(js(QStringLiteral("document.getElementById('clients').scrollHeight")).toInt(), 5000 * 44);
    // After scrolling, the total height and the small row count are unchanged. The list swapped
    // rows instead of adding them.
    EXPECT_LT(js(QStringLiteral("document.querySelectorAll('#clients [role=row]').length")).toInt(), 40);
}

namespace {

// A random view tree of valid nesting (the parser keeps its structure), with keyed and unkeyed
// children, attributes, texts that need escaping and inputs.
struct Shape {
    // An empty tag makes this a text node, whose content is `text`.
    QString tag; // empty: text
    QString text;
    // An empty key leaves the node unkeyed.
    QString key;
    QList<QPair<QString, QString>> attributes;
    std::vector<Shape> children;
};

// Every random choice comes from one generator seeded in the constructor, so a given seed always
// builds and mutates the same trees.
class ShapeMaker {
public:
    explicit ShapeMaker(quint32 seed) : m_random(seed) {}

    // Returns a value from 0 to n - 1.
    int below(int n) { return static_cast<int>(m_random.bounded(n)); }

    QString words()
    {
        static const QStringList parts{QStringLiteral("dava"),          QStringLiteral("Şirin & Ortakları"),
                                       QStringLiteral("<b>değil</b>"),  QStringLiteral("\"tırnak\" 'tek'"),
                                       QStringLiteral("ÇĞİÖŞÜ çğıöşü"), QStringLiteral("2026/417 E.")};
        // One of six fragments, half the time followed by a number from 0 to 99. Several fragments
        // need HTML escaping.
        return parts[below(parts.size())] + (below(2) ? QString::number(below(100)) : QString());
    }

    Shape text() { return Shape{{}, words(), {}, {}, {}}; }

    // insideButton: no interactive element may follow (the parser would take a nested button apart).
    Shape element(int depth, bool phrasingOnly, bool insideButton)
    {
        static const QStringList flow{QStringLiteral("div"), QStringLiteral("section"), QStringLiteral("ul")};
        static const QStringList phrasing{QStringLiteral("span"), QStringLiteral("b"), QStringLiteral("em"),
                                          QStringLiteral("button"), QStringLiteral("input")};
        // Inside a button only the first three phrasing tags (span, b, em) are allowed, never
        // button or input.
        const int choices = insideButton ? 3 : static_cast<int>(phrasing.size());
        const QString tag = phrasingOnly || below(2) ? phrasing[below(choices)] : flow[below(flow.size())];
        Shape s{tag, {}, {}, {}, {}};
        randomAttributes(s);
        // Inputs never get children. Depth 0 makes a leaf.
        if (tag != QLatin1String("input") && depth > 0)
            s.children = children(s.tag, depth - 1, insideButton || tag == QLatin1String("button"));
        return s;
    }

    // Clears first, so a re-roll during mutation replaces the whole set. Each of the four names is
    // added with chance 1/3, an input always gets a value, and "hidden" is added as a bare flag
    // with chance 1/5.
    void randomAttributes(Shape &s)
    {
        s.attributes.clear();
        static const QStringList names{QStringLiteral("class"), QStringLiteral("title"), QStringLiteral("data-x"),
                                       QStringLiteral("aria-label")};
        for (const QString &name : names) {
            if (below(3) == 0)
                s.attributes.append({name, words()});
        }
        if (s.tag == QLatin1String("input"))
            s.attributes.append({QStringLiteral("value"), words()});
        if (below(5) == 0)
            s.attributes.append({QStringLiteral("hidden"), QString()});
    }

    // Makes 0 to 4 children. Under a ul they are always keyed li elements. Elsewhere all element
    // children of this parent are keyed with chance 1/3, and text nodes are never keyed.
    std::vector<Shape> children(const QString &parent, int depth, bool insideButton = false)
    {
        insideButton = insideButton || parent == QLatin1String("button");
        std::vector<Shape> out;
        const int n = below(5);
        const bool keyed = parent == QLatin1String("ul") || below(3) == 0;
        for (int i = 0; i < n; ++i) {
            if (parent == QLatin1String("ul")) {
                // Keys come from one counter for the maker's whole life, so no two nodes share a
                // key.
                Shape li{QStringLiteral("li"), {}, QString::number(m_nextKey++), {}, {}};
                // The li's own children use the same depth, not depth - 1.
                li.children = children(QStringLiteral("li"), depth, insideButton);
                // Half of the items get an input whose first attribute is the id "f" + key. mutate
                // leaves such inputs untouched, so a focused field can survive a change.
                if (below(2))
                    li.children.push_back(Shape{QStringLiteral("input"),
                                                {},
                                                {},
                                                {{QStringLiteral("id"), QStringLiteral("f") + li.key},
                                                 {QStringLiteral("value"), QStringLiteral("Çağrı")}},
                                                {}});
                out.push_back(std::move(li));
                continue;
            }
            // Inside phrasing parents only phrasing children are made, so the browser's parser
            // keeps the tree as built.
            const bool phrasing = parent == QLatin1String("span") || parent == QLatin1String("b") ||
                                  parent == QLatin1String("em") || parent == QLatin1String("button");
            Shape c = below(3) == 0 ? text() : element(depth, phrasing, insideButton);
            if (keyed && !c.tag.isEmpty())
                c.key = QString::number(m_nextKey++);
            out.push_back(std::move(c));
        }
        return out;
    }

    // The next render of the same screen: texts and attributes change, children come, go and move.
    void mutate(Shape &s, int depth, bool insideButton = false)
    {
        insideButton = insideButton || s.tag == QLatin1String("button");
        // A text node only changes its content, with chance 1/3.
        if (s.tag.isEmpty()) {
            if (below(3) == 0)
                s.text = words();
            return;
        }
        // The fields the user works in keep what they are; their siblings change around them.
        if (s.tag == QLatin1String("input") && !s.attributes.isEmpty() &&
            s.attributes.first().first == QLatin1String("id"))
            return;
        // Attributes are re-rolled with chance 1/4. For an input this can also change its value.
        if (below(4) == 0)
            randomAttributes(s);
        if (s.tag == QLatin1String("input"))
            return;
        auto &c = s.children;
        // Removes one child with chance 1/3.
        if (!c.empty() && below(3) == 0)
            c.erase(c.begin() + below(static_cast<int>(c.size())));
        // Swaps two random children with chance 1/3. Both indices may be the same, which leaves
        // the order unchanged.
        if (c.size() > 1 && below(3) == 0)
            std::swap(c[below(static_cast<int>(c.size()))], c[below(static_cast<int>(c.size()))]);
        // Inserts one new child at a random position, including the end. It takes the first of a
        // freshly made set, with a fresh key when keyed.
        if (below(3) == 0 && depth > 0) {
            auto more = children(s.tag, depth - 1, insideButton);
            if (!more.empty())
                c.insert(c.begin() + below(static_cast<int>(c.size()) + 1), std::move(more.front()));
        }
        // Depth may go below zero here. It only limits the insertion check above.
        for (Shape &child : c)
            mutate(child, depth - 1, insideButton);
    }

private:
    QRandomGenerator m_random;
    int m_nextKey = 1;
};

// Builds the view node for a shape in this order: attributes, key, click handler, then children.
ui::Node toNode(const Shape &s)
{
    if (s.tag.isEmpty())
        return ui::text(s.text);
    ui::Node n = ui::el(s.tag);
    for (const auto &[name, value] : s.attributes)
        n.attr(name, value);
    if (!s.key.isEmpty())
        n.key(s.key);
    // Buttons get a no-op click handler, so the writer adds a delegation id the same way real
    // screens do.
    if (s.tag == QLatin1String("button"))
        n.on(QStringLiteral("click"), [](const ui::Event &) {});
    for (const Shape &c : s.children)
        n.child(toNode(c));
    return n;
}

} // namespace

TEST_F(ViewWindowTest, ChangesAppliedInThePageGiveTheDomOfTheWholeRender)
{
    // A fixed seed makes every run take the same steps, so a failure at step N reproduces.
    ShapeMaker maker(20261216);
    // The root's children are made as if under a div, three levels deep.
    Shape screen{QStringLiteral("main"), {}, {}, {}, maker.children(QStringLiteral("div"), 3)};
    m_view.setRoot([&] { return toNode(screen); });
    ASSERT_TRUE(
        waitUntil([&] { return js(QStringLiteral("document.querySelector('#app > main') !== null")).toBool(); }));
    // Baseline for the count of whole-page renders. The test expects none to be added.
    const int wholeBefore = m_view.wholeRenderCount();
    QJsonObject lastPayload;
    // Keeps the last payload sent to the page, printed only when a step fails.
    QObject::connect(&m_view, &ui::ViewHost::rendered, [&](const QJsonObject &p) { lastPayload = p; });
    int focusChecks = 0;
    const int steps = 2000;
    for (int step = 0; step < steps; ++step) {
        // With chance 1/12 the screen is replaced altogether. Otherwise it is mutated in place.
        if (maker.below(12) == 0)
            screen.children = maker.children(QStringLiteral("div"), 3); // another screen altogether
        else
            maker.mutate(screen, 4);
        // Focus and caret in a field that survives the change must stay where they are.
        const QString focused = js(QStringLiteral("(() => { const f = [...document.querySelectorAll('#app "
                                                  "input[id]')].find((e) => e.getClientRects().length);"
                                                  " if (!f) return ''; f.focus(); f.setSelectionRange(1, 2);"
                                                  " return document.activeElement === f ? f.id : ''; })()"))
                                    .toString();
        // The focus and the 1–2 selection set just above are in the page when this render's
        // changes are applied.
        m_view.invalidate();
        m_view.flush();
        const int gen = m_view.generation();
        // The page must acknowledge this exact generation before its DOM is compared.
        ASSERT_TRUE(waitUntil([&] { return m_acknowledged >= gen; }, 8000)) << "step " << step;
        // Wrapping the HTML in a JSON array gives a valid JavaScript string literal to put into
        // the script. "[0]" then takes the string back out.
        const QString expected =
            QString::fromUtf8(QJsonDocument(QJsonArray{m_view.html()}).toJson(QJsonDocument::Compact));
        // Parses the whole render into a template and compares each top-level child with
        // isEqualNode. This covers structure, attributes and text.
        const bool same =
            js(QStringLiteral("(() => { const t = document.createElement('template'); t.innerHTML = %1[0];"
                              " const a = document.getElementById('app').childNodes, b = t.content.childNodes;"
                              " return a.length === b.length && [...a].every((n, i) => n.isEqualNode(b[i])); })()")
                   .arg(expected))
                .toBool();
        ASSERT_TRUE(same) << "step " << step << ": the page differs from the whole render\nwhole:\n"
                          << m_view.html().toStdString()
                          << "\nchanges: " << QJsonDocument(lastPayload).toJson(QJsonDocument::Compact).toStdString()
                          << "\npage:\n"
                          << js(QStringLiteral("document.getElementById('app').innerHTML")).toString().toStdString();
        // The focus check only applies when the focused field still exists and is visible after
        // the change.
        const bool stillShown =
            !focused.isEmpty() && js(QStringLiteral("(() => { const f = document.getElementById('%1'); return !!f && "
                                                    "f.getClientRects().length > 0; })()")
                                         .arg(focused))
                                      .toBool();
        if (stillShown) {
            ++focusChecks;
            // The surviving field must still have focus, with its selection from 1 to 2.
            ASSERT_EQ(js(QStringLiteral("document.activeElement.id + ':' + document.activeElement.selectionStart + '-' "
                                        "+ document.activeElement.selectionEnd"))
                          .toString(),
                      focused + QStringLiteral(":1-2"))
                << "step " << step;
        }
    }
    // Every step was applied as changes to the existing DOM. The count of whole-page renders did
    // not grow.
    EXPECT_EQ(m_view.wholeRenderCount(), wholeBefore)
        << "every change was applied in place, none needed the whole page";
    // More than 2000 / 40 = 50 steps must have kept a focused field, so the focus assertion ran
    // often enough to mean something.
    EXPECT_GT(focusChecks, steps / 40) << "too few steps kept a focused field to check";
}

int main(int argc, char **argv)
{
    // Qt WebEngine needs shared OpenGL contexts set before the application object is created.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Runs before QApplication is constructed.
    host::registerAppScheme();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
