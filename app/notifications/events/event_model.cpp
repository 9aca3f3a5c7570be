/*
 * Turns the service's event answers into NotificationEvent values and maps statuses and delivery
 * error codes to the Turkish labels, tones and messages the event screens show. normalizeEvent
 * reads the event's own fields from data.event and its client, case and source fields from the
 * metadata, through metadataOf and scalarText, so numeric and textual ids end up as the same text.
 * It builds channels, recipients and approval deliveries from the deliveries array. The status
 * helpers share one vocabulary; the failed test runs before any table lookup, and the tone
 * function depends on the order of its checks. Error codes pass through normalizeErrorCode before
 * every lookup.
 */
#include "app/notifications/events/event_model.h"

#include "app/core/format/labels.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>

namespace norvak::notifications {

using ui::components::Tone;

namespace {

// An object is used directly and text is parsed; text that is not valid JSON, or parses to an
// array or scalar, gives an empty object, so every later lookup simply finds nothing.
QJsonObject metadataOf(const QJsonValue &value)
{
    if (value.isObject())
        return value.toObject();
    if (value.isString()) {
        const QJsonDocument doc = QJsonDocument::fromJson(value.toString().toUtf8());
        if (doc.isObject())
            return doc.object();
    }
    return {};
}

// Ids and other scalar fields as text: 7 and "7" are the same record.
QString scalarText(const QJsonValue &v)
{
    // Whole numbers below 2^53 in magnitude print without a fraction (7.0 gives "7", -3 gives
    // "-3"); other numbers use QString::number's default form, such as "1.5". Strings are trimmed;
    // booleans, null, objects and arrays give empty text.
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (std::floor(d) == d && std::abs(d) < 9007199254740992.0)
            return QString::number(qint64(d));
        return QString::number(d);
    }
    if (v.isString())
        return v.toString().trimmed();
    return {};
}

// Absent whenever the text form is empty, so a blank or whitespace-only string, null and a boolean
// all become nullopt, while the number 0 becomes "0".
std::optional<QString> optionalText(const QJsonValue &v)
{
    const QString t = scalarText(v);
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

// Unlike scalarText, this keeps the string exactly as sent, spaces included, and treats a number
// as absent; destinations and delivery texts go through it.
std::optional<QString> rawText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    return std::nullopt;
}

// Only these values are copied into sourceType; any other metadata value, a lower-case one
// included, leaves it unset.
const QStringList kSourceTypes = {QStringLiteral("DOCUMENT"), QStringLiteral("CASE"), QStringLiteral("MANUAL"),
                                  QStringLiteral("HEARING"), QStringLiteral("APPROVED_TRANSLATION")};

} // namespace

NotificationEvent normalizeEvent(const QJsonObject &data)
{
    const QJsonObject raw = data.value(QLatin1String("event")).toObject();
    const QJsonObject meta = metadataOf(raw.value(QLatin1String("metadataJson")));
    const QJsonArray deliveries = data.value(QLatin1String("deliveries")).toArray();
    NotificationEvent e;
    e.id = scalarText(raw.value(QLatin1String("id")));
    e.clientId = scalarText(meta.value(QLatin1String("clientId")));
    e.caseId = optionalText(meta.value(QLatin1String("caseId")));
    const QString sourceType = meta.value(QLatin1String("sourceType")).toString();
    if (kSourceTypes.contains(sourceType))
        e.sourceType = sourceType;
    e.sourceId = optionalText(meta.value(QLatin1String("sourceId")));
    // documentId mirrors sourceId only for DOCUMENT sources; for every other type it stays unset
    // even when sourceId is present.
    if (sourceType == QLatin1String("DOCUMENT"))
        e.documentId = e.sourceId;
    e.subject = raw.value(QLatin1String("title")).toString();
    e.body = raw.value(QLatin1String("bodyText")).toString();
    // Keeps channels in first-seen order and drops repeats and names outside core::kChannels, so a
    // channel named by two deliveries and by the metadata appears once.
    auto addChannel = [&e](const QString &channel) {
        if (core::kChannels.contains(channel) && !e.channels.contains(channel))
            e.channels << channel;
    };
    for (const QJsonValue &d : deliveries) {
        const QJsonObject o = d.toObject();
        const QString channel = o.value(QLatin1String("channel")).toString();
        addChannel(channel);
        // A delivery without a channel adds no approval delivery and no recipient; one whose
        // channel is outside core::kChannels is still recorded below, though it never appears in
        // channels.
        if (channel.isEmpty())
            continue;
        ApprovalDelivery a;
        a.id = scalarText(o.value(QLatin1String("id")));
        a.channel = channel;
        a.destination = rawText(o.value(QLatin1String("destination")));
        a.title = rawText(o.value(QLatin1String("title")));
        a.bodyText = rawText(o.value(QLatin1String("bodyText")));
        // QMap::insert replaces, so when two deliveries share a channel the recipient is the later
        // one's destination, while approvalDeliveries keeps both.
        e.recipients.insert(channel, a.destination);
        e.approvalDeliveries.push_back(std::move(a));
    }
    for (const QJsonValue &c : meta.value(QLatin1String("channels")).toArray())
        addChannel(c.toString());
    e.status = raw.value(QLatin1String("status")).toString();
    e.idempotencyKey = raw.value(QLatin1String("idempotencyKey")).toString();
    e.requestHash = raw.value(QLatin1String("requestHash")).toString();
    e.approvalContentHash = raw.value(QLatin1String("approvalContentHash")).toString();
    // Read from the top-level data, not from data.event like the neighbouring fields.
    e.queueAccepted = data.value(QLatin1String("queueAccepted")).toBool();
    // Schedule and error fields go through optionalText, so blanks become absent and the rest is
    // trimmed, while createdAt and updatedAt keep the raw string (empty when missing or not a
    // string).
    e.scheduledAt = optionalText(raw.value(QLatin1String("scheduledAt")));
    e.createdAt = raw.value(QLatin1String("createdAt")).toString();
    e.updatedAt = raw.value(QLatin1String("updatedAt")).toString();
    e.errorCode = optionalText(raw.value(QLatin1String("errorCode")));
    e.errorMessage = optionalText(raw.value(QLatin1String("errorMessage")));
    return e;
}

