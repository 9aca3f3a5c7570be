/*
 * Shows the approval screen: the pending and draft queues as tabs, a summary card, a searchable
 * and filterable list, bulk approve and reject, and a review dialog for a single event. The
 * constructor starts one load per queue and one directory load, then reloads on a resource-change
 * signal and on a timer. Each load runs as a detached coroutine that holds the shared `m_alive`
 * flag and checks a per-queue generation before writing, so only the newest answer lands.
 * Selection is a set of event ids. It is pruned to the current pending list after every successful
 * load and rebuilt from the bulk report after approving. `render()` rebuilds the whole node tree
 * from member state after each `invalidate()`.
 */
#include "app/notifications/approvals/approval_center.h"

#include "app/core/api/api_client.h"
#include "app/core/api/envelope.h"
#include "app/core/api/resource_changes.h"
#include "app/core/async/completion.h"
#include "app/core/format/formatters.h"
#include "app/core/format/labels.h"
#include "app/core/format/turkish_text.h"
#include "app/core/offices/membership_service.h"
#include "app/notifications/approvals/approval_bulk.h"
#include "app/notifications/approvals/approval_panel.h"
#include "app/notifications/approvals/approval_queue.h"
#include "app/notifications/approvals/approval_success.h"
#include "app/notifications/events/approval_right.h"
#include "app/notifications/events/event_service.h"
#include "app/notifications/shared/notification_pieces.h"
#include "app/records/directories.h"
#include "app/records/records_context.h"
#include "app/ui/components/action.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/dialog.h"
#include "app/ui/components/fields.h"
#include "app/ui/components/tabs.h"
#include "app/ui/view_host.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

namespace norvak::notifications {

namespace {

using namespace ui::components;
using ui::el;
using ui::Node;

// Tab keys for `m_tabs`. `state()` maps `kDraftTab` to `m_drafts` and any other key to
// `m_pending`.
const QString kPendingTab = QStringLiteral("pending");
const QString kDraftTab = QStringLiteral("drafts");
const QString kFilterAll = QStringLiteral("all");
// Filter keys are compared by value in `filtered()` and drive the pressed state of the segmented
// buttons in `filters()`.
const QString kFilterHigh = QStringLiteral("high");
const QString kFilterAi = QStringLiteral("ai");

// Per-queue load state. `loaded` stays true after a later failed refresh, so the list keeps its
// old items; the error view appears only when the queue has never loaded.
struct QueueState {
    std::vector<ApprovalQueueItem> items;
    bool loading = false;
    bool loaded = false;
    bool failed = false;
};

// One instance per open screen. Every async step reaches it through a raw `self` or `this`
// pointer, guarded by `m_alive` or its weak form.
class ApprovalCenterScreen final : public ui::Screen {
public:
    // `m_ctx` is declared first among the members, so it is built before the other initializers
    // dereference `m_ctx.view`. The approver check gets the current membership lazily and asks for
    // a redraw on its own.
    explicit ApprovalCenterScreen(NotificationsContext ctx)
        : m_ctx(std::move(ctx)), m_tabs(*m_ctx.view, QStringLiteral("approvals-tabs"), kPendingTab),
          m_review(*m_ctx.view, QStringLiteral("approvals-review")),
          m_confirm(*m_ctx.view, QStringLiteral("approvals-confirm")),
          m_success(m_ctx, QStringLiteral("approvals-success")),
          m_approver([m = m_ctx.memberships]() { return m->getCurrent(); }, [v = m_ctx.view] { v->invalidate(); })
    {
        // Switching tabs drops the selection and the last notice, so neither carries over to the
        // other queue.
        m_tabs.onChange = [this](const QString &key) {
            m_tab = key;
            m_selected.clear();
            m_message.clear();
            m_ctx.view->invalidate();
        };
        m_review.onClosed = [this] { closeReview(); };
        // Another part of the app can announce a change to the approval queue under this key; both
        // queues are then reloaded.
        m_subscription = core::onResourceChanged(*m_ctx.bus, [this](const core::ResourceChanged &change) {
            if (change.resourceKey == QLatin1String("norvak/approval-queue"))
                load();
        });
        // Both calls only start coroutines and return at once. The first render therefore shows
        // the loading states.
        loadNames();
        load();
        // Periodic refresh. Overlapping loads do no harm, because each `loadStatus` bumps that
        // status's generation and older answers are dropped.
        m_refresh = m_ctx.timers->start(
            kApprovalQueueRefreshMs, [this] { load(); }, true);
    }

    // Coroutines still in flight hold their own `shared_ptr` to this flag. They read false and
    // return before touching the destroyed screen.
    ~ApprovalCenterScreen() override { *m_alive = false; }

    Node render() override
    {
        Node page = el(QStringLiteral("div")).cls(QStringLiteral("page approvals-page"));
        page.child(pageHeader(QStringLiteral("Müvekkil iletişimi"), QStringLiteral("Onay Merkezi"), {},
                              QStringLiteral("Müvekkillerinize gidecek bilgilendirmeleri tek yerden inceleyin, "
                                             "onaylayın veya reddedin.")));
        page.child(summaryCard());
        // The counts are the full loaded lists, not the filtered view. A queue that has not loaded
        // yet shows 0.
        const std::vector<TabItem> tabs{
            {kPendingTab, QStringLiteral("Onay bekleyenler (%1)").arg(m_pending.items.size()), {}},
            {kDraftTab, QStringLiteral("Taslaklar (%1)").arg(m_drafts.items.size()), {}},
        };
        page.child(m_tabs.render(QStringLiteral("Bildirim durumları"), tabs, tabPanel()));
        page.child(reviewDialog());
        page.child(m_confirm.render());
        page.child(m_success.render());
        return page;
    }

private:
    // ---- data ------------------------------------------------------------------------------------
    QueueState &state(const QString &tab) { return tab == kDraftTab ? m_drafts : m_pending; }

