// The desktop against the stand-in service in-process: a browser sign-in started here comes back
// through its callback and is exchanged for a session, which then renews and reads the user's
// offices for real.
#include "app/core/api/envelope.h"
#include "app/core/offices/membership_service.h"
#include "app/core/signin/browser_sign_in.h"
#include "app/core/signin/sign_in_callbacks.h"
#include "core_harness.h"
#include "host/src/system_browser.h"
#include "qt_printers.h"
#include "service.h"

#include <QNetworkReply>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace norvak;
using namespace norvak::core;
using namespace norvak::test;

namespace {

// Seed password for the demo account; the successful sign-in posts it, and the failing attempt
// posts a different literal.
const QString kPassword = QStringLiteral("Dogru.Sifre1");

// A minimal browser over the harness's network manager: each call sends one request and hands back
// the status, body and Location header, so redirects can be checked rather than followed.
struct Browser {
    QNetworkAccessManager &network;
    struct Page {
        int status = 0;
        QByteArray body;
        QByteArray location;
    };
    // Blocks until the reply finishes. The method goes through sendCustomRequest, so GET and POST
    // share this path, and an empty form sends no body and no content type.
    Page send(const QByteArray &method, const QUrl &url, const QByteArray &form = {})
    {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (!form.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        QNetworkReply *reply = network.sendCustomRequest(request, method, form);
        waitUntil([&] { return reply->isFinished(); });
        // All three fields are read only after the reply has finished, so the body is complete.
        Page page{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(), reply->rawHeader("Location")};
        // deleteLater frees the reply on a later pass of the event loop rather than while it is
        // still in use here.
        reply->deleteLater();
        return page;
    }
};

// Joins the fields with '&' and percent-encodes only the values, so names must already be
// URL-safe. For example {{"a","x y"},{"b","1"}} becomes "a=x%20y&b=1".
QByteArray formOf(std::initializer_list<std::pair<const char *, QString>> fields)
{
    QByteArray out;
    for (const auto &[name, value] : fields)
        out += (out.isEmpty() ? "" : "&") + QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
    return out;
}

} // namespace

TEST(ServiceSignIn, BrowserSignInComesBackAsADesktopSession)
{
    QTemporaryDir data;
    ServiceConfig config;
    config.dataDir = data.path();
    // Port 0 asks the system for a free port; apiOrigin() later reports the one actually bound.
    config.apiPort = 0;
    config.sitePort = 0;
    config.passwordIterations = 1000;
    // The demo seed provides the account signed in below, with kPassword as its password.
    config.seed = QStringLiteral("demo");
    config.seedPassword = kPassword;
    NorvakService service(config);
    service.start();

    CoreHarness h(nullptr, service.apiOrigin(), service.caFile());
    SignInCallbacks callbacks(*h.auth, h.session, h.bus);
    QList<QUrl> opened;
    // The launcher lambda records each URL instead of opening a real browser, and returning true
    // reports the launch as successful.
    host::SystemBrowser systemBrowser(host::browserAllowList(h.deployment), [&](const QUrl &url) {
        opened << url;
        return true;
    });
    // Exactly one URL must be opened. Its code_challenge is reused in both form posts so that the
    // service ties them to this desktop's proof key.
    ASSERT_TRUE(startBrowserSignIn(*h.endpoints, h.holder, systemBrowser));
    ASSERT_EQ(opened.size(), 1);
    const QString challenge = QUrlQuery(opened.first()).queryItemValue(QStringLiteral("code_challenge"));

    Browser browser{h.network};
    const Browser::Page signInPage = browser.send("GET", opened.first());
    EXPECT_EQ(signInPage.status, 200);
    // The sign-in page must echo the same challenge back in its body.
    EXPECT_TRUE(signInPage.body.contains(challenge.toUtf8()));
    // Resolving the relative "start" replaces the last path segment of the sign-in page URL,
    // giving the form's post target.
    const QUrl formTarget = opened.first().resolved(QUrl(QStringLiteral("start")));

    // A wrong password stays on the page.
    const auto wrong = browser.send("POST", formTarget,
                                    formOf({{"code_challenge", challenge}, {"code_challenge_method", "S256"},
                                            {"credential", "avukat@demo-hukuk.example"}, {"password", "yanlis"}}));
    // A 400 with no Location means the browser stays on the form instead of being sent to the
    // callback.
    EXPECT_EQ(wrong.status, 400);
    EXPECT_TRUE(wrong.location.isEmpty());
    EXPECT_TRUE(QString::fromUtf8(wrong.body).contains(QStringLiteral("Giriş bilgileri geçersiz.")));

    // The credential is padded with spaces and cased differently from the wrong attempt; the test
    // expects it to match the seeded account anyway.
    const auto done = browser.send("POST", formTarget,
                                   formOf({{"code_challenge", challenge}, {"code_challenge_method", "S256"},
                                           {"credential", " Avukat@Demo-Hukuk.example "}, {"password", kPassword}}));
    EXPECT_EQ(done.status, 303);
    // The 303 points the browser at the desktop's custom-scheme callback, which carries the
    // authorization code.
    ASSERT_TRUE(done.location.startsWith("norvak://auth/callback?code="));

    // The host hands the callback over; the desktop exchanges it once.
    EXPECT_TRUE(await(callbacks.processUrl(QString::fromUtf8(done.location))));
    // After the exchange there must be an access token that decodes to a valid user at the current
    // time, and the refresh token must be held.
    ASSERT_TRUE(h.session.getAccessToken());
    EXPECT_TRUE(userFromAccessToken(*h.session.getAccessToken(), QDateTime::currentMSecsSinceEpoch()));
    EXPECT_TRUE(h.holder.heldToken());

    // The session renews and reads the user's offices.
    const RenewalOutcome renewed = await(h.session.refreshSessionOnce());
    // Renewal runs against the real service using the refresh token that the exchange stored.
    EXPECT_EQ(renewed.status, RenewalStatus::Refreshed);
    MembershipService memberships(*h.api);
    // An authorized API call must return at least one office for the signed-in user.
    EXPECT_FALSE(await(memberships.getCurrent()).isEmpty());

    // A challenge that is not a proof key is refused before any sign-in.
    EXPECT_EQ(browser.send("GET", QUrl(service.apiOrigin() + QStringLiteral("/api/auth/native/oauth/start?code_challenge=x&code_challenge_method=plain"))).status, 400);
}
