/*
 * Keeps one running instance per application and user. The constructor tries a lock file named
 * after the key; the process that takes it becomes primary and serves a local socket of the same
 * name. Every other start calls handOver to send its arguments and working directory there. A
 * message is one JSON line with args and cwd. The primary answers "ok", then emits secondStart.
 */
#include "single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace norvak::host {

namespace {

QString userName()
{
#ifdef Q_OS_UNIX
    // On Unix the numeric user id goes into the key; elsewhere the USERNAME variable does.
    return QString::number(::getuid());
#else
    return qEnvironmentVariable("USERNAME");
#endif
}

QString lockDirectory()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // The temporary directory is the fallback when no runtime directory is known.
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir;
}

// 1 MiB, the upper limit for one handed-over message.
constexpr qint64 kMaxMessage = 1 << 20;

} // namespace

QString SingleInstance::instanceKey(const QString &applicationId)
{
    // Hashing the application id with the user gives each user a separate lock and server name.
    // Only the first 16 hex characters (64 bits) of the SHA-256 digest are kept, so the name reads
    // as the application id, a dash and 16 hex digits.
    const QByteArray hash = QCryptographicHash::hash((applicationId + u'\n' + userName()).toUtf8(),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(16);
    return applicationId + u'-' + QString::fromLatin1(hash);
}

SingleInstance::SingleInstance(const QString &key, QObject *parent) : QObject(parent), m_serverName(key)
{
    m_lock = std::make_unique<QLockFile>(QDir(lockDirectory()).filePath(key + QLatin1String(".lock")));
    // Only a live owner counts: a lock left by a crashed instance is taken over at once.
    m_lock->setStaleLockTime(0);
    // tryLock(0) does not wait. If a live process holds the lock, this one stays non-primary and
    // never listens.
    if (m_lock->tryLock(0)) {
        m_primary = true;
        listen();
    }
}

SingleInstance::~SingleInstance() = default;

void SingleInstance::listen()
{
    // A socket left behind by a crashed instance would make listen() fail.
    QLocalServer::removeServer(m_serverName);
    m_server = new QLocalServer(this);
    // UserAccessOption limits the socket to the same user, matching the per-user key.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(16);
    if (!m_server->listen(m_serverName))
        qWarning("Single-instance server could not listen: %s", qPrintable(m_server->errorString()));
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // This is checked before waiting for a newline, so a peer that streams data
                // without one is cut off instead of buffering without bound.
                if (socket->bytesAvailable() > kMaxMessage) {
                    socket->abort();
                    return;
                }
                if (!socket->canReadLine())
                    return;
                const QByteArray line = socket->readLine(kMaxMessage);
                // The acknowledgement goes out before parsing. The sender counts any line starting
                // with ok as delivered, even if the JSON then yields nothing.
                socket->write("ok\n");
                socket->flush();
                socket->disconnectFromServer();
                // Malformed JSON gives an empty object, so secondStart then receives an empty list
                // and an empty directory.
                const QJsonObject message = QJsonDocument::fromJson(line).object();
                QStringList arguments;
                for (const QJsonValue &v : message.value(QLatin1String("args")).toArray())
                    arguments << v.toString();
                emit secondStart(arguments, message.value(QLatin1String("cwd")).toString());
            });
        }
    });
}

bool SingleInstance::handOver(const QStringList &arguments, const QString &workingDirectory, QString *error,
                              int timeoutMs)
{
    QJsonObject message{{QStringLiteral("args"), QJsonArray::fromStringList(arguments)},
                        {QStringLiteral("cwd"), workingDirectory}};
    // The trailing newline ends the message; the server waits for it with canReadLine.
    const QByteArray payload = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
    QElapsedTimer clock;
    clock.start();
    QString lastError;
    // The running instance may still be starting: keep trying until it listens.
    while (clock.elapsed() < timeoutMs) {
        QLocalSocket socket;
        socket.connectToServer(m_serverName);
        // Each attempt waits up to 500 ms to connect, 1 s to write and 2 s for the answer, with
        // 100 ms between attempts. The caller gets the last attempt's error text.
        if (socket.waitForConnected(500)) {
            socket.write(payload);
            if (socket.waitForBytesWritten(1000) && socket.waitForReadyRead(2000) && socket.readLine().startsWith("ok"))
                return true;
            lastError = socket.errorString();
        } else {
            lastError = socket.errorString();
        }
        QThread::msleep(100);
    }
    if (error)
        *error = lastError;
    return false;
}

} // namespace norvak::host
