// Start-up of the desktop program: single-instance guard, deep links, native facilities, scheme
// registration, session-store commands, then the window and the event loop.
#include "app/application.h"
#include "src/app_identity.h"
#include "src/asset_scheme.h"
#include "src/host.h"
#include "src/main_window.h"
#include "src/scheme_registration.h"
#include "src/single_instance.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>

using namespace norvak::host;

namespace {

// Holds the values of the two recognised flags plus the last parse error; an empty string means
// the flag was absent or, for the error, that parsing succeeded.
struct CommandLine {
    QString deploymentFile;
    QString screenshotFile;
    QString error;
};

// Starts at index 1 to skip the program path and tests every argument against both flags,
// accepting "--name value" (which consumes the next argument) and "--name=value". Unknown
// arguments are ignored, and a repeated flag keeps its last value. For example, ["norvak",
// "--screenshot", "a.png"] gives screenshotFile "a.png", and i moves to 2, so "a.png" is not read
// as a flag.
CommandLine parseCommandLine(const QStringList &arguments)
{
    CommandLine line;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        for (const auto &[name, target] : {std::pair{QStringLiteral("--deployment"), &line.deploymentFile},
                                           std::pair{QStringLiteral("--screenshot"), &line.screenshotFile}}) {
            if (a == name) {
                // A flag in the last position has no value to take; only the last such error is
                // kept.
                if (i + 1 >= arguments.size())
                    line.error = name + QLatin1String(" needs a file name");
                else
                    *target = arguments[++i];
            } else if (a.startsWith(name + u'=')) {
                *target = a.mid(name.size() + 1);
            }
        }
    }
    return line;
}

void errorLine(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    // Flushed at once because main returns right after most of these lines.
    std::fflush(stderr);
}

// Test and benchmark observers opt in through NORVAK_TEST_EVENTS; addresses are reported as a
// digest so that a sign-in code never reaches an output.
void testEvent(const QString &text)
{
    // Static, so the environment is read only on the first call; a variable set later has no
    // effect.
    static const bool enabled = qEnvironmentVariableIsSet("NORVAK_TEST_EVENTS");
    if (!enabled)
        return;
    std::fprintf(stdout, "norvak-test: %s\n", qPrintable(text));
    std::fflush(stdout);
}

