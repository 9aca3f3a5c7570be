// "/app/access": a signed-in office user without an active office is sent here, to ask the office
// manager for access or to sign in with another account.
#include "app/auth/auth_screens.h"
#include "app/shell/app_services.h"
#include "app/shell/icons.h"
#include "app/shell/workspace.h"
#include "app/ui/components/components.h"

namespace norvak::auth {

using ui::el;
namespace c = ui::components;

namespace {

// Holds a single Action for signing out. Its callback only invalidates the view, so the screen
// re-renders whenever the Action invokes it.
class OfficeAccessScreen : public ui::Screen {
public:
    explicit OfficeAccessScreen(shell::Workspace &workspace)
        : m_workspace(workspace), m_signOut([&view = workspace.view()] { view.invalidate(); })
    {
    }

    ui::Node render() override
    {
        // While the sign-out runs, the retry button is rendered in the busy state as well.
        const bool busy = m_signOut.busy();
        c::ButtonOptions retry = c::buttonOptions(c::ButtonKind::Primary, busy, QStringLiteral("access-retry"));
        return el(QStringLiteral("main"))
            .cls(QStringLiteral("access-layout"))
            .child(el(QStringLiteral("section"))
                       .cls(QStringLiteral("access-card"))
                       .child(shell::logo(QStringLiteral("auth-brand__logo"), QStringLiteral("Norvak")))
                       .child(el(QStringLiteral("span")).cls(QStringLiteral("access-card__icon")).child(shell::icon(QStringLiteral("shield"))))
                       .child(el(QStringLiteral("h1")).add(QStringLiteral("Çalışma alanına erişim gerekli")))
                       .child(el(QStringLiteral("p")).cls(QStringLiteral("muted")).add(QStringLiteral(
                           "Bu hesap için aktif bir hukuk bürosu bulunamadı. Mevcut büronuza katılmak için büro yöneticinizle iletişime geçin.")))
                       .child(el(QStringLiteral("div"))
                                  .cls(QStringLiteral("access-card__actions"))
                                  .child(c::button(QStringLiteral("Yeniden dene"),
                                                   [this](const ui::Event &) { m_workspace.router().navigate(QStringLiteral("/app"), true); }, retry))
                                  .child(m_signOut.button(QStringLiteral("Farklı hesapla giriş yap"), QStringLiteral("Çıkış yapılıyor…"),
                                                          [this]() -> QCoro::Task<> {
                                                              // Binds the workspace to a local before any
                                                              // co_await. Queries are cleared before the sign-out
                                                              // request, and afterSignOut runs only once signOut
                                                              // has finished; signOut itself swallows a failed
                                                              // logout request.
                                                              shell::Workspace &workspace = m_workspace;
                                                              workspace.services().queries.clear();
                                                              co_await workspace.accounts().signOut();
                                                              workspace.afterSignOut();
                                                          },
                                                          c::buttonOptions(c::ButtonKind::Secondary)))));
    }

private:
    shell::Workspace &m_workspace;
    c::Action m_signOut;
};

} // namespace

// The route context is unused; the screen depends only on the workspace.
std::unique_ptr<ui::Screen> makeOfficeAccessScreen(shell::Workspace &workspace, const ui::RouteContext &)
{
    return std::make_unique<OfficeAccessScreen>(workspace);
}

} // namespace norvak::auth
