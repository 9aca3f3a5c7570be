/*
 * Installs the approval services on a workspace and registers the notification screens. An
 * ApprovalsHolder, parented to the workspace and found again by its object name, owns the
 * services, so a second call returns the same ApprovalsServices. A NotificationsContext bundles
 * those services with callbacks that read workspace state when called, and each screen factory and
 * the pending badge get their own copy of it.
 */
#include "app/notifications/approvals/approvals_wiring.h"

#include "app/core/api/resource_changes.h"
#include "app/notifications/approvals/approval_center.h"
#include "app/notifications/approvals/approval_queue.h"
#include "app/notifications/approvals/notifications_context.h"
#include "app/notifications/approvals/office_approvals.h"
#include "app/notifications/communications/communication_screens.h"
#include "app/notifications/communications/delivery_service.h"
#include "app/notifications/events/communications.h"
#include "app/notifications/events/event_service.h"
#include "app/records/records_wiring.h"
#include "app/shell/app_services.h"
#include "app/shell/workspace.h"
#include "app/ui/view_host.h"

namespace norvak::notifications {

namespace {

class ApprovalsHolder : public QObject {
public:
    // Members are built in declaration order, so communications exists before the queue's reader
    // points at it, and exposed refers only to members declared above it.
    explicit ApprovalsHolder(shell::Workspace &w)
        : QObject(&w), events(w.services().api), communications(w.services().api), deliveries(w.services().api),
          queue([c = &communications](CommunicationsQuery q) { return c->communicationsPage(std::move(q)); },
                w.services().timers()),
          officeQueue(w.services().api), creationRequests(w.services().api),
          exposed{events, queue, officeQueue, creationRequests}
    {
        // The name that installApprovals looks for to find an installed holder.
        setObjectName(QStringLiteral("norvak-approvals"));
    }
    NotificationEventService events;
    CommunicationService communications;
    DeliveryService deliveries;
    ApprovalQueueStore queue;
    ApprovalQueueService officeQueue;
    CreationRequestService creationRequests;
    ApprovalsServices exposed;
    core::Subscription officeChanges;
};

// Counts grouped items, so one event with three channel records counts once, and it reuses the
// store's copy shared with the approval center; a failed read ends the task.
QCoro::Task<std::optional<int>> pendingCount(ApprovalQueueStore *queue, QString owner)
{
    const std::vector<ApprovalQueueItem> items = co_await queue->queue(kPendingApprovalStatus, owner);
    co_return int(items.size());
}

} // namespace

ApprovalsServices &installApprovals(shell::Workspace &workspace)
{
    // Direct children only, so a holder elsewhere in the tree is not mistaken for this
    // workspace's.
    if (auto *existing =
            workspace.findChild<ApprovalsHolder *>(QStringLiteral("norvak-approvals"), Qt::FindDirectChildrenOnly))
        return existing->exposed;
    auto *holder = new ApprovalsHolder(workspace);
    // Installed or found first so the context can point at the records service and snapshot.
    records::RecordsServices &records = records::installRecords(workspace);
    shell::Workspace *w = &workspace;
    shell::AppServices &services = workspace.services();

    NotificationsContext ctx;
    ctx.view = &w->view();
    ctx.timers = &services.timers();
    ctx.bus = &services.bus;
    ctx.api = &services.api;
    ctx.queries = &services.queries;
    ctx.events = &holder->events;
    ctx.communications = &holder->communications;
    ctx.deliveries = &holder->deliveries;
    ctx.queue = &holder->queue;
    ctx.records = &records.service;
    ctx.snapshot = &records.snapshot;
    ctx.memberships = &services.memberships;
    // These read the workspace on every call, so an office or user change is seen without building
    // the context again.
    ctx.access = [w] { return w->gate().access(); };
    ctx.organizationId = [w] { return w->services().office.getActiveOrganizationId(); };
    ctx.userId = [w]() -> std::optional<qint64> {
        const auto &user = w->services().session.currentUser();
        return user ? std::optional<qint64>(user->id) : std::nullopt;
    };
    ctx.navigate = [w](const QString &path) { w->router().navigate(path); };
    ctx.replace = [w](const QString &path) { w->router().navigate(path, true); };
    ctx.toasts = [w] { return &w->toasts(); };
    ctx.windowVisible = [w] { return w->view().pageVisible(); };
    // Drops the cached queues first, so listeners told of the change read fresh data rather than
    // the old copy.
    ctx.notificationsChanged = [queue = &holder->queue, bus = &services.bus] {
        queue->invalidate();
        core::notifyResourceChanged(*bus, QStringLiteral("norvak/approval-queue"));
        core::notifyResourceChanged(*bus, QStringLiteral("norvak/communications"));
    };

    // The navigation badge: the grouped pending queue, shared with the approval center.
    workspace.pendingApprovals = [queue = &holder->queue, ctx] { return pendingCount(queue, ctx.owner()); };

    workspace.provideScreen(QStringLiteral("/app/approvals"),
                            [ctx](const ui::RouteContext &) { return makeApprovalCenterScreen(ctx); });
    workspace.provideScreen(QStringLiteral("/app/communications"), [ctx](const ui::RouteContext &c) {
        return makeCommunicationListScreen(ctx, c.location);
    });
    workspace.provideScreen(QStringLiteral("/app/communications/:id"), [ctx](const ui::RouteContext &c) {
        // The detail screen gets a flag that is true only for the query value by=event.
        return makeDeliveryDetailScreen(ctx, c.params.value(QStringLiteral("id")),
                                        c.location.queryValue(QStringLiteral("by")) == QLatin1String("event"));
    });
    workspace.provideScreen(QStringLiteral("/app/communication-timeline"), [ctx](const ui::RouteContext &c) {
        return makeCommunicationHistoryScreen(ctx, c.location);
    });
    return holder->exposed;
}

} // namespace norvak::notifications
