/*
 * Builds the client screens: a server-paged list with an archive confirmation, a detail page, the
 * create and edit form, and a quick-add dialog. The detail page shows a summary, linked cases,
 * assignments, a timeline and an editable notification-preferences panel. Each screen keeps its
 * state in members, renders it into a Node tree, and calls view->invalidate after a change.
 * Service calls run in coroutines that hold a copy of RecordsContext and a weak_ptr to m_alive, so
 * after the screen is destroyed they still refresh the snapshot or navigate but write no member.
 * Generation counters drop answers from older loads, and WorkspaceDataChanged events reload the
 * list and the detail page.
 */
#include "app/records/clients/client_screens.h"

#include "app/core/format/contact.h"
#include "app/core/format/formatters.h"
#include "app/core/format/labels.h"
#include "app/records/assignment_card.h"
#include "app/records/record_loader.h"
#include "app/ui/components/action.h"
#include "app/ui/components/paged_list.h"
#include "app/ui/components/toast.h"
#include "app/ui/view_host.h"

namespace norvak::records {

using namespace ui::components;
using ui::el;
using ui::Node;

// Collapses runs of whitespace, takes the first word as the first name and the rest as the last
// name, and uses JSON null for a missing part. "Ayşe  Nur Yılmaz" gives ("Ayşe", "Nur Yılmaz"),
// "Ayşe" gives ("Ayşe", null), and a blank string gives (null, null).
std::pair<QJsonValue, QJsonValue> splitFullName(const QString &fullName)
{
    const QStringList words = fullName.simplified().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return {QJsonValue::Null, QJsonValue::Null};
    const QString rest = words.mid(1).join(u' ');
    return {words.first(), rest.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(rest)};
}

// The first channel switched on, in core::kChannels order, wins. With none on, a known existing
// value is kept; otherwise the result is EMAIL when an address was typed, else SMS. All off, an
// empty existing value and no email give SMS.
QString preferredChannelFor(const ChannelSet &channels, const QString &existing, bool hasEmail)
{
    for (const QString &channel : core::kChannels) {
        if (channels.get(channel))
            return channel;
    }
    if (core::kChannels.contains(existing))
        return existing;
    return hasEmail ? QStringLiteral("EMAIL") : QStringLiteral("SMS");
}

namespace {

// Permission keys passed to access.can for editing, archiving and creating clients.
const QString kClientUpdate = QStringLiteral("NORVAK_CLIENTS_UPDATE");
const QString kClientDelete = QStringLiteral("NORVAK_CLIENTS_DELETE");
const QString kClientCreate = QStringLiteral("NORVAK_CLIENTS_CREATE");
// Shown when an archive failure carries no user message of its own.
const QString kArchiveFailed = QStringLiteral("Müvekkil arşivlenemedi. Yetkinizi kontrol edip tekrar deneyin.");

// The href carries only the hash path. The click handler navigates through a copy of ctx.navigate,
// so the node holds no reference to ctx.
Node link(RecordsContext &ctx, const QString &label, const QString &path, const QString &cls = QStringLiteral("link"))
{
    return el(QStringLiteral("a"))
        .cls(cls)
        .attr(QStringLiteral("href"), u'#' + path)
        .on(QStringLiteral("click"), [nav = ctx.navigate, path](const ui::Event &) { nav(path); })
        .add(label);
}

QString errorText(const std::exception &error, const QString &fallback)
{
    // Only an ApiError with a non-empty user message supplies its own text. Any other exception,
    // or an ApiError without a message, gives the fallback.
    if (const auto *api = dynamic_cast<const core::ApiError *>(&error); api && !api->userMessage().isEmpty())
        return api->userMessage();
    return fallback;
}

// ---- list ------------------------------------------------------------------------------------

class ClientListScreen final : public ui::Screen {
public:
    explicit ClientListScreen(RecordsContext ctx)
        : m_ctx(std::move(ctx)), m_list(*m_ctx.view, *m_ctx.timers, QStringLiteral("client-list"),
                                        [service = m_ctx.service](PageQuery q) -> QCoro::Task<PageResult<QJsonObject>> {
                                            QMap<QString, QString> params = q.filters;
                                            params.insert(QStringLiteral("page"), QString::number(q.page));
                                            params.insert(QStringLiteral("limit"), QString::number(q.limit));
                                            params.insert(QStringLiteral("search"), q.search);
                                            const RecordPage page = co_await service->clientsPage(params);
                                            PageResult<QJsonObject> out;
                                            // Rows are kept as JSON objects; a non-object item
                                            // becomes an empty object.
                                            for (const QJsonValue &v : page.items)
                                                out.items.push_back(v.toObject());
                                            out.total = page.total;
                                            out.totalPages = page.totalPages;
                                            co_return out;
                                        }),
          m_confirm(*m_ctx.view, QStringLiteral("client-archive-confirm"))
    {
        // Any workspace data change reloads the current page. The subscription lives in m_changed
        // and ends with the screen.
        m_changed =
            m_ctx.bus->subscribe<WorkspaceDataChanged>([this](const WorkspaceDataChanged &) { m_list.reload(); });
        m_list.start();
    }

