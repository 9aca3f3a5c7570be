// The office overview: headline figures, the case and channel distributions and the daily activity
// of a period, all counted in SQL over the records the caller may read.
#pragma once

#include "context.h"
#include "router.h"
#include "store.h"

#include <vector>

void addOverviewMigrations(std::vector<Migration> &list);  // 1020-…
void registerOverviewRoutes(Router &router, ServiceContext &ctx);
