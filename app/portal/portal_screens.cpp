/*
 * Builds the two client-portal screens, the grant list and the new-grant form, on a shared
 * PortalBase that gates both on an office, the manage right and a loaded case directory. Both
 * embed a DocumentPicker that pages through a case's candidate documents, keeps a capped selection
 * across pages and shows only documents shareable with one client. Every load runs as a coroutine
 * holding a weak_ptr to its owner's m_alive flag, and where reloads can overlap also a generation
 * number, so late results are dropped once the owner is gone or a newer load began. State changes
 * end with view->invalidate() to redraw. The list screen loads grants per case and opens confirm,
 * documents and messages dialogs, while the form moves from step one to a reviewed step two and
 * hands the new grant's case and a notice to its opened callback.
 */
#include "app/portal/portal_screens.h"

#include "app/core/api/api_error.h"
#include "app/core/format/formatters.h"
#include "app/core/format/istanbul_time.h"
#include "app/core/format/turkish_text.h"
#include "app/notifications/events/approval_right.h"
#include "app/records/directories.h"
#include "app/records/records_context.h"
#include "app/ui/components/action.h"
#include "app/ui/components/dialog.h"
#include "app/ui/components/paged_list.h"
#include "app/ui/components/search_combobox.h"
#include "app/ui/view_host.h"

#include <QHash>

namespace norvak::portal {

using namespace ui::components;
using ui::el;
using ui::Node;

// Reduces the public site address to scheme, host and port, dropping any path, query or fragment,
// then appends /portal. Text that is not a valid URL or has no host gives an empty string, which
// leaves the open button inert and makes copying fail. url.port() is -1 when no port was written,
// so none is added then.
QString portalAddress(const QString &publicSiteUrl)
{
    const QUrl url(publicSiteUrl.trimmed());
    if (!url.isValid() || url.host().isEmpty())
        return QString();
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    origin.setPort(url.port());
    return origin.toString() + QStringLiteral("/portal");
}

namespace {


const QString kOverline = QStringLiteral("Müvekkil portalı");
const QString kListPath = QStringLiteral("/app/portal-grants");
const QString kFormErrorId = QStringLiteral("portal-form-error");

// Prefers the server's user-facing message from an ApiError; any other exception, or an empty
// message, gives the caller's fallback text.
QString errorText(const std::exception &error, const QString &fallback)
{
    if (const auto *api = dynamic_cast<const core::ApiError *>(&error); api && !api->userMessage().isEmpty())
        return api->userMessage();
    return fallback;
}

QString idOf(const QJsonObject &o)
{
    return records::idText(o.value(QLatin1String("id")));
}

// The role is set only when given, so plain lines get no ARIA role while errors use alert and
// confirmations use status.
Node line(const QString &cls, const QString &text, const QString &role = {})
{
    Node p = el(QStringLiteral("p")).cls(cls).add(text);
    if (!role.isEmpty())
        p.attr(QStringLiteral("role"), role);
    return p;
}

// Normal, and any value not listed, maps to Success, so an ACTIVE grant shows a success chip.
Tone toneOf(GrantTone tone)
{
    switch (tone) {
    case GrantTone::Pending:
        return Tone::Warning;
    case GrantTone::Muted:
        return Tone::Neutral;
    case GrantTone::Failed:
        return Tone::Danger;
    default:
        return Tone::Success;
    }
}

// What both portal screens need before they show anything: the office, the right to manage
// grants, the grantable cases and the client directory.
class PortalBase {
public:
    // m_ctx is declared before m_approver, so it is already moved in when the approver's lambdas
    // copy its memberships callback and view pointer; swapping those two fields would hand the
    // lambdas an unbuilt context.
    explicit PortalBase(PortalContext ctx)
        : m_ctx(std::move(ctx)),
          m_approver([m = m_ctx.memberships]() { return m(); }, [v = m_ctx.view] { v->invalidate(); })
    {
    }
    virtual ~PortalBase() = default;

    // One grantable case: its id, a label made of short number and court, and the clients linked
    // to it with the names the case record carried.
    struct CaseEntry {
        QString id;
        QString label;
        std::vector<std::pair<QString, QString>> clients; // id, name
    };

    notifications::ApprovalRight right()
    {
        // The approver combines the local manage permission with a membership check for this
        // office and user; the check's progress drives gate's loading and warning states.
        return m_approver.right(m_ctx.access().can(kPortalManage), m_ctx.organizationId(), m_ctx.userId());
    }

    void loadDirectories()
    {
        // Resets both directory flags before starting, so a retry shows the loading state again;
        // both requests run at once and may finish in either order.
        m_casesLoading = true;
        m_casesError.clear();
        m_clientsLoaded = false;
        m_clientsFailed = false;
        runCases(m_alive, this);
        runClients(m_alive, this);
    }

    // The blocks shown instead of the page body while the office, the right or the cases are not
    // ready; nothing when the page may go on.
    std::optional<Node> gate(const QString &noOfficeText, const QString &deniedText)
    {
        // Checks run in this order, so a missing office hides the right check and a denied right
        // never starts the directory loads.
        if (!m_ctx.organizationId())
            return notice(Tone::Info, QStringLiteral("Büro seçilmedi"), noOfficeText);
        const notifications::ApprovalRight r = right();
        if (r.checking())
            return loadingState(QStringLiteral("Yetkiniz doğrulanıyor…"));
        if (!r.canApprove())
            return notice(
                Tone::Warning, QStringLiteral("Yönetici yetkisi gerekli"),
                r.verificationFailed()
                    ? QStringLiteral("Büro üyeliğiniz doğrulanamadı. Bağlantınızı kontrol edip sayfayı yenileyin.")
                    : deniedText);
        // Directories load once, on the first render that passes the right check, not in the
        // constructor; a later denial does not restart or cancel them.
        if (!m_started) {
            m_started = true;
            loadDirectories();
        }
        // Only the case directory gates the page; the client directory may still be loading and is
        // handled where it is shown.
        if (m_casesLoading)
            return loadingState(QStringLiteral("Dosyalar yükleniyor…"));
        if (!m_casesError.isEmpty())
            return errorState(QStringLiteral("Dosyalar yüklenemedi"), m_casesError,
                              [this](const ui::Event &) { loadDirectories(); });
        return std::nullopt;
    }

    // Linear search over the loaded cases; the pointer stays valid only until runCases clears and
    // refills m_cases.
    const CaseEntry *caseById(const QString &id) const
    {
        for (const CaseEntry &c : m_cases) {
            if (c.id == id)
                return &c;
        }
        return nullptr;
    }
    QString clientName(const QString &id) const
    {
        const QString name = m_clientNames.value(id);
        // A client missing from the directory, or one with an empty name, shows as a numbered
        // placeholder.
        return name.isEmpty() ? QStringLiteral("Müvekkil #") + id : name;
    }

protected:
    // Called once the case directory result is in, whether it loaded or failed, so a subclass can
    // pick its case.
    virtual void directoriesLoaded() {}