    Node render() override
    {
        // Access is read again on every render, so the buttons and action columns follow the
        // current permissions each time.
        const core::WorkspaceAccess access = m_ctx.access();
        std::vector<Node> actions;
        if (access.can(kClientCreate))
            actions.push_back(linkButton(
                QStringLiteral("Yeni Müvekkil"), QStringLiteral("#/app/clients/new"),
                [this](const ui::Event &) { m_ctx.navigate(QStringLiteral("/app/clients/new")); },
                buttonOptions(ButtonKind::Primary)));
        Node page = el(QStringLiteral("section")).cls(QStringLiteral("page records-page"));
        page.child(pageHeader(QStringLiteral("Müvekkil yönetimi"), QStringLiteral("Müvekkiller"), std::move(actions)));
        if (!m_archiveError.isEmpty())
            page.child(notice(Tone::Danger, m_archiveError));
        ListTexts texts;
        texts.loading = QStringLiteral("Müvekkiller yükleniyor…");
        texts.errorTitle = QStringLiteral("Müvekkiller yüklenemedi");
        texts.emptyAll = QStringLiteral("Henüz müvekkil bulunmuyor.");
        texts.emptyFiltered = QStringLiteral("Aramanıza uygun müvekkil bulunamadı.");
        texts.caption = QStringLiteral("Müvekkiller");
        std::vector<ListFilter> filters{
            {QStringLiteral("status"),
             QStringLiteral("Durum"),
             {{QStringLiteral("ACTIVE"), QStringLiteral("Aktif")},
              {QStringLiteral("PASSIVE"), QStringLiteral("Pasif")}}},
            {QStringLiteral("preferredLanguage"), QStringLiteral("Dil"), {}},
        };
        // Language options are appended to filters[1], which relies on the language filter being
        // second in the list above.
        for (const QString &lang : core::kNotificationLanguages)
            filters[1].options.push_back({lang, core::languageLabel(lang)});
        const bool canEdit = access.can(kClientUpdate);
        // Archiving needs both the manager role and the delete permission; editing needs only the
        // update permission.
        const bool canArchive = access.manager() && access.can(kClientDelete);
        std::vector<Column<QJsonObject>> columns{
            {QStringLiteral("Ad Soyad"),
             [this](const QJsonObject &c) {
                 // The name links to the detail route, and the native name, when present, is added
                 // beneath it.
                 const QString id = idText(c.value(QLatin1String("id")));
                 Node cell = el(QStringLiteral("div"))
                                 .cls(QStringLiteral("cell-name"))
                                 .child(link(m_ctx, clientName(c), QStringLiteral("/app/clients/") + id));
                 const QString native = c.value(QLatin1String("nativeName")).toString();
                 if (!native.isEmpty())
                     cell.child(el(QStringLiteral("span")).cls(QStringLiteral("cell-sub")).add(native));
                 return cell;
             },
             {}},
            {QStringLiteral("Dil"),
             [](const QJsonObject &c) {
                 return ui::text(core::languageLabel(c.value(QLatin1String("preferredLanguage")).toString()));
             },
             {}},
            {QStringLiteral("Aktif dava"),
             [](const QJsonObject &c) {
                 // A missing activeCases value shows as 0.
                 return ui::text(core::formatNumber(c.value(QLatin1String("activeCases")).toDouble(0)));
             },
             QStringLiteral("num")},
            {QStringLiteral("Son bilgilendirme"),
             [](const QJsonObject &c) {
                 const QJsonValue last = c.value(QLatin1String("lastCommunication"));
                 // Only a non-empty string is formatted as an Istanbul date and time; null,
                 // missing or empty shows the no-contact text.
                 return ui::text(last.isString() && !last.toString().isEmpty() ? core::formatIstanbulDateTime(last)
                                                                               : QStringLiteral("Henüz iletişim yok"));
             },
             {}},
            {QStringLiteral("Sorumlu avukat"),
             [](const QJsonObject &c) {
                 // A blank or whitespace-only lawyer name shows as unassigned.
                 const QString lawyer = c.value(QLatin1String("lawyer")).toString().trimmed();
                 return ui::text(lawyer.isEmpty() ? QStringLiteral("Atanmamış") : lawyer);
             },
             {}},
            {QStringLiteral("İşlemler"),
             [this, canEdit, canArchive](const QJsonObject &c) {
                 const QString id = idText(c.value(QLatin1String("id")));
                 const QString name = clientName(c);
                 Node row = el(QStringLiteral("div")).cls(QStringLiteral("row-actions"));
                 ButtonOptions detail = buttonOptions(ButtonKind::Ghost, false, {}, true);
                 detail.ariaLabel = name + QStringLiteral(" detayı");
                 row.child(linkButton(
                     QStringLiteral("Detay"), QStringLiteral("#/app/clients/") + id,
                     [this, id](const ui::Event &) { m_ctx.navigate(QStringLiteral("/app/clients/") + id); }, detail));
                 if (canEdit) {
                     ButtonOptions o = buttonOptions(ButtonKind::Ghost, false, {}, true);
                     o.ariaLabel = name + QStringLiteral(" düzenle");
                     row.child(linkButton(
                         QStringLiteral("Düzenle"), QStringLiteral("#/app/clients/%1/edit").arg(id),
                         [this, id](const ui::Event &) {
                             m_ctx.navigate(QStringLiteral("/app/clients/%1/edit").arg(id));
                         },
                         o));
                 }
                 if (canArchive) {
                     // The same key string is passed to m_confirm.ask in askArchive for this row.
                     ButtonOptions o =
                         buttonOptions(ButtonKind::Danger, false, QStringLiteral("client-archive-") + id, true);
                     o.ariaLabel = name + QStringLiteral(" sil");
                     row.child(button(
                         QStringLiteral("Sil"), [this, id, name](const ui::Event &) { askArchive(id, name); }, o));
                 }
                 return row;
             },
             QStringLiteral("actions")},
        };
        // Rows are keyed by client id.
        page.child(card(m_list.render(texts, filters, columns,
                                      [](const QJsonObject &c) { return idText(c.value(QLatin1String("id"))); })));
        page.child(m_confirm.render());
        return page;
    }

private:
    void askArchive(const QString &id, const QString &name)
    {
        ConfirmOptions o;
        o.title = QStringLiteral("Müvekkili arşivle");
        o.message = QStringLiteral("“%1” arşivlensin mi?").arg(name);
        o.confirmLabel = QStringLiteral("Arşivle");
        o.busyLabel = QStringLiteral("Arşivleniyor…");
        o.danger = true;
        m_confirm.ask(
            o,
            [this, id]() -> QCoro::Task<> {
                // Taken before the await. The snapshot refresh still runs after the screen is
                // gone, but the error is written only while the screen exists.
                const std::weak_ptr<bool> alive = m_alive;
                RecordsContext ctx = m_ctx;
                QString error;
                try {
                    co_await ctx.service->deleteClient(id);
                } catch (const std::exception &e) {
                    error = errorText(e, kArchiveFailed);
                }
                // A successful archive refreshes the whole snapshot.
                if (error.isEmpty())
                    ctx.snapshot->refreshAll();
                if (alive.expired())
                    co_return;
                // On success the error is empty, which clears the banner left by an earlier failed
                // attempt.
                m_archiveError = error;
                m_ctx.view->invalidate();
            },
            QStringLiteral("client-archive-") + id);
    }

    RecordsContext m_ctx;
    ServerPagedList<QJsonObject> m_list;
    ConfirmDialog m_confirm;
    // Shown above the list until the next archive attempt ends.
    QString m_archiveError;
    core::Subscription m_changed;
    // Only weak_ptrs to this flag leave the screen; their expiry tells coroutines that the screen
    // was destroyed.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// ---- preferences panel ------------------------------------------------------------------------

class PreferencesPanel {
public:
    // Edits one client's master switches and topic choices locally and sends them only on save.
    // m_save is given a callback that redraws the view.
    PreferencesPanel(RecordsContext ctx, QString clientId)
        : m_ctx(std::move(ctx)), m_id(std::move(clientId)), m_save([this] { m_ctx.view->invalidate(); })
    {
    }

    void load()
    {
        // Shows the loading state at once. The new generation makes an answer from any earlier
        // load be ignored.
        m_loading = true;
        m_failed = false;
        m_ctx.view->invalidate();
        run(++m_generation);
    }

