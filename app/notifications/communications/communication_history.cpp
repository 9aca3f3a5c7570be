// "İletişim Geçmişi": deliveries and portal messages of the office in one list, filtered by
// channel, case, client and status; the filters live in the address.
#include "app/notifications/communications/communication_screens.h"

#include "app/core/format/formatters.h"
#include "app/core/format/labels.h"
#include "app/core/format/turkish_text.h"
#include "app/notifications/communications/delivery_service.h"
#include "app/notifications/events/event_model.h"
#include "app/records/directories.h"
#include "app/records/records_context.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/paged_list.h"
#include "app/ui/components/tabs.h"
#include "app/ui/view_host.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrlQuery>

namespace norvak::notifications {

namespace {

using namespace ui::components;
using ui::el;
using ui::Node;

// Period of the background reload started in the constructor: 60 × 1000 ms, so the timeline is
// fetched again once a minute while the screen exists.
constexpr int kHistoryRefreshMs = 60 * 1000;

// Tabs in display order. The empty key is the "all" tab, which render and the tab handler
// translate to and from the string "all", and readAddress accepts only the non-empty keys of this
// list as a channel.
const std::vector<std::pair<QString, QString>> &channelTabs()
{
    static const std::vector<std::pair<QString, QString>> tabs{
        {QString(), QStringLiteral("Tümü")},
        {QStringLiteral("WHATSAPP"), QStringLiteral("WhatsApp")},
        {QStringLiteral("SMS"), QStringLiteral("SMS")},
        {QStringLiteral("EMAIL"), QStringLiteral("E-posta")},
        {QStringLiteral("PORTAL"), QStringLiteral("Portal")},
        {QStringLiteral("VOICE"), QStringLiteral("Sesli arama")},
    };
    return tabs;
}

// Ids from the address: digits without a leading zero, within the safe range.
QString addressId(const QString &value)
{
    // The first digit must be 1–9 and there may be at most 16 digits. So "", "0", "007" and "-5"
    // all give an empty string, while "42" passes on to the numeric check.
    static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{0,15}$"));
    if (!digits.match(value).hasMatch())
        return {};
    bool ok = false;
    // Sixteen digits can still exceed the bound, so the value is parsed and compared as well. A
    // failed parse or a larger number gives an empty string, and in-range input is returned
    // unchanged as text.
    const qint64 n = value.toLongLong(&ok);
    return ok && n <= 9007199254740991LL ? value : QString();
}

QString historyStatusLabel(const QString &status)
{
    // These labels belong to the history list only. A status not in this table falls through to
    // notificationStatusLabel.
    static const QHash<QString, QString> labels{
        {QStringLiteral("RECEIVED"), QStringLiteral("Müvekkilden alındı")},
        {QStringLiteral("PENDING"), QStringLiteral("Gönderim bekliyor")},
        {QStringLiteral("UNKNOWN"), QStringLiteral("Sonuç doğrulanamadı")},
        {QStringLiteral("RETRYABLE_FAILED"), QStringLiteral("Gönderim başarısız · Yeniden denenebilir")},
        {QStringLiteral("PERMANENT_FAILED"), QStringLiteral("Gönderim başarısız")},
        {QStringLiteral("WAITING_FOR_CONTACT"), QStringLiteral("İletişim bilgisi bekliyor")},
        {QStringLiteral("WAITING_FOR_CHANNEL"), QStringLiteral("Kanal etkinleştirilmeyi bekliyor")},
        {QStringLiteral("SENDING"), QStringLiteral("Gönderiliyor")},
        {QStringLiteral("ACCEPTED"), QStringLiteral("Gönderildi · teslim doğrulanmadı")},
        {QStringLiteral("DELIVERED"), QStringLiteral("Teslim edildi")},
        {QStringLiteral("PROVIDER_QUEUED"), QStringLiteral("Sağlayıcı sırasında")},
    };
    if (labels.contains(status))
        return labels.value(status);
    return notificationStatusLabel(status);
}

Tone historyStatusTone(const QString &status)
{
    // Order matters. RECEIVED and UNKNOWN are decided before isFailedStatus and isWaitingStatus
    // run, so they keep Neutral and Info whatever those helpers say. A status no branch matches,
    // such as DELIVERED, ends as Success.
    if (status == QLatin1String("RECEIVED"))
        return Tone::Neutral;
    if (status == QLatin1String("UNKNOWN"))
        return Tone::Info;
    if (isFailedStatus(status))
        return Tone::Danger;
    if (status == QLatin1String("CANCELLED") || status == QLatin1String("SUPPRESSED"))
        return Tone::Neutral;
    if (isWaitingStatus(status) || status == QLatin1String("SENDING"))
        return Tone::Info;
    return Tone::Success;
}

QString historyChannelLabel(const QString &channel)
{
    // PORTAL and VOICE get their own labels here; every other channel uses core::channelLabel.
    if (channel == QLatin1String("PORTAL"))
        return QStringLiteral("Portal");
    if (channel == QLatin1String("VOICE"))
        return QStringLiteral("Sesli arama");
    return core::channelLabel(channel);
}

class CommunicationHistoryScreen final : public ui::Screen {
public:
    // m_tabs and m_list are built from m_ctx's view and timers, so m_ctx must be declared before
    // them. The list's matcher captures this and delegates to matches().
    CommunicationHistoryScreen(NotificationsContext ctx, const ui::Location &location)
        : m_ctx(std::move(ctx)), m_tabs(*m_ctx.view, QStringLiteral("history-tabs")),
          m_list(*m_ctx.view, *m_ctx.timers, QStringLiteral("history-list"),
                 [this](const TimelineItem &item, const QString &search, const QMap<QString, QString> &filters) {
                     return matches(item, search, filters);
                 })
    {
        // The address is read before anything loads, so the tab, the list filters and m_written
        // already hold its values when the first items arrive.
        readAddress(location);
        m_tabs.onChange = [this](const QString &key) {
            // The tab key "all" maps back to an empty channel. A tab change rewrites the address
            // and refilters the items already held, without fetching again.
            m_channel = key == QLatin1String("all") ? QString() : key;
            writeAddress();
            apply();
        };
        // Without the read permission, an organization and a user, nothing loads and no timer
        // starts; render shows the access notice instead.
        if (!allowed())
            return;
        load();
        loadNames();
        m_refresh = m_ctx.timers->start(
            kHistoryRefreshMs, [this] { load(); }, true);
    }

