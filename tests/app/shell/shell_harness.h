/*
 * Builds the application layer inside a TestView for one test and offers the waits and sign-in
 * steps the shell tests share. AppHarness owns every dependency it hands to Application as a raw
 * pointer: the temporary directory, timers, credential store and native HTTP client. The order of
 * its fields makes the application go before them. Tests drive it through view, wait on router
 * paths or visible text, and read the navigation's headings. MemoryCredentials keeps the session
 * token in a field that tests check after sign-out.
 */
#pragma once
// The whole application layer (services, router, shell) in a TestView, against a service peer:
// norvak-service with the demo office running in this process, or a scripted HTTPS peer.
#include "app/application.h"
#include "app/shell/workspace.h"
#include "app/ui/testing/test_view.h"
#include "host/src/allow_list.h"
#include "host/src/native_https.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace norvak::test {

// Credential store in memory (the tests never touch the system's).
class MemoryCredentials final : public core::CredentialStore {
public:
    // Keeps the token in value; load hands it back and clear empties it.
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

// The application on a deployment; timers: null for real time.
struct AppHarness {
    // When no timers are given, the harness owns event-loop timers so waits run in real time.
    AppHarness(const host::DeploymentSettings &deployment, core::Timers *timers = nullptr)
    {
        if (!timers) {
            realTimers = std::make_unique<core::EventLoopTimers>();
            timers = realTimers.get();
        }
        // The allow list comes from the deployment, and cookies go to a file in this harness's own
        // directory.
        nativeHttp = std::make_unique<host::NativeHttp>(host::nativeRequestAllowList(deployment), dir.filePath(QStringLiteral(".cookies")));
        shell::ServiceDependencies deps;
        deps.deployment = deployment;
        deps.dataDirectory = dir.path();
        deps.nativeHttp = nativeHttp.get();
        deps.credentials = &credentials;
        deps.timers = timers;
        app = std::make_unique<Application>(std::move(deps));
        view = std::make_unique<ui::TestView>(app->view());
    }
    // The view is made from the application's view, so it goes first. The application then goes
    // before the HTTP client, credentials and timers it points to.
    ~AppHarness()
    {
        view.reset();
        app.reset();
    }

    shell::Workspace &workspace() { return app->workspace(); }
    QString path() { return app->router().location().path; }
    // Both waits poll through the view, with a 15 s default.
    bool waitForPath(const QString &wanted, int ms = 15000)
    {
        return view->waitFor([&] { return path() == wanted; }, ms);
    }
    bool waitForText(const QString &text, int ms = 15000)
    {
        return view->waitFor([&] { return view->hasText(text); }, ms);
    }
    // A failed wait for the form only leaves this method. Callers find out through their own waits
    // on path or text.
    void signIn(const QString &credential, const QString &password)
    {
        ui::TestView &tv = *view;
        ASSERT_TRUE(tv.waitFor([&] { return tv.has(ui::byId(QStringLiteral("signin-password"))); })) << tv.html().toStdString();
        tv.setValue(ui::byId(QStringLiteral("signin-credential")), credential);
        tv.setValue(ui::byId(QStringLiteral("signin-password")), password);
        tv.submit(ui::byRole(QStringLiteral("button"), QStringLiteral("Giriş yap")));
    }
    // The labels of the navigation's group headings.
    QStringList navigationGroups()
    {
        QStringList out;
        if (const ui::Node *nav = view->find(ui::byRole(QStringLiteral("navigation"), QStringLiteral("Norvak ana menü"))))
            collectHeadings(*nav, out);
        return out;
    }

    // Walks depth-first in document order, so headings come out in the order shown.
    static void collectHeadings(const ui::Node &node, QStringList &out)
    {
        if (node.tag() == QLatin1String("h2"))
            out << node.textContent();
        for (const ui::Node &child : node.children())
            collectHeadings(child, out);
    }

    QTemporaryDir dir;
    std::unique_ptr<core::EventLoopTimers> realTimers;
    MemoryCredentials credentials;
    std::unique_ptr<host::NativeHttp> nativeHttp;
    std::unique_ptr<Application> app;
    std::unique_ptr<ui::TestView> view;
};

} // namespace norvak::test
