#pragma once
// The language the client runs in: Turkish unless the stored setting says English.
#include <QString>
#include <QStringList>

namespace norvak::core {

inline const QString kLocaleKey = QStringLiteral("pelmo:locale");
inline const QString kDefaultLanguage = QStringLiteral("tr");
inline const QStringList kSupportedLanguages = {QStringLiteral("tr"), QStringLiteral("en")};

// Trimmed, lower-cased, cut at the first "-"; anything unsupported (or nothing) becomes "tr".
QString normalizeLanguage(const QString &value);

} // namespace norvak::core
