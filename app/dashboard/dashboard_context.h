#pragma once
// What the overview, action center and history screens need from the workspace: the services,
// the access rules of the active office, navigation and a few look-ups. The wiring fills it from
// the running workspace; tests fill it against the scriptable peer.
#include "app/core/offices/permissions.h"
#include "app/core/timers.h"
#include "app/dashboard/dashboard_service.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace norvak::core {
class ApiClient;
class MembershipService;
class PersistentStore;
class QueryCache;
class Localization;
} // namespace norvak::core
namespace norvak::notifications {
class ApprovalQueueStore;
class ApprovalQueueService;
class CreationRequestService;
} // namespace norvak::notifications
namespace norvak::records {
class WorkspaceService;
}
namespace norvak::ui {
class ViewHost;
}
namespace norvak::ui::components {
class ToastArea;
}

namespace norvak::dashboard {

struct DashboardContext {
    ui::ViewHost *view = nullptr;
    core::Timers *timers = nullptr;
    core::ApiClient *api = nullptr;
    core::QueryCache *queries = nullptr;
    core::PersistentStore *store = nullptr;
    core::MembershipService *memberships = nullptr;
    const core::Localization *texts = nullptr;
    OverviewService *overview = nullptr;
    ActionCenterService *actionCenter = nullptr;
    ActivityHistoryService *history = nullptr;
    notifications::ApprovalQueueStore *notificationQueue = nullptr; // pending notifications
    notifications::ApprovalQueueService *officeQueue = nullptr;     // documents, notifications, translations
    notifications::CreationRequestService *creationRequests = nullptr;
    records::WorkspaceService *records = nullptr;

    std::function<core::WorkspaceAccess()> access;
    std::function<std::optional<qint64>()> organizationId;
    std::function<std::optional<qint64>()> userId;
    std::function<void(const QString &path)> navigate;
    std::function<void(const QString &path)> replace; // the address of the same page, no new entry
    std::function<void(const QUrl &url)> openMail;
    std::function<ui::components::ToastArea *()> toasts;
    // The office's members as the team list gives them; throws when they cannot be read.
    std::function<QCoro::Task<QJsonArray>()> members;
    // After a decision: every list that shows approvals or records reads again.
    std::function<void()> recordsChanged;
    QString supportAddress;

    bool can(const QString &permission) const { return access && access().can(permission); }
    bool manager() const { return access && access().manager(); }
    // "{office}:{user}": whose cached copies these are.
    QString owner() const;
};

inline const QString kActionCenterRead = QStringLiteral("NORVAK_ACTION_CENTER_READ");
inline const QString kActionCenterApprove = QStringLiteral("NORVAK_ACTION_CENTER_APPROVE");
inline const QString kLegalAuditRead = QStringLiteral("NORVAK_LEGAL_AUDIT_READ");
inline const QString kMembersRead = QStringLiteral("NORVAK_MEMBERS_READ");
inline const QString kCommunicationsRead = QStringLiteral("NORVAK_COMMUNICATIONS_READ");

} // namespace norvak::dashboard
