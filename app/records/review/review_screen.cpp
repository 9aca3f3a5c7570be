/*
 * Runs the document review page. The page shows a document's source text and summary, creates a
 * summary from typed text, revises a saved summary through a chat dialog, and approves or rejects
 * the document's notification draft. load() reads the document from WorkspaceService and adopt()
 * copies it into the form fields; the snapshot supplies a first copy plus case, client and brief
 * lookups. Each operation sets m_operation, so busy() blocks the others until its coroutine ends,
 * and each coroutine checks m_alive before touching the screen. Approval sends the copy that
 * renderApprovalPanel last drew, and after a refresh it also needs a fresh re‑review tick.
 */
#include "app/records/review/review_screen.h"

#include "app/core/api/idempotency_key.h"
#include "app/core/api/resource_changes.h"
#include "app/core/format/labels.h"
#include "app/core/offices/membership_service.h"
#include "app/notifications/events/approval_right.h"
#include "app/notifications/events/event_service.h"
#include "app/records/documents/document_model.h"
#include "app/records/review/review_service.h"
#include "app/records/workspace_service.h"
#include "app/ui/components/action.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/dialog.h"
#include "app/ui/components/fields.h"
#include "app/ui/view_host.h"

#include <QJsonArray>

namespace norvak::records {

namespace {

using namespace ui;
using namespace ui::components;

const QString kCreditNote = QStringLiteral("Başarılı her özetleme isteği 1 özetleme kredisi kullanır.");
const QString kCreditsExhausted = QStringLiteral(
    "Büronuzun özetleme kredileri tükendi. Kredi eklenene kadar yeni özet oluşturulamaz ve özet düzenlenemez.");
const QString kChatOpening = QStringLiteral(
    "Özette değiştirmemi istediğiniz yeri doğal bir dille söyleyin. Örneğin hitabı daha samimi yapabilir, dava "
    "bilgisini belirginleştirebilir veya tarihleri daha açık yazabilirim.");
// Shown after refresh() adopts a fresh copy; approval then also needs the re‑review checkbox
// ticked.
const QString kChangedContent = QStringLiteral(
    "İçerik veya alıcı bilgisi değişti. Güncel kayıt yüklendi; metni ve alıcıları yeniden inceleyip ayrıca onaylayın. "
    "Önceki onay gönderilmedi.");
const QString kRefreshFailed =
    QStringLiteral("Güncel içerik alınamadı. Bu onay gönderilmedi. Güncel kaydı yeniden yükleyip inceleyin.");
const QString kReReviewLabel = QStringLiteral("Güncel bildirim metnini ve kanallarını yeniden inceledim.");
// Each quick request only fills the instruction field; sending still goes through sendRevision and
// its checks.
const QStringList kQuickRequests = {QStringLiteral("Daha samimi ve doğal yaz."),
                                    QStringLiteral("Hangi dava olduğunu daha açık belirt."),
                                    QStringLiteral("Duruşma tarihlerini ve sonraki adımı netleştir.")};

// Numbers, null, objects and missing keys all read as empty text.
QString text(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

// Gives 0 for errors that are not ApiError; callers compare the result with 402, 403, 409 and
// 500+, so 0 falls to their generic branch.
int statusOf(const std::exception &error)
{
    const auto *api = dynamic_cast<const core::ApiError *>(&error);
    return api ? api->status() : 0;
}

// The ApiError's userMessage when it is non‑empty; otherwise, including for every other exception
// type, the caller's fallback.
QString messageOf(const std::exception &error, const QString &fallback)
{
    const auto *api = dynamic_cast<const core::ApiError *>(&error);
    return api && !api->userMessage().isEmpty() ? api->userMessage() : fallback;
}

bool analysing(const QJsonObject &d)
{
    const QString s = text(d, "analysisStatus");
    // Only QUEUED and PROCESSING count as running; FAILED and any other status are treated as
    // settled.
    return s == QLatin1String("QUEUED") || s == QLatin1String("PROCESSING");
}

// The channels a notification will use, in words.
QString channelsText(const QJsonValue &channels)
{
    QStringList chosen;
    // In array form each non‑empty string is a channel. In object form a channel counts when its
    // key maps to true, and the result follows core::kChannels order rather than the object's
    // order.
    if (channels.isArray()) {
        for (const QJsonValue &c : channels.toArray())
            if (!c.toString().isEmpty())
                chosen << c.toString();
    } else if (channels.isObject()) {
        const QJsonObject map = channels.toObject();
        for (const QString &c : core::kChannels)
            if (map.value(c).toBool())
                chosen << c;
    } else {
        // A missing value or any other type means no choice was stored, which differs from an
        // empty choice.
        return QStringLiteral("Müvekkilin varsayılan kanal tercihleri");
    }
    // An empty array, or an object with no true flag, reads as "no channel selected".
    if (chosen.isEmpty())
        return QStringLiteral("Seçili kanal yok");
    QStringList labels;
    for (const QString &c : chosen)
        labels << core::channelLabel(c);
    return labels.join(QStringLiteral(", "));
}

// What an approval is bound to: the document's version and digest.
QString approvalIdentity(const QJsonObject &d)
{
    // Example: approval id 12, digest h and version 3 give "12|h|3". adopt compares this with
    // m_tickedFor, so a change in any of the three clears the re‑review tick.
    return idText(d.value(QLatin1String("notificationApprovalId"))) + u'|' +
           text(d, "notificationApprovalContentHash") + u'|' + idText(d.value(QLatin1String("summaryVersion")));
}

// An id taken from an answer that goes into an in-app path; nothing when it is not a plain id.
QString pathId(const QJsonValue &value)
{
    // Rebuilding the text from the checked number keeps anything other than a plain number out of
    // in‑app paths.
    const auto id = checkId(value);
    return id ? QString::number(*id) : QString();
}

struct ChatLine {
    // The role also picks the CSS modifier of the line and the speaker label in renderChat.
    QString role; // user, assistant
    QString text;
};

class ReviewScreen final : public Screen {
public:
    // m_approver gets two callbacks: one reads the current membership and one redraws the view.
    // Both DocumentReviewService and MembershipService are built on the same ApiClient as the
    // workspace service.
    ReviewScreen(RecordsContext ctx, QString id)
        : m_ctx(std::move(ctx)), m_id(std::move(id)), m_review(m_ctx.service->api()),
          m_memberships(m_ctx.service->api()),
          m_approver([m = &m_memberships]() { return m->getCurrent(); }, [v = m_ctx.view] { v->invalidate(); }),
          m_chat(*m_ctx.view, QStringLiteral("review-chat")), m_summaryKey(QStringLiteral("norvak-summary")),
          m_revisionKey(QStringLiteral("norvak-summary-revision"))
    {
        m_chat.setEyebrow(QStringLiteral("AI İLE DÜZENLE"));
        // The chat log starts with the assistant's opening prompt and is kept for the life of the
        // screen.
        m_chatLines.push_back({QStringLiteral("assistant"), kChatOpening});
        // The snapshot copy fills the page at once; the load() that follows replaces it with the
        // service's read.
        if (const auto copy = snapshotCopy())
            adopt(*copy);
        load();
        // The analysis runs on the service; the document is read again while it works, and only
        // then (not on focus or reconnect).
        m_poll = m_ctx.timers->start(
            1500,
            [this] {
                // A tick is skipped while a read is still pending, so polls never stack more than
                // one read.
                if (m_doc && analysing(*m_doc) && !m_reading)
                    load();
            },
            true);
    }

    // Each running coroutine holds its own copy of this flag and checks it after its await;
    // clearing it stops them from writing into a destroyed screen.
    ~ReviewScreen() override { *m_alive = false; }

    Node render() override
    {
        // Without mutate access the editing page is replaced entirely by the plain view from
        // renderReadOnly.
        if (!m_ctx.access().canMutate())
            return renderReadOnly();
        Node page = el(QStringLiteral("section")).cls(QStringLiteral("page records-page review-page"));
        page.child(navLink(QStringLiteral("Belgeler"), QStringLiteral("/app/documents"), QStringLiteral("back-link")));
        // The heading falls back from fileName to name to a generic "document summary" title.
        const QString title = m_doc && !text(*m_doc, "fileName").isEmpty() ? text(*m_doc, "fileName")
                              : m_doc && !text(*m_doc, "name").isEmpty()   ? text(*m_doc, "name")
                                                                           : QStringLiteral("Belge özeti");
        page.child(pageHeader(QStringLiteral("Belge inceleme"), title));
        if (!m_pageStatus.isEmpty())
            page.child(el(QStringLiteral("p"))
                           .cls(QStringLiteral("review-status"))
                           .attr(QStringLiteral("role"), QStringLiteral("status"))
                           .add(m_pageStatus));
        if (m_creditsExhausted)
            page.child(notice(Tone::Warning, QStringLiteral("Özetleme kredisi kalmadı"), kCreditsExhausted));
        // The failure notice sits above the grid, so a stale copy of the document stays visible
        // beneath it.
        if (m_readFailed)
            page.child(renderReadFailure());
        Node grid = el(QStringLiteral("div")).cls(QStringLiteral("review-grid"));
        grid.child(renderSource());
        grid.child(renderSummary());
        page.child(std::move(grid));
        // m_approvedShown is set only by a successful approval and never cleared, so the card
        // stays for the life of this screen.
        if (m_approvedShown)
            page.child(renderApprovedCard());
        page.child(renderChat());
        return page;
    }

private:
    // ---- data ------------------------------------------------------------------------------------

    std::optional<QJsonObject> snapshotCopy() const
    {
        // The document is matched on id text and passed through normalizeDocument; the result is
        // empty when the snapshot is not loaded or does not hold the document.
        const auto &snap = m_ctx.snapshot->peek();
        if (!snap)
            return std::nullopt;
        for (const QJsonValue &v : snap->value(QLatin1String("documents")).toArray())
            if (idText(v.toObject().value(QLatin1String("id"))) == m_id)
                return normalizeDocument(v.toObject());
        return std::nullopt;
    }

    // The brief is matched on documentId; an empty object when absent. adopt and clientsText use
    // it as the last source for the text, case and client.
    QJsonObject brief() const
    {
        const auto &snap = m_ctx.snapshot->peek();
        if (!snap)
            return {};
        for (const QJsonValue &v : snap->value(QLatin1String("briefs")).toArray())
            if (idText(v.toObject().value(QLatin1String("documentId"))) == m_id)
                return v.toObject();
        return {};
    }

    // Takes a copy of the document: each form value follows it until the user edits it, the tick
    // of the re-review box is dropped once what it was given for changes.
    void adopt(const QJsonObject &d)
    {
        // first is true only on the first adopt, which never triggers a snapshot refresh.
        const bool first = !m_doc;
        const QString previousSummary = m_doc ? text(*m_doc, "summaryText") : QString();
        m_doc = d;
        // The tick survives only while the approval id, digest and version stay the ones it was
        // given for.
        if (approvalIdentity(d) != m_tickedFor)
            m_reReviewed = false;
        // A changed summary text asks the snapshot to refresh, so the lists outside this page pick
        // up the new draft.
        if (!first && text(d, "summaryText") != previousSummary)
            m_ctx.snapshot->refreshAll();
        // Each field follows the document until the user edits it (the snapshot's copy may lack
        // the extracted text the fresh read brings).
        const QString extracted = text(d, "extractedText");
        const bool hasSummary = !text(d, "summaryText").trimmed().isEmpty();
        // Typed source text is replaced only while the user has not edited it. Once a summary
        // exists or an analysis runs, the document's text wins again.
        if (!m_sourceEdited || hasSummary || analysing(d))
            m_sourceText = extracted.isEmpty() && !hasSummary && !analysing(d) ? text(brief(), "source") : extracted;
        if (!m_labelEdited)
            m_sourceLabel = !text(d, "fileName").isEmpty() ? text(d, "fileName") : text(d, "name");
        if (!m_caseEdited) {
            // The case comes from the document first, then from the brief.
            m_caseId = idText(d.value(QLatin1String("caseId")));
            if (m_caseId.isEmpty())
                m_caseId = idText(brief().value(QLatin1String("caseId")));
        }
    }

    void load()
    {
        // m_reading keeps the poll from starting another read and disables approval until this
        // read ends.
        m_reading = true;
        // Only the newest read may write. An older one returns without touching anything,
        // m_reading included, which the newer read (or refresh) resets.
        const quint64 generation = ++m_generation;
        [](ReviewScreen *self, std::shared_ptr<bool> alive, quint64 generation) -> QCoro::Task<> {
            WorkspaceService *service = self->m_ctx.service;
            const QString id = self->m_id;
            std::optional<QJsonObject> doc;
            try {
                // Any exception counts as a failed read: m_readFailed is set and the previous
                // m_doc stays on screen.
                doc = co_await service->document(id);
            } catch (const std::exception &) {
            }
            if (!*alive || generation != self->m_generation)
                co_return;
            self->m_reading = false;
            self->m_firstLoadDone = true;
            self->m_readFailed = !doc;
            if (doc)
                self->adopt(*doc);
            self->m_ctx.view->invalidate();
        }(this, m_alive, generation);
    }

    // One flag for all seven operations: while any runs, every action button is disabled.
    bool busy() const { return m_operation != Operation::None; }
    bool hasSummary() const { return m_doc && !text(*m_doc, "summaryText").trimmed().isEmpty(); }
    // The document's own summary takes precedence over one created on this page.
    QString summaryShown() const
    {
        if (hasSummary())
            return text(*m_doc, "summaryText").trimmed();
        return m_createdSummary;
    }
    // The document's own summary fixes its source; a summary made here belongs to the text typed,
    // and editing that text clears it.
    bool inputsLocked() const { return hasSummary() || busy() || (m_doc && analysing(*m_doc)); }
    // A saved summary is locked once a notification event exists, the notification is SENT, or the
    // approval is APPROVED or AUTO_APPROVED. sendRevision then refuses, and the chat shows a
    // notice instead of the form.
    bool summaryLocked() const
    {
        if (!m_doc)
            return false;
        const QString approval = text(*m_doc, "approvalStatus");
        return !idText(m_doc->value(QLatin1String("notificationEventId"))).isEmpty() ||
               text(*m_doc, "notificationStatus") == QLatin1String("SENT") || approval == QLatin1String("APPROVED") ||
               approval == QLatin1String("AUTO_APPROVED");
    }

    // Errors are cleared as well, so a 409 or 403 message from the previous inputs does not stay
    // beside new ones.
    void editSource()
    {
        // A summary made here belongs to the text it was made from.
        m_createdSummary.clear();
        m_summaryError.clear();
        m_summaryErrorNote.clear();
        m_ctx.view->invalidate();
    }

    // The fingerprint of source, label and case feeds both the idempotency key and the
    // m_createdFor guard.
    SummaryRequest summaryRequest() const { return SummaryRequest{m_sourceText, m_sourceLabel, m_caseId}; }

    // m_createdFor blocks a second summary of identical inputs. Editing any of the three changes
    // the fingerprint and clears m_createdSummary, which allows a new request.
    bool canCreateSummary() const
    {
        const QString status = m_doc ? text(*m_doc, "analysisStatus") : QString();
        return !m_sourceText.trimmed().isEmpty() && !hasSummary() && m_createdSummary.isEmpty() && !busy() &&
               status != QLatin1String("FAILED") && !m_readFailed && !m_creditsExhausted &&
               m_createdFor != summaryRequest().fingerprint();
    }

    // ---- operations --------------------------------------------------------------------------------

    enum class Operation { None, Summarizing, Revising, Approving, Rejecting, Refreshing, Retrying };

    void createSummary()
    {
        if (!canCreateSummary())
            return;
        // busy() becomes true before the coroutine starts, so a second click or any other action
        // is refused until the coroutine resets it.
        m_operation = Operation::Summarizing;
        m_summaryError.clear();
        m_summaryErrorNote.clear();
        const SummaryRequest request = summaryRequest();
        // keyFor receives the fingerprint of this request, and the key object is reset only after
        // success, so a failed attempt and its retry for the same inputs go through the same key.
        const QString key = m_summaryKey.keyFor(request.fingerprint());
        m_ctx.view->invalidate();
        [](ReviewScreen *self, std::shared_ptr<bool> alive, SummaryRequest request, QString key) -> QCoro::Task<> {
            DocumentReviewService &service = self->m_review;
            std::optional<SummaryAnswer> answer;
            int status = -1;
            QString message;
            try {
                answer = co_await service.createSummary(request, key);
                // A blank answer is turned into a failure with its own message; status stays -1,
                // so the final else branch shows that message.
                if (answer->summaryText.trimmed().isEmpty()) {
                    answer.reset();
                    message = QStringLiteral("Özetleme sağlayıcısı boş bir sonuç döndürdü.");
                }
            } catch (const std::exception &e) {
                status = statusOf(e);
                message = messageOf(
                    e,
                    QStringLiteral("Özet oluşturulamadı. Kaynak metnini ve bağlantınızı kontrol edip tekrar deneyin."));
            }
            // Only the alive flag is checked; summaries have no generation, and a page reload does
            // not cancel one.
            if (!*alive)
                co_return;
            self->m_operation = Operation::None;
            if (answer) {
                self->m_createdSummary = answer->summaryText.trimmed();
                self->m_createdFor = request.fingerprint();
                self->m_summaryKey.reset();
            } else if (status == 402) {
                self->m_creditsExhausted = true;
            } else if (status == 403) {
                self->m_summaryError = QStringLiteral("Bu çalışma alanında özet oluşturma yetkiniz yok.");
                self->m_summaryErrorNote =
                    QStringLiteral("Bu işlem için çalışma alanı yöneticinizden özetleme yetkisi isteyin.");
            } else if (status == 409) {
                self->m_summaryError = QStringLiteral("Bu kaynak için devam eden veya tamamlanmış bir özet isteği var. "
                                                      "Aynı güvenli istekle tekrar deneyebilirsiniz.");
            } else if (status >= 500) {
                self->m_summaryError =
                    QStringLiteral("Özetleme sağlayıcısına şu anda ulaşılamıyor. Aynı kaynak için tekrar deneyin.");
            } else {
                // Remaining cases reach here: statuses such as 400, 0 for non‑API errors, and -1
                // for a blank answer. Each shows the message gathered above.
                self->m_summaryError = message;
            }
            self->m_ctx.view->invalidate();
        }(this, m_alive, request, key);
    }

    void retryAnalysis()
    {
        // The retry runs only when nothing else does; the retry button is also disabled while
        // busy.
        if (busy())
            return;
        m_operation = Operation::Retrying;
        m_retryError.clear();
        m_ctx.view->invalidate();
        [](ReviewScreen *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
            WorkspaceService *service = self->m_ctx.service;
            const QString id = self->m_id;
            bool ok = true;
            try {
                co_await service->retryDocument(id);
            } catch (const std::exception &) {
                ok = false;
            }
            if (!*alive)
                co_return;
            self->m_operation = Operation::None;
            if (ok) {
                // After a successful retry the document is read again to pick up its new analysis
                // status, and the snapshot is refreshed for the lists.
                self->load();
                self->m_ctx.snapshot->refreshAll();
            } else {
                self->m_retryError = QStringLiteral("Belge analizi yeniden başlatılamadı.");
            }
            self->m_ctx.view->invalidate();
        }(this, m_alive);
    }

    bool instructionUsable() const
    {
        // The trimmed length must be 2 to 2000: "a" is refused and "ok" is accepted; the
        // textarea's maxlength is also 2000.
        const int n = m_instruction.trimmed().size();
        return n >= 2 && n <= 2000;
    }

    void sendRevision()
    {
        // m_doc is checked last, but summaryLocked() already returns false without a document, so
        // the order does not dereference an empty optional.
        if (busy() || !instructionUsable() || m_creditsExhausted || summaryLocked() || !m_doc)
            return;
        const QString instruction = m_instruction.trimmed();
        // A missing or non‑number summaryVersion counts as version 1.
        const qint64 version = qint64(m_doc->value(QLatin1String("summaryVersion")).toDouble(1));
        // The same document, version and instruction lead to the same revision key; after a
        // successful revision the version and the key both change.
        const QJsonArray fingerprint{m_id, version, instruction};
        const QString key = m_revisionKey.keyFor(fingerprint);
        // Resending the same text after a failure does not add a second user line to the log.
        if (m_lastInstruction != instruction) {
            m_chatLines.push_back({QStringLiteral("user"), instruction});
            m_lastInstruction = instruction;
        }
        m_operation = Operation::Revising;
        m_chatError.clear();
        m_chat.setBusy(true);
        m_ctx.view->invalidate();
        [](ReviewScreen *self, std::shared_ptr<bool> alive, QString instruction, qint64 version,
           QString key) -> QCoro::Task<> {
            DocumentReviewService &service = self->m_review;
            const QString id = self->m_id;
            std::optional<RevisionAnswer> answer;
            int status = -1;
            QString message;
            try {
                answer = co_await service.reviseDocumentSummary(id, instruction, version, key);
                // A revised document whose summary is blank is treated as a failure; the old
                // summary stays and the instruction is kept for another try.
                if (text(answer->document, "summaryText").trimmed().isEmpty()) {
                    answer.reset();
                    message = QStringLiteral("AI düzenleme servisi boş bir özet döndürdü.");
                }
            } catch (const std::exception &e) {
                status = statusOf(e);
                message = messageOf(e, QStringLiteral("Özet düzenlenemedi. Talebinizi kontrol edip yeniden deneyin."));
            }
            if (!*alive)
                co_return;
            self->m_operation = Operation::None;
            self->m_chat.setBusy(false);
            if (answer) {
                // adopt takes the revised document, so the summary panel, the version chip and the
                // approval identity all move to the new version together.
                self->adopt(answer->document);
                self->m_chatLines.push_back({QStringLiteral("assistant"),
                                             QStringLiteral("Özeti isteğinize göre güncelledim. Yeni taslak:\n\n") +
                                                 text(answer->document, "summaryText").trimmed()});
                self->m_instruction.clear();
                self->m_lastInstruction.clear();
                self->m_revisionKey.reset();
                self->m_pageStatus = QStringLiteral(
                    "Yeni özet taslağı oluşturuldu. Göndermeden önce son halini kontrol edip onaylayın.");
                // The snapshot refresh here may be on top of the one adopt already asked for when
                // the text changed.
                self->m_ctx.snapshot->refreshAll();
            } else if (status == 402) {
                self->m_creditsExhausted = true;
            } else if (status == 403) {
                self->m_chatError =
                    QStringLiteral("Bu özeti AI ile düzenlemek için özetleme ve bildirim onay yetkileriniz olmalı.");
            } else if (status == 409) {
                self->m_chatError = QStringLiteral("Özet siz düzenlerken değişmiş veya gönderime alınmış olabilir. "
                                                   "Güncel sürümü kontrol edip yeniden deneyin.");
                // On 409 the document is also read again, so the next attempt is built on the
                // current version.
                self->load();
            } else if (status >= 500) {
                self->m_chatError = QStringLiteral(
                    "AI düzenleme servisine şu anda ulaşılamıyor. Aynı talebi tekrar gönderebilirsiniz.");
            } else {
                self->m_chatError = message;
            }
            self->m_ctx.view->invalidate();
        }(this, m_alive, instruction, version, key);
    }

    notifications::ApprovalRight approvalRight()
    {
        // The user id text is parsed as a number only when non‑empty; otherwise no id is passed to
        // the approver check.
        const QString user = m_ctx.userId ? m_ctx.userId() : QString();
        std::optional<qint64> userId;
        if (!user.isEmpty())
            userId = user.toLongLong();
        // The approver check combines the workspace permission, the active organization and the
        // user; its result drives both the panel and approveEnabled.
        return m_approver.right(m_ctx.access().can(notifications::kDocumentsApprove), m_ctx.organizationId(), userId);
    }

    // The copy the approval panel shows: its title, body, version and digest are sent together.
    struct ShownApproval {
        QString approvalId;
        QJsonValue version;
        QString hash;
        QString title, body;
    };
    // The version is kept as a raw JSON value, so approveEnabled can refuse a version that is not
    // a number.
    static ShownApproval shownOf(const QJsonObject &d)
    {
        return {idText(d.value(QLatin1String("notificationApprovalId"))), d.value(QLatin1String("summaryVersion")),
                text(d, "notificationApprovalContentHash"), text(d, "notificationTitle"),
                text(d, "notificationBodyText")};
    }

    bool approveEnabled(const ShownApproval &shown)
    {
        // All of these must hold: nothing running, the last read and refresh succeeded, a digest
        // is present, the title and body are non‑blank, the version is a number, a needed
        // re‑review is ticked, and the approval right allows it.
        return !busy() && !m_readFailed && !m_reading && !m_refreshFailed && !shown.hash.isEmpty() &&
               !shown.title.trimmed().isEmpty() && !shown.body.trimmed().isEmpty() && shown.version.isDouble() &&
               (!m_needsReReview || m_reReviewed) && approvalRight().canApprove();
    }

    void approve()
    {
        // What is on screen now, nothing read afterwards.
        const ShownApproval shown = m_shown;
        // The checks run against the saved copy, so the values sent are exactly the ones they were
        // checked on.
        if (!approveEnabled(shown))
            return;
        m_operation = Operation::Approving;
        m_approvalError.clear();
        m_refreshNote.clear();
        m_ctx.view->invalidate();
        [](ReviewScreen *self, std::shared_ptr<bool> alive, ShownApproval shown) -> QCoro::Task<> {
            DocumentReviewService &service = self->m_review;
            core::ApiClient &api = self->m_ctx.service->api();
            std::optional<QString> eventId;
            QString message;
            bool conflict = false;
            try {
                // The version and digest come from the rendered copy, not from m_doc, which a
                // background read may already have replaced.
                eventId = co_await service.approveDocumentNotification(shown.approvalId, shown.version, shown.hash);
            } catch (const std::exception &e) {
                // A 409 triggers refresh() after the coroutine resumes, which loads the current
                // copy and asks for re‑review.
                conflict = statusOf(e) == 409;
                const auto *local = dynamic_cast<const core::ApiError *>(&e);
                // A local error (status 0) whose user message is kUnverifiableDocumentContent
                // keeps that exact text; every other error is worded by approvalErrorMessage with
                // the client's texts.
                message = local && local->status() == 0 && local->userMessage() == kUnverifiableDocumentContent
                              ? kUnverifiableDocumentContent
                              : notifications::approvalErrorMessage(e, api.texts());
            }
            if (!*alive)
                co_return;
            self->m_operation = Operation::None;
            if (eventId) {
                // With anything other than a plain numeric id, m_approvedEventId stays empty and
                // the card omits its draft link.
                self->m_approvedEventId = pathId(*eventId);
                self->m_approvedShown = true;
                self->m_pageStatus =
                    QStringLiteral("Bildirim taslağı hazır. Alıcı ve kanalları inceleyip gönderimi onaylayın.");
                // The re‑review requirement ends with the approval it was raised for.
                self->m_needsReReview = false;
                self->load();
                self->m_ctx.snapshot->refreshAll();
                // The shell's approval badge and the approval center count this document's draft no longer.
                if (self->m_ctx.bus)
                    core::notifyResourceChanged(*self->m_ctx.bus, QStringLiteral("norvak/approval-queue"));
                // The card is drawn on the next render, so focus waits for it and then scrolls to
                // it.
                focusAfterRender(*self->m_ctx.view, QStringLiteral("review-approved"));
                self->m_ctx.view->scrollIntoView(QStringLiteral("review-approved"));
            } else {
                self->m_approvalError = message;
                if (conflict)
                    self->refresh();
            }
            self->m_ctx.view->invalidate();
        }(this, m_alive, shown);
    }

    void reject()
    {
        // Rejecting needs only an approval id on screen, none of the checks that approve makes.
        if (busy() || m_shown.approvalId.isEmpty())
            return;
        m_operation = Operation::Rejecting;
        m_approvalError.clear();
        m_ctx.view->invalidate();
        [](ReviewScreen *self, std::shared_ptr<bool> alive, QString approvalId) -> QCoro::Task<> {
            DocumentReviewService &service = self->m_review;
            core::ApiClient &api = self->m_ctx.service->api();
            QString error;
            try {
                co_await service.rejectDocumentNotification(approvalId);
            } catch (const std::exception &e) {
                error = notifications::approvalErrorMessage(e, api.texts());
            }
            if (!*alive)
                co_return;
            self->m_operation = Operation::None;
            if (error.isEmpty()) {
                self->m_pageStatus = QStringLiteral("Belge bildirimi reddedildi.");
                self->load();
                self->m_ctx.snapshot->refreshAll();
            } else {
                // On failure the panel stays as it was, with the error shown above its buttons.
                self->m_approvalError = error;
            }
            self->m_ctx.view->invalidate();
        }(this, m_alive, m_shown.approvalId);
    }

    void refresh()
    {
        // A refresh is refused while another operation runs, including the approval whose 409 asks
        // for it, because m_operation is reset to None before refresh() is called.
        if (busy())
            return;
        m_operation = Operation::Refreshing;
        m_refreshNote = QStringLiteral("Güncel bildirim yükleniyor…");
        m_ctx.view->invalidate();
        ++m_generation; // a running read is superseded by this one
        [](ReviewScreen *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
            WorkspaceService *service = self->m_ctx.service;
            const QString id = self->m_id;
            std::optional<QJsonObject> doc;
            try {
                doc = co_await service->document(id);
                // An answer for a different id text counts as a failed refresh.
                if (idText(doc->value(QLatin1String("id"))) != id)
                    doc.reset();
            } catch (const std::exception &) {
            }
            if (!*alive)
                co_return;
            self->m_operation = Operation::None;
            // The load this refresh superseded returned without clearing m_reading, so it is
            // cleared here.
            self->m_reading = false;
            if (doc) {
                self->adopt(*doc);
                // Every successful refresh demands a new tick, even when the content turned out
                // unchanged.
                self->m_reReviewed = false;
                self->m_needsReReview = true;
                self->m_refreshFailed = false;
                self->m_refreshNote = kChangedContent;
            } else {
                // m_refreshFailed keeps approval disabled until a later refresh succeeds; a plain
                // load() does not clear it.
                self->m_refreshFailed = true;
                self->m_refreshNote = kRefreshFailed;
            }
            self->m_ctx.view->invalidate();
        }(this, m_alive);
    }

    // ---- rendering ---------------------------------------------------------------------------------

    Node navLink(const QString &label, const QString &path, const QString &cls = QStringLiteral("link")) const
    {
        // The href carries the hash path for the link's address, while the click handler navigates
        // through the router callback.
        return el(QStringLiteral("a"))
            .cls(cls)
            .attr(QStringLiteral("href"), u'#' + path)
            .on(QStringLiteral("click"), [nav = m_ctx.navigate, path](const Event &) { nav(path); })
            .add(label);
    }

    Node renderReadFailure()
    {
        // Both texts ask for a status re‑check; the running variant tells the user not to upload
        // the document again.
        const bool running = m_doc && analysing(*m_doc);
        return notice(Tone::Danger, QStringLiteral("Belge durumu alınamadı"),
                      running ? QStringLiteral("Belgeniz yüklendi ve arka planda işleniyor. Son durum şu an alınamadı; "
                                               "belgeyi tekrar yüklemek yerine durumu yeniden kontrol edin.")
                              : QStringLiteral("Yeni bir özet başlatmadan önce belge durumunu yeniden kontrol edin."),
                      {button(
                          QStringLiteral("Yeniden kontrol et"), [this](const Event &) { load(); },
                          buttonOptions(ButtonKind::Secondary, m_reading, QStringLiteral("review-recheck")))});
    }

    QString clientsText() const
    {
        QStringList names;
        if (m_doc) {
            // Names come first from embedded clients, then from clientIds looked up in the
            // snapshot, then from the brief's clientId, and last from the linked case's clients.
            for (const QJsonValue &c : m_doc->value(QLatin1String("clients")).toArray())
                if (!clientName(c.toObject()).isEmpty())
                    names << clientName(c.toObject());
            // Snapshot ids are consulted only when no embedded client yielded a name.
            if (names.isEmpty())
                for (const QJsonValue &id : m_doc->value(QLatin1String("clientIds")).toArray())
                    if (const auto c = m_ctx.snapshot->findClient(idText(id)))
                        names << clientName(*c);
        }
        if (names.isEmpty()) {
            if (const auto c = m_ctx.snapshot->findClient(idText(brief().value(QLatin1String("clientId")))))
                names << clientName(*c);
        }
        // The case fallback uses caseClients, so its entries may be "Müvekkil #id" placeholders.
        if (names.isEmpty() && !m_caseId.isEmpty()) {
            if (const auto c = m_ctx.snapshot->findCase(m_caseId))
                for (const auto &[id, name] : caseClients(*c, m_ctx.snapshot))
                    names << name;
        }
        // Several names are joined with commas; with none the row shows "Bağlanmadı".
        return names.isEmpty() ? QStringLiteral("Bağlanmadı") : names.join(QStringLiteral(", "));
    }

    Node renderSource()
    {
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("stack"));
        body.child(el(QStringLiteral("p")).cls(QStringLiteral("overline")).add(QStringLiteral("KAYNAK METNİ")));
        body.child(
            el(QStringLiteral("h2")).cls(QStringLiteral("card__heading")).add(QStringLiteral("Özetlenecek metin")));
        body.child(el(QStringLiteral("p"))
                       .cls(QStringLiteral("muted"))
                       .add(QStringLiteral(
                           "Kaynak metni gözden geçirin; özet yalnızca bu alana gönderilen içerikten oluşturulur.")));
        const QString status = m_doc ? text(*m_doc, "analysisStatus") : QString();
        body.child(el(QStringLiteral("p"))
                       .child(status == QLatin1String("FAILED")
                                  ? statusChip(QStringLiteral("Tekrar incelenebilir"), Tone::Warning)
                              : m_doc && analysing(*m_doc)
                                  ? statusChip(QStringLiteral("Analiz ediliyor"), Tone::Info)
                                  : statusChip(QStringLiteral("Kaynak bağlamı"), Tone::Neutral)));
        QString caseText = QStringLiteral("Bağlanmadı");
        // The case number is caseNumber, then number; an unknown case, or one with neither, keeps
        // the unlinked text.
        if (const auto c = m_ctx.snapshot->findCase(m_caseId))
            caseText = text(*c, "caseNumber").isEmpty() ? text(*c, "number") : text(*c, "caseNumber");
        if (caseText.isEmpty())
            caseText = QStringLiteral("Bağlanmadı");
        Node context = el(QStringLiteral("dl")).cls(QStringLiteral("detail-list"));
        auto row = [&context](const QString &term, const QString &value) {
            context.child(el(QStringLiteral("div"))
                              .child(el(QStringLiteral("dt")).add(term))
                              .child(el(QStringLiteral("dd")).add(value)));
        };
        row(QStringLiteral("Belge"), m_doc ? text(*m_doc, "name") : QStringLiteral("Belge seçilmedi"));
        row(QStringLiteral("İlgili müvekkiller"), clientsText());
        row(QStringLiteral("Dava"), caseText);
        body.child(std::move(context));

        // locked is captured by value, so handlers from a locked render ignore input even if the
        // lock lifts before the next render.
        const bool locked = inputsLocked();
        FieldProps label;
        label.id = QStringLiteral("review-source-label");
        label.label = QStringLiteral("Kaynak etiketi (isteğe bağlı)");
        label.value = m_sourceLabel;
        label.maxLength = kSourceLabelLimit;
        label.disabled = locked;
        body.child(textField(label, [this, locked](const Event &e) {
            if (locked)
                return;
            // Input longer than the limit is cut, not refused; any edit clears a summary made
            // here.
            m_sourceLabel = e.value.left(kSourceLabelLimit);
            m_labelEdited = true;
            editSource();
        }));

        FieldProps caseField;
        caseField.id = QStringLiteral("review-case");
        caseField.label = QStringLiteral("Dava bağlantısı (isteğe bağlı)");
        caseField.value = m_caseId;
        caseField.disabled = locked;
        // The first option has an empty value, which unlinks the case.
        std::vector<Option> options{{QString(), QStringLiteral("Dava seçmeden devam et")}};
        for (const QJsonValue &v : m_ctx.snapshot->cases()) {
            const QJsonObject c = v.toObject();
            const auto clients = caseClients(c, m_ctx.snapshot);
            QString number = text(c, "caseNumber").isEmpty() ? text(c, "number") : text(c, "caseNumber");
            // An option reads "case number · first related client"; a case without clients shows
            // only its number.
            if (!clients.empty())
                number += QStringLiteral(" · ") + clients.front().second;
            options.push_back({idText(c.value(QLatin1String("id"))), number});
        }
        body.child(selectField(caseField, options, [this, locked](const Event &e) {
            if (locked)
                return;
            m_caseId = e.value;
            m_caseEdited = true;
            editSource();
        }));

        // Built here rather than with the shared field: it is read-only (still selectable and
        // readable) once a summary exists, and it may hold up to 100,000 characters.
        Node area =
            el(QStringLiteral("textarea"))
                .cls(QStringLiteral("input input--area review-source"))
                .id(QStringLiteral("review-source-text"))
                .attr(QStringLiteral("rows"), QStringLiteral("14"))
                .attr(QStringLiteral("maxlength"), QString::number(kSourceTextLimit))
                .attr(QStringLiteral("placeholder"), QStringLiteral("Özetlemek istediğiniz metni buraya yapıştırın."))
                .attr(QStringLiteral("aria-required"), QStringLiteral("true"))
                .flag(QStringLiteral("readonly"), locked)
                .add(m_sourceText);
        // The typed text is cut at kSourceTextLimit and marks the source as edited, so adopt stops
        // overwriting it while no summary exists.
        area.on(QStringLiteral("input"), [this, locked](const Event &e) {
            if (locked)
                return;
            m_sourceText = e.value.left(kSourceTextLimit);
            m_sourceEdited = true;
            editSource();
        });
        FieldProps source;
        source.id = QStringLiteral("review-source-text");
        source.label = QStringLiteral("Kaynak metni");
        source.required = true;
        body.child(fieldFrame(source, std::move(area)));
        return el(QStringLiteral("section"))
            .cls(QStringLiteral("card review-card"))
            .attr(QStringLiteral("aria-label"), QStringLiteral("Özetlenecek metin"))
            .child(std::move(body));
    }

    Node renderSummary()
    {
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("stack"));
        body.child(el(QStringLiteral("p")).cls(QStringLiteral("overline")).add(QStringLiteral("NORVAK ÖZETİ")));
        body.child(el(QStringLiteral("h2")).cls(QStringLiteral("card__heading")).add(QStringLiteral("Metin özeti")));
        body.child(el(QStringLiteral("p")).cls(QStringLiteral("muted")).add(kCreditNote));
        const QString status = m_doc ? text(*m_doc, "analysisStatus") : QString();

        // The failure notice with its retry button shows only while no saved summary exists;
        // m_retryError fills its detail line.
        if (status == QLatin1String("FAILED") && !hasSummary()) {
            const QString error = text(*m_doc, "errorMessage");
            std::vector<Node> actions{button(
                m_operation == Operation::Retrying ? QStringLiteral("Yeniden deneniyor…")
                                                   : QStringLiteral("Tekrar dene"),
                [this](const Event &) { retryAnalysis(); },
                buttonOptions(ButtonKind::Secondary, busy(), QStringLiteral("review-retry")))};
            body.child(notice(Tone::Danger, error.isEmpty() ? QStringLiteral("Belge analizi başarısız oldu.") : error,
                              m_retryError, std::move(actions)));
        }

        // Neither a saved summary nor one made here: the card shows a status line, any error and,
        // where allowed, the create button, and then ends.
        if (!hasSummary() && m_createdSummary.isEmpty()) {
            QString line;
            if (m_operation == Operation::Summarizing)
                line = QStringLiteral("Özet oluşturuluyor… Sonuç hazır olduğunda burada görünecek.");
            else if (!m_doc && !m_firstLoadDone)
                line = QStringLiteral("Belge durumu kontrol ediliyor…");
            else if (m_doc && analysing(*m_doc))
                line = QStringLiteral("Belgeniz yüklendi. Analiz arka planda devam ediyor; uzun belgeler birkaç dakika "
                                      "sürebilir. Bu sayfaya yeniden geldiğinizde güncel sonucu görebilirsiniz.");
            else
                line =
                    QStringLiteral("Kaynak metnini girin ve özeti oluşturun. Sunucu yanıtı gelmeden kredi düşürülmez.");
            body.child(el(QStringLiteral("p")).attr(QStringLiteral("role"), QStringLiteral("status")).add(line));
            if (!m_summaryError.isEmpty()) {
                body.child(notice(Tone::Danger, m_summaryError, m_summaryErrorNote));
            }
            // The create button is left out while the analysis FAILED or is running; otherwise
            // canCreateSummary only disables it.
            if (status != QLatin1String("FAILED") && !(m_doc && analysing(*m_doc))) {
                body.child(button(
                    m_summaryError.isEmpty() ? QStringLiteral("Özet oluştur · 1 kredi")
                                             : QStringLiteral("Tekrar dene · 1 kredi"),
                    [this](const Event &) { createSummary(); },
                    buttonOptions(ButtonKind::Primary, !canCreateSummary(), QStringLiteral("review-create"))));
            }
            return el(QStringLiteral("section"))
                .cls(QStringLiteral("card review-card"))
                .attr(QStringLiteral("aria-label"), QStringLiteral("Metin özeti"))
                .child(std::move(body));
        }

        if (hasSummary()) {
            const QJsonValue v = m_doc->value(QLatin1String("summaryVersion"));
            // A missing or non‑number version shows as v1, matching the version sendRevision
            // sends.
            const qint64 version = v.isDouble() ? qint64(v.toDouble()) : 1;
            body.child(el(QStringLiteral("h3")).add(QStringLiteral("Özet taslağı · v%1").arg(version)));
        } else {
            body.child(el(QStringLiteral("h3")).add(QStringLiteral("Oluşturulan özet")));
        }
        body.child(el(QStringLiteral("div")).cls(QStringLiteral("review-summary")).add(summaryShown()));
        // A summary made here and not saved on the document ends the card: no chips, no revise
        // button, no approval panel.
        if (!hasSummary()) {
            body.child(el(QStringLiteral("p"))
                           .cls(QStringLiteral("muted"))
                           .add(QStringLiteral("Özet oluşturuldu; 1 özetleme kredisi kullanıldı.")));
            return el(QStringLiteral("section"))
                .cls(QStringLiteral("card review-card"))
                .attr(QStringLiteral("aria-label"), QStringLiteral("Metin özeti"))
                .child(std::move(body));
        }

        const QString approval = text(*m_doc, "approvalStatus");
        Node chips = el(QStringLiteral("p")).cls(QStringLiteral("chip-row"));
        chips.child(statusChip(QStringLiteral("Özet hazır"), Tone::Success));
        // Chips are checked in this order: approved, sent, rejected, else pending; a SENT
        // notification that is also APPROVED shows only the approved chip.
        if (approval == QLatin1String("APPROVED") || approval == QLatin1String("AUTO_APPROVED"))
            chips.child(statusChip(QStringLiteral("Onaylandı"), Tone::Success));
        else if (text(*m_doc, "notificationStatus") == QLatin1String("SENT"))
            chips.child(statusChip(QStringLiteral("Gönderildi"), Tone::Success));
        else if (approval == QLatin1String("REJECTED"))
            chips.child(statusChip(QStringLiteral("Reddedildi"), Tone::Danger));
        else
            chips.child(statusChip(QStringLiteral("Onay bekliyor"), Tone::Warning));
        body.child(std::move(chips));
        body.child(button(
            QStringLiteral("Revize et"),
            [this](const Event &) {
                m_chat.open(QStringLiteral("review-revise"), QStringLiteral("review-instruction"));
                m_ctx.view->invalidate();
            },
            buttonOptions(ButtonKind::Secondary, false, QStringLiteral("review-revise"))));
        // The approval panel appears only with an approval id and a PENDING status.
        if (!idText(m_doc->value(QLatin1String("notificationApprovalId"))).isEmpty() &&
            approval == QLatin1String("PENDING"))
            body.child(renderApprovalPanel());
        // The communications link appears only when the event id is a plain numeric id.
        const QString eventId = pathId(m_doc->value(QLatin1String("notificationEventId")));
        if (!eventId.isEmpty())
            body.child(navLink(QStringLiteral("Alıcı ve kanalları incele"),
                               QStringLiteral("/app/communications/%1?by=event").arg(eventId)));
        return el(QStringLiteral("section"))
            .cls(QStringLiteral("card review-card"))
            .attr(QStringLiteral("aria-label"), QStringLiteral("Metin özeti"))
            .child(std::move(body));
    }

