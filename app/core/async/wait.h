#pragma once
// Waiting on the application's timers (so tests move time themselves), ended early by an abort.
#include "app/core/timers.h"
#include "host/src/abort_controller.h"

#include <QCoroTask>
#include <QPointer>

namespace norvak::core {

// True when the time passed, false when the abort came first (or had already come).
QCoro::Task<bool> waitMs(Timers &timers, int ms, QPointer<host::AbortController> abort = {});

} // namespace norvak::core
