// The bridge endpoints of norvak-service over real HTTPS: pairing codes, the signed exchange, the
// checks of every extension call, heartbeat, revocation, connections and import sessions.
#include "crypto.h"
#include "service_test_support.h"
#include "uyap_bridge.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Password shared by the seeded accounts.
const QByteArray kPassword = "Dogru.Sifre1";
// Two distinct browser instance ids; pairings under different ids count as different browsers.
const QString kBrowserA = QStringLiteral("0123456789abcdef0123456789abcdef0123");
const QString kBrowserB = QStringLiteral("fedcba9876543210fedcba9876543210fedc");

class UyapBridgeTest : public ::testing::Test {
 protected:
  // Each test gets a fresh service and data directory, and a client that trusts the service's CA.
  void SetUp() override {
    service_ = std::make_unique<NorvakService>(testConfig(dir_.path()));
    service_->start();
    client_ = std::make_unique<HttpsClient>(service_->caFile());
  }

  QString api(const QString &path) const { return service_->apiOrigin() + "/api" + path; }
  // Extension-facing bridge routes live under /v1; the manager routes used by asManager do not.
  QString bridge(const QString &path) const { return api("/v1/norvak/integrations/uyap" + path); }
  // The context holds the clock that advanceClock moves. Signed timestamps are taken from it, so
  // they stay in step whenever a test moves time.
  ServiceContext &ctx() { return service_->context(); }

  // Signs in without an audience field. A failure is recorded, and the returned token is then
  // empty, so the test can continue.
  QByteArray tokenFor(const QByteArray &credential) {
    const Reply r = client_->send("POST", api("/auth/login"),
                                  QJsonDocument(QJsonObject{{"credential", QString::fromUtf8(credential)},
                                                            {"password", QString::fromUtf8(kPassword)}}).toJson(),
                                  {{"x-client-platform", "desktop"}});
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    return r.data().toObject().value("accessToken").toString().toLatin1();
  }
  // Takes the signed-in user's first membership and accepts its office id either as organizationId
  // or nested as organization.id. The number is returned as text for the x-organization-id header.
  QByteArray officeOf(const QByteArray &token) {
    const Reply r = client_->send("GET", api("/platform-memberships/current"), {}, {{"Authorization", "Bearer " + token}});
    const QJsonObject m = r.data().toArray().first().toObject();
    const QJsonValue id = m.contains("organizationId") ? m.value("organizationId") : m.value("organization").toObject().value("id");
    return QByteArray::number(id.toInteger());
  }
  // Calls a manager route with a bearer token and office id; POST carries an empty JSON object and
  // other methods carry no body.
  Reply asManager(const QByteArray &method, const QString &path, const QByteArray &token, const QByteArray &office) {
    return client_->send(method, api("/norvak/integrations/uyap" + path), method == "POST" ? QByteArray("{}") : QByteArray(),
                         {{"Authorization", "Bearer " + token}, {"x-organization-id", office}});
  }
  // Signs in as the given account and has it issue a pairing code for its own office, expecting
  // 201.
  QString pairingCode(const QByteArray &credential = "ayse") {
    const QByteArray token = tokenFor(credential);
    const Reply r = asManager("POST", "/pairing-tokens", token, officeOf(token));
    EXPECT_EQ(r.status, 201) << r.raw.toStdString();
    return r.data().toObject().value("pairingToken").toString();
  }

