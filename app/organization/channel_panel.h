#pragma once
// The channel providers tab of the settings page: the provider form for managers (e-mail, SMS,
// WhatsApp route and template), the office's WhatsApp Business connection, the test messages, and
// the personal QR panel.
#include "app/core/timers.h"
#include "app/notifications/composer/composer_rules.h"
#include "app/organization/channel_settings.h"
#include "app/organization/settings_parts.h"
#include "app/ui/components/fields.h"

namespace norvak::organization {

class ChannelPanel {
public:
    ChannelPanel(SettingsContext ctx, QrPanel &qr);
    ~ChannelPanel();

    // Managers: the overview and the sign-up configuration.
    void load();
    bool failed() const { return m_overview.failed(); }
    notifications::OfficeChannelAvailability availability() const;
    ui::Node render();

private:
    ui::Node renderManager();
    ui::Node emailSection(const QString &validation);
    ui::Node smsSection();
    ui::Node whatsappSection();
    ui::Node connectionPanel();
    ui::Node testDialog();
    ui::Node modeSwitch(const QString &channel, const QString &label, const QString &mode,
                        std::function<void(const QString &)> set);
    void loadSignup();
    void connect();
    void finishSignup(SignupOutcome outcome);
    QCoro::Task<> saveChannels();
    QCoro::Task<> sendTest(QString channel);
    QCoro::Task<> disconnectSignup();

    SettingsContext m_ctx;
    QrPanel &m_qr;
    RecordLoad m_overview;
    RecordLoad m_signup;
    ChannelViews m_views;
    ChannelForm m_form;
    QJsonObject m_signupConfig;
    QString m_saveError;
    QString m_saveSuccess;
    ui::components::Action m_save;
    // Meta sign-up
    std::shared_ptr<EmbeddedSignupFlow> m_flow;
    core::TimerHandle m_webhookPoll;
    bool m_connecting = false;
    bool m_disconnecting = false;
    QString m_signupError;
    QString m_signupSuccess;
    ui::components::ConfirmDialog m_disconnectConfirm;
    // test messages
    ui::components::ModalDialog m_testDialog;
    ui::components::EmailField m_testEmail;
    ui::components::PhoneField m_testSms;
    ui::components::PhoneField m_testWhatsApp;
    QString m_smsPackage = QStringLiteral("STANDARD");
    struct TestState {
        bool running = false;
        QString result;
        QString error;
    };
    TestState m_tests[3];
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace norvak::organization
