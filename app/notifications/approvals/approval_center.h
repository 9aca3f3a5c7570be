#pragma once
// "Onay Merkezi": every client notification waiting for an approver (and the drafts), grouped per
// event, with the review dialog, bulk approval and rejection, and the success dialog.
#include "app/notifications/approvals/notifications_context.h"
#include "app/ui/screen.h"

#include <memory>

namespace norvak::notifications {

std::unique_ptr<ui::Screen> makeApprovalCenterScreen(NotificationsContext ctx);

} // namespace norvak::notifications
