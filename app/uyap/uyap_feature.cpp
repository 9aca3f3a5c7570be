/*
 * Caches, per office, whether the UYAP feature is enabled, so callers can poll state() cheaply.
 * state() resets to Unknown when the office id changes, starts a read when nothing is known, and
 * starts a reread once the last answer is 60 s old, always returning the current state at once.
 * load() runs as a coroutine. Only the read with the newest generation, finishing while the gate
 * still lives, updates the state and emits changed(); m_alive is shared with running reads so they
 * can tell the gate is gone.
 */
#include "app/uyap/uyap_context.h"

#include <QUrl>

namespace norvak::uyap {

namespace {
// Age after which state() rereads; an answer read at t=0 is reread on the first poll at or after
// t=60000.
constexpr qint64 kFlagFreshMs = 60000;
}

QString reviewPathFor(const QString &sessionId)
{
    // Percent-encoding keeps the session id inside one path segment, so a '/' or '?' in it cannot
    // change the route.
    return QStringLiteral("/app/uyap-bridge/imports/") + QString::fromLatin1(QUrl::toPercentEncoding(sessionId));
}

UyapFeatureGate::UyapFeatureGate(UyapBridgeService &service, core::Timers &timers,
                                 std::function<std::optional<qint64>()> officeId, QObject *parent)
    : QObject(parent), m_service(service), m_timers(timers), m_officeId(std::move(officeId))
{
}

UyapFeatureGate::~UyapFeatureGate()
{
    *m_alive = false;
}

UyapFeatureGate::State UyapFeatureGate::state()
{
    const std::optional<qint64> office = m_officeId ? m_officeId() : std::nullopt;
    if (office != m_office) {
        // Another office: what was known belongs to the previous one.
        m_office = office;
        m_state = State::Unknown;
        ++m_generation;
    }
    if (!office)
        return State::Unknown;
    if (m_state == State::Unknown) {
        m_state = State::Loading;
        m_readAt = m_timers.nowMs();
        load(++m_generation);
    } else if (m_state != State::Loading && m_timers.nowMs() - m_readAt >= kFlagFreshMs) {
        // The last answer stays in force while the next read runs.
        m_readAt = m_timers.nowMs();
        load(++m_generation);
    }
    return m_state;
}

QCoro::Task<> UyapFeatureGate::load(quint64 generation)
{
    auto alive = m_alive;
    State result = State::Failed;
    try {
        const bool on = co_await m_service.featureEnabled();
        result = on ? State::On : State::Off;
    } catch (...) {
        result = State::Failed;
    }
    // A newer read or an office change bumps m_generation, so this stale result is discarded.
    if (!*alive || generation != m_generation)
        co_return;
    m_readAt = m_timers.nowMs();
    if (result != m_state) {
        m_state = result;
        emit changed();
    }
}

} // namespace norvak::uyap
