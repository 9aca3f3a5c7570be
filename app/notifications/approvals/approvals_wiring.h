#pragma once
// Puts approvals and delivery tracking into the workspace: the services (owned by the workspace),
// the navigation badge's count, and the approval center and communication routes.
namespace norvak::shell {
class Workspace;
}

namespace norvak::notifications {

class ApprovalQueueStore;
class ApprovalQueueService;
class CreationRequestService;
class NotificationEventService;

struct ApprovalsServices {
    NotificationEventService &events;
    ApprovalQueueStore &queue;
    ApprovalQueueService &officeQueue;
    CreationRequestService &creationRequests;
};

// Installs once; later calls return the installed services.
ApprovalsServices &installApprovals(shell::Workspace &workspace);

} // namespace norvak::notifications
