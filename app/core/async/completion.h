#pragma once
// Single-flight results: one running operation whose outcome any number of waiters share.
//
//     SharedOutcome<Outcome> renewal = SharedOutcome<Outcome>::start(renewOnce());
//     Outcome a = co_await renewal.wait(); // every waiter gets the same value (or error)
#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

#include <exception>
#include <memory>
#include <optional>

namespace norvak::core {

class CompletionSignal : public QObject {
    Q_OBJECT
signals:
    void completed();
};

template<class T>
class SharedOutcome {
public:
    SharedOutcome() = default;

    // Runs the task to its end on its own; its value or error is kept for every waiter.
    static SharedOutcome start(QCoro::Task<T> task)
    {
        SharedOutcome outcome;
        outcome.m_state = std::make_shared<State>();
        drive(outcome.m_state, std::move(task));
        return outcome;
    }

    bool isValid() const { return static_cast<bool>(m_state); }
    bool isDone() const { return m_state && m_state->done; }

    // The value of a finished run (rethrows its error).
    T result() const
    {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        return *m_state->value;
    }

    QCoro::Task<T> wait() const
    {
        const std::shared_ptr<State> state = m_state;
        if (!state->done)
            co_await qCoro(state->signal.get(), &CompletionSignal::completed);
        if (state->error)
            std::rethrow_exception(state->error);
        // A copy: QCoro moves from a non-const value handed to co_return, and the value is shared.
        const T value = *state->value;
        co_return value;
    }

private:
    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::unique_ptr<CompletionSignal> signal = std::make_unique<CompletionSignal>();
    };

    static QCoro::Task<void> drive(std::shared_ptr<State> state, QCoro::Task<T> task)
    {
        try {
            state->value = co_await std::move(task);
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        emit state->signal->completed();
    }

    std::shared_ptr<State> m_state;
};

} // namespace norvak::core
