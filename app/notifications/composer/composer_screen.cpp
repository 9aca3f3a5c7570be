/*
 * Builds the page at "/app/communications/new": the constructor reads a draft or resend id from
 * the query, hands one ComposerDeps to both the single and the bulk composer, and places the
 * approval panel under the single composer through a host callback. It then starts up to three
 * loads (the workspace snapshot, the event to start from and the document list). Each async task
 * reports back only by setting flags or shared state and invalidating the view. The shared alive
 * flag keeps a task from touching the screen after it is destroyed. render checks a fixed chain of
 * gates (rights, loading, read failure, a draft that is no longer editable, snapshot failure, no
 * clients) and returns at the first that applies, so the form appears only when every gate passes.
 */
#include "app/notifications/composer/composer_screen.h"

#include "app/core/api/query_cache.h"
#include "app/notifications/approvals/approval_panel.h"
#include "app/notifications/bulk/bulk_composer.h"
#include "app/notifications/composer/composer_deps.h"
#include "app/notifications/composer/single_composer.h"
#include "app/records/workspace_service.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/tabs.h"
#include "app/ui/view_host.h"

namespace norvak::notifications {

namespace {

using namespace ui;
using namespace ui::components;

// kSend is needed for every use of the page; kUpdate is needed in addition only when a draft is
// being edited.
const QString kSend = QStringLiteral("NORVAK_COMMUNICATIONS_SEND");
const QString kUpdate = QStringLiteral("NORVAK_COMMUNICATIONS_UPDATE");

class ComposerScreen final : public Screen {
public:
    // The member initialisers use m_ctx and m_memberships, which are declared before the members
    // that use them. The tab starts on "bulk" only for the query value tab=bulk; any other value,
    // or none, selects "single".
    ComposerScreen(records::RecordsContext ctx, const Location &location, std::function<void()> listsChanged)
        : m_ctx(std::move(ctx)), m_events(m_ctx.service->api()), m_previews(m_ctx.service->api()),
          m_communications(m_ctx.service->api()), m_memberships(m_ctx.service->api()),
          m_approver([m = &m_memberships]() { return m->getCurrent(); }, [v = m_ctx.view] { v->invalidate(); }),
          m_tabs(*m_ctx.view, QStringLiteral("composer-tabs"),
                 location.queryValue(QStringLiteral("tab")) == QLatin1String("bulk") ? QStringLiteral("bulk")
                                                                                     : QStringLiteral("single"))
    {
        // A draft id takes precedence: the resend id is read only when no draft id is given, so at
        // most one of the two is non-empty. render and readEvent rely on this to choose between
        // Draft and Resend.
        m_draftId = location.queryValue(QStringLiteral("draft")).trimmed();
        if (m_draftId.isEmpty())
            m_resendId = location.queryValue(QStringLiteral("resend")).trimmed();
        m_tabs.onChange = [v = m_ctx.view](const QString &) { v->invalidate(); };
        // Both composers are built from this one deps value, so they share the same services, the
        // same approval right source and the same lists-stale callback.
        ComposerDeps deps;
        deps.ctx = m_ctx;
        deps.events = &m_events;
        deps.previews = &m_previews;
        deps.communications = &m_communications;
        deps.approvalRight = [this] { return approvalRight(); };
        // After a save, the cached "norvak/communications" queries are dropped when a query cache
        // exists, and then the caller's listsChanged runs if one was given.
        deps.markListsStale = [q = m_ctx.queries, listsChanged] {
            if (q)
                q->invalidate({QStringLiteral("norvak/communications")});
            if (listsChanged)
                listsChanged();
        };
        // The screen keeps the document-list pointer that the composers also receive through deps.
        // loadDocuments writes into this shared object, so its results and failures reach every
        // holder.
        m_documents = deps.documentList;
        m_single = std::make_unique<SingleComposer>(deps);
        m_bulk = std::make_unique<BulkComposer>(deps);
        // The stored draft is approved below the form, exactly as the service holds it.
        m_panel = std::make_unique<ApprovalPanel>(*m_ctx.view, m_events, m_ctx.service->api().texts(),
                                                  QStringLiteral("composer-approval"));
        m_panel->navigate = m_ctx.navigate;
        m_panel->onBusyChanged = [v = m_ctx.view](bool) { v->invalidate(); };
        m_single->setApprovalBusy([p = m_panel.get()] { return p->busy(); });
        // The panel's event is replaced only when the id, request hash, approval content hash or
        // status differs. A re-render with the same saved event therefore keeps the panel's own
        // state. Each call rebinds the approved, revised and reloaded callbacks to the latest
        // replace function and refreshes the approval and revision rights before rendering.
        m_single->setApprovalHost(
            [this](const NotificationEvent &saved, std::function<void(NotificationEvent)> replace) {
                const NotificationEvent &shown = m_panel->event();
                if (shown.id != saved.id || shown.requestHash != saved.requestHash ||
                    shown.approvalContentHash != saved.approvalContentHash || shown.status != saved.status)
                    m_panel->setEvent(saved);
                m_panel->onApproved = replace;
                m_panel->onRevised = replace;
                m_panel->onReloaded = replace;
                m_panel->setApprovalRight(approvalRight());
                m_panel->setRevisionAllowed(m_ctx.access().can(QStringLiteral("NORVAK_AI_SUMMARIZE")));
                return m_panel->render();
            });
        // The snapshot load starts before readEvent, which awaits snapshot->get() before it
        // prefills the form.
        m_ctx.snapshot->ensureLoaded();
        if (!m_draftId.isEmpty() || !m_resendId.isEmpty())
            readEvent();
        if (m_ctx.access().can(QStringLiteral("NORVAK_DOCUMENTS_READ")))
            loadDocuments();
    }

