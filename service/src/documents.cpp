// Documents of the office's cases: single upload onto a case, the multi-document intake (batches,
// items, review and resolution), analysis off the request thread, global search and the snapshot's
// documents. A document is seen by whoever sees its case; every id is checked against the office.
// Files are stored under the data directory by generated id; the name a client sends is only shown.
#include "documents.h"

#include "analysis.h"
#include "activity.h"
#include "api.h"
#include "case_events.h"
#include "areas.h"
#include "credits.h"
#include "crypto.h"
#include "idempotency.h"
#include "multipart.h"
#include "notification_events.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

using analysis::FileKind;

// Size limits in bytes: 5 MiB for images, 10 MiB for every other accepted kind, and 50 MiB for all
// files of one intake batch together. checkFile and createBatch compare raw part sizes against
// them. The upload routes add kFormOverhead to the last two to get the whole request's body limit.
constexpr qint64 kImageLimit = 5 * 1024 * 1024;
constexpr qint64 kFileLimit = 10 * 1024 * 1024;
constexpr qint64 kBatchLimit = 50 * 1024 * 1024;
// An intake batch holds at most ten files. createBatch refuses the eleventh file part as soon as
// it meets it, and it also refuses a batch with no files.
constexpr int kBatchMaxFiles = 10;
// Longest title a document or intake item may carry, counted in characters after trimming.
// importCaseDocument cuts longer titles to this length instead of refusing them.
constexpr int kMaxTitle = 191;
// Room for the multipart framing and text fields around the files.
constexpr qint64 kFormOverhead = 1024 * 1024;
// The order of this list fixes the order of every stored channel array. checkedChannels walks this
// list, not the request, so the order the client sends never matters.
const QStringList kChannels{"EMAIL", "SMS", "WHATSAPP"};
// REVIEW_ALL is the only send policy accepted; checkedPolicy also returns it when the field is
// empty.
const QStringList kSendPolicies{"REVIEW_ALL"};
// The statuses the document list may be filtered on; they are exactly the values documentStatus
// and kDocStatusSql can produce.
const QStringList kDocumentStatuses{"QUEUED", "PROCESSING", "READY", "FAILED"};
// The statuses the intake-item list filters on, matching what itemJson and kItemStatusSql produce.
// The list route also accepts ALL, which is handled before this list is consulted.
const QStringList kItemStatuses{"QUEUED", "EXTRACTING", "ANALYZING", "NEEDS_REVIEW", "PROMOTED", "FAILED"};
// Case-match confidence at or above which decide files an item under the matched case without
// review. Of the fixed values decide gives for a single match, 0.88 and 0.97 reach it and 0.6 does
// not.
constexpr double kConfident = 0.85;

// Every input check of this file answers 400 with the VALIDATION_ERROR code through this helper.
ApiError validation(const QString &message) { return api::badRequest(message, QStringLiteral("VALIDATION_ERROR")); }

// Milliseconds on the service clock. Every *_at_ms column is compared with this value, never with
// the wall clock.
qint64 nowMs(ServiceContext &ctx) { return ctx.now().toMSecsSinceEpoch(); }

// Serialises an array or object compactly for a TEXT column. Any other value gives an empty
// string, which parseJson reads back as null.
QString jsonText(const QJsonValue &v) {
  if (v.isArray()) return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
  if (v.isObject()) return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
  return {};
}
// Reads a JSON column back. Null, an empty string, text that does not parse, or a bare scalar all
// give null, so callers test isArray before using the result.
QJsonValue parseJson(const QJsonValue &stored) {
  if (!stored.isString() || stored.toString().isEmpty()) return QJsonValue::Null;
  const QJsonDocument d = QJsonDocument::fromJson(stored.toString().toUtf8());
  if (d.isArray()) return d.array();
  if (d.isObject()) return d.object();
  return QJsonValue::Null;
}
// Treats a missing key and an empty string alike as JSON null, so responses never carry "" for an
// unset column.
QJsonValue orNull(const QJsonValue &v) { return v.isUndefined() || (v.isString() && v.toString().isEmpty()) ? QJsonValue::Null : v; }

// Intake batches and their items are open to managers only. Every intake route calls this right
// after its permission check.
void requireManager(const OfficeScope &scope) {
  if (!scope.manager()) throw api::forbidden(QStringLiteral("Çoklu belge alımını yalnız büro sahibi veya yönetici avukat kullanabilir."));
}

// Pending cases are their creator's and the managers' only; their documents likewise.
void addCaseVisible(api::SqlWhere &where, const OfficeScope &scope) {
  // Managers see every case. For others the query gains the condition below, which expects the
  // cases table under the alias k.
  if (scope.manager()) return;
  where.add(QStringLiteral("(k.approval_status = 'APPROVED' OR k.created_by = ?)"), {scope.user.id});
}

// The same rule as addCaseVisible, applied to one case in C++. A case of another office and a case
// the caller may not see both give nullopt, so callers answer 404 either way.
std::optional<QJsonObject> visibleCase(ServiceContext &ctx, const OfficeScope &scope, qint64 caseId) {
  auto row = ctx.store.row(QStringLiteral("SELECT id, case_number, court, approval_status, created_by FROM cases WHERE id = ? AND organization_id = ?"),
                           {caseId, scope.organizationId});
  if (!row) return std::nullopt;
  if (!scope.manager() && row->value("approvalStatus").toString() != QLatin1String("APPROVED") && row->value("createdBy").toInteger() != scope.user.id)
    return std::nullopt;
  return row;
}

// Client counterpart of visibleCase: managers see all of the office's clients, others only
// approved ones and those they created themselves.
bool visibleClient(ServiceContext &ctx, const OfficeScope &scope, qint64 clientId) {
  const auto row = ctx.store.row(QStringLiteral("SELECT approval_status, created_by FROM clients WHERE id = ? AND organization_id = ?"),
                                 {clientId, scope.organizationId});
  if (!row) return false;
  return scope.manager() || row->value("approvalStatus").toString() == QLatin1String("APPROVED") || row->value("createdBy").toInteger() == scope.user.id;
}

// Parses a form or query id. Surrounding spaces are dropped, and values below 1 or above 2^53−1
// (the largest integer a JSON number holds exactly) are refused. Example: " 42 " gives 42, while
// "0" and "4x" throw.
qint64 positiveId(const QString &text, const QString &message) {
  bool ok = false;
  const qint64 v = text.trimmed().toLongLong(&ok);
  if (!ok || v < 1 || v > 9007199254740991LL) throw validation(message);
  return v;
}

// Creates the area's directory under the data directory on every call and narrows it to owner
// read, write and search permissions.
QString storageDir(ServiceContext &ctx, const QString &area) {
  const QString dir = QDir(ctx.config.dataDir).filePath(area);
  QDir().mkpath(dir);
  QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return dir;
}

// Stored name: the record's id and our own extension, never anything the client named.
QString storedPath(ServiceContext &ctx, const QString &area, const QString &storageName) {
  return QDir(storageDir(ctx, area)).filePath(storageName);
}

// QSaveFile writes to a temporary file and moves it into place only on commit, so a failed write
// never leaves a partial file under the final name. Either failure throws out of the caller's
// transaction.
void writeStoredFile(const QString &path, const QByteArray &data) {
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot store an uploaded file");
  f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  f.write(data);
  if (!f.commit()) throw std::runtime_error("cannot store an uploaded file");
}

// ---- uploaded files -------------------------------------------------------------------------------

struct CheckedFile {
  // Shown only to users. The stored file is named from the record id and `extension`, never from
  // this name.
  QString originalName;
  QString extension;
  // Decides which size limit applies and how analysis reads the file.
  FileKind kind = FileKind::Unknown;
  QByteArray data;
};

// Checks run in this order: name, type, emptiness, size, then content signature; the first failure
// throws. Example: a 6 MiB .png fails as too large against the 5 MB image limit, while a 6 MiB
// .pdf passes the size check.
CheckedFile checkFile(const MultipartPart &part) {
  CheckedFile f;
  f.originalName = part.fileName.trimmed();
  // Only the last path segment is kept as the shown name ("../../x.pdf" shows as "x.pdf").
  f.originalName = f.originalName.mid(qMax(f.originalName.lastIndexOf(u'/'), f.originalName.lastIndexOf(u'\\')) + 1).left(255);
  // A name that is empty after trimming and cutting to its last path segment is shown under a
  // fixed placeholder.
  if (f.originalName.isEmpty()) f.originalName = QStringLiteral("belge");
  f.extension = analysis::extensionOf(f.originalName);
  f.kind = analysis::kindForExtension(f.extension);
  if (f.kind == FileKind::Unknown)
    throw ApiError(415, QStringLiteral("Bu belge türü desteklenmiyor. PDF, UDF, DOCX veya görsel seçin."), QStringLiteral("UNSUPPORTED_FILE_TYPE"));
  if (part.data.isEmpty()) throw validation(QStringLiteral("“%1” dosyası boş.").arg(f.originalName));
  const bool image = f.kind == FileKind::Image;
  if (part.data.size() > (image ? kImageLimit : kFileLimit))
    throw ApiError(413, QStringLiteral("Bu dosya türü için boyut sınırı %1 MB.").arg(image ? 5 : 10), QStringLiteral("FILE_TOO_LARGE"));
  // Only the first 16 bytes are compared with the signature expected for the extension, so a file
  // renamed to another type is refused with 415 before anything is stored.
  if (!analysis::signatureMatches(f.extension, part.data.left(16)))
    throw ApiError(415, QStringLiteral("“%1” dosyasının içeriği uzantısıyla uyuşmuyor.").arg(f.originalName), QStringLiteral("FILE_SIGNATURE_MISMATCH"));
  f.data = part.data;
  return f;
}

// Trims the title and limits its length. An empty result is allowed: it means the automatic title
// or the file name is shown instead.
QString checkedTitle(const QString &raw) {
  const QString t = raw.trimmed();
  if (t.size() > kMaxTitle) throw validation(QStringLiteral("Başlık en fazla %1 karakter olabilir.").arg(kMaxTitle));
  return t;
}

// Returns the first text part with this name, untrimmed, or an empty string when there is none.
// File parts with the same name are ignored.
QString fieldText(const QList<MultipartPart> &parts, const QByteArray &name) {
  for (const MultipartPart &p : parts)
    if (!p.isFile && p.name == name) return QString::fromUtf8(p.data);
  return {};
}
// All text parts with this name, each trimmed, in request order. Repeated form fields such as
// channels and fallbackClientIds arrive this way.
QStringList fieldTexts(const QList<MultipartPart> &parts, const QByteArray &name) {
  QStringList out;
  for (const MultipartPart &p : parts)
    if (!p.isFile && p.name == name) out << QString::fromUtf8(p.data).trimmed();
  return out;
}

// An empty field means the default REVIEW_ALL; anything else must be a listed policy.
QString checkedPolicy(const QString &raw) {
  const QString p = raw.trimmed();
  if (p.isEmpty()) return QStringLiteral("REVIEW_ALL");
  if (!kSendPolicies.contains(p)) throw validation(QStringLiteral("Geçersiz gönderim politikası."));
  return p;
}

// Without override the result is null. With override it is an array of known channels in kChannels
// order, with duplicates collapsed, and it may be empty. Example: ["SMS","EMAIL","SMS"] gives
// ["EMAIL","SMS"]. Any unknown entry throws, even though the known ones were collected first.
QJsonValue checkedChannels(const QStringList &raw, bool override) {
  if (!override) return QJsonValue::Null;
  QJsonArray out;
  for (const QString &ch : kChannels) {
    if (raw.contains(ch)) out.append(ch);
  }
  for (const QString &ch : raw)
    if (!kChannels.contains(ch)) throw validation(QStringLiteral("Geçersiz bildirim kanalı."));
  return out;
}

// ---- status on the service clock ----------------------------------------------------------------

const char *kDocStatusSql =
    "(CASE WHEN :now < d.processing_at_ms THEN 'QUEUED' "
    "WHEN d.analysis_outcome = 'PENDING' OR :now < d.ready_at_ms THEN 'PROCESSING' ELSE d.analysis_outcome END)";
// Intake-item counterpart of kDocStatusSql. An item that is PROMOTED, has a document and was
// resolved in review shows PROMOTED at once. Otherwise the status follows extracting_at_ms,
// analyzing_at_ms and ready_at_ms on the bound clock, which this expression names three times.
const char *kItemStatusSql =
    "(CASE WHEN i.final_status = 'PROMOTED' AND i.document_id IS NOT NULL AND i.resolved = 1 THEN 'PROMOTED' "
    "WHEN :now < i.extracting_at_ms THEN 'QUEUED' WHEN :now < i.analyzing_at_ms THEN 'EXTRACTING' "
    "WHEN i.final_status IS NULL OR :now < i.ready_at_ms THEN 'ANALYZING' ELSE i.final_status END)";

// The status expression with the moment bound in place of :now (values are never written into SQL).
QString withNow(const char *sql, QVariantList *values, qint64 now) {
  // Every ":now" becomes a positional "?", and one copy of `now` is appended per occurrence, in
  // order, so the caller adds its own values after these. Example: kDocStatusSql names :now twice
  // and adds two values; kItemStatusSql adds three.
  QString s = QString::fromLatin1(sql);
  const int n = int(s.count(QStringLiteral(":now")));
  s.replace(QStringLiteral(":now"), QStringLiteral("?"));
  for (int i = 0; i < n; ++i) values->append(now);
  return s;
}

// C++ twin of kDocStatusSql. The list filter uses the SQL and the shown status uses this function,
// so both must change together or a filtered list shows rows with another status. Before
// processing_at_ms the document is QUEUED. While the outcome is PENDING, or before ready_at_ms, it
// is PROCESSING. After that it is the stored outcome, READY or FAILED, so a result stored early
// stays hidden until the clock reaches ready_at_ms.
QString documentStatus(const QJsonObject &row, qint64 now) {
  if (now < row.value("processingAtMs").toInteger()) return QStringLiteral("QUEUED");
  const QString outcome = row.value("analysisOutcome").toString();
  if (outcome == QLatin1String("PENDING") || now < row.value("readyAtMs").toInteger()) return QStringLiteral("PROCESSING");
  return outcome;
}

// Linear progress from low to high as now moves from `from` to `to`, clamped at both ends.
// Example: from=1000, to=11000, now=4000, low=10, high=90 gives f=0.3 and 10+lround(24)=34. An
// empty or reversed interval gives high.
int progressBetween(qint64 now, qint64 from, qint64 to, int low, int high) {
  if (to <= from) return high;
  const double f = double(now - from) / double(to - from);
  return low + int(std::lround(std::clamp(f, 0.0, 1.0) * (high - low)));
}

// ---- document JSON ----------------------------------------------------------------------------------

const char *kDocumentColumns =
    "d.id, d.organization_id, d.case_id, d.title, d.auto_title, d.file_name, d.file_kind, d.doc_type, d.size_bytes, d.source, "
    "d.analysis_outcome, d.processing_at_ms, d.ready_at_ms, d.summary_text, d.summary_version, d.extraction_method, d.error_message, "
    "d.notification_policy, d.resolved_policy, d.notification_channels, d.notification_title, d.notification_body, "
    "d.notification_status, d.notification_event_id, d.other_parties, d.created_at, d.updated_at, "
    "k.case_number, k.court, "
    "a.id AS approval_id, a.content_hash AS approval_hash, a.status AS approval_status";
// The approval columns come from the document's newest approval row (highest id), whatever its
// status, so older approvals never show in a document response.
const char *kDocumentFrom =
    " FROM documents d JOIN cases k ON k.id = d.case_id "
    "LEFT JOIN document_notification_approvals a ON a.id = (SELECT MAX(id) FROM document_notification_approvals WHERE document_id = d.id)";

