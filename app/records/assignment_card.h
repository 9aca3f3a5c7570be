#pragma once
// "Atanan kullanıcılar": the office users assigned to a client or a case, the responsible lawyer,
// and the manager's changes to both. One change runs at a time; every change refreshes all cached
// workspace data.
#include "app/records/records_context.h"
#include "app/ui/components/action.h"

namespace norvak::records {

class AssignmentCard {
public:
    AssignmentCard(RecordsContext ctx, RecordKind kind, QString recordId);
    ~AssignmentCard();

    // The responsible user of the record as shown now ("" when none).
    void setResponsible(const QString &userId);
    void load();
    bool busy() const { return m_busy; }
    // After a successful change (the screen reads its record again).
    std::function<void()> onChanged;

    ui::Node body();

private:
    QCoro::Task<> loadNow(quint64 generation);
    void mutate(std::function<QCoro::Task<>()> change, QString failure);
    QCoro::Task<> runMutation(std::function<QCoro::Task<>()> change, QString failure);
    QCoro::Task<> setResponsibleUser(QString userId);

    RecordsContext m_ctx;
    RecordKind m_kind;
    QString m_id;
    QString m_responsible;
    bool m_loading = true;
    bool m_failed = false;
    bool m_busy = false;
    QString m_error;
    QJsonArray m_members;
    QJsonArray m_assigned;
    QString m_chosenResponsible;
    QString m_chosenUser;
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// A record's history card (client or case).
class TimelineCard {
public:
    TimelineCard(RecordsContext ctx, RecordKind kind, QString recordId);
    void load();
    ui::Node render();

private:
    QCoro::Task<> loadNow(quint64 generation);
    RecordsContext m_ctx;
    RecordKind m_kind;
    QString m_id;
    bool m_loading = true;
    bool m_failed = false;
    QJsonArray m_events;
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace norvak::records
