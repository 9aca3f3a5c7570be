// The route table of the application: public pages, the office access page, and the workspace
// pages inside the shell with their guards (session, audience, organization, office access gate,
// permission). Pages built by later parts of the workspace show a placeholder until then.
#include "app/auth/auth_screens.h"
#include "app/core/offices/permissions.h"
#include "app/shell/app_services.h"
#include "app/shell/help/workspace_extras.h"
#include "app/shell/start_screens.h"
#include "app/shell/workspace.h"
#include "app/shell/workspace_shell.h"
#include "app/ui/components/basics.h"

#include <QTimer>

namespace norvak::shell {

namespace {

using ui::GuardResult;
using ui::Route;
using ui::RouteContext;

// The frame name shared by setFrame and every page route; routes with this frame are rendered
// inside the workspace shell.
const QString kShellFrame = QStringLiteral("workspace");

class PlaceholderScreen : public ui::Screen {
public:
    // Used when no screen is registered for a page's pattern; it shows the page title and path.
    PlaceholderScreen(QString title, QString path) : m_title(std::move(title)), m_path(std::move(path)) {}
    ui::Node render() override { return placeholderScreen(m_title, m_path); }

private:
    QString m_title;
    QString m_path;
};

// Shown inside the shell when the office role may not visit the page.
class ForbiddenScreen : public ui::Screen {
public:
    explicit ForbiddenScreen(Workspace &workspace) : m_workspace(workspace) {}
    // The link button carries #/app as its href and also navigates through the router on click.
    ui::Node render() override
    {
        using namespace ui::components;
        return ui::el(QStringLiteral("section"))
            .cls(QStringLiteral("page-forbidden"))
            .child(notice(Tone::Warning, kPageForbiddenTitle, kPageForbiddenText,
                          {linkButton(QStringLiteral("Çalışma alanına dön"), QStringLiteral("#/app"),
                                      [this](const ui::Event &) { m_workspace.router().navigate(QStringLiteral("/app")); },
                                      buttonOptions(ButtonKind::Secondary))}));
    }

private:
    Workspace &m_workspace;
};

} // namespace

bool isShellPath(const QString &path)
{
    // These paths are matched exactly, not as prefixes.
    static const QStringList outside{QStringLiteral("/app/login"), QStringLiteral("/app/forgot-password"),
                                     QStringLiteral("/app/reset-password"), QStringLiteral("/app/access"),
                                     QStringLiteral("/app/gallery")};
    // For example, /app/cases/12 is a shell path and /app/login is not. /application is not one
    // either, because the prefix test needs the slash.
    return (path == QLatin1String("/app") || path.startsWith(QLatin1String("/app/"))) && !outside.contains(path);
}

void Workspace::install(ui::Router &router)
{
    // The router is stored first because the extras connect to router() in their constructor.
    m_router = &router;
    installWorkspaceExtras(*this);
    connect(&router, &ui::Router::navigated, this, &Workspace::onNavigated);
    router.setFrame(kShellFrame, [this](ui::Node content) {
        // The shell is created lazily, on the first render through this frame, and then reused for
        // every later shell page.
        if (!m_shell) {
            // The shell appears with the first workspace page the guards let through.
            m_shell = std::make_unique<WorkspaceShell>(*this);
            // shellShown is posted through a zero-delay timer, so its listeners run after this
            // render returns, and only if the shell still exists by then.
            QTimer::singleShot(0, this, [this] {
                if (m_shell)
                    emit shellShown();
            });
        }
        return m_shell->render(std::move(content));
    });

    // Signed in, as an office user; otherwise to sign-in with this place to come back to.
    const ui::Guard signedIn = [this](const RouteContext &context) {
        // While the session is not established, the page waits on the checking screen instead of
        // redirecting.
        if (!m_services.session.isEstablished())
            return GuardResult::wait(loadingScreen(kSessionCheckingText));
        if (!core::accountMatchesAudience(m_services.session.currentUser(), QStringLiteral("APP"))) {
            // The current location is kept in m_returnFrom before the redirect to sign-in, so the
            // user can be brought back here afterwards.
            m_returnFrom = context.location.toString();
            return GuardResult::redirect(QStringLiteral("/app/login"));
        }
        return GuardResult::allow();
    };
    // The memberships have been checked and an office is active.
    const ui::Guard organization = [this](const RouteContext &) {
        // While offices are unresolved, a status card is shown. Once they are resolved but no
        // office is active, the user is sent to the office access page.
        if (!m_services.office.isResolved()) {
            return GuardResult::wait(ui::el(QStringLiteral("main"))
                                         .cls(QStringLiteral("gate-screen"))
                                         .child(ui::components::card(
                                             ui::el(QStringLiteral("div"))
                                                 .attr(QStringLiteral("role"), QStringLiteral("status"))
                                                 .child(ui::el(QStringLiteral("p")).add(kOrganizationPreparingText)),
                                             kOrganizationPreparingTitle)));
        }
        if (!m_services.office.getActiveOrganizationId())
            return GuardResult::redirect(QStringLiteral("/app/access"));
        return GuardResult::allow();
    };
    // Delegates to OfficeGate::check(), which may start a membership read when the office or user
    // changed.
    const ui::Guard officeAccess = [this](const RouteContext &) { return m_gate.check(); };
    // Returns one guard per permission key. A user without that permission is sent to /app, which
    // in turn redirects to the overview.
    auto permission = [this](const QString &key) -> ui::Guard {
        return [this, key](const RouteContext &) {
            core::AccessRequirements requirements;
            requirements.permission = key;
            if (!core::canAccess(m_services.session.currentUser(), requirements))
                return GuardResult::redirect(QStringLiteral("/app"));
            return GuardResult::allow();
        };
    };

    // A workspace page: the shell's guards, an optional permission, and the office role's say.
    auto page = [&, this](const QString &pattern, const QString &title, const QString &key = {}) {
        // Every shell page carries the session, organization and office gate guards; the
        // permission guard is added only when a key is given.
        std::vector<ui::Guard> guards{signedIn, organization, officeAccess};
        if (!key.isEmpty())
            guards.push_back(permission(key));
        // The office role is checked first, giving the forbidden screen when it may not visit the
        // path. Then a screen registered in m_screens for the pattern is used. Otherwise the
        // placeholder is shown.
        ui::ScreenFactory factory = [this, title](const RouteContext &context) -> std::unique_ptr<ui::Screen> {
            if (!m_gate.access().canVisit(context.location.path))
                return std::make_unique<ForbiddenScreen>(*this);
            // A pattern that is registered but holds an empty factory also falls through to the
            // placeholder.
            if (const auto provided = m_screens.constFind(context.pattern); provided != m_screens.cend() && *provided)
                return (*provided)(context);
            return std::make_unique<PlaceholderScreen>(title, context.location.path);
        };
        router.add(Route{pattern, std::move(factory), {}, std::move(guards), kShellFrame});
    };

    // The root has no screen and always sends the user to sign-in.
    router.add(Route{QStringLiteral("/"), {}, QStringLiteral("/app/login"), {}, {}});
    router.add(Route{QStringLiteral("/app/login"),
                     [this](const RouteContext &context) { return auth::makeSignInScreen(*this, context); }, {}, {}, {}});
    for (const QString &path : {QStringLiteral("/app/forgot-password"), QStringLiteral("/app/reset-password")})
        router.add(Route{path, [this](const RouteContext &context) { return auth::makePasswordScreen(*this, context); }, {}, {}, {}});
    // The office access page needs only a signed-in user and has no frame, so it renders outside
    // the shell, as isShellPath also treats it.
    router.add(Route{QStringLiteral("/app/access"),
                     [this](const RouteContext &context) { return auth::makeOfficeAccessScreen(*this, context); }, {},
                     {signedIn}, {}});
    // /app itself has no screen and redirects to the overview page.
    router.add(Route{QStringLiteral("/app"), {}, QStringLiteral("/app/overview{query}"), {}, {}});

    page(QStringLiteral("/app/overview"), QStringLiteral("Genel Bakış"));
    // Each key given here is enforced by the permission guard on the route. The navigation filters
    // its entries with its own table.
    page(QStringLiteral("/app/approvals"), QStringLiteral("Onay Merkezi"), QStringLiteral("NORVAK_COMMUNICATIONS_READ"));
    page(QStringLiteral("/app/action-center"), QStringLiteral("İşlem Merkezi"), QStringLiteral("NORVAK_ACTION_CENTER_READ"));
    page(QStringLiteral("/app/history"), QStringLiteral("İşlem Geçmişi"), QStringLiteral("NORVAK_LEGAL_AUDIT_READ"));
    page(QStringLiteral("/app/communication-timeline"), QStringLiteral("İletişim Geçmişi"), QStringLiteral("NORVAK_COMMUNICATIONS_READ"));
    page(QStringLiteral("/app/portal-grants"), QStringLiteral("Müvekkil Portalı"), QStringLiteral("NORVAK_PORTAL_GRANTS_MANAGE"));
    page(QStringLiteral("/app/portal-grants/new"), QStringLiteral("Yeni portal paylaşımı"), QStringLiteral("NORVAK_PORTAL_GRANTS_MANAGE"));
    page(QStringLiteral("/app/approved-knowledge"), QStringLiteral("Onaylı Bilgi ve Çeviri"), QStringLiteral("NORVAK_COMMUNICATIONS_READ"));
    const std::vector<std::pair<QString, QString>> records{
        {QStringLiteral("clients"), QStringLiteral("Müvekkiller")},
        {QStringLiteral("cases"), QStringLiteral("Davalar")},
        {QStringLiteral("hearings"), QStringLiteral("Duruşmalar")},
    };
    // Each area gets four routes. For example, clients yields /app/clients, /app/clients/new,
    // /app/clients/:id/edit and /app/clients/:id.
    for (const auto &[area, title] : records) {
        page(QStringLiteral("/app/%1").arg(area), title);
        page(QStringLiteral("/app/%1/new").arg(area), title);
        page(QStringLiteral("/app/%1/:id/edit").arg(area), title);
        page(QStringLiteral("/app/%1/:id").arg(area), title);
    }
    page(QStringLiteral("/app/documents"), QStringLiteral("Belgeler"));
    page(QStringLiteral("/app/documents/upload"), QStringLiteral("Belge yükle"));
    page(QStringLiteral("/app/documents/:id/review"), QStringLiteral("Belge inceleme"));
    // The bridge pages carry no permission key. Beyond the shell guards, only the office role's
    // canVisit check in the factory limits them.
    page(QStringLiteral("/app/uyap-bridge"), QStringLiteral("UYAP Bridge"));
    page(QStringLiteral("/app/uyap-bridge/imports/:sessionId"), QStringLiteral("UYAP aktarımı"));
    page(QStringLiteral("/app/communications"), QStringLiteral("Bilgilendirmeler"), QStringLiteral("NORVAK_COMMUNICATIONS_READ"));
    page(QStringLiteral("/app/communications/new"), QStringLiteral("Yeni bilgilendirme"));
    page(QStringLiteral("/app/communications/:id"), QStringLiteral("Bilgilendirme"));
    page(QStringLiteral("/app/notifications"), QStringLiteral("Bildirimler"));
    page(QStringLiteral("/app/team"), QStringLiteral("Ekip"));
    page(QStringLiteral("/app/team/new"), QStringLiteral("Ekip üyesi davet et"));
    page(QStringLiteral("/app/team/:id"), QStringLiteral("Ekip üyesi"));
    page(QStringLiteral("/app/profile"), QStringLiteral("Profil"));
    page(QStringLiteral("/app/settings"), QStringLiteral("Ayarlar"));
    page(QStringLiteral("/app/search"), QStringLiteral("Arama"));

    // Unmatched addresses go to the root, which redirects to sign-in.
    router.setFallback(QStringLiteral("/"));
}

} // namespace norvak::shell
