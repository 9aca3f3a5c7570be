// Clients and cases of the office: paged, searchable lists, single reads, writes, archive and
// restore, assignments, history, client notification preferences and the workspace snapshot.
// Every query is limited to the office named in the request; records a lawyer created stay
// pending and are seen only by their creator and the managers until a manager decides them.
#include "activity.h"
#include "areas.h"
#include "documents.h"

#include <QJsonDocument>
#include <cmath>
#include <QRegularExpression>
#include <QSet>

namespace {

// ARCHIVED is accepted only as a list filter. The form lists below leave it out, so a write body
// can never archive a record; archiving goes through the delete routes.
const QStringList kClientStatuses{"ACTIVE", "PASSIVE", "ARCHIVED"};
const QStringList kClientFormStatuses{"ACTIVE", "PASSIVE"};
const QStringList kCaseStatuses{"ACTIVE", "WAITING", "DECIDED", "APPEAL", "CLOSED", "ARCHIVED"};
const QStringList kCaseFormStatuses{"ACTIVE", "WAITING", "DECIDED", "APPEAL", "CLOSED"};
const QStringList kLanguages{"tr-TR", "ru-RU", "en-US"};
const QStringList kChannels{"EMAIL", "SMS", "WHATSAPP"};
const QStringList kTopics{"CASE_CREATED", "HEARING_SCHEDULED", "HEARING_CHANGED", "DOCUMENT_READY", "CASE_INFO_CHANGED"};
// The limit is applied per field by optionalText to every free-text field of a client or case
// body.
constexpr int kMaxText = 300;

enum class Kind { Client, Case };
// The returned key is what is stored in the kind column of record_members and record_timeline, and
// every query on those tables matches against it.
QString kindKey(Kind k) { return k == Kind::Client ? QStringLiteral("client") : QStringLiteral("case"); }

ApiError validation(const QString &message) { return api::badRequest(message, QStringLiteral("VALIDATION_ERROR")); }

// An absent or blank query parameter returns an empty string, which callers read as "no filter".
// Any other value must appear in allowed: with kClientStatuses, status=PASSIVE passes, while
// status=foo gives a 400 VALIDATION_ERROR.
QString choice(const HttpRequest &request, const QString &name, const QStringList &allowed, const QString &label) {
  if (!request.hasQuery(name)) return {};
  const QString v = request.queryValue(name).trimmed();
  if (v.isEmpty()) return {};
  if (!allowed.contains(v)) throw validation(QStringLiteral("Geçersiz %1 değeri.").arg(label));
  return v;
}

// Uses the company name when it is non-empty, otherwise the trimmed first and last name. For
// example, company '', first 'Ali', last NULL gives 'Ali'.
const char *kClientName =
    "COALESCE(NULLIF(c.company_name, ''), TRIM(COALESCE(c.first_name, '') || ' ' || COALESCE(c.last_name, '')))";

// active_cases counts the linked cases that are neither CLOSED nor ARCHIVED. last_communication is
// always NULL. lawyer is an empty string when there is no responsible user, and clientJson turns
// that into null.
QString clientSelect() {
  return QStringLiteral(
             "SELECT c.id, %1 AS name, "
             "c.native_name, c.first_name, c.last_name, c.company_name, c.status, c.phone, c.whatsapp_phone, c.email, "
             "c.preferred_language, c.preferred_channel, c.approval_status, c.responsible_user_id, c.created_by, c.created_at, c.updated_at, "
             "(SELECT COUNT(*) FROM case_clients cc JOIN cases k ON k.id = cc.case_id WHERE cc.client_id = c.id AND k.status NOT IN ('CLOSED', 'ARCHIVED')) AS active_cases, "
             "NULL AS last_communication, "
             "TRIM(COALESCE(u.name, '') || ' ' || COALESCE(u.surname, '')) AS lawyer "
             "FROM clients c LEFT JOIN users u ON u.id = c.responsible_user_id")
      .arg(QLatin1String(kClientName));
}

// number and type repeat case_number and case_type under a second name, so each row carries both
// spellings.
const char *kCaseSelect =
    "SELECT k.id, k.case_number AS number, k.case_number, k.court, k.case_type AS type, k.case_type, k.status, "
    "k.decision_number, k.opened_at, k.closed_at, k.responsible_lawyer_id, k.approval_status, k.created_by, k.created_at, k.updated_at, "
    "TRIM(COALESCE(u.name, '') || ' ' || COALESCE(u.surname, '')) AS lawyer "
    "FROM cases k LEFT JOIN users u ON u.id = k.responsible_lawyer_id";

// Pending records are the creator's and the managers' only.
void addVisible(api::SqlWhere &where, const OfficeScope &scope, const QString &alias) {
  // Managers get no extra condition. Everyone else sees approved rows plus the pending rows they
  // created themselves.
  if (scope.manager()) return;
  where.add(QStringLiteral("(%1.approval_status = 'APPROVED' OR %1.created_by = ?)").arg(alias), {scope.user.id});
}

// Store rows come back with camelCase keys (approval_status is read as approvalStatus). This is
// the in-memory form of addVisible's SQL rule, used on single rows.
bool visibleTo(const OfficeScope &scope, const QJsonObject &row) {
  return scope.manager() || row.value("approvalStatus").toString() == QLatin1String("APPROVED") ||
         row.value("createdBy").toInteger() == scope.user.id;
}

QString nowIso(ServiceContext &ctx) { return ctx.nowIso(); }

// Every change a record's timeline tells of is also an entry of the office's activity history.
void recordActivity(ServiceContext &ctx, const OfficeScope &scope, Kind kind, qint64 id, const QString &change, const QString &description) {
  // Looks up the record's display name for the activity entry: the client name rule for clients,
  // and "number · court" for cases.
  const bool client = kind == Kind::Client;
  const QString name = client ? ctx.store.row(QStringLiteral("SELECT COALESCE(NULLIF(company_name, ''), TRIM(COALESCE(first_name, '') || ' ' || "
                                                             "COALESCE(last_name, ''))) AS name FROM clients WHERE id = ?"), {id})->value("name").toString()
                              : ctx.store.row(QStringLiteral("SELECT case_number || ' · ' || court AS name FROM cases WHERE id = ?"), {id})->value("name").toString();
  // The activity action comes from how the timeline title ends. For example, "Dava arşivden geri
  // alındı" ends in "geri alındı" and maps to restored. Any title that matches none of the endings
  // maps to updated.
  const QString action = change.endsWith(QStringLiteral("oluşturuldu")) ? QStringLiteral("created")
                         : change.endsWith(QStringLiteral("arşivlendi")) ? QStringLiteral("archived")
                         : change.endsWith(QStringLiteral("geri alındı")) ? QStringLiteral("restored")
                                                                           : QStringLiteral("updated");
  // The entry links to the record's page, for example /app/clients/7 for client 7.
  activity::record(ctx, scope, {action, client ? QStringLiteral("CLIENT") : QStringLiteral("CASE"), id, name,
                                description.isEmpty() ? change : change + QStringLiteral(": ") + description,
                                QStringLiteral("/app/%1/%2").arg(client ? QStringLiteral("clients") : QStringLiteral("cases")).arg(id)});
}

void addTimeline(ServiceContext &ctx, const OfficeScope &scope, Kind kind, qint64 id, const QString &title,
                 const QString &description = {}) {
  // An empty description is stored as NULL. The timeline row and the activity entry are written
  // together, and callers do this inside the same store transaction as the change they describe.
  ctx.store.exec(QStringLiteral("INSERT INTO record_timeline (organization_id, kind, record_id, user_id, title, description, occurred_at) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                 {scope.organizationId, kindKey(kind), id, scope.user.id, title,
                  description.isEmpty() ? QVariant() : QVariant(description), nowIso(ctx)});
  recordActivity(ctx, scope, kind, id, title, description);
}

// Gives "name surname". It falls back to the email when both are blank, and to a numbered label
// when the user row is gone.
QString userDisplayName(ServiceContext &ctx, qint64 userId) {
  const auto u = ctx.store.row(QStringLiteral("SELECT name, surname, email FROM users WHERE id = ?"), {userId});
  if (!u) return QStringLiteral("Kullanıcı #%1").arg(userId);
  const QString n = (u->value("name").toString() + u' ' + u->value("surname").toString()).trimmed();
  return n.isEmpty() ? u->value("email").toString() : n;
}

// ---- access ----------------------------------------------------------------------------------

// The caller's access to one case: managers manage; an assignment gives its own level; the
// responsible lawyer and the creator edit; everyone else only views.
QString caseAccess(ServiceContext &ctx, const OfficeScope &scope, const QJsonObject &row) {
  if (scope.manager()) return QStringLiteral("MANAGE");
  const auto m = ctx.store.row(QStringLiteral("SELECT access_level FROM record_members WHERE kind = 'case' AND record_id = ? AND user_id = ? AND is_active = 1"),
                               {row.value("id").toInteger(), scope.user.id});
  // An active VIEW assignment does not end the check; the caller can still get EDIT as the
  // responsible lawyer or the creator of the case.
  if (m && m->value("accessLevel").toString() == QLatin1String("EDIT")) return QStringLiteral("EDIT");
  if (row.value("responsibleLawyerId").toInteger() == scope.user.id || row.value("createdBy").toInteger() == scope.user.id)
    return QStringLiteral("EDIT");
  return QStringLiteral("VIEW");
}

// Same order as caseAccess, except that any active assignment gives EDIT whatever its level. The
// assign route stores client assignments as EDIT anyway.
QString clientAccess(ServiceContext &ctx, const OfficeScope &scope, const QJsonObject &row) {
  if (scope.manager()) return QStringLiteral("MANAGE");
  if (row.value("responsibleUserId").toInteger() == scope.user.id || row.value("createdBy").toInteger() == scope.user.id)
    return QStringLiteral("EDIT");
  if (ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM record_members WHERE kind = 'client' AND record_id = ? AND user_id = ? AND is_active = 1"),
                       {row.value("id").toInteger(), scope.user.id}) > 0)
    return QStringLiteral("EDIT");
  return QStringLiteral("VIEW");
}

