/*
 * Turns an office's sources into client notifications and into batches of them. contentPreview
 * reads a multipart form with exactly one source (an uploaded file, a stored document or typed
 * text), runs it through composer::styledText and composer::simulatedTranslation under the
 * office's style, measures it per channel and may charge one credit. The batch routes read a JSON
 * request into BatchInput, whose canonical form is hashed into the batch digest. resolveTarget
 * works out each target's text and channels; createBatch stores an event for each healthy target
 * and a target row for every target, and approveBatch releases only exact-content events whose
 * stored hashes still match. batchAnswer derives each target's outcome from its event as it stands
 * when read.
 */
#include "activity.h"
#include "notification_batches.h"

#include "analysis.h"
#include "api.h"
#include "credits.h"
#include "areas.h"
#include "crypto.h"
#include "message_length.h"
#include "multipart.h"
#include "notification_events.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryFile>
#include <QVariantList>
#include <algorithm>
#include <optional>

namespace composer {

namespace {

// The greeting and the closing line wrapped around a styled message.
struct Tone {
  QString opening;
  QString closing;
};

// Any preset other than FORMAL or FRIENDLY, BALANCED included, gets the plain pair, so even an
// unchecked value still yields text.
Tone toneOf(const QString &preset) {
  if (preset == QLatin1String("FORMAL"))
    return {QStringLiteral("Sayın müvekkilimiz,"), QStringLiteral("Bilgilerinize sunar, saygılarımızı iletiriz.")};
  if (preset == QLatin1String("FRIENDLY"))
    return {QStringLiteral("Merhaba, umarız iyisinizdir."), QStringLiteral("Aklınıza takılan her şey için bize yazabilirsiniz.")};
  return {QStringLiteral("Merhaba,"), QStringLiteral("Sorularınız için bize her zaman ulaşabilirsiniz.")};
}

QString firstSentence(const QString &text) {
  // A sentence ends at the first '.', '!' or '?' followed by whitespace or by the end of the text.
  // The period in 3.5 does not match, because no space follows it.
  static const QRegularExpression end(QStringLiteral("[.!?](\\s|$)"));
  const QRegularExpressionMatch m = end.match(text);
  // The cut keeps the punctuation mark, and with no match the whole text is returned. For example,
  // Hearing moved. New date follows. gives Hearing moved.
  return m.hasMatch() ? text.left(m.capturedStart() + 1) : text;
}

}  // namespace

QString styledText(const QString &source, bool summarize, const QString &tonePreset, const QString &instruction) {
  QString core = source.trimmed();
  if (summarize) {
    const QString summary = analysis::extractiveSummary(core).trimmed();
    // An empty extractive summary falls back to the trimmed source, so the core text is never
    // lost.
    if (!summary.isEmpty()) core = summary;
  }
  // The instruction's words never reach the client's text; they only choose a shorter variant or
  // leave out the closing line.
  const QString i = api::searchFold(instruction);
  // Both markers are searched for as substrings of the instruction after api::searchFold, so they
  // also match inside longer words. The short variant keeps only the first sentence of the
  // possibly summarised core.
  if (i.contains(QLatin1String("kisa"))) core = firstSentence(core).trimmed();
  const Tone tone = toneOf(tonePreset);
  QString out = tone.opening + QStringLiteral("\n\n") + core;
  // The opening is always added; the closing follows after a blank line unless the second marker
  // is present. With BALANCED and no instruction: opening, blank line, core, blank line, closing.
  if (!i.contains(QLatin1String("kapanis"))) out += QStringLiteral("\n\n") + tone.closing;
  return out;
}

// tr-TR always succeeds and passes the text through unchanged. For other languages it fails only
// when the text carries kTranslationFailureMarker, and then *out is left untouched.
bool simulatedTranslation(const QString &text, const QString &language, QString *out) {
  if (language == QLatin1String("tr-TR")) {
    *out = text;
    return true;
  }
  if (text.contains(kTranslationFailureMarker)) return false;
  // The simulation cannot translate: it puts a fixed notice in the client's language before the text.
  const QString lead = language == QLatin1String("ru-RU")
                           ? QStringLiteral("Уважаемый клиент! Ниже приведено сообщение вашей юридической фирмы.")
                           : QStringLiteral("Dear client, below is a message from your law office.");
  *out = lead + QStringLiteral("\n\n") + text;
  return true;
}

}  // namespace composer

namespace {

// This order is the canonical channel order. readChannels and lengths::checks list channels in
// this order, whatever order the client sent.
const QStringList kChannels{"EMAIL", "SMS", "WHATSAPP"};
// tr-TR is the fallback language and the only one that skips translation.
const QStringList kLanguages{"tr-TR", "ru-RU", "en-US"};
const QStringList kTonePresets{"FORMAL", "BALANCED", "FRIENDLY"};
const QStringList kTopics{"DOCUMENT_READY", "CASE_INFO_CHANGED"};
// A batch holds at most 50 targets, each with at most 20 documents. Title, body and instruction
// limits count UTF-16 units, as QString::size does.
constexpr int kMaxTargets = 50;
constexpr int kMaxDocuments = 20;
constexpr int kMaxTitle = 191;
constexpr int kMaxBody = 20000;
constexpr int kMaxInstruction = 1000;
// Upload caps per file kind: 5 MB for images and 10 MB for other documents. The preview route is
// registered with kFileLimit + kFormOverhead, leaving 1 MB beyond the largest file for the rest of
// the form.
constexpr qint64 kImageLimit = 5 * 1024 * 1024;
constexpr qint64 kFileLimit = 10 * 1024 * 1024;
constexpr qint64 kFormOverhead = 1024 * 1024;
// Together with the manager role, this right lets a member override the style and has exact batch
// targets approved at creation.
const QString kApprove = QStringLiteral("NORVAK_COMMUNICATIONS_APPROVE");

// Every input check raises a 400 through api::badRequest; the code defaults to VALIDATION_ERROR.
ApiError validation(const QString &message, const QString &code = QStringLiteral("VALIDATION_ERROR")) {
  return api::badRequest(message, code);
}

// The header value is trimmed before the emptiness test, so a key of spaces alone is refused.
// createBatch derives each event's key from it as key/targetKey.
QString requireKey(const HttpRequest &request) {
  const QString key = QString::fromUtf8(request.header("idempotency-key").trimmed());
  if (key.isEmpty()) throw validation(QStringLiteral("İşlem anahtarı (Idempotency-Key) zorunludur."), QStringLiteral("IDEMPOTENCY_KEY_REQUIRED"));
  return key;
}

// Both conditions are needed; the manager role alone or the approve right alone is not enough.
bool isApprover(const OfficeScope &scope) { return scope.manager() && scope.can(kApprove); }

qint64 nowMs(ServiceContext &ctx) { return ctx.now().toMSecsSinceEpoch(); }

// ---- the office AI style ------------------------------------------------------------------------

struct Style {
  // BALANCED with no instruction is what an office gets until it saves a style; isDefault then
  // stays true and updatedAt empty.
  QString tonePreset = QStringLiteral("BALANCED");
  QString instruction;
  bool isDefault = true;
  QString updatedAt;
};

Style officeStyle(ServiceContext &ctx, qint64 organizationId) {
  Style s;
  // organization_id is the table's primary key, so there is at most one row per office.
  if (const auto row = ctx.store.row(QStringLiteral("SELECT tone_preset, custom_instruction, updated_at FROM office_ai_styles WHERE organization_id = ?"),
                                     {organizationId})) {
    s.tonePreset = row->value("tonePreset").toString();
    s.instruction = row->value("customInstruction").toString();
    s.isDefault = false;
    s.updatedAt = row->value("updatedAt").toString();
  }
  return s;
}

QJsonObject styleJson(const Style &s) {
  // An empty instruction and an empty updatedAt are sent as null rather than as empty strings.
  return QJsonObject{{"tonePreset", s.tonePreset},
                     {"customInstruction", s.instruction.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s.instruction)},
                     {"isDefault", s.isDefault},
                     {"updatedAt", s.updatedAt.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s.updatedAt)}};
}

QString checkedPreset(const QString &raw) {
  // Only the three preset names are accepted, compared case-sensitively.
  if (!kTonePresets.contains(raw)) throw validation(QStringLiteral("Geçersiz üslup tonu."));
  return raw;
}
QString checkedInstruction(const QString &raw) {
  const QString t = raw.trimmed();
  // The limit applies after trimming. An empty result is allowed and clears the instruction.
  if (t.size() > kMaxInstruction) throw validation(QStringLiteral("Ek üslup talimatı en fazla %1 karakter olabilir.").arg(kMaxInstruction));
  return t;
}

