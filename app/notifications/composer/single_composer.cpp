/*
 * Drives the single-notification composer: choosing a client, case and content, requesting a
 * content preview, and saving the result as a draft, as a submission for approval, or as a draft
 * an approver then reviews. Impl holds the form, the three pickers, the loaded preferences and
 * office style, and a Running flag. render rebuilds the whole node tree from that state on each
 * call and wires handlers that call Impl's change, chooseClient, preparePreview and save, each of
 * which invalidates the view. Every background task gets the shared alive flag, which the
 * destructor clears, so a late completion returns without touching state. Both save buttons need
 * form.preview, so a preview must exist first; prefill builds a synthetic one from an existing
 * event.
 */
#include "app/notifications/composer/single_composer.h"

#include "app/core/format/formatters.h"
#include "app/core/format/istanbul_time.h"
#include "app/core/format/labels.h"
#include "app/notifications/composer/composer_pieces.h"
#include "app/records/documents/document_model.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/drop_zone.h"
#include "app/ui/components/fields.h"
#include "app/ui/view_host.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

namespace norvak::notifications {

using namespace ui;
using namespace ui::components;

namespace {

// These are user-facing messages; kNeedsInput is shown whenever preparePreview finds the client,
// the content or the channels missing.
const QString kSaveFailed = QStringLiteral("Bilgilendirme onay için kaydedilemedi.");
const QString kDraftFailed = QStringLiteral("Taslak kaydedilemedi.");
const QString kNeedsInput =
    QStringLiteral("Müvekkil, en az bir kanal ve seçilen içerik türüne uygun belge veya metin gereklidir.");
const QString kScheduleInPast = QStringLiteral("Planlanan gönderim zamanı gelecekte olmalıdır.");
// This comma-separated extension list is passed to the drop zone as its accept filter; the chosen
// file is still checked by checkUploadFile.
const QString kAccept = QStringLiteral(".pdf,.udf,.docx,.png,.jpg,.jpeg,.gif,.webp");

// A missing key or a non-string value yields an empty string, because QJsonValue::toString returns
// empty for those.
QString str(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString();
}

// A client with no name gets a numbered label built from its record id, so a picker entry is never
// blank.
QString clientDisplayName(const QJsonObject &client)
{
    const QString name = records::clientName(client);
    return name.isEmpty() ? QStringLiteral("Müvekkil #%1").arg(recordId(client.value(QLatin1String("id")))) : name;
}

// Returns the first of name, title and fileName that is not blank, trimmed. For example, {name: "
// ", title: " Report "} gives "Report". When none is usable, it falls back to a numbered label
// from the id.
QString documentName(const QJsonObject &d)
{
    for (const char *key : {"name", "title", "fileName"})
        if (!str(d, key).trimmed().isEmpty())
            return str(d, key).trimmed();
    return QStringLiteral("Belge #%1").arg(recordId(d.value(QLatin1String("id"))));
}

} // namespace

// Impl holds all composer state behind SingleComposer's pointer. Its form member is the one that
// SingleComposer::m_form refers to.
struct SingleComposer::Impl {
    // view is bound through this->deps, the member that is already filled because it is declared
    // before view. The moved-from parameter would be empty. Each picker gets its own id within the
    // same view.
    explicit Impl(ComposerDeps deps)
        : deps(std::move(deps)), view(*this->deps.ctx.view), clientPicker(view, QStringLiteral("composer-client")),
          casePicker(view, QStringLiteral("composer-case")), documentPicker(view, QStringLiteral("composer-document"))
    {
    }

    ComposerDeps deps;
    ViewHost &view;
    ComposerForm form;
    SearchablePicker clientPicker, casePicker, documentPicker;
    // Every coroutine receives a copy of this pointer. The destructor sets it to false, so a task
    // resuming afterwards returns before using self.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    Origin origin = Origin::New;
    // While this equals form.clientId, applyPreferences leaves the channels alone instead of
    // replacing them with the topic defaults. chooseClient clears it.
    QString keepChannelsFor; // a prefilled client whose channels are the event's own
    // These come from a prefilled event and act as fallbacks for the source fields in
    // composedInput when neither the preview, a document nor a case supplies one.
    QString draftSourceType, draftSourceId;

    // Preferences of the chosen client.
    quint64 prefsGeneration = 0;
    // prefsLoading disables the channel fieldset. prefsFailed only adds a hint; the channels stay
    // usable with nothing blocked.
    bool prefsLoading = false;
    bool prefsFailed = false;
    // This is empty from the start of each load until the current client's preferences arrive.
    std::optional<records::ClientPreferences> prefs;
    // Maps a channel to the reason it cannot be chosen. Its channels are rendered disabled and are
    // dropped from the selection.
    std::map<QString, QString> blocked;

    // The office style.
    bool styleRequested = false, styleLoading = false, styleFailed = false;
    // This stays empty when loading failed. render then shows a notice instead of the style
    // fieldset.
    std::optional<AiStyle> officeStyle;

    // Only one async action runs at a time. Any value other than None makes busy() true, which
    // locks the inputs and keeps preparePreview and save from starting another task.
    enum class Running { None, Preview, Save, Draft };
    Running running = Running::None;
    // fileMessage holds the rejection text from the last file dropped; it is cleared when a valid
    // file is chosen or the client changes.
    QString previewError, saveError, fileMessage;
    // This is the min attribute for the schedule input. It stays empty until the input first gets
    // focus.
    QString scheduleMin;

    // ---- reading the form ------------------------------------------------------------------------

    std::optional<QJsonObject> client() const
    {
        // With no client chosen, the snapshot is not consulted at all.
        if (form.clientId.isEmpty())
            return std::nullopt;
        return deps.ctx.snapshot->findClient(form.clientId);
    }

    QString language() const
    {
        // Precedence: the explicit override, then the client's preferredLanguage if
        // kNotificationLanguages contains it, then "tr-TR". A preferred language outside that list
        // falls back to "tr-TR".
        if (!form.languageOverride.isEmpty())
            return form.languageOverride;
        if (const auto c = client()) {
            const QString preferred = str(*c, "preferredLanguage");
            if (core::kNotificationLanguages.contains(preferred))
                return preferred;
        }
        return QStringLiteral("tr-TR");
    }

    bool approver() const { return deps.approvalRight().canApprove(); }
    // This is set through setApprovalBusy. When it is empty, only running decides whether the
    // composer is busy.
    std::function<bool()> approvalBusy;
    bool busy() const { return running != Running::None || (approvalBusy && approvalBusy()); }
    // This is false without a preview. It becomes true as soon as the editable text differs from
    // the preview's body, even by whitespace.
    bool edited() const { return form.preview && form.editableText != form.preview->bodyText; }

