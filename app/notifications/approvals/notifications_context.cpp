/*
 * Implements the shared context's helpers: texts come from the API client, the owner key comes
 * from the office and user callbacks, display names fall back from the snapshot to id-based text,
 * and app links send clicks through the context's navigate callback.
 */
#include "app/notifications/approvals/notifications_context.h"

#include "app/core/api/api_client.h"
#include "app/records/records_context.h"
#include "app/records/directories.h"
#include "app/records/snapshot_store.h"
#include "app/ui/components/basics.h"

namespace norvak::notifications {

const core::Localization &NotificationsContext::texts() const
{
    // api is dereferenced without a check, so it must be set before texts() is called.
    return api->texts();
}

QString NotificationsContext::owner() const
{
    // A missing callback or value leaves its half empty: office 7 with no user gives "7:", and
    // neither gives ":".
    const auto office = organizationId ? organizationId() : std::nullopt;
    const auto user = userId ? userId() : std::nullopt;
    return QStringLiteral("%1:%2").arg(office ? QString::number(*office) : QString(),
                                       user ? QString::number(*user) : QString());
}

QString clientDisplayName(const NotificationsContext &ctx, const QString &clientId)
{
    if (clientId.isEmpty())
        return QStringLiteral("Müvekkil bağlantısı yok");
    // Without a snapshot, or when the client is not found or its trimmed name is blank, the text
    // falls back to "Müvekkil #{id}".
    if (ctx.snapshot) {
        if (const auto client = ctx.snapshot->findClient(clientId)) {
            const QString name = records::clientName(*client).trimmed();
            if (!name.isEmpty())
                return name;
        }
    }
    return QStringLiteral("Müvekkil #") + clientId;
}

QString caseDisplayLabel(const NotificationsContext &ctx, const QString &caseId)
{
    if (caseId.isEmpty())
        return QStringLiteral("Dava bağlantısı yok");
    if (ctx.snapshot) {
        if (const auto found = ctx.snapshot->findCase(caseId)) {
            const QString label = records::caseShortLabel(*found).trimmed();
            if (!label.isEmpty())
                return label;
        }
    }
    return QStringLiteral("Dava #") + caseId;
}

ui::Node appLink(const NotificationsContext &ctx, const QString &label, const QString &path, const QString &cls)
{
    ui::Node link = ui::el(QStringLiteral("a")).attr(QStringLiteral("href"), u'#' + path).add(label);
    if (!cls.isEmpty())
        link.cls(cls);
    // navigate is copied into the handler, so the link does not refer to ctx after it is returned.
    // If navigate is empty, the click handler does nothing.
    auto navigate = ctx.navigate;
    link.on(QStringLiteral("click"), [navigate, path](const ui::Event &) {
        if (navigate)
            navigate(path);
    });
    return link;
}

} // namespace norvak::notifications
