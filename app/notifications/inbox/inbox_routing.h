#pragma once
// Where an inbox notification leads: a target page chosen from its title and category, and
// possibly a second action (prepare a notification after a hearing, review what waits for
// approval). Targets the workspace refuses to the user fall back to the overview.
#include "app/core/realtime/inbox_service.h"

#include <functional>
#include <optional>

namespace norvak::notifications {

struct InboxLink {
    QString path;
    QString label;
    bool operator==(const InboxLink &) const = default;
};

struct InboxRoute {
    InboxLink target;
    std::optional<InboxLink> second;
};

using CanVisit = std::function<bool(const QString &path)>;

InboxRoute inboxRoute(const core::InboxNotification &notification, const CanVisit &canVisit);

} // namespace norvak::notifications
