// The service seen from a client over real HTTPS on loopback.
#include "service_test_support.h"

#include "crypto.h"

#include <QWebSocket>

namespace {

// Password of every seeded account the tests sign in with; login() uses it unless another is
// given.
const QByteArray kPassword = "Dogru.Sifre1";

// Each test gets a new service on its own temporary data directory, with ports 0 so free ones are
// chosen, and a client that trusts that service's CA.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { startService(); }

  // The client is built after start() because the CA file path comes from the running service.
  void startService() {
    service_ = std::make_unique<NorvakService>(testConfig(dir_.path()));
    service_->start();
    client_ = std::make_unique<HttpsClient>(service_->caFile());
  }
  // The client is released before the service it talks to; the new service opens the same dir_, so
  // stored rows, token keys and the CA carry over.
  void restartService() {
    client_.reset();
    service_.reset();
    startService();
  }

  QString api(const QString &path) const { return service_->apiOrigin() + "/api" + path; }

  // Sends x-client-platform: desktop by default; as tested below, desktop sign-ins get the refresh
  // token in the body while browser ones get it only as a cookie.
  Reply login(const QByteArray &credential, const QByteArray &password = kPassword, bool desktop = true) {
    QList<QPair<QByteArray, QByteArray>> headers;
    if (desktop) headers.append(qMakePair(QByteArray("x-client-platform"), QByteArray("desktop")));
    return client_->send("POST", api("/auth/login"),
                         QJsonDocument(QJsonObject{{"credential", QString::fromUtf8(credential)},
                                                   {"password", QString::fromUtf8(password)},
                                                   {"audience", "APP"}}).toJson(), headers);
  }
  // A failed sign-in is recorded and an empty token returned, so the test goes on with later calls
  // simply unauthenticated.
  QByteArray tokenFor(const QByteArray &credential) {
    const Reply r = login(credential);
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    return r.data().toObject().value("accessToken").toString().toLatin1();
  }
  // The office goes in x-organization-id only when given; the /norvak routes need it, while
  // membership and notification routes are called without it.
  Reply get(const QString &path, const QByteArray &token, const QByteArray &office = {}) {
    QList<QPair<QByteArray, QByteArray>> h{{"Authorization", "Bearer " + token}};
    if (!office.isEmpty()) h.append(qMakePair(QByteArray("x-organization-id"), office));
    return client_->send("GET", api(path), {}, h);
  }
  // Extra headers come first and Authorization is added only for a non-empty token, so refresh,
  // logout and forgot-password calls go unauthenticated.
  Reply post(const QString &path, const QJsonObject &body, const QByteArray &token = {},
             const QList<QPair<QByteArray, QByteArray>> &extra = {}) {
    QList<QPair<QByteArray, QByteArray>> h = extra;
    if (!token.isEmpty()) h.append(qMakePair(QByteArray("Authorization"), "Bearer " + token));
    return client_->send("POST", api(path), QJsonDocument(body).toJson(QJsonDocument::Compact), h);
  }

  // The shape every failure must share: success is a real false boolean, message and code are
  // non-empty, and the data key is absent rather than null.
  static void expectFailureEnvelope(const Reply &r, int status, const char *what) {
    EXPECT_EQ(r.status, status) << what << ": " << r.raw.toStdString();
    EXPECT_TRUE(r.body.value("success").isBool() && !r.body.value("success").toBool()) << what;
    EXPECT_TRUE(r.body.value("message").isString() && !r.body.value("message").toString().isEmpty()) << what;
    EXPECT_FALSE(r.body.value("code").toString().isEmpty()) << what;
    EXPECT_FALSE(r.body.contains("data")) << what << " must not carry data";
  }

  // Reads the service's store directly, bypassing HTTP, to see side effects the API does not
  // report.
  qint64 count(const QString &sql) { return service_->store().scalar(sql); }

  // Declared before service_, so it is destroyed after the service that keeps its files in it.
  QTemporaryDir dir_;
  std::unique_ptr<NorvakService> service_;
  std::unique_ptr<HttpsClient> client_;
};

