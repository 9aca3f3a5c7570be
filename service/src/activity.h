// The office's activity history: one entry per change of an office record, written by the route
// that makes the change, inside the same transaction, so that the history never tells of a change
// that was rolled back nor misses one that was kept. Managers read it as the office's audit trail.
#pragma once

#include "context.h"
#include "router.h"
#include "store.h"

#include <QString>
#include <vector>

namespace activity {

struct Entry {
  QString action;      // "created", "updated", "approved", "rejected", or another word
  QString entityType;  // "CLIENT", "CASE", "HEARING", "DOCUMENT", ...
  qint64 entityId = 0;
  QString title;
  QString description;
  QString href;  // a client route of the record; kept only when linkAllowed() accepts it
};

// Writes one entry for the caller's office, with the caller as actor.
void record(ServiceContext &ctx, const OfficeScope &scope, const Entry &entry);
// Writes one entry for an office; actorUserId 0 is the service itself.
void record(ServiceContext &ctx, qint64 organizationId, qint64 actorUserId, const Entry &entry);
// The same at a given moment (UTC ISO text): the demo seed writes the office's past.
void recordAt(ServiceContext &ctx, qint64 organizationId, qint64 actorUserId, const Entry &entry, const QString &occurredAt);

// Whether a record link may be offered to the client: "/app/" and one of the office's record areas,
// then "/", "?" or the end; no backslash, no blank or control character.
bool linkAllowed(const QString &href);

}  // namespace activity

void addActivityMigrations(std::vector<Migration> &list);  // 1000-…
void registerActivityRoutes(Router &router, ServiceContext &ctx);
