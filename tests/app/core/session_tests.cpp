// Session state: the token's claims and user, the session identity, the revision and the three
// events, another instance changing the stored token, and the start-up that establishes the user.
#include "app/core/session/access_token.h"
#include "core_harness.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace norvak;
using namespace norvak::core;
using namespace norvak::test;

namespace {

// The smallest claim set that yields a user; each case below changes or removes exactly one key.
QJsonObject baseClaims()
{
    return QJsonObject{{"id", 5}, {"email", "a@b.test"}, {"roles", QJsonArray{"USER"}}, {"permissions", QJsonArray{"NORVAK_CLIENTS_READ"}}};
}

// Takes the object by value, so baseClaims() stays untouched. Undefined removes the key, while
// Null is stored as an explicit null; the email cases rely on that difference.
QJsonObject with(QJsonObject o, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined())
        o.remove(key);
    else
        o.insert(key, value);
    return o;
}

// Records the three session events in order of arrival. The subscription handles are kept alive in
// subs, because delivery ends with the handle.
struct EventLog {
    explicit EventLog(EventBus &bus)
    {
        subs.push_back(bus.subscribe<SessionChanged>([this](const SessionChanged &e) {
            // Keeps only the first six characters of the token, or "null". Tokens that share a
            // common start therefore log identically, and the expected lists below rely on that.
            events << QStringLiteral("changed:") + e.accessToken.value_or(QStringLiteral("null")).left(6);
        }));
        subs.push_back(bus.subscribe<SessionScopeChanged>([this](const SessionScopeChanged &) { events << QStringLiteral("scope"); }));
        subs.push_back(bus.subscribe<SessionCleared>([this](const SessionCleared &) { events << QStringLiteral("cleared"); }));
    }
    QStringList events;
    std::vector<Subscription> subs;
};

} // namespace

TEST(AccessToken, ClaimTypesDecideWhetherThereIsAUser)
{
    // Time is in milliseconds, while the exp claims below are in seconds.
    const qint64 now = 1767225600000; // 2026-01-01
    struct Case {
        const char *name;
        QJsonObject claims;
        bool user;
    } cases[] = {
        {"complete", baseClaims(), true},
        {"roles missing", with(baseClaims(), "roles", QJsonValue::Undefined), false},
        {"permissions not strings", with(baseClaims(), "permissions", QJsonArray{1}), false},
        {"id missing", with(baseClaims(), "id", QJsonValue::Undefined), false},
        {"id as text", with(baseClaims(), "id", "5"), false},
        {"email null", with(baseClaims(), "email", QJsonValue::Null), true},
        {"email missing", with(baseClaims(), "email", QJsonValue::Undefined), false},
        {"name number", with(baseClaims(), "name", 3), false},
        {"expired", with(baseClaims(), "exp", 1767225600), false},
        {"not yet expired", with(baseClaims(), "exp", 1767225601), true},
        {"portal", with(baseClaims(), "accountAudience", "PORTAL"), true},
        {"other audience", with(baseClaims(), "accountAudience", "APP"), false},
        {"impersonation incomplete", with(baseClaims(), "impersonation", QJsonObject{{"sessionId", "x"}}), false},
        {"access roles", with(baseClaims(), "access", QJsonObject{{"roles", QJsonArray{"ADMIN"}}}), true},
        {"access wrong", with(baseClaims(), "access", QJsonObject{{"isSuperAdmin", "yes"}}), false},
    };
    // The case name is streamed into each failure, so a failing case is reported by name.
    for (const Case &c : cases)
        EXPECT_EQ(userFromAccessToken(makeToken(c.claims), now).has_value(), c.user) << c.name;
    // A string without the three dot-separated parts, or with a payload that cannot be decoded,
    // yields no user.
    EXPECT_FALSE(userFromAccessToken(QStringLiteral("not-a-token"), now));
    EXPECT_FALSE(userFromAccessToken(QStringLiteral("a.%%%.c"), now));

    // The top-level roles stay USER; only access.roles carries ADMIN.
    const auto user = userFromAccessToken(makeToken(with(baseClaims(), "access", QJsonObject{{"roles", QJsonArray{"ADMIN"}}})), now);
    ASSERT_TRUE(user);
    // The record's flag follows the top-level roles; the permission checks also read access.roles.
    EXPECT_FALSE(user->access.isSuperAdmin);
    // The reported roles come from access.roles (ADMIN), not from the top-level USER.
    EXPECT_EQ(user->access.roles, QStringList{QStringLiteral("ADMIN")});
    EXPECT_EQ(user->access.permissions, QStringList{QStringLiteral("NORVAK_CLIENTS_READ")});
    // Without any access object the flag is also false.
    EXPECT_FALSE(userFromAccessToken(makeToken(baseClaims()), now)->access.isSuperAdmin);
}