// A style sent with a request; only approvers may use one other than the office's.
Style styleFromBody(const QJsonValue &v, const Style &office) {
  // Fields the body leaves out keep the office's values, and an absent or null style returns the
  // office style unchanged.
  Style s = office;
  if (v.isUndefined() || v.isNull()) return s;
  if (!v.isObject()) throw validation(QStringLiteral("Üslup bilgisi okunamadı."));
  const QJsonObject o = v.toObject();
  // A tonePreset that is not a string is ignored rather than refused.
  if (o.value("tonePreset").isString()) s.tonePreset = checkedPreset(o.value("tonePreset").toString());
  if (o.contains("customInstruction")) {
    if (!o.value("customInstruction").isNull() && !o.value("customInstruction").isString())
      throw validation(QStringLiteral("Ek üslup talimatı metin olmalıdır."));
    // A null instruction becomes an empty string, which clears the office's instruction for this
    // request only.
    s.instruction = checkedInstruction(o.value("customInstruction").toString());
  }
  return s;
}

void requireStyleRight(const OfficeScope &scope) {
  // Callers invoke this only when an override was actually sent, so using the office's own style
  // needs no approver right.
  if (!isApprover(scope))
    throw api::forbidden(QStringLiteral("Bu bilgilendirme için üslubu yalnız Büro Sahibi veya Yönetici Avukat değiştirebilir."));
}

// ---- clients, cases, documents ----------------------------------------------------------------

bool visibleClient(ServiceContext &ctx, const OfficeScope &scope, qint64 clientId) {
  // A client outside the office is treated as missing. Within the office, managers see every
  // client, and others only approved clients or the ones they created themselves.
  const auto row = ctx.store.row(QStringLiteral("SELECT approval_status, created_by FROM clients WHERE id = ? AND organization_id = ?"),
                                 {clientId, scope.organizationId});
  if (!row) return false;
  return scope.manager() || row->value("approvalStatus").toString() == QLatin1String("APPROVED") || row->value("createdBy").toInteger() == scope.user.id;
}

bool caseOfClient(ServiceContext &ctx, const OfficeScope &scope, qint64 caseId, qint64 clientId) {
  const auto row = ctx.store.row(QStringLiteral("SELECT approval_status, created_by FROM cases WHERE id = ? AND organization_id = ?"),
                                 {caseId, scope.organizationId});
  if (!row) return false;
  // The same visibility rule as visibleClient, applied to the case row.
  if (!scope.manager() && row->value("approvalStatus").toString() != QLatin1String("APPROVED") && row->value("createdBy").toInteger() != scope.user.id)
    return false;
  // The case must also list the client in case_clients; a visible case of another client gives
  // false.
  return ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM case_clients WHERE case_id = ? AND client_id = ?"), {caseId, clientId}) > 0;
}

QString preferredLanguage(ServiceContext &ctx, qint64 organizationId, qint64 clientId) {
  const auto row = ctx.store.row(QStringLiteral("SELECT preferred_language FROM clients WHERE id = ? AND organization_id = ?"), {clientId, organizationId});
  const QString l = row ? row->value("preferredLanguage").toString() : QString();
  // A missing client, an empty column and an unsupported code all fall back to tr-TR.
  return kLanguages.contains(l) ? l : QStringLiteral("tr-TR");
}

struct StoredDocument {
  qint64 id = 0;
  qint64 caseId = 0;
  QString title;
  QString summary;
  qint64 summaryVersion = 0;
  QString extractionMethod;
  QString text;
};

// A document of the office the caller may see, analysed and readable; 404 / 409 / 422 otherwise.
StoredDocument readyDocument(ServiceContext &ctx, const OfficeScope &scope, qint64 id) {
  const auto row = ctx.store.row(QStringLiteral(
      "SELECT d.id, d.case_id, COALESCE(NULLIF(d.title, ''), NULLIF(d.auto_title, ''), d.file_name) AS title, d.summary_text, d.summary_version, "
      "d.extraction_method, d.extracted_text, d.analysis_outcome, d.ready_at_ms, k.approval_status, k.created_by "
      "FROM documents d JOIN cases k ON k.id = d.case_id WHERE d.id = ? AND d.organization_id = ?"),
      {id, scope.organizationId});
  // A document the caller may not see gets the same 404 as a missing one, so the two cannot be
  // told apart.
  if (!row || (!scope.manager() && row->value("approvalStatus").toString() != QLatin1String("APPROVED") &&
               row->value("createdBy").toInteger() != scope.user.id))
    throw api::notFound(QStringLiteral("Belge bulunamadı."));
  const QString outcome = row->value("analysisOutcome").toString();
  // The document counts as still being analysed while its outcome is PENDING or while the clock is
  // before ready_at_ms, even if an outcome is already stored. Either case gives 409
  // DOCUMENT_NOT_READY.
  if (outcome == QLatin1String("PENDING") || nowMs(ctx) < row->value("readyAtMs").toInteger())
    throw api::conflict(QStringLiteral("Belge henüz analiz ediliyor. Analiz tamamlanınca tekrar deneyin."), QStringLiteral("DOCUMENT_NOT_READY"));
  // Any finished outcome other than READY gives 422 DOCUMENT_UNREADABLE.
  if (outcome != QLatin1String("READY"))
    throw ApiError(422, QStringLiteral("Belgenin metni okunamadı; bu belgeden bilgilendirme hazırlanamaz."), QStringLiteral("DOCUMENT_UNREADABLE"));
  StoredDocument d;
  d.id = id;
  d.caseId = row->value("caseId").toInteger();
  d.title = row->value("title").toString();
  d.summary = row->value("summaryText").toString().trimmed();
  // A stored version of 0 or null becomes 1, so summary ids read like document-7-v1.
  d.summaryVersion = qMax<qint64>(1, row->value("summaryVersion").toInteger());
  d.extractionMethod = row->value("extractionMethod").toString();
  d.text = row->value("extractedText").toString();
  return d;
}

// Per channel: can it be chosen for this client and topic, and what waits.
QJsonArray channelEligibility(ServiceContext &ctx, qint64 organizationId, qint64 clientId, const QString &topic) {
  QJsonArray out;
  for (const QString &ch : kChannels) {
    // A channel for which events::channelContact returns nothing is left out of the list.
    const auto c = events::channelContact(ctx, organizationId, clientId, ch, topic);
    if (!c) continue;
    QString message;
    // An opted-out channel cannot be selected. A channel without a destination stays selectable
    // and carries a note that pending notifications go out once the contact is added.
    if (c->optedOut) message = QStringLiteral("Müvekkil bu kanaldan bildirim almak istemiyor.");
    else if (c->destination.isEmpty()) message = QStringLiteral("İletişim bilgisi eklendiğinde bekleyen bildirimler bu kanaldan gönderilir.");
    out.append(QJsonObject{{"channel", ch}, {"selectable", !c->optedOut}, {"message", message.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(message)}});
  }
  return out;
}

// Every answer with text the service wrote names the simulation that wrote it.
void markSimulated(QJsonObject &answer) {
  answer.insert("simulated", true);
  answer.insert("analysisModelId", analysis::kSimulationModelId);
}

// ---- content preview ----------------------------------------------------------------------------

QString formText(const QList<MultipartPart> &parts, const QByteArray &name) {
  for (const MultipartPart &p : parts)
    if (!p.isFile && p.name == name) return QString::fromUtf8(p.data).trimmed();
  return {};
}
const MultipartPart *formFile(const QList<MultipartPart> &parts) {
  for (const MultipartPart &p : parts)
    if (p.isFile && p.name == "file") return &p;
  return nullptr;
}
qint64 formId(const QString &text, const QString &message) {
  // Empty text means the field was left out and gives 0. Otherwise the text must be 1 to 16 digits
  // with a value from 1 to 9007199254740991, the largest whole number a JSON number holds exactly;
  // 0 and 12a are both refused with the given message.
  if (text.isEmpty()) return 0;
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,16}$"));
  const qint64 v = digits.match(text).hasMatch() ? text.toLongLong() : 0;
  if (v < 1 || v > 9007199254740991LL) throw validation(message);
  return v;
}

