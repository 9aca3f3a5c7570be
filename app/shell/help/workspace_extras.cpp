/*
 * Attaches one Extras object to the workspace as its Qt child. Extras keeps the legal content
 * source and the reader for the workspace's life and fills the workspace's helpPanel and legalLink
 * hooks. The shell-bound parts, the help panel and the update notice, are built on shellShown and
 * destroyed on shellHidden by resetting ShellParts. They hear of route changes through the
 * router's navigated signal. installWorkspaceExtras looks for an existing instance by object name,
 * so repeated installs add nothing.
 */
#include "app/shell/help/workspace_extras.h"

#include "app/core/legal/site_content.h"
#include "app/core/legal/support_mail.h"
#include "app/shell/app_services.h"
#include "app/shell/help/help_panel.h"
#include "app/shell/help/legal_reader.h"
#include "app/shell/update/desktop_update_notice.h"
#include "app/shell/workspace.h"
#include "app/ui/view_host.h"
#include "host/src/allow_list.h"
#include "host/src/system_browser.h"

#include <QDesktopServices>

namespace norvak::shell {

namespace {

// Parts that live as long as the shell is shown.
struct ShellParts {
    std::unique_ptr<HelpPanel> help;
    std::unique_ptr<DesktopUpdateNotice> update;
};

class Extras : public QObject {
public:
    // Member order matters: m_services is bound before m_content takes its network and API base
    // URL. The reader's callbacks read m_services through this at call time.
    explicit Extras(Workspace &w)
        : QObject(&w), m_w(w), m_services(w.services()),
          m_content(&m_services.network, m_services.endpoints.apiBaseUrl()),
          m_legal(LegalReader::Deps{&w.view(), &m_content, [this](const QString &p) { return m_services.endpoints.siteLink(p); },
                                    [this](const QUrl &u) { return m_services.browser() && m_services.browser()->open(u); }})
    {
        // While the shell parts are absent, the hook yields an empty node, so the legal dialog is
        // not rendered through it either.
        w.helpPanel = [this]() -> ui::Node {
            if (!m_parts.help)
                return ui::Node();
            return ui::el(QStringLiteral("div"))
                .cls(QStringLiteral("help-anchor"))
                .child(m_parts.help->button())
                .child(m_parts.help->panel())
                .child(m_legal.render());
        };
        // Legal links work even before the shell is shown, because m_legal lives as long as
        // Extras.
        w.legalLink = [this](const QString &path, const QString &label) { return m_legal.link(path, label); };
        QObject::connect(&w, &Workspace::shellShown, this, [this] { showShell(); });
        // Assigning a fresh ShellParts destroys the help panel and the update notice; the next
        // shellShown builds them again.
        QObject::connect(&w, &Workspace::shellHidden, this, [this] { m_parts = ShellParts(); });
        // A route change closes the help panel without moving focus back to its button.
        QObject::connect(&w.router(), &ui::Router::navigated, this, [this](const ui::Location &) {
            if (m_parts.help)
                m_parts.help->navigated();
        });
    }

private:
    void showShell()
    {
        // A second shellShown while the parts exist returns here, so the panel is not rebuilt and
        // the update check does not run again.
        if (m_parts.help)
            return;
        HelpPanel::Deps help;
        help.view = &m_w.view();
        help.sessionStore = &m_services.sessionStore;
        help.supportAddress = core::kDefaultSupportAddress;
        help.currentPath = [this] { return m_w.router().location().path; };
        help.navigate = [this](const QString &p) { m_w.router().navigate(p); };
        help.siteLink = [this](const QString &p) { return m_services.endpoints.siteLink(p); };
        help.openInBrowser = [this](const QUrl &u) { return m_services.browser() && m_services.browser()->open(u); };
        // Mail links go to QDesktopServices, not to the browser callback used for site pages.
        help.openMail = [](const QUrl &u) { return QDesktopServices::openUrl(u); };
        m_parts.help = std::make_unique<HelpPanel>(help);
        DesktopUpdateNotice::Deps update;
        update.store = &m_services.store;
        update.timers = &m_services.timers();
        update.http = m_services.dependencies().nativeHttp;
        update.publicSiteOrigin = host::originOf(m_services.dependencies().deployment.publicSiteUrl);
        update.toasts = &m_w.toasts();
        m_parts.update = std::make_unique<DesktopUpdateNotice>(update);
        // The update check runs once for each showing of the shell.
        m_parts.update->check();
        // Invalidation lets the new help button appear without waiting for another change.
        m_w.view().invalidate();
    }

    Workspace &m_w;
    AppServices &m_services;
    core::SiteContent m_content;
    LegalReader m_legal;
    ShellParts m_parts;
};

} // namespace

void installWorkspaceExtras(Workspace &workspace)
{
    // The object name marks the instance, and only direct children are searched. A second call on
    // the same workspace finds the first Extras and adds nothing.
    if (!workspace.findChild<QObject *>(QStringLiteral("norvak-workspace-extras"), Qt::FindDirectChildrenOnly)) {
        // With the workspace as parent, Qt deletes Extras together with the workspace.
        auto *extras = new Extras(workspace);
        extras->setObjectName(QStringLiteral("norvak-workspace-extras"));
    }
}

} // namespace norvak::shell
