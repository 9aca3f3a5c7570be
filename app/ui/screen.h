#pragma once
// A screen: state plus a render() that returns its view tree. It owns its timers, subscriptions
// and requests; destroying it (leaving the route) ends them.
#include "node.h"

#include <QHash>
#include <QString>

namespace norvak::ui {

// An application location: path, query and fragment ("/app/clients?page=2#top").
struct Location {
    QString path = QStringLiteral("/");
    QString query;    // without "?"
    QString fragment; // without "#"

    static Location parse(const QString &target);
    // From a window address hash ("#/app/login?x=1").
    static Location fromHash(const QString &hash);
    QString toString() const;
    QString queryValue(const QString &name) const;
    bool operator==(const Location &) const = default;
};

struct RouteContext {
    Location location;
    QString pattern;
    QHash<QString, QString> params;
};

class Screen {
public:
    virtual ~Screen() = default;
    virtual Node render() = 0;
    // The same route with another query or fragment.
    virtual void locationChanged(const RouteContext &) {}
};

} // namespace norvak::ui
