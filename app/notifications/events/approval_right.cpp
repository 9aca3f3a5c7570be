/*
 * Decides whether a user may approve, from a held permission, an office id, a user id and a read
 * of the user's memberships. decideApproval turns missing inputs into Denied, a read not yet done
 * into Checking, a failed read into VerificationFailed, and otherwise defers to
 * membershipAllowsApproval. ApproverCheck keeps one MembershipOutcome per "office:user" key and
 * starts an asynchronous load for a key it has no answer for. When the load finishes it calls the
 * change callback so the caller asks right() again. A shared alive flag lets a load that finishes
 * after destruction stop without touching the object.
 */
#include "app/notifications/events/approval_right.h"

namespace norvak::notifications {

QString ApprovalRight::message() const
{
    // Allowed needs no text, so it falls through to the empty string.
    switch (state) {
    case ApprovalState::Checking:
        return QStringLiteral("Yetki kontrol ediliyor…");
    case ApprovalState::VerificationFailed:
        return QStringLiteral("Onay yetkisi doğrulanamadı. Sayfayı yenileyip tekrar deneyin.");
    case ApprovalState::Denied:
        return QStringLiteral("Bu kayıt yalnız yetkili büro sahibi veya yönetici avukat tarafından onaylanabilir.");
    case ApprovalState::Allowed:
        break;
    }
    return {};
}

bool membershipAllowsApproval(const QList<core::PlatformMembership> &memberships, qint64 userId, qint64 officeId)
{
    // Only the first membership for the office decides, because the loop returns there. If the
    // first entry for office 7 belongs to another user, the answer is false even when a later
    // entry would match.
    for (const core::PlatformMembership &m : memberships) {
        if (m.organizationId != officeId)
            continue;
        const QString role = m.roleKey.trimmed().toLower();
        return m.userId == userId && m.isActive && m.status == QLatin1String("active") && m.organization &&
               m.organization->isActive && m.organization->id == officeId &&
               (role == QLatin1String("owner") || role == QLatin1String("managing_lawyer"));
    }
    return false;
}

ApprovalRight decideApproval(bool holdsPermission, std::optional<qint64> officeId, std::optional<qint64> userId,
                             const std::optional<MembershipOutcome> &outcome)
{
    // Denied without any read when the permission or either id is missing.
    if (!holdsPermission || !officeId || !userId)
        return {ApprovalState::Denied};
    if (!outcome)
        return {ApprovalState::Checking};
    if (outcome->failed)
        return {ApprovalState::VerificationFailed};
    return {membershipAllowsApproval(outcome->memberships, *userId, *officeId) ? ApprovalState::Allowed
                                                                               : ApprovalState::Denied};
}

ApproverCheck::ApproverCheck(Loader loader, std::function<void()> changed)
    : m_loader(std::move(loader)), m_changed(std::move(changed))
{
}

ApproverCheck::~ApproverCheck()
{
    *m_alive = false;
}

ApprovalRight ApproverCheck::right(bool holdsPermission, std::optional<qint64> officeId, std::optional<qint64> userId)
{
    // An incomplete pair never starts a load and never reaches the cache.
    if (!holdsPermission || !officeId || !userId)
        return decideApproval(holdsPermission, officeId, userId, std::nullopt);
    // Office 7 and user 12 give the key "7:12".
    const QString pair = QStringLiteral("%1:%2").arg(*officeId).arg(*userId);
    const auto found = m_answers.constFind(pair);
    if (found == m_answers.constEnd()) {
        start(pair);
        return {ApprovalState::Checking};
    }
    // A failed read is stored like a successful one, so that pair stays VerificationFailed for the
    // life of this object.
    return decideApproval(true, officeId, userId, *found);
}

void ApproverCheck::start(const QString &pair)
{
    // Guards against a second load for the same pair while one is still running.
    if (m_running.value(pair))
        return;
    m_running.insert(pair, true);
    // The lambda captures nothing and receives everything as parameters, so the coroutine frame
    // holds its own copies across the suspension. The returned task is not kept.
    [](ApproverCheck *self, std::shared_ptr<bool> alive, Loader loader, QString pair) -> QCoro::Task<> {
        MembershipOutcome outcome;
        try {
            outcome.memberships = co_await loader();
        } catch (...) {
            outcome.failed = true;
        }
        // The destructor cleared this flag, so self may already be gone and must not be touched.
        if (!*alive)
            co_return;
        self->m_running.remove(pair);
        self->m_answers.insert(pair, outcome);
        if (self->m_changed)
            self->m_changed();
    }(this, m_alive, m_loader, pair);
}

} // namespace norvak::notifications
