// Test helpers: a real HTTPS client (trusting the service's own CA) and an in-process service.
#pragma once

#include "credits.h"
#include "service.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

struct Reply {
  int status = 0;
  QJsonObject body;
  QByteArray raw;
  QHash<QByteArray, QByteArray> headers;
  QJsonValue data() const { return body.value("data"); }
  QString code() const { return body.value("code").toString(); }
};

class HttpsClient {
 public:
  explicit HttpsClient(const QString &caFile) {
    config_ = QSslConfiguration::defaultConfiguration();
    config_.setCaCertificates(QSslCertificate::fromPath(caFile));
  }

  Reply send(const QByteArray &method, const QString &url, const QByteArray &body = {},
             const QList<QPair<QByteArray, QByteArray>> &headers = {}) {
    QNetworkRequest request{QUrl(url)};
    request.setSslConfiguration(config_);
    if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    for (const auto &[k, v] : headers) request.setRawHeader(k, v);
    QNetworkReply *reply = nam_.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    Reply r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.raw = reply->readAll();
    r.body = QJsonDocument::fromJson(r.raw).object();
    for (const auto &[k, v] : reply->rawHeaderPairs()) r.headers.insert(k.toLower(), v);
    if (reply->error() != QNetworkReply::NoError && r.status == 0)
      ADD_FAILURE() << "transport error: " << reply->errorString().toStdString();
    reply->deleteLater();
    return r;
  }

 private:
  QNetworkAccessManager nam_;
  QSslConfiguration config_;
};

// Waits until cond() holds or the time is up, running the event loop meanwhile.
template <typename F>
bool waitFor(F cond, int ms = 5000) {
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.start(ms);
  while (!cond() && deadline.isActive()) {
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return cond();
}

inline ServiceConfig testConfig(const QString &dir) {
  ServiceConfig c;
  c.dataDir = dir;
  c.apiPort = 0;
  c.sitePort = 0;
  c.passwordIterations = 1000;
  c.accessTokenLifetime = 60;
  c.maxBodyBytes = 64 * 1024;
  c.spoolBodyBytes = 4 * 1024;  // uploads in the tests go through the file as large ones do
  c.seed = QStringLiteral(NORVAK_TEST_SEED);
  return c;
}

// The shared test office with what a suite adds to it (users, and clients and cases of office
// "a"), written as `fileName` under `dir`; the path to seed a service with.
inline QString writeTestSeed(const QString &dir, const QString &fileName, const QJsonArray &users,
                             const QJsonArray &clientsOfA = {}, const QJsonArray &casesOfA = {}) {
  QFile shared(QStringLiteral(NORVAK_TEST_SEED));
  EXPECT_TRUE(shared.open(QIODevice::ReadOnly));
  QJsonObject seed = QJsonDocument::fromJson(shared.readAll()).object();
  const auto append = [&seed](const QString &key, const QString &office, const QJsonArray &more) {
    QJsonObject byOffice = seed.value(key).toObject();
    QJsonArray list = office.isEmpty() ? seed.value(key).toArray() : byOffice.value(office).toArray();
    for (const QJsonValue &v : more) list.append(v);
    if (office.isEmpty()) {
      seed.insert(key, list);
    } else {
      byOffice.insert(office, list);
      seed.insert(key, byOffice);
    }
  };
  append(QStringLiteral("users"), {}, users);
  if (!clientsOfA.isEmpty()) append(QStringLiteral("clients"), QStringLiteral("a"), clientsOfA);
  if (!casesOfA.isEmpty()) append(QStringLiteral("cases"), QStringLiteral("a"), casesOfA);
  QFile file(dir + u'/' + fileName);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QJsonDocument(seed).toJson());
  return file.fileName();
}

// Leaves `left` credits in office 1's pool for the current package period, whatever was spent before.
inline void setCreditPool(ServiceContext &ctx, qint64 left) {
  const qint64 remaining = credits::poolRemaining(ctx, 1);
  const qint64 size = ctx.store.scalar("SELECT COALESCE(MAX(credits), 100) FROM credit_packages WHERE organization_id = 1");
  ctx.store.exec("INSERT OR REPLACE INTO credit_packages (organization_id, credits, period_months, started_at, updated_at) "
                 "VALUES (1, ?, 1, (SELECT created_at FROM organizations WHERE id = 1), ?)",
                 {size - remaining + left, ctx.nowIso()});
}
