/*
 * Registers the client-portal grant screens on a workspace once and ties them to the workspace's
 * services. A PortalHolder parented to the workspace owns the grant service and doubles as the
 * install marker. A PortalContext of pointers and callbacks is captured by both route factories.
 * The form's completion callback parks a success notice on the holder and navigates to the list,
 * whose factory takes that notice exactly once.
 */
#include "app/portal/portal_wiring.h"

#include "app/portal/portal_screens.h"
#include "app/records/records_wiring.h"
#include "app/shell/app_services.h"
#include "app/shell/workspace.h"
#include "app/ui/view_host.h"
#include "host/src/system_browser.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QObject>

namespace norvak::portal {

namespace {

class PortalHolder : public QObject {
public:
    // Parenting to the workspace ties the holder's, and so the service's, lifetime to it; the
    // object name set below is what the install guard searches for.
    explicit PortalHolder(shell::Workspace &w) : QObject(&w), service(w.services().api)
    {
        setObjectName(QStringLiteral("norvak-portal"));
    }
    PortalGrantService service;
    QString carriedNotice; // the form's success line, shown once by the list it opens
};

} // namespace

void installPortalGrants(shell::Workspace &workspace)
{
    // A second install finds the marker among the direct children and returns without registering
    // the routes again.
    if (workspace.findChild<PortalHolder *>(QStringLiteral("norvak-portal"), Qt::FindDirectChildrenOnly))
        return;
    // The records services are installed first, because the context keeps a pointer into them.
    records::RecordsServices &records = records::installRecords(workspace);
    auto *holder = new PortalHolder(workspace);
    shell::Workspace *w = &workspace;
    PortalContext ctx;
    ctx.view = &w->view();
    ctx.timers = &w->services().timers();
    ctx.service = &holder->service;
    ctx.records = &records.service;
    ctx.queries = &w->services().queries;
    // These callbacks read the workspace when they are called, not when installed, so the screens
    // see the current access, office, user and memberships.
    ctx.access = [w] { return w->gate().access(); };
    ctx.organizationId = [w] { return w->services().office.getActiveOrganizationId(); };
    ctx.userId = [w]() -> std::optional<qint64> {
        const auto &user = w->services().session.currentUser();
        // With no signed-in user the screens get nullopt instead of an id.
        return user ? std::optional<qint64>(user->id) : std::nullopt;
    };
    ctx.memberships = [w] { return w->services().memberships.getCurrent(); };
    ctx.navigate = [w](const QString &path, bool replace) { w->router().navigate(path, replace); };
    // Opening reports false when the workspace has no browser service.
    ctx.openInBrowser = [w](const QUrl &url) { return w->services().browser() && w->services().browser()->open(url); };
    ctx.copyText = [](const QString &text) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        // Without an application clipboard the copy is reported as failed and nothing is written.
        if (!clipboard)
            return false;
        clipboard->setText(text);
        return true;
    };
    ctx.now = [] { return QDateTime::currentDateTimeUtc(); };
    ctx.publicSiteUrl = w->services().endpoints.settings().publicSiteUrl;

    workspace.provideScreen(QStringLiteral("/app/portal-grants"), [ctx, holder](const ui::RouteContext &c) {
        return makePortalGrantListScreen(ctx, c.location.queryValue(QStringLiteral("caseId")),
                                         std::exchange(holder->carriedNotice, QString()));
    });
    workspace.provideScreen(QStringLiteral("/app/portal-grants/new"), [ctx, holder](const ui::RouteContext &c) {
        return makePortalGrantFormScreen(ctx, c.location.queryValue(QStringLiteral("caseId")),
                                         [ctx, holder](QString caseId, QString notice) {
                                             // The notice is parked before navigating, so the list
                                             // factory run by that navigation can pick it up.
                                             holder->carriedNotice = std::move(notice);
                                             ctx.navigate(QStringLiteral("/app/portal-grants?caseId=") + caseId, false);
                                         });
    });
}

} // namespace norvak::portal
