// Memory under a mixed load: for --seconds (default 60) six clients list, open and create clients
// (with idempotency keys), read the inbox, and realtime connections open, authenticate and close.
// The service's resident memory is sampled every 5 s; after a warm-up it must stay flat.
//   service-memory [--service PATH] [--seconds S]
#include "service-bench-support.h"

#include <QCoreApplication>
#include <QWebSocket>
#include <functional>
#include <memory>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QString servicePath = QStringLiteral(NORVAK_SERVICE_EXE);
  int seconds = 60;
  const QStringList args = app.arguments();
  // Arguments are read in flag/value pairs. A trailing flag with no value is ignored, and
  // `--seconds` is clamped to 15..3600 so the run always reaches the 15 s warm-up mark.
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--service") servicePath = args[i + 1];
    else if (args[i] == "--seconds") seconds = qBound(15, args[i + 1].toInt(), 3600);
  }
  BenchService service;
  if (!service.start(servicePath)) return 1;
  QNetworkAccessManager nam;
  const QByteArray token = service.signIn(nam);
  if (token.isEmpty()) {
    std::fprintf(stderr, "sign-in failed\n");
    return 1;
  }

  QElapsedTimer clock;
  clock.start();
  const qint64 end = qint64(seconds) * 1000;
  qint64 requests = 0, failures = 0, sockets = 0;
  int next = 0;
  QEventLoop loop;
  int running = 0;
  // `step` drives one request chain: each finished reply calls it again. Once the time is up, a
  // chain only decrements `running`, and the last chain to stop quits the loop, so no reply is
  // left in flight.
  std::function<void()> step = [&] {
    if (clock.elapsed() >= end) {
      if (--running == 0) loop.quit();
      return;
    }
    const int n = next++;
    QNetworkReply *reply = nullptr;
    // The request kind rotates on `n % 5`. For example, n = 7 reads the inbox and n = 9 posts a
    // new client; the list page is `1 + n % 4` and the opened client id is `1 + n % 20`.
    switch (n % 5) {
      case 0: reply = nam.get(service.request(QStringLiteral("/api/norvak/clients?page=%1&limit=10").arg(1 + n % 4), token)); break;
      case 1: reply = nam.get(service.request(QStringLiteral("/api/norvak/clients/%1").arg(1 + n % 20), token)); break;
      case 2: reply = nam.get(service.request(QStringLiteral("/api/notifications?limit=20"), token)); break;
      case 3: reply = nam.get(service.request(QStringLiteral("/api/norvak/cases?limit=10"), token)); break;
      default: {
        QNetworkRequest r = service.request(QStringLiteral("/api/norvak/clients"), token);
        // Each n has its own key, so every POST is a fresh create rather than a replay of an
        // earlier one.
        r.setRawHeader("Idempotency-Key", "memory-bench-" + QByteArray::number(n));
        reply = nam.post(r, QJsonDocument(QJsonObject{{"firstName", QStringLiteral("Yük%1").arg(n)}, {"lastName", "Ölçüm"}}).toJson());
      }
    }
    // `reply` is captured by value and deleted later, because it is still emitting `finished` when
    // this handler runs.
    QObject::connect(reply, &QNetworkReply::finished, [&, reply] {
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      if (status < 200 || status >= 300) ++failures;
      ++requests;
      reply->deleteLater();
      step();
    });
  };

  // Realtime connections that come and go.
  QTimer churn;
  // Every 100 ms a new socket opens, sends the authenticate message once connected, and closes on
  // the first text message it gets. The `disconnected` signal then deletes it.
  QObject::connect(&churn, &QTimer::timeout, [&] {
    auto *ws = new QWebSocket;
    ws->setSslConfiguration(service.ssl);
    QObject::connect(ws, &QWebSocket::connected, ws, [ws, &token] {
      ws->sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "authenticate"}, {"payload", QJsonObject{{"token", QString::fromLatin1(token)}}}}).toJson()));
    });
    QObject::connect(ws, &QWebSocket::textMessageReceived, ws, [ws, &sockets] {
      ++sockets;
      ws->close();
    });
    QObject::connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
    ws->open(QUrl(service.ws));
  });
  churn.start(100);

  std::vector<QPair<double, qint64>> samples;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] { samples.push_back({double(clock.elapsed()) / 1000.0, service.rssKiB()}); });
  // A baseline sample is taken at 0 s before any load starts; the timer then adds one every 5 s.
  samples.push_back({0.0, service.rssKiB()});
  sampler.start(5000);
  running = 6;
  for (int i = 0; i < running; ++i) step();
  loop.exec();
  churn.stop();
  sampler.stop();
  samples.push_back({double(clock.elapsed()) / 1000.0, service.rssKiB()});

  std::printf("mixed load for %d s: %lld requests (%lld failed), %lld realtime connections opened and closed\n", seconds,
              static_cast<long long>(requests), static_cast<long long>(failures), static_cast<long long>(sockets));
  std::printf("resident memory KiB:");
  for (const auto &[t, kib] : samples) std::printf(" %.0fs=%lld", t, static_cast<long long>(kib));
  std::printf("\n");
  // Flat: after the first 15 s (caches and pools filled) it grows by at most 10 %.
  qint64 warm = 0, last = samples.back().second, peak = 0;
  for (const auto &[t, kib] : samples) {
    if (t >= 15 && warm == 0) warm = kib;
    if (t >= 15) peak = qMax(peak, kib);
  }
  // With no sample at or after 15 s, `warm` stays 0 and growth is reported as 0.
  const double growth = warm > 0 ? 100.0 * double(peak - warm) / double(warm) : 0;
  std::printf("after warm-up: %lld KiB at 15 s, peak %lld KiB, end %lld KiB (growth %.1f %%)\n", static_cast<long long>(warm),
              static_cast<long long>(peak), static_cast<long long>(last), growth);
  // The run fails on any non-2xx reply or on more than 10 % growth after warm-up.
  return failures == 0 && growth <= 10.0 ? 0 : 1;
}
