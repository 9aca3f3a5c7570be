/*
 * Formats dates and numbers for Turkish display. JSON dates are read through parseInstant and take
 * one of two paths: long Istanbul-zone text built from wallClockParts with Turkish month names, or
 * short dotted dates in the computer's zone. An empty long date shows an em dash, while empty
 * short dates and numbers show a hyphen. formatNumber groups digits and places the decimal comma
 * itself, and parseNumber accepts a decimal comma.
 */
#include "formatters.h"

#include "app/core/format/istanbul_time.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace norvak::core {

namespace {

bool isEmptyInput(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined() || (value.isString() && value.toString().trimmed().isEmpty());
}

QString istanbulText(const QDateTime &instant, bool withTime)
{
    const QTimeZone zone(kLegalTimeZone);
    const WallClock w = wallClockParts(instant, zone);
    // The day is unpadded and the year padded to four digits, as in "5 Ocak 2026 14:30".
    QString text = QStringLiteral("%1 %2 %3").arg(w.day).arg(turkishMonthName(w.month)).arg(w.year, 4, 10, QLatin1Char('0'));
    if (withTime)
        text += QStringLiteral(" %1:%2").arg(w.hour, 2, 10, QLatin1Char('0')).arg(w.minute, 2, 10, QLatin1Char('0'));
    return text;
}

QString istanbulFormatted(const QJsonValue &value, bool withTime)
{
    if (isEmptyInput(value))
        return kEmptyDateText;
    // A string parseInstant cannot read is shown verbatim; anything else that is neither a
    // readable instant nor a string gives the dash.
    if (const auto instant = parseInstant(value))
        return istanbulText(*instant, withTime);
    if (value.isString())
        return value.toString();
    return kEmptyDateText;
}

QString shortText(const QDateTime &instant, bool withTime)
{
    if (!instant.isValid())
        return kEmptyValueText;
    // The one place the computer's own zone is used: short dates follow the desk clock.
    const QDateTime local = instant.toLocalTime();
    return local.toString(withTime ? QStringLiteral("dd.MM.yyyy HH:mm") : QStringLiteral("dd.MM.yyyy"));
}

QString shortFormatted(const QJsonValue &value, bool withTime)
{
    const auto instant = parseInstant(value);
    return instant ? shortText(*instant, withTime) : kEmptyValueText;
}

} // namespace

QString turkishMonthName(int month)
{
    static const char *const names[] = {"Ocak", "Şubat", "Mart", "Nisan", "Mayıs", "Haziran",
                                        "Temmuz", "Ağustos", "Eylül", "Ekim", "Kasım", "Aralık"};
    // Months outside 1..12 give an empty string.
    return month >= 1 && month <= 12 ? QString::fromUtf8(names[month - 1]) : QString();
}

QString formatIstanbulDateTime(const QJsonValue &instant) { return istanbulFormatted(instant, true); }
QString formatIstanbulDate(const QJsonValue &instant) { return istanbulFormatted(instant, false); }

QString formatIstanbulDateTime(const QDateTime &instant)
{
    return instant.isValid() ? istanbulText(instant, true) : kEmptyDateText;
}

QString formatIstanbulDate(const QDateTime &instant)
{
    return instant.isValid() ? istanbulText(instant, false) : kEmptyDateText;
}

QString formatShortDate(const QJsonValue &instant) { return shortFormatted(instant, false); }
QString formatShortDate(const QDateTime &instant) { return shortText(instant, false); }
QString formatShortDateTime(const QJsonValue &instant) { return shortFormatted(instant, true); }
QString formatShortDateTime(const QDateTime &instant) { return shortText(instant, true); }

QString formatNumber(double value)
{
    if (!std::isfinite(value))
        return kEmptyValueText;
    // The sign of zero is dropped, so -0.0 prints "0".
    const bool negative = std::signbit(value) && value != 0;
    // Digits first, then Turkish separators: the grouping applies from four digits on ("1.234").
    QString plain = QString::number(std::abs(value), 'f', 3);
    // The value is rounded to three decimals, then trailing zeros and a bare point are removed:
    // 1234.5 gives "1234.500" and then "1234.5".
    while (plain.contains(u'.') && (plain.endsWith(u'0') || plain.endsWith(u'.')))
        plain.chop(1);
    const qsizetype point = plain.indexOf(u'.');
    const QString whole = point < 0 ? plain : plain.left(point);
    const QString fraction = point < 0 ? QString() : plain.mid(point + 1);
    QString grouped;
    for (qsizetype i = 0; i < whole.size(); ++i) {
        // A dot goes before each digit that is followed by a multiple of three digits: "1234"
        // gives "1.234" and "1234567" gives "1.234.567", so 1234.5 ends as "1.234,5".
        if (i > 0 && (whole.size() - i) % 3 == 0)
            grouped += u'.';
        grouped += whole[i];
    }
    // A tiny negative such as -0.0004 rounds to "0" and is returned here without its minus.
    if (grouped == QLatin1String("0") && fraction.isEmpty())
        return QStringLiteral("0");
    return (negative ? QStringLiteral("-") : QString()) + grouped + (fraction.isEmpty() ? QString() : u',' + fraction);
}

QString formatNumber(const QJsonValue &value)
{
    // Only JSON numbers are formatted; a numeric string gives "-" here, and parseNumber is what
    // reads such strings.
    return value.isDouble() ? formatNumber(value.toDouble()) : kEmptyValueText;
}

std::optional<double> parseNumber(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (!value.isString())
        return std::nullopt;
    QString text = value.toString().trimmed();
    // A blank box is no number (not zero).
    if (text.isEmpty())
        return std::nullopt;
    // Only the first comma becomes a point: "1,5" reads as 1.5, while "1,234,5" fails the pattern
    // below.
    if (const qsizetype comma = text.indexOf(u','); comma >= 0)
        text[comma] = u'.';
    // A sign, "5.", ".5" and exponents such as "2e3" pass, while inner blanks do not; "1.234"
    // reads as 1.234, not as a thousand.
    static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double d = text.toDouble(&ok);
    // "1e999" matches the pattern but is refused here, either through ok or through the finite
    // check.
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

} // namespace norvak::core
