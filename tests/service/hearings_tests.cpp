// Hearings over real HTTPS. Office A: ayse (owner), can (lawyer, only views the hearing case).
// The hearing case has two clients: Pınar with every channel on, Zehra with SMS switched off.
#include "api.h"
#include "service_test_support.h"

#include <QJsonArray>

namespace {

// tokenFor sends this one password with every credential, so each login in the file relies on the
// seed accepting it.
const QByteArray kPassword = "Dogru.Sifre1";

// Each test gets a freshly started service over temporary directories. The owner is logged in
// once, and the ids of the hearing case and its two clients are read back from the store, so the
// tests can address them without further queries.
class HearingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed adds no users. It adds two clients, the second with SMS switched off in her own
    // channel preferences, and one case that lists its clients.
    const QString seedFile = writeTestSeed(
        seedDir_.path(), QStringLiteral("hearings-seed.json"), QJsonArray{},
        QJsonArray{QJsonObject{{"firstName", "Pınar"}, {"lastName", "Özdemir"}, {"email", "pinar@x.example"}, {"phone", "+905551112233"}},
                   QJsonObject{{"firstName", "Zehra"}, {"lastName", "Özdemir"}, {"email", "zehra@x.example"}, {"phone", "+905554445566"},
                               {"notificationChannels", QJsonObject{{"EMAIL", true}, {"SMS", false}, {"WHATSAPP", true}}}}},
        QJsonArray{QJsonObject{{"caseNumber", "2014/55 E."}, {"court", "Antalya 4. Asliye Hukuk"}, {"caseType", "Tazminat"},
                               {"openedAt", "2014-03-02T22:00:00.000Z"}, {"clients", QJsonArray{12, 13}}}});
    ServiceConfig config = testConfig(dir_.path());
    config.seed = seedFile;
    // The lifetime is in seconds, so the token taken below stays valid for a whole day, however
    // long a test runs.
    config.accessTokenLifetime = 24 * 3600;
    service_ = std::make_unique<NorvakService>(config);
    // The service has to be running before its CA file is read and before tokenFor logs in against
    // it.
    service_->start();
    client_ = std::make_unique<HttpsClient>(service_->caFile());
    // call() falls back to this token whenever it is given an empty one, so most requests act as
    // the owner.
    ayse_ = tokenFor("ayse@a.example");
    // The case is looked up by its case number rather than assumed, so casePath() points at
    // whatever id the store assigned to the seeded case.
    caseId_ = store().scalar("SELECT id FROM cases WHERE case_number = '2014/55 E.'");
    pinar_ = store().scalar("SELECT id FROM clients WHERE email = 'pinar@x.example'");
    zehra_ = store().scalar("SELECT id FROM clients WHERE email = 'zehra@x.example'");
  }

  Store &store() { return service_->store(); }
  // Logs in for the APP audience from the desktop platform and returns the access token. On a
  // non-200 reply the failure is recorded with the raw body, and an empty token comes back, which
  // call() would then swap for the owner's.
  QByteArray tokenFor(const QByteArray &credential) {
    const Reply r = client_->send("POST", service_->apiOrigin() + "/api/auth/login",
                                  QJsonDocument(QJsonObject{{"credential", QString::fromUtf8(credential)},
                                                            {"password", QString::fromUtf8(kPassword)},
                                                            {"audience", "APP"}}).toJson(),
                                  {{"x-client-platform", "desktop"}});
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    return r.data().toObject().value("accessToken").toString().toLatin1();
  }
  // Every request carries office "1" in the organization header. GET and DELETE go out without a
  // body. Every other method sends the compact JSON of body, so an empty object is still sent as
  // "{}".
  Reply call(const QByteArray &method, const QString &path, const QJsonObject &body = {}, const QByteArray &token = {}, const QByteArray &office = "1") {
    return client_->send(method, service_->apiOrigin() + "/api" + path,
                         method == "GET" || method == "DELETE" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact),
                         {{"Authorization", "Bearer " + (token.isEmpty() ? ayse_ : token)}, {"x-organization-id", office}});
  }
  // A caseId of zero selects the seeded hearing case.
  QString casePath(qint64 caseId = 0) const { return "/norvak/cases/" + QString::number(caseId ? caseId : caseId_) + "/hearing"; }
  // A complete hearing body. notifyClients is false unless asked for, so tests that do not look at
  // notices create none.
  static QJsonObject body(const QString &at, bool notify = false, const QString &title = "Ön inceleme") {
    return QJsonObject{{"scheduledAt", at}, {"status", "SCHEDULED"}, {"title", title}, {"location", "Antalya 4. Asliye Hukuk"},
                       {"notes", ""}, {"notifyClients", notify}};
  }
  // Expects 201 and returns the reply's data object, which carries the new hearing's id and
  // version.
  QJsonObject create(const QJsonObject &b) {
    const Reply r = call("POST", casePath(), b);
    EXPECT_EQ(r.status, 201) << r.raw.toStdString();
    return r.data().toObject();
  }
  // An undefined expectedVersion leaves the field out entirely, so the edit applies without a
  // version check. Any defined value, 1 included, is sent and checked against the stored version.
  Reply update(qint64 id, QJsonObject b, const QJsonValue &expectedVersion) {
    if (!expectedVersion.isUndefined()) b.insert("expectedVersion", expectedVersion);
    return call("PATCH", casePath() + "/" + QString::number(id), b);
  }
  // Hearing events as "clientId topic channels", in creation order.
  QStringList hearingEvents() {
    QStringList out;
    // Ordering by id keeps creation order, so tests can take only the newer events with mid().
    for (const QJsonValue &v : store().rows("SELECT client_id, topic, channels, status, source_type FROM notification_events WHERE source_type = 'HEARING' ORDER BY id")) {
      const QJsonObject e = v.toObject();
      const qint64 client = e.value("clientId").toInteger();
      // Client ids become the two client labels, so the expectations do not depend on store ids;
      // any other client shows as "?". Channels appear as the stored JSON text, and the status is
      // appended as a fourth field.
      out << QString("%1 %2 %3 %4").arg(client == pinar_ ? "pinar" : client == zehra_ ? "zehra" : "?", e.value("topic").toString(),
                                           e.value("channels").toString(), e.value("status").toString());
    }
    return out;
  }

  // These are declared before service_, so they are destroyed after it and the service shuts down
  // before its files are removed.
  QTemporaryDir dir_, seedDir_;
  std::unique_ptr<NorvakService> service_;
  std::unique_ptr<HttpsClient> client_;
  QByteArray ayse_;
  qint64 caseId_ = 0, pinar_ = 0, zehra_ = 0;
};

