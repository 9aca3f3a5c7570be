#pragma once
// One delivery record as a row of the communications list: its ids, what the user may do with it,
// and its cells. Service text is always put in as text.
#include "app/notifications/approvals/approval_queue.h"
#include "app/notifications/approvals/notifications_context.h"

#include <QJsonObject>

namespace norvak::notifications {

struct RowRights {
    bool update = false;    // NORVAK_COMMUNICATIONS_UPDATE
    bool approver = false;  // the approval right
    bool mayCreate = false; // may change records and holds NORVAK_COMMUNICATIONS_SEND
    bool archiveView = false;
};

// Ids as canonical text; a malformed one is empty (it never reaches a path).
QString rowId(const QJsonObject &row);
QString rowEventId(const QJsonObject &row);
QString rowClientId(const QJsonObject &row);
QString rowCaseId(const QJsonObject &row);
// The subject, else the text (first line).
QString rowTitle(const QJsonObject &row);

bool rowApprovable(const QJsonObject &row, const RowRights &rights);
bool rowRetryable(const QJsonObject &row, const RowRights &rights);
bool rowArchivable(const QJsonObject &row, const RowRights &rights);
bool rowSelectable(const QJsonObject &row, const RowRights &rights);
QueuedDelivery queuedDeliveryOf(const QJsonObject &row);

// "Dava", "Duruşma", "Belge", "Bilgilendirme".
QString deliveryCategoryLabel(const QString &category);

ui::Node whoCell(const NotificationsContext &ctx, const QJsonObject &row);
ui::Node channelCell(const QJsonObject &row);
ui::Node kindCell(const QJsonObject &row);
ui::Node messageCell(const QJsonObject &row);
ui::Node deliveryCell(const NotificationsContext &ctx, const QJsonObject &row, const RowRights &rights);

} // namespace norvak::notifications
