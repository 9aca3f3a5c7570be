/*
 * Wires the workspace to the session, the office gate and the event bus. Session and organization
 * changes ask the router to re-run its guards in one pass on the next turn. Notice events become
 * toasts, and navigation events go to the router. onNavigated keeps the current WorkspaceShell in
 * step with the route: it hands the shell each shell location and releases the shell when a route
 * outside it is reached. The bus subscriptions live in m_subscriptions for the object's whole
 * lifetime.
 */
#include "workspace.h"

#include "app/core/notices.h"
#include "app/core/offices/office_events.h"
#include "app/shell/app_services.h"
#include "app/shell/workspace_shell.h"
#include "app/ui/view_host.h"

#include <QTimer>

namespace norvak::shell {

Workspace::Workspace(AppServices &services, ui::ViewHost &view, QObject *parent)
    : QObject(parent),
      m_services(services),
      m_view(view),
      m_toasts([&view] { view.invalidate(); }, services.timers()),
      m_accounts(services),
      m_gate(services)
{
    connect(&services.session, &core::Session::established, this, &Workspace::scheduleReevaluate);
    connect(&services.session, &core::Session::userChanged, this, &Workspace::scheduleReevaluate);
    connect(&m_gate, &OfficeGate::changed, this, &Workspace::scheduleReevaluate);
    m_subscriptions.push_back(services.bus.subscribe<core::SessionResolutionChanged>(
        [this](const core::SessionResolutionChanged &) { scheduleReevaluate(); }));
    m_subscriptions.push_back(services.bus.subscribe<core::OrganizationChanged>(
        [this](const core::OrganizationChanged &) { scheduleReevaluate(); }));
    m_subscriptions.push_back(services.bus.subscribe<core::NoticeRequested>([this](const core::NoticeRequested &n) {
        using Kind = core::NoticeRequested::Kind;
        ui::components::Toast toast;
        toast.id = n.id;
        toast.title = n.text;
        // Success, Warning and Info map to the matching toast kinds; any other kind is shown as an
        // error.
        toast.kind = n.kind == Kind::Success ? ui::components::ToastKind::Success
                     : n.kind == Kind::Warning ? ui::components::ToastKind::Warning
                     : n.kind == Kind::Info    ? ui::components::ToastKind::Info
                                               : ui::components::ToastKind::Error;
        m_toasts.show(toast);
    }));
    m_subscriptions.push_back(services.bus.subscribe<core::NavigationRequested>([this](const core::NavigationRequested &n) {
        // Ignored until a router is installed, and for paths that do not start with a slash, so
        // only absolute routes are followed.
        if (m_router && n.path.startsWith(u'/'))
            m_router->navigate(n.path);
    }));
}

Workspace::~Workspace() = default;

ui::Node Workspace::render()
{
    // The toast area is added after the router's screen, so toasts come after the page in the
    // tree.
    ui::Node root = ui::fragment();
    if (m_router)
        root.child(m_router->render());
    root.child(m_toasts.render());
    return root;
}

void Workspace::setViewportWidth(int width)
{
    // Zero or negative widths and repeated values are dropped, so listeners and a redraw run only
    // on a real change. The signal goes out before the redraw, so WorkspaceShell::onWidth updates
    // its navigation state first.
    if (width <= 0 || width == m_viewportWidth)
        return;
    m_viewportWidth = width;
    emit viewportWidthChanged(width);
    m_view.invalidate();
}

void Workspace::scheduleReevaluate()
{
    // Any number of calls in one turn give a single reevaluate. The flag is cleared before
    // reevaluate runs, so a guard that asks again schedules a fresh pass.
    if (m_reevaluateScheduled || !m_router)
        return;
    m_reevaluateScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_reevaluateScheduled = false;
        if (m_router)
            m_router->reevaluate();
    });
}

void Workspace::afterSignOut()
{
    // The query cache is cleared before the sign-in page is shown, so no cached result of the
    // ended session is reused.
    m_services.queries.clear();
    if (m_router)
        m_router->navigate(QStringLiteral("/app/login"), true);
}

void Workspace::onNavigated(const ui::Location &location)
{
    // On a shell path the location goes to the shell, if there is one. On any other path an
    // existing shell is released and shellHidden is emitted.
    if (isShellPath(location.path)) {
        if (m_shell)
            m_shell->navigated(location);
    } else if (m_shell) {
        // Destroyed on the next turn: a handler of the shell may be running (sign-out).
        QTimer::singleShot(0, this, [shell = std::shared_ptr<WorkspaceShell>(std::move(m_shell))] {});
        emit shellHidden();
    }
}

} // namespace norvak::shell
