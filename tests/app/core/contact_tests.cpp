/*
 * Table tests for the contact formatting helpers: phone numbers normalised to a plus-prefixed
 * digit form, shown grouped for Turkish numbers, and regrouped while typed with the caret kept
 * after the same digit count; e-mail addresses trimmed, lower-cased, cut to a length limit and
 * checked for shape. Each table row pairs an input with the expected result, and the failure
 * message names the input that failed.
 */
#include "app/core/format/contact.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace norvak::core;

// Spaces, parentheses, hyphens and dots are dropped; ten digits or a leading 0 get +90, "00"
// becomes "+"; letters, an inner plus, fewer than ten digits, more than fifteen, or a leading
// country digit of 0 give no number.
TEST(Contact, NormalizePhone)
{
    struct Case {
        const char *input;
        std::optional<QString> expected;
    } cases[] = {
        {"5551234567", QStringLiteral("+905551234567")},
        {"05551234567", QStringLiteral("+905551234567")},
        {"905551234567", QStringLiteral("+905551234567")},
        {"+90 555 123 45 67", QStringLiteral("+905551234567")},
        {"0090 (555) 123-45.67", QStringLiteral("+905551234567")},
        {" 0 555 123 45 67 ", QStringLiteral("+905551234567")},
        {"9055512345", std::nullopt},           // ten digits beginning with the country code
        {"+44 20 7946 0958", QStringLiteral("+442079460958")},
        {"0044 20 7946 0958", QStringLiteral("+442079460958")},
        {"+90 555 123 45", std::nullopt},       // Turkish numbers have exactly 12 digits
        {"+1 212 555 0100", QStringLiteral("+12125550100")},
        {"555 123 45 67 ext", std::nullopt},
        {"0555abc1234567", std::nullopt},
        {"555+1234567", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"123456789", std::nullopt},
        {"+1234567890123456", std::nullopt},
        {"+0123456789", std::nullopt},
    };
    // Inputs are read as UTF-8 so the table can hold any text.
    for (const Case &c : cases)
        EXPECT_EQ(normalizePhone(QString::fromUtf8(c.input)), c.expected) << c.input;
}

TEST(Contact, DisplayForms)
{
    // A Turkish number is shown grouped as 3-3-2-2 after the country code.
    EXPECT_EQ(formatPhoneForDisplay(QStringLiteral("05551234567")), QStringLiteral("+90 555 123 45 67"));
    // A number of another country is shown in its normalised form without spaces.
    EXPECT_EQ(formatPhoneForDisplay(QStringLiteral("+44 20 7946 0958")), QStringLiteral("+442079460958"));
    // Text that does not normalise to a number is shown as "-", and so is empty text.
    EXPECT_EQ(formatPhoneForDisplay(QStringLiteral("telefon yok")), QStringLiteral("-"));
    EXPECT_EQ(formatPhoneForDisplay(QString()), QStringLiteral("-"));
    // A recipient that reads as a phone number is formatted like one.
    EXPECT_EQ(formatRecipientForDisplay(QStringLiteral("5551234567")), QStringLiteral("+90 555 123 45 67"));
    // An e-mail recipient is shown unchanged, upper-case letters included, unlike normalizeEmail.
    EXPECT_EQ(formatRecipientForDisplay(QStringLiteral("Ayse@Ornek.com")), QStringLiteral("Ayse@Ornek.com"));
}

TEST(Contact, NormalizeEmail)
{
    // Surrounding spaces are trimmed and every letter is lower-cased.
    EXPECT_EQ(normalizeEmail(QStringLiteral("  Ayse.Yilmaz@Ornek.COM ")), QStringLiteral("ayse.yilmaz@ornek.com"));
    // Text that is only spaces gives no address.
    EXPECT_EQ(normalizeEmail(QStringLiteral("   ")), std::nullopt);
}

