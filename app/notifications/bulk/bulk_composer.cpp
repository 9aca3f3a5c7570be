/*
 * Builds the bulk notification composer: a shared subject, message, channel set and schedule, a
 * list of client targets that may each override them, then preview, send and an optional batch
 * approval. BulkComposer forwards to Impl, which owns the BulkForm, the client picker and a
 * Running state. Every async step (preference loads, preview, send, approve) is a coroutine given
 * the shared alive flag, and it returns without touching Impl once the destructor has cleared that
 * flag. Send is enabled only when a preview exists and no result is stored, and a stored result
 * locks all inputs. Each edit goes through edited(), which clears both error texts and the used
 * batch-approve flag before redrawing.
 */
#include "app/notifications/bulk/bulk_composer.h"

#include "app/core/api/api_error.h"
#include "app/core/api/envelope.h"
#include "app/core/format/istanbul_time.h"
#include "app/core/format/labels.h"
#include "app/notifications/composer/composer_pieces.h"
#include "app/notifications/composer/composer_rules.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/fields.h"
#include "app/ui/view_host.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTimeZone>

namespace norvak::notifications {

using namespace ui;
using namespace ui::components;

namespace {

// Shown when buildInput gives nothing, and used as the fallback when building the batch request or
// its key throws.
const QString kNotBuildable = QStringLiteral(
    "Başlık, en az bir kanal ve 1–50 hedef tamamlanmalıdır. Belge seçilmeyen hedefler için mesaj yazın.");
const QString kBatchPreviewFailed = QStringLiteral("Toplu gönderim önizlemesi hazırlanamadı.");
const QString kBatchApproveFailed = QStringLiteral("Toplu onay tamamlanamadı.");

QString str(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString();
}

// Falls back to "Müvekkil #{id}" when the record yields no name, including the empty record used
// for a client missing from the snapshot.
QString nameOf(const QJsonObject &client, const QString &id)
{
    const QString name = records::clientName(client);
    return name.isEmpty() ? QStringLiteral("Müvekkil #%1").arg(id) : name;
}

// Only an ApiError carrying a non-empty user message shows its own text. Every other exception
// gets the fallback.
QString failureText(const std::exception &error, const QString &fallback)
{
    if (const auto *api = dynamic_cast<const core::ApiError *>(&error); api && !api->userMessage().isEmpty())
        return api->userMessage();
    return fallback;
}

} // namespace

struct BulkComposer::Impl {
    // The parameter deps is moved from before view is bound, so the view must be read through
    // this->deps. deps is declared before view and picker, so it is initialized first, and
    // ctx.view must be non-null.
    explicit Impl(ComposerDeps deps)
        : deps(std::move(deps)), view(*this->deps.ctx.view), picker(view, QStringLiteral("bulk-target"))
    {
    }

    ComposerDeps deps;
    ViewHost &view;
    BulkForm form;
    SearchablePicker picker;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // Only one async step runs at a time, and busy() is true while any of them is in flight.
    enum class Running { None, Preview, Send, Approve };
    Running running = Running::None;
    QString error, approveError;
    QString scheduleMin;
    // Set once a batch approval succeeds, which hides the batch-approve button. edited() clears
    // it.
    bool batchApproveUsed = false;
    std::map<QString, QString> documentLimitNotes;

    bool busy() const { return running != Running::None; }
    // Sent: the inputs are kept as they were sent.
    bool locked() const { return busy() || form.result.has_value(); }

    // Dereferences the snapshot store without a check, so ctx.snapshot must be set.
    std::optional<QJsonObject> client(const QString &id) const { return deps.ctx.snapshot->findClient(id); }

    void edited()
    {
        error.clear();
        approveError.clear();
        batchApproveUsed = false;
        view.invalidate();
    }

    // ---- preferences ------------------------------------------------------------------------------

    static ClientChannelSummary summarize(const records::ClientPreferences &prefs)
    {
        // A channel marked unselectable goes into blocked with its message, or with
        // kChannelOptedOut when that message is blank.
        ClientChannelSummary s;
        for (const records::ChannelEligibility &e : prefs.eligibility)
            if (!e.selectable)
                s.blocked[e.channel] = e.message.trimmed().isEmpty() ? kChannelOptedOut : e.message;
        // Channels resolved for a topic keep the order of core::kChannels and drop any blocked
        // channel, so a blocked channel never appears in the topic lists.
        auto channelsOf = [&](const QString &topic) {
            const records::ChannelSet set = records::resolveTopicChannels(prefs, topic);
            QStringList out;
            for (const QString &c : core::kChannels)
                if (set.get(c) && !s.blocked.count(c))
                    out << c;
            return out;
        };
        s.documentReady = channelsOf(QStringLiteral("DOCUMENT_READY"));
        s.caseInfo = channelsOf(QStringLiteral("CASE_INFO_CHANGED"));
        return s;
    }