    // ---- preferences ------------------------------------------------------------------------------

    void applyEligibility(const std::vector<std::pair<QString, std::pair<bool, QString>>> &eligibility)
    {
        // A channel that is not selectable is recorded with its message, or with kChannelOptedOut
        // when the message is blank. Then any blocked channel is removed from the selection,
        // keeping the order of the rest.
        for (const auto &[channel, state] : eligibility)
            if (!state.first)
                blocked[channel] = state.second.trimmed().isEmpty() ? kChannelOptedOut : state.second;
        QStringList kept;
        for (const QString &c : form.channels)
            if (!blocked.count(c))
                kept << c;
        // The Channels change is signalled only when something was actually removed.
        if (kept != form.channels) {
            form.channels = kept;
            form.changed(ComposerChange::Channels);
        }
    }

    void applyPreferences()
    {
        if (!prefs)
            return;
        // Clearing first makes blocked reflect only these preferences, which also drops any blocks
        // a previous preview had added.
        blocked.clear();
        std::vector<std::pair<QString, std::pair<bool, QString>>> eligibility;
        for (const records::ChannelEligibility &e : prefs->eligibility)
            eligibility.push_back({e.channel, {e.selectable, e.message}});
        // Topic defaults replace the selection only when the user has not toggled any channel and
        // the current channels are not a prefilled event's own.
        if (!form.channelsTouched && keepChannelsFor != form.clientId) {
            const records::ChannelSet set = records::resolveTopicChannels(*prefs, composerTopic(form));
            QStringList chosen;
            // Iterating kChannels keeps chosen in the canonical order, so the comparison with
            // form.channels does not flag a change for order alone.
            for (const QString &c : core::kChannels)
                if (set.get(c))
                    chosen << c;
            if (chosen != form.channels) {
                form.channels = chosen;
                form.changed(ComposerChange::Channels);
            }
        }
        // Eligibility runs after the defaults, so a default channel that is not selectable is
        // removed again straight away.
        applyEligibility(eligibility);
    }

    void loadPreferences()
    {
        // Each call takes a new generation number. A task that finishes for an older generation
        // discards its result, so switching clients quickly never applies the first client's
        // preferences to the second.
        const quint64 generation = ++prefsGeneration;
        prefs.reset();
        blocked.clear();
        prefsFailed = false;
        // With no client there is nothing to load, and the loading flag is cleared so the channels
        // are not held disabled.
        if (form.clientId.isEmpty()) {
            prefsLoading = false;
            return;
        }
        prefsLoading = true;
        // The coroutine takes everything as parameters rather than lambda captures, so the values
        // live in its frame after the temporary lambda is gone. It is started here and not
        // awaited.
        [](Impl *self, std::shared_ptr<bool> alive, quint64 generation, QString clientId) -> QCoro::Task<> {
            records::NotificationService *service = self->deps.ctx.notifications;
            try {
                records::ClientPreferences loaded = co_await service->clientPreferencesCached(clientId);
                // alive is read before self, because self may already be destroyed.
                if (!*alive || generation != self->prefsGeneration)
                    co_return;
                self->prefs = loaded;
                self->prefsLoading = false;
                self->applyPreferences();
            } catch (...) {
                if (!*alive || generation != self->prefsGeneration)
                    co_return;
                self->prefsLoading = false;
                self->prefsFailed = true;
            }
            // Both the success path and the failure path reach this point only for the current
            // generation, and then redraw.
            self->view.invalidate();
        }(this, alive, generation, form.clientId);
    }

    void ensureStyle()
    {
        // The style is requested once per composer. After a failure, styleRequested stays true and
        // no retry is made.
        if (styleRequested)
            return;
        styleRequested = true;
        styleLoading = true;
        [](Impl *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
            CommunicationService *service = self->deps.communications;
            try {
                AiStyle style = co_await service->aiStyle();
                // A destroyed composer leaves the flags untouched; otherwise both outcomes clear
                // styleLoading below.
                if (!*alive)
                    co_return;
                self->officeStyle = style;
            } catch (...) {
                if (!*alive)
                    co_return;
                self->styleFailed = true;
            }
            self->styleLoading = false;
            self->view.invalidate();
        }(this, alive);
    }

    // ---- changes ---------------------------------------------------------------------------------

    void change(ComposerChange c)
    {
        // The topic is captured before the change. A content-mode switch reapplies the preferences
        // only when it moved the form to another topic.
        const QString topicBefore = composerTopic(form);
        form.changed(c);
        // Any edit clears the old preview and save errors, since they describe the previous input.
        previewError.clear();
        saveError.clear();
        if (c == ComposerChange::ContentMode && composerTopic(form) != topicBefore)
            applyPreferences();
        view.invalidate();
    }

    void chooseClient(const QString &id)
    {
        // Picking the same client again is a no-op, keeping the chosen case, document and loaded
        // preferences.
        if (id == form.clientId)
            return;
        // The case and document pickers are reset because they belonged to the previous client.
        // keepChannelsFor is cleared so the new client's topic defaults may apply.
        form.chooseClient(id);
        casePicker.reset();
        documentPicker.reset();
        fileMessage.clear();
        previewError.clear();
        saveError.clear();
        keepChannelsFor.clear();
        loadPreferences();
        view.invalidate();
    }

    // ---- the request ------------------------------------------------------------------------------

