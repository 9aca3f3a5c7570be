// Client portal grants. The office opens one case to one client: the case's approved notifications
// to that client and its next hearing always, documents only when picked, each pinned to the content
// it had when shared. A grant's state is worked out on every read from the service clock, the
// issuer's membership and the client card, so closing, expiry, a departed issuer or a removed e-mail
// address take effect on the very next portal request; nothing handed to the client outlives that
// check. Portal accounts sign up through a verification link sent to the address itself.
#include "activity.h"
#include "portal.h"

#include "api.h"
#include "crypto.h"
#include "hearings.h"

#include "../../app/core/format/istanbul_time.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace {

// Cap on distinct document ids in one request, checked after duplicates are dropped, so a list of
// 60 entries naming 50 ids passes.
constexpr int kMaxDocuments = 50;
// Only this many grants of one case reach the office list, newest first; older ones are not
// returned.
constexpr int kMaxGrantsListed = 100;
// Limit in QString units, which are UTF-16 code units, measured after the message's ends are
// trimmed.
constexpr int kMaxMessage = 4000;
// Life of a sign-up link in seconds, stored as expires_at = created_at + 3600.
constexpr int kSignUpLinkSeconds = 60 * 60;
// Links counted per address over the trailing 3600 seconds, used ones included; a sixth request
// within the hour gets the usual answer but no mail.
constexpr int kSignUpLinksPerHour = 5;

// A missing grant, another client's grant and a closed one all get this same message, so a portal
// user cannot tell them apart.
const QString kGrantGone = QStringLiteral("Paylaşım bulunamadı veya erişiminiz kapandı.");

ApiError validation(const QString &message) { return api::badRequest(message, QStringLiteral("VALIDATION_ERROR")); }

// A record id given in the query string: a decimal integer of at least 1 (400 otherwise).
qint64 queryId(const HttpRequest &request, const QString &name) {
  bool ok = false;
  const qint64 v = request.queryValue(name).trimmed().toLongLong(&ok);
  // toLongLong fails on empty text, non-digits and overflow. Ids above 2^53 − 1, the largest
  // integer a JSON double holds exactly, are refused as positiveId refuses them.
  if (!ok || v < 1 || v > 9007199254740991LL) throw api::badRequest(QStringLiteral("Geçersiz kayıt numarası."), QStringLiteral("INVALID_ID"));
  return v;
}


// Joins the grant to its client, case and office, and works out the live inputs of grantState.
// current_email is the client card's address now, lowered and trimmed; shared_email is the address
// stored when the grant was made. issuer_active counts the issuer's active memberships in the
// office with an active user. Rows come back under camelCase keys (revoked_at as revokedAt). The
// trailing space lets callers append their WHERE clause.
const char *kGrantSelect =
    "SELECT g.id, g.organization_id, g.case_id, g.client_id, g.client_email AS shared_email, g.issued_by, g.created_at, g.expires_at, "
    "g.revoked_at, g.idem_key, LOWER(TRIM(COALESCE(c.email, ''))) AS current_email, "
    "COALESCE(NULLIF(c.company_name, ''), TRIM(COALESCE(c.first_name, '') || ' ' || COALESCE(c.last_name, ''))) AS client_name, "
    "k.case_number, k.court, k.case_type, k.status AS case_status, o.name AS office_name, "
    "(SELECT COUNT(*) FROM memberships m JOIN users u ON u.id = m.user_id WHERE m.user_id = g.issued_by AND m.organization_id = g.organization_id "
    " AND m.status = 'active' AND m.is_active = 1 AND u.is_active = 1) AS issuer_active, o.is_active AS office_active "
    "FROM portal_grants g JOIN clients c ON c.id = g.client_id JOIN cases k ON k.id = g.case_id JOIN organizations o ON o.id = g.organization_id ";

// status is one of the codes grantState returns; reason is empty only for ACTIVE.
struct GrantState {
  QString status;
  QString reason;
};

// The verdict on a grant now, in the order a client would want it explained.
GrantState grantState(ServiceContext &ctx, const QJsonObject &g) {
  // The checks run in a fixed order, and the first hit decides, so a revoked grant that has also
  // expired reports REVOKED. Expiry is compared as text, so the stored value and ctx.nowIso() must
  // share one ISO form. An expiry equal to now already counts as EXPIRED.
  if (!g.value("revokedAt").toString().isEmpty()) return {QStringLiteral("REVOKED"), QStringLiteral("Paylaşım büro tarafından kapatıldı.")};
  const QString expires = g.value("expiresAt").toString();
  if (!expires.isEmpty() && expires <= ctx.nowIso()) return {QStringLiteral("EXPIRED"), QStringLiteral("Erişim bitiş tarihi geçti.")};
  // A closed office blocks every grant it issued, just as a departed issuer does.
  if (g.value("issuerActive").toInteger() == 0 || g.value("officeActive").toInteger() != 1)
    return {QStringLiteral("ISSUER_INACTIVE"), QStringLiteral("Paylaşımı açan üye artık büroda etkin değil.")};
  // An emptied card address closes the grant even though the grant row still holds the address it
  // was made for.
  if (g.value("currentEmail").toString().isEmpty())
    return {QStringLiteral("CLIENT_EMAIL_MISSING"), QStringLiteral("Müvekkil kaydında e-posta adresi yok.")};
  return {QStringLiteral("ACTIVE"), {}};
}

// Example: number "2023/41" and an empty court give "2023/41"; if both are empty the name is
// empty.
QString caseName(const QJsonObject &g) {
  QStringList parts;
  if (!g.value("caseNumber").toString().isEmpty()) parts << g.value("caseNumber").toString();
  if (!g.value("court").toString().isEmpty()) parts << g.value("court").toString();
  return parts.join(QStringLiteral(" · "));
}

// Returns the pinned rows, whose title, name and size were captured at share time, not the
// document's current fields; sorted by document id.
QJsonArray sharedDocuments(ServiceContext &ctx, qint64 grantId) {
  QJsonArray out;
  for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT document_id, title, file_name, size_bytes, shared_at FROM portal_grant_documents "
                                                           "WHERE grant_id = ? ORDER BY document_id"),
                                            {grantId})) {
    const QJsonObject r = v.toObject();
    out.append(QJsonObject{{"id", r.value("documentId")},
                           {"title", r.value("title")},
                           {"fileName", r.value("fileName")},
                           {"sizeBytes", r.value("sizeBytes")},
                           {"sharedAt", r.value("sharedAt")}});
  }
  return out;
}