    Node renderApprovalPanel()
    {
        // Rendering records the copy shown; approve() later sends exactly these values, so what
        // the user reviewed is what gets approved.
        m_shown = shownOf(*m_doc);
        Node panel = el(QStringLiteral("section"))
                         .cls(QStringLiteral("review-approval"))
                         .attr(QStringLiteral("aria-labelledby"), QStringLiteral("review-approval-title"));
        panel.child(el(QStringLiteral("h3"))
                        .id(QStringLiteral("review-approval-title"))
                        .add(QStringLiteral("Onaylanacak bildirim")));
        panel.child(el(QStringLiteral("p"))
                        .cls(QStringLiteral("muted"))
                        .add(QStringLiteral("Belgeden hazırlanan metni ve bildirim kanallarını inceleyin.")));
        Node preview = el(QStringLiteral("div")).cls(QStringLiteral("review-approval__preview"));
        preview.child(el(QStringLiteral("p")).cls(QStringLiteral("overline")).add(QStringLiteral("İncelenecek metin")));
        preview.child(el(QStringLiteral("p"))
                          .cls(QStringLiteral("review-approval__title"))
                          .add(m_shown.title.trimmed().isEmpty() ? QStringLiteral("Bildirim konusu hazırlanmadı")
                                                                 : m_shown.title));
        preview.child(el(QStringLiteral("p"))
                          .cls(QStringLiteral("review-approval__body"))
                          .add(m_shown.body.trimmed().isEmpty()
                                   ? QStringLiteral("Onaylanacak bildirim metni hazırlanmadı.")
                                   : m_shown.body));
        preview.child(
            el(QStringLiteral("p"))
                .add(QStringLiteral("Kanallar: ") + channelsText(m_doc->value(QLatin1String("notificationChannels")))));
        panel.child(std::move(preview));

        const notifications::ApprovalRight right = approvalRight();
        // Without the right, only the approver check's message is shown; m_shown is still updated
        // above.
        if (!right.canApprove()) {
            panel.child(
                el(QStringLiteral("p")).attr(QStringLiteral("role"), QStringLiteral("status")).add(right.message()));
            return panel;
        }
        if (m_shown.hash.isEmpty())
            panel.child(
                notice(Tone::Warning, QStringLiteral("Onay önizlemesi hazır değil. Güncel taslağı yeniden yükleyin.")));
        if (!m_approvalError.isEmpty())
            panel.child(notice(Tone::Danger, m_approvalError));
        if (!m_refreshNote.isEmpty())
            panel.child(notice(m_refreshFailed ? Tone::Danger : Tone::Warning, m_refreshNote));
        // The checkbox appears only after a refresh. Ticking it stores the identity it was given
        // for, and adopt drops the tick once that identity changes.
        if (m_needsReReview) {
            panel.child(checkboxField(
                QStringLiteral("review-rereview"), kReReviewLabel, m_reReviewed,
                [this](const Event &e) {
                    m_reReviewed = e.checked;
                    m_tickedFor = m_doc ? approvalIdentity(*m_doc) : QString();
                    m_ctx.view->invalidate();
                },
                {}, busy()));
        }
        Node actions = el(QStringLiteral("div")).cls(QStringLiteral("button-row"));
        actions.child(button(
            QStringLiteral("Güncel bildirimi yeniden incele"), [this](const Event &) { refresh(); },
            buttonOptions(ButtonKind::Ghost, busy(), QStringLiteral("review-refresh"))));
        actions.child(button(
            m_operation == Operation::Rejecting ? QStringLiteral("İşleniyor…") : QStringLiteral("Reddet"),
            [this](const Event &) { reject(); },
            buttonOptions(ButtonKind::Danger, busy(), QStringLiteral("review-reject"))));
        actions.child(button(
            m_operation == Operation::Approving ? QStringLiteral("İşleniyor…")
                                                : QStringLiteral("İncelenen bildirimi onayla"),
            [this](const Event &) { approve(); },
            buttonOptions(ButtonKind::Primary, !approveEnabled(m_shown), QStringLiteral("review-approve"))));
        panel.child(std::move(actions));
        return panel;
    }