    // The input without the manual key as its source: keys are computed over this.
    EventInput composedInput(bool &fallsToKey) const
    {
        // The event is built from the current form. The text sent is the trimmed editable text,
        // not the original body.
        EventInput in;
        in.clientId = form.clientId;
        if (!form.caseId.isEmpty())
            in.caseId = form.caseId;
        // A document id stored in the form is sent only in document mode. In text mode it is left
        // out even if one remains set.
        in.documentId = form.documentMode ? form.documentId : QString();
        in.subject = subjectToSend(form);
        in.body = form.editableText.trimmed();
        in.channels = orderedChannels(form.channels);
        // A recipient is recorded only for channels where recipientFor finds a non-empty address
        // for the chosen client.
        if (const auto c = client())
            for (const QString &channel : in.channels)
                if (const QString to = recipientFor(*c, channel); !to.isEmpty())
                    in.recipients.insert(channel, to);
        const ContentPreview *p = form.preview ? &*form.preview : nullptr;
        // sourceType precedence: the preview's own value, then DOCUMENT, CASE, the prefilled
        // draft's type, then MANUAL. For example, text mode with case "12" and a preview lacking
        // sourceType gives CASE.
        in.sourceType = p && !p->sourceType.isEmpty() ? p->sourceType
                        : !in.documentId.isEmpty()    ? QStringLiteral("DOCUMENT")
                        : !form.caseId.isEmpty()      ? QStringLiteral("CASE")
                        : !draftSourceType.isEmpty()  ? draftSourceType
                                                      : QStringLiteral("MANUAL");
        // sourceId follows the same precedence. Its last fallback is form.draftId, which is empty
        // for a new notification.
        in.sourceId = p && !p->sourceId.isEmpty() ? p->sourceId
                      : !in.documentId.isEmpty()  ? in.documentId
                      : !form.caseId.isEmpty()    ? form.caseId
                      : !draftSourceId.isEmpty()  ? draftSourceId
                                                  : form.draftId;
        // The caller learns that no source id was found, so save can use the manual key as the
        // source afterwards.
        fallsToKey = in.sourceId.isEmpty();
        in.scheduledAt = form.scheduledAt;
        return in;
    }

    // Flattens the event into one JSON object. save computes the manual and draft keys over it.
    static QJsonObject contentOf(const EventInput &in)
    {
        QJsonObject recipients;
        for (auto it = in.recipients.begin(); it != in.recipients.end(); ++it)
            recipients.insert(it.key(), it.value());
        return QJsonObject{{"clientId", in.clientId},
                           {"caseId", in.caseId},
                           {"documentId", in.documentId},
                           {"subject", in.subject},
                           {"body", in.body},
                           {"channels", QJsonArray::fromStringList(in.channels)},
                           {"recipients", recipients},
                           {"sourceType", in.sourceType},
                           {"sourceId", in.sourceId},
                           {"scheduledAt", in.scheduledAt}};
    }

    // The schedule as an instant later than now; a message when it is not.
    QString scheduleProblem() const
    {
        // An empty schedule means no scheduled time, so there is nothing to check.
        if (form.scheduledAt.trimmed().isEmpty())
            return {};
        try {
            // parseSchedule may throw an ApiError, and its user message is returned. An unparsable
            // value, or an instant not strictly after nowMs, gives kScheduleInPast; a time exactly
            // equal to now is rejected.
            const auto iso = parseSchedule(form.scheduledAt);
            const auto at = iso ? core::parseInstant(*iso) : std::nullopt;
            if (!at || at->toMSecsSinceEpoch() <= deps.nowMs())
                return kScheduleInPast;
        } catch (const core::ApiError &e) {
            return e.userMessage();
        }
        return {};
    }

    bool primaryEnabled() const
    {
        // Besides the inputs, the approval right must have finished checking and been verified. A
        // saved event must still be a DRAFT.
        const ApprovalRight right = deps.approvalRight();
        // Length checks block only while the text is unedited, since they were computed for the
        // preview's body. Once edited, only the lines rendered under the text reflect the new
        // length.
        return !busy() && !right.checking() && !right.verificationFailed() && form.preview &&
               !(form.preview && !edited() && lengthBlocks(form.preview->lengthChecks, form.channels)) &&
               !form.editableText.trimmed().isEmpty() && !form.channels.isEmpty() &&
               (!form.saved || form.saved->status == QLatin1String("DRAFT"));
    }

    bool draftEnabled() const
    {
        // Saving a draft needs the same inputs as the primary action, but no settled approval
        // right and no length check.
        return !busy() && form.preview && !form.editableText.trimmed().isEmpty() && !form.channels.isEmpty() &&
               (!form.saved || form.saved->status == QLatin1String("DRAFT"));
    }

    void preparePreview()
    {
        // No preview starts while another action or the approval panel is busy.
        if (busy())
            return;
        // Document mode needs either a stored document or a chosen file. Text mode needs a
        // non-blank body.
        const bool hasContent = form.documentMode ? (!form.documentId.isEmpty() || !form.filePath.isEmpty())
                                                  : !form.body.trimmed().isEmpty();
        if (form.clientId.isEmpty() || !hasContent || form.channels.isEmpty()) {
            previewError = kNeedsInput;
            view.invalidate();
            return;
        }
        PreviewInput in;
        if (form.documentMode) {
            in.filePath = form.filePath;
            // A chosen file takes precedence, and the document id is blanked then, matching
            // previewParts' order.
            in.documentId = form.filePath.isEmpty() ? form.documentId : QString();
        } else {
            in.message = form.body;
        }
        in.clientId = form.clientId;
        in.caseId = form.caseId;
        in.summarize = effectiveSummarise(form, language());
        in.targetLanguage = language();
        // Style fields are sent only for an approver whose override differs from the office style.
        // If the office style never loaded, any override is sent.
        if (approver() && form.styleOverride && !(officeStyle && form.styleOverride->sameAs(*officeStyle))) {
            in.stylePreset = form.styleOverride->tonePreset;
            in.styleInstruction = form.styleOverride->customInstruction;
        }
        // The key is computed from the same fields that are sent, and the result is passed through
        // as the Idempotency-Key header.
        const QString key = form.previewKey.keyFor(QJsonObject{{"file", in.filePath},
                                                               {"documentId", in.documentId},
                                                               {"message", in.message},
                                                               {"clientId", in.clientId},
                                                               {"caseId", in.caseId},
                                                               {"summarize", in.summarize},
                                                               {"language", in.targetLanguage},
                                                               {"stylePreset", in.stylePreset},
                                                               {"styleInstruction", in.styleInstruction}});
        // running is set before the task starts, so the next render already shows the form as
        // locked.
        running = Running::Preview;
        previewError.clear();
        view.invalidate();
        [](Impl *self, std::shared_ptr<bool> alive, PreviewInput in, QString key) -> QCoro::Task<> {
            PreviewService *service = self->deps.previews;
            try {
                ContentPreview preview = co_await service->prepareCommunicationPreview(in, key);
                if (!*alive)
                    co_return;
                // The editable text is replaced by the new body, discarding earlier edits, so
                // edited() is false again.
                self->form.preview = preview;
                self->form.editableText = preview.bodyText;
                std::vector<std::pair<QString, std::pair<bool, QString>>> eligibility;
                for (const PreviewEligibility &e : preview.channelEligibility)
                    eligibility.push_back({e.channel, {e.selectable, e.message}});
                // The preview's eligibility is added to blocked without clearing it. Blocks from
                // the preferences stay in place.
                self->applyEligibility(eligibility);
                self->form.changed(ComposerChange::NewPreview);
            } catch (const std::exception &e) {
                if (!*alive)
                    co_return;
                self->previewError = notificationErrorMessage(e, kPreviewFailed, self->deps.texts());
            }
            // After success or a handled error, the lock is released and the view redrawn.
            self->running = Running::None;
            self->view.invalidate();
        }(this, alive, in, key);
    }