// Builds one "?" per id for a single IN query and groups the rows by document id, with clients
// ordered by id. An empty id list returns an empty hash without a query. A client's name is its
// company name, else its trimmed first and last names.
QHash<qint64, QJsonArray> clientsOfDocuments(ServiceContext &ctx, const QList<qint64> &ids) {
  QHash<qint64, QJsonArray> out;
  if (ids.isEmpty()) return out;
  QStringList marks;
  QVariantList values;
  for (qint64 id : ids) {
    marks << QStringLiteral("?");
    values << id;
  }
  for (const QJsonValue &v : ctx.store.rows(QStringLiteral(
           "SELECT dc.document_id, c.id, COALESCE(NULLIF(c.company_name, ''), TRIM(COALESCE(c.first_name, '') || ' ' || COALESCE(c.last_name, ''))) AS name "
           "FROM document_clients dc JOIN clients c ON c.id = dc.client_id WHERE dc.document_id IN (%1) ORDER BY dc.document_id, c.id").arg(marks.join(u',')),
       values)) {
    const QJsonObject r = v.toObject();
    out[r.value("documentId").toInteger()].append(QJsonObject{{"id", r.value("id")}, {"name", r.value("name")}});
  }
  return out;
}

// Digest of the drafted notification as the document holds it now: title, text, channels, clients
// and summary version. A change of any of them after the review makes an approval of the old copy fail.
QString notificationDigest(const QJsonObject &row, const QJsonArray &clients) {
  QList<qint64> ids;
  for (const QJsonValue &c : clients) ids << c.toObject().value("id").toInteger();
  return events::documentDigest(row.value("id").toInteger(), row.value("summaryVersion").toInteger(), row.value("notificationTitle").toString(),
                                row.value("notificationBody").toString(), events::channelsOf(row.value("notificationChannels")), ids);
}

// `text` is passed only for single-document responses; lists pass nullopt and carry no
// extractedText key. Until the status is READY, the summary, the drafted notification, the
// approval fields and the text are all null, so nothing from a result stored ahead of the service
// clock shows early.
QJsonObject documentJson(const QJsonObject &row, const QJsonArray &clients, qint64 now, const std::optional<QString> &text) {
  const QString status = documentStatus(row, now);
  const bool ready = status == QLatin1String("READY");
  QJsonArray clientIds;
  for (const QJsonValue &c : clients) clientIds.append(c.toObject().value("id"));
  QString title = row.value("title").toString();
  // Title fallback: the user's title, else the automatic title once READY, else the file name. The
  // `name` field repeats the result.
  if (title.isEmpty()) title = ready ? row.value("autoTitle").toString() : QString();
  if (title.isEmpty()) title = row.value("fileName").toString();
  // Progress is 0 while QUEUED, moves from 10 to 90 during processing, and is 100 once READY or
  // FAILED.
  int progress = 0;
  if (status == QLatin1String("QUEUED")) progress = 0;
  else if (status == QLatin1String("PROCESSING"))
    progress = progressBetween(now, row.value("processingAtMs").toInteger(), row.value("readyAtMs").toInteger(), 10, 90);
  else progress = 100;
  // An approval status is reported only for a READY document; for any other status the approval
  // fields are null.
  const QString approvalStatus = ready ? row.value("approvalStatus").toString() : QString();
  QJsonObject o{
      {"id", row.value("id")},
      {"source", orNull(row.value("source"))},
      {"title", title},
      {"name", title},
      {"fileName", row.value("fileName")},
      {"type", ready ? row.value("docType").toString() : row.value("fileKind").toString()},
      {"fileKind", row.value("fileKind")},
      {"caseId", row.value("caseId")},
      {"caseNumber", row.value("caseNumber")},
      {"court", row.value("court")},
      {"clientId", clientIds.isEmpty() ? QJsonValue::Null : clientIds.first()},
      {"clientIds", clientIds},
      {"clients", clients},
      {"uploadedAt", row.value("createdAt")},
      {"createdAt", row.value("createdAt")},
      {"updatedAt", row.value("updatedAt")},
      {"analysisStatus", status},
      // The analysis state in the service's own words: a finished analysis is SUCCEEDED (what
      // portal sharing and usage reports look for); the client shows `analysisStatus`.
      {"status", ready ? QStringLiteral("SUCCEEDED") : status},
      {"progress", progress},
      {"sizeBytes", row.value("sizeBytes")},
      {"summaryText", ready ? orNull(row.value("summaryText")) : QJsonValue::Null},
      {"summaryVersion", ready ? qMax<qint64>(1, row.value("summaryVersion").toInteger()) : QJsonValue(QJsonValue::Null)},
      {"extractionMethod", ready ? orNull(row.value("extractionMethod")) : QJsonValue::Null},
      {"errorMessage", status == QLatin1String("FAILED") ? orNull(row.value("errorMessage")) : QJsonValue::Null},
      {"notificationPolicy", row.value("notificationPolicy")},
      {"resolvedDocumentSendPolicy", row.value("resolvedPolicy")},
      {"notificationChannels", parseJson(row.value("notificationChannels"))},
      {"notificationTitle", ready ? orNull(row.value("notificationTitle")) : QJsonValue::Null},
      {"notificationBodyText", ready ? orNull(row.value("notificationBody")) : QJsonValue::Null},
      {"notificationApprovalId", ready ? orNull(row.value("approvalId")) : QJsonValue::Null},
      {"notificationApprovalContentHash", !ready                                       ? QJsonValue(QJsonValue::Null)
                                          : approvalStatus == QLatin1String("PENDING") ? QJsonValue(notificationDigest(row, clients))
                                                                                       : orNull(row.value("approvalHash"))},
      {"notificationApprovalStatus", approvalStatus.isEmpty() ? QJsonValue::Null : QJsonValue(approvalStatus)},
      {"approvalStatus", approvalStatus.isEmpty() ? QJsonValue::Null : QJsonValue(approvalStatus)},
      {"approvalRequired", true},
      {"notificationStatus", orNull(row.value("notificationStatus"))},
      {"notificationEventId", orNull(row.value("notificationEventId"))},
      {"otherParties", parseJson(row.value("otherParties")).isArray() ? parseJson(row.value("otherParties")) : QJsonArray{}},
      // The summary and the drafted notification come from the local simulation, not from a model.
      {"analysisModelId", analysis::kSimulationModelId},
      {"simulated", true},
  };
  // extractedText is added only when the caller passed a text, and it stays null until the
  // document is READY.
  if (text) o.insert("extractedText", ready ? QJsonValue(*text) : QJsonValue::Null);
  return o;
}

// Shapes many rows at once. One query fetches all their clients, and one clock reading serves
// every row, so all documents of a response are judged at the same moment.
QJsonArray documentsJson(ServiceContext &ctx, const QJsonArray &rows) {
  QList<qint64> ids;
  for (const QJsonValue &v : rows) ids << v.toObject().value("id").toInteger();
  const auto clients = clientsOfDocuments(ctx, ids);
  const qint64 now = nowMs(ctx);
  QJsonArray out;
  for (const QJsonValue &v : rows) out.append(documentJson(v.toObject(), clients.value(v.toObject().value("id").toInteger()), now, std::nullopt));
  return out;
}

// Returns the document only if it belongs to the caller's office and its case is visible to the
// caller. The row also carries the case's number and court and the newest approval.
std::optional<QJsonObject> documentRow(ServiceContext &ctx, const OfficeScope &scope, qint64 id) {
  api::SqlWhere where;
  where.add(QStringLiteral("d.id = ?"), {id});
  where.add(QStringLiteral("d.organization_id = ?"), {scope.organizationId});
  addCaseVisible(where, scope);
  return ctx.store.row(QStringLiteral("SELECT ") + QLatin1String(kDocumentColumns) + QLatin1String(kDocumentFrom) + where.sql(), where.values());
}

// A document of another office and one the caller may not see both answer the same 404.
QJsonObject requireDocument(ServiceContext &ctx, const OfficeScope &scope, qint64 id) {
  auto row = documentRow(ctx, scope, id);
  if (!row) throw api::notFound(QStringLiteral("Belge bulunamadı."));
  return *row;
}

// Adds two things the list columns leave out: the extracted text and the document's clients.
QJsonObject fullDocument(ServiceContext &ctx, const QJsonObject &row) {
  const qint64 id = row.value("id").toInteger();
  const QString text = ctx.store.row(QStringLiteral("SELECT extracted_text FROM documents WHERE id = ?"), {id})->value("extractedText").toString();
  return documentJson(row, clientsOfDocuments(ctx, {id}).value(id), nowMs(ctx), text);
}

// ---- analysis queue -------------------------------------------------------------------------------

struct AnalysisResult {
  // Everything one analysis run produces. When extraction.ok is false, the remaining fields stay
  // empty.
  analysis::Extraction extraction;
  QString summary;
  QString type;
  QString autoTitle;
  analysis::Detected detected;
};

// Runs on a worker thread and touches no store; it reads only the file at `path`. A failed
// extraction returns at once with its error inside `extraction`.
AnalysisResult analyse(const QString &path, FileKind kind) {
  AnalysisResult r;
  r.extraction = analysis::extractText(path, kind);
  if (!r.extraction.ok) return r;
  r.summary = analysis::extractiveSummary(r.extraction.text);
  r.type = analysis::detectDocumentType(r.extraction.text);
  r.detected = analysis::detect(r.extraction.text);
  r.autoTitle = analysis::automaticTitle(r.type, r.extraction.text);
  // A document of no known legal kind keeps its file kind (PDF, DOCX, ...) as its type.
  if (r.type == QLatin1String("OTHER")) r.type = analysis::typeLabelForKind(kind);
  return r;
}

class AnalysisQueue;
// Maps each service context to its analysis queue, so the free functions below reach it through
// queueFor without being handed it. The constructor adds the entry and the destructor removes it;
// the function-local static is created on first use.
QHash<ServiceContext *, AnalysisQueue *> &queues() {
  static QHash<ServiceContext *, AnalysisQueue *> q;
  return q;
}

// Runs extraction on worker threads; results come back to the service's thread, which alone
// writes to the store. A result for an older run (the document was retried or deleted) is dropped.
class AnalysisQueue : public QObject {
 public:
  // At most two files are analysed at once; further jobs wait in the pool.
  explicit AnalysisQueue(ServiceContext &ctx) : ctx_(ctx) {
    pool_.setMaxThreadCount(2);
    queues().insert(&ctx, this);
  }
  // Unregisters first, so queueFor can start no new job, then blocks until the running jobs end.
  ~AnalysisQueue() override {
    queues().remove(&ctx_);
    pool_.waitForDone();
  }

  // `done` runs later through a queued call on the thread the queue object belongs to, never on
  // the worker. If the queue is gone by the time a result is ready, the result is dropped.
  void run(const QString &path, FileKind kind, std::function<void(const AnalysisResult &)> done) {
    QPointer<AnalysisQueue> self(this);
    pool_.start([self, path, kind, done = std::move(done)] {
      AnalysisResult result = analyse(path, kind);
      if (!self) return;
      QMetaObject::invokeMethod(
          self.data(),
          [result = std::move(result), done] {
            // Runs from the event loop, where an escaping exception would end the service.
            try {
              done(result);
            } catch (const std::exception &e) {
              qWarning().noquote() << "norvak-service: storing an analysis failed:" << e.what();
            }
          },
          Qt::QueuedConnection);
    });
  }

  // Kept as the key this queue unregisters under in the destructor.
  ServiceContext &ctx_;

 private:
  QThreadPool pool_;
};

// Throws when no queue is registered for this context, as happens before registerDocumentRoutes
// has built one.
AnalysisQueue &queueFor(ServiceContext &ctx) {
  AnalysisQueue *q = queues().value(&ctx);
  if (!q) throw std::runtime_error("document analysis is not running");
  return *q;
}

// kindKey stores a kind as its type label. kindFromKey reads back the four labels it names, and
// any other text gives Unknown.
QString kindKey(FileKind kind) { return analysis::typeLabelForKind(kind); }
FileKind kindFromKey(const QString &key) {
  if (key == QLatin1String("PDF")) return FileKind::Pdf;
  if (key == QLatin1String("DOCX")) return FileKind::Docx;
  if (key == QLatin1String("UDF")) return FileKind::Udf;
  if (key == QLatin1String("IMAGE")) return FileKind::Image;
  return FileKind::Unknown;
}


// Writes a finished analysis onto a document: text, summary, draft notification and its approval.
void applyDocumentResult(ServiceContext &ctx, qint64 id, const AnalysisResult &r) {
  // The document may have been deleted while its analysis ran; in that case nothing is written.
  const auto doc = ctx.store.row(QStringLiteral("SELECT d.title, d.notification_channels, d.summary_version, k.case_number, k.court "
                                                "FROM documents d JOIN cases k ON k.id = d.case_id WHERE d.id = ?"), {id});
  if (!doc) return;
  const QString now = ctx.nowIso();
  const qint64 organizationId = ctx.store.scalar(QStringLiteral("SELECT organization_id FROM documents WHERE id = ?"), {id});
  // A credit reservation held under the document's id (attached on upload, taken again on retry)
  // is settled in the same transaction as the result: released on failure, committed on success.
  // Without one, only the result is written.
  const auto reservation = credits::openReservation(ctx, organizationId, QStringLiteral("document"), QString::number(id));
  if (!r.extraction.ok) {
    ctx.store.transaction([&] {
      ctx.store.exec(QStringLiteral("UPDATE documents SET analysis_outcome = 'FAILED', error_message = ?, extraction_method = ?, updated_at = ? WHERE id = ?"),
                     {r.extraction.errorMessage, r.extraction.method, now, id});
      // A failed analysis costs nothing.
      if (reservation) credits::release(ctx, *reservation);
      caseEvents::fromDocument(ctx, id);
    });
    return;
  }
  // Each successful analysis raises summary_version by one: a new document goes from 0 to 1, and a
  // retried one moves on from its last version. An approval prepared for the old version then no
  // longer matches.
  const qint64 version = doc->value("summaryVersion").toInteger() + 1;
  QString title = doc->value("title").toString();
  // The draft is written under the user's title, else the automatic one.
  if (title.isEmpty()) title = r.autoTitle;
  const analysis::Draft draft = analysis::draftClientNotification(title, r.summary, doc->value("caseNumber").toString(), doc->value("court").toString());
  QList<qint64> clientIds;
  for (const QJsonValue &c : ctx.store.rows(QStringLiteral("SELECT client_id FROM document_clients WHERE document_id = ?"), {id}))
    clientIds << c.toObject().value("clientId").toInteger();
  // The stored hash covers the new draft, the document's channels and its current clients.
  // notificationDigest reads the same inputs from the row later, so an unchanged draft gives the
  // same value at approval time.
  const QString hash = events::documentDigest(id, version, draft.title, draft.body, events::channelsOf(doc->value("notificationChannels")), clientIds);
  ctx.store.transaction([&] {
    ctx.store.exec(QStringLiteral(
        "UPDATE documents SET analysis_outcome = 'READY', extracted_text = ?, summary_text = ?, summary_version = ?, extraction_method = ?, "
        "doc_type = ?, auto_title = ?, error_message = NULL, notification_title = ?, notification_body = ?, search_text = ?, updated_at = ? WHERE id = ?"),
        {r.extraction.text, r.summary, version, r.extraction.method, r.type, r.autoTitle, draft.title, draft.body,
         api::searchFold(QStringList{title, r.autoTitle, r.extraction.text}.join(u' ')), now, id});
    // Any approval still pending for an earlier draft is superseded before the new pending one is
    // inserted.
    ctx.store.exec(QStringLiteral("UPDATE document_notification_approvals SET status = 'SUPERSEDED' WHERE document_id = ? AND status = 'PENDING'"), {id});
    ctx.store.exec(QStringLiteral("INSERT INTO document_notification_approvals (document_id, summary_version, content_hash, status, created_at) "
                                  "VALUES (?, ?, ?, 'PENDING', ?)"),
                   {id, version, hash, now});
    if (reservation) credits::commit(ctx, *reservation);
    caseEvents::fromDocument(ctx, id);
  });
}

