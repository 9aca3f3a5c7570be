// Delivery of approved notifications over real HTTPS: the worker on the service clock, the simulated
// gateways' outcomes by recipient, retries (automatic, manual, concurrent), the communications list,
// the history, the office approval queue and the creation requests.
// Office A: ayse (owner), can (lawyer), emre (member), mina (managing lawyer without the send
// approval). Each client's address chooses a gateway outcome.
#include "api.h"
#include "areas.h"
#include "service_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

namespace {

// tokenFor sends this one password with every credential it logs in, so each seeded account is
// expected to accept it.
const QByteArray kPassword = "Dogru.Sifre1";

// Builds one seed client record; the last name is fixed, so only the first name, e-mail and phone
// tell the seeded clients apart.
QJsonObject client(const char *first, const char *email, const char *phone) {
  return QJsonObject{{"firstName", first}, {"lastName", "Deneme"}, {"email", email}, {"phone", phone}};
}

// Gives each test a freshly seeded and started service in temporary directories, an HTTPS client
// trusting that service's CA, and the owner's access token; the helpers below wrap the API calls,
// the direct store queries and the clock moves the tests share.
class DeliveriesTest : public ::testing::Test {
 protected:
  // Writes the seed before start(), because start() hands seedFile_ to the service config; the
  // seed adds a managing lawyer with the communications-approve permission withheld, a plain
  // member, six clients whose addresses pick gateway outcomes, and one case.
  void SetUp() override {
    seedFile_ = writeTestSeed(
        seedDir_.path(), QStringLiteral("deliveries-seed.json"),
        QJsonArray{QJsonObject{{"key", "mina"}, {"email", "mina@a.example"}, {"username", "mina"}, {"name", "Mina"}, {"surname", "Mor"},
                               {"memberships", QJsonArray{QJsonObject{{"organization", "a"}, {"role", "managing_lawyer"},
                                                                      {"withheldPermissions", QJsonArray{"NORVAK_COMMUNICATIONS_APPROVE"}}}}}},
                   QJsonObject{{"key", "emre"}, {"email", "emre@a.example"}, {"username", "emre"}, {"name", "Emre"}, {"surname", "Ak"},
                               {"memberships", QJsonArray{QJsonObject{{"organization", "a"}, {"role", "member"}}}}}},
        QJsonArray{client("Pınar", "pinar@x.example", "+905551112233"), client("Geçici", "gecici+gecici@x.example", "+905551110001"),
                   client("Kalıcı", "kalici+kalici@x.example", "+905551110002"), client("Belirsiz", "b+belirsiz@x.example", "+905551110003"),
                   client("Reddet", "r+reddet@x.example", "+905551110000"), client("Reject", "r+reject@x.example", "+905551110004")},
        QJsonArray{QJsonObject{{"caseNumber", "2025/738 E."}, {"court", "İzmir 11. Tüketici Mahkemesi"}, {"caseType", "Ayıplı mal davası"},
                               {"openedAt", "2025-09-15T21:00:00.000Z"}, {"clients", QJsonArray{12}}}});
    start();
    ayse_ = tokenFor("ayse@a.example");
  }

  // Builds the config on dir_, so a second start() after resetting the service reuses the same
  // directory; the stopped-send test relies on that to find its altered rows again.
  void start() {
    ServiceConfig config = testConfig(dir_.path());
    config.seed = seedFile_;
    config.accessTokenLifetime = 24 * 3600;  // the tests move the clock by hours
    service_ = std::make_unique<NorvakService>(config);
    service_->start();
    // The HTTPS client is built after the service has started and trusts only the CA file that
    // service reports.
    client_ = std::make_unique<HttpsClient>(service_->caFile());
  }

  Store &store() { return service_->store(); }
  ServiceContext &context() { return service_->context(); }
  // For example, path "/auth/login" becomes the service origin followed by "/api/auth/login".
  QString api(const QString &path) const { return service_->apiOrigin() + "/api" + path; }
  // Logs in for the APP audience with the desktop platform header; if the login fails, the EXPECT
  // records it and the missing accessToken turns into an empty token rather than aborting the
  // test.
  QByteArray tokenFor(const QByteArray &credential) {
    const Reply r = client_->send("POST", api("/auth/login"),
                                  QJsonDocument(QJsonObject{{"credential", QString::fromUtf8(credential)}, {"password", QString::fromUtf8(kPassword)},
                                                            {"audience", "APP"}}).toJson(),
                                  {{"x-client-platform", "desktop"}});
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    return r.data().toObject().value("accessToken").toString().toLatin1();
  }
  // Every call carries the bearer token and organization id 1; a GET sends an empty body, other
  // methods send the body as compact JSON, and an Idempotency-Key header is added only when key is
  // non-empty.
  Reply call(const QByteArray &method, const QString &path, const QByteArray &token, const QJsonObject &body = {}, const QByteArray &key = {}) {
    QList<QPair<QByteArray, QByteArray>> h{{"Authorization", "Bearer " + token}, {"x-organization-id", "1"}};
    if (!key.isEmpty()) h.append({"Idempotency-Key", key});
    return client_->send(method, api(path), method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact), h);
  }
  // Reads the id straight from the store rather than through the API, so it works for any token
  // and needs no list call.
  qint64 clientId(const char *email) { return store().scalar("SELECT id FROM clients WHERE email = ?", {QString::fromLatin1(email)}); }

