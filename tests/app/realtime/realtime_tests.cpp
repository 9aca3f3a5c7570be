// The realtime channel against a scripted peer on loopback: reconnection waits on a fake clock,
// request correlation, the shared connection following the signed-in user, and the coalesced
// inbox refresh.
#include "scripted_peer.h"

#include "app/core/offices/active_office.h"
#include "app/core/realtime/realtime_channel.h"
#include "app/core/session/session.h"
#include "app/core/session/session_events.h"
#include "app/core/store/persistent_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace norvak::test {
namespace {

using core::SocketClient;
using core::SocketState;

// Default socket settings with only the URL set.
core::SocketSettings settingsFor(const QString &url)
{
    core::SocketSettings s;
    s.url = url;
    return s;
}

// Runs the event loop in 2 ms slices until the condition holds or timeoutMs passes. It returns the
// condition's final value, so a condition met right at the deadline still counts.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    while (!condition() && deadline.isActive()) {
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return condition();
}

// A usable token of a user (only the claims matter to the client).
QString tokenOf(int userId, const QString &session)
{
    // Base64url without padding, the encoding used for each part of the token.
    auto part = [](const QByteArray &b) { return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals); };
    const QJsonObject claims{{"id", userId}, {"sub", QString::number(userId)}, {"sid", session}, {"roles", QJsonArray{"USER"}}};
    // Header and claims joined with a fixed third part. Both "id" and "sub" carry the user id and
    // "sid" the session.
    return QString::fromLatin1(part(R"({"alg":"HS256"})") + '.' + part(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + ".c2ln");
}

template<class T>
void runDetached(QCoro::Task<T> task, std::shared_ptr<std::optional<QString>> failure)
{
    // Awaits the task in a coroutine that is not awaited by anyone. It stores an empty string on
    // success or the SocketError message, so callers wait for has_value and then compare with an
    // empty string. Only SocketError is caught.
    [](QCoro::Task<T> t, std::shared_ptr<std::optional<QString>> out) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
            *out = QString();
        } catch (const core::SocketError &e) {
            *out = e.message();
        }
    }(std::move(task), failure);
}

TEST(SocketClientTest, ReconnectionWaitsDoubleUpToThirtySecondsAndAnOpenResetsThem)
{
    ScriptedPeer peer;
    core::ManualTimers timers;
    SocketClient client(settingsFor(peer.url()), timers);
    auto result = std::make_shared<std::optional<QString>>();
    runDetached(client.connect(), result);
    // The fake timers do not drive the socket itself, so the connect completes through the event
    // loop.
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
    ASSERT_EQ(**result, QString());
    ASSERT_EQ(client.getState(), SocketState::Connected);

    // Kept so the peer can listen again on the same port after being stopped.
    const quint16 port = QUrl(peer.url()).port();
    // With listening stopped, every reconnection attempt is refused, so the attempt count keeps
    // rising.
    peer.stopListening();
    peer.closeAll();
    // Waits start at 3000 ms and double after each failed attempt, capped at 30000 ms: 3000, 6000,
    // 12000, 24000, then 30000 each time.
    const int expected[] = {3000, 6000, 12000, 24000, 30000, 30000};
    int attempt = 0;
    for (const int delay : expected) {
        ++attempt;
        ASSERT_TRUE(waitUntil([&] { return client.getState() == SocketState::Reconnecting && client.reconnectAttempts() == attempt; }))
            << "attempt " << attempt << " state " << core::socketStateName(client.getState()).toStdString();
        // One millisecond before the wait ends the client must still be waiting; the last
        // millisecond starts the attempt.
        timers.advance(delay - 1);
        EXPECT_EQ(client.getState(), SocketState::Reconnecting) << "reconnected before " << delay << " ms";
        timers.advance(1);
        EXPECT_EQ(client.getState(), SocketState::Connecting) << "no reconnection after " << delay << " ms";
    }

    // The service is back: the pending attempt opens, and the next drop starts again at 3 s.
    ASSERT_TRUE(waitUntil([&] { return client.getState() == SocketState::Reconnecting; }));
    ASSERT_TRUE(peer.listen(port));
    timers.advance(30000);
    ASSERT_TRUE(waitUntil([&] { return client.getState() == SocketState::Connected; }));
    // A successful open resets the attempt count, so the next drop waits 3000 ms again (2999 plus
    // 1 below).
    EXPECT_EQ(client.reconnectAttempts(), 0);
    peer.closeAll();
    ASSERT_TRUE(waitUntil([&] { return client.getState() == SocketState::Reconnecting; }));
    timers.advance(2999);
    EXPECT_EQ(client.getState(), SocketState::Reconnecting);
    timers.advance(1);
    EXPECT_EQ(client.getState(), SocketState::Connecting);
}

