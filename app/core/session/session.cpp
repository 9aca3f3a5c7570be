/*
 * Keeps the signed-in session: the access token cached from the persistent store, a revision
 * counter, and the user derived from the token. Local changes go through writeToken, which stores
 * or removes the token, re-derives the user, and publishes SessionChanged, plus
 * SessionScopeChanged when the identity moves. Changes made by another instance reach
 * syncSessionFromStore through the store's changed signal. Renewal runs as one shared run at a
 * time, and its result is dropped as stale when the revision moved while it was in flight. The
 * user is derived only once establish has run.
 */
#include "session.h"

#include "app/core/offices/active_office.h"
#include "app/core/session/session_events.h"
#include "app/core/store/event_bus.h"
#include "app/core/store/persistent_store.h"

namespace norvak::core {

Q_LOGGING_CATEGORY(lcSession, "norvak.session", QtInfoMsg)

QString renewalStatusName(RenewalStatus status)
{
    switch (status) {
    case RenewalStatus::Refreshed: return QStringLiteral("refreshed");
    case RenewalStatus::StaleSession: return QStringLiteral("stale-session");
    case RenewalStatus::Failed: return QStringLiteral("failed");
    case RenewalStatus::TransientFailure: return QStringLiteral("transient-failure");
    }
    return {};
}

Session::Session(PersistentStore &store, EventBus &bus, ActiveOffice &office, Timers &timers, QObject *parent)
    : QObject(parent), m_store(store), m_bus(bus), m_office(office), m_timers(timers)
{
    connect(&m_store, &PersistentStore::changed, this, &Session::onStoreChanged);
}

std::optional<QString> Session::getAccessToken()
{
    // The token is loaded lazily and only once. An empty stored value counts as no token, so
    // callers never see an empty string.
    if (!m_loaded) {
        m_token = m_store.value(kAccessTokenKey);
        if (m_token && m_token->isEmpty())
            m_token.reset();
        m_loaded = true;
    }
    return m_token;
}

void Session::writeToken(const std::optional<QString> &given)
{
    std::optional<QString> token = given;
    if (token && token->isEmpty())
        token.reset();
    // With nothing cached yet, the previous value comes from the store, so the first write still
    // takes part in the scope comparison.
    const std::optional<QString> previous = m_loaded ? m_token : m_store.value(kAccessTokenKey);
    m_token = token;
    m_loaded = true;
    if (token)
        m_store.setValue(kAccessTokenKey, *token);
    else
        m_store.remove(kAccessTokenKey);
    // The store and the user are updated before the events go out, so listeners already see the
    // new state.
    rederiveUser();
    m_bus.publish(SessionChanged{token});
    if (hasDifferentScope(previous, token))
        m_bus.publish(SessionScopeChanged{previous, token});
}

void Session::startSession(const std::optional<QString> &token)
{
    // Bumping the revision first makes a renewal already in flight see a mismatch. It then reports
    // StaleSession instead of overwriting this token.
    ++m_revision;
    qCDebug(lcSession) << "session started, revision" << m_revision;
    writeToken(token);
}

void Session::clearSession()
{
    startSession(std::nullopt);
    // The legacy refresh token and the active organization go too. SessionCleared is published
    // only after all of it is gone.
    m_store.remove(kLegacyRefreshTokenKey);
    m_office.clearActiveOrganization();
    qCDebug(lcSession) << "session cleared, revision" << m_revision;
    m_bus.publish(SessionCleared{});
}

void Session::syncSessionFromStore()
{
    std::optional<QString> stored = m_store.value(kAccessTokenKey);
    if (stored && stored->isEmpty())
        stored.reset();
    // On the first load the stored value is adopted silently: no revision bump and no events.
    if (!m_loaded) {
        m_token = stored;
        m_loaded = true;
        return;
    }
    // An unchanged value keeps the revision, so renewals in flight stay valid.
    if (stored == m_token)
        return;
    ++m_revision;
    qCDebug(lcSession) << "session changed by another instance, revision" << m_revision;
    const std::optional<QString> previous = m_token;
    m_token = stored;
    rederiveUser();
    m_bus.publish(SessionChanged{stored});
    if (hasDifferentScope(previous, stored))
        m_bus.publish(SessionScopeChanged{previous, stored});
    // Only a sign-out made by another instance publishes SessionCleared here. A local sign-out
    // publishes it from clearSession.
    if (!stored)
        m_bus.publish(SessionCleared{});
}

RenewalStatus Session::applyRefreshedToken(const QString &token, quint64 expectedRevision)
{
    // A renewal that started at revision 4 is refused once a sign-in has moved the revision to 5.
    // With no current token, the refreshed token is accepted.
    if (m_revision != expectedRevision)
        return RenewalStatus::StaleSession;
    const std::optional<QString> current = getAccessToken();
    // Even at the same revision, a refreshed token for a different subject or session does not
    // replace the current one.
    if (current && hasDifferentScope(current, token))
        return RenewalStatus::StaleSession;
    writeToken(token);
    return RenewalStatus::Refreshed;
}

QCoro::Task<RenewalOutcome> Session::refreshSessionOnce()
{
    // Callers join a run that is still going, so concurrent callers share a single renewal
    // request. Only a finished or never-started run is replaced.
    if (!m_renewalRun.isValid() || m_renewalRun.isDone())
        m_renewalRun = SharedOutcome<RenewalOutcome>::start(runRenewal());
    // The local copy keeps this caller waiting on this run even if m_renewalRun is replaced
    // meanwhile.
    const SharedOutcome<RenewalOutcome> run = m_renewalRun;
    ++m_renewalWaiters;
    const RenewalOutcome outcome = co_await run.wait();
    --m_renewalWaiters;
    co_return outcome;
}

QCoro::Task<RenewalOutcome> Session::runRenewal()
{
    const quint64 revision = m_revision;
    qCDebug(lcSession) << "token renewal started";
    std::optional<QString> token;
    try {
        // Without a renewal service the token stays unset, and the run falls through to signing
        // out.
        if (m_renewal)
            token = co_await m_renewal->renewAccessToken();
    } catch (...) {
        // An exception means no verdict, so the session is kept. The status is transient unless
        // the revision moved meanwhile.
        const RenewalStatus status = m_revision != revision ? RenewalStatus::StaleSession : RenewalStatus::TransientFailure;
        qCDebug(lcSession) << "token renewal did not complete:" << renewalStatusName(status);
        co_return RenewalOutcome{status, m_revision, std::nullopt};
    }
    if (m_revision != revision)
        co_return RenewalOutcome{RenewalStatus::StaleSession, m_revision, std::nullopt};
    if (token) {
        const RenewalStatus status = applyRefreshedToken(*token, revision);
        qCDebug(lcSession) << "token renewal:" << renewalStatusName(status);
        co_return RenewalOutcome{status, m_revision, status == RenewalStatus::Refreshed ? token : std::nullopt};
    }
    // A completed call that returns no token counts as a refusal: the refresh token is forgotten
    // and the session cleared, giving Failed.
    qCDebug(lcSession) << "token renewal refused; signing out";
    if (m_renewal)
        m_renewal->forgetRefreshToken();
    clearSession();
    co_return RenewalOutcome{RenewalStatus::Failed, m_revision, std::nullopt};
}

QCoro::Task<std::optional<QString>> Session::refreshAccessToken()
{
    const RenewalOutcome outcome = co_await refreshSessionOnce();
    // If the session moved since the run began, the current token is returned rather than the
    // run's result.
    if (outcome.sessionRevision != m_revision)
        co_return getAccessToken();
    switch (outcome.status) {
    case RenewalStatus::Refreshed: co_return outcome.accessToken;
    case RenewalStatus::Failed: co_return std::nullopt;
    // For StaleSession and TransientFailure the current token is returned, which may still be the
    // old one.
    default: co_return getAccessToken();
    }
}

QCoro::Task<void> Session::establish()
{
    const quint64 revision = m_revision;
    std::optional<SignedInUser> user;
    try {
        const std::optional<QString> token = getAccessToken();
        if (token) {
            user = userFromAccessToken(*token, m_timers.nowMs());
            // A token that is not expired yet yields no user is malformed, so it is cleared
            // without trying renewal. Only an expired token is renewed.
            if (!user && !isTokenExpired(*token, m_timers.nowMs())) {
                if (m_revision == revision)
                    clearSession();
            } else if (!user) {
                const std::optional<QString> renewed = co_await refreshAccessToken();
                user = renewed ? userFromAccessToken(*renewed, m_timers.nowMs()) : std::nullopt;
                // renewed equal to token means renewal left the old token in place, so nothing is
                // cleared. After a Failed run the revision has already moved, which keeps
                // clearSession from running twice.
                if (!user && renewed != token && m_revision == revision)
                    clearSession();
            }
        }
    } catch (...) {
        if (m_revision == revision)
            clearSession();
        user.reset();
    }
    // Set before the user is derived, so from here on rederiveUser follows every token change.
    m_established = true;
    // If the revision moved during the awaits, the user is recomputed from the current token
    // instead of the one this run examined.
    if (m_revision != revision) {
        const std::optional<QString> now = getAccessToken();
        user = now ? userFromAccessToken(*now, m_timers.nowMs()) : std::nullopt;
    }
    setUser(user);
    emit established();
}

void Session::rederiveUser()
{
    // Before establish has run, token changes leave the user untouched, and establish derives it
    // once.
    if (!m_established)
        return;
    setUser(m_token ? userFromAccessToken(*m_token, m_timers.nowMs()) : std::nullopt);
}

void Session::setUser(std::optional<SignedInUser> user)
{
    m_user = std::move(user);
    emit userChanged();
}

void Session::onStoreChanged(const StoreChange &change)
{
    // Only another instance's writes of the token key are handled here. Local writes were already
    // handled by writeToken.
    if (change.fromOtherInstance && change.key == kAccessTokenKey)
        syncSessionFromStore();
}

} // namespace norvak::core
