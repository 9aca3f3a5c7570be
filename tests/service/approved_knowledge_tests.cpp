// Approved knowledge and approved translations over real HTTPS: the knowledge a released Turkish
// notification becomes, the simulated translator on the service clock, keys, revisions and their
// limit, stale fingerprints, rights, and the way from an approved translation through the send
// approval to the outbox.
// Office A: ayse (owner), can (lawyer), emre (member), mina (managing lawyer without the send
// approval). Pınar is the client of case 2025/901 E.; Ozan is a client of the office outside it.
#include "api.h"
#include "areas.h"
#include "crypto.h"
#include "service_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

namespace {

// Every seeded user logs in with this password, and tokenFor sends it with whichever credential it
// is given.
const QByteArray kPassword = "Dogru.Sifre1";

class ApprovedKnowledgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed adds mina, a managing lawyer whose NORVAK_COMMUNICATIONS_APPROVE permission is
    // withheld, and emre, a plain member, to organization a. It also adds two clients and one
    // case.
    const QString seed = writeTestSeed(
        seedDir_.path(), QStringLiteral("knowledge-seed.json"),
        QJsonArray{QJsonObject{{"key", "mina"}, {"email", "mina@a.example"}, {"username", "mina"}, {"name", "Mina"}, {"surname", "Mor"},
                               {"memberships", QJsonArray{QJsonObject{{"organization", "a"}, {"role", "managing_lawyer"},
                                                                      {"withheldPermissions", QJsonArray{"NORVAK_COMMUNICATIONS_APPROVE"}}}}}},
                   QJsonObject{{"key", "emre"}, {"email", "emre@a.example"}, {"username", "emre"}, {"name", "Emre"}, {"surname", "Ak"},
                               {"memberships", QJsonArray{QJsonObject{{"organization", "a"}, {"role", "member"}}}}}},
        QJsonArray{QJsonObject{{"firstName", "Pınar"}, {"lastName", "Deneme"}, {"email", "pinar@x.example"}, {"phone", "+905551112233"}},
                   QJsonObject{{"firstName", "Ozan"}, {"lastName", "Deneme"}, {"email", "ozan@x.example"}, {"phone", "+905551112244"}}},
        QJsonArray{QJsonObject{{"caseNumber", "2025/901 E."}, {"court", "İzmir 3. Asliye Hukuk"}, {"caseType", "Alacak"},
                               {"openedAt", "2025-09-15T21:00:00.000Z"}, {"clients", QJsonArray{12}}}});
    // Each test gets its own data directory and therefore a fresh service and store.
    ServiceConfig config = testConfig(dir_.path());
    config.seed = seed;
    // Access tokens are given a lifetime of 24 hours.
    config.accessTokenLifetime = 24 * 3600;
    service_ = std::make_unique<NorvakService>(config);
    service_->start();
    // The client is built with the service's CA file so that HTTPS calls to it verify.
    client_ = std::make_unique<HttpsClient>(service_->caFile());
    ayse_ = tokenFor("ayse@a.example");
    // The seeded ids are read back from the store after start, because the service assigns them.
    pinar_ = store().scalar("SELECT id FROM clients WHERE email = 'pinar@x.example'");
    ozan_ = store().scalar("SELECT id FROM clients WHERE email = 'ozan@x.example'");
    case_ = store().scalar("SELECT id FROM cases WHERE case_number = '2025/901 E.'");
  }

  Store &store() { return service_->store(); }
  ServiceContext &context() { return service_->context(); }
  QString api(const QString &path) const { return service_->apiOrigin() + "/api" + path; }
  // Logs in with the APP audience and the desktop platform header and returns the access token; a
  // failed login records a failure and yields an empty token.
  QByteArray tokenFor(const QByteArray &credential) {
    const Reply r = client_->send("POST", api("/auth/login"),
                                  QJsonDocument(QJsonObject{{"credential", QString::fromUtf8(credential)}, {"password", QString::fromUtf8(kPassword)},
                                                            {"audience", "APP"}}).toJson(),
                                  {{"x-client-platform", "desktop"}});
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    return r.data().toObject().value("accessToken").toString().toLatin1();
  }
  // Every call carries the bearer token and organization id 1; the Idempotency-Key header is added
  // only when a key is given, and GET requests send no body.
  Reply call(const QByteArray &method, const QString &path, const QByteArray &token, const QJsonObject &body = {}, const QByteArray &key = {}) {
    QList<QPair<QByteArray, QByteArray>> h{{"Authorization", "Bearer " + token}, {"x-organization-id", "1"}};
    if (!key.isEmpty()) h.append({"Idempotency-Key", key});
    return client_->send(method, api(path), method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact), h);
  }

  // A Turkish notification for Pınar about the case, released by the owner; its answer.
  QJsonObject approvedTurkish(const QString &body, const QString &title = QStringLiteral("Dosyanızda yeni gelişme")) {
    // The static counter gives each created event a fresh key (k1, k2, ...), so two calls in one
    // test never replay each other's creation.
    static int n = 0;
    const Reply created = call("POST", "/norvak/notification-events/manual", ayse_,
                               QJsonObject{{"clientId", pinar_}, {"caseId", case_}, {"title", title}, {"bodyText", body}, {"channels", QJsonArray{"EMAIL"}}},
                               "norvak-notification-k" + QByteArray::number(++n));
    EXPECT_EQ(created.status, 201) << created.raw.toStdString();
    const QJsonObject e = created.data().toObject().value("event").toObject();
    // Approval echoes the event's own requestHash and approvalContentHash as the expected values,
    // and the approved event is returned.
    const Reply r = call("POST", "/norvak/notification-events/" + QString::number(e.value("id").toInteger()) + "/approve", ayse_,
                         QJsonObject{{"expectedRequestHash", e.value("requestHash")}, {"expectedContentHash", e.value("approvalContentHash")}});
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    return r.data().toObject().value("event").toObject();
  }
  QJsonObject knowledge(const QByteArray &token = {}) {
    // With no token given, knowledge is read as the owner.
    const Reply r = call("GET", QStringLiteral("/norvak/approved-knowledge?caseId=%1&clientId=%2").arg(case_).arg(pinar_), token.isEmpty() ? ayse_ : token);
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    return r.data().toObject();
  }
  // The source language is always tr-TR; expectedApprovalContentHash ties the request to one
  // knowledge fingerprint, and the idempotency key travels in the body, not the header.
  QJsonObject generateBody(const QString &sourceHash, const QString &key, int revision, const QString &language = QStringLiteral("en-US")) {
    return QJsonObject{{"caseId", case_},           {"clientId", pinar_},     {"sourceLanguage", "tr-TR"}, {"targetLanguage", language},
                       {"expectedApprovalContentHash", sourceHash}, {"idempotencyKey", key}, {"revision", revision}};
  }
  Reply generate(const QJsonObject &body, const QByteArray &token = {}) {
    return call("POST", "/norvak/approved-translations", token.isEmpty() ? ayse_ : token, body);
  }
  QJsonObject translation(const QString &id) {
    const Reply r = call("GET", "/norvak/approved-translations/" + id, ayse_);
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    return r.data().toObject();
  }
  // A finished draft translation of the current knowledge.
  QJsonObject draft(const QString &language = QStringLiteral("en-US")) {
    // This is revision 1 with a key derived from the language. Translations still read GENERATING
    // after 2 s and DRAFT after 4 s, so advancing 5 s reaches the draft.
    const Reply r = generate(generateBody(knowledge().value("approvalContentHash").toString(), "norvak-tr-" + language, 1, language));
    EXPECT_EQ(r.status, 201) << r.raw.toStdString();
    context().advanceClock(5);
    return translation(r.data().toObject().value("id").toString());
  }
  Reply approve(const QJsonObject &t, const QString &text) {
    // Both expected hashes are sent along with the reviewed text, so an approval of a source or
    // translation that changed meanwhile is refused.
    return call("POST", "/norvak/approved-translations/" + t.value("id").toString() + "/approve", ayse_,
                QJsonObject{{"expectedSourceApprovalContentHash", t.value("sourceApprovalContentHash")},
                            {"expectedTranslationHash", t.value("translationHash")},
                            {"reviewedText", text}});
  }
  // Sums the quantities of committed ledger rows; COALESCE turns the empty sum into 0.
  qint64 committedCredits() { return store().scalar("SELECT COALESCE(SUM(quantity), 0) FROM credit_ledger WHERE status = 'COMMITTED'"); }

  // The directories are declared before service_, so they outlive the service during destruction.
  QTemporaryDir seedDir_;
  QTemporaryDir dir_;
  std::unique_ptr<NorvakService> service_;
  std::unique_ptr<HttpsClient> client_;
  QByteArray ayse_;
  qint64 pinar_ = 0, ozan_ = 0, case_ = 0;
};