// `generation` identifies this run. The callback writes only if the document still carries the
// same generation, so the result of a run that a retry has replaced is dropped.
void runDocumentAnalysis(ServiceContext &ctx, qint64 id, qint64 generation) {
  const auto row = ctx.store.row(QStringLiteral("SELECT storage_name, file_kind FROM documents WHERE id = ?"), {id});
  const QString path = storedPath(ctx, QStringLiteral("documents"), row->value("storageName").toString());
  queueFor(ctx).run(path, kindFromKey(row->value("fileKind").toString()), [&ctx, id, generation](const AnalysisResult &r) {
    if (ctx.store.scalar(QStringLiteral("SELECT analysis_generation FROM documents WHERE id = ?"), {id}) != generation) return;
    applyDocumentResult(ctx, id, r);
  });
}

// Starts (or restarts) the analysis of a stored document on the service clock.
void startDocumentAnalysis(ServiceContext &ctx, qint64 id, qint64 startMs) {
  // Raising the generation here is what invalidates a run still in flight from an earlier start.
  // Example: with queue 3 s and analysis 20 s, a start at T gives processing at T+3000 ms and
  // ready at T+23000 ms. The real result, however quick, shows only from then on.
  const qint64 generation = ctx.store.scalar(QStringLiteral("SELECT analysis_generation FROM documents WHERE id = ?"), {id}) + 1;
  const qint64 processingAt = startMs + qint64(ctx.config.analysisQueueSeconds) * 1000;
  const qint64 readyAt = processingAt + qint64(ctx.config.analysisSeconds) * 1000;
  // The outcome goes back to PENDING and the old error is cleared, so a retried FAILED document
  // shows QUEUED again.
  ctx.store.exec(QStringLiteral("UPDATE documents SET analysis_outcome = 'PENDING', analysis_generation = ?, processing_at_ms = ?, ready_at_ms = ?, "
                                "error_message = NULL, updated_at = ? WHERE id = ?"),
                 {generation, processingAt, readyAt, ctx.nowIso(), id});
  runDocumentAnalysis(ctx, id, generation);
}

// ---- intake items ---------------------------------------------------------------------------------

const char *kItemColumns =
    "i.id, i.batch_id, i.sequence, i.original_name, i.title, i.file_kind, i.size_bytes, i.final_status, i.review_reason, i.resolved, "
    "i.extracting_at_ms, i.analyzing_at_ms, i.ready_at_ms, i.summary_text, i.candidates, i.error_message, i.document_id, i.fallback_case_id, i.created_at";

// The status order matters. A PROMOTED item that was resolved in review shows at once. One
// promoted by its analysis walks through QUEUED, EXTRACTING and ANALYZING until ready_at_ms, even
// though its document already exists. An item with no final status stays ANALYZING past
// ready_at_ms until its result is stored.
QJsonObject itemJson(const QJsonObject &row, qint64 now) {
  QString status;
  const QString final = row.value("finalStatus").toString();
  if (final == QLatin1String("PROMOTED") && row.value("resolved").toInteger() == 1) status = final;
  else if (now < row.value("extractingAtMs").toInteger()) status = QStringLiteral("QUEUED");
  else if (now < row.value("analyzingAtMs").toInteger()) status = QStringLiteral("EXTRACTING");
  else if (final.isEmpty() || now < row.value("readyAtMs").toInteger()) status = QStringLiteral("ANALYZING");
  else status = final;
  // Progress is 0 when queued, 10–50 while extracting, 50–90 while analysing, and 100 in any final
  // state.
  int progress = 100;
  if (status == QLatin1String("QUEUED")) progress = 0;
  else if (status == QLatin1String("EXTRACTING"))
    progress = progressBetween(now, row.value("extractingAtMs").toInteger(), row.value("analyzingAtMs").toInteger(), 10, 50);
  else if (status == QLatin1String("ANALYZING"))
    progress = progressBetween(now, row.value("analyzingAtMs").toInteger(), row.value("readyAtMs").toInteger(), 50, 90);
  // The analysis and candidates are shown only in a final state. A FAILED item shows its error
  // instead of an analysis.
  const bool final_ = status == QLatin1String("PROMOTED") || status == QLatin1String("NEEDS_REVIEW") || status == QLatin1String("FAILED");
  return QJsonObject{
      {"id", row.value("id")},
      {"batchId", row.value("batchId")},
      {"sequence", row.value("sequence")},
      {"originalName", row.value("originalName")},
      {"title", orNull(row.value("title"))},
      {"fileKind", row.value("fileKind")},
      {"sizeBytes", row.value("sizeBytes")},
      {"status", status},
      {"reviewReason", status == QLatin1String("NEEDS_REVIEW") ? orNull(row.value("reviewReason")) : QJsonValue::Null},
      {"progress", progress},
      {"fallbackCaseId", orNull(row.value("fallbackCaseId"))},
      {"analysis", final_ && status != QLatin1String("FAILED")
                       ? QJsonValue(QJsonObject{{"modelId", analysis::kSimulationModelId}, {"summaryText", orNull(row.value("summaryText"))}, {"simulated", true}})
                       : QJsonValue(QJsonValue::Null)},
      {"candidates", final_ && parseJson(row.value("candidates")).isArray() ? parseJson(row.value("candidates")) : QJsonArray{}},
      {"errorMessage", status == QLatin1String("FAILED") ? orNull(row.value("errorMessage")) : QJsonValue::Null},
      {"documentId", status == QLatin1String("PROMOTED") ? orNull(row.value("documentId")) : QJsonValue::Null},
      {"createdAt", row.value("createdAt")},
  };
}

// Intake items are checked against the office only, with no case visibility; their routes are
// limited to managers instead.
std::optional<QJsonObject> itemRow(ServiceContext &ctx, const OfficeScope &scope, qint64 id) {
  return ctx.store.row(QStringLiteral("SELECT ") + QLatin1String(kItemColumns) + QStringLiteral(" FROM intake_items i WHERE i.id = ? AND i.organization_id = ?"),
                       {id, scope.organizationId});
}

QJsonObject requireItem(ServiceContext &ctx, const OfficeScope &scope, qint64 id) {
  auto row = itemRow(ctx, scope, id);
  if (!row) throw api::notFound(QStringLiteral("Belge alım kaydı bulunamadı."));
  return *row;
}

// Counts use each item's status at one shared moment. Anything not PROMOTED, NEEDS_REVIEW or
// FAILED counts as open.
QJsonObject batchJson(ServiceContext &ctx, qint64 batchId, bool replayed) {
  const qint64 now = nowMs(ctx);
  QJsonArray items;
  int promoted = 0, review = 0, failed = 0, open = 0;
  for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT ") + QLatin1String(kItemColumns) +
                                                QStringLiteral(" FROM intake_items i WHERE i.batch_id = ? ORDER BY i.sequence"),
                                            {batchId})) {
    const QJsonObject item = itemJson(v.toObject(), now);
    const QString s = item.value("status").toString();
    if (s == QLatin1String("PROMOTED")) ++promoted;
    else if (s == QLatin1String("NEEDS_REVIEW")) ++review;
    else if (s == QLatin1String("FAILED")) ++failed;
    else ++open;
    items.append(item);
  }
  const auto batch = ctx.store.row(QStringLiteral("SELECT id, created_at FROM intake_batches WHERE id = ?"), {batchId});
  // Batch status: COMPLETED with no open items, QUEUED while every item is still QUEUED, else
  // PROCESSING. Example: three items, one EXTRACTING and two QUEUED, give PROCESSING.
  const bool started = open == 0 || std::any_of(items.begin(), items.end(), [](const QJsonValue &i) {
                         return i.toObject().value("status").toString() != QLatin1String("QUEUED");
                       });
  return QJsonObject{{"id", batchId},
                     {"status", open == 0 ? QStringLiteral("COMPLETED") : (started ? QStringLiteral("PROCESSING") : QStringLiteral("QUEUED"))},
                     {"totalCount", items.size()},
                     {"promotedCount", promoted},
                     {"reviewCount", review},
                     {"failedCount", failed},
                     {"replayed", replayed},
                     {"createdAt", batch ? batch->value("createdAt") : QJsonValue::Null},
                     {"items", items}};
}

// A client's shown name is the company name if set, else first and last name, trimmed when one of
// them is missing.
QString clientName(const QJsonObject &c) {
  const QString company = c.value("companyName").toString();
  if (!company.isEmpty()) return company;
  return (c.value("firstName").toString() + u' ' + c.value("lastName").toString()).trimmed();
}

// A party whose name has a company marker (A.Ş., Ltd., Şti., Limited, Anonim, Holding, Kooperatif,
// in any case) is stored as companyName. Otherwise the last word becomes lastName and the rest
// firstName. Example: "A B C" gives firstName "A B" and lastName "C"; a single word gives that
// word and an empty last name. A found phone is copied as both phone and WhatsApp number.
QJsonObject personData(const analysis::Party &p) {
  static const QRegularExpression company(QStringLiteral("\\b(A\\.Ş\\.|Ltd\\.?|Şti\\.?|Limited|Anonim|Holding|Kooperatif)"),
                                          QRegularExpression::CaseInsensitiveOption);
  QJsonObject d{{"name", p.name}};
  if (company.match(p.name).hasMatch()) {
    d.insert("companyName", p.name);
  } else {
    const QStringList words = p.name.split(u' ', Qt::SkipEmptyParts);
    d.insert("firstName", words.mid(0, qMax<qsizetype>(1, words.size() - 1)).join(u' '));
    d.insert("lastName", words.size() > 1 ? words.last() : QString());
  }
  if (!p.email.isEmpty()) d.insert("email", p.email);
  if (!p.phone.isEmpty()) {
    d.insert("phone", p.phone);
    d.insert("whatsappPhone", p.phone);
  }
  return d;
}

struct Decision {
  // Case, client and party candidates in the order decide adds them. caseId is set only for a
  // confident case match, and clientIds holds no duplicates.
  QJsonArray candidates;
  std::optional<qint64> caseId;
  QList<qint64> clientIds;
  QString reviewReason;  // empty → promote
};

// Fixed confidence rules: a file number found once in the office is a strong case match, made
// stronger by the court; a party whose name, e-mail or phone equals a client's is that client.
Decision decide(ServiceContext &ctx, qint64 organizationId, const analysis::Detected &found, const QJsonObject &batch) {
  Decision d;
  // Only the first detected court takes part in case matching.
  const QString court = found.courts.value(0);
  QJsonObject caseCandidate{{"candidateType", "CASE"}, {"candidateKey", "case-1"}, {"confidence", 0.0},
                            {"matchedCaseId", QJsonValue::Null}, {"matchedClientId", QJsonValue::Null}, {"role", QJsonValue::Null}};
  QJsonObject caseData;
  if (!court.isEmpty()) caseData.insert("court", court);
  if (!found.caseNumbers.isEmpty()) caseData.insert("caseNumber", found.caseNumbers.first());
  double caseConfidence = 0;
  QString reason;
  QList<QJsonObject> matches;
  // Detected numbers are tried in the order found, and the search stops at the first one that
  // matches any case. The LIKE on the key's prefix narrows the rows, and the exact key comparison
  // below keeps only real equals. Archived cases never match.
  for (const QString &number : found.caseNumbers) {
    const QString key = analysis::fileNumberKey(number);
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT id, case_number, court, case_type FROM cases WHERE organization_id = ? AND status <> 'ARCHIVED' "
                                                             "AND number_key LIKE ?"),
                                              {organizationId, key + u'%'})) {
      if (analysis::fileNumberKey(v.toObject().value("caseNumber").toString()) == key) matches << v.toObject();
    }
    if (!matches.isEmpty()) break;
  }
  // With several matches and a known court, only the cases whose folded court equals it are kept,
  // unless none does; then all of them stay.
  if (matches.size() > 1 && !court.isEmpty()) {
    QList<QJsonObject> sameCourt;
    for (const QJsonObject &m : matches)
      if (api::searchFold(m.value("court").toString()) == api::searchFold(court)) sameCourt << m;
    if (!sameCourt.isEmpty()) matches = sameCourt;
  }
  // Case confidence: no number found gives INCOMPLETE_CASE, with the batch's fallback case offered
  // at 0.6 but not chosen. One match gives 0.88 without a court, 0.97 when the court agrees and
  // 0.6 when it does not. Several matches give 0.5 and AMBIGUOUS_MATCH; none gives 0.3. Only 0.88
  // and 0.97 reach kConfident and set caseId.
  if (found.caseNumbers.isEmpty()) {
    reason = QStringLiteral("INCOMPLETE_CASE");
    if (batch.value("fallbackCaseId").toInteger() > 0) {
      caseCandidate.insert("matchedCaseId", batch.value("fallbackCaseId").toInteger());
      caseConfidence = 0.6;
    }
  } else if (matches.size() == 1) {
    const QJsonObject m = matches.first();
    const bool courtAgrees = court.isEmpty() || api::searchFold(m.value("court").toString()) == api::searchFold(court);
    caseConfidence = court.isEmpty() ? 0.88 : (courtAgrees ? 0.97 : 0.6);
    caseCandidate.insert("matchedCaseId", m.value("id").toInteger());
    caseData.insert("caseType", m.value("caseType"));
    if (caseConfidence < kConfident) reason = QStringLiteral("LOW_CONFIDENCE");
    else d.caseId = m.value("id").toInteger();
  } else if (matches.size() > 1) {
    caseConfidence = 0.5;
    reason = QStringLiteral("AMBIGUOUS_MATCH");
  } else {
    caseConfidence = 0.3;  // a file number the office does not have: a new case to create
    reason = QStringLiteral("LOW_CONFIDENCE");
  }
  caseCandidate.insert("confidence", caseConfidence);
  caseCandidate.insert("normalizedData", caseData);
  d.candidates.append(caseCandidate);

  // All non-archived clients of the office are loaded once and compared in memory for every party.
  const QJsonArray officeClients = ctx.store.rows(QStringLiteral(
      "SELECT id, first_name, last_name, company_name, email, phone, whatsapp_phone FROM clients WHERE organization_id = ? AND status <> 'ARCHIVED'"),
      {organizationId});
  int n = 0;
  QList<QJsonObject> parties;
  for (const analysis::Party &p : found.parties) {
    ++n;
    const QString folded = api::searchFold(p.name);
    qint64 matched = 0;
    double confidence = 0;
    // For each party, an e-mail match (0.98) or a phone or WhatsApp match (0.95) ends the scan. A
    // name match (0.93, on folded names) does not: a later client with a matching contact detail
    // overrides it, and a later name match replaces it.
    for (const QJsonValue &v : officeClients) {
      const QJsonObject c = v.toObject();
      if (!p.email.isEmpty() && c.value("email").toString() == p.email) {
        matched = c.value("id").toInteger();
        confidence = 0.98;
        break;
      }
      if (!p.phone.isEmpty() && (c.value("phone").toString() == p.phone || c.value("whatsappPhone").toString() == p.phone)) {
        matched = c.value("id").toInteger();
        confidence = 0.95;
        break;
      }
      if (api::searchFold(clientName(c)) == folded) {
        matched = c.value("id").toInteger();
        confidence = 0.93;
      }
    }
    QJsonObject candidate{{"candidateKey", QStringLiteral("party-%1").arg(n)}, {"role", p.role},
                          {"matchedCaseId", QJsonValue::Null}, {"normalizedData", personData(p)}};
    if (matched) {
      candidate.insert("candidateType", "CLIENT");
      candidate.insert("matchedClientId", matched);
      candidate.insert("confidence", confidence);
      // A client matched by several parties appears once in clientIds but gets one candidate per
      // party.
      if (!d.clientIds.contains(matched)) d.clientIds << matched;
      d.candidates.append(candidate);
    } else {
      candidate.insert("matchedClientId", QJsonValue::Null);
      candidate.insert("confidence", 0.4);
      parties << candidate;
    }
  }
  // No party is a known client: the first one with contact details (else the first) is offered as a
  // new client, the others as other parties; a matched case's own clients stand for the document.
  if (d.clientIds.isEmpty() && d.caseId) {
    // Runs only when the case itself was a confident match and no party matched a client. Each of
    // the case's clients is added at 0.9, under a key built from its id.
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT client_id FROM case_clients WHERE case_id = ? ORDER BY client_id"), {*d.caseId})) {
      const qint64 cid = v.toObject().value("clientId").toInteger();
      d.clientIds << cid;
      d.candidates.append(QJsonObject{{"candidateType", "CLIENT"}, {"candidateKey", QStringLiteral("case-client-%1").arg(cid)}, {"confidence", 0.9},
                                      {"matchedCaseId", QJsonValue::Null}, {"matchedClientId", cid}, {"role", QJsonValue::Null},
                                      {"normalizedData", QJsonObject{}}});
    }
  }
  // Reached when neither a party nor the matched case gave a client. Example: a party without
  // contact details followed by one with a phone makes the one with the phone the CLIENT
  // candidate; with no contact details at all, the first party is chosen. clientIds stays empty,
  // so the item goes to review.
  if (d.clientIds.isEmpty() && !parties.isEmpty()) {
    qsizetype pick = 0;
    for (qsizetype i = 0; i < parties.size(); ++i) {
      const QJsonObject data = parties[i].value("normalizedData").toObject();
      if (data.contains("email") || data.contains("phone")) {
        pick = i;
        break;
      }
    }
    QJsonObject client = parties.takeAt(pick);
    client.insert("candidateType", "CLIENT");
    d.candidates.append(client);
    if (reason.isEmpty()) reason = QStringLiteral("LOW_CONFIDENCE");
  }
  for (QJsonObject p : parties) {
    p.insert("candidateType", "PARTY");
    d.candidates.append(p);
  }
  // These two checks make an empty reason mean both a case and at least one client. A missing
  // client gives LOW_CONFIDENCE, a missing case gives INCOMPLETE_CASE, and a reason set earlier is
  // kept.
  if (d.clientIds.isEmpty() && reason.isEmpty()) reason = QStringLiteral("LOW_CONFIDENCE");
  if (!d.caseId && reason.isEmpty()) reason = QStringLiteral("INCOMPLETE_CASE");
  d.reviewReason = reason;
  return d;
}

