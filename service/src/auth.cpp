// Sign-in, renewal with rotating refresh tokens, logout, code exchange and password flows.
#include "areas.h"
#include "crypto.h"

#include <QHash>
#include <QUuid>
#include <deque>
#include <memory>

namespace {

// One message covers an unknown account, a wrong password, an inactive account and an audience
// mismatch, so the reply does not reveal which check failed.
const QString kInvalidCredentials = QStringLiteral("Invalid credentials.");
const QString kInvalidResetToken = QStringLiteral("Invalid or expired reset token.");
const QString kPasswordPolicy =
    QStringLiteral("Şifre 8-128 karakter olmalı ve en az bir büyük, bir küçük harf içermelidir.");

// Failed sign-ins per account and per address within a sliding window.
class LoginThrottle {
 public:
  // `maxFailures` is the allowance for one account key; `windowSeconds` is how long each recorded
  // failure counts.
  LoginThrottle(int maxFailures, int windowSeconds) : max_(maxFailures), window_(windowSeconds) {}

  // Seconds to wait, or 0 when another attempt is allowed. An address gets a larger allowance
  // than one account, so that one person's typing errors do not lock out a whole office
  // behind the same address, while guessing across many accounts is still slowed down.
  qint64 retryAfter(const QStringList &keys, qint64 now) {
    // The longest wait over all keys wins, so a request is blocked if either its account or its
    // address is over the limit.
    qint64 wait = 0;
    for (const QString &key : keys) {
      auto &times = prune(key, now);
      const size_t allowed = size_t(key.startsWith(QLatin1String("address:")) ? max_ * 4 : max_);
      // The wait lasts until the oldest failure among the last `allowed` ones leaves the window.
      // Example with max 5 and window 900: failures at 100, 200, 300, 400 and 500, checked at now
      // = 600, give times[0] + 900 - 600 = 400 seconds.
      if (times.size() >= allowed) wait = qMax(wait, times[times.size() - allowed] + window_ - now);
    }
    return wait;
  }
  void fail(const QStringList &keys, qint64 now) {
    // Records the current time under every key, after pruning, so the account key and the address
    // key both count the same failure.
    for (const QString &key : keys) prune(key, now).push_back(now);
  }
  // Clears only the given key. The login route passes only the account key, so failures counted
  // for the address remain.
  void reset(const QString &key) { failures_.remove(key); }

