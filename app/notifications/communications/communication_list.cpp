// "Bilgilendirmeler": every delivery record of the office, with views for what needs attention,
// what the service will retry, what waits, what went out and what was archived; row and bulk
// actions (approve, retry, cancel a schedule, archive).
#include "app/notifications/communications/communication_screens.h"

#include "app/core/api/api_client.h"
#include "app/core/api/envelope.h"
#include "app/core/api/resource_changes.h"
#include "app/core/async/completion.h"
#include "app/core/format/formatters.h"
#include "app/core/format/labels.h"
#include "app/core/offices/membership_service.h"
#include "app/notifications/approvals/approval_bulk.h"
#include "app/notifications/communications/communication_rows.h"
#include "app/notifications/communications/delivery_display.h"
#include "app/notifications/communications/delivery_service.h"
#include "app/notifications/events/approval_right.h"
#include "app/notifications/events/communications.h"
#include "app/notifications/events/event_requests.h"
#include "app/notifications/events/event_service.h"
#include "app/notifications/shared/notification_pieces.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/dialog.h"
#include "app/ui/components/paged_list.h"
#include "app/ui/components/tabs.h"
#include "app/ui/view_host.h"

#include <QSet>

namespace norvak::notifications {

namespace {

using namespace ui::components;
using ui::el;
using ui::Node;
using Row = QJsonObject;

// View keys double as tab keys and as the values of `m_view`; `queryFor` turns each one into
// server filters, and `kViewAll` adds no filter of its own.
const QString kViewAll = QStringLiteral("all");
const QString kViewFailed = QStringLiteral("failed");
const QString kViewRetrying = QStringLiteral("retrying");
const QString kViewWaiting = QStringLiteral("waiting");
const QString kViewSuccess = QStringLiteral("success");
const QString kViewArchive = QStringLiteral("archive");
// Delay before a page that still shows moving rows is read again (30 000 ms); `scheduleRefresh`
// arms it after each load.
constexpr int kRefreshMs = 30 * 1000;
// A non-forced `loadTotals` call made within 15 000 ms of the last read is skipped.
constexpr qint64 kTotalsReuseMs = 15 * 1000;
// Period of the timer that force-reloads the tab counts (60 000 ms).
constexpr int kTotalsRefreshMs = 60 * 1000;

// Statuses of a record that has been handed on but is not yet settled; the IN_FLIGHT status filter
// expands to this list, and `scheduleRefresh` treats rows in it as still moving.
const QStringList kInFlight = {QStringLiteral("PENDING"), QStringLiteral("QUEUED"), QStringLiteral("SENDING"),
                               QStringLiteral("DELIVERING"), QStringLiteral("PROVIDER_QUEUED")};
// Six pre-send statuses plus the five in-flight ones, eleven in all. This is the default status
// set of the waiting view when no status filter narrows it.
const QStringList kWaitingGroup =
    QStringList{
        QStringLiteral("DRAFT"),     QStringLiteral("PENDING_APPROVAL"),    QStringLiteral("APPROVED"),
        QStringLiteral("SCHEDULED"), QStringLiteral("WAITING_FOR_CONTACT"), QStringLiteral("WAITING_FOR_CHANNEL")} +
    kInFlight;

// Options of the status filter, built once as a function-local static. IN_FLIGHT is not a record
// status; `queryFor` replaces it with `kInFlight`.
const std::vector<Option> &statusOptions()
{
    static const std::vector<Option> options{
        {QStringLiteral("DRAFT"), QStringLiteral("Taslak")},
        {QStringLiteral("PENDING_APPROVAL"), QStringLiteral("Onay bekliyor")},
        {QStringLiteral("SCHEDULED"), QStringLiteral("Planlandı")},
        {QStringLiteral("IN_FLIGHT"), QStringLiteral("Gönderimde (sırada / gönderiliyor)")},
        {QStringLiteral("WAITING_FOR_CONTACT"), QStringLiteral("İletişim bilgisi bekliyor")},
        {QStringLiteral("WAITING_FOR_CHANNEL"), QStringLiteral("Kanal etkinleştirilmeyi bekliyor")},
        {QStringLiteral("SENT"), QStringLiteral("Gönderildi")},
        {QStringLiteral("DELIVERED"), QStringLiteral("Teslim edildi")},
        {QStringLiteral("FAILED"), QStringLiteral("Başarısız")},
        {QStringLiteral("SUPPRESSED"), QStringLiteral("Gönderim yapılmadı")},
        {QStringLiteral("CANCELLED"), QStringLiteral("İptal edildi")},
    };
    return options;
}

// Linear search over the status options. The constructor uses it so that only a value the status
// filter offers is taken from the address.
bool knownStatus(const QString &status)
{
    for (const Option &o : statusOptions())
        if (o.value == status)
            return true;
    return false;
}

// The query of a view and the list's filters.
CommunicationsQuery queryFor(const QString &view, const PageQuery &page)
{
    // Paging, search and channel are copied as they are; status and view decide `status`,
    // `statusIn`, `failureState` and `dismissedOnly`. For example, view "waiting" with no status
    // gives `statusIn` = `kWaitingGroup`, and view "success" with status IN_FLIGHT keeps
    // `statusIn` = `kInFlight`.
    CommunicationsQuery q;
    q.page = page.page;
    q.limit = page.limit;
    q.search = page.search;
    q.channel = page.filters.value(QStringLiteral("channel"));
    const QString status = page.filters.value(QStringLiteral("status"));
    // IN_FLIGHT becomes a status list; any other value, including none, goes to the single
    // `status` field.
    if (status == QLatin1String("IN_FLIGHT"))
        q.statusIn = kInFlight;
    else
        q.status = status;
    // The failed and retrying views filter by failure state and keep the user's status filter. The
    // archive view asks only for dismissed records.
    if (view == kViewFailed)
        q.failureState = QStringLiteral("ACTION_REQUIRED");
    else if (view == kViewRetrying)
        q.failureState = QStringLiteral("RETRYING");
    else if (view == kViewWaiting)
        q.statusIn = q.statusIn.isEmpty() ? kWaitingGroup : q.statusIn;
    else if (view == kViewSuccess)
        q.statusIn = q.statusIn.isEmpty()
                         ? QStringList{QStringLiteral("SENT"), QStringLiteral("DELIVERED"), QStringLiteral("READ")}
                         : q.statusIn;
    else if (view == kViewArchive)
        q.dismissedOnly = true;
    return q;
}

// Screen that owns the paged list, the view tabs, a shared confirmation dialog and the selection.
// Async work reports back only while `m_alive` is true.
class CommunicationListScreen final : public ui::Screen {
public:
    // The initializers read `m_ctx`, so `m_ctx` must stay the first declared member. The loader
    // gets `m_alive` so a page request that finishes after the screen is gone does not touch it.
    CommunicationListScreen(NotificationsContext ctx, const ui::Location &location)
        : m_ctx(std::move(ctx)), m_list(*m_ctx.view, *m_ctx.timers, QStringLiteral("communications-list"),
                                        [this](PageQuery q) { return loadPage(this, m_alive, std::move(q)); }),
          m_views(*m_ctx.view, QStringLiteral("communications-views"), kViewAll),
          m_confirm(*m_ctx.view, QStringLiteral("communications-confirm")),
          m_approver([m = m_ctx.memberships]() { return m->getCurrent(); }, [v = m_ctx.view] { v->invalidate(); })
    {
        // The address is read once, when the screen opens; unknown values are ignored.
        const QString view = location.queryValue(QStringLiteral("view"));
        // Only the failed view can be opened from the address; any other value leaves the default
        // view.
        if (view == kViewFailed)
            m_view = kViewFailed;
        const QString status = location.queryValue(QStringLiteral("status"));
        // The status filter is set before `m_list.start()`, so the first request already carries
        // it.
        if (knownStatus(status))
            m_list.setFilter(QStringLiteral("status"), status);
        // The tab strip is synced to `m_view` before the change handler is installed.
        m_views.select(m_view);
        // `loadPage` reads `m_view` when it runs, so `m_view` is set before the reload.
        // Re-selecting the current tab is ignored; a real switch clears the selection and goes
        // back to page 1.
        m_views.onChange = [this](const QString &key) {
            if (key == m_view)
                return;
            m_view = key;
            m_selected.clear();
            m_list.setPage(1);
            m_list.reload();
        };
        // Any change to the communications resource reloads the visible page and forces a fresh
        // read of the tab counts.
        m_subscription = core::onResourceChanged(*m_ctx.bus, [this](const core::ResourceChanged &change) {
            if (change.resourceKey == QLatin1String("norvak/communications")) {
                m_list.reload();
                loadTotals(true);
            }
        });
        // A refresh that came due while the window was hidden runs as soon as the page is visible
        // again.
        m_visibility =
            QObject::connect(m_ctx.view, &ui::ViewHost::pageVisibilityChanged, m_ctx.view, [this](bool visible) {
                if (visible && m_refreshDue)
                    refreshNow();
            });
        // Starts the first page load, reads the counts once and then starts the periodic count
        // timer.
        m_list.start();
        loadTotals(false);
        m_totalsTimer = m_ctx.timers->start(
            kTotalsRefreshMs, [this] { loadTotals(true); }, true);
    }

