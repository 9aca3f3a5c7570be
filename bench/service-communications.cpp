// Reads of the communications screens against norvak-service with a large office: 20,000 delivery
// records and 500 notifications waiting for approval, written into the service's store before the
// reads. Measures the communications list (plain pages and each filter the screens use), the
// approval center's read of the pending queue (five pages of 100) and the office approval queue
// followed to its end (pages of 20). Bounded: a fixed number of requests, one at a time.
//   service-communications [--service PATH] [--deliveries N] [--pending N] [--requests N]
#include "service-bench-support.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// Writes rows straight into the service's SQLite file on its own connection named "bench", inside
// one transaction, while the service keeps running. The tables must already exist, so this runs
// only after the service is ready.
bool fill(const QString &path, int deliveries, int pending) {
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
  db.setDatabaseName(path);
  if (!db.open()) return false;
  QSqlQuery q(db);
  // Waits up to 10 s for locks the running service holds instead of failing at once.
  q.exec(QStringLiteral("PRAGMA busy_timeout = 10000"));
  db.transaction();
  // Ten entries picked by i % 10: DELIVERED appears four times, so 40% of rows are DELIVERED and
  // each other status gets 10%.
  const QStringList statuses{"DELIVERED", "DELIVERED", "DELIVERED", "READ", "SENT", "FAILED", "QUEUED", "CANCELLED", "SUPPRESSED", "DELIVERED"};
  const QStringList channels{"EMAIL", "SMS", "WHATSAPP"};
  const QStringList words{"duruşma", "bilirkişi", "tebligat", "karar", "istinaf", "masraf", "keşif", "uzlaşma"};
  // A fixed seed makes the words and client ids the same on every run.
  QRandomGenerator rnd(2026);
  q.prepare(QStringLiteral(
      "INSERT INTO notification_deliveries (event_id, organization_id, client_id, channel, destination, title, body_text, status, error_code, "
      "category, source_type, attempt_count, max_attempts, search_text, sent_at, approved_at, created_at, updated_at) "
      "VALUES (NULL, 1, ?, ?, ?, ?, ?, ?, ?, 'INFORMATION', 'MANUAL', 1, 3, ?, ?, ?, ?, ?)"));
  // Rows are 1700 s apart from 400 days ago. 20,000 rows span 34,000,000 s, about 393.5 days, so
  // the newest row is still in the past.
  const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-400);
  for (int i = 0; i < deliveries; ++i) {
    const QString status = statuses[i % statuses.size()];
    const QString word = words[rnd.bounded(int(words.size()))];
    const QString at = start.addSecs(qint64(i) * 1700).toString(Qt::ISODateWithMs);
    // bounded(60) yields 0..59, so client ids run from 1 to 60.
    q.addBindValue(1 + rnd.bounded(60));
    q.addBindValue(channels[i % 3]);
    // The destination follows channels[i % 3]. When i % 3 is 0 the channel is EMAIL and an address
    // is written; otherwise a phone number is written.
    q.addBindValue(i % 3 ? QStringLiteral("+90532%1").arg(1000000 + i) : QStringLiteral("musteri%1@ornek-posta.example").arg(i));
    q.addBindValue(QStringLiteral("Dosyanızda %1 gelişmesi").arg(word));
    q.addBindValue(QStringLiteral("Dosyanızla ilgili %1 hakkında bilgilendirme %2.").arg(word).arg(i));
    q.addBindValue(status);
    // An error code is written only for FAILED rows; every other row gets NULL.
    q.addBindValue(status == QLatin1String("FAILED") ? QVariant(QStringLiteral("PROVIDER_REJECTED")) : QVariant());
    q.addBindValue(QStringLiteral("dosyanizda %1 gelismesi %2").arg(word).arg(i));
    // The same timestamp fills sent_at, approved_at, created_at and updated_at.
    q.addBindValue(at);
    q.addBindValue(at);
    q.addBindValue(at);
    q.addBindValue(at);
    if (!q.exec()) {
      std::fprintf(stderr, "insert failed: %s\n", q.lastError().text().toUtf8().constData());
      return false;
    }
  }
  // Each pending notification is an event row plus one delivery linked to it by the event's new
  // row id. Both are PENDING_APPROVAL and spaced one hour apart.
  QSqlQuery e(db);
  e.prepare(QStringLiteral(
      "INSERT INTO notification_events (organization_id, client_id, source_type, source_id, source_version, topic, title, body_text, channels, "
      "recipients, status, is_automated, request_hash, approval_content_hash, created_at, updated_at) "
      "VALUES (1, ?, 'MANUAL', ?, '1', 'CASE_INFO_CHANGED', ?, 'Metin', '[\"EMAIL\"]', '{}', 'PENDING_APPROVAL', 1, '', '', ?, ?)"));
  QSqlQuery d(db);
  d.prepare(QStringLiteral(
      "INSERT INTO notification_deliveries (event_id, organization_id, client_id, channel, destination, title, body_text, status, category, "
      "source_type, search_text, created_at, updated_at) VALUES (?, 1, ?, 'EMAIL', 'onay@ornek-posta.example', ?, 'Metin', 'PENDING_APPROVAL', "
      "'INFORMATION', 'MANUAL', 'onay', ?, ?)"));
  for (int i = 0; i < pending; ++i) {
    const QString at = start.addSecs(qint64(i) * 3600).toString(Qt::ISODateWithMs);
    // Drawn once, so the event and its delivery name the same client.
    const qint64 client = 1 + rnd.bounded(60);
    const QString title = QStringLiteral("Onay bekleyen bilgilendirme %1").arg(i);
    e.addBindValue(client);
    e.addBindValue(QStringLiteral("bench-%1").arg(i));
    e.addBindValue(title);
    e.addBindValue(at);
    e.addBindValue(at);
    // A failed insert returns false at once, without commit.
    if (!e.exec()) return false;
    d.addBindValue(e.lastInsertId());
    d.addBindValue(client);
    d.addBindValue(title);
    d.addBindValue(at);
    d.addBindValue(at);
    if (!d.exec()) return false;
  }
  // The result reports whether the commit succeeded.
  return db.commit();
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QString servicePath = QStringLiteral(NORVAK_SERVICE_EXE);
  int deliveries = 20000, pending = 500, requests = 300;
  const QStringList args = app.arguments();
  // Arguments are read in pairs, and a final unpaired argument is ignored. Only --requests is
  // clamped, to 10..5000. Non-numeric values become 0.
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--service") servicePath = args[i + 1];
    else if (args[i] == "--deliveries") deliveries = args[i + 1].toInt();
    else if (args[i] == "--pending") pending = args[i + 1].toInt();
    else if (args[i] == "--requests") requests = qBound(10, args[i + 1].toInt(), 5000);
  }
  BenchService service;
  if (!service.start(servicePath)) return 1;
  QNetworkAccessManager nam;
  // Sign-in happens before fill, so the service has finished starting and its tables exist when
  // rows are written.
  const QByteArray token = service.signIn(nam);
  if (token.isEmpty()) {
    std::fprintf(stderr, "sign-in failed\n");
    return 1;
  }
  QElapsedTimer fillTimer;
  fillTimer.start();
  // The store is norvak.db in the service's --data directory.
  if (!fill(service.dir.path() + QStringLiteral("/norvak.db"), deliveries, pending)) {
    std::fprintf(stderr, "could not write the bench records\n");
    return 1;
  }
  std::printf("wrote %d delivery records and %d pending notifications in %lld ms\n", deliveries, pending, qint64(fillTimer.elapsed()));

  // Times one authenticated GET from send to answer. A non-200 answer is logged with its first 200
  // bytes and still counted in the timings.
  auto timedGet = [&](const QString &path, QByteArray *body = nullptr) {
    QElapsedTimer t;
    t.start();
    const auto r = BenchService::wait(nam.get(service.request(path, token)));
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (r.first != 200) std::fprintf(stderr, "GET %s -> %d %s\n", path.toUtf8().constData(), r.first, r.second.left(200).constData());
    if (body) *body = r.second;
    return ms;
  };

  // The communications list: what the screen asks while the user pages, filters and searches.
  const QList<QPair<const char *, QString>> kinds{
      {"page", QString()},
      {"failed view", QStringLiteral("&failureState=ACTION_REQUIRED")},
      {"successful view", QStringLiteral("&statusIn=SENT,DELIVERED,READ")},
      {"waiting view", QStringLiteral("&statusIn=DRAFT,PENDING_APPROVAL,APPROVED,SCHEDULED,WAITING_FOR_CONTACT,WAITING_FOR_CHANNEL,PENDING,QUEUED,SENDING")},
      {"channel", QStringLiteral("&channel=SMS")},
      {"search", QStringLiteral("&search=bilirki%C5%9Fi")},
  };
  // Collects the timings of every kind for the combined line printed at the end.
  std::vector<double> all;
  for (const auto &[name, filter] : kinds) {
    std::vector<double> ms;
    // Each kind gets requests / 6 requests, 50 by default. Pages are 1 + (i·37) % 150: i = 0..5
    // gives 1, 38, 75, 112, 149, 36, scattered over 1..150. Filtered views may run out of rows
    // before the higher pages.
    for (int i = 0; i < requests / int(kinds.size()); ++i)
      ms.push_back(timedGet(QStringLiteral("/api/norvak/communications?limit=10&page=%1").arg(1 + (i * 37) % 150) + filter));
    all.insert(all.end(), ms.begin(), ms.end());
    std::printf("communications list, %-16s p50 %6.1f ms  p95 %6.1f ms  (%zu requests)\n", name, percentile(ms, 0.5), percentile(ms, 0.95), ms.size());
  }
  std::printf("communications list, all kinds      p50 %6.1f ms  p95 %6.1f ms\n", percentile(all, 0.5), percentile(all, 0.95));

  // The approval center's pending queue: up to five pages of 100, one after another.
  std::vector<double> center;
  // Ten rounds, each timing the sum of up to five pages. A round stops early once meta.hasNextPage
  // is false; with 500 pending there are five pages of 100.
  for (int round = 0; round < 10; ++round) {
    double total = 0;
    for (int page = 1; page <= 5; ++page) {
      QByteArray body;
      total += timedGet(QStringLiteral("/api/norvak/communications?status=PENDING_APPROVAL&limit=100&page=%1").arg(page), &body);
      if (!QJsonDocument::fromJson(body).object().value("meta").toObject().value("hasNextPage").toBool()) break;
    }
    center.push_back(total);
  }
  std::printf("approval center queue (%d pending, pages of 100)  p50 %6.1f ms  p95 %6.1f ms\n", pending, percentile(center, 0.5), percentile(center, 0.95));

  // The office approval queue followed to its end.
  std::vector<double> queue;
  int items = 0;
  // Five rounds that each follow nextCursor from the first page until the cursor comes back empty,
  // or 1000 pages. items is reset every round, so the printed count comes from the last round.
  for (int round = 0; round < 5; ++round) {
    double total = 0;
    QString cursor;
    items = 0;
    for (int page = 0; page < 1000; ++page) {
      QByteArray data;
      total += timedGet(QStringLiteral("/api/norvak/approval-queue?limit=20") + (cursor.isEmpty() ? QString() : QStringLiteral("&cursor=") + cursor), &data);
      const QJsonObject d = QJsonDocument::fromJson(data).object().value("data").toObject();
      items += int(d.value("items").toArray().size());
      cursor = d.value("nextCursor").toString();
      if (cursor.isEmpty()) break;
    }
    queue.push_back(total);
  }
  std::printf("office approval queue, %d items in pages of 20  p50 %6.1f ms  p95 %6.1f ms\n", items, percentile(queue, 0.5), percentile(queue, 0.95));
  return 0;
}
