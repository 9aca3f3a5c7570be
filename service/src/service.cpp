/*
 * Starts the service: prepares the owner-only data directory, opens and migrates the store, loads
 * or creates the token key and TLS material, then builds the context, the realtime hub and two
 * HTTPS servers with shared limits and an upload spool. The API router sits under "/api" with
 * idempotency installed after its routes; the site router has no prefix. GET and HEAD requests to
 * the API run on a thread pool inside a store snapshot, while other requests are answered on the
 * service's thread. A seed is applied only to a database without users, and the CA file and a
 * deployment JSON are written last when asked for.
 */
#include "service.h"

#include "areas.h"
#include "communications.h"
#include "crypto.h"
#include "documents.h"
#include "hearings.h"
#include "http.h"
#include "portal.h"
#include "realtime.h"
#include "router.h"
#include "overview.h"
#include "seed.h"
#include "team.h"
#include "tls.h"
#include "uyap_bridge.h"
#include "uyap_imports.h"
#include "whatsapp.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>
#include <stdexcept>

namespace {

// Reuses a base64 key of at least 32 bytes; a missing, unreadable or shorter key is replaced by 32
// fresh random bytes.
QByteArray loadOrCreateKey(const QString &path) {
  QFile f(path);
  if (f.open(QIODevice::ReadOnly)) {
    const QByteArray key = QByteArray::fromBase64(f.readAll().trimmed());
    if (key.size() >= 32) return key;
  }
  const QByteArray key = crypto::randomBytes(32);
  // QSaveFile writes to a temporary file and renames it on commit, so the key file is never left
  // half written.
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the token key");
  out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  out.write(key.toBase64());
  if (!out.commit()) throw std::runtime_error("cannot write the token key");
  // The owner-only permissions are applied again to the final path after the commit.
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return key;
}

void writeJson(const QString &path, const QJsonObject &o) {
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + path.toStdString());
  f.write(QJsonDocument(o).toJson(QJsonDocument::Indented));
  if (!f.commit()) throw std::runtime_error("cannot write " + path.toStdString());
}

}  // namespace

NorvakService::NorvakService(ServiceConfig config, QObject *parent) : QObject(parent), config_(std::move(config)) {}

NorvakService::~NorvakService() {
  // Reads still being answered use the store and the routers.
  if (workers_) workers_->waitForDone();
  if (api_) api_->close();
  if (site_) site_->close();
  delete realtime_;
  realtime_ = nullptr;
}

QString NorvakService::wsUrl() const {
  QString url = ctx_->apiOrigin;
  return url.replace(QStringLiteral("https://"), QStringLiteral("wss://")) + QStringLiteral("/ws");
}

QJsonObject NorvakService::deployment() const {
  QJsonObject d{{"serverUrl", apiOrigin()}, {"apiPrefix", QStringLiteral("/api")}, {"wsUrl", wsUrl()},
                     {"publicSiteUrl", siteOrigin()}, {"mockApiEnabled", false}, {"mode", QStringLiteral("demo")},
                     {"caCertificateFile", caFile_}};
  // The program loads the provider's sign-up from here instead of the real provider's addresses.
  if (whatsappSignup_) {
    d.insert("metaSdkUrl", whatsappSignup_->sdkUrl());
    d.insert("metaOrigins", QJsonArray{whatsappSignup_->mainOrigin(), whatsappSignup_->webOrigin()});
  }
  return d;
}

