// UYAP import sessions on the office's side. The extension fills a session through ingestRecords /
// stageContent; the office's managers read it page by page, match clients, commit the records they
// chose and accept staged document contents into cases. Nothing read from UYAP becomes an office
// record before that commit or acceptance. Every query is limited to the caller's office.
//
// Matching and the importance score are fixed rules (a SIMULATION of the hosted service's models):
// clients by the identity number kept from earlier imports, else by e-mail, phone or folded name;
// cases by file number and court; documents by their UYAP identity.
#include "activity.h"
#include "uyap_imports.h"

#include "api.h"
#include "analysis.h"
#include "areas.h"
#include "crypto.h"
#include "documents.h"
#include "idempotency.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

using namespace uyap_imports;

namespace {

// Route prefix for every manager-side route registered in registerUyapImportRoutes except the
// feature-flag evaluation, which sits outside it.
const QString kBase = QStringLiteral("/norvak/integrations/uyap");
// Subdirectory of the configured data directory that holds staged document contents until a lawyer
// accepts them or the session is cancelled. It is reached only through storageDir and stagedPath.
const QString kStagedArea = QStringLiteral("uyap-staged");
// Ids the review pages hand to the extension: letters, digits, "_" and "-", 8 to 80 characters.
const QRegularExpression kWebIdRe(QStringLiteral("^[A-Za-z0-9_-]{8,80}$"));
// Flag keys the evaluation route accepts: an upper-case letter, then 1 to 63 upper-case letters,
// digits or underscores, so 2 to 64 characters. Any other key gets a validation error before the
// table is read.
const QRegularExpression kFlagKeyRe(QStringLiteral("^[A-Z][A-Z0-9_]{1,63}$"));
// Record kinds ingestRecords accepts as its route; any other route is a 404. The seed feeds them
// in this order, so cases are in the session before the parties, hearings and documents that look
// them up through caseFingerprintFor.
const QStringList kRoutes{"clients", "cases", "parties", "hearings", "documents"};
// The index of a type in this list is its commit order in typeOrder: CLIENT 0, CASE 1, PARTY 2,
// HEARING 3, DOCUMENT 4. A type missing from the list gets -1 and sorts first.
const QStringList kRecordTypes{"CLIENT", "CASE", "PARTY", "HEARING", "DOCUMENT"};
// A FAILED or ERROR item stays eligible for another commit only when its error code is one of
// these. INTERNAL_SERVER_ERROR is the code commitSession records for a store error on an item.
const QStringList kRetryableCodes{"SERVICE_UNAVAILABLE", "TIMEOUT", "TOO_MANY_REQUESTS", "INTERNAL_SERVER_ERROR", "RECORD_CHANGED"};
const QString kFeatureOffMessage = QStringLiteral("UYAP Bridge bu çalışma alanında açık değil");
// Reason given for the bridge flag when the office has no flag row, or has a disabled row with an
// empty reason. Other flag keys get a generic reason instead.
const QString kFeatureOffReason =
    QStringLiteral("UYAP Bridge bu büro için henüz açılmadı. Büro yöneticiniz Norvak destek ekibinden etkinleştirilmesini isteyebilir.");
const QString kSessionNotFound = QStringLiteral("Aktarım oturumu bulunamadı.");
const QString kItemNotFound = QStringLiteral("Aktarım kaydı bulunamadı.");

// Every input check in this file answers 400 with the code VALIDATION_ERROR through this helper.
ApiError validation(const QString &message) { return api::badRequest(message, QStringLiteral("VALIDATION_ERROR")); }

// Serialises an object, or else an array, to compact JSON text for a TEXT column. A value that is
// neither is read as an empty array, so it is stored as "[]".
QString jsonText(const QJsonValue &v) {
  if (v.isObject()) return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
  return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
}
// Parses a JSON text column back into an object. Invalid text, a null column or a stored array all
// give an empty object, which callers then read as missing fields.
QJsonObject jsonObject(const QJsonValue &stored) { return QJsonDocument::fromJson(stored.toString().toUtf8()).object(); }
// Empty text is bound as SQL NULL rather than an empty string. The isString checks in the JSON
// builders rely on missing values coming back as something other than a string.
QVariant nullIfEmpty(const QString &t) { return t.isEmpty() ? QVariant() : QVariant(t); }
// Ids of zero, negative ids and missing ids all become JSON null, so a column that was never
// matched is never shown as 0.
QJsonValue idOrNull(const QJsonValue &v) { return v.toInteger() > 0 ? QJsonValue(v.toInteger()) : QJsonValue(); }

// Keeps the first 24 hex digits of the SHA-256 digest, which is 96 bits. That is enough to tell
// the fingerprints of one session apart without storing the folded text itself.
QString shortHash(const QString &text) { return crypto::sha256Hex(text.toUtf8()).left(24); }
// Court and number are folded through api::searchFold, and spaces are removed from the number
// only, joined by "|". officeCasesFor binds the same foldings for court_key and number_key. So "12
// / 345" and "12/345" in the same court give one key.
QString caseKey(const QString &court, const QString &number) { return api::searchFold(court) + u'|' + api::searchFold(number).remove(u' '); }
// A case record sent again with the same court and number gets the same fingerprint. The
// UNIQUE(session_id, fingerprint) rule and the check in ingestRecords then count it as replayed
// instead of adding a row.
QString caseFingerprint(const QString &court, const QString &number) { return QStringLiteral("case-") + shortHash(caseKey(court, number)); }
// Client fingerprints depend on the folded name alone. Within one session, a second client record
// with the same folded name is counted as replayed, and a case's clientName reaches the client
// item through this same value.
QString clientFingerprint(const QString &name) { return QStringLiteral("client-") + shortHash(api::searchFold(name)); }

// ---- feature flags ---------------------------------------------------------------------------------

struct FlagState {
  // True only when the office has a flag row whose enabled column is 1.
  bool enabled = false;
  // Shown to the office when the flag is off. It is empty when the flag is on.
  QString reason;
};

// Reads the office's row for the key. A missing row or an enabled value other than 1 means off,
// whatever else the row holds.
FlagState flagFor(ServiceContext &ctx, qint64 organizationId, const QString &key) {
  const auto row = ctx.store.row(QStringLiteral("SELECT enabled, reason FROM feature_flags WHERE organization_id = ? AND flag_key = ?"),
                                 {organizationId, key});
  if (row && row->value("enabled").toInteger() == 1) return {true, {}};
  // An office-specific reason stored with a disabled flag wins over the built-in texts.
  if (row && !row->value("reason").toString().isEmpty()) return {false, row->value("reason").toString()};
  return {false, key == kFeatureKey ? kFeatureOffReason : QStringLiteral("Bu özellik bu büro için açık değil.")};
}

// ---- access -----------------------------------------------------------------------------------------

// The office's managers only, in an office where the bridge is on, holding every given key.
OfficeScope requireBridge(ServiceContext &ctx, const HttpRequest &request, const QStringList &keys) {
  // The checks run in a fixed order: office membership, then the manager role, then the bridge
  // flag, then each listed permission key. A non-manager therefore gets the role error even where
  // the bridge is off.
  OfficeScope scope = ctx.requireOffice(request);
  if (!scope.manager())
    throw api::forbidden(QStringLiteral("UYAP aktarımlarını yalnız büro sahibi veya yönetici avukat inceleyebilir."));
  // The bridge flag is read anew on every call, so switching it off closes every manager route
  // guarded here at once. bridgeStatus and the flag evaluation do not use this guard.
  if (!featureEnabled(ctx, scope.organizationId)) throw ApiError(403, kFeatureOffMessage, QStringLiteral("FEATURE_DISABLED"));
  for (const QString &key : keys) scope.require(key);
  return scope;
}

// A path id that is not a web id is not looked up at all.
QString webIdParam(const HttpRequest &request, const QString &name, const QString &notFound) {
  // The id is checked against kWebIdRe before any query. Ids that could never have been issued
  // answer with the same 404 as ids that were not found.
  const QString id = request.params.value(name);
  if (!kWebIdRe.match(id).hasMatch()) throw api::notFound(notFound);
  return id;
}

// Column list shared by every session query, so sessionJson always receives the same fields. The
// rows are read back under camel-case keys such as publicId and organizationId.
const char *kSessionColumns =
    "id, public_id, organization_id, user_id, mode, status, counts, failure_message, failure_code, "
    "created_at, updated_at, last_activity_at, completed_at";

// The organization filter makes a session of another office look exactly like a missing one. The
// caller gets a 404, never a 403 that would reveal the session exists.
QJsonObject requireSession(ServiceContext &ctx, const OfficeScope &scope, const HttpRequest &request) {
  const QString id = webIdParam(request, QStringLiteral("sessionId"), kSessionNotFound);
  const auto row = ctx.store.row(QStringLiteral("SELECT %1 FROM uyap_import_sessions WHERE public_id = ? AND organization_id = ?")
                                     .arg(QLatin1String(kSessionColumns)),
                                 {id, scope.organizationId});
  if (!row) throw api::notFound(kSessionNotFound);
  return *row;
}

// Column list shared by every item query. identity_number, staged_name and external_id are read
// for the commit logic, but itemJson never returns them.
const char *kItemColumns =
    "id, public_id, session_id, organization_id, sequence, record_type, fingerprint, status, selected, confidence, error_code, "
    "error_message, duplicate_reason, matched_client_id, matched_case_id, matched_document_id, review_reason, match_confidence, "
    "candidates, content_state, staged_name, staged_sha256, staged_size, relevance_score, important, external_id, case_fingerprint, identity_number, "
    "payload, created_at, updated_at";

// Looks an item up by internal row id with no office filter. Callers pass only row ids they got
// from an office-scoped lookup or from the bridge's own session.
std::optional<QJsonObject> itemByRow(ServiceContext &ctx, qint64 rowId) {
  return ctx.store.row(QStringLiteral("SELECT %1 FROM uyap_import_items WHERE id = ?").arg(QLatin1String(kItemColumns)), {rowId});
}

// The item must belong both to the session in the path and to that session's office. An item id
// from another session gives the same 404 as an unknown id.
QJsonObject requireItem(ServiceContext &ctx, const QJsonObject &session, const HttpRequest &request) {
  const QString id = webIdParam(request, QStringLiteral("itemId"), kItemNotFound);
  const auto row = ctx.store.row(QStringLiteral("SELECT %1 FROM uyap_import_items WHERE public_id = ? AND session_id = ? AND organization_id = ?")
                                     .arg(QLatin1String(kItemColumns)),
                                 {id, session.value("id").toInteger(), session.value("organizationId").toInteger()});
  if (!row) throw api::notFound(kItemNotFound);
  return *row;
}

// ---- item rules -------------------------------------------------------------------------------------

bool retryable(const QString &code) { return kRetryableCodes.contains(code); }

// Whether the item may still be chosen for a commit: not done, not a copy of a record the office
// has (a case that exists stays open so that its new parties, hearings and documents can come in),
// and failed only for a cause that may pass.
bool eligible(const QJsonObject &item) {
  // Examples: a NEW CASE is eligible. A DUPLICATE CASE is eligible, so its new parties and
  // hearings can follow it in. A FAILED item coded TIMEOUT is eligible, while one coded FORBIDDEN
  // is not. A COMMITTED item of any type is not.
  const QString status = item.value("status").toString();
  const QString type = item.value("recordType").toString();
  if (status == QLatin1String("COMMITTED") || status == QLatin1String("SKIPPED")) return false;
  // A document already linked to an office document is never eligible again, whatever its status.
  // The DUPLICATE documents from readRecord fall under this rule.
  if (type == QLatin1String("DOCUMENT") && item.value("matchedDocumentId").toInteger() > 0) return false;
  if (status == QLatin1String("FAILED") || status == QLatin1String("ERROR")) return retryable(item.value("errorCode").toString());
  // Only CASE duplicates stay open. A duplicate document was already refused by the previous
  // check.
  if (status == QLatin1String("DUPLICATE")) return type == QLatin1String("CASE");
  return true;
}

// Builds the review page's view of an item from a stored row. Optional text columns become JSON
// null when they are not strings. The identity number, staged file name and digest are left out of
// the answer.
QJsonObject itemJson(const QJsonObject &row) {
  const QString type = row.value("recordType").toString();
  QJsonObject payload = jsonObject(row.value("payload"));
  QJsonObject out{{"id", row.value("publicId")},
                  {"recordType", type},
                  {"status", row.value("status")},
                  {"selected", row.value("selected").toInteger() == 1},
                  {"eligible", eligible(row)},
                  {"confidence", row.value("confidence").isString() ? row.value("confidence") : QJsonValue()},
                  {"errorCode", row.value("errorCode").isString() ? row.value("errorCode") : QJsonValue()},
                  {"errorMessage", row.value("errorMessage").isString() ? row.value("errorMessage") : QJsonValue()},
                  {"duplicateReason", row.value("duplicateReason").isString() ? row.value("duplicateReason") : QJsonValue()},
                  {"fingerprint", row.value("fingerprint")},
                  {"matchedClientId", idOrNull(row.value("matchedClientId"))},
                  {"matchedCaseId", idOrNull(row.value("matchedCaseId"))},
                  {"matchedDocumentId", idOrNull(row.value("matchedDocumentId"))},
                  {"reviewReason", row.value("reviewReason").isString() ? row.value("reviewReason") : QJsonValue()},
                  {"matchConfidence", row.value("matchConfidence").isDouble() ? row.value("matchConfidence") : QJsonValue()},
                  {"createdAt", row.value("createdAt")},
                  {"updatedAt", row.value("updatedAt")}};
  // Only client items carry match candidates. The stored candidates text is the array matchClient
  // built when the name, or a shared e-mail or phone, pointed at several office clients.
  if (type == QLatin1String("CLIENT") && row.value("candidates").isString())
    out.insert("candidates", QJsonDocument::fromJson(row.value("candidates").toString().toUtf8()).array());
  // Document items also carry their content state and relevance score. analysis and classification
  // are added to the outgoing payload only; the stored payload is not changed.
  if (type == QLatin1String("DOCUMENT")) {
    const QString content = row.value("contentState").toString();
    out.insert("contentState", content);
    out.insert("relevanceScore", row.value("relevanceScore").toDouble());
    // Metadata alone is classified; a document whose content reached the service counts as requested.
    payload.insert("analysis", QJsonObject{{"status", content == QLatin1String("MISSING") ? QStringLiteral("METADATA_CLASSIFIED")
                                                                                        : QStringLiteral("CONTENT_RECEIVED")},
                                           {"documentType", payload.value("documentType")}});
    // The score is the fixed rule of importanceScore, and says so.
    payload.insert("classification", QJsonObject{{"score", row.value("relevanceScore").toDouble()},
                                                 {"important", row.value("important").toInteger() == 1},
                                                 {"modelId", analysis::kSimulationModelId},
                                                 {"simulated", true}});
  }
  // The payload is always present. For clients, cases, parties and hearings it is exactly what
  // readRecord stored.
  out.insert("payload", payload);
  return out;
}

// ---- counts ------------------------------------------------------------------------------------------

struct Counts {
  // Items per record type. Any type other than the first four named in countItems is counted as a
  // document.
  int clients = 0, cases = 0, parties = 0, hearings = 0, documents = 0;
  // Status totals over all types. selected and important are sums of the 0/1 columns. staged
  // counts documents whose content state is STAGED.
  int review = 0, errors = 0, selected = 0, committed = 0, skipped = 0, important = 0, staged = 0;
  // All records of the session. finalizeSession and prepare-review compare this total with the
  // count the caller expects.
  int records() const { return clients + cases + parties + hearings + documents; }
  // Parties, hearings and documents together. The stored counts report them as "events", next to
  // clients and cases.
  int events() const { return parties + hearings + documents; }
};

// One grouped query per call gives one row per record type and status pair. Each row's total goes
// to its type and, where it matches, to one status counter. Example: 3 CLIENT items in
// REVIEW_REQUIRED add 3 to clients and 3 to review.
Counts countItems(ServiceContext &ctx, qint64 sessionRowId) {
  Counts c;
  for (const QJsonValue &v : ctx.store.rows(QStringLiteral(
           "SELECT record_type, status, COUNT(*) AS n, SUM(selected) AS selected, SUM(important) AS important, "
           "SUM(CASE WHEN content_state = 'STAGED' THEN 1 ELSE 0 END) AS staged "
           "FROM uyap_import_items WHERE session_id = ? GROUP BY record_type, status"),
           {sessionRowId})) {
    const QJsonObject r = v.toObject();
    const int n = int(r.value("n").toInteger());
    const QString type = r.value("recordType").toString(), status = r.value("status").toString();
    if (type == QLatin1String("CLIENT")) c.clients += n;
    else if (type == QLatin1String("CASE")) c.cases += n;
    else if (type == QLatin1String("PARTY")) c.parties += n;
    else if (type == QLatin1String("HEARING")) c.hearings += n;
    else c.documents += n;
    if (status == QLatin1String("REVIEW_REQUIRED")) c.review += n;
    if (status == QLatin1String("FAILED") || status == QLatin1String("ERROR")) c.errors += n;
    if (status == QLatin1String("COMMITTED")) c.committed += n;
    if (status == QLatin1String("SKIPPED")) c.skipped += n;
    // selected includes committed items, because markCommitted sets selected to 1 on every item it
    // finishes.
    c.selected += int(r.value("selected").toInteger());
    c.important += int(r.value("important").toInteger());
    c.staged += int(r.value("staged").toInteger());
  }
  return c;
}

// The counts the extension reads with the session (kept on the session row for its answers).
QJsonObject storedCounts(const Counts &c) {
  // The subset written to the session row's counts column. sessionJson returns these keys plus a
  // finer breakdown computed from the same Counts.
  return QJsonObject{{"clients", c.clients}, {"cases", c.cases},   {"events", c.events()},       {"review", c.review},
                     {"errors", c.errors},   {"selected", c.selected}, {"committed", c.committed}};
}

// Recounts the items and writes the totals to the session row. It stamps updated_at every time and
// last_activity_at only when activity is true. Ingest, staging and finalize pass true; commit,
// accept, patch and cancel pass false.
void touchSession(ServiceContext &ctx, qint64 sessionRowId, bool activity) {
  const Counts c = countItems(ctx, sessionRowId);
  // The optional assignment adds one placeholder, so the value lists differ by one entry. With
  // activity on there are four values, the time bound twice; without it there are three.
  ctx.store.exec(QStringLiteral("UPDATE uyap_import_sessions SET counts = ?, updated_at = ?%1 WHERE id = ?")
                     .arg(activity ? QStringLiteral(", last_activity_at = ?") : QString()),
                 activity ? QVariantList{jsonText(storedCounts(c)), ctx.nowIso(), ctx.nowIso(), sessionRowId}
                          : QVariantList{jsonText(storedCounts(c)), ctx.nowIso(), sessionRowId});
}

// Counts are recomputed from the items on every call instead of being read from the stored counts
// column. The answer therefore stays current even when touchSession has not run since the last
// change.
QJsonObject sessionJson(ServiceContext &ctx, const QJsonObject &row) {
  const Counts c = countItems(ctx, row.value("id").toInteger());
  QJsonObject counts = storedCounts(c);
  counts.insert("parties", c.parties);
  counts.insert("hearings", c.hearings);
  counts.insert("documents", c.documents);
  counts.insert("importantDocuments", c.important);
  counts.insert("reviewRequired", c.review);
  counts.insert("imported", c.committed);
  counts.insert("skipped", c.skipped);
  counts.insert("failed", c.errors);
  counts.insert("stagedDocuments", c.staged);
  counts.insert("records", c.records());
  // Optional session columns become JSON null unless they hold text.
  const auto text = [&row](const char *k) { return row.value(k).isString() ? row.value(k) : QJsonValue(); };
  // startedAt and createdAt both come from created_at.
  return QJsonObject{{"id", row.value("publicId")},
                     {"mode", row.value("mode")},
                     {"status", row.value("status")},
                     {"counts", counts},
                     {"failureMessage", text("failureMessage")},
                     {"failureCode", text("failureCode")},
                     {"startedAt", row.value("createdAt")},
                     {"createdAt", row.value("createdAt")},
                     {"updatedAt", row.value("updatedAt")},
                     {"lastActivityAt", text("lastActivityAt")},
                     {"completedAt", text("completedAt")}};
}

// Dereferences the optional without a check. Callers pass only the row id of a session they have
// already read within the same request.
QJsonObject sessionByRow(ServiceContext &ctx, qint64 rowId) {
  return *ctx.store.row(QStringLiteral("SELECT %1 FROM uyap_import_sessions WHERE id = ?").arg(QLatin1String(kSessionColumns)), {rowId});
}

// ---- records of the office --------------------------------------------------------------------------

const char *kClientNameSql =
    "COALESCE(NULLIF(company_name, ''), TRIM(COALESCE(first_name, '') || ' ' || COALESCE(last_name, '')))";

// The text is trimmed and lower-cased before the test. An address longer than 254 characters, or
// one without a single "@" followed by a dot, gives an empty string, and callers treat empty as
// having no e-mail.
QString normalizedEmail(const QString &raw) {
  const QString e = raw.trimmed().toLower();
  static const QRegularExpression shape(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
  return e.size() <= 254 && shape.match(e).hasMatch() ? e : QString();
}

// A Turkish phone number in the form the office's records keep (+90...), or nothing.
QString normalizedPhone(const QString &raw) {
  QString digits;
  for (const QChar c : raw)
    if (c.isDigit()) digits += c;
  // A leading "+" keeps whatever country code follows it. The completion rules below run only when
  // there is no "+".
  if (raw.trimmed().startsWith(u'+')) digits.prepend(u'+');
  else if (digits.size() == 11 && digits.startsWith(u'0')) digits = QStringLiteral("+9") + digits;
  else if (digits.size() == 10 && digits.startsWith(u'5')) digits = QStringLiteral("+90") + digits;
  else if (digits.size() == 12 && digits.startsWith(QStringLiteral("90"))) digits.prepend(u'+');
  // The final form must be "+", a non-zero digit and 9 to 14 more digits, 10 to 15 digits in all.
  // Anything else, such as a 7-digit local number, returns an empty string.
  static const QRegularExpression e164(QStringLiteral("^\\+[1-9][0-9]{9,14}$"));
  return e164.match(digits).hasMatch() ? digits : QString();
}

// The folded name, the lower-cased e-mail and the stored phone are the three keys matchClient
// compares.
struct OfficeClient {
  qint64 id = 0;
  QString name, folded, email, phone;
};

// All non-archived clients of the office, loaded once per ingested batch of client records. The
// name is the company name when it is set, else first and last name. E-mails are only lower-cased,
// and phones are compared exactly as stored.
QList<OfficeClient> officeClients(ServiceContext &ctx, qint64 organizationId) {
  QList<OfficeClient> out;
  for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT id, %1 AS name, email, phone FROM clients "
                                                           "WHERE organization_id = ? AND status <> 'ARCHIVED' ORDER BY id")
                                                .arg(QLatin1String(kClientNameSql)),
                                            {organizationId})) {
    const QJsonObject r = v.toObject();
    out.append({r.value("id").toInteger(), r.value("name").toString(), api::searchFold(r.value("name").toString()),
                r.value("email").toString().toLower(), r.value("phone").toString()});
  }
  return out;
}

