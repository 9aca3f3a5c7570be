#pragma once
// The notification event as the screens read it, the status vocabulary events and delivery
// records share (labels, tones, groups), the delivery error codes and the rule that decides
// whether a text from the service may be shown to a user.
#include "app/ui/components/common.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace norvak::notifications {

struct ApprovalDelivery {
    QString id; // empty when the service sent none
    QString channel;
    std::optional<QString> destination, title, bodyText;
};

struct NotificationEvent {
    QString id;
    QString clientId; // empty without a client
    std::optional<QString> caseId;
    std::optional<QString> documentId; // only for DOCUMENT sources
    std::optional<QString> sourceType; // DOCUMENT, CASE, MANUAL, HEARING, APPROVED_TRANSLATION
    std::optional<QString> sourceId;
    QString subject, body;
    QStringList channels; // deliveries first, then the metadata's, EMAIL/SMS/WHATSAPP only
    QString status;
    QString idempotencyKey;
    QString requestHash, approvalContentHash;
    std::vector<ApprovalDelivery> approvalDeliveries;
    QMap<QString, std::optional<QString>> recipients; // channel → destination
    bool queueAccepted = false;
    std::optional<QString> scheduledAt;
    QString createdAt, updatedAt;
    std::optional<QString> errorCode, errorMessage;
};

// An event answer's `data` ({event, deliveries, queueAccepted}) as one event. Metadata that is not
// an object (or the JSON text of one) counts as empty.
NotificationEvent normalizeEvent(const QJsonObject &data);

// Digests travel as exactly 64 hexadecimal characters, either case.
bool isDigest(const QString &text);

// "Taslak", "Onay bekliyor", "Onaylandı · sıraya alınmayı bekliyor"…; every status ending in
// FAILED reads "Başarısız". Unknown statuses are shown as sent.
QString notificationStatusLabel(const QString &status);
ui::components::Tone notificationStatusTone(const QString &status);
bool isFailedStatus(const QString &status);
bool isInFlightStatus(const QString &status);
bool isWaitingStatus(const QString &status);
bool isDoneStatus(const QString &status);

// "Belge", "Duruşma", "Dava", "Elle oluşturuldu", "Onaylı çeviri"; else "".
QString sourceTypeLabel(const QString &sourceType);

// Plain (not Turkish) upper-casing: "whatsapp_window_closed" must read WHATSAPP_WINDOW_CLOSED,
// which Turkish rules would turn into "WHATSAPP_WİNDOW_CLOSED".
QString normalizeErrorCode(const QString &code);
// The table's message for a code, else the fallback (which may be empty).
QString deliveryErrorMessage(const QString &code, const QString &fallback = {});
// A message may have reached the client: never offered a resend.
bool isOutcomeUnknownCode(const QString &code);

// Whether a server text is Turkish enough to show: a Turkish letter (ç ğ ı ö ş ü, Ç Ğ İ Ö Ş Ü —
// never the plain "I") or one of a few common Turkish words.
bool isPresentableServerText(const QString &text);

} // namespace norvak::notifications
