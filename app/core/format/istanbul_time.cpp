/*
 * Converts between UTC instants and wall-clock text in a named zone, using QTimeZone rather than
 * the computer's local zone. Instants come in through parseInstant, as ISO text or epoch
 * milliseconds. They go out through wallClockParts, either as a "YYYY-MM-DDTHH:MM" input value or
 * as a calendar day. Typed wall-clock text goes back to UTC ISO text through wallClockToUtc, which
 * finds the zone offset with zoneOffsetMs in two passes. Day strings are handled as plain calendar
 * dates, either shifted by addDaysToDay or turned into the instant of their midnight.
 */
#include "istanbul_time.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace norvak::core {

namespace {

// Rounds toward negative infinity, not toward zero. For -1500 ms, % gives -500, the double modulo
// gives 500, and the result is -2000 rather than -1000.
qint64 floorToSecondMs(qint64 ms)
{
    const qint64 rest = ((ms % 1000) + 1000) % 1000;
    return ms - rest;
}

// Zero-pads to width 2, so 7 becomes "07"; a value of 100 or more is not cut.
QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// UTC text with milliseconds and a trailing "Z", the form that fromIstanbulInputValue and
// istanbulMidnight return.
QString isoUtc(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

} // namespace

std::optional<QDateTime> parseInstant(const QString &input)
{
    // Accepts a date alone, or a date with hours and minutes, optional seconds and an optional
    // fraction of 1 to 9 digits after "." or ",". An optional "Z" or a ±HH:MM / ±HHMM offset may
    // follow. Capture 9 is the sign, and captures 10 and 11 are the offset's hours and minutes.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)?)"
                       R"(\s*(?:([Zz])|([+-])(\d{2}):?(\d{2}))?$)"));
    const QString text = input.trimmed();
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    // Only the first three fraction digits count, padded on the right: ".5" gives 500 ms and
    // ".123456" gives 123. Later digits are dropped, not rounded.
    const int ms = m.captured(7).isEmpty() ? 0 : m.captured(7).left(3).leftJustified(3, u'0').toInt();
    const QTime time(hour, minute, second, ms);
    // QDate and QTime reject out-of-range parts such as month 13, 31 April or hour 24, so the
    // pattern need only check digit counts.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Built as if the reading were UTC; an offset then moves it to the real instant.
    QDateTime instant(date, time, Qt::UTC);
    if (!m.captured(9).isEmpty()) {
        const int offsetHours = m.captured(10).toInt();
        const int offsetMinutes = m.captured(11).toInt();
        // Two-digit offset fields can still hold 99, so values no clock offset uses are refused
        // here.
        if (offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        const qint64 offset = (offsetHours * 60 + offsetMinutes) * 60;
        // A positive offset means local time runs ahead of UTC, so the offset is subtracted:
        // 10:00+03:00 becomes 07:00 UTC, and 10:00-0230 becomes 12:30 UTC.
        instant = instant.addSecs(m.captured(9) == QLatin1String("+") ? -offset : offset);
    }
    return instant;
}

std::optional<QDateTime> parseInstant(const QJsonValue &value)
{
    if (value.isString())
        return parseInstant(value.toString());
    if (value.isDouble()) {
        const double ms = value.toDouble();
        // Outside the range a date can hold (±8.64e15 ms) there is no instant.
        if (!std::isfinite(ms) || std::abs(ms) > 8.64e15)
            return std::nullopt;
        // Epoch milliseconds are floored, so 1.9 gives 1 ms and -0.5 gives -1 ms.
        return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(ms)), Qt::UTC);
    }
    // Null, bool, array and object values give nothing.
    return std::nullopt;
}

WallClock wallClockParts(const QDateTime &instant, const QTimeZone &zone)
{
    // toTimeZone keeps the instant and changes only how it reads, so date() and time() give the
    // zone's wall clock. Milliseconds are dropped from the result.
    const QDateTime local = instant.toTimeZone(zone);
    const QDate d = local.date();
    const QTime t = local.time();
    return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
}

qint64 zoneOffsetMs(const QDateTime &instant, const QTimeZone &zone)
{
    const WallClock w = wallClockParts(instant, zone);
    // The wall clock has no milliseconds, so the instant is floored to a whole second too;
    // otherwise an instant at .750 would give an offset 750 ms short. At an instant where the zone
    // reads 13:00 and UTC reads 10:00, the result is 10,800,000.
    const qint64 wallAsUtc =
        QDateTime(QDate(w.year, w.month, w.day), QTime(w.hour, w.minute, w.second), Qt::UTC).toMSecsSinceEpoch();
    return wallAsUtc - floorToSecondMs(instant.toMSecsSinceEpoch());
}

QString toIstanbulInputValue(const QDateTime &instant, const QByteArray &zoneName)
{
    // An unknown zone name makes an invalid QTimeZone, and that gives an empty string, just as an
    // invalid instant does.
    const QTimeZone zone(zoneName);
    if (!instant.isValid() || !zone.isValid())
        return {};
    const WallClock w = wallClockParts(instant, zone);
    // Seconds are left out: an instant at 06:30:45 UTC reads "…T09:30" in a zone three hours
    // ahead.
    return QStringLiteral("%1-%2-%3T%4:%5")
        .arg(w.year, 4, 10, QLatin1Char('0'))
        .arg(twoDigits(w.month), twoDigits(w.day), twoDigits(w.hour), twoDigits(w.minute));
}

