// The import review: the lawyer matches clients, selects records, commits the session and accepts
// staged document contents into cases. Nothing from UYAP becomes an office record without this.
#include "app/records/office_lists.h"
#include "app/ui/components/action.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/dialog.h"
#include "app/ui/components/fields.h"
#include "app/ui/components/paged_list.h"
#include "app/ui/components/tabs.h"
#include "app/ui/view_host.h"
#include "app/uyap/uyap_screens.h"

#include <QJsonArray>

#include <cmath>

namespace norvak::uyap {

using namespace ui::components;
using ui::el;
using ui::Node;

namespace {

// Poll delay in milliseconds while the shown session is INGESTING or COMMITTING; schedule() picks
// it so progress on the screen moves every two seconds during work the service is still doing.
constexpr int kBusyPollMs = 2000;
// Poll delay for every other status, including before the first session arrives, so a finished or
// waiting session is re-read only every fifteen seconds.
constexpr int kIdlePollMs = 15000;

// Tab keys for the Tabs component; the screen's panel choice compares m_tabs.selected() against
// these, and any other value falls back to the cases panel.
const QString kCasesTab = QStringLiteral("cases");
const QString kClientsTab = QStringLiteral("clients");
const QString kDocumentsTab = QStringLiteral("documents");
const QString kPartiesTab = QStringLiteral("parties");
// Option value of the client select that stands for "create a new client"; it is never sent as an
// id, because the change handler turns it into clientResolution CREATE_NEW, and a CREATE_NEW item
// shows it as its selected value.
const QString kNewClient = QStringLiteral("__new");

// Text of a field; a missing key or a value that is not a JSON string (a number, a bool, null)
// gives an empty string.
QString s(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString();
}

// True for a missing key, JSON null or an empty string, so the three are one "not set" case; a
// number, a bool or any non-empty text counts as set.
bool isNull(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isNull() || v.isUndefined() || (v.isString() && v.toString().isEmpty());
}

// A paragraph node with an optional class; an empty class adds no class attribute at all.
Node para(const QString &text, const QString &cls = {})
{
    Node p = el(QStringLiteral("p")).add(text);
    if (!cls.isEmpty())
        p.cls(cls);
    return p;
}

// The review screen for one import session. Rendering is pull-based: every state change calls
// view->invalidate() and render() rebuilds the whole tree from fields. Reads, item changes,
// commits, prepare, close and content accepts run as coroutines that hold m_alive and check it
// after each await; m_generation lets later writers make an earlier in-flight read's answer count
// for nothing.
class UyapImportReviewPage final : public ui::Screen {
public:
    // The commit Action gets a callback that only invalidates the view, so its busy state is
    // redrawn when it starts and ends; the tabs start on the cases tab.
    UyapImportReviewPage(UyapContext ctx, QString sessionId)
        : m_ctx(std::move(ctx)), m_sessionId(std::move(sessionId)), m_tabs(*m_ctx.view, QStringLiteral("uyap-review-tabs"), kCasesTab),
          m_confirm(*m_ctx.view, QStringLiteral("uyap-review-close")), m_commit([v = m_ctx.view] { v->invalidate(); })
    {
        // A change of the workspace feature flag only redraws; render() reads the flag again and
        // decides from it.
        m_flagChanged = QObject::connect(m_ctx.feature, &UyapFeatureGate::changed, m_ctx.feature, [this] { m_ctx.view->invalidate(); });
        m_tabs.onChange = [this](const QString &) { m_ctx.view->invalidate(); };
        m_ctx.feature->state(); // the flag read starts with the screen
        m_ctx.view->invalidate();
    }
    // Coroutines still suspended keep their own copy of m_alive; setting it false makes each of
    // them return right after its await without touching this freed page.
    ~UyapImportReviewPage() override
    {
        *m_alive = false;
        QObject::disconnect(m_flagChanged);
    }

    // Checks run in a fixed order: the feature flag first, then the session id, then the first
    // read, then load error or spinner, and only then the screen. Loading and Unknown both show
    // the waiting state; Failed and Off both refuse without any request for session data.
    Node render() override
    {
        const UyapFeatureGate::State flag = m_ctx.feature->state();
        if (flag == UyapFeatureGate::State::Loading || flag == UyapFeatureGate::State::Unknown)
            return el(QStringLiteral("section")).cls(QStringLiteral("page uyap-review")).child(loadingState(QStringLiteral("UYAP Bridge erişimi doğrulanıyor…")));
        if (flag == UyapFeatureGate::State::Failed)
            return refusal(Tone::Danger, QStringLiteral("UYAP Bridge erişimi doğrulanamadı"),
                           QStringLiteral("Aktarım verileri güvenli biçimde kapalı tutuldu."));
        if (flag == UyapFeatureGate::State::Off)
            return refusal(Tone::Info, QStringLiteral("UYAP Bridge bu çalışma alanında açık değil"),
                           QStringLiteral("Aktarım verileri güvenli biçimde kapalı tutuldu."));
        // Only ids the service could have made reach a request path.
        if (!isPathSafeId(m_sessionId))
            return refusal(Tone::Danger, kSessionNotFound, QStringLiteral("UYAP Bridge ekranına dönüp aktarımı yeniden başlatın."));
        // The first read is started from render, once, and only after the flag is on and the id
        // passed isPathSafeId, so a refused screen never sends a session request; later reads come
        // from the poll timer and the actions.
        if (!m_started) {
            m_started = true;
            read();
        }
        // No session has ever arrived: a failed first read shows the service's message with a
        // retry, otherwise the spinner stays until readTask fills m_session.
        if (!m_session) {
            if (!m_loadError.isEmpty())
                return frame(Tone::Danger, el(QStringLiteral("div")).child(notice(
                                               Tone::Danger, QStringLiteral("Aktarım önizlemesi yüklenemedi"),
                                               QStringLiteral("Oturum süresi dolmuş veya bağlantı kesilmiş olabilir."),
                                               {button(kRetryLabel, [this](const ui::Event &) { retry(); })})));
            return el(QStringLiteral("section")).cls(QStringLiteral("page uyap-review")).child(loadingState(QStringLiteral("UYAP aktarım önizlemesi hazırlanıyor…")));
        }
        return screen();
    }

private:
    // ---- frames ----

    Node backLink(const QString &label)
    {
        // The back link carries the hash path as its target and also navigates through the context
        // on click.
        return linkButton(label, QStringLiteral("#/app/uyap-bridge"),
                          [this](const ui::Event &) { m_ctx.navigate(QStringLiteral("/app/uyap-bridge")); },
                          buttonOptions(ButtonKind::Ghost));
    }

    // A full page with header and one notice, used for every state in which no session may be
    // shown.
    Node refusal(Tone tone, const QString &title, const QString &text)
    {
        return el(QStringLiteral("section"))
            .cls(QStringLiteral("page uyap-review"))
            .child(pageHeader(QStringLiteral("Kontrollü aktarım"), QStringLiteral("UYAP aktarımı"), {backLink(QStringLiteral("UYAP Bridge’e dön"))}))
            .child(notice(tone, title, text));
    }

    // Same frame as refusal() but around any body node.
    Node frame(Tone, Node body)
    {
        return el(QStringLiteral("section"))
            .cls(QStringLiteral("page uyap-review"))
            .child(pageHeader(QStringLiteral("Kontrollü aktarım"), QStringLiteral("UYAP aktarımı"), {backLink(QStringLiteral("UYAP Bridge’e dön"))}))
            .child(std::move(body));
    }

    // ---- reading ----

    void retry()
    {
        // Clearing the error first makes the next render fall back to the spinner while the new
        // read runs.
        m_loadError.clear();
        m_ctx.view->invalidate();
        read();
    }

    // Only one read runs at a time; a call while m_reading is set does nothing. Each read takes
    // the next generation number, which its answer must still match when it comes back.
    void read()
    {
        if (m_reading)
            return;
        m_reading = true;
        readTask(m_alive, this, ++m_generation);
    }

