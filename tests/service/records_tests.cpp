// Clients, cases, assignments, preferences and the workspace snapshot, seen from a client over
// real HTTPS. Office A: ayse (owner), can and deniz (lawyers), mert (member); office B: bora.
#include "service_test_support.h"

#include <QFile>
#include <QJsonArray>

namespace {

// The password the tests sign in with; tokenFor sends it for every account.
const QByteArray kPassword = "Dogru.Sifre1";

// Fixture giving each test its own seeded service. The tests also rely on records the seed helper
// provides beyond the two users added here: a client found by "sukru", a client named Gül, and one
// case in organization 1 with two clients. Unlike the portal fixture, it keeps the default token
// lifetime, since no test here moves the clock.
class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shared test office with a second lawyer and a member who can sign in.
    const QString seedFile = writeTestSeed(
        seedDir_.path(), QStringLiteral("records-seed.json"),
        QJsonArray{QJsonObject{{"key", "deniz"}, {"email", "deniz@a.example"}, {"username", "deniz"}, {"name", "Deniz"}, {"surname", "Dal"},
                               {"memberships", QJsonArray{QJsonObject{{"organization", "a"}, {"role", "lawyer"}}}}},
                   QJsonObject{{"key", "mert"}, {"email", "mert@a.example"}, {"username", "mert"}, {"name", "Mert"}, {"surname", "Mor"},
                               {"memberships", QJsonArray{QJsonObject{{"organization", "a"}, {"role", "member"}}}}}});
    ServiceConfig config = testConfig(dir_.path());
    config.seed = seedFile;
    service_ = std::make_unique<NorvakService>(config);
    service_->start();
    client_ = std::make_unique<HttpsClient>(service_->caFile());
  }

  QString api(const QString &path) const { return service_->apiOrigin() + "/api" + path; }

  // Office sign-in with audience APP and the desktop platform header. Returns the access token as
  // Latin-1 bytes, or an empty token on failure, with the reply body printed.
  QByteArray tokenFor(const QByteArray &credential) {
    const Reply r = client_->send("POST", api("/auth/login"),
                                  QJsonDocument(QJsonObject{{"credential", QString::fromUtf8(credential)},
                                                            {"password", QString::fromUtf8(kPassword)},
                                                            {"audience", "APP"}}).toJson(),
                                  {{"x-client-platform", "desktop"}});
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    return r.data().toObject().value("accessToken").toString().toLatin1();
  }
  // POST and PUT always send a JSON body, "{}" when empty. GET and DELETE send one only when the
  // object is not empty. The office defaults to "1"; the snapshot test passes "2" to ask for
  // another office.
  Reply call(const QByteArray &method, const QString &path, const QByteArray &token, const QJsonObject &body = {},
             const QByteArray &office = "1") {
    QList<QPair<QByteArray, QByteArray>> h{{"Authorization", "Bearer " + token}, {"x-organization-id", office}};
    return client_->send(method, api(path), body.isEmpty() && method != "POST" && method != "PUT" ? QByteArray()
                                                                                                   : QJsonDocument(body).toJson(QJsonDocument::Compact), h);
  }
  // Turns rows into their ids as strings, so QStringList::contains can test whether a record is
  // listed. A row without an id contributes "0".
  static QStringList ids(const QJsonArray &rows) {
    QStringList out;
    for (const QJsonValue &v : rows) out << QString::number(v.toObject().value("id").toInteger());
    return out;
  }
  // Takes the id from the first row of the query; the snapshot test expects exactly one case in
  // organization 1.
  qint64 existingCase() { return service_->store().scalar("SELECT id FROM cases WHERE organization_id = 1"); }

  QTemporaryDir seedDir_;
  QTemporaryDir dir_;
  std::unique_ptr<NorvakService> service_;
  std::unique_ptr<HttpsClient> client_;
};

