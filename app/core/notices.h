#pragma once
// Requests from the core to the shell: show a notice, go to a page. The shell subscribes on the
// event bus and forwards them to its toast area and router, so the core never knows the screens.
#include <QString>

namespace norvak::core {

struct NoticeRequested {
    static constexpr const char *name = "norvak:notice";
    enum class Kind { Info, Success, Warning, Error };
    QString id;   // a notice whose id is already showing is not shown again
    Kind kind = Kind::Error;
    QString text;
};

struct NavigationRequested {
    static constexpr const char *name = "norvak:navigate";
    QString path; // application path, "/app"
};

} // namespace norvak::core