    void loadPreferences(const QStringList &clientIds)
    {
        for (const QString &id : clientIds) {
            // Ids already loaded or still loading are skipped, so adding the same client twice or
            // retrying does not start duplicate requests.
            if (form.preferences.count(id) || form.loading.contains(id))
                continue;
            // The id is marked as loading before the coroutine starts, so a call made while it
            // awaits sees the mark.
            form.loading.insert(id);
            [](Impl *self, std::shared_ptr<bool> alive, QString id) -> QCoro::Task<> {
                records::NotificationService *service = self->deps.ctx.notifications;
                try {
                    records::ClientPreferences prefs = co_await service->clientPreferencesCached(id);
                    if (!*alive)
                        co_return;
                    self->form.preferencesLoaded(id, summarize(prefs));
                } catch (...) {
                    if (!*alive)
                        co_return;
                    self->form.preferencesFailedFor({id});
                }
                // Redraws after either outcome, once the alive check has passed.
                self->view.invalidate();
            }(this, alive, id);
        }
    }

    void retryPreferences()
    {
        // Clears the failure banner and reloads only targets without preferences. loadPreferences
        // still skips ids that are in flight.
        form.preferencesFailed = false;
        QStringList missing;
        for (const BulkTarget &t : form.targets)
            if (!form.preferences.count(t.clientId))
                missing << t.clientId;
        loadPreferences(missing);
        view.invalidate();
    }

    // ---- preview and send --------------------------------------------------------------------------

    std::optional<QJsonObject> previewItem(const QString &targetKey) const
    {
        // Looks up the preview entry for one target by targetKey. It is empty before any preview
        // or when the preview has no entry for that key.
        if (!form.preview)
            return std::nullopt;
        for (const QJsonValue &v : form.preview->value(QLatin1String("items")).toArray())
            if (str(v.toObject(), "targetKey") == targetKey)
                return v.toObject();
        return std::nullopt;
    }

    std::optional<QJsonObject> resultOf(const QString &targetKey) const
    {
        // Same lookup over the send answer's "results". It is empty before a send.
        if (!form.result)
            return std::nullopt;
        for (const QJsonValue &v : form.result->value(QLatin1String("results")).toArray())
            if (str(v.toObject(), "targetKey") == targetKey)
                return v.toObject();
        return std::nullopt;
    }

    bool lengthBlocked() const
    {
        // True when any target's preview length checks block one of that target's chosen channels.
        // Targets with no preview entry never block.
        for (const BulkTarget &t : form.targets)
            if (const auto item = previewItem(t.targetKey))
                if (lengthBlocks(lengthChecksFrom(item->value(QLatin1String("lengthChecks"))), t.channels))
                    return true;
        return false;
    }

    bool translationMissing() const
    {
        // True as soon as any preview item reports translationRequired, which drives the summary
        // warning.
        if (!form.preview)
            return false;
        for (const QJsonValue &v : form.preview->value(QLatin1String("items")).toArray())
            if (v.toObject().value(QLatin1String("translationRequired")).toBool())
                return true;
        return false;
    }

    void preview()
    {
        // Ignored while any request runs, so a preview cannot overlap a send or an approval.
        if (busy())
            return;
        const auto input = form.buildInput();
        if (!input) {
            error = kNotBuildable;
            view.invalidate();
            return;
        }
        running = Running::Preview;
        error.clear();
        view.invalidate();
        [](Impl *self, std::shared_ptr<bool> alive, BatchInput input) -> QCoro::Task<> {
            NotificationEventService *events = self->deps.events;
            try {
                QJsonObject answer = co_await events->previewManualBatch(input);
                if (!*alive)
                    co_return;
                // The answer replaces the stored preview. On failure the earlier preview, if any,
                // stays in place with the error shown beside it.
                self->form.preview = answer;
            } catch (const std::exception &e) {
                if (!*alive)
                    co_return;
                self->error = notificationErrorMessage(e, kBatchPreviewFailed, self->deps.texts());
            }
            self->running = Running::None;
            self->view.invalidate();
        }(this, alive, *input);
    }

    QString scheduleProblem() const
    {
        // An empty schedule means no schedule, so there is nothing to check.
        if (form.common.scheduledAt.trimmed().isEmpty())
            return {};
        const QString past = QStringLiteral("Planlanan toplu gönderim zamanı gelecekte olmalıdır.");
        try {
            const auto iso = parseSchedule(form.common.scheduledAt);
            // A text that does not parse counts as not in the future. The instant must be strictly
            // later than nowMs: with nowMs 1000, an instant of 1000 is refused.
            const auto at = iso ? core::parseInstant(*iso) : std::nullopt;
            if (!at || at->toMSecsSinceEpoch() <= deps.nowMs())
                return past;
        } catch (const core::ApiError &e) {
            // A parse error that carries a user message shows that message instead of the
            // past-time text.
            return e.userMessage();
        }
        return {};
    }

