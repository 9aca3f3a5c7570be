// The realtime channel against norvak-service's "/ws" over TLS: authentication with a signed-in
// user's token, a pushed notification, and the switch to another user's token on one connection.
#include "app/core/realtime/socket_client.h"
#include "host/src/host.h"
#include "realtime.h"
#include "service.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace norvak::test {
namespace {

// Spins a local event loop in 2 ms slices until the condition holds or timeoutMs passes, so real
// sockets and network replies are processed meanwhile. It returns the condition's final value, so
// a wait that ran out still passes if the condition became true in the last slice. A condition
// that is always false turns it into a plain pause of timeoutMs.
bool waitReal(const std::function<bool()> &condition, int timeoutMs = 8000)
{
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    // The deadline is only checked between slices, so a wait can overrun timeoutMs by one slice
    // plus whatever its handlers take.
    while (!condition() && deadline.isActive()) {
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return condition();
}

class ServiceRealtimeTest : public ::testing::Test {
protected:
    // Port 0 for both listeners lets the service pick free ports. The service's CA file is trusted
    // before any request, so its TLS endpoints can be reached, and ASSERT stops SetUp when that
    // fails.
    void SetUp() override
    {
        ServiceConfig c;
        c.dataDir = dir.path();
        c.apiPort = 0;
        c.sitePort = 0;
        c.passwordIterations = 1000;
        c.seed = QStringLiteral(NORVAK_TEST_SEED);
        service = std::make_unique<NorvakService>(c);
        service->start();
        QString error;
        ASSERT_TRUE(host::trustExtraCertificate(service->caFile(), &error)) << error.toStdString();
    }

    // Blocks on waitReal until the reply finishes and returns its body parsed as a JSON object; a
    // body that is not an object gives an empty one. The bearer header is added only when a token
    // is given.
    QJsonObject call(const QByteArray &method, const QString &path, const QJsonObject &body, const QString &token = {})
    {
        QNetworkRequest request{QUrl(service->apiOrigin() + QStringLiteral("/api") + path)};
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("x-client-platform", "desktop");
        request.setRawHeader("x-organization-id", "1");
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        QNetworkReply *reply = network.sendCustomRequest(request, method, QJsonDocument(body).toJson(QJsonDocument::Compact));
        waitReal([reply] { return reply->isFinished(); });
        const QJsonObject out = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return out;
    }
    // A failed login yields an empty string, because the missing data.accessToken reads as empty;
    // callers assert on that.
    QString signIn(const QString &credential)
    {
        return call("POST", QStringLiteral("/auth/login"),
                    {{"credential", credential}, {"password", "Dogru.Sifre1"}, {"audience", "APP"}})
            .value("data").toObject().value("accessToken").toString();
    }

    // Members are destroyed in reverse order, so the service goes before the temporary data
    // directory it was given.
    QTemporaryDir dir;
    std::unique_ptr<NorvakService> service;
    QNetworkAccessManager network;
};

TEST_F(ServiceRealtimeTest, AuthenticatesReceivesNotificationsAndSwitchesUsers)
{
    const QString ayse = signIn(QStringLiteral("ayse@a.example"));
    ASSERT_FALSE(ayse.isEmpty());
    core::ManualTimers timers;
    core::SocketSettings settings;
    settings.url = service->wsUrl();
    settings.token = ayse;
    core::SocketClient client(settings, timers);
    QStringList titles;
    // sub is kept for the whole test; titles collects the title of each notification:created frame
    // in arrival order.
    auto sub = client.onMessage(QStringLiteral("notification:created"), [&](const core::SocketFrame &f) {
        titles << f.payload.toObject().value("title").toString();
    });
    bool done = false;
    QString failure;
    // The lambda takes the objects as parameters rather than captures, so the coroutine frame
    // holds its own references, which stay valid after the temporary lambda is gone; done and
    // failure report its end to the wait below.
    [](core::SocketClient &c, bool &d, QString &f) -> QCoro::Task<void> {
        try {
            co_await c.connect();
        } catch (const core::SocketError &e) {
            f = e.message();
        }
        d = true;
    }(client, done, failure);
    // The connect coroutine must finish without a SocketError, leaving the client authenticated as
    // the user the service returned.
    ASSERT_TRUE(waitReal([&] { return done; }));
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    EXPECT_EQ(client.getState(), core::SocketState::Authenticated);
    EXPECT_EQ(client.getUser().name, QStringLiteral("Ayşe"));

    // Sent with the first user's token and no userIds; it is expected to reach this client, which
    // is signed in as that user.
    call("POST", QStringLiteral("/notifications/send-multichannel"), {{"title", "Yeni dava açıldı"}, {"message", "2026/5 E."}}, ayse);
    ASSERT_TRUE(waitReal([&] { return titles.size() == 1; }));
    EXPECT_EQ(titles.first(), QStringLiteral("Yeni dava açıldı"));

    const QString can = signIn(QStringLiteral("can@a.example"));
    // The token is switched on the live connection; the waits require the client to be
    // authenticated as the second user and the service to count exactly one connection, so no
    // extra connection is left open.
    client.replaceAuthToken(can);
    ASSERT_TRUE(waitReal([&] { return client.getState() == core::SocketState::Authenticated && client.getUser().name == QStringLiteral("Can"); }));
    ASSERT_TRUE(waitReal([&] { return service->context().realtime->connectionCount() == 1; }))
        << "connections: " << service->context().realtime->connectionCount();

    // Ayşe's notifications no longer reach this connection; Can's do.
    call("POST", QStringLiteral("/notifications/send-multichannel"), {{"title", "Ayşe için"}, {"message", "x"}}, ayse);
    // userIds addresses the second user by the id the client now reports, while the call just
    // before leaves userIds out.
    call("POST", QStringLiteral("/notifications/send-multichannel"),
         {{"title", "Can için"}, {"message", "y"}, {"userIds", QJsonArray{client.getUser().id}}}, ayse);
    // After two titles arrive, a 100 ms pause gives any wrongly delivered extra notification time
    // to land before the exact list is compared.
    ASSERT_TRUE(waitReal([&] { return titles.size() >= 2; }));
    waitReal([] { return false; }, 100);
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Yeni dava açıldı"), QStringLiteral("Can için")}));
}

} // namespace
} // namespace norvak::test
