// The office team: invitations by e-mail and their acceptance, role changes and removal of
// members, member credit limits and the member usage report, each with the service's own checks
// of who may do what to whom.
#pragma once

#include "context.h"
#include "router.h"
#include "store.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <vector>

namespace team {

// Roles the viewer may give: owner → managing_lawyer, lawyer, member; managing lawyer → lawyer,
// member; anyone else none.
QStringList assignableRoles(const QString &viewerRoleKey);
// The viewer is the office owner: role owner and named as the office's owner.
bool isOfficeOwner(ServiceContext &ctx, const OfficeScope &scope);

}  // namespace team

void addTeamMigrations(std::vector<Migration> &list);  // 0710-…
void registerTeamRoutes(Router &router, ServiceContext &ctx);
// Demo office team from the seed's "team": package, member limits, invitations and months of
// finished work (documents, notifications and the credits they spent).
void seedTeam(ServiceContext &ctx, const QJsonObject &seed);
