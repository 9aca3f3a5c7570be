/*
 * Decides which side navigation entries the signed-in user sees, and how the user is named and
 * abbreviated in the shell. The first overload adapts WorkspaceAccess, the user and the bridge
 * flag into a NavigationAccess, so the filtering overload can be driven by any implementation of
 * that interface. Filtering starts from a fixed list of four groups and skips the management group
 * for non-managers. It keeps an entry when the role may visit its path and, for paths in the
 * permission table, the user holds that permission. It appends the bridge entry when allowed and
 * drops groups left empty. The other functions are plain string helpers.
 */
#include "navigation.h"

#include "app/core/format/turkish_text.h"

#include <QHash>
#include <QRegularExpression>

namespace norvak::shell {

std::vector<NavigationGroup> navigationGroups(const core::WorkspaceAccess &workspace, const std::optional<core::SignedInUser> &user,
                                             bool uyapBridgeEnabled)
{
    // Holds references, so it is only valid during this call. That is enough, because the result
    // is returned as a vector of values.
    struct Access final : NavigationAccess {
        const core::WorkspaceAccess &w;
        const std::optional<core::SignedInUser> &u;
        bool bridge;
        Access(const core::WorkspaceAccess &w, const std::optional<core::SignedInUser> &u, bool bridge) : w(w), u(u), bridge(bridge) {}
        bool uyapBridgeEnabled() const override { return bridge; }
        bool manager() const override { return w.manager(); }
        bool canVisit(const QString &path) const override { return w.canVisit(path); }
        // Only the permission field of the requirements is set here, so canAccess is asked about
        // that key on its own.
        bool holds(const QString &key) const override
        {
            core::AccessRequirements r;
            r.permission = key;
            return core::canAccess(u, r);
        }
    };
    return navigationGroups(Access(workspace, user, uyapBridgeEnabled));
}

std::vector<NavigationGroup> navigationGroups(const NavigationAccess &access)
{
    // Groups and entries appear in this order in the navigation. The approvals entry is the only
    // one with the badge flag set.
    const std::vector<NavigationGroup> all{
        {QStringLiteral("general"), QStringLiteral("Genel"), {{QStringLiteral("/app/overview"), QStringLiteral("Genel Bakış")}}},
        {QStringLiteral("legal"),
         QStringLiteral("Hukuk"),
         {{QStringLiteral("/app/clients"), QStringLiteral("Müvekkiller")},
          {QStringLiteral("/app/cases"), QStringLiteral("Davalar")},
          {QStringLiteral("/app/hearings"), QStringLiteral("Duruşmalar")},
          {QStringLiteral("/app/documents"), QStringLiteral("Belgeler")}}},
        {QStringLiteral("communication"),
         QStringLiteral("İletişim"),
         {{QStringLiteral("/app/approvals"), QStringLiteral("Onay Merkezi"), true},
          {QStringLiteral("/app/communications"), QStringLiteral("Bilgilendirmeler")},
          {QStringLiteral("/app/portal-grants"), QStringLiteral("Müvekkil Portalı")},
          {QStringLiteral("/app/approved-knowledge"), QStringLiteral("Onaylı Bilgi ve Çeviri")}}},
        {QStringLiteral("management"),
         QStringLiteral("Yönetim"),
         {{QStringLiteral("/app/action-center"), QStringLiteral("İşlem Merkezi")},
          {QStringLiteral("/app/history"), QStringLiteral("İşlem Geçmişi")},
          {QStringLiteral("/app/communication-timeline"), QStringLiteral("İletişim Geçmişi")},
          {QStringLiteral("/app/team"), QStringLiteral("Ekip")},
          {QStringLiteral("/app/settings"), QStringLiteral("Ayarlar")}}},
    };
    // Entries whose page needs a permission the user lacks would only bounce back to the start.
    static const QHash<QString, QString> required{
        {QStringLiteral("/app/approvals"), QStringLiteral("NORVAK_COMMUNICATIONS_READ")},
        {QStringLiteral("/app/communication-timeline"), QStringLiteral("NORVAK_COMMUNICATIONS_READ")},
        {QStringLiteral("/app/approved-knowledge"), QStringLiteral("NORVAK_COMMUNICATIONS_READ")},
        {QStringLiteral("/app/action-center"), QStringLiteral("NORVAK_ACTION_CENTER_READ")},
        {QStringLiteral("/app/history"), QStringLiteral("NORVAK_LEGAL_AUDIT_READ")},
        {QStringLiteral("/app/portal-grants"), QStringLiteral("NORVAK_PORTAL_GRANTS_MANAGE")},
    };
    std::vector<NavigationGroup> shown;
    for (const NavigationGroup &group : all) {
        // Office management is the managers' area; other roles reach its pages only by address.
        if (group.id == QLatin1String("management") && !access.manager())
            continue;
        NavigationGroup kept{group.id, group.label, {}};
        for (const NavigationItem &item : group.items) {
            // A path missing from the table yields an empty key, so the role's canVisit alone
            // decides.
            const QString key = required.value(item.path);
            // For example, /app/history for a user whose role may visit it but who lacks its audit
            // permission is dropped, while /app/team needs canVisit only.
            if (access.canVisit(item.path) && (key.isEmpty() || access.holds(key)))
                kept.items.push_back(item);
        }
        // The bridge entry is not in the fixed list. It is appended after filtering, so it comes
        // last in the management group, and it needs manager, canVisit and the enabled flag all at
        // once.
        if (group.id == QLatin1String("management") && access.manager() && access.canVisit(QStringLiteral("/app/uyap-bridge"))
            && access.uyapBridgeEnabled())
            kept.items.push_back({QStringLiteral("/app/uyap-bridge"), QStringLiteral("UYAP Bridge")});
        // A group whose entries were all filtered out is left out entirely rather than shown as an
        // empty heading.
        if (!kept.items.empty())
            shown.push_back(std::move(kept));
    }
    return shown;
}

QString approvalsBadgeText(int pending)
{
    if (pending <= 0)
        return {};
    // Examples: 0 or -3 give an empty string, 42 gives "42", and 150 gives "99+".
    return pending > 99 ? QStringLiteral("99+") : QString::number(pending);
}

QString approvalsBadgeLabel(int pending)
{
    // The count is not capped here: 150 gives "150 bekleyen", even though the visible badge reads
    // "99+".
    return QString::number(pending) + QStringLiteral(" bekleyen");
}

QString displayName(const std::optional<core::SignedInUser> &user)
{
    if (!user)
        return QStringLiteral("Norvak kullanıcısı");
    // Name and surname are each trimmed and joined with one space, then trimmed again. A user with
    // only a name set gives just that name, and one with neither set gives an empty string, which
    // falls through to the user name.
    const QString full = (user->name.value_or(QString()).trimmed() + u' ' + user->surname.value_or(QString()).trimmed()).trimmed();
    if (!full.isEmpty())
        return full;
    if (const QString name = user->username.value_or(QString()).trimmed(); !name.isEmpty())
        return name;
    if (const QString mail = user->email.value_or(QString()).trimmed(); !mail.isEmpty())
        return mail;
    return QStringLiteral("Norvak kullanıcısı");
}

QString displaySubtitle(const std::optional<core::SignedInUser> &user)
{
    // With no user, or an e-mail that is blank after trimming, the subtitle falls back to the
    // fixed workspace text.
    const QString mail = user ? user->email.value_or(QString()).trimmed() : QString();
    return mail.isEmpty() ? QStringLiteral("Norvak çalışma alanı") : mail;
}

QString initialsOf(const QString &name)
{
    // Splitting on runs of whitespace and skipping empty parts means leading, trailing or doubled
    // spaces never produce empty words.
    const QStringList words = name.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    QString letters;
    // Only the first two words count. For example, "ab cd ef" yields "a" and "c", which are then
    // upper-cased.
    for (qsizetype i = 0; i < words.size() && i < 2; ++i) {
        const QString &w = words[i];
        // A letter outside the basic plane is two UTF-16 units.
        letters += (w.size() > 1 && w.at(0).isHighSurrogate()) ? w.left(2) : w.left(1);
    }
    // An empty or all-whitespace name gives "N". Otherwise the collected letters go through
    // core::turkishUpper.
    return letters.isEmpty() ? QStringLiteral("N") : core::turkishUpper(letters);
}

} // namespace norvak::shell
