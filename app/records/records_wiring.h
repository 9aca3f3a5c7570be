#pragma once
// Puts the client and case screens and the workspace snapshot into the workspace: the services
// (owned by the workspace, ending with it), the shell's snapshot hook and the eight record routes.
#include <QString>

#include <functional>
#include <memory>
#include <optional>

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

class DocumentDraftRows;
using DraftRowsFactory = std::function<std::unique_ptr<DocumentDraftRows>(const std::optional<QString> &caseId)>;

struct RecordsServices {
    WorkspaceService &service;
    WorkspaceSnapshotStore &snapshot;
    NotificationService &notifications;
    // Set by the feature that brings drafts into the documents table.
    DraftRowsFactory &importDrafts;
};

} // namespace norvak::records