    // Both statuses load independently. Each call keeps its own generation, so one queue's answer
    // never cancels the other.
    void load()
    {
        loadStatus(kPendingApprovalStatus);
        loadStatus(kDraftStatus);
    }

    // Marks the queue as loading but leaves `loaded` and `items` alone, so a refresh does not
    // blank the list.
    void loadStatus(const QString &status)
    {
        QueueState &s = status == kDraftStatus ? m_drafts : m_pending;
        s.loading = true;
        // `operator[]` inserts 0 on first use, so the first generation is 1. Example: a timer load
        // takes 3 and a change signal takes 4; if answer 3 arrives last, it is dropped because 3
        // != 4.
        const quint64 generation = ++m_generations[status];
        m_ctx.view->invalidate();
        // An immediately invoked coroutine lambda. The values are passed as parameters, which C++
        // copies into the coroutine frame. Captures would live in the temporary lambda object,
        // which is gone after the first suspension.
        [](ApprovalCenterScreen *self, std::shared_ptr<bool> alive, QString status,
           quint64 generation) -> QCoro::Task<> {
            // An empty optional means failure. Any exception from the store is swallowed here and
            // shows up only as `failed`.
            std::optional<std::vector<ApprovalQueueItem>> items;
            try {
                ApprovalQueueStore &queue = *self->m_ctx.queue;
                const QString owner = self->m_ctx.owner();
                items = co_await queue.queue(status, owner);
            } catch (const std::exception &) {
            }
            // Must run before any use of `self`. Both the alive flag and the generation are
            // checked, so a destroyed screen or a superseded load writes nothing.
            if (!*alive || generation != self->m_generations[status])
                co_return;
            // The queue reference is taken again after resuming, rather than reused from before
            // the `co_await`.
            QueueState &s = status == kDraftStatus ? self->m_drafts : self->m_pending;
            s.loading = false;
            if (items) {
                s.items = std::move(*items);
                s.loaded = true;
                s.failed = false;
                // Runs after either queue loads, but prunes against the pending list only.
                // Selected ids that are no longer pending are dropped.
                self->dropVanishedSelection();
            } else {
                // Only the flag changes. Previously loaded items stay visible, and `tabPanel`
                // shows the error view only if nothing has ever loaded.
                s.failed = true;
            }
            self->m_ctx.view->invalidate();
        }(this, m_alive, status, generation);
    }

    // Fills the client-name and case-label lookup maps. If either directory fails to load, its map
    // stays empty and lookups fall back to `clientDisplayName` or `caseDisplayLabel`.
    void loadNames()
    {
        [](ApprovalCenterScreen *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
            QJsonArray clients, cases;
            // The context is copied before the first suspension, so the second directory call does
            // not go through `self`, which might be gone by then.
            const NotificationsContext ctx = self->m_ctx;
            try {
                clients = co_await records::loadClientDirectory(*ctx.records, *ctx.queries, ctx.access(),
                                                                ctx.organizationId());
            } catch (const std::exception &) {
            }
            try {
                cases =
                    co_await records::loadCaseDirectory(*ctx.records, *ctx.queries, ctx.access(), ctx.organizationId());
            } catch (const std::exception &) {
            }
            // Checked only after both awaits, before the maps are written.
            if (!*alive)
                co_return;
            for (const QJsonValue &v : clients) {
                const QJsonObject o = v.toObject();
                // A numeric JSON id goes through `qint64` so it prints as plain digits. For
                // example, 1234567890123 becomes "1234567890123", where formatting the double
                // directly would give exponent notation.
                const QString id = o.value(QLatin1String("id")).isDouble()
                                       ? QString::number(qint64(o.value(QLatin1String("id")).toDouble()))
                                       : o.value(QLatin1String("id")).toString();
                const QString name = records::clientName(o).trimmed();
                // Entries with an empty id or name are skipped. A duplicate id overwrites the
                // earlier entry, because `QHash::insert` replaces the value.
                if (!id.isEmpty() && !name.isEmpty())
                    self->m_clientNames.insert(id, name);
            }
            for (const QJsonValue &v : cases) {
                const QJsonObject o = v.toObject();
                const QString id = o.value(QLatin1String("id")).isDouble()
                                       ? QString::number(qint64(o.value(QLatin1String("id")).toDouble()))
                                       : o.value(QLatin1String("id")).toString();
                const QString label = records::caseShortLabel(o).trimmed();
                if (!id.isEmpty() && !label.isEmpty())
                    self->m_caseLabels.insert(id, label);
            }
            self->m_ctx.view->invalidate();
        }(this, m_alive);
    }

    // A directory entry wins. Otherwise, and for an empty id, the shared display helper decides
    // the text.
    QString clientName(const QString &id) const
    {
        if (!id.isEmpty() && m_clientNames.contains(id))
            return m_clientNames.value(id);
        return clientDisplayName(m_ctx, id);
    }
    QString caseLabel(const QString &id) const
    {
        if (!id.isEmpty() && m_caseLabels.contains(id))
            return m_caseLabels.value(id);
        return caseDisplayLabel(m_ctx, id);
    }

    // Evaluated again at each use: selection, button labels and the review panel. This lets a
    // right confirmed later take effect on the next render.
    ApprovalRight approvalRight()
    {
        return m_approver.right(m_ctx.can(kCommunicationsApprove), m_ctx.organizationId(), m_ctx.userId());
    }

