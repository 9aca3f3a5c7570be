#pragma once
// Legal dates and times are shown and entered in Istanbul time whatever the computer's own zone.
// Every helper takes the zone as an optional last argument (an IANA name); conversions go through
// the platform's time-zone database, never through the computer's zone.
//
// Instants arrive as ISO 8601 text ("2026-03-15T06:30:00.000Z"), as milliseconds since the epoch
// (a JSON number) or as QDateTime. ISO text without a zone designator is read as UTC: the service
// sends UTC instants, and reading them in the computer's zone would shift legal times.
#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <optional>

class QTimeZone;

namespace norvak::core {

inline const QByteArray kLegalTimeZone = QByteArrayLiteral("Europe/Istanbul");

// An instant from service data; nothing for null, empty or unreadable input.
std::optional<QDateTime> parseInstant(const QJsonValue &value);
std::optional<QDateTime> parseInstant(const QString &text);

struct WallClock {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
// The wall-clock reading of an instant in a zone.
WallClock wallClockParts(const QDateTime &instant, const QTimeZone &zone);
// The zone's offset at an instant in milliseconds: the wall-clock reading taken as if it were UTC,
// minus the instant truncated to whole seconds.
qint64 zoneOffsetMs(const QDateTime &instant, const QTimeZone &zone);

// Instant → "YYYY-MM-DDTHH:MM" on the zone's wall clock; "" for empty or invalid input.
QString toIstanbulInputValue(const QJsonValue &instant, const QByteArray &zone = kLegalTimeZone);
QString toIstanbulInputValue(const QDateTime &instant, const QByteArray &zone = kLegalTimeZone);

// "YYYY-MM-DDTHH:MM[:SS]" on the zone's wall clock → UTC ISO text with milliseconds and "Z";
// nothing when the text is malformed or names a date or time that does not exist.
std::optional<QString> fromIstanbulInputValue(const QString &text, const QByteArray &zone = kLegalTimeZone);

// Instant → the zone's calendar day "YYYY-MM-DD"; "" for empty or invalid input.
QString toIstanbulDay(const QJsonValue &instant, const QByteArray &zone = kLegalTimeZone);
QString toIstanbulDay(const QDateTime &instant, const QByteArray &zone = kLegalTimeZone);

// "YYYY-MM-DD" → the instant of 00:00 of that day in the zone, as UTC ISO text; nothing if invalid.
std::optional<QString> istanbulMidnight(const QString &day, const QByteArray &zone = kLegalTimeZone);

// Calendar arithmetic on "YYYY-MM-DD"; "" when the text is not a real day.
QString addDaysToDay(const QString &day, qint64 days);

} // namespace norvak::core