TEST(AccessToken, SessionIdentityAndScope)
{
    // sub/sid and id/sessionId produce the same identity string, and the numeric sub in the next
    // check formats like the text "7".
    EXPECT_EQ(sessionIdentity(makeToken({{"sub", "7"}, {"sid", "abc"}})), QStringLiteral("subject:7:session:abc"));
    EXPECT_EQ(sessionIdentity(makeToken({{"id", 7}, {"sessionId", "abc"}})), QStringLiteral("subject:7:session:abc"));
    EXPECT_EQ(sessionIdentity(makeToken({{"sub", 7}})), QStringLiteral("subject:7"));
    // A string that is not a token is identified by its raw text.
    EXPECT_EQ(sessionIdentity(QStringLiteral("opaque")), QStringLiteral("token:opaque"));
    // Only the fourth argument differs here, and the test expects that to count as the same scope.
    // A different first or second argument counts as a change.
    EXPECT_FALSE(hasDifferentScope(userToken(5, "a", {}, "1"), userToken(5, "a", {}, "2"))); // renewed
    EXPECT_TRUE(hasDifferentScope(userToken(5, "a"), userToken(6, "a")));
    EXPECT_TRUE(hasDifferentScope(userToken(5, "a"), userToken(5, "b")));
    // When there is no previous token, whether nullopt or an empty string, the change is not
    // treated as a change of scope.
    EXPECT_FALSE(hasDifferentScope(std::nullopt, userToken(5)));
    EXPECT_FALSE(hasDifferentScope(QString(), userToken(5)));
    // baseClaims carries no exp, so it is never expired.
    EXPECT_FALSE(isTokenExpired(makeToken(baseClaims()), 1767225600000));
}

TEST(Session, SignInRenewalAndSignOutRaiseTheirEvents)
{
    CoreHarness h;
    EventLog log(h.bus);
    // A legacy refresh key is planted so that the test can check that clearSession removes it.
    h.store.setValue(kLegacyRefreshTokenKey, QStringLiteral("old-web-client"));
    // An active office is set so that the test can check that clearSession resets it.
    h.office.setActiveOrganizationId(4);

    h.session.startSession(userToken(5, "a", {}, "1"));
    EXPECT_EQ(h.session.revision(), 1u);
    EXPECT_EQ(h.store.value(kAccessTokenKey), userToken(5, "a", {}, "1"));
    // A renewal that carries the current revision, 1, is applied and does not bump the revision:
    // it is the same session.
    EXPECT_EQ(h.session.applyRefreshedToken(userToken(5, "a", {}, "2"), 1), RenewalStatus::Refreshed);
    EXPECT_EQ(h.session.revision(), 1u);
    // A renewal that comes back with another user's token is refused.
    EXPECT_EQ(h.session.applyRefreshedToken(userToken(6, "z"), 1), RenewalStatus::StaleSession);
    // Revision 0 no longer matches, so the renewal is treated as belonging to an earlier session
    // and is refused.
    EXPECT_EQ(h.session.applyRefreshedToken(userToken(5, "a", {}, "3"), 0), RenewalStatus::StaleSession);
    // Another user's session bumps the revision to 2 and raises a scope event; clearSession then
    // bumps it to 3.
    h.session.startSession(userToken(6, "b"));
    h.session.clearSession();

    EXPECT_EQ(h.session.revision(), 3u);
    EXPECT_EQ(h.store.value(kAccessTokenKey), std::nullopt);
    EXPECT_EQ(h.store.value(kLegacyRefreshTokenKey), std::nullopt);
    EXPECT_EQ(h.office.getActiveOrganizationId(), std::nullopt);
    const QString t1 = userToken(5, "a", {}, "1").left(6);
    // The order is: the start, the accepted renewal, the second start followed by its scope event,
    // and the clear, which publishes a null token before cleared. The two refused renewals add
    // nothing.
    EXPECT_EQ(log.events, (QStringList{"changed:" + t1, "changed:" + t1, "changed:" + t1, "scope", "changed:null", "cleared"}));
}

