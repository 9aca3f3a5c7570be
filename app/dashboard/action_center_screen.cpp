// The managers' desk: what waits for a decision (approvals, new record requests, case events) and
// what has been decided, in one table per tab, with the review of a case event or a record request.
#include "app/core/api/api_client.h"
#include "app/core/api/api_error.h"
#include "app/core/format/formatters.h"
#include "app/core/format/istanbul_time.h"
#include "app/core/format/turkish_text.h"
#include "app/core/offices/membership_service.h"
#include "app/dashboard/dashboard_screens.h"
#include "app/notifications/approvals/creation_decision.h"
#include "app/notifications/events/approval_right.h"
#include "app/organization/team_rules.h"
#include "app/records/directories.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/fields.h"
#include "app/ui/components/paged_list.h"
#include "app/ui/components/tabs.h"
#include "app/ui/components/toast.h"
#include "app/ui/view_host.h"

#include <QHash>
#include <QSet>
#include <exception>
#include <memory>

namespace norvak::dashboard {

using namespace ui::components;
using ui::el;
using ui::Node;

namespace {

// The poll reloads the current tab once a minute, but never while a decision save is running.
inline constexpr int kActionCenterRefreshMs = 60 * 1000;
const QString kPendingTab = QStringLiteral("pending");
const QString kCompletedTab = QStringLiteral("completed");
const QString kReviewId = QStringLiteral("action-review");
const QString kSaved = QStringLiteral("Avukat kararı ve dosya kaydı saklandı.");
const QString kSaveFailed = QStringLiteral("Karar kaydedilemedi. Kaynak değişmişse listeyi yeniden inceleyin.");

QString tabOf(const ui::Location &location)
{
    const QString tab = location.queryValue(QStringLiteral("tab"));
    // A tab of "completed", "reviewed" or "actions" in the query opens the completed tab; anything
    // else, including no tab at all, opens pending.
    return tab == QLatin1String("completed") || tab == QLatin1String("reviewed") || tab == QLatin1String("actions") ? kCompletedTab
                                                                                                                  : kPendingTab;
}

// Tone texts that are not recognised fall back to a neutral chip.
Tone toneOf(const QString &tone)
{
    if (tone == QLatin1String("pending"))
        return Tone::Warning;
    if (tone == QLatin1String("failed") || tone == QLatin1String("danger"))
        return Tone::Danger;
    if (tone == QLatin1String("success"))
        return Tone::Success;
    return Tone::Neutral;
}

// Read from the case directory; used by the Dosya column, the case filter and the search text.
struct CaseInfo {
    QString label; // number, else "Dosya #id"
    QString court;
};

struct TabData {
    std::vector<ActionRow> rows;
};

// Loads rows for the selected tab into a local paged list, then filters and searches them in
// memory. A review box under the list shows one row, picked by its key. Event rows get a decision
// form saved through the action-centre service; record-request rows hand the decision to a
// CreationDecisionPanel. Every asynchronous result checks m_alive before touching the screen, and
// loads also check the generation.
class ActionCenterScreen final : public ui::Screen {
public:
    ActionCenterScreen(DashboardContext ctx, const ui::Location &location)
        : m_ctx(std::move(ctx)), m_tab(tabOf(location)), m_tabs(*m_ctx.view, QStringLiteral("action-center"), m_tab),
          m_list(*m_ctx.view, *m_ctx.timers, QStringLiteral("action-list"),
                 [this](const ActionRow &row, const QString &search, const QMap<QString, QString> &filters) {
                     // The list calls matches for each row whenever it needs to filter or search.
                     return matches(row, search, filters);
                 }),
          m_approver([m = m_ctx.memberships]() { return m->getCurrent(); }, [v = m_ctx.view] { v->invalidate(); })
    {
        m_tabs.onChange = [this](const QString &key) { switchTab(key); };
        // Without access nothing is loaded or polled; render then shows only the warning.
        if (!allowed())
            return;
        load();
        // Member names are read once, for the reviewer line of decided events.
        loadNames(m_alive, this);
        // m_poll holds the repeating timer, so destroying the screen cancels the poll.
        m_poll = m_ctx.timers->start(kActionCenterRefreshMs, [this] {
            if (!m_saving)
                load();
        }, true);
    }

    void locationChanged(const ui::RouteContext &context) override
    {
        const QString tab = tabOf(context.location);
        // Only a real change of tab resets the list, so other changes to the address leave the
        // list and the review alone.
        if (tab != m_tab)
            selectTab(tab);
    }