    void save(bool asDraft)
    {
        // This repeats the enabled checks the buttons use, since the handler can still be reached
        // when they fail.
        if (busy() || (asDraft ? !draftEnabled() : !primaryEnabled()))
            return;
        // The schedule is validated before any keys are made or any request is sent.
        if (const QString problem = scheduleProblem(); !problem.isEmpty()) {
            saveError = problem;
            view.invalidate();
            return;
        }
        bool fallsToKey = false;
        EventInput in = composedInput(fallsToKey);
        const QJsonObject content = contentOf(in);
        // Both keys are made over the same content, which does not yet hold the manual key.
        const QString manualKey = form.manualKey.keyFor(content);
        const QString draftKey = form.draftKey.keyFor(content);
        // The manual key is the source of a notification with no other source; it is taken after
        // the keys were made, never folded into what they are made over.
        if (fallsToKey)
            in.sourceId = manualKey;
        // The approver status is taken at click time. The task uses that value even if the right
        // changes while it runs.
        const bool asApprover = approver();
        running = asDraft ? Running::Draft : Running::Save;
        saveError.clear();
        view.invalidate();
        [](Impl *self, std::shared_ptr<bool> alive, EventInput in, QString manualKey, QString draftKey, bool asDraft,
           bool asApprover) -> QCoro::Task<> {
            NotificationEventService *events = self->deps.events;
            // The draft id is read once when the task starts, so the branch below depends on the
            // state at that moment.
            const QString draftId = self->form.draftId;
            try {
                NotificationEvent saved;
                // A draft save, or any save by an approver, creates or updates a draft. The
                // approver then reviews the waiting copy in the approval panel that render adds.
                if (asDraft || asApprover) {
                    if (!draftId.isEmpty())
                        saved = co_await events->updateDraftEvent(draftId, in);
                    else
                        saved = co_await events->createDraftEvent(in, draftKey);
                    if (!*alive)
                        co_return;
                    self->form.draftId = saved.id;
                } else if (!draftId.isEmpty()) {
                    NotificationEvent updated = co_await events->updateDraftEvent(draftId, in);
                    if (!*alive)
                        co_return;
                    if (!isDigest(updated.requestHash))
                        throw checkFailure(QStringLiteral("Güncel taslak doğrulanamadı; yeniden açıp inceleyin."));
                    saved = co_await events->submitDraftEvent(updated.id, updated.requestHash);
                    if (!*alive)
                        co_return;
                    // The draft id is cleared after submitting, so a later save does not try to
                    // update the submitted event.
                    self->form.draftId.clear();
                } else {
                    // With no draft, a manual event is created under the manual key.
                    saved = co_await events->createManualEvent(in, manualKey);
                    if (!*alive)
                        co_return;
                }
                // Storing the result makes render show the result box. Both save buttons stay
                // disabled unless its status is DRAFT.
                self->form.saved = saved;
                // The outcome is announced where the user's attention goes next.
                focusAfterRender(self->view, QStringLiteral("composer-result"));
                if (self->deps.markListsStale)
                    self->deps.markListsStale();
            } catch (const std::exception &e) {
                if (!*alive)
                    co_return;
                // The fallback message depends on which button started the save.
                self->saveError = notificationErrorMessage(e, asDraft ? kDraftFailed : kSaveFailed, self->deps.texts());
            }
            self->running = Running::None;
            self->view.invalidate();
        }(this, alive, in, manualKey, draftKey, asDraft, asApprover);
    }

