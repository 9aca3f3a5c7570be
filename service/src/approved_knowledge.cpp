/*
 * Lets an office turn the latest lawyer-approved Turkish notification of a case for one client
 * into a simulated translation, have a lawyer approve it, and prepare a new client notification
 * from it. Rows in approved_translations move from creation, stored as DRAFT or FAILED and read as
 * GENERATING until their ready time, to APPROVED with the reviewed text; prepare-notification then
 * creates one pending event from an APPROVED row. Each step re-checks the case and client link and
 * that the source is still the current approved notification. Clients echo SHA-256 fingerprints,
 * so stale content answers 409 SOURCE_CHANGED instead of being acted on.
 */
#include "activity.h"
#include <QUrl>
#include "approved_knowledge.h"

#include "api.h"
#include "credits.h"
#include "crypto.h"
#include "message_length.h"
#include "notification_batches.h"
#include "notification_events.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>
#include <QVariantList>
#include <optional>

namespace knowledge {

namespace {

// One supported target: the code matched in requests, a native name shown in the simulated header,
// and a Turkish label.
struct Language {
  const char *code;
  const char *englishName;
  const char *label;
};
const Language kLanguages[] = {{"en-US", "English", "İngilizce"}, {"de-DE", "Deutsch", "Almanca"}, {"fr-FR", "Français", "Fransızca"},
                               {"ar-SA", "العربية", "Arapça"}};

// nullptr means the code is not a supported target, which the create route turns into
// INVALID_TARGET_LANGUAGE.
const Language *languageOf(const QString &code) {
  for (const Language &l : kLanguages)
    if (code == QLatin1String(l.code)) return &l;
  return nullptr;
}

// A few legal terms the simulation carries into the target language; everything else stays Turkish.
struct Term {
  const char *turkish, *en, *de, *fr, *ar;
};
// Each entry lists the Turkish stem, then the English, German, French and Arabic terms, in the
// field order termFor reads.
const Term kGlossary[] = {
    {"duruşma", "hearing", "Verhandlung", "audience", "جلسة"},
    {"mahkeme", "court", "Gericht", "tribunal", "محكمة"},
    {"dava", "case", "Verfahren", "affaire", "دعوى"},
    {"karar", "decision", "Entscheidung", "décision", "قرار"},
    {"avukat", "lawyer", "Anwalt", "avocat", "محامي"},
    {"müvekkil", "client", "Mandant", "client", "موكل"},
    {"dilekçe", "petition", "Schriftsatz", "requête", "عريضة"},
    {"bilirkişi", "expert", "Sachverständiger", "expert", "خبير"},
    {"tebligat", "notification", "Zustellung", "signification", "تبليغ"},
    {"itiraz", "objection", "Einspruch", "opposition", "اعتراض"},
};

QString termFor(const Term &t, const QString &language) {
  // Any language other than de-DE, fr-FR or ar-SA falls back to the English column, so en-US and
  // unknown codes both get English terms.
  const char *out = language == QLatin1String("de-DE")   ? t.de
                    : language == QLatin1String("fr-FR") ? t.fr
                    : language == QLatin1String("ar-SA") ? t.ar
                                                         : t.en;
  return QString::fromUtf8(out);
}

QString glossary(QString text, const QString &language) {
  // Terms are replaced in table order with case-insensitive, Unicode-aware matching; the
  // lookbehind makes the term begin a word and \w* swallows the rest of it. Example: "Davanız için
  // duruşma" becomes "case için hearing" for en-US.
  for (const Term &t : kGlossary) {
    const QString word = QString::fromUtf8(t.turkish);
    // Whole words only, Turkish suffixes included ("davanız" → "case"): the simulation keeps it simple.
    const QRegularExpression re(QStringLiteral("(?<!\\w)") + QRegularExpression::escape(word) + QStringLiteral("\\w*"),
                                QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    text.replace(re, termFor(t, language));
  }
  return text;
}

}  // namespace

QString simulatedTranslation(const QString &turkish, const QString &targetLanguage) {
  const Language *l = languageOf(targetLanguage);
  // An unknown code still works and stands in the header in place of a native name;
  // simulatedRevision relies on this leading "[" line to keep the header out of its rewrites.
  const QString header = QStringLiteral("[Norvak çeviri simülasyonu · %1 (%2)]")
                             .arg(l ? QString::fromUtf8(l->englishName) : targetLanguage, targetLanguage);
  return header + u'\n' + glossary(turkish.trimmed(), targetLanguage);
}

}  // namespace knowledge

namespace {

using knowledge::kMaxRevision;

// One answer for every stale-state mismatch: a newer approval, a changed draft hash, a wrong base
// translation or a guarded update that matched no row.
ApiError sourceChanged() {
  return api::conflict(QStringLiteral("Kaynak veya çeviri sürümü değişti. Güncel Türkçe kaynağı yeniden doğrulayın."), QStringLiteral("SOURCE_CHANGED"));
}
ApiError validation(const QString &message, const QString &code = QStringLiteral("VALIDATION_ERROR")) { return api::badRequest(message, code); }

bool isDigest(const QJsonValue &v) {
  // Exactly 64 hex digits, the length of a SHA-256 hex string; a number, a missing field or any
  // other length fails.
  static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
  return v.isString() && hex.match(v.toString()).hasMatch();
}
QString digestField(const QJsonObject &body, const char *name) {
  if (!isDigest(body.value(name))) throw validation(QStringLiteral("Kaynak veya çeviri parmak izi doğrulanamadı."), QStringLiteral("INVALID_DIGEST"));
  // Lower-cased before it is compared with stored fingerprints.
  return body.value(name).toString().toLower();
}

// Accepts an integral JSON number or a string of 1 to 16 digits, bounded by 9007199254740991 (2^53
// - 1, the largest integer a double holds exactly). Anything else leaves id at 0 and throws the
// caller's message. Example: 12, "12" and " 12 " give 12; 1.5, "-3" and "" fail.
qint64 positiveId(const QJsonValue &v, const QString &message) {
  qint64 id = 0;
  if (v.isDouble()) {
    const double d = v.toDouble();
    if (d >= 1 && d <= 9007199254740991.0 && d == double(qint64(d))) id = qint64(d);
  } else if (v.isString()) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,16}$"));
    if (digits.match(v.toString().trimmed()).hasMatch()) id = v.toString().trimmed().toLongLong();
  }
  if (id < 1 || id > 9007199254740991LL) throw validation(message);
  return id;
}

