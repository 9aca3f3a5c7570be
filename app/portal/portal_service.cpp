/*
 * Sends the client-portal grant requests of a case through the shared ApiClient and shapes their
 * answers. Every public method builds a path and query and goes through call, which picks the HTTP
 * verb, turns an envelope whose success is false into an ApiError, and replaces the user message
 * using messageForError and the operation's own fallback text. listOf accepts either a bare array
 * or an object carrying an items array, so the same parsing serves plain lists and paged answers.
 * The results come back as raw arrays, a MessagePage or a CandidatePage.
 */
#include "app/portal/portal_service.h"

#include "app/core/api/api_error.h"
#include "app/records/workspace_service.h"

#include <QUrl>

namespace norvak::portal {

namespace {

QString grantPath(const QString &id)
{
    // The grant id is percent-encoded so it stays a single path segment; an id containing a slash,
    // such as "a/b", becomes "a%2Fb" instead of adding a level to the path.
    return QStringLiteral("/norvak/client-portal-grants/") + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QJsonArray listOf(const QJsonValue &data)
{
    // Any other shape, including null, a number or an object without items, yields an empty array
    // rather than an error.
    if (data.isArray())
        return data.toArray();
    return data.toObject().value(QLatin1String("items")).toArray();
}

} // namespace

QCoro::Task<QJsonObject> PortalGrantService::call(QByteArray method, QString path, std::optional<QJsonValue> body,
                                                  QUrlQuery query, QString fallback)
{
    core::ApiClient &api = m_api;
    try {
        core::RequestOptions options;
        options.query = query;
        QJsonObject envelope;
        // Only GET and PUT are matched by name; every other method, "POST" included, goes to
        // apiPost, and an absent body is sent as an empty JSON object.
        if (method == "GET")
            envelope = co_await api.apiGet(path, options);
        else if (method == "PUT")
            envelope = co_await api.apiPut(path, body.value_or(QJsonObject{}), options);
        else
            envelope = co_await api.apiPost(path, body.value_or(QJsonObject{}), options);
        // A missing success field counts as success; only an explicit false is turned into an
        // ApiError built from the envelope and its message.
        if (!envelope.value(QLatin1String("success")).toBool(true))
            throw core::ApiError::fromEnvelope(envelope, envelope.value(QLatin1String("message")).toString());
        co_return envelope;
    } catch (const core::ApiError &error) {
        // The caught error is const, so a copy receives the operation's user message and is thrown
        // in its place.
        core::ApiError failed = error;
        failed.setUserMessage(api.messageForError(error, fallback));
        throw failed;
    }
}

QCoro::Task<QJsonArray> PortalGrantService::managed(QString caseId)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("caseId"), caseId);
    const QJsonObject envelope =
        co_await call("GET", QStringLiteral("/norvak/client-portal-grants"), std::nullopt, query,
                      QStringLiteral("Bu dosyada portal erişimlerini yönetme yetkinizi kontrol edin."));
    co_return listOf(envelope.value(QLatin1String("data")));
}

QCoro::Task<> PortalGrantService::create(QJsonObject request)
{
    co_await call("POST", QStringLiteral("/norvak/client-portal-grants"), QJsonValue(request), {},
                  QStringLiteral("Erişim tanımlanamadı. Aynı istekle tekrar deneyebilirsiniz."));
}

QCoro::Task<> PortalGrantService::updateDocuments(QString grantId, QStringList documentIds)
{
    QJsonArray ids;
    for (const QString &id : documentIds) {
        // Ids that checkId rejects are dropped, so the request is still sent with the valid
        // remainder; a list of only rejected ids sends an empty array.
        if (const auto n = records::checkId(id))
            ids.append(*n);
    }
    co_await call("PUT", grantPath(grantId) + QStringLiteral("/documents"),
                  QJsonValue(QJsonObject{{"documentIds", ids}}), {}, QStringLiteral("Belge paylaşımı kaydedilemedi."));
}

QCoro::Task<> PortalGrantService::revoke(QString grantId)
{
    co_await call("POST", grantPath(grantId) + QStringLiteral("/revoke"), std::nullopt, {},
                  QStringLiteral("Portal erişimi kaldırılamadı."));
}

QCoro::Task<MessagePage> PortalGrantService::inbox(QString grantId, int page)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page"), QString::number(page));
    query.addQueryItem(QStringLiteral("limit"), QString::number(kMessagePage));
    const QJsonObject envelope = co_await call("GET", grantPath(grantId) + QStringLiteral("/messages"), std::nullopt,
                                               query, QStringLiteral("Mesajlar alınamadı."));
    MessagePage out;
    out.items = listOf(envelope.value(QLatin1String("data")));
    const QJsonObject meta = envelope.value(QLatin1String("meta")).toObject();
    // When meta has no total, the number of items on this page stands in for it, so a plain answer
    // of 7 items reports a total of 7.
    out.total = meta.value(QLatin1String("total")).toInteger(out.items.size());
    out.hasNextPage = meta.value(QLatin1String("hasNextPage")).toBool();
    co_return out;
}

QCoro::Task<CandidatePage> PortalGrantService::candidates(QString caseId, int page)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("caseId"), caseId);
    query.addQueryItem(QStringLiteral("page"), QString::number(page));
    query.addQueryItem(QStringLiteral("limit"), QString::number(kCandidatePage));
    const QJsonObject envelope = co_await call("GET", QStringLiteral("/norvak/documents"), std::nullopt, query,
                                               QStringLiteral("Belge listesi alınamadı."));
    const QJsonValue data = envelope.value(QLatin1String("data"));
    CandidatePage out;
    for (const QJsonValue &v : listOf(data))
        out.items.push_back(candidateFrom(v.toObject()));
    // A plain list is one page.
    out.hasNextPage =
        !data.isArray() || envelope.contains(QLatin1String("meta"))
            ? envelope.value(QLatin1String("meta")).toObject().value(QLatin1String("hasNextPage")).toBool()
            : false;
    co_return out;
}

} // namespace norvak::portal