TEST(SocketClientTest, StopsAfterTheLastAllowedAttemptFails)
{
    ScriptedPeer peer;
    core::ManualTimers timers;
    core::SocketSettings settings = settingsFor(peer.url());
    // With two attempts allowed, the waits are 3000 and then 6000 ms; when the second attempt
    // fails the client gives up.
    settings.maxReconnectAttempts = 2;
    SocketClient client(settings, timers);
    peer.stopListening();
    auto result = std::make_shared<std::optional<QString>>();
    runDetached(client.connect(), result);
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
    // The first connect fails with a message because nothing is listening.
    EXPECT_FALSE((*result)->isEmpty()) << "a refused connection fails the attempt";
    ASSERT_TRUE(waitUntil([&] { return client.reconnectAttempts() == 1 && client.getState() == SocketState::Reconnecting; }));
    timers.advance(3000);
    ASSERT_TRUE(waitUntil([&] { return client.reconnectAttempts() == 2 && client.getState() == SocketState::Reconnecting; }));
    timers.advance(6000);
    ASSERT_TRUE(waitUntil([&] { return client.getState() == SocketState::Disconnected; }));
    // Lets 50 ms of events run so that any late reconnect or timer would appear before the checks.
    waitUntil([] { return false; }, 50);
    EXPECT_FALSE(client.reconnectPending());
    EXPECT_EQ(timers.pending(), 0);
}