    Node render(const QJsonObject &client)
    {
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("preferences"));
        body.child(el(QStringLiteral("p"))
                       .cls(QStringLiteral("muted"))
                       .add(QStringLiteral(
                           "Kanalların tamamı kapatılabilir. Açık kanallar yalnızca kayıtlı iletişim bilgisi olduğunda "
                           "kullanılabilir. Kapatılan kanala manuel veya toplu bilgilendirme de gönderilmez.")));
        // Until a load answers, only the loading or error state is shown, so the toggles never
        // show the defaultPreferences placeholder as if it were real.
        if (m_loading)
            return wrap(body.child(loadingState(QStringLiteral("Bildirim tercihleri yükleniyor…"))));
        if (m_failed)
            return wrap(body.child(errorState(QStringLiteral("Tercihler yüklenemedi"),
                                              QStringLiteral("Müvekkil bildirim servisine ulaşılamadı."),
                                              [this](const ui::Event &) { load(); })));
        // WhatsApp counts as reachable with either the phone or a separate WhatsApp number.
        const bool hasEmail = !client.value(QLatin1String("email")).toString().isEmpty();
        const bool hasPhone = !client.value(QLatin1String("phone")).toString().isEmpty();
        const bool hasWhatsapp = hasPhone || !client.value(QLatin1String("whatsappPhone")).toString().isEmpty();
        const bool busy = m_save.busy();
        Node channels = el(QStringLiteral("fieldset"))
                            .cls(QStringLiteral("fieldset"))
                            .child(el(QStringLiteral("legend")).add(QStringLiteral("Kanallar")));
        QStringList missing;
        for (const QString &channel : core::kChannels) {
            const bool contact = channel == QLatin1String("EMAIL") ? hasEmail
                                 : channel == QLatin1String("SMS") ? hasPhone
                                                                   : hasWhatsapp;
            const bool on = m_prefs.master(channel);
            // In the status text, missing contact data takes precedence over the switch.
            QString status = !contact ? QStringLiteral("Kayıtlı iletişim bilgisi yok")
                             : on     ? QStringLiteral("Etkin")
                                      : QStringLiteral("Kapalı");
            if (!contact)
                missing << QStringLiteral("%1 için iletişim bilgisi eklenmeli.").arg(core::channelLabel(channel));
            // A toggle is disabled when its channel has no contact data or a save is running.
            // Toggling changes only m_prefs until a save.
            channels.child(toggleField(
                QStringLiteral("pref-") + channel.toLower(), core::channelLabel(channel), on,
                [this, channel](const ui::Event &e) {
                    m_prefs.setMaster(channel, e.checked);
                    m_ctx.view->invalidate();
                },
                status, !contact || busy));
        }
        body.child(std::move(channels));
        Node topics = el(QStringLiteral("fieldset"))
                          .cls(QStringLiteral("fieldset"))
                          .child(el(QStringLiteral("legend")).add(QStringLiteral("Bildirim konuları")));
        for (const Topic &t : notificationTopics()) {
            // The checkbox shows topicEnabled, which ignores the master switches. Ticking or
            // clearing it rewrites the topic's defaults for all channels and drops its overrides.
            topics.child(checkboxField(
                QStringLiteral("pref-topic-") + t.key.toLower(), t.label, topicEnabled(m_prefs, t.key),
                [this, key = t.key](const ui::Event &e) {
                    setTopicEnabled(m_prefs, key, e.checked);
                    m_ctx.view->invalidate();
                },
                {}, busy));
        }
        body.child(std::move(topics));
        for (const QString &m : missing)
            body.child(el(QStringLiteral("p")).cls(QStringLiteral("field__hint")).add(m));
        if (!m_message.isEmpty())
            body.child(notice(m_messageOk ? Tone::Success : Tone::Danger, m_message));
        body.child(m_save.button(
            QStringLiteral("Tercihleri kaydet"), QStringLiteral("Kaydediliyor…"),
            [this]() -> QCoro::Task<> { co_await save(); }, buttonOptions(ButtonKind::Primary)));
        return wrap(std::move(body));
    }

private:
    Node wrap(Node body)
    {
        return el(QStringLiteral("section"))
            .cls(QStringLiteral("card preferences-card"))
            .attr(QStringLiteral("aria-labelledby"), QStringLiteral("pref-title"))
            .child(el(QStringLiteral("p")).cls(QStringLiteral("overline")).add(QStringLiteral("MÜVEKKİL İLETİŞİMİ")))
            .child(el(QStringLiteral("h2"))
                       .id(QStringLiteral("pref-title"))
                       .cls(QStringLiteral("card__title"))
                       .add(QStringLiteral("Bildirim tercihleri")))
            .child(std::move(body));
    }

    QCoro::Task<> run(quint64 generation)
    {
        // Reads without the cache, so the panel shows the service's current preferences. Any
        // failure just leaves prefs empty.
        const std::weak_ptr<bool> alive = m_alive;
        RecordsContext ctx = m_ctx;
        std::optional<ClientPreferences> prefs;
        try {
            prefs = co_await ctx.notifications->clientPreferences(m_id);
        } catch (...) {
        }
        // A newer load or a destroyed panel discards this answer.
        if (alive.expired() || generation != m_generation)
            co_return;
        m_loading = false;
        m_failed = !prefs;
        if (prefs)
            m_prefs = *prefs;
        m_ctx.view->invalidate();
    }

    // The preferences and id are copied before the await. On success the service's answer replaces
    // m_prefs, and updateClientPreferences also puts it in the cache.
    QCoro::Task<> save()
    {
        const std::weak_ptr<bool> alive = m_alive;
        RecordsContext ctx = m_ctx;
        const ClientPreferences prefs = m_prefs;
        const QString id = m_id;
        QString error;
        ClientPreferences saved;
        try {
            saved = co_await ctx.notifications->updateClientPreferences(id, prefs);
        } catch (const std::exception &e) {
            error = errorText(e, QStringLiteral("Bildirim tercihleri kaydedilemedi."));
        }
        // A save has no generation check; while m_save is busy, the toggles and checkboxes render
        // disabled.
        if (alive.expired())
            co_return;
        if (error.isEmpty()) {
            m_prefs = saved;
            m_message = QStringLiteral("Müvekkil bildirim tercihleri kaydedildi.");
            m_messageOk = true;
        } else {
            m_message = error;
            m_messageOk = false;
        }
        m_ctx.view->invalidate();
    }

    RecordsContext m_ctx;
    QString m_id;
    Action m_save;
    ClientPreferences m_prefs = defaultPreferences();
    bool m_loading = true;
    bool m_failed = false;
    QString m_message;
    bool m_messageOk = false;
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// ---- detail ----------------------------------------------------------------------------------

class ClientDetailScreen final : public ui::Screen {
public:
    // The loader fetches through the service and is also given a snapshot lookup for the same id.
    ClientDetailScreen(RecordsContext ctx, QString id)
        : m_ctx(std::move(ctx)), m_id(std::move(id)),
          m_loader(
              *m_ctx.view, m_id, [service = m_ctx.service](QString id) { return service->client(id); },
              [snapshot = m_ctx.snapshot](const QString &id) { return snapshot->findClient(id); }),
          m_assignments(m_ctx, RecordKind::Client, m_id), m_timeline(m_ctx, RecordKind::Client, m_id),
          m_preferences(m_ctx, m_id), m_confirm(*m_ctx.view, QStringLiteral("client-archive-confirm"))
    {
        // Each time the record loads, the assignment card learns the responsible user.
        m_loader.onLoaded = [this] {
            m_assignments.setResponsible(idText(m_loader.record().value(QLatin1String("responsibleUserId"))));
        };
        m_assignments.onChanged = [this] { m_loader.load(); };
        // A workspace data change reloads the record, the cases and the timeline; assignments and
        // preferences are not reloaded here.
        m_changed = m_ctx.bus->subscribe<WorkspaceDataChanged>([this](const WorkspaceDataChanged &) {
            m_loader.load();
            loadCases();
            m_timeline.load();
        });
        m_loader.load();
        // Covers a record that is already available when load() returns, so the assignment card
        // has the responsible user from the start.
        if (m_loader.hasRecord())
            m_assignments.setResponsible(idText(m_loader.record().value(QLatin1String("responsibleUserId"))));
        loadCases();
        m_timeline.load();
        const core::WorkspaceAccess access = m_ctx.access();
        // These loads match the render conditions below: assignments need the manager role and the
        // update permission, preferences only the update permission.
        if (access.manager() && access.can(kClientUpdate))
            m_assignments.load();
        if (access.can(kClientUpdate))
            m_preferences.load();
    }

