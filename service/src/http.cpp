#include "http.h"

#include <QMetaObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QTimer>
#include <cctype>

namespace {

constexpr qint64 kMaxDrainBytes = qint64(256) * 1024 * 1024;

// Request line: method, target and version, printable ASCII only (a NUL or other control byte
// would otherwise reach the path).
bool printableLine(const QByteArray &line) {
  for (const char c : line)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return false;
  return true;
}

bool tokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool validFieldValue(const QByteArray &value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7f) return false;
  }
  return true;
}

}  // namespace

// One connection: parses requests one after another (keep-alive) and writes the answers.
class HttpConnection : public QObject {
 public:
  HttpConnection(HttpServer *server, QSslSocket *socket, QString address)
      : QObject(socket), server_(server), socket_(socket), address_(std::move(address)) {
    connect(socket_, &QSslSocket::readyRead, this, [this] { onReadyRead(); });
    connect(socket_, &QSslSocket::disconnected, socket_, &QObject::deleteLater);
    connect(socket_, &QSslSocket::sslErrors, socket_, [this](const QList<QSslError> &) { socket_->abort(); });
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { onTimeout(); });
    // The TLS handshake and the first head share the head time-out.
    timer_.start(server_->limits().headerTimeoutMs);
  }
  ~HttpConnection() override { server_->forget(this, address_); }

  QByteArray authorization() const { return authorization_; }
  // Ends the connection once the answer in progress, if any, has gone out.
  void close() {
    if (state_ == State::Dispatching) {
      close_ = true;
      return;
    }
    if (state_ == State::Closing) return;
    state_ = State::Closing;
    timer_.stop();
    socket_->disconnectFromHost();
    QTimer::singleShot(1000, socket_, [s = socket_] { s->abort(); });
  }

 private:
  enum class State { Head, Body, ChunkSize, ChunkData, ChunkTrailer, Dispatching, Draining, Closing };

  void onReadyRead() {
    while (state_ != State::Closing && state_ != State::Dispatching) {
      if (state_ == State::Draining) {
        while (drainLeft_ > 0 && socket_->bytesAvailable() > 0)
          drainLeft_ -= socket_->read(qMin<qint64>(drainLeft_, 1 << 16)).size();
        if (drainLeft_ <= 0) {
          state_ = State::Closing;
          socket_->disconnectFromHost();
        }
        return;
      }
      if (state_ == State::Head) {
        if (!readHead()) return;
      } else if (state_ == State::Body) {
        // Only what has arrived: read(n) sets aside n bytes up front, which for an upload is megabytes per packet.
        const qint64 want = qMin<qint64>(contentLength_ - received_, socket_->bytesAvailable());
        if (want > 0) {
          if (!keep(socket_->read(want))) return;
          timer_.start(server_->limits().idleTimeoutMs);
        }
        if (received_ < contentLength_) return;
        finishRequest();
      } else if (!readChunked()) {
        return;
      }
    }
  }

  void onTimeout() {
    if (state_ == State::Closing || state_ == State::Dispatching) return;
    // A request cut short gets its answer; an idle keep-alive connection just ends.
    const bool midRequest = state_ != State::Head || headStarted_;
    if (midRequest && socket_->isEncrypted()) {
      write(server_->errorResponse(408), true);
      state_ = State::Closing;
      socket_->disconnectFromHost();
      // Only a peer that never reads is cut off; when hundreds time out at once the answers need
      // time to leave, and an earlier cut would drop them.
      QTimer::singleShot(5000, socket_, [s = socket_] { s->abort(); });
    } else {
      state_ = State::Closing;
      socket_->abort();
    }
  }

  // Reads the request head. Peeks first so that a WebSocket upgrade can be handed over with the
  // handshake bytes still unread.
  bool readHead() {
    const HttpLimits &limits = server_->limits();
    if (socket_->bytesAvailable() > 0 && !headStarted_) {
      // The first byte of a request starts its head time-out.
      headStarted_ = true;
      timer_.start(limits.headerTimeoutMs);
    }
    const QByteArray peeked = socket_->peek(qMin<qint64>(socket_->bytesAvailable(), limits.maxHeaderBytes + 4));
    const qsizetype end = peeked.indexOf("\r\n\r\n");
    if (end < 0) {
      if (peeked.size() > limits.maxHeaderBytes) fail(431);
      return false;
    }
    const QByteArray head = peeked.left(end);
    request_ = HttpRequest{};
    received_ = 0;
    spool_.reset();
    request_.peer = socket_->peerAddress();
    const QList<QByteArray> lines = head.split('\n');
    if (lines.size() - 1 > limits.maxHeaderCount) {
      socket_->read(end + 4);
      fail(431);
      return false;
    }
    QByteArray requestLine = lines.value(0);
    if (requestLine.endsWith('\r')) requestLine.chop(1);
    const QList<QByteArray> first = requestLine.split(' ');
    if (!printableLine(requestLine) || first.size() != 3 || !first[2].startsWith("HTTP/1.") || first[0].isEmpty()) {
      socket_->read(end + 4);
      fail(400);
      return false;
    }
    for (const char c : first[0])
      if (!tokenChar(c)) {
        socket_->read(end + 4);
        fail(400);
        return false;
      }
    http10_ = first[2] == "HTTP/1.0";
    request_.method = first[0].toUpper();
    const QUrl url = QUrl::fromEncoded("http://h" + first[1]);
    if (!first[1].startsWith('/') || !url.isValid() || first[1].contains("%00")) {
      socket_->read(end + 4);
      fail(400);
      return false;
    }
    request_.path = url.path(QUrl::FullyDecoded);
    request_.query = QUrlQuery(url.query(QUrl::FullyEncoded));
    for (qsizetype i = 1; i < lines.size(); ++i) {
      QByteArray line = lines[i];
      if (line.endsWith('\r')) line.chop(1);
      const qsizetype colon = line.indexOf(':');
      // No folded lines, no nameless fields, no space before the colon, no control bytes.
      bool valid = colon > 0;
      for (qsizetype k = 0; valid && k < colon; ++k) valid = tokenChar(line[k]);
      const QByteArray value = valid ? line.mid(colon + 1).trimmed() : QByteArray();
      if (!valid || !validFieldValue(value)) {
        socket_->read(end + 4);
        fail(400);
        return false;
      }
      const QByteArray name = line.left(colon).toLower();
      if (request_.headers.contains(name)) {
        // Two lengths (even equal ones) or two hosts make the message's end ambiguous.
        if (name == "content-length" || name == "host" || name == "transfer-encoding") {
          socket_->read(end + 4);
          fail(400);
          return false;
        }
        request_.headers[name] += ", " + value;
      } else {
        request_.headers.insert(name, value);
      }
    }
    if (request_.header("upgrade").toLower() == "websocket" && server_->wantsUpgrade(request_)) {
      // The WebSocket server owns the socket from now on; the handshake bytes are still unread.
      state_ = State::Closing;
      timer_.stop();
      socket_->disconnect();
      setParent(nullptr);
      deleteLater();
      server_->upgrade(socket_);
      return false;
    }
    socket_->read(end + 4);
    timer_.start(limits.idleTimeoutMs);
    bodyLimit_ = server_->bodyLimitFor(request_);
    const QByteArray te = request_.header("transfer-encoding").toLower();
    const QByteArray cl = request_.header("content-length");
    if (!te.isEmpty()) {
      // Only plain chunked bodies, and never together with a length.
      if (te != "chunked" || !cl.isEmpty()) {
        fail(400);
        return false;
      }
      state_ = State::ChunkSize;
      return true;
    }
    bool ok = true;
    contentLength_ = cl.isEmpty() ? 0 : cl.toLongLong(&ok);
    for (const char c : cl) ok = ok && c >= '0' && c <= '9';
    if (!ok || contentLength_ < 0) {
      fail(400);
      return false;
    }
    if (contentLength_ > bodyLimit_) {
      // Read and drop the body before closing: closing with unread data resets the connection
      // and the client would never see the answer.
      write(server_->errorResponse(413), true);
      if (contentLength_ <= kMaxDrainBytes) {
        drainLeft_ = contentLength_;
        state_ = State::Draining;
        QTimer::singleShot(10000, socket_, [s = socket_] { s->disconnectFromHost(); });
        return true;
      }
      state_ = State::Closing;
      socket_->disconnectFromHost();
      return false;
    }
    state_ = State::Body;
    if (server_->spools(contentLength_)) {
      if (!openSpool()) return false;
    } else {
      request_.body.reserve(contentLength_);
    }
    return true;
  }

  // Large bodies go to a file in the data directory as they arrive instead of into memory.
  bool openSpool() {
    spool_ = std::make_shared<QTemporaryFile>(server_->spoolDir() + QStringLiteral("/upload-XXXXXX"));
    if (!spool_->open()) {
      spool_.reset();
      fail(503);
      return false;
    }
    if (!request_.body.isEmpty() && spool_->write(request_.body) != request_.body.size()) {
      fail(503);
      return false;
    }
    request_.body.clear();
    request_.body.squeeze();
    return true;
  }

  bool keep(const QByteArray &data) {
    received_ += data.size();
    if (!spool_) {
      request_.body += data;
      return true;
    }
    if (spool_->write(data) == data.size()) return true;
    fail(503);  // the disk is full or failing: the request cannot be taken in
    return false;
  }

  bool readChunked() {
    if (state_ == State::ChunkSize) {
      if (!socket_->canReadLine()) {
        if (socket_->bytesAvailable() > 1024) fail(400);  // a size line is never this long
        return false;
      }
      timer_.start(server_->limits().idleTimeoutMs);
      const QByteArray line = socket_->readLine().trimmed();
      const QByteArray digits = line.split(';').value(0).trimmed();
      bool ok = !digits.isEmpty() && digits.size() <= 15;
      for (const char c : digits) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
      const qint64 size = ok ? digits.toLongLong(&ok, 16) : -1;
      if (!ok || size < 0) {
        fail(400);
        return false;
      }
      if (received_ + size > bodyLimit_) {
        fail(413);
        return false;
      }
      if (!spool_ && server_->spools(received_ + size) && !openSpool()) return false;
      chunkLeft_ = size;
      state_ = size == 0 ? State::ChunkTrailer : State::ChunkData;
      return true;
    }
    if (state_ == State::ChunkData) {
      if (chunkLeft_ > 0) {
        const QByteArray part = socket_->read(qMin<qint64>(chunkLeft_, socket_->bytesAvailable()));
        if (!part.isEmpty()) timer_.start(server_->limits().idleTimeoutMs);
        if (!keep(part)) return false;
        chunkLeft_ -= part.size();
        if (chunkLeft_ > 0) return false;
      }
      if (socket_->bytesAvailable() < 2) return false;
      if (socket_->read(2) != "\r\n") {
        fail(400);
        return false;
      }
      state_ = State::ChunkSize;
      return true;
    }
    // Trailer: lines until an empty one.
    while (socket_->canReadLine()) {
      if (socket_->readLine().trimmed().isEmpty()) {
        finishRequest();
        return true;
      }
    }
    if (socket_->bytesAvailable() > server_->limits().maxHeaderBytes) fail(431);
    return false;
  }

  void finishRequest() {
    if (spool_) {
      uchar *mapped = spool_->flush() && received_ > 0 ? spool_->map(0, received_) : nullptr;
      if (!mapped) {
        spool_.reset();
        fail(503);
        return;
      }
      request_.body = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), received_);
      request_.bodyFile = std::move(spool_);
      spool_.reset();
    }
    const QByteArray connectionHeader = request_.header("connection").toLower();
    close_ = http10_ ? !connectionHeader.contains("keep-alive") : connectionHeader.contains("close");
    authorization_ = request_.header("authorization");
    timer_.stop();
    if (QThreadPool *pool = server_->poolFor(request_)) {
      // Answered on a worker; this connection reads nothing more until the answer is written.
      state_ = State::Dispatching;
      QPointer<HttpConnection> self(this);
      HttpServer *server = server_;
      pool->start([self, server, request = std::move(request_)]() mutable {
        HttpResponse response = server->dispatch(request);
        QMetaObject::invokeMethod(server, [self, response = std::move(response), method = request.method] {
          if (self) self->complete(response, method);
        }, Qt::QueuedConnection);
      });
      request_ = HttpRequest{};
      return;
    }
    complete(server_->dispatch(request_), request_.method);
  }

  void complete(const HttpResponse &response, const QByteArray &method) {
    request_.method = method;
    write(response, close_);
    // Done with the request: an upload's file goes now, not with the next request.
    request_.body.clear();
    request_.bodyFile.reset();
    headStarted_ = false;
    if (close_) {
      state_ = State::Closing;
      socket_->disconnectFromHost();
      return;
    }
    state_ = State::Head;
    timer_.start(server_->limits().idleTimeoutMs);
    // A request sent before this answer (pipelined) is already waiting.
    if (socket_->bytesAvailable() > 0) QMetaObject::invokeMethod(this, [this] { onReadyRead(); }, Qt::QueuedConnection);
  }

  void fail(int status) {
    write(server_->errorResponse(status), true);
    state_ = State::Closing;
    timer_.stop();
    socket_->disconnectFromHost();
    // A peer that keeps sending after the answer would hold the socket open.
    QTimer::singleShot(2000, socket_, [s = socket_] { s->abort(); });
  }

  void write(const HttpResponse &r, bool close) {
    QByteArray out;
    out.reserve(r.body.size() + 256);
    out += "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + httpReasonPhrase(r.status) + "\r\n";
    bool hasType = false;
    for (const auto &[name, value] : r.headers) {
      if (name.compare("content-type", Qt::CaseInsensitive) == 0) hasType = true;
      out += name + ": " + value + "\r\n";
    }
    if (!hasType && !r.contentType.isEmpty()) out += "Content-Type: " + r.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";
    if (request_.method != "HEAD") out += r.body;
    socket_->write(out);
  }

  HttpServer *server_;
  QSslSocket *socket_;
  QString address_;
  QTimer timer_;
  HttpRequest request_;
  QByteArray authorization_;
  State state_ = State::Head;
  qint64 contentLength_ = 0;
  qint64 chunkLeft_ = 0;
  qint64 drainLeft_ = 0;
  qint64 bodyLimit_ = 0;
  qint64 received_ = 0;  // body bytes taken in so far
  std::shared_ptr<QTemporaryFile> spool_;
  bool http10_ = false;
  bool close_ = false;
  bool headStarted_ = false;
};

