// The settings page: office, channel providers, applications, notices, AI style and privacy tabs.
#include "app/core/format/contact.h"
#include "app/core/format/formatters.h"
#include "app/core/releases/desktop_release.h"
#include "app/notifications/composer/composer_pieces.h"
#include "app/notifications/events/communications.h"
#include "app/organization/channel_panel.h"
#include "app/organization/office_settings.h"
#include "app/organization/settings_parts.h"
#include "app/shell/app_services.h"
#include "app/shell/update/desktop_update_notice.h"
#include "app/shell/workspace.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/fields.h"
#include "app/ui/components/tabs.h"
#include "app/ui/screen.h"
#include "app/ui/view_host.h"
#include "app/uyap/uyap_screens.h"
#include "host/src/allow_list.h"
#include "host/src/native_https.h"
#include "host/src/system_browser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QUrlQuery>

namespace norvak::organization {

std::unique_ptr<ui::Screen> makeProfileScreen(SettingsContext ctx);

namespace {

using namespace ui::components;
using ui::el;
using ui::Node;

// Default tab key. It is used when the query has no tab, when the requested tab is hidden or
// unknown, and while a redirect is pending. chooseTab maps it to the bare settings path with no
// query.
const QString kOfficeTab = QStringLiteral("office");

// Wraps a body in a titled card. The muted description paragraph is added only when non-empty, and
// it always comes before the body. An empty id is passed through to card unchanged.
Node panel(const QString &title, const QString &description, Node body, const QString &id = {})
{
    Node inner = el(QStringLiteral("div")).cls(QStringLiteral("settings-panel__body"));
    if (!description.isEmpty())
        inner.child(el(QStringLiteral("p")).cls(QStringLiteral("muted")).add(description));
    inner.child(std::move(body));
    return card(std::move(inner), title, {}, id);
}

// Builds a paragraph and sets a class only when one is given, so calls without a class add no
// empty class attribute.
Node line(const QString &text, const QString &cls = {})
{
    Node p = el(QStringLiteral("p")).add(text);
    if (!cls.isEmpty())
        p.cls(cls);
    return p;
}

// Wraps buttons in the shared action-row container used by every form on this page.
Node actions(std::vector<Node> nodes)
{
    return el(QStringLiteral("div")).cls(QStringLiteral("settings-actions")).children(std::move(nodes));
}

// Screen behind the settings route; it renders a tab strip and the panel of the selected tab.
// Async work follows one pattern: a coroutine copies m_alive as a weak_ptr, awaits a service, and
// returns early if the screen was destroyed meanwhile. Otherwise it writes results into member
// fields and invalidates the view so the next render shows them.
class SettingsScreen final : public ui::Screen {
public:
    // The initializer list depends on declaration order. m_ctx is declared first, so invalidator()
    // can read it, and m_qr is declared before m_channels, which receives it.
    SettingsScreen(SettingsContext ctx, const ui::Location &location)
        : m_ctx(ctx), m_tabs(ctx.view(), QStringLiteral("settings-tabs")), m_qr(ctx), m_channels(ctx, m_qr),
          m_notices(ctx.view()), m_policy(ctx.view()), m_style(ctx.view()),
          m_officeSave(invalidator()), m_noticesSave(invalidator()), m_policySave(invalidator()), m_styleSave(invalidator()),
          m_testRun(invalidator()), m_testDialog(ctx.view(), QStringLiteral("ai-test-dialog")),
          m_communications(ctx.services().api), m_recent(ctx.view()),
          m_uyapNotice(uyapContext(ctx))
    {
        // Picking a tab does not set m_tab directly. It navigates, and the route change comes back
        // through locationChanged into takeLocation, so the address and the shown tab stay in
        // step.
        m_tabs.onChange = [this](const QString &key) { chooseTab(key); };
        // These callbacks capture the view pointer rather than this and only request a rerender.
        m_testDialog.onClosed = [v = &ctx.view()] { v->invalidate(); };
        m_qr.onChanged = [v = &ctx.view()] { v->invalidate(); };
        // Read once at construction. It must be set before the channel load check below and before
        // visibleTabs runs during render.
        m_canManage = ctx.canManage();
        // Office, notice and QR data load for every user, because both the office tab and the
        // non-manager integrations check depend on them.
        loadOffice();
        loadNotices();
        m_qr.load();
        // Channel data is loaded only for managers. Non-managers decide integrations visibility
        // from the QR availability flag alone.
        if (m_canManage)
            m_channels.load();
        // Runs last so that any lazy load started by tabShown sees fully constructed members.
        takeLocation(location);
    }

    // Same handling as the initial location, so back/forward and redirects reuse the redirect and
    // lazy-load logic.
    void locationChanged(const ui::RouteContext &context) override { takeLocation(context.location); }

    // The tab list is rebuilt on every render, so the integrations tab appears as soon as channel
    // availability arrives. Hidden or unknown values of m_tab are resolved in tabPanel through
    // shownTab.
    Node render() override
    {
        Node page = el(QStringLiteral("section")).cls(QStringLiteral("page settings-page"));
        page.child(pageHeader(QStringLiteral("Çalışma alanı"), QStringLiteral("Ayarlar")));
        std::vector<TabItem> items;
        for (const QString &key : visibleTabs())
            items.push_back({key, tabLabel(key), {}, false});
        m_tabs.select(m_tab);
        page.child(m_tabs.render(QStringLiteral("Ayar bölümleri"), items, tabPanel()));
        return page;
    }

private:
    // Rerender callback handed to each Action so its busy state shows as soon as it changes.
    std::function<void()> invalidator()
    {
        return [v = &m_ctx.view()] { v->invalidate(); };
    }

    // Static because it runs in the initializer list and must build from ctx rather than from
    // members. openInBrowser returns false when the workspace has no browser service.
    static uyap::UyapContext uyapContext(const SettingsContext &ctx)
    {
        uyap::UyapContext u;
        u.view = &ctx.view();
        u.timers = &ctx.services().timers();
        u.publicSite = QUrl(ctx.services().endpoints.settings().publicSiteUrl.trimmed());
        u.openInBrowser = [w = ctx.workspace](const QUrl &url) {
            return w->services().browser() && w->services().browser()->open(url);
        };
        u.navigate = [w = ctx.workspace](const QString &path) { w->router().navigate(path); };
        return u;
    }

    // Any key that matches none of these, including the office key, gets the office label.
    static QString tabLabel(const QString &key)
    {
        if (key == QLatin1String("integrations"))
            return QStringLiteral("Entegrasyonlar");
        if (key == QLatin1String("applications"))
            return QStringLiteral("Uygulamalar");
        if (key == QLatin1String("notifications"))
            return QStringLiteral("Bildirimler");
        if (key == QLatin1String("ai"))
            return QStringLiteral("Norvak AI");
        if (key == QLatin1String("privacy"))
            return QStringLiteral("Gizlilik");
        return QStringLiteral("Hukuk Bürosu");
    }