  // The headers the extension signs every call with; `tweak` may change them before sending.
  Headers signedHeaders(const QByteArray &body, const QByteArray &credential = {}, const QByteArray &idempotencyKey = {}) {
    // Every call gets a random request id and nonce, a UTC timestamp with milliseconds from the
    // service clock, and the base64url SHA-256 of exactly the bytes sent. The credential and
    // idempotency key are added only when given.
    Headers h{{"X-Bridge-Protocol-Version", "1"},
              {"X-Bridge-Request-Id", "req_" + crypto::randomToken(9).toLatin1()},
              {"X-Bridge-Timestamp", ctx().now().toUTC().toString(Qt::ISODateWithMs).toLatin1()},
              {"X-Bridge-Nonce", crypto::randomToken(18).toLatin1()},
              {"X-Bridge-Body-SHA256", crypto::base64Url(crypto::sha256(body))}};
    if (!credential.isEmpty()) h.append({"Authorization", "Bridge " + credential});
    if (!idempotencyKey.isEmpty()) h.append({"Idempotency-Key", idempotencyKey});
    return h;
  }
  Reply call(const QByteArray &method, const QString &path, const QJsonObject &body, const QByteArray &credential = {},
             const QByteArray &idempotencyKey = {}) {
    // A DELETE with an empty object sends no body at all. The hash is computed over these exact
    // bytes, so in call() body and hash always match.
    const QByteArray bytes = body.isEmpty() && method == "DELETE" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    return client_->send(method, bridge(path), bytes, signedHeaders(bytes, credential, idempotencyKey));
  }
  // Exchanges a pairing code for a bridge credential on behalf of one browser id.
  Reply exchange(const QString &code, const QString &browser = kBrowserA) {
    return call("POST", "/pairing/exchange",
                {{"pairingToken", code}, {"browserInstanceId", browser}, {"extensionVersion", "0.2.10"}, {"protocolVersion", 1}});
  }
  // Each heartbeat carries a new random idempotency key, so repeated heartbeats are not tied to an
  // earlier record.
  Reply heartbeat(const QByteArray &credential, const QString &health = QStringLiteral("READY")) {
    return call("POST", "/heartbeat", {{"extensionVersion", "0.2.10"}, {"protocolVersion", 1}, {"healthStatus", health}},
                credential, "uyap_heartbeat_" + crypto::randomToken(9).toLatin1());
  }
  qint64 count(const QString &sql, const QVariantList &values = {}) { return service_->store().scalar(sql, values); }
  // Reads the code from the error envelope, or gives an empty string when there is none.
  static QString errorCode(const Reply &r) { return r.body.value("error").toObject().value("code").toString(); }

  // Pairs a browser in one step and returns its credential, which is empty if the exchange failed.
  QByteArray paired(const QString &browser = kBrowserA) {
    return exchange(pairingCode(), browser).data().toObject().value("bridgeToken").toString().toLatin1();
  }
  // Opens an INITIAL import session under a new idempotency key and returns its public id.
  QString openSession(const QByteArray &credential) {
    const QJsonObject body{{"mode", "INITIAL"}, {"adapterVersion", "uyap-ui-2025.1"}, {"payloadSchemaVersion", 1}};
    const Reply r = call("POST", "/import-sessions", body, credential, "uyap_session_" + crypto::randomToken(9).toLatin1());
    EXPECT_EQ(r.status, 201) << r.raw.toStdString();
    return r.data().toObject().value("id").toString();
  }
  // A form of one text field and one file, under the boundary the caller picks (every attempt of
  // the extension picks a new one).
  Reply sendForm(const QString &path, const QByteArray &field, const QByteArray &value, const QByteArray &file,
                 const QByteArray &credential, const QByteArray &idempotencyKey, const QByteArray &boundary) {
    // The form is built by hand: a text part, a PDF file part and the closing delimiter. The body
    // hash also covers the boundary, so forms that differ only in their boundary carry different
    // hashes.
    QByteArray body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"\r\n\r\n" + value + "\r\n";
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"uyap-belge.pdf\"\r\n"
            "Content-Type: application/pdf\r\n\r\n" + file + "\r\n--" + boundary + "--\r\n";
    Headers h = signedHeaders(body, credential, idempotencyKey);
    // The boundary in Content-Type must match the one used inside the body.
    h.append({"Content-Type", "multipart/form-data; boundary=" + boundary});
    return client_->send("POST", bridge(path), body, h);
  }
  static QJsonObject client(const QString &id, const QString &name) {
    return QJsonObject{{"externalId", id}, {"fullName", name}};
  }

  QTemporaryDir dir_;
  std::unique_ptr<NorvakService> service_;
  std::unique_ptr<HttpsClient> client_;
};

TEST_F(UyapBridgeTest, PairingCodesAreShortLivedAndOnlyForTheOfficeManagers) {
  const QByteArray owner = tokenFor("ayse");
  const Reply made = asManager("POST", "/pairing-tokens", owner, officeOf(owner));
  ASSERT_EQ(made.status, 201) << made.raw.toStdString();
  const QString code = made.data().toObject().value("pairingToken").toString();
  // The code must be 16 to 240 URL-safe characters.
  EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9._~-]{16,240}$").match(code).hasMatch()) << code.toStdString();
  const QDateTime expires = QDateTime::fromString(made.data().toObject().value("expiresAt").toString(), Qt::ISODateWithMs);
  // The expiry may be no more than kPairingTokenSeconds ahead of the service clock.
  EXPECT_LE(ctx().now().secsTo(expires), uyap_bridge::kPairingTokenSeconds);
  EXPECT_EQ(count("SELECT COUNT(*) FROM uyap_pairing_tokens WHERE token_hash = ?", {code}), 0) << "kept only as a hash";

  const QByteArray lawyer = tokenFor("can");
  // An account without a manager role in its office may neither create codes nor list connections.
  EXPECT_EQ(asManager("POST", "/pairing-tokens", lawyer, officeOf(lawyer)).status, 403);
  EXPECT_EQ(asManager("GET", "/connections", lawyer, officeOf(lawyer)).status, 403);
  const QByteArray other = tokenFor("bora");
  // A manager of another office who names the first office's id is refused as well.
  EXPECT_EQ(asManager("POST", "/pairing-tokens", other, officeOf(owner)).status, 403) << "another office's id";
}

