#pragma once
// What the settings and profile pages share: their context, a record a panel reads (loading,
// failed, loaded), and the personal WhatsApp QR panel.
#include "app/auth/onboarding.h"
#include "app/core/offices/permissions.h"
#include "app/core/timers.h"
#include "app/organization/settings_screens.h"
#include "app/organization/settings_service.h"
#include "app/ui/components/action.h"
#include "app/ui/components/dialog.h"
#include "app/ui/node.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <memory>

namespace norvak::shell {
class AppServices;
}
namespace norvak::ui {
class ViewHost;
}

namespace norvak::organization {

class SettingsHolder : public QObject {
public:
    SettingsHolder(shell::Workspace &workspace, SettingsHooks hooks);
    SettingsService service;
    SettingsHooks hooks;
    auth::OnboardingService onboarding;
};

struct SettingsContext {
    shell::Workspace *workspace = nullptr;
    SettingsHolder *holder = nullptr;
    ui::ViewHost &view() const;
    shell::AppServices &services() const;
    SettingsService &service() const { return holder->service; }
    core::WorkspaceAccess access() const;
    // Editing the office's own records.
    bool canManage() const { return access().can(QStringLiteral("NORVAK_MEMBERS_MANAGE")); }
    void navigate(const QString &target, bool replace = false) const;
    // A page of the public site in the system browser ("/destek" → ".../destek/"); false when it
    // could not be opened.
    bool openSitePage(const QString &path) const;
};

// The service's text of a failure, else the fallback.
QString failureText(const std::exception &error, const QString &fallback);

// One record a panel reads. A later load supersedes an earlier one; a load that ends after the
// panel is gone changes nothing.
class RecordLoad {
public:
    enum class State { Idle, Loading, Failed, Ready };
    using Reader = std::function<QCoro::Task<QJsonValue>()>;
    using Apply = std::function<void(const QJsonValue &)>;

    explicit RecordLoad(ui::ViewHost &view) : m_view(view) {}
    void load(Reader read, Apply apply, QString fallback);
    State state() const { return m_state; }
    bool ready() const { return m_state == State::Ready; }
    bool failed() const { return m_state == State::Failed; }
    bool idle() const { return m_state == State::Idle; }
    const QString &error() const { return m_error; }

private:
    QCoro::Task<> run(Reader read, Apply apply, QString fallback, quint64 generation);
    ui::ViewHost &m_view;
    State m_state = State::Idle;
    QString m_error;
    std::shared_ptr<quint64> m_generation = std::make_shared<quint64>(0);
};

// A reader of a service call answering with an object.
template<class Call>
RecordLoad::Reader objectReader(Call call)
{
    return [call]() -> QCoro::Task<QJsonValue> {
        QCoro::Task<QJsonObject> task = call();
        const QJsonObject object = co_await std::move(task);
        co_return QJsonValue(object);
    };
}

QString qrStatusLabel(const QJsonObject &connection);

// The user's personal WhatsApp QR connection: status, pairing code, facts, pairing and
// disconnecting; polled every 2 s while pairing and every 30 s while paired.
class QrPanel {
public:
    explicit QrPanel(SettingsContext ctx);
    void load();
    bool loaded() const { return m_hasConnection; }
    const QJsonObject &connection() const { return m_connection; }
    ui::Node render();
    std::function<void()> onChanged;

private:
    void schedulePoll();
    void replace(const QJsonObject &connection);
    // Runs one change of the pairing on the service; its answer is the connection shown from then on.
    QCoro::Task<> change(QCoro::Task<QJsonObject> (SettingsService::*operation)(), QString failure);
    SettingsContext m_ctx;
    RecordLoad m_load;
    QJsonObject m_connection;
    bool m_hasConnection = false;
    bool m_riskTicked = false;
    QString m_error;
    ui::components::Action m_pair;
    ui::components::Action m_disconnect;
    ui::components::ConfirmDialog m_confirm;
    core::TimerHandle m_poll;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace norvak::organization