// Only VIEW is refused; both EDIT and MANAGE may write.
void requireWrite(const QString &access) {
  if (access == QLatin1String("VIEW"))
    throw api::forbidden(QStringLiteral("Bu kaydı değiştirme yetkiniz yok. Kaydın sorumlusu veya yöneticiler değiştirebilir."));
}

void requireManager(const OfficeScope &scope) {
  if (!scope.manager()) throw api::forbidden(QStringLiteral("Bu işlemi yalnız büro sahibi veya yönetici avukat yapabilir."));
}

// ---- JSON of records ---------------------------------------------------------------------------

QJsonObject clientJson(ServiceContext &ctx, const OfficeScope &scope, QJsonObject row, bool withAccess) {
  // The access level is worked out before createdBy is removed, because clientAccess reads
  // createdBy from the row.
  if (row.value("lawyer").toString().isEmpty()) row.insert("lawyer", QJsonValue::Null);
  if (withAccess) row.insert("accessLevel", clientAccess(ctx, scope, row));
  row.remove("createdBy");
  return row;
}

// Related clients of many cases in one query.
QHash<qint64, QJsonArray> clientsOfCases(ServiceContext &ctx, qint64 organizationId, const QList<qint64> &caseIds, bool all) {
  // Returns a map from case id to [{id, name}] of its clients.
  QHash<qint64, QJsonArray> out;
  // An empty id list returns at once, so the IN list below is never built empty.
  if (caseIds.isEmpty()) return out;
  // CROSS JOIN keeps SQLite starting from the asked cases instead of every client of the office.
  QString sql = QStringLiteral("SELECT cc.case_id, c.id, %1 AS name FROM case_clients cc CROSS JOIN clients c ON c.id = cc.client_id "
                               "WHERE c.organization_id = ?")
                    .arg(QLatin1String(kClientName));
  QVariantList values{organizationId};
  // With all set, no IN list is bound and every client link of the office comes back. This avoids
  // one parameter per case; entries for cases outside caseIds are simply never looked up.
  if (!all) {
    QStringList marks;
    for (qint64 id : caseIds) {
      marks << QStringLiteral("?");
      values << id;
    }
    sql += QStringLiteral(" AND cc.case_id IN (%1)").arg(marks.join(u','));
  }
  sql += QStringLiteral(" ORDER BY cc.case_id, c.id");
  for (const QJsonValue &v : ctx.store.rows(sql, values)) {
    const QJsonObject r = v.toObject();
    // The ORDER BY puts the lowest client id of each case first, and casesJson uses that client as
    // clientId and clientName.
    out[r.value("caseId").toInteger()].append(QJsonObject{{"id", r.value("id")}, {"name", r.value("name")}});
  }
  return out;
}

QJsonArray casesJson(ServiceContext &ctx, const OfficeScope &scope, const QJsonArray &rows, bool allOfOffice = false) {
  QList<qint64> ids;
  for (const QJsonValue &v : rows) ids << v.toObject().value("id").toInteger();
  // The whole-office query is used only for snapshot lists of more than 200 cases; smaller lists
  // bind their ids.
  const QHash<qint64, QJsonArray> related = clientsOfCases(ctx, scope.organizationId, ids, allOfOffice && ids.size() > 200);
  QHash<qint64, QString> assigned;
  // Assignments of a non-manager are loaded in one query for the whole list, instead of one query
  // per row as in caseAccess.
  if (!scope.manager()) {
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT record_id, access_level FROM record_members WHERE kind = 'case' AND user_id = ? AND is_active = 1"),
                                              {scope.user.id}))
      assigned.insert(v.toObject().value("recordId").toInteger(), v.toObject().value("accessLevel").toString());
  }
  QJsonArray out;
  for (const QJsonValue &v : rows) {
    QJsonObject row = v.toObject();
    const qint64 id = row.value("id").toInteger();
    if (row.value("lawyer").toString().isEmpty()) row.insert("lawyer", QJsonValue::Null);
    const QJsonArray clients = related.value(id);
    QJsonArray clientIds;
    for (const QJsonValue &c : clients) clientIds.append(c.toObject().value("id"));
    row.insert("clients", clients);
    row.insert("clientIds", clientIds);
    row.insert("clientId", clientIds.isEmpty() ? QJsonValue::Null : clientIds.first());
    row.insert("clientName", clients.isEmpty() ? QJsonValue::Null : clients.first().toObject().value("name"));
    // Applies the same rules as caseAccess, using the preloaded assignments.
    QString access = QStringLiteral("VIEW");
    if (scope.manager()) access = QStringLiteral("MANAGE");
    else if (assigned.value(id) == QLatin1String("EDIT") || row.value("responsibleLawyerId").toInteger() == scope.user.id ||
             row.value("createdBy").toInteger() == scope.user.id)
      access = QStringLiteral("EDIT");
    row.insert("accessLevel", access);
    // createdBy is removed only after the access check that reads it.
    row.remove("createdBy");
    out.append(row);
  }
  return out;
}

// A pending record the caller may not see gives the same empty result as a missing record or one
// of another office.
std::optional<QJsonObject> clientRow(ServiceContext &ctx, const OfficeScope &scope, qint64 id) {
  auto row = ctx.store.row(clientSelect() + QStringLiteral(" WHERE c.id = ? AND c.organization_id = ?"), {id, scope.organizationId});
  if (!row || !visibleTo(scope, *row)) return std::nullopt;
  return row;
}

std::optional<QJsonObject> caseRow(ServiceContext &ctx, const OfficeScope &scope, qint64 id) {
  auto row = ctx.store.row(QString::fromLatin1(kCaseSelect) + QStringLiteral(" WHERE k.id = ? AND k.organization_id = ?"), {id, scope.organizationId});
  if (!row || !visibleTo(scope, *row)) return std::nullopt;
  return row;
}

QJsonObject requireClient(ServiceContext &ctx, const OfficeScope &scope, qint64 id) {
  auto row = clientRow(ctx, scope, id);
  if (!row) throw api::notFound(QStringLiteral("Müvekkil bulunamadı."));
  return *row;
}

QJsonObject requireCase(ServiceContext &ctx, const OfficeScope &scope, qint64 id) {
  auto row = caseRow(ctx, scope, id);
  if (!row) throw api::notFound(QStringLiteral("Dava bulunamadı."));
  return *row;
}

// A single case goes through the list code so it has the same fields as list items.
QJsonObject caseOut(ServiceContext &ctx, const OfficeScope &scope, const QJsonObject &row) {
  return casesJson(ctx, scope, QJsonArray{row}).first().toObject();
}

// ---- search text and file-number keys -----------------------------------------------------------

void refreshCaseKeys(Store &store, qint64 caseId) {
  // Rewrites three derived columns. search_text is folded from number, court, type and the client
  // names. court_key is the folded court. number_key is the folded number with spaces removed, so
  // "2023 / 145" and "2023/145" get the same key. checkDuplicateNumber compares these keys.
  const auto k = store.row(QStringLiteral("SELECT case_number, court, case_type FROM cases WHERE id = ?"), {caseId});
  if (!k) return;
  QStringList names;
  for (const QJsonValue &v : store.rows(QStringLiteral("SELECT %1 AS name FROM case_clients cc JOIN clients c ON c.id = cc.client_id WHERE cc.case_id = ? ORDER BY c.id")
                                            .arg(QLatin1String(kClientName)),
                                        {caseId}))
    names << v.toObject().value("name").toString();
  const QString number = k->value("caseNumber").toString(), court = k->value("court").toString();
  store.exec(QStringLiteral("UPDATE cases SET search_text = ?, court_key = ?, number_key = ? WHERE id = ?"),
             {api::searchFold(QStringList{number, court, k->value("caseType").toString(), names.join(u' ')}.join(u' ')),
              api::searchFold(court), api::searchFold(number).remove(u' '), caseId});
}