TEST_F(UyapBridgeTest, ExchangeIsSingleUseButARepeatFromTheSameBrowserKeepsItsConnection) {
  const QString code = pairingCode();
  const Reply first = exchange(code);
  ASSERT_EQ(first.status, 200) << first.raw.toStdString();
  const QJsonObject data = first.data().toObject();
  const QByteArray firstCredential = data.value("bridgeToken").toString().toLatin1();
  EXPECT_GE(firstCredential.size(), 24);
  const QJsonObject connection = data.value("connection").toObject();
  EXPECT_EQ(connection.value("status").toString(), "ACTIVE");
  EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{6,160}$").match(connection.value("id").toString()).hasMatch());
  EXPECT_EQ(data.value("account").toObject().value("userDisplayName").toString(), "Ayşe Ak");
  EXPECT_EQ(data.value("account").toObject().value("organizationName").toString(), "A Hukuk");

  // The first answer was lost: the same code from the same browser gives the same connection with a
  // new credential, and the credential nobody received stops working.
  const Reply repeat = exchange(code);
  ASSERT_EQ(repeat.status, 200) << repeat.raw.toStdString();
  EXPECT_EQ(repeat.data().toObject().value("connection").toObject().value("id"), connection.value("id"));
  const QByteArray credential = repeat.data().toObject().value("bridgeToken").toString().toLatin1();
  EXPECT_NE(credential, firstCredential);
  EXPECT_EQ(heartbeat(firstCredential).status, 401);
  EXPECT_EQ(heartbeat(credential).status, 200);
  // Repeating the exchange did not create a second connection row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM uyap_bridge_connections"), 1);

  // The same code from a second browser id is a conflict, not a new pairing.
  const Reply otherBrowser = exchange(code, kBrowserB);
  EXPECT_EQ(otherBrowser.status, 409);
  EXPECT_EQ(errorCode(otherBrowser), "PAIRING_TOKEN_USED");

  const QString late = pairingCode();
  // Moving the service clock one second past the code's lifetime makes the unused code invalid,
  // with the same error as a code that was never issued.
  ctx().advanceClock(uyap_bridge::kPairingTokenSeconds + 1);
  const Reply expired = exchange(late, kBrowserB);
  EXPECT_EQ(expired.status, 400);
  EXPECT_EQ(errorCode(expired), "PAIRING_TOKEN_INVALID");
  EXPECT_EQ(errorCode(exchange(QStringLiteral("never-issued-code-0123456789"))), "PAIRING_TOKEN_INVALID");
}

