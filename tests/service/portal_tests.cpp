// Client portal grants, office side and client side, over real HTTPS. Office A: ayse (owner), mert
// (managing lawyer), can (lawyer). Client Pınar is on the shared case with two analysed documents;
// client Ece on the same case has no e-mail.
#include "api.h"
#include "crypto.h"
#include "service_test_support.h"

#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>
#include <functional>

namespace {

const QByteArray kPassword = "Dogru.Sifre1";

// Fixture that gives each test its own service in a temporary directory. The seed adds a managing
// lawyer, two clients and one case listing them. SetUp then signs in the owner and stores two
// READY documents of that case, both linked to pinar_. shared_ goes into grants. other_ stays out
// of them, so it shows what the portal refuses even when the id is known.
class PortalTest : public ::testing::Test {
 public:
  // The order of steps matters. The service must start before HttpsClient reads its CA file.
  // caseId_ and pinar_ must be read before addDocument, which inserts with caseId_ and links the
  // document to pinar_.
  void SetUp() override {
    const QString seedFile = writeTestSeed(
        seedDir_.path(), QStringLiteral("portal-seed.json"),
        QJsonArray{QJsonObject{{"key", "mert"}, {"email", "mert@a.example"}, {"username", "mert"}, {"name", "Mert"}, {"surname", "Mavi"},
                               {"memberships", QJsonArray{QJsonObject{{"organization", "a"}, {"role", "managing_lawyer"}}}}}},
        QJsonArray{QJsonObject{{"firstName", "Pınar"}, {"lastName", "Özdemir"}, {"email", "pinar@x.example"}},
                   QJsonObject{{"firstName", "Ece"}, {"lastName", "Ekinci"}, {"phone", "+905554445566"}}},
        QJsonArray{QJsonObject{{"caseNumber", "2025/738 E."}, {"court", "İzmir 11. Tüketici Mahkemesi"}, {"caseType", "Ayıplı mal davası"},
                               {"clients", QJsonArray{12, 13}}}});
    ServiceConfig config = testConfig(dir_.path());
    config.seed = seedFile;
    // 30 days is 2,592,000 seconds, so the three-day clock jump in the expiry case leaves every
    // token in the test still valid.
    config.accessTokenLifetime = 30 * 24 * 3600;  // the tests move the clock by days
    service_ = std::make_unique<NorvakService>(config);
    service_->start();
    client_ = std::make_unique<HttpsClient>(service_->caFile());
    ayse_ = officeToken("ayse@a.example");
    // The service assigns the ids while seeding, so they are read back from the store rather than
    // assumed.
    caseId_ = store().scalar("SELECT id FROM cases WHERE case_number = '2025/738 E.'");
    pinar_ = store().scalar("SELECT id FROM clients WHERE email = 'pinar@x.example'");
    // Ece is found by first name because her seed entry has a phone but no e-mail.
    ece_ = store().scalar("SELECT id FROM clients WHERE first_name = 'Ece'");
    // Both documents belong to the same case and client, so whether the portal hands one out
    // depends only on whether a grant lists it.
    shared_ = addDocument("Bilirkişi raporu", "shared-bytes");
    other_ = addDocument("İç yazışma", "other-bytes");
  }

  Store &store() { return service_->store(); }
  ServiceContext &ctx() { return service_->context(); }

