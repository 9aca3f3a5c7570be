// Member usage report of a lawyer with a year of activity: 50,000 spent-credit rows in the ledger
// and a thousand notifications, read as the owner for the last 30 days and for all time. The
// report is computed from the records and the ledger on every request.
#include "service-bench-support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  BenchService service;
  if (!service.start(QStringLiteral(NORVAK_SERVICE_EXE))) return 1;
  qint64 membershipId = 0;

  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
    db.setDatabaseName(service.dir.path() + QStringLiteral("/norvak.db"));
    if (!db.open()) {
      std::fprintf(stderr, "cannot open the store: %s\n", qPrintable(db.lastError().text()));
      return 1;
    }
    QSqlQuery q(db);
    q.exec(QStringLiteral("PRAGMA busy_timeout = 10000"));
    // The membership, its user and its office are found by that user's email. Without a match the
    // bench exits with 1 before writing anything.
    q.exec(QStringLiteral("SELECT m.id, m.user_id, m.organization_id FROM memberships m JOIN users u ON u.id = m.user_id WHERE u.email = 'avukat@demo-hukuk.example'"));
    if (!q.next()) return 1;
    // `membershipId` outlives the seeding scope because the usage URL needs it after the
    // connection is gone.
    const qint64 membership = membershipId = q.value(0).toLongLong(), user = q.value(1).toLongLong(), office = q.value(2).toLongLong();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const char *features[] = {"norvak.ai.analysis", "norvak.ai.summary", "norvak.ai.summary-revision", "norvak.communication.email",
                              "norvak.communication.sms", "norvak.communication.whatsapp"};
    db.transaction();
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO credit_ledger (organization_id, membership_id, user_id, feature_key, quantity, status, created_at, committed_at) "
                                  "VALUES (?, ?, ?, ?, 1, 'COMMITTED', ?, ?)"));
    for (int i = 0; i < 50000; ++i) {
      // The step is 31536000 / 50000, about 630.7 s. Row 0 is now and row 49999 is about 365 days
      // back, so the 30-day window holds about 2592000 / 630.72 ≈ 4110 of the rows.
      const QString at = now.addSecs(-qint64(i) * 365 * 24 * 3600 / 50000).toString(Qt::ISODateWithMs);
      insert.addBindValue(office);
      insert.addBindValue(membership);
      insert.addBindValue(user);
      // The six feature keys take turns, so each key gets 50000 / 6 rows, about 8333.
      insert.addBindValue(QString::fromLatin1(features[i % 6]));
      insert.addBindValue(at);
      insert.addBindValue(at);
      insert.exec();
    }
    QSqlQuery event(db);
    // INSERT … SELECT ties every event to the office's lowest-id client. If the office has no
    // clients, the SELECT yields no row and nothing is inserted, with no error. The bind order is
    // office, source id, creator, created, updated, then office again for the WHERE.
    event.prepare(QStringLiteral("INSERT INTO notification_events (organization_id, client_id, source_type, source_id, source_version, topic, title, body_text, "
                                 "channels, recipients, status, request_hash, approval_content_hash, created_by, created_at, updated_at) "
                                 "SELECT ?, id, 'MANUAL', ?, '1', 'GENERAL', 'Bilgi', 'Metin', '[\"EMAIL\"]', '{}', 'SENT', '', '', ?, ?, ? FROM clients "
                                 "WHERE organization_id = ? ORDER BY id LIMIT 1"));
    for (int i = 0; i < 1000; ++i) {
      // These 1,000 events are one 31536 s step (about 8.8 h) apart and span the same year as the
      // ledger.
      const QString at = now.addSecs(-qint64(i) * 365 * 24 * 3600 / 1000).toString(Qt::ISODateWithMs);
      for (const QVariant &v : {QVariant(office), QVariant(QStringLiteral("bench-%1").arg(i)), QVariant(user), QVariant(at), QVariant(at), QVariant(office)})
        event.addBindValue(v);
      event.exec();
    }
    db.commit();
    std::printf("ledger rows of the member: 50000, notifications: 1000\n");
  }
  QSqlDatabase::removeDatabase(QStringLiteral("bench"));

  QNetworkAccessManager nam;
  const QByteArray token = service.signIn(nam);
  // Both windows are read against the same seeded data, 40 requests each, and the first reply's
  // size is printed for each.
  for (const QString &days : {QStringLiteral("30"), QStringLiteral("all")}) {
    std::vector<double> ms;
    int status = 0;
    for (int i = 0; i < 40; ++i) {
      QElapsedTimer t;
      t.start();
      const auto reply = BenchService::wait(nam.get(service.request(QStringLiteral("/api/norvak/members/%1/usage?days=%2").arg(membershipId).arg(days), token)));
      ms.push_back(double(t.nsecsElapsed()) / 1e6);
      status = reply.first;
      if (i == 0)
        std::printf("days=%s: %lld bytes\n", qPrintable(days), qint64(reply.second.size()));
    }
    std::printf("usage report days=%-3s status %d  median %.1f ms  p95 %.1f ms  (40 requests)\n", qPrintable(days), status, percentile(ms, 0.5),
                percentile(ms, 0.95));
  }
  // The exit code is 0 whatever statuses came back; only the printed figures carry the result.
  return 0;
}