    Node render() override
    {
        Node page = el(QStringLiteral("section")).cls(QStringLiteral("page records-page"));
        // Without a record, only the loader's state is shown; any state other than NotFound or
        // Failed counts as loading.
        if (!m_loader.hasRecord()) {
            switch (m_loader.state()) {
            case RecordLoader::State::NotFound:
                return page.child(emptyState(
                    QStringLiteral("Kayıt arşivlenmiş, silinmiş veya bu çalışma alanında erişiminize kapalı olabilir."),
                    {link(m_ctx, QStringLiteral("Müvekkillere dön"), QStringLiteral("/app/clients"))},
                    QStringLiteral("Müvekkil bulunamadı")));
            case RecordLoader::State::Failed:
                return page.child(errorState(QStringLiteral("Müvekkil yüklenemedi"),
                                             QStringLiteral("Bağlantınızı kontrol edip tekrar deneyin."),
                                             [this](const ui::Event &) { m_loader.load(); }));
            default:
                return page.child(loadingState(QStringLiteral("Müvekkil yükleniyor…")));
            }
        }
        const QJsonObject client = m_loader.record();
        const core::WorkspaceAccess access = m_ctx.access();
        std::vector<Node> actions;
        // The view-case button opens the first case in the loaded list.
        if (!m_cases.isEmpty()) {
            const QString first = idText(m_cases.first().toObject().value(QLatin1String("id")));
            actions.push_back(linkButton(
                QStringLiteral("Davayı görüntüle"), QStringLiteral("#/app/cases/") + first,
                [this, first](const ui::Event &) { m_ctx.navigate(QStringLiteral("/app/cases/") + first); }));
        }
        if (access.can(kClientUpdate))
            actions.push_back(linkButton(
                QStringLiteral("Düzenle"), QStringLiteral("#/app/clients/%1/edit").arg(m_id),
                [this](const ui::Event &) { m_ctx.navigate(QStringLiteral("/app/clients/%1/edit").arg(m_id)); }));
        if (access.manager() && access.can(kClientDelete))
            actions.push_back(button(
                QStringLiteral("Sil"), [this, name = clientName(client)](const ui::Event &) { askArchive(name); },
                buttonOptions(ButtonKind::Danger, false, QStringLiteral("client-archive"))));
        page.child(pageHeader(QStringLiteral("Müvekkil"), clientName(client), std::move(actions)));
        if (!m_archiveError.isEmpty())
            page.child(notice(Tone::Danger, m_archiveError));
        page.child(approvalWarning(client));

        // Summary.
        const QString status = client.value(QLatin1String("status")).toString();
        Node summary = el(QStringLiteral("dl")).cls(QStringLiteral("summary-list"));
        auto row = [&summary](const QString &term, Node value) {
            summary.child(el(QStringLiteral("div"))
                              .cls(QStringLiteral("summary-list__row"))
                              .child(el(QStringLiteral("dt")).add(term))
                              .child(el(QStringLiteral("dd")).child(std::move(value))));
        };
        row(QStringLiteral("Durum"), statusChip(clientStatusLabel(status), statusTone(status)));
        const QString company = client.value(QLatin1String("companyName")).toString();
        if (!company.isEmpty())
            row(QStringLiteral("Şirket / kurum"), ui::text(company));
        // Language and channel share one row, separated by a middle dot.
        row(QStringLiteral("İletişim tercihi"),
            ui::text(core::languageLabel(client.value(QLatin1String("preferredLanguage")).toString()) +
                     QStringLiteral(" · ") +
                     core::channelLabel(client.value(QLatin1String("preferredChannel")).toString())));
        const QString phone = client.value(QLatin1String("phone")).toString();
        row(QStringLiteral("Telefon"),
            ui::text(phone.isEmpty() ? QStringLiteral("Telefon yok") : core::formatPhoneForDisplay(phone)));
        const QString email = client.value(QLatin1String("email")).toString();
        row(QStringLiteral("E-posta"), ui::text(email.isEmpty() ? QStringLiteral("E-posta yok") : email));
        page.child(card(std::move(summary), QStringLiteral("Özet")));
        page.child(casesCard());
        if (access.manager() && access.can(kClientUpdate))
            page.child(card(m_assignments.body(), QStringLiteral("Atanan kullanıcılar")));
        if (access.can(kClientUpdate))
            page.child(m_preferences.render(client));
        page.child(m_timeline.render());
        page.child(m_confirm.render());
        return page;
    }

private:
    void loadCases()
    {
        // The spinner shows only while no cases are held yet, so a reload keeps the previous list
        // on screen.
        m_casesLoading = m_cases.isEmpty();
        m_casesFailed = false;
        runCases(++m_casesGeneration);
    }

    QCoro::Task<> runCases(quint64 generation)
    {
        const std::weak_ptr<bool> alive = m_alive;
        RecordsContext ctx = m_ctx;
        const QString id = m_id;
        std::optional<RecordPage> page;
        std::optional<qint64> total;
        try {
            // Reads the first 50 cases of this client.
            QMap<QString, QString> params{{QStringLiteral("clientId"), id},
                                          {QStringLiteral("page"), QStringLiteral("1")},
                                          {QStringLiteral("limit"), QStringLiteral("50")}};
            page = co_await ctx.service->casesPage(params);
            // Exactly 50 items means more may exist, so a second read with limit 1 fetches the
            // total. A client with 120 cases shows 50 and a total of 120; one with 37 cases needs
            // a single request and gets a total of 37.
            if (page->items.size() == 50) {
                // A full first page: the total comes from a one-row read.
                params.insert(QStringLiteral("limit"), QStringLiteral("1"));
                const RecordPage count = co_await ctx.service->casesPage(params);
                total = count.total;
            }
        } catch (...) {
            // A failure in either request discards both, so the whole load counts as failed.
            page.reset();
        }
        if (alive.expired() || generation != m_casesGeneration)
            co_return;
        m_casesLoading = false;
        m_casesFailed = !page;
        if (page) {
            m_cases = page->items;
            // Without the count request, the total is the item count.
            m_casesTotal = total.value_or(page->items.size());
        }
        m_ctx.view->invalidate();
    }

    Node casesCard()
    {
        Node body;
        // A failed load shows the error even when older cases are still held, because this check
        // comes before the list.
        if (m_casesLoading && m_cases.isEmpty()) {
            body = loadingState(QStringLiteral("Davalar yükleniyor…"));
        } else if (m_casesFailed) {
            body = errorState(QStringLiteral("Davalar yüklenemedi"), QString(),
                              [this](const ui::Event &) { loadCases(); });
        } else if (m_cases.isEmpty()) {
            body = emptyState(QStringLiteral("Bu müvekkile bağlı erişilebilir dava kaydı bulunmuyor."));
        } else {
            Node list = el(QStringLiteral("ul")).cls(QStringLiteral("record-links"));
            for (const QJsonValue &v : m_cases) {
                const QJsonObject k = v.toObject();
                const QString id = idText(k.value(QLatin1String("id")));
                list.child(el(QStringLiteral("li"))
                               .cls(QStringLiteral("record-links__item"))
                               .child(link(m_ctx, caseNumberOf(k), QStringLiteral("/app/cases/") + id))
                               .child(el(QStringLiteral("span"))
                                          .cls(QStringLiteral("cell-sub"))
                                          .add(k.value(QLatin1String("court")).toString()))
                               .child(statusChip(caseStatusLabel(k.value(QLatin1String("status")).toString()),
                                                 statusTone(k.value(QLatin1String("status")).toString()))));
            }
            body = el(QStringLiteral("div")).child(std::move(list));
            // The note appears only when the total exceeds the rows shown, as with 50 of 120.
            if (m_casesTotal > m_cases.size())
                body.child(el(QStringLiteral("p"))
                               .cls(QStringLiteral("muted"))
                               .add(QStringLiteral("İlk %1 dava gösteriliyor; toplam %2 dava var. Diğerlerini Davalar "
                                                   "sayfasında arayabilirsiniz.")
                                        .arg(core::formatNumber(double(m_cases.size())),
                                             core::formatNumber(double(m_casesTotal)))));
        }
        return card(std::move(body), QStringLiteral("Davalar"));
    }

