#include "app/core/legal/site_content.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace norvak::core {

namespace {
constexpr int kContentTimeoutMs = 15000;
}

SiteContent::SiteContent(QNetworkAccessManager *network, QString apiBaseUrl)
    : m_network(network), m_url(std::move(apiBaseUrl) + QStringLiteral("/public/norvak-site-content"))
{
}

QCoro::Task<QList<SiteContentEntry>> SiteContent::entries()
{
    // Always hand out a copy: a co_returned lvalue would be moved from (and the cache emptied).
    if (m_cached) {
        QList<SiteContentEntry> copy = *m_cached;
        co_return copy;
    }
    if (!m_running.isValid() || m_running.isDone())
        m_running = SharedOutcome<std::optional<QList<SiteContentEntry>>>::start(fetch());
    const auto running = m_running;
    const std::optional<QList<SiteContentEntry>> result = co_await running.wait();
    if (result && !m_cached)
        m_cached = result;
    // A later waiter of the same read may see the shared value already moved; the cache holds it.
    QList<SiteContentEntry> out = m_cached ? *m_cached : QList<SiteContentEntry>{};
    co_return out;
}

QCoro::Task<std::optional<QList<SiteContentEntry>>> SiteContent::fetch()
{
    ++m_requests;
    if (!m_network)
        co_return std::nullopt;
    QNetworkRequest request{QUrl(m_url)};
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(kContentTimeoutMs);
    // A plain request: neither the session's bearer token nor cookies of the service.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QNetworkReply *reply = m_network->get(request);
    const bool finished = co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(kContentTimeoutMs + 1000));
    reply->deleteLater();
    if (!finished) {
        reply->abort();
        co_return std::nullopt;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300)
        co_return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
    const QJsonObject envelope = doc.object();
    if (!envelope.value(QLatin1String("success")).toBool() || !envelope.value(QLatin1String("data")).toObject().value(QLatin1String("entries")).isArray())
        co_return std::nullopt;
    co_return siteContentEntries(envelope.value(QLatin1String("data")));
}

} // namespace norvak::core
