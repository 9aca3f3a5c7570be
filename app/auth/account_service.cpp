/*
 * Turns account operations into AccountResult values the screens can show. Sign-in goes through
 * the desktop auth client, and the three password operations go through one shared post helper
 * over the API client. Sign-in folds either a returned envelope or a thrown HTTP or transport
 * error into one status, code and message, and classifies it with isInvalidCredentialFailure. It
 * then publishes a notice on the bus and, only on success, hands the response to the session. Free
 * functions check password strength and reduce a caller-supplied return target to an allowed
 * application path, falling back to "/app"; failureFrom gives every failure a non-empty code and
 * message.
 */
#include "account_service.h"

#include "app/core/api/envelope.h"
#include "app/core/format/contact.h"
#include "app/core/notices.h"
#include "app/shell/app_services.h"

namespace norvak::auth {

namespace {

const QString kDefaultFailureCode = QStringLiteral("INTERNAL_SERVER_ERROR");
const QString kDefaultFailureMessage = QStringLiteral("Bir hata oluştu");

// C0 control characters (0 to 31) and DEL; a target containing any of them, such as a newline, is
// refused outright by safeReturnTarget.
bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u <= 31 || u == 127)
            return true;
    }
    return false;
}

// Cuts the target at whichever of '?' or '#' comes first: "/app/x?a#b" gives "/app/x", "/app#q?x"
// gives "/app", and a target with neither is returned whole.
QString pathOf(const QString &target)
{
    qsizetype end = target.size();
    for (const QChar stop : {u'?', u'#'}) {
        const qsizetype at = target.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    return target.left(end);
}

// The failure fields of an envelope, with the defaults of a generic failure.
AccountResult failureFrom(const QJsonObject &envelope, const QString &message)
{
    AccountResult r;
    r.success = false;
    // The default covers a missing or non-string code; the check below also catches a present but
    // empty one, so a failure never carries an empty code.
    r.code = envelope.value(QLatin1String("code")).toString(kDefaultFailureCode);
    if (r.code.isEmpty())
        r.code = kDefaultFailureCode;
    r.message = message.isEmpty() ? kDefaultFailureMessage : message;
    // False when the envelope lacks the field, which includes the empty envelope passed for thrown
    // failures.
    r.showToUser = envelope.value(QLatin1String("showToUser")).toBool();
    return r;
}

} // namespace

bool isPasswordAllowed(const QString &password)
{
    // Length is counted in UTF-16 units, so a letter outside the Basic Multilingual Plane counts
    // as two toward both limits.
    if (password.size() < 8 || password.size() > 128)
        return false;
    bool upper = false;
    bool lower = false;
    for (qsizetype i = 0; i < password.size(); ++i) {
        char32_t code = password.at(i).unicode();
        // A valid surrogate pair is joined into one code point and its low half skipped, so such
        // letters are judged by their case; a lone surrogate is tested as is and is neither upper
        // nor lower.
        if (password.at(i).isHighSurrogate() && i + 1 < password.size() && password.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(password.at(i), password.at(i + 1));
            ++i;
        }
        upper = upper || QChar::isUpper(code);
        lower = lower || QChar::isLower(code);
    }
    return upper && lower;
}

bool isPortalTarget(const QString &target)
{
    const QString path = pathOf(target);
    // Only these two exact paths count, with query and fragment ignored; "/portal/" with a
    // trailing slash or "/portal/x" is not a portal target.
    return path == QLatin1String("/portal") || path == QLatin1String("/portal/profile");
}

QString safeReturnTarget(const QString &candidate)
{
    static const QString fallback = QStringLiteral("/app");
    // Refused before any path check: empty, longer than 2048 UTF-16 units, or containing a control
    // character.
    if (candidate.isEmpty() || candidate.size() > 2048 || hasControlCharacter(candidate))
        return fallback;
    // The target must be a path within the application; a leading "//" would name a host rather
    // than a path.
    if (!candidate.startsWith(u'/') || candidate.startsWith(QLatin1String("//")))
        return fallback;
    const QString path = pathOf(candidate);
    // Only "/app" itself or paths under "/app/" count, so "/application" is not a workspace path.
    const bool workspace = path == QLatin1String("/app") || path.startsWith(QLatin1String("/app/"));
    if (!workspace && !isPortalTarget(candidate))
        return fallback;
    static const QStringList accountPages{QStringLiteral("/app/login"), QStringLiteral("/app/forgot-password"),
                                          QStringLiteral("/app/reset-password"), QStringLiteral("/app/register"),
                                          QStringLiteral("/app/verify-email")};
    QString bare = path;
    // Trailing slashes are stripped only for the comparisons below, so "/app/login/" is still
    // refused; the value returned keeps them.
    while (bare.size() > 1 && bare.endsWith(u'/'))
        bare.chop(1);
    if (accountPages.contains(bare))
        return fallback;
    if (bare == QLatin1String("/app/access"))
        return fallback;
    // Returned unchanged, with its query, fragment and any trailing slash.
    return candidate;
}

