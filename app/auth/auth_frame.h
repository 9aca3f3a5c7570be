#pragma once
// The frame the sign-in and password screens share: brand, overline, title and subtitle, the
// screen's content, the legal and support links, and the side panel about the controlled flow.
#include "app/ui/node.h"

namespace norvak::shell {
class Workspace;
}

namespace norvak::auth {

struct AuthFrameText {
    QString overline = QStringLiteral("AVUKAT ONAYLI İLETİŞİM");
    QString title;
    QString subtitle;
};

ui::Node authFrame(shell::Workspace &workspace, const AuthFrameText &text, ui::Node content);

} // namespace norvak::auth
