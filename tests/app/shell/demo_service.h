#pragma once
// norvak-service with the demo office running in this process, and the deployment settings the
// program is started with for it. For the test folders that link the service.
#include "host/src/host.h"
#include "service.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

namespace norvak::test {

struct InProcessDemoService {
    // adjust: settings a suite needs besides the quick test ones (token lifetime, delivery times).
    explicit InProcessDemoService(const std::function<void(ServiceConfig &)> &adjust = {})
    {
        ServiceConfig c;
        c.dataDir = dir.path();
        c.apiPort = 0;
        c.sitePort = 0;
        c.passwordIterations = 1000;
        c.loginMaxFailures = 1000;
        c.seed = QStringLiteral("demo");
        if (adjust)
            adjust(c);
        service = std::make_unique<NorvakService>(c);
        service->start();
        QString error;
        if (!host::trustExtraCertificate(service->caFile(), &error))
            ADD_FAILURE() << error.toStdString();
        const auto parsed = host::parseDeployment(QJsonDocument(service->deployment()).toJson(), dir.path());
        if (!parsed.settings)
            ADD_FAILURE() << parsed.error.toStdString();
        else
            deployment = std::make_unique<host::DeploymentSettings>(*parsed.settings);
    }

    QTemporaryDir dir;
    std::unique_ptr<NorvakService> service;
    std::unique_ptr<host::DeploymentSettings> deployment;
};

} // namespace norvak::test
