// The office team on the service: invitations and their acceptance, who may change whom, member
// credit limits against the ledger, and the member usage report.
#include "api.h"
#include "credits.h"
#include "service_test_support.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QUrlQuery>
#include <QWebSocket>

namespace {

// Every account that tokenFor logs in uses this password, and tokenFor expects status 200, so each
// seeded address it is called with must accept it.
const QByteArray kPassword = "Dogru.Sifre1";

// Each test gets a fresh service with its own seed and data directories, tokens for three users
// logged in through the real login endpoint, and the id of the seeded İzmir case that upload posts
// documents to.
class TeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto member = [](const char *key, const char *role) {
      return QJsonObject{{"key", key}, {"email", QString(key) + "@a.example"}, {"username", key}, {"name", QString(key).toUpper()}, {"surname", "Test"},
                         {"memberships", QJsonArray{QJsonObject{{"organization", "a"}, {"role", role}}}}};
    };
    // The seed adds burosuz, an account with an empty membership list, to be the invitee. It also
    // adds one case whose responsible is "can", which is what makes assignedCases equal 1 in the
    // usage report. SetUp also logs in ayse and can, who are not listed in this array.
    const QString seedFile = writeTestSeed(
        seedDir_.path(), QStringLiteral("team-seed.json"),
        QJsonArray{member("mina", "managing_lawyer"), member("deniz", "managing_lawyer"), member("adil", "admin"),
                   QJsonObject{{"key", "burosuz"}, {"email", "burosuz@demo-hukuk.example"}, {"username", "burosuz"}, {"name", "Büro"},
                               {"surname", "Suz"}, {"memberships", QJsonArray{}}}},
        {},
        QJsonArray{QJsonObject{{"caseNumber", "2025/738 E."}, {"court", "İzmir 11. Tüketici Mahkemesi"}, {"caseType", "Ayıplı mal davası"},
                               {"openedAt", "2025-09-15T21:00:00.000Z"}, {"clients", QJsonArray{0}}, {"responsible", "can"}}});
    ServiceConfig config = testConfig(dir_.path());
    config.seed = seedFile;
    config.accessTokenLifetime = 30 * 24 * 3600;  // the tests move the clock by days
    // The service is started before the HTTPS client is made, because the client needs the
    // service's CA file to trust its certificate.
    service_ = std::make_unique<NorvakService>(config);
    service_->start();
    client_ = std::make_unique<HttpsClient>(service_->caFile());
    ayse_ = tokenFor("ayse@a.example");
    can_ = tokenFor("can@a.example");
    mina_ = tokenFor("mina@a.example");
    // The case id is read straight from the store so that upload can build the documents path for
    // it.
    izmirCase_ = store().scalar("SELECT id FROM cases WHERE case_number = '2025/738 E.'");
  }

  Store &store() { return service_->store(); }
  ServiceContext &ctx() { return service_->context(); }
  // Every endpoint path in these tests is joined onto the service origin under /api.
  QString api(const QString &path) const { return service_->apiOrigin() + "/api" + path; }
  // Logs in with audience APP and the desktop platform header. A failed login only records an
  // EXPECT failure, so the test goes on with whatever accessToken the body holds, possibly an
  // empty one.
  QByteArray tokenFor(const QByteArray &credential) {
    const Reply r = client_->send("POST", api("/auth/login"),
                                  QJsonDocument(QJsonObject{{"credential", QString::fromUtf8(credential)},
                                                            {"password", QString::fromUtf8(kPassword)},
                                                            {"audience", "APP"}}).toJson(),
                                  {{"x-client-platform", "desktop"}});
    EXPECT_EQ(r.status, 200) << credential.toStdString() << " " << r.raw.toStdString();
    return r.data().toObject().value("accessToken").toString().toLatin1();
  }
  // Every authenticated call is scoped to organization 1, the same organization that membershipOf
  // looks up.
  static QList<QPair<QByteArray, QByteArray>> headers(const QByteArray &token) {
    return {{"Authorization", "Bearer " + token}, {"x-organization-id", "1"}};
  }
  // GET and DELETE go out with an empty body, so any body passed with them is dropped. Other
  // methods send compact JSON.
  Reply call(const QByteArray &method, const QString &path, const QByteArray &token, const QJsonObject &body = {}) {
    return client_->send(method, api(path), method == "GET" || method == "DELETE" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact),
                         headers(token));
  }
  // The expired-link test relies on this returning 0 when the user has no membership row in
  // organization 1.
  qint64 membershipOf(const char *email) {
    return store().scalar("SELECT m.id FROM memberships m JOIN users u ON u.id = m.user_id WHERE u.email = ? AND m.organization_id = 1",
                          {QString::fromLatin1(email)});
  }
  // Always reads the member list as ayse_ and picks the row by membership id. It returns an empty
  // object when the id is not listed, so callers then read missing values. Revoked members are
  // still listed.
  QJsonObject member(qint64 membershipId) {
    for (const QJsonValue &v : call("GET", "/norvak/members", ayse_).data().toArray())
      if (v.toObject().value("id").toInteger() == membershipId) return v.toObject();
    return {};
  }
  // The updatedAt of the entry found here is what setLimit and the permission table send back as
  // expectedUpdatedAt.
  QJsonObject creditEntry(qint64 membershipId) {
    for (const QJsonValue &v : call("GET", "/norvak/member-credits", ayse_).data().toObject().value("members").toArray())
      if (v.toObject().value("membershipId").toInteger() == membershipId) return v.toObject();
    return {};
  }
  // The token of the latest invitation e-mail to that address.
  QString invitationToken(const QString &email) {
    // Ordering by id descending means that after a resend the newest e-mail, and so the newest
    // link, is the one read.
    const auto row = store().row("SELECT body FROM outbox_messages WHERE kind = 'member-invitation' AND recipient = ? ORDER BY id DESC LIMIT 1", {email});
    if (!row) return {};
    // Takes the token from the invitation link in the e-mail body: letters, digits, underscore and
    // hyphen after "invitation=". It yields an empty string when there is no such link.
    const auto m = QRegularExpression("/app/login\\?invitation=([A-Za-z0-9_-]+)").match(row->value("body").toString());
    return m.hasMatch() ? m.captured(1) : QString();
  }
  // Acceptance sends only the bearer token, with no organization header, since the invitee may
  // belong to no office yet.
  Reply accept(const QByteArray &token, const QString &invitation) {
    return client_->send("POST", api("/saas-billing/invitations/accept"), QJsonDocument(QJsonObject{{"token", invitation}}).toJson(),
                         {{"Authorization", "Bearer " + token}});
  }
  // The expected updatedAt is read just before the PATCH, so the change is never stale. A failed
  // ASSERT here leaves only this helper, and the calling test continues.
  void setLimit(qint64 membershipId, const QJsonValue &limit, const QString &period) {
    const Reply r = call("PATCH", "/norvak/members/" + QString::number(membershipId) + "/credit-limit", ayse_,
                         QJsonObject{{"limit", limit}, {"limitPeriod", period}, {"expectedUpdatedAt", creditEntry(membershipId).value("updatedAt")}});
    ASSERT_EQ(r.status, 200) << r.raw.toStdString();
  }
  // Builds a multipart body by hand around a PDF from the Qt resources, using a fixed boundary,
  // and posts it as a document of the İzmir case. The reply's data id is what analysed polls.
  Reply upload(const QByteArray &token) {
    QFile pdf(":/norvak-service/documents/izmir-tuketici-durusma-tutanagi.pdf");
    EXPECT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray boundary = "norvak-team-boundary";
    const QByteArray form = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"izmir.pdf\"\r\n"
                            "Content-Type: application/pdf\r\n\r\n" + pdf.readAll() + "\r\n--" + boundary + "--\r\n";
    auto h = headers(token);
    h.append({"Content-Type", "multipart/form-data; boundary=" + boundary});
    return client_->send("POST", api("/norvak/cases/" + QString::number(izmirCase_) + "/documents"), form, h);
  }
  // Polls for up to 20000 ms, moving the service clock 10 seconds each round so that time-driven
  // work can go forward. FAILED also ends the wait, so this only shows that analysis finished, not
  // that it succeeded.
  bool analysed(qint64 documentId) {
    return waitFor([&] {
      ctx().advanceClock(10);
      const QString s = call("GET", "/norvak/documents/" + QString::number(documentId), ayse_).data().toObject().value("analysisStatus").toString();
      return s == "READY" || s == "FAILED";
    }, 20000);
  }

  // Members are destroyed in reverse order, so client_ and service_ go before the two temporary
  // directories they use.
  QTemporaryDir seedDir_;
  QTemporaryDir dir_;
  std::unique_ptr<NorvakService> service_;
  std::unique_ptr<HttpsClient> client_;
  // Filled in SetUp. In the permission table ayse_ acts as the owner, mina_ as a managing lawyer
  // and can_ as a lawyer.
  QByteArray ayse_, can_, mina_;
  qint64 izmirCase_ = 0;
};