  // An analysed document of the case and Pınar, with its stored file.
  qint64 addDocument(const QString &title, const QByteArray &bytes) {
    // storage_name starts empty because the file name depends on the id this insert returns; the
    // UPDATE below fills it in. size_bytes comes from the bytes, so "shared-bytes" records 12.
    const qint64 id = store().insert(
        "INSERT INTO documents (organization_id, case_id, title, file_name, file_kind, size_bytes, storage_name, analysis_outcome, "
        "processing_at_ms, ready_at_ms, created_at, updated_at) VALUES (1, ?, ?, 'belge.pdf', 'pdf', ?, '', 'READY', 0, 0, ?, ?)",
        {caseId_, title, bytes.size(), ctx().nowIso(), ctx().nowIso()});
    // For example, id 7 gives "7.pdf". The first test reopens this same path under documents/ to
    // change the stored file after it has been shared.
    const QString storage = QString::number(id) + ".pdf";
    store().exec("UPDATE documents SET storage_name = ? WHERE id = ?", {storage, id});
    // The document is linked to pinar_. GrantsAreCheckedOnTheService moves one such link to ece_
    // to make a document that belongs to another client.
    store().exec("INSERT INTO document_clients (document_id, client_id) VALUES (?, ?)", {id, pinar_});
    // The file is written under dir_, the same directory testConfig received, so the service finds
    // it by storage_name.
    QDir().mkpath(dir_.filePath("documents"));
    QFile file(dir_.filePath("documents/" + storage));
    // This is EXPECT rather than ASSERT because the helper returns a value; a failed open is
    // reported and the test carries on.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return id;
  }
  // Posts the credential and the shared password with audience APP and the desktop platform
  // header. Returns the access token as Latin-1 bytes, or an empty token when the reply has none;
  // the reply body is printed with the failure.
  QByteArray login(const QString &path, const QString &credential) {
    const Reply r = client_->send("POST", service_->apiOrigin() + "/api" + path,
                                  QJsonDocument(QJsonObject{{"credential", credential}, {"password", QString::fromUtf8(kPassword)}, {"audience", "APP"}}).toJson(),
                                  {{"x-client-platform", "desktop"}});
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    return r.data().toObject().value("accessToken").toString().toLatin1();
  }
  // Office accounts sign in through /auth/login, while portal accounts use /auth/portal/login with
  // the same helper.
  QByteArray officeToken(const QString &email) { return login("/auth/login", email); }
  // Defaults to the owner's token and always sends organization 1. It adds Idempotency-Key only
  // when a key is given. GET sends no body; every other method sends compact JSON, which is "{}"
  // for an empty object.
  Reply office(const QByteArray &method, const QString &path, const QJsonObject &body = {}, const QByteArray &token = {},
               const QByteArray &key = {}) {
    QList<QPair<QByteArray, QByteArray>> h{{"Authorization", "Bearer " + (token.isEmpty() ? ayse_ : token)}, {"x-organization-id", "1"}};
    if (!key.isEmpty()) h.append({"Idempotency-Key", key});
    return client_->send(method, service_->apiOrigin() + "/api" + path, method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact), h);
  }
  // Sends no organization header, only the bearer token, because portal routes are reached as a
  // client rather than inside an office.
  Reply portal(const QByteArray &method, const QString &path, const QByteArray &token, const QJsonObject &body = {}) {
    return client_->send(method, service_->apiOrigin() + "/api" + path, method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact),
                         {{"Authorization", "Bearer " + token}});
  }
  // Always asks for pinar_ on the shared case. This key travels in the body as idempotencyKey,
  // unlike the Idempotency-Key header that office() can add.
  QJsonObject grantRequest(const QJsonArray &documents, const QString &key = {}) const {
    QJsonObject b{{"clientId", pinar_}, {"caseId", caseId_}, {"documentIds", documents}};
    if (!key.isEmpty()) b.insert("idempotencyKey", key);
    return b;
  }
  // Expects 201 and returns the new id, or 0 when the reply has no id, since toInteger of a
  // missing value is 0.
  qint64 openGrant(const QJsonArray &documents, const QByteArray &token = {}) {
    const Reply r = office("POST", "/norvak/client-portal-grants", grantRequest(documents), token);
    EXPECT_EQ(r.status, 201) << r.raw.toStdString();
    return r.data().toObject().value("id").toInteger();
  }
  // Reads the grant through the office list filtered by case, because that list carries
  // accessStatus and its reason. If the grant is absent, the failure is recorded and an empty
  // object is returned.
  QJsonObject grantAsListed(qint64 id) {
    for (const QJsonValue &v : office("GET", "/norvak/client-portal-grants?caseId=" + QString::number(caseId_)).data().toArray())
      if (v.toObject().value("id").toInteger() == id) return v.toObject();
    ADD_FAILURE() << "grant " << id << " not listed";
    return {};
  }
  // Signs Pınar up through the link the portal mails her, and signs her in.
  QByteArray portalAccount() {
    // The address is sent in mixed case. The outbox query below matches only the lower-case form,
    // so the mail must be stored under the normalised address.
    const Reply asked = client_->send("POST", service_->apiOrigin() + "/api/portal/auth/sign-up", QJsonDocument(QJsonObject{{"email", "Pinar@X.example"}}).toJson());
    EXPECT_EQ(asked.status, 200) << asked.raw.toStdString();
    // Newest first, so the latest sign-up mail is the one read.
    const auto mail = store().row("SELECT body FROM outbox_messages WHERE kind = 'portal-signup' AND recipient = 'pinar@x.example' ORDER BY id DESC");
    EXPECT_TRUE(mail.has_value());
    // The site origin is escaped so its dots and colon match literally. \S+ stops the token at the
    // first whitespace. captured(0) is the whole link and captured(1) is the token.
    const QRegularExpressionMatch link = QRegularExpression(QRegularExpression::escape(service_->siteOrigin()) + R"(/portal/dogrula\?token=(\S+))")
                                             .match(mail ? mail->value("body").toString() : QString());
    EXPECT_TRUE(link.hasMatch());
    // The mailed link itself must open with 200 before the token is used to set the password.
    const Reply page = client_->send("GET", link.captured(0));
    EXPECT_EQ(page.status, 200);
    const Reply verified = client_->send("POST", service_->apiOrigin() + "/api/portal/auth/verify",
                                         QJsonDocument(QJsonObject{{"token", link.captured(1)}, {"password", QString::fromUtf8(kPassword)}}).toJson());
    EXPECT_EQ(verified.status, 200) << verified.raw.toStdString();
    // Signs in with the password just set through the verify call.
    return login("/auth/portal/login", "pinar@x.example");
  }
  // An approved notification to Pınar about the case.
  void approvedNotification(const QString &title) {
    const Reply made = office("POST", "/norvak/notification-events/manual",
                              QJsonObject{{"clientId", pinar_}, {"caseId", caseId_}, {"title", title}, {"bodyText", "Dosyanızda karar çıktı."},
                                          {"channels", QJsonArray{"EMAIL"}}, {"recipients", QJsonObject{}}, {"sourceType", "CASE"},
                                          {"sourceId", QString::number(caseId_)}, {"sourceVersion", "1"}, {"requireApproval", true}},
                              {}, "norvak-notification-manual-1");
    ASSERT_EQ(made.status, 201) << made.raw.toStdString();
    const QJsonObject e = made.data().toObject().value("event").toObject();
    const Reply approved = office("POST", "/norvak/notification-events/" + QString::number(e.value("id").toInteger()) + "/approve",
                                  QJsonObject{{"expectedRequestHash", e.value("requestHash")}, {"expectedContentHash", e.value("approvalContentHash")}});
    ASSERT_EQ(approved.status, 200) << approved.raw.toStdString();
  }

  // dir_ holds the service's data and seedDir_ holds the seed JSON. Members are destroyed in
  // reverse order, so service_ shuts down before either directory is removed.
  QTemporaryDir dir_, seedDir_;
  std::unique_ptr<NorvakService> service_;
  std::unique_ptr<HttpsClient> client_;
  QByteArray ayse_;
  // Each of these stays 0 until SetUp reads it from the store or creates it.
  qint64 caseId_ = 0, pinar_ = 0, ece_ = 0, shared_ = 0, other_ = 0;
};