QString toIstanbulInputValue(const QJsonValue &instant, const QByteArray &zone)
{
    const auto parsed = parseInstant(instant);
    // Unreadable JSON gives the same empty string as an invalid instant.
    return parsed ? toIstanbulInputValue(*parsed, zone) : QString();
}

namespace {

// Wall-clock text on the zone's clock → the UTC instant. A time skipped when the clocks went
// forward is refused when refuseSkipped, else read as the first time that existed after it.
std::optional<QString> wallClockToUtc(const QString &input, const QByteArray &zoneName, bool refuseSkipped)
{
    // Only the input-field form is accepted: a "T" separator, optional seconds, no fraction and no
    // zone designator, because the zone comes from zoneName.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$)"));
    const auto m = pattern.match(input.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const int year = m.captured(1).toInt();
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    const int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    // The pattern fixes only digit counts. This range check and QDate reject impossible values
    // before a QTime is built from them.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid()) // 30 February and friends
        return std::nullopt;
    const QTimeZone zone(zoneName);
    if (!zone.isValid())
        return std::nullopt;
    // The typed reading taken as if it were UTC; subtracting the zone's offset then gives the
    // instant.
    const qint64 wallAsUtc = QDateTime(date, QTime(hour, minute, second), Qt::UTC).toMSecsSinceEpoch();
    // Two passes: the offset at the first guess settles wall-clock times next to an offset change.
    const qint64 firstGuess = wallAsUtc - zoneOffsetMs(QDateTime::fromMSecsSinceEpoch(wallAsUtc, Qt::UTC), zone);
    // Example for a zone that goes from +02:00 to +03:00 at 01:00 UTC, with 02:30 typed. The first
    // guess uses the offset at 02:30 UTC (+3) and gives 23:30 UTC the day before. The offset there
    // is +2, so the final value is 00:30 UTC, which reads back as 02:30. One pass alone would have
    // given a reading of 01:30.
    const qint64 final = wallAsUtc - zoneOffsetMs(QDateTime::fromMSecsSinceEpoch(firstGuess, Qt::UTC), zone);
    if (refuseSkipped) {
        // A time that never existed there; moving it an hour would put a schedule or a hearing at
        // a time the user did not type.
        const WallClock back = wallClockParts(QDateTime::fromMSecsSinceEpoch(final, Qt::UTC), zone);
        // Reading the result back on the zone's clock exposes a skipped time. In the example zone,
        // 03:30 typed resolves to 01:30 UTC, which reads 04:30, so the text is refused.
        if (back.year != year || back.month != month || back.day != day || back.hour != hour || back.minute != minute ||
            back.second != second)
            return std::nullopt;
    }
    // Milliseconds are always zero here, because the seconds are whole.
    return isoUtc(final);
}

} // namespace

std::optional<QString> fromIstanbulInputValue(const QString &input, const QByteArray &zoneName)
{
    // Typed values must exist on the zone's clock, so times that were skipped give nothing.
    return wallClockToUtc(input, zoneName, true);
}

QString toIstanbulDay(const QDateTime &instant, const QByteArray &zoneName)
{
    const QTimeZone zone(zoneName);
    if (!instant.isValid() || !zone.isValid())
        return {};
    // Only the date is kept: 22:30 UTC is already 01:30 of the next day in a zone three hours
    // ahead, so it gives the next day.
    const WallClock w = wallClockParts(instant, zone);
    return QStringLiteral("%1-%2-%3").arg(w.year, 4, 10, QLatin1Char('0')).arg(twoDigits(w.month), twoDigits(w.day));
}

QString toIstanbulDay(const QJsonValue &instant, const QByteArray &zone)
{
    const auto parsed = parseInstant(instant);
    // Unreadable JSON gives the same empty string as an invalid instant.
    return parsed ? toIstanbulDay(*parsed, zone) : QString();
}

// Trims the day and appends "T00:00". A malformed day fails the wall-clock pattern, so nothing is
// returned.
std::optional<QString> istanbulMidnight(const QString &day, const QByteArray &zone)
{
    // A day always has a start, even where the clocks skipped midnight.
    return wallClockToUtc(day.trimmed() + QLatin1String("T00:00"), zone, false);
}

QString addDaysToDay(const QString &day, qint64 days)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})$)"));
    const auto m = pattern.match(day.trimmed());
    if (!m.hasMatch())
        return {};
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return {};
    // QDate handles month lengths and leap years, so adding 1 to 28 February of a leap year gives
    // 29 February, and negative counts go back.
    const QDate result = date.addDays(days);
    // An invalid result gives an empty string rather than malformed text.
    if (!result.isValid())
        return {};
    // The year is zero-padded to four digits, matching the input pattern, so the output can be fed
    // back in.
    return QStringLiteral("%1-%2-%3").arg(result.year(), 4, 10, QLatin1Char('0')).arg(twoDigits(result.month()), twoDigits(result.day()));
}

} // namespace norvak::core