TEST_F(RecordsTest, ClientWritesCheckTheirFieldsAndPartialUpdatesChangeOnlyWhatIsSent) {
  const QByteArray ayse = tokenFor("ayse@a.example");
  struct Case {
    const char *what;
    QJsonObject body;
    int status;
  } cases[] = {
      {"company without a person's name", {{"firstName", QJsonValue::Null}, {"lastName", QJsonValue::Null}, {"companyName", "Yıldız Lojistik A.Ş."}, {"phone", ""}, {"email", ""}}, 201},
      {"no name at all", {{"firstName", QJsonValue::Null}, {"companyName", "  "}}, 400},
      {"a phone that is not one", {{"firstName", "Ali"}, {"phone", "0555 abc"}}, 400},
      {"an address that is not one", {{"firstName", "Ali"}, {"email", "ali@"}}, 400},
      {"an unknown language", {{"firstName", "Ali"}, {"preferredLanguage", "de-DE"}}, 400},
      {"archived is not a form status", {{"firstName", "Ali"}, {"status", "ARCHIVED"}}, 400},
  };
  for (const Case &c : cases) {
    const Reply r = call("POST", "/norvak/clients", ayse, c.body);
    EXPECT_EQ(r.status, c.status) << c.what << r.raw.toStdString();
    if (c.status == 201) {
      const QJsonObject created = r.data().toObject();
      // With no person's name, the client's name comes from companyName. An empty phone is stored
      // as null. A client created by the owner is APPROVED at once.
      EXPECT_EQ(created.value("name").toString(), "Yıldız Lojistik A.Ş.");
      EXPECT_TRUE(created.value("phone").isNull());
      EXPECT_EQ(created.value("approvalStatus").toString(), "APPROVED");
    }
  }
  // Only the responsible person changes; everything else stays.
  const Reply list = call("GET", "/norvak/clients?search=sukru", ayse);
  const QJsonObject sukru = list.data().toArray().first().toObject();
  const QString path = "/norvak/clients/" + QString::number(sukru.value("id").toInteger());
  const qint64 deniz = service_->store().scalar("SELECT id FROM users WHERE email = 'deniz@a.example'");
  // The PUT sends only responsibleUserId. The loop then compares six other fields with the row
  // listed before the change.
  const Reply moved = call("PUT", path, ayse, {{"responsibleUserId", deniz}});
  ASSERT_EQ(moved.status, 200) << moved.raw.toStdString();
  EXPECT_EQ(moved.data().toObject().value("responsibleUserId").toInteger(), deniz);
  for (const char *field : {"firstName", "lastName", "email", "status", "preferredLanguage", "preferredChannel"})
    EXPECT_EQ(moved.data().toObject().value(field), sukru.value(field)) << field;
  // Renamed: its cases are found under the new name.
  const Reply renamed = call("PUT", path, ayse, {{"firstName", "Şevket"}, {"lastName", "Işık"}});
  ASSERT_EQ(renamed.status, 200);
  // The case search by the client's new name finds the one case linked to that client.
  EXPECT_EQ(call("GET", "/norvak/cases?search=sevket", ayse).data().toArray().size(), 1);
  // The same name, sent percent-encoded in the client search.
  EXPECT_EQ(call("GET", "/norvak/clients?search=%C5%9Eevket", ayse).data().toArray().size(), 1);
  // A member may not write at all; a lawyer may not move responsibility.
  EXPECT_EQ(call("PUT", path, tokenFor("mert@a.example"), {{"firstName", "X"}}).status, 403);
  // The lawyer is refused for sending responsibleUserId at all, even as null.
  EXPECT_EQ(call("PUT", path, tokenFor("deniz@a.example"), {{"responsibleUserId", QJsonValue::Null}}).status, 403);
}

