// "/app/forgot-password" and "/app/reset-password": asking for a reset link, and setting a new
// password with the link's token.
#include "app/auth/account_service.h"
#include "app/auth/auth_frame.h"
#include "app/auth/auth_screens.h"
#include "app/shell/app_services.h"
#include "app/shell/workspace.h"
#include "app/ui/components/components.h"

#include <QUrlQuery>

namespace norvak::auth {

using ui::el;
namespace c = ui::components;

namespace {

// One screen serves both routes. m_reset chooses between the request form and the reset form.
// apply() decides when typed state is kept and when it is wiped.
class PasswordScreen : public ui::Screen {
public:
    PasswordScreen(shell::Workspace &workspace, const ui::RouteContext &context)
        : m_workspace(workspace),
          m_email(workspace.view(), QStringLiteral("password-email")),
          m_action([&view = workspace.view()] { view.invalidate(); })
    {
        // Editing the address clears the outcome of the previous request, so an old success or
        // error is not shown next to a new address.
        m_email.onChanged = [this](const QString &) {
            m_result.clear();
            m_error.clear();
            m_invalidLink = false;
        };
        apply(context);
    }

    void locationChanged(const ui::RouteContext &context) override
    {
        apply(context);
        m_workspace.view().invalidate();
    }

    ui::Node render() override
    {
        AuthFrameText text;
        ui::Node content = ui::fragment();
        if (!m_reset) {
            text.title = QStringLiteral("Şifrenizi yenileyin.");
            text.subtitle = QStringLiteral("E-posta adresinize 15 dakika geçerli bir şifre sıfırlama bağlantısı göndereceğiz.");
            content.child(requestForm());
        } else {
            text.title = QStringLiteral("Yeni şifrenizi belirleyin.");
            text.subtitle = QStringLiteral("Hesabınız için yeni ve güvenli bir şifre belirleyin.");
            // An empty token means the link carried none. m_invalidLink means the server rejected
            // the token. In both cases only the request-a-new-link notice is shown, never the
            // form.
            if (m_token.isEmpty() || m_invalidLink)
                content.child(invalidLink());
            else
                content.child(resetForm());
        }
        content.child(el(QStringLiteral("p"))
                          .cls(QStringLiteral("auth-back"))
                          .child(link(QStringLiteral("Girişe dön"), signInTarget())));
        return authFrame(m_workspace, text, std::move(content));
    }

private:
    void apply(const ui::RouteContext &context)
    {
        const bool reset = context.pattern == QLatin1String("/app/reset-password");
        const QString email = context.location.queryValue(QStringLiteral("email"));
        const QString token = context.location.queryValue(QStringLiteral("token")).trimmed();
        // The return target is refreshed on every call, before the early return. This keeps links
        // pointing at the latest target even when the rest of the state is kept.
        m_return = context.location.queryValue(QStringLiteral("return"));
        // Nothing is wiped when mode, e-mail and token all match what was last applied, so typed
        // passwords survive unrelated location changes. m_applied forces a full reset on the first
        // call, even when every parameter is empty.
        if (m_applied && reset == m_reset && email == m_emailParam && token == m_token)
            return;
        // Another mode, address or link: start over.
        m_applied = true;
        m_reset = reset;
        m_emailParam = email;
        m_token = token;
        m_email.setText(email);
        m_password.clear();
        m_repeat.clear();
        m_result.clear();
        m_error.clear();
        m_invalidLink = false;
    }

    // With no return target, the bare path comes back. Otherwise the target is percent-encoded
    // before it is added, so a ? or & inside the return path cannot split into separate query
    // items.
    QString withReturn(QString path) const
    {
        if (m_return.isEmpty())
            return path;
        QUrlQuery q;
        q.addQueryItem(QStringLiteral("return"), QString::fromUtf8(QUrl::toPercentEncoding(m_return)));
        return path + u'?' + q.query(QUrl::FullyEncoded);
    }
    QString signInTarget() const { return withReturn(QStringLiteral("/app/login")); }

    ui::Node link(const QString &label, const QString &target)
    {
        // The href only shows the target. The click handler does the in-app routing through the
        // router.
        return el(QStringLiteral("a"))
            .cls(QStringLiteral("auth-link"))
            .attr(QStringLiteral("href"), u'#' + target)
            .on(QStringLiteral("click"), [this, target](const ui::Event &) { m_workspace.router().navigate(target); })
            .add(label);
    }

    ui::Node invalidLink()
    {
        // The new-link path carries the same return target, so the whole detour can end where the
        // user started.
        return c::notice(c::Tone::Danger, kInvalidResetLinkMessage, {},
                         {link(QStringLiteral("Yeni bağlantı iste"), withReturn(QStringLiteral("/app/forgot-password")))});
    }

    ui::Node submitButton(const QString &label, const QString &busyLabel)
    {
        // The submit button is disabled and shows busyLabel while the action runs.
        const bool busy = m_action.busy();
        return el(QStringLiteral("button"))
            .attr(QStringLiteral("type"), QStringLiteral("submit"))
            .cls(c::buttonClass(c::ButtonKind::Primary) + QStringLiteral(" auth-submit"))
            .flag(QStringLiteral("disabled"), busy)
            .add(busy ? busyLabel : label);
    }

