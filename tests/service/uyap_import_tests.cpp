// UYAP import sessions on norvak-service over real HTTPS: the bridge flag per office, the rights of
// every call, matching of incoming records, review, commit (and its replay), content acceptance into
// cases, cancel, drafts and content grants.
#include "crypto.h"
#include "service_test_support.h"
#include "uyap_imports.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// The court and number shared by the seeded case and its party, hearing and document records, so
// all of them attach to one incoming case. kNumber also forms part of the keys that items()
// builds, for example "CASE:2026/77 Esas" or "DOCUMENT:2026/77 EsasAra karar".
const QString kCourt = QStringLiteral("İstanbul 3. İş Mahkemesi");
const QString kNumber = QStringLiteral("2026/77 Esas");

// Builds an object from the pairs in order. QJsonObject::insert replaces an existing key, so if a
// key is repeated, the last value wins.
QJsonObject obj(std::initializer_list<QPair<QString, QJsonValue>> pairs) {
  QJsonObject o;
  for (const auto &p : pairs) o.insert(p.first, p.second);
  return o;
}

// The shared test office, the bridge on for office "a" only, two managers of "a" (one without the
// right to open cases), a case number held by two cases of "a", and the import the seed makes.
QString importSeed(const QString &dir) {
  // There are two managers of office a, each with one key withheld. The first cannot open cases,
  // so accepting a draft whose case would be created is refused for it. The second lacks
  // UYAP_BRIDGE_COMMIT, so it may read imports but cannot commit them or accept their content.
  const QJsonArray users{
      obj({{"key", "mina"}, {"email", "mina@a.example"}, {"username", "mina"}, {"name", "Mina"}, {"surname", "Er"},
           {"memberships", QJsonArray{obj({{"organization", "a"}, {"role", "managing_lawyer"},
                                           {"withheldPermissions", QJsonArray{"NORVAK_CASES_CREATE"}}})}}}),
      obj({{"key", "okan"}, {"email", "okan@a.example"}, {"username", "okan"}, {"name", "Okan"}, {"surname", "Su"},
           {"memberships", QJsonArray{obj({{"organization", "a"}, {"role", "managing_lawyer"},
                                           {"withheldPermissions", QJsonArray{"UYAP_BRIDGE_COMMIT"}}})}}})};
  // Both cases have the same number and court and differ only in their client index. This lets a
  // document naming that number match two office cases, which leaves its draft with no case
  // chosen.
  const QJsonArray cases{
      obj({{"caseNumber", "2025/5 E."}, {"court", "Bursa 2. Sulh Hukuk"}, {"caseType", "Tespit"}, {"status", "ACTIVE"}, {"clients", QJsonArray{1}}}),
      obj({{"caseNumber", "2025/5 E."}, {"court", "Bursa 2. Sulh Hukuk"}, {"caseType", "Tespit"}, {"status", "ACTIVE"}, {"clients", QJsonArray{2}}})};
  // writeTestSeed writes the base seed first. The file is then read back, extended with the
  // feature flag and the import, and rewritten in place. It is closed after reading so that it can
  // be reopened for truncating writes.
  const QString path = writeTestSeed(dir, QStringLiteral("uyap-import-seed.json"), users, {}, cases);
  QFile f(path);
  // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function that
  // returns a value. On failure, parsing continues on an empty object.
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  QJsonObject seed = QJsonDocument::fromJson(f.readAll()).object();
  f.close();
  // The flag is set only for organization "a", so office b keeps the bridge off. The status,
  // evaluate and rights tests all rely on this.
  seed.insert("featureFlags", QJsonArray{obj({{"organization", "a"}, {"key", "UYAP_BRIDGE_ENABLED"}, {"enabled", true}})});
  // The counts that the status test expects come from these records. There are 2 clients and 2
  // cases. Events are 6, from 2 parties, 1 hearing and 3 documents. Only the name-only client
  // needs review, so reviewRequired is 1. The second case's court and number match an office case
  // in another spelling, and the second party has no court.
  const QJsonObject records{
      {"clients", QJsonArray{obj({{"fullName", "Gül Öz"}, {"partyRole", "Davacı"}}),
                             obj({{"fullName", "Şükrü Işık"}, {"email", "SUKRU@x.example"}, {"nationalId", "12345678901"}})}},
      {"cases", QJsonArray{obj({{"court", kCourt}, {"caseNumber", kNumber}, {"caseType", "İşçilik alacağı"}, {"clientName", "Gül Öz"}}),
                           obj({{"court", "İSTANBUL 1. ASLİYE HUKUK"}, {"caseNumber", "2026/1 e."}, {"clientName", "Şükrü Işık"}})}},
      {"parties", QJsonArray{obj({{"court", kCourt}, {"caseNumber", kNumber}, {"name", "Gül Öz"}, {"partyType", "Davacı"}}),
                             obj({{"caseNumber", kNumber}, {"name", "Deniz Lojistik A.Ş."}, {"partyType", "Davalı"}})}},
      {"hearings", QJsonArray{obj({{"court", kCourt}, {"caseNumber", kNumber}, {"scheduledAt", "2026-03-18T07:30:00.000Z"},
                                   {"courtroom", "Salon 3"}})}},
      {"documents", QJsonArray{obj({{"externalId", "uyap-ui:ara-karar"}, {"court", kCourt}, {"caseNumber", kNumber},
                                    {"fileName", "Ara karar"}, {"documentType", "Ara Karar"}}),
                               obj({{"externalId", "uyap-ui:bilirkisi"}, {"court", kCourt}, {"caseNumber", kNumber},
                                    {"fileName", "Bilirkişi raporu"}, {"documentType", "Bilirkişi Raporu"}}),
                               obj({{"externalId", "uyap-ui:tebligat"}, {"court", kCourt}, {"caseNumber", kNumber},
                                    {"fileName", "Tebligat"}, {"documentType", "Tebligat"}})}}};
  // Contents are given for two of the three documents only. Those two become STAGED files in
  // uyap-staged, and the third document's content stays MISSING.
  seed.insert("uyapImports",
              QJsonArray{obj({{"organization", "a"},
                              {"user", "ayse"},
                              {"records", records},
                              {"contents", QJsonArray{obj({{"externalId", "uyap-ui:ara-karar"}, {"file", "uyap-istanbul-ticaret-ara-karar.pdf"}}),
                                                      obj({{"externalId", "uyap-ui:bilirkisi"},
                                                           {"file", "uyap-istanbul-ticaret-bilirkisi-raporu.pdf"}})}}})});
  // The file is reopened with Truncate so that the rewritten JSON fully replaces the base seed.
  // The QFile closes when it goes out of scope on return.
  EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(QJsonDocument(seed).toJson());
  return path;
}

