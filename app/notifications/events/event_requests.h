#pragma once
// The checks and shapes of what the event screens send: ids, schedules, the single event request
// and the batch request. Every check runs before any request and stops with its Turkish message
// (a core::ApiError whose userMessage() is that message); nothing partial is sent.
#include "app/core/api/api_error.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace norvak::notifications {

// A failure found on this side, before sending.
core::ApiError checkFailure(const QString &message);

// An id that may be sent (and put into a path): a whole number or text of decimal digits only,
// between 1 and 2^53 − 1. `true`, "0x10", "1e3", "1.5" or ".." are refused with
// "{label} kimliği geçersiz."; null, undefined and empty text stay absent. The id comes back as
// canonical decimal text.
std::optional<QString> checkId(const QJsonValue &value, const QString &label);
// An id that must be present (a path segment): absent is refused like a malformed one.
QString requireId(const QJsonValue &value, const QString &label);

inline const QString kScheduleInvalid = QStringLiteral("Gönderim zamanı geçerli bir tarih ve saat olmalıdır.");
// Blank: send right after approval (nothing). "YYYY-MM-DDTHH:MM[:SS]": Istanbul wall-clock time,
// refused when that time never existed there (the hour skipped when summer time began). ISO text
// with "Z" or an offset: that instant. Anything else — a zone-less form with a space, a date
// alone — would put the message at a guessed instant and is refused. The result is UTC ISO text.
std::optional<QString> parseSchedule(const QString &text,
                                     const QByteArray &zone = QByteArrayLiteral("Europe/Istanbul"));

// "{prefix}-{uuid}".
QString makeIdempotencyKey(const QString &prefix);

struct EventInput {
    QJsonValue clientId, caseId;
    QString documentId;
    QString subject, body;
    QStringList channels;
    QMap<QString, QString> recipients; // channel → destination
    QString sourceType, sourceId;
    QString scheduledAt; // as typed
};
// The event request; fallbackSourceId is the idempotency key on create, the event id on update.
QJsonObject buildEventRequest(const EventInput &input, const QString &fallbackSourceId);

struct BatchTargetInput {
    QString targetKey;
    QJsonValue clientId, caseId;
    QString topic;
    QString targetLanguage;
    QStringList documentIds;
    QString subject, body;
    std::optional<QStringList> channels;
};
struct BatchInput {
    QString topic;
    QString subject, body;
    QStringList channels;
    QString sourceVersion;
    QString scheduledAt; // as typed
    std::vector<BatchTargetInput> targets;
};
inline constexpr int kBatchTargetLimit = 50;
inline constexpr int kTargetDocumentLimit = 20;
// The batch request after the checks, in their order.
QJsonObject buildBatchRequest(const BatchInput &input);

struct ApprovalItem {
    QString eventId, requestHash, contentHash;
};
// The approve-many items: 1 to 50, each with a checked id and two well-formed digests.
QJsonObject buildApproveManyRequest(const std::vector<ApprovalItem> &items);

} // namespace norvak::notifications
