// The desktop sign-in bridge over real TLS: the exact request, the answer checks, renewal outcomes
// and what they do to the refresh token and the session, the credential-store write order, incoming
// sign-in callbacks and the browser sign-in start.
#include "app/core/signin/browser_sign_in.h"
#include "app/core/signin/sign_in_callbacks.h"
#include "core_harness.h"
#include "host/src/deep_links.h"
#include "host/src/system_browser.h"
#include "qt_printers.h"

#include <QCoroTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace norvak;
using namespace norvak::core;
using namespace norvak::test;

namespace {

// Paths as the server records them, with the "/api" prefix that the calls below leave out.
const QString kLogin = QStringLiteral("/api/auth/login");
const QString kRefresh = QStringLiteral("/api/auth/refresh");
const QString kExchange = QStringLiteral("/api/auth/native/oauth/exchange");

// Runs the task to completion and returns what it threw, or null on success, so tests can compare
// failure messages without try blocks.
template<class T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// A null pointer gives an empty string; otherwise the std::exception text, read as UTF-8.
QString messageOf(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// 24 characters, inside the 20 to 200 range the callback checks below accept.
const QString kCode = QStringLiteral("c0de-c0de-c0de-c0de-c0de"); // 24 characters

} // namespace

TEST(DesktopSignIn, SendsExactlyTheDesktopHeadersAndNormalisedCredential)
{
    CoreHarness h;
    // A session and an active organization are set on purpose, so the header checks prove that the
    // login request leaves out Authorization and x-organization-id anyway.
    h.session.startSession(userToken(1));
    h.office.setActiveOrganizationId(3);
    h.server.queue("POST", kLogin, Answer::envelope(200, true, QStringLiteral("Giriş başarılı"),
                                                    QJsonObject{{"accessToken", userToken(5)}, {"refreshToken", "r-1"}}));
    const DesktopAuthResponse response = await(h.auth->signIn(QJsonObject{{"credential", "  Avukat@Buro.TEST "}, {"password", "Gizli123"}, {"audience", "APP"}}));
    EXPECT_TRUE(response.success());
    EXPECT_EQ(response.httpStatus, 200);

    ASSERT_EQ(h.server.count(kLogin), 1);
    const RecordedRequest r = h.server.requestsTo(kLogin).first();
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("x-client-platform"), "desktop");
    EXPECT_TRUE(r.hasHeader("Origin"));
    // The Origin header is sent, but with an empty value.
    EXPECT_EQ(r.header("Origin"), "");
    // (Qt's HTTP stack adds the system locale's own "Accept-Language" to every request it sends;
    // the client's language setting is not sent here.)
    for (const char *absent : {"Authorization", "x-organization-id"})
        EXPECT_FALSE(r.hasHeader(absent)) << absent;
    EXPECT_EQ(r.json(), (QJsonObject{{"credential", "avukat@buro.test"}, {"password", "Gizli123"}, {"audience", "APP"}}));

    // A user name keeps its case; the portal audience goes to the portal sign-in without audience.
    h.server.queue("POST", QStringLiteral("/api/auth/portal/login"),
                   Answer::envelope(401, false, QStringLiteral("Invalid credentials.")));
    const DesktopAuthResponse portal = await(h.auth->signIn(QJsonObject{{"credential", " AyseK "}, {"password", "x"}, {"audience", "PORTAL"}}));
    EXPECT_FALSE(portal.success());
    // A refused sign-in comes back as a response with its status rather than as a thrown error.
    EXPECT_EQ(portal.httpStatus, 401); // a refused sign-in is an answer, not a failure
    // " AyseK " is only trimmed, not lowercased, and the audience field is dropped for the portal
    // route.
    EXPECT_EQ(h.server.requestsTo(QStringLiteral("/api/auth/portal/login")).first().json(),
              (QJsonObject{{"credential", "AyseK"}, {"password", "x"}}));
}

