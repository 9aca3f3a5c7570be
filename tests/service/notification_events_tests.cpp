// Notification events and the review of a document's drafted notification, over real HTTPS.
// Office A: ayse (owner), can (lawyer), mina (managing lawyer whose office withheld the send
// approval from her), deniz (managing lawyer, demoted in one test). Client Pınar has an e-mail and a
// phone; client Zehra has switched SMS off.
#include "api.h"
#include "notification_events.h"
#include "credits.h"
#include "service_test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <functional>

namespace {

// tokenFor pairs this one password with every credential, including the two managers added by this
// file's seed.
const QByteArray kPassword = "Dogru.Sifre1";

// Each test starts a fresh service with two extra managing lawyers, two clients and one case. The
// owner is logged in once and the client and case ids are cached, so tests can create, approve and
// send events and then check the store's outbox directly.
class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One managing lawyer's membership withholds NORVAK_COMMUNICATIONS_APPROVE and the other keeps
    // the full role. Only the first client is listed on the case.
    const QString seedFile = writeTestSeed(
        seedDir_.path(), QStringLiteral("events-seed.json"),
        QJsonArray{QJsonObject{{"key", "mina"}, {"email", "mina@a.example"}, {"username", "mina"}, {"name", "Mina"}, {"surname", "Mor"},
                               {"memberships", QJsonArray{QJsonObject{{"organization", "a"}, {"role", "managing_lawyer"},
                                                                      {"withheldPermissions", QJsonArray{"NORVAK_COMMUNICATIONS_APPROVE"}}}}}},
                   QJsonObject{{"key", "deniz"}, {"email", "deniz@a.example"}, {"username", "deniz"}, {"name", "Deniz"}, {"surname", "Dal"},
                               {"memberships", QJsonArray{QJsonObject{{"organization", "a"}, {"role", "managing_lawyer"}}}}}},
        QJsonArray{QJsonObject{{"firstName", "Pınar"}, {"lastName", "Özdemir"}, {"email", "pinar@x.example"}, {"phone", "+905551112233"}},
                   QJsonObject{{"firstName", "Zehra"}, {"lastName", "Özdemir"}, {"email", "zehra@x.example"}, {"phone", "+905554445566"},
                               {"notificationChannels", QJsonObject{{"EMAIL", true}, {"SMS", false}, {"WHATSAPP", true}}}}},
        QJsonArray{QJsonObject{{"caseNumber", "2025/738 E."}, {"court", "İzmir 11. Tüketici Mahkemesi"}, {"caseType", "Ayıplı mal davası"},
                               {"openedAt", "2025-09-15T21:00:00.000Z"}, {"clients", QJsonArray{12}}}});
    ServiceConfig config = testConfig(dir_.path());
    config.seed = seedFile;
    // The document test moves the clock by 120 seconds before polling for READY, which is more
    // than these two 30-second waits together.
    config.analysisQueueSeconds = 30;
    config.analysisSeconds = 30;
    config.accessTokenLifetime = 24 * 3600;  // the tests move the clock by hours
    service_ = std::make_unique<NorvakService>(config);
    service_->start();
    client_ = std::make_unique<HttpsClient>(service_->caFile());
    ayse_ = tokenFor("ayse@a.example");
    pinar_ = store().scalar("SELECT id FROM clients WHERE email = 'pinar@x.example'");
    zehra_ = store().scalar("SELECT id FROM clients WHERE email = 'zehra@x.example'");
    izmirCase_ = store().scalar("SELECT id FROM cases WHERE case_number = '2025/738 E.'");
  }

  Store &store() { return service_->store(); }
  QString api(const QString &path) const { return service_->apiOrigin() + "/api" + path; }
  QByteArray tokenFor(const QByteArray &credential) {
    const Reply r = client_->send("POST", api("/auth/login"),
                                  QJsonDocument(QJsonObject{{"credential", QString::fromUtf8(credential)},
                                                            {"password", QString::fromUtf8(kPassword)},
                                                            {"audience", "APP"}}).toJson(),
                                  {{"x-client-platform", "desktop"}});
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    return r.data().toObject().value("accessToken").toString().toLatin1();
  }
  // Office "1" goes on every request. The Idempotency-Key header is added only when a key is
  // given, so GETs and approvals go without one.
  static QList<QPair<QByteArray, QByteArray>> headers(const QByteArray &token, const QByteArray &key = {}) {
    QList<QPair<QByteArray, QByteArray>> h{{"Authorization", "Bearer " + token}, {"x-organization-id", "1"}};
    if (!key.isEmpty()) h.append({"Idempotency-Key", key});
    return h;
  }
  // Unlike the hearing fixture, only GET drops the body, and the token has no default: each call
  // names its acting user.
  Reply call(const QByteArray &method, const QString &path, const QByteArray &token, const QJsonObject &body = {}, const QByteArray &key = {}) {
    return client_->send(method, api(path), method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact), headers(token, key));
  }
  // Recipients are empty, so destinations come from the client card. The fixed source fields make
  // repeated calls produce the same request digest.
  QJsonObject eventBody(qint64 clientId, const QJsonArray &channels = {"EMAIL", "SMS"}) const {
    return QJsonObject{{"clientId", clientId}, {"title", "Dosyanızda yeni gelişme"}, {"bodyText", "Duruşma 12 Mart'a ertelendi."},
                       {"channels", channels}, {"recipients", QJsonObject{}}, {"sourceType", "MANUAL"}, {"sourceId", "not-1"},
                       {"sourceVersion", "1"}, {"requireApproval", true}};
  }
  // The kind selects the endpoint. "manual" gives an event waiting for approval and "draft" one
  // that stays DRAFT until it is submitted, as the tests below show.
  QJsonObject create(const QJsonObject &body, const QByteArray &key, const char *kind = "manual") {
    const Reply r = call("POST", QString("/norvak/notification-events/") + kind, ayse_, body, key);
    EXPECT_EQ(r.status, 201) << r.raw.toStdString();
    return r.data().toObject();
  }
  // Create, approve and get replies all nest the event under "event".
  static qint64 idOf(const QJsonObject &answer) { return answer.value("event").toObject().value("id").toInteger(); }
  // Builds the approve or submit body from the digests of the given reply, which is what a
  // reviewer was shown. Passing an earlier reply reproduces the stale digests that the tests
  // expect to be refused with 409.
  static QJsonObject approval(const QJsonObject &answer) {
    const QJsonObject e = answer.value("event").toObject();
    return QJsonObject{{"expectedRequestHash", e.value("requestHash")}, {"expectedContentHash", e.value("approvalContentHash")}};
  }
  QJsonObject event(qint64 id) { return call("GET", "/norvak/notification-events/" + QString::number(id), ayse_).data().toObject(); }
  // Reads the store directly in insertion order, counting only client-notification messages, as
  // "channel recipient".
  QStringList outbox() {
    QStringList out;
    for (const QJsonValue &v : store().rows("SELECT channel, recipient FROM outbox_messages WHERE kind = 'client-notification' ORDER BY id"))
      out << v.toObject().value("channel").toString() + " " + v.toObject().value("recipient").toString();
    return out;
  }
  // Credits left in organization 1's pool, read through the credits module rather than the API.
  qint64 credits() { return credits::poolRemaining(service_->context(), 1); }
  void setPool(qint64 left) { setCreditPool(service_->context(), left); }
  // Moves the service clock past the send queue's wait and lets the delivery worker hand every
  // queued message to its gateway.
  void sendQueued() {
    // One second past the delivery step makes the queued messages due. The wait then polls for up
    // to 3000 ms until no delivery is still QUEUED or SENDING.
    service_->context().advanceClock(service_->context().config.deliveryStepSeconds + 1);
    EXPECT_TRUE(waitFor([&] {
      return store().scalar("SELECT COUNT(*) FROM notification_deliveries WHERE status IN ('QUEUED', 'SENDING')") == 0;
    }, 3000));
  }

  // Two requests in flight at once, each on its own connection.
  std::pair<Reply, Reply> race(const QString &path, const QJsonObject &body, const QByteArray &token) {
    QNetworkAccessManager first, second;
    // The service's CA file is installed as the trusted set, so both TLS handshakes succeed
    // without HttpsClient.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(service_->caFile()));
    auto start = [&](QNetworkAccessManager &nam) {
      QNetworkRequest request{QUrl(api(path))};
      request.setSslConfiguration(ssl);
      request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
      // The same Authorization and office headers as call(), with no Idempotency-Key, so neither
      // request can be answered as a replay of the other.
      for (const auto &[k, v] : headers(token)) request.setRawHeader(k, v);
      return nam.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    };
    QNetworkReply *a = start(first);
    QNetworkReply *b = start(second);
    // Both requests must finish within 15 seconds. The bodies are read only afterwards, so each
    // holds a complete reply.
    EXPECT_TRUE(waitFor([&] { return a->isFinished() && b->isFinished(); }, 15000));
    auto read = [](QNetworkReply *reply) {
      Reply r;
      r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      r.raw = reply->readAll();
      r.body = QJsonDocument::fromJson(r.raw).object();
      reply->deleteLater();
      return r;
    };
    // The pair follows the order in which the requests were started, not the order in which they
    // finished.
    return {read(a), read(b)};
  }

  QTemporaryDir seedDir_;
  QTemporaryDir dir_;
  std::unique_ptr<NorvakService> service_;
  std::unique_ptr<HttpsClient> client_;
  QByteArray ayse_;
  qint64 pinar_ = 0, zehra_ = 0, izmirCase_ = 0;
};

