// The API client against the scriptable HTTPS peer: headers, renewal shared by concurrent 401s,
// sign-out during a renewal, the one transient retry and its wait, time-outs and the
// session-expired notice. Time moves only when a test advances the manual timers.
#include "app/core/api/envelope.h"
#include "app/core/api/public_paths.h"
#include "app/core/async/completion.h"
#include "core_harness.h"
#include "qt_printers.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace norvak;
using namespace norvak::core;
using namespace norvak::test;

namespace {

// Server-side target of the client list; the tests pass it to the client without the "/api" prefix
// and the client adds it from the deployment settings.
const QString kClients = QStringLiteral("/api/norvak/clients");
// Target of the renewal call, used to count, hold and release renewals on the peer.
const QString kRefresh = QStringLiteral("/api/auth/refresh");

// Starts the task at once and keeps its outcome, so several requests can be in flight together
// while the test drives the peer and the timers.
template<class T>
SharedOutcome<T> begin(QCoro::Task<T> task)
{
    return SharedOutcome<T>::start(std::move(task));
}

// Waits up to 30 s for the outcome and returns its exception, or null when it succeeded. The "did
// not finish" error is thrown inside the try, so it is caught and returned like any other error
// instead of ending the test.
template<class T>
std::exception_ptr errorOf(const SharedOutcome<T> &outcome)
{
    try {
        if (!waitUntil([&] { return outcome.isDone(); }, 30000))
            throw std::runtime_error("the task did not finish");
        outcome.result();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Null (the call succeeded) records a test failure and returns a network error so the caller's
// expectations can still run. An exception of another type is not caught here and leaves the
// function.
ApiError apiErrorOf(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ApiError &e) {
        return e;
    }
    ADD_FAILURE() << "no ApiError";
    return ApiError::network();
}

// A 200 success envelope; with no argument its data is an empty array.
Answer ok(const QJsonValue &data = QJsonArray{})
{
    return Answer::envelope(200, true, QStringLiteral("Tamam"), data);
}

} // namespace

// The first request passes the two kinds of path: one under the API base with a token, one public
// path where the caller even supplies its own Authorization header.
TEST(ApiClient, SendsTokenOfficeLanguageAndAcceptOnEveryRequest)
{
    CoreHarness h;
    h.session.startSession(userToken(5));
    h.office.setActiveOrganizationId(7);
    h.texts.setLanguage(QStringLiteral("en-US"));
    // Target as the peer sees it: the client's "/api" prefix in front of the caller's path.
    h.server.queue("GET", kClients, ok(QJsonArray{1, 2}));
    // Relative to the API base: the prefix written into the path stays in the address.
    h.server.queue("POST", QStringLiteral("/api/api/v2/auth/login/"), ok(QJsonObject{}));

    RequestOptions options;
    // Non-ASCII query text, used to check UTF-8 percent-encoding and "%20" for the space.
    options.query.addQueryItem(QStringLiteral("search"), QStringLiteral("Ayşe Işık"));
    await(h.api->apiGet(QStringLiteral("/norvak/clients"), options));
    RequestOptions withAuth;
    // A caller-supplied token on a public path; the login request below shows it is not sent.
    withAuth.headers.append({QByteArray("Authorization"), QByteArray("Bearer leaked")});
    await(h.api->apiPost(QStringLiteral("/api/v2/auth/login/"), QJsonObject{{"credential", "x"}}, withAuth));

    const auto requests = h.server.requests();
    ASSERT_EQ(requests.size(), 2);
    const RecordedRequest &get = requests[0];
    // "ş" becomes %C5%9F and "ı" %C4%B1, the UTF-8 bytes of each letter.
    EXPECT_EQ(get.target, QStringLiteral("/api/norvak/clients?search=Ay%C5%9Fe%20I%C5%9F%C4%B1k"));
    EXPECT_EQ(get.header("Authorization"), "Bearer " + userToken(5).toUtf8());
    EXPECT_EQ(get.header("x-organization-id"), "7");
    // The language was set as "en-US" but only the primary tag is sent.
    EXPECT_EQ(get.header("Accept-Language"), "en");
    EXPECT_EQ(get.header("Accept"), "application/json");
    // A public path never carries a token, but does carry the office and the language.
    const RecordedRequest &login = requests[1];
    EXPECT_FALSE(login.hasHeader("Authorization"));
    EXPECT_EQ(login.header("x-organization-id"), "7");
    EXPECT_EQ(login.header("Content-Type"), "application/json");
    EXPECT_EQ(login.json().value("credential").toString(), QStringLiteral("x"));
}

// Cases show the match ignores case, a leading slash, an "api/" or "api/v2/" prefix, a query and a
// fragment, while a QR status path needs a non-empty segment after "status/".
TEST(ApiClient, PublicPathTable)
{
    struct Case {
        const char *path;
        bool isPublic;
    } cases[] = {
        {"auth/login", true},          {"/auth/login", true},          {"api/auth/login", true},
        {"/API/v2/auth/login/", true}, {"auth/login?next=/app", true}, {"auth/login#x", true},
        {"auth/qr/status/abc123", true}, {"auth/qr/status", false},    {"auth/qr/status/", false},
        {"customer-auth/refresh", true}, {"auth/me", false},           {"", false},
        {"api/v2x/auth/login", false}, {"https://evil.test/auth/me", true}, {"//evil.test/x", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isPublicPath(QString::fromLatin1(c.path)), c.isPublic) << c.path;
}

// The handler answers 42 only to the new token, so any request still carrying the old token gets
// 401 and must wait for the renewal to succeed.
TEST(ApiClient, TenConcurrent401sShareOneRenewal)
{
    CoreHarness h;
    // Same user and session; only the jti marker makes the old and new tokens differ.
    const QString oldToken = userToken(5, QStringLiteral("s1"), {}, QStringLiteral("old"));
    const QString newToken = userToken(5, QStringLiteral("s1"), {}, QStringLiteral("new"));
    h.holder.setRefreshToken(QStringLiteral("refresh-1"));
    h.session.startSession(oldToken);
    h.server.handle("GET", kClients, [&](const RecordedRequest &r) {
        return r.header("Authorization") == "Bearer " + newToken.toUtf8() ? ok(QJsonArray{42})
                                                                          : Answer::envelope(401, false, QStringLiteral("Unauthorized"));
    });
    Answer refresh = CoreHarness::renewed(newToken, QStringLiteral("refresh-2"));
    // The peer keeps the renewal answer until release, so all ten 401s arrive while one renewal is
    // still pending.
    refresh.hold = true;
    h.server.queue("POST", kRefresh, refresh);

    std::vector<SharedOutcome<QJsonObject>> calls;
    for (int i = 0; i < 10; ++i)
        calls.push_back(begin(h.api->apiGet(QStringLiteral("norvak/clients"))));
    // Every request has had its 401 and waits for the one renewal the service holds.
    ASSERT_TRUE(waitUntil([&] { return h.session.renewalWaiterCount() == 10 && h.server.heldCount(kRefresh) == 1; }));
    h.server.release(kRefresh);
    waitUntil([&] { return std::all_of(calls.begin(), calls.end(), [](auto &c) { return c.isDone(); }); });
    for (auto &call : calls)
        EXPECT_EQ(unwrapEnvelope(await(call.wait())), QJsonValue(QJsonArray{42}));

    // One renewal for ten 401s, sent with the refresh token held before it.
    EXPECT_EQ(h.server.count(kRefresh), 1);
    EXPECT_EQ(h.server.requestsTo(kRefresh).first().json().value("refreshToken").toString(), QStringLiteral("refresh-1"));
    const auto sent = h.server.requestsTo(kClients);
    // Twenty client requests: ten first tries that got 401, then ten retries with the new token.
    ASSERT_EQ(sent.size(), 20);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [&](const RecordedRequest &r) { return r.header("Authorization") == "Bearer " + newToken.toUtf8(); }), 10);
    EXPECT_EQ(h.session.getAccessToken(), newToken);
    EXPECT_EQ(h.holder.heldToken(), QStringLiteral("refresh-2"));
    EXPECT_EQ(h.session.revision(), 1u); // a renewal does not start a new session
}

