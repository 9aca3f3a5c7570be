#pragma once
// What the UYAP screens share: the bridge service, the office's feature flag, the record services
// for the office's client and case lists, the view, access rules, navigation and the system browser.
#include "app/core/offices/permissions.h"
#include "app/core/timers.h"
#include "app/uyap/uyap_service.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

namespace norvak::ui {
class ViewHost;
}
namespace norvak::records {
class WorkspaceService;
}

namespace norvak::uyap {

// The office's "UYAP_BRIDGE_ENABLED" flag as the screens and the navigation read it. Reading the
// state starts a read when none is known for the active office or the last is older than 60 s; a
// failed read counts as off and is not repeated before then.
class UyapFeatureGate : public QObject {
    Q_OBJECT
public:
    enum class State { Unknown, Loading, On, Off, Failed };
    UyapFeatureGate(UyapBridgeService &service, core::Timers &timers, std::function<std::optional<qint64>()> officeId,
                    QObject *parent = nullptr);
    ~UyapFeatureGate() override;

    State state();
    bool enabled() { return state() == State::On; }

signals:
    void changed();

private:
    QCoro::Task<> load(quint64 generation);
    UyapBridgeService &m_service;
    core::Timers &m_timers;
    std::function<std::optional<qint64>()> m_officeId;
    std::optional<qint64> m_office;
    State m_state = State::Unknown;
    qint64 m_readAt = 0;
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

struct UyapContext {
    ui::ViewHost *view = nullptr;
    core::Timers *timers = nullptr;
    UyapBridgeService *service = nullptr;
    UyapFeatureGate *feature = nullptr;
    records::WorkspaceService *records = nullptr; // the office's client and case lists
    std::function<core::WorkspaceAccess()> access;
    std::function<void(const QString &)> navigate;
    std::function<bool(const QUrl &)> openInBrowser;
    QUrl publicSite; // the deployment's public site origin
    // Marks every cached workspace read stale (after records were created).
    std::function<void()> workspaceChanged;
};

// The review page of a session: "/app/uyap-bridge/imports/" and the encoded id.
QString reviewPathFor(const QString &sessionId);

} // namespace norvak::uyap
