#pragma once
// Plugs the portal grant screens into the workspace.
namespace norvak::shell {
class Workspace;
}

namespace norvak::portal {

void installPortalGrants(shell::Workspace &workspace);

} // namespace norvak::portal
