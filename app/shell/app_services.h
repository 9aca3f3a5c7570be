#pragma once
// The application layer's services, built once per program run in the order start-up needs them:
// stores and the event bus, the active office, the session, the language, the API client, the
// desktop sign-in, the query cache, the membership resolution and the incoming sign-in callbacks.
// Screens receive this object and take the services they need from it; tests build it against a
// test service with manual timers and a credential store in memory.
#include "app/core/api/api_client.h"
#include "app/core/api/query_cache.h"
#include "app/core/i18n/localization.h"
#include "app/core/offices/active_office.h"
#include "app/core/offices/membership_service.h"
#include "app/core/session/session.h"
#include "app/core/settings/endpoints.h"
#include "app/core/signin/desktop_auth.h"
#include "app/core/signin/refresh_token_holder.h"
#include "app/core/signin/sign_in_callbacks.h"
#include "app/core/store/event_bus.h"
#include "app/core/store/persistent_store.h"
#include "app/core/store/session_scoped_store.h"
#include "app/core/timers.h"
#include "host/src/deployment.h"
#include "host/src/embedded_assets.h"

#include <QNetworkAccessManager>
#include <functional>
#include <memory>

namespace norvak::host {
class DeepLinks;
class NativeHttp;
class SystemBrowser;
} // namespace norvak::host

namespace norvak::shell {

struct ServiceDependencies {
    host::DeploymentSettings deployment;
    QString dataDirectory;                       // the persistent store's folder
    host::NativeHttp *nativeHttp = nullptr;      // desktop sign-in calls
    core::CredentialStore *credentials = nullptr; // the refresh token's home; null: none
    host::SystemBrowser *browser = nullptr;      // external links, browser sign-in
    core::Timers *timers = nullptr;
    const host::AssetStore *assets = nullptr;    // text resources
};

class AppServices {
public:
    explicit AppServices(ServiceDependencies deps);
    ~AppServices();

    const ServiceDependencies &dependencies() const { return m_deps; }
    core::Timers &timers() { return *m_deps.timers; }
    host::SystemBrowser *browser() const { return m_deps.browser; }

    core::EventBus bus;
    core::PersistentStore store;
    core::SessionScopedStore sessionStore;
    core::ActiveOffice office;
    core::Session session;
    core::Localization texts;
    core::Endpoints endpoints;
    QNetworkAccessManager network;
    core::ApiClient api;
    core::RefreshTokenHolder refreshTokens;
    core::DesktopAuth desktopAuth;
    core::QueryCache queries;
    core::MembershipService memberships;
    core::MembershipResolver resolver;
    core::SignInCallbacks signInCallbacks;

    // The realtime connection is reset on sign-out; its owner registers how.
    std::function<void()> resetRealtime;

private:
    ServiceDependencies m_deps;
};

} // namespace norvak::shell