// Hex SHA-256 of the UTF-8 text; this is the fingerprint stored as translation_hash and echoed
// back by clients.
QString textHash(const QString &text) { return crypto::sha256Hex(text.toUtf8()); }

// The case must be the office's and the client one of its clients; every call checks this anew.
void requireScope(ServiceContext &ctx, qint64 organizationId, qint64 caseId, qint64 clientId) {
  // A case of another office reads the same as a missing one: both answer 404.
  if (!ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM cases WHERE id = ? AND organization_id = ?"), {caseId, organizationId}))
    throw api::notFound(QStringLiteral("Dosya bulunamadı."));
  // The join also checks the client's own office, not only that a link row exists.
  if (!ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM case_clients cc JOIN clients c ON c.id = cc.client_id "
                                       "WHERE cc.case_id = ? AND cc.client_id = ? AND c.organization_id = ?"),
                        {caseId, clientId, organizationId}))
    throw api::notFound(QStringLiteral("Müvekkil bu dosyaya bağlı değil."));
}

// Text the composer's simulated translator wrote for a client's own language is not Turkish.
bool composerTranslated(const QString &body) {
  // Asks the composer's simulator for the lead it writes for each language and treats a body
  // starting with that lead as a translation; a language it declines, or whose lead is empty, is
  // skipped.
  for (const char *language : {"en-US", "ru-RU"}) {
    QString lead;
    if (composer::simulatedTranslation(QString(), QString::fromLatin1(language), &lead) && !lead.trimmed().isEmpty() &&
        body.startsWith(lead.trimmed()))
      return true;
  }
  return false;
}

// The latest approved Turkish notification of the case for the client: approved (it has an approval
// time), not cancelled, and not itself a translation.
std::optional<QJsonObject> currentKnowledge(ServiceContext &ctx, qint64 organizationId, qint64 caseId, qint64 clientId) {
  // Only the 20 newest approved rows are examined. The source_type filter drops notifications made
  // from translations, and the store returns camelCase keys such as bodyText for body_text.
  const QJsonArray rows = ctx.store.rows(QStringLiteral(
      "SELECT id, title, body_text, approved_by, approved_at, request_hash, approval_content_hash FROM notification_events "
      "WHERE organization_id = ? AND case_id = ? AND client_id = ? AND approved_at IS NOT NULL AND status <> 'CANCELLED' "
      "AND source_type <> ? ORDER BY approved_at DESC, id DESC LIMIT 20"),
      {organizationId, caseId, clientId, knowledge::kTranslationSourceType});
  for (const QJsonValue &v : rows) {
    const QJsonObject r = v.toObject();
    // A translated body is skipped rather than ending the search, so an older Turkish notification
    // can still be the answer; if all 20 rows are translations there is no current knowledge.
    if (composerTranslated(r.value("bodyText").toString())) continue;
    return QJsonObject{{"organizationId", organizationId},
                       {"caseId", caseId},
                       {"clientId", clientId},
                       {"notificationEventId", r.value("id")},
                       {"title", r.value("title")},
                       {"bodyText", r.value("bodyText")},
                       {"sourceLanguage", "tr-TR"},
                       {"approvedByUserId", r.value("approvedBy").isNull() ? QJsonValue() : r.value("approvedBy")},
                       {"approvedAt", r.value("approvedAt")},
                       {"approvalContentHash", r.value("approvalContentHash")},
                       {"requestHash", r.value("requestHash")}};
  }
  return std::nullopt;
}

