// Minimal HTTP/1.1 server over TLS: keep-alive, Content-Length and chunked bodies, a body size
// limit, and hand-over of WebSocket upgrade requests to a WebSocket server on the same port.
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrlQuery>
#include <functional>

class QSslSocket;
class QTcpSocket;

struct HttpRequest {
  QByteArray method;               // upper case
  QString path;                    // decoded path without the query
  QUrlQuery query;
  QHash<QByteArray, QByteArray> headers;  // names lower-cased
  QByteArray body;
  QHostAddress peer;
  QHash<QString, QString> params;  // path parameters filled by the router

  QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
  QString queryValue(const QString &name) const {
    return query.queryItemValue(name, QUrl::FullyDecoded);
  }
  bool hasQuery(const QString &name) const { return query.hasQueryItem(name); }
};

struct HttpResponse {
  int status = 200;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  QByteArray contentType = "application/json; charset=utf-8";

  void setHeader(const QByteArray &name, const QByteArray &value);
  QByteArray header(const QByteArray &name) const;
};

QByteArray httpReasonPhrase(int status);

class HttpServer : public QTcpServer {
  Q_OBJECT
 public:
  using Handler = std::function<HttpResponse(HttpRequest &)>;
  // Takes over a connection whose request asked for a WebSocket on the WebSocket path.
  using UpgradeHandler = std::function<void(QTcpSocket *socket)>;

  HttpServer(QSslCertificate certificate, QList<QSslCertificate> chain, QSslKey key,
             QObject *parent = nullptr);

  void setHandler(Handler h) { handler_ = std::move(h); }
  void setUpgradeHandler(const QString &path, UpgradeHandler h) {
    upgradePath_ = path;
    upgrade_ = std::move(h);
  }
  void setMaxBodyBytes(qint64 n) { maxBodyBytes_ = n; }
  qint64 maxBodyBytes() const { return maxBodyBytes_; }
  // Lets a route accept larger bodies than the server-wide limit (uploads). Asked with the
  // request head before any of the body is read; 0 means the server-wide limit.
  void setBodyLimit(std::function<qint64(const HttpRequest &head)> f) { bodyLimit_ = std::move(f); }
  qint64 bodyLimitFor(const HttpRequest &head) const {
    const qint64 own = bodyLimit_ ? bodyLimit_(head) : 0;
    return own > 0 ? own : maxBodyBytes_;
  }
  // Response used when a body exceeds the limit or the request cannot be parsed.
  void setErrorResponder(std::function<HttpResponse(int status)> f) { errorResponder_ = std::move(f); }

  HttpResponse errorResponse(int status) const;
  HttpResponse dispatch(HttpRequest &request) const { return handler_(request); }
  bool wantsUpgrade(const HttpRequest &head) const { return upgrade_ && head.path == upgradePath_; }
  void upgrade(QTcpSocket *socket) const { upgrade_(socket); }

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  QSslCertificate certificate_;
  QList<QSslCertificate> chain_;
  QSslKey key_;
  Handler handler_;
  UpgradeHandler upgrade_;
  QString upgradePath_;
  std::function<HttpResponse(int)> errorResponder_;
  std::function<qint64(const HttpRequest &)> bodyLimit_;
  qint64 maxBodyBytes_ = 32 * 1024 * 1024;
};
