/*
 * Opens one SQLite file through Qt SQL and gives each thread its own named connection, registered
 * in connections_ under the mutex. Queries bind their values by position and throw StoreError on
 * failure. rows, scalar and insert go through a cache of prepared statements kept per connection,
 * and results become JSON objects with camelCase keys. Each connection's depth counts its open
 * transactions and savepoints, which the header's transaction and snapshot use to choose between
 * BEGIN and SAVEPOINT.
 */
#include "store.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlRecord>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <algorithm>
#include <vector>

namespace {
// Each Store gets a distinct serial starting at 1, so the thread-local cache in connection(),
// which starts at 0, never returns a connection that belongs to another store.
std::atomic<quint64> nextStoreSerial{1};
}

// The constructing thread gets its connection first; WAL mode is kept by the database file, and
// the migrations table must exist before migrate() reads it.
Store::Store(const QString &path) : path_(path), serial_(nextStoreSerial++) {
  open();
  exec(QStringLiteral("PRAGMA journal_mode = WAL"));
  exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations (id TEXT PRIMARY KEY, applied_at TEXT NOT NULL)"));
}

// Cached statements are cleared and the handle reset before removeDatabase, so that no query or
// database object still refers to the named connection when Qt removes it.
Store::~Store() {
  QMutexLocker lock(&mutex_);
  for (const auto &c : std::as_const(connections_)) {
    c->statements.clear();
    c->db.close();
    c->db = QSqlDatabase();
    QSqlDatabase::removeDatabase(c->name);
  }
}

// Qt keys connections by name across the whole process, hence the UUID. The busy timeout lets a
// statement wait up to 5000 ms for a lock before it fails.
Store::Connection &Store::open() {
  auto c = std::make_shared<Connection>();
  c->name = QStringLiteral("norvak-store-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  c->db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), c->name);
  c->db.setDatabaseName(path_);
  c->db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
  if (!c->db.open()) throw StoreError("cannot open database: " + c->db.lastError().text().toStdString());
  {
    QMutexLocker lock(&mutex_);
    connections_.insert(QThread::currentThread(), c);
  }
  for (const char *pragma : {"PRAGMA foreign_keys = ON", "PRAGMA synchronous = NORMAL"}) {
    QSqlQuery q(c->db);
    if (!q.exec(QString::fromLatin1(pragma))) throw StoreError("cannot set up database: " + q.lastError().text().toStdString());
  }
  return *c;
}

// The calling thread's connection, opened on first use. Looked up once per thread and store.
Store::Connection &Store::connection() {
  // These thread-locals are shared by every Store used on the thread and hold only the last one;
  // switching stores looks the connection up again under the mutex.
  thread_local quint64 cachedSerial = 0;
  thread_local Connection *cached = nullptr;
  if (cachedSerial == serial_ && cached) return *cached;
  Connection *c = nullptr;
  {
    QMutexLocker lock(&mutex_);
    c = connections_.value(QThread::currentThread()).get();
  }
  if (!c) c = &open();
  cachedSerial = serial_;
  cached = c;
  return *c;
}

QStringList Store::appliedMigrations() {
  QStringList ids;
  QSqlQuery q = exec(QStringLiteral("SELECT id FROM schema_migrations ORDER BY id"));
  while (q.next()) ids << q.value(0).toString();
  return ids;
}

// Ids sort as strings, so "0001-core" comes before "0100-uyap-bridge". Duplicates sit next to each
// other after sorting and are rejected before anything runs. Each migration and its record commit
// together, so a failed one stays unrecorded and runs again next time.
void Store::migrate(std::vector<Migration> migrations) {
  std::sort(migrations.begin(), migrations.end(), [](const Migration &a, const Migration &b) { return a.id < b.id; });
  for (size_t i = 1; i < migrations.size(); ++i)
    if (migrations[i].id == migrations[i - 1].id)
      throw StoreError("duplicate migration id " + migrations[i].id.toStdString());
  const QStringList applied = appliedMigrations();
  for (const Migration &m : migrations) {
    if (applied.contains(m.id)) continue;
    transaction([&] {
      for (const QString &statement : m.statements) exec(statement);
      if (m.run) m.run(*this);
      exec(QStringLiteral("INSERT INTO schema_migrations (id, applied_at) VALUES (?, ?)"),
           {m.id, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)});
    });
  }
}

QSqlQuery Store::exec(const QString &sql, const QVariantList &values) {
  QSqlQuery q(connection().db);
  if (!q.prepare(sql)) throw StoreError("prepare failed: " + q.lastError().text().toStdString() + " in " + sql.toStdString());
  for (const QVariant &v : values) q.addBindValue(v);
  if (!q.exec()) throw StoreError("query failed: " + q.lastError().text().toStdString() + " in " + sql.toStdString());
  return q;
}

