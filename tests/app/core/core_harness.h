/*
 * Builds the application core the way the program connects it, pointed at the test HTTPS peer: a
 * file store in a temporary directory, the active office, the session, localization, the
 * refresh-token holder, the endpoints, native HTTPS, the API client and the desktop sign-in. The
 * session renews through the sign-in object, and every notice posted on the bus is collected for
 * the tests. Token helpers make unsigned JWT-shaped strings, and await runs the event loop until a
 * task ends, rethrowing its error.
 */
#pragma once
// The application core wired as the program wires it, against the scriptable test peer over real
// TLS, with manual timers and a recording credential store.
#include "app/core/api/api_client.h"
#include "app/core/async/completion.h"
#include "app/core/i18n/localization.h"
#include "app/core/notices.h"
#include "app/core/offices/active_office.h"
#include "app/core/session/session.h"
#include "app/core/session/session_events.h"
#include "app/core/signin/desktop_auth.h"
#include "app/core/signin/refresh_token_holder.h"
#include "app/core/store/event_bus.h"
#include "app/core/store/persistent_store.h"
#include "app/core/timers.h"
#include "host/src/allow_list.h"
#include "host/src/host.h"
#include "host/src/native_https.h"
#include "tests/support/test_https_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

namespace norvak::test {

// "header.payload.signature" with the given claims (the signature is never checked by the client).
inline QString makeToken(const QJsonObject &claims)
{
    // Base64url without padding, as JWT segments use.
    auto part = [](const QByteArray &bytes) {
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    // The header and signature segments are fixed; only the claims vary.
    return QString::fromLatin1(part(R"({"alg":"HS256","typ":"JWT"})") + '.'
                               + part(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + ".c2lnbmF0dXJl");
}

// A usable token of a user and sign-in session.
inline QString userToken(int userId, const QString &session = QStringLiteral("s1"), const QJsonArray &permissions = {},
                         const QString &marker = {})
{
    // Both a numeric id and a string sub carry the user; sid carries the sign-in session.
    QJsonObject claims{{"id", userId},        {"sub", QString::number(userId)}, {"sid", session},
                       {"email", "avukat@buro.test"}, {"roles", QJsonArray{"USER"}}, {"permissions", permissions}};
    // The jti marker lets two tokens of the same user and session differ, as the renewal tests
    // need to tell the old token from the new.
    if (!marker.isEmpty())
        claims.insert(QStringLiteral("jti"), marker);
    return makeToken(claims);
}

// Credential store in memory that records every command in order.
class RecordingCredentialStore final : public core::CredentialStore {
public:
    // Each command adds its name to the log before acting, so tests can check the order of store,
    // load and clear.
    QCoro::Task<host::SessionStoreResult> store(QString token) override
    {
        log << QStringLiteral("store");
        value = token;
        co_return host::SessionStoreResult{};
    }
    QCoro::Task<host::SessionStoreResult> load() override
    {
        log << QStringLiteral("load");
        // Hands back whatever was last stored, or nothing after clear.
        co_return host::SessionStoreResult{{}, value};
    }
    QCoro::Task<host::SessionStoreResult> clear() override
    {
        log << QStringLiteral("clear");
        value.reset();
        co_return host::SessionStoreResult{};
    }
    std::optional<QString> value;
    QStringList log;
};

// Runs the event loop until the task ends and returns its value or rethrows its error. (Not
// QCoro::waitFor: a task that throws would keep it waiting forever.)
template<class T>
T await(QCoro::Task<T> task)
{
    // A task that throws ends its outcome, so the wait stops and result() rethrows the error to
    // the caller.
    const auto run = core::SharedOutcome<T>::start(std::move(task));
    // After 30 s a task still running is reported as an error instead of blocking the test.
    if (!waitUntil([&] { return run.isDone(); }, 30000))
        throw std::runtime_error("the task did not finish");
    return run.result();
}

// Gives a void task a value, so the templated await can run it.
inline QCoro::Task<bool> finished(QCoro::Task<void> task)
{
    co_await std::move(task);
    co_return true;
}

inline void await(QCoro::Task<void> task)
{
    await(finished(std::move(task)));
}

// Members are built in declaration order, not initializer order: dir comes before store (which
// uses its path) and recording before holder (which points at it). Moving a member can hand a
// dependency to something not yet built.
struct CoreHarness {
    // origin/caFile: another service than the scriptable peer (the stand-in service).
    explicit CoreHarness(core::CredentialStore *credentials = nullptr, const QString &origin = {}, const QString &caFile = {})
        : store(core::PersistentStore::fileIn(dir.path())),
          office(store, bus),
          session(store, bus, office, timers),
          texts(store, assets()),
          holder(credentials ? credentials : &recording)
    {
        // Filled by trustExtraCertificate when trust fails; it is not read afterwards.
        QString error;
        // Trusts the peer's test CA unless another service's CA file is given.
        host::trustExtraCertificate(caFile.isEmpty() ? server.caCertificateFile() : caFile, &error);
        // Starts from the compiled settings and overrides only the server address, the API prefix
        // and the public site.
        deployment = host::compiledDeployment();
        deployment.serverUrl = origin.isEmpty() ? server.origin() : origin;
        deployment.apiPrefix = QStringLiteral("/api");
        deployment.publicSiteUrl = QStringLiteral("https://site.norvak.test");
        endpoints = std::make_unique<core::Endpoints>(deployment);
        // The allow list comes from the adjusted deployment, so it covers the test origin; cookies
        // are kept in the temporary directory.
        nativeHttp = std::make_unique<host::NativeHttp>(host::nativeRequestAllowList(deployment), dir.filePath(QStringLiteral(".cookies")));
        // The API client gets the session, office, texts, timers and bus, which is how it reads
        // tokens and language and waits on the manual clock.
        api = std::make_unique<core::ApiClient>(core::ApiClient::Dependencies{*endpoints, &network, &session, &office, &texts, &timers, &bus});
        auth = std::make_unique<core::DesktopAuth>(*endpoints, nativeHttp.get(), holder);
        // Links renewal after both objects exist; the session renews through the sign-in object.
        session.setRenewal(auth.get());
        // Every notice posted on the bus is kept in arrival order while the subscription lives.
        noticeSubscription = bus.subscribe<core::NoticeRequested>([this](const core::NoticeRequested &n) { notices << n; });
    }

    static const host::AssetStore &assets()
    {
        // Built once and shared by every harness in the test run.
        static const host::AssetStore a(host::builtInAssets());
        return a;
    }

    // The renewal answer of the service: a new pair of tokens.
    static Answer renewed(const QString &access, const QString &refresh)
    {
        return Answer::envelope(200, true, QStringLiteral("Oturum yenilendi."),
                                QJsonObject{{"accessToken", access}, {"refreshToken", refresh}});
    }

    QStringList noticeTexts() const
    {
        QStringList out;
        for (const auto &n : notices)
            out << n.text;
        return out;
    }

    // Declared first, so the peer is built before the rest and destroyed after it.
    TestHttpsServer server;
    QTemporaryDir dir;
    core::EventBus bus;
    core::ManualTimers timers;
    // A store kept in a file inside the temporary directory.
    core::PersistentStore store;
    core::ActiveOffice office;
    core::Session session;
    core::Localization texts;
    RecordingCredentialStore recording;
    // Uses the recording store unless the constructor was given one.
    core::RefreshTokenHolder holder;
    host::DeploymentSettings deployment;
    std::unique_ptr<core::Endpoints> endpoints;
    QNetworkAccessManager network;
    std::unique_ptr<host::NativeHttp> nativeHttp;
    std::unique_ptr<core::ApiClient> api;
    std::unique_ptr<core::DesktopAuth> auth;
    // Notices in the order they were posted; see noticeTexts for just their text.
    QList<core::NoticeRequested> notices;
    core::Subscription noticeSubscription;
};

} // namespace norvak::test
