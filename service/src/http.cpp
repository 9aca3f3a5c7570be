#include "http.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

namespace {

constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr qint64 kMaxDrainBytes = qint64(256) * 1024 * 1024;

// One connection: parses requests one after another (keep-alive) and writes the answers.
class HttpConnection : public QObject {
 public:
  HttpConnection(HttpServer *server, QSslSocket *socket) : QObject(socket), server_(server), socket_(socket) {
    connect(socket_, &QSslSocket::readyRead, this, [this] { onReadyRead(); });
    connect(socket_, &QSslSocket::disconnected, socket_, &QObject::deleteLater);
    connect(socket_, &QSslSocket::sslErrors, socket_, [this](const QList<QSslError> &) { socket_->abort(); });
  }

 private:
  enum class State { Head, Body, ChunkSize, ChunkData, ChunkTrailer, Draining, Closing };

  void onReadyRead() {
    while (state_ != State::Closing) {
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
        const qint64 want = qMin<qint64>(contentLength_ - request_.body.size(), socket_->bytesAvailable());
        request_.body += socket_->read(want);
        if (request_.body.size() < contentLength_) return;
        finishRequest();
      } else if (!readChunked()) {
        return;
      }
    }
  }

  // Reads the request head. Peeks first so that a WebSocket upgrade can be handed over with the
  // handshake bytes still unread.
  bool readHead() {
    const QByteArray peeked = socket_->peek(qMin<qint64>(socket_->bytesAvailable(), kMaxHeadBytes + 4));
    const qsizetype end = peeked.indexOf("\r\n\r\n");
    if (end < 0) {
      if (peeked.size() > kMaxHeadBytes) fail(431);
      return false;
    }
    const QByteArray head = peeked.left(end);
    request_ = HttpRequest{};
    request_.peer = socket_->peerAddress();
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() != 3 || !first[2].startsWith("HTTP/1.")) {
      socket_->read(end + 4);
      fail(400);
      return false;
    }
    http10_ = first[2] == "HTTP/1.0";
    request_.method = first[0].toUpper();
    const QUrl url = QUrl::fromEncoded("http://h" + first[1]);
    if (!first[1].startsWith('/') || !url.isValid()) {
      socket_->read(end + 4);
      fail(400);
      return false;
    }
    request_.path = url.path(QUrl::FullyDecoded);
    request_.query = QUrlQuery(url.query(QUrl::FullyEncoded));
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0) continue;
      const QByteArray name = line.left(colon).trimmed().toLower();
      const QByteArray value = line.mid(colon + 1).trimmed();
      if (request_.headers.contains(name)) request_.headers[name] += ", " + value;
      else request_.headers.insert(name, value);
    }
    if (request_.header("upgrade").toLower() == "websocket" && server_->wantsUpgrade(request_)) {
      // The WebSocket server owns the socket from now on; the handshake bytes are still unread.
      state_ = State::Closing;
      socket_->disconnect();
      setParent(nullptr);
      deleteLater();
      server_->upgrade(socket_);
      return false;
    }
    socket_->read(end + 4);
    bodyLimit_ = server_->bodyLimitFor(request_);
    const QByteArray te = request_.header("transfer-encoding").toLower();
    if (te.contains("chunked")) {
      state_ = State::ChunkSize;
      return true;
    }
    bool ok = true;
    const QByteArray cl = request_.header("content-length");
    contentLength_ = cl.isEmpty() ? 0 : cl.toLongLong(&ok);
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
    request_.body.reserve(contentLength_);
    return true;
  }

  bool readChunked() {
    if (state_ == State::ChunkSize) {
      if (!socket_->canReadLine()) return false;
      const QByteArray line = socket_->readLine().trimmed();
      bool ok = false;
      const qint64 size = line.split(';').value(0).toLongLong(&ok, 16);
      if (!ok || size < 0) {
        fail(400);
        return false;
      }
      if (request_.body.size() + size > bodyLimit_) {
        fail(413);
        return false;
      }
      chunkLeft_ = size;
      state_ = size == 0 ? State::ChunkTrailer : State::ChunkData;
      return true;
    }
    if (state_ == State::ChunkData) {
      if (chunkLeft_ > 0) {
        const QByteArray part = socket_->read(qMin<qint64>(chunkLeft_, socket_->bytesAvailable()));
        request_.body += part;
        chunkLeft_ -= part.size();
        if (chunkLeft_ > 0) return false;
      }
      if (socket_->bytesAvailable() < 2) return false;
      socket_->read(2);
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
    return false;
  }

  void finishRequest() {
    HttpResponse response = server_->dispatch(request_);
    const QByteArray connectionHeader = request_.header("connection").toLower();
    const bool close = http10_ ? !connectionHeader.contains("keep-alive") : connectionHeader.contains("close");
    write(response, close);
    state_ = close ? State::Closing : State::Head;
    if (close) socket_->disconnectFromHost();
  }

  void fail(int status) {
    write(server_->errorResponse(status), true);
    state_ = State::Closing;
    socket_->disconnectFromHost();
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
  HttpRequest request_;
  State state_ = State::Head;
  qint64 contentLength_ = 0;
  qint64 chunkLeft_ = 0;
  qint64 drainLeft_ = 0;
  qint64 bodyLimit_ = 0;
  bool http10_ = false;
};

}  // namespace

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

HttpResponse HttpServer::errorResponse(int status) const {
  if (errorResponder_) return errorResponder_(status);
  HttpResponse r;
  r.status = status;
  r.contentType = "text/plain; charset=utf-8";
  r.body = httpReasonPhrase(status);
  return r;
}

void HttpServer::incomingConnection(qintptr descriptor) {
  auto *socket = new QSslSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    return;
  }
  // Answers go out in one write; waiting for more data (Nagle) only adds delay.
  socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setLocalCertificateChain(QList<QSslCertificate>{certificate_} + chain_);
  config.setPrivateKey(key_);
  config.setProtocol(QSsl::TlsV1_2OrLater);
  config.setPeerVerifyMode(QSslSocket::VerifyNone);
  socket->setSslConfiguration(config);
  new HttpConnection(this, socket);
  socket->startServerEncryption();
}
