/*
 * Turns target strings and address hashes into Locations, matches their paths against the route
 * table in the order routes were added, and follows fallbacks, redirects and guards until a route
 * is settled. Each resolve step either recurses with a new m_location or updates m_route,
 * m_context and the screen, then sends a "route" command to the ViewHost and invalidates it. A
 * screen that is left moves to m_retired and is destroyed on the next event-loop turn. Its alive
 * token is dropped, so handlers from older renders no longer reach it.
 */
#include "router.h"

#include "view_host.h"

#include <QJsonObject>
#include <QTimer>
#include <QUrlQuery>

namespace norvak::ui {

// The fragment is cut off first, so a '?' after '#' stays in the fragment. Example: "
// clients/?page=2#top" gives fragment "top", query "page=2" and path "/clients".
Location Location::parse(const QString &target)
{
    Location l;
    QString rest = target.trimmed();
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        l.fragment = rest.mid(hash + 1);
        rest = rest.left(hash);
    }
    const qsizetype q = rest.indexOf(u'?');
    if (q >= 0) {
        l.query = rest.mid(q + 1);
        rest = rest.left(q);
    }
    if (rest.isEmpty() || rest.front() != u'/')
        rest.prepend(u'/');
    // "/app/" and "/app" are the same place.
    while (rest.size() > 1 && rest.endsWith(u'/'))
        rest.chop(1);
    l.path = rest;
    return l;
}

Location Location::fromHash(const QString &hash)
{
    QString h = hash;
    if (h.startsWith(u'#'))
        h.remove(0, 1);
    return parse(h);
}

QString Location::toString() const
{
    QString s = path;
    if (!query.isEmpty())
        s += u'?' + query;
    if (!fragment.isEmpty())
        s += u'#' + fragment;
    return s;
}

QString Location::queryValue(const QString &name) const
{
    return QUrlQuery(query).queryItemValue(name, QUrl::FullyDecoded);
}

// Both sides are split on '/' with empty parts dropped, so the segment counts must be equal and
// "/" matches only "/". A ":name" segment takes the percent-decoded segment: pattern
// "/clients/:id" with path "/clients/a%20b" gives {id: "a b"}. Every other segment must be equal.
std::optional<QHash<QString, QString>> matchPattern(const QString &pattern, const QString &path)
{
    const QStringList want = pattern.split(u'/', Qt::SkipEmptyParts);
    const QStringList have = path.split(u'/', Qt::SkipEmptyParts);
    if (want.size() != have.size())
        return std::nullopt;
    QHash<QString, QString> params;
    for (qsizetype i = 0; i < want.size(); ++i) {
        if (want[i].startsWith(u':')) {
            params.insert(want[i].mid(1), QUrl::fromPercentEncoding(have[i].toUtf8()));
        } else if (want[i] != have[i]) {
            return std::nullopt;
        }
    }
    return params;
}

Router::Router(ViewHost &view, QObject *parent) : QObject(parent), m_view(view) {}

void Router::add(Route route)
{
    m_routes.push_back(std::move(route));
}

void Router::navigate(const QString &target, bool replace)
{
    m_location = Location::parse(target);
    resolve(replace);
}

void Router::followHash(const QString &hash)
{
    // An empty hash means the root. When the location is unchanged and a screen exists, nothing is
    // resolved again, so an address echoed back by the page does not rebuild the screen.
    const Location next = Location::fromHash(hash.isEmpty() ? QStringLiteral("#/") : hash);
    if (next == m_location && m_screen)
        return;
    m_location = next;
    resolve(true);
}

void Router::reevaluate()
{
    resolve(true);
}

void Router::resolve(bool replace, int depth)
{
    // Each fallback, redirect and guard redirect adds one to depth. Past 16 hops the router shows
    // no route at all.
    if (depth > 16) {
        // A redirect loop is a programming fault; stop instead of spinning.
        retireScreen();
        m_route = nullptr;
        m_view.invalidate();
        return;
    }
    const Route *found = nullptr;
    QHash<QString, QString> params;
    // The first route that matches, in insertion order, wins.
    for (const Route &r : m_routes) {
        if (auto p = matchPattern(r.pattern, m_location.path)) {
            found = &r;
            params = *p;
            break;
        }
    }
    if (!found) {
        m_location = Location::parse(m_fallback);
        return resolve(true, depth + 1);
    }
    if (!found->redirectTo.isEmpty()) {
        Location next = Location::parse(found->redirectTo);
        // Example: redirectTo "/app/clients{query}" reached from "/old?page=2#top" lands on
        // "/app/clients?page=2#top". Without the marker, the query and fragment come from
        // redirectTo itself.
        if (found->redirectTo.contains(QLatin1String("{query}"))) {
            next = Location::parse(QString(found->redirectTo).remove(QLatin1String("{query}")));
            next.query = m_location.query;
            next.fragment = m_location.fragment;
        }
        m_location = next;
        return resolve(true, depth + 1);
    }
    RouteContext context{m_location, found->pattern, params};
    m_waiting.reset();
    // Guards run in order. The first Redirect or Wait ends the loop, and the guards after it are
    // not run.
    for (const Guard &guard : found->guards) {
        GuardResult result = guard(context);
        if (result.kind == GuardResult::Kind::Redirect) {
            m_location = Location::parse(result.target);
            return resolve(true, depth + 1);
        }
        if (result.kind == GuardResult::Kind::Wait) {
            m_waiting = std::move(result.waiting);
            break;
        }
    }
    // This is computed before m_route and m_context are overwritten. The same route with the same
    // params keeps its screen and only gets locationChanged, so a query or fragment change does
    // not rebuild it.
    const bool sameScreen = m_screen && m_route == found && m_context.params == params && !m_waiting;
    m_route = found;
    m_context = context;
    if (m_waiting) {
        retireScreen();
    } else if (sameScreen) {
        m_screen->locationChanged(m_context);
    } else {
        retireScreen();
        // A route without a factory leaves no screen. Each new screen gets a fresh alive token;
        // the weak pointers held by earlier renders still point at the released one.
        m_screen = found->screen ? found->screen(m_context) : nullptr;
        if (m_screen)
            m_screenAlive = std::make_shared<int>(0);
    }
    m_view.command({{QStringLiteral("op"), QStringLiteral("route")},
                    {QStringLiteral("path"), m_location.toString()},
                    {QStringLiteral("replace"), replace}});
    m_view.invalidate();
    emit navigated(m_location);
}

void Router::retireScreen()
{
    m_screenAlive.reset();
    if (!m_screen)
        return;
    m_retired.push_back(std::move(m_screen));
    // Each call posts a clear of the whole list for the next turn, after any handler of the
    // retired screen that is still running has returned.
    QTimer::singleShot(0, this, [this] { m_retired.clear(); });
}

Node Router::render()
{
    Node content;
    if (m_waiting)
        content = *m_waiting;
    else if (m_screen) {
        content = m_screen->render();
        // Each handler keeps a weak pointer to the token of the screen that rendered it. Once that
        // screen is retired, the handler does nothing.
        content.wrapHandlers([alive = std::weak_ptr<int>(m_screenAlive)](Handler handler) -> Handler {
            return [alive, handler = std::move(handler)](const Event &e) {
                if (alive.lock())
                    handler(e);
            };
        });
    }
    // The frame wraps the content only when the route names a registered frame and no guard is
    // waiting.
    if (m_route && !m_route->frame.isEmpty() && m_frames.contains(m_route->frame) && !m_waiting)
        return m_frames.value(m_route->frame)(std::move(content));
    return content;
}

} // namespace norvak::ui