// The text of an uploaded file, read the way stored documents are read (OCR for images and scans).
analysis::Extraction extractUpload(ServiceContext &ctx, const MultipartPart &file, QString *shownName) {
  QString name = file.fileName.trimmed();
  // Only the last path segment is kept, whichever slash it uses, cut to 255 characters. For
  // example, C:\scans/x\report.pdf gives report.pdf.
  name = name.mid(qMax(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\')) + 1).left(255);
  if (name.isEmpty()) name = QStringLiteral("belge");
  *shownName = name;
  const QString ext = analysis::extensionOf(name);
  const analysis::FileKind kind = analysis::kindForExtension(ext);
  // The kind comes from the extension alone; the content is checked against it two steps later.
  if (kind == analysis::FileKind::Unknown)
    throw ApiError(415, QStringLiteral("Bu belge türü desteklenmiyor. PDF, UDF, DOCX veya görsel seçin."), QStringLiteral("UNSUPPORTED_FILE_TYPE"));
  if (file.data.isEmpty()) throw validation(QStringLiteral("“%1” dosyası boş.").arg(name));
  const bool image = kind == analysis::FileKind::Image;
  // The checks run in a fixed order: empty file, then size by kind, then signature. The message
  // names 5 or 10 to match the kind's limit.
  if (file.data.size() > (image ? kImageLimit : kFileLimit))
    throw ApiError(413, QStringLiteral("Bu dosya türü için boyut sınırı %1 MB.").arg(image ? 5 : 10), QStringLiteral("FILE_TOO_LARGE"));
  // Only the first 16 bytes are handed to the signature check.
  if (!analysis::signatureMatches(ext, file.data.left(16)))
    throw ApiError(415, QStringLiteral("“%1” dosyasının içeriği uzantısıyla uyuşmuyor.").arg(name), QStringLiteral("FILE_SIGNATURE_MISMATCH"));
  // A private temporary copy under our own name; the client's file name never becomes a path.
  const QString dir = QDir(ctx.config.dataDir).filePath(QStringLiteral("uploads-in-progress"));
  QDir().mkpath(dir);
  // QTemporaryFile fills XXXXXX with a unique part, and the validated extension stays as the
  // suffix. The file is removed when tmp is destroyed at the end of this function, after
  // extraction.
  QTemporaryFile tmp(dir + QStringLiteral("/preview-XXXXXX.") + ext);
  if (!tmp.open()) throw std::runtime_error("cannot keep an uploaded file for the preview");
  tmp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  tmp.write(file.data);
  // The write is flushed so the whole upload is on disk before extractText opens the file by name.
  tmp.flush();
  analysis::Extraction e = analysis::extractText(tmp.fileName(), kind);
  // A successful extraction with only whitespace is treated as a failure: 422, with the
  // extractor's message when it has one.
  if (!e.ok || e.text.trimmed().isEmpty())
    throw ApiError(422, e.errorMessage.isEmpty() ? QStringLiteral("Belgenin metni okunamadı.") : e.errorMessage, QStringLiteral("EXTRACTION_FAILED"));
  return e;
}

HttpResponse contentPreview(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = ctx.requireOffice(request);
  scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_SEND"));
  requireKey(request);
  if (!isMultipart(request)) throw validation(QStringLiteral("Önizleme isteği çok parçalı form olarak gönderilmelidir."));
  const QList<MultipartPart> parts = parseMultipart(request);
  const MultipartPart *file = formFile(parts);
  const qint64 documentId = formId(formText(parts, "documentId"), QStringLiteral("Belge kimliği geçersiz."));
  const QString message = formText(parts, "message");
  // Exactly one source is required: a file, a documentId or a non-empty message. For example, a
  // file plus a message gives 1 + 0 + 1 = 2 and is refused with PREVIEW_SOURCE_REQUIRED, as is a
  // form with no source at all.
  if (int(file != nullptr) + int(documentId > 0) + int(!message.isEmpty()) != 1)
    throw validation(QStringLiteral("Önizleme için bir belge, kayıtlı bir belge veya metin gönderin."), QStringLiteral("PREVIEW_SOURCE_REQUIRED"));
  if (message.size() > kMaxBody) throw validation(QStringLiteral("Mesaj en fazla %1 karakter olabilir.").arg(kMaxBody));
  const qint64 clientId = formId(formText(parts, "clientId"), QStringLiteral("Müvekkil kimliği geçersiz."));
  const qint64 caseId = formId(formText(parts, "caseId"), QStringLiteral("Dava kimliği geçersiz."));
  if (clientId && !visibleClient(ctx, scope, clientId)) throw api::notFound(QStringLiteral("Müvekkil bulunamadı."));
  // A case needs a client: caseId without clientId is refused the same way as a case that does not
  // list the client.
  if (caseId && (!clientId || !caseOfClient(ctx, scope, caseId, clientId)))
    throw validation(QStringLiteral("Müvekkil bu davaya bağlı değil."), QStringLiteral("CASE_CLIENT_UNLINKED"));
  QString language = formText(parts, "targetLanguage");
  // An explicit targetLanguage wins. Otherwise the client's preferred language is used, or tr-TR
  // when no client is named.
  if (language.isEmpty()) language = clientId ? preferredLanguage(ctx, scope.organizationId, clientId) : QStringLiteral("tr-TR");
  if (!kLanguages.contains(language)) throw validation(QStringLiteral("Geçersiz bilgilendirme dili."));
  const QString summarizeField = formText(parts, "summarize");
  // Only the literal strings true and false are accepted, and an absent field behaves as true.
  if (!summarizeField.isEmpty() && summarizeField != QLatin1String("true") && summarizeField != QLatin1String("false"))
    throw validation(QStringLiteral("Özetleme seçimi okunamadı."));
  const bool fromDocument = file || documentId;
  // Documents are always summarised; a text for another language is always rewritten for it.
  const bool summarize = fromDocument || language != QLatin1String("tr-TR") || summarizeField != QLatin1String("false");

  Style style = officeStyle(ctx, scope.organizationId);
  const QString presetField = formText(parts, "stylePreset");
  // A styleInstruction part counts as sent even when it is empty, so an empty value clears the
  // instruction, but only after the right check.
  const bool instructionSent = std::any_of(parts.begin(), parts.end(), [](const MultipartPart &p) { return !p.isFile && p.name == "styleInstruction"; });
  // Any override, even one equal to the office's style, needs the approver right; otherwise the
  // request gets 403.
  if (!presetField.isEmpty() || instructionSent) {
    requireStyleRight(scope);
    if (!presetField.isEmpty()) style.tonePreset = checkedPreset(presetField);
    if (instructionSent) style.instruction = checkedInstruction(formText(parts, "styleInstruction"));
  }

  QString source, sourceType, sourceId, sourceLabel, extractionMethod, summaryId;
  bool reused = false;
  if (file) {
    const analysis::Extraction e = extractUpload(ctx, *file, &sourceLabel);
    source = e.text;
    extractionMethod = e.method;
    sourceType = QStringLiteral("MANUAL");
    // The upload's id is the first 16 hex digits of its SHA-256, so the same bytes always get the
    // same id.
    sourceId = QStringLiteral("dosya-") + crypto::sha256Hex(file->data).left(16);
  } else if (documentId) {
    const StoredDocument d = readyDocument(ctx, scope, documentId);
    // With a client named, the document's case must list that client. Without a client, this link
    // check is not made.
    if (clientId && ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM case_clients WHERE case_id = ? AND client_id = ?"), {d.caseId, clientId}) == 0)
      throw validation(QStringLiteral("Belge bu müvekkilin davalarına bağlı değil."), QStringLiteral("DOCUMENT_CLIENT_UNLINKED"));
    extractionMethod = d.extractionMethod;
    sourceType = QStringLiteral("DOCUMENT");
    sourceId = QString::number(d.id);
    sourceLabel = d.title;
    // A stored summary is reused as it is. styledText is then told not to summarise again, and the
    // id becomes the document's version, such as document-42-v3, instead of a fresh one.
    reused = !d.summary.isEmpty();
    source = reused ? d.summary : d.text;
    if (reused) summaryId = QStringLiteral("document-%1-v%2").arg(d.id).arg(d.summaryVersion);
  } else {
    source = message;
    sourceType = caseId ? QStringLiteral("CASE") : QStringLiteral("MANUAL");
    sourceId = caseId ? QString::number(caseId) : QString();
    sourceLabel = QStringLiteral("Yazılan metin");
  }

  // When summarize is false, the text goes out exactly as given, without greeting or closing.
  QString body = summarize ? composer::styledText(source, !reused, style.tonePreset, style.instruction) : source;
  QString translated;
  const bool translationOk = composer::simulatedTranslation(body, language, &translated);
  // On failure the untranslated body stays, and the answer reports TRANSLATION_REQUIRED further
  // down.
  if (translationOk) body = translated;
  // The cut to kMaxBody comes after styling and translation, so the added greeting and notice
  // cannot push the body over.
  if (body.size() > kMaxBody) body = body.left(kMaxBody);
  // A new summary or a translation is AI work and costs one credit, charged with this answer.
  const bool newWork = (summarize && !reused) || (language != QLatin1String("tr-TR") && translationOk);
  // A fresh summary's id is the first 16 hex digits of the SHA-256 of the final body.
  if (newWork && summaryId.isEmpty()) summaryId = QStringLiteral("summary-") + crypto::sha256Hex(body.toUtf8()).left(16);
  QJsonObject credit;
  if (newWork) credit = events::chargeCredit(ctx, scope.organizationId);

  // Document sources use DOCUMENT_READY and typed text uses CASE_INFO_CHANGED. The topic is passed
  // to channelContact for each channel.
  const QString topic = fromDocument ? QStringLiteral("DOCUMENT_READY") : QStringLiteral("CASE_INFO_CHANGED");
  QJsonObject answer{{"bodyText", body},
                     {"sourceType", sourceType},
                     {"sourceId", sourceId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(sourceId)},
                     {"sourceLabel", sourceLabel},
                     {"extractionMethod", extractionMethod.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(extractionMethod)},
                     {"summarized", summarize},
                     {"reusedSummary", reused},
                     {"summaryId", summaryId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(summaryId)},
                     {"targetLanguage", language},
                     {"translationRequired", !translationOk},
                     {"tonePreset", style.tonePreset},
                     {"lengthChecks", lengths::checks(kChannels, body)},
                     {"channelEligibility", clientId ? channelEligibility(ctx, scope.organizationId, clientId, topic) : QJsonArray{}},
                     {"credit", credit.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(credit)}};
  if (!translationOk) {
    answer.insert("errorCode", QStringLiteral("TRANSLATION_REQUIRED"));
    answer.insert("errorMessage", QStringLiteral("Otomatik çeviri tamamlanamadı. Metni müvekkilin diline çevirip yeniden onaylayın."));
  }
  markSimulated(answer);
  return api::ok(answer, QStringLiteral("Önizleme hazır."));
}

// ---- batches ------------------------------------------------------------------------------------

struct Target {
  QString key;
  QString topic;
  qint64 clientId = 0;
  qint64 caseId = 0;
  QString language;  // empty: the client's preferred language
  // Kept in request order; readBatch refuses duplicates.
  QList<qint64> documentIds;
  QString title, body;
  QStringList channels;  // empty: the common channels
};

struct BatchInput {
  // scheduledAt holds the api::isoUtc form of the requested moment, or is empty when the batch is
  // not scheduled.
  QString topic, title, body, sourceVersion, scheduledAt;
  QStringList channels;
  QList<Target> targets;
  QJsonObject canonical;  // the request as the service reads it; the batch digest is taken over it
};

QStringList readChannels(const QJsonValue &v, const QString &message) {
  // A missing, non-array or empty value, an unknown name and a repeated name are all refused with
  // the same message. A non-string element reads as empty and so counts as unknown.
  if (!v.isArray() || v.toArray().isEmpty()) throw validation(message);
  QStringList seen;
  for (const QJsonValue &c : v.toArray()) {
    if (!kChannels.contains(c.toString()) || seen.contains(c.toString())) throw validation(message);
    seen << c.toString();
  }
  QStringList out;
  // The result follows kChannels order. For example, [WHATSAPP, EMAIL] gives [EMAIL, WHATSAPP].
  for (const QString &ch : kChannels)
    if (seen.contains(ch)) out << ch;
  return out;
}

qint64 bodyId(const QJsonValue &v, const QString &message) {
  qint64 id = 0;
  if (v.isDouble()) {
    const double d = v.toDouble();
    // A number must be whole and within range: 7.0 passes, while 7.5 fails because qint64(7.5) is
    // 7.
    if (d >= 1 && d <= 9007199254740991.0 && d == double(qint64(d))) id = qint64(d);
  } else if (v.isString()) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,16}$"));
    // A digit string is trimmed first, so " 12 " gives 12; a 17-digit string fails the pattern.
    if (digits.match(v.toString().trimmed()).hasMatch()) id = v.toString().trimmed().toLongLong();
    // A 16-digit value above 9007199254740991 is reset to 0 and then refused.
    if (id > 9007199254740991LL) id = 0;
  }
  if (id < 1) throw validation(message);
  return id;
}

QString optionalText(const QJsonObject &o, const char *name) {
  const QJsonValue v = o.value(name);
  // Absent or null gives an empty string. A present non-string is a 400. Strings are trimmed, so a
  // value of spaces alone also counts as empty.
  if (v.isUndefined() || v.isNull()) return {};
  if (!v.isString()) throw validation(QStringLiteral("Toplu bilgilendirme isteği okunamadı."));
  return v.toString().trimmed();
}

BatchInput readBatch(ServiceContext &ctx, const QJsonObject &body) {
  BatchInput in;
  // A missing or non-object common reads as an empty object, which then fails on the required
  // title.
  const QJsonObject common = body.value("common").toObject();
  const QJsonArray targets = body.value("targets").toArray();
  // The isArray test is needed because toArray on a non-array quietly gives an empty array.
  if (!body.value("targets").isArray() || targets.isEmpty() || targets.size() > kMaxTargets)
    throw validation(QStringLiteral("Toplu bilgilendirme için 1 ile 50 arasında hedef seçin."), QStringLiteral("BATCH_TARGET_COUNT"));
  in.title = optionalText(common, "title");
  if (in.title.isEmpty()) throw validation(QStringLiteral("Toplu bilgilendirme konusu ve metni zorunludur."));
  if (in.title.size() > kMaxTitle) throw validation(QStringLiteral("Konu en fazla %1 karakter olabilir.").arg(kMaxTitle));
  // The body may be empty, because targets can bring their own text or documents.
  in.body = optionalText(common, "bodyText");
  if (in.body.size() > kMaxBody) throw validation(QStringLiteral("Mesaj en fazla %1 karakter olabilir.").arg(kMaxBody));
  in.channels = readChannels(common.value("channels"), QStringLiteral("En az bir benzersiz bilgilendirme kanalı seçin."));
  in.topic = optionalText(common, "topic");
  if (in.topic.isEmpty()) in.topic = QStringLiteral("CASE_INFO_CHANGED");
  if (!kTopics.contains(in.topic)) throw validation(QStringLiteral("Bilinmeyen bildirim konusu."));
  in.sourceVersion = optionalText(common, "sourceVersion");
  // sourceVersion defaults to "1" and is only carried into the canonical request, which the digest
  // covers.
  if (in.sourceVersion.isEmpty()) in.sourceVersion = QStringLiteral("1");
  const QString schedule = optionalText(common, "scheduledAt");
  if (!schedule.isEmpty()) {
    // A full date, hours and minutes, and an explicit Z or offset are required; seconds and up to
    // three fraction digits are optional. A value without an offset, or with a space instead of T,
    // is refused.
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(:\\d{2}(\\.\\d{1,3})?)?(Z|[+-]\\d{2}:\\d{2})$"));
    // QDateTime must also accept the value, which rules out impossible ones the pattern lets
    // through, such as month 13.
    const QDateTime at = QDateTime::fromString(schedule, Qt::ISODateWithMs);
    if (!shape.match(schedule).hasMatch() || !at.isValid())
      throw validation(QStringLiteral("Gönderim zamanı geçerli bir tarih ve saat olmalıdır."), QStringLiteral("INVALID_SCHEDULE"));
    in.scheduledAt = api::isoUtc(at);
    // The moment itself is compared, so it must lie strictly after now.
    if (at <= ctx.now())
      throw validation(QStringLiteral("Planlanan toplu gönderim zamanı gelecekte olmalıdır."), QStringLiteral("SCHEDULE_IN_PAST"));
  }
  // Target keys are 1 to 80 letters, digits or . _ ~ - and must be unique within the batch. Each
  // becomes part of its event's idempotency key and of a manual target's source id.
  static const QRegularExpression keyShape(QStringLiteral("^[A-Za-z0-9._~-]{1,80}$"));
  QSet<QString> keys;
  QJsonArray canonicalTargets;
  for (const QJsonValue &v : targets) {
    if (!v.isObject()) throw validation(QStringLiteral("Toplu bilgilendirme isteği okunamadı."));
    const QJsonObject o = v.toObject();
    Target t;
    t.key = o.value("targetKey").toString();
    if (!o.value("targetKey").isString() || !keyShape.match(t.key).hasMatch() || keys.contains(t.key))
      throw validation(QStringLiteral("Her hedef için benzersiz ve URL uyumlu bir hedef anahtarı kullanın."));
    keys.insert(t.key);
    QSet<qint64> docs;
    if (!o.value("documentIds").isUndefined() && !o.value("documentIds").isNull()) {
      // documentIds may be absent or null; anything other than an array is refused.
      if (!o.value("documentIds").isArray()) throw validation(QStringLiteral("Bir hedefe en fazla 20 benzersiz kaynak belge bağlanabilir."));
      for (const QJsonValue &d : o.value("documentIds").toArray()) {
        const qint64 id = bodyId(d, QStringLiteral("Belge kimliği geçersiz."));
        // A repeated id is refused with the same message as too many documents.
        if (docs.contains(id)) throw validation(QStringLiteral("Bir hedefe en fazla 20 benzersiz kaynak belge bağlanabilir."));
        docs.insert(id);
        t.documentIds << id;
      }
    }
    // The count is checked after the loop, so 21 distinct valid ids are all read before the
    // refusal.
    if (t.documentIds.size() > kMaxDocuments) throw validation(QStringLiteral("Bir hedefe en fazla 20 benzersiz kaynak belge bağlanabilir."));
    t.title = optionalText(o, "title");
    if (t.title.size() > kMaxTitle) throw validation(QStringLiteral("Konu en fazla %1 karakter olabilir.").arg(kMaxTitle));
    // A target with documents is told their summaries; a text of its own is not used.
    t.body = t.documentIds.isEmpty() ? optionalText(o, "bodyText") : QString();
    if (t.body.size() > kMaxBody) throw validation(QStringLiteral("Mesaj en fazla %1 karakter olabilir.").arg(kMaxBody));
    // A target without documents needs text from somewhere: its own body or the common one. With
    // both empty and no documents, the request is refused.
    if (t.documentIds.isEmpty() && t.body.isEmpty() && in.body.isEmpty()) throw validation(QStringLiteral("Belgesiz hedef için mesaj zorunludur."));
    if (!o.value("channels").isUndefined() && !o.value("channels").isNull())
      t.channels = readChannels(o.value("channels"), QStringLiteral("Hedef kanal seçimi boş veya tekrarlı olamaz."));
    t.clientId = bodyId(o.value("clientId"), QStringLiteral("Müvekkil kimliği geçersiz."));
    if (!o.value("caseId").isUndefined() && !o.value("caseId").isNull()) t.caseId = bodyId(o.value("caseId"), QStringLiteral("Dava kimliği geçersiz."));
    t.language = optionalText(o, "targetLanguage");
    if (!t.language.isEmpty() && !kLanguages.contains(t.language)) throw validation(QStringLiteral("Geçersiz bilgilendirme dili."));
    t.topic = optionalText(o, "topic");
    // With documents the topic defaults to DOCUMENT_READY, otherwise to the common topic; an
    // explicit topic wins either way.
    if (t.topic.isEmpty()) t.topic = t.documentIds.isEmpty() ? in.topic : QStringLiteral("DOCUMENT_READY");
    if (!kTopics.contains(t.topic)) throw validation(QStringLiteral("Bilinmeyen bildirim konusu."));
    QJsonArray docIds, channels;
    for (qint64 id : t.documentIds) docIds.append(QString::number(id));
    for (const QString &ch : t.channels) channels.append(ch);
    // The canonical copy lists every field, even empty ones, with document ids as decimal strings
    // and channels in kChannels order. A caseId of 0 becomes null.
    canonicalTargets.append(QJsonObject{{"targetKey", t.key}, {"topic", t.topic}, {"clientId", t.clientId},
                                        {"caseId", t.caseId ? QJsonValue(t.caseId) : QJsonValue()},
                                        {"targetLanguage", t.language}, {"documentIds", docIds}, {"title", t.title},
                                        {"bodyText", t.body}, {"channels", channels}});
    in.targets << t;
  }
  QJsonArray channels;
  for (const QString &ch : in.channels) channels.append(ch);
  // The digest is taken over this normalised copy, not over the raw body, so fields the service
  // ignores do not change it.
  in.canonical = QJsonObject{{"common", QJsonObject{{"topic", in.topic}, {"title", in.title}, {"bodyText", in.body}, {"channels", channels},
                                                    {"sourceVersion", in.sourceVersion},
                                                    {"scheduledAt", in.scheduledAt.isEmpty() ? QJsonValue() : QJsonValue(in.scheduledAt)}}},
                             {"targets", canonicalTargets}};
  return in;
}

// One target as the service would write it: the text, the channels that remain, and whether every
// delivery would be word for word the request's subject and text (only those may be queued without
// their own approval).
struct Resolved {
  // A non-empty errorCode marks the target as failed; createBatch then creates no event for it.
  QString errorCode, errorMessage;  // set: the target fails
  QString language, sourceType, sourceId, title, body;
  // channels are the ones the event is created for; excluded holds the opted-out ones, which are
  // neither sent nor measured.
  QStringList channels, excluded;
  // exact means the request's own text in tr-TR. Only such targets may be approved together with
  // the batch.
  bool exact = false;
  bool translationRequired = false;
  // translated means the simulated translation succeeded; createBatch charges a credit for it.
  bool translated = false;
  bool contactMissing = false;
  QJsonArray deliveries, lengthChecks;
};

Resolved failedTarget(const QString &code, const QString &message) {
  // A failed result carries only the code and message; callers copy in whatever else should still
  // be shown.
  Resolved r;
  r.errorCode = code;
  r.errorMessage = message;
  return r;
}

Resolved resolveTarget(ServiceContext &ctx, const OfficeScope &scope, const BatchInput &in, const Target &t) {
  // Visibility failures become per-target results instead of errors, so one bad target does not
  // refuse the whole batch.
  if (!visibleClient(ctx, scope, t.clientId)) return failedTarget(QStringLiteral("CLIENT_NOT_FOUND"), QStringLiteral("Müvekkil bulunamadı."));
  if (t.caseId && !caseOfClient(ctx, scope, t.caseId, t.clientId))
    return failedTarget(QStringLiteral("CASE_CLIENT_UNLINKED"), QStringLiteral("Müvekkil bu davaya bağlı değil."));
  Resolved r;
  r.language = t.language.isEmpty() ? preferredLanguage(ctx, scope.organizationId, t.clientId) : t.language;
  // The target's title wins over the common title.
  r.title = t.title.isEmpty() ? in.title : t.title;
  if (!t.documentIds.isEmpty()) {
    QStringList parts, ids;
    // Each listed document must be ready, on the target's case when one is named, linked to the
    // client and already summarised. The first document that fails decides the whole target's
    // code.
    for (qint64 id : t.documentIds) {
      StoredDocument d;
      try {
        d = readyDocument(ctx, scope, id);
      } catch (const ApiError &e) {
        // readyDocument's 404, 409 and 422 become the target's error code and message.
        return failedTarget(e.code, e.message);
      }
      if (t.caseId && d.caseId != t.caseId)
        return failedTarget(QStringLiteral("DOCUMENT_CLIENT_UNLINKED"), QStringLiteral("Seçilen belge hedefin davasına bağlı değil."));
      if (ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM case_clients WHERE case_id = ? AND client_id = ?"), {d.caseId, t.clientId}) == 0)
        return failedTarget(QStringLiteral("DOCUMENT_CLIENT_UNLINKED"), QStringLiteral("Seçilen belge bu müvekkilin davalarına bağlı değil."));
      if (d.summary.isEmpty())
        return failedTarget(QStringLiteral("SUMMARY_NOT_READY"), QStringLiteral("Seçilen belgenin özeti henüz hazır değil."));
      // Each document contributes its title, a colon and its summary, joined by blank lines. The
      // source id lists the ids with commas: documents 4 and 9 give 4,9.
      parts << d.title + QStringLiteral(": ") + d.summary;
      ids << QString::number(id);
    }
    r.body = parts.join(QStringLiteral("\n\n"));
    r.sourceType = QStringLiteral("DOCUMENT");
    r.sourceId = ids.join(u',');
  } else {
    r.body = t.body.isEmpty() ? in.body : t.body;
    // Only targets without documents can be exact; a body built from summaries never is.
    r.exact = true;
    r.sourceType = t.caseId ? QStringLiteral("CASE") : QStringLiteral("MANUAL");
    // Manual targets without a case get batch-target- plus their key as the source id.
    r.sourceId = t.caseId ? QString::number(t.caseId) : QStringLiteral("batch-target-") + t.key;
  }
  if (r.language != QLatin1String("tr-TR")) {
    // Text the service writes for the client's language was read by nobody yet.
    r.exact = false;
    QString out;
    if (composer::simulatedTranslation(r.body, r.language, &out)) {
      r.body = out;
      r.translated = true;
    } else {
      r.translationRequired = true;
    }
  }
  // The length is checked on the body after translation, which the added notice makes longer than
  // the request's.
  if (r.body.size() > kMaxBody) return failedTarget(QStringLiteral("MESSAGE_TOO_LONG"), lengths::kTooLongMessage);
  const QStringList chosen = t.channels.isEmpty() ? in.channels : t.channels;
  bool overLimit = false;
  for (const QString &ch : chosen) {
    const auto c = events::channelContact(ctx, scope.organizationId, t.clientId, ch, t.topic);
    // channelContact returning nothing is treated as a missing client and fails the whole target.
    if (!c) return failedTarget(QStringLiteral("CLIENT_NOT_FOUND"), QStringLiteral("Müvekkil bulunamadı."));
    // missing marks an allowed channel without a destination; such a delivery waits instead of
    // failing.
    const bool missing = !c->optedOut && c->destination.isEmpty();
    r.deliveries.append(QJsonObject{
        {"channel", ch},
        {"blocked", c->optedOut},
        {"blockMessage", c->optedOut ? QJsonValue(QStringLiteral("Müvekkil bu kanaldan bildirim almak istemiyor.")) : QJsonValue(QJsonValue::Null)},
        {"waitingReason", missing ? QJsonValue(QStringLiteral("CONTACT_MISSING")) : QJsonValue(QJsonValue::Null)}});
    if (c->optedOut) {
      r.excluded << ch;
      continue;
    }
    r.channels << ch;
    r.contactMissing = r.contactMissing || missing;
    // Each channel is measured on what it will send: the title, a newline and the body for SMS and
    // WhatsApp, the body alone for e-mail.
    const QJsonObject check = lengths::check(ch, lengths::outgoingText(ch, r.title, r.body));
    overLimit = overLimit || !check.value("withinLimit").toBool();
    r.lengthChecks.append(check);
  }
  // The target fails only when every chosen channel is opted out.
  if (r.channels.isEmpty())
    return failedTarget(QStringLiteral("CHANNEL_OPTED_OUT"), QStringLiteral("Müvekkil bu kanaldan bildirim almayı kapattı; bu kanala gönderim yapılamaz."));
  // Going over the limit on any remaining channel fails the whole target. The failure keeps the
  // checks, deliveries and channels, so the preview still shows which channel broke.
  if (overLimit) {
    Resolved f = failedTarget(QStringLiteral("MESSAGE_TOO_LONG"), lengths::kTooLongMessage);
    f.lengthChecks = r.lengthChecks;
    f.deliveries = r.deliveries;
    f.channels = r.channels;
    f.excluded = r.excluded;
    f.translationRequired = r.translationRequired;
    return f;
  }
  return r;
}

QJsonArray channelArray(const QStringList &list) {
  QJsonArray out;
  for (const QString &ch : list) out.append(ch);
  return out;
}

HttpResponse previewBatch(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = ctx.requireOffice(request);
  scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_SEND"));
  // Nothing is written: the same readBatch and resolveTarget as in createBatch yield a verdict per
  // target, failed targets included.
  const BatchInput in = readBatch(ctx, api::bodyObject(request));
  QJsonArray items;
  for (const Target &t : in.targets) {
    const Resolved r = resolveTarget(ctx, scope, in, t);
    // requiresOwnApproval is simply the inverse of exact, so failed targets also show true.
    QJsonObject item{{"targetKey", t.key},
                     {"channels", channelArray(r.channels)},
                     {"excludedChannels", channelArray(r.excluded)},
                     {"lengthChecks", r.lengthChecks},
                     {"translationRequired", r.translationRequired},
                     {"deliveries", r.deliveries},
                     {"requiresOwnApproval", !r.exact},
                     {"errorCode", r.errorCode.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.errorCode)},
                     {"errorMessage", r.errorMessage.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.errorMessage)}};
    items.append(item);
  }
  QJsonObject answer{{"totalCount", items.size()}, {"items", items}};
  markSimulated(answer);
  return api::ok(answer, QStringLiteral("Toplu önizleme hazır."));
}

