/*
 * Sets up the single web view and its page. MainWindow builds a HostPage on the profile, exposes
 * PageBridge on the web channel as "host", restricts the page settings and watches drops on the
 * view's input widget. HostPage allows main-frame navigation only to app URLs and denies
 * permission, file system, protocol handler and quota requests. It withholds chosen files from the
 * page and answers window.open with a PopupCatcher that passes web, mail and phone addresses to
 * the system browser. Local file paths reach C++ only through the filesChosen and filesDropped
 * signals.
 */
#include "main_window.h"

#include "app_identity.h"
#include "system_browser.h"

#include <QWebChannel>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineQuotaRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QDropEvent>
#include <QMimeData>
#include <QWindow>

namespace norvak::host {

bool isAppUrl(const QUrl &url)
{
    // Both scheme and host must match, so another host on the app scheme is not an app URL.
    return url.scheme() == QString::fromLatin1(kAppScheme) && url.host() == kAppHost;
}

PageBridge::PageBridge(const SystemBrowser &browser, QObject *parent) : QObject(parent), m_browser(browser) {}

void PageBridge::openExternal(const QString &url)
{
    // The result of the open is reported with the original text, whether or not the open
    // succeeded.
    const bool opened = m_browser.open(QUrl(url, QUrl::StrictMode));
    emit externalOpenRequested(url, opened);
}

void PageBridge::firstPaint()
{
    // Only the first call emits; every later call does nothing.
    if (m_painted)
        return;
    m_painted = true;
    emit firstPainted();
}

namespace {

// Catches the address of a window the page tried to open and hands it to the link rule instead.
class PopupCatcher : public QWebEnginePage {
public:
    PopupCatcher(QWebEngineProfile *profile, const SystemBrowser &browser, QObject *parent)
        : QWebEnginePage(profile, parent), m_browser(browser)
    {
    }

protected:
    // The popup's first navigation carries the address the page asked to open. Every navigation is
    // refused, so the popup never loads anything, and it deletes itself afterwards. Schemes other
    // than these four are dropped without opening anything.
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        const QString scheme = url.scheme();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")
            || scheme == QLatin1String("tel"))
            m_browser.open(url);
        deleteLater();
        return false;
    }

private:
    const SystemBrowser &m_browser;
};

} // namespace

HostPage::HostPage(QWebEngineProfile *profile, const SystemBrowser &browser, QObject *parent)
    : QWebEnginePage(profile, parent), m_browser(browser)
{
    connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl &origin, Feature feature) {
        // Every feature request is denied, whatever the origin.
        setFeaturePermission(origin, feature, PermissionDeniedByUser);
    });
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
            [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::quotaRequested, this, [](QWebEngineQuotaRequest request) { request.reject(); });
}

bool HostPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame)
{
    if (isAppUrl(url))
        return true;
    if (isMainFrame)
        return false; // the window never leaves our pages
    // Frames may show https documents and blobs the policy admits.
    return url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("blob")
           || url.scheme() == QLatin1String("about");
}

QStringList HostPage::chooseFiles(FileSelectionMode mode, const QStringList &oldFiles,
                                  const QStringList &acceptedMimeTypes)
{
    // The native dialog still runs, but the page always receives an empty list; the paths go out
    // only through the signal.
    const QStringList chosen = QWebEnginePage::chooseFiles(mode, oldFiles, acceptedMimeTypes);
    if (!chosen.isEmpty())
        emit filesChosen(chosen);
    return {};
}

QWebEnginePage *HostPage::createWindow(WebWindowType)
{
    // The catcher is parented to this page, so one that never navigates lives until the page is
    // destroyed.
    return new PopupCatcher(profile(), m_browser, this);
}

void HostPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                        const QString &sourceId)
{
    // Page messages are diagnostics for developers only; production builds stay silent.
    if (qEnvironmentVariableIsSet("NORVAK_PAGE_CONSOLE"))
        QWebEnginePage::javaScriptConsoleMessage(level, message, line, sourceId);
}

QWebEngineProfile *createAppProfile(QObject *parent)
{
    // Off the record: the page keeps nothing on disk; everything that lasts is in C++.
    auto *profile = new QWebEngineProfile(parent);
    // The cache is kept in memory and cookies do not persist, so the page writes no cache or
    // cookies to disk.
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setSpellCheckEnabled(false);
    return profile;
}

MainWindow::MainWindow(QWebEngineProfile *profile, const SystemBrowser &browser, QWidget *parent)
    : QWebEngineView(parent),
      m_page(new HostPage(profile, browser, this)),
      m_channel(new QWebChannel(this)),
      m_bridge(new PageBridge(browser, this))
{
    setObjectName(kMainWindowLabel);
    setWindowTitle(kProductName);
    setMinimumSize(960, 640);
    resize(1280, 800);
    setPage(m_page);
    m_channel->registerObject(QStringLiteral("host"), m_bridge);
    m_page->setWebChannel(m_channel);
    auto *settings = m_page->settings();
    // Opening windows from script stays allowed so that requests reach createWindow, where a
    // PopupCatcher receives them.
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true); // caught by createWindow
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    settings->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    setContextMenuPolicy(Qt::NoContextMenu);
    // The web view's input widget appears after the first load; watch drops on it from then on.
    connect(m_page, &QWebEnginePage::loadFinished, this, [this] {
        // The proxy may not exist yet, so the install is retried on each finished load. Installing
        // the same filter again activates it only once.
        if (QWidget *proxy = focusProxy())
            proxy->installEventFilter(this);
    });
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Drop) {
        auto *drop = static_cast<QDropEvent *>(event);
        QStringList paths;
        // Non-local URLs are ignored. If no local file is left, the drop passes to the view
        // unchanged.
        for (const QUrl &url : drop->mimeData()->urls()) {
            if (url.isLocalFile())
                paths << url.toLocalFile();
        }
        if (!paths.isEmpty()) {
            emit filesDropped(paths);
            drop->acceptProposedAction();
            return true; // the page never receives the files themselves
        }
    }
    return QWebEngineView::eventFilter(watched, event);
}

void MainWindow::loadInitialPage()
{
    m_page->load(QUrl(QString::fromLatin1(kAppScheme) + QLatin1String("://") + kAppHost + u'/' + kInitialPage));
}

QStringList MainWindow::raise()
{
    QStringList failures;
    show();
    if (!isVisible())
        failures << QStringLiteral("Failed to show the main window: the window system did not map it");
    // Only the minimized flag is cleared and other state flags are kept; the check after it
    // reports if the window system kept the window minimised.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    if (windowState() & Qt::WindowMinimized)
        failures << QStringLiteral("Failed to unminimize the main window: the window is still minimised");
    QWidget::raise();
    activateWindow();
    // Without a native window, activation cannot be requested, and that failure is reported.
    if (QWindow *w = windowHandle())
        w->requestActivate();
    else
        failures << QStringLiteral("Failed to focus the main window: it has no native window");
    return failures;
}

} // namespace norvak::host