    // Clearing the flag stops pending coroutines, which hold their own copy of `m_alive`, from
    // using this object. The visibility connection's context is the view, not the screen, so it is
    // disconnected by hand.
    ~CommunicationListScreen() override
    {
        *m_alive = false;
        QObject::disconnect(m_visibility);
    }

    Node render() override
    {
        std::vector<Node> headerActions;
        // The create button appears only when the user may mutate and may send.
        if (mayCreate())
            headerActions.push_back(linkButton(
                QStringLiteral("Yeni bilgilendirme"), QStringLiteral("#/app/communications/new"),
                [this](const ui::Event &) { m_ctx.navigate(QStringLiteral("/app/communications/new")); },
                buttonOptions(ButtonKind::Primary)));
        Node page = el(QStringLiteral("div")).cls(QStringLiteral("page communications-page"));
        page.child(pageHeader(QStringLiteral("Müvekkil iletişimi"), QStringLiteral("Bilgilendirmeler"),
                              std::move(headerActions)));
        // The notice carries a fixed id and tabindex -1 so that `showMessage` can move focus to it
        // after the next render.
        if (!m_message.isEmpty())
            page.child(notice(m_messageError ? Tone::Danger : Tone::Success, m_message)
                           .id(QStringLiteral("communications-message"))
                           .attr(QStringLiteral("tabindex"), QStringLiteral("-1")));
        if (const auto banner = attentionBanner())
            page.child(*banner);
        // Only the failed and retrying tabs show counts; they stay blank until `loadTotals` has
        // read them.
        std::vector<TabItem> tabs{
            {kViewAll, QStringLiteral("Tümü"), {}},
            {kViewFailed, QStringLiteral("Müdahale gerekiyor"),
             m_failedTotal ? QString::number(*m_failedTotal) : QString()},
            {kViewRetrying, QStringLiteral("Yeniden denenecek"),
             m_retryingTotal ? QString::number(*m_retryingTotal) : QString()},
            {kViewWaiting, QStringLiteral("Bekliyor"), {}},
            {kViewSuccess, QStringLiteral("Başarılı"), {}},
            {kViewArchive, QStringLiteral("Arşiv"), {}},
        };
        page.child(m_views.render(QStringLiteral("Görünüm"), tabs, listPanel()));
        page.child(m_confirm.render());
        return page;
    }

private:
    // ---- loading -----------------------------------------------------------------------------------
    static QCoro::Task<PageResult<Row>> loadPage(CommunicationListScreen *self, std::shared_ptr<bool> alive,
                                                 PageQuery query)
    {
        // The view is read before the await, so the selection key matches the view the request was
        // made for even if the user switches tabs meanwhile. A failing request is not caught here
        // and reaches the list.
        const QString view = self->m_view;
        CommunicationService &service = *self->m_ctx.communications;
        const CommunicationsPage page = co_await service.communicationsPage(queryFor(view, query));
        PageResult<Row> result;
        for (const QJsonValue &v : page.items)
            result.items.push_back(v.toObject());
        result.total = page.total;
        result.totalPages = page.totalPages;
        // The result is returned either way; screen state is touched only while the screen is
        // alive.
        if (*alive) {
            // Every filter, view or page change clears the selection; a re-read of the same page keeps it.
            const QString key = view + u'|' + QString::number(query.page) + u'|' + query.search + u'|' +
                                query.filters.value(QStringLiteral("channel")) + u'|' +
                                query.filters.value(QStringLiteral("status"));
            if (key != self->m_queryKey) {
                self->m_selected.clear();
                self->m_queryKey = key;
            }
            // Each completed load re-arms the refresh timer from the rows it just returned.
            self->scheduleRefresh(result.items);
        }
        co_return result;
    }

