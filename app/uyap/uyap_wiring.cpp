/*
 * Installs the UYAP bridge into a workspace at most once. A QObject child of the workspace holds
 * the bridge service and its feature gate. A context built from the workspace's view, timers,
 * records service, access gate, router, browser and public site address is copied by value into
 * both bridge screens and into the records' draft-rows hook. The records part is installed first
 * because the context and the drafts hook need its service and snapshot. The gate's changed signal
 * invalidates the view, so whatever reads uyapBridgeEnabled is rendered again.
 */
#include "app/uyap/uyap_wiring.h"

#include "app/records/documents/document_screens.h"
#include "app/records/records_wiring.h"
#include "app/records/snapshot_store.h"
#include "app/shell/app_services.h"
#include "app/shell/workspace.h"
#include "app/ui/view_host.h"
#include "app/uyap/uyap_drafts.h"
#include "app/uyap/uyap_screens.h"
#include "host/src/system_browser.h"

namespace norvak::uyap {

namespace {

// Parented to the workspace, so the service and gate are destroyed with it; the object name is
// what installUyapBridge looks for to detect an earlier install.
class UyapHolder : public QObject {
public:
    explicit UyapHolder(shell::Workspace &w)
        : QObject(&w), service(w.services().api, w.services().queries),
          feature(service, w.services().timers(), [&w] { return w.services().office.getActiveOrganizationId(); }, this)
    {
        setObjectName(QStringLiteral("norvak-uyap"));
    }
    UyapBridgeService service;
    UyapFeatureGate feature;
};

} // namespace

void installUyapBridge(shell::Workspace &workspace)
{
    // A second call finds the named direct child and returns, so the screens and hooks are never
    // registered twice.
    if (workspace.findChild<UyapHolder *>(QStringLiteral("norvak-uyap"), Qt::FindDirectChildrenOnly))
        return;
    records::RecordsServices &records = records::installRecords(workspace);
    auto *holder = new UyapHolder(workspace);
    shell::Workspace *w = &workspace;
    UyapContext ctx;
    ctx.view = &w->view();
    ctx.timers = &w->services().timers();
    ctx.service = &holder->service;
    ctx.feature = &holder->feature;
    ctx.records = &records.service;
    // Access is read from the gate on each call rather than captured once, so screens see the
    // current access.
    ctx.access = [w] { return w->gate().access(); };
    ctx.navigate = [w](const QString &path) { w->router().navigate(path); };
    ctx.openInBrowser = [w](const QUrl &url) { return w->services().browser() && w->services().browser()->open(url); };
    ctx.publicSite = QUrl(w->services().endpoints.settings().publicSiteUrl.trimmed());
    ctx.workspaceChanged = [snapshot = &records.snapshot] { snapshot->refreshAll(); };

    QObject::connect(&holder->feature, &UyapFeatureGate::changed, holder, [w] { w->view().invalidate(); });
    // Reads the gate's current value on each call; it does not cache the flag.
    w->uyapBridgeEnabled = [feature = &holder->feature] { return feature->enabled(); };
    workspace.provideScreen(QStringLiteral("/app/uyap-bridge"), [ctx](const ui::RouteContext &) { return makeUyapBridgePage(ctx); });
    workspace.provideScreen(QStringLiteral("/app/uyap-bridge/imports/:sessionId"), [ctx](const ui::RouteContext &c) {
        return makeUyapImportReviewPage(ctx, c.params.value(QStringLiteral("sessionId")));
    });
    records.importDrafts = [ctx](const std::optional<QString> &caseId) { return makeUyapDraftRows(ctx, caseId); };
}

} // namespace norvak::uyap
