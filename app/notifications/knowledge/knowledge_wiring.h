#pragma once
// Puts the approved-knowledge page into the workspace.
namespace norvak::shell {
class Workspace;
}

namespace norvak::notifications {

void installKnowledge(shell::Workspace &workspace);

} // namespace norvak::notifications
