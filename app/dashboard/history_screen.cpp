// The office's audit trail for managers: who created, changed, approved or rejected which record,
// with the filters and page kept in the address so a view can be linked and reloaded.
#include "app/core/api/api_error.h"
#include "app/core/format/formatters.h"
#include "app/core/format/istanbul_time.h"
#include "app/dashboard/dashboard_screens.h"
#include "app/organization/team_rules.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/fields.h"
#include "app/ui/components/paged_list.h"
#include "app/ui/view_host.h"

#include <QJsonObject>
#include <QSet>
#include <memory>

namespace norvak::dashboard {

using namespace ui::components;
using ui::el;
using ui::Node;

namespace {

// The current page is read again every 60 000 ms while the screen is open.
inline constexpr int kHistoryRefreshMs = 60 * 1000;

// Only these five keys are handed to readHistoryFilters, so other parameters in the address never
// affect the filters.
QMap<QString, QString> queryMap(const ui::Location &location)
{
    QMap<QString, QString> out;
    for (const QString &name : {QStringLiteral("page"), QStringLiteral("actorUserId"), QStringLiteral("action"), QStringLiteral("from"),
                                QStringLiteral("to")})
        out.insert(name, location.queryValue(name));
    return out;
}

// Holds the filters parsed from the address, the last page read, and the cursors reached so far.
// load starts a run coroutine tagged with a generation number, and run drops its result when the
// screen is gone or a newer load has started. Filter and page changes go through the router and
// come back through locationChanged.
class HistoryScreen final : public ui::Screen {
public:
    HistoryScreen(DashboardContext ctx, const ui::Location &location)
        : m_ctx(std::move(ctx)), m_filters(readHistoryFilters(queryMap(location)))
    {
        // Without access nothing is loaded and no poll starts; render then shows only the warning.
        if (!allowed())
            return;
        load();
        // Without the members-read permission the failure flag stays false, so the member hint
        // never appears.
        if (m_ctx.can(kMembersRead))
            loadMembers(m_alive, this);
        else
            m_membersFailed = false;
        // The poll calls load with whatever filters are current at that moment.
        m_poll = m_ctx.timers->start(kHistoryRefreshMs, [this] { load(); }, true);
    }

    void locationChanged(const ui::RouteContext &context) override
    {
        const HistoryFilters next = readHistoryFilters(queryMap(context.location));
        // An address that parses to the same filters, e.g. one that go already applied, causes no
        // second load.
        if (next == m_filters)
            return;
        m_filters = next;
        if (allowed())
            load();
    }

    Node render() override
    {
        Node page = el(QStringLiteral("div")).cls(QStringLiteral("page history-page"));
        page.child(pageHeader(QStringLiteral("Yönetim"), QStringLiteral("İşlem Geçmişi"), {},
                              QStringLiteral("Büroda kimin hangi kaydı oluşturduğunu, değiştirdiğini veya onayladığını tarih ve "
                                             "işlem türüne göre inceleyin.")));
        if (!allowed())
            return page.child(notice(Tone::Warning, QStringLiteral("Yönetici yetkisi gerekli"),
                                     QStringLiteral("İşlem geçmişini yalnız büro sahibi ve yönetici avukat görüntüleyebilir.")));
        page.child(filterBar());
        // An inverted range shows a warning in place of results; load sends no request in that
        // case either.
        if (historyRangeInverted(m_filters))
            return page.child(notice(Tone::Warning, QStringLiteral("Tarih aralığını kontrol edin"),
                                     QStringLiteral("Bitiş tarihi başlangıç tarihinden önce olamaz.")));
        // No page and no failure means the first read is still running.
        if (!m_page && !m_failed)
            return page.child(loadingState(QStringLiteral("İşlem geçmişi yükleniyor…")));
        // The error state shows the server's user message when one came back, and its retry calls
        // load again.
        if (m_failed)
            return page.child(errorState(QStringLiteral("İşlem geçmişi yüklenemedi"),
                                         m_error.isEmpty() ? QStringLiteral("Bağlantınızı kontrol edip tekrar deneyin.") : m_error,
                                         [this](const ui::Event &) { load(); }));
        // m_page is set here, because both the no-page case and the failure case have already
        // returned.
        if (m_page->entries.empty())
            return page.child(emptyState(QStringLiteral("Seçilen filtrelerde görüntülenecek işlem kaydı yok."), {},
                                         QStringLiteral("İşlem kaydı bulunamadı")));
        // During a reload the previous rows stay visible, marked is-loading and aria-busy.
        Node results = el(QStringLiteral("div")).cls(m_loading ? QStringLiteral("paged-list__results is-loading") : QStringLiteral("paged-list__results"));
        if (m_loading)
            results.attr(QStringLiteral("aria-busy"), QStringLiteral("true"));
        results.child(dataTable(QStringLiteral("İşlem geçmişi"), columns(), m_page->entries,
                                std::function<QString(const HistoryEntry &)>([](const HistoryEntry &e) { return e.id; })));
        return page.child(std::move(results)).child(pager());
    }

private:
    bool allowed() const
    {
        // Requires the manager role, the audit-read permission and an active office; a context
        // without an organizationId callback counts as having no office.
        return m_ctx.manager() && m_ctx.can(kLegalAuditRead) && m_ctx.organizationId && m_ctx.organizationId().has_value();
    }

