/*
 * Runs a loopback HTTPS server for tests, listening on a port the system picks and signing with a
 * certificate made in a temporary folder. Each socket's bytes collect in a per-socket buffer until
 * a full request (headers plus Content-Length body) is present; that request is then recorded and
 * answered. An answer comes from a handler, else from the per-route queue, else a 404 envelope.
 * The answer is then sent at once, after a timer, or kept in the held list until release() sends
 * it. waitUntil spins the event loop so these socket and timer callbacks run while a test waits.
 */
#include "test_https_server.h"

#include "tls.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

namespace norvak::test {

namespace {

// The method is upper-cased, so "get" with "/a" and "GET" with "/a" both give the key "GET /a".
QString keyOf(const QByteArray &method, const QString &path)
{
    return QString::fromLatin1(method.toUpper()) + u' ' + path;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Codes not listed still get a reason phrase, the generic "Status".
    default: return "Status";
    }
}

} // namespace

// Returns the first match ignoring case; an absent header and an empty value both give an empty
// array, so hasHeader tells them apart.
QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// A body that is not a JSON object gives an empty object.
QJsonObject RecordedRequest::json() const
{
    return QJsonDocument::fromJson(body).object();
}

Answer Answer::json(int status, const QJsonObject &body, Headers headers)
{
    Answer a;
    a.status = status;
    a.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    a.headers = std::move(headers);
    // Content-Type is appended after the caller's headers, so one passed in is sent twice.
    a.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    return a;
}

Answer Answer::envelope(int status, bool success, const QString &message, const QJsonValue &data)
{
    QJsonObject body{{QStringLiteral("success"), success}, {QStringLiteral("message"), message}};
    // With no data argument, the "data" key is left out instead of being set to null.
    if (!data.isUndefined())
        body.insert(QStringLiteral("data"), data);
    return json(status, body);
}

TestHttpsServer::TestHttpsServer()
{
    const TlsMaterial tls = ensureTlsMaterial(m_dir.path());
    m_caFile = tls.caFile;
    m_server = new QSslServer(this);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(tls.server);
    config.setPrivateKey(tls.serverKey);
    // Clients are not asked for a certificate.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(config);
    connect(m_server, &QSslServer::pendingConnectionAvailable, this, &TestHttpsServer::onConnection);
    // Port 0 lets the system choose a free port; origin() reads it back from the server.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("test server cannot listen");
}

TestHttpsServer::~TestHttpsServer() = default;

QString TestHttpsServer::origin() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(m_server->serverPort());
}

QString TestHttpsServer::caCertificateFile() const
{
    return m_caFile;
}

void TestHttpsServer::queue(const QByteArray &method, const QString &path, Answer answer)
{
    m_queued[keyOf(method, path)].push_back(std::move(answer));
}

void TestHttpsServer::handle(const QByteArray &method, const QString &path, std::function<Answer(const RecordedRequest &)> handler)
{
    m_handlers.insert(keyOf(method, path), std::move(handler));
}

QList<RecordedRequest> TestHttpsServer::requestsTo(const QString &path) const
{
    QList<RecordedRequest> out;
    for (const RecordedRequest &r : m_requests) {
        if (r.path() == path)
            out << r;
    }
    return out;
}

int TestHttpsServer::heldCount(const QString &path) const
{
    // An empty path counts every held answer.
    return int(std::count_if(m_held.begin(), m_held.end(), [&](const Held &h) { return path.isEmpty() || h.path == path; }));
}

void TestHttpsServer::release(const QString &path)
{
    std::deque<Held> keep;
    std::deque<Held> go;
    // The held list is split and replaced before any sending.
    for (Held &h : m_held)
        (path.isEmpty() || h.path == path ? go : keep).push_back(std::move(h));
    m_held = std::move(keep);
    for (Held &h : go) {
        // Sockets closed while their answer was held are skipped through the QPointer.
        if (h.socket)
            send(h.socket, h.answer);
    }
}

void TestHttpsServer::onConnection()
{
    while (QTcpSocket *next = m_server->nextPendingConnection()) {
        auto *socket = qobject_cast<QSslSocket *>(next);
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QSslSocket::disconnected, this, [this, socket] {
            // Dropping the buffer keeps a later socket at the same address from inheriting stale
            // bytes.
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void TestHttpsServer::onReadable(QSslSocket *socket)
{
    // Reads can split or join requests, so bytes accumulate here and the loop below takes out
    // every complete request.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        // The target is the second space-separated field, query included; path() strips the query
        // later.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        RecordedRequest request;
        request.method = requestLine.value(0);
        request.target = QString::fromUtf8(requestLine.value(1));
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Lines with no colon, or one at position zero, carry no header name and are skipped.
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // The body must be fully buffered; with headerEnd 40 and Content-Length 5 the buffer needs
        // 49 bytes, else parsing waits for more data.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);
        m_requests.append(request);
        respond(socket, request);
        // The request is recorded and answered before the signal fires, so listeners already see
        // it in requests().
        emit requestReceived();
    }
}

Answer TestHttpsServer::answerFor(const RecordedRequest &request)
{
    const QString key = keyOf(request.method, request.path());
    // A handler for the key wins even when answers are queued for it.
    if (const auto handler = m_handlers.constFind(key); handler != m_handlers.constEnd())
        return (*handler)(request);
    auto queued = m_queued.find(key);
    if (queued != m_queued.end() && !queued->empty()) {
        Answer answer = queued->front();
        // The last queued answer is never popped, so queuing A then B yields A, B, B, B.
        if (queued->size() > 1)
            queued->pop_front();
        return answer;
    }
    return Answer::envelope(404, false, QStringLiteral("Not found"));
}

void TestHttpsServer::respond(QSslSocket *socket, const RecordedRequest &request)
{
    const Answer answer = answerFor(request);
    if (answer.hold) {
        m_held.push_back({socket, request.path(), answer});
        return;
    }
    if (answer.delayMs > 0) {
        // A socket closed during the delay is deleted, and the guard then reads null and the send
        // is skipped.
        QPointer<QSslSocket> guard(socket);
        QTimer::singleShot(answer.delayMs, this, [this, guard, answer] {
            if (guard)
                send(guard, answer);
        });
        return;
    }
    send(socket, answer);
}

void TestHttpsServer::send(QSslSocket *socket, const Answer &answer)
{
    if (answer.drop) {
        socket->abort();
        return;
    }
    // Content-Length always comes from the body size, overriding none of the caller's headers.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    for (const auto &[name, value] : answer.headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body;
    socket->write(out);
    socket->flush();
}

bool waitUntil(const std::function<bool()> &cond, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // A short nested loop lets socket and timer events run between checks of cond.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

} // namespace norvak::test
