#pragma once
// The office's portal screens: the grant list of a case with its documents and messages dialogs,
// and the two-step form that opens a new grant.
#include "app/core/api/query_cache.h"
#include "app/core/offices/memberships.h"
#include "app/core/offices/permissions.h"
#include "app/core/timers.h"
#include "app/portal/portal_service.h"
#include "app/records/workspace_service.h"
#include "app/ui/screen.h"

#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace norvak::ui {
class ViewHost;
}

namespace norvak::portal {

inline const QString kPortalManage = QStringLiteral("NORVAK_PORTAL_GRANTS_MANAGE");

struct PortalContext {
    ui::ViewHost *view = nullptr;
    core::Timers *timers = nullptr;
    PortalGrantService *service = nullptr;
    records::WorkspaceService *records = nullptr;
    core::QueryCache *queries = nullptr;
    std::function<core::WorkspaceAccess()> access;
    std::function<std::optional<qint64>()> organizationId;
    std::function<std::optional<qint64>()> userId;
    std::function<QCoro::Task<QList<core::PlatformMembership>>()> memberships;
    std::function<void(const QString &path, bool replace)> navigate;
    std::function<bool(const QUrl &)> openInBrowser;
    std::function<bool(const QString &)> copyText;
    std::function<QDateTime()> now;
    QString publicSiteUrl;
};

// The portal's address: the public site's origin followed by "/portal".
QString portalAddress(const QString &publicSiteUrl);

// caseId: the query value; notice: the line carried in from the form.
std::unique_ptr<ui::Screen> makePortalGrantListScreen(PortalContext ctx, QString caseId, QString notice = {});
std::unique_ptr<ui::Screen> makePortalGrantFormScreen(PortalContext ctx, QString caseId,
                                                      std::function<void(QString caseId, QString notice)> opened);

} // namespace norvak::portal
