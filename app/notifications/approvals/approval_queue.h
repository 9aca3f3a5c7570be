#pragma once
// The approval queue: the office's pending (or draft) notifications, one item per event however
// many channel records it has, ordered so the urgent and the long-waiting come first. One shared
// copy per status is reused for 30 seconds; any approve, reject or revise drops it so the
// navigation badge and the approval center follow at once.
#include "app/core/async/completion.h"
#include "app/core/timers.h"
#include "app/notifications/events/communications.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace norvak::notifications {

inline const QString kPendingApprovalStatus = QStringLiteral("PENDING_APPROVAL");
inline const QString kDraftStatus = QStringLiteral("DRAFT");
inline constexpr qint64 kApprovalQueueReuseMs = 30 * 1000;
inline constexpr int kApprovalQueueRefreshMs = 60 * 1000;
inline constexpr int kApprovalQueuePageLimit = 100;
inline constexpr int kApprovalQueueMaxPages = 5;
inline constexpr qint64 kDayMs = 86400000;

// One channel record of a queued event as the list read it: what a bulk approval must find
// unchanged before it approves the event unseen.
struct QueuedDelivery {
    QString id, channel, recipient, title, text;
};

struct ApprovalQueueItem {
    QString key;           // "event:{eventId}" or "row:{id}"
    std::optional<QString> eventId;
    QString communicationId;
    QString clientId, caseId; // empty when missing
    QString category;      // CASE, HEARING, DOCUMENT, INFORMATION
    QString sourceType;    // empty when missing
    bool isAutomated = false;
    QStringList channels;  // WHATSAPP, SMS, EMAIL in this order
    QString subject;
    QString message;
    QString createdAt;     // ISO text
    QString status;
    bool high = false;
    QString priorityReason;
    std::vector<QueuedDelivery> deliveries;
};

// "Dava gelişmesi", "Duruşma", "Belge", "Bilgilendirme".
QString queueCategoryLabel(const QString &category);
// Records of the queue's status grouped per event, with priority and order. nowMs: for the age.
std::vector<ApprovalQueueItem> buildApprovalQueue(const QJsonArray &records, const QString &status, qint64 nowMs);
// "az önce", "{m} dk önce", "{h} saat önce", "{d} gün önce" (hours are rounded before days).
QString approvalAgeText(const QString &createdAt, qint64 nowMs);

// Reads the records of one status (pages of 100, at most 5) and builds the queue.
using CommunicationsPageReader = std::function<QCoro::Task<CommunicationsPage>(CommunicationsQuery)>;
QCoro::Task<std::vector<ApprovalQueueItem>> loadApprovalQueue(CommunicationsPageReader read, QString status,
                                                              qint64 nowMs);

// The shared copy per status: one read for any number of concurrent callers, reused for 30 s.
class ApprovalQueueStore {
public:
    ApprovalQueueStore(CommunicationsPageReader read, core::Timers &timers);

    // owner: the office and user the copy belongs to; another owner reads again.
    QCoro::Task<std::vector<ApprovalQueueItem>> queue(QString status, QString owner);
    // Drops every copy (after any approve, reject or revise, or an office change).
    void invalidate();
    // Runs after invalidate(), so the badge can read again at once.
    std::function<void()> onInvalidated;

private:
    struct Entry {
        QString owner;
        qint64 readAt = 0;
        quint64 epoch = 0;
        core::SharedOutcome<std::vector<ApprovalQueueItem>> outcome;
    };
    CommunicationsPageReader m_read;
    core::Timers &m_timers;
    std::map<QString, Entry> m_entries;
    quint64 m_epoch = 0;
};

} // namespace norvak::notifications
