/*
 * Installs the records feature into a workspace once. A RecordsHolder QObject owns the services.
 * installRecords fills a RecordsContext with pointers into the holder and callbacks into the
 * workspace, sets the shell's snapshot hook, and registers each document, client and case route.
 * Every route factory captures its own copy of that context, so all screens share the holder's
 * services. A snapshot change redraws the view.
 */
#include "app/records/records_wiring.h"

#include "app/records/cases/case_screens.h"
#include "app/records/clients/client_screens.h"
#include "app/records/documents/document_screens.h"
#include "app/records/documents/intake_service.h"
#include "app/records/review/review_screen.h"
#include "app/shell/app_services.h"
#include "app/shell/workspace.h"
#include "app/ui/view_host.h"

namespace norvak::records {

namespace {

class RecordsHolder : public QObject {
public:
    // Parented to the workspace, so Qt deletes the holder and every service in it with the
    // workspace. Members are built in declaration order: snapshot and assignments receive the
    // already built service, and exposed refers only to members declared before it.
    explicit RecordsHolder(shell::Workspace &w)
        : QObject(&w), service(w.services().api), snapshot(service, w.services().queries, w.services().bus),
          notifications(w.services().api, w.services().timers(), w.services().bus), assignments(service),
          intake(w.services().api), exposed{service, snapshot, notifications, importDrafts}
    {
        // installRecords looks for this name to return an earlier install instead of building a
        // second holder.
        setObjectName(QStringLiteral("norvak-records"));
    }
    WorkspaceService service;
    WorkspaceSnapshotStore snapshot;
    NotificationService notifications;
    RecordAssignmentService assignments;
    DocumentIntakeService intake;
    // An empty function until another feature assigns it through RecordsServices::importDrafts.
    DraftRowsFactory importDrafts;
    RecordsServices exposed;
};

} // namespace

namespace {

// The document table, the upload page and the review page, and the documents of a case's detail.
void installDocuments(shell::Workspace &workspace, RecordsContext &ctx)
{
    // base is copied before caseDocuments is assigned, so the context handed to each case
    // documents section carries no caseDocuments of its own.
    ctx.caseDocuments = [base = ctx](const QString &caseId) mutable { return makeCaseDocumentsSection(base, caseId); };
    workspace.provideScreen(QStringLiteral("/app/documents"),
                            [ctx](const ui::RouteContext &) { return makeDocumentListScreen(ctx); });
    workspace.provideScreen(QStringLiteral("/app/documents/upload"),
                            [ctx](const ui::RouteContext &c) { return makeDocumentUploadScreen(ctx, c.location); });
    workspace.provideScreen(QStringLiteral("/app/documents/:id/review"), [ctx](const ui::RouteContext &c) {
        return makeReviewScreen(ctx, c.params.value(QStringLiteral("id")));
    });
}

} // namespace

RecordsServices &installRecords(shell::Workspace &workspace)
{
    // FindDirectChildrenOnly searches just the workspace's own children, which is where the holder
    // is parented.
    if (auto *existing =
            workspace.findChild<RecordsHolder *>(QStringLiteral("norvak-records"), Qt::FindDirectChildrenOnly))
        return existing->exposed;
    auto *holder = new RecordsHolder(workspace);
    shell::Workspace *w = &workspace;
    RecordsContext ctx;
    ctx.workspace = w;
    ctx.view = &w->view();
    ctx.timers = &w->services().timers();
    ctx.bus = &w->services().bus;
    ctx.session = &w->services().session;
    ctx.service = &holder->service;
    ctx.snapshot = &holder->snapshot;
    ctx.notifications = &holder->notifications;
    ctx.assignments = &holder->assignments;
    ctx.intake = &holder->intake;
    ctx.queries = &w->services().queries;
    // The holder's factory is read at call time, so a factory assigned after install is still
    // used; while none is set, callers get nullptr.
    ctx.importDrafts = [holder](const std::optional<QString> &caseId) -> std::unique_ptr<DocumentDraftRows> {
        return holder->importDrafts ? holder->importDrafts(caseId) : nullptr;
    };
    ctx.organizationId = [w] { return w->services().office.getActiveOrganizationId(); };
    ctx.access = [w] { return w->gate().access(); };
    ctx.navigate = [w](const QString &path) { w->router().navigate(path); };
    ctx.toasts = [w] { return &w->toasts(); };
    // The id is taken from the session at every call; with no signed‑in user the result is an
    // empty string.
    ctx.userId = [w] {
        const auto &user = w->services().session.currentUser();
        return user ? QString::number(user->id) : QString();
    };

    // The holder is the context object, so this connection ends when the holder is deleted.
    QObject::connect(&holder->snapshot, &WorkspaceSnapshotStore::changed, holder, [w] { w->view().invalidate(); });
    workspace.snapshot = [snapshot = &holder->snapshot]() {
        shell::SnapshotGate gate;
        // Every call of the hook first asks the store to load if needed, then reports its current
        // state.
        snapshot->ensureLoaded();
        switch (snapshot->state()) {
        case WorkspaceSnapshotStore::State::Ready:
            gate.state = shell::SnapshotGate::State::Ready;
            break;
        case WorkspaceSnapshotStore::State::Failed:
            gate.state = shell::SnapshotGate::State::Failed;
            break;
        // Any other store state reports Loading.
        default:
            gate.state = shell::SnapshotGate::State::Loading;
        }
        gate.retry = [snapshot] {
            // Errors of the retried load are discarded here; the next call of the hook reads the
            // store's state again.
            [](WorkspaceSnapshotStore *s) -> QCoro::Task<> {
                try {
                    co_await s->load();
                } catch (...) {
                }
            }(snapshot);
        };
        return gate;
    };

    // Before the case screens take their copy of the context: the case detail shows the case's documents.
    installDocuments(workspace, ctx);
    // Shared extractor for the :id route parameter of the client and case routes.
    auto id = [](const ui::RouteContext &c) { return c.params.value(QStringLiteral("id")); };
    workspace.provideScreen(QStringLiteral("/app/clients"),
                            [ctx](const ui::RouteContext &) { return makeClientListScreen(ctx); });
    workspace.provideScreen(QStringLiteral("/app/clients/new"),
                            [ctx](const ui::RouteContext &) { return makeClientFormScreen(ctx, std::nullopt); });
    workspace.provideScreen(QStringLiteral("/app/clients/:id/edit"),
                            [ctx, id](const ui::RouteContext &c) { return makeClientFormScreen(ctx, id(c)); });
    workspace.provideScreen(QStringLiteral("/app/clients/:id"),
                            [ctx, id](const ui::RouteContext &c) { return makeClientDetailScreen(ctx, id(c)); });
    workspace.provideScreen(QStringLiteral("/app/cases"),
                            [ctx](const ui::RouteContext &) { return makeCaseListScreen(ctx); });
    workspace.provideScreen(QStringLiteral("/app/cases/new"),
                            [ctx](const ui::RouteContext &) { return makeCaseFormScreen(ctx, std::nullopt); });
    workspace.provideScreen(QStringLiteral("/app/cases/:id/edit"),
                            [ctx, id](const ui::RouteContext &c) { return makeCaseFormScreen(ctx, id(c)); });
    workspace.provideScreen(QStringLiteral("/app/cases/:id"),
                            [ctx, id](const ui::RouteContext &c) { return makeCaseDetailScreen(ctx, id(c)); });
    // The same reference that any later call returns through the findChild branch.
    return holder->exposed;
}

} // namespace norvak::records
