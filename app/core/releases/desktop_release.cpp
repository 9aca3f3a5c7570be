/*
 * Validates the site's release descriptor and orders version numbers. Both functions share one
 * cached pattern for the strict "major.minor.patch" form, so any version acceptedWindowsRelease
 * returns is one that compareVersions can order.
 */
#include "app/core/releases/desktop_release.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace norvak::core {

namespace {

const QRegularExpression &versionPattern()
{
    static const QRegularExpression re(QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)$"));
    return re;
}

} // namespace

int compareVersions(const QString &a, const QString &b)
{
    const auto ma = versionPattern().match(a);
    const auto mb = versionPattern().match(b);
    if (!ma.hasMatch() || !mb.hasMatch())
        return 0;
    // Parts compare as numbers, not text: "1.10.0" against "1.9.0" stops at the second part with
    // 10 > 9 and returns 1. Each capture is all digits because of the pattern.
    for (int i = 1; i <= 3; ++i) {
        const qulonglong x = ma.captured(i).toULongLong();
        const qulonglong y = mb.captured(i).toULongLong();
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<DesktopRelease> acceptedWindowsRelease(const QJsonObject &descriptor, const QString &publicSiteOrigin)
{
    // A missing or non-array "releases" reads as an empty array and gives nothing. Non-object
    // entries and other platforms are skipped.
    for (const QJsonValue &v : descriptor.value(QLatin1String("releases")).toArray()) {
        if (!v.isObject())
            continue;
        const QJsonObject r = v.toObject();
        if (r.value(QLatin1String("platform")).toString() != QLatin1String("windows"))
            continue;
        const QJsonValue version = r.value(QLatin1String("version"));
        const QJsonValue fileName = r.value(QLatin1String("fileName"));
        const QJsonValue downloadUrl = r.value(QLatin1String("downloadUrl"));
        // Only the first "windows" entry is judged. If it is malformed, the search ends with
        // nothing instead of moving on to a later windows entry.
        if (!version.isString() || !versionPattern().match(version.toString()).hasMatch() || !fileName.isString()
            || !downloadUrl.isString())
            return std::nullopt;
        // Only a file of the site's own download folder is announced.
        if (downloadUrl.toString() != publicSiteOrigin + QStringLiteral("/downloads/") + fileName.toString())
            return std::nullopt;
        // Reached only when the URL equals "<origin>/downloads/<fileName>" exactly, with no
        // trailing slash, query or change of case.
        return DesktopRelease{version.toString(), fileName.toString(), downloadUrl.toString()};
    }
    return std::nullopt;
}

} // namespace norvak::core
