#include "allow_list.h"

#include "deployment.h"

#include <QJsonValue>

namespace norvak::host {

namespace {

int effectivePort(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const int fallback = scheme == QLatin1String("https") || scheme == QLatin1String("wss") ? 443
                         : scheme == QLatin1String("http") || scheme == QLatin1String("ws") ? 80
                                                                                            : -1;
    return url.port(fallback);
}

bool globMatch(QStringView glob, QStringView path)
{
    if (glob.isEmpty())
        return path.isEmpty();
    if (glob.startsWith(u"**"))
        return true; // "**" takes whatever remains
    if (glob.front() == u'*') {
        const QStringView rest = glob.mid(1);
        for (qsizetype i = 0; i <= path.size(); ++i) {
            if (globMatch(rest, path.mid(i)))
                return true;
            if (i < path.size() && path[i] == u'/')
                return false;
        }
        return false;
    }
    if (path.isEmpty() || glob.front() != path.front())
        return false;
    return globMatch(glob.mid(1), path.mid(1));
}

} // namespace

bool pathMatchesGlob(const QString &glob, const QString &path)
{
    return globMatch(glob, path);
}

UrlAllowList::UrlAllowList(QStringList patterns) : m_patterns(std::move(patterns)) {}

void UrlAllowList::add(const QString &pattern)
{
    m_patterns.append(pattern);
}

bool UrlAllowList::allows(const QUrl &input) const
{
    // Relative URLs, URLs without a host and URLs with user info are rejected before any pattern
    // is looked at.
    if (!input.isValid() || input.isRelative() || input.host().isEmpty() || !input.userInfo().isEmpty())
        return false;
    // Dot segments are resolved first, so "/api/../admin" is matched as "/admin".
    const QUrl url = input.adjusted(QUrl::NormalizePathSegments);
    QString path = url.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        path = QStringLiteral("/");
    for (const QString &p : m_patterns) {
        // The path part of a pattern holds glob characters that QUrl would percent-encode.
        const qsizetype schemeEnd = p.indexOf(QLatin1String("://"));
        // The path starts at the first "/" after "://"; a pattern without one is treated as the
        // whole origin with glob "/".
        const qsizetype pathStart = schemeEnd < 0 ? -1 : p.indexOf(u'/', schemeEnd + 3);
        const QUrl origin(pathStart < 0 ? p : p.left(pathStart), QUrl::StrictMode);
        const QString glob = pathStart < 0 ? QStringLiteral("/") : p.mid(pathStart);
        // Malformed patterns are skipped rather than failing the whole check.
        if (!origin.isValid())
            continue;
        if (origin.scheme().compare(url.scheme(), Qt::CaseInsensitive) != 0)
            continue;
        if (origin.host().compare(url.host(), Qt::CaseInsensitive) != 0)
            continue;
        if (effectivePort(origin) != effectivePort(url))
            continue;
        if (globMatch(glob, path))
            return true;
    }
    return false;
}

QString originOf(const QString &urlText)
{
    const QUrl url(urlText.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return {};
    QString origin = url.scheme().toLower() + QLatin1String("://") + url.host().toLower();
    if (url.port() != -1)
        origin += u':' + QString::number(url.port());
    return origin;
}

QString resolvedServerOrigin(const DeploymentSettings &settings)
{
    // Natively there is no page origin: "same-origin" leaves nothing to reach.
    return originOf(resolveServerUrl(settings, {}));
}

UrlAllowList nativeRequestAllowList(const DeploymentSettings &settings)
{
    UrlAllowList list;
    if (const QString api = resolvedServerOrigin(settings); !api.isEmpty())
        list.add(api + QLatin1String("/**"));
    if (const QString site = originOf(settings.publicSiteUrl); !site.isEmpty())
        list.add(site + kReleaseDescriptorPath);
    return list;
}

UrlAllowList browserAllowList(const DeploymentSettings &settings)
{
    UrlAllowList list;
    if (const QString site = originOf(settings.publicSiteUrl); !site.isEmpty())
        list.add(site + QLatin1String("/**"));
    if (const QString api = resolvedServerOrigin(settings); !api.isEmpty())
        list.add(api + QLatin1String("/**"));
    return list;
}

} // namespace norvak::host