// Non-archived office cases whose stored keys equal this court and number under the same folding
// as caseKey. A blank court or a blank number returns no cases without querying.
QList<qint64> officeCasesFor(ServiceContext &ctx, qint64 organizationId, const QString &court, const QString &number) {
  QList<qint64> out;
  if (court.trimmed().isEmpty() || number.trimmed().isEmpty()) return out;
  for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT id FROM cases WHERE organization_id = ? AND court_key = ? AND number_key = ? "
                                                           "AND status <> 'ARCHIVED' ORDER BY id"),
                                            {organizationId, api::searchFold(court), api::searchFold(number).remove(u' ')}))
    out << v.toObject().value("id").toInteger();
  return out;
}

// A client of another office, or an archived one, counts as missing. Commit code then reports
// RECORD_CHANGED for it.
bool officeClientExists(ServiceContext &ctx, qint64 organizationId, qint64 clientId) {
  return ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM clients WHERE id = ? AND organization_id = ? AND status <> 'ARCHIVED'"),
                          {clientId, organizationId}) > 0;
}

// Same rule for cases: an archived case, or one of another office, is treated as missing.
bool officeCaseExists(ServiceContext &ctx, qint64 organizationId, qint64 caseId) {
  return ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM cases WHERE id = ? AND organization_id = ? AND status <> 'ARCHIVED'"),
                          {caseId, organizationId}) > 0;
}

// ---- ingest -----------------------------------------------------------------------------------------

// Text of an incoming record: control characters become blanks, white space is collapsed, the text
// is cut to its maximum; a required text that is missing refuses the batch.
QString recordText(const QJsonObject &o, const char *name, int max, bool required = false) {
  const QJsonValue v = o.value(QLatin1String(name));
  // A null or missing field reads as empty. A number, boolean, array or object in the field
  // refuses the whole batch.
  if (!v.isUndefined() && !v.isNull() && !v.isString())
    throw validation(QStringLiteral("UYAP kaydındaki “%1” alanı okunamadı.").arg(QLatin1String(name)));
  QString t = v.toString();
  // Characters below 0x20 and DEL become blanks, so tabs and line breaks cannot survive into
  // stored names or titles.
  for (QChar &c : t)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = u' ';
  // White space is collapsed before the cut. A 300-character name whose repeated blanks collapse
  // to 250 is cut to 240 for fullName.
  t = t.simplified().left(max);
  if (required && t.isEmpty()) throw validation(QStringLiteral("UYAP kaydında “%1” alanı eksik.").arg(QLatin1String(name)));
  return t;
}

// A blank date returns an empty string. Any other text must parse as an ISO date, milliseconds
// allowed, and is rewritten through api::isoUtc. An unparseable date refuses the batch.
QString recordDate(const QJsonObject &o, const char *name) {
  const QString t = recordText(o, name, 40);
  if (t.isEmpty()) return {};
  const QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
  if (!d.isValid()) throw validation(QStringLiteral("UYAP kaydındaki “%1” tarihi geçersiz.").arg(QLatin1String(name)));
  return api::isoUtc(d);
}

// Clamps to 0..1 and rounds to two decimals. 0.954 becomes 0.95 and 1.2 becomes 1.0.
double roundScore(double v) { return std::round(std::clamp(v, 0.0, 1.0) * 100.0) / 100.0; }

// One incoming record as readRecord prepares it for insertion. By default an item is NEW and
// selected, until matching or type rules change it.
struct NewItem {
  QString type, fingerprint, status = QStringLiteral("NEW"), confidence, duplicateReason, reviewReason, externalId, caseFingerprint;
  QString contentState, identityNumber;
  bool selected = true;
  qint64 matchedClientId = 0, matchedCaseId = 0, matchedDocumentId = 0;
  double relevance = 0;
  bool important = false;
  QJsonArray candidates;
  QJsonObject payload;
};

// The case a party, hearing or document belongs to: by court and number, or, without a court, the
// only case of the session with that number.
QString caseFingerprintFor(ServiceContext &ctx, qint64 sessionRowId, const QString &court, const QString &number) {
  // With a court, the fingerprint is computed directly. The case record itself need not be in the
  // session yet.
  if (!court.isEmpty()) return caseFingerprint(court, number);
  const QString numberKey = api::searchFold(number).remove(u' ');
  QSet<QString> found;
  // Without a court, it looks for CASE items already ingested into this session whose folded
  // number, spaces removed, equals this one. Cases ingested later are not seen.
  for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT fingerprint, payload FROM uyap_import_items WHERE session_id = ? AND record_type = 'CASE'"),
                                            {sessionRowId})) {
    const QJsonObject p = jsonObject(v.toObject().value("payload"));
    if (api::searchFold(p.value("caseNumber").toString()).remove(u' ') == numberKey) found.insert(v.toObject().value("fingerprint").toString());
  }
  // Exactly one such case wins. With none, or with two courts sharing the number, the fallback
  // fingerprint has an empty court. No CASE item can carry that, since cases require a court.
  if (found.size() == 1) return *found.begin();
  return caseFingerprint(QString(), number);
}

// The identity number is tried first. Then come e-mail (HIGH), phone (MEDIUM) and folded name
// (LOW), in that order; the first rule with any hit decides the outcome. When nothing matches, the
// item stays NEW and selected, and a commit creates a new client.
void matchClient(ServiceContext &ctx, qint64 organizationId, const QList<OfficeClient> &clients, NewItem &item) {
  if (!item.identityNumber.isEmpty()) {
    const qint64 known = ctx.store.scalar(QStringLiteral(
        "SELECT i.client_id FROM uyap_client_identities i JOIN clients c ON c.id = i.client_id "
        "WHERE i.organization_id = ? AND i.identity_number = ? AND c.status <> 'ARCHIVED'"),
        {organizationId, item.identityNumber});
    // Only an identity kept by an earlier commit of a non-archived client counts. A match here is
    // final, with HIGH confidence.
    if (known) {
      item.matchedClientId = known;
      item.status = QStringLiteral("MATCHED");
      item.confidence = QStringLiteral("HIGH");
      return;
    }
  }
  // Collects every office client the given rule calls the same. The rules below share this scan
  // over the preloaded list.
  const auto pick = [&](const std::function<bool(const OfficeClient &)> &same) {
    QList<OfficeClient> found;
    for (const OfficeClient &c : clients)
      if (same(c)) found << c;
    return found;
  };
  const QString email = normalizedEmail(item.payload.value("email").toString());
  const QString phone = normalizedPhone(item.payload.value("phone").toString());
  const QString folded = api::searchFold(item.payload.value("fullName").toString());
  struct Rule {
    bool usable;
    std::function<bool(const OfficeClient &)> same;
    const char *confidence;
  };
  // A rule with an empty key is skipped, so a record without an e-mail goes straight to the phone
  // rule.
  const Rule rules[] = {
      {!email.isEmpty(), [&](const OfficeClient &c) { return c.email == email; }, "HIGH"},
      {!phone.isEmpty(), [&](const OfficeClient &c) { return c.phone == phone; }, "MEDIUM"},
      {!folded.isEmpty(), [&](const OfficeClient &c) { return c.folded == folded; }, "LOW"},
  };
  for (const Rule &rule : rules) {
    if (!rule.usable) continue;
    const QList<OfficeClient> found = pick(rule.same);
    if (found.isEmpty()) continue;
    item.confidence = QLatin1String(rule.confidence);
    // Example: one office client with the same e-mail gives MATCHED and HIGH. Two clients with
    // that e-mail give REVIEW_REQUIRED with both as candidates. One client with only the same name
    // also gives review, because LOW never matches on its own.
    if (found.size() == 1 && item.confidence != QLatin1String("LOW")) {
      item.matchedClientId = found.first().id;
      item.status = QStringLiteral("MATCHED");
      return;
    }
    // A name alone, or several office clients for one address, is only a proposal: the lawyer decides.
    for (const OfficeClient &c : found) item.candidates.append(QJsonObject{{"id", c.id}, {"name", c.name}});
    item.status = QStringLiteral("REVIEW_REQUIRED");
    item.reviewReason = QStringLiteral("CLIENT_MATCH_REVIEW_REQUIRED");
    // A client waiting for review is taken out of the selection. commitSession also refuses any
    // selection that still holds one unresolved.
    item.selected = false;
    return;
  }
}

