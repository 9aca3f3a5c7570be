#pragma once
// Sign-in, portal sign-in, renewal, logout and code exchange of the desktop: sent over the host's
// native HTTPS facility (never from the page), marked as coming from the desktop, with the refresh
// token in the body instead of a browser cookie.
#include "app/core/session/session.h"
#include "app/core/settings/endpoints.h"
#include "app/core/signin/refresh_token_holder.h"

#include <QCoroTask>
#include <QJsonObject>
#include <stdexcept>

namespace norvak::host {
class NativeHttp;
}

namespace norvak::core {

inline constexpr int kDesktopAuthTimeoutMs = 15000;

// A failing answer of a desktop sign-in call, with its HTTP status.
class DesktopAuthHttpError : public std::runtime_error {
public:
    DesktopAuthHttpError(const QString &message, int status)
        : std::runtime_error(message.toStdString()), m_message(message), m_status(status)
    {
    }
    const QString &message() const { return m_message; }
    int status() const { return m_status; }

private:
    QString m_message;
    int m_status;
};

// No answer at all: refused by the allow-list, no connection, time-out.
class DesktopAuthTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The envelope of a desktop call plus the HTTP status it came with.
struct DesktopAuthResponse {
    QJsonObject envelope;
    int httpStatus = 0;
    bool success() const { return envelope.value(QLatin1String("success")).toBool(); }
    QJsonObject data() const { return envelope.value(QLatin1String("data")).toObject(); }
};

class DesktopAuth : public QObject, public TokenRenewal {
    Q_OBJECT
public:
    DesktopAuth(Endpoints endpoints, host::NativeHttp *http, RefreshTokenHolder &holder, QObject *parent = nullptr);

    // POST to a REST path over native HTTPS. Statuses 5xx, 408, 425 and 429 and unreadable or
    // non-envelope answers fail (DesktopAuthHttpError); every other status comes back as a value.
    QCoro::Task<DesktopAuthResponse> desktopAuthPost(QString path, QJsonObject body);

    // The sign-in form ({credential, password, audience, …}); "PORTAL" goes to the portal sign-in.
    // A success without a refresh token is turned into a failure.
    QCoro::Task<DesktopAuthResponse> signIn(QJsonObject form);
    // After a successful sign-in: keep the refresh token, start the session.
    void adoptSignIn(const DesktopAuthResponse &response, Session &session);
    // A new access token; nothing when the service refused (401/403); throws when it did not complete.
    QCoro::Task<std::optional<QString>> desktopRefresh();
    // Tells the service the held refresh token is done with.
    QCoro::Task<DesktopAuthResponse> logout();
    // Logout as the user sees it: the call (its outcome ignored), then forget the token, clear the session.
    QCoro::Task<void> signOut(Session &session, std::function<void()> beforeClearing = {});
    // A browser sign-in's code for tokens; keeps the refresh token and returns the access token.
    QCoro::Task<std::optional<QString>> exchangeSignInCode(QString code, QString verifier);

    // TokenRenewal
    QCoro::Task<std::optional<QString>> renewAccessToken() override { return desktopRefresh(); }
    void forgetRefreshToken() override { m_holder.forgetRefreshToken(); }

    RefreshTokenHolder &holder() { return m_holder; }
    const Endpoints &endpoints() const { return m_endpoints; }

private:
    Endpoints m_endpoints;
    host::NativeHttp *m_http;
    RefreshTokenHolder &m_holder;
};

} // namespace norvak::core