    bool sendEnabled() const
    {
        // Besides needing a preview and no result, send waits while the approval right is still
        // being checked or has failed, and while any chosen channel is over its length limit.
        const ApprovalRight right = deps.approvalRight();
        return form.preview && !form.result && !busy() && !right.checking() && !right.verificationFailed() &&
               !lengthBlocked();
    }

    void send()
    {
        if (!sendEnabled())
            return;
        // The schedule and input are checked again at click time, since time has passed since the
        // preview and the schedule may now lie in the past.
        if (const QString problem = scheduleProblem(); !problem.isEmpty()) {
            error = problem;
            view.invalidate();
            return;
        }
        const auto input = form.buildInput();
        if (!input) {
            error = kNotBuildable;
            view.invalidate();
            return;
        }
        QString key;
        try {
            // The key comes from form.batchKey for this exact request. If building either throws,
            // the step stops with an error and no request is sent.
            key = form.batchKey.keyFor(buildBatchRequest(*input));
        } catch (const std::exception &e) {
            error = failureText(e, kNotBuildable);
            view.invalidate();
            return;
        }
        // The right is read before the await, so the failure text matches the role at click time.
        const bool approver = deps.approvalRight().canApprove();
        running = Running::Send;
        error.clear();
        view.invalidate();
        [](Impl *self, std::shared_ptr<bool> alive, BatchInput input, QString key, bool approver) -> QCoro::Task<> {
            NotificationEventService *events = self->deps.events;
            try {
                QJsonObject answer = co_await events->createManualBatch(input, key);
                if (!*alive)
                    co_return;
                // Storing the result locks every input through locked(). Focus then moves to the
                // result box after the next render, and other lists are marked stale when that
                // callback exists.
                self->form.result = answer;
                focusAfterRender(self->view, QStringLiteral("bulk-result"));
                if (self->deps.markListsStale)
                    self->deps.markListsStale();
            } catch (const std::exception &e) {
                if (!*alive)
                    co_return;
                self->error =
                    notificationErrorMessage(e,
                                             approver ? QStringLiteral("Toplu bilgilendirme sıraya alınamadı.")
                                                      : QStringLiteral("Toplu bilgilendirme onaya gönderilemedi."),
                                             self->deps.texts());
            }
            self->running = Running::None;
            self->view.invalidate();
        }(this, alive, *input, key, approver);
    }

    void approveBatch()
    {
        // Needs a stored send result, because the batch id and requestHash are read from it.
        if (busy() || !form.result)
            return;
        const QJsonObject batch = form.result->value(QLatin1String("batch")).toObject();
        const QString id = recordId(batch.value(QLatin1String("id")));
        const QString hash = str(batch, "requestHash");
        running = Running::Approve;
        approveError.clear();
        view.invalidate();
        [](Impl *self, std::shared_ptr<bool> alive, QString id, QString hash) -> QCoro::Task<> {
            NotificationEventService *events = self->deps.events;
            try {
                QJsonObject answer = co_await events->approveManualBatch(id, hash);
                if (!*alive)
                    co_return;
                // The approval answer replaces the stored result, so the result box redraws from
                // it. batchApproveUsed then hides the batch button.
                self->form.result = answer;
                self->batchApproveUsed = true;
                if (self->deps.markListsStale)
                    self->deps.markListsStale();
            } catch (const std::exception &e) {
                if (!*alive)
                    co_return;
                // Approval errors go to approveError, shown under the result box, and are kept
                // separate from the composer's main error.
                self->approveError = core::messageForError(e, kBatchApproveFailed, self->deps.texts());
            }
            self->running = Running::None;
            self->view.invalidate();
        }(this, alive, id, hash);
    }

    // ---- rendering ---------------------------------------------------------------------------------

