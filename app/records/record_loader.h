#pragma once
// One client or case for a record screen: the snapshot's copy at once, then the service's read,
// tried up to three times unless the record is not found.
#include "app/records/records_context.h"

namespace norvak::records {

class RecordLoader {
public:
    enum class State { Loading, Ready, NotFound, Failed };
    using Fetch = std::function<QCoro::Task<QJsonObject>(QString id)>;
    using Lookup = std::function<std::optional<QJsonObject>(const QString &id)>;

    RecordLoader(ui::ViewHost &view, QString id, Fetch fetch, Lookup snapshotCopy);
    void load();
    State state() const { return m_state; }
    const QJsonObject &record() const { return m_record; }
    bool hasRecord() const { return !m_record.isEmpty(); }
    // The service's read has arrived (the snapshot copy alone does not count).
    bool confirmed() const { return m_confirmed; }
    std::function<void()> onLoaded;

    static constexpr int kRetries = 2;

private:
    QCoro::Task<> run(quint64 generation);
    ui::ViewHost &m_view;
    QString m_id;
    Fetch m_fetch;
    Lookup m_lookup;
    State m_state = State::Loading;
    QJsonObject m_record;
    bool m_confirmed = false;
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace norvak::records
