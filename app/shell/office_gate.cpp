/*
 * Runs the office access gate as a small state machine. check() builds an office:user key from the
 * active office and the current user, starts load() whenever that key changes, and maps the state
 * to allow, a warning with retry, or a loading screen. load() clears the role. It marks the gate
 * Invalid at once when there is no user or no office; otherwise it starts a coroutine that reads
 * the memberships, sets Valid or Invalid and emits changed. A generation counter and a QPointer
 * let only the latest read, on a gate that still exists, store its result.
 */
#include "office_gate.h"

#include "app/shell/app_services.h"
#include "app/shell/start_screens.h"
#include "app/ui/components/basics.h"

#include <QCoroTask>
#include <QPointer>

namespace norvak::shell {

OfficeGate::OfficeGate(AppServices &services, QObject *parent) : QObject(parent), m_services(services) {}

core::WorkspaceAccess OfficeGate::access() const
{
    // The role is passed on only in the Valid state, so a role from an earlier read never reaches
    // WorkspaceAccess while loading or after a failure.
    return core::WorkspaceAccess(m_state == State::Valid ? m_role : std::nullopt, m_services.session.currentUser());
}

ui::GuardResult OfficeGate::check()
{
    const auto &user = m_services.session.currentUser();
    const std::optional<qint64> office = m_services.office.getActiveOrganizationId();
    // A missing office or user becomes 0 in the key, e.g. no office and user 7 give "0:7".
    // Repeated checks with the same pair do not reload.
    const QString key = QStringLiteral("%1:%2").arg(office.value_or(0)).arg(user ? user->id : 0);
    if (key != m_key) {
        m_key = key;
        // load() runs before the switch, so when it fails at once this same call already returns
        // the warning.
        load();
    }
    switch (m_state) {
    case State::Valid:
        return ui::GuardResult::allow();
    case State::Invalid:
        return ui::GuardResult::wait(
            ui::el(QStringLiteral("main"))
                .cls(QStringLiteral("gate-screen"))
                .child(ui::components::notice(ui::components::Tone::Warning, kOfficeAccessFailedTitle, kOfficeAccessFailedText,
                                              {ui::components::button(ui::components::kRetryLabel, [this](const ui::Event &) { retry(); },
                                                                      ui::components::buttonOptions(ui::components::ButtonKind::Primary))})));
    case State::Idle:
    case State::Loading:
        break;
    }
    return ui::GuardResult::wait(loadingScreen(kOfficeAccessCheckingText));
}

void OfficeGate::retry()
{
    // Retrying restarts the read even when the key is unchanged. changed is emitted so listeners
    // see the Loading state.
    load();
    emit changed();
}

void OfficeGate::load()
{
    const quint64 generation = ++m_generation;
    m_state = State::Loading;
    m_role.reset();
    const auto &user = m_services.session.currentUser();
    const std::optional<qint64> office = m_services.office.getActiveOrganizationId();
    // This early failure does not emit changed; the caller, check() or retry(), reads the new
    // state itself.
    if (!user || !office) {
        m_state = State::Invalid;
        return;
    }
    const qint64 userId = user->id;
    const qint64 officeId = *office;
    QPointer<OfficeGate> self(this);
    [](QPointer<OfficeGate> self, quint64 generation, qint64 userId, qint64 officeId) -> QCoro::Task<void> {
        // The outer optional is always filled by one of the two branches. Its inner value is the
        // role, or empty for "no valid role".
        std::optional<std::optional<core::OfficeRole>> role;
        try {
            const QList<core::PlatformMembership> list = co_await self->m_services.memberships.getCurrent();
            role = core::validOfficeRole(list, userId, officeId);
        } catch (const std::exception &) {
            role = std::optional<core::OfficeRole>{};
        }
        // A newer load() or retry() has bumped the generation, so this older answer is dropped.
        if (!self || generation != self->m_generation)
            co_return;
        self->m_role = *role;
        self->m_state = self->m_role ? State::Valid : State::Invalid;
        emit self->changed();
    }(self, generation, userId, officeId);
}

} // namespace norvak::shell