QString batchDigest(const QJsonObject &canonical) {
  // SHA-256 over a fixed prefix line and the canonical JSON. approveBatch compares it with the
  // client's expectedRequestHash after lowering the client's value.
  return crypto::sha256Hex("norvak-notification-batch\n" + events::canonical(canonical));
}

// A target's outcome as its event stands now.
struct Outcome {
  // outcome is the detailed verdict per target; status is the coarser CREATED, WAITING or FAILED.
  QString outcome, status, errorCode, errorMessage;
};

Outcome outcomeOf(ServiceContext &ctx, const QJsonObject &target) {
  // A target stored without an event failed at creation and reports its own stored error.
  if (target.value("eventId").toInteger() == 0)
    return {QStringLiteral("FAILED"), QStringLiteral("FAILED"), target.value("errorCode").toString(), target.value("errorMessage").toString()};
  const qint64 eventId = target.value("eventId").toInteger();
  const auto event = ctx.store.row(QStringLiteral("SELECT status, error_code, error_message FROM notification_events WHERE id = ?"), {eventId});
  if (!event) return {QStringLiteral("FAILED"), QStringLiteral("FAILED"), QStringLiteral("EVENT_NOT_FOUND"), QStringLiteral("Bildirim kaydı bulunamadı.")};
  const QString status = event->value("status").toString();
  const QString code = event->value("errorCode").toString();
  const QString message = event->value("errorMessage").toString();
  // Draft and pending events map to AWAITING_APPROVAL and scheduled ones to SCHEDULED, both with
  // status CREATED.
  if (status == QLatin1String("DRAFT") || status == QLatin1String("PENDING_APPROVAL"))
    return {QStringLiteral("AWAITING_APPROVAL"), QStringLiteral("CREATED"), code, message};
  if (status == QLatin1String("SCHEDULED")) return {QStringLiteral("SCHEDULED"), QStringLiteral("CREATED"), code, message};
  // Cancelled, suppressed and any status ending in FAILED count as failures. The event's own error
  // wins; otherwise the first delivery with an error, in id order, supplies it.
  if (status == QLatin1String("CANCELLED") || status == QLatin1String("SUPPRESSED") || status.endsWith(QLatin1String("FAILED"))) {
    const auto d = ctx.store.row(QStringLiteral("SELECT error_code, error_message FROM notification_deliveries WHERE event_id = ? AND error_code IS NOT NULL "
                                                "ORDER BY id LIMIT 1"),
                                 {eventId});
    return {QStringLiteral("FAILED"), QStringLiteral("FAILED"), !code.isEmpty() ? code : d ? d->value("errorCode").toString() : QString(),
            !code.isEmpty() ? message : d ? d->value("errorMessage").toString() : QString()};
  }
  // The event waits when its own status says so or when any of its deliveries waits. A waiting
  // verdict replaces the stored code with CONTACT_MISSING.
  const bool waiting = status == QLatin1String("WAITING_FOR_CONTACT") ||
                       ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM notification_deliveries WHERE event_id = ? AND status = 'WAITING_FOR_CONTACT'"),
                                        {eventId}) > 0;
  if (waiting)
    return {QStringLiteral("WAITING_FOR_CONTACT"), QStringLiteral("WAITING"), QStringLiteral("CONTACT_MISSING"),
            QStringLiteral("Müvekkil kartında bu kanal için iletişim bilgisi yok. Bilgi tamamlanınca gönderim devam eder.")};
  // Any other status is reported as QUEUED.
  return {QStringLiteral("QUEUED"), QStringLiteral("CREATED"), code, message};
}

