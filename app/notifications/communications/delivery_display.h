#pragma once
// How one delivery record is shown: whether it failed, may be re-sent, may have reached the
// client already (then never re-sent from here), the failure headline, reason and retry note, the
// waiting notice and the status chip. The list, the detail and the approval center share it.
#include "app/ui/components/common.h"

#include <QJsonObject>
#include <QString>

namespace norvak::notifications {

struct DeliveryDisplay {
    QString status;
    bool failed = false;
    bool approvedNotQueued = false;
    bool retryable = false;     // failed with an event, or approved but not queued
    QString retryLabel;         // "Kuyruğa al" or "Tekrar gönder"
    bool outcomeUnknown = false;
    QString outcomeUnknownNote;
    bool autoRetry = false;     // the service will try again by itself
    QString headline, reason, retryNote; // failed only
    QString waitingNotice;      // not failed: the code's message, if any
    QString chipLabel;
    ui::components::Tone chipTone = ui::components::Tone::Neutral;
    bool chipMark = false;      // DELIVERED and READ
    QString popoverText;        // failed: the reason

    // A retry may be sent: retryable and not outcome-unknown.
    bool canRetry() const { return retryable && !outcomeUnknown; }
    // The contact data of the client is the problem.
    bool contactProblem() const;
};

inline const QString kOutcomeUnknownNote = QStringLiteral(
    "Sağlayıcı bu gönderimin sonucunu doğrulamadı. Mesaj iletilmiş olabileceği için tekrar gönderim kapalıdır; alıcıyla "
    "teyit edip yeni bir bilgilendirme oluşturun.");
inline const QString kDeliveryReasonFallback = QStringLiteral(
    "Gönderim sağlayıcısı teslimatı tamamlayamadı. Göndermeden önce iletişim ayarlarını kontrol edin.");
inline const QString kChipPopoverFallback =
    QStringLiteral("Gönderim tamamlanamadı. Ayrıntı sayfasından iletişim ayarlarını kontrol edin.");

// nowMs is not needed: every text depends on the record alone. Dates use Istanbul time.
DeliveryDisplay describeDelivery(const QJsonObject &record);

// The status chip of a record: a failed one has a popover with the reason, opened by hover, focus
// or click in the stylesheet (no page script). idPrefix: unique per row.
ui::Node deliveryStatusChip(const DeliveryDisplay &display, const QString &idPrefix);

} // namespace norvak::notifications
