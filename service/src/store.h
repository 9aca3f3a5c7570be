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

  // Runs f inside a transaction (nested calls join the outer one); rolls back on any exception.
  template <typename F>
  auto transaction(F &&f) -> decltype(f()) {
    if (connection().depth > 0) return f();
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
  void commit();
  void rollback();

  QString path_;
  quint64 serial_;
  QMutex mutex_;
  QHash<const void *, std::shared_ptr<Connection>> connections_;  // by thread
};

// snake_case column → lowerCamelCase JSON key.
QString camelKey(const QString &column);
