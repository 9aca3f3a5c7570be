// A large office in the workspace: how long signing in takes until the workspace (with its
// snapshot) shows, opening the client list until its rows are painted, reading the client and case
// directories, and the snapshot's size and read time. norvak-service runs in this process with an
// office made by service/seed/make_seed.py (5,000 clients and 5,000 cases unless told otherwise).
//   records-workspace [--clients N] [--cases N] [--seed FILE]
#include "app/application.h"
#include "app/records/directories.h"
#include "app/records/records_wiring.h"
#include "app/records/snapshot_store.h"
#include "app/shell/app_services.h"
#include "app/shell/workspace.h"
#include "app/ui/testing/test_view.h"
#include "host/src/allow_list.h"
#include "host/src/deployment.h"
#include "host/src/host.h"
#include "host/src/native_https.h"
#include "service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

using namespace norvak;

namespace {

// Keeps the session token in memory only: store sets it, load returns it, clear drops it. Each
// result carries no error.
class MemoryCredentials final : public core::CredentialStore {
public:
    QCoro::Task<host::SessionStoreResult> store(QString token) override
    {
        value = token;
        co_return host::SessionStoreResult{};
    }
    QCoro::Task<host::SessionStoreResult> load() override { co_return host::SessionStoreResult{{}, value}; }
    QCoro::Task<host::SessionStoreResult> clear() override
    {
        value.reset();
        co_return host::SessionStoreResult{};
    }
    std::optional<QString> value;
};

// Drives a task by pumping the event loop in slices of up to 20 ms until it is done or timeoutMs
// passes (default 120 s). It returns nullopt on timeout, or when the task threw, whose message it
// prints.
template <class T> std::optional<T> run(QCoro::Task<T> task, int timeoutMs = 120000)
{
    const auto outcome = core::SharedOutcome<T>::start(std::move(task));
    QElapsedTimer clock;
    clock.start();
    while (!outcome.isDone() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!outcome.isDone())
        return std::nullopt;
    try {
        return outcome.result();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return std::nullopt;
    }
}

void line(const char *what, double ms)
{
    std::printf("%-46s %10.1f ms\n", what, ms);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int clients = 5000, cases = 5000;
    QString seedFile;
    const QStringList args = app.arguments();
    // Arguments are read in pairs, so an unknown flag also skips the word after it.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--clients"))
            clients = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--cases"))
            cases = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--seed"))
            seedFile = args[i + 1];
    }
    QTemporaryDir dir;
    // Without --seed, the seed is generated into the temporary directory with 20 users. If
    // generation takes longer than 120 s or exits non-zero, the bench stops with exit code 1.
    if (seedFile.isEmpty()) {
        seedFile = dir.filePath(QStringLiteral("large-office.json"));
        QProcess generator;
        generator.setStandardOutputFile(seedFile);
        generator.start(QStringLiteral("python3"),
                        {QStringLiteral(NORVAK_SEED_SCRIPT), QStringLiteral("--clients"), QString::number(clients),
                         QStringLiteral("--cases"), QString::number(cases), QStringLiteral("--users"),
                         QStringLiteral("20")});
        if (!generator.waitForFinished(120000) || generator.exitCode() != 0) {
            std::fprintf(stderr, "the office generator failed\n");
            return 1;
        }
    }

    ServiceConfig config;
    config.dataDir = dir.filePath(QStringLiteral("service"));
    config.apiPort = 0;
    config.sitePort = 0;
    config.passwordIterations = 1000;
    config.seed = seedFile;
    QElapsedTimer clock;
    // The clock starts before the service is constructed, so the printed seeding time covers both
    // construction and start.
    clock.start();
    NorvakService service(config);
    service.start();
    std::printf("office: %d clients, %d cases (seeded in %.1f s)\n", clients, cases, clock.elapsed() / 1000.0);
    QString error;
    // Makes the process trust the service's certificate authority for its HTTPS connections. The
    // error text is not checked.
    host::trustExtraCertificate(service.caFile(), &error);
    // The deployment document comes from the running service and is parsed relative to the
    // temporary directory. If no settings result, the bench prints the error and stops.
    const auto parsed = host::parseDeployment(QJsonDocument(service.deployment()).toJson(), dir.path());
    if (!parsed.settings) {
        std::fprintf(stderr, "deployment: %s\n", qPrintable(parsed.error));
        return 1;
    }

