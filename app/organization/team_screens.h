#pragma once
// The office team screens: the team page ("/app/team") with its role, removal and credit-limit
// dialogs, the new member page ("/app/team/new") and a member's usage page ("/app/team/:id").

namespace norvak::shell {
class Workspace;
}

namespace norvak::organization {

class TeamService;

// Registers the three team screens with the workspace (once) and returns the team operations.
TeamService &installTeam(shell::Workspace &workspace);

} // namespace norvak::organization
