/*
 * Sends the desktop's sign-in calls as JSON POSTs over the host's native HTTPS client and keeps
 * the refresh token in RefreshTokenHolder. Every call goes through desktopAuthPost, which turns
 * missing answers into DesktopAuthTransportError, retryable or unreadable ones into
 * DesktopAuthHttpError, and returns other statuses for the caller to judge. signIn and
 * exchangeSignInCode feed the holder, desktopRefresh rotates its token only if it is unchanged
 * since the call began, and signOut forgets it and clears the Session.
 */
#include "desktop_auth.h"

#include "app/core/api/envelope.h"
#include "host/src/native_https.h"

#include <QJsonDocument>
#include <QLoggingCategory>

namespace norvak::core {

Q_LOGGING_CATEGORY(lcDesktopAuth, "norvak.signin", QtInfoMsg)

namespace {
// (GCC rejects string literals thrown directly inside coroutines.)
constexpr const char *kCredentialFreeHttpsRequired = "Desktop authentication requires a credential-free HTTPS endpoint.";
constexpr const char *kDesktopHostRequired = "Desktop authentication requires the desktop host.";
constexpr const char *kTimedOut = "Desktop authentication timed out.";
constexpr const char *kUnreachable = "Desktop authentication could not reach the service.";
constexpr const char *kSessionChangedDuringRefresh = "Desktop authentication session changed during token refresh.";
} // namespace

DesktopAuth::DesktopAuth(Endpoints endpoints, host::NativeHttp *http, RefreshTokenHolder &holder, QObject *parent)
    : QObject(parent), m_endpoints(std::move(endpoints)), m_http(http), m_holder(holder)
{
}

QCoro::Task<DesktopAuthResponse> DesktopAuth::desktopAuthPost(QString path, QJsonObject body)
{
    // StrictMode parsing plus these checks mean a request goes out only to an https URL with a
    // host and no user name or password; anything else throws before sending.
    const QUrl url(m_endpoints.apiUrl(path), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userName().isEmpty() || !url.password().isEmpty()
        || url.host().isEmpty())
        throw DesktopAuthTransportError(std::string(kCredentialFreeHttpsRequired));
    if (!m_http)
        throw DesktopAuthTransportError(std::string(kDesktopHostRequired));

    host::NativeRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Accept", "application/json"},
                       {"Content-Type", "application/json"},
                       {"x-client-platform", "desktop"},
                       {"Origin", ""}};
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeoutMs = kDesktopAuthTimeoutMs;
    // Only the path: bodies and answers carry passwords and tokens.
    qCDebug(lcDesktopAuth) << "POST" << path;
    const host::NativeResponse response = co_await m_http->fetch(request);
    // Every kind of missing answer is a transport failure; timedOut only picks the message.
    if (!response.error.isEmpty() || response.refused || response.timedOut || response.cancelled) {
        qCDebug(lcDesktopAuth) << "no answer for" << path << (response.timedOut ? "(timed out)" : "");
        throw DesktopAuthTransportError(std::string(response.timedOut ? kTimedOut : kUnreachable));
    }
    const int status = response.status;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &parseError);
    // The status travels in the error, so a 401 whose body is not JSON still reaches
    // desktopRefresh's refusal handling.
    if (parseError.error != QJsonParseError::NoError)
        throw DesktopAuthHttpError(QStringLiteral("Desktop authentication returned an unreadable response (%1).").arg(status), status);
    if (!isEnvelope(doc.object()) || !doc.isObject())
        throw DesktopAuthHttpError(QStringLiteral("Desktop authentication returned an invalid response (%1).").arg(status), status);
    const QJsonObject envelope = doc.object();
    // These statuses throw with the service's message; all others, such as 400, 401 or 403, come
    // back as a value whose success flag the caller checks.
    if (status >= 500 || status == 408 || status == 425 || status == 429)
        throw DesktopAuthHttpError(envelope.value(QLatin1String("message")).toString(), status);
    qCDebug(lcDesktopAuth) << "answer" << status << "for" << path;
    co_return DesktopAuthResponse{envelope, status};
}

QCoro::Task<DesktopAuthResponse> DesktopAuth::signIn(QJsonObject form)
{
    QString credential = form.value(QLatin1String("credential")).toString().trimmed();
    if (credential.contains(u'@'))
        credential = credential.toLower();
    form.insert(QStringLiteral("credential"), credential);
    const bool portal = form.value(QLatin1String("audience")).toString() == QLatin1String("PORTAL");
    if (portal)
        form.remove(QStringLiteral("audience"));
    const QString path = portal ? QStringLiteral("/auth/portal/login") : QStringLiteral("/auth/login");
    DesktopAuthResponse response = co_await desktopAuthPost(path, form);
    if (response.success() && response.data().value(QLatin1String("refreshToken")).toString().trimmed().isEmpty()) {
        QJsonObject failed = response.envelope;
        failed.insert(QStringLiteral("success"), false);
        failed.insert(QStringLiteral("message"), QStringLiteral("Desktop login did not return a refresh token."));
        failed.insert(QStringLiteral("showToUser"), true);
        failed.remove(QStringLiteral("data")); // an access token without its refresh token is not kept anywhere
        response.envelope = failed;
    }
    co_return response;
}