TEST_F(RecordsTest, ALawyersNewRecordsAreSeenOnlyByTheCreatorAndManagers) {
  const QByteArray ayse = tokenFor("ayse@a.example"), can = tokenFor("can@a.example"), deniz = tokenFor("deniz@a.example");
  // The lawyer's client comes back PENDING, and its e-mail is stored in lower case.
  const Reply created = call("POST", "/norvak/clients", can, {{"firstName", "Bekleyen"}, {"lastName", "Kişi"}, {"email", "Bekleyen@X.example"}});
  ASSERT_EQ(created.status, 201) << created.raw.toStdString();
  const QJsonObject client = created.data().toObject();
  EXPECT_EQ(client.value("approvalStatus").toString(), "PENDING");
  EXPECT_EQ(client.value("email").toString(), "bekleyen@x.example");
  const QString id = QString::number(client.value("id").toInteger());
  const Reply kase = call("POST", "/norvak/cases", can, {{"clientIds", QJsonArray{client.value("id")}}, {"court", "İzmir 3. İş Mahkemesi"},
                                                          {"caseNumber", "2026/77 E."}, {"caseType", "İşe iade davası"}});
  ASSERT_EQ(kase.status, 201) << kase.raw.toStdString();
  const QString caseId = QString::number(kase.data().toObject().value("id").toInteger());
  // The case was made by the lawyer, so that lawyer gets EDIT on it.
  EXPECT_EQ(kase.data().toObject().value("accessLevel").toString(), "EDIT");  // the creator is responsible
  struct Viewer {
    const char *who;
    QByteArray token;
    bool sees;
  } viewers[] = {{"creator", can, true}, {"owner", ayse, true}, {"another lawyer", deniz, false}};
  for (const Viewer &v : viewers) {
    SCOPED_TRACE(v.who);
    // Up to 100 rows are asked for, so the new record fits on the page being searched.
    EXPECT_EQ(ids(call("GET", "/norvak/clients?limit=100", v.token).data().toArray()).contains(id), v.sees);
    EXPECT_EQ(ids(call("GET", "/norvak/cases?limit=100", v.token).data().toArray()).contains(caseId), v.sees);
    // A lawyer who may not see the record gets 404, the same answer as for a record that does not
    // exist.
    EXPECT_EQ(call("GET", "/norvak/clients/" + id, v.token).status, v.sees ? 200 : 404);
    EXPECT_EQ(call("GET", "/norvak/cases/" + caseId + "/timeline", v.token).status, v.sees ? 200 : 404);
    const QJsonObject snapshot = call("GET", "/norvak/snapshot", v.token).data().toObject();
    EXPECT_EQ(ids(snapshot.value("clients").toArray()).contains(id), v.sees);
    EXPECT_EQ(ids(snapshot.value("cases").toArray()).contains(caseId), v.sees);
  }
}

TEST_F(RecordsTest, ADuplicateFileNumberNamesTheCaseAndOnlyManagersRestoreIt) {
  const QByteArray ayse = tokenFor("ayse@a.example"), can = tokenFor("can@a.example");
  const qint64 existing = existingCase();
  const qint64 clientId = service_->store().scalar("SELECT client_id FROM case_clients WHERE case_id = ?", {existing});
  // Same court and number, written differently.
  const QJsonObject body{{"clientIds", QJsonArray{clientId}}, {"court", "istanbul 1. asliye hukuk"}, {"caseNumber", "2026/1  e."}, {"caseType", "Alacak"}};
  const Reply taken = call("POST", "/norvak/cases", ayse, body);
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.body.value("error").toObject().value("code").toString(), "NORVAK_CASE_NUMBER_TAKEN");
  EXPECT_EQ(taken.body.value("error").toObject().value("caseId").toInteger(), existing);
  // The case is closed, then deleted, which archives it. The restored status below shows the case
  // comes back as it was when archived.
  ASSERT_EQ(call("PUT", "/norvak/cases/" + QString::number(existing), ayse, {{"status", "CLOSED"}}).status, 200);
  ASSERT_EQ(call("DELETE", "/norvak/cases/" + QString::number(existing), ayse).status, 200);
  const Reply archived = call("POST", "/norvak/cases", can, body);
  EXPECT_EQ(archived.status, 409);
  EXPECT_EQ(archived.body.value("error").toObject().value("code").toString(), "NORVAK_CASE_NUMBER_ARCHIVED");
  EXPECT_EQ(archived.body.value("error").toObject().value("caseId").toInteger(), existing);
  EXPECT_FALSE(archived.body.value("message").toString().isEmpty());
  const QString restore = "/norvak/cases/" + QString::number(existing) + "/restore";
  // The lawyer who receives the ARCHIVED answer still may not restore the case.
  EXPECT_EQ(call("POST", restore, can, QJsonObject{}).status, 403);
  const Reply restored = call("POST", restore, ayse, QJsonObject{});
  ASSERT_EQ(restored.status, 200) << restored.raw.toStdString();
  EXPECT_EQ(restored.data().toObject().value("status").toString(), "CLOSED");  // as it was archived
}

