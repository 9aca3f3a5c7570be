#pragma once
// The frame of every workspace page: side navigation grouped by subject (only pages the office
// role may visit), the approvals badge, the profile link and sign-out at its foot; the top bar with
// quick search, the notifications bell and the account menu; the content area with the snapshot
// gate. The navigation is open on wide windows and closes itself on narrow ones.
#include "app/core/store/event_bus.h"
#include "app/core/timers.h"
#include "app/ui/components/action.h"
#include "app/ui/screen.h"

#include <optional>

namespace norvak::shell {

class Workspace;

class WorkspaceShell {
public:
    explicit WorkspaceShell(Workspace &workspace);
    ~WorkspaceShell();

    ui::Node render(ui::Node content);
    void navigated(const ui::Location &location);

    bool navigationOpen() const;
    bool accountMenuOpen() const { return m_menuOpen; }
    std::optional<int> pendingApprovals() const { return m_pending; }

private:
    ui::Node navigation();
    ui::Node topBar();
    ui::Node accountMenu();
    ui::Node contentArea(ui::Node content);
    ui::Node navLink(const QString &path, const QString &label, ui::Node extra = {});
    void go(const QString &path);
    void openMenu(int index);
    void closeMenu(bool returnFocus);
    void moveMenu(int index);
    void onShellKey(const ui::Event &event);
    void onWidth(int width);
    void loadPendingApprovals();
    void signOut();

    Workspace &m_workspace;
    QString m_path;
    std::optional<bool> m_navOpen; // the user's choice; none: follows the width
    std::optional<bool> m_lastWide;
    bool m_menuOpen = false;
    int m_menuIndex = 0;
    std::optional<int> m_pending;
    quint64 m_pendingGeneration = 0;
    core::TimerHandle m_pendingTimer;
    ui::components::Action m_signOut;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QMetaObject::Connection m_widthConnection;
    core::Subscription m_approvalsChanged;
};

} // namespace norvak::shell