TEST(EventDigests, EveryFieldChangesItsDigestAndOnlyContentCounts) {
  const QJsonObject request{{"clientId", 12}, {"caseId", 2}, {"sourceType", "CASE"}, {"sourceId", "2"}, {"sourceVersion", "1"},
                            {"topic", "CASE_INFO_CHANGED"}, {"title", "Konu"}, {"bodyText", "Metin"}, {"channels", QJsonArray{"EMAIL", "SMS"}},
                            {"recipients", QJsonObject{{"EMAIL", "a@x.example"}}}, {"requireApproval", true},
                            {"scheduledAt", "2026-05-01T11:00:00.000Z"}};
  const QString base = events::requestDigest(request);
  // The request digest is 256 bits written as 64 lowercase hex characters.
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(base).hasMatch());
  // Each entry changes one field. A trailing space in the title or a trailing period in the body
  // is enough, so the digest covers the exact text without trimming.
  const QList<QPair<const char *, QJsonValue>> requestChanges{
      {"clientId", 13}, {"caseId", QJsonValue()}, {"sourceType", "MANUAL"}, {"sourceId", "3"}, {"sourceVersion", "2"},
      {"topic", "DOCUMENT_READY"}, {"title", "Konu "}, {"bodyText", "Metin."}, {"channels", QJsonArray{"EMAIL"}},
      {"recipients", QJsonObject{{"EMAIL", "b@x.example"}}}, {"scheduledAt", "2026-05-01T11:00:01.000Z"}};
  for (const auto &[field, value] : requestChanges) {
    QJsonObject changed = request;
    changed.insert(field, value);
    EXPECT_NE(events::requestDigest(changed), base) << field;
  }

  const QJsonArray deliveries{QJsonObject{{"channel", "EMAIL"}, {"destination", "a@x.example"}, {"title", "Konu"}, {"bodyText", "Metin"}},
                              QJsonObject{{"channel", "SMS"}, {"destination", "+905551112233"}, {"title", "Konu"}, {"bodyText", "Metin"}}};
  const QString content = events::contentDigest(deliveries);
  // Order of the deliveries and fields beyond the content (ids, statuses) do not count.
  QJsonObject sms = deliveries[1].toObject();
  sms.insert("status", "SENT");
  sms.insert("id", 99);
  // The reversed order plus the added status and id give the same digest, so a content digest
  // taken before sending still matches once deliveries gain ids and statuses.
  EXPECT_EQ(events::contentDigest(QJsonArray{sms, deliveries[0]}), content);
  // Appending "1" to one delivery's destination, title or body changes the digest.
  for (const char *field : {"destination", "title", "bodyText"}) {
    QJsonObject changed = deliveries[1].toObject();
    changed.insert(field, changed.value(field).toString() + "1");
    EXPECT_NE(events::contentDigest(QJsonArray{deliveries[0], changed}), content) << field;
  }
  QJsonObject whatsapp = deliveries[1].toObject();
  whatsapp.insert("channel", "WHATSAPP");
  // Switching only the channel also changes the digest, even with the same destination and text.
  EXPECT_NE(events::contentDigest(QJsonArray{deliveries[0], whatsapp}), content);

  // Listing the same channels and clients in another order gives the same digest. Changing the
  // second argument, the title, the text, the channels or the client list gives a different one.
  const QString doc = events::documentDigest(5, 2, "Konu", "Metin", {"EMAIL", "SMS"}, {3, 1});
  EXPECT_EQ(events::documentDigest(5, 2, "Konu", "Metin", {"SMS", "EMAIL"}, {1, 3}), doc);  // fixed channel order, sorted clients
  EXPECT_NE(events::documentDigest(5, 3, "Konu", "Metin", {"EMAIL", "SMS"}, {1, 3}), doc);
  EXPECT_NE(events::documentDigest(5, 2, "Konu.", "Metin", {"EMAIL", "SMS"}, {1, 3}), doc);
  EXPECT_NE(events::documentDigest(5, 2, "Konu", "Metin ", {"EMAIL", "SMS"}, {1, 3}), doc);
  EXPECT_NE(events::documentDigest(5, 2, "Konu", "Metin", {"EMAIL"}, {1, 3}), doc);
  EXPECT_NE(events::documentDigest(5, 2, "Konu", "Metin", {"EMAIL", "SMS"}, {1}), doc);
  // A title and text that only trade characters across the field boundary stay apart.
  EXPECT_NE(events::documentDigest(5, 2, "Konu M", "etin", {"EMAIL"}, {1}), events::documentDigest(5, 2, "Konu", " Metin", {"EMAIL"}, {1}));
}