    void scheduleRefresh(const std::vector<Row> &rows)
    {
        // The pending refresh is cancelled first, so at most one is outstanding. A page with no
        // moving rows arms none and stays as it is until something else reloads it.
        m_refresh.cancel();
        m_refreshDue = false;
        bool moving = false;
        for (const Row &row : rows) {
            const QString status = row.value(QLatin1String("status")).toString();
            // A row counts as moving when it is in flight, scheduled, waiting for a contact or a
            // channel, or marked for automatic retry.
            moving = moving || kInFlight.contains(status) || status == QLatin1String("SCHEDULED") ||
                     status == QLatin1String("WAITING_FOR_CONTACT") || status == QLatin1String("WAITING_FOR_CHANNEL") ||
                     row.value(QLatin1String("retryState")).toString() == QLatin1String("AUTO_RETRY");
        }
        if (!moving)
            return;
        m_refresh = m_ctx.timers->start(kRefreshMs, [this] {
            // A hidden window is not re-read; it catches up as soon as it is shown again.
            if (m_ctx.windowVisible && !m_ctx.windowVisible()) {
                m_refreshDue = true;
                return;
            }
            refreshNow();
        });
    }

    void refreshNow()
    {
        // Clears the due flag before reloading, so the visibility handler does not reload a second
        // time.
        m_refreshDue = false;
        m_list.reload();
    }

    void loadTotals(bool force)
    {
        // The read time is recorded before the requests start, so another non-forced call inside
        // the reuse window is skipped even while the first read is still pending.
        const qint64 now = m_ctx.timers->nowMs();
        if (!force && m_totalsReadAt && now - *m_totalsReadAt < kTotalsReuseMs)
            return;
        m_totalsReadAt = now;
        // `self` and `alive` are passed as parameters rather than captured. A coroutine lambda's
        // captures live in the lambda object, which dies when this statement ends, while
        // parameters are copied into the coroutine frame.
        [](CommunicationListScreen *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
            std::optional<qint64> failed, retrying;
            CommunicationService &service = *self->m_ctx.communications;
            try {
                CommunicationsQuery q;
                // Limit 1 is enough because only each answer's total is used. The two reads run
                // one after the other.
                q.limit = 1;
                q.failureState = QStringLiteral("ACTION_REQUIRED");
                failed = (co_await service.communicationsPage(q)).total;
                q.failureState = QStringLiteral("RETRYING");
                retrying = (co_await service.communicationsPage(q)).total;
            } catch (const std::exception &) {
            }
            if (!*alive)
                co_return;
            if (failed)
                self->m_failedTotal = failed;
            if (retrying)
                self->m_retryingTotal = retrying;
            self->m_ctx.view->invalidate();
        }(this, m_alive);
    }

    // ---- rights ------------------------------------------------------------------------------------
    ApprovalRight approvalRight()
    {
        // Combines the permission with the membership-based approver check for the current
        // organization and user.
        return m_approver.right(m_ctx.can(kCommunicationsApprove), m_ctx.organizationId(), m_ctx.userId());
    }
    bool update() const { return m_ctx.can(kCommunicationsUpdate); }
    // An empty `access` hook means the user may not create.
    bool mayCreate() const { return m_ctx.access && m_ctx.access().canMutate() && m_ctx.can(kCommunicationsSend); }