// The test holds the renewal, joins it from a second caller, then signs out before the answer
// arrives.
TEST(ApiClient, SignOutDuringRenewalRetriesNothingWithTheOldSession)
{
    CoreHarness h;
    h.holder.setRefreshToken(QStringLiteral("refresh-1"));
    h.session.startSession(userToken(5, QStringLiteral("s1"), {}, QStringLiteral("old")));
    h.server.queue("GET", kClients, Answer::envelope(401, false, QStringLiteral("Unauthorized")));
    Answer refresh = CoreHarness::renewed(userToken(5, QStringLiteral("s1"), {}, QStringLiteral("new")), QStringLiteral("refresh-2"));
    refresh.hold = true;
    h.server.queue("POST", kRefresh, refresh);

    auto request = begin(h.api->apiGet(QStringLiteral("norvak/clients")));
    ASSERT_TRUE(waitUntil([&] { return h.server.heldCount(kRefresh) == 1; }));
    // A second call while a renewal runs joins it and gets the same outcome, here the one reported
    // after sign-out.
    auto joined = begin(h.session.refreshSessionOnce());
    // Both the refresh token and the session are gone before the held renewal answer is let
    // through.
    h.auth->holder().forgetRefreshToken();
    h.session.clearSession(); // the user signs out while the renewal runs
    h.server.release(kRefresh);

    const RenewalOutcome outcome = await(joined.wait());
    EXPECT_EQ(outcome.status, RenewalStatus::StaleSession);
    const ApiError error = apiErrorOf(errorOf(request));
    EXPECT_EQ(error.status(), 401);
    EXPECT_EQ(h.server.count(kClients), 1); // never sent again
    EXPECT_EQ(h.session.getAccessToken(), std::nullopt);
    EXPECT_EQ(h.holder.heldToken(), std::nullopt);
    // Signing out is the user's own act, so no session-expired notice is raised.
    EXPECT_TRUE(h.notices.isEmpty());
}

