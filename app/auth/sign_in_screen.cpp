// "/app/login": the sign-in form (office and client-portal modes), the one-shot notice, and the
// state of an account that is signed in but does not belong here.
#include "app/auth/account_service.h"
#include "app/auth/auth_frame.h"
#include "app/auth/auth_screens.h"
#include "app/core/offices/permissions.h"
#include "app/core/signin/browser_sign_in.h"
#include "app/organization/invitation_acceptance.h"
#include "app/shell/app_services.h"
#include "app/shell/workspace.h"
#include "app/ui/components/components.h"

#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

namespace norvak::auth {

using ui::el;
namespace c = ui::components;

namespace {

// Shown when the session has a user who does not match this screen's audience.
const QString kMismatchText = QStringLiteral("Bu hesap çalışma alanına erişemez. Lütfen çalışma alanı hesabınızla giriş yapın.");

// The screen waits until the session is established. Then it either leaves for m_target (a user
// who matches the audience), offers sign-out (a user who does not), or shows the form (no user).
class SignInScreen : public ui::Screen {
public:
    SignInScreen(shell::Workspace &workspace, const ui::RouteContext &context)
        : m_workspace(workspace),
          m_services(workspace.services()),
          m_submit([&view = workspace.view()] { view.invalidate(); }),
          m_signOut([&view = workspace.view()] { view.invalidate(); })
    {
        // The location is read first, so m_portal and m_target are known before the first render
        // or any leave().
        readLocation(context.location);
        // One-shot notice: the password change first, else what the previous screen passed.
        if (auto stored = m_services.sessionStore.value(kPasswordChangeNoticeKey)) {
            // The stored notice is removed before it is used, so it appears once.
            m_services.sessionStore.remove(kPasswordChangeNoticeKey);
            m_notice = *stored;
        } else if (auto passed = workspace.takeSignInNotice()) {
            m_notice = *passed;
        }
        // Both signals lead to followSession. The workspace is the context object, so the
        // connections would outlive this screen; they are kept for the destructor to cut.
        m_connections << QObject::connect(&m_services.session, &core::Session::userChanged, &workspace, [this] { followSession(); });
        m_connections << QObject::connect(&m_services.session, &core::Session::established, &workspace, [this] { followSession(); });
        // The screen is made while the router resolves; leave from the next turn.
        QTimer::singleShot(0, &workspace, [this, alive = std::weak_ptr<bool>(m_alive)] {
            // The check repeats before each call, because dropInvitationFromAddress navigates, and
            // that may destroy this screen before followSession runs.
            if (alive.lock())
                dropInvitationFromAddress();
            if (alive.lock())
                followSession();
        });
    }

    // The connections' context is the workspace, not this screen, so they must be cut by hand.
    ~SignInScreen() override
    {
        for (const auto &connection : m_connections)
            QObject::disconnect(connection);
    }

    void locationChanged(const ui::RouteContext &context) override
    {
        readLocation(context.location);
        m_workspace.view().invalidate();
    }

