// Overview figures, case events of the action center and the activity history over real HTTPS.
// Office A: ayse (owner), can (lawyer). The hearing case has one client, Pınar.
#include "activity.h"
#include "api.h"
#include "case_events.h"
#include "service_test_support.h"

#include "../../app/core/format/istanbul_time.h"

#include <QJsonArray>
#include <QUrlQuery>

namespace {

// Shared password for the seeded users; tokenFor expects a 200 login with it for both ayse and
// can.
const QByteArray kPassword = "Dogru.Sifre1";

// Each test gets a fresh service on its own temporary directories, seeded with one client and one
// case, and bearer tokens for both office members. The helpers below either go through the HTTPS
// API or write straight into the store, so tests can set up rows the API would refuse or could not
// date freely.
class DashboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString seedFile = writeTestSeed(
        seedDir_.path(), QStringLiteral("dashboard-seed.json"), QJsonArray{},
        QJsonArray{QJsonObject{{"firstName", "Pınar"}, {"lastName", "Özdemir"}, {"email", "pinar@x.example"}, {"phone", "+905551112233"}}},
        QJsonArray{QJsonObject{{"caseNumber", "2025/77 E."}, {"court", "Antalya 4. Asliye Hukuk"}, {"caseType", "Tazminat"},
                               {"openedAt", "2025-03-02T21:00:00.000Z"}, {"clients", QJsonArray{2}}}});
    ServiceConfig config = testConfig(dir_.path());
    config.seed = seedFile;
    // A day-long lifetime (86400 seconds) keeps the tokens fetched in SetUp valid for the whole
    // test without refreshing.
    config.accessTokenLifetime = 24 * 3600;
    service_ = std::make_unique<NorvakService>(config);
    service_->start();
    // The client is built only after start() and trusts the CA file the service reports, so this
    // order must stay.
    client_ = std::make_unique<HttpsClient>(service_->caFile());
    ayse_ = tokenFor("ayse@a.example");
    can_ = tokenFor("can@a.example");
    // The id is looked up by case number rather than assumed, because the seed decides the ids.
    caseId_ = store().scalar("SELECT id FROM cases WHERE case_number = '2025/77 E.'");
  }

  Store &store() { return service_->store(); }
  ServiceContext &ctx() { return service_->context(); }
  // Logs in for the desktop app audience. A failed login is only an EXPECT failure and returns an
  // empty token; call() then silently falls back to ayse's token, so a broken login for can would
  // look like ayse acting.
  QByteArray tokenFor(const QByteArray &credential) {
    const Reply r = client_->send("POST", service_->apiOrigin() + "/api/auth/login",
                                  QJsonDocument(QJsonObject{{"credential", QString::fromUtf8(credential)},
                                                            {"password", QString::fromUtf8(kPassword)},
                                                            {"audience", "APP"}}).toJson(),
                                  {{"x-client-platform", "desktop"}});
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    return r.data().toObject().value("accessToken").toString().toLatin1();
  }
  // GET and DELETE go without a body, every other method sends compact JSON. The organization
  // header is always 1, so no test here can act in another office through the API.
  Reply call(const QByteArray &method, const QString &path, const QJsonObject &body = {}, const QByteArray &token = {}) {
    return client_->send(method, service_->apiOrigin() + "/api" + path,
                         method == "GET" || method == "DELETE" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact),
                         {{"Authorization", "Bearer " + (token.isEmpty() ? ayse_ : token)}, {"x-organization-id", "1"}});
  }
  QString hearingPath() const { return "/norvak/cases/" + QString::number(caseId_) + "/hearing"; }
  // Creates the hearing through the API, so it produces its action-center event and history entry.
  // The scheduled time lies in the future; the id reads as 0 if the reply has none.
  qint64 createHearing(const QString &notes) {
    const Reply r = call("POST", hearingPath(), QJsonObject{{"scheduledAt", "2027-05-04T07:00:00.000Z"}, {"status", "SCHEDULED"},
                                                            {"title", "Karar duruşması"}, {"location", "Salon 3"}, {"notes", notes}});
    EXPECT_EQ(r.status, 201) << r.raw.toStdString();
    return r.data().toObject().value("id").toInteger();
  }
  // The states used below are "incoming", "actions" and "reviewed".
  QJsonArray events(const QString &state) {
    const Reply r = call("GET", "/norvak/action-center?state=" + state);
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    return r.data().toArray();
  }
  // Both the source type and the source id must match. An empty object means no such event, so
  // callers check isEmpty() before reading fields.
  QJsonObject eventOf(const QString &sourceType, qint64 sourceId, const QString &state = "incoming") {
    for (const QJsonValue &v : events(state))
      if (v.toObject().value("sourceType").toString() == sourceType && v.toObject().value("sourceId").toInteger() == sourceId) return v.toObject();
    return {};
  }
  // Direct insert: no case event and no history entry is created, which lets tests run
  // classification by hand. created_at and updated_at both take the given instant, summary_version
  // starts at 1, and the bound values follow the placeholder order (case, outcome, text, then the
  // instant twice).
  qint64 insertDocument(const QString &createdAt, const QString &outcome = "READY", const QString &text = {}) {
    return store().insert("INSERT INTO documents (organization_id, case_id, title, file_name, file_kind, size_bytes, storage_name, analysis_outcome, "
                          "processing_at_ms, ready_at_ms, extracted_text, summary_version, created_at, updated_at) VALUES (1, ?, '', 'evrak.pdf', 'PDF', 10, 'x.pdf', ?, 0, 0, ?, 1, ?, ?)",
                          {caseId_, outcome, text, createdAt, createdAt});
  }
  void insertDelivery(const QString &channel, const QString &status, const QVariant &sentAt) {
    // A null sentAt marks a delivery as never sent; only sent ones count as daily sends in the
    // overview.
    store().exec("INSERT INTO notification_deliveries (organization_id, channel, destination, title, body_text, status, sent_at, created_at, updated_at) "
                 "VALUES (1, ?, '', 'Bilgi', 'Metin', ?, ?, ?, ?)",
                 {channel, status, sentAt, ctx().nowIso(), ctx().nowIso()});
  }
  // The meta object is copied out only when asked for. On an error status the data array comes
  // back empty, which the 403 check on the history relies on.
  QJsonArray history(const QString &query, int expectStatus = 200, const QByteArray &token = {}, QJsonObject *meta = nullptr) {
    const Reply r = call("GET", "/norvak/activity-history" + query, {}, token);
    EXPECT_EQ(r.status, expectStatus) << query.toStdString() << " " << r.raw.toStdString();
    if (meta) *meta = r.body.value("meta").toObject();
    return r.data().toArray();
  }

  // Declared before service_ and client_, so they are destroyed after them and the service stops
  // before its directories are removed.
  QTemporaryDir dir_, seedDir_;
  std::unique_ptr<NorvakService> service_;
  std::unique_ptr<HttpsClient> client_;
  QByteArray ayse_, can_;
  qint64 caseId_ = 0;
};

