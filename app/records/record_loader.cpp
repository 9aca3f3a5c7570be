/*
 * Loads one record for a record screen. load() shows a copy from the snapshot lookup when one
 * exists, marks the state and redraws, then starts run(), which reads through Fetch with retries.
 * Each load() bumps a generation counter, and run() stops silently once a newer load has started
 * or the loader has been destroyed. It notifies onLoaded only when it writes a result.
 */
#include "app/records/record_loader.h"

#include "app/ui/view_host.h"

namespace norvak::records {

RecordLoader::RecordLoader(ui::ViewHost &view, QString id, Fetch fetch, Lookup snapshotCopy)
    : m_view(view), m_id(std::move(id)), m_fetch(std::move(fetch)), m_lookup(std::move(snapshotCopy))
{
}

void RecordLoader::load()
{
    // The snapshot copy is consulted only while nothing is shown yet; a reload keeps the record
    // already on screen and its state.
    if (m_record.isEmpty() && m_lookup) {
        if (const auto copy = m_lookup(m_id)) {
            m_record = *copy;
            m_state = State::Ready;
        }
    }
    if (m_record.isEmpty())
        m_state = State::Loading;
    m_view.invalidate();
    // The bumped generation makes any older run that is still waiting return without writing.
    run(++m_generation);
}

QCoro::Task<> RecordLoader::run(quint64 generation)
{
    // The weak pointer expires when the loader and its m_alive are destroyed, so a read that
    // finishes later never touches freed members.
    const std::weak_ptr<bool> alive = m_alive;
    Fetch fetch = m_fetch;
    const QString id = m_id;
    std::optional<QJsonObject> record;
    bool notFound = false;
    // kRetries 2 gives at most three reads; a not‑found error ends the loop at once, while any
    // other error tries again.
    for (int attempt = 0; attempt <= kRetries && !record && !notFound; ++attempt) {
        try {
            record = co_await fetch(id);
        } catch (const std::exception &error) {
            notFound = isNotFound(error);
        }
        if (alive.expired() || generation != m_generation)
            co_return;
    }
    if (record) {
        m_record = *record;
        m_state = State::Ready;
        m_confirmed = true;
    } else if (notFound) {
        m_record = {};
        m_state = State::NotFound;
    } else if (m_record.isEmpty()) {
        m_state = State::Failed;
    }
    m_view.invalidate();
    if (onLoaded)
        onLoaded();
}

} // namespace norvak::records
