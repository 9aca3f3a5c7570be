// Case events: detection by fixed keyword rules, the managers' list and their decisions.
// The classification is a review priority only: no legal period or consequence is computed here.
#include "case_events.h"

#include "activity.h"
#include "api.h"
#include "crypto.h"

#include "../../app/core/format/istanbul_time.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// This single limit caps both the generated suggested title and the task title a manager submits.
constexpr int kMaxTaskTitle = 191;
constexpr int kMaxNote = 4000;

// This message is shared by both stale cases: an event already superseded, and a source whose
// recomputed hash no longer matches.
const QString kStaleDecision = QStringLiteral("Karar kaydedilemedi. Kaynak değişmişse listeyi yeniden inceleyin.");

// `kind` is stored in the event's kinds, and `rule` is the label written into each evidence entry.
struct Rule {
  const char *kind;
  const char *rule;
  QStringList stems;  // folded word beginnings; a stem with "/" must be the whole word
};

// Most urgent first: the first matching kind names the suggested task.
const std::vector<Rule> &rules() {
  // List order decides the primary kind, which is the first rule that matched or whose kind was
  // already in the base kinds. Stems are compared with `api::searchFold` output, so they are
  // written in that folded form.
  static const std::vector<Rule> list{
      {"NOTICE_89_1", "IHBARNAME_89_1", {"89/1"}},
      {"NOTICE_89_2", "IHBARNAME_89_2", {"89/2"}},
      {"NOTICE_89_3", "IHBARNAME_89_3", {"89/3"}},
      {"SEIZURE", "HACIZ_IFADESI", {"haciz", "haczi", "haczin", "haczed"}},
      {"FINALITY", "KESINLESME_IFADESI", {"kesinles"}},
      {"DECISION", "KARAR_IFADESI", {"karar", "hukum", "hukmun"}},
      {"NOTIFICATION", "TEBLIGAT_IFADESI", {"teblig"}},
      {"HEARING", "DURUSMA_IFADESI", {"durusma"}},
  };
  return list;
}

// An unknown kind is shown as its own code.
QString kindLabel(const QString &kind) {
  static const QHash<QString, QString> labels{
      {"NEW_DOCUMENT", "Yeni evrak"}, {"NOTIFICATION", "Tebligat"}, {"FINALITY", "Kesinleşme ifadesi"}, {"DECISION", "Karar"},
      {"HEARING", "Duruşma"}, {"SEIZURE", "Haciz"}, {"NOTICE_89_1", "89/1 ihbarnamesi"}, {"NOTICE_89_2", "89/2 ihbarnamesi"},
      {"NOTICE_89_3", "89/3 ihbarnamesi"}, {"NEEDS_REVIEW", "İnceleme gerekli"}};
  return labels.value(kind, kind);
}

// An unknown kind yields an empty reason.
QString reasonFor(const QString &kind) {
  static const QHash<QString, QString> reasons{
      {"NEW_DOCUMENT", "Dosyaya yeni evrak eklendi."},
      {"NOTIFICATION", "Kaynakta tebligat ifadesi bulundu; tebliğ bilgisi kaynak evraktan doğrulanmalı."},
      {"FINALITY", "Kaynakta kesinleşme ifadesi bulundu."},
      {"DECISION", "Kaynakta karar ifadesi bulundu."},
      {"HEARING", "Dosyada bir duruşma kaydı oluşturuldu veya değiştirildi."},
      {"SEIZURE", "Kaynakta haciz ifadesi bulundu."},
      {"NOTICE_89_1", "Kaynakta 89/1 ihbarnamesi ifadesi bulundu."},
      {"NOTICE_89_2", "Kaynakta 89/2 ihbarnamesi ifadesi bulundu."},
      {"NOTICE_89_3", "Kaynakta 89/3 ihbarnamesi ifadesi bulundu."},
      {"NEEDS_REVIEW", "Kaynağın metni okunamadı; evrak elle incelenmeli."}};
  return reasons.value(kind);
}

// The kinds are kept in urgency order, and each entry of `reasons` lines up with the kind at the
// same index.
struct Classification {
  QStringList kinds;
  QJsonArray evidence;
  QStringList reasons;
  QString risk;
  QString suggestedTitle;
};

