#pragma once
// The three session-store commands: the refresh token lives only in the operating system's
// credential store, one entry per user account, validated on the way in and on the way out.
#include <QCoroTask>
#include <QString>
#include <optional>

namespace norvak::host {

inline const QString kInvalidRefreshToken = QStringLiteral("invalid-refresh-token");
inline const QString kCredentialStoreUnavailable = QStringLiteral("credential-store-unavailable");
inline const QString kRefreshTokenAccount = QStringLiteral("desktop-refresh-token");

// The trimmed token when valid (1–4096 UTF-8 bytes after trimming Unicode white space, no control
// characters), nothing otherwise.
std::optional<QString> validRefreshToken(const QString &token);

struct SessionStoreResult {
    QString error;                // empty on success, else one of the two codes above
    std::optional<QString> token; // desktop_session_load only: the stored token, or null
    bool ok() const { return error.isEmpty(); }
};

class SessionStore {
public:
    explicit SessionStore(QString serviceName);

    QCoro::Task<SessionStoreResult> desktop_session_store(QString token);
    QCoro::Task<SessionStoreResult> desktop_session_load();
    QCoro::Task<SessionStoreResult> desktop_session_clear();

private:
    QString m_service;
};

} // namespace norvak::host