TEST_F(PortalTest, ClientSeesOnlyWhatWasSharedWritesToTheOfficeAndLosesAccessWhenClosed) {
  // The approved notification is made first. The draft below uses a different idempotency key, so
  // it is a second event that stays unapproved.
  approvedNotification("Karar bilgilendirmesi");
  // A notification still waiting for approval never reaches the client.
  office("POST", "/norvak/notification-events/manual",
         QJsonObject{{"clientId", pinar_}, {"caseId", caseId_}, {"title", "Taslak"}, {"bodyText", "Henüz onaylanmadı."}, {"channels", QJsonArray{"EMAIL"}},
                     {"recipients", QJsonObject{}}, {"sourceType", "CASE"}, {"sourceId", "x"}, {"sourceVersion", "1"}, {"requireApproval", true}},
         {}, "norvak-notification-manual-2");
  // A hearing 10 days ahead; the detail must report it as nextHearing.
  office("POST", "/norvak/cases/" + QString::number(caseId_) + "/hearing",
         QJsonObject{{"scheduledAt", api::isoUtc(ctx().now().addDays(10))}, {"status", "SCHEDULED"}, {"location", "İzmir Adliyesi B-12"}});
  // The grant is opened before the sign-up, which needs a grant to exist for the client.
  const qint64 grant = openGrant(QJsonArray{shared_});
  const QByteArray pinar = portalAccount();

  const Reply grants = portal("GET", "/portal/grants", pinar);
  ASSERT_EQ(grants.status, 200) << grants.raw.toStdString();
  ASSERT_EQ(grants.data().toArray().size(), 1);
  const Reply detail = portal("GET", "/portal/grants/" + QString::number(grant), pinar);
  ASSERT_EQ(detail.status, 200) << detail.raw.toStdString();
  const QJsonObject d = detail.data().toObject();
  EXPECT_EQ(d.value("case").toObject().value("number").toString(), "2025/738 E.");
  // Exactly one notification: the approved one. The draft is left out.
  ASSERT_EQ(d.value("notifications").toArray().size(), 1);
  EXPECT_EQ(d.value("notifications").toArray().first().toObject().value("title").toString(), "Karar bilgilendirmesi");
  EXPECT_EQ(d.value("nextHearing").toObject().value("location").toString(), "İzmir Adliyesi B-12");
  ASSERT_EQ(d.value("documents").toArray().size(), 1);
  EXPECT_EQ(d.value("documents").toArray().first().toObject().value("id").toInteger(), shared_);

  const QString base = "/portal/grants/" + QString::number(grant);
  // The content route returns the raw bytes, compared to exactly what addDocument wrote.
  const Reply file = portal("GET", base + "/documents/" + QString::number(shared_) + "/content", pinar);
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.raw, "shared-bytes");
  EXPECT_EQ(portal("GET", base + "/documents/" + QString::number(other_) + "/content", pinar).status, 404);  // not shared, even by id
  {
    // Only the version that was shared leaves: a stored file changed since is not handed out.
    QFile changed(dir_.filePath("documents/" + QString::number(shared_) + ".pdf"));
    ASSERT_TRUE(changed.open(QIODevice::WriteOnly));
    changed.write("changed-bytes");
  }
  // 410 rather than 404 separates a shared document whose stored file has changed from one that
  // was never shared.
  EXPECT_EQ(portal("GET", base + "/documents/" + QString::number(shared_) + "/content", pinar).status, 410);

  // The text has line breaks and a blank line, and the office inbox must return it unchanged.
  const QString text = "Merhaba,\nDuruşmaya katılacağım.\n\nSaygılarımla";
  ASSERT_EQ(portal("POST", base + "/messages", pinar, QJsonObject{{"bodyText", text}}).status, 201);
  const Reply inbox = office("GET", "/norvak/client-portal-grants/" + QString::number(grant) + "/messages?page=1&limit=25");
  ASSERT_EQ(inbox.status, 200) << inbox.raw.toStdString();
  EXPECT_EQ(inbox.data().toArray().first().toObject().value("bodyText").toString(), text);
  // The paging total comes from meta beside data: one message on page 1 of 25.
  EXPECT_EQ(inbox.body.value("meta").toObject().value("total").toInteger(), 1);

  // Another portal account reaches nothing of Pınar's, not even by the grant's id.
  store().insert("INSERT INTO users (email, name, surname, password_hash, account_audience, email_verified, created_at, updated_at) "
                 "VALUES ('baska@x.example', '', '', ?, 'PORTAL', 1, ?, ?)",
                 {crypto::hashPassword(QString::fromUtf8(kPassword), 1000), ctx().nowIso(), ctx().nowIso()});
  const QByteArray stranger = login("/auth/portal/login", "baska@x.example");
  EXPECT_TRUE(portal("GET", "/portal/grants", stranger).data().toArray().isEmpty());
  // The stranger gets the same 404 a missing grant gives, both for reading the grant and for
  // writing to it.
  EXPECT_EQ(portal("GET", base, stranger).status, 404);
  EXPECT_EQ(portal("POST", base + "/messages", stranger, QJsonObject{{"bodyText", "Merhaba"}}).status, 404);

  // Office accounts never use the portal's routes, whatever their e-mail.
  EXPECT_EQ(portal("GET", "/portal/grants", ayse_).status, 403);

  // Revoking goes through the owner's token, the office() default.
  ASSERT_EQ(office("POST", "/norvak/client-portal-grants/" + QString::number(grant) + "/revoke").status, 200);
  EXPECT_EQ(portal("GET", base, pinar).status, 404);
  EXPECT_EQ(portal("POST", base + "/messages", pinar, QJsonObject{{"bodyText", "Ek bilgi"}}).status, 404);
  EXPECT_EQ(portal("GET", base + "/documents/" + QString::number(shared_) + "/content", pinar).status, 404);
  // The revoked grant also drops out of the client's list, not only out of the direct routes.
  EXPECT_TRUE(portal("GET", "/portal/grants", pinar).data().toArray().isEmpty());
  const QJsonObject closed = grantAsListed(grant);
  EXPECT_EQ(closed.value("accessStatus").toString(), "REVOKED");
  EXPECT_FALSE(closed.value("accessStatusReason").toString().isEmpty());
  // The closed grant's messages stay readable for the office.
  EXPECT_EQ(office("GET", "/norvak/client-portal-grants/" + QString::number(grant) + "/messages").data().toArray().size(), 1);
}