    // Snapshot of the rights that the row helpers decide from; `archiveView` tells them the
    // archive view is shown.
    RowRights rights()
    {
        RowRights r;
        r.update = update();
        r.approver = approvalRight().canApprove();
        r.mayCreate = mayCreate();
        r.archiveView = m_view == kViewArchive;
        return r;
    }

    // ---- banner ------------------------------------------------------------------------------------
    std::optional<Node> attentionBanner()
    {
        // In the failed view the banner needs the update right and a non-empty page. The count
        // prefers the server total and falls back to the list's own total.
        if (m_view == kViewFailed) {
            if (!update() || m_list.items().empty())
                return std::nullopt;
            const qint64 n = m_failedTotal.value_or(m_list.total());
            return notice(
                Tone::Warning, QStringLiteral("%1 bildirim otomatik olarak gönderilemedi").arg(n),
                QStringLiteral("Her birini tekrar gönderin veya düzenleyin. Artık gönderilmeyecek kayıtları seçip "
                               "arşive taşıyarak listenizi temiz tutun; kayıtlar denetim için saklanır."),
                {button(
                    QStringLiteral("Bu sayfadakilerin tümünü seç"), [this](const ui::Event &) { selectPage(); },
                    buttonOptions(ButtonKind::Secondary, false, {}, true))});
        }
        // In other views the banner appears only for a positive failed count. A positive retrying
        // count adds a second sentence.
        if (!m_failedTotal || *m_failedTotal <= 0)
            return std::nullopt;
        QString text = QStringLiteral("Norvak bu gönderimleri otomatik olarak tamamlayamadı. Sebebini görüp tekrar "
                                      "gönderebilir, düzenleyebilir veya arşive taşıyabilirsiniz.");
        if (m_retryingTotal && *m_retryingTotal > 0)
            text += QStringLiteral(" Ayrıca %1 gönderim otomatik olarak yeniden denenecek.").arg(*m_retryingTotal);
        return notice(
            Tone::Danger, QStringLiteral("%1 gönderim ilgilenmenizi bekliyor").arg(*m_failedTotal), text,
            {button(
                QStringLiteral("Başarısızları incele"), [this](const ui::Event &) { m_views.select(kViewFailed); },
                buttonOptions(ButtonKind::Secondary, false, {}, true))});
    }

    // Adds every selectable row of the current page to the selection; rows already checked stay
    // checked.
    void selectPage()
    {
        const RowRights r = rights();
        for (const Row &row : m_list.items())
            if (rowSelectable(row, r))
                m_selected.insert(rowId(row));
        m_ctx.view->invalidate();
    }

    // ---- list --------------------------------------------------------------------------------------
    Node listPanel()
    {
        ListTexts texts;
        texts.loading = QStringLiteral("Bilgilendirmeler yükleniyor…");
        texts.errorTitle = QStringLiteral("Bilgilendirmeler yüklenemedi");
        texts.errorDescription = QStringLiteral("Bağlantıyı kontrol edip yeniden deneyin.");
        texts.caption = QStringLiteral("Bilgilendirmeler");
        texts.searchPlaceholder = QStringLiteral("Müvekkil, dava veya mesaj ara");
        std::vector<Option> channels;
        // Channel options follow the order of `core::kChannels`, each labeled by
        // `core::channelLabel`.
        for (const QString &c : core::kChannels)
            channels.push_back({c, core::channelLabel(c)});
        const std::vector<ListFilter> filters{{QStringLiteral("channel"), QStringLiteral("Kanal"), channels},
                                              {QStringLiteral("status"), QStringLiteral("Durum"), statusOptions()}};
        Node panel = el(QStringLiteral("div")).cls(QStringLiteral("communications-panel"));
        // For an empty result the controls are drawn only when a search or filter is active, so
        // the user can clear it; the table itself is not drawn.
        if (m_list.loaded() && !m_list.failed() && m_list.items().empty()) {
            const auto [title, text] = emptyTexts();
            if (m_list.hasQuery())
                panel.child(m_list.renderControls(filters, texts));
            panel.child(emptyState(text, {}, title));
            return panel;
        }
        // Selectable rows decide whether the bulk bar and the select column appear at all.
        const RowRights r = rights();
        std::vector<Row> selectableRows;
        for (const Row &row : m_list.items())
            if (rowSelectable(row, r))
                selectableRows.push_back(row);
        if (!selectableRows.empty() && m_list.loaded())
            panel.child(bulkBar(r));
        std::vector<Column<Row>> columns;
        if (!selectableRows.empty()) {
            columns.push_back({QStringLiteral("Seç"),
                               [this, r](const Row &row) {
                                   // A row the user may not select gets an empty cell, not a
                                   // disabled checkbox.
                                   if (!rowSelectable(row, r))
                                       return ui::fragment();
                                   const QString id = rowId(row);
                                   return Node(checkboxField(QStringLiteral("communications-select-") + id,
                                                             QStringLiteral("Kaydı seç: ") + rowTitle(row),
                                                             m_selected.contains(id), [this, id](const ui::Event &e) {
                                                                 // Toggling a checkbox changes only `m_selected` and
                                                                 // redraws.
                                                                 if (e.checked)
                                                                     m_selected.insert(id);
                                                                 else
                                                                     m_selected.remove(id);
                                                                 m_ctx.view->invalidate();
                                                             }));
                               },
                               QStringLiteral("select")});
        }
        columns.push_back(
            {QStringLiteral("Müvekkil / dava"), [this](const Row &row) { return whoCell(m_ctx, row); }, {}});
        columns.push_back({QStringLiteral("Kanal"), [](const Row &row) { return channelCell(row); }, {}});
        columns.push_back({QStringLiteral("Tür"), [](const Row &row) { return kindCell(row); }, {}});
        columns.push_back(
            {QStringLiteral("Mesaj"), [](const Row &row) { return messageCell(row); }, QStringLiteral("message")});
        columns.push_back(
            {QStringLiteral("Teslim durumu"), [this, r](const Row &row) { return deliveryCell(m_ctx, row, r); }, {}});
        columns.push_back({QStringLiteral("İşlemler"), [this, r](const Row &row) { return actionsCell(row, r); },
                           QStringLiteral("actions")});
        // Rows are keyed by record id, the same id that `m_selected` holds.
        panel.child(m_list.render(texts, filters, columns, [](const Row &row) { return rowId(row); }));
        return panel;
    }

