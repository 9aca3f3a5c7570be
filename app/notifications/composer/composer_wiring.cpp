/*
 * Registers the composer route on the workspace. It builds a records context whose pointers and
 * callbacks point into the workspace's services, installs the approval wiring, and provides a
 * factory that gives each new composer screen a callback. That callback announces changes to the
 * approval queue and the communications lists on the event bus.
 */
#include "app/notifications/composer/composer_wiring.h"

#include "app/core/api/resource_changes.h"
#include "app/notifications/approvals/approvals_wiring.h"
#include "app/notifications/composer/composer_screen.h"
#include "app/records/records_wiring.h"
#include "app/shell/app_services.h"
#include "app/shell/workspace.h"
#include "app/ui/view_host.h"

namespace norvak::notifications {

void installComposer(shell::Workspace &workspace)
{
    records::RecordsServices &services = records::installRecords(workspace);
    shell::Workspace *w = &workspace;
    records::RecordsContext ctx;
    ctx.workspace = w;
    ctx.view = &w->view();
    ctx.timers = &w->services().timers();
    ctx.bus = &w->services().bus;
    ctx.session = &w->services().session;
    ctx.service = &services.service;
    ctx.snapshot = &services.snapshot;
    ctx.notifications = &services.notifications;
    ctx.queries = &w->services().queries;
    // These lambdas capture only the workspace pointer, so the active organisation, the access
    // gate and the router are read at call time rather than at install.
    ctx.organizationId = [w] { return w->services().office.getActiveOrganizationId(); };
    ctx.access = [w] { return w->gate().access(); };
    ctx.navigate = [w](const QString &path) { w->router().navigate(path); };
    ctx.toasts = [w] { return &w->toasts(); };
    // The user id becomes an empty string when no user is signed in.
    ctx.userId = [w] {
        const auto &user = w->services().session.currentUser();
        return user ? QString::number(user->id) : QString();
    };
    // A saved or sent notification changes what the approval queue and its badge count.
    // The announcement drops the kept queue copies and makes the shell's badge read again at once.
    installApprovals(workspace);
    core::EventBus *bus = &workspace.services().bus;
    // The factory copies ctx into every screen it creates. The bus pointer is captured for the
    // lists-changed callback, which announces both resources after each save.
    workspace.provideScreen(QStringLiteral("/app/communications/new"), [ctx, bus](const ui::RouteContext &c) {
        return makeComposerScreen(ctx, c.location, [bus] {
            core::notifyResourceChanged(*bus, QStringLiteral("norvak/approval-queue"));
            core::notifyResourceChanged(*bus, QStringLiteral("norvak/communications"));
        });
    });
}

} // namespace norvak::notifications
