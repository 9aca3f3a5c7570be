/*
 * A WebSocket client that exchanges JSON frames of type, payload and optional ids. It handles a
 * single connect attempt shared by concurrent callers, token authentication, request/response
 * waiting and exponential reconnect. connect() opens a QWebSocket, and runConnect waits for the
 * open and then authenticates through sendAndWait. Incoming text goes onText → parse → dispatch,
 * which settles matching waiters, calls frame handlers and emits listener events. A generation
 * counter, bumped on every open and reset, makes callbacks from a replaced socket do nothing, and
 * the shared m_alive pointer lets timers and sockets notice a destroyed client. resetConnection is
 * the teardown that disconnect, token replacement, failed authentication and destroy all use.
 */
#include "app/core/realtime/socket_client.h"

#include "app/core/async/completion.h"

#include <QCoroSignal>
#include <QJsonDocument>
#include <QTimer>
#include <QWebSocket>

namespace norvak::core {

Q_LOGGING_CATEGORY(lcRealtime, "norvak.realtime")

namespace {

const QString kAuthenticate = QStringLiteral("authenticate");
const QString kAuthSuccess = QStringLiteral("auth:success");
const QString kAuthError = QStringLiteral("auth:error");
const QString kError = QStringLiteral("error");
// Authentication waits at most 10 s. A reconnect delay never exceeds 30 s, however many attempts
// came before.
constexpr int kAuthTimeoutMs = 10000;
constexpr int kMaxReconnectDelayMs = 30000;

// Ids may be strings or numbers; any other JSON type counts as no id.
bool isIdValue(const QJsonValue &v) { return v.isString() || v.isDouble(); }

// Numbers print as integers, so an id sent as 7 and answered as 7 or "7" gives the same key text
// "7".
QString idText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    return QString::number(v.toInteger());
}

// The text a failure frame carries: its payload's message, error or code.
QString failureText(const QJsonValue &payload, const QString &fallback)
{
    // Checks message, error and code in that order and takes the first non-empty string or any
    // number, e.g. {code: 401} gives "401". A non-object payload reads as empty and yields the
    // fallback.
    const QJsonObject o = payload.toObject();
    for (const char *field : {"message", "error", "code"}) {
        const QJsonValue v = o.value(QLatin1String(field));
        if (v.isString() && !v.toString().isEmpty())
            return v.toString();
        if (v.isDouble())
            return QString::number(v.toDouble());
    }
    return fallback;
}

// Wraps a connect started by a timer or a token change, where no caller is waiting to receive the
// exception.
QCoro::Task<void> ignoringFailure(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // The close of a failed attempt schedules the next one; nothing to report here.
    }
}

} // namespace

QString socketStateName(SocketState state)
{
    switch (state) {
    case SocketState::Disconnected: return QStringLiteral("disconnected");
    case SocketState::Connecting: return QStringLiteral("connecting");
    case SocketState::Connected: return QStringLiteral("connected");
    case SocketState::Authenticated: return QStringLiteral("authenticated");
    case SocketState::Reconnecting: return QStringLiteral("reconnecting");
    case SocketState::Error: return QStringLiteral("error");
    }
    return {};
}

// Maps each room event name to its other spelling and back, so a frame in either spelling is
// dispatched under both. Other types have no alias.
QStringList socketTypeAliases(const QString &type)
{
    if (type == QLatin1String("roomJoined"))
        return {QStringLiteral("room:joined")};
    if (type == QLatin1String("room:joined"))
        return {QStringLiteral("roomJoined")};
    if (type == QLatin1String("roomLeft"))
        return {QStringLiteral("room:left")};
    if (type == QLatin1String("room:left"))
        return {QStringLiteral("roomLeft")};
    return {};
}

