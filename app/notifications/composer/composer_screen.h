#pragma once
// The composer page ("/app/communications/new"): the gate, the draft or failed notification it
// starts from, and the two tabs (single and bulk).
#include "app/records/records_context.h"
#include "app/ui/screen.h"

#include <memory>

namespace norvak::notifications {

std::unique_ptr<ui::Screen> makeComposerScreen(records::RecordsContext ctx, const ui::Location &location);

} // namespace norvak::notifications