    Node renderApprovedCard()
    {
        // When the event id is empty the target is never used, because the primary link is
        // skipped.
        const QString target = QStringLiteral("/app/communications/%1?by=event").arg(m_approvedEventId);
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("stack"));
        body.child(
            el(QStringLiteral("p")).cls(QStringLiteral("overline")).add(QStringLiteral("Son adım · gönderim onayı")));
        body.child(el(QStringLiteral("h2"))
                       .id(QStringLiteral("review-approved-title"))
                       .add(QStringLiteral("Müvekkil bilgilendirmesi hazır")));
        body.child(el(QStringLiteral("p"))
                       .add(QStringLiteral(
                           "Analiz onaylandı ve bildirim taslağı oluşturuldu. Alıcıyı, kanalları ve metni son kez "
                           "kontrol edip gönderimi onaylayın; onayınız olmadan hiçbir mesaj gönderilmez.")));
        Node actions = el(QStringLiteral("div")).cls(QStringLiteral("button-row"));
        if (!m_approvedEventId.isEmpty())
            actions.child(linkButton(
                QStringLiteral("Taslağı incele ve gönder"), u'#' + target,
                [nav = m_ctx.navigate, target](const Event &) { nav(target); }, buttonOptions(ButtonKind::Primary)));
        // The approval center link is always offered, with or without an event id.
        actions.child(linkButton(QStringLiteral("Onay Merkezine git"), QStringLiteral("#/app/approvals"),
                                 [nav = m_ctx.navigate](const Event &) { nav(QStringLiteral("/app/approvals")); }));
        body.child(std::move(actions));
        return el(QStringLiteral("section"))
            .cls(QStringLiteral("card review-approved"))
            .id(QStringLiteral("review-approved"))
            .attr(QStringLiteral("tabindex"), QStringLiteral("-1"))
            .attr(QStringLiteral("aria-labelledby"), QStringLiteral("review-approved-title"))
            .child(std::move(body));
    }

