/*
 * Keeps the service's WebSocket connections. accept hands an upgraded HTTP socket to an internal
 * QWebSocketServer, onConnection registers each new socket in sockets_ with an empty Peer, and
 * onFrame answers the socket's text frames. A connection must send "authenticate" first; until it
 * does, every other frame type gets an UNAUTHORIZED error. pushToUser and closeSignIn find
 * connections by the Peer's user and sign-in. sockets_ is only touched on the hub's thread:
 * pushToUser re-posts itself there when it is called from another thread.
 */
#include "realtime.h"

#include "context.h"

#include <QJsonDocument>
#include <QThread>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

RealtimeHub::RealtimeHub(ServiceContext &ctx, QObject *parent)
    : QObject(parent), ctx_(ctx), server_(new QWebSocketServer(QStringLiteral("norvak-service"), QWebSocketServer::NonSecureMode, this)) {
  // TLS is already done by the HTTP server that hands the connection over.
  connect(server_, &QWebSocketServer::newConnection, this, &RealtimeHub::onConnection);
}

RealtimeHub::~RealtimeHub() {
  // The per-socket lambdas use this hub as their context object, so disconnecting the hub here
  // stops a socket that closes during teardown from reaching sockets_ or onFrame of a hub being
  // destroyed.
  for (QWebSocket *s : sockets_.keys()) s->disconnect(this);
}

void RealtimeHub::accept(QTcpSocket *socket) {
  // The socket is taken away from its former parent so it is not deleted along with it;
  // handleConnection then completes the upgrade and emits newConnection.
  socket->setParent(nullptr);
  server_->handleConnection(socket);
}

void RealtimeHub::onConnection() {
  while (QWebSocket *socket = server_->nextPendingConnection()) {
    // The hub owns every upgraded socket. A socket is freed either by the deleteLater in its
    // disconnected handler or together with the hub.
    socket->setParent(this);
    // A frame or message over the limit ends the connection (close code 1009).
    socket->setMaxAllowedIncomingFrameSize(quint64(ctx_.config.maxWebSocketMessageBytes));
    socket->setMaxAllowedIncomingMessageSize(quint64(ctx_.config.maxWebSocketMessageBytes));
    // An empty Peer has userId 0, which onFrame treats as not yet authenticated.
    sockets_.insert(socket, Peer{});
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) { onFrame(socket, text); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
      sockets_.remove(socket);
      // deleteLater is used rather than delete because the socket is still emitting disconnected
      // when this runs.
      socket->deleteLater();
    });
  }
}

void RealtimeHub::send(QWebSocket *socket, const QString &type, const QJsonObject &payload, const QJsonValue &requestId) {
  QJsonObject frame{{"type", type}, {"payload", payload}, {"timestamp", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
  // The client's requestId is echoed so it can match the answer to its frame. A missing id and a
  // JSON null id are both left out of the reply.
  if (!requestId.isUndefined() && !requestId.isNull()) frame.insert("requestId", requestId);
  socket->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void RealtimeHub::onFrame(QWebSocket *socket, const QString &text) {
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
  const QJsonObject frame = doc.object();
  const QJsonValue requestId = frame.value(QLatin1String("requestId"));
  // Text that is not a JSON object gives an empty frame, so requestId is undefined and the
  // INVALID_FRAME error goes out without one.
  if (!doc.isObject() || !frame.value(QLatin1String("type")).isString()) {
    send(socket, QStringLiteral("error"), QJsonObject{{"message", QStringLiteral("Geçersiz mesaj.")}, {"code", QStringLiteral("INVALID_FRAME")}}, requestId);
    return;
  }
  const QString type = frame.value(QLatin1String("type")).toString();
  const QJsonObject payload = frame.value(QLatin1String("payload")).toObject();
  if (type == QLatin1String("authenticate")) {
    const auto user = ctx_.userFromToken(payload.value(QLatin1String("token")).toString().trimmed().toLatin1());
    if (!user) {
      // A failed authenticate also clears an earlier successful one, so the socket stops receiving
      // pushes for its previous user.
      sockets_[socket] = Peer{};
      send(socket, QStringLiteral("auth:error"), QJsonObject{{"message", QStringLiteral("Oturum doğrulanamadı.")}, {"code", QStringLiteral("UNAUTHORIZED")}}, requestId);
      return;
    }
    sockets_[socket] = Peer{user->id, user->sessionId};
    send(socket, QStringLiteral("auth:success"),
         QJsonObject{{"user", QJsonObject{{"id", user->id}, {"email", user->email}, {"name", user->name}, {"surname", user->surname}}}},
         requestId);
    return;
  }
  // value() returns a default Peer for an unknown socket, so such a socket also counts as
  // unauthenticated here.
  if (sockets_.value(socket).userId == 0) {
    send(socket, QStringLiteral("error"), QJsonObject{{"message", QStringLiteral("Önce oturum doğrulanmalı.")}, {"code", QStringLiteral("UNAUTHORIZED")}}, requestId);
    return;
  }
  if (type == QLatin1String("ping")) {
    send(socket, QStringLiteral("pong"), {}, requestId);
    return;
  }
  send(socket, QStringLiteral("error"), QJsonObject{{"message", QStringLiteral("Bilinmeyen mesaj türü.")}, {"code", QStringLiteral("UNKNOWN_TYPE")}}, requestId);
}

void RealtimeHub::pushToUser(qint64 userId, const QString &type, const QJsonObject &payload) {
  // The lambda captures copies of the arguments, so the queued call still has valid data after the
  // caller returns.
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, [this, userId, type, payload] { pushToUser(userId, type, payload); }, Qt::QueuedConnection);
    return;
  }
  for (auto it = sockets_.cbegin(); it != sockets_.cend(); ++it)
    if (it.value().userId == userId) send(it.key(), type, payload, QJsonValue());
}

void RealtimeHub::closeSignIn(qint64 userId, const QString &sessionId) {
  // close() can emit disconnected, and that handler removes entries from sockets_. Iterating over
  // a copy keeps this loop valid while that happens.
  const auto all = sockets_;
  for (auto it = all.cbegin(); it != all.cend(); ++it) {
    // An empty sessionId matches every sign-in of the user. For example, ("", 7) closes every
    // connection of user 7, while ("abc", 7) closes only the ones that authenticated with sign-in
    // "abc".
    if (it.value().userId != userId || (!sessionId.isEmpty() && it.value().sessionId != sessionId)) continue;
    sockets_[it.key()] = Peer{};  // nothing more reaches it while it closes
    it.key()->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Oturum kapatıldı."));
  }
}