    // ---- filters and selection ---------------------------------------------------------------------
    std::vector<const ApprovalQueueItem *> filtered()
    {
        // Returns pointers into the current tab's `items`. A reload replaces that vector, so the
        // pointers are only used within one render.
        std::vector<const ApprovalQueueItem *> out;
        // The search text and each item's text are folded the same way, so matching ignores
        // whatever `foldForSearch` normalizes. An empty search skips text matching entirely.
        const QString search = core::foldForSearch(m_search.trimmed());
        for (const ApprovalQueueItem &item : state(m_tab).items) {
            // The high-priority and AI filters exclude each other, because `m_filter` holds one
            // key; "all" passes every item.
            if (m_filter == kFilterHigh && !item.high)
                continue;
            if (m_filter == kFilterAi && !item.isAutomated)
                continue;
            if (!search.isEmpty()) {
                // Client name, case label (only when a case is linked), subject and message are
                // joined with newlines. A match therefore cannot span two fields unless the search
                // itself contains a newline.
                const QString haystack = core::foldForSearch(
                    QStringList{clientName(item.clientId), item.caseId.isEmpty() ? QString() : caseLabel(item.caseId),
                                item.subject, item.message}
                        .join(u'\n'));
                if (!haystack.contains(search))
                    continue;
            }
            out.push_back(&item);
        }
        return out;
    }

    // Only pending items that have an event id can be selected, and only while the current user
    // can approve. Draft items and items without an id never get a checkbox.
    bool selectable(const ApprovalQueueItem &item)
    {
        return m_tab == kPendingTab && item.eventId && approvalRight().canApprove();
    }

    // Example: the selection is {a, b} and the pending ids are now {b, c}; the selection becomes
    // {b}. Items without an event id add nothing to `present`.
    void dropVanishedSelection()
    {
        QSet<QString> present;
        for (const ApprovalQueueItem &item : m_pending.items)
            if (item.eventId)
                present.insert(*item.eventId);
        m_selected.intersect(present);
    }

    // A change of search or filter drops the whole selection, so no hidden item stays selected and
    // gets approved unseen.
    void filterChanged()
    {
        m_selected.clear();
        m_ctx.view->invalidate();
    }

    // ---- summary -----------------------------------------------------------------------------------
    Node summaryCard()
    {
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("approvals-summary"));
        // "Loading" shows until the first pending load succeeds, unless it has already failed and
        // is not retrying. Example: at construction `loading` is true and `loaded` is false, so
        // the loading text appears.
        if (!m_pending.loaded && (m_pending.loading || !m_pending.failed)) {
            body.child(el(QStringLiteral("p"))
                           .attr(QStringLiteral("role"), QStringLiteral("status"))
                           .add(QStringLiteral("Onay bekleyen bildirimler yükleniyor…")));
            return card(std::move(body));
        }
        // Reached only when the pending queue failed and never loaded.
        if (!m_pending.loaded) {
            // Never "nothing waiting" when the count could not be read.
            body.child(el(QStringLiteral("p")).add(QStringLiteral("Onay bekleyen bildirimlerin sayısı alınamadı.")));
            return card(std::move(body));
        }
        // Counts every pending item, regardless of the current search or filter.
        const int n = int(m_pending.items.size());
        Node lead = el(QStringLiteral("div")).cls(QStringLiteral("approvals-summary__lead"));
        if (n > 0) {
            lead.child(el(QStringLiteral("h2"))
                           .cls(QStringLiteral("approvals-summary__title"))
                           .add(QStringLiteral("Onayınızı bekleyen "))
                           .child(el(QStringLiteral("strong")).add(QString::number(n)))
                           .add(QStringLiteral(" müvekkil bilgilendirmesi var")));
            lead.child(el(QStringLiteral("p"))
                           .add(QStringLiteral("Her bildirim yalnız sizin onayınızdan sonra müvekkile gider. Öncelikli "
                                               "olanlardan başlayın; içeriği "
                                               "inceleyip tek tek veya toplu onaylayabilirsiniz.")));
        } else {
            lead.child(el(QStringLiteral("h2"))
                           .cls(QStringLiteral("approvals-summary__title"))
                           .add(QStringLiteral("Onay bekleyen müvekkil bilgilendirmesi yok")));
            lead.child(el(QStringLiteral("p"))
                           .add(QStringLiteral("Yeni belge analizleri, duruşma hatırlatmaları ve dava gelişmeleri için "
                                               "hazırlanan taslaklar burada "
                                               "toplanır.")));
        }
        // The high and AI counters come from the pending list only. The draft counter is the size
        // of the draft list, which is 0 until drafts load.
        int high = 0, ai = 0;
        for (const ApprovalQueueItem &item : m_pending.items) {
            high += item.high ? 1 : 0;
            ai += item.isAutomated ? 1 : 0;
        }
        // Each counter is a `dt`/`dd` pair, placed inside the `dl` below.
        auto counter = [](const QString &label, int value) {
            return el(QStringLiteral("div"))
                .cls(QStringLiteral("approvals-summary__counter"))
                .child(el(QStringLiteral("dt")).add(label))
                .child(el(QStringLiteral("dd")).add(QString::number(value)));
        };
        body.child(std::move(lead));
        body.child(el(QStringLiteral("dl"))
                       .cls(QStringLiteral("approvals-summary__counters"))
                       .child(counter(QStringLiteral("Yüksek öncelik"), high))
                       .child(counter(QStringLiteral("AI taslağı"), ai))
                       .child(counter(QStringLiteral("Taslak"), int(m_drafts.items.size()))));
        return card(std::move(body));
    }