    // Cursors belong to one office and one filter set; another office or filter starts over.
    QString cursorOwner() const
    {
        // Joins the office id and the four filters with |, e.g. "7|12|approved||" for office 7,
        // actor 12, action approved and no dates.
        const auto office = m_ctx.organizationId();
        return QStringList{office ? QString::number(*office) : QString(), m_filters.actorUserId, m_filters.action, m_filters.from,
                           m_filters.to}
            .join(u'|');
    }

    void load()
    {
        // An inverted range bumps the generation so any read in flight is discarded, and it clears
        // the loading flag without a request.
        if (historyRangeInverted(m_filters)) {
            ++m_generation;
            m_loading = false;
            m_ctx.view->invalidate();
            return;
        }
        // A new owner drops the stored cursors and the shown page, so cursors from other filters
        // are never sent.
        if (cursorOwner() != m_cursorOwner) {
            m_cursorOwner = cursorOwner();
            m_cursors.clear();
            m_page.reset();
        }
        m_loading = true;
        m_ctx.view->invalidate();
        // A page beyond those reached so far is read without a cursor.
        const QString cursor = m_filters.page > 1 ? m_cursors.value(m_filters.page) : QString();
        // Incrementing m_generation before the call marks every earlier run as stale.
        run(m_alive, this, ++m_generation, historyQueryFor(m_filters, cursor), m_cursorOwner);
    }

    // Static, holding a weak_ptr to m_alive, so it checks whether the screen still exists before
    // touching self after the await.
    static QCoro::Task<> run(std::weak_ptr<bool> alive, HistoryScreen *self, int generation, HistoryQuery query, QString owner)
    {
        ActivityHistoryService *service = self->m_ctx.history;
        std::optional<HistoryPage> page;
        QString error;
        try {
            page = co_await service->list(query);
        } catch (const core::ApiError &e) {
            // ApiError supplies its user message. Any other exception leaves error empty, and
            // render shows the generic connection text.
            error = e.userMessage();
        } catch (...) {
        }
        // The result is dropped when the screen was destroyed or a newer load started meanwhile.
        if (alive.expired() || generation != self->m_generation)
            co_return;
        self->m_loading = false;
        if (page) {
            // The next cursor is stored under page+1 only while the owner that started the read is
            // still current, so a reply for old filters cannot seed the new cursor map.
            if (owner == self->m_cursorOwner && !page->meta.nextCursor.isEmpty())
                self->m_cursors.insert(query.page + 1, page->meta.nextCursor);
            self->m_page = std::move(page);
            self->m_failed = false;
        } else {
            // On failure the previous page stays in m_page, but render shows the error state.
            self->m_failed = true;
            self->m_error = error;
        }
        self->m_ctx.view->invalidate();
    }

    static QCoro::Task<> loadMembers(std::weak_ptr<bool> alive, HistoryScreen *self)
    {
        auto read = self->m_ctx.members;
        QJsonArray members;
        // A context without a members callback counts as a failed member read.
        bool failed = !read;
        if (read) {
            try {
                members = co_await read();
            } catch (...) {
                failed = true;
            }
        }
        // Only screen lifetime is checked here; member reads carry no generation.
        if (alive.expired())
            co_return;
        self->m_members = members;
        self->m_membersFailed = failed;
        self->m_ctx.view->invalidate();
    }

    void change(HistoryFilters next)
    {
        next.page = 1; // any filter change starts from the first page
        go(next);
    }

    void go(const HistoryFilters &next)
    {
        // The address is updated first. If the router applies it through locationChanged,
        // m_filters already equals next and the check below loads nothing twice.
        if (m_ctx.replace)
            m_ctx.replace(historyPath(next));
        // The router hands the new address back through locationChanged; without one, apply here.
        if (!(next == m_filters)) {
            m_filters = next;
            load();
        }
    }