    static QCoro::Task<> runCases(std::weak_ptr<bool> alive, PortalBase *self)
    {
        // The context is copied before suspending and self is touched only after the alive check,
        // since the screen may be destroyed while the request is pending.
        PortalContext ctx = self->m_ctx;
        QJsonArray cases;
        QString error;
        try {
            cases = co_await records::loadCaseDirectory(*ctx.records, *ctx.queries, ctx.access(), ctx.organizationId());
        } catch (const std::exception &e) {
            error = errorText(e, QStringLiteral("Bağlantıyı kontrol edip yeniden deneyin."));
        }
        if (alive.expired())
            co_return;
        self->m_casesLoading = false;
        self->m_casesError = error;
        // The old list is cleared even on failure, so an error leaves no stale cases behind.
        self->m_cases.clear();
        for (const QJsonValue &v : cases) {
            const QJsonObject c = v.toObject();
            // Cases held with VIEW access are skipped, so only cases the user can do more than
            // view become grantable.
            if (c.value(QLatin1String("accessLevel")).toString() == QLatin1String("VIEW"))
                continue;
            CaseEntry entry;
            entry.id = idOf(c);
            QStringList parts;
            if (const QString number = records::caseShortLabel(c); !number.isEmpty())
                parts << number;
            if (const QString court = c.value(QLatin1String("court")).toString().trimmed(); !court.isEmpty())
                parts << court;
            // A case with neither number nor court gets an empty label; the selects then show a
            // numbered placeholder for it.
            entry.label = parts.join(QStringLiteral(" · "));
            // A clients array wins over a single clientId; a single client keeps the clientName
            // text as sent, which may be empty.
            if (c.value(QLatin1String("clients")).isArray()) {
                for (const QJsonValue &cv : c.value(QLatin1String("clients")).toArray()) {
                    const QJsonObject co = cv.toObject();
                    entry.clients.emplace_back(idOf(co), records::clientName(co));
                }
            } else if (const QString one = records::idText(c.value(QLatin1String("clientId"))); !one.isEmpty()) {
                entry.clients.emplace_back(one, c.value(QLatin1String("clientName")).toString());
            }
            self->m_cases.push_back(std::move(entry));
        }
        // The hook runs before the redraw, so the subclass's case choice appears in the first
        // frame after loading.
        self->directoriesLoaded();
        ctx.view->invalidate();
    }

    static QCoro::Task<> runClients(std::weak_ptr<bool> alive, PortalBase *self)
    {
        PortalContext ctx = self->m_ctx;
        QJsonArray clients;
        bool failed = false;
        try {
            clients =
                co_await records::loadClientDirectory(*ctx.records, *ctx.queries, ctx.access(), ctx.organizationId());
        } catch (...) {
            failed = true;
        }
        if (alive.expired())
            co_return;
        // Without the right to read clients the directory is not known either.
        self->m_clientsFailed = failed || !ctx.access().can(QStringLiteral("NORVAK_CLIENTS_READ"));
        // Once the load ends m_clientsLoaded is the opposite of m_clientsFailed; before that both
        // are false, which the email box reads as still loading.
        self->m_clientsLoaded = !self->m_clientsFailed;
        // Entries are merged by client id into maps that are never cleared, so a retry overwrites
        // returned clients and keeps older ones.
        for (const QJsonValue &v : clients) {
            const QJsonObject c = v.toObject();
            self->m_clientNames.insert(idOf(c), records::clientName(c));
            self->m_clientEmails.insert(idOf(c), c.value(QLatin1String("email")).toString().trimmed());
        }
        ctx.view->invalidate();
    }

    PortalContext m_ctx;
    notifications::ApproverCheck m_approver;
    bool m_started = false;
    bool m_casesLoading = true;
    QString m_casesError;
    std::vector<CaseEntry> m_cases;
    bool m_clientsLoaded = false;
    bool m_clientsFailed = false;
    QHash<QString, QString> m_clientNames;
    QHash<QString, QString> m_clientEmails;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// True only for text checkId accepts; case ids from the route are kept only when this holds.
bool positiveId(const QString &text)
{
    return records::checkId(text).has_value();
}

// ---- documents picker (dialog and form) --------------------------------------------------------------

class DocumentPicker {
public:
    // m_id prefixes the box and checkbox element ids, so two pickers on one page need different
    // ids.
    DocumentPicker(PortalContext ctx, QString id) : m_ctx(std::move(ctx)), m_id(std::move(id)) {}

    // Starting replaces the selection with the given ids, capped at 50, and returns to page 1
    // before loading.
    void start(const QString &caseId, const QString &clientId, QStringList selected)
    {
        m_caseId = caseId;
        m_clientId = clientId;
        m_selection = DocumentSelection(selected);
        m_page = 1;
        load();
    }
    void resetSelection() { m_selection.clear(); }
    // Changing client clears the selection, because documents ticked for the old client would no
    // longer pass shareableFor.
    void setClient(const QString &clientId)
    {
        m_clientId = clientId;
        m_selection.clear();
    }
    const DocumentSelection &selection() const { return m_selection; }
    // Names come from candidates already rendered; an id never shown on a loaded page falls back
    // to a numbered label.
    QString nameOf(const QString &id) const { return m_names.value(id, QStringLiteral("Belge #") + id); }

    struct Texts {
        QString empty;
        QString failedTitle;
        QString failedFallback;
        QString pagerFormat; // "%1 belge açık · Sayfa %2"
        // When true, a 401 or 403 failure shows a fixed access-denied notice instead of the
        // retryable error.
        bool accessDenied = true;
    };

    Node render(const Texts &texts, bool disabled)
    {
        Node box = el(QStringLiteral("div")).cls(QStringLiteral("portal-documents")).id(m_id);
        if (m_loading)
            return box.child(loadingState(QStringLiteral("Belgeler yükleniyor…")));
        // m_failedStatus is -1 for failures without an HTTP status, so this branch still runs when
        // the server gave neither status nor message.
        if (m_failedStatus != 0 || !m_error.isEmpty()) {
            if (texts.accessDenied && (m_failedStatus == 401 || m_failedStatus == 403))
                return box.child(notice(Tone::Danger, QStringLiteral("Erişim reddedildi"),
                                        QStringLiteral("Bu yönetim alanını görüntüleme yetkiniz yok.")));
            return box.child(errorState(texts.failedTitle, m_error.isEmpty() ? texts.failedFallback : m_error,
                                        [this](const ui::Event &) { load(); }));
        }
        // Filtering happens after paging, so a page can show the empty text while later pages hold
        // shareable documents; the pager stays usable either way.
        std::vector<Candidate> shown;
        for (const Candidate &c : m_items) {
            if (shareableFor(c, m_clientId))
                shown.push_back(c);
        }
        if (shown.empty()) {
            box.child(line(QStringLiteral("muted"), texts.empty));
        } else {
            Node list = el(QStringLiteral("ul")).cls(QStringLiteral("portal-documents__list"));
            for (const Candidate &c : shown) {
                // m_names is filled while rendering so the review step can name documents ticked
                // on earlier pages.
                m_names.insert(c.id, c.originalName);
                const QString id = c.id;
                // Each box's id joins the picker id and document id; while the picker is disabled
                // or canTick refuses a new id, the box cannot be changed.
                list.child(el(QStringLiteral("li"))
                               .child(checkboxField(
                                   m_id + QStringLiteral("-doc-") + id, c.originalName, m_selection.contains(id),
                                   [this, id](const ui::Event &e) {
                                       m_selection.set(id, e.checked);
                                       m_ctx.view->invalidate();
                                   },
                                   {}, disabled || !m_selection.canTick(id))));
            }
            box.child(std::move(list));
        }
        // The pager counts the selection across all pages, not the visible documents. With
        // pagerFormat "%1 belge açık · Sayfa %2", 3 ticked on page 2 gives "3 belge açık · Sayfa
        // 2".
        box.child(el(QStringLiteral("div"))
                      .cls(QStringLiteral("portal-documents__pager"))
                      .child(el(QStringLiteral("span"))
                                 .attr(QStringLiteral("aria-live"), QStringLiteral("polite"))
                                 .add(texts.pagerFormat.arg(m_selection.size()).arg(m_page)))
                      .child(button(
                          QStringLiteral("Önceki belgeler"), [this](const ui::Event &) { go(m_page - 1); },
                          buttonOptions(ButtonKind::Secondary, m_page <= 1 || disabled, {}, true)))
                      .child(button(
                          QStringLiteral("Sonraki belgeler"), [this](const ui::Event &) { go(m_page + 1); },
                          buttonOptions(ButtonKind::Secondary, !m_hasNext || disabled, {}, true))));
        return box;
    }

private:
    void go(int page)
    {
        // Pages below 1 are ignored, and the selection is left alone, so ticks on other pages
        // survive paging.
        if (page < 1)
            return;
        m_page = page;
        load();
    }
    void load()
    {
        // Clearing the error and status first makes the loading state win over a previous failure;
        // the generation is bumped so only the newest request's result is applied.
        m_loading = true;
        m_error.clear();
        m_failedStatus = 0;
        m_ctx.view->invalidate();
        run(m_alive, this, ++m_generation, m_caseId, m_page);
    }
    static QCoro::Task<> run(std::weak_ptr<bool> alive, DocumentPicker *self, int generation, QString caseId, int page)
    {
        PortalContext ctx = self->m_ctx;
        CandidatePage result;
        QString error;
        int status = 0;
        bool failed = false;
        try {
            result = co_await ctx.service->candidates(caseId, page);
        } catch (const std::exception &e) {
            failed = true;
            const auto *api = dynamic_cast<const core::ApiError *>(&e);
            error = api ? api->userMessage() : QString();
            status = failureStatus(e);
            // A failure with no HTTP status becomes -1 so render still sees a non-zero status and
            // shows the error, without matching 401 or 403.
            if (status == 0)
                status = -1;
        }
        // A stale generation means the user paged or restarted since this request, so its result
        // is dropped.
        if (alive.expired() || generation != self->m_generation)
            co_return;
        self->m_loading = false;
        if (failed) {
            self->m_error = error;
            self->m_failedStatus = status;
        } else {
            // Items and hasNext are replaced only on success; after a failure the old items remain
            // but render shows the error until a retry.
            self->m_items = std::move(result.items);
            self->m_hasNext = result.hasNextPage;
        }
        ctx.view->invalidate();
    }