    // The poll delay follows the shown session: status INGESTING gives 2000 ms, PARTIAL or no
    // session yet gives 15000 ms. The new timer handle replaces m_poll; its callback only calls
    // read(), which itself refuses to overlap.
    void schedule()
    {
        const bool fast = m_session && (m_session->status == QLatin1String("INGESTING") || m_session->status == QLatin1String("COMMITTING"));
        m_poll = m_ctx.timers->start(fast ? kBusyPollMs : kIdlePollMs, [this] { read(); });
    }

    // Static so the page pointer is only used after the alive check; the service pointer and
    // session id are copied before the first await, and the page is not touched again until *alive
    // is seen true.
    static QCoro::Task<> readTask(std::shared_ptr<bool> alive, UyapImportReviewPage *self, quint64 generation)
    {
        UyapBridgeService *service = self->m_ctx.service;
        const QString id = self->m_sessionId;
        std::optional<ReviewSession> got;
        QString error;
        try {
            got = co_await service->importSession(id);
        } catch (const std::exception &e) {
            error = service->messageFor(e, QStringLiteral("Aktarım önizlemesi yüklenemedi"));
        }
        if (!*alive)
            co_return;
        // m_reading is cleared whatever the generation, so a stale answer still frees the way for
        // the next read.
        self->m_reading = false;
        // A read whose generation was overtaken is dropped: for example a read started at
        // generation 3 while a commit then set it to 4 comes back with 3 and changes nothing but
        // the poll and redraw below.
        if (generation == self->m_generation) {
            // A good answer also clears both error flags and records the time of the last
            // successful read, which isIngestStalled measures from.
            if (got) {
                // A commit's own answer is newer than a read that started before it ended.
                if (!self->m_commit.busy())
                    self->m_session = std::move(got);
                self->m_lastReadMs = self->m_ctx.timers->nowMs();
                self->m_refreshFailed = false;
                self->m_loadError.clear();
                // The office client list is needed for the client selects; ensureClients starts it
                // only from Idle, so it is fetched once after the first good read.
                self->ensureClients();
            } else if (self->m_session) {
                self->m_refreshFailed = true;
            } else {
                self->m_loadError = error;
            }
        }
        // Polling continues after both success and failure, so a lost connection is retried at the
        // current delay without the user.
        self->schedule();
        self->m_ctx.view->invalidate();
    }

    // Loading, Ready and Failed all return at once; only the clients panel's retry button calls
    // loadClients() directly to leave Failed.
    void ensureClients()
    {
        if (m_clientsState != ListState::Idle)
            return;
        loadClients();
    }

    void loadClients()
    {
        m_clientsState = ListState::Loading;
        clientsTask(m_alive, this);
    }

    // Any exception, of any type, from the list request ends as Failed with the old list kept;
    // success replaces m_clients as a whole.
    static QCoro::Task<> clientsTask(std::shared_ptr<bool> alive, UyapImportReviewPage *self)
    {
        records::OfficeListService lists(*self->m_ctx.records);
        std::optional<QJsonArray> clients;
        try {
            clients = co_await lists.clients();
        } catch (...) {
        }
        if (!*alive)
            co_return;
        self->m_clientsState = clients ? ListState::Ready : ListState::Failed;
        if (clients)
            self->m_clients = *clients;
        self->m_ctx.view->invalidate();
    }

    // ---- state ----

    bool busy() const
    {
        return (m_session && (m_session->status == QLatin1String("INGESTING") || m_session->status == QLatin1String("COMMITTING")))
               || m_commit.busy() || m_preparing;
    }

    // The single banner message of the screen; each new message replaces the previous one.
    void say(Tone tone, const QString &text)
    {
        m_message = {tone, text};
        m_ctx.view->invalidate();
    }

    // The idempotency key belongs to one exact selection; any change to the selection or the items
    // forgets it so the next commit asks with a new key.
    void dropKey()
    {
        m_commitKey.clear();
        m_commitSelection.clear();
    }

    // Selection lives only in m_overrides on this client until a commit; unknown and ineligible
    // ids are ignored so a stale checkbox event cannot select them. Any change drops the commit
    // key.
    void toggle(const QString &id, bool checked)
    {
        if (m_commit.busy() || busy())
            return;
        const QJsonObject *item = m_session->item(id);
        if (!item || !item->value(QLatin1String("eligible")).toBool())
            return;
        m_overrides.insert(id, checked);
        dropKey();
        m_ctx.view->invalidate();
    }

    // Selects each eligible CASE item that is not ERROR and not already selected. Example: five
    // cases with two selected and one in ERROR give n = 2 and "2 uygun dosya seçildi."; when n is
    // 0 nothing changes and no message or key drop happens.
    void selectAllCases()
    {
        int n = 0;
        for (const QJsonObject &it : m_session->items) {
            if (s(it, "kind") != QLatin1String("CASE") || !it.value(QLatin1String("eligible")).toBool()
                || s(it, "status") == QLatin1String("ERROR") || isSelected(it, m_overrides))
                continue;
            m_overrides.insert(s(it, "id"), true);
            ++n;
        }
        if (n > 0) {
            dropKey();
            say(Tone::Success, QStringLiteral("%1 uygun dosya seçildi.").arg(n));
        }
    }

    // m_saving counts item changes in flight; while above zero the client selects and the commit
    // button stay disabled, so a commit never runs on a selection the service has not stored yet.
    void update(const QString &itemId, ItemChange change, const QString &fallback)
    {
        ++m_saving;
        dropKey();
        m_ctx.view->invalidate();
        updateTask(m_alive, this, itemId, change, fallback);
    }

    // The item, the change and the fallback text are copied into the coroutine frame, since the
    // caller's values do not outlive the first await.
    static QCoro::Task<> updateTask(std::shared_ptr<bool> alive, UyapImportReviewPage *self, QString itemId,
                                    ItemChange change, QString fallback)
    {
        UyapBridgeService *service = self->m_ctx.service;
        const QString sessionId = self->m_sessionId;
        std::optional<QJsonObject> updated;
        QString error;
        try {
            updated = co_await service->updateImportItem(sessionId, itemId, change);
        } catch (const std::exception &e) {
            error = service->messageFor(e, fallback);
        }
        if (!*alive)
            co_return;
        --self->m_saving;
        // The service's item replaces the shown one through mergeReviewItem and the local override
        // for it is dropped, so the item's own selected flag counts again; a session that vanished
        // meanwhile is left alone.
        if (updated && self->m_session) {
            mergeReviewItem(*self->m_session, *updated);
            self->m_overrides.remove(itemId);
            self->m_message.reset();
        } else if (!updated) {
            self->m_message = {Tone::Danger, error};
        }
        self->m_ctx.view->invalidate();
    }