// Turns one incoming record into a NewItem for the given route, and validates its fields on the
// way. Any field error throws, and the whole batch is refused.
NewItem readRecord(ServiceContext &ctx, qint64 sessionRowId, qint64 organizationId, const QString &route, const QJsonObject &o,
                   const QList<OfficeClient> &clients) {
  NewItem item;
  if (route == QLatin1String("clients")) {
    item.type = QStringLiteral("CLIENT");
    // A client record without a name is refused, since the name is its fingerprint and its
    // fallback match key.
    const QString name = recordText(o, "fullName", 240, true);
    item.payload = QJsonObject{{"externalId", recordText(o, "externalId", 191)},
                               {"fullName", name},
                               {"email", normalizedEmail(recordText(o, "email", 320))},
                               {"phone", recordText(o, "phone", 32)},
                               {"partyRole", recordText(o, "partyRole", 120)},
                               {"lawyerRelation", recordText(o, "lawyerRelation", 240)},
                               {"representedByLawyerName", recordText(o, "representedByLawyerName", 240)}};
    // 5 to 32 letters, digits, blanks or dashes. The number is stored upper-cased without blanks
    // and dashes, so "ab-12 34c" is kept as "AB1234C". Other shapes are dropped silently rather
    // than refused.
    static const QRegularExpression identity(QStringLiteral("^[0-9A-Za-z -]{5,32}$"));
    const QString id = recordText(o, "nationalId", 32);
    // The identity number is kept only for matching; it never goes back out with the item.
    if (identity.match(id).hasMatch()) item.identityNumber = QString(id).remove(u' ').remove(u'-').toUpper();
    item.fingerprint = clientFingerprint(name);
    matchClient(ctx, organizationId, clients, item);
  } else if (route == QLatin1String("cases")) {
    item.type = QStringLiteral("CASE");
    // Court and number are both required: they make the case fingerprint and the key for finding
    // an office case.
    const QString court = recordText(o, "court", 240, true), number = recordText(o, "caseNumber", 120, true);
    const QString clientName = recordText(o, "clientName", 240);
    item.payload = QJsonObject{{"externalId", recordText(o, "externalId", 191)},
                               {"court", court},
                               {"caseNumber", number},
                               {"caseType", recordText(o, "caseType", 160)},
                               {"status", recordText(o, "status", 40)},
                               {"openedAt", recordDate(o, "openedAt")},
                               {"decisionNumber", recordText(o, "decisionNumber", 120)},
                               {"clientName", clientName},
                               {"clientFingerprint", clientName.isEmpty() ? QString() : clientFingerprint(clientName)},
                               {"responsibleLawyerName", recordText(o, "responsibleLawyerName", 240)}};
    item.fingerprint = caseFingerprint(court, number);
    // One office case gives DUPLICATE, which stays selected and eligible so that new parties,
    // hearings and documents can attach to it. Several give REVIEW_REQUIRED with LOW confidence,
    // unselected. None leaves a NEW case with HIGH confidence.
    const QList<qint64> found = officeCasesFor(ctx, organizationId, court, number);
    item.confidence = QStringLiteral("HIGH");
    if (found.size() == 1) {
      item.matchedCaseId = found.first();
      item.status = QStringLiteral("DUPLICATE");
      item.duplicateReason = QStringLiteral("Bu dosya Norvak’da kayıtlı; yeni taraf, duruşma ve evraklar mevcut dosyaya eklenir.");
    } else if (found.size() > 1) {
      item.status = QStringLiteral("REVIEW_REQUIRED");
      item.confidence = QStringLiteral("LOW");
      item.selected = false;
    }
  } else if (route == QLatin1String("parties")) {
    item.type = QStringLiteral("PARTY");
    // Court and number are optional for a party. Without a number, the party has no case
    // fingerprint and, at commit, can reach a case only through caseFor's other routes.
    const QString court = recordText(o, "court", 240), number = recordText(o, "caseNumber", 120);
    const QString name = recordText(o, "name", 240, true), partyType = recordText(o, "partyType", 80);
    item.caseFingerprint = number.isEmpty() ? QString() : caseFingerprintFor(ctx, sessionRowId, court, number);
    item.payload = QJsonObject{{"externalId", recordText(o, "externalId", 191)}, {"name", name}, {"partyType", partyType},
                               {"role", recordText(o, "role", 80)}, {"reference", recordText(o, "reference", 160)},
                               {"court", court}, {"caseNumber", number}, {"caseFingerprint", item.caseFingerprint}};
    // A party is identified by its case, folded name and folded party type. The same person sent
    // twice for one case is therefore a replay.
    item.fingerprint = QStringLiteral("party-") + shortHash(item.caseFingerprint + u'|' + api::searchFold(name) + u'|' + api::searchFold(partyType));
  } else if (route == QLatin1String("hearings")) {
    item.type = QStringLiteral("HEARING");
    // Hearings need a case number and a time. The court is optional, and without it
    // caseFingerprintFor resolves the case by number alone.
    const QString court = recordText(o, "court", 240), number = recordText(o, "caseNumber", 120, true);
    const QString at = recordDate(o, "scheduledAt");
    if (at.isEmpty()) throw validation(QStringLiteral("UYAP duruşma kaydında tarih eksik."));
    // A hearing status outside these four is stored as SCHEDULED rather than refused.
    static const QStringList statuses{"SCHEDULED", "COMPLETED", "CANCELED", "ADJOURNED"};
    const QString status = recordText(o, "status", 40);
    item.caseFingerprint = caseFingerprintFor(ctx, sessionRowId, court, number);
    item.payload = QJsonObject{{"externalId", recordText(o, "externalId", 191)},
                               {"title", QStringLiteral("Duruşma")},
                               {"scheduledAt", at},
                               {"courtroom", recordText(o, "courtroom", 120)},
                               {"status", statuses.contains(status) ? status : QStringLiteral("SCHEDULED")},
                               {"court", court},
                               {"caseNumber", number},
                               {"caseFingerprint", item.caseFingerprint}};
    // Two hearings of the same case at the same moment share a fingerprint. The second is counted
    // as replayed.
    item.fingerprint = QStringLiteral("hearing-") + shortHash(item.caseFingerprint + u'|' + at);
  } else {
    item.type = QStringLiteral("DOCUMENT");
    // Documents require court, number and file name. The court is cut at 191 characters here,
    // while cases cut it at 240.
    const QString court = recordText(o, "court", 191, true), number = recordText(o, "caseNumber", 120, true);
    const QString title = recordText(o, "fileName", 191, true), type = recordText(o, "documentType", 120);
    item.externalId = recordText(o, "externalId", 191);
    item.caseFingerprint = caseFingerprintFor(ctx, sessionRowId, court, number);
    item.payload = QJsonObject{{"fileName", title},      {"externalId", item.externalId}, {"documentType", type},
                               {"documentDate", recordDate(o, "documentDate")}, {"court", court}, {"caseNumber", number},
                               {"caseFingerprint", item.caseFingerprint}};
    // The UYAP identity is the fingerprint when present. Otherwise the case fingerprint plus the
    // folded title is used, so two same-titled documents without identities in one case collapse
    // into one item.
    item.fingerprint = QStringLiteral("document-") +
                       shortHash(item.externalId.isEmpty() ? item.caseFingerprint + u'|' + api::searchFold(title) : item.externalId);
    item.relevance = importanceScore(type, title);
    // 0.7 is the threshold for "important": a "tutanak" document (0.7) counts, while an
    // "ihtarname" (0.62) does not.
    item.important = item.relevance >= 0.7;
    item.contentState = QStringLiteral("MISSING");
    // Documents come in only when the lawyer picks them.
    item.selected = false;
    if (!item.externalId.isEmpty()) {
      // The join with documents means a link only counts while its office document row still
      // exists.
      const qint64 known = ctx.store.scalar(QStringLiteral(
          "SELECT l.document_id FROM uyap_document_links l JOIN documents d ON d.id = l.document_id "
          "WHERE l.organization_id = ? AND l.external_id = ?"),
          {organizationId, item.externalId});
      if (known) {
        item.matchedDocumentId = known;
        item.status = QStringLiteral("DUPLICATE");
        item.duplicateReason = QStringLiteral("Bu evrak daha önce Norvak’a alındı.");
        // A document seen again after an earlier acceptance is shown as imported and left
        // ineligible by eligible.
        item.contentState = QStringLiteral("IMPORTED");
      }
    }
  }
  return item;
}

// Public item ids start with "uii_". The random part must leave the whole id within kWebIdRe, or
// webIdParam will refuse it.
QString newItemId() { return QStringLiteral("uii_") + crypto::randomToken(15); }

// Creates the staging directory when needed and sets it to owner-only access on every call, before
// any staged file is read or written.
QString storageDir(ServiceContext &ctx) {
  const QString dir = QDir(ctx.config.dataDir).filePath(kStagedArea);
  QDir().mkpath(dir);
  QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return dir;
}
QString stagedPath(ServiceContext &ctx, const QString &name) { return QDir(storageDir(ctx)).filePath(name); }

// Only these session states accept new records. COMMITTING, PARTIAL, COMPLETED and CANCELLED
// sessions answer with closedError.
bool openForRecords(const QString &status) {
  return status == QLatin1String("RECEIVING") || status == QLatin1String("INGESTING") || status == QLatin1String("PREVIEW_READY") ||
         status == QLatin1String("REVIEW_REQUIRED") || status == QLatin1String("REVIEWING");
}

// 409 with IMPORT_CLOSED, shared by ingest, staging, finalize, patch and accept whenever a session
// no longer takes changes.
ApiError closedError() {
  return ApiError(409, QStringLiteral("Bu aktarım Norvak’da kapatılmış."), QStringLiteral("IMPORT_CLOSED"));
}

}  // namespace

