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

  void add(const QByteArray &method, const QString &pattern, Handler handler);
  void get(const QString &p, Handler h) { add("GET", p, std::move(h)); }
  void post(const QString &p, Handler h) { add("POST", p, std::move(h)); }
  void put(const QString &p, Handler h) { add("PUT", p, std::move(h)); }
  void patch(const QString &p, Handler h) { add("PATCH", p, std::move(h)); }
  void del(const QString &p, Handler h) { add("DELETE", p, std::move(h)); }
  void setMiddleware(Middleware m) { middleware_ = std::move(m); }
  // Answer for paths outside every route (the public site serves pages here).
  void setFallback(Handler h) { fallback_ = std::move(h); }

  HttpResponse dispatch(HttpRequest &request) const;

 private:
  struct Route {
    QByteArray method;
    QStringList segments;
    Handler handler;
  };
  static HttpResponse guard(const Handler &handler, HttpRequest &request);
  HttpResponse dispatchUnguarded(HttpRequest &request) const;
  static bool match(const Route &route, const QStringList &segments, QHash<QString, QString> *params);

  QString prefix_;
  std::vector<Route> routes_;
  Middleware middleware_;
  Handler fallback_;
};
