#pragma once
// What the client reads from an access token: its claims (the middle of three dot-separated
// base64url parts), whether it has expired, which sign-in session it belongs to, and the signed-in
// user it describes. The signature is never checked here; the service does that.
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace norvak::core {

// The payload, or nothing when the token is not three parts with a readable JSON object inside.
std::optional<QJsonObject> tokenClaims(const QString &token);

// `exp` × 1000 at or before nowMs; a token without `exp` never expires.
bool isTokenExpired(const QString &token, qint64 nowMs);

// "subject:<sub or id>[:session:<sid or sessionId>]", or "token:" + the token for anything else.
QString sessionIdentity(const QString &token);
// Whether two tokens belong to different sign-in sessions (both must be non-empty).
bool hasDifferentScope(const std::optional<QString> &a, const std::optional<QString> &b);

struct Impersonation {
    QString sessionId;
    qint64 actorUserId = 0;
    qint64 targetUserId = 0;
    qint64 organizationId = 0;
    QString reason;
    QString expiresAt;
};

struct UserAccess {
    bool isSuperAdmin = false;
    QStringList roles;
    QStringList permissions;
};

struct SignedInUser {
    qint64 id = 0;
    std::optional<QString> email;
    std::optional<QString> username;
    std::optional<QString> name;
    std::optional<QString> surname;
    QStringList roles;
    QStringList permissions;
    std::optional<QString> accountAudience; // "PORTAL" for client-portal accounts
    std::optional<Impersonation> impersonation;
    UserAccess access;
};

// The user a token describes; nothing when the token is missing, expired, has claims of the wrong
// types or no `id`.
std::optional<SignedInUser> userFromAccessToken(const QString &token, qint64 nowMs);

} // namespace norvak::core
