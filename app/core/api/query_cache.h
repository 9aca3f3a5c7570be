#pragma once
// The shared cache of fetched data. An entry is fresh for 60 s (read again after that) and dropped
// 15 minutes after its last use. Loads of the same key share one request. Everything is dropped —
// and running loads are cancelled — when the office changes, the session is cleared or the
// signed-in identity changes; a resource-change drops the lists of that resource.
//
// Keys are lists: {resourceKey, kind, ...}; kind "list" marks list queries ("norvak/clients",
// "list", "page=2").
#include "app/core/async/completion.h"
#include "app/core/store/event_bus.h"
#include "app/core/timers.h"
#include "host/src/abort_controller.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QStringList>
#include <functional>
#include <map>

namespace norvak::core {

inline constexpr qint64 kQueryFreshMs = 60 * 1000;
inline constexpr qint64 kQueryUnusedDropMs = 15 * 60 * 1000;
inline const QString kListQuery = QStringLiteral("list");

class QueryCache {
public:
    // The abort is triggered when the cache is emptied while the load runs.
    using Loader = std::function<QCoro::Task<QJsonValue>(QPointer<host::AbortController> abort)>;

    QueryCache(EventBus &bus, Timers &timers);

    // The cached value while fresh; otherwise the loader's value (shared with concurrent callers).
    // A failing load is not cached and not retried. Throws ApiError (cancelled) when the cache was
    // emptied while loading.
    QCoro::Task<QJsonValue> fetch(QStringList key, Loader loader);

    std::optional<QJsonValue> peek(const QStringList &key) const;
    void invalidate(const QStringList &prefix); // drops every key starting with prefix
    void clear();                               // drops everything and cancels running loads
    int size() const { return int(m_entries.size()); }

private:
    struct Entry {
        std::optional<QJsonValue> value;
        qint64 updatedAt = 0;
        qint64 lastUsed = 0;
        quint64 epoch = 0;
        SharedOutcome<QJsonValue> loading;
        std::shared_ptr<host::AbortController> abort;
    };
    QCoro::Task<QJsonValue> load(QStringList key, quint64 epoch, Loader loader, QPointer<host::AbortController> abort);
    static void abortEntry(Entry &entry);
    void sweep();

    EventBus &m_bus;
    Timers &m_timers;
    std::map<QStringList, Entry> m_entries;
    quint64 m_nextEpoch = 1;
    std::vector<Subscription> m_subscriptions;
};

} // namespace norvak::core
