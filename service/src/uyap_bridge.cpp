/*
 * Links a browser extension to an office and receives the data it imports. Managers who are signed
 * in create one-time pairing codes, list the office's connected browsers and revoke them. The
 * extension exchanges a code for a "Bridge" credential and then sends heartbeats, opens import
 * sessions, uploads typed record batches, finalizes them and uploads document contents. Every
 * extension call passes through bridgeCall (header checks, one-use nonce), then requireConnection
 * (credential, expiry, the pairer is still a manager), then withConnectionIdempotency (stored
 * answers for repeats), before its handler runs. Codes and credentials are stored only as SHA-256
 * hashes. A static page and its script are also served, and a fixed set of their API calls is
 * forwarded.
 */
#include "activity.h"
#include "uyap_bridge.h"

#include "api.h"
#include "crypto.h"
#include "multipart.h"
#include "uyap_imports.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

using namespace uyap_bridge;

namespace {

// The office-side routes sit under kClientBase. The extension's routes sit under kBridgeBase,
// which also carries the "/v1" protocol prefix.
const QString kClientBase = QStringLiteral("/norvak/integrations/uyap");
const QString kBridgeBase = QStringLiteral("/v1/norvak/integrations/uyap");

// Every pattern is anchored at both ends, so the whole value must fit the character set and
// length. For example, a request id of 7 characters, or one containing "+", is refused.
const QRegularExpression kRequestIdRe(QStringLiteral("^[A-Za-z0-9_-]{8,96}$"));
const QRegularExpression kNonceRe(QStringLiteral("^[A-Za-z0-9_-]{16,128}$"));
const QRegularExpression kTokenRe(QStringLiteral("^[A-Za-z0-9._~-]{16,240}$"));
const QRegularExpression kInstallationRe(QStringLiteral("^[A-Za-z0-9_-]{16,96}$"));
const QRegularExpression kIdempotencyRe(QStringLiteral("^[A-Za-z0-9._:-]{1,200}$"));
// The only health states a heartbeat may report. Any other string gets INVALID_HEALTH_STATUS.
const QStringList kHealthValues{QStringLiteral("READY"), QStringLiteral("UYAP_TAB_MISSING"),
                                QStringLiteral("AUTH_REQUIRED"), QStringLiteral("ERROR")};

bool matches(const QRegularExpression &re, const QString &text) { return re.match(text).hasMatch(); }

// Failures of the extension's calls carry their code both at the top and as error.code, where the
// extension looks for it.
HttpResponse bridgeFailure(int status, const QString &message, const QString &code) {
  // api::failure's body is parsed again, given an "error" object holding the same code, and
  // written back compactly. Status and headers stay as api::failure set them.
  HttpResponse r = api::failure(status, message, code);
  QJsonObject body = QJsonDocument::fromJson(r.body).object();
  body.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}});
  r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
  return r;
}

// Thrown inside handlers. bridgeCall catches it and turns it into bridgeFailure's envelope.
ApiError bridgeError(int status, const QString &message, const QString &code) { return ApiError(status, message, code); }

// Pairing codes and credentials are looked up by this digest of the presented value, so the tables
// never hold the values themselves.
QString hashText(const QByteArray &secret) { return crypto::sha256Hex(secret); }

QString isoFromSeconds(qint64 seconds) {
  return api::isoUtc(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC));
}

// rowId is the connection's primary key. row holds the columns of kConnectionColumns, with keys in
// camel case as the code reads them.
struct Connection {
  qint64 rowId = 0;
  QJsonObject row;
};

// The connection as the extension and the office's managers see it; an ACTIVE one whose credential
// has run out is shown as EXPIRED.
QJsonObject connectionJson(const ServiceContext &ctx, const QJsonObject &row) {
  // The stored status can still be ACTIVE after expiry, because requireConnection marks rows only
  // when a call arrives. The answer therefore works out EXPIRED from tokenExpiresAt itself.
  QString status = row.value("status").toString();
  const qint64 expires = row.value("tokenExpiresAt").toInteger();
  if (status == QLatin1String("ACTIVE") && expires <= ctx.nowSeconds()) status = QStringLiteral("EXPIRED");
  // Columns that were never set are shown as JSON null rather than as their raw stored value.
  const QJsonValue health = row.value("lastHealthStatus").isString() ? row.value("lastHealthStatus") : QJsonValue();
  const QJsonValue seen = row.value("lastSeenAt").isString() ? row.value("lastSeenAt") : QJsonValue();
  const QJsonValue sync = row.value("lastSyncAt").isString() ? row.value("lastSyncAt") : QJsonValue();
  // tokenExpiresAt and expiresAt carry the same instant under both names.
  return QJsonObject{{"id", row.value("publicId")},
                     {"browserInstanceId", row.value("browserInstanceId")},
                     {"extensionVersion", row.value("extensionVersion")},
                     {"protocolVersion", row.value("protocolVersion")},
                     {"status", status},
                     {"tokenExpiresAt", isoFromSeconds(expires)},
                     {"expiresAt", isoFromSeconds(expires)},
                     {"lastSeenAt", seen},
                     {"lastSyncAt", sync},
                     {"lastHealthStatus", health},
                     {"createdAt", row.value("createdAt")}};
}

// Every query that feeds connectionJson or requireConnection selects these columns. A field added
// to the answer must also be added here.
const QString kConnectionColumns = QStringLiteral(
    "id, public_id, organization_id, user_id, browser_instance_id, extension_version, protocol_version, status, "
    "token_expires_at, last_seen_at, last_sync_at, last_health_status, created_at");