  // A manual event for the client, approved by the owner; its answer.
  QJsonObject approved(const char *email, const QJsonArray &channels = {"EMAIL"}) {
    // The counter is static, so it keeps rising across every call and every test in the process;
    // two events created in one test never share an Idempotency-Key, e.g. the first call sends
    // "norvak-notification-1" and the next "norvak-notification-2".
    static int n = 0;
    const QJsonObject body{{"clientId", clientId(email)}, {"title", "Dosyanızda yeni gelişme"}, {"bodyText", "Duruşma 12 Mart'a ertelendi."},
                           {"channels", channels}, {"sourceType", "MANUAL"}, {"sourceId", "not-1"}};
    // A 201 is expected because each call uses a new key; the create answer's hashes are then
    // echoed back to approve exactly what was created.
    const Reply created = call("POST", "/norvak/notification-events/manual", ayse_, body, "norvak-notification-" + QByteArray::number(++n));
    EXPECT_EQ(created.status, 201) << created.raw.toStdString();
    const Reply r = call("POST", eventPath(idOf(created.data().toObject()), "/approve"), ayse_, digests(created.data().toObject()));
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    return r.data().toObject();
  }
  // Reads answer.event.id; a missing field yields 0, which later matches no record.
  static qint64 idOf(const QJsonObject &answer) { return answer.value("event").toObject().value("id").toInteger(); }
  static QString eventPath(qint64 id, const QString &rest = {}) { return "/norvak/notification-events/" + QString::number(id) + rest; }
  // Echoes the event's requestHash and approvalContentHash as the expected values; approve,
  // approve-many and revisions send these so the service can compare them with the event's current
  // state, as the CONTENT_CHANGED and RECIPIENT_CHANGED tests show.
  static QJsonObject digests(const QJsonObject &answer) {
    const QJsonObject e = answer.value("event").toObject();
    return QJsonObject{{"expectedRequestHash", e.value("requestHash")}, {"expectedContentHash", e.value("approvalContentHash")}};
  }
  // The delivery records of an event as the communications list shows them, by channel.
  QHash<QString, QJsonObject> records(qint64 eventId) {
    // Only the first 100 list rows are scanned, so an event's records must fall within them;
    // QHash::insert replaces, so if two rows share a channel only the later one is kept.
    QHash<QString, QJsonObject> out;
    for (const QJsonValue &v : list("limit=100"))
      if (v.toObject().value("notificationEventId").toInteger() == eventId) out.insert(v.toObject().value("channel").toString(), v.toObject());
    return out;
  }
  // With no token given, the list is read as the owner.
  QJsonArray list(const QString &query, const QByteArray &token = {}) {
    const Reply r = call("GET", "/norvak/communications?" + query, token.isEmpty() ? ayse_ : token);
    EXPECT_EQ(r.status, 200) << query.toStdString() << " " << r.raw.toStdString();
    return r.data().toArray();
  }
  // Reads meta.total without checking the status, so a refused query shows up as a total of 0.
  qint64 total(const QString &query) {
    return call("GET", "/norvak/communications?" + query, ayse_).body.value("meta").toObject().value("total").toInteger();
  }
  // Moves the service clock and lets the worker do what fell due.
  void advance(int seconds) {
    // The clock is moved first and the current time is read afterwards, so the wait compares due
    // times against the moved clock.
    context().advanceClock(seconds);
    const QString now = context().nowIso();
    // Done means no delivery is due at or before the new time and none is mid-send; a wait that
    // runs out fails the EXPECT but lets the test go on to its own checks.
    EXPECT_TRUE(waitFor([&] { return store().scalar("SELECT COUNT(*) FROM notification_deliveries WHERE due_at <= ? OR status = 'SENDING'", {now}) == 0; },
                        3000));
  }
  // One clock step moves a delivery one status further, as the status table in the first channel
  // test traces.
  int step() const { return service_->context().config.deliveryStepSeconds; }
  // The wait before an automatic retry falls due; the outcome tests move the clock by this to
  // reach each later attempt.
  int retryWait() const { return service_->context().config.deliveryRetrySeconds; }
  qint64 outboxFor(qint64 deliveryId) { return store().scalar("SELECT COUNT(*) FROM outbox_messages WHERE delivery_id = ?", {deliveryId}); }
  // Counts only client-notification messages, so other outbox kinds don't disturb the totals the
  // tests expect.
  qint64 outboxCount() { return store().scalar("SELECT COUNT(*) FROM outbox_messages WHERE kind = 'client-notification'"); }

  // Sends two empty-body POSTs at once, each through its own network manager, so neither request
  // waits on the other's connection and both can reach the service together.
  std::pair<Reply, Reply> race(const QString &path) {
    QNetworkAccessManager first, second;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // Trusts the service's CA the same way HttpsClient does.
    ssl.setCaCertificates(QSslCertificate::fromPath(service_->caFile()));
    // Carries the same bearer and organization headers as call(), but no Idempotency-Key.
    auto start = [&](QNetworkAccessManager &nam) {
      QNetworkRequest request{QUrl(api(path))};
      request.setSslConfiguration(ssl);
      request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
      request.setRawHeader("Authorization", "Bearer " + ayse_);
      request.setRawHeader("x-organization-id", "1");
      return nam.post(request, QByteArray("{}"));
    };
    QNetworkReply *a = start(first);
    QNetworkReply *b = start(second);
    // Both replies are read only after both have finished, so the pair always holds two complete
    // answers.
    EXPECT_TRUE(waitFor([&] { return a->isFinished() && b->isFinished(); }, 15000));
    // Turns a finished QNetworkReply into the same Reply shape call() returns; deleteLater frees
    // the reply once control is back in the event loop.
    auto read = [](QNetworkReply *reply) {
      Reply r;
      r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      r.raw = reply->readAll();
      r.body = QJsonDocument::fromJson(r.raw).object();
      reply->deleteLater();
      return r;
    };
    // a's reply comes first, but which request won is not fixed, so callers check both orders.
    return {read(a), read(b)};
  }

  // Members are destroyed in reverse order, so the client and service go before dir_ and seedDir_
  // remove their files.
  QTemporaryDir seedDir_;
  QTemporaryDir dir_;
  QString seedFile_;
  std::unique_ptr<NorvakService> service_;
  std::unique_ptr<HttpsClient> client_;
  QByteArray ayse_;
};