    // Clears the shared flag, so coroutines and queued calls still pending after destruction see
    // false and return before touching this object.
    ~CommunicationHistoryScreen() override { *m_alive = false; }

    // A new address only re-reads the filters and refilters the held items; it does not fetch.
    void locationChanged(const ui::RouteContext &context) override
    {
        readAddress(context.location);
        apply();
    }

    Node render() override
    {
        Node page = el(QStringLiteral("div")).cls(QStringLiteral("page history-page"));
        page.child(
            pageHeader(QStringLiteral("Müvekkil iletişimi"), QStringLiteral("İletişim Geçmişi"), {},
                       QStringLiteral("Bilgilendirmeleri ve portal üzerinden gelen mesajları dosya, müvekkil ve kanal "
                                      "bazında takip edin.")));
        if (!allowed()) {
            page.child(notice(Tone::Warning, QStringLiteral("Erişim gerekli"),
                              QStringLiteral("Aktif bir büro ve bilgilendirme okuma yetkisi gerekiyor.")));
            return page;
        }
        std::vector<TabItem> tabs;
        for (const auto &[key, label] : channelTabs())
            tabs.push_back({key.isEmpty() ? QStringLiteral("all") : key, label, {}});
        // m_written is the filter string last read from or written to the address. A difference
        // here means a filter was changed in the list's own controls.
        if (addressFilters() != m_written) {
            // A filter picked in the list: the address follows (after this render).
            m_written = addressFilters();
            // Queued so that the address replace runs after render returns. The weak pointer and
            // the flag skip it if the screen is gone by then. m_written was updated just above, so
            // the renders that follow do not queue it again.
            QMetaObject::invokeMethod(
                m_ctx.view,
                [alive = std::weak_ptr<bool>(m_alive), this] {
                    if (const auto here = alive.lock(); here && *here)
                        writeAddress();
                },
                Qt::QueuedConnection);
        }
        page.child(m_tabs.render(QStringLiteral("Kanal"), tabs, body()));
        return page;
    }

private:
    bool allowed() const
    {
        // organizationId and userId are callables. Each must be set and must return a truthy
        // value.
        return m_ctx.can(kCommunicationsRead) && m_ctx.organizationId && m_ctx.organizationId() && m_ctx.userId &&
               m_ctx.userId();
    }

