#include "event_bus.h"

namespace norvak::core {

Q_LOGGING_CATEGORY(lcEventBus, "norvak.events")

} // namespace norvak::core
