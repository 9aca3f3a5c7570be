/*
 * Reduces a stored or requested locale to a supported base language: "EN-us" gives "en", and
 * "de-DE" gives "tr".
 */
#include "language.h"

namespace norvak::core {

QString normalizeLanguage(const QString &value)
{
    QString language = value.trimmed().toLower();
    if (const qsizetype dash = language.indexOf(u'-'); dash >= 0)
        language.truncate(dash);
    return kSupportedLanguages.contains(language) ? language : kDefaultLanguage;
}

} // namespace norvak::core