    void readAddress(const ui::Location &location)
    {
        const QString channel = location.queryValue(QStringLiteral("channel"));
        // Only a value equal to a non-empty tab key is kept. Anything else, a lowercase "sms"
        // included, leaves the channel empty, which means all channels.
        m_channel.clear();
        for (const auto &[key, label] : channelTabs())
            if (!key.isEmpty() && key == channel)
                m_channel = key;
        m_list.setFilter(QStringLiteral("caseId"), addressId(location.queryValue(QStringLiteral("caseId"))));
        m_list.setFilter(QStringLiteral("clientId"), addressId(location.queryValue(QStringLiteral("clientId"))));
        const QString status = location.queryValue(QStringLiteral("status"));
        // A status must be 1–40 uppercase letters or underscores; any other value sets an empty
        // status filter.
        static const QRegularExpression statusForm(QStringLiteral("^[A-Z_]{1,40}$"));
        m_list.setFilter(QStringLiteral("status"), statusForm.match(status).hasMatch() ? status : QString());
        m_tabs.select(m_channel.isEmpty() ? QStringLiteral("all") : m_channel);
        // Recording what was just read means the next render finds no difference and does not
        // write the same address back.
        m_written = addressFilters();
    }

    QString addressFilters() const
    {
        // One comparable string joined with '|'. For example, channel SMS, case 12, no client and
        // status PENDING give "SMS|12||PENDING".
        return m_channel + u'|' + m_list.filter(QStringLiteral("caseId")) + u'|' +
               m_list.filter(QStringLiteral("clientId")) + u'|' + m_list.filter(QStringLiteral("status"));
    }

    // The tab and the filters go into the address, replacing the entry.
    void writeAddress()
    {
        // Updated before the replace so render sees the address as current and does not queue a
        // second write.
        m_written = addressFilters();
        QUrlQuery query;
        if (!m_channel.isEmpty())
            query.addQueryItem(QStringLiteral("channel"), m_channel);
        // Empty filters are left out, so with no channel and no filters the path carries no '?' at
        // all.
        for (const char *key : {"caseId", "clientId", "status"}) {
            const QString value = m_list.filter(QLatin1String(key));
            if (!value.isEmpty())
                query.addQueryItem(QLatin1String(key), value);
        }
        const QString q = query.query(QUrl::FullyEncoded);
        // replace is optional. Without it the address stays as it is, yet m_written still records
        // the filters.
        if (m_ctx.replace)
            m_ctx.replace(QStringLiteral("/app/communication-timeline") + (q.isEmpty() ? QString() : u'?' + q));
    }

    void load()
    {
        m_loading = true;
        // Each load takes a new generation. A response that arrives after a newer load started no
        // longer matches and is dropped, so a slow older answer cannot overwrite newer items.
        const quint64 generation = ++m_generation;
        m_ctx.view->invalidate();
        // A coroutine lambda invoked at once. It holds the raw pointer plus its own copy of the
        // alive flag, because the screen may be destroyed while the request is awaited.
        [](CommunicationHistoryScreen *self, std::shared_ptr<bool> alive, quint64 generation) -> QCoro::Task<> {
            std::optional<std::vector<TimelineItem>> items;
            QString error;
            try {
                DeliveryService &deliveries = *self->m_ctx.deliveries;
                items = co_await deliveries.timelineAll();
            } catch (const core::ApiError &e) {
                // An API error with an empty user message gets the generic kTimelineFailed text,
                // as does any other exception.
                error = e.userMessage().isEmpty() ? kTimelineFailed : e.userMessage();
            } catch (const std::exception &) {
                error = kTimelineFailed;
            }
            // The alive flag is checked first, because self->m_generation may only be read while
            // the screen still exists.
            if (!*alive || generation != self->m_generation)
                co_return;
            self->m_loading = false;
            // On failure the previous items and m_loaded are kept. body shows the error state only
            // before a first success, so a failed minute refresh leaves the old list on screen.
            if (items) {
                self->m_items = std::move(*items);
                self->m_loaded = true;
                self->m_error.clear();
                self->apply();
            } else {
                self->m_error = error;
            }
            self->m_ctx.view->invalidate();
        }(this, m_alive, generation);
    }