    // The panel's answer (approved, revised, reloaded) replaces the saved event.
    void replaceSaved(NotificationEvent event)
    {
        // Any status other than DRAFT or PENDING_APPROVAL counts as decided. The draft id is
        // dropped then, so the form no longer points at that event.
        const bool approvedNow =
            event.status != QLatin1String("DRAFT") && event.status != QLatin1String("PENDING_APPROVAL");
        form.saved = std::move(event);
        if (approvedNow)
            form.draftId.clear();
        if (deps.markListsStale)
            deps.markListsStale();
        view.invalidate();
    }
};

// m_form is a reference to the form held inside Impl, valid for as long as d owns it.
SingleComposer::SingleComposer(ComposerDeps deps) : d(std::make_unique<Impl>(std::move(deps))), m_form(d->form) {}

void SingleComposer::setApprovalBusy(std::function<bool()> busy)
{
    d->approvalBusy = std::move(busy);
}

// alive is cleared before Impl is destroyed, so tasks still pending return when they resume.
SingleComposer::~SingleComposer()
{
    *d->alive = false;
}

void SingleComposer::prefill(const NotificationEvent &e, Origin origin)
{
    // Fills the form from an existing event, without a new preview request.
    Impl &s = *d;
    s.origin = origin;
    ComposerForm &f = s.form;
    f.clientId = e.clientId;
    f.caseId = e.caseId.value_or(QString());
    f.documentId = e.documentId.value_or(QString());
    f.subject = e.subject;
    f.body = e.body;
    f.channels = orderedChannels(e.channels);
    // A scheduled time is kept only for drafts, converted to the Istanbul input format the
    // datetime-local field uses.
    f.scheduledAt =
        origin == Origin::Draft && e.scheduledAt ? core::toIstanbulInputValue(QJsonValue(*e.scheduledAt)) : QString();
    // Document mode is chosen only when the event's sourceType is DOCUMENT.
    f.documentMode = e.sourceType.value_or(QString()) == QLatin1String("DOCUMENT");
    f.editableText = e.body;
    // The synthetic preview makes the save buttons usable at once. Its source fields follow a
    // precedence like composedInput's and end with the event's own id.
    ContentPreview synthetic;
    synthetic.bodyText = e.body;
    synthetic.sourceType = e.sourceType   ? *e.sourceType
                           : e.documentId ? QStringLiteral("DOCUMENT")
                           : e.caseId     ? QStringLiteral("CASE")
                                          : QStringLiteral("MANUAL");
    synthetic.sourceId = e.sourceId ? *e.sourceId : e.documentId ? *e.documentId : e.caseId ? *e.caseId : e.id;
    f.preview = synthetic;
    // Only a draft keeps its id, so saving it updates that draft. Any other origin saves as a new
    // notification.
    f.draftId = origin == Origin::Draft ? e.id : QString();
    s.draftSourceType = e.sourceType.value_or(QString());
    s.draftSourceId = e.sourceId.value_or(QString());
    // This keeps the event's own channels when the preferences below arrive.
    s.keepChannelsFor = e.clientId;
    // The pickers show the chosen entries. A case is labelled by number, or by caseNumber when
    // number is empty.
    if (const auto c = s.client())
        s.clientPicker.setChosen(e.clientId, clientDisplayName(*c));
    if (!f.caseId.isEmpty())
        if (const auto k = s.deps.ctx.snapshot->findCase(f.caseId))
            s.casePicker.setChosen(f.caseId, str(*k, "number").isEmpty() ? str(*k, "caseNumber") : str(*k, "number"));
    // Every document is scanned for the matching id; if none matches, the document picker shows
    // nothing chosen.
    if (!f.documentId.isEmpty())
        for (const QJsonValue &v : s.deps.documents())
            if (recordId(v.toObject().value(QLatin1String("id"))) == f.documentId)
                s.documentPicker.setChosen(f.documentId, documentName(v.toObject()));
    // Preferences are still loaded, which fills blocked and may drop event channels that are not
    // selectable.
    s.loadPreferences();
    s.view.invalidate();
}

Node SingleComposer::render()
{
    // Builds the tree from Impl's state on every call. Handlers capture s by reference and are
    // replaced on the next render.
    Impl &s = *d;
    ComposerForm &f = s.form;
    const ApprovalRight right = s.deps.approvalRight();
    const bool approver = right.canApprove();
    // locked is applied to nearly every input, so nothing can change while a request or the
    // approval panel is busy.
    const bool locked = s.busy();
    const auto client = s.client();
    const QString language = s.language();
    const bool summarise = effectiveSummarise(f, language);

    // The form's submit handler does nothing. Saving happens only through the buttons' click
    // handlers.
    Node form = el(QStringLiteral("form"))
                    .cls(QStringLiteral("composer-form"))
                    .attr(QStringLiteral("aria-label"), QStringLiteral("Tekli bilgilendirme"))
                    .attr(QStringLiteral("novalidate"), QString())
                    .on(QStringLiteral("submit"), [](const Event &) {});

    // 1. client
    std::vector<PickerOption> clientOptions;
    // Each option's last field joins phone, email and WhatsApp number with spaces as extra text
    // for the picker.
    for (const QJsonValue &v : s.deps.clients()) {
        const QJsonObject c = v.toObject();
        clientOptions.push_back({recordId(c.value(QLatin1String("id"))), clientDisplayName(c),
                                 contactDescription(c, QStringLiteral("İletişim bilgisi eklenmemiş")),
                                 str(c, "phone") + u' ' + str(c, "email") + u' ' + str(c, "whatsappPhone")});
    }
    s.clientPicker.onChoose = [&s](const QString &id) { s.chooseClient(id); };
    form.child(s.clientPicker.render(
        {QStringLiteral("Müvekkil"), QStringLiteral("Müvekkil adı, e-posta veya telefon ara"),
         QStringLiteral("Müvekkil adı, e-posta veya telefonla arayın."), QStringLiteral("Henüz müvekkil bulunmuyor."),
         QStringLiteral("Aramanızla eşleşen müvekkil bulunamadı."), true},
        clientOptions, locked));

    // 2. language
    if (client) {
        FieldProps lang;
        lang.id = QStringLiteral("composer-language");
        lang.label = QStringLiteral("Bilgilendirme dili");
        lang.value = language;
        lang.hint = QStringLiteral("Varsayılan: müvekkilin kayıtlı dili. Bu gönderim için değiştirebilirsiniz.");
        lang.disabled = locked;
        form.child(selectField(lang,
                               {{QStringLiteral("tr-TR"), QStringLiteral("Türkçe")},
                                {QStringLiteral("ru-RU"), QStringLiteral("Rusça")},
                                {QStringLiteral("en-US"), QStringLiteral("İngilizce")}},
                               [&s](const Event &e) {
                                   // The chosen language is stored as an override, which
                                   // language() prefers over the client's setting.
                                   s.form.languageOverride = e.value;
                                   s.change(ComposerChange::Language);
                               }));
    }

    // 3. case
    const QJsonArray clientCases = casesOfClient(s.deps.cases(), f.clientId);
    std::vector<PickerOption> caseOptions;
    for (const QJsonValue &v : clientCases) {
        const QJsonObject k = v.toObject();
        // The case number falls back to caseNumber when number is empty, the same rule prefill
        // uses.
        const QString number = str(k, "number").isEmpty() ? str(k, "caseNumber") : str(k, "number");
        caseOptions.push_back(
            {recordId(k.value(QLatin1String("id"))), number,
             (client ? clientDisplayName(*client) : QString()) + QStringLiteral(" · ") + str(k, "court"),
             str(k, "court")});
    }
    // Choosing a case clears the document, since the document list depends on the chosen case.
    s.casePicker.onChoose = [&s](const QString &id) {
        s.form.caseId = id;
        s.form.documentId.clear();
        s.documentPicker.reset();
        s.change(ComposerChange::Case);
    };
    form.child(s.casePicker.render({QStringLiteral("Dava (isteğe bağlı)"),
                                    QStringLiteral("Dava numarası, müvekkil veya mahkeme ara"),
                                    QStringLiteral("İsteğe bağlı: Müvekkil seçtikten sonra ilgili davayı arayın."),
                                    client ? QStringLiteral("Bu müvekkile bağlı dava bulunmuyor.")
                                           : QStringLiteral("Dava seçeneklerini görmek için önce müvekkil seçin."),
                                    QStringLiteral("Aramanızla eşleşen dava bulunamadı.")},
                                   caseOptions, locked || !client));

    // 4. subject
    FieldProps subject;
    subject.id = QStringLiteral("composer-subject");
    subject.label = QStringLiteral("Başlık (isteğe bağlı)");
    subject.value = f.subject;
    subject.maxLength = kSubjectLimit;
    subject.hint = QStringLiteral("Boş bırakırsanız başlık hazırlanan içerikten oluşturulur.");
    subject.disabled = locked;
    form.child(textField(subject, [&s](const Event &e) {
        // Input is cut to kSubjectLimit as well as limited by maxLength, so a longer value cannot
        // reach the form.
        s.form.subject = e.value.left(kSubjectLimit);
        s.change(ComposerChange::Subject);
    }));

    // 5. content
    Node content = el(QStringLiteral("fieldset")).cls(QStringLiteral("composer-content"));
    content.child(el(QStringLiteral("legend")).cls(QStringLiteral("field__label")).add(QStringLiteral("İçerik")));
    Node modes = el(QStringLiteral("div"))
                     .cls(QStringLiteral("segmented"))
                     .attr(QStringLiteral("role"), QStringLiteral("radiogroup"))
                     .attr(QStringLiteral("aria-label"), QStringLiteral("İçerik türü"))
                     .attr(QStringLiteral("aria-describedby"), QStringLiteral("composer-mode-hint"));
    // Two radio inputs share one name and switch form.documentMode.
    for (const auto &[document, label] :
         {std::pair{false, QStringLiteral("Metin")}, std::pair{true, QStringLiteral("Belge")}}) {
        const QString id = document ? QStringLiteral("composer-mode-document") : QStringLiteral("composer-mode-text");
        Node radio = el(QStringLiteral("input"))
                         .id(id)
                         .cls(QStringLiteral("segmented__input"))
                         .attr(QStringLiteral("type"), QStringLiteral("radio"))
                         .attr(QStringLiteral("name"), QStringLiteral("composer-mode"))
                         .flag(QStringLiteral("checked"), f.documentMode == document)
                         .flag(QStringLiteral("disabled"), locked);
        radio.on(QStringLiteral("change"), [&s, document](const Event &) {
            // Re-selecting the current mode does nothing, so no change fires and the errors are
            // kept.
            if (s.form.documentMode == document)
                return;
            s.form.documentMode = document;
            s.change(ComposerChange::ContentMode);
        });
        modes.child(el(QStringLiteral("span"))
                        .cls(QStringLiteral("segmented__item"))
                        .child(std::move(radio))
                        .child(el(QStringLiteral("label")).attr(QStringLiteral("for"), id).add(label)));
    }
    content.child(std::move(modes));
    content.child(el(QStringLiteral("p"))
                      .cls(QStringLiteral("field__hint"))
                      .id(QStringLiteral("composer-mode-hint"))
                      .add(QStringLiteral("İçeriği metin yazarak veya belge seçerek hazırlayın.")));
    if (!f.documentMode) {
        FieldProps body;
        body.id = QStringLiteral("composer-body");
        body.label = QStringLiteral("Metin");
        body.value = f.body;
        body.hint = QStringLiteral("Müvekkile iletmek istediğiniz metni yazın.");
        body.disabled = locked;
        content.child(textAreaField(
            body,
            [&s](const Event &e) {
                s.form.body = e.value;
                s.change(ComposerChange::Text);
            },
            6));
    } else {
        std::vector<PickerOption> documentOptions;
        // The list is filtered by the client, the client's cases and the chosen case.
        for (const QJsonValue &v : documentsOfClient(s.deps.documents(), clientCases, f.clientId, f.caseId)) {
            const QJsonObject doc = v.toObject();
            const QString caseText = caseLabel(doc);
            documentOptions.push_back(
                {recordId(doc.value(QLatin1String("id"))), documentName(doc),
                 caseText.trimmed().isEmpty() ? QStringLiteral("Bağlı dava bilgisi yok") : caseText, str(doc, "type")});
        }
        s.documentPicker.onChoose = [&s](const QString &id) {
            s.form.documentId = id;
            // A chosen document clears the file, because preparePreview would otherwise send the
            // file and ignore the document.
            if (!id.isEmpty())
                s.form.filePath.clear();
            s.change(ComposerChange::Document);
        };
        content.child(s.documentPicker.render(
            {QStringLiteral("Kayıtlı belge"), QStringLiteral("Belge adı veya türü ara"),
             QStringLiteral("Seçilen davaya bağlı bir belge seçin veya aşağıdan yeni belge yükleyin."),
             f.caseId.isEmpty() ? QStringLiteral("Belge seçeneklerini görmek için önce dava seçin.")
                                : QStringLiteral("Seçilen davaya bağlı belge bulunmuyor."),
             QStringLiteral("Aramanızla eşleşen belge bulunamadı.")},
            documentOptions, locked || !client));
        DropZoneProps zone;
        zone.id = QStringLiteral("composer-file");
        zone.label = QStringLiteral("Yeni belge yükle");
        zone.summary = f.filePath.isEmpty() ? QStringLiteral("Belgeyi sürükleyin veya seçin")
                                            : records::ChosenFile::at(f.filePath).name;
        zone.hint = QStringLiteral("PDF, UDF, DOCX · 10 MB; görseller · 5 MB");
        zone.description = QStringLiteral(
            "Taranmış PDF ve görseller OCR ile okunur. Yeni dosya seçimi mevcut belge bağlantısının yerine geçer.");
        zone.message = s.fileMessage;
        zone.accept = kAccept;
        zone.disabled = locked;
        content.child(dropZone(zone, [&s](const Event &e) {
            // Only the first dropped file is used.
            if (e.files.isEmpty())
                return;
            const records::ChosenFile file = records::ChosenFile::at(e.files.first());
            const records::FileCheck check = records::checkUploadFile(file);
            // A rejected file leaves the form unchanged and shows its message in the drop zone.
            if (!check.ok()) {
                s.fileMessage = records::singleUploadMessage(check);
                s.view.invalidate();
                return;
            }
            s.fileMessage.clear();
            // A valid file replaces any stored document link and resets the document picker.
            s.form.filePath = file.path;
            s.form.documentId.clear();
            s.documentPicker.reset();
            s.change(ComposerChange::File);
        }));
        if (!f.filePath.isEmpty())
            content.child(button(
                QStringLiteral("Belgeyi kaldır"),
                [&s](const Event &) {
                    s.form.filePath.clear();
                    s.change(ComposerChange::File);
                },
                buttonOptions(ButtonKind::Ghost, locked, QStringLiteral("composer-file-remove"), true)));
    }
    form.child(std::move(content));

    // 6. summarise
    const bool summariseLocked = f.documentMode || language != QLatin1String("tr-TR");
    form.child(toggleField(
        QStringLiteral("composer-summarise"),
        f.documentMode ? QStringLiteral("Belge içeriğini AI ile özetle") : QStringLiteral("Metni AI ile özetle"),
        summarise,
        [&s](const Event &e) {
            s.form.summarise = e.checked;
            s.change(ComposerChange::Summarise);
        },
        f.documentMode ? QStringLiteral("Yalnızca belge içeriği özetlenir. Yeni bir AI özeti 1 kredi kullanır.")
                       : QStringLiteral("Mesaj, müvekkile uygun kısa bir metne dönüştürülür. Yeni bir AI "
                                        "özeti 1 kredi kullanır."),
        summariseLocked || locked));

    // 7. AI style
    if (summarise) {
        // Called during render, but it starts the office-style load only once.
        s.ensureStyle();
        if (s.styleLoading) {
            form.child(el(QStringLiteral("p"))
                           .cls(QStringLiteral("muted"))
                           .attr(QStringLiteral("role"), QStringLiteral("status"))
                           .add(QStringLiteral("Büronun AI üslubu yükleniyor…")));
        } else if (s.styleFailed || !s.officeStyle) {
            form.child(
                el(QStringLiteral("p"))
                    .cls(QStringLiteral("muted"))
                    .add(QStringLiteral(
                        "Üslup bilgisi gösterilemiyor. Önizleme büronun sunucuda kayıtlı üslubuyla hazırlanacak.")));
        } else {
            // A style counts as overridden only for an approver whose override differs from the
            // office style. Others always see the office default.
            const bool overridden = approver && f.styleOverride && !f.styleOverride->sameAs(*s.officeStyle);
            AiStyleFieldsetProps style;
            style.id = QStringLiteral("composer-style");
            style.legend = overridden ? QStringLiteral("AI üslubu (bu gönderim için değiştirildi)")
                                      : QStringLiteral("AI üslubu (büro varsayılanı)");
            style.value = overridden ? *f.styleOverride : *s.officeStyle;
            style.officeDefault = s.officeStyle;
            style.showHint = false;
            style.disabled = !approver || locked;
            Node set = aiStyleFieldset(style, [&s](AiStyle next) {
                // Choosing the office style again removes the override, so the preview request
                // carries no style fields.
                if (s.officeStyle && next.sameAs(*s.officeStyle))
                    s.form.styleOverride.reset();
                else
                    s.form.styleOverride = next;
                s.change(ComposerChange::Style);
            });
            if (!approver)
                set.child(el(QStringLiteral("p"))
                              .cls(QStringLiteral("field__hint"))
                              .add(QStringLiteral("Büronun kayıtlı AI üslubu kullanılır. Bu bilgilendirme için yalnız "
                                                  "Büro Sahibi veya Yönetici Avukat "
                                                  "değiştirebilir.")));
            form.child(std::move(set));
        }
    }

    // 8. channels
    ChannelFieldsetProps channels;
    channels.id = QStringLiteral("composer-channels");
    channels.legend = QStringLiteral("Kanallar");
    channels.chosen = f.channels;
    // Channels are disabled without a client, while preferences load, or while the composer is
    // busy.
    channels.disabled = !client || s.prefsLoading || locked;
    for (const QString &c : core::kChannels) {
        const auto b = s.blocked.find(c);
        const bool isBlocked = b != s.blocked.end();
        if (isBlocked)
            channels.disabledChannels << c;
        // Each channel's status line reflects the client, any block, whether it is chosen, and
        // whether the client has a contact for it.
        channels.statusLines[c] = singleChannelStatus(client.has_value(), isBlocked ? b->second : QString(), isBlocked,
                                                      f.channels.contains(c), client && hasContact(*client, c));
    }
    if (s.prefsFailed)
        channels.hint = QStringLiteral("Müvekkil bildirim tercihleri yüklenemedi.");
    form.child(channelFieldset(channels, [&s](QString channel, bool on) {
        // The channel is removed and re-added as asked, then reordered. channelsTouched stops
        // later topic defaults from replacing the user's choice.
        QStringList next = s.form.channels;
        next.removeAll(channel);
        if (on)
            next << channel;
        s.form.channels = orderedChannels(next);
        s.form.channelsTouched = true;
        s.change(ComposerChange::Channels);
    }));

    // 9. schedule
    FieldProps schedule;
    schedule.id = QStringLiteral("composer-schedule");
    schedule.label = QStringLiteral("Planlanan gönderim zamanı · Türkiye saati (isteğe bağlı)");
    schedule.type = QStringLiteral("datetime-local");
    schedule.value = f.scheduledAt;
    schedule.disabled = locked;
    schedule.hint =
        (approver ? QStringLiteral("Kayıtlı içeriği inceleyip onaylayın.")
                  : QStringLiteral("Kayıt yönetici onayına gönderilir.")) +
        QStringLiteral(
            " Onaylanan kayıt, seçilen anda mevcut kota ve kanal ayarları tekrar doğrulanarak sıraya alınır.");
    Node scheduleField = textField(schedule, [&s](const Event &e) {
        s.form.scheduledAt = e.value;
        s.change(ComposerChange::Schedule);
    });
    // The second child of the field node is treated as the input. With fewer than two children, no
    // min or focus handler is added.
    if (!scheduleField.children().empty() && scheduleField.children().size() > 1) {
        Node &input = scheduleField.children()[1];
        if (!s.scheduleMin.isEmpty())
            input.attr(QStringLiteral("min"), s.scheduleMin);
        input.on(QStringLiteral("focusin"), [&s](const Event &) {
            // On focus, min becomes one minute after now in Istanbul input format, and the view is
            // redrawn so the attribute applies.
            s.scheduleMin = core::toIstanbulInputValue(QDateTime::fromMSecsSinceEpoch(s.deps.nowMs() + 60000, Qt::UTC));
            s.view.invalidate();
        });
    }
    form.child(std::move(scheduleField));

    // preview
    Node previewSection = el(QStringLiteral("section"))
                              .cls(QStringLiteral("card composer-preview"))
                              .attr(QStringLiteral("aria-labelledby"), QStringLiteral("composer-preview-title"));
    previewSection.child(
        el(QStringLiteral("p")).cls(QStringLiteral("overline")).add(QStringLiteral("İÇERİK HAZIRLIĞI")));
    previewSection.child(el(QStringLiteral("h2"))
                             .cls(QStringLiteral("card__title"))
                             .id(QStringLiteral("composer-preview-title"))
                             .add(QStringLiteral("Gönderim önizlemesi")));
    previewSection.child(
        el(QStringLiteral("p"))
            .cls(QStringLiteral("muted"))
            .add(approver ? QStringLiteral("Metni düzenleyin; kayıtlı içeriği inceleyip doğrudan onaylayın.")
                          : QStringLiteral("Metni düzenleyin ve yönetici onayına gönderin.")));
    if (!f.preview) {
        previewSection.child(
            el(QStringLiteral("p"))
                .cls(QStringLiteral("field__hint"))
                .add(approver ? QStringLiteral("Önizlemeyi hazırlayın; ardından kayıtlı içeriği inceleyip onaylayın.")
                              : QStringLiteral("Önizlemeyi hazırlayın; ardından yönetici onayına gönderin.")));
    } else {
        const ContentPreview &p = *f.preview;
        Node chips = el(QStringLiteral("div")).cls(QStringLiteral("chip-row"));
        if (p.summarized)
            chips.child(statusChip(QStringLiteral("AI ile özetlendi"), Tone::Accent));
        if (p.reusedSummary)
            chips.child(statusChip(QStringLiteral("Kayıtlı özet kullanıldı"), Tone::Info));
        if (p.extractionMethod == QLatin1String("OCR"))
            chips.child(statusChip(QStringLiteral("OCR ile okundu"), Tone::Info));
        if (!p.sourceLabel.isEmpty())
            chips.child(statusChip(p.sourceLabel));
        previewSection.child(std::move(chips));
        previewSection.child(el(QStringLiteral("p"))
                                 .cls(QStringLiteral("composer-preview__subject"))
                                 .child(el(QStringLiteral("strong")).add(QStringLiteral("Gönderim başlığı: ")))
                                 .add(subjectToSend(f)));
        FieldProps editable;
        editable.id = QStringLiteral("composer-editable");
        editable.label = QStringLiteral("Gönderilecek metin");
        editable.value = f.editableText;
        editable.disabled = locked;
        previewSection.child(textAreaField(
            editable,
            [&s](const Event &e) {
                s.form.editableText = e.value;
                s.change(ComposerChange::EditableText);
            },
            8));
        Node lines = el(QStringLiteral("ul"))
                         .cls(QStringLiteral("length-lines"))
                         .attr(QStringLiteral("aria-live"), QStringLiteral("polite"));
        // Length lines use the preview's checks and the current text length, marked by whether the
        // text was edited.
        for (const LengthLine &line : lengthLines(p.lengthChecks, f.channels, s.edited(), int(f.editableText.size())))
            lines.child(
                el(QStringLiteral("li"))
                    .cls(line.error ? QStringLiteral("length-line length-line--error") : QStringLiteral("length-line"))
                    .add(line.text));
        previewSection.child(std::move(lines));
    }
    if (!s.previewError.isEmpty())
        previewSection.child(notice(Tone::Danger, s.previewError));
    Node previewActions = el(QStringLiteral("div")).cls(QStringLiteral("form-actions"));
    previewActions.child(button(
        s.running == Impl::Running::Preview ? QStringLiteral("Önizleme hazırlanıyor…")
        : f.preview                         ? QStringLiteral("Önizlemeyi yenile")
                                            : QStringLiteral("Önizlemeyi hazırla"),
        [&s](const Event &) { s.preparePreview(); },
        buttonOptions(ButtonKind::Secondary, locked, QStringLiteral("composer-preview-button"))));
    // The draft button reads "update" once a draft id exists, and is disabled according to
    // draftEnabled.
    previewActions.child(button(
        s.running == Impl::Running::Draft ? QStringLiteral("Taslak kaydediliyor…")
        : f.draftId.isEmpty()             ? QStringLiteral("Taslak olarak kaydet")
                                          : QStringLiteral("Taslağı güncelle"),
        [&s](const Event &) { s.save(true); },
        buttonOptions(ButtonKind::Ghost, !s.draftEnabled(), QStringLiteral("composer-draft-button"))));
    previewSection.child(std::move(previewActions));
    form.child(std::move(previewSection));

    // primary action
    Node actions = el(QStringLiteral("div")).cls(QStringLiteral("form-actions form-actions--end"));
    actions.child(
        linkButton(QStringLiteral("Vazgeç"), QStringLiteral("#/app/communications"),
                   [nav = s.deps.ctx.navigate](const Event &) { nav(QStringLiteral("/app/communications")); }));
    // Label precedence: saving in progress, then the right still checking, then approver or
    // non-approver wording.
    const QString primaryLabel = s.running == Impl::Running::Save ? QStringLiteral("Kaydediliyor…")
                                 : right.checking()               ? QStringLiteral("Yetki kontrol ediliyor…")
                                 : approver                       ? QStringLiteral("İçeriği incele")
                                                                  : QStringLiteral("Yönetici onayına sun");
    actions.child(button(
        primaryLabel, [&s](const Event &) { s.save(false); },
        buttonOptions(ButtonKind::Primary, !s.primaryEnabled(), QStringLiteral("composer-primary"))));
    form.child(std::move(actions));
    if (right.verificationFailed())
        form.child(
            notice(Tone::Danger, QStringLiteral("Onay yetkisi doğrulanamadı. Sayfayı yenileyip tekrar deneyin.")));
    if (!s.saveError.isEmpty())
        form.child(notice(Tone::Danger, s.saveError));

    Node out = el(QStringLiteral("div")).cls(QStringLiteral("composer-single"));
    out.child(std::move(form));
    // The result box appears once any save has stored an event.
    if (f.saved) {
        const ResultText result = savedResult(*f.saved, approver);
        std::vector<Node> links;
        if (result.reviewLink) {
            // The review link is offered only when the result says so, and points at the saved
            // event's id.
            const QString path = QStringLiteral("/app/communications/%1?by=event").arg(f.saved->id);
            links.push_back(linkButton(QStringLiteral("Yönetici inceleme kaydını aç"), u'#' + path,
                                       [nav = s.deps.ctx.navigate, path](const Event &) { nav(path); }));
        }
        // The tabindex of -1 lets focusAfterRender move focus to this box after a save.
        Node box = el(QStringLiteral("div"))
                       .cls(QStringLiteral("composer-result"))
                       .id(QStringLiteral("composer-result"))
                       .attr(QStringLiteral("tabindex"), QStringLiteral("-1"))
                       .child(notice(result.tone, result.title, result.text, std::move(links)));
        out.child(std::move(box));
        // Once approved (or otherwise decided) the result box says what happened; the panel is
        // for a copy still waiting for its approval.
        const bool waiting =
            f.saved->status == QLatin1String("DRAFT") || f.saved->status == QLatin1String("PENDING_APPROVAL");
        // The approval panel appears only for an approver whose event is still waiting and when a
        // host is set. Its answers replace the saved event through replaceSaved.
        if (approver && waiting && m_approvalHost)
            out.child(m_approvalHost(*f.saved, [&s](NotificationEvent e) { s.replaceSaved(std::move(e)); }));
    }
    return out;
}

} // namespace norvak::notifications
