#include "application.h"

#include "app/organization/team_screens.h"
#include "app/dashboard/dashboard_wiring.h"
#include "app/organization/settings_screens.h"
#include "app/organization/signup_window.h"
#include "app/hearings/hearings_wiring.h"
#include "app/portal/portal_wiring.h"
#include "app/notifications/approvals/approvals_wiring.h"
#include "app/notifications/composer/composer_wiring.h"
#include "app/notifications/inbox/inbox_wiring.h"
#include "app/notifications/knowledge/knowledge_wiring.h"
#include "app/records/records_wiring.h"
#include "app/records/search/search_screens.h"
#include "app/shell/start_screens.h"
#include "app/shell/workspace.h"
#include "app/ui/gallery/gallery_screen.h"
#include "app/uyap/uyap_wiring.h"
#include "host/src/host.h"
#include "host/src/main_window.h"

#include <QWebChannel>

namespace norvak {

namespace {
const QString kThemeKey = QStringLiteral("pelmo:panel-theme");
}

Application::Application(host::Host *host, std::unique_ptr<core::Timers> timers, QObject *parent)
    : QObject(parent), m_host(host), m_timers(timers ? std::move(timers) : std::make_unique<core::EventLoopTimers>())
{
    shell::ServiceDependencies deps;
    deps.timers = m_timers.get();
    if (host) {
        deps.deployment = host->deployment();
        deps.dataDirectory = host->dataDirectory();
        deps.nativeHttp = &host->nativeHttp();
        m_credentials = std::make_unique<core::HostCredentialStore>(host->sessionStore());
        deps.credentials = m_credentials.get();
        deps.browser = &host->browser();
        deps.assets = &host->assets();
    } else {
        deps.deployment = host::compiledDeployment();
    }
    m_services = std::make_unique<shell::AppServices>(std::move(deps));
    build(host);
}

Application::Application(shell::ServiceDependencies deps, QObject *parent) : QObject(parent)
{
    if (!deps.timers) {
        m_timers = std::make_unique<core::EventLoopTimers>();
        deps.timers = m_timers.get();
    }
    m_services = std::make_unique<shell::AppServices>(std::move(deps));
    build(nullptr);
}

Application::~Application()
{
    // The router's screens and the shell use the workspace and the services.
    m_router.reset();
    m_workspace.reset();
}

void Application::build(host::Host *host)
{
    m_view = std::make_unique<ui::ViewHost>();
    m_channel = std::make_unique<ui::PageChannel>(*m_view);
#ifdef NORVAK_TEST_HOOKS
    // Test builds can make the page slow to draw, to prove that no keystroke or click is lost.
    m_channel->setDeliveryDelay(qEnvironmentVariableIntValue("NORVAK_TEST_RENDER_DELAY_MS"));
#endif

    // Start-up, in order: sign-in callbacks from the system browser; the loading indicator until the
    // page is ready; language resources (loaded with the services) and leftover mock interceptors;
    // then the error boundary, theme, query cache, notices, session, router and toast area.
    if (host)
        m_services->signInCallbacks.start(host->deepLinks());
    core::removeLeftoverMockInterceptors(m_services->endpoints.settings());
    m_view->setErrorScreen([this](const QString &) { return shell::errorScreen([this] { reload(); }); });
    m_workspace = std::make_unique<shell::Workspace>(*m_services, *m_view);
    m_services->session.establish();
    buildRouter();
    m_view->setRoot([this] {
        if (!m_started)
            return shell::loadingScreen();
        return m_workspace->render();
    });

    connect(m_channel.get(), &ui::PageChannel::pageReady, this, [this](const QString &hash) {
        applyTheme();
        // Development deployments may start on another route (the component gallery, a screen
        // being worked on); production always starts where the window was opened.
        const QString devRoute = qEnvironmentVariable("NORVAK_DEV_ROUTE");
        if (m_host && m_host->deployment().isDevelopment() && devRoute.startsWith(u'/'))
            show(devRoute);
        else {
            m_started = true;
            m_router->followHash(hash);
        }
    });
    connect(m_channel.get(), &ui::PageChannel::routeChanged, this, [this](const QString &hash) { m_router->followHash(hash); });
    connect(m_channel.get(), &ui::PageChannel::viewportChanged, this, [this](int width) { m_workspace->setViewportWidth(width); });

    if (host) {
        host::MainWindow &window = host->window();
        window.channel()->registerObject(QStringLiteral("view"), m_channel.get());
        connect(window.hostPage(), &host::HostPage::filesChosen, m_channel.get(), &ui::PageChannel::deliverChosenFiles);
        connect(&window, &host::MainWindow::filesDropped, m_channel.get(), &ui::PageChannel::deliverDroppedFiles);
    }
}

void Application::applyTheme()
{
    // "light" unless "dark" is stored; this client offers no control that changes it.
    const QString stored = m_services->store.value(kThemeKey).value_or(QString());
    m_view->command({{QStringLiteral("op"), QStringLiteral("attribute")},
                     {QStringLiteral("name"), QStringLiteral("data-theme")},
                     {QStringLiteral("value"), stored == QLatin1String("dark") ? QStringLiteral("dark") : QStringLiteral("light")}});
    m_view->command({{QStringLiteral("op"), QStringLiteral("attribute")},
                     {QStringLiteral("name"), QStringLiteral("lang")},
                     {QStringLiteral("value"), m_services->texts.currentLanguage()}});
}

void Application::show(const QString &location)
{
    m_started = true;
    m_router->navigate(location, true);
}

void Application::buildRouter()
{
    m_router = std::make_unique<ui::Router>(*m_view);
    m_workspace->install(*m_router);
    // Features plug into the workspace here, where the program is put together; the shell knows none.
    notifications::installInbox(*m_workspace);
    records::installRecords(*m_workspace);
    records::installSearch(*m_workspace);
    organization::installTeam(*m_workspace);
    {
        const host::DeploymentSettings &deployment = m_services->endpoints.settings();
        organization::SettingsHooks hooks;
        hooks.signupOrigins.allowed = deployment.metaOrigins;
        const organization::SignupWindowSettings signup{deployment.metaSdkUrl, deployment.publicSiteUrl.trimmed()};
        hooks.openSignupWindow = [signup](const QJsonObject &config, std::weak_ptr<organization::EmbeddedSignupFlow> flow) {
            return organization::openSignupWindow(signup, config, std::move(flow));
        };
        organization::installSettings(*m_workspace, std::move(hooks));
    }
    uyap::installUyapBridge(*m_workspace);
    notifications::installApprovals(*m_workspace);
    notifications::installComposer(*m_workspace);
    notifications::installKnowledge(*m_workspace);
    hearings::installHearings(*m_workspace);
    portal::installPortalGrants(*m_workspace);
    dashboard::installDashboard(*m_workspace);
    // Every component in its states, for judging the look; development deployments only.
    if (m_host && m_host->deployment().isDevelopment()) {
        m_router->add({QStringLiteral("/app/gallery"),
                       [this](const ui::RouteContext &) { return ui::makeGalleryScreen(*m_view, *m_timers); }, {}, {}, {}});
    }
}

void Application::reload()
{
    const ui::Location here = m_router ? m_router->location() : ui::Location{};
    // Renders the page may still show call into the workspace about to be replaced.
    m_view->forgetHandlers();
    m_router.reset();
    m_workspace = std::make_unique<shell::Workspace>(*m_services, *m_view);
    buildRouter();
    m_view->clearFailure();
    m_router->navigate(here.toString(), true);
}

} // namespace norvak
