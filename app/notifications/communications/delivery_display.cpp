/*
 * Turns one delivery record, a JSON object, into display state and then into its status chip.
 * describeDelivery reads the status, error code, message, channel and retry fields and sets the
 * flags for every record. It then fills either the failure headline, reason and retry note, or the
 * waiting notice and chip tone. deliveryStatusChip renders that result and wraps a failed chip in
 * a popover that the keyboard can reach. contactProblem compares against headline texts that
 * failureHeadline and headlineForCode produce, so those literals must stay in step.
 */
#include "app/notifications/communications/delivery_display.h"

#include "app/core/format/formatters.h"
#include "app/core/format/turkish_text.h"
#include "app/notifications/events/event_model.h"
#include "app/ui/components/basics.h"

#include <QHash>
#include <QJsonValue>

namespace norvak::notifications {

namespace {

using ui::components::Tone;

// A string counts only if it is non-blank after trimming, and any number counts, zero included;
// null, booleans, arrays, objects and missing keys count as absent.
bool hasValue(const QJsonValue &value)
{
    if (value.isString())
        return !value.toString().trimmed().isEmpty();
    return value.isDouble();
}

std::optional<int> count(const QJsonValue &value)
{
    // A JSON number is truncated by the int cast, so 2.9 gives 2; anything else is parsed as text,
    // so "3" gives 3 while a missing key, "", "abc" or "2.5" give nullopt.
    if (value.isDouble())
        return int(value.toDouble());
    bool ok = false;
    const int parsed = value.toString().trimmed().toInt(&ok);
    return ok ? std::optional<int>(parsed) : std::nullopt;
}

QString headlineForCode(const QString &code)
{
    // Built once on first call, and codes are matched exactly, so case matters; several codes
    // share one headline, and an unknown code yields an empty string, which the caller reads as no
    // match.
    static const QHash<QString, QString> table{
        {QStringLiteral("WHATSAPP_SESSION_OFFLINE"), QStringLiteral("WhatsApp bağlantısı aktif değil")},
        {QStringLiteral("WHATSAPP_SESSION_OFFLINE_TIMEOUT"), QStringLiteral("WhatsApp bağlantısı aktif değil")},
        {QStringLiteral("WHATSAPP_SESSION_OFFLINE_WARNED"), QStringLiteral("WhatsApp bağlantısı aktif değil")},
        {QStringLiteral("SESSION_OFFLINE"), QStringLiteral("WhatsApp bağlantısı aktif değil")},
        {QStringLiteral("WHATSAPP_WINDOW_CLOSED"), QStringLiteral("WhatsApp mesaj penceresi kapalı")},
        {QStringLiteral("PROVIDER_RETRYABLE"), QStringLiteral("Servis geçici olarak yanıt vermedi")},
        {QStringLiteral("TIMEOUT"), QStringLiteral("Servis geçici olarak yanıt vermedi")},
        {QStringLiteral("SERVICE_UNAVAILABLE"), QStringLiteral("Servis geçici olarak yanıt vermedi")},
        {QStringLiteral("PROVIDER_NOT_CONFIGURED"), QStringLiteral("Kanal ayarları eksik")},
        {QStringLiteral("PROVIDER_AUTH_REJECTED"), QStringLiteral("Kanal giriş bilgileri reddedildi")},
        {QStringLiteral("SMS_SENDER_MISMATCH"), QStringLiteral("SMS başlığı kontrol edilmeli")},
        {QStringLiteral("CONTACT_MISSING"), QStringLiteral("İletişim bilgisi eksik")},
        {QStringLiteral("CHANNEL_OPTED_OUT"), QStringLiteral("Müvekkil bu kanalı kapattı")},
        {QStringLiteral("CHANNEL_DISABLED"), QStringLiteral("Kanal etkin değil")},
        {QStringLiteral("MESSAGE_TOO_LONG"), QStringLiteral("Mesaj bu kanal için çok uzun")},
        {QStringLiteral("QUOTA_EXHAUSTED"), QStringLiteral("Gönderim krediniz kalmadı")},
        {QStringLiteral("PROVIDER_OUTCOME_UNKNOWN"), QStringLiteral("Teslim sonucu doğrulanamadı")},
        {QStringLiteral("SEND_ATTEMPT_ALREADY_RECORDED"), QStringLiteral("Teslim sonucu doğrulanamadı")},
        {QStringLiteral("RECIPIENT_CHANGED"), QStringLiteral("Alıcı bilgisi değişti; yeniden onay gerekli")},
        {QStringLiteral("TRANSLATION_REQUIRED"), QStringLiteral("Çeviri tamamlanamadı")},
    };
    return table.value(code);
}

// The checks run in a fixed priority order, and the first match wins. For example, code
// CONTACT_MISSING with a message containing "numara" and "geçersiz" gets the phone headline, not
// the table's missing-contact one, and autoRetry overrides even that.
QString failureHeadline(const QString &code, const QString &message, bool autoRetry, const QString &channel)
{
    if (autoRetry)
        return QStringLiteral("Gönderim tekrar denenecek");
    // The keywords below are lowercase, so the message is lowercased with core::turkishLower
    // before matching.
    const QString lower = core::turkishLower(message);
    // This is a plain substring test, so a keyword also matches inside a longer word.
    auto has = [&lower](const char *word) { return lower.contains(QString::fromUtf8(word)); };
    if (has("numara") && (has("geçersiz") || has("hatalı")))
        return QStringLiteral("Telefon numarası geçersiz");
    if (code == QLatin1String("ENVELOPE_REJECTED") ||
        ((has("alıcı adres") || has("e-posta adres")) && (has("geçersiz") || has("reddet"))))
        return QStringLiteral("E-posta adresi geçersiz");
    if (const QString fromTable = headlineForCode(code); !fromTable.isEmpty())
        return fromTable;
    // These codes, or any message mentioning smtp, are reached only when the code has no table
    // headline.
    if (code == QLatin1String("HOST_NOT_FOUND") || code == QLatin1String("CONNECTION_REFUSED") ||
        code == QLatin1String("TLS_FAILED") || has("smtp"))
        return QStringLiteral("E-posta sunucusu ayarları kontrol edilmeli");
    // The channel is compared exactly, so "sms" in lower case falls through to the generic
    // headline.
    if (channel == QLatin1String("SMS"))
        return QStringLiteral("SMS gönderilemedi");
    if (channel == QLatin1String("EMAIL"))
        return QStringLiteral("E-posta gönderilemedi");
    if (channel == QLatin1String("WHATSAPP"))
        return QStringLiteral("WhatsApp mesajı gönderilemedi");
    return QStringLiteral("Gönderim tamamlanamadı");
}

// The order is: the server text for the two listed codes if it is presentable, then the code's own
// message, then any presentable server text, then the fixed fallback, so the result is never
// blank.
QString failureReason(const QString &code, const QString &message)
{
    const QString trimmed = message.trimmed();
    const bool presentable = isPresentableServerText(trimmed);
    if ((code == QLatin1String("PROVIDER_REJECTED") || code == QLatin1String("SMS_SENDER_MISMATCH")) && presentable)
        return trimmed;
    if (const QString fromTable = deliveryErrorMessage(code); !fromTable.isEmpty())
        return fromTable;
    if (presentable)
        return trimmed;
    return kDeliveryReasonFallback;
}

} // namespace

// Records that have not failed keep an empty headline, so this is false for them; renaming any of
// these three headlines in failureHeadline or the table silently breaks this check.
bool DeliveryDisplay::contactProblem() const
{
    return headline == QStringLiteral("Telefon numarası geçersiz") || headline == QStringLiteral("E-posta adresi geçersiz") ||
           headline == QStringLiteral("İletişim bilgisi eksik");
}

// The flags above the failed branch are set for every record, but the texts are set only for the
// branch taken, so the failure fields stay empty for records that have not failed, and the waiting
// notice stays empty for failed ones.
DeliveryDisplay describeDelivery(const QJsonObject &record)
{
    DeliveryDisplay d;
    d.status = record.value(QLatin1String("status")).toString().trimmed();
    const QString code = normalizeErrorCode(record.value(QLatin1String("errorCode")).toString());
    const QString message = record.value(QLatin1String("errorMessage")).toString();
    const QString channel = record.value(QLatin1String("channel")).toString();
    const bool hasEvent = hasValue(record.value(QLatin1String("notificationEventId")));

    d.failed = isFailedStatus(d.status);
    // All three conditions are needed: an event id, status PENDING or APPROVED, and a non-blank
    // approvedAt.
    d.approvedNotQueued = hasEvent &&
                          (d.status == QLatin1String("PENDING") || d.status == QLatin1String("APPROVED")) &&
                          hasValue(record.value(QLatin1String("approvedAt")));
    // A failed record without a notificationEventId is not retryable.
    d.retryable = (d.failed && hasEvent) || d.approvedNotQueued;
    d.retryLabel = d.approvedNotQueued ? QStringLiteral("Kuyruğa al") : QStringLiteral("Tekrar gönder");
    // This is set whatever the status is, and canRetry uses it to veto a retry.
    d.outcomeUnknown = isOutcomeUnknownCode(code);
    if (d.outcomeUnknown)
        d.outcomeUnknownNote = kOutcomeUnknownNote;
    d.autoRetry = record.value(QLatin1String("retryState")).toString().trimmed() == QLatin1String("AUTO_RETRY");

    if (d.failed) {
        d.reason = failureReason(code, message);
        d.headline = failureHeadline(code, message, d.autoRetry, channel);
        // Both counts must parse before they are shown or compared; if either is missing, the note
        // falls to the generic no-auto-retry text.
        const auto attempts = count(record.value(QLatin1String("attemptCount")));
        const auto maxAttempts = count(record.value(QLatin1String("maxAttempts")));
        if (d.autoRetry) {
            d.retryNote = QStringLiteral("Norvak bu gönderimi otomatik olarak yeniden deneyecek");
            // With attemptCount 2 and maxAttempts 5 this appends " (deneme 2/5)".
            if (attempts && maxAttempts)
                d.retryNote += QStringLiteral(" (deneme %1/%2)").arg(*attempts).arg(*maxAttempts);
            const QJsonValue next = record.value(QLatin1String("nextAttemptAt"));
            if (hasValue(next))
                d.retryNote += QStringLiteral("; sonraki deneme ") + core::formatIstanbulDateTime(next);
            d.retryNote += QStringLiteral(". Şimdi denemek için “Tekrar gönder”i kullanabilirsiniz.");
        } else if (attempts && maxAttempts && *attempts >= *maxAttempts) {
            d.retryNote = QStringLiteral("Otomatik %1 deneme tamamlandı; müdahaleniz gerekiyor.").arg(*maxAttempts);
        } else {
            d.retryNote = QStringLiteral("Bu gönderim otomatik denenmeyecek; müdahaleniz gerekiyor.");
        }
        d.chipLabel = QStringLiteral("Başarısız");
        d.chipTone = Tone::Danger;
        d.popoverText = d.reason.isEmpty() ? kChipPopoverFallback : d.reason;
    } else {
        // The notice stays empty when the code has no message, including when there is no code.
        d.waitingNotice = deliveryErrorMessage(code);
        d.chipLabel = notificationStatusLabel(d.status);
        // CANCELLED and SUPPRESSED are checked before isWaitingStatus, so they stay neutral even
        // if that helper would accept them; any other status gets the success tone.
        if (d.status == QLatin1String("CANCELLED") || d.status == QLatin1String("SUPPRESSED"))
            d.chipTone = Tone::Neutral;
        else if (isWaitingStatus(d.status))
            d.chipTone = Tone::Info;
        else
            d.chipTone = Tone::Success;
        d.chipMark = d.status == QLatin1String("DELIVERED") || d.status == QLatin1String("READ");
    }
    return d;
}

// A record that has not failed gets the bare chip; a failed one gets the chip inside a button,
// linked by aria-describedby to a tooltip panel whose id comes from idPrefix, so two rows with the
// same prefix would share one id.
ui::Node deliveryStatusChip(const DeliveryDisplay &display, const QString &idPrefix)
{
    using ui::el;
    ui::Node chip = ui::components::statusChip(display.chipLabel, display.chipTone);
    if (display.chipMark)
        chip.cls(QStringLiteral("chip--confirmed"));
    if (!display.failed)
        return chip;
    // The reason opens on hover, focus or click (focus) and closes shortly after the pointer leaves;
    // all in the stylesheet, the button only makes it reachable by keyboard.
    const QString popoverId = idPrefix + QStringLiteral("-popover");
    return el(QStringLiteral("span"))
        .cls(QStringLiteral("status-popover"))
        .child(el(QStringLiteral("button"))
                   .attr(QStringLiteral("type"), QStringLiteral("button"))
                   .cls(QStringLiteral("status-popover__trigger"))
                   .attr(QStringLiteral("aria-describedby"), popoverId)
                   .child(std::move(chip)))
        .child(el(QStringLiteral("span"))
                   .id(popoverId)
                   .attr(QStringLiteral("role"), QStringLiteral("tooltip"))
                   .cls(QStringLiteral("status-popover__panel"))
                   .child(el(QStringLiteral("strong")).add(QStringLiteral("Gönderim başarısız")))
                   .child(el(QStringLiteral("span")).add(display.popoverText)));
}

} // namespace norvak::notifications
