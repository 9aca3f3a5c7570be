/*
 * Renders the notification channel settings panel and runs its actions. For managers it loads the
 * channel overview and the WhatsApp signup state, builds an editable form from the views, and
 * shows email, SMS and WhatsApp sections as availability() allows, with save, test and Meta
 * connect or disconnect. For other users it shows only the QR panel. m_views, m_form,
 * m_signupConfig and m_tests hold the shared state. Each coroutine checks the weak m_alive after
 * its await, and any state change ends with a view invalidate to redraw.
 */
#include "app/organization/channel_panel.h"

#include "app/core/format/contact.h"
#include "app/shell/app_services.h"
#include "app/ui/components/basics.h"
#include "app/ui/view_host.h"

namespace norvak::organization {

using namespace ui::components;
using ui::el;
using ui::Node;

namespace {

// Delay in milliseconds between signup-state reads while a connected account still waits for the
// webhook subscription.
constexpr int kWebhookPollMs = 2000;

// Shown after a successful save. The form has by then been rebuilt from the answer, so typed
// secrets are gone.
const QString kSaved = QStringLiteral(
    "Kanal sağlayıcı tercihleri kaydedildi. Gizli bilgiler yalnızca yazılır ve tekrar gösterilmez.");

Node hint(const QString &text)
{
    return el(QStringLiteral("p")).cls(QStringLiteral("field__hint settings-hint")).add(text);
}

// An empty stored value gives no placeholder; otherwise the stored value is shown, with a note
// that leaving the field empty keeps it.
QString storedPlaceholder(const QString &value)
{
    return value.isEmpty() ? QString() : QStringLiteral("Kayıtlı: %1 (boş bırakırsanız korunur)").arg(value);
}

// The placeholder only says whether a password is stored; the stored value itself is never shown.
QString secretPlaceholder(bool stored)
{
    return stored ? QStringLiteral("Kayıtlı şifre korunur") : QStringLiteral("Yeni şifre girin");
}


// A secret is typed into a password field the page never keeps: autocomplete off, no value echo
// beyond what the user typed in this form.
FieldProps secretField(const QString &id, const QString &label, const QString &value, bool stored, bool disabled = false)
{
    // The field type is password, and the "new-password" autocomplete asks the browser not to fill
    // in a saved password.
    FieldProps p = fieldProps(id, label, value, secretPlaceholder(stored));
    p.type = QStringLiteral("password");
    p.autocomplete = QStringLiteral("new-password");
    p.disabled = disabled;
    return p;
}

// A configured channel gets a success badge; any other gets a warning.
Tone sourceTone(const ChannelView &view)
{
    return view.configured ? Tone::Success : Tone::Warning;
}

// Maps the connection's effective source to a sender label; an empty or unknown source reads as
// "no sender configured".
QString connectionSourceLabel(const QString &source)
{
    if (source == QLatin1String("TENANT_CUSTOM"))
        return QStringLiteral("Hukuk büronuzun WhatsApp hesabı");
    if (source == QLatin1String("GLOBAL_ADMIN"))
        return QStringLiteral("Norvak varsayılan WhatsApp hesabı");
    if (source == QLatin1String("ENV"))
        return QStringLiteral("Norvak sunucu varsayılanı");
    return QStringLiteral("Gönderici yapılandırılmadı");
}

} // namespace

// m_save redraws through its callback, and closing the test dialog redraws as well so the panel's
// buttons reflect the closed dialog.
ChannelPanel::ChannelPanel(SettingsContext ctx, QrPanel &qr)
    : m_ctx(ctx), m_qr(qr), m_overview(ctx.view()), m_signup(ctx.view()),
      m_save([v = &ctx.view()] { v->invalidate(); }), m_disconnectConfirm(ctx.view(), QStringLiteral("signup-disconnect-dialog")),
      m_testDialog(ctx.view(), QStringLiteral("channel-test-dialog")),
      m_testEmail(ctx.view(), QStringLiteral("channel-test-email")),
      m_testSms(ctx.view(), QStringLiteral("channel-test-sms")),
      m_testWhatsApp(ctx.view(), QStringLiteral("channel-test-whatsapp"))
{
    m_testDialog.onClosed = [v = &ctx.view()] { v->invalidate(); };
}

ChannelPanel::~ChannelPanel() = default;

// Reloads both the channel overview and the signup state. A successful overview replaces m_views
// and rebuilds m_form from it, which discards any unsaved edits.
void ChannelPanel::load()
{
    SettingsService *service = &m_ctx.service();
    m_overview.load(objectReader([service] { return service->channelOverview(); }),
                    [this](const QJsonValue &v) {
                        m_views = channelViewsFrom(v.toObject());
                        m_form = channelFormFrom(m_views);
                    },
                    QStringLiteral("Kanal ayarı servisine ulaşılamadı. Bağlantınızı kontrol edip tekrar deneyin."));
    loadSignup();
}

void ChannelPanel::loadSignup()
{
    SettingsService *service = &m_ctx.service();
    m_signup.load(objectReader([service] { return service->signupConfig(); }),
                  [this](const QJsonValue &v) {
                      m_signupConfig = v.toObject();
                      // Meta confirms the webhook a few seconds after a connection: read the state
                      // again until it does, so "Bağlantı bekleniyor" does not stay on screen.
                      const QJsonObject connection = m_signupConfig.value(QLatin1String("connection")).toObject();
                      // On each successful read, a connected account without a webhook
                      // subscription starts another read after kWebhookPollMs; any other state
                      // cancels the pending read. The polling therefore stops as soon as the
                      // webhook is subscribed or the connection changes.
                      if (connection.value(QLatin1String("status")).toString() == QLatin1String("CONNECTED") &&
                          !connection.value(QLatin1String("webhookSubscribed")).toBool())
                          m_webhookPoll = m_ctx.services().timers().start(kWebhookPollMs, [this] { loadSignup(); });
                      else
                          m_webhookPoll.cancel();
                  },
                  QStringLiteral("WhatsApp bağlantı durumu okunamadı."));
}

// Until the overview has loaded, the inputs keep their defaults, apart from the QR session. A
// loaded QR panel counts as usable only when its effective route is "QR" or "AUTO".
notifications::OfficeChannelAvailability ChannelPanel::availability() const
{
    notifications::OfficeChannelInputs in;
    if (m_views.loaded) {
        in.email = {m_views.email.configured, m_views.email.mode};
        in.sms = {m_views.sms.configured, m_views.sms.mode};
        in.whatsapp = {m_views.whatsapp.configured, m_views.whatsapp.mode, m_views.whatsapp.transportEffective,
                       m_views.whatsapp.transportOptions};
        in.whatsappSelfSignup = m_signupConfig.value(QLatin1String("enabled")).toBool();
    }
    if (m_qr.loaded()) {
        const QString route = m_qr.connection().value(QLatin1String("transportEffective")).toString();
        in.qrSession = notifications::WhatsAppQrSession{
            route, route == QLatin1String("QR") || route == QLatin1String("AUTO")};
    }
    return notifications::resolveOfficeChannelAvailability(in);
}

// canManage decides between the full manager form and the WhatsApp QR section only.
Node ChannelPanel::render()
{
    const bool manager = m_ctx.canManage();
    Node panel = card(el(QStringLiteral("div"))
                          .cls(QStringLiteral("settings-panel__body"))
                          .child(el(QStringLiteral("p"))
                                     .cls(QStringLiteral("muted"))
                                     .add(manager ? QStringLiteral("Bildirimlerin hangi hizmetten gönderileceğini "
                                                                   "yönetin ve kayıtlı bağlantıları test edin.")
                                                  : QStringLiteral("Bildirimleriniz için kişisel WhatsApp bağlantınızı "
                                                                   "yönetin.")))
                          .child(manager ? renderManager()
                                         : el(QStringLiteral("section"))
                                               .cls(QStringLiteral("channel-section"))
                                               .child(el(QStringLiteral("h3")).add(QStringLiteral("WhatsApp")))
                                               .child(m_qr.render())),
                      QStringLiteral("Kanal sağlayıcıları"));
    return panel;
}

Node ChannelPanel::renderManager()
{
    Node body = el(QStringLiteral("div")).cls(QStringLiteral("channel-form"));
    // Before the overview loads, the section shows either an error with a retry that reloads both
    // overview and signup, or a loading state; no channel section is drawn.
    if (!m_views.loaded) {
        if (m_overview.failed())
            body.child(errorState(QStringLiteral("Kanal ayarları yüklenemedi"), m_overview.error(),
                                  [this](const ui::Event &) { load(); }));
        else
            body.child(loadingState(QStringLiteral("Kanal ayarları yükleniyor…")));
        return body;
    }
    const auto available = availability();
    // Validation runs on every render. A non-empty message both disables the save button and is
    // shown as an alert.
    const QString validation = validateChannelForm(m_form, m_views);
    if (available.email)
        body.child(emailSection(validation));
    if (available.sms)
        body.child(smsSection());
    if (available.whatsapp)
        body.child(whatsappSection());
    if (!validation.isEmpty())
        body.child(el(QStringLiteral("div"))
                       .cls(QStringLiteral("notice notice--danger"))
                       .attr(QStringLiteral("role"), QStringLiteral("alert"))
                       .id(QStringLiteral("channels-validation"))
                       .add(validation));
    if (!m_saveError.isEmpty())
        body.child(notice(Tone::Danger, m_saveError));
    if (!m_saveSuccess.isEmpty())
        body.child(notice(Tone::Success, m_saveSuccess));
    // With no channel available, neither save nor test is offered.
    if (available.any) {
        body.child(el(QStringLiteral("div"))
                       .cls(QStringLiteral("settings-actions"))
                       .child(m_save.button(QStringLiteral("Ayarları kaydet"), QStringLiteral("Kaydediliyor…"),
                                            [this] { return saveChannels(); },
                                            buttonOptions(ButtonKind::Primary, !validation.isEmpty(),
                                                          QStringLiteral("channels-save"))))
                       .child(button(QStringLiteral("Test et"),
                                     [this](const ui::Event &) {
                                         m_testDialog.open(QStringLiteral("channels-test"));
                                         m_ctx.view().invalidate();
                                     },
                                     buttonOptions(ButtonKind::Secondary, false, QStringLiteral("channels-test")))));
    }
    // Both dialogs are always appended; testDialog returns an empty node while closed.
    body.child(testDialog());
    body.child(m_disconnectConfirm.render());
    return body;
}

Node ChannelPanel::modeSwitch(const QString &channel, const QString &label, const QString &mode,
                              std::function<void(const QString &)> set)
{
    Node group = el(QStringLiteral("div"))
                     .cls(QStringLiteral("segmented"))
                     .attr(QStringLiteral("role"), QStringLiteral("group"))
                     .attr(QStringLiteral("aria-label"), label + QStringLiteral(" ayarı"));
    // Two options, inherit and custom. Each button id joins the channel and the lower-cased mode
    // value, and aria-pressed marks the option equal to the current mode.
    for (const auto &[value, text] : {std::pair{kModeInherit, QStringLiteral("Sistem varsayılanını kullan")},
                                      std::pair{kModeCustom, QStringLiteral("Kendi ayarlarımı kullan")}}) {
        group.child(el(QStringLiteral("button"))
                        .cls(mode == value ? QStringLiteral("segmented__option is-active") : QStringLiteral("segmented__option"))
                        .id(QStringLiteral("channels-%1-mode-%2").arg(channel, value.toLower()))
                        .attr(QStringLiteral("type"), QStringLiteral("button"))
                        .attr(QStringLiteral("aria-pressed"), mode == value ? QStringLiteral("true") : QStringLiteral("false"))
                        .on(QStringLiteral("click"),
                            [this, set, value = value](const ui::Event &) {
                                set(value);
                                m_ctx.view().invalidate();
                            })
                        .add(text));
    }
    return group;
}

Node ChannelPanel::emailSection(const QString &)
{
    EmailForm &f = m_form.email;
    const ChannelView &v = m_views.email;
    Node section = el(QStringLiteral("section")).cls(QStringLiteral("channel-section")).id(QStringLiteral("channels-email"));
    section.child(el(QStringLiteral("div"))
                      .cls(QStringLiteral("channel-section__head"))
                      .child(el(QStringLiteral("h3")).add(QStringLiteral("E-posta")))
                      .child(badge(v.configured ? sourceLabel(v.effectiveSource) : sourceLabel(QString()), sourceTone(v))));
    section.child(modeSwitch(QStringLiteral("email"), QStringLiteral("E-posta"), f.mode, [this](const QString &m) { m_form.email.mode = m; }));
    // Outside custom mode only a hint is shown. The custom fields stay in m_form but are not
    // drawn.
    if (f.mode != kModeCustom) {
        section.child(hint(QStringLiteral("Norvak’nun gönderim hizmeti kullanılır; ek ayar gerekmez.")));
        return section;
    }
    section.child(hint(QStringLiteral("Boş bırakılan şifre ve hesap alanları korunur; şifreler tekrar gösterilmez.")));
    // Builds an input handler for one EmailForm string member through a pointer to member, so
    // every text field writes its own field of m_form.email and redraws.
    auto input = [this](QString EmailForm::*member) {
        return [this, member](const ui::Event &e) {
            m_form.email.*member = e.value;
            m_ctx.view().invalidate();
        };
    };
    Node grid = el(QStringLiteral("div")).cls(QStringLiteral("form-grid"));
    FieldProps host = fieldProps(QStringLiteral("smtp-host"), QStringLiteral("SMTP host"), f.host, storedPlaceholder(v.endpoint));
    host.required = true;
    grid.child(textField(host, input(&EmailForm::host)));
    FieldProps user = fieldProps(QStringLiteral("smtp-username"), QStringLiteral("SMTP kullanıcı"), f.username, storedPlaceholder(v.username));
    // While stored credentials are marked for clearing, the username field and, through
    // secretField's disabled argument, the password field are disabled.
    user.disabled = f.clearCredentials;
    user.autocomplete = QStringLiteral("off");
    grid.child(textField(user, input(&EmailForm::username)));
    FieldProps from = fieldProps(QStringLiteral("smtp-from-email"), QStringLiteral("Gönderen e-posta"), f.fromEmail, storedPlaceholder(v.sender));
    from.required = true;
    from.type = QStringLiteral("email");
    grid.child(textField(from, input(&EmailForm::fromEmail)));
    grid.child(textField(fieldProps(QStringLiteral("smtp-from-name"), QStringLiteral("Gönderen adı"), f.fromName), input(&EmailForm::fromName)));
    FieldProps port = fieldProps(QStringLiteral("smtp-port"), QStringLiteral("SMTP port"), f.port);
    port.required = true;
    port.inputMode = QStringLiteral("numeric");
    grid.child(textField(port, input(&EmailForm::port)));
    grid.child(textField(secretField(QStringLiteral("smtp-password"), QStringLiteral("SMTP şifresi"), f.password, v.secretSet,
                                     f.clearCredentials),
                         input(&EmailForm::password)));
    section.child(std::move(grid));
    section.child(checkboxField(QStringLiteral("smtp-secure"), QStringLiteral("Doğrudan TLS (genellikle 465)"), f.secure,
                                [this](const ui::Event &e) {
                                    m_form.email.secure = e.checked;
                                    m_ctx.view().invalidate();
                                }));
    // The clear option appears only when a username or a password is stored.
    if (!v.username.isEmpty() || v.secretSet)
        section.child(checkboxField(
            QStringLiteral("smtp-clear"),
            QStringLiteral("Kayıtlı SMTP kullanıcı adı ve şifresini temizle (kimlik doğrulamasız sunucu)"), f.clearCredentials,
            [this](const ui::Event &e) {
                m_form.email.clearCredentials = e.checked;
                m_ctx.view().invalidate();
            }));
    return section;
}

Node ChannelPanel::smsSection()
{
    SmsForm &f = m_form.sms;
    const ChannelView &v = m_views.sms;
    Node section = el(QStringLiteral("section")).cls(QStringLiteral("channel-section")).id(QStringLiteral("channels-sms"));
    section.child(el(QStringLiteral("div"))
                      .cls(QStringLiteral("channel-section__head"))
                      .child(el(QStringLiteral("h3")).add(QStringLiteral("SMS")))
                      .child(badge(v.configured ? sourceLabel(v.effectiveSource) : sourceLabel(QString()), sourceTone(v))));
    section.child(modeSwitch(QStringLiteral("sms"), QStringLiteral("SMS"), f.mode, [this](const QString &m) { m_form.sms.mode = m; }));
    if (f.mode != kModeCustom) {
        section.child(hint(QStringLiteral("Norvak’nun gönderim hizmeti kullanılır; ek ayar gerekmez.")));
        return section;
    }
    section.child(hint(QStringLiteral("Boş bırakılan şifre ve hesap alanları korunur; şifreler tekrar gösterilmez.")));
    // Stored values describe the stored provider only.
    const bool stored = storedSmsCounts(v, f.provider);
    auto input = [this](QString SmsForm::*member) {
        return [this, member](const ui::Event &e) {
            m_form.sms.*member = e.value;
            m_ctx.view().invalidate();
        };
    };
    Node grid = el(QStringLiteral("div")).cls(QStringLiteral("form-grid"));
    grid.child(selectField(fieldProps(QStringLiteral("sms-provider"), QStringLiteral("SMS sağlayıcısı"), f.provider),
                           {{QStringLiteral("NETGSM"), QStringLiteral("NETGSM")}, {QStringLiteral("TWILIO"), QStringLiteral("Twilio")}},
                           [this](const ui::Event &e) {
                               m_form.sms.provider = e.value;
                               m_ctx.view().invalidate();
                           }));
    // The Twilio branch returns on its own. Any other provider value, including an empty one,
    // shows the NETGSM fields below.
    if (f.provider == QLatin1String("TWILIO")) {
        grid.child(textField(fieldProps(QStringLiteral("twilio-account-sid"), QStringLiteral("Twilio Account SID"), f.accountSid,
                                   stored ? storedPlaceholder(v.accountSid) : QString()),
                             input(&SmsForm::accountSid)));
        grid.child(textField(secretField(QStringLiteral("twilio-auth-token"), QStringLiteral("Twilio auth token"), f.authToken,
                                         stored && v.twilioAuthTokenSet),
                             input(&SmsForm::authToken)));
        FieldProps from = fieldProps(QStringLiteral("twilio-from-number"), QStringLiteral("From Number"), f.fromNumber,
                                stored ? storedPlaceholder(v.fromNumber) : QString());
        // A From Number or Messaging Service SID marked for clearing disables its field, so the
        // value cannot be typed and cleared at once.
        from.disabled = f.clearFromNumber;
        grid.child(textField(from, input(&SmsForm::fromNumber)));
        FieldProps service = fieldProps(QStringLiteral("twilio-messaging-service"), QStringLiteral("Messaging Service SID"),
                                   f.messagingServiceSid, stored ? storedPlaceholder(v.messagingServiceSid) : QString());
        service.disabled = f.clearMessagingServiceSid;
        grid.child(textField(service, input(&SmsForm::messagingServiceSid)));
        section.child(std::move(grid));
        // Clear options appear only when the stored provider is Twilio and that value is stored.
        if (v.storedProvider == QLatin1String("TWILIO") && !v.fromNumber.isEmpty())
            section.child(checkboxField(QStringLiteral("twilio-clear-from"), QStringLiteral("Kayıtlı From Number değerini temizle"),
                                        f.clearFromNumber, [this](const ui::Event &e) {
                                            m_form.sms.clearFromNumber = e.checked;
                                            m_ctx.view().invalidate();
                                        }));
        if (v.storedProvider == QLatin1String("TWILIO") && !v.messagingServiceSid.isEmpty())
            section.child(checkboxField(QStringLiteral("twilio-clear-service"),
                                        QStringLiteral("Kayıtlı Messaging Service SID değerini temizle"),
                                        f.clearMessagingServiceSid, [this](const ui::Event &e) {
                                            m_form.sms.clearMessagingServiceSid = e.checked;
                                            m_ctx.view().invalidate();
                                        }));
        return section;
    }
    // The NETGSM placeholders also depend on stored, so values stored for another provider are not
    // offered as placeholders.
    grid.child(textField(fieldProps(QStringLiteral("netgsm-username"), QStringLiteral("NETGSM kullanıcı adı"), f.username,
                               stored ? storedPlaceholder(v.username) : QString()),
                         input(&SmsForm::username)));
    FieldProps sender = fieldProps(QStringLiteral("netgsm-sender"), QStringLiteral("Gönderici"), f.sender);
    sender.required = true;
    grid.child(textField(sender, input(&SmsForm::sender)));
    grid.child(textField(secretField(QStringLiteral("netgsm-password"), QStringLiteral("NETGSM şifresi"), f.password,
                                     stored && v.smsPasswordSet),
                         input(&SmsForm::password)));
    section.child(std::move(grid));
    return section;
}

Node ChannelPanel::whatsappSection()
{
    WhatsAppForm &f = m_form.whatsapp;
    const ChannelView &v = m_views.whatsapp;
    Node section = el(QStringLiteral("section")).cls(QStringLiteral("channel-section")).id(QStringLiteral("channels-whatsapp"));
    Node head = el(QStringLiteral("div")).cls(QStringLiteral("channel-section__head")).child(el(QStringLiteral("h3")).add(QStringLiteral("WhatsApp")));
    if (v.configured)
        head.child(badge(sourceLabel(v.effectiveSource), Tone::Success));
    section.child(std::move(head));
    const QStringList &options = v.transportOptions;
    // A choice is offered only when there is more than one transport option. An empty form
    // transport shows "AUTO" as selected, and the hint explains the selected route.
    if (options.size() > 1) {
        const QString selected = f.transport.isEmpty() ? QStringLiteral("AUTO") : f.transport;
        std::vector<Option> items;
        for (const QString &o : options)
            items.push_back({o, transportLabel(o)});
        FieldProps p = fieldProps(QStringLiteral("whatsapp-transport"), QStringLiteral("Gönderim yolu"), selected);
        p.hint = transportExplanation(selected);
        section.child(selectField(p, items, [this](const ui::Event &e) {
            m_form.whatsapp.transport = e.value;
            m_ctx.view().invalidate();
        }));
    } else if (v.transportEffective != QLatin1String("NONE")) {
        section.child(el(QStringLiteral("p")).add(QStringLiteral("Gönderim yolu: ") + transportLabel(v.transportEffective)));
    }
    // The route is the form's choice, then the effective route, then "AUTO". For example, an empty
    // form transport with effective "QR" gives route "QR", which hides the Meta section below.
    const QString route = !f.transport.isEmpty() ? f.transport : !v.transportEffective.isEmpty() ? v.transportEffective : QStringLiteral("AUTO");
    const bool signupEnabled = m_signupConfig.value(QLatin1String("enabled")).toBool();
    // The Meta account part appears only when the route is not QR, Meta or AUTO is offered, and
    // signup is enabled or the channel is already configured.
    if (route != QLatin1String("QR") && (options.contains(QStringLiteral("META_API")) || options.contains(QStringLiteral("AUTO")))
        && (signupEnabled || v.configured)) {
        section.child(el(QStringLiteral("h4")).add(QStringLiteral("Büro hesabı (Meta WhatsApp Business)")));
        section.child(connectionPanel());
        Node set = el(QStringLiteral("fieldset")).cls(QStringLiteral("settings-fieldset"));
        set.child(el(QStringLiteral("legend")).add(QStringLiteral("Bildirim şablonu (isteğe bağlı)")));
        set.child(hint(QStringLiteral("Meta'da onaylı, gövdesinde tam olarak bir {{1}} parametresi bulunan bir utility "
                                      "şablonu kullanın. Son 24 saatte müvekkilden mesaj gelmediyse WhatsApp yalnız "
                                      "şablon mesajı kabul eder.")));
        set.child(hint(QStringLiteral("Boş bırakılırsa platformun varsayılan şablonu ve “tr” dili kullanılır.")));
        FieldProps name = fieldProps(QStringLiteral("whatsapp-template-name"), QStringLiteral("Şablon adı"), f.templateName,
                                QStringLiteral("ornek_bilgilendirme"));
        // Input limits of 512 characters for the template name and 16 for its language.
        name.maxLength = 512;
        FieldProps language = fieldProps(QStringLiteral("whatsapp-template-language"), QStringLiteral("Şablon dili"),
                                    f.templateLanguage, QStringLiteral("tr"));
        language.maxLength = 16;
        set.child(el(QStringLiteral("div"))
                      .cls(QStringLiteral("form-grid"))
                      .child(textField(name, [this](const ui::Event &e) {
                          m_form.whatsapp.templateName = e.value;
                          m_ctx.view().invalidate();
                      }))
                      .child(textField(language, [this](const ui::Event &e) {
                          m_form.whatsapp.templateLanguage = e.value;
                          m_ctx.view().invalidate();
                      })));
        section.child(std::move(set));
    }
    // The QR panel is shown when QR is offered and the route is "QR" or "AUTO", so with AUTO both
    // the Meta and QR parts can appear.
    if (options.contains(QStringLiteral("QR")) && (route == QLatin1String("QR") || route == QLatin1String("AUTO")))
        section.child(m_qr.render());
    return section;
}

Node ChannelPanel::connectionPanel()
{
    Node panel = el(QStringLiteral("div")).cls(QStringLiteral("signup-panel")).id(QStringLiteral("whatsapp-connection"));
    // An empty config means the signup state has not loaded yet or failed; retry reloads only the
    // signup state.
    if (m_signupConfig.isEmpty()) {
        if (m_signup.failed())
            panel.child(errorState(QStringLiteral("WhatsApp bağlantı durumu okunamadı."), m_signup.error(),
                                   [this](const ui::Event &) { loadSignup(); }));
        else
            panel.child(loadingState(QStringLiteral("WhatsApp bağlantısı kontrol ediliyor…")));
        return panel;
    }
    const bool enabled = m_signupConfig.value(QLatin1String("enabled")).toBool();
    const QJsonObject connection = m_signupConfig.value(QLatin1String("connection")).toObject();
    const QString status = connection.value(QLatin1String("status")).toString();
    const bool connected = status == QLatin1String("CONNECTED");
    const bool reauth = status == QLatin1String("REAUTH_REQUIRED");
    // With signup disabled and no existing or broken connection there is nothing to manage, so
    // only the notice is shown.
    if (!enabled && !connected && !reauth) {
        panel.child(notice(Tone::Neutral, QStringLiteral("Meta WhatsApp Business bağlantısı bu sunucuda henüz etkinleştirilmedi. "
                                                         "Norvak yöneticisi Meta uygulama ayarlarını tamamlayana kadar bu "
                                                         "seçenek kullanılamaz.")));
        return panel;
    }
    // The badge tone follows the connection: connected is success, reauth is warning, anything
    // else is neutral.
    const Tone tone = connected ? Tone::Success : reauth ? Tone::Warning : Tone::Neutral;
    panel.child(el(QStringLiteral("div"))
                    .cls(QStringLiteral("signup-panel__status"))
                    .child(el(QStringLiteral("strong"))
                               .add(connected ? QStringLiteral("Bağlı") : reauth ? QStringLiteral("Yeniden bağlantı gerekli")
                                                                                 : QStringLiteral("Bağlı değil")))
                    .child(badge(connection.value(QLatin1String("webhookSubscribed")).toBool() ? QStringLiteral("Meta doğrulandı")
                                                                                               : QStringLiteral("Bağlantı bekleniyor"),
                                 tone)));
    QString identity;
    // A connected account shows its verified name, falling back to the business name, followed by
    // the display phone number, each only when non-empty. For example, name "Büro" with phone "+90
    // 555" reads "Büro · +90 555". With neither, the line below falls back to "Gönderici bilgisi
    // yok".
    if (connected) {
        QString name = connection.value(QLatin1String("verifiedName")).toString();
        if (name.isEmpty())
            name = connection.value(QLatin1String("businessName")).toString();
        QStringList parts;
        for (const QString &p : {name, connection.value(QLatin1String("displayPhoneNumber")).toString()})
            if (!p.isEmpty())
                parts << p;
        identity = parts.join(QStringLiteral(" · "));
    } else {
        identity = connectionSourceLabel(connection.value(QLatin1String("effectiveSource")).toString());
    }
    panel.child(el(QStringLiteral("p")).add(identity.isEmpty() ? QStringLiteral("Gönderici bilgisi yok") : identity));
    QString explanation;
    if (connected)
        explanation = QStringLiteral("Mesajlar bağlı WhatsApp Business numaranızdan gönderilir. Bağlantıyı kaldırırsanız "
                                     "Norvak varsayılanı devreye girer.");
    else if (reauth)
        explanation = QStringLiteral("Bu bağlantı yeniden yetkilendirilene kadar kullanılmaz. Norvak varsayılanına dönmek "
                                     "için bağlantıyı kaldırın.");
    else if (connection.value(QLatin1String("effectiveConfigured")).toBool())
        explanation = QStringLiteral("Hesabınızı bağlamadığınız sürece mesajlar Norvak’nun varsayılan WhatsApp Business "
                                     "numarasından gönderilir.");
    else
        explanation = QStringLiteral("Kendi hesabınızı bağlayabilirsiniz; Norvak varsayılan göndericisi henüz "
                                     "yapılandırılmadı.");
    panel.child(el(QStringLiteral("p")).cls(QStringLiteral("muted")).add(explanation));
    // A connection that still exists while signup is disabled shows an extra warning.
    if (!enabled)
        panel.child(notice(Tone::Warning, QStringLiteral("Meta Embedded Signup sunucu yapılandırması tamamlanmadı.")));
    if (!m_signupError.isEmpty())
        panel.child(notice(Tone::Danger, m_signupError));
    if (!m_signupSuccess.isEmpty())
        panel.child(notice(Tone::Success, m_signupSuccess));
    // While a connect or disconnect is running, both buttons are disabled; connect is also
    // disabled while signup is disabled.
    const bool running = m_connecting || m_disconnecting;
    std::vector<Node> actions;
    actions.push_back(button(m_connecting ? QStringLiteral("Meta açılıyor…")
                             : connected  ? QStringLiteral("WhatsApp’ımı yeniden bağla")
                                          : QStringLiteral("WhatsApp’ımı bağla"),
                             [this](const ui::Event &) { connect(); },
                             buttonOptions(ButtonKind::Primary, !enabled || running, QStringLiteral("whatsapp-connect"))));
    // Disconnect is offered only for a known status other than NOT_CONNECTED.
    if (!status.isEmpty() && status != QLatin1String("NOT_CONNECTED"))
        actions.push_back(button(m_disconnecting ? QStringLiteral("Bağlantı kaldırılıyor…") : QStringLiteral("Bağlantıyı kaldır"),
                                 [this](const ui::Event &) {
                                     ConfirmOptions o;
                                     o.title = QStringLiteral("Bağlantıyı kaldır");
                                     o.message = QStringLiteral("WhatsApp bağlantınız kaldırılsın ve yeni mesajlarda Norvak "
                                                                "varsayılanı kullanılsın mı?");
                                     o.confirmLabel = QStringLiteral("Bağlantıyı kaldır");
                                     o.busyLabel = QStringLiteral("Bağlantı kaldırılıyor…");
                                     o.danger = true;
                                     // The confirmation runs disconnectSignup as its task and
                                     // returns focus to the disconnect button.
                                     m_disconnectConfirm.ask(o, [this] { return disconnectSignup(); },
                                                             QStringLiteral("whatsapp-disconnect"));
                                 },
                                 buttonOptions(ButtonKind::Secondary, running, QStringLiteral("whatsapp-disconnect"))));
    panel.child(el(QStringLiteral("div")).cls(QStringLiteral("settings-actions")).children(std::move(actions)));
    return panel;
}

void ChannelPanel::connect()
{
    // A second connect during a running connect or disconnect is ignored, and the App ID and
    // Configuration ID are checked before any flow is created.
    if (m_connecting || m_disconnecting)
        return;
    m_signupError.clear();
    m_signupSuccess.clear();
    if (m_signupConfig.value(QLatin1String("appId")).toString().trimmed().isEmpty()) {
        m_signupError = QStringLiteral("Meta App ID yapılandırılmadı.");
        m_ctx.view().invalidate();
        return;
    }
    if (m_signupConfig.value(QLatin1String("configId")).toString().trimmed().isEmpty()) {
        m_signupError = QStringLiteral("Meta Embedded Signup Configuration ID yapılandırılmadı.");
        m_ctx.view().invalidate();
        return;
    }
    const SettingsHooks &hooks = m_ctx.holder->hooks;
    // The flow's completion callback reaches finishSignup only while m_alive lives, so a result
    // that arrives after the panel is gone is dropped.
    m_flow = std::make_shared<EmbeddedSignupFlow>(m_ctx.services().timers(), hooks.signupOrigins,
                                                  [this, alive = std::weak_ptr<bool>(m_alive)](SignupOutcome o) {
                                                      if (!alive.expired())
                                                          finishSignup(std::move(o));
                                                  });
    m_connecting = true;
    m_flow->start();
    // The flow is started before the window opens. A missing hook, or one that reports failure,
    // drops the flow and clears m_connecting so connect can be tried again.
    if (!hooks.openSignupWindow || !hooks.openSignupWindow(m_signupConfig, m_flow)) {
        m_flow.reset();
        m_connecting = false;
        m_signupError = QStringLiteral("Meta bağlantı aracı yüklenemedi.");
    }
    m_ctx.view().invalidate();
}

void ChannelPanel::finishSignup(SignupOutcome outcome)
{
    // A cancelled or failed signup keeps the flow's own error text and ends the connecting state.
    if (!outcome.completed) {
        m_connecting = false;
        m_signupError = outcome.error;
        m_ctx.view().invalidate();
        return;
    }
    // self, the outcome and alive are coroutine parameters rather than captures, so they live in
    // the coroutine frame and stay valid after the temporary lambda itself is destroyed.
    [](ChannelPanel *self, SignupOutcome o, std::weak_ptr<bool> alive) -> QCoro::Task<> {
        SettingsService &service = self->m_ctx.service();
        try {
            QCoro::Task<QJsonObject> task = service.completeSignup(o.code, o.wabaId, o.phoneNumberId);
            const QJsonObject config = co_await std::move(task);
            if (alive.expired())
                co_return;
            self->m_signupConfig = config;
            self->m_signupSuccess = QStringLiteral("WhatsApp Business hesabınız bağlandı. Yeni mesajlar bu numaradan gönderilecek.");
            // On success the returned config is stored first, then load refreshes both the
            // overview and the signup state.
            self->load();
        } catch (const std::exception &e) {
            if (alive.expired())
                co_return;
            self->m_signupError = failureText(e, QStringLiteral("WhatsApp bağlantısı tamamlanamadı."));
        }
        // m_connecting is cleared after both success and failure, but not when the panel is
        // already gone.
        self->m_connecting = false;
        self->m_ctx.view().invalidate();
    }(this, std::move(outcome), m_alive);
}

QCoro::Task<> ChannelPanel::disconnectSignup()
{
    const std::weak_ptr<bool> alive = m_alive;
    SettingsService &service = m_ctx.service();
    // m_disconnecting is set before the await so the panel's buttons stay disabled while the
    // request runs; earlier messages are cleared.
    m_disconnecting = true;
    m_signupError.clear();
    m_signupSuccess.clear();
    try {
        QCoro::Task<QJsonObject> task = service.disconnectWhatsApp();
        const QJsonObject config = co_await std::move(task);
        if (alive.expired())
            co_return;
        m_signupConfig = config;
        m_signupSuccess = QStringLiteral("WhatsApp bağlantısı kaldırıldı. Norvak varsayılan göndericisi kullanılacak.");
        load();
    } catch (const std::exception &e) {
        if (alive.expired())
            co_return;
        m_signupError = failureText(e, QStringLiteral("WhatsApp bağlantısı kaldırılamadı."));
    }
    m_disconnecting = false;
    m_ctx.view().invalidate();
}

QCoro::Task<> ChannelPanel::saveChannels()
{
    // The form is validated again here even though the button is disabled while invalid; a problem
    // is shown without any request.
    const std::weak_ptr<bool> alive = m_alive;
    m_saveError.clear();
    m_saveSuccess.clear();
    const QString problem = validateChannelForm(m_form, m_views);
    if (!problem.isEmpty()) {
        m_saveError = problem;
        co_return;
    }
    SettingsService &service = m_ctx.service();
    // channelWriteRequest builds the request from m_form, and the answer is a fresh overview that
    // replaces both views and form. This coroutine does not redraw at the end; m_save was built
    // with a callback that invalidates the view.
    const QJsonObject request = channelWriteRequest(m_form);
    try {
        QCoro::Task<QJsonObject> task = service.updateChannels(request);
        const QJsonObject overview = co_await std::move(task);
        if (alive.expired())
            co_return;
        m_views = channelViewsFrom(overview);
        m_form = channelFormFrom(m_views); // typed secrets go with the old form
        m_saveSuccess = kSaved;
    } catch (const std::exception &e) {
        if (alive.expired())
            co_return;
        m_saveError = failureText(e, QStringLiteral("Entegrasyon bilgileri kaydedilemedi."));
    }
}

QCoro::Task<> ChannelPanel::sendTest(QString channel)
{
    // "EMAIL" maps to 0 and "SMS" to 1, and any other channel text maps to 2 (WhatsApp). The same
    // index selects the state, the input and the fallback text.
    const int index = channel == QLatin1String("EMAIL") ? 0 : channel == QLatin1String("SMS") ? 1 : 2;
    TestState &state = m_tests[index];
    // A test already running for this channel ignores a second submit; other channels can still
    // run.
    if (state.running)
        co_return;
    state.result.clear();
    state.error.clear();
    std::optional<QString> recipient;
    if (index == 0)
        recipient = core::normalizeEmail(m_testEmail.text());
    else
        recipient = core::normalizePhone(index == 1 ? m_testSms.text() : m_testWhatsApp.text());
    // A recipient that normalization rejects or leaves empty gives an error and no request.
    if (!recipient || recipient->isEmpty()) {
        state.error = QStringLiteral("Geçerli bir alıcı adresi veya telefon numarası girin.");
        m_ctx.view().invalidate();
        co_return;
    }
    QJsonObject request{{QStringLiteral("channel"), channel}, {QStringLiteral("recipient"), *recipient}};
    // The effective provider decides when it is known; otherwise the stored provider does. Only an
    // SMS test through NETGSM with the OTP package selected sends packageType "OTP".
    const bool netgsm = m_views.sms.effectiveProvider.isEmpty() ? m_views.sms.provider == QLatin1String("NETGSM")
                                                                : m_views.sms.effectiveProvider == QLatin1String("NETGSM");
    if (index == 1 && netgsm && m_smsPackage == QLatin1String("OTP"))
        request.insert(QStringLiteral("packageType"), QStringLiteral("OTP"));
    // Fallback texts in the same 0, 1, 2 order as the channel index, used when the failure carries
    // no usable message.
    static const QString fallbacks[3] = {
        QStringLiteral("Test e-postası gönderilemedi. Kayıtlı SMTP ayarlarını kontrol edin."),
        QStringLiteral("Test SMS’i gönderilemedi. Kayıtlı SMS sağlayıcısı ayarlarını kontrol edin."),
        QStringLiteral("WhatsApp test mesajı gönderilemedi. Bağlantıyı kontrol edin.")};
    const std::weak_ptr<bool> alive = m_alive;
    SettingsService &service = m_ctx.service();
    state.running = true;
    m_ctx.view().invalidate();
    QString result;
    QString error;
    try {
        QCoro::Task<QJsonObject> task = service.testChannel(request);
        const QJsonObject answer = co_await std::move(task);
        result = answer.value(QLatin1String("detail")).toString();
    } catch (const std::exception &e) {
        error = failureText(e, fallbacks[index]);
    }
    // Nothing is written after the panel is gone. Otherwise the channel's state is looked up again
    // and gets the result or error, with running cleared.
    if (alive.expired())
        co_return;
    TestState &after = m_tests[index];
    after.running = false;
    after.result = result;
    after.error = error;
    m_ctx.view().invalidate();
}

Node ChannelPanel::testDialog()
{
    if (!m_testDialog.isOpen())
        return {};
    const auto available = availability();
    const QString qrStatus = m_qr.connection().value(QLatin1String("status")).toString();
    const QString route = m_views.whatsapp.transportEffective;
    // WhatsApp can be tested through a configured Meta account unless the route is QR, or through
    // a PAIRED QR session unless the route is META_API. For example, configured true, route "QR"
    // and QR status not PAIRED gives not ready.
    const bool whatsappReady = (m_views.whatsapp.configured && route != QLatin1String("QR"))
                               || (qrStatus == QLatin1String("PAIRED") && route != QLatin1String("META_API"));
    Node forms = el(QStringLiteral("div")).cls(QStringLiteral("channel-tests"));
    // Each channel form submits to sendTest for its channel. A channel that is not ready shows
    // only the hint. The submit button's own click handler does nothing, so sending goes through
    // the form's submit, and the button is disabled while that test runs or while a save is in
    // progress.
    auto form = [&](int index, const QString &channel, const QString &title, bool ready, const QString &notReady, Node input,
                    const QString &buttonLabel) {
        const TestState &state = m_tests[index];
        Node f = el(QStringLiteral("form"))
                     .cls(QStringLiteral("channel-test"))
                     .attr(QStringLiteral("aria-label"), title)
                     .on(QStringLiteral("submit"), [this, channel](const ui::Event &) { sendTest(channel); });
        f.child(el(QStringLiteral("h3")).add(title));
        if (!ready) {
            f.child(hint(notReady));
            return f;
        }
        f.child(std::move(input));
        if (!state.result.isEmpty())
            f.child(el(QStringLiteral("p")).cls(QStringLiteral("notice notice--success")).attr(QStringLiteral("role"), QStringLiteral("status")).add(state.result));
        if (!state.error.isEmpty())
            f.child(notice(Tone::Danger, state.error));
        ButtonOptions o = buttonOptions(ButtonKind::Primary, state.running || m_save.busy());
        o.type = QStringLiteral("submit");
        f.child(button(state.running ? QStringLiteral("Gönderiliyor…") : buttonLabel, [](const ui::Event &) {}, o));
        return f;
    };
    // Phone test fields share one placeholder, an international-format hint and a 30-character
    // limit.
    auto phoneProps = [](const QString &id, const QString &label) {
        FieldProps p;
        p.id = id;
        p.label = label;
        p.placeholder = QStringLiteral("+905551112233");
        p.hint = QStringLiteral("Telefonu ülke koduyla girin");
        p.maxLength = 30;
        return p;
    };
    if (available.email) {
        FieldProps p;
        p.id = QStringLiteral("channel-test-email");
        p.label = QStringLiteral("Alıcı e-posta");
        p.maxLength = 320;
        forms.child(form(0, QStringLiteral("EMAIL"), QStringLiteral("E-posta"), m_views.email.configured,
                         QStringLiteral("Önce e-posta sağlayıcısını kaydedip yapılandırın."), m_testEmail.render(p),
                         QStringLiteral("Test e-postası gönder")));
    }
    if (available.sms) {
        Node inputs = el(QStringLiteral("div")).child(m_testSms.render(phoneProps(QStringLiteral("channel-test-sms"), QStringLiteral("Alıcı telefon"))));
        const bool netgsm = m_views.sms.effectiveProvider.isEmpty() ? m_views.sms.provider == QLatin1String("NETGSM")
                                                                    : m_views.sms.effectiveProvider == QLatin1String("NETGSM");
        // The package choice appears only when the SMS provider resolves to NETGSM by the same
        // rule as in sendTest.
        if (netgsm) {
            FieldProps p;
            p.id = QStringLiteral("channel-test-sms-package");
            p.label = QStringLiteral("Netgsm SMS paketi");
            p.value = m_smsPackage;
            p.hint = QStringLiteral("OTP paketi yalnız tek numaraya doğrulama mesajı gönderir; normal bildirim SMS'leri için "
                                    "normal paket gerekir.");
            inputs.child(selectField(p, {{QStringLiteral("STANDARD"), QStringLiteral("Normal SMS")}, {QStringLiteral("OTP"), QStringLiteral("OTP SMS")}},
                                     [this](const ui::Event &e) {
                                         m_smsPackage = e.value;
                                         m_ctx.view().invalidate();
                                     }));
        }
        forms.child(form(1, QStringLiteral("SMS"), QStringLiteral("SMS"), m_views.sms.configured,
                         QStringLiteral("Önce SMS sağlayıcısını kaydedip yapılandırın."), std::move(inputs),
                         QStringLiteral("Test SMS’i gönder")));
    }
    if (available.whatsapp) {
        // When only the QR route is available and Meta is not configured, the hint points to the
        // QR connection above.
        const QString notReady = available.whatsappQr && !m_views.whatsapp.configured
                                     ? QStringLiteral("Önce yukarıdan kişisel WhatsApp QR bağlantınızı kurun.")
                                     : QStringLiteral("Önce WhatsApp bağlantısını kurun.");
        forms.child(form(2, QStringLiteral("WHATSAPP"), QStringLiteral("WhatsApp"), whatsappReady, notReady,
                         m_testWhatsApp.render(phoneProps(QStringLiteral("channel-test-whatsapp"), QStringLiteral("Alıcı WhatsApp numarası"))),
                         QStringLiteral("Test mesajı gönder")));
    }
    Node body = el(QStringLiteral("div"))
                    .child(std::move(forms))
                    .child(hint(QStringLiteral("“Kabul edildi” sonucu sağlayıcının isteği aldığını gösterir; teslimat alıcı "
                                               "tarafında ayrıca doğrulanmalıdır.")));
    // The dialog states that tests use saved settings only, so unsaved form edits do not affect
    // them.
    return m_testDialog.render(QStringLiteral("Kayıtlı ayarları test et"), std::move(body), {},
                               QStringLiteral("Yalnız kaydedilmiş ayarlar kullanılır; kaydedilmemiş değişiklikler teste "
                                              "dahil edilmez."),
                               QStringLiteral("wide"));
}

} // namespace norvak::organization