// Reads a PDF bundled as a Qt resource. If the open fails, the EXPECT records the failure and
// readAll on the closed file yields an empty array.
QByteArray demoPdf(const char *name) {
  QFile f(QStringLiteral(":/norvak-service/documents/") + QLatin1String(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

// Each test gets its own temporary directory, seeded service, HTTPS client and login, so no test
// sees another's commits, stagings or clock changes.
class UyapImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceConfig config = testConfig(dir_.path());
    config.seed = importSeed(dir_.path());
    // This is 1024 × 1024 = 1,048,576 bytes.
    config.maxBodyBytes = 1024 * 1024;
    service_ = std::make_unique<NorvakService>(config);
    service_->start();
    client_ = std::make_unique<HttpsClient>(service_->caFile());
    // The fixture's default caller: get, post and patch use this token whenever none is passed.
    ayse_ = tokenFor("ayse");
    // Offices are looked up by slug. officeA_ holds the bridge and the seeded import, and officeB_
    // serves as the office with the flag off.
    officeA_ = store().scalar("SELECT id FROM organizations WHERE slug = 'a-hukuk'");
    officeB_ = store().scalar("SELECT id FROM organizations WHERE slug = 'b-hukuk'");
    // Only the public id is kept, because routes take public ids. This relies on the seed creating
    // exactly the import of office a that importSeed adds.
    session_ = store().row("SELECT id, public_id FROM uyap_import_sessions WHERE organization_id = ?", {officeA_})->value("publicId").toString();
  }

  Store &store() { return service_->store(); }
  ServiceContext &ctx() { return service_->context(); }
  // Every bridge route lives under this prefix. Paths passed in start with "/".
  QString uyap(const QString &path) const { return service_->apiOrigin() + "/api/norvak/integrations/uyap" + path; }

  // Every seeded user is assumed to share this password. The desktop platform header asks for the
  // access token in the JSON reply. If login fails, the function returns an empty token after
  // recording the failure.
  QByteArray tokenFor(const char *user) {
    const Reply r = client_->send("POST", service_->apiOrigin() + "/api/auth/login",
                                  QJsonDocument(obj({{"credential", user}, {"password", "Dogru.Sifre1"}})).toJson(),
                                  {{"x-client-platform", "desktop"}});
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    return r.data().toObject().value("accessToken").toString().toLatin1();
  }
  // Every request carries the bearer token and x-organization-id. An office of 0 means officeA_,
  // so tests name another office only when they test it. The Idempotency-Key header is sent only
  // when a key is given. GET has no body, and other methods send compact JSON, which is "{}" for
  // an empty object.
  Reply send(const QByteArray &method, const QString &url, const QByteArray &token, const QJsonObject &body = {}, const QByteArray &key = {},
             qint64 office = 0) {
    Headers h{{"Authorization", "Bearer " + token}, {"x-organization-id", QByteArray::number(office ? office : officeA_)}};
    if (!key.isEmpty()) h.append({"Idempotency-Key", key});
    return client_->send(method, url, method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact), h);
  }
  // An empty token falls back to the fixture's default caller.
  Reply get(const QString &path, const QByteArray &token = {}) { return send("GET", uyap(path), token.isEmpty() ? ayse_ : token); }
  Reply post(const QString &path, const QJsonObject &body = {}, const QByteArray &key = {}, const QByteArray &token = {}) {
    return send("POST", uyap(path), token.isEmpty() ? ayse_ : token, body, key);
  }
  // This always targets an item of the seeded session and always acts as the default caller.
  Reply patch(const QString &itemId, const QJsonObject &body) {
    return send("PATCH", uyap("/import-sessions/" + session_ + "/items/" + itemId), ayse_, body);
  }

  // Items of the session by the name their payload carries.
  QHash<QString, QJsonObject> items(const QString &session = {}) {
    // Limit 100 is the most the service returns per page, since larger limits are capped to 100. A
    // session over 100 items would therefore be read only partly here.
    const Reply r = get("/import-sessions/" + (session.isEmpty() ? session_ : session) + "/items?page=1&limit=100");
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    QHash<QString, QJsonObject> out;
    for (const QJsonValue &v : r.data().toArray()) {
      const QJsonObject item = v.toObject(), p = item.value("payload").toObject();
      // The fields are concatenated, and each record type carries only some of them. A client
      // yields its fullName. A party yields caseNumber plus name, such as "2026/77 EsasDeniz
      // Lojistik A.Ş.". A document yields caseNumber plus fileName.
      const QString name = p.value("fullName").toString() + p.value("caseNumber").toString() + p.value("name").toString() +
                           p.value("fileName").toString();
      // Cases are keyed by number alone, and the hearing by a fixed "1". A second hearing in one
      // session would replace the first, because QHash::insert overwrites.
      out.insert(item.value("recordType").toString() + ':' + (item.value("recordType") == "CASE" ? p.value("caseNumber").toString()
                                                              : item.value("recordType") == "HEARING" ? QStringLiteral("1")
                                                                                                      : name),
                 item);
    }
    return out;
  }
  // Reads only the seeded session. Returns an empty string when the key is absent.
  QString idOf(const QString &key) { return items().value(key).value("id").toString(); }
  // A fresh key per call, so each commit or acceptance made with it counts as a new request rather
  // than a replay.
  QByteArray newKey() { return "norvak-uyap-import-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1(); }
  qint64 count(const QString &sql, const QVariantList &values = {}) { return store().scalar(sql, values); }
  // Counts the content files currently staged on disk. Acceptance and cancel are expected to
  // remove them.
  QStringList stagedFiles() { return QDir(dir_.path() + "/uyap-staged").entryList(QDir::Files); }

  // A fresh session of office a, filled through the ingest function as the extension's uploads are.
  qint64 newSession(QString *publicId) {
    // The new session borrows the connection of the seeded import, so it is valid for office a
    // without creating a connection.
    const qint64 connection = store().scalar("SELECT connection_id FROM uyap_import_sessions WHERE organization_id = ?", {officeA_});
    *publicId = QStringLiteral("uis_") + crypto::randomToken(18);
    // The row is inserted directly as a RECEIVING DELTA session with empty counts. This bypasses
    // the routes so that tests can feed it through ingestRecords and stageContent. The row id goes
    // back to the caller, and the public id goes out through the pointer for HTTP paths.
    return store().insert("INSERT INTO uyap_import_sessions (public_id, organization_id, user_id, connection_id, mode, status, adapter_version, "
                          "payload_schema_version, counts, created_at, updated_at) VALUES (?, ?, 1, ?, 'DELTA', 'RECEIVING', 't', 1, '{}', ?, ?)",
                          {*publicId, officeA_, connection, ctx().nowIso(), ctx().nowIso()});
  }

  // Advancing the clock by 30 seconds lets time-driven document processing move on. The document
  // is then polled until its analysisStatus equals the awaited value. If that never happens before
  // the wait ends, the last read is returned so the caller's EXPECT reports it.
  QJsonObject documentAfter(qint64 id, const QString &until) {
    ctx().advanceClock(30);
    QJsonObject d;
    waitFor([&] {
      d = send("GET", service_->apiOrigin() + "/api/norvak/documents/" + QString::number(id), ayse_).data().toObject();
      return d.value("analysisStatus").toString() == until;
    }, 20000);
    return d;
  }

  // Members are destroyed in reverse order, so the service and client stop before the temporary
  // directory is removed.
  QTemporaryDir dir_;
  std::unique_ptr<NorvakService> service_;
  std::unique_ptr<HttpsClient> client_;
  QByteArray ayse_;
  qint64 officeA_ = 0, officeB_ = 0;
  QString session_;
};

TEST_F(UyapImportTest, FlagIsPerOfficeAndTheStatusComesInTheRawShape) {
  // "can" belongs to office a, and send defaults to that office, so the flag evaluates as on.
  const Reply on = send("GET", service_->apiOrigin() + "/api/feature-flags/evaluate/UYAP_BRIDGE_ENABLED", tokenFor("can"));
  EXPECT_TRUE(on.data().toObject().value("enabled").toBool()) << on.raw.toStdString();
  const QByteArray bora = tokenFor("bora");
  // Office b has no flag row. Its evaluation is off and comes with a reason text.
  const Reply off = send("GET", service_->apiOrigin() + "/api/feature-flags/evaluate/UYAP_BRIDGE_ENABLED", bora, {}, {}, officeB_);
  EXPECT_FALSE(off.data().toObject().value("enabled").toBool());
  EXPECT_TRUE(off.data().toObject().value("featureReason").toString().startsWith("UYAP Bridge bu büro için"));

  const QJsonObject status = get("/status").data().toObject();
  EXPECT_TRUE(status.value("featureEnabled").toBool());
  // When the feature is on, the reason is JSON null, not an empty string.
  EXPECT_TRUE(status.value("featureReason").isNull());
  EXPECT_EQ(status.value("connections").toArray().first().toObject().value("lastHealthStatus").toString(), "READY");
  const QJsonObject latest = status.value("latestImport").toObject();
  EXPECT_EQ(latest.value("id").toString(), session_);
  // The seeded import is presented as ready for preview, not as still receiving.
  EXPECT_EQ(latest.value("status").toString(), "PREVIEW_READY");
  const QJsonObject counts = latest.value("counts").toObject();
  EXPECT_EQ(counts.value("clients").toInt(), 2);
  EXPECT_EQ(counts.value("cases").toInt(), 2);
  // 6 = 2 parties + 1 hearing + 3 documents. Clients and cases are counted on their own.
  EXPECT_EQ(counts.value("events").toInt(), 6);
  // The two documents with staged content score 0.95 and 0.78, while the third scores 0.42. Only
  // the first two count here.
  EXPECT_EQ(counts.value("importantDocuments").toInt(), 2);
  EXPECT_EQ(counts.value("reviewRequired").toInt(), 1);

  const QJsonObject offStatus = send("GET", uyap("/status"), bora, {}, {}, officeB_).data().toObject();
  EXPECT_FALSE(offStatus.value("featureEnabled").toBool());
  EXPECT_FALSE(offStatus.value("featureReason").toString().isEmpty());
  // Office b has no import, so latestImport is null rather than an empty object.
  EXPECT_TRUE(offStatus.value("latestImport").isNull());
}

// Every refusal, in the order a caller meets them: office membership, manager role, the office's
// flag, the permission keys.
TEST_F(UyapImportTest, RightsAndTheFlagAreCheckedOnEveryCall) {
  const QString read = "/import-sessions/" + session_;
  const QByteArray bora = tokenFor("bora"), can = tokenFor("can"), okan = tokenFor("okan");
  struct Case {
    const char *what;
    QByteArray token;
    qint64 office;
    QByteArray method;
    QString path;
    int status;
    QString message;
  };
  // Each row names one gate. Where the message is empty, only the status is checked. The manager
  // without the commit key passes reading but fails commit and content acceptance.
  const Case cases[] = {
      {"manager of the other office at an import's address", bora, officeB_, "GET", read, 403, "UYAP Bridge bu çalışma alanında açık değil"},
      {"other office's manager naming this office", bora, officeA_, "GET", read, 403, {}},
      {"lawyer", can, officeA_, "GET", read, 403, "UYAP aktarımlarını yalnız büro sahibi veya yönetici avukat inceleyebilir."},
      {"lawyer's status read", can, officeA_, "GET", "/status", 403, {}},
      {"lawyer's drafts", can, officeA_, "GET", "/import-drafts?page=1&limit=10", 403, {}},
      {"manager without the commit key reads", okan, officeA_, "GET", read, 200, {}},
      {"manager without the commit key commits", okan, officeA_, "POST", read + "/commit", 403, {}},
      {"manager without the commit key accepts", okan, officeA_, "POST", read + "/documents/uii_xxxxxxxx/accept-content", 403, {}},
  };
  for (const Case &c : cases) {
    // Every call gets the same body and key, with an item id that does not exist. A 403 therefore
    // shows the call was refused before any item lookup, and the 200 read shows that reading
    // ignores the body.
    const Reply r = send(c.method, uyap(c.path), c.token, obj({{"selectedItemIds", QJsonArray{"uii_xxxxxxxx"}}}), "norvak-k-1", c.office);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.raw.toStdString();
    if (!c.message.isEmpty()) EXPECT_EQ(r.body.value("message").toString(), c.message) << c.what;
  }
  // No refused call left a commit record behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM uyap_commit_records"), 0);
}

// Ids go into paths; anything but a web id, and a session of another office, is simply not found.
TEST_F(UyapImportTest, SessionIdsOutsideTheWebIdRuleOrOfficeAreNotFound) {
  // A second session, then moved to office b. Its valid id must look exactly as unknown to office
  // a as a malformed id does.
  QString otherPublic;
  const qint64 other = newSession(&otherPublic);
  store().exec("UPDATE uyap_import_sessions SET organization_id = ? WHERE id = ?", {officeB_, other});
  // The list holds a dot segment, its percent-encoded form, a too-short id, an id with dots, an id
  // of 81 characters, and a well-formed id of the other office.
  for (const QString &id : {QStringLiteral(".."), QStringLiteral("%2E%2E"), QStringLiteral("short"), QStringLiteral("uis_a.b.c.d.e"),
                            QString(81, u'a'), otherPublic}) {
    const Reply r = get("/import-sessions/" + id);
    EXPECT_EQ(r.status, 404) << id.toStdString() << " " << r.raw.toStdString();
    // ".." never reaches the import routes at all; everything else is refused by them.
    if (!id.contains(u'%') && id != QLatin1String(".."))
      EXPECT_EQ(r.body.value("message").toString(), "Aktarım oturumu bulunamadı.") << id.toStdString();
  }
  // Cancel is refused the same way, and the status check afterwards shows nothing was cancelled.
  EXPECT_EQ(post("/import-sessions/" + otherPublic + "/cancel").status, 404);
  EXPECT_EQ(count("SELECT COUNT(*) FROM uyap_import_sessions WHERE status = 'CANCELLED'"), 0);
}

TEST_F(UyapImportTest, IncomingRecordsAreMatchedByTheirStrongestKey) {
  const QHash<QString, QJsonObject> seeded = items();
  const QJsonObject byName = seeded.value("CLIENT:Gül Öz");
  EXPECT_EQ(byName.value("status").toString(), "REVIEW_REQUIRED");
  EXPECT_EQ(byName.value("confidence").toString(), "LOW");
  EXPECT_EQ(byName.value("reviewReason").toString(), "CLIENT_MATCH_REVIEW_REQUIRED");
  EXPECT_TRUE(byName.value("matchedClientId").isNull()) << "a name alone never settles a match";
  EXPECT_FALSE(byName.value("selected").toBool());
  // The one candidate is the office client with the same name. It is offered, but not chosen, and
  // the item starts unselected.
  EXPECT_EQ(byName.value("candidates").toArray().size(), 1);
  const QJsonObject byEmail = seeded.value("CLIENT:Şükrü Işık");
  EXPECT_EQ(byEmail.value("status").toString(), "MATCHED");
  EXPECT_EQ(byEmail.value("confidence").toString(), "HIGH");
  // The whole item is serialised and searched, so the number may not appear in any field,
  // candidates included.
  EXPECT_FALSE(QJsonDocument(byEmail).toJson().contains("12345678901")) << "the identity number never leaves the service";
  const QJsonObject existingCase = seeded.value("CASE:2026/1 e.");
  EXPECT_EQ(existingCase.value("status").toString(), "DUPLICATE");
  // A case already in the office is a DUPLICATE, yet it stays eligible so its new parties,
  // hearings and clients can still be committed onto it.
  EXPECT_TRUE(existingCase.value("eligible").toBool()) << "an existing case stays open for its new records";
  EXPECT_GT(existingCase.value("matchedCaseId").toInteger(), 0);
  const QJsonObject party = seeded.value("PARTY:2026/77 EsasDeniz Lojistik A.Ş.");
  // The party given without a court carries the same case fingerprint as the seeded case.
  EXPECT_EQ(party.value("payload").toObject().value("caseFingerprint").toString(),
            seeded.value("CASE:" + kNumber).value("fingerprint").toString())
      << "a party without a court joins the only case of the session with its number";
  const QJsonObject decision = seeded.value("DOCUMENT:" + kNumber + "Ara karar");
  EXPECT_DOUBLE_EQ(decision.value("relevanceScore").toDouble(), 0.95);
  EXPECT_TRUE(decision.value("payload").toObject().value("classification").toObject().value("important").toBool());
  EXPECT_TRUE(decision.value("payload").toObject().value("classification").toObject().value("simulated").toBool());
  // The decision document was given content in the seed, so it is STAGED. The notification below
  // was not, so it is MISSING.
  EXPECT_EQ(decision.value("contentState").toString(), "STAGED");
  EXPECT_EQ(seeded.value("DOCUMENT:" + kNumber + "Tebligat").value("contentState").toString(), "MISSING");

  // A new session: identity numbers kept from an earlier import, phones, several office clients for
  // one address, and a document imported before.
  const qint64 sukru = count("SELECT id FROM clients WHERE first_name = 'Şükrü'");
  // A stored identity number for a known client. The incoming number with spaces must match it,
  // which shows that spaces are ignored.
  store().exec("INSERT INTO uyap_client_identities (organization_id, identity_number, client_id, created_at) VALUES (?, '55566677788', ?, '')",
               {officeA_, sukru});
  // The office phone is in international form and the incoming one in local form with spaces.
  // Matching them gives a MEDIUM match.
  store().exec("UPDATE clients SET phone = '+905551112233' WHERE first_name = 'Ayla'");
  // Two office clients share one address. An incoming record with that address finds two
  // candidates and is left for review instead of being matched.
  store().exec("UPDATE clients SET email = 'ortak@x.example' WHERE first_name IN ('Berk', 'Cansu')");
  // An office document already linked to external id "uyap-ui:eski". An incoming document with
  // that id is a DUPLICATE of it.
  const qint64 documentId = store().insert(
      "INSERT INTO documents (organization_id, case_id, file_name, file_kind, size_bytes, storage_name, analysis_outcome, processing_at_ms, "
      "ready_at_ms, created_at, updated_at) VALUES (?, 1, 'x.pdf', 'PDF', 1, '', 'READY', 0, 0, '', '')",
      {officeA_});
  store().exec("INSERT INTO uyap_document_links (organization_id, external_id, document_id, created_at) VALUES (?, 'uyap-ui:eski', ?, '')",
               {officeA_, documentId});
  QString publicId;
  const qint64 session = newSession(&publicId);
  const auto receipt = uyap_imports::ingestRecords(ctx(), session, "clients",
                                                   QJsonArray{obj({{"fullName", "Başka Ad"}, {"nationalId", "555 666 777 88"}}),
                                                              obj({{"fullName", "Ayla Farklı"}, {"phone", "0555 111 22 33"}}),
                                                              obj({{"fullName", "Ortak Adres"}, {"email", "ortak@x.example"}}),
                                                              obj({{"fullName", "Yepyeni Kişi"}})});
  // All four records are kept. Only the shared-address one needs review.
  EXPECT_EQ(receipt.accepted, 4);
  EXPECT_EQ(receipt.reviewRequired, 1);
  uyap_imports::ingestRecords(ctx(), session, "documents",
                              QJsonArray{obj({{"externalId", "uyap-ui:eski"}, {"court", kCourt}, {"caseNumber", kNumber}, {"fileName", "Eski karar"}})});
  const QHash<QString, QJsonObject> fresh = items(publicId);
  struct Expect {
    const char *key;
    const char *status;
    const char *confidence;
    bool matched;
  };
  // Each row gives the expected status, the confidence, and whether a client id was filled in. The
  // record with no key at all is NEW with an empty confidence.
  for (const Expect &e : {Expect{"CLIENT:Başka Ad", "MATCHED", "HIGH", true}, Expect{"CLIENT:Ayla Farklı", "MATCHED", "MEDIUM", true},
                          Expect{"CLIENT:Ortak Adres", "REVIEW_REQUIRED", "HIGH", false}, Expect{"CLIENT:Yepyeni Kişi", "NEW", "", false}}) {
    const QJsonObject item = fresh.value(QString::fromUtf8(e.key));
    EXPECT_EQ(item.value("status").toString(), e.status) << e.key;
    EXPECT_EQ(item.value("confidence").toString(), e.confidence) << e.key;
    EXPECT_EQ(item.value("matchedClientId").toInteger() > 0, e.matched) << e.key;
  }
  EXPECT_EQ(fresh.value("CLIENT:Başka Ad").value("matchedClientId").toInteger(), sukru);
  EXPECT_EQ(fresh.value("CLIENT:Ortak Adres").value("candidates").toArray().size(), 2);
  const QJsonObject old = fresh.value("DOCUMENT:" + kNumber + "Eski karar");
  EXPECT_EQ(old.value("status").toString(), "DUPLICATE");
  EXPECT_EQ(old.value("matchedDocumentId").toInteger(), documentId);
  // Unlike a duplicate case, a duplicate document has nothing left to commit and cannot be chosen.
  EXPECT_FALSE(old.value("eligible").toBool());
}

// Which records may still be chosen: what the review screen offers for selection.
TEST_F(UyapImportTest, EligibilityFollowsStatusKindAndErrorCode) {
  // Each row writes one status and error code straight into the store, then reads eligibility
  // back. A FAILED TIMEOUT stays eligible for a retry, while an ERROR with VALIDATION_ERROR does
  // not. A duplicate case is eligible, but a duplicate document is not.
  const struct {
    const char *key, *status, *errorCode;
    bool eligible;
  } table[] = {
      {"CASE:2026/1 e.", "DUPLICATE", nullptr, true},
      {"PARTY:2026/77 EsasGül Öz", "FAILED", "TIMEOUT", true},
      {"PARTY:2026/77 EsasDeniz Lojistik A.Ş.", "ERROR", "VALIDATION_ERROR", false},
      {"CLIENT:Şükrü Işık", "COMMITTED", nullptr, false},
      {"HEARING:1", "SKIPPED", nullptr, false},
      {"DOCUMENT:2026/77 EsasTebligat", "DUPLICATE", nullptr, false},
  };
  const QHash<QString, QJsonObject> before = items();
  // A null error code is written as a null QVariant, which clears the column.
  for (const auto &row : table)
    store().exec("UPDATE uyap_import_items SET status = ?, error_code = ? WHERE public_id = ?",
                 {row.status, row.errorCode ? QVariant(row.errorCode) : QVariant(), before.value(QString::fromUtf8(row.key)).value("id").toString()});
  const QHash<QString, QJsonObject> after = items();
  for (const auto &row : table) EXPECT_EQ(after.value(QString::fromUtf8(row.key)).value("eligible").toBool(), row.eligible) << row.key;
  // Selecting an item that is not eligible is a conflict, not a validation error.
  EXPECT_EQ(patch(before.value("HEARING:1").value("id").toString(), obj({{"selected", true}})).status, 409);
}

TEST_F(UyapImportTest, IngestKeepsWholeBatchesOnlyAndAnswersRepeatsAsReplayed) {
  QString publicId;
  const qint64 session = newSession(&publicId);
  const QJsonArray batch{obj({{"fullName", "Bir"}}), obj({{"fullName", "İki"}})};
  // Both new records are accepted. Sending the same batch again adds no items and reports both as
  // replayed, which is how a repeated upload is answered.
  EXPECT_EQ(uyap_imports::ingestRecords(ctx(), session, "clients", batch).accepted, 2);
  const auto again = uyap_imports::ingestRecords(ctx(), session, "clients", batch);
  EXPECT_EQ(again.accepted, 0);
  EXPECT_EQ(again.replayed, 2);

  QJsonArray tooMany;
  // 26 records, a batch larger than the service accepts.
  for (int i = 0; i < 26; ++i) tooMany.append(obj({{"fullName", QStringLiteral("Kişi %1").arg(i)}}));
  const struct {
    const char *what;
    QString route;
    QJsonArray items;
    int status;
  } refused[] = {
      {"a record without its required text", "clients", QJsonArray{obj({{"fullName", "Üç"}}), obj({{"partyRole", "Davalı"}})}, 400},
      {"a date in another form", "hearings", QJsonArray{obj({{"caseNumber", "1"}, {"scheduledAt", "18.03.2026"}})}, 400},
      {"more than a batch holds", "clients", tooMany, 400},
      {"an unknown route", "documents/../clients", batch, 404},
  };
  for (const auto &r : refused) {
    try {
      uyap_imports::ingestRecords(ctx(), session, r.route, r.items);
      ADD_FAILURE() << r.what << " was accepted";
    } catch (const ApiError &e) {
      EXPECT_EQ(e.status, r.status) << r.what;
    }
  }
  // Still only the two records of the first batch, so each refused call left nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM uyap_import_items WHERE session_id = ?", {session}), 2) << "nothing of a refused batch is kept";

  // The session's limits hold over all its batches.
  store().exec("UPDATE uyap_import_items SET fingerprint = fingerprint || id WHERE session_id = ?", {session});
  // Added to the two ingested items, 498 filler rows bring the session to 500. The next record
  // would be the 501st and is refused with 413 and IMPORT_RECORD_LIMIT_EXCEEDED, even though its
  // batch holds one record.
  for (int i = 0; i < 498; ++i)
    store().exec("INSERT INTO uyap_import_items (public_id, session_id, organization_id, sequence, record_type, fingerprint, status, payload, "
                 "created_at, updated_at) VALUES (?, ?, ?, ?, 'PARTY', ?, 'NEW', '{}', '', '')",
                 {QStringLiteral("uii_fill%1").arg(i), session, officeA_, 10 + i, QStringLiteral("fill-%1").arg(i)});
  try {
    uyap_imports::ingestRecords(ctx(), session, "clients", QJsonArray{obj({{"fullName", "Beş yüz birinci"}})});
    ADD_FAILURE() << "the 501st record was accepted";
  } catch (const ApiError &e) {
    EXPECT_EQ(e.status, 413);
    EXPECT_EQ(e.code, "IMPORT_RECORD_LIMIT_EXCEEDED");
  }

  // A closed session takes nothing more; the extension reads IMPORT_CLOSED.
  store().exec("UPDATE uyap_import_sessions SET status = 'CANCELLED' WHERE id = ?", {session});
  try {
    uyap_imports::ingestRecords(ctx(), session, "clients", QJsonArray{obj({{"fullName", "Geç"}})});
    ADD_FAILURE() << "a cancelled session took records";
  } catch (const ApiError &e) {
    EXPECT_EQ(e.code, "IMPORT_CLOSED");
  }
}

TEST_F(UyapImportTest, ImportanceIsARuleOfTypeAndTitle) {
  const struct {
    const char *type, *title;
    double score;
  } table[] = {{"Gerekçeli Karar", "", 0.95}, {"Ara Karar", "Ara karar", 0.95}, {"", "BİLİRKİŞİ RAPORU", 0.78}, {"Duruşma Tutanağı", "", 0.72},
               {"Dilekçe", "Cevap dilekçesi", 0.55}, {"Tebligat", "", 0.42}, {"", "Ek", 0.3}};
  for (const auto &row : table)
    EXPECT_DOUBLE_EQ(uyap_imports::importanceScore(QString::fromUtf8(row.type), QString::fromUtf8(row.title)), row.score) << row.type << row.title;
}

// The seeded import from review to a document ready in its case: match the client, commit, replay
// the commit, accept a staged document.
TEST_F(UyapImportTest, ReviewCommitReplayAndAcceptance) {
  QHash<QString, QJsonObject> all = items();
  const qint64 gul = count("SELECT id FROM clients WHERE first_name = 'Gül'");
  const qint64 clientsBefore = count("SELECT COUNT(*) FROM clients"), casesBefore = count("SELECT COUNT(*) FROM cases");

  // A selected client still waiting for its match stops the commit before anything is written.
  ASSERT_EQ(patch(all.value("CLIENT:Gül Öz").value("id").toString(), obj({{"selected", true}})).status, 200);
  QStringList selection;
  // There are seven items: both clients, both cases, both parties and the hearing. No documents
  // are included.
  for (const QString &key : {QStringLiteral("CLIENT:Gül Öz"), QStringLiteral("CLIENT:Şükrü Işık"), "CASE:" + kNumber, QStringLiteral("CASE:2026/1 e."),
                             "PARTY:" + kNumber + "Gül Öz", "PARTY:" + kNumber + "Deniz Lojistik A.Ş.", QStringLiteral("HEARING:1")})
    selection << all.value(key).value("id").toString();
  const QJsonObject body{{"selectedItemIds", QJsonArray::fromStringList(selection)}};
  const Reply blocked = post("/import-sessions/" + session_ + "/commit", body, newKey());
  EXPECT_EQ(blocked.status, 409);
  // The message counts the client matches still waiting, here 1.
  EXPECT_EQ(blocked.body.value("message").toString(), "1 müvekkil eşleşmesi kontrol edilmeli.");
  // The same body without an Idempotency-Key is a bad request, because a commit must be repeatable
  // safely.
  EXPECT_EQ(post("/import-sessions/" + session_ + "/commit", body).status, 400) << "a commit without its key";

  // The lawyer picks the office client.
  const Reply matched = patch(all.value("CLIENT:Gül Öz").value("id").toString(),
                              obj({{"selected", true}, {"matchedClientId", gul}, {"matchConfidence", 100}, {"reviewReason", QJsonValue()}}));
  ASSERT_EQ(matched.status, 200) << matched.raw.toStdString();
  EXPECT_EQ(matched.data().toObject().value("status").toString(), "MATCHED");
  // An unknown client id is not found. A client id sent as a string is refused as malformed. The
  // status cannot be set by the caller at all.
  EXPECT_EQ(patch(all.value("CLIENT:Gül Öz").value("id").toString(), obj({{"matchedClientId", 999999}})).status, 404);
  EXPECT_EQ(patch(all.value("CLIENT:Gül Öz").value("id").toString(), obj({{"matchedClientId", "7"}})).status, 400);
  EXPECT_EQ(patch(all.value("CLIENT:Gül Öz").value("id").toString(), obj({{"status", "COMMITTED"}})).status, 400);

  const QByteArray key = newKey();
  const Reply first = post("/import-sessions/" + session_ + "/commit", body, key);
  ASSERT_EQ(first.status, 200) << first.raw.toStdString();
  const QJsonObject result = first.data().toObject();
  EXPECT_EQ(result.value("status").toString(), "COMPLETED");
  // 7 is the size of the selection, and no item failed.
  EXPECT_EQ(result.value("committed").toInt(), 7);
  EXPECT_EQ(result.value("failed").toInt(), 0);
  EXPECT_FALSE(result.value("replayed").toBool());
  EXPECT_EQ(result.value("session").toObject().value("status").toString(), "COMPLETED");

  const qint64 newCase = count("SELECT id FROM cases WHERE case_number = ?", {kNumber});
  ASSERT_GT(newCase, 0);
  // Both selected clients resolved to existing office clients, so the client count does not
  // change.
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), clientsBefore) << "both clients were matched, none created";
  EXPECT_EQ(count("SELECT COUNT(*) FROM cases"), casesBefore + 1);
  // The new case's only client link is the matched office client.
  EXPECT_EQ(count("SELECT client_id FROM case_clients WHERE case_id = ?", {newCase}), gul);
  // The existing case is stored as "2026/1 E.", while the import spelled it "2026/1 e.". The
  // matched client is added to that case.
  const qint64 existing = count("SELECT id FROM cases WHERE case_number = '2026/1 E.'");
  EXPECT_EQ(count("SELECT COUNT(*) FROM case_clients WHERE case_id = ? AND client_id = (SELECT id FROM clients WHERE first_name = 'Şükrü')",
                  {existing}), 1);
  // Both parties joined the new case, including the one sent without a court.
  EXPECT_EQ(count("SELECT COUNT(*) FROM uyap_case_parties WHERE case_id = ?", {newCase}), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM uyap_case_hearings WHERE case_id = ?", {newCase}), 1);
  // The identity number is kept once in the store, though it never appears in any reply.
  EXPECT_EQ(count("SELECT COUNT(*) FROM uyap_client_identities WHERE identity_number = '12345678901'"), 1);

  // The answer was lost: the same key and selection again creates nothing and says so.
  const Reply again = post("/import-sessions/" + session_ + "/commit", body, key);
  ASSERT_EQ(again.status, 200) << again.raw.toStdString();
  EXPECT_TRUE(again.data().toObject().value("replayed").toBool());
  EXPECT_EQ(again.data().toObject().value("committed").toInt(), 7);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cases"), casesBefore + 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM uyap_case_parties"), 2);
  // The same key for another selection is refused.
  QJsonObject changed = body;
  // Dropping the first id makes the body differ under a used key, which is a conflict rather than
  // a replay.
  changed.insert("selectedItemIds", QJsonArray::fromStringList(selection.mid(1)));
  EXPECT_EQ(post("/import-sessions/" + session_ + "/commit", changed, key).status, 409);

  // The committed session offers its staged documents as drafts bound to the new case.
  const Reply drafts = get("/import-drafts?page=1&limit=100&caseId=" + QString::number(newCase));
  ASSERT_EQ(drafts.status, 200);
  ASSERT_EQ(drafts.data().toArray().size(), 2);
  for (const QJsonValue &v : drafts.data().toArray()) {
    EXPECT_EQ(v.toObject().value("caseId").toInteger(), newCase);
    EXPECT_EQ(v.toObject().value("caseResolution").toString(), "MATCHED");
    EXPECT_TRUE(v.toObject().value("autoAcceptEligible").toBool());
  }

  const QString decision = all.value("DOCUMENT:" + kNumber + "Ara karar").value("id").toString();
  ASSERT_EQ(stagedFiles().size(), 2);
  // This key is derived from the item id, so repeating the acceptance with it returns the same
  // document.
  const QByteArray acceptKey = "norvak-uyap-import-content-" + decision.toLatin1();
  const Reply accepted = post("/import-sessions/" + session_ + "/documents/" + decision + "/accept-content", {}, acceptKey);
  ASSERT_EQ(accepted.status, 200) << accepted.raw.toStdString();
  const qint64 documentId = accepted.data().toObject().value("documentId").toInteger();
  // Accepting moves the content out of uyap-staged: two files become one.
  EXPECT_EQ(stagedFiles().size(), 1) << "the accepted content left the staging area";
  const QJsonObject ready = documentAfter(documentId, "READY");
  EXPECT_EQ(ready.value("analysisStatus").toString(), "READY") << QJsonDocument(ready).toJson().toStdString();
  EXPECT_EQ(ready.value("caseId").toInteger(), newCase);
  EXPECT_TRUE(ready.value("fileName").toString().endsWith(".pdf"));
  // Same key again: the same document id comes back and no second document is made.
  const Reply acceptAgain = post("/import-sessions/" + session_ + "/documents/" + decision + "/accept-content", {}, acceptKey);
  EXPECT_EQ(acceptAgain.data().toObject().value("documentId").toInteger(), documentId);
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE case_id = ?", {newCase}), 1);
  EXPECT_EQ(items().value("DOCUMENT:" + kNumber + "Ara karar").value("contentState").toString(), "IMPORTED");
  // Only the expert report's draft remains across all sessions.
  EXPECT_EQ(get("/import-drafts?page=1&limit=100").data().toArray().size(), 1);

  // A document committed by itself later, the way the completion summary offers it: the record joins
  // its case, and its content waits for the lawyer's acceptance.
  const QString report = all.value("DOCUMENT:" + kNumber + "Bilirkişi raporu").value("id").toString();
  // The seed marks items whose content was picked as selected.
  EXPECT_TRUE(all.value("DOCUMENT:" + kNumber + "Bilirkişi raporu").value("selected").toBool()) << "content picked in the browser is chosen";
  // Committing the document alone binds it to its case, but it leaves its content STAGED and
  // creates no document row.
  const Reply single = post("/import-sessions/" + session_ + "/commit", obj({{"selectedItemIds", QJsonArray{report}}}), newKey());
  ASSERT_EQ(single.status, 200) << single.raw.toStdString();
  const QJsonObject bound = items().value("DOCUMENT:" + kNumber + "Bilirkişi raporu");
  EXPECT_EQ(bound.value("status").toString(), "COMMITTED");
  EXPECT_EQ(bound.value("matchedCaseId").toInteger(), newCase);
  EXPECT_EQ(bound.value("contentState").toString(), "STAGED");
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE case_id = ?", {newCase}), 1);
  EXPECT_EQ(stagedFiles().size(), 1);
  // A fresh key is fine here, since this is the first acceptance of this item. Afterwards the case
  // holds two documents and nothing remains staged.
  const Reply reportAccepted = post("/import-sessions/" + session_ + "/documents/" + report + "/accept-content", {}, newKey());
  ASSERT_EQ(reportAccepted.status, 200) << reportAccepted.raw.toStdString();
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE case_id = ?", {newCase}), 2);
  EXPECT_TRUE(stagedFiles().isEmpty());
}

