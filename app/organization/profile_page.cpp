// The profile page: account, password change, in-app notices, the personal WhatsApp QR panel for
// those who are not office managers, and the account deletion request.
#include "app/auth/account_service.h"
#include "app/core/format/formatters.h"
#include "app/core/format/turkish_text.h"
#include "app/organization/settings_parts.h"
#include "app/shell/app_services.h"
#include "app/shell/workspace.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/fields.h"
#include "app/ui/screen.h"
#include "app/ui/view_host.h"


namespace norvak::organization {

namespace {

using namespace ui::components;
using ui::el;
using ui::Node;

// Wraps a body in a card with a small overline, an h2 heading and an optional muted paragraph; the
// id is set only when one is given.
Node section(const QString &overline, const QString &heading, const QString &text, Node body, const QString &id = {})
{
    Node inner = el(QStringLiteral("div")).cls(QStringLiteral("settings-panel__body"));
    inner.child(el(QStringLiteral("p")).cls(QStringLiteral("eyebrow")).add(overline));
    inner.child(el(QStringLiteral("h2")).cls(QStringLiteral("profile-heading")).add(heading));
    if (!text.isEmpty())
        inner.child(el(QStringLiteral("p")).cls(QStringLiteral("muted")).add(text));
    inner.child(std::move(body));
    Node c = card(std::move(inner));
    if (!id.isEmpty())
        c.id(id);
    return c;
}

// One dt/dd pair; callers place these inside a dl with the settings-facts class.
Node fact(const QString &label, const QString &value)
{
    return el(QStringLiteral("div"))
        .cls(QStringLiteral("settings-fact"))
        .child(el(QStringLiteral("dt")).add(label))
        .child(el(QStringLiteral("dd")).add(value));
}

// Unknown statuses are returned as the raw status text, so an unlisted status still shows
// something.
QString deletionStatusLabel(const QString &status)
{
    if (status == QLatin1String("PENDING"))
        return QStringLiteral("Yönetici incelemesi bekleniyor");
    if (status == QLatin1String("IN_PROGRESS"))
        return QStringLiteral("Silme işlemi yürütülüyor");
    if (status == QLatin1String("COMPLETED"))
        return QStringLiteral("Hesap silindi");
    if (status == QLatin1String("REJECTED"))
        return QStringLiteral("Talep reddedildi");
    if (status == QLatin1String("CANCELLED"))
        return QStringLiteral("Talep sizin tarafınızdan iptal edildi");
    return status;
}

// Anything but a non-empty string yields an empty text; deletionPanel turns an empty due date into
// "Belirlenmedi".
QString dateTime(const QJsonValue &value)
{
    return value.isString() && !value.toString().isEmpty() ? core::formatIstanbulDateTime(value) : QString();
}

// Profile screen state: two record loaders, three actions, the password form texts, a local copy
// of the in-app preferences and the deletion request. Each coroutine checks a weak copy of m_alive
// after its await before touching members, because the screen can be destroyed while a request is
// pending.
class ProfileScreen final : public ui::Screen {
public:
    // The Actions are built with invalidator(), which reads m_ctx, so m_ctx must stay declared
    // before them to be set when these initializers run.
    explicit ProfileScreen(SettingsContext ctx)
        : m_ctx(ctx), m_qr(ctx), m_preferences(ctx.view()), m_deletion(ctx.view()),
          m_passwordRun(invalidator()), m_preferencesSave(invalidator()), m_deletionRun(invalidator())
    {
        // Any change the QR panel reports redraws the page.
        m_qr.onChanged = [v = &ctx.view()] { v->invalidate(); };
        // The manager flag is read once here; both the QR load below and every render use this
        // snapshot.
        m_manager = ctx.access().manager();
        loadPreferences();
        loadDeletion();
        // Managers reach their QR connection in the settings; it is not even read here for them.
        if (!m_manager)
            m_qr.load();
    }

