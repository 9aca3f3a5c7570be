/*
 * Action::run sets the shared busy flag, calls the screen's invalidate callback, and starts
 * runTracked with a weak token to that state. runTracked awaits the action and then clears busy
 * and invalidates again, but only if the Action still exists.
 */
#include "action.h"

#include <QDebug>

namespace norvak::ui::components {

namespace {

QCoro::Task<> runTracked(std::weak_ptr<void> token, std::function<void()> done, AsyncAction action)
{
    try {
        co_await action();
    } catch (const std::exception &e) {
        // Screens report their own failures; an escaping one must still end the busy state.
        qWarning() << "action failed:" << e.what();
    } catch (...) {
        qWarning() << "action failed";
    }
    if (!token.expired())
        done();
}

} // namespace

Action::Action(std::function<void()> invalidate) : m_state(std::make_shared<State>())
{
    m_state->invalidate = std::move(invalidate);
}

Action::~Action() = default;

bool Action::run(AsyncAction action)
{
    // Nothing changes when a run is already in progress or the action is empty; the caller gets
    // false.
    if (m_state->busy || !action)
        return false;
    m_state->busy = true;
    if (m_state->invalidate)
        m_state->invalidate();
    // The raw pointer is dereferenced only after runTracked finds the weak token unexpired, so it
    // is used only while the Action still owns the state.
    State *state = m_state.get();
    runTracked(std::weak_ptr<void>(m_state), [state] {
        state->busy = false;
        if (state->invalidate)
            state->invalidate();
    }, std::move(action));
    return true;
}

Node Action::button(const QString &label, const QString &busyLabel, AsyncAction action, ButtonOptions options)
{
    const bool running = busy();
    options.disabled = options.disabled || running;
    Node b = components::button(running ? busyLabel : label, [this, action](const Event &) { run(action); }, options);
    if (running)
        b.attr(QStringLiteral("aria-busy"), QStringLiteral("true"));
    return b;
}

} // namespace norvak::ui::components
