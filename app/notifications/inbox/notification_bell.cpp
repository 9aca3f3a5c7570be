/*
 * Renders the top-bar notifications link and keeps its unread count current. The constructor
 * subscribes to InboxChanged, starts the poll and reads once. Each read runs as a detached
 * coroutine whose answer is applied only if the bell still exists and no newer read has begun.
 */
#include "app/notifications/inbox/notification_bell.h"

#include "app/ui/components/basics.h"
#include "app/ui/view_host.h"

namespace norvak::notifications {

using namespace norvak::ui;

// For example, 0 or -3 give "", 42 gives "42" and 150 gives "99".
QString bellBadgeText(int count)
{
    if (count <= 0)
        return {};
    return QString::number(std::min(count, 99));
}

NotificationBell::NotificationBell(ViewHost &view, core::InboxService &inbox, core::EventBus &bus, core::Timers &timers,
                                   std::function<void(const QString &)> navigate)
    : m_view(view), m_inbox(inbox), m_navigate(std::move(navigate))
{
    m_changes = bus.subscribe<core::InboxChanged>([this](const core::InboxChanged &) { refresh(); });
    m_poll = timers.start(kRefreshIntervalMs, [this] {
        // A count read a minute ago is stale even when still cached.
        m_inbox.dropCachedUnreadCount();
        refresh();
    }, true);
    refresh();
}

NotificationBell::~NotificationBell()
{
    *m_alive = false;
}

void NotificationBell::refresh()
{
    // Each call bumps the generation. A read that finishes after a newer one started is dropped,
    // so a slow answer cannot overwrite a fresher count.
    const quint64 generation = ++m_generation;
    [](NotificationBell *self, std::weak_ptr<bool> alive, quint64 generation) -> QCoro::Task<void> {
        int count = 0;
        try {
            count = co_await self->m_inbox.getUnreadCount();
        } catch (...) {
            // The bell keeps its last count; the next read tries again.
            co_return;
        }
        // alive expires once m_alive is destroyed with the bell, so self is not touched after
        // destruction.
        if (alive.expired() || generation != self->m_generation)
            co_return;
        // Redraws only when the count actually changed.
        if (count != self->m_count) {
            self->m_count = count;
            self->m_view.invalidate();
        }
    }(this, m_alive, generation);
}

Node NotificationBell::render() const
{
    const QString label = QStringLiteral("Bildirimler");
    // The aria-label carries the full count while the badge is aria-hidden. With 120 unread, the
    // label reads "Bildirimler, 120 okunmamış" and the badge shows "99".
    Node link = el(QStringLiteral("a"))
                    .cls(QStringLiteral("bell"))
                    .id(QStringLiteral("notification-bell"))
                    .attr(QStringLiteral("href"), QStringLiteral("#") + kPath)
                    .attr(QStringLiteral("aria-label"), m_count > 0 ? label + QStringLiteral(", ") + QString::number(m_count)
                                                                          + QStringLiteral(" okunmamış")
                                                                    : label)
                    .attr(QStringLiteral("title"), label);
    if (m_navigate) {
        // Captures a copy of the callback, so the click handler does not read the bell's member.
        link.on(QStringLiteral("click"), [nav = m_navigate](const Event &) { nav(kPath); });
    }
    // A bell drawn with two strokes; the label is on the link.
    link.child(el(QStringLiteral("span")).cls(QStringLiteral("bell__icon")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")));
    if (m_count > 0)
        link.child(el(QStringLiteral("span")).cls(QStringLiteral("bell__badge")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")).add(bellBadgeText(m_count)));
    return link;
}

} // namespace norvak::notifications