bool isDigest(const QString &text)
{
    // Anchored at both ends, so 63 or 65 characters, surrounding spaces or a "0x" prefix all fail.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    return hex.match(text).hasMatch();
}

bool isFailedStatus(const QString &status)
{
    // A plain suffix test: "FAILED" itself and any longer status ending in it count as failed.
    return status.endsWith(QLatin1String("FAILED"));
}

bool isInFlightStatus(const QString &status)
{
    static const QStringList group = {QStringLiteral("PENDING"), QStringLiteral("QUEUED"), QStringLiteral("SENDING"),
                                      QStringLiteral("DELIVERING"), QStringLiteral("PROVIDER_QUEUED")};
    return group.contains(status);
}

bool isWaitingStatus(const QString &status)
{
    static const QStringList group = {
        QStringLiteral("DRAFT"),     QStringLiteral("PENDING_APPROVAL"),    QStringLiteral("APPROVED"),
        QStringLiteral("SCHEDULED"), QStringLiteral("WAITING_FOR_CONTACT"), QStringLiteral("WAITING_FOR_CHANNEL")};
    // Every status isInFlightStatus accepts is accepted here too; isDoneStatus shares none of
    // them.
    return group.contains(status) || isInFlightStatus(status);
}

bool isDoneStatus(const QString &status)
{
    // ACCEPTED is not done here although its label matches SENT's; the tone function adds it to
    // the success case separately.
    return status == QLatin1String("SENT") || status == QLatin1String("DELIVERED") || status == QLatin1String("READ");
}

QString notificationStatusLabel(const QString &status)
{
    static const QMap<QString, QString> labels = {
        {QStringLiteral("DRAFT"), QStringLiteral("Taslak")},
        {QStringLiteral("PENDING_APPROVAL"), QStringLiteral("Onay bekliyor")},
        {QStringLiteral("APPROVED"), QStringLiteral("Onaylandı · sıraya alınmayı bekliyor")},
        {QStringLiteral("SCHEDULED"), QStringLiteral("Planlandı")},
        {QStringLiteral("PENDING"), QStringLiteral("Sıraya alınmayı bekliyor")},
        {QStringLiteral("QUEUED"), QStringLiteral("Sırada")},
        {QStringLiteral("SENDING"), QStringLiteral("Gönderiliyor")},
        {QStringLiteral("DELIVERING"), QStringLiteral("Gönderiliyor")},
        {QStringLiteral("PROVIDER_QUEUED"), QStringLiteral("WhatsApp kuyruğunda")},
        {QStringLiteral("WAITING_FOR_CONTACT"), QStringLiteral("İletişim bilgisi bekliyor")},
        {QStringLiteral("WAITING_FOR_CHANNEL"), QStringLiteral("Kanal etkinleştirilmeyi bekliyor")},
        {QStringLiteral("ACCEPTED"), QStringLiteral("Gönderildi")},
        {QStringLiteral("SENT"), QStringLiteral("Gönderildi")},
        {QStringLiteral("DELIVERED"), QStringLiteral("Teslim edildi")},
        {QStringLiteral("READ"), QStringLiteral("Okundu")},
        {QStringLiteral("SUPPRESSED"), QStringLiteral("Gönderim yapılmadı")},
        {QStringLiteral("CANCELLED"), QStringLiteral("İptal edildi")},
        {QStringLiteral("IN_FLIGHT"), QStringLiteral("Gönderimde (sırada / gönderiliyor)")},
    };
    // The table has no failed entry, so this test is the only source of that label; statuses
    // missing from the table come back unchanged through value()'s default.
    if (isFailedStatus(status))
        return QStringLiteral("Başarısız");
    return labels.value(status, status);
}