// Words of the text with their folded form; "89/1" stays one word.
Classification classify(const QString &text, const QStringList &baseKinds, const QString &sourceTitle) {
  // Starts from the base kinds, which come from the source type or from a failed analysis, and
  // adds every kind whose stems match.
  Classification c;
  c.kinds = baseKinds;
  // A word is a run of letters and digits, optionally followed by "/" and digits. "89/1
  // ihbarnamesi" yields the two words "89/1" and "ihbarnamesi".
  static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}]+(?:/[\\p{N}]+)?"));
  QList<QPair<QString, QString>> words;  // original, folded
  for (auto it = word.globalMatch(text); it.hasNext();) {
    const QString w = it.next().captured(0);
    words.append({w, api::searchFold(w)});
  }
  QString primary;
  for (const Rule &r : rules()) {
    QStringList matched;
    for (const auto &[original, folded] : words) {
      bool hit = false;
      // A stem containing "/" must equal the whole folded word, so "89/10" does not match "89/1".
      // Other stems match by prefix, so a word folded to "haczedildi" hits "haczed".
      for (const QString &stem : r.stems) hit = hit || (stem.contains(u'/') ? folded == stem : folded.startsWith(stem));
      // Evidence keeps at most three distinct original spellings per rule. Two spellings that
      // differ only in case count as two entries.
      if (hit && !matched.contains(original) && matched.size() < 3) matched << original;
    }
    const QString kind = QString::fromLatin1(r.kind);
    // A rule with no match is still handled when its kind is a base kind, such as HEARING for a
    // hearing. It can then become primary without any evidence.
    if (matched.isEmpty() && !c.kinds.contains(kind)) continue;
    if (!c.kinds.contains(kind)) c.kinds << kind;
    // NEW_DOCUMENT and NEEDS_REVIEW have no rule, so they never become primary here, only through
    // the fallback below.
    if (primary.isEmpty()) primary = kind;
    for (const QString &m : matched) c.evidence.append(QJsonObject{{"kind", kind}, {"rule", QString::fromLatin1(r.rule)}, {"match", m}});
  }
  static const QStringList order{"NOTICE_89_1", "NOTICE_89_2", "NOTICE_89_3", "SEIZURE", "FINALITY", "DECISION", "NOTIFICATION", "HEARING", "NEW_DOCUMENT", "NEEDS_REVIEW"};
  std::sort(c.kinds.begin(), c.kinds.end(), [](const QString &a, const QString &b) { return order.indexOf(a) < order.indexOf(b); });
  for (const QString &k : c.kinds) c.reasons << reasonFor(k);
  auto has = [&c](const char *k) { return c.kinds.contains(QLatin1String(k)); };
  // The first matching tier wins. A document needing review is BLOCKED even when it also contains,
  // for example, a 89/1 notice.
  if (has("NEEDS_REVIEW")) c.risk = QStringLiteral("BLOCKED");
  else if (has("NOTICE_89_1") || has("NOTICE_89_2") || has("NOTICE_89_3") || has("SEIZURE") || has("FINALITY")) c.risk = QStringLiteral("HIGH");
  else if (has("DECISION") || has("NOTIFICATION") || has("HEARING")) c.risk = QStringLiteral("MEDIUM");
  else c.risk = QStringLiteral("LOW");
  // Example: a document with no hits has kinds {NEW_DOCUMENT}, giving the title "Yeni evrak
  // incelemesi: <title>". A failed analysis adds NEEDS_REVIEW, which sorts after NEW_DOCUMENT, so
  // the title stays the same while the risk becomes BLOCKED.
  if (primary.isEmpty()) primary = c.kinds.value(0);
  // Truncation happens after the label is joined, so a long source title is cut at 191 characters
  // in total.
  c.suggestedTitle = (kindLabel(primary) + QStringLiteral(" incelemesi: ") + sourceTitle).left(kMaxTaskTitle);
  return c;
}