// Turns an intake item into a document of the case with the given clients; the uploaded file moves
// over to the document.
qint64 promoteItem(ServiceContext &ctx, qint64 itemId, qint64 caseId, const QList<qint64> &clientIds, const QJsonArray &otherParties,
                   qint64 userId) {
  // Expects the item row to exist. The document takes the item's analysing and ready moments as
  // its own processing and ready moments, so its status follows the same clock. It starts at
  // analysis generation 0 with doc_type OTHER, until applyDocumentResult writes the item's
  // results.
  const auto item = ctx.store.row(QStringLiteral(
      "SELECT i.*, b.policy, b.channels FROM intake_items i JOIN intake_batches b ON b.id = i.batch_id WHERE i.id = ?"), {itemId});
  const QString now = ctx.nowIso();
  const qint64 docId = ctx.store.insert(QStringLiteral(
      "INSERT INTO documents (organization_id, case_id, title, file_name, file_kind, doc_type, size_bytes, storage_name, source, uploaded_by, "
      "analysis_outcome, analysis_generation, processing_at_ms, ready_at_ms, notification_policy, resolved_policy, notification_channels, "
      "other_parties, search_text, created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'OTHER', ?, '', 'INTAKE', ?, 'PENDING', 0, ?, ?, ?, 'REVIEW_ALL', ?, ?, '', ?, ?)"),
      {item->value("organizationId").toInteger(), caseId, item->value("title").toString().isEmpty() ? QStringLiteral("") : item->value("title").toString(),
       item->value("originalName").toString(),
       item->value("fileKind").toString(), item->value("sizeBytes").toInteger(), userId, item->value("analyzingAtMs").toInteger(),
       item->value("readyAtMs").toInteger(), item->value("policy").toString(), item->value("channels").toString().isEmpty() ? QVariant() : item->value("channels").toString(),
       jsonText(otherParties), now, now});
  // The file keeps its extension and is renamed after the document's id while moving from the
  // intake area to the documents area. A failed rename throws.
  const QString ext = analysis::extensionOf(item->value("storageName").toString());
  const QString storage = QStringLiteral("%1.%2").arg(docId).arg(ext);
  if (!QFile::rename(storedPath(ctx, QStringLiteral("intake"), item->value("storageName").toString()), storedPath(ctx, QStringLiteral("documents"), storage)))
    throw std::runtime_error("cannot move an intake file");
  ctx.store.exec(QStringLiteral("UPDATE documents SET storage_name = ? WHERE id = ?"), {storage, docId});
  for (qint64 c : clientIds) ctx.store.exec(QStringLiteral("INSERT OR IGNORE INTO document_clients (document_id, client_id) VALUES (?, ?)"), {docId, c});
  // Clearing the item's storage_name keeps resumeAnalyses from running the item again, since its
  // file now belongs to the document.
  ctx.store.exec(QStringLiteral("UPDATE intake_items SET final_status = 'PROMOTED', document_id = ?, storage_name = '', updated_at = ? WHERE id = ?"),
                 {docId, now, itemId});
  // The item's analysis already holds the text; the document gets the same result.
  AnalysisResult r;
  // The result is rebuilt from the item's stored columns instead of running extraction again.
  // `detected` stays empty, and applyDocumentResult does not read it.
  r.extraction.ok = true;
  r.extraction.text = item->value("extractedText").toString();
  r.extraction.method = item->value("extractionMethod").toString();
  r.summary = item->value("summaryText").toString();
  r.type = item->value("docType").toString();
  r.autoTitle = item->value("autoTitle").toString();
  applyDocumentResult(ctx, docId, r);
  return docId;
}

void applyItemResult(ServiceContext &ctx, qint64 itemId, const AnalysisResult &r) {
  const auto item = ctx.store.row(QStringLiteral(
      "SELECT i.organization_id, i.batch_id, b.auto_detect, b.fallback_case_id, b.fallback_client_ids, b.created_by "
      "FROM intake_items i JOIN intake_batches b ON b.id = i.batch_id WHERE i.id = ?"), {itemId});
  if (!item) return;
  const QString now = ctx.nowIso();
  // A failed extraction marks the item FAILED outside any transaction; no decision or candidates
  // are stored.
  if (!r.extraction.ok) {
    ctx.store.exec(QStringLiteral("UPDATE intake_items SET final_status = 'FAILED', error_message = ?, updated_at = ? WHERE id = ?"),
                   {r.extraction.errorMessage, now, itemId});
    return;
  }
  ctx.store.transaction([&] {
    Decision d = decide(ctx, item->value("organizationId").toInteger(), r.detected, *item);
    // Without automatic detection the batch's defaults decide.
    if (item->value("autoDetect").toInteger() == 0) {
      // With automatic detection off, the batch's fallback case and clients replace decide's
      // choice. Without fallback clients, the case's own clients are used. The item is promoted
      // only when both a case and at least one client result; otherwise it waits with
      // INCOMPLETE_CASE. decide's candidates are still stored for the review.
      const qint64 fallback = item->value("fallbackCaseId").toInteger();
      d.caseId = fallback > 0 ? std::optional<qint64>(fallback) : std::nullopt;
      d.clientIds.clear();
      for (const QJsonValue &v : parseJson(item->value("fallbackClientIds")).toArray()) d.clientIds << v.toInteger();
      if (d.caseId && d.clientIds.isEmpty())
        for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT client_id FROM case_clients WHERE case_id = ?"), {*d.caseId}))
          d.clientIds << v.toObject().value("clientId").toInteger();
      d.reviewReason = d.caseId && !d.clientIds.isEmpty() ? QString() : QStringLiteral("INCOMPLETE_CASE");
    }
    // This update must come before promoteItem, which reads the extracted text, summary and type
    // back from this row.
    ctx.store.exec(QStringLiteral(
        "UPDATE intake_items SET extracted_text = ?, extraction_method = ?, summary_text = ?, doc_type = ?, auto_title = ?, candidates = ?, "
        "final_status = ?, review_reason = ?, updated_at = ? WHERE id = ?"),
        {r.extraction.text, r.extraction.method, r.summary, r.type, r.autoTitle, jsonText(d.candidates),
         d.reviewReason.isEmpty() ? QStringLiteral("PROMOTED") : QStringLiteral("NEEDS_REVIEW"),
         d.reviewReason.isEmpty() ? QVariant() : QVariant(d.reviewReason), now, itemId});
    // Promotion happens in the same transaction as the decision. The batch creator is recorded as
    // uploader, and the PARTY candidates' data become the document's other parties.
    if (d.reviewReason.isEmpty()) {
      QJsonArray others;
      for (const QJsonValue &c : d.candidates)
        if (c.toObject().value("candidateType").toString() == QLatin1String("PARTY")) others.append(c.toObject().value("normalizedData"));
      promoteItem(ctx, itemId, *d.caseId, d.clientIds, others, item->value("createdBy").toInteger());
    }
  });
}

// The callback compares against intake_items.generation, the item's own counter, just as
// runDocumentAnalysis does for documents.
void runItemAnalysis(ServiceContext &ctx, qint64 itemId, qint64 generation) {
  const auto row = ctx.store.row(QStringLiteral("SELECT storage_name, file_kind FROM intake_items WHERE id = ?"), {itemId});
  queueFor(ctx).run(storedPath(ctx, QStringLiteral("intake"), row->value("storageName").toString()), kindFromKey(row->value("fileKind").toString()),
                    [&ctx, itemId, generation](const AnalysisResult &r) {
                      if (ctx.store.scalar(QStringLiteral("SELECT generation FROM intake_items WHERE id = ?"), {itemId}) != generation) return;
                      applyItemResult(ctx, itemId, r);
                    });
}

// Item schedule: extracting from start plus the queue seconds, analysing after half the analysis
// time, ready after the full analysis time. Example: queue 2 s and analysis 10 s with a start at T
// give T+2000, T+7000 and T+12000 ms. The earlier decision fields are cleared so the item shows
// its new run.
void startItemAnalysis(ServiceContext &ctx, qint64 itemId, qint64 startMs) {
  const qint64 generation = ctx.store.scalar(QStringLiteral("SELECT generation FROM intake_items WHERE id = ?"), {itemId}) + 1;
  const qint64 extractingAt = startMs + qint64(ctx.config.analysisQueueSeconds) * 1000;
  const qint64 analyzingAt = extractingAt + qint64(ctx.config.analysisSeconds) * 500;
  const qint64 readyAt = extractingAt + qint64(ctx.config.analysisSeconds) * 1000;
  ctx.store.exec(QStringLiteral("UPDATE intake_items SET generation = ?, final_status = NULL, review_reason = NULL, error_message = NULL, candidates = NULL, "
                                "extracting_at_ms = ?, analyzing_at_ms = ?, ready_at_ms = ?, updated_at = ? WHERE id = ?"),
                 {generation, extractingAt, analyzingAt, readyAt, ctx.nowIso(), itemId});
  runItemAnalysis(ctx, itemId, generation);
}

// Work that was still running when the service stopped is picked up again where it stood.
void resumeAnalyses(ServiceContext &ctx) {
  // Runs are resumed with the generation already stored, not a new one, so their results still
  // pass the generation check. Documents and items keep their original schedules.
  for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT id, analysis_generation FROM documents WHERE analysis_outcome = 'PENDING'")))
    runDocumentAnalysis(ctx, v.toObject().value("id").toInteger(), v.toObject().value("analysisGeneration").toInteger());
  // Items that have a final status, or whose file has moved to a document, are not resumed.
  for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT id, generation FROM intake_items WHERE final_status IS NULL AND storage_name <> ''")))
    runItemAnalysis(ctx, v.toObject().value("id").toInteger(), v.toObject().value("generation").toInteger());
}

// ---- writes ------------------------------------------------------------------------------------------

void addCaseTimeline(ServiceContext &ctx, const OfficeScope &scope, qint64 caseId, const QString &title, const QString &description) {
  // Writes a case timeline entry stamped with the caller and the service clock's time.
  ctx.store.exec(QStringLiteral("INSERT INTO record_timeline (organization_id, kind, record_id, user_id, title, description, occurred_at) "
                                "VALUES (?, 'case', ?, ?, ?, ?, ?)"),
                 {scope.organizationId, caseId, scope.user.id, title, description, ctx.nowIso()});
}

// The header is only trimmed. An empty key is stored as NULL by the writers below.
QByteArray idempotencyKey(const HttpRequest &request) { return request.header("idempotency-key").trimmed(); }

// Both upload handlers mark every response with this header, their replay answers included.
HttpResponse withLiveReplay(HttpResponse r) {
  r.setHeader(kLiveReplayHeader, "1");
  return r;
}

// Inserts the row with an empty storage name, writes the file as "<id>.<extension>", then records
// that name, so the stored name never comes from the client. The document stays PENDING with a
// zero schedule until startDocumentAnalysis sets one, and it is linked to the case's clients as
// they are at this moment.
qint64 storeDocument(ServiceContext &ctx, const OfficeScope &scope, qint64 caseId, const CheckedFile &file, const QString &title,
                     const QString &policy, const QJsonValue &channels, const QByteArray &key, const QString &source) {
  const QString now = ctx.nowIso();
  return ctx.store.transaction([&] {
    // doc_type starts as the file kind label; documentJson shows it as the type until the analysis
    // is READY.
    const qint64 id = ctx.store.insert(QStringLiteral(
        "INSERT INTO documents (organization_id, case_id, title, file_name, file_kind, doc_type, size_bytes, storage_name, source, uploaded_by, "
        "analysis_outcome, analysis_generation, processing_at_ms, ready_at_ms, notification_policy, resolved_policy, notification_channels, "
        "search_text, idem_key, idem_user_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, '', ?, ?, 'PENDING', 0, 0, 0, ?, 'REVIEW_ALL', ?, ?, ?, ?, ?, ?)"),
        {scope.organizationId, caseId, title.isEmpty() ? QStringLiteral("") : title, file.originalName, kindKey(file.kind), kindKey(file.kind), qint64(file.data.size()),
         source.isEmpty() ? QVariant() : QVariant(source), scope.user.id, policy, channels.isArray() ? QVariant(jsonText(channels)) : QVariant(),
         api::searchFold(title + u' ' + file.originalName), key.isEmpty() ? QVariant() : QVariant(QString::fromLatin1(key)), scope.user.id, now, now});
    const QString storage = QStringLiteral("%1.%2").arg(id).arg(file.extension);
    writeStoredFile(storedPath(ctx, QStringLiteral("documents"), storage), file.data);
    ctx.store.exec(QStringLiteral("UPDATE documents SET storage_name = ? WHERE id = ?"), {storage, id});
    // The case's clients are copied now; clients added to the case later are not linked to this
    // document here.
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT client_id FROM case_clients WHERE case_id = ?"), {caseId}))
      ctx.store.exec(QStringLiteral("INSERT OR IGNORE INTO document_clients (document_id, client_id) VALUES (?, ?)"), {id, v.toObject().value("clientId").toInteger()});
    activity::record(ctx, scope, {"created", "DOCUMENT", id, title.isEmpty() ? file.originalName : title, source == QLatin1String("UYAP") ? QStringLiteral("UYAP'tan aktarıldı.") : QString(),
                                  QStringLiteral("/app/documents/%1/review").arg(id)});
    return id;
  });
}