    // Pending tasks hold their own copy of this flag. They check it after each await and return
    // without touching the destroyed screen.
    ~ComposerScreen() override { *m_alive = false; }

    Node render() override
    {
        const core::WorkspaceAccess access = m_ctx.access();
        const bool draft = !m_draftId.isEmpty();
        const bool resend = !m_resendId.isEmpty();
        Node page = el(QStringLiteral("section")).cls(QStringLiteral("page composer-page"));
        page.child(el(QStringLiteral("a"))
                       .cls(QStringLiteral("back-link"))
                       .attr(QStringLiteral("href"), QStringLiteral("#/app/communications"))
                       .on(QStringLiteral("click"),
                           [nav = m_ctx.navigate](const Event &) { nav(QStringLiteral("/app/communications")); })
                       .add(QStringLiteral("Bilgilendirmeler")));
        page.child(pageHeader(QStringLiteral("Müvekkil iletişimi"), draft ? QStringLiteral("Taslağı düzenle")
                                                                    : resend
                                                                        ? QStringLiteral("Düzenle ve tekrar gönder")
                                                                        : QStringLiteral("Yeni bilgilendirme")));
        // The gates run in this order, so a user without send rights sees only this notice and
        // never the loading state or any read errors.
        if (!access.canMutate() || !access.can(kSend)) {
            page.child(notice(Tone::Warning, QStringLiteral("Gönderim yetkisi gerekli"),
                              QStringLiteral("Yeni bilgilendirme oluşturma yetkiniz bulunmuyor.")));
            return page;
        }
        if (draft && !access.can(kUpdate)) {
            page.child(
                notice(Tone::Warning, QStringLiteral("Taslak düzenleme yetkisi gerekli"),
                       QStringLiteral("Bu taslağı düzenlemek veya sıraya almak için güncelleme yetkisi gereklidir.")));
            return page;
        }
        const auto state = m_ctx.snapshot->state();
        // The Empty snapshot state is shown as loading, just like a running load. m_reading covers
        // both the draft read and the resend read.
        if (m_reading || state == records::WorkspaceSnapshotStore::State::Loading ||
            state == records::WorkspaceSnapshotStore::State::Empty) {
            page.child(loadingState(draft ? QStringLiteral("Taslak ve müvekkil bilgileri yükleniyor…")
                                          : QStringLiteral("Müvekkil ve dava bilgileri yükleniyor…")));
            return page;
        }
        // A failed read blocks the page only for a draft. For a resend the failure is reported as
        // a warning further down and the blank single form is still shown.
        if (draft && m_readFailed) {
            page.child(errorState(QStringLiteral("Taslak yüklenemedi"),
                                  QStringLiteral("Taslak bulunamadı veya artık düzenlenebilir durumda değil."),
                                  [this](const Event &) { readEvent(); }));
            return page;
        }
        // Set by readEvent when the draft's status is no longer DRAFT; the form is not prefilled
        // in that case.
        if (draft && m_notEditable) {
            page.child(notice(Tone::Info, QStringLiteral("Taslak artık düzenlenemez"),
                              QStringLiteral("Bu bilgilendirme sıraya alınmış veya teslim sürecine girmiş. Sonucu "
                                             "bilgilendirmeler listesinden takip edebilirsiniz.")));
            return page;
        }
        if (state == records::WorkspaceSnapshotStore::State::Failed) {
            page.child(errorState(QStringLiteral("Bilgilendirme formu yüklenemedi"),
                                  QStringLiteral("Müvekkil ve dava verileri alınamadı."), [this](const Event &) {
                                      // The coroutine is started and not awaited, and any
                                      // exception from load is swallowed. The next render reads
                                      // the outcome from the snapshot's state.
                                      [](records::WorkspaceSnapshotStore *s) -> QCoro::Task<> {
                                          try {
                                              co_await s->load();
                                          } catch (...) {
                                          }
                                      }(m_ctx.snapshot);
                                  }));
            return page;
        }
        if (m_ctx.snapshot->clients().isEmpty()) {
            page.child(emptyState(
                QStringLiteral("Bilgilendirme oluşturmak için bir müvekkil kaydı gereklidir."),
                {linkButton(QStringLiteral("Yeni müvekkil"), QStringLiteral("#/app/clients/new"),
                            [nav = m_ctx.navigate](const Event &) { nav(QStringLiteral("/app/clients/new")); })},
                QStringLiteral("Önce müvekkil ekleyin")));
            return page;
        }
        // A failed document list does not block the form. The retry button shows as busy while a
        // reload is running.
        if (m_documents->failed)
            page.child(notice(Tone::Warning, QStringLiteral("Belgeler yüklenemedi"),
                              QStringLiteral("Mevcut belgeleri seçmek için yeniden deneyin."),
                              {button(
                                  QStringLiteral("Belgeleri yeniden yükle"), [this](const Event &) { loadDocuments(); },
                                  buttonOptions(ButtonKind::Secondary, m_documents->loading,
                                                QStringLiteral("composer-documents-retry"), true))}));
        if (resend) {
            if (m_readFailed)
                page.child(notice(Tone::Warning, QStringLiteral("Önceki bildirim yüklenemedi"),
                                  QStringLiteral("Yeni bir bilgilendirmeyi baştan oluşturabilirsiniz.")));
            else
                page.child(notice(
                    Tone::Info, QStringLiteral("Başarısız bildirimden kopyalandı"),
                    QStringLiteral("Alıcıyı, kanalları ve metni kontrol edip düzenleyin; yeni bildirim "
                                   "onayınızdan sonra gönderilir. Başarısız kayıt değiştirilmez, geçmişte korunur.")));
        }
        // Editing a draft or resending skips the tab bar and shows only the single composer, which
        // readEvent has prefilled.
        if (draft || resend) {
            page.child(m_single->render());
            return page;
        }
        Node bar = el(QStringLiteral("div")).cls(QStringLiteral("composer-kind"));
        bar.child(el(QStringLiteral("p"))
                      .cls(QStringLiteral("composer-kind__title"))
                      .add(QStringLiteral("Bilgilendirme türü")));
        bar.child(el(QStringLiteral("p"))
                      .cls(QStringLiteral("muted"))
                      .add(QStringLiteral("Tek bir müvekkil veya en fazla 50 hedef seçin.")));
        page.child(std::move(bar));
        // Only the selected tab's composer is rendered. The other composer keeps its state in its
        // own object until its tab is selected again.
        Node panel = m_tabs.selected() == QLatin1String("bulk") ? m_bulk->render() : m_single->render();
        page.child(m_tabs.render(QStringLiteral("Bilgilendirme türü"),
                                 {{QStringLiteral("single"), QStringLiteral("Tekli bilgilendirme"), {}, false},
                                  {QStringLiteral("bulk"), QStringLiteral("Toplu bilgilendirme"), {}, false}},
                                 std::move(panel)));
        return page;
    }

private:
    ApprovalRight approvalRight()
    {
        // With no session user, or an empty id, the right is computed without a user id.
        const QString user = m_ctx.userId ? m_ctx.userId() : QString();
        std::optional<qint64> userId;
        if (!user.isEmpty())
            userId = user.toLongLong();
        return m_approver.right(m_ctx.access().can(kCommunicationsApprove), m_ctx.organizationId(), userId);
    }

