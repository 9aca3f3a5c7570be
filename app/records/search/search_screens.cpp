/*
 * Builds the two places where global search appears and plugs them into the workspace.
 * QuickSearchDialog creates a new SearchPanel when it opens and hands the panel to a deferred
 * deletion when it closes. SearchScreen owns one panel for its whole life and keeps the `q` of its
 * address and the panel's text in step, in both directions. installSearch makes one SearchHolder,
 * a child QObject of the workspace, wires the shell's quick-search hooks to its dialog, and
 * registers a factory that builds a SearchScreen from a route context.
 */
#include "app/records/search/search_screens.h"

#include "app/core/offices/office_events.h"
#include "app/records/records_wiring.h"
#include "app/records/snapshot_store.h"
#include "app/records/workspace_service.h"
#include "app/shell/app_services.h"
#include "app/shell/workspace.h"
#include "app/ui/components/basics.h"
#include "app/ui/router.h"
#include "app/ui/view_host.h"

#include <QTimer>
#include <QUrl>

namespace norvak::records {

using ui::el;
namespace c = ui::components;

namespace {

const QString kQuickSearchId = QStringLiteral("quick-search");

// One footer hint: each key goes in its own kbd element, followed by the word in a span. For
// example, {"↑", "↓"} with "gezin" gives two kbd elements and then one span.
ui::Node keyHint(std::vector<QString> keys, const QString &word)
{
    ui::Node hint = el(QStringLiteral("span")).cls(QStringLiteral("quick-search__hint"));
    for (const QString &k : keys)
        hint.child(el(QStringLiteral("kbd")).add(k));
    hint.child(el(QStringLiteral("span")).add(word));
    return hint;
}

// An empty query gives the bare page path, so clearing the field drops `q` from the address. Any
// other text is percent-encoded so that spaces, '&' or '#' cannot break the query string: "a b"
// gives "/app/search?q=a%20b".
QString searchPageAddress(const QString &query)
{
    if (query.isEmpty())
        return kSearchPagePath;
    return kSearchPagePath + QStringLiteral("?q=") + QString::fromLatin1(QUrl::toPercentEncoding(query));
}

} // namespace

// ---- Quick-search dialog -------------------------------------------------------------------

QuickSearchDialog::QuickSearchDialog(ui::ViewHost &view, core::Timers &timers, SearchPanel::SearchFn search,
                                     std::function<void(const QString &)> navigate)
    : m_view(view), m_timers(timers), m_search(std::move(search)), m_navigate(std::move(navigate)),
      m_dialog(view, kQuickSearchId)
{
    m_dialog.setEyebrow(QStringLiteral("Hızlı arama"));
    // Whatever closes the dialog also retires the panel. If this also fires during close(), the
    // second retirePanel finds m_panel empty and does nothing.
    m_dialog.onClosed = [this] { retirePanel(); };
}

QuickSearchDialog::~QuickSearchDialog() = default;

void QuickSearchDialog::open()
{
    // A second Ctrl+K while the dialog is open keeps the current search and only selects its text
    // again.
    if (m_dialog.isOpen() && m_panel) {
        m_panel->focusInput(true);
        return;
    }
    // A new panel gives the empty search that open() promises. Its handlers capture this, and the
    // dialog owns the panel until it is retired.
    m_panel = std::make_unique<SearchPanel>(m_view, m_timers, m_search, kQuickSearchId);
    m_panel->onOpen = [this](const QString &href) { go(href); };
    m_panel->onEscape = [this] { close(); };
    // Inside the dialog the shortcut only reselects the text; it does not open another dialog.
    m_panel->onShortcut = [this] { m_panel->focusInput(true); };
    m_dialog.openRestoringFocus(m_panel->inputId());
}

void QuickSearchDialog::close()
{
    if (m_dialog.close())
        retirePanel();
}

void QuickSearchDialog::retirePanel()
{
    // The surface may be running one of its own handlers (Escape, a chosen result): it goes on the
    // next turn, and with it its pause timer and any answer still on its way.
    if (m_panel)
        QTimer::singleShot(0, [retired = std::shared_ptr<SearchPanel>(std::move(m_panel))] {});
}

// Closing first retires the panel before navigation changes the page. m_navigate may be empty, in
// which case the dialog only closes.
void QuickSearchDialog::go(const QString &path)
{
    close();
    if (m_navigate)
        m_navigate(path);
}

ui::Node QuickSearchDialog::render()
{
    // Returns an empty fragment when closed, so the shell can call render() at any time.
    if (!m_dialog.isOpen() || !m_panel)
        return ui::fragment();
    std::vector<ui::Node> footer;
    footer.push_back(el(QStringLiteral("div"))
                         .cls(QStringLiteral("quick-search__hints"))
                         .child(keyHint({QStringLiteral("↑"), QStringLiteral("↓")}, QStringLiteral("gezin")))
                         .child(keyHint({QStringLiteral("Enter")}, QStringLiteral("aç")))
                         .child(keyHint({QStringLiteral("Esc")}, QStringLiteral("kapat"))));
    // The href gives the link its address, while the click goes through go(), so the dialog closes
    // as well as navigating.
    footer.push_back(el(QStringLiteral("a"))
                         .cls(QStringLiteral("quick-search__page-link"))
                         .id(kQuickSearchId + QStringLiteral("-page-link"))
                         .attr(QStringLiteral("href"), u'#' + kSearchPagePath)
                         .on(QStringLiteral("click"), [this](const ui::Event &) { go(kSearchPagePath); })
                         .add(QStringLiteral("Arama sayfasını aç")));
    return m_dialog.render(QStringLiteral("Çalışma alanında ara"), m_panel->render(), std::move(footer),
                           QStringLiteral("Gerçek müvekkil, dava ve belge kayıtlarına tek yerden ulaşın."),
                           QStringLiteral("search"));
}

// ---- Search page ---------------------------------------------------------------------------

namespace {

class SearchScreen final : public ui::Screen {
public:
    // m_deps is declared before m_panel, so it is already moved in when the panel reads
    // *m_deps.view and *m_deps.timers. Both pointers must be non-null.
    SearchScreen(SearchPageDeps deps, const ui::RouteContext &context)
        : m_deps(std::move(deps)), m_panel(*m_deps.view, *m_deps.timers, m_deps.search, QStringLiteral("search-page"))
    {
        m_panel.groupHeading = QStringLiteral("h2");
        m_panel.onOpen = [this](const QString &href) {
            if (m_deps.navigate)
                m_deps.navigate(href, false);
        };
        // Ctrl+K in the page's field opens the quick-search dialog rather than refocusing the
        // page.
        m_panel.onShortcut = m_deps.openQuickSearch;
        // The bus is optional; without it the page neither takes focus requests nor refreshes on
        // office or data changes.
        if (m_deps.bus) {
            m_subscriptions.push_back(m_deps.bus->subscribe<FocusSearchRequested>(
                [this](const FocusSearchRequested &) { m_panel.focusInput(true); }));
            // Results of another office, or of records that have just changed, are not kept on show.
            m_subscriptions.push_back(m_deps.bus->subscribe<core::OrganizationChanged>(
                [this](const core::OrganizationChanged &) { m_panel.refresh(); }));
            m_subscriptions.push_back(m_deps.bus->subscribe<WorkspaceDataChanged>(
                [this](const WorkspaceDataChanged &) { m_panel.refresh(); }));
        }
        // The address's text is searched at once, without waiting for a pause in typing.
        const QString q = context.location.queryValue(QStringLiteral("q"));
        // A q that is only whitespace is ignored, so the panel starts empty instead of searching
        // blanks.
        if (!q.trimmed().isEmpty())
            m_panel.setText(q);
        // Set only now: the text the page starts from is already in its address.
        m_panel.onSettled = [this](const QString &query) {
            // m_followingAddress stops a text that came from the address (back or forward) from
            // being written back. replace=true swaps the history entry, so a typing pause adds no
            // new entry.
            if (!m_followingAddress && m_deps.navigate)
                m_deps.navigate(searchPageAddress(query), true);
        };
        // No selection here: the caret goes to the end of any text taken from the address.
        m_panel.focusInput();
    }

