// Browser sign-in for the desktop program: the desktop opens this page in the system browser with
// the challenge of its proof key; the user signs in here and the browser is sent back to
// "norvak://auth/callback?code=…". The code is bound to the challenge and spent on first use (see
// the code exchange in auth.cpp), so only the desktop holding the verifier can turn it into tokens.
#include "areas.h"
#include "crypto.h"

#include <QHash>
#include <QRegularExpression>
#include <deque>
#include <memory>

namespace {

// The browser is redirected here after a successful sign-in. The page's form-action header lists
// this scheme next to 'self', so the redirect that answers the form post is still permitted.
const QString kCallback = QStringLiteral("norvak://auth/callback");

QString html(const QString &text) { return text.toHtmlEscaped(); }

// Only the S256 method is accepted, with 43 to 128 URL-safe base64 characters (43 is the unpadded
// length of a 32-byte digest). An empty challenge, a plain method or a padded value makes both
// routes answer 400 before any account is looked up.
bool validChallenge(const QString &challenge, const QString &method) {
  static const QRegularExpression base64Url(QStringLiteral("^[A-Za-z0-9_-]{43,128}$"));
  return method == QLatin1String("S256") && base64Url.match(challenge).hasMatch();
}

// Every page of this flow is built here. Only the title is escaped, and `content` is inserted as
// given, so each caller escapes its own values before passing them in.
HttpResponse page(int status, const QString &title, const QString &content) {
  HttpResponse r;
  r.status = status;
  r.contentType = "text/html; charset=utf-8";
  // A sign-in page: no scripts, no framing, no caching.
  r.setHeader("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' norvak:; frame-ancestors 'none'");
  r.setHeader("X-Frame-Options", "DENY");
  r.setHeader("Cache-Control", "no-store");
  r.setHeader("Referrer-Policy", "no-referrer");
  r.body = QStringLiteral(
               "<!doctype html><html lang=\"tr\"><head><meta charset=\"utf-8\"><title>%1</title>"
               "<style>body{font-family:system-ui,sans-serif;max-width:26rem;margin:4rem auto;padding:0 1rem;color:#1f2937}"
               "label{display:block;margin:.75rem 0 .25rem}input{width:100%;padding:.5rem;box-sizing:border-box}"
               "button,a.button{margin-top:1rem;padding:.6rem 1rem;display:inline-block}.error{color:#b91c1c}</style>"
               "</head><body><h1>%1</h1>%2</body></html>")
               .arg(html(title), content)
               .toUtf8();
  return r;
}

// The challenge and the typed credential are escaped and carried back into the form, and the
// password is never echoed. Any error message turns the status into 400.
HttpResponse form(const QString &challenge, const QString &credential, const QString &error) {
  QString content;
  if (!error.isEmpty()) content += QStringLiteral("<p class=\"error\" role=\"alert\">%1</p>").arg(html(error));
  content += QStringLiteral(
                 "<p>Norvak masaüstü uygulamasına bu tarayıcıdan giriş yapın.</p>"
                 "<form method=\"post\" action=\"start\">"
                 "<input type=\"hidden\" name=\"code_challenge\" value=\"%1\">"
                 "<input type=\"hidden\" name=\"code_challenge_method\" value=\"S256\">"
                 "<label for=\"credential\">E-posta veya kullanıcı adı</label>"
                 "<input id=\"credential\" name=\"credential\" autocomplete=\"username\" value=\"%2\" required>"
                 "<label for=\"password\">Şifre</label>"
                 "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"current-password\" required>"
                 "<button type=\"submit\">Giriş yap</button></form>")
                 .arg(html(challenge), html(credential));
  return page(error.isEmpty() ? 200 : 400, QStringLiteral("Norvak'a giriş"), content);
}

// Failed attempts per account and per address within a window, as the JSON sign-in counts them.
class Attempts {
 public:
  // `max` is the failure limit per account key, and address keys get four times as many. `window`
  // is in the same seconds as `now`: with max 5, an account is blocked at 5 failures and an
  // address at 20 within the window.
  Attempts(int max, int window) : max_(max), window_(window) {}
  bool blocked(const QStringList &keys, qint64 now) {
    for (const QString &key : keys) {
      auto &times = prune(key, now);
      if (times.size() >= size_t(key.startsWith(QLatin1String("address:")) ? max_ * 4 : max_)) return true;
    }
    return false;
  }
  void fail(const QStringList &keys, qint64 now) {
    for (const QString &key : keys) prune(key, now).push_back(now);
  }

 private:
  // Drops timestamps that have aged out of the window. `operator[]` creates an empty queue for a
  // key not seen before, so even a lookup adds an entry.
  std::deque<qint64> &prune(const QString &key, qint64 now) {
    auto &times = failures_[key];
    while (!times.empty() && times.front() + window_ <= now) times.pop_front();
    return times;
  }
  int max_;
  int window_;
  QHash<QString, std::deque<qint64>> failures_;
};

}  // namespace

