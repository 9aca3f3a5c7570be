// Minimal HTTP/1.1 server over TLS: keep-alive, Content-Length and chunked bodies, limits on the
// body, the head and the connections of one address, time-outs for heads, bodies and idle
// keep-alive connections, hand-over of WebSocket upgrade requests to a WebSocket server on the
// same port, and reads answered on a pool of worker threads.
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrlQuery>
#include <functional>
#include <memory>

class HttpConnection;
class QThreadPool;

class QFile;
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
  // A large body (an upload) is received into this file and `body` is a read-only view of it
  // mapped into memory; both last as long as the request.
  std::shared_ptr<QFile> bodyFile;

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

struct HttpLimits {
  int headerTimeoutMs = 10000;   // from the first byte of a request (or the connection) to the end of its head
  int idleTimeoutMs = 60000;     // keep-alive wait for the next request, and the longest pause inside a body
  qsizetype maxHeaderBytes = 64 * 1024;
  int maxHeaderCount = 100;
  int maxConnectionsPerAddress = 128;
};

class HttpServer : public QTcpServer {
  Q_OBJECT
 public:
  using Handler = std::function<HttpResponse(HttpRequest &)>;
  // Takes over a connection whose request asked for a WebSocket on the WebSocket path.
  using UpgradeHandler = std::function<void(QTcpSocket *socket)>;

  HttpServer(QSslCertificate certificate, QList<QSslCertificate> chain, QSslKey key,
             QObject *parent = nullptr);
  ~HttpServer() override;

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

  void setLimits(const HttpLimits &limits) { limits_ = limits; }
  // Bodies over thresholdBytes are received into a temporary file in dir instead of memory.
  void setSpool(const QString &dir, qint64 thresholdBytes) {
    spoolDir_ = dir;
    spoolThreshold_ = thresholdBytes;
  }
  bool spools(qint64 bodyBytes) const { return !spoolDir_.isEmpty() && bodyBytes > spoolThreshold_; }
  QString spoolDir() const { return spoolDir_; }
  const HttpLimits &limits() const { return limits_; }

  // Requests for which runsOnPool() holds are answered on the pool's threads instead of this
  // object's thread; the handler must be safe for that. The pool must outlive the server's work.
  void setWorkerPool(QThreadPool *pool, std::function<bool(const HttpRequest &head)> runsOnPool) {
    pool_ = pool;
    runsOnPool_ = std::move(runsOnPool);
  }
  QThreadPool *poolFor(const HttpRequest &request) const {
    return pool_ && runsOnPool_ && runsOnPool_(request) ? pool_ : nullptr;
  }

  // Closes the keep-alive connections whose last request carried an "Authorization" header for
  // which closeIf() holds (a sign-in that was closed).
  void closeConnections(const std::function<bool(const QByteArray &authorization)> &closeIf);
  int connectionCount() const { return int(connections_.size()); }

  HttpResponse errorResponse(int status) const;
  HttpResponse dispatch(HttpRequest &request) const { return handler_(request); }
  bool wantsUpgrade(const HttpRequest &head) const { return upgrade_ && head.path == upgradePath_; }
  void upgrade(QTcpSocket *socket) const { upgrade_(socket); }

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  friend class HttpConnection;
  void forget(HttpConnection *connection, const QString &address);

  QSslCertificate certificate_;
  QList<QSslCertificate> chain_;
  QSslKey key_;
  Handler handler_;
  UpgradeHandler upgrade_;
  QString upgradePath_;
  std::function<HttpResponse(int)> errorResponder_;
  std::function<qint64(const HttpRequest &)> bodyLimit_;
  qint64 maxBodyBytes_ = 32 * 1024 * 1024;
  HttpLimits limits_;
  QString spoolDir_;
  qint64 spoolThreshold_ = 0;
  QThreadPool *pool_ = nullptr;
  std::function<bool(const HttpRequest &)> runsOnPool_;
  QList<HttpConnection *> connections_;
  QHash<QString, int> perAddress_;
};
