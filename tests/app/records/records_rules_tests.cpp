// Rules of the record services against the scriptable peer: channel resolution and the channel
// choice for several clients, directory reads that stop on an inconsistent page, the snapshot that
// drops an answer for a previous office, case rows without related clients, the case form's days
// under a computer zone other than Istanbul's, its client search, and the quick-add dialog.
#include "records_harness.h"

#include "app/core/format/istanbul_time.h"
#include "app/core/offices/office_events.h"
#include "app/records/cases/case_screens.h"
#include "app/records/clients/client_screens.h"
#include "app/records/directories.h"
#include "app/ui/components/search_combobox.h"
#include "core/local_time_zone.h"

#include <QJsonArray>

namespace norvak::test {
namespace {

using records::ChannelSet;
using records::ClientPreferences;

// Shorthand so the table below can state preferences as the JSON the server stores.
ClientPreferences prefs(const QJsonObject &json)
{
    return ClientPreferences::fromJson(json);
}

// Each case gives stored preferences, a topic and the expected flags in the order email, SMS,
// WhatsApp, as the eligibility and override cases show.
TEST(ChannelResolution, OverridesBeatDefaultsAndMissingCountsAsOn)
{
    // DOCUMENT_READY defaults with email off and SMS on. WhatsApp has no entry, which the third
    // case shows counts as on.
    const QJsonObject topicOff{{"DOCUMENT_READY", QJsonObject{{"EMAIL", false}, {"SMS", true}}}};
    struct Case {
        const char *what;
        QJsonObject prefs;
        QString topic;
        ChannelSet expected;
    } cases[] = {
        {"nothing stored", {}, "DOCUMENT_READY", {true, true, true}},
        {"master off wins over everything",
         {{"smsEligible", false},
          {"overrides", QJsonArray{QJsonObject{{"topic", "DOCUMENT_READY"}, {"channel", "SMS"}, {"enabled", true}}}}},
         "DOCUMENT_READY",
         {true, false, true}},
        {"topic default off; missing WhatsApp counts as on",
         {{"topicDefaults", topicOff}},
         "DOCUMENT_READY",
         {false, true, true}},
        {"override on beats default off",
         {{"topicDefaults", topicOff},
          {"overrides", QJsonArray{QJsonObject{{"topic", "DOCUMENT_READY"}, {"channel", "EMAIL"}, {"enabled", true}}}}},
         "DOCUMENT_READY",
         {true, true, true}},
        {"override off beats default on",
         {{"overrides",
           QJsonArray{QJsonObject{{"topic", "CASE_CREATED"}, {"channel", "WHATSAPP"}, {"enabled", false}}}}},
         "CASE_CREATED",
         {true, true, false}},
        {"another topic's override does not count",
         {{"overrides",
           QJsonArray{QJsonObject{{"topic", "CASE_CREATED"}, {"channel", "WHATSAPP"}, {"enabled", false}}}}},
         "HEARING_CHANGED",
         {true, true, true}},
        {"without a topic only the masters count",
         {{"emailEligible", false}, {"topicDefaults", topicOff}},
         {},
         {false, true, true}},
    };
    // The case name goes into the failure message so a failing row can be told apart.
    for (const Case &c : cases)
        EXPECT_EQ(records::resolveTopicChannels(prefs(c.prefs), c.topic), c.expected) << c.what;
}

// Preferences with email on, WhatsApp off and SMS as given, so two clients can differ only on SMS.
QJsonObject prefsAnswerData(bool sms)
{
    return QJsonObject{{"emailEligible", true}, {"smsEligible", sms}, {"whatsappEligible", false}};
}

// Each setInput starts a load for the new client set. The selection must merge the clients'
// preferences and ignore answers for a set it has already left.
TEST(ClientChannelSelection, MergesClientsKeepsOnlyRealOverridesAndDropsLateAnswers)
{
    RecordsHarness h;
    int changes = 0;
    records::ClientChannelSelection selection([&h](QString id) { return h.notifications.clientPreferences(id); },
                                              [&] { ++changes; });
    // No clients: all off, nothing asked.
    selection.setInput({}, QStringLiteral("CASE_CREATED"));
    // With no client ids the value is the empty ChannelSet, and nothing is fetched or blocking.
    EXPECT_EQ(selection.value(), ChannelSet{});
    EXPECT_FALSE(selection.blocksSubmit());
    EXPECT_EQ(h.server.requests().size(), 0);

    // SMS off for client 3, on for client 7: on for the operation.
    h.server.queue("GET", "/api/norvak/clients/3/notification-preferences",
                   Answer::envelope(200, true, "ok", prefsAnswerData(false)));
    h.server.queue("GET", "/api/norvak/clients/7/notification-preferences",
                   Answer::envelope(200, true, "ok", prefsAnswerData(true)));
    // Client 7 is listed twice and out of order. clientIds later shows the set deduplicated and
    // sorted as 3, 7, with one request per client.
    selection.setInput({QStringLiteral("7"), QStringLiteral("3"), QStringLiteral("7")}, QStringLiteral("CASE_CREATED"));
    // Submit is blocked as soon as the input changes, before any answer arrives.
    EXPECT_TRUE(selection.blocksSubmit());
    ASSERT_TRUE(waitUntil([&] { return !selection.loading(); }));
    // The merge is an OR per channel: email is on for both clients, SMS is on for 7 only, and
    // WhatsApp is off for both, giving {true, true, false}.
    EXPECT_EQ(selection.value(), (ChannelSet{true, true, false}));
    EXPECT_EQ(selection.clientIds(), (QStringList{"3", "7"}));

    // Turning a channel off and on again is no override.
    selection.setChannel(QStringLiteral("SMS"), false);
    // overrideValue is the whole chosen set: the merged value with SMS turned off.
    EXPECT_EQ(selection.overrideValue(), (ChannelSet{true, false, false}));
    selection.setChannel(QStringLiteral("SMS"), true);
    // Back at the merged value, so no override is left.
    EXPECT_FALSE(selection.overrideValue());
    selection.setChannel(QStringLiteral("WHATSAPP"), true);
    ASSERT_TRUE(selection.overrideValue());
    // The same set in another order keeps the change; a new client drops it.
    selection.setInput({QStringLiteral("3"), QStringLiteral("7")}, QStringLiteral("CASE_CREATED"));
    // The same ids in another order count as the same set, so the WhatsApp override survives.
    EXPECT_TRUE(selection.overrideValue());

    // Client 9's answer, with everything off, is held so it cannot complete before the next input
    // change.
    Answer held = Answer::envelope(
        200, true, "ok", QJsonObject{{"emailEligible", false}, {"smsEligible", false}, {"whatsappEligible", false}});
    held.hold = true;
    h.server.queue("GET", "/api/norvak/clients/9/notification-preferences", held);
    selection.setInput({QStringLiteral("3"), QStringLiteral("7"), QStringLiteral("9")}, QStringLiteral("CASE_CREATED"));
    // Adding client 9 changes the set, so the override is dropped at once and a load starts.
    EXPECT_FALSE(selection.overrideValue());
    EXPECT_TRUE(selection.loading());
    // While client 9's answer is held the user goes back to clients 3 and 7: the late answer for the
    // earlier set must not overwrite the current one.
    ASSERT_TRUE(waitUntil([&] { return h.server.heldCount() == 1; }));
    // Switching to client 3 alone while 9 is still held. The value must then reflect only client
    // 3: email on, SMS and WhatsApp off.
    selection.setInput({QStringLiteral("3")}, QStringLiteral("CASE_CREATED"));
    ASSERT_TRUE(waitUntil([&] { return !selection.loading(); }));
    EXPECT_EQ(selection.value(), (ChannelSet{true, false, false}));
    // The held answer for the abandoned set now arrives and must be discarded.
    h.server.release();
    // The predicate never holds, so this only lets the event loop run for 200 ms.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(selection.value(), (ChannelSet{true, false, false}));
    EXPECT_EQ(selection.clientIds(), QStringList{"3"});

    // A failure blocks the operation until a retry succeeds.
    bool refuse = true;
    // A handler rather than a queued answer, so the same path can refuse and then succeed
    // depending on refuse.
    h.server.handle("GET", "/api/norvak/clients/4/notification-preferences", [&](const RecordedRequest &) {
        return refuse ? Answer::envelope(400, false, "Tercihler okunamadı.")
                      : Answer::envelope(200, true, "ok", prefsAnswerData(true));
    });
    selection.setInput({QStringLiteral("4")}, QStringLiteral("CASE_CREATED"));
    // Waits up to 15 s for failed(). Submit stays blocked while it is set.
    ASSERT_TRUE(waitUntil([&] { return selection.failed(); }, 15000));
    EXPECT_TRUE(selection.blocksSubmit());
    refuse = false;
    // retry asks again for the same input. With refuse cleared it gets SMS-on preferences and
    // unblocks submit.
    selection.retry();
    ASSERT_TRUE(waitUntil([&] { return !selection.loading() && !selection.failed(); }, 15000));
    EXPECT_FALSE(selection.blocksSubmit());
}

// Checks the minute-long cache of client preferences, what a failed refresh leaves behind, and
// that the cache is tied to the active office.
TEST(ClientPreferencesCache, SharesForAMinuteAndAFailureForgetsOnlyItself)
{
    RecordsHarness h;
    const QString path = QStringLiteral("/api/norvak/clients/3/notification-preferences");
    bool refuse = false;
    h.server.handle("GET", path, [&](const RecordedRequest &) {
        return refuse ? Answer::envelope(400, false, "Tercihler okunamadı.")
                      : Answer::envelope(200, true, "ok", prefsAnswerData(false));
    });
    await(h.notifications.clientPreferencesCached(QStringLiteral("3")));
    await(h.notifications.clientPreferencesCached(QStringLiteral("3")));
    // Two reads within the minute made a single request.
    EXPECT_EQ(h.server.count(path), 1);
    // Advancing the manual timers by exactly 60 s makes the entry stale, so the next read goes to
    // the server.
    h.timers.advance(60000);
    refuse = true;
    EXPECT_THROW(await(h.notifications.clientPreferencesCached(QStringLiteral("3"))), core::ApiError);
    // After the failed refresh nothing stays cached for any client.
    EXPECT_EQ(h.notifications.cachedCount(), 0);
    // storeCached seeds an entry from a choice with email off. The next read returns it without
    // throwing even though the server still refuses, so it is served from the cache.
    h.notifications.storeCached(QStringLiteral("3"), records::preferencesFromChoice({false, true, false}));
    const ClientPreferences kept = await(h.notifications.clientPreferencesCached(QStringLiteral("3")));
    EXPECT_FALSE(kept.master(QStringLiteral("EMAIL")));
    // Another office must never see these.
    h.office.setActiveOrganizationId(8);
    EXPECT_EQ(h.notifications.cachedCount(), 0);
}

TEST(Directories, EveryPageIsReadAndAnInconsistentAnswerStopsTheLoad)
{
    const QJsonArray first{QJsonObject{{"id", 1}, {"name", "A"}}, QJsonObject{{"id", 2}, {"name", "B"}}};
    const QJsonArray second{QJsonObject{{"id", 2}, {"name", "B2"}}, QJsonObject{{"id", 3}, {"name", "C"}}};
    // Each case scripts the successive answers to the client list. A non-empty error means the
    // load must throw with that text; otherwise count is the merged size.
    struct Case {
        const char *what;
        std::vector<Answer> pages;
        QString error; // empty: success
        int count = 0;
    } cases[] = {
        {"two pages merged by id",
         {RecordsHarness::page(first, 1, true), RecordsHarness::page(second, 2, false)},
         {},
         3},
        {"a page other than the one asked for",
         {RecordsHarness::page(first, 1, true), RecordsHarness::page(second, 1, false)},
         records::kClientDirectoryTexts.broken},
        {"an empty page while more were announced",
         {RecordsHarness::page(first, 1, true), RecordsHarness::page({}, 2, true)},
         records::kClientDirectoryTexts.broken},
        {"a refused envelope", {Answer::envelope(200, false, "")}, records::kClientDirectoryTexts.failed},
        {"a bare list is the whole directory", {Answer::envelope(200, true, "ok", first)}, {}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecordsHarness h;
        int n = 0;
        h.server.handle("GET", QStringLiteral("/api/norvak/clients"), [&](const RecordedRequest &) {
            // n counts requests. Past the scripted pages the last answer is repeated, so a second
            // load that asked again would still get a reply and show up in n.
            return c.pages[size_t(std::min<int>(n++, int(c.pages.size()) - 1))];
        });
        core::SignedInUser user;
        user.id = 5;
        // The Lawyer role with only the client read permission, so the load is allowed to ask.
        user.access.permissions = {QStringLiteral("NORVAK_CLIENTS_READ")};
        const core::WorkspaceAccess access(core::OfficeRole::Lawyer, user);
        try {
            const QJsonArray all = await(records::loadClientDirectory(h.service, h.queries, access, 7));
            EXPECT_TRUE(c.error.isEmpty());
            EXPECT_EQ(all.size(), c.count);
            // Merged by id in first-seen position: id 2 keeps index 1 but takes page 2's name, so
            // the result reads A, B2, C.
            if (c.count == 3)
                EXPECT_EQ(all.at(1).toObject().value("name").toString(), "B2");
            // Reused for a minute.
            await(records::loadClientDirectory(h.service, h.queries, access, 7));
            // The repeat load came from the query cache, so n stays at the number of pages read
            // the first time.
            EXPECT_EQ(n, int(c.pages.size()));
        } catch (const core::ApiError &e) {
            // Errors are compared by the user-facing message when there is one, otherwise by the
            // raw message.
            EXPECT_EQ(e.userMessage().isEmpty() ? e.message() : e.userMessage(), c.error);
        }
    }
    // Without the read right nothing is asked.
    RecordsHarness h;
    // A Member with no permissions gets an empty case directory without any request.
    const QJsonArray none =
        await(records::loadCaseDirectory(h.service, h.queries, core::WorkspaceAccess(core::OfficeRole::Member, {}), 7));
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(h.server.requests().size(), 0);
}

// Checks that a snapshot read answered after an office switch is not applied to the new office.
TEST(WorkspaceSnapshot, AnAnswerForThePreviousOfficeIsDropped)
{
    RecordsHarness h;
    int reads = 0;
    h.server.handle("GET", "/api/norvak/snapshot", [&](const RecordedRequest &) {
        // Only the first read is held, and it carries client 1. Every later read returns client 2.
        if (reads++ == 0) {
            Answer held = Answer::envelope(
                200, true, "ok",
                QJsonObject{{"clients", QJsonArray{QJsonObject{{"id", 1}, {"name", "Eski büro müvekkili"}}}}});
            held.hold = true;
            return held;
        }
        return Answer::envelope(
            200, true, "ok",
            QJsonObject{{"clients", QJsonArray{QJsonObject{{"id", 2}, {"name", "Yeni büro müvekkili"}}}}});
    });
    // start wraps the pending load so its outcome can be checked later without awaiting it now.
    auto first = core::SharedOutcome<QJsonObject>::start(h.snapshot.load());
    ASSERT_TRUE(waitUntil([&] { return h.server.heldCount() == 1; }));
    EXPECT_EQ(h.snapshot.state(), records::WorkspaceSnapshotStore::State::Loading);
    // The office switches while the first read is still held.
    h.office.setActiveOrganizationId(8);
    // This load sends a new read for office 8 instead of joining the held one, as the header check
    // at the end shows.
    const QJsonObject fresh = await(h.snapshot.load());
    h.server.release();
    ASSERT_TRUE(waitUntil([&] { return first.isDone(); }));
    // The first load, answered for office 7 after the switch, fails with ApiError instead of
    // delivering its data.
    EXPECT_THROW(first.result(), core::ApiError);
    ASSERT_TRUE(h.snapshot.peek());
    // The store holds only the new office's data: client 2 is found and client 1 is not.
    EXPECT_TRUE(h.snapshot.findClient(QStringLiteral("2")));
    EXPECT_FALSE(h.snapshot.findClient(QStringLiteral("1")));
    // The second read went out for the new office.
    EXPECT_EQ(h.server.requestsTo("/api/norvak/snapshot").last().header("x-organization-id"), "8");
}

TEST(CaseRows, RelatedClientsComeFromTheRowTheSnapshotOrTheirId)
{
    RecordsHarness h;
    // Snapshot clients for lookup: id 3 is numeric with a name, and id "7" is a string with only
    // companyName, which serves as its display name.
    h.snapshot.replace(
        QJsonObject{{"clients", QJsonArray{QJsonObject{{"id", 3}, {"name", "Ayşe Kaya"}},
                                           QJsonObject{{"id", "7"}, {"companyName", "Ege Tekstil A.Ş."}}}}});
    using Names = std::vector<std::pair<QString, QString>>;
    // Precedence shown by the cases: a clients array in the row wins. Otherwise each clientIds
    // entry is named from the snapshot, then from the row's clientId and clientName when the id
    // matches, then as Müvekkil #id. A lone clientId is used when there is no list.
    struct Case {
        const char *what;
        QJsonObject row;
        Names expected;
    } cases[] = {
        {"clients given",
         {{"clients", QJsonArray{QJsonObject{{"id", 3}, {"name", "Kayıttaki ad"}}}}},
         {{"3", "Kayıttaki ad"}}},
        {"clientIds only", {{"clientIds", QJsonArray{3, 7}}}, {{"3", "Ayşe Kaya"}, {"7", "Ege Tekstil A.Ş."}}},
        {"clientIds the snapshot lacks",
         {{"clientIds", QJsonArray{4, "8"}}, {"clientId", 8}, {"clientName", "Özet adı"}},
         {{"4", "Müvekkil #4"}, {"8", "Özet adı"}}},
        {"one clientId", {{"clientId", 12}}, {{"12", "Müvekkil #12"}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(records::caseClients(c.row, &h.snapshot), c.expected) << c.what;
    // A store that was never loaded names every id Müvekkil #id.
    records::WorkspaceSnapshotStore empty(h.service, h.queries, h.bus);
    EXPECT_EQ(records::caseClients(QJsonObject{{"clientIds", QJsonArray{3, 7}}}, &empty),
              (Names{{"3", "Müvekkil #3"}, {"7", "Müvekkil #7"}}));
}

TEST(CaseDays, IstanbulDaysWhateverTheComputersZone)
{
    // Each zone is the computer's zone while local is in scope, and the results must not change
    // with it.
    for (const char *zone : kComputerZones) {
        SCOPED_TRACE(zone);
        LocalTimeZone local(zone);
        const auto same = records::caseDatesFromDays(QStringLiteral("2026-03-15"), QStringLiteral("2026-03-15"));
        EXPECT_TRUE(same.error.isEmpty());
        // A day is read as Istanbul midnight: 2026-03-15 00:00 at UTC+3 is 2026-03-14T21:00Z,
        // whatever zone is set above.
        EXPECT_EQ(same.openedAt.toString(), "2026-03-14T21:00:00.000Z");
        // The same opening and closing day is allowed and yields the same instant.
        EXPECT_EQ(same.closedAt, same.openedAt);
        const auto earlier = records::caseDatesFromDays(QStringLiteral("2026-03-15"), QStringLiteral("2026-03-14"));
        // A closing day before the opening day gives the error text instead of dates.
        EXPECT_EQ(earlier.error, "Dava kapanış tarihi açılış tarihinden önce olamaz.");
        const auto cleared = records::caseDatesFromDays({}, {});
        // Two empty days give null instants and no error.
        EXPECT_TRUE(cleared.openedAt.isNull() && cleared.closedAt.isNull() && cleared.error.isEmpty());
        // A stored instant shows as its Istanbul day and goes back unchanged.
        for (const char *stored : {"2024-07-13T21:00:00.000Z", "2026-10-24T21:00:00.000Z"}) {
            // Round trip: 2024-07-13T21:00Z is 14 July in Istanbul, and that day converts back to
            // the identical stored instant.
            const QString day = core::toIstanbulDay(QJsonValue(QString::fromLatin1(stored)));
            EXPECT_EQ(records::caseDatesFromDays(day, {}).openedAt.toString(), QString::fromLatin1(stored));
        }
    }
}

TEST(ClientBody, NamesAndPreferredChannel)
{
    using records::splitFullName;
    // Blank input gives null for both parts. A single word is the first name only. Otherwise the
    // first word is the first name and the remaining words, joined by single spaces, are the last
    // name.
    EXPECT_EQ(splitFullName(QStringLiteral("  ")),
              std::make_pair(QJsonValue(QJsonValue::Null), QJsonValue(QJsonValue::Null)));
    EXPECT_EQ(splitFullName(QStringLiteral("Ayşe")), std::make_pair(QJsonValue("Ayşe"), QJsonValue(QJsonValue::Null)));
    EXPECT_EQ(splitFullName(QStringLiteral(" Ayşe  Nur   Kaya ")),
              std::make_pair(QJsonValue("Ayşe"), QJsonValue("Nur Kaya")));
    // An off stored choice gives way to an enabled channel: email is off here, so SMS is chosen.
    EXPECT_EQ(records::preferredChannelFor({false, true, true}, "EMAIL", true), "SMS");
    // With no channel set the stored preference is kept. Without one, the third argument picks
    // EMAIL when true and SMS when false.
    EXPECT_EQ(records::preferredChannelFor({}, "WHATSAPP", true), "WHATSAPP");
    EXPECT_EQ(records::preferredChannelFor({}, {}, true), "EMAIL");
    EXPECT_EQ(records::preferredChannelFor({}, {}, false), "SMS");
    // Before sending, an unusable phone is never turned into another number.
    const QJsonObject body = records::normalizedClientBody(
        {{"phone", " 0555 123 45 67 "}, {"whatsappPhone", " 12ab "}, {"email", " A@B.Example "}});
    // A number with a leading 0 and spaces becomes +90 followed by ten digits: 0555 123 45 67
    // gives +905551234567.
    EXPECT_EQ(body.value("phone").toString(), "+905551234567");
    // The unusable WhatsApp number is only trimmed, not rewritten.
    EXPECT_EQ(body.value("whatsappPhone").toString(), "12ab");
    // The email is trimmed and lower-cased.
    EXPECT_EQ(body.value("email").toString(), "a@b.example");
    // A body without a phone gets no phone key added.
    EXPECT_FALSE(records::normalizedClientBody({{"responsibleUserId", 4}}).contains("phone"));
}

TEST(ClientDetail, TheSnapshotCopyShowsWhileTheServiceHoldsTheRecord)
{
    RecordsHarness h;
    // The snapshot copy has the short name and an email. The detail answer below has a longer name
    // and no email.
    h.snapshot.replace(QJsonObject{
        {"clients", QJsonArray{QJsonObject{
                        {"id", 3}, {"name", "Ayşe Kaya"}, {"status", "ACTIVE"}, {"email", "ayse@ornek.example"}}}}});
    Answer held =
        Answer::envelope(200, true, "ok", QJsonObject{{"id", 3}, {"name", "Ayşe Kaya Yılmaz"}, {"status", "ACTIVE"}});
    held.hold = true;
    // Held, so the screen first renders from the snapshot copy.
    h.server.queue("GET", "/api/norvak/clients/3", held);
    // The screen's other reads are answered empty, leaving only the client read pending.
    h.server.queue("GET", "/api/norvak/cases", RecordsHarness::page({}, 1, false));
    h.server.queue("GET", "/api/norvak/clients/3/timeline", Answer::envelope(200, true, "ok", QJsonArray{}));
    h.server.queue("GET", "/api/norvak/clients/3/notification-preferences",
                   Answer::envelope(200, true, "ok", QJsonObject{}));
    h.server.queue("GET", "/api/norvak/members", Answer::envelope(200, true, "ok", QJsonArray{}));
    h.server.queue("GET", "/api/norvak/clients/3/members", Answer::envelope(200, true, "ok", QJsonArray{}));
    std::unique_ptr<ui::Screen> screen;
    ui::TestView view([&] { return screen ? screen->render() : ui::fragment(); }, &h.timers);
    screen = records::makeClientDetailScreen(h.context(view.view()), QStringLiteral("3"));
    view.settle();
    // Before release, the heading and the email come from the snapshot copy.
    EXPECT_TRUE(view.has(ui::byRole("heading", "Ayşe Kaya")));
    EXPECT_TRUE(view.hasText("ayse@ornek.example"));
    ASSERT_TRUE(waitUntil([&] { return h.server.heldCount() == 1; }));
    h.server.release();
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byRole("heading", "Ayşe Kaya Yılmaz")); }));
    // Once the service record replaces the copy, the absent email shows the placeholder instead of
    // the snapshot's address.
    EXPECT_TRUE(view.hasText("E-posta yok"));
}

} // namespace
} // namespace norvak::test