// Order of steps: permission, case visibility, replay, form parsing and checks, credit, storing,
// timeline, then analysis. Nothing is stored before every check has passed.
HttpResponse uploadDocument(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = ctx.requireOffice(request);
  scope.require(QStringLiteral("NORVAK_DOCUMENTS_UPLOAD"));
  const qint64 caseId = api::idParam(request, QStringLiteral("caseId"));
  if (!visibleCase(ctx, scope, caseId)) throw api::notFound(QStringLiteral("Dava bulunamadı."));
  const QByteArray key = idempotencyKey(request);
  // A replayed request returns the document this user created in this office with the same key,
  // read again now. If that document has since been deleted, it answers 404. The form is not
  // parsed again.
  if (!request.header(kReplayHeader).isEmpty()) {
    const qint64 id = ctx.store.scalar(QStringLiteral("SELECT id FROM documents WHERE organization_id = ? AND idem_user_id = ? AND idem_key = ?"),
                                       {scope.organizationId, scope.user.id, QString::fromLatin1(key)});
    if (!id) throw api::notFound(QStringLiteral("Bu yüklemeyle oluşan belge silinmiş."));
    return withLiveReplay(api::ok(fullDocument(ctx, requireDocument(ctx, scope, id)), QStringLiteral("Belge daha önce yüklenmişti."), 201));
  }
  const QList<MultipartPart> parts = parseMultipart(request);
  const MultipartPart *filePart = nullptr;
  // Exactly one file part named "file" is accepted; a second one is refused rather than ignored.
  for (const MultipartPart &p : parts) {
    if (p.isFile && p.name == "file") {
      if (filePart) throw validation(QStringLiteral("Tek belge yüklemesinde yalnız bir dosya gönderilebilir."));
      filePart = &p;
    }
  }
  if (!filePart) throw validation(QStringLiteral("Yüklenecek belge dosyasını seçin."));
  const CheckedFile file = checkFile(*filePart);
  const QString title = checkedTitle(fieldText(parts, "subject"));
  const QString policy = checkedPolicy(fieldText(parts, "documentSendPolicy"));
  // Channels are overridden only when channelsOverride is exactly "true" after trimming. In that
  // case an empty channels list stores an empty array.
  const QJsonValue channels = checkedChannels(fieldTexts(parts, "channels"), fieldText(parts, "channelsOverride").trimmed() == QLatin1String("true"));
  // The analysis is paid for before anything is stored: a member without credits gets 402 and no document.
  const qint64 reservation = credits::reserve(ctx, credits::spenderOf(scope), QString::fromLatin1(credits::kAnalysis));
  qint64 id = 0;
  // If storing fails, the reservation is released and the error passed on. On success the
  // reservation is attached to the document's id, where applyDocumentResult later commits or
  // releases it.
  try {
    id = storeDocument(ctx, scope, caseId, file, title, policy, channels, key, QString());
  } catch (...) {
    credits::release(ctx, reservation);
    throw;
  }
  credits::attach(ctx, reservation, QStringLiteral("document"), QString::number(id));
  addCaseTimeline(ctx, scope, caseId, QStringLiteral("Belge yüklendi"), file.originalName);
  // The analysis starts after the document has been stored and is scheduled from now.
  startDocumentAnalysis(ctx, id, nowMs(ctx));
  return withLiveReplay(api::ok(fullDocument(ctx, requireDocument(ctx, scope, id)), QStringLiteral("Belge yüklendi; analiz başladı."), 201));
}

HttpResponse createBatch(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = ctx.requireOffice(request);
  scope.require(QStringLiteral("NORVAK_DOCUMENTS_UPLOAD"));
  requireManager(scope);
  const QByteArray key = idempotencyKey(request);
  // A replay returns the batch this user created with the same key, marked replayed, with its
  // items' current statuses.
  if (!request.header(kReplayHeader).isEmpty()) {
    const qint64 id = ctx.store.scalar(QStringLiteral("SELECT id FROM intake_batches WHERE organization_id = ? AND created_by = ? AND idem_key = ?"),
                                       {scope.organizationId, scope.user.id, QString::fromLatin1(key)});
    if (!id) throw api::notFound(QStringLiteral("Bu alım grubu bulunamadı."));
    return withLiveReplay(api::ok(batchJson(ctx, id, true), QStringLiteral("Bu dosyalar zaten yüklenmişti."), 201));
  }
  const QList<MultipartPart> parts = parseMultipart(request);
  QList<CheckedFile> files;
  qint64 total = 0;
  for (const MultipartPart &p : parts) {
    if (!p.isFile || p.name != "files") continue;
    // This check runs before an eleventh file is examined; parts that are not files named "files"
    // are skipped without counting.
    if (files.size() == kBatchMaxFiles) throw validation(QStringLiteral("Aynı işlemde 1 ile 10 arasında belge seçin."));
    try {
      files << checkFile(p);
    } catch (ApiError &e) {
      // In a batch the message says which file it is about.
      const QString name = p.fileName.mid(qMax(p.fileName.lastIndexOf(u'/'), p.fileName.lastIndexOf(u'\\')) + 1);
      // Errors from checkFile get the file's last path segment as a prefix, unless the message
      // already names it. The ApiError is changed in place and rethrown.
      if (!e.message.contains(name)) e.message = QStringLiteral("“%1”: %2").arg(name, e.message);
      throw;
    }
    // The total counts raw part sizes, each already within its own limit. Example: six 9 MiB PDFs
    // pass one by one, but their 54 MiB total is refused.
    total += p.data.size();
  }
  if (files.isEmpty()) throw validation(QStringLiteral("Aynı işlemde 1 ile 10 arasında belge seçin."));
  if (total > kBatchLimit) throw ApiError(413, QStringLiteral("Toplam dosya boyutu 50 MB sınırını aşıyor."), QStringLiteral("BATCH_TOO_LARGE"));
  QStringList titles;
  const QString subjects = fieldText(parts, "subjects").trimmed();
  // When given, subjects must be a JSON array with one entry per file, in file order. A null or
  // empty entry leaves that item's title empty.
  if (!subjects.isEmpty()) {
    const QJsonDocument doc = QJsonDocument::fromJson(subjects.toUtf8());
    if (!doc.isArray() || doc.array().size() != files.size())
      throw validation(QStringLiteral("Her belge için bir başlık değeri gerekir; otomatik başlık için boş bırakın."));
    for (const QJsonValue &v : doc.array()) {
      if (!v.isString() && !v.isNull()) throw validation(QStringLiteral("Başlıklar okunamadı."));
      titles << checkedTitle(v.toString());
    }
  }
  // Automatic detection is on unless the field is exactly "false".
  const bool autoDetect = fieldText(parts, "autoDetect").trimmed() != QLatin1String("false");
  qint64 fallbackCase = 0;
  if (const QString f = fieldText(parts, "fallbackCaseId").trimmed(); !f.isEmpty()) {
    fallbackCase = positiveId(f, QStringLiteral("Varsayılan dava kimliği geçersiz."));
    if (!visibleCase(ctx, scope, fallbackCase)) throw api::notFound(QStringLiteral("Varsayılan dava bulunamadı."));
  }
  QJsonArray fallbackClients;
  // Empty fallback client entries are skipped; every other entry must be a visible client of the
  // office.
  for (const QString &f : fieldTexts(parts, "fallbackClientIds")) {
    if (f.isEmpty()) continue;
    const qint64 id = positiveId(f, QStringLiteral("Varsayılan müvekkil kimliği geçersiz."));
    if (!visibleClient(ctx, scope, id)) throw api::notFound(QStringLiteral("Varsayılan müvekkil bulunamadı."));
    fallbackClients.append(id);
  }
  const QString policy = checkedPolicy(fieldText(parts, "documentSendPolicy"));
  const QStringList channelList = fieldTexts(parts, "channels");
  // Unlike the single upload, a batch overrides channels whenever at least one channels field is
  // sent.
  const QJsonValue channels = checkedChannels(channelList, !channelList.isEmpty());
  const QString now = ctx.nowIso();
  const qint64 start = nowMs(ctx);
  QList<qint64> itemIds;
  const qint64 batchId = ctx.store.transaction([&] {
    const qint64 batchId = ctx.store.insert(QStringLiteral(
        "INSERT INTO intake_batches (organization_id, created_by, idem_key, auto_detect, fallback_case_id, fallback_client_ids, policy, channels, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {scope.organizationId, scope.user.id, key.isEmpty() ? QVariant() : QVariant(QString::fromLatin1(key)), autoDetect ? 1 : 0,
         fallbackCase ? QVariant(fallbackCase) : QVariant(), jsonText(fallbackClients), policy,
         channels.isArray() ? QVariant(jsonText(channels)) : QVariant(), now});
    // Sequence numbers continue across the office's batches. Example: if the office's highest is
    // 7, a three-file batch gets 8, 9 and 10.
    qint64 sequence = ctx.store.scalar(QStringLiteral("SELECT COALESCE(MAX(sequence), 0) FROM intake_items WHERE organization_id = ?"), {scope.organizationId});
    for (qsizetype i = 0; i < files.size(); ++i) {
      const CheckedFile &f = files[i];
      const qint64 itemId = ctx.store.insert(QStringLiteral(
          "INSERT INTO intake_items (organization_id, batch_id, sequence, original_name, title, file_kind, size_bytes, storage_name, generation, "
          "fallback_case_id, resolved, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, '', 0, ?, 0, ?, ?)"),
          {scope.organizationId, batchId, ++sequence, f.originalName, titles.value(i), kindKey(f.kind), qint64(f.data.size()),
           fallbackCase ? QVariant(fallbackCase) : QVariant(), now, now});
      // Files are named "<item id>.<extension>" in the intake area and written while the
      // transaction is open.
      const QString storage = QStringLiteral("%1.%2").arg(itemId).arg(f.extension);
      writeStoredFile(storedPath(ctx, QStringLiteral("intake"), storage), f.data);
      ctx.store.exec(QStringLiteral("UPDATE intake_items SET storage_name = ? WHERE id = ?"), {storage, itemId});
      itemIds << itemId;
    }
    activity::record(ctx, scope, {"created", "DOCUMENT_INTAKE", batchId, QStringLiteral("Çoklu belge alımı"),
                                  QStringLiteral("%1 belge alındı.").arg(itemIds.size()), QStringLiteral("/app/documents")});
    return batchId;
  });
  // All items are scheduled from one start moment taken before the transaction, so they move
  // through their statuses together.
  for (qint64 itemId : itemIds) startItemAnalysis(ctx, itemId, start);
  return withLiveReplay(api::ok(batchJson(ctx, batchId, false), QStringLiteral("%1 belge alım kuyruğuna alındı.").arg(files.size()), 201));
}

// ---- resolution of an item that needs review ------------------------------------------------------------

QString dataText(const QJsonObject &data, const char *name, const QString &label, bool required) {
  // Accepts a missing value, null or a string; a number or object is refused. Trimmed text longer
  // than 300 characters is refused, and an empty one only when the field is required.
  const QJsonValue v = data.value(name);
  if (!v.isUndefined() && !v.isNull() && !v.isString()) throw validation(QStringLiteral("%1 okunamadı.").arg(label));
  const QString t = v.toString().trimmed();
  if (required && t.isEmpty()) throw validation(QStringLiteral("%1 alanı zorunludur.").arg(label));
  if (t.size() > 300) throw validation(QStringLiteral("%1 en fazla 300 karakter olabilir.").arg(label));
  return t;
}

// Keeps the digits, then completes a number with country code 90. A leading "+" is kept. Twelve
// digits starting 90 gain "+", eleven digits starting 0 gain "+9", and ten digits starting 5 gain
// "+90". Example: "0555 123 45 67" → "05551234567" → "+905551234567". The result must be "+", a
// non-zero digit and 9 to 14 more digits. Empty input gives empty.
QString normalizedPhone(const QString &raw) {
  if (raw.isEmpty()) return {};
  QString digits;
  for (const QChar c : raw)
    if (c.isDigit()) digits += c;
  if (raw.startsWith(u'+')) digits.prepend(u'+');
  else if (digits.startsWith(QLatin1String("90")) && digits.size() == 12) digits.prepend(u'+');
  else if (digits.startsWith(u'0') && digits.size() == 11) digits = QStringLiteral("+9") + digits;
  else if (digits.size() == 10 && digits.startsWith(u'5')) digits = QStringLiteral("+90") + digits;
  static const QRegularExpression e164(QStringLiteral("^\\+[1-9][0-9]{9,14}$"));
  if (!e164.match(digits).hasMatch()) throw validation(QStringLiteral("Geçerli bir telefon numarası girin (örnek: +90 555 123 45 67)."));
  return digits;
}

