#pragma once
// The desktop's long-lived refresh token: held in memory, kept in the operating system's
// credential store through the host. Writes to the store go out strictly one after another in
// call order (so a sign-in followed at once by a logout leaves the store empty), a load waits for
// every queued write, and a generation counter lets a renewal notice that a sign-in, sign-out or
// another renewal happened while it waited.
#include "app/core/async/completion.h"
#include "host/src/session_store.h"

#include <QCoroTask>
#include <QObject>
#include <deque>
#include <optional>

namespace norvak::core {

// The three credential-store commands.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual QCoro::Task<host::SessionStoreResult> store(QString token) = 0;
    virtual QCoro::Task<host::SessionStoreResult> load() = 0;
    virtual QCoro::Task<host::SessionStoreResult> clear() = 0;
};

// The host's commands.
class HostCredentialStore final : public CredentialStore {
public:
    explicit HostCredentialStore(host::SessionStore &store) : m_store(store) {}
    QCoro::Task<host::SessionStoreResult> store(QString token) override { return m_store.desktop_session_store(std::move(token)); }
    QCoro::Task<host::SessionStoreResult> load() override { return m_store.desktop_session_load(); }
    QCoro::Task<host::SessionStoreResult> clear() override { return m_store.desktop_session_clear(); }

private:
    host::SessionStore &m_store;
};

class RefreshTokenHolder : public QObject {
    Q_OBJECT
public:
    // store: null outside the desktop host (writes then do nothing, loads find nothing).
    explicit RefreshTokenHolder(CredentialStore *store, QObject *parent = nullptr);

    // Holds the token (trimmed; empty counts as none) and queues its store (or a clear).
    void setRefreshToken(const std::optional<QString> &token);
    // The held token; the first call loads the stored one.
    QCoro::Task<std::optional<QString>> getRefreshToken();
    // Replaces the token a renewal sent with the one it received, unless anything changed meanwhile.
    bool rotateRefreshToken(const QString &previous, quint64 generation, const QString &next);
    // Holds none, drops the pending browser sign-in and queues a clear.
    void forgetRefreshToken();

    const std::optional<QString> &heldToken() const { return m_token; }
    quint64 generation() const { return m_generation; }
    bool isLoaded() const { return m_loaded; }

    // The proof-key verifier of a browser sign-in started here.
    void setPendingVerifier(const QString &verifier) { m_pendingVerifier = verifier; }
    const std::optional<QString> &pendingVerifier() const { return m_pendingVerifier; }
    void dropPendingVerifier() { m_pendingVerifier.reset(); }

    // Resolves once every queued write has finished.
    QCoro::Task<void> writesFinished();

private:
    void enqueue(std::optional<QString> tokenOrClear);
    QCoro::Task<void> pump();
    QCoro::Task<std::optional<QString>> loadStored();

    CredentialStore *m_store;
    std::optional<QString> m_token;
    bool m_loaded = false;
    quint64 m_generation = 0;
    std::optional<QString> m_pendingVerifier;
    std::deque<std::optional<QString>> m_queue;
    bool m_pumping = false;
    CompletionSignal m_drained;
};

} // namespace norvak::core
