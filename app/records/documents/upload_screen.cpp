// The upload page: one document onto a case, or (for managers) up to ten documents that the AI
// matches to cases and clients, with the batch's progress and the queue of items to decide.
#include "app/core/api/idempotency_key.h"
#include "app/core/format/labels.h"
#include "app/core/format/turkish_text.h"
#include "app/records/directories.h"
#include "app/records/documents/document_model.h"
#include "app/records/documents/document_screens.h"
#include "app/records/documents/document_ui.h"
#include "app/records/documents/intake_service.h"
#include "app/records/documents/match_review.h"
#include "app/ui/components/action.h"
#include "app/ui/components/dialog.h"
#include "app/ui/components/drop_zone.h"
#include "app/ui/components/search_combobox.h"
#include "app/ui/components/tabs.h"
#include "app/ui/components/toast.h"
#include "app/ui/view_host.h"

#include "host/src/abort_controller.h"

#include <functional>
#include <QJsonDocument>
#include <algorithm>

namespace norvak::records {

using namespace ui::components;
using documents_ui::failureText;
using documents_ui::navLink;
using ui::el;
using ui::Node;

namespace {

// The end of both upload forms: the send button, why it cannot be pressed yet (read out with
// it), and the form around everything, sent by the button or Enter.
Node uploadForm(Node body, const QString &formLabel, const QString &buttonId, const QString &label, bool disabled,
                bool busy, const QString &why, const std::function<void()> &onSubmit)
{
    // The hint paragraph is placed in the actions row before the button, and the button is
    // appended only after the optional hint and busy attributes have been set on it.
    Node actions = el(QStringLiteral("div")).cls(QStringLiteral("form-actions"));
    Node b = button(
        label, [onSubmit](const ui::Event &) { onSubmit(); }, buttonOptions(ButtonKind::Primary, disabled, buttonId));
    // The reason is shown only for a button that is disabled while nothing is running; while busy,
    // the changing label says what is happening instead. For buttonId "upload-submit" the hint
    // gets the id "upload-submit-why", and aria-describedby ties it to the button so it is read
    // out with it.
    if (disabled && !busy && !why.isEmpty()) {
        const QString whyId = buttonId + QStringLiteral("-why");
        b.attr(QStringLiteral("aria-describedby"), whyId);
        actions.child(el(QStringLiteral("p")).cls(QStringLiteral("field__hint")).id(whyId).add(why));
    }
    // aria-busy marks the button while its action runs, so assistive tools report the wait rather
    // than a plain disabled control.
    if (busy)
        b.attr(QStringLiteral("aria-busy"), QStringLiteral("true"));
    actions.child(std::move(b));
    body.child(std::move(actions));
    // Enter inside the form reaches onSubmit even when the button is disabled, so each caller's
    // submit function carries its own checks rather than trusting the button state.
    return el(QStringLiteral("form"))
        .cls(QStringLiteral("record-form"))
        .attr(QStringLiteral("aria-label"), formLabel)
        .on(QStringLiteral("submit"), [onSubmit](const ui::Event &) { onSubmit(); })
        .child(std::move(body));
}

// Together with canMutate, this right decides whether the page offers any upload form at all;
// without it only a warning is rendered and cases are never loaded.
const QString kUploadRight = QStringLiteral("NORVAK_DOCUMENTS_UPLOAD");
// Deleting intake items also needs the manager role; see mayDelete, which gates both the batch row
// button and the review panel's delete callback.
const QString kDeleteRight = QStringLiteral("NORVAK_DOCUMENTS_DELETE");
// The only send policy offered; both the single upload and the batch input always send it, and the
// disabled policy field shows it as the sole choice.
const QString kReviewAll = QStringLiteral("REVIEW_ALL");
// Passed with the client ids to the channel selection whenever its input is set, in both forms.
const QString kTopic = QStringLiteral("DOCUMENT_READY");
// Filter for the drop zones' file picker; every chosen file is still passed through
// checkUploadFile, whose verdict decides whether it is kept or sent.
const QString kAccept = QStringLiteral(".pdf,.udf,.docx,.png,.jpg,.jpeg,.gif,.webp");
// Interval in milliseconds between batch status reads; the timer only runs while the batch reports
// QUEUED or PROCESSING.
constexpr int kBatchPollMs = 1500;

// caseClients yields (id, name) pairs; the first name, or an empty string for a case without
// clients, is used both as searchable text and in the option label.
QString firstClientName(const QJsonObject &k, const WorkspaceSnapshotStore *snapshot)
{
    const auto clients = caseClients(k, snapshot);
    return clients.empty() ? QString() : clients.front().second;
}

// No set means the user kept the clients' own preferences, so no channel list is sent; otherwise
// the switched-on channels are listed in kChannels order. A set with every channel off yields an
// empty list, not nullopt, which is why the batch blocker checks any().
std::optional<QStringList> channelList(const std::optional<ChannelSet> &set)
{
    if (!set)
        return std::nullopt;
    QStringList out;
    for (const QString &c : core::kChannels) {
        if (set->get(c))
            out << c;
    }
    return out;
}

// Does nothing when the context has no toasts getter or the getter returns no area, so uploads
// still finish on screens without a toast area.
void toast(const RecordsContext &ctx, const QString &title, const QString &description = {}, bool failed = false)
{
    if (!ctx.toasts)
        return;
    if (ToastArea *area = ctx.toasts())
        failed ? area->error(title, description) : area->success(title, description);
}

// The channel choice of an upload, as switches.
Node channelFieldset(ClientChannelSelection &channels, const QString &idPrefix, const QString &rowText,
                     const QString &hint, bool busy)
{
    // The switch handlers capture the selection by reference, so it must outlive the rendered
    // nodes; both callers pass a member of their own panel.
    Node box = el(QStringLiteral("fieldset"))
                   .cls(QStringLiteral("fieldset"))
                   .child(el(QStringLiteral("legend")).add(QStringLiteral("Belge bilgilendirme kanalları")));
    // When preferences failed to load, a retry notice replaces the switches, since there are no
    // values to show.
    if (channels.failed()) {
        box.child(
            notice(Tone::Danger, kPreferencesLoadFailed, {},
                   {button(QStringLiteral("Tekrar dene"), [&channels](const ui::Event &) { channels.retry(); })}));
    } else {
        // The value is read once per render; each switch writes back through setChannel, and all
        // switches are disabled while an upload runs or preferences are still loading.
        const ChannelSet value = channels.value();
        for (const QString &channel : core::kChannels)
            box.child(toggleField(
                idPrefix + channel.toLower(), core::channelLabel(channel), value.get(channel),
                [&channels, channel](const ui::Event &e) { channels.setChannel(channel, e.checked); }, rowText,
                busy || channels.loading()));
    }
    // Only the single upload passes a hint; the batch form passes an empty one and gets no hint
    // paragraph.
    if (!hint.isEmpty())
        box.child(el(QStringLiteral("p")).cls(QStringLiteral("field__hint")).add(hint));
    return box;
}

// ---- single upload ---------------------------------------------------------------------------

class SingleUpload {
public:
    // m_cases points at the screen's array, so a later directory load is seen without rebuilding
    // this panel. The picker has only the local source, filtering that array through
    // matchingCases. Members are initialised in declaration order, so m_ctx is ready before the
    // picker and the channel selection use its view and timers.
    SingleUpload(RecordsContext ctx, const QJsonArray *cases, host::AbortController *abort)
        : m_ctx(std::move(ctx)), m_cases(cases), m_abort(abort),
          m_picker(
              *m_ctx.view, *m_ctx.timers, QStringLiteral("upload-case"),
              [this](const QString &text) { return matchingCases(text); }, {},
              SearchCombobox::Settings{1 << 20, 250, 30000, 50}),
          m_channels([notifications = m_ctx.notifications](QString id) { return notifications->clientPreferences(id); },
                     [view = m_ctx.view] { view->invalidate(); }),
          m_submit([view = m_ctx.view] { view->invalidate(); })
    {
        // A picked option goes through chooseCase, the same path a caseId from the address takes,
        // so both set the text, close the list and load channel preferences.
        m_picker.onPick = [this](const ComboOption &o) { chooseCase(o.value); };
    }
    // Running coroutines hold a copy of m_alive and check it after each await, so they return
    // without touching a destroyed panel.
    ~SingleUpload() { *m_alive = false; }