TEST_F(RecordsTest, EditingAnArchivedRecordNeverBringsItBack) {
  const QByteArray ayse = tokenFor("ayse@a.example");
  const QString clientPath = "/norvak/clients/" + QString::number(service_->store().scalar("SELECT id FROM clients WHERE first_name = 'Gül'"));
  const QString casePath = "/norvak/cases/" + QString::number(existingCase());
  // The client is handled before the case, each with its own PUT body.
  for (const QString &path : {clientPath, casePath}) {
    SCOPED_TRACE(path.toStdString());
    ASSERT_EQ(call("DELETE", path, ayse).status, 200);
    // Sending an active status to an archived record is refused with 409.
    EXPECT_EQ(call("PUT", path, ayse, {{"status", "ACTIVE"}}).status, 409);
    const QJsonObject fix = path == clientPath ? QJsonObject{{"lastName", "Özkan"}} : QJsonObject{{"caseType", "Alacak davası"}};
    const Reply fixed = call("PUT", path, ayse, fix);
    ASSERT_EQ(fixed.status, 200) << fixed.raw.toStdString();
    // An edit of another field succeeds, and the record stays ARCHIVED.
    EXPECT_EQ(fixed.data().toObject().value("status").toString(), "ARCHIVED");
  }
}

TEST_F(RecordsTest, CaseAccessComesFromAssignmentAndOnlyManagersAssign) {
  const QByteArray ayse = tokenFor("ayse@a.example"), deniz = tokenFor("deniz@a.example");
  const QString path = "/norvak/cases/" + QString::number(existingCase());
  const qint64 denizId = service_->store().scalar("SELECT id FROM users WHERE email = 'deniz@a.example'");
  // The owner gets MANAGE without being assigned. The lawyer has only VIEW until assigned.
  EXPECT_EQ(call("GET", path, ayse).data().toObject().value("accessLevel").toString(), "MANAGE");
  EXPECT_EQ(call("GET", path, deniz).data().toObject().value("accessLevel").toString(), "VIEW");
  EXPECT_EQ(call("PUT", path, deniz, {{"caseType", "Alacak davası"}}).status, 403);
  EXPECT_EQ(call("POST", path + "/members", deniz, {{"userId", denizId}, {"isActive", true}, {"accessLevel", "EDIT"}}).status, 403);
  const Reply assigned = call("POST", path + "/members", ayse, {{"userId", denizId}, {"isActive", true}, {"accessLevel", "EDIT"}});
  ASSERT_EQ(assigned.status, 200) << assigned.raw.toStdString();
  EXPECT_EQ(call("GET", path, deniz).data().toObject().value("accessLevel").toString(), "EDIT");
  // The case list reports the same level as the detail view; this is the office's only case.
  EXPECT_EQ(call("GET", "/norvak/cases?limit=100", deniz).data().toArray().first().toObject().value("accessLevel").toString(), "EDIT");
  EXPECT_EQ(call("PUT", path, deniz, {{"caseType", "Alacak davası"}}).status, 200);
  const QJsonArray members = call("GET", path + "/members", deniz).data().toArray();
  ASSERT_EQ(members.size(), 1);
  EXPECT_EQ(members.first().toObject().value("userName").toString(), "Deniz Dal");
  const QString memberId = QString::number(members.first().toObject().value("id").toInteger());
  // Removing the assignment takes the lawyer back to VIEW.
  ASSERT_EQ(call("DELETE", path + "/members/" + memberId, ayse).status, 200);
  EXPECT_EQ(call("GET", path, deniz).data().toObject().value("accessLevel").toString(), "VIEW");
  // Every change left a line in the case's history.
  QStringList titles;
  for (const QJsonValue &v : call("GET", path + "/timeline", ayse).data().toArray()) titles << v.toObject().value("title").toString();
  // Newest first, four entries: the creation plus one each for the assignment, the update and the
  // removal. The refused PUT and the refused self-assignment left no line.
  EXPECT_EQ(titles, (QStringList{"Atama kaldırıldı", "Dava bilgileri güncellendi", "Kullanıcı atandı", "Dava oluşturuldu"}));
}

