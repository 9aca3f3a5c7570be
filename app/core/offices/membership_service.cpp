/*
 * Fetches the current user's memberships and re-picks the active office whenever the signed-in
 * user id changes. Each resolution marks the office unresolved, then either clears the office
 * (nobody signed in) or fetches memberships and stores resolveActiveOffice's pick, and finally
 * marks it resolved. A generation counter lets only the newest run write its result.
 */
#include "membership_service.h"

#include "app/core/api/envelope.h"
#include "app/core/offices/active_office.h"
#include "app/core/session/session.h"

namespace norvak::core {

MembershipService::MembershipService(ApiClient &api) : m_api(api), m_resource(api, QStringLiteral("/platform-memberships")) {}

QCoro::Task<QList<PlatformMembership>> MembershipService::getCurrent(RequestOptions options)
{
    const QJsonObject envelope = co_await m_api.apiGet(QStringLiteral("/platform-memberships/current"), std::move(options));
    co_return parseMemberships(unwrapEnvelope(envelope));
}

MembershipResolver::MembershipResolver(Session &session, ActiveOffice &office, MembershipService &memberships, QObject *parent)
    : QObject(parent), m_session(session), m_office(office), m_memberships(memberships)
{
    connect(&m_session, &Session::userChanged, this, &MembershipResolver::onUserChanged);
}

void MembershipResolver::onUserChanged()
{
    const std::optional<qint64> id = m_session.currentUser() ? std::optional<qint64>(m_session.currentUser()->id) : std::nullopt;
    // After the first signal, repeats for the same id, including repeated signed-out states, start
    // no new fetch.
    if (m_seenUser && id == m_lastUserId)
        return;
    m_seenUser = true;
    m_lastUserId = id;
    resolve(); // runs on its own; a newer resolution makes this one's answer harmless
}

QCoro::Task<void> MembershipResolver::resolve()
{
    // Each run takes a new number before its first await, so a run started later always outranks
    // this one.
    const quint64 generation = ++m_generation;
    m_office.setResolved(false);
    if (!m_session.currentUser()) {
        m_office.clearActiveOrganization();
        m_office.setResolved(true);
        co_return;
    }
    std::optional<QList<PlatformMembership>> memberships;
    try {
        // Only std::exception is caught; when it is, memberships stays empty and the flag is still
        // set to resolved below.
        memberships = co_await m_memberships.getCurrent();
    } catch (const std::exception &) {
        // The stored office stays; the office access gate decides with its own read.
    }
    // A newer run started while this one awaited, so this run stops without touching the office or
    // the flag.
    if (generation != m_generation)
        co_return;
    if (memberships)
        m_office.setActiveOrganizationId(resolveActiveOffice(*memberships, m_office.getActiveOrganizationId()));
    m_office.setResolved(true);
}

} // namespace norvak::core
