/*
 * Registers the URL scheme for the current user on freedesktop systems. It writes a hidden desktop
 * entry into the user's applications directory, then makes that entry the default handler for
 * x-scheme-handler/<scheme> through xdg-mime. desktopExecQuote builds each word of the entry's
 * Exec line. registerUrlScheme stops at the first failing step and returns its text.
 */
#include "scheme_registration.h"

#include "app_identity.h"

#include <QDir>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace norvak::host {

QString desktopExecQuote(const QString &argument)
{
    // Any of these characters puts the argument in double quotes. Within the quotes, the double
    // quote, backtick, dollar and backslash also get a backslash. Example: /opt/My App/run becomes
    // "/opt/My App/run" because of the space, while /usr/bin/app stays bare.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString escaped;
    bool needsQuotes = argument.isEmpty();
    for (QChar c : argument) {
        if (reserved.contains(c))
            needsQuotes = true;
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            escaped += u'\\';
        escaped += c;
    }
    // A literal percent sign must be doubled, or the launcher reads it as a field code.
    escaped.replace(u'%', QLatin1String("%%"));
    return needsQuotes ? u'"' + escaped + u'"' : escaped;
}

QString registerUrlScheme(const QString &scheme, const QString &executable, const QStringList &extraArguments)
{
    // XDG_DATA_HOME, when set, replaces the default ~/.local/share.
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty())
        dataHome = QDir::homePath() + QLatin1String("/.local/share");
    const QString dir = dataHome + QLatin1String("/applications");
    if (!QDir().mkpath(dir))
        return QStringLiteral("cannot create %1").arg(dir);

    const QString entryName = kApplicationId + QLatin1String(".desktop");
    QStringList command{desktopExecQuote(executable)};
    for (const QString &a : extraArguments)
        command << desktopExecQuote(a);
    // %u is the field code the launcher replaces with the URL, so it goes last and is not quoted
    // or escaped.
    command << QStringLiteral("%u");

    // QSaveFile replaces the entry only after a complete write, so a failure here leaves the
    // previous registration in place.
    QSaveFile file(dir + u'/' + entryName);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2\n"
                                         "Terminal=false\n"
                                         "NoDisplay=true\n"
                                         "MimeType=x-scheme-handler/%3;\n")
                              .arg(kProductName, command.join(u' '), scheme);
    file.write(entry.toUtf8());
    if (!file.commit())
        return file.errorString();

    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty())
        return QStringLiteral("xdg-mime not found");
    QProcess process;
    process.start(xdgMime, {QStringLiteral("default"), entryName, QStringLiteral("x-scheme-handler/") + scheme});
    // xdg-mime gets ten seconds. A hang, crash or non-zero exit is reported, the last with its
    // error output.
    if (!process.waitForFinished(10000))
        return QStringLiteral("xdg-mime did not finish: %1").arg(process.errorString());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("xdg-mime failed: %1").arg(QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
    return {};
}

} // namespace norvak::host