// Invites with role lawyer and a 50-credit monthly limit. It then checks that the link is useless
// to any other account and works once for the invitee, and that a later re-invite without a limit
// reuses the same membership and keeps 50.
TEST_F(TeamTest, AnInvitationAdmitsOnlyTheInvitedAddressOnceWithItsRoleAndLimit) {
  const Reply invited = call("POST", "/norvak/members/invite", ayse_,
                             QJsonObject{{"email", "burosuz@demo-hukuk.example"}, {"roleKey", "lawyer"}, {"creditLimit", 50}, {"creditLimitPeriod", "MONTHLY"}});
  ASSERT_EQ(invited.status, 201) << invited.raw.toStdString();
  const QString link = invitationToken("burosuz@demo-hukuk.example");
  ASSERT_FALSE(link.isEmpty());
  // Only the digest of the link is kept.
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM member_invitations WHERE token_hash LIKE ?", {"%" + link + "%"}), 0);
  const QJsonArray pending = call("GET", "/norvak/members/invitations", ayse_).data().toArray();
  ASSERT_EQ(pending.size(), 1);
  EXPECT_EQ(pending[0].toObject().value("status").toString(), "PENDING");
  EXPECT_EQ(pending[0].toObject().value("creditLimit").toInt(), 50);

  // A forwarded link does not let another account in.
  const Reply other = accept(can_, link);
  EXPECT_EQ(other.status, 403);
  EXPECT_EQ(other.code(), "INVITATION_EMAIL_MISMATCH");
  EXPECT_TRUE(other.body.value("message").toString().contains("başka bir e-posta")) << other.raw.toStdString();

  // The invitee can log in while belonging to no office, because tokenFor expects 200 here.
  const QByteArray invitee = tokenFor("burosuz@demo-hukuk.example");
  const Reply joined = accept(invitee, link);
  ASSERT_EQ(joined.status, 200) << joined.raw.toStdString();
  const qint64 membership = membershipOf("burosuz@demo-hukuk.example");
  EXPECT_EQ(member(membership).value("roleKey").toString(), "lawyer");
  EXPECT_EQ(creditEntry(membership).value("limit").toInt(), 50);
  EXPECT_EQ(creditEntry(membership).value("limitPeriod").toString(), "MONTHLY");
  // Once accepted, the invitation drops out of the listing, which showed it as PENDING before.
  EXPECT_TRUE(call("GET", "/norvak/members/invitations", ayse_).data().toArray().isEmpty());
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM team_activity WHERE entity_type = 'MEMBERSHIP' AND action = 'JOINED'"), 1);

  // A consumed link is invalid. The refusal that follows uses a leading space and mixed case, so
  // the existing-member check matches the address after trimming and case folding.
  EXPECT_EQ(accept(invitee, link).code(), "INVITATION_INVALID");
  // Already a member: a new invitation is refused.
  EXPECT_EQ(call("POST", "/norvak/members/invite", ayse_, QJsonObject{{"email", " Burosuz@Demo-Hukuk.example"}, {"roleKey", "member"}}).status, 409);

  // Removed and invited again without a limit: the earlier limit stays.
  ASSERT_EQ(call("DELETE", "/norvak/members/" + QString::number(membership), ayse_).status, 200);
  // No creditLimit is sent this time, yet the limit read afterwards is still 50.
  ASSERT_EQ(call("POST", "/norvak/members/invite", ayse_, QJsonObject{{"email", "burosuz@demo-hukuk.example"}, {"roleKey", "member"}}).status, 201);
  ASSERT_EQ(accept(invitee, invitationToken("burosuz@demo-hukuk.example")).status, 200);
  // The earlier membership id is active again, so acceptance revives the revoked row instead of
  // adding a new one.
  EXPECT_EQ(member(membership).value("status").toString(), "active");
  EXPECT_EQ(member(membership).value("roleKey").toString(), "member");
  EXPECT_EQ(creditEntry(membership).value("limit").toInt(), 50);
}