// Builds the office's view of one grant. The shown e-mail is the card's current address, falling
// back to the address stored at grant time when the card has none. Empty expiry and revocation
// times become JSON null rather than empty strings.
QJsonObject officeGrantJson(ServiceContext &ctx, const QJsonObject &g) {
  const GrantState state = grantState(ctx, g);
  const QJsonArray documents = sharedDocuments(ctx, g.value("id").toInteger());
  QJsonArray documentIds;
  for (const QJsonValue &d : documents) documentIds.append(d.toObject().value("id"));
  const QString email = g.value("currentEmail").toString().isEmpty() ? g.value("sharedEmail").toString() : g.value("currentEmail").toString();
  auto orNull = [&g](const char *name) { return g.value(name).toString().isEmpty() ? QJsonValue() : g.value(name); };
  return QJsonObject{{"id", g.value("id")},
                     {"clientId", g.value("clientId")},
                     {"caseId", g.value("caseId")},
                     {"clientEmail", email},
                     {"clientName", g.value("clientName")},
                     {"caseName", caseName(g)},
                     {"documentIds", documentIds},
                     {"documents", documents},
                     {"createdAt", g.value("createdAt")},
                     {"expiresAt", orNull("expiresAt")},
                     {"revokedAt", orNull("revokedAt")},
                     {"accessStatus", state.status},
                     {"accessStatusReason", state.reason.isEmpty() ? QJsonValue() : QJsonValue(state.reason)}};
}

// ---- the office's side ------------------------------------------------------------------------

// Owners and managing lawyers holding the grant right, by the membership read for this request.
void requireGrantManager(const OfficeScope &scope) {
  // The key alone is not enough: a member holding it without an owner or managing-lawyer role
  // still gets 403.
  scope.require(QStringLiteral("NORVAK_PORTAL_GRANTS_MANAGE"));
  if (!scope.manager())
    throw api::forbidden(QStringLiteral("Portal erişimlerini büro sahibi veya yönetici avukat yönetebilir."));
}

// caseAccess yields no value for a case the member cannot see (404) and "VIEW" for a read-only one
// (403); any other value allows editing.
void requireEditableCase(ServiceContext &ctx, const OfficeScope &scope, qint64 caseId) {
  const auto access = hearings::caseAccess(ctx, scope, caseId);
  if (!access) throw api::notFound(QStringLiteral("Dava bulunamadı."));
  if (*access == QLatin1String("VIEW")) throw api::forbidden(QStringLiteral("Bu dosyada düzenleme yetkiniz yok."));
}

// A grant in another office, or on a case this member cannot see, answers 404 exactly like a
// missing one.
QJsonObject requireOfficeGrant(ServiceContext &ctx, const OfficeScope &scope, qint64 grantId) {
  const auto g = ctx.store.row(QLatin1String(kGrantSelect) + QStringLiteral("WHERE g.id = ? AND g.organization_id = ?"), {grantId, scope.organizationId});
  if (!g || !hearings::caseAccess(ctx, scope, g->value("caseId").toInteger())) throw api::notFound(QStringLiteral("Portal erişimi bulunamadı."));
  return *g;
}

// Only JSON numbers pass: the string "3", 2.5, 0 and negatives are all refused. A non-number reads
// as -1 here and fails the range check as well.
qint64 positiveId(const QJsonValue &v, const QString &message) {
  const double d = v.toDouble(-1);
  if (!v.isDouble() || d < 1 || d > 9007199254740991.0 || d != std::floor(d)) throw validation(message);
  return qint64(d);
}

