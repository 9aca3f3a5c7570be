#include "store.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlRecord>
#include <QUuid>
#include <algorithm>

Store::Store(const QString &path) {
  connectionName_ = QStringLiteral("norvak-store-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
  db_.setDatabaseName(path);
  db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
  if (!db_.open()) throw StoreError("cannot open database: " + db_.lastError().text().toStdString());
  exec(QStringLiteral("PRAGMA foreign_keys = ON"));
  exec(QStringLiteral("PRAGMA journal_mode = WAL"));
  exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
  exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations (id TEXT PRIMARY KEY, applied_at TEXT NOT NULL)"));
}

Store::~Store() {
  db_.close();
  db_ = QSqlDatabase();
  QSqlDatabase::removeDatabase(connectionName_);
}

QStringList Store::appliedMigrations() {
  QStringList ids;
  QSqlQuery q = exec(QStringLiteral("SELECT id FROM schema_migrations ORDER BY id"));
  while (q.next()) ids << q.value(0).toString();
  return ids;
}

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
  QSqlQuery q(db_);
  if (!q.prepare(sql)) throw StoreError("prepare failed: " + q.lastError().text().toStdString() + " in " + sql.toStdString());
  for (const QVariant &v : values) q.addBindValue(v);
  if (!q.exec()) throw StoreError("query failed: " + q.lastError().text().toStdString() + " in " + sql.toStdString());
  return q;
}

qint64 Store::insert(const QString &sql, const QVariantList &values) {
  return exec(sql, values).lastInsertId().toLongLong();
}

qint64 Store::scalar(const QString &sql, const QVariantList &values) {
  QSqlQuery q = exec(sql, values);
  return q.next() ? q.value(0).toLongLong() : 0;
}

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

QJsonArray Store::rows(const QString &sql, const QVariantList &values) {
  QSqlQuery q = exec(sql, values);
  QJsonArray out;
  const QSqlRecord rec = q.record();
  QStringList keys;
  for (int i = 0; i < rec.count(); ++i) keys << camelKey(rec.fieldName(i));
  while (q.next()) {
    QJsonObject o;
    for (int i = 0; i < keys.size(); ++i) o.insert(keys[i], jsonOf(q.value(i)));
    out.append(o);
  }
  return out;
}

std::optional<QJsonObject> Store::row(const QString &sql, const QVariantList &values) {
  const QJsonArray r = rows(sql, values);
  if (r.isEmpty()) return std::nullopt;
  return r.first().toObject();
}

void Store::begin() {
  exec(QStringLiteral("BEGIN IMMEDIATE"));
  ++depth_;
}

void Store::commit() {
  exec(QStringLiteral("COMMIT"));
  --depth_;
}

void Store::rollback() {
  --depth_;
  QSqlQuery q(db_);
  q.exec(QStringLiteral("ROLLBACK"));
}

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
