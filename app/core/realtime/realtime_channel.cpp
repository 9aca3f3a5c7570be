/*
 * Keeps one shared SocketClient for the program, plus a hook that turns notification frames into
 * inbox refreshes. RealtimeChannel builds the client on demand through its factory and reuses it
 * while the url stays the same. On SessionChanged it swaps the token, or tears the client down
 * when the token is empty. RealtimeInboxHook runs again on each session change: it obtains the
 * client from the channel, subscribes to notification frames and connect events, and starts a
 * connection if none is open. Refreshes are merged through one pending timer.
 */
#include "app/core/realtime/realtime_channel.h"

#include "app/core/session/session.h"
#include "app/core/session/session_events.h"

namespace norvak::core {

namespace {

// Builds a log text from whatever the error event carried. A non-empty string is used as it is.
// For a frame object it takes the first non-empty string among the payload's message, error and
// code, then "WebSocket " plus the frame type, and otherwise a fixed fallback.
QString errorDescription(const QJsonValue &value)
{
    if (value.isString() && !value.toString().isEmpty())
        return value.toString();
    if (value.isObject()) {
        const QJsonObject frame = value.toObject();
        const QJsonObject payload = frame.value(QLatin1String("payload")).toObject();
        for (const char *field : {"message", "error", "code"}) {
            const QJsonValue v = payload.value(QLatin1String(field));
            if (v.isString() && !v.toString().isEmpty())
                return v.toString();
        }
        if (frame.value(QLatin1String("type")).isString())
            return QStringLiteral("WebSocket ") + frame.value(QLatin1String("type")).toString();
    }
    return QStringLiteral("Unknown WebSocket error");
}

} // namespace

RealtimeChannel::RealtimeChannel(Timers &timers, EventBus &bus, Session &session, Factory factory)
    : m_timers(timers), m_session(session), m_factory(std::move(factory))
{
    if (!m_factory) {
        // The default factory captures this to reach m_timers, so every client it builds uses the
        // channel's Timers.
        m_factory = [this](SocketSettings settings) { return std::make_unique<SocketClient>(std::move(settings), m_timers); };
    }
    // The subscription lives as long as the channel, so every session change reaches
    // onSessionChanged.
    m_sessionSubscription = bus.subscribe<SessionChanged>([this](const SessionChanged &e) { onSessionChanged(e.accessToken); });
}

RealtimeChannel::~RealtimeChannel()
{
    destroyShared();
}

SocketClient &RealtimeChannel::obtain(const QString &url, const std::optional<QString> &token, const std::optional<SocketUser> &user)
{
    // A given token wins over the session's, and a missing session token becomes empty text.
    // Trimming matches how SocketClient stores its token, so the comparison below does not trip
    // over whitespace.
    const QString wanted = (token ? *token : m_session.getAccessToken().value_or(QString())).trimmed();
    // A client for another url is never reused: it is torn down, and a new one is built below.
    if (m_client && m_client->getUrl() != url)
        destroyShared();
    if (m_client) {
        if (user)
            m_client->setUser(*user);
        // Only a changed token is pushed, because replaceAuthToken resets the connection unless
        // that same token is already authenticated.
        if (m_client->getAuthToken() != wanted)
            m_client->replaceAuthToken(wanted);
        return *m_client;
    }
    SocketSettings settings;
    settings.url = url;
    settings.token = wanted;
    if (user)
        settings.user = *user;
    m_client = m_factory(std::move(settings));
    ++m_created;
    // The logging listener is kept in m_clientSubscriptions so destroyShared drops it together
    // with the client.
    m_clientSubscriptions.push_back(m_client->on(QStringLiteral("error"), [](const QJsonValue &error) {
        qCWarning(lcRealtime).noquote() << "[Socket-Global] Error:" << errorDescription(error);
    }));
    return *m_client;
}

void RealtimeChannel::destroyShared()
{
    m_clientSubscriptions.clear();
    if (m_client) {
        m_client->destroy();
        m_client.reset();
    }
}

void RealtimeChannel::onSessionChanged(const std::optional<QString> &token)
{
    // Without a client there is nothing to move; the next obtain picks up the session's token
    // itself.
    if (!m_client)
        return;
    const QString next = token.value_or(QString()).trimmed();
    // An empty or blank token means sign-out, so the connection is ended rather than kept without
    // a token.
    if (next.isEmpty()) {
        destroyShared();
        return;
    }
    if (next != m_client->getAuthToken())
        m_client->replaceAuthToken(next);
}

RealtimeInboxHook::RealtimeInboxHook(RealtimeChannel &channel, Session &session, EventBus &bus, Timers &timers, QString realtimeUrl,
                                     std::function<void()> refreshInbox)
    : m_channel(channel), m_session(session), m_timers(timers), m_url(std::move(realtimeUrl)), m_refresh(std::move(refreshInbox))
{
    m_sessionSubscription = bus.subscribe<SessionChanged>([this](const SessionChanged &) { run(); });
}

RealtimeInboxHook::~RealtimeInboxHook()
{
    m_pending.cancel();
    m_frames.cancel();
    m_connects.cancel();
}

void RealtimeInboxHook::run()
{
    // The old subscriptions and any pending refresh are cancelled first, so running again never
    // doubles the handlers on the same or a replaced client.
    m_pending.cancel();
    m_frames.cancel();
    m_connects.cancel();
    const std::optional<QString> token = m_session.getAccessToken();
    // Without a token no client is obtained, and the subscriptions stay empty until a later
    // session change.
    if (!token || token->trimmed().isEmpty())
        return;
    SocketClient &client = m_channel.obtain(m_url, token);
    m_frames = client.onMessage(QStringLiteral("notification:created"), [this](const SocketFrame &) { scheduleRefresh(); });
    // An already connected client counts as seen. Then the next connect event is a reconnection
    // and triggers a refresh, while the first connect of a new client does not.
    m_wasConnected = m_wasConnected || client.isConnected();
    m_connects = client.on(QStringLiteral("connect"), [this](const QJsonValue &) {
        // Notifications may have arrived while the connection was down.
        if (m_wasConnected)
            scheduleRefresh();
        m_wasConnected = true;
    });
    if (!client.isConnected()) {
        // The connect task is started and left running on its own. Its failure is swallowed here
        // because the client's close handling schedules further attempts.
        [](SocketClient &c) -> QCoro::Task<void> {
            try {
                co_await c.connect();
            } catch (...) {
                // Reconnection takes over.
            }
        }(client);
    }
}

void RealtimeInboxHook::scheduleRefresh()
{
    // While a refresh is pending, more frames fold into it, so five frames within 250 ms give a
    // single refresh.
    if (m_pending.active())
        return;
    m_pending = m_timers.start(kRefreshDelayMs, [this] {
        // The handle is cleared before the callback runs, so a frame that arrives during the
        // refresh can schedule the next one.
        m_pending = TimerHandle();
        if (m_refresh)
            m_refresh();
    });
}

} // namespace norvak::core
