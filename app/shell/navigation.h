#pragma once
// What the shell's side navigation lists for the signed-in user (groups of pages, each entry only
// when the office role may visit it), and how the user is named in the shell.
#include "app/core/offices/permissions.h"

#include <QString>
#include <optional>
#include <vector>

namespace norvak::shell {

struct NavigationItem {
    QString path;
    QString label;
    bool approvalsBadge = false; // carries the pending approvals count
};

struct NavigationGroup {
    QString id;
    QString label;
    std::vector<NavigationItem> items;
};

// What the navigation asks of the signed-in user's office access.
class NavigationAccess {
public:
    virtual ~NavigationAccess() = default;
    virtual bool manager() const = 0;
    virtual bool canVisit(const QString &path) const = 0;
    virtual bool holds(const QString &permission) const = 0; // granted by the service (the token)
    virtual bool uyapBridgeEnabled() const = 0;              // the office's flag evaluated to on
};

// "Genel", "Hukuk", "İletişim" and, for managers, "Yönetim", with the entries the role may visit
// and whose page permission the user holds; empty groups dropped.
std::vector<NavigationGroup> navigationGroups(const NavigationAccess &access);
std::vector<NavigationGroup> navigationGroups(const core::WorkspaceAccess &access, const std::optional<core::SignedInUser> &user,
                                             bool uyapBridgeEnabled = false);

// The badge of the approvals entry: nothing for 0 (or less), "99+" above 99.
QString approvalsBadgeText(int pending);
// " bekleyen" after the count, for readers.
QString approvalsBadgeLabel(int pending);

// First name and surname, else the user name, else the e-mail, else "Norvak kullanıcısı".
QString displayName(const std::optional<core::SignedInUser> &user);
// The e-mail, else "Norvak çalışma alanı".
QString displaySubtitle(const std::optional<core::SignedInUser> &user);
// First letters of the first two words, upper-cased by Turkish rules; "N" when there are none.
QString initialsOf(const QString &name);

} // namespace norvak::shell
