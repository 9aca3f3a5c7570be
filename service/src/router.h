// Method + path pattern → handler. Patterns use "{name}" for one path segment. Every answer, also
// for unknown paths and wrong methods, is an envelope.
#pragma once

#include "api.h"

#include <functional>
#include <vector>

class Router {
 public:
  using Handler = std::function<HttpResponse(HttpRequest &)>;
  // Runs around every matched handler (idempotency replay, for example).
  using Middleware = std::function<HttpResponse(HttpRequest &, const Handler &next)>;

  explicit Router(QString prefix = {}) : prefix_(std::move(prefix)) {}

  // maxBodyBytes > 0 gives the route its own body limit instead of the server-wide one (uploads).
  void add(const QByteArray &method, const QString &pattern, Handler handler, qint64 maxBodyBytes = 0);
  void get(const QString &p, Handler h) { add("GET", p, std::move(h)); }
  void post(const QString &p, Handler h, qint64 maxBodyBytes = 0) { add("POST", p, std::move(h), maxBodyBytes); }
  void put(const QString &p, Handler h, qint64 maxBodyBytes = 0) { add("PUT", p, std::move(h), maxBodyBytes); }
  void patch(const QString &p, Handler h) { add("PATCH", p, std::move(h)); }
  void del(const QString &p, Handler h) { add("DELETE", p, std::move(h)); }
  void setMiddleware(Middleware m) { middleware_ = std::move(m); }
  // Answer for paths outside every route (the public site serves pages here).
  void setFallback(Handler h) { fallback_ = std::move(h); }

  HttpResponse dispatch(HttpRequest &request) const;
  // The body limit of the route a request head goes to; 0 when it has none of its own.
  qint64 bodyLimitFor(const HttpRequest &head) const;

 private:
  struct Route {
    QByteArray method;
    QStringList segments;
    Handler handler;
    qint64 maxBodyBytes = 0;
  };
  const Route *find(const QByteArray &method, const QStringList &segments, QHash<QString, QString> *params,
                    QByteArrayList *allowed) const;
  static HttpResponse guard(const Handler &handler, HttpRequest &request);
  HttpResponse dispatchUnguarded(HttpRequest &request) const;
  static bool match(const Route &route, const QStringList &segments, QHash<QString, QString> *params);

  QString prefix_;
  std::vector<Route> routes_;
  Middleware middleware_;
  Handler fallback_;
};
