// The service's resource areas. Each area registers its routes (and, if it has tables, its
// migrations) through one function; areas.cpp lists them all. To add an area, declare its two
// functions here and call them from areas.cpp.
#pragma once

#include "context.h"
#include "router.h"
#include "store.h"

#include <vector>

// Migrations (ids sort the steps; keep each area in its own id range).
void addCoreMigrations(std::vector<Migration> &list);  // 0001-…
void addRecordMigrations(std::vector<Migration> &list);  // 0200-… (records.cpp)
// Search text and file-number keys of every client and case (after a seed is loaded).
void refreshAllRecordKeys(Store &store);
// Search text of one client or case after a write outside records.cpp (document intake).
void refreshClientSearchText(Store &store, qint64 clientId);
void refreshCaseSearchText(Store &store, qint64 caseId);
std::vector<Migration> allMigrations();

// Routes under the API prefix.
void registerAuthRoutes(Router &router, ServiceContext &ctx);
void registerMembershipRoutes(Router &router, ServiceContext &ctx);
void registerNotificationRoutes(Router &router, ServiceContext &ctx);
void registerSiteContentRoutes(Router &router, ServiceContext &ctx);
void registerRecordRoutes(Router &router, ServiceContext &ctx);
void registerBrowserSignInRoutes(Router &router, ServiceContext &ctx);  // browser_signin.cpp
void registerAllApiRoutes(Router &router, ServiceContext &ctx);

// Routes of the public-site origin (second port).
void registerPublicSiteRoutes(Router &router, ServiceContext &ctx);
