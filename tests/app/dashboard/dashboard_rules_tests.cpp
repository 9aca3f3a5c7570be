// What the overview, the action center and the history compute from the service's answers, and
// the history and case-event reads against the scriptable peer.
#include "approvals/approvals_harness.h"

#include "app/dashboard/dashboard_model.h"
#include "app/dashboard/dashboard_service.h"
#include "app/core/format/istanbul_time.h"
#include "app/ui/components/charts.h"
#include "app/ui/testing/test_view.h"

#include <QRegularExpression>
#include <QUrlQuery>

using namespace norvak;
using namespace norvak::dashboard;
using namespace norvak::test;

namespace {

// Everything after the first '?' of the recorded target; a target with no '?' gives an empty
// query.
QUrlQuery queryOf(const RecordedRequest &r)
{
    return QUrlQuery(r.target.section(u'?', 1));
}

// A history row with a fixed CLIENT entity and actor, titled after its id; href stays empty unless
// one is given.
QJsonObject historyEntry(int id, const QString &action, const QString &occurredAt, const QString &href = {})
{
    return QJsonObject{{"id", id}, {"action", action}, {"occurredAt", occurredAt}, {"title", QStringLiteral("Kayıt %1").arg(id)},
                       {"entityType", "CLIENT"}, {"actorName", "Ayşe Yılmaz"}, {"href", href}};
}

// One page of the history envelope: limit is always 100, total counts only this page's entries,
// and a null nextCursor marks the last page.
Answer historyPage(const QJsonArray &entries, int page, int totalPages, const QJsonValue &nextCursor)
{
    return Answer::json(200, QJsonObject{{"success", true},
                                         {"message", "ok"},
                                         {"data", entries},
                                         {"meta", QJsonObject{{"page", page},
                                                              {"limit", 100},
                                                              {"total", entries.size()},
                                                              {"totalPages", totalPages},
                                                              {"nextCursor", nextCursor}}}});
}

} // namespace

TEST(OverviewFigures, ChannelSharesAndCaseRingTakeOnlyWhatIsAboveZero)
{
    OverviewSummary s = readOverviewSummary(QJsonObject{
        {"communications", QJsonObject{{"total", 4},
                                       {"byChannel", QJsonArray{QJsonObject{{"channel", "EMAIL"}, {"count", 3}},
                                                                QJsonObject{{"channel", "WHATSAPP"}, {"count", 0}},
                                                                QJsonObject{{"channel", "FAX"}, {"count", 1}}}}}},
        {"cases", QJsonObject{{"total", 2}, {"byStatus", QJsonArray{QJsonObject{{"status", "ARCHIVED"}, {"count", 2}},
                                                                    QJsonObject{{"status", "ACTIVE"}, {"count", 0}}}}}}});
    // EMAIL with 3 of 4 is 75%, the zero WHATSAPP row is dropped, and FAX with 1 of 4 is 25% under
    // the catch-all label.
    const auto shares = channelShares(s);
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_EQ(shares[0].label, "E-posta");
    EXPECT_EQ(shares[0].count, 3);
    EXPECT_EQ(shares[0].percent, 75);
    EXPECT_EQ(shares[1].label, "Diğer / kanal yok");
    EXPECT_EQ(shares[1].percent, 25);

    // Of the two statuses only ARCHIVED has a count above zero, so the ring has a single slice.
    const auto ring = caseStateSlices(s);
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0].status, "ARCHIVED");
    EXPECT_EQ(ring[0].count, 2);
    // Sections the user may not read are missing and count as nothing.
    EXPECT_FALSE(s.hasClients);
    EXPECT_TRUE(s.anySection());
    // A summary holding only an activity section has none of the counted sections.
    EXPECT_FALSE(readOverviewSummary(QJsonObject{{"activity", QJsonObject{}}}).anySection());

    // Three channels of 1 each give 33% apiece, 99 in sum; the expected order differs from the
    // order set here, so the rows do not follow input order.
    s.communicationsByChannel = {{"WHATSAPP", 1}, {"SMS", 1}, {"EMAIL", 1}};
    s.communicationsTotal = 3;
    QStringList order;
    for (const auto &row : channelShares(s))
        order << row.label + QStringLiteral(" %") + QString::number(row.percent);
    EXPECT_EQ(order, (QStringList{"WhatsApp %33", "E-posta %33", "SMS %33"}));
}

