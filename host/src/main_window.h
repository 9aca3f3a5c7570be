#pragma once
// The one window of the program: a web view on our embedded pages that never navigates elsewhere,
// never opens a second window and grants no device permissions.
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>

class QWebChannel;
class QWebEngineProfile;

namespace norvak::host {

class SystemBrowser;

// Objects the page reaches through the web channel as "host".
class PageBridge : public QObject {
    Q_OBJECT
public:
    PageBridge(const SystemBrowser &browser, QObject *parent = nullptr);

    // The link-click rule of the page runtime hands qualifying addresses here.
    Q_INVOKABLE void openExternal(const QString &url);
    // The runtime reports its first painted frame.
    Q_INVOKABLE void firstPaint();

signals:
    void firstPainted();
    void externalOpenRequested(const QString &url, bool opened);

private:
    const SystemBrowser &m_browser;
    bool m_painted = false;
};

class HostPage : public QWebEnginePage {
    Q_OBJECT
public:
    HostPage(QWebEngineProfile *profile, const SystemBrowser &browser, QObject *parent = nullptr);

signals:
    // Paths the user picked in the native chooser; the page itself receives none of them.
    void filesChosen(const QStringList &paths);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList &oldFiles, const QStringList &acceptedMimeTypes) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &sourceId) override;

private:
    const SystemBrowser &m_browser;
};

class MainWindow : public QWebEngineView {
    Q_OBJECT
public:
    MainWindow(QWebEngineProfile *profile, const SystemBrowser &browser, QWidget *parent = nullptr);

    HostPage *hostPage() const { return m_page; }
    QWebChannel *channel() const { return m_channel; }
    PageBridge *bridge() const { return m_bridge; }
    void loadInitialPage();

    // Brings the window to the user after a later start: show, unminimize, focus, each regardless
    // of the others. Returns the failed steps' error lines.
    QStringList raise();

signals:
    // Local files dropped on the window; the page gets no file bytes.
    void filesDropped(const QStringList &paths);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    HostPage *m_page;
    QWebChannel *m_channel;
    PageBridge *m_bridge;
};

QWebEngineProfile *createAppProfile(QObject *parent);
bool isAppUrl(const QUrl &url);

} // namespace norvak::host