TEST_F(HearingsTest, EveryChangeIsARevisionAndTheHistoryOutlivesTheHearing) {
  // Expected history: creation gives v1, the title edit v2, the move v3 and the delete v4. Each
  // entry carries the hearing as it was at that revision.
  const QJsonObject first = create(body("2026-05-04T07:00:00.000Z"));
  const qint64 id = first.value("id").toInteger();
  EXPECT_EQ(first.value("version").toInteger(), 1);
  // A second hearing shows that the list keeps the survivor, and it adds its own CREATED entry to
  // the unfiltered case history.
  const qint64 other = create(body("2026-06-01T07:00:00.000Z")).value("id").toInteger();
  ASSERT_EQ(update(id, QJsonObject{{"title", "Bilirkişi incelemesi"}}, 1).status, 200);
  // The title edit took the version to 2, so 2 is the expected version for this move.
  const Reply moved = update(id, QJsonObject{{"scheduledAt", "2026-05-11T07:00:00.000Z"}}, 2);
  ASSERT_EQ(moved.status, 200) << moved.raw.toStdString();
  EXPECT_EQ(moved.data().toObject().value("title").toString(), "Bilirkişi incelemesi");  // a partial edit keeps the rest
  // The delete removes the hearing from the list below but not from its history.
  ASSERT_EQ(call("DELETE", casePath() + "/" + QString::number(id)).status, 200);

  QStringList listed;
  for (const QJsonValue &v : call("GET", "/norvak/hearings").data().toArray()) listed << QString::number(v.toObject().value("id").toInteger());
  EXPECT_EQ(listed, QStringList{QString::number(other)});

  const Reply history = call("GET", "/norvak/cases/" + QString::number(caseId_) + "/hearing/history?hearingId=" + QString::number(id));
  ASSERT_EQ(history.status, 200) << history.raw.toStdString();
  QStringList lines;
  for (const QJsonValue &v : history.data().toArray()) {
    const QJsonObject e = v.toObject();
    EXPECT_EQ(e.value("hearingId").toInteger(), id);
    EXPECT_FALSE(e.value("createdAt").toString().isEmpty());
    lines << e.value("action").toString() + " v" + QString::number(e.value("revision").toInteger()) + " " +
                 e.value("hearing").toObject().value("scheduledAt").toString();
  }
  // The v2 line still shows the first time, because only the title changed; the deleted entry
  // keeps the moved time.
  EXPECT_EQ(lines, (QStringList{"CREATED v1 2026-05-04T07:00:00.000Z", "UPDATED v2 2026-05-04T07:00:00.000Z",
                                "UPDATED v3 2026-05-11T07:00:00.000Z", "DELETED v4 2026-05-11T07:00:00.000Z"}));
  // Without a hearing the case's whole history comes back, both hearings in it.
  EXPECT_EQ(call("GET", "/norvak/cases/" + QString::number(caseId_) + "/hearing/history").data().toArray().size(), 5);
}

