/*
 * Suspends on a local CompletionSignal fired once by whichever comes first, the timer or the abort
 * signal. The woken flag turns the later one into a no-op, and aborted tells the two apart.
 */
#include "wait.h"

#include "app/core/async/completion.h"

namespace norvak::core {

QCoro::Task<bool> waitMs(Timers &timers, int ms, QPointer<host::AbortController> abort)
{
    // An abort that has already come returns false at once, without starting a timer.
    if (abort && abort->isAborted())
        co_return false;
    CompletionSignal wake;
    bool aborted = false;
    bool woken = false;
    auto wakeOnce = [&](bool byAbort) {
        if (woken)
            return;
        woken = true;
        aborted = byAbort;
        emit wake.completed();
    };
    TimerHandle timer = timers.start(ms, [&wakeOnce] { wakeOnce(false); });
    QMetaObject::Connection onAbort;
    if (abort) {
        onAbort = QObject::connect(abort.data(), &host::AbortController::aborted, &wake, [&wakeOnce] { wakeOnce(true); });
    }
    co_await qCoro(&wake, &CompletionSignal::completed);
    QObject::disconnect(onAbort);
    co_return !aborted;
}

} // namespace norvak::core
