/*
 * Builds the notification UI parts shared across screens: the bulk action bar, the default
 * confirmation options, the cancel-schedule flow and the delivery status chip. askCancelSchedule
 * joins the others: it builds its dialog with confirmOptions, runs the cancel request inside the
 * dialog's confirm task, and reports back only if the screen's alive flag still holds.
 */
#include "app/notifications/shared/notification_pieces.h"

#include "app/notifications/events/event_service.h"
#include "app/ui/components/basics.h"

namespace norvak::notifications {

using ui::el;
using ui::Node;
using namespace ui::components;

Node bulkActionBar(const QString &countText, std::vector<Node> actions, std::optional<Node> leading)
{
    Node bar = el(QStringLiteral("div"))
                   .cls(QStringLiteral("bulk-bar"))
                   .attr(QStringLiteral("role"), QStringLiteral("region"))
                   .attr(QStringLiteral("aria-label"), QStringLiteral("Toplu işlemler"));
    // The leading control, when given, comes before the count, so a select-all checkbox sits at
    // the start of the bar.
    if (leading)
        bar.child(std::move(*leading));
    // The polite live region makes screen readers announce a new count without interrupting the
    // user.
    bar.child(el(QStringLiteral("p"))
                  .cls(QStringLiteral("bulk-bar__count"))
                  .attr(QStringLiteral("aria-live"), QStringLiteral("polite"))
                  .add(countText));
    Node row = el(QStringLiteral("div")).cls(QStringLiteral("bulk-bar__actions"));
    for (Node &action : actions)
        row.child(std::move(action));
    bar.child(std::move(row));
    return bar;
}

ConfirmOptions confirmOptions(QString title, QString message, QString confirmLabel, bool danger)
{
    ConfirmOptions options;
    options.title = std::move(title);
    options.message = std::move(message);
    options.confirmLabel = std::move(confirmLabel);
    // Every confirmation built here shares the same cancel and busy labels; callers may overwrite
    // busyLabel afterwards, as askCancelSchedule does.
    options.cancelLabel = QStringLiteral("Vazgeç");
    options.busyLabel = QStringLiteral("İşleniyor…");
    options.danger = danger;
    return options;
}

void askCancelSchedule(ConfirmDialog &confirm, NotificationEventService &events, std::weak_ptr<bool> alive,
                       QString eventId, QString message, QString busyLabel, QString opener,
                       std::function<void(bool)> done)
{
    // Nothing is asked when there is no event id or another confirmation is still running.
    if (eventId.isEmpty() || confirm.busy())
        return;
    // The caller's message is followed by a fixed warning that the cancellation cannot be undone,
    // and the dialog is styled as dangerous.
    ConfirmOptions options =
        confirmOptions(QStringLiteral("Zamanlanmış gönderim iptal edilsin mi?"),
                       std::move(message) + QStringLiteral(" Bu işlem geri alınamaz; gerekirse yeni bir bilgilendirme "
                                                           "oluşturmanız gerekir."),
                       QStringLiteral("Zamanlamayı iptal et"), true);
    options.busyLabel = std::move(busyLabel);
    confirm.ask(
        options,
        [&events, alive, eventId, done]() -> QCoro::Task<> {
            bool ok = false;
            // A thrown request, or an answer with any status other than "CANCELLED", leaves ok
            // false; the error is not rethrown.
            try {
                const NotificationEvent answer = co_await events.cancelEvent(eventId);
                ok = answer.status == QLatin1String("CANCELLED");
            } catch (const std::exception &) {
            }
            // done is skipped when the alive flag has been destroyed or set to false, so it never
            // touches a screen that has gone.
            const auto here = alive.lock();
            if (!here || !*here)
                co_return;
            done(ok);
        },
        opener);
}

Node deliveryChip(const DeliveryDisplay &display, const QString &idPrefix, ChipPlace place)
{
    // In a row, a failed delivery marked for automatic retry reads as a warning. On the page, a
    // failure with an unknown outcome reads as info. Every other case, including these flags in
    // the other place, uses the record's own chip.
    if (place == ChipPlace::Row && display.failed && display.autoRetry)
        return statusChip(QStringLiteral("Yeniden denenecek"), Tone::Warning);
    if (place == ChipPlace::Page && display.failed && display.outcomeUnknown)
        return statusChip(QStringLiteral("Doğrulanamadı"), Tone::Info);
    return deliveryStatusChip(display, idPrefix);
}

} // namespace norvak::notifications