 private:
  // Timestamps are pushed in call order, so the oldest is at the front. An entry is dropped once
  // front + window <= now. `operator[]` creates an empty list for a key not seen before.
  std::deque<qint64> &prune(const QString &key, qint64 now) {
    auto &times = failures_[key];
    while (!times.empty() && times.front() + window_ <= now) times.pop_front();
    return times;
  }
  int max_;
  int window_;
  QHash<QString, std::deque<qint64>> failures_;
};

// Length is counted in `QChar` (UTF-16) units and must be 8 to 128. At least one uppercase and one
// lowercase letter are required, and nothing else: "Abcdefgh" passes, "abcdefgh1" fails.
bool passwordAllowed(const QString &password) {
  if (password.size() < 8 || password.size() > 128) return false;
  bool upper = false, lower = false;
  for (const QChar c : password) {
    upper = upper || c.isUpper();
    lower = lower || c.isLower();
  }
  return upper && lower;
}

// The platform header is trimmed and lowercased before comparison, so " Desktop " also counts as
// the desktop.
bool isDesktop(const HttpRequest &r) { return r.header("x-client-platform").trimmed().toLower() == "desktop"; }

// A credential containing '@' is treated as an email and lowercased. A username keeps its case, so
// the lookup compares it exactly.
QString normalizedCredential(const QString &credential) {
  const QString t = credential.trimmed();
  return t.contains(u'@') ? t.toLower() : t;
}

struct Tokens {
  QString accessToken;
  QString refreshToken;
};

// Only the SHA-256 hex of the token is stored. The raw token is returned once, to the caller, and
// expires `refreshTokenLifetime` seconds from now.
QString newRefreshToken(ServiceContext &ctx, const QString &sessionId) {
  const QString token = crypto::randomToken(32);
  ctx.store.exec(QStringLiteral("INSERT INTO refresh_tokens (token_hash, session_id, created_at, expires_at) VALUES (?, ?, ?, ?)"),
                 {crypto::sha256Hex(token.toUtf8()), sessionId, ctx.nowIso(),
                  ctx.nowSeconds() + ctx.config.refreshTokenLifetime});
  return token;
}

// The session row and its first refresh token are written in one transaction. The access token is
// bound to the new session id, so revoking the session can end it.
Tokens startSession(ServiceContext &ctx, qint64 userId, const QString &audience) {
  return ctx.store.transaction([&] {
    const QString sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ctx.store.exec(QStringLiteral("INSERT INTO auth_sessions (id, user_id, audience, created_at) VALUES (?, ?, ?, ?)"),
                   {sessionId, userId, audience, ctx.nowIso()});
    return Tokens{QString::fromLatin1(ctx.issueAccessToken(userId, sessionId)), newRefreshToken(ctx, sessionId)};
  });
}

// The `revoked_at IS NULL` guard keeps the first revocation's time and reason. The user is looked
// up even if the session was already revoked, so its sign-in connections are closed anyway; an
// unknown session yields no user and nothing is closed.
void revokeSession(ServiceContext &ctx, const QString &sessionId, const QString &reason) {
  ctx.store.exec(QStringLiteral("UPDATE auth_sessions SET revoked_at = ?, revoke_reason = ? WHERE id = ? AND revoked_at IS NULL"),
                 {ctx.nowIso(), reason, sessionId});
  const qint64 userId = ctx.store.scalar(QStringLiteral("SELECT user_id FROM auth_sessions WHERE id = ?"), {sessionId});
  if (userId > 0) ctx.closeSignInConnections(userId, sessionId);
}

// Revokes every open session of the user, then closes all of the user's sign-in connections, not
// only one session's.
void revokeAllSessions(ServiceContext &ctx, qint64 userId, const QString &reason) {
  ctx.store.exec(QStringLiteral("UPDATE auth_sessions SET revoked_at = ?, revoke_reason = ? WHERE user_id = ? AND revoked_at IS NULL"),
                 {ctx.nowIso(), reason, userId});
  ctx.closeSignInConnections(userId);
}

// If the user row is gone, the answer carries an empty user object rather than failing.
QJsonObject userJson(ServiceContext &ctx, qint64 userId) {
  auto row = ctx.store.row(QStringLiteral("SELECT id, email, username, name, surname, platform_role AS role FROM users WHERE id = ?"), {userId});
  return row.value_or(QJsonObject{});
}

// The answer of a successful sign-in: the refresh token travels in the body for the desktop and
// in an HTTP-only cookie otherwise.
HttpResponse signedIn(ServiceContext &ctx, const HttpRequest &request, qint64 userId, const Tokens &tokens,
                      const QString &message) {
  QJsonObject data{{"accessToken", tokens.accessToken}, {"user", userJson(ctx, userId)}};
  if (isDesktop(request)) data.insert("refreshToken", tokens.refreshToken);
  HttpResponse r = api::ok(data, message);
  // The cookie is scoped to `/api/auth`, so browsers send it only to the refresh and logout
  // routes. Its Max-Age matches the stored token lifetime.
  if (!isDesktop(request))
    r.setHeader("Set-Cookie", "refreshToken=" + tokens.refreshToken.toLatin1() +
                                  "; Path=/api/auth; HttpOnly; Secure; SameSite=Strict; Max-Age=" +
                                  QByteArray::number(ctx.config.refreshTokenLifetime));
  return r;
}

// A non-blank `refreshToken` in the body wins over the cookie. From the cookie, the value is
// everything after the 13 characters of "refreshToken=".
QString refreshTokenOf(const HttpRequest &request, const QJsonObject &body) {
  const QJsonValue v = body.value(QLatin1String("refreshToken"));
  if (v.isString() && !v.toString().trimmed().isEmpty()) return v.toString().trimmed();
  for (const QByteArray &part : request.header("cookie").split(';')) {
    const QByteArray p = part.trimmed();
    if (p.startsWith("refreshToken=")) return QString::fromLatin1(p.mid(13));
  }
  return {};
}

}  // namespace

