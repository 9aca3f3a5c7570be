#pragma once
// Serves the embedded assets to the window under our own secure scheme.
#include "embedded_assets.h"

#include <QWebEngineUrlSchemeHandler>

namespace norvak::host {

// Must run before the application object is created.
void registerAppScheme();

class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    AssetSchemeHandler(const AssetStore &assets, QString contentPolicy, QObject *parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    const AssetStore &m_assets;
    QString m_policy;
};

// The served path for a request URL: "/" becomes "/index.html"; anything off our host is empty.
QString servedPath(const QUrl &url);

} // namespace norvak::host