    void loadNames()
    {
        [](CommunicationHistoryScreen *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
            const NotificationsContext ctx = self->m_ctx;
            QJsonArray clients, cases;
            // Each directory is awaited in its own try. A failure leaves that array empty and the
            // other directory is still used; clientName and caseLabel then fall back to the
            // display helpers.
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
            // Only the alive flag guards this coroutine; there is no generation check.
            if (!*alive)
                co_return;
            // Ids may arrive as JSON numbers or strings. Numbers go through qint64, so 12.0
            // becomes "12" and matches the string ids of timeline items and of the address.
            auto idOf = [](const QJsonObject &o) {
                const QJsonValue v = o.value(QLatin1String("id"));
                return v.isDouble() ? QString::number(qint64(v.toDouble())) : v.toString();
            };
            // The option lists are rebuilt on every call, but the name and label hashes are only
            // added to.
            self->m_clientOptions.clear();
            for (const QJsonValue &v : clients) {
                const QJsonObject o = v.toObject();
                self->m_clientNames.insert(idOf(o), records::clientName(o));
                self->m_clientOptions.push_back({idOf(o), records::clientName(o)});
            }
            self->m_caseOptions.clear();
            for (const QJsonValue &v : cases) {
                const QJsonObject o = v.toObject();
                const QString number = records::caseShortLabel(o);
                const QString court = o.value(QLatin1String("court")).toString().trimmed();
                self->m_caseLabels.insert(idOf(o), number);
                // An option reads "number · court" when a court is present, and just the short
                // number otherwise.
                self->m_caseOptions.push_back(
                    {idOf(o), court.isEmpty() ? number : number + QStringLiteral(" · ") + court});
            }
            // Re-setting the items makes matches() run again, so a search now also finds items by
            // the loaded names.
            self->apply();
        }(this, m_alive);
    }

    QString clientName(const QString &id) const
    {
        if (id.isEmpty())
            return QStringLiteral("Müvekkil bağlantısı yok");
        const QString known = m_clientNames.value(id).trimmed();
        // Falls back to clientDisplayName when the directory has no non-blank name for this id.
        return known.isEmpty() ? clientDisplayName(m_ctx, id) : known;
    }
    QString caseLabel(const QString &id) const
    {
        if (id.isEmpty())
            return QStringLiteral("Dosyasız bilgilendirme");
        const QString known = m_caseLabels.value(id).trimmed();
        return known.isEmpty() ? caseDisplayLabel(m_ctx, id) : known;
    }

    // Filters are exact string comparisons. The search runs against the shown labels, not raw
    // codes, so typing a Turkish status label finds items with that status.
    bool matches(const TimelineItem &item, const QString &search, const QMap<QString, QString> &filters) const
    {
        // The channel is not one of the list's filters; it is read from m_channel here.
        if (!m_channel.isEmpty() && item.channel != m_channel)
            return false;
        if (filters.contains(QStringLiteral("caseId")) && item.caseId != filters.value(QStringLiteral("caseId")))
            return false;
        if (filters.contains(QStringLiteral("clientId")) && item.clientId != filters.value(QStringLiteral("clientId")))
            return false;
        if (filters.contains(QStringLiteral("status")) && item.status != filters.value(QStringLiteral("status")))
            return false;
        if (search.isEmpty())
            return true;
        return core::matchesSearch(search, {caseLabel(item.caseId), clientName(item.clientId),
                                            historyChannelLabel(item.channel), historyStatusLabel(item.status)});
    }

    void apply()
    {
        // The full item set is handed over; the list narrows it through matches().
        m_list.setItems(m_items);
        m_ctx.view->invalidate();
    }