// A resend replaces the link, expiry after eight days blocks acceptance without creating a
// membership, and a revoked invitation's latest link is refused as invalid.
TEST_F(TeamTest, AResentOrExpiredLinkIsRefused) {
  ASSERT_EQ(call("POST", "/norvak/members/invite", ayse_, QJsonObject{{"email", "burosuz@demo-hukuk.example"}, {"roleKey", "member"}}).status, 201);
  const QString first = invitationToken("burosuz@demo-hukuk.example");
  const qint64 id = call("GET", "/norvak/members/invitations", ayse_).data().toArray()[0].toObject().value("id").toInteger();
  // A managing lawyer may resend an invitation that the owner created, and the resend issues a
  // different token.
  ASSERT_EQ(call("POST", "/norvak/members/invitations/" + QString::number(id) + "/resend", mina_).status, 200);
  const QString second = invitationToken("burosuz@demo-hukuk.example");
  ASSERT_NE(first, second);
  const QByteArray invitee = tokenFor("burosuz@demo-hukuk.example");
  EXPECT_EQ(accept(invitee, first).code(), "INVITATION_INVALID");

  // Eight days makes the resent invitation expire. The 30-day token lifetime from SetUp keeps the
  // invitee's login valid across this jump.
  ctx().advanceClock(8 * 24 * 3600);
  EXPECT_EQ(call("GET", "/norvak/members/invitations", ayse_).data().toArray()[0].toObject().value("status").toString(), "EXPIRED");
  EXPECT_EQ(accept(invitee, second).code(), "INVITATION_EXPIRED");
  EXPECT_EQ(membershipOf("burosuz@demo-hukuk.example"), 0);

  // A revoked invitation's link is dead too.
  ASSERT_EQ(call("POST", "/norvak/members/invitations/" + QString::number(id) + "/resend", ayse_).status, 200);
  // After another resend, mina_ revokes the invitation before the new link is used.
  const QString third = invitationToken("burosuz@demo-hukuk.example");
  ASSERT_EQ(call("DELETE", "/norvak/members/invitations/" + QString::number(id), mina_).status, 200);
  EXPECT_EQ(accept(invitee, third).code(), "INVITATION_INVALID");
}