    Node filterBar()
    {
        // Actor options come from three sources in order: members, actors on the current page,
        // then the selected actor itself. listed keeps each id only once.
        std::vector<Option> people;
        QSet<QString> listed;
        for (const QJsonValue &v : m_members) {
            const QJsonObject m = v.toObject();
            // userId is preferred over id, and numeric ids become integer text, e.g. 12.0 gives
            // "12".
            const QJsonValue idValue = m.value(QLatin1String("userId")).isUndefined() ? m.value(QLatin1String("id")) : m.value(QLatin1String("userId"));
            const QString id = idValue.isDouble() ? QString::number(qint64(idValue.toDouble())) : idValue.toString();
            if (id.isEmpty() || listed.contains(id))
                continue;
            listed.insert(id);
            people.push_back({id, organization::memberName(m)});
        }
        if (m_page) {
            for (const HistoryEntry &e : m_page->entries) {
                if (e.actorUserId.isEmpty() || listed.contains(e.actorUserId))
                    continue;
                listed.insert(e.actorUserId);
                // An actor with a blank name is labeled "Kullanıcı #" plus the id.
                people.push_back({e.actorUserId, e.actorName.trimmed().isEmpty() ? QStringLiteral("Kullanıcı #") + e.actorUserId : e.actorName.trimmed()});
            }
        }
        // A selected actor unknown to both lists still gets an option, so the select can show its
        // value.
        if (!m_filters.actorUserId.isEmpty() && !listed.contains(m_filters.actorUserId))
            people.push_back({m_filters.actorUserId, QStringLiteral("Kullanıcı #") + m_filters.actorUserId});
        // The "all" option goes first with an empty value, which means no actor filter.
        people.insert(people.begin(), Option{QString(), kAllOptionLabel});

        std::vector<Option> actions{{QString(), kAllOptionLabel}};
        for (const QString &a : {QStringLiteral("created"), QStringLiteral("updated"), QStringLiteral("approved"), QStringLiteral("rejected"),
                                 QStringLiteral("other")})
            actions.push_back({a, historyActionLabel(a)});

        Node bar = el(QStringLiteral("div")).cls(QStringLiteral("list-controls history-filters"));
        bar.child(selectField(fieldProps(QStringLiteral("history-actor"), QStringLiteral("İşlemi yapan"), m_filters.actorUserId), people,
                              [this](const ui::Event &e) {
                                  HistoryFilters next = m_filters;
                                  next.actorUserId = e.value;
                                  change(next);
                              }));
        bar.child(selectField(fieldProps(QStringLiteral("history-action"), QStringLiteral("İşlem"), m_filters.action), actions,
                              [this](const ui::Event &e) {
                                  HistoryFilters next = m_filters;
                                  next.action = e.value;
                                  change(next);
                              }));
        FieldProps from = fieldProps(QStringLiteral("history-from"), QStringLiteral("Başlangıç tarihi"), m_filters.from);
        from.type = QStringLiteral("date");
        Node fromField = textField(from, {}, [this](const ui::Event &e) {
            HistoryFilters next = m_filters;
            // The typed date passes through readHistoryFilters, so it is normalized the same way
            // as a date read from the address.
            next.from = readHistoryFilters({{QStringLiteral("from"), e.value}}).from;
            change(next);
        });
        FieldProps to = fieldProps(QStringLiteral("history-to"), QStringLiteral("Bitiş tarihi"), m_filters.to);
        to.type = QStringLiteral("date");
        Node toField = textField(to, {}, [this](const ui::Event &e) {
            HistoryFilters next = m_filters;
            next.to = readHistoryFilters({{QStringLiteral("to"), e.value}}).to;
            change(next);
        });
        bar.child(std::move(fromField)).child(std::move(toField));
        Node wrap = el(QStringLiteral("div")).cls(QStringLiteral("history-filters__wrap")).child(std::move(bar));
        // The hint appears only when the member read failed for a user who holds the members-read
        // permission.
        if (m_membersFailed && m_ctx.can(kMembersRead))
            wrap.child(el(QStringLiteral("p")).cls(QStringLiteral("form-hint")).attr(QStringLiteral("role"), QStringLiteral("status"))
                           .add(QStringLiteral("Üye filtresi tam yüklenemedi. Görünen kayıtlardaki kullanıcılarla filtreleyebilirsiniz.")));
        return wrap;
    }

