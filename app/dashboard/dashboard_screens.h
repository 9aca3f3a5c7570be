#pragma once
// The office's home screen, the managers' action center and the activity history.
#include "app/dashboard/dashboard_context.h"
#include "app/ui/components/fields.h"
#include "app/ui/node.h"
#include "app/ui/router.h"
#include "app/ui/screen.h"

#include <memory>

namespace norvak::dashboard {

std::unique_ptr<ui::Screen> makeOverviewScreen(DashboardContext ctx);
std::unique_ptr<ui::Screen> makeActionCenterScreen(DashboardContext ctx, ui::Location location);
std::unique_ptr<ui::Screen> makeHistoryScreen(DashboardContext ctx, ui::Location location);

// A link inside the application: the address for the page, navigation through the router.
ui::Node dashboardLink(const DashboardContext &ctx, const QString &label, const QString &path, const QString &cls = {});
// A trailing arrow after a link's text, hidden from readers (the text names the link).
ui::Node withArrow(ui::Node link);

} // namespace norvak::dashboard