// Absent or null means no documents, which on the PUT route unshares them all. Repeated ids are
// dropped and the rest sorted ascending, so [7, 3, 7] becomes [3, 7]. This sorted form also feeds
// the create request's hash.
QList<qint64> documentIdList(const QJsonValue &value) {
  if (value.isUndefined() || value.isNull()) return {};
  if (!value.isArray()) throw validation(QStringLiteral("Paylaşılacak belgeler okunamadı."));
  QList<qint64> ids;
  for (const QJsonValue &v : value.toArray()) {
    const qint64 id = positiveId(v, QStringLiteral("Paylaşılacak belgeler okunamadı."));
    if (!ids.contains(id)) ids << id;
  }
  if (ids.size() > kMaxDocuments) throw validation(QStringLiteral("Bir paylaşımda en fazla %1 belge açılabilir.").arg(kMaxDocuments));
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The documents a grant may open: analysed documents of the grant's case that belong to its
// client. Each is pinned to its stored content as it is now.
struct PinnedDocument {
  // storageName locates the file under documentsDir; digest is the SHA-256 hex of the whole file
  // when pinned.
  qint64 id = 0;
  QString title, fileName, storageName, digest;
  qint64 sizeBytes = 0;
};

QString documentsDir(ServiceContext &ctx) { return QDir(ctx.config.dataDir).filePath(QStringLiteral("documents")); }

// Checks each id in order, and the first that fails aborts the whole request with its number in
// the message. A document must belong to this office and case, be linked to this client, have
// outcome READY, and have no processing or ready time after now. It is read in full and hashed so
// later downloads can prove the version is unchanged.
QList<PinnedDocument> pinDocuments(ServiceContext &ctx, qint64 organizationId, qint64 caseId, qint64 clientId, const QList<qint64> &ids) {
  QList<PinnedDocument> out;
  const qint64 nowMs = ctx.now().toMSecsSinceEpoch();
  for (qint64 id : ids) {
    const auto d = ctx.store.row(QStringLiteral(
        "SELECT d.id, d.title, d.file_name, d.size_bytes, d.storage_name, d.analysis_outcome, d.processing_at_ms, d.ready_at_ms FROM documents d "
        "JOIN document_clients dc ON dc.document_id = d.id AND dc.client_id = ? WHERE d.id = ? AND d.organization_id = ? AND d.case_id = ?"),
        {clientId, id, organizationId, caseId});
    const bool analysed = d && d->value("analysisOutcome").toString() == QLatin1String("READY") && d->value("readyAtMs").toInteger() <= nowMs &&
                          d->value("processingAtMs").toInteger() <= nowMs;
    if (!analysed)
      throw validation(QStringLiteral("Yalnız bu dosyanın ve müvekkilin analizi tamamlanmış belgeleri paylaşılabilir (belge #%1).").arg(id));
    // A missing or unreadable stored file refuses the share here rather than at download time.
    QFile file(QDir(documentsDir(ctx)).filePath(d->value("storageName").toString()));
    if (!file.open(QIODevice::ReadOnly)) throw validation(QStringLiteral("Belgenin dosyası okunamadı (belge #%1).").arg(id));
    PinnedDocument p;
    p.id = id;
    p.title = d->value("title").toString().trimmed();
    p.fileName = d->value("fileName").toString();
    p.storageName = d->value("storageName").toString();
    p.sizeBytes = d->value("sizeBytes").toInteger();
    p.digest = crypto::sha256Hex(file.readAll());
    out << p;
  }
  return out;
}

// Makes the grant's shared set equal the given ids. Rows whose id is absent are deleted. INSERT OR
// IGNORE leaves rows already present untouched, so their title, digest and shared_at stay as first
// shared. An empty title is stored as the file name.
void storeDocuments(ServiceContext &ctx, qint64 grantId, const QList<PinnedDocument> &documents) {
  // A document already shared keeps the version it was shared with.
  QSet<qint64> keep;
  for (const PinnedDocument &p : documents) keep.insert(p.id);
  for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT document_id FROM portal_grant_documents WHERE grant_id = ?"), {grantId})) {
    const qint64 id = v.toObject().value("documentId").toInteger();
    if (!keep.contains(id)) ctx.store.exec(QStringLiteral("DELETE FROM portal_grant_documents WHERE grant_id = ? AND document_id = ?"), {grantId, id});
  }
  // Only new ids insert; an existing (grant_id, document_id) row hits the primary key and is
  // skipped, which is why the PUT route can pass bare placeholders for those.
  for (const PinnedDocument &p : documents)
    ctx.store.exec(QStringLiteral("INSERT OR IGNORE INTO portal_grant_documents (grant_id, document_id, title, file_name, size_bytes, storage_name, content_sha256, shared_at) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                   {grantId, p.id, p.title.isEmpty() ? p.fileName : p.title, p.fileName, p.sizeBytes, p.storageName, p.digest, ctx.nowIso()});
}

// ---- the client's side ------------------------------------------------------------------------

struct PortalUser {
  qint64 id = 0;
  QString email;
};

// Portal accounts with a verified address only; office accounts never reach a client's grants.
PortalUser requirePortalUser(ServiceContext &ctx, const HttpRequest &request) {
  // Office accounts and unverified portal accounts are refused with 403. The address is lowered
  // and trimmed so it compares equal to kGrantSelect's current_email.
  const AuthUser user = ctx.requireUser(request);
  const auto row = ctx.store.row(QStringLiteral("SELECT email, account_audience, email_verified FROM users WHERE id = ?"), {user.id});
  if (!row || row->value("accountAudience").toString() != QLatin1String("PORTAL") || row->value("emailVerified").toInteger() != 1)
    throw api::forbidden(QStringLiteral("Bu alan yalnız e-postası doğrulanmış müvekkil portalı hesapları içindir."));
  return {user.id, row->value("email").toString().trimmed().toLower()};
}

// The grant as the client may use it now: matched on the client's current address, open, not
// expired on the service clock and issued by a member still active. Anything else is not found.
QJsonObject requireOpenGrant(ServiceContext &ctx, const PortalUser &user, qint64 grantId) {
  // The match is on the card's current address, not the one stored at grant time, so changing the
  // client's e-mail moves access to the new address. Every failure, a missing id included, throws
  // the same 404.
  const auto g = ctx.store.row(QLatin1String(kGrantSelect) + QStringLiteral("WHERE g.id = ?"), {grantId});
  if (!g || g->value("currentEmail").toString() != user.email || grantState(ctx, *g).status != QLatin1String("ACTIVE"))
    throw api::notFound(kGrantGone);
  return *g;
}

QJsonObject portalCase(const QJsonObject &g) {
  return QJsonObject{{"id", g.value("caseId")},
                     {"number", g.value("caseNumber")},
                     {"court", g.value("court")},
                     {"type", g.value("caseType")},
                     {"status", g.value("caseStatus")}};
}

// The client sees the office name, case fields and expiry, but no issuer, internal status reason
// or client data.
QJsonObject portalGrantSummary(const QJsonObject &g) {
  return QJsonObject{{"id", g.value("id")},
                     {"officeName", g.value("officeName")},
                     {"case", portalCase(g)},
                     {"expiresAt", g.value("expiresAt").toString().isEmpty() ? QJsonValue() : g.value("expiresAt")}};
}

QJsonObject messageJson(const QJsonObject &r) {
  return QJsonObject{{"id", r.value("id")}, {"bodyText", r.value("bodyText")}, {"createdAt", r.value("createdAt")}};
}

// Length counts QString units. Digits and symbols are not required: "abcdefgH" passes and
// "abcdefgh" fails.
bool passwordAllowed(const QString &password) {
  if (password.size() < 8 || password.size() > 128) return false;
  bool upper = false, lower = false;
  for (const QChar c : password) {
    upper = upper || c.isUpper();
    lower = lower || c.isLower();
  }
  return upper && lower;
}

}  // namespace

// Grants carry an optional idempotency key, unique per office and issuer only when present, so
// keyless grants never collide. Pinned document rows are keyed by grant and document. A trigger
// removes them when the document itself is deleted. Sign-up tokens are stored only as hashes.
void addPortalMigrations(std::vector<Migration> &list) {
  list.push_back(Migration{
      QStringLiteral("0960-portal-grants"),
      {
          R"(CREATE TABLE portal_grants (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               case_id INTEGER NOT NULL REFERENCES cases(id),
               client_id INTEGER NOT NULL REFERENCES clients(id),
               client_email TEXT NOT NULL,
               issued_by INTEGER NOT NULL REFERENCES users(id),
               idem_key TEXT, request_hash TEXT,
               created_at TEXT NOT NULL, expires_at TEXT, revoked_at TEXT, revoked_by INTEGER,
               updated_at TEXT NOT NULL))",
          "CREATE INDEX portal_grants_case ON portal_grants (organization_id, case_id, created_at DESC, id DESC)",
          "CREATE INDEX portal_grants_client ON portal_grants (client_id)",
          "CREATE UNIQUE INDEX portal_grants_key ON portal_grants (organization_id, issued_by, idem_key) WHERE idem_key IS NOT NULL",
          // Pinned versions: what was shared, with the digest of its stored content at that moment.
          R"(CREATE TABLE portal_grant_documents (
               grant_id INTEGER NOT NULL REFERENCES portal_grants(id),
               document_id INTEGER NOT NULL,
               title TEXT NOT NULL, file_name TEXT NOT NULL, size_bytes INTEGER NOT NULL,
               storage_name TEXT NOT NULL, content_sha256 TEXT NOT NULL, shared_at TEXT NOT NULL,
               PRIMARY KEY (grant_id, document_id)))",
          "CREATE INDEX portal_grant_documents_document ON portal_grant_documents (document_id)",
          // A deleted document leaves every grant that shared it.
          R"(CREATE TRIGGER portal_grant_documents_gone AFTER DELETE ON documents BEGIN
               DELETE FROM portal_grant_documents WHERE document_id = OLD.id;
             END)",
          // Which grant a portal message came through (the message itself is the office's record).
          R"(CREATE TABLE portal_grant_messages (
               message_id INTEGER PRIMARY KEY,
               grant_id INTEGER NOT NULL REFERENCES portal_grants(id)))",
          "CREATE INDEX portal_grant_messages_grant ON portal_grant_messages (grant_id, message_id)",
          R"(CREATE TABLE portal_signup_tokens (
               token_hash TEXT PRIMARY KEY,
               email TEXT NOT NULL,
               created_at INTEGER NOT NULL, expires_at INTEGER NOT NULL, used_at INTEGER))",
          "CREATE INDEX portal_signup_tokens_email ON portal_signup_tokens (email, created_at)",
      },
      {}});
}