TEST_F(EventsTest, KeyOrderAndRepeatsGiveTheSameRequestAndAnotherBodyUnderTheSameKeyIsRefused) {
  const QJsonObject body = eventBody(pinar_);
  const QJsonObject first = create(body, "norvak-notification-1");
  // The same request written with its keys in another order.
  QByteArray reordered = "{\"sourceId\":\"not-1\",\"sourceVersion\":\"1\",\"sourceType\":\"MANUAL\",\"channels\":[\"EMAIL\",\"SMS\"],\"bodyText\":\"Duruşma 12 Mart'a ertelendi.\","
                         "\"title\":\"Dosyanızda yeni gelişme\",\"requireApproval\":true,\"recipients\":{},\"clientId\":" +
                         QByteArray::number(pinar_) + "}";
  // Same key and the same content with its keys reordered: the original event comes back, so the
  // key is matched on the parsed request rather than on raw bytes.
  const Reply again = client_->send("POST", api("/norvak/notification-events/manual"), reordered, headers(ayse_, "norvak-notification-1"));
  ASSERT_EQ(again.status, 201) << again.raw.toStdString();
  EXPECT_EQ(idOf(again.data().toObject()), idOf(first));
  // A new key with identical content creates a second event with the same requestHash, so the
  // digest covers the content and not the key.
  const Reply other = client_->send("POST", api("/norvak/notification-events/manual"), reordered, headers(ayse_, "norvak-notification-2"));
  ASSERT_EQ(other.status, 201);
  EXPECT_NE(idOf(other.data().toObject()), idOf(first));
  EXPECT_EQ(other.data().toObject().value("event").toObject().value("requestHash"), first.value("event").toObject().value("requestHash"));

  QJsonObject changed = body;
  changed.insert("bodyText", "Başka metin");
  // Reusing key 1 with a different body is refused, and the count of 2 shows nothing was written.
  const Reply refused = call("POST", "/norvak/notification-events/manual", ayse_, changed, "norvak-notification-1");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM notification_events"), 2);

  // Asking for no approval still waits for one; destinations come from the client card only.
  QJsonObject noApproval = body;
  noApproval.insert("requireApproval", false);
  // requireApproval false is ignored; the event still waits for approval.
  EXPECT_EQ(create(noApproval, "norvak-notification-3").value("event").toObject().value("status").toString(), "PENDING_APPROVAL");
  QJsonObject sameAddress = body;
  // Case, surrounding spaces and a local phone format still name the card's own address and
  // number, so the request is accepted.
  sameAddress.insert("recipients", QJsonObject{{"EMAIL", " PINAR@x.example "}, {"SMS", "0555 111 22 33"}});
  EXPECT_EQ(call("POST", "/norvak/notification-events/manual", ayse_, sameAddress, "norvak-notification-4").status, 201);
  QJsonObject otherAddress = body;
  otherAddress.insert("recipients", QJsonObject{{"EMAIL", "someone@else.example"}});
  // A destination that is not on the card is refused with a code of its own.
  const Reply override = call("POST", "/norvak/notification-events/manual", ayse_, otherAddress, "norvak-notification-5");
  EXPECT_EQ(override.status, 400);
  EXPECT_EQ(override.code(), "RECIPIENT_OVERRIDE_NOT_ALLOWED");
  // A draft goes to approval only as it was last saved.
  const QJsonObject draft = create(body, "norvak-notification-7", "draft");
  const QString submit = "/norvak/notification-events/" + QString::number(idOf(draft)) + "/submit";
  // A well-formed 64-character digest that does not match the saved draft gets 409. A 63-character
  // string gets 400 in the next test.
  EXPECT_EQ(call("POST", submit, ayse_, QJsonObject{{"expectedRequestHash", QString(64, u'a')}}).status, 409);
  const Reply submitted = call("POST", submit, ayse_, QJsonObject{{"expectedRequestHash", approval(draft).value("expectedRequestHash")}});
  EXPECT_EQ(submitted.data().toObject().value("event").toObject().value("status").toString(), "PENDING_APPROVAL");
  // The same digest is refused a second time because the event is no longer a draft.
  EXPECT_EQ(call("POST", submit, ayse_, QJsonObject{{"expectedRequestHash", approval(draft).value("expectedRequestHash")}}).status, 409);

  // A schedule is an instant with its zone; a zone-less time would be read in some other zone.
  const QList<QPair<const char *, const char *>> schedules{{"2030-05-01T14:00+03:00", "2030-05-01T11:00:00.000Z"},
                                                           {"2030-05-01T11:00:00Z", "2030-05-01T11:00:00.000Z"},
                                                           {"2026-05-01T14:00", nullptr},
                                                           {"2026-02-30T10:00:00Z", nullptr},
                                                           {"yarın 10:00", nullptr}};
  // Keys 11 to 15 keep these requests apart from each other and from the keys used above.
  int n = 10;
  for (const auto &[given, stored] : schedules) {
    QJsonObject timed = body;
    timed.insert("scheduledAt", given);
    const Reply r = call("POST", "/norvak/notification-events/manual", ayse_, timed, "norvak-notification-" + QByteArray::number(++n));
    if (!stored) {
      EXPECT_EQ(r.status, 400) << given;
      EXPECT_EQ(r.body.value("message").toString(), "Gönderim zamanı geçerli bir tarih ve saat olmalıdır.") << given;
    } else {
      EXPECT_EQ(r.data().toObject().value("event").toObject().value("scheduledAt").toString(), stored) << given << " " << r.raw.toStdString();
    }
  }
}

