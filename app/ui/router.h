#pragma once
// Hash routing: the route table (patterns with ":param" segments, redirects, guards), history push
// and replace, and the screen of the current route.
#include "screen.h"

#include <QObject>
#include <memory>
#include <optional>
#include <vector>

namespace norvak::ui {

class ViewHost;

// What a guard decides for a location.
struct GuardResult {
    enum class Kind { Allow, Redirect, Wait } kind = Kind::Allow;
    QString target;  // Redirect: where to go (replacing the entry)
    Node waiting;    // Wait: what to show meanwhile ("Oturum doğrulanıyor...")
    static GuardResult allow() { return {}; }
    static GuardResult redirect(QString to) { return {Kind::Redirect, std::move(to), {}}; }
    static GuardResult wait(Node shown) { return {Kind::Wait, {}, std::move(shown)}; }
};

using Guard = std::function<GuardResult(const RouteContext &)>;
using ScreenFactory = std::function<std::unique_ptr<Screen>(const RouteContext &)>;
// Wraps the screen of a route in a frame (the shell) that outlives screen changes inside it.
using Frame = std::function<Node(Node content)>;

struct Route {
    QString pattern;
    ScreenFactory screen;
    // Redirect target; "{query}" keeps the query and fragment of the location.
    QString redirectTo;
    std::vector<Guard> guards;
    QString frame; // name of a frame registered with the router, or empty
};

std::optional<QHash<QString, QString>> matchPattern(const QString &pattern, const QString &path);

class Router : public QObject {
    Q_OBJECT
public:
    explicit Router(ViewHost &view, QObject *parent = nullptr);

    void add(Route route);
    void setFallback(QString target) { m_fallback = std::move(target); }
    void setFrame(const QString &name, Frame frame) { m_frames.insert(name, std::move(frame)); }

    // Goes to a location ("/app/clients?page=2"); replace swaps the history entry.
    void navigate(const QString &target, bool replace = false);
    // The page's address changed (back, forward, a plain link).
    void followHash(const QString &hash);
    // Guards depend on state outside the router (session, office): re-run them.
    void reevaluate();

    const Location &location() const { return m_location; }
    const RouteContext &current() const { return m_context; }
    Screen *screen() const { return m_screen.get(); }
    Node render();

signals:
    void navigated(const ui::Location &location);

private:
    void resolve(bool replace, int depth = 0);
    void retireScreen();
    ViewHost &m_view;
    std::vector<Route> m_routes;
    QHash<QString, Frame> m_frames;
    QString m_fallback = QStringLiteral("/");
    Location m_location;
    RouteContext m_context;
    const Route *m_route = nullptr;
    std::unique_ptr<Screen> m_screen;
    // Alive while m_screen is the current screen. The page may still report events on an older
    // render whose handlers belong to a screen already left; those are dropped, never run.
    std::shared_ptr<int> m_screenAlive;
    // Screens left while one of their own handlers runs are destroyed on the next turn.
    std::vector<std::unique_ptr<Screen>> m_retired;
    std::optional<Node> m_waiting;
    bool m_resolving = false;
};

} // namespace norvak::ui
