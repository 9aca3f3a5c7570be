// Delivery of approved client notifications: the send queue, the simulated gateway of each channel
// and the worker that moves every delivery on the service clock (QUEUED → SENDING → SENT →
// DELIVERED, WhatsApp also PROVIDER_QUEUED and READ), automatic and manual retries. Every status
// move is a conditional update of the delivery, so no message is handed to a gateway twice.
#pragma once

#include "context.h"
#include "router.h"
#include "store.h"

#include <QString>
#include <optional>
#include <vector>

namespace deliveries {

// Error codes after which a message may have reached the client: never sent again.
bool outcomeUnknown(const QString &errorCode);

// Puts the deliveries of a just-approved event into the send queue (call inside the approval's
// transaction). Channels the client switched off are suppressed, channels without a contact wait
// for it; when the office cannot pay for the messages the event stays approved but not queued
// (QUOTA_EXHAUSTED) until it is queued again.
void queueEvent(ServiceContext &ctx, qint64 eventId);

// Copies what the lists filter on (office, client, case, source, search text) from the event to its
// deliveries after they were written.
void describeForLists(ServiceContext &ctx, qint64 eventId);

// The event's status and last problem, from its deliveries.
void syncEventStatus(ServiceContext &ctx, qint64 eventId);

// The channel's simulated gateway asked once for a message outside the send queue (a test message):
// nothing when it accepts, else its refusal.
struct GatewayRefusal {
  QString code, message;
};
std::optional<GatewayRefusal> trySimulatedGateway(const QString &channel, const QString &destination);

// Runs every step that is due on the service clock; the worker's timer calls it.
void runDue(ServiceContext &ctx);

}  // namespace deliveries

void addDeliveryMigrations(std::vector<Migration> &list);  // 0600-…
// The worker (started here, after a recovery of sends a stopped service left unfinished) and the
// retry of an event.
void registerDeliveryRoutes(Router &router, ServiceContext &ctx);