// A commit whose dependencies are missing finishes what it can and keeps the rest for review.
TEST_F(UyapImportTest, CommitIsPartialOnlyForRealCauses) {
  const QHash<QString, QJsonObject> all = items();
  // The new case without its client (still unmatched and not selected): the case and its party wait.
  const QJsonObject body{{"selectedItemIds", QJsonArray{all.value("CASE:" + kNumber).value("id"), all.value("PARTY:" + kNumber + "Gül Öz").value("id"),
                                                        all.value("CASE:2026/1 e.").value("id")}}};
  const Reply r = post("/import-sessions/" + session_ + "/commit", body, newKey());
  ASSERT_EQ(r.status, 200) << r.raw.toStdString();
  const QJsonObject result = r.data().toObject();
  EXPECT_EQ(result.value("status").toString(), "PARTIAL");
  // Only the existing case commits. The new case waits on its client, and the party waits on the
  // case. Both failures are marked retryable.
  EXPECT_EQ(result.value("committed").toInt(), 1);
  EXPECT_EQ(result.value("failed").toInt(), 2);
  for (const QJsonValue &e : result.value("errors").toArray()) EXPECT_TRUE(e.toObject().value("retryable").toBool());
  const QHash<QString, QJsonObject> after = items();
  EXPECT_EQ(after.value("CASE:" + kNumber).value("status").toString(), "REVIEW_REQUIRED");
  EXPECT_EQ(after.value("CASE:" + kNumber).value("errorCode").toString(), "CLIENT_MATCH_REVIEW_REQUIRED");
  EXPECT_EQ(after.value("PARTY:" + kNumber + "Gül Öz").value("errorCode").toString(), "CASE_REQUIRED");
  // The blocked case keeps its place in review and stays selectable for the retry.
  EXPECT_TRUE(after.value("CASE:" + kNumber).value("eligible").toBool());
  EXPECT_EQ(count("SELECT COUNT(*) FROM cases WHERE case_number = ?", {kNumber}), 0);

  // Confirming a new client settles it: the retry completes the session.
  ASSERT_EQ(patch(all.value("CLIENT:Gül Öz").value("id").toString(),
                  obj({{"selected", true}, {"matchedClientId", QJsonValue()}, {"reviewReason", "CREATE_NEW_CONFIRMED"}}))
                .status,
            200);
  // A new key is needed, since the old one would replay the partial result. The body is unchanged,
  // yet the confirmed client is created, because its case needs it.
  const Reply retry = post("/import-sessions/" + session_ + "/commit", body, newKey());
  EXPECT_EQ(retry.data().toObject().value("status").toString(), "COMPLETED") << retry.raw.toStdString();
  // Two rows now carry that first name: the seed's office client and the newly created one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients WHERE first_name = 'Gül'"), 2) << "the confirmed new client was created";
}