TEST(SocketClientTest, AuthenticatesCorrelatesAnswersAndDropsMalformedFrames)
{
    ScriptedPeer peer;
    const QString token = tokenOf(7, QStringLiteral("s1"));
    peer.users.insert(token, 7);
    core::ManualTimers timers;
    core::SocketSettings settings = settingsFor(peer.url());
    settings.token = token;
    SocketClient client(settings, timers);
    QStringList events;
    auto s1 = client.on(QStringLiteral("error"), [&](const QJsonValue &) { events << QStringLiteral("error"); });
    auto s2 = client.on(QStringLiteral("connect"), [&](const QJsonValue &) { events << QStringLiteral("connect"); });
    auto s3 = client.on(QStringLiteral("message"), [&](const QJsonValue &) { events << QStringLiteral("message"); });

    // send returns false while there is no connection.
    EXPECT_FALSE(client.send(QStringLiteral("ping"), QJsonObject{})) << "nothing is sent before the connection";
    auto result = std::make_shared<std::optional<QString>>();
    runDetached(client.connect(), result);
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
    ASSERT_EQ(**result, QString());
    EXPECT_EQ(client.getState(), SocketState::Authenticated);
    EXPECT_EQ(client.getUser().id, 7);
    EXPECT_TRUE(events.contains(QStringLiteral("connect")));
    // The peer saw the token once, in the authentication after connecting.
    ASSERT_EQ(peer.authenticatedTokens(), QStringList{token});

    // An error frame naming the request rejects it with its message and is not an event.
    events.clear();
    auto pong = std::make_shared<std::optional<QString>>();
    runDetached(client.sendAndWait(QStringLiteral("ping"), QJsonObject{}, QStringLiteral("pong")), pong);
    // The ping is the second frame the peer receives.
    ASSERT_TRUE(waitUntil([&] { return peer.frames.size() == 2; }));
    const QJsonObject ping = peer.frames.back().frame;
    EXPECT_EQ(ping.value("payload").toObject().value("userId").toInt(), 7) << "the configured user travels with the payload";
    // The error frame carries the ping's requestId, so it settles that waiter with "Olmadı"
    // instead of being emitted as an "error" event.
    peer.sendToAll({{"type", "error"}, {"requestId", ping.value("requestId")}, {"payload", QJsonObject{{"message", "Olmadı"}}}});
    ASSERT_TRUE(waitUntil([&] { return pong->has_value(); }));
    EXPECT_EQ(**pong, QStringLiteral("Olmadı"));
    EXPECT_FALSE(events.contains(QStringLiteral("error")));

    // Without a request id an error frame settles nothing and is reported.
    peer.sendToAll({{"type", "error"}, {"payload", QJsonObject{{"message", "Genel"}}}});
    ASSERT_TRUE(waitUntil([&] { return events.contains(QStringLiteral("error")); }));

    // Frames that are not JSON objects with a text type change nothing.
    events.clear();
    peer.sendRawToAll(QStringLiteral("not json"));
    // A type that is not text is ignored like invalid JSON.
    peer.sendToAll({{"type", 5}});
    peer.sendToAll({{"type", "pong"}}); // answers the oldest waiting "pong" — none now
    ASSERT_TRUE(waitUntil([&] { return events.size() == 1; }));
    // The unclaimed "pong" is the only frame that becomes an event, and it is emitted as
    // "message".
    EXPECT_EQ(events, QStringList{QStringLiteral("message")});

    // A waiter gives up after its time-out.
    auto late = std::make_shared<std::optional<QString>>();
    core::SendOptions options;
    options.timeoutMs = 500;
    runDetached(client.sendAndWait(QStringLiteral("ping"), QJsonObject{}, QStringLiteral("pong"), options), late);
    // The 500 ms time-out runs on the manual timers, so advancing exactly 500 ms expires it.
    timers.advance(500);
    ASSERT_TRUE(waitUntil([&] { return late->has_value(); }));
    EXPECT_EQ(**late, QStringLiteral("Timeout waiting for pong"));
}

TEST(SocketClientTest, RefusedAuthenticationEndsInTheErrorState)
{
    ScriptedPeer peer;
    core::ManualTimers timers;
    core::SocketSettings settings = settingsFor(peer.url());
    // The peer knows no user for this token, so it refuses authentication.
    settings.token = QStringLiteral("bilinmeyen");
    SocketClient client(settings, timers);
    int authErrors = 0;
    auto sub = client.on(QStringLiteral("auth:error"), [&](const QJsonValue &) { ++authErrors; });
    auto result = std::make_shared<std::optional<QString>>();
    runDetached(client.connect(), result);
    ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
    EXPECT_EQ(**result, QStringLiteral("Socket authentication failed"));
    EXPECT_EQ(client.getState(), SocketState::Error);
    EXPECT_EQ(authErrors, 1);
    // A refused authentication ends in Error with no reconnection scheduled, unlike a lost
    // connection.
    EXPECT_FALSE(client.reconnectPending());
}

struct SessionHarness {
    // Members are built in declaration order, each from those above it, and destroyed in reverse,
    // so the channel goes before the session, office and store.
    QTemporaryDir dir;
    core::EventBus bus;
    core::ManualTimers timers;
    core::PersistentStore store{core::PersistentStore::fileIn(dir.path())};
    core::ActiveOffice office{store, bus};
    core::Session session{store, bus, office, timers};
    core::RealtimeChannel channel{timers, bus, session};
};