// Builds a store at the state before every migration whose id starts with "06", fills it with one
// chain of old rows, then runs the full list and checks that the old delivery gains the new
// columns from its event and client.
TEST(DeliveryMigrations, AnExistingStoreKeepsItsDeliveriesAndGainsRecordsWithoutEvent) {
  QTemporaryDir dir;
  Store store(dir.path() + "/norvak.db");
  std::vector<Migration> before;
  for (const Migration &m : allMigrations())
    if (!m.id.startsWith("06")) before.push_back(m);
  store.migrate(before);
  // Explicit ids (user 1, organization 7, client 3, event 5) let the checks below compare the
  // filled-in columns with known numbers.
  store.exec("INSERT INTO users (id, email, username, name, surname, password_hash, platform_role, email_verified, is_active, created_at, updated_at) "
             "VALUES (1, 'a@x.example', 'a', 'A', 'B', 'x', 'USER', 1, 1, '', '')");
  store.exec("INSERT INTO organizations (id, name, slug, description, is_active, owner_user_id, created_at, updated_at) VALUES (7, 'O', 'o', '', 1, 1, '', '')");
  store.exec("INSERT INTO clients (id, organization_id, first_name, last_name, created_at, updated_at) VALUES (3, 7, 'Pınar', 'Öz', '', '')");
  store.exec("INSERT INTO notification_events (id, organization_id, client_id, source_type, source_id, source_version, topic, title, body_text, channels, "
             "recipients, status, request_hash, approval_content_hash, approved_at, created_at, updated_at) VALUES (5, 7, 3, 'DOCUMENT', '1', '1', "
             "'DOCUMENT_READY', 'Konu', 'Metin', '[]', '{}', 'SENT', '', '', '2026-01-01T00:00:00.000Z', '', '')");
  store.exec("INSERT INTO notification_deliveries (event_id, channel, destination, title, body_text, status, created_at, updated_at) "
             "VALUES (5, 'EMAIL', 'p@x.example', 'Konu', 'Metin', 'SENT', '', '')");
  // The second run applies only what the first left out, here the "06" migrations, over the
  // existing rows.
  store.migrate(allMigrations());
  const auto row = store.row("SELECT organization_id, client_id, category, search_text, approved_at FROM notification_deliveries WHERE event_id = 5");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->value("organizationId").toInteger(), 7);
  EXPECT_EQ(row->value("clientId").toInteger(), 3);
  EXPECT_EQ(row->value("category").toString(), "DOCUMENT");
  // The client's 'Pınar' 'Öz' must appear as "pinar oz": lower-cased, with the Turkish letters
  // folded to plain ones.
  EXPECT_TRUE(row->value("searchText").toString().contains("pinar oz"));
  EXPECT_EQ(row->value("approvedAt").toString(), "2026-01-01T00:00:00.000Z");
  // One (event, channel) pair is still one delivery, and a record may now have no event.
  EXPECT_THROW(store.exec("INSERT INTO notification_deliveries (event_id, channel, title, body_text, status, created_at, updated_at) "
                          "VALUES (5, 'EMAIL', '', '', 'SENT', '', '')"),
               StoreError);
  // An eventless record is accepted once it carries its own organization id; the count of 2 is the
  // migrated row plus this one.
  store.exec("INSERT INTO notification_deliveries (event_id, organization_id, channel, title, body_text, status, created_at, updated_at) "
             "VALUES (NULL, 7, 'SMS', '', '', 'SENT', '', '')");
  EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM notification_deliveries"), 2);
}

TEST_F(DeliveriesTest, EachChannelMovesThroughItsStatusesOnTheClockWithOneOutboxMessage) {
  // Three channels of one event each get their own delivery, traced through the clock below.
  const QJsonObject answer = approved("pinar@x.example", {"EMAIL", "SMS", "WHATSAPP"});
  EXPECT_EQ(answer.value("event").toObject().value("status").toString(), "QUEUED");
  EXPECT_TRUE(answer.value("queueAccepted").toBool());
  const qint64 id = idOf(answer);
  // Status per channel after each step of the clock.
  const QList<QStringList> expected{{"QUEUED", "QUEUED", "QUEUED"},
                                    {"SENT", "SENT", "PROVIDER_QUEUED"},
                                    {"DELIVERED", "DELIVERED", "SENT"},
                                    {"DELIVERED", "DELIVERED", "DELIVERED"}};
  for (qsizetype i = 0; i < expected.size(); ++i) {
    // No move before row 0, so the first row is the state right after approval; each later row
    // follows one more step.
    if (i) advance(step());
    const auto r = records(id);
    EXPECT_EQ((QStringList{r["EMAIL"].value("status").toString(), r["SMS"].value("status").toString(), r["WHATSAPP"].value("status").toString()}),
              expected[i])
        << "step " << i;
  }
  // After everything is delivered, a further deliveryReadSeconds move turns only the WhatsApp
  // record to READ.
  advance(context().config.deliveryReadSeconds);
  const auto done = records(id);
  EXPECT_EQ(done["WHATSAPP"].value("status").toString(), "READ");
  for (const QString &channel : {"EMAIL", "SMS", "WHATSAPP"}) {
    const QJsonObject r = done[channel];
    EXPECT_EQ(outboxFor(r.value("id").toInteger()), 1) << channel.toStdString();
    EXPECT_TRUE(r.value("provider").toString().contains("simulasyon")) << channel.toStdString();
    EXPECT_FALSE(r.value("sentAt").isNull());
    EXPECT_FALSE(r.value("approvedAt").isNull());
    // E-mail goes to the client's address; SMS and WhatsApp both go to the phone number.
    EXPECT_EQ(r.value("recipient").toString(), channel == "EMAIL" ? "pinar@x.example" : "+905551112233");
  }
  // Three messages in all, one per channel, so no step along the way sent twice.
  EXPECT_EQ(outboxCount(), 3);
  // The event's single record for the detail screen, and the event itself.
  const Reply byEvent = call("GET", "/norvak/communications/" + QString::number(id) + "?by=event", ayse_);
  EXPECT_EQ(byEvent.data().toObject().value("channel").toString(), "EMAIL");
  EXPECT_EQ(byEvent.data().toObject().value("notificationEventId").toInteger(), id);
  EXPECT_EQ(call("GET", eventPath(id), ayse_).data().toObject().value("event").toObject().value("status").toString(), "DELIVERED");
}