// The top-level requestId wins. Otherwise one inside the payload object is used, e.g. {type: "x",
// payload: {requestId: 5}} gives 5, and Undefined means none.
QJsonValue SocketFrame::effectiveRequestId() const
{
    if (isIdValue(requestId))
        return requestId;
    const QJsonValue inner = payload.toObject().value(QLatin1String("requestId"));
    return isIdValue(inner) ? inner : QJsonValue(QJsonValue::Undefined);
}

// Optional fields are written only when present, so no frame carries a null id or an empty roomId.
QJsonObject SocketFrame::toJson() const
{
    QJsonObject o{{QStringLiteral("type"), type}, {QStringLiteral("payload"), payload}};
    if (isIdValue(requestId))
        o.insert(QStringLiteral("requestId"), requestId);
    if (isIdValue(correlationId))
        o.insert(QStringLiteral("correlationId"), correlationId);
    if (!roomId.isEmpty())
        o.insert(QStringLiteral("roomId"), roomId);
    return o;
}

// Only a JSON object with a string type is a frame. f is reset before it is filled, and ids or
// texts of the wrong type are left out instead of failing the parse.
bool SocketFrame::parse(const QString &text, SocketFrame &f)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    if (!o.value(QLatin1String("type")).isString())
        return false;
    f = SocketFrame();
    f.type = o.value(QLatin1String("type")).toString();
    f.payload = o.value(QLatin1String("payload"));
    if (isIdValue(o.value(QLatin1String("requestId"))))
        f.requestId = o.value(QLatin1String("requestId"));
    if (isIdValue(o.value(QLatin1String("correlationId"))))
        f.correlationId = o.value(QLatin1String("correlationId"));
    if (o.value(QLatin1String("roomId")).isString())
        f.roomId = o.value(QLatin1String("roomId")).toString();
    if (o.value(QLatin1String("senderId")).isString())
        f.senderId = o.value(QLatin1String("senderId")).toString();
    if (o.value(QLatin1String("timestamp")).isString())
        f.timestamp = o.value(QLatin1String("timestamp")).toString();
    return true;
}

// One pending sendAndWait. It is registered under several keys in m_waiterKeys and settled once,
// by an answer, an error frame, its timeout, a disconnect or destroy. Later settle calls do
// nothing.
struct SocketClient::Waiter {
    QStringList keys;
    bool settled = false;
    bool answered = false;
    SocketFrame frame;
    QString error;
    TimerHandle timeout;
    CompletionSignal signal;

    // answered tells sendAndWait whether to return the frame or throw the error. The timeout is
    // cancelled so it cannot fire after the waiter is settled.
    void settle(const SocketFrame *answer, const QString &failure)
    {
        if (settled)
            return;
        settled = true;
        answered = answer != nullptr;
        if (answer)
            frame = *answer;
        error = failure;
        timeout.cancel();
        emit signal.completed();
    }
};

// Shared by all connect callers. Its open part is settled by onOpened, onClosed, a socket error or
// resetConnection, and done and error report the whole attempt to callers that joined while it
// ran.
struct SocketClient::Attempt {
    // Opening the socket.
    bool openSettled = false;
    bool opened = false;
    QString openError;
    CompletionSignal openSignal;
    // The whole attempt (open and authentication), which later callers join.
    bool done = false;
    std::exception_ptr error;
    CompletionSignal doneSignal;

    void settleOpen(bool ok, const QString &failure)
    {
        if (openSettled)
            return;
        openSettled = true;
        opened = ok;
        openError = failure;
        emit openSignal.completed();
    }
};

SocketClient::SocketClient(SocketSettings settings, Timers &timers) : m_settings(std::move(settings)), m_timers(timers)
{
    // Trimmed once here so that comparisons with the trimmed tokens in replaceAuthToken and
    // RealtimeChannel hold.
    m_settings.token = m_settings.token.trimmed();
}

SocketClient::~SocketClient()
{
    *m_alive = false;
    if (!m_destroyed)
        destroy();
}

void SocketClient::debugLog(const QString &text) const
{
    if (m_settings.debug)
        qCDebug(lcRealtime).noquote() << "[SocketClient]" << text;
}