// Folds name parts, email and phone into one search_text for the list's search filter. A missing
// client is skipped silently.
void refreshClientKeys(Store &store, qint64 clientId) {
  const auto c = store.row(QStringLiteral("SELECT first_name, last_name, company_name, native_name, email, phone FROM clients WHERE id = ?"), {clientId});
  if (!c) return;
  store.exec(QStringLiteral("UPDATE clients SET search_text = ? WHERE id = ?"),
             {api::searchFold(QStringList{c->value("firstName").toString(), c->value("lastName").toString(), c->value("companyName").toString(),
                                          c->value("nativeName").toString(), c->value("email").toString(), c->value("phone").toString()}
                                  .join(u' ')),
              clientId});
}

// ---- validation of write bodies -----------------------------------------------------------------

// Text of a body field: nothing when absent; null and "" become an empty value.
std::optional<QString> optionalText(const QJsonObject &body, const QString &name, const QString &label) {
  // Returns nullopt when the field is absent. A present field goes through api::textField as not
  // required, and more than 300 characters gives a 400.
  if (!body.contains(name)) return std::nullopt;
  const QString t = api::textField(body, name, false, label);
  if (t.size() > kMaxText) throw validation(QStringLiteral("%1 en fazla %2 karakter olabilir.").arg(label).arg(kMaxText));
  return t;
}

QVariant nullIfEmpty(const QString &t) { return t.isEmpty() ? QVariant() : QVariant(t); }

// A stored value read back from a row, bound again as it was (integers stay integers).
QVariant sqlValue(const QJsonValue &v) {
  if (v.isNull() || v.isUndefined()) return QVariant();
  if (v.isDouble()) return QVariant(v.toInteger());
  return QVariant(v.toString());
}

// An empty value clears the number. Otherwise the regex needs "+", a digit 1–9, then 9 to 14 more
// digits, with no spaces: "+905551234567" passes and "05551234567" fails.
QString checkedPhone(const QString &text) {
  if (text.isEmpty()) return {};
  static const QRegularExpression e164(QStringLiteral("^\\+[1-9][0-9]{9,14}$"));
  if (!e164.match(text).hasMatch())
    throw validation(QStringLiteral("Geçerli bir telefon numarası girin (örnek: +90 555 123 45 67)."));
  return text;
}

QString checkedEmail(const QString &text) {
  if (text.isEmpty()) return {};
  const QString e = text.toLower();
  static const QRegularExpression shape(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
  if (e.size() > 254 || !shape.match(e).hasMatch()) throw validation(QStringLiteral("Geçerli bir e-posta adresi girin."));
  return e;
}

// present tells an absent field (keep the old value) from a JSON null (clear it); both return
// nullopt.
std::optional<qint64> optionalUserId(const QJsonObject &body, const QString &name, bool *present) {
  *present = body.contains(name);
  if (!*present) return std::nullopt;
  const QJsonValue v = body.value(name);
  if (v.isNull()) return std::nullopt;
  const double d = v.toDouble(-1);
  // Only a JSON number that is a whole value from 1 up to 2^53−1 is accepted. "5" as a string
  // fails, and so do 5.5 and 0.
  if (!v.isDouble() || d < 1 || d != std::floor(d) || d > 9007199254740991.0) throw validation(QStringLiteral("Geçersiz kullanıcı numarası."));
  return qint64(d);
}

// A responsible person must be an active lawyer or manager of the office.
void checkResponsible(ServiceContext &ctx, const OfficeScope &scope, qint64 userId) {
  // Only active memberships with an active flag count, and the role must be one of the three
  // lawyer roles below.
  const auto m = ctx.store.row(QStringLiteral("SELECT role_key FROM memberships WHERE organization_id = ? AND user_id = ? AND status = 'active' AND is_active = 1"),
                               {scope.organizationId, userId});
  static const QStringList lawyers{"owner", "managing_lawyer", "lawyer"};
  if (!m || !lawyers.contains(m->value("roleKey").toString()))
    throw validation(QStringLiteral("Sorumlu olarak bürodaki etkin bir avukat seçilmelidir."));
}

// Absent or null means nothing was chosen. A non-object, or a non-boolean value for one of the
// channels, gives a 400. A missing channel counts as off: {"EMAIL":true} gives EMAIL on, SMS off
// and WHATSAPP off.
std::optional<QJsonObject> channelChoice(const QJsonObject &body) {
  if (!body.contains("notificationChannels") || body.value("notificationChannels").isNull()) return std::nullopt;
  const QJsonObject o = body.value("notificationChannels").toObject();
  if (!body.value("notificationChannels").isObject()) throw validation(QStringLiteral("Bildirim kanalları okunamadı."));
  QJsonObject out;
  for (const QString &ch : kChannels) {
    if (o.contains(ch) && !o.value(ch).isBool()) throw validation(QStringLiteral("Bildirim kanalları okunamadı."));
    out.insert(ch, o.value(ch).toBool(false));
  }
  return out;
}

// ---- notification preferences ---------------------------------------------------------------------

QJsonObject defaultPreferences() {
  // Used when a client has no stored row; every channel is on for every topic and there are no
  // overrides.
  QJsonObject defaults;
  for (const QString &t : kTopics) defaults.insert(t, QJsonObject{{"EMAIL", true}, {"SMS", true}, {"WHATSAPP", true}});
  return QJsonObject{{"emailEligible", true}, {"smsEligible", true}, {"whatsappEligible", true}, {"topicDefaults", defaults}, {"overrides", QJsonArray{}}};
}

// The same channel choice becomes the default for every topic, and also sets the three channel
// switches.
QJsonObject preferencesFromChoice(const QJsonObject &choice) {
  QJsonObject defaults;
  for (const QString &t : kTopics) defaults.insert(t, choice);
  return QJsonObject{{"emailEligible", choice.value("EMAIL").toBool()},
                     {"smsEligible", choice.value("SMS").toBool()},
                     {"whatsappEligible", choice.value("WHATSAPP").toBool()},
                     {"topicDefaults", defaults},
                     {"overrides", QJsonArray{}}};
}

// One row per client, thanks to the primary key on client_id; a second save replaces the payload.
void storePreferences(ServiceContext &ctx, qint64 clientId, const QJsonObject &prefs) {
  ctx.store.exec(QStringLiteral("INSERT INTO client_preferences (client_id, payload, updated_at) VALUES (?, ?, ?) "
                                "ON CONFLICT (client_id) DO UPDATE SET payload = excluded.payload, updated_at = excluded.updated_at"),
                 {clientId, QString::fromUtf8(QJsonDocument(prefs).toJson(QJsonDocument::Compact)), nowIso(ctx)});
}

// A stored payload replaces the defaults as a whole, and clientId and channelEligibility are then
// added on top.
QJsonObject preferencesOut(ServiceContext &ctx, const QJsonObject &client) {
  const qint64 id = client.value("id").toInteger();
  QJsonObject prefs = defaultPreferences();
  if (const auto stored = ctx.store.row(QStringLiteral("SELECT payload FROM client_preferences WHERE client_id = ?"), {id}))
    prefs = QJsonDocument::fromJson(stored->value("payload").toString().toUtf8()).object();
  prefs.insert("clientId", id);
  // A channel the client switched off cannot be chosen for an operation; one that only lacks
  // contact data can, since its notifications then wait for the contact.
  const bool hasEmail = !client.value("email").toString().isEmpty();
  const bool hasPhone = !client.value("phone").toString().isEmpty();
  // WhatsApp counts as reachable with either the plain phone or the WhatsApp number.
  const bool hasWhatsapp = hasPhone || !client.value("whatsappPhone").toString().isEmpty();
  QJsonArray eligibility;
  const std::pair<QString, std::pair<QString, bool>> rows[] = {{"EMAIL", {"emailEligible", hasEmail}},
                                                               {"SMS", {"smsEligible", hasPhone}},
                                                               {"WHATSAPP", {"whatsappEligible", hasWhatsapp}}};
  for (const auto &[channel, pair] : rows) {
    // A switch missing from the stored payload counts as on. For example, SMS on with no phone
    // gives selectable true plus the message about waiting for contact data.
    const bool on = prefs.value(pair.first).toBool(true);
    QString message;
    if (!on) message = QStringLiteral("Müvekkil bu kanaldan bildirim almak istemiyor.");
    else if (!pair.second) message = QStringLiteral("İletişim bilgisi eklendiğinde bekleyen bildirimler bu kanaldan gönderilir.");
    eligibility.append(QJsonObject{{"channel", channel}, {"selectable", on}, {"message", message.isEmpty() ? QJsonValue::Null : QJsonValue(message)}});
  }
  prefs.insert("channelEligibility", eligibility);
  return prefs;
}

// The three switches must be JSON booleans. A topicDefaults that is missing or not an object gives
// no defaults, and an unknown topic key is rejected.
QJsonObject readPreferencesBody(const QJsonObject &body) {
  QJsonObject out;
  for (const char *k : {"emailEligible", "smsEligible", "whatsappEligible"}) {
    if (!body.value(k).isBool()) throw validation(QStringLiteral("Kanal anahtarları açık veya kapalı olmalıdır."));
    out.insert(k, body.value(k).toBool());
  }
  const QJsonObject defaults = body.value("topicDefaults").toObject();
  QJsonObject cleanDefaults;
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    if (!kTopics.contains(it.key())) throw validation(QStringLiteral("Bilinmeyen bildirim konusu."));
    QJsonObject row;
    const QJsonObject src = it.value().toObject();
    // A channel that is missing or not a boolean in a topic's defaults is stored as on.
    for (const QString &ch : kChannels) row.insert(ch, src.value(ch).toBool(true));
    cleanDefaults.insert(it.key(), row);
  }
  QJsonArray overrides;
  for (const QJsonValue &v : body.value("overrides").toArray()) {
    const QJsonObject o = v.toObject();
    // Each override must name a known topic and channel and carry a boolean enabled; only those
    // three keys are kept.
    if (!kTopics.contains(o.value("topic").toString()) || !kChannels.contains(o.value("channel").toString()) || !o.value("enabled").isBool())
      throw validation(QStringLiteral("Bildirim istisnası okunamadı."));
    overrides.append(QJsonObject{{"topic", o.value("topic")}, {"channel", o.value("channel")}, {"enabled", o.value("enabled")}});
  }
  out.insert("topicDefaults", cleanDefaults);
  out.insert("overrides", overrides);
  return out;
}