    ui::Node render() override
    {
        AuthFrameText text;
        if (m_portal) {
            text.overline = QStringLiteral("MÜVEKKİL PORTALI");
            text.title = QStringLiteral("Müvekkil portalına giriş");
            text.subtitle = QStringLiteral("E-posta adresinizle eşleşen tüm büro paylaşımlarını görmek için giriş yapın.");
        } else {
            text.title = QStringLiteral("Norvak’ya hoş geldiniz.");
            text.subtitle = QStringLiteral("Müvekkilinizin her zaman bilgili kalması için giriş yapın.");
        }
        ui::Node content = ui::fragment();
        // While an invitation is being accepted, only this status line shows: no notice, no form.
        if (m_accepting) {
            content.child(el(QStringLiteral("p")).cls(QStringLiteral("auth-status")).attr(QStringLiteral("role"), QStringLiteral("status")).add(QStringLiteral("Ekip daveti kabul ediliyor…")));
            return authFrame(m_workspace, text, std::move(content));
        }
        // Sign-in has already succeeded at this point, so a failed acceptance still offers the way
        // on to the target.
        if (!m_acceptError.isEmpty()) {
            content.child(c::notice(c::Tone::Danger, QStringLiteral("Ekip daveti kabul edilemedi"), m_acceptError));
            content.child(c::button(QStringLiteral("Çalışma alanına geç"), [this](const ui::Event &) { m_workspace.router().navigate(m_target, true); },
                                    c::buttonOptions(c::ButtonKind::Primary)));
            return authFrame(m_workspace, text, std::move(content));
        }
        if (!m_notice.isEmpty())
            content.child(c::notice(c::Tone::Success, m_notice));
        // The checks run in order: session not established shows the waiting status; a user who
        // does not match shows the sign-out offer; no user shows the form. A user who matches gets
        // nothing here, because leave() is taking them away.
        if (!m_services.session.isEstablished()) {
            content.child(el(QStringLiteral("p")).cls(QStringLiteral("auth-status")).attr(QStringLiteral("role"), QStringLiteral("status")).add(QStringLiteral("Oturum doğrulanıyor…")));
        } else if (mismatched()) {
            content.child(c::notice(c::Tone::Danger, kMismatchText));
            content.child(m_signOut.button(QStringLiteral("Çıkış yap ve farklı hesapla giriş yap"), QStringLiteral("Çıkış yapılıyor…"),
                                           [this]() -> QCoro::Task<> { co_await signOutForOtherAccount(); },
                                           c::buttonOptions(c::ButtonKind::Primary)));
        } else if (!signedInHere()) {
            content.child(form());
        }
        return authFrame(m_workspace, text, std::move(content));
    }

private:
    // Also decides which accounts signedInHere() accepts.
    QString audience() const { return m_portal ? QStringLiteral("PORTAL") : QStringLiteral("APP"); }
    bool signedInHere() const
    {
        return m_services.session.currentUser() && core::accountMatchesAudience(m_services.session.currentUser(), audience());
    }
    // Having no user is not a mismatch; only a present user of the other audience counts.
    bool mismatched() const { return m_services.session.currentUser() && !signedInHere(); }

    void readLocation(const ui::Location &location)
    {
        // The return parameter in the address wins. The workspace's remembered return is only the
        // fallback.
        QString requested = location.queryValue(QStringLiteral("return"));
        if (requested.isEmpty())
            requested = m_workspace.signInReturnFrom();
        m_target = safeReturnTarget(requested);
        // Portal mode is derived from the sanitized target, not from the raw parameter.
        m_portal = isPortalTarget(m_target);
        // An invitation link: the token waits in memory for the signed-in session and leaves the
        // address at once.
        const QString invitation = location.queryValue(QStringLiteral("invitation")).trimmed();
        // Only a non-empty token is stored. An address without one leaves any earlier pending
        // token in place.
        if (!invitation.isEmpty()) {
            m_services.sessionStore.setValue(organization::kPendingInvitationKey, invitation);
            // The whole location is kept so that dropInvitationFromAddress can rewrite it minus
            // the token.
            m_addressHasInvitation = location;
        }
    }

    void dropInvitationFromAddress()
    {
        if (!m_addressHasInvitation)
            return;
        // exchange empties the optional, so the rewrite happens at most once. For example, a query
        // of return=…&invitation=abc keeps only the return item.
        ui::Location clean = *std::exchange(m_addressHasInvitation, std::nullopt);
        QUrlQuery query(clean.query);
        query.removeAllQueryItems(QStringLiteral("invitation"));
        clean.query = query.query(QUrl::FullyEncoded);
        m_workspace.router().navigate(clean.toString(), true);
    }

    QCoro::Task<> accept(QString token)
    {
        // This flag makes render() show only the status line until the result arrives.
        m_accepting = true;
        m_workspace.view().invalidate();
        std::weak_ptr<bool> alive = m_alive;
        shell::Workspace &workspace = m_workspace;
        const organization::InvitationAcceptance result = co_await organization::acceptInvitation(workspace.services(), token);
        if (!alive.lock())
            co_return;
        m_accepting = false;
        // On failure, the error stays on screen with a button to the target. On success,
        // navigation goes straight there.
        if (!result.joined) {
            m_acceptError = result.message;
            m_workspace.view().invalidate();
            co_return;
        }
        m_workspace.router().navigate(m_target, true);
    }

    void followSession()
    {
        // Nothing happens once the screen has left, or while the session is not yet established.
        if (m_left || !m_services.session.isEstablished())
            return;
        // An established session with no matching user repaints, so the form or the mismatch
        // notice appears.
        if (signedInHere())
            leave();
        else
            m_workspace.view().invalidate();
    }