TEST_F(DeliveriesTest, TheRecipientChoosesTheGatewayOutcome) {
  // attempts is the attempt count expected after the four clock moves, and retryOffered says
  // whether a manual retry answers 200 or 409.
  struct Case {
    const char *email;
    QJsonArray channels;
    const char *channel, *errorCode;
    int attempts;
    bool retryOffered;
    const char *messageHas;
  };
  const QList<Case> cases{
      {"kalici+kalici@x.example", {"EMAIL"}, "EMAIL", "PROVIDER_RETRYABLE", 3, true, ""},
      {"b+belirsiz@x.example", {"EMAIL"}, "EMAIL", "PROVIDER_OUTCOME_UNKNOWN", 1, false, ""},
      {"r+reddet@x.example", {"EMAIL"}, "EMAIL", "PROVIDER_REJECTED", 1, true, "e-posta adresi geçersiz"},
      {"r+reject@x.example", {"EMAIL"}, "EMAIL", "PROVIDER_REJECTED", 1, true, "Recipient address rejected"},
      {"r+reddet@x.example", {"SMS"}, "SMS", "PROVIDER_REJECTED", 1, true, "numarası geçersiz"},  // phone ending 0000
      {"gecici+gecici@x.example", {"WHATSAPP"}, "WHATSAPP", "WHATSAPP_WINDOW_CLOSED", 1, true, ""},  // phone ending 0001
  };
  QList<qint64> ids;
  for (const Case &c : cases) ids << idOf(approved(c.email, c.channels));
  // The first move makes attempt 1; the next three retry waits give a retryable failure attempts 2
  // and 3, e.g. the "kalici" case ends at 3 of 3, and one more move proves no fourth attempt
  // follows.
  for (int i = 0; i < 4; ++i) advance(i == 0 ? step() : retryWait());
  for (qsizetype i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    const QJsonObject r = records(ids[i])[c.channel];
    SCOPED_TRACE(std::string(c.email) + " " + c.channel);
    EXPECT_EQ(r.value("status").toString(), "FAILED");
    EXPECT_EQ(r.value("errorCode").toString(), c.errorCode);
    // A null retryState means no automatic attempt is pending, so each of these needs a person.
    EXPECT_TRUE(r.value("retryState").isNull());
    EXPECT_EQ(r.value("attemptCount").toInt(), c.attempts);
    EXPECT_TRUE(r.value("errorMessage").toString().contains(c.messageHas)) << r.value("errorMessage").toString().toStdString();
    // A failed delivery writes no outbox message.
    EXPECT_EQ(outboxFor(r.value("id").toInteger()), 0);
    // Every one needs action, none is retrying.
    const Reply retry = call("POST", eventPath(ids[i], "/retry"), ayse_);
    if (c.retryOffered) {
      EXPECT_EQ(retry.status, 200) << retry.raw.toStdString();
    } else {
      EXPECT_EQ(retry.status, 409);
      EXPECT_EQ(retry.code(), "PROVIDER_OUTCOME_UNKNOWN");
    }
  }
  EXPECT_EQ(total("failureState=RETRYING"), 0);
  EXPECT_EQ(outboxCount(), 0);
}

TEST_F(DeliveriesTest, ATemporaryFailureIsRetriedUntilItsLastTryAndAManualRetryNeverAddsAMessage) {
  const qint64 id = idOf(approved("gecici+gecici@x.example"));
  advance(step());
  // After one step the first try has failed, but retryState AUTO_RETRY with a nextAttemptAt shows
  // the service will try again by itself.
  QJsonObject r = records(id)["EMAIL"];
  EXPECT_EQ(r.value("status").toString(), "FAILED");
  EXPECT_EQ(r.value("retryState").toString(), "AUTO_RETRY");
  EXPECT_EQ(r.value("attemptCount").toInt(), 1);
  EXPECT_EQ(r.value("maxAttempts").toInt(), 3);
  EXPECT_FALSE(r.value("nextAttemptAt").isNull());
  advance(retryWait());
  r = records(id)["EMAIL"];
  EXPECT_EQ(r.value("attemptCount").toInt(), 2);
  EXPECT_EQ(r.value("retryState").toString(), "AUTO_RETRY");
  // A delivery with an automatic retry pending counts as RETRYING, not as needing action.
  EXPECT_EQ(total("failureState=RETRYING"), 1);
  EXPECT_EQ(total("failureState=ACTION_REQUIRED"), 0);

  // Two people press "Tekrar gönder" at once while the automatic try is pending: one retry wins,
  // the other finds nothing to send and the pending automatic attempt is gone.
  const auto [a, b] = race(eventPath(id, "/retry"));
  EXPECT_TRUE((a.status == 200 && b.status == 409) || (a.status == 409 && b.status == 200)) << a.raw.toStdString() << b.raw.toStdString();
  // Whichever request lost must say NOT_RETRYABLE, not some other conflict.
  EXPECT_EQ((a.status == 409 ? a : b).code(), "NOT_RETRYABLE");
  // One second is enough: the winning manual retry is due at once, while the automatic attempt
  // would only have fallen due a full retry wait later.
  advance(1);
  EXPECT_EQ(records(id)["EMAIL"].value("status").toString(), "SENT");  // the third try is the last, and succeeds
  // Moving past the old automatic due time shows it was cancelled: still exactly one message.
  advance(retryWait());
  EXPECT_EQ(outboxFor(records(id)["EMAIL"].value("id").toInteger()), 1);
  // Once sent, the record has nothing left to retry.
  EXPECT_EQ(call("POST", eventPath(id, "/retry"), ayse_).status, 409);  // a repeat sends nothing
  advance(retryWait());
  EXPECT_EQ(outboxCount(), 1);
}

