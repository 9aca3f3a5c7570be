#pragma once
// Tabs: a tab list with one tab in the Tab order (the selected one); Arrow Left/Right move to the
// previous/next tab (wrapping), Home and End to the first and last, and the tab reached is selected.
#include "common.h"

#include <optional>

namespace norvak::ui::components {

struct TabItem {
    QString key;
    QString label;
    QString badge; // count shown next to the label, when not empty
    bool disabled = false;
};

class Tabs {
public:
    Tabs(ViewHost &view, QString id, QString selected = {});

    const QString &selected() const { return m_selected; }
    void select(const QString &key);
    std::function<void(const QString &key)> onChange;

    QString tabId(const QString &key) const { return m_id + QStringLiteral("-tab-") + key; }
    QString panelId() const { return m_id + QStringLiteral("-panel"); }

    // The tab list and, below it, the selected tab's panel. A selection that is not among the tabs
    // falls back to the first enabled one.
    Node render(const QString &ariaLabel, const std::vector<TabItem> &tabs, Node panel);
    // The tab list alone (when the panel is laid out elsewhere).
    Node renderList(const QString &ariaLabel, const std::vector<TabItem> &tabs);

private:
    void handleKey(const Event &event, const std::vector<TabItem> &tabs);
    ViewHost &m_view;
    QString m_id;
    QString m_selected;
};

} // namespace norvak::ui::components