// The 401 is queued once, and the count of two below shows that the retry after a successful
// renewal is refused again; that second refusal ends the session.
TEST(ApiClient, SecondUnauthorizedAfterRenewalClearsTheSessionWithOneNotice)
{
    CoreHarness h;
    h.holder.setRefreshToken(QStringLiteral("refresh-1"));
    h.session.startSession(userToken(5, QStringLiteral("s1"), {}, QStringLiteral("old")));
    h.office.setActiveOrganizationId(3);
    // The empty server message is not used; the error carries the client's own session-ended text
    // instead.
    h.server.queue("GET", kClients, Answer::json(401, QJsonObject{{"success", false}, {"message", ""}}));
    h.server.queue("POST", kRefresh, CoreHarness::renewed(userToken(5, QStringLiteral("s1"), {}, QStringLiteral("new")), QStringLiteral("refresh-2")));
    int cleared = 0;
    auto sub = h.bus.subscribe<SessionCleared>([&](const SessionCleared &) { ++cleared; });

    const ApiError error = apiErrorOf(errorOf(begin(h.api->apiGet(QStringLiteral("norvak/clients")))));
    EXPECT_EQ(error.status(), 401);
    EXPECT_EQ(error.userMessage(), QStringLiteral("Oturumunuz sona erdi. Lütfen tekrar giriş yapın."));
    // The first try plus exactly one retry after the renewal; no further renewal or retry follows.
    EXPECT_EQ(h.server.count(kClients), 2);
    EXPECT_EQ(h.session.getAccessToken(), std::nullopt);
    // Clearing the session also clears the active office.
    EXPECT_EQ(h.office.getActiveOrganizationId(), std::nullopt);
    EXPECT_EQ(cleared, 1);
    ASSERT_EQ(h.notices.size(), 1);
    EXPECT_EQ(h.notices[0].id, QStringLiteral("session-expired"));
    EXPECT_EQ(h.notices[0].text, QStringLiteral("Oturum süresi doldu"));
}

// Two requests share the refused renewal, and the one notice shows the notice is raised once for
// that token, not once per failed request.
TEST(ApiClient, RefusedRenewalShowsTheNoticeOncePerToken)
{
    CoreHarness h;
    h.holder.setRefreshToken(QStringLiteral("refresh-1"));
    h.session.startSession(userToken(5));
    h.server.queue("GET", kClients, Answer::envelope(401, false, QStringLiteral("Unauthorized")));
    h.server.queue("POST", kRefresh, Answer::envelope(401, false, QStringLiteral("Oturum yenilenemedi.")));

    auto a = begin(h.api->apiGet(QStringLiteral("norvak/clients")));
    auto b = begin(h.api->apiGet(QStringLiteral("norvak/clients")));
    // Only waits for both to end; their errors are not checked here.
    errorOf(a);
    errorOf(b);
    EXPECT_EQ(h.server.count(kRefresh), 1);
    EXPECT_EQ(h.noticeTexts(), QStringList{QStringLiteral("Oturum süresi doldu")});
    EXPECT_EQ(h.session.getAccessToken(), std::nullopt);
}