void HttpResponse::setHeader(const QByteArray &name, const QByteArray &value) {
  for (auto &h : headers) {
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
      h.second = value;
      return;
    }
  }
  headers.append({name, value});
}

QByteArray HttpResponse::header(const QByteArray &name) const {
  for (const auto &h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
  return {};
}

QByteArray httpReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

HttpServer::HttpServer(QSslCertificate certificate, QList<QSslCertificate> chain, QSslKey key, QObject *parent)
    : QTcpServer(parent), certificate_(std::move(certificate)), chain_(std::move(chain)), key_(std::move(key)) {}

HttpServer::~HttpServer() {
  // Connections tell the server when they end; they must end while it is still whole.
  qDeleteAll(findChildren<QSslSocket *>(Qt::FindDirectChildrenOnly));
}

HttpResponse HttpServer::errorResponse(int status) const {
  if (errorResponder_) return errorResponder_(status);
  HttpResponse r;
  r.status = status;
  r.contentType = "text/plain; charset=utf-8";
  r.body = httpReasonPhrase(status);
  return r;
}

void HttpServer::forget(HttpConnection *connection, const QString &address) {
  connections_.removeOne(connection);
  if (--perAddress_[address] <= 0) perAddress_.remove(address);
}

void HttpServer::closeConnections(const std::function<bool(const QByteArray &)> &closeIf) {
  const QList<HttpConnection *> all = connections_;
  for (HttpConnection *c : all)
    if (!c->authorization().isEmpty() && closeIf(c->authorization())) c->close();
}

void HttpServer::incomingConnection(qintptr descriptor) {
  auto *socket = new QSslSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    return;
  }
  // One address may not hold every connection the service can keep.
  const QString address = socket->peerAddress().toString();
  if (perAddress_.value(address) >= limits_.maxConnectionsPerAddress) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  ++perAddress_[address];
  // Answers go out in one write; waiting for more data (Nagle) only adds delay.
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setLocalCertificateChain(QList<QSslCertificate>{certificate_} + chain_);
  config.setPrivateKey(key_);
  config.setProtocol(QSsl::TlsV1_2OrLater);
  config.setPeerVerifyMode(QSslSocket::VerifyNone);
  socket->setSslConfiguration(config);
  connections_.append(new HttpConnection(this, socket, address));
  socket->startServerEncryption();
}