void SocketClient::setState(SocketState state)
{
    if (m_state == state)
        return;
    m_state = state;
    debugLog(QStringLiteral("state ") + socketStateName(state));
}

bool SocketClient::isConnected() const
{
    // Connected means the current socket has reported open. A socket still opening, or already
    // cleared by a close, does not count.
    return m_socket && m_socketOpen;
}

QCoro::Task<void> SocketClient::connect()
{
    if (m_destroyed)
        throw SocketError(QString::fromUtf8("Client destroyed"));
    // A caller that arrives while an attempt runs awaits that same attempt and gets its outcome,
    // so two calls never open two sockets.
    if (m_attempt && !m_attempt->done) {
        const std::shared_ptr<Attempt> running = m_attempt;
        co_await qCoro(&running->doneSignal, &CompletionSignal::completed);
        if (running->error)
            std::rethrow_exception(running->error);
        co_return;
    }
    if (isConnected())
        co_return;

    auto attempt = std::make_shared<Attempt>();
    m_attempt = attempt;
    setState(SocketState::Connecting);
    // The generation identifies this socket. Every callback compares it and ignores events from a
    // socket that has since been replaced or reset.
    const quint64 generation = ++m_generation;
    openSocket(generation);
    try {
        co_await runConnect(attempt, generation);
    } catch (...) {
        attempt->error = std::current_exception();
    }
    // done is set and joiners are woken before this caller rethrows, so every caller of the
    // attempt sees the same exception.
    attempt->done = true;
    emit attempt->doneSignal.completed();
    if (attempt->error)
        std::rethrow_exception(attempt->error);
}

QCoro::Task<void> SocketClient::runConnect(std::shared_ptr<Attempt> attempt, quint64 generation)
{
    const std::weak_ptr<bool> alive = m_alive;
    // The open may already have settled before this coroutine reached here, and waiting for the
    // signal then would hang, so the flag is checked first.
    if (!attempt->openSettled)
        co_await qCoro(&attempt->openSignal, &CompletionSignal::completed);
    if (!attempt->opened)
        throw SocketError(attempt->openError);
    if (alive.expired() || m_destroyed)
        throw SocketError(QString::fromUtf8("Client destroyed"));
    // A reset or a newer open during the wait bumped m_generation, which makes this attempt stale,
    // so it gives up.
    if (generation != m_generation)
        throw SocketError(QString::fromUtf8("Connection superseded"));

    // With an empty token authentication is skipped. The state stays Connected, and readinessError
    // then allows any send.
    if (!m_settings.token.isEmpty()) {
        bool authenticated = false;
        // authenticate throws SocketError on rejection, timeout or disconnect. That failure is
        // turned into a reset below.
        try {
            co_await authenticate(m_settings.token);
            authenticated = true;
        } catch (const SocketError &) {
        }
        if (alive.expired())
            throw SocketError(QString::fromUtf8("Client destroyed"));
        if (!authenticated) {
            // The reset only happens if no newer connection took over in the meantime. Passing
            // false keeps autoReconnect as it is.
            if (generation == m_generation) {
                resetConnection(QString::fromUtf8("Authentication failed"), false);
                setState(SocketState::Error);
            }
            throw SocketError(QString::fromUtf8("Socket authentication failed"));
        }
    }
    // connect is emitted only after authentication, so its listeners, such as the inbox hook, get
    // a connection they can use.
    emitEvent(QString::fromUtf8("connect"), QJsonObject{{QString::fromUtf8("url"), m_settings.url}});
}