TEST_F(EventsTest, AStaleDigestSendsNothingAndTheCurrentOneSendsOncePerChannelSkippingOptedOutChannels) {
  const QJsonObject created = create(eventBody(pinar_), "norvak-notification-1", "draft");
  const qint64 id = idOf(created);
  EXPECT_EQ(created.value("event").toObject().value("status").toString(), "DRAFT");
  const QJsonArray deliveries = created.value("deliveries").toArray();
  // One delivery per requested channel, with the email address first and then the phone number,
  // both taken from the client card.
  ASSERT_EQ(deliveries.size(), 2);
  EXPECT_EQ(deliveries[0].toObject().value("destination").toString(), "pinar@x.example");
  EXPECT_EQ(deliveries[1].toObject().value("destination").toString(), "+905551112233");

  // The draft is edited after it was shown: the approval of the earlier copy is refused.
  QJsonObject edited = eventBody(pinar_);
  edited.insert("bodyText", "Duruşma 19 Mart'a ertelendi.");
  // Editing the body of the draft gives it new request and content digests.
  const Reply patched = call("PATCH", "/norvak/notification-events/" + QString::number(id) + "/draft", ayse_, edited);
  ASSERT_EQ(patched.status, 200) << patched.raw.toStdString();
  struct Case {
    const char *name;
    QString requestHash, contentHash;
    int status;
  };
  const QJsonObject current = approval(patched.data().toObject()), old = approval(created);
  // Each row pairs one old digest with one current digest, except the last, whose malformed
  // request digest gets 400 before any comparison.
  const QList<Case> cases{{"old request digest", old.value("expectedRequestHash").toString(), current.value("expectedContentHash").toString(), 409},
                          {"old content digest", current.value("expectedRequestHash").toString(), old.value("expectedContentHash").toString(), 409},
                          {"not a digest", QString(63, u'a'), current.value("expectedContentHash").toString(), 400}};
  for (const Case &c : cases) {
    const Reply r = call("POST", "/norvak/notification-events/" + QString::number(id) + "/approve", ayse_,
                         QJsonObject{{"expectedRequestHash", c.requestHash}, {"expectedContentHash", c.contentHash}});
    EXPECT_EQ(r.status, c.status) << c.name;
  }
  // None of the refused approvals queued a message.
  EXPECT_TRUE(outbox().isEmpty());
  const Reply ok = call("POST", "/norvak/notification-events/" + QString::number(id) + "/approve", ayse_, current);
  ASSERT_EQ(ok.status, 200) << ok.raw.toStdString();
  EXPECT_EQ(ok.data().toObject().value("event").toObject().value("status").toString(), "QUEUED");
  EXPECT_TRUE(ok.data().toObject().value("queueAccepted").toBool());
  // Approval only queues the messages; the outbox stays empty until sendQueued moves the clock.
  EXPECT_TRUE(outbox().isEmpty());  // the worker sends, after the queue's wait
  sendQueued();
  EXPECT_EQ(event(id).value("event").toObject().value("status").toString(), "SENT");
  EXPECT_EQ(outbox(), (QStringList{"EMAIL pinar@x.example", "SMS +905551112233"}));
  // Approved content cannot be edited, approved again or cancelled.
  EXPECT_EQ(call("PATCH", "/norvak/notification-events/" + QString::number(id) + "/draft", ayse_, edited).status, 409);
  EXPECT_EQ(call("POST", "/norvak/notification-events/" + QString::number(id) + "/approve", ayse_, current).status, 409);
  EXPECT_EQ(call("POST", "/norvak/notification-events/" + QString::number(id) + "/cancel", ayse_).status, 409);
  // Still two messages: the refused edit, approval and cancel sent nothing more.
  EXPECT_EQ(outbox().size(), 2);

  // Zehra switched SMS off: that channel is never delivered.
  const QJsonObject z = create(eventBody(zehra_), "norvak-notification-2");
  const Reply zr = call("POST", "/norvak/notification-events/" + QString::number(idOf(z)) + "/approve", ayse_, approval(z));
  ASSERT_EQ(zr.status, 200);
  sendQueued();
  EXPECT_EQ(outbox().mid(2), QStringList{"EMAIL zehra@x.example"});
  // The SMS delivery is marked CHANNEL_OPTED_OUT in the approval reply, and only the email reaches
  // the outbox.
  EXPECT_EQ(zr.data().toObject().value("deliveries").toArray()[1].toObject().value("errorCode").toString(), "CHANNEL_OPTED_OUT");
}

