/*
 * Accepts an invitation token with the service, then refreshes the session token, switches to the
 * joined office when the reply names one, and resolves again. A failure of the accept call comes
 * back as a message with joined left false, and the later steps run only after the call succeeds.
 */
#include "app/organization/invitation_acceptance.h"

#include "app/core/api/api_error.h"
#include "app/shell/app_services.h"

namespace norvak::organization {

QCoro::Task<InvitationAcceptance> acceptInvitation(shell::AppServices &services, QString token)
{
    InvitationAcceptance out;
    core::ApiClient &api = services.api;
    QJsonObject data;
    try {
        const QJsonObject envelope = co_await api.apiPost(QStringLiteral("/saas-billing/invitations/accept"),
                                                          QJsonValue(QJsonObject{{QStringLiteral("token"), token}}));
        // A reply whose success is false becomes an ApiError, so it takes the same message path as
        // a request error.
        if (!envelope.value(QLatin1String("success")).toBool())
            throw core::ApiError::fromEnvelope(envelope, envelope.value(QLatin1String("message")).toString().trimmed());
        data = envelope.value(QLatin1String("data")).toObject();
    } catch (const core::ApiError &error) {
        out.message = api.messageForError(error, QStringLiteral("Davet kabul edilemedi."));
        co_return out;
    }
    out.joined = true;
    const qint64 office = data.value(QStringLiteral("organizationId")).toInteger();
    // A missing or non-positive organization id leaves organizationId empty and the active office
    // unchanged.
    if (office > 0)
        out.organizationId = office;
    // The new office's rights are only in a newly issued token.
    try {
        co_await services.session.refreshAccessToken();
    } catch (...) {
        // The next request renews it on its own.
    }
    if (out.organizationId)
        services.office.setActiveOrganizationId(*out.organizationId);
    co_await services.resolver.resolve();
    co_return out;
}

} // namespace norvak::organization