    ui::Node requestForm()
    {
        // novalidate turns off the built-in form checks, so the only errors shown are the notices
        // this screen renders.
        ui::Node f = el(QStringLiteral("form")).cls(QStringLiteral("auth-form")).attr(QStringLiteral("novalidate"), QString());
        f.on(QStringLiteral("submit"), [this](const ui::Event &) {
            m_action.run([this]() -> QCoro::Task<> { co_await sendRequest(); });
        });
        if (!m_result.isEmpty())
            f.child(c::notice(c::Tone::Success, m_result));
        if (!m_error.isEmpty())
            f.child(c::notice(c::Tone::Danger, m_error));
        c::FieldProps props;
        props.label = QStringLiteral("E-posta");
        props.required = true;
        props.autocomplete = QStringLiteral("email");
        props.placeholder = QStringLiteral("avukat@buro.com.tr");
        // The field is locked during the request, so the address being sent cannot be edited.
        props.disabled = m_action.busy();
        f.child(m_email.render(props));
        f.child(submitButton(QStringLiteral("Sıfırlama bağlantısı gönder"), QStringLiteral("Gönderiliyor…")));
        return f;
    }

    ui::Node resetForm()
    {
        ui::Node f = el(QStringLiteral("form")).cls(QStringLiteral("auth-form")).attr(QStringLiteral("novalidate"), QString());
        f.on(QStringLiteral("submit"), [this](const ui::Event &) {
            m_action.run([this]() -> QCoro::Task<> { co_await sendReset(); });
        });
        if (!m_error.isEmpty())
            f.child(c::notice(c::Tone::Danger, m_error));
        c::FieldProps password;
        password.id = QStringLiteral("reset-password");
        password.label = QStringLiteral("Yeni şifre");
        password.type = QStringLiteral("password");
        password.placeholder = kPasswordHint;
        password.hint = kPasswordHint;
        password.autocomplete = QStringLiteral("new-password");
        // The value comes from the member, so what was typed survives re-renders. The input
        // handler below only stores it, without repainting.
        password.value = m_password;
        password.maxLength = 128;
        password.required = true;
        // The repeat field copies every setting of the first field, then changes only id, label,
        // hint and value.
        c::FieldProps repeat = password;
        repeat.id = QStringLiteral("reset-password-repeat");
        repeat.label = QStringLiteral("Yeni şifre (tekrar)");
        repeat.hint.clear();
        repeat.value = m_repeat;
        f.child(c::textField(password, [this](const ui::Event &e) { m_password = e.value; }));
        f.child(c::textField(repeat, [this](const ui::Event &e) { m_repeat = e.value; }));
        f.child(submitButton(QStringLiteral("Yeni şifreyi kaydet"), QStringLiteral("Kaydediliyor…")));
        return f;
    }

    QCoro::Task<> sendRequest()
    {
        m_result.clear();
        m_error.clear();
        // m_alive dies with the screen, so lock() fails once the screen has been destroyed during
        // the await. No member is touched after that.
        std::weak_ptr<bool> alive = m_alive;
        shell::Workspace &workspace = m_workspace;
        const AccountResult result = co_await workspace.accounts().requestPasswordReset(m_email.text().trimmed(), QStringLiteral("EMAIL"));
        if (!alive.lock())
            co_return;
        // On success, the same text is shown for whatever address was sent.
        if (result.success)
            m_result = QStringLiteral("Adres kayıtlıysa şifre sıfırlama bağlantısı gönderildi. Bağlantı 15 dakika geçerlidir.");
        else
            m_error = result.message;
        m_workspace.view().invalidate();
    }

    QCoro::Task<> sendReset()
    {
        m_error.clear();
        m_invalidLink = false;
        // The checks run in order: missing token, mismatch, then policy. Each one returns before
        // any request is made.
        if (m_token.isEmpty()) {
            m_invalidLink = true;
            co_return;
        }
        if (m_password != m_repeat) {
            m_error = QStringLiteral("Yeni şifre ve tekrarı eşleşmiyor.");
            co_return;
        }
        if (!isPasswordAllowed(m_password)) {
            m_error = kPasswordPolicyMessage;
            co_return;
        }
        // std::exchange takes the password out and empties the member at once, and the repeat is
        // cleared as well. Neither stays on the screen, whatever the outcome.
        const QString password = std::exchange(m_password, QString());
        m_repeat.clear();
        std::weak_ptr<bool> alive = m_alive;
        shell::Workspace &workspace = m_workspace;
        // The workspace reference is taken before the await, so the success path uses it rather
        // than a member.
        const AccountResult result = co_await workspace.accounts().resetPassword(m_token, password);
        if (!alive.lock())
            co_return;
        if (result.success) {
            workspace.setSignInNotice(QStringLiteral("Şifreniz yenilendi. Yeni şifrenizle giriş yapabilirsiniz."));
            workspace.router().navigate(signInTarget(), true);
            co_return;
        }
        const QString key = result.data.value(QLatin1String("messageKey")).toString();
        const QString raw = result.data.value(QLatin1String("rawMessage")).toString();
        static const QString expired = QStringLiteral("Invalid or expired reset token.");
        // The expired-token text may arrive as the message key, as the raw message, or already
        // translated. Any match switches to the invalid-link view instead of a plain error.
        if (key == expired || raw == expired || raw == kInvalidResetLinkMessage || result.message == kInvalidResetLinkMessage)
            m_invalidLink = true;
        else
            m_error = result.message;
        m_workspace.view().invalidate();
    }

    shell::Workspace &m_workspace;
    c::EmailField m_email;
    c::Action m_action;
    bool m_applied = false;
    bool m_reset = false;
    QString m_emailParam;
    QString m_token;
    QString m_return;
    QString m_password;
    QString m_repeat;
    QString m_result;
    QString m_error;
    bool m_invalidLink = false;
    // Only weak pointers to this flag leave the screen, in the coroutines above.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

std::unique_ptr<ui::Screen> makePasswordScreen(shell::Workspace &workspace, const ui::RouteContext &context)
{
    return std::make_unique<PasswordScreen>(workspace, context);
}

} // namespace norvak::auth
