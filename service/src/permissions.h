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

}  // namespace permissions
