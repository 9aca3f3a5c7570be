#pragma once
// The single composer: one notification to one client, prepared by the service, saved as a draft
// and approved on the spot by an approver, or sent for approval by anyone else.
#include "app/notifications/composer/composer_deps.h"
#include "app/notifications/composer/composer_rules.h"
#include "app/ui/node.h"

#include <memory>

namespace norvak::notifications {

class SingleComposer {
public:
    enum class Origin { New, Draft, Resend };
    explicit SingleComposer(ComposerDeps deps);
    ~SingleComposer();

    // Takes the client, case, document, texts and channels of an event (a draft to edit, or a
    // failed notification to send again as a new one).
    void prefill(const NotificationEvent &event, Origin origin);

    ui::Node render();

    // Hosts a part below the saved event (the approval panel); it receives the saved event and a
    // way to replace it with the panel's answers.
    using ApprovalHost = std::function<ui::Node(const NotificationEvent &, std::function<void(NotificationEvent)>)>;
    void setApprovalHost(ApprovalHost host) { m_approvalHost = std::move(host); }
    // While the hosted part works (approving, revising), the form takes no other action.
    void setApprovalBusy(std::function<bool()> busy);
    const ComposerForm &form() const { return m_form; }

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    ComposerForm &m_form;
    ApprovalHost m_approvalHost;
};

} // namespace norvak::notifications
