/*
 * Provides timers on the Qt event loop for production and a hand-advanced clock for tests; both
 * hand back a TimerHandle whose cancel stops its timer.
 */
#include "timers.h"

#include <QDateTime>
#include <QTimer>

namespace norvak::core {

qint64 EventLoopTimers::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

TimerHandle EventLoopTimers::start(int delayMs, std::function<void()> callback, bool repeat)
{
    // The timer has no parent; it is deleted only through the handle's cancel, by deleteLater.
    auto *timer = new QTimer();
    timer->setSingleShot(!repeat);
    // Negative delays become zero.
    timer->setInterval(std::max(0, delayMs));
    QObject::connect(timer, &QTimer::timeout, timer, [timer, callback = std::move(callback), repeat] {
        if (!repeat)
            timer->stop();
        callback();
    });
    timer->start();
    // The guard becomes null once the timer is deleted, which turns a later cancel into a no-op.
    QPointer<QTimer> guard(timer);
    return TimerHandle([guard] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    });
}

ManualTimers::ManualTimers(qint64 startMs) : m_now(startMs) {}

TimerHandle ManualTimers::start(int delayMs, std::function<void()> callback, bool repeat)
{
    const quint64 id = m_nextId++;
    const int interval = std::max(0, delayMs);
    m_entries.emplace(id, Entry{m_now + interval, interval, repeat,
                                std::make_shared<std::function<void()>>(std::move(callback))});
    // The weak flag lets a handle that outlives this ManualTimers skip touching the freed map.
    std::weak_ptr<bool> alive = m_alive;
    return TimerHandle([this, id, alive] {
        if (!alive.expired())
            m_entries.erase(id);
    });
}

void ManualTimers::advance(qint64 ms)
{
    const qint64 target = m_now + std::max<qint64>(0, ms);
    for (;;) {
        auto next = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            // Picks the earliest timer due by the target. On equal due times the lowest id wins,
            // because only a strictly earlier time replaces the pick.
            if (it->second.due <= target && (next == m_entries.end() || it->second.due < next->second.due))
                next = it;
        }
        if (next == m_entries.end())
            break;
        m_now = std::max(m_now, next->second.due);
        // The callback is held by its shared pointer before the entry may be erased, so it stays
        // alive while it runs.
        const auto callback = next->second.callback;
        if (next->second.repeat)
            next->second.due = m_now + std::max(1, next->second.interval);
        else
            m_entries.erase(next);
        (*callback)();
    }
    // For example, at 1000 a call to advance(500) fires a timer due at 1200 with the clock reading
    // 1200, then ends at 1500.
    m_now = target;
}

} // namespace norvak::core
