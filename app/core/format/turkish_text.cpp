#include "turkish_text.h"

#include <QRegularExpression>

namespace norvak::core {

QString turkishLower(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // These letters are mapped first because plain toLower would turn "I" into "i", the wrong
        // Turkish letter.
        if (c == u'I')
            out += QChar(0x0131); // ı
        else if (c == QChar(0x0130))
            out += u'i';
        else
            out += c;
    }
    return out.toLower();
}

QString turkishUpper(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'i')
            out += QChar(0x0130); // İ
        else if (c == QChar(0x0131))
            out += u'I';
        else
            out += c;
    }
    return out.toUpper();
}

QString foldForSearch(const QString &text)
{
    const QString decomposed = turkishLower(text).normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        // Compatibility decomposition splits "ç" into "c" plus a combining mark in this range;
        // dropping the marks leaves the base letter.
        if (c.unicode() >= 0x0300 && c.unicode() <= 0x036F)
            continue;
        out += c == QChar(0x0131) ? QChar(u'i') : c;
    }
    return out;
}

bool matchesSearch(const QString &query, const QStringList &fields)
{
    static const QRegularExpression blanks(QStringLiteral(R"(\s+)"));
    const QStringList words = foldForSearch(query).split(blanks, Qt::SkipEmptyParts);
    if (words.isEmpty())
        return true;
    // Joined with newlines. Query words never contain whitespace, so no word can match across two
    // fields.
    const QString haystack = foldForSearch(fields.join(u'\n'));
    for (const QString &word : words) {
        if (!haystack.contains(word))
            return false;
    }
    return true;
}

} // namespace norvak::core