TEST_F(UyapBridgeTest, EveryExtensionCallMustBeSignedFreshlyOverItsExactBytes) {
  const QByteArray credential = exchange(pairingCode()).data().toObject().value("bridgeToken").toString().toLatin1();
  const QByteArray body = QJsonDocument(QJsonObject{{"extensionVersion", "0.2.10"}, {"protocolVersion", 1}, {"healthStatus", "READY"}})
                              .toJson(QJsonDocument::Compact);
  // Builds correctly signed headers and then overwrites one header by name, so each case differs
  // from a valid call in exactly that header.
  auto with = [&](const QByteArray &name, const QByteArray &value) {
    Headers h = signedHeaders(body, credential);
    for (auto &pair : h)
      if (pair.first == name) pair.second = value;
    return h;
  };
  // Timestamps 60 s outside the allowed window, one in the past and one in the future.
  const QByteArray stale = ctx().now().addSecs(-(uyap_bridge::kTimestampWindowSeconds + 60)).toUTC().toString(Qt::ISODateWithMs).toLatin1();
  const QByteArray future = ctx().now().addSecs(uyap_bridge::kTimestampWindowSeconds + 60).toUTC().toString(Qt::ISODateWithMs).toLatin1();
  // Each case gives the headers, the bytes actually sent (which may differ from the bytes that
  // were hashed), and the expected status and error code.
  struct Case {
    const char *what;
    Headers headers;
    QByteArray sent;
    int status;
    const char *code;
  } cases[] = {
      {"tampered body", signedHeaders(body, credential), QByteArray(body).replace("READY", "ERROR"), 400, "BODY_HASH_MISMATCH"},
      {"stale timestamp", with("X-Bridge-Timestamp", stale), body, 400, "BRIDGE_TIMESTAMP_OUT_OF_WINDOW"},
      {"future timestamp", with("X-Bridge-Timestamp", future), body, 400, "BRIDGE_TIMESTAMP_OUT_OF_WINDOW"},
      {"unreadable timestamp", with("X-Bridge-Timestamp", "dün"), body, 400, "BRIDGE_TIMESTAMP_OUT_OF_WINDOW"},
      {"other protocol", with("X-Bridge-Protocol-Version", "2"), body, 400, "UNSUPPORTED_PROTOCOL_VERSION"},
      {"bad request id", with("X-Bridge-Request-Id", "x"), body, 400, "INVALID_BRIDGE_REQUEST_ID"},
      {"unknown credential", with("Authorization", "Bridge nbt_unknown_credential_0123456789"), body, 401, "UNAUTHORIZED"},
      {"bearer instead of bridge", with("Authorization", "Bearer " + credential), body, 401, "UNAUTHORIZED"},
  };
  // toBool(true) makes a missing success field fail the check, so every refusal must say success
  // false explicitly.
  for (const Case &c : cases) {
    const Reply r = client_->send("POST", bridge("/heartbeat"), c.sent, c.headers);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.raw.toStdString();
    EXPECT_EQ(errorCode(r), c.code) << c.what;
    EXPECT_FALSE(r.body.value("success").toBool(true)) << c.what;
  }

  // One header set, nonce included, is sent twice: the first call succeeds and the identical
  // second one is refused as a reused nonce.
  const Headers once = signedHeaders(body, credential);
  EXPECT_EQ(client_->send("POST", bridge("/heartbeat"), body, once).status, 200);
  const Reply replayed = client_->send("POST", bridge("/heartbeat"), body, once);
  EXPECT_EQ(replayed.status, 409);
  EXPECT_EQ(errorCode(replayed), "BRIDGE_NONCE_REUSED");
}

TEST_F(UyapBridgeTest, HeartbeatRevocationAndTheOfficeListOfBrowsers) {
  const QByteArray owner = tokenFor("ayse");
  const QByteArray office = officeOf(owner);
  const QJsonObject paired = exchange(pairingCode()).data().toObject();
  const QByteArray credential = paired.value("bridgeToken").toString().toLatin1();
  const QString id = paired.value("connection").toObject().value("id").toString();

  // A non-READY health value from the allowed set is stored and shown in the connection list.
  const Reply beat = heartbeat(credential, QStringLiteral("UYAP_TAB_MISSING"));
  ASSERT_EQ(beat.status, 200) << beat.raw.toStdString();
  EXPECT_EQ(beat.data().toObject().value("connection").toObject().value("id").toString(), id);
  // A health value outside the allowed set is refused with its own error code.
  EXPECT_EQ(errorCode(heartbeat(credential, QStringLiteral("SLEEPING"))), "INVALID_HEALTH_STATUS");

  const QJsonArray listed = asManager("GET", "/connections", owner, office).data().toArray();
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].toObject().value("lastHealthStatus").toString(), "UYAP_TAB_MISSING");
  EXPECT_EQ(listed[0].toObject().value("browserInstanceId").toString(), kBrowserA);
  const QByteArray otherOwner = tokenFor("bora");
  // Another office's manager sees none of this connection and gets 404 when trying to delete it by
  // id.
  EXPECT_TRUE(asManager("GET", "/connections", otherOwner, officeOf(otherOwner)).data().toArray().isEmpty());
  EXPECT_EQ(asManager("DELETE", "/connections/" + id, otherOwner, officeOf(otherOwner)).status, 404);

  // The extension revokes its own connection with a DELETE that carries no body.
  const Reply revoked = call("DELETE", "/connections/current", {}, credential, "uyap_revoke_req_0001");
  ASSERT_EQ(revoked.status, 200) << revoked.raw.toStdString();
  EXPECT_TRUE(revoked.body.contains("data")) << "the extension expects the envelope's data key";
  const Reply after = heartbeat(credential);
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(errorCode(after), "UNAUTHORIZED");
  // The revoked connection stays in the list with status REVOKED.
  EXPECT_EQ(asManager("GET", "/connections", owner, office).data().toArray()[0].toObject().value("status").toString(), "REVOKED");

  // A manager removes a browser from the list; its credential stops working at once.
  const QByteArray second = exchange(pairingCode(), kBrowserB).data().toObject().value("bridgeToken").toString().toLatin1();
  // The test takes the first listed entry as the newly paired browser, so the list is expected to
  // put it before the revoked one.
  const QJsonArray now = asManager("GET", "/connections", owner, office).data().toArray();
  const QString secondId = now[0].toObject().value("id").toString();
  EXPECT_EQ(asManager("DELETE", "/connections/" + secondId, owner, office).status, 200);
  // A delete from the manager side stops the credential at once.
  EXPECT_EQ(heartbeat(second).status, 401);
}

