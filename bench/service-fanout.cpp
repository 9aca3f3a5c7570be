// Realtime fan-out: --connections WebSocket connections (default 200) of one signed-in user; an
// office notification is sent to that user and every connection must receive the pushed frame.
// Reports how long after the send each connection got it (p50/p95/max), over --rounds sends.
//   service-fanout [--service PATH] [--connections N] [--rounds R]
#include "service-bench-support.h"

#include <QCoreApplication>
#include <QWebSocket>
#include <memory>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QString servicePath = QStringLiteral(NORVAK_SERVICE_EXE);
  int connections = 200, rounds = 3;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--service") servicePath = args[i + 1];
    else if (args[i] == "--connections") connections = qBound(1, args[i + 1].toInt(), 2000);
    else if (args[i] == "--rounds") rounds = qBound(1, args[i + 1].toInt(), 5);  // the service allows a few sends a minute
  }
  BenchService service;
  // All the connections come from loopback at once, more than one address may normally open.
  if (!service.start(servicePath, {"--max-connections-per-address", QString::number(connections + 16)})) return 1;
  QNetworkAccessManager nam;
  const QByteArray token = service.signIn(nam);
  if (token.isEmpty()) {
    std::fprintf(stderr, "sign-in failed\n");
    return 1;
  }

  // The sockets own their QWebSocket objects. All of them share the counters and latencies
  // captured by reference in the handlers below.
  std::vector<std::unique_ptr<QWebSocket>> sockets;
  int authenticated = 0, received = 0;
  QElapsedTimer sentAt;
  std::vector<double> latencies;
  for (int i = 0; i < connections; ++i) {
    auto ws = std::make_unique<QWebSocket>();
    QWebSocket *s = ws.get();
    s->setSslConfiguration(service.ssl);
    // Each socket sends its authenticate frame as soon as it connects.
    QObject::connect(s, &QWebSocket::connected, [s, token] {
      s->sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "authenticate"}, {"payload", QJsonObject{{"token", QString::fromLatin1(token)}}}}).toJson()));
    });
    // auth:success frames count toward authenticated. Each notification:created frame records the
    // time since sentAt and counts toward the current round.
    QObject::connect(s, &QWebSocket::textMessageReceived, [&](const QString &text) {
      const QString type = QJsonDocument::fromJson(text.toUtf8()).object().value("type").toString();
      if (type == QLatin1String("auth:success")) ++authenticated;
      if (type == QLatin1String("notification:created")) {
        latencies.push_back(double(sentAt.nsecsElapsed()) / 1e6);
        ++received;
      }
    });
    s->open(QUrl(service.ws));
    sockets.push_back(std::move(ws));
  }
  QEventLoop loop;
  QTimer poll;
  QElapsedTimer waited;
  // Polls done every 2 ms on one shared timer and loop, quitting when it holds or ms has elapsed.
  // disconnect drops this call's handler, so the next call does not also run the previous
  // condition. Returns done at the end.
  auto waitUntil = [&](const std::function<bool()> &done, int ms) {
    waited.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (done() || waited.elapsed() > ms) loop.quit();
    });
    poll.start(2);
    loop.exec();
    poll.stop();
    poll.disconnect();
    return done();
  };
  // Every connection must authenticate within 30 s before any send.
  if (!waitUntil([&] { return authenticated == connections; }, 30000)) {
    std::fprintf(stderr, "only %d of %d connections authenticated\n", authenticated, connections);
    return 1;
  }
  int missing = 0;
  for (int round = 0; round < rounds; ++round) {
    received = 0;
    // sentAt restarts just before the post, so each latency includes the service's handling of the
    // send request.
    sentAt.start();
    QNetworkReply *reply = nam.post(service.request("/api/notifications/send-multichannel", token),
                                    QJsonDocument(QJsonObject{{"title", QStringLiteral("Yayın %1").arg(round + 1)}, {"message", "Ölçüm"}}).toJson());
    // The reply is freed when it finishes; its status is not read.
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    // Each round gets 5 s. Connections that have not received the frame by then are added to
    // missing.
    if (!waitUntil([&] { return received == connections; }, 5000)) missing += connections - received;
  }
  std::printf("WebSocket fan-out: %d authenticated connections of one user, %d pushes each, over TLS on loopback\n", connections, rounds);
  std::printf("frames received %zu, missing %d\n", latencies.size(), missing);
  std::printf("send-to-frame ms: p50 %.2f  p95 %.2f  max %.2f\n", percentile(latencies, 0.5), percentile(latencies, 0.95),
              latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()));
  // Exits with 1 if any frame was missing in any round.
  return missing == 0 ? 0 : 1;
}