    // Office always comes first. Managers see integrations when any channel is available or the
    // channel load failed, so that the failure can be shown. Other users see it only when the QR
    // channel is available. For example, a manager whose channel load failed gets six tabs, and a
    // non-manager without QR gets five.
    QStringList visibleTabs() const
    {
        QStringList tabs{kOfficeTab};
        const auto available = m_channels.availability();
        const bool integrations = m_canManage ? (available.any || m_channels.failed()) : available.whatsappQr;
        if (integrations)
            tabs << QStringLiteral("integrations");
        tabs << QStringLiteral("applications") << QStringLiteral("notifications") << QStringLiteral("ai")
             << QStringLiteral("privacy");
        return tabs;
    }

    // Old addresses of settings sections lead to where those sections live now.
    void takeLocation(const ui::Location &location)
    {
        const QString tab = location.queryValue(QStringLiteral("tab"));
        QString redirect;
        if (tab == QLatin1String("team"))
            redirect = QStringLiteral("/app/team");
        else if (tab == QLatin1String("uyap-bridge"))
            redirect = QStringLiteral("/app/settings?tab=applications");
        else if (tab == QLatin1String("notification-policy"))
            redirect = QStringLiteral("/app/settings?tab=notifications");
        else if (tab == QLatin1String("communication") || tab == QLatin1String("roles") || tab == QLatin1String("security"))
            redirect = QStringLiteral("/app/settings");
        // The redirect is posted with a zero-delay single shot on the workspace, so navigation
        // does not re-enter the router during the current location handling. Until then the office
        // tab is what renders.
        if (!redirect.isEmpty()) {
            m_tab = kOfficeTab;
            QTimer::singleShot(0, m_ctx.workspace, [w = m_ctx.workspace, redirect] { w->router().navigate(redirect, true); });
            return;
        }
        // An unknown tab value is stored as it stands. shownTab later falls back to office if it
        // is not among the visible tabs.
        m_tab = tab.isEmpty() ? kOfficeTab : tab;
        // Starts any data the newly selected tab needs before the rerender below.
        tabShown();
        m_ctx.view().invalidate();
    }

    // The office tab uses the query-less path, so both forms of the office address lead to the
    // same state.
    void chooseTab(const QString &key)
    {
        m_ctx.navigate(key == kOfficeTab ? QStringLiteral("/app/settings") : QStringLiteral("/app/settings?tab=") + key, true);
    }

    // Computed from visibleTabs on each call, so a tab that becomes hidden falls back to office
    // without m_tab changing.
    QString shownTab() const { return visibleTabs().contains(m_tab) ? m_tab : kOfficeTab; }

    // Policy and style load only while their RecordLoad is idle, so revisiting the tab does not
    // refetch; retries go through the panels' error buttons instead. The release descriptor is
    // fetched at most once per screen, guarded by m_releaseAsked.
    void tabShown()
    {
        const QString tab = m_tab;
        if (tab == QLatin1String("notifications") && m_policy.idle())
            loadPolicy();
        if (tab == QLatin1String("ai") && m_style.idle())
            loadStyle();
        if (tab == QLatin1String("applications") && !m_releaseAsked)
            fetchRelease();
    }

    // The notifications tab stacks two independently loaded panels, each showing its own loading
    // or error state.
    Node tabPanel()
    {
        const QString tab = shownTab();
        if (tab == QLatin1String("integrations"))
            return m_channels.render();
        if (tab == QLatin1String("applications"))
            return applicationsTab();
        if (tab == QLatin1String("notifications"))
            return el(QStringLiteral("div")).cls(QStringLiteral("settings-stack")).child(noticesPanel()).child(policyPanel());
        if (tab == QLatin1String("ai"))
            return aiTab();
        if (tab == QLatin1String("privacy"))
            return privacyTab();
        return officeTab();
    }

    // ---- office ----------------------------------------------------------------------------------

    void loadOffice()
    {
        // Bumping the generation makes any earlier run that is still in flight drop its result.
        // For example, if Retry is pressed while run 1 is pending, the generation becomes 2 and
        // run 1 returns without touching state.
        m_officeState = RecordLoad::State::Loading;
        runOffice(++m_officeGeneration);
    }
    // The active organization id is read before awaiting, so a switch during the request does not
    // change which entry is picked. A thrown error and a record without a matching entry both
    // leave office empty, which ends in the Failed state.
    QCoro::Task<> runOffice(quint64 generation)
    {
        // Copied before the first await because the coroutine may resume after the screen is
        // destroyed.
        const std::weak_ptr<bool> alive = m_alive;
        auth::OnboardingService &onboarding = m_ctx.holder->onboarding;
        const std::optional<qint64> officeId = m_ctx.services().office.getActiveOrganizationId();
        std::optional<auth::OnboardingOffice> office;
        try {
            QCoro::Task<auth::OnboardingRecord> task = onboarding.onboarding();
            const auth::OnboardingRecord record = co_await std::move(task);
            office = auth::activeOfficeEntry(record, officeId);
        } catch (const std::exception &) {
        }
        // Drops the result if the screen is gone or a newer load has started since.
        if (alive.expired() || generation != m_officeGeneration)
            co_return;
        m_officeState = office ? RecordLoad::State::Ready : RecordLoad::State::Failed;
        if (office) {
            // Reloading copies the name and description into the editable fields, which replaces
            // any unsaved edits.
            m_office = *office;
            m_officeName = office->name;
            m_officeDescription = office->description.value_or(QString());
        }
        m_ctx.view().invalidate();
    }

    // Idle and Loading both show the loading state. Only Ready shows the form.
    Node officeTab()
    {
        Node body = el(QStringLiteral("div"));
        if (m_officeState == RecordLoad::State::Failed) {
            body.child(notice(Tone::Danger, QStringLiteral("Hukuk bürosu yüklenemedi"),
                              QStringLiteral("Aktif organizasyon üyeliğinizi ve bağlantınızı kontrol edin."),
                              {button(kRetryLabel, [this](const ui::Event &) { loadOffice(); })}));
        } else if (m_officeState != RecordLoad::State::Ready) {
            body.child(loadingState(QStringLiteral("Hukuk bürosu yükleniyor…")));
        } else {
            const bool manage = m_canManage;
            // Saving runs through the form's submit event. The save button below is a submit
            // button with a no-op click handler, so clicking it and pressing Enter both reach this
            // handler.
            Node form = el(QStringLiteral("form"))
                            .cls(QStringLiteral("settings-form"))
                            .attr(QStringLiteral("aria-label"), QStringLiteral("Hukuk bürosu"))
                            .on(QStringLiteral("submit"), [this](const ui::Event &) { m_officeSave.run([this] { return saveOffice(); }); });
            FieldProps name;
            name.id = QStringLiteral("office-name");
            name.label = QStringLiteral("Hukuk bürosu adı");
            name.value = m_officeName;
            name.required = true;
            name.maxLength = 160;
            // Non-managers still see the values, but read-only, with a hint below explaining who
            // may edit them.
            name.disabled = !manage;
            form.child(textField(name, [this](const ui::Event &e) {
                m_officeName = e.value;
                m_ctx.view().invalidate();
            }));
            FieldProps description;
            description.id = QStringLiteral("office-description");
            description.label = QStringLiteral("Açıklama");
            description.value = m_officeDescription;
            description.maxLength = 2000;
            description.disabled = !manage;
            form.child(textAreaField(description, [this](const ui::Event &e) {
                m_officeDescription = e.value;
                m_ctx.view().invalidate();
            }));
            // The workspace code comes from the loaded record and is shown as a fact, not as an
            // editable field.
            form.child(el(QStringLiteral("dl"))
                           .cls(QStringLiteral("settings-facts"))
                           .child(el(QStringLiteral("div"))
                                      .cls(QStringLiteral("settings-fact"))
                                      .child(el(QStringLiteral("dt")).add(QStringLiteral("Çalışma alanı kodu")))
                                      .child(el(QStringLiteral("dd")).add(m_office.slug))));
            if (!manage)
                form.child(line(QStringLiteral("Bu alanı yalnız hukuk bürosu sahibi veya yöneticisi değiştirebilir."),
                                QStringLiteral("field__hint")));
            if (!m_officeError.isEmpty())
                form.child(notice(Tone::Danger, m_officeError));
            if (!m_officeSuccess.isEmpty())
                form.child(notice(Tone::Success, m_officeSuccess));
            if (manage) {
                // The busy flag of the save action is passed into the button options, and the
                // label also switches while saving.
                ButtonOptions o = buttonOptions(ButtonKind::Primary, m_officeSave.busy(), QStringLiteral("office-save"));
                o.type = QStringLiteral("submit");
                form.child(actions({button(m_officeSave.busy() ? QStringLiteral("Kaydediliyor…") : QStringLiteral("Değişiklikleri kaydet"),
                                           [](const ui::Event &) {}, o)}));
            }
            body.child(std::move(form));
        }
        return panel(QStringLiteral("Hukuk bürosu"),
                     QStringLiteral("Seçili hukuk bürosunun görünen adını ve çalışma alanı açıklamasını yönetin."),
                     std::move(body));
    }

