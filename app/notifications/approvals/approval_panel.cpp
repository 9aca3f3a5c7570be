/*
 * Builds and drives the lawyer approval panel for one notification event: it renders the stored
 * subject, body, schedule and per-channel delivery previews, and lets an approver approve, reload
 * the current record, or request an AI revision. Each action takes a snapshot of the event id and
 * its digests, marks the panel as running, and starts a coroutine on the event service. The
 * outcome is applied only if the panel still exists (m_alive). Reload and revise results are also
 * applied only if m_generation has not moved. setEvent, a successful reload and a successful
 * revise each bump m_generation. After any reload, the approver must tick a re-review checkbox
 * before approving again, and each state change ends with m_view.invalidate() so the panel is
 * rendered again.
 */
#include "app/notifications/approvals/approval_panel.h"

#include "app/core/api/api_error.h"
#include "app/core/api/envelope.h"
#include "app/core/format/contact.h"
#include "app/core/format/formatters.h"
#include "app/core/format/labels.h"
#include "app/core/i18n/localization.h"
#include "app/notifications/events/event_service.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/fields.h"
#include "app/ui/view_host.h"

#include <QCoroTask>
#include <QUrl>
#include <QJsonValue>

namespace norvak::notifications {

namespace {

using namespace ui::components;
using ui::el;
using ui::Node;

const QString kTitle = QStringLiteral("Avukat onayı");
const QString kIntro = QStringLiteral("Metni, alıcıları ve kanalları kontrol edin. Gönderim yalnız onayınızdan sonra başlar.");
const QString kNotApprover = QStringLiteral("Bu kayıt yalnız büro sahibi veya yönetici avukat tarafından onaylanabilir.");
const QString kNotApprovable = QStringLiteral("Onaylanacak kayıtlı içerik doğrulanamadı. Kaydı yeniden açın.");
const QString kReReviewLabel = QStringLiteral("Güncel metni, alıcıları ve kanalları yeniden inceledim.");
const QString kReloading = QStringLiteral("Güncel içerik ve alıcılar yükleniyor…");
const QString kReloadedChanged = QStringLiteral(
    "İçerik veya alıcı bilgisi değişti. Güncel kayıt yüklendi; metni ve alıcıları yeniden inceleyip ayrıca onaylayın. "
    "Önceki onay gönderilmedi.");
const QString kReloadedNotWaiting =
    QStringLiteral("Güncel kayıt artık onay beklemiyor. Gönderim durumunu bilgilendirmelerden takip edin.");
const QString kReloadFailed =
    QStringLiteral("Güncel içerik alınamadı. Bu onay gönderilmedi. Güncel kaydı yeniden yükleyip inceleyin.");
const QString kReloadWrongRecord = QStringLiteral("Güncel kayıt doğrulanamadı.");
const QString kRevisionUnverified = QStringLiteral("Revizyon kaydı doğrulanamadı. Güncel içeriği yeniden inceleyin.");
const QString kRevisionFailed = QStringLiteral("Revizyon tamamlanamadı. Aynı istekle tekrar deneyebilirsiniz.");
// Caps the revision instruction. The field's maxLength, the truncation in its change handler and
// the upper bound checked in revise() all use this value, so changing it moves all three.
constexpr int kInstructionLimit = 2000;

// These are the only statuses in which the record can still be approved or revised. Any other
// status hides the re-review checkbox and the revise actions, and turns a successful reload into
// the not-waiting notice.
bool awaitsApproval(const QString &status)
{
    return status == QLatin1String("DRAFT") || status == QLatin1String("PENDING_APPROVAL");
}

// An empty optional and a whitespace-only string both count as absent, so "  " is treated like a
// missing value.
bool present(const std::optional<QString> &value)
{
    return value && !value->trimmed().isEmpty();
}

// Service text is shown as text; its line breaks are kept by the stylesheet.
Node plainText(const QString &tag, const QString &cls, const QString &value)
{
    return el(tag).cls(cls).add(value);
}

} // namespace

// Approval needs a waiting status, two values accepted by isDigest, a non-blank subject and body,
// at least one channel, and at least one delivery whose id, title and body text are all non-blank.
// For example, a DRAFT with valid digests and one delivery whose title is "   " is rejected. A
// delivery's destination is not checked here; deliveryBlock shows a missing-recipient line
// instead.
bool isApprovableEvent(const NotificationEvent &event)
{
    if (!awaitsApproval(event.status) || !isDigest(event.requestHash) || !isDigest(event.approvalContentHash))
        return false;
    if (event.subject.trimmed().isEmpty() || event.body.trimmed().isEmpty() || event.channels.isEmpty())
        return false;
    if (event.approvalDeliveries.empty())
        return false;
    for (const ApprovalDelivery &d : event.approvalDeliveries) {
        if (d.id.trimmed().isEmpty() || !present(d.title) || !present(d.bodyText))
            return false;
    }
    return true;
}

// Each value is percent-encoded so reserved characters cannot break the query; for example, a
// clientId "a&b" becomes "a%26b". A missing caseId or sourceId yields an empty parameter rather
// than dropping it.
QString translationRevisionPath(const NotificationEvent &event)
{
    auto encoded = [](const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    return QStringLiteral("/app/approved-knowledge?tab=translation&caseId=%1&clientId=%2&translationId=%3")
        .arg(encoded(event.caseId.value_or(QString())), encoded(event.clientId), encoded(event.sourceId.value_or(QString())));
}

ApprovalPanel::ApprovalPanel(ui::ViewHost &view, NotificationEventService &events, const core::Localization &texts,
                             QString idPrefix)
    : m_view(view), m_events(events), m_texts(texts), m_idPrefix(std::move(idPrefix))
{
}

// Coroutines still in flight hold a copy of m_alive. Setting it to false here makes them return
// without touching this destroyed panel.
ApprovalPanel::~ApprovalPanel()
{
    *m_alive = false;
}

// Per-record UI state (editor, instruction, messages, reload flags) survives when the same id is
// handed in again and is reset only for a different id. The re-review tick is always cleared, and
// bumping m_generation makes any pending reload or revise result for the previous copy be
// discarded.
void ApprovalPanel::setEvent(NotificationEvent event)
{
    if (event.id != m_event.id) {
        m_editorOpen = false;
        m_instruction.clear();
        m_error.clear();
        m_info.clear();
        m_reloadRequired = false;
        m_refreshed = false;
    }
    m_event = std::move(event);
    m_reReviewed = false;
    ++m_generation;
    m_view.invalidate();
}

// onBusyChanged fires only when busy() actually changes value, so moving between two running
// states that busy() rates alike does not notify.
void ApprovalPanel::setRunning(Running running)
{
    const bool wasBusy = busy();
    m_running = running;
    if (wasBusy != busy() && onBusyChanged)
        onBusyChanged(busy());
    m_view.invalidate();
}

// After a reload (m_refreshed), approval stays blocked until the re-review checkbox is ticked.
// While a reload is outstanding or has failed (m_reloadRequired), approval is blocked entirely.
bool ApprovalPanel::canSubmitApproval() const
{
    return m_right.canApprove() && isApprovableEvent(m_event) && !running() && !m_editorOpen && !m_reloadRequired &&
           (!m_refreshed || m_reReviewed);
}

void ApprovalPanel::approve()
{
    // Rechecks the same condition that disables the button, so a call arriving while approval is
    // not allowed does nothing.
    if (!canSubmitApproval())
        return;
    // Exactly the copy on screen: its id and both digests, nothing read afterwards.
    const QString eventId = m_event.id;
    const QString requestHash = m_event.requestHash;
    const QString contentHash = m_event.approvalContentHash;
    m_error.clear();
    m_info.clear();
    setRunning(Running::Approve);
    // The coroutine is a capture-less lambda that takes everything by value. Parameters are copied
    // into the coroutine frame, whereas captures would live in the temporary lambda object, which
    // is gone once the first suspension hands control back here.
    [](ApprovalPanel *self, std::shared_ptr<bool> alive, QString eventId, QString requestHash,
       QString contentHash) -> QCoro::Task<> {
        std::optional<NotificationEvent> approved;
        QString error;
        bool conflict = false;
        try {
            approved = co_await self->m_events.approveEvent(eventId, requestHash, contentHash);
        } catch (const std::exception &e) {
            const auto *apiError = dynamic_cast<const core::ApiError *>(&e);
            // Only an ApiError with status 409 is treated as a conflict; any other exception just
            // leaves its message to be shown.
            conflict = apiError && apiError->status() == 409;
            error = approvalErrorMessage(e, self->m_texts);
        }
        // If the panel was destroyed while waiting, self is dangling, so nothing after this check
        // may run.
        if (!*alive)
            co_return;
        // Running is cleared before the conflict reload because reload() returns at once while any
        // action is running.
        self->setRunning(Running::None);
        // On success the panel keeps the copy it had; what follows is left to the onApproved
        // callback.
        if (approved) {
            if (self->onApproved)
                self->onApproved(*approved);
            co_return;
        }
        self->m_error = error;
        // On a conflict the error stays visible and the current record is fetched. A successful
        // reload clears the error and then requires re-review before another approval.
        if (conflict)
            self->reload();
    }(this, m_alive, eventId, requestHash, contentHash);
}

void ApprovalPanel::reload()
{
    // Nothing happens while another action runs or when no event has been handed in.
    if (running() || m_event.id.isEmpty())
        return;
    // m_reloadRequired is set before the request and cleared only on success, so a failed reload
    // keeps approval blocked and the reload button offered. m_refreshed stays set, so the
    // re-review tick is needed afterwards.
    m_reloadRequired = true;
    m_refreshed = true;
    m_reReviewed = false;
    m_editorOpen = false;
    m_info.clear();
    setRunning(Running::Reload);
    [](ApprovalPanel *self, std::shared_ptr<bool> alive, QString eventId, quint64 generation) -> QCoro::Task<> {
        std::optional<NotificationEvent> fresh;
        bool wrongRecord = false;
        try {
            // The reply is accepted only if it carries the requested id. A different id is
            // reported as a wrong record, and any exception as a plain failure.
            NotificationEvent read = co_await self->m_events.event(eventId);
            if (read.id == eventId)
                fresh = std::move(read);
            else
                wrongRecord = true;
        } catch (const std::exception &) {
        }
        if (!*alive)
            co_return;
        self->setRunning(Running::None);
        if (generation != self->m_generation)
            co_return; // another event was handed in meanwhile; its own state stands
        if (!fresh) {
            // In the wrong-record case, its own sentence is put before the general failure text,
            // separated by a space.
            self->m_error = wrongRecord ? kReloadWrongRecord + u' ' + kReloadFailed : kReloadFailed;
            co_return;
        }
        self->m_event = std::move(*fresh);
        self->m_reloadRequired = false;
        self->m_error.clear();
        // The notice depends on the fresh status: a record that still waits asks for a new,
        // separate approval, and any other status says the record no longer waits.
        self->m_info = awaitsApproval(self->m_event.status) ? kReloadedChanged : kReloadedNotWaiting;
        // The fresh copy counts as new content, so a later result started against the old
        // generation is dropped.
        ++self->m_generation;
        if (self->onReloaded)
            self->onReloaded(self->m_event);
        // The info notice carries an id and tabindex -1 in render(), so focus can be moved onto it
        // once it is drawn.
        focusAfterRender(self->m_view, self->id(QStringLiteral("info")));
    }(this, m_alive, m_event.id, m_generation);
}

void ApprovalPanel::revise()
{
    const QString instruction = m_instruction.trimmed();
    // The trimmed instruction must be 2 to 2000 characters long, so " a " (one character after
    // trimming) is ignored. The right to approve and m_revisionAllowed are required as well.
    if (running() || !m_right.canApprove() || !m_revisionAllowed || instruction.size() < 2 ||
        instruction.size() > kInstructionLimit)
        return;
    // One key per (event, request): a repeat after a lost answer returns the earlier revision.
    if (m_revisionKey.isEmpty() || m_revisionKeyEvent != m_event.id || m_revisionKeyInstruction != instruction) {
        // A new key is made when there is none, when the event differs or when the instruction
        // text differs. Editing the instruction therefore counts as a new request, while a retry
        // with unchanged text reuses the key.
        m_revisionKey = makeIdempotencyKey(QStringLiteral("norvak-notification-revision"));
        m_revisionKeyEvent = m_event.id;
        m_revisionKeyInstruction = instruction;
    }
    m_error.clear();
    m_info.clear();
    setRunning(Running::Revise);
    [](ApprovalPanel *self, std::shared_ptr<bool> alive, QString eventId, QString instruction, QString requestHash,
       QString contentHash, QString key, quint64 generation) -> QCoro::Task<> {
        std::optional<NotificationEvent> revised;
        QString error;
        try {
            // The request carries the digests of the copy on screen together with the key.
            NotificationEvent answer =
                co_await self->m_events.reviseEvent(eventId, instruction, requestHash, contentHash, key);
            // Only an answer for the same id that still waits for approval is applied. Anything
            // else leaves the shown copy untouched and reports the revision as unverified.
            if (answer.id == eventId && awaitsApproval(answer.status))
                revised = std::move(answer);
            else
                error = kRevisionUnverified;
        } catch (const std::exception &e) {
            // The failure message falls back to kRevisionFailed, which invites a retry; that retry
            // reuses the same key.
            error = notificationErrorMessage(e, kRevisionFailed, self->m_texts);
        }
        if (!*alive)
            co_return;
        self->setRunning(Running::None);
        if (generation != self->m_generation)
            co_return;
        if (!revised) {
            self->m_error = error;
            co_return;
        }
        // The revised text replaces the shown copy. The key is cleared so the next revision gets a
        // fresh one, and m_generation is bumped so older results are dropped.
        self->m_event = std::move(*revised);
        self->m_editorOpen = false;
        self->m_instruction.clear();
        self->m_revisionKey.clear();
        ++self->m_generation;
        if (self->onRevised)
            self->onRevised(self->m_event);
    }(this, m_alive, m_event.id, instruction, m_event.requestHash, m_event.approvalContentHash, m_revisionKey,
      m_generation);
}

// Each delivery gets its own labelled section. A blank destination, title or body is shown as a
// missing-item line rather than left out, so gaps are visible before approval.
Node ApprovalPanel::deliveryBlock(const ApprovalDelivery &delivery) const
{
    const QString heading = core::channelLabel(delivery.channel) + QStringLiteral(" teslimat önizlemesi");
    Node block = el(QStringLiteral("section"))
                     .cls(QStringLiteral("approval-panel__delivery"))
                     .attr(QStringLiteral("aria-label"), heading)
                     .child(el(QStringLiteral("h4")).cls(QStringLiteral("approval-panel__delivery-title")).add(heading));
    Node facts = el(QStringLiteral("dl")).cls(QStringLiteral("approval-panel__facts"));
    facts.child(el(QStringLiteral("dt")).add(QStringLiteral("Alıcı")));
    if (present(delivery.destination))
        facts.child(el(QStringLiteral("dd")).add(core::formatRecipientForDisplay(delivery.destination->trimmed())));
    else
        facts.child(el(QStringLiteral("dd"))
                        .cls(QStringLiteral("approval-panel__missing"))
                        .add(QStringLiteral("Alıcı bilgisi eksik; gönderim öncesinde tamamlanmalı.")));
    block.child(std::move(facts));
    if (present(delivery.title))
        block.child(plainText(QStringLiteral("p"), QStringLiteral("approval-panel__delivery-subject"), *delivery.title));
    else
        block.child(el(QStringLiteral("p"))
                        .cls(QStringLiteral("approval-panel__missing"))
                        .add(QStringLiteral("Teslimat konusu hazırlanmadı.")));
    if (present(delivery.bodyText))
        block.child(plainText(QStringLiteral("p"), QStringLiteral("approval-panel__text"), *delivery.bodyText));
    else
        block.child(el(QStringLiteral("p"))
                        .cls(QStringLiteral("approval-panel__missing"))
                        .add(QStringLiteral("Teslimat metni hazırlanmadı.")));
    return block;
}

// The submit button is enabled only with at least 2 trimmed characters, matching revise(). The
// upper bound is kept by maxLength and by truncating input in the change handler.
Node ApprovalPanel::revisionEditor()
{
    const QString fieldId = id(QStringLiteral("instruction"));
    FieldProps props;
    props.id = fieldId;
    props.label = QStringLiteral("Revizyon isteği");
    props.value = m_instruction;
    props.placeholder = QStringLiteral("Örneğin: Metni kısalt, duruşma tarihini daha açık yaz.");
    props.maxLength = kInstructionLimit;
    props.disabled = running();
    const bool enabled = !running() && m_instruction.trimmed().size() >= 2;
    return el(QStringLiteral("section"))
        .cls(QStringLiteral("approval-panel__editor"))
        .attr(QStringLiteral("aria-labelledby"), id(QStringLiteral("editor-title")))
        .child(el(QStringLiteral("h4")).id(id(QStringLiteral("editor-title"))).add(QStringLiteral("AI ile revize et")))
        .child(el(QStringLiteral("p"))
                   .cls(QStringLiteral("approval-panel__hint"))
                   .add(QStringLiteral("Değiştirmek istediğiniz kısmı yazın. Başarılı her revizyon 1 özetleme kredisi "
                                       "kullanır; yeni metin ayrıca onayınızı bekler.")))
        .child(textAreaField(props,
                             [this](const ui::Event &e) {
                                 // left() cuts any longer value to the limit, whatever the field
                                 // itself allows.
                                 m_instruction = e.value.left(kInstructionLimit);
                                 m_view.invalidate();
                             },
                             3))
        .child(withChildren(el(QStringLiteral("div")).cls(QStringLiteral("approval-panel__actions")),
                            {button(QStringLiteral("Vazgeç"),
                                    [this](const ui::Event &) {
                                        if (running())
                                            return;
                                        // Cancelling keeps the typed instruction, and focus
                                        // returns to the button that opened the editor.
                                        m_editorOpen = false;
                                        m_view.invalidate();
                                        focusAfterRender(m_view, id(QStringLiteral("revise")));
                                    },
                                    buttonOptions(ButtonKind::Ghost, running())),
                             button(m_running == Running::Revise ? QStringLiteral("Revize ediliyor…")
                                                                 : QStringLiteral("AI ile revize et · 1 özet kredisi"),
                                    [this](const ui::Event &) { revise(); },
                                    buttonOptions(ButtonKind::Primary, !enabled, id(QStringLiteral("revise-submit"))))}));
}

// Builds the whole panel from current state on every render: heading, text, schedule, delivery
// previews, status notices, the optional re-review checkbox and editor, then the action row.
Node ApprovalPanel::render()
{
    Node panel = el(QStringLiteral("section"))
                     .cls(m_dialog ? QStringLiteral("approval-panel approval-panel--dialog") : QStringLiteral("approval-panel"))
                     .attr(QStringLiteral("aria-labelledby"), id(QStringLiteral("title")))
                     .attr(QStringLiteral("aria-busy"), running() ? QStringLiteral("true") : QStringLiteral("false"));
    // In a dialog the dialog's own heading names it; the panel keeps an (invisible) name.
    if (m_dialog)
        panel.child(srOnly(kTitle).id(id(QStringLiteral("title"))));
    else
        panel.child(el(QStringLiteral("h3")).cls(QStringLiteral("approval-panel__title")).id(id(QStringLiteral("title"))).add(kTitle));
    panel.child(el(QStringLiteral("p")).cls(QStringLiteral("approval-panel__intro")).add(kIntro));

    Node content = el(QStringLiteral("div")).cls(QStringLiteral("approval-panel__content"));
    content.child(el(QStringLiteral("h4")).cls(QStringLiteral("approval-panel__label")).add(QStringLiteral("İncelenecek metin")));
    content.child(plainText(QStringLiteral("p"), QStringLiteral("approval-panel__subject"), m_event.subject));
    content.child(plainText(QStringLiteral("p"), QStringLiteral("approval-panel__text"), m_event.body));
    // When no schedule is set, or the formatter yields its empty-date text, the line reads "Onay
    // sonrasında" instead of a time.
    const QString schedule = m_event.scheduledAt ? core::formatIstanbulDateTime(QJsonValue(*m_event.scheduledAt)) : QString();
    content.child(el(QStringLiteral("p"))
                      .cls(QStringLiteral("approval-panel__schedule"))
                      .add(QStringLiteral("Planlanan gönderim: "))
                      .child(el(QStringLiteral("strong"))
                                 .add(schedule.isEmpty() || schedule == core::kEmptyDateText
                                          ? QStringLiteral("Onay sonrasında")
                                          : schedule + QStringLiteral(" (Türkiye saati)"))));
    panel.child(std::move(content));

    Node deliveries = el(QStringLiteral("div")).cls(QStringLiteral("approval-panel__deliveries"));
    for (const ApprovalDelivery &d : m_event.approvalDeliveries)
        deliveries.child(deliveryBlock(d));
    panel.child(std::move(deliveries));

    // Status lines: the right, the record, a reload in progress, its outcome, the last failure.
    const bool approver = m_right.canApprove();
    if (!approver) {
        // A non-approver sees the rights object's own message while its check is pending or has
        // failed, with the danger tone only on failure; otherwise the fixed not-approver text is
        // shown.
        const QString why = m_right.checking() || m_right.verificationFailed() ? m_right.message() : kNotApprover;
        panel.child(notice(m_right.verificationFailed() ? Tone::Danger : Tone::Info, why));
    } else if (!isApprovableEvent(m_event) && !m_reloadRequired && m_running != Running::Reload) {
        panel.child(notice(Tone::Warning, kNotApprovable));
    }
    if (m_running == Running::Reload)
        panel.child(el(QStringLiteral("p")).attr(QStringLiteral("role"), QStringLiteral("status")).cls(QStringLiteral("approval-panel__status")).add(kReloading));
    if (!m_info.isEmpty())
        panel.child(notice(Tone::Warning, m_info).id(id(QStringLiteral("info"))).attr(QStringLiteral("tabindex"), QStringLiteral("-1")));
    if (!m_error.isEmpty())
        panel.child(notice(Tone::Danger, m_error));

    // The checkbox appears only after a successful reload of a record that still waits, and its
    // tick is what canSubmitApproval needs once m_refreshed is set.
    if (approver && m_refreshed && !m_reloadRequired && awaitsApproval(m_event.status)) {
        panel.child(checkboxField(id(QStringLiteral("rereview")), kReReviewLabel, m_reReviewed,
                                  [this](const ui::Event &e) {
                                      m_reReviewed = e.checked;
                                      m_view.invalidate();
                                  },
                                  {}, running()));
    }

    if (approver && m_editorOpen && m_revisionAllowed)
        panel.child(revisionEditor());

    std::vector<Node> actions;
    // The secondary action is supplied from outside, and its handler rechecks running() and run
    // before calling it.
    if (m_secondary) {
        actions.push_back(button(m_secondary->label,
                                 [this](const ui::Event &) {
                                     if (!running() && m_secondary && m_secondary->run)
                                         m_secondary->run();
                                 },
                                 buttonOptions(ButtonKind::Ghost, running(), id(QStringLiteral("secondary")))));
    }
    if (m_reloadRequired) {
        actions.push_back(button(QStringLiteral("Güncel içeriği yeniden yükle"), [this](const ui::Event &) { reload(); },
                                 buttonOptions(ButtonKind::Secondary, running(), id(QStringLiteral("reload")))));
    }
    if (approver && m_revisionAllowed && awaitsApproval(m_event.status) && !m_editorOpen) {
        // Translation-sourced events are revised on the translation page, so they get a link
        // instead of the inline editor. The link gets a click handler only when navigate is set;
        // otherwise only its "#"-prefixed href remains.
        if (m_event.sourceType == QStringLiteral("APPROVED_TRANSLATION")) {
            const QString path = translationRevisionPath(m_event);
            actions.push_back(linkButton(QStringLiteral("Çeviriyi revize et"), u'#' + path,
                                         navigate ? ui::Handler([this, path](const ui::Event &) { navigate(path); }) : ui::Handler(),
                                         buttonOptions(ButtonKind::Secondary)));
        } else {
            actions.push_back(button(QStringLiteral("Revize et"),
                                     [this](const ui::Event &) {
                                         if (running())
                                             return;
                                         m_editorOpen = true;
                                         m_view.invalidate();
                                         focusAfterRender(m_view, id(QStringLiteral("instruction")));
                                     },
                                     buttonOptions(ButtonKind::Secondary, running() || m_reloadRequired,
                                                   id(QStringLiteral("revise")))));
        }
    }
    if (approver) {
        // The label shows progress while approving and is shortened inside a dialog. The button is
        // disabled whenever canSubmitApproval() is false.
        const QString label = m_running == Running::Approve ? QStringLiteral("Onay kaydediliyor…")
                              : m_dialog                    ? QStringLiteral("Onayla")
                                                            : QStringLiteral("İncelenen içeriği onayla");
        actions.push_back(button(label, [this](const ui::Event &) { approve(); },
                                 buttonOptions(ButtonKind::Primary, !canSubmitApproval(), id(QStringLiteral("approve")))));
    }
    if (!actions.empty())
        panel.child(withChildren(el(QStringLiteral("div")).cls(QStringLiteral("approval-panel__actions")), std::move(actions)));
    return panel;
}

} // namespace norvak::notifications
