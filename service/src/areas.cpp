/*
 * Builds the service's complete migration list and registers every API route by calling each
 * area's add and register function in a fixed order. The UYAP bridge area is compiled in only when
 * its header can be found: `__has_include` then defines `NORVAK_HAS_UYAP_BRIDGE`, and that one
 * macro gates both its migration step and its routes. Without the header, both lists simply leave
 * it out, and the build needs no other change.
 */
#include "areas.h"
#include "activity.h"
#include "case_events.h"
#include "overview.h"
#include "approved_knowledge.h"
#include "communications.h"
#include "deliveries.h"
#include "documents.h"
#include "hearings.h"
#include "portal.h"
#include "notification_batches.h"
#include "notification_events.h"
#include "uyap_imports.h"
#include "credits.h"
#include "team.h"
#include "settings.h"
#include "whatsapp.h"
#include "privacy.h"

#if __has_include("uyap_bridge.h")
#include "uyap_bridge.h"
// Both `allMigrations` and `registerAllApiRoutes` test this macro, so the bridge's tables and its
// routes are always present or absent together.
#define NORVAK_HAS_UYAP_BRIDGE 1
#endif

// Steps are appended in call order, and each area adds its own steps. The ids, not this order, are
// what areas.h says sorts the steps.
std::vector<Migration> allMigrations() {
  std::vector<Migration> list;
  addCoreMigrations(list);
  addRecordMigrations(list);
  addDocumentMigrations(list);
  addNotificationEventMigrations(list);
  addNotificationBatchMigrations(list);
  addDeliveryMigrations(list);
  addCreditMigrations(list);
  addTeamMigrations(list);
#ifdef NORVAK_HAS_UYAP_BRIDGE
  addUyapBridgeMigrations(list);
#endif
  addUyapImportMigrations(list);
  addApprovedKnowledgeMigrations(list);
  addHearingMigrations(list);
  addPortalMigrations(list);
  addSettingsMigrations(list);
  addWhatsAppMigrations(list);
  addPrivacyMigrations(list);
  addActivityMigrations(list);
  addCaseEventMigrations(list);
  addOverviewMigrations(list);
  return list;
}

// Called once with the shared context. Each `register…` function receives the same router and
// context, so every area's handlers capture the same `ServiceContext`.
void registerAllApiRoutes(Router &router, ServiceContext &ctx) {
  registerAuthRoutes(router, ctx);
  registerMembershipRoutes(router, ctx);
  registerNotificationRoutes(router, ctx);
  registerSiteContentRoutes(router, ctx);
  registerRecordRoutes(router, ctx);
  registerDocumentRoutes(router, ctx);
  registerNotificationEventRoutes(router, ctx);
  registerNotificationBatchRoutes(router, ctx);
  registerDeliveryRoutes(router, ctx);
  registerCommunicationRoutes(router, ctx);
  registerBrowserSignInRoutes(router, ctx);
  registerTeamRoutes(router, ctx);
#ifdef NORVAK_HAS_UYAP_BRIDGE
  registerUyapBridgeRoutes(router, ctx);
#endif
  registerUyapImportRoutes(router, ctx);
  registerApprovedKnowledgeRoutes(router, ctx);
  registerHearingRoutes(router, ctx);
  registerPortalRoutes(router, ctx);
  registerSettingsRoutes(router, ctx);
  registerWhatsAppRoutes(router, ctx);
  registerPrivacyRoutes(router, ctx);
  registerActivityRoutes(router, ctx);
  registerCaseEventRoutes(router, ctx);
  registerOverviewRoutes(router, ctx);
}
