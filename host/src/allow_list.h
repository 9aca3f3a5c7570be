#pragma once
// URL allow-lists of the host: which addresses the native HTTPS facility may reach and which the
// system browser may be asked to open. Matching compares parsed components, never string prefixes,
// so "https://api.example@evil.test/" or "https://api.example.evil.test/" never pass as the API origin.
#include <QList>
#include <QString>
#include <QUrl>

namespace norvak::host {

struct DeploymentSettings;

// A pattern is an absolute URL whose path may contain "*" (any characters but "/") and "**"
// (any remaining characters, "/" included). Query and fragment of the tested URL are ignored.
class UrlAllowList {
public:
    UrlAllowList() = default;
    explicit UrlAllowList(QStringList patterns);

    void add(const QString &pattern);
    bool allows(const QUrl &url) const;
    bool allows(const QString &url) const { return allows(QUrl(url, QUrl::StrictMode)); }
    const QStringList &patterns() const { return m_patterns; }

private:
    QStringList m_patterns;
};

bool pathMatchesGlob(const QString &glob, const QString &path);

// The origin ("scheme://host[:port]") of the service the deployment talks to, after the
// "auto" / "same-origin" rules; empty when it has none outside the page itself.
QString resolvedServerOrigin(const DeploymentSettings &settings);
QString originOf(const QString &url);

UrlAllowList nativeRequestAllowList(const DeploymentSettings &settings);
UrlAllowList browserAllowList(const DeploymentSettings &settings);

inline const QString kReleaseDescriptorPath = QStringLiteral("/downloads/norvak-applications-release.json");

} // namespace norvak::host