    // Messages are cleared first, so a new attempt never shows an old result. A name that is blank
    // after trimming is rejected locally and no request is sent.
    QCoro::Task<> saveOffice()
    {
        const std::weak_ptr<bool> alive = m_alive;
        m_officeError.clear();
        m_officeSuccess.clear();
        if (m_officeName.trimmed().isEmpty()) {
            m_officeError = QStringLiteral("Hukuk bürosu adı zorunludur.");
            co_return;
        }
        SettingsService &service = m_ctx.service();
        SettingsHolder *holder = m_ctx.holder;
        try {
            QCoro::Task<QJsonObject> task = service.updateOrganization(m_officeName, m_officeDescription);
            const QJsonObject saved = co_await std::move(task);
            // The onboarding cache is invalidated before the alive check, so it is cleared even if
            // the screen is gone and later reads fetch fresh data.
            holder->onboarding.invalidate();
            if (alive.expired())
                co_return;
            // toString with a default returns that default when the field is absent or not a
            // string; the name then falls back to the trimmed local value. The description falls
            // back to an empty string.
            m_officeName = saved.value(QLatin1String("name")).toString(m_officeName.trimmed());
            m_officeDescription = saved.value(QLatin1String("description")).toString();
            m_officeSuccess = QStringLiteral("Hukuk bürosu bilgileri kaydedildi.");
            // The reload bumps the generation and sets Loading, so the tab shows the loading state
            // until the fresh record arrives. The success message survives because loadOffice does
            // not clear it.
            loadOffice();
        } catch (const std::exception &e) {
            if (alive.expired())
                co_return;
            m_officeError = failureText(e, QStringLiteral("Hukuk bürosu bilgileri kaydedilemedi."));
        }
    }

    // ---- notices and policy ----------------------------------------------------------------------

    void loadNotices()
    {
        // The service pointer is captured instead of this for the reader. The apply callback turns
        // the loaded object into the editable form.
        SettingsService *service = &m_ctx.service();
        m_notices.load(objectReader([service] { return service->emailNotices(); }),
                       [this](const QJsonValue &v) { m_noticeForm = emailNoticesFrom(v.toObject()); },
                       QStringLiteral("Bildirim ayarı servisine ulaşılamadı."));
    }

    Node noticesPanel()
    {
        Node body = el(QStringLiteral("div"));
        // The form is offered only over a loaded record, so a save never writes defaults over it.
        if (m_notices.failed()) {
            body.child(errorState(QStringLiteral("Bildirim tercihleri yüklenemedi"), QStringLiteral("Bildirim ayarı servisine ulaşılamadı."),
                                  [this](const ui::Event &) { loadNotices(); }));
        } else if (!m_notices.ready()) {
            body.child(loadingState(QStringLiteral("Bildirim tercihleri yükleniyor…")));
        } else {
            // A pointer to member lets one helper build all three toggles. Each toggle reads and
            // writes its own boolean in m_noticeForm and is disabled while a save runs.
            auto toggle = [this](const QString &id, const QString &label, const QString &description, bool EmailNotices::*member) {
                return toggleField(id, label, m_noticeForm.*member,
                                   [this, member](const ui::Event &e) {
                                       m_noticeForm.*member = e.checked;
                                       m_ctx.view().invalidate();
                                   },
                                   description, m_noticesSave.busy());
            };
            body.child(toggle(QStringLiteral("notice-project"), QStringLiteral("Dava ve belge güncellemeleri"),
                              QStringLiteral("Dava, belge ve iş akışı hareketleri."), &EmailNotices::emailProjectUpdates));
            body.child(toggle(QStringLiteral("notice-support"), QStringLiteral("Destek güncellemeleri"),
                              QStringLiteral("Destek taleplerindeki yeni yanıtlar."), &EmailNotices::emailSupportUpdates));
            body.child(toggle(QStringLiteral("notice-newsletter"), QStringLiteral("Ürün duyuruları"),
                              QStringLiteral("Yeni özellikler ve Norvak haberleri."), &EmailNotices::emailNewsletter));
            if (!m_noticesError.isEmpty())
                body.child(notice(Tone::Danger, m_noticesError));
            if (!m_noticesSuccess.isEmpty())
                body.child(notice(Tone::Success, m_noticesSuccess));
            // The save action builds its own button and switches the label while busy. The reader
            // lambda starts saveNotices on each press.
            body.child(actions({m_noticesSave.button(QStringLiteral("Tercihleri kaydet"), QStringLiteral("Kaydediliyor…"),
                                                     [this] { return saveNotices(); },
                                                     buttonOptions(ButtonKind::Primary, false, QStringLiteral("notices-save")))}));
        }
        return panel(QStringLiteral("Bildirim tercihleri"), QStringLiteral("Hesabınıza gönderilecek e-posta bildirimlerini yönetin."),
                     std::move(body));
    }

    // The whole form is sent. The response replaces the form, so the page shows what the server
    // stored. Failures get a fixed message rather than failureText.
    QCoro::Task<> saveNotices()
    {
        const std::weak_ptr<bool> alive = m_alive;
        m_noticesError.clear();
        m_noticesSuccess.clear();
        SettingsService &service = m_ctx.service();
        try {
            QCoro::Task<QJsonObject> task = service.updateEmailNotices(emailNoticesWriteRequest(m_noticeForm));
            const QJsonObject saved = co_await std::move(task);
            if (alive.expired())
                co_return;
            m_noticeForm = emailNoticesFrom(saved);
            m_noticesSuccess = QStringLiteral("Bildirim tercihleri kaydedildi.");
        } catch (const std::exception &) {
            if (alive.expired())
                co_return;
            m_noticesError = QStringLiteral("Bildirim tercihleri kaydedilemedi.");
        }
    }