// Ends in a space so a WHERE clause can be appended directly. The idempotency key, request
// fingerprint and prepared event id are not selected.
const char *kColumns =
    "SELECT id, organization_id, case_id, client_id, notification_event_id, source_approval_content_hash, source_request_hash, source_text, "
    "source_title, target_language, status, translated_text, translation_hash, revision, ready_at, approved_by, approved_at, created_by, "
    "created_at, updated_at FROM approved_translations ";

std::optional<QJsonObject> translationRow(ServiceContext &ctx, qint64 organizationId, const QString &id) {
  // Filtering by office as well as id makes another office's translation look absent.
  return ctx.store.row(QLatin1String(kColumns) + QStringLiteral("WHERE id = ? AND organization_id = ?"), {id, organizationId});
}

// The ids the service hands out: letters, digits and "-" only.
QString translationIdParam(const HttpRequest &request) {
  static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{1,80}$"));
  const QString id = request.params.value(QStringLiteral("id"));
  // A malformed id answers 404 like an unknown one, before any query runs.
  if (!shape.match(id).hasMatch()) throw api::notFound(QStringLiteral("Çeviri bulunamadı."));
  return id;
}

QJsonObject requireTranslation(ServiceContext &ctx, const OfficeScope &scope, const QString &id) {
  const auto row = translationRow(ctx, scope.organizationId, id);
  if (!row) throw api::notFound(QStringLiteral("Çeviri bulunamadı."));
  // The link is re-checked on every load, so a translation whose client was unlinked from the case
  // becomes unreachable although its row remains.
  requireScope(ctx, scope.organizationId, row->value("caseId").toInteger(), row->value("clientId").toInteger());
  return *row;
}

// GENERATING is the stored outcome not yet due on the service clock, so reading never writes.
QString effectiveStatus(ServiceContext &ctx, const QJsonObject &row) {
  const QString status = row.value("status").toString();
  // The comparison is textual, which orders times correctly only while readyAt and nowIso share
  // one ISO UTC form. A FAILED row also reads as GENERATING until then, so the failure shows only
  // when the simulated work would have finished.
  if ((status == QLatin1String("DRAFT") || status == QLatin1String("FAILED")) && row.value("readyAt").toString() > ctx.nowIso())
    return QStringLiteral("GENERATING");
  return status;
}

QJsonObject translationJson(ServiceContext &ctx, const QJsonObject &row) {
  const QString status = effectiveStatus(ctx, row);
  // While GENERATING or FAILED, translatedText is null and translationHash an empty string.
  // Approve and revision requests must echo that hash, so neither can go ahead before the draft is
  // visible.
  const bool hasText = status == QLatin1String("DRAFT") || status == QLatin1String("APPROVED");
  return QJsonObject{{"id", row.value("id")},
                     {"organizationId", row.value("organizationId")},
                     {"caseId", row.value("caseId")},
                     {"clientId", row.value("clientId")},
                     {"notificationEventId", row.value("notificationEventId")},
                     {"sourceApprovalContentHash", row.value("sourceApprovalContentHash")},
                     {"sourceRequestHash", row.value("sourceRequestHash")},
                     {"sourceText", row.value("sourceText")},
                     {"sourceLanguage", "tr-TR"},
                     {"targetLanguage", row.value("targetLanguage")},
                     {"status", status},
                     {"translatedText", hasText ? row.value("translatedText") : QJsonValue()},
                     {"translationHash", hasText ? row.value("translationHash") : QJsonValue(QString())},
                     {"revision", row.value("revision")},
                     {"approvedByUserId", row.value("approvedBy").isNull() ? QJsonValue() : row.value("approvedBy")},
                     {"approvedAt", row.value("approvedAt").isNull() ? QJsonValue() : row.value("approvedAt")},
                     {"simulated", true},
                     {"createdAt", row.value("createdAt")},
                     {"updatedAt", row.value("updatedAt")}};
}

// The translation's source must still be the case's approved knowledge for the client.
QJsonObject requireCurrentSource(ServiceContext &ctx, const QJsonObject &row) {
  // Compares event id, approval hash, request hash and body text with the stored snapshot, so a
  // re-approved or edited source notification blocks approve and prepare-notification for every
  // older translation.
  const auto current = currentKnowledge(ctx, row.value("organizationId").toInteger(), row.value("caseId").toInteger(), row.value("clientId").toInteger());
  if (!current || current->value("notificationEventId").toInteger() != row.value("notificationEventId").toInteger() ||
      current->value("approvalContentHash").toString() != row.value("sourceApprovalContentHash").toString() ||
      current->value("requestHash").toString() != row.value("sourceRequestHash").toString() ||
      current->value("bodyText").toString() != row.value("sourceText").toString())
    throw sourceChanged();
  return *current;
}