// ---- clients ---------------------------------------------------------------------------------

struct ClientFields {
  // nullopt means the field was not in the body. An empty value means it was sent empty and will
  // be cleared.
  std::optional<QString> firstName, lastName, companyName, nativeName, status, language, channel, phone, whatsapp, email;
  bool responsiblePresent = false;
  std::optional<qint64> responsible;
  std::optional<QJsonObject> channels;
};

// Fields are checked in body order, and the first invalid one throws. Phone, WhatsApp and email
// values are replaced by their checked form.
ClientFields readClientBody(const QJsonObject &body) {
  ClientFields f;
  f.firstName = optionalText(body, "firstName", QStringLiteral("Ad"));
  f.lastName = optionalText(body, "lastName", QStringLiteral("Soyad"));
  f.companyName = optionalText(body, "companyName", QStringLiteral("Şirket / kurum adı"));
  f.nativeName = optionalText(body, "nativeName", QStringLiteral("Özgün ad"));
  f.status = optionalText(body, "status", QStringLiteral("Durum"));
  if (f.status && !kClientFormStatuses.contains(*f.status)) throw validation(QStringLiteral("Geçersiz müvekkil durumu."));
  f.language = optionalText(body, "preferredLanguage", QStringLiteral("Dil"));
  if (f.language && !kLanguages.contains(*f.language)) throw validation(QStringLiteral("Geçersiz dil."));
  f.channel = optionalText(body, "preferredChannel", QStringLiteral("Kanal"));
  if (f.channel && !kChannels.contains(*f.channel)) throw validation(QStringLiteral("Geçersiz iletişim kanalı."));
  f.phone = optionalText(body, "phone", QStringLiteral("Telefon"));
  if (f.phone) f.phone = checkedPhone(*f.phone);
  f.whatsapp = optionalText(body, "whatsappPhone", QStringLiteral("WhatsApp telefonu"));
  if (f.whatsapp) f.whatsapp = checkedPhone(*f.whatsapp);
  f.email = optionalText(body, "email", QStringLiteral("E-posta"));
  if (f.email) f.email = checkedEmail(*f.email);
  f.responsible = optionalUserId(body, "responsibleUserId", &f.responsiblePresent);
  f.channels = channelChoice(body);
  return f;
}

HttpResponse createClient(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = ctx.requireOffice(request);
  scope.require(QStringLiteral("NORVAK_CLIENTS_CREATE"));
  const ClientFields f = readClientBody(api::bodyObject(request));
  const QString first = f.firstName.value_or(QString()), last = f.lastName.value_or(QString()), company = f.companyName.value_or(QString());
  // A new client needs either a non-blank first and last name together or a company name.
  if ((first + last).trimmed().isEmpty() && company.isEmpty())
    throw validation(QStringLiteral("Ad soyad veya şirket / kurum adından en az birini yazın."));
  // A lawyer's new client is assigned to that lawyer and waits for a manager's decision.
  const bool pending = !scope.manager();
  // A lawyer's record is always assigned to that lawyer, whatever responsibleUserId says. A
  // manager may name a checked lawyer; with none given, 0 is stored as NULL.
  qint64 responsible = 0;
  if (pending) responsible = scope.user.id;
  else if (f.responsible) {
    checkResponsible(ctx, scope, *f.responsible);
    responsible = *f.responsible;
  }
  const QString now = nowIso(ctx);
  // The row, its search keys, the optional preferences and the timeline and activity entry are
  // written in one transaction, so a failure in any of them leaves no client behind.
  const qint64 id = ctx.store.transaction([&] {
    const qint64 id = ctx.store.insert(QStringLiteral(
        "INSERT INTO clients (organization_id, first_name, last_name, company_name, native_name, status, phone, whatsapp_phone, email, "
        "preferred_language, preferred_channel, approval_status, responsible_user_id, created_by, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {scope.organizationId, nullIfEmpty(first), nullIfEmpty(last), nullIfEmpty(company), nullIfEmpty(f.nativeName.value_or(QString())),
         f.status.value_or(QStringLiteral("ACTIVE")), nullIfEmpty(f.phone.value_or(QString())), nullIfEmpty(f.whatsapp.value_or(QString())),
         nullIfEmpty(f.email.value_or(QString())), f.language.value_or(QStringLiteral("tr-TR")), f.channel.value_or(QStringLiteral("EMAIL")),
         pending ? QStringLiteral("PENDING") : QStringLiteral("APPROVED"), responsible ? QVariant(responsible) : QVariant(), scope.user.id, now, now});
    refreshClientKeys(ctx.store, id);
    if (f.channels) storePreferences(ctx, id, preferencesFromChoice(*f.channels));
    addTimeline(ctx, scope, Kind::Client, id, QStringLiteral("Müvekkil oluşturuldu"),
                pending ? QStringLiteral("Kayıt yönetici onayı bekliyor.") : QString());
    return id;
  });
  // The new client is read back through requireClient, so the reply has the same shape as GET; the
  // status is 201.
  return api::ok(clientJson(ctx, scope, requireClient(ctx, scope, id), true), QStringLiteral("Müvekkil oluşturuldu."), 201);
}