    Node renderCommon()
    {
        // lock is computed once per render, and each handler checks locked() again because a click
        // can arrive after the state has changed.
        const bool lock = locked();
        Node section = el(QStringLiteral("section"))
                           .cls(QStringLiteral("card bulk-common"))
                           .attr(QStringLiteral("aria-labelledby"), QStringLiteral("bulk-common-title"));
        section.child(el(QStringLiteral("h2"))
                          .cls(QStringLiteral("card__title"))
                          .id(QStringLiteral("bulk-common-title"))
                          .add(QStringLiteral("Ortak içerik")));
        section.child(el(QStringLiteral("p"))
                          .cls(QStringLiteral("muted"))
                          .add(QStringLiteral("Tüm hedeflere uygulanır; her hedefin konu, metin, kanal, dava ve belge "
                                              "seçimi aşağıda ayrıca değiştirilebilir.")));
        FieldProps subject;
        subject.id = QStringLiteral("bulk-common-subject");
        subject.label = QStringLiteral("Ortak konu");
        subject.value = form.common.subject;
        subject.required = true;
        subject.maxLength = kSubjectLimit;
        subject.disabled = lock;
        section.child(textField(subject, [this](const Event &e) {
            if (locked())
                return;
            form.setCommonSubject(e.value.left(kSubjectLimit));
            edited();
        }));
        // The common message is shown when there are no targets or when at least one target has no
        // documents. Two targets that both have documents hide it.
        bool someWithoutDocuments = form.targets.empty();
        for (const BulkTarget &t : form.targets)
            someWithoutDocuments = someWithoutDocuments || t.documentIds.isEmpty();
        if (someWithoutDocuments) {
            FieldProps body;
            body.id = QStringLiteral("bulk-common-body");
            body.label = QStringLiteral("Ortak mesaj");
            body.value = form.common.body;
            body.disabled = lock;
            section.child(textAreaField(
                body,
                [this](const Event &e) {
                    if (locked())
                        return;
                    form.setCommonBody(e.value);
                    edited();
                },
                5));
        }
        ChannelFieldsetProps channels;
        channels.id = QStringLiteral("bulk-common-channels");
        channels.legend = QStringLiteral("Ortak kanallar");
        channels.namePrefix = QStringLiteral("Ortak");
        channels.chosen = form.common.channels;
        channels.disabled = lock;
        for (const QString &c : core::kChannels)
            channels.statusLines[c] =
                QStringLiteral("İletişim bilgisi eksikse kuyrukta bekler; müvekkilin kapattığı kanal kullanılmaz");
        section.child(channelFieldset(channels, [this](QString channel, bool on) {
            if (locked())
                return;
            // Removing before appending keeps a single copy of the channel. Turning one on appends
            // it at the end.
            QStringList next = form.common.channels;
            next.removeAll(channel);
            if (on)
                next << channel;
            form.setCommonChannels(next);
            edited();
        }));
        FieldProps schedule;
        schedule.id = QStringLiteral("bulk-schedule");
        schedule.label = QStringLiteral("Ortak gönderim zamanı · Türkiye saati (isteğe bağlı)");
        schedule.type = QStringLiteral("datetime-local");
        schedule.value = form.common.scheduledAt;
        schedule.disabled = lock;
        Node field = textField(schedule, [this](const Event &e) {
            if (locked())
                return;
            form.setSchedule(e.value);
            edited();
        });
        // The input is taken to be the field's second child, and the size check leaves the field
        // unchanged otherwise.
        if (field.children().size() > 1) {
            Node &input = field.children()[1];
            if (!scheduleMin.isEmpty())
                input.attr(QStringLiteral("min"), scheduleMin);
            input.on(QStringLiteral("focusin"), [this](const Event &) {
                // On focus, the minimum becomes now plus 60 seconds in the Istanbul input format,
                // and it takes effect on the next render. Before the first focus there is no
                // minimum.
                scheduleMin = core::toIstanbulInputValue(QDateTime::fromMSecsSinceEpoch(deps.nowMs() + 60000, Qt::UTC));
                view.invalidate();
            });
        }
        section.child(std::move(field));
        return section;
    }