    // The id is looked up in the current case directory; an empty record means the case is unknown
    // here, and the selection and picker text are cleared.
    void chooseCase(const QString &id)
    {
        const QJsonObject k = caseRecord(id);
        // A case the office's directory does not hold (an old link, no access) is not preselected.
        m_caseId = k.isEmpty() ? QString() : id;
        m_picker.setText(k.isEmpty() ? QString() : caseShortLabel(k));
        m_picker.close();
        QStringList clientIds;
        // An unknown case gives no clients, so the channel selection is fed an empty list; for a
        // case with two clients it gets both ids in caseClients order.
        for (const auto &[clientId, name] : caseClients(k, m_ctx.snapshot))
            clientIds << clientId;
        m_channels.setInput(clientIds, kTopic);
        m_ctx.view->invalidate();
    }

    // Only the first path is used even if several are dropped. A file that fails the check leaves
    // a message and also discards the previously chosen file, so the form never shows a stale file
    // next to an error.
    void setFile(const QStringList &paths)
    {
        if (paths.isEmpty())
            return;
        ChosenFile file = ChosenFile::at(paths.first());
        m_fileMessage = singleUploadMessage(checkUploadFile(file));
        m_file = m_fileMessage.isEmpty() ? std::optional<ChosenFile>(file) : std::nullopt;
        m_formMessage.clear();
        m_ctx.view->invalidate();
    }

    Node render(bool manager, std::function<void()> toMulti)
    {
        // One busy flag disables every field, the picker and the drop zone while the upload runs.
        const bool busy = m_submit.busy();
        Node form = el(QStringLiteral("div")).cls(QStringLiteral("stack"));
        if (manager)
            form.child(
                notice(Tone::Info, QStringLiteral("Birden fazla belgeniz mi var?"),
                       QStringLiteral("Çoklu yüklemede en fazla 10 belgeyi birlikte bırakın; Norvak AI her belgeyi "
                                      "ilgili müvekkil ve davayla eşleştirir, siz onaylarsınız."),
                       {button(QStringLiteral("Çoklu belge yükle"), [toMulti](const ui::Event &) { toMulti(); })}));
        SearchComboboxTexts texts;
        texts.label = QStringLiteral("Dava bağlantısı");
        texts.placeholder = QStringLiteral("Dava, müvekkil veya mahkeme ara");
        // The hint shows the chosen case's court when it has one; otherwise it tells how to open
        // and narrow the list.
        const QJsonObject chosen = caseRecord(m_caseId);
        const QString court = chosen.value(QLatin1String("court")).toString().trimmed();
        texts.hint = court.isEmpty() ? QStringLiteral("Listeyi açmak için tıklayın; daraltmak için yazın.") : court;
        // The no-match text differs for an empty directory, where a case must be created first,
        // and for a search that matched nothing.
        texts.noMatch =
            m_cases->isEmpty()
                ? QStringLiteral("Henüz dava bulunmuyor. Belge yüklemeden önce bir dava oluşturun.")
                : QStringLiteral(
                      "Aramanızla eşleşen dava yok. Dava numarası, müvekkil veya mahkemeyle tekrar deneyin.");
        form.child(m_picker.render(texts, busy));

        // The policy field is fixed and disabled with a handler that does nothing; its single
        // value is the kReviewAll that submit sends.
        FieldProps policy;
        policy.id = QStringLiteral("upload-policy");
        policy.label = QStringLiteral("Gönderim politikası");
        policy.value = kReviewAll;
        policy.hint = QStringLiteral("AI özeti avukat onayı olmadan gönderim kuyruğuna alınmaz.");
        policy.disabled = true;
        form.child(
            selectField(policy, {{kReviewAll, QStringLiteral("Her gönderimi incele")}}, [](const ui::Event &) {}));

        FieldProps title;
        title.id = QStringLiteral("upload-title");
        title.label = QStringLiteral("Başlık (isteğe bağlı)");
        title.value = m_title;
        title.maxLength = kTitleLimit;
        title.hint = QStringLiteral("Boş bırakırsanız belge içeriğinden otomatik belirlenir.");
        title.disabled = busy;
        // The title is capped twice: maxLength limits typing and left() trims anything longer that
        // still arrives.
        form.child(textField(title, [this](const ui::Event &e) { m_title = e.value.left(kTitleLimit); }));

        DropZoneProps zone;
        zone.id = QStringLiteral("upload-file");
        zone.label = QStringLiteral("Belge dosyası");
        zone.summary = m_file ? m_file->name : QStringLiteral("Belgeyi sürükleyin veya seçin");
        zone.hint = QStringLiteral("PDF, UDF, DOCX · 10 MB; görseller · 5 MB");
        zone.description =
            QStringLiteral("Taranmış PDF ve görseller OCR ile okunur. Müvekkilinize hitap eden kısa bir durum "
                           "özeti hazırlanır; başarılı analiz ortak AI kotanızdan 1 kredi kullanır.");
        zone.message = m_fileMessage;
        zone.accept = kAccept;
        zone.disabled = busy;
        form.child(dropZone(zone, [this](const ui::Event &e) { setFile(e.files); }));

        form.child(
            channelFieldset(m_channels, QStringLiteral("upload-channel-"),
                            QStringLiteral("Müvekkil tercihinden alınır; işlem için değiştirilebilir"),
                            QStringLiteral("Analiz tamamlanmadan gönderildi durumu gösterilmez; politika ve kanal "
                                           "seçimi sunucu tarafından çözümlenir."),
                            busy));
        if (!m_formMessage.isEmpty())
            form.child(notice(Tone::Danger, m_formMessage));
        // The button's disabled state mirrors submit's guards. The reason names the file first and
        // the case second, so with neither chosen it asks for a file; when only the channel
        // selection blocks, no reason is shown and the fieldset shows its own state.
        const bool disabled = busy || m_channels.blocksSubmit() || !m_file || m_caseId.isEmpty();
        const QString why = !m_file              ? QStringLiteral("Analiz için bir belge seçin.")
                            : m_caseId.isEmpty() ? QStringLiteral("Belgeyi bağlamak için dava seçin.")
                                                 : QString();
        return uploadForm(std::move(form), QStringLiteral("Tek belge yükle"), QStringLiteral("upload-submit"),
                          busy ? QStringLiteral("Belge yükleniyor…") : QStringLiteral("Belgeyi yükle ve analiz et"),
                          disabled, busy, why, [this] { submit(); });
    }

    void submit()
    {
        // A press while running or while channels block is dropped silently; the form already
        // shows why.
        if (m_submit.busy() || m_channels.blocksSubmit())
            return;
        // These checks repeat the button's rule because Enter can submit a form whose button is
        // disabled.
        if (!m_file) {
            m_formMessage = QStringLiteral("Analiz için bir belge seçin.");
            m_ctx.view->invalidate();
            return;
        }
        if (m_caseId.isEmpty()) {
            m_formMessage = QStringLiteral("Belgeyi bağlamak için dava seçin.");
            m_ctx.view->invalidate();
            return;
        }
        m_formMessage.clear();
        // Everything the task needs is copied before it starts, so edits made during the upload do
        // not change what is sent.
        DocumentUploadOptions options;
        options.title = m_title.trimmed();
        options.sendPolicy = kReviewAll;
        // No override sends no channel list, leaving the choice to the clients' stored
        // preferences.
        options.channels = channelList(m_channels.overrideValue());
        // The controller belongs to the screen, whose destructor aborts it, ending this transfer
        // when the page is left.
        options.abort = m_abort;
        const QString caseId = m_caseId;
        const QString path = m_file->path;
        // The alive flag is captured by value so the task can still read it after this panel is
        // destroyed.
        m_submit.run([this, caseId, path, options, alive = m_alive]() -> QCoro::Task<> {
            // The context is copied at the start so the calls after the await use the copy.
            const RecordsContext ctx = m_ctx;
            std::optional<QJsonObject> document;
            QString error;
            try {
                document = co_await ctx.service->uploadDocument(caseId, path, QString(), options);
            } catch (const std::exception &e) {
                error = failureText(
                    e, QStringLiteral("Belge yüklenemedi. Kredi, dava erişimi ve dosya türünü kontrol edin."));
            }
            if (!*alive)
                co_return; // the page was left: the transfer was cancelled with it
            // On failure document stays empty and error holds the text; the chosen file is kept so
            // the user can press again.
            if (!document) {
                m_formMessage = error;
                ctx.view->invalidate();
                co_return;
            }
            // After success the file is cleared while the case and title stay; the snapshot is
            // refreshed before leaving for the review page.
            m_file.reset();
            toast(ctx,
                  QStringLiteral(
                      "Belge yüklendi. Analiz arka planda devam ediyor; sonucu inceleme ekranında izleyebilirsiniz."));
            ctx.snapshot->refreshAll();
            // The new document's id is checked before it is put into the route; an unusable id
            // keeps the user here with a toast pointing to the documents list.
            const QString id = idText(document->value(QLatin1String("id")));
            if (checkId(id))
                ctx.navigate(QStringLiteral("/app/documents/%1/review").arg(id));
            else
                toast(ctx, QStringLiteral("Belge yüklendi ancak inceleme ekranı açılamadı. Belgenizi Belgeler "
                                          "listesinden açabilirsiniz."));
        });
    }

private:
    // Linear scan of the directory; an empty object means no case has that id.
    QJsonObject caseRecord(const QString &id) const
    {
        for (const QJsonValue &v : *m_cases) {
            if (idText(v.toObject().value(QLatin1String("id"))) == id)
                return v.toObject();
        }
        return {};
    }