void NorvakService::start() {
  if (config_.dataDir.isEmpty()) throw std::runtime_error("no data directory given (--data DIR)");
  QDir().mkpath(config_.dataDir);
  // The data directory and its secrets folder are limited to the owner.
  QFile::setPermissions(config_.dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QDir().mkpath(config_.dataDir + QStringLiteral("/secrets"));
  QFile::setPermissions(config_.dataDir + QStringLiteral("/secrets"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

  store_ = std::make_unique<Store>(config_.dataDir + QStringLiteral("/norvak.db"));
  // Migrations run before the context exists, so every later step sees the full schema.
  store_->migrate(allMigrations());
  const QByteArray jwtKey = loadOrCreateKey(config_.dataDir + QStringLiteral("/secrets/jwt.key"));
  const TlsMaterial tls = ensureTlsMaterial(config_.dataDir);
  caFile_ = tls.caFile;

  ctx_ = std::make_unique<ServiceContext>(config_, *store_, jwtKey);
  realtime_ = new RealtimeHub(*ctx_);
  ctx_->realtime = realtime_;

  api_ = new HttpServer(tls.server, {tls.ca}, tls.serverKey, this);
  site_ = new HttpServer(tls.server, {tls.ca}, tls.serverKey, this);
  HttpLimits limits;
  limits.headerTimeoutMs = config_.headerTimeoutMs;
  limits.idleTimeoutMs = config_.idleTimeoutMs;
  limits.maxHeaderBytes = config_.maxHeaderBytes;
  limits.maxHeaderCount = config_.maxHeaderCount;
  limits.maxConnectionsPerAddress = config_.maxConnectionsPerAddress;
  // Uploads being received; what a stopped service left behind is of no use.
  const QString spoolDir = config_.dataDir + QStringLiteral("/uploads-in-progress");
  // The spool is emptied on each start.
  QDir(spoolDir).removeRecursively();
  QDir().mkpath(spoolDir);
  for (HttpServer *s : {api_, site_}) {
    s->setLimits(limits);
    s->setSpool(spoolDir, config_.spoolBodyBytes);
    s->setMaxBodyBytes(config_.maxBodyBytes);
    // Errors the servers raise on their own (limits, timeouts) are answered with the same
    // envelopes as the routers use.
    s->setErrorResponder([](int status) { return api::failureForStatus(status); });
  }
  const QHostAddress host(config_.host);
  if (!api_->listen(host, config_.apiPort))
    throw std::runtime_error("cannot listen on API port " + std::to_string(config_.apiPort) + ": " + api_->errorString().toStdString());
  if (!site_->listen(host, config_.sitePort))
    throw std::runtime_error("cannot listen on site port " + std::to_string(config_.sitePort) + ": " + site_->errorString().toStdString());
  const QString hostText = host.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]").arg(config_.host) : config_.host;
  // Origins use the port the server reports after listen, not only the configured number.
  ctx_->apiOrigin = QStringLiteral("https://%1:%2").arg(hostText).arg(api_->serverPort());
  ctx_->siteOrigin = QStringLiteral("https://%1:%2").arg(hostText).arg(site_->serverPort());
  whatsappSignup_ = new WhatsAppSignupStandIn(*ctx_, this);
  whatsappSignup_->start(tls, host, hostText);

  apiRouter_ = std::make_unique<Router>(QStringLiteral("/api"));
  registerAllApiRoutes(*apiRouter_, *ctx_);
  installIdempotency(*apiRouter_, *ctx_);
  siteRouter_ = std::make_unique<Router>();
  registerPublicSiteRoutes(*siteRouter_, *ctx_);
  registerUyapBridgeSiteRoutes(*siteRouter_, *ctx_, *apiRouter_);
  api_->setHandler([this](HttpRequest &r) {
    // Reads on a worker see one state of the database from start to end.
    if (QThread::currentThread() != thread()) return store_->snapshot([&] { return apiRouter_->dispatch(r); });
    return apiRouter_->dispatch(r);
  });
  api_->setBodyLimit([this](const HttpRequest &head) { return apiRouter_->bodyLimitFor(head); });
  site_->setHandler([this](HttpRequest &r) { return siteRouter_->dispatch(r); });
  // Reads are answered on worker threads, each with its own database connection; writes stay on
  // this thread, one after another, so they keep their order and their checks stay simple.
  workers_ = std::make_unique<QThreadPool>();
  // 0 or a negative count falls back to the ideal count but at least 2, e.g. 1 core gives 2
  // threads.
  workers_->setMaxThreadCount(config_.workerThreads > 0 ? config_.workerThreads : qMax(2, QThread::idealThreadCount()));
  // -1 keeps idle threads alive instead of letting them expire.
  workers_->setExpiryTimeout(-1);
  api_->setWorkerPool(workers_.get(), [](const HttpRequest &r) { return r.method == "GET" || r.method == "HEAD"; });
  ctx_->onSignInClosed = [this](qint64 userId, const QString &sessionId) {
    // After the answer in progress has gone out: the request that closed the sign-in gets it.
    QMetaObject::invokeMethod(this, [this, userId, sessionId] {
      if (realtime_) realtime_->closeSignIn(userId, sessionId);
      // An empty sessionId closes every connection whose bearer belongs to the user; otherwise
      // only those of that session.
      if (api_) api_->closeConnections([this, userId, sessionId](const QByteArray &authorization) {
        const auto owner = ctx_->bearerOwner(authorization);
        return owner.first == userId && (sessionId.isEmpty() || owner.second == sessionId);
      });
    }, Qt::QueuedConnection);
  };
  api_->setUpgradeHandler(QStringLiteral("/ws"), [this](QTcpSocket *socket) { realtime_->accept(socket); });

  // Seeding only touches an empty users table, so a restart with the same seed option does
  // nothing; applySeed runs first because the other seeders need its users, offices, clients and
  // cases.
  if (!config_.seed.isEmpty() && store_->scalar(QStringLiteral("SELECT COUNT(*) FROM users")) == 0)
  {
    const QJsonObject seed = loadSeed(config_.seed);
    applySeed(*ctx_, seed, config_.seedPassword);
    seedDocuments(*ctx_, seed);
    seedUyapImports(*ctx_, seed);
    seedCommunications(*ctx_, seed);
    seedTeam(*ctx_, seed);
    seedHearings(*ctx_, seed);
    seedPortal(*ctx_, seed);
    seedDashboard(*ctx_, seed);
  }

  if (!config_.caOut.isEmpty()) {
    // QFile::copy does not overwrite an existing file, so the old copy is removed first.
    QFile::remove(config_.caOut);
    if (!QFile::copy(caFile_, config_.caOut)) throw std::runtime_error("cannot write the CA certificate to " + config_.caOut.toStdString());
  }
  if (!config_.deploymentOut.isEmpty()) writeJson(config_.deploymentOut, deployment());
}
