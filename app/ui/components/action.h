#pragma once
// An action that runs asynchronously (save, delete, send): while it runs its button shows the busy
// label and is disabled, and a second click does nothing (re-entry guard). A screen keeps one per
// action as a member; destroying it abandons the result of a running action.
#include "basics.h"

#include <QCoroTask>
#include <memory>

namespace norvak::ui::components {

using AsyncAction = std::function<QCoro::Task<>()>;

class Action {
public:
    explicit Action(std::function<void()> invalidate);
    ~Action();
    Action(const Action &) = delete;
    Action &operator=(const Action &) = delete;

    bool busy() const { return m_state->busy; }
    // Starts the action unless it is already running; returns whether it started.
    bool run(AsyncAction action);

    // A button for this action: label, or busyLabel while running; disabled while running.
    Node button(const QString &label, const QString &busyLabel, AsyncAction action, ButtonOptions options = {});

private:
    struct State {
        bool busy = false;
        std::function<void()> invalidate;
    };
    std::shared_ptr<State> m_state;
};

} // namespace norvak::ui::components
