// The client portal: the office's grants (which case, which client, which document versions, until
// when) and the clients' own side of it, for portal accounts whose e-mail address is verified.
#pragma once

#include "context.h"
#include "router.h"
#include "store.h"

#include <vector>

void addPortalMigrations(std::vector<Migration> &list);  // 0960-…
void registerPortalRoutes(Router &router, ServiceContext &ctx);
// Demo grants, shared documents, portal messages and one verified portal account (the seed's "portal").
void seedPortal(ServiceContext &ctx, const QJsonObject &seed);