QJsonObject batchAnswer(ServiceContext &ctx, qint64 organizationId, qint64 batchId) {
  const auto batch = ctx.store.row(QStringLiteral("SELECT id, request_hash, scheduled_at, created_at, approved_at FROM notification_batches "
                                                  "WHERE id = ? AND organization_id = ?"),
                                   {batchId, organizationId});
  // The batch is looked up within the caller's office, so another office's id gives 404. Every
  // count below is recomputed from the events on each call.
  if (!batch) throw api::notFound(QStringLiteral("Toplu bilgilendirme bulunamadı."));
  int created = 0, waiting = 0, failed = 0, queued = 0, scheduled = 0, awaiting = 0;
  QJsonArray results;
  for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT target_key, client_id, event_id, exact_content, error_code, error_message, "
                                                           "excluded_channels FROM notification_batch_targets WHERE batch_id = ? ORDER BY position"),
                                            {batchId})) {
    const QJsonObject t = v.toObject();
    const Outcome o = outcomeOf(ctx, t);
    // createdCount counts targets that got an event, whatever their outcome now, so a cancelled
    // one counts both as created and as failed.
    if (t.value("eventId").toInteger()) ++created;
    // Each target lands in exactly one of the five summary counts. waitingCount and
    // waitingForContactCount carry the same number.
    if (o.outcome == QLatin1String("FAILED")) ++failed;
    else if (o.outcome == QLatin1String("WAITING_FOR_CONTACT")) ++waiting;
    else if (o.outcome == QLatin1String("SCHEDULED")) ++scheduled;
    else if (o.outcome == QLatin1String("AWAITING_APPROVAL")) ++awaiting;
    else ++queued;
    const bool exact = t.value("exactContent").toInteger() == 1;
    results.append(QJsonObject{
        {"targetKey", t.value("targetKey")},
        {"clientId", t.value("clientId")},
        {"eventId", t.value("eventId").toInteger() ? QJsonValue(QString::number(t.value("eventId").toInteger())) : QJsonValue(QJsonValue::Null)},
        {"outcome", o.outcome},
        {"status", o.status},
        {"errorCode", o.errorCode.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(o.errorCode)},
        {"errorMessage", o.errorMessage.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(o.errorMessage)},
        {"excludedChannels", QJsonDocument::fromJson(t.value("excludedChannels").toString().toUtf8()).array()},
        // Text the service wrote (summaries, translations) is released only by its own approval.
        {"requiresOwnApproval", o.outcome == QLatin1String("AWAITING_APPROVAL") && !exact}});
  }
  return QJsonObject{{"batch", QJsonObject{{"id", batch->value("id")},
                                           {"requestHash", batch->value("requestHash")},
                                           {"createdCount", created},
                                           {"waitingCount", waiting},
                                           {"failedCount", failed},
                                           {"scheduledAt", batch->value("scheduledAt").toString().isEmpty() ? QJsonValue(QJsonValue::Null) : batch->value("scheduledAt")},
                                           {"createdAt", batch->value("createdAt")}}},
                     {"summary", QJsonObject{{"queuedCount", queued},
                                             {"scheduledCount", scheduled},
                                             {"awaitingApprovalCount", awaiting},
                                             {"waitingForContactCount", waiting},
                                             {"failedCount", failed}}},
                     {"results", results}};
}