    // A case matches when the search text matches its short label, first client name, court or
    // type; the option value is the case id, the label adds the client after " · " when there is
    // one, and the court is the detail line.
    std::vector<ComboOption> matchingCases(const QString &text) const
    {
        std::vector<ComboOption> out;
        for (const QJsonValue &v : *m_cases) {
            const QJsonObject k = v.toObject();
            const QString number = caseShortLabel(k);
            const QString client = firstClientName(k, m_ctx.snapshot);
            const QString court = k.value(QLatin1String("court")).toString();
            QString type = k.value(QLatin1String("type")).toString();
            // Some case records carry their type under caseType instead of type.
            if (type.isEmpty())
                type = k.value(QLatin1String("caseType")).toString();
            if (!core::matchesSearch(text, {number, client, court, type}))
                continue;
            out.push_back({idText(k.value(QLatin1String("id"))),
                           client.isEmpty() ? number : number + QStringLiteral(" · ") + client, court});
        }
        return out;
    }

    RecordsContext m_ctx;
    // Not owned: it points at the screen's array, which outlives this panel.
    const QJsonArray *m_cases;
    // Held through QPointer, which becomes null if the controller is deleted first.
    QPointer<host::AbortController> m_abort;
    SearchCombobox m_picker;
    ClientChannelSelection m_channels;
    // Its busy state drives the disabled form and the button label; submit only starts a task when
    // it is not busy.
    Action m_submit;
    QString m_caseId;
    QString m_title;
    std::optional<ChosenFile> m_file;
    QString m_fileMessage;
    QString m_formMessage;
    // Shared with every task this panel starts; the destructor sets it false.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// ---- multi-document intake -------------------------------------------------------------------

struct BatchFile {
    // The check is computed once when the file is added; invalid files stay listed and marked but
    // are never sent.
    ChosenFile file;
    FileCheck check;
    // Per-file title typed in the file row; trimmed when the batch input is built.
    QString title;
};

class MultiIntake {
public:
    // The client search combines a local source, the snapshot's clients through localClients, with
    // a remote search through the service, mapped to options of id, name and email. Members are
    // initialised in declaration order, so m_ctx is set before the search, channels and dialogs
    // use it.
    MultiIntake(RecordsContext ctx, const QJsonArray *cases, host::AbortController *abort)
        : m_ctx(std::move(ctx)), m_cases(cases), m_abort(abort),
          m_clientSearch(
              *m_ctx.view, *m_ctx.timers, QStringLiteral("intake-clients"),
              [this](const QString &text) { return localClients(text); },
              [service = m_ctx.service](QString text) -> QCoro::Task<std::vector<ComboOption>> {
                  const QJsonArray found = co_await service->clients(text);
                  std::vector<ComboOption> out;
                  for (const QJsonValue &v : found) {
                      const QJsonObject c = v.toObject();
                      out.push_back({idText(c.value(QLatin1String("id"))), clientName(c),
                                     c.value(QLatin1String("email")).toString()});
                  }
                  co_return out;
              }),
          m_channels([notifications = m_ctx.notifications](QString id) { return notifications->clientPreferences(id); },
                     [view = m_ctx.view] { view->invalidate(); }),
          m_submit([view = m_ctx.view] { view->invalidate(); }),
          m_itemAction([view = m_ctx.view] { view->invalidate(); }),
          m_queueTabs(*m_ctx.view, QStringLiteral("intake-queue")),
          m_confirm(*m_ctx.view, QStringLiteral("intake-delete-confirm")),
          m_key(QStringLiteral("norvak-document-intake"))
    {
        // A picked client is added to the default clients unless its id is already there, the
        // search text is cleared, and the channel preferences follow the new list.
        m_clientSearch.onPick = [this](const ComboOption &o) {
            if (std::none_of(m_defaultClients.begin(), m_defaultClients.end(),
                             [&](const auto &c) { return c.first == o.value; }))
                m_defaultClients.emplace_back(o.value, o.label);
            m_clientSearch.clear();
            inputsChanged();
        };
        // Switching queue tabs goes through selectItem, which builds the review panel for that
        // item.
        m_queueTabs.onChange = [this](const QString &key) { selectItem(key); };
        // The first update always sets the channel input, even with no clients yet, because
        // m_channelsSet is still false.
        updateChannels();
        // The panel is created only when the multi mode is first shown, so the review queue is
        // fetched at that moment.
        loadQueue();
    }
    ~MultiIntake() { *m_alive = false; }

    // ---- files
    void addFiles(const QStringList &paths)
    {
        // A path whose name, size and modification time equal a listed file is skipped silently.
        // The limit counts all listed files, invalid ones included, and once reached the remaining
        // paths are dropped: with nine listed and three new dropped, one is added and the message
        // is set.
        m_filesMessage.clear();
        for (const QString &path : paths) {
            const ChosenFile file = ChosenFile::at(path);
            const bool known = std::any_of(m_files.begin(), m_files.end(), [&](const BatchFile &f) {
                return f.file.name == file.name && f.file.size == file.size && f.file.modifiedMs == file.modifiedMs;
            });
            if (known)
                continue;
            if (int(m_files.size()) >= kBatchFileLimit) {
                m_filesMessage = QStringLiteral("Aynı işlemde en fazla 10 dosya seçebilirsiniz.");
                break;
            }
            // Invalid files are kept in the list so their problem can be shown in the row.
            m_files.push_back({file, checkUploadFile(file), {}});
        }
        inputsChanged();
    }
    // An index beyond the list, from a click on a row that has since moved, removes nothing but
    // still clears the message and refreshes.
    void removeFile(size_t index)
    {
        if (index < m_files.size())
            m_files.erase(m_files.begin() + qsizetype(index));
        m_filesMessage.clear();
        inputsChanged();
    }
    const std::vector<BatchFile> &files() const { return m_files; }

    // Only files that passed their check count; the button label and the blocker both use this
    // number.
    int validCount() const
    {
        return int(std::count_if(m_files.begin(), m_files.end(), [](const BatchFile &f) { return f.check.ok(); }));
    }
    // Sums only the sizes of valid files, so an oversized invalid file does not push the batch
    // over the total limit.
    qint64 validBytes() const
    {
        qint64 total = 0;
        for (const BatchFile &f : m_files)
            total += f.check.ok() ? f.file.size : 0;
        return total;
    }
    // Why the batch cannot be sent now, or nothing.
    QString blocker() const
    {
        // The checks run in a fixed order, and the first that applies is the one shown: channel
        // loading or failure first, then the file count, the total size and finally an override
        // with no channel switched on.
        if (m_channels.loading())
            return QStringLiteral("Müvekkil tercihleri yükleniyor.");
        if (m_channels.failed())
            return kPreferencesLoadFailed;
        if (validCount() == 0)
            return QStringLiteral("Yüklenebilir en az bir belge seçin.");
        if (validBytes() > kBatchSizeLimit)
            return QStringLiteral("Geçerli dosyaların toplamı 50 MB sınırını aşıyor.");
        // Only an explicit override can block here; no override means the stored preferences
        // decide.
        if (const auto o = m_channels.overrideValue(); o && !o->any())
            return QStringLiteral("En az bir bildirim kanalı açık olmalı.");
        return {};
    }

