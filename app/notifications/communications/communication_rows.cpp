/*
 * Turns one delivery record, a JSON object, into the values and cells of a row in the
 * communications list. Ids are read through checkId, so a malformed or missing id becomes an empty
 * string, and each action check requires the row id to be non-empty. The approve, retry and
 * archive checks combine the caller's RowRights with the record's own fields, and rowSelectable is
 * true when any one of them holds. The cell builders read the same fields, and whoCell and
 * deliveryCell also use the context to resolve client and case names and to build links.
 */
#include "app/notifications/communications/communication_rows.h"

#include "app/core/api/api_error.h"
#include "app/core/format/formatters.h"
#include "app/core/format/labels.h"
#include "app/notifications/communications/delivery_display.h"
#include "app/notifications/events/event_requests.h"
#include "app/notifications/shared/notification_pieces.h"
#include "app/ui/components/basics.h"

namespace norvak::notifications {

namespace {

using namespace ui::components;
using ui::el;
using ui::Node;

// checkId can return an empty optional or throw ApiError. Both cases become an empty string, so
// callers only need to test isEmpty.
QString checked(const QJsonValue &value)
{
    try {
        return checkId(value, QStringLiteral("Kayıt")).value_or(QString());
    } catch (const core::ApiError &) {
        return {};
    }
}

// A missing or non-string field yields an empty string, because QJsonValue::toString returns one
// for any non-string value.
QString plain(const QJsonObject &row, const char *field)
{
    return row.value(QLatin1String(field)).toString();
}

} // namespace

QString rowId(const QJsonObject &row)
{
    return checked(row.value(QLatin1String("id")));
}
QString rowEventId(const QJsonObject &row)
{
    return checked(row.value(QLatin1String("notificationEventId")));
}
QString rowClientId(const QJsonObject &row)
{
    return checked(row.value(QLatin1String("clientId")));
}
QString rowCaseId(const QJsonObject &row)
{
    return checked(row.value(QLatin1String("caseId")));
}

// Example: subject "  " with bodyText "Duruşma\nyarın" trims to an empty subject, falls through to
// the text and returns "Duruşma".
QString rowTitle(const QJsonObject &row)
{
    const QString subject = plain(row, "subject").trimmed();
    if (!subject.isEmpty())
        return subject;
    // bodyText is used whenever it is non-empty; message is only the fallback.
    const QString text = plain(row, "bodyText").isEmpty() ? plain(row, "message") : plain(row, "bodyText");
    return text.section(u'\n', 0, 0).trimmed();
}

// Only a PENDING_APPROVAL row qualifies, so a DRAFT row is never approvable from the list. Both
// the event id and the row id must be well-formed.
bool rowApprovable(const QJsonObject &row, const RowRights &rights)
{
    return rights.approver && plain(row, "status") == QLatin1String("PENDING_APPROVAL") && !rowEventId(row).isEmpty() &&
           !rowId(row).isEmpty();
}

bool rowRetryable(const QJsonObject &row, const RowRights &rights)
{
    // Needs both the update and the approver rights. Whether the delivery state allows a retry is
    // left to describeDelivery.
    return rights.update && rights.approver && describeDelivery(row).canRetry() && !rowEventId(row).isEmpty() &&
           !rowId(row).isEmpty();
}

bool rowArchivable(const QJsonObject &row, const RowRights &rights)
{
    // Nothing is archivable in the archive view, and a row already marked isDismissed is not
    // offered again.
    return rights.update && !rights.archiveView && !row.value(QLatin1String("isDismissed")).toBool() &&
           !rowId(row).isEmpty();
}

bool rowSelectable(const QJsonObject &row, const RowRights &rights)
{
    return rowApprovable(row, rights) || rowRetryable(row, rights) || rowArchivable(row, rights);
}

// The title is the raw subject, not trimmed and with no text fallback, unlike rowTitle. The text
// uses the same bodyText-then-message rule.
QueuedDelivery queuedDeliveryOf(const QJsonObject &row)
{
    QueuedDelivery d;
    d.id = rowId(row);
    d.channel = plain(row, "channel");
    d.recipient = plain(row, "recipient");
    d.title = plain(row, "subject");
    d.text = plain(row, "bodyText").isEmpty() ? plain(row, "message") : plain(row, "bodyText");
    return d;
}

// Any other value, including an empty category, falls through to the general label.
QString deliveryCategoryLabel(const QString &category)
{
    if (category == QLatin1String("CASE"))
        return QStringLiteral("Dava");
    if (category == QLatin1String("HEARING"))
        return QStringLiteral("Duruşma");
    if (category == QLatin1String("DOCUMENT"))
        return QStringLiteral("Belge");
    return QStringLiteral("Bilgilendirme");
}

// Links to the client only when the client id survived checkId; otherwise plain text is shown. The
// case line is always added.
Node whoCell(const NotificationsContext &ctx, const QJsonObject &row)
{
    const QString clientId = rowClientId(row);
    const QString caseId = rowCaseId(row);
    Node cell = el(QStringLiteral("div")).cls(QStringLiteral("cell-who"));
    if (clientId.isEmpty())
        cell.child(el(QStringLiteral("span")).add(QStringLiteral("Müvekkil bağlantısı yok")));
    else
        cell.child(appLink(ctx, clientDisplayName(ctx, clientId), QStringLiteral("/app/clients/") + clientId,
                           QStringLiteral("cell-who__client")));
    cell.child(el(QStringLiteral("span"))
                   .cls(QStringLiteral("cell-who__case"))
                   .add(caseId.isEmpty() ? QStringLiteral("Dava bağlantısı yok") : caseDisplayLabel(ctx, caseId)));
    return cell;
}

Node channelCell(const QJsonObject &row)
{
    const QString channel = plain(row, "channel");
    // An empty channel and the value "NONE" both render as having no channel.
    return el(QStringLiteral("span"))
        .cls(QStringLiteral("cell-channel"))
        .add(channel.isEmpty() || channel == QLatin1String("NONE") ? QStringLiteral("Kanal yok")
                                                                   : core::channelLabel(channel));
}

Node kindCell(const QJsonObject &row)
{
    // Two badges: the category and the automation flag. A missing isAutomated reads as false and
    // shows the manual label.
    return el(QStringLiteral("div"))
        .cls(QStringLiteral("cell-kind"))
        .child(badge(deliveryCategoryLabel(plain(row, "category")), Tone::Neutral))
        .child(badge(row.value(QLatin1String("isAutomated")).toBool() ? QStringLiteral("Otomatik")
                                                                      : QStringLiteral("Elle oluşturuldu"),
                     Tone::Info));
}

Node messageCell(const QJsonObject &row)
{
    return el(QStringLiteral("p")).cls(QStringLiteral("cell-message")).add(rowTitle(row));
}

Node deliveryCell(const NotificationsContext &ctx, const QJsonObject &row, const RowRights &rights)
{
    const DeliveryDisplay d = describeDelivery(row);
    const QString id = rowId(row);
    Node cell = el(QStringLiteral("div")).cls(QStringLiteral("cell-delivery"));
    // The chip's id is built from the row id, so each row's chip gets its own id.
    cell.child(deliveryChip(d, QStringLiteral("delivery-") + id, ChipPlace::Row));
    // The headline, reason and retry note appear only for a failed delivery.
    if (d.failed) {
        cell.child(el(QStringLiteral("strong")).cls(QStringLiteral("cell-delivery__headline")).add(d.headline));
        cell.child(el(QStringLiteral("p")).cls(QStringLiteral("cell-delivery__reason")).add(d.reason));
        cell.child(el(QStringLiteral("p")).cls(QStringLiteral("cell-delivery__note")).add(d.retryNote));
    }
    if (!d.waitingNotice.isEmpty())
        cell.child(el(QStringLiteral("p")).cls(QStringLiteral("cell-delivery__note")).add(d.waitingNotice));
    if (d.outcomeUnknown)
        cell.child(el(QStringLiteral("p")).cls(QStringLiteral("cell-delivery__warning")).add(d.outcomeUnknownNote));
    const QString clientId = rowClientId(row);
    const bool waitingForData =
        d.status == QLatin1String("WAITING_FOR_CONTACT") || d.status == QLatin1String("WAITING_FOR_CHANNEL");
    // The edit-contact link needs a client id. It always appears while the delivery waits for
    // contact data or a channel, and for a failure only when describeDelivery reports a contact
    // problem and the user holds the update right.
    if (!clientId.isEmpty() && (waitingForData || (d.failed && d.contactProblem() && rights.update)))
        cell.child(appLink(ctx, QStringLiteral("İletişim bilgilerini düzenle"),
                           QStringLiteral("/app/clients/%1/edit").arg(clientId),
                           QStringLiteral("cell-delivery__link")));
    const QJsonValue scheduled = row.value(QLatin1String("scheduledAt"));
    QString when;
    // A scheduled time is shown only for SCHEDULED rows that have scheduledAt. Otherwise the first
    // non-blank of sentAt, failedAt and createdAt is used. Example: a failed row with no sentAt
    // shows its failedAt.
    if (d.status == QLatin1String("SCHEDULED") && !scheduled.toString().isEmpty()) {
        when = QStringLiteral("Planlandı: ") + core::formatIstanbulDateTime(scheduled);
    } else {
        for (const char *field : {"sentAt", "failedAt", "createdAt"}) {
            const QJsonValue v = row.value(QLatin1String(field));
            if (!v.toString().trimmed().isEmpty()) {
                when = core::formatIstanbulDateTime(v);
                break;
            }
        }
    }
    if (!when.isEmpty())
        cell.child(el(QStringLiteral("p")).cls(QStringLiteral("cell-delivery__time")).add(when));
    // Dismissed rows stay listed with a note that the record is archived and the audit trail is
    // kept.
    if (row.value(QLatin1String("isDismissed")).toBool())
        cell.child(el(QStringLiteral("p"))
                       .cls(QStringLiteral("cell-delivery__archived"))
                       .add(QStringLiteral("Arşivde · denetim kaydı korunuyor")));
    return cell;
}

} // namespace norvak::notifications
