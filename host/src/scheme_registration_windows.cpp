/*
 * Registers the URL scheme for the current user on Windows. It writes the protocol class keys
 * through QSettings in native registry form: a description, the empty URL Protocol marker, an icon
 * taken from the executable, and the open command. Write errors surface only after sync, as one
 * fixed message.
 */
#include "scheme_registration.h"

#include "app_identity.h"

#include <QDir>
#include <QSettings>

namespace norvak::host {

// Per-user class registration under HKEY_CURRENT_USER\Software\Classes\<scheme>.
QString registerUrlScheme(const QString &scheme, const QString &executable, const QStringList &extraArguments)
{
    const QString exe = QDir::toNativeSeparators(executable);
    QSettings classes(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\") + scheme, QSettings::NativeFormat);
    classes.setValue(QStringLiteral("Default"), QStringLiteral("URL:%1 Protocol").arg(kProductName));
    classes.setValue(QStringLiteral("URL Protocol"), QString());
    classes.setValue(QStringLiteral("DefaultIcon/Default"), QStringLiteral("\"%1\",0").arg(exe));
    QString command = u'"' + exe + u'"';
    for (const QString &a : extraArguments)
        command += QLatin1String(" \"") + a + u'"';
    // "%1" here is literal text, with no arg call. The shell replaces it with the URL, kept in
    // quotes as one argument.
    command += QLatin1String(" \"%1\"");
    classes.setValue(QStringLiteral("shell/open/command/Default"), command);
    classes.sync();
    if (classes.status() != QSettings::NoError)
        return QStringLiteral("could not write the scheme registration to the registry");
    return {};
}

} // namespace norvak::host
