#pragma once
// norvak-service with the demo office running in this process, trusted by the program, and the
// deployment the program reads to reach it.
#include "host/src/host.h"
#include "service.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace norvak::test {

struct DemoService {
    // Fails the running test when the service cannot start or be trusted.
    void start()
    {
        ServiceConfig c;
        c.dataDir = dir.path();
        c.apiPort = 0;
        c.sitePort = 0;
        c.passwordIterations = 1000;
        c.loginMaxFailures = 1000;
        c.seed = QStringLiteral("demo");
        service = std::make_unique<NorvakService>(c);
        service->start();
        QString error;
        ASSERT_TRUE(host::trustExtraCertificate(service->caFile(), &error)) << error.toStdString();
        deployment = deploymentOf(service->deployment());
    }
    // The program's settings for these deployment values (the service's own, or changed ones).
    std::unique_ptr<host::DeploymentSettings> deploymentOf(const QJsonObject &values)
    {
        const auto parsed = host::parseDeployment(QJsonDocument(values).toJson(), dir.path());
        EXPECT_TRUE(parsed.settings) << parsed.error.toStdString();
        return parsed.settings ? std::make_unique<host::DeploymentSettings>(*parsed.settings) : nullptr;
    }
    Store &store() { return service->store(); }

    QTemporaryDir dir;
    std::unique_ptr<NorvakService> service;
    std::unique_ptr<host::DeploymentSettings> deployment;
};

} // namespace norvak::test
