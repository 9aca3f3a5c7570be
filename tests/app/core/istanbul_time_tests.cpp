/*
 * Checks the conversions between instants and Istanbul wall-clock text. These cover parsing input
 * values into UTC ISO strings, turning instants into Istanbul days and input values, day
 * arithmetic, the offset helper, and the Turkish display formatters. Most tests repeat under every
 * zone in kComputerZones through LocalTimeZone, so their results must not depend on the computer's
 * own zone. The short-date formatters are the exception: they follow that zone on purpose.
 */
#include "app/core/format/formatters.h"
#include "app/core/format/istanbul_time.h"
#include "local_time_zone.h"

#include <QTimeZone>
#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace norvak::core;
using norvak::test::kComputerZones;
using norvak::test::LocalTimeZone;

// The input form is yyyy-MM-ddTHH:mm with optional seconds and surrounding space trimmed. Every
// field must have two digits, out-of-range parts are rejected rather than rolled over, and a zone
// suffix or a space separator is refused. Worked case: 09:30 in Istanbul at +03:00 gives 06:30Z.
TEST(IstanbulTime, FromInputValue)
{
    // std::nullopt marks an input that must be rejected.
    struct Case {
        const char *input;
        std::optional<QString> expected;
    } cases[] = {
        {"2026-03-15T09:30", QStringLiteral("2026-03-15T06:30:00.000Z")},
        {" 2026-03-15T09:30:15 ", QStringLiteral("2026-03-15T06:30:15.000Z")},
        {"2026-01-01T00:00", QStringLiteral("2025-12-31T21:00:00.000Z")},
        {"2024-02-29T10:00", QStringLiteral("2024-02-29T07:00:00.000Z")},
        {"2026-02-29T10:00", std::nullopt},
        {"2026-02-30T10:00", std::nullopt},
        {"2026-01-05T24:00", std::nullopt},
        {"2026-01-05T23:60", std::nullopt},
        {"2026-01-05T10:00:60", std::nullopt},
        {"2026-13-05T10:00", std::nullopt},
        {"2026-01-05 10:00", std::nullopt},
        {"2026-1-05T10:00", std::nullopt},
        {"2026-01-05T10:00Z", std::nullopt},
        {"", std::nullopt},
        // Before 2016 Istanbul kept summer time: the offset at the instant itself is used.
        {"2015-07-01T12:00", QStringLiteral("2015-07-01T09:00:00.000Z")},
        {"2015-01-15T12:00", QStringLiteral("2015-01-15T10:00:00.000Z")},
        // 27 March 2016: 03:00 became 04:00, so 03:30 never happened (and is not moved an hour).
        {"2016-03-27T03:30", std::nullopt},
        {"2016-03-27T02:59", QStringLiteral("2016-03-27T00:59:00.000Z")},
        {"2016-03-27T04:00", QStringLiteral("2016-03-27T01:00:00.000Z")},
    };
    // LocalTimeZone sets TZ for one loop pass and restores it when it leaves scope, so every row
    // is checked against five different computer zones.
    for (const char *zone : kComputerZones) {
        LocalTimeZone tz(zone);
        for (const Case &c : cases)
            EXPECT_EQ(fromIstanbulInputValue(QString::fromLatin1(c.input)), c.expected) << c.input << " in " << zone;
    }
}

// The wall time is first read as if it were UTC, then the offset is taken at the resulting
// instant, and that offset is taken once more at the corrected instant. The rows exercise this on
// Berlin's spring change.
TEST(IstanbulTime, SecondPassSettlesTimesNextToAnOffsetChange)
{
    // Berlin moves from +1 to +2 at 2026-03-29T01:00Z. 01:30 on the wall is still winter time
    // (00:30Z); one pass would take the summer offset found at 01:30Z and give 23:30Z.
    EXPECT_EQ(fromIstanbulInputValue(QStringLiteral("2026-03-29T01:30"), "Europe/Berlin"),
              QStringLiteral("2026-03-29T00:30:00.000Z"));
    // 03:30 lies after the change, so both passes read +2 and the result is 01:30Z.
    EXPECT_EQ(fromIstanbulInputValue(QStringLiteral("2026-03-29T03:30"), "Europe/Berlin"),
              QStringLiteral("2026-03-29T01:30:00.000Z"));
    // By 25 October 2026 Berlin is back on +1, so 12:00 on the wall gives 11:00Z.
    EXPECT_EQ(fromIstanbulInputValue(QStringLiteral("2026-10-25T12:00"), "Europe/Berlin"),
              QStringLiteral("2026-10-25T11:00:00.000Z"));
    // An unrecognised zone name gives nothing instead of falling back to UTC or local time.
    EXPECT_EQ(fromIstanbulInputValue(QStringLiteral("2026-03-15T09:30"), "No/Such_Zone"), std::nullopt);
}