TEST(DesktopSignIn, AnswerChecks)
{
    CoreHarness h;
    Answer garbage;
    garbage.status = 200;
    garbage.body = "<html>";
    h.server.queue("POST", kLogin, garbage);
    // A body that is not JSON gives the unreadable message, with the status in parentheses; the
    // path works without its leading slash.
    EXPECT_EQ(messageOf(failureOf(h.auth->desktopAuthPost(QStringLiteral("auth/login"), {}))),
              QStringLiteral("Desktop authentication returned an unreadable response (200)."));
    h.server.clearRecord();
    // JSON that is not an envelope gives the invalid-response message instead.
    h.server.handle("POST", kLogin, [](const RecordedRequest &) { return Answer::json(502, QJsonObject{{"error", "x"}}); });
    EXPECT_EQ(messageOf(failureOf(h.auth->desktopAuthPost(QStringLiteral("/auth/login"), {}))),
              QStringLiteral("Desktop authentication returned an invalid response (502)."));
    h.server.handle("POST", kLogin, [](const RecordedRequest &) { return Answer::envelope(429, false, QStringLiteral("Çok fazla deneme")); });
    // A well-formed failure envelope throws DesktopAuthHttpError, carrying the HTTP status and the
    // server's own message text.
    try {
        await(h.auth->desktopAuthPost(QStringLiteral("/auth/login"), {}));
        ADD_FAILURE();
    } catch (const DesktopAuthHttpError &e) {
        EXPECT_EQ(e.status(), 429);
        EXPECT_EQ(e.message(), QStringLiteral("Çok fazla deneme"));
    }
    // A sign-in that succeeds without a refresh token keeps nothing.
    h.server.handle("POST", kLogin, [](const RecordedRequest &) {
        return Answer::envelope(200, true, QStringLiteral("ok"), QJsonObject{{"accessToken", "a.b.c"}});
    });
    const DesktopAuthResponse noRefresh = await(h.auth->signIn(QJsonObject{{"credential", "x"}, {"password", "y"}}));
    // A missing refresh token turns a server success into a failed response with a user-facing
    // message, instead of a thrown error.
    EXPECT_FALSE(noRefresh.success());
    EXPECT_EQ(noRefresh.envelope.value("message").toString(), QStringLiteral("Desktop login did not return a refresh token."));
    EXPECT_TRUE(noRefresh.envelope.value("showToUser").toBool());
}

TEST(DesktopSignIn, RefusesAnythingButCredentialFreeHttpsBeforeAnyTraffic)
{
    // Plain http and https with user info in the URL are both refused.
    for (const QString &server : {QStringLiteral("http://127.0.0.1:9"), QStringLiteral("https://user:pw@127.0.0.1:9")}) {
        CoreHarness h;
        // A holder with no credential store is enough, since no request is ever sent.
        RefreshTokenHolder holder(nullptr);
        host::DeploymentSettings settings = h.deployment;
        settings.serverUrl = server;
        DesktopAuth auth(Endpoints(settings), h.nativeHttp.get(), holder);
        EXPECT_EQ(messageOf(failureOf(auth.desktopAuthPost(QStringLiteral("/auth/login"), {}))),
                  QStringLiteral("Desktop authentication requires a credential-free HTTPS endpoint."));
        // No request was recorded, so the check runs before any connection is made.
        EXPECT_TRUE(h.server.requests().isEmpty());
    }
}

TEST(DesktopSignIn, RenewalOutcomes)
{
    struct Case {
        const char *name;
        Answer answer;
        RenewalStatus status;
        bool refreshTokenKept;
        bool sessionKept;
    };
    // Case fields in order: name, server answer, expected status, refresh token kept, session
    // kept. Only 401 and 403 are final failures that drop both; server errors, unusable answers
    // and dropped connections are transient and keep both.
    const Case cases[] = {
        {"401 with an envelope", Answer::envelope(401, false, QStringLiteral("Oturum yenilenemedi.")), RenewalStatus::Failed, false, false},
        {"403", Answer::envelope(403, false, QStringLiteral("Yasak")), RenewalStatus::Failed, false, false},
        {"503", Answer::envelope(503, false, QStringLiteral("Bakımda")), RenewalStatus::TransientFailure, true, true},
        {"success without refreshToken", Answer::envelope(200, true, QStringLiteral("ok"), QJsonObject{{"accessToken", userToken(5, "s1", {}, "n")}}),
         RenewalStatus::TransientFailure, true, true},
        {"unreadable", Answer{200, {}, "not json", false, 0, false}, RenewalStatus::TransientFailure, true, true},
        {"dropped connection", Answer{200, {}, {}, false, 0, true}, RenewalStatus::TransientFailure, true, true},
        {"renewed", CoreHarness::renewed(userToken(5, "s1", {}, "n"), QStringLiteral("r-2")), RenewalStatus::Refreshed, true, true},
    };
    for (const Case &c : cases) {
        CoreHarness h;
        h.holder.setRefreshToken(QStringLiteral("r-1"));
        h.session.startSession(userToken(5, "s1"));
        h.server.queue("POST", kRefresh, c.answer);
        const RenewalOutcome outcome = await(h.session.refreshSessionOnce());
        // Lets any store or clear triggered by the outcome finish before checking the recording
        // store.
        await(h.holder.writesFinished());
        EXPECT_EQ(outcome.status, c.status) << c.name;
        EXPECT_EQ(h.holder.heldToken().has_value(), c.refreshTokenKept) << c.name;
        // The harness's recording store must match the holder: dropped in memory means cleared in
        // the store too.
        EXPECT_EQ(h.recording.value.has_value(), c.refreshTokenKept) << c.name; // the credential store follows
        EXPECT_EQ(h.session.getAccessToken().has_value(), c.sessionKept) << c.name;
        // Every case sent the held token r-1 exactly as set.
        EXPECT_EQ(h.server.requestsTo(kRefresh).value(0).json().value("refreshToken").toString(), QStringLiteral("r-1")) << c.name;
    }
}