TEST(RealtimeChannelTest, SigningInAsAnotherUserMovesTheOneConnectionToTheNewToken)
{
    ScriptedPeer peer;
    SessionHarness h;
    const QString first = tokenOf(7, QStringLiteral("s1"));
    const QString second = tokenOf(8, QStringLiteral("s2"));
    peer.users.insert(first, 7);
    peer.users.insert(second, 8);
    h.session.startSession(first);
    int refreshes = 0;
    // The hook opens the channel for the current session; refreshes counts calls of the inbox
    // refresh callback.
    core::RealtimeInboxHook hook(h.channel, h.session, h.bus, h.timers, peer.url(), [&] { ++refreshes; });
    hook.run();
    ASSERT_NE(h.channel.current(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return h.channel.current()->getState() == SocketState::Authenticated; }));

    // Starting a session for user 8 must move the existing connection to the new token, leaving
    // one open connection authenticated as 8.
    h.session.startSession(second);
    ASSERT_TRUE(waitUntil([&] {
        return h.channel.current() && h.channel.current()->getState() == SocketState::Authenticated && h.channel.current()->getUser().id == 8
               && peer.openConnections() == 1;
    })) << "open connections: " << peer.openConnections();
    EXPECT_EQ(h.channel.createdCount(), 1) << "the same client switches; no second client";
    EXPECT_EQ(peer.authenticatedTokens(), (QStringList{first, second}));
    EXPECT_EQ(h.channel.current()->getAuthToken(), second);

    // Signing out ends the connection.
    h.session.clearSession();
    // The channel drops its client on a SessionChanged event with no session, so current() is null
    // straight away.
    h.bus.publish(core::SessionChanged{std::nullopt});
    EXPECT_EQ(h.channel.current(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return peer.openConnections() == 0; }));
}

TEST(RealtimeChannelTest, ABurstOfNewNotificationsGivesOneInboxRefreshAndAReconnectionAnother)
{
    ScriptedPeer peer;
    SessionHarness h;
    const QString token = tokenOf(7, QStringLiteral("s1"));
    peer.users.insert(token, 7);
    h.session.startSession(token);
    int refreshes = 0;
    core::RealtimeInboxHook hook(h.channel, h.session, h.bus, h.timers, peer.url(), [&] { ++refreshes; });
    hook.run();
    ASSERT_TRUE(waitUntil([&] { return h.channel.current()->getState() == SocketState::Authenticated; }));

    int received = 0;
    // Each frame is confirmed received before the fake clock moves on, so the frames land at 0, 40
    // and 80 ms on it.
    auto counter = h.channel.current()->onMessage(QStringLiteral("notification:created"), [&](const core::SocketFrame &) { ++received; });
    for (int i = 0; i < 3; ++i) {
        peer.sendToAll({{"type", "notification:created"}, {"payload", QJsonObject{{"id", i + 1}}}});
        ASSERT_TRUE(waitUntil([&] { return received == i + 1; }));
        h.timers.advance(40); // three frames within 100 ms
    }
    // The three advances took 120 ms; 250 − 120 − 1 = 129 more puts the clock at 249 ms after the
    // first frame, one millisecond short of the refresh.
    h.timers.advance(250 - 120 - 1);
    EXPECT_EQ(refreshes, 0) << "the refresh waits 250 ms after the first frame";
    h.timers.advance(1);
    EXPECT_EQ(refreshes, 1);
    // The later frames of the burst add no second refresh.
    h.timers.advance(1000);
    EXPECT_EQ(refreshes, 1);

    // Notifications may have been missed while the connection was down.
    peer.closeAll();
    ASSERT_TRUE(waitUntil([&] { return h.channel.current()->getState() == SocketState::Reconnecting; }));
    // The first reconnection wait is 3000 ms; once authenticated again, one more refresh comes 250
    // ms later.
    h.timers.advance(3000);
    ASSERT_TRUE(waitUntil([&] { return h.channel.current()->getState() == SocketState::Authenticated; }));
    h.timers.advance(250);
    EXPECT_EQ(refreshes, 2);
}

} // namespace
} // namespace norvak::test
