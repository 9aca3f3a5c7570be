#pragma once
// The hearing screens: the office's hearing list, a hearing's detail with its change history, and
// the form that plans or edits a hearing with its client notification choice.
#include "app/hearings/hearing_service.h"
#include "app/records/records_context.h"
#include "app/ui/screen.h"

#include <memory>
#include <optional>

namespace norvak::hearings {

struct HearingsContext {
    records::RecordsContext records;
    HearingService *hearings = nullptr;
};

// caseId: the "Dava" filter to start with.
std::unique_ptr<ui::Screen> makeHearingListScreen(HearingsContext ctx, QString caseId = {});
std::unique_ptr<ui::Screen> makeHearingDetailScreen(HearingsContext ctx, QString hearingId);
// hearingId empty: a new hearing (caseId preselects its case).
std::unique_ptr<ui::Screen> makeHearingFormScreen(HearingsContext ctx, QString hearingId, QString caseId = {});

} // namespace norvak::hearings