// Lowercases the whole address. Empty input is allowed and returns empty.
QString checkedEmail(const QString &raw) {
  if (raw.isEmpty()) return {};
  const QString e = raw.toLower();
  static const QRegularExpression shape(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
  if (e.size() > 254 || !shape.match(e).hasMatch()) throw validation(QStringLiteral("Geçerli bir e-posta adresi girin."));
  return e;
}

// Accepts a JSON number or a numeric string; any other type becomes -1 and is refused. Example:
// "12" and 12 both give 12, while 3.5, 0 and true are refused.
qint64 bodyId(const QJsonValue &v, const QString &message) {
  const double d = v.isString() ? v.toString().toDouble() : v.toDouble(-1);
  if (d < 1 || d != std::floor(d) || d > 9007199254740991.0) throw validation(message);
  return qint64(d);
}

// Empty text is written as SQL NULL.
QVariant nullIfEmpty(const QString &t) { return t.isEmpty() ? QVariant() : QVariant(t); }

HttpResponse resolveItem(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = ctx.requireOffice(request);
  scope.require(QStringLiteral("NORVAK_DOCUMENTS_UPLOAD"));
  requireManager(scope);
  const qint64 id = api::idParam(request);
  const QJsonObject row = requireItem(ctx, scope, id);
  // Only an item that is in NEEDS_REVIEW on the service clock can be resolved. A second resolve
  // fails here, because the item then shows PROMOTED.
  if (itemJson(row, nowMs(ctx)).value("status").toString() != QLatin1String("NEEDS_REVIEW"))
    throw api::conflict(QStringLiteral("Bu belge alım kaydı inceleme beklemiyor."), QStringLiteral("INTAKE_ITEM_NOT_IN_REVIEW"));
  const QJsonObject body = api::bodyObject(request);
  const QJsonArray candidates = parseJson(row.value("candidates")).toArray();
  QHash<QString, QJsonObject> byKey;
  // Candidates are looked up by candidateKey. A decision that names a key of the wrong type is
  // refused.
  for (const QJsonValue &c : candidates) byKey.insert(c.toObject().value("candidateKey").toString(), c.toObject());

  const QJsonObject caseDecision = body.value("case").toObject();
  const QString caseAction = caseDecision.value("action").toString();
  if (caseAction != QLatin1String("MATCH") && caseAction != QLatin1String("CREATE")) throw validation(QStringLiteral("Dava kararı okunamadı."));
  const QJsonArray clientDecisions = body.value("clients").toArray();
  // At least one client must be matched or created; rejecting every client candidate is refused
  // before anything is written.
  bool anyClient = false;
  for (const QJsonValue &v : clientDecisions) {
    const QJsonObject c = v.toObject();
    const QString action = c.value("action").toString();
    if (!QStringList{"MATCH", "CREATE", "REJECT"}.contains(action)) throw validation(QStringLiteral("Müvekkil kararı okunamadı."));
    if (byKey.value(c.value("candidateKey").toString()).value("candidateType").toString() != QLatin1String("CLIENT"))
      throw validation(QStringLiteral("Müvekkil adayı bulunamadı."));
    if (action != QLatin1String("REJECT")) anyClient = true;
  }
  if (!anyClient) throw validation(QStringLiteral("Belgeyi bağlamak için en az bir büro müvekkilini eşleyin veya oluşturun."));
  QJsonArray otherParties;
  // The chosen party candidates become other parties, each with its role. Parties that are not
  // chosen are dropped.
  for (const QJsonValue &v : body.value("includePartyCandidateKeys").toArray()) {
    const QJsonObject c = byKey.value(v.toString());
    if (c.value("candidateType").toString() != QLatin1String("PARTY")) throw validation(QStringLiteral("Taraf adayı bulunamadı."));
    QJsonObject party = c.value("normalizedData").toObject();
    party.insert("role", c.value("role"));
    otherParties.append(party);
  }

  const QString now = ctx.nowIso();
  struct Outcome {
    qint64 caseId = 0, documentId = 0;
    QJsonArray clientIds;
  };
  // The case, the clients, the document and the item's resolved flag are all written in this one
  // transaction.
  const Outcome out = ctx.store.transaction([&] {
    Outcome o;
    if (caseAction == QLatin1String("MATCH")) {
      o.caseId = bodyId(caseDecision.value("caseId"), QStringLiteral("Dava kimliği geçersiz."));
      if (!visibleCase(ctx, scope, o.caseId)) throw api::notFound(QStringLiteral("Dava bulunamadı."));
    } else {
      const QJsonObject data = caseDecision.value("data").toObject();
      const QString court = dataText(data, "court", QStringLiteral("Mahkeme"), true);
      const QString number = dataText(data, "caseNumber", QStringLiteral("Dosya numarası"), true);
      const QString type = dataText(data, "caseType", QStringLiteral("Dava türü"), true);
      // A new case may not repeat a court and number the office already has. The comparison uses
      // the folded court and the folded number with spaces removed, and the 409 carries the
      // existing case's id.
      const qint64 taken = ctx.store.scalar(QStringLiteral("SELECT id FROM cases WHERE organization_id = ? AND court_key = ? AND number_key = ?"),
                                            {scope.organizationId, api::searchFold(court), api::searchFold(number).remove(u' ')});
      if (taken) {
        ApiError e(409, QStringLiteral("Bu mahkemede aynı esas numarasıyla dava zaten kayıtlı."), QStringLiteral("NORVAK_CASE_NUMBER_TAKEN"));
        e.error.insert("code", e.code);
        e.error.insert("caseId", taken);
        throw e;
      }
      // Cases created here are approved at once and opened now.
      o.caseId = ctx.store.insert(QStringLiteral(
          "INSERT INTO cases (organization_id, case_number, court, case_type, status, opened_at, approval_status, created_by, search_text, created_at, updated_at) "
          "VALUES (?, ?, ?, ?, 'ACTIVE', ?, 'APPROVED', ?, '', ?, ?)"),
          {scope.organizationId, number, court, type, now, scope.user.id, now, now});
      ctx.store.exec(QStringLiteral("INSERT INTO record_timeline (organization_id, kind, record_id, user_id, title, description, occurred_at) "
                                    "VALUES (?, 'case', ?, ?, 'Dava oluşturuldu', 'Belge alımından', ?)"),
                     {scope.organizationId, o.caseId, scope.user.id, now});
    }
    for (const QJsonValue &v : clientDecisions) {
      const QJsonObject c = v.toObject();
      const QString action = c.value("action").toString();
      const QJsonObject detected = byKey.value(c.value("candidateKey").toString()).value("normalizedData").toObject();
      qint64 clientId = 0;
      if (action == QLatin1String("MATCH")) {
        clientId = bodyId(c.value("clientId"), QStringLiteral("Müvekkil kimliği geçersiz."));
        if (!visibleClient(ctx, scope, clientId)) throw api::notFound(QStringLiteral("Müvekkil bulunamadı."));
        // The contacts offered for filling come from the candidate's normalizedData, not from the
        // request.
        if (c.value("acceptDetectedContacts").toBool()) {
          // Only empty contact fields are filled; what the office already keeps stays.
          const QString email = detected.value("email").toString(), phone = detected.value("phone").toString(),
                        whatsapp = detected.value("whatsappPhone").toString();
          ctx.store.exec(QStringLiteral("UPDATE clients SET email = COALESCE(NULLIF(email, ''), ?), phone = COALESCE(NULLIF(phone, ''), ?), "
                                        "whatsapp_phone = COALESCE(NULLIF(whatsapp_phone, ''), ?), updated_at = ? WHERE id = ?"),
                         {nullIfEmpty(email), nullIfEmpty(phone), nullIfEmpty(whatsapp), now, clientId});
          refreshClientSearchText(ctx.store, clientId);
        }
      } else if (action == QLatin1String("CREATE")) {
        const QJsonObject data = c.value("data").toObject();
        // A created client needs a name or a company. E-mail and phones are optional, but they are
        // checked when given, and phones are stored in normalised form.
        const QString first = dataText(data, "firstName", QStringLiteral("Ad"), false), last = dataText(data, "lastName", QStringLiteral("Soyad"), false),
                      company = dataText(data, "companyName", QStringLiteral("Şirket/unvan"), false);
        if ((first + last).isEmpty() && company.isEmpty()) throw validation(QStringLiteral("Ad soyad veya şirket / kurum adından en az birini yazın."));
        const QString email = checkedEmail(dataText(data, "email", QStringLiteral("E-posta"), false));
        const QString phone = normalizedPhone(dataText(data, "phone", QStringLiteral("Telefon"), false));
        const QString whatsapp = normalizedPhone(dataText(data, "whatsappPhone", QStringLiteral("WhatsApp"), false));
        clientId = ctx.store.insert(QStringLiteral(
            "INSERT INTO clients (organization_id, first_name, last_name, company_name, status, phone, whatsapp_phone, email, approval_status, "
            "created_by, created_at, updated_at) VALUES (?, ?, ?, ?, 'ACTIVE', ?, ?, ?, 'APPROVED', ?, ?, ?)"),
            {scope.organizationId, nullIfEmpty(first), nullIfEmpty(last), nullIfEmpty(company), nullIfEmpty(phone), nullIfEmpty(whatsapp),
             nullIfEmpty(email), scope.user.id, now, now});
        refreshClientSearchText(ctx.store, clientId);
        ctx.store.exec(QStringLiteral("INSERT INTO record_timeline (organization_id, kind, record_id, user_id, title, description, occurred_at) "
                                      "VALUES (?, 'client', ?, ?, 'Müvekkil oluşturuldu', 'Belge alımından', ?)"),
                       {scope.organizationId, clientId, scope.user.id, now});
      } else {
        continue;
      }
      // A client named twice is linked once, and every linked client also joins the case.
      if (!o.clientIds.contains(clientId)) o.clientIds.append(clientId);
      ctx.store.exec(QStringLiteral("INSERT OR IGNORE INTO case_clients (case_id, client_id) VALUES (?, ?)"), {o.caseId, clientId});
    }
    refreshCaseSearchText(ctx.store, o.caseId);
    QList<qint64> ids;
    for (const QJsonValue &v : o.clientIds) ids << v.toInteger();
    // promoteItem moves the file and copies the item's analysis. Setting resolved afterwards makes
    // the item show PROMOTED at once.
    o.documentId = promoteItem(ctx, id, o.caseId, ids, otherParties, scope.user.id);
    ctx.store.exec(QStringLiteral("UPDATE intake_items SET resolved = 1 WHERE id = ?"), {id});
    caseEvents::fromDocument(ctx, o.documentId);
    activity::record(ctx, scope, {"created", "DOCUMENT", o.documentId, requireItem(ctx, scope, id).value("fileName").toString(),
                                  QStringLiteral("Çoklu belge alımından aktarıldı."), QStringLiteral("/app/documents/%1/review").arg(o.documentId)});
    return o;
  });
  // The response is read after the transaction has returned.
  return api::ok(QJsonObject{{"item", itemJson(requireItem(ctx, scope, id), nowMs(ctx))},
                             {"document", fullDocument(ctx, requireDocument(ctx, scope, out.documentId))},
                             {"caseId", out.caseId},
                             {"clientIds", out.clientIds}},
                 QStringLiteral("Belge eşleştirildi ve belge merkezine aktarıldı."));
}

// ---- search -------------------------------------------------------------------------------------------

QJsonObject searchResult(const QString &kind, qint64 id, const QString &title, const QString &subtitle, const QString &href) {
  return QJsonObject{{"kind", kind}, {"id", id}, {"title", title}, {"subtitle", subtitle.isEmpty() ? QJsonValue::Null : QJsonValue(subtitle)}, {"href", href}};
}

HttpResponse search(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = ctx.requireOffice(request);
  // The query is trimmed and cut to 200 characters. limit defaults to 30 and must be 1–100. An
  // empty query returns three empty lists without touching the store. Each section is filled only
  // with its read permission.
  const QString q = request.queryValue(QStringLiteral("q")).trimmed().left(200);
  int limit = 30;
  if (request.hasQuery(QStringLiteral("limit"))) {
    bool ok = false;
    limit = request.queryValue(QStringLiteral("limit")).toInt(&ok);
    if (!ok || limit < 1 || limit > 100) throw api::badRequest(QStringLiteral("Geçersiz sonuç sayısı."), QStringLiteral("INVALID_PAGING"));
  }
  QJsonArray clients, cases, documents;
  if (q.isEmpty()) return api::ok(QJsonObject{{"clients", clients}, {"cases", cases}, {"documents", documents}});
  if (scope.can(QStringLiteral("NORVAK_CLIENTS_READ"))) {
    api::SqlWhere w;
    w.add(QStringLiteral("c.organization_id = ?"), {scope.organizationId});
    w.add(QStringLiteral("c.status <> 'ARCHIVED'"));
    // Same visibility as visibleClient; archived clients are never found.
    if (!scope.manager()) w.add(QStringLiteral("(c.approval_status = 'APPROVED' OR c.created_by = ?)"), {scope.user.id});
    w.addSearch(QStringLiteral("c.search_text"), q);
    QVariantList values = w.values();
    values << limit;
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT c.id, c.first_name, c.last_name, c.company_name, c.email, c.phone FROM clients c") + w.sql() +
                                                  QStringLiteral(" ORDER BY COALESCE(NULLIF(c.company_name, ''), c.first_name || ' ' || c.last_name) COLLATE NOCASE, c.id LIMIT ?"),
                                              values)) {
      const QJsonObject c = v.toObject();
      const qint64 id = c.value("id").toInteger();
      // The subtitle is the e-mail, else the phone.
      clients.append(searchResult(QStringLiteral("client"), id, clientName(c), c.value("email").toString().isEmpty() ? c.value("phone").toString() : c.value("email").toString(),
                                  QStringLiteral("/app/clients/%1").arg(id)));
    }
  }
  if (scope.can(QStringLiteral("NORVAK_CASES_READ"))) {
    api::SqlWhere w;
    w.add(QStringLiteral("k.organization_id = ?"), {scope.organizationId});
    w.add(QStringLiteral("k.status <> 'ARCHIVED'"));
    addCaseVisible(w, scope);
    w.addSearch(QStringLiteral("k.search_text"), q);
    QVariantList values = w.values();
    values << limit;
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT k.id, k.case_number, k.court, k.case_type FROM cases k") + w.sql() +
                                                  QStringLiteral(" ORDER BY k.opened_at DESC, k.id DESC LIMIT ?"),
                                              values)) {
      const QJsonObject k = v.toObject();
      const qint64 id = k.value("id").toInteger();
      cases.append(searchResult(QStringLiteral("case"), id, k.value("caseNumber").toString(),
                                QStringList{k.value("court").toString(), k.value("caseType").toString()}.join(QStringLiteral(" · ")),
                                QStringLiteral("/app/cases/%1").arg(id)));
    }
  }
  if (scope.can(QStringLiteral("NORVAK_DOCUMENTS_READ"))) {
    api::SqlWhere w;
    w.add(QStringLiteral("d.organization_id = ?"), {scope.organizationId});
    addCaseVisible(w, scope);
    // The text of a document still being analysed on the service clock is not shown yet, nor found.
    w.add(QStringLiteral("(d.analysis_outcome <> 'READY' OR d.ready_at_ms <= ?)"), {nowMs(ctx)});
    // A document is found by its own words and by its case's number and court.
    api::SqlWhere text;
    text.addSearch(QStringLiteral("(d.search_text || ' ' || k.search_text)"), q);
    QVariantList values = w.values();
    QString sql = QStringLiteral("SELECT d.id, d.title, d.auto_title, d.file_name, k.case_number, k.court FROM documents d JOIN cases k ON k.id = d.case_id") + w.sql();
    // The search condition is built separately and appended with AND after its first seven
    // characters are dropped, so it follows the visibility conditions. Its values are appended
    // after theirs.
    if (!text.sql().isEmpty()) {
      sql += QStringLiteral(" AND ") + text.sql().mid(7);
      values << text.values();
    }
    sql += QStringLiteral(" ORDER BY d.created_at DESC, d.id DESC LIMIT ?");
    values << limit;
    for (const QJsonValue &v : ctx.store.rows(sql, values)) {
      const QJsonObject d = v.toObject();
      const qint64 id = d.value("id").toInteger();
      // Same title fallback as documentJson, but here the automatic title is used without the
      // READY condition.
      QString title = d.value("title").toString();
      if (title.isEmpty()) title = d.value("autoTitle").toString();
      if (title.isEmpty()) title = d.value("fileName").toString();
      documents.append(searchResult(QStringLiteral("document"), id, title,
                                    QStringList{d.value("caseNumber").toString(), d.value("court").toString()}.join(QStringLiteral(" · ")),
                                    QStringLiteral("/app/documents/%1/review").arg(id)));
    }
  }
  return api::ok(QJsonObject{{"clients", clients}, {"cases", cases}, {"documents", documents}});
}

// Nothing is removed for an empty name, as for an intake item whose file moved to a document. The
// result of the removal is not checked.
void removeStoredFile(ServiceContext &ctx, const QString &area, const QString &storageName) {
  if (storageName.isEmpty()) return;
  QFile::remove(storedPath(ctx, area, storageName));
}

}  // namespace

