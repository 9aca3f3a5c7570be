#pragma once
// The signed-in user's office memberships ("/platform-memberships/current") and the rules that
// pick the active office and decide whether a membership gives a valid office role.
#include "app/core/offices/permissions.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <optional>

namespace norvak::core {

struct MembershipOffice {
    qint64 id = 0;
    bool isActive = false;
    std::optional<qint64> ownerUserId;
    QJsonObject fields; // display fields (name, …)
};

struct PlatformMembership {
    qint64 id = 0;
    qint64 userId = 0;
    qint64 organizationId = 0;
    QString roleKey;
    bool isActive = false;
    QString status;
    std::optional<MembershipOffice> organization;
    QJsonObject fields;
};

// Entries that are not objects or lack a whole organizationId are skipped.
QList<PlatformMembership> parseMemberships(const QJsonValue &data);

// Membership resolution: the stored office if some membership names it, else the first
// membership's office, else none.
std::optional<qint64> resolveActiveOffice(const QList<PlatformMembership> &memberships, std::optional<qint64> stored);

// Of a list of offices (objects with `id`): without an active office the only element of a
// one-element list; with one, the element whose id is it. Ids compare as text.
std::optional<QJsonObject> selectActiveOffice(const QJsonArray &offices, std::optional<qint64> activeOfficeId);

// The office access gate: the role of the membership for (active office, user), valid only when
// the membership is switched on and "active", belongs to the user, names the active office twice
// (membership and its office), the office is active, and an owner is the office's owner.
std::optional<OfficeRole> validOfficeRole(const QList<PlatformMembership> &memberships, qint64 userId, qint64 activeOfficeId);
std::optional<OfficeRole> validOfficeRole(const PlatformMembership &membership, qint64 userId, qint64 activeOfficeId);

} // namespace norvak::core
