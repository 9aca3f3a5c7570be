// Who may change or remove whom in the office team, credit-limit amounts and credit grouping.
#include "app/organization/team_rules.h"

#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace norvak;
using namespace norvak::organization;

namespace {

// Checks the team rules without a server: authority resolved from memberships, which rows a
// manager may change or remove, and how members and invitations merge into rows. It also covers
// label lookups, parsing of credit amounts and membership ids, credit grouping, and the right to
// read member usage. Every authority comes from authorityOf, which builds one active membership in
// office kOffice and gives the user the members-manage permission. That membership's organization
// names kOwnerId as owner, and only the user id and role key vary. memberRow defaults to an
// allowed row (active status, active user, valid ISO timestamp), so each case changes one field.
constexpr qint64 kOffice = 7;
constexpr qint64 kOwnerId = 1;
constexpr qint64 kManagingLawyerId = 2;

TeamAuthority authorityOf(qint64 userId, const QString &role)
{
    core::PlatformMembership m;
    // Membership ids are offset from user ids so no two test users share one.
    m.id = 100 + userId;
    m.userId = userId;
    m.organizationId = kOffice;
    m.roleKey = role;
    m.isActive = true;
    m.status = QStringLiteral("active");
    // The office record names kOwnerId as owner; that is why the owner role makes user 1 an owner
    // but not user 9.
    m.organization = core::MembershipOffice{kOffice, true, kOwnerId, {}};
    core::SignedInUser user;
    user.id = userId;
    user.access.permissions = {QStringLiteral("NORVAK_MEMBERS_MANAGE")};
    return resolveTeamAuthority({m}, kOffice, user);
}

TeamRow memberRow(qint64 userId, const QString &role, const QString &status = QStringLiteral("active"),
                  bool activeUser = true, const QString &updatedAt = QStringLiteral("2026-03-01T10:00:00.000Z"))
{
    TeamRow row;
    row.kind = TeamRow::Kind::Member;
    // Row ids are strings, offset so they never equal a user id.
    row.id = QString::number(500 + userId);
    row.userId = userId;
    row.organizationId = kOffice;
    row.roleKey = role;
    row.status = status;
    row.activeUser = activeUser;
    row.updatedAt = updatedAt;
    return row;
}

TEST(TeamAuthority, OwnerAndManagingLawyerGetTheirAssignableRoles)
{
    const TeamAuthority owner = authorityOf(kOwnerId, QStringLiteral("owner"));
    EXPECT_TRUE(owner.owner);
    EXPECT_TRUE(owner.manager);
    EXPECT_EQ(owner.assignableRoles, (QStringList{"managing_lawyer", "lawyer", "member"}));
    // The role key is padded and in mixed case, yet it still resolves to managing lawyer, so the
    // role is trimmed and case-folded.
    const TeamAuthority ml = authorityOf(kManagingLawyerId, QStringLiteral(" Managing_Lawyer "));
    EXPECT_FALSE(ml.owner);
    EXPECT_TRUE(ml.manager);
    EXPECT_EQ(ml.assignableRoles, (QStringList{"lawyer", "member"}));
    // An owner role in an office that names another owner is no authority to own.
    EXPECT_FALSE(authorityOf(9, QStringLiteral("owner")).owner);
    // A plain lawyer gets no manager authority.
    EXPECT_FALSE(authorityOf(9, QStringLiteral("lawyer")).manager);
}

TEST(TeamRowRules, RoleChangeAndRemovalForOwnerAndManagingLawyer)
{
    const TeamAuthority owner = authorityOf(kOwnerId, QStringLiteral("owner"));
    const TeamAuthority ml = authorityOf(kManagingLawyerId, QStringLiteral("managing_lawyer"));
    struct Case {
        const char *what;
        TeamRow row;
        bool ownerChanges, ownerRemoves, mlChanges, mlRemoves;
    };
    // Columns: owner changes, owner removes, managing lawyer changes, managing lawyer removes. The
    // managing lawyer may change only a lawyer's role and may remove no member. The owner may
    // change nobody's role when the user is inactive, the membership is not active or updatedAt is
    // missing or unparsable, but may still remove such rows except a revoked one.
    const std::vector<Case> cases{
        {"office owner's row", memberRow(kOwnerId, "owner"), false, false, false, false},
        {"managing lawyer's own row", memberRow(kManagingLawyerId, "managing_lawyer"), true, true, false, false},
        {"another managing lawyer", memberRow(3, "managing_lawyer"), true, true, false, false},
        {"admin", memberRow(4, "admin"), true, true, false, false},
        {"lawyer", memberRow(5, "lawyer"), true, true, true, false},
        {"inactive user", memberRow(6, "lawyer", "active", false), false, true, false, false},
        {"suspended membership", memberRow(7, "member", "suspended"), false, true, false, false},
        {"revoked membership", memberRow(8, "member", "revoked"), false, false, false, false},
        {"bad updatedAt", memberRow(9, "lawyer", "active", true, "dün"), false, true, false, false},
        {"missing updatedAt", memberRow(10, "lawyer", "active", true, ""), false, true, false, false},
        {"owner role held by someone else", memberRow(11, "owner"), false, false, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(canChangeMemberRole(c.row, owner, kOwnerId), c.ownerChanges) << c.what;
        EXPECT_EQ(canRemoveRow(c.row, owner, kOwnerId, kOffice), c.ownerRemoves) << c.what;
        EXPECT_EQ(canChangeMemberRole(c.row, ml, kManagingLawyerId), c.mlChanges) << c.what;
        EXPECT_EQ(canRemoveRow(c.row, ml, kManagingLawyerId, kOffice), c.mlRemoves) << c.what;
    }
    // Invitations: any manager may revoke them, only in the office they were listed for.
    TeamRow invitation;
    // Only the kind and the office are set; the removal check for invitations uses no other field.
    invitation.kind = TeamRow::Kind::Invitation;
    invitation.organizationId = kOffice;
    EXPECT_TRUE(canRemoveRow(invitation, ml, kManagingLawyerId, kOffice));
    EXPECT_FALSE(canRemoveRow(invitation, ml, kManagingLawyerId, kOffice + 1));
    // A lawyer is not a manager, so it may not revoke invitations either.
    EXPECT_FALSE(canRemoveRow(invitation, authorityOf(5, "lawyer"), 5, kOffice));
}

TEST(TeamRowRules, RowsMergeMembersThenInvitationsJudgingExpiryAtFetchTime)
{
    const QJsonArray members{QJsonObject{
        {"id", 1},
        {"userId", 41},
        {"roleKey", "lawyer"},
        {"status", "active"},
        {"user", QJsonObject{{"name", ""}, {"surname", QJsonValue()}, {"email", "x@y.example"}, {"isActive", true}}}}};
    const QJsonArray invitations{QJsonObject{{"id", "a/1"},
                                             {"email", "p@y.example"},
                                             {"roleKey", "member"},
                                             {"status", "PENDING"},
                                             {"expiresAt", "2026-03-01T10:00:00.000Z"}},
                                 QJsonObject{{"id", 2},
                                             {"email", "q@y.example"},
                                             {"roleKey", "member"},
                                             {"status", "PENDING"},
                                             {"expiresAt", "2026-03-01T10:00:00.001Z"}},
                                 QJsonObject{{"id", 3},
                                             {"email", "r@y.example"},
                                             {"roleKey", "member"},
                                             {"status", "EXPIRED"},
                                             {"expiresAt", "2099-01-01T00:00:00.000Z"}}};
    // Expiry is judged against this fetch time, not the clock at test time.
    const QDateTime fetched = QDateTime::fromString("2026-03-01T10:00:00.000Z", Qt::ISODateWithMs);
    const std::vector<TeamRow> rows = buildTeamRows(members, invitations, kOffice, true, fetched);
    ASSERT_EQ(rows.size(), 4u);
    // With an empty name and a null surname the member gets the numbered fallback, even though an
    // email is present.
    EXPECT_EQ(rows[0].name, "Kullanıcı #41");
    // A string invitation id is kept as given.
    EXPECT_EQ(rows[1].id, "a/1");
    EXPECT_EQ(rows[1].name, "Davet bekleniyor");
    // An invitation that expires at exactly the fetch time counts as expired, while the one
    // expiring a millisecond later is still invited. An EXPIRED status is expired whatever its
    // expiry date.
    EXPECT_EQ(rows[1].status, "expired"); // at the fetch moment
    EXPECT_EQ(rows[2].status, "invited");
    EXPECT_EQ(rows[3].status, "expired");
    // With the fourth argument false, invitations are left out and only the single member row
    // remains.
    EXPECT_EQ(buildTeamRows(members, invitations, kOffice, false, fetched).size(), 1u);
    // Role keys are trimmed and case-folded before the lookup; an unknown role gets the
    // undefined-role label.
    EXPECT_EQ(teamRoleLabel(" LAWYER "), "Avukat");
    EXPECT_EQ(teamRoleLabel("partner"), "Tanımlanmamış rol");
    EXPECT_EQ(teamStatusLabel("expired"), "Davet süresi doldu");
}

TEST(CreditAmounts, DigitsOnlyWholeNumbersUpToTheLargest32BitCount)
{
    // Only plain digits are accepted, and leading zeros are allowed: the 20-digit text with value
    // 12 passes, so length alone does not reject. The bound is 2147483647; 2147483648 and the
    // 20-digit nines are refused.
    const std::vector<std::pair<QString, std::optional<qint64>>> cases{
        {"007", 7},
        {"0", 0},
        {"2147483647", 2147483647},
        {"7.5", std::nullopt},
        {"-1", std::nullopt},
        {"1e3", std::nullopt},
        {"2147483648", std::nullopt},
        {"", std::nullopt},
        {" 7", std::nullopt},
        {"00000000000000000012", 12},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(parseCreditAmount(text), expected) << text.toStdString();
}

TEST(CreditFeatures, GroupedByLabelInFirstOccurrenceOrder)
{
    const QJsonArray features{QJsonObject{{"featureKey", "norvak.ai.summary"}, {"quantity", 2}},
                              QJsonObject{{"featureKey", "norvak.special"}, {"quantity", 1}},
                              QJsonObject{{"featureKey", "norvak.ai.summary"}, {"quantity", 3}},
                              QJsonObject{{"featureKey", "norvak.other"}, {"quantity", 4}},
                              QJsonObject{{"featureKey", "norvak.communication.sms"}, {"quantity", 1}}};
    // The summary rows add to 2 + 3 = 5. The two unrelated keys share the other-usage label, which
    // adds 1 + 4 = 5. Groups keep the order in which each label first appears, so SMS, first seen
    // last, comes third.
    const std::vector<CreditFeatureTotal> grouped = groupCreditFeatures(features);
    ASSERT_EQ(grouped.size(), 3u);
    EXPECT_EQ(grouped[0].label, "Belge özeti");
    EXPECT_EQ(grouped[0].quantity, 5);
    EXPECT_EQ(grouped[1].label, "Diğer kullanım");
    EXPECT_EQ(grouped[1].quantity, 5);
    EXPECT_EQ(grouped[2].label, "SMS");
}

TEST(MemberUsageRules, RouteIdsAndReadingRights)
{
    // Rejects non-digit text, zero, empty, negative, decimal and too-large ids.
    for (const QString &bad : {"12a", "0", "", "-3", "1.0", "99999999999999999"})
        EXPECT_FALSE(parseMembershipId(bad).has_value()) << bad.toStdString();
    EXPECT_EQ(parseMembershipId("12"), 12);
    const QStringList both{"NORVAK_MEMBERS_READ", "NORVAK_USAGE_READ"};
    // Usage can be read with a manager role plus both read permissions, or a NORVAK_ wildcard in
    // their place. A lawyer cannot read it, nor can an owner holding only one permission. The
    // third argument being true grants reading regardless of role or permissions.
    EXPECT_TRUE(canReadMemberUsage("OWNER", both, false));
    EXPECT_TRUE(canReadMemberUsage("MANAGING_LAWYER", {"NORVAK_*"}, false));
    EXPECT_FALSE(canReadMemberUsage("LAWYER", both, false));
    EXPECT_FALSE(canReadMemberUsage("OWNER", {"NORVAK_MEMBERS_READ"}, false));
    EXPECT_TRUE(canReadMemberUsage("LAWYER", {}, true));
    const QJsonArray members{QJsonObject{{"userId", 4}, {"user", QJsonObject{{"email", "e@x.example"}}}}};
    // A member without a name falls back to the email, an id not among the members gets the
    // numbered fallback, and a null id gives the system label.
    EXPECT_EQ(displayNameAmong(members, QJsonValue(4)), "e@x.example");
    EXPECT_EQ(displayNameAmong(members, QJsonValue(5)), "Kullanıcı #5");
    EXPECT_EQ(displayNameAmong(members, QJsonValue()), "Sistem");
}

} // namespace