    // Cards are rebuilt on every redraw from member state; the QR card appears only for
    // non-managers while qrOffered holds.
    Node render() override
    {
        Node page = el(QStringLiteral("section")).cls(QStringLiteral("page profile-page"));
        page.child(pageHeader(QStringLiteral("Hesap"), QStringLiteral("Profilim")));
        page.child(el(QStringLiteral("div")).cls(QStringLiteral("profile-grid")).child(accountCard()).child(passwordCard()));
        page.child(preferencesCard());
        if (!m_manager && qrOffered())
            page.child(card(el(QStringLiteral("div"))
                                .cls(QStringLiteral("settings-panel__body"))
                                .child(el(QStringLiteral("p"))
                                           .cls(QStringLiteral("muted"))
                                           .add(QStringLiteral("Bilgilendirmelerin sizin telefonunuzdan gönderilmesi için "
                                                               "WhatsApp'ı QR koduyla eşleştirin.")))
                                .child(m_qr.render()),
                            QStringLiteral("Kişisel WhatsApp bağlantısı")));
        // The deletion card always renders; its panel stays collapsed until the header button
        // opens it.
        page.child(card(deletionCard(), QStringLiteral("Hesap ve veri silme")));
        return page;
    }

private:
    // Each Action gets its own redraw callback, so starting or finishing an action updates the
    // page.
    std::function<void()> invalidator()
    {
        return [v = &m_ctx.view()] { v->invalidate(); };
    }

    // Example: after loading, a transportEffective of "QR" or "AUTO" keeps the panel, while any
    // other value, including none, hides it.
    bool qrOffered() const
    {
        if (!m_qr.loaded())
            return true; // the panel shows its own loading and failure states
        const QString route = m_qr.connection().value(QLatin1String("transportEffective")).toString();
        return route == QLatin1String("QR") || route == QLatin1String("AUTO");
    }

    // ---- account ---------------------------------------------------------------------------------

