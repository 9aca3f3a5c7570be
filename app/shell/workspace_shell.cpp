/*
 * Builds the frame around every workspace page: a side navigation with an approvals badge, a top
 * bar with quick search, the optional help and bell hooks, an account menu, and a content area
 * gated by the snapshot state. render rebuilds the whole tree from member state each time. Event
 * handlers change that state and call view().invalidate() to ask for a new render; moveMenu and
 * closeMenu also request focus after that render. The navigation's open state is the user's
 * explicit choice when one is set, otherwise it follows the window width reported by Workspace.
 * The pending approvals count is loaded at construction, reloaded every minute and reloaded again
 * when the approval queue resource changes.
 */
#include "workspace_shell.h"

#include "app/core/api/resource_changes.h"
#include "app/shell/app_services.h"
#include "app/shell/icons.h"
#include "app/shell/navigation.h"
#include "app/shell/start_screens.h"
#include "app/shell/workspace.h"
#include "app/ui/components/basics.h"
#include "app/ui/view_host.h"

#include <QPointer>
#include <QSysInfo>

namespace norvak::shell {

using ui::el;
namespace c = ui::components;

namespace {

// The refresh delay in milliseconds (60,000). A new timer is started only after a load completes,
// so loads never overlap through the timer.
constexpr int kPendingApprovalsRefreshMs = 60 * 1000;
// The trigger and menu item ids let focusAfterRender find the element in the next render. Item ids
// are the prefix plus the index, for example "shell-account-item-1".
const QString kMenuTrigger = QStringLiteral("shell-account-trigger");
const QString kMenuItemPrefix = QStringLiteral("shell-account-item-");
// Must match the number of items accountMenu builds (indices 0 and 1); moveMenu wraps the index by
// it.
constexpr int kMenuItems = 2;

// The lookup is exact, so a deeper path such as "/app/cases/12", or any unknown path, falls back
// to the "overview" icon.
QString iconFor(const QString &path)
{
    static const QHash<QString, QString> icons{
        {QStringLiteral("/app/overview"), QStringLiteral("overview")},
        {QStringLiteral("/app/clients"), QStringLiteral("clients")},
        {QStringLiteral("/app/cases"), QStringLiteral("cases")},
        {QStringLiteral("/app/hearings"), QStringLiteral("hearings")},
        {QStringLiteral("/app/documents"), QStringLiteral("documents")},
        {QStringLiteral("/app/approvals"), QStringLiteral("approvals")},
        {QStringLiteral("/app/communications"), QStringLiteral("communications")},
        {QStringLiteral("/app/portal-grants"), QStringLiteral("portal")},
        {QStringLiteral("/app/approved-knowledge"), QStringLiteral("knowledge")},
        {QStringLiteral("/app/action-center"), QStringLiteral("action")},
        {QStringLiteral("/app/history"), QStringLiteral("history")},
        {QStringLiteral("/app/communication-timeline"), QStringLiteral("timeline")},
        {QStringLiteral("/app/team"), QStringLiteral("team")},
        {QStringLiteral("/app/settings"), QStringLiteral("settings")},
        {QStringLiteral("/app/uyap-bridge"), QStringLiteral("bridge")},
    };
    return icons.value(path, QStringLiteral("overview"));
}

// Picks the shortcut label only. onShellKey accepts both Ctrl and Meta on every platform.
bool isApplePlatform()
{
    const QString os = QSysInfo::productType();
    return os == QLatin1String("macos") || os == QLatin1String("osx") || os == QLatin1String("ios");
}

} // namespace

// m_lastWide is seeded only when the width is already known. While it is unset, the first width
// report cannot reset the user's navigation choice.
WorkspaceShell::WorkspaceShell(Workspace &workspace)
    : m_workspace(workspace), m_signOut([&view = workspace.view()] { view.invalidate(); })
{
    m_path = workspace.router().location().path;
    if (workspace.viewportWidth() > 0)
        m_lastWide = workspace.viewportWidth() >= kWideWindowMinWidth;
    // The lambda captures this while the connection's context is the workspace, which can outlive
    // the shell, so the destructor must disconnect it.
    m_widthConnection = QObject::connect(&workspace, &Workspace::viewportWidthChanged, &workspace,
                                         [this](int width) { onWidth(width); });
    // An approval, rejection or revision anywhere changes the count at once, not a minute later.
    m_approvalsChanged = core::onResourceChanged(workspace.services().bus, [this](const core::ResourceChanged &change) {
        if (change.resourceKey == QLatin1String("norvak/approval-queue"))
            loadPendingApprovals();
    });
    // Starts the first load, which also starts the minute-long refresh cycle.
    loadPendingApprovals();
}

// A load still awaiting sees the false flag and drops its result instead of writing into this
// object.
WorkspaceShell::~WorkspaceShell()
{
    *m_alive = false;
    QObject::disconnect(m_widthConnection);
}

// The explicit choice wins. Otherwise the navigation is open when the width is unknown (0) or at
// least 901. Example: 900 gives closed and 901 gives open.
bool WorkspaceShell::navigationOpen() const
{
    if (m_navOpen)
        return *m_navOpen;
    const int width = m_workspace.viewportWidth();
    return width == 0 || width >= kWideWindowMinWidth;
}

// Example: the user closes the navigation at width 1200, so m_navOpen is false. Shrinking to 800
// crosses the limit and clears the choice, giving the narrow default of closed. Growing to 1000
// clears it again, so the navigation opens. Width changes that stay on one side keep the choice.
void WorkspaceShell::onWidth(int width)
{
    // Crossing the limit resets the user's choice: wide windows show the navigation, narrow hide it.
    const bool wide = width >= kWideWindowMinWidth;
    if (m_lastWide && *m_lastWide != wide)
        m_navOpen.reset();
    m_lastWide = wide;
}

// A route change always closes the account menu.
void WorkspaceShell::navigated(const ui::Location &location)
{
    m_path = location.path;
    m_menuOpen = false;
}

// On a known narrow width, choosing a page closes the navigation drawer so the page is visible.
// Wide windows keep their current state.
void WorkspaceShell::go(const QString &path)
{
    const int width = m_workspace.viewportWidth();
    if (width > 0 && width < kWideWindowMinWidth)
        m_navOpen = false;
    m_workspace.router().navigate(path);
}

// The refresh timer is cancelled first, so at most one stays pending. Without the hook or the
// communications read permission, the badge is cleared and polling stops until something calls
// this again.
void WorkspaceShell::loadPendingApprovals()
{
    m_pendingTimer.cancel();
    if (!m_workspace.pendingApprovals || !m_workspace.gate().access().can(QStringLiteral("NORVAK_COMMUNICATIONS_READ"))) {
        m_pending.reset();
        return;
    }
    // Each call takes a new generation, and a result from an older call is dropped. Example: call
    // 3 starts while call 2 still awaits; when call 2 finishes, its generation 2 is not 3, so its
    // count is ignored.
    const quint64 generation = ++m_pendingGeneration;
    std::weak_ptr<bool> alive = m_alive;
    // The coroutine takes self, alive and generation as parameters because a coroutine frame
    // copies its parameters. The captures of a temporary lambda would be destroyed once it returns
    // at its first suspension.
    [](WorkspaceShell *self, std::weak_ptr<bool> alive, quint64 generation) -> QCoro::Task<void> {
        std::optional<int> count;
        try {
            // If the hook throws, count stays empty, so no badge is shown. The timer below is
            // still started, so the count is tried again a minute later.
            count = co_await self->m_workspace.pendingApprovals();
        } catch (const std::exception &) {
            // No badge when the count cannot be read.
        }
        const auto stillHere = alive.lock();
        // The result is dropped if the shell is gone, the flag was cleared, or a newer load has
        // started.
        if (!stillHere || !*stillHere || generation != self->m_pendingGeneration)
            co_return;
        self->m_pending = count;
        self->m_workspace.view().invalidate();
        self->m_pendingTimer = self->m_workspace.services().timers().start(kPendingApprovalsRefreshMs, [self] { self->loadPendingApprovals(); });
    }(this, alive, generation);
}

// A link is current on its own path or on any path below it. "/app/cases/42" marks "/app/cases",
// but "/app/cases-archive" does not, because of the added slash.
ui::Node WorkspaceShell::navLink(const QString &path, const QString &label, ui::Node extra)
{
    const bool current = m_path == path || m_path.startsWith(path + u'/');
    ui::Node link = el(QStringLiteral("a"))
                        .cls(current ? QStringLiteral("shell-nav__link is-current") : QStringLiteral("shell-nav__link"))
                        .attr(QStringLiteral("href"), u'#' + path)
                        .on(QStringLiteral("click"), [this, path](const ui::Event &) { go(path); })
                        .child(icon(iconFor(path), QStringLiteral("icon shell-nav__icon")))
                        .child(el(QStringLiteral("span")).cls(QStringLiteral("shell-nav__label")).add(label));
    if (current)
        link.attr(QStringLiteral("aria-current"), QStringLiteral("page"));
    // An extra that is an empty fragment is left out, so a link without a badge gets no empty
    // child.
    if (extra.kind() != ui::Node::Kind::Fragment || !extra.children().empty())
        link.child(std::move(extra));
    return link;
}

// Groups and items come from navigationGroups for the current access and user. Each group's h2 id
// labels its list through aria-labelledby.
ui::Node WorkspaceShell::navigation()
{
    const core::WorkspaceAccess access = m_workspace.gate().access();
    ui::Node nav = el(QStringLiteral("nav")).cls(QStringLiteral("shell-nav__groups")).attr(QStringLiteral("aria-label"), QStringLiteral("Norvak ana menü"));
    for (const NavigationGroup &group : navigationGroups(access, m_workspace.services().session.currentUser())) {
        const QString headingId = QStringLiteral("shell-nav-group-") + group.id;
        ui::Node list = el(QStringLiteral("ul")).cls(QStringLiteral("shell-nav__list")).attr(QStringLiteral("aria-labelledby"), headingId);
        for (const NavigationItem &item : group.items) {
            ui::Node extra;
            // A count of zero or an unknown count shows no badge.
            if (item.approvalsBadge && m_pending && *m_pending > 0)
                extra = c::badge(approvalsBadgeText(*m_pending), c::Tone::Accent, approvalsBadgeLabel(*m_pending));
            list.child(el(QStringLiteral("li")).child(navLink(item.path, item.label, std::move(extra))));
        }
        nav.child(el(QStringLiteral("div"))
                      .cls(QStringLiteral("shell-nav__group"))
                      .child(el(QStringLiteral("h2")).id(headingId).cls(QStringLiteral("shell-nav__heading")).add(group.label))
                      .child(std::move(list)));
    }

    const auto &user = m_workspace.services().session.currentUser();
    const QString name = displayName(user);
    ui::Node profile = el(QStringLiteral("a"))
                           .cls(QStringLiteral("shell-profile"))
                           .attr(QStringLiteral("href"), QStringLiteral("#/app/profile"))
                           .on(QStringLiteral("click"), [this](const ui::Event &) { go(QStringLiteral("/app/profile")); })
                           .child(el(QStringLiteral("span")).cls(QStringLiteral("avatar")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")).add(initialsOf(name)))
                           .child(el(QStringLiteral("span"))
                                      .cls(QStringLiteral("shell-profile__text"))
                                      .child(el(QStringLiteral("strong")).add(name))
                                      .child(el(QStringLiteral("small")).add(QStringLiteral("Profilimi görüntüle"))));

    return el(QStringLiteral("aside"))
        .cls(QStringLiteral("shell-nav"))
        .id(QStringLiteral("shell-navigation"))
        .child(el(QStringLiteral("div"))
                   .cls(QStringLiteral("shell-nav__head"))
                   .child(el(QStringLiteral("a"))
                              .cls(QStringLiteral("shell-brand"))
                              .attr(QStringLiteral("href"), QStringLiteral("#/app"))
                              .attr(QStringLiteral("aria-label"), QStringLiteral("Norvak ana sayfa"))
                              .on(QStringLiteral("click"), [this](const ui::Event &) { go(QStringLiteral("/app")); })
                              .child(logo(QStringLiteral("shell-brand__logo")))
                              .child(el(QStringLiteral("span")).cls(QStringLiteral("shell-brand__name")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")).add(QStringLiteral("Norvak"))))
                   .child(el(QStringLiteral("button"))
                              .attr(QStringLiteral("type"), QStringLiteral("button"))
                              .cls(QStringLiteral("icon-button shell-nav__close"))
                              .attr(QStringLiteral("aria-label"), QStringLiteral("Menüyü kapat"))
                              .on(QStringLiteral("click"), [this](const ui::Event &) {
                                  // Closing stores an explicit false, which then outlives
                                  // re-renders until the width crosses the limit.
                                  m_navOpen = false;
                                  m_workspace.view().invalidate();
                              })
                              .child(icon(QStringLiteral("close")))))
        .child(std::move(nav))
        .child(el(QStringLiteral("div"))
                   .cls(QStringLiteral("shell-nav__foot"))
                   .child(std::move(profile))
                   .child(m_signOut.button(QStringLiteral("Çıkış yap"), QStringLiteral("Çıkış yapılıyor…"),
                                           [this]() -> QCoro::Task<> {
                                               // The workspace is held in a local so the steps
                                               // after the await do not reach through this shell.
                                               // Leaving the workspace pages releases the shell on
                                               // a later turn.
                                               Workspace &workspace = m_workspace;
                                               co_await workspace.accounts().signOut();
                                               workspace.afterSignOut();
                                           },
                                           c::buttonOptions(c::ButtonKind::Ghost, false, QStringLiteral("shell-sign-out")))));
}

// Opening always focuses an item: index 0 from a click or ArrowDown, the last index from ArrowUp.
void WorkspaceShell::openMenu(int index)
{
    m_menuOpen = true;
    moveMenu(index);
}

void WorkspaceShell::moveMenu(int index)
{
    // The double modulo keeps the index in range for negative input as well. Example: -1 gives
    // ((-1 % 2) + 2) % 2 = 1, and 2 gives 0.
    m_menuIndex = (index % kMenuItems + kMenuItems) % kMenuItems;
    m_workspace.view().invalidate();
    // The item to focus exists only after the new render, so focus is requested for after it.
    c::focusAfterRender(m_workspace.view(), kMenuItemPrefix + QString::number(m_menuIndex));
}

void WorkspaceShell::closeMenu(bool returnFocus)
{
    // Closing an already closed menu does nothing, so the Escape, Tab and outside presses cause no
    // extra redraw.
    if (!m_menuOpen)
        return;
    m_menuOpen = false;
    m_workspace.view().invalidate();
    // Focus returns to the trigger only when true, which the code passes for Escape. Clicks, Tab
    // and outside presses leave focus where the user moved it.
    if (returnFocus)
        c::focusAfterRender(m_workspace.view(), kMenuTrigger);
}

ui::Node WorkspaceShell::accountMenu()
{
    const auto &user = m_workspace.services().session.currentUser();
    const QString name = displayName(user);
    const QString subtitle = displaySubtitle(user);
    ui::Node trigger = el(QStringLiteral("button"))
                           .attr(QStringLiteral("type"), QStringLiteral("button"))
                           .id(kMenuTrigger)
                           .cls(QStringLiteral("shell-account__trigger"))
                           .attr(QStringLiteral("aria-haspopup"), QStringLiteral("menu"))
                           .attr(QStringLiteral("aria-expanded"), m_menuOpen ? QStringLiteral("true") : QStringLiteral("false"))
                           .attr(QStringLiteral("aria-controls"), QStringLiteral("shell-account-menu"))
                           .attr(QStringLiteral("data-prevent-keys"), QStringLiteral("ArrowDown ArrowUp"))
                           .on(QStringLiteral("click"), [this](const ui::Event &) {
                               if (m_menuOpen)
                                   closeMenu(false);
                               else
                                   openMenu(0);
                           })
                           .on(QStringLiteral("keydown"), [this](const ui::Event &e) {
                               // ArrowDown opens the menu on the first item and ArrowUp on the
                               // last item; other keys are ignored here.
                               if (e.key == QLatin1String("ArrowDown"))
                                   openMenu(0);
                               else if (e.key == QLatin1String("ArrowUp"))
                                   openMenu(kMenuItems - 1);
                               else if (e.key == QLatin1String("Escape"))
                                   closeMenu(true);
                           })
                           .child(el(QStringLiteral("span")).cls(QStringLiteral("avatar avatar--small")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")).add(initialsOf(name)))
                           .child(el(QStringLiteral("span"))
                                      .cls(QStringLiteral("shell-account__text"))
                                      .child(el(QStringLiteral("strong")).add(name))
                                      .child(el(QStringLiteral("small")).add(subtitle)))
                           .child(icon(QStringLiteral("chevron"), QStringLiteral("icon shell-account__chevron")))
                           // The name a reader hears starts with what the button shows (name and
                           // subtitle), then says what it does.
                           .child(el(QStringLiteral("span")).cls(QStringLiteral("sr-only")).add(QStringLiteral("Profil menüsünü aç")));

    ui::Node wrap = el(QStringLiteral("div")).cls(QStringLiteral("shell-account")).child(std::move(trigger));
    // A closed menu renders the trigger alone, with no items and no dismiss layer.
    if (!m_menuOpen)
        return wrap;

    // Roving tabindex: only the item at m_menuIndex gets tabindex 0, so Tab reaches one item and
    // the arrow keys move between items.
    auto item = [this](int index, const QString &label, const QString &iconName, ui::Handler handler, bool disabled = false) {
        return el(QStringLiteral("button"))
            .attr(QStringLiteral("type"), QStringLiteral("button"))
            .id(kMenuItemPrefix + QString::number(index))
            .attr(QStringLiteral("role"), QStringLiteral("menuitem"))
            .attr(QStringLiteral("tabindex"), index == m_menuIndex ? QStringLiteral("0") : QStringLiteral("-1"))
            .cls(QStringLiteral("shell-account__item"))
            .flag(QStringLiteral("disabled"), disabled)
            .on(QStringLiteral("click"), std::move(handler))
            .child(icon(iconName))
            .child(el(QStringLiteral("span")).add(label));
    };
    ui::Node menu = el(QStringLiteral("div"))
                        .id(QStringLiteral("shell-account-menu"))
                        .cls(QStringLiteral("shell-account__menu"))
                        .attr(QStringLiteral("role"), QStringLiteral("menu"))
                        .attr(QStringLiteral("aria-label"), QStringLiteral("Profil işlemleri"))
                        .attr(QStringLiteral("data-prevent-keys"), QStringLiteral("ArrowDown ArrowUp Home End"))
                        .on(QStringLiteral("keydown"), [this](const ui::Event &e) {
                            if (e.key == QLatin1String("ArrowDown"))
                                moveMenu(m_menuIndex + 1);
                            else if (e.key == QLatin1String("ArrowUp"))
                                moveMenu(m_menuIndex - 1);
                            else if (e.key == QLatin1String("Home"))
                                moveMenu(0);
                            else if (e.key == QLatin1String("End"))
                                moveMenu(kMenuItems - 1);
                            else if (e.key == QLatin1String("Escape"))
                                closeMenu(true);
                            else if (e.key == QLatin1String("Tab"))
                                closeMenu(false);
                        })
                        .child(el(QStringLiteral("div"))
                                   .cls(QStringLiteral("shell-account__summary"))
                                   .child(el(QStringLiteral("strong")).add(name))
                                   .child(el(QStringLiteral("small")).add(subtitle)))
                        .child(item(0, QStringLiteral("Profilim"), QStringLiteral("profile"), [this](const ui::Event &) {
                            m_menuOpen = false;
                            go(QStringLiteral("/app/profile"));
                        }))
                        .child(item(1, m_signOut.busy() ? QStringLiteral("Çıkış yapılıyor…") : QStringLiteral("Çıkış yap"),
                                    QStringLiteral("logout"),
                                    [this](const ui::Event &) {
                                        m_signOut.run([this]() -> QCoro::Task<> {
                                            // As in the sidebar's sign-out, the workspace
                                            // reference is taken before the await so the steps
                                            // after it do not go through this shell.
                                            Workspace &workspace = m_workspace;
                                            co_await workspace.accounts().signOut();
                                            workspace.afterSignOut();
                                        });
                                    },
                                    m_signOut.busy()));
    // A press anywhere outside the menu closes it.
    wrap.child(el(QStringLiteral("div"))
                   .cls(QStringLiteral("shell-account__dismiss"))
                   .attr(QStringLiteral("aria-hidden"), QStringLiteral("true"))
                   .on(QStringLiteral("pointerdown"), [this](const ui::Event &) { closeMenu(false); }));
    wrap.child(std::move(menu));
    return wrap;
}

ui::Node WorkspaceShell::topBar()
{
    ui::Node bar = el(QStringLiteral("header")).cls(QStringLiteral("shell-topbar"));
    // The open button appears only while the navigation is closed; the navigation's own close
    // button handles the other direction.
    if (!navigationOpen()) {
        bar.child(el(QStringLiteral("button"))
                      .attr(QStringLiteral("type"), QStringLiteral("button"))
                      .cls(QStringLiteral("icon-button"))
                      .attr(QStringLiteral("aria-label"), QStringLiteral("Kenar çubuğunu aç"))
                      .attr(QStringLiteral("aria-controls"), QStringLiteral("shell-navigation"))
                      .on(QStringLiteral("click"), [this](const ui::Event &) {
                          m_navOpen = true;
                          m_workspace.view().invalidate();
                      })
                      .child(icon(QStringLiteral("menu"))));
    }
    bar.child(el(QStringLiteral("button"))
                  .attr(QStringLiteral("type"), QStringLiteral("button"))
                  .id(QStringLiteral("shell-quick-search"))
                  .cls(QStringLiteral("shell-search"))
                  .on(QStringLiteral("click"), [this](const ui::Event &) {
                      if (m_workspace.openQuickSearch)
                          m_workspace.openQuickSearch();
                  })
                  .child(icon(QStringLiteral("search")))
                  .child(el(QStringLiteral("span")).cls(QStringLiteral("shell-search__text")).add(QStringLiteral("Müvekkil, dava veya dosya ara...")))
                  .child(el(QStringLiteral("kbd")).cls(QStringLiteral("shell-search__keys")).add(isApplePlatform() ? QStringLiteral("⌘ K") : QStringLiteral("Ctrl K"))));
    ui::Node actions = el(QStringLiteral("div")).cls(QStringLiteral("shell-topbar__actions"));
    // The help and bell hooks may be empty, in which case they simply add nothing. The account
    // menu is always the last action.
    if (m_workspace.helpPanel)
        actions.child(m_workspace.helpPanel());
    if (m_workspace.bell)
        actions.child(m_workspace.bell());
    actions.child(accountMenu());
    bar.child(std::move(actions));
    return bar;
}

ui::Node WorkspaceShell::contentArea(ui::Node content)
{
    ui::Node main = el(QStringLiteral("main")).cls(QStringLiteral("shell-content")).id(QStringLiteral("shell-content"));
    // Without a snapshot hook, the default gate is Ready and the page content is shown directly.
    const SnapshotGate gate = m_workspace.snapshot ? m_workspace.snapshot() : SnapshotGate{};
    switch (gate.state) {
    case SnapshotGate::State::Loading:
        main.child(c::loadingState(QStringLiteral("Norvak verileri hazırlanıyor…")));
        break;
    case SnapshotGate::State::Failed:
        // The retry function is copied into the handler; an empty retry makes the button do
        // nothing.
        main.child(c::errorState(QStringLiteral("Norvak verileri yüklenemedi"), QStringLiteral("API bağlantısını ve seçili organizasyon erişimini kontrol edin."), [retry = gate.retry](const ui::Event &) {
            if (retry)
                retry();
        }));
        break;
    case SnapshotGate::State::Ready:
        main.child(std::move(content));
        break;
    }
    return main;
}

void WorkspaceShell::onShellKey(const ui::Event &event)
{
    // The comparison ignores case, so Ctrl or Meta with Shift+K also opens quick search. Without
    // the hook, the key is ignored.
    if ((event.ctrl || event.meta) && event.key.compare(QLatin1String("k"), Qt::CaseInsensitive) == 0) {
        if (m_workspace.openQuickSearch)
            m_workspace.openQuickSearch();
    }
}

ui::Node WorkspaceShell::render(ui::Node content)
{
    const bool open = navigationOpen();
    const int width = m_workspace.viewportWidth();
    // Narrow needs a known width, so before the first report the layout is neither narrow nor
    // closed.
    const bool narrow = width > 0 && width < kWideWindowMinWidth;
    ui::Node shell = el(QStringLiteral("div"))
                         .cls(QStringLiteral("shell") + (open ? QStringLiteral(" shell--nav-open") : QStringLiteral(" shell--nav-closed"))
                              + (narrow ? QStringLiteral(" shell--narrow") : QString()))
                         .attr(QStringLiteral("data-prevent-keys"), QStringLiteral("Mod+k Mod+K"))
                         .attr(QStringLiteral("data-keys-anywhere"), QString())
                         .on(QStringLiteral("keydown"), [this](const ui::Event &e) { onShellKey(e); });
    if (open)
        shell.child(navigation());
    // The backdrop exists only for the open drawer on a narrow window; pressing it closes the
    // drawer.
    if (open && narrow) {
        shell.child(el(QStringLiteral("button"))
                        .attr(QStringLiteral("type"), QStringLiteral("button"))
                        .cls(QStringLiteral("shell-backdrop"))
                        .attr(QStringLiteral("aria-label"), QStringLiteral("Menüyü kapat"))
                        .on(QStringLiteral("click"), [this](const ui::Event &) {
                            m_navOpen = false;
                            m_workspace.view().invalidate();
                        }));
    }
    // The top bar and content area are rebuilt on every render, so the account menu and snapshot
    // state are read fresh each time.
    shell.child(el(QStringLiteral("div")).cls(QStringLiteral("shell-main")).child(topBar()).child(contentArea(std::move(content))));
    if (m_workspace.quickSearchDialog)
        shell.child(m_workspace.quickSearchDialog());
    return shell;
}

} // namespace norvak::shell