    PortalContext m_ctx;
    QString m_id;
    QString m_caseId, m_clientId;
    DocumentSelection m_selection;
    int m_page = 1;
    bool m_loading = false;
    bool m_hasNext = false;
    QString m_error;
    int m_failedStatus = 0;
    int m_generation = 0;
    std::vector<Candidate> m_items;
    QHash<QString, QString> m_names;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// ---- grant list --------------------------------------------------------------------------------

class GrantListScreen final : public ui::Screen, public PortalBase {
public:
    // PortalBase, and so m_ctx, is built before these members, which lets m_list's filter, the
    // dialogs and the picker use it. The filter recomputes each grant's effective status against
    // the current time on every pass, so a grant can turn EXPIRED between redraws.
    GrantListScreen(PortalContext ctx, QString caseId, QString feedback)
        : PortalBase(std::move(ctx)), m_queryCase(std::move(caseId)), m_feedback(std::move(feedback)),
          m_list(*m_ctx.view, *m_ctx.timers, QStringLiteral("portal-grants"),
                 [this](const QJsonObject &g, const QString &search, const QMap<QString, QString> &filters) {
                     const QString status = effectiveGrantStatus(g, m_ctx.now());
                     // A status filter keeps only grants whose effective status equals it exactly;
                     // no filter keeps all.
                     if (const QString s = filters.value(QStringLiteral("status")); !s.isEmpty() && s != status)
                         return false;
                     // The search runs over the client name, email and status label, lowered with
                     // Turkish rules; an empty search matches every grant.
                     const QString hay = core::turkishLower(
                         clientName(records::idText(g.value(QLatin1String("clientId")))) + u' ' +
                         g.value(QLatin1String("clientEmail")).toString() + u' ' + grantStatusLabel(status));
                     return search.isEmpty() || hay.contains(search);
                 }),
          m_confirm(*m_ctx.view, QStringLiteral("portal-revoke")),
          m_documentsDialog(*m_ctx.view, QStringLiteral("portal-documents-dialog")),
          m_messagesDialog(*m_ctx.view, QStringLiteral("portal-messages-dialog")),
          m_picker(m_ctx, QStringLiteral("portal-grant-documents")),
          m_saveDocuments([v = m_ctx.view] { v->invalidate(); })
    {
    }

    Node render() override
    {
        Node page = el(QStringLiteral("div")).cls(QStringLiteral("page portal-page"));
        // The new-grant button is offered only while approval holds and a case is chosen, and
        // opens the form preset to that case.
        const bool allowed = right().canApprove();
        std::vector<Node> actions;
        const QString address = portalAddress(m_ctx.publicSiteUrl);
        actions.push_back(button(QStringLiteral("Müvekkil portalını aç"), [this, address](const ui::Event &) {
            // Does nothing when the host supplies no browser hook or the site address was
            // unusable.
            if (m_ctx.openInBrowser && !address.isEmpty())
                m_ctx.openInBrowser(QUrl(address));
        }));
        if (allowed && !m_caseId.isEmpty()) {
            const QString path = QStringLiteral("/app/portal-grants/new?caseId=") + m_caseId;
            actions.push_back(linkButton(
                QStringLiteral("Yeni erişim"), u'#' + path,
                [this, path](const ui::Event &) { m_ctx.navigate(path, false); }, buttonOptions(ButtonKind::Primary)));
        }
        page.child(pageHeader(kOverline, QStringLiteral("Portal Erişimleri"), std::move(actions),
                              QStringLiteral("Müvekkillerinizin hangi dosya, dava ve belgeleri görebileceğini yönetin. "
                                             "Portal hesabı ve şifre müvekkile aittir.")));
        // Feedback, errors and the share card come after the gate, so they stay hidden until the
        // office, right and cases are ready.
        if (auto blocked = gate(QStringLiteral("Portal erişimlerini yönetmek için aktif bir büro seçin."),
                                QStringLiteral("Portal erişimlerini büro sahibi veya yönetici avukat yönetebilir. "
                                               "Yetkiniz sunucuda ayrıca doğrulanır.")))
            return page.child(std::move(*blocked));
        if (!m_error.isEmpty())
            page.child(line(QStringLiteral("form-error"), m_error, QStringLiteral("alert")));
        if (!m_feedback.isEmpty())
            page.child(line(QStringLiteral("form-success"), m_feedback, QStringLiteral("status")));
        page.child(shareCard(address));
        // An empty case id here means the directory held no grantable case and no well-formed case
        // came from the route.
        if (m_caseId.isEmpty())
            return page.child(notice(Tone::Info, QStringLiteral("Erişilebilir dosya yok"),
                                     QStringLiteral("Portal erişimi tanımlamak için önce düzenleme yetkiniz olan bir "
                                                    "dosya ve müvekkil bağlantısı oluşturun.")));
        page.child(caseSelect());
        page.child(grantsBody());
        page.child(m_confirm.render());
        page.child(documentsDialog());
        page.child(messagesDialog());
        return page;
    }

protected:
    void directoriesLoaded() override
    {
        // A well-formed case id from the route wins even when the directory does not list it, and
        // caseSelect then adds it as a numbered option. Otherwise the first listed case is used,
        // or none.
        m_caseId = positiveId(m_queryCase) ? m_queryCase : (m_cases.empty() ? QString() : m_cases.front().id);
        loadGrants();
    }

private:
    Node shareCard(const QString &address)
    {
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("portal-share"));
        body.child(line(
            QString(),
            QStringLiteral("Müvekkiliniz e-posta adresine gelen doğrulama bağlantısıyla şifresini kendisi belirler. "
                           "Aynı e-postayla eşleşen tüm büro paylaşımlarını görebilir.")));
        body.child(el(QStringLiteral("code")).cls(QStringLiteral("portal-share__address")).add(address));
        body.child(button(
            QStringLiteral("Bağlantıyı kopyala"),
            [this, address](const ui::Event &) {
                // copyText may be absent from the context; a missing hook, an empty address or a
                // failed copy all show the manual-copy hint.
                const bool copied = m_ctx.copyText && !address.isEmpty() && m_ctx.copyText(address);
                m_copyLine = copied ? QStringLiteral("Bağlantı kopyalandı.")
                                    : QStringLiteral("Kopyalanamadı; bağlantıyı elle seçip kopyalayın.");
                m_ctx.view->invalidate();
            },
            buttonOptions(ButtonKind::Secondary, false, QStringLiteral("portal-copy"))));
        if (!m_copyLine.isEmpty())
            body.child(line(QStringLiteral("muted"), m_copyLine, QStringLiteral("status")));
        return card(std::move(body), QStringLiteral("Müvekkilinizle paylaşın"));
    }

