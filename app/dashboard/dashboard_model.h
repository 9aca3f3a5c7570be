#pragma once
// What the overview, the action center and the activity history show, computed from what the
// service answers: summary figures and chart slices, the first-setup checklist, case events and
// their decisions, the rows of the action center, and the history's address and entries.
// Every link taken from service data goes through notifications::isRecordLink.
#include "app/notifications/approvals/office_approvals.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace norvak::dashboard {

// ---- overview summary ----------------------------------------------------------------------------

struct DailyActivity {
    QString date; // yyyy-mm-dd, Istanbul day
    qint64 documentsUploaded = 0;
    qint64 communicationsSent = 0;
};

struct CountOf {
    QString key;
    qint64 count = 0;
};

// A section the user may not read is missing from the answer and counts as zeros.
struct OverviewSummary {
    bool hasClients = false, hasCases = false, hasDocuments = false, hasCommunications = false;
    qint64 clientsTotal = 0, clientsActive = 0;
    qint64 casesTotal = 0, casesActive = 0;
    std::vector<CountOf> casesByStatus;
    qint64 documentsTotal = 0, documentsProcessing = 0, documentsNeedsReview = 0, documentsFailed = 0;
    qint64 communicationsTotal = 0, communicationsPending = 0, communicationsFailed = 0;
    std::vector<CountOf> communicationsByChannel;
    std::vector<DailyActivity> daily;
    bool anySection() const { return hasClients || hasCases || hasDocuments || hasCommunications; }
};
OverviewSummary readOverviewSummary(const QJsonObject &data);

struct ChannelShare {
    QString label; // "WhatsApp", "E-posta", "SMS", "Diğer / kanal yok"
    qint64 count = 0;
    int percent = 0; // of the notifications' total, rounded
};
// WhatsApp, e-mail, SMS, then every other channel value summed; only rows above zero.
std::vector<ChannelShare> channelShares(const OverviewSummary &summary);

struct CaseStateSlice {
    QString status;
    QString label;
    qint64 count = 0;
};
// The case states in their fixed order, only those above zero (the ring's legend lists every
// slice it gets).
std::vector<CaseStateSlice> caseStateSlices(const OverviewSummary &summary);

// The last n days of the summary's activity.
std::vector<DailyActivity> lastDays(const OverviewSummary &summary, int days);
// "5 Oca": the day number and short month, the day taken at noon in Istanbul.
QString activityDayLabel(const QString &date);

// ---- first-setup checklist -----------------------------------------------------------------------

// nullopt: still being read. A failed read counts as "not done".
struct SetupInputs {
    bool uyapEnabled = false;
    std::optional<bool> bridgeActive;
    std::optional<bool> uyapImported;
    std::optional<bool> whatsappConfigured, smsConfigured, emailConfigured;
    std::optional<bool> whatsappPaired;
};

struct SetupStep {
    QString id, title;
    bool done = false;
    bool checking = false;
    QString href, action, purpose, minutes;
    QStringList steps;
};
std::vector<SetupStep> setupSteps(const SetupInputs &inputs);

struct ChecklistProgress {
    int done = 0;
    int total = 0;
    bool checking = false;
    bool complete = false; // every step done and none still being read
};
ChecklistProgress checklistProgress(const std::vector<SetupStep> &steps);
// A hidden checklist stays hidden while it is complete or still being read; an undone step brings it back.
bool checklistShown(const ChecklistProgress &progress, bool dismissed);

inline const QString kChecklistDismissedKey = QStringLiteral("norvak.setup.completed-dismissed");

// ---- case events and the action center -----------------------------------------------------------

struct EventEvidence {
    QString kind, rule, match;
};

struct CaseEvent {
    QString id, caseId, sourceType, sourceId, sourceTitle, sourceLabel, occurredAt, state, risk, snapshotHash;
    QStringList kinds;
    QString suggestedTitle;
    std::vector<EventEvidence> evidence;
    QStringList reasons;
    QString decidedAt, decidedByUserId, decisionNote, taskId;
};
CaseEvent readCaseEvent(const QJsonObject &raw);