    // With an explicit id list (one document, or the staged documents of the completed view) the
    // client check is skipped and exactly those ids go; without one, blocking client items stop
    // the commit and open the clients tab with their count.
    void commit(std::optional<QStringList> only = std::nullopt)
    {
        if (m_commit.busy() || m_preparing)
            return;
        if (!only) {
            if (const int blocked = blockingClientCount(*m_session, m_overrides); blocked > 0) {
                m_tabs.select(kClientsTab);
                say(Tone::Warning, QStringLiteral("%1 müvekkil eşleşmesi kontrol edilmeli.").arg(blocked));
                return;
            }
        }
        // The default ids come from selectedItemIds with the local overrides applied, in the shown
        // order; an empty list stops with a warning and no request.
        const QStringList ids = only ? *only : selectedItemIds(*m_session, m_overrides);
        if (ids.isEmpty()) {
            say(Tone::Warning, QStringLiteral("Aktarım için en az bir uygun kayıt seçin."));
            return;
        }
        // The key is reused only for the same selection: ids ["b","a"] and ["a","b"] both give
        // "a|b" and keep the earlier key, while adding "c" gives "a|b|c" and a new key.
        const QString selection = selectionKey(ids);
        if (selection != m_commitSelection)
            m_commitKey.clear();
        m_commitSelection = selection;
        if (m_commitKey.isEmpty())
            m_commitKey = newIdempotencyKey(QStringLiteral("norvak-uyap-import-") + m_sessionId + u'-');
        // The Action marks itself busy for the run; the lambda captures the ids and key by value
        // so later selection changes do not alter what this commit sends.
        m_commit.run([this, ids, key = m_commitKey, alive = m_alive]() -> QCoro::Task<> {
            UyapBridgeService *service = m_ctx.service;
            const QString sessionId = m_sessionId;
            std::optional<CommitResult> result;
            QString error;
            try {
                result = co_await service->commitImportSession(sessionId, ids, key);
            } catch (const std::exception &e) {
                error = service->messageFor(e, QStringLiteral("Aktarım tamamlanamadı. Aynı kayıtlar çoğaltılmadan yeniden deneyebilirsiniz."));
            }
            if (!*alive)
                co_return;
            if (!result) {
                // The key stays: a retry of the same selection is answered from the service's record.
                m_message = {Tone::Danger, error};
                co_return;
            }
            // The commit's returned session replaces the shown one; overrides and key are dropped
            // since the committed state is now the service's, and the workspace is told that
            // office records may have changed.
            m_session = std::move(result->session);
            ++m_generation; // a read that started before the commit is older than its answer
            m_reading = false;
            m_overrides.clear();
            dropKey();
            if (m_ctx.workspaceChanged)
                m_ctx.workspaceChanged();
            if (m_session->status == QLatin1String("PARTIAL"))
                m_message = {Tone::Warning, QStringLiteral("Aktarım kısmen tamamlandı. Kontrol gereken kayıtlar aşağıda korunuyor.")};
            else
                m_message = {Tone::Success,
                             QStringLiteral("Seçilen kayıtlar onaylandı. Hazır belge içerikleri ilgili dava dosyasına alınıyor.")};
            // Polling restarts from the new status, fast if the service still reports COMMITTING.
            schedule();
        });
    }

    // Started from the stalled-ingest notice; ignored while a prepare or a commit is running, and
    // the commit key is dropped because the item list may change.
    void prepare()
    {
        if (m_preparing || m_commit.busy())
            return;
        m_preparing = true;
        dropKey();
        m_ctx.view->invalidate();
        prepareTask(m_alive, this);
    }

    // The record total of the shown session is sent as the expected count, 0 when none is shown. A
    // good answer replaces the session, overtakes any in-flight read, resets the stall clock and
    // opens the cases tab; a failure shows the message and reads the session again so the screen
    // matches the service.
    static QCoro::Task<> prepareTask(std::shared_ptr<bool> alive, UyapImportReviewPage *self)
    {
        UyapBridgeService *service = self->m_ctx.service;
        const QString id = self->m_sessionId;
        const int expected = self->m_session ? self->m_session->recordTotal : 0;
        std::optional<ReviewSession> got;
        QString error;
        try {
            got = co_await service->prepareImportReview(id, expected);
        } catch (const std::exception &e) {
            error = service->messageFor(e, QStringLiteral("Kayıtlar incelemeye açılamadı. Listeyi yenileyip yeniden deneyin."));
        }
        if (!*alive)
            co_return;
        self->m_preparing = false;
        if (got) {
            self->m_session = std::move(got);
            ++self->m_generation;
            self->m_reading = false;
            self->m_lastReadMs = self->m_ctx.timers->nowMs();
            self->m_tabs.select(kCasesTab);
            self->m_message = {Tone::Success, QStringLiteral("Gelen kayıtlar incelemeye açıldı. Müvekkil eşleştirmesini kontrol edip seçtiğiniz kayıtları onaylayın.")};
            self->schedule();
        } else {
            self->m_message = {Tone::Danger, error};
            self->read();
        }
        self->m_ctx.view->invalidate();
    }

    // The close runs only after the danger confirmation; its task belongs to the dialog, which
    // shows the busy label while it runs.
    void askClose()
    {
        ConfirmOptions o;
        o.title = QStringLiteral("Aktarımı kapat");
        o.message = QStringLiteral("Bu aktarım kapatılsın mı? Onaylanmış kayıtlar korunur; onay bekleyen belge içerikleri silinir.");
        o.confirmLabel = QStringLiteral("Aktarımı kapat");
        o.busyLabel = QStringLiteral("Kapatılıyor…");
        o.danger = true;
        m_confirm.ask(
            o,
            [this, alive = m_alive]() -> QCoro::Task<> {
                UyapBridgeService *service = m_ctx.service;
                const QString id = m_sessionId;
                // Set only once confirmed, so the commit bar's close button shows "Kapatılıyor…"
                // and stays disabled for the duration of the request.
                m_cancelling = true;
                QString error;
                try {
                    co_await service->cancelImportSession(id);
                } catch (const std::exception &e) {
                    error = service->messageFor(e, QStringLiteral("Aktarım kapatılamadı. Listeyi yenileyip yeniden deneyin."));
                }
                if (!*alive)
                    co_return;
                m_cancelling = false;
                // A failed close keeps overrides, key and session as they were; only the banner
                // changes.
                if (!error.isEmpty()) {
                    say(Tone::Danger, error);
                    co_return;
                }
                // After a close the local selection is meaningless, so it and the key are dropped,
                // any in-flight read is overtaken and a fresh read brings the CANCELLED status
                // that hides the close and commit controls.
                m_overrides.clear();
                dropKey();
                say(Tone::Success, QStringLiteral("Aktarım kapatıldı. UYAP Bridge’den yeni bir aktarım başlatabilirsiniz."));
                ++m_generation;
                m_reading = false;
                read();
                if (m_ctx.workspaceChanged)
                    m_ctx.workspaceChanged();
            },
            QStringLiteral("uyap-review-close-button"));
    }

    // Only one content accept runs at a time; a second click while m_accepting is set is ignored.
    void accept(const QString &itemId)
    {
        if (!m_accepting.isEmpty())
            return;
        m_accepting = itemId;
        // Each document keeps its idempotency key across failed tries, so a retry of the same item
        // sends the same key; the key is only forgotten after success.
        QString &key = m_acceptKeys[itemId];
        if (key.isEmpty())
            key = newIdempotencyKey(QStringLiteral("norvak-uyap-import-content-") + itemId + u'-');
        m_ctx.view->invalidate();
        acceptTask(m_alive, this, itemId, key);
    }

    static QCoro::Task<> acceptTask(std::shared_ptr<bool> alive, UyapImportReviewPage *self, QString itemId, QString key)
    {
        UyapBridgeService *service = self->m_ctx.service;
        const QString sessionId = self->m_sessionId;
        std::optional<QString> documentId;
        QString error;
        try {
            documentId = co_await service->acceptDocumentContent(sessionId, itemId, QString(), key);
        } catch (const std::exception &e) {
            error = service->messageFor(e, kAcceptFailed);
        }
        if (!*alive)
            co_return;
        // The busy marker is cleared before the outcome check, so a failure re-enables every
        // accept button.
        self->m_accepting.clear();
        if (!documentId) {
            self->m_message = {Tone::Danger, error};
            self->m_ctx.view->invalidate();
            co_return;
        }
        // On success the shown DOCUMENT item is patched at once, so its card switches to the
        // "Belgeyi aç" link before the fresh read below replaces the whole session.
        self->m_acceptKeys.remove(itemId);
        for (QJsonObject &it : self->m_session->items) {
            if (s(it, "id") == itemId && s(it, "kind") == QLatin1String("DOCUMENT")) {
                it.insert("matchedDocumentId", *documentId);
                it.insert("contentState", QStringLiteral("IMPORTED"));
                it.insert("contentEligible", false);
            }
        }
        self->m_message = {Tone::Success, QStringLiteral("Belge onaylandı ve ilgili dava dosyasına alındı.")};
        if (self->m_ctx.workspaceChanged)
            self->m_ctx.workspaceChanged();
        ++self->m_generation;
        self->m_reading = false;
        self->read();
        self->m_ctx.view->invalidate();
    }

