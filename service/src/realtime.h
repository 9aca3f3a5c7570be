// The realtime endpoint "/ws": JSON frames {type, payload, requestId}. A connection authenticates
// with "authenticate" {token}; the service then pushes the user's events ("notification:created").
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;
class ServiceContext;

class RealtimeHub : public QObject {
  Q_OBJECT
 public:
  explicit RealtimeHub(ServiceContext &ctx, QObject *parent = nullptr);
  ~RealtimeHub() override;

  // Takes over an HTTP connection that asked for a WebSocket upgrade.
  void accept(QTcpSocket *socket);
  void pushToUser(qint64 userId, const QString &type, const QJsonObject &payload);
  int connectionCount() const { return int(sockets_.size()); }

 private:
  void onConnection();
  void onFrame(QWebSocket *socket, const QString &text);
  static void send(QWebSocket *socket, const QString &type, const QJsonObject &payload, const QJsonValue &requestId);

  ServiceContext &ctx_;
  QWebSocketServer *server_;
  QHash<QWebSocket *, qint64> sockets_;  // socket → authenticated user id (0 before authentication)
};
