#pragma once
// Meta's WhatsApp Business sign-up in a window of its own. Meta's remote SDK never runs beside the
// application page and its bridge: this window has its own web profile (nothing stored, nothing
// shared with the application), no channel to C++, and a listener in a script world the remote
// code cannot reach that hands every window message, raw and with its origin, to the sign-up flow.
#include "app/organization/embedded_signup.h"

#include <QJsonObject>
#include <QString>
#include <memory>

namespace norvak::organization {

struct SignupWindowSettings {
    QString sdkUrl;     // "{locale}" is replaced by the configuration's SDK locale
    QString pageOrigin; // the https origin the sign-up page is shown under (the public site)
};

// Opens the window for one sign-up; it closes itself when the flow has ended or is gone.
bool openSignupWindow(const SignupWindowSettings &settings, const QJsonObject &config,
                      std::weak_ptr<EmbeddedSignupFlow> flow);

} // namespace norvak::organization