    Node renderChat()
    {
        // The dialog is rendered only while open; renderSummary's revise button opens it.
        if (!m_chat.isOpen())
            return fragment();
        // The dialog stays open while a revision or an approval runs.
        m_chat.setBusy(m_operation == Operation::Revising || m_operation == Operation::Approving);
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("stack review-chat"));
        // The chip shows the document's summaryVersion, or 1 when it is missing or not a number.
        const QJsonValue v = m_doc ? m_doc->value(QLatin1String("summaryVersion")) : QJsonValue();
        body.child(el(QStringLiteral("p"))
                       .child(statusChip(QStringLiteral("Taslak v%1").arg(v.isDouble() ? qint64(v.toDouble()) : 1),
                                         Tone::Info)));
        Node log = el(QStringLiteral("ol"))
                       .cls(QStringLiteral("chat-log"))
                       .attr(QStringLiteral("aria-live"), QStringLiteral("polite"))
                       // The log scrolls when long: keyboard users scroll it from its own tab stop.
                       .attr(QStringLiteral("tabindex"), QStringLiteral("0"))
                       .attr(QStringLiteral("aria-label"), QStringLiteral("Revizyon geçmişi"));
        for (const ChatLine &line : m_chatLines) {
            log.child(el(QStringLiteral("li"))
                          .cls(QStringLiteral("chat-line chat-line--") + line.role)
                          .child(el(QStringLiteral("p"))
                                     .cls(QStringLiteral("chat-line__who"))
                                     .add(line.role == QLatin1String("user") ? QStringLiteral("Siz")
                                                                             : QStringLiteral("Norvak AI")))
                          .child(el(QStringLiteral("p")).cls(QStringLiteral("chat-line__text")).add(line.text)));
        }
        // A temporary assistant line stands in for the answer while the revision runs; it is not
        // stored in m_chatLines.
        if (m_operation == Operation::Revising)
            log.child(
                el(QStringLiteral("li"))
                    .cls(QStringLiteral("chat-line chat-line--assistant"))
                    .child(
                        el(QStringLiteral("p")).cls(QStringLiteral("chat-line__who")).add(QStringLiteral("Norvak AI")))
                    .child(el(QStringLiteral("p"))
                               .cls(QStringLiteral("chat-line__text"))
                               .add(QStringLiteral("Talebinizi belgeyle karşılaştırıp yeni taslağı hazırlıyorum…"))));
        body.child(std::move(log));
        body.child(el(QStringLiteral("p"))
                       .cls(QStringLiteral("muted"))
                       .add(QStringLiteral("Sohbet yalnızca taslağı günceller; mesaj otomatik gönderilmez.")));
        std::vector<Node> footer;
        // The order is locked first, then out of credits, then the form; only the form adds the
        // send button to the footer.
        if (summaryLocked()) {
            body.child(notice(
                Tone::Info,
                QStringLiteral(
                    "Bu özet onaylanmış veya gönderime alınmış. Gönderilmiş metin sohbet üzerinden değiştirilemez.")));
        } else if (m_creditsExhausted) {
            body.child(notice(Tone::Warning, QStringLiteral("Özetleme kredisi kalmadı"), kCreditsExhausted));
        } else {
            Node quick = el(QStringLiteral("div"))
                             .cls(QStringLiteral("button-row review-quick"))
                             .attr(QStringLiteral("role"), QStringLiteral("group"))
                             .attr(QStringLiteral("aria-label"), QStringLiteral("Hızlı istekler"));
            // Each quick button only sets the instruction; the buttons are disabled while any
            // operation runs.
            for (const QString &q : kQuickRequests)
                quick.child(button(
                    q,
                    [this, q](const Event &) {
                        m_instruction = q;
                        m_ctx.view->invalidate();
                    },
                    buttonOptions(ButtonKind::Ghost, busy(), {}, true)));
            body.child(el(QStringLiteral("p")).cls(QStringLiteral("overline")).add(QStringLiteral("Hızlı istekler")));
            body.child(std::move(quick));
            FieldProps field;
            field.id = QStringLiteral("review-instruction");
            field.label = QStringLiteral("Düzenleme isteğiniz");
            field.value = m_instruction;
            field.placeholder = QStringLiteral("Örneğin: Duruşma tarihini ilk cümlede belirt.");
            field.maxLength = 2000;
            field.message = m_chatError;
            Node area = el(QStringLiteral("textarea"))
                            .cls(QStringLiteral("input input--area"))
                            .id(field.id)
                            .attr(QStringLiteral("rows"), QStringLiteral("3"))
                            .attr(QStringLiteral("maxlength"), QStringLiteral("2000"))
                            .attr(QStringLiteral("placeholder"), field.placeholder)
                            .add(m_instruction);
            describeControl(area, field);
            area.on(QStringLiteral("input"), [this](const Event &e) {
                m_instruction = e.value;
                m_ctx.view->invalidate();
            });
            // Ctrl+Enter or Cmd+Enter sends; sendRevision applies the same checks as the button.
            area.on(QStringLiteral("keydown"), [this](const Event &e) {
                if (e.key == QLatin1String("Enter") && (e.ctrl || e.meta))
                    sendRevision();
            });
            body.child(fieldFrame(field, std::move(area)));
            body.child(el(QStringLiteral("p"))
                           .cls(QStringLiteral("muted"))
                           .add(QStringLiteral("Başarılı düzenleme 1 kredi kullanır. Göndermek için yeni taslağı "
                                               "ayrıca onaylamanız gerekir.")));
            // The send button is disabled while busy or while the trimmed instruction is outside 2
            // to 2000 characters.
            footer.push_back(button(
                m_operation == Operation::Revising ? QStringLiteral("Düzenleniyor…")
                                                   : QStringLiteral("Özeti düzenle · 1 kredi"),
                [this](const Event &) { sendRevision(); },
                buttonOptions(ButtonKind::Primary, busy() || !instructionUsable(),
                              QStringLiteral("review-send-revision"))));
        }
        return m_chat.render(QStringLiteral("Özet üzerinde sohbet et"), std::move(body), std::move(footer),
                             QStringLiteral("Bir hata ya da gözünüze hoş gelmeyen kısmı yazın; AI belgeye bağlı "
                                            "kalarak yeni bir taslak hazırlasın."));
    }

    Node renderReadOnly()
    {
        Node page = el(QStringLiteral("section")).cls(QStringLiteral("page records-page review-page"));
        page.child(navLink(QStringLiteral("Belgeler"), QStringLiteral("/app/documents"), QStringLiteral("back-link")));
        // Without a document the page shows an error with retry after a failed read, and a loading
        // state otherwise.
        if (!m_doc) {
            if (m_readFailed)
                return page.child(errorState(QStringLiteral("Belge görüntülenemedi"),
                                             QStringLiteral("Belgeye erişiminizi ve bağlantınızı kontrol edin."),
                                             [this](const Event &) { load(); }));
            return page.child(loadingState(QStringLiteral("Belge yükleniyor…")));
        }
        const QString name = text(*m_doc, "name");
        std::vector<Node> actions;
        // The case link is offered only for a plain numeric caseId.
        const QString caseId = pathId(m_doc->value(QLatin1String("caseId")));
        if (!caseId.isEmpty())
            actions.push_back(linkButton(
                QStringLiteral("İlgili davayı aç"), QStringLiteral("#/app/cases/") + caseId,
                [nav = m_ctx.navigate, caseId](const Event &) { nav(QStringLiteral("/app/cases/") + caseId); }));
        page.child(pageHeader(QStringLiteral("Belge merkezi"), name.isEmpty() ? QStringLiteral("Belge") : name,
                              std::move(actions)));
        const QString extracted = text(*m_doc, "extractedText");
        // A blank extracted text shows a "no viewable text" line instead of an empty card.
        page.child(card(el(QStringLiteral("p"))
                            .cls(QStringLiteral("review-summary"))
                            .add(extracted.trimmed().isEmpty()
                                     ? QStringLiteral("Bu belge için görüntülenebilir metin bulunmuyor.")
                                     : extracted),
                        QStringLiteral("Belge içeriği")));
        if (hasSummary())
            page.child(card(el(QStringLiteral("p")).cls(QStringLiteral("review-summary")).add(summaryShown()),
                            QStringLiteral("Belge özeti")));
        return page;
    }

    RecordsContext m_ctx;
    QString m_id;
    // DocumentReviewService and MembershipService share the workspace service's ApiClient.
    DocumentReviewService m_review;
    core::MembershipService m_memberships;
    notifications::ApproverCheck m_approver;
    ModalDialog m_chat;
    core::IdempotencyKey m_summaryKey;
    core::IdempotencyKey m_revisionKey;
    core::TimerHandle m_poll;
    // Copied into every coroutine; the destructor clears it so late results are dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Bumped by load() and refresh(); only the read holding the latest value may write.
    quint64 m_generation = 0;

    std::optional<QJsonObject> m_doc;
    bool m_reading = false;
    bool m_readFailed = false;
    bool m_firstLoadDone = false;
    // Set by the first user edit of each field; adopt stops overwriting that field afterwards,
    // with the exceptions noted in adopt.
    bool m_sourceEdited = false, m_labelEdited = false, m_caseEdited = false;
    Operation m_operation = Operation::None;

    QString m_sourceText, m_sourceLabel, m_caseId;
    QString m_createdSummary;
    // The fingerprint of the inputs the last successful summary was made from; null until then.
    QJsonValue m_createdFor;
    QString m_summaryError, m_summaryErrorNote, m_retryError;
    bool m_creditsExhausted = false;
    QString m_pageStatus;

    std::vector<ChatLine> m_chatLines;
    QString m_instruction, m_lastInstruction, m_chatError;

    // The approval copy last drawn by renderApprovalPanel; approve() and reject() read this, not
    // m_doc.
    ShownApproval m_shown;
    QString m_approvalError, m_refreshNote;
    // m_needsReReview is set by refresh and cleared by a successful approval; m_refreshFailed is
    // set and cleared only by refresh.
    bool m_needsReReview = false, m_reReviewed = false, m_refreshFailed = false;
    // The approval identity the tick was given for, compared in adopt.
    QString m_tickedFor;
    QString m_approvedEventId;
    bool m_approvedShown = false;
};

} // namespace

// The route factory for a document's review page; every call builds a new screen with its own copy
// of the context.
std::unique_ptr<ui::Screen> makeReviewScreen(RecordsContext ctx, QString documentId)
{
    return std::make_unique<ReviewScreen>(std::move(ctx), std::move(documentId));
}

} // namespace norvak::records
