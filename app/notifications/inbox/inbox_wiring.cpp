#include "app/notifications/inbox/inbox_wiring.h"

#include "app/notifications/inbox/notifications_screen.h"
#include "app/shell/app_services.h"
#include "app/shell/workspace.h"

namespace norvak::notifications {

namespace {

// Ties the inbox service's life to the workspace.
class InboxHolder : public QObject {
public:
    InboxHolder(shell::Workspace &workspace)
        : QObject(&workspace),
          inbox(workspace.services().api, workspace.services().queries, workspace.services().bus)
    {
        setObjectName(QStringLiteral("norvak-inbox"));
    }
    core::InboxService inbox;
};

InboxHolder *holderOf(shell::Workspace &workspace)
{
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
    return installInbox(workspace);
}

} // namespace norvak::notifications
