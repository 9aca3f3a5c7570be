// Rules of the account screens that need no service: return targets, password policy, initials,
// and the classification of refused sign-ins.
#include "app/auth/account_service.h"
#include "app/shell/navigation.h"

#include <gtest/gtest.h>

namespace norvak::auth {
namespace {

// Refused targets fall back to "/app": a "//" start, control characters (U+0001, U+007F), the
// sign-in, reset and access pages, "/apple" (not a whole /app segment), full URLs, the empty
// string and a 2055-character path. Paths under /app or /portal keep their query.
TEST(AccountRules, ReturnTargets)
{
    const std::vector<std::pair<QString, QString>> cases{
        {"/app/clients?status=active", "/app/clients?status=active"},
        {"/app", "/app"},
        {"/portal/profile", "/portal/profile"},
        {"//evil.example/app", "/app"},
        {"/app/cli\u0001ents", "/app"},
        {"/app/clients\u007f", "/app"},
        {"/app/login?return=/app/x", "/app"},
        {"/app/reset-password", "/app"},
        {"/app/access", "/app"},
        {"/apple", "/app"},
        {"https://evil.example/app", "/app"},
        {"", "/app"},
        {"/app/" + QString(2050, u'a'), "/app"},
    };
    for (const auto &[given, expected] : cases)
        EXPECT_EQ(safeReturnTarget(given), expected) << given.left(60).toStdString();
    // Only "/portal" itself, with any query, is a portal target.
    EXPECT_TRUE(isPortalTarget(QStringLiteral("/portal?x=1")));
    EXPECT_FALSE(isPortalTarget(QStringLiteral("/portal/other")));
}

TEST(AccountRules, PasswordPolicy)
{
    // Allowed means 8 to 128 characters with an upper- and a lower-case letter. "A" plus 127 "a"
    // (128) passes and one more fails. Capitals such as "Ç" or "ẞ" count as upper case.
    const std::vector<std::pair<QString, bool>> cases{
        {"abcdefgh", false}, {"Abcdefgh", true}, {"Çabcdefg", true}, {"ẞabcdefg", true},
        {"ABCDEFGH", false}, {"Abcdefg", false}, {QString(128, u'a') + "", false}, {"A" + QString(127, u'a'), true},
        {"A" + QString(128, u'a'), false},
    };
    for (const auto &[password, allowed] : cases)
        EXPECT_EQ(isPasswordAllowed(password), allowed) << password.left(20).toStdString();
}

TEST(AccountRules, RefusedSignInClassification)
{
    EXPECT_TRUE(isInvalidCredentialFailure("UNAUTHORIZED", {}, "Giriş bilgileri hatalı.", 401));
    EXPECT_TRUE(isInvalidCredentialFailure({}, {}, "Administrator accounts cannot sign in to the app. Use the admin login.", 0));
    EXPECT_TRUE(isInvalidCredentialFailure({}, "Invalid credentials.", {}, 0));
    EXPECT_TRUE(isInvalidCredentialFailure({}, {}, {}, 403));
    // A specific code such as EMAIL_NOT_VERIFIED wins over a 403 and the generic message, so that
    // refusal is not classed as an invalid credential.
    EXPECT_FALSE(isInvalidCredentialFailure("EMAIL_NOT_VERIFIED", {}, "Invalid credentials.", 403));
    EXPECT_FALSE(isInvalidCredentialFailure("TOO_MANY_LOGIN_ATTEMPTS", {}, "Çok fazla deneme", 429));
}

TEST(AccountRules, Initials)
{
    // Initials come from the first two words only, upper-cased the Turkish way ("i" to "İ", "ı" to
    // "I"). A blank name gives "N".
    EXPECT_EQ(shell::initialsOf(QStringLiteral("ismail ılgaz çelik")), QStringLiteral("İI"));
    EXPECT_EQ(shell::initialsOf(QStringLiteral("  ")), QStringLiteral("N"));
    EXPECT_EQ(shell::initialsOf(QStringLiteral("zeynep")), QStringLiteral("Z"));
}

} // namespace
} // namespace norvak::auth
