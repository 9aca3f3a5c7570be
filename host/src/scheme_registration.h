#pragma once
// Registers the norvak URL scheme for the current user, so that the browser can hand a sign-in
// callback back to this executable. Repeated at every start; overwrites the same entries.
#include <QString>
#include <QStringList>

namespace norvak::host {

// Empty on success, else the error's text. extraArguments go before the URL in the command
// (a local deployment passes its --deployment option along, so a cold start finds the same service).
QString registerUrlScheme(const QString &scheme, const QString &executable, const QStringList &extraArguments);

#if !defined(Q_OS_WIN)
// Quoting of one argument in a desktop entry's Exec key.
QString desktopExecQuote(const QString &argument);
#endif

} // namespace norvak::host
