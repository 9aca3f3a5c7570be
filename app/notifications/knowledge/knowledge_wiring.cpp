/*
 * Registers the approved-knowledge page on a workspace. One KnowledgeService is created per
 * workspace and owned by a QObject child, and a KnowledgeContext is filled from the workspace's
 * shared services and the records and approvals installations. The screen factory is given that
 * context for the knowledge route. Most context entries are lambdas over the workspace pointer, so
 * organization, user, access and visibility are read when the screen asks rather than at install
 * time.
 */
#include "app/notifications/knowledge/knowledge_wiring.h"

#include "app/notifications/approvals/approvals_wiring.h"
#include "app/notifications/knowledge/knowledge_screen.h"
#include "app/notifications/knowledge/knowledge_service.h"
#include "app/organization/member_names.h"
#include "app/records/records_wiring.h"
#include "app/shell/app_services.h"
#include "app/shell/workspace.h"
#include "app/ui/view_host.h"

namespace norvak::notifications {

namespace {

class KnowledgeHolder : public QObject {
public:
    // The holder is a child of the workspace, so Qt deletes it, and the KnowledgeService inside
    // it, together with the workspace.
    explicit KnowledgeHolder(shell::Workspace &w) : QObject(&w), service(w.services().api)
    {
        // This object name is the key installKnowledge searches for, so it must stay equal to the
        // name in that lookup.
        setObjectName(QStringLiteral("norvak-knowledge"));
    }
    KnowledgeService service;
};

} // namespace

void installKnowledge(shell::Workspace &workspace)
{
    // A second install on the same workspace finds the existing holder among the direct children
    // and returns without registering the route again.
    if (workspace.findChild<KnowledgeHolder *>(QStringLiteral("norvak-knowledge"), Qt::FindDirectChildrenOnly))
        return;
    auto *holder = new KnowledgeHolder(workspace);
    // The records and approvals services are obtained through their install functions, and the
    // context keeps pointers into them.
    records::RecordsServices &records = records::installRecords(workspace);
    ApprovalsServices &approvals = installApprovals(workspace);
    shell::Workspace *w = &workspace;
    shell::AppServices &services = workspace.services();

    KnowledgeContext ctx;
    NotificationsContext &base = ctx.base;
    base.view = &w->view();
    base.timers = &services.timers();
    base.bus = &services.bus;
    base.api = &services.api;
    base.queries = &services.queries;
    base.events = &approvals.events;
    base.queue = &approvals.queue;
    base.records = &records.service;
    base.snapshot = &records.snapshot;
    base.memberships = &services.memberships;
    // These lambdas read the gate, office, session and router when they are called, so a later
    // organization switch or logout is seen by an already built screen.
    base.access = [w] { return w->gate().access(); };
    base.organizationId = [w] { return w->services().office.getActiveOrganizationId(); };
    // No signed-in user gives nullopt instead of an id.
    base.userId = [w]() -> std::optional<qint64> {
        const auto &user = w->services().session.currentUser();
        return user ? std::optional<qint64>(user->id) : std::nullopt;
    };
    base.navigate = [w](const QString &path) { w->router().navigate(path); };
    // Passing true makes the router replace the current entry instead of pushing a new one.
    base.replace = [w](const QString &path) { w->router().navigate(path, true); };
    base.toasts = [w] { return &w->toasts(); };
    base.windowVisible = [w] { return w->view().pageVisible(); };
    ctx.knowledge = &holder->service;
    // The user id text is converted to an integer JSON value for memberDisplayName; text that is
    // not a number becomes 0.
    ctx.memberName = [s = &services](QString userId) -> QCoro::Task<QString> {
        shell::AppServices &appServices = *s;
        co_return co_await organization::memberDisplayName(appServices, QJsonValue(userId.toLongLong()));
    };

    // ctx is copied into the factory, and each route visit builds a fresh screen from that copy
    // and the route's location.
    workspace.provideScreen(kKnowledgePath,
                            [ctx](const ui::RouteContext &c) { return makeKnowledgeScreen(ctx, c.location); });
}

} // namespace norvak::notifications
