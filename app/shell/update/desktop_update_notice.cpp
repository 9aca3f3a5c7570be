/*
 * Runs one update check. It reads from the persistent store when the last check finished and, if a
 * check is due, fetches the release descriptor from the public site. It then stores the new check
 * time and shows a sticky toast when the accepted release is newer than the running version. A
 * shared liveness flag, copied as a weak pointer before the await, lets the coroutine see that the
 * object was destroyed while it waited.
 */
#include "app/shell/update/desktop_update_notice.h"

#include "app/core/store/persistent_store.h"
#include "app/ui/components/toast.h"
#include "host/src/allow_list.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace norvak::shell {

DesktopUpdateNotice::DesktopUpdateNotice(Deps deps) : m_deps(std::move(deps)) {}

// Clearing the flag, and then dropping the shared pointer with the object, makes the weak copy
// held by a suspended check expire.
DesktopUpdateNotice::~DesktopUpdateNotice()
{
    *m_alive = false;
}

QCoro::Task<void> DesktopUpdateNotice::check()
{
    // m_running stops a second check from starting while one still awaits the network. Without a
    // store or timers, nothing is checked.
    if (m_running || !m_deps.store || !m_deps.timers)
        co_return;
    const qint64 now = m_deps.timers->nowMs();
    bool ok = false;
    const qint64 last = m_deps.store->value(kUpdateCheckKey).value_or(QString()).toLongLong(&ok);
    // A stored time that does not parse, or one that lies in the future after the clock was set
    // back, lets the check run. Example: a check stored 3 hours ago is within the 43,200,000 ms
    // interval, so it is skipped.
    if (ok && now - last < kUpdateCheckIntervalMs && now >= last)
        co_return;

    m_running = true;
    const std::weak_ptr<bool> alive = m_alive;
    std::optional<DesktopRelease> release;
    if (m_deps.http && !m_deps.publicSiteOrigin.isEmpty()) {
        ++m_fetches;
        host::NativeRequest request;
        request.url = QUrl(m_deps.publicSiteOrigin + host::kReleaseDescriptorPath);
        request.headers = {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
        request.timeoutMs = 15000;
        const host::NativeResponse response = co_await m_deps.http->fetch(request);
        // The object was destroyed during the fetch, so the coroutine returns before touching any
        // member.
        if (alive.expired())
            co_return;
        if (response.error.isEmpty() && response.status >= 200 && response.status < 300) {
            const QJsonDocument doc = QJsonDocument::fromJson(response.body);
            if (doc.isObject())
                release = acceptedWindowsRelease(doc.object(), m_deps.publicSiteOrigin);
        }
    }
    // Every completed check counts, whatever it found, so a failing site is not asked on every start.
    m_deps.store->setValue(kUpdateCheckKey, QString::number(m_deps.timers->nowMs()));
    m_running = false;
    // Only a strictly newer version shows the toast; an equal or older one shows nothing.
    if (release && compareVersions(release->version, m_deps.currentVersion) > 0 && m_deps.toasts) {
        ui::components::Toast toast;
        toast.id = kUpdateToastId;
        toast.kind = ui::components::ToastKind::Info;
        toast.title = QStringLiteral("Norvak masaüstünün yeni sürümü yayında: v") + release->version;
        toast.description = QStringLiteral("Ayarlar > Uygulamalar bölümünden yeni kurulum dosyasını indirip kurabilirsiniz. Verileriniz korunur.");
        toast.sticky = true;
        m_deps.toasts->show(toast);
    }
}

} // namespace norvak::shell