// Documents are placed at the edges of the 90-day period and of the Istanbul day, deliveries in
// each status, and one case is archived; the figures must then match the list endpoints and
// Istanbul day boundaries.
TEST_F(DashboardTest, OverviewAgreesWithTheListsCountsIstanbulDaysAndLeavesOutWhatCannotBeRead) {
  const QString today = norvak::core::toIstanbulDay(ctx().now());
  // The midnight string is parsed back to a QDateTime so the offsets below are plain time
  // arithmetic from the start of today.
  const QString midnight = *norvak::core::istanbulMidnight(today);
  const QDateTime midnightAt = QDateTime::fromString(midnight, Qt::ISODateWithMs);
  // 23:30 yesterday in Istanbul is the same UTC date as today's midnight: a UTC day would mix them.
  insertDocument(api::isoUtc(midnightAt.addSecs(-30 * 60)));
  // Exactly at midnight belongs to today, giving today's documentsUploaded of 1; the one thirty
  // minutes earlier lands at index 88, yesterday.
  insertDocument(midnight);
  // 89 days before today's midnight is the first day of a 90-day period (index 0), so it counts in
  // the daily figures and as the single failed document.
  insertDocument(api::isoUtc(midnightAt.addDays(-89)), "FAILED");
  // Outside the daily figures, yet the total of 4 still includes it: the document total is not
  // limited to the period.
  insertDocument(api::isoUtc(midnightAt.addDays(-91)));  // before the period
  // One minute after midnight puts the only sent delivery on today's communicationsSent.
  insertDelivery("EMAIL", "SENT", api::isoUtc(midnightAt.addSecs(60)));
  insertDelivery("EMAIL", "FAILED", QVariant());
  insertDelivery("EMAIL", "PENDING_APPROVAL", QVariant());
  // An empty channel is reported as NONE; together with the three EMAIL rows this gives byChannel
  // EMAIL=3 and NONE=1, while PENDING_APPROVAL and DRAFT make pendingApprovalOrDraft 2.
  insertDelivery("", "DRAFT", QVariant());
  store().exec("UPDATE cases SET status = 'ARCHIVED' WHERE id = ?", {caseId_});

  const Reply r = call("GET", "/norvak/overview?days=90");
  ASSERT_EQ(r.status, 200) << r.raw.toStdString();
  const QJsonObject o = r.data().toObject();
  // Each total is checked against the matching list's meta.total, so the overview and the lists
  // cannot drift apart.
  EXPECT_EQ(o.value("clients").toObject().value("total").toInteger(),
            call("GET", "/norvak/clients?limit=100").body.value("meta").toObject().value("total").toInteger());
  EXPECT_EQ(o.value("cases").toObject().value("total").toInteger(),
            call("GET", "/norvak/cases?limit=100").body.value("meta").toObject().value("total").toInteger());
  EXPECT_EQ(o.value("communications").toObject().value("total").toInteger(),
            call("GET", "/norvak/communications?limit=100").body.value("meta").toObject().value("total").toInteger());
  QStringList states;
  for (const QJsonValue &v : o.value("cases").toObject().value("byStatus").toArray())
    states << v.toObject().value("status").toString() + "=" + QString::number(v.toObject().value("count").toInteger());
  // byStatus lists all six statuses in this fixed order, zeros included; the archived seed case
  // shows under ARCHIVED.
  EXPECT_EQ(states, (QStringList{"ACTIVE=1", "WAITING=0", "DECIDED=0", "APPEAL=0", "CLOSED=0", "ARCHIVED=1"}));
  const QJsonObject docs = o.value("documents").toObject();
  EXPECT_EQ(docs.value("total").toInteger(), 4);
  EXPECT_EQ(docs.value("failed").toInteger(), 1);
  const QJsonObject comms = o.value("communications").toObject();
  EXPECT_EQ(comms.value("pendingApprovalOrDraft").toInteger(), 2);
  EXPECT_EQ(comms.value("failed").toInteger(), 1);
  EXPECT_EQ(comms.value("byChannel").toArray(),
            (QJsonArray{QJsonObject{{"channel", "EMAIL"}, {"count", 3}}, QJsonObject{{"channel", "NONE"}, {"count", 1}}}));

  const QJsonArray daily = o.value("activity").toObject().value("daily").toArray();
  ASSERT_EQ(daily.size(), 90);
  // The days run oldest first: 90 entries from today minus 89 through today.
  EXPECT_EQ(daily.first().toObject().value("date").toString(), norvak::core::addDaysToDay(today, -89));
  EXPECT_EQ(daily.last().toObject(), (QJsonObject{{"date", today}, {"documentsUploaded", 1}, {"communicationsSent", 1}}));
  EXPECT_EQ(daily.at(88).toObject().value("documentsUploaded").toInteger(), 1);
  EXPECT_EQ(daily.first().toObject().value("documentsUploaded").toInteger(), 1);
  // Every entry must be exactly one day after the previous one, so no day is skipped or repeated.
  for (int i = 1; i < daily.size(); ++i)
    EXPECT_EQ(daily.at(i).toObject().value("date").toString(), norvak::core::addDaysToDay(daily.at(i - 1).toObject().value("date").toString(), 1));

  // A member whose notification rights are withheld gets no notification figures, and no summary
  // at all without any of the four rights.
  store().exec("UPDATE memberships SET withheld_permissions = '[\"NORVAK_COMMUNICATIONS_READ\"]' WHERE user_id = (SELECT id FROM users WHERE email = 'can@a.example')");
  // No days parameter here, yet 146 expects 90 entries: 90 is the default period.
  const QJsonObject lawyer = call("GET", "/norvak/overview", {}, can_).data().toObject();
  EXPECT_TRUE(lawyer.contains("clients"));
  EXPECT_FALSE(lawyer.contains("communications"));
  EXPECT_EQ(lawyer.value("activity").toObject().value("daily").toArray().size(), 90);
  store().exec("UPDATE memberships SET withheld_permissions = '[\"NORVAK_CLIENTS_READ\",\"NORVAK_CASES_READ\",\"NORVAK_DOCUMENTS_READ\",\"NORVAK_COMMUNICATIONS_READ\"]' "
               "WHERE user_id = (SELECT id FROM users WHERE email = 'can@a.example')");
  // With all four read rights withheld the whole summary is refused rather than returned empty.
  EXPECT_EQ(call("GET", "/norvak/overview", {}, can_).status, 403);
  // Zero, negative, non-numeric and 367 are all rejected, while 90 is accepted.
  for (const char *bad : {"0", "abc", "367", "-5"}) EXPECT_EQ(call("GET", QStringLiteral("/norvak/overview?days=%1").arg(bad)).status, 400) << bad;
}

