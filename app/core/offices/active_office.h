#pragma once
// The office every business request is made for: kept in "pelmo:active-organization-id" (decimal
// text; anything but a positive integer reads as none), followed when another instance writes it,
// and the flag saying whether the signed-in user's memberships have been checked.
#include "app/core/store/event_bus.h"

#include <QObject>
#include <optional>

namespace norvak::core {

class PersistentStore;
struct StoreChange;

inline const QString kActiveOrganizationKey = QStringLiteral("pelmo:active-organization-id");

// A positive whole number in decimal, or nothing.
std::optional<qint64> parseOrganizationId(const std::optional<QString> &stored);

class ActiveOffice : public QObject {
    Q_OBJECT
public:
    ActiveOffice(PersistentStore &store, EventBus &bus, QObject *parent = nullptr);

    std::optional<qint64> getActiveOrganizationId() const;
    // A positive id is stored; anything else removes the setting. Raises OrganizationChanged when
    // the effective value changed.
    void setActiveOrganizationId(std::optional<qint64> id);
    void clearActiveOrganization() { setActiveOrganizationId(std::nullopt); }

    bool isResolved() const { return m_resolved; }
    void setResolved(bool resolved);

private:
    void onStoreChanged(const StoreChange &change);

    PersistentStore &m_store;
    EventBus &m_bus;
    mutable std::optional<std::optional<qint64>> m_cached; // read lazily
    bool m_resolved = false;
};

} // namespace norvak::core
