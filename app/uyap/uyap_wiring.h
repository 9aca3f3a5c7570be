#pragma once
// Puts the UYAP bridge into the workspace: its service and feature flag (owned by the workspace),
// the bridge page and the import review, the navigation's flag and the drafts among the documents.
namespace norvak::shell {
class Workspace;
}

namespace norvak::uyap {

void installUyapBridge(shell::Workspace &workspace);

} // namespace norvak::uyap