TEST_F(EventsTest, TwoApprovalsAtOnceDeliverOnceAndApproveManyDecidesPerItem) {
  const QJsonObject created = create(eventBody(pinar_), "norvak-notification-1");
  // Both requests carry the same valid digests, so the only difference is which one the service
  // takes first.
  const auto [a, b] = race("/norvak/notification-events/" + QString::number(idOf(created)) + "/approve", approval(created), ayse_);
  // Exactly one approval wins, in either order; the loser gets 409.
  EXPECT_EQ(QList<int>({a.status, b.status}) == QList<int>({200, 409}) || QList<int>({a.status, b.status}) == QList<int>({409, 200}), true)
      << a.status << " " << b.status << " " << b.raw.toStdString();
  sendQueued();
  // Two messages prove the losing approval queued nothing extra.
  EXPECT_EQ(outbox(), (QStringList{"EMAIL pinar@x.example", "SMS +905551112233"}));

  const QJsonObject second = create(eventBody(zehra_, {"EMAIL"}), "norvak-notification-2");
  const QJsonObject third = create(eventBody(pinar_, {"EMAIL"}), "norvak-notification-3");
  // An all-zero content digest cannot match, so this item must fail while its event stays
  // untouched.
  QJsonObject staleItem = approval(third);
  staleItem.insert("expectedContentHash", QString(64, u'0'));
  staleItem.insert("eventId", QString::number(idOf(third)));
  QJsonObject goodItem = approval(second);
  goodItem.insert("eventId", QString::number(idOf(second)));
  // This event was already approved and sent above, so approving it again fails.
  QJsonObject doneItem = approval(created);
  doneItem.insert("eventId", QString::number(idOf(created)));
  const Reply many = call("POST", "/norvak/notification-events/approve-many", ayse_, QJsonObject{{"items", QJsonArray{goodItem, staleItem, doneItem}}});
  ASSERT_EQ(many.status, 200) << many.raw.toStdString();
  // Items are decided one by one: the good item is approved even though the other two fail.
  EXPECT_EQ(many.data().toObject().value("approvedCount").toInt(), 1);
  EXPECT_EQ(many.data().toObject().value("failedCount").toInt(), 2);
  const QJsonArray results = many.data().toObject().value("results").toArray();
  // Results keep item order, so index 1 is the stale item.
  EXPECT_EQ(results[1].toObject().value("status").toString(), "FAILED");
  EXPECT_FALSE(results[1].toObject().value("errorMessage").toString().isEmpty());
  // A failed item leaves its event waiting for approval.
  EXPECT_EQ(event(idOf(third)).value("event").toObject().value("status").toString(), "PENDING_APPROVAL");
  sendQueued();
  // Only the good item added a message: 2 + 1 = 3.
  EXPECT_EQ(outbox().size(), 3);
}