    static QString caseNumberOf(const QJsonObject &k)
    {
        const QString n = k.value(QLatin1String("number")).toString();
        // Falls back to caseNumber when number is missing or empty.
        return n.isEmpty() ? k.value(QLatin1String("caseNumber")).toString() : n;
    }

    void askArchive(const QString &name)
    {
        ConfirmOptions o;
        o.title = QStringLiteral("Müvekkili arşivle");
        o.message = QStringLiteral("“%1” arşivlensin mi?").arg(name);
        o.confirmLabel = QStringLiteral("Arşivle");
        o.busyLabel = QStringLiteral("Arşivleniyor…");
        o.danger = true;
        m_confirm.ask(
            o,
            [this]() -> QCoro::Task<> {
                // On success, the snapshot refresh and the navigation to the list run even if the
                // screen is already gone. Only the error path needs the screen.
                const std::weak_ptr<bool> alive = m_alive;
                RecordsContext ctx = m_ctx;
                const QString id = m_id;
                QString error;
                try {
                    co_await ctx.service->deleteClient(id);
                } catch (const std::exception &e) {
                    error = errorText(e, kArchiveFailed);
                }
                if (error.isEmpty()) {
                    ctx.snapshot->refreshAll();
                    ctx.navigate(QStringLiteral("/app/clients"));
                    co_return;
                }
                if (alive.expired())
                    co_return;
                m_archiveError = error;
                m_ctx.view->invalidate();
            },
            QStringLiteral("client-archive"));
    }

    RecordsContext m_ctx;
    QString m_id;
    RecordLoader m_loader;
    AssignmentCard m_assignments;
    TimelineCard m_timeline;
    // Loaded and rendered only with the update permission.
    PreferencesPanel m_preferences;
    ConfirmDialog m_confirm;
    QString m_archiveError;
    QJsonArray m_cases;
    qint64 m_casesTotal = 0;
    // True until the first cases answer arrives.
    bool m_casesLoading = true;
    bool m_casesFailed = false;
    quint64 m_casesGeneration = 0;
    core::Subscription m_changed;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// ---- form ------------------------------------------------------------------------------------

class ClientFormScreen final : public ui::Screen {
public:
    ClientFormScreen(RecordsContext ctx, std::optional<QString> id)
        : m_ctx(std::move(ctx)), m_id(std::move(id)), m_phone(*m_ctx.view, QStringLiteral("client-phone")),
          m_whatsapp(*m_ctx.view, QStringLiteral("client-whatsapp")),
          m_email(*m_ctx.view, QStringLiteral("client-email")), m_submit([this] { m_ctx.view->invalidate(); })
    {
        // Each contact field's change goes through contactChanged, so the toggles and the
        // availability hints redraw.
        m_phone.onChanged = [this](const QString &) { contactChanged(); };
        m_whatsapp.onChanged = [this](const QString &) { contactChanged(); };
        m_email.onChanged = [this](const QString &) { contactChanged(); };
        if (m_id) {
            // The form edits the service's current record, never a snapshot copy that may be older.
            m_loader = std::make_unique<RecordLoader>(
                *m_ctx.view, *m_id, [service = m_ctx.service](QString id) { return service->client(id); },
                RecordLoader::Lookup{});
            // The loaded callback calls rebuild, which skips a record whose id and updatedAt were
            // already used.
            m_loader->onLoaded = [this] { rebuild(); };
            m_loader->load();
            // Covers a record that is already present when load() returns.
            rebuild();
            // Preferences come from the 60-second cache and load alongside the record.
            loadPreferences();
        } else {
            // A new client's toggles start from its contact data, so they are all off while every
            // field is empty.
            m_channels = presenceChannels();
        }
    }

