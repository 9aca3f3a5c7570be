/*
 * Builds the application services from the start-up dependencies and ties the session to desktop
 * sign-in for renewal.
 */
#include "app_services.h"

namespace norvak::shell {

namespace {
const host::AssetStore &builtIn()
{
    static const host::AssetStore assets(host::builtInAssets());
    return assets;
}
} // namespace

// Members are built in their declaration order, not this list's; m_deps is declared last, so each
// initializer reads `deps` before it is moved.
AppServices::AppServices(ServiceDependencies deps)
    : store(core::PersistentStore::fileIn(deps.dataDirectory)),
      office(store, bus),
      session(store, bus, office, *deps.timers),
      texts(store, deps.assets ? *deps.assets : builtIn()),
      endpoints(deps.deployment),
      api(core::ApiClient::Dependencies{endpoints, &network, &session, &office, &texts, deps.timers, &bus}),
      refreshTokens(deps.credentials),
      desktopAuth(endpoints, deps.nativeHttp, refreshTokens),
      queries(bus, *deps.timers),
      memberships(api),
      resolver(session, office, memberships),
      signInCallbacks(desktopAuth, session, bus),
      m_deps(std::move(deps))
{
    session.setRenewal(&desktopAuth);
}

AppServices::~AppServices()
{
    signInCallbacks.stop();
}

} // namespace norvak::shell
