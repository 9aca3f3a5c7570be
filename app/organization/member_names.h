#pragma once
// Display names of the active office's members for other screens ("approved by", "done by"). The
// member list is read only for users holding NORVAK_MEMBERS_READ and reused for 60 seconds.

#include <QCoroTask>
#include <QJsonValue>
#include <QString>

namespace norvak::shell {
class AppServices;
}

namespace norvak::organization {

// Name parts, else the e-mail, else "Kullanıcı #id"; "Sistem" for no id; "Kullanıcı #id" when the
// id is no member (or the list cannot be read).
QCoro::Task<QString> memberDisplayName(shell::AppServices &services, QJsonValue userId);

} // namespace norvak::organization
