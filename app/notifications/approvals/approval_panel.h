#pragma once
// The one place where a single notification's stored content and recipients are reviewed, revised
// with AI and approved. The panel approves exactly the copy it shows: both digests of the shown
// event go with the approval, a 409 reloads the stored copy and demands a new, explicit review,
// and a revision replaces the shown copy (new digests) so it has to be approved again.
//
// Used inline (a detail page) or as the body of a dialog (the approval center, the delivery
// detail); the host keeps its dialog open while the panel reports busy.
#include "app/notifications/events/approval_right.h"
#include "app/notifications/events/event_model.h"
#include "app/ui/node.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace norvak::core {
class Localization;
}
namespace norvak::ui {
class ViewHost;
}

namespace norvak::notifications {

class NotificationEventService;

// Status DRAFT or PENDING_APPROVAL, two well-formed digests, subject, text and a channel, and at
// least one delivery preview, each with an id, a title and a text.
bool isApprovableEvent(const NotificationEvent &event);

// Where the translation of an event made from an approved translation is revised.
QString translationRevisionPath(const NotificationEvent &event);

class ApprovalPanel {
public:
    struct SecondaryAction {
        QString label;
        std::function<void()> run;
    };

    // idPrefix keeps element ids apart when two panels could be on one page.
    ApprovalPanel(ui::ViewHost &view, NotificationEventService &events, const core::Localization &texts,
                  QString idPrefix = QStringLiteral("approval"));
    ~ApprovalPanel();
    ApprovalPanel(const ApprovalPanel &) = delete;
    ApprovalPanel &operator=(const ApprovalPanel &) = delete;

    // A new event from outside: it replaces the shown one and unticks the re-review box.
    void setEvent(NotificationEvent event);
    const NotificationEvent &event() const { return m_event; }
    void setApprovalRight(ApprovalRight right) { m_right = right; }
    void setRevisionAllowed(bool allowed) { m_revisionAllowed = allowed; }
    void setDialogForm(bool dialog) { m_dialog = dialog; }
    void setSecondaryAction(std::optional<SecondaryAction> action) { m_secondary = std::move(action); }

    // The service's answer to an approval, as it came back.
    std::function<void(const NotificationEvent &)> onApproved;
    // The revised event (already shown by the panel).
    std::function<void(const NotificationEvent &)> onRevised;
    // The stored copy read again after a conflict or on request (already shown by the panel).
    std::function<void(const NotificationEvent &)> onReloaded;
    // Approving or revising started (true) or ended (false).
    std::function<void(bool busy)> onBusyChanged;
    // The translation link; without it the link is a plain address.
    std::function<void(const QString &path)> navigate;

    // Approve, reload or revise running.
    bool running() const { return m_running != Running::None; }
    // Approving or revising (the host keeps its dialog open).
    bool busy() const { return m_running == Running::Approve || m_running == Running::Revise; }
    bool canSubmitApproval() const;
    bool reloadRequired() const { return m_reloadRequired; }

    // Starts a reload of the stored copy (as after a conflict).
    void reload();

    ui::Node render();

private:
    enum class Running { None, Approve, Reload, Revise };
    void setRunning(Running running);
    void approve();
    void revise();
    ui::Node deliveryBlock(const ApprovalDelivery &delivery) const;
    ui::Node revisionEditor();
    QString id(const QString &suffix) const { return m_idPrefix + u'-' + suffix; }

    ui::ViewHost &m_view;
    NotificationEventService &m_events;
    const core::Localization &m_texts;
    QString m_idPrefix;
    NotificationEvent m_event;
    ApprovalRight m_right;
    bool m_revisionAllowed = false;
    bool m_dialog = false;
    std::optional<SecondaryAction> m_secondary;

    Running m_running = Running::None;
    bool m_reloadRequired = false;
    bool m_refreshed = false; // the shown copy came from a reload: approval needs the box ticked
    bool m_reReviewed = false;
    bool m_editorOpen = false;
    QString m_instruction;
    QString m_revisionKey, m_revisionKeyEvent, m_revisionKeyInstruction;
    QString m_error;   // the last failure
    QString m_info;    // the outcome of the last reload
    quint64 m_generation = 0; // a new event from outside makes running answers stale
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace norvak::notifications