    // ---- list --------------------------------------------------------------------------------------
    Node filters()
    {
        // Every keystroke updates `m_search` and, through `filterChanged`, clears the selection.
        FieldProps search;
        search.id = QStringLiteral("approvals-search");
        search.label = QStringLiteral("Ara");
        search.placeholder = QStringLiteral("Müvekkil, dosya veya metin ara");
        search.value = m_search;
        search.type = QStringLiteral("search");
        Node bar = el(QStringLiteral("div")).cls(QStringLiteral("approvals-filters"));
        bar.child(textField(search, [this](const ui::Event &e) {
            m_search = e.value;
            filterChanged();
        }));
        Node group = el(QStringLiteral("div"))
                         .cls(QStringLiteral("segmented"))
                         .attr(QStringLiteral("role"), QStringLiteral("group"))
                         .attr(QStringLiteral("aria-label"), QStringLiteral("Öncelik filtresi"));
        const std::vector<std::pair<QString, QString>> options{{kFilterAll, QStringLiteral("Tümü")},
                                                               {kFilterHigh, QStringLiteral("Yüksek öncelik")},
                                                               {kFilterAi, QStringLiteral("AI taslakları")}};
        // A click on the active filter returns early, so the selection is not cleared for nothing.
        for (const auto &[key, label] : options) {
            Node b = button(
                label,
                [this, key = key](const ui::Event &) {
                    if (m_filter == key)
                        return;
                    m_filter = key;
                    filterChanged();
                },
                buttonOptions(m_filter == key ? ButtonKind::Primary : ButtonKind::Secondary, false, {}, true));
            b.attr(QStringLiteral("aria-pressed"), m_filter == key ? QStringLiteral("true") : QStringLiteral("false"));
            group.child(std::move(b));
        }
        bar.child(std::move(group));
        return bar;
    }

    // Build order: the last notice, then either the never-loaded error, the loading state, or the
    // empty queue. After that come the filters, the bulk bar and the filtered list.
    Node tabPanel()
    {
        Node panel = el(QStringLiteral("div")).cls(QStringLiteral("approvals-panel"));
        if (!m_message.isEmpty())
            panel.child(notice(m_messageError ? Tone::Danger : Tone::Success, m_message)
                            .id(QStringLiteral("approvals-message"))
                            .attr(QStringLiteral("tabindex"), QStringLiteral("-1")));
        const QueueState &s = state(m_tab);
        // The retry calls `invalidate()` on the queue store before reloading both queues.
        if (s.failed && !s.loaded) {
            panel.child(errorState(QStringLiteral("Bildirimler yüklenemedi"),
                                   QStringLiteral("Bağlantınızı kontrol edip yeniden deneyin."),
                                   [this](const ui::Event &) {
                                       m_ctx.queue->invalidate();
                                       load();
                                   }));
            return panel;
        }
        if (!s.loaded) {
            panel.child(loadingState(QStringLiteral("Bildirimler yükleniyor…")));
            return panel;
        }
        // Emptiness is judged on the whole queue here. A non-empty queue that the filter empties
        // is handled further down, after the filters are shown.
        if (s.items.empty()) {
            panel.child(emptyState(
                QStringLiteral("Yeni bildirimler hazırlandığında burada görünür."),
                {appLink(m_ctx, QStringLiteral("Bildirim geçmişini gör"), QStringLiteral("/app/communications"))},
                m_tab == kPendingTab ? QStringLiteral("Hepsi tamam — onay bekleyen bildirim yok")
                                     : QStringLiteral("Taslak bildirim yok")));
            return panel;
        }
        panel.child(filters());
        const auto items = filtered();
        // The bulk bar appears only if some visible item is selectable. So it never shows on the
        // drafts tab or for a user who cannot approve.
        std::vector<const ApprovalQueueItem *> selectableItems;
        for (const ApprovalQueueItem *item : items)
            if (selectable(*item))
                selectableItems.push_back(item);
        if (!selectableItems.empty())
            panel.child(bulkBar(selectableItems));
        if (items.empty()) {
            panel.child(emptyState(QStringLiteral("Arama metnini veya filtreyi değiştirin."), {},
                                   QStringLiteral("Bu filtreyle bildirim bulunamadı")));
            return panel;
        }
        Node list = el(QStringLiteral("ul"))
                        .cls(QStringLiteral("approvals-list"))
                        .attr(QStringLiteral("aria-label"), QStringLiteral("Bildirimler"));
        for (const ApprovalQueueItem *item : items)
            list.child(itemCard(*item));
        panel.child(std::move(list));
        return panel;
    }

    // `allSelected` is judged over the visible selectable items only, and "select all" adds or
    // removes just those ids.
    Node bulkBar(const std::vector<const ApprovalQueueItem *> &selectableItems)
    {
        const int n = int(m_selected.size());
        bool allSelected = true;
        for (const ApprovalQueueItem *item : selectableItems)
            allSelected = allSelected && m_selected.contains(*item->eventId);
        QStringList ids; // by value: the items may be read again before the box is used
        for (const ApprovalQueueItem *item : selectableItems)
            ids << *item->eventId;
        Node selectAll = checkboxField(QStringLiteral("approvals-select-all"), QStringLiteral("Tümünü seç"), allSelected,
                                       [this, ids](const ui::Event &e) {
                                           for (const QString &id : ids) {
                                               if (e.checked)
                                                   m_selected.insert(id);
                                               else
                                                   m_selected.remove(id);
                                           }
                                           m_ctx.view->invalidate();
                                       });
        // While a confirm dialog is running, both bulk buttons are disabled, as they are when
        // nothing is selected.
        const bool busy = m_confirm.busy();
        std::vector<Node> actions;
        // Reject needs the update permission. Approve is always offered here, because the bar is
        // rendered only when some item passed `selectable`.
        if (m_ctx.can(kCommunicationsUpdate))
            actions.push_back(button(
                QStringLiteral("Seçilenleri reddet"),
                [this](const ui::Event &) { askReject(selectedIds(), QStringLiteral("approvals-bulk-reject")); },
                buttonOptions(ButtonKind::Danger, n == 0 || busy, QStringLiteral("approvals-bulk-reject"))));
        actions.push_back(button(
            QStringLiteral("Seçilenleri onayla"), [this](const ui::Event &) { askApprove(); },
            buttonOptions(ButtonKind::Primary, n == 0 || busy, QStringLiteral("approvals-bulk-approve"))));
        return bulkActionBar(n > 0 ? QStringLiteral("%1 bildirim seçildi").arg(n)
                                   : QStringLiteral("Toplu onay için bildirimleri seçin."),
                             std::move(actions), std::move(selectAll));
    }

