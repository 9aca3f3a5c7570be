/*
 * Registers the hearing routes on a workspace once, backed by a single HearingService owned by a
 * QObject child of the workspace. The records feature is installed first, and its service,
 * snapshot and notifications go into the shared context along with the workspace services. The
 * organization, access, navigation and toast lambdas reach the workspace when called, so they see
 * its current state. Each route factory copies the same context.
 */
#include "app/hearings/hearings_wiring.h"

#include "app/hearings/hearing_screens.h"
#include "app/records/records_wiring.h"
#include "app/shell/app_services.h"
#include "app/shell/workspace.h"
#include "app/ui/view_host.h"

#include <QObject>

namespace norvak::hearings {

namespace {

// As a child of the workspace it is destroyed with it, and its object name is how a repeated
// install finds it.
class HearingsHolder : public QObject {
public:
    explicit HearingsHolder(shell::Workspace &w) : QObject(&w), service(w.services().api)
    {
        setObjectName(QStringLiteral("norvak-hearings"));
    }
    HearingService service;
};

} // namespace

void installHearings(shell::Workspace &workspace)
{
    // A second call returns here, so routes and the service are not registered twice.
    if (workspace.findChild<HearingsHolder *>(QStringLiteral("norvak-hearings"), Qt::FindDirectChildrenOnly))
        return;
    records::RecordsServices &records = records::installRecords(workspace);
    auto *holder = new HearingsHolder(workspace);
    shell::Workspace *w = &workspace;
    HearingsContext ctx;
    ctx.hearings = &holder->service;
    records::RecordsContext &r = ctx.records;
    r.workspace = w;
    r.view = &w->view();
    r.timers = &w->services().timers();
    r.bus = &w->services().bus;
    r.session = &w->services().session;
    r.service = &records.service;
    r.snapshot = &records.snapshot;
    r.notifications = &records.notifications;
    r.queries = &w->services().queries;
    // Read on every call, so a later change of active organization is seen.
    r.organizationId = [w] { return w->services().office.getActiveOrganizationId(); };
    r.access = [w] { return w->gate().access(); };
    r.navigate = [w](const QString &path) { w->router().navigate(path); };
    r.toasts = [w] { return &w->toasts(); };

    // For example, "/app/hearings?caseId=42" opens the list filtered to case "42" and the new form
    // with that case preselected.
    auto caseQuery = [](const ui::RouteContext &c) { return c.location.queryValue(QStringLiteral("caseId")); };
    workspace.provideScreen(QStringLiteral("/app/hearings"), [ctx, caseQuery](const ui::RouteContext &c) {
        return makeHearingListScreen(ctx, caseQuery(c));
    });
    workspace.provideScreen(QStringLiteral("/app/hearings/new"), [ctx, caseQuery](const ui::RouteContext &c) {
        return makeHearingFormScreen(ctx, {}, caseQuery(c));
    });
    workspace.provideScreen(QStringLiteral("/app/hearings/:id/edit"), [ctx, caseQuery](const ui::RouteContext &c) {
        return makeHearingFormScreen(ctx, c.params.value(QStringLiteral("id")), caseQuery(c));
    });
    workspace.provideScreen(QStringLiteral("/app/hearings/:id"), [ctx](const ui::RouteContext &c) {
        return makeHearingDetailScreen(ctx, c.params.value(QStringLiteral("id")));
    });
}

} // namespace norvak::hearings