    std::pair<QString, QString> emptyTexts() const
    {
        // An active search or filter takes precedence over the view. The waiting and success views
        // fall back to the "no match" text because their own status filter is what left them
        // empty.
        if (m_list.hasQuery())
            return {QStringLiteral("Aramanızla eşleşen bilgilendirme yok"),
                    QStringLiteral("Arama metnini veya filtreleri değiştirin.")};
        if (m_view == kViewFailed)
            return {QStringLiteral("Müdahale bekleyen gönderim yok"), QStringLiteral("Tüm gönderimler yolunda.")};
        if (m_view == kViewRetrying)
            return {QStringLiteral("Yeniden denenecek gönderim yok"), QStringLiteral("Tüm gönderimler yolunda.")};
        if (m_view == kViewArchive)
            return {QStringLiteral("Arşiv boş"), QStringLiteral("Arşive taşıdığınız kayıtlar burada saklanır.")};
        if (m_view != kViewAll)
            return {QStringLiteral("Aramanızla eşleşen bilgilendirme yok"),
                    QStringLiteral("Arama metnini veya filtreleri değiştirin.")};
        return {QStringLiteral("Henüz bilgilendirme yok"),
                QStringLiteral("Dava, duruşma, belge ve manuel bilgilendirmeler burada görünür.")};
    }

    std::vector<Row> selectedRows() const
    {
        // Only rows of the current page are returned; a selected id that is not on this page is
        // ignored.
        std::vector<Row> rows;
        for (const Row &row : m_list.items())
            if (m_selected.contains(rowId(row)))
                rows.push_back(row);
        return rows;
    }

    Node bulkBar(const RowRights &r)
    {
        // The count shown is the size of `m_selected`, not the number of selected rows that a
        // given action applies to.
        const int n = int(m_selected.size());
        const std::vector<Row> rows = selectedRows();
        bool pendingVisible = false;
        for (const Row &row : m_list.items())
            pendingVisible = pendingVisible || rowApprovable(row, r);
        const bool busy = m_confirm.busy() || m_bulkBusy;
        std::vector<Node> actions;
        // Approve appears only for an approver when some row on the page is approvable. It is
        // enabled only when a selected row is approvable and neither the dialog nor a bulk retry
        // is busy.
        if (r.approver && pendingVisible)
            actions.push_back(button(
                QStringLiteral("Seçilenleri onayla"), [this](const ui::Event &) { askBulkApprove(); },
                buttonOptions(ButtonKind::Primary,
                              busy || !anySelected([r](const Row &row) { return rowApprovable(row, r); }),
                              QStringLiteral("communications-bulk-approve"))));
        // Retry and archive are always shown; each is disabled unless a selected row qualifies for
        // it.
        actions.push_back(button(
            m_bulkBusy ? QStringLiteral("İşleniyor…") : QStringLiteral("Seçilenleri tekrar dene"),
            [this](const ui::Event &) { bulkRetry(); },
            buttonOptions(ButtonKind::Secondary,
                          busy || !anySelected([r](const Row &row) { return rowRetryable(row, r); }),
                          QStringLiteral("communications-bulk-retry"))));
        actions.push_back(button(
            QStringLiteral("Seçilenleri arşive taşı"), [this](const ui::Event &) { askBulkArchive(); },
            buttonOptions(ButtonKind::Secondary,
                          busy || !anySelected([r](const Row &row) { return rowArchivable(row, r); }),
                          QStringLiteral("communications-bulk-archive"))));
        return bulkActionBar(n > 0 ? QStringLiteral("%1 kayıt seçildi").arg(n)
                                   : QStringLiteral("Toplu işlem için kayıtları seçin."),
                             std::move(actions));
    }

    bool anySelected(const std::function<bool(const Row &)> &applies) const
    {
        for (const Row &row : selectedRows())
            if (applies(row))
                return true;
        return false;
    }

