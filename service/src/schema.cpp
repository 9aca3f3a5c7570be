// Core tables of the service. Later areas add their own migrations (see areas.cpp).
#include "areas.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// Fills site_content_entries from a JSON array bundled as a Qt resource, one row per entry, each
// published and stamped with the current time.
static void loadSiteContent(Store &store) {
  QFile f(QStringLiteral(":/norvak-service/legal-documents.json"));
  // A missing resource stops the load with a StoreError instead of leaving the table empty.
  if (!f.open(QIODevice::ReadOnly)) throw StoreError("legal documents resource missing");
  // Text that is not a JSON array yields an empty array here, so nothing is inserted and no error
  // is raised.
  const QJsonArray entries = QJsonDocument::fromJson(f.readAll()).array();
  for (const QJsonValue &v : entries) {
    const QJsonObject e = v.toObject();
    // The payload object is stored as compact JSON text; an entry repeating a (collection,
    // entryKey) pair breaks the UNIQUE constraint of the table.
    store.exec(QStringLiteral(
        "INSERT INTO site_content_entries (collection, entry_key, is_published, payload, updated_at) "
        "VALUES (?, ?, 1, ?, datetime('now'))"),
        {e.value("collection").toString(), e.value("entryKey").toString(),
         QString::fromUtf8(QJsonDocument(e.value("payload").toObject()).toJson(QJsonDocument::Compact))});
  }
}

