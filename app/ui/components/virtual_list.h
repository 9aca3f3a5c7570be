#pragma once
// A long list that renders only the rows in view plus a margin, so that an office list of 5,000
// rows costs what one of 50 does. Rows have one height; the page reports the list's scroll
// position and height, and the list draws the rows there between two spacers that keep the full
// scroll height. Readers get a grid with the total row count and each row's position; the arrow
// keys, Page Up/Down, Home and End move the active row, which is scrolled into view.
#include "app/ui/view_host.h"

#include <functional>

namespace norvak::ui::components {

class VirtualList {
public:
    struct Options {
        QString id;             // element id; rows get "<id>-row-<index>"
        QString label;          // the grid's name for readers
        int rowHeight = 44;     // CSS pixels, the same for every row
        int margin = 10;        // rows drawn above and below the visible ones
        int viewportHeight = 600; // until the page reports the real one
    };
    VirtualList(ViewHost &view, Options options);

    // row(index) returns the cells of that row (its children); the list makes the row element.
    Node render(int total, const std::function<Node(int index)> &row);

    int active() const { return m_active; }
    // The rows drawn by the last render, [first, last).
    int firstDrawn() const { return m_first; }
    int lastDrawn() const { return m_last; }
    void setActive(int index);

private:
    void scrolled(int top, int height);
    void key(const QString &key);
    ViewHost &m_view;
    Options m_options;
    int m_total = 0;
    int m_scrollTop = 0;
    int m_active = 0;
    int m_first = 0;
    int m_last = 0;
};

} // namespace norvak::ui::components
