// The executable as the demo and other tests run it: ready line, free ports, outbox command.
#include "service_test_support.h"

#include <QProcess>

// Starts the built executable as its own process with both ports 0, so the OS picks free ones,
// then checks what other runners rely on.
TEST(ServiceProcess, StartsPrintsItsOriginsAndListsTheOutbox) {
  QTemporaryDir dir;
  QProcess service;
  service.start(QStringLiteral(NORVAK_SERVICE_EXE),
                {"--data", dir.path(), "--api-port", "0", "--site-port", "0", "--seed", NORVAK_TEST_SEED,
                 "--pbkdf2-iterations", "1000", "--deployment-out", dir.path() + "/deployment.json"});
  ASSERT_TRUE(service.waitForStarted());
  QByteArray line;
  // Output can arrive in pieces, so chunks accumulate until a newline completes the ready line; on
  // timeout stderr shows why startup failed.
  ASSERT_TRUE(waitFor([&] { line += service.readAllStandardOutput(); return line.contains('\n'); }, 20000)) << service.readAllStandardError().toStdString();
  const QRegularExpressionMatch m = QRegularExpression("^norvak-service ready api=(https://127\\.0\\.0\\.1:\\d+) site=(https://127\\.0\\.0\\.1:\\d+)").match(QString::fromUtf8(line));
  ASSERT_TRUE(m.hasMatch()) << line.toStdString();

  QFile f(dir.path() + "/deployment.json");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QJsonObject deployment = QJsonDocument::fromJson(f.readAll()).object();
  // The deployment file must name the same API origin that the ready line printed.
  EXPECT_EQ(deployment.value("serverUrl").toString(), m.captured(1));
  EXPECT_EQ(deployment.value("apiPrefix").toString(), "/api");
  EXPECT_TRUE(deployment.value("wsUrl").toString().startsWith("wss://127.0.0.1:"));
  EXPECT_FALSE(deployment.value("mockApiEnabled").toBool(true));

  // Trusts only the CA file that the deployment names, so a successful request proves the
  // service's certificate chains to it.
  HttpsClient client(deployment.value("caCertificateFile").toString());
  const Reply r = client.send("POST", m.captured(1) + "/api/auth/forgot-password", R"({"credential":"ayse@a.example","type":"EMAIL"})");
  EXPECT_EQ(r.status, 200);

  QProcess outbox;
  // Runs alongside the live service on the same data directory; the reset mail queued above must
  // be listed.
  outbox.start(QStringLiteral(NORVAK_SERVICE_EXE), {"outbox", "--data", dir.path()});
  ASSERT_TRUE(outbox.waitForFinished(10000));
  const QString text = QString::fromUtf8(outbox.readAllStandardOutput());
  EXPECT_TRUE(text.contains("ayse@a.example")) << text.toStdString();
  EXPECT_TRUE(text.contains("/app/reset-password?token=")) << text.toStdString();

  service.terminate();
  EXPECT_TRUE(service.waitForFinished(5000));
}