TEST_F(DeliveriesTest, ARetryToAChangedRecipientWaitsForANewApproval) {
  const qint64 id = idOf(approved("r+reddet@x.example"));
  advance(step());
  ASSERT_EQ(records(id)["EMAIL"].value("status").toString(), "FAILED");
  // Changing the client's e-mail after the failure makes the approved recipient stale.
  const qint64 who = clientId("r+reddet@x.example");
  ASSERT_EQ(call("PUT", "/norvak/clients/" + QString::number(who), ayse_, QJsonObject{{"email", "r.yeni@x.example"}}).status, 200);
  const Reply retry = call("POST", eventPath(id, "/retry"), ayse_);
  EXPECT_EQ(retry.status, 409);
  EXPECT_EQ(retry.code(), "RECIPIENT_CHANGED");
  // The refused retry sent the event back for approval, with the delivery now addressed to the new
  // e-mail.
  const QJsonObject back = call("GET", eventPath(id), ayse_).data().toObject();
  EXPECT_EQ(back.value("event").toObject().value("status").toString(), "PENDING_APPROVAL");
  EXPECT_EQ(back.value("event").toObject().value("errorCode").toString(), "RECIPIENT_CHANGED");
  EXPECT_EQ(back.value("deliveries").toArray()[0].toObject().value("destination").toString(), "r.yeni@x.example");
  // Even a full retry wait sends nothing while approval is pending.
  advance(retryWait());
  EXPECT_EQ(outboxCount(), 0);
  // The digests come from the re-read event, not the first answer, so the approval matches the
  // content with the new recipient.
  ASSERT_EQ(call("POST", eventPath(id, "/approve"), ayse_, digests(back)).status, 200);
  advance(step());
  // The re-approved send goes to the new address, and the old one never gets a message.
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM outbox_messages WHERE recipient = 'r.yeni@x.example'"), 1);
  EXPECT_EQ(outboxCount(), 1);
}

TEST_F(DeliveriesTest, AMessageWaitingForAContactGoesOnOnceTheCardHasIt) {
  // This client is found by first name; its record gains an e-mail only later in the test.
  const qint64 gul = store().scalar("SELECT id FROM clients WHERE first_name = 'Gül'");
  // Unlike approved(), this create sends no sourceType or sourceId.
  const Reply created = call("POST", "/norvak/notification-events/manual", ayse_,
                             QJsonObject{{"clientId", gul}, {"title", "Konu"}, {"bodyText", "Metin"}, {"channels", QJsonArray{"EMAIL"}}}, "norvak-n-gul");
  ASSERT_EQ(created.status, 201);
  const qint64 id = idOf(created.data().toObject());
  ASSERT_EQ(call("POST", eventPath(id, "/approve"), ayse_, digests(created.data().toObject())).status, 200);
  advance(step());
  // With no e-mail to send to, the delivery waits rather than failing.
  EXPECT_EQ(records(id)["EMAIL"].value("status").toString(), "WAITING_FOR_CONTACT");
  EXPECT_EQ(records(id)["EMAIL"].value("errorCode").toString(), "CONTACT_MISSING");
  EXPECT_EQ(call("POST", eventPath(id, "/retry"), ayse_).status, 409);  // nothing failed; it goes on by itself
  ASSERT_EQ(call("PUT", "/norvak/clients/" + QString::number(gul), ayse_, QJsonObject{{"email", "gul@x.example"}}).status, 200);
  // Without moving the clock, the worker requeues the delivery by itself once the client's card
  // has an e-mail.
  EXPECT_TRUE(waitFor([&] { return records(id)["EMAIL"].value("status").toString() == "QUEUED"; }, 3000));  // the worker's next round
  advance(step());
  EXPECT_EQ(records(id)["EMAIL"].value("status").toString(), "SENT");
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM outbox_messages WHERE recipient = 'gul@x.example'"), 1);
}

TEST_F(DeliveriesTest, WithoutCreditsAnApprovalIsKeptButNotQueuedUntilQueuedAgain) {
  // With an empty credit pool, approval still succeeds but the sends are not queued.
  setCreditPool(service_->context(), 0);
  const QJsonObject answer = approved("pinar@x.example", {"EMAIL", "SMS"});
  const qint64 id = idOf(answer);
  EXPECT_EQ(answer.value("event").toObject().value("status").toString(), "APPROVED");
  EXPECT_FALSE(answer.value("queueAccepted").toBool());
  EXPECT_EQ(answer.value("event").toObject().value("errorCode").toString(), "QUOTA_EXHAUSTED");
  const QJsonObject r = records(id)["SMS"];
  EXPECT_EQ(r.value("errorCode").toString(), "QUOTA_EXHAUSTED");
  EXPECT_FALSE(r.value("approvedAt").isNull());
  advance(step());
  EXPECT_EQ(outboxCount(), 0);
  // Retrying without credits answers 402 and leaves the record APPROVED.
  EXPECT_EQ(call("POST", eventPath(id, "/retry"), ayse_).status, 402);
  EXPECT_EQ(records(id)["SMS"].value("status").toString(), "APPROVED");
  setCreditPool(service_->context(), 5);
  // Once credits are back, the same retry endpoint queues the approved event.
  const Reply queued = call("POST", eventPath(id, "/retry"), ayse_);
  ASSERT_EQ(queued.status, 200) << queued.raw.toStdString();
  EXPECT_EQ(queued.data().toObject().value("event").toObject().value("status").toString(), "QUEUED");
  advance(step());
  EXPECT_EQ(outboxCount(), 2);
  // 5 credits minus one per message sent (e-mail and SMS) leaves 3.
  EXPECT_EQ(credits::poolRemaining(service_->context(), 1), 3);
}

