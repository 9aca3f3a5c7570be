#pragma once
// The answer envelope every service response shares ({success, message, data, meta, code,
// messageKey, showToUser}) and the message rules that turn any failure into one Turkish sentence.
#include "app/core/api/api_error.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <functional>

namespace norvak::core {

class Localization;

inline const QString kOperationFailedMessage = QStringLiteral("İşlem tamamlanamadı. Lütfen tekrar deneyin.");

// Boolean `success` and text `message`.
bool isEnvelope(const QJsonValue &body);

// The envelope's `data`; fails (ApiError carrying the envelope) when `success` is false or there is
// no `data`, with the envelope's message or the generic one.
QJsonValue unwrapEnvelope(const QJsonValue &body);

// The envelope an error carries, if any.
std::optional<QJsonObject> envelopeOf(const ApiError &error);
std::optional<QJsonObject> envelopeOf(const std::exception &error);

// The Turkish message for a failure, first matching rule: network, time-out, cancellation, the
// status rules of "Request failed with status code N", else the message itself, else the fallback.
QString messageForError(const std::exception &error, const QString &fallback, const Localization &texts);
QString messageForError(const QString &message, FailureKind kind, bool hasEnvelopeMessage, const QString &fallback,
                        const Localization &texts);

// Runs a call; a failure that carries an envelope is answered with that envelope instead.
QCoro::Task<QJsonObject> settleEnvelope(std::function<QCoro::Task<QJsonObject>()> call);

} // namespace norvak::core
