// What every route area works with: settings, the store, the token key, the clock, and the checks
// of the caller's sign-in and office membership.
#pragma once

#include "http.h"
#include "store.h"

#include <QDateTime>
#include <QJsonObject>
#include <atomic>
#include <functional>
#include <optional>

class RealtimeHub;

struct ServiceConfig {
  QString dataDir;
  QString host = QStringLiteral("127.0.0.1");
  quint16 apiPort = 47801;
  quint16 sitePort = 47802;
  int accessTokenLifetime = 900;              // seconds
  int refreshTokenLifetime = 30 * 24 * 3600;  // seconds
  int resetTokenLifetime = 15 * 60;           // seconds
  int passwordIterations = 310000;            // PBKDF2-SHA256
  int loginMaxFailures = 5;                   // per account and per address within the window
  int loginWindowSeconds = 15 * 60;
  qint64 maxBodyBytes = 32 * 1024 * 1024;
  // Connections: a head must arrive within headerTimeoutMs of its first byte (or of the
  // connection); an idle keep-alive connection, or a body that stops arriving, ends after
  // idleTimeoutMs.
  int headerTimeoutMs = 10000;
  int idleTimeoutMs = 60000;
  int maxHeaderBytes = 64 * 1024;
  int maxHeaderCount = 100;
  int maxConnectionsPerAddress = 128;
  qint64 maxWebSocketMessageBytes = 64 * 1024;
  // Bodies larger than this (uploads) are received into a file in the data directory, not memory.
  qint64 spoolBodyBytes = 1024 * 1024;
  int workerThreads = 0;  // threads answering reads; 0 = one per core
  // Office-wide notifications (e-mail / SMS to members) one user may send per minute.
  int multichannelPerMinute = 5;
  // Simulated document analysis, on the service clock: a document waits this long in the queue,
  // then is analysed for analysisSeconds (it stays in progress until the real work is done too).
  int analysisQueueSeconds = 1;
  int analysisSeconds = 3;
  // Simulated delivery gateways, on the service clock: an approved message waits deliveryStepSeconds
  // in the send queue, and each later confirmation (sent, delivered) comes one step after the last;
  // WhatsApp reports it read deliveryReadSeconds after delivery. A temporary failure is tried again
  // deliveryRetrySeconds later, up to deliveryMaxAttempts tries in all.
  int deliveryStepSeconds = 3;
  int deliveryReadSeconds = 30;
  int deliveryRetrySeconds = 60;
  int deliveryMaxAttempts = 3;
  // Channels on which the platform's own sender delivers for offices without their own provider.
  QStringList platformSenders{QStringLiteral("EMAIL"), QStringLiteral("SMS"), QStringLiteral("WHATSAPP")};
  // Simulated provider sign-up: when set, its dialog picks this outcome by itself (tests and demos).
  QString signupOutcome;
  QString seed;          // "", "demo" or a seed file
  QString seedPassword;  // overrides the seed file's password when set
  QString caOut;         // extra copy of the CA certificate
  QString deploymentOut; // deployment file for the desktop program
};

struct AuthUser {
  qint64 id = 0;
  QString email;
  QString name;
  QString surname;
  QString sessionId;
  QString accountAudience;  // "" or "PORTAL"
  QStringList roles;        // platform roles ("USER", "ADMIN")
};

struct OfficeScope {
  AuthUser user;
  qint64 organizationId = 0;
  qint64 membershipId = 0;
  QString roleKey;
  QStringList permissions;

  bool manager() const;
  bool can(const QString &permission) const { return permissions.contains(permission); }
  void require(const QString &permission) const;  // 403 otherwise
};

class ServiceContext {
 public:
  ServiceContext(ServiceConfig config, Store &store, QByteArray jwtKey);

  ServiceConfig config;
  Store &store;
  RealtimeHub *realtime = nullptr;
  QString apiOrigin;   // https://127.0.0.1:PORT
  QString siteOrigin;  // https://127.0.0.1:PORT

  // The service clock; tests move it forward instead of sleeping.
  QDateTime now() const;
  qint64 nowSeconds() const { return now().toSecsSinceEpoch(); }
  QString nowIso() const;
  void advanceClock(qint64 seconds) { clockOffset_ += seconds; }

  // Ends the open connections (realtime and keep-alive) of a closed sign-in: one session, or every
  // session of the user when sessionId is empty. Safe from any thread; runs after the current answer.
  void closeSignInConnections(qint64 userId, const QString &sessionId = {});
  std::function<void(qint64 userId, const QString &sessionId)> onSignInClosed;
  // User id and session id of a bearer "Authorization" header whose signature is ours (the
  // session may be closed); {0, ""} otherwise.
  QPair<qint64, QString> bearerOwner(const QByteArray &authorization) const;

  // Bearer token of the request → user; 401 "UNAUTHORIZED" when missing, invalid, expired or
  // belonging to a closed sign-in.
  AuthUser requireUser(const HttpRequest &request);
  std::optional<AuthUser> userFromToken(const QByteArray &token);
  // The office named by "x-organization-id" in which the caller is an active member; 403 otherwise.
  OfficeScope requireOffice(const HttpRequest &request);
  std::optional<OfficeScope> officeFor(const AuthUser &user, qint64 organizationId);

  // Access token for a user in a sign-in session.
  QByteArray issueAccessToken(qint64 userId, const QString &sessionId);
  QStringList tokenPermissions(qint64 userId);

  // Simulated delivery: the message is kept in the outbox instead of being sent.
  qint64 sendToOutbox(const QString &channel, const QString &recipient, const QString &subject,
                      const QString &body, const QString &kind, qint64 organizationId = 0);
  // Creates an inbox notification and tells the user's open realtime connections.
  QJsonObject createNotification(qint64 userId, qint64 organizationId, const QString &title,
                                 const QString &type, const QString &description,
                                 const QString &message = {});
  static QJsonObject notificationJson(const QJsonObject &row);

 private:
  QByteArray jwtKey_;
  std::atomic<qint64> clockOffset_{0};
};