namespace uyap_imports {

// True only when the office's row for kFeatureKey has enabled set to 1.
bool featureEnabled(ServiceContext &ctx, qint64 organizationId) { return flagFor(ctx, organizationId, kFeatureKey).enabled; }

double importanceScore(const QString &documentType, const QString &title) {
  const QString text = api::searchFold(documentType + u' ' + title);
  struct Rule {
    const char *word;
    double score;
  };
  // Decisions matter most to the client, then expert reports and hearing records; notices least.
  static const Rule rules[] = {{"karar", 0.9}, {"hukum", 0.9}, {"bilirkisi", 0.78}, {"durusma", 0.72}, {"tutanak", 0.7},
                               {"ihtarname", 0.62}, {"dilekce", 0.55}, {"cevap", 0.55}, {"tebligat", 0.42}, {"muzekkere", 0.4}};
  // The base score for a document with no keyword is 0.3. The highest keyword found sets the
  // score, and there is no summing. Example: folded text holding "karar" and "gerekceli" gives
  // max(0.3, 0.9) + 0.05 = 0.95. Text holding only "tebligat" gives 0.42.
  double score = 0.3;
  for (const Rule &r : rules)
    if (text.contains(QLatin1String(r.word))) score = std::max(score, r.score);
  // The 0.05 bonus is added at most once, even when both words occur.
  if (text.contains(QLatin1String("gerekceli")) || text.contains(QLatin1String("ara karar"))) score += 0.05;
  return roundScore(score);
}

IngestReceipt ingestRecords(ServiceContext &ctx, qint64 sessionRowId, const QString &route, const QJsonArray &items) {
  // Route and batch size are checked before any transaction starts. An empty batch, or one over
  // kMaxBatchRecords, is refused as a whole.
  if (!kRoutes.contains(route)) throw api::notFound(QStringLiteral("Aktarım kayıt türü bulunamadı."));
  if (items.isEmpty() || items.size() > kMaxBatchRecords)
    throw validation(QStringLiteral("Bir aktarım paketi 1 ile %1 kayıt arasında olmalıdır.").arg(kMaxBatchRecords));
  return ctx.store.transaction([&] {
    const auto session = ctx.store.row(QStringLiteral("SELECT organization_id, status FROM uyap_import_sessions WHERE id = ?"), {sessionRowId});
    if (!session) throw api::notFound(kSessionNotFound);
    // The session's state is read inside the transaction, so a batch cannot land in a session that
    // was closed after the caller's last check.
    if (!openForRecords(session->value("status").toString())) throw closedError();
    const qint64 organizationId = session->value("organizationId").toInteger();
    // Office clients are loaded once per batch and only for client records. Client items in the
    // same batch are not part of this list.
    const QList<OfficeClient> clients = route == QLatin1String("clients") ? officeClients(ctx, organizationId) : QList<OfficeClient>{};
    IngestReceipt receipt;
    // Sequence numbers continue from the session's highest, so review pages list items in arrival
    // order across batches.
    qint64 sequence = ctx.store.scalar(QStringLiteral("SELECT COALESCE(MAX(sequence), 0) FROM uyap_import_items WHERE session_id = ?"), {sessionRowId});
    for (const QJsonValue &v : items) {
      // A single non-object entry, or a record failing readRecord, refuses the whole batch.
      if (!v.isObject()) throw validation(QStringLiteral("UYAP kaydı okunamadı."));
      const NewItem item = readRecord(ctx, sessionRowId, organizationId, route, v.toObject(), clients);
      // The replay check runs after the insert of earlier entries of this batch, so a fingerprint
      // repeated within one batch also counts as replayed.
      if (ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM uyap_import_items WHERE session_id = ? AND fingerprint = ?"),
                           {sessionRowId, item.fingerprint}) > 0) {
        ++receipt.replayed;
        continue;
      }
      ctx.store.insert(QStringLiteral(
          "INSERT INTO uyap_import_items (public_id, session_id, organization_id, sequence, record_type, fingerprint, status, selected, confidence, "
          "duplicate_reason, matched_client_id, matched_case_id, matched_document_id, review_reason, candidates, content_state, relevance_score, "
          "important, external_id, case_fingerprint, identity_number, payload, created_at, updated_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
          {newItemId(), sessionRowId, organizationId, ++sequence, item.type, item.fingerprint, item.status, item.selected ? 1 : 0,
           nullIfEmpty(item.confidence), nullIfEmpty(item.duplicateReason), item.matchedClientId ? QVariant(item.matchedClientId) : QVariant(),
           item.matchedCaseId ? QVariant(item.matchedCaseId) : QVariant(), item.matchedDocumentId ? QVariant(item.matchedDocumentId) : QVariant(),
           nullIfEmpty(item.reviewReason), item.candidates.isEmpty() ? QVariant() : QVariant(jsonText(item.candidates)),
           nullIfEmpty(item.contentState), item.type == QLatin1String("DOCUMENT") ? QVariant(item.relevance) : QVariant(),
           item.important ? 1 : 0, nullIfEmpty(item.externalId), nullIfEmpty(item.caseFingerprint), nullIfEmpty(item.identityNumber),
           jsonText(item.payload), ctx.nowIso(), ctx.nowIso()});
      ++receipt.accepted;
      // The accepted and review counters reported to the extension cover only the rows added by
      // this batch.
      if (item.status == QLatin1String("REVIEW_REQUIRED")) ++receipt.reviewRequired;
    }
    const Counts c = countItems(ctx, sessionRowId);
    // The limits are checked after this batch's rows are written, counting all rows of the
    // session, and the error is thrown inside the transaction call.
    if (c.records() > kMaxSessionRecords || c.documents > kMaxSessionDocuments)
      throw ApiError(413, QStringLiteral("Bir aktarımda en fazla %1 kayıt ve %2 evrak olabilir.").arg(kMaxSessionRecords).arg(kMaxSessionDocuments),
                     QStringLiteral("IMPORT_RECORD_LIMIT_EXCEEDED"));
    touchSession(ctx, sessionRowId, true);
    return receipt;
  });
}

StageResult stageItemContent(ServiceContext &ctx, qint64 itemRowId, const QByteArray &data) {
  // Size and the PDF or UDF signature of the first 16 bytes are checked before the transaction.
  // Empty content and oversized content both get 413.
  if (data.isEmpty() || data.size() > kMaxContentBytes)
    throw ApiError(413, QStringLiteral("Belge içeriği 1 bayt ile 8 MB arasında olmalıdır."), QStringLiteral("DOCUMENT_CONTENT_TOO_LARGE"));
  QString extension;
  if (analysis::signatureMatches(QStringLiteral("pdf"), data.left(16))) extension = QStringLiteral("pdf");
  else if (analysis::signatureMatches(QStringLiteral("udf"), data.left(16))) extension = QStringLiteral("udf");
  else throw ApiError(415, QStringLiteral("Belge içeriği PDF veya UDF olarak doğrulanamadı."), QStringLiteral("DOCUMENT_CONTENT_INVALID"));
  return ctx.store.transaction([&] {
    const auto item = itemByRow(ctx, itemRowId);
    // Only document items take content. Any other row id answers as not found.
    if (!item || item->value("recordType").toString() != QLatin1String("DOCUMENT")) throw api::notFound(kItemNotFound);
    const qint64 sessionRowId = item->value("sessionId").toInteger();
    const auto session = ctx.store.row(QStringLiteral("SELECT status FROM uyap_import_sessions WHERE id = ?"), {sessionRowId});
    // Every session state except CANCELLED accepts content, including COMPLETED and PARTIAL, so
    // documents chosen after a commit can still be staged.
    if (!session || session->value("status").toString() == QLatin1String("CANCELLED")) throw closedError();
    const QString digest = crypto::sha256Hex(data);
    StageResult result{item->value("publicId").toString(), QStringLiteral("STAGED"), false};
    // Content for a document already in the office is not stored again. The answer reports
    // ALREADY_IMPORTED as a replay.
    if (item->value("matchedDocumentId").toInteger() > 0) {
      result.status = QStringLiteral("ALREADY_IMPORTED");
      result.replayed = true;
      return result;
    }
    // The same bytes sent again, with an equal SHA-256, are a replay and touch nothing. Different
    // bytes replace the staged file.
    if (item->value("contentState").toString() == QLatin1String("STAGED")) {
      if (item->value("stagedSha256").toString() == digest) {
        result.replayed = true;
        return result;
      }
      // Another file for the same document replaces the earlier one before anyone accepted it.
      QFile::remove(stagedPath(ctx, item->value("stagedName").toString()));
    }
    // Files are named by item row id and extension. A PDF replaced by the same document's PDF
    // reuses the name, while a PDF replaced by a UDF gets a new one, which is why the old file is
    // removed first.
    const QString name = QStringLiteral("%1.%2").arg(itemRowId).arg(extension);
    // QSaveFile writes to a temporary file and only renames it into place on commit, so a failed
    // write never leaves half a file under the staged name.
    QSaveFile f(stagedPath(ctx, name));
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot stage a document content");
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(data);
    if (!f.commit()) throw std::runtime_error("cannot stage a document content");
    // The lawyer picked this document in the browser: it is chosen for the commit unless already done.
    ctx.store.exec(QStringLiteral("UPDATE uyap_import_items SET content_state = 'STAGED', staged_name = ?, staged_sha256 = ?, staged_size = ?, "
                                  "selected = CASE WHEN status = 'COMMITTED' THEN selected ELSE 1 END, updated_at = ? WHERE id = ?"),
                   {name, digest, qint64(data.size()), ctx.nowIso(), itemRowId});
    touchSession(ctx, sessionRowId, true);
    return result;
  });
}

// Resolves a document of the session by its UYAP identity and stages content for it. When several
// items share the identity, the lowest row id is used.
StageResult stageContent(ServiceContext &ctx, qint64 sessionRowId, const QString &externalId, const QByteArray &data) {
  const qint64 itemRowId = ctx.store.scalar(QStringLiteral(
      "SELECT id FROM uyap_import_items WHERE session_id = ? AND record_type = 'DOCUMENT' AND external_id = ? ORDER BY id LIMIT 1"),
      {sessionRowId, externalId});
  // An empty identity is refused even if a row with an empty external_id happened to match.
  if (externalId.isEmpty() || !itemRowId)
    throw api::notFound(QStringLiteral("Bu aktarımda bu UYAP evrakı bulunamadı. Evrak listesini yeniden gönderin."));
  return stageItemContent(ctx, itemRowId, data);
}

// Only the SHA-256 of the token is stored, so the presented token is hashed before the lookup. The
// joins require the grant's session and item to match the public ids given and to belong to the
// office.
qint64 checkContentGrant(ServiceContext &ctx, qint64 organizationId, const QString &sessionPublicId, const QString &itemPublicId,
                         const QByteArray &grantToken) {
  const auto grant = ctx.store.row(QStringLiteral(
      "SELECT g.id, g.item_id, g.expires_at, g.revoked_at FROM uyap_content_grants g "
      "JOIN uyap_import_sessions s ON s.id = g.session_id JOIN uyap_import_items i ON i.id = g.item_id "
      "WHERE g.token_hash = ? AND g.organization_id = ? AND s.public_id = ? AND i.public_id = ?"),
      {crypto::sha256Hex(grantToken), organizationId, sessionPublicId, itemPublicId});
  // A revoked grant, an expired one (expiry at or before now) or no grant all return 0. Callers
  // read 0 as refused; otherwise the result is the item's row id.
  if (!grant || !grant->value("revokedAt").isNull() || grant->value("expiresAt").toInteger() <= ctx.nowSeconds()) return 0;
  return grant->value("itemId").toInteger();
}

// Called by the extension once it has sent everything. The number of rows must equal the count the
// extension sent; otherwise it answers 409 and the session stays as it was.
QJsonObject finalizeSession(ServiceContext &ctx, qint64 sessionRowId, qint64 expectedRecordCount) {
  return ctx.store.transaction([&] {
    const QJsonObject row = sessionByRow(ctx, sessionRowId);
    const QString status = row.value("status").toString();
    if (status == QLatin1String("CANCELLED")) throw closedError();
    if (countItems(ctx, sessionRowId).records() != expectedRecordCount)
      throw api::conflict(QStringLiteral("Norvak’a ulaşan kayıt sayısı beklenenden farklı. Aktarımı aynı ekrandan yeniden deneyin."),
                          QStringLiteral("RECORD_COUNT_MISMATCH"));
    // Only a session still receiving moves to PREVIEW_READY. A session already under review or
    // committed keeps its state and gets refreshed counts.
    if (status == QLatin1String("RECEIVING") || status == QLatin1String("INGESTING"))
      ctx.store.exec(QStringLiteral("UPDATE uyap_import_sessions SET status = 'PREVIEW_READY' WHERE id = ?"), {sessionRowId});
    touchSession(ctx, sessionRowId, true);
    return sessionJson(ctx, sessionByRow(ctx, sessionRowId));
  });
}

}  // namespace uyap_imports

namespace {

// ---- commit -----------------------------------------------------------------------------------------

struct CommitFailure : std::runtime_error {
  // what() holds the code. message is shown to the lawyer, and retry is reported to the caller in
  // the commit's error list.
  CommitFailure(QString code, QString message, bool retry)
      : std::runtime_error(code.toStdString()), code(std::move(code)), message(std::move(message)), retry(retry) {}
  QString code, message;
  bool retry;
};

// What one commit or acceptance does to the office's records, item by item.
class Committer {
 public:
  // Holds references to the context and the office scope. A Committer must not outlive the request
  // that created it.
  Committer(ServiceContext &ctx, const OfficeScope &scope, qint64 sessionRowId) : ctx_(ctx), scope_(scope), session_(sessionRowId) {}

  // Staged files are deleted only after the enclosing transaction call has returned. If that call
  // throws, the list is dropped and the files stay in place.
  QStringList removedFiles;  // staged files to delete once the work is kept

  // Finds an item of the same session by fingerprint. An empty fingerprint or no such item gives
  // an empty object, which callers test with isEmpty.
  QJsonObject itemByFingerprint(const QString &fingerprint) {
    if (fingerprint.isEmpty()) return {};
    return ctx_.store.row(QStringLiteral("SELECT %1 FROM uyap_import_items WHERE session_id = ? AND fingerprint = ?").arg(QLatin1String(kItemColumns)),
                          {session_, fingerprint})
        .value_or(QJsonObject{});
  }

  // A zero id binds NULL, and COALESCE then keeps the stored match. The match ids only grow, and
  // earlier error text is cleared.
  void markCommitted(const QJsonObject &item, qint64 clientId, qint64 caseId, qint64 documentId) {
    ctx_.store.exec(QStringLiteral(
        "UPDATE uyap_import_items SET status = 'COMMITTED', selected = 1, error_code = NULL, error_message = NULL, "
        "matched_client_id = COALESCE(?, matched_client_id), matched_case_id = COALESCE(?, matched_case_id), "
        "matched_document_id = COALESCE(?, matched_document_id), updated_at = ? WHERE id = ?"),
        {clientId ? QVariant(clientId) : QVariant(), caseId ? QVariant(caseId) : QVariant(), documentId ? QVariant(documentId) : QVariant(),
         ctx_.nowIso(), item.value("id").toInteger()});
  }

  // Returns the office client id for a client item, committing it first if needed. An item already
  // committed with a client returns that client and writes nothing, so it can be called again as a
  // dependency.
  qint64 commitClient(const QJsonObject &item) {
    if (item.value("status").toString() == QLatin1String("COMMITTED") && item.value("matchedClientId").toInteger() > 0)
      return item.value("matchedClientId").toInteger();
    qint64 clientId = item.value("matchedClientId").toInteger();
    // A picked client that has since been archived or removed fails with RECORD_CHANGED.
    // markFailed turns that into review.
    if (clientId && !officeClientExists(ctx_, scope_.organizationId, clientId))
      throw CommitFailure(QStringLiteral("RECORD_CHANGED"), QStringLiteral("Eşleştirilen müvekkil artık bulunmuyor; yeniden seçin."), true);
    if (!clientId) {
      // A client still waiting for review is only created from scratch after the lawyer confirmed
      // a new client through patchItem.
      if (item.value("status").toString() == QLatin1String("REVIEW_REQUIRED") &&
          item.value("reviewReason").toString() != QLatin1String("CREATE_NEW_CONFIRMED"))
        throw CommitFailure(QStringLiteral("CLIENT_MATCH_REVIEW_REQUIRED"), QStringLiteral("Müvekkil eşleşmesi kontrol edilmeli."), true);
      if (!scope_.can(QStringLiteral("NORVAK_CLIENTS_CREATE")))
        throw CommitFailure(QStringLiteral("FORBIDDEN"), QStringLiteral("Müvekkil oluşturma yetkiniz yok."), false);
      clientId = createClient(item);
    }
    const QString identity = item.value("identityNumber").toString();
    // Keeps the identity number for later imports' matching. The primary key is office plus
    // identity, so a later commit for the same identity repoints it to the newer client.
    if (!identity.isEmpty())
      ctx_.store.exec(QStringLiteral("INSERT OR REPLACE INTO uyap_client_identities (organization_id, identity_number, client_id, created_at) "
                                     "VALUES (?, ?, ?, ?)"),
                      {scope_.organizationId, identity, clientId, ctx_.nowIso()});
    markCommitted(item, clientId, 0, 0);
    return clientId;
  }

