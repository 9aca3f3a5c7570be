// Length rules of the channels, applied to the text that actually leaves the office. SMS is counted
// as the operators count it: GSM-7 (160 septets in one part, 153 per part of a longer message, the
// extension characters taking two) unless one character lies outside that alphabet, and then UCS-2
// (70 code units in one part, 67 per part). A character is never split across two parts. At most six
// parts are sent. WhatsApp takes 4096 characters, e-mail the service's text limit.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace lengths {

constexpr int kSmsMaxParts = 6;
constexpr int kWhatsappMaxChars = 4096;
constexpr int kEmailMaxChars = 20000;

struct SmsParts {
  bool gsm7 = true;
  int units = 0;     // septets (GSM-7) or UTF-16 code units (UCS-2)
  int segments = 1;  // parts the operator sends
};
SmsParts smsParts(const QString &text);

// One channel's check: channel, length, maxLength, segments (SMS only, else null), encoding (SMS
// only: GSM7 or UCS2, else null), withinLimit, message (the refusal text when over, else null).
QJsonObject check(const QString &channel, const QString &text);
QJsonArray checks(const QStringList &channels, const QString &text);
// The text one delivery sends on the channel: e-mail carries the title apart, the other channels
// send the title as the first line.
QString outgoingText(const QString &channel, const QString &title, const QString &body);
// 400 MESSAGE_TOO_LONG when a delivery over these channels would break its channel's limit.
void requireWithinLimits(const QStringList &channels, const QString &title, const QString &body);

inline const QString kTooLongMessage =
    QStringLiteral("Mesaj bu kanal için çok uzun (SMS en fazla 6 parça, WhatsApp en fazla 4096 karakter). Metni kısaltın.");

}  // namespace lengths