void registerBrowserSignInRoutes(Router &router, ServiceContext &ctx) {
  router.get("/auth/native/oauth/start", [](HttpRequest &request) {
    const QString challenge = request.queryValue(QStringLiteral("code_challenge"));
    if (!validChallenge(challenge, request.queryValue(QStringLiteral("code_challenge_method"))))
      return page(400, QStringLiteral("Giriş başlatılamadı"),
                  QStringLiteral("<p class=\"error\">Giriş bağlantısı geçersiz. Lütfen girişi Norvak masaüstü uygulamasından yeniden başlatın.</p>"));
    return form(challenge, {}, {});
  });

  // The counter is shared through the pointer copied into the lambda, so every POST updates the
  // same in-memory counts.
  auto attempts = std::make_shared<Attempts>(ctx.config.loginMaxFailures, ctx.config.loginWindowSeconds);
  const QString dummyHash = crypto::hashPassword(QStringLiteral("norvak-dummy"), ctx.config.passwordIterations);
  router.post("/auth/native/oauth/start", [&ctx, attempts, dummyHash](HttpRequest &request) {
    QByteArray raw = request.body;
    // QUrlQuery does not read "+" as a blank, so pluses are rewritten first. A real plus arrives
    // as %2B and survives the full decoding.
    raw.replace('+', ' ');  // form encoding writes blanks as "+"
    const QUrlQuery fields(QString::fromUtf8(raw));
    auto field = [&](const char *name) { return fields.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };
    const QString challenge = field("code_challenge");
    if (!validChallenge(challenge, field("code_challenge_method")))
      return page(400, QStringLiteral("Giriş başlatılamadı"),
                  QStringLiteral("<p class=\"error\">Giriş bağlantısı geçersiz. Lütfen girişi Norvak masaüstü uygulamasından yeniden başlatın.</p>"));
    QString credential = field("credential").trimmed();
    // Email addresses are matched in lower case while usernames keep their case for the lookup.
    // The rate key lowercases both, so "Ali" and "ali" share one count.
    if (credential.contains(u'@')) credential = credential.toLower();
    const QString password = field("password");
    const QStringList keys{QStringLiteral("account:") + credential.toLower(), QStringLiteral("address:") + request.peer.toString()};
    const qint64 now = ctx.nowSeconds();
    // A blocked attempt returns before any lookup or password check, and it does not add another
    // failure.
    if (attempts->blocked(keys, now))
      return form(challenge, credential, QStringLiteral("Çok fazla başarısız giriş denemesi. Lütfen biraz sonra tekrar deneyin."));
    const auto user = ctx.store.row(QStringLiteral(
        "SELECT id, password_hash, platform_role, account_audience, email_verified, is_active FROM users "
        "WHERE email = ? OR username = ?"), {credential.toLower(), credential});
    // With no matching user, the password is still checked against the dummy hash. An unknown
    // account therefore costs the same hashing work as a known one.
    const bool passwordOk = crypto::verifyPassword(password, user ? user->value("passwordHash").toString() : dummyHash);
    // Office accounts only: portal and administrator accounts have their own sign-in.
    if (credential.isEmpty() || !user || !passwordOk || user->value("isActive").toInteger() != 1 ||
        user->value("accountAudience").toString() == QLatin1String("PORTAL") ||
        user->value("platformRole").toString() == QLatin1String("ADMIN")) {
      // Every rejection above counts as a failure, including a correct password on a portal or
      // administrator account. They all show the same message.
      attempts->fail(keys, now);
      return form(challenge, credential, QStringLiteral("Giriş bilgileri geçersiz."));
    }
    // An unverified email is reported only after the password has passed, and it is not counted as
    // a failure.
    if (user->value("emailVerified").toInteger() != 1)
      return form(challenge, credential, QStringLiteral("E-posta adresiniz henüz doğrulanmadı."));
    // Only the SHA-256 of the code is stored, with a 300-second lifetime. The plain code exists
    // only in this response.
    const QString code = crypto::randomToken(32);
    ctx.store.exec(QStringLiteral("INSERT INTO oauth_codes (code_hash, user_id, code_challenge, expires_at) VALUES (?, ?, ?, ?)"),
                   {crypto::sha256Hex(code.toUtf8()), user->value("id").toInteger(), challenge, ctx.nowSeconds() + 300});
    const QString callback = kCallback + QStringLiteral("?code=") + code;
    // A 303 makes the browser open the callback with GET. The body link is a fallback in case the
    // redirect does not hand over to the desktop program.
    HttpResponse r = page(303, QStringLiteral("Norvak'a dönülüyor"),
                          QStringLiteral("<p>Giriş tamamlandı. Norvak masaüstü uygulaması açılmazsa aşağıdaki bağlantıyı kullanın.</p>"
                                         "<p><a class=\"button\" href=\"%1\">Norvak'ı aç</a></p>").arg(html(callback)));
    r.setHeader("Location", callback.toUtf8());
    return r;
  });
}