  // Creates an active, approved office client from a client item's payload and returns its id. The
  // creating user becomes the responsible user.
  qint64 createClient(const QJsonObject &item) {
    const QJsonObject p = jsonObject(item.value("payload"));
    const QString name = p.value("fullName").toString();
    static const QRegularExpression company(QStringLiteral("(A\\.?Ş\\.?|LTD|ŞTİ|ŞİRKETİ|ANONİM|LİMİTED|KOOPERATİF|VAKF|DERNE|BANKASI|HOLDİNG|BELEDİYE|BAKANLIĞI)"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString first, last, companyName;
    // A name containing one of the company words, matched without regard to case, is stored whole
    // as a company. Otherwise the last word is the last name. Example: "X Y Z" gives first "X Y"
    // and last "Z"; a single word "X" gives first "X" and no last name.
    if (company.match(name).hasMatch()) {
      companyName = name;
    } else {
      const QStringList words = name.split(u' ', Qt::SkipEmptyParts);
      last = words.size() > 1 ? words.last() : QString();
      first = words.size() > 1 ? QStringList(words.mid(0, words.size() - 1)).join(u' ') : name;
    }
    const qint64 id = ctx_.store.insert(QStringLiteral(
        "INSERT INTO clients (organization_id, first_name, last_name, company_name, status, phone, email, preferred_language, preferred_channel, "
        "approval_status, responsible_user_id, created_by, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, 'ACTIVE', ?, ?, 'tr-TR', ?, 'APPROVED', ?, ?, ?, ?)"),
        {scope_.organizationId, nullIfEmpty(first), nullIfEmpty(last), nullIfEmpty(companyName),
         nullIfEmpty(normalizedPhone(p.value("phone").toString())), nullIfEmpty(p.value("email").toString()),
         p.value("email").toString().isEmpty() && !normalizedPhone(p.value("phone").toString()).isEmpty() ? QStringLiteral("SMS") : QStringLiteral("EMAIL"),
         scope_.user.id, scope_.user.id, ctx_.nowIso(), ctx_.nowIso()});
    // Refreshes the stored search text so the new client can be found right away.
    refreshClientSearchText(ctx_.store, id);
    timeline(QStringLiteral("client"), id, QStringLiteral("Müvekkil UYAP aktarımından oluşturuldu"));
    return id;
  }

  // The client a new case is opened for: the picked office client, else its client record of the
  // session (committed now when needed).
  qint64 clientForCase(const QJsonObject &item) {
    // A client picked by the lawyer must still exist. Otherwise the failure is RECORD_CHANGED,
    // unlike optionalClient, which quietly gives 0.
    if (item.value("matchedClientId").toInteger() > 0) {
      if (!officeClientExists(ctx_, scope_.organizationId, item.value("matchedClientId").toInteger()))
        throw CommitFailure(QStringLiteral("RECORD_CHANGED"), QStringLiteral("Seçilen müvekkil artık bulunmuyor; yeniden seçin."), true);
      return item.value("matchedClientId").toInteger();
    }
    const QJsonObject client = itemByFingerprint(jsonObject(item.value("payload")).value("clientFingerprint").toString());
    if (client.isEmpty())
      throw CommitFailure(QStringLiteral("CLIENT_REQUIRED"), QStringLiteral("Dosya için müvekkil seçilmeli."), true);
    // The case's own client item of the session is committed as a dependency, with all of
    // commitClient's checks.
    return commitClient(client);
  }

  // Returns the office case id for a case item, opening a case only when no office case with its
  // court and number exists. Example: a DUPLICATE case keeps its matched id, links its client only
  // if that client is settled, and is marked committed.
  qint64 commitCase(const QJsonObject &item) {
    if (item.value("status").toString() == QLatin1String("COMMITTED") && item.value("matchedCaseId").toInteger() > 0)
      return item.value("matchedCaseId").toInteger();
    const QJsonObject p = jsonObject(item.value("payload"));
    qint64 caseId = item.value("matchedCaseId").toInteger();
    // A matched case that was archived since ingest is treated as unmatched, and the office is
    // searched again.
    if (caseId && !officeCaseExists(ctx_, scope_.organizationId, caseId)) caseId = 0;
    if (!caseId) {
      // The case may have been opened by hand since the records arrived.
      const QList<qint64> found = officeCasesFor(ctx_, scope_.organizationId, p.value("court").toString(), p.value("caseNumber").toString());
      // Two or more office cases with this number cannot be decided here. The item goes to review,
      // because markFailed treats this code as one the lawyer can settle.
      if (found.size() > 1)
        throw CommitFailure(QStringLiteral("CASE_MATCH_REVIEW_REQUIRED"), QStringLiteral("Bu dosya numarası Norvak’da birden fazla davada var."), false);
      if (found.size() == 1) caseId = found.first();
    }
    // The client is resolved before any insert, so a case that cannot name a client fails without
    // opening a case.
    const qint64 clientId = caseId ? optionalClient(item) : clientForCase(item);
    if (!caseId) {
      if (!scope_.can(QStringLiteral("NORVAK_CASES_CREATE")))
        throw CommitFailure(QStringLiteral("FORBIDDEN"), QStringLiteral("Dava oluşturma yetkiniz yok."), false);
      const QString type = p.value("caseType").toString();
      caseId = ctx_.store.insert(QStringLiteral(
          "INSERT INTO cases (organization_id, case_number, court, case_type, status, decision_number, opened_at, responsible_lawyer_id, "
          "approval_status, created_by, created_at, updated_at) VALUES (?, ?, ?, ?, 'ACTIVE', ?, ?, ?, 'APPROVED', ?, ?, ?)"),
          {scope_.organizationId, p.value("caseNumber").toString(), p.value("court").toString(), type.isEmpty() ? QStringLiteral("Dava") : type,
           nullIfEmpty(p.value("decisionNumber").toString()), nullIfEmpty(p.value("openedAt").toString()), scope_.user.id, scope_.user.id,
           ctx_.nowIso(), ctx_.nowIso()});
      timeline(QStringLiteral("case"), caseId, QStringLiteral("Dava UYAP aktarımından oluşturuldu"));
    }
    // The link is inserted with INSERT OR IGNORE, so committing again, or a client already on the
    // case, adds no second row.
    if (clientId) ctx_.store.exec(QStringLiteral("INSERT OR IGNORE INTO case_clients (case_id, client_id) VALUES (?, ?)"), {caseId, clientId});
    refreshCaseSearchText(ctx_.store, caseId);
    markCommitted(item, clientId, caseId, 0);
    return caseId;
  }

  // An existing case takes on the imported client only when that client is already settled.
  qint64 optionalClient(const QJsonObject &item) {
    // Unlike clientForCase, it never commits or creates a client. An unsettled client leaves the
    // existing case without a new client link.
    if (item.value("matchedClientId").toInteger() > 0 && officeClientExists(ctx_, scope_.organizationId, item.value("matchedClientId").toInteger()))
      return item.value("matchedClientId").toInteger();
    const QJsonObject client = itemByFingerprint(jsonObject(item.value("payload")).value("clientFingerprint").toString());
    if (!client.isEmpty() && client.value("status").toString() == QLatin1String("COMMITTED")) return client.value("matchedClientId").toInteger();
    return 0;
  }

  // The office case of a party, hearing or document record: its own match, its case record of the
  // session (committed then), or the only office case with its number and court.
  qint64 caseFor(const QJsonObject &item, bool commitCaseRecord) {
    // Tries, in order, the item's own live match, then its session case record (already committed,
    // or committed now when asked), then the only office case with its court and number. Anything
    // else is CASE_REQUIRED.
    if (item.value("matchedCaseId").toInteger() > 0 && officeCaseExists(ctx_, scope_.organizationId, item.value("matchedCaseId").toInteger()))
      return item.value("matchedCaseId").toInteger();
    const QJsonObject caseItem = itemByFingerprint(item.value("caseFingerprint").toString());
    if (!caseItem.isEmpty()) {
      if (caseItem.value("status").toString() == QLatin1String("COMMITTED") && caseItem.value("matchedCaseId").toInteger() > 0)
        return caseItem.value("matchedCaseId").toInteger();
      // Only acceptContent asks for the case record to be committed here. During a session commit,
      // the selected cases were already processed earlier because of the type order.
      if (commitCaseRecord) return commitCase(caseItem);
    }
    const QJsonObject p = jsonObject(item.value("payload"));
    const QList<qint64> found = officeCasesFor(ctx_, scope_.organizationId, p.value("court").toString(), p.value("caseNumber").toString());
    if (found.size() == 1) return found.first();
    throw CommitFailure(QStringLiteral("CASE_REQUIRED"), QStringLiteral("Kaydın dava dosyası önce aktarılmalı veya seçilmeli."), true);
  }

  void commitParty(const QJsonObject &item) {
    const qint64 caseId = caseFor(item, false);
    const QJsonObject p = jsonObject(item.value("payload"));
    const QString folded = api::searchFold(p.value("name").toString());
    // A party already on the case under the same folded name and party type is not inserted again,
    // but the item is still marked committed.
    if (!ctx_.store.scalar(QStringLiteral("SELECT COUNT(*) FROM uyap_case_parties WHERE case_id = ? AND name_key = ? AND party_type = ?"),
                           {caseId, folded, p.value("partyType").toString()}))
      ctx_.store.insert(QStringLiteral("INSERT INTO uyap_case_parties (organization_id, case_id, name, name_key, party_type, role, reference, "
                                       "source_item_id, created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                        {scope_.organizationId, caseId, p.value("name").toString(), folded, p.value("partyType").toString(),
                         nullIfEmpty(p.value("role").toString()), nullIfEmpty(p.value("reference").toString()), item.value("id").toInteger(),
                         scope_.user.id, ctx_.nowIso()});
    markCommitted(item, 0, caseId, 0);
  }

  void commitHearing(const QJsonObject &item) {
    const qint64 caseId = caseFor(item, false);
    const QJsonObject p = jsonObject(item.value("payload"));
    // A case keeps one hearing per scheduled time. The timeline entry is written only when a
    // hearing row is actually added.
    if (!ctx_.store.scalar(QStringLiteral("SELECT COUNT(*) FROM uyap_case_hearings WHERE case_id = ? AND scheduled_at = ?"),
                           {caseId, p.value("scheduledAt").toString()})) {
      ctx_.store.insert(QStringLiteral("INSERT INTO uyap_case_hearings (organization_id, case_id, scheduled_at, courtroom, status, court, "
                                       "source_item_id, created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                        {scope_.organizationId, caseId, p.value("scheduledAt").toString(), nullIfEmpty(p.value("courtroom").toString()),
                         p.value("status").toString(), nullIfEmpty(p.value("court").toString()), item.value("id").toInteger(), scope_.user.id,
                         ctx_.nowIso()});
      timeline(QStringLiteral("case"), caseId, QStringLiteral("Duruşma UYAP aktarımından eklendi"));
    }
    markCommitted(item, 0, caseId, 0);
  }

  // A document record joins its case; its staged content becomes an ordinary document of the case,
  // stored and analysed like an upload.
  qint64 commitDocument(const QJsonObject &item, qint64 caseId) {
    // Without staged content, the item is only bound to its case, and documentId stays 0.
    qint64 documentId = 0;
    if (item.value("contentState").toString() == QLatin1String("STAGED")) {
      QFile staged(stagedPath(ctx_, item.value("stagedName").toString()));
      // A staged file that cannot be opened fails without retry. Its content must be sent from
      // UYAP again.
      if (!staged.open(QIODevice::ReadOnly))
        throw CommitFailure(QStringLiteral("DOCUMENT_CONTENT_MISSING"), QStringLiteral("Evrakın içeriği bulunamadı; UYAP’tan yeniden aktarın."), false);
      const QByteArray data = staged.readAll();
      const QJsonObject p = jsonObject(item.value("payload"));
      QString title = p.value("fileName").toString();
      const QString extension = analysis::extensionOf(item.value("stagedName").toString());
      QString shown = title;
      // The shown name drops any folder part and gets the staged extension when it lacks it.
      // Example: a title "a/b/Karar" with staged "12.pdf" becomes "Karar.pdf".
      shown = shown.mid(qMax(shown.lastIndexOf(u'/'), shown.lastIndexOf(u'\\')) + 1);
      if (analysis::extensionOf(shown) != extension) shown += u'.' + extension;
      try {
        documentId = importCaseDocument(ctx_, scope_, caseId, shown, data, title, QStringLiteral("UYAP"));
      } catch (const ApiError &e) {
        // An ApiError from the document import becomes a non-retryable item failure, carrying its
        // message.
        throw CommitFailure(QStringLiteral("DOCUMENT_CONTENT_INVALID"), e.message, false);
      }
      const QString external = item.value("externalId").toString();
      // Links the UYAP identity to the new office document. A later ingest of the same identity
      // then marks it DUPLICATE and IMPORTED.
      if (!external.isEmpty())
        ctx_.store.exec(QStringLiteral("INSERT OR REPLACE INTO uyap_document_links (organization_id, external_id, document_id, created_at) "
                                       "VALUES (?, ?, ?, ?)"),
                        {scope_.organizationId, external, documentId, ctx_.nowIso()});
      // staged_name is cleared in the same transaction that records the document. The file itself
      // goes only through removedFiles after the transaction.
      ctx_.store.exec(QStringLiteral("UPDATE uyap_import_items SET content_state = 'IMPORTED', staged_name = NULL WHERE id = ?"),
                      {item.value("id").toInteger()});
      removedFiles << stagedPath(ctx_, item.value("stagedName").toString());
    }
    markCommitted(item, 0, caseId, documentId);
    return documentId;
  }

  // Dispatches one eligible item by type. Documents are only bound to their case here; turning
  // their content into a document is left to acceptContent.
  void commitItem(const QJsonObject &item) {
    const QString type = item.value("recordType").toString();
    if (type == QLatin1String("CLIENT")) commitClient(item);
    else if (type == QLatin1String("CASE")) commitCase(item);
    else if (type == QLatin1String("PARTY")) commitParty(item);
    else if (type == QLatin1String("HEARING")) commitHearing(item);
    else bindDocument(item, caseFor(item, false));
  }

  // Committing a document record ties it to its case; a staged content stays staged until the
  // lawyer accepts it, which is what turns it into a document of the case.
  void bindDocument(const QJsonObject &item, qint64 caseId) { markCommitted(item, 0, caseId, 0); }

  // Writes a timeline entry for the office record, stamped with the acting user and the current
  // time.
  void timeline(const QString &kind, qint64 id, const QString &title) {
    ctx_.store.exec(QStringLiteral("INSERT INTO record_timeline (organization_id, kind, record_id, user_id, title, description, occurred_at) "
                                   "VALUES (?, ?, ?, ?, ?, NULL, ?)"),
                    {scope_.organizationId, kind, id, scope_.user.id, title, ctx_.nowIso()});
  }

 private:
  ServiceContext &ctx_;
  const OfficeScope &scope_;
  qint64 session_;
};

// Deletes each listed file and ignores any failure to remove it.
void removeFiles(const QStringList &paths) {
  for (const QString &p : paths) QFile::remove(p);
}

// Remembers the failure on the item. A cause the lawyer can settle (a missing client or case, a
// changed match) leaves the item for review; anything else marks it failed.
void markFailed(ServiceContext &ctx, qint64 itemRowId, const CommitFailure &f) {
  // These codes put the item back into review, where it stays eligible. Every other code marks it
  // FAILED, and it is eligible again only when the code is in kRetryableCodes.
  const bool review = f.code == QLatin1String("CLIENT_REQUIRED") || f.code == QLatin1String("CASE_REQUIRED") ||
                      f.code == QLatin1String("CLIENT_MATCH_REVIEW_REQUIRED") || f.code == QLatin1String("CASE_MATCH_REVIEW_REQUIRED") ||
                      f.code == QLatin1String("RECORD_CHANGED");
  ctx.store.exec(QStringLiteral("UPDATE uyap_import_items SET status = ?, error_code = ?, error_message = ?, updated_at = ? WHERE id = ?"),
                 {review ? QStringLiteral("REVIEW_REQUIRED") : QStringLiteral("FAILED"), f.code, f.message, ctx.nowIso(), itemRowId});
}

// Position in kRecordTypes, used as the sort key for commit order.
int typeOrder(const QString &type) { return int(kRecordTypes.indexOf(type)); }

// A stored or fresh commit result, completed with the session as it stands now, plus whether this
// answer is a replay.
QJsonObject commitResultJson(ServiceContext &ctx, const QJsonObject &stored, qint64 sessionRowId, bool replayed) {
  QJsonObject out = stored;
  const QJsonObject session = sessionJson(ctx, sessionByRow(ctx, sessionRowId));
  out.insert("session", session);
  out.insert("replayed", replayed);
  return out;
}

HttpResponse commitSession(ServiceContext &ctx, HttpRequest &request) {
  // Both review and commit rights are required, along with the manager role and the feature flag
  // checked by requireBridge.
  const OfficeScope scope = requireBridge(ctx, request, {QStringLiteral("UYAP_BRIDGE_REVIEW"), QStringLiteral("UYAP_BRIDGE_COMMIT")});
  const QJsonObject session = requireSession(ctx, scope, request);
  const qint64 sessionRowId = session.value("id").toInteger();
  // The idempotency key comes from the header, trimmed, and is required even for a first commit.
  // The stored result is keyed by office, user and key.
  const QString key = QString::fromLatin1(request.header("idempotency-key").trimmed());
  if (key.isEmpty())
    throw api::badRequest(QStringLiteral("Aktarım onayı işlem anahtarıyla gönderilmelidir."), QStringLiteral("IDEMPOTENCY_KEY_REQUIRED"));
  HttpResponse response;
  // With the replay header, no item is touched. The first commit's stored result is returned with
  // the current session. Without a stored record the answer is 404 rather than a new commit.
  if (!request.header(kReplayHeader).isEmpty()) {
    // The same selection under the same key again: answered from the record of the first commit.
    const auto stored = ctx.store.row(QStringLiteral("SELECT result FROM uyap_commit_records WHERE organization_id = ? AND user_id = ? AND idem_key = ?"),
                                      {scope.organizationId, scope.user.id, key});
    if (!stored) throw api::notFound(QStringLiteral("Bu onayın kaydı bulunamadı."));
    response = api::ok(commitResultJson(ctx, jsonObject(stored->value("result")), sessionRowId, true),
                       QStringLiteral("Bu onay daha önce işlenmişti."));
    response.setHeader(kLiveReplayHeader, "1");
    return response;
  }
  const QJsonObject body = api::bodyObject(request);
  const QJsonValue idsValue = body.value("selectedItemIds");
  // At least one and at most kMaxSessionRecords ids. Each id must have the web id shape;
  // duplicates are dropped while the first order is kept.
  if (!idsValue.isArray() || idsValue.toArray().isEmpty() || idsValue.toArray().size() > kMaxSessionRecords)
    throw validation(QStringLiteral("Aktarım için en az bir uygun kayıt seçin."));
  QStringList ids;
  for (const QJsonValue &v : idsValue.toArray()) {
    if (!v.isString() || !kWebIdRe.match(v.toString()).hasMatch()) throw validation(QStringLiteral("Seçilen kayıtlardan biri geçersiz."));
    if (!ids.contains(v.toString())) ids << v.toString();
  }
  const QString status = session.value("status").toString();
  if (status == QLatin1String("CANCELLED")) throw api::conflict(QStringLiteral("Bu aktarım kapatıldı."), QStringLiteral("IMPORT_CLOSED"));
  // Records still arriving, or a commit in progress, block a new commit. PARTIAL and COMPLETED
  // sessions may be committed again for the remaining items.
  if (status == QLatin1String("RECEIVING") || status == QLatin1String("INGESTING") || status == QLatin1String("COMMITTING"))
    throw api::conflict(QStringLiteral("Aktarım henüz incelemeye açılmadı. Veri alımı bitince yeniden deneyin."), QStringLiteral("IMPORT_NOT_READY"));

  QList<QJsonObject> items;
  for (const QString &id : ids) {
    // Ids are resolved inside this session only. One unknown id refuses the whole selection before
    // anything is written.
    const auto row = ctx.store.row(QStringLiteral("SELECT %1 FROM uyap_import_items WHERE public_id = ? AND session_id = ?").arg(QLatin1String(kItemColumns)),
                                   {id, sessionRowId});
    if (!row) throw validation(QStringLiteral("Seçilen kayıtlar bu aktarımda bulunamadı. Listeyi yenileyin."));
    items << *row;
  }
  // Clients before the cases that name them, cases before their parties, hearings and documents.
  std::stable_sort(items.begin(), items.end(), [](const QJsonObject &a, const QJsonObject &b) {
    const int ta = typeOrder(a.value("recordType").toString()), tb = typeOrder(b.value("recordType").toString());
    return ta != tb ? ta < tb : a.value("sequence").toInteger() < b.value("sequence").toInteger();
  });
  // A client waiting for the lawyer's match is never committed on a guess.
  int unresolved = 0;
  // Counts selected clients that are still in review with no picked client and no confirmed new
  // client. Any such client refuses the whole commit with 409 before the transaction.
  for (const QJsonObject &item : items)
    if (item.value("recordType").toString() == QLatin1String("CLIENT") && eligible(item) &&
        item.value("status").toString() == QLatin1String("REVIEW_REQUIRED") && item.value("matchedClientId").toInteger() <= 0 &&
        item.value("reviewReason").toString() != QLatin1String("CREATE_NEW_CONFIRMED"))
      ++unresolved;
  if (unresolved)
    throw api::conflict(QStringLiteral("%1 müvekkil eşleşmesi kontrol edilmeli.").arg(unresolved), QStringLiteral("CLIENT_MATCH_REVIEW_REQUIRED"));

  Committer committer(ctx, scope, sessionRowId);
  int committed = 0, skipped = 0, failed = 0;
  QJsonArray errors;
  // The whole run, the session state, the activity entry and the idempotency record are done
  // inside one transaction call.
  const QJsonObject result = ctx.store.transaction([&] {
    for (const QJsonObject &listed : items) {
      // Read again: an earlier item of this commit may have committed it as a dependency.
      const QJsonObject item = *itemByRow(ctx, listed.value("id").toInteger());
      if (!eligible(item)) {
        // Done already (perhaps as a dependency earlier in this commit), or ruled out.
        if (item.value("status").toString() == QLatin1String("COMMITTED") && listed.value("status").toString() != QLatin1String("COMMITTED"))
          ++committed;
        else
          ++skipped;
        continue;
      }
      try {
        // Each item's work runs in its own transaction call. A CommitFailure or StoreError from it
        // is caught here, recorded on that item, and the loop goes on with the next one.
        ctx.store.transaction([&] { committer.commitItem(item); });
        ++committed;
      } catch (const CommitFailure &f) {
        markFailed(ctx, item.value("id").toInteger(), f);
        ++failed;
        errors.append(QJsonObject{{"recordId", item.value("publicId")}, {"code", f.code}, {"message", f.message}, {"retryable", f.retry}});
      } catch (const StoreError &e) {
        qWarning().noquote() << "norvak-service: committing an import item failed:" << e.what();
        const CommitFailure f(QStringLiteral("INTERNAL_SERVER_ERROR"), QStringLiteral("Kayıt aktarılırken beklenmeyen bir hata oluştu."), true);
        markFailed(ctx, item.value("id").toInteger(), f);
        ++failed;
        errors.append(QJsonObject{{"recordId", item.value("publicId")}, {"code", f.code}, {"message", f.message}, {"retryable", true}});
      }
    }
    // Any failure leaves the session PARTIAL with no completion time. Only a run with no failures
    // is COMPLETED.
    const QString next = failed ? QStringLiteral("PARTIAL") : QStringLiteral("COMPLETED");
    ctx.store.exec(QStringLiteral("UPDATE uyap_import_sessions SET status = ?, completed_at = ? WHERE id = ?"),
                   {next, next == QLatin1String("COMPLETED") ? QVariant(ctx.nowIso()) : QVariant(), sessionRowId});
    touchSession(ctx, sessionRowId, false);
    activity::record(ctx, scope, {"created", "UYAP_IMPORT", sessionRowId, QStringLiteral("UYAP aktarımı"),
                                  QStringLiteral("%1 kayıt aktarıldı, %2 kayıt aktarılamadı.").arg(committed).arg(failed), {}});
    const QJsonObject counts{{"committed", committed}, {"skipped", skipped}, {"failed", failed}};
    const QJsonObject record{{"status", next}, {"committed", committed}, {"skipped", skipped}, {"failed", failed},
                             {"errors", errors}, {"counts", counts}};
    // The result is kept under office, user and key. INSERT OR REPLACE means a second live commit
    // with the same key overwrites the earlier record.
    ctx.store.exec(QStringLiteral("INSERT OR REPLACE INTO uyap_commit_records (organization_id, user_id, idem_key, session_id, result, created_at) "
                                  "VALUES (?, ?, ?, ?, ?, ?)"),
                   {scope.organizationId, scope.user.id, key, sessionRowId, jsonText(record), ctx.nowIso()});
    return record;
  });
  // Staged files of imported documents are removed only once the transaction call has returned.
  removeFiles(committer.removedFiles);
  response = api::ok(commitResultJson(ctx, result, sessionRowId, false),
                     failed ? QStringLiteral("Aktarım kısmen tamamlandı.") : QStringLiteral("Seçilen kayıtlar aktarıldı."));
  response.setHeader(kLiveReplayHeader, "1");
  return response;
}

// ---- accept-content -----------------------------------------------------------------------------------

bool mayCreateRecords(const OfficeScope &scope) {
  return scope.can(QStringLiteral("NORVAK_CASES_CREATE")) && scope.can(QStringLiteral("NORVAK_CLIENTS_CREATE"));
}

HttpResponse acceptContent(ServiceContext &ctx, HttpRequest &request) {
  // Accepting content needs document upload rights as well as review and commit.
  const OfficeScope scope = requireBridge(ctx, request, {QStringLiteral("UYAP_BRIDGE_REVIEW"), QStringLiteral("UYAP_BRIDGE_COMMIT"),
                                                         QStringLiteral("NORVAK_DOCUMENTS_UPLOAD")});
  const QJsonObject session = requireSession(ctx, scope, request);
  const QJsonObject item = requireItem(ctx, session, request);
  if (item.value("recordType").toString() != QLatin1String("DOCUMENT")) throw api::notFound(kItemNotFound);
  const qint64 sessionRowId = session.value("id").toInteger();
  // With the replay header, an already imported item answers with its document and case and
  // changes nothing. Without the header the same item gets a 409 below.
  if (!request.header(kReplayHeader).isEmpty() && item.value("matchedDocumentId").toInteger() > 0) {
    HttpResponse r = api::ok(QJsonObject{{"documentId", item.value("matchedDocumentId").toInteger()},
                                         {"caseId", item.value("matchedCaseId").toInteger()}, {"replayed", true}},
                             QStringLiteral("Belge daha önce içeri alınmıştı."));
    r.setHeader(kLiveReplayHeader, "1");
    return r;
  }
  const QJsonObject body = api::bodyObject(request);
  qint64 chosenCase = 0;
  if (body.contains("caseId") && !body.value("caseId").isNull()) {
    const double d = body.value("caseId").toDouble(-1);
    if (!body.value("caseId").isDouble() || d < 1 || d != std::floor(d) || d > 9007199254740991.0)
      throw validation(QStringLiteral("Dava kimliği geçersiz."));
    chosenCase = qint64(d);
    if (!officeCaseExists(ctx, scope.organizationId, chosenCase)) throw api::notFound(QStringLiteral("Dava bulunamadı."));
  }
  if (session.value("status").toString() == QLatin1String("CANCELLED")) throw closedError();
  if (item.value("matchedDocumentId").toInteger() > 0)
    throw api::conflict(QStringLiteral("Bu belge zaten içeri alındı."), QStringLiteral("ALREADY_IMPORTED"));
  // Only staged content can be accepted. A document whose content never arrived, or was dropped on
  // cancel, gets CONTENT_NOT_STAGED.
  if (item.value("contentState").toString() != QLatin1String("STAGED"))
    throw api::conflict(QStringLiteral("Bu evrağın içeriği henüz Norvak’a ulaşmadı."), QStringLiteral("CONTENT_NOT_STAGED"));

  Committer committer(ctx, scope, sessionRowId);
  const auto [documentId, caseId] = ctx.store.transaction([&] {
    qint64 caseId = chosenCase;
    try {
      if (!caseId) {
        // Without a picked case: the bound case, else the only matching office case; a new case
        // (with its client) only for a user who may create both.
        const QJsonObject caseItem = committer.itemByFingerprint(item.value("caseFingerprint").toString());
        // A new case is needed only when the session's case record is uncommitted and unmatched,
        // and no office case has its court and number. Users lacking either create right must then
        // pick a case instead.
        const bool needsNewCase = !caseItem.isEmpty() && caseItem.value("status").toString() != QLatin1String("COMMITTED") &&
                                  caseItem.value("matchedCaseId").toInteger() <= 0 &&
                                  officeCasesFor(ctx, scope.organizationId, jsonObject(caseItem.value("payload")).value("court").toString(),
                                                 jsonObject(caseItem.value("payload")).value("caseNumber").toString())
                                      .isEmpty();
        if (needsNewCase && !mayCreateRecords(scope))
          throw CommitFailure(QStringLiteral("FORBIDDEN"), QStringLiteral("Dava ve müvekkil oluşturma yetkiniz olmadığından belge için bir dava seçin."), false);
        // May commit the session's case record, and through it the case's client, inside this
        // transaction.
        caseId = committer.caseFor(item, true);
      }
      const qint64 documentId = committer.commitDocument(item, caseId);
      touchSession(ctx, sessionRowId, false);
      return std::pair<qint64, qint64>{documentId, caseId};
    } catch (const CommitFailure &f) {
      // FORBIDDEN becomes 403 and every other failure 409. CASE_REQUIRED gets a message asking for
      // a case, since a chosen case would settle it.
      throw ApiError(f.code == QLatin1String("FORBIDDEN") ? 403 : 409,
                     f.code == QLatin1String("CASE_REQUIRED") ? QStringLiteral("Belge için bir dava seçin.") : f.message, f.code);
    }
  });
  removeFiles(committer.removedFiles);
  HttpResponse r = api::ok(QJsonObject{{"documentId", documentId}, {"caseId", caseId}, {"replayed", false}},
                           QStringLiteral("Belge onaylandı ve ilgili dava dosyasına alındı."));
  r.setHeader(kLiveReplayHeader, "1");
  return r;
}

// ---- drafts -------------------------------------------------------------------------------------------

QJsonObject draftJson(ServiceContext &ctx, qint64 organizationId, const QJsonObject &row) {
  const QJsonObject p = jsonObject(row.value("payload"));
  // The case is resolved in order: the item's own match, then a committed case record of the
  // session. A case no longer live counts as none.
  qint64 caseId = row.value("matchedCaseId").toInteger();
  QString resolution;
  const auto caseItem = ctx.store.row(QStringLiteral("SELECT status, matched_case_id, matched_client_id, payload FROM uyap_import_items "
                                                     "WHERE session_id = ? AND fingerprint = ?"),
                                      {row.value("sessionId").toInteger(), row.value("caseFingerprint").toString()});
  if (!caseId && caseItem && caseItem->value("status").toString() == QLatin1String("COMMITTED"))
    caseId = caseItem->value("matchedCaseId").toInteger();
  if (caseId && !officeCaseExists(ctx, organizationId, caseId)) caseId = 0;
  if (caseId) {
    resolution = QStringLiteral("MATCHED");
  } else {
    const int found = int(officeCasesFor(ctx, organizationId, p.value("court").toString(), p.value("caseNumber").toString()).size());
    // With no case yet: exactly one office case gives MATCH_EXISTING, several give
    // REVIEW_REQUIRED, and none falls through to the auto-create check.
    if (found == 1) resolution = QStringLiteral("MATCH_EXISTING");
    else if (found > 1) resolution = QStringLiteral("REVIEW_REQUIRED");
    else {
      // A new case is opened only from the session's own case record with a client to open it for.
      bool client = false;
      if (caseItem) {
        const QJsonObject cp = jsonObject(caseItem->value("payload"));
        // AUTO_CREATE needs a client: the case record's picked client, or a client item of the
        // session not left waiting for review. Example: a client in REVIEW_REQUIRED with no pick
        // and no confirmation makes the draft REVIEW_REQUIRED.
        client = caseItem->value("matchedClientId").toInteger() > 0 ||
                 (!cp.value("clientFingerprint").toString().isEmpty() &&
                  ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM uyap_import_items WHERE session_id = ? AND fingerprint = ? "
                                                  "AND NOT (status = 'REVIEW_REQUIRED' AND matched_client_id IS NULL "
                                                  "AND COALESCE(review_reason, '') <> 'CREATE_NEW_CONFIRMED')"),
                                   {row.value("sessionId").toInteger(), cp.value("clientFingerprint").toString()}) > 0);
      }
      resolution = client ? QStringLiteral("AUTO_CREATE") : QStringLiteral("REVIEW_REQUIRED");
    }
  }
  const QString file = p.value("fileName").toString();
  return QJsonObject{{"id", row.value("publicId")},
                     {"sessionId", row.value("sessionPublicId")},
                     {"fileName", file},
                     {"documentType", p.value("documentType").toString().isEmpty() ? QJsonValue() : p.value("documentType")},
                     {"caseNumber", p.value("caseNumber")},
                     {"court", p.value("court")},
                     {"caseId", caseId ? QJsonValue(caseId) : QJsonValue()},
                     {"documentDate", p.value("documentDate").toString().isEmpty() ? QJsonValue() : p.value("documentDate")},
                     {"contentState", row.value("contentState")},
                     {"status", QStringLiteral("READY_FOR_APPROVAL")},
                     {"relevanceScore", row.value("relevanceScore").toDouble()},
                     {"caseResolution", resolution},
                     {"autoAcceptEligible", resolution != QLatin1String("REVIEW_REQUIRED")},
                     {"createdAt", row.value("createdAt")}};
}

// Lists staged, not yet imported documents of the office across all sessions that are not
// cancelled, newest first, 20 per page and at most 100.
HttpResponse listDrafts(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = requireBridge(ctx, request, {QStringLiteral("UYAP_BRIDGE_READ"), QStringLiteral("NORVAK_DOCUMENTS_READ")});
  const api::PageRequest page = api::pageRequest(request, 20, 100);
  api::SqlWhere where;
  where.add(QStringLiteral("i.organization_id = ?"), {scope.organizationId});
  where.add(QStringLiteral("i.record_type = 'DOCUMENT' AND i.content_state = 'STAGED' AND i.matched_document_id IS NULL"));
  where.add(QStringLiteral("s.status <> 'CANCELLED'"));
  if (request.hasQuery(QStringLiteral("caseId"))) {
    bool ok = false;
    const qint64 caseId = request.queryValue(QStringLiteral("caseId")).toLongLong(&ok);
    // The case filter must be a positive integer. It matches drafts bound to the case directly, or
    // through their session's committed case record.
    if (!ok || caseId < 1) throw validation(QStringLiteral("Dava kimliği geçersiz."));
    where.add(QStringLiteral("(i.matched_case_id = ? OR EXISTS (SELECT 1 FROM uyap_import_items c WHERE c.session_id = i.session_id "
                             "AND c.fingerprint = i.case_fingerprint AND c.status = 'COMMITTED' AND c.matched_case_id = ?))"),
              {caseId, caseId});
  }
  const QString from = QStringLiteral(" FROM uyap_import_items i JOIN uyap_import_sessions s ON s.id = i.session_id") + where.sql();
  // The total and the page are read in one snapshot, so the page metadata agrees with the rows
  // returned.
  return ctx.store.snapshot([&] {
    const qint64 total = ctx.store.scalar(QStringLiteral("SELECT COUNT(*)") + from, where.values());
    QVariantList values = where.values();
    values << page.limit << page.offset();
    QJsonArray out;
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT i.id, i.public_id, i.session_id, s.public_id AS session_public_id, i.payload, "
                                                             "i.matched_case_id, i.case_fingerprint, i.content_state, i.relevance_score, i.created_at") +
                                                  from + QStringLiteral(" ORDER BY i.created_at DESC, i.id DESC LIMIT ? OFFSET ?"),
                                              values))
      out.append(draftJson(ctx, scope.organizationId, v.toObject()));
    return api::okPage(out, api::pageMeta(total, page));
  });
}

