/*
 * Normalises request paths and decides which count as public: absolute URLs and a fixed set of
 * auth endpoints, compared after comparablePath strips the query, fragment, slashes and an api/ or
 * api/vN/ prefix.
 */
#include "public_paths.h"

#include <QRegularExpression>
#include <QSet>

namespace norvak::core {

QString comparablePath(const QString &input)
{
    static const QRegularExpression cut(QStringLiteral("[?#]"));
    static const QRegularExpression apiPrefix(QStringLiteral("^api/(v\\d+/)?"), QRegularExpression::CaseInsensitiveOption);
    QString path = input;
    // For "/api/v1/auth/login/?next=x": the cut gives "/api/v1/auth/login/", the leading slash
    // goes, the prefix leaves "auth/login/", and the trailing slash is chopped to "auth/login".
    if (const qsizetype at = path.indexOf(cut); at >= 0)
        path.truncate(at);
    while (path.startsWith(u'/'))
        path.remove(0, 1);
    // The prefix is removed once, only at the start, after the leading slashes are gone.
    path.remove(apiPrefix);
    while (path.endsWith(u'/'))
        path.chop(1);
    return path;
}

bool isAbsoluteUrl(const QString &path)
{
    static const QRegularExpression scheme(QStringLiteral("^[a-zA-Z][a-zA-Z\\d+.-]*:"));
    // A path starting "//" is protocol-relative; one with a scheme such as "https:" also counts.
    return path.startsWith(QLatin1String("//")) || scheme.match(path).hasMatch();
}

bool isPublicPath(const QString &path)
{
    static const QSet<QString> publicPaths = {
        QStringLiteral("auth/register"),         QStringLiteral("auth/login"),
        QStringLiteral("auth/desktop/oauth/exchange"), QStringLiteral("auth/native/oauth/exchange"),
        QStringLiteral("auth/refresh"),          QStringLiteral("auth/logout"),
        QStringLiteral("auth/verify-email"),     QStringLiteral("auth/forgot-password"),
        QStringLiteral("auth/reset-password"),   QStringLiteral("auth/reset-password-sms"),
        QStringLiteral("auth/magic-link"),       QStringLiteral("auth/magic-link/login"),
        QStringLiteral("auth/2fa/enable"),       QStringLiteral("auth/qr/generate"),
        QStringLiteral("customer-auth/register"), QStringLiteral("customer-auth/login"),
        QStringLiteral("customer-auth/refresh"),
    };
    if (isAbsoluteUrl(path))
        return true;
    const QString p = comparablePath(path);
    // Empty results, such as from "/" or "api/", are never public.
    if (p.isEmpty())
        return false;
    // Any path under auth/qr/status/ matches by prefix rather than exactly.
    return publicPaths.contains(p) || p.startsWith(QLatin1String("auth/qr/status/"));
}

} // namespace norvak::core