// The wait is announced through retryScheduled with the delay in milliseconds, and the resend
// happens only once the manual clock reaches that delay.
TEST(ApiClient, GetRetriesOnceAfterTheRetryAfterWait)
{
    CoreHarness h;
    h.session.startSession(userToken(5));
    // The header name is lower-case here and capitalised in the next test; both are read.
    h.server.queue("GET", kClients, Answer::json(503, QJsonObject{{"success", false}, {"message", ""}}, {{"retry-after", "10"}}));

    QSignalSpy retry(h.api.get(), &ApiClient::retryScheduled);
    auto call = begin(h.api->apiGet(QStringLiteral("norvak/clients")));
    ASSERT_TRUE(waitUntil([&] { return retry.count() == 1; }));
    // Ten seconds asked, 2000 ms scheduled: the wait is capped at two seconds.
    EXPECT_EQ(retry.first().first().toInt(), 2000);
    // One millisecond short of the wait: after the event loop runs, the peer must still have seen
    // one request and the call must still be pending.
    h.timers.advance(1999);
    QCoreApplication::processEvents();
    EXPECT_EQ(h.server.count(kClients), 1);
    EXPECT_FALSE(call.isDone());
    h.timers.advance(1); // min(10 s, 2 s)
    ASSERT_TRUE(waitUntil([&] { return call.isDone(); }));
    const ApiError error = apiErrorOf(errorOf(call)); // the second 503 fails
    EXPECT_EQ(error.status(), 503);
    EXPECT_EQ(h.server.count(kClients), 2);
    EXPECT_EQ(error.userMessage(), QStringLiteral("Hizmete şu anda ulaşılamıyor. Lütfen biraz sonra tekrar deneyin."));
}

// An HTTP-date already behind the manual clock gives a zero wait, yet the retry still goes through
// the timer.
TEST(ApiClient, RetryAfterDateInThePastWaitsNothing)
{
    CoreHarness h;
    h.session.startSession(userToken(5));
    // Built from the manual clock, not the system clock, so the date is exactly 60 s behind the
    // client's "now".
    const QByteArray past = QDateTime::fromMSecsSinceEpoch(h.timers.nowMs() - 60000, Qt::UTC).toString(Qt::RFC2822Date).toLatin1();
    h.server.queue("GET", kClients, Answer::json(429, QJsonObject{{"success", false}, {"message", "x"}}, {{"Retry-After", past}}));
    h.server.queue("GET", kClients, ok(QJsonArray{1}));

    QSignalSpy retry(h.api.get(), &ApiClient::retryScheduled);
    auto call = begin(h.api->apiGet(QStringLiteral("norvak/clients")));
    ASSERT_TRUE(waitUntil([&] { return retry.count() == 1; }));
    EXPECT_EQ(retry.first().first().toInt(), 0);
    // A zero-length timer still has to be fired by advancing the manual clock.
    h.timers.advance(0);
    EXPECT_EQ(unwrapEnvelope(await(call.wait())), QJsonValue(QJsonArray{1}));
    EXPECT_EQ(h.server.count(kClients), 2);
}

// Seconds are read with spaces trimmed and may be fractional, capped at 2000 ms; empty or
// unreadable text gives 250 ms.
TEST(ApiClient, RetryWaitTable)
{
    const qint64 now = 1767225600000;
    EXPECT_EQ(transientRetryDelayMs("10", now), 2000);
    EXPECT_EQ(transientRetryDelayMs(" 1.5 ", now), 1500);
    EXPECT_EQ(transientRetryDelayMs("0", now), 0);
    EXPECT_EQ(transientRetryDelayMs("", now), 250);
    EXPECT_EQ(transientRetryDelayMs("soon", now), 250);
    // Dates are measured from now: one second ahead waits 1000 ms, a date already past waits 0,
    // one far ahead is capped at 2000.
    EXPECT_EQ(transientRetryDelayMs("Thu, 01 Jan 2026 00:00:01 GMT", now), 1000);
    EXPECT_EQ(transientRetryDelayMs("Wed, 31 Dec 2025 23:00:00 GMT", now), 0);
    EXPECT_EQ(transientRetryDelayMs("Fri, 02 Jan 2026 00:00:00 GMT", now), 2000);
}

