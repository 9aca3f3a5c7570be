/*
 * Keeps the active office id in the persistent store behind a cache filled on first read. It
 * publishes OrganizationChanged whenever the effective id changes, whether set here or written by
 * another instance, and SessionResolutionChanged when the resolved flag flips. Stored text always
 * goes through parseOrganizationId, so malformed text behaves as no office.
 */
#include "active_office.h"

#include "app/core/offices/office_events.h"
#include "app/core/store/persistent_store.h"

#include <QRegularExpression>

namespace norvak::core {

std::optional<qint64> parseOrganizationId(const std::optional<QString> &stored)
{
    // No sign is allowed and at most 15 digits, so toLongLong cannot overflow; "-3" gives none,
    // while "0" passes the pattern but fails the >= 1 check.
    static const QRegularExpression digits(QStringLiteral("^\\d{1,15}$"));
    if (!stored)
        return std::nullopt;
    const QString text = stored->trimmed();
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const qint64 id = text.toLongLong();
    return id >= 1 ? std::optional<qint64>(id) : std::nullopt;
}

ActiveOffice::ActiveOffice(PersistentStore &store, EventBus &bus, QObject *parent)
    : QObject(parent), m_store(store), m_bus(bus)
{
    connect(&m_store, &PersistentStore::changed, this, &ActiveOffice::onStoreChanged);
}

std::optional<qint64> ActiveOffice::getActiveOrganizationId() const
{
    // A read that finds no office is cached too, so the store is read once until a set or an
    // external change.
    if (!m_cached)
        m_cached = parseOrganizationId(m_store.value(kActiveOrganizationKey));
    return *m_cached;
}

void ActiveOffice::setActiveOrganizationId(std::optional<qint64> id)
{
    // Zero or a negative id acts as clearing: setActiveOrganizationId(0) removes the key.
    if (id && *id < 1)
        id.reset();
    // The old value is read before the cache is overwritten; setting the same id rewrites the
    // store but publishes nothing.
    const std::optional<qint64> previous = getActiveOrganizationId();
    m_cached = id;
    if (id)
        m_store.setValue(kActiveOrganizationKey, QString::number(*id));
    else
        m_store.remove(kActiveOrganizationKey);
    if (previous != id)
        m_bus.publish(OrganizationChanged{id});
}

void ActiveOffice::setResolved(bool resolved)
{
    if (m_resolved == resolved)
        return;
    m_resolved = resolved;
    m_bus.publish(SessionResolutionChanged{resolved});
}

void ActiveOffice::onStoreChanged(const StoreChange &change)
{
    // Writes from this instance are ignored here because setActiveOrganizationId has already
    // updated the cache and published.
    if (change.key != kActiveOrganizationKey || !change.fromOtherInstance)
        return;
    const std::optional<qint64> previous = getActiveOrganizationId();
    const std::optional<qint64> next = parseOrganizationId(change.newValue);
    m_cached = next;
    if (previous != next)
        m_bus.publish(OrganizationChanged{next});
}

} // namespace norvak::core
