#pragma once
// Puts the client and case screens and the workspace snapshot into the workspace: the services
// (owned by the workspace, ending with it), the shell's snapshot hook and the eight record routes.
namespace norvak::shell {
class Workspace;
}

namespace norvak::records {

class WorkspaceSnapshotStore;
class WorkspaceService;
class NotificationService;

struct RecordsServices;
// Installs once; later calls return the installed services.
RecordsServices &installRecords(shell::Workspace &workspace);

struct RecordsServices {
    WorkspaceService &service;
    WorkspaceSnapshotStore &snapshot;
    NotificationService &notifications;
};

} // namespace norvak::records