// The default time-out is 15000 ms (14999 leaves the call pending, one more ms ends it), and a
// POST that timed out is never sent again.
TEST(ApiClient, PostThatTimesOutIsNotRetried)
{
    CoreHarness h;
    h.session.startSession(userToken(5));
    // The held answer never arrives during the test, so only the time-out can end the call.
    Answer never = ok();
    never.hold = true;
    h.server.queue("POST", kClients, never);

    auto call = begin(h.api->apiPost(QStringLiteral("norvak/clients"), QJsonObject{{"fullName", "Ayşe"}}));
    ASSERT_TRUE(waitUntil([&] { return h.server.count(kClients) == 1; }));
    h.timers.advance(14999);
    QCoreApplication::processEvents();
    EXPECT_FALSE(call.isDone());
    h.timers.advance(1);
    const ApiError error = apiErrorOf(errorOf(call));
    EXPECT_EQ(error.kind(), FailureKind::Timeout);
    EXPECT_EQ(error.userMessage(), QStringLiteral("İstek zaman aşımına uğradı. Lütfen tekrar deneyin."));
    // Well past any retry wait; the count staying at one shows the POST was not resent.
    h.timers.advance(5000);
    QCoreApplication::processEvents();
    EXPECT_EQ(h.server.count(kClients), 1);
    // Lets the held answer go.
    h.server.release();
}

// A read that timed out is retried once, and aborting during the retry wait ends the call as
// cancelled before the second send.
TEST(ApiClient, GetThatTimesOutIsRetriedOnceAndAbortEndsTheWait)
{
    CoreHarness h;
    h.session.startSession(userToken(5));
    Answer never = ok();
    never.hold = true;
    h.server.queue("GET", kClients, never);
    host::AbortController abort;
    RequestOptions options;
    options.abort = &abort;
    // Overrides the default time-out for this request only.
    options.timeoutMs = 1000;

    QSignalSpy retry(h.api.get(), &ApiClient::retryScheduled);
    auto call = begin(h.api->apiGet(QStringLiteral("norvak/clients"), options));
    ASSERT_TRUE(waitUntil([&] { return h.server.count(kClients) == 1; }));
    h.timers.advance(1000); // time-out: a read is tried once more after 250 ms
    ASSERT_TRUE(waitUntil([&] { return retry.count() == 1; }));
    EXPECT_EQ(retry.first().first().toInt(), 250);
    // Abort lands inside the 250 ms wait, so no second request is sent.
    abort.abort();
    const ApiError error = apiErrorOf(errorOf(call));
    EXPECT_EQ(error.kind(), FailureKind::Cancelled);
    EXPECT_EQ(error.userMessage(), QStringLiteral("İşlem iptal edildi."));
    EXPECT_EQ(h.server.count(kClients), 1);
    // Lets the held answer go.
    h.server.release();
}

// The 401 arrives after another session has started, so the client neither renews nor resends, and
// the new session's token is left as it is.
TEST(ApiClient, RequestOfAnEndedSessionIsNotRetriedUnderTheNewOne)
{
    CoreHarness h;
    h.session.startSession(userToken(5));
    Answer later = Answer::envelope(401, false, QStringLiteral("Unauthorized"));
    later.hold = true;
    h.server.queue("GET", kClients, later);
    auto call = begin(h.api->apiGet(QStringLiteral("norvak/clients")));
    ASSERT_TRUE(waitUntil([&] { return h.server.heldCount() == 1; }));
    h.session.startSession(userToken(6, QStringLiteral("s9"))); // another user signed in meanwhile
    // Releases the held 401 only after the second sign-in.
    h.server.release();
    EXPECT_EQ(apiErrorOf(errorOf(call)).status(), 401);
    // No renewal was asked for the ended session.
    EXPECT_EQ(h.server.count(kRefresh), 0);
    EXPECT_EQ(h.server.count(kClients), 1);
    EXPECT_EQ(h.session.getAccessToken(), userToken(6, QStringLiteral("s9")));
}

// A full address to the peer's own origin is refused before sending and reported as a network
// failure.
TEST(ApiClient, AbsoluteAddressesAreRefused)
{
    CoreHarness h;
    h.session.startSession(userToken(5));
    const ApiError error = apiErrorOf(errorOf(begin(h.api->apiGet(h.server.origin() + QStringLiteral("/api/norvak/clients")))));
    EXPECT_EQ(error.kind(), FailureKind::Network);
    EXPECT_TRUE(h.server.requests().isEmpty());
}
