// Notification events: one message to one client about one source, delivered over its channels only
// after an approver released exactly the content and recipients it was shown. Approval is bound by
// two digests the service makes itself; deliveries go to the outbox once, at approval or at the
// scheduled time on the service clock. Also the office's AI credits and the approver check that the
// document review shares.
#pragma once

#include "context.h"
#include "router.h"
#include "store.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace events {

// Channels always in this order.
const QStringList &channelOrder();
// Channels of a stored or sent choice (a list, or a map of switched-on channels), in channel order.
QStringList channelsOf(const QJsonValue &choice);
// Compact JSON with sorted keys: the one text every digest is taken over.
QByteArray canonical(const QJsonValue &value);
// Digest of the stored event request (every field, recipients, case and schedule included).
QString requestDigest(const QJsonObject &request);
// Digest of what the approver sees: per channel the destination, title and text.
QString contentDigest(const QJsonArray &deliveries);
// Digest of a document's drafted notification.
QString documentDigest(qint64 documentId, qint64 summaryVersion, const QString &title, const QString &body,
                       const QStringList &channels, QList<qint64> clientIds);

// Approver: an owner or managing lawyer by the membership read for this request, holding the
// permission. 403 otherwise.
void requireApprover(const OfficeScope &scope, const QString &permission);

// Office AI credits: one per successful summary or revision. Throws 402 when none are left; call
// inside the transaction of the work it pays for, so that a failure charges nothing.
QJsonObject chargeCredit(ServiceContext &ctx, qint64 organizationId);

// An event the service drafts itself (from a reviewed document), waiting for the send approval.
qint64 createServiceEvent(ServiceContext &ctx, qint64 organizationId, qint64 createdBy, qint64 clientId, qint64 caseId,
                          const QString &sourceType, const QString &sourceId, const QString &topic, const QString &title,
                          const QString &body, QStringList channels);

// Deterministic simulated rewrite of a drafted text for a revision request. The instruction only
// chooses among fixed rewrites; its words never reach the client's text.
QString simulatedRevision(const QString &text, const QString &instruction, const QString &caseLabel);

// An event a person asked for (composer batches): stored with its deliveries and both digests.
struct NewEvent {
  qint64 clientId = 0;
  qint64 caseId = 0;
  QString sourceType, sourceId, topic, title, body, scheduledAt;
  QStringList channels;
};
// Recipients are the client card's contacts; channels the client switched off are left out by the
// caller. errorCode / errorMessage mark an event that needs attention before approval.
qint64 createEvent(ServiceContext &ctx, qint64 organizationId, qint64 createdBy, const NewEvent &event, const QString &status,
                   const QString &idempotencyKey, const QString &errorCode = {}, const QString &errorMessage = {});
// Approves an event as it is stored now (its own digests): for content the approver gave the service
// word for word. Same checks and outcome as an approval from the approval panel.
QJsonObject approveAsStored(ServiceContext &ctx, const OfficeScope &scope, qint64 eventId);
// The answer every event operation gives ({event, deliveries, queueAccepted}).
QJsonObject eventAnswer(ServiceContext &ctx, qint64 organizationId, qint64 eventId);
// Sends what fell due on the service clock (also run by the service's own timer).
void sendDue(ServiceContext &ctx);

// What the client card says about one channel for a topic.
struct ChannelContact {
  bool optedOut = false;
  QString destination;  // normalised; empty when the card has no contact for the channel
};
std::optional<ChannelContact> channelContact(ServiceContext &ctx, qint64 organizationId, qint64 clientId, const QString &channel,
                                             const QString &topic);
// The client card's destination for a channel (empty when the card has none); nothing when the
// client is not in the office.
std::optional<QString> cardDestination(ServiceContext &ctx, qint64 organizationId, qint64 clientId, const QString &channel);
bool cardOptedOut(ServiceContext &ctx, qint64 organizationId, qint64 clientId, const QString &channel, const QString &topic);
// Both digests again, after the service changed a delivery itself (a recipient that changed).
void refreshDigests(ServiceContext &ctx, qint64 eventId);

}  // namespace events

void addNotificationEventMigrations(std::vector<Migration> &list);  // 0400-…
void registerNotificationEventRoutes(Router &router, ServiceContext &ctx);
// Demo events in every status, from the seed's "notificationEvents".
void seedNotificationEvents(ServiceContext &ctx, const QJsonObject &seed);