    Node render() override
    {
        const bool editing = m_id.has_value();
        Node page = el(QStringLiteral("section")).cls(QStringLiteral("page records-page"));
        page.child(pageHeader(QStringLiteral("Müvekkil yönetimi"),
                              editing ? QStringLiteral("Müvekkili düzenle") : QStringLiteral("Yeni Müvekkil")));
        // Until the first build, an edit form shows the loader's state instead of empty fields.
        if (editing && m_builtFor.isEmpty()) {
            if (m_loader->state() == RecordLoader::State::NotFound)
                return page.child(emptyState(
                    QStringLiteral("Kayıt arşivlenmiş, silinmiş veya bu çalışma alanında erişiminize kapalı olabilir."),
                    {link(m_ctx, QStringLiteral("Müvekkillere dön"), QStringLiteral("/app/clients"))},
                    QStringLiteral("Müvekkil bulunamadı")));
            if (m_loader->state() == RecordLoader::State::Failed)
                return page.child(errorState(QStringLiteral("Müvekkil yüklenemedi"),
                                             QStringLiteral("Bağlantınızı kontrol edip tekrar deneyin."),
                                             [this](const ui::Event &) { m_loader->load(); }));
            return page.child(loadingState(QStringLiteral("Müvekkil yükleniyor…")));
        }
        const bool busy = m_submit.busy();
        // Only a new client created by someone in the lawyer role gets the approval notice.
        if (!editing && m_ctx.access().role() == core::OfficeRole::Lawyer)
            page.child(notice(Tone::Info, QStringLiteral("Yönetici onayı gerekli"),
                              QStringLiteral("Kayıt size atanır. Onaylanana kadar yalnız siz ve yöneticiler görebilir; "
                                             "talep İşlem Merkezi’ne düşer.")));
        Node form = el(QStringLiteral("form"))
                        .cls(QStringLiteral("record-form"))
                        .attr(QStringLiteral("novalidate"), QString())
                        .attr(QStringLiteral("aria-label"),
                              editing ? QStringLiteral("Müvekkili düzenle") : QStringLiteral("Yeni Müvekkil"))
                        .on(QStringLiteral("submit"), [this](const ui::Event &) {
                            // Submit goes through m_submit, whose busy state disables every field
                            // and the submit button.
                            m_submit.run([this]() -> QCoro::Task<> { co_await submit(); });
                        });
        if (!m_error.isEmpty())
            form.child(notice(Tone::Danger, m_error));
        FieldProps name;
        name.id = QStringLiteral("client-name");
        name.label = QStringLiteral("Ad Soyad");
        name.placeholder = QStringLiteral("Ad Soyad");
        name.value = m_name;
        name.autocomplete = QStringLiteral("off");
        name.disabled = busy;
        form.child(textField(name, [this](const ui::Event &e) { m_name = e.value; }));
        FieldProps company;
        company.id = QStringLiteral("client-company");
        company.label = QStringLiteral("Şirket / kurum adı (isteğe bağlı)");
        company.placeholder = QStringLiteral("Örnek Ticaret A.Ş.");
        company.hint =
            QStringLiteral("Tüzel kişi müvekkilde ad soyadı boş bırakıp yalnız şirket / kurum adını yazabilirsiniz.");
        company.value = m_company;
        company.disabled = busy;
        form.child(textField(company, [this](const ui::Event &e) { m_company = e.value; }));
        FieldProps phone;
        phone.label = QStringLiteral("Telefon");
        phone.placeholder = QStringLiteral("+90 555 123 45 67");
        phone.required = true;
        phone.disabled = busy;
        form.child(m_phone.render(phone));
        FieldProps whatsapp;
        whatsapp.label = QStringLiteral("WhatsApp telefonu (isteğe bağlı)");
        whatsapp.placeholder = QStringLiteral("Telefonla aynıysa boş bırakın");
        whatsapp.disabled = busy;
        form.child(m_whatsapp.render(whatsapp));
        FieldProps email;
        email.label = QStringLiteral("E-posta");
        email.placeholder = QStringLiteral("muvekkil@ornek.com.tr");
        email.required = true;
        email.disabled = busy;
        form.child(m_email.render(email));
        FieldProps language;
        language.id = QStringLiteral("client-language");
        language.label = QStringLiteral("Tercih edilen dil");
        language.value = m_language;
        language.disabled = busy;
        std::vector<Option> languages;
        for (const QString &l : core::kNotificationLanguages)
            languages.push_back({l, core::languageLabel(l)});
        form.child(selectField(language, languages, [this](const ui::Event &e) { m_language = e.value; }));
        if (m_archived) {
            // An archived client keeps its state: the form neither shows nor sends another one.
            form.child(
                el(QStringLiteral("div"))
                    .cls(QStringLiteral("field"))
                    .child(el(QStringLiteral("span"))
                               .cls(QStringLiteral("field__label"))
                               .add(QStringLiteral("Müvekkil durumu")))
                    .child(statusChip(clientStatusLabel(QStringLiteral("ARCHIVED")),
                                      statusTone(QStringLiteral("ARCHIVED"))))
                    .child(el(QStringLiteral("p"))
                               .cls(QStringLiteral("field__hint"))
                               .add(QStringLiteral("Arşivlenmiş müvekkilin durumu bu formdan değiştirilemez."))));
        } else {
            FieldProps status;
            status.id = QStringLiteral("client-status");
            status.label = QStringLiteral("Müvekkil durumu");
            status.value = m_status;
            status.disabled = busy;
            form.child(selectField(status,
                                   {{QStringLiteral("ACTIVE"), QStringLiteral("Aktif")},
                                    {QStringLiteral("PASSIVE"), QStringLiteral("Pasif")}},
                                   [this](const ui::Event &e) { m_status = e.value; }));
        }
        Node channels = el(QStringLiteral("fieldset"))
                            .cls(QStringLiteral("fieldset"))
                            .child(el(QStringLiteral("legend")).add(QStringLiteral("Bildirim kanalları")));
        for (const QString &channel : core::kChannels) {
            // On create, every channel counts as reachable for the hint text; when editing, the
            // current field text decides.
            const bool contact = !editing || hasContact(channel);
            channels.child(toggleField(
                QStringLiteral("client-channel-") + channel.toLower(), core::channelLabel(channel),
                m_channels.get(channel),
                [this, channel](const ui::Event &e) {
                    m_channels.set(channel, e.checked);
                    // Once touched, the toggles no longer follow contact data or loaded
                    // preferences, and they may be sent on save.
                    m_channelsTouched = true;
                    m_ctx.view->invalidate();
                },
                contact ? QStringLiteral("Müvekkil tercihi olarak kaydedilir")
                        : QStringLiteral("İletişim bilgisi tamamlandığında kullanılabilir"),
                busy));
        }
        channels.child(
            el(QStringLiteral("p"))
                .cls(QStringLiteral("field__hint"))
                .add(editing
                         ? QStringLiteral(
                               "Kanal seçimini değiştirmezseniz konu bazlı bildirim tercihleri olduğu gibi korunur.")
                         : QStringLiteral(
                               "Müvekkil kaydı başarıyla tamamlanmadan kanal tercihleri kaydedilmiş sayılmaz.")));
        form.child(std::move(channels));
        // Cancel returns to the detail page when editing and to the list when creating.
        const QString back = editing ? QStringLiteral("/app/clients/") + *m_id : QStringLiteral("/app/clients");
        form.child(
            el(QStringLiteral("div"))
                .cls(QStringLiteral("form-actions"))
                .child(linkButton(QStringLiteral("Vazgeç"), u'#' + back,
                                  [this, back](const ui::Event &) { m_ctx.navigate(back); }))
                .child(el(QStringLiteral("button"))
                           .attr(QStringLiteral("type"), QStringLiteral("submit"))
                           .id(QStringLiteral("client-submit"))
                           .cls(buttonClass(ButtonKind::Primary))
                           .flag(QStringLiteral("disabled"), busy)
                           .attr(QStringLiteral("aria-busy"), busy ? QStringLiteral("true") : QStringLiteral("false"))
                           .add(busy      ? QStringLiteral("Kaydediliyor…")
                                : editing ? QStringLiteral("Değişiklikleri kaydet")
                                          : QStringLiteral("Müvekkili oluştur"))));
        page.child(card(std::move(form)));
        return page;
    }

private:
    bool hasContact(const QString &channel) const
    {
        if (channel == QLatin1String("EMAIL"))
            return !m_email.text().trimmed().isEmpty();
        if (channel == QLatin1String("SMS"))
            return !m_phone.text().trimmed().isEmpty();
        // WhatsApp is reachable with either the phone or the WhatsApp number.
        return !m_phone.text().trimmed().isEmpty() || !m_whatsapp.text().trimmed().isEmpty();
    }

    ChannelSet presenceChannels() const
    {
        return {hasContact(QStringLiteral("EMAIL")), hasContact(QStringLiteral("SMS")),
                hasContact(QStringLiteral("WHATSAPP"))};
    }

    // When editing, typing changes only the hints; the toggles keep the loaded choice.
    void contactChanged()
    {
        // Until the user sets them, a new client's toggles follow the contact data typed.
        if (!m_id && !m_channelsTouched)
            m_channels = presenceChannels();
        m_ctx.view->invalidate();
    }

    // The form is built again whenever the record's id or version stamp changes.
    void rebuild()
    {
        // Does nothing until the loader holds a record.
        if (!m_loader || !m_loader->hasRecord())
            return;
        const QJsonObject c = m_loader->record();
        // id|updatedAt identifies the version. When it matches the last build, the user's typing
        // is kept; a newer updatedAt replaces every field, the status and the channel toggles.
        const QString stamp =
            idText(c.value(QLatin1String("id"))) + u'|' + c.value(QLatin1String("updatedAt")).toString();
        if (stamp == m_builtFor)
            return;
        m_builtFor = stamp;
        m_record = c;
        const QString first = c.value(QLatin1String("firstName")).toString().trimmed();
        const QString last = c.value(QLatin1String("lastName")).toString().trimmed();
        m_company = c.value(QLatin1String("companyName")).toString();
        m_name = (first + u' ' + last).trimmed();
        // The record's name field is used only when the first, last and company names are all
        // blank.
        if (m_name.isEmpty() && m_company.trimmed().isEmpty())
            m_name = c.value(QLatin1String("name")).toString();
        // A phone that normalizePhone accepts is shown formatted; anything else stays as stored,
        // so the field still shows it.
        m_phone.setText(core::normalizePhone(c.value(QLatin1String("phone")).toString())
                            ? core::formatPhoneForDisplay(c.value(QLatin1String("phone")).toString())
                            : c.value(QLatin1String("phone")).toString());
        const QString wa = c.value(QLatin1String("whatsappPhone")).toString();
        m_whatsapp.setText(core::normalizePhone(wa) ? core::formatPhoneForDisplay(wa) : wa);
        m_email.setText(c.value(QLatin1String("email")).toString());
        // A missing or non-string language falls back to tr-TR.
        m_language = c.value(QLatin1String("preferredLanguage")).toString(QStringLiteral("tr-TR"));
        const QString status = c.value(QLatin1String("status")).toString();
        m_archived = status == QLatin1String("ARCHIVED");
        // Anything other than PASSIVE, ARCHIVED included, shows as ACTIVE; an archived client's
        // status is not sent.
        m_status = status == QLatin1String("PASSIVE") ? status : QStringLiteral("ACTIVE");
        m_channelsTouched = false;
        // With loaded preferences, the toggles show only the master switches, with no topic;
        // otherwise they follow the contact data. The touched flag was just reset, so earlier
        // toggling is lost.
        m_channels = m_loadedPrefs ? resolveTopicChannels(*m_loadedPrefs) : presenceChannels();
        m_ctx.view->invalidate();
    }

