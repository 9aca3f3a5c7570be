/*
 * Derives the service addresses from the deployment settings and the page location. The REST
 * origin comes from the host's resolver, the prefix always gets a leading slash, and the realtime
 * address is chosen by the settings' WebSocket key. Every method reads only the two members fixed
 * at construction, so an object's results never change.
 */
#include "endpoints.h"

#include "host/src/app_identity.h"

namespace norvak::core {

namespace {

QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

bool isAutoOrEmpty(const QString &key)
{
    return key.isEmpty() || key == QLatin1String("auto");
}

} // namespace

PageLocation desktopPageLocation()
{
    const QString scheme = QString::fromLatin1(host::kAppScheme);
    return {scheme + QLatin1String("://") + host::kAppHost, scheme + u':', host::kAppHost};
}

Endpoints::Endpoints(host::DeploymentSettings settings, PageLocation page)
    : m_settings(std::move(settings)), m_page(std::move(page))
{
}

QString Endpoints::serverUrl() const
{
    return host::resolveServerUrl(m_settings, m_page.origin);
}

QString Endpoints::apiPrefix() const
{
    const QString prefix = m_settings.apiPrefix;
    // A prefix of "api" becomes "/api"; an empty prefix becomes "/".
    return prefix.startsWith(u'/') ? prefix : u'/' + prefix;
}

QString Endpoints::apiBaseUrl() const
{
    // With prefix "/api/" one slash is chopped, giving "<server>/api"; with an empty prefix the
    // lone "/" is chopped, leaving the bare server URL.
    QString base = serverUrl() + apiPrefix();
    if (base.endsWith(u'/'))
        base.chop(1);
    return base;
}

QString Endpoints::apiUrl(const QString &path) const
{
    QString url = serverUrl() + apiPrefix();
    if (!path.isEmpty())
        url += path.startsWith(u'/') ? path : u'/' + path;
    return url;
}

QString Endpoints::realtimeUrl() const
{
    const QString key = m_settings.wsUrl.trimmed().toLower();
    if (key == QLatin1String("same-origin")) {
        if (m_page.host.isEmpty())
            return QStringLiteral("ws://localhost:%1/ws").arg(host::kDefaultRealtimePort);
        const QString scheme = m_page.protocol == QLatin1String("https:") ? QStringLiteral("wss:") : QStringLiteral("ws:");
        return scheme + QLatin1String("//") + m_page.host + QLatin1String("/ws");
    }
    if (isAutoOrEmpty(key))
        return QStringLiteral("ws://localhost:%1/ws").arg(host::realtimePortSetting(m_settings));
    // Any other value is used as written, keeping its case, minus trailing slashes.
    return withoutTrailingSlashes(m_settings.wsUrl.trimmed());
}

QUrl Endpoints::siteLink(const QString &sitePath) const
{
    return QUrl(m_settings.publicSiteUrl.trimmed()).resolved(QUrl(sitePath));
}

bool isMockInterceptorScript(const QString &scriptUrl)
{
    return scriptUrl.contains(QLatin1String("mockServiceWorker"));
}

int removeLeftoverMockInterceptors(const host::DeploymentSettings &settings)
{
    // With the mock service enabled a development page could keep its interceptor; without it any
    // leftover would be removed here. The program's scheme registers none, so none is found, and
    // finding none is not reported.
    Q_UNUSED(settings);
    return 0;
}

} // namespace norvak::core
