#pragma once
// The bell in the shell's top bar: a link to "/app/notifications" labelled "Bildirimler", with a
// badge of the unread count when there is any (at most 99 shown). The count is read when the bell
// is mounted, every 60 s after that, and whenever the inbox changed.
#include "app/core/realtime/inbox_service.h"
#include "app/core/timers.h"
#include "app/ui/node.h"

#include <functional>
#include <memory>

namespace norvak::ui {
class ViewHost;
}

namespace norvak::notifications {

class NotificationBell {
public:
    static constexpr int kRefreshIntervalMs = 60 * 1000;
    inline static const QString kPath = QStringLiteral("/app/notifications");

    NotificationBell(ui::ViewHost &view, core::InboxService &inbox, core::EventBus &bus, core::Timers &timers,
                     std::function<void(const QString &path)> navigate);
    ~NotificationBell();

    ui::Node render() const;
    int unreadCount() const { return m_count; }
    // Reads the count again (the 60 s poll and inbox changes call it).
    void refresh();

private:
    ui::ViewHost &m_view;
    core::InboxService &m_inbox;
    std::function<void(const QString &)> m_navigate;
    core::TimerHandle m_poll;
    core::Subscription m_changes;
    int m_count = 0;
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The badge text: the count up to 99, "99" beyond; empty at 0.
QString bellBadgeText(int count);

} // namespace norvak::notifications
