// Demo data: offices, a user for each office role, clients, cases and inbox notifications.
// Passwords come from the seed file ("defaultPassword", or "password" per user) or from
// --seed-password; they are never written in code.
#pragma once

#include "context.h"

#include <QJsonObject>

// "demo" → the built-in demo seed; anything else is read as a seed file. Throws on failure.
QJsonObject loadSeed(const QString &source);
void applySeed(ServiceContext &ctx, const QJsonObject &seed, const QString &passwordOverride = {});
