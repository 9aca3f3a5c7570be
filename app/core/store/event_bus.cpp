/*
 * Defines the logging category the event bus uses to report failing listeners.
 */
#include "event_bus.h"

namespace norvak::core {

Q_LOGGING_CATEGORY(lcEventBus, "norvak.events", QtInfoMsg)

} // namespace norvak::core
