// Hearings of the office's cases. Every change writes a revision (the hearing as it then was), so
// the change history of a hearing stays readable after the hearing is deleted. Updates are bound to
// the version the user edited; a save may ask for a client notification, which becomes one event
// per client of the case and waits for an approver like every other event.
#include "hearings.h"

#include "activity.h"
#include "api.h"
#include "case_events.h"
#include "notification_events.h"
#include "permissions.h"

#include "../../app/core/format/istanbul_time.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

namespace {

const QStringList kStatuses{"SCHEDULED", "COMPLETED", "ADJOURNED", "CANCELED"};
const QStringList kChannels{"EMAIL", "SMS", "WHATSAPP"};
constexpr int kMaxShortText = 300;
constexpr int kMaxNotes = 5000;

// Turns a message into a 400 answer that carries the code VALIDATION_ERROR. Every input check in
// readInput and the route handlers uses it.
ApiError validation(const QString &message) { return api::badRequest(message, QStringLiteral("VALIDATION_ERROR")); }

// A record id given in the query string: a decimal integer of at least 1 (400 otherwise).
qint64 queryId(const HttpRequest &request, const QString &name) {
  bool ok = false;
  const qint64 v = request.queryValue(name).trimmed().toLongLong(&ok);
  // The value is trimmed first, so " 12 " is accepted. Zero, negatives, text and anything above
  // 2^53−1 are refused. That upper bound is the largest integer a JSON number keeps exactly.
  if (!ok || v < 1 || v > 9007199254740991LL) throw api::badRequest(QStringLiteral("Geçersiz kayıt numarası."), QStringLiteral("INVALID_ID"));
  return v;
}


// The trailing space lets callers append a WHERE clause directly to this text.
const char *kHearingColumns =
    "SELECT id, organization_id, case_id, scheduled_at, status, title, location, notes, channels, version, created_by, created_at, updated_at "
    "FROM hearings ";

// Builds the API shape of a stored row, whose keys are already camel-case. Title, location and
// notes are forced to strings.
QJsonObject hearingJson(const QJsonObject &row) {
  QJsonObject out{{"id", row.value("id")},
                  {"caseId", row.value("caseId")},
                  {"scheduledAt", row.value("scheduledAt")},
                  {"status", row.value("status")},
                  {"title", row.value("title").toString()},
                  {"location", row.value("location").toString()},
                  {"notes", row.value("notes").toString()},
                  {"version", row.value("version")},
                  {"createdAt", row.value("createdAt")},
                  {"updatedAt", row.value("updatedAt")}};
  // The channels column holds compact JSON text. An empty or NULL column leaves the key out
  // entirely. notifyClients reads that absence as "use the clients' own preferences".
  const QString channels = row.value("channels").toString();
  if (!channels.isEmpty()) out.insert("channels", QJsonDocument::fromJson(channels.toUtf8()).object());
  return out;
}

// What a save asks for, read and checked; fields left out of an edit keep their stored values.
struct HearingInput {
  // On an edit, these start from the stored values; on a create, they start empty.
  QString scheduledAt, status, title, location, notes;
  std::optional<QJsonObject> channels;  // set: the lawyer's choice; unset: the clients' own preferences
  // Set whenever the body carries a channels key, a null value included.
  bool channelsGiven = false;
  bool notifyClients = false;
};

// Absent or null gives a null QString, so sending null for a field clears it. Text is trimmed
// before the length check: with max 300, 301 characters plus surrounding spaces still passes once
// the spaces are cut.
QString boundedText(const QJsonObject &body, const char *name, int max, const QString &label) {
  const QJsonValue v = body.value(QLatin1String(name));
  if (v.isNull() || v.isUndefined()) return {};
  if (!v.isString()) throw validation(QStringLiteral("%1 metin olmalıdır.").arg(label));
  const QString text = v.toString().trimmed();
  if (text.size() > max) throw validation(QStringLiteral("%1 en fazla %2 karakter olabilir.").arg(label).arg(max));
  return text;
}

// Pass stored as nullopt when creating. Then scheduledAt is required and status defaults to
// SCHEDULED. On an edit, only keys present in the body are re-checked.
HearingInput readInput(const QJsonObject &body, const std::optional<QJsonObject> &stored) {
  HearingInput in;
  if (stored) {
    in.scheduledAt = stored->value("scheduledAt").toString();
    in.status = stored->value("status").toString();
    in.title = stored->value("title").toString();
    in.location = stored->value("location").toString();
    in.notes = stored->value("notes").toString();
    const QString channels = stored->value("channels").toString();
    if (!channels.isEmpty()) in.channels = QJsonDocument::fromJson(channels.toUtf8()).object();
  }
  if (body.contains("scheduledAt") || !stored) {
    const auto instant = norvak::core::parseInstant(body.value("scheduledAt"));
    // Both checks are needed because parseInstant takes a QJsonValue. A non-string value is
    // refused even if it could be parsed.
    if (!instant || !body.value("scheduledAt").isString()) throw validation(QStringLiteral("Duruşma tarihi ve saati zorunludur."));
    // The time is always stored as ISO UTC text. nextHearing and the list ordering compare these
    // strings, so they must share one format.
    in.scheduledAt = api::isoUtc(*instant);
  }
  if (body.contains("status") || !stored) {
    // toString falls back to SCHEDULED for any non-string value. So on an edit, "status": null
    // sets the hearing back to SCHEDULED.
    const QString status = body.value("status").toString(QStringLiteral("SCHEDULED")).trimmed();
    if (!kStatuses.contains(status)) throw validation(QStringLiteral("Geçersiz duruşma durumu."));
    in.status = status;
  }
  // Title, location and notes are optional on a create as well. Left out, they stay null and
  // text() stores them as empty strings.
  if (body.contains("title")) in.title = boundedText(body, "title", kMaxShortText, QStringLiteral("Başlık"));
  if (body.contains("location")) in.location = boundedText(body, "location", kMaxShortText, QStringLiteral("Konum"));
  if (body.contains("notes")) in.notes = boundedText(body, "notes", kMaxNotes, QStringLiteral("Notlar"));
  const QJsonValue notify = body.value("notifyClients");
  // notifyClients belongs to this save only and is never stored. Absent or null means false; any
  // other non-boolean is a 400.
  if (!notify.isUndefined() && !notify.isNull() && !notify.isBool()) throw validation(QStringLiteral("Bildirim seçimi okunamadı."));
  in.notifyClients = notify.toBool(false);
  if (body.contains("channels")) {
    in.channelsGiven = true;
    const QJsonValue v = body.value("channels");
    // A null value drops the lawyer's choice, and the column is written as SQL NULL. Notifications
    // then follow each client's preferences again.
    if (v.isNull()) {
      in.channels.reset();
    } else {
      if (!v.isObject()) throw validation(QStringLiteral("Bildirim kanalları okunamadı."));
      QJsonObject choice;
      // Only the three known channels are kept, and unknown keys are dropped. Each kept channel is
      // stored explicitly. For example, {"SMS": true} becomes {"EMAIL": false, "SMS": true,
      // "WHATSAPP": false}.
      for (const QString &ch : kChannels) {
        const QJsonValue c = v.toObject().value(ch);
        if (!c.isUndefined() && !c.isBool()) throw validation(QStringLiteral("Bildirim kanalları okunamadı."));
        choice.insert(ch, c.toBool(false));
      }
      in.channels = choice;
    }
  }
  return in;
}

// Absent texts are stored as empty text, never as NULL.
QString text(const QString &s) { return s.isNull() ? QStringLiteral("") : s; }

// No choice gives a null QString. Callers still bind QVariant() themselves so the column becomes
// NULL.
QString channelsText(const std::optional<QJsonObject> &channels) {
  return channels ? QString::fromUtf8(QJsonDocument(*channels).toJson(QJsonDocument::Compact)) : QString();
}

// Answers 404 for a case outside the office or hidden from the caller. Dereferencing the row is
// safe only because caseAccess has just found this id in the office. The row feeds notification
// texts and history titles.
QJsonObject requireCase(ServiceContext &ctx, const OfficeScope &scope, qint64 caseId) {
  if (!hearings::caseAccess(ctx, scope, caseId)) throw api::notFound(QStringLiteral("Dava bulunamadı."));
  return *ctx.store.row(QStringLiteral("SELECT id, case_number, court FROM cases WHERE id = ?"), {caseId});
}

// Writes need the case-editing right and a case the caller may edit; the hearing keys of the
// permission catalogue are not what decides.
void requireEditableCase(ServiceContext &ctx, const OfficeScope &scope, qint64 caseId) {
  // The right is checked before the case is looked up at all.
  scope.require(QStringLiteral("NORVAK_CASES_UPDATE"));
  const auto access = hearings::caseAccess(ctx, scope, caseId);
  if (!access) throw api::notFound(QStringLiteral("Dava bulunamadı."));
  // Only VIEW is refused here; MANAGE and EDIT may write.
  if (*access == QLatin1String("VIEW"))
    throw api::forbidden(QStringLiteral("Bu davanın duruşmalarını değiştirme yetkiniz yok. Davanın sorumlusu veya yöneticiler değiştirebilir."));
}

QJsonObject requireHearing(ServiceContext &ctx, const OfficeScope &scope, qint64 caseId, qint64 hearingId) {
  // Matching on case and office as well means a hearing id from another case or office answers 404
  // rather than being found.
  const auto row = ctx.store.row(QLatin1String(kHearingColumns) + QStringLiteral("WHERE id = ? AND case_id = ? AND organization_id = ?"),
                                 {hearingId, caseId, scope.organizationId});
  if (!row) throw api::notFound(QStringLiteral("Duruşma bulunamadı."));
  return *row;
}

// How the history names a hearing: its title (or "Duruşma") and the case number.
QString hearingTitle(const QJsonObject &caseRow, const QJsonObject &hearing) {
  // For example, an empty title with case number 123 gives "Duruşma · 123".
  const QString title = hearing.value("title").toString();
  return (title.isEmpty() ? QStringLiteral("Duruşma") : title) + QStringLiteral(" · ") + caseRow.value("caseNumber").toString();
}

// The revision number is the row's current version. UNIQUE (hearing_id, revision) therefore allows
// one snapshot per version. Callers must write the row first and snapshot it afterwards. The
// snapshot stores the API shape, and the history route returns it unchanged.
void addRevision(ServiceContext &ctx, const OfficeScope &scope, const QJsonObject &row, const QString &action) {
  ctx.store.exec(QStringLiteral("INSERT INTO hearing_revisions (organization_id, case_id, hearing_id, revision, action, snapshot, changed_by, created_at) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                 {scope.organizationId, row.value("caseId").toInteger(), row.value("id").toInteger(), row.value("version").toInteger(), action,
                  QString::fromUtf8(QJsonDocument(hearingJson(row)).toJson(QJsonDocument::Compact)), scope.user.id, ctx.nowIso()});
}

// One event per client of the case, waiting for approval. Channels: the lawyer's choice for this
// hearing, else each client's own preferences for the topic; a channel the client switched off is
// never used.
void notifyClients(ServiceContext &ctx, const OfficeScope &scope, const QJsonObject &caseRow, const QJsonObject &hearing, bool created) {
  // The topic also selects which client opt-outs apply.
  const QString topic = created ? QStringLiteral("HEARING_SCHEDULED") : QStringLiteral("HEARING_CHANGED");
  const qint64 caseId = caseRow.value("id").toInteger();
  const QString number = caseRow.value("caseNumber").toString();
  // An unparsable time comes back as the raw text from istanbulText.
  const QString when = hearings::istanbulText(hearing.value("scheduledAt").toString());
  const QString place = hearing.value("location").toString().isEmpty() ? QStringLiteral("Mahkeme salonu daha sonra bildirilecek")
                                                                        : hearing.value("location").toString();
  static const QHash<QString, QString> statusText{{"SCHEDULED", "Planlandı"}, {"COMPLETED", "Tamamlandı"},
                                                  {"ADJOURNED", "Ertelendi"}, {"CANCELED", "İptal edildi"}};
  const QString title = created ? QStringLiteral("Duruşma tarihi: %1").arg(number) : QStringLiteral("Duruşma bilgisi değişti: %1").arg(number);
  const QString body = QStringLiteral("%1 numaralı dosyanızın duruşması %2 (Türkiye saati) tarihindedir.\nYer: %3\nDurum: %4")
                           .arg(number, when, place, statusText.value(hearing.value("status").toString()));
  const QJsonObject choice = hearing.value("channels").toObject();
  // The override applies exactly when the stored channels column was non-empty; see hearingJson.
  const bool override = hearing.contains("channels");
  for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT client_id FROM case_clients cc JOIN clients c ON c.id = cc.client_id "
                                                           "WHERE cc.case_id = ? AND c.organization_id = ? ORDER BY cc.client_id"),
                                            {caseId, scope.organizationId})) {
    const qint64 clientId = v.toObject().value("clientId").toInteger();
    QStringList channels;
    for (const QString &ch : kChannels) {
      // With a lawyer's choice, only channels set to true survive, and an opt-out still removes
      // them. For example, a choice of EMAIL and WHATSAPP, for a client who opted out of EMAIL,
      // leaves WHATSAPP only.
      if (override && !choice.value(ch).toBool()) continue;
      if (events::cardOptedOut(ctx, scope.organizationId, clientId, ch, topic)) continue;
      channels << ch;
    }
    // A client left with no channel gets no event at all.
    if (channels.isEmpty()) continue;
    events::NewEvent event;
    event.clientId = clientId;
    event.caseId = caseId;
    event.sourceType = QStringLiteral("HEARING");
    event.sourceId = hearing.value("id").toVariant().toString();
    event.topic = topic;
    event.title = title;
    event.body = body;
    event.channels = channels;
    // Every event waits for approval; nothing is sent from here.
    events::createEvent(ctx, scope.organizationId, scope.user.id, event, QStringLiteral("PENDING_APPROVAL"), {});
  }
}

}  // namespace