    Node accountCard()
    {
        // With no signed-in user every text is empty, roles are empty and permissions count 0, so
        // the card still renders with placeholders.
        const auto &user = m_ctx.services().session.currentUser();
        // Reads one optional field through a member pointer; an unset field or an absent user
        // gives an empty text.
        auto text = [&user](std::optional<QString> core::SignedInUser::*member) {
            return user ? ((*user).*member).value_or(QString()).trimmed() : QString();
        };
        const QString name = text(&core::SignedInUser::name);
        const QString surname = text(&core::SignedInUser::surname);
        const QString username = text(&core::SignedInUser::username);
        const QString email = text(&core::SignedInUser::email);
        // The avatar letter falls back from name to username to "N"; a name of "ayşe" gives "A".
        const QString initialSource = !name.isEmpty() ? name : !username.isEmpty() ? username : QStringLiteral("N");
        const QString initial = core::turkishUpper(initialSource.left(1));
        // A missing surname leaves a trailing space that trimmed() removes, so "Ali" alone stays
        // "Ali"; with neither part the heading is the username, then "Belirtilmemiş".
        QString full = QStringList{name, surname}.join(u' ').trimmed();
        if (full.isEmpty())
            full = !username.isEmpty() ? username : QStringLiteral("Belirtilmemiş");
        const QStringList roles = user ? user->roles : QStringList();
        // Only the number of permissions is shown, not their names.
        const qsizetype permissions = user ? user->permissions.size() : 0;
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("profile-account"));
        body.child(el(QStringLiteral("span")).cls(QStringLiteral("profile-avatar")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")).add(initial));
        body.child(el(QStringLiteral("dl"))
                       .cls(QStringLiteral("settings-facts"))
                       .child(fact(QStringLiteral("Kullanıcı adı"), username.isEmpty() ? QStringLiteral("Belirtilmemiş") : username))
                       .child(fact(QStringLiteral("E-posta"), email.isEmpty() ? QStringLiteral("Belirtilmemiş") : email))
                       .child(fact(QStringLiteral("Roller"), roles.isEmpty() ? QStringLiteral("Standart kullanıcı") : roles.join(QStringLiteral(", "))))
                       .child(fact(QStringLiteral("Yetkiler"), QStringLiteral("%1 etkin yetki").arg(permissions))));
        // The full name, or its fallback, becomes the card heading.
        return section(QStringLiteral("HESAP BİLGİLERİ"), full, QStringLiteral("Norvak çalışma alanı hesabınız ve güvenlik bilgileri."),
                       std::move(body));
    }

    // ---- password --------------------------------------------------------------------------------

    Node passwordCard()
    {
        // Submission is handled on the form, not the button: the button's click handler is empty
        // and its type is submit, so both Enter in a field and a click start changePassword
        // through m_passwordRun.
        Node form = el(QStringLiteral("form"))
                        .cls(QStringLiteral("settings-form"))
                        .attr(QStringLiteral("aria-label"), QStringLiteral("Şifre değiştir"))
                        .on(QStringLiteral("submit"), [this](const ui::Event &) { m_passwordRun.run([this] { return changePassword(); }); });
        // Each field is bound to a member through a pointer; every keystroke writes that member
        // and redraws, and all three fields are disabled while the change runs.
        auto password = [this](const QString &id, const QString &label, QString *value, const QString &autocomplete,
                               const QString &hint = {}) {
            FieldProps p;
            p.id = id;
            p.label = label;
            p.value = *value;
            p.type = QStringLiteral("password");
            p.autocomplete = autocomplete;
            p.required = true;
            p.maxLength = 128;
            p.hint = hint;
            p.disabled = m_passwordRun.busy();
            return textField(p, [this, value](const ui::Event &e) {
                *value = e.value;
                m_ctx.view().invalidate();
            });
        };
        form.child(password(QStringLiteral("profile-current-password"), QStringLiteral("Mevcut şifre"), &m_current,
                            QStringLiteral("current-password")));
        form.child(password(QStringLiteral("profile-new-password"), QStringLiteral("Yeni şifre"), &m_new, QStringLiteral("new-password"),
                            auth::kPasswordHint + QStringLiteral(" kullanın.")));
        form.child(password(QStringLiteral("profile-confirm-password"), QStringLiteral("Yeni şifre tekrar"), &m_confirm,
                            QStringLiteral("new-password")));
        if (!m_passwordError.isEmpty())
            form.child(notice(Tone::Danger, m_passwordError));
        // The button follows m_passwordRun: disabled and relabelled while the change runs.
        ButtonOptions o = buttonOptions(ButtonKind::Primary, m_passwordRun.busy(), QStringLiteral("profile-password-save"));
        o.type = QStringLiteral("submit");
        form.child(el(QStringLiteral("div"))
                       .cls(QStringLiteral("settings-actions"))
                       .child(button(m_passwordRun.busy() ? QStringLiteral("Şifre değiştiriliyor…") : QStringLiteral("Şifreyi değiştir"),
                                     [](const ui::Event &) {}, o)));
        return section(QStringLiteral("HESAP GÜVENLİĞİ"), QStringLiteral("Şifre değiştir"),
                       QStringLiteral("Önce mevcut şifrenizi doğrulayın. Değişiklikten sonra tüm oturumlar kapatılır."), std::move(form));
    }

    // Checks run in order (policy, confirmation, difference from the current password) and the
    // first failure sets the message without contacting the service. On success the notice is
    // stored, the account signed out and the login route opened.
    QCoro::Task<> changePassword()
    {
        // Taken before the first await; after each await members are touched only while this weak
        // copy is unexpired.
        const std::weak_ptr<bool> alive = m_alive;
        m_passwordError.clear();
        if (!auth::isPasswordAllowed(m_new)) {
            m_passwordError = auth::kPasswordPolicyMessage;
            co_return;
        }
        if (m_new != m_confirm) {
            m_passwordError = QStringLiteral("Yeni şifre ile tekrarı eşleşmiyor.");
            co_return;
        }
        if (m_new == m_current) {
            m_passwordError = QStringLiteral("Yeni şifreniz mevcut şifrenizden farklı olmalıdır.");
            co_return;
        }
        // The workspace pointer and the account service are taken before awaiting, so the steps
        // after sign-out never read m_ctx.
        shell::Workspace *workspace = m_ctx.workspace;
        auth::AccountService &accounts = workspace->accounts();
        QCoro::Task<auth::AccountResult> task = accounts.changePassword(m_current, m_new);
        const auth::AccountResult result = co_await std::move(task);
        // A failed change keeps the typed values so the user can correct them; the service's own
        // message is preferred over the fallback.
        if (!result.success) {
            if (!alive.expired())
                m_passwordError = result.message.isEmpty() ? QStringLiteral("Şifre değiştirilemedi. Bilgilerinizi kontrol edin.")
                                                           : result.message;
            co_return;
        }
        // Fields are cleared only after a successful change and only while the screen still
        // exists.
        if (!alive.expired()) {
            m_current.clear();
            m_new.clear();
            m_confirm.clear();
        }
        // The page goes away with the sign-out; only the workspace is used from here on.
        workspace->services().sessionStore.setValue(auth::kPasswordChangeNoticeKey,
                                                    QStringLiteral("Şifreniz değiştirildi. Yeni şifrenizle tekrar giriş yapın."));
        // Sign-out is awaited before navigating, so the login route opens only after signOut
        // completes.
        QCoro::Task<> signOut = accounts.signOut();
        co_await std::move(signOut);
        workspace->router().navigate(QStringLiteral("/app/login"), true);
    }

    // ---- in-app notices --------------------------------------------------------------------------

    void loadPreferences()
    {
        // The reader calls lawyerPreferences through a captured service pointer; a loaded value
        // replaces m_prefs, and the given text is the failure message.
        SettingsService *service = &m_ctx.service();
        m_preferences.load(objectReader([service] { return service->lawyerPreferences(); }),
                           [this](const QJsonValue &v) { m_prefs = v.toObject(); },
                           QStringLiteral("Profil bildirim servisine ulaşılamadı."));
    }

    // A key that is missing or not a boolean reads as on, so an empty record shows all three
    // toggles switched on.
    bool pref(const char *key) const { return m_prefs.value(QLatin1String(key)).toBool(true); }

    // Three states: a failure shows a retry that reloads, an unfinished load shows a loading text,
    // and only a ready load shows the toggles and the save button.
    Node preferencesCard()
    {
        Node body = el(QStringLiteral("div"));
        if (m_preferences.failed()) {
            body.child(errorState(QStringLiteral("Tercihler yüklenemedi"), QStringLiteral("Profil bildirim servisine ulaşılamadı."),
                                  [this](const ui::Event &) { loadPreferences(); }));
        } else if (!m_preferences.ready()) {
            body.child(loadingState(QStringLiteral("Profil bildirim tercihleri yükleniyor…")));
        } else {
            // Each row maps a record key to its label and description; the description shows only
            // while the toggle is on, otherwise "Kapalı".
            for (const auto &[key, label, description] :
                 std::vector<std::tuple<const char *, QString, QString>>{
                     {"clientInformed", QStringLiteral("Müvekkil bilgilendirildi"), QStringLiteral("Başarılı müvekkil gönderimlerinden sonra bildir")},
                     {"hearingUpcoming", QStringLiteral("Duruşma tarihi yaklaştı"), QStringLiteral("Yaklaşan duruşmalar için bildir")},
                     {"postHearingFollowUp", QStringLiteral("Duruşma sonrası takip"), QStringLiteral("Bilgilendirme yapılmadıysa hatırlat")}}) {
                const bool on = pref(key);
                body.child(toggleField(QStringLiteral("profile-pref-") + QLatin1String(key), label, on,
                                       [this, key = key](const ui::Event &e) {
                                           // Toggling edits only the local m_prefs; nothing
                                           // reaches the service until savePreferences runs.
                                           m_prefs.insert(QLatin1String(key), e.checked);
                                           m_ctx.view().invalidate();
                                       },
                                       on ? description : QStringLiteral("Kapalı"), m_preferencesSave.busy()));
            }
            if (!m_prefsError.isEmpty())
                body.child(notice(Tone::Danger, m_prefsError));
            if (!m_prefsSuccess.isEmpty())
                body.child(notice(Tone::Success, m_prefsSuccess));
            body.child(el(QStringLiteral("div"))
                           .cls(QStringLiteral("settings-actions"))
                           .child(m_preferencesSave.button(QStringLiteral("Tercihleri kaydet"), QStringLiteral("Kaydediliyor…"),
                                                           [this] { return savePreferences(); },
                                                           buttonOptions(ButtonKind::Primary, false, QStringLiteral("profile-prefs-save")))));
        }
        return section(QStringLiteral("UYGULAMA BİLDİRİMLERİ"), QStringLiteral("Bildirim tercihleri"),
                       QStringLiteral("Hangi olaylar için uygulama içi bildirim almak istediğinizi seçin."), std::move(body));
    }

    // All three keys are sent, read through pref, so a key the service never returned goes out as
    // true. Toggles are disabled while this runs, and the answer replaces m_prefs wholesale.
    QCoro::Task<> savePreferences()
    {
        const std::weak_ptr<bool> alive = m_alive;
        m_prefsError.clear();
        m_prefsSuccess.clear();
        const QJsonObject body{{QStringLiteral("clientInformed"), pref("clientInformed")},
                               {QStringLiteral("hearingUpcoming"), pref("hearingUpcoming")},
                               {QStringLiteral("postHearingFollowUp"), pref("postHearingFollowUp")}};
        SettingsService &service = m_ctx.service();
        try {
            QCoro::Task<QJsonObject> task = service.updateLawyerPreferences(body);
            const QJsonObject saved = co_await std::move(task);
            if (alive.expired())
                co_return;
            m_prefs = saved;
            m_prefsSuccess = QStringLiteral("Profil bildirim tercihleri kaydedildi.");
        } catch (const std::exception &) {
            // Only std::exception is caught here, and the error text is fixed rather than taken
            // from the exception.
            if (alive.expired())
                co_return;
            m_prefsError = QStringLiteral("Profil bildirim tercihleri kaydedilemedi.");
        }
    }

    // ---- account deletion ------------------------------------------------------------------------

    void loadDeletion()
    {
        // Any non-object answer leaves m_request empty, which deletionPanel treats as no request
        // and answers with the form.
        SettingsService *service = &m_ctx.service();
        m_deletion.load([service]() -> QCoro::Task<QJsonValue> { return service->deletionRequest(); },
                        [this](const QJsonValue &v) { m_request = v.isObject() ? v.toObject() : QJsonObject(); },
                        QStringLiteral("Bağlantınızı kontrol edip tekrar deneyin."));
    }

    // The header button only flips m_deletionOpen and redraws; its subtitle shows the status
    // label, or an invitation text when there is no status.
    Node deletionCard()
    {
        Node body = el(QStringLiteral("div")).cls(QStringLiteral("deletion"));
        body.child(el(QStringLiteral("p"))
                       .cls(QStringLiteral("muted"))
                       .add(QStringLiteral("KVKK kapsamındaki hesap silme talebinizi buradan oluşturabilir ve durumunu izleyebilirsiniz.")));
        // Status of the loaded request; empty before loading and when there is none.
        const QString status = m_request.value(QLatin1String("status")).toString();
        body.child(el(QStringLiteral("button"))
                       .cls(QStringLiteral("deletion__open"))
                       .id(QStringLiteral("deletion-open"))
                       .attr(QStringLiteral("type"), QStringLiteral("button"))
                       .attr(QStringLiteral("aria-expanded"), m_deletionOpen ? QStringLiteral("true") : QStringLiteral("false"))
                       .on(QStringLiteral("click"), [this](const ui::Event &) {
                           m_deletionOpen = !m_deletionOpen;
                           m_ctx.view().invalidate();
                       })
                       .child(el(QStringLiteral("strong")).add(QStringLiteral("Hesap silme talebi")))
                       .child(el(QStringLiteral("small"))
                                  .add(status.isEmpty() ? QStringLiteral("Hesap silme talebinizi yönetici incelemesine gönderin.")
                                                        : deletionStatusLabel(status))));
        if (m_deletionOpen)
            body.child(deletionPanel());
        return body;
    }

    // Failure and loading return early, so facts, notices and buttons appear only once the request
    // has been read.
    Node deletionPanel()
    {
        Node panel = el(QStringLiteral("section"))
                         .cls(QStringLiteral("deletion__panel"))
                         .attr(QStringLiteral("aria-label"), QStringLiteral("Hesap silme talebi"));
        panel.child(el(QStringLiteral("p")).add(QStringLiteral("Talebiniz doğrudan Norvak yöneticisinin inceleme kuyruğuna gider. "
                                                               "Yönetici açıkça onaylamadan hesabınız silinmez.")));
        if (m_deletion.failed()) {
            panel.child(errorState(QStringLiteral("Silme talebi okunamadı"), m_deletion.error(), [this](const ui::Event &) { loadDeletion(); }));
            return panel;
        }
        if (!m_deletion.ready()) {
            panel.child(loadingState(QStringLiteral("Silme talebi yükleniyor…")));
            return panel;
        }
        const QString status = m_request.value(QLatin1String("status")).toString();
        // Example: a PENDING request with id 42 shows "Yönetici incelemesi bekleniyor #42".
        if (!m_request.isEmpty()) {
            Node facts = el(QStringLiteral("dl")).cls(QStringLiteral("settings-facts"));
            facts.child(fact(QStringLiteral("Talep durumu"),
                             deletionStatusLabel(status) + QStringLiteral(" #") + QString::number(m_request.value(QLatin1String("id")).toInteger())));
            // The request date is left empty when requestedAt is missing; only the due date has a
            // placeholder.
            facts.child(fact(QStringLiteral("Talep tarihi"), dateTime(m_request.value(QLatin1String("requestedAt")))));
            const QString due = dateTime(m_request.value(QLatin1String("dueAt")));
            facts.child(fact(QStringLiteral("Hedef tarih"), due.isEmpty() ? QStringLiteral("Belirlenmedi") : due));
            panel.child(std::move(facts));
            // The user's own note and the reviewer's note are each shown only when non-empty.
            const QString reason = m_request.value(QLatin1String("reason")).toString();
            if (!reason.isEmpty())
                panel.child(el(QStringLiteral("p")).child(el(QStringLiteral("strong")).add(QStringLiteral("Notunuz:"))).add(QStringLiteral(" ") + reason));
            const QString note = m_request.value(QLatin1String("reviewNote")).toString();
            if (!note.isEmpty())
                panel.child(el(QStringLiteral("p")).child(el(QStringLiteral("strong")).add(QStringLiteral("Yönetici açıklaması:"))).add(QStringLiteral(" ") + note));
        }
        // Both notices stay until the next create or cancel clears them.
        if (!m_deletionError.isEmpty())
            panel.child(notice(Tone::Danger, m_deletionError));
        if (!m_deletionSuccess.isEmpty())
            panel.child(notice(Tone::Success, m_deletionSuccess));
        // Only a PENDING request can be cancelled; the button runs cancelDeletion through
        // m_deletionRun.
        if (status == QLatin1String("PENDING")) {
            panel.child(el(QStringLiteral("p")).add(QStringLiteral("İnceleme tamamlanana kadar talebinizi iptal edebilirsiniz.")));
            panel.child(m_deletionRun.button(QStringLiteral("Talebi iptal et"), QStringLiteral("İptal ediliyor…"),
                                             [this] { return cancelDeletion(); },
                                             buttonOptions(ButtonKind::Danger, false, QStringLiteral("deletion-cancel"))));
        }
        // A new request is offered only when there is none or after a REJECTED or CANCELLED one;
        // PENDING, IN_PROGRESS and COMPLETED show no form.
        if (m_request.isEmpty() || status == QLatin1String("REJECTED") || status == QLatin1String("CANCELLED"))
            panel.child(deletionForm());
        return panel;
    }

    Node deletionForm()
    {
        // The submit handler checks the acknowledgement again before running createDeletion,
        // beside the disabled button.
        Node form = el(QStringLiteral("form"))
                        .cls(QStringLiteral("settings-form"))
                        .attr(QStringLiteral("aria-label"), QStringLiteral("Silme talebi"))
                        .on(QStringLiteral("submit"), [this](const ui::Event &) {
                            if (m_acknowledged)
                                m_deletionRun.run([this] { return createDeletion(); });
                        });
        // The note is optional and capped at 1000 characters.
        FieldProps note;
        note.id = QStringLiteral("deletion-reason");
        note.label = QStringLiteral("Talep notu (isteğe bağlı)");
        note.value = m_reason;
        note.maxLength = 1000;
        note.placeholder = QStringLiteral("İncelemede yararlı olacak kısa bir açıklama yazabilirsiniz. Parola veya dava belgesi paylaşmayın.");
        form.child(textAreaField(note, [this](const ui::Event &e) {
            m_reason = e.value;
            m_ctx.view().invalidate();
        }));
        // The box only sets m_acknowledged; the submit button and the submit handler read it.
        form.child(checkboxField(QStringLiteral("deletion-acknowledge"),
                                 QStringLiteral("Onaylanırsa hesabımın pasifleştirileceğini, kimlik bilgilerimin anonimleştirileceğini ve "
                                                "aktif oturumlarımın kapatılacağını anlıyorum. Yasal veya mesleki saklama zorunluluğu "
                                                "bulunan kayıtların sınırlı süre tutulabileceğini biliyorum."),
                                 m_acknowledged, [this](const ui::Event &e) {
                                     m_acknowledged = e.checked;
                                     m_ctx.view().invalidate();
                                 }));
        // The href points back to the profile route; the click handler opens the site page on
        // deletion scope through m_ctx.
        form.child(el(QStringLiteral("p")).child(
            el(QStringLiteral("a"))
                .attr(QStringLiteral("href"), QStringLiteral("#/app/profile"))
                .on(QStringLiteral("click"), [this](const ui::Event &) { m_ctx.openSitePage(QStringLiteral("/hesap-ve-veri-silme")); })
                .add(QStringLiteral("Silme kapsamını ve istisnaları incele"))));
        // Disabled until the acknowledgement box is ticked, and while a request is being sent.
        ButtonOptions o = buttonOptions(ButtonKind::Danger, !m_acknowledged || m_deletionRun.busy(), QStringLiteral("deletion-submit"));
        o.type = QStringLiteral("submit");
        form.child(el(QStringLiteral("div"))
                       .cls(QStringLiteral("settings-actions"))
                       .child(button(m_deletionRun.busy() ? QStringLiteral("Gönderiliyor…") : QStringLiteral("Silme talebi gönder"),
                                     [](const ui::Event &) {}, o)));
        return form;
    }

    // On success the note and acknowledgement are reset and the request is read again, so the
    // panel shows its new status; on failure failureText picks the message, with the fixed text as
    // fallback.
    QCoro::Task<> createDeletion()
    {
        const std::weak_ptr<bool> alive = m_alive;
        m_deletionError.clear();
        m_deletionSuccess.clear();
        SettingsService &service = m_ctx.service();
        try {
            QCoro::Task<QJsonObject> task = service.requestDeletion(m_reason);
            co_await std::move(task);
            if (alive.expired())
                co_return;
            m_reason.clear();
            m_acknowledged = false;
            m_deletionSuccess = QStringLiteral("Silme talebiniz yönetici incelemesine gönderildi.");
            loadDeletion();
        } catch (const std::exception &e) {
            if (alive.expired())
                co_return;
            m_deletionError = failureText(e, QStringLiteral("İşlem tamamlanamadı."));
        }
    }

    // The id is the loaded request's id as decimal text; success reads the request again so the
    // panel reflects its new status.
    QCoro::Task<> cancelDeletion()
    {
        const std::weak_ptr<bool> alive = m_alive;
        m_deletionError.clear();
        m_deletionSuccess.clear();
        SettingsService &service = m_ctx.service();
        const QString id = QString::number(m_request.value(QLatin1String("id")).toInteger());
        try {
            QCoro::Task<QJsonObject> task = service.cancelDeletion(id);
            co_await std::move(task);
            if (alive.expired())
                co_return;
            m_deletionSuccess = QStringLiteral("Bekleyen silme talebiniz iptal edildi.");
            loadDeletion();
        } catch (const std::exception &e) {
            if (alive.expired())
                co_return;
            m_deletionError = failureText(e, QStringLiteral("İşlem tamamlanamadı."));
        }
    }

    SettingsContext m_ctx;
    bool m_manager = false;
    QrPanel m_qr;
    RecordLoad m_preferences;
    RecordLoad m_deletion;
    Action m_passwordRun;
    Action m_preferencesSave;
    Action m_deletionRun;
    // Password form texts; kept across redraws and cleared after a successful change.
    QString m_current, m_new, m_confirm, m_passwordError;
    QJsonObject m_prefs;
    QString m_prefsError, m_prefsSuccess;
    // The latest deletion request; empty means none or not yet loaded.
    QJsonObject m_request;
    bool m_deletionOpen = false;
    QString m_reason;
    bool m_acknowledged = false;
    QString m_deletionError, m_deletionSuccess;
    // Owned only by the screen; coroutines hold weak copies and stop touching members once this is
    // destroyed.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

// Factory for the profile screen; the context is copied into it.
std::unique_ptr<ui::Screen> makeProfileScreen(SettingsContext ctx)
{
    return std::make_unique<ProfileScreen>(ctx);
}

} // namespace norvak::organization