// Grouping depends on the prefix typed: "+90", "0" and plain local numbers split 3-3-2-2 with any
// excess digits left in the last group, other country codes split in threes. The caret goes after
// as many digits as it had before it.
TEST(PhoneField, RegroupsDigitsAndKeepsTheCaretAfterTheSameDigitCount)
{
    struct Case {
        const char *text;
        int caret;
        const char *expected;
        int expectedCaret;
    } cases[] = {
        {"905551234567", 12, "+90 555 123 45 67", 17},
        {"+905551234567", 13, "+90 555 123 45 67", 17},
        {"00905551234567", 14, "+90 555 123 45 67", 17},
        {"05551234567", 11, "0 555 123 45 67", 15},
        {"5551234567", 10, "555 123 45 67", 13},
        {"555123456789", 12, "555 123 45 6789", 15},
        {"+442079460958", 13, "+442 079 460 958", 16},
        {"4420794", 7, "442 079 4", 9},
        // Editing in the middle: a digit typed after "555 1" keeps the caret after that digit.
        {"+90 555 1923 45 67", 10, "+90 555 192 34 567", 10},
        // Deleting the space after "555" (caret after the third 5) keeps the caret there.
        {"+90 555123 45 67", 7, "+90 555 123 45 67", 7},
        {"0 5551", 3, "0 555 1", 3},
        {"+9", 2, "+9", 2},
        {"", 0, "", 0},
        {"5a55", 2, "5a55", 2}, // not a phone number being typed: untouched
        {"+90 555", 0, "+90 555", 0},
    };
    for (const Case &c : cases) {
        // In the middle-edit case the caret at 10 has seven digits before it, so it lands after
        // "+90 555 19" in the regrouped text, again at index 10.
        const EditedText out = regroupPhoneInput(QString::fromUtf8(c.text), c.caret);
        EXPECT_EQ(out.text, QString::fromUtf8(c.expected)) << c.text;
        EXPECT_EQ(out.caret, c.expectedCaret) << c.text;
    }
}

// An empty field shows no message, so an untouched field is not flagged.
TEST(PhoneField, ValidityMessage)
{
    EXPECT_EQ(phoneFieldMessage(QString()), QString());
    EXPECT_EQ(phoneFieldMessage(QStringLiteral("+90 555 123 45 67")), QString());
    EXPECT_EQ(phoneFieldMessage(QStringLiteral("+90 555 123")),
              QStringLiteral("Geçerli bir telefon numarası girin (örnek: +90 555 123 45 67)."));
}

// The caret moves back by the two leading spaces removed: 5 becomes 3.
TEST(EmailField, CleansAndValidates)
{
    EXPECT_EQ(cleanEmailInput(QStringLiteral("  Ayse@Ornek.com"), 5), (EditedText{QStringLiteral("ayse@ornek.com"), 3}));
    // Input is cut to 254 characters.
    EXPECT_EQ(cleanEmailInput(QString(300, u'a'), 300).text.size(), 254);
    struct Case {
        const char *text;
        bool valid;
    } cases[] = {
        {"ayse@ornek.com", true}, {"a@b.c", true},      {"ayse@ornek", false},  {"ayse@ornek.", false},
        {"@ornek.com", false},    {"ay se@ornek.com", false}, {"a@b@c.com", false}, {"ayse@.com", false},
    };
    // Valid shape: one "@", a non-empty local part without spaces, and a domain with a dot between
    // non-empty labels.
    for (const Case &c : cases)
        EXPECT_EQ(isValidEmailAddress(QString::fromUtf8(c.text)), c.valid) << c.text;
    // 255 characters in all: a well-formed address longer than 254 is refused.
    EXPECT_FALSE(isValidEmailAddress(QString(250, u'a') + QStringLiteral("@b.co")));
    EXPECT_EQ(emailFieldMessage(QString()), QString());
    EXPECT_TRUE(emailFieldMessage(QStringLiteral("ayse@")).startsWith(QStringLiteral("Geçerli bir e-posta adresi girin (")));
}