    Node actionsCell(const Row &row, const RowRights &r)
    {
        const QString id = rowId(row);
        const QString eventId = rowEventId(row);
        const QString status = row.value(QLatin1String("status")).toString();
        const DeliveryDisplay d = describeDelivery(row);
        // A row is busy while the dialog runs, while a bulk retry runs, or while its own retry
        // runs.
        const bool busy = m_confirm.busy() || m_bulkBusy || m_rowBusy.contains(id);
        Node cell = el(QStringLiteral("div")).cls(QStringLiteral("row-actions"));
        const QString detail = QStringLiteral("/app/communications/") + id;
        cell.child(linkButton(
            QStringLiteral("Detayı görüntüle"), u'#' + detail,
            [this, detail](const ui::Event &) { m_ctx.navigate(detail); },
            buttonOptions(ButtonKind::Ghost, false, {}, true)));
        // Draft editing opens the create screen with the event id, so a row without an event gets
        // no edit link.
        if (r.update && !eventId.isEmpty() && status == QLatin1String("DRAFT")) {
            const QString path = QStringLiteral("/app/communications/new?draft=") + eventId;
            cell.child(linkButton(
                QStringLiteral("Taslağı düzenle"), u'#' + path,
                [this, path](const ui::Event &) { m_ctx.navigate(path); },
                buttonOptions(ButtonKind::Ghost, false, {}, true)));
        }
        if (r.update && !eventId.isEmpty() && status == QLatin1String("SCHEDULED")) {
            const QString opener = QStringLiteral("communications-cancel-") + id;
            cell.child(button(
                QStringLiteral("Zamanlamayı iptal et"),
                [this, row, opener](const ui::Event &) { askCancelSchedule(row, opener); },
                buttonOptions(ButtonKind::Ghost, busy, opener, true)));
        }
        // Drafts and records pending approval also get a review link; it leads to the same detail
        // path as the first link.
        if (r.update && !eventId.isEmpty() &&
            (status == QLatin1String("DRAFT") || status == QLatin1String("PENDING_APPROVAL")))
            cell.child(linkButton(
                QStringLiteral("Onay içeriğini incele"), u'#' + detail,
                [this, detail](const ui::Event &) { m_ctx.navigate(detail); },
                buttonOptions(ButtonKind::Ghost, false, {}, true)));
        // Retry needs a retryable delivery, the update right and the approver right. An unknown
        // outcome disables it and explains why in the button's title.
        if (d.retryable && r.update && r.approver) {
            ButtonOptions options = buttonOptions(ButtonKind::Secondary, busy || d.outcomeUnknown, {}, true);
            Node b = button(
                m_rowBusy.contains(id) ? QStringLiteral("Sıraya alınıyor…") : d.retryLabel,
                [this, row](const ui::Event &) { retry(row); }, options);
            if (d.outcomeUnknown)
                b.attr(QStringLiteral("title"), d.outcomeUnknownNote);
            cell.child(std::move(b));
        }
        // Failed deliveries may be edited and sent again through the create screen with a resend
        // parameter, which needs the create right.
        if (d.failed && !eventId.isEmpty() && r.mayCreate) {
            const QString path = QStringLiteral("/app/communications/new?resend=") + eventId;
            cell.child(linkButton(
                QStringLiteral("Düzenle ve tekrar gönder"), u'#' + path,
                [this, path](const ui::Event &) { m_ctx.navigate(path); },
                buttonOptions(ButtonKind::Ghost, false, {}, true)));
        }
        if (rowArchivable(row, r)) {
            const QString opener = QStringLiteral("communications-archive-") + id;
            cell.child(button(
                QStringLiteral("Arşive taşı"), [this, id, opener](const ui::Event &) { askArchive({id}, opener); },
                buttonOptions(ButtonKind::Ghost, busy, opener, true)));
        }
        return cell;
    }

    // ---- actions -----------------------------------------------------------------------------------
    void showMessage(bool error, const QString &text)
    {
        // Replaces any earlier message; focus moves to the notice once it is rendered.
        m_messageError = error;
        m_message = text;
        focusAfterRender(*m_ctx.view, QStringLiteral("communications-message"));
        m_ctx.view->invalidate();
    }

    void changed()
    {
        // Prefers the context's change hook; without it, only this list is reloaded.
        if (m_ctx.notificationsChanged)
            m_ctx.notificationsChanged();
        else
            m_list.reload();
    }

    void retry(const Row &row)
    {
        const QString id = rowId(row);
        const QString eventId = rowEventId(row);
        const DeliveryDisplay d = describeDelivery(row);
        // Does nothing without an event id, when the delivery cannot be retried, when this row is
        // already retrying or while a bulk retry runs.
        if (eventId.isEmpty() || !d.canRetry() || m_rowBusy.contains(id) || m_bulkBusy)
            return;
        // Marks the row busy so its button shows progress and the other actions on the row are
        // disabled.
        m_rowBusy.insert(id);
        m_ctx.view->invalidate();
        // The same parameter-instead-of-capture rule as in `loadTotals` keeps `id` and `eventId`
        // alive in the frame. `queue` picks the wording for approved records that were not yet
        // queued.
        [](CommunicationListScreen *self, std::shared_ptr<bool> alive, QString id, QString eventId,
           bool queue) -> QCoro::Task<> {
            bool ok = false;
            try {
                NotificationEventService &events = *self->m_ctx.events;
                co_await events.retryEvent(eventId);
                ok = true;
            } catch (const std::exception &) {
            }
            // If the screen is gone, the busy mark is not cleared; there is nothing left to draw.
            if (!*alive)
                co_return;
            self->m_rowBusy.remove(id);
            if (ok)
                self->showMessage(false, queue ? QStringLiteral("Onaylı bilgilendirme gönderim sırasına alındı.")
                                               : QStringLiteral("Bilgilendirme yeniden gönderim sırasına alındı."));
            else
                self->showMessage(true, queue ? QStringLiteral("Bilgilendirme kuyruğa alınamadı.")
                                              : QStringLiteral("Bilgilendirme yeniden gönderilemedi."));
            // The change notice follows both success and failure.
            self->changed();
        }(this, m_alive, id, eventId, d.approvedNotQueued);
    }