TEST_F(PortalTest, EndDayDepartedIssuerAndRemovedEmailCutAccessOnTheNextRequest) {
  // Grants in this test are issued by the managing lawyer, so deactivating that one membership is
  // enough to reach ISSUER_INACTIVE.
  const QByteArray mert = officeToken("mert@a.example");
  const struct {
    const char *status;
    std::function<void(PortalTest &)> cut;
    std::function<void(PortalTest &)> undo;
  } cases[] = {
      {"EXPIRED", [](PortalTest &t) { t.ctx().advanceClock(3 * 24 * 3600); }, [](PortalTest &) {}},
      {"ISSUER_INACTIVE", [](PortalTest &t) { t.store().exec("UPDATE memberships SET is_active = 0 WHERE user_id = (SELECT id FROM users WHERE email = 'mert@a.example')"); },
       [](PortalTest &t) { t.store().exec("UPDATE memberships SET is_active = 1"); }},
      {"CLIENT_EMAIL_MISSING", [](PortalTest &t) { t.store().exec("UPDATE clients SET email = NULL WHERE id = ?", {t.pinar_}); },
       [](PortalTest &t) { t.store().exec("UPDATE clients SET email = 'pinar@x.example' WHERE id = ?", {t.pinar_}); }},
  };
  // An empty grant is opened first so the sign-up finds one. The one portal token made here serves
  // every case.
  const QByteArray pinarFirst = [&] {
    openGrant(QJsonArray{}, mert);  // so that the sign-up finds a grant
    return portalAccount();
  }();
  for (const auto &c : cases) {
    // An end two days away; the expiry case moves the clock past it.
    QJsonObject request = grantRequest(QJsonArray{shared_});
    // An end two days from now; the three-day jump passes it by one day.
    request.insert("expiresAt", api::isoUtc(ctx().now().addDays(2)));
    const Reply opened = office("POST", "/norvak/client-portal-grants", request, mert);
    ASSERT_EQ(opened.status, 201) << opened.raw.toStdString();
    const qint64 grant = opened.data().toObject().value("id").toInteger();
    const QString base = "/portal/grants/" + QString::number(grant);
    // The grant must be reachable before the cut, so a later 404 can only come from the cut
    // itself.
    ASSERT_EQ(portal("GET", base, pinarFirst).status, 200) << c.status;
    c.cut(*this);
    // The grant closes on the very next request after the state change, with nothing run in
    // between. All three portal routes are checked.
    EXPECT_EQ(portal("GET", base, pinarFirst).status, 404) << c.status;
    EXPECT_EQ(portal("POST", base + "/messages", pinarFirst, QJsonObject{{"bodyText", "Merhaba"}}).status, 404) << c.status;
    EXPECT_EQ(portal("GET", base + "/documents/" + QString::number(shared_) + "/content", pinarFirst).status, 404) << c.status;
    const QJsonObject listed = grantAsListed(grant);
    // The status the office sees must equal the case's name, e.g. "EXPIRED".
    EXPECT_EQ(listed.value("accessStatus").toString(), c.status);
    EXPECT_FALSE(listed.value("accessStatusReason").toString().isEmpty()) << c.status;
    c.undo(*this);
  }
}