HttpResponse updateClient(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = ctx.requireOffice(request);
  scope.require(QStringLiteral("NORVAK_CLIENTS_UPDATE"));
  const qint64 id = api::idParam(request);
  const QJsonObject current = requireClient(ctx, scope, id);
  requireWrite(clientAccess(ctx, scope, current));
  const ClientFields f = readClientBody(api::bodyObject(request));
  const bool archived = current.value("status").toString() == QLatin1String("ARCHIVED");
  // Fixing a typo must not bring an archived client back.
  if (archived && f.status)
    throw ApiError(409, QStringLiteral("Arşivlenmiş müvekkilin durumu düzenlenerek değiştirilemez."), QStringLiteral("RECORD_ARCHIVED"));
  // Uses the sent value if there is one, otherwise the stored value. A sent "" therefore clears
  // the field through nullIfEmpty.
  auto merged = [&](const std::optional<QString> &v, const char *key) { return v ? *v : current.value(key).toString(); };
  const QString first = merged(f.firstName, "firstName"), last = merged(f.lastName, "lastName"), company = merged(f.companyName, "companyName");
  // The name rule is checked only when a name field was sent, on the merged values. For example,
  // sending lastName "" to a client with only a last name fails.
  if ((f.firstName || f.lastName || f.companyName) && (first + last).trimmed().isEmpty() && company.isEmpty())
    throw validation(QStringLiteral("Ad soyad veya şirket / kurum adından en az birini yazın."));
  const qint64 oldResponsible = current.value("responsibleUserId").toInteger();
  // The stored NULL reads as 0. Sending null for a client that has a responsible lawyer is a
  // change; sending the current id is not, and needs no manager.
  const bool responsibleChanges = f.responsiblePresent && f.responsible.value_or(0) != oldResponsible;
  if (responsibleChanges) {
    requireManager(scope);
    if (f.responsible) checkResponsible(ctx, scope, *f.responsible);
  }
  // Renames also refresh the search text of every linked case.
  const bool namesChange = f.firstName || f.lastName || f.companyName;
  ctx.store.transaction([&] {
    ctx.store.exec(QStringLiteral(
        "UPDATE clients SET first_name = ?, last_name = ?, company_name = ?, native_name = ?, status = ?, phone = ?, whatsapp_phone = ?, email = ?, "
        "preferred_language = ?, preferred_channel = ?, responsible_user_id = ?, updated_at = ? WHERE id = ?"),
        {nullIfEmpty(first), nullIfEmpty(last), nullIfEmpty(company), nullIfEmpty(merged(f.nativeName, "nativeName")),
         merged(f.status, "status"), nullIfEmpty(merged(f.phone, "phone")), nullIfEmpty(merged(f.whatsapp, "whatsappPhone")),
         nullIfEmpty(merged(f.email, "email")), merged(f.language, "preferredLanguage"), merged(f.channel, "preferredChannel"),
         f.responsiblePresent ? (f.responsible ? QVariant(*f.responsible) : QVariant()) : sqlValue(current.value("responsibleUserId")),
         nowIso(ctx), id});
    refreshClientKeys(ctx.store, id);
    // A renamed client is found under the new name in its cases too.
    if (namesChange)
      for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT case_id FROM case_clients WHERE client_id = ?"), {id}))
        refreshCaseKeys(ctx.store, v.toObject().value("caseId").toInteger());
    if (f.channels) storePreferences(ctx, id, preferencesFromChoice(*f.channels));
    if (responsibleChanges)
      addTimeline(ctx, scope, Kind::Client, id, QStringLiteral("Sorumlu avukat değişti"),
                  f.responsible ? userDisplayName(ctx, *f.responsible) : QStringLiteral("Sorumlu kaldırıldı"));
    // A change of responsible lawyer alone gives just the "responsible changed" entry; any other
    // sent field adds the general update entry.
    const bool otherFields = f.firstName || f.lastName || f.companyName || f.nativeName || f.status || f.language || f.channel ||
                             f.phone || f.whatsapp || f.email || f.channels;
    if (otherFields) addTimeline(ctx, scope, Kind::Client, id, QStringLiteral("Müvekkil bilgileri güncellendi"));
  });
  return api::ok(clientJson(ctx, scope, requireClient(ctx, scope, id), true), QStringLiteral("Müvekkil güncellendi."));
}

// ---- cases -------------------------------------------------------------------------------------

std::optional<QString> optionalInstant(const QJsonObject &body, const QString &name, const QString &label, bool *present) {
  *present = body.contains(name);
  // present is true even for null or blank, which callers read as "clear the date". A value must
  // parse as ISO 8601 and is stored in api::isoUtc form.
  if (!*present || body.value(name).isNull()) return std::nullopt;
  const QString t = body.value(name).toString().trimmed();
  if (t.isEmpty()) return std::nullopt;
  const QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
  if (!d.isValid()) throw validation(QStringLiteral("%1 okunamadı.").arg(label));
  return api::isoUtc(d);
}

// Two cases cannot share a file number in the same court.
void checkDuplicateNumber(ServiceContext &ctx, const OfficeScope &scope, const QString &court, const QString &number, qint64 selfId) {
  // Compares the folded keys, so spacing differences do not slip past. The match covers pending
  // and archived cases of anyone in the office. selfId excludes the case being edited; 0 is passed
  // on create.
  const auto other = ctx.store.row(QStringLiteral(
      "SELECT id, status, approval_status, created_by FROM cases WHERE organization_id = ? AND court_key = ? AND number_key = ? AND id <> ? ORDER BY id LIMIT 1"),
      {scope.organizationId, api::searchFold(court), api::searchFold(number).remove(u' '), selfId});
  if (!other) return;
  const bool archived = other->value("status").toString() == QLatin1String("ARCHIVED");
  const QString code = archived ? QStringLiteral("NORVAK_CASE_NUMBER_ARCHIVED") : QStringLiteral("NORVAK_CASE_NUMBER_TAKEN");
  ApiError error(409,
                 archived ? QStringLiteral("Bu mahkemede aynı esas numarasıyla arşivlenmiş bir dava var. Yeni kayıt açmak yerine arşivdeki davayı geri alın.")
                          : QStringLiteral("Bu mahkemede aynı esas numarasıyla dava zaten kayıtlı."),
                 code);
  error.error.insert("code", code);
  // The other case's id only for someone who may see it.
  if (visibleTo(scope, *other)) error.error.insert("caseId", other->value("id").toInteger());
  throw error;
}

// Needs a non-empty array. Ids may be numbers or numeric strings ("12" gives 12). Each id must be
// a client the caller can see in this office, and duplicates are dropped while keeping the first
// order.
QList<qint64> readClientIds(ServiceContext &ctx, const OfficeScope &scope, const QJsonObject &body) {
  const QJsonValue v = body.value("clientIds");
  if (!v.isArray() || v.toArray().isEmpty()) throw validation(QStringLiteral("En az bir müvekkil seçin."));
  QList<qint64> ids;
  for (const QJsonValue &e : v.toArray()) {
    const double d = e.isString() ? e.toString().toDouble() : e.toDouble(-1);
    if (d < 1 || d != std::floor(d) || d > 9007199254740991.0) throw validation(QStringLiteral("Geçersiz müvekkil numarası."));
    const qint64 id = qint64(d);
    if (!clientRow(ctx, scope, id)) throw validation(QStringLiteral("Seçilen müvekkil bu büroda bulunamadı."));
    if (!ids.contains(id)) ids << id;
  }
  return ids;
}

struct CaseFields {
  std::optional<QString> court, number, type, decision, status;
  bool openedPresent = false, closedPresent = false, responsiblePresent = false;
  std::optional<QString> openedAt, closedAt;
  std::optional<qint64> responsible;
  std::optional<QList<qint64>> clientIds;
};

CaseFields readCaseBody(ServiceContext &ctx, const OfficeScope &scope, const QJsonObject &body, bool create) {
  CaseFields f;
  // Accepts either key, the primary one first: "number" is read when "caseNumber" is absent. On
  // create a missing field is an error. On update it means no change, but sending the field empty
  // is still an error.
  auto required = [&](const char *primary, const char *alternative, const QString &label) -> std::optional<QString> {
    const char *key = body.contains(primary) ? primary : (body.contains(alternative) ? alternative : primary);
    if (!body.contains(key)) {
      if (create) throw validation(QStringLiteral("%1 alanı zorunludur.").arg(label));
      return std::nullopt;
    }
    const auto t = optionalText(body, key, label);
    if (!t || t->isEmpty()) throw validation(QStringLiteral("%1 alanı zorunludur.").arg(label));
    return t;
  };
  f.court = required("court", "court", QStringLiteral("Mahkeme"));
  f.number = required("caseNumber", "number", QStringLiteral("Dosya numarası"));
  f.type = required("caseType", "type", QStringLiteral("Dava türü"));
  f.decision = optionalText(body, "decisionNumber", QStringLiteral("Karar numarası"));
  f.status = optionalText(body, "status", QStringLiteral("Durum"));
  if (f.status && !kCaseFormStatuses.contains(*f.status)) throw validation(QStringLiteral("Geçersiz dava durumu."));
  f.openedAt = optionalInstant(body, "openedAt", QStringLiteral("Açılış tarihi"), &f.openedPresent);
  f.closedAt = optionalInstant(body, "closedAt", QStringLiteral("Kapanış tarihi"), &f.closedPresent);
  f.responsible = optionalUserId(body, "responsibleLawyerId", &f.responsiblePresent);
  // Client ids are required on create; on update they are read only when sent, and then they
  // replace the whole list.
  if (body.contains("clientIds") || create) f.clientIds = readClientIds(ctx, scope, body);
  channelChoice(body);  // checked; the office's notification rules decide what is sent
  return f;
}

void checkDates(const std::optional<QString> &opened, const std::optional<QString> &closed) {
  // Checked only when both dates exist. A closing date earlier than the opening date gives a 400.
  if (opened && closed && QDateTime::fromString(*closed, Qt::ISODateWithMs) < QDateTime::fromString(*opened, Qt::ISODateWithMs))
    throw validation(QStringLiteral("Dava kapanış tarihi açılış tarihinden önce olamaz."));
}

// Replaces all links of the case. Callers run it inside their transaction and refresh the case
// keys afterwards.
void setCaseClients(ServiceContext &ctx, qint64 caseId, const QList<qint64> &ids) {
  ctx.store.exec(QStringLiteral("DELETE FROM case_clients WHERE case_id = ?"), {caseId});
  for (qint64 c : ids) ctx.store.exec(QStringLiteral("INSERT INTO case_clients (case_id, client_id) VALUES (?, ?)"), {caseId, c});
}

