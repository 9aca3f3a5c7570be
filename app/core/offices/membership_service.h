#pragma once
// The membership service and the resolution that picks the active office whenever the signed-in
// user changes, before any workspace page may send a business request.
#include "app/core/api/resource_service.h"
#include "app/core/offices/memberships.h"

#include <QObject>

namespace norvak::core {

class ActiveOffice;
class Session;

class MembershipService {
public:
    explicit MembershipService(ApiClient &api);
    ResourceService &resource() { return m_resource; }
    // GET "/platform-memberships/current"; throws ApiError on failure.
    QCoro::Task<QList<PlatformMembership>> getCurrent(RequestOptions options = {});

private:
    ApiClient &m_api;
    ResourceService m_resource;
};

class MembershipResolver : public QObject {
    Q_OBJECT
public:
    MembershipResolver(Session &session, ActiveOffice &office, MembershipService &memberships, QObject *parent = nullptr);

    // Runs the resolution for the current user now (also called on every change of the user id).
    QCoro::Task<void> resolve();

private:
    void onUserChanged();

    Session &m_session;
    ActiveOffice &m_office;
    MembershipService &m_memberships;
    std::optional<qint64> m_lastUserId;
    bool m_seenUser = false;
    quint64 m_generation = 0;
};

} // namespace norvak::core