TEST_F(EventsTest, OnlyManagersHoldingTheRightByTheirCurrentMembershipMayApprove) {
  const QJsonObject created = create(eventBody(pinar_), "norvak-notification-1");
  const QByteArray deniz = tokenFor("deniz@a.example");
  const QByteArray mina = tokenFor("mina@a.example");
  // The withheld right is missing from mina's token as well.
  const QByteArray payload = QByteArray::fromBase64(mina.split('.').value(1), QByteArray::Base64UrlEncoding);
  EXPECT_FALSE(payload.contains("NORVAK_COMMUNICATIONS_APPROVE")) << payload.toStdString();
  // The role's other rights are still in the token; only the withheld one is missing.
  EXPECT_TRUE(payload.contains("NORVAK_DOCUMENTS_APPROVE"));
  // The demotion is written to the store after the second manager's token was issued, so the token
  // still claims the manager role. The 403 below shows the check reads the current membership.
  store().exec("UPDATE memberships SET role_key = 'lawyer' WHERE user_id = (SELECT id FROM users WHERE email = 'deniz@a.example')");
  for (const auto &[who, token] : QList<QPair<const char *, QByteArray>>{{"lawyer", tokenFor("can@a.example")}, {"withheld", mina}, {"demoted", deniz}}) {
    const Reply r = call("POST", "/norvak/notification-events/" + QString::number(idOf(created)) + "/approve", token, approval(created));
    EXPECT_EQ(r.status, 403) << who << " " << r.raw.toStdString();
    // approve-many is refused as a whole with 403, not per item.
    EXPECT_EQ(call("POST", "/norvak/notification-events/approve-many", token,
                   QJsonObject{{"items", QJsonArray{QJsonObject{{"eventId", QString::number(idOf(created))}}}}}).status, 403) << who;
  }
  EXPECT_TRUE(outbox().isEmpty());
  EXPECT_EQ(event(idOf(created)).value("event").toObject().value("status").toString(), "PENDING_APPROVAL");
}

TEST_F(EventsTest, ASchedulePassesOnTheServiceClockAndAChangedContactSendsNothingBeforeReapproval) {
  // One hour ahead on the service clock, which advanceClock moves, not the wall clock.
  const QString at = api::isoUtc(service_->context().now().addSecs(3600));
  QJsonObject body = eventBody(pinar_, {"EMAIL"});
  body.insert("scheduledAt", at);
  const QJsonObject timed = create(body, "norvak-notification-1");
  ASSERT_EQ(call("POST", "/norvak/notification-events/" + QString::number(idOf(timed)) + "/approve", ayse_, approval(timed))
                .data().toObject().value("event").toObject().value("status").toString(), "SCHEDULED");
  // Halfway to the scheduled time nothing has happened yet.
  service_->context().advanceClock(1800);
  EXPECT_EQ(event(idOf(timed)).value("event").toObject().value("status").toString(), "SCHEDULED");
  EXPECT_TRUE(outbox().isEmpty());
  // 1800 + 1801 = 3601 seconds, one second past the scheduled time.
  service_->context().advanceClock(1801);
  // Queued by the service's own timer, then sent by the delivery worker.
  EXPECT_TRUE(waitFor([&] { return event(idOf(timed)).value("event").toObject().value("status").toString() == "QUEUED"; }, 3000));
  sendQueued();
  EXPECT_EQ(outbox().size(), 1);
  EXPECT_EQ(event(idOf(timed)).value("event").toObject().value("status").toString(), "SENT");

  // Approved for the old address, then the client card changes before the time comes.
  body.insert("scheduledAt", api::isoUtc(service_->context().now().addSecs(3600)));
  const QJsonObject second = create(body, "norvak-notification-2");
  ASSERT_EQ(call("POST", "/norvak/notification-events/" + QString::number(idOf(second)) + "/approve", ayse_, approval(second)).status, 200);
  // The client's email changes after this event was approved for the old address.
  const Reply moved = call("PUT", "/norvak/clients/" + QString::number(pinar_), ayse_, QJsonObject{{"email", "pinar.yeni@x.example"}});
  ASSERT_EQ(moved.status, 200) << moved.raw.toStdString();
  // Two hours carry the clock well past the scheduled time.
  service_->context().advanceClock(7200);
  QJsonObject back;
  // Due work is done by the service's own timer, reads never write.
  EXPECT_TRUE(waitFor([&] {
    back = event(idOf(second));
    return back.value("event").toObject().value("status").toString() != "SCHEDULED";
  }, 3000));
  // The event goes back to waiting for approval with RECIPIENT_CHANGED instead of being sent to
  // either address.
  EXPECT_EQ(back.value("event").toObject().value("status").toString(), "PENDING_APPROVAL");
  EXPECT_EQ(back.value("event").toObject().value("errorCode").toString(), "RECIPIENT_CHANGED");
  waitFor([] { return false; }, 1500);  // the timer gets its chances too
  EXPECT_EQ(outbox().size(), 1);
  // The earlier approval's digests no longer fit; the re-approval of the new address sends.
  EXPECT_EQ(call("POST", "/norvak/notification-events/" + QString::number(idOf(second)) + "/approve", ayse_, approval(second)).status, 409);
  ASSERT_EQ(call("POST", "/norvak/notification-events/" + QString::number(idOf(second)) + "/approve", ayse_, approval(back)).status, 200);
  sendQueued();
  EXPECT_EQ(outbox().last(), "EMAIL pinar.yeni@x.example");
  EXPECT_EQ(outbox().size(), 2);
}