bool isInvalidCredentialFailure(const QString &code, const QString &messageKey, const QString &message, int status)
{
    // Checked first, so an unverified e-mail is never reported as invalid credentials, even with a
    // 401 or 403 status.
    if (code == QLatin1String("EMAIL_NOT_VERIFIED"))
        return false;
    static const QStringList credentialTexts{
        QStringLiteral("Invalid credentials."), QStringLiteral("Admin access is required for this login."),
        QStringLiteral("Administrator accounts cannot sign in to the app. Use the admin login."),
        QStringLiteral("Geçersiz kimlik bilgileri.")};
    // A known refusal text matches whether it arrives as the message key or as the message itself.
    if (credentialTexts.contains(messageKey) || credentialTexts.contains(message))
        return true;
    if (code == QLatin1String("UNAUTHORIZED") || code == QLatin1String("FORBIDDEN"))
        return true;
    // Otherwise the HTTP status decides; a status of 0 (no response and no HTTP error) is not a
    // credential failure.
    return status == 401 || status == 403;
}

AccountService::AccountService(shell::AppServices &services) : m_services(services) {}

QCoro::Task<AccountResult> AccountService::signIn(QString credential, QString password, QString audience, bool rememberMe)
{
    // An e-mail-like credential is normalized; when normalization yields nothing, the trimmed text
    // is sent as typed.
    credential = credential.trimmed();
    if (credential.contains(u'@'))
        credential = core::normalizeEmail(credential).value_or(credential);
    QJsonObject form{{QStringLiteral("credential"), credential},
                     {QStringLiteral("password"), password},
                     {QStringLiteral("rememberMe"), rememberMe}};
    // An empty audience is left out of the form rather than sent empty.
    if (!audience.isEmpty())
        form.insert(QStringLiteral("audience"), audience);

    auto notify = [this](core::NoticeRequested::Kind kind, const QString &text) {
        m_services.bus.publish(core::NoticeRequested{QString(), kind, text});
    };
    const core::Localization &texts = m_services.texts;
    const QString loginFailed = texts.translate(QStringLiteral("auth.loginFailed"), QStringLiteral("Giriş başarısız"));
    const QString invalid = texts.translate(QStringLiteral("auth.invalidCredentials"), kInvalidCredentialsMessage);

    std::optional<core::DesktopAuthResponse> response;
    std::optional<core::ApiError> thrown;
    // The client either returns a response (success or refusal) or throws. An HTTP error becomes
    // an Http ApiError with its status; a transport error becomes a timeout when its text mentions
    // "timed out", and a network error otherwise. Any other exception propagates to the caller.
    try {
        response = co_await m_services.desktopAuth.signIn(form);
    } catch (const core::DesktopAuthHttpError &error) {
        thrown = core::ApiError(core::FailureKind::Http, error.message(), error.status());
    } catch (const core::DesktopAuthTransportError &error) {
        thrown = QString::fromUtf8(error.what()).contains(QLatin1String("timed out")) ? core::ApiError::timeout(core::kDesktopAuthTimeoutMs)
                                                                                      : core::ApiError::network();
    }
    // The password leaves the local form once the request has completed, whatever its outcome.
    form.remove(QStringLiteral("password"));

    if (response && response->success()) {
        notify(core::NoticeRequested::Kind::Success, texts.translate(QStringLiteral("auth.loginSuccess"), QStringLiteral("Giriş başarılı")));
        // The session adopts the response only after the success notice has been published.
        m_services.desktopAuth.adoptSignIn(*response, m_services.session);
        AccountResult ok;
        ok.success = true;
        ok.data = response->data();
        co_return ok;
    }

    // From here exactly one of response and thrown is set. The status comes from the response,
    // else from the thrown error. A thrown HTTP error's message is copied into the otherwise empty
    // envelope, so the credential texts can still be matched against it.
    QJsonObject envelope = response ? response->envelope : QJsonObject{};
    const int status = response ? response->httpStatus : (thrown ? thrown->status() : 0);
    if (!response && thrown && thrown->kind() == core::FailureKind::Http && !thrown->message().isEmpty())
        envelope.insert(QStringLiteral("message"), thrown->message());
    const QString code = envelope.value(QLatin1String("code")).toString();
    const QString messageKey = envelope.value(QLatin1String("messageKey")).toString();
    const QString message = envelope.value(QLatin1String("message")).toString();
    QString shown;
    // Example: code "UNAUTHORIZED" with status 401 shows the translated invalid-credentials text;
    // a 500 envelope with another code goes through messageForError with the translated "Giriş
    // başarısız" as fallback.
    if (isInvalidCredentialFailure(code, messageKey, message, status)) {
        shown = invalid;
    } else if (response) {
        shown = core::messageForError(core::ApiError::fromEnvelope(envelope, message), loginFailed, texts);
    } else {
        shown = core::messageForError(*thrown, loginFailed, texts);
    }
    notify(core::NoticeRequested::Kind::Error, shown);
    // The result's message is the same text the notice showed.
    AccountResult failed = failureFrom(envelope, shown);
    co_return failed;
}