void addDocumentMigrations(std::vector<Migration> &list) {
  // "0300-documents" creates the document and intake tables in one step and adds a live_replay
  // flag to idempotency_keys. Client links and approvals are removed with their document through
  // ON DELETE CASCADE.
  list.push_back(Migration{
      QStringLiteral("0300-documents"),
      {
          "ALTER TABLE idempotency_keys ADD COLUMN live_replay INTEGER NOT NULL DEFAULT 0",
          R"(CREATE TABLE documents (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               case_id INTEGER NOT NULL REFERENCES cases(id),
               title TEXT NOT NULL DEFAULT '', auto_title TEXT, file_name TEXT NOT NULL, file_kind TEXT NOT NULL,
               doc_type TEXT NOT NULL DEFAULT 'OTHER', size_bytes INTEGER NOT NULL, storage_name TEXT NOT NULL,
               source TEXT, uploaded_by INTEGER REFERENCES users(id),
               analysis_outcome TEXT NOT NULL, analysis_generation INTEGER NOT NULL DEFAULT 0,
               processing_at_ms INTEGER NOT NULL, ready_at_ms INTEGER NOT NULL,
               extracted_text TEXT, summary_text TEXT, summary_version INTEGER NOT NULL DEFAULT 0, extraction_method TEXT, error_message TEXT,
               notification_policy TEXT NOT NULL DEFAULT 'REVIEW_ALL', resolved_policy TEXT NOT NULL DEFAULT 'REVIEW_ALL',
               notification_channels TEXT, notification_title TEXT, notification_body TEXT,
               notification_status TEXT, notification_event_id INTEGER, other_parties TEXT,
               search_text TEXT NOT NULL DEFAULT '', idem_key TEXT, idem_user_id INTEGER,
               created_at TEXT NOT NULL, updated_at TEXT NOT NULL))",
          "CREATE INDEX documents_org ON documents (organization_id, created_at DESC, id DESC)",
          "CREATE INDEX documents_case ON documents (case_id)",
          "CREATE INDEX documents_key ON documents (organization_id, idem_user_id, idem_key)",
          R"(CREATE TABLE document_clients (
               document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
               client_id INTEGER NOT NULL REFERENCES clients(id),
               PRIMARY KEY (document_id, client_id)))",
          R"(CREATE TABLE document_notification_approvals (
               id INTEGER PRIMARY KEY,
               document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
               summary_version INTEGER NOT NULL, content_hash TEXT NOT NULL,
               status TEXT NOT NULL, created_at TEXT NOT NULL))",
          "CREATE INDEX document_approvals_document ON document_notification_approvals (document_id)",
          R"(CREATE TABLE intake_batches (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               created_by INTEGER NOT NULL REFERENCES users(id),
               idem_key TEXT, auto_detect INTEGER NOT NULL, fallback_case_id INTEGER, fallback_client_ids TEXT,
               policy TEXT NOT NULL, channels TEXT, created_at TEXT NOT NULL))",
          "CREATE INDEX intake_batches_key ON intake_batches (organization_id, created_by, idem_key)",
          R"(CREATE TABLE intake_items (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               batch_id INTEGER NOT NULL REFERENCES intake_batches(id),
               sequence INTEGER NOT NULL, original_name TEXT NOT NULL, title TEXT, file_kind TEXT NOT NULL,
               size_bytes INTEGER NOT NULL, storage_name TEXT NOT NULL, generation INTEGER NOT NULL DEFAULT 0,
               extracting_at_ms INTEGER NOT NULL DEFAULT 0, analyzing_at_ms INTEGER NOT NULL DEFAULT 0, ready_at_ms INTEGER NOT NULL DEFAULT 0,
               final_status TEXT, review_reason TEXT, resolved INTEGER NOT NULL DEFAULT 0,
               extracted_text TEXT, extraction_method TEXT, summary_text TEXT, doc_type TEXT, auto_title TEXT, candidates TEXT, error_message TEXT,
               document_id INTEGER, fallback_case_id INTEGER,
               created_at TEXT NOT NULL, updated_at TEXT NOT NULL))",
          "CREATE INDEX intake_items_org ON intake_items (organization_id, sequence)",
          "CREATE INDEX intake_items_batch ON intake_items (batch_id, sequence)",
      },
      {}});
}

// Runs the same file checks as an upload by wrapping the bytes in a file part. The title is cut to
// the maximum first, so it cannot fail on length. No credit is reserved and no idempotency key is
// stored.
qint64 importCaseDocument(ServiceContext &ctx, const OfficeScope &scope, qint64 caseId, const QString &fileName,
                          const QByteArray &data, const QString &title, const QString &source) {
  MultipartPart part;
  part.isFile = true;
  part.name = "file";
  part.fileName = fileName;
  part.data = data;
  const CheckedFile file = checkFile(part);
  const qint64 id = storeDocument(ctx, scope, caseId, file, checkedTitle(title.left(kMaxTitle)), QStringLiteral("REVIEW_ALL"), QJsonValue::Null, {}, source);
  addCaseTimeline(ctx, scope, caseId, QStringLiteral("Belge içeri alındı"), file.originalName);
  startDocumentAnalysis(ctx, id, nowMs(ctx));
  return id;
}

// Every document the caller may see, newest first and without paging.
QJsonArray snapshotDocuments(ServiceContext &ctx, const OfficeScope &scope) {
  api::SqlWhere where;
  where.add(QStringLiteral("d.organization_id = ?"), {scope.organizationId});
  addCaseVisible(where, scope);
  return documentsJson(ctx, ctx.store.rows(QStringLiteral("SELECT ") + QLatin1String(kDocumentColumns) + QLatin1String(kDocumentFrom) + where.sql() +
                                               QStringLiteral(" ORDER BY d.created_at DESC, d.id DESC"),
                                           where.values()));
}

void registerDocumentRoutes(Router &router, ServiceContext &ctx) {
  // Lives as long as the routes; waits for running analyses when the service goes away.
  auto queue = std::make_shared<AnalysisQueue>(ctx);
  // resumeAnalyses starts work through queueFor, so it must run after the queue above has
  // registered itself.
  resumeAnalyses(ctx);

  // Filters: caseId, a status computed in SQL on the service clock, and search text. The count and
  // the page use the same conditions.
  router.get("/norvak/documents", [&ctx, queue](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_DOCUMENTS_READ"));
    const api::PageRequest page = api::pageRequest(request);
    api::SqlWhere where;
    where.add(QStringLiteral("d.organization_id = ?"), {scope.organizationId});
    addCaseVisible(where, scope);
    if (const QString c = request.queryValue(QStringLiteral("caseId")).trimmed(); !c.isEmpty())
      where.add(QStringLiteral("d.case_id = ?"), {positiveId(c, QStringLiteral("Geçersiz dava numarası."))});
    if (const QString s = request.queryValue(QStringLiteral("status")).trimmed().toUpper(); !s.isEmpty()) {
      if (!kDocumentStatuses.contains(s)) throw validation(QStringLiteral("Geçersiz durum değeri."));
      QVariantList values;
      // The status expression's clock values come first and the wanted status last, matching the
      // order of the placeholders.
      const QString expr = withNow(kDocStatusSql, &values, nowMs(ctx));
      values << s;
      where.add(expr + QStringLiteral(" = ?"), values);
    }
    where.addSearch(QStringLiteral("d.search_text"), request.queryValue(QStringLiteral("search")));
    const qint64 total = ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM documents d JOIN cases k ON k.id = d.case_id") + where.sql(), where.values());
    QVariantList values = where.values();
    values << page.limit << page.offset();
    const QJsonArray rows = ctx.store.rows(QStringLiteral("SELECT ") + QLatin1String(kDocumentColumns) + QLatin1String(kDocumentFrom) + where.sql() +
                                               QStringLiteral(" ORDER BY d.created_at DESC, d.id DESC LIMIT ? OFFSET ?"),
                                           values);
    return api::okPage(documentsJson(ctx, rows), api::pageMeta(total, page));
  });
  router.get("/norvak/documents/{id}", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_DOCUMENTS_READ"));
    return api::ok(fullDocument(ctx, requireDocument(ctx, scope, api::idParam(request))));
  });
  router.del("/norvak/documents/{id}", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_DOCUMENTS_DELETE"));
    const qint64 id = api::idParam(request);
    const QJsonObject row = requireDocument(ctx, scope, id);
    // The storage name is read before the row is deleted; the file itself is removed only after
    // the transaction.
    const QString storage = ctx.store.row(QStringLiteral("SELECT storage_name FROM documents WHERE id = ?"), {id})->value("storageName").toString();
    ctx.store.transaction([&] {
      ctx.store.exec(QStringLiteral("DELETE FROM document_notification_approvals WHERE document_id = ?"), {id});
      ctx.store.exec(QStringLiteral("DELETE FROM document_clients WHERE document_id = ?"), {id});
      // Intake items that became this document keep their row and lose only the link.
      ctx.store.exec(QStringLiteral("UPDATE intake_items SET document_id = NULL WHERE document_id = ?"), {id});
      ctx.store.exec(QStringLiteral("DELETE FROM documents WHERE id = ?"), {id});
      caseEvents::sourceRemoved(ctx, scope.organizationId, QStringLiteral("DOCUMENT"), id);
      activity::record(ctx, scope, {"deleted", "DOCUMENT", id, row.value("fileName").toString(), QStringLiteral("Belge kalıcı olarak silindi."),
                                    QStringLiteral("/app/cases/%1").arg(row.value("caseId").toInteger())});
      // Any reservation still open for the document's analysis is released along with the row.
      if (const auto held = credits::openReservation(ctx, scope.organizationId, QStringLiteral("document"), QString::number(id)))
        credits::release(ctx, *held);
    });
    removeStoredFile(ctx, QStringLiteral("documents"), storage);
    addCaseTimeline(ctx, scope, row.value("caseId").toInteger(), QStringLiteral("Belge silindi"), row.value("fileName").toString());
    return api::done(QStringLiteral("Belge kalıcı olarak silindi."));
  });
  router.post("/norvak/documents/{id}/retry", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_DOCUMENTS_UPLOAD"));
    const qint64 id = api::idParam(request);
    const QJsonObject row = requireDocument(ctx, scope, id);
    // Only a FAILED document can be retried. A new credit is reserved under the document's id
    // before the restart, and the finished run commits or releases it.
    if (documentStatus(row, nowMs(ctx)) != QLatin1String("FAILED"))
      throw api::conflict(QStringLiteral("Yalnız analizi başarısız olan belge yeniden denenebilir."), QStringLiteral("DOCUMENT_NOT_FAILED"));
    credits::reserve(ctx, credits::spenderOf(scope), QString::fromLatin1(credits::kAnalysis), 1, QStringLiteral("document"), QString::number(id));
    startDocumentAnalysis(ctx, id, nowMs(ctx));
    return api::ok(fullDocument(ctx, requireDocument(ctx, scope, id)), QStringLiteral("Belge analizi yeniden başlatıldı."));
  });
  // ---- review: summaries, revisions and the approval of the drafted notification ------------------
  router.post("/norvak/document-notification-approvals/{id}/approve", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    events::requireApprover(scope, QStringLiteral("NORVAK_DOCUMENTS_APPROVE"));
    const qint64 approvalId = api::idParam(request);
    const QJsonObject body = api::bodyObject(request);
    const QJsonValue version = body.value("expectedSummaryVersion");
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    const QString expectedHash = body.value("expectedContentHash").toString().toLower();
    // The caller must send back the summary version and the 64-hex content hash it reviewed, as
    // given in notificationApprovalContentHash. The case of the hex letters is ignored.
    if (!version.isDouble() || version.toDouble() < 1 || version.toDouble() != double(qint64(version.toDouble())) ||
        !body.value("expectedContentHash").isString() || !hex.match(expectedHash).hasMatch())
      throw validation(QStringLiteral("Onaylanacak belge içeriği doğrulanamadı. Kaydı yeniden açıp inceleyin."));
    const auto approval = ctx.store.row(QStringLiteral("SELECT document_id FROM document_notification_approvals WHERE id = ?"), {approvalId});
    if (!approval) throw api::notFound(QStringLiteral("Onay kaydı bulunamadı."));
    const qint64 documentId = approval->value("documentId").toInteger();
    const qint64 eventId = ctx.store.transaction([&] {
      // The checks run inside the transaction: the document must be visible and READY, this
      // approval must be the newest and still pending, and both the version and a freshly computed
      // digest must equal what the caller reviewed. Any difference means the draft, its channels
      // or its clients changed.
      const QJsonObject row = requireDocument(ctx, scope, documentId);
      const QJsonArray clients = clientsOfDocuments(ctx, {documentId}).value(documentId);
      const ApiError stale = api::conflict(QStringLiteral("İçerik veya alıcı bilgisi değişti. Güncel kaydı yeniden açıp inceleyin; bu onay gönderilmedi."),
                                           QStringLiteral("CONTENT_CHANGED"));
      if (documentStatus(row, nowMs(ctx)) != QLatin1String("READY") || row.value("approvalId").toInteger() != approvalId ||
          row.value("approvalStatus").toString() != QLatin1String("PENDING"))
        throw stale;
      if (row.value("summaryVersion").toInteger() != qint64(version.toDouble()) || notificationDigest(row, clients) != expectedHash) throw stale;
      if (clients.isEmpty())
        throw api::conflict(QStringLiteral("Belgeye bağlı müvekkil yok; bildirim hazırlanamadı. Belgeyi bir müvekkile bağlayıp yeniden inceleyin."),
                            QStringLiteral("CLIENT_REQUIRED"));
      // One conditional change decides between approvals racing for the same draft.
      if (ctx.store.exec(QStringLiteral("UPDATE document_notification_approvals SET status = 'APPROVED', decided_by = ?, decided_at = ? "
                                        "WHERE id = ? AND status = 'PENDING'"),
                         {scope.user.id, ctx.nowIso(), approvalId}).numRowsAffected() != 1)
        throw stale;
      // One service event per linked client, in client-id order. The document keeps the first
      // event's id and moves to PENDING_APPROVAL for the send step.
      qint64 first = 0;
      for (const QJsonValue &c : clients) {
        const qint64 id = events::createServiceEvent(
            ctx, scope.organizationId, scope.user.id, c.toObject().value("id").toInteger(), row.value("caseId").toInteger(), QStringLiteral("DOCUMENT"),
            QString::number(documentId), QStringLiteral("DOCUMENT_READY"), row.value("notificationTitle").toString(),
            row.value("notificationBody").toString(), events::channelsOf(row.value("notificationChannels")));
        if (!first) first = id;
      }
      ctx.store.exec(QStringLiteral("UPDATE documents SET notification_event_id = ?, notification_status = 'PENDING_APPROVAL', updated_at = ? WHERE id = ?"),
                     {first, ctx.nowIso(), documentId});
      activity::record(ctx, scope, {"approved", "DOCUMENT", documentId, row.value("notificationTitle").toString(),
                                    QStringLiteral("Belge bildirimi onaylandı; gönderim onayı bekliyor."), QStringLiteral("/app/documents/%1/review").arg(documentId)});
      return first;
    });
    return api::ok(QJsonObject{{"notificationEventId", eventId}, {"document", fullDocument(ctx, requireDocument(ctx, scope, documentId))}},
                   QStringLiteral("Bildirim taslağı hazır. Alıcı ve kanalları inceleyip gönderimi onaylayın."));
  });
  // Only a pending approval can be rejected; the conditional update makes a second decision fail
  // with 409. The document's draft stays as it is.
  router.post("/norvak/document-notification-approvals/{id}/reject", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    events::requireApprover(scope, QStringLiteral("NORVAK_DOCUMENTS_APPROVE"));
    const qint64 approvalId = api::idParam(request);
    const auto approval = ctx.store.row(QStringLiteral("SELECT document_id FROM document_notification_approvals WHERE id = ?"), {approvalId});
    if (!approval) throw api::notFound(QStringLiteral("Onay kaydı bulunamadı."));
    const qint64 documentId = approval->value("documentId").toInteger();
    // requireDocument stops a caller from rejecting an approval of a document it cannot see.
    const QJsonObject rejected = requireDocument(ctx, scope, documentId);
    ctx.store.transaction([&] {
      if (ctx.store.exec(QStringLiteral("UPDATE document_notification_approvals SET status = 'REJECTED', decided_by = ?, decided_at = ? WHERE id = ? AND status = 'PENDING'"),
                         {scope.user.id, ctx.nowIso(), approvalId}).numRowsAffected() != 1)
        throw api::conflict(QStringLiteral("Bu bildirim taslağı artık onay beklemiyor."), QStringLiteral("APPROVAL_NOT_PENDING"));
      activity::record(ctx, scope, {"rejected", "DOCUMENT", documentId, rejected.value("fileName").toString(), QStringLiteral("Belge bildirimi reddedildi."),
                                    QStringLiteral("/app/documents/%1/review").arg(documentId)});
    });
    return api::ok(QJsonObject{{"document", fullDocument(ctx, requireDocument(ctx, scope, documentId))}}, QStringLiteral("Belge bildirimi reddedildi."));
  });
  router.post("/norvak/documents/{id}/summary-revisions", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_AI_SUMMARIZE"));
    // A revision needs both the summarising permission and approver rights.
    events::requireApprover(scope, QStringLiteral("NORVAK_DOCUMENTS_APPROVE"));
    const qint64 id = api::idParam(request);
    const QJsonObject body = api::bodyObject(request);
    const QString instruction = api::textField(body, "instruction", true, QStringLiteral("Düzenleme isteği"));
    if (instruction.size() < 2 || instruction.size() > 2000) throw validation(QStringLiteral("Düzenleme isteği 2 ile 2000 karakter arasında olmalıdır."));
    const QJsonValue expected = body.value("expectedSummaryVersion");
    if (!expected.isDouble() || expected.toDouble() < 1 || expected.toDouble() != double(qint64(expected.toDouble())))
      throw validation(QStringLiteral("Özet sürümü geçersiz."));
    QJsonObject credit;
    ctx.store.transaction([&] {
      const QJsonObject row = requireDocument(ctx, scope, id);
      const QString approval = row.value("approvalStatus").toString();
      const QString sent = row.value("notificationStatus").toString();
      if (documentStatus(row, nowMs(ctx)) != QLatin1String("READY"))
        throw api::conflict(QStringLiteral("Belge analizi tamamlanmadan özet düzenlenemez."), QStringLiteral("DOCUMENT_NOT_READY"));
      // A draft that has an event, an approval or a sent notification is locked.
      if (row.value("notificationEventId").toInteger() != 0 ||
          approval == QLatin1String("APPROVED") || approval == QLatin1String("AUTO_APPROVED") || sent == QLatin1String("SENT"))
        throw api::conflict(QStringLiteral("Bu özet onaylanmış veya gönderime alınmış; artık düzenlenemez."), QStringLiteral("SUMMARY_LOCKED"));
      const qint64 version = row.value("summaryVersion").toInteger();
      if (version != qint64(expected.toDouble()))
        throw api::conflict(QStringLiteral("Özet siz düzenlerken değişmiş. Güncel sürümü kontrol edip yeniden deneyin."), QStringLiteral("SUMMARY_VERSION_CHANGED"));
      // Example: expected version 2 against stored version 2 gives version 3; any other stored
      // value is a 409.
      const qint64 next = version + 1;
      // Rewritten from the document's own sentences each time, so that revisions never pile up.
      const auto extracted = ctx.store.row(QStringLiteral("SELECT extracted_text FROM documents WHERE id = ?"), {id});
      // The base summary is rebuilt from the extracted text each time; when that yields nothing,
      // the current summary is used.
      QString base = analysis::extractiveSummary(extracted ? extracted->value("extractedText").toString() : QString());
      if (base.isEmpty()) base = row.value("summaryText").toString();
      const QString summary = events::simulatedRevision(base, instruction, row.value("caseNumber").toString());
      QString title = row.value("title").toString();
      if (title.isEmpty()) title = row.value("autoTitle").toString();
      const analysis::Draft draft = analysis::draftClientNotification(title, summary, row.value("caseNumber").toString(), row.value("court").toString());
      // The charge comes after every check has passed, inside the transaction. The conditional
      // update below still guards against a change between the read and the write.
      credit = credits::charge(ctx, credits::spenderOf(scope), QString::fromLatin1(credits::kSummaryRevision));
      if (ctx.store.exec(QStringLiteral("UPDATE documents SET summary_text = ?, summary_version = ?, notification_title = ?, notification_body = ?, updated_at = ? "
                                        "WHERE id = ? AND summary_version = ? AND notification_event_id IS NULL"),
                         {summary, next, draft.title, draft.body, ctx.nowIso(), id, version}).numRowsAffected() != 1)
        throw api::conflict(QStringLiteral("Özet siz düzenlerken değişmiş. Güncel sürümü kontrol edip yeniden deneyin."), QStringLiteral("SUMMARY_VERSION_CHANGED"));
      QJsonObject updated = requireDocument(ctx, scope, id);
      // The new hash is computed from the row re-read after the update, so it covers the new draft
      // and the current clients.
      const QString hash = notificationDigest(updated, clientsOfDocuments(ctx, {id}).value(id));
      ctx.store.exec(QStringLiteral("UPDATE document_notification_approvals SET status = 'SUPERSEDED' WHERE document_id = ? AND status = 'PENDING'"), {id});
      ctx.store.exec(QStringLiteral("INSERT INTO document_notification_approvals (document_id, summary_version, content_hash, status, created_at) "
                                    "VALUES (?, ?, ?, 'PENDING', ?)"),
                     {id, next, hash, ctx.nowIso()});
      activity::record(ctx, scope, {"updated", "DOCUMENT", id, title, QStringLiteral("Özet yapay zekâ ile düzenlendi (sürüm %1).").arg(next),
                                    QStringLiteral("/app/documents/%1/review").arg(id)});
    });
    return api::ok(QJsonObject{{"document", fullDocument(ctx, requireDocument(ctx, scope, id))}, {"credit", credit},
                               {"analysisModelId", analysis::kSimulationModelId}, {"simulated", true}},
                   QStringLiteral("Yeni özet taslağı oluşturuldu. Göndermeden önce son halini kontrol edip onaylayın."));
  });
  // Summarises posted text without storing anything. A caseId, when given, is only checked for
  // visibility. The credit is charged only after a non-empty summary exists.
  router.post("/norvak/summaries", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_AI_SUMMARIZE"));
    const QJsonObject body = api::bodyObject(request);
    const QString source = api::textField(body, "sourceText", true, QStringLiteral("Kaynak metni"));
    if (source.size() > 100000) throw validation(QStringLiteral("Kaynak metni en fazla 100000 karakter olabilir."));
    if (body.contains("caseId") && !body.value("caseId").isNull()) {
      const QJsonValue c = body.value("caseId");
      if (!c.isDouble() || c.toDouble() < 1 || c.toDouble() != double(qint64(c.toDouble())) || !visibleCase(ctx, scope, qint64(c.toDouble())))
        throw validation(QStringLiteral("Dava kimliği geçersiz."));
    }
    const QString summary = analysis::extractiveSummary(source);
    if (summary.trimmed().isEmpty()) throw validation(QStringLiteral("Kaynak metninden özet çıkarılamadı. Metni kontrol edin."));
    const QJsonObject credit = credits::charge(ctx, credits::spenderOf(scope), QString::fromLatin1(credits::kSummary));
    return api::ok(QJsonObject{{"summaryText", summary}, {"replayed", false}, {"credit", credit},
                               {"analysisModelId", analysis::kSimulationModelId}, {"simulated", true}},
                   QStringLiteral("Özet oluşturuldu."));
  });
  // The request body limit is the file limit plus the form overhead: 11 MiB.
  router.post("/norvak/cases/{caseId}/documents", [&ctx](HttpRequest &request) { return uploadDocument(ctx, request); },
              kFileLimit + kFormOverhead);

  // The batch route's body limit is the batch total plus the form overhead: 51 MiB.
  router.post("/norvak/document-intake-batches", [&ctx](HttpRequest &request) { return createBatch(ctx, request); },
              kBatchLimit + kFormOverhead);
  router.get("/norvak/document-intake-batches/{id}", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_DOCUMENTS_READ"));
    requireManager(scope);
    const qint64 id = api::idParam(request);
    // A batch of another office answers the same 404 as a missing one.
    if (!ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM intake_batches WHERE id = ? AND organization_id = ?"), {id, scope.organizationId}))
      throw api::notFound(QStringLiteral("Alım grubu bulunamadı."));
    return api::ok(batchJson(ctx, id, false));
  });
  router.get("/norvak/document-intake-items", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_DOCUMENTS_READ"));
    requireManager(scope);
    const api::PageRequest page = api::pageRequest(request, 50, 100);
    QString status = request.queryValue(QStringLiteral("status")).trimmed().toUpper();
    // With no status given, the list shows items awaiting review. ALL lifts the status filter.
    if (status.isEmpty()) status = QStringLiteral("NEEDS_REVIEW");
    api::SqlWhere where;
    where.add(QStringLiteral("i.organization_id = ?"), {scope.organizationId});
    if (status != QLatin1String("ALL")) {
      if (!kItemStatuses.contains(status)) throw validation(QStringLiteral("Geçersiz durum değeri."));
      QVariantList values;
      const QString expr = withNow(kItemStatusSql, &values, nowMs(ctx));
      values << status;
      where.add(expr + QStringLiteral(" = ?"), values);
    }
    const qint64 total = ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM intake_items i") + where.sql(), where.values());
    QVariantList values = where.values();
    values << page.limit << page.offset();
    const qint64 now = nowMs(ctx);
    QJsonArray items;
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT ") + QLatin1String(kItemColumns) + QStringLiteral(" FROM intake_items i") + where.sql() +
                                                  QStringLiteral(" ORDER BY i.sequence LIMIT ? OFFSET ?"),
                                              values))
      items.append(itemJson(v.toObject(), now));
    return api::okPage(items, api::pageMeta(total, page));
  });
  router.post("/norvak/document-intake-items/{id}/resolve", [&ctx](HttpRequest &request) { return resolveItem(ctx, request); });
  router.post("/norvak/document-intake-items/{id}/retry-analysis", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_DOCUMENTS_UPLOAD"));
    requireManager(scope);
    const qint64 id = api::idParam(request);
    const QString status = itemJson(requireItem(ctx, scope, id), nowMs(ctx)).value("status").toString();
    // Allowed while QUEUED, FAILED or NEEDS_REVIEW. The new generation makes a run still pending
    // for the item drop its result.
    if (!QStringList{"QUEUED", "FAILED", "NEEDS_REVIEW"}.contains(status))
      throw api::conflict(QStringLiteral("Bu belge alım kaydı şu anda yeniden kuyruğa alınamaz."), QStringLiteral("INTAKE_ITEM_BUSY"));
    startItemAnalysis(ctx, id, nowMs(ctx));
    return api::ok(itemJson(requireItem(ctx, scope, id), nowMs(ctx)), QStringLiteral("Belge yeniden analiz kuyruğuna alındı."));
  });
  router.del("/norvak/document-intake-items/{id}", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_DOCUMENTS_DELETE"));
    requireManager(scope);
    const qint64 id = api::idParam(request);
    const QString status = itemJson(requireItem(ctx, scope, id), nowMs(ctx)).value("status").toString();
    // Only FAILED or NEEDS_REVIEW items can be deleted; other items have a run in flight or a
    // document. The stored file is removed after the row.
    if (status != QLatin1String("FAILED") && status != QLatin1String("NEEDS_REVIEW"))
      throw api::conflict(QStringLiteral("Yalnız başarısız veya inceleme bekleyen alım kayıtları silinebilir."), QStringLiteral("INTAKE_ITEM_BUSY"));
    const QString storage = ctx.store.row(QStringLiteral("SELECT storage_name FROM intake_items WHERE id = ?"), {id})->value("storageName").toString();
    ctx.store.exec(QStringLiteral("DELETE FROM intake_items WHERE id = ?"), {id});
    removeStoredFile(ctx, QStringLiteral("intake"), storage);
    return api::done(QStringLiteral("Belge alım kaydı silindi ve depolama alanı geri kazanıldı."));
  });

  router.get("/norvak/search", [&ctx](HttpRequest &request) { return search(ctx, request); });
}