    // Selected ids missing from the current pending list are left out, so the confirmed count
    // matches the listed items.
    QStringList selectedIds() const
    {
        // In list order, so counts and first reasons follow what the user sees.
        QStringList ids;
        for (const ApprovalQueueItem &item : m_pending.items)
            if (item.eventId && m_selected.contains(*item.eventId))
                ids << *item.eventId;
        return ids;
    }

    Node itemCard(const ApprovalQueueItem &item)
    {
        // Colons are replaced so the key can be used inside element ids. For example, "a:b"
        // becomes "a-b".
        const QString domKey = QString(item.key).replace(u':', u'-');
        Node li = el(QStringLiteral("li"))
                      .cls(item.high ? QStringLiteral("approval-item is-high") : QStringLiteral("approval-item"))
                      .key(item.key);
        Node head = el(QStringLiteral("div")).cls(QStringLiteral("approval-item__head"));
        // The checkbox label names the client and subject, so each box can be told apart without
        // its visual context.
        if (selectable(item)) {
            const QString eventId = *item.eventId;
            head.child(checkboxField(QStringLiteral("approvals-select-") + domKey,
                                     QStringLiteral("Seç: ") + clientName(item.clientId) + QStringLiteral(" · ") +
                                         item.subject,
                                     m_selected.contains(eventId), [this, eventId](const ui::Event &e) {
                                         if (e.checked)
                                             m_selected.insert(eventId);
                                         else
                                             m_selected.remove(eventId);
                                         m_ctx.view->invalidate();
                                     }));
        }
        Node who = el(QStringLiteral("div")).cls(QStringLiteral("approval-item__who"));
        // With no client id, plain text replaces the link. A case link is added only when a case
        // id exists.
        if (item.clientId.isEmpty())
            who.child(el(QStringLiteral("span")).add(QStringLiteral("Müvekkil bağlantısı yok")));
        else
            who.child(appLink(m_ctx, clientName(item.clientId), QStringLiteral("/app/clients/") + item.clientId,
                              QStringLiteral("approval-item__client")));
        if (!item.caseId.isEmpty())
            who.child(appLink(m_ctx, caseLabel(item.caseId), QStringLiteral("/app/cases/") + item.caseId,
                              QStringLiteral("approval-item__case")));
        head.child(std::move(who));
        // The source label is appended only when it is non-empty and differs from the category,
        // which avoids "X · X".
        const QString category = queueCategoryLabel(item.category);
        const QString source = sourceTypeLabel(item.sourceType);
        Node meta = el(QStringLiteral("div")).cls(QStringLiteral("approval-item__meta"));
        meta.child(
            el(QStringLiteral("span"))
                .cls(QStringLiteral("approval-item__category"))
                .add(!source.isEmpty() && source != category ? category + QStringLiteral(" · ") + source : category));
        if (item.isAutomated)
            meta.child(badge(QStringLiteral("AI taslağı"), Tone::Accent));
        meta.child(item.high
                       ? statusChip(QStringLiteral("Yüksek öncelik") +
                                        (item.priorityReason.isEmpty() ? QString()
                                                                       : QStringLiteral(" · ") + item.priorityReason),
                                    Tone::Danger)
                       : statusChip(QStringLiteral("Normal öncelik"), Tone::Neutral));
        head.child(std::move(meta));
        li.child(std::move(head));

        li.child(el(QStringLiteral("h3")).cls(QStringLiteral("approval-item__subject")).add(item.subject));
        const bool expanded = m_expanded.contains(item.key);
        const QString messageId = QStringLiteral("approvals-message-") + domKey;
        li.child(el(QStringLiteral("p"))
                     .id(messageId)
                     .cls(expanded ? QStringLiteral("approval-item__message")
                                   : QStringLiteral("approval-item__message is-folded"))
                     .add(item.message));
        // Long messages get a fold toggle: more than 160 characters, or more than two newlines
        // (four or more lines). Expansion is keyed by `item.key`, so it survives reloads while the
        // key stays the same.
        if (item.message.size() > 160 || item.message.count(u'\n') > 2) {
            const QString key = item.key;
            Node toggle = button(
                expanded ? QStringLiteral("Metni daralt") : QStringLiteral("Metnin tamamını göster"),
                [this, key](const ui::Event &) {
                    if (m_expanded.contains(key))
                        m_expanded.remove(key);
                    else
                        m_expanded.insert(key);
                    m_ctx.view->invalidate();
                },
                buttonOptions(ButtonKind::Ghost, false, {}, true));
            // The toggle reports its state and points at the message paragraph by its id.
            toggle.attr(QStringLiteral("aria-expanded"), expanded ? QStringLiteral("true") : QStringLiteral("false"));
            toggle.attr(QStringLiteral("aria-controls"), messageId);
            li.child(std::move(toggle));
        }
        QStringList channels;
        for (const QString &c : item.channels)
            channels << core::channelLabel(c);
        // Age text uses the timer service's clock. The `title` attribute carries the full
        // Istanbul-formatted time.
        const qint64 now = m_ctx.timers->nowMs();
        li.child(el(QStringLiteral("p"))
                     .cls(QStringLiteral("approval-item__facts"))
                     .child(el(QStringLiteral("span"))
                                .add(channels.isEmpty() ? QStringLiteral("Kanal seçilmedi")
                                                        : channels.join(QStringLiteral(", "))))
                     .child(el(QStringLiteral("span"))
                                .attr(QStringLiteral("aria-hidden"), QStringLiteral("true"))
                                .add(QStringLiteral(" · ")))
                     .child(el(QStringLiteral("time"))
                                .attr(QStringLiteral("datetime"), item.createdAt)
                                .attr(QStringLiteral("title"), core::formatIstanbulDateTime(QJsonValue(item.createdAt)))
                                .add(approvalAgeText(item.createdAt, now))));
        li.child(itemActions(item, domKey));
        return li;
    }