// Each case is a request the acting role may not make, with a body that is otherwise well formed.
// The checks after the loop show that none of them left a trace.
TEST_F(TeamTest, EveryRefusedRightAnswers403WhateverTheClientShows) {
  const QByteArray deniz = tokenFor("deniz@a.example");
  const QString owner = QString::number(membershipOf("ayse@a.example"));
  const QString can = QString::number(membershipOf("can@a.example"));
  const QString mina = QString::number(membershipOf("mina@a.example"));
  const QString adil = QString::number(membershipOf("adil@a.example"));
  // Sends the target's current role and updatedAt, so none of these requests is stale. A refusal
  // can then only come from the permission rule and not from a conflict.
  const auto role = [&](const QString &id, const char *to) {
    const QJsonObject m = member(id.toLongLong());
    return QJsonObject{{"roleKey", to}, {"expectedRoleKey", m.value("roleKey")}, {"expectedUpdatedAt", m.value("updatedAt")}};
  };
  // Built once with can's current updatedAt, so the managing lawyer's limit change is refused on
  // rights alone.
  const QJsonObject limit{{"limit", 5}, {"limitPeriod", "MONTHLY"}, {"expectedUpdatedAt", creditEntry(can.toLongLong()).value("updatedAt")}};
  struct Case {
    const char *what;
    QByteArray token;
    QByteArray method;
    QString path;
    QJsonObject body;
  };
  const std::vector<Case> cases{
      {"lawyer lists invitations", can_, "GET", "/norvak/members/invitations", {}},
      {"lawyer invites", can_, "POST", "/norvak/members/invite", {{"email", "x@y.example"}, {"roleKey", "member"}}},
      {"managing lawyer invites a managing lawyer", mina_, "POST", "/norvak/members/invite", {{"email", "x@y.example"}, {"roleKey", "managing_lawyer"}}},
      {"owner invites an owner", ayse_, "POST", "/norvak/members/invite", {{"email", "x@y.example"}, {"roleKey", "owner"}}},
      {"managing lawyer sets a limit on an invitation", mina_, "POST", "/norvak/members/invite",
       {{"email", "x@y.example"}, {"roleKey", "member"}, {"creditLimit", 5}, {"creditLimitPeriod", "MONTHLY"}}},
      {"managing lawyer sets a limit", mina_, "PATCH", "/norvak/members/" + can + "/credit-limit", limit},
      {"managing lawyer removes a member", mina_, "DELETE", "/norvak/members/" + can, {}},
      {"owner removes herself", ayse_, "DELETE", "/norvak/members/" + owner, {}},
      {"lawyer reads member credits", can_, "GET", "/norvak/member-credits", {}},
      {"lawyer reads usage", can_, "GET", "/norvak/members/" + can + "/usage", {}},
      {"owner changes her own role", ayse_, "PATCH", "/norvak/members/" + owner + "/role", role(owner, "lawyer")},
      {"managing lawyer changes the owner", mina_, "PATCH", "/norvak/members/" + owner + "/role", role(owner, "lawyer")},
      {"managing lawyer changes herself", mina_, "PATCH", "/norvak/members/" + mina + "/role", role(mina, "lawyer")},
      {"managing lawyer changes another managing lawyer", deniz, "PATCH", "/norvak/members/" + mina + "/role", role(mina, "lawyer")},
      {"managing lawyer changes an admin", mina_, "PATCH", "/norvak/members/" + adil + "/role", role(adil, "lawyer")},
      {"managing lawyer promotes to managing lawyer", mina_, "PATCH", "/norvak/members/" + can + "/role", role(can, "managing_lawyer")},
      {"lawyer changes a role", can_, "PATCH", "/norvak/members/" + can + "/role", role(can, "member")},
  };
  // The status is checked for every case, and the case label is printed on failure so a broken
  // rule can be told apart.
  for (const Case &c : cases) {
    const Reply r = call(c.method, c.path, c.token, c.body);
    EXPECT_EQ(r.status, 403) << c.what << ": " << r.raw.toStdString();
  }
  // No invitation and no team activity row exist afterwards, and can is still a lawyer, so no
  // refused request wrote anything.
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM member_invitations"), 0);
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM team_activity"), 0);
  EXPECT_EQ(member(can.toLongLong()).value("roleKey").toString(), "lawyer");
}

