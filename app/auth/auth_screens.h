#pragma once
// The screens of signing in and of account access: sign-in ("/app/login"), forgotten and reset
// password ("/app/forgot-password", "/app/reset-password") and the office access page
// ("/app/access").
#include "app/ui/screen.h"

#include <memory>

namespace norvak::shell {
class Workspace;
}

namespace norvak::auth {

std::unique_ptr<ui::Screen> makeSignInScreen(shell::Workspace &workspace, const ui::RouteContext &context);
std::unique_ptr<ui::Screen> makePasswordScreen(shell::Workspace &workspace, const ui::RouteContext &context);
std::unique_ptr<ui::Screen> makeOfficeAccessScreen(shell::Workspace &workspace, const ui::RouteContext &context);

} // namespace norvak::auth