    void askCancelSchedule(const Row &row, const QString &opener)
    {
        const QString client = clientDisplayName(m_ctx, rowClientId(row));
        const QJsonValue when = row.value(QLatin1String("scheduledAt"));
        // A blank `scheduledAt` drops the time from the text, and the shorter sentence is used.
        const QString at = when.toString().trimmed().isEmpty() ? QString() : core::formatIstanbulDateTime(when);
        // The confirmation and the cancel request run in the shared helper; the callback only
        // reports the result and announces the change.
        notifications::askCancelSchedule(
            m_confirm, *m_ctx.events, m_alive, rowEventId(row),
            at.isEmpty() ? QStringLiteral("%1 için planlı bilgilendirme gönderilmeyecek.").arg(client)
                         : QStringLiteral("%1 için %2 tarihli planlı bilgilendirme gönderilmeyecek.").arg(client, at),
            QStringLiteral("İşleniyor…"), opener, [this](bool ok) {
                showMessage(!ok, ok ? QStringLiteral("Zamanlanmış gönderim iptal edildi.")
                                    : QStringLiteral("Bilgilendirme güncellenemedi."));
                changed();
            });
    }

    // Archive by the rows' own record ids: a record without an event is archived too, and two
    // records of one event are each archived (an event id is no record id).
    void askArchive(const QStringList &ids, const QString &opener)
    {
        // Nothing is asked for an empty id list or while the dialog is already busy.
        if (ids.isEmpty() || m_confirm.busy())
            return;
        const ConfirmOptions options = confirmOptions(
            ids.size() > 1 ? QStringLiteral("%1 kayıt arşive taşınsın mı?").arg(ids.size())
                           : QStringLiteral("Arşive taşınsın mı?"),
            QStringLiteral("Kayıt yalnız aktif listenizden kaldırılır ve Arşiv görünümünde kalır; gönderim, "
                           "iletişim geçmişi ve denetim kaydı silinmez."),
            ids.size() > 1 ? QStringLiteral("Seçilenleri arşive taşı") : QStringLiteral("Arşive taşı"));
        // Bulk wording is used for more than one id, or when the call comes from the bulk bar even
        // with one id; then one archived record reads "1 kayıt arşive taşındı."
        const bool bulk = ids.size() > 1 || opener == QLatin1String("communications-bulk-archive");
        // The flag is held weakly; `lock` below covers both a released flag and one set to false.
        std::weak_ptr<bool> alive = m_alive;
        m_confirm.ask(
            options,
            [this, alive, ids, bulk]() -> QCoro::Task<> {
                DeliveryService &deliveries = *m_ctx.deliveries;
                std::vector<core::SharedOutcome<bool>> runs;
                // Every archive task is started before any is awaited; results are then collected
                // in id order.
                for (const QString &id : ids)
                    runs.push_back(core::SharedOutcome<bool>::start(archiveOne(deliveries, id)));
                QStringList done, failed;
                for (int i = 0; i < ids.size(); ++i) {
                    bool ok = false;
                    try {
                        const auto &run = runs[std::size_t(i)];
                        // A task that throws counts as failed for its id.
                        ok = co_await run.wait();
                    } catch (const std::exception &) {
                    }
                    (ok ? done : failed) << ids.at(i);
                }
                const auto here = alive.lock();
                if (!here || !*here)
                    co_return;
                // Only archived ids leave the selection, so failed rows stay checked for another
                // try.
                for (const QString &id : done)
                    m_selected.remove(id);
                // Single archive: a success or failure text. Bulk: all done, none done, or mixed
                // with counts, for example "3 kayıt arşive taşındı, 1 kayıt taşınamadı."
                if (!bulk)
                    showMessage(!failed.isEmpty(), failed.isEmpty() ? QStringLiteral("Bilgilendirme arşive taşındı.")
                                                                    : QStringLiteral("Bilgilendirme güncellenemedi."));
                else if (failed.isEmpty())
                    showMessage(false, QStringLiteral("%1 kayıt arşive taşındı.").arg(done.size()));
                else if (done.isEmpty())
                    showMessage(true, QStringLiteral("Kayıtlar arşive taşınamadı."));
                else
                    showMessage(true, QStringLiteral("%1 kayıt arşive taşındı, %2 kayıt taşınamadı.")
                                          .arg(done.size())
                                          .arg(failed.size()));
                changed();
            },
            opener);
    }

    // Yields true only when the dismiss call returns; a failure comes through as an exception,
    // which the waiter in `askArchive` catches.
    static QCoro::Task<bool> archiveOne(DeliveryService &deliveries, QString id)
    {
        co_await deliveries.dismissCommunication(id);
        co_return true;
    }

    void askBulkArchive()
    {
        // Only selected rows of the current page that may be archived are passed on.
        const RowRights r = rights();
        QStringList ids;
        for (const Row &row : selectedRows())
            if (rowArchivable(row, r))
                ids << rowId(row);
        askArchive(ids, QStringLiteral("communications-bulk-archive"));
    }