    // Files and titles are appended together and invalid files are skipped in both, so titles[i]
    // always belongs to files[i].
    IntakeBatchInput input() const
    {
        IntakeBatchInput in;
        for (const BatchFile &f : m_files) {
            if (!f.check.ok())
                continue;
            in.files.push_back(f.file);
            in.titles << f.title.trimmed();
        }
        in.autoDetect = m_autoDetect;
        in.fallbackCaseId = m_defaultCaseId;
        // Fallback client ids keep the order in which the clients were chosen.
        for (const auto &[id, name] : m_defaultClients)
            in.fallbackClientIds << id;
        in.sendPolicy = kReviewAll;
        in.channels = channelList(m_channels.overrideValue());
        return in;
    }
    // The key of this selection: the same inputs give the same key until one of them changes.
    QString batchKey()
    {
        // Built from the same input that submit sends; channels become null when no override
        // exists, so "no override" and "no channels" give different content.
        const IntakeBatchInput in = input();
        QJsonArray files;
        for (const ChosenFile &f : in.files)
            files.append(f.identity());
        QJsonObject content{{QStringLiteral("files"), files},
                            {QStringLiteral("titles"), QJsonArray::fromStringList(in.titles)},
                            {QStringLiteral("autoDetect"), in.autoDetect},
                            {QStringLiteral("fallbackCaseId"), in.fallbackCaseId},
                            {QStringLiteral("fallbackClientIds"), QJsonArray::fromStringList(in.fallbackClientIds)},
                            {QStringLiteral("sendPolicy"), in.sendPolicy},
                            {QStringLiteral("channels"), in.channels
                                                             ? QJsonValue(QJsonArray::fromStringList(*in.channels))
                                                             : QJsonValue(QJsonValue::Null)}};
        return m_key.keyFor(content);
    }

    void submit()
    {
        // A blocked submit, reached for example through Enter, shows the reason as a failed result
        // instead of returning silently.
        const QString why = blocker();
        if (!why.isEmpty()) {
            m_result = why;
            m_resultFailed = true;
            m_ctx.view->invalidate();
            return;
        }
        // Input and key are computed once before the task, so the request and its key describe the
        // same selection.
        const IntakeBatchInput in = input();
        const QString key = batchKey();
        // A percent of zero makes the progress bar appear; -1 hides it, since rendering requires
        // m_percent >= 0 while busy.
        m_percent = 0;
        m_result.clear();
        m_submit.run([this, in, key, alive = m_alive]() -> QCoro::Task<> {
            const RecordsContext ctx = m_ctx;
            std::optional<QJsonObject> batch;
            QString error;
            try {
                batch = co_await ctx.intake->createBatch(
                    in, key,
                    [this, alive](int percent) {
                        if (!*alive)
                            return;
                        m_percent = percent;
                        m_ctx.view->invalidate();
                    },
                    m_abort);
            } catch (const std::exception &e) {
                error = failureText(e, QStringLiteral("Belge alım kuyruğu oluşturulamadı."));
            }
            if (!*alive)
                co_return;
            // The progress value is reset whether the batch succeeded or failed, hiding the bar.
            m_percent = -1;
            if (!batch) {
                // When failureText returned the fallback unchanged it is shown once; otherwise the
                // fallback is put in front of the server text, giving the fallback, a space and
                // then that text.
                m_result = error == QStringLiteral("Belge alım kuyruğu oluşturulamadı.")
                               ? error
                               : QStringLiteral("Belge alım kuyruğu oluşturulamadı. ") + error;
                m_resultFailed = true;
                ctx.view->invalidate();
                co_return;
            }
            // On success the file list is emptied and the key reset, so the next selection starts
            // with its own key.
            m_files.clear();
            m_key.reset();
            m_resultFailed = false;
            // A replayed batch gets a message saying the files were already uploaded; otherwise
            // the count comes from totalCount, falling back to the number of files sent.
            m_result = batch->value(QLatin1String("replayed")).toBool()
                           ? QStringLiteral("Bu dosyalar zaten yüklenmişti; mevcut alım grubu aşağıda açıldı.")
                           : QStringLiteral("%1 belge alım kuyruğuna alındı.")
                                 .arg(batch->value(QLatin1String("totalCount")).toInteger(in.files.size()));
            // Opening the batch starts polling when it is still running and merges its items into
            // the review queue before an item is chosen below.
            openBatch(*batch);
            // The first item needing review, in the order the batch lists them, is opened so the
            // user can decide at once.
            for (const QJsonValue &v : batch->value(QLatin1String("items")).toArray()) {
                if (v.toObject().value(QLatin1String("status")).toString() == QLatin1String("NEEDS_REVIEW")) {
                    selectItem(idText(v.toObject().value(QLatin1String("id"))));
                    break;
                }
            }
            ctx.snapshot->refreshAll();
            ctx.view->invalidate();
        });
    }

    // ---- batch panel
    void openBatch(const QJsonObject &batch)
    {
        // The stored batch is replaced whole with each answer, and an earlier fetch error is
        // cleared.
        m_batch = batch;
        m_batchError.clear();
        const QString status = batch.value(QLatin1String("status")).toString();
        // Polling runs only while the batch is queued or processing; the active check keeps
        // repeated answers from starting a second timer, and any other status stops it.
        if (status == QLatin1String("QUEUED") || status == QLatin1String("PROCESSING")) {
            if (!m_poll.active())
                m_poll = m_ctx.timers->start(
                    kBatchPollMs, [this] { pollBatch(); }, true);
        } else {
            m_poll.cancel();
        }
        mergeQueue();
    }

    void pollBatch()
    {
        // Skipped while a fetch is in flight or when no batch exists; each fetch gets a new
        // generation so only the latest answer is applied.
        if (m_batchFetching || m_batch.isEmpty())
            return;
        m_batchFetching = true;
        m_ctx.view->invalidate();
        fetchBatch(m_alive, this, ++m_batchGeneration, idText(m_batch.value(QLatin1String("id"))));
    }

    // Static, taking alive and self by value, so after the await it can test the flag before
    // touching the panel. Any exception leaves batch empty and is reported as a fetch error.
    static QCoro::Task<> fetchBatch(std::shared_ptr<bool> alive, MultiIntake *self, quint64 generation, QString id)
    {
        DocumentIntakeService *intake = self->m_ctx.intake;
        std::optional<QJsonObject> batch;
        try {
            batch = co_await intake->batch(id);
        } catch (const std::exception &) {
        }
        // A stale answer is dropped: an older fetch that returns after pollBatchNow has started a
        // newer one must not overwrite the newer state or clear its fetching flag.
        if (!*alive || generation != self->m_batchGeneration)
            co_return;
        self->m_batchFetching = false;
        if (batch) {
            self->openBatch(*batch);
        } else {
            // Polling stops until the user asks again.
            self->m_poll.cancel();
            // The fetch error is shown in the batch panel with a retry button that polls again and
            // restarts the timer.
            self->m_batchError = QStringLiteral("Kuyruk durumu alınamadı.");
        }
        self->m_ctx.view->invalidate();
    }

    // ---- review queue
    void loadQueue()
    {
        // Each load bumps the generation, so an answer from an earlier load is ignored when a
        // newer one is running.
        m_queueLoading = true;
        fetchQueue(m_alive, this, ++m_queueGeneration);
    }

    static QCoro::Task<> fetchQueue(std::shared_ptr<bool> alive, MultiIntake *self, quint64 generation)
    {
        DocumentIntakeService *intake = self->m_ctx.intake;
        std::optional<IntakeReviewPage> page;
        QString error;
        try {
            // Only the first page of up to 50 items needing review is fetched; further items
            // appear only through the current batch's own list.
            page = co_await intake->reviewItems(QStringLiteral("NEEDS_REVIEW"), 1, 50);
        } catch (const std::exception &e) {
            error = failureText(e, kIntakeFailed);
        }
        // Stale or orphaned answers leave the state untouched, including the loading flag that
        // belongs to the newer request.
        if (!*alive || generation != self->m_queueGeneration)
            co_return;
        self->m_queueLoading = false;
        // On failure the previous fetched page is kept, so the queue still shows what was known
        // alongside the error.
        if (page) {
            self->m_queueFetched = page->items;
            self->m_queueError.clear();
        } else {
            self->m_queueError = error;
        }
        // Merging runs on both outcomes, so batch items keep showing even when the queue read
        // failed.
        self->mergeQueue();
        self->m_ctx.view->invalidate();
    }

