#pragma once
// The composer page ("/app/communications/new"): the gate, the draft or failed notification it
// starts from, and the two tabs (single and bulk).
#include "app/records/records_context.h"
#include "app/ui/screen.h"

#include <functional>
#include <memory>

namespace norvak::notifications {

// listsChanged: after a save, the communications lists and the approval queue are read again.
std::unique_ptr<ui::Screen> makeComposerScreen(records::RecordsContext ctx, const ui::Location &location,
                                               std::function<void()> listsChanged = {});

} // namespace norvak::notifications