    void loadPolicy()
    {
        // Loaded only when the notifications tab is first shown, through tabShown.
        SettingsService *service = &m_ctx.service();
        m_policy.load(objectReader([service] { return service->policy(); }),
                      [this](const QJsonValue &v) { m_policyForm = policyFrom(v.toObject()); },
                      QStringLiteral("Bildirim politika servisine ulaşılamadı."));
    }

    Node policyPanel()
    {
        Node body = el(QStringLiteral("div"));
        if (m_policy.failed()) {
            body.child(errorState(QStringLiteral("Politika yüklenemedi"), QStringLiteral("Bildirim politika servisine ulaşılamadı."),
                                  [this](const ui::Event &) { loadPolicy(); }));
        } else if (!m_policy.ready()) {
            body.child(loadingState(QStringLiteral("Bildirim politikası yükleniyor…")));
        } else {
            // Alias used for reads while building the fields. The event handlers still write
            // through m_policyForm.
            NotificationPolicy &p = m_policyForm;
            const bool saving = m_policySave.busy();
            FieldProps policy;
            policy.id = QStringLiteral("policy-document");
            policy.label = QStringLiteral("Varsayılan politika");
            // A fixed, disabled selector with a single option and a no-op handler. Its value is
            // not part of m_policyForm and is never sent.
            policy.value = QStringLiteral("REVIEW_ALL");
            policy.disabled = true;
            policy.hint = QStringLiteral("AI yalnız taslak hazırlar; belge bildirimi avukat onayı olmadan gönderilmez.");
            body.child(selectField(policy, {{QStringLiteral("REVIEW_ALL"), QStringLiteral("Her gönderimi incele")}}, [](const ui::Event &) {}));
            // Input is accepted only when it parses to an integer of at least 1; otherwise the
            // previous value stays. For example, typing 0 or clearing the field keeps the old
            // number, and the rerender shows it again.
            auto minutes = [this](const QString &id, const QString &label, int NotificationPolicy::*member) {
                FieldProps f;
                f.id = id;
                f.label = label;
                f.type = QStringLiteral("number");
                f.value = QString::number(m_policyForm.*member);
                f.required = true;
                return textField(f, [this, member](const ui::Event &e) {
                    bool ok = false;
                    const int value = e.value.toInt(&ok);
                    if (ok && value >= 1)
                        m_policyForm.*member = value;
                    m_ctx.view().invalidate();
                });
            };
            body.child(el(QStringLiteral("div"))
                           .cls(QStringLiteral("form-grid"))
                           .child(minutes(QStringLiteral("policy-upcoming"), QStringLiteral("Yaklaşan duruşma (dakika)"),
                                          &NotificationPolicy::upcomingReminderOffsetMinutes))
                           .child(minutes(QStringLiteral("policy-follow-up"), QStringLiteral("Duruşma sonrası takip (dakika)"),
                                          &NotificationPolicy::postHearingFollowUpOffsetMinutes)));
            // The toggle's description follows the current state, so switching it rewrites the
            // explanation on the next render.
            body.child(toggleField(QStringLiteral("policy-window"), QStringLiteral("WhatsApp QR saat kısıtı"), p.whatsappQrSendWindowEnabled,
                                   [this](const ui::Event &e) {
                                       m_policyForm.whatsappQrSendWindowEnabled = e.checked;
                                       m_ctx.view().invalidate();
                                   },
                                   p.whatsappQrSendWindowEnabled
                                       ? QStringLiteral("Gönderimler yalnız seçtiğiniz saat aralığında yapılır.")
                                       : QStringLiteral("Saat kısıtı kapalı: WhatsApp QR günün her saatinde gönderim yapabilir."),
                                   saving));
            // Time fields are disabled while saving or while the send window is off. The raw text
            // is stored and validated only at save time.
            auto time = [this, saving](const QString &id, const QString &label, QString NotificationPolicy::*member) {
                FieldProps f;
                f.id = id;
                f.label = label;
                f.type = QStringLiteral("time");
                f.value = m_policyForm.*member;
                f.required = true;
                f.disabled = saving || !m_policyForm.whatsappQrSendWindowEnabled;
                return textField(f, [this, member](const ui::Event &e) {
                    m_policyForm.*member = e.value;
                    m_ctx.view().invalidate();
                });
            };
            body.child(el(QStringLiteral("div"))
                           .cls(QStringLiteral("form-grid"))
                           .child(time(QStringLiteral("policy-window-start"), QStringLiteral("WhatsApp QR gönderim başlangıcı"),
                                       &NotificationPolicy::whatsappQrSendWindowStart))
                           .child(time(QStringLiteral("policy-window-end"), QStringLiteral("WhatsApp QR gönderim bitişi"),
                                       &NotificationPolicy::whatsappQrSendWindowEnd)));
            // The timezone comes from the loaded record and is shown only as a hint; no field
            // edits it.
            body.child(line(QStringLiteral("Saat dilimi: %1. Günlük limit ve mesajlar arasındaki bekleme süresi geçerliliğini korur.")
                                .arg(p.whatsappQrTimezone),
                            QStringLiteral("field__hint")));
            if (!m_policyError.isEmpty())
                body.child(notice(Tone::Danger, m_policyError));
            if (!m_policySuccess.isEmpty())
                body.child(notice(Tone::Success, m_policySuccess));
            body.child(actions({m_policySave.button(QStringLiteral("Politikayı kaydet"), QStringLiteral("Kaydediliyor…"),
                                                    [this] { return savePolicy(); },
                                                    buttonOptions(ButtonKind::Primary, false, QStringLiteral("policy-save")))}));
        }
        return panel(QStringLiteral("Bildirim politikası"),
                     QStringLiteral("Bilgilendirme onayını, duruşma hatırlatmalarını ve WhatsApp QR gönderim saatlerini belirleyin."),
                     std::move(body));
    }

    // sendWindowError checks the start and end times. Any non-empty message is shown and no
    // request is sent.
    QCoro::Task<> savePolicy()
    {
        const std::weak_ptr<bool> alive = m_alive;
        m_policyError.clear();
        m_policySuccess.clear();
        const QString window = sendWindowError(m_policyForm.whatsappQrSendWindowStart, m_policyForm.whatsappQrSendWindowEnd);
        if (!window.isEmpty()) {
            m_policyError = window;
            co_return;
        }
        SettingsService &service = m_ctx.service();
        try {
            QCoro::Task<QJsonObject> task = service.updatePolicy(policyWriteRequest(m_policyForm));
            const QJsonObject saved = co_await std::move(task);
            if (alive.expired())
                co_return;
            // The saved response replaces the form, so server-side normalization shows up in the
            // fields.
            m_policyForm = policyFrom(saved);
            m_policySuccess = QStringLiteral("Hukuk büronuzun bildirim politikası kaydedildi.");
        } catch (const std::exception &e) {
            if (alive.expired())
                co_return;
            m_policyError = failureText(e, QStringLiteral("Bildirim politikası kaydedilemedi."));
        }
    }

    // ---- AI style --------------------------------------------------------------------------------