namespace {
// The office's history entry of a change to one portal grant, written in the change's transaction.
void logGrantChange(ServiceContext &ctx, const OfficeScope &scope, qint64 id, const QString &action, const QString &description) {
  // Re-reads the grant, so it must run after the grant row exists and in the same transaction. The
  // label is "case number · stored e-mail", and the link opens the grant page of that case.
  const auto g = ctx.store.row(QStringLiteral("SELECT g.case_id, g.client_email, k.case_number FROM portal_grants g JOIN cases k ON k.id = g.case_id WHERE g.id = ?"), {id});
  activity::record(ctx, scope, {action, QStringLiteral("PORTAL_GRANT"), id, g->value("caseNumber").toString() + QStringLiteral(" · ") + g->value("clientEmail").toString(),
                                description, QStringLiteral("/app/portal-grants?caseId=%1").arg(g->value("caseId").toInteger())});
}
}  // namespace

// Office routes need an office scope with the grant-manager right and case visibility. Portal
// routes need a verified portal account, and each grant-scoped one goes through requireOpenGrant
// first. Sign-up and verify need no login.
void registerPortalRoutes(Router &router, ServiceContext &ctx) {
  // ---- office ----
  router.get("/norvak/client-portal-grants", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    requireGrantManager(scope);
    // The manager check comes first, so an unauthorised caller gets 403 before the caseId is even
    // parsed.
    const qint64 caseId = queryId(request, QStringLiteral("caseId"));
    if (!hearings::caseAccess(ctx, scope, caseId)) throw api::notFound(QStringLiteral("Dava bulunamadı."));
    QJsonArray out;
    for (const QJsonValue &v : ctx.store.rows(QLatin1String(kGrantSelect) + QStringLiteral("WHERE g.organization_id = ? AND g.case_id = ? "
                                                                                           "ORDER BY g.created_at DESC, g.id DESC LIMIT ?"),
                                              {scope.organizationId, caseId, kMaxGrantsListed}))
      out.append(officeGrantJson(ctx, v.toObject()));
    return api::ok(out);
  });

  // The body is validated and fingerprinted before the transaction. The replay lookup, case and
  // client checks, pinning, insert and history entry then run inside it.
  router.post("/norvak/client-portal-grants", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    requireGrantManager(scope);
    const QJsonObject body = api::bodyObject(request);
    const qint64 caseId = positiveId(body.value("caseId"), QStringLiteral("Paylaşılacak dosyayı seçin."));
    const qint64 clientId = positiveId(body.value("clientId"), QStringLiteral("Erişim verilecek müvekkili seçin."));
    const QList<qint64> documentIds = documentIdList(body.value("documentIds"));
    QString expiresAt;
    if (const QJsonValue e = body.value("expiresAt"); !e.isUndefined() && !e.isNull()) {
      // A non-string expiry is refused with the same message as a past one. An accepted one is
      // rewritten by isoUtc, so equal instants hash and compare alike.
      const auto instant = e.isString() ? norvak::core::parseInstant(e.toString()) : std::nullopt;
      if (!instant || *instant <= ctx.now()) throw validation(QStringLiteral("Erişim bitiş tarihi bugünden sonra olmalıdır."));
      expiresAt = api::isoUtc(*instant);
    }
    // An empty key turns idempotency off; keys over 200 characters get 400.
    const QString key = api::textField(body, "idempotencyKey");
    if (key.size() > 200) throw api::badRequest(QStringLiteral("İşlem anahtarı çok uzun."), QStringLiteral("INVALID_IDEMPOTENCY_KEY"));
    QStringList idTexts;
    for (qint64 id : documentIds) idTexts << QString::number(id);
    // Fingerprint of the normalised request. For case 12, client 4, documents [5, 3, 5] and no
    // expiry, the input is "12|4|3,5|". The same request listing [3, 5] therefore hashes
    // identically.
    const QString requestHash = crypto::sha256Hex(QStringLiteral("%1|%2|%3|%4").arg(caseId).arg(clientId).arg(idTexts.join(u','), expiresAt).toUtf8());

    return ctx.store.transaction([&] {
      // The same reviewed request sent again (an answer lost on the way) finds the grant it made.
      if (!key.isEmpty()) {
        // The lookup uses the same three columns as the unique index. A different hash means the
        // key was reused for other content (409). A match returns the earlier grant with 200 and
        // Idempotent-Replayed, in its current state, even if it has since been revoked. The case
        // and client checks below are not repeated for a replay.
        if (const auto earlier = ctx.store.row(QStringLiteral("SELECT id, request_hash FROM portal_grants WHERE organization_id = ? AND issued_by = ? AND idem_key = ?"),
                                               {scope.organizationId, scope.user.id, key})) {
          if (earlier->value("requestHash").toString() != requestHash)
            throw api::conflict(QStringLiteral("Bu işlem anahtarı farklı içerikli bir istek için kullanılmış."), QStringLiteral("IDEMPOTENCY_KEY_REUSED"));
          HttpResponse r = api::ok(officeGrantJson(ctx, requireOfficeGrant(ctx, scope, earlier->value("id").toInteger())),
                                   QStringLiteral("Dosya paylaşımı açıldı."));
          r.setHeader("Idempotent-Replayed", "true");
          return r;
        }
      }
      // Creating a grant needs edit rights on the case, not just visibility.
      requireEditableCase(ctx, scope, caseId);
      // The client must be in this office and linked to the case through case_clients. The address
      // is normalised as in kGrantSelect, so the new grant starts ACTIVE.
      const auto client = ctx.store.row(QStringLiteral("SELECT c.id, LOWER(TRIM(COALESCE(c.email, ''))) AS email FROM clients c "
                                                       "JOIN case_clients cc ON cc.client_id = c.id AND cc.case_id = ? WHERE c.id = ? AND c.organization_id = ?"),
                                        {caseId, clientId, scope.organizationId});
      if (!client) throw validation(QStringLiteral("Müvekkil bu dosyaya bağlı değil."));
      const QString email = client->value("email").toString();
      if (email.isEmpty())
        throw api::badRequest(QStringLiteral("Müvekkil kaydında e-posta adresi yok. Portal erişimi için önce müvekkilin e-posta adresini ekleyin."),
                              QStringLiteral("CLIENT_EMAIL_MISSING"));
      // Pinning runs before the grant row is written, so an unshareable document throws before any
      // insert.
      const QList<PinnedDocument> pinned = pinDocuments(ctx, scope.organizationId, caseId, clientId, documentIds);
      const QString now = ctx.nowIso();
      // client_email records the address at creation; later checks use the card's current address
      // and show this one only as a fallback.
      const qint64 id = ctx.store.insert(QStringLiteral(
          "INSERT INTO portal_grants (organization_id, case_id, client_id, client_email, issued_by, idem_key, request_hash, created_at, expires_at, updated_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
          {scope.organizationId, caseId, clientId, email, scope.user.id, key.isEmpty() ? QVariant() : QVariant(key), requestHash, now,
           expiresAt.isEmpty() ? QVariant() : QVariant(expiresAt), now});
      storeDocuments(ctx, id, pinned);
      logGrantChange(ctx, scope, id, QStringLiteral("created"), QStringLiteral("Dosya paylaşımı açıldı."));
      // Re-reads through requireOfficeGrant so a new grant has the same shape as list entries,
      // answered with 201.
      return api::ok(officeGrantJson(ctx, requireOfficeGrant(ctx, scope, id)), QStringLiteral("Dosya paylaşımı açıldı."), 201);
    });
  });

  // Replaces the grant's document set. Only ACTIVE grants on cases the member may edit can change;
  // revoked, expired or orphaned grants get 409.
  router.put("/norvak/client-portal-grants/{id}/documents", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    requireGrantManager(scope);
    const qint64 id = api::idParam(request);
    const QList<qint64> documentIds = documentIdList(api::bodyObject(request).value("documentIds"));
    return ctx.store.transaction([&] {
      const QJsonObject g = requireOfficeGrant(ctx, scope, id);
      requireEditableCase(ctx, scope, g.value("caseId").toInteger());
      if (grantState(ctx, g).status != QLatin1String("ACTIVE"))
        throw api::conflict(QStringLiteral("Yalnız etkin paylaşımların belgeleri değiştirilebilir."), QStringLiteral("GRANT_NOT_ACTIVE"));
      // Documents already shared stay pinned to their shared version; only new ones are read now.
      QSet<qint64> already;
      for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT document_id FROM portal_grant_documents WHERE grant_id = ?"), {id}))
        already.insert(v.toObject().value("documentId").toInteger());
      QList<qint64> fresh;
      for (qint64 d : documentIds)
        if (!already.contains(d)) fresh << d;
      QList<PinnedDocument> all = pinDocuments(ctx, scope.organizationId, g.value("caseId").toInteger(), g.value("clientId").toInteger(), fresh);
      for (qint64 d : documentIds)
        if (already.contains(d)) all << PinnedDocument{d, {}, {}, {}, {}, 0};
      storeDocuments(ctx, id, all);
      // Only the timestamp changes on the grant row; the set itself lives in
      // portal_grant_documents.
      ctx.store.exec(QStringLiteral("UPDATE portal_grants SET updated_at = ? WHERE id = ?"), {ctx.nowIso(), id});
      logGrantChange(ctx, scope, id, QStringLiteral("updated"), QStringLiteral("Paylaşılan belgeler değişti."));
      return api::ok(officeGrantJson(ctx, requireOfficeGrant(ctx, scope, id)), QStringLiteral("Belge paylaşımı kaydedildi."));
    });
  });

  // Checks run outside the transaction. The update matches only while revoked_at is NULL, so a
  // second revoke changes nothing and logs nothing, yet still answers 200 with the grant. An
  // expired grant can also be revoked.
  router.post("/norvak/client-portal-grants/{id}/revoke", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    requireGrantManager(scope);
    const qint64 id = api::idParam(request);
    const QJsonObject g = requireOfficeGrant(ctx, scope, id);
    requireEditableCase(ctx, scope, g.value("caseId").toInteger());
    ctx.store.transaction([&] {
      if (ctx.store.exec(QStringLiteral("UPDATE portal_grants SET revoked_at = ?, revoked_by = ?, updated_at = ? WHERE id = ? AND revoked_at IS NULL"),
                         {ctx.nowIso(), scope.user.id, ctx.nowIso(), id}).numRowsAffected() == 1)
        logGrantChange(ctx, scope, id, QStringLiteral("revoked"), QStringLiteral("Dosya paylaşımı kapatıldı."));
    });
    return api::ok(officeGrantJson(ctx, requireOfficeGrant(ctx, scope, id)), QStringLiteral("Dosya paylaşımı kapatıldı."));
  });

  // Paged at 25 per page by default and 100 at most. The count and the page use the same joins and
  // office filter, so the total matches the pages. Messages stay readable here after the grant
  // closes.
  router.get("/norvak/client-portal-grants/{id}/messages", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    requireGrantManager(scope);
    const qint64 id = api::idParam(request);
    requireOfficeGrant(ctx, scope, id);
    const api::PageRequest page = api::pageRequest(request, 25, 100);
    const qint64 total = ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM portal_grant_messages gm JOIN portal_messages p ON p.id = gm.message_id "
                                                         "WHERE gm.grant_id = ? AND p.organization_id = ?"),
                                          {id, scope.organizationId});
    QJsonArray items;
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT p.id, p.body_text, p.created_at FROM portal_grant_messages gm JOIN portal_messages p ON p.id = gm.message_id "
                                                             "WHERE gm.grant_id = ? AND p.organization_id = ? ORDER BY p.created_at DESC, p.id DESC LIMIT ? OFFSET ?"),
                                              {id, scope.organizationId, page.limit, page.offset()}))
      items.append(messageJson(v.toObject()));
    return api::okPage(items, api::pageMeta(total, page));
  });

  // ---- portal accounts ----
  router.post("/portal/auth/sign-up", [&ctx](HttpRequest &request) {
    const QJsonObject body = api::bodyObject(request);
    // The request is checked in order: address shape, an ACTIVE grant, no office account and the
    // hourly limit. Any failure returns the same answer without sending a link, and the response
    // is identical whether or not a link went out.
    const QString email = api::textField(body, "email", true, QStringLiteral("E-posta")).toLower();
    // One answer for every address: whether a grant or an account exists is never told.
    const QString answer = QStringLiteral("Adres bir dosya paylaşımıyla eşleşiyorsa doğrulama bağlantısı gönderildi. Bağlantı 1 saat geçerlidir.");
    // An address over 254 characters or without '@' ends here silently, with the same answer.
    if (email.size() > 254 || !email.contains(u'@')) return api::done(answer);
    const qint64 now = ctx.nowSeconds();
    bool shared = false;
    // Candidates are matched on the card's current address with revocation filtered in SQL;
    // grantState then drops expired, orphaned and closed-office grants.
    for (const QJsonValue &v : ctx.store.rows(QLatin1String(kGrantSelect) + QStringLiteral("WHERE LOWER(TRIM(c.email)) = ? AND g.revoked_at IS NULL"), {email}))
      shared = shared || grantState(ctx, v.toObject()).status == QLatin1String("ACTIVE");
    // An existing PORTAL account still gets a link, which lets it verify again and set a new
    // password; an office account never does.
    const auto account = ctx.store.row(QStringLiteral("SELECT account_audience FROM users WHERE email = ?"), {email});
    const bool officeAccount = account && account->value("accountAudience").toString() != QLatin1String("PORTAL");
    const bool throttled = ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM portal_signup_tokens WHERE email = ? AND created_at > ?"),
                                            {email, now - 3600}) >= kSignUpLinksPerHour;
    if (!shared || officeAccount || throttled) return api::done(answer);
    // Only the hash is stored, so the raw token exists only in the mailed link.
    const QString token = crypto::randomToken(32);
    ctx.store.exec(QStringLiteral("INSERT INTO portal_signup_tokens (token_hash, email, created_at, expires_at) VALUES (?, ?, ?, ?)"),
                   {crypto::sha256Hex(token.toUtf8()), email, now, now + kSignUpLinkSeconds});
    const QString link = ctx.siteOrigin + QStringLiteral("/portal/dogrula?token=") + token;
    ctx.sendToOutbox(QStringLiteral("EMAIL"), email, QStringLiteral("Norvak müvekkil portalı: e-posta doğrulama"),
                     QStringLiteral("Merhaba,\n\nMüvekkil portalı hesabınızı açmak ve şifrenizi belirlemek için aşağıdaki bağlantıyı kullanın. "
                                    "Bağlantı 1 saat geçerlidir.\n\n%1\n\nBu isteği siz yapmadıysanız bu mesajı yok sayabilirsiniz.")
                         .arg(link),
                     QStringLiteral("portal-signup"));
    return api::done(answer);
  });

  // The password is checked before the token is looked up, so a weak password leaves the link
  // unused. Token lookup, account write and marking used happen in one transaction.
  router.post("/portal/auth/verify", [&ctx](HttpRequest &request) {
    const QJsonObject body = api::bodyObject(request);
    const QString token = api::textField(body, "token");
    const QJsonValue passwordValue = body.value("password");
    if (!passwordValue.isString() || !passwordAllowed(passwordValue.toString()))
      throw validation(QStringLiteral("Şifre 8-128 karakter olmalı; büyük ve küçük harf içermelidir."));
    const ApiError invalid(400, QStringLiteral("Doğrulama bağlantısı geçersiz veya süresi dolmuş. Yeni bağlantı isteyin."),
                           QStringLiteral("INVALID_VERIFICATION_TOKEN"));
    if (token.isEmpty()) throw invalid;
    const QString hash = crypto::sha256Hex(token.toUtf8());
    return ctx.store.transaction([&] {
      const auto row = ctx.store.row(QStringLiteral("SELECT email, expires_at, used_at FROM portal_signup_tokens WHERE token_hash = ?"), {hash});
      // An unknown, already used, or expired token gets the same 400; an unused token reads
      // used_at as 0, and expiry is reached when expires_at equals now.
      if (!row || row->value("usedAt").toInteger() != 0 || row->value("expiresAt").toInteger() <= ctx.nowSeconds()) throw invalid;
      const QString email = row->value("email").toString();
      const auto account = ctx.store.row(QStringLiteral("SELECT id, account_audience FROM users WHERE email = ?"), {email});
      // An office account created for this address after the link was sent makes the link invalid
      // instead of being overwritten.
      if (account && account->value("accountAudience").toString() != QLatin1String("PORTAL")) throw invalid;
      const QString passwordHash = crypto::hashPassword(passwordValue.toString(), ctx.config.passwordIterations);
      // An existing portal account gets the new password and the verified flag; otherwise a PORTAL
      // user is created with empty names.
      if (account)
        ctx.store.exec(QStringLiteral("UPDATE users SET password_hash = ?, email_verified = 1, updated_at = ? WHERE id = ?"),
                       {passwordHash, ctx.nowIso(), account->value("id").toInteger()});
      else
        ctx.store.insert(QStringLiteral("INSERT INTO users (email, name, surname, password_hash, account_audience, email_verified, created_at, updated_at) "
                                        "VALUES (?, '', '', ?, 'PORTAL', 1, ?, ?)"),
                         {email, passwordHash, ctx.nowIso(), ctx.nowIso()});
      // Marks every unused token of the address, so other outstanding links die with this one.
      ctx.store.exec(QStringLiteral("UPDATE portal_signup_tokens SET used_at = ? WHERE email = ? AND used_at IS NULL"), {ctx.nowSeconds(), email});
      return api::done(QStringLiteral("E-posta adresiniz doğrulandı. Şifrenizle portala giriş yapabilirsiniz."));
    });
  });

  router.get("/portal/grants", [&ctx](HttpRequest &request) {
    const PortalUser user = requirePortalUser(ctx, request);
    QJsonArray out;
    // Revoked and expired grants are fetched too and then dropped by grantState, so the list holds
    // only grants usable now.
    for (const QJsonValue &v : ctx.store.rows(QLatin1String(kGrantSelect) + QStringLiteral("WHERE LOWER(TRIM(c.email)) = ? ORDER BY g.created_at DESC, g.id DESC"),
                                              {user.email})) {
      const QJsonObject g = v.toObject();
      if (grantState(ctx, g).status == QLatin1String("ACTIVE")) out.append(portalGrantSummary(g));
    }
    return api::ok(out);
  });

  router.get("/portal/grants/{id}", [&ctx](HttpRequest &request) {
    const PortalUser user = requirePortalUser(ctx, request);
    const QJsonObject g = requireOpenGrant(ctx, user, api::idParam(request));
    QJsonObject out = portalGrantSummary(g);
    // Only what an approver released to this client about this case.
    QJsonArray notifications;
    // Scoped to the grant's office, client and case. Only approved notifications outside the
    // DRAFT, PENDING_APPROVAL and CANCELLED states count, newest 100 by approval time.
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral(
             "SELECT id, title, body_text, approved_at FROM notification_events WHERE organization_id = ? AND client_id = ? AND case_id = ? "
             "AND approved_at IS NOT NULL AND status NOT IN ('DRAFT', 'PENDING_APPROVAL', 'CANCELLED') ORDER BY approved_at DESC, id DESC LIMIT 100"),
             {g.value("organizationId").toInteger(), g.value("clientId").toInteger(), g.value("caseId").toInteger()})) {
      const QJsonObject r = v.toObject();
      notifications.append(QJsonObject{{"id", r.value("id")}, {"title", r.value("title")}, {"bodyText", r.value("bodyText")}, {"approvedAt", r.value("approvedAt")}});
    }
    out.insert("notifications", notifications);
    const auto next = hearings::nextHearing(ctx, g.value("caseId").toInteger());
    // JSON null when the case has no next hearing.
    out.insert("nextHearing", next ? QJsonValue(QJsonObject{{"scheduledAt", next->value("scheduledAt")},
                                                            {"status", next->value("status")},
                                                            {"location", next->value("location")},
                                                            {"title", next->value("title")}})
                                   : QJsonValue());
    // The pinned list as shared, with titles as they were when each document was pinned.
    out.insert("documents", sharedDocuments(ctx, g.value("id").toInteger()));
    return api::ok(out);
  });

  router.get("/portal/grants/{id}/documents/{documentId}/content", [&ctx](HttpRequest &request) {
    const PortalUser user = requirePortalUser(ctx, request);
    const QJsonObject g = requireOpenGrant(ctx, user, api::idParam(request));
    // The document must be pinned in this very grant; a document of the same case not shared here
    // gets 404.
    const auto d = ctx.store.row(QStringLiteral("SELECT storage_name, content_sha256, file_name FROM portal_grant_documents WHERE grant_id = ? AND document_id = ?"),
                                 {g.value("id").toInteger(), api::idParam(request, QStringLiteral("documentId"))});
    if (!d) throw api::notFound(QStringLiteral("Belge bu paylaşımda yok."));
    QFile file(QDir(documentsDir(ctx)).filePath(d->value("storageName").toString()));
    // The file is read and hashed on every download. An unreadable file gives empty bytes and
    // falls into the 410 below.
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // Only the version that was shared ever leaves.
    if (bytes.isEmpty() || crypto::sha256Hex(bytes) != d->value("contentSha256").toString())
      throw ApiError(410, QStringLiteral("Paylaşılan belge sürümü artık mevcut değil."), QStringLiteral("DOCUMENT_VERSION_GONE"));
    HttpResponse r;
    r.body = bytes;
    // Sent as a generic attachment with no file name and no caching.
    r.contentType = "application/octet-stream";
    r.setHeader("Content-Disposition", "attachment");
    r.setHeader("Cache-Control", "no-store");
    return r;
  });

  router.get("/portal/grants/{id}/messages", [&ctx](HttpRequest &request) {
    const PortalUser user = requirePortalUser(ctx, request);
    const QJsonObject g = requireOpenGrant(ctx, user, api::idParam(request));
    // Only messages that came through this grant, newest 100, with no paging.
    QJsonArray items;
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT p.id, p.body_text, p.created_at FROM portal_grant_messages gm JOIN portal_messages p ON p.id = gm.message_id "
                                                             "WHERE gm.grant_id = ? ORDER BY p.created_at DESC, p.id DESC LIMIT 100"),
                                              {g.value("id").toInteger()}))
      items.append(messageJson(v.toObject()));
    return api::ok(items);
  });

  router.post("/portal/grants/{id}/messages", [&ctx](HttpRequest &request) {
    const PortalUser user = requirePortalUser(ctx, request);
    const QJsonObject body = api::bodyObject(request);
    const QJsonValue text = body.value("bodyText");
    // The body is checked before the grant, so a malformed message to a closed grant gets 400
    // rather than 404.
    if (!text.isString() || text.toString().trimmed().isEmpty()) throw validation(QStringLiteral("Mesaj boş olamaz."));
    // Line breaks are the client's: only the ends are trimmed.
    const QString message = text.toString().trimmed();
    if (message.size() > kMaxMessage) throw validation(QStringLiteral("Mesaj en fazla %1 karakter olabilir.").arg(kMaxMessage));
    const QJsonObject g = requireOpenGrant(ctx, user, api::idParam(request));
    // The message and its grant link are written together. The reply re-reads the stored row, so
    // its createdAt is the stored value.
    const qint64 id = ctx.store.transaction([&] {
      const qint64 messageId = ctx.store.insert(QStringLiteral("INSERT INTO portal_messages (organization_id, client_id, case_id, body_text, status, created_at) "
                                                               "VALUES (?, ?, ?, ?, 'RECEIVED', ?)"),
                                                {g.value("organizationId").toInteger(), g.value("clientId").toInteger(), g.value("caseId").toInteger(), message, ctx.nowIso()});
      ctx.store.exec(QStringLiteral("INSERT INTO portal_grant_messages (message_id, grant_id) VALUES (?, ?)"), {messageId, g.value("id").toInteger()});
      return messageId;
    });
    return api::ok(messageJson(*ctx.store.row(QStringLiteral("SELECT id, body_text, created_at FROM portal_messages WHERE id = ?"), {id})),
                   QStringLiteral("Mesajınız büroya iletildi."), 201);
  });
}