TEST_F(ApprovedKnowledgeTest, KnowledgeIsTheLatestReleasedTurkishNotificationOfTheCaseForTheClient) {
  // Before any notification is released, the knowledge answer is an empty object.
  EXPECT_TRUE(knowledge().isEmpty());
  // Waiting for approval is not knowledge yet.
  EXPECT_EQ(call("POST", "/norvak/notification-events/manual", ayse_,
                 QJsonObject{{"clientId", pinar_}, {"caseId", case_}, {"title", "Bekleyen"}, {"bodyText", "Henüz onaylanmadı."}, {"channels", QJsonArray{"EMAIL"}}},
                 "norvak-notification-pending")
                .status,
            201);
  // A notification still waiting for approval leaves the knowledge empty.
  EXPECT_TRUE(knowledge().isEmpty());
  approvedTurkish("İlk duruşma ertelendi.");
  // Advancing the clock makes the second release strictly later, so it is the one reported as
  // knowledge.
  context().advanceClock(1);
  const QJsonObject event = approvedTurkish("Duruşma 12 Mart'a ertelendi. Mahkeme bilirkişi raporu istedi.", "Duruşma tarihi");
  const QJsonObject k = knowledge();
  EXPECT_EQ(k.value("notificationEventId").toInteger(), event.value("id").toInteger());
  EXPECT_EQ(k.value("title").toString(), "Duruşma tarihi");
  EXPECT_EQ(k.value("bodyText").toString(), "Duruşma 12 Mart'a ertelendi. Mahkeme bilirkişi raporu istedi.");
  EXPECT_EQ(k.value("approvalContentHash").toString(), event.value("approvalContentHash").toString());
  EXPECT_EQ(k.value("requestHash").toString(), event.value("requestHash").toString());
  EXPECT_EQ(k.value("approvedByUserId").toInteger(), store().scalar("SELECT id FROM users WHERE email = 'ayse@a.example'"));
  EXPECT_FALSE(k.value("approvedAt").toString().isEmpty());
  EXPECT_EQ(k.value("caseId").toInteger(), case_);
  EXPECT_EQ(k.value("clientId").toInteger(), pinar_);

  // A client outside the case, another office's caller and bad ids get no knowledge.
  EXPECT_EQ(call("GET", QStringLiteral("/norvak/approved-knowledge?caseId=%1&clientId=%2").arg(case_).arg(ozan_), ayse_).status, 404);
  EXPECT_EQ(call("GET", QStringLiteral("/norvak/approved-knowledge?caseId=abc&clientId=%1").arg(pinar_), ayse_).status, 400);
  // Sent directly so that another office's token goes out with organization id 1.
  const Reply other = client_->send("GET", api(QStringLiteral("/norvak/approved-knowledge?caseId=%1&clientId=%2").arg(case_).arg(pinar_)), {},
                                    {{"Authorization", "Bearer " + tokenFor("bora@b.example")}, {"x-organization-id", "1"}});
  EXPECT_EQ(other.status, 403);
}