namespace norvak::test {
namespace {

TEST(QuickAddClient, AnUnusablePhoneOrAddressKeepsTheDialogFromSaving)
{
    RecordsHarness h;
    h.server.queue("POST", "/api/norvak/clients",
                   Answer::envelope(201, true, "ok", QJsonObject{{"id", 41}, {"name", "Ayşe Nur Kaya"}}));
    h.server.queue("GET", "/api/norvak/snapshot", Answer::envelope(200, true, "ok", QJsonObject{}));
    std::unique_ptr<records::QuickAddClientDialog> dialog;
    ui::TestView view([&] { return dialog ? dialog->render() : ui::fragment(); }, &h.timers);
    dialog = std::make_unique<records::QuickAddClientDialog>(h.context(view.view()));
    QJsonObject created;
    dialog->onCreated = [&](const QJsonObject &c) { created = c; };
    // The dialog is opened with an opener id and drawn through the view's render callback.
    dialog->open(QStringLiteral("opener"));
    view.settle();
    view.setValue(ui::byId("quick-client-name"), QStringLiteral("Ayşe Nur Kaya"));
    // A partial number, so submitting shows the phone message instead of saving.
    view.type(ui::byId("quick-client-phone"), QStringLiteral("0555 12"));
    view.click(ui::byId("quick-client-submit"));
    EXPECT_TRUE(view.hasText(core::kInvalidPhoneMessage));
    // Phone cleared and email incomplete: now the email message blocks the save.
    view.setValue(ui::byId("quick-client-phone"), QString());
    view.type(ui::byId("quick-client-email"), QStringLiteral("ayse@"));
    view.click(ui::byId("quick-client-submit"));
    EXPECT_TRUE(view.hasText(core::kInvalidEmailMessage));
    // Lets the event loop run for 100 ms to show that neither invalid submit sent a request.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(h.server.count("/api/norvak/clients"), 0);
    // Fixed: the client is saved with the normalised contact data.
    view.setValue(ui::byId("quick-client-email"), QStringLiteral("Ayse@Ornek.example"));
    view.type(ui::byId("quick-client-phone"), QStringLiteral("0555 123 45 67"));
    view.click(ui::byId("quick-client-submit"));
    // On a timeout the rendered HTML is printed to help find what the dialog shows.
    ASSERT_TRUE(view.waitFor([&] { return !created.isEmpty(); })) << view.html().toStdString();
    const QJsonObject body = h.server.requestsTo("/api/norvak/clients").first().json();
    EXPECT_EQ(body.value("phone").toString(), "+905551234567");
    EXPECT_EQ(body.value("email").toString(), "ayse@ornek.example");
    EXPECT_EQ(body.value("firstName").toString(), "Ayşe");
    EXPECT_EQ(body.value("lastName").toString(), "Nur Kaya");
    // No channel was chosen in the dialog, and all three channels are sent as on.
    EXPECT_EQ(body.value("notificationChannels").toObject(),
              (QJsonObject{{"EMAIL", true}, {"SMS", true}, {"WHATSAPP", true}}));
    // A successful create closes the dialog.
    EXPECT_FALSE(dialog->isOpen());
}

} // namespace
} // namespace norvak::test