// Deterministic AI revision: the instruction picks one of a few fixed rewrites of the reviewed text.
QString simulatedRevision(const QString &text, const QString &instruction) {
  // The instruction is folded first, so "Kısa", "KISA" or "özet" pick the shorter rewrite; any
  // other instruction gets the plainer one.
  const QString i = api::searchFold(instruction);
  QStringList lines = text.split(u'\n');
  // A first line starting with "[" is the simulated header and is set aside so the rewrites never
  // cut or split it; any other first line goes back into the body.
  QString header = lines.isEmpty() ? QString() : lines.takeFirst();
  if (!header.startsWith(u'[')) {
    lines.prepend(header);
    header.clear();
  }
  QString body = lines.join(u'\n').trimmed();
  if (i.contains(QLatin1String("kisa")) || i.contains(QLatin1String("ozet"))) {
    // Shorter: the first sentence of each paragraph.
    QStringList out;
    for (const QString &paragraph : body.split(QStringLiteral("\n\n"))) {
      // The end is the first sentence mark followed by whitespace or the paragraph's end, and
      // left(end + 1) keeps the mark. Example: "Karar verildi. Duruşma ertelendi." becomes "Karar
      // verildi."; a paragraph without a mark stays whole.
      const qsizetype end = paragraph.indexOf(QRegularExpression(QStringLiteral("[.!?](\\s|$)")));
      out << (end < 0 ? paragraph.trimmed() : paragraph.left(end + 1).trimmed());
    }
    body = out.join(QStringLiteral("\n\n"));
  } else {
    // Plainer: one sentence a line, extra spaces removed.
    body.replace(QRegularExpression(QStringLiteral("[ \\t]+")), QStringLiteral(" "));
    // Runs after spaces were collapsed, so exactly one space follows a mark. Example: "Bir. İki."
    // becomes "Bir." and "İki." on separate lines.
    body.replace(QRegularExpression(QStringLiteral("([.!?]) (?=\\S)")), QStringLiteral("\\1\n"));
  }
  return (header.isEmpty() ? QString() : header + u'\n') + body;
}

QJsonArray channelList(const QJsonValue &value) {
  // A missing or empty array, an unknown channel or a repeated one is a 400.
  if (!value.isArray() || value.toArray().isEmpty()) throw validation(QStringLiteral("En az bir bildirim kanalı seçin."));
  QStringList seen;
  for (const QJsonValue &v : value.toArray()) {
    const QString ch = v.toString();
    if (!events::channelOrder().contains(ch) || seen.contains(ch)) throw validation(QStringLiteral("En az bir benzersiz bildirim kanalı seçin."));
    seen << ch;
  }
  QJsonArray out;
  // The output follows events::channelOrder, not the request's order, so the same set of channels
  // always yields the same list.
  for (const QString &ch : events::channelOrder())
    if (seen.contains(ch)) out.append(ch);
  return out;
}

// The notification this translation last made, while it is still live: a new one is made only after
// it was rejected or failed. Only the event the translation itself recorded counts, never one that
// merely names the translation as its source.
std::optional<qint64> openEventOf(ServiceContext &ctx, qint64 organizationId, const QString &translationId) {
  // Joins through prepared_event_id, which prepare-notification writes. Cancelled or suppressed
  // events, and any status ending in FAILED, no longer count as open.
  const qint64 id = ctx.store.scalar(QStringLiteral(
      "SELECT e.id FROM approved_translations t JOIN notification_events e ON e.id = t.prepared_event_id "
      "WHERE t.id = ? AND t.organization_id = ? AND e.organization_id = t.organization_id "
      "AND e.status NOT IN ('CANCELLED', 'SUPPRESSED') AND e.status NOT LIKE '%FAILED'"),
      {translationId, organizationId});
  // A zero result is read as no open event.
  if (!id) return std::nullopt;
  return id;
}

}  // namespace