HttpResponse createCase(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = ctx.requireOffice(request);
  scope.require(QStringLiteral("NORVAK_CASES_CREATE"));
  const CaseFields f = readCaseBody(ctx, scope, api::bodyObject(request), true);
  checkDates(f.openedAt, f.closedAt);
  // The duplicate check runs before anything is written, and applies to lawyers and managers
  // alike.
  checkDuplicateNumber(ctx, scope, *f.court, *f.number, 0);
  // As with clients, a lawyer's new case is pending and assigned to that lawyer.
  const bool pending = !scope.manager();
  qint64 responsible = 0;
  if (pending) responsible = scope.user.id;
  else if (f.responsible) {
    checkResponsible(ctx, scope, *f.responsible);
    responsible = *f.responsible;
  }
  const QString now = nowIso(ctx);
  const qint64 id = ctx.store.transaction([&] {
    const qint64 id = ctx.store.insert(QStringLiteral(
        "INSERT INTO cases (organization_id, case_number, court, case_type, status, decision_number, opened_at, closed_at, "
        "responsible_lawyer_id, approval_status, created_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {scope.organizationId, *f.number, *f.court, *f.type, f.status.value_or(QStringLiteral("ACTIVE")), nullIfEmpty(f.decision.value_or(QString())),
         f.openedAt ? QVariant(*f.openedAt) : QVariant(), f.closedAt ? QVariant(*f.closedAt) : QVariant(),
         responsible ? QVariant(responsible) : QVariant(), pending ? QStringLiteral("PENDING") : QStringLiteral("APPROVED"), scope.user.id, now, now});
    setCaseClients(ctx, id, *f.clientIds);
    refreshCaseKeys(ctx.store, id);
    addTimeline(ctx, scope, Kind::Case, id, QStringLiteral("Dava oluşturuldu"), pending ? QStringLiteral("Kayıt yönetici onayı bekliyor.") : QString());
    return id;
  });
  return api::ok(caseOut(ctx, scope, requireCase(ctx, scope, id)), QStringLiteral("Dava oluşturuldu."), 201);
}

HttpResponse updateCase(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = ctx.requireOffice(request);
  scope.require(QStringLiteral("NORVAK_CASES_UPDATE"));
  const qint64 id = api::idParam(request);
  const QJsonObject current = requireCase(ctx, scope, id);
  requireWrite(caseAccess(ctx, scope, current));
  const CaseFields f = readCaseBody(ctx, scope, api::bodyObject(request), false);
  if (current.value("status").toString() == QLatin1String("ARCHIVED") && f.status)
    throw ApiError(409, QStringLiteral("Arşivlenmiş dava düzenlenerek etkinleştirilemez; arşivden geri alma yöneticilere açıktır."),
                   QStringLiteral("RECORD_ARCHIVED"));
  // Court and number are merged with the stored values so the duplicate check sees the full pair
  // after the edit.
  const QString court = f.court.value_or(current.value("court").toString());
  const QString number = f.number.value_or(current.value("caseNumber").toString());
  // A date sent as null or blank clears it; an absent date keeps the stored value. Both merged
  // dates are then checked together.
  const std::optional<QString> opened = f.openedPresent ? f.openedAt : (current.value("openedAt").isNull() ? std::nullopt : std::optional(current.value("openedAt").toString()));
  const std::optional<QString> closed = f.closedPresent ? f.closedAt : (current.value("closedAt").isNull() ? std::nullopt : std::optional(current.value("closedAt").toString()));
  checkDates(opened, closed);
  // The duplicate check runs only when the court or the number is sent, and it skips this case's
  // own id.
  if (f.court || f.number) checkDuplicateNumber(ctx, scope, court, number, id);
  const qint64 oldResponsible = current.value("responsibleLawyerId").toInteger();
  const bool responsibleChanges = f.responsiblePresent && f.responsible.value_or(0) != oldResponsible;
  if (responsibleChanges) {
    requireManager(scope);
    if (f.responsible) checkResponsible(ctx, scope, *f.responsible);
  }
  ctx.store.transaction([&] {
    ctx.store.exec(QStringLiteral(
        "UPDATE cases SET case_number = ?, court = ?, case_type = ?, status = ?, decision_number = ?, opened_at = ?, closed_at = ?, "
        "responsible_lawyer_id = ?, updated_at = ? WHERE id = ?"),
        {number, court, f.type.value_or(current.value("caseType").toString()), f.status.value_or(current.value("status").toString()),
         f.decision ? nullIfEmpty(*f.decision) : sqlValue(current.value("decisionNumber")), opened ? QVariant(*opened) : QVariant(),
         closed ? QVariant(*closed) : QVariant(),
         f.responsiblePresent ? (f.responsible ? QVariant(*f.responsible) : QVariant()) : sqlValue(current.value("responsibleLawyerId")),
         nowIso(ctx), id});
    // Links are replaced only when clientIds was sent. The keys are always refreshed, since the
    // number, court or type may have changed.
    if (f.clientIds) setCaseClients(ctx, id, *f.clientIds);
    refreshCaseKeys(ctx.store, id);
    if (responsibleChanges)
      addTimeline(ctx, scope, Kind::Case, id, QStringLiteral("Sorumlu avukat değişti"),
                  f.responsible ? userDisplayName(ctx, *f.responsible) : QStringLiteral("Sorumlu kaldırıldı"));
    if (f.court || f.number || f.type || f.decision || f.status || f.openedPresent || f.closedPresent || f.clientIds)
      addTimeline(ctx, scope, Kind::Case, id, QStringLiteral("Dava bilgileri güncellendi"));
  });
  return api::ok(caseOut(ctx, scope, requireCase(ctx, scope, id)), QStringLiteral("Dava güncellendi."));
}

// ---- assignments -----------------------------------------------------------------------------

QJsonArray membersOf(ServiceContext &ctx, Kind kind, qint64 id) {
  // Lists active assignments only. The access level is included only for cases, since client
  // assignments carry no meaningful level.
  QJsonArray out;
  for (const QJsonValue &v : ctx.store.rows(QStringLiteral(
           "SELECT rm.id, rm.user_id, rm.access_level, rm.is_active, u.name, u.surname, u.email FROM record_members rm "
           "JOIN users u ON u.id = rm.user_id WHERE rm.kind = ? AND rm.record_id = ? AND rm.is_active = 1 ORDER BY rm.id"),
           {kindKey(kind), id})) {
    const QJsonObject r = v.toObject();
    const QString name = (r.value("name").toString() + u' ' + r.value("surname").toString()).trimmed();
    QJsonObject m{{"id", r.value("id")},
                  {"userId", r.value("userId")},
                  {"isActive", true},
                  {"userName", name.isEmpty() ? QJsonValue::Null : QJsonValue(name)},
                  {"userEmail", r.value("email")},
                  {"user", QJsonObject{{"id", r.value("userId")}, {"name", r.value("name")}, {"surname", r.value("surname")}, {"email", r.value("email")}}}};
    if (kind == Kind::Case) m.insert("accessLevel", r.value("accessLevel"));
    out.append(m);
  }
  return out;
}

