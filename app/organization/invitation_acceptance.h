#pragma once
// Joining an office through an invitation link once the invitee is signed in: the service admits
// only the account the invitation was sent to; the access token is renewed (its permissions change
// with the new office), the memberships are read again and the joined office becomes active.

#include <QCoroTask>
#include <QString>
#include <optional>

namespace norvak::shell {
class AppServices;
}

namespace norvak::organization {

// Where the invitation token waits between the address and the signed-in session (memory only).
inline const QString kPendingInvitationKey = QStringLiteral("norvak.team.pending-invitation");

struct InvitationAcceptance {
    bool joined = false;
    QString message; // the service's refusal text when not joined
    std::optional<qint64> organizationId;
};

QCoro::Task<InvitationAcceptance> acceptInvitation(shell::AppServices &services, QString token);

} // namespace norvak::organization