    // ---- the screen ----

    int documentCount() const
    {
        int n = 0;
        for (const QJsonObject &it : m_session->items)
            n += s(it, "kind") == QLatin1String("DOCUMENT");
        return n;
    }

    // Copies the items whose kind is in the list, keeping the session order; the panels and tab
    // counts use it.
    std::vector<QJsonObject> itemsOf(const QStringList &kinds) const
    {
        std::vector<QJsonObject> out;
        for (const QJsonObject &it : m_session->items) {
            if (kinds.contains(s(it, "kind")))
                out.push_back(it);
        }
        return out;
    }

    // Looks the id up in the loaded office clients, matching on idText so numeric ids match their
    // text. The name field wins; otherwise first and last name are joined and trimmed, so "Ayşe"
    // with an empty last name gives "Ayşe". Not found, or no list yet, gives an empty string.
    QString clientNameOf(const QString &id) const
    {
        for (const QJsonValue &v : m_clients) {
            const QJsonObject c = v.toObject();
            if (idText(c.value(QLatin1String("id"))) == id) {
                const QString name = s(c, "name");
                return name.isEmpty() ? (s(c, "firstName") + u' ' + s(c, "lastName")).trimmed() : name;
            }
        }
        return {};
    }

    // One option per loaded client, in list order, with the id as text for the value and
    // clientNameOf for the label.
    std::vector<Option> clientOptions() const
    {
        std::vector<Option> out;
        for (const QJsonValue &v : m_clients) {
            const QString id = idText(v.toObject().value(QLatin1String("id")));
            out.push_back({id, clientNameOf(id)});
        }
        return out;
    }

    // The notices stack in a fixed order: banner, refresh warning, status notices, stall notice,
    // client-choice notice. A COMPLETED session shows only the summary and its documents; every
    // other status shows the tabbed lists, the error list when there are errors, and the commit
    // bar.
    Node screen()
    {
        const ReviewSession &session = *m_session;
        const bool completed = session.status == QLatin1String("COMPLETED");
        Node page = el(QStringLiteral("section")).cls(QStringLiteral("page uyap-review"));
        page.child(pageHeader(QStringLiteral("UYAP Aktarım Özeti"), completed ? QStringLiteral("Aktarım durumu") : QStringLiteral("Aktarımı İncele"),
                              {backLink(QStringLiteral("UYAP Bridge’e dön"))},
                              QStringLiteral("Dava, müvekkil ve evrak eşleştirmelerini doğrulayın; seçtiğiniz kayıt ve içerikleri onaylayın.")));
        if (m_message)
            page.child(notice(m_message->first, m_message->second));
        if (m_refreshFailed)
            page.child(notice(Tone::Warning, QStringLiteral("Bağlantı yenilenemedi; liste ve seçimleriniz korunuyor."), {},
                              {button(kRetryLabel, [this](const ui::Event &) { read(); })}));
        if (session.status == QLatin1String("FAILED"))
            page.child(notice(Tone::Danger, QStringLiteral("Aktarım tamamlanamadı"),
                              QStringLiteral("Kayıt seçimleriniz korunuyor. Hata ayrıntılarını kontrol edip yeniden deneyin.")));
        if (session.status == QLatin1String("CANCELLED"))
            page.child(notice(Tone::Info, QStringLiteral("Bu aktarım kapatıldı"),
                              QStringLiteral("Onaylanmış kayıtlar Norvak’da korunuyor. Yeni kayıtlar için UYAP Bridge’den yeni bir aktarım başlatın.")));
        if (session.status == QLatin1String("PARTIAL")) {
            // The failed figure falls back to the number of errors when the counts say 0: failed 0
            // with 3 errors gives "…; 3 kayıt kontrol gerektiriyor".
            const int failed = session.counts.failed > 0 ? session.counts.failed : int(session.errors.size());
            page.child(notice(Tone::Warning, QStringLiteral("Aktarım kısmen tamamlandı"),
                              QStringLiteral("%1 kayıt aktarıldı; %2 kayıt kontrol gerektiriyor.").arg(session.counts.imported).arg(failed)));
        }
        // The stall check uses the time of the last successful read; its button stays disabled
        // while a prepare or commit runs.
        if (isIngestStalled(session, m_lastReadMs)) {
            page.child(notice(Tone::Warning, QStringLiteral("Veri alımı yarım kalmış olabilir"),
                              QStringLiteral("En az beş dakikadır yeni kayıt alınmadı. Gelen kayıtları incelemeye açabilirsiniz. İçeriği gelmeyen evraklar ayrıca gösterilir; hiçbir kayıt bu işlemle onaylanmaz."),
                              {button(m_preparing ? QStringLiteral("İnceleme hazırlanıyor…") : QStringLiteral("İncelemeye geç"),
                                      [this](const ui::Event &) { prepare(); }, buttonOptions(ButtonKind::Primary, m_preparing || m_commit.busy()))}));
        }
        // The client-choice notice is hidden while busy; its button to the cases tab is only
        // offered from another tab.
        if (!busy() && needsClientChoice()) {
            std::vector<Node> actions;
            if (m_tabs.selected() != kCasesTab)
                actions.push_back(button(QStringLiteral("Dosya eşleştirmesine git"), [this](const ui::Event &) { m_tabs.select(kCasesTab); m_ctx.view->invalidate(); }));
            page.child(notice(Tone::Warning, QStringLiteral("Dosya için müvekkil seçimi gerekli"),
                              QStringLiteral("UYAP bu aktarımda müvekkil ilişkisini belirleyemedi. Aktarılacak Dosyalar sekmesindeki müvekkil alanından Norvak müvekkilini seçip kaydedin."),
                              std::move(actions)));
        }
        page.child(figures());
        if (busy())
            page.child(progressPanel());
        if (completed) {
            page.child(completionSummary());
            if (documentCount() > 0)
                page.child(card(documentsPanel(true), {}, {}, QStringLiteral("uyap-review-documents")));
        } else {
            // Tab counts come straight from the items: the parties tab counts PARTY and HEARING
            // together.
            std::vector<TabItem> tabs{
                {kCasesTab, QStringLiteral("Aktarılacak Dosyalar"), QString::number(itemsOf({"CASE"}).size())},
                {kClientsTab, QStringLiteral("Müvekkiller"), QString::number(itemsOf({"CLIENT"}).size())},
                {kDocumentsTab, QStringLiteral("Evraklar"), QString::number(itemsOf({"DOCUMENT"}).size())},
                {kPartiesTab, QStringLiteral("Taraf ve Duruşmalar"), QString::number(itemsOf({"PARTY", "HEARING"}).size())},
            };
            Node panel;
            if (m_tabs.selected() == kClientsTab)
                panel = clientsPanel();
            else if (m_tabs.selected() == kDocumentsTab)
                panel = documentsPanel(false);
            else if (m_tabs.selected() == kPartiesTab)
                panel = partiesPanel();
            else
                panel = casesPanel();
            page.child(card(m_tabs.render(QStringLiteral("Aktarım kayıtları"), tabs, std::move(panel))));
            if (!session.errors.empty())
                page.child(errorList());
            page.child(commitBar());
        }
        page.child(m_confirm.render());
        return page;
    }

    // True when some eligible CASE item has no matched case, no matched client and no client name;
    // those are exactly the rows where caseClientCell offers the client select.
    bool needsClientChoice() const
    {
        for (const QJsonObject &it : m_session->items) {
            if (s(it, "kind") == QLatin1String("CASE") && it.value(QLatin1String("eligible")).toBool()
                && isNull(it, "matchedCaseId") && isNull(it, "matchedClientId") && isNull(it, "clientName"))
                return true;
        }
        return false;
    }