HttpResponse createBatch(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = ctx.requireOffice(request);
  scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_SEND"));
  // Each event's idempotency key is this key, a slash and the target key.
  const QString key = requireKey(request);
  const BatchInput in = readBatch(ctx, api::bodyObject(request));
  // The approver status is fixed once, before anything is written.
  const bool approver = isApprover(scope);
  events::sendDue(ctx);
  // The batch row and every target row are written inside one outer transaction. The batch row
  // stores the canonical request and its digest, not the raw body.
  const qint64 batchId = ctx.store.transaction([&] {
    const QString now = ctx.nowIso();
    const qint64 id = ctx.store.insert(QStringLiteral("INSERT INTO notification_batches (organization_id, created_by, idempotency_key, request_json, "
                                                      "request_hash, scheduled_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                                       {scope.organizationId, scope.user.id, key, QString::fromUtf8(events::canonical(in.canonical)),
                                        batchDigest(in.canonical), in.scheduledAt.isEmpty() ? QVariant() : QVariant(in.scheduledAt), now});
    // position keeps the request's order; batchAnswer and approveBatch read targets in this order.
    int position = 0;
    for (const Target &t : in.targets) {
      // Targets are resolved again here instead of reusing a preview, so the stored results
      // reflect the data at creation.
      Resolved r = resolveTarget(ctx, scope, in, t);
      qint64 eventId = 0;
      if (r.errorCode.isEmpty()) {
        try {
          // Each target on its own: a failure undoes only its writes and the others go on.
          eventId = ctx.store.transaction([&] {
            // The translation credit is charged in the same inner transaction as the event it pays
            // for.
            if (r.translated) events::chargeCredit(ctx, scope.organizationId);
            events::NewEvent e;
            e.clientId = t.clientId;
            e.caseId = t.caseId;
            e.sourceType = r.sourceType;
            e.sourceId = r.sourceId;
            e.topic = t.topic;
            e.title = r.title;
            e.body = r.body;
            e.scheduledAt = in.scheduledAt;
            e.channels = r.channels;
            // Every event starts as PENDING_APPROVAL. It carries TRANSLATION_REQUIRED when the
            // simulated translation was refused.
            const qint64 made = events::createEvent(ctx, scope.organizationId, scope.user.id, e, QStringLiteral("PENDING_APPROVAL"),
                                                    key + u'/' + t.key, r.translationRequired ? QStringLiteral("TRANSLATION_REQUIRED") : QString(),
                                                    r.translationRequired
                                                        ? QStringLiteral("Otomatik çeviri tamamlanamadı. Metni müvekkilin diline çevirip yeniden onaylayın.")
                                                        : QString());
            activity::record(ctx, scope, {"created", "NOTIFICATION_EVENT", made, e.title, QStringLiteral("Toplu bilgilendirmeden onaya gönderildi."),
                                          QStringLiteral("/app/communications/%1?by=event").arg(made)});
            return made;
          });
        } catch (const ApiError &e) {
          // An ApiError while creating the event turns the target into a failed one; eventId stays
          // 0, and the target is still stored.
          r = failedTarget(e.code, e.message);
        }
      }
      // For a created event, its request and approval-content hashes are copied into the target
      // row. approveBatch approves later only while both still match.
      const auto stored = eventId ? ctx.store.row(QStringLiteral("SELECT request_hash, approval_content_hash FROM notification_events WHERE id = ?"), {eventId})
                                  : std::nullopt;
      // A row is written for every target, failed ones included, with a null event_id and their
      // error.
      ctx.store.insert(QStringLiteral("INSERT INTO notification_batch_targets (batch_id, position, target_key, client_id, event_id, exact_content, "
                                      "event_request_hash, event_content_hash, error_code, error_message, excluded_channels) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                       {id, position++, t.key, t.clientId, eventId ? QVariant(eventId) : QVariant(), r.exact ? 1 : 0,
                        stored ? stored->value("requestHash").toString() : QString(), stored ? stored->value("approvalContentHash").toString() : QString(),
                        r.errorCode.isEmpty() ? QVariant() : QVariant(r.errorCode), r.errorMessage.isEmpty() ? QVariant() : QVariant(r.errorMessage),
                        QString::fromUtf8(events::canonical(channelArray(r.excluded)))});
      // An approver's own words to the card's contacts need no second look; anything else waits.
      if (eventId && approver && r.exact) {
        try {
          // A refused approval leaves the event pending, and batchAnswer then reports
          // AWAITING_APPROVAL for it.
          ctx.store.transaction([&] { events::approveAsStored(ctx, scope, eventId); });
        } catch (const ApiError &) {
          // Left awaiting approval; the result says so.
        }
      }
    }
    return id;
  });
  // The answer is read back from the stored rows after the transaction and sent with 201;
  // approvers get a different message.
  return api::ok(batchAnswer(ctx, scope.organizationId, batchId),
                 approver ? QStringLiteral("Toplu bilgilendirme oluşturuldu.") : QStringLiteral("Toplu bilgilendirme onaya gönderildi."), 201);
}