// Whatever layer rejects a request, from routing to body parsing to authentication, the answer
// must be the same failure envelope.
TEST_F(ServiceTest, EveryAnswerIsAnEnvelope) {
  const QByteArray token = tokenFor("ayse@a.example");
  const QByteArray bearer = "Bearer " + token;
  struct Case {
    const char *name;
    QByteArray method;
    QString path;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    int status;
  } cases[] = {
      {"unknown path", "GET", "/nothing-here", {}, {}, 404},
      {"path outside the prefix", "GET", "/../x", {}, {}, 404},
      {"wrong method", "DELETE", "/auth/login", {}, {}, 405},
      {"unreadable JSON", "POST", "/auth/login", "{\"credential\":", {}, 400},
      {"JSON that is not an object", "POST", "/auth/login", "[1,2]", {}, 400},
      {"oversized body", "POST", "/auth/login", QByteArray(70 * 1024, 'x'), {}, 413},
      {"no token", "GET", "/platform-memberships/current", {}, {}, 401},
      {"forged token", "GET", "/platform-memberships/current", {}, {{"Authorization", "Bearer " + token.left(token.size() - 3) + "abc"}}, 401},
      {"office missing", "GET", "/norvak/members", {}, {{"Authorization", bearer}}, 400},
  };
  // The oversized body is 70 KiB against the 64 KiB maxBodyBytes of testConfig, hence 413; the
  // forged token keeps header and claims but replaces the last three signature characters, so only
  // the signature check can catch it.
  for (const Case &c : cases) expectFailureEnvelope(client_->send(c.method, api(c.path), c.body, c.headers), c.status, c.name);
  // HttpsClient lowercases header names, so Allow is looked up as "allow"; the 405 must name POST
  // alone.
  EXPECT_EQ(client_->send("DELETE", api("/auth/login")).headers.value("allow"), "POST");

  const Reply ok = get("/platform-memberships/current", token);
  EXPECT_EQ(ok.status, 200);
  EXPECT_TRUE(ok.body.value("success").toBool());
  EXPECT_TRUE(ok.body.value("message").isString());
  ASSERT_EQ(ok.data().toArray().size(), 1);
  const QJsonObject m = ok.data().toArray().first().toObject();
  EXPECT_EQ(m.value("roleKey").toString(), "owner");
  EXPECT_TRUE(m.value("isActive").toBool());
  EXPECT_EQ(m.value("organization").toObject().value("ownerUserId").toInteger(), m.value("userId").toInteger());
}

// The credential is sent in upper case with spaces around it; the email claim shows it was trimmed
// and lowercased.
TEST_F(ServiceTest, AccessTokenCarriesExactlyTheSessionClaims) {
  const QByteArray token = tokenFor("  AYSE@a.example ");
  // The payload is the second dot-separated part of the token, base64url-encoded; it is decoded
  // here without going through the API.
  const QJsonObject claims = QJsonDocument::fromJson(*crypto::fromBase64Url(token.split('.')[1])).object();
  QStringList keys = claims.keys();
  keys.sort();
  EXPECT_EQ(keys, (QStringList{"email", "exp", "iat", "id", "name", "permissions", "roles", "sid", "sub", "surname"}));
  // testConfig sets accessTokenLifetime to 60, so exp minus iat must be exactly 60 seconds.
  EXPECT_EQ(claims.value("exp").toInteger() - claims.value("iat").toInteger(), 60);
  EXPECT_EQ(claims.value("email").toString(), "ayse@a.example");
  EXPECT_TRUE(claims.value("permissions").toArray().contains(QJsonValue("NORVAK_MEMBERS_MANAGE")));
  EXPECT_EQ(QJsonDocument::fromJson(*crypto::fromBase64Url(token.split('.')[0])).object().value("alg").toString(), "HS256");

  // Moves the service clock instead of sleeping; 61 seconds is one past exp.
  service_->context().advanceClock(61);
  EXPECT_EQ(get("/platform-memberships/current", token).status, 401) << "expired token still accepted";
}

