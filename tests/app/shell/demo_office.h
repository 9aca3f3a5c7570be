#pragma once
// norvak-service with the demo office running in this process, the program's deployment for it, and
// a signed-in application on a page. For the test folders that link the service library.
#include "shell/shell_harness.h"

#include "host/src/host.h"
#include "service.h"

#include <functional>

namespace norvak::test {

inline const QString kDemoOfficePassword = QStringLiteral("Norvak.Demo2026");

struct DemoOffice {
    // adjust: a change to the deployment before the program reads it (another address, say);
    // configure: service settings a suite needs besides the quick test ones (token lifetime, delivery times).
    void start(const std::function<void(QJsonObject &)> &adjust = {}, const std::function<void(ServiceConfig &)> &configure = {})
    {
        ServiceConfig c;
        c.dataDir = dir.path();
        c.apiPort = 0;
        c.sitePort = 0;
        c.passwordIterations = 1000;
        c.loginMaxFailures = 1000;
        c.seed = QStringLiteral("demo");
        if (configure)
            configure(c);
        service = std::make_unique<NorvakService>(c);
        service->start();
        QString error;
        ASSERT_TRUE(host::trustExtraCertificate(service->caFile(), &error)) << error.toStdString();
        QJsonObject settings = service->deployment();
        if (adjust)
            adjust(settings);
        deployment = deploymentOf(settings);
        ASSERT_TRUE(deployment);
    }

    // The program's settings for these deployment values (the service's own, or changed ones).
    std::unique_ptr<host::DeploymentSettings> deploymentOf(const QJsonObject &values)
    {
        const auto parsed = host::parseDeployment(QJsonDocument(values).toJson(), dir.path());
        EXPECT_TRUE(parsed.settings) << parsed.error.toStdString();
        return parsed.settings ? std::make_unique<host::DeploymentSettings>(*parsed.settings) : nullptr;
    }

    // A program signed in as `user`, moved on from the overview to `path`.
    std::unique_ptr<AppHarness> signedIn(const QString &user, const QString &path)
    {
        auto h = std::make_unique<AppHarness>(*deployment);
        h->app->show(QStringLiteral("/app/login"));
        h->signIn(user, kDemoOfficePassword);
        EXPECT_TRUE(h->waitForPath(QStringLiteral("/app/overview"))) << h->view->html().toStdString();
        h->app->router().navigate(path);
        h->view->settle();
        return h;
    }

    Store &store() { return service->store(); }

    QTemporaryDir dir;
    std::unique_ptr<NorvakService> service;
    std::unique_ptr<host::DeploymentSettings> deployment;
};

} // namespace norvak::test