    Node renderTarget(const BulkTarget &t, int index)
    {
        const bool lock = locked();
        const auto c = client(t.clientId);
        const QJsonObject clientRecord = c.value_or(QJsonObject{});
        const QString name = nameOf(clientRecord, t.clientId);
        // Element ids and the node key derive from the client id. The picker skips clients already
        // targeted, so these ids do not repeat.
        const QString base = QStringLiteral("bulk-target-%1").arg(t.clientId);
        const QString id = t.clientId;
        Node card = el(QStringLiteral("article"))
                        .cls(QStringLiteral("card bulk-target"))
                        .key(base)
                        .attr(QStringLiteral("aria-labelledby"), base + QStringLiteral("-name"));
        Node head = el(QStringLiteral("header")).cls(QStringLiteral("bulk-target__head"));
        head.child(
            el(QStringLiteral("p")).cls(QStringLiteral("overline")).add(QStringLiteral("HEDEF %1").arg(index + 1)));
        head.child(el(QStringLiteral("h3"))
                       .cls(QStringLiteral("bulk-target__name"))
                       .id(base + QStringLiteral("-name"))
                       .add(name));
        ButtonOptions remove = buttonOptions(ButtonKind::Ghost, lock, base + QStringLiteral("-remove"), true);
        remove.ariaLabel = QStringLiteral("%1 hedefini kaldır").arg(name);
        head.child(button(
            QStringLiteral("Kaldır"),
            [this, id](const Event &) {
                if (locked())
                    return;
                form.removeTarget(id);
                edited();
            },
            remove));
        card.child(std::move(head));

        Node grid = el(QStringLiteral("div")).cls(QStringLiteral("bulk-target__grid"));
        FieldProps lang;
        lang.id = base + QStringLiteral("-language");
        lang.label = QStringLiteral("Bilgilendirme dili");
        lang.value = t.targetLanguage;
        lang.disabled = lock;
        grid.child(selectField(lang,
                               {{QStringLiteral("tr-TR"), QStringLiteral("Türkçe")},
                                {QStringLiteral("ru-RU"), QStringLiteral("Rusça")},
                                {QStringLiteral("en-US"), QStringLiteral("İngilizce")}},
                               [this, id](const Event &e) {
                                   if (locked())
                                       return;
                                   form.setTargetLanguage(id, e.value);
                                   edited();
                               }));
        const QJsonArray clientCases = casesOfClient(deps.cases(), t.clientId);
        // The first option has an empty id and means no case link.
        std::vector<Option> caseOptions{{QString(), QStringLiteral("Dava bağlantısı yok")}};
        for (const QJsonValue &v : clientCases)
            caseOptions.push_back({recordId(v.toObject().value(QLatin1String("id"))), caseLabel(v.toObject())});
        FieldProps caseField;
        caseField.id = base + QStringLiteral("-case");
        caseField.label = QStringLiteral("Dava (isteğe bağlı)");
        caseField.value = t.caseId;
        caseField.disabled = lock;
        grid.child(selectField(caseField, caseOptions, [this, id](const Event &e) {
            if (locked())
                return;
            form.setTargetCase(id, e.value);
            edited();
        }));
        card.child(std::move(grid));

        FieldProps subject;
        subject.id = base + QStringLiteral("-subject");
        subject.label = QStringLiteral("Konu");
        subject.value = t.subject;
        subject.required = true;
        subject.maxLength = kSubjectLimit;
        subject.disabled = lock;
        card.child(textField(subject, [this, id](const Event &e) {
            if (locked())
                return;
            form.setTargetSubject(id, e.value.left(kSubjectLimit));
            edited();
        }));
        // A target's own message field exists only while it has no documents chosen.
        if (t.documentIds.isEmpty()) {
            FieldProps body;
            body.id = base + QStringLiteral("-body");
            body.label = QStringLiteral("Mesaj");
            body.value = t.body;
            body.required = true;
            body.disabled = lock;
            card.child(textAreaField(
                body,
                [this, id](const Event &e) {
                    if (locked())
                        return;
                    form.setTargetBody(id, e.value);
                    edited();
                },
                3));
        }
        const QJsonArray documents = documentsOfClient(deps.documents(), clientCases, t.clientId, t.caseId);
        if (!documents.isEmpty()) {
            Node set = el(QStringLiteral("fieldset")).cls(QStringLiteral("bulk-target__documents"));
            set.child(el(QStringLiteral("legend"))
                          .cls(QStringLiteral("field__label"))
                          .add(QStringLiteral("Kaynak belgeler (en fazla 20)")));
            // Once kTargetDocumentLimit documents are chosen, unchecked boxes are disabled but
            // checked ones stay active. With 20 chosen, the user can only uncheck.
            const bool full = t.documentIds.size() >= kTargetDocumentLimit;
            for (const QJsonValue &v : documents) {
                const QJsonObject doc = v.toObject();
                const QString docId = recordId(doc.value(QLatin1String("id")));
                const bool on = t.documentIds.contains(docId);
                // The document name falls back to fileName when empty.
                QString label = str(doc, "name");
                if (label.isEmpty())
                    label = str(doc, "fileName");
                set.child(checkboxField(
                    base + QStringLiteral("-doc-") + docId, label, on,
                    [this, id, docId](const Event &e) {
                        if (locked())
                            return;
                        form.setTargetDocument(id, docId, e.checked);
                        edited();
                    },
                    {}, lock || (!on && full)));
            }
            set.child(
                el(QStringLiteral("p"))
                    .cls(QStringLiteral("field__hint"))
                    .add(QStringLiteral(
                        "Belge seçildiğinde yalnızca belgelerin hazır özetleri kullanılır; mesaj eki gönderilmez.")));
            card.child(std::move(set));
        }

        const auto item = previewItem(t.targetKey);
        const auto prefs = form.preferences.find(t.clientId);
        ChannelFieldsetProps channels;
        channels.id = base + QStringLiteral("-channels");
        channels.legend = QStringLiteral("Hedef kanalları");
        channels.namePrefix = name;
        channels.chosen = t.channels;
        channels.disabled = lock;
        bool waitsForContact = false;
        for (const QString &ch : core::kChannels) {
            std::optional<QString> blockedMessage;
            // A channel the client blocked is disabled for this target and carries the
            // preference's message in its status line.
            if (prefs != form.preferences.end()) {
                if (const auto b = prefs->second.blocked.find(ch); b != prefs->second.blocked.end()) {
                    blockedMessage = b->second;
                    channels.disabledChannels << ch;
                }
            }
            std::optional<QJsonObject> delivery;
            // When the preview lists the same channel more than once, the last matching delivery
            // is the one used.
            if (item)
                for (const QJsonValue &v : item->value(QLatin1String("deliveries")).toArray())
                    if (str(v.toObject(), "channel") == ch)
                        delivery = v.toObject();
            const bool contact = hasContact(clientRecord, ch);
            channels.statusLines[ch] = targetChannelStatus(ch, blockedMessage, delivery, contact);
            // A chosen channel whose contact detail is missing makes the card show the queue hint
            // and a link to the client's edit page.
            if (t.channels.contains(ch) && !contact)
                waitsForContact = true;
        }
        if (waitsForContact) {
            channels.hint = QStringLiteral("Bu hedef kuyrukta bekleyebilir. ");
            const QString path = QStringLiteral("/app/clients/%1/edit").arg(t.clientId);
            channels.hintExtra =
                el(QStringLiteral("a"))
                    .cls(QStringLiteral("link"))
                    .attr(QStringLiteral("href"), u'#' + path)
                    .on(QStringLiteral("click"), [nav = deps.ctx.navigate, path](const Event &) { nav(path); })
                    .add(QStringLiteral("İletişim bilgilerini düzenle"));
        }
        card.child(channelFieldset(channels, [this, id](QString channel, bool on) {
            if (locked())
                return;
            BulkTarget *target = form.target(id);
            if (!target)
                return;
            QStringList next = target->channels;
            next.removeAll(channel);
            if (on)
                next << channel;
            form.setTargetChannels(id, next);
            edited();
        }));
        // The reset button appears only when the target overrides some common value.
        if (t.overridesAnything())
            card.child(button(
                QStringLiteral("Ortak içeriğe dön"),
                [this, id](const Event &) {
                    if (locked())
                        return;
                    form.backToCommon(id);
                    edited();
                },
                buttonOptions(ButtonKind::Ghost, lock, base + QStringLiteral("-common"), true)));
        if (item) {
            Node lines = el(QStringLiteral("ul")).cls(QStringLiteral("length-lines"));
            for (const LengthLine &line :
                 lengthLines(lengthChecksFrom(item->value(QLatin1String("lengthChecks"))), t.channels, false, 0))
                lines.child(el(QStringLiteral("li"))
                                .cls(line.error ? QStringLiteral("length-line length-line--error")
                                                : QStringLiteral("length-line"))
                                .add(line.text));
            card.child(std::move(lines));
            if (item->value(QLatin1String("translationRequired")).toBool())
                card.child(
                    notice(Tone::Warning,
                           QStringLiteral(
                               "Otomatik çeviri tamamlanamadı; onaydan önce metin müvekkilin diline çevrilmelidir.")));
        }
        // Once a send result exists, each card shows its own outcome. The scheduled flag changes
        // the wording and targetFailed picks the failure style.
        if (const auto result = resultOf(t.targetKey)) {
            const bool failed = targetFailed(*result);
            card.child(el(QStringLiteral("p"))
                           .cls(failed ? QStringLiteral("bulk-target__result bulk-target__result--failed")
                                       : QStringLiteral("bulk-target__result"))
                           .id(base + QStringLiteral("-result"))
                           .add(targetResultText(*result, !form.common.scheduledAt.trimmed().isEmpty())));
        }
        return card;
    }