// ---- item change --------------------------------------------------------------------------------------

HttpResponse patchItem(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = requireBridge(ctx, request, {QStringLiteral("UYAP_BRIDGE_REVIEW")});
  const QJsonObject session = requireSession(ctx, scope, request);
  const QJsonObject item = requireItem(ctx, session, request);
  const QJsonObject body = api::bodyObject(request);
  static const QStringList allowed{"selected", "matchedClientId", "matchConfidence", "reviewReason"};
  for (auto it = body.begin(); it != body.end(); ++it)
    if (!allowed.contains(it.key())) throw validation(QStringLiteral("“%1” alanı değiştirilemez.").arg(it.key()));
  const QString status = session.value("status").toString();
  if (status == QLatin1String("CANCELLED")) throw closedError();
  if (status == QLatin1String("COMMITTING"))
    throw api::conflict(QStringLiteral("Aktarım onaylanırken kayıtlar değiştirilemez."), QStringLiteral("IMPORT_BUSY"));
  if (item.value("status").toString() == QLatin1String("COMMITTED"))
    throw api::conflict(QStringLiteral("Aktarılmış kayıt değiştirilemez."), QStringLiteral("ITEM_COMMITTED"));
  const QString type = item.value("recordType").toString();

  QStringList sets;
  QVariantList values;
  QString nextStatus = item.value("status").toString();
  if (body.contains("selected")) {
    if (!body.value("selected").isBool()) throw validation(QStringLiteral("Seçim bilgisi geçersiz."));
    // Deselecting is always allowed. Selecting needs an eligible item, so a committed or ruled-out
    // record cannot be put back.
    if (body.value("selected").toBool() && !eligible(item))
      throw api::conflict(QStringLiteral("Bu kayıt aktarım için seçilemez."), QStringLiteral("ITEM_NOT_ELIGIBLE"));
    sets << QStringLiteral("selected = ?");
    values << (body.value("selected").toBool() ? 1 : 0);
  }
  if (body.contains("matchedClientId")) {
    // Only client and case items take a client. For a case, the pick is what clientForCase and
    // optionalClient use at commit.
    if (type != QLatin1String("CLIENT") && type != QLatin1String("CASE"))
      throw validation(QStringLiteral("Bu kayda müvekkil bağlanamaz."));
    const QJsonValue v = body.value("matchedClientId");
    qint64 clientId = 0;
    if (!v.isNull()) {
      const double d = v.toDouble(-1);
      if (!v.isDouble() || d < 1 || d != std::floor(d) || d > 9007199254740991.0)
        throw validation(QStringLiteral("Seçilen Norvak müvekkili geçerli değil."));
      clientId = qint64(d);
      if (!officeClientExists(ctx, scope.organizationId, clientId)) throw api::notFound(QStringLiteral("Müvekkil bulunamadı."));
    }
    sets << QStringLiteral("matched_client_id = ?");
    values << (clientId ? QVariant(clientId) : QVariant());
    if (type == QLatin1String("CLIENT")) {
      // The lawyer's own choice settles the match.
      nextStatus = clientId ? QStringLiteral("MATCHED") : (nextStatus == QLatin1String("MATCHED") ? QStringLiteral("NEW") : nextStatus);
      sets << (clientId ? QStringLiteral("confidence = 'HIGH'") : QStringLiteral("confidence = NULL"));
    }
  }
  if (body.contains("matchConfidence")) {
    const QJsonValue v = body.value("matchConfidence");
    // The lawyer's confidence is a number from 0 to 100, or null to clear it.
    if (!v.isNull() && (!v.isDouble() || v.toDouble() < 0 || v.toDouble() > 100))
      throw validation(QStringLiteral("Eşleşme güveni geçersiz."));
    sets << QStringLiteral("match_confidence = ?");
    values << (v.isNull() ? QVariant() : QVariant(v.toDouble()));
  }
  if (body.contains("reviewReason")) {
    const QJsonValue v = body.value("reviewReason");
    static const QStringList reasons{"CREATE_NEW_CONFIRMED", "CLIENT_MATCH_REVIEW_REQUIRED"};
    if (!v.isNull() && !reasons.contains(v.toString())) throw validation(QStringLiteral("İnceleme nedeni geçersiz."));
    if (!v.isNull() && type != QLatin1String("CLIENT")) throw validation(QStringLiteral("İnceleme nedeni yalnız müvekkil kayıtlarında seçilir."));
    sets << QStringLiteral("review_reason = ?");
    values << (v.isNull() ? QVariant() : QVariant(v.toString()));
    // CREATE_NEW_CONFIRMED lets a client in review be created as new at commit.
    // CLIENT_MATCH_REVIEW_REQUIRED puts it back into review. Given with a pick, this later field
    // decides the status.
    if (v.toString() == QLatin1String("CREATE_NEW_CONFIRMED")) nextStatus = QStringLiteral("NEW");
    if (v.toString() == QLatin1String("CLIENT_MATCH_REVIEW_REQUIRED")) nextStatus = QStringLiteral("REVIEW_REQUIRED");
  }
  // A failed item keeps FAILED or ERROR whatever was changed. Only a new commit attempt clears it.
  if (item.value("status").toString() == QLatin1String("FAILED") || item.value("status").toString() == QLatin1String("ERROR"))
    nextStatus = item.value("status").toString();
  // Example: a CLIENT in REVIEW_REQUIRED patched with matchedClientId 42 ends as status MATCHED,
  // confidence HIGH and client 42.
  sets << QStringLiteral("status = ?") << QStringLiteral("updated_at = ?");
  values << nextStatus << ctx.nowIso() << item.value("id").toInteger();
  ctx.store.transaction([&] {
    ctx.store.exec(QStringLiteral("UPDATE uyap_import_items SET %1 WHERE id = ?").arg(sets.join(QStringLiteral(", "))), values);
    touchSession(ctx, session.value("id").toInteger(), false);
  });
  // The answer is read back after the update, so it shows the stored result.
  return api::ok(itemJson(*itemByRow(ctx, item.value("id").toInteger())), QStringLiteral("Kayıt güncellendi."));
}