    // Actions depend on the tab: a pending item offers review; a draft offers editing (with the
    // update right); any item with a communication id offers details; and the update right adds
    // reject or delete.
    Node itemActions(const ApprovalQueueItem &item, const QString &domKey)
    {
        Node actions = el(QStringLiteral("div")).cls(QStringLiteral("approval-item__actions"));
        const bool update = m_ctx.can(kCommunicationsUpdate);
        const bool busy = m_confirm.busy();
        if (m_tab == kPendingTab && item.eventId) {
            const QString eventId = *item.eventId;
            const QString opener = QStringLiteral("approvals-review-") + domKey;
            const QString client = clientName(item.clientId);
            // The label reflects the approval right, but the button is never disabled; without the
            // right, the review dialog just shows the content.
            actions.child(button(
                approvalRight().canApprove() ? QStringLiteral("İncele ve onayla") : QStringLiteral("İncele"),
                [this, eventId, opener, client](const ui::Event &) { openReview(eventId, client, opener); },
                buttonOptions(ButtonKind::Primary, false, opener, true)));
        }
        if (m_tab == kDraftTab && item.eventId && update) {
            const QString path = QStringLiteral("/app/communications/new?draft=") + *item.eventId;
            // The link carries a hash href for opening elsewhere, and the click handler navigates
            // in-app.
            actions.child(linkButton(
                QStringLiteral("Düzenle ve onaya gönder"), u'#' + path,
                [this, path](const ui::Event &) { m_ctx.navigate(path); },
                buttonOptions(ButtonKind::Primary, false, {}, true)));
        }
        if (!item.communicationId.isEmpty()) {
            const QString path = QStringLiteral("/app/communications/") + item.communicationId;
            actions.child(linkButton(
                QStringLiteral("Ayrıntı ve düzenleme"), u'#' + path,
                [this, path](const ui::Event &) { m_ctx.navigate(path); },
                buttonOptions(ButtonKind::Secondary, false, {}, true)));
        }
        if (update && item.eventId) {
            const QString eventId = *item.eventId;
            const QString opener = QStringLiteral("approvals-reject-") + domKey;
            const bool draft = m_tab == kDraftTab;
            // Reject and delete are disabled while a confirm dialog is busy, so a second cancel
            // cannot start on top of the first.
            actions.child(button(
                draft ? QStringLiteral("Taslağı sil") : QStringLiteral("Reddet"),
                [this, eventId, opener, draft](const ui::Event &) {
                    if (draft)
                        askDeleteDraft(eventId, opener);
                    else
                        askReject({eventId}, opener);
                },
                buttonOptions(ButtonKind::Danger, busy, opener, true)));
        }
        return actions;
    }

    // ---- bulk approve and reject ------------------------------------------------------------------
    void showMessage(bool error, const QString &text)
    {
        // Focus moves to the notice after the next render. `tabPanel` gives the notice id
        // `approvals-message` and a `tabindex` of -1 so it can take focus.
        m_messageError = error;
        m_message = text;
        focusAfterRender(*m_ctx.view, QStringLiteral("approvals-message"));
        m_ctx.view->invalidate();
    }

    void changed()
    {
        // The callback is optional; when no one listens, nothing happens.
        if (m_ctx.notificationsChanged)
            m_ctx.notificationsChanged();
    }

    void askApprove()
    {
        // Does nothing with an empty selection or while another confirm is running.
        const QStringList ids = selectedIds();
        if (ids.isEmpty() || m_confirm.busy())
            return;
        // Each candidate carries the deliveries exactly as the list holds them. `runBulkApproval`
        // uses these to compare against a fresh read of the event.
        std::vector<BulkCandidate> candidates;
        for (const ApprovalQueueItem &item : m_pending.items)
            if (item.eventId && ids.contains(*item.eventId))
                candidates.push_back({*item.eventId, item.deliveries});
        const ConfirmOptions options = confirmOptions(
            QStringLiteral("%1 bildirim onaylansın mı?").arg(ids.size()),
            QStringLiteral("Seçili bildirimlerin kayıtlı güncel içeriği ve alıcıları onaylanır; gönderim hemen veya "
                           "planlanan zamanda başlar. İçeriği değişen bildirimler onaylanmaz ve yeniden inceleme ister."),
            QStringLiteral("Evet, onayla"));
        // The confirm handler holds only a weak reference. The lock fails once the screen's flag
        // is gone, and `*stillHere` is false once the destructor has run.
        std::weak_ptr<bool> alive = m_alive;
        m_confirm.ask(
            options,
            [this, alive, candidates]() -> QCoro::Task<> {
                NotificationEventService &events = *m_ctx.events;
                const core::Localization &texts = m_ctx.texts();
                const BulkApprovalReport report = co_await runBulkApproval(events, candidates, kCenterBulkTexts, texts);
                const auto stillHere = alive.lock();
                if (!stillHere || !*stillHere)
                    co_return;
                // The new selection is exactly the ids that were not approved, pruned to those
                // still pending. Example: of 5 selected, 3 go out and 2 had changed, so only those
                // 2 stay selected.
                m_selected.clear();
                for (const QString &id : report.notApproved)
                    m_selected.insert(id);
                dropVanishedSelection();
                showMessage(report.error, report.message);
                changed();
            },
            QStringLiteral("approvals-bulk-approve"));
    }

    // Cancelled and refused event ids, each in the order of the input list.
    struct CancelOutcome {
        QStringList done, failed;
    };