std::optional<QString> hearings::caseAccess(ServiceContext &ctx, const OfficeScope &scope, qint64 caseId) {
  const auto row = ctx.store.row(QStringLiteral("SELECT id, approval_status, created_by, responsible_lawyer_id FROM cases WHERE id = ? AND organization_id = ?"),
                                 {caseId, scope.organizationId});
  if (!row) return std::nullopt;
  // Computed before the manager check because it is needed on both the visibility path and the
  // edit path.
  const bool mine = row->value("createdBy").toInteger() == scope.user.id;
  // Managers get MANAGE on any case of the office, approved or not.
  if (scope.manager()) return QStringLiteral("MANAGE");
  // A case not yet approved exists only for its creator. For everyone else the answer is nothing,
  // which callers turn into a 404.
  if (row->value("approvalStatus").toString() != QLatin1String("APPROVED") && !mine) return std::nullopt;
  const auto m = ctx.store.row(QStringLiteral("SELECT access_level FROM record_members WHERE kind = 'case' AND record_id = ? AND user_id = ? AND is_active = 1"),
                               {caseId, scope.user.id});
  // Only an active membership at EDIT level lifts access; any other level falls through to the
  // checks below.
  if (m && m->value("accessLevel").toString() == QLatin1String("EDIT")) return QStringLiteral("EDIT");
  if (mine || row->value("responsibleLawyerId").toInteger() == scope.user.id) return QStringLiteral("EDIT");
  // Any other office user can view an approved case without being a member.
  return QStringLiteral("VIEW");
}