TEST_F(DashboardTest, DocumentRulesGivePriorityAndEvidenceAndANewVersionSupersedesTheOpenReview) {
  // One row per document text: its analysis outcome, the expected kinds in order, and the expected
  // risk.
  struct Case {
    const char *text;
    const char *outcome;
    QStringList kinds;
    const char *risk;
  };
  // In every row NEW_DOCUMENT follows any kinds found in the text; a failed analysis with no text
  // adds NEEDS_REVIEW and is BLOCKED.
  const std::vector<Case> cases{
      {"Dilekçe ekleri sunulmuştur.", "READY", {"NEW_DOCUMENT"}, "LOW"},
      {"Karar davacıya TEBLİĞ edilmiştir.", "READY", {"DECISION", "NOTIFICATION", "NEW_DOCUMENT"}, "MEDIUM"},
      {"Hüküm 12.03.2025 tarihinde kesinleşmiştir.", "READY", {"FINALITY", "DECISION", "NEW_DOCUMENT"}, "HIGH"},
      {"İİK 89/1 haciz ihbarnamesi", "READY", {"NOTICE_89_1", "SEIZURE", "NEW_DOCUMENT"}, "HIGH"},
      {"", "FAILED", {"NEW_DOCUMENT", "NEEDS_REVIEW"}, "BLOCKED"},
  };
  for (const Case &c : cases) {
    const qint64 id = insertDocument(ctx().nowIso(), c.outcome, c.text);
    // Classification runs here inside a store transaction and further down without one; the
    // results are checked the same way.
    store().transaction([&] { caseEvents::fromDocument(ctx(), id); });
    const QJsonObject e = eventOf("DOCUMENT", id);
    ASSERT_FALSE(e.isEmpty()) << c.text;
    QStringList kinds;
    for (const QJsonValue &k : e.value("classification").toObject().value("kinds").toArray()) kinds << k.toString();
    EXPECT_EQ(kinds, c.kinds) << c.text;
    EXPECT_EQ(e.value("risk").toString(), c.risk) << c.text;
  }
  const qint64 id = insertDocument(ctx().nowIso(), "READY", "Karar kesinleşmiştir.");
  caseEvents::fromDocument(ctx(), id);
  const QJsonObject first = eventOf("DOCUMENT", id);
  QStringList evidence;
  for (const QJsonValue &v : first.value("classification").toObject().value("evidence").toArray())
    evidence << v.toObject().value("kind").toString() + ":" + v.toObject().value("match").toString();
  // Each piece of evidence pairs a kind with the text it matched, in its original letter case,
  // FINALITY before DECISION.
  EXPECT_EQ(evidence, (QStringList{"FINALITY:kesinleşmiştir", "DECISION:Karar"}));
  caseEvents::fromDocument(ctx(), id);  // the same version is classified once
  // The repeat call on an unchanged summary_version adds no second event for this document.
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM case_events WHERE source_id = ?", {id}), 1);
  // A new summary version with new text supersedes the open event and yields a new event with a
  // different snapshotHash.
  store().exec("UPDATE documents SET summary_version = 2, extracted_text = 'Karar kaldırılmıştır.' WHERE id = ?", {id});
  caseEvents::fromDocument(ctx(), id);
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM case_events WHERE source_id = ? AND state = 'SUPERSEDED'", {id}), 1);
  EXPECT_NE(eventOf("DOCUMENT", id).value("snapshotHash"), first.value("snapshotHash"));
  // Deciding on the superseded event with its old hash is refused with 409 and the message below.
  const Reply stale = call("POST", "/norvak/action-center/" + QString::number(first.value("id").toInteger()) + "/decisions",
                           QJsonObject{{"expectedSnapshotHash", first.value("snapshotHash")}, {"decision", "DISMISS"}, {"note", "Gerek yok"}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.body.value("message").toString(), "Karar kaydedilemedi. Kaynak değişmişse listeyi yeniden inceleyin.");

  // Recording on the current version writes the case timeline, not a task.
  const QJsonObject current = eventOf("DOCUMENT", id);
  // The timeline count is read before the decision so the check at 203 can expect exactly one new
  // row.
  const qint64 timeline = store().scalar("SELECT COUNT(*) FROM record_timeline WHERE kind = 'case' AND record_id = ?", {caseId_});
  const Reply recorded = call("POST", "/norvak/action-center/" + QString::number(current.value("id").toInteger()) + "/decisions",
                              QJsonObject{{"expectedSnapshotHash", current.value("snapshotHash")}, {"decision", "RECORD"}, {"note", "Dosyaya işlendi."}});
  ASSERT_EQ(recorded.status, 200) << recorded.raw.toStdString();
  EXPECT_EQ(recorded.data().toObject().value("state").toString(), "RECORDED");
  // RECORD only writes the case timeline: the reply's taskId is null.
  EXPECT_TRUE(recorded.data().toObject().value("taskId").isNull());
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM record_timeline WHERE kind = 'case' AND record_id = ?", {caseId_}), timeline + 1);

  // Sync classifies only what the case has not had classified.
  const QJsonObject sync{{"caseId", caseId_}};
  // Every document of the case already has its event, so the first sync creates 0; the document
  // inserted next brings it to 1.
  EXPECT_EQ(call("POST", "/norvak/action-center/sync", sync).data().toObject().value("created").toInteger(), 0);
  insertDocument(ctx().nowIso(), "READY", "Tebligat yapıldı.");
  EXPECT_EQ(call("POST", "/norvak/action-center/sync", sync).data().toObject().value("created").toInteger(), 1);
  // The lawyer may not start a sync.
  EXPECT_EQ(call("POST", "/norvak/action-center/sync", sync, can_).status, 403);
}

TEST_F(DashboardTest, HearingEventsAreDecidedByManagersOnTheVersionTheySawAndTheHistoryTellsOfIt) {
  // Creating the hearing through the API opens a PENDING event tied to the case.
  const qint64 hearing = createHearing("Karar duruşması; tebligat bekleniyor.");
  const QJsonObject open = eventOf("HEARING", hearing);
  ASSERT_FALSE(open.isEmpty());
  EXPECT_EQ(open.value("state").toString(), "PENDING");
  EXPECT_EQ(open.value("caseId").toInteger(), caseId_);
  const QString decisions = "/norvak/action-center/" + QString::number(open.value("id").toInteger()) + "/decisions";
  const QJsonObject task{{"expectedSnapshotHash", open.value("snapshotHash")}, {"decision", "CREATE_TASK"}, {"title", "Tebligatı kontrol et"},
                         {"note", "Tebliğ tarihi doğrulanmalı."}};

  // A lawyer neither reads nor decides; a reason under three letters is refused.
  EXPECT_EQ(call("GET", "/norvak/action-center?state=incoming", {}, can_).status, 403);
  // The lawyer gets 403 both for reading the action center and for deciding.
  EXPECT_EQ(call("POST", decisions, task, can_).status, 403);
  QJsonObject shortNote = task;
  shortNote.insert("note", "ok");
  // "ok" has two letters, under the three-letter minimum for a note, so the request is refused
  // with 400.
  EXPECT_EQ(call("POST", decisions, shortNote).status, 400);

  // The hearing changes while the review is open: the decision made on the old version fails.
  ASSERT_EQ(call("PATCH", hearingPath() + "/" + QString::number(hearing), QJsonObject{{"notes", "Haciz kararı verildi."}, {"expectedVersion", 1}}).status, 200);
  const Reply stale = call("POST", decisions, task);
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.body.value("message").toString(), "Karar kaydedilemedi. Kaynak değişmişse listeyi yeniden inceleyin.");
  // A 409 leaves no task behind.
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM case_tasks"), 0);

  const QJsonObject current = eventOf("HEARING", hearing);
  EXPECT_EQ(current.value("risk").toString(), "HIGH");
  QJsonObject decided = task;
  // Only the expected hash changes; the same decision then succeeds on the current event.
  decided.insert("expectedSnapshotHash", current.value("snapshotHash"));
  const QString currentPath = "/norvak/action-center/" + QString::number(current.value("id").toInteger()) + "/decisions";
  const Reply ok = call("POST", currentPath, decided);
  ASSERT_EQ(ok.status, 200) << ok.raw.toStdString();
  const qint64 taskId = ok.data().toObject().value("taskId").toInteger();
  EXPECT_EQ(ok.data().toObject().value("state").toString(), "TASK_CREATED");
  // The task has no due date; row() returns an optional whose keys are camelCase, so due_at reads
  // as dueAt.
  EXPECT_TRUE(store().row("SELECT due_at FROM case_tasks WHERE id = ?", {taskId})->value("dueAt").isNull());
  // A second decision on an event that is already decided is refused with code REVIEW_DECIDED.
  EXPECT_EQ(call("POST", currentPath, decided).body.value("code").toString(), "REVIEW_DECIDED");
  // The decided event moves to the actions list carrying its task, and the reviewed list shows the
  // same event id.
  EXPECT_EQ(eventOf("HEARING", hearing, "actions").value("taskId").toInteger(), taskId);
  EXPECT_EQ(eventOf("HEARING", hearing, "reviewed").value("id"), current.value("id"));

  // A refused write leaves no trace in the history; every kept one does, newest first, with links
  // the client accepts.
  EXPECT_EQ(call("PATCH", hearingPath() + "/" + QString::number(hearing), QJsonObject{{"notes", "x"}, {"expectedVersion", 1}}).status, 409);
  const QJsonArray entries = history("?limit=20");
  QStringList lines;
  for (const QJsonValue &v : entries) {
    const QJsonObject e = v.toObject();
    lines << e.value("action").toString() + " " + e.value("entityType").toString();
    EXPECT_TRUE(activity::linkAllowed(e.value("href").toString())) << e.value("href").toString().toStdString();
    EXPECT_EQ(e.value("actorName").toString(), "Ayşe Ak");
  }
  // Newest first: the decision, the notes change, then the creation. The refused 400 and 409
  // requests left no entries.
  EXPECT_EQ(lines, (QStringList{"updated CASE_EVENT", "updated HEARING", "created HEARING"}));
  // Without the right the history is refused and the data array is empty.
  EXPECT_EQ(history("", 403, can_).size(), 0);
}