// ---- status -------------------------------------------------------------------------------------------

HttpResponse bridgeStatus(ServiceContext &ctx, HttpRequest &request) {
  // Uses the office and role checks without the feature flag, so a manager can see why the bridge
  // is off and which browsers are still paired.
  OfficeScope scope = ctx.requireOffice(request);
  if (!scope.manager())
    throw api::forbidden(QStringLiteral("UYAP aktarımlarını yalnız büro sahibi veya yönetici avukat inceleyebilir."));
  scope.require(QStringLiteral("UYAP_BRIDGE_READ"));
  return ctx.store.snapshot([&] {
    const FlagState flag = flagFor(ctx, scope.organizationId, kFeatureKey);
    QJsonArray connections;
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT public_id, status, token_expires_at, last_health_status, last_seen_at, "
                                                             "extension_version, browser_instance_id, created_at FROM uyap_bridge_connections "
                                                             "WHERE organization_id = ? ORDER BY created_at DESC, id DESC"),
                                              {scope.organizationId})) {
      const QJsonObject r = v.toObject();
      QString status = r.value("status").toString();
      // An ACTIVE connection whose credential has expired is reported as EXPIRED. The stored
      // status is not changed.
      if (status == QLatin1String("ACTIVE") && r.value("tokenExpiresAt").toInteger() <= ctx.nowSeconds()) status = QStringLiteral("EXPIRED");
      connections.append(QJsonObject{{"id", r.value("publicId")},
                                     {"status", status},
                                     {"lastHealthStatus", r.value("lastHealthStatus").isString() ? r.value("lastHealthStatus") : QJsonValue()},
                                     {"lastSeenAt", r.value("lastSeenAt").isString() ? r.value("lastSeenAt") : QJsonValue()},
                                     {"extensionVersion", r.value("extensionVersion")},
                                     {"browserInstanceId", r.value("browserInstanceId")},
                                     {"createdAt", r.value("createdAt")}});
    }
    QJsonValue latest;
    // The latest import session is shown only while the flag is on.
    if (flag.enabled) {
      const auto row = ctx.store.row(QStringLiteral("SELECT %1 FROM uyap_import_sessions WHERE organization_id = ? ORDER BY created_at DESC, id DESC LIMIT 1")
                                         .arg(QLatin1String(kSessionColumns)),
                                     {scope.organizationId});
      if (row) latest = sessionJson(ctx, *row);
    }
    return api::ok(QJsonObject{{"featureEnabled", flag.enabled},
                               {"featureReason", flag.enabled ? QJsonValue() : QJsonValue(flag.reason)},
                               {"connections", connections},
                               {"latestImport", latest}});
  });
}

}  // namespace

// ---- registration -------------------------------------------------------------------------------------

void addUyapImportMigrations(std::vector<Migration> &list) {
  // Adds the flag table, the import item table with one row per fingerprint per session, the
  // identity, document-link, grant and commit-record tables, and the imported parties and
  // hearings.
  list.push_back(Migration{
      QStringLiteral("0800-uyap-imports"),
      {
          R"(CREATE TABLE feature_flags (
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               flag_key TEXT NOT NULL,
               enabled INTEGER NOT NULL DEFAULT 0,
               reason TEXT,
               updated_at TEXT NOT NULL,
               PRIMARY KEY (organization_id, flag_key)))",
          "ALTER TABLE uyap_import_sessions ADD COLUMN last_activity_at TEXT",
          "ALTER TABLE uyap_import_sessions ADD COLUMN failure_message TEXT",
          "ALTER TABLE uyap_import_sessions ADD COLUMN failure_code TEXT",
          R"(CREATE TABLE uyap_import_items (
               id INTEGER PRIMARY KEY,
               public_id TEXT NOT NULL UNIQUE,
               session_id INTEGER NOT NULL REFERENCES uyap_import_sessions(id),
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               sequence INTEGER NOT NULL,
               record_type TEXT NOT NULL CHECK (record_type IN ('CLIENT', 'CASE', 'PARTY', 'HEARING', 'DOCUMENT')),
               fingerprint TEXT NOT NULL,
               status TEXT NOT NULL,
               selected INTEGER NOT NULL DEFAULT 0,
               confidence TEXT, error_code TEXT, error_message TEXT, duplicate_reason TEXT,
               matched_client_id INTEGER, matched_case_id INTEGER, matched_document_id INTEGER,
               review_reason TEXT, match_confidence REAL, candidates TEXT,
               content_state TEXT, staged_name TEXT, staged_sha256 TEXT, staged_size INTEGER,
               relevance_score REAL, important INTEGER NOT NULL DEFAULT 0,
               external_id TEXT, case_fingerprint TEXT, identity_number TEXT,
               payload TEXT NOT NULL,
               created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
               UNIQUE (session_id, fingerprint)))",
          "CREATE INDEX uyap_import_items_session ON uyap_import_items (session_id, sequence)",
          "CREATE INDEX uyap_import_items_drafts ON uyap_import_items (organization_id, record_type, content_state)",
          "CREATE INDEX uyap_import_items_external ON uyap_import_items (session_id, external_id)",
          R"(CREATE TABLE uyap_client_identities (
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               identity_number TEXT NOT NULL,
               client_id INTEGER NOT NULL REFERENCES clients(id),
               created_at TEXT NOT NULL,
               PRIMARY KEY (organization_id, identity_number)))",
          R"(CREATE TABLE uyap_document_links (
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               external_id TEXT NOT NULL,
               document_id INTEGER NOT NULL,
               created_at TEXT NOT NULL,
               PRIMARY KEY (organization_id, external_id)))",
          R"(CREATE TABLE uyap_content_grants (
               id INTEGER PRIMARY KEY,
               token_hash TEXT NOT NULL UNIQUE,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               session_id INTEGER NOT NULL REFERENCES uyap_import_sessions(id),
               item_id INTEGER NOT NULL REFERENCES uyap_import_items(id),
               user_id INTEGER NOT NULL REFERENCES users(id),
               expires_at INTEGER NOT NULL,
               created_at TEXT NOT NULL, revoked_at TEXT))",
          R"(CREATE TABLE uyap_commit_records (
               organization_id INTEGER NOT NULL,
               user_id INTEGER NOT NULL,
               idem_key TEXT NOT NULL,
               session_id INTEGER NOT NULL REFERENCES uyap_import_sessions(id),
               result TEXT NOT NULL,
               created_at TEXT NOT NULL,
               PRIMARY KEY (organization_id, user_id, idem_key)))",
          R"(CREATE TABLE uyap_case_parties (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               case_id INTEGER NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
               name TEXT NOT NULL, name_key TEXT NOT NULL, party_type TEXT NOT NULL DEFAULT '', role TEXT, reference TEXT,
               source_item_id INTEGER, created_by INTEGER REFERENCES users(id), created_at TEXT NOT NULL))",
          "CREATE INDEX uyap_case_parties_case ON uyap_case_parties (case_id)",
          R"(CREATE TABLE uyap_case_hearings (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               case_id INTEGER NOT NULL REFERENCES cases(id) ON DELETE CASCADE,
               scheduled_at TEXT NOT NULL, courtroom TEXT, status TEXT NOT NULL, court TEXT,
               source_item_id INTEGER, created_by INTEGER REFERENCES users(id), created_at TEXT NOT NULL))",
          "CREATE INDEX uyap_case_hearings_case ON uyap_case_hearings (case_id, scheduled_at)",
      },
      {}});
}

