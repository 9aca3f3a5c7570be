/*
 * Implements the notifications page as a Screen. It loads the latest inbox page and unread count,
 * renders each notification with links chosen by inboxRoute, and runs mark-read and delete
 * actions. Loading happens on construction and again on every InboxChanged event. Results are
 * applied only for the newest load and only while the screen lives, tracked by a generation
 * counter and a weak pointer to m_alive. Each action runs through Action or the confirm dialog and
 * ends by invalidating the inbox service. The unread filter only hides rows on this side.
 */
#include "app/notifications/inbox/notifications_screen.h"

#include "app/core/api/envelope.h"
#include "app/core/format/formatters.h"
#include "app/ui/components/action.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/dialog.h"
#include "app/ui/view_host.h"

namespace norvak::notifications {

using namespace norvak::ui;
using namespace norvak::ui::components;

namespace {

const QString kUpdateFailed = QStringLiteral("Bildirim güncellenemedi.");

class NotificationsScreen final : public Screen {
public:
    // m_view is initialized from m_deps, which relies on m_deps being declared before m_view. deps
    // must carry a non-null view, inbox and bus.
    explicit NotificationsScreen(NotificationsScreenDeps deps)
        : m_deps(std::move(deps)), m_view(*m_deps.view), m_action([this] { m_view.invalidate(); }),
          m_confirm(m_view, QStringLiteral("inbox-delete-all"))
    {
        // Change events reload without the loading state, so the list stays visible while it is
        // read again.
        m_changes = m_deps.bus->subscribe<core::InboxChanged>([this](const core::InboxChanged &) { load(false); });
        load(true);
    }
    ~NotificationsScreen() override { *m_alive = false; }

    Node render() override;

private:
    void load(bool showLoading);
    QCoro::Task<void> runAction(std::function<QCoro::Task<QJsonObject>()> request, QString success = {});
    Node renderItem(const core::InboxNotification &n);
    void go(const QString &path)
    {
        if (m_deps.navigate)
            m_deps.navigate(path);
    }
    Node pageLink(const QString &label, const QString &path, const QString &cls, const QString &ariaLabel = {})
    {
        Node a = el(QStringLiteral("a")).cls(cls).attr(QStringLiteral("href"), QStringLiteral("#") + path).add(label);
        if (!ariaLabel.isEmpty())
            a.attr(QStringLiteral("aria-label"), ariaLabel);
        a.on(QStringLiteral("click"), [this, path](const Event &) { go(path); });
        return a;
    }