TEST_F(DashboardTest, HistoryPagesByCursorAndFiltersByInstantsActionAndActor) {
  // Entries an hour apart, the last one at 00:30 Istanbul time today (21:30 UTC the day before).
  const QString today = norvak::core::toIstanbulDay(ctx().now());
  const QDateTime midnight = QDateTime::fromString(*norvak::core::istanbulMidnight(today), Qt::ISODateWithMs);
  const qint64 ayse = store().scalar("SELECT id FROM users WHERE email = 'ayse@a.example'");
  const qint64 can = store().scalar("SELECT id FROM users WHERE email = 'can@a.example'");
  // Entry i lies (4 − i) hours before 00:30 today: i=4 is 00:30 today, i=3 is 23:30 yesterday, i=0
  // is 20:30 yesterday. Odd i belongs to can (entries 1 and 3), and only i=4 is "approved".
  for (int i = 0; i < 5; ++i)
    store().exec("INSERT INTO activity_history (organization_id, occurred_at, actor_user_id, action, entity_type, entity_id, title, href) "
                 "VALUES (1, ?, ?, ?, 'CLIENT', ?, ?, ?)",
                 {api::isoUtc(midnight.addSecs(30 * 60 - (4 - i) * 3600)), i % 2 ? can : ayse, i == 4 ? "approved" : "updated", i + 1,
                  QString("Kayıt %1").arg(i), QString("/app/clients/%1").arg(i + 1)});
  // A row of organization 2 must stay out of every query here, which is why the total is 5, not 6.
  store().exec("INSERT INTO activity_history (organization_id, occurred_at, action, entity_type, title) VALUES (2, ?, 'created', 'CLIENT', 'Öteki büro')",
               {ctx().nowIso()});

  QJsonObject meta;
  // With limit 2 the five rows come in pages of 2, 2 and 1; each page's nextCursor leads to the
  // next, and it is null on the last page.
  const QJsonArray first = history("?limit=2", 200, {}, &meta);
  EXPECT_EQ(meta.value("total").toInteger(), 5);
  ASSERT_TRUE(meta.value("nextCursor").isString());
  QJsonObject meta2;
  const QJsonArray second = history("?page=2&limit=2&cursor=" + meta.value("nextCursor").toString(), 200, {}, &meta2);
  QJsonObject meta3;
  const QJsonArray third = history("?page=3&limit=2&cursor=" + meta2.value("nextCursor").toString(), 200, {}, &meta3);
  QStringList titles;
  for (const QJsonArray &page : {first, second, third})
    for (const QJsonValue &v : page) titles << v.toObject().value("title").toString();
  EXPECT_EQ(titles, (QStringList{"Kayıt 4", "Kayıt 3", "Kayıt 2", "Kayıt 1", "Kayıt 0"}));
  EXPECT_TRUE(meta3.value("nextCursor").isNull());
  // Reading page 2 without a cursor gives the same rows.
  EXPECT_EQ(history("?page=2&limit=2"), second);
  // Malformed cursors, including an empty one, are refused with 400 instead of being ignored.
  for (const char *bad : {"abc", "W10", "WyJ4IiwxXQ", ""}) history(QStringLiteral("?cursor=%1").arg(bad), 400);

  // Bounds carry their zone: from today's Istanbul midnight takes only the 00:30 entry.
  const auto query = [](const QList<QPair<QString, QString>> &items) {
    QUrlQuery q;
    for (const auto &[k, v] : items) q.addQueryItem(k, QString::fromLatin1(QUrl::toPercentEncoding(v)));
    return "?" + q.toString(QUrl::FullyEncoded);
  };
  // Only the 00:30 entry falls inside today's Istanbul day; the one at 23:30 belongs to yesterday.
  const QJsonArray todays = history(query({{"from", today + "T00:00:00.000+03:00"}, {"to", today + "T23:59:59.999+03:00"}}));
  ASSERT_EQ(todays.size(), 1);
  EXPECT_EQ(todays.first().toObject().value("title").toString(), "Kayıt 4");
  // An end before the start is refused with 400.
  EXPECT_EQ(history(query({{"from", today + "T00:00:00.000+03:00"}, {"to", norvak::core::addDaysToDay(today, -1) + "T23:59:59.999+03:00"}}), 400).size(), 0);
  // A calendar day that does not exist is refused.
  history(query({{"from", "2024-02-30T00:00:00.000+03:00"}}), 400);
  EXPECT_EQ(history("?action=approved").size(), 1);
  EXPECT_EQ(history("?action=other").size(), 0);
  // Entries 1 and 3 belong to can, hence 2.
  EXPECT_EQ(history("?actorUserId=" + QString::number(can)).size(), 2);
  // A value with a quote and comment dashes is refused with 400 rather than matched.
  history("?action=deleted'--", 400);
}