void addApprovedKnowledgeMigrations(std::vector<Migration> &list) {
  // The table holds revision to 1..20. The first UNIQUE makes each idempotency key single-use per
  // office; the second stops two concurrent creates of one revision for the same source and
  // language from both inserting.
  list.push_back(Migration{
      QStringLiteral("0900-approved-translations"),
      {
          R"(CREATE TABLE approved_translations (
               id TEXT PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               case_id INTEGER NOT NULL, client_id INTEGER NOT NULL, notification_event_id INTEGER NOT NULL,
               source_approval_content_hash TEXT NOT NULL, source_request_hash TEXT NOT NULL, source_text TEXT NOT NULL,
               source_title TEXT NOT NULL DEFAULT '',
               target_language TEXT NOT NULL, status TEXT NOT NULL, translated_text TEXT, translation_hash TEXT NOT NULL DEFAULT '',
               revision INTEGER NOT NULL CHECK (revision BETWEEN 1 AND 20), ready_at TEXT NOT NULL,
               idempotency_key TEXT NOT NULL, request_fingerprint TEXT NOT NULL,
               approved_by INTEGER, approved_at TEXT, prepared_event_id INTEGER, created_by INTEGER NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
               UNIQUE (organization_id, idempotency_key),
               UNIQUE (organization_id, notification_event_id, source_approval_content_hash, target_language, revision)))",
          "CREATE INDEX approved_translations_queue ON approved_translations (organization_id, status, ready_at)",
      },
      {}});
}

namespace {
// The office's history entry of a change to one translation (ids are UUIDs: the link names it).
void logTranslationChange(ServiceContext &ctx, const OfficeScope &scope, const QString &id, const QString &action, const QString &description) {
  // Expects the row to exist: each caller here runs it after inserting or loading that row in the
  // same transaction.
  const auto t = ctx.store.row(QStringLiteral("SELECT case_id, client_id, source_title, target_language FROM approved_translations WHERE id = ?"), {id});
  // The history title is the source title and target language, and the link carries the
  // percent-encoded id so the page can open this translation.
  activity::record(ctx, scope, {action, QStringLiteral("APPROVED_TRANSLATION"), 0,
                                t->value("sourceTitle").toString() + QStringLiteral(" · ") + t->value("targetLanguage").toString(), description,
                                QStringLiteral("/app/approved-knowledge?tab=translation&caseId=%1&clientId=%2&translationId=%3")
                                    .arg(t->value("caseId").toInteger())
                                    .arg(t->value("clientId").toInteger())
                                    .arg(QString::fromLatin1(QUrl::toPercentEncoding(id)))});
}
}  // namespace

