#pragma once
// The one realtime connection of the program and its coupling to the session: a change of the
// access token moves the connection to the new token, signing out (no token) ends it. Built once
// with the application object graph; the shell obtains the connection while the workspace shows.
#include "app/core/realtime/socket_client.h"

#include <functional>
#include <memory>
#include <optional>

namespace norvak::core {

class Session;

class RealtimeChannel {
public:
    // How a connection is made (tests shorten the intervals or switch on the step log).
    using Factory = std::function<std::unique_ptr<SocketClient>(SocketSettings settings)>;

    RealtimeChannel(Timers &timers, EventBus &bus, Session &session, Factory factory = {});
    ~RealtimeChannel();

    // The shared connection for url, created when there is none (or it speaks to another url).
    // The token is the one given, else the session's current access token.
    SocketClient &obtain(const QString &url, const std::optional<QString> &token = std::nullopt,
                         const std::optional<SocketUser> &user = std::nullopt);
    SocketClient *current() const { return m_client.get(); }
    // Sign-out and a session without token end the connection.
    void destroyShared();
    // How many connections were created so far (one per url and sign-in, not per token).
    int createdCount() const { return m_created; }

private:
    void onSessionChanged(const std::optional<QString> &token);

    Timers &m_timers;
    Session &m_session;
    Factory m_factory;
    std::unique_ptr<SocketClient> m_client;
    std::vector<Subscription> m_clientSubscriptions;
    Subscription m_sessionSubscription;
    int m_created = 0;
};

// Keeps the inbox current while the workspace shows: every "notification:created" frame, and a
// reconnection (notifications may have been missed meanwhile), refresh the inbox 250 ms later;
// a burst of frames within that time gives one refresh. Re-run on every session change; destroying
// it cancels the pending refresh and its subscriptions.
class RealtimeInboxHook {
public:
    static constexpr int kRefreshDelayMs = 250;

    RealtimeInboxHook(RealtimeChannel &channel, Session &session, EventBus &bus, Timers &timers, QString realtimeUrl,
                      std::function<void()> refreshInbox);
    ~RealtimeInboxHook();

    void run();

private:
    void scheduleRefresh();

    RealtimeChannel &m_channel;
    Session &m_session;
    Timers &m_timers;
    QString m_url;
    std::function<void()> m_refresh;
    TimerHandle m_pending;
    Subscription m_frames;
    Subscription m_connects;
    Subscription m_sessionSubscription;
    bool m_wasConnected = false;
};

} // namespace norvak::core
