// Office and user records of the settings pages: the office's name, its notification policy, the
// user's e-mail notices and lawyer notice preferences, and the office's channel settings (which
// sender each channel uses) with their test messages. Provider secrets are sealed with a key kept in
// the data directory and never leave the service again.
#pragma once

#include "context.h"
#include "router.h"
#include "store.h"

#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

namespace settings {

// Seals a provider secret for one office and field (AES-256-GCM under the data directory's key);
// the field name is bound to the sealed text, so a value cannot be moved to another field or office.
QString sealSecret(ServiceContext &ctx, qint64 organizationId, const QString &field, const QString &plain);
std::optional<QString> openSecret(ServiceContext &ctx, qint64 organizationId, const QString &field, const QString &sealed);

// What the settings screen reads: the stored record without secrets, the sender in force per
// channel and the WhatsApp route.
QJsonObject overview(ServiceContext &ctx, qint64 organizationId);

// Whether some sender (the office's own or the platform's) is usable on the channel.
bool channelUsable(ServiceContext &ctx, qint64 organizationId, const QString &channel);

// The office's WhatsApp route (AUTO, META_API, QR) as stored, AUTO when never chosen.
QString whatsappTransport(ServiceContext &ctx, qint64 organizationId);

// Manager of the office holding NORVAK_MEMBERS_MANAGE; 403 otherwise.
void requireSettingsManager(const OfficeScope &scope);

// The office's notification policy laid over the defaults.
QJsonObject policyOf(ServiceContext &ctx, qint64 organizationId);

}  // namespace settings

void addSettingsMigrations(std::vector<Migration> &list);  // 1100-…
void registerSettingsRoutes(Router &router, ServiceContext &ctx);
