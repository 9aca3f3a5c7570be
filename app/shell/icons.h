#pragma once
// Line icons of the shell (24×24, drawn with the current text colour).
#include "app/ui/node.h"

namespace norvak::shell {

// name: overview, clients, cases, hearings, documents, approvals, communications, portal,
// knowledge, action, history, timeline, team, settings, bridge, search, menu, close, logout,
// profile, chevron, shield, check, bell.
ui::Node icon(const QString &name, const QString &cls = QStringLiteral("icon"));

// The product mark (rounded square with the letter N); alt empty: decorative.
ui::Node logo(const QString &cls, const QString &alt = {});

} // namespace norvak::shell