TEST(Session, FollowsAnotherInstanceChangingTheStoredToken)
{
    CoreHarness h;
    // The log is created after the start, so the initial start is not recorded.
    h.session.startSession(userToken(5, "a"));
    EventLog log(h.bus);
    // A second store on the same file stands for another running instance.
    PersistentStore other(h.store.filePath());

    other.setValue(kAccessTokenKey, userToken(6, "b"));
    // reloadFromDisk makes the outside write visible right away instead of waiting for the file
    // notification. The session adopts the new token as a new revision with a scope change.
    h.store.reloadFromDisk();
    EXPECT_EQ(h.session.revision(), 2u);
    EXPECT_EQ(h.session.getAccessToken(), userToken(6, "b"));
    // Removing the key from the other instance ends the session here, raising both a null change
    // and a cleared event.
    other.remove(kAccessTokenKey);
    h.store.reloadFromDisk();
    EXPECT_EQ(h.session.revision(), 3u);
    EXPECT_EQ(h.session.getAccessToken(), std::nullopt);
    EXPECT_EQ(log.events, (QStringList{"changed:" + userToken(6, "b").left(6), "scope", "changed:null", "cleared"}));
}

TEST(Session, StartUpEstablishesTheUser)
{
    struct Case {
        const char *name;
        std::optional<QString> stored;
        bool refreshAnswer; // the service renews with a usable token
        bool user;
        bool storedAfter;
    };
    // This token is expired, and its sub and sid match the token the renewal returns, so the
    // renewal counts as the same session.
    const QString expired = makeToken(with(with(with(baseClaims(), "exp", 1000), "sub", "5"), "sid", "a"));
    const QString noRoles = makeToken(with(baseClaims(), "roles", QJsonValue::Undefined));
    const Case cases[] = {
        {"usable token", userToken(5), false, true, true},
        {"nobody", std::nullopt, false, false, false},
        {"roles missing, not expired: cleared", noRoles, false, false, false},
        {"expired, renewed", expired, true, true, true},
        {"expired, renewal refused: cleared", expired, false, false, false},
        {"expired, renewed for another session: kept, nobody", makeToken(with(with(baseClaims(), "exp", 1000), "sub", "5")), true, false, true},
    };
    for (const Case &c : cases) {
        // Each case gets a fresh harness, so no state is carried between cases.
        CoreHarness h;
        if (c.stored)
            h.store.setValue(kAccessTokenKey, *c.stored);
        h.holder.setRefreshToken(QStringLiteral("refresh-1"));
        // Every case queues a refresh answer, either a renewed token pair or a 401 refusal,
        // whether or not start-up asks for it.
        h.server.queue("POST", QStringLiteral("/api/auth/refresh"),
                       c.refreshAnswer ? CoreHarness::renewed(userToken(5, "a", {}, "fresh"), QStringLiteral("refresh-2"))
                                       : Answer::envelope(401, false, QStringLiteral("Oturum yenilenemedi.")));
        EXPECT_FALSE(h.session.isEstablished());
        await(h.session.establish());
        // Start-up counts as established even when it ends with nobody signed in.
        EXPECT_TRUE(h.session.isEstablished()) << c.name;
        EXPECT_EQ(h.session.currentUser().has_value(), c.user) << c.name;
        EXPECT_EQ(h.store.value(kAccessTokenKey).has_value(), c.storedAfter) << c.name;
    }
}

TEST(Session, StartUpKeepsTheSessionWhenTheRenewalCannotComplete)
{
    CoreHarness h;
    const QString expired = makeToken(with(with(baseClaims(), "exp", 1000), "sub", "5"));
    h.store.setValue(kAccessTokenKey, expired);
    h.holder.setRefreshToken(QStringLiteral("refresh-1"));
    // A 503 stands for an outage rather than a refusal.
    h.server.queue("POST", QStringLiteral("/api/auth/refresh"), Answer::envelope(503, false, QStringLiteral("Bakımda")));
    await(h.session.establish());
    EXPECT_FALSE(h.session.currentUser());
    EXPECT_EQ(h.store.value(kAccessTokenKey), expired); // transient: nothing is thrown away
    // The refresh token is kept as well, so a later start-up can try again.
    EXPECT_EQ(h.holder.heldToken(), QStringLiteral("refresh-1"));
    // After start-up every change of the token re-derives the user.
    h.session.startSession(userToken(9));
    ASSERT_TRUE(h.session.currentUser());
    EXPECT_EQ(h.session.currentUser()->id, 9);
}
