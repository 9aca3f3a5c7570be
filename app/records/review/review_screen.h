#pragma once
// The review page of one document ("/app/documents/:id/review"): the source text the service
// extracted, the summary written for the client (created here from pasted text, or revised with AI
// in a short chat), and the approval or rejection of the client notification drafted from it.
// Users who cannot change records get a read-only view.
#include "app/records/records_context.h"
#include "app/ui/screen.h"

#include <memory>

namespace norvak::records {

std::unique_ptr<ui::Screen> makeReviewScreen(RecordsContext ctx, QString documentId);

} // namespace norvak::records