    void loadStyle()
    {
        SettingsService *service = &m_ctx.service();
        // Both the saved copy and the form copy start from the response, so the form is not dirty
        // right after loading. isDefault reports that no style has been stored yet.
        m_style.load(objectReader([service] { return service->aiStyle(); }),
                     [this](const QJsonValue &v) {
                         const QJsonObject o = v.toObject();
                         m_savedStyle = notifications::AiStyle::from(o);
                         m_styleIsDefault = o.value(QLatin1String("isDefault")).toBool();
                         m_styleForm = m_savedStyle;
                     },
                     QStringLiteral("Üslup ayarı servisine ulaşılamadı."));
    }

    Node aiTab()
    {
        Node body = el(QStringLiteral("div"));
        if (m_style.failed()) {
            body.child(errorState(QStringLiteral("AI üslubu yüklenemedi"), QStringLiteral("Üslup ayarı servisine ulaşılamadı."),
                                  [this](const ui::Event &) { loadStyle(); }));
        } else if (!m_style.ready()) {
            body.child(loadingState(QStringLiteral("AI üslubu yükleniyor…")));
        } else {
            // Dirty means the form differs from the last loaded or saved style. It gates the save
            // button and the default-style hint.
            const bool dirty = !m_styleForm.sameAs(m_savedStyle);
            notifications::AiStyleFieldsetProps props;
            props.id = QStringLiteral("settings-ai-style");
            props.legend = QStringLiteral("Varsayılan üslup");
            props.value = m_styleForm;
            props.showHint = false;
            props.disabled = !m_canManage;
            // Any edit clears the previous success message, so it never stands beside unsaved
            // changes.
            body.child(notifications::aiStyleFieldset(props, [this](notifications::AiStyle next) {
                m_styleForm = next;
                m_styleSuccess.clear();
                m_ctx.view().invalidate();
            }));
            if (!m_canManage)
                body.child(line(QStringLiteral("Varsayılanı yalnız büro yöneticileri değiştirebilir."), QStringLiteral("field__hint")));
            // The hint appears only when the server reports the default style and there are no
            // unsaved edits.
            if (m_styleIsDefault && !dirty)
                body.child(line(QStringLiteral("Henüz üslup kaydedilmedi; Norvak'nun dengeli varsayılanı kullanılıyor."),
                                QStringLiteral("field__hint")));
            if (!m_styleError.isEmpty())
                body.child(notice(Tone::Danger, m_styleError));
            if (!m_styleSuccess.isEmpty())
                body.child(notice(Tone::Success, m_styleSuccess));
            std::vector<Node> buttons;
            buttons.push_back(button(QStringLiteral("Test et"),
                                     [this](const ui::Event &) {
                                         // The dialog opens with the saved-sample radio as its
                                         // initial focus target. loadRecent runs on every open but
                                         // reuses data younger than 30 seconds.
                                         m_testDialog.open(QStringLiteral("ai-test"), QStringLiteral("ai-test-source-saved"));
                                         loadRecent();
                                         m_ctx.view().invalidate();
                                     },
                                     buttonOptions(ButtonKind::Secondary, false, QStringLiteral("ai-test"))));
            // Only managers get a save button; it is passed !dirty, so it is disabled until the
            // form changes. The test button is offered to all users.
            if (m_canManage)
                buttons.push_back(m_styleSave.button(QStringLiteral("Üslubu kaydet"), QStringLiteral("Kaydediliyor…"),
                                                     [this] { return saveStyle(); },
                                                     buttonOptions(ButtonKind::Primary, !dirty, QStringLiteral("ai-save"))));
            body.child(actions(std::move(buttons)));
            body.child(aiTestDialog());
        }
        return panel(QStringLiteral("AI yazım üslubu"),
                     QStringLiteral("AI bilgilendirmeleri varsayılan olarak bu üslupla hazırlanır. Büro Sahibi ve Yönetici "
                                    "Avukat, ilgili bilgilendirmede üslubu değiştirebilir."),
                     std::move(body));
    }

    // The instruction is trimmed and sent as JSON null when empty, so whitespace-only input such
    // as three spaces clears the instruction instead of storing blanks.
    static QJsonObject styleRequest(const notifications::AiStyle &style)
    {
        const QString instruction = style.customInstruction.trimmed();
        return QJsonObject{{QStringLiteral("tonePreset"), style.tonePreset},
                           {QStringLiteral("customInstruction"), instruction.isEmpty() ? QJsonValue() : QJsonValue(instruction)}};
    }

    // On success the saved, default and form copies are all replaced from the response, which
    // makes the form clean again.
    QCoro::Task<> saveStyle()
    {
        const std::weak_ptr<bool> alive = m_alive;
        m_styleError.clear();
        m_styleSuccess.clear();
        SettingsService &service = m_ctx.service();
        try {
            QCoro::Task<QJsonObject> task = service.updateAiStyle(styleRequest(m_styleForm));
            const QJsonObject saved = co_await std::move(task);
            if (alive.expired())
                co_return;
            m_savedStyle = notifications::AiStyle::from(saved);
            m_styleIsDefault = saved.value(QLatin1String("isDefault")).toBool();
            m_styleForm = m_savedStyle;
            m_styleSuccess = QStringLiteral("Büronuzun AI üslubu kaydedildi. Yeni bilgilendirmeler bu üslupla hazırlanır.");
        } catch (const std::exception &e) {
            if (alive.expired())
                co_return;
            m_styleError = failureText(e, QStringLiteral("AI üslubu kaydedilemedi."));
        }
    }

