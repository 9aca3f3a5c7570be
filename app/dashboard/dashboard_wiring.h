#pragma once
// Plugs the overview, the action center and the activity history into the workspace.
namespace norvak::shell {
class Workspace;
}

namespace norvak::dashboard {

void installDashboard(shell::Workspace &workspace);

} // namespace norvak::dashboard
