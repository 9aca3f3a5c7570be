#include "application.h"

#include "app/shell/start_screens.h"
#include "app/ui/gallery/gallery_screen.h"
#include "host/src/host.h"
#include "host/src/main_window.h"

#include <QWebChannel>

namespace norvak {

namespace {

class PlaceholderScreen : public ui::Screen {
public:
    PlaceholderScreen(QString title, QString path) : m_title(std::move(title)), m_path(std::move(path)) {}
    ui::Node render() override { return shell::placeholderScreen(m_title, m_path); }

private:
    QString m_title;
    QString m_path;
};

ui::ScreenFactory placeholder(const QString &title)
{
    return [title](const ui::RouteContext &context) {
        return std::make_unique<PlaceholderScreen>(title, context.location.path);
    };
}

} // namespace

Application::Application(host::Host *host, std::unique_ptr<core::Timers> timers, QObject *parent)
    : QObject(parent),
      m_host(host),
      m_timers(timers ? std::move(timers) : std::make_unique<core::EventLoopTimers>()),
      m_view(std::make_unique<ui::ViewHost>()),
      m_channel(std::make_unique<ui::PageChannel>(*m_view))
{
    m_view->setErrorScreen([this](const QString &) { return shell::errorScreen([this] { reload(); }); });
    buildRouter();
    m_view->setRoot([this] {
        if (!m_started)
            return shell::loadingScreen();
        return m_router->render();
    });

    connect(m_channel.get(), &ui::PageChannel::pageReady, this, [this](const QString &hash) {
        m_started = true;
        // Development deployments may start on another route (the component gallery, a screen
        // being worked on); production always starts where the window was opened.
        const QString devRoute = qEnvironmentVariable("NORVAK_DEV_ROUTE");
        if (m_host && m_host->deployment().isDevelopment() && devRoute.startsWith(u'/'))
            m_router->navigate(devRoute, true);
        else
            m_router->followHash(hash);
    });
    connect(m_channel.get(), &ui::PageChannel::routeChanged, this, [this](const QString &hash) {
        m_router->followHash(hash);
    });

    if (m_host) {
        host::MainWindow &window = m_host->window();
        window.channel()->registerObject(QStringLiteral("view"), m_channel.get());
        connect(window.hostPage(), &host::HostPage::filesChosen, m_channel.get(), &ui::PageChannel::deliverChosenFiles);
        connect(&window, &host::MainWindow::filesDropped, m_channel.get(), &ui::PageChannel::deliverDroppedFiles);
    }
}

Application::~Application() = default;

void Application::buildRouter()
{
    m_router = std::make_unique<ui::Router>(*m_view);
    m_router->add({QStringLiteral("/"), {}, QStringLiteral("/app/login"), {}, {}});
    m_router->add({QStringLiteral("/app/login"), placeholder(QStringLiteral("Giriş")), {}, {}, {}});
    // Every component in its states, for judging the look; development deployments only.
    if (m_host && m_host->deployment().isDevelopment()) {
        m_router->add({QStringLiteral("/app/gallery"),
                       [this](const ui::RouteContext &) { return ui::makeGalleryScreen(*m_view, *m_timers); }, {}, {}, {}});
    }
    m_router->setFallback(QStringLiteral("/"));
}

void Application::reload()
{
    const ui::Location here = m_router ? m_router->location() : ui::Location{};
    buildRouter();
    m_view->clearFailure();
    m_router->navigate(here.toString(), true);
}

} // namespace norvak
