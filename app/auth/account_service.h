#pragma once
// Signing in and out and the password operations, as the screens see them: the failure of a
// sign-in classified into one Turkish message, the return target checked before it is followed,
// and the password policy.
#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace norvak::shell {
class AppServices;
}

namespace norvak::auth {

inline const QString kPasswordHint = QStringLiteral("En az 8 karakter, bir büyük ve bir küçük harf");
inline const QString kPasswordPolicyMessage =
    QStringLiteral("Şifre 8-128 karakter olmalı ve en az bir büyük, bir küçük harf içermelidir.");
inline const QString kInvalidCredentialsMessage = QStringLiteral("Giriş bilgileri geçersiz.");
inline const QString kPasswordChangeNoticeKey = QStringLiteral("norvak.password-change.notice");
inline const QString kInvalidResetLinkMessage = QStringLiteral("Şifre sıfırlama bağlantısı geçersiz veya süresi dolmuş.");

// 8 to 128 UTF-16 units with at least one upper-case and one lower-case letter of any script.
bool isPasswordAllowed(const QString &password);

// A return target as given (the `return` parameter or where the guard came from) made safe: only
// application pages ("/app", "/app/…", "/portal", "/portal/profile"), never the sign-in, password
// or other account pages; "/app/access" becomes "/app"; anything unusable gives "/app".
QString safeReturnTarget(const QString &candidate);
// Whether the path of a target is the client portal ("/portal" or "/portal/profile").
bool isPortalTarget(const QString &target);

// The result of an account operation as the screens use it.
struct AccountResult {
    bool success = false;
    QString code;    // failure code ("INTERNAL_SERVER_ERROR" by default)
    QString message; // Turkish, shown to the user
    bool showToUser = false;
    QJsonObject data;
};

// The message of a refused sign-in: "Giriş bilgileri geçersiz." for credential, audience and
// administrator refusals (but never for an unverified e-mail), else the general message rules.
bool isInvalidCredentialFailure(const QString &code, const QString &messageKey, const QString &message, int status);

class AccountService {
public:
    explicit AccountService(shell::AppServices &services);

    // Sign-in with the credential as typed; "PORTAL" audience goes to the portal sign-in. Shows
    // "Giriş başarılı" or the failure as a notice, and on success starts the session.
    QCoro::Task<AccountResult> signIn(QString credential, QString password, QString audience, bool rememberMe);
    // Logout at the service (outcome ignored), then realtime reset, refresh token and session
    // cleared: each step runs whatever the one before did.
    QCoro::Task<void> signOut();
    QCoro::Task<AccountResult> requestPasswordReset(QString credential, QString type);
    QCoro::Task<AccountResult> resetPassword(QString token, QString password);
    QCoro::Task<AccountResult> changePassword(QString currentPassword, QString newPassword);

private:
    QCoro::Task<AccountResult> post(QString path, QJsonObject body, QString failedFallback, QString thrownFallback);
    shell::AppServices &m_services;
};

} // namespace norvak::auth