TEST_F(RecordsTest, PreferencesSayWhichChannelsCanBeChosen) {
  const QByteArray ayse = tokenFor("ayse@a.example");
  // Şükrü has an e-mail but no phone.
  const QString path = "/norvak/clients/" + QString::number(service_->store().scalar("SELECT id FROM clients WHERE first_name = 'Şükrü'")) +
                       "/notification-preferences";
  const QJsonObject defaults = call("GET", path, ayse).data().toObject();
  // Before any save, SMS counts as eligible even though the client has no phone.
  EXPECT_TRUE(defaults.value("smsEligible").toBool());
  // emailEligible false switches e-mail off by choice. The one override turns off SMS for
  // DOCUMENT_READY.
  QJsonObject body{{"emailEligible", false}, {"smsEligible", true}, {"whatsappEligible", true}, {"topicDefaults", QJsonObject{}},
                   {"overrides", QJsonArray{QJsonObject{{"topic", "DOCUMENT_READY"}, {"channel", "SMS"}, {"enabled", false}}}}};
  const Reply saved = call("PUT", path, ayse, body);
  ASSERT_EQ(saved.status, 200) << saved.raw.toStdString();
  QHash<QString, QJsonObject> eligibility;
  // Keyed by channel so each channel's selectable flag and message can be read directly.
  for (const QJsonValue &v : saved.data().toObject().value("channelEligibility").toArray())
    eligibility.insert(v.toObject().value("channel").toString(), v.toObject());
  EXPECT_FALSE(eligibility.value("EMAIL").value("selectable").toBool());  // switched off by the client
  EXPECT_FALSE(eligibility.value("EMAIL").value("message").toString().isEmpty());
  EXPECT_TRUE(eligibility.value("SMS").value("selectable").toBool());  // only the phone is missing
  EXPECT_FALSE(eligibility.value("SMS").value("message").toString().isEmpty());
  EXPECT_EQ(saved.data().toObject().value("overrides").toArray().size(), 1);
  // Only the override's topic changes, so the 400 comes from the unknown topic alone.
  body.insert("overrides", QJsonArray{QJsonObject{{"topic", "UNKNOWN"}, {"channel", "SMS"}, {"enabled", false}}});
  EXPECT_EQ(call("PUT", path, ayse, body).status, 400);
  // A channel choice sent with a client write becomes its preferences.
  const Reply created = call("POST", "/norvak/clients", ayse, {{"firstName", "Kanal"}, {"notificationChannels", QJsonObject{{"EMAIL", false}, {"SMS", true}, {"WHATSAPP", false}}}});
  ASSERT_EQ(created.status, 201);
  const QJsonObject derived = call("GET", "/norvak/clients/" + QString::number(created.data().toObject().value("id").toInteger()) + "/notification-preferences", ayse).data().toObject();
  EXPECT_FALSE(derived.value("emailEligible").toBool());
  EXPECT_TRUE(derived.value("smsEligible").toBool());
  // The topic defaults for HEARING_CHANGED copy the channel choice exactly.
  EXPECT_EQ(derived.value("topicDefaults").toObject().value("HEARING_CHANGED").toObject(), (QJsonObject{{"EMAIL", false}, {"SMS", true}, {"WHATSAPP", false}}));
}

TEST_F(RecordsTest, TheSnapshotCarriesTheOfficesRecordsAndNothingOfAnother) {
  const QByteArray ayse = tokenFor("ayse@a.example");
  const Reply snapshot = call("GET", "/norvak/snapshot", ayse);
  ASSERT_EQ(snapshot.status, 200);
  const QJsonObject data = snapshot.data().toObject();
  // Only the office's non-archived clients are counted, which gives 11.
  EXPECT_EQ(data.value("clients").toArray().size(), 11);  // archived ones are not in it
  EXPECT_EQ(data.value("cases").toArray().size(), 1);
  // The one case carries its two linked clients inside its own entry.
  EXPECT_EQ(data.value("cases").toArray().first().toObject().value("clients").toArray().size(), 2);
  for (const char *key : {"documents", "briefs", "communications"}) EXPECT_TRUE(data.value(key).isArray()) << key;
  // A member, who may not write records, may still read the snapshot.
  EXPECT_EQ(call("GET", "/norvak/snapshot", tokenFor("mert@a.example")).status, 200);
  const Reply other = call("GET", "/norvak/snapshot", ayse, {}, "2");
  // Asking for office 2 is refused with 403, and the refusal body must not contain the string
  // "Gizli".
  EXPECT_EQ(other.status, 403);
  EXPECT_FALSE(other.raw.contains("Gizli"));
}

}  // namespace
