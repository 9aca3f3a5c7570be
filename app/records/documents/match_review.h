#pragma once
// The lawyer's decision on one intake item that the AI could not settle: which case (an existing
// one or a new one), which office clients (match, create or not a client) and which other parties
// to record. The resolution is sent only when at least one client is kept and, on a match, a case
// is chosen.
#include "app/records/documents/intake_service.h"
#include "app/records/records_context.h"
#include "app/ui/components/action.h"

namespace norvak::records {

class MatchReview {
public:
    struct Callbacks {
        // Shown as the panel's status line (success or failure of an action).
        std::function<void(const QString &message, bool failed)> report;
        // The queue, the batch and the document lists are read again.
        std::function<void()> changed;
        // Asks before deleting the item; absent for users who may not delete.
        std::function<void(const QJsonObject &item)> askDelete;
    };

    // itemAction: the one action of the intake panels that may run at a time.
    MatchReview(RecordsContext ctx, QJsonObject item, QJsonArray cases, ui::components::Action &itemAction,
                Callbacks callbacks);
    ~MatchReview();

    const QJsonObject &item() const { return m_item; }
    QString itemId() const;
    ui::Node render();

    // The resolution as it would be sent, or the message that stops it.
    struct Outcome {
        QJsonObject resolution;
        QString error;
    };
    Outcome resolution() const;

private:
    struct ClientDecision {
        QJsonObject candidate;
        QString action; // MATCH, CREATE, REJECT
        QString clientId;
        bool acceptDetectedContacts = false;
        QString firstName, lastName, companyName, email, phone, whatsapp;
    };
    struct PartyChoice {
        QJsonObject candidate;
        bool include = true;
    };
    QString differingContacts(const ClientDecision &decision) const;
    ui::Node renderClient(int index, const ClientDecision &decision, bool busy);
    void submit();
    void retry();

    RecordsContext m_ctx;
    QJsonObject m_item;
    QJsonArray m_cases;
    ui::components::Action &m_action;
    Callbacks m_callbacks;
    QJsonObject m_caseCandidate;
    QString m_caseAction;
    QString m_caseId;
    QString m_court, m_caseNumber, m_caseType;
    std::vector<ClientDecision> m_clients;
    std::vector<PartyChoice> m_parties;
    QString m_error;
    enum class Running { None, Resolve, Retry } m_running = Running::None;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The name a candidate is shown by: name, first and last name, company, case number, else its key.
QString candidateName(const QJsonObject &candidate);

} // namespace norvak::records