    Node render() override
    {
        Node page = el(QStringLiteral("div")).cls(QStringLiteral("page action-center-page"));
        page.child(pageHeader(QStringLiteral("Yönetim"), QStringLiteral("İşlem Merkezi"), {},
                              QStringLiteral("Onay bekleyen içerikleri ve yeni kayıt taleplerini inceleyin; dosya olayları için "
                                             "yönetici kararını kaydedin.")));
        if (!allowed())
            return page.child(notice(Tone::Warning, QStringLiteral("Yönetici erişimi gerekli"),
                                     QStringLiteral("İşlem Merkezi yalnız büro sahibi ve yönetici avukata açıktır.")));
        // setFilters drops empty values, so clearing a filter to "" compares the same as never
        // having set it.
        if (setFilters() != m_lastFilters) {
            // Another filter may hide the row under review.
            m_lastFilters = setFilters();
            closeReview(false);
        }
        Node body;
        // The loading state appears only before the first successful load; later reloads keep the
        // earlier rows on screen.
        if (m_loading && !m_loaded) {
            body = loadingState(QStringLiteral("İşlemler yükleniyor…"));
        } else if (m_failed) {
            body = errorState(QStringLiteral("İşlemler yüklenemedi"),
                              m_error.isEmpty() ? QStringLiteral("Bağlantıyı kontrol edip tekrar deneyin.") : m_error,
                              [this](const ui::Event &) { load(); });
        } else {
            body = el(QStringLiteral("div")).cls(QStringLiteral("action-center__body"));
            body.child(m_list.render(texts(), filters(), columns(), [](const ActionRow &r) { return r.key; }));
            body.child(renderReview());
        }
        page.child(m_tabs.render(QStringLiteral("İşlem Merkezi bölümleri"),
                                 {{kPendingTab, QStringLiteral("Onay Bekleyenler"), {}, false}, {kCompletedTab, QStringLiteral("Tamamlananlar"), {}, false}},
                                 std::move(body)));
        return page;
    }

private:
    bool allowed() const
    {
        // organizationId is a callable: it must be set and must also return a value.
        return m_ctx.manager() && m_ctx.can(kActionCenterRead) && m_ctx.organizationId && m_ctx.organizationId().has_value();
    }

    // ---- loading ---------------------------------------------------------------------------------

    void load()
    {
        m_loading = true;
        m_ctx.view->invalidate();
        // Each load takes a new generation, so only the latest run applies its result and older
        // runs throw theirs away.
        run(m_alive, this, ++m_generation, m_tab);
    }