TEST_F(DeliveriesTest, ASendLeftUnderWayByAStoppedServiceIsNeverRepeated) {
  const qint64 id = idOf(approved("pinar@x.example"));
  const qint64 delivery = records(id)["EMAIL"].value("id").toInteger();
  // As a service stopped between asking the gateway and writing down its answer leaves it.
  store().exec("UPDATE notification_deliveries SET status = 'SENDING', attempt_count = 1, due_at = NULL WHERE id = ?", {delivery});
  // The client goes before the service, and start() rebuilds both on the same directory, so the
  // altered row survives the restart.
  client_.reset();
  service_.reset();
  start();
  // A new login gives a token from the restarted service.
  ayse_ = tokenFor("ayse@a.example");
  const QJsonObject r = records(id)["EMAIL"];
  EXPECT_EQ(r.value("status").toString(), "FAILED");
  EXPECT_EQ(r.value("errorCode").toString(), "SEND_ATTEMPT_ALREADY_RECORDED");
  // A send that may already have reached the gateway is never offered again.
  EXPECT_EQ(call("POST", eventPath(id, "/retry"), ayse_).code(), "PROVIDER_OUTCOME_UNKNOWN");
  // A further clock move still writes no message.
  advance(retryWait());
  EXPECT_EQ(outboxCount(), 0);
}

TEST_F(DeliveriesTest, OnlyApproversRetryAndTheRoleDecidesWhateverTheTokenSays) {
  const qint64 id = idOf(approved("r+reddet@x.example"));
  advance(step());
  const QByteArray lawyer = tokenFor("can@a.example");
  struct Case {
    const char *who;
    QByteArray token;
  };
  // Each of these office roles gets 403, including the managing lawyer whose send approval is
  // withheld.
  for (const Case &c : {Case{"lawyer", lawyer}, Case{"member", tokenFor("emre@a.example")}, Case{"no send approval", tokenFor("mina@a.example")}})
    EXPECT_EQ(call("POST", eventPath(id, "/retry"), c.token).status, 403) << c.who;
  // A lawyer neither creates nor re-sends: the office role decides, not the keys a token lists.
  const Reply created = call("POST", "/norvak/notification-events/manual", lawyer,
                             QJsonObject{{"clientId", clientId("pinar@x.example")}, {"title", "Konu"}, {"bodyText", "Metin"}, {"channels", QJsonArray{"EMAIL"}}},
                             "norvak-notification-lawyer");
  EXPECT_EQ(created.status, 403);
  // None of the refused calls touched the failed record.
  EXPECT_EQ(records(id)["EMAIL"].value("status").toString(), "FAILED");
}

TEST_F(DeliveriesTest, ApproveManyCountsEachItemTruthfully) {
  // Each call creates a pending event with its own key and returns the create answer unapproved.
  auto pending = [&](const char *key) {
    const Reply r = call("POST", "/norvak/notification-events/manual", ayse_,
                         QJsonObject{{"clientId", clientId("pinar@x.example")}, {"title", "Konu"}, {"bodyText", "Metin"}, {"channels", QJsonArray{"EMAIL"}}},
                         key);
    return r.data().toObject();
  };
  const QJsonObject a = pending("k-1"), b = pending("k-2"), c = pending("k-3");
  // b is approved before the batch, and c gets a revision, so the digests captured for c are out
  // of date.
  ASSERT_EQ(call("POST", eventPath(idOf(b), "/approve"), ayse_, digests(b)).status, 200);  // approved elsewhere meanwhile
  QJsonObject revision = digests(c);
  revision.insert("instruction", "Daha samimi yaz.");
  ASSERT_EQ(call("POST", eventPath(idOf(c), "/revisions"), ayse_, revision, "norvak-revision-1").status, 200);  // changed after loading
  QJsonArray items;
  for (const QJsonObject &e : {a, b, c}) {
    QJsonObject item = digests(e);
    // The batch item carries eventId as a string, unlike idOf's integer.
    item.insert("eventId", QString::number(idOf(e)));
    items.append(item);
  }
  const Reply many = call("POST", "/norvak/notification-events/approve-many", ayse_, QJsonObject{{"items", items}});
  ASSERT_EQ(many.status, 200) << many.raw.toStdString();
  const QJsonObject d = many.data().toObject();
  // One approved (a) and two failed (b already queued, c changed), reported per item in request
  // order.
  EXPECT_EQ(d.value("approvedCount").toInt(), 1);
  EXPECT_EQ(d.value("failedCount").toInt(), 2);
  const QJsonArray results = d.value("results").toArray();
  EXPECT_EQ(results[0].toObject().value("status").toString(), "QUEUED");
  EXPECT_EQ(results[1].toObject().value("errorCode").toString(), "EVENT_NOT_PENDING");
  EXPECT_EQ(results[1].toObject().value("eventStatus").toString(), "QUEUED");  // approved elsewhere, not refused
  // The stale item is refused and its event stays pending rather than being approved with old
  // content.
  EXPECT_EQ(results[2].toObject().value("eventStatus").toString(), "PENDING_APPROVAL");
  EXPECT_EQ(results[2].toObject().value("errorCode").toString(), "CONTENT_CHANGED");
  EXPECT_EQ(many.body.value("message").toString(), "1 bildirim onaylandı, 2 bildirim onaylanamadı.");
  // The same event twice in one request is refused before anything is approved.
  EXPECT_EQ(call("POST", "/norvak/notification-events/approve-many", ayse_, QJsonObject{{"items", QJsonArray{items[2], items[2]}}}).status, 400);
}