TEST_F(UyapImportTest, CancelDeletesStagedContentsAndClosesTheSession) {
  ASSERT_EQ(stagedFiles().size(), 2);
  const QString grantItem = idOf("DOCUMENT:" + kNumber + "Ara karar");
  // A grant is taken before the cancel, so the test can check afterwards that the cancel revoked
  // it.
  const QString token = post("/import-sessions/" + session_ + "/documents/" + grantItem + "/content-grants").data().toObject()
                            .value("grantToken").toString();
  const Reply cancel = post("/import-sessions/" + session_ + "/cancel");
  ASSERT_EQ(cancel.status, 200) << cancel.raw.toStdString();
  EXPECT_EQ(cancel.data().toObject().value("status").toString(), "CANCELLED") << "the answer carries the closed session";
  EXPECT_TRUE(stagedFiles().isEmpty());
  EXPECT_EQ(get("/import-sessions/" + session_).data().toObject().value("status").toString(), "CANCELLED");
  // The drafts of a cancelled session disappear, and no other session has any.
  EXPECT_TRUE(get("/import-drafts?page=1&limit=10").data().toArray().isEmpty());
  EXPECT_EQ(uyap_imports::checkContentGrant(ctx(), officeA_, session_, grantItem, token.toLatin1()), 0) << "grants end with the session";
  // After cancel, both commit and acceptance are conflicts, even with fresh keys.
  EXPECT_EQ(post("/import-sessions/" + session_ + "/commit", obj({{"selectedItemIds", QJsonArray{grantItem}}}), newKey()).status, 409);
  EXPECT_EQ(post("/import-sessions/" + session_ + "/documents/" + grantItem + "/accept-content", {}, newKey()).status, 409);
  // stageContent takes the row id, not the public id, so it is fetched from the store.
  const qint64 row = count("SELECT id FROM uyap_import_sessions WHERE public_id = ?", {session_});
  try {
    uyap_imports::stageContent(ctx(), row, "uyap-ui:ara-karar", demoPdf("uyap-istanbul-ticaret-ara-karar.pdf"));
    ADD_FAILURE() << "a closed session staged content";
  } catch (const ApiError &e) {
    EXPECT_EQ(e.code, "IMPORT_CLOSED");
  }
}