    void loadPreferences() { runPreferences(); }

    QCoro::Task<> runPreferences()
    {
        const std::weak_ptr<bool> alive = m_alive;
        RecordsContext ctx = m_ctx;
        const QString id = *m_id;
        std::optional<ClientPreferences> prefs;
        try {
            // Uses the cached read, so a choice stored by a recent save is seen without a fetch.
            prefs = co_await ctx.notifications->clientPreferencesCached(id);
        } catch (...) {
            // Without preferences the toggles follow the contact data.
        }
        // On failure nothing changes and m_loadedPrefs stays empty, which makes any touched toggle
        // be sent on save.
        if (alive.expired() || !prefs)
            co_return;
        m_loadedPrefs = prefs;
        // Toggling done before the answer arrives is kept.
        if (!m_channelsTouched)
            m_channels = resolveTopicChannels(*prefs);
        m_ctx.view->invalidate();
    }

    QCoro::Task<> submit()
    {
        m_error.clear();
        const auto [firstName, lastName] = splitFullName(m_name);
        const QString company = m_company.trimmed();
        // At least one of name or company is needed; a company alone is valid.
        if (firstName.isNull() && company.isEmpty()) {
            m_error = QStringLiteral("Ad soyad veya şirket / kurum adından en az birini yazın.");
            m_ctx.view->invalidate();
            co_return;
        }
        // All three fields reveal their errors before the check, so every invalid field is marked
        // at once.
        m_phone.revealValidity();
        m_whatsapp.revealValidity();
        m_email.revealValidity();
        if (!m_phone.isValid() || !m_whatsapp.isValid() || !m_email.isValid()) {
            m_ctx.view->invalidate();
            co_return;
        }
        const bool editing = m_id.has_value();
        // Phone and email are sent as empty strings when they do not normalize, the WhatsApp
        // number as null, and the last name as null for a single-word name.
        QJsonObject body{
            {QStringLiteral("firstName"), firstName},
            {QStringLiteral("lastName"), lastName},
            {QStringLiteral("companyName"), company.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(company)},
            {QStringLiteral("preferredLanguage"), m_language},
            {QStringLiteral("preferredChannel"),
             preferredChannelFor(m_channels, m_record.value(QLatin1String("preferredChannel")).toString(),
                                 !m_email.text().trimmed().isEmpty())},
            {QStringLiteral("phone"), m_phone.normalized().value_or(QString())},
            {QStringLiteral("email"), m_email.normalized().value_or(QString())},
            {QStringLiteral("whatsappPhone"),
             m_whatsapp.normalized() ? QJsonValue(*m_whatsapp.normalized()) : QJsonValue(QJsonValue::Null)}};
        // An archived client gets no status field, so its archived state is kept.
        if (!m_archived)
            body.insert(QStringLiteral("status"),
                        m_status == QLatin1String("PASSIVE") ? QStringLiteral("PASSIVE") : QStringLiteral("ACTIVE"));
        // The toggles travel only when they were changed and differ from what was loaded; otherwise the
        // client's per-topic preferences stay as they are.
        bool sendChannels = !editing;
        // When preferences never loaded, any touched toggle is sent. Example: with email and SMS
        // loaded on, turning WhatsApp on and off again leaves nothing to send.
        if (editing && m_channelsTouched)
            sendChannels = !m_loadedPrefs || resolveTopicChannels(*m_loadedPrefs) != m_channels;
        if (sendChannels)
            body.insert(QStringLiteral("notificationChannels"), m_channels.toJson());
        const std::weak_ptr<bool> alive = m_alive;
        RecordsContext ctx = m_ctx;
        // Copied before the await, so the stored choice is exactly what was sent.
        const ChannelSet channels = m_channels;
        const QString editedId = m_id.value_or(QString());
        QString error;
        QJsonObject saved;
        try {
            saved =
                editing ? co_await ctx.service->updateClient(editedId, body) : co_await ctx.service->createClient(body);
        } catch (const std::exception &e) {
            error = errorText(
                e, editing ? QStringLiteral("Müvekkil güncellenemedi. Bilgileri kontrol edip tekrar deneyin.")
                           : QStringLiteral("Müvekkil oluşturulamadı. Bilgileri kontrol edip tekrar deneyin."));
        }
        if (error.isEmpty()) {
            // Success refreshes the snapshot and navigates even if the form is gone; only the
            // error needs the screen.
            ctx.snapshot->refreshAll();
            const QString savedId = editing ? editedId : idText(saved.value(QLatin1String("id")));
            // When toggles were sent, the cache is set to the preferences that choice stands for,
            // so the next cached read of this client returns them for kCacheMs without a fetch. A
            // create answer without an id skips this.
            if (sendChannels && !savedId.isEmpty())
                ctx.notifications->storeCached(savedId, preferencesFromChoice(channels));
            ctx.navigate(editing ? QStringLiteral("/app/clients/") + savedId : QStringLiteral("/app/clients"));
            co_return;
        }
        if (alive.expired())
            co_return;
        m_error = error;
        m_ctx.view->invalidate();
    }