TEST_F(DeliveriesTest, TheListFiltersBindEveryValueAndArchivingKeepsTheRecord) {
  // After one step the two-channel event gives two SENT records and the rejected address one
  // FAILED record.
  const qint64 sent = idOf(approved("pinar@x.example", {"EMAIL", "SMS"}));
  const qint64 failed = idOf(approved("r+reddet@x.example"));
  advance(step());
  // A record from before notification events: no event, nothing to approve or resend.
  const qint64 legacy = store().insert(
      "INSERT INTO notification_deliveries (event_id, organization_id, client_id, channel, destination, title, body_text, message, status, "
      "category, search_text, created_at, updated_at) VALUES (NULL, 1, ?, 'SMS', '+905551112233', 'Eski mesaj', '', 'Eski metin', 'SENT', "
      "'INFORMATION', 'pinar eski mesaj', '2026-01-05T09:00:00.000Z', '2026-01-05T09:00:00.000Z')",
      {clientId("pinar@x.example")});

  struct Case {
    QString query;
    qint64 count;
  };
  // Totals traced from four records: statusIn counts the two sent plus the legacy SENT as 3,
  // channel=SMS counts the sent SMS and the legacy one as 2, and only the legacy row matches
  // "PINAR eski" or the 2026-01-05 date range.
  const QList<Case> cases{{"", 4},
                          {"statusIn=SENT,DELIVERED,READ", 3},
                          {"status=FAILED", 1},
                          {"status=IN_FLIGHT", 0},
                          {"channel=SMS", 2},
                          {"failureState=ACTION_REQUIRED", 1},
                          {"clientId=" + QString::number(clientId("r+reddet@x.example")), 1},
                          {"search=" + QUrl::toPercentEncoding("PINAR eski"), 1},
                          {"search=" + QUrl::toPercentEncoding("' OR 1=1 --"), 0},
                          {"createdFrom=2026-01-05&createdTo=2026-01-05", 1}};
  for (const Case &c : cases) EXPECT_EQ(total(c.query), c.count) << c.query.toStdString();
  // A lower-case or quoted status, unknown channel or failure state, non-numeric or zero client
  // id, impossible date, non-boolean flag and zero limit are each refused with 400.
  for (const QString &bad : {"statusIn=SENT,sent", "statusIn=SENT,%27x%27", "channel=FAX", "clientId=abc", "clientId=0", "failureState=SOON",
                             "createdFrom=2026-02-30", "dismissedOnly=maybe", "limit=0"})
    EXPECT_EQ(call("GET", "/norvak/communications?" + bad, ayse_).status, 400) << bad.toStdString();
  EXPECT_EQ(list("limit=1").size(), 1);
  // A limit above 100 is not refused but lowered to 100.
  EXPECT_EQ(call("GET", "/norvak/communications?limit=500", ayse_).body.value("meta").toObject().value("limit").toInt(), 100);

  // Archiving a row without an event uses its own record id; the record stays, in the archive view.
  const QByteArray lawyer = tokenFor("can@a.example");
  // A member may not archive; a lawyer may.
  EXPECT_EQ(call("DELETE", "/norvak/communications/" + QString::number(legacy), tokenFor("emre@a.example")).status, 403);
  const Reply archived = call("DELETE", "/norvak/communications/" + QString::number(legacy), lawyer);
  ASSERT_EQ(archived.status, 200) << archived.raw.toStdString();
  EXPECT_TRUE(archived.data().toObject().value("isDismissed").toBool());
  EXPECT_TRUE(archived.data().toObject().value("notificationEventId").isNull());
  // The default list leaves archived records out, so the total drops from 4 to 3 while the record
  // stays in the archive view.
  EXPECT_EQ(total(""), 3);
  const QJsonArray archive = list("dismissedOnly=true");
  ASSERT_EQ(archive.size(), 1);
  EXPECT_EQ(archive[0].toObject().value("id").toInteger(), legacy);
  EXPECT_EQ(call("DELETE", "/norvak/communications/" + QString::number(legacy), lawyer).status, 200);  // again: still archived, once
  // Archiving the legacy row leaves the event records untouched.
  EXPECT_EQ(records(sent).size(), 2);
  EXPECT_EQ(records(failed).size(), 1);
  // An archived record can still be marked read.
  const Reply read = call("PATCH", "/norvak/communications/" + QString::number(legacy) + "/read", lawyer);
  EXPECT_TRUE(read.data().toObject().value("isRead").toBool());
  // Another office sees none of it.
  EXPECT_EQ(call("GET", "/norvak/communications/" + QString::number(legacy), ayse_).status, 200);
  // Moving the record to another organization makes it answer 404 to this office, the same as a
  // missing id.
  store().exec("UPDATE notification_deliveries SET organization_id = 2 WHERE id = ?", {legacy});
  EXPECT_EQ(call("GET", "/norvak/communications/" + QString::number(legacy), ayse_).status, 404);
}

TEST_F(DeliveriesTest, TheHistoryMergesDeliveriesAndPortalMessagesPageByPage) {
  // One step leaves e-mail and SMS SENT and WhatsApp PROVIDER_QUEUED.
  approved("pinar@x.example", {"EMAIL", "SMS", "WHATSAPP"});
  advance(step());
  for (int i = 0; i < 3; ++i)
    store().exec("INSERT INTO portal_messages (organization_id, client_id, body_text, created_at) VALUES (1, ?, 'Merhaba', ?)",
                 {clientId("pinar@x.example"), api::isoUtc(context().now().addSecs(-60 * (i + 1)))});
  QStringList seen;
  QString cursor;
  // Six items at two per page take three pages; the cap of ten stops a cursor that never runs out.
  for (int page = 0; page < 10; ++page) {
    const Reply r = call("GET", "/norvak/communication-timeline?limit=2" + (cursor.isEmpty() ? QString() : "&cursor=" + cursor), ayse_);
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
    for (const QJsonValue &v : r.data().toObject().value("items").toArray())
      seen << v.toObject().value("source").toString() + ":" + QString::number(v.toObject().value("id").toInteger()) + ":" +
                  v.toObject().value("status").toString();
    cursor = r.data().toObject().value("nextCursor").toString();
    if (cursor.isEmpty()) break;
  }
  EXPECT_EQ(seen.size(), 6) << seen.join(" ").toStdString();
  EXPECT_EQ(seen.filter("PORTAL:").size(), 3);
  EXPECT_EQ(seen.filter(":RECEIVED").size(), 3);
  // The timeline shows the e-mail and SMS records, SENT in the list, as ACCEPTED.
  EXPECT_EQ(seen.filter(":ACCEPTED").size(), 2);  // e-mail and SMS handed over
  EXPECT_EQ(seen.filter(":PROVIDER_QUEUED").size(), 1);
  // A cursor the service did not issue is refused with 400.
  EXPECT_EQ(call("GET", "/norvak/communication-timeline?cursor=bm90LWEtY3Vyc29y", ayse_).status, 400);
}