    Node caseSelect()
    {
        std::vector<Option> options;
        // Keeps the current case selectable when it is not among the loaded cases, as with a route
        // case the directory does not list.
        if (!caseById(m_caseId))
            options.push_back({m_caseId, QStringLiteral("Dosya #") + m_caseId});
        for (const CaseEntry &c : m_cases)
            options.push_back({c.id, c.label.isEmpty() ? QStringLiteral("Dosya #") + c.id : c.label});
        FieldProps props = fieldProps(QStringLiteral("portal-case"), QStringLiteral("Dosya"), m_caseId);
        return el(QStringLiteral("div"))
            .cls(QStringLiteral("portal-filters"))
            .child(selectField(props, options, [this](const ui::Event &e) {
                // Re-selecting the same case does nothing; a change rewrites the route, closes
                // both dialogs, clears messages and reloads from page 1.
                if (e.value == m_caseId)
                    return;
                m_caseId = e.value;
                m_ctx.navigate(QStringLiteral("/app/portal-grants?caseId=") + m_caseId, true);
                m_documentsDialog.close();
                m_messagesDialog.close();
                m_error.clear();
                m_feedback.clear();
                m_list.setPage(1);
                loadGrants();
            }));
    }

    Node grantsBody()
    {
        if (m_grantsLoading)
            return loadingState(QStringLiteral("Portal erişimleri yükleniyor…"));
        if (!m_grantsError.isEmpty())
            return errorState(QStringLiteral("Portal erişimleri yüklenemedi"), m_grantsError,
                              [this](const ui::Event &) { loadGrants(); });
        std::vector<Option> statuses;
        for (const QString &s : grantStatuses())
            statuses.push_back({s, grantStatusLabel(s)});
        ListTexts texts;
        texts.emptyAll = QStringLiteral("Portal erişimi tanımlanmamış");
        texts.emptyFiltered = QStringLiteral("Bu aramayla eşleşen portal erişimi yok.");
        texts.caption = QStringLiteral("Portal erişimleri tablosu");
        // This checks the unfiltered items, so a case with no grants shows the guidance state,
        // while a search with no hits falls to the list's emptyFiltered text.
        if (m_list.items().empty())
            return emptyState(QStringLiteral("Bu dosya için ilk paylaşımı “Yeni erişim” ile oluşturabilirsiniz."), {},
                              QStringLiteral("Portal erişimi tanımlanmamış"));
        std::vector<Column<QJsonObject>> columns{
            {QStringLiteral("Müvekkil / e-posta"),
             [this](const QJsonObject &g) {
                 return el(QStringLiteral("div"))
                     .cls(QStringLiteral("cell-stack"))
                     .child(el(QStringLiteral("span"))
                                .add(clientName(records::idText(g.value(QLatin1String("clientId"))))))
                     .child(el(QStringLiteral("span"))
                                .cls(QStringLiteral("muted"))
                                .add(g.value(QLatin1String("clientEmail")).toString()));
             },
             QString()},
            {QStringLiteral("Tanımlanma"),
             [](const QJsonObject &g) {
                 return ui::text(core::formatIstanbulDateTime(g.value(QLatin1String("createdAt"))));
             },
             QString()},
            {QStringLiteral("Açık belgeler"),
             [](const QJsonObject &g) {
                 return ui::text(
                     QStringLiteral("%1 belge").arg(g.value(QLatin1String("documentIds")).toArray().size()));
             },
             QString()},
            {QStringLiteral("Durum"),
             [this](const QJsonObject &g) {
                 const QString status = effectiveGrantStatus(g, m_ctx.now());
                 Node cell = el(QStringLiteral("div"))
                                 .cls(QStringLiteral("cell-stack"))
                                 .child(statusChip(grantStatusLabel(status), toneOf(grantStatusTone(status))));
                 const QString reason = g.value(QLatin1String("accessStatusReason")).toString();
                 if (status != QLatin1String("ACTIVE") && !reason.isEmpty())
                     cell.child(el(QStringLiteral("span")).cls(QStringLiteral("muted")).add(reason));
                 else if (status == QLatin1String("ACTIVE") && core::parseInstant(g.value(QLatin1String("expiresAt"))))
                     cell.child(el(QStringLiteral("span"))
                                    .cls(QStringLiteral("muted"))
                                    .add(core::formatIstanbulDateTime(g.value(QLatin1String("expiresAt"))) +
                                         QStringLiteral(" tarihine kadar")));
                 return cell;
             },
             QString()},
            {QStringLiteral("İşlemler"),
             [this](const QJsonObject &g) {
                 // Document editing is offered only for ACTIVE grants and messages for every
                 // grant; closing is offered whenever revokedAt is absent, so an expired grant can
                 // still be closed. Every revoke button is disabled while one revoke runs.
                 const QString id = idOf(g);
                 const QString name = clientName(records::idText(g.value(QLatin1String("clientId"))));
                 Node cell = el(QStringLiteral("div")).cls(QStringLiteral("row-actions"));
                 if (effectiveGrantStatus(g, m_ctx.now()) == QLatin1String("ACTIVE")) {
                     ButtonOptions o =
                         buttonOptions(ButtonKind::Ghost, false, QStringLiteral("portal-docs-") + id, true);
                     o.ariaLabel = QStringLiteral("Belge paylaşımını düzenle: ") + name;
                     cell.child(button(
                         QStringLiteral("Belge paylaşımını düzenle"),
                         [this, g](const ui::Event &) { openDocuments(g); }, o));
                 }
                 ButtonOptions m =
                     buttonOptions(ButtonKind::Ghost, false, QStringLiteral("portal-messages-") + id, true);
                 m.ariaLabel = QStringLiteral("Mesajları oku: ") + name;
                 cell.child(button(
                     QStringLiteral("Mesajları oku"), [this, g](const ui::Event &) { openMessages(g); }, m));
                 if (!core::parseInstant(g.value(QLatin1String("revokedAt")))) {
                     ButtonOptions r =
                         buttonOptions(ButtonKind::Danger, m_revoking, QStringLiteral("portal-revoke-") + id, true);
                     r.ariaLabel = QStringLiteral("Paylaşımı kapat: ") + name;
                     cell.child(button(
                         QStringLiteral("Paylaşımı kapat"),
                         [this, id, name](const ui::Event &) { askRevoke(id, name); }, r));
                 }
                 return cell;
             },
             QStringLiteral("actions")},
        };
        Node body = el(QStringLiteral("div"));
        body.child(m_list.render(texts, {{QStringLiteral("status"), QStringLiteral("Durum"), statuses}}, columns,
                                 [](const QJsonObject &g) { return idOf(g); }));
        // At exactly 100 rows a note says only the newest 100 records are listed.
        if (m_list.items().size() == 100)
            body.child(line(QStringLiteral("muted"), QStringLiteral("En yeni 100 erişim kaydı gösteriliyor.")));
        return body;
    }

