/*
 * Turns an office role into the permission keys it holds, then trims them by a member's withheld
 * list. forRole is the single grant rule: managers get every key, other known roles get read keys,
 * and lawyers also get their areas' plain write keys. forMembership applies withholding on top, so
 * keys keep allKeys order.
 */
#include "permissions.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace permissions {

const QStringList &allKeys() {
  static const QStringList keys{
      "NORVAK_CLIENTS_READ", "NORVAK_CLIENTS_CREATE", "NORVAK_CLIENTS_UPDATE", "NORVAK_CLIENTS_DELETE",
      "NORVAK_CASES_READ", "NORVAK_CASES_CREATE", "NORVAK_CASES_UPDATE", "NORVAK_CASES_DELETE",
      "NORVAK_DOCUMENTS_READ", "NORVAK_DOCUMENTS_UPLOAD", "NORVAK_DOCUMENTS_DELETE", "NORVAK_DOCUMENTS_APPROVE",
      "NORVAK_COMMUNICATIONS_READ", "NORVAK_COMMUNICATIONS_SEND", "NORVAK_COMMUNICATIONS_UPDATE",
      "NORVAK_COMMUNICATIONS_APPROVE", "NORVAK_AI_SUMMARIZE", "NORVAK_ACTION_CENTER_READ",
      "NORVAK_ACTION_CENTER_APPROVE", "NORVAK_LEGAL_AUDIT_READ", "NORVAK_MEMBERS_READ", "NORVAK_MEMBERS_MANAGE",
      "NORVAK_USAGE_READ", "NORVAK_PORTAL_GRANTS_MANAGE", "NORVAK_HEARINGS_READ", "NORVAK_HEARINGS_UPDATE",
      "UYAP_BRIDGE_READ", "UYAP_BRIDGE_REVIEW", "UYAP_BRIDGE_COMMIT"};
  return keys;
}

// A role missing here gets an empty list from forRole, and so from forMembership.
bool isKnownRole(const QString &roleKey) {
  static const QStringList roles{"owner", "managing_lawyer", "lawyer", "member", "admin",
                                 "assistant", "intern", "viewer", "auditor"};
  return roles.contains(roleKey);
}

bool isManagerRole(const QString &roleKey) {
  return roleKey == QLatin1String("owner") || roleKey == QLatin1String("managing_lawyer");
}

// Example for "lawyer": NORVAK_CASES_UPDATE is not a read key, not approve or send, and starts
// with NORVAK_CASES_, so it is granted. NORVAK_MEMBERS_MANAGE matches no lawyer area and is
// dropped. An "assistant" keeps only read keys, including NORVAK_USAGE_READ.
QStringList forRole(const QString &roleKey) {
  if (!isKnownRole(roleKey)) return {};
  if (isManagerRole(roleKey)) return allKeys();
  QStringList out;
  for (const QString &key : allKeys()) {
    if (!key.startsWith(QLatin1String("NORVAK_"))) continue;  // bridge rights belong to managers
    // Action-center keys, reads included, stay with managers.
    if (key.startsWith(QLatin1String("NORVAK_ACTION_CENTER_"))) continue;
    if (key.endsWith(QLatin1String("_READ"))) {
      out << key;
      continue;
    }
    if (roleKey != QLatin1String("lawyer")) continue;
    if (key.endsWith(QLatin1String("_APPROVE")) || key.endsWith(QLatin1String("_SEND"))) continue;
    static const QStringList lawyerAreas{"NORVAK_CLIENTS_", "NORVAK_CASES_", "NORVAK_HEARINGS_",
                                         "NORVAK_DOCUMENTS_", "NORVAK_COMMUNICATIONS_", "NORVAK_AI_"};
    for (const QString &area : lawyerAreas)
      if (key.startsWith(area)) out << key;
  }
  return out;
}

QStringList forMembership(const QString &roleKey, const QString &withheldJson) {
  QStringList keys = forRole(roleKey);
  if (withheldJson.isEmpty()) return keys;
  // Invalid JSON or a non-array reads as an empty array and removes nothing; a withheld key the
  // role never had is ignored.
  for (const QJsonValue &v : QJsonDocument::fromJson(withheldJson.toUtf8()).array()) keys.removeAll(v.toString());
  return keys;
}

}  // namespace permissions
