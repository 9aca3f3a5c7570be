#pragma once
// Phone numbers and e-mail addresses: how they are normalised before they are sent, shown, and
// regrouped while typed. Turkish numbers are the default (country code 90, national prefix 0).
#include <QString>
#include <optional>

namespace norvak::core {

inline const QString kDefaultCountryCode = QStringLiteral("90");
inline const QString kNationalPrefix = QStringLiteral("0");
inline constexpr int kMaxEmailLength = 254;

inline const QString kInvalidPhoneMessage =
    QStringLiteral("Geçerli bir telefon numarası girin (örnek: +90 555 123 45 67).");
inline const QString kInvalidEmailMessage = QStringLiteral("Geçerli bir e-posta adresi girin (örnek: avukat@buro.com.tr).");

// Trimmed and lower-cased; nothing when empty.
std::optional<QString> normalizeEmail(const QString &text);

// "+" and 10 to 15 digits; nothing when the text is not a phone number.
std::optional<QString> normalizePhone(const QString &text);

// "+90 555 123 45 67" for a Turkish number, the normalised form for others, "-" when not a phone.
QString formatPhoneForDisplay(const QString &text);
// A delivery recipient (phone or e-mail): a phone is shown formatted, anything else as it is.
QString formatRecipientForDisplay(const QString &value);

// The phone field while typing: the digits regrouped ("+90 555 123 45 67", "0 555 123 45 67",
// "555 123 45 67", other numbers in threes) with the caret kept after the same count of digits.
// Text with characters a phone number never has is left untouched.
struct EditedText {
    QString text;
    int caret = 0;
    bool operator==(const EditedText &) const = default;
};
EditedText regroupPhoneInput(const QString &text, int caret);
// The field's validity message: empty when the field is empty or holds a phone number.
QString phoneFieldMessage(const QString &text);

// The e-mail field while typing: trimmed, lower-cased, at most 254 characters; the caret is kept
// in place (clamped to the new text) after the removed leading blanks.
EditedText cleanEmailInput(const QString &text, int caret);
// A local part, "@", and a domain with a dot followed by at least one character; no blank and no
// second "@" anywhere; at most 254 characters.
bool isValidEmailAddress(const QString &text);
QString emailFieldMessage(const QString &text);

} // namespace norvak::core