void registerAssignmentRoutes(Router &router, ServiceContext &ctx, Kind kind) {
  const QString base = kind == Kind::Client ? QStringLiteral("/norvak/clients/{id}") : QStringLiteral("/norvak/cases/{id}");
  const QString read = kind == Kind::Client ? QStringLiteral("NORVAK_CLIENTS_READ") : QStringLiteral("NORVAK_CASES_READ");
  const QString update = kind == Kind::Client ? QStringLiteral("NORVAK_CLIENTS_UPDATE") : QStringLiteral("NORVAK_CASES_UPDATE");
  // Only checks that the record exists and is visible, throwing 404 otherwise; the row itself is
  // not used.
  auto requireRecord = [&ctx, kind](const OfficeScope &scope, qint64 id) {
    if (kind == Kind::Client) requireClient(ctx, scope, id);
    else requireCase(ctx, scope, id);
  };
  router.get(base + QStringLiteral("/members"), [&ctx, kind, read, requireRecord](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(read);
    const qint64 id = api::idParam(request);
    requireRecord(scope, id);
    return api::ok(membersOf(ctx, kind, id));
  });
  auto assign = [&ctx, kind, update, requireRecord](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(update);
    requireManager(scope);
    const qint64 id = api::idParam(request);
    requireRecord(scope, id);
    const QJsonObject body = api::bodyObject(request);
    bool present = false;
    const auto userId = optionalUserId(body, "userId", &present);
    // A missing or null userId is refused here, since optionalUserId returns nullopt for both.
    if (!userId) throw validation(QStringLiteral("Atanacak kullanıcıyı seçin."));
    if (body.contains("isActive") && !body.value("isActive").isBool()) throw validation(QStringLiteral("Atama durumu okunamadı."));
    // isActive defaults to true. Sending false keeps the row but switches it off, and it then no
    // longer counts in the access checks.
    const bool active = body.value("isActive").toBool(true);
    // Client assignments are always stored as EDIT. Case assignments default to VIEW and accept
    // only VIEW or EDIT.
    QString level = QStringLiteral("EDIT");
    if (kind == Kind::Case) {
      level = body.value("accessLevel").toString(QStringLiteral("VIEW"));
      if (level != QLatin1String("VIEW") && level != QLatin1String("EDIT")) throw validation(QStringLiteral("Geçersiz erişim düzeyi."));
    }
    // Any active member of the office can be assigned, not only lawyers.
    const auto membership = ctx.store.row(QStringLiteral("SELECT role_key FROM memberships WHERE organization_id = ? AND user_id = ? AND status = 'active' AND is_active = 1"),
                                          {scope.organizationId, *userId});
    if (!membership) throw validation(QStringLiteral("Kullanıcı bu büronun etkin bir üyesi değil."));
    ctx.store.transaction([&] {
      // The UNIQUE (kind, record_id, user_id) lets a second assignment of the same user update the
      // level and the active state instead of adding a row.
      ctx.store.exec(QStringLiteral("INSERT INTO record_members (organization_id, kind, record_id, user_id, access_level, is_active, created_at) "
                                    "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (kind, record_id, user_id) DO UPDATE SET "
                                    "access_level = excluded.access_level, is_active = excluded.is_active"),
                     {scope.organizationId, kindKey(kind), id, *userId, level, active ? 1 : 0, nowIso(ctx)});
      addTimeline(ctx, scope, kind, id, active ? QStringLiteral("Kullanıcı atandı") : QStringLiteral("Atama kaldırıldı"), userDisplayName(ctx, *userId));
    });
    return api::ok(membersOf(ctx, kind, id), QStringLiteral("Atama kaydedildi."));
  };
  // Clients take assignments with PUT and cases with POST on the same path.
  if (kind == Kind::Client) router.put(base + QStringLiteral("/members"), assign);
  else router.post(base + QStringLiteral("/members"), assign);
  router.del(base + QStringLiteral("/members/{memberId}"), [&ctx, kind, update, requireRecord](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(update);
    requireManager(scope);
    const qint64 id = api::idParam(request);
    requireRecord(scope, id);
    const qint64 memberId = api::idParam(request, QStringLiteral("memberId"));
    // The member id must belong to this record and kind, so one record's route cannot remove
    // another record's assignment.
    const auto m = ctx.store.row(QStringLiteral("SELECT user_id FROM record_members WHERE id = ? AND kind = ? AND record_id = ?"), {memberId, kindKey(kind), id});
    if (!m) throw api::notFound(QStringLiteral("Atama bulunamadı."));
    ctx.store.transaction([&] {
      // Unlike isActive false, this removes the row completely.
      ctx.store.exec(QStringLiteral("DELETE FROM record_members WHERE id = ?"), {memberId});
      addTimeline(ctx, scope, kind, id, QStringLiteral("Atama kaldırıldı"), userDisplayName(ctx, m->value("userId").toInteger()));
    });
    return api::done(QStringLiteral("Atama kaldırıldı."));
  });
  router.get(base + QStringLiteral("/timeline"), [&ctx, kind, read, requireRecord](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(read);
    const qint64 id = api::idParam(request);
    requireRecord(scope, id);
    QJsonArray out;
    // Returns the newest 200 entries; id breaks ties between entries with the same time.
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT id, title, description, occurred_at FROM record_timeline "
                                                             "WHERE organization_id = ? AND kind = ? AND record_id = ? ORDER BY occurred_at DESC, id DESC LIMIT 200"),
                                              {scope.organizationId, kindKey(kind), id}))
      out.append(v);
    return api::ok(out);
  });
}

// tail must hold the ORDER BY and any LIMIT/OFFSET, and extra binds its placeholders after the
// filter values, in that order.
QJsonArray clientListRows(ServiceContext &ctx, const OfficeScope &scope, const api::SqlWhere &where, const QString &tail, const QVariantList &extra) {
  QVariantList values = where.values();
  values << extra;
  QJsonArray items;
  // The page is chosen first on the bare rows; the per-client counts are worked out only for it.
  const QString page = QStringLiteral("SELECT c.id, %1 AS name FROM clients c")
                           .arg(QLatin1String(kClientName)) + where.sql() + tail;
  // The outer query adds the full columns and counts to the chosen ids and sorts again, because IN
  // does not keep the page's order.
  const QString sql = clientSelect() + QStringLiteral(" WHERE c.id IN (SELECT id FROM (") + page +
                      QStringLiteral(")) ORDER BY name COLLATE NOCASE, c.id");
  for (const QJsonValue &v : ctx.store.rows(sql, values)) items.append(clientJson(ctx, scope, v.toObject(), false));
  return items;
}

}  // namespace

// 0200 adds creator and archive columns, the key columns, assignments, timeline and preferences,
// then fills the keys of existing rows. The UNIQUE on record_members and the primary key on
// client_preferences are what the ON CONFLICT upserts above rely on.
void addRecordMigrations(std::vector<Migration> &list) {
  list.push_back(Migration{
      QStringLiteral("0200-records"),
      {
          "ALTER TABLE clients ADD COLUMN created_by INTEGER REFERENCES users(id)",
          "ALTER TABLE clients ADD COLUMN archived_from TEXT",
          "ALTER TABLE cases ADD COLUMN created_by INTEGER REFERENCES users(id)",
          "ALTER TABLE cases ADD COLUMN archived_from TEXT",
          "ALTER TABLE cases ADD COLUMN court_key TEXT NOT NULL DEFAULT ''",
          "ALTER TABLE cases ADD COLUMN number_key TEXT NOT NULL DEFAULT ''",
          "CREATE INDEX cases_number ON cases (organization_id, court_key, number_key)",
          "CREATE INDEX case_clients_client ON case_clients (client_id)",
          R"(CREATE TABLE record_members (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               kind TEXT NOT NULL, record_id INTEGER NOT NULL,
               user_id INTEGER NOT NULL REFERENCES users(id),
               access_level TEXT NOT NULL DEFAULT 'VIEW',
               is_active INTEGER NOT NULL DEFAULT 1,
               created_at TEXT NOT NULL,
               UNIQUE (kind, record_id, user_id)))",
          "CREATE INDEX record_members_user ON record_members (user_id, kind)",
          R"(CREATE TABLE record_timeline (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               kind TEXT NOT NULL, record_id INTEGER NOT NULL,
               user_id INTEGER REFERENCES users(id),
               title TEXT NOT NULL, description TEXT,
               occurred_at TEXT NOT NULL))",
          "CREATE INDEX record_timeline_record ON record_timeline (kind, record_id, occurred_at)",
          R"(CREATE TABLE client_preferences (
               client_id INTEGER PRIMARY KEY REFERENCES clients(id),
               payload TEXT NOT NULL,
               updated_at TEXT NOT NULL))",
      },
      [](Store &store) { refreshAllRecordKeys(store); }});
  // Case lists are read newest first, page by page.
  list.push_back(Migration{QStringLiteral("0201-case-order"),
                           {"CREATE INDEX cases_opened ON cases (organization_id, opened_at DESC, id DESC)"},
                           {}});
}

// Give other files the key refresh after they change clients or cases.
void refreshClientSearchText(Store &store, qint64 clientId) { refreshClientKeys(store, clientId); }
void refreshCaseSearchText(Store &store, qint64 caseId) { refreshCaseKeys(store, caseId); }

// Refreshes the keys of every client and case of every office, one row at a time.
void refreshAllRecordKeys(Store &store) {
  for (const QJsonValue &v : store.rows(QStringLiteral("SELECT id FROM clients"))) refreshClientKeys(store, v.toObject().value("id").toInteger());
  for (const QJsonValue &v : store.rows(QStringLiteral("SELECT id FROM cases"))) refreshCaseKeys(store, v.toObject().value("id").toInteger());
}

