/*
 * Keeps the selected tab key and renders a tab list, optionally with its panel. renderList repairs
 * the selection, builds one button per tab and wires clicks and keys back to select. handleKey
 * moves over enabled tabs only and asks the view to focus the newly selected tab after the next
 * render, so focus follows the selection. select fires onChange only when the key actually
 * changes.
 */
#include "tabs.h"

#include "app/ui/view_host.h"

namespace norvak::ui::components {

Tabs::Tabs(ViewHost &view, QString id, QString selected)
    : m_view(view), m_id(std::move(id)), m_selected(std::move(selected))
{
}

void Tabs::select(const QString &key)
{
    // Selecting the current key again neither redraws nor calls onChange.
    if (key == m_selected)
        return;
    m_selected = key;
    m_view.invalidate();
    if (onChange)
        onChange(key);
}

void Tabs::handleKey(const Event &event, const std::vector<TabItem> &tabs)
{
    // enabled holds the indexes of the enabled tabs, and current is the selected tab's position in
    // that list, not in tabs. With tabs A, disabled B and C, and C selected, enabled is [0, 2] and
    // current is 1; ArrowRight gives (1 + 1) % 2 = 0, selecting A and skipping B.
    std::vector<int> enabled;
    int current = -1;
    for (int i = 0; i < static_cast<int>(tabs.size()); ++i) {
        if (tabs[i].disabled)
            continue;
        if (tabs[i].key == m_selected)
            current = static_cast<int>(enabled.size());
        enabled.push_back(i);
    }
    // When every tab is disabled, there is nothing to move to.
    if (enabled.empty())
        return;
    const int count = static_cast<int>(enabled.size());
    int next = current < 0 ? 0 : current;
    if (event.key == QLatin1String("ArrowRight"))
        next = (next + 1) % count;
    else if (event.key == QLatin1String("ArrowLeft"))
        next = (next - 1 + count) % count;
    else if (event.key == QLatin1String("Home"))
        next = 0;
    else if (event.key == QLatin1String("End"))
        next = count - 1;
    else
        return;
    const QString key = tabs[enabled[next]].key;
    select(key);
    // The id matches the one renderList gives the button, so focus lands on the new selection
    // after the redraw.
    focusAfterRender(m_view, tabId(key));
}

Node Tabs::renderList(const QString &ariaLabel, const std::vector<TabItem> &tabs)
{
    // A selection that is missing or disabled falls back to the first enabled tab; if every tab is
    // disabled, the selection stays as it was.
    bool known = false;
    for (const TabItem &t : tabs)
        known = known || (t.key == m_selected && !t.disabled);
    if (!known) {
        for (const TabItem &t : tabs) {
            if (!t.disabled) {
                m_selected = t.key;
                break;
            }
        }
    }
    Node list = el(QStringLiteral("div"))
                    .cls(QStringLiteral("tabs__list"))
                    .attr(QStringLiteral("role"), QStringLiteral("tablist"))
                    .attr(QStringLiteral("aria-label"), ariaLabel)
                    .attr(QStringLiteral("data-prevent-keys"), QStringLiteral("ArrowLeft ArrowRight Home End"))
                    .on(QStringLiteral("keydown"), [this, tabs](const Event &e) { handleKey(e, tabs); });
    for (const TabItem &t : tabs) {
        const bool selected = t.key == m_selected;
        Node tab = el(QStringLiteral("button"))
                       .attr(QStringLiteral("type"), QStringLiteral("button"))
                       .cls(selected ? QStringLiteral("tabs__tab is-selected") : QStringLiteral("tabs__tab"))
                       .id(tabId(t.key))
                       .attr(QStringLiteral("role"), QStringLiteral("tab"))
                       .attr(QStringLiteral("aria-selected"), selected ? QStringLiteral("true") : QStringLiteral("false"))
                       .attr(QStringLiteral("aria-controls"), panelId())
                       .attr(QStringLiteral("tabindex"), selected ? QStringLiteral("0") : QStringLiteral("-1"))
                       .flag(QStringLiteral("disabled"), t.disabled)
                       .add(t.label);
        if (!t.badge.isEmpty())
            tab.child(el(QStringLiteral("span")).cls(QStringLiteral("tabs__badge")).add(t.badge));
        // Disabled tabs get no click handler.
        if (!t.disabled) {
            const QString key = t.key;
            tab.on(QStringLiteral("click"), [this, key](const Event &) { select(key); });
        }
        list.child(std::move(tab));
    }
    return list;
}

Node Tabs::render(const QString &ariaLabel, const std::vector<TabItem> &tabs, Node panel)
{
    // The list is built first because renderList may change m_selected, which the panel's
    // aria-labelledby reads.
    Node list = renderList(ariaLabel, tabs);
    return el(QStringLiteral("div"))
        .cls(QStringLiteral("tabs"))
        .child(std::move(list))
        .child(el(QStringLiteral("div"))
                   .cls(QStringLiteral("tabs__panel"))
                   .id(panelId())
                   .attr(QStringLiteral("role"), QStringLiteral("tabpanel"))
                   .attr(QStringLiteral("aria-labelledby"), tabId(m_selected))
                   .attr(QStringLiteral("tabindex"), QStringLiteral("0"))
                   .child(std::move(panel)));
}

} // namespace norvak::ui::components