std::optional<QJsonObject> hearings::nextHearing(ServiceContext &ctx, qint64 caseId) {
  // Compares ISO text with nowIso, so text order must equal time order. The id breaks ties between
  // hearings set for the same moment. Completed and canceled hearings never count. A hearing at
  // exactly the current instant still counts.
  const auto row = ctx.store.row(QLatin1String(kHearingColumns) + QStringLiteral("WHERE case_id = ? AND status IN ('SCHEDULED', 'ADJOURNED') AND scheduled_at >= ? "
                                                                                 "ORDER BY scheduled_at, id LIMIT 1"),
                                 {caseId, ctx.nowIso()});
  if (!row) return std::nullopt;
  return hearingJson(*row);
}

QString hearings::istanbulText(const QString &isoInstant) {
  // The table is indexed by w.month − 1, so months run from 1 to 12.
  static const char *const months[] = {"Ocak", "Şubat", "Mart", "Nisan", "Mayıs", "Haziran",
                                       "Temmuz", "Ağustos", "Eylül", "Ekim", "Kasım", "Aralık"};
  const auto instant = norvak::core::parseInstant(isoInstant);
  if (!instant) return isoInstant;
  const norvak::core::WallClock w = norvak::core::wallClockParts(*instant, QTimeZone(norvak::core::kLegalTimeZone));
  // The day is not padded, but hour and minute always take two digits. For example, 9:05 on 3
  // March is "3 Mart <year> 09:05".
  return QStringLiteral("%1 %2 %3 %4:%5")
      .arg(w.day)
      .arg(QString::fromUtf8(months[w.month - 1]))
      .arg(w.year)
      .arg(w.hour, 2, 10, QLatin1Char('0'))
      .arg(w.minute, 2, 10, QLatin1Char('0'));
}

