#pragma once
// What the approval and communication screens share: the services, the workspace's access rules,
// names of clients and cases, navigation, toasts, and the one call every approve, reject, revise,
// retry, cancel or archive ends with so the badge and every list follow at once.
#include "app/core/offices/permissions.h"
#include "app/core/timers.h"
#include "app/ui/node.h"

#include <QString>
#include <functional>
#include <optional>

namespace norvak::core {
class ApiClient;
class EventBus;
class QueryCache;
class Localization;
class MembershipService;
} // namespace norvak::core
namespace norvak::records {
class WorkspaceService;
class WorkspaceSnapshotStore;
} // namespace norvak::records
namespace norvak::ui {
class ViewHost;
}
namespace norvak::ui::components {
class ToastArea;
}

namespace norvak::notifications {

class NotificationEventService;
class CommunicationService;
class DeliveryService;
class ApprovalQueueStore;

struct NotificationsContext {
    ui::ViewHost *view = nullptr;
    core::Timers *timers = nullptr;
    core::EventBus *bus = nullptr;
    core::ApiClient *api = nullptr;
    core::QueryCache *queries = nullptr;
    NotificationEventService *events = nullptr;
    CommunicationService *communications = nullptr;
    DeliveryService *deliveries = nullptr;
    ApprovalQueueStore *queue = nullptr;
    records::WorkspaceService *records = nullptr;
    records::WorkspaceSnapshotStore *snapshot = nullptr;
    core::MembershipService *memberships = nullptr;
    std::function<core::WorkspaceAccess()> access;
    std::function<std::optional<qint64>()> organizationId;
    std::function<std::optional<qint64>()> userId;
    std::function<void(const QString &path)> navigate;
    // Replaces the current entry (filters kept in the address).
    std::function<void(const QString &path)> replace;
    std::function<ui::components::ToastArea *()> toasts;
    // Whether the window is shown (polls that only matter to a reader pause otherwise).
    std::function<bool()> windowVisible;
    // After any change to an event or delivery: the queue copies are dropped, the badge and the
    // communication lists read again.
    std::function<void()> notificationsChanged;

    const core::Localization &texts() const;
    // "{office}:{user}": whose copy of the queue is kept.
    QString owner() const;
    bool can(const QString &permission) const { return access && access().can(permission); }
};

inline const QString kCommunicationsRead = QStringLiteral("NORVAK_COMMUNICATIONS_READ");
inline const QString kCommunicationsUpdate = QStringLiteral("NORVAK_COMMUNICATIONS_UPDATE");
inline const QString kCommunicationsSend = QStringLiteral("NORVAK_COMMUNICATIONS_SEND");
inline const QString kAiSummarize = QStringLiteral("NORVAK_AI_SUMMARIZE");
inline const QString kActionCenterApprove = QStringLiteral("NORVAK_ACTION_CENTER_APPROVE");

// Name look-ups with the record screens' fallbacks: the snapshot, then "Müvekkil #{id}" / "Dava
// #{id}"; without an id the "no link" text.
QString clientDisplayName(const NotificationsContext &ctx, const QString &clientId);
QString caseDisplayLabel(const NotificationsContext &ctx, const QString &caseId);

// A link that navigates inside the application.
ui::Node appLink(const NotificationsContext &ctx, const QString &label, const QString &path, const QString &cls = {});

} // namespace norvak::notifications
