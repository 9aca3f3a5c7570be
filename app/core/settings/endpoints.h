#pragma once
// Where this deployment's service lives: the REST base, the full address of one REST path, the
// realtime endpoint and links into the public site, all derived from the deployment settings the
// program was built (or started) with.
#include "host/src/deployment.h"

#include <QString>
#include <QUrl>

namespace norvak::core {

// The page the application runs in, as a browser would describe its location. The desktop page is
// served from the program's own scheme; see desktopPageLocation().
struct PageLocation {
    QString origin;   // "norvak-app://app"; empty when the page has no origin
    QString protocol; // "norvak-app:" or "https:" (with the colon)
    QString host;     // host and port, "app" or "127.0.0.1:8443"; empty when there is none
};

PageLocation desktopPageLocation();

class Endpoints {
public:
    explicit Endpoints(host::DeploymentSettings settings, PageLocation page = desktopPageLocation());

    const host::DeploymentSettings &settings() const { return m_settings; }
    const PageLocation &page() const { return m_page; }

    // Origin of every REST call; see host::resolveServerUrl for the rule.
    QString serverUrl() const;
    // The REST prefix, always with a leading "/".
    QString apiPrefix() const;
    // Server URL and prefix, one trailing "/" removed: the base the API client resolves paths on.
    QString apiBaseUrl() const;
    // Server URL, prefix and path, with a "/" put in front of a path that lacks one; an empty path
    // adds nothing. Used by the desktop sign-in calls.
    QString apiUrl(const QString &path) const;
    // The WebSocket endpoint of the realtime channel.
    QString realtimeUrl() const;
    // A page or file of the public site, resolved against its origin as a relative URL.
    QUrl siteLink(const QString &sitePath) const;

private:
    host::DeploymentSettings m_settings;
    PageLocation m_page;
};

// Earlier development runs of a web build could leave a mock request interceptor (a service worker
// whose script address contains "mockServiceWorker") registered. The desktop page is served from
// the program's own scheme, which never registers service workers, so there is nothing to remove;
// the call exists so start-up reads the same everywhere. Returns how many were removed (always 0).
int removeLeftoverMockInterceptors(const host::DeploymentSettings &settings);
bool isMockInterceptorScript(const QString &scriptUrl);

} // namespace norvak::core