    void leave()
    {
        // The guard makes leave() run once, whichever of the signals, submit() or the timer
        // reaches it first.
        if (m_left)
            return;
        m_left = true;
        // The remembered return is cleared, so a later sign-in does not reuse it.
        m_workspace.setSignInReturnFrom({});
        // Portal sign-ins skip the pending invitation and leave it stored.
        if (!m_portal) {
            if (const auto token = m_services.sessionStore.value(organization::kPendingInvitationKey)) {
                // Used once, whatever the answer.
                m_services.sessionStore.remove(organization::kPendingInvitationKey);
                // accept() starts without being awaited. leave() returns at once, and accept()
                // navigates when it finishes.
                accept(*token);
                return;
            }
        }
        m_workspace.router().navigate(m_target, true);
    }

    QCoro::Task<> signOutForOtherAccount()
    {
        // Cached queries are cleared before signing out, so the previous account's data is not
        // shown to the next account.
        m_services.queries.clear();
        std::weak_ptr<bool> alive = m_alive;
        co_await m_workspace.accounts().signOut();
        if (alive.lock())
            m_workspace.view().invalidate();
    }

    QCoro::Task<> submit()
    {
        m_error.clear();
        // This is read before the await. If a user of the other audience was signed in, the cached
        // queries are theirs and are cleared after a successful sign-in.
        const bool wasMismatched = mismatched();
        const QString credential = m_credential.trimmed();
        // The password field is emptied at once, so every failed attempt needs the password typed
        // again.
        const QString password = std::exchange(m_password, QString());
        std::weak_ptr<bool> alive = m_alive;
        shell::Workspace &workspace = m_workspace;
        AccountResult result;
        try {
            result = co_await workspace.accounts().signIn(credential, password, m_portal ? QStringLiteral("PORTAL") : QStringLiteral("APP"), m_remember);
        } catch (const std::exception &) {
            if (alive.lock()) {
                m_error = QStringLiteral("Giriş yapılamadı. Lütfen tekrar deneyin.");
                m_workspace.view().invalidate();
            }
            co_return;
        }
        if (!alive.lock())
            co_return;
        if (result.success) {
            if (wasMismatched)
                m_services.queries.clear();
            leave();
            co_return;
        }
        // EMAIL_NOT_VERIFIED sets no error here. Any other failure with an empty message falls
        // back to the invalid-credentials text.
        if (result.code != QLatin1String("EMAIL_NOT_VERIFIED"))
            m_error = result.message.isEmpty() ? kInvalidCredentialsMessage : result.message;
        m_workspace.view().invalidate();
        // Focus goes to the password field, which submit() has just emptied.
        c::focusAfterRender(m_workspace.view(), QStringLiteral("signin-password"));
    }

    // The forgotten-password page with what was typed so far and the same return target.
    QString forgotTarget() const
    {
        QUrlQuery query;
        // The address is only carried when one was typed. The return item is left out for the
        // default "/app", so with neither the result is the bare path.
        if (!m_credential.trimmed().isEmpty())
            query.addQueryItem(QStringLiteral("email"), QString::fromUtf8(QUrl::toPercentEncoding(m_credential.trimmed())));
        if (m_target != QLatin1String("/app"))
            query.addQueryItem(QStringLiteral("return"), QString::fromUtf8(QUrl::toPercentEncoding(m_target)));
        return QStringLiteral("/app/forgot-password") + (query.isEmpty() ? QString() : u'?' + query.query(QUrl::FullyEncoded));
    }

