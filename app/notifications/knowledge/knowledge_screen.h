#pragma once
// "Onaylı Bilgi ve Çeviri": the current lawyer-approved Turkish text of a case for one of its
// clients, and the translation workflow on it (confirm the source, draft, review, approve, prepare
// the notification that then waits for the final approval).
#include "app/notifications/approvals/notifications_context.h"
#include "app/ui/screen.h"

#include <QCoroTask>
#include <memory>

namespace norvak::notifications {

class KnowledgeService;

struct KnowledgeContext {
    NotificationsContext base;
    KnowledgeService *knowledge = nullptr;
    // A member's display name for "approved by"; "Kullanıcı #{id}" when absent.
    std::function<QCoro::Task<QString>(QString userId)> memberName;
};

inline const QString kKnowledgePath = QStringLiteral("/app/approved-knowledge");

std::unique_ptr<ui::Screen> makeKnowledgeScreen(KnowledgeContext ctx, const ui::Location &location);

} // namespace norvak::notifications
