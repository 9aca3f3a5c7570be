/*
 * Builds the approved-knowledge and approved-translation requests and turns each answer into the
 * model types the knowledge screen uses. Every public call goes through send, which picks GET or
 * POST from the method text, unwraps the envelope's "data" and throws a core::ApiError when
 * "success" is not true. Translation calls build their path through translationPath, so a
 * malformed id throws before any request is made. The ids, hashes and idempotency keys the caller
 * passes are sent unchanged, except that case and client ids are sent as JSON numbers in generate.
 */
#include "app/notifications/knowledge/knowledge_service.h"

#include "app/core/api/api_error.h"
#include "app/notifications/events/event_requests.h"

#include <QJsonArray>
#include <QUrl>

namespace norvak::notifications {

QString translationPath(const QString &translationId, const QString &action)
{
    // safeTranslationId's result decides validity: an empty result means the id is rejected, and
    // the request is never sent.
    const QString id = safeTranslationId(translationId);
    if (id.isEmpty())
        throw checkFailure(QStringLiteral("Çeviri kimliği geçersiz."));
    // The whole id is percent-encoded into a single path segment, so a '/' or '?' inside it cannot
    // add segments or a query; the action, such as "approve", is appended as one more segment only
    // when given.
    QString path = QStringLiteral("/norvak/approved-translations/") + QString::fromLatin1(QUrl::toPercentEncoding(id));
    if (!action.isEmpty())
        path += u'/' + action;
    return path;
}

// Any method text other than "GET" is sent as a POST with the body; GET ignores the body.
QCoro::Task<QJsonValue> KnowledgeService::send(QByteArray method, QString path, QJsonValue body,
                                               core::RequestOptions options)
{
    core::ApiClient &api = m_api;
    QJsonObject envelope;
    if (method == "GET")
        envelope = co_await api.apiGet(path, options);
    else
        envelope = co_await api.apiPost(path, body, options);
    // A refused envelope keeps its own message when it has one and otherwise uses
    // kTranslationFailed, so the screen always has text to show.
    if (!envelope.value(QLatin1String("success")).toBool()) {
        const QString message = envelope.value(QLatin1String("message")).toString();
        throw core::ApiError::fromEnvelope(envelope, message.isEmpty() ? kTranslationFailed : message);
    }
    co_return envelope.value(QLatin1String("data"));
}

// Both ids go through requireId, which names the entity in its error ("Dava", "Müvekkil"), before
// they are sent as query items.
QCoro::Task<std::optional<ApprovedKnowledge>> KnowledgeService::current(QString caseId, QString clientId)
{
    core::RequestOptions options;
    options.query.addQueryItem(QStringLiteral("caseId"), requireId(QJsonValue(caseId), QStringLiteral("Dava")));
    options.query.addQueryItem(QStringLiteral("clientId"), requireId(QJsonValue(clientId), QStringLiteral("Müvekkil")));
    const QJsonValue data = co_await send("GET", QStringLiteral("/norvak/approved-knowledge"), {}, options);
    // A missing, non-object or empty "data" means the client has no approved knowledge yet, which
    // is reported as nullopt rather than as an error.
    if (!data.isObject() || data.toObject().isEmpty())
        co_return std::nullopt;
    co_return parseKnowledge(data.toObject());
}

QCoro::Task<ApprovedTranslation> KnowledgeService::generate(GenerateRequest r)
{
    const QString caseId = requireId(QJsonValue(r.caseId), QStringLiteral("Dava"));
    const QString clientId = requireId(QJsonValue(r.clientId), QStringLiteral("Müvekkil"));
    // The validated ids are sent as JSON numbers through toLongLong; the source language is always
    // kSourceLanguage, and the revision defaults to 1 from GenerateRequest.
    QJsonObject body{{QStringLiteral("caseId"), caseId.toLongLong()},
                     {QStringLiteral("clientId"), clientId.toLongLong()},
                     {QStringLiteral("sourceLanguage"), kSourceLanguage},
                     {QStringLiteral("targetLanguage"), r.targetLanguage},
                     {QStringLiteral("expectedApprovalContentHash"), r.expectedApprovalContentHash},
                     {QStringLiteral("idempotencyKey"), r.idempotencyKey},
                     {QStringLiteral("revision"), r.revision}};
    // The revisionRequest block is added only for an AI revision of an existing translation. Its
    // instruction is trimmed, so leading and trailing whitespace never reaches the server.
    if (!r.revisionOf.isEmpty()) {
        body.insert(QStringLiteral("revisionRequest"),
                    QJsonObject{{QStringLiteral("translationId"), r.revisionOf},
                                {QStringLiteral("expectedTranslationHash"), r.expectedTranslationHash},
                                {QStringLiteral("instruction"), r.instruction.trimmed()}});
    }
    const QJsonValue data = co_await send("POST", QStringLiteral("/norvak/approved-translations"), body, {});
    co_return parseTranslation(data.toObject());
}

QCoro::Task<ApprovedTranslation> KnowledgeService::translation(QString translationId)
{
    const QString path = translationPath(translationId);
    const QJsonValue data = co_await send("GET", path, {}, {});
    co_return parseTranslation(data.toObject());
}

QCoro::Task<ApprovedTranslation> KnowledgeService::approve(QString translationId,
                                                           QString expectedSourceApprovalContentHash,
                                                           QString expectedTranslationHash, QString reviewedText)
{
    // The reviewed text is trimmed before approval, and both expected hashes travel with it so the
    // server can check them against its current versions.
    const QString path = translationPath(translationId, QStringLiteral("approve"));
    const QJsonObject body{{QStringLiteral("expectedSourceApprovalContentHash"), expectedSourceApprovalContentHash},
                           {QStringLiteral("expectedTranslationHash"), expectedTranslationHash},
                           {QStringLiteral("reviewedText"), reviewedText.trimmed()}};
    const QJsonValue data = co_await send("POST", path, body, {});
    co_return parseTranslation(data.toObject());
}

QCoro::Task<PreparedNotification> KnowledgeService::prepare(QString translationId, QString expectedTranslationHash,
                                                            QStringList channels, QString idempotencyKey)
{
    // The Idempotency-Key header is added only for a non-empty key; an empty key sends the request
    // without one.
    const QString path = translationPath(translationId, QStringLiteral("prepare-notification"));
    core::RequestOptions options;
    if (!idempotencyKey.isEmpty())
        options.headers.append({QByteArrayLiteral("Idempotency-Key"), idempotencyKey.toUtf8()});
    const QJsonObject body{{QStringLiteral("expectedTranslationHash"), expectedTranslationHash},
                           {QStringLiteral("channels"), QJsonArray::fromStringList(channels)}};
    const QJsonValue data = co_await send("POST", path, body, options);
    // The created event may come nested under "event" or as the data object itself; the nested
    // form wins when it is present and non-empty.
    QJsonObject event = data.toObject().value(QLatin1String("event")).toObject();
    if (event.isEmpty())
        event = data.toObject();
    const QJsonValue id = event.value(QLatin1String("id"));
    // A numeric id is turned into decimal text, so 42 becomes "42"; a string id is kept as it is,
    // and any other type gives an empty string.
    co_return PreparedNotification{id.isDouble() ? QString::number(id.toInteger()) : id.toString(),
                                   event.value(QLatin1String("status")).toString()};
}

} // namespace norvak::notifications
