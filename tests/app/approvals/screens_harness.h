/*
 * Sets up a fixture that wires the approval and communication screens to the scriptable peer, on
 * top of the api, timers, bus and server of NotificationsHarness. The constructor builds the query
 * cache, workspace, snapshot, membership, delivery and queue services and makes every membership
 * read answer with the chosen role. context() hands screens a NotificationsContext of pointers
 * into these members, plus callbacks that report user 5, the office role and the permissions
 * field, and record navigation. Those callbacks read the fields at call time, so a test may change
 * permissions or visible after building a context. The harness must outlive every context it hands
 * out, because the pointers and lambdas refer to it.
 */
#pragma once
// The approval and communication screens against the scriptable peer, with the services they use.
#include "approvals_harness.h"

#include "app/core/api/query_cache.h"
#include "app/core/api/resource_changes.h"
#include "app/core/offices/membership_service.h"
#include "app/notifications/approvals/approval_queue.h"
#include "app/notifications/approvals/notifications_context.h"
#include "app/notifications/communications/delivery_service.h"
#include "app/records/snapshot_store.h"
#include "app/records/workspace_service.h"

namespace norvak::test {

// One membership of the signed-in user (5) in office 7 with the given role.
inline QJsonArray membershipsAs(const QString &role)
{
    // The nested organization names user 5 as ownerUserId whatever role string is passed, and both
    // the membership and the office are active.
    return QJsonArray{QJsonObject{{"id", 1},
                                  {"userId", 5},
                                  {"organizationId", 7},
                                  {"roleKey", role},
                                  {"isActive", true},
                                  {"status", "active"},
                                  {"organization", QJsonObject{{"id", 7}, {"isActive", true}, {"ownerUserId", 5}}}}};
}

// A page of delivery records as the service answers it.
inline Answer recordsPage(const QJsonArray &items, int page = 1, bool next = false, qint64 total = -1)
{
    // The body uses the success/message/data/meta envelope. A total of -1 falls back to the item
    // count. Setting next advertises exactly one more page: page 2 with next gives totalPages 3
    // and hasNextPage true.
    QJsonObject body{{"success", true},
                     {"message", "ok"},
                     {"data", items},
                     {"meta", QJsonObject{{"page", page},
                                          {"limit", 100},
                                          {"total", total < 0 ? items.size() : total},
                                          {"totalPages", next ? page + 1 : page},
                                          {"hasNextPage", next}}}};
    return Answer::json(200, body);
}

// The approval and communication screens against the scriptable peer: the user (5) acts in
// office 7 with an office role and every permission; the memberships answer with that role.
struct ScreensHarness : NotificationsHarness {
    // Members are initialized in declaration order (queries, records, snapshot, memberships,
    // deliveries, queue), which suits the dependencies: snapshot takes records and queries, so
    // both exist before it. The queue loader calls communications.communicationsPage each time a
    // page is needed.
    explicit ScreensHarness(const QString &role = QStringLiteral("owner"))
        : queries(bus, timers), records(*api), snapshot(records, queries, bus), memberships(*api), deliveries(*api),
          queue([this](notifications::CommunicationsQuery q) { return communications.communicationsPage(std::move(q)); }, timers)
    {
        // handle, unlike queue, answers every membership read rather than just the first, using
        // the role captured by value.
        server.handle("GET", "/api/platform-memberships/current",
                      [role](const RecordedRequest &) { return ok(membershipsAs(role)); });
        // An unrecognised role string leaves officeRole empty, and that empty value is passed on
        // to WorkspaceAccess.
        officeRole = core::parseOfficeRole(role);
    }

    notifications::NotificationsContext context(ui::ViewHost &view)
    {
        notifications::NotificationsContext ctx;
        ctx.view = &view;
        ctx.timers = &timers;
        ctx.bus = &bus;
        ctx.api = api.get();
        ctx.queries = &queries;
        ctx.events = &events;
        ctx.communications = &communications;
        ctx.deliveries = &deliveries;
        ctx.queue = &queue;
        ctx.records = &records;
        ctx.snapshot = &snapshot;
        ctx.memberships = &memberships;
        // The access object is rebuilt on every call, so changes to permissions or officeRole made
        // after context() still reach the screen.
        ctx.access = [this] {
            core::SignedInUser user;
            user.id = 5;
            user.access.permissions = permissions;
            return core::WorkspaceAccess(officeRole, user);
        };
        // The office id is read from the shared office state on each call; it is not fixed at 7.
        ctx.organizationId = [this] { return office.getActiveOrganizationId(); };
        ctx.userId = [] { return std::optional<qint64>(5); };
        ctx.navigate = [this](const QString &path) { navigated << path; };
        ctx.replace = [this](const QString &path) { replaced << path; };
        ctx.windowVisible = [this] { return visible; };
        // Counts the call, invalidates the queue store, then announces both resource keys on the
        // bus so listeners on them see the change.
        ctx.notificationsChanged = [this] {
            ++changes;
            queue.invalidate();
            core::notifyResourceChanged(bus, QStringLiteral("norvak/approval-queue"));
            core::notifyResourceChanged(bus, QStringLiteral("norvak/communications"));
        };
        return ctx;
    }

    core::QueryCache queries;
    records::WorkspaceService records;
    records::WorkspaceSnapshotStore snapshot;
    core::MembershipService memberships;
    notifications::DeliveryService deliveries;
    notifications::ApprovalQueueStore queue;
    std::optional<core::OfficeRole> officeRole;
    // "*" is the default every-permission grant; a test narrows this list before a screen reads
    // access.
    QStringList permissions{QStringLiteral("*")};
    QStringList navigated, replaced;
    // Returned by windowVisible; a test sets it to false to present a hidden window to the
    // screens.
    bool visible = true;
    int changes = 0;
};

} // namespace norvak::test