    void bulkRetry()
    {
        if (m_bulkBusy || m_confirm.busy())
            return;
        const RowRights r = rights();
        // Retrying works per event, so ids are deduplicated. For example, records a and b of event
        // E plus record c of event F give two calls, [E, F], and success reports 2.
        QStringList events;
        for (const Row &row : selectedRows())
            if (rowRetryable(row, r) && !events.contains(rowEventId(row)))
                events << rowEventId(row);
        if (events.isEmpty())
            return;
        // The bulk flag disables every row and bulk action until the coroutine clears it.
        m_bulkBusy = true;
        m_ctx.view->invalidate();
        [](CommunicationListScreen *self, std::shared_ptr<bool> alive, QStringList events) -> QCoro::Task<> {
            NotificationEventService &service = *self->m_ctx.events;
            std::vector<core::SharedOutcome<NotificationEvent>> runs;
            for (const QString &id : events)
                runs.push_back(core::SharedOutcome<NotificationEvent>::start(service.retryEvent(id)));
            int ok = 0, failed = 0;
            // All retries are started first and then awaited in order; each one counts as either
            // ok or failed.
            for (const auto &run : runs) {
                try {
                    co_await run.wait();
                    ++ok;
                } catch (const std::exception &) {
                    ++failed;
                }
            }
            if (!*alive)
                co_return;
            self->m_bulkBusy = false;
            // Full success clears the selection; any failure keeps it so the same rows can be
            // retried.
            if (failed == 0) {
                self->m_selected.clear();
                self->showMessage(false, QStringLiteral("%1 bilgilendirme yeniden gönderim sırasına alındı.").arg(ok));
            } else if (ok == 0) {
                self->showMessage(true, QStringLiteral("Toplu yeniden gönderim tamamlanamadı."));
            } else {
                self->showMessage(
                    true, QStringLiteral("%1 bilgilendirme yeniden sıraya alındı, %2 bilgilendirme sıraya alınamadı.")
                              .arg(ok)
                              .arg(failed));
            }
            self->changed();
        }(this, m_alive, events);
    }

    void askBulkApprove()
    {
        const RowRights r = rights();
        // One candidate per event, with every record of it the page shows.
        std::vector<BulkCandidate> candidates;
        // Maps an event id to its candidate and stops a second selected record of the same event
        // from adding another candidate.
        QHash<QString, std::size_t> index;
        for (const Row &row : selectedRows()) {
            if (!rowApprovable(row, r))
                continue;
            const QString eventId = rowEventId(row);
            if (!index.contains(eventId)) {
                index.insert(eventId, candidates.size());
                BulkCandidate c;
                c.eventId = eventId;
                // Each candidate lists the queued delivery of every row of its event on the page,
                // selected or not.
                for (const Row &other : m_list.items())
                    if (rowEventId(other) == eventId)
                        c.shown.push_back(queuedDeliveryOf(other));
                candidates.push_back(std::move(c));
            }
        }
        // Nothing is asked without candidates or while the dialog is busy.
        if (candidates.empty() || m_confirm.busy())
            return;
        // The number in the title counts events, not records.
        const ConfirmOptions options = confirmOptions(
            QStringLiteral("%1 bilgilendirme onaylansın mı?").arg(candidates.size()),
            QStringLiteral("Seçili kayıtların güncel içeriği ve alıcıları onaylanır; gönderim hemen veya planlanan "
                           "zamanda başlar. İçeriği değişen kayıtlar onaylanmaz ve yeniden inceleme ister."),
            QStringLiteral("Seçilenleri onayla"));
        std::weak_ptr<bool> alive = m_alive;
        m_confirm.ask(
            options,
            [this, alive, candidates]() -> QCoro::Task<> {
                NotificationEventService &events = *m_ctx.events;
                const core::Localization &texts = m_ctx.texts();
                // The report gives the message text, whether it is an error, and the ids of events
                // that were not approved.
                const BulkApprovalReport report = co_await runBulkApproval(events, candidates, kListBulkTexts, texts);
                const auto here = alive.lock();
                if (!here || !*here)
                    co_return;
                // Rows of events that were not approved stay selected.
                QSet<QString> keep;
                // Selected rows whose event was not approved stay selected; every other id,
                // including ids not on this page, is dropped.
                for (const Row &row : m_list.items())
                    if (report.notApproved.contains(rowEventId(row)) && m_selected.contains(rowId(row)))
                        keep.insert(rowId(row));
                m_selected = keep;
                showMessage(report.error, report.message);
                changed();
            },
            QStringLiteral("communications-bulk-approve"));
    }

    // Declaration order sets initialization order; the constructor relies on `m_ctx` being first.
    NotificationsContext m_ctx;
    ServerPagedList<Row> m_list;
    Tabs m_views;
    ConfirmDialog m_confirm;
    ApproverCheck m_approver;
    QString m_view = kViewAll;
    // Key of the last loaded query; `loadPage` clears the selection when it changes.
    QString m_queryKey;
    QSet<QString> m_selected; // record ids
    // Record ids whose single-row retry is still running.
    QSet<QString> m_rowBusy;
    bool m_bulkBusy = false;
    QString m_message;
    bool m_messageError = false;
    // Counts stay empty until a read succeeds; `m_totalsReadAt` is the time of the last read
    // attempt.
    std::optional<qint64> m_failedTotal, m_retryingTotal, m_totalsReadAt;
    core::TimerHandle m_refresh, m_totalsTimer;
    // Set when a refresh was skipped because the window was hidden.
    bool m_refreshDue = false;
    core::Subscription m_subscription;
    QMetaObject::Connection m_visibility;
    // Shared with every pending coroutine and set to false by the destructor.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

// Creates the list screen for the given context and address.
std::unique_ptr<ui::Screen> makeCommunicationListScreen(NotificationsContext ctx, ui::Location location)
{
    return std::make_unique<CommunicationListScreen>(std::move(ctx), location);
}

} // namespace norvak::notifications