    void mergeQueue()
    {
        // The queue is the union of the fetched page and the current batch's items, keeping only
        // items that have an id and need review. Fetched items are added first, so for an id
        // present in both the fetched copy wins.
        std::vector<QJsonObject> items;
        QSet<QString> seen;
        auto add = [&](const QJsonValue &v) {
            const QJsonObject item = v.toObject();
            const QString id = idText(item.value(QLatin1String("id")));
            if (id.isEmpty() || seen.contains(id) ||
                item.value(QLatin1String("status")).toString() != QLatin1String("NEEDS_REVIEW"))
                return;
            seen.insert(id);
            items.push_back(item);
        };
        for (const QJsonValue &v : m_queueFetched)
            add(v);
        for (const QJsonValue &v : m_batch.value(QLatin1String("items")).toArray())
            add(v);
        // Items are ordered by sequence; stable_sort keeps insertion order for equal values, and a
        // missing sequence reads as 0. With fetched A (sequence 3) and batch B (sequence 1), the
        // queue is B then A.
        std::stable_sort(items.begin(), items.end(), [](const QJsonObject &a, const QJsonObject &b) {
            return a.value(QLatin1String("sequence")).toDouble() < b.value(QLatin1String("sequence")).toDouble();
        });
        m_queue = std::move(items);
        // The first item is selected when the selection is gone.
        const bool present = std::any_of(m_queue.begin(), m_queue.end(), [this](const QJsonObject &i) {
            return idText(i.value(QLatin1String("id"))) == m_selected;
        });
        // Polling keeps a selected item that is still queued, so its open review is not rebuilt;
        // when it left the queue the first item is chosen, or nothing when the queue is empty.
        if (!present)
            selectItem(m_queue.empty() ? QString() : idText(m_queue.front().value(QLatin1String("id"))));
    }

    void selectItem(const QString &id)
    {
        // Re-selecting the shown item keeps its review panel and any decisions made in it; an
        // empty id with nothing selected needs no work.
        if (m_selected == id && (m_review || id.isEmpty()))
            return;
        m_selected = id;
        // The tabs are told too, since selection also comes from code such as mergeQueue and the
        // batch row's review button.
        m_queueTabs.select(id);
        // The old review is dropped first; if the id is not in the queue, no panel is built and
        // the tab shows an empty fragment.
        m_review.reset();
        for (const QJsonObject &item : m_queue) {
            if (idText(item.value(QLatin1String("id"))) != id)
                continue;
            MatchReview::Callbacks callbacks;
            // The review's status messages land in the shared item message, shown in the batch
            // panel or, without a batch, in the queue card.
            callbacks.report = [this, alive = m_alive](const QString &message, bool failed) {
                if (!*alive)
                    return;
                m_itemMessage = message;
                m_itemFailed = failed;
                m_ctx.view->invalidate();
            };
            // After a resolution the review reloads the queue, the batch and the snapshot through
            // afterItemChange.
            callbacks.changed = [this, alive = m_alive] {
                if (*alive)
                    afterItemChange();
            };
            // Only users who may delete get the callback, so the review panel can leave its delete
            // action out for the others.
            if (mayDelete())
                callbacks.askDelete = [this](const QJsonObject &i) { askDelete(i); };
            // The review gets the item as it was when selected and a copy of the case list, and
            // shares m_itemAction with retry and delete here.
            m_review = std::make_unique<MatchReview>(m_ctx, item, *m_cases, m_itemAction, std::move(callbacks));
        }
        m_ctx.view->invalidate();
    }

    void afterItemChange()
    {
        // The queue, the batch and the workspace snapshot are all read again after any item
        // changes state, because one decision can move counters and lists in each.
        loadQueue();
        pollBatchNow();
        m_ctx.snapshot->refreshAll();
    }

    void pollBatchNow()
    {
        if (m_batch.isEmpty())
            return;
        // Clearing the fetching flag forces a new read even while one is in flight; the generation
        // check makes the older answer drop out.
        m_batchFetching = false;
        pollBatch();
    }

    bool mayDelete() const
    {
        // Deletion needs both the manager role and kDeleteRight.
        const core::WorkspaceAccess access = m_ctx.access();
        return access.manager() && access.can(kDeleteRight);
    }

    void retryItem(const QJsonObject &item)
    {
        // Id and name are copied into the task so the message still names the file after the item
        // lists are replaced.
        const QString id = idText(item.value(QLatin1String("id")));
        const QString name = item.value(QLatin1String("originalName")).toString();
        m_itemAction.run([this, id, name, alive = m_alive]() -> QCoro::Task<> {
            DocumentIntakeService *intake = m_ctx.intake;
            QString message;
            bool failed = false;
            try {
                co_await intake->retryItem(id);
                message = QStringLiteral("%1 yeniden analiz kuyruğuna alındı.").arg(name);
            } catch (const std::exception &e) {
                failed = true;
                message = failureText(e, QStringLiteral("Belge yeniden kuyruğa alınamadı."));
            }
            if (!*alive)
                co_return;
            m_itemMessage = message;
            m_itemFailed = failed;
            // Only a successful retry reloads the lists; a failure just shows its message.
            if (!failed)
                afterItemChange();
            m_ctx.view->invalidate();
        });
    }

    void askDelete(const QJsonObject &item)
    {
        // Ignored while another item action runs, so no confirmation opens for a second concurrent
        // change.
        if (m_itemAction.busy())
            return;
        const QString id = idText(item.value(QLatin1String("id")));
        const QString name = item.value(QLatin1String("originalName")).toString();
        ConfirmOptions o;
        o.title = QStringLiteral("Alım kaydını sil");
        o.message =
            QStringLiteral("“%1” alım kaydı ve yüklenen dosyası silinsin mi? Bu işlem geri alınamaz.").arg(name);
        o.confirmLabel = QStringLiteral("Sil");
        o.busyLabel = QStringLiteral("Siliniyor…");
        o.danger = true;
        m_confirm.ask(o, [this, id, alive = m_alive]() -> QCoro::Task<> {
            DocumentIntakeService *intake = m_ctx.intake;
            QString message;
            bool failed = false;
            try {
                // On success the message shown is the text the delete call returns.
                message = co_await intake->deleteItem(id);
            } catch (const std::exception &e) {
                failed = true;
                message = failureText(e, QStringLiteral("Belge alım kaydı silinemedi."));
            }
            if (!*alive)
                co_return;
            m_itemMessage = message;
            m_itemFailed = failed;
            if (!failed)
                afterItemChange();
            m_ctx.view->invalidate();
        });
    }

    // ---- options
    void setDefaultCase(const QString &id)
    {
        // Choosing a case replaces the default clients with that case's clients in caseClients
        // order; choosing "none" (the empty id) keeps the clients already chosen.
        m_defaultCaseId = id;
        if (!id.isEmpty()) {
            m_defaultClients.clear();
            for (const QJsonValue &v : *m_cases) {
                if (idText(v.toObject().value(QLatin1String("id"))) == id)
                    for (const auto &c : caseClients(v.toObject(), m_ctx.snapshot))
                        m_defaultClients.push_back(c);
            }
        }
        inputsChanged();
    }

    void inputsChanged()
    {
        // Every input change goes through here so the channel preferences follow the client list
        // before the redraw.
        updateChannels();
        m_ctx.view->invalidate();
    }

    void updateChannels()
    {
        // Preferences are read for the chosen default clients, or, when all chips were removed,
        // for the default case's clients.
        QStringList ids;
        for (const auto &[id, name] : m_defaultClients)
            ids << id;
        if (ids.isEmpty() && !m_defaultCaseId.isEmpty()) {
            for (const QJsonValue &v : *m_cases) {
                if (idText(v.toObject().value(QLatin1String("id"))) == m_defaultCaseId)
                    for (const auto &c : caseClients(v.toObject(), m_ctx.snapshot))
                        ids << c.first;
            }
        }
        // setInput is called only when the ids change or on the first call, so toggling
        // auto-detect or editing titles leaves the channel selection alone.
        if (ids != m_channels.clientIds() || !m_channelsSet) {
            m_channelsSet = true;
            m_channels.setInput(ids, kTopic);
        }
    }

    std::vector<ComboOption> localClients(const QString &text) const
    {
        std::vector<ComboOption> out;
        // Searches the snapshot's clients by name, email and phone, skips those already chosen,
        // and returns at most 8 options.
        for (const QJsonValue &v : m_ctx.snapshot->clients()) {
            const QJsonObject c = v.toObject();
            if (!core::matchesSearch(text, {clientName(c), c.value(QLatin1String("email")).toString(),
                                            c.value(QLatin1String("phone")).toString()}))
                continue;
            const QString id = idText(c.value(QLatin1String("id")));
            if (std::any_of(m_defaultClients.begin(), m_defaultClients.end(),
                            [&](const auto &d) { return d.first == id; }))
                continue;
            out.push_back({id, clientName(c), c.value(QLatin1String("email")).toString()});
            if (out.size() >= 8)
                break;
        }
        return out;
    }

    // ---- rendering
    Node render()
    {
        // The batch card appears only after a batch exists; the review queue and the delete
        // confirmation are always part of the panel.
        Node box = el(QStringLiteral("div")).cls(QStringLiteral("stack"));
        box.child(card(renderForm()));
        if (!m_batch.isEmpty())
            box.child(renderBatch());
        box.child(renderQueue());
        box.child(m_confirm.render());
        return box;
    }