// Checks of every extension call before anything else is read: protocol version, request id,
// timestamp window, body hash over the exact bytes received, and a nonce never seen before.
void verifySignedHeaders(ServiceContext &ctx, const HttpRequest &request) {
  // Runs before any credential or body is read, so even the pairing exchange must carry valid
  // headers. The protocol header must be exactly "1" after trimming.
  if (request.header("x-bridge-protocol-version").trimmed() != "1")
    throw bridgeError(400, QStringLiteral("Bridge protokol sürümü desteklenmiyor."), QStringLiteral("UNSUPPORTED_PROTOCOL_VERSION"));
  if (!matches(kRequestIdRe, QString::fromLatin1(request.header("x-bridge-request-id"))))
    throw bridgeError(400, QStringLiteral("Bridge istek kimliği geçersiz."), QStringLiteral("INVALID_BRIDGE_REQUEST_ID"));
  const QDateTime sent = QDateTime::fromString(QString::fromLatin1(request.header("x-bridge-timestamp")), Qt::ISODateWithMs);
  // The gap is taken as an absolute value, so clocks that run ahead are refused as well as clocks
  // that lag. A missing or unparsable timestamp is refused too.
  if (!sent.isValid() || qAbs(sent.toSecsSinceEpoch() - ctx.nowSeconds()) > kTimestampWindowSeconds)
    throw bridgeError(400, QStringLiteral("İstek zamanı geçerli aralığın dışında. Bilgisayarın saatini kontrol edin."),
                      QStringLiteral("BRIDGE_TIMESTAMP_OUT_OF_WINDOW"));
  // The digest covers the exact bytes received, as base64url SHA-256. The comparison takes
  // constant time.
  const QByteArray expected = crypto::base64Url(crypto::sha256(request.body));
  if (!crypto::constantTimeEquals(expected, request.header("x-bridge-body-sha256").trimmed()))
    throw bridgeError(400, QStringLiteral("İstek içeriği imzasıyla uyuşmuyor."), QStringLiteral("BODY_HASH_MISMATCH"));
  const QString nonce = QString::fromLatin1(request.header("x-bridge-nonce"));
  if (!matches(kNonceRe, nonce))
    throw bridgeError(400, QStringLiteral("Bridge isteğinin tek kullanımlık değeri geçersiz."), QStringLiteral("INVALID_BRIDGE_NONCE"));
  // A nonce is remembered for twice the window, longer than any timestamp it could travel with.
  ctx.store.exec(QStringLiteral("DELETE FROM uyap_bridge_nonces WHERE seen_at < ?"),
                 {ctx.nowSeconds() - 2 * kTimestampWindowSeconds});
  // The nonce is stored before the credential is checked and before the handler runs, so it is
  // used up even when the call later fails. A retry must carry a new nonce.
  if (ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM uyap_bridge_nonces WHERE nonce = ?"), {nonce}) > 0)
    throw bridgeError(409, QStringLiteral("Bu istek daha önce alındı."), QStringLiteral("BRIDGE_NONCE_REUSED"));
  ctx.store.exec(QStringLiteral("INSERT INTO uyap_bridge_nonces (nonce, seen_at) VALUES (?, ?)"), {nonce, ctx.nowSeconds()});
}

// The connection of the "Bridge" credential; 401 when there is none, or it is revoked or expired.
Connection requireConnection(ServiceContext &ctx, const HttpRequest &request) {
  const QByteArray header = request.header("authorization");
  if (!header.startsWith("Bridge ")) throw api::unauthorized(QStringLiteral("Bridge bağlantısı bulunamadı."));
  // Drops the 7-character "Bridge " prefix. An empty credential, or one longer than 512 bytes,
  // gets the same answer as an unknown one.
  const QByteArray credential = header.mid(7).trimmed();
  if (credential.isEmpty() || credential.size() > 512) throw api::unauthorized(QStringLiteral("Bridge bağlantısı bulunamadı."));
  const auto row = ctx.store.row(QStringLiteral("SELECT %1 FROM uyap_bridge_connections WHERE credential_hash = ?").arg(kConnectionColumns),
                                 {hashText(credential)});
  if (!row) throw api::unauthorized(QStringLiteral("Bridge bağlantısı bulunamadı."));
  // Covers both REVOKED and a stored EXPIRED status.
  if (row->value("status").toString() != QLatin1String("ACTIVE"))
    throw api::unauthorized(QStringLiteral("Bu tarayıcının bağlantısı kaldırılmış."));
  // A credential counts as expired at the second it expires (<=).
  if (row->value("tokenExpiresAt").toInteger() <= ctx.nowSeconds()) {
    // Marking it is bookkeeping: a read answered on a worker may find the store busy with a write,
    // and the expiry time alone already refuses the credential next time.
    try {
      ctx.store.exec(QStringLiteral("UPDATE uyap_bridge_connections SET status = 'EXPIRED' WHERE id = ?"), {row->value("id").toInteger()});
    } catch (const StoreError &e) {
      qWarning().noquote() << "norvak-service: marking an expired bridge connection failed:" << e.what();
    }
    throw api::unauthorized(QStringLiteral("Bridge bağlantısının süresi doldu."));
  }
  // The browser acts for the manager who paired it: once that person has left the office or is no
  // longer one of its managers, the browser may send nothing more into the office.
  AuthUser owner;
  // Only the id is filled in: officeFor needs just the pairer's identity to find their current
  // membership of the stored office.
  owner.id = row->value("userId").toInteger();
  const auto scope = ctx.officeFor(owner, row->value("organizationId").toInteger());
  if (!scope || !scope->manager())
    throw api::unauthorized(QStringLiteral("Bu tarayıcıyı bağlayan kullanıcı artık büronun yöneticisi değil."));
  // Hands the handler both the row id, which keys replies and sessions, and the row, which
  // supplies the office and the pairer.
  return Connection{row->value("id").toInteger(), *row};
}

// A repeated call with the same "Idempotency-Key" and the same bytes gets the first answer; the
// same key with other bytes is refused. Kept per connection.
HttpResponse withConnectionIdempotency(ServiceContext &ctx, const HttpRequest &request, const Connection &connection,
                                       const std::function<HttpResponse()> &handler) {
  const QString key = QString::fromLatin1(request.header("idempotency-key").trimmed());
  // Without a key the handler just runs, and nothing is recorded.
  if (key.isEmpty()) return handler();
  if (!matches(kIdempotencyRe, key))
    throw bridgeError(400, QStringLiteral("İşlem anahtarı geçersiz."), QStringLiteral("INVALID_IDEMPOTENCY_KEY"));
  // A form is compared by what it says (fields, file digests): every attempt of the extension
  // encodes the same form under a new boundary, and a lost answer must not turn into a refusal.
  const QByteArray form = isMultipart(request) ? multipartFingerprint(request) : QByteArray();
  // Method, path and content are hashed together. For a heartbeat the input is "POST <path>\n"
  // followed by the JSON bytes. For a form it is "form\n" followed by multipartFingerprint, so a
  // retry under a new boundary still matches.
  const QString fingerprint =
      crypto::sha256Hex(request.method + ' ' + request.path.toUtf8() + '\n' + (form.isEmpty() ? request.body : "form\n" + form));
  // Keys are scoped per connection: two browsers may use the same key without conflict.
  const auto stored = ctx.store.row(QStringLiteral(
      "SELECT request_hash, status, body FROM uyap_bridge_replies WHERE connection_id = ? AND idempotency_key = ?"),
      {connection.rowId, key});
  if (stored) {
    if (stored->value("requestHash").toString() != fingerprint)
      throw bridgeError(409, QStringLiteral("Bu işlem anahtarı farklı içerikli bir istek için kullanılmış."),
                        QStringLiteral("IDEMPOTENCY_KEY_REUSED"));
    // Only status and body were stored, so the replay carries those plus Idempotent-Replayed, and
    // none of the first answer's other headers.
    HttpResponse replay;
    replay.status = int(stored->value("status").toInteger());
    replay.body = stored->value("body").toString().toUtf8();
    replay.setHeader("Idempotent-Replayed", "true");
    return replay;
  }
  HttpResponse response = handler();
  // Only answers the handler returns are stored. An ApiError it throws bypasses this line, and so
  // do 5xx, 401 and 429 answers, so a retry under the same key runs the handler again. INSERT OR
  // IGNORE keeps a row written first by a parallel call.
  if (response.status < 500 && response.status != 401 && response.status != 429) {
    ctx.store.exec(QStringLiteral(
        "INSERT OR IGNORE INTO uyap_bridge_replies (connection_id, idempotency_key, request_hash, status, body, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?)"),
        {connection.rowId, key, fingerprint, response.status, QString::fromUtf8(response.body), ctx.nowIso()});
  }
  return response;
}

// Every extension call: its own envelope for failures, signed headers checked first.
Router::Handler bridgeCall(ServiceContext &ctx, std::function<HttpResponse(HttpRequest &)> body) {
  // ctx is captured by reference, so the context must outlive the router. The handler body is
  // moved into the closure.
  return [&ctx, body = std::move(body)](HttpRequest &request) {
    try {
      verifySignedHeaders(ctx, request);
      return body(request);
    } catch (const ApiError &e) {
      // Only ApiError is turned into the envelope here. An error without a code gets one made from
      // its status, for example 404 becomes "HTTP_404".
      return bridgeFailure(e.status, e.message, e.code.isEmpty() ? QStringLiteral("HTTP_%1").arg(e.status) : e.code);
    }
  };
}

OfficeScope requireManager(ServiceContext &ctx, const HttpRequest &request) {
  // requireOffice resolves the signed-in user's office first. Only then is the manager check made.
  OfficeScope scope = ctx.requireOffice(request);
  if (!scope.manager())
    throw api::forbidden(QStringLiteral("UYAP Bridge bağlantılarını yalnız büro yöneticileri yönetebilir."));
  return scope;
}

QJsonObject requireJsonBody(const HttpRequest &request) {
  return api::bodyObject(request);
}

// For example, "ubc_" followed by randomToken(18). These public ids are what appear in URLs and
// answers, never the row ids.
QString newPublicId(const QString &prefix) { return prefix + crypto::randomToken(18); }

// Turns a one-time pairing code into a connection and a new credential. The fields are checked
// outside the transaction, and all reads and writes run inside one.
HttpResponse exchangePairing(ServiceContext &ctx, HttpRequest &request) {
  const QJsonObject body = requireJsonBody(request);
  const QString token = body.value("pairingToken").toString();
  const QString instance = body.value("browserInstanceId").toString();
  const QString version = body.value("extensionVersion").toString();
  if (!matches(kTokenRe, token))
    throw bridgeError(400, QStringLiteral("Bağlantı kodu geçersiz."), QStringLiteral("INVALID_PAIRING_TOKEN"));
  if (!matches(kInstallationRe, instance))
    throw bridgeError(400, QStringLiteral("Tarayıcı kimliği geçersiz."), QStringLiteral("INVALID_BROWSER_INSTANCE"));
  if (version.isEmpty() || version.size() > 32 || body.value("protocolVersion").toInt(-1) != 1)
    throw bridgeError(400, QStringLiteral("Eklenti sürümü geçersiz."), QStringLiteral("UNSUPPORTED_PROTOCOL_VERSION"));

  return ctx.store.transaction([&]() -> HttpResponse {
    const auto pairing = ctx.store.row(QStringLiteral(
        "SELECT id, organization_id, user_id, expires_at, used_at, browser_instance_id, connection_id "
        "FROM uyap_pairing_tokens WHERE token_hash = ?"), {hashText(token.toUtf8())});
    // A code that is unknown and one that has expired get the same answer. An expired code fails
    // here even on a retry that the usedAt branch would otherwise have accepted.
    if (!pairing || pairing->value("expiresAt").toInteger() <= ctx.nowSeconds())
      throw bridgeError(400, QStringLiteral("Bağlantı kodu geçersiz veya süresi dolmuş. Norvak’dan yeni kod alın."),
                        QStringLiteral("PAIRING_TOKEN_INVALID"));
    const qint64 organizationId = pairing->value("organizationId").toInteger();
    const qint64 userId = pairing->value("userId").toInteger();
    // The raw credential exists only in this answer. The store keeps its hash and its expiry, now
    // + kCredentialSeconds.
    const QByteArray credential = "nbt_" + crypto::randomToken(32).toLatin1();
    const qint64 expires = ctx.nowSeconds() + kCredentialSeconds;
    qint64 connectionRow = 0;

    // A used code carries a text used_at.
    if (!pairing->value("usedAt").isNull() && pairing->value("usedAt").isString()) {
      // The same code from the same browser again: its first answer was lost. The connection stays
      // the same; only a new credential is issued, so the one nobody received is worthless.
      const qint64 previous = pairing->value("connectionId").toInteger();
      const bool sameBrowser = pairing->value("browserInstanceId").toString() == instance;
      const auto existing = ctx.store.row(QStringLiteral("SELECT status FROM uyap_bridge_connections WHERE id = ?"), {previous});
      if (!sameBrowser || !existing || existing->value("status").toString() != QLatin1String("ACTIVE"))
        throw bridgeError(409, QStringLiteral("Bu bağlantı kodu daha önce kullanılmış. Norvak’dan yeni kod alın."),
                          QStringLiteral("PAIRING_TOKEN_USED"));
      // Replacing credential_hash means the credential from the lost answer no longer matches any
      // row.
      ctx.store.exec(QStringLiteral("UPDATE uyap_bridge_connections SET credential_hash = ?, token_expires_at = ?, "
                                    "extension_version = ?, last_seen_at = ? WHERE id = ?"),
                     {hashText(credential), expires, version, ctx.nowIso(), previous});
      connectionRow = previous;
    } else {
      // Pairing this browser again replaces its earlier connection in the office.
      ctx.store.exec(QStringLiteral("UPDATE uyap_bridge_connections SET status = 'REVOKED', revoked_at = ? "
                                    "WHERE organization_id = ? AND browser_instance_id = ? AND status = 'ACTIVE'"),
                     {ctx.nowIso(), organizationId, instance});
      // Every new connection records protocol version 1 and the code's office and user, not the
      // identity of whoever runs the browser.
      connectionRow = ctx.store.insert(QStringLiteral(
          "INSERT INTO uyap_bridge_connections (public_id, organization_id, user_id, browser_instance_id, extension_version, "
          "protocol_version, credential_hash, status, token_expires_at, last_seen_at, created_at) "
          "VALUES (?, ?, ?, ?, ?, 1, ?, 'ACTIVE', ?, ?, ?)"),
          {newPublicId(QStringLiteral("ubc_")), organizationId, userId, instance, version, hashText(credential), expires,
           ctx.nowIso(), ctx.nowIso()});
      // Recording the browser and the connection on the code is what lets a later retry take the
      // branch above.
      ctx.store.exec(QStringLiteral("UPDATE uyap_pairing_tokens SET used_at = ?, browser_instance_id = ?, connection_id = ? WHERE id = ?"),
                     {ctx.nowIso(), instance, connectionRow, pairing->value("id").toInteger()});
    }
    const auto row = ctx.store.row(QStringLiteral("SELECT %1 FROM uyap_bridge_connections WHERE id = ?").arg(kConnectionColumns),
                                   {connectionRow});
    const auto user = ctx.store.row(QStringLiteral("SELECT name, surname FROM users WHERE id = ?"), {userId});
    const auto office = ctx.store.row(QStringLiteral("SELECT name FROM organizations WHERE id = ?"), {organizationId});
    // Name and surname are joined and trimmed, so "Ada" with an empty surname gives "Ada". A
    // missing user or office gives empty strings, not a failure.
    const QString displayName = user ? QStringList{user->value("name").toString(), user->value("surname").toString()}
                                           .join(u' ').trimmed()
                                     : QString();
    return api::ok(QJsonObject{{"bridgeToken", QString::fromLatin1(credential)},
                               {"connection", connectionJson(ctx, *row)},
                               {"account", QJsonObject{{"userDisplayName", displayName},
                                                       {"organizationName", office ? office->value("name").toString() : QString()}}}},
                   QStringLiteral("Tarayıcı Norvak hesabına bağlandı."));
  });
}

// requireConnection has already refused revoked and expired credentials, so the connection
// returned here reads as ACTIVE unless the stored row says otherwise.
HttpResponse heartbeat(ServiceContext &ctx, HttpRequest &request, const Connection &connection) {
  const QJsonObject body = requireJsonBody(request);
  const QString health = body.value("healthStatus").toString();
  const QString version = body.value("extensionVersion").toString();
  // The same version and protocol rules as the pairing exchange apply, so the stored
  // extension_version is updated only to a value that passed them.
  if (!kHealthValues.contains(health))
    throw bridgeError(400, QStringLiteral("Bridge durum bilgisi geçersiz."), QStringLiteral("INVALID_HEALTH_STATUS"));
  if (version.isEmpty() || version.size() > 32 || body.value("protocolVersion").toInt(-1) != 1)
    throw bridgeError(400, QStringLiteral("Eklenti sürümü geçersiz."), QStringLiteral("UNSUPPORTED_PROTOCOL_VERSION"));
  ctx.store.exec(QStringLiteral("UPDATE uyap_bridge_connections SET last_seen_at = ?, last_health_status = ?, extension_version = ? WHERE id = ?"),
                 {ctx.nowIso(), health, version, connection.rowId});
  const auto row = ctx.store.row(QStringLiteral("SELECT %1 FROM uyap_bridge_connections WHERE id = ?").arg(kConnectionColumns),
                                 {connection.rowId});
  return api::ok(QJsonObject{{"connection", connectionJson(ctx, *row)}});
}

QJsonObject sessionJson(const QJsonObject &row) {
  // counts is stored as JSON text. Text that does not parse as an object comes back as an empty
  // object.
  const QJsonObject counts = QJsonDocument::fromJson(row.value("counts").toString().toUtf8()).object();
  return QJsonObject{{"id", row.value("publicId")},
                     {"mode", row.value("mode")},
                     {"status", row.value("status")},
                     {"adapterVersion", row.value("adapterVersion")},
                     {"payloadSchemaVersion", row.value("payloadSchemaVersion")},
                     {"counts", counts},
                     {"createdAt", row.value("createdAt")},
                     {"updatedAt", row.value("updatedAt")}};
}

// Opens an import session tied to this connection and to the office and user stored on it. The
// session starts RECEIVING with every count at zero.
HttpResponse createImportSession(ServiceContext &ctx, HttpRequest &request, const Connection &connection) {
  const QJsonObject body = requireJsonBody(request);
  const QString mode = body.value("mode").toString();
  const QString adapter = body.value("adapterVersion").toString();
  if (mode != QLatin1String("INITIAL") && mode != QLatin1String("DELTA"))
    throw bridgeError(400, QStringLiteral("Aktarım türü geçersiz."), QStringLiteral("INVALID_IMPORT_MODE"));
  // The length limit of 80 applies to the untrimmed text. Only the emptiness test ignores
  // surrounding spaces.
  if (adapter.trimmed().isEmpty() || adapter.size() > 80)
    throw bridgeError(400, QStringLiteral("Okuyucu sürümü geçersiz."), QStringLiteral("INVALID_ADAPTER_VERSION"));
  if (body.value("payloadSchemaVersion").toInt(-1) != 1)
    throw bridgeError(400, QStringLiteral("Aktarım biçimi desteklenmiyor."), QStringLiteral("UNSUPPORTED_PAYLOAD_SCHEMA"));
  const QJsonObject counts{{"clients", 0}, {"cases", 0}, {"events", 0}, {"review", 0},
                           {"errors", 0},  {"selected", 0}, {"committed", 0}};
  const qint64 id = ctx.store.insert(QStringLiteral(
      "INSERT INTO uyap_import_sessions (public_id, organization_id, user_id, connection_id, mode, status, adapter_version, "
      "payload_schema_version, counts, created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'RECEIVING', ?, 1, ?, ?, ?)"),
      {newPublicId(QStringLiteral("uis_")), connection.row.value("organizationId").toInteger(),
       connection.row.value("userId").toInteger(), connection.rowId, mode, adapter,
       QString::fromUtf8(QJsonDocument(counts).toJson(QJsonDocument::Compact)), ctx.nowIso(), ctx.nowIso()});
  // last_sync_at marks when a session was opened, not when its data arrived.
  ctx.store.exec(QStringLiteral("UPDATE uyap_bridge_connections SET last_sync_at = ? WHERE id = ?"), {ctx.nowIso(), connection.rowId});
  const auto row = ctx.store.row(QStringLiteral(
      "SELECT public_id, mode, status, adapter_version, payload_schema_version, counts, created_at, updated_at "
      "FROM uyap_import_sessions WHERE id = ?"), {id});
  // Answers 201 with the same shape as sessionJson gives everywhere else.
  return api::ok(sessionJson(*row), QStringLiteral("Aktarım oturumu açıldı."), 201);
}

// ---- uploads of an import: typed batches, finalization, staged and granted contents ----

const QStringList kBatchRoutes{QStringLiteral("clients"), QStringLiteral("cases"), QStringLiteral("parties"),
                               QStringLiteral("hearings"), QStringLiteral("documents")};
// Batch ids of 6 to 160 characters from the same set as request ids.
const QRegularExpression kBatchIdRe(QStringLiteral("^[A-Za-z0-9_-]{6,160}$"));
// A batch holds at most 128 KiB of records as the extension measures it (with a short placeholder
// id); its real id may add up to 160 characters.
constexpr qint64 kMaxBatchBodyBytes = 128 * 1024 + 1024;
// One document of at most 8 MiB plus the form around it.
constexpr qint64 kMaxContentBodyBytes = uyap_imports::kMaxContentBytes + 64 * 1024;

// The session named in the path when this very connection opened it; another browser of the same
// office cannot add to it (404, as for a session that does not exist).
QJsonObject ownSession(ServiceContext &ctx, const HttpRequest &request, const Connection &connection) {
  // The connection id is part of the lookup, so a session id from another browser, even in the
  // same office, is treated like one that does not exist.
  const auto row = ctx.store.row(QStringLiteral(
      "SELECT id, public_id, adapter_version, payload_schema_version FROM uyap_import_sessions "
      "WHERE public_id = ? AND connection_id = ?"),
      {request.params.value(QStringLiteral("sessionId")), connection.rowId});
  if (!row) throw bridgeError(404, QStringLiteral("Aktarım oturumu bulunamadı."), QStringLiteral("IMPORT_SESSION_NOT_FOUND"));
  return *row;
}

HttpResponse uploadBatch(ServiceContext &ctx, HttpRequest &request, const Connection &connection, const QString &route) {
  // The session is checked before the body is parsed, so a wrong session answers 404 even if the
  // body is also invalid.
  const QJsonObject session = ownSession(ctx, request, connection);
  const QJsonObject body = requireJsonBody(request);
  const QString batchId = body.value("batchId").toString();
  if (!matches(kBatchIdRe, batchId))
    throw bridgeError(400, QStringLiteral("Aktarım paketinin kimliği geçersiz."), QStringLiteral("INVALID_BATCH_ID"));
  const QJsonValue items = body.value("items");
  // An items value that is missing or not an array fails here as well as an empty or oversized
  // one, for example 0 items, or kMaxBatchRecords + 1.
  if (!items.isArray() || items.toArray().isEmpty() || items.toArray().size() > uyap_imports::kMaxBatchRecords)
    throw bridgeError(400, QStringLiteral("Bir aktarım paketi 1 ile %1 kayıt arasında olmalıdır.").arg(uyap_imports::kMaxBatchRecords),
                      QStringLiteral("INVALID_BATCH"));
  // The record type comes from the route, not from the body. batchId is only checked here and
  // echoed in the answer.
  const uyap_imports::IngestReceipt receipt =
      uyap_imports::ingestRecords(ctx, session.value("id").toInteger(), route, items.toArray());
  return api::ok(QJsonObject{{"sessionId", session.value("publicId")},
                             {"batchId", batchId},
                             {"accepted", receipt.accepted},
                             {"replayed", receipt.replayed},
                             {"reviewRequired", receipt.reviewRequired}},
                 QStringLiteral("Kayıtlar alındı."));
}

// The extension accepts four states of a finalized session; the review's own steps are reported
// as the review being under way, a committed session as completed.
QString finalizedStatus(const QString &status) {
  // For example, INGESTING becomes PREVIEW_READY and COMMITTED becomes COMPLETED. Any status not
  // named here is reported as REVIEWING.
  if (status == QLatin1String("PREVIEW_READY") || status == QLatin1String("REVIEWING") || status == QLatin1String("PARTIAL") ||
      status == QLatin1String("COMPLETED"))
    return status;
  if (status == QLatin1String("COMMITTED")) return QStringLiteral("COMPLETED");
  if (status == QLatin1String("RECEIVING") || status == QLatin1String("INGESTING")) return QStringLiteral("PREVIEW_READY");
  return QStringLiteral("REVIEWING");
}

HttpResponse finalizeUpload(ServiceContext &ctx, HttpRequest &request, const Connection &connection) {
  const QJsonObject session = ownSession(ctx, request, connection);
  const QJsonObject body = requireJsonBody(request);
  const QJsonValue expected = body.value("expectedRecordCount");
  const double value = expected.toDouble(-1);
  // The count must be a JSON number that is whole and within 1 to kMaxSessionRecords. 12.5 fails
  // because qint64 gives 12 and 12 ≠ 12.5, and the string "12" fails isDouble.
  if (!expected.isDouble() || value != double(qint64(value)) || value < 1 || value > uyap_imports::kMaxSessionRecords)
    throw bridgeError(400, QStringLiteral("Beklenen kayıt sayısı geçersiz."), QStringLiteral("INVALID_RECORD_COUNT"));
  QJsonObject answer = uyap_imports::finalizeSession(ctx, session.value("id").toInteger(), qint64(value));
  // Only the status field is remapped. The rest of finalizeSession's answer is passed on
  // unchanged.
  answer.insert("status", finalizedStatus(answer.value("status").toString()));
  answer.insert("adapterVersion", session.value("adapterVersion"));
  answer.insert("payloadSchemaVersion", session.value("payloadSchemaVersion"));
  return api::ok(answer, QStringLiteral("Aktarım incelemeye hazır."));
}

// field holds the single text value of the form (an external id or a grant token) and file holds
// the uploaded bytes.
struct ContentForm {
  QString field;
  QByteArray file;
};

// A form of exactly one text field and one PDF/UDF file of at most 8 MiB.
ContentForm readContentForm(const HttpRequest &request, const QByteArray &fieldName) {
  if (!isMultipart(request))
    throw bridgeError(415, QStringLiteral("Belge içeriği form olarak gönderilmelidir."), QStringLiteral("UNSUPPORTED_MEDIA_TYPE"));
  // Parsing stops after two parts, and the text field may hold at most 1024 bytes.
  MultipartLimits limits;
  limits.maxParts = 2;
  limits.maxFieldBytes = 1024;
  ContentForm form;
  bool haveField = false, haveFile = false;
  for (const MultipartPart &part : parseMultipart(request, limits)) {
    // Each accepted name is taken once. A second part of either kind, or any other name, makes the
    // whole form fail.
    if (part.name == fieldName && !part.isFile && !haveField) {
      form.field = QString::fromUtf8(part.data);
      haveField = true;
    } else if (part.name == "file" && part.isFile && !haveFile) {
      form.file = part.data;
      haveFile = true;
    } else {
      throw bridgeError(400, QStringLiteral("Belge formu beklenmeyen bir alan içeriyor."), QStringLiteral("INVALID_CONTENT_FORM"));
    }
  }
  // The text field must also be 1 to 240 characters long, checked after decoding.
  if (!haveField || !haveFile || form.field.isEmpty() || form.field.size() > 240)
    throw bridgeError(400, QStringLiteral("Belge formu eksik."), QStringLiteral("INVALID_CONTENT_FORM"));
  // The size check answers 413 for empty content as well as for oversized content.
  if (form.file.isEmpty() || form.file.size() > uyap_imports::kMaxContentBytes)
    throw bridgeError(413, QStringLiteral("Belge içeriği 1 bayt ile 8 MB arasında olmalıdır."), QStringLiteral("DOCUMENT_CONTENT_TOO_LARGE"));
  return form;
}

HttpResponse stageUpload(ServiceContext &ctx, HttpRequest &request, const Connection &connection) {
  const QJsonObject session = ownSession(ctx, request, connection);
  // The record is named in the form's externalId field. Unlike grantedUpload, no grant is needed,
  // but the session must belong to this connection.
  const ContentForm form = readContentForm(request, "externalId");
  const uyap_imports::StageResult result = uyap_imports::stageContent(ctx, session.value("id").toInteger(), form.field, form.file);
  return api::ok(QJsonObject{{"recordId", result.recordId}, {"status", result.status}, {"replayed", result.replayed}},
                 QStringLiteral("Belge içeriği alındı."));
}

// Content a lawyer asked for from the review: any browser of the office may bring it, with a grant
// that is unexpired, names this record and belongs to this office. The upload spends the grant; the
// same bytes again (an answer that got lost) get the same document.
HttpResponse grantedUpload(ServiceContext &ctx, HttpRequest &request, const Connection &connection) {
  const ContentForm form = readContentForm(request, "grantToken");
  // Token hash, office, session and record must all match in a single row, so a valid grant sent
  // for another record or office is refused with the same 403 as an unknown token.
  const auto grant = ctx.store.row(QStringLiteral(
      "SELECT g.id, g.item_id, g.expires_at, g.revoked_at, g.spent_sha256, i.public_id FROM uyap_content_grants g "
      "JOIN uyap_import_sessions s ON s.id = g.session_id JOIN uyap_import_items i ON i.id = g.item_id "
      "WHERE g.token_hash = ? AND g.organization_id = ? AND s.public_id = ? AND i.public_id = ?"),
      {crypto::sha256Hex(form.field.toUtf8()), connection.row.value("organizationId").toInteger(),
       request.params.value(QStringLiteral("sessionId")), request.params.value(QStringLiteral("recordId"))});
  if (!grant)
    throw bridgeError(403, QStringLiteral("Belge aktarım izni bu evrak için geçerli değil."), QStringLiteral("DOCUMENT_GRANT_INVALID"));
  const QString digest = crypto::sha256Hex(form.file);
  const QJsonObject document{{"id", grant->value("publicId")}};
  // Being spent is checked before revocation and expiry, so resending the exact bytes that spent a
  // grant still succeeds after it expires or is revoked. Different bytes get 409.
  if (grant->value("spentSha256").isString()) {
    if (grant->value("spentSha256").toString() == digest)
      return api::ok(QJsonObject{{"document", document}, {"replayed", true}}, QStringLiteral("Belge içeriği daha önce alındı."));
    throw bridgeError(409, QStringLiteral("Bu belge aktarım izni kullanıldı."), QStringLiteral("DOCUMENT_GRANT_USED"));
  }
  if (!grant->value("revokedAt").isNull() && grant->value("revokedAt").isString())
    throw bridgeError(409, QStringLiteral("Bu aktarım Norvak’da kapatılmış."), QStringLiteral("IMPORT_CLOSED"));
  if (grant->value("expiresAt").toInteger() <= ctx.nowSeconds())
    throw bridgeError(403, QStringLiteral("Belge aktarım izninin süresi doldu."), QStringLiteral("DOCUMENT_GRANT_EXPIRED"));
  // The content is staged first. The grant is marked spent with the digest of the bytes only after
  // that call returns.
  uyap_imports::stageItemContent(ctx, grant->value("itemId").toInteger(), form.file);
  ctx.store.exec(QStringLiteral("UPDATE uyap_content_grants SET spent_sha256 = ?, spent_at = ? WHERE id = ?"),
                 {digest, ctx.nowIso(), grant->value("id").toInteger()});
  return api::ok(QJsonObject{{"document", document}, {"replayed", false}}, QStringLiteral("Belge içeriği alındı."));
}

void revokeRow(ServiceContext &ctx, qint64 rowId) {
  // Already revoked rows are left alone, so revoked_at keeps the time of the first revocation. An
  // EXPIRED row still changes to REVOKED.
  ctx.store.exec(QStringLiteral("UPDATE uyap_bridge_connections SET status = 'REVOKED', revoked_at = ? WHERE id = ? AND status <> 'REVOKED'"),
                 {ctx.nowIso(), rowId});
}

}  // namespace