    void loadGrants()
    {
        // With no case nothing is requested and the loading flag stays as it was.
        if (m_caseId.isEmpty())
            return;
        m_grantsLoading = true;
        m_grantsError.clear();
        m_ctx.view->invalidate();
        runGrants(m_alive, this, ++m_grantsGeneration, m_caseId);
    }
    static QCoro::Task<> runGrants(std::weak_ptr<bool> alive, GrantListScreen *self, int generation, QString caseId)
    {
        PortalContext ctx = self->m_ctx;
        QJsonArray grants;
        QString error;
        try {
            grants = co_await ctx.service->managed(caseId);
        } catch (const std::exception &e) {
            error = errorText(e, QStringLiteral("Bu dosyada portal erişimlerini yönetme yetkinizi kontrol edin."));
        }
        // Responses for an older case or an older reload are dropped by the generation check.
        if (alive.expired() || generation != self->m_grantsGeneration)
            co_return;
        self->m_grantsLoading = false;
        // On failure grants is empty, so the list is emptied along with showing the error.
        self->m_grantsError = error;
        std::vector<QJsonObject> rows;
        for (const QJsonValue &v : grants)
            rows.push_back(v.toObject());
        self->m_list.setItems(std::move(rows));
        ctx.view->invalidate();
    }

    void askRevoke(const QString &id, const QString &name)
    {
        // A second revoke is refused while one is in flight.
        if (m_revoking)
            return;
        ConfirmOptions o;
        o.title = QStringLiteral("Paylaşımı kapat");
        o.message = name + QStringLiteral(" için bu dosya paylaşımı kapatılsın mı? Büro kayıtları korunur; müvekkilin "
                                          "portal hesabı ve diğer dosya paylaşımları etkilenmez.");
        o.confirmLabel = QStringLiteral("Paylaşımı kapat");
        o.cancelLabel = QStringLiteral("Vazgeç");
        o.danger = true;
        // The coroutine runs only after the user confirms; the last argument matches the row's
        // revoke button id.
        m_confirm.ask(
            o,
            [this, id, alive = std::weak_ptr<bool>(m_alive)]() -> QCoro::Task<> {
                // The service pointer is read before suspending and m_alive is checked after, so
                // nothing on the screen is touched once it is gone.
                m_revoking = true;
                m_error.clear();
                m_feedback.clear();
                PortalGrantService *service = m_ctx.service;
                QString error;
                try {
                    co_await service->revoke(id);
                } catch (const std::exception &e) {
                    error = errorText(e, QStringLiteral("Portal erişimi kaldırılamadı."));
                }
                if (alive.expired())
                    co_return;
                m_revoking = false;
                // On success the list reloads so the row's status and buttons reflect the
                // revocation; on failure the list is left as it was.
                if (error.isEmpty()) {
                    m_feedback = QStringLiteral("Dosya paylaşımı kapatıldı.");
                    loadGrants();
                } else {
                    m_error = error;
                }
                m_ctx.view->invalidate();
            },
            QStringLiteral("portal-revoke-") + id);
    }

    // Documents dialog.
    void openDocuments(const QJsonObject &grant)
    {
        // The grant object is kept as opened; the picker starts from its saved documentIds and its
        // client, so only that client's documents can be ticked.
        m_grant = grant;
        m_dialogError.clear();
        QStringList ids;
        for (const QJsonValue &v : grant.value(QLatin1String("documentIds")).toArray())
            ids << records::idText(v);
        m_picker.start(m_caseId, records::idText(grant.value(QLatin1String("clientId"))), ids);
        m_documentsDialog.open(QStringLiteral("portal-docs-") + idOf(grant));
    }
    // The case of the open grant as the office knows it: its number and court, not its id.
    QString grantCaseName() const
    {
        const QString named = m_grant.value(QLatin1String("caseName")).toString();
        if (!named.isEmpty())
            return named;
        // With no caseName on the grant, the directory label for the current case is used, then a
        // numbered placeholder.
        const CaseEntry *c = caseById(m_caseId);
        return c && !c->label.isEmpty() ? c->label : QStringLiteral("Dosya #") + m_caseId;
    }
    Node documentsDialog()
    {
        if (!m_documentsDialog.isOpen())
            return ui::fragment();
        // While saving, the picker and cancel button are disabled, so the selection sent is the
        // one shown.
        const bool busy = m_saveDocuments.busy();
        const QString caseName = grantCaseName();
        const QString name = clientName(records::idText(m_grant.value(QLatin1String("clientId"))));
        Node body = el(QStringLiteral("div"));
        if (!m_dialogError.isEmpty())
            body.child(line(QStringLiteral("form-error"), m_dialogError, QStringLiteral("alert")));
        body.child(m_picker.render({QStringLiteral("Bu sayfada paylaşılabilir belge yok."),
                                    QStringLiteral("Veri alınamadı"), QStringLiteral("Yönetim verisi yüklenemedi."),
                                    QStringLiteral("%1 belge açık · Sayfa %2"), true},
                                   busy));
        body.child(line(QStringLiteral("muted"),
                        QStringLiteral("Diğer sayfalardaki seçimler korunur. Dosyanın bilgilendirmeleri açık kalır; "
                                       "tüm dosyayı kapatmak için listeden “Paylaşımı kapat” işlemini kullanın.")));
        std::vector<Node> footer;
        footer.push_back(button(
            QStringLiteral("Vazgeç"), [this](const ui::Event &) { m_documentsDialog.close(); },
            buttonOptions(ButtonKind::Secondary, busy)));
        // The save sends the whole selection in tick order, including ticks made on pages no
        // longer loaded.
        footer.push_back(m_saveDocuments.button(
            QStringLiteral("Paylaşımı kaydet"), QStringLiteral("Kaydediliyor…"),
            [this, alive = std::weak_ptr<bool>(m_alive)]() -> QCoro::Task<> {
                m_documentsDialog.setBusy(true);
                PortalGrantService *service = m_ctx.service;
                const QString id = idOf(m_grant);
                const QStringList ids = m_picker.selection().ids();
                QString error;
                try {
                    co_await service->updateDocuments(id, ids);
                } catch (const std::exception &e) {
                    error = errorText(e, QStringLiteral("Belge paylaşımı kaydedilemedi."));
                }
                if (alive.expired())
                    co_return;
                m_documentsDialog.setBusy(false);
                // On failure the dialog stays open with the error and the selection intact for a
                // retry; m_dialogError is cleared only when the dialog is reopened.
                if (!error.isEmpty()) {
                    m_dialogError = error;
                    co_return;
                }
                // Success closes the dialog and reloads grants, so the open-documents count
                // updates.
                m_documentsDialog.close();
                loadGrants();
            },
            buttonOptions(ButtonKind::Primary, false, QStringLiteral("portal-documents-save"))));
        return m_documentsDialog.render(
            QStringLiteral("Belge paylaşımını düzenle"), std::move(body), std::move(footer),
            name + QStringLiteral(" · ") + caseName +
                QStringLiteral(
                    ". İşaretli belgeler müvekkille paylaşılır; işareti kaldırılan belgeler büroda korunur."));
    }