    Node renderForm()
    {
        const bool busy = m_submit.busy();
        Node form = el(QStringLiteral("div")).cls(QStringLiteral("stack"));
        // Switching auto-detect changes the batch input and hence its key; inputsChanged also
        // redraws the form.
        form.child(toggleField(
            QStringLiteral("intake-auto"), QStringLiteral("Belgeden otomatik belirle"), m_autoDetect,
            [this](const ui::Event &e) {
                m_autoDetect = e.checked;
                inputsChanged();
            },
            QStringLiteral("AI, dava, büro müvekkilleri, diğer taraflar ve iletişim adaylarını belge başına çıkarır."),
            busy));
        // The first option has an empty id, meaning no default case; it comes before every case
        // from the directory.
        std::vector<Option> caseOptions{{QString(), QStringLiteral("AI belirleyemezse inceleme iste")}};
        for (const QJsonValue &v : *m_cases) {
            const QJsonObject k = v.toObject();
            const QString court = k.value(QLatin1String("court")).toString();
            caseOptions.push_back(
                {idText(k.value(QLatin1String("id"))),
                 court.isEmpty() ? caseShortLabel(k) : caseShortLabel(k) + QStringLiteral(" · ") + court});
        }
        FieldProps kase;
        kase.id = QStringLiteral("intake-default-case");
        kase.label = QStringLiteral("Varsayılan dava (isteğe bağlı)");
        kase.value = m_defaultCaseId;
        kase.hint = QStringLiteral(
            "AI yüksek güvenli sonuç üretemezse bu seçim fallback olarak kullanılır; çelişki sessizce çözülmez.");
        kase.disabled = busy;
        // Selecting a case goes through setDefaultCase, which may replace the default clients.
        form.child(selectField(kase, caseOptions, [this](const ui::Event &e) { setDefaultCase(e.value); }));

        SearchComboboxTexts texts;
        texts.label = QStringLiteral("Varsayılan müvekkiller (isteğe bağlı)");
        texts.placeholder = QStringLiteral("Müvekkil ara");
        texts.hint = QStringLiteral("AI belge üzerinden müvekkili belirleyemezse bu kayıtlar kullanılır.");
        texts.searching = QStringLiteral("Müvekkiller aranıyor…");
        texts.noMatch = QStringLiteral("Bu aramayla eşleşen müvekkil yok.");
        form.child(m_clientSearch.render(texts, busy));
        if (!m_defaultClients.empty()) {
            Node chips = el(QStringLiteral("ul"))
                             .cls(QStringLiteral("chips"))
                             .attr(QStringLiteral("aria-label"), QStringLiteral("Seçili varsayılan müvekkiller"));
            for (const auto &[id, name] : m_defaultClients) {
                // The id is copied for the click handler, which erases from the very vector this
                // loop iterates.
                const QString clientId = id;
                chips.child(el(QStringLiteral("li"))
                                .cls(QStringLiteral("chip"))
                                .child(el(QStringLiteral("span")).add(name))
                                .child(el(QStringLiteral("button"))
                                           .attr(QStringLiteral("type"), QStringLiteral("button"))
                                           .cls(QStringLiteral("chip__remove"))
                                           .attr(QStringLiteral("aria-label"), name + QStringLiteral(" kaldır"))
                                           .flag(QStringLiteral("disabled"), busy)
                                           .on(QStringLiteral("click"),
                                               [this, clientId](const ui::Event &) {
                                                   std::erase_if(m_defaultClients,
                                                                 [&](const auto &c) { return c.first == clientId; });
                                                   inputsChanged();
                                               })
                                           .add(QStringLiteral("×"))));
            }
            form.child(std::move(chips));
        }

        DropZoneProps zone;
        zone.id = QStringLiteral("intake-files");
        zone.label = QStringLiteral("Belge dosyaları");
        // The summary counts every listed file, invalid ones included, while the button counts
        // only valid files.
        zone.summary = m_files.empty() ? QStringLiteral("Belgeleri sürükleyin veya seçin")
                                       : QStringLiteral("%1 dosya seçildi").arg(m_files.size());
        zone.hint = QStringLiteral("En fazla 10 dosya ve toplam 50 MB · PDF, UDF, DOCX ve görseller");
        zone.message = m_filesMessage;
        zone.accept = kAccept;
        zone.multiple = true;
        zone.disabled = busy;
        form.child(dropZone(zone, [this](const ui::Event &e) { addFiles(e.files); }));
        if (!m_files.empty()) {
            Node list = el(QStringLiteral("ul"))
                            .cls(QStringLiteral("file-list"))
                            .attr(QStringLiteral("aria-label"), QStringLiteral("Seçilen dosyalar"));
            for (size_t i = 0; i < m_files.size(); ++i) {
                const BatchFile &f = m_files[i];
                Node row = el(QStringLiteral("li"))
                               .cls(f.check.ok() ? QStringLiteral("file-row") : QStringLiteral("file-row is-invalid"));
                // Rows are keyed by file identity so a row keeps its own state when an earlier
                // file is removed, though the button and field ids use the position.
                row.key(f.file.identity());
                row.child(el(QStringLiteral("div"))
                              .child(el(QStringLiteral("div")).cls(QStringLiteral("file-row__name")).add(f.file.name))
                              .child(el(QStringLiteral("div"))
                                         .cls(QStringLiteral("file-row__meta"))
                                         .add(formatSizeMb(f.file.size) + QStringLiteral(" MB · ") +
                                              batchRowMessage(f.check))));
                ButtonOptions remove =
                    buttonOptions(ButtonKind::Ghost, busy, QStringLiteral("intake-remove-%1").arg(i), true);
                remove.ariaLabel = f.file.name + QStringLiteral(" kaldır");
                row.child(button(
                    QStringLiteral("Kaldır"), [this, i](const ui::Event &) { removeFile(i); }, remove));
                FieldProps title;
                title.id = QStringLiteral("intake-title-%1").arg(i);
                title.label = f.file.name + QStringLiteral(" başlığı (isteğe bağlı)");
                title.value = f.title;
                title.maxLength = kTitleLimit;
                title.hint = QStringLiteral("Boş bırakırsanız belge içeriğinden otomatik belirlenir.");
                title.disabled = busy;
                // A file that will not be sent has no title to give.
                if (f.check.ok())
                    row.child(el(QStringLiteral("div"))
                                  .cls(QStringLiteral("file-row__title"))
                                  .child(textField(title, [this, i](const ui::Event &e) {
                                      // The index is checked again because the list may have
                                      // shrunk since this row was rendered.
                                      if (i < m_files.size()) {
                                          m_files[i].title = e.value.left(kTitleLimit);
                                          m_ctx.view->invalidate();
                                      }
                                  })));
                list.child(std::move(row));
            }
            form.child(std::move(list));
        }
        form.child(channelFieldset(m_channels, QStringLiteral("intake-channel-"),
                                   QStringLiteral("İletişim veya izin eksikse gönderim kuyrukta bekler"), {}, busy));

        // The bar shows only while the upload runs and a percent is known; at 100 the bytes are
        // sent and the label says the files are being queued.
        if (m_percent >= 0 && busy)
            form.child(progressBar(m_percent >= 100
                                       ? QStringLiteral("Yükleme tamamlandı · belgeler işleme kuyruğuna alınıyor")
                                       : QStringLiteral("Belgeler yükleniyor · %%1").arg(m_percent),
                                   m_percent / 100.0, false));
        if (!m_result.isEmpty())
            form.child(notice(m_resultFailed ? Tone::Danger : Tone::Success, m_result));
        // The button is disabled while busy or blocked; uploadForm shows the reason only when not
        // busy.
        const QString why = blocker();
        QString label = QStringLiteral("%1 belgeyi yükle ve analiz et").arg(validCount());
        // While busy the label shows the upload percent below 100, then a processing text until
        // the task ends.
        if (busy)
            label = m_percent >= 0 && m_percent < 100 ? QStringLiteral("Yükleniyor · %%1").arg(m_percent)
                                                      : QStringLiteral("Belgeler işleniyor…");
        return uploadForm(std::move(form), QStringLiteral("Çoklu belge yükle"), QStringLiteral("intake-submit"), label,
                          busy || !why.isEmpty(), busy, why, [this] { submit(); });
    }

