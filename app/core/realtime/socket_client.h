#pragma once
// The realtime channel to the service: one WebSocket that authenticates with the session's access
// token, correlates requests with their answers, hands incoming frames to handlers and named
// events, and reconnects after a drop (3 s doubling up to 30 s, at most ten times in a row).
//
// Every callback runs on the application thread. A connection generation makes callbacks of a
// socket that was replaced or reset harmless. The "authenticate" frame carries the token: it is
// never written to the log.
#include "app/core/store/event_bus.h"
#include "app/core/timers.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

class QWebSocket;

namespace norvak::core {

Q_DECLARE_LOGGING_CATEGORY(lcRealtime)

// A failure of the channel; what() is the English diagnostic text the operation names.
class SocketError : public std::runtime_error {
public:
    explicit SocketError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

struct SocketUser {
    qint64 id = 0;
    QString name = QStringLiteral("Misafir");
    QString surname;
    QJsonObject raw; // what the service said about the user, when it said anything
};

struct SocketSettings {
    QString url;
    bool autoReconnect = true;
    int reconnectInterval = 3000;
    int maxReconnectAttempts = 10;
    bool debug = false;
    QString token;
    SocketUser user;
};

enum class SocketState { Disconnected, Connecting, Connected, Authenticated, Reconnecting, Error };
QString socketStateName(SocketState state);

struct SocketFrame {
    QString type;
    QJsonValue payload;
    QJsonValue requestId;     // string or number, else undefined
    QJsonValue correlationId; // string or number, else undefined
    QString roomId;
    QString senderId;
    QString timestamp;

    // The frame's own request id, else the one inside its payload.
    QJsonValue effectiveRequestId() const;
    QJsonObject toJson() const;
    // False when the text is not a JSON object with a text `type`.
    static bool parse(const QString &text, SocketFrame &out);
};

struct SendOptions {
    QString roomId;
    QJsonValue requestId;
    QJsonValue correlationId;
    int timeoutMs = 30000; // sendAndWait only
};

// Frame types that are one and the same ("roomJoined" and "room:joined").
QStringList socketTypeAliases(const QString &type);

class SocketClient {
public:
    using FrameHandler = std::function<void(const SocketFrame &)>;
    using EventListener = std::function<void(const QJsonValue &)>;

    SocketClient(SocketSettings settings, Timers &timers);
    ~SocketClient();
    SocketClient(const SocketClient &) = delete;
    SocketClient &operator=(const SocketClient &) = delete;

    // Opens the connection and, with a token, authenticates. An attempt under way is joined; an
    // open connection needs nothing. Throws SocketError.
    QCoro::Task<void> connect();
    // Closes on the user's behalf; no automatic reconnection afterwards.
    void disconnect();
    // Moves the connection to another session token (empty: stays closed).
    void replaceAuthToken(const QString &token);
    // One frame; false when the channel is not ready or sending failed.
    bool send(const QString &type, const QJsonValue &payload, const SendOptions &options = {});
    // A frame with a fresh request id, answered by a frame of responseType. Throws SocketError.
    QCoro::Task<SocketFrame> sendAndWait(QString type, QJsonValue payload, QString responseType, SendOptions options = {});
    QCoro::Task<void> authenticate(QString token);

    [[nodiscard]] Subscription onMessage(const QString &type, FrameHandler handler);
    void offMessage(const QString &type);
    // Named events: "message", each frame type, "connect" {url}, "disconnect" {code, reason},
    // "error", "auth:success" (the user), "auth:error".
    [[nodiscard]] Subscription on(const QString &event, EventListener listener);

    // Room operations of the channel.
    bool joinRoom(const QString &roomId);
    bool leaveRoom(const QString &roomId);
    bool sendMessage(const QString &roomId, const QString &text, const QString &clientMessageId);
    bool setTyping(const QString &roomId, bool typing);
    // {type, payload} of presence frames.
    [[nodiscard]] std::vector<Subscription> onPresence(EventListener listener);

    bool isConnected() const;
    SocketState getState() const { return m_state; }
    QString getAuthToken() const { return m_settings.token; }
    QString getUrl() const { return m_settings.url; }
    void setUser(const SocketUser &user) { m_settings.user = user; }
    SocketUser getUser() const { return m_settings.user; }
    bool autoReconnect() const { return m_settings.autoReconnect; }
    int reconnectAttempts() const { return m_reconnectAttempts; }
    bool reconnectPending() const { return m_reconnectTimer.active(); }
    bool destroyed() const { return m_destroyed; }

    // Disconnects, drops every handler and listener, fails every waiting request.
    void destroy();

private:
    struct Waiter;
    struct Attempt;

    QCoro::Task<void> runConnect(std::shared_ptr<Attempt> attempt, quint64 generation);
    void openSocket(quint64 generation);
    void onOpened(quint64 generation);
    void onClosed(quint64 generation, int code, const QString &reason);
    void onText(quint64 generation, const QString &text);
    void dispatch(const SocketFrame &frame);
    void resetConnection(const QString &reason, bool userRequested);
    void scheduleReconnect();
    void failWaiters(const QString &reason);
    void removeWaiter(const std::shared_ptr<Waiter> &waiter);
    void emitEvent(const QString &event, const QJsonValue &value);
    void setState(SocketState state);
    QString readinessError(const QString &type) const;
    void debugLog(const QString &text) const;
    void closeSocket(const QString &reason);

    SocketSettings m_settings;
    Timers &m_timers;
    SocketState m_state = SocketState::Disconnected;
    QPointer<QWebSocket> m_socket;
    bool m_socketOpen = false;
    quint64 m_generation = 0;
    std::shared_ptr<Attempt> m_attempt;
    int m_reconnectAttempts = 0;
    TimerHandle m_reconnectTimer;
    qint64 m_nextRequestId = 1;
    // Waiting requests by key, in registration order.
    std::vector<std::pair<QString, std::shared_ptr<Waiter>>> m_waiterKeys;
    std::map<QString, std::vector<std::shared_ptr<FrameHandler>>> m_frameHandlers;
    std::map<QString, std::vector<std::shared_ptr<EventListener>>> m_listeners;
    bool m_destroyed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace norvak::core