    Node aiTestDialog()
    {
        // Returns an empty node while closed, so the tab renders no dialog markup.
        if (!m_testDialog.isOpen())
            return {};
        // Like the office form, the run button is a submit button with a no-op click handler, so
        // the test starts from this submit handler.
        Node body = el(QStringLiteral("form"))
                        .cls(QStringLiteral("ai-test"))
                        .on(QStringLiteral("submit"), [this](const ui::Event &) { m_testRun.run([this] { return runStyleTest(); }); });
        Node sources = el(QStringLiteral("fieldset")).cls(QStringLiteral("settings-fieldset"));
        sources.child(el(QStringLiteral("legend")).add(QStringLiteral("Örnek kaynağı")));
        // One radio per source. Each input's aria-describedby points at its hint span, which gets
        // the same id plus the hint suffix. key is copied into the handler because the tuple list
        // is a temporary.
        for (const auto &[key, label, hint] : std::vector<std::tuple<QString, QString, QString>>{
                 {QStringLiteral("saved"), QStringLiteral("Kayıtlı bilgilendirme"), QStringLiteral("Son gönderimlerinizden birini seçin.")},
                 {QStringLiteral("text"), QStringLiteral("Örnek metin"), QStringLiteral("Kendi metninizi yapıştırın.")}}) {
            const QString id = QStringLiteral("ai-test-source-") + key;
            sources.child(el(QStringLiteral("div"))
                              .cls(QStringLiteral("radio"))
                              .child(el(QStringLiteral("input"))
                                         .id(id)
                                         .attr(QStringLiteral("type"), QStringLiteral("radio"))
                                         .attr(QStringLiteral("name"), QStringLiteral("ai-test-source"))
                                         .attr(QStringLiteral("value"), key)
                                         .attr(QStringLiteral("aria-describedby"), id + QStringLiteral("-hint"))
                                         .flag(QStringLiteral("checked"), m_testSource == key)
                                         .on(QStringLiteral("change"), [this, key = key](const ui::Event &) {
                                             m_testSource = key;
                                             m_ctx.view().invalidate();
                                         }))
                              .child(el(QStringLiteral("label")).attr(QStringLiteral("for"), id).add(label))
                              .child(el(QStringLiteral("span")).cls(QStringLiteral("field__hint")).id(id + QStringLiteral("-hint")).add(hint)));
        }
        body.child(std::move(sources));
        // Only the input for the chosen source is rendered. The other source's value stays in its
        // member and is reused if the user switches back.
        if (m_testSource == QLatin1String("saved")) {
            body.child(savedSamplePicker());
        } else {
            FieldProps text;
            text.id = QStringLiteral("ai-test-text");
            text.label = QStringLiteral("Örnek metin");
            text.value = m_testText;
            text.maxLength = 20000;
            text.placeholder = QStringLiteral("Duruşma 4 Eylül 2026 23:05 tarihine ertelendi…");
            body.child(textAreaField(text, [this](const ui::Event &e) {
                m_testText = e.value;
                m_ctx.view().invalidate();
            }));
        }
        if (!m_testError.isEmpty())
            body.child(notice(Tone::Danger, m_testError));
        if (!m_testResult.isEmpty())
            body.child(el(QStringLiteral("figure"))
                           .cls(QStringLiteral("ai-test__result"))
                           .child(el(QStringLiteral("figcaption")).add(m_testCredit))
                           .child(el(QStringLiteral("blockquote")).add(m_testResult)));
        // Saved mode needs a selected communication id; text mode needs non-blank text. Choosing
        // the placeholder option yields an empty id, which leaves the run button disabled.
        const bool ready = m_testSource == QLatin1String("saved") ? !m_testCommunication.isEmpty() : !m_testText.trimmed().isEmpty();
        ButtonOptions o = buttonOptions(ButtonKind::Primary, m_testRun.busy() || !ready, QStringLiteral("ai-test-run"));
        o.type = QStringLiteral("submit");
        body.child(actions({button(m_testRun.busy() ? QStringLiteral("Örnek üretiliyor…") : QStringLiteral("Örnek üret (1 kredi)"),
                                   [](const ui::Event &) {}, o)}));
        return m_testDialog.render(QStringLiteral("Üslubu test et"), std::move(body), {},
                                   QStringLiteral("Seçtiğiniz üslupla (kaydedilmemiş olsa bile) bir örnek mesaj üretin. Her test "
                                                  "normal bir özet gibi 1 AI kredisi kullanır."));
    }

    // The source is checked again here. A non-numeric or non-positive id, or blank text, returns
    // silently without a request.
    QCoro::Task<> runStyleTest()
    {
        const std::weak_ptr<bool> alive = m_alive;
        m_testError.clear();
        m_testResult.clear();
        QJsonObject request;
        if (m_testSource == QLatin1String("saved")) {
            bool ok = false;
            const qint64 id = m_testCommunication.toLongLong(&ok);
            if (!ok || id < 1)
                co_return;
            // The id is inserted through double so it is stored as a JSON number.
            request.insert(QStringLiteral("communicationId"), double(id));
        } else {
            const QString source = m_testText.trimmed();
            if (source.isEmpty())
                co_return;
            request.insert(QStringLiteral("sourceText"), source);
        }
        // Managers try the style in the form; the others the office's saved style.
        if (m_canManage)
            request.insert(QStringLiteral("style"), styleRequest(m_styleForm));
        SettingsService &service = m_ctx.service();
        try {
            QCoro::Task<QJsonObject> task = service.testAiStyle(request);
            const QJsonObject answer = co_await std::move(task);
            if (alive.expired())
                co_return;
            // Each run cleared the previous result and error at its start, so only this run's
            // outcome is shown.
            m_testResult = answer.value(QLatin1String("summaryText")).toString();
            m_testCredit = aiTestCreditLine(answer.value(QLatin1String("credit")).toObject());
        } catch (const std::exception &e) {
            if (alive.expired())
                co_return;
            m_testError = failureText(e, QStringLiteral("Örnek üretilemedi."));
        }
    }

    // The newest notifications with a text, read when the dialog opens and reused for 30 seconds.
    void loadRecent()
    {
        // m_recentAt records when a load started, not when it finished. Example: loads at 1000 ms;
        // opening again at 25000 ms reuses the data, and at 40000 ms it reloads.
        const qint64 now = m_ctx.services().timers().nowMs();
        if (m_recent.ready() && now - m_recentAt < 30000)
            return;
        m_recentAt = now;
        notifications::CommunicationService *service = &m_communications;
        // Reads one page of up to 20 communications and passes its items on as a JSON value for
        // the apply step.
        m_recent.load(
            [service]() -> QCoro::Task<QJsonValue> {
                notifications::CommunicationsQuery query;
                query.limit = 20;
                QCoro::Task<notifications::CommunicationsPage> task = service->communicationsPage(query);
                const notifications::CommunicationsPage page = co_await std::move(task);
                co_return QJsonValue(page.items);
            },
            [this](const QJsonValue &v) {
                // Starts from an empty array each time. It keeps only items whose sample text is
                // non-blank, and at most 20 of them.
                m_recentItems = QJsonArray();
                for (const QJsonValue &item : v.toArray())
                    if (!sampleText(item.toObject()).trimmed().isEmpty() && m_recentItems.size() < 20)
                        m_recentItems.append(item);
            },
            QStringLiteral("Bilgilendirmeler yüklenemedi"));
    }

    Node savedSamplePicker()
    {
        // The retry zeroes the timestamp so the age check can never skip the reload.
        if (m_recent.failed())
            return errorState(QStringLiteral("Bilgilendirmeler yüklenemedi"),
                              QStringLiteral("Örnek metin girebilir veya tekrar deneyebilirsiniz."), [this](const ui::Event &) {
                                  m_recentAt = 0;
                                  loadRecent();
                              });
        if (!m_recent.ready())
            return loadingState(QStringLiteral("Son bilgilendirmeler yükleniyor…"));
        if (m_recentItems.isEmpty())
            return emptyState(QStringLiteral("Henüz gönderilmiş bilgilendirme yok; örnek metin girin."));
        // The first option has an empty value, so no communication is selected until the user
        // picks one.
        std::vector<Option> options{{QString(), QStringLiteral("Seçin")}};
        for (const QJsonValue &v : m_recentItems) {
            const QJsonObject c = v.toObject();
            // Uses sentAt when it is a string, otherwise createdAt. A recipient containing @ is
            // shown as it stands; any other recipient is formatted as a phone number.
            const QJsonValue sent = c.value(QLatin1String("sentAt")).isString() ? c.value(QLatin1String("sentAt")) : c.value(QLatin1String("createdAt"));
            QStringList parts{core::formatIstanbulDateTime(sent)};
            const QString recipient = c.value(QLatin1String("recipient")).toString();
            if (!recipient.isEmpty())
                parts << (recipient.contains(u'@') ? recipient : core::formatPhoneForDisplay(recipient));
            // The option value is the id in decimal; runStyleTest parses it back with toLongLong.
            options.push_back({QString::number(c.value(QLatin1String("id")).toInteger()),
                               sampleLabel(c) + QStringLiteral(" — ") + parts.join(QStringLiteral(" · "))});
        }
        FieldProps p;
        p.id = QStringLiteral("ai-test-communication");
        p.label = QStringLiteral("Bilgilendirme");
        p.value = m_testCommunication;
        p.hint = QStringLiteral("Seçilen bilgilendirmenin metni örnek kaynağı olur.");
        return selectField(p, options, [this](const ui::Event &e) {
            m_testCommunication = e.value;
            m_ctx.view().invalidate();
        });
    }