TEST_F(DeliveriesTest, TheApprovalQueueAndCreationRequests) {
  // Five pending events, titled "Konu 0" to "Konu 4" in creation order.
  for (int i = 0; i < 5; ++i)
    call("POST", "/norvak/notification-events/manual", ayse_,
         QJsonObject{{"clientId", clientId("pinar@x.example")}, {"title", QString("Konu %1").arg(i)}, {"bodyText", "Metin"}, {"channels", QJsonArray{"EMAIL"}}},
         "q-" + QByteArray::number(i));
  // A document whose drafted notification waits for review, older than every event.
  const qint64 caseId = store().scalar("SELECT id FROM cases WHERE case_number = '2025/738 E.'");
  // The 2020 timestamps make this document's pending approval older than every event.
  const qint64 documentId = store().insert(
      "INSERT INTO documents (organization_id, case_id, title, file_name, file_kind, size_bytes, storage_name, analysis_outcome, processing_at_ms, "
      "ready_at_ms, created_at, updated_at) VALUES (1, ?, 'Bilirkişi raporu', 'rapor.pdf', 'pdf', 1, 'x.pdf', 'READY', 0, 0, ?, ?)",
      {caseId, "2020-01-01T00:00:00.000Z", "2020-01-01T00:00:00.000Z"});
  store().exec("INSERT INTO document_notification_approvals (document_id, summary_version, content_hash, status, created_at) "
               "VALUES (?, 1, 'x', 'PENDING', '2020-01-01T00:00:00.000Z')", {documentId});
  QStringList titles, hrefs;
  QString cursor;
  // Six items at two per page take three pages; the order below is oldest first across all pages.
  for (int page = 0; page < 5; ++page) {
    const Reply r = call("GET", "/norvak/approval-queue?limit=2" + (cursor.isEmpty() ? QString() : "&cursor=" + cursor), ayse_);
    ASSERT_EQ(r.status, 200);
    for (const QJsonValue &v : r.data().toObject().value("items").toArray()) {
      titles << v.toObject().value("kind").toString() + " " + v.toObject().value("title").toString();
      hrefs << v.toObject().value("href").toString();
    }
    cursor = r.data().toObject().value("nextCursor").toString();
    if (cursor.isEmpty()) break;
  }
  EXPECT_EQ(titles, (QStringList{"DOCUMENT Bilirkişi raporu", "NOTIFICATION Konu 0", "NOTIFICATION Konu 1", "NOTIFICATION Konu 2",
                                 "NOTIFICATION Konu 3", "NOTIFICATION Konu 4"}));
  EXPECT_EQ(hrefs.first(), "/app/documents/" + QString::number(documentId) + "/review");
  // A notification item links to its event with by=event.
  EXPECT_TRUE(hrefs.last().startsWith("/app/communications/") && hrefs.last().endsWith("?by=event"));
  // A cursor the service did not issue is refused with 400.
  EXPECT_EQ(call("GET", "/norvak/approval-queue?cursor=" + QUrl::toPercentEncoding("WyJ4IiwwLDFd"), ayse_).status, 400);

  // A lawyer's new client waits for a manager; a stale or repeated decision is refused.
  const QByteArray lawyer = tokenFor("can@a.example");
  // A client created by a lawyer answers 201 but waits as a creation request for a manager.
  const Reply made = call("POST", "/norvak/clients", lawyer, QJsonObject{{"firstName", "Yeni"}, {"lastName", "Müvekkil"}, {"phone", "+905559998877"}},
                          "norvak-client-1");
  ASSERT_EQ(made.status, 201) << made.raw.toStdString();
  const QString id = QString::number(made.data().toObject().value("id").toInteger());
  const Reply requests = call("GET", "/norvak/creation-requests", ayse_);
  ASSERT_EQ(requests.status, 200) << requests.raw.toStdString();
  QJsonObject request;
  for (const QJsonValue &v : requests.data().toArray())
    if (v.toObject().value("id").toString() == id) request = v.toObject();
  ASSERT_EQ(request.value("kind").toString(), "clients");
  // A lawyer may neither list nor decide requests.
  EXPECT_EQ(call("GET", "/norvak/creation-requests", lawyer).status, 403);
  const QString path = "/norvak/creation-requests/clients/" + id + "/decision";
  const QJsonObject decision{{"decision", "APPROVED"}, {"expectedUpdatedAt", request.value("updatedAt")}, {"note", "Kimlik bilgileri doğru."}};
  EXPECT_EQ(call("POST", path, lawyer, decision).status, 403);
  QJsonObject stale = decision;
  stale.insert("expectedUpdatedAt", "2020-01-01T00:00:00.000Z");
  // An expectedUpdatedAt that no longer matches the request is refused as stale.
  EXPECT_EQ(call("POST", path, ayse_, stale).code(), "STALE_REQUEST");
  QJsonObject shortNote = decision;
  shortNote.insert("note", " a ");
  // A note with only one letter between spaces is refused with 400.
  EXPECT_EQ(call("POST", path, ayse_, shortNote).status, 400);
  // The same id under another kind's path answers 404.
  EXPECT_EQ(call("POST", "/norvak/creation-requests/settings/" + id + "/decision", ayse_, decision).status, 404);
  const Reply ok = call("POST", path, tokenFor("mina@a.example"), decision);  // the send approval is not needed here
  ASSERT_EQ(ok.status, 200) << ok.raw.toStdString();
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM clients WHERE id = ? AND approval_status = 'APPROVED'", {id.toLongLong()}), 1);
  // A second decision on the same request is refused.
  EXPECT_EQ(call("POST", path, ayse_, decision).code(), "REQUEST_DECIDED");
}

}  // namespace
