/*
 * Holds an ordered list of routes and turns each request into one envelope response. dispatch runs
 * dispatchUnguarded inside guard; that strips the prefix, asks find for the best route and runs
 * its handler, guarded again, through the middleware when one is set. bodyLimitFor repeats the
 * same prefix stripping and lookup on a request head, so a route's body limit is known before its
 * body is read.
 */
#include "router.h"

#include <QDebug>

void Router::add(const QByteArray &method, const QString &pattern, Handler handler, qint64 maxBodyBytes) {
  // Empty parts are dropped, so "/a//b/" and "a/b" give the same pattern, and the method is
  // upper-cased because find compares it byte for byte.
  routes_.push_back(Route{method.toUpper(), pattern.split(u'/', Qt::SkipEmptyParts), std::move(handler), maxBodyBytes});
}

bool Router::match(const Route &route, const QStringList &segments, QHash<QString, QString> *params) {
  // A pattern only matches a path of the same depth; "{id}" stands for exactly one segment.
  if (route.segments.size() != segments.size()) return false;
  QHash<QString, QString> found;
  for (qsizetype i = 0; i < segments.size(); ++i) {
    const QString &p = route.segments[i];
    if (p.startsWith(u'{') && p.endsWith(u'}')) {
      found.insert(p.mid(1, p.size() - 2), segments[i]);
    } else if (p != segments[i]) {
      return false;
    }
  }
  *params = found;
  return true;
}

HttpResponse Router::guard(const Handler &handler, HttpRequest &request) {
  // Only ApiError and std::exception are caught: an ApiError keeps its status, code, data and
  // extra headers, anything else is logged and becomes a bare 500 envelope.
  try {
    return handler(request);
  } catch (const ApiError &e) {
    HttpResponse r = api::failure(e.status, e.message, e.code, e.data, e.error);
    for (const auto &[name, value] : e.headers) r.setHeader(name, value);
    return r;
  } catch (const std::exception &e) {
    qWarning().noquote() << "norvak-service: request failed:" << request.method << request.path << e.what();
    return api::failureForStatus(500);
  }
}

HttpResponse Router::dispatch(HttpRequest &request) const {
  // Guarding the whole dispatch also turns errors from the middleware or the fallback into
  // envelopes.
  return guard([this](HttpRequest &r) { return dispatchUnguarded(r); }, request);
}

// Among the matching routes the one with the most literal segments wins
// ("/notifications/delete-all" before "/notifications/{id}").
const Router::Route *Router::find(const QByteArray &requestMethod, const QStringList &segments, QHash<QString, QString> *params,
                                  QByteArrayList *allowed) const {
  const QByteArray method = requestMethod == "HEAD" ? QByteArray("GET") : requestMethod;
  const Route *best = nullptr;
  int bestScore = -1;
  for (const Route &route : routes_) {
    QHash<QString, QString> found;
    if (!match(route, segments, &found)) continue;
    if (route.method != method) {
      // Same path under another method: each such method is kept once for the 405 Allow header.
      if (allowed && !allowed->contains(route.method)) *allowed << route.method;
      continue;
    }
    const int score = int(route.segments.size() - found.size());
    // Strictly greater, so on equal scores the route added first wins.
    if (score > bestScore) {
      best = &route;
      *params = found;
      bestScore = score;
    }
  }
  return best;
}

qint64 Router::bodyLimitFor(const HttpRequest &head) const {
  QString path = head.path;
  if (!prefix_.isEmpty()) {
    // Outside the prefix the answer is 0, the server-wide limit, since dispatch sends such paths
    // to the fallback.
    if (path != prefix_ && !path.startsWith(prefix_ + u'/')) return 0;
    path = path.mid(prefix_.size());
  }
  QHash<QString, QString> params;
  const Route *route = find(head.method, path.split(u'/', Qt::SkipEmptyParts), &params, nullptr);
  return route ? route->maxBodyBytes : 0;
}

HttpResponse Router::dispatchUnguarded(HttpRequest &request) const {
  QString path = request.path;
  if (!prefix_.isEmpty()) {
    // With prefix "/api", "/api" and "/api/users" pass (leaving "" and "/users") but "/apix" does
    // not.
    if (path != prefix_ && !path.startsWith(prefix_ + u'/')) {
      if (fallback_) return fallback_(request);
      return api::failureForStatus(404);
    }
    path = path.mid(prefix_.size());
  }
  const QStringList segments = path.split(u'/', Qt::SkipEmptyParts);
  QByteArrayList allowed;
  QHash<QString, QString> params;
  if (const Route *best = find(request.method, segments, &params, &allowed)) {
    request.params = params;
    // Handler errors become envelopes before the middleware sees the answer.
    const Handler guarded = [best](HttpRequest &r) { return guard(best->handler, r); };
    if (middleware_) return middleware_(request, guarded);
    return guarded(request);
  }
  if (!allowed.isEmpty()) {
    HttpResponse r = api::failureForStatus(405);
    r.setHeader("Allow", allowed.join(", "));
    return r;
  }
  if (fallback_) return fallback_(request);
  return api::failureForStatus(404);
}
