/*
 * Wraps ApiClient calls for one REST resource. Reads go straight through settleEnvelope. Writes
 * strip server-managed fields first and announce a resource change once the envelope reports
 * success, and that announcement makes the query cache drop the resource's lists. getAllPages
 * calls getAll page by page with limit 100 and merges the data arrays into the last page's
 * envelope.
 */
#include "resource_service.h"

#include "app/core/api/envelope.h"
#include "app/core/api/resource_changes.h"

#include <QJsonArray>

#include <cmath>

namespace norvak::core {

namespace {

// Server-managed fields never travel in a write.
QJsonValue withoutServerFields(QJsonValue body)
{
    // Only objects are stripped; arrays and scalars travel unchanged.
    if (!body.isObject())
        return body;
    QJsonObject o = body.toObject();
    o.remove(QStringLiteral("id"));
    o.remove(QStringLiteral("createdAt"));
    o.remove(QStringLiteral("updatedAt"));
    return o;
}

} // namespace

// Example: " /norvak/clients/ " gives the key "norvak/clients" and the path "/norvak/clients"; the
// key is what announcements carry.
ResourceService::ResourceService(ApiClient &api, QString resourcePath) : m_api(api)
{
    QString p = resourcePath.trimmed();
    while (p.startsWith(u'/'))
        p.remove(0, 1);
    while (p.endsWith(u'/'))
        p.chop(1);
    m_key = p;
    m_path = u'/' + p;
}

QString ResourceService::itemPath(const QString &id) const
{
    // The id is percent-encoded as one segment, so "a/b" becomes "a%2Fb" and an id never adds path
    // segments.
    return m_path + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

void ResourceService::announceIfSucceeded(const QJsonObject &envelope)
{
    // Only a boolean true "success" counts; a missing or non-boolean field announces nothing.
    if (envelope.value(QLatin1String("success")).toBool())
        notifyResourceChanged(m_api.bus(), m_key);
}

QCoro::Task<QJsonObject> ResourceService::getAll(QUrlQuery query, RequestOptions options)
{
    options.query = query;
    co_return co_await settleEnvelope([&]() { return m_api.apiGet(m_path, options); });
}

bool ResourceService::hasNextPage(const QJsonObject &envelope, int page, int itemCount)
{
    const QJsonValue metaValue = envelope.value(QLatin1String("meta"));
    if (metaValue.isObject()) {
        const QJsonObject meta = metaValue.toObject();
        const QJsonValue total = meta.value(QLatin1String("totalPages"));
        const bool hasTotal = total.isDouble() && std::isfinite(total.toDouble());
        const QJsonValue next = meta.value(QLatin1String("hasNextPage"));
        // Example: totalPages 3 with hasNextPage true at page 3 gives false. When the meta lacks
        // both fields or is absent, a page of exactly 100 items means another page may follow.
        if (hasTotal && next.isBool())
            return next.toBool() && page < total.toDouble();
        if (hasTotal)
            return page < total.toDouble();
        if (next.isBool())
            return next.toBool();
    }
    return itemCount == kAllPagesLimit;
}

QCoro::Task<QJsonObject> ResourceService::getAllPages(QUrlQuery query, RequestOptions options)
{
    QJsonArray items;
    QJsonObject last;
    for (int page = 1;; ++page) {
        QUrlQuery pageQuery = query;
        // Any page or limit the caller passed is replaced, so each request asks for exactly this
        // page of 100.
        pageQuery.removeAllQueryItems(QStringLiteral("page"));
        pageQuery.removeAllQueryItems(QStringLiteral("limit"));
        pageQuery.addQueryItem(QStringLiteral("page"), QString::number(page));
        pageQuery.addQueryItem(QStringLiteral("limit"), QString::number(kAllPagesLimit));
        QJsonObject envelope = co_await getAll(pageQuery, options);
        // A failed page discards the items gathered so far: its envelope goes back with success
        // false and no data.
        if (!envelope.value(QLatin1String("success")).toBool() || !envelope.contains(QLatin1String("data"))) {
            envelope.insert(QStringLiteral("success"), false);
            envelope.remove(QStringLiteral("data"));
            co_return envelope;
        }
        const QJsonArray pageItems = envelope.value(QLatin1String("data")).toArray();
        for (const QJsonValue &item : pageItems)
            items.append(item);
        last = envelope;
        // An empty page also ends the loop, even when the meta claims more pages.
        if (pageItems.isEmpty() || !hasNextPage(envelope, page, int(pageItems.size())))
            break;
    }
    // The result keeps the last page's meta and other fields, with data replaced by every gathered
    // item.
    last.insert(QStringLiteral("data"), items);
    co_return last;
}

QCoro::Task<QJsonObject> ResourceService::getById(QString id, RequestOptions options)
{
    co_return co_await settleEnvelope([&]() { return m_api.apiGet(itemPath(id), options); });
}

QCoro::Task<QJsonObject> ResourceService::create(QJsonValue body, RequestOptions options)
{
    const QJsonValue clean = withoutServerFields(std::move(body));
    const QJsonObject envelope = co_await settleEnvelope([&]() { return m_api.apiPost(m_path, clean, options); });
    announceIfSucceeded(envelope);
    co_return envelope;
}

QCoro::Task<QJsonObject> ResourceService::update(QString id, QJsonValue body, RequestOptions options)
{
    const QJsonValue clean = withoutServerFields(std::move(body));
    const QJsonObject envelope = co_await settleEnvelope([&]() { return m_api.apiPut(itemPath(id), clean, options); });
    announceIfSucceeded(envelope);
    co_return envelope;
}

QCoro::Task<QJsonObject> ResourceService::remove(QString id, RequestOptions options)
{
    const QJsonObject envelope = co_await settleEnvelope([&]() { return m_api.apiDelete(itemPath(id), options); });
    announceIfSucceeded(envelope);
    co_return envelope;
}

} // namespace norvak::core
