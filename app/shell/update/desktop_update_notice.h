#pragma once
// Tells the user, at most once every 12 hours, that a newer Norvak desktop release is published
// on the public site. The release descriptor is read over the host's native request facility; a
// release is believed only when its download address is exactly the site's own download path.
#include "app/core/releases/desktop_release.h"
#include "app/core/timers.h"
#include "host/src/native_https.h"

#include <QCoroTask>
#include <QJsonObject>
#include <functional>
#include <optional>

namespace norvak::core {
class PersistentStore;
}
namespace norvak::ui::components {
class ToastArea;
}

namespace norvak::shell {

inline const QString kUpdateCheckKey = QStringLiteral("norvak.desktop.update-check");
inline const QString kUpdateToastId = QStringLiteral("norvak-desktop-update");
inline const QString kDesktopVersion = QStringLiteral("28.1.0");
inline constexpr qint64 kUpdateCheckIntervalMs = 720LL * 60 * 1000;

using core::acceptedWindowsRelease;
using core::compareVersions;
using core::DesktopRelease;

class DesktopUpdateNotice {
public:
    struct Deps {
        core::PersistentStore *store = nullptr;
        core::Timers *timers = nullptr;
        host::NativeHttp *http = nullptr;
        QString publicSiteOrigin; // "https://norvak.example" without trailing slash
        ui::components::ToastArea *toasts = nullptr;
        QString currentVersion = kDesktopVersion;
    };
    explicit DesktopUpdateNotice(Deps deps);
    ~DesktopUpdateNotice();

    // Mounted with the shell: checks unless a check completed in the last 12 hours.
    QCoro::Task<void> check();
    // How many checks reached the network (tests).
    int fetchCount() const { return m_fetches; }

private:
    Deps m_deps;
    bool m_running = false;
    int m_fetches = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace norvak::shell
