#pragma once
// Plugs the hearing screens into the workspace.
namespace norvak::shell {
class Workspace;
}

namespace norvak::hearings {

void installHearings(shell::Workspace &workspace);

} // namespace norvak::hearings
