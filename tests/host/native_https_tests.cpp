// The native request facility: refused addresses never reach the network; allowed ones stream an
// answer, keep cookies across starts in ".cookies", can be cancelled and time out.
#include "host/src/native_https.h"

#include <QTimer>
#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace norvak::host;

namespace {

// A loopback HTTP peer that answers each request with a fixed reply (or never, when hanging).
class Peer : public QObject {
public:
    // listen is called without a port, so the system picks a free loopback port. requests collects
    // the bytes of every connection. A reply is written once the blank line ending the headers has
    // arrived, then the connection is closed. An empty reply means the peer never answers.
    explicit Peer(QByteArray reply) : m_reply(std::move(reply))
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                ++connections;
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    requests += s->readAll();
                    if (!m_reply.isEmpty() && requests.contains("\r\n\r\n")) {
                        s->write(m_reply);
                        s->flush();
                        s->disconnectFromHost();
                    }
                });
            }
        });
    }
    // The port is read back from the server because it was chosen at listen time.
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    int connections = 0;
    QByteArray requests;

private:
    QTcpServer m_server;
    QByteArray m_reply;
};

// QCoro::waitFor runs the event loop until the coroutine finishes, which lets the Peer's slots in
// this same thread answer meanwhile. A null abort pointer means the request cannot be cancelled.
NativeResponse fetch(NativeHttp &http, NativeRequest request, QPointer<AbortController> abort = {})
{
    return QCoro::waitFor(http.fetch(std::move(request), abort));
}

} // namespace

// The allow list covers only api.example.test, so the loopback address must come back refused with
// status 0. Waiting 100 ms gives any stray connection time to reach the peer before connections is
// checked.
TEST(NativeHttps, RefusesAddressesOffTheAllowListWithoutTraffic)
{
    Peer peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    QTemporaryDir dir;
    NativeHttp http(UrlAllowList({QStringLiteral("https://api.example.test/**")}), dir.filePath(QStringLiteral(".cookies")));
    NativeRequest request;
    request.url = QUrl(peer.origin() + QStringLiteral("/api/auth/login"));
    const NativeResponse response = fetch(http, request);
    EXPECT_TRUE(response.refused);
    EXPECT_EQ(response.status, 0);
    QTest::qWait(100);
    EXPECT_EQ(peer.connections, 0);
}

TEST(NativeHttps, AllowedRequestStreamsAndKeepsCookies)
{
    Peer peer("HTTP/1.1 201 Created\r\nContent-Type: application/json\r\n"
              "Set-Cookie: sid=s3cr3t; Path=/; Max-Age=3600; HttpOnly\r\n"
              "Content-Length: 11\r\n\r\n{\"ok\":true}");
    QTemporaryDir dir;
    // Both NativeHttp instances share this cookie file. The inner block ends the first instance
    // before the file's existence and permissions are checked.
    const QString cookies = dir.filePath(QStringLiteral(".cookies"));
    {
        NativeHttp http(UrlAllowList({peer.origin() + QStringLiteral("/**")}), cookies);
        NativeRequest request;
        request.method = "POST";
        request.url = QUrl(peer.origin() + QStringLiteral("/api/auth/login"));
        request.headers = {{"Content-Type", "application/json"}, {"X-Client", "desktop"}};
        request.body = "{\"email\":\"a@b.test\"}";
        const NativeResponse response = fetch(http, request);
        ASSERT_TRUE(response.error.isEmpty()) << response.error.toStdString();
        EXPECT_EQ(response.status, 201);
        EXPECT_EQ(response.body, QByteArray("{\"ok\":true}"));
        // The header is looked up by its lowercase name even though the peer sent "Content-Type".
        EXPECT_EQ(response.header("content-type"), QByteArray("application/json"));
        EXPECT_TRUE(peer.requests.startsWith("POST /api/auth/login HTTP/1.1"));
        EXPECT_TRUE(peer.requests.contains("X-Client: desktop"));
    }
    ASSERT_TRUE(QFile::exists(cookies));
    // The cookie file must be readable by neither group nor others, since it holds the session
    // cookie.
    EXPECT_EQ(QFile(cookies).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions{});

    // A new start sends the kept cookie.
    peer.requests.clear();
    // A fresh instance on the same file stands for a new start: only the file can carry the cookie
    // over.
    NativeHttp again(UrlAllowList({peer.origin() + QStringLiteral("/**")}), cookies);
    NativeRequest request;
    request.url = QUrl(peer.origin() + QStringLiteral("/api/auth/refresh"));
    EXPECT_EQ(fetch(again, request).status, 201);
    EXPECT_TRUE(peer.requests.contains("Cookie: sid=s3cr3t")) << peer.requests.toStdString();
}

// The silent peer accepts connections but never replies, so only the timeout or the abort can end
// each request. With a 300 ms limit, the response must be marked timedOut and carry an error text.
TEST(NativeHttps, CancelAndTimeout)
{
    Peer silent(QByteArray{}); // accepts and never answers
    QTemporaryDir dir;
    NativeHttp http(UrlAllowList({silent.origin() + QStringLiteral("/**")}), dir.filePath(QStringLiteral(".cookies")));

    NativeRequest request;
    request.url = QUrl(silent.origin() + QStringLiteral("/slow"));
    request.timeoutMs = 300;
    NativeResponse timedOut = fetch(http, request);
    EXPECT_TRUE(timedOut.timedOut);
    EXPECT_FALSE(timedOut.error.isEmpty());

    request.timeoutMs = 0;
    AbortController abort;
    // The abort fires 100 ms later from the event loop that waitFor runs; the response must come
    // back marked cancelled with status 0.
    QTimer::singleShot(100, &abort, &AbortController::abort);
    NativeResponse cancelled = fetch(http, request, &abort);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.status, 0);
}

int main(int argc, char **argv)
{
    // The QCoreApplication must exist before the tests run, because the peers and requests rely on
    // its event loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