void seedDocuments(ServiceContext &ctx, const QJsonObject &seed) {
  // Reads the demo list from the application's resources. Offices named in the seed are mapped to
  // organizations by slug, and offices that are absent are skipped.
  QFile f(QStringLiteral(":/norvak-service/seed-documents.json"));
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the demo documents");
  const QJsonObject docs = QJsonDocument::fromJson(f.readAll()).object();
  QHash<QString, qint64> offices, owners;
  for (const QJsonValue &v : seed.value("organizations").toArray()) {
    const QJsonObject o = v.toObject();
    const auto row = ctx.store.row(QStringLiteral("SELECT id, owner_user_id FROM organizations WHERE slug = ?"), {o.value("slug").toString()});
    if (!row) continue;
    offices.insert(o.value("key").toString(), row->value("id").toInteger());
    owners.insert(o.value("key").toString(), row->value("ownerUserId").toInteger());
  }
  auto readPdf = [](const QString &name) {
    QFile pdf(QStringLiteral(":/norvak-service/documents/") + name);
    if (!pdf.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the demo document " + name.toStdString());
    return pdf.readAll();
  };
  // Seeded work started long enough ago to be finished as soon as its text is read.
  const qint64 start = nowMs(ctx) - qint64(ctx.config.analysisQueueSeconds + ctx.config.analysisSeconds) * 1000 - 1000;
  QList<qint64> documentIds, itemIds;
  ctx.store.transaction([&] {
    QJsonArray entries = docs.value("documents").toArray();
    for (const QJsonValue &v : docs.value("images").toArray()) entries.append(v);
    for (const QJsonValue &v : entries) {
      const QJsonObject d = v.toObject();
      const QString office = d.value("office").toString();
      if (!offices.contains(office)) continue;
      // The entry's case is the office's case at that zero-based position by id. Entries whose
      // case does not exist are skipped.
      const qint64 caseId = ctx.store.scalar(QStringLiteral("SELECT id FROM cases WHERE organization_id = ? ORDER BY id LIMIT 1 OFFSET ?"),
                                             {offices.value(office), d.value("case").toInt()});
      if (!caseId) continue;
      // A scope is built by hand with the office owner as uploader, since there is no request.
      OfficeScope scope;
      scope.organizationId = offices.value(office);
      scope.user.id = owners.value(office);
      CheckedFile file;
      file.originalName = d.value("file").toString();
      file.extension = analysis::extensionOf(file.originalName);
      file.kind = analysis::kindForExtension(file.extension);
      file.data = readPdf(file.originalName);
      documentIds << storeDocument(ctx, scope, caseId, file, d.value("title").toString(), QStringLiteral("REVIEW_ALL"), QJsonValue::Null, {}, QString());
    }
    // One automatic-detection batch per office holds that office's seeded intake items. Their
    // sequence numbers count from 1 across the whole seed.
    QHash<QString, qint64> batches;
    qint64 sequence = 0;
    for (const QJsonValue &v : docs.value("intake").toArray()) {
      const QJsonObject d = v.toObject();
      const QString office = d.value("office").toString();
      if (!offices.contains(office)) continue;
      if (!batches.contains(office))
        batches.insert(office, ctx.store.insert(QStringLiteral("INSERT INTO intake_batches (organization_id, created_by, auto_detect, fallback_client_ids, policy, created_at) "
                                                               "VALUES (?, ?, 1, '[]', 'REVIEW_ALL', ?)"),
                                                {offices.value(office), owners.value(office), ctx.nowIso()}));
      const QByteArray data = readPdf(d.value("file").toString());
      const qint64 itemId = ctx.store.insert(QStringLiteral(
          "INSERT INTO intake_items (organization_id, batch_id, sequence, original_name, file_kind, size_bytes, storage_name, created_at, updated_at) "
          "VALUES (?, ?, ?, ?, 'PDF', ?, '', ?, ?)"),
          {offices.value(office), batches.value(office), ++sequence, d.value("file").toString(), qint64(data.size()), ctx.nowIso(), ctx.nowIso()});
      const QString storage = QStringLiteral("%1.pdf").arg(itemId);
      writeStoredFile(storedPath(ctx, QStringLiteral("intake"), storage), data);
      ctx.store.exec(QStringLiteral("UPDATE intake_items SET storage_name = ? WHERE id = ?"), {storage, itemId});
      itemIds << itemId;
    }
  });
  // Analyses start only after the transaction has returned, all from the same back-dated start.
  for (qint64 id : documentIds) startDocumentAnalysis(ctx, id, start);
  for (qint64 id : itemIds) startItemAnalysis(ctx, id, start);
  seedNotificationEvents(ctx, seed);
}