void SocketClient::openSocket(quint64 generation)
{
    // The socket has no parent. It is freed by deleteLater in handleClose or in closeSocket.
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    m_socket = socket;
    m_socketOpen = false;
    const std::weak_ptr<bool> alive = m_alive;
    // Both the disconnected signal and the error path may report a close; the shared flag makes
    // handleClose act only once.
    auto closeHandled = std::make_shared<bool>(false);
    auto handleClose = [this, alive, socket, generation, closeHandled] {
        if (*closeHandled)
            return;
        *closeHandled = true;
        // Deletion is deferred, so the socket's close code and reason can still be read just
        // after.
        socket->deleteLater();
        if (!alive.expired())
            onClosed(generation, socket->closeCode(), socket->closeReason());
    };

    // A socket that opens after it was superseded is closed at once instead of becoming current.
    QObject::connect(socket, &QWebSocket::connected, socket, [this, alive, socket, generation] {
        if (alive.expired() || generation != m_generation) {
            socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("Connection superseded"));
            return;
        }
        onOpened(generation);
    });
    QObject::connect(socket, &QWebSocket::disconnected, socket, handleClose);
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket,
                     [this, alive, socket, generation, handleClose](QAbstractSocket::SocketError) {
                         if (alive.expired() || generation != m_generation)
                             return;
                         debugLog(QStringLiteral("error ") + socket->errorString());
                         emitEvent(kError, socket->errorString());
                         // Only an attempt still waiting for the open is failed here; an error
                         // after the socket opened leaves the attempt alone.
                         if (m_attempt && !m_socketOpen)
                             m_attempt->settleOpen(false, QStringLiteral("Connection failed"));
                         // A socket that never opened may not report its close; do it for it.
                         if (socket->state() == QAbstractSocket::UnconnectedState)
                             QTimer::singleShot(0, socket, handleClose);
                     });
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this, alive, generation](const QString &text) {
        if (!alive.expired())
            onText(generation, text);
    });
    debugLog(QStringLiteral("connecting to ") + m_settings.url);
    socket->open(QUrl(m_settings.url));
}

void SocketClient::onOpened(quint64 generation)
{
    if (generation != m_generation)
        return;
    m_socketOpen = true;
    setState(SocketState::Connected);
    // Reaching open resets the backoff, so the next drop starts again from reconnectInterval.
    m_reconnectAttempts = 0;
    if (m_attempt)
        m_attempt->settleOpen(true, {});
}

void SocketClient::onClosed(quint64 generation, int code, const QString &reason)
{
    if (generation != m_generation)
        return;
    // Pending requests fail with a disconnect error before listeners hear disconnect. A reconnect
    // is scheduled only while attempts remain and the client is not destroyed.
    m_socket = nullptr;
    m_socketOpen = false;
    setState(SocketState::Disconnected);
    failWaiters(QStringLiteral("Socket disconnected"));
    emitEvent(QStringLiteral("disconnect"), QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("reason"), reason}});
    if (m_settings.autoReconnect && m_reconnectAttempts < m_settings.maxReconnectAttempts && !m_destroyed)
        scheduleReconnect();
    // A socket that closed before opening settles the open with its reason, or with its code when
    // the reason is empty, e.g. "Connection closed with code 1002".
    if (m_attempt && !m_attempt->openSettled)
        m_attempt->settleOpen(false, reason.isEmpty() ? QStringLiteral("Connection closed with code ") + QString::number(code) : reason);
}

void SocketClient::scheduleReconnect()
{
    // Only one reconnect is pending at a time; a close while the timer runs adds no attempt.
    if (m_reconnectTimer.active())
        return;
    ++m_reconnectAttempts;
    setState(SocketState::Reconnecting);
    // The delay doubles with each attempt and is capped at 30 s. With a reconnectInterval of 1000,
    // attempts 1 to 5 wait 1000, 2000, 4000, 8000 and 16000 ms, and attempt 6 waits 30000 instead
    // of 32000.
    const qint64 delay = std::min<qint64>(qint64(m_settings.reconnectInterval) << (m_reconnectAttempts - 1), kMaxReconnectDelayMs);
    debugLog(QStringLiteral("reconnecting in %1 ms (attempt %2)").arg(delay).arg(m_reconnectAttempts));
    const std::weak_ptr<bool> alive = m_alive;
    m_reconnectTimer = m_timers.start(int(delay), [this, alive] {
        if (alive.expired())
            return;
        // The handle is cleared before connecting, so the close of a failed attempt can schedule
        // the next reconnect.
        m_reconnectTimer = TimerHandle();
        ignoringFailure(connect());
    });
}

