/*
 * Keeps the single shared copy of the office's snapshot and coordinates reads of it. load() wraps
 * run() in a SharedOutcome so that concurrent callers wait on one read. get() answers from the
 * kept snapshot unless it is stale. refreshAll marks the snapshot stale, invalidates cached
 * records queries, publishes WorkspaceDataChanged and schedules a background read through
 * ensureLoaded. reset(), driven by office, session and scope events, bumps a generation counter so
 * that run() drops answers that began before it; the weak alive flag drops answers that arrive
 * after the store is gone.
 */
#include "app/records/snapshot_store.h"

#include "app/core/offices/office_events.h"
#include "app/core/session/session_events.h"

#include <QTimer>

namespace norvak::records {

WorkspaceSnapshotStore::WorkspaceSnapshotStore(WorkspaceService &service, core::QueryCache &cache, core::EventBus &bus,
                                               QObject *parent)
    : QObject(parent), m_service(service), m_cache(cache), m_bus(bus)
{
    m_subscriptions.push_back(
        bus.subscribe<core::OrganizationChanged>([this](const core::OrganizationChanged &) { reset(); }));
    m_subscriptions.push_back(bus.subscribe<core::SessionCleared>([this](const core::SessionCleared &) { reset(); }));
    m_subscriptions.push_back(
        bus.subscribe<core::SessionScopeChanged>([this](const core::SessionScopeChanged &) { reset(); }));
}

void WorkspaceSnapshotStore::reset()
{
    ++m_generation; // answers of running reads now belong to the past
    m_snapshot.reset();
    // An empty outcome makes the next load() start a new read instead of waiting on the dropped
    // one.
    m_loading = {};
    m_state = State::Empty;
    m_stale = false;
    m_error.clear();
    emit changed();
}

QCoro::Task<QJsonObject> WorkspaceSnapshotStore::run(quint64 generation)
{
    // The store ends with the workspace; an answer that outlives it is dropped unread.
    const std::weak_ptr<bool> alive = m_alive;
    WorkspaceService &service = m_service;
    try {
        QJsonObject snapshot = co_await service.snapshot();
        // A reset during the read moves the generation from 1 to 2, so run(1) throws cancelled.
        // Its catch then skips the state update because 1 != 2, and waiters still see a failure.
        if (alive.expired() || generation != m_generation)
            throw core::ApiError::cancelled();
        m_snapshot = snapshot;
        m_state = State::Ready;
        m_stale = false;
        m_error.clear();
        emit changed();
        co_return snapshot;
    } catch (const core::ApiError &error) {
        if (!alive.expired() && generation == m_generation) {
            m_error = error.userMessage();
            // A kept snapshot stays usable when only its refresh failed.
            m_state = m_snapshot ? State::Ready : State::Failed;
            emit changed();
        }
        throw;
    }
}

QCoro::Task<QJsonObject> WorkspaceSnapshotStore::load()
{
    // A running read is shared only if it started in the current generation; a read begun before a
    // reset is never reused.
    if (!(m_loading.isValid() && !m_loading.isDone() && m_loadingGeneration == m_generation)) {
        m_loadingGeneration = m_generation;
        // A kept snapshot stays in Ready while it is read again, so screens keep showing it.
        if (!m_snapshot)
            m_state = State::Loading;
        m_loading = core::SharedOutcome<QJsonObject>::start(run(m_generation));
        emit changed();
    }
    // Copied before the wait so it stays valid even if m_loading is replaced meanwhile.
    const core::SharedOutcome<QJsonObject> running = m_loading;
    co_return co_await running.wait();
}

QCoro::Task<QJsonObject> WorkspaceSnapshotStore::get()
{
    if (m_snapshot && !m_stale) {
        const QJsonObject kept = *m_snapshot;
        co_return kept;
    }
    co_return co_await load();
}

void WorkspaceSnapshotStore::replace(QJsonObject snapshot)
{
    m_snapshot = std::move(snapshot);
    m_state = State::Ready;
    m_stale = false;
    emit changed();
}

void WorkspaceSnapshotStore::refreshAll()
{
    m_stale = true;
    m_cache.invalidate({kRecordsCachePrefix});
    m_bus.publish(WorkspaceDataChanged{});
    // Shown screens draw on the snapshot: read it again in the background.
    ensureLoaded();
    emit changed();
}

void WorkspaceSnapshotStore::ensureLoaded()
{
    const bool running = m_loading.isValid() && !m_loading.isDone() && m_loadingGeneration == m_generation;
    // After a failure no read starts here; a later load() is needed to try again.
    if (running || (m_snapshot && !m_stale) || m_state == State::Failed)
        return;
    // Deferred to the next turn, then checked again, because a reset or another load may have
    // happened in between.
    QTimer::singleShot(0, this, [this, generation = m_generation] {
        if (generation != m_generation)
            return;
        const bool runningNow = m_loading.isValid() && !m_loading.isDone() && m_loadingGeneration == m_generation;
        if (runningNow || (m_snapshot && !m_stale))
            return;
        // A coroutine invoked at once with self as its parameter. Errors are swallowed because
        // run() has already recorded them in the state and message.
        [](WorkspaceSnapshotStore *self) -> QCoro::Task<> {
            try {
                co_await self->load();
            } catch (...) {
                // The state tells the shell; nothing else to do here.
            }
        }(this);
    });
}

std::optional<QJsonObject> WorkspaceSnapshotStore::find(const QString &list, const QString &id) const
{
    if (!m_snapshot)
        return std::nullopt;
    // The id is trimmed and compared with idText of each entry's "id"; the first match wins.
    const QString wanted = id.trimmed();
    for (const QJsonValue &v : m_snapshot->value(list).toArray()) {
        if (idText(v.toObject().value(QLatin1String("id"))) == wanted)
            return v.toObject();
    }
    return std::nullopt;
}

std::optional<QJsonObject> WorkspaceSnapshotStore::findClient(const QString &id) const
{
    return find(QStringLiteral("clients"), id);
}
std::optional<QJsonObject> WorkspaceSnapshotStore::findCase(const QString &id) const
{
    return find(QStringLiteral("cases"), id);
}
QJsonArray WorkspaceSnapshotStore::clients() const
{
    return m_snapshot ? m_snapshot->value(QLatin1String("clients")).toArray() : QJsonArray{};
}
QJsonArray WorkspaceSnapshotStore::cases() const
{
    return m_snapshot ? m_snapshot->value(QLatin1String("cases")).toArray() : QJsonArray{};
}

} // namespace norvak::records
