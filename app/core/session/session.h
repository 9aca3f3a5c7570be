#pragma once
// The signed-in session: the access token ("norvak:access-token", with an in-memory copy read on
// first use), the session revision that makes answers of an earlier session harmless, the single
// token renewal shared by every waiting request, and the start-up that establishes who is signed in.
#include "app/core/async/completion.h"
#include "app/core/session/access_token.h"
#include "app/core/timers.h"

#include <QCoroTask>
#include <QObject>

namespace norvak::core {

class ActiveOffice;
class EventBus;
class PersistentStore;
struct StoreChange;

inline const QString kAccessTokenKey = QStringLiteral("norvak:access-token");
// Written by an older web client only; removed whenever the session is cleared.
inline const QString kLegacyRefreshTokenKey = QStringLiteral("pelmo:refresh-token");

enum class RenewalStatus { Refreshed, StaleSession, Failed, TransientFailure };
QString renewalStatusName(RenewalStatus status); // "refreshed", "stale-session", ...

struct RenewalOutcome {
    RenewalStatus status = RenewalStatus::TransientFailure;
    quint64 sessionRevision = 0;
    std::optional<QString> accessToken; // with Refreshed
};

// How a token is renewed (the desktop sign-in bridge).
class TokenRenewal {
public:
    virtual ~TokenRenewal() = default;
    // A new access token; nothing when the service refused the renewal; throws when the renewal
    // did not complete (the session then stays).
    virtual QCoro::Task<std::optional<QString>> renewAccessToken() = 0;
    virtual void forgetRefreshToken() = 0;
};

class Session : public QObject {
    Q_OBJECT
public:
    Session(PersistentStore &store, EventBus &bus, ActiveOffice &office, Timers &timers, QObject *parent = nullptr);

    void setRenewal(TokenRenewal *renewal) { m_renewal = renewal; }

    std::optional<QString> getAccessToken();
    quint64 revision() const { return m_revision; }

    // Sign-in with a token (or none): a new session revision, then the token is written.
    void startSession(const std::optional<QString> &token);
    // Sign-out: no token, no legacy key, no active office; "auth:session-cleared".
    void clearSession();
    // Takes over a token another instance stored or removed.
    void syncSessionFromStore();
    // Stores a renewed token if the session is still the one it was renewed for.
    RenewalStatus applyRefreshedToken(const QString &token, quint64 expectedRevision);
    // One renewal at a time; every caller during a running renewal gets its outcome.
    QCoro::Task<RenewalOutcome> refreshSessionOnce();
    // A usable access token after a renewal, or nothing when the renewal was refused.
    QCoro::Task<std::optional<QString>> refreshAccessToken();

    // Start-up: decides who is signed in (renewing an expired token once).
    QCoro::Task<void> establish();
    bool isEstablished() const { return m_established; }
    const std::optional<SignedInUser> &currentUser() const { return m_user; }
    bool isRenewing() const { return m_renewalRun.isValid() && !m_renewalRun.isDone(); }
    // How many callers are waiting for the running renewal.
    int renewalWaiterCount() const { return m_renewalWaiters; }

    Timers &timers() const { return m_timers; }

signals:
    void userChanged();
    void established();

private:
    void writeToken(const std::optional<QString> &token);
    void rederiveUser();
    void setUser(std::optional<SignedInUser> user);
    QCoro::Task<RenewalOutcome> runRenewal();
    void onStoreChanged(const StoreChange &change);

    PersistentStore &m_store;
    EventBus &m_bus;
    ActiveOffice &m_office;
    Timers &m_timers;
    TokenRenewal *m_renewal = nullptr;
    bool m_loaded = false;
    std::optional<QString> m_token;
    quint64 m_revision = 0;
    SharedOutcome<RenewalOutcome> m_renewalRun;
    int m_renewalWaiters = 0;
    bool m_established = false;
    std::optional<SignedInUser> m_user;
};

} // namespace norvak::core
