/*
 * Checks number parsing and Turkish-style number formatting, the label lookup tables, and the
 * Turkish casing and search-folding helpers. Each test runs a table of inputs against expected
 * outputs or makes direct EXPECT_EQ calls, with no shared state between tests.
 */
#include "app/core/format/formatters.h"
#include "app/core/format/labels.h"
#include "app/core/format/turkish_text.h"

#include <cmath>
#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace norvak::core;

// A comma is taken as the decimal sign after trimming (" 12,5 " gives 12.5), but a second comma or
// an inner space rejects the whole text. Overflow such as "1e999" gives nothing rather than
// infinity. JSON numbers pass through unchanged, while booleans, null and undefined give nothing.
TEST(NumberFormat, ParseNumber)
{
    // An expected value of std::nullopt means the input must be rejected, not turned into zero.
    struct Case {
        QJsonValue input;
        std::optional<double> expected;
    } cases[] = {
        {QJsonValue(QStringLiteral(" 12,5 ")), 12.5},
        {QJsonValue(QStringLiteral("1,234,5")), std::nullopt},
        {QJsonValue(QStringLiteral("12.5")), 12.5},
        {QJsonValue(QStringLiteral("-3")), -3.0},
        {QJsonValue(QStringLiteral("1e3")), 1000.0},
        {QJsonValue(QStringLiteral("")), std::nullopt},
        {QJsonValue(QStringLiteral("   ")), std::nullopt},
        {QJsonValue(QStringLiteral("12 5")), std::nullopt},
        {QJsonValue(QStringLiteral("abc")), std::nullopt},
        {QJsonValue(QStringLiteral("1e999")), std::nullopt},
        {QJsonValue(), std::nullopt},
        {QJsonValue(QJsonValue::Undefined), std::nullopt},
        {QJsonValue(7.25), 7.25},
        {QJsonValue(true), std::nullopt},
    };
    // Printing the input text names the failing row; QJsonValue::toString gives an empty string
    // for non-string rows, so those print blank.
    for (const Case &c : cases)
        EXPECT_EQ(parseNumber(c.input), c.expected) << c.input.toString().toStdString();
}

// Dots group thousands and a comma marks decimals. At most three decimals are kept, with rounding,
// so 1.0006 gives "1,001" and 0.12345 gives "0,123". Whole numbers print no decimal part (1234
// gives "1.234"), and a numeric string or null prints "-".
TEST(NumberFormat, FormatNumber)
{
    struct Case {
        QJsonValue input;
        const char *expected;
    } cases[] = {
        {QJsonValue(1234567.891), "1.234.567,891"}, {QJsonValue(1234), "1.234"},   {QJsonValue(999), "999"},
        {QJsonValue(12.5), "12,5"},                 {QJsonValue(-1500.25), "-1.500,25"}, {QJsonValue(0), "0"},
        {QJsonValue(0.12345), "0,123"},             {QJsonValue(1.0006), "1,001"},   {QJsonValue(QStringLiteral("12")), "-"},
        {QJsonValue(), "-"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatNumber(c.input), QString::fromUtf8(c.expected));
    // A NaN number also prints "-" instead of any text for nan.
    EXPECT_EQ(formatNumber(std::nan("")), QStringLiteral("-"));
}

// Region-tagged language codes map to the language's own name. Audit actions are matched after
// trimming and regardless of case (" deleted "). An unknown action ("MERGED") falls back to a
// generic label, and an empty access level gives the unknown-level text.
TEST(Labels, Tables)
{
    EXPECT_EQ(languageLabel(QStringLiteral("ru-RU")), QStringLiteral("Русский"));
    EXPECT_EQ(languageLabel(QStringLiteral("tr-TR")), QStringLiteral("Türkçe"));
    EXPECT_EQ(channelLabel(QStringLiteral("EMAIL")), QStringLiteral("E-posta"));
    EXPECT_EQ(channelLabel(QStringLiteral("WHATSAPP")), QStringLiteral("WhatsApp"));
    EXPECT_EQ(accessLevelLabel(QStringLiteral("MANAGE")), QStringLiteral("Yönetme"));
    EXPECT_EQ(accessLevelLabel(QString()), QStringLiteral("Bilinmeyen yetki"));
    EXPECT_EQ(auditActionLabel(QStringLiteral(" deleted ")), QStringLiteral("Silindi"));
    EXPECT_EQ(auditActionLabel(QStringLiteral("MERGED")), QStringLiteral("İşlem kaydı"));
    // The channel list is fixed at these three entries, in this order.
    EXPECT_EQ(kChannels, (QStringList{"EMAIL", "SMS", "WHATSAPP"}));
}

// Status text is trimmed and matched regardless of case, and booleans map to an active or passive
// label. An unknown string or null gives the unknown label. An empty string with a second argument
// returns that argument instead.
TEST(Labels, StatusLabel)
{
    EXPECT_EQ(statusLabel(QJsonValue(QStringLiteral(" pending_approval "))), QStringLiteral("Onay bekliyor"));
    EXPECT_EQ(statusLabel(QJsonValue(QStringLiteral("provider_queued"))), QStringLiteral("WhatsApp kuyruğunda"));
    EXPECT_EQ(statusLabel(QJsonValue(QStringLiteral("CANCELLED"))), QStringLiteral("İptal edildi"));
    EXPECT_EQ(statusLabel(QJsonValue(true)), QStringLiteral("Aktif"));
    EXPECT_EQ(statusLabel(QJsonValue(false)), QStringLiteral("Pasif"));
    EXPECT_EQ(statusLabel(QJsonValue(QStringLiteral("whatever"))), QStringLiteral("Bilinmiyor"));
    EXPECT_EQ(statusLabel(QJsonValue(QString()), QStringLiteral("—")), QStringLiteral("—"));
    EXPECT_EQ(statusLabel(QJsonValue()), QStringLiteral("Bilinmiyor"));
    EXPECT_EQ(statusLabel(QJsonValue(QStringLiteral("AI_GENERATED"))), QStringLiteral("Yapay zekâ ile hazırlandı"));
}

TEST(TurkishText, CasingAndFolding)
{
    EXPECT_EQ(turkishLower(QStringLiteral("IŞIK İZMİR")), QStringLiteral("ışık izmir"));
    EXPECT_EQ(turkishUpper(QStringLiteral("ışık izmir")), QStringLiteral("IŞIK İZMİR"));
    EXPECT_EQ(foldForSearch(QStringLiteral("Çağrı IŞIK Gümüşsuyu Ödeme")), QStringLiteral("cagri isik gumussuyu odeme"));
    EXPECT_EQ(foldForSearch(QStringLiteral("İSTANBUL")), QStringLiteral("istanbul"));
    EXPECT_EQ(foldForSearch(QStringLiteral("Hâkim")), QStringLiteral("hakim"));
    // The rows show that each query word may be found in a different field: "isik" in the name and
    // "ist" in the court. One unmatched word ("ankara") fails the whole query, and a blank query
    // matches even with no fields.
    EXPECT_TRUE(matchesSearch(QStringLiteral("isik ist"), {QStringLiteral("Ayşe Işık"), QStringLiteral("İstanbul 3. Asliye")}));
    EXPECT_FALSE(matchesSearch(QStringLiteral("isik ankara"), {QStringLiteral("Ayşe Işık"), QStringLiteral("İstanbul")}));
    EXPECT_TRUE(matchesSearch(QStringLiteral("  "), {}));
}
