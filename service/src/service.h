// The whole service: store, keys, certificates, the API origin (REST + "/ws") and the public-site origin.
#pragma once

#include "context.h"

#include <QObject>
#include <memory>

class HttpServer;
class QThreadPool;
class RealtimeHub;
class Router;
class WhatsAppSignupStandIn;

class NorvakService : public QObject {
  Q_OBJECT
 public:
  explicit NorvakService(ServiceConfig config, QObject *parent = nullptr);
  ~NorvakService() override;

  // Opens the data directory, migrates, seeds when asked and the store is empty, and listens.
  // Throws std::runtime_error with a readable reason.
  void start();

  QString apiOrigin() const { return ctx_->apiOrigin; }
  QString siteOrigin() const { return ctx_->siteOrigin; }
  QString wsUrl() const;
  QString caFile() const { return caFile_; }
  QJsonObject deployment() const;  // the desktop program's deployment settings
  ServiceContext &context() { return *ctx_; }
  Store &store() { return *store_; }

 private:
  ServiceConfig config_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<ServiceContext> ctx_;
  std::unique_ptr<Router> apiRouter_;
  std::unique_ptr<Router> siteRouter_;
  HttpServer *api_ = nullptr;
  HttpServer *site_ = nullptr;
  WhatsAppSignupStandIn *whatsappSignup_ = nullptr;  // the provider's sign-up, simulated on origins of its own
  RealtimeHub *realtime_ = nullptr;
  QString caFile_;
  std::unique_ptr<QThreadPool> workers_;
};

// Installs the idempotent replay of writes that carry an "Idempotency-Key".
void installIdempotency(Router &router, ServiceContext &ctx);