// Resolves seed keys to ids by office slug and user e-mail. Each grant's case and client are
// picked by position in id order within the office, so "case": 0 means the office's first case.
// Grants whose office, case, client or issuer cannot be resolved are skipped. All times count back
// from now.
void seedPortal(ServiceContext &ctx, const QJsonObject &seed) {
  const QJsonObject portal = seed.value("portal").toObject();
  if (portal.isEmpty()) return;
  QHash<QString, qint64> offices, users;
  for (const QJsonValue &v : seed.value("organizations").toArray())
    offices.insert(v.toObject().value("key").toString(),
                   ctx.store.scalar(QStringLiteral("SELECT id FROM organizations WHERE slug = ?"), {v.toObject().value("slug").toString()}));
  for (const QJsonValue &v : seed.value("users").toArray())
    users.insert(v.toObject().value("key").toString(),
                 ctx.store.scalar(QStringLiteral("SELECT id FROM users WHERE email = ?"), {v.toObject().value("email").toString().toLower()}));
  const QDateTime now = ctx.now();
  ctx.store.transaction([&] {
    for (const QJsonValue &v : portal.value("grants").toArray()) {
      const QJsonObject g = v.toObject();
      const qint64 organizationId = offices.value(g.value("office").toString());
      // A missing key resolves to 0 from QHash::value and skips the grant.
      if (!organizationId) continue;
      const qint64 caseId = ctx.store.scalar(QStringLiteral("SELECT id FROM cases WHERE organization_id = ? ORDER BY id LIMIT 1 OFFSET ?"),
                                             {organizationId, g.value("case").toInt()});
      const qint64 clientId = ctx.store.scalar(QStringLiteral("SELECT id FROM clients WHERE organization_id = ? ORDER BY id LIMIT 1 OFFSET ?"),
                                               {organizationId, g.value("client").toInt()});
      const qint64 issuer = users.value(g.value("issuedBy").toString());
      if (!caseId || !clientId || !issuer) continue;
      QString email = ctx.store.row(QStringLiteral("SELECT LOWER(TRIM(COALESCE(email, ''))) AS email FROM clients WHERE id = ?"), {clientId})->value("email").toString();
      // formerEmail gives a grant an address when the card has none, so it reads as
      // CLIENT_EMAIL_MISSING.
      if (email.isEmpty()) email = g.value("formerEmail").toString();
      const QString createdAt = api::isoUtc(now.addDays(-g.value("daysAgo").toInteger()));
      const qint64 id = ctx.store.insert(QStringLiteral(
          "INSERT INTO portal_grants (organization_id, case_id, client_id, client_email, issued_by, created_at, expires_at, revoked_at, revoked_by, updated_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
          {organizationId, caseId, clientId, email, issuer, createdAt,
           g.contains("expiredDaysAgo") ? QVariant(api::isoUtc(now.addDays(-g.value("expiredDaysAgo").toInteger()))) : QVariant(),
           g.contains("revokedDaysAgo") ? QVariant(api::isoUtc(now.addDays(-g.value("revokedDaysAgo").toInteger()))) : QVariant(),
           g.contains("revokedDaysAgo") ? QVariant(issuer) : QVariant(), createdAt});
      // Shares every document linked to the client in the case, without the analysis check the
      // office route applies. Documents whose file cannot be opened are skipped, and each is
      // pinned with its current digest and the grant's creation time.
      if (g.value("shareDocuments").toBool()) {
        for (const QJsonValue &d : ctx.store.rows(QStringLiteral("SELECT d.id, d.title, d.file_name, d.size_bytes, d.storage_name FROM documents d "
                                                                 "JOIN document_clients dc ON dc.document_id = d.id AND dc.client_id = ? WHERE d.case_id = ? ORDER BY d.id"),
                                                  {clientId, caseId})) {
          const QJsonObject doc = d.toObject();
          QFile file(QDir(documentsDir(ctx)).filePath(doc.value("storageName").toString()));
          if (!file.open(QIODevice::ReadOnly)) continue;
          ctx.store.exec(QStringLiteral("INSERT INTO portal_grant_documents (grant_id, document_id, title, file_name, size_bytes, storage_name, content_sha256, shared_at) "
                                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                         {id, doc.value("id").toInteger(), doc.value("title").toString().isEmpty() ? doc.value("fileName").toString() : doc.value("title").toString(),
                          doc.value("fileName").toString(), doc.value("sizeBytes").toInteger(), doc.value("storageName").toString(),
                          crypto::sha256Hex(file.readAll()), createdAt});
        }
      }
      for (const QJsonValue &m : g.value("messages").toArray()) {
        const qint64 messageId = ctx.store.insert(
            QStringLiteral("INSERT INTO portal_messages (organization_id, client_id, case_id, body_text, status, created_at) VALUES (?, ?, ?, ?, 'RECEIVED', ?)"),
            {organizationId, clientId, caseId, m.toObject().value("bodyText").toString(),
             api::isoUtc(now.addDays(-m.toObject().value("daysAgo").toInteger()).addSecs(-3600))});
        ctx.store.exec(QStringLiteral("INSERT INTO portal_grant_messages (message_id, grant_id) VALUES (?, ?)"), {messageId, id});
      }
    }
    const QString email = portal.value("account").toObject().value("email").toString().toLower();
    // The configured seed password wins over the seed file's default. Without an address or a
    // password, or if the address already has a user, no portal account is made.
    const QString password = ctx.config.seedPassword.isEmpty() ? seed.value("defaultPassword").toString() : ctx.config.seedPassword;
    if (!email.isEmpty() && !password.isEmpty() && !ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM users WHERE email = ?"), {email}))
      ctx.store.insert(QStringLiteral("INSERT INTO users (email, name, surname, password_hash, account_audience, email_verified, created_at, updated_at) "
                                      "VALUES (?, '', '', ?, 'PORTAL', 1, ?, ?)"),
                       {email, crypto::hashPassword(password, ctx.config.passwordIterations), ctx.nowIso(), ctx.nowIso()});
  });
}