    // Messages dialog.
    void openMessages(const QJsonObject &grant)
    {
        m_grant = grant;
        // Each open starts at page 1 for the chosen grant.
        m_messagesPage = 1;
        loadMessages();
        m_messagesDialog.open(QStringLiteral("portal-messages-") + idOf(grant));
    }
    void loadMessages()
    {
        m_messagesLoading = true;
        m_messagesError.clear();
        m_messagesDenied = false;
        m_ctx.view->invalidate();
        // The grant id and page are passed by value and the generation is bumped, so paging
        // quickly or switching grants drops the older responses.
        runMessages(m_alive, this, ++m_messagesGeneration, idOf(m_grant), m_messagesPage);
    }
    static QCoro::Task<> runMessages(std::weak_ptr<bool> alive, GrantListScreen *self, int generation, QString id,
                                     int page)
    {
        PortalContext ctx = self->m_ctx;
        MessagePage result;
        QString error;
        int status = 0;
        bool failed = false;
        try {
            result = co_await ctx.service->inbox(id, page);
        } catch (const std::exception &e) {
            failed = true;
            error = errorText(e, QStringLiteral("Mesajlar alınamadı."));
            status = failureStatus(e);
        }
        if (alive.expired() || generation != self->m_messagesGeneration)
            co_return;
        self->m_messagesLoading = false;
        if (failed) {
            // 401, 403 and 404 show a fixed no-access or not-found notice without retry; other
            // failures get a retryable error.
            self->m_messagesDenied = status == 401 || status == 403 || status == 404;
            self->m_messagesError = error;
        } else {
            // m_messages is replaced only on success.
            self->m_messages = result;
        }
        ctx.view->invalidate();
    }
    Node messagesDialog()
    {
        if (!m_messagesDialog.isOpen())
            return ui::fragment();
        const QString clientId = records::idText(m_grant.value(QLatin1String("clientId")));
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("portal-messages"));
        if (m_messagesLoading) {
            body.child(loadingState(QStringLiteral("Mesajlar yükleniyor…")));
        } else if (m_messagesDenied) {
            body.child(notice(Tone::Danger,
                              QStringLiteral("Bu dosyanın mesajlarını okuma yetkiniz yok veya paylaşım bulunamadı.")));
        } else if (!m_messagesError.isEmpty()) {
            body.child(errorState(QStringLiteral("Mesajlar alınamadı"), m_messagesError,
                                  [this](const ui::Event &) { loadMessages(); }));
        } else if (m_messages.items.isEmpty()) {
            body.child(line(QStringLiteral("muted"), QStringLiteral("Bu paylaşımda kayıtlı müvekkil mesajı yok.")));
        } else {
            Node list = el(QStringLiteral("ol")).cls(QStringLiteral("portal-messages__list"));
            for (const QJsonValue &v : m_messages.items) {
                const QJsonObject m = v.toObject();
                // Outside text: each line a text node, so nothing the client wrote becomes markup.
                Node text = el(QStringLiteral("p")).cls(QStringLiteral("portal-message__text"));
                const QStringList lines = messageLines(m.value(QLatin1String("bodyText")).toString());
                // Lines become separate text nodes joined by br elements: "a\r\nb" gives "a", a
                // br, then "b".
                for (int i = 0; i < lines.size(); ++i) {
                    if (i > 0)
                        text.child(el(QStringLiteral("br")));
                    text.add(lines.at(i));
                }
                list.child(el(QStringLiteral("li"))
                               .cls(QStringLiteral("portal-message"))
                               .key(idOf(m))
                               .child(std::move(text))
                               .child(el(QStringLiteral("span"))
                                          .cls(QStringLiteral("muted"))
                                          .add(QStringLiteral("Müvekkilden · ") +
                                               core::formatIstanbulDateTime(m.value(QLatin1String("createdAt"))))));
            }
            body.child(std::move(list));
            body.child(
                el(QStringLiteral("div"))
                    .cls(QStringLiteral("portal-documents__pager"))
                    .child(el(QStringLiteral("span"))
                               .add(QStringLiteral("Sayfa %1 · %2 mesaj").arg(m_messagesPage).arg(m_messages.total)))
                    .child(button(
                        QStringLiteral("Önceki"),
                        [this](const ui::Event &) {
                            // Previous is disabled on page 1 and Next when hasNextPage is false,
                            // so the page number stays at least 1.
                            --m_messagesPage;
                            loadMessages();
                        },
                        buttonOptions(ButtonKind::Secondary, m_messagesPage <= 1, {}, true)))
                    .child(button(
                        QStringLiteral("Sonraki"),
                        [this](const ui::Event &) {
                            ++m_messagesPage;
                            loadMessages();
                        },
                        buttonOptions(ButtonKind::Secondary, !m_messages.hasNextPage, {}, true))));
        }
        body.child(line(
            QStringLiteral("muted"),
            QStringLiteral(
                "Bu görünüm yanıt göndermez. Müvekkile sunulacak bilgi, avukatın ayrı inceleme ve onayından geçer.")));
        // Links to approved knowledge filtered to this case and the grant's client; the dialog is
        // closed before navigating.
        const QString knowledge =
            QStringLiteral("/app/approved-knowledge?caseId=%1&clientId=%2").arg(m_caseId, clientId);
        body.child(el(QStringLiteral("a"))
                       .cls(QStringLiteral("link"))
                       .attr(QStringLiteral("href"), u'#' + knowledge)
                       .on(QStringLiteral("click"),
                           [this, knowledge](const ui::Event &) {
                               m_messagesDialog.close();
                               m_ctx.navigate(knowledge, false);
                           })
                       .add(QStringLiteral("Onaylı bilgilendirmeyi incele")));
        return m_messagesDialog.render(
            QStringLiteral("Müvekkilin portal mesajları"), std::move(body), {},
            clientName(clientId) + QStringLiteral(" · ") + m_grant.value(QLatin1String("clientEmail")).toString() +
                QStringLiteral(" · ") + grantCaseName() +
                QStringLiteral(". Kapatılmış paylaşımın geçmiş mesajları, güncel dosya yetkisiyle okunabilir."));
    }

    QString m_queryCase;
    QString m_caseId;
    QString m_feedback, m_error, m_copyLine;
    LocalPagedList<QJsonObject> m_list;
    bool m_grantsLoading = true;
    QString m_grantsError;
    int m_grantsGeneration = 0;
    ConfirmDialog m_confirm;
    bool m_revoking = false;
    ModalDialog m_documentsDialog, m_messagesDialog;
    DocumentPicker m_picker;
    Action m_saveDocuments;
    QString m_dialogError;
    QJsonObject m_grant;
    int m_messagesPage = 1;
    bool m_messagesLoading = false;
    bool m_messagesDenied = false;
    QString m_messagesError;
    MessagePage m_messages;
    int m_messagesGeneration = 0;
};

// ---- new grant ---------------------------------------------------------------------------------

class GrantFormScreen final : public ui::Screen, public PortalBase {
public:
    GrantFormScreen(PortalContext ctx, QString caseId, std::function<void(QString, QString)> opened)
        : PortalBase(std::move(ctx)), m_opened(std::move(opened)),
          m_picker(m_ctx, QStringLiteral("portal-new-documents")), m_create([v = m_ctx.view] { v->invalidate(); })
    {
        // A case id from the route is kept only when well formed; otherwise the form starts with
        // no case.
        if (positiveId(caseId))
            m_caseId = caseId;
    }