void registerAuthRoutes(Router &router, ServiceContext &ctx) {
  // One in-memory throttle is shared by the app and portal login handlers through the
  // `shared_ptr`. It lives as long as the routes, and its counts are lost on restart.
  auto throttle = std::make_shared<LoginThrottle>(ctx.config.loginMaxFailures, ctx.config.loginWindowSeconds);
  // Runs the same work for unknown accounts so that timing does not tell which accounts exist.
  const QString dummyHash = crypto::hashPassword(QStringLiteral("norvak-dummy"), ctx.config.passwordIterations);

  // `portal` selects which kind of account may sign in here. Both routes share this one lambda.
  auto login = [&ctx, throttle, dummyHash](HttpRequest &request, bool portal) {
    const QJsonObject body = api::bodyObject(request);
    const QString credential = normalizedCredential(api::textField(body, "credential", true, QStringLiteral("E-posta veya kullanıcı adı")));
    const QJsonValue passwordValue = body.value(QLatin1String("password"));
    if (!passwordValue.isString() || passwordValue.toString().isEmpty())
      throw api::badRequest(QStringLiteral("Şifre alanı zorunludur."), QStringLiteral("VALIDATION_ERROR"));
    const QString password = passwordValue.toString();
    // Failures are counted per lowercased credential and per peer address. Each address is allowed
    // four times the per-account limit.
    const QStringList keys{QStringLiteral("account:") + credential.toLower(),
                           QStringLiteral("address:") + request.peer.toString()};
    const qint64 now = ctx.nowSeconds();
    // The throttle is checked before any database lookup or password hashing, so a blocked caller
    // costs little work.
    if (const qint64 wait = throttle->retryAfter(keys, now); wait > 0) {
      ApiError e(429, QStringLiteral("Çok fazla başarısız giriş denemesi. Lütfen %1 saniye sonra tekrar deneyin.").arg(wait),
                 QStringLiteral("TOO_MANY_LOGIN_ATTEMPTS"));
      e.headers.append({"Retry-After", QByteArray::number(wait)});
      throw e;
    }
    const auto user = ctx.store.row(QStringLiteral(
        "SELECT id, password_hash, platform_role, account_audience, email_verified, is_active FROM users "
        "WHERE email = ? OR username = ?"), {credential.toLower(), credential});
    // Verification runs for every request: against the dummy hash when no user matched, so a
    // missing account takes about as long as a wrong password.
    const bool passwordOk = crypto::verifyPassword(password, user ? user->value("passwordHash").toString() : dummyHash);
    if (!user || !passwordOk || user->value("isActive").toInteger() != 1) {
      throttle->fail(keys, now);
      throw ApiError(401, kInvalidCredentials, QStringLiteral("UNAUTHORIZED"));
    }
    const bool portalAccount = user->value("accountAudience").toString() == QLatin1String("PORTAL");
    // Signing in through the wrong door (a portal account at the app login, or the reverse) counts
    // as a failure and gets the same 401.
    if (portal != portalAccount) {
      throttle->fail(keys, now);
      throw ApiError(401, kInvalidCredentials, QStringLiteral("UNAUTHORIZED"));
    }
    // The admin and unverified-email refusals come only after a correct password. They are 403 and
    // are not counted as failures, so they tell nothing to someone without the password.
    if (!portal && user->value("platformRole").toString() == QLatin1String("ADMIN"))
      throw ApiError(403, QStringLiteral("Administrator accounts cannot sign in to the app. Use the admin login."),
                     QStringLiteral("FORBIDDEN"));
    if (user->value("emailVerified").toInteger() != 1)
      throw ApiError(403, QStringLiteral("E-posta adresiniz henüz doğrulanmadı. Lütfen gelen kutunuzdaki doğrulama bağlantısını kullanın."),
                     QStringLiteral("EMAIL_NOT_VERIFIED"));
    // Success clears only `keys[0]`, the account key.
    throttle->reset(keys[0]);
    const qint64 userId = user->value("id").toInteger();
    // The session's audience follows the door used, so the portal and the app get separately
    // labelled sessions.
    return signedIn(ctx, request, userId, startSession(ctx, userId, portal ? QStringLiteral("PORTAL") : QStringLiteral("APP")),
                    QStringLiteral("Giriş başarılı"));
  };
  router.post("/auth/login", [login](HttpRequest &r) { return login(r, false); });
  router.post("/auth/portal/login", [login](HttpRequest &r) { return login(r, true); });

  router.post("/auth/refresh", [&ctx](HttpRequest &request) {
    const QString token = refreshTokenOf(request, api::bodyObject(request));
    if (token.isEmpty()) throw ApiError(401, QStringLiteral("Oturum yenilenemedi. Lütfen tekrar giriş yapın."), QStringLiteral("UNAUTHORIZED"));
    // The outcome (also a detected reuse) must be stored even though the answer is a failure.
    std::optional<ApiError> failure;
    // `answer` is set only on the success path, so it is safe to dereference whenever `failure`
    // stayed empty.
    std::optional<HttpResponse> answer;
    ctx.store.transaction([&] {
      const auto row = ctx.store.row(QStringLiteral(
          "SELECT t.session_id, t.expires_at, t.used_at, s.user_id, s.revoked_at, s.audience FROM refresh_tokens t "
          "JOIN auth_sessions s ON s.id = t.session_id WHERE t.token_hash = ?"), {crypto::sha256Hex(token.toUtf8())});
      const QString sessionId = row ? row->value("sessionId").toString() : QString();
      // An unknown token, a revoked session and an expired token all give the same 401.
      if (!row || !row->value("revokedAt").isNull() || row->value("expiresAt").toInteger() <= ctx.nowSeconds()) {
        failure = ApiError(401, QStringLiteral("Oturum yenilenemedi. Lütfen tekrar giriş yapın."), QStringLiteral("UNAUTHORIZED"));
        return;
      }
      if (!row->value("usedAt").isNull()) {
        // A rotated token came back: someone else may hold the chain. End the whole sign-in.
        revokeSession(ctx, sessionId, QStringLiteral("refresh-token-reuse"));
        failure = ApiError(401, QStringLiteral("Oturum güvenlik nedeniyle sonlandırıldı. Lütfen tekrar giriş yapın."),
                           QStringLiteral("REFRESH_TOKEN_REUSED"));
        return;
      }
      const qint64 userId = row->value("userId").toInteger();
      // The account is rechecked on every refresh, so deactivating a user stops renewals even
      // while their session is still open.
      if (ctx.store.scalar(QStringLiteral("SELECT is_active FROM users WHERE id = ?"), {userId}) != 1) {
        failure = ApiError(401, QStringLiteral("Oturum yenilenemedi. Lütfen tekrar giriş yapın."), QStringLiteral("UNAUTHORIZED"));
        return;
      }
      // The old token is marked used before its successor is created, in the same transaction. A
      // later replay of the old token is then detected as reuse by the branch above.
      ctx.store.exec(QStringLiteral("UPDATE refresh_tokens SET used_at = ? WHERE token_hash = ?"),
                     {ctx.nowIso(), crypto::sha256Hex(token.toUtf8())});
      const Tokens tokens{QString::fromLatin1(ctx.issueAccessToken(userId, sessionId)), newRefreshToken(ctx, sessionId)};
      answer = signedIn(ctx, request, userId, tokens, QStringLiteral("Oturum yenilendi."));
    });
    if (failure) throw *failure;
    return *answer;
  });

  router.post("/auth/logout", [&ctx](HttpRequest &request) {
    QJsonObject body;
    try {
      body = api::bodyObject(request);
    } catch (const ApiError &) {
      // Logout always succeeds locally; an unreadable body just closes nothing.
    }
    const QString token = refreshTokenOf(request, body);
    // Only the session that owns the presented token is revoked; other sessions of the user stay
    // open.
    if (!token.isEmpty()) {
      const auto row = ctx.store.row(QStringLiteral("SELECT session_id FROM refresh_tokens WHERE token_hash = ?"),
                                     {crypto::sha256Hex(token.toUtf8())});
      if (row) revokeSession(ctx, row->value("sessionId").toString(), QStringLiteral("logout"));
    }
    HttpResponse r = api::done(QStringLiteral("Çıkış yapıldı."));
    // The cookie is cleared with Max-Age=0 in every case, even for the desktop or when no token
    // was found.
    r.setHeader("Set-Cookie", "refreshToken=; Path=/api/auth; HttpOnly; Secure; SameSite=Strict; Max-Age=0");
    return r;
  });

  // Browser sign-in for the desktop: an already signed-in browser asks for a one-time code bound
  // to the desktop's proof key; the desktop exchanges it with the verifier.
  router.post("/auth/native/oauth/authorize", [&ctx](HttpRequest &request) {
    const AuthUser user = ctx.requireUser(request);
    const QJsonObject body = api::bodyObject(request);
    const QString challenge = api::textField(body, "codeChallenge", true);
    const QString method = api::textField(body, "codeChallengeMethod");
    // Only the S256 method is accepted, and the challenge length must be 43 to 128 characters.
    if (method != QLatin1String("S256") || challenge.size() < 43 || challenge.size() > 128)
      throw api::badRequest(QStringLiteral("Geçersiz doğrulama anahtarı."), QStringLiteral("INVALID_CODE_CHALLENGE"));
    const QString code = crypto::randomToken(32);
    // The code is stored as a hash, together with the challenge, and is valid for 300 seconds.
    ctx.store.exec(QStringLiteral("INSERT INTO oauth_codes (code_hash, user_id, code_challenge, expires_at) VALUES (?, ?, ?, ?)"),
                   {crypto::sha256Hex(code.toUtf8()), user.id, challenge, ctx.nowSeconds() + 300});
    // The raw code is returned once, both on its own and inside the custom-scheme callback URL.
    return api::ok(QJsonObject{{"code", code}, {"callbackUrl", QStringLiteral("norvak://auth/callback?code=") + code}});
  });
  // Both exchange paths share this handler, and every failure gives one `invalid_grant`-style
  // error.
  auto exchange = [&ctx](HttpRequest &request) {
    const QJsonObject body = api::bodyObject(request);
    const QString code = api::textField(body, "code");
    const QString verifier = api::textField(body, "codeVerifier");
    const ApiError invalid(400, QStringLiteral("Giriş kodu geçersiz veya süresi dolmuş."), QStringLiteral("INVALID_GRANT"));
    // The verifier must also be 43 to 128 characters. An empty code is rejected before any lookup.
    if (code.isEmpty() || verifier.size() < 43 || verifier.size() > 128) throw invalid;
    const QString hash = crypto::sha256Hex(code.toUtf8());
    const auto row = ctx.store.row(QStringLiteral("SELECT user_id, code_challenge, expires_at, used_at FROM oauth_codes WHERE code_hash = ?"), {hash});
    if (!row || !row->value("usedAt").isNull() || row->value("expiresAt").toInteger() <= ctx.nowSeconds()) throw invalid;
    // A code is spent by the first attempt, right or wrong, so it cannot be guessed at.
    ctx.store.exec(QStringLiteral("UPDATE oauth_codes SET used_at = ? WHERE code_hash = ?"), {ctx.nowIso(), hash});
    const QByteArray expected = crypto::base64Url(crypto::sha256(verifier.toLatin1()));
    // The verifier passes when the base64url of its SHA-256 equals the stored challenge, and the
    // comparison runs in constant time.
    if (!crypto::constantTimeEquals(expected, row->value("codeChallenge").toString().toLatin1())) throw invalid;
    const qint64 userId = row->value("userId").toInteger();
    // An exchanged code always opens an APP session, and the tokens come back in the body whatever
    // the platform header says.
    const Tokens tokens = startSession(ctx, userId, QStringLiteral("APP"));
    return api::ok(QJsonObject{{"accessToken", tokens.accessToken}, {"refreshToken", tokens.refreshToken},
                               {"user", userJson(ctx, userId)}}, QStringLiteral("Giriş başarılı"));
  };
  router.post("/auth/native/oauth/exchange", exchange);
  router.post("/auth/desktop/oauth/exchange", exchange);

  // A separate throttle for reset requests: at most 5 per credential per hour (3600 seconds).
  auto resetRequests = std::make_shared<LoginThrottle>(5, 3600);
  router.post("/auth/forgot-password", [&ctx, resetRequests](HttpRequest &request) {
    const QJsonObject body = api::bodyObject(request);
    const QString type = api::textField(body, "type").toUpper();
    const QString credential = api::textField(body, "credential");
    const QString message = QStringLiteral("Adres kayıtlıysa şifre sıfırlama bağlantısı gönderildi. Bağlantı 15 dakika geçerlidir.");
    if (credential.isEmpty())
      throw api::badRequest(QStringLiteral("E-posta adresi veya telefon numarası zorunludur."), QStringLiteral("VALIDATION_ERROR"));
    const bool sms = type == QLatin1String("SMS");
    const auto user = ctx.store.row(
        sms ? QStringLiteral("SELECT id, email, phone, name FROM users WHERE phone = ? AND is_active = 1")
            : QStringLiteral("SELECT id, email, phone, name FROM users WHERE email = ? AND is_active = 1"),
        {sms ? credential : credential.toLower()});
    // The key is the lowercased credential as typed, so an email and a phone number are counted
    // separately.
    const QStringList key{QStringLiteral("reset:") + credential.toLower()};
    // The same answer whether or not the account exists, and whether or not a message was sent.
    if (!user || resetRequests->retryAfter(key, ctx.nowSeconds()) > 0) return api::done(message);
    // Here `fail` counts requests that were sent, not failures, so the sixth request within the
    // hour is silently skipped.
    resetRequests->fail(key, ctx.nowSeconds());
    const QString token = crypto::randomToken(32);
    ctx.store.exec(QStringLiteral("INSERT INTO password_reset_tokens (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)"),
                   {crypto::sha256Hex(token.toUtf8()), user->value("id").toInteger(), ctx.nowIso(),
                    ctx.nowSeconds() + ctx.config.resetTokenLifetime});
    const QString link = ctx.siteOrigin + QStringLiteral("/app/reset-password?token=") + token;
    const QString text = QStringLiteral("Merhaba %1,\n\nNorvak şifrenizi yenilemek için aşağıdaki bağlantıyı kullanın. "
                                        "Bağlantı 15 dakika geçerlidir.\n\n%2\n\nBu isteği siz yapmadıysanız bu mesajı yok sayabilirsiniz.")
                             .arg(user->value("name").toString(), link);
    // The SMS goes out only when the matched user has a phone number; otherwise the email link is
    // sent.
    if (sms && !user->value("phone").toString().isEmpty())
      ctx.sendToOutbox(QStringLiteral("SMS"), user->value("phone").toString(), {},
                       QStringLiteral("Norvak şifre yenileme bağlantınız (15 dk): ") + link, QStringLiteral("password-reset"));
    else
      ctx.sendToOutbox(QStringLiteral("EMAIL"), user->value("email").toString(), QStringLiteral("Norvak şifre yenileme"), text,
                       QStringLiteral("password-reset"));
    return api::done(message);
  });

  router.post("/auth/reset-password", [&ctx](HttpRequest &request) {
    const QJsonObject body = api::bodyObject(request);
    const QString token = api::textField(body, "token");
    const QJsonValue passwordValue = body.value(QLatin1String("password"));
    const QString hash = crypto::sha256Hex(token.toUtf8());
    const auto row = token.isEmpty() ? std::nullopt : ctx.store.row(
        QStringLiteral("SELECT user_id, expires_at, used_at FROM password_reset_tokens WHERE token_hash = ?"), {hash});
    // An empty token skips the lookup. Unknown, used and expired tokens all give the same 400.
    if (!row || !row->value("usedAt").isNull() || row->value("expiresAt").toInteger() <= ctx.nowSeconds()) {
      ApiError e(400, kInvalidResetToken, QStringLiteral("INVALID_RESET_TOKEN"));
      throw e;
    }
    // The password is checked only after the token is valid, so a bad token is reported before a
    // weak password.
    if (!passwordValue.isString() || !passwordAllowed(passwordValue.toString()))
      throw api::badRequest(kPasswordPolicy, QStringLiteral("WEAK_PASSWORD"));
    const qint64 userId = row->value("userId").toInteger();
    ctx.store.transaction([&] {
      ctx.store.exec(QStringLiteral("UPDATE users SET password_hash = ?, updated_at = ? WHERE id = ?"),
                     {crypto::hashPassword(passwordValue.toString(), ctx.config.passwordIterations), ctx.nowIso(), userId});
      // All unused reset tokens of the user are spent, not just this one, so earlier links also
      // stop working.
      ctx.store.exec(QStringLiteral("UPDATE password_reset_tokens SET used_at = ? WHERE user_id = ? AND used_at IS NULL"),
                     {ctx.nowIso(), userId});
      // Inside the same transaction every session is revoked, so the new password takes effect
      // together with a full sign-out.
      revokeAllSessions(ctx, userId, QStringLiteral("password-reset"));
      ctx.createNotification(userId, 0, QStringLiteral("Şifreniz yenilendi"), QStringLiteral("security"),
                             QStringLiteral("Hesabınızın şifresi sıfırlama bağlantısıyla yenilendi. Bu işlemi siz yapmadıysanız destekle iletişime geçin."));
    });
    return api::done(QStringLiteral("Şifreniz yenilendi."));
  });

  router.post("/auth/change-password", [&ctx](HttpRequest &request) {
    const AuthUser user = ctx.requireUser(request);
    const QJsonObject body = api::bodyObject(request);
    // Missing or non-string fields become empty strings: an empty current password fails
    // verification, and an empty new password fails the policy.
    const QString current = body.value(QLatin1String("currentPassword")).toString();
    const QString next = body.value(QLatin1String("newPassword")).toString();
    const QString stored = ctx.store.row(QStringLiteral("SELECT password_hash FROM users WHERE id = ?"), {user.id})
                               ->value("passwordHash").toString();
    // 400, not 401: a wrong current password must not look like an expired session.
    if (!crypto::verifyPassword(current, stored))
      throw api::badRequest(QStringLiteral("Mevcut şifreniz hatalı."), QStringLiteral("INVALID_CURRENT_PASSWORD"));
    if (!passwordAllowed(next)) throw api::badRequest(kPasswordPolicy, QStringLiteral("WEAK_PASSWORD"));
    ctx.store.transaction([&] {
      ctx.store.exec(QStringLiteral("UPDATE users SET password_hash = ?, updated_at = ? WHERE id = ?"),
                     {crypto::hashPassword(next, ctx.config.passwordIterations), ctx.nowIso(), user.id});
      // This revokes every session, including the one that made the request, so the caller must
      // sign in again.
      revokeAllSessions(ctx, user.id, QStringLiteral("password-change"));
      ctx.createNotification(user.id, 0, QStringLiteral("Şifreniz değiştirildi"), QStringLiteral("security"),
                             QStringLiteral("Hesabınızın şifresi profil sayfasından değiştirildi. Tüm oturumlar kapatıldı."));
    });
    return api::done(QStringLiteral("Şifreniz değiştirildi."));
  });
}