    // Awaits one read and returns a default value if it fails. Only the first exception is kept,
    // so a later failure does not hide the one the page reports.
    template<class T>
    static QCoro::Task<T> capture(QCoro::Task<T> task, std::exception_ptr &error)
    {
        try {
            co_return co_await std::move(task);
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
        co_return T{};
    }

    // Static, and given the screen as a raw pointer plus a weak flag, because the screen may be
    // destroyed while a read is awaited. self is used after the awaits only once the flag and
    // generation checks pass.
    static QCoro::Task<> run(std::weak_ptr<bool> alive, ActionCenterScreen *self, int generation, QString tab)
    {
        // The context is copied up front, so the reads below do not go through self across awaits.
        DashboardContext ctx = self->m_ctx;
        std::exception_ptr error;
        std::vector<ActionRow> rows;
        QHash<QString, CaseInfo> cases;
        {
            // Every read starts at once; the first failure is what the page reports.
            auto caseRead = records::loadCaseDirectory(*ctx.records, *ctx.queries, ctx.access(), ctx.organizationId());
            if (tab == kPendingTab) {
                auto approvals = capture(ctx.officeQueue->listAll(), error);
                auto creations = capture(ctx.creationRequests->list(), error);
                auto events = capture(ctx.actionCenter->events(QStringLiteral("incoming")), error);
                const auto a = co_await std::move(approvals);
                const auto c = co_await std::move(creations);
                const auto e = co_await std::move(events);
                // A failed read adds an empty list here, but the error it recorded still makes the
                // page report failure.
                rows = pendingActionRows(e, a, c);
            } else {
                auto reviewed = capture(ctx.actionCenter->events(QStringLiteral("reviewed")), error);
                auto actions = capture(ctx.actionCenter->events(QStringLiteral("actions")), error);
                auto decisions = capture(ctx.history->listAllDecisions(), error);
                // Events listed under "actions" replace reviewed events with the same id and
                // otherwise are appended: reviewed [A,B] and actions [B',C] merge to [A,B',C].
                std::vector<CaseEvent> merged = co_await std::move(reviewed);
                QHash<QString, size_t> byId;
                for (size_t i = 0; i < merged.size(); ++i)
                    byId.insert(merged[i].id, i);
                std::vector<CaseEvent> decidedEvents = co_await std::move(actions);
                for (CaseEvent &e : decidedEvents) {
                    if (const auto it = byId.constFind(e.id); it != byId.cend())
                        merged[*it] = std::move(e);
                    else
                        merged.push_back(std::move(e));
                }
                const std::vector<HistoryEntry> history = co_await std::move(decisions);
                rows = completedActionRows(merged, history);
            }
            // A failed case directory sets no error; the page still loads, and cases read "Dosya
            // #id".
            try {
                const QJsonArray list = co_await std::move(caseRead);
                for (const QJsonValue &v : list) {
                    const QJsonObject c = v.toObject();
                    const QJsonValue idValue = c.value(QLatin1String("id"));
                    // Numeric ids become integer text (42.0 becomes "42") to match the rows'
                    // string case ids.
                    const QString id = idValue.isDouble() ? QString::number(qint64(idValue.toDouble())) : idValue.toString();
                    const QString number = records::caseShortLabel(c);
                    // A case with no short label reads "Dosya #" plus its id; courtName is
                    // preferred, with court used when courtName is empty.
                    cases.insert(id, {number.isEmpty() ? QStringLiteral("Dosya #") + id : number,
                                      c.value(QLatin1String("courtName")).toString().isEmpty()
                                          ? c.value(QLatin1String("court")).toString()
                                          : c.value(QLatin1String("courtName")).toString()});
                }
            } catch (...) {
                // Without the directory cases read "Dosya #id".
            }
        }
        // A stale run (a newer generation, or a destroyed screen) returns without changing
        // anything.
        if (alive.expired() || generation != self->m_generation)
            co_return;
        self->m_loading = false;
        // On failure the earlier rows, cases and m_loaded stay as they were; only the failed flag
        // and the message change.
        if (error) {
            self->m_failed = true;
            try {
                std::rethrow_exception(error);
            } catch (const core::ApiError &e) {
                self->m_error = e.userMessage();
            } catch (...) {
                self->m_error.clear();
            }
        } else {
            self->m_failed = false;
            self->m_loaded = true;
            self->m_cases = cases;
            self->m_list.setItems(std::move(rows));
            // Runs after setItems, because the row lookup it relies on searches the new items.
            self->refreshOpenReview();
        }
        self->m_ctx.view->invalidate();
    }

    static QCoro::Task<> loadNames(std::weak_ptr<bool> alive, ActionCenterScreen *self)
    {
        if (!self->m_ctx.members)
            co_return;
        auto read = self->m_ctx.members;
        QJsonArray members;
        try {
            // A failed read is ignored and m_members stays as it was.
            members = co_await read();
        } catch (...) {
            co_return;
        }
        // There is no generation check here, because names are read only once per screen.
        if (alive.expired())
            co_return;
        self->m_members = members;
        self->m_ctx.view->invalidate();
    }

    // ---- tabs and filters ------------------------------------------------------------------------

    QMap<QString, QString> setFilters() const
    {
        QMap<QString, QString> set;
        for (auto it = m_list.filters().begin(); it != m_list.filters().end(); ++it) {
            if (!it.value().isEmpty())
                set.insert(it.key(), it.value());
        }
        return set;
    }

    void switchTab(const QString &key)
    {
        // Clicking the tab already shown does nothing.
        if (key == m_tab)
            return;
        selectTab(key);
        // selectTab has already set m_tab, so if the replaced address comes back through
        // locationChanged its tab equals m_tab and nothing reloads a second time.
        if (m_ctx.replace)
            m_ctx.replace(key == kCompletedTab ? QStringLiteral("/app/action-center?tab=completed") : QStringLiteral("/app/action-center"));
    }

    void selectTab(const QString &key)
    {
        m_tab = key;
        m_tabs.select(key);
        // Switching tabs closes the review and clears the search and all four filters, so no state
        // from one tab carries into the other.
        closeReview(false);
        m_list.setSearch(QString());
        m_list.setSearchInput(QString());
        for (const QString &f : {QStringLiteral("type"), QStringLiteral("caseId"), QStringLiteral("risk"), QStringLiteral("source")})
            m_list.setFilter(f, QString());
        // The snapshot is taken after the reset, so the next render does not read the cleared
        // filters as a user change.
        m_lastFilters = setFilters();
        // With m_loaded false and the list empty, render shows the loading state until the new
        // tab's rows arrive.
        m_loaded = false;
        m_list.setItems({});
        if (allowed())
            load();
    }

    QString caseLabel(const QString &caseId) const
    {
        if (caseId.isEmpty())
            return {};
        // An empty case id gives an empty label; a case missing from the directory reads "Dosya
        // #id".
        return m_cases.value(caseId, {QStringLiteral("Dosya #") + caseId, {}}).label;
    }

    // Every filter that is set must match exactly. The search text then has to appear in the
    // lower-cased join of the title, type label, detail, status and case label; search itself is
    // not lower-cased here.
    bool matches(const ActionRow &row, const QString &search, const QMap<QString, QString> &filters) const
    {
        if (const QString t = filters.value(QStringLiteral("type")); !t.isEmpty() && row.type != t)
            return false;
        if (const QString c = filters.value(QStringLiteral("caseId")); !c.isEmpty() && row.caseId != c)
            return false;
        if (const QString r = filters.value(QStringLiteral("risk")); !r.isEmpty() && row.risk != r)
            return false;
        if (const QString s = filters.value(QStringLiteral("source")); !s.isEmpty() && row.source != s)
            return false;
        if (search.isEmpty())
            return true;
        const QString text = core::turkishLower(
            QStringList{row.title, row.typeLabel, row.detail, row.status, caseLabel(row.caseId)}.join(u' '));
        return text.contains(search);
    }

    std::vector<ListFilter> filters() const
    {
        std::vector<Option> types;
        for (const QString &t : {QStringLiteral("document"), QStringLiteral("notification"), QStringLiteral("translation"),
                                 QStringLiteral("client"), QStringLiteral("case"), QStringLiteral("legal"), QStringLiteral("other")})
            types.push_back({t, actionRowTypeLabel(t)});
        // Case options come from the loaded rows, one per case id in row order, with " · " and the
        // court appended when the court is known.
        std::vector<Option> cases;
        QSet<QString> seen;
        for (const ActionRow &r : m_list.items()) {
            if (r.caseId.isEmpty() || seen.contains(r.caseId))
                continue;
            seen.insert(r.caseId);
            const CaseInfo info = m_cases.value(r.caseId, {QStringLiteral("Dosya #") + r.caseId, {}});
            cases.push_back({r.caseId, info.court.isEmpty() ? info.label : info.label + QStringLiteral(" · ") + info.court});
        }
        std::vector<Option> risks;
        for (const QString &r : {QStringLiteral("LOW"), QStringLiteral("MEDIUM"), QStringLiteral("HIGH"), QStringLiteral("BLOCKED")})
            risks.push_back({r, eventRiskLabel(r)});
        return {{QStringLiteral("type"), QStringLiteral("Tür"), types},
                {QStringLiteral("caseId"), QStringLiteral("Dosya"), cases},
                {QStringLiteral("risk"), QStringLiteral("İnceleme önceliği"), risks},
                {QStringLiteral("source"), QStringLiteral("Kaynak"),
                 {{QStringLiteral("UYAP"), eventSourceLabel(QStringLiteral("UYAP"))},
                  {QStringLiteral("UPLOAD"), eventSourceLabel(QStringLiteral("UPLOAD"))}}}};
    }

    ListTexts texts() const
    {
        ListTexts t;
        t.loading = QStringLiteral("İşlemler yükleniyor…");
        t.errorTitle = QStringLiteral("İşlemler yüklenemedi");
        t.emptyAll = m_tab == kPendingTab ? QStringLiteral("Onay bekleyen işlem yok") : QStringLiteral("Tamamlanan işlem yok");
        t.emptyFiltered = QStringLiteral("Bu filtreyle kayıt bulunamadı");
        t.caption = m_tab == kPendingTab ? QStringLiteral("Onay bekleyen işlemler") : QStringLiteral("Tamamlanan işlemler");
        return t;
    }

    std::vector<Column<ActionRow>> columns()
    {
        return {
            {QStringLiteral("Kayıt"),
             [](const ActionRow &r) {
                 Node cell = el(QStringLiteral("div")).cls(QStringLiteral("action-row__record"))
                                 .child(el(QStringLiteral("span")).cls(QStringLiteral("action-row__title")).add(r.title.isEmpty() ? QStringLiteral("—") : r.title));
                 if (!r.detail.isEmpty())
                     cell.child(el(QStringLiteral("span")).cls(QStringLiteral("action-row__detail")).add(r.detail));
                 return cell;
             },
             {}},
            {QStringLiteral("Tür"), [](const ActionRow &r) { return ui::text(r.typeLabel); }, {}},
            {QStringLiteral("Dosya"),
             [this](const ActionRow &r) {
                 const QString path = r.caseId.isEmpty() ? QString() : QStringLiteral("/app/cases/") + r.caseId;
                 // A row with no case, or one whose path isRecordLink rejects, shows a dash
                 // instead of a link.
                 if (path.isEmpty() || !notifications::isRecordLink(path))
                     return ui::text(QStringLiteral("—"));
                 return dashboardLink(m_ctx, caseLabel(r.caseId), path);
             },
             {}},
            {QStringLiteral("Durum"), [](const ActionRow &r) { return statusChip(r.status, toneOf(r.tone)); }, {}},
            {QStringLiteral("Tarih"), [](const ActionRow &r) { return ui::text(core::formatIstanbulDateTime(QJsonValue(r.occurredAt))); }, {}},
            {QStringLiteral("İşlemler"),
             [this](const ActionRow &r) {
                 Node cell = el(QStringLiteral("div")).cls(QStringLiteral("row-actions"));
                 if (!r.href.isEmpty())
                     cell.child(dashboardLink(m_ctx, QStringLiteral("Kaydı aç"), r.href, QStringLiteral("row-link")));
                 // Only event rows and record-request rows can be reviewed. Their button is
                 // disabled while a decision save runs or while the creation panel is busy.
                 if (r.event || r.creation) {
                     ButtonOptions o = buttonOptions(ButtonKind::Secondary, m_saving || busyCreation(), {}, true);
                     o.ariaLabel = QStringLiteral("İncele: ") + r.title;
                     cell.child(button(QStringLiteral("İncele"), [this, key = r.key](const ui::Event &) { openReview(key); }, o));
                 }
                 // A row with no link and nothing to review shows a dash.
                 if (r.href.isEmpty() && !r.event && !r.creation)
                     cell.add(QStringLiteral("—"));
                 return cell;
             },
             QStringLiteral("actions")},
        };
    }

    // ---- review ----------------------------------------------------------------------------------

    const ActionRow *rowByKey(const QString &key) const
    {
        // A linear search by key; it returns null when a reload has dropped the row.
        for (const ActionRow &r : m_list.items()) {
            if (r.key == key)
                return &r;
        }
        return nullptr;
    }

    bool busyCreation() const { return m_creationPanel && m_creationPanel->busy(); }

    void openReview(const QString &key)
    {
        const ActionRow *row = rowByKey(key);
        if (!row)
            return;
        m_reviewKey = key;
        // Opening a row clears the save error and any earlier creation panel, so no state carries
        // over from the previous review.
        m_saveError.clear();
        m_creationPanel.reset();
        if (row->event) {
            m_input = EventDecisionInput{};
            // Event rows start a fresh input, with the suggested title cut to kTaskTitleMax
            // characters.
            m_input.title = row->event->suggestedTitle.left(kTaskTitleMax);
        } else if (row->creation) {
            // The panel is owned by m_creationPanel and its callbacks capture this. Once a
            // decision succeeds or fails, the review closes and the tab reloads, so a decided
            // request leaves the list.
            m_creationPanel = std::make_unique<notifications::CreationDecisionPanel>(*m_ctx.view, *m_ctx.creationRequests,
                                                                                     *m_ctx.texts, *row->creation);
            m_creationPanel->navigate = m_ctx.navigate;
            m_creationPanel->onCancel = [this] { closeReview(true); };
            m_creationPanel->onDecided = [this](const QString &message) {
                if (auto *t = m_ctx.toasts ? m_ctx.toasts() : nullptr)
                    t->success(message);
                if (m_ctx.recordsChanged)
                    m_ctx.recordsChanged();
                closeReview(false);
                load();
            };
            m_creationPanel->onFailed = [this](const QString &message) {
                if (auto *t = m_ctx.toasts ? m_ctx.toasts() : nullptr)
                    t->error(message);
                closeReview(false);
                load();
            };
        }
        // The scroll and focus target the review box and its heading, using the same ids that
        // renderReview gives them.
        m_ctx.view->command({{QStringLiteral("op"), QStringLiteral("scrollIntoView")}, {QStringLiteral("id"), kReviewId}});
        focusAfterRender(*m_ctx.view, kReviewId + QStringLiteral("-heading"));
        m_ctx.view->invalidate();
    }

    void closeReview(bool invalidate)
    {
        // Returns at once when no review is open, so any caller may call it.
        if (m_reviewKey.isEmpty())
            return;
        m_reviewKey.clear();
        m_creationPanel.reset();
        m_saveError.clear();
        // Callers pass false when they are already inside render or will invalidate themselves,
        // which avoids a second redraw.
        if (invalidate)
            m_ctx.view->invalidate();
    }

    // After a reload the event under review may have changed (a newer source version).
    void refreshOpenReview()
    {
        // While a save runs, the key is kept even if its row vanished, so the save's outcome can
        // still close the review.
        if (!m_reviewKey.isEmpty() && !rowByKey(m_reviewKey) && !m_saving)
            closeReview(false);
    }

    notifications::ApprovalRight approvalRight()
    {
        // Evaluated at every call, with the current permission, organisation and user.
        return m_approver.right(m_ctx.can(kActionCenterApprove), m_ctx.organizationId(), m_ctx.userId());
    }

    QString memberName(const QString &userId) const
    {
        // An empty user id marks a decision with no user behind it, shown as "Sistem".
        if (userId.isEmpty())
            return QStringLiteral("Sistem");
        // The id is passed as a number; text that is not numeric becomes 0 through toLongLong.
        return organization::displayNameAmong(m_members, QJsonValue(userId.toLongLong()));
    }

    QString reviewMeta(const CaseEvent &e, const QStringList &kinds) const
    {
        QStringList parts;
        if (!e.caseId.isEmpty())
            parts << caseLabel(e.caseId);
        if (!kinds.isEmpty())
            parts << kinds.join(QStringLiteral(" · "));
        // For example, case "Dosya #7" with kinds ["Duruşma","Tebligat"] gives "Dosya #7 · Duruşma
        // · Tebligat".
        return parts.join(QStringLiteral(" · "));
    }

    Node renderReview()
    {
        const ActionRow *row = m_reviewKey.isEmpty() ? nullptr : rowByKey(m_reviewKey);
        // With no open review, or with its row gone, nothing is rendered.
        if (!row)
            return Node::fragment();
        Node box = el(QStringLiteral("section")).id(kReviewId).cls(QStringLiteral("card action-review"))
                       .attr(QStringLiteral("aria-labelledby"), kReviewId + QStringLiteral("-heading"));
        // Record requests render the panel with the current approval right, under the same heading
        // id that openReview focuses.
        if (row->creation && m_creationPanel) {
            m_creationPanel->setApprovalRight(approvalRight());
            box.child(el(QStringLiteral("h2")).id(kReviewId + QStringLiteral("-heading")).attr(QStringLiteral("tabindex"), QStringLiteral("-1"))
                          .cls(QStringLiteral("action-review__title")).add(row->title));
            return box.child(m_creationPanel->render());
        }
        if (!row->event)
            return Node::fragment();
        const CaseEvent &e = *row->event;
        QStringList kinds;
        for (const QString &k : e.kinds)
            kinds << eventKindLabel(k);
        Node head = el(QStringLiteral("div")).cls(QStringLiteral("action-review__head"))
                        .child(el(QStringLiteral("div"))
                                   .child(el(QStringLiteral("h2")).id(kReviewId + QStringLiteral("-heading")).attr(QStringLiteral("tabindex"), QStringLiteral("-1"))
                                              .cls(QStringLiteral("action-review__title")).add(e.sourceTitle))
                                   .child(el(QStringLiteral("p")).cls(QStringLiteral("action-review__meta"))
                                              .add(reviewMeta(e, kinds))))
                        .child(button(QStringLiteral("İncelemeyi kapat"), [this](const ui::Event &) { closeReview(true); },
                                      buttonOptions(ButtonKind::Ghost, m_saving, {}, true)));
        box.child(std::move(head));
        box.child(notice(Tone::Info, QStringLiteral("Bu sınıflandırma inceleme önceliğidir. Süre veya hukuki sonuç hesaplanmaz.")));
        Node evidence = el(QStringLiteral("div")).cls(QStringLiteral("action-review__section"))
                            .child(el(QStringLiteral("h3")).add(QStringLiteral("Kaynakta bulunan ifadeler")));
        if (e.evidence.empty()) {
            evidence.child(el(QStringLiteral("p")).add(QStringLiteral("Doğrulanmış olay ifadesi bulunamadı; kaynak evrakı inceleyin.")));
        } else {
            Node list = el(QStringLiteral("ul"));
            for (const EventEvidence &ev : e.evidence)
                list.child(el(QStringLiteral("li")).add(QStringLiteral("“") + ev.match + QStringLiteral("” — ") + eventKindLabel(ev.kind)));
            evidence.child(std::move(list));
        }
        box.child(std::move(evidence));
        Node reasons = el(QStringLiteral("div")).cls(QStringLiteral("action-review__section"))
                           .child(el(QStringLiteral("h3")).add(QStringLiteral("Değerlendirme gerekçeleri")));
        Node reasonList = el(QStringLiteral("ul"));
        for (const QString &r : e.reasons)
            reasonList.child(el(QStringLiteral("li")).add(r));
        box.child(reasons.child(std::move(reasonList)));
        if (const QString source = eventSourcePath(e); !source.isEmpty())
            box.child(el(QStringLiteral("p")).child(withArrow(dashboardLink(m_ctx, QStringLiteral("Kaynak kaydı aç"), source))));

        // Any state other than PENDING is shown as decided, with no form; an empty decision note
        // reads as closed because of a newer source version.
        if (e.state != QLatin1String("PENDING")) {
            Node decided = el(QStringLiteral("div")).cls(QStringLiteral("action-review__decided"));
            decided.child(el(QStringLiteral("p")).add(e.decisionNote.isEmpty() ? QStringLiteral("Yeni kaynak sürümü nedeniyle bu inceleme kapatıldı.") : e.decisionNote));
            decided.child(el(QStringLiteral("p")).cls(QStringLiteral("action-review__meta"))
                              .add(QStringLiteral("İnceleyen: ") + memberName(e.decidedByUserId) + QStringLiteral(" · ")
                                   + core::formatIstanbulDateTime(QJsonValue(e.decidedAt))));
            if (const QString task = eventTaskPath(e); !task.isEmpty())
                decided.child(el(QStringLiteral("p")).child(dashboardLink(m_ctx, QStringLiteral("Dosyadaki görevi aç · #") + e.taskId, task)));
            return box.child(std::move(decided));
        }
        // The completed tab never shows a form, even for an event that is still pending.
        if (m_tab != kPendingTab)
            return box;
        const notifications::ApprovalRight right = approvalRight();
        // While the right is still being checked, its own message is shown; otherwise a fixed
        // refusal text appears.
        if (!right.canApprove()) {
            return box.child(el(QStringLiteral("p")).cls(QStringLiteral("action-review__denied"))
                                 .add(right.checking() ? right.message()
                                                       : QStringLiteral("İnceleme kararını yalnız büro sahibi veya yönetici avukat kaydedebilir.")));
        }
        return box.child(decisionForm(e));
    }

    Node decisionForm(const CaseEvent &event)
    {
        Node form = el(QStringLiteral("div")).cls(QStringLiteral("action-review__form"));
        form.child(selectField(fieldProps(QStringLiteral("decision-kind"), QStringLiteral("İnceleme kararı"), m_input.decision),
                               {{kDecisionCreateTask, decisionLabel(kDecisionCreateTask)},
                                {kDecisionRecord, decisionLabel(kDecisionRecord)},
                                {kDecisionDismiss, decisionLabel(kDecisionDismiss)}},
                               [this](const ui::Event &e) {
                                   m_input.decision = e.value;
                                   m_ctx.view->invalidate();
                               }));
        // The title and due date appear only for the create-task decision; choosing another
        // decision hides them but keeps their values in m_input.
        const bool task = m_input.decision == kDecisionCreateTask;
        QString dateProblem;
        if (task) {
            FieldProps title = fieldProps(QStringLiteral("decision-title"), QStringLiteral("Görev başlığı"), m_input.title);
            title.required = true;
            title.maxLength = kTaskTitleMax;
            form.child(textField(title, [this](const ui::Event &e) {
                m_input.title = e.value;
                m_ctx.view->invalidate();
            }));
            FieldProps due = fieldProps(QStringLiteral("decision-due"), QStringLiteral("Görev tarihi (isteğe bağlı)"), m_input.dueInput);
            due.type = QStringLiteral("datetime-local");
            due.hint = QStringLiteral("Türkiye saatiyle (İstanbul) kaydedilir. Tarih sizin belirlediğiniz görev tarihidir; hukuki süre "
                                      "hesabı yapılmaz.");
            // Only a non-empty due date that cannot be read as Istanbul time gets a message; a
            // blank date means no date.
            if (!m_input.dueInput.trimmed().isEmpty() && !core::fromIstanbulInputValue(m_input.dueInput.trimmed()))
                dateProblem = due.message = QStringLiteral("Görev tarihi Türkiye saatiyle okunamadı.");
            form.child(textField(due, [this](const ui::Event &e) {
                m_input.dueInput = e.value;
                m_ctx.view->invalidate();
            }));
        }
        FieldProps note = fieldProps(QStringLiteral("decision-note"), QStringLiteral("İnceleme gerekçesi"), m_input.note);
        note.required = true;
        note.maxLength = kDecisionReasonMax;
        form.child(textAreaField(note, [this](const ui::Event &e) {
            m_input.note = e.value;
            m_ctx.view->invalidate();
        }));
        form.child(el(QStringLiteral("p")).cls(QStringLiteral("action-review__note"))
                       .add(QStringLiteral("Karar kaynağın bu sürümüne bağlı olarak saklanır. Müvekkile otomatik mesaj gönderilmez.")));
        if (!m_saveError.isEmpty())
            form.child(el(QStringLiteral("p")).cls(QStringLiteral("form-error")).attr(QStringLiteral("role"), QStringLiteral("alert")).add(m_saveError));
        // The save button stays disabled while saving or whenever decisionBody rejects the input;
        // save repeats both checks before sending.
        const bool blocked = m_saving || !decisionBody(event, m_input).has_value();
        form.child(el(QStringLiteral("div")).cls(QStringLiteral("form-actions"))
                       .child(button(QStringLiteral("Vazgeç"), [this](const ui::Event &) { closeReview(true); },
                                     buttonOptions(ButtonKind::Secondary, m_saving)))
                       .child(button(m_saving ? QStringLiteral("Kaydediliyor…") : QStringLiteral("Avukat kararını kaydet"),
                                     [this, key = m_reviewKey](const ui::Event &) { save(key); },
                                     buttonOptions(ButtonKind::Primary, blocked))));
        return form;
    }

    void save(const QString &key)
    {
        // The key was bound when the form rendered; if a reload has removed that row since, the
        // click does nothing.
        const ActionRow *row = rowByKey(key);
        if (m_saving || !row || !row->event)
            return;
        const auto body = decisionBody(*row->event, m_input);
        if (!body)
            return;
        m_saving = true;
        m_saveError.clear();
        m_ctx.view->invalidate();
        // Unlike load there is no generation here: the outcome is applied whenever the screen is
        // still alive.
        runSave(m_alive, this, row->event->id, *body);
    }

    static QCoro::Task<> runSave(std::weak_ptr<bool> alive, ActionCenterScreen *self, QString eventId, QJsonObject body)
    {
        ActionCenterService *service = self->m_ctx.actionCenter;
        QString error;
        bool ok = false;
        try {
            co_await service->decide(eventId, body);
            ok = true;
        } catch (const core::ApiError &e) {
            error = e.userMessage();
        } catch (...) {
        }
        if (alive.expired())
            co_return;
        // Success closes the review and reloads the tab. Failure keeps the review and its input
        // open and shows the message, so the user can retry.
        self->m_saving = false;
        if (ok) {
            if (auto *t = self->m_ctx.toasts ? self->m_ctx.toasts() : nullptr)
                t->success(kSaved);
            if (self->m_ctx.recordsChanged)
                self->m_ctx.recordsChanged();
            self->closeReview(false);
            self->load();
        } else {
            // Failures other than ApiError, and an ApiError without a message, show kSaveFailed.
            self->m_saveError = error.isEmpty() ? kSaveFailed : error;
        }
        self->m_ctx.view->invalidate();
    }

    DashboardContext m_ctx;
    QString m_tab;
    Tabs m_tabs;
    LocalPagedList<ActionRow> m_list;
    notifications::ApproverCheck m_approver;
    QMap<QString, QString> m_lastFilters;
    QHash<QString, CaseInfo> m_cases;
    QJsonArray m_members;
    bool m_loading = false, m_loaded = false, m_failed = false, m_saving = false;
    QString m_error, m_saveError;
    // Increased by each load; runs compare it to tell whether their result is still current.
    int m_generation = 0;
    QString m_reviewKey;
    EventDecisionInput m_input;
    std::unique_ptr<notifications::CreationDecisionPanel> m_creationPanel;
    core::TimerHandle m_poll;
    // Coroutines receive only weak copies; once the screen is destroyed they see the flag expired
    // and stop.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

std::unique_ptr<ui::Screen> makeActionCenterScreen(DashboardContext ctx, ui::Location location)
{
    // The location chooses the opening tab through tabOf.
    return std::make_unique<ActionCenterScreen>(std::move(ctx), location);
}

} // namespace norvak::dashboard