// Defines the tables of connections, pairing codes, nonces, stored replies and import sessions,
// plus the two columns that let a spent content grant be replayed.
void addUyapBridgeMigrations(std::vector<Migration> &list) {
  list.push_back(Migration{
      QStringLiteral("0100-uyap-bridge"),
      {
          R"(CREATE TABLE uyap_bridge_connections (
               id INTEGER PRIMARY KEY,
               public_id TEXT NOT NULL UNIQUE,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               user_id INTEGER NOT NULL REFERENCES users(id),
               browser_instance_id TEXT NOT NULL,
               extension_version TEXT NOT NULL,
               protocol_version INTEGER NOT NULL,
               credential_hash TEXT NOT NULL UNIQUE,
               status TEXT NOT NULL CHECK (status IN ('ACTIVE', 'REVOKED', 'EXPIRED')),
               token_expires_at INTEGER NOT NULL,
               last_seen_at TEXT, last_sync_at TEXT, last_health_status TEXT,
               created_at TEXT NOT NULL, revoked_at TEXT))",
          R"(CREATE INDEX uyap_bridge_connections_office ON uyap_bridge_connections (organization_id, status))",
          R"(CREATE TABLE uyap_pairing_tokens (
               id INTEGER PRIMARY KEY,
               token_hash TEXT NOT NULL UNIQUE,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               user_id INTEGER NOT NULL REFERENCES users(id),
               created_at TEXT NOT NULL,
               expires_at INTEGER NOT NULL,
               used_at TEXT, browser_instance_id TEXT,
               connection_id INTEGER REFERENCES uyap_bridge_connections(id)))",
          R"(CREATE TABLE uyap_bridge_nonces (nonce TEXT PRIMARY KEY, seen_at INTEGER NOT NULL))",
          R"(CREATE TABLE uyap_bridge_replies (
               connection_id INTEGER NOT NULL REFERENCES uyap_bridge_connections(id),
               idempotency_key TEXT NOT NULL,
               request_hash TEXT NOT NULL,
               status INTEGER NOT NULL,
               body TEXT NOT NULL,
               created_at TEXT NOT NULL,
               PRIMARY KEY (connection_id, idempotency_key)))",
          R"(CREATE TABLE uyap_import_sessions (
               id INTEGER PRIMARY KEY,
               public_id TEXT NOT NULL UNIQUE,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               user_id INTEGER NOT NULL REFERENCES users(id),
               connection_id INTEGER NOT NULL REFERENCES uyap_bridge_connections(id),
               mode TEXT NOT NULL, status TEXT NOT NULL,
               adapter_version TEXT NOT NULL,
               payload_schema_version INTEGER NOT NULL,
               counts TEXT NOT NULL,
               created_at TEXT NOT NULL, updated_at TEXT NOT NULL, completed_at TEXT))",
          R"(CREATE INDEX uyap_import_sessions_office ON uyap_import_sessions (organization_id, created_at))",
      },
      {}});
  // A content grant remembers the bytes that spent it, so that a lost answer can be repeated.
  list.push_back(Migration{QStringLiteral("1200-uyap-grant-uploads"),
                           {R"(ALTER TABLE uyap_content_grants ADD COLUMN spent_sha256 TEXT)",
                            R"(ALTER TABLE uyap_content_grants ADD COLUMN spent_at TEXT)"},
                           {}});
}