    Node render() override
    {
        Node page = el(QStringLiteral("div")).cls(QStringLiteral("page portal-page"));
        // The back link returns to the list filtered on the chosen case, or to the unfiltered
        // list.
        const QString back = m_caseId.isEmpty() ? kListPath : kListPath + QStringLiteral("?caseId=") + m_caseId;
        page.child(el(QStringLiteral("a"))
                       .cls(QStringLiteral("back-link"))
                       .attr(QStringLiteral("href"), u'#' + back)
                       .on(QStringLiteral("click"), [this, back](const ui::Event &) { m_ctx.navigate(back, false); })
                       .add(QStringLiteral("Portal Erişimleri")));
        page.child(pageHeader(kOverline, QStringLiteral("Yeni dosya paylaşımı"), {},
                              QStringLiteral("Müvekkilin hangi dosya, dava ve belgeleri görebileceğini belirleyin. "
                                             "Portal hesabını müvekkil kendi e-posta onayıyla oluşturur.")));
        if (auto blocked = gate(QStringLiteral("Portal erişimi tanımlamak için aktif bir büro seçin."),
                                QStringLiteral("Portal erişimini büro sahibi veya yönetici avukat tanımlayabilir. "
                                               "Yetkiniz sunucuda ayrıca doğrulanır.")))
            return page.child(std::move(*blocked));
        Node steps = el(QStringLiteral("ol"))
                         .cls(QStringLiteral("portal-steps"))
                         .attr(QStringLiteral("aria-label"), QStringLiteral("Adımlar"));
        // Two steps; the one matching m_step gets the current class and aria-current.
        for (int i = 0; i < 2; ++i) {
            Node item = el(QStringLiteral("li"))
                            .cls(m_step == i + 1 ? QStringLiteral("is-current") : QString())
                            .add(i == 0 ? QStringLiteral("Dosya ve belgeler") : QStringLiteral("İncele ve onayla"));
            if (m_step == i + 1)
                item.attr(QStringLiteral("aria-current"), QStringLiteral("step"));
            steps.child(std::move(item));
        }
        page.child(std::move(steps));
        // The error line gets a fixed id and tabindex -1 so view->focus can move focus to it after
        // a failed review or create.
        if (!m_error.isEmpty())
            page.child(line(QStringLiteral("form-error"), m_error, QStringLiteral("alert"))
                           .id(kFormErrorId)
                           .attr(QStringLiteral("tabindex"), QStringLiteral("-1")));
        return page.child(m_step == 1 ? stepOne() : stepTwo());
    }

protected:
    // Once cases are known, the route case is chosen again so its first client is picked and its
    // documents load.
    void directoriesLoaded() override { caseChosen(m_caseId); }

private:
    const CaseEntry *chosenCase() const { return caseById(m_caseId); }

    void caseChosen(const QString &caseId)
    {
        m_caseId = caseId;
        m_error.clear();
        const CaseEntry *c = chosenCase();
        // The first client linked to the case is preselected; a case with none leaves the client
        // empty.
        m_clientId = c && !c->clients.empty() ? c->clients.front().first : QString();
        // The picker restarts only for a known case, with an empty selection; choosing the
        // placeholder keeps the old picker state, which stepOne then hides.
        if (c)
            m_picker.start(m_caseId, m_clientId, {});
        m_ctx.view->invalidate();
    }

    Node stepOne()
    {
        const CaseEntry *c = chosenCase();
        Node form = el(QStringLiteral("div")).cls(QStringLiteral("form portal-form"));
        // The empty-id placeholder lets the user clear the case.
        std::vector<Option> cases{{QString(), QStringLiteral("Dosya seçin")}};
        for (const CaseEntry &k : m_cases)
            cases.push_back({k.id, k.label.isEmpty() ? QStringLiteral("Dosya #") + k.id : k.label});
        FieldProps caseProps =
            fieldProps(QStringLiteral("portal-new-case"), QStringLiteral("Paylaşılacak dosya"), m_caseId);
        if (m_cases.empty())
            caseProps.hint = QStringLiteral("Portal erişimi için düzenleme yetkiniz olan bir dosya bulunmuyor.");
        form.child(selectField(caseProps, cases, [this](const ui::Event &e) { caseChosen(e.value); }));

        std::vector<Option> clients;
        if (c) {
            for (const auto &[id, name] : c->clients)
                clients.push_back({id, name.isEmpty() ? clientName(id) : name});
        }
        FieldProps clientProps =
            fieldProps(QStringLiteral("portal-new-client"), QStringLiteral("Dosyadaki müvekkil"), m_clientId);
        clientProps.required = true;
        // The client select stays disabled until a known case is chosen.
        clientProps.disabled = !c;
        form.child(selectField(clientProps, clients, [this](const ui::Event &e) {
            m_clientId = e.value;
            m_picker.setClient(e.value);
            m_ctx.view->invalidate();
        }));
        form.child(emailBox());

        FieldProps end = fieldProps(QStringLiteral("portal-new-end"),
                                    QStringLiteral("Erişim bitiş tarihi (isteğe bağlı)"), m_endDay);
        end.hint = QStringLiteral("Boş bırakırsanız paylaşım siz kapatana kadar açık kalır. Seçilen günün sonunda "
                                  "(Türkiye saati) erişim kendiliğinden kapanır.");
        // The end day is stored as typed and checked only at review.
        Node endField = dayField(end, [this](const ui::Event &e) { m_endDay = e.value; });
        // setMin finds the input inside the field so the date picker offers nothing before
        // tomorrow in Istanbul.
        setMin(endField, earliestEndDay(m_ctx.now()));
        form.child(std::move(endField));

        Node docs =
            el(QStringLiteral("fieldset"))
                .cls(QStringLiteral("fieldset"))
                .child(el(QStringLiteral("legend")).add(QStringLiteral("Açıkça paylaşılacak belgeler")))
                .child(line(QStringLiteral("field__hint"),
                            QStringLiteral("Belge seçmeden yalnız onaylı bilgilendirmeye erişim verebilirsiniz. "
                                           "Seçilen belge sürümleri paylaşılır; yeni sürümler otomatik paylaşılmaz.")));
        if (!c)
            docs.child(line(QStringLiteral("muted"), QStringLiteral("Belgeleri görmek için önce dosyayı seçin.")));
        else
            docs.child(m_picker.render(
                {QStringLiteral("Bu sayfada seçili müvekkile bağlı, paylaşılabilir tamamlanmış belge yok."),
                 QStringLiteral("Belgeler yüklenemedi"), QStringLiteral("Belge listesi alınamadı."),
                 QStringLiteral("%1 belge seçildi · Sayfa %2"), false},
                false));
        form.child(std::move(docs));
        const QString back = m_caseId.isEmpty() ? kListPath : kListPath + QStringLiteral("?caseId=") + m_caseId;
        // Review is disabled only for a known case with no clients; with no case chosen it stays
        // enabled and review reports the missing case.
        form.child(
            el(QStringLiteral("div"))
                .cls(QStringLiteral("form-actions"))
                .child(linkButton(QStringLiteral("Vazgeç"), u'#' + back,
                                  [this, back](const ui::Event &) { m_ctx.navigate(back, false); }))
                .child(button(
                    QStringLiteral("Paylaşımı incele"), [this](const ui::Event &) { review(); },
                    buttonOptions(ButtonKind::Primary, c && c->clients.empty(), QStringLiteral("portal-review")))));
        return card(std::move(form), QStringLiteral("Dosya ve belgeler"));
    }

    // Walks the field depth first and sets min on each input element it reaches, without
    // descending into an input's own children.
    static void setMin(Node &node, const QString &min)
    {
        if (node.tag() == QLatin1String("input")) {
            node.attr(QStringLiteral("min"), min);
            return;
        }
        for (Node &child : node.children())
            setMin(child, min);
    }