TEST_F(HearingsTest, ANewHearingNeverTakesTheIdOfADeletedOne) {
  // The newest hearing deleted: the next one gets a fresh id and the histories stay apart.
  const qint64 gone = create(body("2026-05-04T07:00:00.000Z")).value("id").toInteger();
  ASSERT_EQ(call("DELETE", casePath() + "/" + QString::number(gone)).status, 200);
  const qint64 next = create(body("2026-06-01T07:00:00.000Z")).value("id").toInteger();
  // If the deleted id were reused, the new hearing's CREATED entry would join the old history, and
  // actions(gone) would show three entries.
  EXPECT_NE(next, gone);
  // Collects only the action names of one hearing's history, in the order the endpoint returns
  // them.
  const auto actions = [&](qint64 id) {
    QStringList out;
    for (const QJsonValue &v : call("GET", "/norvak/cases/" + QString::number(caseId_) + "/hearing/history?hearingId=" + QString::number(id)).data().toArray())
      out << v.toObject().value("action").toString();
    return out;
  };
  EXPECT_EQ(actions(gone), (QStringList{"CREATED", "DELETED"}));
  EXPECT_EQ(actions(next), QStringList{"CREATED"});
}

TEST_F(HearingsTest, AnEditOfAnOlderVersionIsRefusedAndChangesNothing) {
  const qint64 id = create(body("2026-05-04T07:00:00.000Z")).value("id").toInteger();
  ASSERT_EQ(update(id, QJsonObject{{"title", "Birinci"}}, 1).status, 200);
  // This edit still claims version 1 although the first edit moved the stored version to 2.
  const Reply stale = update(id, QJsonObject{{"title", "İkinci"}}, 1);
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.body.value("message").toString(), "Duruşma siz düzenlerken değişti.");
  // Read straight from the store, so the refusal is shown to have written nothing.
  EXPECT_EQ(store().row("SELECT title, version FROM hearings WHERE id = ?", {id})->value("title").toString(), "Birinci");
  // Without an expected version the edit applies to what is stored.
  const Reply blind = update(id, QJsonObject{{"title", "Üçüncü"}}, QJsonValue::Undefined);
  EXPECT_EQ(blind.status, 200);
  // Version 3 (create 1, first edit 2, this edit 3) shows that the refused edit did not bump the
  // version either.
  EXPECT_EQ(blind.data().toObject().value("version").toInteger(), 3);
}

TEST_F(HearingsTest, NoticesWaitForApprovalOnTheClientsChannelsAndOnlyForTimeStatusOrPlace) {
  // The clients' own preferences: Zehra's SMS stays off.
  const qint64 id = create(body("2026-05-04T07:00:00.000Z", true)).value("id").toInteger();
  // One event per client of the case, each waiting for approval. The second client's channels lack
  // SMS because of her own preference.
  EXPECT_EQ(hearingEvents(), (QStringList{"pinar HEARING_SCHEDULED [\"EMAIL\",\"SMS\",\"WHATSAPP\"] PENDING_APPROVAL",
                                          "zehra HEARING_SCHEDULED [\"EMAIL\",\"WHATSAPP\"] PENDING_APPROVAL"}));
  // Title and notes alone tell the client nothing new.
  ASSERT_EQ(update(id, QJsonObject{{"title", "Yeni başlık"}, {"notes", "Dosya hazır"}, {"notifyClients", true}}, 1).status, 200);
  // Still only the two creation events.
  EXPECT_EQ(hearingEvents().size(), 2);
  // A moved hearing does, on the channels chosen for it; an opted-out channel is never used.
  const Reply moved = update(id, QJsonObject{{"scheduledAt", "2026-05-05T07:00:00.000Z"}, {"notifyClients", true},
                                             {"channels", QJsonObject{{"EMAIL", false}, {"SMS", true}, {"WHATSAPP", true}}}}, 2);
  ASSERT_EQ(moved.status, 200) << moved.raw.toStdString();
  // mid(2) skips the creation events. Each client gets the channels chosen for this change that
  // she has not switched off: the first client SMS and WhatsApp, the second only WhatsApp.
  EXPECT_EQ(hearingEvents().mid(2), (QStringList{"pinar HEARING_CHANGED [\"SMS\",\"WHATSAPP\"] PENDING_APPROVAL",
                                                 "zehra HEARING_CHANGED [\"WHATSAPP\"] PENDING_APPROVAL"}));
  // The switch off: the change is saved, nobody is told.
  ASSERT_EQ(update(id, QJsonObject{{"status", "ADJOURNED"}, {"notifyClients", false}}, 3).status, 200);
  EXPECT_EQ(hearingEvents().size(), 4);
}