// Istanbul is +3 in January, so 22:30Z is 01:30 on the next day while 20:59:59Z is still 23:59:59
// on the 5th. An explicit +01:00 input is 21:30Z, which is 00:30 in Istanbul. A number is read as
// milliseconds since the epoch: 1767652200000 is 2026-01-05T22:30Z.
TEST(IstanbulTime, DayAndInputValueOfAnInstant)
{
    for (const char *zone : kComputerZones) {
        LocalTimeZone tz(zone);
        EXPECT_EQ(toIstanbulDay(QJsonValue(QStringLiteral("2026-01-05T22:30:00.000Z"))), QStringLiteral("2026-01-06")) << zone;
        EXPECT_EQ(toIstanbulDay(QJsonValue(QStringLiteral("2026-01-05T20:59:59Z"))), QStringLiteral("2026-01-05")) << zone;
        EXPECT_EQ(toIstanbulInputValue(QJsonValue(QStringLiteral("2026-01-05T22:30:00Z"))), QStringLiteral("2026-01-06T01:30")) << zone;
        EXPECT_EQ(toIstanbulInputValue(QJsonValue(QStringLiteral("2026-01-05T22:30:00+01:00"))), QStringLiteral("2026-01-06T00:30")) << zone;
        EXPECT_EQ(toIstanbulInputValue(QJsonValue(1767652200000.0)), QStringLiteral("2026-01-06T01:30")) << zone;
        EXPECT_EQ(toIstanbulInputValue(QDateTime(QDate(2026, 1, 5), QTime(22, 30), Qt::UTC)), QStringLiteral("2026-01-06T01:30"));
    }
    // Null, empty, non-date text, an impossible date (30 February) and a boolean all give an empty
    // string from both functions.
    for (const QJsonValue &bad : {QJsonValue(), QJsonValue(QString()), QJsonValue(QStringLiteral("yarın")),
                                  QJsonValue(QStringLiteral("2026-02-30T10:00:00Z")), QJsonValue(true)}) {
        EXPECT_EQ(toIstanbulDay(bad), QString());
        EXPECT_EQ(toIstanbulInputValue(bad), QString());
    }
    // Passing "UTC" as the zone keeps 22:30Z on the 5th.
    EXPECT_EQ(toIstanbulDay(QJsonValue(QStringLiteral("2026-01-05T22:30:00Z")), "UTC"), QStringLiteral("2026-01-05"));
}

// Istanbul midnight on 6 January is 21:00Z on the 5th. Day arithmetic rolls over month and year
// ends and respects leap years (2024-02-28 plus one is the 29th). Unpadded or impossible days give
// an empty string.
TEST(IstanbulTime, MidnightAndDayArithmetic)
{
    EXPECT_EQ(istanbulMidnight(QStringLiteral("2026-01-06")), QStringLiteral("2026-01-05T21:00:00.000Z"));
    EXPECT_EQ(istanbulMidnight(QStringLiteral("2026-02-30")), std::nullopt);
    EXPECT_EQ(istanbulMidnight(QStringLiteral("06.01.2026")), std::nullopt);
    EXPECT_EQ(addDaysToDay(QStringLiteral("2026-02-28"), 1), QStringLiteral("2026-03-01"));
    EXPECT_EQ(addDaysToDay(QStringLiteral("2024-02-28"), 1), QStringLiteral("2024-02-29"));
    EXPECT_EQ(addDaysToDay(QStringLiteral("2026-01-01"), -1), QStringLiteral("2025-12-31"));
    EXPECT_EQ(addDaysToDay(QStringLiteral("2026-03-28"), 2), QStringLiteral("2026-03-30"));
    EXPECT_EQ(addDaysToDay(QStringLiteral("2026-1-1"), 1), QString());
    EXPECT_EQ(addDaysToDay(QStringLiteral("2026-02-30"), 1), QString());
}