TEST_F(PortalTest, ARepeatedOpenMakesOneGrant) {
  // The body key "portal-grant-4c1d" makes the second identical request a replay.
  const QJsonObject request = grantRequest(QJsonArray{shared_}, "portal-grant-4c1d");
  const Reply first = office("POST", "/norvak/client-portal-grants", request);
  const Reply again = office("POST", "/norvak/client-portal-grants", request);
  ASSERT_EQ(first.status, 201) << first.raw.toStdString();
  // The replay answers 200 with the first grant's id instead of 201.
  EXPECT_EQ(again.status, 200) << again.raw.toStdString();
  EXPECT_EQ(again.data().toObject().value("id"), first.data().toObject().value("id"));
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM portal_grants"), 1);
  // The same key for another request is refused rather than answered with the first grant.
  EXPECT_EQ(office("POST", "/norvak/client-portal-grants", grantRequest(QJsonArray{other_}, "portal-grant-4c1d")).status, 409);
  // The header key replays the same way.
  const QJsonObject plain = grantRequest(QJsonArray{});
  // A header key made up of an empty document list. Both calls answer 201, and the count of two
  // (one per key) shows the second call created nothing.
  EXPECT_EQ(office("POST", "/norvak/client-portal-grants", plain, {}, "norvak-portal-grant-9").status, 201);
  EXPECT_EQ(office("POST", "/norvak/client-portal-grants", plain, {}, "norvak-portal-grant-9").status, 201);
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM portal_grants"), 2);
}

