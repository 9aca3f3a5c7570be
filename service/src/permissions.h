// Office roles and the permission keys each role is granted by the service.
#pragma once

#include <QStringList>

namespace permissions {

// Every product permission key the service knows.
const QStringList &allKeys();
bool isKnownRole(const QString &roleKey);
bool isManagerRole(const QString &roleKey);  // owner, managing_lawyer
// Keys granted to a member with this office role.
QStringList forRole(const QString &roleKey);
// Keys of one membership: the role's keys less those the office withheld from this member
// (a JSON list of keys, empty or absent when nothing is withheld).
QStringList forMembership(const QString &roleKey, const QString &withheldJson);

}  // namespace permissions
