/*
 * Sends the hearing requests through the shared API client and unwraps the service's reply
 * envelope. Every public operation goes through call, which picks the HTTP verb, throws when the
 * envelope reports failure and returns the envelope's data field. Paths are built under the case,
 * with ids percent-encoded. List answers are taken either as a bare array or as an object holding
 * items. Errors are rethrown with a user message from the client, falling back to each operation's
 * own Turkish text.
 */
#include "app/hearings/hearing_service.h"

#include "app/core/api/api_error.h"
#include "app/hearings/hearing_model.h"

#include <QUrl>

namespace norvak::hearings {

namespace {

// Percent-encodes the whole id, including any slash, so it stays one path segment.
QString encoded(const QString &id)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// For example, case "a b" gives "/norvak/cases/a%20b/hearing".
QString casePath(const QString &caseId)
{
    return QStringLiteral("/norvak/cases/") + encoded(caseId) + QStringLiteral("/hearing");
}

} // namespace

// Any method other than GET, POST or PATCH is sent as DELETE, and a missing body goes out as an
// empty object.
QCoro::Task<QJsonValue> HearingService::call(QByteArray method, QString path, std::optional<QJsonObject> body,
                                             QUrlQuery query, QString fallback)
{
    core::ApiClient &api = m_api;
    try {
        core::RequestOptions options;
        options.query = query;
        QJsonObject envelope;
        if (method == "GET")
            envelope = co_await api.apiGet(path, options);
        else if (method == "POST")
            envelope = co_await api.apiPost(path, body.value_or(QJsonObject{}), options);
        else if (method == "PATCH")
            envelope = co_await api.apiPatch(path, body.value_or(QJsonObject{}), options);
        else
            envelope = co_await api.apiDelete(path, options);
        // A reply with no success field counts as success, so only an explicit false throws.
        if (!envelope.value(QLatin1String("success")).toBool(true))
            throw core::ApiError::fromEnvelope(envelope, envelope.value(QLatin1String("message")).toString());
        co_return envelope.value(QLatin1String("data"));
    } catch (const core::ApiError &error) {
        // The caught error is const, so a copy carries the new user message.
        core::ApiError failed = error;
        // A refused update names the conflict on its own when the service gave no usable text.
        const QString own =
            error.status() == 409 && method == "PATCH" ? QStringLiteral("Duruşma siz düzenlerken değişti.") : fallback;
        failed.setUserMessage(api.messageForError(error, own));
        throw failed;
    }
}

QCoro::Task<QJsonArray> HearingService::allHearings()
{
    const QJsonValue data =
        co_await call("GET", QStringLiteral("/norvak/hearings"), std::nullopt, {}, kHearingRequestFailed);
    // Data that is neither an array nor an object yields an empty array here.
    if (data.isArray())
        co_return data.toArray();
    co_return data.toObject().value(QLatin1String("items")).toArray();
}

QCoro::Task<QJsonArray> HearingService::hearingHistory(QString caseId, QString hearingId)
{
    QUrlQuery query;
    if (!hearingId.isEmpty())
        query.addQueryItem(QStringLiteral("hearingId"), hearingId);
    const QJsonValue data =
        co_await call("GET", casePath(caseId) + QStringLiteral("/history"), std::nullopt, query, kHearingRequestFailed);
    const QJsonArray entries =
        data.isArray() ? data.toArray() : data.toObject().value(QLatin1String("items")).toArray();
    // The service may answer with every hearing of the case; only this hearing's lines are kept.
    if (hearingId.isEmpty())
        co_return entries;
    QJsonArray kept;
    // Each entry is wrapped in a one-element array so historyOf judges it alone, and a non-empty
    // result means the entry belongs to hearingId.
    for (const QJsonValue &v : entries) {
        if (!historyOf(QJsonArray{v}, hearingId).empty())
            kept.append(v);
    }
    co_return kept;
}

QCoro::Task<QJsonObject> HearingService::createHearing(QString caseId, QJsonObject body)
{
    const QJsonValue data = co_await call("POST", casePath(caseId), body, {}, QStringLiteral("Duruşma kaydedilemedi."));
    co_return data.toObject();
}

QCoro::Task<QJsonObject> HearingService::updateHearing(QString caseId, QString hearingId, QJsonObject body)
{
    const QJsonValue data = co_await call("PATCH", casePath(caseId) + u'/' + encoded(hearingId), body, {},
                                          QStringLiteral("Duruşma kaydedilemedi."));
    co_return data.toObject();
}

QCoro::Task<> HearingService::deleteHearing(QString caseId, QString hearingId)
{
    co_await call("DELETE", casePath(caseId) + u'/' + encoded(hearingId), std::nullopt, {},
                  QStringLiteral("Duruşma silinemedi."));
}

} // namespace norvak::hearings
