#pragma once
// Who may approve what reaches a client: the permission, plus an office role of owner or
// managing lawyer read from the memberships at the time of asking (a token issued before a
// demotion still carries the permission). The answer is kept for the pair (office, user) and
// read again when either changes.
#include "app/core/offices/memberships.h"

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace norvak::notifications {

inline const QString kCommunicationsApprove = QStringLiteral("NORVAK_COMMUNICATIONS_APPROVE");
inline const QString kDocumentsApprove = QStringLiteral("NORVAK_DOCUMENTS_APPROVE");

enum class ApprovalState { Checking, Allowed, Denied, VerificationFailed };

struct ApprovalRight {
    ApprovalState state = ApprovalState::Denied;
    bool canApprove() const { return state == ApprovalState::Allowed; }
    bool checking() const { return state == ApprovalState::Checking; }
    bool verificationFailed() const { return state == ApprovalState::VerificationFailed; }
    // "Yetki kontrol ediliyor…", "Onay yetkisi doğrulanamadı…", the approver-only text, or "".
    QString message() const;
};

// The membership for (office, user) is the user's own, switched on, "active", of an active office,
// with the role owner or managing_lawyer (trimmed, lower-cased).
bool membershipAllowsApproval(const QList<core::PlatformMembership> &memberships, qint64 userId, qint64 officeId);

// What is known about the memberships of the current pair: nothing yet, the list, or a failed read.
struct MembershipOutcome {
    bool failed = false;
    QList<core::PlatformMembership> memberships;
};
ApprovalRight decideApproval(bool holdsPermission, std::optional<qint64> officeId, std::optional<qint64> userId,
                             const std::optional<MembershipOutcome> &outcome);

// Reads the memberships once per (office, user) and remembers the answer; `changed` runs when an
// answer arrives. Owned by the screen that shows the approval buttons.
class ApproverCheck {
public:
    using Loader = std::function<QCoro::Task<QList<core::PlatformMembership>>()>;
    ApproverCheck(Loader loader, std::function<void()> changed);
    ~ApproverCheck();

    ApprovalRight right(bool holdsPermission, std::optional<qint64> officeId, std::optional<qint64> userId);

private:
    void start(const QString &pair);
    Loader m_loader;
    std::function<void()> m_changed;
    QHash<QString, MembershipOutcome> m_answers;
    QHash<QString, bool> m_running;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace norvak::notifications