// `snapshotHash` identifies the exact version that was classified, and the decision route compares
// it with a fresh computation.
struct Source {
  qint64 organizationId = 0;
  qint64 caseId = 0;
  QString title;
  QString label;  // UYAP or UPLOAD
  QString occurredAt;
  QString snapshotHash;
  QString text;
  QStringList baseKinds;
};

// Returns nothing for a missing document or one still PENDING analysis. The shown title falls back
// from `title` to `auto_title` to `file_name`, skipping empty strings.
std::optional<Source> documentSource(ServiceContext &ctx, qint64 documentId) {
  const auto d = ctx.store.row(QStringLiteral(
      "SELECT organization_id, case_id, COALESCE(NULLIF(title, ''), NULLIF(auto_title, ''), file_name) AS shown_title, source, analysis_outcome, "
      "summary_version, COALESCE(extracted_text, '') AS text, created_at FROM documents WHERE id = ?"),
      {documentId});
  if (!d || d->value("analysisOutcome").toString() == QLatin1String("PENDING")) return std::nullopt;
  Source s;
  s.organizationId = d->value("organizationId").toInteger();
  s.caseId = d->value("caseId").toInteger();
  s.title = d->value("shownTitle").toString();
  s.label = d->value("source").toString() == QLatin1String("UYAP") ? QStringLiteral("UYAP") : QStringLiteral("UPLOAD");
  s.occurredAt = d->value("createdAt").toString();
  s.text = d->value("text").toString();
  // The blank test runs before the title is prepended, so a titled document with no extracted text
  // still needs review.
  const bool failed = d->value("analysisOutcome").toString() == QLatin1String("FAILED") || s.text.trimmed().isEmpty();
  s.baseKinds = failed ? QStringList{"NEW_DOCUMENT", "NEEDS_REVIEW"} : QStringList{"NEW_DOCUMENT"};
  // The title joins the text so the rules can also match words in it, and it is hashed along with
  // the text.
  s.text = s.title + u'\n' + s.text;
  // A change of summary version, analysis outcome, title or text produces a new hash, and with it
  // a new event.
  s.snapshotHash = crypto::sha256Hex(QStringList{"DOCUMENT", QString::number(documentId), d->value("summaryVersion").toVariant().toString(),
                                                 d->value("analysisOutcome").toString(), crypto::sha256Hex(s.text.toUtf8())}
                                         .join(u'\n')
                                         .toUtf8());
  return s;
}

// A hearing gets the label UPLOAD. Its hash changes with its version, schedule, status, title,
// location or notes.
std::optional<Source> hearingSource(ServiceContext &ctx, qint64 hearingId) {
  const auto h = ctx.store.row(QStringLiteral("SELECT organization_id, case_id, scheduled_at, status, title, location, notes, version, updated_at "
                                              "FROM hearings WHERE id = ?"),
                               {hearingId});
  if (!h) return std::nullopt;
  Source s;
  s.organizationId = h->value("organizationId").toInteger();
  s.caseId = h->value("caseId").toInteger();
  s.title = h->value("title").toString();
  if (s.title.isEmpty()) s.title = QStringLiteral("Duruşma");
  s.label = QStringLiteral("UPLOAD");
  s.occurredAt = h->value("updatedAt").toString();
  // The stored title is used here even when empty; the "Duruşma" fallback only affects `s.title`.
  s.text = QStringList{h->value("title").toString(), h->value("location").toString(), h->value("notes").toString()}.join(u'\n');
  s.baseKinds = {"HEARING"};
  s.snapshotHash = crypto::sha256Hex(QStringList{"HEARING", QString::number(hearingId), h->value("version").toVariant().toString(),
                                                 h->value("scheduledAt").toString(), h->value("status").toString(), s.text}
                                         .join(u'\n')
                                         .toUtf8());
  return s;
}

// Any source type other than DOCUMENT is read as a hearing.
std::optional<Source> currentSource(ServiceContext &ctx, const QString &sourceType, qint64 sourceId) {
  return sourceType == QLatin1String("DOCUMENT") ? documentSource(ctx, sourceId) : hearingSource(ctx, sourceId);
}

