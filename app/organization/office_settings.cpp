/*
 * Converts the office's notification policy and e-mail notice records between JSON and plain
 * structs, and formats the texts the settings page shows for sample notifications and AI test
 * credits. Reading starts from the struct defaults and overlays only fields whose JSON type
 * matches, so a missing, null or mistyped key keeps the default. Writing emits a fixed set of keys
 * taken from the struct.
 */
#include "app/organization/office_settings.h"

#include <QJsonValue>

namespace norvak::organization {

namespace {

// Only a real JSON boolean overwrites; a string "true" or a number leaves the field as it was.
void overlay(bool &field, const QJsonObject &record, const char *key)
{
    const QJsonValue v = record.value(QLatin1String(key));
    if (v.isBool())
        field = v.toBool();
}

// toInt(field) returns the current value when the number is not whole, so 90.5 keeps the default
// while 90 replaces it.
void overlay(int &field, const QJsonObject &record, const char *key)
{
    const QJsonValue v = record.value(QLatin1String(key));
    if (v.isDouble())
        field = v.toInt(field);
}

// An empty string counts as absent, so "documentSendPolicy": "" leaves "REVIEW_ALL" in place.
void overlay(QString &field, const QJsonObject &record, const char *key)
{
    const QJsonValue v = record.value(QLatin1String(key));
    if (v.isString() && !v.toString().isEmpty())
        field = v.toString();
}

} // namespace

// Five topics, each with EMAIL, SMS and WHATSAPP switched on; this is also the struct's default
// member value.
QJsonObject NotificationPolicy::defaultTopicDefaults()
{
    const QJsonObject all{{QStringLiteral("EMAIL"), true}, {QStringLiteral("SMS"), true},
                          {QStringLiteral("WHATSAPP"), true}};
    QJsonObject topics;
    for (const char *topic :
         {"CASE_CREATED", "HEARING_SCHEDULED", "HEARING_CHANGED", "DOCUMENT_READY", "CASE_INFO_CHANGED"})
        topics.insert(QLatin1String(topic), all);
    return topics;
}

NotificationPolicy policyFrom(const QJsonObject &record)
{
    NotificationPolicy p;
    overlay(p.documentSendPolicy, record, "documentSendPolicy");
    overlay(p.upcomingReminderOffsetMinutes, record, "upcomingReminderOffsetMinutes");
    overlay(p.postHearingFollowUpOffsetMinutes, record, "postHearingFollowUpOffsetMinutes");
    overlay(p.whatsappQrSendWindowEnabled, record, "whatsappQrSendWindowEnabled");
    overlay(p.whatsappQrSendWindowStart, record, "whatsappQrSendWindowStart");
    overlay(p.whatsappQrSendWindowEnd, record, "whatsappQrSendWindowEnd");
    overlay(p.whatsappQrTimezone, record, "whatsappQrTimezone");
    // topicDefaults is taken whole when it is an object, not merged per topic, so a stored object
    // naming one topic drops the other four defaults.
    const QJsonValue topics = record.value(QLatin1String("topicDefaults"));
    if (topics.isObject())
        p.topicDefaults = topics.toObject();
    return p;
}

QJsonObject policyWriteRequest(const NotificationPolicy &p)
{
    return QJsonObject{
        {QStringLiteral("whatsappQrSendWindowEnabled"), p.whatsappQrSendWindowEnabled},
        {QStringLiteral("whatsappQrSendWindowStart"), p.whatsappQrSendWindowStart},
        {QStringLiteral("whatsappQrSendWindowEnd"), p.whatsappQrSendWindowEnd},
        {QStringLiteral("documentSendPolicy"), p.documentSendPolicy},
        {QStringLiteral("topicDefaults"), p.topicDefaults},
        {QStringLiteral("upcomingReminderOffsetMinutes"), p.upcomingReminderOffsetMinutes},
        {QStringLiteral("postHearingFollowUpOffsetMinutes"), p.postHearingFollowUpOffsetMinutes},
    };
}

QString sendWindowError(const QString &start, const QString &end)
{
    // hours:minutes texts of equal shape order as the times they name
    if (start.isEmpty() || end.isEmpty() || !(start < end))
        return QStringLiteral("WhatsApp QR gönderim başlangıcı bitişten önce olmalıdır.");
    return {};
}

EmailNotices emailNoticesFrom(const QJsonObject &record)
{
    EmailNotices n;
    overlay(n.emailProjectUpdates, record, "emailProjectUpdates");
    overlay(n.emailSupportUpdates, record, "emailSupportUpdates");
    overlay(n.emailNewsletter, record, "emailNewsletter");
    overlay(n.emailInvoiceUpdates, record, "emailInvoiceUpdates");
    return n;
}

QJsonObject emailNoticesWriteRequest(const EmailNotices &n)
{
    return QJsonObject{{QStringLiteral("emailProjectUpdates"), n.emailProjectUpdates},
                       {QStringLiteral("emailSupportUpdates"), n.emailSupportUpdates},
                       {QStringLiteral("emailNewsletter"), n.emailNewsletter},
                       {QStringLiteral("emailInvoiceUpdates"), n.emailInvoiceUpdates}};
}

QString sampleText(const QJsonObject &communication)
{
    // A body of only white space counts as empty and falls back to `message`; when both are
    // missing the result is empty.
    const QString body = communication.value(QLatin1String("bodyText")).toString();
    return body.trimmed().isEmpty() ? communication.value(QLatin1String("message")).toString() : body;
}

QString sampleLabel(const QJsonObject &communication)
{
    const QString subject = communication.value(QLatin1String("subject")).toString().trimmed();
    if (!subject.isEmpty())
        return subject;
    const QString text = sampleText(communication).simplified();
    if (text.isEmpty())
        return QStringLiteral("Bilgilendirme");
    // Example: a 100-character text becomes its first 70 characters plus "…", 71 characters in
    // all.
    return text.size() > 70 ? text.left(70) + QStringLiteral("…") : text;
}

QString aiTestCreditLine(const QJsonObject &credit)
{
    // A numeric `remaining` wins and is truncated to an integer (12.7 shows as 12); otherwise
    // `usage` is shown, and a missing `usage` reads as 0.
    const QJsonValue remaining = credit.value(QLatin1String("remaining"));
    if (remaining.isDouble())
        return QStringLiteral("Üretilen örnek · %1 kredi kaldı").arg(qint64(remaining.toDouble()));
    return QStringLiteral("Üretilen örnek · %1 kredi kullanıldı").arg(qint64(credit.value(QLatin1String("usage")).toDouble()));
}

} // namespace norvak::organization
