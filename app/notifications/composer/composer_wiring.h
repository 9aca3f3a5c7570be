#pragma once
// Puts the composer page into the workspace.
namespace norvak::shell {
class Workspace;
}

namespace norvak::notifications {

void installComposer(shell::Workspace &workspace);

} // namespace norvak::notifications