// A wrong password and an unknown account both give 401; only an existing account with an
// unverified email gets 403 with a code of its own.
TEST_F(ServiceTest, SignInFailuresUseTheCodesTheClientTellsApart) {
  const Reply wrong = login("ayse@a.example", "Yanlis.Sifre1");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.code(), "UNAUTHORIZED");
  EXPECT_EQ(wrong.body.value("message").toString(), "Invalid credentials.");
  EXPECT_EQ(login("kimse@a.example").status, 401);
  const Reply unverified = login("nuri@a.example");
  EXPECT_EQ(unverified.status, 403);
  EXPECT_EQ(unverified.code(), "EMAIL_NOT_VERIFIED");

  const Reply desktop = login("can");
  EXPECT_FALSE(desktop.data().toObject().value("refreshToken").toString().isEmpty());
  const Reply browser = login("can", kPassword, false);
  EXPECT_EQ(browser.status, 200);
  EXPECT_FALSE(browser.data().toObject().contains("refreshToken")) << "browser sign-in must keep the refresh token in a cookie";
  EXPECT_TRUE(browser.headers.value("set-cookie").contains("HttpOnly"));
}

// Five wrong passwords in a row are enough to lock this account.
TEST_F(ServiceTest, RepeatedFailedSignInsAreThrottled) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("can@a.example", "Yanlis.Sifre1").status, 401);
  const Reply blocked = login("can@a.example");  // even the right password waits
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.code(), "TOO_MANY_LOGIN_ATTEMPTS");
  // Retry-After is in seconds; the bounds accept any lock from one second up to 900, that is
  // fifteen minutes.
  const int retryAfter = blocked.headers.value("retry-after").toInt();
  EXPECT_GT(retryAfter, 0);
  EXPECT_LE(retryAfter, 900);
  EXPECT_EQ(login("ayse@a.example").status, 200) << "another account behind the same address still signs in";
  // Advancing exactly Retry-After seconds must lift the lock, so the header cannot understate the
  // wait.
  service_->context().advanceClock(retryAfter);
  EXPECT_EQ(login("can@a.example").status, 200);

  // Guessing across accounts from one address is slowed down too.
  for (int i = 0; i < 20; ++i) login(QByteArray("kimse") + QByteArray::number(i) + "@a.example", "Yanlis.Sifre1");
  // Twenty failures on unknown accounts pass the address limit, and the throttle then refuses even
  // the account just unlocked with the right password.
  EXPECT_EQ(login("ayse@a.example").status, 429);
}

// Each refresh issues a new refresh token; the old one then counts as reused rather than merely
// invalid.
TEST_F(ServiceTest, RefreshTokensRotateAndAReusedOneEndsTheSignIn) {
  const Reply signedIn = login("ayse@a.example");
  const QString first = signedIn.data().toObject().value("refreshToken").toString();
  const Reply renewed = post("/auth/refresh", {{"refreshToken", first}});
  ASSERT_EQ(renewed.status, 200) << renewed.raw.toStdString();
  const QString second = renewed.data().toObject().value("refreshToken").toString();
  const QByteArray access = renewed.data().toObject().value("accessToken").toString().toLatin1();
  EXPECT_NE(second, first);
  EXPECT_EQ(get("/platform-memberships/current", access).status, 200);

  // Reuse of the first token revokes the chain it began, including the newer refresh token and the
  // access token minted with it.
  const Reply reused = post("/auth/refresh", {{"refreshToken", first}});
  expectFailureEnvelope(reused, 401, "reused refresh token");
  EXPECT_EQ(reused.code(), "REFRESH_TOKEN_REUSED");
  EXPECT_EQ(post("/auth/refresh", {{"refreshToken", second}}).status, 401) << "the whole sign-in must end";
  EXPECT_EQ(get("/platform-memberships/current", access).status, 401);

  // Another sign-in of the same user is not touched.
  const Reply other = login("ayse@a.example");
  // A second login is its own sign-in, untouched by revoking the first; the refresh token is
  // passed on as a QJsonValue without conversion.
  EXPECT_EQ(post("/auth/refresh", {{"refreshToken", other.data().toObject().value("refreshToken")}}).status, 200);
}