TEST_F(PortalTest, GrantsAreCheckedOnTheService) {
  // A document left PENDING, unlike the READY ones that can be shared.
  const qint64 unanalysed = addDocument("Analizde", "pending");
  store().exec("UPDATE documents SET analysis_outcome = 'PENDING' WHERE id = ?", {unanalysed});
  // This document is relinked from pinar_ to ece_, so it belongs to the case but not to the client
  // named in the request.
  const qint64 foreign = addDocument("Ece'nin belgesi", "ece");
  store().exec("UPDATE document_clients SET client_id = ? WHERE document_id = ?", {ece_, foreign});
  QJsonArray fiftyOne;
  // 51 ids, one more than the fifty the case below is named for.
  for (int i = 0; i < 51; ++i) fiftyOne.append(shared_ + 1000 + i);
  QJsonObject past = grantRequest(QJsonArray{});
  // 60 seconds before the service clock's now.
  past.insert("expiresAt", api::isoUtc(ctx().now().addSecs(-60)));
  QJsonObject noEmail = grantRequest(QJsonArray{});
  noEmail.insert("clientId", ece_);
  // The lawyer role, which the first case expects to be refused with 403.
  const QByteArray can = officeToken("can@a.example");
  const struct {
    const char *what;
    QJsonObject body;
    QByteArray token;
    int status;
  } cases[] = {
      {"lawyer", grantRequest(QJsonArray{}), can, 403},
      {"client without e-mail", noEmail, {}, 400},
      {"document still being analysed", grantRequest(QJsonArray{unanalysed}), {}, 400},
      {"document of another client", grantRequest(QJsonArray{foreign}), {}, 400},
      {"more than fifty documents", grantRequest(fiftyOne), {}, 400},
      {"end in the past", past, {}, 400},
  };
  for (const auto &c : cases) {
    const Reply r = office("POST", "/norvak/client-portal-grants", c.body, c.token);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.raw.toStdString();
  }
  // None of the refused requests stored a grant.
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM portal_grants"), 0);

  // Documents change on open grants only; a deleted document leaves the grant.
  const qint64 grant = openGrant(QJsonArray{shared_, other_});
  // Deleting a document through the office removes it from a grant that lists it.
  ASSERT_EQ(office("DELETE", "/norvak/documents/" + QString::number(other_)).status, 200);
  EXPECT_EQ(grantAsListed(grant).value("documentIds").toArray(), QJsonArray{shared_});
  ASSERT_EQ(office("POST", "/norvak/client-portal-grants/" + QString::number(grant) + "/revoke").status, 200);
  // After revocation the document list can no longer be changed, even to an empty one: 409.
  EXPECT_EQ(office("PUT", "/norvak/client-portal-grants/" + QString::number(grant) + "/documents", QJsonObject{{"documentIds", QJsonArray{}}}).status, 409);
}

