/*
 * Checks how Endpoints turns deployment settings, plus an optional page location, into the server
 * URL, API base, full API URLs, realtime URL and public-site links. Most tests are case tables run
 * through a fresh Endpoints, covering trimming and case-insensitive keywords like "auto" and
 * "same-origin", slash normalisation, and port settings that fall back to defaults when out of
 * range. The last test covers the desktop page origin and detecting and removing mock interceptor
 * scripts.
 */
#include "app/core/settings/endpoints.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace norvak::core;
using norvak::host::DeploymentSettings;

namespace {

// Builds settings with a fixed public site and production mode, so each case varies only the
// server, API prefix and realtime URL.
DeploymentSettings settings(const QString &server, const QString &prefix = QStringLiteral("/api"),
                            const QString &ws = QStringLiteral("wss://api.example.tr/ws"))
{
    DeploymentSettings s;
    s.serverUrl = server;
    s.apiPrefix = prefix;
    s.wsUrl = ws;
    s.publicSiteUrl = QStringLiteral("https://site.example.tr");
    s.mode = QStringLiteral("production");
    return s;
}

// A web page location given as origin, protocol with its colon, and host with port; kNoPage stands
// for having no page at all.
const PageLocation kWebPage{QStringLiteral("https://app.example.tr"), QStringLiteral("https:"),
                            QStringLiteral("app.example.tr:8443")};
const PageLocation kNoPage{};

} // namespace

TEST(Endpoints, ServerUrlAndApiBase)
{
    struct Case {
        QString server, prefix;
        PageLocation page;
        QString serverUrl, apiBase;
    } cases[] = {
        {"https://api.example.tr///", "/api", kNoPage, "https://api.example.tr", "https://api.example.tr/api"},
        {"  AUTO  ", "/api", kNoPage, "http://localhost:3000", "http://localhost:3000/api"},
        {"", "api", kNoPage, "http://localhost:3000", "http://localhost:3000/api"},
        {" Same-Origin ", "/api", kWebPage, "https://app.example.tr", "https://app.example.tr/api"},
        {"same-origin", "/api", kNoPage, "", "/api"},
        {"https://api.example.tr", "/api/", kNoPage, "https://api.example.tr", "https://api.example.tr/api"},
        {"  https://api.example.tr/base/ ", "/v1", kNoPage, "https://api.example.tr/base", "https://api.example.tr/base/v1"},
    };
    for (const Case &c : cases) {
        const Endpoints e(settings(c.server, c.prefix), c.page);
        EXPECT_EQ(e.serverUrl(), c.serverUrl) << c.server.toStdString();
        EXPECT_EQ(e.apiBaseUrl(), c.apiBase) << c.server.toStdString();
    }
}

TEST(Endpoints, PortSettingsCountOnlyWhenInRange)
{
    struct Case {
        QJsonValue port;
        QString expected;
    } cases[] = {
        {QJsonValue(3100), "3100"},   {QJsonValue(QStringLiteral("3200")), "3200"}, {QJsonValue(0), ""},
        {QJsonValue(65536), ""},      {QJsonValue(3100.5), ""},                    {QJsonValue(QStringLiteral("abc")), ""},
        {QJsonValue(), ""},           {QJsonValue(65535), "65535"},                {QJsonValue(-80), ""},
    };
    for (const Case &c : cases) {
        // Both URLs are "auto", so the port settings are the only thing that changes the result.
        DeploymentSettings s = settings(QStringLiteral("auto"), QStringLiteral("/api"), QStringLiteral("auto"));
        s.apiPort = c.port;
        s.realtimePort = c.port;
        const Endpoints e(s, kNoPage);
        // An empty expectation means the defaults: 3000 for the API, 4000 for the realtime endpoint.
        EXPECT_EQ(e.serverUrl(), "http://localhost:" + (c.expected.isEmpty() ? QStringLiteral("3000") : c.expected));
        EXPECT_EQ(e.realtimeUrl(), "ws://localhost:" + (c.expected.isEmpty() ? QStringLiteral("4000") : c.expected) + "/ws");
    }
}

TEST(Endpoints, FullUrlOfPath)
{
    const Endpoints e(settings(QStringLiteral("https://api.example.tr/"), QStringLiteral("api")), kNoPage);
    // The path joins the base with one slash whether or not it starts with one, and an empty path
    // gives the base itself.
    EXPECT_EQ(e.apiUrl(QStringLiteral("auth/login")), QStringLiteral("https://api.example.tr/api/auth/login"));
    EXPECT_EQ(e.apiUrl(QStringLiteral("/auth/login")), QStringLiteral("https://api.example.tr/api/auth/login"));
    EXPECT_EQ(e.apiUrl(QString()), QStringLiteral("https://api.example.tr/api"));
}

TEST(Endpoints, RealtimeUrl)
{
    struct Case {
        QString ws;
        PageLocation page;
        QString expected;
    } cases[] = {
        {"  AUTO ", kNoPage, "ws://localhost:4000/ws"},
        {"", kNoPage, "ws://localhost:4000/ws"},
        {"same-origin", kWebPage, "wss://app.example.tr:8443/ws"},
        {"same-origin", PageLocation{"http://127.0.0.1:5173", "http:", "127.0.0.1:5173"}, "ws://127.0.0.1:5173/ws"},
        {"same-origin", kNoPage, "ws://localhost:4000/ws"},
        {" wss://api.example.tr/ws// ", kNoPage, "wss://api.example.tr/ws"},
    };
    for (const Case &c : cases) {
        const Endpoints e(settings(QStringLiteral("https://api.example.tr"), QStringLiteral("/api"), c.ws), c.page);
        EXPECT_EQ(e.realtimeUrl(), c.expected) << c.ws.toStdString();
    }
}

TEST(Endpoints, SiteLinksResolveAgainstThePublicSite)
{
    DeploymentSettings s = settings(QStringLiteral("https://api.example.tr"));
    s.publicSiteUrl = QStringLiteral("https://site.example.tr/tr/");
    const Endpoints e(s, kNoPage);
    // Standard relative-URL resolution: a path starting with "/" replaces the site's "/tr/" path,
    // while a bare path is resolved inside it.
    EXPECT_EQ(e.siteLink(QStringLiteral("/downloads/norvak-applications-release.json")).toString(),
              QStringLiteral("https://site.example.tr/downloads/norvak-applications-release.json"));
    EXPECT_EQ(e.siteLink(QStringLiteral("uyap-koprusu")).toString(), QStringLiteral("https://site.example.tr/tr/uyap-koprusu"));
}

TEST(Endpoints, DesktopPageAndMockInterceptors)
{
    const PageLocation page = desktopPageLocation();
    // The desktop page origin uses the application's own scheme and the host "app".
    EXPECT_EQ(page.origin, QStringLiteral("norvak-app://app"));
    // Detection goes by the script's file name, not its host.
    EXPECT_TRUE(isMockInterceptorScript(QStringLiteral("https://x/mockServiceWorker.js")));
    EXPECT_FALSE(isMockInterceptorScript(QStringLiteral("https://x/sw.js")));
    // These settings give a count of 0 removed.
    EXPECT_EQ(removeLeftoverMockInterceptors(settings(QStringLiteral("auto"))), 0);
}