    NotificationsScreenDeps m_deps;
    ViewHost &m_view;
    Action m_action;
    ConfirmDialog m_confirm;
    core::Subscription m_changes;
    QList<core::InboxNotification> m_items;
    // The unread count comes from the service, not from m_items, so it can differ from the rows
    // shown.
    int m_unread = 0;
    bool m_loaded = false;
    bool m_loading = false;
    bool m_failed = false;
    // Filter over m_items only; toggling it does not reload.
    bool m_unreadOnly = false;
    QString m_message;
    QString m_success;
    // Bumped on each load; an answer carrying an older generation is dropped.
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

void NotificationsScreen::load(bool showLoading)
{
    const quint64 generation = ++m_generation;
    // The first load always shows the loading state, even when called with false.
    if (showLoading || !m_loaded) {
        m_loading = true;
        m_failed = false;
        m_view.invalidate();
    }
    [](NotificationsScreen *self, std::weak_ptr<bool> alive, quint64 generation) -> QCoro::Task<void> {
        QList<core::InboxNotification> items;
        int unread = 0;
        bool failed = false;
        try {
            // Only the first kInboxPageLimit items from offset 0 are read, and the count is read
            // after them. The alive check between the two skips the second request for a destroyed
            // screen.
            items = co_await self->m_deps.inbox->getNotifications(0, core::kInboxPageLimit);
            if (alive.expired())
                co_return;
            unread = co_await self->m_deps.inbox->getUnreadCount();
        } catch (...) {
            failed = true;
        }
        // Stale loads, where a newer load has started, and loads for a destroyed screen stop here
        // without touching state.
        if (alive.expired() || generation != self->m_generation)
            co_return;
        self->m_loading = false;
        if (failed) {
            // A later re-read that fails keeps the list already shown.
            self->m_failed = !self->m_loaded;
        } else {
            self->m_items = items;
            self->m_unread = unread;
            self->m_loaded = true;
            self->m_failed = false;
        }
        self->m_view.invalidate();
    }(this, m_alive, generation);
}

// Wraps one inbox request: clears both notices, awaits the request, and maps the outcome to
// m_message or m_success.
QCoro::Task<void> NotificationsScreen::runAction(std::function<QCoro::Task<QJsonObject>()> request, QString success)
{
    const std::weak_ptr<bool> alive = m_alive;
    m_message.clear();
    m_success.clear();
    m_view.invalidate();
    QString failure;
    try {
        const QJsonObject envelope = co_await request();
        // A reply with success false counts as a failure even though nothing was thrown. Its
        // message is shown, or kUpdateFailed when it is empty.
        if (!envelope.value(QLatin1String("success")).toBool()) {
            const QString message = envelope.value(QLatin1String("message")).toString();
            failure = message.isEmpty() ? kUpdateFailed : message;
        }
    } catch (const core::ApiError &error) {
        // ApiError text comes from the inbox's api messageForError. Any other std::exception gets
        // the generic text, and exceptions not derived from std::exception are not caught.
        failure = m_deps.inbox->api().messageForError(error, kUpdateFailed);
    } catch (const std::exception &) {
        failure = kUpdateFailed;
    }
    if (alive.expired())
        co_return;
    // The inbox cache is invalidated whether the action succeeded or not.
    m_deps.inbox->invalidate();
    // An empty success text, as with marking or deleting a single item, shows no success notice.
    if (!failure.isEmpty())
        m_message = failure;
    else
        m_success = success;
    m_view.invalidate();
}

Node NotificationsScreen::renderItem(const core::InboxNotification &n)
{
    // A target the user may not visit has already been replaced by the overview inside inboxRoute.
    const InboxRoute route = inboxRoute(n, m_deps.canVisit);
    // The body text falls back from description to message to a fixed placeholder.
    const QString text = !n.description.isEmpty() ? n.description
                         : !n.message.isEmpty()    ? n.message
                                                   : QStringLiteral("Bildirim detayı bulunmuyor.");
    Node item = el(QStringLiteral("li")).cls(n.isRead ? QStringLiteral("inbox-item") : QStringLiteral("inbox-item inbox-item--unread")).key(n.id);
    Node marker = el(QStringLiteral("span")).cls(QStringLiteral("inbox-item__marker")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true"));
    item.child(std::move(marker));
    Node body = el(QStringLiteral("div")).cls(QStringLiteral("inbox-item__body"));
    Node head = el(QStringLiteral("div")).cls(QStringLiteral("inbox-item__head"));
    if (!n.isRead)
        head.child(srOnly(QStringLiteral("Okunmamış")));
    head.child(pageLink(n.title.isEmpty() ? QStringLiteral("Bildirim") : n.title, route.target.path, QStringLiteral("inbox-item__title")));
    head.child(el(QStringLiteral("time")).cls(QStringLiteral("inbox-item__time")).attr(QStringLiteral("datetime"), n.createdAt).add(core::formatIstanbulDateTime(QJsonValue(n.createdAt))));
    body.child(std::move(head));
    body.child(el(QStringLiteral("p")).cls(QStringLiteral("inbox-item__text")).add(text));

    Node actions = el(QStringLiteral("div")).cls(QStringLiteral("inbox-item__actions"));
    // The second link shows only an arrow, so its aria-label joins the title and the link label,
    // for example "Belge: Onay içeriğini incele".
    if (route.second) {
        Node icon = pageLink(QString(), route.second->path, buttonClass(ButtonKind::Ghost, true) + QStringLiteral(" inbox-item__second"),
                             n.title + QStringLiteral(": ") + route.second->label);
        icon.attr(QStringLiteral("title"), route.second->label);
        icon.child(el(QStringLiteral("span")).cls(QStringLiteral("inbox-item__second-icon")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")).add(QStringLiteral("\u2197")));
        actions.child(std::move(icon));
    }
    actions.child(pageLink(route.target.label, route.target.path, buttonClass(ButtonKind::Secondary, true)));
    const bool busy = m_action.busy();
    // The id is copied into the handlers, so a click does not refer into m_items, which a reload
    // may replace.
    const QString id = n.id;
    // Read items have no mark-read button; delete is offered on every item.
    if (!n.isRead) {
        actions.child(button(QStringLiteral("Okundu yap"),
                             [this, id](const Event &) { m_action.run([this, id] { return runAction([this, id] { return m_deps.inbox->markAsRead(id); }); }); },
                             buttonOptions(ButtonKind::Ghost, busy, {}, true)));
    }
    actions.child(button(QStringLiteral("Sil"),
                         [this, id](const Event &) { m_action.run([this, id] { return runAction([this, id] { return m_deps.inbox->deleteNotification(id); }); }); },
                         buttonOptions(ButtonKind::Ghost, busy, {}, true)));
    body.child(std::move(actions));
    item.child(std::move(body));
    return item;
}

Node NotificationsScreen::render()
{
    const bool busy = m_action.busy() || m_confirm.busy();
    std::vector<Node> headerActions;
    // Header actions appear only once a non-empty list has loaded.
    if (m_loaded && !m_items.isEmpty()) {
        // Besides busy, the read-all button's state also takes m_unread == 0 into account.
        headerActions.push_back(button(QStringLiteral("Tümünü okundu yap"),
                                       [this](const Event &) {
                                           m_action.run([this] { return runAction([this] { return m_deps.inbox->markAllAsRead(); }); });
                                       },
                                       buttonOptions(ButtonKind::Secondary, busy || m_unread == 0, QStringLiteral("inbox-read-all"))));
        headerActions.push_back(button(QStringLiteral("Tümünü sil"),
                                       [this](const Event &) {
                                           ConfirmOptions o;
                                           o.title = QStringLiteral("Tüm bildirimler silinsin mi?");
                                           o.message = QStringLiteral("Hesabınızdaki tüm bildirimler, gösterilen son 50 kayıt ve seçili filtreyle sınırlı olmadan silinecek. Bu işlem geri alınamaz.");
                                           o.cancelLabel = QStringLiteral("Vazgeç");
                                           o.confirmLabel = QStringLiteral("Evet, tümünü sil");
                                           o.busyLabel = QStringLiteral("Siliniyor…");
                                           o.danger = true;
                                           // The confirm dialog runs the delete-all coroutine and
                                           // tracks its own busy state, which render folds into
                                           // busy above.
                                           m_confirm.ask(o, [this]() -> QCoro::Task<> {
                                               co_await runAction([this] { return m_deps.inbox->deleteAllNotifications(); },
                                                                  QStringLiteral("Tüm bildirimler silindi."));
                                           }, QStringLiteral("inbox-delete-all-open"));
                                       },
                                       buttonOptions(ButtonKind::Danger, busy, QStringLiteral("inbox-delete-all-open"))));
    }

    Node page = el(QStringLiteral("div")).cls(QStringLiteral("page inbox-page"));
    page.child(pageHeader(QStringLiteral("Hesap"), QStringLiteral("Bildirimler"), std::move(headerActions)));
    if (!m_message.isEmpty())
        page.child(notice(Tone::Danger, m_message));
    if (!m_success.isEmpty())
        page.child(notice(Tone::Success, m_success));

    Node content = el(QStringLiteral("div")).cls(QStringLiteral("inbox"));
    // The loading state replaces the content only before the first successful load; reloads keep
    // the current list.
    if (m_loading && !m_loaded) {
        content.child(loadingState(QStringLiteral("Bildirimler yükleniyor…")));
    } else if (m_failed) {
        // The retry handler calls load(true), so the loading state shows again.
        content.child(errorState(QStringLiteral("Bildirimler yüklenemedi"), QStringLiteral("Bağlantınızı kontrol edip yeniden deneyin."),
                                 [this](const Event &) { load(true); }));
    } else {
        Node summary = el(QStringLiteral("div")).cls(QStringLiteral("inbox__summary"));
        summary.child(el(QStringLiteral("p")).cls(QStringLiteral("inbox__count")).add(QString::number(m_unread) + QStringLiteral(" okunmamış bildirim")));
        summary.child(el(QStringLiteral("p")).cls(QStringLiteral("inbox__hint")).add(QStringLiteral("Son 50 hesap bildirimi gösteriliyor.")));
        Node filter = el(QStringLiteral("div")).cls(QStringLiteral("segmented")).attr(QStringLiteral("role"), QStringLiteral("group")).attr(QStringLiteral("aria-label"), QStringLiteral("Bildirim filtresi"));
        // Two segments, "Tümü" for false and "Okunmamış" for true. A click only flips the filter
        // and redraws.
        for (const bool unreadOnly : {false, true}) {
            filter.child(el(QStringLiteral("button"))
                             .attr(QStringLiteral("type"), QStringLiteral("button"))
                             .cls(m_unreadOnly == unreadOnly ? QStringLiteral("segmented__option is-active") : QStringLiteral("segmented__option"))
                             .attr(QStringLiteral("aria-pressed"), m_unreadOnly == unreadOnly ? QStringLiteral("true") : QStringLiteral("false"))
                             .on(QStringLiteral("click"), [this, unreadOnly](const Event &) {
                                 m_unreadOnly = unreadOnly;
                                 m_view.invalidate();
                             })
                             .add(unreadOnly ? QStringLiteral("Okunmamış") : QStringLiteral("Tümü")));
        }
        summary.child(std::move(filter));
        content.child(std::move(summary));

        Node list = el(QStringLiteral("ul")).cls(QStringLiteral("inbox__list")).attr(QStringLiteral("aria-label"), QStringLiteral("Bildirimler"));
        int shown = 0;
        // Rows are filtered here, so shown counts what was rendered and decides whether the empty
        // state appears.
        for (const auto &n : std::as_const(m_items)) {
            if (m_unreadOnly && n.isRead)
                continue;
            list.child(renderItem(n));
            ++shown;
        }
        // The empty-state title depends on the filter: no unread notifications versus none at all.
        if (shown == 0) {
            content.child(emptyState(QStringLiteral("Yeni dava, belge ve hesap hareketleri burada görünür."), {},
                                     m_unreadOnly ? QStringLiteral("Okunmamış bildiriminiz yok") : QStringLiteral("Henüz bildiriminiz yok")));
        } else {
            content.child(std::move(list));
        }
    }
    page.child(card(std::move(content)));
    // The dialog node is always added, outside the card.
    page.child(m_confirm.render());
    return page;
}

} // namespace

// Builds a screen that owns the moved dependencies and starts its first load at once.
std::unique_ptr<Screen> makeNotificationsScreen(NotificationsScreenDeps deps)
{
    return std::make_unique<NotificationsScreen>(std::move(deps));
}

} // namespace norvak::notifications
