#pragma once
// "This resource changed": announced after a successful create, update or delete, so lists of it
// (the query cache, open screens) read again.
#include "app/core/store/event_bus.h"

#include <QString>
#include <functional>

namespace norvak::core {

struct ResourceChanged {
    static constexpr const char *name = "norvak:resource-changed";
    QString resourceKey; // "norvak/clients"
};

// Trims the key and strips slashes at both ends; nothing is announced when nothing is left.
void notifyResourceChanged(EventBus &bus, const QString &key);
[[nodiscard]] Subscription onResourceChanged(EventBus &bus, std::function<void(const ResourceChanged &)> listener);

} // namespace norvak::core
