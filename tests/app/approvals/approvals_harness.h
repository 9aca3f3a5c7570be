/*
 * Builds canned service answers and a signed-in core for the notification tests. EventShape holds
 * one event's fields with usable defaults. eventData turns it into the data object an event answer
 * carries. eventOf passes that same object through normalizeEvent, so expectations match what the
 * client parses. NotificationsHarness extends CoreHarness with an event service and a
 * communication service on its api, after starting a session and choosing an office.
 */
#pragma once
// Shared fixtures of the approval and delivery tests: the application core against the scriptable
// peer, with the notification services and answers shaped as the service sends them.
#include "core/core_harness.h"
#include "core/qt_printers.h"

#include "app/notifications/events/communications.h"
#include "app/notifications/events/event_service.h"
#include "app/ui/testing/test_view.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace norvak::test {

// Three distinct values of equal length, so a test can tell a request hash from a content hash at
// a glance.
inline const QString kHashA = QString(64, u'a');
inline const QString kHashB = QString(64, u'b');
inline const QString kHashC = QString(64, u'c');

// Wraps data in a status-200 success envelope whose message is "ok".
inline Answer ok(const QJsonValue &data)
{
    return Answer::envelope(200, true, QStringLiteral("ok"), data);
}

// A body that is not a JSON object parses to an empty object, so lookups on it read as missing.
inline QJsonObject bodyOf(const RecordedRequest &r)
{
    return QJsonDocument::fromJson(r.body).object();
}

struct EventShape {
    int id = 31;
    QString status = QStringLiteral("PENDING_APPROVAL");
    QString title = QStringLiteral("Duruşma tarihi");
    QString body = QStringLiteral("Sayın Ayşe Hanım,\nduruşmanız 12 Mart'ta.");
    QString requestHash = kHashA;
    QString contentHash = kHashB;
    QJsonArray deliveries = QJsonArray{QJsonObject{{"id", 501},
                                                   {"channel", "SMS"},
                                                   {"destination", "+905551234567"},
                                                   {"title", "Duruşma tarihi"},
                                                   {"bodyText", "Duruşmanız 12 Mart'ta."}}};
    QJsonObject metadata = QJsonObject{{"clientId", 11}, {"caseId", 21}, {"sourceType", "HEARING"}, {"sourceId", 3}};
    // Left undefined, so the default event has no schedule.
    QJsonValue scheduledAt;
    bool queueAccepted = false;
};

// An event answer's data: {event, deliveries, queueAccepted}.
inline QJsonObject eventData(const EventShape &s)
{
    QJsonObject event{{"id", s.id},
                      {"status", s.status},
                      {"title", s.title},
                      {"bodyText", s.body},
                      {"requestHash", s.requestHash},
                      {"approvalContentHash", s.contentHash},
                      {"metadataJson", s.metadata},
                      {"createdAt", "2026-12-01T09:00:00Z"}};
    // An undefined or a null value leaves the key out entirely rather than sending it as null.
    if (!s.scheduledAt.isUndefined() && !s.scheduledAt.isNull())
        event.insert(QStringLiteral("scheduledAt"), s.scheduledAt);
    return QJsonObject{{"event", event}, {"deliveries", s.deliveries}, {"queueAccepted", s.queueAccepted}};
}

inline notifications::NotificationEvent eventOf(const EventShape &s)
{
    return notifications::normalizeEvent(eventData(s));
}

struct NotificationsHarness : CoreHarness {
    // The base is built first, so api is ready for both services. The body signs in with a token
    // carrying the three communications rights and the summarize right, then makes office 7
    // active.
    NotificationsHarness() : events(*api), communications(*api)
    {
        session.startSession(userToken(5, QStringLiteral("s1"),
                                       QJsonArray{"NORVAK_COMMUNICATIONS_READ", "NORVAK_COMMUNICATIONS_UPDATE",
                                                  "NORVAK_COMMUNICATIONS_APPROVE", "NORVAK_AI_SUMMARIZE"}));
        office.setActiveOrganizationId(7);
    }
    notifications::NotificationEventService events;
    notifications::CommunicationService communications;
};

} // namespace norvak::test
