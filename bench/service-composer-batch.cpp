// Time for the service to create a batch notification of 50 targets (50 events with their
// deliveries; an owner's plain targets are approved and handed to the outbox in the same request),
// measured from the request to its answer over HTTPS, against the service as its own process.
//   service-composer-batch [--service PATH] [--rounds R]
#include "service-bench-support.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QUuid>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QString servicePath = QStringLiteral(NORVAK_SERVICE_EXE);
  int rounds = 10;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--service") servicePath = args[i + 1];
    else if (args[i] == "--rounds") rounds = qBound(1, args[i + 1].toInt(), 100);
  }
  BenchService service;
  if (!service.start(servicePath)) return 1;
  QNetworkAccessManager nam;
  const QByteArray token = service.signIn(nam);
  if (token.isEmpty()) {
    std::fprintf(stderr, "sign-in failed\n");
    return 1;
  }
  // Asks for up to 100 active clients and keeps the first 50 as targets, each keyed target-<id>.
  const auto clients = BenchService::wait(nam.get(service.request("/api/norvak/clients?limit=100&status=ACTIVE", token)));
  QJsonArray targets;
  for (const QJsonValue &v : QJsonDocument::fromJson(clients.second).object().value("data").toArray()) {
    if (targets.size() == 50) break;
    const qint64 id = v.toObject().value("id").toInteger();
    targets.append(QJsonObject{{"targetKey", QStringLiteral("target-%1").arg(id)}, {"clientId", id}});
  }
  // Fewer than 50 clients ends the bench before any batch is sent.
  if (targets.size() < 50) {
    std::fprintf(stderr, "the demo office has only %lld clients\n", qint64(targets.size()));
    return 1;
  }
  std::vector<double> ms;
  for (int round = 0; round < rounds; ++round) {
    // Every round sends the same 50 targets; only the title's round number changes.
    const QJsonObject body{{"common", QJsonObject{{"title", QStringLiteral("Büro duyurusu %1").arg(round)},
                                                  {"bodyText", QStringLiteral("Ofisimiz 1 Nisan'da yeni adresine taşınıyor.")},
                                                  {"channels", QJsonArray{"EMAIL", "SMS"}}}},
                           {"targets", targets}};
    QNetworkRequest request = service.request("/api/norvak/notification-event-batches/manual", token);
    // A new UUID each round gives every request its own idempotency key.
    request.setRawHeader("Idempotency-Key", "norvak-notification-batch-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces));
    QElapsedTimer t;
    // The timer covers the post and the wait for the full answer. The body is serialised inside
    // the timed call.
    t.start();
    const auto answer = BenchService::wait(nam.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
    ms.push_back(double(t.nsecsElapsed()) / 1e6);
    // The time is recorded before the check. Any status other than 201 ends the whole bench with
    // 1.
    if (answer.first != 201) {
      std::fprintf(stderr, "batch refused: %d %s\n", answer.first, answer.second.constData());
      return 1;
    }
  }
  std::printf("service-composer-batch: 50 targets, %d rounds: p50 %.1f ms, p95 %.1f ms, max %.1f ms\n", rounds, percentile(ms, 0.5),
              percentile(ms, 0.95), *std::max_element(ms.begin(), ms.end()));
  return 0;
}
