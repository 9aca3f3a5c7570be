/*
 * Holds the desktop refresh token in memory and mirrors each change to an optional credential
 * store through a queue written in order, one entry at a time. A generation counter rises on every
 * set, rotation, forget and adoption of a stored token, so callers can detect a change across an
 * await. Reads from the store first wait for queued writes.
 */
#include "refresh_token_holder.h"

#include <QLoggingCategory>

namespace norvak::core {

Q_LOGGING_CATEGORY(lcRefreshToken, "norvak.signin.token", QtInfoMsg)

namespace {

std::optional<QString> trimmedToken(const std::optional<QString> &token)
{
    if (!token)
        return std::nullopt;
    const QString t = token->trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

} // namespace

RefreshTokenHolder::RefreshTokenHolder(CredentialStore *store, QObject *parent) : QObject(parent), m_store(store) {}

void RefreshTokenHolder::setRefreshToken(const std::optional<QString> &token)
{
    // A blank token is held as none; marking loaded stops getRefreshToken from later replacing
    // this value with the stored one.
    m_token = trimmedToken(token);
    m_loaded = true;
    ++m_generation;
    enqueue(m_token);
}

QCoro::Task<std::optional<QString>> RefreshTokenHolder::getRefreshToken()
{
    // Copies: a member handed to co_return would be moved from.
    if (m_loaded || m_token) {
        const std::optional<QString> held = m_token;
        co_return held;
    }
    const quint64 generation = m_generation;
    const std::optional<QString> stored = co_await loadStored();
    // The stored token is adopted only if nothing set or forgot the token during the load;
    // otherwise the newer in-memory state wins.
    if (!m_loaded && m_generation == generation && !m_token) {
        m_loaded = true;
        if (stored) {
            m_token = stored;
            ++m_generation;
        }
    }
    const std::optional<QString> held = m_token;
    co_return held;
}

bool RefreshTokenHolder::rotateRefreshToken(const QString &previous, quint64 generation, const QString &next)
{
    const QString token = next.trimmed();
    // Compare-and-set: refused for an empty next token or when the held token or generation no
    // longer match.
    if (token.isEmpty() || m_token != previous || m_generation != generation)
        return false;
    m_token = token;
    ++m_generation;
    enqueue(m_token);
    return true;
}

void RefreshTokenHolder::forgetRefreshToken()
{
    m_token.reset();
    m_pendingVerifier.reset();
    m_loaded = true;
    ++m_generation;
    enqueue(std::nullopt);
}

void RefreshTokenHolder::enqueue(std::optional<QString> tokenOrClear)
{
    if (!m_store)
        return;
    m_queue.push_back(std::move(tokenOrClear));
    // pump is started without being awaited; entries queued while it runs are written by the same
    // loop.
    if (!m_pumping)
        pump();
}

QCoro::Task<void> RefreshTokenHolder::pump()
{
    m_pumping = true;
    while (!m_queue.empty()) {
        const std::optional<QString> next = m_queue.front();
        m_queue.pop_front();
        try {
            const host::SessionStoreResult result = next ? co_await m_store->store(*next) : co_await m_store->clear();
            if (!result.ok())
                qCWarning(lcRefreshToken) << "credential store write failed:" << result.error; // never the token
        } catch (...) {
            qCWarning(lcRefreshToken) << "credential store write failed";
        }
    }
    m_pumping = false;
    emit m_drained.completed();
}

QCoro::Task<void> RefreshTokenHolder::writesFinished()
{
    while (m_pumping || !m_queue.empty())
        co_await qCoro(&m_drained, &CompletionSignal::completed);
}

QCoro::Task<std::optional<QString>> RefreshTokenHolder::loadStored()
{
    if (!m_store)
        co_return std::nullopt;
    // Keeps a load from reading a value that an earlier set or forget is about to replace.
    co_await writesFinished();
    try {
        const host::SessionStoreResult result = co_await m_store->load();
        if (!result.ok())
            co_return std::nullopt;
        co_return trimmedToken(result.token);
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace norvak::core