TEST(DesktopSignIn, RenewalLoadsTheStoredTokenAndRotatesIt)
{
    CoreHarness h;
    // The surrounding spaces must be trimmed before the token is sent, and the log must show one
    // load followed by the store of the rotated token.
    h.recording.value = QStringLiteral("  stored-token  ");
    h.session.startSession(userToken(5, "s1"));
    h.server.queue("POST", kRefresh, CoreHarness::renewed(userToken(5, "s1", {}, "n"), QStringLiteral("r-2")));
    EXPECT_EQ(await(h.session.refreshAccessToken()), userToken(5, "s1", {}, "n"));
    await(h.holder.writesFinished());
    EXPECT_EQ(h.server.requestsTo(kRefresh).first().json().value("refreshToken").toString(), QStringLiteral("stored-token"));
    EXPECT_EQ(h.recording.value, QStringLiteral("r-2"));
    EXPECT_EQ(h.recording.log, (QStringList{"load", "store"}));
}

TEST(RefreshTokenHolder, WritesGoOutInCallOrderAndGenerationGuardsRotation)
{
    // A store whose writes take a while: the clear still lands after the store.
    struct SlowStore final : CredentialStore {
        // Logs the call at once but sets the value only after a suspension, so a later write could
        // overtake this one unless the holder waits for it.
        QCoro::Task<host::SessionStoreResult> store(QString token) override
        {
            log << QStringLiteral("store:") + token;
            co_await QCoro::sleepFor(std::chrono::milliseconds(0)); // the write finishes in a later turn
            value = token;
            co_return host::SessionStoreResult{};
        }
        QCoro::Task<host::SessionStoreResult> load() override
        {
            log << QStringLiteral("load");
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
    } store;
    RefreshTokenHolder holder(&store);
    // The padded " r-1 " is stored trimmed, as "r-1".
    holder.setRefreshToken(QStringLiteral(" r-1 "));
    holder.forgetRefreshToken();
    holder.setRefreshToken(QStringLiteral("r-2"));
    await(holder.writesFinished());
    EXPECT_EQ(store.log, (QStringList{"store:r-1", "clear", "store:r-2"}));
    EXPECT_EQ(store.value, QStringLiteral("r-2"));

    const quint64 generation = holder.generation();
    // Rotation needs the held token, the current generation and a non-blank new token; each of the
    // first three calls fails on exactly one of these.
    EXPECT_FALSE(holder.rotateRefreshToken(QStringLiteral("r-1"), generation, QStringLiteral("r-3"))); // not the held one
    EXPECT_FALSE(holder.rotateRefreshToken(QStringLiteral("r-2"), generation - 1, QStringLiteral("r-3")));
    EXPECT_FALSE(holder.rotateRefreshToken(QStringLiteral("r-2"), generation, QStringLiteral("  ")));
    EXPECT_TRUE(holder.rotateRefreshToken(QStringLiteral("r-2"), generation, QStringLiteral("r-3")));
    // A successful rotation raises the generation by one, so a rotation still holding the old
    // generation is refused afterwards.
    EXPECT_EQ(holder.generation(), generation + 1);
    await(holder.writesFinished());

    // Another start finds the stored token once, and raises the generation for it.
    RefreshTokenHolder next(&store);
    const quint64 before = next.generation();
    EXPECT_EQ(await(next.getRefreshToken()), QStringLiteral("r-3"));
    EXPECT_EQ(next.generation(), before + 1);
    EXPECT_EQ(await(next.getRefreshToken()), QStringLiteral("r-3"));
    EXPECT_EQ(store.log.count(QStringLiteral("load")), 1);
}

namespace {

// Wires SignInCallbacks to the harness's auth, session and event bus, and records the path of each
// navigation request; the subscription is kept as a member for the harness's lifetime.
struct CallbackHarness : CoreHarness {
    CallbackHarness() : callbacks(*auth, session, bus)
    {
        navigation = bus.subscribe<NavigationRequested>([this](const NavigationRequested &n) { paths << n.path; });
    }
    void answerExchange(const QString &access, const QString &refresh)
    {
        // A standing handler rather than a queued answer, so every exchange gets the same tokens
        // however many arrive.
        server.handle("POST", kExchange, [=](const RecordedRequest &) {
            return Answer::envelope(200, true, QStringLiteral("Giriş başarılı"), QJsonObject{{"accessToken", access}, {"refreshToken", refresh}});
        });
    }
    SignInCallbacks callbacks;
    QStringList paths;
    Subscription navigation;
};

QString callback(const QString &query)
{
    return QStringLiteral("norvak://auth/callback?") + query;
}

} // namespace

// Code length must be 20 to 200 characters (19 and 201 fail). Any extra or repeated parameter, a
// fragment, user info, another path or another scheme also rejects the link.
TEST(SignInCallbacks, OnlyAWellFormedCallbackIsExchanged)
{
    struct Case {
        QString url;
        bool isCallback;
    } cases[] = {
        {callback("code=" + kCode), true},
        {callback("code=" + QString(20, u'a')), true},
        {callback("code=" + QString(19, u'a')), false},
        {callback("code=" + QString(201, u'a')), false},
        {callback("code=" + kCode + "&state=x"), false},
        {callback("code=" + kCode + "&code=" + kCode), false},
        {callback("code=" + kCode) + "#frag", false},
        {"norvak://user@auth/callback?code=" + kCode, false},
        {"norvak://auth/other?code=" + kCode, false},
        {"https://auth/callback?code=" + kCode, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(signInCallbackCode(QUrl(c.url, QUrl::StrictMode)).has_value(), c.isCallback) << c.url.toStdString();

    CallbackHarness h;
    // A pending verifier and an exchange answer are set up, so the rejections below cannot come
    // from a missing sign-in or a server refusal.
    h.holder.setPendingVerifier(QStringLiteral("v").repeated(43));
    h.answerExchange(userToken(5), QStringLiteral("r-1"));
    for (const Case &c : cases) {
        if (!c.isCallback) {
            EXPECT_FALSE(await(h.callbacks.processUrl(c.url))) << c.url.toStdString();
        }
    }
    EXPECT_EQ(h.server.count(kExchange), 0);
    // Malformed links are dropped quietly: no request and no notice.
    EXPECT_TRUE(h.notices.isEmpty()); // ignored, not failed
}

TEST(SignInCallbacks, TheSameCallbackTwiceExchangesOnce)
{
    CallbackHarness h;
    const QString verifier = makeProofKey().verifier;
    h.holder.setPendingVerifier(verifier);
    h.answerExchange(userToken(5), QStringLiteral("r-1"));
    const QString url = callback("code=" + kCode);

    // Delivered twice at once (the second waits for the first) and once more later.
    auto first = SharedOutcome<bool>::start(h.callbacks.processUrl(url));
    auto second = SharedOutcome<bool>::start(h.callbacks.processUrl(url));
    EXPECT_TRUE(await(first.wait()));
    EXPECT_TRUE(await(second.wait()));
    // The unparsable entry is skipped, and the already handled link still reports true without
    // another exchange.
    EXPECT_TRUE(await(h.callbacks.processUrls({QStringLiteral("not a url at all"), url})));
    await(h.holder.writesFinished());

    EXPECT_EQ(h.server.count(kExchange), 1);
    EXPECT_EQ(h.server.requestsTo(kExchange).first().json(), (QJsonObject{{"code", kCode}, {"codeVerifier", verifier}}));
    EXPECT_EQ(h.session.getAccessToken(), userToken(5));
    // Revision 1: the session was started once, not once per delivery.
    EXPECT_EQ(h.session.revision(), 1u);
    EXPECT_EQ(h.recording.value, QStringLiteral("r-1"));
    // The verifier is consumed by the successful exchange, and the app navigates to "/app" only
    // once.
    EXPECT_EQ(h.holder.pendingVerifier(), std::nullopt);
    EXPECT_EQ(h.paths, QStringList{QStringLiteral("/app")});
}

TEST(SignInCallbacks, WithoutABrowserSignInStartedHereShowsTheFailureNotice)
{
    CallbackHarness h;
    h.answerExchange(userToken(5), QStringLiteral("r-1"));
    EXPECT_FALSE(await(h.callbacks.processUrl(callback("code=" + kCode))));
    // With no pending verifier, the link is refused before any request and the transfer-failed
    // notice is shown.
    EXPECT_EQ(h.noticeTexts(), QStringList{kSignInTransferFailedNotice});
    EXPECT_EQ(h.server.count(kExchange), 0);
    EXPECT_EQ(h.session.getAccessToken(), std::nullopt);
    EXPECT_EQ(h.session.revision(), 0u);

    // A refused exchange shows it too and keeps the pending sign-in.
    h.holder.setPendingVerifier(QStringLiteral("v").repeated(43));
    h.server.handle("POST", kExchange, [](const RecordedRequest &) {
        return Answer::envelope(400, false, QStringLiteral("Giriş kodu geçersiz veya süresi dolmuş."));
    });
    EXPECT_FALSE(await(h.callbacks.processUrl(callback("code=" + kCode))));
    EXPECT_EQ(h.notices.size(), 2);
    EXPECT_TRUE(h.holder.pendingVerifier().has_value());
}

TEST(SignInCallbacks, FollowsTheHostsDeepLinks)
{
    CallbackHarness h;
    // The deep-link source is given this start's own link as current, so starting the callbacks
    // handles it at once.
    h.holder.setPendingVerifier(QStringLiteral("v").repeated(43));
    h.answerExchange(userToken(5), QStringLiteral("r-1"));
    host::DeepLinks links({QStringLiteral("norvak")});
    links.setCurrent(callback("code=" + kCode)); // the start's own link
    h.callbacks.start(links);
    ASSERT_TRUE(waitUntil([&] { return h.session.getAccessToken().has_value(); }));
    // A new verifier is needed because the first exchange consumed the previous one.
    h.holder.setPendingVerifier(QStringLiteral("w").repeated(43));
    // Codes of 30 and 31 characters are valid and differ from the first, so only a duplicate check
    // could skip them.
    links.handleSecondStart({QStringLiteral("norvak"), callback("code=" + QString(30, u'z'))});
    ASSERT_TRUE(waitUntil([&] { return h.server.count(kExchange) == 2; }));
    h.callbacks.stop();
    links.handleSecondStart({QStringLiteral("norvak"), callback("code=" + QString(31, u'z'))});
    // Gives a delivery a chance to run before checking that the stopped callbacks made no third
    // exchange.
    QCoreApplication::processEvents();
    EXPECT_EQ(h.server.count(kExchange), 2);
}

TEST(BrowserSignIn, OpensTheServiceSignInPageWithAProofKey)
{
    CoreHarness h;
    QList<QUrl> opened;
    // The fake opener records each URL and reports success; the allow list comes from the harness
    // deployment.
    host::SystemBrowser browser(host::browserAllowList(h.deployment), [&](const QUrl &url) {
        opened << url;
        return true;
    });
    ASSERT_TRUE(startBrowserSignIn(*h.endpoints, h.holder, browser));
    ASSERT_EQ(opened.size(), 1);
    const QUrl url = opened.first();
    EXPECT_EQ(url.toString(QUrl::RemoveQuery), h.server.origin() + QStringLiteral("/api/auth/native/oauth/start"));
    const QUrlQuery query(url);
    const std::optional<QString> verifier = h.holder.pendingVerifier();
    ASSERT_TRUE(verifier);
    // A 43-character verifier, stored as pending, whose S256 challenge is the one sent in the
    // query.
    EXPECT_EQ(verifier->size(), 43);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge")), proofKeyChallenge(*verifier));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    // RFC 7636 appendix B.
    EXPECT_EQ(proofKeyChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    // Two fresh proof keys differ, so each sign-in gets its own verifier.
    EXPECT_NE(makeProofKey().verifier, makeProofKey().verifier);

    host::SystemBrowser refusing(host::browserAllowList(h.deployment), [](const QUrl &) { return false; });
    // When the browser refuses to open, the start fails and the pending verifier is cleared, so a
    // later callback cannot be exchanged with it.
    EXPECT_FALSE(startBrowserSignIn(*h.endpoints, h.holder, refusing));
    EXPECT_EQ(h.holder.pendingVerifier(), std::nullopt);
}
