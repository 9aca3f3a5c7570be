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
  // Safe from any thread: a push from a worker is handed to the hub's thread.
  void pushToUser(qint64 userId, const QString &type, const QJsonObject &payload);
  // Ends the connections authenticated with that sign-in (every sign-in of the user when
  // sessionId is empty).
  void closeSignIn(qint64 userId, const QString &sessionId);
  int connectionCount() const { return int(sockets_.size()); }

 private:
  void onConnection();
  void onFrame(QWebSocket *socket, const QString &text);
  static void send(QWebSocket *socket, const QString &type, const QJsonObject &payload, const QJsonValue &requestId);

  ServiceContext &ctx_;
  QWebSocketServer *server_;
  struct Peer {
    qint64 userId = 0;  // 0 before authentication
    QString sessionId;
  };
  QHash<QWebSocket *, Peer> sockets_;
};
