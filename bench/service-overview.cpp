// The overview summary of an office with 5,000 clients, 20,000 documents and 200,000 delivery
// records, and the activity history's first page against its 1000th (by offset, and by the cursor
// the 999th page gave), over 50,000 entries.
#include "service-bench-support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

namespace {

// The same GET is sent `runs` times, one after another. The printed status and byte count come
// from the last run, and the timings go through the `percentile` helper.
void timed(QNetworkAccessManager &nam, const BenchService &service, const QByteArray &token, const QString &path, const char *label, int runs = 30) {
  std::vector<double> ms;
  int status = 0;
  qint64 bytes = 0;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer t;
    t.start();
    const auto reply = BenchService::wait(nam.get(service.request(path, token)));
    ms.push_back(double(t.nsecsElapsed()) / 1e6);
    status = reply.first;
    bytes = reply.second.size();
  }
  std::printf("%-34s status %d  %7lld bytes  median %7.1f ms  p95 %7.1f ms  (%d requests)\n", label, status, bytes, percentile(ms, 0.5),
              percentile(ms, 0.95), runs);
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  BenchService service;
  if (!service.start(QStringLiteral(NORVAK_SERVICE_EXE))) return 1;
  constexpr int kClients = 5000, kDocuments = 20000, kDeliveries = 200000, kHistory = 50000;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
    db.setDatabaseName(service.dir.path() + QStringLiteral("/norvak.db"));
    if (!db.open()) {
      std::fprintf(stderr, "cannot open the store: %s\n", qPrintable(db.lastError().text()));
      return 1;
    }
    QSqlQuery q(db);
    q.exec(QStringLiteral("PRAGMA busy_timeout = 10000"));
    q.exec(QStringLiteral("SELECT id FROM cases WHERE organization_id = 1 ORDER BY id"));
    QList<qint64> cases;
    while (q.next()) cases << q.value(0).toLongLong();
    // Existing rows are counted first so the loops below only top the tables up. If the seed
    // already has 12 clients, the loop inserts i = 12..4999, 4988 rows, for 5,000 in all.
    const qint64 clientsBefore = [&] { QSqlQuery c(db); c.exec("SELECT COUNT(*) FROM clients WHERE organization_id = 1"); c.next(); return c.value(0).toLongLong(); }();
    const qint64 documentsBefore = [&] { QSqlQuery c(db); c.exec("SELECT COUNT(*) FROM documents WHERE organization_id = 1"); c.next(); return c.value(0).toLongLong(); }();
    const qint64 deliveriesBefore = [&] { QSqlQuery c(db); c.exec("SELECT COUNT(*) FROM notification_deliveries WHERE organization_id = 1"); c.next(); return c.value(0).toLongLong(); }();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // `spread` puts row i at `i * 120 / n` days before now. Row 0 is now and row n-1 is just under
    // 120 days back, so a 90-day summary covers about three quarters of each table.
    auto spread = [&now](int i, int n) { return now.addSecs(-qint64(i) * 120 * 24 * 3600 / n).toString(Qt::ISODateWithMs); };
    db.transaction();
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO clients (organization_id, first_name, last_name, status, created_at, updated_at) VALUES (1, 'Müvekkil', ?, ?, ?, ?)"));
    for (int i = clientsBefore; i < kClients; ++i) {
      const QString at = spread(i, kClients);
      // Every ninth client (i % 9 == 0) is PASSIVE; the rest are ACTIVE.
      for (const QVariant &v : {QVariant(QString::number(i)), QVariant(i % 9 ? "ACTIVE" : "PASSIVE"), QVariant(at), QVariant(at)}) insert.addBindValue(v);
      insert.exec();
    }
    insert.prepare(QStringLiteral("INSERT INTO documents (organization_id, case_id, title, file_name, file_kind, size_bytes, storage_name, analysis_outcome, "
                                  "processing_at_ms, ready_at_ms, created_at, updated_at) VALUES (1, ?, 'Evrak', 'evrak.pdf', 'PDF', 1, 'yok.pdf', ?, 0, 0, ?, ?)"));
    for (int i = documentsBefore; i < kDocuments; ++i) {
      const QString at = spread(i, kDocuments);
      // Documents are spread over the office's cases by `i % cases.size()`, and every seventeenth
      // one is FAILED.
      for (const QVariant &v : {QVariant(cases.at(i % cases.size())), QVariant(i % 17 ? "READY" : "FAILED"), QVariant(at), QVariant(at)}) insert.addBindValue(v);
      insert.exec();
    }
    // WHATSAPP appears twice, so it gets 2 of every 5 deliveries, and the empty channel gets 1.
    // DELIVERED likewise takes 2 of every 7 statuses.
    const char *channels[] = {"EMAIL", "SMS", "WHATSAPP", "WHATSAPP", ""};
    const char *statuses[] = {"DELIVERED", "READ", "SENT", "FAILED", "PENDING_APPROVAL", "DELIVERED", "DRAFT"};
    insert.prepare(QStringLiteral("INSERT INTO notification_deliveries (organization_id, channel, destination, title, body_text, status, sent_at, created_at, updated_at) "
                                  "VALUES (1, ?, '', 'Bilgi', '', ?, ?, ?, ?)"));
    for (int i = deliveriesBefore; i < kDeliveries; ++i) {
      const QString at = spread(i, kDeliveries);
      const char *status = statuses[i % 7];
      // PENDING_APPROVAL and DRAFT rows get a null `sent_at`; every other status carries the row's
      // time.
      const bool sent = QByteArray(status) != "PENDING_APPROVAL" && QByteArray(status) != "DRAFT";
      for (const QVariant &v : {QVariant(channels[i % 5]), QVariant(status), sent ? QVariant(at) : QVariant(), QVariant(at), QVariant(at)}) insert.addBindValue(v);
      insert.exec();
    }
    // The actor is the office owner, read by subquery. Unlike the tables above, the history is not
    // topped up but fully added on each run, hence "more or less" in the printout.
    insert.prepare(QStringLiteral("INSERT INTO activity_history (organization_id, occurred_at, actor_user_id, action, entity_type, entity_id, title, href) "
                                  "VALUES (1, ?, (SELECT owner_user_id FROM organizations WHERE id = 1), ?, 'CLIENT', ?, 'Müvekkil', '/app/clients/1')"));
    const char *actions[] = {"created", "updated", "approved", "rejected"};
    for (int i = 0; i < kHistory; ++i) {
      for (const QVariant &v : {QVariant(spread(i, kHistory)), QVariant(actions[i % 4]), QVariant(i + 1)}) insert.addBindValue(v);
      insert.exec();
    }
    db.commit();
    // ANALYZE refreshes SQLite's statistics after the bulk load, so the service's queries are
    // planned against the new row counts.
    q.exec(QStringLiteral("ANALYZE"));
    std::printf("office 1: %d clients, %d documents, %d delivery records, %d history entries more or less\n", kClients, kDocuments, kDeliveries, kHistory);
  }
  QSqlDatabase::removeDatabase(QStringLiteral("bench"));

  QNetworkAccessManager nam;
  const QByteArray token = service.signIn(nam);
  timed(nam, service, token, QStringLiteral("/api/norvak/overview?days=90"), "summary (owner, 90 days)");
  // The second token signs in under the other seeded credential, so the same summary is timed for
  // a second account.
  const QByteArray lawyer = service.signIn(nam, QStringLiteral("avukat"));
  timed(nam, service, lawyer, QStringLiteral("/api/norvak/overview?days=90"), "summary (lawyer, 90 days)");
  timed(nam, service, token, QStringLiteral("/api/norvak/activity-history?page=1&limit=20"), "history page 1");
  // Page 1000 with limit 20 by offset has to pass over 999 * 20 = 19980 newer entries first.
  timed(nam, service, token, QStringLiteral("/api/norvak/activity-history?page=1000&limit=20"), "history page 1000 (offset)");
  // Page 999 is read once, untimed, only to take `meta.nextCursor`. The cursor is percent-encoded
  // before it goes into the query string.
  const auto before = BenchService::wait(nam.get(service.request(QStringLiteral("/api/norvak/activity-history?page=999&limit=20"), token)));
  const QString cursor = QJsonDocument::fromJson(before.second).object().value("meta").toObject().value("nextCursor").toString();
  timed(nam, service, token, QStringLiteral("/api/norvak/activity-history?page=1000&limit=20&cursor=") + QString::fromLatin1(QUrl::toPercentEncoding(cursor)),
        "history page 1000 (cursor)");
  // Only every fourth entry is "approved", about 12,500 of the history rows.
  timed(nam, service, token, QStringLiteral("/api/norvak/activity-history?page=1&limit=20&action=approved"), "history page 1, approvals only");
  return 0;
}