QString digest(const QString &text)
{
    // Keeps the first 16 hex digits (64 bits) of the SHA-256 of the UTF-8 text, enough to tell
    // URLs apart in test output without printing them.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

int visibleWindowCount()
{
    int count = 0;
    // Counts every visible top-level widget, not just the main window, so a duplicate window after
    // a second start would show in the test events.
    for (QWidget *w : QApplication::topLevelWidgets())
        count += w->isVisible() ? 1 : 0;
    return count;
}

void saveScreenshot(QWidget &window, const QString &file)
{
    QPixmap shot;
    // A screen grab of the native window comes first; the widget's own rendering is the fallback
    // when there is no screen or the grab comes back null.
    if (QScreen *screen = window.screen())
        shot = screen->grabWindow(window.winId());
    if (shot.isNull())
        shot = window.grab();
    if (shot.save(file, "PNG"))
        testEvent(QStringLiteral("screenshot %1").arg(file));
    else
        errorLine(QStringLiteral("Could not save the screenshot to %1").arg(file));
}

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer startClock;
    startClock.start();

    // Both this attribute and the scheme registration must be set before the QApplication below is
    // constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    registerAppScheme(); // before the application object exists
    QApplication app(argc, argv);
    QApplication::setApplicationName(kProductName);
    QApplication::setApplicationVersion(kVersion);
    QApplication::setDesktopFileName(kApplicationId);
    const QStringList arguments = QApplication::arguments();

    // 1. Single instance: a later start hands over and leaves at once.
    SingleInstance instance(SingleInstance::instanceKey(kApplicationId));
    // A later process forwards its arguments and working directory to the running one. It exits 0
    // if the handover succeeds and 1 if the first instance did not answer.
    if (!instance.isPrimary()) {
        QString error;
        if (instance.handOver(arguments, QDir::currentPath(), &error))
            return 0;
        errorLine(QStringLiteral("Norvak is already running but did not answer: %1").arg(error));
        return 1;
    }

    const CommandLine commandLine = parseCommandLine(arguments);
    // Exit code 2 marks bad input (command line, deployment file or certificate), as distinct from
    // 1 for runtime failures.
    if (!commandLine.error.isEmpty()) {
        errorLine(commandLine.error);
        return 2;
    }
    HostOptions options;
    QStringList deploymentArguments;
    if (!commandLine.deploymentFile.isEmpty()) {
        const QString path = QFileInfo(commandLine.deploymentFile).absoluteFilePath();
        DeploymentParseResult parsed = loadDeploymentFile(path);
        if (!parsed.settings) {
            errorLine(QStringLiteral("Invalid deployment file %1: %2").arg(path, parsed.error));
            return 2;
        }
        options.deployment = *parsed.settings;
        // Passed on to the URL-scheme registration so that a launch from a deep link reuses the
        // same deployment file.
        deploymentArguments = {QStringLiteral("--deployment"), path};
    }
    if (!options.deployment.caCertificateFile.isEmpty()) {
        QString error;
        if (!trustExtraCertificate(options.deployment.caCertificateFile, &error)) {
            errorLine(QStringLiteral("Invalid deployment file: %1").arg(error));
            return 2;
        }
    }

    // 2–3. Deep links and the native facilities.
    Host host(std::move(options));
    // The program path is dropped, and a link is taken only if its scheme is one the deep-link
    // facility knows.
    if (const QString url = acceptedDeepLink(arguments.mid(1), host.deepLinks().schemes()); !url.isEmpty())
        host.deepLinks().setCurrent(url);
    // subscribe returns the callable that removes the observer; it is invoked once the event loop
    // has ended.
    const auto unsubscribeTestObserver = host.deepLinks().subscribe([](const QStringList &urls) {
        for (const QString &url : urls)
            testEvent(QStringLiteral("deep-link %1").arg(digest(url)));
    });

    // 4. Scheme registration never stops the start.
    if (const QString error = registerUrlScheme(kDeepLinkScheme, QApplication::applicationFilePath(), deploymentArguments);
        !error.isEmpty())
        errorLine(QStringLiteral("Failed to register deep link schemes: ") + error);

    // 5–6. Session-store commands live on host.sessionStore(); the window opens on sign-in.
    MainWindow &window = host.window();
    QObject::connect(&instance, &SingleInstance::secondStart, &app,
                     [&host, &window](const QStringList &handedOver, const QString &) {
                         // The handed-over arguments go to the deep-link facility, and the window
                         // is raised even when no link was delivered.
                         const QString delivered = host.deepLinks().handleSecondStart(handedOver);
                         for (const QString &failure : window.raise())
                             errorLine(failure);
                         testEvent(QStringLiteral("second-start delivered=%1 windows=%2")
                                       .arg(delivered.isEmpty() ? QStringLiteral("none") : digest(delivered))
                                       .arg(visibleWindowCount()));
                     });
    QObject::connect(window.bridge(), &PageBridge::firstPainted, &app, [&] {
        testEvent(QStringLiteral("first-paint ms=%1").arg(startClock.elapsed()));
        // The 400 ms delay gives the page time to settle after the first paint; the timer belongs
        // to the window, so it is dropped if the window goes first.
        if (!commandLine.screenshotFile.isEmpty())
            QTimer::singleShot(400, &window, [&] { saveScreenshot(window, commandLine.screenshotFile); });
    });
    QObject::connect(window.bridge(), &PageBridge::externalOpenRequested, &app,
                     [](const QString &url, bool opened) {
                         testEvent(QStringLiteral("open-external %1 opened=%2").arg(digest(url)).arg(opened));
                     });
    // The application layer: screens, router and the page channel of the window.
    norvak::Application application(&host);
    // The page starts loading before the window is shown.
    window.loadInitialPage();
    window.show();
    testEvent(QStringLiteral("started windows=%1").arg(visibleWindowCount()));

    const int code = app.exec();
    unsubscribeTestObserver();
    // Any non-zero event-loop code is reported and then reduced to 1.
    if (code != 0) {
        errorLine(QStringLiteral("The event loop ended with error code %1").arg(code));
        return 1;
    }
    return 0;
}
