// Case events of the action center: what the service notices in a case's analysed documents and
// saved hearings (a service of process, a finality statement, a decision, a seizure, …), classified by
// fixed keyword rules into a review priority. A manager records a decision on each: a review task in
// the case, an entry on the case's timeline, or no action. A decision is bound to the source version
// it was made on; a new version of the source closes the open review and opens a new one.
#pragma once

#include "context.h"
#include "router.h"
#include "store.h"

#include <QJsonObject>
#include <vector>

namespace caseEvents {

// Classifies the document as it now stands (called when its analysis ends). Does nothing when the
// current version was already classified. Call inside the transaction that stores the analysis.
void fromDocument(ServiceContext &ctx, qint64 documentId);
// Classifies a saved hearing (the hearing as answered by the hearing routes, with its office).
void fromHearing(ServiceContext &ctx, qint64 organizationId, const QJsonObject &hearing);
// Closes the open reviews of a source that no longer exists.
void sourceRemoved(ServiceContext &ctx, qint64 organizationId, const QString &sourceType, qint64 sourceId);

// A decision the demo seed records on a pending event, as a manager would have made it at `at`.
void seedDecision(ServiceContext &ctx, qint64 eventId, qint64 userId, const QString &decision, const QString &title, const QString &note,
                  const QString &at);

}  // namespace caseEvents

void addCaseEventMigrations(std::vector<Migration> &list);  // 1010-…
void registerCaseEventRoutes(Router &router, ServiceContext &ctx);
