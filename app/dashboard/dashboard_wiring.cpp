/*
 * Installs the dashboard into a workspace once. It first installs the approvals and records
 * services, then creates a QObject child of the workspace that owns the three dashboard services.
 * From these it builds one DashboardContext whose callbacks capture pointers to the workspace and
 * its services. Three routes are registered, and each factory copies that context into a fresh
 * screen.
 */
#include "app/dashboard/dashboard_wiring.h"

#include "app/core/api/resource_changes.h"
#include "app/core/legal/support_mail.h"
#include "app/dashboard/dashboard_screens.h"
#include "app/notifications/approvals/approvals_wiring.h"
#include "app/organization/team_service.h"
#include "app/records/records_wiring.h"
#include "app/shell/app_services.h"
#include "app/shell/workspace.h"
#include "app/ui/view_host.h"

#include <QDesktopServices>
#include <QObject>
#include <QPointer>

namespace norvak::dashboard {

namespace {

// Its object name is how installDashboard recognizes an earlier install, and the workspace parent
// owns it together with the services it holds.
class DashboardHolder : public QObject {
public:
    explicit DashboardHolder(shell::Workspace &w)
        : QObject(&w), overview(w.services().api), actionCenter(w.services().api), history(w.services().api)
    {
        setObjectName(QStringLiteral("norvak-dashboard"));
    }
    OverviewService overview;
    ActionCenterService actionCenter;
    ActivityHistoryService history;
};

// The office's members, shared with the team screens through the query cache; only for readers
// of the member list (others get nothing and fall back to the names the entries carry).
QCoro::Task<QJsonArray> officeMembers(shell::AppServices *services)
{
    // Without an active office or the members-read permission, this returns an empty array without
    // making a request.
    const auto office = services->office.getActiveOrganizationId();
    if (!office || !core::hasPermission(services->session.currentUser(), kMembersRead))
        co_return QJsonArray{};
    core::ApiClient *api = &services->api;
    // The cache key is "members" plus the office id, so each office has its own entry. The fetcher
    // ignores the abort controller it receives and reads the list through TeamService.
    const QJsonValue cached = co_await services->queries.fetch(
        {QStringLiteral("members"), QString::number(*office)}, [api](QPointer<host::AbortController>) -> QCoro::Task<QJsonValue> {
            organization::TeamService team(*api);
            const QJsonArray list = co_await team.members();
            co_return QJsonValue(list);
        });
    // A cached value that is not an array yields an empty array.
    co_return cached.toArray();
}

} // namespace

void installDashboard(shell::Workspace &workspace)
{
    // A direct child with this name means the dashboard is already installed, so a second call
    // returns before registering the routes again.
    if (workspace.findChild<DashboardHolder *>(QStringLiteral("norvak-dashboard"), Qt::FindDirectChildrenOnly))
        return;
    // Approvals and records are installed first because the context stores pointers into the
    // services they return.
    notifications::ApprovalsServices &approvals = notifications::installApprovals(workspace);
    records::RecordsServices &records = records::installRecords(workspace);
    auto *holder = new DashboardHolder(workspace);
    shell::Workspace *w = &workspace;
    shell::AppServices *services = &workspace.services();

    DashboardContext ctx;
    ctx.view = &w->view();
    ctx.timers = &services->timers();
    ctx.api = &services->api;
    ctx.queries = &services->queries;
    ctx.store = &services->store;
    ctx.memberships = &services->memberships;
    ctx.texts = &services->texts;
    ctx.overview = &holder->overview;
    ctx.actionCenter = &holder->actionCenter;
    ctx.history = &holder->history;
    ctx.notificationQueue = &approvals.queue;
    ctx.officeQueue = &approvals.officeQueue;
    ctx.creationRequests = &approvals.creationRequests;
    ctx.records = &records.service;
    // access, organizationId and userId are callbacks, so each call reads the current gate, office
    // and session rather than the values at install time.
    ctx.access = [w] { return w->gate().access(); };
    ctx.organizationId = [w] { return w->services().office.getActiveOrganizationId(); };
    ctx.userId = [w]() -> std::optional<qint64> {
        const auto &user = w->services().session.currentUser();
        return user ? std::optional<qint64>(user->id) : std::nullopt;
    };
    ctx.navigate = [w](const QString &path) { w->router().navigate(path); };
    // Same route as navigate, but with the router's second argument set to true.
    ctx.replace = [w](const QString &path) { w->router().navigate(path, true); };
    ctx.openMail = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    ctx.toasts = [w] { return &w->toasts(); };
    ctx.members = [services] { return officeMembers(services); };
    // Announces a change to both the approval queue and the action center resources on the bus.
    ctx.recordsChanged = [services] {
        core::notifyResourceChanged(services->bus, QStringLiteral("norvak/approval-queue"));
        core::notifyResourceChanged(services->bus, QStringLiteral("norvak/action-center"));
    };
    ctx.supportAddress = core::kDefaultSupportAddress;

    // The action center and history factories also pass the route's location, so their filters and
    // page come from the address.
    workspace.provideScreen(QStringLiteral("/app/overview"), [ctx](const ui::RouteContext &) { return makeOverviewScreen(ctx); });
    workspace.provideScreen(QStringLiteral("/app/action-center"),
                            [ctx](const ui::RouteContext &c) { return makeActionCenterScreen(ctx, c.location); });
    workspace.provideScreen(QStringLiteral("/app/history"),
                            [ctx](const ui::RouteContext &c) { return makeHistoryScreen(ctx, c.location); });
}

} // namespace norvak::dashboard