void SocketClient::onText(quint64 generation, const QString &text)
{
    if (generation != m_generation)
        return;
    SocketFrame frame;
    // Text that does not parse is logged and dropped; it neither fails waiters nor closes the
    // socket.
    if (!SocketFrame::parse(text, frame)) {
        qCWarning(lcRealtime) << "Invalid socket message";
        return;
    }
    debugLog(QStringLiteral("received ") + frame.type);
    dispatch(frame);
}

void SocketClient::dispatch(const SocketFrame &frame)
{
    // Every frame first reaches the message listeners under its original type.
    emitEvent(QStringLiteral("message"), frame.toJson());
    const QJsonValue requestId = frame.effectiveRequestId();
    std::vector<std::shared_ptr<Waiter>> settledHere;

    // The frame is handled once for each spelling, first its own type and then each alias. For
    // example, roomJoined also runs as room:joined, and the copy each handler gets carries the
    // rewritten type.
    QStringList types{frame.type};
    types << socketTypeAliases(frame.type);
    for (const QString &type : types) {
        SocketFrame typed = frame;
        typed.type = type;
        const bool failure = type == kError || type == kAuthError;
        bool rejected = false;
        std::shared_ptr<Waiter> waiter;
        // With an id, only the waiter registered for exactly type_id matches, so an error frame
        // with id 3 settles the request sent with id 3.
        if (isIdValue(requestId)) {
            const QString key = type + u'_' + idText(requestId);
            for (const auto &[k, w] : m_waiterKeys) {
                if (k == key && !w->settled) {
                    waiter = w;
                    break;
                }
            }
        } else if (type != kError) {
            const QString prefix = type + u'_';
            for (const auto &[k, w] : m_waiterKeys) {
                if (k.startsWith(prefix) && !w->settled) {
                    waiter = w;
                    break;
                }
            }
        }
        if (waiter) {
            // error and auth:error reject the waiter with the payload's text; any other type
            // resolves it with the frame under this spelling.
            if (failure) {
                waiter->settle(nullptr, failureText(frame.payload, QStringLiteral("Socket request failed")));
                rejected = true;
            } else {
                waiter->settle(&typed, {});
            }
            // Removal waits until every spelling has run. Settled waiters are skipped in the
            // searches above, so one frame settles a waiter at most once.
            settledHere.push_back(waiter);
        }

        const auto handlers = m_frameHandlers.find(type);
        if (handlers != m_frameHandlers.end()) {
            // Handlers run over a copy, so one that subscribes or unsubscribes while running does
            // not disturb this loop. A thrown exception is logged and the remaining handlers still
            // run.
            const auto snapshot = handlers->second;
            for (const auto &handler : snapshot) {
                try {
                    (*handler)(typed);
                } catch (const std::exception &error) {
                    qCWarning(lcRealtime) << "socket handler of" << type << "failed:" << error.what();
                }
            }
        }
        // A failure frame that rejected a waiter is not emitted again as an event, so the
        // request's own error does not also reach the global error listeners.
        if (!(failure && rejected))
            emitEvent(type, typed.toJson());
    }
    for (const auto &waiter : settledHere)
        removeWaiter(waiter);
}

// When a token is set, only the authenticate frame may go out before authentication. Without a
// token any frame goes once the socket is open.
QString SocketClient::readinessError(const QString &type) const
{
    if (!isConnected())
        return QStringLiteral("Not connected");
    if (!m_settings.token.isEmpty() && type != kAuthenticate && m_state != SocketState::Authenticated)
        return QStringLiteral("Socket is not authenticated");
    return {};
}