    Node renderBatch()
    {
        // Item buttons are disabled while an item action or the delete confirmation runs.
        const bool busy = m_itemAction.busy() || m_confirm.busy();
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("stack"));
        body.child(el(QStringLiteral("p")).cls(QStringLiteral("overline")).add(QStringLiteral("ALIM KUYRUĞU")));
        body.child(el(QStringLiteral("h3"))
                       .id(QStringLiteral("intake-batch-title"))
                       .add(QStringLiteral("Batch %1").arg(idText(m_batch.value(QLatin1String("id"))))));
        if (m_batchFetching)
            body.child(el(QStringLiteral("p"))
                           .cls(QStringLiteral("field__hint"))
                           .attr(QStringLiteral("role"), QStringLiteral("status"))
                           .add(QStringLiteral("Durum güncelleniyor…")));
        // Retry clears the error, reads the batch at once and restarts the timer if the last known
        // status is still queued or processing, since the failed fetch had stopped it.
        if (!m_batchError.isEmpty())
            body.child(notice(Tone::Danger, m_batchError, {},
                              {button(QStringLiteral("Tekrar dene"), [this](const ui::Event &) {
                                  m_batchError.clear();
                                  pollBatchNow();
                                  const QString status = m_batch.value(QLatin1String("status")).toString();
                                  if ((status == QLatin1String("QUEUED") || status == QLatin1String("PROCESSING")) &&
                                      !m_poll.active())
                                      m_poll = m_ctx.timers->start(
                                          kBatchPollMs, [this] { pollBatch(); }, true);
                              })}));
        Node counters = el(QStringLiteral("dl")).cls(QStringLiteral("counter-grid"));
        // Missing counters read as 0 through toInteger.
        for (const auto &[label, key] :
             std::vector<std::pair<QString, const char *>>{{QStringLiteral("Toplam"), "totalCount"},
                                                           {QStringLiteral("Hazır"), "promotedCount"},
                                                           {QStringLiteral("İnceleme"), "reviewCount"},
                                                           {QStringLiteral("Başarısız"), "failedCount"}})
            counters.child(
                el(QStringLiteral("div"))
                    .cls(QStringLiteral("counter"))
                    .child(el(QStringLiteral("dt")).add(label))
                    .child(
                        el(QStringLiteral("dd")).add(QString::number(m_batch.value(QLatin1String(key)).toInteger()))));
        body.child(std::move(counters));
        // With a batch open the item message sits here; without one it moves to the queue card, so
        // it is never shown twice.
        if (!m_itemMessage.isEmpty())
            body.child(notice(m_itemFailed ? Tone::Danger : Tone::Success, m_itemMessage));
        Node list = el(QStringLiteral("ul"))
                        .cls(QStringLiteral("file-list"))
                        .attr(QStringLiteral("aria-label"), QStringLiteral("Alım kayıtları"));
        for (const QJsonValue &v : m_batch.value(QLatin1String("items")).toArray()) {
            const QJsonObject item = v.toObject();
            const QString id = idText(item.value(QLatin1String("id")));
            const QString name = item.value(QLatin1String("originalName")).toString();
            const QString status = item.value(QLatin1String("status")).toString();
            QString line = intakeItemStatusLabel(status);
            const QString reason = item.value(QLatin1String("reviewReason")).toString();
            if (!reason.isEmpty())
                line += QStringLiteral(" · ") + reviewReasonLabel(reason);
            Node row = el(QStringLiteral("li")).cls(QStringLiteral("intake-item")).key(id);
            Node head =
                el(QStringLiteral("div"))
                    .cls(QStringLiteral("intake-item__head"))
                    .child(el(QStringLiteral("div"))
                               .child(el(QStringLiteral("div")).cls(QStringLiteral("file-row__name")).add(name))
                               .child(el(QStringLiteral("div")).cls(QStringLiteral("intake-item__status")).add(line)));
            Node actions = el(QStringLiteral("div")).cls(QStringLiteral("row-actions"));
            // Review selects the item and moves focus to its queue tab after the next render.
            if (status == QLatin1String("NEEDS_REVIEW")) {
                ButtonOptions o = buttonOptions(ButtonKind::Secondary, false, {}, true);
                o.ariaLabel = name + QStringLiteral(" incele");
                actions.child(button(
                    QStringLiteral("İncele"),
                    [this, id](const ui::Event &) {
                        selectItem(id);
                        focusAfterRender(*m_ctx.view, m_queueTabs.tabId(id));
                    },
                    o));
            }
            // Retry is offered for queued, failed and review items; processing and promoted items
            // have none.
            if (status == QLatin1String("QUEUED") || status == QLatin1String("FAILED") ||
                status == QLatin1String("NEEDS_REVIEW")) {
                ButtonOptions o = buttonOptions(ButtonKind::Ghost, busy, {}, true);
                o.ariaLabel = name + QStringLiteral(": analizi yeniden dene");
                actions.child(button(
                    QStringLiteral("Analizi yeniden dene"), [this, item](const ui::Event &) { retryItem(item); }, o));
            }
            // Deletion is offered for failed and review items, and only to users allowed by
            // mayDelete.
            if ((status == QLatin1String("FAILED") || status == QLatin1String("NEEDS_REVIEW")) && mayDelete()) {
                ButtonOptions o =
                    buttonOptions(ButtonKind::Danger, busy, QStringLiteral("intake-item-delete-") + id, true);
                o.ariaLabel = name + QStringLiteral(" sil");
                actions.child(button(
                    QStringLiteral("Sil"), [this, item](const ui::Event &) { askDelete(item); }, o));
            }
            head.child(std::move(actions));
            row.child(std::move(head));
            // A missing progress reads as 100 for promoted items and 0 otherwise, then is clamped
            // to 0..100 and scaled: 140 gives 1.0.
            const QJsonValue progress = item.value(QLatin1String("progress"));
            row.child(progressBar(
                name + QStringLiteral(" ilerlemesi"),
                std::clamp(progress.toDouble(status == QLatin1String("PROMOTED") ? 100 : 0), 0.0, 100.0) / 100.0));
            list.child(std::move(row));
        }
        body.child(std::move(list));
        return el(QStringLiteral("section"))
            .cls(QStringLiteral("card"))
            .attr(QStringLiteral("aria-labelledby"), QStringLiteral("intake-batch-title"))
            .child(el(QStringLiteral("div")).cls(QStringLiteral("card__body")).child(std::move(body)));
    }