    RecordsContext m_ctx;
    std::optional<QString> m_id;
    std::unique_ptr<RecordLoader> m_loader;
    QJsonObject m_record;
    // Empty until the first build; render uses it to tell whether the edit form has data.
    QString m_builtFor;
    QString m_name;
    QString m_company;
    PhoneField m_phone;
    PhoneField m_whatsapp;
    EmailField m_email;
    QString m_language = QStringLiteral("tr-TR");
    QString m_status = QStringLiteral("ACTIVE");
    bool m_archived = false;
    ChannelSet m_channels;
    bool m_channelsTouched = false;
    // Set only by a successful cached read.
    std::optional<ClientPreferences> m_loadedPrefs;
    QString m_error;
    Action m_submit;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

// Each factory moves the context into a new screen that owns its own state.
std::unique_ptr<ui::Screen> makeClientListScreen(RecordsContext ctx)
{
    return std::make_unique<ClientListScreen>(std::move(ctx));
}
std::unique_ptr<ui::Screen> makeClientDetailScreen(RecordsContext ctx, QString id)
{
    return std::make_unique<ClientDetailScreen>(std::move(ctx), std::move(id));
}
std::unique_ptr<ui::Screen> makeClientFormScreen(RecordsContext ctx, std::optional<QString> id)
{
    return std::make_unique<ClientFormScreen>(std::move(ctx), std::move(id));
}

// ---- quick add -------------------------------------------------------------------------------

QuickAddClientDialog::QuickAddClientDialog(RecordsContext ctx)
    : m_ctx(std::move(ctx)), m_dialog(*m_ctx.view, QStringLiteral("quick-client")),
      m_phone(*m_ctx.view, QStringLiteral("quick-client-phone")),
      m_email(*m_ctx.view, QStringLiteral("quick-client-email"))
{
}

QuickAddClientDialog::~QuickAddClientDialog() = default;

void QuickAddClientDialog::open(const QString &openerId)
{
    // Every opening starts empty.
    m_name.clear();
    m_phone.setText(QString());
    m_email.setText(QString());
    // All channels start on, whatever contact data is typed later.
    m_channels = {true, true, true};
    m_error.clear();
    // The name field's id is passed along with the opener's id.
    m_dialog.open(openerId, QStringLiteral("quick-client-name"));
}

QCoro::Task<> QuickAddClientDialog::submit()
{
    // Both the form submit and the submit button's click call submit; m_saving sends back an extra
    // call while a save runs.
    if (m_saving)
        co_return;
    m_error.clear();
    m_phone.revealValidity();
    m_email.revealValidity();
    const auto [firstName, lastName] = splitFullName(m_name);
    // Here a person's name is required; a company name alone, which the full form accepts, is not
    // offered.
    if (firstName.isNull()) {
        m_error = QStringLiteral("Müvekkilin adını ve soyadını yazın.");
        m_ctx.view->invalidate();
        co_return;
    }
    if (!m_phone.isValid() || !m_email.isValid()) {
        m_ctx.view->invalidate();
        co_return;
    }
    // The first channel switched on becomes the preferred one; with none on, it is EMAIL.
    QString preferred = QStringLiteral("EMAIL");
    for (const QString &channel : core::kChannels) {
        if (m_channels.get(channel)) {
            preferred = channel;
            break;
        }
    }
    // Unlike the full form, phone and email may be absent and are sent as null. The toggles are
    // always sent.
    const QJsonObject body{{QStringLiteral("firstName"), firstName},
                           {QStringLiteral("lastName"), lastName},
                           {QStringLiteral("phone"),
                            m_phone.normalized() ? QJsonValue(*m_phone.normalized()) : QJsonValue(QJsonValue::Null)},
                           {QStringLiteral("email"),
                            m_email.normalized() ? QJsonValue(*m_email.normalized()) : QJsonValue(QJsonValue::Null)},
                           {QStringLiteral("preferredLanguage"), QStringLiteral("tr-TR")},
                           {QStringLiteral("preferredChannel"), preferred},
                           {QStringLiteral("notificationChannels"), m_channels.toJson()}};
    // Set before the await, so the fields and buttons render disabled during the save.
    m_saving = true;
    m_dialog.setBusy(true);
    m_ctx.view->invalidate();
    const std::weak_ptr<bool> alive = m_alive;
    RecordsContext ctx = m_ctx;
    QString error;
    QJsonObject created;
    try {
        created = co_await ctx.service->createClient(body);
    } catch (const std::exception &e) {
        error = errorText(e, QStringLiteral("Müvekkil eklenemedi. Bilgileri kontrol edip tekrar deneyin."));
    }
    if (error.isEmpty()) {
        // The case form offers the new client from the snapshot: read it again now.
        try {
            // A failed reload is ignored; the client was still created.
            co_await ctx.snapshot->load();
        } catch (...) {
        }
    }
    // Past this point the dialog's own members are used, so a destroyed dialog stops here.
    if (alive.expired())
        co_return;
    m_saving = false;
    m_dialog.setBusy(false);
    if (!error.isEmpty()) {
        m_error = error;
        m_ctx.view->invalidate();
        co_return;
    }
    // The dialog closes before onCreated receives the service's answer for the new client.
    m_dialog.close();
    if (onCreated)
        onCreated(created);
    m_ctx.view->invalidate();
}

ui::Node QuickAddClientDialog::render()
{
    // A closed dialog renders nothing.
    if (!m_dialog.isOpen())
        return ui::fragment();
    Node body = el(QStringLiteral("form"))
                    .cls(QStringLiteral("record-form"))
                    .attr(QStringLiteral("novalidate"), QString())
                    .id(QStringLiteral("quick-client-form"))
                    .on(QStringLiteral("submit"), [this](const ui::Event &) { submit(); });
    if (!m_error.isEmpty())
        body.child(notice(Tone::Danger, m_error));
    FieldProps name;
    name.id = QStringLiteral("quick-client-name");
    name.label = QStringLiteral("Ad Soyad");
    name.placeholder = QStringLiteral("Ayşe Yılmaz");
    name.required = true;
    name.value = m_name;
    name.disabled = m_saving;
    body.child(textField(name, [this](const ui::Event &e) { m_name = e.value; }));
    FieldProps phone;
    phone.label = QStringLiteral("Telefon");
    phone.placeholder = QStringLiteral("+90 5xx xxx xx xx");
    phone.disabled = m_saving;
    body.child(m_phone.render(phone));
    FieldProps email;
    email.label = QStringLiteral("E-posta");
    email.placeholder = QStringLiteral("muvekkil@ornek.com.tr");
    email.disabled = m_saving;
    body.child(m_email.render(email));
    Node channels = el(QStringLiteral("fieldset"))
                        .cls(QStringLiteral("fieldset"))
                        .child(el(QStringLiteral("legend")).add(QStringLiteral("Bildirim kanalları")));
    for (const QString &channel : core::kChannels) {
        // Email depends on the email field; SMS and WhatsApp both depend on the phone field only.
        const bool filled = channel == QLatin1String("EMAIL") ? !m_email.text().trimmed().isEmpty()
                                                              : !m_phone.text().trimmed().isEmpty();
        channels.child(toggleField(
            QStringLiteral("quick-client-channel-") + channel.toLower(), core::channelLabel(channel),
            m_channels.get(channel),
            [this, channel](const ui::Event &e) {
                m_channels.set(channel, e.checked);
                m_ctx.view->invalidate();
            },
            filled ? QStringLiteral("Müvekkil tercihi olarak kaydedilir")
                   : QStringLiteral("Bilgi sonradan eklenirse bekleyen gönderimler otomatik devam eder"),
            m_saving));
    }
    body.child(std::move(channels));
    std::vector<Node> footer;
    // Cancel is disabled during a save.
    footer.push_back(button(
        QStringLiteral("Vazgeç"), [this](const ui::Event &) { m_dialog.close(); },
        buttonOptions(ButtonKind::Secondary, m_saving)));
    footer.push_back(el(QStringLiteral("button"))
                         .attr(QStringLiteral("type"), QStringLiteral("submit"))
                         .attr(QStringLiteral("form"), QStringLiteral("quick-client-form"))
                         .id(QStringLiteral("quick-client-submit"))
                         .cls(buttonClass(ButtonKind::Primary))
                         .flag(QStringLiteral("disabled"), m_saving)
                         .on(QStringLiteral("click"), [this](const ui::Event &) { submit(); })
                         .add(m_saving ? QStringLiteral("Ekleniyor…") : QStringLiteral("Müvekkili ekle")));
    return m_dialog.render(QStringLiteral("Yeni müvekkil ekle"), std::move(body), std::move(footer),
                           QStringLiteral("Davayı kaydetmeden önce müvekkili hızlıca çalışma alanınıza ekleyin."));
}

} // namespace norvak::records
