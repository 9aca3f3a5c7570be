// The office overview: headline figures, the case and channel distributions and the daily activity
// of a period, all counted in SQL over the records the caller may read.
#pragma once

#include "context.h"
#include "router.h"
#include "store.h"

#include <QJsonObject>
#include <vector>

void addOverviewMigrations(std::vector<Migration> &list);  // 1020-…
void registerOverviewRoutes(Router &router, ServiceContext &ctx);
// The demo office's recent past (`dashboard` of the seed): uploads and sent notifications on the
// working days of the period, documents still being analysed or failed, a hearing notice waiting for
// approval, case events with some decided, and the history all of this leaves. Dates are counted back
// from the moment of seeding.
void seedDashboard(ServiceContext &ctx, const QJsonObject &seed);