    Node renderQueue()
    {
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("stack"));
        body.child(el(QStringLiteral("p")).cls(QStringLiteral("overline")).add(QStringLiteral("İNCELEME KUYRUĞU")));
        body.child(el(QStringLiteral("h3"))
                       .id(QStringLiteral("intake-queue-title"))
                       .add(QStringLiteral("Karar bekleyen belgeler")));
        // The loading state replaces the list only while nothing is known yet; later reloads keep
        // showing the current queue.
        if (m_queueLoading && m_queue.empty()) {
            body.child(loadingState(QStringLiteral("İnceleme kuyruğu yükleniyor…")));
        } else {
            body.child(
                el(QStringLiteral("p"))
                    .add(QStringLiteral("%1 belge dava ve müvekkil eşleştirmesi bekliyor.").arg(m_queue.size())));
            if (!m_queueError.isEmpty())
                body.child(notice(Tone::Danger, m_queueError, {},
                                  {button(QStringLiteral("Tekrar dene"), [this](const ui::Event &) { loadQueue(); })}));
            // Item messages appear here only when no batch panel exists to carry them.
            if (m_batch.isEmpty() && !m_itemMessage.isEmpty())
                body.child(notice(m_itemFailed ? Tone::Danger : Tone::Success, m_itemMessage));
            if (!m_queue.empty()) {
                std::vector<TabItem> tabs;
                for (const QJsonObject &item : m_queue) {
                    const QString reason = item.value(QLatin1String("reviewReason")).toString();
                    QString label = item.value(QLatin1String("originalName")).toString();
                    if (!reason.isEmpty())
                        label += QStringLiteral(" · ") + reviewReasonLabel(reason);
                    tabs.push_back({idText(item.value(QLatin1String("id"))), label, {}, false});
                }
                // The tab panel holds the selected item's review, or an empty fragment when it
                // could not be built.
                body.child(m_queueTabs.render(QStringLiteral("Karar bekleyen belgeler"), tabs,
                                              m_review ? m_review->render() : ui::fragment()));
            }
        }
        return el(QStringLiteral("section"))
            .cls(QStringLiteral("card"))
            .attr(QStringLiteral("aria-labelledby"), QStringLiteral("intake-queue-title"))
            .child(el(QStringLiteral("div")).cls(QStringLiteral("card__body")).child(std::move(body)));
    }

private:
    RecordsContext m_ctx;
    const QJsonArray *m_cases;
    // Becomes null if the screen's controller is deleted first.
    QPointer<host::AbortController> m_abort;
    SearchCombobox m_clientSearch;
    ClientChannelSelection m_channels;
    Action m_submit;
    Action m_itemAction;
    Tabs m_queueTabs;
    ConfirmDialog m_confirm;
    // Produces the batch request key from the selection's content; reset after a batch is created.
    core::IdempotencyKey m_key;
    // False until the first channel update, forcing that update to set the input even with no
    // clients.
    bool m_channelsSet = false;
    bool m_autoDetect = true;
    QString m_defaultCaseId;
    std::vector<std::pair<QString, QString>> m_defaultClients;
    std::vector<BatchFile> m_files;
    QString m_filesMessage;
    // -1 hides the progress bar; 0..100 is the upload percent during a submit.
    int m_percent = -1;
    QString m_result;
    bool m_resultFailed = false;
    QJsonObject m_batch;
    bool m_batchFetching = false;
    QString m_batchError;
    // Incremented by every batch fetch; only the answer with the current value is applied.
    quint64 m_batchGeneration = 0;
    core::TimerHandle m_poll;
    // The last queue page read successfully, kept when a later read fails.
    QJsonArray m_queueFetched;
    std::vector<QJsonObject> m_queue;
    bool m_queueLoading = false;
    QString m_queueError;
    quint64 m_queueGeneration = 0;
    QString m_selected;
    // The review for m_selected, or null when no queued item matches it.
    std::unique_ptr<MatchReview> m_review;
    QString m_itemMessage;
    bool m_itemFailed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// ---- the page --------------------------------------------------------------------------------

class DocumentUploadScreen final : public ui::Screen {
public:
    // Members are built in declaration order, so m_abort and m_cases exist before m_single
    // receives pointers to them.
    DocumentUploadScreen(RecordsContext ctx, ui::Location location)
        : m_ctx(std::move(ctx)), m_abort(std::make_unique<host::AbortController>()),
          m_single(m_ctx, &m_cases, m_abort.get()), m_tabs(*m_ctx.view, QStringLiteral("upload-mode"))
    {
        m_tabs.onChange = [this](const QString &key) { showMode(key); };
        const core::WorkspaceAccess access = m_ctx.access();
        // Without the right or mutation access nothing is loaded and render shows only a warning.
        m_allowed = access.canMutate() && access.can(kUploadRight);
        m_manager = access.manager();
        // The location is applied before loading starts, so a caseId finds an empty directory at
        // first; fetchCases applies it again once the cases arrive.
        applyLocation(location);
        if (m_allowed)
            loadCases();
    }
    // Leaving the page ends a transfer in progress; its answer is not waited for.
    ~DocumentUploadScreen() override
    {
        *m_alive = false;
        // Transfers are aborted after the alive flag is cleared, so resumed tasks return without
        // touching the screen.
        m_abort->abort();
    }

    void locationChanged(const ui::RouteContext &context) override { applyLocation(context.location); }

    Node render() override
    {
        Node page = el(QStringLiteral("section")).cls(QStringLiteral("page records-page"));
        page.child(
            navLink(m_ctx, QStringLiteral("Belgeler"), QStringLiteral("/app/documents"), QStringLiteral("back-link")));
        page.child(pageHeader(QStringLiteral("Belge merkezi"), QStringLiteral("Yeni belge")));
        // Without upload rights the page shows only the warning, with no forms and no retry.
        if (!m_allowed)
            return page.child(
                notice(Tone::Warning, QStringLiteral("Belge yükleme yetkiniz yok"),
                       QStringLiteral("Belgeleri büro sahibi, yönetici avukat veya avukat yükleyebilir. Mevcut "
                                      "belgeleri Belgeler sayfasından görüntüleyebilirsiniz.")));
        // A load error shows a retry above the forms; the forms still render, on an empty case
        // list, once loading has ended.
        if (!m_casesError.isEmpty())
            page.child(notice(Tone::Danger, m_casesError, {},
                              {button(QStringLiteral("Tekrar dene"), [this](const ui::Event &) { loadCases(); })}));
        if (m_casesLoading)
            return page.child(loadingState(QStringLiteral("Davalar yükleniyor…")));
        // Non-managers always get the single form, even when the address asks for multi mode.
        const bool multi = m_manager && m_mode == QLatin1String("multi");
        // The intake panel is built on first use and then kept, so switching tabs keeps its files,
        // batch and queue.
        Node panel = multi ? multiIntake().render()
                           : card(m_single.render(m_manager, [this] { m_tabs.select(QStringLiteral("multi")); }));
        if (!m_manager)
            return page.child(std::move(panel));
        Node modes = el(QStringLiteral("div")).cls(QStringLiteral("stack"));
        modes.child(el(QStringLiteral("h2"))
                        .cls(QStringLiteral("section-title"))
                        .id(QStringLiteral("upload-mode-title"))
                        .add(QStringLiteral("Belge yükleme türü")));
        modes.child(
            el(QStringLiteral("p"))
                .cls(QStringLiteral("field__hint"))
                .add(QStringLiteral("Tek bir belgeyi davaya bağlayın veya en fazla 10 belgeyi AI ile eşleştirin.")));
        modes.child(m_tabs.render(QStringLiteral("Belge yükleme türü"),
                                  {{QStringLiteral("single"), QStringLiteral("Tek belge yükle"), {}, false},
                                   {QStringLiteral("multi"), QStringLiteral("Çoklu belge yükle"), {}, false}},
                                  std::move(panel)));
        return page.child(std::move(modes));
    }

private:
    void applyLocation(const ui::Location &location)
    {
        // Any mode value other than "multi", including none, selects the single form.
        m_mode = location.queryValue(QStringLiteral("mode")) == QLatin1String("multi") ? QStringLiteral("multi")
                                                                                       : QStringLiteral("single");
        m_tabs.select(m_mode);
        m_wantedCase = location.queryValue(QStringLiteral("caseId"));
        // While cases load the wanted case is only stored; fetchCases applies it when the
        // directory arrives.
        if (!m_casesLoading && !m_wantedCase.isEmpty())
            m_single.chooseCase(m_wantedCase);
        m_ctx.view->invalidate();
    }

    void showMode(const QString &mode)
    {
        m_mode = mode;
        m_ctx.view->invalidate();
    }

    MultiIntake &multiIntake()
    {
        if (!m_multi)
            m_multi = std::make_unique<MultiIntake>(m_ctx, &m_cases, m_abort.get());
        return *m_multi;
    }

    void loadCases()
    {
        m_casesLoading = true;
        m_casesError.clear();
        // The static task receives the alive flag and the screen pointer, checking the flag before
        // touching the screen.
        fetchCases(m_alive, this);
    }

    static QCoro::Task<> fetchCases(std::shared_ptr<bool> alive, DocumentUploadScreen *self)
    {
        const RecordsContext ctx = self->m_ctx;
        std::optional<QJsonArray> cases;
        QString error;
        try {
            // The organization id is passed only when the context has a getter; otherwise no
            // organization is given.
            cases = co_await loadCaseDirectory(*ctx.service, *ctx.queries, ctx.access(),
                                               ctx.organizationId ? ctx.organizationId() : std::nullopt);
        } catch (const std::exception &e) {
            error = failureText(e, kCaseDirectoryTexts.failed);
        }
        if (!*alive)
            co_return;
        self->m_casesLoading = false;
        if (cases) {
            // The array is replaced in place, so both panels, holding a pointer to it, see the new
            // directory.
            self->m_cases = *cases;
            // Re-applying the wanted case selects it now that the directory is known, or clears it
            // when the case is not in it.
            if (!self->m_wantedCase.isEmpty())
                self->m_single.chooseCase(self->m_wantedCase);
        } else {
            // On failure the previous directory is kept and the error is shown with a retry.
            self->m_casesError = error;
        }
        ctx.view->invalidate();
    }

    RecordsContext m_ctx;
    std::unique_ptr<host::AbortController> m_abort;
    QJsonArray m_cases;
    bool m_casesLoading = false;
    QString m_casesError;
    QString m_wantedCase;
    SingleUpload m_single;
    std::unique_ptr<MultiIntake> m_multi;
    Tabs m_tabs;
    QString m_mode = QStringLiteral("single");
    bool m_allowed = false;
    bool m_manager = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

std::unique_ptr<ui::Screen> makeDocumentUploadScreen(RecordsContext ctx, ui::Location location)
{
    return std::make_unique<DocumentUploadScreen>(std::move(ctx), std::move(location));
}

} // namespace norvak::records