TEST_F(PortalTest, SignUpAnswersAlikeForEveryAddress) {
  openGrant(QJsonArray{});
  const auto ask = [&](const QString &email) {
    return client_->send("POST", service_->apiOrigin() + "/api/portal/auth/sign-up", QJsonDocument(QJsonObject{{"email", email}}).toJson());
  };
  const Reply known = ask("pinar@x.example");
  const Reply unknown = ask("kimse@x.example");
  // An office account's address must get the same answer as a client's.
  const Reply office = ask("ayse@a.example");
  EXPECT_EQ(known.status, 200);
  // The raw bodies are compared, so the known address, the unknown one and the office one are
  // indistinguishable from the reply alone.
  EXPECT_EQ(unknown.raw, known.raw);
  EXPECT_EQ(office.raw, known.raw);
  // Only the client with a grant was sent a mail.
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM outbox_messages WHERE kind = 'portal-signup'"), 1);
  // A used or made-up link creates nothing.
  EXPECT_EQ(client_->send("POST", service_->apiOrigin() + "/api/portal/auth/verify",
                          QJsonDocument(QJsonObject{{"token", "uydurma"}, {"password", QString::fromUtf8(kPassword)}}).toJson()).status, 400);
  // The portal page itself is served from the site origin.
  EXPECT_EQ(client_->send("GET", service_->siteOrigin() + "/portal").status, 200);
}

}  // namespace