HttpResponse approveBatch(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = ctx.requireOffice(request);
  events::requireApprover(scope, kApprove);
  const qint64 batchId = api::idParam(request);
  const QJsonObject body = api::bodyObject(request);
  static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
  // The client must send the digest it saw, as 64 hex digits in either case. Anything else gives
  // 400 INVALID_DIGEST before the batch is read.
  if (!body.value("expectedRequestHash").isString() || !hex.match(body.value("expectedRequestHash").toString()).hasMatch())
    throw validation(QStringLiteral("Toplu bilgilendirme içeriği doğrulanamadı. Önizlemeyi yenileyip tekrar deneyin."), QStringLiteral("INVALID_DIGEST"));
  const auto batch = ctx.store.row(QStringLiteral("SELECT request_hash FROM notification_batches WHERE id = ? AND organization_id = ?"),
                                   {batchId, scope.organizationId});
  if (!batch) throw api::notFound(QStringLiteral("Toplu bilgilendirme bulunamadı."));
  // A digest that no longer matches gives 409 CONTENT_CHANGED, and nothing is approved.
  if (batch->value("requestHash").toString() != body.value("expectedRequestHash").toString().toLower())
    throw api::conflict(QStringLiteral("Toplu bilgilendirme değişti. Güncel kaydı yeniden açıp inceleyin; bu onay gönderilmedi."),
                        QStringLiteral("CONTENT_CHANGED"));
  events::sendDue(ctx);
  int approved = 0;
  ctx.store.transaction([&] {
    // Only the request's own words to the card's contacts, unchanged since the batch was made; text
    // the service wrote waits for the approval of its own event.
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral(
             "SELECT t.event_id, t.event_request_hash, t.event_content_hash FROM notification_batch_targets t "
             "JOIN notification_events e ON e.id = t.event_id WHERE t.batch_id = ? AND t.exact_content = 1 AND e.status = 'PENDING_APPROVAL' "
             "ORDER BY t.position"),
             {batchId})) {
      const QJsonObject t = v.toObject();
      // eventAnswer gives the event as it stands now. A target whose request hash or
      // approval-content hash has moved since creation is skipped silently and stays pending.
      const QJsonObject now = events::eventAnswer(ctx, scope.organizationId, t.value("eventId").toInteger()).value("event").toObject();
      if (now.value("requestHash").toString() != t.value("eventRequestHash").toString() ||
          now.value("approvalContentHash").toString() != t.value("eventContentHash").toString())
        continue;
      try {
        ctx.store.transaction([&] { events::approveAsStored(ctx, scope, t.value("eventId").toInteger()); });
        // Only approvals that went through are counted for the message.
        ++approved;
      } catch (const ApiError &) {
        // Stays awaiting approval.
      }
    }
    // approved_at and approved_by are set even when no target was approved.
    ctx.store.exec(QStringLiteral("UPDATE notification_batches SET approved_at = ?, approved_by = ? WHERE id = ?"), {ctx.nowIso(), scope.user.id, batchId});
  });
  return api::ok(batchAnswer(ctx, scope.organizationId, batchId), QStringLiteral("%1 kayıt onaylandı.").arg(approved));
}

