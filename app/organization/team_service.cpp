/*
 * Wraps the office team's member, invitation and credit endpoints on top of core::ApiClient. Each
 * public operation builds a path, an optional JSON body and a fallback text, then awaits call. Ids
 * are percent-encoded by segment before going into a path. call picks the HTTP verb, unwraps the
 * answer's envelope and returns its `data`. A failure leaves as core::ApiError, with a user
 * message the client chooses from the error and that fallback.
 */
#include "app/organization/team_service.h"

#include "app/core/api/api_error.h"

#include <QUrl>
#include <QUrlQuery>

namespace norvak::organization {

namespace {

// Encodes every reserved character, so an id stays a single path segment. For example, "a/b"
// becomes "a%2Fb" and cannot reach a different route.
QString segment(const QString &id)
{
    return QString::fromUtf8(QUrl::toPercentEncoding(id));
}

// A 30-second request timeout, used only by inviteMember and resendMemberInvitation.
constexpr int kMailTimeoutMs = 30000;

} // namespace

QString TeamService::normalizedEmail(const QString &email)
{
    return email.trimmed().toLower();
}

// Any method other than GET, POST or PATCH takes the DELETE branch. A missing body becomes an
// empty object for POST and PATCH, and GET and DELETE never send one.
QCoro::Task<QJsonValue> TeamService::call(QByteArray method, QString path, std::optional<QJsonValue> body,
                                          QString fallback, core::RequestOptions options)
{
    core::ApiClient &api = m_api;
    try {
        QJsonObject envelope;
        if (method == "GET")
            envelope = co_await api.apiGet(path, options);
        else if (method == "POST")
            envelope = co_await api.apiPost(path, body.value_or(QJsonObject{}), options);
        else if (method == "PATCH")
            envelope = co_await api.apiPatch(path, body.value_or(QJsonObject{}), options);
        else
            envelope = co_await api.apiDelete(path, options);
        // An envelope whose `success` is false or absent becomes an error, with its trimmed
        // `message` passed to fromEnvelope.
        if (!envelope.value(QLatin1String("success")).toBool())
            throw core::ApiError::fromEnvelope(envelope, envelope.value(QLatin1String("message")).toString().trimmed());
        co_return envelope.value(QLatin1String("data"));
    } catch (const core::ApiError &error) {
        // The caught error is const, so a copy takes the new user message and is rethrown.
        core::ApiError failed = error;
        failed.setUserMessage(api.messageForError(error, fallback));
        throw failed;
    }
}

QCoro::Task<QJsonArray> TeamService::members()
{
    const QJsonValue data =
        co_await call("GET", QStringLiteral("/norvak/members"), {}, QStringLiteral("Ekip yüklenemedi."));
    // If `data` is not an array, toArray yields an empty one.
    co_return data.toArray();
}

QCoro::Task<QJsonArray> TeamService::memberInvitations()
{
    const QJsonValue data = co_await call("GET", QStringLiteral("/norvak/members/invitations"), {},
                                          QStringLiteral("Bekleyen davetler yüklenemedi."));
    co_return data.toArray();
}

QCoro::Task<> TeamService::inviteMember(InvitationInput input)
{
    QJsonObject body{{QStringLiteral("email"), normalizedEmail(input.email)},
                     {QStringLiteral("roleKey"), input.roleKey}};
    // The limit and its period are sent only together; without a limit, creditLimitPeriod is
    // dropped.
    if (input.creditLimit) {
        // JSON numbers are doubles, so the limit converts exactly only up to 2^53.
        body.insert(QStringLiteral("creditLimit"), double(*input.creditLimit));
        body.insert(QStringLiteral("creditLimitPeriod"), input.creditLimitPeriod);
    }
    core::RequestOptions options;
    options.timeoutMs = kMailTimeoutMs;
    co_await call("POST", QStringLiteral("/norvak/members/invite"), QJsonValue(body),
                  QStringLiteral("Kullanıcı davet edilemedi."), options);
}

QCoro::Task<> TeamService::resendMemberInvitation(QString invitationId)
{
    core::RequestOptions options;
    options.timeoutMs = kMailTimeoutMs;
    // Resend posts an empty object rather than no body.
    co_await call("POST", QStringLiteral("/norvak/members/invitations/%1/resend").arg(segment(invitationId)),
                  QJsonValue(QJsonObject{}),
                  QStringLiteral("Davet yeniden gönderilemedi. Listeyi yenileyip tekrar deneyin."), options);
}

QCoro::Task<> TeamService::revokeMemberInvitation(QString invitationId)
{
    co_await call("DELETE", QStringLiteral("/norvak/members/invitations/%1").arg(segment(invitationId)), {},
                  QStringLiteral("Ekip daveti iptal edilemedi. Lütfen listeyi yenileyip tekrar deneyin."));
}

QCoro::Task<> TeamService::updateMemberRole(QString membershipId, QString roleKey, QString expectedRoleKey,
                                            QString expectedUpdatedAt)
{
    // Sends the role and update time the caller last saw alongside the new role.
    const QJsonObject body{{QStringLiteral("roleKey"), roleKey},
                           {QStringLiteral("expectedRoleKey"), expectedRoleKey},
                           {QStringLiteral("expectedUpdatedAt"), expectedUpdatedAt}};
    co_await call("PATCH", QStringLiteral("/norvak/members/%1/role").arg(segment(membershipId)), QJsonValue(body),
                  QStringLiteral("Rol değiştirilemedi."));
}

QCoro::Task<> TeamService::removeMember(QString membershipId)
{
    co_await call("DELETE", QStringLiteral("/norvak/members/%1").arg(segment(membershipId)), {},
                  QStringLiteral("Ekip üyesi çıkarılamadı. Lütfen tekrar deneyin."));
}

QCoro::Task<> TeamService::acceptMemberInvitation(QString token)
{
    co_await call("POST", QStringLiteral("/saas-billing/invitations/accept"),
                  QJsonValue(QJsonObject{{QStringLiteral("token"), token}}), QStringLiteral("Davet kabul edilemedi."));
}

QCoro::Task<QJsonObject> TeamService::memberCredits()
{
    const QJsonValue data = co_await call("GET", QStringLiteral("/norvak/member-credits"), {},
                                          QStringLiteral("Üye kredileri yüklenemedi."));
    co_return data.toObject();
}

QCoro::Task<> TeamService::updateCreditLimit(QString membershipId, std::optional<qint64> limit, QString limitPeriod,
                                             QString expectedUpdatedAt)
{
    // With no limit, `limit` is still sent, as JSON null, rather than left out.
    const QJsonObject body{{QStringLiteral("limit"), limit ? QJsonValue(double(*limit)) : QJsonValue()},
                           {QStringLiteral("limitPeriod"), limitPeriod},
                           {QStringLiteral("expectedUpdatedAt"), expectedUpdatedAt}};
    co_await call("PATCH", QStringLiteral("/norvak/members/%1/credit-limit").arg(segment(membershipId)),
                  QJsonValue(body), QStringLiteral("Kredi limiti kaydedilemedi."));
}

QCoro::Task<QJsonObject> TeamService::memberUsage(QString membershipId, QString days)
{
    core::RequestOptions options;
    // `days` is forwarded as given, with no check, as the `days` query item.
    options.query.addQueryItem(QStringLiteral("days"), days);
    const QJsonValue data =
        co_await call("GET", QStringLiteral("/norvak/members/%1/usage").arg(segment(membershipId)), {},
                      QStringLiteral("Üye bulunamadı veya bu büronun kullanım bilgilerine erişiminiz yok."), options);
    // If `data` is not an object, toObject yields an empty one.
    co_return data.toObject();
}

} // namespace norvak::organization
