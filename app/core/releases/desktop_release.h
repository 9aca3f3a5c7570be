#pragma once
// The applications release descriptor of the public site, read by the update notice and the
// settings page: a release is believed only when its download address is exactly the site's own
// download path for its file.
#include <QJsonObject>
#include <QString>
#include <optional>

namespace norvak::core {

struct DesktopRelease {
    QString version;
    QString fileName;
    QString downloadUrl;
};

// The "windows" release of a descriptor, when it passes every check.
std::optional<DesktopRelease> acceptedWindowsRelease(const QJsonObject &descriptor, const QString &publicSiteOrigin);
// Compares "a.b.c" versions number by number; anything not in that form compares equal (0).
int compareVersions(const QString &a, const QString &b);

} // namespace norvak::core
