#pragma once
// Screens the application layer shows around the routed pages: the start-up loading indicator, the
// last-resort error screen, and plain placeholders for routes whose screens are still to come.
#include "app/ui/node.h"

#include <functional>

namespace norvak::shell {

// Full-screen loading indicator: brand mark and progress bar, announced as "Sayfa yükleniyor...".
ui::Node loadingScreen(const QString &label = QStringLiteral("Sayfa yükleniyor..."));
// "Sayfa yüklenemedi" with "Sayfayı yenile", which reloads the whole application layer.
ui::Node errorScreen(std::function<void()> reload);
// A route that exists but whose screen is not part of this build yet.
ui::Node placeholderScreen(const QString &title, const QString &path);

} // namespace norvak::shell
