/*
 * Takes the arguments of a start and extracts at most one deep-link URL whose scheme is
 * configured, keeping the latest accepted URL for later readers and subscribers.
 * withoutHostOptions removes host options before acceptedDeepLink counts what remains.
 * handleSecondStart applies the same check to a later start's arguments, stores the URL as
 * current, then calls each subscriber still registered. Subscribers are held under increasing ids,
 * and the handle that subscribe returns erases its id only while this object still exists.
 */
#include "deep_links.h"

#include <QPointer>
#include <QUrl>

namespace norvak::host {

QStringList withoutHostOptions(const QStringList &arguments)
{
    QStringList rest;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        // A flag that has a value skips both entries, so ["--deployment","d.json","x:/y"] leaves
        // ["x:/y"]. A trailing flag with no value after it stays in the result as an argument.
        if ((a == QLatin1String("--deployment") || a == QLatin1String("--screenshot")) && i + 1 < arguments.size()) {
            ++i;
            continue;
        }
        if (a.startsWith(QLatin1String("--deployment=")) || a.startsWith(QLatin1String("--screenshot=")))
            continue;
        rest << a;
    }
    return rest;
}

QString acceptedDeepLink(const QStringList &argumentsAfterProgram, const QStringList &schemes)
{
    const QStringList rest = withoutHostOptions(argumentsAfterProgram);
    // With zero arguments, or two or more, no link is accepted, so any stray extra argument
    // rejects the whole start.
    if (rest.size() != 1)
        return {};
    const QUrl url(rest.first(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return {};
    for (const QString &scheme : schemes) {
        // The scheme is compared without regard to case, and the argument text is returned
        // unchanged.
        if (url.scheme().compare(scheme, Qt::CaseInsensitive) == 0)
            return rest.first();
    }
    return {};
}

DeepLinks::DeepLinks(QStringList schemes, QObject *parent) : QObject(parent), m_schemes(std::move(schemes)) {}

void DeepLinks::setCurrent(const QString &url)
{
    m_current = QStringList{url};
}

std::function<void()> DeepLinks::subscribe(Callback callback)
{
    const quint64 id = m_nextId++;
    m_subscribers.emplace(id, std::move(callback));
    // Through the QPointer, calling the handle after this object is destroyed does nothing.
    QPointer<DeepLinks> self(this);
    return [self, id] {
        if (self)
            self->m_subscribers.erase(id);
    };
}

QString DeepLinks::handleSecondStart(const QStringList &arguments)
{
    const QString url = acceptedDeepLink(arguments.mid(1), m_schemes);
    if (url.isEmpty())
        return {};
    setCurrent(url);
    // Copy: a subscriber may unsubscribe while being notified.
    const auto subscribers = m_subscribers;
    for (const auto &[id, callback] : subscribers) {
        // An id that an earlier callback removed is skipped here. A subscriber added during the
        // loop is not in the copy, so it is not called this time.
        if (m_subscribers.count(id))
            callback(QStringList{url});
    }
    return url;
}

} // namespace norvak::host