    ui::Node form()
    {
        const bool busy = m_submit.busy();
        c::FieldProps credential;
        credential.id = QStringLiteral("signin-credential");
        credential.label = m_portal ? QStringLiteral("E-posta") : QStringLiteral("E-posta veya kullanıcı adı");
        // The value comes from the member, so typed text survives re-renders. The handlers below
        // store input without repainting.
        credential.value = m_credential;
        credential.placeholder = m_portal ? QStringLiteral("ornek@eposta.com") : QStringLiteral("avukat@buro.com.tr");
        credential.type = m_portal ? QStringLiteral("email") : QStringLiteral("text");
        credential.autocomplete = QStringLiteral("username");
        credential.required = true;
        credential.disabled = busy;
        c::FieldProps password;
        password.id = QStringLiteral("signin-password");
        password.label = QStringLiteral("Şifre");
        password.value = m_password;
        password.placeholder = QStringLiteral("••••••••");
        password.type = QStringLiteral("password");
        password.autocomplete = QStringLiteral("current-password");
        password.required = true;
        password.disabled = busy;

        // The href uses this render-time value. The click handler recomputes it, so text typed
        // since the last render is carried along too.
        const QString forgot = forgotTarget();

        ui::Node f = el(QStringLiteral("form"))
                         .cls(QStringLiteral("auth-form"))
                         .attr(QStringLiteral("novalidate"), QString())
                         .on(QStringLiteral("submit"), [this](const ui::Event &) {
                             m_submit.run([this]() -> QCoro::Task<> { co_await submit(); });
                         });
        if (!m_error.isEmpty())
            f.child(c::notice(c::Tone::Danger, m_error));
        f.child(c::textField(credential, [this](const ui::Event &e) { m_credential = e.value; }));
        f.child(c::textField(password, [this](const ui::Event &e) { m_password = e.value; }));
        f.child(el(QStringLiteral("div"))
                    .cls(QStringLiteral("auth-form__row"))
                    .child(c::checkboxField(QStringLiteral("signin-remember"), QStringLiteral("Beni hatırla"), m_remember,
                                            [this](const ui::Event &e) {
                                                // Unlike the text fields, a checkbox change
                                                // repaints, because m_remember drives the checked
                                                // state that is rendered.
                                                m_remember = e.checked;
                                                m_workspace.view().invalidate();
                                            }))
                    .child(el(QStringLiteral("a"))
                               .cls(QStringLiteral("auth-link"))
                               .attr(QStringLiteral("href"), u'#' + forgot)
                               .on(QStringLiteral("click"), [this](const ui::Event &) { m_workspace.router().navigate(forgotTarget()); })
                               .add(QStringLiteral("Şifremi unuttum"))));
        c::ButtonOptions submitOptions = c::buttonOptions(c::ButtonKind::Primary, busy, QStringLiteral("signin-submit"));
        submitOptions.type = QStringLiteral("submit");
        f.child(el(QStringLiteral("button"))
                    .attr(QStringLiteral("type"), QStringLiteral("submit"))
                    .id(QStringLiteral("signin-submit"))
                    .cls(c::buttonClass(c::ButtonKind::Primary) + QStringLiteral(" auth-submit"))
                    .flag(QStringLiteral("disabled"), busy)
                    .attr(QStringLiteral("aria-busy"), busy ? QStringLiteral("true") : QStringLiteral("false"))
                    .add(busy ? QStringLiteral("Giriş yapılıyor…") : QStringLiteral("Giriş yap")));
        // Browser sign-in is offered only in office mode, and only when a browser service exists.
        if (!m_portal && m_services.browser()) {
            f.child(el(QStringLiteral("div")).cls(QStringLiteral("auth-divider")).child(el(QStringLiteral("span")).add(QStringLiteral("veya"))));
            f.child(c::button(QStringLiteral("Tarayıcıda giriş yap"),
                              [this](const ui::Event &) {
                                  // Only a failure to start the browser sign-in is handled here.
                                  if (!core::startBrowserSignIn(m_services.endpoints, m_services.refreshTokens, *m_services.browser())) {
                                      m_error = QStringLiteral("Tarayıcı açılamadı. Lütfen tekrar deneyin.");
                                      m_workspace.view().invalidate();
                                  }
                              },
                              c::buttonOptions(c::ButtonKind::Secondary, busy, QStringLiteral("signin-browser"))));
        }
        return f;
    }

    shell::Workspace &m_workspace;
    shell::AppServices &m_services;
    c::Action m_submit;
    c::Action m_signOut;
    // The default target until readLocation replaces it.
    QString m_target = QStringLiteral("/app");
    bool m_portal = false;
    QString m_notice;
    QString m_credential;
    QString m_password;
    bool m_remember = false;
    QString m_error;
    bool m_left = false;
    bool m_accepting = false;
    QString m_acceptError;
    // Holds the address only from readLocation until the next-turn timer strips the item.
    std::optional<ui::Location> m_addressHasInvitation;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QList<QMetaObject::Connection> m_connections;
};

} // namespace

std::unique_ptr<ui::Screen> makeSignInScreen(shell::Workspace &workspace, const ui::RouteContext &context)
{
    return std::make_unique<SignInScreen>(workspace, context);
}

} // namespace norvak::auth
