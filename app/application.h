#pragma once
// The application layer's object graph, built once on top of the host: the view, the router with
// its route table, and the page channel the window's page runtime talks to.
#include "app/core/timers.h"
#include "app/ui/page_channel.h"
#include "app/ui/router.h"
#include "app/ui/view_host.h"

#include <QObject>
#include <memory>

namespace norvak::host {
class Host;
}

namespace norvak {

class Application : public QObject {
    Q_OBJECT
public:
    // host may be null in tests that drive the view without a window.
    explicit Application(host::Host *host, std::unique_ptr<core::Timers> timers = nullptr, QObject *parent = nullptr);
    ~Application() override;

    ui::ViewHost &view() { return *m_view; }
    ui::Router &router() { return *m_router; }
    ui::PageChannel &channel() { return *m_channel; }
    core::Timers &timers() { return *m_timers; }

    // Rebuilds everything below the view (the error screen's "Sayfayı yenile").
    void reload();

private:
    void buildRouter();
    host::Host *m_host;
    std::unique_ptr<core::Timers> m_timers;
    std::unique_ptr<ui::ViewHost> m_view;
    std::unique_ptr<ui::PageChannel> m_channel;
    std::unique_ptr<ui::Router> m_router;
    bool m_started = false;
};

} // namespace norvak
