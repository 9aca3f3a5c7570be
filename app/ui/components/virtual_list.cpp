/*
 * Draws a fixed-height row list as a window of rows between two spacers, and works out that window
 * again on each render from the last scroll position the page reported. Page scroll and keydown
 * events call scrolled and key, which change the scroll offset or the active row and invalidate
 * the view. The next render call clamps the active row to the new total and rebuilds the window
 * around the offset. setActive both moves the offset and asks the page to scroll the row's id into
 * view.
 */
#include "virtual_list.h"

#include <algorithm>

namespace norvak::ui::components {

VirtualList::VirtualList(ViewHost &view, Options options) : m_view(view), m_options(std::move(options))
{
    // Row height is at least 1 because key and render divide by it.
    m_options.rowHeight = std::max(1, m_options.rowHeight);
}

void VirtualList::scrolled(int top, int height)
{
    // A zero or negative height, or a negative top, from the page is ignored, and the last known
    // value is kept.
    if (height > 0)
        m_options.viewportHeight = height;
    if (top >= 0)
        m_scrollTop = top;
    m_view.invalidate();
}

void VirtualList::setActive(int index)
{
    // With no rows there is nothing to activate, so End or an arrow key on an empty list does
    // nothing.
    if (m_total <= 0)
        return;
    m_active = std::clamp(index, 0, m_total - 1);
    // Bring the active row into the drawn window at once; the page then scrolls it into view.
    const int rowTop = m_active * m_options.rowHeight;
    // The offset moves only as far as needed. Example: row height 44, viewport 600, offset 0,
    // active 14: rowTop is 616 and its bottom 660 passes 600, so the offset becomes 660 - 600 =
    // 60.
    if (rowTop < m_scrollTop)
        m_scrollTop = rowTop;
    else if (rowTop + m_options.rowHeight > m_scrollTop + m_options.viewportHeight)
        m_scrollTop = rowTop + m_options.rowHeight - m_options.viewportHeight;
    m_view.invalidate();
    m_view.scrollIntoView(m_options.id + QStringLiteral("-row-") + QString::number(m_active));
}

void VirtualList::key(const QString &key)
{
    // A page is one row less than fits, and at least one row: 600 / 44 is 13, so Page Down moves
    // 12 rows. Keys not listed fall through and change nothing.
    const int page = std::max(1, m_options.viewportHeight / m_options.rowHeight - 1);
    if (key == QLatin1String("ArrowDown"))
        setActive(m_active + 1);
    else if (key == QLatin1String("ArrowUp"))
        setActive(m_active - 1);
    else if (key == QLatin1String("PageDown"))
        setActive(m_active + page);
    else if (key == QLatin1String("PageUp"))
        setActive(m_active - page);
    else if (key == QLatin1String("Home"))
        setActive(0);
    else if (key == QLatin1String("End"))
        setActive(m_total - 1);
}

Node VirtualList::render(int total, const std::function<Node(int index)> &row)
{
    m_total = std::max(0, total);
    // A smaller total can leave the active row past the end, so it is pulled back before drawing.
    m_active = std::clamp(m_active, 0, std::max(0, m_total - 1));
    const int h = m_options.rowHeight;
    // The rows that fit, rounded up, plus one for a row cut at both edges: 600 with 44 gives 14 +
    // 1 = 15.
    const int visible = (m_options.viewportHeight + h - 1) / h + 1;
    // Example: offset 880 with margin 10 gives first 20 - 10 = 10 and last 20 + 15 + 10 = 45. Both
    // are clamped to the total, and last is never below first.
    m_first = std::clamp(m_scrollTop / h - m_options.margin, 0, m_total);
    m_last = std::clamp(m_scrollTop / h + visible + m_options.margin, m_first, m_total);

    const QString rowPrefix = m_options.id + QStringLiteral("-row-");
    Node grid = el(QStringLiteral("div"))
                    .id(m_options.id)
                    .cls(QStringLiteral("virtual-list"))
                    .attr(QStringLiteral("role"), QStringLiteral("grid"))
                    .attr(QStringLiteral("aria-label"), m_options.label)
                    .attr(QStringLiteral("aria-rowcount"), QString::number(m_total))
                    .attr(QStringLiteral("tabindex"), QStringLiteral("0"))
                    .attr(QStringLiteral("data-prevent-keys"), QStringLiteral("ArrowDown ArrowUp PageDown PageUp Home End"))
                    .on(QStringLiteral("scroll"), [this](const Event &e) { scrolled(e.scrollTop, e.viewportHeight); })
                    .on(QStringLiteral("keydown"), [this](const Event &e) { key(e.key); });
    if (m_total > 0)
        grid.attr(QStringLiteral("aria-activedescendant"), rowPrefix + QString::number(m_active));
    // The spacers keep the scroll height of every row; the page sets their height from data-height.
    grid.child(el(QStringLiteral("div"))
                   .cls(QStringLiteral("virtual-list__spacer"))
                   .attr(QStringLiteral("aria-hidden"), QStringLiteral("true"))
                   .attr(QStringLiteral("data-height"), QString::number(m_first * h))
                   .key(QStringLiteral("spacer-top")));
    // Each row's key is its index, so DomDiff matches rows by key and keeps their elements as the
    // window slides.
    for (int i = m_first; i < m_last; ++i) {
        // aria-rowindex is the index plus one because the grid counts rows from 1. A click makes
        // the row active through setActive.
        Node r = el(QStringLiteral("div"))
                     .id(rowPrefix + QString::number(i))
                     .key(QString::number(i))
                     .cls(i == m_active ? QStringLiteral("virtual-list__row virtual-list__row--active") : QStringLiteral("virtual-list__row"))
                     .attr(QStringLiteral("role"), QStringLiteral("row"))
                     .attr(QStringLiteral("aria-rowindex"), QString::number(i + 1))
                     .attr(QStringLiteral("aria-selected"), i == m_active ? QStringLiteral("true") : QStringLiteral("false"))
                     .on(QStringLiteral("click"), [this, i](const Event &) { setActive(i); });
        r.child(row(i));
        grid.child(std::move(r));
    }
    // The bottom spacer stands for the rows after the window: with 100 rows and last 45, its
    // height is 55 * 44 = 2420.
    grid.child(el(QStringLiteral("div"))
                   .cls(QStringLiteral("virtual-list__spacer"))
                   .attr(QStringLiteral("aria-hidden"), QStringLiteral("true"))
                   .attr(QStringLiteral("data-height"), QString::number((m_total - m_last) * h))
                   .key(QStringLiteral("spacer-bottom")));
    return grid;
}

} // namespace norvak::ui::components