// Appends the first migration, named "0001-core", to the caller's list; its statements are listed
// in the order they depend on each other, and loadSiteContent goes into the same Migration value,
// needing site_content_entries to exist.
void addCoreMigrations(std::vector<Migration> &list) {
  // Tables only refer to ones created above them. Emails and organization slugs are unique, and a
  // user holds at most one membership per organization. Tokens and OAuth codes are kept only as
  // hashes, with expires_at as an integer while the other times are text. Idempotency keys are
  // scoped per organization and user. Deleting a case removes its case_clients rows but deleting a
  // client does not. The indexes lead with the owner column so per-user or per-organization
  // listings stay on the index.
  list.push_back(Migration{
      QStringLiteral("0001-core"),
      {
          R"(CREATE TABLE users (
               id INTEGER PRIMARY KEY,
               email TEXT NOT NULL UNIQUE,
               username TEXT UNIQUE,
               name TEXT, surname TEXT, phone TEXT,
               password_hash TEXT NOT NULL,
               platform_role TEXT NOT NULL DEFAULT 'USER',
               account_audience TEXT,
               email_verified INTEGER NOT NULL DEFAULT 1,
               is_active INTEGER NOT NULL DEFAULT 1,
               created_at TEXT NOT NULL, updated_at TEXT NOT NULL))",
          R"(CREATE TABLE organizations (
               id INTEGER PRIMARY KEY,
               name TEXT NOT NULL, slug TEXT NOT NULL UNIQUE, description TEXT,
               is_active INTEGER NOT NULL DEFAULT 1,
               owner_user_id INTEGER REFERENCES users(id),
               created_at TEXT NOT NULL, updated_at TEXT NOT NULL))",
          R"(CREATE TABLE memberships (
               id INTEGER PRIMARY KEY,
               user_id INTEGER NOT NULL REFERENCES users(id),
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               role_key TEXT NOT NULL,
               status TEXT NOT NULL DEFAULT 'active',
               is_active INTEGER NOT NULL DEFAULT 1,
               created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
               UNIQUE (user_id, organization_id)))",
          R"(CREATE TABLE auth_sessions (
               id TEXT PRIMARY KEY,
               user_id INTEGER NOT NULL REFERENCES users(id),
               audience TEXT NOT NULL,
               created_at TEXT NOT NULL,
               revoked_at TEXT, revoke_reason TEXT))",
          R"(CREATE TABLE refresh_tokens (
               token_hash TEXT PRIMARY KEY,
               session_id TEXT NOT NULL REFERENCES auth_sessions(id),
               created_at TEXT NOT NULL, expires_at INTEGER NOT NULL, used_at TEXT))",
          R"(CREATE TABLE password_reset_tokens (
               token_hash TEXT PRIMARY KEY,
               user_id INTEGER NOT NULL REFERENCES users(id),
               created_at TEXT NOT NULL, expires_at INTEGER NOT NULL, used_at TEXT))",
          R"(CREATE TABLE oauth_codes (
               code_hash TEXT PRIMARY KEY,
               user_id INTEGER NOT NULL REFERENCES users(id),
               code_challenge TEXT NOT NULL,
               expires_at INTEGER NOT NULL, used_at TEXT))",
          R"(CREATE TABLE idempotency_keys (
               organization_id INTEGER NOT NULL,
               user_id INTEGER NOT NULL,
               idem_key TEXT NOT NULL,
               request_hash TEXT NOT NULL,
               status INTEGER NOT NULL,
               response_body BLOB NOT NULL,
               created_at TEXT NOT NULL,
               PRIMARY KEY (organization_id, user_id, idem_key)))",
          R"(CREATE TABLE outbox_messages (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER REFERENCES organizations(id),
               channel TEXT NOT NULL, recipient TEXT NOT NULL,
               subject TEXT, body TEXT NOT NULL, kind TEXT NOT NULL,
               created_at TEXT NOT NULL))",
          R"(CREATE TABLE notifications (
               id INTEGER PRIMARY KEY,
               user_id INTEGER NOT NULL REFERENCES users(id),
               organization_id INTEGER REFERENCES organizations(id),
               title TEXT NOT NULL, type TEXT, description TEXT, message TEXT,
               is_read INTEGER NOT NULL DEFAULT 0,
               created_at TEXT NOT NULL, deleted_at TEXT))",
          "CREATE INDEX notifications_user ON notifications (user_id, deleted_at, id)",
          R"(CREATE TABLE site_content_entries (
               id INTEGER PRIMARY KEY,
               collection TEXT NOT NULL, entry_key TEXT NOT NULL,
               is_published INTEGER NOT NULL DEFAULT 1,
               payload TEXT NOT NULL, updated_at TEXT NOT NULL,
               UNIQUE (collection, entry_key)))",
          R"(CREATE TABLE clients (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               first_name TEXT, last_name TEXT, company_name TEXT, native_name TEXT,
               status TEXT NOT NULL DEFAULT 'ACTIVE',
               phone TEXT, whatsapp_phone TEXT, email TEXT,
               preferred_language TEXT NOT NULL DEFAULT 'tr-TR',
               preferred_channel TEXT NOT NULL DEFAULT 'EMAIL',
               approval_status TEXT NOT NULL DEFAULT 'APPROVED',
               responsible_user_id INTEGER REFERENCES users(id),
               search_text TEXT NOT NULL DEFAULT '',
               created_at TEXT NOT NULL, updated_at TEXT NOT NULL))",
          "CREATE INDEX clients_org ON clients (organization_id, status, id)",
          R"(CREATE TABLE cases (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               case_number TEXT NOT NULL, court TEXT NOT NULL, case_type TEXT NOT NULL,
               status TEXT NOT NULL DEFAULT 'ACTIVE',
               decision_number TEXT, opened_at TEXT, closed_at TEXT,
               responsible_lawyer_id INTEGER REFERENCES users(id),
               approval_status TEXT NOT NULL DEFAULT 'APPROVED',
               search_text TEXT NOT NULL DEFAULT '',
               created_at TEXT NOT NULL, updated_at TEXT NOT NULL))",
          "CREATE INDEX cases_org ON cases (organization_id, status, id)",
          R"(CREATE TABLE case_clients (
               case_id INTEGER NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
               client_id INTEGER NOT NULL REFERENCES clients(id),
               PRIMARY KEY (case_id, client_id)))",
      },
      loadSiteContent});
}
