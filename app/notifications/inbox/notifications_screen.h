#pragma once
// The inbox page "/app/notifications": the user's last 50 account notifications with an "all /
// unread" switch, each leading to its target page, and actions to mark read and delete.
#include "app/core/realtime/inbox_service.h"
#include "app/notifications/inbox/inbox_routing.h"
#include "app/ui/router.h"
#include "app/ui/screen.h"

#include <functional>
#include <memory>

namespace norvak::ui {
class ViewHost;
}

namespace norvak::notifications {

struct NotificationsScreenDeps {
    ui::ViewHost *view = nullptr;
    core::InboxService *inbox = nullptr;
    core::EventBus *bus = nullptr;
    // Whether the workspace lets the user open a path (WorkspaceAccess::canVisit).
    CanVisit canVisit;
    std::function<void(const QString &path)> navigate;
};

std::unique_ptr<ui::Screen> makeNotificationsScreen(NotificationsScreenDeps deps);
// The factory the route table registers for "/app/notifications".
inline ui::ScreenFactory notificationsScreenFactory(NotificationsScreenDeps deps)
{
    return [deps](const ui::RouteContext &) { return makeNotificationsScreen(deps); };
}

} // namespace norvak::notifications