    // The screen clears the failure and sets loading, then invalidates at once so the retry button
    // turns busy. The task writes either the list or the failure flag into the shared object and
    // clears loading on both paths. It captures the shared object itself, so that object outlives
    // the screen if needed.
    void loadDocuments()
    {
        m_documents->loading = true;
        m_documents->failed = false;
        m_ctx.view->invalidate();
        [](ComposerScreen *self, std::shared_ptr<bool> alive,
           std::shared_ptr<ComposerDocuments> documents) -> QCoro::Task<> {
            records::WorkspaceService *service = self->m_ctx.service;
            try {
                QJsonArray list = co_await service->documents({});
                if (!*alive)
                    co_return;
                documents->list = list;
            } catch (...) {
                if (!*alive)
                    co_return;
                documents->failed = true;
            }
            documents->loading = false;
            self->m_ctx.view->invalidate();
        }(this, m_alive, m_documents);
    }

    // The screen resets all three flags before reading, so a retry starts from a clean loading
    // state.
    void readEvent()
    {
        m_reading = true;
        m_readFailed = false;
        m_notEditable = false;
        m_ctx.view->invalidate();
        const bool draft = !m_draftId.isEmpty();
        // The id is passed as an argument, so a later change to m_draftId or m_resendId does not
        // affect a read that is already running.
        [](ComposerScreen *self, std::shared_ptr<bool> alive, QString id, bool draft) -> QCoro::Task<> {
            NotificationEventService *events = &self->m_events;
            records::WorkspaceSnapshotStore *snapshot = self->m_ctx.snapshot;
            try {
                NotificationEvent event = co_await events->event(id);
                // The form names clients and cases from the snapshot.
                QJsonObject kept = co_await snapshot->get();
                // The snapshot result itself is not needed; awaiting it only makes sure clients
                // and cases are loaded before prefill.
                Q_UNUSED(kept);
                if (!*alive)
                    co_return;
                // A resend is prefilled whatever its status. A draft is prefilled only while its
                // status is DRAFT.
                if (draft && event.status != QLatin1String("DRAFT"))
                    self->m_notEditable = true;
                else
                    self->m_single->prefill(event,
                                            draft ? SingleComposer::Origin::Draft : SingleComposer::Origin::Resend);
            } catch (...) {
                if (!*alive)
                    co_return;
                self->m_readFailed = true;
            }
            self->m_reading = false;
            self->m_ctx.view->invalidate();
        }(this, m_alive, draft ? m_draftId : m_resendId, draft);
    }

    records::RecordsContext m_ctx;
    NotificationEventService m_events;
    PreviewService m_previews;
    CommunicationService m_communications;
    core::MembershipService m_memberships;
    ApproverCheck m_approver;
    Tabs m_tabs;
    QString m_draftId, m_resendId;
    bool m_reading = false, m_readFailed = false, m_notEditable = false;
    std::shared_ptr<ComposerDocuments> m_documents;
    std::unique_ptr<ApprovalPanel> m_panel;
    std::unique_ptr<SingleComposer> m_single;
    std::unique_ptr<BulkComposer> m_bulk;
    // The flag is created as true and shared with every task this screen starts; the destructor
    // sets it to false.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

// Each call builds a new screen from a copy of the context, with the given location and
// lists-changed callback.
std::unique_ptr<Screen> makeComposerScreen(records::RecordsContext ctx, const Location &location,
                                           std::function<void()> listsChanged)
{
    return std::make_unique<ComposerScreen>(std::move(ctx), location, std::move(listsChanged));
}

} // namespace norvak::notifications