// The offset is the wall clock minus the instant, in milliseconds: 3 × 3600 × 1000 = 10800000 for
// Istanbul. The 789 ms fraction of the instant does not change it.
TEST(IstanbulTime, OffsetIsWallClockMinusInstant)
{
    const QTimeZone istanbul(kLegalTimeZone);
    const QDateTime instant = QDateTime::fromMSecsSinceEpoch(1767652200789, Qt::UTC);
    EXPECT_EQ(zoneOffsetMs(instant, istanbul), 3 * 3600 * 1000);
}

// Long forms use Turkish month names and no leading zero on the day. 21:05Z on 31 August becomes
// 00:05 on 1 September in Istanbul. Empty, null, undefined and invalid values give "—", while
// unparseable text is shown unchanged.
TEST(DateFormatters, IstanbulTexts)
{
    for (const char *zone : kComputerZones) {
        LocalTimeZone tz(zone);
        EXPECT_EQ(formatIstanbulDateTime(QJsonValue(QStringLiteral("2026-01-05T11:30:00Z"))), QStringLiteral("5 Ocak 2026 14:30")) << zone;
        EXPECT_EQ(formatIstanbulDate(QJsonValue(QStringLiteral("2026-08-31T21:05:00Z"))), QStringLiteral("1 Eylül 2026")) << zone;
        EXPECT_EQ(formatIstanbulDateTime(QJsonValue(QStringLiteral("2026-08-31T21:05:00Z"))), QStringLiteral("1 Eylül 2026 00:05")) << zone;
    }
    EXPECT_EQ(formatIstanbulDateTime(QJsonValue(QString())), QStringLiteral("—"));
    EXPECT_EQ(formatIstanbulDateTime(QJsonValue()), QStringLiteral("—"));
    EXPECT_EQ(formatIstanbulDateTime(QJsonValue(QJsonValue::Undefined)), QStringLiteral("—"));
    EXPECT_EQ(formatIstanbulDateTime(QJsonValue(QStringLiteral("yarın"))), QStringLiteral("yarın"));
    EXPECT_EQ(formatIstanbulDate(QJsonValue(QStringLiteral("yarın"))), QStringLiteral("yarın"));
    EXPECT_EQ(formatIstanbulDateTime(QDateTime()), QStringLiteral("—"));
}

// Short forms are dd.MM.yyyy and use the computer's zone, so the same instant shows 05.01 under
// UTC and 06.01 01:30 under Istanbul. Their empty or unreadable case gives "-", not the "—" of the
// long forms.
TEST(DateFormatters, ShortDatesFollowTheComputersZone)
{
    const QJsonValue instant(QStringLiteral("2026-01-05T22:30:00Z"));
    {
        LocalTimeZone tz("UTC");
        EXPECT_EQ(formatShortDate(instant), QStringLiteral("05.01.2026"));
        EXPECT_EQ(formatShortDateTime(instant), QStringLiteral("05.01.2026 22:30"));
    }
    {
        LocalTimeZone tz("Europe/Istanbul");
        EXPECT_EQ(formatShortDate(instant), QStringLiteral("06.01.2026"));
        EXPECT_EQ(formatShortDateTime(instant), QStringLiteral("06.01.2026 01:30"));
    }
    EXPECT_EQ(formatShortDate(QJsonValue(QString())), QStringLiteral("-"));
    EXPECT_EQ(formatShortDate(QJsonValue(QStringLiteral("yarın"))), QStringLiteral("-"));
    EXPECT_EQ(formatShortDateTime(QJsonValue()), QStringLiteral("-"));
}
