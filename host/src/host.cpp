/*
 * Builds the host's services in a fixed order from HostOptions. It first fills in the default data
 * directory and keychain service and creates the directory. It then creates deep links, native
 * HTTP with a cookie file in that directory, the system browser and the session store. The profile
 * gets the asset scheme handler, which carries the content policy, before the main window is
 * created on that profile.
 */
#include "host.h"

#include "app_identity.h"
#include "asset_scheme.h"
#include "content_policy.h"
#include "main_window.h"

#include <QDir>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QWebEngineProfile>

namespace norvak::host {

Host::Host(HostOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_assets(m_options.assets)
{
    if (m_options.dataDirectory.isEmpty())
        m_options.dataDirectory = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (m_options.keychainService.isEmpty())
        m_options.keychainService = kApplicationId;
    QDir().mkpath(m_options.dataDirectory);

    m_deepLinks = std::make_unique<DeepLinks>(QStringList{kDeepLinkScheme});
    m_nativeHttp = std::make_unique<NativeHttp>(nativeRequestAllowList(m_options.deployment),
                                                QDir(m_options.dataDirectory).filePath(QStringLiteral(".cookies")));
    m_browser = std::make_unique<SystemBrowser>(browserAllowList(m_options.deployment), m_options.browserOpener);
    m_sessionStore = std::make_unique<SessionStore>(m_options.keychainService);

    m_profile = createAppProfile(this);
    // The handler is parented to this object. Development mode selects which policy the handler
    // carries.
    m_schemeHandler = new AssetSchemeHandler(m_assets, contentSecurityPolicy(m_options.deployment.isDevelopment()), this);
    m_profile->installUrlSchemeHandler(kAppScheme, m_schemeHandler);
    // The window is created only after the app scheme is installed on the profile.
    m_window = std::make_unique<MainWindow>(m_profile, *m_browser);
}

Host::~Host()
{
    // The page must go before its profile.
    m_window.reset();
}

bool trustExtraCertificate(const QString &path, QString *error)
{
    // With no PEM certificate in the file, the trust stays unchanged and the result is false.
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path, QSsl::Pem);
    if (certificates.isEmpty()) {
        if (error)
            *error = QStringLiteral("no PEM certificate in %1").arg(path);
        return false;
    }
    // The process-wide default is copied, extended and written back, so only connections
    // configured afterwards use the added certificates.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(certificates);
    QSslConfiguration::setDefaultConfiguration(config);
    return true;
}

} // namespace norvak::host