void DesktopAuth::adoptSignIn(const DesktopAuthResponse &response, Session &session)
{
    const QJsonObject data = response.data();
    // Tokens are read without checking success; signIn guarantees a successful response carries a
    // non-empty refresh token.
    m_holder.setRefreshToken(data.value(QLatin1String("refreshToken")).toString());
    session.startSession(data.value(QLatin1String("accessToken")).toString());
}

QCoro::Task<std::optional<QString>> DesktopAuth::desktopRefresh()
{
    // No token in memory or in the store means the renewal is refused (nothing), not failed.
    std::optional<QString> token = m_holder.heldToken();
    if (!token)
        token = co_await m_holder.getRefreshToken();
    if (!token)
        co_return std::nullopt;
    // Taken once the token is known; if the holder's token is set, rotated or forgotten while the
    // request runs, the rotation below is refused.
    const quint64 generation = m_holder.generation();

    std::optional<DesktopAuthResponse> response;
    try {
        QJsonObject body;
        body.insert(QStringLiteral("refreshToken"), *token);
        const QString path = QStringLiteral("/auth/refresh");
        response = co_await desktopAuthPost(path, body);
    } catch (const DesktopAuthHttpError &error) {
        // A 401 or 403 arrives thrown (unreadable body) or as a value, checked just after; both
        // mean refusal. Other HTTP errors propagate as incomplete renewals.
        if (error.status() == 401 || error.status() == 403)
            co_return std::nullopt;
        throw;
    }
    if (response->httpStatus == 401 || response->httpStatus == 403)
        co_return std::nullopt;
    const QJsonObject data = response->data();
    const QString access = data.value(QLatin1String("accessToken")).toString().trimmed();
    const QString refresh = data.value(QLatin1String("refreshToken")).toString().trimmed();
    // A success with an empty token, or another non-success status, is an error rather than a
    // refusal.
    if (!response->success() || access.isEmpty() || refresh.isEmpty())
        throw DesktopAuthHttpError(
            QStringLiteral("Desktop authentication returned an unusable refresh response (%1).").arg(response->httpStatus),
            response->httpStatus);
    // When the holder changed meanwhile, the new pair is discarded by throwing and no access token
    // is returned.
    if (!m_holder.rotateRefreshToken(*token, generation, refresh))
        throw std::runtime_error(std::string(kSessionChangedDuringRefresh));
    co_return access;
}

QCoro::Task<DesktopAuthResponse> DesktopAuth::logout()
{
    const std::optional<QString> token = m_holder.heldToken();
    QJsonObject body;
    // Without a held token, refreshToken is sent as JSON null.
    body.insert(QStringLiteral("refreshToken"), token ? QJsonValue(*token) : QJsonValue());
    const QString path = QStringLiteral("/auth/logout");
    co_return co_await desktopAuthPost(path, body);
}

QCoro::Task<void> DesktopAuth::signOut(Session &session, std::function<void()> beforeClearing)
{
    // Any logout failure, transport or HTTP, is swallowed so the local steps always run.
    try {
        co_await logout();
    } catch (...) {
        // Signing out locally never depends on the service.
    }
    // Runs while the refresh token and session are still in place.
    if (beforeClearing)
        beforeClearing();
    m_holder.forgetRefreshToken();
    session.clearSession();
}

QCoro::Task<std::optional<QString>> DesktopAuth::exchangeSignInCode(QString code, QString verifier)
{
    QJsonObject body;
    body.insert(QStringLiteral("code"), code);
    body.insert(QStringLiteral("codeVerifier"), verifier);
    const QString path = QStringLiteral("/auth/native/oauth/exchange");
    const DesktopAuthResponse response = co_await desktopAuthPost(path, body);
    const QJsonObject data = response.data();
    const QString access = data.value(QLatin1String("accessToken")).toString().trimmed();
    const QString refresh = data.value(QLatin1String("refreshToken")).toString().trimmed();
    // An unsuccessful or incomplete exchange yields nothing and leaves the holder untouched.
    if (!response.success() || access.isEmpty() || refresh.isEmpty())
        co_return std::nullopt;
    m_holder.setRefreshToken(refresh);
    co_return access;
}

} // namespace norvak::core