TEST(OverviewFigures, ActivityKeepsTheLastDaysLabelledByIstanbulDay)
{
    OverviewSummary s;
    // Ninety days from 2026-01-01 end on 2026-03-31 at index 89, and each day's uploaded count
    // equals its index.
    for (int i = 0; i < 90; ++i)
        s.daily.push_back({core::addDaysToDay(QStringLiteral("2026-01-01"), i), i, 0});
    // The last 7 days are indexes 83 to 89, so the first of them carries 83 uploads.
    const auto week = lastDays(s, 7);
    ASSERT_EQ(week.size(), 7u);
    EXPECT_EQ(week.front().documentsUploaded, 83);
    EXPECT_EQ(week.back().date, "2026-03-31");
    // Labels drop the day's leading zero and use the Turkish short month name.
    EXPECT_EQ(activityDayLabel(QStringLiteral("2026-03-31")), "31 Mar");
    EXPECT_EQ(activityDayLabel(QStringLiteral("2026-02-01")), "1 Şub");
}

TEST(SetupChecklist, CountsStepsAndComesBackWhenAStepIsUndone)
{
    // The four channel states are set to false, so no step is done.
    SetupInputs fresh;
    fresh.whatsappConfigured = false;
    fresh.whatsappPaired = false;
    fresh.smsConfigured = false;
    fresh.emailConfigured = false;
    const auto steps = setupSteps(fresh);
    ASSERT_EQ(steps.size(), 3u); // UYAP flag off: no bridge steps
    const ChecklistProgress progress = checklistProgress(steps);
    EXPECT_EQ(progress.done, 0);
    EXPECT_EQ(progress.total, 3);
    EXPECT_FALSE(progress.complete);

    SetupInputs ready = fresh;
    // Turning the UYAP flag on adds two steps, so the total goes from 3 to 5.
    ready.uyapEnabled = true;
    ready.bridgeActive = true;
    ready.uyapImported = true;
    ready.whatsappPaired = true; // the user's own pairing is enough
    ready.smsConfigured = true;
    ready.emailConfigured = true;
    const ChecklistProgress complete = checklistProgress(setupSteps(ready));
    EXPECT_EQ(complete.total, 5);
    EXPECT_TRUE(complete.complete);
    // A complete checklist is hidden when the second argument is true and shown when it is false.
    EXPECT_FALSE(checklistShown(complete, true));
    EXPECT_TRUE(checklistShown(complete, false));

    SetupInputs smsGone = ready;
    smsGone.smsConfigured = false;
    // Undoing one step leaves the list incomplete, which shows it again even with the second
    // argument true.
    EXPECT_TRUE(checklistShown(checklistProgress(setupSteps(smsGone)), true));

    // While a state is read, a hidden checklist does not flash back.
    SetupInputs reading = ready;
    // An empty optional stands for a state still being read: the progress is marked checking and
    // never complete.
    reading.emailConfigured.reset();
    const ChecklistProgress checking = checklistProgress(setupSteps(reading));
    EXPECT_TRUE(checking.checking);
    EXPECT_FALSE(checking.complete);
    EXPECT_FALSE(checklistShown(checking, true));
}