bool SocketClient::send(const QString &type, const QJsonValue &payload, const SendOptions &options)
{
    if (const QString error = readinessError(type); !error.isEmpty()) {
        debugLog(QStringLiteral("send %1 refused: %2").arg(type, error));
        return false;
    }
    SocketFrame frame;
    frame.type = type;
    frame.payload = payload;
    // Object payloads are stamped with the configured user's id and names; any other payload is
    // sent unchanged.
    if (payload.isObject()) {
        QJsonObject withUser = payload.toObject();
        withUser.insert(QStringLiteral("userId"), m_settings.user.id);
        withUser.insert(QStringLiteral("userName"), m_settings.user.name);
        withUser.insert(QStringLiteral("userSurname"), m_settings.user.surname);
        frame.payload = withUser;
    }
    frame.roomId = options.roomId;
    frame.requestId = options.requestId;
    frame.correlationId = options.correlationId;
    const QByteArray text = QJsonDocument(frame.toJson()).toJson(QJsonDocument::Compact);
    // The authentication frame carries the session token: only its type is ever logged.
    debugLog(QStringLiteral("send ") + type);
    const qint64 written = m_socket->sendTextMessage(QString::fromUtf8(text));
    return written == text.size() || written > 0;
}

QCoro::Task<SocketFrame> SocketClient::sendAndWait(QString type, QJsonValue payload, QString responseType, SendOptions options)
{
    if (const QString error = readinessError(type); !error.isEmpty())
        throw SocketError(error);
    // Ids increase per client, so each request's keys are unique. For example, request 4 waiting
    // for auth:success registers auth:success_4, error_4 and auth:error_4, plus an alias key for
    // room event types.
    const qint64 id = m_nextRequestId++;
    auto waiter = std::make_shared<Waiter>();
    const QString idPart = QString::number(id);
    waiter->keys << responseType + u'_' + idPart << kError + u'_' + idPart;
    if (responseType == kAuthSuccess)
        waiter->keys << kAuthError + u'_' + idPart;
    for (const QString &alias : socketTypeAliases(responseType))
        waiter->keys << alias + u'_' + idPart;
    for (const QString &key : std::as_const(waiter->keys))
        m_waiterKeys.emplace_back(key, waiter);

    const std::weak_ptr<bool> alive = m_alive;
    // The timeout removes the waiter before settling it, so a late answer finds no key to match.
    waiter->timeout = m_timers.start(options.timeoutMs, [this, alive, waiter, responseType] {
        if (alive.expired())
            return;
        removeWaiter(waiter);
        waiter->settle(nullptr, QString::fromUtf8("Timeout waiting for ") + responseType);
    });

    options.requestId = id;
    // A refused send undoes the registration and cancels the timer, so nothing fires later for a
    // request that was never sent.
    if (!send(type, payload, options)) {
        removeWaiter(waiter);
        waiter->timeout.cancel();
        throw SocketError(QString::fromUtf8("Failed to send ") + type);
    }
    // Checked first, because waiting on a signal that was already emitted would never wake.
    if (!waiter->settled)
        co_await qCoro(&waiter->signal, &CompletionSignal::completed);
    if (!waiter->answered)
        throw SocketError(waiter->error);
    co_return waiter->frame;
}

