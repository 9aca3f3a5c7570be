/*
 * Wraps the notification event and batch endpoints in coroutines that each build a path and JSON
 * body, then await send. send picks GET, PATCH or POST on the shared ApiClient, adds an
 * Idempotency-Key header when a key is given, unwraps the envelope's data and rethrows any
 * ApiError with the operation's user text. Single-event calls go through eventCall, which
 * normalizes the data into a NotificationEvent, while batch calls return the raw data object. The
 * free functions choose the user text: the envelope code's table message first, then a local
 * check's own message, then the general message rules with unfit service text replaced by the
 * fallback.
 */
#include "app/notifications/events/event_service.h"

#include "app/core/api/envelope.h"
#include "app/core/i18n/localization.h"

namespace norvak::notifications {

namespace {

// Builds "/norvak/notification-events/<id>" with an optional "/<action>" suffix, so eventPath(id,
// "approve") yields ".../<id>/approve". The id goes through requireId with the label "Bildirim"
// before it is joined, and an empty action leaves no trailing slash.
QString eventPath(const QString &eventId, const QString &action = {})
{
    QString path = QStringLiteral("/norvak/notification-events/") + requireId(eventId, QStringLiteral("Bildirim"));
    if (!action.isEmpty())
        path += u'/' + action;
    return path;
}

// Same shape as eventPath for the batch endpoints, with the label "Toplu bilgilendirme" given to
// requireId.
QString batchPath(const QString &batchId, const QString &action = {})
{
    QString path = QStringLiteral("/norvak/notification-event-batches/") +
                   requireId(batchId, QStringLiteral("Toplu bilgilendirme"));
    if (!action.isEmpty())
        path += u'/' + action;
    return path;
}

// Both digests must pass isDigest; one bad value is enough to throw the checkFailure, so
// approveEvent and reviseEvent never reach the network with an unchecked hash.
void requireDigests(const QString &requestHash, const QString &contentHash)
{
    if (!isDigest(requestHash) || !isDigest(contentHash))
        throw checkFailure(QStringLiteral("Onaylanacak içerik doğrulanamadı. Kaydı yeniden açıp inceleyin."));
}

} // namespace

// Returns an empty string when the exception carries no envelope. Otherwise code, errorCode and
// error.code are tried in that order, and the first non-blank string wins as it stands, untrimmed.
// For {"code": "  ", "errorCode": "E1"} the result is "E1"; a numeric code is skipped.
QString envelopeErrorCode(const std::exception &error)
{
    const auto envelope = core::envelopeOf(error);
    if (!envelope)
        return {};
    for (const QJsonValue &v : {envelope->value(QLatin1String("code")), envelope->value(QLatin1String("errorCode")),
                                envelope->value(QLatin1String("error")).toObject().value(QLatin1String("code"))}) {
        if (v.isString() && !v.toString().trimmed().isEmpty())
            return v.toString();
    }
    return {};
}

// Chooses the user text in three steps: a known envelope code mapped by deliveryErrorMessage, then
// the userMessage of a check made on this side, then core::messageForError with the caller's
// fallback.
QString notificationErrorMessage(const std::exception &error, const QString &fallback, const core::Localization &texts)
{
    const QString code = envelopeErrorCode(error);
    if (!code.isEmpty()) {
        // An empty table entry means the code has no text here, so the later steps still run.
        const QString table = deliveryErrorMessage(code);
        if (!table.isEmpty())
            return table;
    }
    // A check made on this side already carries its Turkish text.
    if (const auto *api = dynamic_cast<const core::ApiError *>(&error);
        api && api->status() == 0 && api->kind() == core::FailureKind::Envelope && !api->userMessage().isEmpty() &&
        !core::envelopeOf(error))
        return api->userMessage();
    // Any std::exception reaches this step, including errors that are not an ApiError.
    const QString message = core::messageForError(error, fallback, texts);
    // Texts the service wrote itself are shown only when they are Turkish; the client's own
    // messages (network, time-out, status rules) are.
    const auto *api = dynamic_cast<const core::ApiError *>(&error);
    const auto envelope = core::envelopeOf(error);
    // The text counts as the service's own when it equals the ApiError's message or the envelope's
    // "message" field. Only such text is screened by isPresentableServerText, so texts made on
    // this side pass through untouched.
    const bool fromService = (api && message == api->message()) ||
                             (envelope && message == envelope->value(QLatin1String("message")).toString());
    if (fromService && !isPresentableServerText(message))
        return fallback;
    return message;
}

QString approvalErrorMessage(const std::exception &error, const core::Localization &texts)
{
    // A 409 is answered with kApprovalConflict before any envelope code is looked at, so it wins
    // even over a table message.
    if (const auto *api = dynamic_cast<const core::ApiError *>(&error); api && api->status() == 409)
        return kApprovalConflict;
    const QString message = notificationErrorMessage(error, kApprovalFallback, texts);
    // A blank result is replaced, so the caller always has approval text to show.
    return message.trimmed().isEmpty() ? kApprovalFallback : message;
}

// Parameters are taken by value because the coroutine keeps them in its frame across the awaits,
// where references from the caller could dangle. Any method other than GET or PATCH is sent as
// POST.
QCoro::Task<QJsonValue> NotificationEventService::send(QByteArray method, QString path, QJsonValue body, QString key,
                                                       QString fallback)
{
    core::ApiClient &api = m_api;
    core::RequestOptions options;
    if (!key.isEmpty())
        options.headers.append({QByteArrayLiteral("Idempotency-Key"), key.toUtf8()});
    try {
        QJsonObject envelope;
        if (method == "GET")
            envelope = co_await api.apiGet(path, options);
        else if (method == "PATCH")
            envelope = co_await api.apiPatch(path, body, options);
        else
            envelope = co_await api.apiPost(path, body, options);
        // An envelope with success false is turned into an ApiError inside the try, so it is
        // caught below and gets the same user-message treatment as a transport failure. An empty
        // service message becomes kNotificationRequestFailed.
        if (!envelope.value(QLatin1String("success")).toBool()) {
            const QString message = envelope.value(QLatin1String("message")).toString();
            throw core::ApiError::fromEnvelope(envelope, message.isEmpty() ? kNotificationRequestFailed : message);
        }
        co_return envelope.value(QLatin1String("data"));
    } catch (const core::ApiError &error) {
        // The error is copied so a user message can be attached. Exceptions of other types are not
        // caught and propagate unchanged.
        core::ApiError failed = error;
        failed.setUserMessage(notificationErrorMessage(error, fallback, api.texts()));
        throw failed;
    }
}

// Shared tail of the single-event calls. Data that is not a JSON object becomes an empty
// QJsonObject before normalizeEvent sees it.
QCoro::Task<NotificationEvent> NotificationEventService::eventCall(QByteArray method, QString path, QJsonValue body,
                                                                   QString key, QString fallback)
{
    const QJsonValue data =
        co_await send(std::move(method), std::move(path), std::move(body), std::move(key), std::move(fallback));
    co_return normalizeEvent(data.toObject());
}

QCoro::Task<NotificationEvent> NotificationEventService::createDraftEvent(EventInput input, QString key)
{
    // The idempotency key goes both into the body built by buildEventRequest and, through
    // eventCall, into the header.
    const QJsonObject request = buildEventRequest(input, key);
    co_return co_await eventCall("POST", QStringLiteral("/norvak/notification-events/draft"), request, key);
}

QCoro::Task<NotificationEvent> NotificationEventService::updateDraftEvent(QString eventId, EventInput input)
{
    const QString path = eventPath(eventId, QStringLiteral("draft"));
    // The checked event id takes the place that createDraftEvent gives to the key when the body is
    // built. The PATCH sends no Idempotency-Key header.
    const QJsonObject request = buildEventRequest(input, requireId(eventId, QStringLiteral("Bildirim")));
    co_return co_await eventCall("PATCH", path, request);
}

QCoro::Task<NotificationEvent> NotificationEventService::submitDraftEvent(QString eventId, QString requestHash)
{
    // The hash is checked before the path is built, so a bad hash fails before the event id is
    // checked.
    if (!isDigest(requestHash))
        throw checkFailure(QStringLiteral("Gönderilecek taslağın içerik kimliği doğrulanamadı."));
    const QString path = eventPath(eventId, QStringLiteral("submit"));
    co_return co_await eventCall("POST", path, QJsonObject{{QStringLiteral("expectedRequestHash"), requestHash}});
}

QCoro::Task<NotificationEvent> NotificationEventService::createManualEvent(EventInput input, QString key)
{
    const QJsonObject request = buildEventRequest(input, key);
    co_return co_await eventCall("POST", QStringLiteral("/norvak/notification-events/manual"), request, key);
}

QCoro::Task<NotificationEvent> NotificationEventService::event(QString eventId)
{
    const QString path = eventPath(eventId);
    co_return co_await eventCall("GET", path, {});
}

QCoro::Task<NotificationEvent> NotificationEventService::approveEvent(QString eventId, QString requestHash,
                                                                      QString contentHash)
{
    requireDigests(requestHash, contentHash);
    const QString path = eventPath(eventId, QStringLiteral("approve"));
    const QJsonObject body{{QStringLiteral("expectedRequestHash"), requestHash},
                           {QStringLiteral("expectedContentHash"), contentHash}};
    // Passes kApprovalFallback instead of eventCall's default fallback, so a failed approval shows
    // approval text.
    co_return co_await eventCall("POST", path, body, {}, kApprovalFallback);
}

QCoro::Task<ApproveManyResult> NotificationEventService::approveManyEvents(std::vector<ApprovalItem> items)
{
    const QJsonObject request = buildApproveManyRequest(items);
    const QJsonValue data = co_await send("POST", QStringLiteral("/norvak/notification-events/approve-many"), request,
                                          {}, QStringLiteral("Toplu onay tamamlanamadı."));
    const QJsonObject o = data.toObject();
    // Missing counts read as 0, and a missing results member reads as an empty array.
    co_return ApproveManyResult{o.value(QLatin1String("approvedCount")).toInt(),
                                o.value(QLatin1String("failedCount")).toInt(),
                                o.value(QLatin1String("results")).toArray()};
}

QCoro::Task<NotificationEvent> NotificationEventService::reviseEvent(QString eventId, QString instruction,
                                                                     QString requestHash, QString contentHash,
                                                                     QString key)
{
    requireDigests(requestHash, contentHash);
    const QString path = eventPath(eventId, QStringLiteral("revisions"));
    // Only the instruction is trimmed; the digests are sent as given once requireDigests has
    // accepted them.
    const QJsonObject body{{QStringLiteral("instruction"), instruction.trimmed()},
                           {QStringLiteral("expectedRequestHash"), requestHash},
                           {QStringLiteral("expectedContentHash"), contentHash}};
    co_return co_await eventCall("POST", path, body, key);
}

QCoro::Task<NotificationEvent> NotificationEventService::cancelEvent(QString eventId)
{
    const QString path = eventPath(eventId, QStringLiteral("cancel"));
    co_return co_await eventCall("POST", path, QJsonObject{});
}

QCoro::Task<NotificationEvent> NotificationEventService::retryEvent(QString eventId)
{
    const QString path = eventPath(eventId, QStringLiteral("retry"));
    co_return co_await eventCall("POST", path, QJsonObject{});
}

QCoro::Task<QJsonObject> NotificationEventService::previewManualBatch(BatchInput input)
{
    const QJsonObject request = buildBatchRequest(input);
    // Batch calls bypass eventCall and return the data object without normalizing it.
    const QJsonValue data = co_await send("POST", QStringLiteral("/norvak/notification-event-batches/manual/preview"),
                                          request, {}, kNotificationRequestFailed);
    co_return data.toObject();
}

QCoro::Task<QJsonObject> NotificationEventService::createManualBatch(BatchInput input, QString key)
{
    const QJsonObject request = buildBatchRequest(input);
    const QJsonValue data = co_await send("POST", QStringLiteral("/norvak/notification-event-batches/manual"), request,
                                          key, kNotificationRequestFailed);
    co_return data.toObject();
}

QCoro::Task<QJsonObject> NotificationEventService::manualBatch(QString batchId)
{
    const QString path = batchPath(batchId);
    const QJsonValue data = co_await send("GET", path, {}, {}, kNotificationRequestFailed);
    co_return data.toObject();
}

QCoro::Task<QJsonObject> NotificationEventService::approveManualBatch(QString batchId, QString requestHash)
{
    // As in submitDraftEvent, the digest is checked before the batch id. The approval then uses
    // kApprovalFallback.
    if (!isDigest(requestHash))
        throw checkFailure(
            QStringLiteral("Toplu bilgilendirme içeriği doğrulanamadı. Önizlemeyi yenileyip tekrar deneyin."));
    const QString path = batchPath(batchId, QStringLiteral("approve"));
    const QJsonValue data = co_await send(
        "POST", path, QJsonObject{{QStringLiteral("expectedRequestHash"), requestHash}}, {}, kApprovalFallback);
    co_return data.toObject();
}

} // namespace norvak::notifications
