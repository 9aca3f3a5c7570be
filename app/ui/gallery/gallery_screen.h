#pragma once
// The component gallery: every shared component in its states, on one page, for judging the look
// in both themes. Only development builds register its route ("/app/gallery").
#include "app/ui/components/common.h"
#include "app/ui/screen.h"

#include <memory>

namespace norvak::core {
class Timers;
}

namespace norvak::ui {

class ViewHost;

std::unique_ptr<Screen> makeGalleryScreen(ViewHost &view, core::Timers &timers, components::Translate translate = {});

} // namespace norvak::ui