TEST_F(ServiceTest, LogoutClosesTheSignIn) {
  const Reply signedIn = login("can@a.example");
  const QString refresh = signedIn.data().toObject().value("refreshToken").toString();
  const QByteArray access = signedIn.data().toObject().value("accessToken").toString().toLatin1();
  EXPECT_EQ(post("/auth/logout", {{"refreshToken", refresh}}).status, 200);
  EXPECT_EQ(post("/auth/refresh", {{"refreshToken", refresh}}).status, 401);
  // The access token stops working at once, well before its 60-second expiry, so requests are
  // checked against the session and not only the signature.
  EXPECT_EQ(get("/norvak/onboarding", access).status, 401);
  EXPECT_EQ(post("/auth/logout", {{"refreshToken", QJsonValue::Null}}).status, 200);
}

// Office 1 has eleven seeded clients, so with limit 5 the pages hold 5, 5 and 1 and totalPages is
// ceil(11/5) = 3; the empty query shows a default limit of 10, giving two pages.
TEST_F(ServiceTest, ClientListPagesCarryMeta) {
  const QByteArray token = tokenFor("ayse@a.example");
  struct Case {
    QString query;
    int items;
    int page, total, totalPages;
    bool next, previous;
  } cases[] = {
      {"?page=1&limit=5", 5, 1, 11, 3, true, false},
      {"?page=3&limit=5", 1, 3, 11, 3, false, true},
      {"?page=4&limit=5", 0, 4, 11, 3, false, true},
      {"", 10, 1, 11, 2, true, false},
      {"?limit=1000", 11, 1, 11, 1, false, false},
      {"?status=ARCHIVED", 1, 1, 1, 1, false, false},
      {"?search=sukru%20isik", 1, 1, 1, 1, false, false},
      {"?search=%C5%9E%C3%BCkr%C3%BC", 1, 1, 1, 1, false, false},  // "Şükrü"
  };
  // A page past the end, such as page 4 of 3, is a 200 with no items rather than an error; limit
  // 1000 is accepted and returns all eleven on one page.
  for (const Case &c : cases) {
    const Reply r = get("/norvak/clients" + c.query, token, "1");
    ASSERT_EQ(r.status, 200) << c.query.toStdString() << r.raw.toStdString();
    const QJsonObject meta = r.body.value("meta").toObject();
    EXPECT_EQ(r.data().toArray().size(), c.items) << c.query.toStdString();
    EXPECT_EQ(meta.value("page").toInt(), c.page) << c.query.toStdString();
    EXPECT_EQ(meta.value("total").toInt(), c.total) << c.query.toStdString();
    EXPECT_EQ(meta.value("totalPages").toInt(), c.totalPages) << c.query.toStdString();
    EXPECT_EQ(meta.value("hasNextPage").toBool(), c.next) << c.query.toStdString();
    EXPECT_EQ(meta.value("hasPreviousPage").toBool(), c.previous) << c.query.toStdString();
    EXPECT_TRUE(meta.contains("limit"));
  }
  // Zero, negative and non-numeric pages, a zero limit and an unknown status are rejected with 400
  // instead of being clamped or ignored.
  for (const char *bad : {"?page=0", "?page=-1", "?page=abc", "?limit=0", "?status=SILINMIS"})
    expectFailureEnvelope(get(QStringLiteral("/norvak/clients") + bad, token, "1"), 400, bad);
}

// Office 1's owner names office 2 in the header and is refused with 403 on lists and single
// records alike.
TEST_F(ServiceTest, AnotherOfficeIsForbiddenAndNeverLeaks) {
  const QByteArray ayse = tokenFor("ayse@a.example");
  for (const char *path : {"/norvak/clients", "/norvak/cases", "/norvak/members", "/norvak/clients/13"}) {
    const Reply r = get(path, ayse, "2");
    expectFailureEnvelope(r, 403, path);
    EXPECT_FALSE(r.raw.contains("Gizli")) << path;
  }
  // Office B's client id asked for within office A: not found, not B's record.
  const qint64 bClient = service_->store().scalar("SELECT id FROM clients WHERE organization_id = 2");
  // Inside office 1 that id is 404, not 403, so the reply does not reveal that the record exists
  // in another office.
  const Reply cross = get("/norvak/clients/" + QString::number(bClient), ayse, "1");
  expectFailureEnvelope(cross, 404, "other office's client");
  const Reply list = get("/norvak/clients?limit=100&search=gizli", ayse, "1");
  EXPECT_EQ(list.data().toArray().size(), 0);
  // B's owner sees only B.
  const Reply bora = get("/norvak/members", tokenFor("bora@b.example"), "2");
  ASSERT_EQ(bora.data().toArray().size(), 1);
  EXPECT_EQ(bora.data().toArray().first().toObject().value("user").toObject().value("email").toString(), "bora@b.example");
}

