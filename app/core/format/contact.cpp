/*
 * Validates, normalises and formats phone numbers and e-mail addresses. normalizePhone reduces
 * text to digits, rewrites Turkish national forms to country code 90 and checks the length; the
 * display, recipient and field-message helpers all build on it. regroupPhoneInput and
 * cleanEmailInput rewrite field text while it is typed and recompute the caret.
 */
#include "contact.h"

#include <QRegularExpression>

#include <algorithm>

namespace norvak::core {

namespace {

QString digitsOf(const QString &text)
{
    QString digits;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            digits += c;
    }
    return digits;
}

// Groups of 3, 3, 2 and the remainder.
QStringList nationalGroups(const QString &digits)
{
    // Examples: "5551234567" gives 555 123 45 67, "55512" gives 555 12, and "555123456789" gives
    // 555 123 45 6789.
    QStringList groups;
    qsizetype pos = 0;
    for (const int size : {3, 3, 2}) {
        if (pos >= digits.size())
            return groups;
        groups << digits.mid(pos, size);
        pos += size;
    }
    if (pos < digits.size())
        groups << digits.mid(pos);
    return groups;
}

QStringList groupsOfThree(const QString &digits)
{
    QStringList groups;
    // Example: "442079460958" gives 442 079 460 958; the last group may be shorter.
    for (qsizetype pos = 0; pos < digits.size(); pos += 3)
        groups << digits.mid(pos, 3);
    return groups;
}

} // namespace

std::optional<QString> normalizeEmail(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed.toLower();
}

std::optional<QString> normalizePhone(const QString &text)
{
    // Only digits, blanks, parentheses, dots, hyphens and one leading plus are accepted; any
    // letter rejects the whole text.
    static const QRegularExpression allowed(QStringLiteral(R"(^\+?[0-9\s().-]*$)"));
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !allowed.match(trimmed).hasMatch())
        return std::nullopt;
    QString digits = digitsOf(trimmed);
    // A leading "00" is read like "+" and removed, so "0044…" and "+44…" both give 44….
    const bool international = trimmed.startsWith(u'+') || digits.startsWith(QLatin1String("00"));
    if (digits.startsWith(QLatin1String("00")))
        digits.remove(0, 2);
    if (digits.isEmpty())
        return std::nullopt;
    // Examples: "0555 123 45 67" drops its 0 and gains 90, giving 905551234567; "5551234567" has
    // ten digits and gains 90 the same way. Numbers typed with + or 00 are kept as they are.
    if (!international) {
        if (digits.startsWith(kNationalPrefix) && digits.size() >= 10)
            digits = kDefaultCountryCode + digits.mid(kNationalPrefix.size());
        else if (digits.size() == 10 && !digits.startsWith(kDefaultCountryCode))
            digits = kDefaultCountryCode + digits;
    }
    if (digits.size() < 10 || digits.size() > 15 || digits.startsWith(u'0'))
        return std::nullopt;
    // A number starting with 90 must have exactly 12 digits, while "+44 20 7946 0958" passes as
    // +442079460958.
    if (digits.startsWith(kDefaultCountryCode) && digits.size() != 12)
        return std::nullopt;
    return u'+' + digits;
}

QString formatPhoneForDisplay(const QString &text)
{
    const auto phone = normalizePhone(text);
    if (!phone)
        return QStringLiteral("-");
    const QString digits = phone->mid(1);
    // Example: +905551234567 is shown as "+90 555 123 45 67".
    if (digits.startsWith(kDefaultCountryCode) && digits.size() == 12)
        return QStringLiteral("+90 ") + nationalGroups(digits.mid(2)).join(u' ');
    return *phone;
}

QString formatRecipientForDisplay(const QString &value)
{
    return normalizePhone(value) ? formatPhoneForDisplay(value) : value;
}

EditedText regroupPhoneInput(const QString &text, int caret)
{
    static const QRegularExpression phoneCharacters(QStringLiteral(R"(^[0-9 +().-]*$)"));
    caret = std::clamp(caret, 0, int(text.size()));
    QString digits = digitsOf(text);
    if (!phoneCharacters.match(text).hasMatch() || digits.isEmpty())
        return {text, caret};

    // Only digits count for the caret, so it survives inserted or removed blanks; a removed "00"
    // also takes two off this count.
    int digitsBeforeCaret = int(digitsOf(text.left(caret)).size());
    const bool typedInternational = text.trimmed().startsWith(u'+') || digits.startsWith(QLatin1String("00"));
    if (digits.startsWith(QLatin1String("00"))) {
        digits.remove(0, 2);
        digitsBeforeCaret = std::max(0, digitsBeforeCaret - 2);
    }

    QString result;
    if (digits.startsWith(kDefaultCountryCode)) {
        QStringList parts{QStringLiteral("+90")};
        parts << nationalGroups(digits.mid(2));
        result = parts.join(u' ');
    } else if (!typedInternational && digits.startsWith(kNationalPrefix)) {
        QStringList parts{kNationalPrefix};
        parts << nationalGroups(digits.mid(1));
        result = parts.join(u' ');
    } else if (!typedInternational && digits.startsWith(u'5')) {
        result = nationalGroups(digits).join(u' ');
    } else {
        result = (typedInternational ? QStringLiteral("+") : QString()) + groupsOfThree(digits).join(u' ');
    }

    // The caret goes right after the same count of digits.
    int newCaret = int(result.size());
    // Example: "05551234567" with the caret at 4 (after 0555) becomes "0 555 123 45 67" with the
    // caret at 5. When there are more digits before the caret than the result holds, the caret
    // stays at the end.
    int seen = 0;
    for (int i = 0; i < result.size(); ++i) {
        if (!result[i].isDigit())
            continue;
        if (seen == digitsBeforeCaret) { // no digit before the caret: stay in front of the first
            newCaret = std::min(i, caret);
            break;
        }
        ++seen;
        if (seen == digitsBeforeCaret) {
            newCaret = i + 1;
            break;
        }
    }
    return {result, newCaret};
}

QString phoneFieldMessage(const QString &text)
{
    if (text.trimmed().isEmpty() || normalizePhone(text))
        return {};
    return kInvalidPhoneMessage;
}

EditedText cleanEmailInput(const QString &text, int caret)
{
    caret = std::clamp(caret, 0, int(text.size()));
    qsizetype leading = 0;
    while (leading < text.size() && text[leading].isSpace())
        ++leading;
    const QString cleaned = text.trimmed().toLower().left(kMaxEmailLength);
    return {cleaned, std::clamp(caret - int(leading), 0, int(cleaned.size()))};
}

bool isValidEmailAddress(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)"));
    return text.size() <= kMaxEmailLength && pattern.match(text).hasMatch();
}

QString emailFieldMessage(const QString &text)
{
    // Only truly empty text skips the check, so blanks alone get the message; phoneFieldMessage
    // trims first.
    if (text.isEmpty() || isValidEmailAddress(text))
        return {};
    return kInvalidEmailMessage;
}

} // namespace norvak::core