    Node renderResult()
    {
        // Requires form.result to be set, and render only calls this when it is.
        const BulkResultBox box = bulkResultBox(*form.result);
        std::vector<Node> actions;
        // Records still awaiting approval get a link to the pending-approval list. The batch
        // button appears only for approvers, when the batch has a requestHash, and only until one
        // batch approval has succeeded.
        if (box.awaiting > 0) {
            const QString path = QStringLiteral("/app/communications?status=PENDING_APPROVAL");
            actions.push_back(linkButton(QStringLiteral("Onay bekleyenleri aç"), u'#' + path,
                                         [nav = deps.ctx.navigate, path](const Event &) { nav(path); }));
            const QString hash = str(form.result->value(QLatin1String("batch")).toObject(), "requestHash");
            if (deps.approvalRight().canApprove() && !hash.isEmpty() && !batchApproveUsed)
                actions.push_back(button(
                    running == Running::Approve ? QStringLiteral("Onaylanıyor…")
                                                : QStringLiteral("%1 kaydı onayla").arg(box.awaiting),
                    [this](const Event &) { approveBatch(); },
                    buttonOptions(ButtonKind::Primary, busy(), QStringLiteral("bulk-approve"))));
        }
        QString text = box.text;
        // Records holding text the service wrote (summaries, translations) or awaiting for another
        // reason are released one by one, after their own content has been seen.
        if (batchApproveUsed && box.awaiting > 0)
            text +=
                QStringLiteral(" Onay bekleyen kayıtlar, hazırlanan metinleri tek tek incelenerek Onay Merkezi'nden "
                               "onaylanır.");
        Node out = el(QStringLiteral("div"))
                       .cls(QStringLiteral("bulk-result"))
                       .id(QStringLiteral("bulk-result"))
                       .attr(QStringLiteral("tabindex"), QStringLiteral("-1"))
                       .child(notice(box.tone, box.title, text, std::move(actions)));
        if (!approveError.isEmpty())
            out.child(notice(Tone::Danger, approveError));
        return out;
    }