    Node emailBox()
    {
        Node box = el(QStringLiteral("div"))
                       .cls(QStringLiteral("portal-email"))
                       .attr(QStringLiteral("aria-live"), QStringLiteral("polite"));
        box.child(el(QStringLiteral("h3"))
                      .cls(QStringLiteral("portal-email__title"))
                      .add(QStringLiteral("Müvekkilin e-posta adresi")));
        // The cases run in order: no case or client, directory failed, still loading, no email,
        // email found.
        if (!chosenCase() || m_clientId.isEmpty())
            return box.child(line(QStringLiteral("muted"),
                                  QStringLiteral("Müvekkili seçtiğinizde portal hesabının e-postası burada görünür.")));
        // When the directory failed or the client-read right is missing, no email can be shown or
        // checked, so a neutral hint replaces the warning and review does not block on email.
        if (m_clientsFailed)
            return box.child(
                line(QStringLiteral("muted"),
                     QStringLiteral("Erişim, müvekkil kaydındaki e-postayla doğrulanmış Norvak hesabına verilir.")));
        if (!m_clientsLoaded)
            return box.child(loadingState(QStringLiteral("Müvekkil e-postası yükleniyor…")));
        // An empty email here means the directory loaded without one, which reviewGrant also
        // refuses; the notice links to the client's edit page.
        const QString email = m_clientEmails.value(m_clientId);
        if (email.isEmpty()) {
            const QString edit = QStringLiteral("/app/clients/%1/edit").arg(m_clientId);
            return box.child(notice(
                Tone::Warning, QStringLiteral("Müvekkilin e-posta adresi yok"),
                QStringLiteral("Portal erişimi, müvekkil kaydındaki e-postayla doğrulanmış Norvak hesabına verilir."),
                {linkButton(QStringLiteral("E-posta ekle"), u'#' + edit,
                            [this, edit](const ui::Event &) { m_ctx.navigate(edit, false); })}));
        }
        box.child(el(QStringLiteral("strong")).add(email));
        return box.child(
            line(QStringLiteral("muted"),
                 QStringLiteral("Paylaşım bu e-posta adresiyle eşleşir. Müvekkil e-postasını doğrulayıp şifresini "
                                "kendisi belirler. Telefon numarası eşleştirmede kullanılmaz.")));
    }

    void review()
    {
        GrantDraft draft;
        // An unknown case id is sent as empty so reviewGrant reports that no case is chosen.
        draft.caseId = chosenCase() ? m_caseId : QString();
        draft.clientId = m_clientId;
        draft.endDay = m_endDay;
        draft.documentIds = m_picker.selection().ids();
        draft.directoryLoaded = m_clientsLoaded;
        draft.clientEmail = m_clientEmails.value(m_clientId);
        // A new review is a new request with a new key; a retry of the same review reuses its key.
        m_review = reviewGrant(draft, m_ctx.now());
        m_error = m_review.error;
        // Only a clean review moves to step two, and m_review then holds the request step two
        // sends.
        if (m_error.isEmpty())
            m_step = 2;
        else
            m_ctx.view->focus(kFormErrorId); // it stands above the form, the buttons at its foot
        m_ctx.view->invalidate();
    }

    Node stepTwo()
    {
        const CaseEntry *c = chosenCase();
        const QString email = m_clientEmails.value(m_clientId);
        // The summary reads names and emails straight from the directory maps, falling back to
        // placeholders when they are empty.
        const QString name = m_clientNames.value(m_clientId);
        QStringList names;
        for (const QString &id : m_picker.selection().ids())
            names << m_picker.nameOf(id);
        Node dl = el(QStringLiteral("dl")).cls(QStringLiteral("detail-list"));
        auto row = [&dl](const QString &term, const QString &value) {
            dl.child(el(QStringLiteral("div"))
                         .child(el(QStringLiteral("dt")).add(term))
                         .child(el(QStringLiteral("dd")).add(value)));
        };
        row(QStringLiteral("E-posta eşleşmesi"),
            email.isEmpty() ? QStringLiteral("Müvekkil kaydındaki e-posta") : email);
        row(QStringLiteral("Müvekkil"), name.isEmpty() ? QStringLiteral("#") + m_clientId : name);
        row(QStringLiteral("Dosya"), c && !c->label.isEmpty() ? c->label : QStringLiteral("Dosya #") + m_caseId);
        // The summary shows expiresAt from the review, not m_endDay, so it matches what the
        // request carries.
        row(QStringLiteral("Erişim süresi"),
            m_review.expiresAt
                ? core::formatIstanbulDateTime(QJsonValue(*m_review.expiresAt)) + QStringLiteral(" tarihine kadar")
                : QStringLiteral("Siz kapatana kadar"));
        row(QStringLiteral("Açıkça paylaşılan belgeler"),
            names.isEmpty() ? QStringLiteral("Belge paylaşılmıyor") : names.join(QStringLiteral(", ")));
        Node body = el(QStringLiteral("div")).child(std::move(dl));
        body.child(line(
            QStringLiteral("muted"),
            QStringLiteral("Bu dosyanın onaylı bilgilendirmeleri, yaklaşan duruşması ve seçilen belgeleri paylaşılır. "
                           "Dosya ve belge paylaşımını sonradan kapatabilirsiniz. Müvekkilin hesabı ve şifresi büro "
                           "tarafından yönetilmez.")));
        body.child(
            el(QStringLiteral("div"))
                .cls(QStringLiteral("form-actions"))
                .child(button(
                    QStringLiteral("Düzenle"),
                    [this](const ui::Event &) {
                        // Going back keeps m_review until the next review replaces it with a new
                        // key.
                        m_step = 1;
                        m_error.clear();
                        m_ctx.view->invalidate();
                    },
                    buttonOptions(ButtonKind::Secondary, m_create.busy())))
                .child(m_create.button(
                    QStringLiteral("Paylaşımı aç"), QStringLiteral("Kaydediliyor…"),
                    [this, alive = std::weak_ptr<bool>(m_alive)]() -> QCoro::Task<> {
                        PortalGrantService *service = m_ctx.service;
                        const QJsonObject request = m_review.request; // the same key on every retry
                        // The case id is taken before suspending so the callback gets the case the
                        // request was for, even if the form changes meanwhile.
                        const QString caseId = m_caseId;
                        QString error;
                        try {
                            co_await service->create(request);
                        } catch (const std::exception &e) {
                            error = errorText(
                                e, QStringLiteral("Erişim tanımlanamadı. Aynı istekle tekrar deneyebilirsiniz."));
                        }
                        if (alive.expired())
                            co_return;
                        // On failure the form stays on step two with the error focused, ready to
                        // send the same request again.
                        if (!error.isEmpty()) {
                            m_error = error;
                            m_ctx.view->focus(kFormErrorId);
                            co_return;
                        }
                        // On success the owner gets the case and a notice, and the screen itself
                        // does nothing further.
                        m_opened(
                            caseId,
                            QStringLiteral(
                                "Dosya paylaşımı açıldı. Müvekkil e-posta adresini doğrulayarak portalda görebilir."));
                    },
                    buttonOptions(ButtonKind::Primary, false, QStringLiteral("portal-open")))));
        return card(std::move(body), QStringLiteral("İncele ve onayla"));
    }

    std::function<void(QString, QString)> m_opened;
    DocumentPicker m_picker;
    Action m_create;
    int m_step = 1;
    QString m_caseId, m_clientId, m_endDay, m_error;
    GrantReview m_review;
};

} // namespace

// Returns the list screen behind ui::Screen; notice becomes its initial success line.
std::unique_ptr<ui::Screen> makePortalGrantListScreen(PortalContext ctx, QString caseId, QString notice)
{
    return std::make_unique<GrantListScreen>(std::move(ctx), std::move(caseId), std::move(notice));
}

// Returns the form screen behind ui::Screen; opened receives the case and notice once a grant is
// created.
std::unique_ptr<ui::Screen> makePortalGrantFormScreen(PortalContext ctx, QString caseId,
                                                      std::function<void(QString caseId, QString notice)> opened)
{
    return std::make_unique<GrantFormScreen>(std::move(ctx), std::move(caseId), std::move(opened));
}

} // namespace norvak::portal
