// Sign-in, renewal and logout with the operating system's credential store (a private session bus
// with an unlocked keyring under the test runner), and the diagnostic log never showing a token.
#include "core_harness.h"
#include "qt_printers.h"

#include <QLoggingCategory>
#include <QUuid>
#include <gtest/gtest.h>

using namespace norvak;
using namespace norvak::core;
using namespace norvak::test;

namespace {

// Checks only that a session bus address is set, not that a keyring is unlocked; the first test
// skips without it, and the second runs with no credential store at all.
bool haveSessionBus()
{
    return qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
}

// Each test gets its own keyring service name from a fresh UUID, so entries from another run or
// test are never seen; each test clears its entry at the end.
QString uniqueService()
{
    return QStringLiteral("tr.com.norvak.desktop.core-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Filled by capture while the handler is installed; cleared before each capture run so only this
// test's lines are checked.
QStringList captured;

// Prefixes each line with its logging category (empty when the context has none), so a token
// logged under any category is still found; the message type is ignored.
void capture(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    captured << QString::fromUtf8(context.category ? context.category : "") + u' ' + message;
}

// A successful login envelope carrying both tokens and user id 5.
Answer signedIn(const QString &access, const QString &refresh)
{
    return Answer::envelope(200, true, QStringLiteral("Giriş başarılı"),
                            QJsonObject{{"accessToken", access}, {"refreshToken", refresh}, {"user", QJsonObject{{"id", 5}}}});
}

} // namespace

TEST(CredentialStore, SignInThenImmediateLogoutLeavesTheStoreEmpty)
{
    if (!haveSessionBus())
        GTEST_SKIP() << "needs a session bus with an unlocked keyring (make test provides one)";
    host::SessionStore keyring(uniqueService());
    HostCredentialStore credentials(keyring);
    CoreHarness h(&credentials);
    // Two login answers in order: this one for the first sign-in, the next for the second sign-in
    // further down, whose refresh token the simulated next start must read back.
    h.server.queue("POST", QStringLiteral("/api/auth/login"), signedIn(userToken(5), QStringLiteral("refresh-from-sign-in")));
    h.server.queue("POST", QStringLiteral("/api/auth/login"), signedIn(userToken(5), QStringLiteral("refresh-kept")));
    h.server.queue("POST", QStringLiteral("/api/auth/logout"), Answer::envelope(200, true, QStringLiteral("Çıkış yapıldı.")));

    const DesktopAuthResponse response = await(h.auth->signIn(QJsonObject{{"credential", "avukat@buro.test"}, {"password", "Gizli123"}}));
    ASSERT_TRUE(response.success());
    h.auth->adoptSignIn(response, h.session); // queues the store …
    await(h.auth->signOut(h.session));       // … and at once the clear behind it
    // Waits until the queued store and the clear behind it have both reached the keyring, so the
    // checks below see the final state.
    await(h.holder.writesFinished());

    // The logout already carries the sign-in's refresh token, so the holder had it in memory even
    // though the keyring write might not have finished.
    EXPECT_EQ(h.server.requestsTo(QStringLiteral("/api/auth/logout")).first().json().value("refreshToken").toString(),
              QStringLiteral("refresh-from-sign-in"));
    const host::SessionStoreResult stored = await(keyring.desktop_session_load());
    EXPECT_TRUE(stored.ok()) << stored.error.toStdString();
    // Empty because the clear ran after the store; the reverse order would leave the sign-in token
    // behind.
    EXPECT_EQ(stored.token, std::nullopt);
    EXPECT_EQ(h.session.getAccessToken(), std::nullopt);

    // Signed in again and started anew: the next start renews with the stored token.
    h.auth->adoptSignIn(await(h.auth->signIn(QJsonObject{{"credential", "x"}, {"password", "y"}})), h.session);
    await(h.holder.writesFinished());
    // A fresh holder over the same keyring stands for the next application start, so its token can
    // only come from the store.
    RefreshTokenHolder nextStart(&credentials);
    EXPECT_EQ(await(nextStart.getRefreshToken()), QStringLiteral("refresh-kept"));
    await(keyring.desktop_session_clear());
}

TEST(CredentialStore, NoTokenReachesTheDiagnosticLog)
{
    const bool keyringAvailable = haveSessionBus();
    host::SessionStore keyring(uniqueService());
    HostCredentialStore credentials(keyring);
    // Without a session bus the harness gets no credential store, yet the log check below still
    // runs.
    CoreHarness h(keyringAvailable ? static_cast<CredentialStore *>(&credentials) : nullptr);
    // The last argument makes the two access tokens differ in text, so each can be searched for
    // separately.
    const QString access1 = userToken(5, QStringLiteral("s1"), {}, QStringLiteral("first-access"));
    const QString access2 = userToken(5, QStringLiteral("s1"), {}, QStringLiteral("second-access"));
    const QString refresh1 = QStringLiteral("refresh-AAAAAAAAAAAAAAAAAAAA");
    const QString refresh2 = QStringLiteral("refresh-BBBBBBBBBBBBBBBBBBBB");
    h.server.queue("POST", QStringLiteral("/api/auth/login"), signedIn(access1, refresh1));
    h.server.queue("POST", QStringLiteral("/api/auth/refresh"), CoreHarness::renewed(access2, refresh2));
    h.server.queue("POST", QStringLiteral("/api/auth/logout"), Answer::envelope(200, true, QStringLiteral("Çıkış yapıldı.")));
    h.server.queue("GET", QStringLiteral("/api/norvak/clients"), Answer::envelope(401, false, QStringLiteral("Unauthorized")));

    captured.clear();
    // Turns on debug output for every category, so anything the sign-in, renewal or logout code
    // logs is captured.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    // The catch-all restores the previous handler and filter rules before rethrowing, so a failing
    // step does not leave later tests logging into captured.
    try {
        h.auth->adoptSignIn(await(h.auth->signIn(QJsonObject{{"credential", "avukat@buro.test"}, {"password", "Gizli123"}})), h.session);
        try {
            await(h.api->apiGet(QStringLiteral("norvak/clients"))); // 401 → renewal → 401 again
        } catch (const ApiError &) {
        }
        // Puts the renewed access token into the session, so the sign-out path also runs while
        // access2 is held.
        h.session.startSession(access2);
        await(h.auth->signOut(h.session));
        await(h.holder.writesFinished());
    } catch (...) {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        throw;
    }
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    // Exactly one renewal for the failing request.
    EXPECT_EQ(h.server.count(QStringLiteral("/api/auth/refresh")), 1);
    ASSERT_FALSE(captured.isEmpty()); // the debug log was on
    const QString log = captured.join(u'\n');
    for (const QString &secret : {access1, access2, refresh1, refresh2, QStringLiteral("Gizli123")}) {
        // Only the first 12 characters go into the failure message, so a failure does not print
        // the whole secret.
        EXPECT_FALSE(log.contains(secret)) << "found in the log: " << secret.left(12).toStdString();
        // Not even the signature-less middle part of a token.
        if (secret.count(u'.') == 2) {
            EXPECT_FALSE(log.contains(secret.section(u'.', 1, 1)));
        }
    }
    if (keyringAvailable)
        await(keyring.desktop_session_clear());
}
