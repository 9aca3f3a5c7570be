/*
 * Creates at most one InboxHolder per workspace, a QObject child found again by its object name.
 * The holder owns the inbox service and, while the shell is visible, the notification bell and the
 * realtime hook that invalidates the inbox. installInbox makes the holder and registers the
 * notifications screen with dependencies taken from the workspace. Later calls return the existing
 * inbox without registering the screen again.
 */
#include "app/notifications/inbox/inbox_wiring.h"

#include "app/core/realtime/realtime_channel.h"
#include "app/notifications/inbox/notification_bell.h"
#include "app/notifications/inbox/notifications_screen.h"
#include "app/shell/app_services.h"
#include "app/shell/workspace.h"
#include "app/ui/view_host.h"

#include <memory>

namespace norvak::notifications {

namespace {

// Ties the inbox service's life to the workspace; while the shell is shown it also keeps the bell
// in the top bar and the realtime connection that tells the inbox to read again.
class InboxHolder : public QObject {
public:
    // Parenting to the workspace makes Qt delete the holder with it. Because inbox is declared
    // first, the bell and the realtime hook, which refer to it and to m_channel, are destroyed
    // before them.
    InboxHolder(shell::Workspace &workspace)
        : QObject(&workspace), inbox(workspace.services().api, workspace.services().queries, workspace.services().bus),
          m_w(workspace), m_channel(workspace.services().timers(), workspace.services().bus, workspace.services().session)
    {
        setObjectName(QStringLiteral("norvak-inbox"));
        shell::AppServices &services = workspace.services();
        services.resetRealtime = [this] { m_channel.destroyShared(); };
        // Until showShell has run, the top bar gets an empty node.
        workspace.bell = [this]() -> ui::Node { return m_bell ? m_bell->render() : ui::Node(); };
        QObject::connect(&workspace, &shell::Workspace::shellShown, this, [this] { showShell(); });
        QObject::connect(&workspace, &shell::Workspace::shellHidden, this, [this] {
            m_realtime.reset();
            m_bell.reset();
        });
    }
    core::InboxService inbox;

private:
    void showShell()
    {
        // Repeated shellShown signals keep the existing bell and hook.
        if (m_bell)
            return;
        shell::AppServices &services = m_w.services();
        m_bell = std::make_unique<NotificationBell>(m_w.view(), inbox, services.bus, services.timers(),
                                                    [this](const QString &p) { m_w.router().navigate(p); });
        m_realtime = std::make_unique<core::RealtimeInboxHook>(m_channel, services.session, services.bus, services.timers(),
                                                               services.endpoints.realtimeUrl(), [this] { inbox.invalidate(); });
        m_realtime->run();
        // Redraws so the top bar picks up the new bell.
        m_w.view().invalidate();
    }

    shell::Workspace &m_w;
    core::RealtimeChannel m_channel;
    std::unique_ptr<NotificationBell> m_bell;
    std::unique_ptr<core::RealtimeInboxHook> m_realtime;
};

InboxHolder *holderOf(shell::Workspace &workspace)
{
    // Direct children only, matching the objectName set in the constructor.
    return workspace.findChild<InboxHolder *>(QStringLiteral("norvak-inbox"), Qt::FindDirectChildrenOnly);
}

} // namespace

core::InboxService &installInbox(shell::Workspace &workspace)
{
    if (InboxHolder *existing = holderOf(workspace))
        return existing->inbox;
    auto *holder = new InboxHolder(workspace);
    NotificationsScreenDeps deps;
    deps.view = &workspace.view();
    deps.inbox = &holder->inbox;
    deps.bus = &workspace.services().bus;
    deps.canVisit = [&workspace](const QString &path) { return workspace.gate().access().canVisit(path); };
    deps.navigate = [&workspace](const QString &path) { workspace.router().navigate(path); };
    workspace.provideScreen(QStringLiteral("/app/notifications"), notificationsScreenFactory(deps));
    return holder->inbox;
}

core::InboxService &inboxOf(shell::Workspace &workspace)
{
    // Calling inboxOf first also registers the notifications screen, since it is installInbox
    // itself.
    return installInbox(workspace);
}

} // namespace norvak::notifications
