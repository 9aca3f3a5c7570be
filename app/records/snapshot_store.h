#pragma once
// The workspace snapshot (the office's clients and cases in one read) and the rule every
// legal-records screen follows after a change: refresh all cached workspace data.
//
// The snapshot is read once when the shell opens and kept until it is marked stale or replaced.
// A sign-out, a change of the signed-in identity or of the active office drops it; an answer that
// arrives after such a change belongs to the earlier context and is dropped.
#include "app/core/api/query_cache.h"
#include "app/core/async/completion.h"
#include "app/core/store/event_bus.h"
#include "app/records/workspace_service.h"

#include <QObject>

namespace norvak::records {

// Cached workspace reads were marked stale; shown screens read their data again.
struct WorkspaceDataChanged {
    static constexpr const char *name = "norvak:workspace-data-changed";
};

// Every query-cache key of office records starts with this prefix.
inline const QString kRecordsCachePrefix = QStringLiteral("norvak/records");

class WorkspaceSnapshotStore : public QObject {
    Q_OBJECT
public:
    enum class State { Empty, Loading, Ready, Failed };

    WorkspaceSnapshotStore(WorkspaceService &service, core::QueryCache &cache, core::EventBus &bus,
                           QObject *parent = nullptr);

    // The kept snapshot; loads it when there is none (or it is stale).
    QCoro::Task<QJsonObject> get();
    // A fresh read that replaces the kept snapshot (shared by concurrent callers).
    QCoro::Task<QJsonObject> load();
    // Keeps the given snapshot.
    void replace(QJsonObject snapshot);
    // Marks the snapshot and every cached workspace read stale and tells shown screens to reload.
    void refreshAll();
    // Drops everything (sign-out, identity or office change).
    void reset();

    State state() const { return m_state; }
    bool stale() const { return m_stale; }
    const QString &errorMessage() const { return m_error; }
    // The kept snapshot, if any (also while a stale one is being read again).
    const std::optional<QJsonObject> &peek() const { return m_snapshot; }
    std::optional<QJsonObject> findClient(const QString &id) const;
    std::optional<QJsonObject> findCase(const QString &id) const;
    QJsonArray clients() const;
    QJsonArray cases() const;

    // Starts the first read when nothing is kept or loading (the shell calls it when it shows).
    void ensureLoaded();

signals:
    void changed();

private:
    QCoro::Task<QJsonObject> run(quint64 generation);
    std::optional<QJsonObject> find(const QString &list, const QString &id) const;

    WorkspaceService &m_service;
    core::QueryCache &m_cache;
    core::EventBus &m_bus;
    State m_state = State::Empty;
    bool m_stale = false;
    std::optional<QJsonObject> m_snapshot;
    QString m_error;
    quint64 m_generation = 1;
    core::SharedOutcome<QJsonObject> m_loading;
    quint64 m_loadingGeneration = 0;
    std::vector<core::Subscription> m_subscriptions;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace norvak::records