    std::vector<ListFilter> filters()
    {
        // Copies, so an option added for the current selection does not stay in m_caseOptions or
        // m_clientOptions.
        std::vector<Option> cases = m_caseOptions;
        std::vector<Option> clients = m_clientOptions;
        // Adds an option for a selected id the directory lacks, so the control can still show the
        // selection. For example, a caseId 12 with no directory entry shows as "Dosya #12".
        auto ensure = [](std::vector<Option> &options, const QString &id, const QString &label) {
            if (id.isEmpty())
                return;
            for (const Option &o : options)
                if (o.value == id)
                    return;
            options.push_back({id, label});
        };
        ensure(cases, m_list.filter(QStringLiteral("caseId")),
               QStringLiteral("Dosya #") + m_list.filter(QStringLiteral("caseId")));
        ensure(clients, m_list.filter(QStringLiteral("clientId")),
               QStringLiteral("Müvekkil #") + m_list.filter(QStringLiteral("clientId")));
        // Status options come only from statuses present in the loaded items, in first-seen order,
        // without duplicates or empty values.
        std::vector<Option> statuses;
        QSet<QString> seen;
        for (const TimelineItem &item : m_items)
            if (!item.status.isEmpty() && !seen.contains(item.status)) {
                seen.insert(item.status);
                statuses.push_back({item.status, historyStatusLabel(item.status)});
            }
        ensure(statuses, m_list.filter(QStringLiteral("status")),
               historyStatusLabel(m_list.filter(QStringLiteral("status"))));
        return {{QStringLiteral("caseId"), QStringLiteral("Dosya"), cases},
                {QStringLiteral("clientId"), QStringLiteral("Müvekkil"), clients},
                {QStringLiteral("status"), QStringLiteral("Durum"), statuses}};
    }

    Node body()
    {
        // The error state replaces the list only before the first successful load; its retry
        // action calls load again.
        if (!m_error.isEmpty() && !m_loaded)
            return errorState(QStringLiteral("İletişim geçmişi yüklenemedi"), m_error,
                              [this](const ui::Event &) { load(); });
        if (!m_loaded)
            return loadingState(QStringLiteral("İletişim geçmişi yükleniyor…"));
        ListTexts texts;
        texts.caption = QStringLiteral("İletişim geçmişi");
        texts.searchPlaceholder = QStringLiteral("Dosya, müvekkil, kanal veya durum ara");
        const bool voice = m_channel == QLatin1String("VOICE");
        // The VOICE tab gets its own empty text, and the filtered-empty text is made the same as
        // emptyAll.
        texts.emptyAll =
            voice ? QStringLiteral("Henüz gerçekleşmiş bir sesli arama kaydı bulunmuyor.")
                  : QStringLiteral(
                        "Dosya, müvekkil veya kanal seçimini değiştirerek diğer kayıtları inceleyebilirsiniz.");
        texts.emptyFiltered = texts.emptyAll;
        const std::vector<Column<TimelineItem>> columns{
            {QStringLiteral("Tarih"),
             [](const TimelineItem &i) {
                 // The date column shows createdAt, or sentAt when createdAt is empty.
                 return Node(el(QStringLiteral("span"))
                                 .cls(QStringLiteral("history-date"))
                                 .add(core::formatIstanbulDateTime(
                                     QJsonValue(i.createdAt.isEmpty() ? i.sentAt : i.createdAt))));
             },
             {}},
            {QStringLiteral("Dosya / müvekkil"),
             [this](const TimelineItem &i) {
                 return Node(el(QStringLiteral("div"))
                                 .cls(QStringLiteral("cell-who"))
                                 .child(el(QStringLiteral("span")).add(caseLabel(i.caseId)))
                                 .child(el(QStringLiteral("span"))
                                            .cls(QStringLiteral("cell-who__case"))
                                            .add(clientName(i.clientId))));
             },
             {}},
            {QStringLiteral("Kanal"),
             [](const TimelineItem &i) { return Node(el(QStringLiteral("span")).add(historyChannelLabel(i.channel))); },
             {}},
            {QStringLiteral("Durum"),
             [](const TimelineItem &i) {
                 return statusChip(historyStatusLabel(i.status), historyStatusTone(i.status));
             },
             {}},
            {QStringLiteral("Süreç"),
             [](const TimelineItem &i) {
                 Node cell = el(QStringLiteral("div")).cls(QStringLiteral("cell-steps"));
                 int n = 0;
                 // Blank timestamps are skipped. n counts the steps shown, and a dash stands in
                 // when there are none.
                 auto step = [&cell, &n](const QString &label, const QString &at) {
                     if (at.trimmed().isEmpty())
                         return;
                     cell.child(el(QStringLiteral("p")).add(label + core::formatIstanbulDateTime(QJsonValue(at))));
                     ++n;
                 };
                 step(QStringLiteral("Avukat onay kaydı: "), i.approvedAt);
                 step(QStringLiteral("Gönderim: "), i.sentAt);
                 step(QStringLiteral("Teslim: "), i.deliveredAt);
                 if (n == 0)
                     cell.child(el(QStringLiteral("span")).add(QStringLiteral("—")));
                 return cell;
             },
             {}},
            {QStringLiteral("İşlemler"), [this](const TimelineItem &i) { return actions(i); },
             QStringLiteral("actions")},
        };
        // aria-busy reports a reload in progress while the previous rows stay visible.
        Node box = el(QStringLiteral("div"))
                       .attr(QStringLiteral("aria-busy"), m_loading ? QStringLiteral("true") : QStringLiteral("false"));
        const auto list = filters();
        // When nothing matches, the controls are still drawn if there are items or an active
        // query, so filters can be cleared. With no items and no query, only the empty state
        // appears.
        if (m_list.filtered().empty()) {
            if (!m_items.empty() || m_list.hasQuery())
                box.child(m_list.renderControls(list, texts));
            box.child(emptyState(texts.emptyAll, {}, QStringLiteral("Bu filtrelerde iletişim kaydı yok")));
            return box;
        }
        // Rows are keyed by TimelineItem::key().
        box.child(m_list.render(texts, list, columns, [](const TimelineItem &i) { return i.key(); }));
        return box;
    }

