/*
 * Builds a mailto link whose body is a greeting, a prompt line and blank lines for the user's own
 * text, plus a line naming the page when one is given.
 */
#include "app/core/legal/support_mail.h"

#include <QStringList>
#include <QUrl>

namespace norvak::core {

QString supportMailLink(const QString &address, const QString &subject, const QString &page)
{
    QStringList lines{QStringLiteral("Merhaba Norvak destek ekibi,"), QString(), QStringLiteral("Yaşadığım sorun / ihtiyacım:"), QString(), QString()};
    if (!page.isEmpty())
        lines << QStringLiteral("Bulunduğum sayfa: ") + page;
    const QString body = lines.join(u'\n');
    // Only the address keeps "@" unescaped; subject and body are fully percent-encoded, so a space
    // becomes %20 and each newline %0A.
    return QStringLiteral("mailto:") + QString::fromLatin1(QUrl::toPercentEncoding(address, "@")) + QStringLiteral("?subject=")
           + QString::fromLatin1(QUrl::toPercentEncoding(subject)) + QStringLiteral("&body=") + QString::fromLatin1(QUrl::toPercentEncoding(body));
}

} // namespace norvak::core
