/*
 * Turns deep-link addresses delivered by the host into a finished sign-in. A strict parser pulls
 * the one-time code out of a callback address. The handler exchanges that code with the pending
 * proof-key verifier, starts the session and asks for navigation to the app. start subscribes to
 * the host and replays the addresses it already holds, and processUrls walks a list until one
 * address succeeds. processUrl lets a second caller join a run already under way for the same text
 * through m_inFlight, while m_handled keeps recent successes so a repeated delivery answers true
 * without a second exchange.
 */
#include "sign_in_callbacks.h"

#include "app/core/notices.h"
#include "app/core/session/session.h"
#include "app/core/signin/desktop_auth.h"
#include "host/src/deep_links.h"

#include <QLoggingCategory>
#include <QUrlQuery>

namespace norvak::core {

Q_LOGGING_CATEGORY(lcSignInCallbacks, "norvak.signin.callback", QtInfoMsg)

std::optional<QString> signInCallbackCode(const QUrl &url)
{
    // Any difference from the exact shape rejects the address, so unrelated deep links count as
    // "not a callback" rather than as a failure.
    if (!url.isValid() || url.scheme() != QLatin1String("norvak") || url.host() != QLatin1String("auth")
        || url.path() != QLatin1String("/callback") || !url.userName().isEmpty() || !url.password().isEmpty()
        || url.hasFragment())
        return std::nullopt;
    const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    // There must be exactly one query item, named code: "?code=x&state=y" or a repeated code gives
    // nullopt.
    if (items.size() != 1 || items.first().first != QLatin1String("code"))
        return std::nullopt;
    const QString code = items.first().second.trimmed();
    // Length is checked after trimming, so a code of 19 characters is rejected and one of 20
    // passes.
    if (code.size() < 20 || code.size() > 200)
        return std::nullopt;
    return code;
}

SignInCallbacks::SignInCallbacks(DesktopAuth &auth, Session &session, EventBus &bus, QObject *parent)
    : QObject(parent), m_auth(auth), m_session(session), m_bus(bus)
{
}

SignInCallbacks::~SignInCallbacks()
{
    stop();
}

void SignInCallbacks::start(host::DeepLinks &links)
{
    // A second start while subscribed does nothing, so the start-up addresses are not handled
    // twice.
    if (m_unsubscribe)
        return;
    try {
        // Deliveries that arrive after this object is destroyed find the QPointer null and are
        // dropped.
        QPointer<SignInCallbacks> self(this);
        m_unsubscribe = links.subscribe([self](const QStringList &urls) {
            if (self)
                self->processUrls(urls);
        });
        if (const QStringList current = links.current(); !current.isEmpty())
            processUrls(current);
    } catch (...) {
        stop(); // a later start may try again
    }
}

void SignInCallbacks::stop()
{
    // The member is cleared before the call, so a repeated stop (such as from the destructor after
    // an explicit stop) unsubscribes only once.
    if (auto unsubscribe = std::exchange(m_unsubscribe, {}))
        unsubscribe();
}

QCoro::Task<bool> SignInCallbacks::processUrls(QStringList urls)
{
    for (const QString &url : urls) {
        try {
            if (co_await processUrl(url))
                co_return true;
        } catch (...) {
            // One address failing does not stop the next.
        }
    }
    co_return false;
}

QCoro::Task<bool> SignInCallbacks::processUrl(QString url)
{
    // Only an unfinished run is joined; a finished entry falls through to a fresh handle, which
    // for a remembered address returns true at once.
    if (auto it = m_inFlight.find(url); it != m_inFlight.end() && !it->second.isDone()) {
        const SharedOutcome<bool> running = it->second;
        co_return co_await running.wait();
    }
    const SharedOutcome<bool> run = SharedOutcome<bool>::start(handle(url));
    // A run that completed synchronously is never stored, so the map holds only runs still in
    // progress.
    if (!run.isDone())
        m_inFlight[url] = run;
    const bool handled = co_await run.wait();
    // Whichever waiter resumes first erases the finished entry; later waiters find it gone and
    // skip the erase.
    if (auto it = m_inFlight.find(url); it != m_inFlight.end() && it->second.isDone())
        m_inFlight.erase(it);
    co_return handled;
}

QCoro::Task<bool> SignInCallbacks::handle(QString text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        co_return false;
    if (std::find(m_handled.begin(), m_handled.end(), text) != m_handled.end())
        co_return true; // exchanged already: nothing is repeated
    const std::optional<QString> code = signInCallbackCode(url);
    if (!code)
        co_return false;
    // The verifier is copied before the exchange is awaited, so a concurrent dropPendingVerifier
    // cannot change the value used.
    const std::optional<QString> verifier = m_auth.holder().pendingVerifier();
    if (!verifier) {
        qCDebug(lcSignInCallbacks) << "sign-in callback without a browser sign-in started here";
        showFailureNotice();
        co_return false;
    }
    std::optional<QString> accessToken;
    try {
        accessToken = co_await m_auth.exchangeSignInCode(*code, *verifier);
    } catch (...) {
        // An exchange that throws counts the same as one that returns no token: a failure notice
        // and false.
        accessToken.reset();
    }
    if (!accessToken) {
        showFailureNotice();
        co_return false;
    }
    // The verifier is dropped only on success, so a failed exchange leaves the browser sign-in
    // pending; the address is remembered only after the session has started.
    m_auth.holder().dropPendingVerifier();
    m_session.startSession(*accessToken);
    remember(text);
    m_bus.publish(NavigationRequested{QStringLiteral("/app")});
    co_return true;
}

void SignInCallbacks::remember(const QString &url)
{
    m_handled.push_back(url);
    // Oldest first: with 16 remembered, the 17th success drops the earliest one.
    while (m_handled.size() > static_cast<size_t>(kRememberedCallbacks))
        m_handled.pop_front();
}

void SignInCallbacks::showFailureNotice()
{
    m_bus.publish(NoticeRequested{QStringLiteral("desktop-sign-in-transfer"), NoticeRequested::Kind::Error,
                                  kSignInTransferFailedNotice});
}

} // namespace norvak::core