Tone notificationStatusTone(const QString &status)
{
    if (isFailedStatus(status))
        return Tone::Danger;
    // Order matters: DRAFT is also a waiting status, and testing this group first keeps it Neutral
    // instead of Info; likewise PENDING_APPROVAL and the two WAITING_FOR statuses reach Warning
    // before the Info test.
    if (status == QLatin1String("CANCELLED") || status == QLatin1String("SUPPRESSED") ||
        status == QLatin1String("DRAFT"))
        return Tone::Neutral;
    if (status == QLatin1String("PENDING_APPROVAL") || status == QLatin1String("WAITING_FOR_CONTACT") ||
        status == QLatin1String("WAITING_FOR_CHANNEL"))
        return Tone::Warning;
    if (isDoneStatus(status) || status == QLatin1String("ACCEPTED"))
        return Tone::Success;
    // What reaches Info here is APPROVED, SCHEDULED, the in-flight statuses and IN_FLIGHT;
    // anything unknown falls through to Neutral.
    if (isWaitingStatus(status) || status == QLatin1String("IN_FLIGHT"))
        return Tone::Info;
    return Tone::Neutral;
}

QString sourceTypeLabel(const QString &sourceType)
{
    static const QMap<QString, QString> labels = {
        {QStringLiteral("DOCUMENT"), QStringLiteral("Belge")},
        {QStringLiteral("HEARING"), QStringLiteral("Duruşma")},
        {QStringLiteral("CASE"), QStringLiteral("Dava")},
        {QStringLiteral("MANUAL"), QStringLiteral("Elle oluşturuldu")},
        {QStringLiteral("APPROVED_TRANSLATION"), QStringLiteral("Onaylı çeviri")},
    };
    // value() without a default gives empty text for an unknown source type.
    return labels.value(sourceType);
}

QString normalizeErrorCode(const QString &code)
{
    QString out = code.trimmed();
    for (QChar &c : out) {
        // Only ASCII a to z shift by 32 to A to Z; every other character, ı and ü included, stays
        // as it is, and the system locale plays no part.
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    }
    return out;
}