TEST_F(ServiceTest, InjectionAttemptsChangeNothingAndFailCleanly) {
  const QByteArray token = tokenFor("ayse@a.example");
  const qint64 clientsBefore = count("SELECT COUNT(*) FROM clients");
  for (const char *search : {"' OR 1=1 --", "%", "_", "\\", "x'); DROP TABLE clients; --", "%' OR '%'='"}) {
    // Each input is percent-encoded so it reaches the service as one search value; all must give
    // 200, not an SQL error.
    const Reply r = get("/norvak/clients?search=" + QString::fromUtf8(QUrl::toPercentEncoding(search)), token, "1");
    EXPECT_EQ(r.status, 200) << search;
    // Wildcards are literal: "%" matches only "100% Gıda", "_" only "Ters_Çizgi".
    const int expected = QByteArray(search) == "%" || QByteArray(search) == "_" ? 1 : 0;
    EXPECT_EQ(r.data().toArray().size(), expected) << search;
  }
  // Ids must be positive integers: expressions, zero, -1, scientific notation and
  // 99999999999999999999, which is above the qint64 maximum of about 9.22e18, all give 400.
  for (const char *id : {"1%20OR%201=1", "1;DROP%20TABLE%20clients", "0", "-1", "1e3", "99999999999999999999"})
    expectFailureEnvelope(get(QStringLiteral("/norvak/clients/") + id, token, "1"), 400, id);
  expectFailureEnvelope(get("/norvak/clients", token, "1 OR 1=1"), 400, "office header");
  expectFailureEnvelope(get("/norvak/cases?clientId=1%20OR%201=1", token, "1"), 400, "clientId filter");
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), clientsBefore);
  // this-> is needed because the local being declared, also named login, hides the member function
  // inside its own initializer.
  const Reply login = this->login("' OR '1'='1", "' OR '1'='1");
  EXPECT_EQ(login.status, 401);
}