TEST_F(UyapImportTest, DraftsResolveTheirCaseAndAcceptWithAPickedOne) {
  QString publicId;
  const qint64 session = newSession(&publicId);
  // One draft whose number is held by two office cases, one whose case is new to the office.
  uyap_imports::ingestRecords(ctx(), session, "clients", QJsonArray{obj({{"fullName", "Yeni Müvekkil"}})});
  uyap_imports::ingestRecords(ctx(), session, "cases",
                              QJsonArray{obj({{"court", "Ankara 9. İş"}, {"caseNumber", "2026/900"}, {"clientName", "Yeni Müvekkil"}})});
  uyap_imports::ingestRecords(ctx(), session, "documents",
                              QJsonArray{obj({{"externalId", "uyap-ui:iki"}, {"court", "BURSA 2. SULH  HUKUK"}, {"caseNumber", "2025/5 e."},
                                              {"fileName", "Karar"}}),
                                         obj({{"externalId", "uyap-ui:yeni"}, {"court", "Ankara 9. İş"}, {"caseNumber", "2026/900"},
                                              {"fileName", "Tensip zaptı"}})});
  const QByteArray pdf = demoPdf("uyap-istanbul-ticaret-ara-karar.pdf");
  // Staging the same bytes for the same external id again is reported as replayed, not as a second
  // staging.
  EXPECT_EQ(uyap_imports::stageContent(ctx(), session, "uyap-ui:iki", pdf).status, "STAGED");
  EXPECT_TRUE(uyap_imports::stageContent(ctx(), session, "uyap-ui:iki", pdf).replayed);
  uyap_imports::stageContent(ctx(), session, "uyap-ui:yeni", demoPdf("uyap-istanbul-ticaret-bilirkisi-raporu.pdf"));
  // Text that is not a PDF, and empty content, are both refused. The test accepts either 413 or
  // 415 for these.
  for (const QByteArray &bad : {QByteArray("not a pdf"), QByteArray()}) {
    try {
      uyap_imports::stageContent(ctx(), session, "uyap-ui:iki", bad);
      ADD_FAILURE() << "staged " << bad.toStdString();
    } catch (const ApiError &e) {
      EXPECT_TRUE(e.status == 413 || e.status == 415);
    }
  }
  // 4 is the number of records ingested above: one client, one case and two documents.
  uyap_imports::finalizeSession(ctx(), session, 4);

  QHash<QString, QJsonObject> drafts;
  // Drafts of the seeded session are listed as well, so only this session's drafts are kept, keyed
  // by file name.
  for (const QJsonValue &v : get("/import-drafts?page=1&limit=100").data().toArray())
    if (v.toObject().value("sessionId").toString() == publicId) drafts.insert(v.toObject().value("fileName").toString(), v.toObject());
  ASSERT_EQ(drafts.size(), 2);
  EXPECT_EQ(drafts.value("Karar").value("caseResolution").toString(), "REVIEW_REQUIRED") << "two office cases fit: none is chosen";
  EXPECT_FALSE(drafts.value("Karar").value("autoAcceptEligible").toBool());
  EXPECT_EQ(drafts.value("Tensip zaptı").value("caseResolution").toString(), "AUTO_CREATE");
  EXPECT_TRUE(drafts.value("Tensip zaptı").value("autoAcceptEligible").toBool());

  const QString base = "/import-sessions/" + publicId + "/documents/";
  const QString twoCases = drafts.value("Karar").value("id").toString();
  // Without a caseId, a draft that fits two cases cannot be accepted.
  EXPECT_EQ(post(base + twoCases + "/accept-content", {}, newKey()).body.value("message").toString(), "Belge için bir dava seçin.");
  // Zero, a negative, a fraction and a string are each refused with the same message.
  for (const QJsonValue &bad : {QJsonValue(0), QJsonValue(-3), QJsonValue(1.5), QJsonValue("1")}) {
    const Reply r = post(base + twoCases + "/accept-content", obj({{"caseId", bad}}), newKey());
    EXPECT_EQ(r.status, 400) << r.raw.toStdString();
    EXPECT_EQ(r.body.value("message").toString(), "Dava kimliği geçersiz.");
  }
  const qint64 caseOfB = count("SELECT id FROM cases WHERE organization_id = ?", {officeB_});
  // A case of another office is not found, even though the id is valid.
  EXPECT_EQ(post(base + twoCases + "/accept-content", obj({{"caseId", caseOfB}}), newKey()).status, 404);
  // MAX(id) picks one of the two cases with that number. The document must land in exactly that
  // case.
  const qint64 picked = count("SELECT MAX(id) FROM cases WHERE case_number = '2025/5 E.'");
  const Reply accepted = post(base + twoCases + "/accept-content", obj({{"caseId", picked}}), newKey());
  ASSERT_EQ(accepted.status, 200) << accepted.raw.toStdString();
  EXPECT_EQ(count("SELECT case_id FROM documents WHERE id = ?", {accepted.data().toObject().value("documentId").toInteger()}), picked);

  // Opening a case (and its client) on acceptance needs both rights.
  const QString autoCase = drafts.value("Tensip zaptı").value("id").toString();
  // The manager without NORVAK_CASES_CREATE is refused, and no case is left behind.
  const Reply refused = send("POST", uyap(base + autoCase + "/accept-content"), tokenFor("mina"), {}, newKey());
  EXPECT_EQ(refused.status, 403) << refused.raw.toStdString();
  EXPECT_EQ(count("SELECT COUNT(*) FROM cases WHERE case_number = '2026/900'"), 0);
  const Reply created = post(base + autoCase + "/accept-content", {}, newKey());
  ASSERT_EQ(created.status, 200) << created.raw.toStdString();
  // The reply names the case that acceptance created, and the new client is linked to it.
  const qint64 newCase = created.data().toObject().value("caseId").toInteger();
  EXPECT_EQ(count("SELECT COUNT(*) FROM cases WHERE id = ? AND case_number = '2026/900'", {newCase}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM case_clients cc JOIN clients c ON c.id = cc.client_id WHERE cc.case_id = ? AND c.first_name = 'Yeni'",
                  {newCase}), 1);
}

