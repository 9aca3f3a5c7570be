/*
 * Registers the program's own secure URL scheme and answers the web engine's requests on it. Each
 * GET for the app host is mapped to a path, with "/" meaning "/index.html". The path is looked up
 * in the embedded asset store, or in Qt's resources for the web-channel client. Any HTML reply
 * gets the content policy inserted before it is handed back in a buffer.
 */
#include "asset_scheme.h"

#include "app_identity.h"
#include "content_policy.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace norvak::host {

void registerAppScheme()
{
    QWebEngineUrlScheme scheme(kAppScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure and CORS-enabled, so pages on this scheme count as a secure context and may make
    // cross-origin requests.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

AssetSchemeHandler::AssetSchemeHandler(const AssetStore &assets, QString contentPolicy, QObject *parent)
    : QWebEngineUrlSchemeHandler(parent), m_assets(assets), m_policy(std::move(contentPolicy))
{
}

QString servedPath(const QUrl &url)
{
    // Both scheme and host must match; anything else gives an empty path, which the handler turns
    // into "not found".
    if (url.scheme() != QString::fromLatin1(kAppScheme) || url.host() != kAppHost)
        return {};
    QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty() || path == QLatin1String("/"))
        path = QStringLiteral("/index.html");
    return path;
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    // Only GET is served; any other method is denied before the path is looked at.
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QString path = servedPath(job->requestUrl());
    if (path.isEmpty()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QByteArray bytes;
    QByteArray mime;
    if (path == QLatin1String("/qwebchannel.js")) {
        // Qt's web-channel client, served from our own origin so the policy can stay "'self'" only.
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (!file.open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        bytes = file.readAll();
        mime = mimeTypeForPath(path);
    } else {
        std::optional<Asset> asset = m_assets.find(path);
        if (!asset) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        bytes = std::move(asset->bytes);
        mime = std::move(asset->mimeType);
    }
    // Every HTML reply, whatever its source, carries the policy as a meta tag.
    if (mime.startsWith("text/html"))
        bytes = injectContentPolicy(bytes, m_policy);
    // The buffer is parented to the job, so it lives as long as the reply does.
    auto *buffer = new QBuffer(job);
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    job->reply(mime, buffer);
}

} // namespace norvak::host