// Only PENDING events are closed. Decided events for the same source keep their state and
// decision.
void supersedeOpen(ServiceContext &ctx, qint64 organizationId, const QString &sourceType, qint64 sourceId) {
  ctx.store.exec(QStringLiteral("UPDATE case_events SET state = 'SUPERSEDED', decided_at = ?, updated_at = ? "
                                "WHERE organization_id = ? AND source_type = ? AND source_id = ? AND state = 'PENDING'"),
                 {ctx.nowIso(), ctx.nowIso(), organizationId, sourceType, sourceId});
}

// The hash check covers events in every state. A version already classified, whether decided or
// superseded, is never classified again.
void classifySource(ServiceContext &ctx, const QString &sourceType, qint64 sourceId, const Source &s) {
  if (ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM case_events WHERE organization_id = ? AND source_type = ? AND source_id = ? AND snapshot_hash = ?"),
                       {s.organizationId, sourceType, sourceId, s.snapshotHash}) > 0)
    return;
  const Classification c = classify(s.text, s.baseKinds, s.title);
  // The old pending event is superseded and the new one inserted in one transaction, so readers
  // see either the old event or the new one.
  ctx.store.transaction([&] {
    supersedeOpen(ctx, s.organizationId, sourceType, sourceId);
    const auto json = [](const auto &v) { return QString::fromUtf8(QJsonDocument(v).toJson(QJsonDocument::Compact)); };
    ctx.store.exec(QStringLiteral(
        "INSERT INTO case_events (organization_id, case_id, source_type, source_id, source_title, source_label, occurred_at, state, risk, "
        "snapshot_hash, kinds, suggested_title, evidence, reasons, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'PENDING', ?, ?, ?, ?, ?, ?, ?, ?)"),
        {s.organizationId, s.caseId, sourceType, sourceId, s.title, s.label, s.occurredAt, c.risk, s.snapshotHash,
         json(QJsonArray::fromStringList(c.kinds)), c.suggestedTitle, json(c.evidence), json(QJsonArray::fromStringList(c.reasons)), ctx.nowIso(),
         ctx.nowIso()});
  });
}

// The select has no WHERE clause; callers append their own. It lacks `organization_id`, which
// `seedDecision` reads separately.
const char *kEventSelect =
    "SELECT id, case_id, source_type, source_id, source_title, source_label, occurred_at, state, risk, snapshot_hash, kinds, suggested_title, "
    "evidence, reasons, decision, decided_at, decided_by, decision_note, task_id FROM case_events";

// Stored JSON text that fails to parse becomes an empty array. `orNull` turns missing or empty
// decision fields into JSON null.
QJsonObject eventJson(const QJsonObject &r) {
  auto parsed = [&r](const char *key) { return QJsonDocument::fromJson(r.value(QLatin1String(key)).toString().toUtf8()).array(); };
  auto orNull = [&r](const char *key) {
    const QJsonValue v = r.value(QLatin1String(key));
    return v.isNull() || v.isUndefined() || (v.isString() && v.toString().isEmpty()) ? QJsonValue() : v;
  };
  const QString sourceType = r.value("sourceType").toString();
  const qint64 sourceId = r.value("sourceId").toInteger();
  return QJsonObject{{"id", r.value("id")},
                     {"caseId", r.value("caseId")},
                     {"sourceType", sourceType},
                     {"sourceId", sourceId},
                     {"sourceTitle", r.value("sourceTitle")},
                     {"sourceLabel", r.value("sourceLabel")},
                     {"sourceHref", sourceType == QLatin1String("DOCUMENT") ? QStringLiteral("/app/documents/%1/review").arg(sourceId)
                                                                            : QStringLiteral("/app/hearings/%1").arg(sourceId)},
                     {"occurredAt", r.value("occurredAt")},
                     {"state", r.value("state")},
                     {"risk", r.value("risk")},
                     {"snapshotHash", r.value("snapshotHash")},
                     {"classification", QJsonObject{{"kinds", parsed("kinds")},
                                                    {"suggestedTitle", r.value("suggestedTitle")},
                                                    {"evidence", parsed("evidence")},
                                                    {"reasons", parsed("reasons")}}},
                     {"decision", orNull("decision")},
                     {"decidedAt", orNull("decidedAt")},
                     {"decidedByUserId", orNull("decidedBy")},
                     {"decisionNote", orNull("decisionNote")},
                     {"taskId", orNull("taskId")}};
}