// Two role changes carry the same listed updatedAt, so the second gets 409. Removing the member
// then closes their open websocket and refuses their next HTTP call.
TEST_F(TeamTest, TwoRoleChangesFromOneListingGiveOneConflictAndRemovalEndsAccessAtOnce) {
  const qint64 can = membershipOf("can@a.example");
  const QJsonObject listed = member(can);
  const QJsonObject body{{"roleKey", "member"}, {"expectedRoleKey", "lawyer"}, {"expectedUpdatedAt", listed.value("updatedAt")}};
  // Moving the clock one second makes the first change stamp a later updatedAt than the listing
  // carried, so the second request's timestamp can no longer match.
  ctx().advanceClock(1);
  EXPECT_EQ(call("PATCH", "/norvak/members/" + QString::number(can) + "/role", ayse_, body).status, 200);
  QJsonObject other = body;
  other.insert("roleKey", "lawyer");
  other.insert("expectedRoleKey", "member");  // right role, stale time
  const Reply second = call("PATCH", "/norvak/members/" + QString::number(can) + "/role", mina_, other);
  EXPECT_EQ(second.status, 409) << second.raw.toStdString();
  EXPECT_EQ(member(can).value("roleKey").toString(), "member");
  // Only the change that succeeded was logged as MEMBER_ROLE activity.
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM team_activity WHERE entity_type = 'MEMBER_ROLE'"), 1);

  // Can's access is shown to work before removal, so the later 403 comes from the removal.
  ASSERT_EQ(call("GET", "/norvak/clients", can_).status, 200);
  // The member's open realtime connection ends with the membership.
  QWebSocket socket;
  // The websocket trusts only the service's test CA, as the HTTPS client does.
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  ssl.setCaCertificates(QSslCertificate::fromPath(service_->caFile()));
  socket.setSslConfiguration(ssl);
  bool authenticated = false;
  // The flag latches once any received message has type auth:success.
  QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString &t) {
    authenticated = authenticated || QJsonDocument::fromJson(t.toUtf8()).object().value("type").toString() == "auth:success";
  });
  socket.open(QUrl(service_->wsUrl()));
  ASSERT_TRUE(waitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
  // The socket authenticates with can's access token inside an authenticate message carrying
  // requestId 1.
  socket.sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "authenticate"}, {"payload", QJsonObject{{"token", QString(can_)}}}, {"requestId", 1}})
                                               .toJson(QJsonDocument::Compact)));
  ASSERT_TRUE(waitFor([&] { return authenticated; }));
  // Removal alone has to close the socket, since the test never closes it.
  ASSERT_EQ(call("DELETE", "/norvak/members/" + QString::number(can), ayse_).status, 200);
  EXPECT_TRUE(waitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_EQ(call("GET", "/norvak/clients", can_).status, 403);
  EXPECT_EQ(member(can).value("status").toString(), "revoked");  // still listed
  // Removing an already revoked membership gives 409, and only one REVOKED activity row exists.
  EXPECT_EQ(call("DELETE", "/norvak/members/" + QString::number(can), ayse_).status, 409);
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM team_activity WHERE entity_type = 'MEMBERSHIP' AND action = 'REVOKED'"), 1);
}

