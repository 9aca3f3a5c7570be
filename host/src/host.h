#pragma once
// The host's object graph, built once in main and passed to the application layer: everything the
// application may ask of the native side.
#include "allow_list.h"
#include "deep_links.h"
#include "deployment.h"
#include "embedded_assets.h"
#include "native_https.h"
#include "session_store.h"
#include "system_browser.h"

#include <QObject>
#include <memory>

class QWebEngineProfile;

namespace norvak::host {

class AssetSchemeHandler;
class MainWindow;

struct HostOptions {
    DeploymentSettings deployment = compiledDeployment();
    std::span<const EmbeddedAsset> assets = builtInAssets();
    SystemBrowser::Opener browserOpener; // default: the system's
    QString dataDirectory;               // per-user data; default from QStandardPaths
    QString keychainService;             // default: the application identifier
};

class Host : public QObject {
    Q_OBJECT
public:
    explicit Host(HostOptions options, QObject *parent = nullptr);
    ~Host() override;

    const DeploymentSettings &deployment() const { return m_options.deployment; }
    const AssetStore &assets() const { return m_assets; }
    DeepLinks &deepLinks() { return *m_deepLinks; }
    NativeHttp &nativeHttp() { return *m_nativeHttp; }
    SystemBrowser &browser() { return *m_browser; }
    SessionStore &sessionStore() { return *m_sessionStore; }
    MainWindow &window() { return *m_window; }
    QWebEngineProfile *profile() const { return m_profile; }
    QString dataDirectory() const { return m_options.dataDirectory; }

private:
    HostOptions m_options;
    AssetStore m_assets;
    std::unique_ptr<DeepLinks> m_deepLinks;
    std::unique_ptr<NativeHttp> m_nativeHttp;
    std::unique_ptr<SystemBrowser> m_browser;
    std::unique_ptr<SessionStore> m_sessionStore;
    QWebEngineProfile *m_profile = nullptr;
    AssetSchemeHandler *m_schemeHandler = nullptr;
    std::unique_ptr<MainWindow> m_window;
};

// Adds the deployment's extra CA certificate to the trust of every TLS connection of the process.
bool trustExtraCertificate(const QString &path, QString *error);

} // namespace norvak::host