TEST_F(UyapImportTest, ReviewPreparationPagingAndGrants) {
  QString publicId;
  const qint64 session = newSession(&publicId);
  QJsonArray parties;
  // Seven parties of one case, with no case or client records, sent as a single batch.
  for (int i = 0; i < 7; ++i) parties.append(obj({{"caseNumber", "2026/3"}, {"name", QStringLiteral("Taraf %1").arg(i)}, {"partyType", "Davalı"}}));
  uyap_imports::ingestRecords(ctx(), session, "parties", parties);
  const QString base = "/import-sessions/" + publicId;
  EXPECT_EQ(get(base).data().toObject().value("status").toString(), "RECEIVING");
  // Review preparation states how many records it expects. Six against the seven received is a
  // conflict, and the session stays as it was.
  EXPECT_EQ(post(base + "/prepare-review", obj({{"expectedRecordCount", 6}})).status, 409);
  const Reply prepared = post(base + "/prepare-review", obj({{"expectedRecordCount", 7}}));
  EXPECT_EQ(prepared.data().toObject().value("status").toString(), "REVIEWING") << prepared.raw.toStdString();

  QStringList seen;
  for (int page = 1; page <= 3; ++page) {
    // With limit 3, the 7 items span pages of 3, 3 and 1. totalPages is 3, and hasNextPage is true
    // only on pages 1 and 2.
    const Reply r = get(base + "/items?page=" + QString::number(page) + "&limit=3");
    const QJsonObject meta = r.body.value("meta").toObject();
    EXPECT_EQ(meta.value("total").toInt(), 7);
    EXPECT_EQ(meta.value("totalPages").toInt(), 3);
    EXPECT_EQ(meta.value("hasNextPage").toBool(), page < 3);
    for (const QJsonValue &v : r.data().toArray()) seen << v.toObject().value("id").toString();
  }
  EXPECT_EQ(seen.size(), 7);
  // The pages neither repeat nor skip an item.
  EXPECT_EQ(QSet<QString>(seen.begin(), seen.end()).size(), 7);
  // A limit above 100 is capped to 100 rather than refused.
  EXPECT_EQ(get(base + "/items?page=1&limit=500").body.value("meta").toObject().value("limit").toInt(), 100);

  // A content grant: five minutes, bound to office, session and item, kept only as a hash.
  const QString item = idOf("DOCUMENT:" + kNumber + "Tebligat");
  const Reply grant = post("/import-sessions/" + session_ + "/documents/" + item + "/content-grants");
  ASSERT_EQ(grant.status, 201) << grant.raw.toStdString();
  const QJsonObject g = grant.data().toObject();
  const QByteArray token = g.value("grantToken").toString().toLatin1();
  EXPECT_EQ(g.value("recordId").toString(), item);
  // The token uses only URL-safe characters and is 16 to 240 characters long.
  EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9._~-]{16,240}$").match(QString::fromLatin1(token)).hasMatch());
  EXPECT_LE(QDateTime::fromString(g.value("expiresAt").toString(), Qt::ISODateWithMs).toSecsSinceEpoch() - ctx().nowSeconds(), 300);
  // The raw token is not found in the hash column.
  EXPECT_EQ(count("SELECT COUNT(*) FROM uyap_content_grants WHERE token_hash = ?", {QString::fromLatin1(token)}), 0);
  // Each check returns the item's row id only when office, session, item and token all match.
  // Otherwise it returns 0.
  EXPECT_EQ(uyap_imports::checkContentGrant(ctx(), officeB_, session_, item, token), 0);
  EXPECT_EQ(uyap_imports::checkContentGrant(ctx(), officeA_, publicId, item, token), 0);
  const QString otherItem = idOf("DOCUMENT:" + kNumber + "Ara karar");
  EXPECT_EQ(uyap_imports::checkContentGrant(ctx(), officeA_, session_, otherItem, token), 0);
  const qint64 itemRow = uyap_imports::checkContentGrant(ctx(), officeA_, session_, item, token);
  EXPECT_GT(itemRow, 0);
  ctx().advanceClock(240);
  // At 240 seconds, within the 300, the same grant still works, and checking it again does not use
  // it up.
  EXPECT_EQ(uyap_imports::checkContentGrant(ctx(), officeA_, session_, item, token), itemRow) << "a lost answer may be retried";
  // stageItemContent stages by item row, so no external id is needed.
  EXPECT_EQ(uyap_imports::stageItemContent(ctx(), itemRow, demoPdf("uyap-istanbul-ticaret-ara-karar.pdf")).status, "STAGED");
  const QByteArray late = post("/import-sessions/" + session_ + "/documents/" + otherItem + "/content-grants").data().toObject()
                              .value("grantToken").toString().toLatin1();
  // The second grant was issued after the 240-second jump. 301 more seconds put it past its
  // 300-second life.
  ctx().advanceClock(301);
  EXPECT_EQ(uyap_imports::checkContentGrant(ctx(), officeA_, session_, otherItem, late), 0) << "expired";
}