TEST_F(ApprovedKnowledgeTest, ATranslationIsGeneratingOnTheClockThenADraftAndOneKeyIsOneTranslation) {
  approvedTurkish("Duruşma 12 Mart'a ertelendi. Avukatınız dilekçe verecek.");
  const QString source = knowledge().value("approvalContentHash").toString();
  const QJsonObject body = generateBody(source, "norvak-approved-translation-1", 1, "de-DE");
  const Reply first = generate(body);
  ASSERT_EQ(first.status, 201) << first.raw.toStdString();
  const QJsonObject t = first.data().toObject();
  EXPECT_EQ(t.value("status").toString(), "GENERATING");
  EXPECT_TRUE(t.value("translatedText").isNull());
  EXPECT_EQ(t.value("revision").toInteger(), 1);
  EXPECT_EQ(t.value("sourceApprovalContentHash").toString(), source);
  EXPECT_EQ(t.value("sourceText").toString(), "Duruşma 12 Mart'a ertelendi. Avukatınız dilekçe verecek.");
  // The same key again (a double click, a lost answer): the same translation, nothing new.
  const Reply again = generate(body);
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(again.data().toObject().value("id").toString(), t.value("id").toString());
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM approved_translations"), 1);
  // The key with another request is refused.
  QJsonObject changed = body;
  changed.insert("targetLanguage", "fr-FR");
  // The same key with a different target language is refused rather than replayed.
  EXPECT_EQ(generate(changed).code(), "IDEMPOTENCY_KEY_REUSED");

  // The two 2 s steps show the timing: after 2 s the translation is still GENERATING, and after 4
  // s in total it is a DRAFT.
  context().advanceClock(2);
  EXPECT_EQ(translation(t.value("id").toString()).value("status").toString(), "GENERATING");
  context().advanceClock(2);
  const QJsonObject done = translation(t.value("id").toString());
  EXPECT_EQ(done.value("status").toString(), "DRAFT");
  const QString text = done.value("translatedText").toString();
  // The simulated text starts with a header naming the language and its code, followed by the
  // translated sentences.
  EXPECT_TRUE(text.startsWith("[Norvak çeviri simülasyonu · Deutsch (de-DE)]\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("Verhandlung")) << text.toStdString();
  EXPECT_TRUE(text.contains("Schriftsatz")) << text.toStdString();
  // translationHash is the SHA-256 hex of the UTF-8 translated text.
  EXPECT_EQ(done.value("translationHash").toString(), crypto::sha256Hex(text.toUtf8()));
  // Reading never wrote: the outcome was stored at creation and only becomes visible on the clock.
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM approved_translations WHERE status = 'GENERATING'"), 0);
}

TEST_F(ApprovedKnowledgeTest, TheMarkerFailsATranslationAndRevisionsAreExactlyNextUpToTwenty) {
  // The marker in the body makes the simulated translation end as FAILED with no text.
  approvedTurkish("Karar tebliğ edildi. [ceviri-basarisiz]");
  const QString source = knowledge().value("approvalContentHash").toString();
  const Reply first = generate(generateBody(source, "norvak-k-1", 1));
  ASSERT_EQ(first.status, 201) << first.raw.toStdString();
  context().advanceClock(5);
  const QJsonObject failed = translation(first.data().toObject().value("id").toString());
  EXPECT_EQ(failed.value("status").toString(), "FAILED");
  EXPECT_TRUE(failed.value("translatedText").isNull());
  // Approving a failed translation is refused, whatever hash is sent for it.
  QJsonObject withHash = failed;
  withHash.insert("translationHash", crypto::sha256Hex("Text"));
  EXPECT_EQ(approve(withHash, "Text").code(), "TRANSLATION_NOT_DRAFT");

  struct Case {
    int revision;
    int status;
    const char *code;
  };
  // Only revision 1 exists, so revision 1 repeats, 3 skips 2, 0 is invalid and 2 is accepted; 3
  // comes before 2 in the list, which is why it conflicts.
  const Case cases[] = {{1, 409, "REVISION_CONFLICT"}, {3, 409, "REVISION_CONFLICT"}, {0, 400, "INVALID_REVISION"}, {2, 201, ""}};
  for (const Case &c : cases) {
    const Reply r = generate(generateBody(source, "norvak-k-case-" + QString::number(c.revision), c.revision));
    EXPECT_EQ(r.status, c.status) << "revision " << c.revision << " " << r.raw.toStdString();
    if (*c.code) EXPECT_EQ(r.code(), c.code) << "revision " << c.revision;
  }
  // Revisions 3 through 20 each follow the last one and succeed; 21 then exceeds the limit of 20.
  for (int revision = 3; revision <= 20; ++revision)
    ASSERT_EQ(generate(generateBody(source, "norvak-k-" + QString::number(revision), revision)).status, 201) << revision;
  const Reply over = generate(generateBody(source, "norvak-k-21", 21));
  EXPECT_EQ(over.status, 409);
  EXPECT_EQ(over.code(), "REVISION_LIMIT_REACHED");
  // Each language counts its own revisions.
  EXPECT_EQ(generate(generateBody(source, "norvak-k-ar", 1, "ar-SA")).status, 201);
  // A target language equal to the tr-TR source is rejected with 400.
  EXPECT_EQ(generate(generateBody(source, "norvak-k-xx", 1, "tr-TR")).status, 400);
}

TEST_F(ApprovedKnowledgeTest, ANewApprovalOfTheSourceMakesEveryActionOnAnOpenDraftStale) {
  approvedTurkish("Duruşma 12 Mart'a ertelendi.");
  const QJsonObject open = draft();
  ASSERT_EQ(open.value("status").toString(), "DRAFT");
  // The clock advance makes the new approval later, so it replaces the knowledge the open draft
  // was made from.
  context().advanceClock(1);
  approvedTurkish("Duruşma 19 Mart'a ertelendi.");
  // The draft still carries the old source hash, so approving it returns SOURCE_CHANGED.
  const Reply approval = approve(open, open.value("translatedText").toString());
  EXPECT_EQ(approval.status, 409);
  EXPECT_EQ(approval.code(), "SOURCE_CHANGED");
  // Generating from the old fingerprint is stale too; from the new one it starts at revision 1.
  EXPECT_EQ(generate(generateBody(open.value("sourceApprovalContentHash").toString(), "norvak-old", 2)).status, 409);
  const Reply fresh = generate(generateBody(knowledge().value("approvalContentHash").toString(), "norvak-new", 1));
  EXPECT_EQ(fresh.status, 201) << fresh.raw.toStdString();
  EXPECT_EQ(fresh.data().toObject().value("sourceText").toString(), "Duruşma 19 Mart'a ertelendi.");
  // The old translation can still be read; the client compares it with the knowledge.
  EXPECT_EQ(translation(open.value("id").toString()).value("status").toString(), "DRAFT");
  // An edited translation hash is stale as well.
  const QJsonObject current = translation(fresh.data().toObject().value("id").toString());
  context().advanceClock(5);
  QJsonObject wrongHash = translation(current.value("id").toString());
  // A 64-character hash that matches no stored text also yields SOURCE_CHANGED on approval.
  wrongHash.insert("translationHash", QString(64, u'a'));
  EXPECT_EQ(approve(wrongHash, "Reviewed").code(), "SOURCE_CHANGED");
}

TEST_F(ApprovedKnowledgeTest, AnAiRevisionIsANewDraftForOneCreditAndNothingWithoutCredits) {
  approvedTurkish("Duruşma 12 Mart'a ertelendi. Mahkeme bilirkişi raporu istedi.");
  const QJsonObject base = draft();
  // Revision 2 names the base translation and its current hash and adds an instruction, which
  // makes it an AI revision.
  const QJsonObject body = [&] {
    QJsonObject b = generateBody(base.value("sourceApprovalContentHash").toString(), "norvak-ai-1", 2);
    b.insert("revisionRequest", QJsonObject{{"translationId", base.value("id")}, {"expectedTranslationHash", base.value("translationHash")},
                                            {"instruction", "Daha kısa yaz."}});
    return b;
  }();
  // With an empty credit pool the request gets 402 QUOTA_EXHAUSTED, and no translation row is
  // added.
  setCreditPool(context(), 0);
  const Reply refused = generate(body);
  EXPECT_EQ(refused.status, 402);
  EXPECT_EQ(refused.code(), "QUOTA_EXHAUSTED");
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM approved_translations"), 1);

  setCreditPool(context(), 5);
  // The count is taken after the pool is refilled; the request and its replay with the same key
  // give one id and commit exactly one credit.
  const qint64 before = committedCredits();
  const Reply revised = generate(body);
  ASSERT_EQ(revised.status, 201) << revised.raw.toStdString();
  EXPECT_EQ(generate(body).data().toObject().value("id").toString(), revised.data().toObject().value("id").toString());
  EXPECT_EQ(committedCredits(), before + 1);
  const QJsonObject r = revised.data().toObject();
  EXPECT_NE(r.value("id").toString(), base.value("id").toString());
  EXPECT_EQ(r.value("revision").toInteger(), 2);
  context().advanceClock(5);
  const QString text = translation(r.value("id").toString()).value("translatedText").toString();
  EXPECT_TRUE(text.startsWith("[Norvak çeviri simülasyonu · English (en-US)]\n")) << text.toStdString();
  // The simulated shorter revision keeps only the first sentence, so nothing from the
  // expert-report sentence appears.
  EXPECT_FALSE(text.contains("expert")) << "only the first sentence stays: " << text.toStdString();
  EXPECT_FALSE(text.contains("kısa")) << "the instruction's words never reach the client";

  // A revision of a translation whose text changed meanwhile is stale.
  QJsonObject stale = generateBody(base.value("sourceApprovalContentHash").toString(), "norvak-ai-2", 3);
  stale.insert("revisionRequest", QJsonObject{{"translationId", base.value("id")}, {"expectedTranslationHash", QString(64, u'b')},
                                              {"instruction", "Daha kısa yaz."}});
  EXPECT_EQ(generate(stale).status, 409);
}

TEST_F(ApprovedKnowledgeTest, OnlyAnApproverTranslatesApprovesAndPrepares) {
  approvedTurkish("Duruşma 12 Mart'a ertelendi.");
  const QJsonObject t = draft();
  const QString id = t.value("id").toString();
  const QJsonObject genBody = generateBody(t.value("sourceApprovalContentHash").toString(), "norvak-denied", 1, "fr-FR");
  // Each of these users lacks the approval right: mina has it withheld, can is a lawyer and emre a
  // member. Generate, approve and prepare all answer 403.
  for (const char *who : {"mina@a.example", "can@a.example", "emre@a.example"}) {
    const QByteArray token = tokenFor(who);
    EXPECT_EQ(generate(genBody, token).status, 403) << who;
    EXPECT_EQ(call("POST", "/norvak/approved-translations/" + id + "/approve", token,
                   QJsonObject{{"expectedSourceApprovalContentHash", t.value("sourceApprovalContentHash")},
                               {"expectedTranslationHash", t.value("translationHash")}, {"reviewedText", "x"}})
                  .status,
              403)
        << who;
    EXPECT_EQ(call("POST", "/norvak/approved-translations/" + id + "/prepare-notification", token,
                   QJsonObject{{"expectedTranslationHash", t.value("translationHash")}, {"channels", QJsonArray{"SMS"}}})
                  .status,
              403)
        << who;
  }
  // The refused requests wrote nothing, so only the draft from draft() exists.
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM approved_translations"), 1);
  // Ids are checked before they touch anything.
  EXPECT_EQ(call("GET", "/norvak/approved-translations/..%2Fx", ayse_).status, 404);
  EXPECT_EQ(call("GET", "/norvak/approved-translations/unknown-id", ayse_).status, 404);
}

TEST_F(ApprovedKnowledgeTest, AnApprovedTranslationGoesThroughTheSendApprovalToTheOutboxOncePerChannel) {
  approvedTurkish("Duruşma 12 Mart'a ertelendi. Mahkeme bilirkişi raporu istedi.", "Duruşma tarihi");
  const QJsonObject t = draft();
  // Waiting for a lawyer: the translation is in the office approval queue, linking to its page.
  const QJsonArray queued = call("GET", "/norvak/approval-queue", ayse_).data().toObject().value("items").toArray();
  bool listed = false;
  for (const QJsonValue &v : queued) {
    const QJsonObject item = v.toObject();
    if (item.value("id").toString() != t.value("id").toString()) continue;
    listed = true;
    EXPECT_EQ(item.value("kind").toString(), "APPROVED_TRANSLATION");
    EXPECT_EQ(item.value("href").toString(), QStringLiteral("/app/approved-knowledge?tab=translation&caseId=%1&clientId=%2&translationId=%3")
                                                 .arg(case_).arg(pinar_).arg(t.value("id").toString()));
    EXPECT_EQ(item.value("title").toString(), "Duruşma tarihi · İngilizce");
  }
  EXPECT_TRUE(listed);

  const QString reviewed = "Dear client,\nThe hearing was postponed to 12 March. The court asked for an expert report.";
  // The surrounding spaces and newline are trimmed away; the stored text and its hash are those of
  // the trimmed text.
  const Reply approved = approve(t, "  " + reviewed + "\n");
  ASSERT_EQ(approved.status, 200) << approved.raw.toStdString();
  const QJsonObject a = approved.data().toObject();
  EXPECT_EQ(a.value("status").toString(), "APPROVED");
  EXPECT_EQ(a.value("translatedText").toString(), reviewed);
  EXPECT_EQ(a.value("translationHash").toString(), crypto::sha256Hex(reviewed.toUtf8()));
  EXPECT_FALSE(a.value("approvedAt").isNull());
  // A second approval of an already approved translation is refused with 409.
  EXPECT_EQ(approve(t, reviewed).status, 409);

  // Preparing: a stale hash is refused, a replay or another key gives the one event.
  const QString path = "/norvak/approved-translations/" + a.value("id").toString() + "/prepare-notification";
  // The draft's hash no longer matches the approved text, so preparing with it gets 409.
  EXPECT_EQ(call("POST", path, ayse_, QJsonObject{{"expectedTranslationHash", t.value("translationHash")}, {"channels", QJsonArray{"SMS"}}}, "norvak-p-0").status,
            409);
  const QJsonObject prepareBody{{"expectedTranslationHash", a.value("translationHash")}, {"channels", QJsonArray{"SMS", "EMAIL"}}};
  // A replay with the same key and a new request with another key both return the one event, so a
  // translation has a single live notification.
  const Reply prepared = call("POST", path, ayse_, prepareBody, "norvak-approved-translation-notification-1");
  ASSERT_EQ(prepared.status, 201) << prepared.raw.toStdString();
  const QJsonObject event = prepared.data().toObject().value("event").toObject();
  EXPECT_EQ(event.value("status").toString(), "PENDING_APPROVAL");
  EXPECT_EQ(event.value("bodyText").toString(), reviewed);
  const QJsonObject metadata = event.value("metadataJson").toObject();
  EXPECT_EQ(metadata.value("sourceType").toString(), "APPROVED_TRANSLATION");
  EXPECT_EQ(metadata.value("sourceId").toString(), a.value("id").toString());
  const qint64 eventId = event.value("id").toInteger();
  EXPECT_EQ(call("POST", path, ayse_, prepareBody, "norvak-approved-translation-notification-1").data().toObject().value("event").toObject().value("id").toInteger(),
            eventId);
  EXPECT_EQ(call("POST", path, ayse_, prepareBody, "norvak-approved-translation-notification-2").data().toObject().value("event").toObject().value("id").toInteger(),
            eventId);
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM notification_events WHERE source_type = 'APPROVED_TRANSLATION'"), 1);

  // The event waits in the queue as a translation; its text is not open to an AI revision.
  bool eventListed = false;
  for (const QJsonValue &v : call("GET", "/norvak/approval-queue", ayse_).data().toObject().value("items").toArray()) {
    const QJsonObject item = v.toObject();
    // Queue ids are strings, so the event id is compared as its decimal text; the translation
    // itself has left the queue.
    if (item.value("id").toString() == QString::number(eventId)) eventListed = item.value("kind").toString() == "APPROVED_TRANSLATION";
    EXPECT_NE(item.value("id").toString(), a.value("id").toString()) << "an approved translation no longer waits for a lawyer";
  }
  EXPECT_TRUE(eventListed);
  const QJsonObject digests{{"expectedRequestHash", event.value("requestHash")}, {"expectedContentHash", event.value("approvalContentHash")}};
  QJsonObject revision = digests;
  revision.insert("instruction", "Daha samimi yaz.");
  // An event made from a translation cannot be revised by AI: 409 with
  // TRANSLATION_EVENT_NOT_REVISABLE.
  const Reply revised = call("POST", "/norvak/notification-events/" + QString::number(eventId) + "/revisions", ayse_, revision, "norvak-rev-1");
  EXPECT_EQ(revised.status, 409);
  EXPECT_EQ(revised.code(), "TRANSLATION_EVENT_NOT_REVISABLE");

  // The send approval and the delivery worker take it to the outbox once per channel.
  ASSERT_EQ(call("POST", "/norvak/notification-events/" + QString::number(eventId) + "/approve", ayse_, digests).status, 200);
  // Four steps: each advances the clock by deliveryStepSeconds and then waits up to 3 s until no
  // delivery is due at that time or still SENDING.
  for (int i = 0; i < 4; ++i) {
    context().advanceClock(context().config.deliveryStepSeconds);
    const QString now = context().nowIso();
    EXPECT_TRUE(waitFor([&] { return store().scalar("SELECT COUNT(*) FROM notification_deliveries WHERE due_at <= ? OR status = 'SENDING'", {now}) == 0; },
                        3000));
  }
  // The outbox rows are joined to this event's deliveries and ordered by channel; SMS and EMAIL
  // give two rows, each holding the reviewed text.
  const QJsonArray outbox = store().rows("SELECT o.channel, o.body FROM outbox_messages o JOIN notification_deliveries d ON o.delivery_id = d.id "
                                         "WHERE d.event_id = ? ORDER BY o.channel",
                                         {eventId});
  ASSERT_EQ(outbox.size(), 2);
  for (const QJsonValue &v : outbox) EXPECT_TRUE(v.toObject().value("body").toString().contains(reviewed)) << v.toObject().value("channel").toString().toStdString();
  // The sent translation never becomes the case's knowledge.
  EXPECT_EQ(knowledge().value("bodyText").toString(), "Duruşma 12 Mart'a ertelendi. Mahkeme bilirkişi raporu istedi.");
}

TEST_F(ApprovedKnowledgeTest, ATranslationMakesItsOwnNotificationAgainOnlyAfterTheLastWasRejected) {
  approvedTurkish("Duruşma 12 Mart'a ertelendi.");
  const QJsonObject t = draft();
  const QJsonObject a = approve(t, "The hearing was postponed to 12 March.").data().toObject();
  ASSERT_EQ(a.value("status").toString(), "APPROVED");
  // Nobody else may present a text as an approved translation, nor stand in for this one's notification.
  const Reply forged = call("POST", "/norvak/notification-events/manual", ayse_,
                            QJsonObject{{"clientId", pinar_}, {"caseId", case_}, {"title", "Başka"}, {"bodyText", "Onaylanmamış metin."},
                                        {"channels", QJsonArray{"EMAIL"}}, {"sourceType", "APPROVED_TRANSLATION"}, {"sourceId", a.value("id")}},
                            "norvak-notification-forged");
  EXPECT_EQ(forged.status, 400);
  EXPECT_EQ(forged.code(), "SOURCE_TYPE_NOT_ALLOWED");
  // A manual event pointing at the translation is then relabelled in the database, yet prepare
  // still creates its own event, so only events it made itself count as the translation's
  // notification.
  const Reply other = call("POST", "/norvak/notification-events/manual", ayse_,
                           QJsonObject{{"clientId", pinar_}, {"caseId", case_}, {"title", "Başka"}, {"bodyText", "Onaylanmamış metin."},
                                       {"channels", QJsonArray{"EMAIL"}}, {"sourceType", "MANUAL"}, {"sourceId", a.value("id")}},
                           "norvak-notification-other");
  ASSERT_EQ(other.status, 201) << other.raw.toStdString();
  store().exec("UPDATE notification_events SET source_type = 'APPROVED_TRANSLATION' WHERE id = ?",
               {other.data().toObject().value("event").toObject().value("id").toInteger()});
  const QString path = "/norvak/approved-translations/" + a.value("id").toString() + "/prepare-notification";
  const QJsonObject body{{"expectedTranslationHash", a.value("translationHash")}, {"channels", QJsonArray{"EMAIL"}}};
  const qint64 first = call("POST", path, ayse_, body, "norvak-p-1").data().toObject().value("event").toObject().value("id").toInteger();
  EXPECT_NE(first, other.data().toObject().value("event").toObject().value("id").toInteger());
  // After the first event is cancelled, preparing with a new key makes a second event with the
  // approved text.
  EXPECT_EQ(call("POST", "/norvak/notification-events/" + QString::number(first) + "/cancel", ayse_, {}).status, 200);
  const Reply again = call("POST", path, ayse_, body, "norvak-p-2");
  EXPECT_EQ(again.status, 201);
  const qint64 second = again.data().toObject().value("event").toObject().value("id").toInteger();
  EXPECT_NE(second, first);
  EXPECT_EQ(again.data().toObject().value("event").toObject().value("bodyText").toString(), "The hearing was postponed to 12 March.");
  // A translation still waiting for its lawyer cannot be prepared.
  const QJsonObject arabic = draft("ar-SA");
  EXPECT_EQ(call("POST", "/norvak/approved-translations/" + arabic.value("id").toString() + "/prepare-notification", ayse_,
                 QJsonObject{{"expectedTranslationHash", arabic.value("translationHash")}, {"channels", QJsonArray{"EMAIL"}}})
                .code(),
            "TRANSLATION_NOT_APPROVED");
}

}  // namespace