void registerRecordRoutes(Router &router, ServiceContext &ctx) {
  router.get("/norvak/clients", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_CLIENTS_READ"));
    const api::PageRequest page = api::pageRequest(request);
    api::SqlWhere where;
    where.add(QStringLiteral("c.organization_id = ?"), {scope.organizationId});
    addVisible(where, scope, QStringLiteral("c"));
    const QString status = choice(request, QStringLiteral("status"), kClientStatuses, QStringLiteral("durum"));
    // With no status filter archived clients are hidden; status=ARCHIVED lists only them.
    if (status.isEmpty()) where.add(QStringLiteral("c.status <> 'ARCHIVED'"));
    else where.add(QStringLiteral("c.status = ?"), {status});
    const QString language = choice(request, QStringLiteral("preferredLanguage"), kLanguages, QStringLiteral("dil"));
    if (!language.isEmpty()) where.add(QStringLiteral("c.preferred_language = ?"), {language});
    where.addSearch(QStringLiteral("c.search_text"), request.queryValue(QStringLiteral("search")));
    // The total uses the same filter as the page, so page counts stay correct.
    const qint64 total = ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM clients c") + where.sql(), where.values());
    // Sorted by name without regard to case, with id as the tie-break, so paging stays stable.
    const QJsonArray items = clientListRows(ctx, scope, where, QStringLiteral(" ORDER BY name COLLATE NOCASE, c.id LIMIT ? OFFSET ?"),
                                            {page.limit, page.offset()});
    return api::okPage(items, api::pageMeta(total, page));
  });

  router.get("/norvak/clients/{id}", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_CLIENTS_READ"));
    return api::ok(clientJson(ctx, scope, requireClient(ctx, scope, api::idParam(request)), true));
  });
  router.post("/norvak/clients", [&ctx](HttpRequest &request) { return createClient(ctx, request); });
  router.put("/norvak/clients/{id}", [&ctx](HttpRequest &request) { return updateClient(ctx, request); });
  // Deleting only archives the client. archived_from keeps the status it had, and a second delete
  // of an archived client changes nothing but still returns success.
  router.del("/norvak/clients/{id}", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_CLIENTS_DELETE"));
    requireManager(scope);
    const qint64 id = api::idParam(request);
    const QJsonObject current = requireClient(ctx, scope, id);
    if (current.value("status").toString() != QLatin1String("ARCHIVED")) {
      ctx.store.transaction([&] {
        ctx.store.exec(QStringLiteral("UPDATE clients SET archived_from = status, status = 'ARCHIVED', updated_at = ? WHERE id = ?"), {nowIso(ctx), id});
        addTimeline(ctx, scope, Kind::Client, id, QStringLiteral("Müvekkil arşivlendi"));
      });
    }
    return api::done(QStringLiteral("Müvekkil arşivlendi."));
  });
  router.get("/norvak/clients/{id}/notification-preferences", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_CLIENTS_READ"));
    return api::ok(preferencesOut(ctx, requireClient(ctx, scope, api::idParam(request))));
  });
  router.put("/norvak/clients/{id}/notification-preferences", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_CLIENTS_UPDATE"));
    const qint64 id = api::idParam(request);
    const QJsonObject client = requireClient(ctx, scope, id);
    // Changing preferences needs write access to the client; reading them needs only the read
    // permission.
    requireWrite(clientAccess(ctx, scope, client));
    const QJsonObject prefs = readPreferencesBody(api::bodyObject(request));
    ctx.store.transaction([&] {
      storePreferences(ctx, id, prefs);
      addTimeline(ctx, scope, Kind::Client, id, QStringLiteral("Bildirim tercihleri güncellendi"));
    });
    // The client row read before the save is reused; this route does not change its contact data.
    return api::ok(preferencesOut(ctx, client), QStringLiteral("Müvekkil bildirim tercihleri kaydedildi."));
  });

  router.get("/norvak/cases", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_CASES_READ"));
    const api::PageRequest page = api::pageRequest(request);
    api::SqlWhere where;
    where.add(QStringLiteral("k.organization_id = ?"), {scope.organizationId});
    addVisible(where, scope, QStringLiteral("k"));
    const QString status = choice(request, QStringLiteral("status"), kCaseStatuses, QStringLiteral("durum"));
    if (status.isEmpty()) where.add(QStringLiteral("k.status <> 'ARCHIVED'"));
    else where.add(QStringLiteral("k.status = ?"), {status});
    // The clientId query value goes through a scratch request so it gets the same id check as a
    // path parameter.
    if (request.hasQuery(QStringLiteral("clientId")) && !request.queryValue(QStringLiteral("clientId")).isEmpty()) {
      HttpRequest probe;
      probe.params.insert(QStringLiteral("id"), request.queryValue(QStringLiteral("clientId")).trimmed());
      where.add(QStringLiteral("k.id IN (SELECT case_id FROM case_clients WHERE client_id = ?)"), {api::idParam(probe)});
    }
    where.addSearch(QStringLiteral("k.search_text"), request.queryValue(QStringLiteral("search")));
    const qint64 total = ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM cases k") + where.sql(), where.values());
    QVariantList values = where.values();
    values << page.limit << page.offset();
    // Newest opened first, matching the cases_opened index. Cases with the same opening time are
    // ordered by id.
    const QJsonArray rows = ctx.store.rows(QString::fromLatin1(kCaseSelect) + where.sql() + QStringLiteral(" ORDER BY k.opened_at DESC, k.id DESC LIMIT ? OFFSET ?"), values);
    return api::okPage(casesJson(ctx, scope, rows), api::pageMeta(total, page));
  });

  router.get("/norvak/cases/{id}", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_CASES_READ"));
    return api::ok(caseOut(ctx, scope, requireCase(ctx, scope, api::idParam(request))));
  });
  router.post("/norvak/cases", [&ctx](HttpRequest &request) { return createCase(ctx, request); });
  router.put("/norvak/cases/{id}", [&ctx](HttpRequest &request) { return updateCase(ctx, request); });
  // Archives like client deletion: archived_from keeps the status, and repeating the call changes
  // nothing.
  router.del("/norvak/cases/{id}", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_CASES_DELETE"));
    requireManager(scope);
    const qint64 id = api::idParam(request);
    const QJsonObject current = requireCase(ctx, scope, id);
    if (current.value("status").toString() != QLatin1String("ARCHIVED")) {
      ctx.store.transaction([&] {
        ctx.store.exec(QStringLiteral("UPDATE cases SET archived_from = status, status = 'ARCHIVED', updated_at = ? WHERE id = ?"), {nowIso(ctx), id});
        addTimeline(ctx, scope, Kind::Case, id, QStringLiteral("Dava arşivlendi"));
      });
    }
    return api::done(QStringLiteral("Dava arşivlendi."));
  });
  // Needs the delete permission and a manager. A case that is not archived is returned unchanged.
  router.post("/norvak/cases/{id}/restore", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_CASES_DELETE"));
    requireManager(scope);
    const qint64 id = api::idParam(request);
    const QJsonObject current = requireCase(ctx, scope, id);
    if (current.value("status").toString() == QLatin1String("ARCHIVED")) {
      ctx.store.transaction([&] {
        // The case comes back in the state it was archived in.
        ctx.store.exec(QStringLiteral("UPDATE cases SET status = COALESCE(NULLIF(archived_from, 'ARCHIVED'), 'ACTIVE'), archived_from = NULL, updated_at = ? WHERE id = ?"),
                       {nowIso(ctx), id});
        addTimeline(ctx, scope, Kind::Case, id, QStringLiteral("Dava arşivden geri alındı"));
      });
    }
    return api::ok(caseOut(ctx, scope, requireCase(ctx, scope, id)), QStringLiteral("Dava arşivden geri alındı."));
  });

  registerAssignmentRoutes(router, ctx, Kind::Client);
  registerAssignmentRoutes(router, ctx, Kind::Case);

  // Needs read access to both clients and cases. It returns every non-archived visible client and
  // case of the office with no paging. Documents are included only with their own read permission,
  // and briefs and communications are always empty arrays.
  router.get("/norvak/snapshot", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_CLIENTS_READ"));
    scope.require(QStringLiteral("NORVAK_CASES_READ"));
    api::SqlWhere clients;
    clients.add(QStringLiteral("c.organization_id = ?"), {scope.organizationId});
    clients.add(QStringLiteral("c.status <> 'ARCHIVED'"));
    addVisible(clients, scope, QStringLiteral("c"));
    api::SqlWhere cases;
    cases.add(QStringLiteral("k.organization_id = ?"), {scope.organizationId});
    cases.add(QStringLiteral("k.status <> 'ARCHIVED'"));
    addVisible(cases, scope, QStringLiteral("k"));
    const QJsonArray caseRows = ctx.store.rows(QString::fromLatin1(kCaseSelect) + cases.sql() + QStringLiteral(" ORDER BY k.opened_at DESC, k.id DESC"), cases.values());
    return api::ok(QJsonObject{{"clients", clientListRows(ctx, scope, clients, QStringLiteral(" ORDER BY name COLLATE NOCASE, c.id"), {})},
                               {"cases", casesJson(ctx, scope, caseRows, true)},
                               {"documents", scope.can(QStringLiteral("NORVAK_DOCUMENTS_READ")) ? snapshotDocuments(ctx, scope) : QJsonArray{}},
                               {"briefs", QJsonArray{}},
                               {"communications", QJsonArray{}}});
  });
}