    // cancelEvent for each, all at once; only an answered CANCELLED counts as done.
    static QCoro::Task<CancelOutcome> cancelAll(NotificationEventService &events, QStringList ids)
    {
        // Every cancel call starts before any is awaited, so they run together. Results are still
        // collected in `ids` order.
        std::vector<core::SharedOutcome<NotificationEvent>> runs;
        for (const QString &id : ids)
            runs.push_back(core::SharedOutcome<NotificationEvent>::start(events.cancelEvent(id)));
        CancelOutcome outcome;
        for (int i = 0; i < ids.size(); ++i) {
            bool cancelled = false;
            try {
                const auto &run = runs[std::size_t(i)];
                const NotificationEvent answer = co_await run.wait();
                // A status other than "CANCELLED", or any exception, counts the id as failed. A
                // duplicate id is sent and counted twice.
                cancelled = answer.status == QLatin1String("CANCELLED");
            } catch (const std::exception &) {
            }
            (cancelled ? outcome.done : outcome.failed) << ids.at(i);
        }
        co_return outcome;
    }

    void askReject(const QStringList &ids, const QString &opener)
    {
        // An empty id list or a busy confirm does nothing.
        if (ids.isEmpty() || m_confirm.busy())
            return;
        // The title shows a count only for more than one id, and the final `true` argument is
        // passed to `confirmOptions`.
        const ConfirmOptions options = confirmOptions(
            ids.size() > 1 ? QStringLiteral("%1 bildirim reddedilsin mi?").arg(ids.size())
                           : QStringLiteral("Bildirim reddedilsin mi?"),
            QStringLiteral("Reddedilen bildirim müvekkile gönderilmez. Kayıt silinmez; bildirim geçmişinde "
                           "“İptal edildi” olarak kalır."),
            QStringLiteral("Evet, reddet"), true);
        std::weak_ptr<bool> alive = m_alive;
        m_confirm.ask(
            options,
            [this, alive, ids]() -> QCoro::Task<> {
                NotificationEventService &events = *m_ctx.events;
                const CancelOutcome outcome = co_await cancelAll(events, ids);
                const auto stillHere = alive.lock();
                if (!stillHere || !*stillHere)
                    co_return;
                // The refused ones stay selected so they can be tried again.
                for (const QString &id : outcome.done)
                    m_selected.remove(id);
                // Example: 3 cancelled and 1 refused gives the mixed message in the error tone.
                // All cancelled gives a success message, with a count only when more than one was
                // rejected.
                if (outcome.failed.isEmpty()) {
                    showMessage(false, outcome.done.size() > 1
                                           ? QStringLiteral("%1 bildirim reddedildi; müvekkile gönderilmeyecek.")
                                                 .arg(outcome.done.size())
                                           : QStringLiteral("Bildirim reddedildi; müvekkile gönderilmeyecek."));
                } else if (outcome.done.isEmpty()) {
                    // When nothing was cancelled, the message gives no count, whether one or many
                    // were sent.
                    showMessage(true, QStringLiteral("Bildirim reddedilemedi."));
                } else {
                    showMessage(true, QStringLiteral("%1 bildirim reddedildi, %2 bildirim reddedilemedi.")
                                          .arg(outcome.done.size())
                                          .arg(outcome.failed.size()));
                }
                // Runs after every outcome, including a total failure, so listeners can refresh.
                changed();
            },
            opener);
    }

    // Deleting a draft uses the same cancel call as rejecting, with one id. Any failure gives the
    // generic error.
    void askDeleteDraft(const QString &eventId, const QString &opener)
    {
        if (m_confirm.busy())
            return;
        const ConfirmOptions options = confirmOptions(
            QStringLiteral("Taslak silinsin mi?"),
            QStringLiteral("Taslak müvekkile gönderilmez. Kayıt bildirim geçmişinde “İptal edildi” olarak kalır."),
            QStringLiteral("Taslağı sil"), true);
        std::weak_ptr<bool> alive = m_alive;
        m_confirm.ask(
            options,
            [this, alive, eventId]() -> QCoro::Task<> {
                NotificationEventService &events = *m_ctx.events;
                const CancelOutcome outcome = co_await cancelAll(events, {eventId});
                const auto stillHere = alive.lock();
                if (!stillHere || !*stillHere)
                    co_return;
                if (outcome.failed.isEmpty())
                    showMessage(false, QStringLiteral("Taslak silindi; müvekkile gönderilmeyecek."));
                else
                    showMessage(true, QStringLiteral("Taslak silinemedi."));
                changed();
            },
            opener);
    }

    // ---- review dialog -----------------------------------------------------------------------------
    enum class ReviewState { Loading, Failed, NotWaiting, Ready };

    // The client name is kept for the success dialog after approval. The opener id is passed to
    // `m_review.open`.
    void openReview(const QString &eventId, const QString &clientName, const QString &opener)
    {
        m_reviewEventId = eventId;
        m_reviewClient = clientName;
        m_review.open(opener);
        readReviewEvent();
    }

    // Clears any old panel and bumps the review generation before reading, so the dialog shows the
    // loading state and not stale content.
    void readReviewEvent()
    {
        m_reviewState = ReviewState::Loading;
        m_panel.reset();
        const quint64 generation = ++m_reviewGeneration;
        m_ctx.view->invalidate();
        [](ApprovalCenterScreen *self, std::shared_ptr<bool> alive, quint64 generation,
           QString eventId) -> QCoro::Task<> {
            std::optional<NotificationEvent> event;
            try {
                NotificationEventService &events = *self->m_ctx.events;
                NotificationEvent read = co_await events.event(eventId);
                // An answer for a different id is treated as a failed read.
                if (read.id == eventId)
                    event = std::move(read);
            } catch (const std::exception &) {
            }
            // Drops the result if the screen is gone, a newer read or `closeReview` bumped the
            // generation, or the dialog has been closed.
            if (!*alive || generation != self->m_reviewGeneration || !self->m_review.isOpen())
                co_return;
            if (!event) {
                self->m_reviewState = ReviewState::Failed;
            } else if (event->status != QLatin1String("DRAFT") && event->status != QLatin1String("PENDING_APPROVAL")) {
                self->m_reviewState = ReviewState::NotWaiting;
            } else {
                self->m_reviewState = ReviewState::Ready;
                self->makePanel(std::move(*event));
            }
            self->m_ctx.view->invalidate();
        }(this, m_alive, generation, m_reviewEventId);
    }

