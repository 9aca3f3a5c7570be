#pragma once
// The application layer's object graph, built once on top of the host: the services (session,
// offices, API client, sign-in), the view, the router with the route table and the shell, and the
// page channel the window's page runtime talks to.
#include "app/core/timers.h"
#include "app/shell/app_services.h"
#include "app/ui/page_channel.h"
#include "app/ui/router.h"
#include "app/ui/view_host.h"

#include <QObject>
#include <memory>

namespace norvak::host {
class Host;
}

namespace norvak::shell {
class Workspace;
}

namespace norvak {

class Application : public QObject {
    Q_OBJECT
public:
    // host may be null in tests that drive the view without a window.
    explicit Application(host::Host *host, std::unique_ptr<core::Timers> timers = nullptr, QObject *parent = nullptr);
    // Without a window: services from the given dependencies (tests against a test service).
    explicit Application(shell::ServiceDependencies deps, QObject *parent = nullptr);
    ~Application() override;

    ui::ViewHost &view() { return *m_view; }
    ui::Router &router() { return *m_router; }
    ui::PageChannel &channel() { return *m_channel; }
    core::Timers &timers() { return m_services->timers(); }
    shell::AppServices &services() { return *m_services; }
    shell::Workspace &workspace() { return *m_workspace; }

    // Shows the application on a location (the page reports its own when it is ready).
    void show(const QString &location);
    // Rebuilds everything below the view (the error screen's "Sayfayı yenile").
    void reload();

private:
    void build(host::Host *host);
    void buildRouter();
    void applyTheme();
    host::Host *m_host = nullptr;
    std::unique_ptr<core::Timers> m_timers;
    std::unique_ptr<core::CredentialStore> m_credentials;
    std::unique_ptr<shell::AppServices> m_services;
    std::unique_ptr<ui::ViewHost> m_view;
    std::unique_ptr<ui::PageChannel> m_channel;
    std::unique_ptr<shell::Workspace> m_workspace;
    std::unique_ptr<ui::Router> m_router;
    bool m_started = false;
};

} // namespace norvak
