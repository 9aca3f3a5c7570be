#pragma once
// Member, invitation and credit operations of the office team. Each returns the answer's `data`
// or throws core::ApiError whose user message is the service's text, else the operation's own.

#include "app/core/api/api_client.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace norvak::organization {

struct InvitationInput {
    QString email;
    QString roleKey;
    std::optional<qint64> creditLimit; // sent only when the owner chose a limit
    QString creditLimitPeriod;
};

class TeamService {
public:
    explicit TeamService(core::ApiClient &api) : m_api(api) {}

    QCoro::Task<QJsonArray> members();
    QCoro::Task<QJsonArray> memberInvitations();
    QCoro::Task<> inviteMember(InvitationInput input);
    QCoro::Task<> resendMemberInvitation(QString invitationId);
    QCoro::Task<> revokeMemberInvitation(QString invitationId);
    QCoro::Task<> updateMemberRole(QString membershipId, QString roleKey, QString expectedRoleKey,
                                   QString expectedUpdatedAt);
    QCoro::Task<> removeMember(QString membershipId);
    QCoro::Task<> acceptMemberInvitation(QString token);

    QCoro::Task<QJsonObject> memberCredits();
    QCoro::Task<> updateCreditLimit(QString membershipId, std::optional<qint64> limit, QString limitPeriod,
                                    QString expectedUpdatedAt);
    QCoro::Task<QJsonObject> memberUsage(QString membershipId, QString days);

    // Trimmed and lower-cased; empty when nothing is left.
    static QString normalizedEmail(const QString &email);

private:
    QCoro::Task<QJsonValue> call(QByteArray method, QString path, std::optional<QJsonValue> body, QString fallback,
                                 core::RequestOptions options = {});
    core::ApiClient &m_api;
};

} // namespace norvak::organization