void addHearingMigrations(std::vector<Migration> &list) {
  // The column defaults match text(): absent texts become '' and the version starts at 1.
  list.push_back(Migration{
      QStringLiteral("0950-hearings"),
      {
          R"(CREATE TABLE hearings (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               case_id INTEGER NOT NULL REFERENCES cases(id),
               scheduled_at TEXT NOT NULL,
               status TEXT NOT NULL CHECK (status IN ('SCHEDULED', 'COMPLETED', 'ADJOURNED', 'CANCELED')),
               title TEXT NOT NULL DEFAULT '', location TEXT NOT NULL DEFAULT '', notes TEXT NOT NULL DEFAULT '',
               channels TEXT, version INTEGER NOT NULL DEFAULT 1,
               created_by INTEGER REFERENCES users(id),
               created_at TEXT NOT NULL, updated_at TEXT NOT NULL))",
          "CREATE INDEX hearings_org ON hearings (organization_id, scheduled_at, id)",
          "CREATE INDEX hearings_case ON hearings (case_id, scheduled_at)",
          // No reference to hearings: the history of a deleted hearing stays.
          R"(CREATE TABLE hearing_revisions (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               case_id INTEGER NOT NULL,
               hearing_id INTEGER NOT NULL,
               revision INTEGER NOT NULL,
               action TEXT NOT NULL CHECK (action IN ('CREATED', 'UPDATED', 'DELETED')),
               snapshot TEXT NOT NULL,
               changed_by INTEGER,
               created_at TEXT NOT NULL,
               UNIQUE (hearing_id, revision)))",
          "CREATE INDEX hearing_revisions_case ON hearing_revisions (organization_id, case_id, hearing_id, revision)",
      },
      {}});
}