void registerUyapImportRoutes(Router &router, ServiceContext &ctx) {
  // Any member of the office may read a flag, with no manager role or permission key. The reason
  // is returned only while the flag is off.
  router.get(QStringLiteral("/feature-flags/evaluate/{key}"), [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    const QString key = request.params.value(QStringLiteral("key"));
    if (!kFlagKeyRe.match(key).hasMatch()) throw validation(QStringLiteral("Özellik anahtarı geçersiz."));
    const FlagState flag = flagFor(ctx, scope.organizationId, key);
    return api::ok(QJsonObject{{"key", key}, {"enabled", flag.enabled}, {"featureReason", flag.enabled ? QJsonValue() : QJsonValue(flag.reason)}});
  });

  router.get(kBase + QStringLiteral("/status"), [&ctx](HttpRequest &request) { return bridgeStatus(ctx, request); });

  router.get(kBase + QStringLiteral("/import-sessions/{sessionId}"), [&ctx](HttpRequest &request) {
    const OfficeScope scope = requireBridge(ctx, request, {QStringLiteral("UYAP_BRIDGE_READ")});
    // The session is read and rendered inside one snapshot, so its counts agree with its status.
    return ctx.store.snapshot([&] { return api::ok(sessionJson(ctx, requireSession(ctx, scope, request))); });
  });

  router.get(kBase + QStringLiteral("/import-sessions/{sessionId}/items"), [&ctx](HttpRequest &request) {
    const OfficeScope scope = requireBridge(ctx, request, {QStringLiteral("UYAP_BRIDGE_READ")});
    // Pages of at most 100 items, in arrival order, then by row id for items with equal sequence.
    const api::PageRequest page = api::pageRequest(request, 100, 100);
    return ctx.store.snapshot([&] {
      const QJsonObject session = requireSession(ctx, scope, request);
      const qint64 sessionRowId = session.value("id").toInteger();
      const qint64 total = ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM uyap_import_items WHERE session_id = ?"), {sessionRowId});
      QJsonArray out;
      for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT %1 FROM uyap_import_items WHERE session_id = ? ORDER BY sequence, id LIMIT ? OFFSET ?")
                                                    .arg(QLatin1String(kItemColumns)),
                                                {sessionRowId, page.limit, page.offset()}))
        out.append(itemJson(v.toObject()));
      return api::okPage(out, api::pageMeta(total, page));
    });
  });

  router.patch(kBase + QStringLiteral("/import-sessions/{sessionId}/items/{itemId}"),
               [&ctx](HttpRequest &request) { return patchItem(ctx, request); });

  router.post(kBase + QStringLiteral("/import-sessions/{sessionId}/prepare-review"), [&ctx](HttpRequest &request) {
    const OfficeScope scope = requireBridge(ctx, request, {QStringLiteral("UYAP_BRIDGE_REVIEW")});
    const QJsonObject session = requireSession(ctx, scope, request);
    const QJsonObject body = api::bodyObject(request);
    // The count the review page last saw. A missing, negative or fractional value is refused.
    const double expected = body.value("expectedRecordCount").toDouble(-1);
    if (!body.value("expectedRecordCount").isDouble() || expected < 0 || expected != std::floor(expected))
      throw validation(QStringLiteral("Beklenen kayıt sayısı geçersiz."));
    const qint64 sessionRowId = session.value("id").toInteger();
    const QString status = session.value("status").toString();
    if (status == QLatin1String("CANCELLED")) throw closedError();
    return ctx.store.transaction([&] {
      // If records arrived since the page was loaded, review is refused, so no one reviews a list
      // that no longer matches the session.
      if (countItems(ctx, sessionRowId).records() != qint64(expected))
        throw api::conflict(QStringLiteral("Aktarıma yeni kayıtlar geldi. Listeyi yenileyip yeniden deneyin."), QStringLiteral("RECORD_COUNT_CHANGED"));
      // Only sessions before review move to REVIEWING. A committed session keeps its state and is
      // returned as it is.
      if (status == QLatin1String("RECEIVING") || status == QLatin1String("INGESTING") || status == QLatin1String("PREVIEW_READY") ||
          status == QLatin1String("REVIEW_REQUIRED"))
        ctx.store.exec(QStringLiteral("UPDATE uyap_import_sessions SET status = 'REVIEWING', updated_at = ? WHERE id = ?"), {ctx.nowIso(), sessionRowId});
      return api::ok(sessionJson(ctx, sessionByRow(ctx, sessionRowId)), QStringLiteral("Gelen kayıtlar incelemeye açıldı."));
    });
  });

  router.post(kBase + QStringLiteral("/import-sessions/{sessionId}/cancel"), [&ctx](HttpRequest &request) {
    const OfficeScope scope = requireBridge(ctx, request, {QStringLiteral("UYAP_BRIDGE_REVIEW")});
    const QJsonObject session = requireSession(ctx, scope, request);
    const qint64 sessionRowId = session.value("id").toInteger();
    // A session in the middle of a commit cannot be cancelled. Every other state, including
    // COMPLETED, can be.
    if (session.value("status").toString() == QLatin1String("COMMITTING"))
      throw api::conflict(QStringLiteral("Aktarım onaylanırken kapatılamaz."), QStringLiteral("IMPORT_BUSY"));
    QStringList files;
    ctx.store.transaction([&] {
      // Contents nobody accepted are deleted with the session; accepted ones are office documents now.
      for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT staged_name FROM uyap_import_items WHERE session_id = ? "
                                                               "AND content_state = 'STAGED' AND staged_name IS NOT NULL"),
                                                {sessionRowId}))
        files << stagedPath(ctx, v.toObject().value("stagedName").toString());
      // Items lose their staged content and selection. Items already imported keep their document,
      // since only STAGED rows are touched.
      ctx.store.exec(QStringLiteral("UPDATE uyap_import_items SET content_state = 'MISSING', staged_name = NULL, staged_sha256 = NULL, "
                                    "staged_size = NULL, selected = 0, updated_at = ? WHERE session_id = ? AND content_state = 'STAGED'"),
                     {ctx.nowIso(), sessionRowId});
      // Every content grant of the session is revoked. An earlier revocation time is kept.
      ctx.store.exec(QStringLiteral("UPDATE uyap_content_grants SET revoked_at = COALESCE(revoked_at, ?) WHERE session_id = ?"), {ctx.nowIso(), sessionRowId});
      ctx.store.exec(QStringLiteral("UPDATE uyap_import_sessions SET status = 'CANCELLED', completed_at = COALESCE(completed_at, ?), updated_at = ? "
                                    "WHERE id = ?"),
                     {ctx.nowIso(), ctx.nowIso(), sessionRowId});
      touchSession(ctx, sessionRowId, false);
    });
    // Staged files are removed only after the transaction call has returned.
    removeFiles(files);
    // The closed session itself: every answer of the bridge carries its data.
    return api::ok(sessionJson(ctx, sessionByRow(ctx, sessionRowId)), QStringLiteral("Aktarım kapatıldı."));
  });

  // Commits the selected records of a session in client, case, party, hearing, document order.
  router.post(kBase + QStringLiteral("/import-sessions/{sessionId}/commit"), [&ctx](HttpRequest &request) { return commitSession(ctx, request); });

  // Turns one staged document into an office document of a case, opening the case and its client
  // when the user may and must.
  router.post(kBase + QStringLiteral("/import-sessions/{sessionId}/documents/{itemId}/accept-content"),
              [&ctx](HttpRequest &request) { return acceptContent(ctx, request); });

  // Issues a single-use bearer token the extension uses to send one document's content. It expires
  // kGrantSeconds after now and is revoked when the session is cancelled.
  router.post(kBase + QStringLiteral("/import-sessions/{sessionId}/documents/{itemId}/content-grants"), [&ctx](HttpRequest &request) {
    const OfficeScope scope = requireBridge(ctx, request, {QStringLiteral("UYAP_BRIDGE_REVIEW"), QStringLiteral("NORVAK_DOCUMENTS_UPLOAD")});
    const QJsonObject session = requireSession(ctx, scope, request);
    const QJsonObject item = requireItem(ctx, session, request);
    if (item.value("recordType").toString() != QLatin1String("DOCUMENT")) throw api::notFound(kItemNotFound);
    if (session.value("status").toString() == QLatin1String("CANCELLED")) throw closedError();
    if (item.value("matchedDocumentId").toInteger() > 0)
      throw api::conflict(QStringLiteral("Bu belge zaten içeri alındı."), QStringLiteral("ALREADY_IMPORTED"));
    // The token goes to the extension once; only its hash is kept.
    const QString token = crypto::randomToken(32);
    // The expiry is stored in seconds and compared by checkContentGrant. The answer gives it as
    // UTC ISO time.
    const qint64 expires = ctx.nowSeconds() + kGrantSeconds;
    ctx.store.insert(QStringLiteral("INSERT INTO uyap_content_grants (token_hash, organization_id, session_id, item_id, user_id, expires_at, created_at) "
                                    "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                     {crypto::sha256Hex(token.toUtf8()), scope.organizationId, session.value("id").toInteger(), item.value("id").toInteger(),
                      scope.user.id, expires, ctx.nowIso()});
    return api::ok(QJsonObject{{"recordId", item.value("publicId")},
                               {"grantToken", token},
                               {"expiresAt", api::isoUtc(QDateTime::fromSecsSinceEpoch(expires, Qt::UTC))}},
                   QStringLiteral("Belge aktarım izni oluşturuldu."), 201);
  });

  router.get(kBase + QStringLiteral("/import-drafts"), [&ctx](HttpRequest &request) { return listDrafts(ctx, request); });
}

// ---- seed ---------------------------------------------------------------------------------------------

void seedUyapImports(ServiceContext &ctx, const QJsonObject &seed) {
  // Maps each seed office key to the id of an existing organization with its slug. Offices missing
  // from the database are left out, and their flags and imports are skipped.
  QHash<QString, qint64> offices;
  for (const QJsonValue &v : seed.value("organizations").toArray()) {
    const QJsonObject o = v.toObject();
    const auto row = ctx.store.row(QStringLiteral("SELECT id FROM organizations WHERE slug = ?"), {o.value("slug").toString()});
    if (row) offices.insert(o.value("key").toString(), row->value("id").toInteger());
  }
  ctx.store.transaction([&] {
    for (const QJsonValue &v : seed.value("featureFlags").toArray()) {
      const QJsonObject f = v.toObject();
      // Flags for unknown offices are ignored. INSERT OR REPLACE lets the seed run again without a
      // duplicate key error.
      if (!offices.contains(f.value("organization").toString())) continue;
      ctx.store.exec(QStringLiteral("INSERT OR REPLACE INTO feature_flags (organization_id, flag_key, enabled, reason, updated_at) VALUES (?, ?, ?, ?, ?)"),
                     {offices.value(f.value("organization").toString()), f.value("key").toString(), f.value("enabled").toBool() ? 1 : 0,
                      nullIfEmpty(f.value("reason").toString()), ctx.nowIso()});
    }
  });
  for (const QJsonValue &v : seed.value("uyapImports").toArray()) {
    const QJsonObject s = v.toObject();
    const qint64 office = offices.value(s.value("organization").toString());
    const qint64 user = ctx.store.scalar(QStringLiteral("SELECT id FROM users WHERE username = ?"), {s.value("user").toString()});
    // An import whose office or user is not found is skipped without error.
    if (!office || !user) continue;
    ctx.store.transaction([&] {
      // The browser the demo import came from; its credential is random and never handed out.
      const qint64 connection = ctx.store.insert(QStringLiteral(
          "INSERT INTO uyap_bridge_connections (public_id, organization_id, user_id, browser_instance_id, extension_version, protocol_version, "
          "credential_hash, status, token_expires_at, last_seen_at, last_health_status, created_at) VALUES (?, ?, ?, ?, ?, 1, ?, 'ACTIVE', ?, ?, 'READY', ?)"),
          {QStringLiteral("ubc_") + crypto::randomToken(18), office, user, crypto::randomToken(24), QStringLiteral("0.2.10"),
           crypto::sha256Hex(crypto::randomToken(32).toUtf8()), ctx.nowSeconds() + 30 * 24 * 3600, ctx.nowIso(), ctx.nowIso()});
      // The session starts RECEIVING, so ingestRecords accepts its records.
      const qint64 session = ctx.store.insert(QStringLiteral(
          "INSERT INTO uyap_import_sessions (public_id, organization_id, user_id, connection_id, mode, status, adapter_version, "
          "payload_schema_version, counts, created_at, updated_at, last_activity_at) VALUES (?, ?, ?, ?, 'INITIAL', 'RECEIVING', ?, 1, '{}', ?, ?, ?)"),
          {QStringLiteral("uis_") + crypto::randomToken(18), office, user, connection, QStringLiteral("uyap-demo-1"), ctx.nowIso(), ctx.nowIso(),
           ctx.nowIso()});
      const QJsonObject records = s.value("records").toObject();
      int total = 0;
      for (const QString &route : kRoutes) {
        const QJsonArray all = records.value(route).toArray();
        // Records are fed in batches of kMaxBatchRecords, because ingestRecords refuses larger
        // ones. Example: 120 cases with a batch size of 50 go in as 50, 50 and 20.
        for (int i = 0; i < all.size(); i += kMaxBatchRecords) {
          QJsonArray batch;
          for (int j = i; j < std::min(int(all.size()), i + kMaxBatchRecords); ++j) batch.append(all.at(j));
          const IngestReceipt r = ingestRecords(ctx, session, route, batch);
          total += r.accepted + r.replayed;
        }
      }
      for (const QJsonValue &c : s.value("contents").toArray()) {
        // Demo contents are read from the application's Qt resources. A missing file throws and
        // stops this import.
        QFile pdf(QStringLiteral(":/norvak-service/documents/") + c.toObject().value("file").toString());
        if (!pdf.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read a demo UYAP document");
        // Each content is staged by its UYAP identity, which also selects the document for commit.
        stageContent(ctx, session, c.toObject().value("externalId").toString(), pdf.readAll());
      }
      // Moves the session to PREVIEW_READY, provided the row count equals the total fed in.
      finalizeSession(ctx, session, total);
    });
  }
}
