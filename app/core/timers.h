#pragma once
// Time for everything that waits: debounces, polls, back-off, expiry. Production uses the event
// loop's timers; tests use ManualTimers and move time forward themselves.
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>

namespace norvak::core {

// Cancels its timer when destroyed or cancel()ed; a screen keeps these as members so closing the
// screen stops what it scheduled.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    TimerHandle(TimerHandle &&other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
    TimerHandle &operator=(TimerHandle &&other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    TimerHandle(const TimerHandle &) = delete;
    TimerHandle &operator=(const TimerHandle &) = delete;
    ~TimerHandle() { cancel(); }
    void cancel()
    {
        if (m_cancel)
            std::exchange(m_cancel, {})();
    }
    bool active() const { return static_cast<bool>(m_cancel); }

private:
    std::function<void()> m_cancel;
};

class Timers {
public:
    virtual ~Timers() = default;
    // Milliseconds since the epoch.
    virtual qint64 nowMs() const = 0;
    // Runs callback once after delayMs (or every delayMs when repeating) until the handle goes.
    [[nodiscard]] virtual TimerHandle start(int delayMs, std::function<void()> callback, bool repeat = false) = 0;
};

class EventLoopTimers final : public Timers {
public:
    qint64 nowMs() const override;
    TimerHandle start(int delayMs, std::function<void()> callback, bool repeat) override;
};

// Deterministic time for tests: nothing fires until advance() passes its due time.
class ManualTimers final : public Timers {
public:
    explicit ManualTimers(qint64 startMs = 1767225600000); // 2026-01-01T00:00:00Z
    qint64 nowMs() const override { return m_now; }
    TimerHandle start(int delayMs, std::function<void()> callback, bool repeat) override;
    // Moves time forward, firing due timers in order (callbacks may schedule more).
    void advance(qint64 ms);
    int pending() const { return static_cast<int>(m_entries.size()); }

private:
    struct Entry {
        qint64 due;
        int interval;
        bool repeat;
        std::shared_ptr<std::function<void()>> callback;
    };
    qint64 m_now;
    quint64 m_nextId = 1;
    std::map<quint64, Entry> m_entries;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace norvak::core