void registerHearingRoutes(Router &router, ServiceContext &ctx) {
  // Lists the office's hearings in time order, optionally for one case.
  router.get("/norvak/hearings", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_CASES_READ"));
    QString sql = QStringLiteral(
        "SELECT h.id, h.organization_id, h.case_id, h.scheduled_at, h.status, h.title, h.location, h.notes, h.channels, h.version, "
        "h.created_by, h.created_at, h.updated_at FROM hearings h JOIN cases k ON k.id = h.case_id WHERE h.organization_id = ?");
    QVariantList values{scope.organizationId};
    // Non-managers see the same cases as in caseAccess: approved ones, or unapproved ones they
    // created. Membership is not required here.
    if (!scope.manager()) {
      sql += QStringLiteral(" AND (k.approval_status = 'APPROVED' OR k.created_by = ?)");
      values << scope.user.id;
    }
    if (request.hasQuery(QStringLiteral("caseId"))) {
      sql += QStringLiteral(" AND h.case_id = ?");
      // A present but malformed caseId answers 400 INVALID_ID; it is not ignored.
      values << queryId(request, QStringLiteral("caseId"));
    }
    sql += QStringLiteral(" ORDER BY h.scheduled_at, h.id");
    QJsonArray out;
    for (const QJsonValue &v : ctx.store.rows(sql, values)) out.append(hearingJson(v.toObject()));
    return api::ok(out);
  });

  // Works for deleted hearings too, because revisions keep no reference to the hearings table. The
  // case itself must still be visible.
  router.get("/norvak/cases/{id}/hearing/history", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_CASES_READ"));
    const qint64 caseId = api::idParam(request);
    requireCase(ctx, scope, caseId);
    QString sql = QStringLiteral(
        "SELECT r.id, r.hearing_id, r.case_id, r.revision, r.action, r.snapshot, r.changed_by, r.created_at, "
        "TRIM(COALESCE(u.name, '') || ' ' || COALESCE(u.surname, '')) AS changed_by_name "
        "FROM hearing_revisions r LEFT JOIN users u ON u.id = r.changed_by WHERE r.organization_id = ? AND r.case_id = ?");
    QVariantList values{scope.organizationId, caseId};
    if (request.hasQuery(QStringLiteral("hearingId"))) {
      sql += QStringLiteral(" AND r.hearing_id = ?");
      values << queryId(request, QStringLiteral("hearingId"));
    }
    sql += QStringLiteral(" ORDER BY r.hearing_id, r.revision");
    QJsonArray out;
    for (const QJsonValue &v : ctx.store.rows(sql, values)) {
      const QJsonObject r = v.toObject();
      // revision and createdAt are each sent under two names, version and changedAt.
      out.append(QJsonObject{{"id", r.value("id")},
                             {"hearingId", r.value("hearingId")},
                             {"caseId", r.value("caseId")},
                             {"action", r.value("action")},
                             {"revision", r.value("revision")},
                             {"version", r.value("revision")},
                             {"createdAt", r.value("createdAt")},
                             {"changedAt", r.value("createdAt")},
                             {"changedBy", r.value("changedByName").toString().isEmpty() ? QJsonValue() : r.value("changedByName")},
                             {"hearing", QJsonDocument::fromJson(r.value("snapshot").toString().toUtf8()).object()}});
    }
    return api::ok(out);
  });

  // Checks edit rights first, then loads the case row needed for notification texts and the
  // history title.
  router.post("/norvak/cases/{id}/hearing", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    const qint64 caseId = api::idParam(request);
    requireEditableCase(ctx, scope, caseId);
    const QJsonObject caseRow = requireCase(ctx, scope, caseId);
    const HearingInput in = readInput(api::bodyObject(request), std::nullopt);
    const QJsonObject hearing = ctx.store.transaction([&] {
      const QString now = ctx.nowIso();
      // A deleted hearing keeps its history under its id, so no id is ever handed out twice (the
      // table alone would reuse the id of the newest hearing once it is deleted).
      const qint64 id = ctx.store.scalar(
          QStringLiteral("SELECT MAX(used) + 1 FROM (SELECT COALESCE(MAX(id), 0) AS used FROM hearings "
                         "UNION ALL SELECT COALESCE(MAX(hearing_id), 0) FROM hearing_revisions)"));
      // A create always starts at version 1, so its CREATED revision is revision 1.
      ctx.store.exec(
          QStringLiteral("INSERT INTO hearings (id, organization_id, case_id, scheduled_at, status, title, location, notes, channels, version, created_by, created_at, updated_at) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?)"),
          {id, scope.organizationId, caseId, in.scheduledAt, in.status, text(in.title), text(in.location), text(in.notes),
           in.channels ? QVariant(channelsText(in.channels)) : QVariant(), scope.user.id, now, now});
      // Re-read so the revision, the events and the answer all use the stored form, including
      // timestamps and defaults.
      const QJsonObject row = requireHearing(ctx, scope, caseId, id);
      addRevision(ctx, scope, row, QStringLiteral("CREATED"));
      const QJsonObject json = hearingJson(row);
      // A create notifies every time it is asked, unlike an edit.
      if (in.notifyClients) notifyClients(ctx, scope, caseRow, json, true);
      caseEvents::fromHearing(ctx, scope.organizationId, json);
      activity::record(ctx, scope, {"created", "HEARING", id, hearingTitle(caseRow, json), {}, QStringLiteral("/app/hearings/%1").arg(id)});
      return json;
    });
    // A create answers 201.
    return api::ok(hearing, QStringLiteral("Duruşma eklendi."), 201);
  });

  router.patch("/norvak/cases/{caseId}/hearing/{hearingId}", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    const qint64 caseId = api::idParam(request, QStringLiteral("caseId"));
    const qint64 hearingId = api::idParam(request, QStringLiteral("hearingId"));
    requireEditableCase(ctx, scope, caseId);
    const QJsonObject caseRow = requireCase(ctx, scope, caseId);
    const QJsonObject body = api::bodyObject(request);
    // expectedVersion is optional. Left out or null, the edit is not bound to a version. A
    // non-number is refused before any database work.
    const QJsonValue expected = body.value("expectedVersion");
    if (!expected.isUndefined() && !expected.isNull() && !expected.isDouble())
      throw validation(QStringLiteral("Beklenen sürüm bir sayı olmalıdır."));
    const QJsonObject hearing = ctx.store.transaction([&] {
      const QJsonObject stored = requireHearing(ctx, scope, caseId, hearingId);
      const qint64 version = stored.value("version").toInteger();
      // For example, a user who opened version 3 while someone else saved version 4 gets 409
      // STALE_VERSION, and nothing is written.
      if (expected.isDouble() && expected.toInteger() != version)
        throw api::conflict(QStringLiteral("Duruşma siz düzenlerken değişti."), QStringLiteral("STALE_VERSION"));
      const HearingInput in = readInput(body, stored);
      // Clients are told only about changes to the time, status or location. An edit of title,
      // notes or channels alone sends nothing, even when notifyClients is true.
      const bool noticeable = in.scheduledAt != stored.value("scheduledAt").toString() || in.status != stored.value("status").toString() ||
                              in.location != stored.value("location").toString();
      // The version condition guards against a writer that saved between the read above and this
      // update. Zero rows affected gives the same 409.
      const int n = ctx.store.exec(QStringLiteral(
          "UPDATE hearings SET scheduled_at = ?, status = ?, title = ?, location = ?, notes = ?, channels = ?, version = version + 1, updated_at = ? "
          "WHERE id = ? AND version = ?"),
          {in.scheduledAt, in.status, text(in.title), text(in.location), text(in.notes), in.channels ? QVariant(channelsText(in.channels)) : QVariant(),
           ctx.nowIso(), hearingId, version}).numRowsAffected();
      if (n != 1) throw api::conflict(QStringLiteral("Duruşma siz düzenlerken değişti."), QStringLiteral("STALE_VERSION"));
      const QJsonObject row = requireHearing(ctx, scope, caseId, hearingId);
      addRevision(ctx, scope, row, QStringLiteral("UPDATED"));
      const QJsonObject json = hearingJson(row);
      // created=false selects the HEARING_CHANGED topic and its title.
      if (in.notifyClients && noticeable) notifyClients(ctx, scope, caseRow, json, false);
      caseEvents::fromHearing(ctx, scope.organizationId, json);
      activity::record(ctx, scope, {"updated", "HEARING", hearingId, hearingTitle(caseRow, json), {}, QStringLiteral("/app/hearings/%1").arg(hearingId)});
      return json;
    });
    return api::ok(hearing, QStringLiteral("Duruşma güncellendi."));
  });

  // Deleting needs the same rights as editing. The history stays readable afterwards.
  router.del("/norvak/cases/{caseId}/hearing/{hearingId}", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    const qint64 caseId = api::idParam(request, QStringLiteral("caseId"));
    const qint64 hearingId = api::idParam(request, QStringLiteral("hearingId"));
    requireEditableCase(ctx, scope, caseId);
    ctx.store.transaction([&] {
      QJsonObject row = requireHearing(ctx, scope, caseId, hearingId);
      // The version is raised in the snapshot only. For example, a hearing at version 3 has an
      // UPDATED revision 3 already, so DELETED gets revision 4 without breaking UNIQUE
      // (hearing_id, revision).
      row.insert("version", row.value("version").toInteger() + 1);
      addRevision(ctx, scope, row, QStringLiteral("DELETED"));
      // The revision is written before the row goes, so the snapshot still has every field.
      ctx.store.exec(QStringLiteral("DELETE FROM hearings WHERE id = ?"), {hearingId});
      caseEvents::sourceRemoved(ctx, scope.organizationId, QStringLiteral("HEARING"), hearingId);
      // The link points to the case, since the hearing page no longer exists.
      activity::record(ctx, scope, {"deleted", "HEARING", hearingId, hearingTitle(requireCase(ctx, scope, caseId), hearingJson(row)), QStringLiteral("Duruşma silindi."),
                                    QStringLiteral("/app/cases/%1").arg(caseId)});
    });
    return api::done(QStringLiteral("Duruşma silindi; geçmiş kaydı korundu."));
  });
}

