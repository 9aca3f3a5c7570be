// Requests per second and latency of an authenticated paged list ("/api/norvak/clients") against
// norvak-service on loopback. The service runs as its own process; this program is the load.
// Bounded: at most --requests requests and --seconds seconds.
//   service-paged-list [--service PATH] [--requests N] [--seconds S] [--concurrency C] [--client raw|qnam]
// --client raw (the default) keeps one TLS keep-alive connection per concurrent request and writes
// the request bytes itself, so that the load costs little CPU on this machine next to the service;
// --client qnam goes through QNetworkAccessManager like the desktop program does.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <cstdio>
#include <vector>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QString servicePath = QStringLiteral(NORVAK_SERVICE_EXE);
  int maxRequests = 3000, seconds = 20, concurrency = 6;
  QString client = QStringLiteral("raw");
  const QStringList args = app.arguments();
  // Arguments come in flag/value pairs. Only `--concurrency` is clamped (1..64); the request and
  // second limits are used as given.
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--service") servicePath = args[i + 1];
    else if (args[i] == "--requests") maxRequests = args[i + 1].toInt();
    else if (args[i] == "--seconds") seconds = args[i + 1].toInt();
    else if (args[i] == "--concurrency") concurrency = qBound(1, args[i + 1].toInt(), 64);
    else if (args[i] == "--client") client = args[i + 1];
  }

  // The bench account's password is given here, so the seed's own setting stays untouched.
  QTemporaryDir dir;
  QProcess service;
  // Ports 0 leave the choice of port to the service. The account password is set here, the PBKDF2
  // iteration count is 1000, and tokens last 3600 s.
  service.start(servicePath, {"--data", dir.path(), "--api-port", "0", "--site-port", "0", "--seed", "demo",
                              "--seed-password", "Bench.Password1", "--pbkdf2-iterations", "1000", "--token-lifetime", "3600"});
  QByteArray ready;
  QElapsedTimer startTimer;
  startTimer.start();
  // The first stdout line announces the service. Reading stops at a newline or after 30 s, waiting
  // at most 200 ms per read.
  while (!ready.contains('\n') && startTimer.elapsed() < 30000) {
    service.waitForReadyRead(200);
    ready += service.readAllStandardOutput();
  }
  const QString line = QString::fromUtf8(ready);
  // For a line of the form "api=ORIGIN ca=PATH", `api` is the text after "api=" up to the next
  // space. The CA path is everything after "ca=", trimmed, so it must come last on the line.
  const QString api = line.section(QStringLiteral("api="), 1).section(u' ', 0, 0);
  if (api.isEmpty()) {
    std::fprintf(stderr, "service did not start: %s\n", service.readAllStandardError().constData());
    return 1;
  }
  QNetworkAccessManager nam;
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  // The certificates read from the announced CA file become the only CA certificates for both
  // clients, so the service's own certificate verifies.
  ssl.setCaCertificates(QSslCertificate::fromPath(line.section(QStringLiteral("ca="), 1).trimmed()));
  auto request = [&](const QString &path) {
    QNetworkRequest r{QUrl(api + path)};
    r.setSslConfiguration(ssl);
    r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    return r;
  };
  QEventLoop loop;
  QNetworkRequest loginRequest = request("/api/auth/login");
  loginRequest.setRawHeader("x-client-platform", "desktop");
  QNetworkReply *login = nam.post(loginRequest, R"({"credential":"sahip","password":"Bench.Password1","audience":"APP"})");
  QObject::connect(login, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  // The token is read from `data.accessToken`; an unparsable or failed login reply leaves it
  // empty, which stops the run.
  const QByteArray token = QJsonDocument::fromJson(login->readAll()).object().value("data").toObject().value("accessToken").toString().toLatin1();
  if (token.isEmpty()) {
    std::fprintf(stderr, "sign-in failed\n");
    return 1;
  }

  std::vector<double> latencies;
  latencies.reserve(size_t(maxRequests));
  int started = 0, finished = 0, failed = 0;
  QElapsedTimer total;
  total.start();
  const qint64 deadline = qint64(seconds) * 1000;
  // A new request starts only while both the request cap and the deadline allow it. Requests
  // already sent still run to completion.
  auto more = [&] { return started < maxRequests && total.elapsed() < deadline; };
  // This is the QNetworkAccessManager path. Each chain sends one request, and its reply handler
  // sends the next. Pages cycle 1..4 by the start count, and the loop quits once nothing may start
  // and every started request has finished.
  std::function<void()> next = [&] {
    if (!more()) {
      if (finished == started) loop.quit();
      return;
    }
    const int page = 1 + started % 4;
    ++started;
    QNetworkRequest r = request(QStringLiteral("/api/norvak/clients?page=%1&limit=10").arg(page));
    r.setRawHeader("Authorization", "Bearer " + token);
    r.setRawHeader("x-organization-id", "1");
    // Each request gets its own heap timer, because several are in flight at once. The reply
    // handler deletes it.
    auto *timer = new QElapsedTimer;
    timer->start();
    QNetworkReply *reply = nam.get(r);
    QObject::connect(reply, &QNetworkReply::finished, [&, reply, timer] {
      latencies.push_back(double(timer->nsecsElapsed()) / 1e6);
      delete timer;
      if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) ++failed;
      reply->deleteLater();
      ++finished;
      next();
    });
  };

  // Raw keep-alive connections: one request in flight on each.
  struct Connection {
    QSslSocket socket;
    QByteArray buffer;
    QElapsedTimer timer;
    bool busy = false;
  };
  std::vector<std::unique_ptr<Connection>> connections;
  const QUrl apiUrl(api);
  const QByteArray host = apiUrl.host().toLatin1() + ':' + QByteArray::number(apiUrl.port());
  std::function<void(Connection &)> send = [&](Connection &c) {
    if (!more()) {
      c.busy = false;
      if (finished == started) loop.quit();
      return;
    }
    const int page = 1 + started % 4;
    ++started;
    c.busy = true;
    c.timer.start();
    c.socket.write("GET /api/norvak/clients?page=" + QByteArray::number(page) + "&limit=10 HTTP/1.1\r\nHost: " + host +
                   "\r\nAuthorization: Bearer " + token + "\r\nx-organization-id: 1\r\nAccept: application/json\r\n\r\n");
  };
  // Bytes gather until the header ends. Content-Length is read from the lowercased header, and the
  // response counts only once the whole body is there. With the header ending at offset 180 and a
  // length of 512, 180 + 4 + 512 = 696 bytes are needed. A response with no Content-Length counts
  // as having no body.
  auto onData = [&](Connection &c) {
    c.buffer += c.socket.readAll();
    const qsizetype headEnd = c.buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    const QByteArray head = c.buffer.left(headEnd).toLower();
    const qsizetype at = head.indexOf("content-length:");
    const qsizetype length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
    if (c.buffer.size() < headEnd + 4 + length) return;
    latencies.push_back(double(c.timer.nsecsElapsed()) / 1e6);
    if (!c.buffer.startsWith("HTTP/1.1 200")) ++failed;
    // Only the consumed response is cut from the buffer, so bytes already read past it stay for
    // the next parse.
    c.buffer.remove(0, headEnd + 4 + length);
    ++finished;
    send(c);
  };
  if (client == QLatin1String("qnam")) {
    for (int i = 0; i < concurrency; ++i) next();
    loop.exec();
  } else {
    int ready = 0;
    for (int i = 0; i < concurrency; ++i) {
      auto c = std::make_unique<Connection>();
      Connection *raw = c.get();
      c->socket.setSslConfiguration(ssl);
      // LowDelayOption turns off Nagle's algorithm, so each small request write goes out at once.
      c->socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
      QObject::connect(&c->socket, &QSslSocket::encrypted, [&] {
        if (++ready == concurrency) loop.quit();
      });
      QObject::connect(&c->socket, &QSslSocket::readyRead, [&, raw] { onData(*raw); });
      // A connection that drops with a request outstanding counts that request as failed and
      // finished, so the loop can still end.
      QObject::connect(&c->socket, &QSslSocket::disconnected, [&, raw] {
        if (raw->busy) {
          ++failed;
          ++finished;
          raw->busy = false;
        }
        if (finished == started) loop.quit();
      });
      c->socket.connectToHostEncrypted(apiUrl.host(), quint16(apiUrl.port()));
      connections.push_back(std::move(c));
    }
    // The first loop waits until every connection has finished its TLS handshake, or at most 10 s.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    // The clock restarts here so that connection setup stays out of the throughput figure.
    total.restart();
    for (auto &c : connections) send(*c);
    loop.exec();
  }
  const double elapsed = double(total.nsecsElapsed()) / 1e9;

  std::sort(latencies.begin(), latencies.end());
  // The index is `p * size`, clamped to the last element. For 3,000 latencies, p95 reads index
  // 2850.
  auto pct = [&](double p) { return latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, size_t(p * double(latencies.size())))]; };
  std::printf("authenticated paged list GET /api/norvak/clients?limit=10 over HTTPS on loopback (%s client)\n", qPrintable(client));
  std::printf("requests %d (failed %d), concurrency %d, %.2f s\n", finished, failed, concurrency, elapsed);
  std::printf("throughput %.0f req/s\n", double(finished) / elapsed);
  std::printf("latency ms: p50 %.2f  p95 %.2f  p99 %.2f  max %.2f\n", pct(0.50), pct(0.95), pct(0.99), latencies.empty() ? 0.0 : latencies.back());
  service.terminate();
  service.waitForFinished(5000);
  // The exit code is 1 if any request failed, whichever client was used.
  return failed == 0 ? 0 : 1;
}
