#pragma once
// Approving several notifications at once without approving anything unseen: every event is read
// again, and only those still waiting whose channel records (id, channel, recipient, title, text)
// are exactly what the list showed go out, each with its current digests. The report counts an
// event left out because it changed, was rejected or could not be read, and one the service
// refused, as not approved; one approved elsewhere meanwhile is no failure.
#include "app/notifications/approvals/approval_queue.h"
#include "app/notifications/events/event_model.h"
#include "app/notifications/events/event_service.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace norvak::core {
class Localization;
}

namespace norvak::notifications {

struct BulkCandidate {
    QString eventId;
    std::vector<QueuedDelivery> shown; // the records the list holds for the event
};

enum class BulkCheck { Send, ApprovedElsewhere, Changed, Rejected };
// What to do with one event read again.
BulkCheck checkForBulkApproval(const std::vector<QueuedDelivery> &shown, const NotificationEvent &reread);

struct BulkApprovalTexts {
    QString noneLeft;   // nothing left waiting
    QString partial;    // "%1 … onaylandı, %2 … onaylanamadı."
    QString allQueued;  // "%1 …" every approved one queued or scheduled
    QString approved;   // "%1 …" otherwise
    QString fallback;   // the call itself failed
};
extern const BulkApprovalTexts kCenterBulkTexts;
extern const BulkApprovalTexts kListBulkTexts;

struct BulkApprovalReport {
    bool error = false;
    QString message;
    int approved = 0;
    int failed = 0;
    QStringList notApproved; // event ids left out or refused (stay selected)
};

// The approve-many answer read against what was sent.
struct LeftOut {
    QString eventId;
    QString reason;
};
BulkApprovalReport reportBulkApproval(const BulkApprovalTexts &texts, const std::vector<QString> &sent,
                                      const ApproveManyResult &answer, const std::vector<LeftOut> &leftOut);

QCoro::Task<BulkApprovalReport> runBulkApproval(NotificationEventService &events, std::vector<BulkCandidate> candidates,
                                                BulkApprovalTexts texts, const core::Localization &localization);

} // namespace norvak::notifications
