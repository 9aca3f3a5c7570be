#pragma once
#include <QString>

namespace norvak::core {

// The path as compared with the public list: cut at "?" or "#", no leading slashes, no leading
// "api/" or "api/v<digits>/" (any case), no trailing slashes.
QString comparablePath(const QString &path);

// Sign-in, renewal, password and similar calls: sent without "Authorization" and exempt from
// renewal, retry and clearing the session. An empty path needs authentication.
bool isPublicPath(const QString &path);

// "https:…", "mailto:…", "//host/…": never resolved against the service, never sent with a token.
bool isAbsoluteUrl(const QString &path);

} // namespace norvak::core
