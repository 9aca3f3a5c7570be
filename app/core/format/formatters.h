#pragma once
// Display formats of dates and numbers (Turkish: "5 Ocak 2026 14:30", "05.01.2026", "1.234,5").
#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace norvak::core {

inline const QString kEmptyDateText = QStringLiteral("\u2014"); // em dash
inline const QString kEmptyValueText = QStringLiteral("-");

QString turkishMonthName(int month); // 1..12

// "5 Ocak 2026 14:30" in Istanbul time; "—" for null, absent or empty input; text that is not a
// date is shown as it is.
QString formatIstanbulDateTime(const QJsonValue &instant);
QString formatIstanbulDateTime(const QDateTime &instant);
// The same without the time.
QString formatIstanbulDate(const QJsonValue &instant);
QString formatIstanbulDate(const QDateTime &instant);

// "05.01.2026" (and "05.01.2026 14:30") in the computer's own time zone; "-" for empty or invalid.
QString formatShortDate(const QJsonValue &instant);
QString formatShortDate(const QDateTime &instant);
QString formatShortDateTime(const QJsonValue &instant);
QString formatShortDateTime(const QDateTime &instant);

// Turkish grouping and decimal comma, at most three decimals; "-" when the value is not a number.
QString formatNumber(const QJsonValue &value);
QString formatNumber(double value);

// A number typed or received as text: trimmed, the first comma read as the decimal point, then a
// finite number; nothing for null, absent, blank or anything else.
std::optional<double> parseNumber(const QJsonValue &value);

} // namespace norvak::core
