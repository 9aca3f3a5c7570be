/*
 * Starts a QWebSocketServer on a loopback port picked by the system as soon as it is constructed.
 * It keeps each accepted socket as a guarded pointer, so sockets Qt has deleted after they
 * disconnect drop out of every broadcast and count. Each incoming text frame is parsed as a JSON
 * object and stored with the index of the connection it came on, in arrival order across all
 * connections. The authenticate reply is sent from that same handler, only to the socket that
 * asked. Tests set users and answerAuthentication before frames arrive, then read frames,
 * connectionsSeen and the derived views.
 */
#pragma once
// A realtime peer the test scripts: a loopback WebSocket server that records every connection and
// frame, answers "authenticate" for the tokens it knows, and sends whatever the test asks.
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>
#include <vector>

namespace norvak::test {

class ScriptedPeer {
public:
    ScriptedPeer() : m_server(std::make_unique<QWebSocketServer>(QStringLiteral("peer"), QWebSocketServer::NonSecureMode))
    {
        // Port 0 lets the system choose a free port; listen() stores the real one so url() can
        // name it.
        listen(0);
        QObject::connect(m_server.get(), &QWebSocketServer::newConnection, [this] { accept(); });
    }
    // Runs before the members are destroyed, so every socket still tracked is closed with the
    // going-away code first.
    ~ScriptedPeer() { closeAll(); }

    // On failure m_port keeps its earlier value, so url() still names the previous port; after
    // stopListening(), calling this with that old port reopens the same URL.
    bool listen(quint16 port)
    {
        const bool ok = m_server->listen(QHostAddress::LocalHost, port);
        if (ok)
            m_port = m_server->serverPort();
        return ok;
    }
    // Stops accepting new connections.
    void stopListening() { m_server->close(); }
    // m_port is 0 until a listen succeeds.
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1/ws").arg(m_port); }

    // Tokens "authenticate" accepts, with the user id it reports.
    QHash<QString, int> users;
    // When false, authenticate frames are still recorded but get no reply, so a client's request
    // is left unanswered.
    bool answerAuthentication = true;

    // connection is the 0-based order in which the socket was accepted, the value connectionsSeen
    // had at that moment.
    struct Received {
        int connection;
        QJsonObject frame;
    };
    std::vector<Received> frames;
    // Counts every accepted socket, including ones since closed; openConnections() counts only
    // live ones.
    int connectionsSeen = 0;

    // A socket counts only while its QPointer is non-null and it is still connected; the bool adds
    // as 0 or 1.
    int openConnections() const
    {
        int n = 0;
        for (const auto &s : m_sockets)
            n += s && s->state() == QAbstractSocket::ConnectedState;
        return n;
    }
    // Lists the token of each recorded authenticate frame in arrival order, duplicates included,
    // whether it was accepted, refused or left unanswered; a frame without a token gives an empty
    // string.
    QStringList authenticatedTokens() const
    {
        QStringList out;
        for (const auto &r : frames)
            if (r.frame.value(QLatin1String("type")).toString() == QLatin1String("authenticate"))
                out << r.frame.value(QLatin1String("payload")).toObject().value(QLatin1String("token")).toString();
        return out;
    }

    // The frame is serialised again for each socket, and sockets already deleted or no longer
    // connected are skipped.
    void sendToAll(const QJsonObject &frame)
    {
        for (const auto &s : m_sockets)
            if (s && s->state() == QAbstractSocket::ConnectedState)
                s->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    }
    // The text goes out untouched, so tests can push frames that are not valid JSON.
    void sendRawToAll(const QString &text)
    {
        for (const auto &s : m_sockets)
            if (s && s->state() == QAbstractSocket::ConnectedState)
                s->sendTextMessage(text);
    }
    // Closes every socket still alive, whatever its state; the disconnected handler then schedules
    // its deletion.
    void closeAll()
    {
        for (const auto &s : m_sockets)
            if (s)
                s->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("server going away"));
    }

private:
    void accept()
    {
        // Drains every pending connection, since one newConnection signal may stand for several.
        while (QWebSocket *socket = m_server->nextPendingConnection()) {
            // The index is taken before the increment, so the first connection gets 0.
            const int index = connectionsSeen++;
            m_sockets.emplace_back(socket);
            // The socket is the context object, so this handler goes away when the socket is
            // deleted.
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this, socket, index](const QString &text) {
                // Text that is not a JSON object parses to an empty object, which is still
                // recorded and has no type.
                const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
                frames.push_back({index, frame});
                if (frame.value(QLatin1String("type")).toString() != QLatin1String("authenticate") || !answerAuthentication)
                    return;
                const QString token = frame.value(QLatin1String("payload")).toObject().value(QLatin1String("token")).toString();
                // The reply echoes requestId so the client can pair it with its request.
                QJsonObject answer{{"requestId", frame.value(QLatin1String("requestId"))}};
                // Any token missing from users gets auth:error.
                if (users.contains(token)) {
                    answer.insert("type", "auth:success");
                    answer.insert("payload", QJsonObject{{"user", QJsonObject{{"id", users.value(token)}, {"name", "Ayşe"}, {"surname", "Ak"}}}});
                } else {
                    answer.insert("type", "auth:error");
                    answer.insert("payload", QJsonObject{{"message", "Oturum doğrulanamadı."}});
                }
                socket->sendTextMessage(QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact)));
            });
            // Deleting after disconnect is what makes the QPointer entries turn null.
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    std::unique_ptr<QWebSocketServer> m_server;
    quint16 m_port = 0;
    std::vector<QPointer<QWebSocket>> m_sockets;
};

} // namespace norvak::test