QCoro::Task<void> AccountService::signOut()
{
    // Each step runs even when the one before it failed.
    try {
        co_await m_services.desktopAuth.logout();
    } catch (...) {
    }
    try {
        // The realtime reset is optional and runs only when a callback is set.
        if (m_services.resetRealtime)
            m_services.resetRealtime();
    } catch (...) {
    }
    m_services.desktopAuth.forgetRefreshToken();
    m_services.session.clearSession();
}

// Shared by the three password operations. failedFallback applies when the service answered with
// an envelope, and thrownFallback when there was none.
QCoro::Task<AccountResult> AccountService::post(QString path, QJsonObject body, QString failedFallback, QString thrownFallback)
{
    try {
        const QJsonObject envelope = co_await m_services.api.apiPost(path, body);
        // Success is read from the envelope's own flag; the message and data are passed through
        // unchanged.
        if (envelope.value(QLatin1String("success")).toBool()) {
            AccountResult ok;
            ok.success = true;
            ok.message = envelope.value(QLatin1String("message")).toString();
            ok.data = envelope.value(QLatin1String("data")).toObject();
            co_return ok;
        }
        co_return failureFrom(envelope, core::messageForError(core::ApiError::fromEnvelope(envelope, envelope.value(QLatin1String("message")).toString()),
                                                              failedFallback, m_services.texts));
    } catch (const core::ApiError &error) {
        // An ApiError may carry the envelope of the failing response, and its presence picks the
        // fallback. The raw messageKey and message are also copied into data for screens that
        // match on them; without an envelope these entries are undefined values.
        const QJsonObject envelope = error.envelope().value_or(QJsonObject{});
        AccountResult failed = failureFrom(envelope, core::messageForError(error, envelope.isEmpty() ? thrownFallback : failedFallback,
                                                                           m_services.texts));
        failed.data.insert(QStringLiteral("messageKey"), envelope.value(QLatin1String("messageKey")));
        failed.data.insert(QStringLiteral("rawMessage"), envelope.value(QLatin1String("message")));
        co_return failed;
    } catch (const std::exception &error) {
        // Any other standard exception yields a generic failure with the default code and
        // showToUser false.
        co_return failureFrom({}, core::messageForError(error, thrownFallback, m_services.texts));
    }
}

QCoro::Task<AccountResult> AccountService::requestPasswordReset(QString credential, QString type)
{
    QString value;
    // For EMAIL an address that cannot be normalized is sent as an empty string; for any other
    // type the phone is normalized or, failing that, sent trimmed.
    if (type == QLatin1String("EMAIL"))
        value = core::normalizeEmail(credential).value_or(QString());
    else
        value = core::normalizePhone(credential).value_or(credential.trimmed());
    return post(QStringLiteral("auth/forgot-password"), {{QStringLiteral("credential"), value}, {QStringLiteral("type"), type}},
                            QStringLiteral("Sıfırlama isteği gönderilemedi."),
                            QStringLiteral("Sıfırlama isteği gönderilemedi. Lütfen tekrar deneyin."));
}

QCoro::Task<AccountResult> AccountService::resetPassword(QString token, QString password)
{
    return post(QStringLiteral("auth/reset-password"), {{QStringLiteral("token"), token}, {QStringLiteral("password"), password}},
                            QStringLiteral("Şifre yenilenemedi. Lütfen tekrar deneyin."),
                            QStringLiteral("Şifre yenilenemedi. Lütfen tekrar deneyin."));
}

QCoro::Task<AccountResult> AccountService::changePassword(QString currentPassword, QString newPassword)
{
    return post(QStringLiteral("auth/change-password"),
                            {{QStringLiteral("currentPassword"), currentPassword}, {QStringLiteral("newPassword"), newPassword}},
                            QStringLiteral("Şifre değiştirilemedi."), QStringLiteral("Şifre değiştirilemedi. Lütfen tekrar deneyin."));
}

} // namespace norvak::auth
