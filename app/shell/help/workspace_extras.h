#pragma once
// What the workspace shell shows besides navigation: the notification bell and the inbox page,
// the realtime connection that keeps them current, the "Yardım" panel, legal links with their
// reading dialog, and the desktop update notice. Installed once on the workspace; the parts that
// belong to the shell live while it is shown.
namespace norvak::shell {

class Workspace;

void installWorkspaceExtras(Workspace &workspace);

} // namespace norvak::shell