struct Decision {
  QString decision, title, dueAt, note;
};

// The writes of one decision: the task or the timeline entry, the event's new state and the
// history entry, at `now`.
void applyDecision(ServiceContext &ctx, qint64 organizationId, qint64 userId, const QJsonObject &event, const Decision &d, const QString &now) {
  const qint64 id = event.value("id").toInteger();
  const qint64 caseId = event.value("caseId").toInteger();
  QVariant taskId;
  QString state;
  // An empty due date is stored as NULL. `taskId` stays invalid for the other decisions, so
  // `task_id` is written as NULL.
  if (d.decision == QLatin1String("CREATE_TASK")) {
    taskId = ctx.store.insert(QStringLiteral("INSERT INTO case_tasks (organization_id, case_id, title, due_at, case_event_id, created_by, created_at, updated_at) "
                                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                              {organizationId, caseId, d.title, d.dueAt.isEmpty() ? QVariant() : QVariant(d.dueAt), id, userId, now, now});
    state = QStringLiteral("TASK_CREATED");
  } else if (d.decision == QLatin1String("RECORD")) {
    ctx.store.exec(QStringLiteral("INSERT INTO record_timeline (organization_id, kind, record_id, user_id, title, description, occurred_at) "
                                  "VALUES (?, 'case', ?, ?, ?, ?, ?)"),
                   {organizationId, caseId, userId, QStringLiteral("Dosya olayı kaydedildi: %1").arg(event.value("sourceTitle").toString()),
                    d.note, now});
    state = QStringLiteral("RECORDED");
  } else {
    state = QStringLiteral("DISMISSED");
  }
  // The update only matches a row still PENDING with the same hash. A concurrent decision or a
  // reclassification between the read and this write leaves zero rows, and the throw follows.
  const int n = ctx.store.exec(QStringLiteral("UPDATE case_events SET state = ?, decision = ?, decided_at = ?, decided_by = ?, decision_note = ?, task_id = ?, "
                                              "updated_at = ? WHERE id = ? AND state = 'PENDING' AND snapshot_hash = ?"),
                               {state, d.decision, now, userId, d.note, taskId, now, id, event.value("snapshotHash").toString()})
                    .numRowsAffected();
  if (n != 1) throw api::conflict(kStaleDecision, QStringLiteral("SNAPSHOT_CHANGED"));
  static const QHash<QString, QString> decisionText{{"CREATE_TASK", "İnceleme görevi oluşturuldu"},
                                                    {"RECORD", "Zaman çizelgesine kaydedildi"},
                                                    {"DISMISS", "İşlem gerekmedi"}};
  // Example text: "İnceleme görevi oluşturuldu (görev #12)" followed by the reason line holding
  // the note.
  activity::recordAt(ctx, organizationId, userId,
                   {QStringLiteral("updated"), QStringLiteral("CASE_EVENT"), id, event.value("sourceTitle").toString(),
                    decisionText.value(d.decision) + (taskId.isValid() ? QStringLiteral(" (görev #%1)").arg(taskId.toLongLong()) : QString()) +
                        QStringLiteral("\nGerekçe: ") + d.note,
                    QStringLiteral("/app/action-center?tab=completed")}, now);
}

// Both checks apply, manager standing and the read permission; either one missing is a 403.
void requireReader(const OfficeScope &scope) {
  if (!scope.manager() || !scope.can(QStringLiteral("NORVAK_ACTION_CENTER_READ")))
    throw api::forbidden(QStringLiteral("İşlem Merkezi yalnız büro sahibi ve yönetici avukata açıktır."));
}

// Deciding needs the separate approve permission on top of manager standing.
void requireApprover(const OfficeScope &scope) {
  if (!scope.manager() || !scope.can(QStringLiteral("NORVAK_ACTION_CENTER_APPROVE")))
    throw api::forbidden(QStringLiteral("İnceleme kararını yalnız büro sahibi veya yönetici avukat kaydedebilir."));
}

ApiError invalid(const QString &message) { return api::badRequest(message, QStringLiteral("VALIDATION_ERROR")); }

}  // namespace

