// The long list draws the rows in view and a margin, whatever the total, and keeps the total, each
// row's position and the active row for readers and the keyboard.
#include "harness.h"

#include "app/ui/components/virtual_list.h"

using namespace norvak::ui;
using namespace norvak::ui::components;

namespace {

struct ClientRows {
    // The options give the grid id clients, its label, 40 px rows, a margin of 5 rows and a 400 px
    // viewport, which the numbers in the tests below assume; total is the argument passed to
    // Mounted.
    ClientRows(ViewHost &view, norvak::core::ManualTimers &, int total)
        : list(view, {QStringLiteral("clients"), QStringLiteral("Müvekkiller"), 40, 5, 400}), total(total)
    {
    }
    Node render()
    {
        // The row builder gets a zero-based index and is asked only for drawn rows; the names it
        // builds are one-based.
        return list.render(total, [](int i) {
            return el(QStringLiteral("div")).attr(QStringLiteral("role"), QStringLiteral("gridcell")).add(QStringLiteral("Müvekkil %1").arg(i + 1));
        });
    }
    VirtualList list;
    int total;
};

void scroll(TestView &tv, int top, int height)
{
    const Node &grid = tv.get(byId(QStringLiteral("clients")));
    for (const auto &[type, handler] : grid.handlers()) {
        if (type == QLatin1String("scroll")) {
            Event e;
            e.type = type;
            e.scrollTop = top;
            e.viewportHeight = height;
            // Every scroll handler on the grid gets the new offset and viewport height before the
            // view settles.
            tv.view().runHandler(handler, e);
        }
    }
    tv.settle();
}

} // namespace

TEST(VirtualList, FiveThousandRowsDrawWhatFiftyDo)
{
    test::Mounted<ClientRows> small(50);
    test::Mounted<ClientRows> large(5000);
    const auto rows = byRole(QStringLiteral("row"));
    // 400 px of 40 px rows: 10 visible, one partly, and 5 below as margin.
    EXPECT_EQ(large.tv().findAll(rows).size(), small.tv().findAll(rows).size());
    // At the top there is no margin above: 10 full rows, 1 partial row and 5 below make 16.
    EXPECT_EQ(large.tv().findAll(rows).size(), 16u);
    const Node &grid = large.tv().get(byRole(QStringLiteral("grid"), QStringLiteral("Müvekkiller")));
    EXPECT_EQ(grid.attribute(QStringLiteral("aria-rowcount")), QStringLiteral("5000"));

    // Scrolled to the middle: the rows there, with their positions; the spacers keep the height.
    scroll(large.tv(), 40 * 2500, 400);
    // Scrolling to 100000 px puts row 2500 first in view; the drawn range runs from 2495, five
    // rows above, to 2516, one past the last drawn row: 5 + 11 + 5 = 21 rows.
    EXPECT_EQ(large.h().list.firstDrawn(), 2495);
    EXPECT_EQ(large.h().list.lastDrawn(), 2516);
    EXPECT_TRUE(large.tv().hasText(QStringLiteral("Müvekkil 2501")));
    EXPECT_FALSE(large.tv().has(byId(QStringLiteral("clients-row-0"))));
    // aria-rowindex is one-based: row 2500 reports 2501.
    EXPECT_EQ(large.tv().get(byId(QStringLiteral("clients-row-2500"))).attribute(QStringLiteral("aria-rowindex")), QStringLiteral("2501"));
    const QString html = large.tv().html();
    // The spacers take the height of undrawn rows: 2495 × 40 above, and (5000 − 2516) × 40 for
    // rows 2516 to 4999 below.
    EXPECT_TRUE(html.contains(QStringLiteral("data-height=\"%1\"").arg(2495 * 40)));
    EXPECT_TRUE(html.contains(QStringLiteral("data-height=\"%1\"").arg((5000 - 2516) * 40)));
}

TEST(VirtualList, KeysMoveTheActiveRowAndBringItIntoView)
{
    test::Mounted<ClientRows> m(5000);
    TestView &tv = m.tv();
    const auto grid = byId(QStringLiteral("clients"));
    struct Step {
        QString key;
        int active;
    };
    // The second ArrowUp at row 0 stays at 0; PageDown from 0 lands on 9, the last of the ten rows
    // that fit in 400 px; End moves far outside the drawn range.
    const Step steps[] = {{QStringLiteral("ArrowDown"), 1}, {QStringLiteral("ArrowUp"), 0}, {QStringLiteral("ArrowUp"), 0},
                          {QStringLiteral("PageDown"), 9}, {QStringLiteral("End"), 4999}, {QStringLiteral("Home"), 0}};
    for (const Step &s : steps) {
        tv.press(grid, s.key);
        EXPECT_EQ(m.h().list.active(), s.active) << s.key.toStdString();
        const QString rowId = QStringLiteral("clients-row-%1").arg(s.active);
        EXPECT_EQ(tv.get(grid).attribute(QStringLiteral("aria-activedescendant")), rowId) << s.key.toStdString();
        // The active row has to be drawn even when the key moved it outside the range drawn
        // before.
        ASSERT_TRUE(tv.has(byId(rowId))) << "the active row is drawn after " << s.key.toStdString();
        EXPECT_EQ(tv.get(byId(rowId)).attribute(QStringLiteral("aria-selected")), QStringLiteral("true"));
    }
    // The page is asked to scroll the row reached with End into view.
    bool scrolled = false;
    // Commands pile up over all the steps, so a scroll request for row 4999 counts wherever it
    // appears.
    for (const QJsonObject &c : tv.commands())
        scrolled = scrolled || (c.value(QStringLiteral("op")).toString() == QLatin1String("scroll")
                                && c.value(QStringLiteral("id")).toString() == QLatin1String("clients-row-4999"));
    EXPECT_TRUE(scrolled);
}
