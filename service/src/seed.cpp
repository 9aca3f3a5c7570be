/*
 * Reads a seed JSON object and writes its users, offices, memberships, clients, cases, record
 * members, client preferences, timeline entries and notifications in one store.transaction call.
 * Records in the seed name each other by string keys ("key", "owner", "organization",
 * "responsible"); the users and organizations hashes map those keys to the new row ids, so users
 * must be inserted before offices, and offices before memberships, clients and cases. Clients of
 * an office are referred to by cases through their position in that office's client array. Empty
 * strings become NULL and missing fields get the defaults the schema uses.
 */
#include "seed.h"

#include "api.h"
#include "areas.h"
#include "crypto.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <stdexcept>

QJsonObject loadSeed(const QString &source) {
  // Only the exact source "demo" selects the bundled resource; any other value, relative paths
  // included, is opened as a file.
  QFile f(source == QLatin1String("demo") ? QStringLiteral(":/norvak-service/demo-seed.json") : source);
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the seed " + source.toStdString());
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
  // A readable file that is not a JSON object, an array for instance, is also refused here with
  // the parser's message.
  if (!doc.isObject()) throw std::runtime_error("the seed is not a JSON object: " + error.errorString().toStdString());
  return doc.object();
}

// passwordOverride, when not empty, replaces every user's password. A user key not in the seed
// resolves to 0 in the hashes below.
void applySeed(ServiceContext &ctx, const QJsonObject &seed, const QString &passwordOverride) {
  Store &store = ctx.store;
  const QString now = ctx.nowIso();
  QHash<QString, qint64> users, organizations;
  store.transaction([&] {
    for (const QJsonValue &v : seed.value("users").toArray()) {
      const QJsonObject u = v.toObject();
      // Precedence for each user: the override, then the user's own "password", then the seed's
      // "defaultPassword".
      const QString password = !passwordOverride.isEmpty() ? passwordOverride
                               : u.contains("password")    ? u.value("password").toString()
                                                           : seed.value("defaultPassword").toString();
      if (password.isEmpty()) throw std::runtime_error("the seed gives no password");
      // Emails are lower-cased, an empty phone or audience becomes NULL, the role defaults to
      // "USER" and emailVerified to true; is_active is always 1.
      users.insert(u.value("key").toString(),
                   store.insert(QStringLiteral(
                       "INSERT INTO users (email, username, name, surname, phone, password_hash, platform_role, account_audience, "
                       "email_verified, is_active, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?)"),
                       {u.value("email").toString().toLower(), u.value("username").toString(), u.value("name").toString(),
                        u.value("surname").toString(), u.value("phone").toString().isEmpty() ? QVariant() : u.value("phone").toString(),
                        crypto::hashPassword(password, ctx.config.passwordIterations), u.value("platformRole").toString("USER"),
                        u.value("accountAudience").toString().isEmpty() ? QVariant() : u.value("accountAudience").toString(),
                        u.value("emailVerified").toBool(true) ? 1 : 0, now, now}));
    }
    // The owner is looked up by user key, so it must name a user listed in "users".
    for (const QJsonValue &v : seed.value("organizations").toArray()) {
      const QJsonObject o = v.toObject();
      organizations.insert(o.value("key").toString(),
                           store.insert(QStringLiteral("INSERT INTO organizations (name, slug, description, is_active, owner_user_id, created_at, updated_at) "
                                                       "VALUES (?, ?, ?, 1, ?, ?, ?)"),
                                        {o.value("name").toString(), o.value("slug").toString(), o.value("description").toString(),
                                         users.value(o.value("owner").toString()), now, now}));
    }
    // A second pass over the users, because memberships need office ids that exist only after the
    // loop above.
    for (const QJsonValue &v : seed.value("users").toArray()) {
      const QJsonObject u = v.toObject();
      for (const QJsonValue &m : u.value("memberships").toArray())
        store.exec(QStringLiteral("INSERT INTO memberships (user_id, organization_id, role_key, status, is_active, withheld_permissions, created_at, updated_at) "
                                  "VALUES (?, ?, ?, 'active', 1, ?, ?, ?)"),
                   {users.value(u.value("key").toString()), organizations.value(m.toObject().value("organization").toString()),
                    m.toObject().value("role").toString(),
                    m.toObject().value("withheldPermissions").toArray().isEmpty()
                        ? QVariant()
                        : QVariant(QString::fromUtf8(QJsonDocument(m.toObject().value("withheldPermissions").toArray()).toJson(QJsonDocument::Compact))),
                    now, now});
    }
    const QJsonObject clientsByOffice = seed.value("clients").toObject();
    const QJsonObject casesByOffice = seed.value("cases").toObject();
    // Offices are walked from the "clients" object, so cases of an office key that has no
    // "clients" entry are never read.
    for (auto it = clientsByOffice.begin(); it != clientsByOffice.end(); ++it) {
      const qint64 org = organizations.value(it.key());
      // Ids in seed order; a case's "clients": [0, 2] links the first and third client of this
      // office.
      QList<qint64> clientIds;
      for (const QJsonValue &v : it.value().toArray()) {
        const QJsonObject c = v.toObject();
        // search_text folds names, email and phone into one string, so a client is findable by any
        // of them.
        const QString search = api::searchFold(QStringList{c.value("firstName").toString(), c.value("lastName").toString(),
                                                           c.value("companyName").toString(), c.value("nativeName").toString(),
                                                           c.value("email").toString(), c.value("phone").toString()}.join(u' '));
        auto text = [&](const char *k) { return c.value(k).toString().isEmpty() ? QVariant() : QVariant(c.value(k).toString()); };
        // A missing or unknown user key gives id 0, which is stored as NULL.
        auto user = [&](const char *k) { return users.value(c.value(k).toString()) ? QVariant(users.value(c.value(k).toString())) : QVariant(); };
        const qint64 clientId = store.insert(QStringLiteral(
            "INSERT INTO clients (organization_id, first_name, last_name, company_name, native_name, status, phone, whatsapp_phone, email, "
            "preferred_language, preferred_channel, responsible_user_id, approval_status, created_by, search_text, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {org, text("firstName"), text("lastName"), text("companyName"), text("nativeName"), c.value("status").toString("ACTIVE"),
             text("phone"), text("whatsappPhone"), text("email"), c.value("preferredLanguage").toString("tr-TR"),
             c.value("preferredChannel").toString("EMAIL"), user("responsible"), c.value("approvalStatus").toString("APPROVED"),
             user("createdBy"), search, now, now});
        clientIds << clientId;
        for (const QJsonValue &m : c.value("members").toArray())
          store.exec(QStringLiteral("INSERT OR IGNORE INTO record_members (organization_id, kind, record_id, user_id, access_level, is_active, created_at) "
                                    "VALUES (?, 'client', ?, ?, 'EDIT', 1, ?)"),
                     {org, clientId, users.value(m.toString()), now});
        // The same channel map goes to each of the five topics; e.g. {"EMAIL": true} gives
        // emailEligible true and both other flags false, as missing keys read as false.
        if (c.contains("notificationChannels")) {
          const QJsonObject ch = c.value("notificationChannels").toObject();
          QJsonObject defaults;
          for (const char *t : {"CASE_CREATED", "HEARING_SCHEDULED", "HEARING_CHANGED", "DOCUMENT_READY", "CASE_INFO_CHANGED"}) defaults.insert(t, ch);
          const QJsonObject prefs{{"emailEligible", ch.value("EMAIL").toBool()}, {"smsEligible", ch.value("SMS").toBool()},
                                  {"whatsappEligible", ch.value("WHATSAPP").toBool()}, {"topicDefaults", defaults}, {"overrides", QJsonArray{}}};
          store.exec(QStringLiteral("INSERT INTO client_preferences (client_id, payload, updated_at) VALUES (?, ?, ?)"),
                     {clientId, QString::fromUtf8(QJsonDocument(prefs).toJson(QJsonDocument::Compact)), now});
        }
      }
      for (const QJsonValue &v : casesByOffice.value(it.key()).toArray()) {
        const QJsonObject k = v.toObject();
        QStringList searchParts{k.value("caseNumber").toString(), k.value("court").toString(), k.value("caseType").toString()};
        auto user = [&](const char *key) { return users.value(k.value(key).toString()) ? QVariant(users.value(k.value(key).toString())) : QVariant(); };
        const qint64 caseId = store.insert(QStringLiteral(
            "INSERT INTO cases (organization_id, case_number, court, case_type, status, decision_number, opened_at, closed_at, "
            "responsible_lawyer_id, approval_status, created_by, archived_from, search_text, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', ?, ?)"),
            {org, k.value("caseNumber").toString(), k.value("court").toString(), k.value("caseType").toString(),
             k.value("status").toString("ACTIVE"),
             k.value("decisionNumber").toString().isEmpty() ? QVariant() : k.value("decisionNumber").toString(),
             k.value("openedAt").toString().isEmpty() ? QVariant() : k.value("openedAt").toString(),
             k.value("closedAt").toString().isEmpty() ? QVariant() : k.value("closedAt").toString(), user("responsible"),
             k.value("approvalStatus").toString("APPROVED"), user("createdBy"),
             k.value("archivedFrom").toString().isEmpty() ? QVariant() : k.value("archivedFrom").toString(), now, now});
        for (const QJsonValue &m : k.value("members").toArray())
          store.exec(QStringLiteral("INSERT OR IGNORE INTO record_members (organization_id, kind, record_id, user_id, access_level, is_active, created_at) "
                                    "VALUES (?, 'case', ?, ?, ?, 1, ?)"),
                     {org, caseId, users.value(m.toObject().value("user").toString()), m.toObject().value("accessLevel").toString("VIEW"), now});
        for (const QJsonValue &ci : k.value("clients").toArray()) {
          const qint64 clientId = clientIds.value(ci.toInt());
          store.exec(QStringLiteral("INSERT OR IGNORE INTO case_clients (case_id, client_id) VALUES (?, ?)"), {caseId, clientId});
          searchParts << QString::number(clientId);
        }
        // Names of the linked clients: company name, else "first last"; a client with either part
        // NULL adds nothing, as the concatenation is NULL and group_concat skips it.
        const QString clientNames = store.rows(QStringLiteral(
            "SELECT group_concat(COALESCE(company_name, first_name || ' ' || last_name), ' ') AS n FROM clients c "
            "JOIN case_clients cc ON cc.client_id = c.id WHERE cc.case_id = ?"), {caseId}).first().toObject().value("n").toString();
        // Only case number, court and type are taken from searchParts, followed by the client
        // names.
        store.exec(QStringLiteral("UPDATE cases SET search_text = ? WHERE id = ?"),
                   {api::searchFold(searchParts.mid(0, 3).join(u' ') + u' ' + clientNames), caseId});
      }
    }
    // Runs after every client and case exists, so it sees all seeded records.
    refreshAllRecordKeys(store);
    // Seeded records start their history like records made on screen.
    store.exec(QStringLiteral("INSERT INTO record_timeline (organization_id, kind, record_id, user_id, title, description, occurred_at) "
                              "SELECT organization_id, 'client', id, created_by, 'Müvekkil oluşturuldu', NULL, created_at FROM clients"));
    // Case timelines start at opened_at when given, else at the row's creation time.
    store.exec(QStringLiteral("INSERT INTO record_timeline (organization_id, kind, record_id, user_id, title, description, occurred_at) "
                              "SELECT organization_id, 'case', id, created_by, 'Dava oluşturuldu', NULL, COALESCE(opened_at, created_at) FROM cases"));
    for (const QJsonValue &v : seed.value("notifications").toArray()) {
      const QJsonObject n = v.toObject();
      // Notifications go to the user named by key, with 0 in the second argument.
      ctx.createNotification(users.value(n.value("user").toString()), 0, n.value("title").toString(), n.value("type").toString(),
                             n.value("description").toString());
    }
  });
}