// A document that is missing or still being analysed is skipped without error.
void caseEvents::fromDocument(ServiceContext &ctx, qint64 documentId) {
  if (const auto s = documentSource(ctx, documentId)) classifySource(ctx, QStringLiteral("DOCUMENT"), documentId, *s);
}

// Only the id is taken from `hearing`. The row is reloaded, and one belonging to another
// organization is ignored.
void caseEvents::fromHearing(ServiceContext &ctx, qint64 organizationId, const QJsonObject &hearing) {
  const qint64 id = hearing.value("id").toInteger();
  const auto s = hearingSource(ctx, id);
  if (s && s->organizationId == organizationId) classifySource(ctx, QStringLiteral("HEARING"), id, *s);
}

// Removing a source only closes its pending events. Decided events stay readable because sources
// are referenced by id.
void caseEvents::sourceRemoved(ServiceContext &ctx, qint64 organizationId, const QString &sourceType, qint64 sourceId) {
  supersedeOpen(ctx, organizationId, sourceType, sourceId);
}

// Takes a fixed timestamp and checks only the stored hash, not a recomputed source hash. An event
// that is not pending is skipped without error.
void caseEvents::seedDecision(ServiceContext &ctx, qint64 eventId, qint64 userId, const QString &decision, const QString &title,
                              const QString &note, const QString &at) {
  const auto event = ctx.store.row(QLatin1String(kEventSelect) + QStringLiteral(" WHERE id = ? AND state = 'PENDING'"), {eventId});
  if (!event) return;
  const qint64 organizationId = ctx.store.scalar(QStringLiteral("SELECT organization_id FROM case_events WHERE id = ?"), {eventId});
  applyDecision(ctx, organizationId, userId, *event, {decision, title, {}, note}, at);
}

// Source columns carry no foreign key, so deleting a document or hearing does not touch its
// events.
void addCaseEventMigrations(std::vector<Migration> &list) {
  list.push_back(Migration{
      QStringLiteral("1010-case-events"),
      {
          // Tasks a manager's decision opens in a case.
          R"(CREATE TABLE case_tasks (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               case_id INTEGER NOT NULL REFERENCES cases(id),
               title TEXT NOT NULL, due_at TEXT, status TEXT NOT NULL DEFAULT 'OPEN',
               case_event_id INTEGER, created_by INTEGER REFERENCES users(id),
               created_at TEXT NOT NULL, updated_at TEXT NOT NULL))",
          "CREATE INDEX case_tasks_case ON case_tasks (case_id, id)",
          // Sources are referenced by id only: a deleted document leaves its decided events readable.
          R"(CREATE TABLE case_events (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               case_id INTEGER NOT NULL REFERENCES cases(id),
               source_type TEXT NOT NULL CHECK (source_type IN ('DOCUMENT', 'HEARING')), source_id INTEGER NOT NULL,
               source_title TEXT NOT NULL, source_label TEXT NOT NULL, occurred_at TEXT NOT NULL,
               state TEXT NOT NULL CHECK (state IN ('PENDING', 'TASK_CREATED', 'RECORDED', 'DISMISSED', 'SUPERSEDED')),
               risk TEXT NOT NULL CHECK (risk IN ('LOW', 'MEDIUM', 'HIGH', 'BLOCKED')),
               snapshot_hash TEXT NOT NULL, kinds TEXT NOT NULL, suggested_title TEXT NOT NULL, evidence TEXT NOT NULL, reasons TEXT NOT NULL,
               decision TEXT, decided_at TEXT, decided_by INTEGER REFERENCES users(id), decision_note TEXT, task_id INTEGER REFERENCES case_tasks(id),
               created_at TEXT NOT NULL, updated_at TEXT NOT NULL))",
          "CREATE INDEX case_events_office ON case_events (organization_id, state, occurred_at DESC, id DESC)",
          "CREATE INDEX case_events_source ON case_events (organization_id, source_type, source_id, state)",
      },
      {}});
}

