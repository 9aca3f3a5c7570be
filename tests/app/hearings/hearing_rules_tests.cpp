// Hearing entry and display on the Istanbul wall clock, and the save body the form sends.
#include "app/core/format/formatters.h"
#include "app/core/format/istanbul_time.h"
#include "app/hearings/hearing_model.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace norvak;
using namespace norvak::hearings;

namespace {

// Tests for the hearing model's pure functions. They cover how a typed Istanbul wall-clock time
// becomes the stored UTC string and reads back, which keys the save body carries for creates and
// edits, and how a hearing's channels and history are rendered as text. The table tests run
// buildHearingSave on form values from valuesAt, which fixes the case id at 12 so only the typed
// time varies. The round-trip test feeds a stored record through formValuesFor and back into
// buildHearingSave, so an untouched edit must send the same instant.
HearingFormValues valuesAt(const QString &input)
{
    HearingFormValues v;
    v.caseId = QStringLiteral("12");
    v.scheduledInput = input;
    return v;
}

} // namespace

// What the form sends for a typed time, and how the stored instant reads back. Istanbul was UTC+2
// (UTC+3 in summer) until September 2016, so older hearings must not be moved by an hour.
TEST(HearingTime, EnteredWallClockIsStoredAndShownThroughTheTimeZoneDatabase)
{
    // A null stored pointer marks a refused input; shown is never read for such rows because the
    // loop continues first.
    struct Row {
        const char *typed;
        const char *stored; // nullptr: refused
        const char *shown;  // the list and detail text of the stored instant
    };
    // Worked offsets: 2015-01-15 10:00 loses two hours (winter UTC+2) and 2015-07-15 10:00 loses
    // three (summer UTC+3). 2024-03-31 02:30 loses three and so lands on 23:30Z the previous day.
    // The last four rows are an impossible day, month and hour, and an empty field.
    const Row rows[] = {
        {"2024-03-31T02:30", "2024-03-30T23:30:00.000Z", "31 Mart 2024 02:30"},
        {"2015-01-15T10:00", "2015-01-15T08:00:00.000Z", "15 Ocak 2015 10:00"},
        {"2015-07-15T10:00", "2015-07-15T07:00:00.000Z", "15 Temmuz 2015 10:00"},
        // The clocks jumped from 03:00 to 04:00 that night: the time never existed.
        {"2015-03-29T03:30", nullptr, nullptr},
        // The clocks went back from 04:00 to 03:00: the second (winter-time) reading is taken.
        {"2015-11-08T03:30", "2015-11-08T01:30:00.000Z", "8 Kasım 2015 03:30"},
        {"2024-02-30T10:00", nullptr, nullptr},
        {"2024-13-01T10:00", nullptr, nullptr},
        {"2024-01-01T24:00", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    // Every row passes no channel override and no existing record, so each one is a create.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.typed);
        const HearingSave save = buildHearingSave(valuesAt(QString::fromLatin1(row.typed)), std::nullopt);
        // Every refusal, whatever its cause, must give the same required-date message and an empty
        // body, so nothing is sent.
        if (!row.stored) {
            EXPECT_EQ(save.error, QStringLiteral("Duruşma tarihi ve saati zorunludur."));
            EXPECT_TRUE(save.body.isEmpty());
            continue;
        }
        // An unexpected error stops the test here instead of producing a string of misleading body
        // comparisons.
        ASSERT_TRUE(save.error.isEmpty());
        EXPECT_EQ(save.body.value("scheduledAt").toString(), QString::fromLatin1(row.stored));
        // Display must undo the conversion; for the fall-back row, 01:30Z plus two winter hours
        // reads 03:30 again.
        EXPECT_EQ(core::formatIstanbulDateTime(QJsonValue(QString::fromLatin1(row.stored))),
                  QString::fromUtf8(row.shown));
    }
}

// 08:00Z opens as 10:00 because January 2015 was UTC+2. Saving with the stored record as the
// existing hearing must send 08:00Z back unchanged, along with the carried-over status.
TEST(HearingTime, AnOldHearingOpensInTheFormAtItsOwnTimeAndSavesBackUnchanged)
{
    const QJsonObject stored{{"id", 3},
                             {"caseId", 12},
                             {"scheduledAt", "2015-01-15T08:00:00.000Z"},
                             {"status", "ADJOURNED"},
                             {"version", 4}};
    const HearingFormValues values = formValuesFor(stored);
    EXPECT_EQ(values.scheduledInput, QStringLiteral("2015-01-15T10:00"));
    EXPECT_EQ(values.status, QStringLiteral("ADJOURNED"));
    const HearingSave save = buildHearingSave(values, std::nullopt, stored);
    EXPECT_EQ(save.body.value("scheduledAt").toString(), QStringLiteral("2015-01-15T08:00:00.000Z"));
}

TEST(HearingSaveBody, SendsChannelsAndVersionOnlyWhenTheyMeanSomething)
{
    records::ChannelSet smsOnly;
    smsOnly.sms = true;
    // In version, Undefined means creating with no existing record, Null means a record without a
    // version key, and anything else is inserted as the version. A missing key reads back as
    // Undefined from QJsonObject::value, which is why an absent expectedVersion is written as
    // Undefined.
    struct Row {
        const char *name;
        bool notify;
        std::optional<records::ChannelSet> override;
        QJsonValue version; // undefined: creating
        bool channelsSent;
        QJsonValue expectedVersion;
    };
    // Channels are sent only when notify is on and an override is given. expectedVersion is copied
    // only from a numeric version; a null or a textual "3" leaves the key out.
    const Row rows[] = {
        {"new hearing at the clients' defaults", true, std::nullopt, QJsonValue::Undefined, false,
         QJsonValue::Undefined},
        {"new hearing with a changed choice", true, smsOnly, QJsonValue::Undefined, true, QJsonValue::Undefined},
        {"switch off drops the choice", false, smsOnly, QJsonValue::Undefined, false, QJsonValue::Undefined},
        {"edit with a numeric version", true, std::nullopt, 3, false, 3},
        {"edit without a version", true, std::nullopt, QJsonValue::Null, false, QJsonValue::Undefined},
        {"edit with a textual version", true, std::nullopt, QStringLiteral("3"), false, QJsonValue::Undefined},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        HearingFormValues v = valuesAt(QStringLiteral("2026-05-04T09:15"));
        v.notifyClients = row.notify;
        v.title = QString(); // empty texts still travel
        std::optional<QJsonObject> existing;
        if (!row.version.isUndefined()) {
            existing = QJsonObject{{"id", 9}, {"caseId", 12}};
            if (!row.version.isNull())
                existing->insert("version", row.version);
        }
        const QJsonObject body = buildHearingSave(v, row.override, existing).body;
        EXPECT_EQ(body.value("notifyClients").toBool(), row.notify);
        EXPECT_EQ(body.contains("channels"), row.channelsSent);
        if (row.channelsSent)
            EXPECT_EQ(body.value("channels").toObject(),
                      (QJsonObject{{"EMAIL", false}, {"SMS", true}, {"WHATSAPP", false}}));
        EXPECT_EQ(body.value("expectedVersion"), row.expectedVersion);
        // The emptied title and the untouched notes must both appear as keys.
        EXPECT_TRUE(body.contains("title"));
        EXPECT_TRUE(body.contains("notes"));
    }
}

// An edit takes its case from the existing record (12), not the form's 99. A create with an empty
// case id is refused with a case-selection message.
TEST(HearingSaveBody, AnEditSavesUnderTheHearingsOwnCaseAndANewOneNeedsACase)
{
    HearingFormValues v = valuesAt(QStringLiteral("2026-05-04T09:15"));
    v.caseId = QStringLiteral("99"); // what the address said
    EXPECT_EQ(buildHearingSave(v, std::nullopt, QJsonObject{{"id", 9}, {"caseId", 12}}).caseId, QStringLiteral("12"));
    v.caseId.clear();
    EXPECT_EQ(buildHearingSave(v, std::nullopt).error, QStringLiteral("Duruşmanın bağlanacağı davayı seçin."));
}

TEST(HearingDisplay, ChannelsSummaryAndHistoryOfOneHearing)
{
    // With no channels key the clients' own preferences apply. All-false reads as notifications
    // off, and otherwise the enabled channels are listed, joined by a comma.
    EXPECT_EQ(channelsSummary(QJsonObject{}), QStringLiteral("Müvekkil tercihleri"));
    EXPECT_EQ(
        channelsSummary(QJsonObject{{"channels", QJsonObject{{"EMAIL", false}, {"SMS", false}, {"WHATSAPP", false}}}}),
        QStringLiteral("Bildirim kapalı"));
    EXPECT_EQ(channelsSummary(QJsonObject{{"channels", QJsonObject{{"WHATSAPP", true}, {"EMAIL", true}}}}),
              QStringLiteral("E-posta, WhatsApp"));

    const QJsonArray entries{
        QJsonObject{{"hearingId", 9}, {"action", "CREATED"}, {"createdAt", "2015-01-10T08:00:00Z"}, {"revision", 1}},
        QJsonObject{{"hearingId", 8}, {"action", "CREATED"}, {"createdAt", "2015-01-11T08:00:00Z"}, {"revision", 1}},
        QJsonObject{{"id", "9"}, {"action", "MOVED"}, {"changedAt", "2015-01-12T08:00:00Z"}, {"version", 2}},
    };
    // Entries match hearing 9 either by a numeric hearingId or by a textual id, so hearing 8 is
    // dropped. Both createdAt/revision and changedAt/version are read. The unknown MOVED action
    // gets a generic label, and 08:00Z shows as 10:00.
    const std::vector<HistoryEntry> kept = historyOf(entries, QStringLiteral("9"));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(historyLine(kept[0]), QStringLiteral("Oluşturuldu · 10 Ocak 2015 10:00 · v1"));
    EXPECT_EQ(historyLine(kept[1]), QStringLiteral("İşlem kaydı · 12 Ocak 2015 10:00 · v2"));
}