void registerApprovedKnowledgeRoutes(Router &router, ServiceContext &ctx) {
  router.get("/norvak/approved-knowledge", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_READ"));
    // Query values arrive as strings, which positiveId accepts; a missing parameter reads as an
    // empty string and fails.
    const qint64 caseId = positiveId(request.queryValue(QStringLiteral("caseId")), QStringLiteral("Dava kimliği geçersiz."));
    const qint64 clientId = positiveId(request.queryValue(QStringLiteral("clientId")), QStringLiteral("Müvekkil kimliği geçersiz."));
    requireScope(ctx, scope.organizationId, caseId, clientId);
    const auto current = currentKnowledge(ctx, scope.organizationId, caseId, clientId);
    // ok keeps a null value, so "nothing approved yet" arrives as data null with success true.
    return api::ok(current ? QJsonValue(*current) : QJsonValue());
  });

  router.get("/norvak/approved-translations/{id}", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_READ"));
    return api::ok(translationJson(ctx, requireTranslation(ctx, scope, translationIdParam(request))));
  });

  router.post("/norvak/approved-translations", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_READ"));
    events::requireApprover(scope, QStringLiteral("NORVAK_COMMUNICATIONS_APPROVE"));
    const QJsonObject body = api::bodyObject(request);
    const qint64 caseId = positiveId(body.value("caseId"), QStringLiteral("Dava kimliği geçersiz."));
    const qint64 clientId = positiveId(body.value("clientId"), QStringLiteral("Müvekkil kimliği geçersiz."));
    const QString sourceLanguage = api::textField(body, "sourceLanguage");
    // sourceLanguage is optional; when sent it may only be tr-TR.
    if (!sourceLanguage.isEmpty() && sourceLanguage != QLatin1String("tr-TR"))
      throw validation(QStringLiteral("Kaynak dil yalnız Türkçe olabilir."), QStringLiteral("INVALID_SOURCE_LANGUAGE"));
    const QString language = api::textField(body, "targetLanguage");
    if (!knowledge::languageOf(language)) throw validation(QStringLiteral("Geçersiz hedef dil."), QStringLiteral("INVALID_TARGET_LANGUAGE"));
    const QString expectedSource = digestField(body, "expectedApprovalContentHash");
    // Required, trimmed, and at most 200 characters.
    const QString key = api::textField(body, "idempotencyKey", true, QStringLiteral("İşlem anahtarı"));
    if (key.size() > 200) throw validation(QStringLiteral("İşlem anahtarı çok uzun."));
    const QJsonValue revisionValue = body.value("revision");
    // Only an integral JSON number counts; a string such as "2" or a fraction reads as 0 and is
    // rejected as INVALID_REVISION.
    const qint64 revision = revisionValue.isDouble() && revisionValue.toDouble() == double(qint64(revisionValue.toDouble()))
                                ? qint64(revisionValue.toDouble())
                                : 0;
    if (revision < 1) throw validation(QStringLiteral("Çeviri revizyonu geçersiz."), QStringLiteral("INVALID_REVISION"));
    const QJsonValue revisionRequest = body.value("revisionRequest");
    // Absent or null means a fresh translation of the source; an object asks for an AI revision of
    // an existing translation; any other type is a 400.
    if (!revisionRequest.isUndefined() && !revisionRequest.isNull() && !revisionRequest.isObject())
      throw validation(QStringLiteral("Revizyon isteği okunamadı."));
    const QJsonObject aiRequest = revisionRequest.toObject();
    const bool ai = revisionRequest.isObject();
    QString baseId, instruction, expectedTranslation;
    if (ai) {
      baseId = api::textField(aiRequest, "translationId", true, QStringLiteral("Çeviri"));
      expectedTranslation = digestField(aiRequest, "expectedTranslationHash");
      instruction = api::textField(aiRequest, "instruction", true, QStringLiteral("Revizyon talimatı"));
      // Length counts UTF-16 units of the trimmed instruction.
      if (instruction.size() < 2 || instruction.size() > 2000)
        throw validation(QStringLiteral("Revizyon talimatı 2 ile 2000 karakter arasında olmalıdır."));
    }
    // What the key stands for: a repeat must ask for the same thing.
    const QString fingerprint = textHash(QString::fromUtf8(events::canonical(QJsonObject{
        {"caseId", caseId}, {"clientId", clientId}, {"targetLanguage", language}, {"expectedApprovalContentHash", expectedSource},
        {"revision", revision}, {"translationId", baseId}, {"expectedTranslationHash", expectedTranslation}, {"instruction", instruction}})));
    // Checked before the transaction, and again by requireTranslation after it.
    requireScope(ctx, scope.organizationId, caseId, clientId);

    const QString id = ctx.store.transaction([&]() -> QString {
      if (const auto earlier = ctx.store.row(QStringLiteral("SELECT id, request_fingerprint FROM approved_translations WHERE organization_id = ? AND idempotency_key = ?"),
                                             {scope.organizationId, key})) {
        // The same key with a different fingerprint is a 409. The same key and fingerprint returns
        // the earlier id before any source, revision or credit step, so a retry succeeds even
        // after the source changed and is not charged again.
        if (earlier->value("requestFingerprint").toString() != fingerprint)
          throw api::conflict(QStringLiteral("Bu işlem anahtarı farklı içerikli bir istek için kullanılmış."), QStringLiteral("IDEMPOTENCY_KEY_REUSED"));
        return earlier->value("id").toString();
      }
      const auto current = currentKnowledge(ctx, scope.organizationId, caseId, clientId);
      // The expected hash must match the current approval, so creation fails when the source was
      // re-approved after the client loaded it.
      if (!current || current->value("approvalContentHash").toString() != expectedSource) throw sourceChanged();
      const qint64 eventId = current->value("notificationEventId").toInteger();
      // The highest revision so far for this event, source hash and language, or 0 when none
      // exists.
      const qint64 latest = ctx.store.scalar(QStringLiteral(
          "SELECT COALESCE(MAX(revision), 0) FROM approved_translations WHERE organization_id = ? AND notification_event_id = ? "
          "AND source_approval_content_hash = ? AND target_language = ?"),
          {scope.organizationId, eventId, expectedSource, language});
      if (revision > kMaxRevision)
        throw api::conflict(QStringLiteral("Bu kaynak ve dil için en fazla %1 çeviri revizyonu oluşturulabilir.").arg(kMaxRevision),
                            QStringLiteral("REVISION_LIMIT_REACHED"));
      // Example: with revisions 1 and 2 stored, only 3 is accepted; sending 2 again, or 4, gets
      // REVISION_CONFLICT. A revision above kMaxRevision gets the limit answer first.
      if (revision != latest + 1)
        throw api::conflict(QStringLiteral("Çeviri revizyonu güncel değil. Çeviriyi yeniden yükleyin."), QStringLiteral("REVISION_CONFLICT"));
      QString text;
      bool failed = false;
      const QString sourceText = current->value("bodyText").toString();
      if (ai) {
        const auto base = translationRow(ctx, scope.organizationId, baseId);
        // A base from another event, source fingerprint or language is treated as stale.
        if (!base || base->value("notificationEventId").toInteger() != eventId ||
            base->value("sourceApprovalContentHash").toString() != expectedSource || base->value("targetLanguage").toString() != language)
          throw sourceChanged();
        const QString baseStatus = effectiveStatus(ctx, *base);
        // The base must be visible as DRAFT or APPROVED and still carry the hash the client saw,
        // so a still-generating or failed base, or one approved since with edited text, is
        // refused.
        if ((baseStatus != QLatin1String("DRAFT") && baseStatus != QLatin1String("APPROVED")) ||
            base->value("translationHash").toString() != expectedTranslation)
          throw sourceChanged();
        // The failure marker, in the instruction for a revision or in the source for a fresh
        // translation, makes the stored row FAILED; its text is computed but not stored.
        failed = instruction.contains(knowledge::kFailureMarker);
        text = simulatedRevision(base->value("translatedText").toString(), instruction);
      } else {
        failed = sourceText.contains(knowledge::kFailureMarker);
        text = knowledge::simulatedTranslation(sourceText, language);
      }
      if (ai) {
        // An AI revision is paid through the ledger; a shortage is the quota answer and changes nothing.
        try {
          // Charged only after every check passed, so a rejected request costs nothing.
          credits::charge(ctx, credits::spenderOf(scope), QString::fromLatin1(credits::kSummaryRevision));
        } catch (const ApiError &e) {
          // Other errors pass through unchanged; a 402 keeps its message but gets the
          // QUOTA_EXHAUSTED code.
          if (e.status != 402) throw;
          throw ApiError(402, e.message, QStringLiteral("QUOTA_EXHAUSTED"));
        }
      }
      // A random UUID without braces, which matches the shape translationIdParam accepts.
      const QString newId = QUuid::createUuid().toString(QUuid::WithoutBraces);
      const QString now = ctx.nowIso();
      // ready_at is now plus kGeneratingSeconds, so the row reads as GENERATING until then. A
      // FAILED row stores null text and an empty hash, matching what translationJson shows for it.
      ctx.store.exec(QStringLiteral(
          "INSERT INTO approved_translations (id, organization_id, case_id, client_id, notification_event_id, source_approval_content_hash, "
          "source_request_hash, source_text, source_title, target_language, status, translated_text, translation_hash, revision, ready_at, "
          "idempotency_key, request_fingerprint, created_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
          {newId, scope.organizationId, caseId, clientId, eventId, expectedSource, current->value("requestHash").toString(), sourceText,
           current->value("title").toString(), language, failed ? QStringLiteral("FAILED") : QStringLiteral("DRAFT"),
           failed ? QVariant() : QVariant(text), failed ? QStringLiteral("") : textHash(text), revision,
           api::isoUtc(ctx.now().addSecs(knowledge::kGeneratingSeconds)), key, fingerprint, scope.user.id, now, now});
      logTranslationChange(ctx, scope, newId, QStringLiteral("created"), QStringLiteral("Çeviri taslağı hazırlandı (sürüm %1).").arg(revision));
      return newId;
    });
    // Reloaded through requireTranslation, so a replayed key gets the current state of the earlier
    // row.
    const QJsonObject row = requireTranslation(ctx, scope, id);
    return api::ok(translationJson(ctx, row), QStringLiteral("Çeviri hazırlanıyor."), 201);
  });

  router.post("/norvak/approved-translations/{id}/approve", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_READ"));
    events::requireApprover(scope, QStringLiteral("NORVAK_COMMUNICATIONS_APPROVE"));
    const QString id = translationIdParam(request);
    const QJsonObject body = api::bodyObject(request);
    const QString expectedSource = digestField(body, "expectedSourceApprovalContentHash");
    const QString expectedTranslation = digestField(body, "expectedTranslationHash");
    // The lawyer's reviewed text replaces the simulated draft, and its own hash replaces the
    // draft's.
    const QString text = api::textField(body, "reviewedText", true, QStringLiteral("Çeviri metni"));
    if (text.size() > 40000) throw validation(QStringLiteral("Çeviri metni en fazla 40000 karakter olabilir."));
    ctx.store.transaction([&] {
      const QJsonObject row = requireTranslation(ctx, scope, id);
      // Checked before requireCurrentSource, so a client holding an outdated row fails with
      // SOURCE_CHANGED before the source lookup runs.
      if (row.value("sourceApprovalContentHash").toString() != expectedSource) throw sourceChanged();
      requireCurrentSource(ctx, row);
      const QString status = effectiveStatus(ctx, row);
      // A row still generating reads as GENERATING here and is refused as not ready, like a FAILED
      // one.
      if (status != QLatin1String("DRAFT"))
        throw api::conflict(status == QLatin1String("APPROVED") ? QStringLiteral("Bu çeviri zaten onaylandı.")
                                                                : QStringLiteral("Çeviri taslağı onaya hazır değil."),
                            QStringLiteral("TRANSLATION_NOT_DRAFT"));
      const QString now = ctx.nowIso();
      // The WHERE repeats status DRAFT and the expected hash, so of two approvals racing on one
      // draft only the first matches a row.
      const int n = ctx.store.exec(QStringLiteral(
          "UPDATE approved_translations SET status = 'APPROVED', translated_text = ?, translation_hash = ?, approved_by = ?, approved_at = ?, "
          "updated_at = ? WHERE id = ? AND organization_id = ? AND status = 'DRAFT' AND translation_hash = ?"),
          {text, textHash(text), scope.user.id, now, now, id, scope.organizationId, expectedTranslation}).numRowsAffected();
      // Zero rows means the draft changed or was approved in between.
      if (n != 1) throw sourceChanged();
      logTranslationChange(ctx, scope, id, QStringLiteral("approved"), QStringLiteral("Çeviri avukat olarak onaylandı."));
    });
    // The answer carries the new translationHash, which prepare-notification requires.
    return api::ok(translationJson(ctx, requireTranslation(ctx, scope, id)), QStringLiteral("Çeviri avukat olarak onaylandı."));
  });

  router.post("/norvak/approved-translations/{id}/prepare-notification", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_READ"));
    events::requireApprover(scope, QStringLiteral("NORVAK_COMMUNICATIONS_APPROVE"));
    const QString id = translationIdParam(request);
    const QJsonObject body = api::bodyObject(request);
    const QString expectedTranslation = digestField(body, "expectedTranslationHash");
    const QJsonArray channels = channelList(body.value("channels"));
    // Here the idempotency key comes from a header, not the body, and may be empty; it is passed
    // on to createEvent.
    const QString key = QString::fromUtf8(request.header("idempotency-key").trimmed());
    const qint64 eventId = ctx.store.transaction([&]() -> qint64 {
      const QJsonObject row = requireTranslation(ctx, scope, id);
      // Uses the effective status, so only a row actually approved qualifies.
      if (effectiveStatus(ctx, row) != QLatin1String("APPROVED"))
        throw api::conflict(QStringLiteral("Bildirim yalnız avukat onaylı çeviriden hazırlanabilir."), QStringLiteral("TRANSLATION_NOT_APPROVED"));
      if (row.value("translationHash").toString() != expectedTranslation) throw sourceChanged();
      requireCurrentSource(ctx, row);
      // One live notification per translation: a repeat (another click, a lost answer) gets that one.
      if (const auto open = openEventOf(ctx, scope.organizationId, id)) return *open;
      // The event is built from the approved row: the title is the stored source title glossed
      // into the row's target language, and the body is the approved text as stored.
      events::NewEvent e;
      e.clientId = row.value("clientId").toInteger();
      e.caseId = row.value("caseId").toInteger();
      e.sourceType = knowledge::kTranslationSourceType;
      e.sourceId = id;
      e.topic = QStringLiteral("CASE_INFO_CHANGED");
      e.title = knowledge::glossary(row.value("sourceTitle").toString(), row.value("targetLanguage").toString()).trimmed();
      // A title that is empty after glossing and trimming falls back to a fixed title.
      if (e.title.isEmpty()) e.title = QStringLiteral("Norvak");
      e.body = row.value("translatedText").toString();
      // Channels keep channelList's order; one the client opted out of for this topic is dropped
      // without error.
      for (const QJsonValue &v : channels) {
        const QString ch = v.toString();
        if (!events::cardOptedOut(ctx, scope.organizationId, e.clientId, ch, e.topic)) e.channels << ch;
      }
      // The request fails only when every requested channel was dropped.
      if (e.channels.isEmpty())
        throw validation(QStringLiteral("Müvekkil seçilen kanallardan bildirim almayı kapattı; başka bir kanal seçin."), QStringLiteral("CHANNEL_OPTED_OUT"));
      // Length limits are checked only for the channels actually kept.
      lengths::requireWithinLimits(e.channels, e.title, e.body);
      // Created as PENDING_APPROVAL, so sending still needs its own approval.
      const qint64 created = events::createEvent(ctx, scope.organizationId, scope.user.id, e, QStringLiteral("PENDING_APPROVAL"), key);
      // openEventOf reads this link, so later calls return this event while it stays open.
      ctx.store.exec(QStringLiteral("UPDATE approved_translations SET prepared_event_id = ?, updated_at = ? WHERE id = ?"), {created, ctx.nowIso(), id});
      logTranslationChange(ctx, scope, id, QStringLiteral("updated"), QStringLiteral("Çeviriden bildirim hazırlandı; gönderim onayı bekliyor."));
      return created;
    });
    // The answer is 201 also when an existing open event was handed back.
    return api::ok(events::eventAnswer(ctx, scope.organizationId, eventId), QStringLiteral("Bildirim son onaya hazırlandı."), 201);
  });
}
