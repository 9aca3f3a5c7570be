/*
 * Holds values for this run in a hash and emits changed only when a key's value actually changes
 * or the key goes away.
 */
#include "session_scoped_store.h"

namespace norvak::core {

std::optional<QString> SessionScopedStore::value(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

void SessionScopedStore::setValue(const QString &key, const QString &value)
{
    const auto it = m_values.constFind(key);
    // Setting the value a key already has emits nothing.
    if (it != m_values.constEnd() && *it == value)
        return;
    m_values.insert(key, value);
    emit changed(key, true, value);
}

void SessionScopedStore::remove(const QString &key)
{
    if (m_values.remove(key) > 0)
        emit changed(key, false, {});
}

void SessionScopedStore::clear()
{
    // Keys are taken before clearing, so each removed key is reported exactly once.
    const QStringList removed = m_values.keys();
    m_values.clear();
    for (const QString &key : removed)
        emit changed(key, false, {});
}

} // namespace norvak::core