// Registers the managers' routes, which use the normal signed-in office checks, and the
// extension's routes, each wrapped in the bridge checks. ctx is captured by reference, so it must
// outlive the router.
void registerUyapBridgeRoutes(Router &router, ServiceContext &ctx) {
  // ---- The office's side (signed-in managers) ----
  router.post(kClientBase + QStringLiteral("/pairing-tokens"), [&ctx](HttpRequest &request) {
    // Only managers reach the code below. The raw code is returned once, and only its hash is
    // stored.
    const OfficeScope scope = requireManager(ctx, request);
    const QString token = crypto::randomToken(32);
    const qint64 expires = ctx.nowSeconds() + kPairingTokenSeconds;
    // The code row and its activity entry are written together, so neither exists without the
    // other.
    ctx.store.transaction([&] {
      ctx.store.insert(QStringLiteral("INSERT INTO uyap_pairing_tokens (token_hash, organization_id, user_id, created_at, expires_at) "
                                      "VALUES (?, ?, ?, ?, ?)"),
                       {hashText(token.toUtf8()), scope.organizationId, scope.user.id, ctx.nowIso(), expires});
      activity::record(ctx, scope, {"created", "UYAP_BRIDGE", 0, QStringLiteral("UYAP Bridge bağlantı kodu"), QStringLiteral("Bağlantı kodu oluşturuldu."), {}});
    });
    return api::ok(QJsonObject{{"pairingToken", token}, {"expiresAt", isoFromSeconds(expires)}},
                   QStringLiteral("Bağlantı kodu oluşturuldu."), 201);
  });

  // Lists every connection of the office, revoked and expired ones included, newest first, with
  // ties broken by id.
  router.get(kClientBase + QStringLiteral("/connections"), [&ctx](HttpRequest &request) {
    const OfficeScope scope = requireManager(ctx, request);
    QJsonArray items;
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT %1 FROM uyap_bridge_connections WHERE organization_id = ? "
                                                             "ORDER BY created_at DESC, id DESC").arg(kConnectionColumns),
                                              {scope.organizationId}))
      items.append(connectionJson(ctx, v.toObject()));
    return api::ok(items);
  });

  router.del(kClientBase + QStringLiteral("/connections/{connectionId}"), [&ctx](HttpRequest &request) {
    const OfficeScope scope = requireManager(ctx, request);
    // Looking up by public id and office together means an id from another office answers 404.
    const auto row = ctx.store.row(QStringLiteral("SELECT id FROM uyap_bridge_connections WHERE public_id = ? AND organization_id = ?"),
                                   {request.params.value(QStringLiteral("connectionId")), scope.organizationId});
    if (!row) throw api::notFound(QStringLiteral("Bağlı tarayıcı bulunamadı."));
    ctx.store.transaction([&] {
      revokeRow(ctx, row->value("id").toInteger());
      activity::record(ctx, scope, {"deleted", "UYAP_BRIDGE", row->value("id").toInteger(), QStringLiteral("UYAP Bridge tarayıcı bağlantısı"),
                                    QStringLiteral("Tarayıcı bağlantısı kaldırıldı."), {}});
    });
    // The answer says REVOKED even when the connection was already revoked or expired before this
    // call.
    return api::ok(QJsonObject{{"id", request.params.value(QStringLiteral("connectionId"))}, {"status", QStringLiteral("REVOKED")}},
                   QStringLiteral("Tarayıcı bağlantısı kaldırıldı."));
  });

  // ---- The extension's side ----
  router.post(kBridgeBase + QStringLiteral("/pairing/exchange"),
              bridgeCall(ctx, [&ctx](HttpRequest &request) { return exchangePairing(ctx, request); }));

  router.post(kBridgeBase + QStringLiteral("/heartbeat"), bridgeCall(ctx, [&ctx](HttpRequest &request) {
                const Connection connection = requireConnection(ctx, request);
                return withConnectionIdempotency(ctx, request, connection, [&] { return heartbeat(ctx, request, connection); });
              }));

  router.del(kBridgeBase + QStringLiteral("/connections/current"), bridgeCall(ctx, [&ctx](HttpRequest &request) {
               const Connection connection = requireConnection(ctx, request);
               return withConnectionIdempotency(ctx, request, connection, [&] {
                 // After revocation the credential fails requireConnection. A retry with the same
                 // key therefore gets 401 and never reaches the stored reply.
                 revokeRow(ctx, connection.rowId);
                 return api::ok(QJsonObject{{"revoked", true}}, QStringLiteral("Tarayıcı bağlantısı kaldırıldı."));
               });
             }));

  router.post(kBridgeBase + QStringLiteral("/import-sessions"), bridgeCall(ctx, [&ctx](HttpRequest &request) {
                const Connection connection = requireConnection(ctx, request);
                return withConnectionIdempotency(ctx, request, connection,
                                                 [&] { return createImportSession(ctx, request, connection); });
              }));

  // Wraps a session handler in the same credential and idempotency steps as the calls above,
  // inside bridgeCall's header checks.
  const auto upload = [&ctx](std::function<HttpResponse(HttpRequest &, const Connection &)> handler) {
    return bridgeCall(ctx, [&ctx, handler = std::move(handler)](HttpRequest &request) {
      const Connection connection = requireConnection(ctx, request);
      return withConnectionIdempotency(ctx, request, connection, [&] { return handler(request, connection); });
    });
  };
  // One route for each record type, for example ".../import-sessions/{sessionId}/hearings". The
  // route name is passed on to ingestRecords. Each is capped at kMaxBatchBodyBytes.
  for (const QString &route : kBatchRoutes)
    router.post(kBridgeBase + QStringLiteral("/import-sessions/{sessionId}/") + route,
                upload([&ctx, route](HttpRequest &request, const Connection &c) { return uploadBatch(ctx, request, c, route); }),
                kMaxBatchBodyBytes);
  // No size limit is passed here, so the router's own limit applies.
  router.post(kBridgeBase + QStringLiteral("/import-sessions/{sessionId}/finalize"),
              upload([&ctx](HttpRequest &request, const Connection &c) { return finalizeUpload(ctx, request, c); }));
  router.post(kBridgeBase + QStringLiteral("/import-sessions/{sessionId}/documents/staged-content"),
              upload([&ctx](HttpRequest &request, const Connection &c) { return stageUpload(ctx, request, c); }),
              kMaxContentBodyBytes);
  // The content route needs no session ownership: grantedUpload checks the grant against the
  // office instead.
  router.post(kBridgeBase + QStringLiteral("/import-sessions/{sessionId}/documents/{recordId}/content"),
              upload([&ctx](HttpRequest &request, const Connection &c) { return grantedUpload(ctx, request, c); }),
              kMaxContentBodyBytes);
}

