// Approved knowledge and approved translations. The approved knowledge of a case for one of its
// clients is the latest Turkish notification a lawyer released for them; translations are made from
// it, reviewed and approved by a lawyer, and turned into a notification event that goes through the
// normal send approval and delivery. Every step is pinned to the source's fingerprints: a newer
// approval of the Turkish text makes older translations stale (409).
#pragma once

#include "context.h"
#include "router.h"
#include "store.h"

#include <QString>
#include <vector>

namespace knowledge {

// Source type of the notification events made from approved translations.
inline const QString kTranslationSourceType = QStringLiteral("APPROVED_TRANSLATION");
// A source text or revision instruction holding this word makes the simulated translator fail.
inline const QString kFailureMarker = QStringLiteral("[ceviri-basarisiz]");
// Seconds of service clock a translation stays GENERATING.
inline constexpr int kGeneratingSeconds = 3;
inline constexpr int kMaxRevision = 20;

// Deterministic simulated translation of a Turkish text: a first line naming the simulation and the
// language, then the sentences carried over with a small legal glossary.
QString simulatedTranslation(const QString &turkish, const QString &targetLanguage);

}  // namespace knowledge

void addApprovedKnowledgeMigrations(std::vector<Migration> &list);  // 0900-…
void registerApprovedKnowledgeRoutes(Router &router, ServiceContext &ctx);