    // Builds a fresh panel for the event read just now. Its callbacks tie the panel's busy state,
    // revisions and approval back to the dialog and the screen.
    void makePanel(NotificationEvent event)
    {
        m_panel = std::make_unique<ApprovalPanel>(*m_ctx.view, *m_ctx.events, m_ctx.texts(),
                                                  QStringLiteral("approvals-panel"));
        m_panel->setDialogForm(true);
        m_panel->setApprovalRight(approvalRight());
        m_panel->setRevisionAllowed(m_ctx.can(kAiSummarize));
        // The dialog closes before navigating, so it does not stay open over the new page.
        m_panel->navigate = [this](const QString &path) {
            m_review.close();
            m_ctx.navigate(path);
        };
        // The dialog's busy state follows the panel, so the dialog's own controls respect a
        // running approval.
        m_panel->onBusyChanged = [this](bool busy) { m_review.setBusy(busy); };
        m_panel->onRevised = [this](const NotificationEvent &) { changed(); };
        m_panel->onReloaded = [this](const NotificationEvent &) { changed(); };
        // The success data is built from the approved event before the panel is retired.
        // `closeReview` moves the panel out while this handler, which the panel owns, is still
        // running.
        m_panel->onApproved = [this](const NotificationEvent &approved) {
            const ApprovalSuccess success =
                approvalSuccessOf(approved, m_reviewClient, QDateTime::currentMSecsSinceEpoch());
            m_review.setBusy(false);
            m_review.close();
            closeReview();
            m_selected.remove(approved.id);
            changed();
            m_success.open(success);
        };
        m_panel->setEvent(std::move(event));
    }

    void closeReview()
    {
        // Any read still in flight for this dialog will fail its generation check and be dropped.
        ++m_reviewGeneration;
        // Destroyed after this turn: the panel's own handler may be what closed the dialog.
        if (m_panel)
            m_retiredPanels.push_back(std::move(m_panel));
        // Destruction is deferred through a queued call, so it happens after the current handler
        // returns. The alive check guards against the screen itself being gone by then.
        QMetaObject::invokeMethod(
            m_ctx.view,
            [alive = std::weak_ptr<bool>(m_alive), this] {
                if (const auto here = alive.lock(); here && *here)
                    m_retiredPanels.clear();
            },
            Qt::QueuedConnection);
        m_ctx.view->invalidate();
    }

    // The description is shown in the Loading, Failed and NotWaiting states and cleared for Ready,
    // where the panel speaks for itself.
    Node reviewDialog()
    {
        if (!m_review.isOpen())
            return ui::fragment();
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("approvals-review"));
        QString description = QStringLiteral("Onaylanacak kayıtlı içerik ve alıcılar doğrulanıyor.");
        switch (m_reviewState) {
        case ReviewState::Loading:
            body.child(loadingState(QStringLiteral("Bildirim içeriği yükleniyor…")));
            break;
        case ReviewState::Failed:
            body.child(errorState(QStringLiteral("Bildirim içeriği yüklenemedi"),
                                  QStringLiteral("İçerik doğrulanmadan onay verilemez. Yeniden deneyin."),
                                  [this](const ui::Event &) { readReviewEvent(); }));
            break;
        case ReviewState::NotWaiting:
            body.child(notice(Tone::Info, QStringLiteral("Bu bildirim artık onay beklemiyor. Listeyi yenileyin.")));
            break;
        case ReviewState::Ready:
            description.clear();
            // The panel may be missing in the Ready state; then the body stays empty instead of
            // dereferencing null.
            if (m_panel) {
                // The right may have been confirmed after the dialog opened.
                m_panel->setApprovalRight(approvalRight());
                body.child(m_panel->render());
            }
            break;
        }
        return m_review.render(QStringLiteral("Avukat onayı"), std::move(body), {}, description,
                               QStringLiteral("wide"));
    }

    // Declaration order matters: `m_ctx` must stay first, because the initializers of the dialogs
    // and the approver read it.
    NotificationsContext m_ctx;
    Tabs m_tabs;
    ModalDialog m_review;
    ConfirmDialog m_confirm;
    ApprovalSuccessDialog m_success;
    ApproverCheck m_approver;
    QString m_tab = kPendingTab;
    QueueState m_pending, m_drafts;
    // Latest generation per queue status, compared by each load coroutine when it resumes.
    QHash<QString, quint64> m_generations;
    QHash<QString, QString> m_clientNames, m_caseLabels;
    QString m_search;
    QString m_filter = kFilterAll;
    // Selected event ids. It is kept to pending ids by `dropVanishedSelection` and cleared by tab,
    // search and filter changes.
    QSet<QString> m_selected;
    QSet<QString> m_expanded;
    QString m_message;
    bool m_messageError = false;
    ReviewState m_reviewState = ReviewState::Loading;
    QString m_reviewEventId, m_reviewClient;
    // Bumped by each review read and each close; only a read whose number still matches may update
    // the dialog.
    quint64 m_reviewGeneration = 0;
    std::unique_ptr<ApprovalPanel> m_panel;
    // Panels waiting for the queued clear in `closeReview`; a panel is never destroyed inside its
    // own callback.
    std::vector<std::unique_ptr<ApprovalPanel>> m_retiredPanels;
    core::TimerHandle m_refresh;
    core::Subscription m_subscription;
    // Coroutines copy this pointer and confirm handlers hold it weakly. The destructor sets it to
    // false.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

// The only way out of this file: callers get the screen as a `ui::Screen` and never see the class.
std::unique_ptr<ui::Screen> makeApprovalCenterScreen(NotificationsContext ctx)
{
    return std::make_unique<ApprovalCenterScreen>(std::move(ctx));
}

} // namespace norvak::notifications