    // Cases, clients and review-required come from the session counts, but the document figure
    // counts DOCUMENT items so it matches the documents list.
    Node figures()
    {
        const ReviewSession &x = *m_session;
        auto figure = [](int value, const QString &label, const QString &hint) {
            return el(QStringLiteral("div"))
                .cls(QStringLiteral("uyap-figure"))
                .child(el(QStringLiteral("p")).cls(QStringLiteral("uyap-figure__value")).add(QString::number(value)))
                .child(el(QStringLiteral("p")).cls(QStringLiteral("uyap-figure__label")).add(label))
                .child(el(QStringLiteral("p")).cls(QStringLiteral("uyap-figure__hint")).add(hint));
        };
        return el(QStringLiteral("div"))
            .cls(QStringLiteral("uyap-figures"))
            .child(figure(x.counts.cases, QStringLiteral("Dosya bulundu"), QStringLiteral("UYAP dosya bilgileri")))
            .child(figure(x.counts.clients, QStringLiteral("Müvekkil tespit edildi"), QStringLiteral("Taraf ve vekil ilişkileri")))
            .child(figure(documentCount(), QStringLiteral("Evrak"), QStringLiteral("Aktarım incelemesi")))
            .child(figure(x.counts.reviewRequired, QStringLiteral("Kontrol gerekiyor"), QStringLiteral("Düşük güven veya hata")));
    }

    // Without a service message the text is built from the counts, for example "12 / 40 kayıt
    // işlendi". Indeterminate progress gets no fraction; otherwise percent 45 gives the bar 0.45
    // and the label "%45".
    Node progressPanel()
    {
        const ReviewProgress &p = m_session->progress;
        const QString message = !p.message.isEmpty() ? p.message : QStringLiteral("%1 / %2 kayıt işlendi").arg(p.processed).arg(p.total);
        return el(QStringLiteral("div"))
            .cls(QStringLiteral("uyap-progress card"))
            .attr(QStringLiteral("role"), QStringLiteral("status"))
            .child(el(QStringLiteral("p")).cls(QStringLiteral("uyap-progress__stage")).add(p.stage))
            .child(para(message))
            .child(progressBar(p.stage, p.indeterminate ? std::nullopt : std::optional<double>(p.percent / 100.0), false))
            .child(para(p.indeterminate ? QStringLiteral("Devam ediyor") : QStringLiteral("%") + QString::number(p.percent),
                        QStringLiteral("uyap-progress__percent")));
    }

    // Checked state comes from isSelected with the overrides; the box is disabled while busy or
    // for an ineligible item, and toggle() checks both again, so a late event changes nothing.
    Node checkbox(const QJsonObject &it, const QString &label)
    {
        const QString id = s(it, "id");
        const bool disabled = busy() || !it.value(QLatin1String("eligible")).toBool();
        Node box = el(QStringLiteral("input"))
                       .attr(QStringLiteral("type"), QStringLiteral("checkbox"))
                       .id(QStringLiteral("uyap-select-") + id)
                       .attr(QStringLiteral("aria-label"), label)
                       .flag(QStringLiteral("checked"), isSelected(it, m_overrides))
                       .flag(QStringLiteral("disabled"), disabled)
                       .on(QStringLiteral("change"), [this, id](const ui::Event &e) { toggle(id, e.checked); });
        return box;
    }

    // ERROR is danger, REVIEW_REQUIRED warning, NEW info, every other status neutral; an error
    // message is shown in place of a duplicate reason when both are set.
    Node statusCell(const QJsonObject &it)
    {
        Node cell = el(QStringLiteral("div")).cls(QStringLiteral("stack-tight"));
        const QString status = s(it, "status");
        cell.child(statusChip(itemStatusLabel(status), status == QLatin1String("ERROR") ? Tone::Danger
                                                         : status == QLatin1String("REVIEW_REQUIRED") ? Tone::Warning
                                                         : status == QLatin1String("NEW") ? Tone::Info
                                                                                          : Tone::Neutral));
        if (!isNull(it, "errorMessage"))
            cell.child(para(s(it, "errorMessage"), QStringLiteral("muted")));
        else if (!isNull(it, "duplicateReason"))
            cell.child(para(s(it, "duplicateReason"), QStringLiteral("muted")));
        return cell;
    }

    // The filter matches status exactly, except KNOWN, which covers both DUPLICATE and MATCHED,
    // and ALL, which keeps every CASE item.
    Node casesPanel()
    {
        Node box = el(QStringLiteral("div")).cls(QStringLiteral("stack"));
        box.child(el(QStringLiteral("h2")).cls(QStringLiteral("section-title")).add(QStringLiteral("Aktarılacak Dosyalar")));
        box.child(para(QStringLiteral("Duplicate ve hata kayıtları otomatik seçilmez."), QStringLiteral("muted")));
        Node bar = el(QStringLiteral("div")).cls(QStringLiteral("uyap-toolbar"));
        bar.child(button(QStringLiteral("Tüm uygun dosyaları seç"), [this](const ui::Event &) { selectAllCases(); },
                         buttonOptions(ButtonKind::Secondary, busy(), {}, true)));
        Node filters = el(QStringLiteral("div")).cls(QStringLiteral("segmented")).attr(QStringLiteral("role"), QStringLiteral("group")).attr(QStringLiteral("aria-label"), QStringLiteral("Dosya filtresi"));
        const std::vector<std::pair<QString, QString>> choices{{"ALL", "Tümü"}, {"NEW", "Yeni"}, {"KNOWN", "Zaten Norvak’da"},
                                                               {"REVIEW_REQUIRED", "Kontrol gerekli"}, {"ERROR", "Hata"}};
        for (const auto &[key, label] : choices) {
            filters.child(el(QStringLiteral("button"))
                              .attr(QStringLiteral("type"), QStringLiteral("button"))
                              .cls(buttonClass(m_caseFilter == key ? ButtonKind::Primary : ButtonKind::Ghost, true))
                              .attr(QStringLiteral("aria-pressed"), m_caseFilter == key ? QStringLiteral("true") : QStringLiteral("false"))
                              .on(QStringLiteral("click"), [this, key = key](const ui::Event &) { m_caseFilter = key; m_ctx.view->invalidate(); })
                              .add(label));
        }
        bar.child(std::move(filters));
        box.child(std::move(bar));
        std::vector<QJsonObject> rows;
        for (const QJsonObject &it : itemsOf({"CASE"})) {
            const QString st = s(it, "status");
            if (m_caseFilter == QLatin1String("ALL") || st == m_caseFilter
                || (m_caseFilter == QLatin1String("KNOWN") && (st == QLatin1String("DUPLICATE") || st == QLatin1String("MATCHED"))))
                rows.push_back(it);
        }
        // An empty filtered list replaces the table with an empty state; the toolbar above stays.
        if (rows.empty())
            return box.child(emptyState(QStringLiteral("Bu filtrede dosya bulunmuyor.")));
        std::vector<Column<QJsonObject>> columns{
            {QStringLiteral("Seç"), [this](const QJsonObject &it) { return checkbox(it, s(it, "caseNumber") + QStringLiteral(" dosyasını seç")); }, {}},
            {QStringLiteral("Dosya"),
             [](const QJsonObject &it) {
                 return el(QStringLiteral("div")).child(el(QStringLiteral("strong")).add(s(it, "caseNumber")))
                     .child(para(s(it, "caseType").isEmpty() ? QStringLiteral("Dava dosyası") : s(it, "caseType"), QStringLiteral("muted")));
             },
             {}},
            {QStringLiteral("Mahkeme"),
             [](const QJsonObject &it) { return el(QStringLiteral("div")).child(para(s(it, "court"))).child(para(QStringLiteral("—"), QStringLiteral("muted"))); },
             {}},
            {QStringLiteral("Müvekkil"), [this](const QJsonObject &it) { return caseClientCell(it); }, {}},
            {QStringLiteral("Durum"), [this](const QJsonObject &it) { return statusCell(it); }, {}},
        };
        // Rows are keyed by item id so the table keeps row identity across redraws.
        box.child(dataTable(QStringLiteral("Aktarılacak Dosyalar"), columns, rows, std::function<QString(const QJsonObject &)>([](const QJsonObject &it) { return s(it, "id"); })));
        return box;
    }