// A 2-credit monthly limit lets two analysed uploads through and refuses the third with 402. Work
// reserved before a limit drops to 0 still commits and counts, and malformed limits are refused
// with 400.
TEST_F(TeamTest, MemberLimitsStopNewWorkButLetReservedWorkFinish) {
  const qint64 can = membershipOf("can@a.example");
  setLimit(can, 2, "MONTHLY");
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM team_activity WHERE entity_type = 'MEMBER_CREDIT_LIMIT'"), 1);
  // Each upload is analysed to completion, and the two together bring "used" to 2, one credit per
  // analysed document.
  for (int i = 0; i < 2; ++i) {
    const Reply r = upload(can_);
    ASSERT_EQ(r.status, 201) << r.raw.left(400).toStdString();
    ASSERT_TRUE(analysed(r.data().toObject().value("id").toInteger()));
  }
  // The third upload is refused before any document is stored, since can's document count stays at
  // 2.
  const Reply third = upload(can_);
  EXPECT_EQ(third.status, 402);
  EXPECT_EQ(third.code(), "MEMBER_CREDIT_LIMIT_REACHED");
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM documents WHERE uploaded_by = (SELECT user_id FROM memberships WHERE id = ?)", {can}), 2);
  EXPECT_EQ(creditEntry(can).value("used").toInt(), 2);

  // Work already reserved finishes and counts when the limit drops to 0 meanwhile.
  const qint64 mina = membershipOf("mina@a.example");
  // Mina's upload is accepted while she has no limit. Her limit is then set to 0 while its
  // analysis is still pending.
  const Reply started = upload(mina_);
  ASSERT_EQ(started.status, 201);
  setLimit(mina, 0, "MONTHLY");
  ASSERT_TRUE(analysed(started.data().toObject().value("id").toInteger()));
  // The pending work was counted as used and left nothing reserved, yet the next upload is
  // refused.
  EXPECT_EQ(creditEntry(mina).value("used").toInt(), 1);
  EXPECT_EQ(creditEntry(mina).value("reserved").toInt(), 0);
  EXPECT_EQ(upload(mina_).status, 402);

  // The same without a worker's timing: a reservation taken before the limit dropped commits and counts.
  setLimit(mina, 5, "MONTHLY");
  // Reserves one summary credit directly for organization 1, mina's membership and her user id.
  // The returned id is what commit later takes.
  const qint64 held = credits::reserve(ctx(), credits::Spender{1, mina, store().scalar("SELECT user_id FROM memberships WHERE id = ?", {mina})},
                                       QString::fromLatin1(credits::kSummary));
  setLimit(mina, 0, "MONTHLY");
  // Dropping the limit to 0 leaves the existing reservation in place.
  EXPECT_EQ(creditEntry(mina).value("reserved").toInt(), 1);
  credits::commit(ctx(), held);
  EXPECT_EQ(creditEntry(mina).value("used").toInt(), 2);
  EXPECT_EQ(creditEntry(mina).value("reserved").toInt(), 0);

  // A stale limit change is refused.
  const Reply stale = call("PATCH", "/norvak/members/" + QString::number(can) + "/credit-limit", ayse_,
                           QJsonObject{{"limit", 9}, {"limitPeriod", "MONTHLY"}, {"expectedUpdatedAt", "2020-01-01T00:00:00.000Z"}});
  EXPECT_EQ(stale.status, 409);
  // Amounts outside a whole 32-bit count are refused.
  for (const QJsonValue &bad : {QJsonValue(-1), QJsonValue(7.5), QJsonValue(2147483648.0), QJsonValue("7")}) {
    const Reply r = call("PATCH", "/norvak/members/" + QString::number(can) + "/credit-limit", ayse_,
                         QJsonObject{{"limit", bad}, {"limitPeriod", "MONTHLY"}, {"expectedUpdatedAt", creditEntry(can).value("updatedAt")}});
    EXPECT_EQ(r.status, 400) << r.raw.toStdString();
  }
}