    // ---- applications ----------------------------------------------------------------------------

    void fetchRelease()
    {
        // The flag is set before the request, so a failed or empty fetch is not repeated on later
        // visits to the tab.
        m_releaseAsked = true;
        runRelease();
    }
    // Without the HTTP service or a site origin it returns without rerendering, and the built-in
    // release is shown.
    QCoro::Task<> runRelease()
    {
        const std::weak_ptr<bool> alive = m_alive;
        host::NativeHttp *http = m_ctx.services().dependencies().nativeHttp;
        const QString origin = siteOrigin();
        if (!http || origin.isEmpty())
            co_return;
        host::NativeRequest request;
        request.url = QUrl(origin + host::kReleaseDescriptorPath);
        // No-cache headers and a 15 second timeout, so a stale cached descriptor is not read.
        request.headers = {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
        request.timeoutMs = 15000;
        const host::NativeResponse response = co_await http->fetch(request);
        if (alive.expired())
            co_return;
        // Any failure keeps the built-in release.
        if (response.error.isEmpty() && response.status >= 200 && response.status < 300) {
            const QJsonDocument doc = QJsonDocument::fromJson(response.body);
            if (doc.isObject())
                m_published = core::acceptedWindowsRelease(doc.object(), origin);
        }
        m_ctx.view().invalidate();
    }

    // All trailing slashes are stripped, so a configured value ending in two slashes still joins
    // cleanly with paths that begin with a slash.
    QString siteOrigin() const
    {
        QString origin = m_ctx.services().endpoints.settings().publicSiteUrl.trimmed();
        while (origin.endsWith(u'/'))
            origin.chop(1);
        return origin;
    }

    // Fact rows are listed in order: platform, each version pair, then the account row. The update
    // notice appears only when its text is non-empty.
    Node appCard(const QString &title, const QString &description, const QString &help, const QString &platform,
                 const QString &format, std::vector<std::pair<QString, QString>> versions, const QString &url,
                 const QString &buttonLabel, const QString &update = {})
    {
        Node facts = el(QStringLiteral("dl")).cls(QStringLiteral("settings-facts"));
        auto fact = [&facts](const QString &label, const QString &value) {
            facts.child(el(QStringLiteral("div"))
                            .cls(QStringLiteral("settings-fact"))
                            .child(el(QStringLiteral("dt")).add(label))
                            .child(el(QStringLiteral("dd")).add(value)));
        };
        fact(QStringLiteral("Platform"), platform);
        for (const auto &[label, value] : versions)
            fact(label, value);
        fact(QStringLiteral("Hesap"), QStringLiteral("Mevcut Norvak hesabınız ve büro verileriniz"));
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("app-card"));
        body.child(line(description)).child(line(help, QStringLiteral("muted"))).child(std::move(facts));
        if (!update.isEmpty())
            body.child(notice(Tone::Info, update));
        // An empty button label falls back to the format name plus the download word.
        // m_downloadError is shared by both cards: a successful open clears it, and a failed open
        // or a missing browser sets it.
        body.child(actions({button(buttonLabel.isEmpty() ? format + QStringLiteral(" indir") : buttonLabel,
                                   [this, url](const ui::Event &) {
                                       host::SystemBrowser *browser = m_ctx.services().browser();
                                       m_downloadError = (browser && browser->open(QUrl(url)))
                                                             ? QString()
                                                             : QStringLiteral("İndirme bağlantısı açılamadı. Lütfen tekrar deneyin "
                                                                              "veya Norvak’yu tarayıcınızda açın.");
                                       m_ctx.view().invalidate();
                                   },
                                   buttonOptions(ButtonKind::Primary))}));
        return card(std::move(body), title);
    }

    Node applicationsTab()
    {
        // Without a published descriptor, the release is built from the compiled-in desktop
        // version and a file under the site's downloads path.
        const QString origin = siteOrigin();
        const QString builtIn = QStringLiteral("norvak-windows-v%1.exe").arg(shell::kDesktopVersion);
        const core::DesktopRelease windows =
            m_published.value_or(core::DesktopRelease{shell::kDesktopVersion, builtIn, origin + QStringLiteral("/downloads/") + builtIn});
        // newer is true only when the published version compares greater than the installed one.
        // It then sets a version-specific button label and an info notice; otherwise the card
        // keeps the default label and shows no notice.
        const bool newer = core::compareVersions(windows.version, shell::kDesktopVersion) > 0;
        Node tab = el(QStringLiteral("div")).cls(QStringLiteral("settings-stack"));
        tab.child(panel(QStringLiteral("UYAP Bridge"),
                        QStringLiteral("Tarayıcı eklentisini kurun, sürümünü kontrol edin ve kontrollü UYAP aktarımına geçin."),
                        m_uyapNotice.render(true)));
        if (!m_downloadError.isEmpty())
            tab.child(notice(Tone::Danger, m_downloadError));
        Node grid = el(QStringLiteral("div")).cls(QStringLiteral("app-cards"));
        grid.child(appCard(QStringLiteral("Masaüstü"), QStringLiteral("Norvak’yu Windows bilgisayarınızda ayrı bir uygulama olarak kullanın."),
                           QStringLiteral("Uygulamayı kurduktan sonra mevcut Norvak hesabınızla giriş yapın ve büronuzda çalışmaya devam edin."),
                           QStringLiteral("Windows 10 ve üzeri · 64 bit"), QStringLiteral("EXE"),
                           {{QStringLiteral("Kurulu sürüm"), QStringLiteral("v") + shell::kDesktopVersion},
                            {QStringLiteral("Yayındaki sürüm"), QStringLiteral("v") + windows.version}},
                           windows.downloadUrl, newer ? QStringLiteral("v%1 sürümünü indir").arg(windows.version) : QString(),
                           newer ? QStringLiteral("Yeni sürüm var: v%1. Kurulum dosyasını indirip çalıştırın; hesabınız ve "
                                                  "verileriniz korunur.")
                                       .arg(windows.version)
                                 : QString()));
        // The mobile card uses fixed version text and a fixed download file, with no published
        // descriptor.
        grid.child(appCard(QStringLiteral("Mobil"), QStringLiteral("Büronuzu Android telefonunuzdan veya tabletinizden takip edin."),
                           QStringLiteral("APK dosyasını Android cihazınızda açın. Gerekirse tarayıcınıza uygulama yükleme izni "
                                          "verin; ardından mevcut Norvak hesabınızla giriş yapın."),
                           QStringLiteral("Android 7.0 ve üzeri"), QStringLiteral("APK"), {{QStringLiteral("Sürüm"), QStringLiteral("v28.1.0")}},
                           origin + QStringLiteral("/downloads/norvak-android-v28.1.0.apk"), {}));
        tab.child(std::move(grid));
        return tab;
    }

    // ---- privacy ---------------------------------------------------------------------------------