    // The shown name is the UYAP client name, else the matched office client's name; the select
    // appears only for eligible rows without client name and without matched case. It stays
    // disabled until the office client list is Ready and while busy or saving.
    Node caseClientCell(const QJsonObject &it)
    {
        Node cell = el(QStringLiteral("div")).cls(QStringLiteral("stack-tight"));
        QString name = s(it, "clientName");
        if (name.isEmpty() && !isNull(it, "matchedClientId"))
            name = clientNameOf(s(it, "matchedClientId"));
        cell.child(para(name.isEmpty() ? QStringLiteral("Kontrol gerekli") : name));
        if (isNull(it, "clientName") && isNull(it, "matchedCaseId") && it.value(QLatin1String("eligible")).toBool()) {
            const QString id = s(it, "id");
            FieldProps props;
            props.id = QStringLiteral("uyap-case-client-") + id;
            props.label = QStringLiteral("Müvekkil seçin");
            props.value = s(it, "matchedClientId");
            props.disabled = busy() || m_saving > 0 || m_clientsState != ListState::Ready;
            std::vector<Option> options{{QString(), QStringLiteral("Müvekkil seçin")}};
            for (Option &o : clientOptions())
                options.push_back(std::move(o));
            cell.child(selectField(props, options, [this, id](const ui::Event &e) {
                ItemChange change;
                // An empty choice clears the match with a JSON null and no resolution; a chosen
                // client sends its id with MATCH_EXISTING.
                if (e.value.isEmpty()) {
                    change.matchedClientId = QJsonValue(QJsonValue::Null);
                } else {
                    change.matchedClientId = QJsonValue(e.value);
                    change.clientResolution = QStringLiteral("MATCH_EXISTING");
                }
                update(id, change, QStringLiteral("Müvekkil seçimi kaydedilemedi."));
            }));
        }
        // The line under the name prefers the client relation, then the confidence label, then a
        // dash.
        QString under = s(it, "clientRelation");
        if (under.isEmpty())
            under = confidenceLabel(s(it, "confidence"));
        cell.child(para(under.isEmpty() ? QStringLiteral("—") : under, QStringLiteral("muted")));
        return cell;
    }

    // One card per CLIENT item. A failed client list shows a retry notice, but the select is still
    // drawn with only its first two options. Its disabled state depends on busy and saving only.
    Node clientsPanel()
    {
        Node box = el(QStringLiteral("div")).cls(QStringLiteral("stack"));
        box.child(el(QStringLiteral("h2")).cls(QStringLiteral("section-title")).add(QStringLiteral("Müvekkiller")));
        box.child(para(QStringLiteral("Düşük güvenli eşleşmeler siz doğrulamadan kesin kabul edilmez."), QStringLiteral("muted")));
        if (m_clientsState == ListState::Failed)
            box.child(notice(Tone::Danger, QStringLiteral("Norvak müvekkilleri yüklenemedi"), {},
                             {button(kRetryLabel, [this](const ui::Event &) { loadClients(); m_ctx.view->invalidate(); })}));
        Node list = el(QStringLiteral("div")).cls(QStringLiteral("uyap-cards"));
        for (const QJsonObject &it : itemsOf({"CLIENT"})) {
            const QString id = s(it, "id");
            Node c = el(QStringLiteral("article")).cls(QStringLiteral("uyap-card")).key(id);
            c.child(el(QStringLiteral("h3")).cls(QStringLiteral("uyap-card__title")).add(s(it, "name")));
            c.child(para((s(it, "partyRole").isEmpty() ? QStringLiteral("Taraf") : s(it, "partyRole")) + QStringLiteral(" · ")
                             + QStringLiteral("%1 dosya").arg(it.value(QLatin1String("caseCount")).toInt()),
                         QStringLiteral("muted")));
            if (!s(it, "lawyerRelation").isEmpty())
                c.child(para(s(it, "lawyerRelation"), QStringLiteral("muted")));
            const QString conf = confidenceLabel(s(it, "confidence"));
            c.child(badge(conf.isEmpty() ? QStringLiteral("Manuel doğrulama") : conf, conf.isEmpty() ? Tone::Warning : Tone::Info));
            FieldProps props;
            props.id = QStringLiteral("uyap-client-match-") + id;
            props.label = QStringLiteral("Norvak müvekkili");
            const QString resolution = s(it, "clientResolution");
            // A CREATE_NEW item shows the new-client option whatever matchedClientId holds.
            props.value = resolution == QLatin1String("CREATE_NEW") ? kNewClient : s(it, "matchedClientId");
            props.disabled = busy() || m_saving > 0;
            std::vector<Option> options{{QString(), QStringLiteral("Manuel doğrulama gerekli")},
                                        {kNewClient, QStringLiteral("Yeni müvekkil oluştur")}};
            for (Option &o : clientOptions())
                options.push_back(std::move(o));
            c.child(selectField(props, options, [this, id](const ui::Event &e) {
                ItemChange change;
                // The three choices map to three resolutions: the new-client option sends
                // CREATE_NEW alone, the empty option REVIEW_LATER alone, and an office client
                // MATCH_EXISTING with its id.
                if (e.value == kNewClient) {
                    change.clientResolution = QStringLiteral("CREATE_NEW");
                } else if (e.value.isEmpty()) {
                    change.clientResolution = QStringLiteral("REVIEW_LATER");
                } else {
                    change.matchedClientId = QJsonValue(e.value);
                    change.clientResolution = QStringLiteral("MATCH_EXISTING");
                }
                update(id, change, QStringLiteral("Müvekkil eşleştirmesi kaydedilemedi."));
            }));
            c.child(statusCell(it));
            list.child(std::move(c));
        }
        return box.child(std::move(list));
    }

    // The first matching case decides: an imported document links to its review page; content that
    // is not STAGED offers an upload; this item's own accept in progress shows a busy button; an
    // item not COMMITTED or without matched case gets a disabled hint; otherwise the accept
    // button.
    Node documentAction(const QJsonObject &it)
    {
        const QString id = s(it, "id");
        if (!isNull(it, "matchedDocumentId")) {
            const QString doc = s(it, "matchedDocumentId");
            // The document id goes into a navigation path, so an id that fails isPathSafeId gets
            // plain text instead of a link.
            if (!isPathSafeId(doc))
                return para(QStringLiteral("İçeri alındı"));
            const QString path = QStringLiteral("/app/documents/") + doc + QStringLiteral("/review");
            return linkButton(QStringLiteral("Belgeyi aç"), u'#' + path, [this, path](const ui::Event &) { m_ctx.navigate(path); },
                              buttonOptions(ButtonKind::Secondary, false, {}, true));
        }
        if (s(it, "contentState") != QLatin1String("STAGED")) {
            QString upload = QStringLiteral("/app/documents/upload");
            // The upload link carries the case only when matchedCaseId is a positive whole number:
            // 42 gives "/app/documents/upload?caseId=42", anything else the bare upload path.
            if (const auto caseId = positiveWholeId(it.value(QLatin1String("matchedCaseId"))))
                upload += QStringLiteral("?caseId=") + QString::number(*caseId);
            return el(QStringLiteral("div"))
                .cls(QStringLiteral("stack-tight"))
                .child(para(QStringLiteral("Belge içeriği önceki aktarımda gelmemiş"), QStringLiteral("muted")))
                .child(el(QStringLiteral("a")).cls(QStringLiteral("link")).attr(QStringLiteral("href"), u'#' + upload)
                           .on(QStringLiteral("click"), [this, upload](const ui::Event &) { m_ctx.navigate(upload); })
                           .add(QStringLiteral("Dosyadan yükle")));
        }
        if (m_accepting == id)
            return button(QStringLiteral("Belge içeri alınıyor…"), {}, buttonOptions(ButtonKind::Primary, true, {}, true));
        if (s(it, "status") != QLatin1String("COMMITTED") || isNull(it, "matchedCaseId"))
            return button(QStringLiteral("Önce dava ve müvekkil eşleştirmesi"), {}, buttonOptions(ButtonKind::Secondary, true, {}, true));
        // The accept button is disabled while any other document's accept is running.
        ButtonOptions o = buttonOptions(ButtonKind::Primary, !m_accepting.isEmpty(), {}, true);
        o.ariaLabel = s(it, "name") + QStringLiteral(": onayla ve içeri al");
        return button(QStringLiteral("Onayla ve içeri al"), [this, id](const ui::Event &) { accept(id); }, o);
    }