// Runs only when the seed carries hearings. Entries naming an unknown office, or a case index past
// the office's cases, are skipped.
void seedHearings(ServiceContext &ctx, const QJsonObject &seed) {
  const QJsonArray entries = seed.value("hearings").toArray();
  if (entries.isEmpty()) return;
  QHash<QString, qint64> offices;
  for (const QJsonValue &v : seed.value("organizations").toArray())
    offices.insert(v.toObject().value("key").toString(),
                   ctx.store.scalar(QStringLiteral("SELECT id FROM organizations WHERE slug = ?"), {v.toObject().value("slug").toString()}));
  const QDateTime now = ctx.now();
  // Relative days are counted on the Istanbul calendar, not in UTC.
  const QString today = norvak::core::toIstanbulDay(now);
  // "at" is a fixed Istanbul wall-clock time; otherwise days from today at an Istanbul time.
  auto instant = [&](const QJsonObject &o, const QString &fallback) {
    QString wall = o.value("at").toString();
    if (wall.isEmpty() && o.contains("daysFromNow"))
      wall = norvak::core::addDaysToDay(today, o.value("daysFromNow").toInteger()) + u'T' + o.value("time").toString(QStringLiteral("10:00"));
    if (wall.isEmpty()) return fallback;
    return norvak::core::fromIstanbulInputValue(wall).value_or(fallback);
  };
  ctx.store.transaction([&] {
    for (const QJsonValue &v : entries) {
      const QJsonObject h = v.toObject();
      const qint64 organizationId = offices.value(h.value("office").toString());
      if (!organizationId) continue;
      // "case" is a zero-based position among the office's cases in id order: 0 is the oldest
      // case.
      const auto caseRow = ctx.store.row(QStringLiteral("SELECT id, responsible_lawyer_id FROM cases WHERE organization_id = ? ORDER BY id LIMIT 1 OFFSET ?"),
                                         {organizationId, h.value("case").toInt()});
      if (!caseRow) continue;
      const qint64 caseId = caseRow->value("id").toInteger();
      qint64 author = caseRow->value("responsibleLawyerId").toInteger();
      // With no responsible lawyer, the office owner authors the history.
      if (!author) author = ctx.store.scalar(QStringLiteral("SELECT owner_user_id FROM organizations WHERE id = ?"), {organizationId});
      const QJsonArray edits = h.value("edits").toArray();
      // The creation time lies four days before the first edit. For example, a first edit 6 days
      // ago means creation 10 days ago. Without edits, creation is 10 days ago.
      const qint64 firstDaysAgo = edits.isEmpty() ? 10 : edits.first().toObject().value("daysAgo").toInteger() + 4;
      const QString createdAt = api::isoUtc(now.addDays(-firstDaysAgo));
      // The first revision is the hearing before its edits: the first edit's time is its own.
      const qint64 id = ctx.store.insert(
          QStringLiteral("INSERT INTO hearings (organization_id, case_id, scheduled_at, status, title, location, notes, channels, version, created_by, created_at, updated_at) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?)"),
          {organizationId, caseId, instant(h, api::isoUtc(now.addDays(7))), edits.isEmpty() ? h.value("status").toString(QStringLiteral("SCHEDULED")) : QStringLiteral("SCHEDULED"),
           text(h.value("title").toString()), text(h.value("location").toString()), text(h.value("notes").toString()),
           h.contains("channels") ? QVariant(QString::fromUtf8(QJsonDocument(h.value("channels").toObject()).toJson(QJsonDocument::Compact))) : QVariant(),
           author, createdAt, createdAt});
      if (!edits.isEmpty()) {
        // Before its edits the hearing stood a week earlier.
        ctx.store.exec(QStringLiteral("UPDATE hearings SET scheduled_at = ? WHERE id = ?"),
                       {api::isoUtc(QDateTime::fromString(instant(h, api::isoUtc(now)), Qt::ISODateWithMs).addDays(-7)), id});
      }
      // Mirrors addRevision with the seed's author and a chosen time. It must run after each write
      // so the revision number equals the new version.
      auto revision = [&](const QString &action, const QString &at) {
        QJsonObject row = *ctx.store.row(QLatin1String(kHearingColumns) + QStringLiteral("WHERE id = ?"), {id});
        if (action == QLatin1String("DELETED")) row.insert("version", row.value("version").toInteger() + 1);
        ctx.store.exec(QStringLiteral("INSERT INTO hearing_revisions (organization_id, case_id, hearing_id, revision, action, snapshot, changed_by, created_at) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                       {organizationId, caseId, id, row.value("version").toInteger(), action,
                        QString::fromUtf8(QJsonDocument(hearingJson(row)).toJson(QJsonDocument::Compact)), author, at});
      };
      revision(QStringLiteral("CREATED"), createdAt);
      for (const QJsonValue &e : edits) {
        const QJsonObject edit = e.toObject();
        const QString at = api::isoUtc(now.addDays(-edit.value("daysAgo").toInteger()));
        const auto current = ctx.store.row(QLatin1String(kHearingColumns) + QStringLiteral("WHERE id = ?"), {id});
        // An edit changes only time, status and title, and anything it leaves out keeps its
        // current value. The version rises by one per edit, giving revisions 2, 3 and so on.
        ctx.store.exec(QStringLiteral("UPDATE hearings SET scheduled_at = ?, status = ?, title = ?, version = version + 1, updated_at = ? WHERE id = ?"),
                       {instant(edit, current->value("scheduledAt").toString()), edit.value("status").toString(current->value("status").toString()),
                        edit.value("title").toString(current->value("title").toString()), at, id});
        revision(QStringLiteral("UPDATED"), at);
      }
      if (h.value("deleted").toBool()) {
        // A deleted seed hearing gets its DELETED revision one day ago. The row is then removed,
        // leaving only its history.
        revision(QStringLiteral("DELETED"), api::isoUtc(now.addDays(-1)));
        ctx.store.exec(QStringLiteral("DELETE FROM hearings WHERE id = ?"), {id});
      }
    }
  });
}
