#pragma once
// The communication screens: the delivery list ("Bilgilendirmeler") with its views and bulk
// actions, one delivery's detail with approval, retry, schedule cancellation and archive, and the
// communication history that merges deliveries with portal messages.
#include "app/notifications/approvals/notifications_context.h"
#include "app/ui/screen.h"

#include <memory>

namespace norvak::notifications {

std::unique_ptr<ui::Screen> makeCommunicationListScreen(NotificationsContext ctx, ui::Location location);
// byEvent: the id is an event id.
std::unique_ptr<ui::Screen> makeDeliveryDetailScreen(NotificationsContext ctx, QString id, bool byEvent);
std::unique_ptr<ui::Screen> makeCommunicationHistoryScreen(NotificationsContext ctx, ui::Location location);

} // namespace norvak::notifications
