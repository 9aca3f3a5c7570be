/*
 * Checks and unwraps the service's answer envelope and maps any failure to one user-facing
 * message. unwrapEnvelope throws an ApiError that carries the envelope, envelopeOf reads it back,
 * and the message functions prefer that envelope's message over the raw error text before the
 * pattern rules run. settleEnvelope turns such a thrown envelope back into an ordinary result.
 */
#include "envelope.h"

#include "app/core/i18n/localization.h"

#include <QRegularExpression>

namespace norvak::core {

bool isEnvelope(const QJsonValue &body)
{
    if (!body.isObject())
        return false;
    const QJsonObject o = body.toObject();
    // Only the types of success and message are checked; data, meta and the rest may be absent, so
    // {"success":true,"message":""} already qualifies.
    return o.value(QLatin1String("success")).isBool() && o.value(QLatin1String("message")).isString();
}

QJsonValue unwrapEnvelope(const QJsonValue &body)
{
    const QJsonObject envelope = body.toObject();
    const QJsonValue data = envelope.value(QLatin1String("data"));
    // A body that is not an object also lands here: toObject gives an empty object, so the message
    // is empty and the generic text is used. A data of null is present, not undefined, and passes.
    if (!isEnvelope(body) || !envelope.value(QLatin1String("success")).toBool() || data.isUndefined()) {
        QString message = envelope.value(QLatin1String("message")).toString().trimmed();
        if (message.isEmpty())
            message = kOperationFailedMessage;
        throw ApiError::fromEnvelope(envelope, message);
    }
    return data;
}

std::optional<QJsonObject> envelopeOf(const ApiError &error)
{
    return error.envelope();
}

std::optional<QJsonObject> envelopeOf(const std::exception &error)
{
    if (const auto *api = dynamic_cast<const ApiError *>(&error))
        return api->envelope();
    return std::nullopt;
}

QString messageForError(const QString &rawMessage, FailureKind kind, bool hasEnvelopeMessage, const QString &fallback,
                        const Localization &texts)
{
    static const QRegularExpression network(QStringLiteral("^(network error|failed to fetch|load failed|network request failed)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression timeout(QStringLiteral("^timeout of \\d+ms exceeded$"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression cancelled(
        QStringLiteral("^(canceled|cancelled|the operation was aborted\\.?|this operation was aborted)$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression status(QStringLiteral("^Request failed with status code (\\d{3})$"));

    const QString message = rawMessage.trimmed();
    // Each rule matches the raw text or, when no envelope message replaced it, the failure kind;
    // an envelope's own message is therefore matched only by its text.
    if (network.match(message).hasMatch() || (!hasEnvelopeMessage && kind == FailureKind::Network))
        return texts.translate(QStringLiteral("apiErrors.network"), fallback);
    if (timeout.match(message).hasMatch() || (!hasEnvelopeMessage && kind == FailureKind::Timeout))
        return texts.translate(QStringLiteral("apiErrors.timeout"), fallback);
    if (cancelled.match(message).hasMatch() || (!hasEnvelopeMessage && kind == FailureKind::Cancelled))
        return texts.translate(QStringLiteral("apiErrors.canceled"), fallback);
    // Only an exact "Request failed with status code NNN" reaches the switch; for 500 it falls to
    // default and returns the fallback, not the English text.
    if (const auto m = status.match(message); m.hasMatch()) {
        switch (m.captured(1).toInt()) {
        case 401: return texts.translate(QStringLiteral("apiErrors.unauthorized"), fallback);
        case 403: return texts.translate(QStringLiteral("apiErrors.forbidden"), fallback);
        case 404: return texts.translate(QStringLiteral("apiErrors.notFound"), fallback);
        case 429: return texts.translate(QStringLiteral("apiErrors.rateLimited"), fallback);
        case 502:
        case 503: return texts.translate(QStringLiteral("apiErrors.unavailable"), fallback);
        case 504: return texts.translate(QStringLiteral("apiErrors.timeout"), fallback);
        default: return fallback;
        }
    }
    // Any other message, such as an envelope's own sentence, is shown unchanged.
    return message.isEmpty() ? fallback : message;
}

QString messageForError(const std::exception &error, const QString &fallback, const Localization &texts)
{
    const auto *api = dynamic_cast<const ApiError *>(&error);
    const std::optional<QJsonObject> envelope = api ? api->envelope() : std::nullopt;
    const QString envelopeMessage = envelope ? envelope->value(QLatin1String("message")).toString().trimmed() : QString();
    const QString message = !envelopeMessage.isEmpty() ? envelopeMessage
                            : api                      ? api->message()
                                                       : QString::fromUtf8(error.what());
    // An exception that is not an ApiError uses what() and counts as Http, so only the text rules
    // can match it.
    return messageForError(message, api ? api->kind() : FailureKind::Http, !envelopeMessage.isEmpty(), fallback, texts);
}

QCoro::Task<QJsonObject> settleEnvelope(std::function<QCoro::Task<QJsonObject>()> call)
{
    try {
        co_return co_await call();
    } catch (const ApiError &error) {
        // A refused envelope, such as one with success false, becomes the result; every other
        // error is rethrown unchanged.
        if (auto envelope = error.envelope())
            co_return *envelope;
        throw;
    }
}

} // namespace norvak::core