// Statements are cached by their exact SQL text. The returned query stays in the cache, so callers
// must finish it before the same text is run again; a failed run is finished here before throwing.
QSqlQuery &Store::prepared(const QString &sql, const QVariantList &values) {
  Connection &c = connection();
  auto it = c.statements.find(sql);
  if (it == c.statements.end()) {
    QSqlQuery q(c.db);
    q.setForwardOnly(true);
    if (!q.prepare(sql)) throw StoreError("prepare failed: " + q.lastError().text().toStdString() + " in " + sql.toStdString());
    // Statements built from varying parts (IN lists) would grow the cache without bound.
    if (c.statements.size() >= 512) c.statements.clear();
    it = c.statements.insert(sql, q);
  }
  QSqlQuery &q = it.value();
  for (int i = 0; i < values.size(); ++i) q.bindValue(i, values[i]);
  if (!q.exec()) {
    const std::string error = q.lastError().text().toStdString();
    q.finish();
    throw StoreError("query failed: " + error + " in " + sql.toStdString());
  }
  return q;
}

qint64 Store::insert(const QString &sql, const QVariantList &values) {
  QSqlQuery &q = prepared(sql, values);
  const qint64 id = q.lastInsertId().toLongLong();
  q.finish();
  return id;
}

// A missing row and a NULL or zero value all give 0.
qint64 Store::scalar(const QString &sql, const QVariantList &values) {
  QSqlQuery &q = prepared(sql, values);
  const qint64 v = q.next() ? q.value(0).toLongLong() : 0;
  q.finish();  // ends the statement's read so that it does not hold the database
  return v;
}

// Every integer type becomes a 64-bit JSON number, and blobs are read as UTF-8 text.
static QJsonValue jsonOf(const QVariant &v) {
  if (v.isNull()) return QJsonValue::Null;
  switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
      return QJsonValue(v.toLongLong());
    case QMetaType::Double:
      return v.toDouble();
    case QMetaType::QByteArray:
      return QString::fromUtf8(v.toByteArray());
    default:
      return v.toString();
  }
}

// On any exception the cached statement is finished before rethrowing, so it does not keep a read
// open. When two columns map to the same camel key, the later column's value wins.
QJsonArray Store::rows(const QString &sql, const QVariantList &values) {
  QSqlQuery &q = prepared(sql, values);
  QJsonArray out;
  try {
    const QSqlRecord rec = q.record();
    // Columns go in in key order: each insert then lands at the end of the object instead of
    // moving the keys already there.
    std::vector<std::pair<QString, int>> columns;
    for (int i = 0; i < rec.count(); ++i) columns.emplace_back(camelKey(rec.fieldName(i)), i);
    std::sort(columns.begin(), columns.end());
    while (q.next()) {
      QJsonObject o;
      for (const auto &[key, index] : columns) o.insert(key, jsonOf(q.value(index)));
      out.append(o);
    }
  } catch (...) {
    q.finish();
    throw;
  }
  q.finish();
  return out;
}

// All matching rows are read; only the first is returned.
std::optional<QJsonObject> Store::row(const QString &sql, const QVariantList &values) {
  const QJsonArray r = rows(sql, values);
  if (r.isEmpty()) return std::nullopt;
  return r.first().toObject();
}

// IMMEDIATE takes the write lock at the start rather than at the first write.
void Store::begin() {
  exec(QStringLiteral("BEGIN IMMEDIATE"));
  ++connection().depth;
}

// The name comes from the new depth: inside one open transaction the savepoint is "sp2".
QString Store::savepoint() {
  Connection &c = connection();
  const QString name = QStringLiteral("sp%1").arg(++c.depth);
  exec(QStringLiteral("SAVEPOINT ") + name);
  return name;
}

void Store::release(const QString &name) {
  exec(QStringLiteral("RELEASE ") + name);
  --connection().depth;
}

// Errors are ignored so the exception that caused the rollback is the one that propagates;
// ROLLBACK TO leaves the savepoint open, hence the RELEASE after it.
void Store::rollbackTo(const QString &name) {
  Connection &c = connection();
  --c.depth;
  QSqlQuery(c.db).exec(QStringLiteral("ROLLBACK TO ") + name);
  QSqlQuery(c.db).exec(QStringLiteral("RELEASE ") + name);
}

void Store::beginRead() {
  exec(QStringLiteral("BEGIN"));
  ++connection().depth;
}

// This never throws; a failed commit is followed by a rollback.
void Store::endRead() {
  Connection &c = connection();
  --c.depth;
  QSqlQuery q(c.db);
  if (!q.exec(QStringLiteral("COMMIT"))) QSqlQuery(c.db).exec(QStringLiteral("ROLLBACK"));
}

void Store::commit() {
  exec(QStringLiteral("COMMIT"));
  --connection().depth;
}

void Store::rollback() {
  Connection &c = connection();
  --c.depth;
  QSqlQuery q(c.db);
  q.exec(QStringLiteral("ROLLBACK"));
}

// "entry_key" becomes "entryKey". An underscore only makes the next character uppercase, so "__a"
// gives "A" and a trailing underscore disappears.
QString camelKey(const QString &column) {
  QString out;
  bool upper = false;
  for (const QChar c : column) {
    if (c == u'_') {
      upper = true;
      continue;
    }
    out += upper ? c.toUpper() : c;
    upper = false;
  }
  return out;
}
