// Account deletion requests: a user files one for their own account, may cancel it while it waits,
// and a platform operator moves it on (operator command `deletion-request`).
#pragma once

#include "context.h"
#include "router.h"
#include "store.h"

#include <QDateTime>
#include <QString>
#include <vector>

namespace privacy {

// The operator's decision on a request: IN_PROGRESS, COMPLETED, or REJECTED with a note the user
// reads. A completed request switches the account off and closes its sign-ins. Throws
// std::runtime_error with a readable reason when the move is not allowed.
void decide(Store &store, const QDateTime &now, qint64 requestId, const QString &status, const QString &note);

}  // namespace privacy

void addPrivacyMigrations(std::vector<Migration> &list);  // 1120-…
void registerPrivacyRoutes(Router &router, ServiceContext &ctx);
