/*
 * Caches fetched JSON per key list, hands out fresh values, joins running loads through a
 * SharedOutcome and starts a new load otherwise. Each load gets an epoch and an abort controller,
 * and load() stores its answer only while the entry still carries that epoch. Office, session and
 * identity events empty the cache, and a resource change drops that resource's lists. Each fetch
 * first sweeps out entries unused for 15 minutes.
 */
#include "query_cache.h"

#include "app/core/api/api_error.h"
#include "app/core/api/resource_changes.h"
#include "app/core/offices/office_events.h"
#include "app/core/session/session_events.h"

namespace norvak::core {

// A ResourceChanged for "norvak/clients" drops {"norvak/clients", "list", "page=2"} but keeps
// every key whose second element is not "list".
QueryCache::QueryCache(EventBus &bus, Timers &timers) : m_bus(bus), m_timers(timers)
{
    m_subscriptions.push_back(m_bus.subscribe<OrganizationChanged>([this](const OrganizationChanged &) { clear(); }));
    m_subscriptions.push_back(m_bus.subscribe<SessionCleared>([this](const SessionCleared &) { clear(); }));
    m_subscriptions.push_back(m_bus.subscribe<SessionScopeChanged>([this](const SessionScopeChanged &) { clear(); }));
    m_subscriptions.push_back(m_bus.subscribe<ResourceChanged>(
        [this](const ResourceChanged &change) { invalidate({change.resourceKey, kListQuery}); }));
}

QCoro::Task<QJsonValue> QueryCache::fetch(QStringList key, Loader loader)
{
    sweep();
    const qint64 now = m_timers.nowMs();
    auto it = m_entries.find(key);
    if (it != m_entries.end()) {
        it->second.lastUsed = now;
        // Example: a value stored at 10 000 ms is served from the cache when read at 69 999 ms and
        // reloaded at 70 000 ms; the stale value stays visible to peek until the new load replaces
        // it.
        if (it->second.value && now - it->second.updatedAt < kQueryFreshMs) {
            const QJsonValue cached = *it->second.value; // copied, never moved out of the cache
            co_return cached;
        }
        if (it->second.loading.isValid() && !it->second.loading.isDone()) {
            const SharedOutcome<QJsonValue> running = it->second.loading;
            co_return co_await running.wait();
        }
    } else {
        it = m_entries.emplace(key, Entry{}).first;
        it->second.lastUsed = now;
    }
    const quint64 epoch = m_nextEpoch++;
    it->second.epoch = epoch;
    // The controller is released with deleteLater, so the QPointer given to the loader stays valid
    // until the event loop runs after the entry has let it go.
    it->second.abort = std::shared_ptr<host::AbortController>(new host::AbortController, [](host::AbortController *a) { a->deleteLater(); });
    const QPointer<host::AbortController> abort = it->second.abort.get();
    const SharedOutcome<QJsonValue> running = SharedOutcome<QJsonValue>::start(load(key, epoch, std::move(loader), abort));
    // The load may have finished (and been stored) already; only a running one is kept.
    if (auto again = m_entries.find(key); again != m_entries.end() && again->second.epoch == epoch && !running.isDone())
        again->second.loading = running;
    co_return co_await running.wait();
}

QCoro::Task<QJsonValue> QueryCache::load(QStringList key, quint64 epoch, Loader loader, QPointer<host::AbortController> abort)
{
    // A throwing loader skips the storing below; its finished, failed outcome lets the next fetch
    // start a new load.
    const QJsonValue value = co_await loader(abort);
    const auto it = m_entries.find(key);
    // Example: load 4 runs, clear() empties the cache and a new fetch gives the key epoch 5; when
    // load 4 ends, it throws instead of overwriting.
    if (it == m_entries.end() || it->second.epoch != epoch)
        throw ApiError::cancelled(); // emptied while loading: the answer belongs to another context
    it->second.value = value;
    it->second.updatedAt = m_timers.nowMs();
    it->second.loading = {};
    it->second.abort.reset();
    co_return value;
}

std::optional<QJsonValue> QueryCache::peek(const QStringList &key) const
{
    const auto it = m_entries.find(key);
    return it == m_entries.end() ? std::nullopt : it->second.value;
}

void QueryCache::invalidate(const QStringList &prefix)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->first.mid(0, prefix.size()) == prefix) {
            // The controller is held across the erase and aborted after it, in the same order as
            // clear().
            std::shared_ptr<host::AbortController> abort = it->second.abort;
            it = m_entries.erase(it);
            if (abort)
                abort->abort();
        }
        else
            ++it;
    }
}

void QueryCache::clear()
{
    // Erased first, aborted after: an abort resumes loads that must find their entry gone.
    std::map<QStringList, Entry> dropped;
    dropped.swap(m_entries);
    for (auto &[key, entry] : dropped)
        abortEntry(entry);
}

void QueryCache::abortEntry(Entry &entry)
{
    if (entry.abort)
        entry.abort->abort();
}

void QueryCache::sweep()
{
    const qint64 now = m_timers.nowMs();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const bool loading = it->second.loading.isValid() && !it->second.loading.isDone();
        // Running loads stay whatever their age. An idle entry last used at 0 ms is dropped by a
        // sweep at 900 000 ms.
        if (!loading && now - it->second.lastUsed >= kQueryUnusedDropMs)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

} // namespace norvak::core