TEST_F(HearingsTest, NoticeTimeIsIstanbulWallClockOfThatDateAndTheInstantIsKept) {
  // Before September 2016 Istanbul kept winter time (UTC+2); after it UTC+3 all year.
  const struct {
    const char *stored, *shown;
  } cases[] = {{"2015-01-15T08:00:00.000Z", "15 Ocak 2015 10:00"},
               {"2015-07-15T07:00:00.000Z", "15 Temmuz 2015 10:00"},
               {"2024-03-30T23:30:00.000Z", "31 Mart 2024 02:30"}};
  // Worked cases: 08:00Z at UTC+2 shows 10:00, and 07:00Z at UTC+3 shows 10:00. 23:30Z at UTC+3 is
  // 02:30 on the following day, so the shown date is one day later than the stored one.
  for (const auto &c : cases) {
    const QJsonObject h = create(body(c.stored, true));
    // The API echoes the instant unchanged, in UTC with milliseconds, so the zone only affects the
    // notice text.
    EXPECT_EQ(h.value("scheduledAt").toString(), c.stored);
    // The newest event whose source is this hearing is taken; the hearing id is bound as a string.
    const QString text = store().row("SELECT body_text FROM notification_events WHERE source_id = ? ORDER BY id DESC LIMIT 1",
                                     {QString::number(h.value("id").toInteger())})->value("bodyText").toString();
    EXPECT_TRUE(text.contains(QString::fromUtf8(c.shown))) << c.stored << " → " << text.toStdString();
  }
}

TEST_F(HearingsTest, WritesNeedAnEditableCaseOfTheOfficeAndAValidTime) {
  const qint64 id = create(body("2026-05-04T07:00:00.000Z")).value("id").toInteger();
  // A different case, used to address the seeded hearing under a case it does not belong to.
  const qint64 otherCase = store().scalar("SELECT id FROM cases WHERE case_number = '2026/1 E.'");
  // Inserted directly under organization 2, so to the owner of office 1 it is a case of another
  // office.
  const qint64 officeB = store().insert("INSERT INTO cases (organization_id, case_number, court, case_type, status, approval_status, search_text, created_at, updated_at) "
                                        "VALUES (2, '2026/9 E.', 'B Mahkemesi', 'Alacak', 'ACTIVE', 'APPROVED', '', '2026-01-01', '2026-01-01')");
  // The lawyer who only views the hearing case.
  const QByteArray can = tokenFor("can@a.example");
  // An empty token in a row means call() sends the owner's. The rows cover rights (403), ownership
  // (404) and body validation (400).
  const struct {
    const char *what;
    QByteArray method;
    QString path;
    QJsonObject body;
    QByteArray token;
    int status;
  } cases[] = {
      {"lawyer who only views the case", "POST", casePath(), body("2026-05-04T07:00:00.000Z"), can, 403},
      {"case of another office", "POST", casePath(officeB), body("2026-05-04T07:00:00.000Z"), {}, 404},
      {"hearing under another case", "PATCH", casePath(otherCase) + "/" + QString::number(id), QJsonObject{{"title", "x"}}, {}, 404},
      {"delete under another case", "DELETE", casePath(otherCase) + "/" + QString::number(id), {}, {}, 404},
      {"impossible day", "POST", casePath(), body("2024-02-30T10:00:00.000Z"), {}, 400},
      {"no time", "POST", casePath(), QJsonObject{{"status", "SCHEDULED"}}, {}, 400},
      {"unknown status", "POST", casePath(), QJsonObject{{"scheduledAt", "2026-05-04T07:00:00.000Z"}, {"status", "DONE"}}, {}, 400},
  };
  for (const auto &c : cases) {
    const Reply r = call(c.method, c.path, c.body, c.token);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.raw.toStdString();
  }
  // An empty time is refused with the required-field message rather than a generic invalid-date
  // answer.
  EXPECT_EQ(call("POST", casePath(), body("")).body.value("message").toString(), "Duruşma tarihi ve saati zorunludur.");
  // Only the time is required: a hearing without title, place or notes is kept with empty texts.
  const Reply bare = call("POST", casePath(), QJsonObject{{"scheduledAt", "2026-05-04T07:00:00.000Z"}});
  ASSERT_EQ(bare.status, 201) << bare.raw.toStdString();
  // With no status given, the hearing is stored as SCHEDULED.
  EXPECT_EQ(bare.data().toObject().value("status").toString(), "SCHEDULED");
  // Removed straight from the store, so the count below reflects only what the refused requests
  // could have left behind.
  store().exec("DELETE FROM hearings WHERE id = ?", {bare.data().toObject().value("id").toInteger()});
  // Only the first hearing remains, so none of the refused writes created one.
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM hearings"), 1);
  // Version 1 shows that neither the PATCH nor the DELETE under the other case touched the
  // hearing.
  EXPECT_EQ(store().scalar("SELECT version FROM hearings WHERE id = ?", {id}), 1);
}

}  // namespace