    std::vector<Column<HistoryEntry>> columns()
    {
        return {
            {QStringLiteral("Tarih"), [](const HistoryEntry &e) { return ui::text(core::formatIstanbulDateTime(QJsonValue(e.occurredAt))); }, {}},
            {QStringLiteral("İşlemi yapan"), [](const HistoryEntry &e) { return ui::text(historyActorLabel(e)); }, {}},
            {QStringLiteral("İşlem"), [](const HistoryEntry &e) { return ui::text(historyActionLabel(e.action)); }, {}},
            {QStringLiteral("Kayıt"),
             [](const HistoryEntry &e) {
                 return el(QStringLiteral("div")).cls(QStringLiteral("action-row__record"))
                     .child(el(QStringLiteral("span")).cls(QStringLiteral("action-row__title")).add(e.title.isEmpty() ? QStringLiteral("—") : e.title))
                     .child(el(QStringLiteral("span")).cls(QStringLiteral("action-row__detail"))
                                .add(historyEntityLabel(e.entityType) + (e.entityId.isEmpty() ? QString() : QStringLiteral(" · #") + e.entityId)));
             },
             {}},
            {QStringLiteral("Açıklama"),
             [](const HistoryEntry &e) {
                 return el(QStringLiteral("span")).cls(QStringLiteral("history-description")).add(e.description.trimmed().isEmpty() ? QStringLiteral("—") : e.description);
             },
             {}},
            {QStringLiteral("İncele"),
             [this](const HistoryEntry &e) {
                 // Entries without a link show a dash in place of the link.
                 if (e.href.isEmpty())
                     return ui::text(QStringLiteral("—"));
                 Node link = dashboardLink(m_ctx, QStringLiteral("İlgili kaydı aç"), e.href, QStringLiteral("row-link"));
                 // The accessible name adds the entry's title, or the entity label when the title
                 // is empty.
                 link.attr(QStringLiteral("aria-label"), QStringLiteral("İlgili kaydı aç: ") + (e.title.isEmpty() ? historyEntityLabel(e.entityType) : e.title));
                 return link;
             },
             QStringLiteral("actions")},
        };
    }

    Node pager()
    {
        // The page count is clamped to 1..kHistoryMaxPage, e.g. totalPages 0 shows as 1.
        const int count = std::min(kHistoryMaxPage, std::max(1, m_page->meta.totalPages));
        const int current = m_filters.page;
        // turn builds one click handler per target page; go keeps every filter and changes only
        // the page.
        auto turn = [this](int page) {
            return [this, page](const ui::Event &) {
                HistoryFilters next = m_filters;
                next.page = page;
                go(next);
            };
        };
        // Both buttons are disabled while loading; Previous is also disabled on page 1 and Next on
        // the last counted page.
        return el(QStringLiteral("nav")).cls(QStringLiteral("pager")).attr(QStringLiteral("aria-label"), QStringLiteral("Sayfalama"))
            .child(el(QStringLiteral("p")).cls(QStringLiteral("pager__total")).add(core::formatNumber(double(m_page->meta.total)) + QStringLiteral(" kayıt")))
            .child(el(QStringLiteral("p")).cls(QStringLiteral("pager__page")).attr(QStringLiteral("aria-live"), QStringLiteral("polite"))
                       .add(QStringLiteral("Sayfa %1 / %2").arg(current).arg(count)))
            .child(el(QStringLiteral("div")).cls(QStringLiteral("pager__buttons"))
                       .child(button(QStringLiteral("Önceki"), turn(current - 1), buttonOptions(ButtonKind::Secondary, current <= 1 || m_loading, {}, true)))
                       .child(button(QStringLiteral("Sonraki"), turn(current + 1), buttonOptions(ButtonKind::Secondary, current >= count || m_loading, {}, true))));
    }

    DashboardContext m_ctx;
    HistoryFilters m_filters;
    std::optional<HistoryPage> m_page;
    QString m_cursorOwner;
    QHash<int, QString> m_cursors; // page → the cursor to read it with
    QJsonArray m_members;
    bool m_membersFailed = false;
    bool m_loading = false, m_failed = false;
    QString m_error;
    // Compared by run to discard replies from loads that a newer one has superseded.
    int m_generation = 0;
    core::TimerHandle m_poll;
    // Coroutines hold weak pointers to this; once the screen is destroyed they expire and the
    // coroutines stop before touching it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

std::unique_ptr<ui::Screen> makeHistoryScreen(DashboardContext ctx, ui::Location location)
{
    // The location is parsed in the constructor, which also starts the first load and the poll
    // when access allows.
    return std::make_unique<HistoryScreen>(std::move(ctx), location);
}

} // namespace norvak::dashboard
