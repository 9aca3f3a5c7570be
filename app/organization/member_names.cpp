/*
 * Resolves one user id to a display name by fetching the active office's member list through the
 * shared query cache and passing it to displayNameAmong. Every path that cannot read the list
 * still returns a name, built from an empty list, rather than an error.
 */
#include "app/organization/member_names.h"

#include "app/core/api/query_cache.h"
#include "app/core/offices/permissions.h"
#include "app/organization/team_rules.h"
#include "app/organization/team_service.h"
#include "app/shell/app_services.h"

#include <QJsonArray>

namespace norvak::organization {

QCoro::Task<QString> memberDisplayName(shell::AppServices &services, QJsonValue userId)
{
    // A missing id skips both the cache and the permission check.
    if (userId.isNull() || userId.isUndefined())
        co_return displayNameAmong({}, userId);
    QJsonArray members;
    const auto office = services.office.getActiveOrganizationId();
    if (office && core::hasPermission(services.session.currentUser(), QStringLiteral("NORVAK_MEMBERS_READ"))) {
        core::ApiClient *api = &services.api;
        try {
            // The cache key pairs "members" with the office id, so each office keeps its own list;
            // any exception leaves members empty.
            const QJsonValue cached =
                co_await services.queries.fetch({QStringLiteral("members"), QString::number(*office)},
                                                [api](QPointer<host::AbortController>) -> QCoro::Task<QJsonValue> {
                                                    TeamService team(*api);
                                                    const QJsonArray list = co_await team.members();
                                                    co_return QJsonValue(list);
                                                });
            members = cached.toArray();
        } catch (...) {
            // Without the list every id reads as "Kullanıcı #id".
        }
    }
    co_return displayNameAmong(members, userId);
}

} // namespace norvak::organization
