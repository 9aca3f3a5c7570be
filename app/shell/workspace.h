#pragma once
// The application layer above the services: the route table with its guards, the shell that frames
// every workspace page, the toast area, and the hooks through which later parts of the workspace
// (notifications bell, help panel, quick search, approvals count, workspace snapshot, realtime)
// plug into the shell.
#include "app/auth/account_service.h"
#include "app/core/store/event_bus.h"
#include "app/shell/office_gate.h"
#include "app/ui/components/toast.h"
#include "app/ui/router.h"

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <memory>

namespace norvak::ui {
class ViewHost;
}

namespace norvak::shell {

class AppServices;
class WorkspaceShell;

inline const QString kSessionCheckingText = QStringLiteral("Oturum doğrulanıyor...");
inline const QString kOrganizationPreparingTitle = QStringLiteral("Organizasyon hazırlanıyor");
inline const QString kOrganizationPreparingText = QStringLiteral(
    "Tenant üyelikleri doğrulanıyor; operasyon istekleri doğrulama tamamlanana kadar başlatılmayacak.");
// The navigation starts open from this window width on.
inline constexpr int kWideWindowMinWidth = 901;

// What the shell shows while the workspace snapshot loads or after it failed.
struct SnapshotGate {
    enum class State { Ready, Loading, Failed } state = State::Ready;
    std::function<void()> retry;
};

class Workspace : public QObject {
    Q_OBJECT
public:
    Workspace(AppServices &services, ui::ViewHost &view, QObject *parent = nullptr);
    ~Workspace() override;

    // Registers every route, guard and the shell frame on a router.
    void install(ui::Router &router);
    ui::Router &router() const { return *m_router; }

    // The router's screen with the toast area.
    ui::Node render();

    AppServices &services() const { return m_services; }
    ui::ViewHost &view() const { return m_view; }
    auth::AccountService &accounts() { return m_accounts; }
    ui::components::ToastArea &toasts() { return m_toasts; }
    OfficeGate &gate() { return m_gate; }
    WorkspaceShell *shell() const { return m_shell.get(); }

    // Where the sign-in guard came from (the place to return to after signing in).
    const QString &signInReturnFrom() const { return m_returnFrom; }
    void setSignInReturnFrom(QString from) { m_returnFrom = std::move(from); }
    // A one-shot notice for the sign-in screen (after a password reset).
    std::optional<QString> takeSignInNotice() { return std::exchange(m_signInNotice, std::nullopt); }
    void setSignInNotice(QString text) { m_signInNotice = std::move(text); }

    // The window's width as the page reports it (0: not known yet).
    int viewportWidth() const { return m_viewportWidth; }
    void setViewportWidth(int width);

    // Re-runs the guards in the next turn (several requests give one run).
    void scheduleReevaluate();
    // Drops every cached query and goes to the sign-in page (after a sign-out).
    void afterSignOut();

    // The screen of a workspace page built elsewhere (until then the page shows a placeholder).
    void provideScreen(const QString &pattern, ui::ScreenFactory factory) { m_screens.insert(pattern, std::move(factory)); }

    // Hooks for parts of the workspace built elsewhere; each may stay empty.
    std::function<ui::Node()> bell;                                  // notifications bell
    std::function<ui::Node()> helpPanel;                             // "Yardım" button and panel
    std::function<void()> openQuickSearch;                           // Ctrl+K and the search button
    std::function<ui::Node()> quickSearchDialog;                     // the dialog it opens, when open
    std::function<QCoro::Task<std::optional<int>>()> pendingApprovals; // pending approval groups
    std::function<SnapshotGate()> snapshot;                          // workspace snapshot state
    std::function<bool()> uyapBridgeEnabled;                         // the office's UYAP bridge flag
    // A legal or support link of the public site ("/gizlilik", "/destek"); without one the page
    // opens in the system browser.
    std::function<ui::Node(const QString &sitePath, const QString &label)> legalLink;

signals:
    // The shell appeared (a workspace page is shown) or went away (sign-in, access page).
    void shellShown();
    void shellHidden();
    void viewportWidthChanged(int width);

private:
    void onNavigated(const ui::Location &location);
    AppServices &m_services;
    ui::ViewHost &m_view;
    ui::Router *m_router = nullptr;
    ui::components::ToastArea m_toasts;
    auth::AccountService m_accounts;
    OfficeGate m_gate;
    std::unique_ptr<WorkspaceShell> m_shell;
    QHash<QString, ui::ScreenFactory> m_screens;
    QString m_returnFrom;
    std::optional<QString> m_signInNotice;
    int m_viewportWidth = 0;
    bool m_reevaluateScheduled = false;
    std::vector<core::Subscription> m_subscriptions;
};

// Whether a path is shown inside the shell (every workspace page, not the sign-in, password and
// office access pages).
bool isShellPath(const QString &path);

} // namespace norvak::shell