namespace {

// The page has no inline script. It loads bridge-page.js from the same origin, which is all that
// staticText's script-src 'self' allows.
const char kBridgePageHtml[] = R"(<!doctype html>
<html lang="tr">
<head>
<meta charset="utf-8">
<title>UYAP Bridge · Norvak</title>
<script src="/app/uyap-bridge/bridge-page.js" defer></script>
</head>
<body>
<main>
  <p>Kontrollü aktarım</p>
  <h1>Norvak UYAP Bridge</h1>
  <p id="extension-status" role="status">Eklenti aranıyor…</p>
  <form id="sign-in">
    <h2>Norvak hesabınızla giriş yapın</h2>
    <label for="credential">E-posta veya kullanıcı adı</label>
    <input id="credential" name="credential" autocomplete="username" required>
    <label for="password">Şifre</label>
    <input id="password" name="password" type="password" autocomplete="current-password" required>
    <button id="sign-in-button" type="submit">Giriş yap</button>
  </form>
  <section id="connect" hidden>
    <p id="signed-in-as"></p>
    <button id="connect-button" type="button">UYAP Bridge’i Bağla</button>
    <button id="start-import-button" type="button">Aktarımı başlat</button>
    <h2>Bağlı Tarayıcılar</h2>
    <ul id="connections"></ul>
  </section>
  <section id="import-review" hidden>
    <h2>Aktarım incelemesi</h2>
    <p>İçeriği henüz gelmeyen evraklar için UYAP Bridge’den belge içeriği isteyebilirsiniz.</p>
    <ul id="import-documents"></ul>
  </section>
  <p id="result" role="alert"></p>
</main>
</body>
</html>
)";