QString eventKindLabel(const QString &kind);
QString eventRiskLabel(const QString &risk);
QString eventStateLabel(const QString &state);
QString eventSourceLabel(const QString &sourceLabel);
// "Karar · Kesinleşme ifadesi · UYAP"
QString eventDetail(const CaseEvent &event);
// The source's page: the document's review page, else the hearing's; empty without a usable id.
QString eventSourcePath(const CaseEvent &event);
// The case page the decision's task lives on; empty without a task or a usable case id.
QString eventTaskPath(const CaseEvent &event);

inline const QString kDecisionCreateTask = QStringLiteral("CREATE_TASK");
inline const QString kDecisionRecord = QStringLiteral("RECORD");
inline const QString kDecisionDismiss = QStringLiteral("DISMISS");
QString decisionLabel(const QString &decision);
inline constexpr int kTaskTitleMax = 191;
inline constexpr int kDecisionReasonMax = 4000;
inline constexpr int kDecisionReasonMin = 3;

struct EventDecisionInput {
    QString decision = kDecisionCreateTask;
    QString title;
    QString dueInput; // the date and time as entered, Istanbul wall clock; empty: none
    QString note;
};
// Why the decision cannot be saved yet ("" when it can): a short reason, a task without a title,
// a date that is not an Istanbul wall-clock time.
QString decisionProblem(const EventDecisionInput &input);
// The request body; nothing while decisionProblem() is not empty.
std::optional<QJsonObject> decisionBody(const CaseEvent &event, const EventDecisionInput &input);

// ---- activity history ----------------------------------------------------------------------------

struct HistoryEntry {
    QString id, occurredAt, actorUserId, actorName, action, title, entityType, entityId, description;
    QString href; // empty unless it is a record link
};
HistoryEntry readHistoryEntry(const QJsonObject &raw);
QString historyActionLabel(const QString &action);
QString historyEntityLabel(const QString &entityType);
// actorName, else "Kullanıcı #id", else "Sistem".
QString historyActorLabel(const HistoryEntry &entry);

struct HistoryMeta {
    int page = 1;
    qint64 total = 0;
    int totalPages = 0;
    QString nextCursor;
};
struct HistoryPage {
    std::vector<HistoryEntry> entries;
    HistoryMeta meta;
};

inline constexpr int kHistoryMaxPage = 1000;
inline constexpr int kHistoryPageLimit = 20;

// What the history page keeps in its address.
struct HistoryFilters {
    int page = 1;
    QString actorUserId, action, from, to; // empty: not set
    bool operator==(const HistoryFilters &) const = default;
};
HistoryFilters readHistoryFilters(const QMap<QString, QString> &query);
// "/app/history" with the set parameters (page only above 1).
QString historyPath(const HistoryFilters &filters);
bool historyRangeInverted(const HistoryFilters &filters);

// The query of one history read.
struct HistoryQuery {
    int page = 1;
    int limit = kHistoryPageLimit;
    QString actorUserId, action, from, to, cursor;
};
HistoryQuery historyQueryFor(const HistoryFilters &filters, const QString &cursor);

// Newest first by instant (never by text: offsets differ), ties by id.
void sortNewestFirst(std::vector<HistoryEntry> &entries);

// ---- action center rows --------------------------------------------------------------------------

struct ActionRow {
    QString key;
    QString kind; // event, approval, creation, history
    QString type; // document, notification, translation, client, case, legal, other
    QString typeLabel, title, detail, occurredAt, status;
    QString tone; // muted, pending, failed, success, danger
    QString caseId, risk, source;
    QString href; // empty: no link
    std::optional<CaseEvent> event;
    std::optional<notifications::CreationRequest> creation;
};
QString actionRowTypeLabel(const QString &type);

std::vector<ActionRow> pendingActionRows(const std::vector<CaseEvent> &events,
                                         const std::vector<notifications::OfficeApprovalItem> &approvals,
                                         const std::vector<notifications::CreationRequest> &creations);
std::vector<ActionRow> completedActionRows(const std::vector<CaseEvent> &events,
                                           const std::vector<HistoryEntry> &decisions);

// Milliseconds of an ISO instant; nothing for unreadable text.
std::optional<qint64> instantMs(const QString &iso);

} // namespace norvak::dashboard