// The demo office's import as a new installation shows it: waiting for review, its client to match
// by name alone, two contents staged on disk; the other demo office has the bridge off.
TEST(UyapDemoImport, DemoOfficeHasOneImportAwaitingReview) {
  QTemporaryDir dir;
  ServiceConfig config = testConfig(dir.path());
  // "demo" selects the built-in demo seed instead of a seed file, with seedPassword as the users'
  // password.
  config.seed = QStringLiteral("demo");
  config.seedPassword = QStringLiteral("Demo.Test1");
  NorvakService service(config);
  service.start();
  Store &store = service.store();
  const qint64 demo = store.scalar("SELECT id FROM organizations WHERE slug = 'demo-hukuk'");
  const qint64 kuzey = store.scalar("SELECT id FROM organizations WHERE slug = 'kuzey-hukuk'");
  // The demo office has the bridge on and the other demo office has it off, both read through
  // featureEnabled with no HTTP call.
  EXPECT_TRUE(uyap_imports::featureEnabled(service.context(), demo));
  EXPECT_FALSE(uyap_imports::featureEnabled(service.context(), kuzey));
  const auto session = store.row("SELECT id, status FROM uyap_import_sessions WHERE organization_id = ?", {demo});
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->value("status").toString(), "PREVIEW_READY");
  const qint64 row = session->value("id").toInteger();
  // Exactly one client waits for review and has candidates, and one is already matched.
  EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM uyap_import_items WHERE session_id = ? AND record_type = 'CLIENT' AND status = 'REVIEW_REQUIRED' "
                         "AND candidates IS NOT NULL", {row}), 1);
  EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM uyap_import_items WHERE session_id = ? AND record_type = 'CLIENT' AND status = 'MATCHED'", {row}), 1);
  EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM uyap_import_items WHERE session_id = ? AND record_type = 'CASE' AND status = 'DUPLICATE'", {row}), 1);
  // Parties and hearings together make 3.
  EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM uyap_import_items WHERE session_id = ? AND record_type IN ('PARTY', 'HEARING')", {row}), 3);
  // Both demo contents are staged on disk at start-up, before any session is opened by a user.
  EXPECT_EQ(QDir(dir.path() + "/uyap-staged").entryList(QDir::Files).size(), 2);
  EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM uyap_import_sessions WHERE organization_id = ?", {kuzey}), 0);
}

}  // namespace
