/*
 * Shows one creation request to a manager and records the approval or rejection through
 * CreationRequestService. render draws the title, the kind label, an optional link to the record,
 * a required reason field and the action buttons, and the decision buttons call decide. decide
 * checks the busy flag, the approval right and the trimmed note length, then starts a coroutine
 * that awaits the service. That coroutine shares m_alive with the destructor, so a panel destroyed
 * mid-request is never touched afterwards. When the call returns it clears m_busy and reports
 * through onDecided or onFailed.
 */
#include "app/notifications/approvals/creation_decision.h"

#include "app/core/api/envelope.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/fields.h"
#include "app/ui/view_host.h"

namespace norvak::notifications {

namespace {
using namespace ui::components;
using ui::el;
using ui::Node;
} // namespace

// The request is moved in and kept by value, but view, service and texts are held by reference, so
// they must outlive the panel.
CreationDecisionPanel::CreationDecisionPanel(ui::ViewHost &view, CreationRequestService &service,
                                             const core::Localization &texts, CreationRequest request)
    : m_view(view), m_service(service), m_texts(texts), m_request(std::move(request))
{
}

// Clears the shared flag so a decide coroutine still awaiting the service returns without using
// this object's members.
CreationDecisionPanel::~CreationDecisionPanel()
{
    *m_alive = false;
}

void CreationDecisionPanel::decide(const QString &decision)
{
    // The note is trimmed before the length check, so "  ab " counts as 2 characters, is under
    // kDecisionNoteMin (3), and nothing is sent. The trimmed text is also what gets posted.
    const QString note = m_note.trimmed();
    if (m_busy || !m_right.canApprove() || note.size() < kDecisionNoteMin || note.size() > kDecisionNoteMax)
        return;
    // The panel is marked busy before the request starts, and the redraw disables the field and
    // buttons, so a second click while waiting returns at the m_busy check above.
    m_busy = true;
    m_view.invalidate();
    // This lambda coroutine is invoked at once. self, the alive flag and copies of the request,
    // decision and note are parameters, so they live in the coroutine frame after decide returns.
    [](CreationDecisionPanel *self, std::shared_ptr<bool> alive, CreationRequest request, QString decision,
       QString note) -> QCoro::Task<> {
        QString error;
        try {
            CreationRequestService &service = self->m_service;
            co_await service.decide(request, decision, note);
        } catch (const std::exception &e) {
            // Any std::exception becomes a localized message with this fallback. It is only
            // stored, so the alive check below runs after both success and failure.
            error = core::messageForError(e, QStringLiteral("Karar kaydedilemedi. Listeyi yeniden inceleyin."), self->m_texts);
        }
        // The panel may have been destroyed during the await. The shared flag outlives it, and
        // returning here avoids touching self.
        if (!*alive)
            co_return;
        self->m_busy = false;
        self->m_view.invalidate();
        // An empty error means the service accepted the decision, and the confirmation text
        // follows the decision that was sent.
        if (error.isEmpty()) {
            if (self->onDecided)
                self->onDecided(decision == kDecisionApproved ? QStringLiteral("Kayıt onaylandı.") : QStringLiteral("Kayıt reddedildi."));
        } else if (self->onFailed) {
            self->onFailed(error);
        }
    }(this, m_alive, m_request, decision, note);
}

Node CreationDecisionPanel::render()
{
    Node panel = el(QStringLiteral("section"))
                     .cls(QStringLiteral("decision-panel"))
                     .attr(QStringLiteral("aria-labelledby"), QStringLiteral("decision-title"));
    panel.child(el(QStringLiteral("h3")).id(QStringLiteral("decision-title")).add(m_request.title));
    panel.child(el(QStringLiteral("p")).cls(QStringLiteral("muted")).add(creationRequestKindLabel(m_request.kind)));
    panel.child(el(QStringLiteral("p")).add(QStringLiteral("Kaydı inceleyin ve kararınızı gerekçesiyle kaydedin.")));
    // Only the two record kinds with a well-formed id become a link.
    const QString path = creationRequestPath(m_request);
    // creationRequestPath is empty for an unknown kind or a malformed id, and then no link is
    // drawn. Without a navigate callback the link gets an empty handler and only its href remains.
    if (!path.isEmpty())
        panel.child(linkButton(QStringLiteral("Kaydı aç"), u'#' + path,
                               navigate ? ui::Handler([this, path](const ui::Event &) { navigate(path); }) : ui::Handler(),
                               buttonOptions(ButtonKind::Secondary, false, {}, true)));
    FieldProps props;
    props.id = QStringLiteral("decision-note");
    props.label = QStringLiteral("Karar gerekçesi");
    props.value = m_note;
    props.maxLength = kDecisionNoteMax;
    props.required = true;
    props.disabled = m_busy;
    props.hint = QStringLiteral("En az 3 karakter.");
    panel.child(textAreaField(props,
                              [this](const ui::Event &e) {
                                  // left() keeps pasted text within kDecisionNoteMax even if the
                                  // field's maxLength is bypassed, so m_note never exceeds 2000
                                  // characters.
                                  m_note = e.value.left(kDecisionNoteMax);
                                  m_view.invalidate();
                              },
                              3));
    std::vector<Node> actions;
    actions.push_back(button(QStringLiteral("Vazgeç"),
                             [this](const ui::Event &) {
                                 // Cancel is ignored while a decision is in flight, so the host
                                 // cannot close the panel mid-request through this button.
                                 if (!m_busy && onCancel)
                                     onCancel();
                             },
                             buttonOptions(ButtonKind::Ghost, m_busy)));
    if (m_right.canApprove()) {
        // Uses the same trimmed minimum as decide, so the buttons are enabled only when the check
        // in decide will pass the minimum.
        const bool enabled = !m_busy && m_note.trimmed().size() >= kDecisionNoteMin;
        actions.push_back(button(QStringLiteral("Reddet"), [this](const ui::Event &) { decide(kDecisionRejected); },
                                 buttonOptions(ButtonKind::Danger, !enabled, QStringLiteral("decision-reject"))));
        actions.push_back(button(QStringLiteral("Kaydı onayla"), [this](const ui::Event &) { decide(kDecisionApproved); },
                                 buttonOptions(ButtonKind::Primary, !enabled, QStringLiteral("decision-approve"))));
    } else if (!m_right.message().isEmpty()) {
        panel.child(notice(Tone::Info, m_right.message()));
    }
    panel.child(withChildren(el(QStringLiteral("div")).cls(QStringLiteral("approval-panel__actions")), std::move(actions)));
    return panel;
}

} // namespace norvak::notifications