QCoro::Task<void> SocketClient::authenticate(QString token)
{
    if (!isConnected())
        throw SocketError(QString::fromUtf8("Not connected"));
    // The token is stored before sending, so a later reconnect uses it even if this attempt fails.
    m_settings.token = token.trimmed();
    const std::weak_ptr<bool> alive = m_alive;
    QString failure;
    try {
        SendOptions options;
        options.timeoutMs = kAuthTimeoutMs;
        QJsonObject payload;
        payload.insert(QString::fromUtf8("token"), m_settings.token);
        const SocketFrame answer = co_await sendAndWait(kAuthenticate, payload, kAuthSuccess, options);
        // If the client was destroyed during the wait, nothing else touches it.
        if (alive.expired())
            co_return;
        const QJsonObject user = answer.payload.toObject().value(QLatin1String("user")).toObject();
        // A user object in the answer replaces the configured user, so later sends are stamped
        // with the id and names the server returned.
        if (!user.isEmpty()) {
            SocketUser u;
            u.id = user.value(QLatin1String("id")).toInteger();
            u.name = user.value(QLatin1String("name")).toString();
            u.surname = user.value(QLatin1String("surname")).toString();
            u.raw = user;
            m_settings.user = u;
        }
        setState(SocketState::Authenticated);
        emitEvent(kAuthSuccess, user);
        co_return;
    } catch (const SocketError &error) {
        // The failure text is kept, and the alive check, the auth:error event and the rethrow all
        // happen after the handler.
        failure = error.message();
    }
    if (alive.expired())
        co_return;
    debugLog(QString::fromUtf8("authentication failed: ") + failure);
    emitEvent(kAuthError, failure);
    throw SocketError(failure);
}

void SocketClient::removeWaiter(const std::shared_ptr<Waiter> &waiter)
{
    // Removes every key of the waiter, including its error, auth:error and alias keys.
    std::erase_if(m_waiterKeys, [&](const auto &entry) { return entry.second == waiter; });
}

void SocketClient::failWaiters(const QString &reason)
{
    // The list is swapped out before anything is settled, so settling cannot change the list while
    // it is being walked.
    const auto waiting = std::exchange(m_waiterKeys, {});
    for (const auto &[key, waiter] : waiting)
        waiter->settle(nullptr, reason);
}

void SocketClient::closeSocket(const QString &reason)
{
    // The fields are cleared first and all the socket's connections are cut, so its late signals
    // never reach this client; it is only closed and deleted.
    QWebSocket *socket = m_socket;
    m_socket = nullptr;
    m_socketOpen = false;
    if (!socket)
        return;
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCodeNormal, reason);
    // A socket that never opened may not report the close.
    QTimer::singleShot(5000, socket, &QObject::deleteLater);
}

void SocketClient::resetConnection(const QString &reason, bool userRequested)
{
    // The generation is bumped first, so any callback still queued from the old socket, and any
    // attempt still running, sees itself as superseded.
    ++m_generation;
    if (m_attempt) {
        // Callers waiting for the open are released with the reset's reason, and the next connect
        // starts a new attempt.
        m_attempt->settleOpen(false, reason);
        m_attempt.reset();
    }
    // A requested disconnect also turns reconnecting off for good; a session change keeps it as it
    // was.
    if (userRequested)
        m_settings.autoReconnect = false;
    m_reconnectTimer.cancel();
    // disconnect is emitted only if there was a socket or a state other than Disconnected, so
    // resetting an idle client stays silent.
    const bool hadSomething = m_socket || m_state != SocketState::Disconnected;
    closeSocket(reason);
    failWaiters(reason);
    setState(SocketState::Disconnected);
    if (hadSomething)
        emitEvent(QStringLiteral("disconnect"), QJsonObject{{QStringLiteral("code"), 1000}, {QStringLiteral("reason"), reason}});
}

void SocketClient::disconnect()
{
    resetConnection(QStringLiteral("Client disconnected"), true);
}

void SocketClient::replaceAuthToken(const QString &token)
{
    const QString next = token.trimmed();
    // Returns early only when the token is unchanged and already authenticated. In every other
    // case, even with the same token, the connection is reset and made again.
    if (next == m_settings.token && m_state == SocketState::Authenticated)
        return;
    resetConnection(QStringLiteral("Session changed"), false);
    m_settings.token = next;
    // An empty token leaves the client disconnected until a new token arrives.
    if (!next.isEmpty() && !m_destroyed)
        ignoringFailure(connect());
}