TEST(HistoryAddress, KeepsOnlyWellFormedParameters)
{
    struct Case {
        QMap<QString, QString> query;
        HistoryFilters expected;
    };
    // Fields run page, actorUserId, action, from, to. Page '0', '01' and 'abc' fall back to 1,
    // while '5000' and a number too large for an int clamp to 1000. A negative actor id and the
    // action 'deleted' are dropped. The impossible day 2024-02-30 is dropped, but the leap day
    // 2024-02-29 stays. Dates without zero padding or a four-digit year are dropped.
    const std::vector<Case> cases{
        {{{"page", "0"}}, {1, {}, {}, {}, {}}},
        {{{"page", "01"}}, {1, {}, {}, {}, {}}},
        {{{"page", "abc"}}, {1, {}, {}, {}, {}}},
        {{{"page", "5000"}}, {1000, {}, {}, {}, {}}},
        {{{"page", "99999999999999999999"}}, {1000, {}, {}, {}, {}}},
        {{{"page", "7"}, {"actorUserId", "12"}, {"action", "approved"}}, {7, "12", "approved", {}, {}}},
        {{{"actorUserId", "-3"}, {"action", "deleted"}}, {1, {}, {}, {}, {}}},
        {{{"from", "2024-02-30"}, {"to", "2024-02-29"}}, {1, {}, {}, {}, "2024-02-29"}},
        {{{"from", "2024-2-3"}, {"to", "24-02-03"}}, {1, {}, {}, {}, {}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(readHistoryFilters(c.query), c.expected) << c.query.keys().join(',').toStdString();

    const HistoryFilters f{3, "12", "rejected", "2026-01-05", "2026-01-02"};
    // The path keeps an inverted range as given; historyRangeInverted reports it because
    // 2026-01-05 is after 2026-01-02.
    EXPECT_EQ(historyPath(f), "/app/history?page=3&actorUserId=12&action=rejected&from=2026-01-05&to=2026-01-02");
    EXPECT_TRUE(historyRangeInverted(f));
    // Default filters leave no parameter at all, not even page 1.
    EXPECT_EQ(historyPath(HistoryFilters{}), "/app/history");
    // Day bounds widen to whole Istanbul days at +03:00, from midnight to 23:59:59.999, and the
    // cursor passes through unchanged.
    const HistoryQuery q = historyQueryFor(HistoryFilters{1, {}, {}, "2026-01-02", "2026-01-05"}, "c2");
    EXPECT_EQ(q.from, "2026-01-02T00:00:00.000+03:00");
    EXPECT_EQ(q.to, "2026-01-05T23:59:59.999+03:00");
    EXPECT_EQ(q.cursor, "c2");
}

TEST(ActionCenterRows, EveryLinkFromServiceDataPassesTheRecordRule)
{
    struct Case {
        QString href;
        bool linked;
    };
    // Only /app/clients/4 is a record link. The rest try a non-record page, a space, a backslash,
    // a control character, a prefix without its slash, a protocol-relative host and an absolute
    // URL.
    const std::vector<Case> hrefs{{"/app/clients/4", true},         {"/app/settings", false},
                                  {"/app/cases/4 x", false},         {"/app/cases\\4", false},
                                  {QStringLiteral("/app/cases/\u0007"), false}, {"/app/clientsx", false},
                                  {"//host/app/clients", false},     {"https://evil.test/app/clients", false}};
    std::vector<HistoryEntry> history;
    // Entry ids start at 1, so id minus one indexes back into hrefs.
    for (int i = 0; i < int(hrefs.size()); ++i)
        history.push_back(readHistoryEntry(historyEntry(i + 1, "approved", "2026-01-01T10:00:00Z", hrefs[size_t(i)].href)));
    const auto rows = completedActionRows({}, history);
    for (const ActionRow &row : rows) {
        // The part of the row key after its first colon is the entry id, which finds the case the
        // row came from.
        const Case &c = hrefs[size_t(row.key.section(u':', 1).toInt() - 1)];
        EXPECT_EQ(!row.href.isEmpty(), c.linked) << c.href.toStdString();
    }

    // Links the action center builds from service ids: a forged id gives no link.
    CaseEvent event = readCaseEvent(QJsonObject{{"id", 5}, {"caseId", 8}, {"sourceType", "DOCUMENT"}, {"sourceId", 31}, {"taskId", 4}});
    // A DOCUMENT source opens its review page, and the task link opens the event's case.
    EXPECT_EQ(eventSourcePath(event), "/app/documents/31/review");
    EXPECT_EQ(eventTaskPath(event), "/app/cases/8");
    event.sourceType = "HEARING";
    EXPECT_EQ(eventSourcePath(event), "/app/hearings/31");
    // A source id that climbs out of its path, or a case id carrying a query, gives no link at
    // all.
    event.sourceId = "31/../../settings";
    event.caseId = "8?x=1";
    EXPECT_EQ(eventSourcePath(event), "");
    EXPECT_EQ(eventTaskPath(event), "");
    // Neither a non-record approval href nor a creation id with extra path segments yields a link.
    const auto pending = pendingActionRows(
        {}, {notifications::OfficeApprovalItem{"DOCUMENT", "3", "Karar", "2026-01-01T10:00:00Z", "/app/settings"}},
        {notifications::CreationRequest{"clients", "12/../x", "Ayşe", "2026-01-01T09:00:00Z", {}}});
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].href, "");
    EXPECT_EQ(pending[1].href, "");
}

TEST(ActionCenterRows, EventsReadAsOneLineAndSortByInstant)
{
    const CaseEvent finality = readCaseEvent(QJsonObject{
        {"id", 1}, {"sourceTitle", "Karar evrakı"}, {"sourceLabel", "UYAP"}, {"risk", "HIGH"}, {"state", "PENDING"},
        // 12:30 in Istanbul is 09:30 UTC: later than the 09:00Z request below although its text sorts first.
        {"occurredAt", "2026-01-01T12:30:00+03:00"},
        {"classification", QJsonObject{{"kinds", QJsonArray{"DECISION", "FINALITY"}}}}});
    // Each classification kind gets its Turkish name, followed by the source label, all joined
    // with ' · '.
    EXPECT_EQ(eventDetail(finality), "Karar · Kesinleşme ifadesi · UYAP");
    // Compared as text, the event's 12:30+03:00 would rank newest. By instant it is 09:30Z, tied
    // with the approval, so the 10:00Z creation leads.
    const auto rows = pendingActionRows(
        {finality}, {notifications::OfficeApprovalItem{"NOTIFICATION", "9", "Duruşma", "2026-01-01T09:30:00Z", {}}},
        {notifications::CreationRequest{"cases", "4", "2026/1 Esas", "2026-01-01T10:00:00Z", {}}});
    QStringList keys;
    for (const ActionRow &r : rows)
        keys << r.key;
    EXPECT_EQ(keys, (QStringList{"creation:cases:4", "approval:NOTIFICATION:9", "event:1"}));
    // HIGH risk makes the pending event's status read as high priority with the failed tone.
    EXPECT_EQ(rows[2].status, "Yüksek öncelik");
    EXPECT_EQ(rows[2].tone, "failed");

    CaseEvent decided = finality;
    // A superseded event is listed as updated and dated by decidedAt, not by when it occurred.
    decided.state = "SUPERSEDED";
    decided.decidedAt = "2026-01-03T08:00:00Z";
    const auto done = completedActionRows({decided}, {});
    EXPECT_EQ(done[0].status, "Güncellendi");
    EXPECT_EQ(done[0].occurredAt, "2026-01-03T08:00:00Z");
}

TEST(EventDecisionBody, SendsOnlyWhatTheDecisionNeeds)
{
    // The event's snapshot hash becomes expectedSnapshotHash in each body.
    const CaseEvent event = readCaseEvent(QJsonObject{{"id", 5}, {"snapshotHash", kHashA}});
    EventDecisionInput task{kDecisionCreateTask, "  Kesinleşme kontrolü ", "", "  Süre takibi için  "};
    // Title and note are trimmed, and an empty due input leaves dueAt out.
    EXPECT_EQ(*decisionBody(event, task), (QJsonObject{{"expectedSnapshotHash", kHashA},
                                                       {"decision", "CREATE_TASK"},
                                                       {"note", "Süre takibi için"},
                                                       {"title", "Kesinleşme kontrolü"}}));
    task.dueInput = "2026-03-15T09:30";
    // 09:30 entered in Istanbul (+03:00) is 06:30 UTC, sent with milliseconds and a Z.
    EXPECT_EQ(decisionBody(event, task)->value("dueAt").toString(), "2026-03-15T06:30:00.000Z");
    task.dueInput = "2026-02-30T09:30";
    // An impossible date or a blank title makes the body nullopt, so nothing is sent.
    EXPECT_FALSE(decisionBody(event, task).has_value());
    task.dueInput.clear();
    task.title = "  ";
    EXPECT_FALSE(decisionBody(event, task).has_value());

    const EventDecisionInput record{kDecisionRecord, "ignored", "2026-03-15T09:30", "Dosyaya işlendi"};
    // A record decision keeps only the hash, decision and note, ignoring the title and due input
    // it was given.
    EXPECT_EQ(*decisionBody(event, record),
              (QJsonObject{{"expectedSnapshotHash", kHashA}, {"decision", "RECORD"}, {"note", "Dosyaya işlendi"}}));
    // A dismissal whose note trims to 'ab' gives no body.
    EXPECT_FALSE(decisionBody(event, EventDecisionInput{kDecisionDismiss, {}, {}, " ab "}).has_value());
}

TEST(DecisionHistory, ReadsBothActionsAndFailsOnlyOnABrokenContinuation)
{
    // No decisions at all: one empty page for each action is an empty history.
    {
        NotificationsHarness h;
        ActivityHistoryService service(*h.api);
        // Both reads, one per action, get an empty last page, which makes two requests and no
        // entries.
        h.server.queue("GET", "/api/norvak/activity-history", historyPage({}, 1, 0, QJsonValue::Null));
        EXPECT_TRUE(await(service.listAllDecisions()).empty());
        EXPECT_EQ(h.server.count("/api/norvak/activity-history"), 2);
    }
    // Two pages of approvals (the cursor of page 1 goes with page 2), one of rejections; newest first.
    {
        NotificationsHarness h;
        ActivityHistoryService service(*h.api);
        h.server.handle("GET", "/api/norvak/activity-history", [](const RecordedRequest &r) {
            const QUrlQuery q = queryOf(r);
            if (q.queryItemValue("action") == "rejected")
                return historyPage({historyEntry(9, "rejected", "2026-01-02T10:00:00+03:00")}, 1, 1, QJsonValue::Null);
            // Page 1 of the approvals announces two pages and hands over cursor c-2 for the
            // second.
            if (q.queryItemValue("page") == "1")
                return historyPage({historyEntry(1, "approved", "2026-01-02T07:30:00Z")}, 1, 2, "c-2");
            return historyPage({historyEntry(2, "approved", "2026-01-01T10:00:00Z")}, 2, 2, QJsonValue::Null);
        });
        const auto all = await(service.listAllDecisions());
        QStringList ids;
        for (const HistoryEntry &e : all)
            ids << e.id;
        // 10:00 in Istanbul is 07:00Z, before the 07:30Z approval, though its text sorts after it.
        EXPECT_EQ(ids, (QStringList{"1", "9", "2"}));
        // Every request asks for 100 rows. Only the approvals' page 2 carries a cursor; page 1 and
        // the rejection read carry none.
        for (const RecordedRequest &r : h.server.requestsTo("/api/norvak/activity-history")) {
            const QUrlQuery q = queryOf(r);
            EXPECT_EQ(q.queryItemValue("limit"), "100");
            EXPECT_EQ(q.queryItemValue("cursor"), q.queryItemValue("page") == "2" ? "c-2" : "");
        }
    }
    struct Broken {
        const char *what;
        std::function<Answer(const QUrlQuery &)> answer;
        int requests; // of the approved read
    };
    // An empty page under totalPages 3 stops after the first approved read. A page numbered 7 when
    // 2 was asked stops after the second. 5000 announced pages stop at the thousandth read. Each
    // case throws the continuation error.
    const std::vector<Broken> broken{
        {"empty page while more are announced",
         [](const QUrlQuery &) { return historyPage({}, 1, 3, "c"); }, 1},
        {"another page number than asked",
         [](const QUrlQuery &q) { return historyPage({historyEntry(1, "approved", "2026-01-01T10:00:00Z")},
                                                     q.queryItemValue("page") == "1" ? 1 : 7, 3, "c"); }, 2},
        {"a thousand pages and still more",
         [](const QUrlQuery &q) { return historyPage({historyEntry(q.queryItemValue("page").toInt(), "approved", "2026-01-01T10:00:00Z")},
                                                     q.queryItemValue("page").toInt(), 5000, "c"); }, 1000},
    };
    for (const Broken &b : broken) {
        NotificationsHarness h;
        ActivityHistoryService service(*h.api);
        int approvedReads = 0;
        // The rejected read is answered with one empty last page, so only approved reads are
        // counted.
        h.server.handle("GET", "/api/norvak/activity-history", [&](const RecordedRequest &r) {
            const QUrlQuery q = queryOf(r);
            if (q.queryItemValue("action") == "rejected")
                return historyPage({}, 1, 1, QJsonValue::Null);
            ++approvedReads;
            return b.answer(q);
        });
        try {
            await(service.listAllDecisions());
            // Reaching this line means the broken continuation was accepted.
            ADD_FAILURE() << b.what;
        } catch (const core::ApiError &e) {
            EXPECT_EQ(e.userMessage(), kDecisionHistoryContinuationFailed) << b.what;
        }
        EXPECT_EQ(approvedReads, b.requests) << b.what;
    }
    // Rejections that fail fail the whole history, even with every approval read.
    NotificationsHarness h;
    ActivityHistoryService service(*h.api);
    // The approvals alone succeed here, so the throw comes from the rejection's 500.
    h.server.handle("GET", "/api/norvak/activity-history", [](const RecordedRequest &r) {
        if (queryOf(r).queryItemValue("action") == "rejected")
            return Answer::envelope(500, false, "Sunucu hatası");
        return historyPage({historyEntry(1, "approved", "2026-01-01T10:00:00Z")}, 1, 1, QJsonValue::Null);
    });
    EXPECT_THROW(await(service.listAllDecisions()), core::ApiError);
}

TEST(CaseEventsRead, FollowsPagesAndStopsOnAWrongOne)
{
    NotificationsHarness h;
    ActionCenterService service(*h.api);
    // The second page holds event 1 again in a new state, plus event 2.
    h.server.queue("GET", "/api/norvak/action-center",
                   Answer::json(200, QJsonObject{{"success", true}, {"message", "ok"},
                                                 {"data", QJsonArray{QJsonObject{{"id", 1}, {"state", "PENDING"}}}},
                                                 {"meta", QJsonObject{{"page", 1}, {"hasNextPage", true}}}}));
    h.server.queue("GET", "/api/norvak/action-center",
                   Answer::json(200, QJsonObject{{"success", true}, {"message", "ok"},
                                                 {"data", QJsonArray{QJsonObject{{"id", 1}, {"state", "TASK_CREATED"}},
                                                                     QJsonObject{{"id", 2}}}},
                                                 {"meta", QJsonObject{{"page", 2}, {"hasNextPage", false}}}}));
    const auto events = await(service.events("incoming"));
    ASSERT_EQ(events.size(), 2u); // collected by id
    // The later page's copy of event 1 replaces the earlier PENDING one.
    EXPECT_EQ(events[0].state, "TASK_CREATED");
    const auto sent = h.server.requestsTo("/api/norvak/action-center");
    // The state argument is sent as the state parameter on the following page too, and the second
    // request asks for page 2.
    EXPECT_EQ(queryOf(sent[1]).queryItemValue("page"), "2");
    EXPECT_EQ(queryOf(sent[1]).queryItemValue("state"), "incoming");

    NotificationsHarness wrong;
    ActionCenterService wrongService(*wrong.api);
    wrong.server.queue("GET", "/api/norvak/action-center",
                       Answer::json(200, QJsonObject{{"success", true}, {"message", "ok"}, {"data", QJsonArray{}},
                                                     {"meta", QJsonObject{{"page", 1}, {"hasNextPage", true}}}}));
    try {
        await(wrongService.events("incoming"));
        FAIL() << "an empty page with more announced must stop the read";
    } catch (const core::ApiError &e) {
        EXPECT_EQ(e.userMessage(), kActionCenterContinuationFailed);
    }
}

TEST(ActivityChart, DayLabelsNeverCrowdTheLastDay)
{
    // For each period, a chart with one label per day must show the first and last labels. It must
    // also keep no gap narrower than the gap between its first two shown labels.
    for (const int days : {7, 30, 90}) {
        QStringList labels;
        for (int i = 0; i < days; ++i)
            labels << QString::number(i);
        const ui::Node chart = ui::components::areaChart(QStringLiteral("Büro hareketleri"), labels,
                                                         {{QStringLiteral("Belge"), std::vector<double>(size_t(days), 1.0), ui::components::Tone::Accent}});
        ui::TestView view([&] { return chart; });
        QList<int> shown;
        // Captures the number inside each element with the chart__label class in the rendered
        // HTML.
        const QRegularExpression label(QStringLiteral("class=\"chart__label\"[^>]*>(\\d+)<"));
        for (auto it = label.globalMatch(view.html()); it.hasNext();)
            shown << it.next().captured(1).toInt();
        ASSERT_GE(shown.size(), 2) << days;
        EXPECT_EQ(shown.first(), 0) << days;
        EXPECT_EQ(shown.last(), days - 1) << days;
        // Up to 8 days every label may show, so the minimum gap is 1. Otherwise the first gap sets
        // it, so the last day never sits closer to the label before it.
        const int spacing = days <= 8 ? 1 : shown[1] - shown[0];
        for (qsizetype i = 1; i < shown.size(); ++i)
            EXPECT_GE(shown[i] - shown[i - 1], spacing) << days << " between " << shown[i - 1] << " and " << shown[i];
    }
}