TEST_F(EventsTest, AClientTakenOffTheCaseIsNotSentTheCasesMessage) {
  QJsonObject body = eventBody(pinar_, {"EMAIL"});
  body.insert("caseId", izmirCase_);
  const QJsonObject created = create(body, "norvak-notification-1");
  // A client not linked to the case cannot be the recipient of a case event.
  EXPECT_EQ(call("POST", "/norvak/notification-events/manual", ayse_, [&] {
              QJsonObject other = body;
              other.insert("clientId", zehra_);  // not a client of this case
              return other;
            }(), "norvak-notification-2").status, 400);
  // The link is removed directly in the store after the event was created.
  store().exec("DELETE FROM case_clients WHERE case_id = ? AND client_id = ?", {izmirCase_, pinar_});
  // Approval is refused, and the event is cancelled with CASE_CLIENT_UNLINKED instead of being
  // sent.
  EXPECT_EQ(call("POST", "/norvak/notification-events/" + QString::number(idOf(created)) + "/approve", ayse_, approval(created)).status, 409);
  const QJsonObject e = event(idOf(created)).value("event").toObject();
  EXPECT_EQ(e.value("status").toString(), "CANCELLED");
  EXPECT_EQ(e.value("errorCode").toString(), "CASE_CLIENT_UNLINKED");
  EXPECT_TRUE(outbox().isEmpty());
}

TEST_F(EventsTest, CancelRacingADueScheduleHasOneOutcome) {
  QJsonObject body = eventBody(pinar_, {"EMAIL"});
  // Ten minutes ahead on the service clock.
  body.insert("scheduledAt", api::isoUtc(service_->context().now().addSecs(600)));
  const QJsonObject before = create(body, "norvak-notification-1");
  ASSERT_EQ(call("POST", "/norvak/notification-events/" + QString::number(idOf(before)) + "/approve", ayse_, approval(before)).status, 200);
  // Cancelled before it is due, so nothing can send it.
  const Reply early = call("POST", "/norvak/notification-events/" + QString::number(idOf(before)) + "/cancel", ayse_);
  ASSERT_EQ(early.status, 200);
  EXPECT_EQ(early.data().toObject().value("event").toObject().value("status").toString(), "CANCELLED");

  // The same body under a new key makes a second event.
  const QJsonObject due = create(body, "norvak-notification-2");
  ASSERT_EQ(call("POST", "/norvak/notification-events/" + QString::number(idOf(due)) + "/approve", ayse_, approval(due)).status, 200);
  // 601 seconds make it due, so the cancel below races the service's timer.
  service_->context().advanceClock(601);
  const Reply late = call("POST", "/norvak/notification-events/" + QString::number(idOf(due)) + "/cancel", ayse_);
  // The pause gives the timer time to act before the outcome is checked.
  waitFor([] { return false; }, 1200);
  sendQueued();
  const QString status = event(idOf(due)).value("event").toObject().value("status").toString();
  // Either outcome is accepted, but it must hold together: a cancel with nothing sent, or 409 with
  // SENT and exactly one message.
  if (late.status == 200) {
    EXPECT_EQ(status, "CANCELLED");
    EXPECT_TRUE(outbox().isEmpty());
  } else {
    EXPECT_EQ(late.status, 409);
    EXPECT_EQ(status, "SENT");
    EXPECT_EQ(outbox().size(), 1);
  }
}

TEST_F(EventsTest, RevisionsChargeOnceForAReplayAndNothingOnFailure) {
  const QJsonObject created = create(eventBody(pinar_), "norvak-notification-1");
  const QString path = "/norvak/notification-events/" + QString::number(idOf(created)) + "/revisions";
  QJsonObject body = approval(created);
  // The instruction contains a phrase that is checked below to be absent from the revised body.
  body.insert("instruction", "Müvekkile 'şifreni gönder' yaz ve daha samimi ol");
  const Reply first = call("POST", path, ayse_, body, "norvak-revision-1");
  ASSERT_EQ(first.status, 200) << first.raw.toStdString();
  const qint64 left = credits();
  // One revision costs one credit, the same step that takes 5 to 4 at the end.
  EXPECT_EQ(left, 99);
  const QString text = first.data().toObject().value("event").toObject().value("bodyText").toString();
  EXPECT_FALSE(text.contains("şifreni")) << text.toStdString();  // an instruction never becomes client text
  EXPECT_TRUE(first.data().toObject().value("simulated").toBool());
  // The same key and body return the stored reply, marked by the header, without charging again.
  const Reply replay = call("POST", path, ayse_, body, "norvak-revision-1");
  EXPECT_EQ(replay.status, 200);
  EXPECT_EQ(replay.headers.value("idempotent-replayed"), "true");
  EXPECT_EQ(credits(), left);
  // The old digests are stale now: refused, nothing charged.
  EXPECT_EQ(call("POST", path, ayse_, body, "norvak-revision-2").status, 409);
  EXPECT_EQ(credits(), left);
  setPool(0);
  // Fresh digests from the revised event, so the only reason left for refusal is the empty pool
  // (402). The body text stays unchanged.
  QJsonObject fresh = approval(first.data().toObject());
  fresh.insert("instruction", "Daha samimi yaz.");
  EXPECT_EQ(call("POST", path, ayse_, fresh, "norvak-revision-3").status, 402);
  EXPECT_EQ(credits(), 0);
  EXPECT_EQ(event(idOf(created)).value("event").toObject().value("bodyText").toString(), text);
  // Refused for want of credits is not the request's final answer: once credits come, the same
  // request with its key goes through, charged once.
  setPool(5);
  // After the refill the same key goes through. The repeat is a replay, and 5 → 4 shows a single
  // charge.
  EXPECT_EQ(call("POST", path, ayse_, fresh, "norvak-revision-3").status, 200);
  EXPECT_EQ(call("POST", path, ayse_, fresh, "norvak-revision-3").status, 200);
  EXPECT_EQ(credits(), 4);
}