Subscription SocketClient::onMessage(const QString &type, FrameHandler handler)
{
    // Each handler is held by shared pointer, so the returned Subscription removes exactly this
    // entry even if the same callable was added twice.
    auto entry = std::make_shared<FrameHandler>(std::move(handler));
    m_frameHandlers[type].push_back(entry);
    const std::weak_ptr<bool> alive = m_alive;
    // The alive check keeps an unsubscribe that runs after the client is gone from touching its
    // maps.
    return Subscription([this, alive, type, entry] {
        if (alive.expired())
            return;
        auto it = m_frameHandlers.find(type);
        if (it != m_frameHandlers.end())
            std::erase(it->second, entry);
    });
}

void SocketClient::offMessage(const QString &type)
{
    // Drops every handler for the type, including ones whose Subscriptions are still held;
    // releasing those later finds nothing to remove.
    m_frameHandlers.erase(type);
}

Subscription SocketClient::on(const QString &event, EventListener listener)
{
    auto entry = std::make_shared<EventListener>(std::move(listener));
    m_listeners[event].push_back(entry);
    const std::weak_ptr<bool> alive = m_alive;
    return Subscription([this, alive, event, entry] {
        if (alive.expired())
            return;
        auto it = m_listeners.find(event);
        if (it != m_listeners.end())
            std::erase(it->second, entry);
    });
}

void SocketClient::emitEvent(const QString &event, const QJsonValue &value)
{
    const auto it = m_listeners.find(event);
    if (it == m_listeners.end())
        return;
    const auto snapshot = it->second;
    for (const auto &listener : snapshot) {
        try {
            (*listener)(value);
        } catch (const std::exception &error) {
            qCWarning(lcRealtime) << "socket listener of" << event << "failed:" << error.what();
        }
    }
}

bool SocketClient::joinRoom(const QString &roomId)
{
    return send(QStringLiteral("joinRoom"), QJsonObject{{QStringLiteral("roomId"), roomId}});
}

bool SocketClient::leaveRoom(const QString &roomId)
{
    return send(QStringLiteral("leaveRoom"), QJsonObject{{QStringLiteral("roomId"), roomId}});
}

bool SocketClient::sendMessage(const QString &roomId, const QString &text, const QString &clientMessageId)
{
    SendOptions options;
    options.roomId = roomId;
    return send(QStringLiteral("chatMessage"),
                QJsonObject{{QStringLiteral("roomId"), roomId}, {QStringLiteral("text"), text}, {QStringLiteral("clientMessageId"), clientMessageId}},
                options);
}

bool SocketClient::setTyping(const QString &roomId, bool typing)
{
    SendOptions options;
    options.roomId = roomId;
    return send(QStringLiteral("typing"), QJsonObject{{QStringLiteral("roomId"), roomId}, {QStringLiteral("isTyping"), typing}}, options);
}

std::vector<Subscription> SocketClient::onPresence(EventListener listener)
{
    std::vector<Subscription> out;
    // One listener object serves all four subscriptions, and each call gets a {type, payload}
    // object.
    auto shared = std::make_shared<EventListener>(std::move(listener));
    // "room:joined" and "room:left" arrive through their aliases, so each frame is reported once.
    for (const char *type : {"peerJoined", "peerLeft", "roomJoined", "roomLeft"}) {
        out.push_back(onMessage(QString::fromLatin1(type), [shared](const SocketFrame &frame) {
            (*shared)(QJsonObject{{QStringLiteral("type"), frame.type}, {QStringLiteral("payload"), frame.payload}});
        }));
    }
    return out;
}

void SocketClient::destroy()
{
    // A second call does nothing. The reset runs before m_destroyed is set, so listeners still
    // hear disconnect; after that connect throws, and no handlers or listeners remain.
    if (m_destroyed)
        return;
    resetConnection(QStringLiteral("Client destroyed"), true);
    m_destroyed = true;
    m_frameHandlers.clear();
    m_listeners.clear();
    failWaiters(QStringLiteral("Client destroyed"));
}

} // namespace norvak::core