    Node privacyTab()
    {
        // site marks pages that always open on the public site. The other pages use the
        // workspace's legal link when it provides one.
        struct Link {
            QString title, description, path;
            bool site;
        };
        const std::vector<Link> links{
            {QStringLiteral("Gizlilik politikası"), QStringLiteral("Web ve mobil veri işleme kapsamı."), QStringLiteral("/gizlilik"), false},
            {QStringLiteral("Gizlilik tercihleri"), QStringLiteral("Çerez, analitik, hata raporlama ve bildirim kontrolleri."),
             QStringLiteral("/gizlilik-tercihleri"), true},
            {QStringLiteral("Çerez politikası"), QStringLiteral("Public Web depolama envanteri ve tercih süresi."),
             QStringLiteral("/cerez-politikasi"), false},
            {QStringLiteral("Hesap ve veri silme"), QStringLiteral("Hesabın tamamını silme talebi ve saklama istisnaları."),
             QStringLiteral("/hesap-ve-veri-silme"), true},
            {QStringLiteral("KVKK aydınlatma metni"), QStringLiteral("Haklar, işleme amaçları ve başvuru yöntemi."), QStringLiteral("/kvkk"), false},
            {QStringLiteral("Kullanım koşulları"), QStringLiteral("Norvak hizmetinin güvenli ve yetkili kullanım koşulları."),
             QStringLiteral("/kullanim-kosullari"), false},
            {QStringLiteral("Destek"), QStringLiteral("Hesap, ürün, ödeme ve gizlilik destek kanalı."), QStringLiteral("/destek"), true},
        };
        Node grid = el(QStringLiteral("ul")).cls(QStringLiteral("privacy-links"));
        for (const Link &l : links) {
            Node item = el(QStringLiteral("li")).cls(QStringLiteral("privacy-link"));
            // Uses the workspace's own legal link renderer when it exists. Otherwise, and for site
            // pages, an anchor is built whose href is origin plus path plus a trailing slash, and
            // whose click opens the page through the context.
            if (!l.site && m_ctx.workspace->legalLink) {
                item.child(m_ctx.workspace->legalLink(l.path, l.title));
            } else {
                item.child(el(QStringLiteral("a"))
                               .attr(QStringLiteral("href"), siteOrigin() + l.path + QStringLiteral("/"))
                               .on(QStringLiteral("click"), [this, path = l.path](const ui::Event &) { m_ctx.openSitePage(path); })
                               .add(l.title));
            }
            item.child(el(QStringLiteral("span")).cls(QStringLiteral("muted")).add(l.description));
            grid.child(std::move(item));
        }
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("privacy-body")).child(std::move(grid));
        // The profile link both carries a hash href and navigates through the context on click.
        body.child(el(QStringLiteral("p"))
                       .add(QStringLiteral("Kendi hesabınız için hesap ve veri silme talebini "))
                       .child(el(QStringLiteral("a"))
                                  .attr(QStringLiteral("href"), QStringLiteral("#/app/profile"))
                                  .on(QStringLiteral("click"), [this](const ui::Event &) { m_ctx.navigate(QStringLiteral("/app/profile")); })
                                  .add(QStringLiteral("Profilim")))
                       .add(QStringLiteral(" sayfasından oluşturabilirsiniz; bu seçenek ekibin tüm üyelerine açıktır.")));
        return panel(QStringLiteral("Gizlilik ve hesap kontrolleri"),
                     QStringLiteral("Politikaları inceleyin, Web tercihlerinizi yönetin veya hesap ve veri silme sürecini başlatın."),
                     std::move(body));
    }

    // Copied from the route factory; it carries the workspace pointer and the shared holder.
    SettingsContext m_ctx;
    Tabs m_tabs;
    // The raw tab key from the query. It may name a hidden or unknown tab, which shownTab
    // resolves.
    QString m_tab = kOfficeTab;
    bool m_canManage = false;
    QrPanel m_qr;
    ChannelPanel m_channels;
    // office
    RecordLoad::State m_officeState = RecordLoad::State::Idle;
    // Incremented by each office load; runOffice compares it to discard stale results.
    quint64 m_officeGeneration = 0;
    // Keeps the whole loaded entry so the read-only code can be shown beside the editable copies.
    auth::OnboardingOffice m_office;
    QString m_officeName;
    QString m_officeDescription;
    QString m_officeError;
    QString m_officeSuccess;
    // notices, policy, style
    RecordLoad m_notices;
    RecordLoad m_policy;
    RecordLoad m_style;
    EmailNotices m_noticeForm;
    NotificationPolicy m_policyForm;
    notifications::AiStyle m_savedStyle;
    notifications::AiStyle m_styleForm;
    // Set from the server's isDefault field on both load and save.
    bool m_styleIsDefault = false;
    QString m_noticesError, m_noticesSuccess, m_policyError, m_policySuccess, m_styleError, m_styleSuccess;
    // One Action per save or run, each built with the view invalidator so its busy state
    // rerenders.
    Action m_officeSave;
    Action m_noticesSave;
    Action m_policySave;
    Action m_styleSave;
    Action m_testRun;
    ModalDialog m_testDialog;
    // Built on the shared API, used only to read recent communications for the test dialog.
    notifications::CommunicationService m_communications;
    RecordLoad m_recent;
    QJsonArray m_recentItems;
    // Time in milliseconds when the last recent-items load started. Zero makes the next open
    // reload.
    qint64 m_recentAt = 0;
    // Either saved or text, matching the radio keys in the test dialog.
    QString m_testSource = QStringLiteral("saved");
    // The selected communication id as text; empty when nothing is chosen.
    QString m_testCommunication;
    QString m_testText;
    QString m_testResult;
    QString m_testCredit;
    QString m_testError;
    // applications
    uyap::UyapDesktopNotice m_uyapNotice;
    // Makes the release fetch happen once per screen instance.
    bool m_releaseAsked = false;
    // Empty until a valid descriptor is accepted; applicationsTab then uses the built-in release.
    std::optional<core::DesktopRelease> m_published;
    // Shown above the app cards until the next download attempt succeeds.
    QString m_downloadError;
    // Owned only by the screen, so its weak copies expire when the screen is destroyed; every
    // coroutine checks this after awaiting.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

// If a direct child holder with the lookup's object name already exists, its service is returned
// and no routes are registered again. Otherwise a holder is created and the settings and profile
// routes are registered.
SettingsService &installSettings(shell::Workspace &workspace, SettingsHooks hooks)
{
    if (auto *existing = workspace.findChild<SettingsHolder *>(QStringLiteral("norvak-settings"), Qt::FindDirectChildrenOnly))
        return existing->service;
    auto *holder = new SettingsHolder(workspace, std::move(hooks));
    SettingsContext ctx{&workspace, holder};
    // ctx is copied into each factory, so every visit builds a fresh screen that shares the same
    // holder and service.
    workspace.provideScreen(QStringLiteral("/app/settings"), [ctx](const ui::RouteContext &c) {
        return std::make_unique<SettingsScreen>(ctx, c.location);
    });
    workspace.provideScreen(QStringLiteral("/app/profile"), [ctx](const ui::RouteContext &) { return makeProfileScreen(ctx); });
    return holder->service;
}

} // namespace norvak::organization
