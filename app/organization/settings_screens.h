#pragma once
// The settings page ("/app/settings": office, channel providers, applications, notices, AI style,
// privacy) and the profile page ("/app/profile"), with the personal WhatsApp QR panel both share.
#include "app/organization/embedded_signup.h"

#include <QJsonObject>
#include <functional>
#include <memory>

namespace norvak::shell {
class Workspace;
}

namespace norvak::organization {

class SettingsService;

// Opens Meta's sign-up apart from the application: the window loads the SDK with the given
// configuration, runs FB.login, and reports the login code and every window message (with its
// origin) to the flow while the flow lasts, and closes when it has ended. Returns false when the
// window could not be opened.
using SignupWindowOpener = std::function<bool(const QJsonObject &config, std::weak_ptr<EmbeddedSignupFlow> flow)>;

struct SettingsHooks {
    SignupWindowOpener openSignupWindow; // none: the connect button reports the SDK as not loaded
    SignupOrigins signupOrigins;
};

// Registers both pages with the workspace (once) and returns their operations.
SettingsService &installSettings(shell::Workspace &workspace, SettingsHooks hooks = {});

} // namespace norvak::organization
