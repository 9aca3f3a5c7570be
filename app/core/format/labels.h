#pragma once
// Display labels shared by several screens: statuses, languages, channels, access levels and audit
// actions.
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace norvak::core {

// Channels in the one order they are always listed in.
inline const QStringList kChannels = {QStringLiteral("EMAIL"), QStringLiteral("SMS"), QStringLiteral("WHATSAPP")};
inline const QStringList kNotificationLanguages = {QStringLiteral("tr-TR"), QStringLiteral("ru-RU"), QStringLiteral("en-US")};

// "Türkçe", "Русский", "English"; an unlisted code is shown as it is.
QString languageLabel(const QString &code);
// "E-posta", "SMS", "WhatsApp"; an unlisted channel is shown as it is.
QString channelLabel(const QString &channel);
// "Görüntüleme", "Düzenleme", "Yönetme"; anything else "Bilinmeyen yetki".
QString accessLevelLabel(const QString &level);
// "Oluşturuldu", "Güncellendi", "Silindi" (trimmed, upper-cased); anything else "İşlem kaydı".
QString auditActionLabel(const QString &action);

inline const QString kUnknownStatusLabel = QStringLiteral("Bilinmiyor");
// The generic status label of a value (trimmed, upper-cased; true/false read as ACTIVE/INACTIVE);
// an unknown or empty value gives the fallback.
QString statusLabel(const QJsonValue &status, const QString &fallback = kUnknownStatusLabel);
bool hasStatusLabel(const QString &status);

} // namespace norvak::core