namespace norvak::test {
namespace {

TEST(ClientSearch, ShortTextsStayLocalLongerOnesAskOnceAfterAPauseAndOnlyTheLatestAnswerCounts)
{
    RecordsHarness h;
    QHash<QString, int> asked;
    h.server.handle("GET", "/api/norvak/clients", [&](const RecordedRequest &r) {
        const QString search =
            QUrlQuery(QUrl(r.target).query()).queryItemValue(QStringLiteral("search"), QUrl::FullyDecoded);
        ++asked[search];
        Answer a = Answer::envelope(200, true, "ok",
                                    QJsonArray{QJsonObject{{"id", asked.size()}, {"name", "Sonuç " + search}}});
        // Only the answer for ayş is held, so it can be released after the answer for the later
        // text.
        a.hold = search == QStringLiteral("ayş");
        return a;
    });
    using ui::components::ComboOption;
    ui::TestView view([] { return ui::fragment(); }, &h.timers);
    ui::components::SearchCombobox box(
        view.view(), h.timers, QStringLiteral("client-search"),
        [](const QString &text) {
            // The local list is computed at once from any text, labelled Yerel plus the text.
            return std::vector<ComboOption>{{"1", "Yerel " + text, {}}};
        },
        [&h](QString text) -> QCoro::Task<std::vector<ComboOption>> {
            const QJsonArray found = co_await h.service.clients(text);
            std::vector<ComboOption> out;
            for (const QJsonValue &v : found)
                out.push_back({records::idText(v.toObject().value("id")), v.toObject().value("name").toString(), {}});
            co_return out;
        });
    auto labels = [&] {
        QStringList out;
        for (const ComboOption &o : box.options())
            out << o.label;
        return out;
    };
    // A one-letter text is answered from the local list without asking the server.
    box.setText(QStringLiteral("a"));
    EXPECT_EQ(labels(), QStringList{"Yerel a"});
    box.setText(QStringLiteral("ay"));
    // Only 100 ms passes before ayş replaces ay, so the pause restarts and ay is never asked.
    h.timers.advance(100);
    box.setText(QStringLiteral("ayş"));
    // The pause is 250 ms after the last change: at 249 ms nothing has been asked, and at 250 ms
    // the request for ayş goes out.
    h.timers.advance(249);
    EXPECT_TRUE(asked.isEmpty());
    h.timers.advance(1);
    ASSERT_TRUE(waitUntil([&] { return h.server.heldCount() == 1; }));
    EXPECT_EQ(asked.value("ayş"), 1); // the Turkish letter arrives as typed
    EXPECT_FALSE(asked.contains("ay"));
    box.setText(QStringLiteral("ayşe"));
    h.timers.advance(250);
    // ayşe's answer arrives while ayş is still held and becomes the shown result.
    ASSERT_TRUE(waitUntil([&] { return !box.searching(); }));
    EXPECT_EQ(labels(), QStringList{"Sonuç ayşe"});
    h.server.release(); // the earlier text's answer comes last and is dropped
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(labels(), QStringList{"Sonuç ayşe"});
    // The same text within 30 s is answered from the earlier reply; after that it is asked again.
    box.setText(QStringLiteral("ayşe "));
    h.timers.advance(250);
    EXPECT_EQ(asked.value("ayşe"), 1);
    EXPECT_EQ(labels(), QStringList{"Sonuç ayşe"});
    // After 30 s more the earlier reply has expired, so the same text is asked a second time.
    h.timers.advance(30000);
    box.setText(QStringLiteral("ayşe"));
    h.timers.advance(250);
    ASSERT_TRUE(waitUntil([&] { return asked.value("ayşe") == 2; }));
}

} // namespace
} // namespace norvak::test
