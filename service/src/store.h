// SQLite store: one connection per thread that uses it (requests are read on worker threads while
// writes stay on the service thread), foreign keys on, WAL, a versioned schema applied by migrations.
// Every statement is parameterised: values are bound, never written into the SQL text.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Store;

// One schema step. Ids sort the steps ("0001-core", "0100-uyap-bridge"); an applied id is never
// run again, so a released migration is never edited, only followed by a new one.
struct Migration {
  QString id;
  QStringList statements;
  std::function<void(Store &)> run;  // optional code step after the statements
};

class Store {
 public:
  explicit Store(const QString &path);
  ~Store();
  Store(const Store &) = delete;
  Store &operator=(const Store &) = delete;

  void migrate(std::vector<Migration> migrations);
  QStringList appliedMigrations();

  QSqlQuery exec(const QString &sql, const QVariantList &values = {});
  qint64 insert(const QString &sql, const QVariantList &values = {});  // returns the new row id
  qint64 scalar(const QString &sql, const QVariantList &values = {});   // first column of the first row, 0 if none
  QJsonArray rows(const QString &sql, const QVariantList &values = {});
  std::optional<QJsonObject> row(const QString &sql, const QVariantList &values = {});

  // Runs f inside a transaction; rolls back on any exception. A nested call is a savepoint of the
  // outer transaction: its own failure undoes only its own writes.
  template <typename F>
  auto transaction(F &&f) -> decltype(f()) {
    if (connection().depth > 0) {
      const QString name = savepoint();
      try {
        if constexpr (std::is_void_v<decltype(f())>) {
          f();
          release(name);
          return;
        } else {
          auto result = f();
          release(name);
          return result;
        }
      } catch (...) {
        rollbackTo(name);
        throw;
      }
    }
    begin();
    try {
      if constexpr (std::is_void_v<decltype(f())>) {
        f();
        commit();
      } else {
        auto result = f();
        commit();
        return result;
      }
    } catch (...) {
      rollback();
      throw;
    }
  }

  // Runs f on one snapshot of the database (a read transaction): every query in it sees the same
  // state, and the file locks are taken once instead of once per query. What f writes is kept.
  template <typename F>
  auto snapshot(F &&f) -> decltype(f()) {
    if (connection().depth > 0) return f();
    beginRead();
    try {
      if constexpr (std::is_void_v<decltype(f())>) {
        f();
        endRead();
      } else {
        auto result = f();
        endRead();
        return result;
      }
    } catch (...) {
      endRead();
      throw;
    }
  }

  QSqlDatabase &database() { return connection().db; }

 private:
  struct Connection {
    QString name;
    QSqlDatabase db;
    int depth = 0;
    // Prepared statements of rows()/scalar()/insert(), reused: preparing costs more than running
    // most of our queries. Only used where the query is consumed before Store returns.
    QHash<QString, QSqlQuery> statements;
  };
  Connection &connection();
  Connection &open();
  QSqlQuery &prepared(const QString &sql, const QVariantList &values);
  void begin();
  QString savepoint();
  void release(const QString &name);
  void rollbackTo(const QString &name);
  void beginRead();
  void endRead();
  void commit();
  void rollback();

  QString path_;
  quint64 serial_;
  QMutex mutex_;
  QHash<const void *, std::shared_ptr<Connection>> connections_;  // by thread
};

// snake_case column → lowerCamelCase JSON key.
QString camelKey(const QString &column);