    Node render()
    {
        const ApprovalRight right = deps.approvalRight();
        const bool approver = right.canApprove();
        Node out = el(QStringLiteral("div")).cls(QStringLiteral("composer-bulk"));
        out.child(renderCommon());

        Node targets = el(QStringLiteral("section"))
                           .cls(QStringLiteral("bulk-targets"))
                           .attr(QStringLiteral("aria-labelledby"), QStringLiteral("bulk-targets-title"));
        targets.child(el(QStringLiteral("h2"))
                          .cls(QStringLiteral("section-title"))
                          .id(QStringLiteral("bulk-targets-title"))
                          .add(QStringLiteral("Hedefler")));
        targets.child(
            el(QStringLiteral("p"))
                .cls(QStringLiteral("muted"))
                .attr(QStringLiteral("aria-live"), QStringLiteral("polite"))
                .add(QStringLiteral("%1/50 hedef seçildi. Her müvekkil için bağımsız bir gönderim kaydı oluşur.")
                         .arg(form.targets.size())));
        std::vector<PickerOption> options;
        // When the target limit is reached no options are built, and the picker shows the limit
        // text in place of its empty text.
        const bool full = int(form.targets.size()) >= kBatchTargetLimit;
        if (!full) {
            for (const QJsonValue &v : deps.clients()) {
                const QJsonObject c = v.toObject();
                const QString id = recordId(c.value(QLatin1String("id")));
                // Clients without a valid id and clients already added are left out of the picker.
                if (id.isEmpty() || form.target(id))
                    continue;
                options.push_back({id, nameOf(c, id),
                                   contactDescription(c, QStringLiteral("İletişim bilgisi henüz yok")),
                                   str(c, "phone") + u' ' + str(c, "email")});
            }
        }
        // The handler is reassigned on every render. Preferences load only when addTarget accepts
        // the client, and the picker resets either way.
        picker.onChoose = [this](const QString &id) {
            if (id.isEmpty() || locked())
                return;
            const auto c = client(id);
            // The client's preferredLanguage, if the client is found in the snapshot, becomes the
            // target's starting language.
            if (form.addTarget(id, c ? str(*c, "preferredLanguage") : QString())) {
                loadPreferences({id});
                edited();
            }
            picker.reset();
            view.invalidate();
        };
        targets.child(picker.render(
            {QStringLiteral("Hedef müvekkil ekle"), QStringLiteral("Ad, telefon veya e-posta ile ara"),
             QStringLiteral("Aynı toplu işlemde en fazla 50 farklı müvekkil seçebilirsiniz."),
             full ? QStringLiteral("Hedef sınırına ulaşıldı.") : QStringLiteral("Eklenebilecek müvekkil yok."),
             QStringLiteral("Aramayla eşleşen müvekkil bulunamadı.")},
            options, locked()));
        if (form.preferencesFailed)
            targets.child(
                notice(Tone::Danger, kPreferencesFailedText(), {},
                       {button(
                           QStringLiteral("Tercihleri yeniden yükle"), [this](const Event &) { retryPreferences(); },
                           buttonOptions(ButtonKind::Secondary, false, QStringLiteral("bulk-prefs-retry"), true))}));
        if (form.targets.empty()) {
            targets.child(
                emptyState(QStringLiteral("Toplu bilgilendirmeyi hazırlamak için en az bir müvekkil ekleyin."), {},
                           QStringLiteral("Henüz hedef eklenmedi")));
        } else {
            Node list = el(QStringLiteral("div")).cls(QStringLiteral("bulk-target-list"));
            for (int i = 0; i < int(form.targets.size()); ++i)
                list.child(renderTarget(form.targets.at(size_t(i)), i));
            targets.child(std::move(list));
        }
        out.child(std::move(targets));

        // preview and send
        Node summary = el(QStringLiteral("section"))
                           .cls(QStringLiteral("card bulk-actions"))
                           .attr(QStringLiteral("aria-label"), QStringLiteral("Toplu gönderim"));
        if (form.preview) {
            // totalCount reads as 0 when the preview lacks it.
            const int total = form.preview->value(QLatin1String("totalCount")).toInt();
            QString text = QStringLiteral("%1 hedef için önizleme hazır. ").arg(total);
            // Non-approvers are told that everything goes to approval. Approvers get one text when
            // plainTargetsOnly is true and another when some records will wait for review of
            // generated text.
            if (!approver)
                text +=
                    QStringLiteral("Gönderdiğinizde kayıtlar büro sahibi veya yönetici avukat onayına gider; onaydan "
                                   "önce hiçbir mesaj gönderilmez.");
            else if (form.plainTargetsOnly())
                text +=
                    QStringLiteral("Gönderdiğinizde kayıtlar doğrudan kuyruğa alınır; iletişim bilgisi eksik kanallar "
                                   "bilgi tamamlanınca devam eder.");
            else
                // Summaries and translations are written by the service after this preview: nobody
                // has seen them yet, so those records wait for their own review.
                text += QStringLiteral(
                    "Gönderdiğinizde yalnız metni yazdığınız gibi giden Türkçe kayıtlar doğrudan kuyruğa "
                    "alınır; belge özeti veya çeviri içeren kayıtlar, hazırlanan metni inceleyip "
                    "onaylamanızı bekler. İletişim bilgisi eksik kanallar bilgi tamamlanınca devam eder.");
            summary.child(el(QStringLiteral("p")).attr(QStringLiteral("role"), QStringLiteral("status")).add(text));
            if (translationMissing())
                summary.child(notice(
                    Tone::Warning,
                    QStringLiteral(
                        "Bazı hedeflerde otomatik çeviri tamamlanamadı; bu kayıtlar onaydan önce çevrilmelidir.")));
            if (lengthBlocked())
                summary.child(
                    notice(Tone::Danger,
                           QStringLiteral(
                               "Mesaj seçili kanallardan biri için çok uzun. Metni kısaltıp önizlemeyi yenileyin.")));
        }
        if (right.verificationFailed())
            summary.child(
                notice(Tone::Danger, QStringLiteral("Onay yetkisi doğrulanamadı. Sayfayı yenileyip tekrar deneyin.")));
        if (!error.isEmpty())
            summary.child(notice(Tone::Danger, error));
        Node buttons = el(QStringLiteral("div")).cls(QStringLiteral("form-actions form-actions--end"));
        buttons.child(
            linkButton(QStringLiteral("Vazgeç"), QStringLiteral("#/app/communications"),
                       [nav = deps.ctx.navigate](const Event &) { nav(QStringLiteral("/app/communications")); }));
        buttons.child(button(
            running == Running::Preview ? QStringLiteral("Önizleme hazırlanıyor…")
            : form.preview              ? QStringLiteral("Önizlemeyi yenile")
                                        : QStringLiteral("Önizlemeyi hazırla"),
            [this](const Event &) { preview(); },
            buttonOptions(ButtonKind::Secondary, locked() || !form.canPreview(), QStringLiteral("bulk-preview"))));
        const bool scheduled = !form.common.scheduledAt.trimmed().isEmpty();
        // The label follows the running step first, then a pending rights check, then the role and
        // whether a schedule is set.
        const QString sendLabel =
            running == Running::Send
                ? (approver ? (scheduled ? QStringLiteral("Zamanlanıyor…") : QStringLiteral("Kuyruğa alınıyor…"))
                            : QStringLiteral("Onaya gönderiliyor…"))
            : right.checking() ? QStringLiteral("Yetki kontrol ediliyor…")
            : approver ? (scheduled ? QStringLiteral("Tümünü zamanla") : QStringLiteral("Tümünü sıraya al"))
                       : QStringLiteral("Tümünü onaya gönder");
        // The send button appears only once a preview or result exists, and sendEnabled decides
        // whether it can be pressed.
        if (form.preview || form.result)
            buttons.child(button(
                sendLabel, [this](const Event &) { send(); },
                buttonOptions(ButtonKind::Primary, !sendEnabled(), QStringLiteral("bulk-send"))));
        summary.child(std::move(buttons));
        out.child(std::move(summary));
        if (form.result)
            out.child(renderResult());
        return out;
    }

    static QString kPreferencesFailedText() { return records::kPreferencesLoadFailed; }
};

BulkComposer::BulkComposer(ComposerDeps deps) : d(std::make_unique<Impl>(std::move(deps))) {}

// The flag is cleared before Impl is destroyed, so coroutines still awaiting see it and return
// without touching Impl.
BulkComposer::~BulkComposer()
{
    *d->alive = false;
}

Node BulkComposer::render()
{
    return d->render();
}

// Exposes the form read-only, so callers can inspect it without bypassing the composer's edit
// handling.
const BulkForm &BulkComposer::form() const
{
    return d->form;
}

} // namespace norvak::notifications
