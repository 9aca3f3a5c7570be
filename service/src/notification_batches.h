// The notification composer's service side: the office AI style, the content preview (a file, a
// stored document or a typed text made client-ready), and manual batches of up to 50 targets with
// their preview, creation, reading and approval. The summary, tone and translation are a
// deterministic SIMULATION, named as such in every answer.
#pragma once

#include "context.h"
#include "router.h"
#include "store.h"

#include <QString>
#include <vector>

namespace composer {

// A text containing this marker cannot be translated by the simulation (to show the failure path).
inline const QString kTranslationFailureMarker = QStringLiteral("[ceviri-basarisiz]");

// Client-ready text of a source in the office's tone: the extractive summary (when summarising),
// a fixed opening and closing of the tone; the instruction only picks among fixed variants.
QString styledText(const QString &source, bool summarize, const QString &tonePreset, const QString &instruction);
// Simulated translation for ru-RU / en-US: false when the text carries the failure marker.
bool simulatedTranslation(const QString &text, const QString &language, QString *out);

}  // namespace composer

void addNotificationBatchMigrations(std::vector<Migration> &list);  // 0500-…
void registerNotificationBatchRoutes(Router &router, ServiceContext &ctx);