QString deliveryErrorMessage(const QString &code, const QString &fallback)
{
    static const QMap<QString, QString> messages = {
        {QStringLiteral("PROVIDER_AUTH_REJECTED"),
         QStringLiteral("Gönderim sağlayıcısı kayıtlı giriş bilgilerini kabul etmedi. Entegrasyon ayarlarını "
                        "güncelleyip tekrar deneyin.")},
        {QStringLiteral("PROVIDER_NOT_CONFIGURED"),
         QStringLiteral("Bu kanalın gönderim sağlayıcısı yapılandırılmamış. Entegrasyon ayarlarını kontrol edin.")},
        {QStringLiteral("PROVIDER_RETRYABLE"),
         QStringLiteral("Sağlayıcı geçici bir sorun nedeniyle gönderimi kabul etmedi. Tekrar deneyebilirsiniz.")},
        {QStringLiteral("PROVIDER_REJECTED"),
         QStringLiteral("Gönderim sağlayıcısı mesajı reddetti; mesaj iletilmedi. Kanal ayarlarını veya alıcı bilgisini "
                        "düzeltip tekrar gönderebilirsiniz.")},
        {QStringLiteral("PROVIDER_OUTCOME_UNKNOWN"),
         QStringLiteral("Sağlayıcı teslimat sonucunu doğrulayamadı. Mesaj ulaşmış olabilir; tekrar göndermeden önce "
                        "alıcıyla teyit edin.")},
        {QStringLiteral("SEND_ATTEMPT_ALREADY_RECORDED"),
         QStringLiteral("Bu mesaj için daha önce gönderim denemesi kaydedildi. Yinelenen gönderimi önlemek için "
                        "alıcıyla teyit edin.")},
        {QStringLiteral("RECIPIENT_CHANGED"),
         QStringLiteral("Müvekkilin iletişim bilgisi onaydan sonra değişti. Kayıt yeniden onay bekliyor; güncel "
                        "alıcıyı inceleyip tekrar onaylayın.")},
        {QStringLiteral("QUOTA_EXHAUSTED"),
         QStringLiteral("Gönderim için yeterli krediniz kalmadı. Kredi ekledikten sonra kaydı kuyruğa alabilirsiniz.")},
        {QStringLiteral("TRANSLATION_REQUIRED"),
         QStringLiteral("Otomatik çeviri tamamlanamadı. Metni müvekkilin diline çevirip yeniden onaylayın.")},
        {QStringLiteral("WHATSAPP_WINDOW_CLOSED"),
         QStringLiteral(
             "Müvekkil son 24 saatte WhatsApp’tan yazmadığı için mesaj iletilemedi. SMS veya e-posta ile gönderin.")},
        {QStringLiteral("WHATSAPP_SESSION_OFFLINE"),
         QStringLiteral("WhatsApp oturumu bağlı değil. QR ile yeniden bağlandığınızda gönderim devam eder.")},
        {QStringLiteral("WHATSAPP_SESSION_OFFLINE_TIMEOUT"),
         QStringLiteral("WhatsApp oturumu uzun süre bağlı olmadığı için mesaj gönderilemedi. QR ile yeniden bağlanıp "
                        "tekrar deneyin veya başka bir kanal seçin.")},
        {QStringLiteral("CHANNEL_OPTED_OUT"),
         QStringLiteral("Müvekkil bu kanaldan bildirim almayı kapattı; bu kanala gönderim yapılamaz.")},
        {QStringLiteral("MESSAGE_TOO_LONG"),
         QStringLiteral(
             "Mesaj bu kanal için çok uzun (SMS en fazla 6 parça, WhatsApp en fazla 4096 karakter). Metni kısaltın.")},
        {QStringLiteral("CLIENT_REQUIRED"),
         QStringLiteral("Davada birden fazla müvekkil var. Bilgilendirmeyi göndermek için müvekkil seçin.")},
        {QStringLiteral("RECIPIENT_OVERRIDE_NOT_ALLOWED"),
         QStringLiteral("Müvekkile bağlı bilgilendirmede alıcı elle değiştirilemez; müvekkil kartındaki iletişim "
                        "bilgisi kullanılır.")},
        {QStringLiteral("CONTACT_MISSING"),
         QStringLiteral(
             "Müvekkil kartında bu kanal için iletişim bilgisi yok. Bilgi tamamlanınca gönderim devam eder.")},
        {QStringLiteral("CHANNEL_DISABLED"),
         QStringLiteral("Kanal büro ayarlarında etkin değil. Kanal etkinleştirildiğinde gönderim devam eder.")},
        {QStringLiteral("CASE_CLIENT_UNLINKED"),
         QStringLiteral("Müvekkil gönderimden önce davadan çıkarıldığı için bilgilendirme iptal edildi.")},
    };
    // Lookups use the normalized code, so " provider_rejected " finds the PROVIDER_REJECTED
    // message; a code outside the table returns the fallback unchanged.
    return messages.value(normalizeErrorCode(code), fallback);
}

bool isOutcomeUnknownCode(const QString &code)
{
    const QString c = normalizeErrorCode(code);
    // Normalizing first makes this test ignore ASCII letter case and surrounding spaces.
    return c == QLatin1String("PROVIDER_OUTCOME_UNKNOWN") || c == QLatin1String("SEND_ATTEMPT_ALREADY_RECORDED");
}

bool isPresentableServerText(const QString &text)
{
    // Blank or whitespace-only text is never shown.
    if (text.trimmed().isEmpty())
        return false;
    static const QString letters = QStringLiteral("çğıöşüÇĞİÖŞÜ");
    // One Turkish letter anywhere is enough: "Kayıt bulunamadı" passes on its ı.
    for (const QChar c : text) {
        if (letters.contains(c))
            return true;
    }
    // Whole words only, and compared after lower-casing the plain letters and the Turkish capitals
    // the words can hold ("İÇİN" → "için").
    static const QStringList words = {
        QStringLiteral("ve"),   QStringLiteral("bir"),      QStringLiteral("için"),         QStringLiteral("ile"),
        QStringLiteral("bu"),   QStringLiteral("olarak"),   QStringLiteral("yok"),          QStringLiteral("değil"),
        QStringLiteral("edin"), QStringLiteral("gönderim"), QStringLiteral("bilgilendirme")};
    static const QRegularExpression splitter(QStringLiteral("[^\\p{L}]+"));
    // Splitting on every run of non-letters drops digits and punctuation, so "ve," counts as "ve":
    // "Invalid request" has no listed word and is refused, while "Kayit silindi VE kapandi" passes
    // on "ve".
    for (const QString &word : text.split(splitter, Qt::SkipEmptyParts)) {
        if (words.contains(word.toLower()))
            return true;
    }
    return false;
}

} // namespace norvak::notifications