    // The same panel serves the tab and the completed view; only the completed view adds the
    // per-document commit button.
    Node documentsPanel(bool completed)
    {
        Node box = el(QStringLiteral("div")).cls(QStringLiteral("stack"));
        box.child(el(QStringLiteral("h2")).cls(QStringLiteral("section-title")).add(QStringLiteral("Evraklar ve belge içerikleri")));
        box.child(para(completed ? QStringLiteral("İçeriği hazır evrakları onaylayıp ilgili dava dosyasına alın.")
                                 : QStringLiteral("Eklentiden gelen evrakları ve dava eşleştirmelerini kontrol edin. Seçtikleriniz onayınızla içeri alınır."),
                       QStringLiteral("muted")));
        Node list = el(QStringLiteral("div")).cls(QStringLiteral("uyap-cards"));
        for (const QJsonObject &it : itemsOf({"DOCUMENT"})) {
            const QString id = s(it, "id");
            Node c = el(QStringLiteral("article")).cls(QStringLiteral("uyap-card uyap-card--document")).key(id);
            Node head = el(QStringLiteral("div")).cls(QStringLiteral("uyap-card__head"));
            head.child(checkbox(it, s(it, "name") + QStringLiteral(" evrağını seç")));
            head.child(el(QStringLiteral("h3")).cls(QStringLiteral("uyap-card__title")).add(s(it, "name")));
            c.child(std::move(head));
            QStringList line{s(it, "documentType").isEmpty() ? QStringLiteral("Evrak") : s(it, "documentType"), s(it, "caseNumber")};
            if (!s(it, "documentDateText").isEmpty())
                line << s(it, "documentDateText");
            c.child(para(line.join(QStringLiteral(" · ")), QStringLiteral("muted")));
            // Only a JSON number is shown, as a rounded percentage of the fraction: 0.874 gives
            // "Önem skoru %87".
            if (it.value(QLatin1String("relevanceScore")).isDouble())
                c.child(para(QStringLiteral("Önem skoru %") + QString::number(std::lround(it.value(QLatin1String("relevanceScore")).toDouble() * 100))));
            const QString state = s(it, "contentState");
            c.child(statusChip(state == QLatin1String("IMPORTED")  ? QStringLiteral("İçeri alındı")
                               : state == QLatin1String("STAGED") ? QStringLiteral("İçerik hazır · onay bekliyor")
                                                                   : QStringLiteral("İçerik bulunmuyor"),
                               state == QLatin1String("IMPORTED") ? Tone::Success : state == QLatin1String("STAGED") ? Tone::Info : Tone::Neutral));
            Node actions = el(QStringLiteral("div")).cls(QStringLiteral("uyap-card__actions"));
            // A single-document commit is offered for eligible, non-ERROR, not yet imported STAGED
            // documents that are not COMMITTED; it sends just that id and so skips the
            // blocking-client check.
            if (completed && it.value(QLatin1String("eligible")).toBool() && s(it, "status") != QLatin1String("ERROR")
                && isNull(it, "matchedDocumentId") && state == QLatin1String("STAGED") && s(it, "status") != QLatin1String("COMMITTED")) {
                actions.child(button(QStringLiteral("Bu evrağı onayla"), [this, id](const ui::Event &) { commit(QStringList{id}); },
                                     buttonOptions(ButtonKind::Secondary, m_commit.busy(), {}, true)));
            }
            actions.child(documentAction(it));
            c.child(std::move(actions));
            list.child(std::move(c));
        }
        return box.child(std::move(list));
    }

    // Parties and hearings share one list with a checkbox and status each; no empty list is drawn.
    Node partiesPanel()
    {
        Node box = el(QStringLiteral("div")).cls(QStringLiteral("stack"));
        box.child(el(QStringLiteral("h2")).cls(QStringLiteral("section-title")).add(QStringLiteral("Taraf ve Duruşmalar")));
        box.child(para(QStringLiteral("Mevcut dosyalara gelen yeni taraf ve duruşmaları da inceleyip seçebilirsiniz."), QStringLiteral("muted")));
        const auto items = itemsOf({"PARTY", "HEARING"});
        if (items.empty())
            return box.child(emptyState(QStringLiteral("Bu aktarımda taraf veya duruşma bulunmuyor.")));
        Node list = el(QStringLiteral("div")).cls(QStringLiteral("uyap-cards"));
        for (const QJsonObject &it : items) {
            Node c = el(QStringLiteral("article")).cls(QStringLiteral("uyap-card")).key(s(it, "id"));
            Node head = el(QStringLiteral("div")).cls(QStringLiteral("uyap-card__head"));
            head.child(checkbox(it, s(it, "name") + QStringLiteral(" kaydını seç")));
            head.child(el(QStringLiteral("h3")).cls(QStringLiteral("uyap-card__title")).add(s(it, "name")));
            c.child(std::move(head));
            QStringList line{s(it, "caseNumber")};
            if (!s(it, "detail").isEmpty())
                line << s(it, "detail");
            c.child(para(line.join(QStringLiteral(" · ")), QStringLiteral("muted")));
            c.child(statusCell(it));
            list.child(std::move(c));
        }
        return box.child(std::move(list));
    }

    // One line per session error; retryable ones get the retry hint.
    Node errorList()
    {
        Node list = el(QStringLiteral("ul")).cls(QStringLiteral("uyap-errors"));
        for (const ReviewError &e : m_session->errors)
            list.child(el(QStringLiteral("li")).add(e.message + (e.retryable ? QStringLiteral(" · Yeniden denenebilir") : QString())));
        return card(std::move(list), QStringLiteral("Kontrol gereken kayıtlar"));
    }