// The page script talks to the service only through the forwarded /app/uyap-bridge/api/ paths,
// sends no cookies (credentials 'omit'), and keeps the access token in memory. Messages to the
// extension are matched by channel, source and a random request id. Once the connect section
// becomes visible, the connection list and, on an import review path, the document list load one
// time only.
const char kBridgePageScript[] = R"JS('use strict';
// The public site's bridge page: signs a manager in, asks the service for a one-time pairing code and
// hands it to the extension through the page-message protocol. The access token lives only in this
// page's memory.
(() => {
  const CHANNEL = 'NORVAK_UYAP_BRIDGE';
  const FAILED = 'İşlem tamamlanamadı. Lütfen tekrar deneyin.';
  const $ = (id) => document.getElementById(id);
  let accessToken = null;
  let organizationId = null;

  function requestId() {
    const bytes = new Uint8Array(18);
    crypto.getRandomValues(bytes);
    return btoa(String.fromCharCode(...bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  // One envelope to the extension's relay; resolves with its reply, or null when nobody answers.
  function askExtension(type, payload, waitMs) {
    return new Promise((resolve) => {
      const id = requestId();
      const timer = setTimeout(() => { window.removeEventListener('message', onReply); resolve(null); }, waitMs);
      function onReply(event) {
        const data = event.data;
        if (event.source !== window || event.origin !== window.location.origin || !data) return;
        if (data.channel !== CHANNEL || data.source !== 'NORVAK_UYAP_EXTENSION' || data.requestId !== id) return;
        clearTimeout(timer);
        window.removeEventListener('message', onReply);
        resolve(data);
      }
      window.addEventListener('message', onReply);
      const envelope = { channel: CHANNEL, protocolVersion: 1, source: 'NORVAK_WEB_APP', requestId: id, type };
      if (payload !== undefined) envelope.payload = payload;
      window.postMessage(envelope, window.location.origin);
    });
  }

  async function api(method, path, body) {
    const headers = { Accept: 'application/json' };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    if (accessToken) headers.Authorization = 'Bearer ' + accessToken;
    if (organizationId) headers['x-organization-id'] = organizationId;
    const response = await fetch('/app/uyap-bridge/api/' + path, {
      method, headers, body: body === undefined ? undefined : JSON.stringify(body), credentials: 'omit', cache: 'no-store',
    });
    let json = null;
    try { json = await response.json(); } catch { json = null; }
    if (!response.ok || !json || json.success !== true) throw new Error((json && json.message) || FAILED);
    return json.data;
  }

  function show(text) { $('result').textContent = text; }

  async function detect() {
    const reply = await askExtension('DETECT', undefined, 1500);
    $('extension-status').textContent = reply && reply.type === 'STATUS'
      ? (reply.payload.paired ? 'UYAP Bridge bu tarayıcıda kurulu ve bağlı.' : 'UYAP Bridge bu tarayıcıda kurulu.')
      : 'UYAP Bridge eklentisi bu tarayıcıda bulunamadı. Eklentiyi kurup sayfayı yenileyin.';
  }

  $('sign-in').addEventListener('submit', async (event) => {
    event.preventDefault();
    show('');
    $('sign-in-button').disabled = true;
    try {
      const session = await api('POST', 'login', { credential: $('credential').value.trim(), password: $('password').value });
      accessToken = session.accessToken;
      $('password').value = '';
      const memberships = await api('GET', 'memberships');
      const managed = (memberships || []).find((m) => m.isActive !== false && (m.roleKey === 'owner' || m.roleKey === 'managing_lawyer'));
      if (!managed) throw new Error('UYAP Bridge’i yalnız büro sahibi veya yönetici avukat bağlayabilir.');
      organizationId = String(managed.organizationId);
      const user = session.user || {};
      $('signed-in-as').textContent = [[user.name, user.surname].filter(Boolean).join(' '), managed.organization && managed.organization.name]
        .filter(Boolean).join(' · ');
      $('sign-in').hidden = true;
      $('connect').hidden = false;
    } catch (error) {
      accessToken = null;
      show(error.message || FAILED);
    } finally {
      $('sign-in-button').disabled = false;
    }
  });

  $('connect-button').addEventListener('click', async () => {
    show('');
    $('connect-button').disabled = true;
    try {
      const data = await api('POST', 'pairing-tokens', {});
      const code = data && (data.pairingToken || data.pairingCode || data.token || data.code);
      if (!code) throw new Error('UYAP Bridge eşleştirme kodu oluşturulamadı.');
      const reply = await askExtension('PAIR', { pairingToken: code }, 5000);
      if (!reply) throw new Error('UYAP Bridge eklentisi yanıt vermedi. Eklentinin etkin olduğunu kontrol edin.');
      if (reply.type === 'ERROR') throw new Error((reply.payload && reply.payload.message) || FAILED);
      show(reply.payload.actionMessage || 'Bağlantıyı eklentinin penceresinden onaylayın.');
    } catch (error) {
      show(error.message || FAILED);
    } finally {
      $('connect-button').disabled = false;
    }
  });

  // The office's connected browsers, each removable.
  async function loadConnections() {
    const list = $('connections');
    list.replaceChildren();
    const connections = await api('GET', 'connections');
    if (!connections || !connections.length) {
      const empty = document.createElement('li');
      empty.textContent = 'Bağlı tarayıcı yok.';
      list.append(empty);
      return;
    }
    for (const connection of connections) {
      const item = document.createElement('li');
      const label = document.createElement('span');
      label.textContent = connection.browserInstanceId + ' · ' + connection.status;
      item.append(label);
      if (connection.status === 'ACTIVE') {
        const remove = document.createElement('button');
        remove.type = 'button';
        remove.textContent = 'Kaldır';
        remove.setAttribute('aria-label', 'Tarayıcı bağlantısını kaldır: ' + connection.browserInstanceId);
        remove.addEventListener('click', async () => {
          remove.disabled = true;
          try {
            await api('DELETE', 'connections/' + encodeURIComponent(connection.id));
            show('Tarayıcı bağlantısı kaldırıldı.');
            await loadConnections();
          } catch (error) {
            show(error.message || FAILED);
            remove.disabled = false;
          }
        });
        item.append(' ', remove);
      }
      list.append(item);
    }
  }

  // On "/app/uyap-bridge/imports/{id}": the session's documents whose content has not arrived, each
  // with a one-off grant the extension uses to bring just that document.
  const reviewMatch = /^\/app\/uyap-bridge\/imports\/([A-Za-z0-9_-]{8,80})$/.exec(window.location.pathname);
  async function loadImport(sessionId) {
    $('import-review').hidden = false;
    const list = $('import-documents');
    list.replaceChildren();
    const items = await api('GET', 'import-sessions/' + encodeURIComponent(sessionId) + '/items');
    for (const item of items || []) {
      if (item.recordType !== 'DOCUMENT') continue;
      const payload = item.payload || {};
      const row = document.createElement('li');
      const title = document.createElement('span');
      title.textContent = (payload.fileName || 'Evrak') + ' · ' + (payload.caseNumber || '');
      row.append(title);
      if (item.contentState === 'MISSING' && String(payload.externalId || '').startsWith('uyap-ui:')) {
        const ask = document.createElement('button');
        ask.type = 'button';
        ask.textContent = 'Belge içeriğini iste';
        ask.addEventListener('click', async () => {
          ask.disabled = true;
          try {
            const grant = await api('POST', 'import-sessions/' + encodeURIComponent(sessionId) + '/documents/' +
              encodeURIComponent(item.id) + '/content-grants', {});
            const reply = await askExtension('REQUEST_DOCUMENT_CONTENT', {
              sessionId,
              recordId: item.id,
              grant: { recordId: grant.recordId, grantToken: grant.grantToken, expiresAt: grant.expiresAt },
              source: { caseNumber: payload.caseNumber, title: payload.fileName, externalDocumentId: payload.externalId },
            }, 5000);
            if (!reply) throw new Error('UYAP Bridge eklentisi yanıt vermedi. Eklentinin etkin olduğunu kontrol edin.');
            if (reply.type === 'ERROR') throw new Error((reply.payload && reply.payload.message) || FAILED);
            show(reply.payload.actionMessage);
          } catch (error) {
            show(error.message || FAILED);
          } finally {
            ask.disabled = false;
          }
        });
        row.append(' ', ask);
      } else {
        const state = document.createElement('span');
        state.textContent = item.contentState === 'MISSING' ? ' · İçerik yok' : ' · İçerik alındı';
        row.append(state);
      }
      list.append(row);
    }
  }

  $('start-import-button').addEventListener('click', async () => {
    show('');
    const reply = await askExtension('START_IMPORT', undefined, 5000);
    if (!reply) show('UYAP Bridge eklentisi yanıt vermedi. Eklentinin etkin olduğunu kontrol edin.');
    else show(reply.type === 'ERROR' ? (reply.payload && reply.payload.message) || FAILED : reply.payload.actionMessage);
  });

  // Signed in: the lists of this page follow.
  let loaded = false;
  new MutationObserver(() => {
    if ($('connect').hidden || loaded) return;
    loaded = true;
    loadConnections().catch((error) => show(error.message || FAILED));
    if (reviewMatch) loadImport(reviewMatch[1]).catch((error) => show(error.message || FAILED));
  }).observe($('connect'), { attributes: true, attributeFilter: ['hidden'] });

  detect();
})();
)JS";

// Every static answer gets the same headers. default-src 'none' blocks anything not allowed below,
// form-action 'none' stops native form posts (the script calls preventDefault and uses fetch
// instead), and no-store keeps the page out of caches.
HttpResponse staticText(const QByteArray &contentType, const char *text) {
  HttpResponse r;
  r.contentType = contentType;
  r.body = QByteArray(text);
  r.setHeader("Content-Security-Policy",
              "default-src 'none'; script-src 'self'; connect-src 'self'; form-action 'none'; base-uri 'none'; frame-ancestors 'none'");
  r.setHeader("Cache-Control", "no-store");
  r.setHeader("Referrer-Policy", "no-referrer");
  return r;
}

}  // namespace

void registerUyapBridgeSiteRoutes(Router &site, ServiceContext &ctx, const Router &api) {
  Q_UNUSED(ctx);
  // Both page paths serve the same HTML. The script reads the session id from the path itself.
  site.get(QStringLiteral("/app/uyap-bridge"), [](HttpRequest &) { return staticText("text/html; charset=utf-8", kBridgePageHtml); });
  site.get(QStringLiteral("/app/uyap-bridge/imports/{sessionId}"),
           [](HttpRequest &) { return staticText("text/html; charset=utf-8", kBridgePageHtml); });
  site.get(QStringLiteral("/app/uyap-bridge/bridge-page.js"),
           [](HttpRequest &) { return staticText("text/javascript; charset=utf-8", kBridgePageScript); });

  // Exactly the calls the pages make, passed to the API router with only the headers they need
  // (never the site's cookies); a sign-in cookie of the API is not handed to the site. Path ids are
  // carried over only when they have the shape of an id.
  struct Forward {
    // method and sitePath choose the site route, and apiPath is the target, with the same {name}
    // placeholders.
    QByteArray method;
    QString sitePath;
    QString apiPath;
  };
  const QString uyap = QStringLiteral("/api/norvak/integrations/uyap");
  // Only these seven calls exist on the site. For example, DELETE
  // /app/uyap-bridge/api/connections/ubc_x is forwarded to uyap + "/connections/ubc_x".
  const Forward forwards[] = {
      {"POST", QStringLiteral("/app/uyap-bridge/api/login"), QStringLiteral("/api/auth/login")},
      {"GET", QStringLiteral("/app/uyap-bridge/api/memberships"), QStringLiteral("/api/platform-memberships/current")},
      {"POST", QStringLiteral("/app/uyap-bridge/api/pairing-tokens"), uyap + QStringLiteral("/pairing-tokens")},
      {"GET", QStringLiteral("/app/uyap-bridge/api/connections"), uyap + QStringLiteral("/connections")},
      {"DELETE", QStringLiteral("/app/uyap-bridge/api/connections/{connectionId}"), uyap + QStringLiteral("/connections/{connectionId}")},
      {"GET", QStringLiteral("/app/uyap-bridge/api/import-sessions/{sessionId}/items"), uyap + QStringLiteral("/import-sessions/{sessionId}/items")},
      {"POST", QStringLiteral("/app/uyap-bridge/api/import-sessions/{sessionId}/documents/{itemId}/content-grants"),
       uyap + QStringLiteral("/import-sessions/{sessionId}/documents/{itemId}/content-grants")},
  };
  // Up to 160 characters from [A-Za-z0-9_-], so values with "/", "." or "%" cannot change the
  // target path.
  static const QRegularExpression idShape(QStringLiteral("^[A-Za-z0-9_-]{1,160}$"));
  for (const Forward &f : forwards) {
    // api is captured by reference, so the API router must outlive the site router. Method and
    // path are copied into each closure.
    site.add(f.method, f.sitePath, [&api, apiPath = f.apiPath, method = f.method](HttpRequest &request) {
      QString path = apiPath;
      for (auto it = request.params.cbegin(); it != request.params.cend(); ++it) {
        // A path value of the wrong shape answers 404 at once, and nothing is dispatched.
        if (!idShape.match(it.value()).hasMatch()) return api::failure(404, QStringLiteral("Kayıt bulunamadı."), QStringLiteral("NOT_FOUND"));
        path.replace(u'{' + it.key() + u'}', it.value());
      }
      // A new request is built rather than copied, so site cookies and all other headers are left
      // behind.
      HttpRequest forwarded;
      forwarded.method = method;
      forwarded.path = path;
      forwarded.peer = request.peer;
      forwarded.body = request.body;
      for (const QByteArray &name : {QByteArray("content-type"), QByteArray("x-organization-id"), QByteArray("idempotency-key")})
        if (request.headers.contains(name)) forwarded.headers.insert(name, request.headers.value(name));
      const QByteArray auth = request.header("authorization");
      // Only a Bearer authorization is passed on. Any other scheme is dropped, and the API sees an
      // unauthenticated call.
      if (auth.startsWith("Bearer ")) forwarded.headers.insert("authorization", auth);
      // The call is dispatched within the same process; no network hop is made.
      HttpResponse response = api.dispatch(forwarded);
      QList<QPair<QByteArray, QByteArray>> kept;
      // Header names are compared in lower case, so Set-Cookie in any casing is removed.
      for (const auto &header : response.headers)
        if (header.first.toLower() != "set-cookie") kept.append(header);
      response.headers = kept;
      response.setHeader("Cache-Control", "no-store");
      return response;
    });
  }
}