    core::EventLoopTimers timers;
    MemoryCredentials credentials;
    // Native requests are limited to the deployment's allow list, and cookies are kept in the
    // temporary directory.
    host::NativeHttp nativeHttp(host::nativeRequestAllowList(*parsed.settings),
                                dir.filePath(QStringLiteral(".cookies")));
    shell::ServiceDependencies deps;
    deps.deployment = *parsed.settings;
    deps.dataDirectory = dir.filePath(QStringLiteral("desktop"));
    deps.nativeHttp = &nativeHttp;
    deps.credentials = &credentials;
    deps.timers = &timers;
    auto application = std::make_unique<Application>(std::move(deps));
    // The test view is owned separately from the application, so it can be destroyed first at the
    // end.
    auto viewOwner = std::make_unique<ui::TestView>(application->view());
    ui::TestView &view = *viewOwner;
    application->show(QStringLiteral("/app/login"));
    // Waits up to 30 s for the sign-in form and exits with code 1 if it never appears.
    if (!view.waitFor([&] { return view.has(ui::byId(QStringLiteral("signin-password"))); }, 30000))
        return 1;
    view.setValue(ui::byId(QStringLiteral("signin-credential")), QStringLiteral("sahip"));
    view.setValue(ui::byId(QStringLiteral("signin-password")), QStringLiteral("Norvak.Demo2026"));

    // Restarted just before submitting, so filling in the fields is not counted.
    clock.restart();
    view.submit(ui::byRole(QStringLiteral("button"), QStringLiteral("Giriş yap")));
    // Counts as shown only when the route is /app/overview, the shell content exists and the
    // preparing message is gone, which means the snapshot has been read. The wait is up to 120 s.
    const bool shown = view.waitFor(
        [&] {
            return application->router().location().path == QLatin1String("/app/overview") &&
                   view.has(ui::byId(QStringLiteral("shell-content"))) &&
                   !view.hasText(QStringLiteral("Norvak verileri hazırlanıyor…"));
        },
        120000);
    line(shown ? "sign-in -> workspace shown (with snapshot)" : "sign-in -> workspace (NOT shown)",
         double(clock.elapsed()));

    clock.restart();
    application->router().navigate(QStringLiteral("/app/clients"));
    // Painted means a table is present, waited for up to 60 s.
    const bool painted = view.waitFor([&] { return view.has(ui::byRole(QStringLiteral("table"))); }, 60000);
    line(painted ? "route -> client list painted" : "route -> client list (NOT painted)", double(clock.elapsed()));

    records::RecordsServices &records = records::installRecords(application->workspace());
    // Access and office are read once, after sign-in, and used for both directory loads.
    const core::WorkspaceAccess access = application->workspace().gate().access();
    const auto office = application->services().office.getActiveOrganizationId();
    clock.restart();
    // Each directory load is timed separately. A timeout or failure leaves it empty, and the size
    // is then printed as -1.
    const auto clientDirectory =
        run(records::loadClientDirectory(records.service, application->services().queries, access, office));
    line("client directory (all pages of 100)", double(clock.elapsed()));
    clock.restart();
    const auto caseDirectory =
        run(records::loadCaseDirectory(records.service, application->services().queries, access, office));
    line("case directory (all pages of 100)", double(clock.elapsed()));
    std::printf("directories: %lld clients, %lld cases\n", clientDirectory ? qint64(clientDirectory->size()) : -1LL,
                caseDirectory ? qint64(caseDirectory->size()) : -1LL);

    clock.restart();
    // The snapshot is read again directly here, so this time covers the service and the transfer
    // only, not rendering.
    const auto snapshot = run(records.service.snapshot());
    const double snapshotMs = double(clock.elapsed());
    line("snapshot read (service and transfer)", snapshotMs);
    if (snapshot) {
        // The size is that of the compact JSON serialisation, in KiB (bytes / 1024).
        const QByteArray bytes = QJsonDocument(*snapshot).toJson(QJsonDocument::Compact);
        std::printf("snapshot: %lld clients, %lld cases, %.1f KiB as JSON\n",
                    qint64(snapshot->value(QStringLiteral("clients")).toArray().size()),
                    qint64(snapshot->value(QStringLiteral("cases")).toArray().size()), bytes.size() / 1024.0);
    }
    viewOwner.reset(); // the view goes before the application it shows
    application.reset();
    // Exits with 0 only when both the workspace and the client list appeared. Directory or
    // snapshot failures show only in the printed lines.
    return shown && painted ? 0 : 1;
}