// ---- routes -------------------------------------------------------------------------------------

HttpResponse styleTest(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = ctx.requireOffice(request);
  scope.require(QStringLiteral("NORVAK_AI_SUMMARIZE"));
  const QJsonObject body = api::bodyObject(request);
  Style style = officeStyle(ctx, scope.organizationId);
  // A style object, even an empty one, needs the approver right; null or absent means the office's
  // style.
  if (body.contains("style") && !body.value("style").isNull()) {
    requireStyleRight(scope);
    style = styleFromBody(body.value("style"), style);
  }
  QString source;
  // A communicationId takes precedence over sourceText, and the event must belong to the caller's
  // office.
  if (body.contains("communicationId") && !body.value("communicationId").isNull()) {
    const qint64 id = bodyId(body.value("communicationId"), QStringLiteral("Bildirim kimliği geçersiz."));
    const auto row = ctx.store.row(QStringLiteral("SELECT body_text FROM notification_events WHERE id = ? AND organization_id = ?"), {id, scope.organizationId});
    if (!row) throw api::notFound(QStringLiteral("Bildirim bulunamadı."));
    source = row->value("bodyText").toString();
  } else {
    source = api::textField(body, "sourceText", true, QStringLiteral("Örnek metin"));
    if (source.size() > kMaxBody) throw validation(QStringLiteral("Örnek metin en fazla %1 karakter olabilir.").arg(kMaxBody));
  }
  // The test sample is always summarised, whatever the source's length.
  const QString sample = composer::styledText(source, true, style.tonePreset, style.instruction);
  // Charged to the member who asked, so that the member's own credit limit holds here too.
  const QJsonObject credit = ctx.store.transaction([&] { return credits::charge(ctx, credits::spenderOf(scope), QString::fromLatin1(credits::kUnspecified)); });
  QJsonObject answer{{"summaryText", sample},
                     {"tonePreset", style.tonePreset},
                     {"credit", QJsonObject{{"remaining", credit.value("remaining")}, {"usage", credit.value("used")}}}};
  markSimulated(answer);
  return api::ok(answer, QStringLiteral("Örnek hazırlandı."));
}

}  // namespace

void addNotificationBatchMigrations(std::vector<Migration> &list) {
  // Adds the 0500-composer migration. office_ai_styles keeps one row per office; batch targets are
  // unique per batch and key and are deleted with their batch; event_id stays null for targets
  // that failed.
  list.push_back(Migration{
      QStringLiteral("0500-composer"),
      {
          R"(CREATE TABLE office_ai_styles (
               organization_id INTEGER PRIMARY KEY REFERENCES organizations(id),
               tone_preset TEXT NOT NULL, custom_instruction TEXT, updated_by INTEGER, updated_at TEXT NOT NULL))",
          R"(CREATE TABLE notification_batches (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               created_by INTEGER NOT NULL, idempotency_key TEXT, request_json TEXT NOT NULL, request_hash TEXT NOT NULL,
               scheduled_at TEXT, created_at TEXT NOT NULL, approved_at TEXT, approved_by INTEGER))",
          R"(CREATE TABLE notification_batch_targets (
               id INTEGER PRIMARY KEY,
               batch_id INTEGER NOT NULL REFERENCES notification_batches(id) ON DELETE CASCADE,
               position INTEGER NOT NULL, target_key TEXT NOT NULL, client_id INTEGER NOT NULL,
               event_id INTEGER REFERENCES notification_events(id),
               exact_content INTEGER NOT NULL DEFAULT 0, event_request_hash TEXT, event_content_hash TEXT,
               error_code TEXT, error_message TEXT, excluded_channels TEXT NOT NULL DEFAULT '[]',
               UNIQUE (batch_id, target_key)))",
          "CREATE INDEX notification_batch_targets_batch ON notification_batch_targets (batch_id, position)",
      },
      {}});
}

void registerNotificationBatchRoutes(Router &router, ServiceContext &ctx) {
  // Any member of the office may read the style; no extra right is checked.
  router.get("/norvak/settings/ai-style", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    return api::ok(styleJson(officeStyle(ctx, scope.organizationId)));
  });
  router.put("/norvak/settings/ai-style", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    // Changing the office default needs the manager role only, unlike per-request overrides, which
    // also need the approve right.
    if (!scope.manager()) throw api::forbidden(QStringLiteral("Varsayılanı yalnız büro yöneticileri değiştirebilir."));
    const QJsonObject body = api::bodyObject(request);
    Style s = officeStyle(ctx, scope.organizationId);
    // Fields left out keep the stored values. A null tonePreset is ignored, while a null
    // customInstruction clears the instruction.
    if (body.contains("tonePreset") && !body.value("tonePreset").isNull()) {
      if (!body.value("tonePreset").isString()) throw validation(QStringLiteral("Geçersiz üslup tonu."));
      s.tonePreset = checkedPreset(body.value("tonePreset").toString());
    }
    if (body.contains("customInstruction")) {
      if (!body.value("customInstruction").isNull() && !body.value("customInstruction").isString())
        throw validation(QStringLiteral("Ek üslup talimatı metin olmalıdır."));
      s.instruction = checkedInstruction(body.value("customInstruction").toString());
    }
    // The upsert and its activity record share one transaction. An empty instruction is stored as
    // NULL.
    ctx.store.transaction([&] {
      ctx.store.exec(QStringLiteral("INSERT INTO office_ai_styles (organization_id, tone_preset, custom_instruction, updated_by, updated_at) VALUES (?, ?, ?, ?, ?) "
                                    "ON CONFLICT (organization_id) DO UPDATE SET tone_preset = excluded.tone_preset, "
                                    "custom_instruction = excluded.custom_instruction, updated_by = excluded.updated_by, updated_at = excluded.updated_at"),
                     {scope.organizationId, s.tonePreset, s.instruction.isEmpty() ? QVariant() : QVariant(s.instruction), scope.user.id, ctx.nowIso()});
      activity::record(ctx, scope, {"updated", "OFFICE_SETTINGS", scope.organizationId, QStringLiteral("Yapay zekâ üslubu"),
                                    QStringLiteral("Büronun varsayılan üslubu: %1").arg(s.tonePreset), {}});
    });
    // The answer re-reads the row, so isDefault is now false and updatedAt is set.
    return api::ok(styleJson(officeStyle(ctx, scope.organizationId)), QStringLiteral("Büronuzun AI üslubu kaydedildi."));
  });
  router.post("/norvak/settings/ai-style/test", [&ctx](HttpRequest &request) { return styleTest(ctx, request); });

  router.post("/norvak/communications/preview", [&ctx](HttpRequest &request) { return contentPreview(ctx, request); },
              kFileLimit + kFormOverhead);

  router.post("/norvak/notification-event-batches/manual/preview", [&ctx](HttpRequest &request) { return previewBatch(ctx, request); });
  router.post("/norvak/notification-event-batches/manual", [&ctx](HttpRequest &request) { return createBatch(ctx, request); });
  router.get("/norvak/notification-event-batches/{id}", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    // Reading a batch needs the communications-read right; creating one needs the send right.
    scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_READ"));
    return api::ok(batchAnswer(ctx, scope.organizationId, api::idParam(request)));
  });
  router.post("/norvak/notification-event-batches/{id}/approve", [&ctx](HttpRequest &request) { return approveBatch(ctx, request); });
}