TEST_F(TeamTest, OfTwoParallelRequestsForTheLastCreditOnePasses) {
  // Sums every ledger quantity not RELEASED. The package is then set to that plus one, so exactly
  // one credit is left; for example, 4 spent gives a package of 5 and a remainder of 1.
  const qint64 spent = store().scalar("SELECT COALESCE(SUM(quantity), 0) FROM credit_ledger WHERE status <> 'RELEASED'");
  store().exec("INSERT OR REPLACE INTO credit_packages (organization_id, credits, period_months, started_at, updated_at) VALUES (1, ?, 1, ?, ?)",
               {spent + 1, ctx().nowIso(), ctx().nowIso()});
  ASSERT_EQ(credits::poolRemaining(ctx(), 1), 1);
  // Two separate access managers let both summary requests be in flight at once instead of queued
  // on one connection.
  QNetworkAccessManager first, second;
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  ssl.setCaCertificates(QSslCertificate::fromPath(service_->caFile()));
  const auto start = [&](QNetworkAccessManager &nam) {
    QNetworkRequest request{QUrl(api("/norvak/summaries"))};
    request.setSslConfiguration(ssl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    for (const auto &[k, v] : headers(ayse_)) request.setRawHeader(k, v);
    return nam.post(request, QJsonDocument(QJsonObject{{"sourceText", "Duruşma 12.03.2026 tarihine ertelendi. Tanıklar dinlenecek."}}).toJson());
  };
  QNetworkReply *a = start(first);
  QNetworkReply *b = start(second);
  // Both replies have to finish within 15 seconds.
  ASSERT_TRUE(waitFor([&] { return a->isFinished() && b->isFinished(); }, 15000));
  // Sorting makes the check independent of which request won the credit.
  QList<int> statuses{a->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), b->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()};
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (QList<int>{200, 402}));
  EXPECT_EQ(credits::poolRemaining(ctx(), 1), 0);
  // Only one summary was committed, and the pool ends at exactly 0.
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM credit_ledger WHERE feature_key = 'norvak.ai.summary' AND status = 'COMMITTED'"), 1);
}

TEST_F(TeamTest, MonthlyUseFollowsTurkishMonths) {
  const qint64 can = membershipOf("can@a.example");
  // 21:30 UTC on 31 January is already 1 February in Istanbul.
  store().exec("INSERT INTO credit_ledger (organization_id, membership_id, feature_key, quantity, status, created_at, committed_at) "
               "VALUES (1, ?, 'norvak.ai.summary', 1, 'COMMITTED', '2026-01-31T21:30:00.000Z', '2026-01-31T21:30:00.000Z')", {can});
  // Builds the monthly window for organization 1 as seen from the given moment, and counts can's
  // use inside it.
  const auto usedAt = [&](const char *moment) {
    const QDateTime now = QDateTime::fromString(moment, Qt::ISODateWithMs);
    return credits::memberUsed(ctx(), can, credits::memberWindow(ctx(), 1, "MONTHLY", now));
  };
  // 20:59:59 UTC is 23:59:59 in Istanbul (UTC+3), still January, so the entry at 00:30 on 1
  // February local time falls outside.
  EXPECT_EQ(usedAt("2026-01-31T20:59:59.000Z"), 0);
  EXPECT_EQ(usedAt("2026-02-10T10:00:00.000Z"), 1);
  EXPECT_EQ(usedAt("2026-02-28T20:59:59.000Z"), 1);
  // 21:00 UTC on 28 February is 00:00 on 1 March in Istanbul, so the February entry leaves the
  // window.
  EXPECT_EQ(usedAt("2026-02-28T21:00:00.000Z"), 0);  // March in Istanbul
  // The TOTAL window counts the entry whatever the current time.
  EXPECT_EQ(credits::memberUsed(ctx(), can, credits::memberWindow(ctx(), 1, "TOTAL", QDateTime::currentDateTimeUtc())), 1);
}

