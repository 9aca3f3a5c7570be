#pragma once
// Puts the inbox into the workspace: one inbox service for the bell and the inbox page (owned by
// the workspace, ending with it), and the "/app/notifications" screen.
#include "app/core/realtime/inbox_service.h"

namespace norvak::shell {
class Workspace;
}

namespace norvak::notifications {

// Registers the inbox page with the workspace's route table; returns the workspace's inbox.
core::InboxService &installInbox(shell::Workspace &workspace);
// The inbox service installInbox made (installing it when it is not there yet).
core::InboxService &inboxOf(shell::Workspace &workspace);

} // namespace norvak::notifications
