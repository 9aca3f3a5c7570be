#pragma once
// The decision on a client or case a lawyer entered: the manager opens the record, writes the
// reason and approves or rejects it. The request's updatedAt goes along, so a request changed
// since it was listed is refused by the service instead of decided unseen.
#include "app/notifications/approvals/office_approvals.h"
#include "app/notifications/events/approval_right.h"
#include "app/ui/node.h"

#include <functional>
#include <memory>

namespace norvak::core {
class Localization;
}
namespace norvak::ui {
class ViewHost;
}

namespace norvak::notifications {

inline constexpr int kDecisionNoteMin = 3;
inline constexpr int kDecisionNoteMax = 2000;

class CreationDecisionPanel {
public:
    CreationDecisionPanel(ui::ViewHost &view, CreationRequestService &service, const core::Localization &texts,
                          CreationRequest request);
    ~CreationDecisionPanel();

    // The approval right for NORVAK_ACTION_CENTER_APPROVE; without it there are no decision buttons.
    void setApprovalRight(ApprovalRight right) { m_right = right; }

    // "Kayıt onaylandı." or "Kayıt reddedildi." (the host refreshes the workspace's cached data).
    std::function<void(const QString &message)> onDecided;
    // The failure text; the host reloads its list and closes the panel.
    std::function<void(const QString &message)> onFailed;
    std::function<void()> onCancel;
    std::function<void(const QString &path)> navigate;

    bool busy() const { return m_busy; }
    ui::Node render();

private:
    void decide(const QString &decision);
    ui::ViewHost &m_view;
    CreationRequestService &m_service;
    const core::Localization &m_texts;
    CreationRequest m_request;
    ApprovalRight m_right;
    QString m_note;
    bool m_busy = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace norvak::notifications
