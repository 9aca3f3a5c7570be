#pragma once
// The office's own records as the settings page edits them: the notification policy and the
// user's e-mail notices. Fields a screen does not show are carried through
// unchanged, so a save never replaces a stored value the user did not see.

#include <QJsonObject>
#include <QString>

namespace norvak::organization {

struct NotificationPolicy {
    QString documentSendPolicy = QStringLiteral("REVIEW_ALL");
    int upcomingReminderOffsetMinutes = 1440;
    int postHearingFollowUpOffsetMinutes = 180;
    bool whatsappQrSendWindowEnabled = true;
    QString whatsappQrSendWindowStart = QStringLiteral("08:00");
    QString whatsappQrSendWindowEnd = QStringLiteral("22:00");
    QString whatsappQrTimezone = QStringLiteral("Europe/Istanbul");
    QJsonObject topicDefaults = defaultTopicDefaults();

    static QJsonObject defaultTopicDefaults();
};

// The loaded record laid over the defaults field by field.
NotificationPolicy policyFrom(const QJsonObject &record);
QJsonObject policyWriteRequest(const NotificationPolicy &policy);
// "WhatsApp QR gönderim başlangıcı bitişten önce olmalıdır." when the window is empty or not
// ordered (checked whether or not the window is switched on); empty otherwise.
QString sendWindowError(const QString &start, const QString &end);

struct EmailNotices {
    bool emailProjectUpdates = true;
    bool emailSupportUpdates = true;
    bool emailNewsletter = false;
    bool emailInvoiceUpdates = true; // not shown on the page; written back as loaded
};
EmailNotices emailNoticesFrom(const QJsonObject &record);
QJsonObject emailNoticesWriteRequest(const EmailNotices &notices);

// How a saved notification is offered as a sample: its trimmed subject, else its text with runs of
// white space collapsed and cut to 70 characters ("…" when longer), else "Bilgilendirme".
QString sampleLabel(const QJsonObject &communication);
// The notification's text (`bodyText`, else `message`).
QString sampleText(const QJsonObject &communication);

// The test answer's line: "Üretilen örnek · 12 kredi kaldı" or "… · 1 kredi kullanıldı".
QString aiTestCreditLine(const QJsonObject &credit);

} // namespace norvak::organization