    // The count line uses the same selection commit() would send; the document count counts only
    // eligible selected DOCUMENT items.
    Node commitBar()
    {
        const ReviewSession &x = *m_session;
        const QStringList ids = selectedItemIds(x, m_overrides);
        int documents = 0;
        for (const QJsonObject &it : x.items)
            documents += s(it, "kind") == QLatin1String("DOCUMENT") && it.value(QLatin1String("eligible")).toBool()
                         && isSelected(it, m_overrides);
        Node bar = el(QStringLiteral("div")).cls(QStringLiteral("uyap-commit-bar")).attr(QStringLiteral("role"), QStringLiteral("region")).attr(QStringLiteral("aria-label"), QStringLiteral("Aktarım onayı"));
        bar.child(el(QStringLiteral("div"))
                      .cls(QStringLiteral("uyap-commit-bar__text"))
                      .child(el(QStringLiteral("p")).cls(QStringLiteral("uyap-commit-bar__count")).add(QStringLiteral("%1 kayıt seçildi").arg(ids.size())))
                      .child(para(QStringLiteral("%1 evrak seçili. Hazır içerikler onayınızla ilgili dava dosyasına alınır.").arg(documents), QStringLiteral("muted"))));
        Node actions = el(QStringLiteral("div")).cls(QStringLiteral("uyap-commit-bar__actions"));
        // Closing is offered only while the session can still be closed; it is disabled during a
        // close or a commit.
        if (!QStringList{"COMPLETED", "CANCELLED", "INGESTING", "COMMITTING"}.contains(x.status)) {
            ButtonOptions o = buttonOptions(ButtonKind::Ghost, m_cancelling || m_commit.busy(), QStringLiteral("uyap-review-close-button"));
            actions.child(button(m_cancelling ? QStringLiteral("Kapatılıyor…") : QStringLiteral("Aktarımı kapat"), [this](const ui::Event &) { askClose(); }, o));
        }
        // Commit is disabled while busy, once CANCELLED, while item changes are being saved, or
        // with nothing selected; PARTIAL relabels it for the remaining records.
        const bool disabled = busy() || x.status == QLatin1String("CANCELLED") || m_saving > 0 || ids.isEmpty();
        QString label = x.status == QLatin1String("PARTIAL") ? QStringLiteral("Kalan uygun kayıtları onayla") : QStringLiteral("Aktarımı Onayla");
        if (m_commit.busy())
            label = QStringLiteral("Aktarım onaylanıyor…");
        actions.child(button(label, [this](const ui::Event &) { commit(); }, buttonOptions(ButtonKind::Primary, disabled)));
        bar.child(std::move(actions));
        return bar;
    }

    // Each DOCUMENT counts once: h if it has an imported document, else g if its content is
    // STAGED, else c. Documents that are eligible, STAGED, not imported and not ERROR are offered
    // for one combined commit of the selected ones.
    Node completionSummary()
    {
        int h = 0, g = 0, c = 0;
        QStringList stagedSelectable, stagedSelected;
        QString firstCase;
        for (const QJsonObject &it : itemsOf({"DOCUMENT"})) {
            if (!isNull(it, "matchedDocumentId"))
                ++h;
            else if (s(it, "contentState") == QLatin1String("STAGED"))
                ++g;
            else
                ++c;
            if (firstCase.isEmpty() && !isNull(it, "matchedCaseId"))
                firstCase = s(it, "matchedCaseId");
            if (it.value(QLatin1String("eligible")).toBool() && s(it, "contentState") == QLatin1String("STAGED")
                && isNull(it, "matchedDocumentId") && s(it, "status") != QLatin1String("ERROR")) {
                stagedSelectable << s(it, "id");
                if (isSelected(it, m_overrides))
                    stagedSelected << s(it, "id");
            }
        }
        // The case link uses the first document with a matched case, else the first CASE item with
        // one.
        if (firstCase.isEmpty()) {
            for (const QJsonObject &it : itemsOf({"CASE"})) {
                if (!isNull(it, "matchedCaseId")) {
                    firstCase = s(it, "matchedCaseId");
                    break;
                }
            }
        }
        // Staged documents waiting for approval win the title over missing content.
        const QString title = g > 0 ? QStringLiteral("Hazır belgeler onayınızı bekliyor")
                              : c > 0 ? QStringLiteral("Aktarımda içeriği eksik evraklar var")
                                      : QStringLiteral("Aktarım tamamlandı");
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("stack"));
        body.child(para(QStringLiteral("%1 belge içeri alındı · %2 belge içeriği hazır.").arg(h).arg(g)));
        if (g > 0)
            body.child(para(QStringLiteral("Hazır evrakları onayladığınızda ilgili dava dosyasına alınır. Müvekkile bilgilendirme gönderilmez."), QStringLiteral("muted")));
        if (c > 0)
            body.child(para(QStringLiteral("%1 evrağın içeriği önceki aktarımda gelmemiş. Elinizdeki PDF veya UDF dosyasını Norvak’dan yükleyebilirsiniz.").arg(c), QStringLiteral("muted")));
        Node actions = el(QStringLiteral("div")).cls(QStringLiteral("uyap-summary__actions"));
        if (!stagedSelectable.isEmpty()) {
            QString label = m_commit.busy() ? QStringLiteral("Evraklar onaylanıyor…")
                            : stagedSelected.isEmpty() ? QStringLiteral("Aktarılacak evrakları seçin")
                                                       : QStringLiteral("%1 seçili evrağı onayla").arg(stagedSelected.size());
            // The selected staged ids are captured at render time and committed as an explicit
            // list, without the blocking-client check.
            actions.child(button(label, [this, stagedSelected](const ui::Event &) { commit(stagedSelected); },
                                 buttonOptions(ButtonKind::Primary, m_commit.busy() || stagedSelected.isEmpty())));
        }
        // The case link needs a positive whole id: "17" gives "/app/cases/17", while empty or
        // other text falls back to the case list.
        const QString casePath = positiveWholeId(QJsonValue(firstCase)) ? QStringLiteral("/app/cases/") + firstCase : QStringLiteral("/app/cases");
        actions.child(linkButton(QStringLiteral("Davayı aç"), u'#' + casePath, [this, casePath](const ui::Event &) { m_ctx.navigate(casePath); }));
        if (documentCount() > 0)
            actions.child(linkButton(QStringLiteral("Taslakları ve belgeleri gör"), QStringLiteral("#/app/documents"),
                                     [this](const ui::Event &) { m_ctx.navigate(QStringLiteral("/app/documents")); }));
        body.child(std::move(actions));
        return card(std::move(body), title, {}, QStringLiteral("uyap-completion"));
    }

    // State of the office client list: Idle until the first good read starts the load, then
    // Loading, then Ready or Failed.
    enum class ListState { Idle, Loading, Ready, Failed };

    UyapContext m_ctx;
    QString m_sessionId;
    Tabs m_tabs;
    ConfirmDialog m_confirm;
    Action m_commit;
    // Empty until the first good read; every panel method assumes it is set, since screen() is
    // only reached with a session.
    std::optional<ReviewSession> m_session;
    QString m_loadError;
    bool m_started = false;
    // Set while a read is in flight; writers that overtake a read clear it together with bumping
    // m_generation so a new read may start.
    bool m_reading = false;
    bool m_refreshFailed = false;
    bool m_preparing = false;
    bool m_cancelling = false;
    // Number of item changes in flight; it only goes back down as each update task finishes.
    int m_saving = 0;
    // Bumped by each read and by commit, prepare, close and accept, so only the newest read's
    // answer is applied.
    quint64 m_generation = 0;
    // Time of the last successful read by the timer service's clock, read by the stall check.
    qint64 m_lastReadMs = 0;
    // Local checkbox state by item id; it wins over the item's own selected flag and lasts until
    // the item is saved, committed or the session is closed.
    QHash<QString, bool> m_overrides;
    QString m_caseFilter = QStringLiteral("ALL");
    std::optional<std::pair<Tone, QString>> m_message;
    // The key of the last commit try and the selection key it belongs to; a failed commit keeps
    // both so a retry of the same selection resends the same key.
    QString m_commitKey, m_commitSelection;
    // Id of the document whose content accept is running; empty when none.
    QString m_accepting;
    // Idempotency key per document id, kept until that document's accept succeeds.
    QHash<QString, QString> m_acceptKeys;
    ListState m_clientsState = ListState::Idle;
    QJsonArray m_clients;
    core::TimerHandle m_poll;
    QMetaObject::Connection m_flagChanged;
    // Shared with every coroutine of the page; the destructor sets it false.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

// The only way to the page from outside; the id is checked with isPathSafeId at render before any
// request uses it.
std::unique_ptr<ui::Screen> makeUyapImportReviewPage(UyapContext ctx, QString sessionId)
{
    return std::make_unique<UyapImportReviewPage>(std::move(ctx), std::move(sessionId));
}

} // namespace norvak::uyap
