/*
 * Builds the content-security-policy text for the embedded pages and writes it into HTML as a meta
 * tag. The policy allows loading from the app scheme and its host, with network access over https
 * and wss, and in development mode also to fixed local http and ws ports. The injector puts the
 * tag right after the opening head tag. If there is none, it wraps the tag in a new head after the
 * html tag or at the very start.
 */
#include "content_policy.h"

#include "app_identity.h"

#include <QRegularExpression>
#include <QStringList>

namespace norvak::host {

QString contentSecurityPolicy(bool development)
{
    const QString scheme = QString::fromLatin1(kAppScheme) + u':';
    const QString assets = QString::fromLatin1(kAppScheme) + QLatin1String("://") + kAppHost;
    QStringList connect = {QStringLiteral("'self'"), scheme, assets, QStringLiteral("https:"), QStringLiteral("wss:")};
    if (development) {
        for (const char *host : {"localhost", "127.0.0.1"}) {
            for (int port : {1420, 3000, 4000})
                connect << QStringLiteral("http://%1:%2").arg(QLatin1String(host)).arg(port);
            for (int port : {1420, 4000})
                connect << QStringLiteral("ws://%1:%2").arg(QLatin1String(host)).arg(port);
        }
    }
    const QStringList directives = {
        QStringLiteral("default-src 'self' %1 %2").arg(scheme, assets),
        QStringLiteral("connect-src ") + connect.join(u' '),
        QStringLiteral("img-src 'self' %1 %2 data: blob: https:").arg(scheme, assets),
        QStringLiteral("style-src 'self' 'unsafe-inline'"),
        QStringLiteral("font-src 'self' data: https:"),
        QStringLiteral("script-src 'self'"),
        QStringLiteral("frame-src 'self' blob: https:"),
        QStringLiteral("object-src 'none'"),
        QStringLiteral("base-uri 'self'"),
        QStringLiteral("form-action 'self' https:"),
    };
    return directives.join(QLatin1String("; "));
}

QByteArray injectContentPolicy(const QByteArray &html, const QString &policy)
{
    // HTML-escaped so that the quotes in the directives cannot end the attribute early.
    QString escaped = policy.toHtmlEscaped();
    const QByteArray meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escaped.toUtf8() + "\">";
    // The policy only binds what follows it, so it goes right after the opening <head> tag.
    static const QRegularExpression headTag(QStringLiteral("<head(\\s[^>]*)?>"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromUtf8(html);
    const QRegularExpressionMatch head = headTag.match(text);
    if (head.hasMatch()) {
        // The match offset counts characters, but the insertion is done on bytes, so the offset is
        // converted to the UTF-8 length of the text before it.
        const qsizetype at = text.left(head.capturedEnd()).toUtf8().size();
        return html.left(at) + meta + html.mid(at);
    }
    static const QRegularExpression htmlTag(QStringLiteral("<html(\\s[^>]*)?>"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch root = htmlTag.match(text);
    // With no html tag either, the offset is 0 and the new head block goes at the very start of
    // the document.
    const qsizetype at = root.hasMatch() ? text.left(root.capturedEnd()).toUtf8().size() : 0;
    return html.left(at) + "<head>" + meta + "</head>" + html.mid(at);
}

} // namespace norvak::host