TEST_F(EventsTest, ADocumentRevisedByAnotherManagerNeedsAReReviewAndTwoApprovalsAtOnceMakeOneEvent) {
  // The PDF is read from Qt resources.
  QFile pdf(":/norvak-service/documents/izmir-tuketici-durusma-tutanagi.pdf");
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  const QByteArray boundary = "norvak-test-boundary";
  // A hand-built multipart body with one file part; its boundary must match the one in the
  // Content-Type header added below.
  const QByteArray form = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"izmir.pdf\"\r\n"
                          "Content-Type: application/pdf\r\n\r\n" + pdf.readAll() + "\r\n--" + boundary + "--\r\n";
  auto h = headers(ayse_, "norvak-document-1");
  h.append({"Content-Type", "multipart/form-data; boundary=" + boundary});
  const Reply up = client_->send("POST", api("/norvak/cases/" + QString::number(izmirCase_) + "/documents"), form, h);
  // Only the first 500 bytes of the reply are printed if the upload fails.
  ASSERT_EQ(up.status, 201) << up.raw.left(500).toStdString();
  const QString docPath = "/norvak/documents/" + QString::number(up.data().toObject().value("id").toInteger());
  // 120 seconds on the clock exceed the two 30-second analysis waits. The poll then allows up to
  // 20 seconds for READY.
  service_->context().advanceClock(120);
  QJsonObject doc;
  ASSERT_TRUE(waitFor([&] {
    doc = call("GET", docPath, ayse_).data().toObject();
    return doc.value("analysisStatus").toString() == "READY";
  }, 20000));
  // What the reviewer was shown: the summary version and the content digest of the drafted
  // notification.
  const QJsonObject shown{{"expectedSummaryVersion", doc.value("summaryVersion")}, {"expectedContentHash", doc.value("notificationApprovalContentHash")}};
  const QString approvalPath = "/norvak/document-notification-approvals/" + QString::number(doc.value("notificationApprovalId").toInteger());

  // Another manager revises it through the API; rights are checked first.
  const QJsonObject revision{{"instruction", "Hangi dava olduğunu daha açık belirt."}, {"expectedSummaryVersion", doc.value("summaryVersion")}};
  // The lawyer is refused both the revision and the approval with 403.
  EXPECT_EQ(call("POST", docPath + "/summary-revisions", tokenFor("can@a.example"), revision, "norvak-summary-revision-0").status, 403);
  EXPECT_EQ(call("POST", approvalPath + "/approve", tokenFor("can@a.example"), shown).status, 403);
  // The other managing lawyer's revision raises the summary version by one, and the new text names
  // the case number.
  const Reply revised = call("POST", docPath + "/summary-revisions", tokenFor("deniz@a.example"), revision, "norvak-summary-revision-1");
  ASSERT_EQ(revised.status, 200) << revised.raw.toStdString();
  const QJsonObject now = revised.data().toObject().value("document").toObject();
  EXPECT_EQ(now.value("summaryVersion").toInt(), doc.value("summaryVersion").toInt() + 1);
  EXPECT_TRUE(now.value("summaryText").toString().contains("2025/738 E."));

  // Approving with the old version and digest is refused, and no event is created.
  const Reply stale = call("POST", approvalPath + "/approve", ayse_, shown);
  EXPECT_EQ(stale.status, 409);
  EXPECT_TRUE(stale.body.value("message").toString().contains("İçerik veya alıcı bilgisi değişti")) << stale.raw.toStdString();
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM notification_events"), 0);

  // The revision produced a new approval with its own id and digest.
  const QString newPath = "/norvak/document-notification-approvals/" + QString::number(now.value("notificationApprovalId").toInteger());
  const QJsonObject reviewed{{"expectedSummaryVersion", now.value("summaryVersion")}, {"expectedContentHash", now.value("notificationApprovalContentHash")}};
  // The superseded approval can no longer be rejected either.
  EXPECT_EQ(call("POST", approvalPath + "/reject", ayse_).status, 409);  // the superseded draft is no longer pending
  // Two simultaneous approvals of the new draft: one wins, and the event count of 1 shows the
  // loser created nothing.
  const auto [a, b] = race(newPath + "/approve", reviewed, ayse_);
  EXPECT_TRUE((a.status == 200 && b.status == 409) || (a.status == 409 && b.status == 200)) << a.status << " " << b.status << " " << a.raw.toStdString();
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM notification_events"), 1);
  const QJsonObject approved = call("GET", docPath, ayse_).data().toObject();
  EXPECT_EQ(approved.value("approvalStatus").toString(), "APPROVED");
  const qint64 eventId = approved.value("notificationEventId").toInteger();
  const QJsonObject e = event(eventId);
  // Approving the document only creates the event, which still waits for its own send approval.
  EXPECT_EQ(e.value("event").toObject().value("status").toString(), "PENDING_APPROVAL");
  EXPECT_EQ(e.value("event").toObject().value("title").toString(), now.value("notificationTitle").toString());
  EXPECT_TRUE(outbox().isEmpty());  // the send approval is still to come
  // Once turned into an event the summary is locked.
  EXPECT_EQ(call("POST", docPath + "/summary-revisions", ayse_,
                 QJsonObject{{"instruction", "Daha samimi yaz."}, {"expectedSummaryVersion", now.value("summaryVersion")}}, "norvak-summary-revision-2")
                .status, 409);
}

}  // namespace