TEST_F(ServiceTest, IdempotentWritesReplayAndRefuseAnotherBody) {
  const QByteArray token = tokenFor("ayse@a.example");
  const QList<QPair<QByteArray, QByteArray>> headers{{"x-organization-id", "1"}, {"Idempotency-Key", "norvak-notification-draft-1b4e28ba"}};
  const QJsonObject body{{"title", "Toplantı"}, {"message", "Yarın 10:00"}, {"channels", QJsonArray{"EMAIL"}}};
  const qint64 before = count("SELECT COUNT(*) FROM notifications");
  const Reply first = post("/notifications/send-multichannel", body, token, headers);
  ASSERT_EQ(first.status, 201) << first.raw.toStdString();
  const Reply again = post("/notifications/send-multichannel", body, token, headers);
  EXPECT_EQ(again.status, 201);
  // The replay is byte-identical to the first answer and flagged by the Idempotent-Replayed
  // header, while the counts show one notification and one outbox message.
  EXPECT_EQ(again.raw, first.raw);
  EXPECT_EQ(again.headers.value("idempotent-replayed"), "true");
  EXPECT_EQ(count("SELECT COUNT(*) FROM notifications"), before + 1);
  // The single EMAIL channel produces exactly one outbox message of kind account-notification.
  EXPECT_EQ(count("SELECT COUNT(*) FROM outbox_messages WHERE kind = 'account-notification'"), 1);

  QJsonObject changed = body;
  changed.insert("message", "Yarın 11:00");
  // The same key with a changed message is refused with 409, so a key is bound to the request
  // body, not only to the route.
  const Reply reused = post("/notifications/send-multichannel", changed, token, headers);
  expectFailureEnvelope(reused, 409, "same key, other body");
  EXPECT_EQ(reused.code(), "IDEMPOTENCY_KEY_REUSED");

  // The key belongs to one user: another user's identical key is a new operation.
  const QList<QPair<QByteArray, QByteArray>> boraHeaders{{"x-organization-id", "2"}, headers[1]};
  const Reply bora = post("/notifications/send-multichannel", body, tokenFor("bora@b.example"), boraHeaders);
  EXPECT_EQ(bora.status, 201) << bora.raw.toStdString();
  EXPECT_FALSE(bora.headers.contains("idempotent-replayed"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM notifications"), before + 2);
}

// The seed leaves this account exactly one unread notification, and nothing earlier in the test
// adds another.
TEST_F(ServiceTest, InboxListsCountsAndMarks) {
  const QByteArray token = tokenFor("ayse@a.example");
  EXPECT_EQ(get("/notifications/unread-count", token).data().toObject().value("count").toInt(), 1);
  const Reply list = get("/notifications?offset=0&limit=50", token);
  ASSERT_EQ(list.data().toArray().size(), 1);
  const QJsonObject n = list.data().toArray().first().toObject();
  for (const char *field : {"id", "title", "description", "message", "isRead", "createdAt"}) EXPECT_TRUE(n.contains(field)) << field;
  const QString id = QString::number(n.value("id").toInteger());
  // PATCH and DELETE go through client_->send because the fixture only wraps GET and POST;
  // notification routes need no office header.
  EXPECT_EQ(client_->send("PATCH", api("/notifications/" + id + "/read"), {}, {{"Authorization", "Bearer " + token}}).status, 200);
  EXPECT_EQ(get("/notifications/unread-count", token).data().toObject().value("count").toInt(), 0);
  // Another user cannot touch it.
  EXPECT_EQ(client_->send("DELETE", api("/notifications/" + id), {}, {{"Authorization", "Bearer " + tokenFor("can@a.example")}}).status, 404);
  // "delete-all" is a fixed path segment that the service must not read as a notification id.
  EXPECT_EQ(client_->send("DELETE", api("/notifications/delete-all"), {}, {{"Authorization", "Bearer " + token}}).status, 200);
  EXPECT_EQ(get("/notifications", token).data().toArray().size(), 0);
}

TEST_F(ServiceTest, PasswordResetGoesThroughTheOutboxAndWorksOnce) {
  const Reply known = post("/auth/forgot-password", {{"credential", "ayse@a.example"}, {"type", "EMAIL"}});
  const Reply unknown = post("/auth/forgot-password", {{"credential", "yok@a.example"}, {"type", "EMAIL"}});
  EXPECT_EQ(known.status, 200);
  EXPECT_EQ(known.raw, unknown.raw) << "the answer must not tell whether the account exists";
  const auto mail = service_->store().row("SELECT recipient, body FROM outbox_messages WHERE kind = 'password-reset'");
  ASSERT_TRUE(mail.has_value());
  EXPECT_EQ(mail->value("recipient").toString(), "ayse@a.example");
  const QString body = mail->value("body").toString();
  // The token is the text after "token=" (6 characters) up to the first whitespace.
  const QString token = body.mid(body.indexOf("token=") + 6).section(QRegularExpression("\\s"), 0, 0);
  ASSERT_FALSE(token.isEmpty());

  // A too-weak password is refused without spending the token, as the later successful reset with
  // the same token shows.
  const Reply weak = post("/auth/reset-password", {{"token", token}, {"password", "kucukharf"}});
  expectFailureEnvelope(weak, 400, "weak password");
  // A refresh token obtained before the reset, to check below that the reset revokes it.
  const QString stillSignedIn = login("ayse@a.example").data().toObject().value("refreshToken").toString();
  EXPECT_EQ(post("/auth/reset-password", {{"token", token}, {"password", "Yeni.Sifre2"}}).status, 200);
  const Reply twice = post("/auth/reset-password", {{"token", token}, {"password", "Baska.Sifre3"}});
  EXPECT_EQ(twice.body.value("message").toString(), "Invalid or expired reset token.");
  EXPECT_EQ(login("ayse@a.example").status, 401);
  EXPECT_EQ(login("ayse@a.example", "Yeni.Sifre2").status, 200);
  EXPECT_EQ(post("/auth/refresh", {{"refreshToken", stillSignedIn}}).status, 401) << "a reset must end earlier sign-ins";
}

TEST_F(ServiceTest, ChangePasswordChecksTheCurrentOne) {
  const QByteArray token = tokenFor("can@a.example");
  const Reply wrong = post("/auth/change-password", {{"currentPassword", "Yanlis.Sifre1"}, {"newPassword", "Yeni.Sifre2"}}, token);
  EXPECT_EQ(wrong.status, 400) << "a wrong current password must not look like an expired session";
  EXPECT_EQ(post("/auth/change-password", {{"currentPassword", QString(kPassword)}, {"newPassword", "Yeni.Sifre2"}}, token).status, 200);
  EXPECT_EQ(login("can@a.example", "Yeni.Sifre2").status, 200);
}

TEST_F(ServiceTest, BrowserCodeExchangeNeedsTheProofKey) {
  const QByteArray token = tokenFor("ayse@a.example");
  const QByteArray verifier = crypto::randomToken(48).toLatin1();
  // PKCE S256: the challenge is the base64url SHA-256 of the verifier, and the exchange must
  // present the verifier itself.
  const QString challenge = QString::fromLatin1(crypto::base64Url(crypto::sha256(verifier)));
  auto authorize = [&] {
    return post("/auth/native/oauth/authorize", {{"codeChallenge", challenge}, {"codeChallengeMethod", "S256"}}, token)
        .data().toObject().value("code").toString();
  };
  const QString spent = authorize();
  // A random verifier does not hash to the challenge, so this exchange fails with 400.
  EXPECT_EQ(post("/auth/native/oauth/exchange", {{"code", spent}, {"codeVerifier", QString(crypto::randomToken(48))}}).status, 400);
  EXPECT_EQ(post("/auth/native/oauth/exchange", {{"code", spent}, {"codeVerifier", QString(verifier)}}).status, 400)
      << "a code is spent by a wrong attempt";
  // A fresh code with the right verifier yields both tokens, so the earlier refusal came from the
  // spent code, not the verifier.
  const Reply ok = post("/auth/native/oauth/exchange", {{"code", authorize()}, {"codeVerifier", QString(verifier)}});
  ASSERT_EQ(ok.status, 200) << ok.raw.toStdString();
  EXPECT_FALSE(ok.data().toObject().value("refreshToken").toString().isEmpty());
  EXPECT_FALSE(ok.data().toObject().value("accessToken").toString().isEmpty());
}

TEST_F(ServiceTest, OnboardingMembersAndSiteContent) {
  const QByteArray token = tokenFor("can@a.example");
  const QJsonObject onboarding = get("/norvak/onboarding", token).data().toObject();
  EXPECT_FALSE(onboarding.value("requiresCompletion").toBool());
  ASSERT_EQ(onboarding.value("organizations").toArray().size(), 1);
  EXPECT_EQ(onboarding.value("organizations").toArray().first().toObject().value("role").toString(), "LAWYER");
  EXPECT_EQ(get("/norvak/members", token, "1").data().toArray().size(), 3);
  const QJsonArray entries = client_->send("GET", api("/public/norvak-site-content")).data().toObject().value("entries").toArray();
  QStringList keys;
  for (const QJsonValue &e : entries) keys << e.toObject().value("entryKey").toString();
  keys.sort();
  EXPECT_EQ(keys, (QStringList{"cerez-politikasi", "gizlilik", "kullanim-kosullari", "kvkk"}));
  const Reply release = client_->send("GET", service_->siteOrigin() + "/downloads/norvak-applications-release.json");
  EXPECT_EQ(QJsonDocument::fromJson(release.raw).object().value("releases").toArray().size(), 2);
}

TEST_F(ServiceTest, RealtimeAuthenticatesAndPushesNewNotifications) {
  QWebSocket socket;
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  ssl.setCaCertificates(QSslCertificate::fromPath(service_->caFile()));
  socket.setSslConfiguration(ssl);
  QList<QJsonObject> frames;
  QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString &t) {
    frames << QJsonDocument::fromJson(t.toUtf8()).object();
  });
  // The socket needs the SSL configuration above because wss uses the service's own CA.
  socket.open(QUrl(service_->wsUrl()));
  ASSERT_TRUE(waitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }));

  auto sendFrame = [&](const QJsonObject &f) { socket.sendTextMessage(QString::fromUtf8(QJsonDocument(f).toJson(QJsonDocument::Compact))); };
  // Authentication is a frame on the open socket, not part of the connection; a bad token leaves
  // the socket open for the second try.
  sendFrame({{"type", "authenticate"}, {"payload", QJsonObject{{"token", "bozuk"}}}, {"requestId", 1}});
  ASSERT_TRUE(waitFor([&] { return frames.size() == 1; }));
  EXPECT_EQ(frames[0].value("type").toString(), "auth:error");
  EXPECT_EQ(frames[0].value("requestId").toInt(), 1);

  const QByteArray token = tokenFor("ayse@a.example");
  sendFrame({{"type", "authenticate"}, {"payload", QJsonObject{{"token", QString(token)}}}, {"requestId", 2}});
  ASSERT_TRUE(waitFor([&] { return frames.size() == 2; }));
  EXPECT_EQ(frames[1].value("type").toString(), "auth:success");
  EXPECT_EQ(frames[1].value("payload").toObject().value("user").toObject().value("email").toString(), "ayse@a.example");

  // A notification for someone else is not pushed here; one for this user is.
  const qint64 canId = service_->store().scalar("SELECT id FROM users WHERE username = 'can'");
  // The first notification targets another user by id; the second has no userIds and reaches the
  // signed-in sender.
  post("/notifications/send-multichannel", {{"title", "Başkasına"}, {"message", "x"}, {"userIds", QJsonArray{canId}}}, token, {{"x-organization-id", "1"}});
  post("/notifications/send-multichannel", {{"title", "Size"}, {"message", "y"}}, token, {{"x-organization-id", "1"}});
  // Frame 3 must be the second notification, showing the first was not pushed to this socket.
  ASSERT_TRUE(waitFor([&] { return frames.size() >= 3; }));
  EXPECT_EQ(frames[2].value("type").toString(), "notification:created");
  EXPECT_EQ(frames[2].value("payload").toObject().value("title").toString(), "Size");
  // Runs the event loop for 100 ms with a condition that never holds, so a late extra frame would
  // arrive before the final count.
  waitFor([] { return false; }, 100);
  EXPECT_EQ(frames.size(), 3);
}

TEST_F(ServiceTest, DataSurvivesARestart) {
  const QByteArray token = tokenFor("can@a.example");
  ASSERT_EQ(post("/auth/change-password", {{"currentPassword", QString(kPassword)}, {"newPassword", "Kalici.Sifre9"}}, token).status, 200);
  const Reply signedIn = login("can@a.example", "Kalici.Sifre9");
  const QString refresh = signedIn.data().toObject().value("refreshToken").toString();
  const QString caBefore = service_->caFile();
  const QByteArray caPem = [&] { QFile f(caBefore); f.open(QIODevice::ReadOnly); return f.readAll(); }();
  restartService();
  EXPECT_EQ(login("can@a.example", "Kalici.Sifre9").status, 200);
  const Reply renewed = post("/auth/refresh", {{"refreshToken", refresh}});
  EXPECT_EQ(renewed.status, 200) << "sign-ins and the token key survive";
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 4) << "the seed runs only on an empty store";
  QFile ca(service_->caFile());
  ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
  EXPECT_EQ(ca.readAll(), caPem) << "the CA must stay the one the client trusts";
  // The TLS private key must have no group or other read permission.
  EXPECT_EQ(QFile::permissions(dir_.path() + "/tls/server-key.pem") & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

}  // namespace
