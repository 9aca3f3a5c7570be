/*
 * Builds on CoreHarness and wires the record services to the inherited bus, timers and scriptable
 * peer, with office 7 active. Members are constructed in declaration order, and the order matters:
 * the query cache comes first, then the workspace service, then the snapshot store that takes
 * both, then notifications, assignments and intake. context() hands all of these to a screen
 * mounted in a test view. page() scripts one page of a paginated list answer.
 */
#pragma once
// The record services and screens against the scriptable test peer, with manual timers.
#include "core/core_harness.h"

#include "app/core/api/query_cache.h"
#include "app/records/documents/intake_service.h"
#include "app/records/records_context.h"
#include "app/ui/testing/test_view.h"

#include <gtest/gtest.h>

namespace norvak::test {

struct RecordsHarness : CoreHarness {
    RecordsHarness()
        : queries(bus, timers), service(*api), snapshot(service, queries, bus), notifications(*api, timers, bus),
          assignments(service), intake(*api)
    {
        // Set in the constructor, so every context's organizationId reads 7 until a test switches
        // offices.
        office.setActiveOrganizationId(7);
    }

    // A context for screens mounted in view; the user acts with the given office role.
    records::RecordsContext context(ui::ViewHost &view, core::OfficeRole role = core::OfficeRole::Owner)
    {
        records::RecordsContext ctx;
        ctx.view = &view;
        ctx.timers = &timers;
        ctx.bus = &bus;
        ctx.session = &session;
        ctx.service = &service;
        ctx.snapshot = &snapshot;
        ctx.notifications = &notifications;
        ctx.assignments = &assignments;
        ctx.intake = &intake;
        ctx.queries = &queries;
        // The office is read on each call rather than captured, so screens built earlier still see
        // a later setActiveOrganizationId.
        ctx.organizationId = [this] { return office.getActiveOrganizationId(); };
        // The role is captured by value. The user is always id 5 with the wildcard permission, so
        // the role is the only thing that differs between contexts.
        ctx.access = [role] {
            core::SignedInUser user;
            user.id = 5;
            user.access.permissions = {QStringLiteral("*")};
            return core::WorkspaceAccess(role, user);
        };
        // Navigation is only recorded, so tests can check paths without any screen switch
        // happening.
        ctx.navigate = [this](const QString &path) { navigated << path; };
        ctx.userId = [] { return QStringLiteral("5"); };
        return ctx;
    }

    // Wraps items in a success envelope with pagination meta. total defaults to the item count,
    // and next announces one more page. For example, page(first, 1, true) gives totalPages 2,
    // hasNextPage true and hasPreviousPage false.
    static Answer page(const QJsonArray &items, int page, bool next, qint64 total = -1)
    {
        QJsonObject body{{"success", true},
                         {"message", "ok"},
                         {"data", items},
                         {"meta", QJsonObject{{"page", page},
                                              {"limit", 100},
                                              {"total", total < 0 ? items.size() : total},
                                              {"totalPages", next ? page + 1 : page},
                                              {"hasNextPage", next},
                                              {"hasPreviousPage", page > 1}}}};
        return Answer::json(200, body);
    }

    // Must stay declared before service and snapshot, because snapshot's constructor takes both
    // and reordering would hand it unconstructed members.
    core::QueryCache queries;
    records::WorkspaceService service;
    records::WorkspaceSnapshotStore snapshot;
    records::NotificationService notifications;
    records::RecordAssignmentService assignments;
    records::DocumentIntakeService intake;
    // Paths passed to the context's navigate, in call order.
    QStringList navigated;
};

} // namespace norvak::test
