// The UYAP bridge endpoints: pairing codes and connected browsers for the office's managers
// (signed in with a bearer token), and the extension's own calls under "/api/v1/..." (the "Bridge"
// credential plus the signed "X-Bridge-" headers: protocol version, timestamp, nonce, body hash).
#pragma once

#include "context.h"
#include "router.h"
#include "store.h"

#include <vector>

void addUyapBridgeMigrations(std::vector<Migration> &list);  // 0100-…
void registerUyapBridgeRoutes(Router &router, ServiceContext &ctx);
// The bridge page of the public site ("/app/uyap-bridge"): a manager signs in there and hands a
// pairing code to the extension through the page-message protocol. The page reaches the three API
// calls it needs on its own origin; they are passed to the API router unchanged.
void registerUyapBridgeSiteRoutes(Router &site, ServiceContext &ctx, const Router &api);

namespace uyap_bridge {

// How long a pairing code and an issued bridge credential stay usable, and how far a request's
// timestamp may lie from the service clock.
constexpr qint64 kPairingTokenSeconds = 10 * 60;
constexpr qint64 kCredentialSeconds = 30 * 24 * 3600;
constexpr qint64 kTimestampWindowSeconds = 5 * 60;

}  // namespace uyap_bridge