// The demo office shows its last 90 days wherever and whenever it is seeded.
TEST(DashboardDemo, SeedFillsTheWorkingDaysOfThePeriodAndLeavesEventsAndHistory) {
  QTemporaryDir dir;
  ServiceConfig config = testConfig(dir.path());
  config.seed = QStringLiteral("demo");
  NorvakService service(config);
  service.start();
  ServiceContext &ctx = service.context();
  Store &store = service.store();
  // The test computes the period from the service's own clock, so it holds whatever day the demo
  // is seeded.
  const QString today = norvak::core::toIstanbulDay(ctx.now());
  const QString first = norvak::core::addDaysToDay(today, -89);
  QHash<QString, qint64> uploads, sent;
  for (const QJsonValue &v : store.rows("SELECT created_at FROM documents WHERE organization_id = 1"))
    ++uploads[norvak::core::toIstanbulDay(v.toObject().value("createdAt"))];
  for (const QJsonValue &v : store.rows("SELECT sent_at FROM notification_deliveries WHERE organization_id = 1 AND sent_at IS NOT NULL"))
    ++sent[norvak::core::toIstanbulDay(v.toObject().value("sentAt"))];
  // Other demo areas date a few records of their own; the period's uploads are on working days.
  int workingDaysWithUploads = 0, daysWithSending = 0;
  qint64 weekendUploads = 0, workingUploads = 0;
  // ISO day strings sort like dates, so the string comparison works; the loop covers the 89 days
  // before today and leaves out today, which is still in progress.
  for (QString day = first; day < today; day = norvak::core::addDaysToDay(day, 1)) {
    // ISO weekdays 6 and 7 are Saturday and Sunday.
    const bool weekend = QDate::fromString(day, Qt::ISODate).dayOfWeek() > 5;
    (weekend ? weekendUploads : workingUploads) += uploads.value(day);
    if (!weekend && uploads.value(day) > 0) ++workingDaysWithUploads;
    if (sent.value(day) > 0) ++daysWithSending;
  }
  // Weekend uploads must stay below a fifth of working-day uploads.
  EXPECT_LT(weekendUploads * 5, workingUploads);
  EXPECT_GT(workingDaysWithUploads, 40);
  EXPECT_GT(daysWithSending, 55);
  // The demo also holds sent deliveries with an empty channel, the ones the overview reports as
  // NONE.
  EXPECT_GT(store.scalar("SELECT COUNT(*) FROM notification_deliveries WHERE organization_id = 1 AND channel = '' AND sent_at IS NOT NULL"), 0);
  for (const char *channel : {"EMAIL", "SMS", "WHATSAPP"})
    EXPECT_GT(store.scalar("SELECT COUNT(*) FROM notification_deliveries WHERE organization_id = 1 AND channel = ? AND sent_at >= ?",
                           {channel, *norvak::core::istanbulMidnight(first)}), 0) << channel;
  QStringList risks;
  for (const QJsonValue &v : store.rows("SELECT DISTINCT risk FROM case_events WHERE organization_id = 1 AND state = 'PENDING' ORDER BY risk"))
    risks << v.toObject().value("risk").toString();
  // SQL orders the risks alphabetically, so all four levels must be pending.
  EXPECT_EQ(risks, (QStringList{"BLOCKED", "HIGH", "LOW", "MEDIUM"}));
  // Exactly three demo events carry a decision.
  EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM case_events WHERE organization_id = 1 AND state IN ('TASK_CREATED', 'RECORDED', 'DISMISSED')"), 3);
  EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM notification_events WHERE organization_id = 1 AND source_type = 'HEARING' AND status = 'PENDING_APPROVAL'"), 1);
  EXPECT_GT(store.scalar("SELECT COUNT(*) FROM activity_history WHERE organization_id = 1 AND action = 'created' AND entity_type = 'CASE'"), 100);
  // Every stored link in any office must pass the same check the API's history relies on.
  for (const QJsonValue &v : store.rows("SELECT DISTINCT href FROM activity_history WHERE href <> ''"))
    EXPECT_TRUE(activity::linkAllowed(v.toObject().value("href").toString())) << v.toObject().value("href").toString().toStdString();
}

TEST(ActivityLinks, OnlyRecordRoutesOfTheOfficeAreasAreLinks) {
  // Query strings are allowed, but /app/settings, whitespace, backslashes, control characters, a
  // route name followed by extra letters, protocol-relative and absolute URLs, and the empty
  // string are all refused.
  const std::vector<std::pair<QString, bool>> cases{
      {"/app/clients/12", true},           {"/app/cases?status=ACTIVE", true}, {"/app/team", true},
      {"/app/communications/4?by=event", true}, {"/app/settings", false},      {"/app/clients/1 2", false},
      {"/app/clients\\12", false},         {QString("/app/clients/1") + QChar(0x07), false}, {"/app/clientsx", false},
      {"//host/app/clients", false},       {"https://example.com/app/clients", false}, {"", false},
  };
  for (const auto &[href, ok] : cases) EXPECT_EQ(activity::linkAllowed(href), ok) << href.toStdString();
}

}  // namespace
