#pragma once
// Global search where the user reaches it: the quick-search dialog (Ctrl+K, Cmd+K and the top
// bar's search button, from anywhere in the workspace) and the search page "/app/search", whose
// address keeps the searched text as `q`.
#include "app/core/store/event_bus.h"
#include "app/records/search/search_panel.h"
#include "app/ui/components/dialog.h"
#include "app/ui/screen.h"

#include <memory>

namespace norvak::shell {
class Workspace;
}

namespace norvak::records {

// Asks a shown search surface to take the focus and select its text.
struct FocusSearchRequested {
    static constexpr const char *name = "norvak:focus-search";
};

inline const QString kSearchPagePath = QStringLiteral("/app/search");

class QuickSearchDialog {
public:
    // navigate: goes to an application path.
    QuickSearchDialog(ui::ViewHost &view, core::Timers &timers, SearchPanel::SearchFn search,
                      std::function<void(const QString &path)> navigate);
    ~QuickSearchDialog();

    // Opens with an empty search; when already open, marks the typed text again.
    void open();
    void close();
    bool isOpen() const { return m_dialog.isOpen(); }
    // The surface while open (tests drive it), else null.
    SearchPanel *panel() const { return m_panel.get(); }
    ui::Node render();

private:
    void go(const QString &path);
    void retirePanel();

    ui::ViewHost &m_view;
    core::Timers &m_timers;
    SearchPanel::SearchFn m_search;
    std::function<void(const QString &)> m_navigate;
    ui::components::ModalDialog m_dialog;
    std::unique_ptr<SearchPanel> m_panel;
};

struct SearchPageDeps {
    ui::ViewHost *view = nullptr;
    core::Timers *timers = nullptr;
    core::EventBus *bus = nullptr;
    SearchPanel::SearchFn search;
    // Goes to an application path; replace swaps the current history entry.
    std::function<void(const QString &path, bool replace)> navigate;
    // The quick-search dialog (Ctrl+K pressed in the page's search field).
    std::function<void()> openQuickSearch;
};

std::unique_ptr<ui::Screen> makeSearchScreen(SearchPageDeps deps, const ui::RouteContext &context);

// Plugs the dialog into the shell's quick-search hooks and the page into "/app/search".
void installSearch(shell::Workspace &workspace);

} // namespace norvak::records
