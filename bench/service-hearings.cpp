// The office's hearing list with 5,000 hearings spread over the demo cases (two years back and
// one ahead), read whole as the owner, as the hearings page does on every visit.
#include "service-bench-support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

// Each of the 5,000 hearings lands on case `i % cases.size()` and takes status `i % 4`; its
// scheduled, created and updated times are all the same value `at`.
int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  BenchService service;
  if (!service.start(QStringLiteral(NORVAK_SERVICE_EXE))) return 1;
  constexpr int kHearings = 5000;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
    db.setDatabaseName(service.dir.path() + QStringLiteral("/norvak.db"));
    if (!db.open()) {
      std::fprintf(stderr, "cannot open the store: %s\n", qPrintable(db.lastError().text()));
      return 1;
    }
    QSqlQuery q(db);
    // The service process already has this database file open, so a write that meets its lock
    // waits up to 10 s instead of failing at once.
    q.exec(QStringLiteral("PRAGMA busy_timeout = 10000"));
    q.exec(QStringLiteral("SELECT id FROM cases WHERE organization_id = 1 ORDER BY id"));
    QList<qint64> cases;
    while (q.next()) cases << q.value(0).toLongLong();
    // The case index below is taken modulo the list size, so an office with no cases stops the
    // bench here.
    if (cases.isEmpty()) return 1;
    const char *statuses[] = {"SCHEDULED", "COMPLETED", "ADJOURNED", "CANCELED"};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // All 5,000 inserts share one transaction, so SQLite commits once rather than once per row.
    db.transaction();
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO hearings (organization_id, case_id, scheduled_at, status, title, location, notes, version, created_at, updated_at) "
                                  "VALUES (1, ?, ?, ?, ?, ?, '', 1, ?, ?)"));
    for (int i = 0; i < kHearings; ++i) {
      // The offset is `(i - 3333) * 94608000 / 5000` seconds, where 3333 is `2 * 5000 / 3` in
      // integer arithmetic. For i = 0 it is -63065692 s, about two years back; for i = 4999 it is
      // 31522905 s, about one year ahead. The step between neighbours is about 5.3 h.
      const QString at = now.addSecs(qint64(i - 2 * kHearings / 3) * 3 * 365 * 24 * 3600 / kHearings).toString(Qt::ISODateWithMs);
      for (const QVariant &v : {QVariant(cases.at(i % cases.size())), QVariant(at), QVariant(QString::fromLatin1(statuses[i % 4])),
                                QVariant(QStringLiteral("Duruşma %1").arg(i)), QVariant(QStringLiteral("Adliye, Salon %1").arg(i % 40)), QVariant(at), QVariant(at)})
        insert.addBindValue(v);
      insert.exec();
    }
    db.commit();
    std::printf("hearings: %d over %lld cases\n", kHearings, qint64(cases.size()));
  }
  // The connection is removed only after the scope that held `db` has ended, so no QSqlDatabase
  // object still refers to it.
  QSqlDatabase::removeDatabase(QStringLiteral("bench"));

  QNetworkAccessManager nam;
  const QByteArray token = service.signIn(nam);
  std::vector<double> ms;
  int status = 0;
  // Only the last reply's status is kept, and it alone decides the exit code.
  for (int i = 0; i < 40; ++i) {
    QElapsedTimer t;
    t.start();
    const auto reply = BenchService::wait(nam.get(service.request(QStringLiteral("/api/norvak/hearings"), token)));
    ms.push_back(double(t.nsecsElapsed()) / 1e6);
    status = reply.first;
    if (i == 0) std::printf("hearing list: %lld bytes\n", qint64(reply.second.size()));
  }
  std::printf("hearing list status %d  median %.1f ms  p95 %.1f ms  (40 requests)\n", status, percentile(ms, 0.5), percentile(ms, 0.95));
  return status == 200 ? 0 : 1;
}
