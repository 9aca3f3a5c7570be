#pragma once
// The dialog after a single approval: what was approved for whom, when it goes out, and the way
// on to the next notification waiting for approval.
#include "app/notifications/approvals/notifications_context.h"
#include "app/notifications/events/event_model.h"
#include "app/ui/components/dialog.h"

#include <memory>
#include <optional>

namespace norvak::notifications {

struct ApprovalSuccess {
    QString eventId;
    QString clientName;
    QStringList channels;
    std::optional<QString> scheduledAt; // only when the approved event is SCHEDULED
    bool queueAccepted = false;
    qint64 approvedAtMs = 0;
};
ApprovalSuccess approvalSuccessOf(const NotificationEvent &approved, const QString &clientName, qint64 nowMs);

struct SuccessTexts {
    QString title, text;
};
// Scheduled, taken by the send queue, or otherwise.
SuccessTexts approvalSuccessTexts(const ApprovalSuccess &success);

class ApprovalSuccessDialog {
public:
    ApprovalSuccessDialog(NotificationsContext ctx, QString id);
    ~ApprovalSuccessDialog();

    void open(ApprovalSuccess success, const QString &openerId = {});
    bool isOpen() const { return m_dialog.isOpen(); }
    ui::Node render();

private:
    void lookUpNext();
    void go(const QString &path);
    NotificationsContext m_ctx;
    ui::components::ModalDialog m_dialog;
    ApprovalSuccess m_success;
    bool m_lookingUp = false;
    std::optional<QString> m_nextId; // the next pending record, when one was found
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace norvak::notifications
