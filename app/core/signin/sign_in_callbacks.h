#pragma once
// Sign-in callbacks from the system browser ("norvak://auth/callback?code=…"), delivered by the
// host at start or from a later start. A callback is exchanged at most once (the last 16 handled
// addresses are remembered, one arriving while the same one is being handled waits for it), and
// only for a browser sign-in started here.
#include "app/core/async/completion.h"
#include "app/core/store/event_bus.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>
#include <deque>
#include <functional>
#include <map>

namespace norvak::host {
class DeepLinks;
}

namespace norvak::core {

class DesktopAuth;
class Session;

inline const QString kSignInTransferFailedNotice =
    QStringLiteral("Tarayıcıdaki giriş Norvak masaüstü uygulamasına aktarılamadı. Lütfen girişi yeniden başlatın.");
inline constexpr int kRememberedCallbacks = 16;

// The code of a sign-in callback: scheme "norvak", host "auth", path "/callback", no user or
// password, no fragment, exactly one query parameter `code` of 20 to 200 characters (trimmed).
std::optional<QString> signInCallbackCode(const QUrl &url);

class SignInCallbacks : public QObject {
    Q_OBJECT
public:
    SignInCallbacks(DesktopAuth &auth, Session &session, EventBus &bus, QObject *parent = nullptr);
    ~SignInCallbacks() override;

    // Subscribes to the host's deep links and handles the one the program was started with.
    void start(host::DeepLinks &links);
    void stop();

    // Handles one address; true when it was a sign-in callback that succeeded (now or before).
    QCoro::Task<bool> processUrl(QString url);
    // Handles a delivered list address by address until one succeeds.
    QCoro::Task<bool> processUrls(QStringList urls);

private:
    QCoro::Task<bool> handle(QString url);
    void remember(const QString &url);
    void showFailureNotice();

    DesktopAuth &m_auth;
    Session &m_session;
    EventBus &m_bus;
    std::function<void()> m_unsubscribe;
    std::map<QString, SharedOutcome<bool>> m_inFlight;
    std::deque<QString> m_handled;
};

} // namespace norvak::core
