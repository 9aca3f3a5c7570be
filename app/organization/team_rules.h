#pragma once
// The office team's rules, free of any screen: labels, the viewer's team authority, who may change
// or remove whom, the merged member and invitation rows, credit-limit amounts and the grouping of
// spent credits by kind of work.

#include "app/core/offices/memberships.h"
#include "app/core/session/access_token.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace norvak::organization {

QString teamRoleLabel(const QString &roleKey);   // "Avukat"…; "Tanımlanmamış rol" otherwise
QString teamStatusLabel(const QString &status);  // "Aktif", "Davetli"…; the general labels otherwise
QString limitPeriodLabel(const QString &period); // "Aylık", "Toplam", "Paket dönemi" (null = "Paket dönemi")
QString limitPeriodRule(const QString &period);
QString creditFeatureLabel(const QString &featureKey); // "Diğer kullanım" for unknown keys
inline const QStringList kLimitPeriods{QStringLiteral("MONTHLY"), QStringLiteral("TOTAL"),
                                       QStringLiteral("BILLING_PERIOD")};

// The signed-in user's standing in the active office's team.
struct TeamAuthority {
    bool owner = false;
    bool manager = false;
    QStringList assignableRoles;
    std::optional<core::PlatformMembership> membership;
    std::optional<qint64> ownerUserId; // the office's owner
};
TeamAuthority resolveTeamAuthority(const QList<core::PlatformMembership> &memberships,
                                   std::optional<qint64> activeOfficeId, const std::optional<core::SignedInUser> &user);

// One line of the team table: a member or a pending invitation.
struct TeamRow {
    enum class Kind { Member, Invitation };
    Kind kind = Kind::Member;
    QString id;
    std::optional<qint64> userId;
    QString updatedAt; // members only
    qint64 organizationId = 0;
    QString name;
    QString email;
    QString roleKey;
    QString status;
    bool activeUser = false;
    QJsonValue invitedCreditLimit;
    QJsonValue invitedCreditPeriod;
    bool isMember() const { return kind == Kind::Member; }
};
// Members first in the service's order, then (for managers) the invitations; an invitation whose
// expiry is at or before `invitationsFetchedAt` is shown as expired.
std::vector<TeamRow> buildTeamRows(const QJsonArray &members, const QJsonArray &invitations, qint64 organizationId,
                                   bool includeInvitations, const QDateTime &invitationsFetchedAt);
// Present name parts joined by one space, else "Kullanıcı #" and the user id.
QString memberName(const QJsonObject &member);

bool canChangeMemberRole(const TeamRow &row, const TeamAuthority &authority, std::optional<qint64> viewerUserId);
bool canRemoveRow(const TeamRow &row, const TeamAuthority &authority, std::optional<qint64> viewerUserId,
                  qint64 activeOfficeId);
// Owners and managing lawyers (upper-case role keys) holding both reading rights, or a platform super
// administrator.
bool canReadMemberUsage(const QString &upperRoleKey, const QStringList &permissions, bool superAdmin);

// Digits only, a whole number not above 2147483647 ("007" is 7).
std::optional<qint64> parseCreditAmount(const QString &text);

struct CreditFeatureTotal {
    QString label;
    qint64 quantity = 0;
};
// Entries grouped by label (unknown keys count as "Diğer kullanım"), in the order labels first occur.
std::vector<CreditFeatureTotal> groupCreditFeatures(const QJsonArray &features);

// The usage route's member id: digits only and a positive whole number.
std::optional<qint64> parseMembershipId(const QString &text);

// Display name of a member of a list: name parts, else e-mail, else "Kullanıcı #id"; "Sistem" for no id.
QString displayNameAmong(const QJsonArray &members, const QJsonValue &userId);

} // namespace norvak::organization
