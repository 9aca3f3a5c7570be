// Court hearings of the office's cases: a revision per change, a history that outlives the
// hearing, optimistic concurrency on `expectedVersion`, and the client notification a save may ask
// for (an event waiting for approval, its time written in Istanbul time).
#pragma once

#include "context.h"
#include "router.h"
#include "store.h"

#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

namespace hearings {

// The caller's access to a case of the office: "MANAGE", "EDIT" or "VIEW"; nothing when the case is
// not in the office or not visible to the caller (a pending record of someone else).
std::optional<QString> caseAccess(ServiceContext &ctx, const OfficeScope &scope, qint64 caseId);

// The next hearing of a case still to come on the service clock (scheduled or adjourned), if any.
std::optional<QJsonObject> nextHearing(ServiceContext &ctx, qint64 caseId);

// "15 Ocak 2015 10:00": an instant on the Istanbul wall clock through the time-zone database.
QString istanbulText(const QString &isoInstant);

}  // namespace hearings

void addHearingMigrations(std::vector<Migration> &list);  // 0950-…
void registerHearingRoutes(Router &router, ServiceContext &ctx);
// Demo hearings (the seed's "hearings"): every status, edit histories, a deleted one, an older case.
void seedHearings(ServiceContext &ctx, const QJsonObject &seed);
