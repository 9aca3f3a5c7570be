#pragma once
// The content policy every page of the window runs under, and its delivery as the first element of
// <head> (our custom scheme cannot carry response headers in this Qt version).
#include <QByteArray>
#include <QString>

namespace norvak::host {

QString contentSecurityPolicy(bool development);
QByteArray injectContentPolicy(const QByteArray &html, const QString &policy);

} // namespace norvak::host
