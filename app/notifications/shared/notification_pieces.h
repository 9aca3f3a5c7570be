#pragma once
// Pieces the approval center, the communications list and a delivery's own page share: the bulk
// action bar, the confirmation every notification action asks first, cancelling a schedule, and
// the status chip of a delivery where it is shown.
#include "app/notifications/communications/delivery_display.h"
#include "app/ui/components/dialog.h"
#include "app/ui/node.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norvak::notifications {

class NotificationEventService;

// "Toplu işlemler": an optional leading control (select all), the count read out as it changes,
// then the actions.
ui::Node bulkActionBar(const QString &countText, std::vector<ui::Node> actions,
                       std::optional<ui::Node> leading = std::nullopt);

// A confirmation with the office's usual "Vazgeç" and "İşleniyor…" while it runs.
ui::components::ConfirmOptions confirmOptions(QString title, QString message, QString confirmLabel,
                                              bool danger = false);

// Asks, then cancels the scheduled event; done(ok) runs only while the screen lives, ok when the
// service answered the event cancelled.
void askCancelSchedule(ui::components::ConfirmDialog &confirm, NotificationEventService &events,
                       std::weak_ptr<bool> alive, QString eventId, QString message, QString busyLabel,
                       QString opener, std::function<void(bool ok)> done);

// In a list row an automatic retry reads "Yeniden denenecek"; on the delivery's page an
// outcome-unknown failure reads "Doğrulanamadı"; otherwise the record's own chip.
enum class ChipPlace { Row, Page };
ui::Node deliveryChip(const DeliveryDisplay &display, const QString &idPrefix, ChipPlace place);

} // namespace norvak::notifications