// Two analysed uploads, one communication and a 60-day-old SMS ledger row are checked against the
// 30-day and "all" reports.
TEST_F(TeamTest, TheUsageReportCountsRecordsAndLedgerOfThePeriod) {
  const qint64 can = membershipOf("can@a.example");
  for (int i = 0; i < 2; ++i) {
    const Reply r = upload(can_);
    ASSERT_EQ(r.status, 201);
    ASSERT_TRUE(analysed(r.data().toObject().value("id").toInteger()));
  }
  const qint64 canUser = store().scalar("SELECT user_id FROM memberships WHERE id = ?", {can});
  // One notification event created by can at the current service time makes communicationsCreated
  // equal 1, both in the totals and for today.
  store().exec("INSERT INTO notification_events (organization_id, client_id, source_type, source_id, source_version, topic, title, body_text, channels, "
               "recipients, status, request_hash, approval_content_hash, created_by, created_at, updated_at) "
               "VALUES (1, 1, 'MANUAL', 'x', '1', 'GENERAL', 'Başlık', 'Metin', '[\"EMAIL\"]', '{}', 'PENDING_APPROVAL', 'h', 'h', ?, ?, ?)",
               {canUser, ctx().nowIso(), ctx().nowIso()});
  // Something old, outside a 30-day window but inside "all".
  store().exec("INSERT INTO credit_ledger (organization_id, membership_id, feature_key, quantity, status, created_at, committed_at) "
               "VALUES (1, ?, 'norvak.communication.sms', 3, 'COMMITTED', ?, ?)",
               {can, api::isoUtc(ctx().now().addDays(-60)), api::isoUtc(ctx().now().addDays(-60))});

  // A managing lawyer may read another member's usage, although a lawyer could not.
  const QJsonObject report = call("GET", "/norvak/members/" + QString::number(can) + "/usage?days=30", mina_).data().toObject();
  const QJsonObject totals = report.value("totals").toObject();
  EXPECT_EQ(totals.value("documentsUploaded").toInt(), 2);
  EXPECT_EQ(totals.value("communicationsCreated").toInt(), 1);
  EXPECT_EQ(totals.value("creditsConsumed").toInt(), 2);
  EXPECT_EQ(totals.value("assignedCases").toInt(), 1);
  // Only the analysis feature appears in the 30-day window, with 2 credits, because the older SMS
  // row is left out.
  EXPECT_EQ(report.value("creditFeatures").toArray(), (QJsonArray{QJsonObject{{"featureKey", "norvak.ai.analysis"}, {"quantity", 2}}}));
  // The daily series has one entry per day of the period, and the last one is today.
  EXPECT_EQ(report.value("daily").toArray().size(), 30);
  const QJsonObject today = report.value("daily").toArray().last().toObject();
  EXPECT_EQ(today.value("documentsUploaded").toInt(), 2);
  EXPECT_EQ(today.value("communicationsCreated").toInt(), 1);
  EXPECT_EQ(report.value("documentStatuses").toArray(), (QJsonArray{QJsonObject{{"status", "READY"}, {"count", 2}}}));
  EXPECT_FALSE(report.value("lastActivityAt").isNull());

  const QJsonObject all = call("GET", "/norvak/members/" + QString::number(can) + "/usage?days=all", ayse_).data().toObject();
  EXPECT_EQ(all.value("totals").toObject().value("creditsConsumed").toInt(), 5);
  // A days value of 12 is refused, while 30 and "all" are accepted.
  EXPECT_EQ(call("GET", "/norvak/members/" + QString::number(can) + "/usage?days=12", ayse_).status, 400);
  // An unknown membership id gives 404.
  EXPECT_EQ(call("GET", "/norvak/members/999/usage", ayse_).status, 404);
}

}  // namespace