void registerCaseEventRoutes(Router &router, ServiceContext &ctx) {
  router.get("/norvak/action-center", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    requireReader(scope);
    const QString state = request.queryValue(QStringLiteral("state")).trimmed();
    api::SqlWhere where;
    where.add(QStringLiteral("organization_id = ?"), {scope.organizationId});
    // Empty or "incoming" lists pending events. "reviewed" lists every other state, including
    // SUPERSEDED, while "actions" lists only the two states that produced a task or timeline
    // entry.
    if (state.isEmpty() || state == QLatin1String("incoming")) where.add(QStringLiteral("state = 'PENDING'"));
    else if (state == QLatin1String("reviewed")) where.add(QStringLiteral("state <> 'PENDING'"));
    else if (state == QLatin1String("actions")) where.add(QStringLiteral("state IN ('TASK_CREATED', 'RECORDED')"));
    else throw invalid(QStringLiteral("Geçersiz işlem merkezi durumu."));
    if (request.hasQuery(QStringLiteral("caseId"))) {
      // Accepts 1 to 15 digits with no leading zero, so the value always fits in `qint64` and is
      // positive.
      static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{0,14}$"));
      const QString text = request.queryValue(QStringLiteral("caseId")).trimmed();
      if (!digits.match(text).hasMatch()) throw invalid(QStringLiteral("Dava kimliği geçersiz."));
      where.add(QStringLiteral("case_id = ?"), {text.toLongLong()});
    }
    const api::PageRequest page = api::pageRequest(request, 100, 100);
    // The count and the page are read in one snapshot, so the total matches the listed rows.
    return ctx.store.snapshot([&] {
      const qint64 total = ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM case_events") + where.sql(), where.values());
      QJsonArray items;
      for (const QJsonValue &v : ctx.store.rows(QLatin1String(kEventSelect) + where.sql() + QStringLiteral(" ORDER BY occurred_at DESC, id DESC LIMIT ? OFFSET ?"),
                                                QVariantList(where.values()) << page.limit << page.offset()))
        items.append(eventJson(v.toObject()));
      return api::okPage(items, api::pageMeta(total, page));
    });
  });

  router.post("/norvak/action-center/{id}/decisions", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    requireApprover(scope);
    const qint64 id = api::idParam(request);
    const QJsonObject body = api::bodyObject(request);
    const QString expected = api::textField(body, QStringLiteral("expectedSnapshotHash"), true, QStringLiteral("Kaynak sürümü"));
    const QString decision = api::textField(body, QStringLiteral("decision"), true, QStringLiteral("Karar"));
    if (!QStringList{"CREATE_TASK", "RECORD", "DISMISS"}.contains(decision)) throw invalid(QStringLiteral("Geçersiz inceleme kararı."));
    const QString note = api::textField(body, QStringLiteral("note"), true, QStringLiteral("İnceleme gerekçesi"));
    // Length is counted in QString UTF-16 units, so a note of exactly 3 units passes.
    if (note.size() < 3 || note.size() > kMaxNote) throw invalid(QStringLiteral("İnceleme gerekçesi 3 ile 4000 karakter arasında olmalıdır."));
    QString title, dueAt;
    if (decision == QLatin1String("CREATE_TASK")) {
      title = api::textField(body, QStringLiteral("title"), true, QStringLiteral("Görev başlığı"));
      if (title.isEmpty() || title.size() > kMaxTaskTitle) throw invalid(QStringLiteral("Görev başlığı zorunludur ve en fazla 191 karakter olabilir."));
      const QJsonValue due = body.value("dueAt");
      if (!due.isUndefined() && !due.isNull()) {
        // A due date must be a parseable string; a number or object is rejected. It is stored in
        // UTC ISO form.
        const auto instant = due.isString() ? norvak::core::parseInstant(due) : std::nullopt;
        if (!instant) throw invalid(QStringLiteral("Görev tarihi okunamadı."));
        dueAt = api::isoUtc(*instant);
      }
    }
    const QJsonObject result = ctx.store.transaction([&] {
      const auto event = ctx.store.row(QLatin1String(kEventSelect) + QStringLiteral(" WHERE id = ? AND organization_id = ?"), {id, scope.organizationId});
      if (!event) throw api::notFound(QStringLiteral("Dosya olayı bulunamadı."));
      // A superseded event answers SNAPSHOT_CHANGED, and any other decided state answers
      // REVIEW_DECIDED.
      if (event->value("state").toString() != QLatin1String("PENDING"))
        throw api::conflict(event->value("state").toString() == QLatin1String("SUPERSEDED") ? kStaleDecision
                                                                                               : QStringLiteral("Bu dosya olayı için karar zaten kaydedilmiş."),
                            event->value("state").toString() == QLatin1String("SUPERSEDED") ? QStringLiteral("SNAPSHOT_CHANGED") : QStringLiteral("REVIEW_DECIDED"));
      // The decision holds only for the version the manager saw, and only while it is still current.
      const QString sourceType = event->value("sourceType").toString();
      const auto source = currentSource(ctx, sourceType, event->value("sourceId").toInteger());
      // Three checks must all pass: the client's hash equals the stored one, the source still
      // exists, and its recomputed hash still matches. A document edited after classification
      // fails the last check even before it is reclassified.
      if (expected != event->value("snapshotHash").toString() || !source || source->snapshotHash != expected)
        throw api::conflict(kStaleDecision, QStringLiteral("SNAPSHOT_CHANGED"));
      applyDecision(ctx, scope.organizationId, scope.user.id, *event, {decision, title, dueAt, note}, ctx.nowIso());
      // The row is read again so the response shows the new state, decision and task id.
      return eventJson(*ctx.store.row(QLatin1String(kEventSelect) + QStringLiteral(" WHERE id = ?"), {id}));
    });
    return api::ok(result, QStringLiteral("Avukat kararı ve dosya kaydı saklandı."));
  });

  // Classifies what is not yet classified in a case: its analysed documents (after one, when named)
  // and its hearings. Detection runs by itself when a document is analysed or a hearing saved.
  router.post("/norvak/action-center/sync", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    requireApprover(scope);
    const QJsonObject body = api::bodyObject(request);
    const QJsonValue caseValue = body.value("caseId");
    // `caseId` must be a positive whole JSON number, so 3.5 and the string "3" are both rejected.
    if (!caseValue.isDouble() || caseValue.toDouble() < 1 || caseValue.toDouble() != double(caseValue.toInteger()))
      throw invalid(QStringLiteral("Dava kimliği geçersiz."));
    const qint64 caseId = caseValue.toInteger();
    qint64 after = 0;
    const QJsonValue afterValue = body.value("afterDocumentId");
    if (!afterValue.isUndefined() && !afterValue.isNull()) {
      if (!afterValue.isDouble() || afterValue.toDouble() < 1 || afterValue.toDouble() != double(afterValue.toInteger()))
        throw invalid(QStringLiteral("Belge kimliği geçersiz."));
      after = afterValue.toInteger();
    }
    if (!ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM cases WHERE id = ? AND organization_id = ?"), {caseId, scope.organizationId}))
      throw api::notFound(QStringLiteral("Dava bulunamadı."));
    // `created` is the row-count difference. Superseded rows are never deleted, so it counts only
    // events added by this sync.
    const qint64 before = ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM case_events WHERE case_id = ?"), {caseId});
    ctx.store.transaction([&] {
      // Documents are filtered by a case already confirmed to belong to this office. Only ids
      // above `after` are visited, and each one is still skipped if its current hash was seen
      // before.
      for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT id FROM documents WHERE case_id = ? AND id > ? ORDER BY id"), {caseId, after}))
        caseEvents::fromDocument(ctx, v.toObject().value("id").toInteger());
      for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT id FROM hearings WHERE case_id = ? ORDER BY id"), {caseId}))
        caseEvents::fromHearing(ctx, scope.organizationId, v.toObject());
    });
    const qint64 made = ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM case_events WHERE case_id = ?"), {caseId}) - before;
    return api::ok(QJsonObject{{"caseId", caseId}, {"created", made}});
  });
}