    void locationChanged(const ui::RouteContext &context) override
    {
        // Back and forward bring another text; the page's own address changes bring the same one.
        const QString q = context.location.queryValue(QStringLiteral("q"));
        // Compares the trimmed address text with the panel's query. After the page writes
        // "?q=dava" for "dava" they match and nothing happens; going back to "?q=" gives ""
        // against "dava", so the panel takes "".
        if (q.trimmed() == m_panel.query())
            return;
        // The flag is raised only while setText runs, so any onSettled it causes does not navigate
        // again.
        m_followingAddress = true;
        m_panel.setText(q);
        m_followingAddress = false;
    }

    ui::Node render() override
    {
        return el(QStringLiteral("div"))
            .cls(QStringLiteral("page search-page"))
            .child(c::pageHeader(QStringLiteral("Global arama"), QStringLiteral("Arama")))
            .child(c::card(m_panel.render()));
    }

private:
    SearchPageDeps m_deps;
    SearchPanel m_panel;
    // Declared after m_panel, the subscriptions are destroyed before the panel that their handlers
    // use.
    std::vector<core::Subscription> m_subscriptions;
    bool m_followingAddress = false;
};

} // namespace

std::unique_ptr<ui::Screen> makeSearchScreen(SearchPageDeps deps, const ui::RouteContext &context)
{
    return std::make_unique<SearchScreen>(std::move(deps), context);
}

// ---- Wiring --------------------------------------------------------------------------------

namespace {

// As a child of the workspace, the holder is deleted with it, and installSearch can find it by
// object name.
class SearchHolder : public QObject {
public:
    SearchHolder(shell::Workspace &w, SearchPanel::SearchFn search)
        : QObject(&w), dialog(w.view(), w.services().timers(), std::move(search),
                              [&w](const QString &path) { w.router().navigate(path); })
    {
        // This name is how installSearch recognises an earlier install.
        setObjectName(QStringLiteral("norvak-search"));
    }
    QuickSearchDialog dialog;
    // Kept on the holder so the office subscription lives exactly as long as the dialog it closes.
    core::Subscription officeChanges;
};

} // namespace

void installSearch(shell::Workspace &workspace)
{
    // A second call returns here, so a workspace gets only one dialog and one page factory.
    if (workspace.findChild<SearchHolder *>(QStringLiteral("norvak-search"), Qt::FindDirectChildrenOnly))
        return;
    WorkspaceService *service = &installRecords(workspace).service;
    // One search function serves both the dialog and every search page.
    SearchPanel::SearchFn search = [service](QString text) { return service->search(std::move(text)); };
    auto *holder = new SearchHolder(workspace, search);
    shell::Workspace *w = &workspace;
    workspace.openQuickSearch = [holder] { holder->dialog.open(); };
    workspace.quickSearchDialog = [holder] { return holder->dialog.render(); };
    // Leaving the workspace (sign-out, office access page) ends an open search with it.
    QObject::connect(w, &shell::Workspace::shellHidden, holder, [holder] { holder->dialog.close(); });
    // A search of the previous office is not carried over into another one.
    holder->officeChanges = workspace.services().bus.subscribe<core::OrganizationChanged>(
        [holder](const core::OrganizationChanged &) { holder->dialog.close(); });
    // Each page gets fresh deps. openQuickSearch checks the workspace hook when it is pressed, not
    // when the page is built.
    workspace.provideScreen(kSearchPagePath, [w, search](const ui::RouteContext &context) {
        SearchPageDeps deps;
        deps.view = &w->view();
        deps.timers = &w->services().timers();
        deps.bus = &w->services().bus;
        deps.search = search;
        deps.navigate = [w](const QString &path, bool replace) { w->router().navigate(path, replace); };
        deps.openQuickSearch = [w] {
            if (w->openQuickSearch)
                w->openQuickSearch();
        };
        return makeSearchScreen(std::move(deps), context);
    });
}

} // namespace norvak::records
