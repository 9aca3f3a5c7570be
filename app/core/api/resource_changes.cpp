/*
 * Cleans a key and publishes it on the bus: " /norvak/clients/ " is announced as "norvak/clients",
 * while "///" announces nothing.
 */
#include "resource_changes.h"

namespace norvak::core {

void notifyResourceChanged(EventBus &bus, const QString &key)
{
    QString k = key.trimmed();
    while (k.startsWith(u'/'))
        k.remove(0, 1);
    while (k.endsWith(u'/'))
        k.chop(1);
    if (!k.isEmpty())
        bus.publish(ResourceChanged{k});
}

Subscription onResourceChanged(EventBus &bus, std::function<void(const ResourceChanged &)> listener)
{
    return bus.subscribe<ResourceChanged>(std::move(listener));
}

} // namespace norvak::core