TEST_F(UyapBridgeTest, ImportSessionsAreCreatedOnceAndCredentialsExpire) {
  const QByteArray credential = exchange(pairingCode()).data().toObject().value("bridgeToken").toString().toLatin1();
  const QJsonObject body{{"mode", "INITIAL"}, {"adapterVersion", "uyap-ui-2025.1"}, {"payloadSchemaVersion", 1}};
  const Reply created = call("POST", "/import-sessions", body, credential, "uyap_session_req_0001");
  ASSERT_EQ(created.status, 201) << created.raw.toStdString();
  const QJsonObject session = created.data().toObject();
  EXPECT_EQ(session.value("mode").toString(), "INITIAL");
  EXPECT_EQ(session.value("payloadSchemaVersion").toInt(), 1);
  // Every count in a new session must be present as a number.
  for (const char *key : {"clients", "cases", "events", "review", "errors", "selected", "committed"})
    EXPECT_TRUE(session.value("counts").toObject().value(key).isDouble()) << key;

  // Same key and same body: the first session comes back and no second row is made.
  const Reply again = call("POST", "/import-sessions", body, credential, "uyap_session_req_0001");
  EXPECT_EQ(again.data().toObject().value("id"), session.value("id"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM uyap_import_sessions"), 1);
  QJsonObject changed = body;
  changed.insert("mode", "DELTA");
  // The same key with a different body is refused rather than answered from the first record.
  const Reply reused = call("POST", "/import-sessions", changed, credential, "uyap_session_req_0001");
  EXPECT_EQ(reused.status, 409);
  EXPECT_EQ(errorCode(reused), "IDEMPOTENCY_KEY_REUSED");
  changed.insert("mode", "FULL");
  // FULL is not an accepted mode, even under a fresh key.
  EXPECT_EQ(errorCode(call("POST", "/import-sessions", changed, credential, "uyap_session_req_0002")), "INVALID_IMPORT_MODE");

  // Moving the clock one second past kCredentialSeconds expires the bridge credential.
  ctx().advanceClock(uyap_bridge::kCredentialSeconds + 1);
  const Reply expired = heartbeat(credential);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(errorCode(expired), "UNAUTHORIZED");
}

const QByteArray kPdf = "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";

TEST_F(UyapBridgeTest, BatchesAndFinalizationFillOnlyTheConnectionsOwnSession) {
  const QByteArray credential = paired();
  const QString session = openSession(credential);
  const QString base = "/import-sessions/" + session;
  // Batch ids include the session id, and the batch id also serves as the idempotency key of the
  // first send.
  const QJsonObject batch{{"batchId", "uyap_" + session + "_clients_0_abc"},
                          {"items", QJsonArray{client("c1", "Deniz Yılmaz"), client("c2", "Ece Kaya")}}};
  const Reply first = call("POST", base + "/clients", batch, credential, batch.value("batchId").toString().toLatin1());
  ASSERT_EQ(first.status, 200) << first.raw.toStdString();
  const QJsonObject receipt = first.data().toObject();
  EXPECT_EQ(receipt.value("sessionId").toString(), session);
  EXPECT_EQ(receipt.value("accepted").toInt(), 2);
  EXPECT_EQ(receipt.value("replayed").toInt(), 0);

  // The same batch again answers from its record; the same items under another batch id are
  // replayed, never counted twice.
  EXPECT_EQ(call("POST", base + "/clients", batch, credential, batch.value("batchId").toString().toLatin1()).data(), first.data());
  // A new batch id and key with the same two items must report both as replayed and accept none.
  QJsonObject resent = batch;
  resent.insert("batchId", "uyap_" + session + "_clients_0_def");
  const Reply replay = call("POST", base + "/clients", resent, credential, "uyap_other_key");
  EXPECT_EQ(replay.data().toObject().value("accepted").toInt(), 0);
  EXPECT_EQ(replay.data().toObject().value("replayed").toInt(), 2);

  const QJsonObject cases{{"batchId", "uyap_" + session + "_cases_0_abc"},
                          {"items", QJsonArray{QJsonObject{{"court", "Ankara 3. Asliye Hukuk"}, {"caseNumber", "2025/11"},
                                                           {"caseType", "Hukuk"}}}}};
  // Adding one case brings the session to 3 records (2 clients and 1 case); replayed items add
  // nothing.
  ASSERT_EQ(call("POST", base + "/cases", cases, credential, "k_cases_0").status, 200);

  // Another browser of the same office cannot add to this session; limits are checked again.
  const QByteArray other = paired(kBrowserB);
  // The second browser's credential is valid, but this session does not belong to its connection,
  // so the call is answered as not found.
  EXPECT_EQ(call("POST", base + "/clients", batch, other, "k_foreign").status, 404);
  EXPECT_EQ(call("POST", base + "/finalize", {{"expectedRecordCount", 3}}, other, "k_foreign_f").status, 404);
  QJsonArray many;
  for (int i = 0; i < 26; ++i) many.append(client(QStringLiteral("m%1").arg(i), QStringLiteral("Kişi %1").arg(i)));
  // A batch of 26 items is over the item limit.
  EXPECT_EQ(call("POST", base + "/clients", {{"batchId", "uyap_many_0"}, {"items", many}}, credential, "k_many").status, 400);
  QJsonArray big;
  for (int i = 0; i < 20; ++i) big.append(client(QStringLiteral("b%1").arg(i), QString(7000, u'a')));
  // Twenty items of about 7000 characters each, roughly 140 000 characters of names, are over the
  // size limit.
  EXPECT_EQ(call("POST", base + "/clients", {{"batchId", "uyap_big_0"}, {"items", big}}, credential, "k_big").status, 413);

  // A finalization whose expected count disagrees with the 3 stored records is a conflict; the
  // correct one that follows still goes through.
  const Reply wrong = call("POST", base + "/finalize", {{"expectedRecordCount", 4}}, credential, "k_final_4");
  EXPECT_EQ(wrong.status, 409);
  const Reply finalized = call("POST", base + "/finalize", {{"expectedRecordCount", 3}}, credential, "k_final_3");
  ASSERT_EQ(finalized.status, 200) << finalized.raw.toStdString();
  const QJsonObject answer = finalized.data().toObject();
  EXPECT_EQ(answer.value("status").toString(), "PREVIEW_READY");
  EXPECT_EQ(answer.value("payloadSchemaVersion").toInt(), 1);
  EXPECT_EQ(answer.value("adapterVersion").toString(), "uyap-ui-2025.1");
  const QJsonObject counts = answer.value("counts").toObject();
  // The counts across the three kinds must add up to the 3 records.
  EXPECT_EQ(counts.value("clients").toInt() + counts.value("cases").toInt() + counts.value("events").toInt(), 3);

  // Once the office commits, no records come in any more, but a repeated finalization still answers.
  service_->store().exec("UPDATE uyap_import_sessions SET status = 'COMMITTED' WHERE public_id = ?", {session});
  const Reply late = call("POST", base + "/clients", resent, credential, "k_late");
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(errorCode(late), "IMPORT_CLOSED");
  // After the commit, a finalization repeated under a new key reports COMPLETED instead of a
  // refusal.
  EXPECT_EQ(call("POST", base + "/finalize", {{"expectedRecordCount", 3}}, credential, "k_final_late").data().toObject().value("status"),
            "COMPLETED");
}

TEST_F(UyapBridgeTest, StagedContentIsSniffedKeptOnceAndReplayedAcrossNewBoundaries) {
  const QByteArray credential = paired();
  const QString session = openSession(credential);
  const QString base = "/import-sessions/" + session;
  const QJsonObject documents{{"batchId", "uyap_docs_0"},
                              {"items", QJsonArray{QJsonObject{{"court", "Ankara 3. Asliye Hukuk"}, {"caseNumber", "2025/11"},
                                                               {"fileName", "Bilirkişi raporu"}, {"externalId", "uyap-ui:doc-1"}}}}};
  // A document item must exist before content can be staged for its externalId.
  ASSERT_EQ(call("POST", base + "/documents", documents, credential, "k_docs").status, 200);

  const QString path = base + "/documents/staged-content";
  const Reply staged = sendForm(path, "externalId", "uyap-ui:doc-1", kPdf, credential, "uyap_stage_1", "----b1");
  ASSERT_EQ(staged.status, 200) << staged.raw.toStdString();
  const QJsonObject first = staged.data().toObject();
  EXPECT_EQ(first.value("status").toString(), "STAGED");
  EXPECT_FALSE(first.value("replayed").toBool());
  // A lost answer: the same form under a new boundary gets the first answer, not a refusal.
  const Reply again = sendForm(path, "externalId", "uyap-ui:doc-1", kPdf, credential, "uyap_stage_1", "----b2");
  // The boundary change makes the body and its hash differ from the first send, yet the test still
  // expects the first answer.
  EXPECT_EQ(again.status, 200) << again.raw.toStdString();
  EXPECT_EQ(again.data(), staged.data());
  // The same content under another key is the same record, replayed.
  const Reply replayed = sendForm(path, "externalId", "uyap-ui:doc-1", kPdf, credential, "uyap_stage_2", "----b3");
  // The same file under another key maps to the same record id and is marked replayed.
  EXPECT_EQ(replayed.data().toObject().value("recordId"), first.value("recordId"));
  EXPECT_TRUE(replayed.data().toObject().value("replayed").toBool());

  // HTML sent where a PDF is expected is refused on its content, even though the part is named as
  // a PDF.
  const Reply notPdf = sendForm(path, "externalId", "uyap-ui:doc-1", "<html>oturum</html>", credential, "uyap_stage_3", "----b4");
  EXPECT_EQ(errorCode(notPdf), "DOCUMENT_CONTENT_INVALID");
  EXPECT_EQ(sendForm(path, "externalId", "uyap-ui:unknown", kPdf, credential, "uyap_stage_4", "----b5").status, 404);
  // Another browser's credential cannot stage content into this session.
  EXPECT_EQ(sendForm(path, "externalId", "uyap-ui:doc-1", kPdf, paired(kBrowserB), "uyap_stage_5", "----b6").status, 404);
  // A body that starts with the PDF signature but exceeds 8 MiB is refused as too large.
  const Reply big = sendForm(path, "externalId", "uyap-ui:doc-1", "%PDF-" + QByteArray(8 * 1024 * 1024, 'x'), credential,
                             "uyap_stage_6", "----b7");
  EXPECT_EQ(big.status, 413);

  // Contents stop only when the office closed the session.
  service_->store().exec("UPDATE uyap_import_sessions SET status = 'CANCELLED' WHERE public_id = ?", {session});
  // After cancellation even new content (kPdf plus one byte) is refused as closed.
  EXPECT_EQ(errorCode(sendForm(path, "externalId", "uyap-ui:doc-1", kPdf + "x", credential, "uyap_stage_7", "----b8")), "IMPORT_CLOSED");
}

TEST_F(UyapBridgeTest, GrantedContentComesFromAnyBrowserOfTheOfficeAndSpendsItsGrant) {
  const QByteArray credential = paired();
  const QString session = openSession(credential);
  const QJsonObject documents{{"batchId", "uyap_docs_0"},
                              {"items", QJsonArray{QJsonObject{{"court", "Ankara 3. Asliye Hukuk"}, {"caseNumber", "2025/11"},
                                                               {"fileName", "Karar"}, {"externalId", "uyap-ui:doc-9"}}}}};
  ASSERT_EQ(call("POST", "/import-sessions/" + session + "/documents", documents, credential, "k_docs").status, 200);
  // Reads back the internal ids of the document item for the grant row.
  const auto item = service_->store().row("SELECT id, public_id, organization_id, session_id FROM uyap_import_items WHERE external_id = ?",
                                          {"uyap-ui:doc-9"});
  ASSERT_TRUE(item.has_value());
  const QString record = item->value("publicId").toString();
  // Writes a content grant straight into the database. Only the token's SHA-256 hex is stored, the
  // user is copied from the session row, and expires is in service-clock seconds.
  const auto grant = [&](const QByteArray &token, qint64 expires) {
    service_->store().exec("INSERT INTO uyap_content_grants (token_hash, organization_id, session_id, item_id, user_id, expires_at, created_at) "
                           "SELECT ?, ?, ?, ?, user_id, ?, ? FROM uyap_import_sessions WHERE public_id = ?",
                           {crypto::sha256Hex(token), item->value("organizationId").toInteger(), item->value("sessionId").toInteger(),
                            item->value("id").toInteger(), expires, ctx().nowIso(), session});
  };
  const QByteArray token = "grant-token-0123456789abcdef";
  grant(token, ctx().nowSeconds() + 300);
  const QString path = "/import-sessions/" + session + "/documents/" + record + "/content";

  const QByteArray other = paired(kBrowserB);
  // The grant is used from the second browser, which did not open the session.
  const Reply uploaded = sendForm(path, "grantToken", token, kPdf, other, "uyap_content_a", "----g1");
  ASSERT_EQ(uploaded.status, 200) << uploaded.raw.toStdString();
  EXPECT_EQ(uploaded.data().toObject().value("document").toObject().value("id").toString(), record);
  // Exactly one item row is marked STAGED after the upload.
  EXPECT_EQ(count("SELECT COUNT(*) FROM uyap_import_items WHERE id = ? AND content_state = 'STAGED'", {item->value("id").toInteger()}), 1);
  // Spent: the same bytes again (another run, another key) answer the same document; others are refused.
  EXPECT_EQ(sendForm(path, "grantToken", token, kPdf, other, "uyap_content_b", "----g2").data().toObject().value("document"),
            uploaded.data().toObject().value("document"));
  // Different bytes under a spent grant are refused.
  EXPECT_EQ(errorCode(sendForm(path, "grantToken", token, kPdf + "y", other, "uyap_content_c", "----g3")), "DOCUMENT_GRANT_USED");

  const QByteArray late = "grant-token-late-0123456789";
  grant(late, ctx().nowSeconds() + 300);
  // Advancing 301 s moves the clock past the 300 s the late grant was given.
  ctx().advanceClock(301);
  EXPECT_EQ(errorCode(sendForm(path, "grantToken", late, kPdf, other, "uyap_content_d", "----g4")), "DOCUMENT_GRANT_EXPIRED");
  EXPECT_EQ(errorCode(sendForm(path, "grantToken", "never-issued-grant-000000", kPdf, other, "uyap_content_e", "----g5")),
            "DOCUMENT_GRANT_INVALID");
}

TEST_F(UyapBridgeTest, ABrowserStopsWorkingWhenItsManagerIsNoLongerOne) {
  const QByteArray credential = paired();
  ASSERT_EQ(heartbeat(credential).status, 200);
  // Deactivates the membership of the user who owns the connection; the single connection row
  // supplies that user id.
  service_->store().exec("UPDATE memberships SET is_active = 0 WHERE user_id = (SELECT user_id FROM uyap_bridge_connections)");
  // The credential itself is unchanged, yet every bridge call is now refused.
  EXPECT_EQ(heartbeat(credential).status, 401);
  const QJsonObject body{{"mode", "INITIAL"}, {"adapterVersion", "uyap-ui-2025.1"}, {"payloadSchemaVersion", 1}};
  EXPECT_EQ(call("POST", "/import-sessions", body, credential, "uyap_session_demoted").status, 401);
}

}  // namespace

namespace {

TEST_F(UyapBridgeTest, TheSitePagesForwardOnlyTheirOwnCallsWithWellFormedIds) {
  const QByteArray token = tokenFor("ayse");
  const QByteArray office = officeOf(token);
  ASSERT_EQ(exchange(pairingCode()).status, 200);
  const Headers auth{{"Authorization", "Bearer " + token}, {"x-organization-id", office}};
  const QString site = service_->siteOrigin() + "/app/uyap-bridge";
  // The imports page under the site origin is served without any headers.
  const Reply page = client_->send("GET", site + "/imports/uis_0123456789", {}, {});
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.raw.contains("Aktarım incelemesi"));

  // Site API calls carry the same bearer token and office id as the manager API.
  const Reply listed = client_->send("GET", site + "/api/connections", {}, auth);
  ASSERT_EQ(listed.status, 200) << listed.raw.toStdString();
  const QString id = listed.data().toArray().first().toObject().value("id").toString();
  // An id with an encoded quote and dashes appended is not well formed; it gets a 404 and revokes
  // nothing.
  EXPECT_EQ(client_->send("DELETE", site + "/api/connections/" + id + "%27--", {}, auth).status, 404);
  EXPECT_EQ(client_->send("DELETE", site + "/api/connections/" + id, {}, auth).status, 200);
  // Only the well-formed delete revoked the connection.
  EXPECT_EQ(count("SELECT COUNT(*) FROM uyap_bridge_connections WHERE status = 'REVOKED'"), 1);
}

}  // namespace