    Node actions(const TimelineItem &item)
    {
        // Delivery rows link to their detail page only when the id passes addressId. Other sources
        // link to their case when they have one, with a different label for PORTAL. Every other
        // row gets a dash.
        if (item.source == QLatin1String("DELIVERY")) {
            const QString id = addressId(item.id);
            if (!id.isEmpty())
                return appLink(m_ctx, QStringLiteral("Bilgilendirme ayrıntısı"),
                               QStringLiteral("/app/communications/") + id);
        } else if (!item.caseId.isEmpty()) {
            return appLink(m_ctx,
                           item.source == QLatin1String("PORTAL") ? QStringLiteral("Dosyayı incele")
                                                                  : QStringLiteral("Dosyayı aç"),
                           QStringLiteral("/app/cases/") + item.caseId);
        }
        return el(QStringLiteral("span")).add(QStringLiteral("—"));
    }

    NotificationsContext m_ctx;
    Tabs m_tabs;
    LocalPagedList<TimelineItem> m_list;
    QString m_channel;
    // Compared with addressFilters() in render to decide whether the address must be rewritten.
    QString m_written; // the filters the address holds
    std::vector<TimelineItem> m_items;
    bool m_loading = false, m_loaded = false;
    QString m_error;
    QHash<QString, QString> m_clientNames, m_caseLabels;
    std::vector<Option> m_clientOptions, m_caseOptions;
    // Increased by each load; a coroutine's result is applied only while its generation is still
    // current.
    quint64 m_generation = 0;
    core::TimerHandle m_refresh;
    // Shared with the coroutines and queued calls, which check it before touching the screen; the
    // destructor sets it to false.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

// The screen type lives in an anonymous namespace, so callers reach it only through this factory
// as a ui::Screen.
std::unique_ptr<ui::Screen> makeCommunicationHistoryScreen(NotificationsContext ctx, ui::Location location)
{
    return std::make_unique<CommunicationHistoryScreen>(std::move(ctx), location);
}

} // namespace norvak::notifications
