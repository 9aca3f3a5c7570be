/*
 * Serves the office's communication records over HTTP. It offers a filtered, paged list of
 * notification deliveries, lookups by delivery or by event, archiving and marking as read, a
 * merged delivery-and-portal history, an approval queue, and managers' decisions on pending
 * clients and cases. Each route first resolves the office scope and checks a permission, and rows
 * are looked up within that scope's organization. The list route builds its conditions once in
 * listFilter and uses the same SQL and values for both the count and the page. The history and
 * queue routes page with an opaque cursor instead, made by makeCursor and read back by readCursor.
 * seedCommunications brings seeded notification rows into the states the delivery worker expects,
 * then adds demo, older and portal records in one transaction.
 */
#include "communications.h"

#include "activity.h"
#include "api.h"
#include "deliveries.h"
#include "notification_events.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>
#include <algorithm>

namespace {

// Statuses of a message under way. addStatuses puts these five in place of the IN_FLIGHT word, so
// statusIn=IN_FLIGHT,SENT filters on SENT plus all five.
const QStringList kInFlight{"PENDING", "QUEUED", "SENDING", "DELIVERING", "PROVIDER_QUEUED"};

// Shorthand for a 400 response with code VALIDATION_ERROR, used by the query and body checks
// below.
ApiError invalid(const QString &message) { return api::badRequest(message, QStringLiteral("VALIDATION_ERROR")); }

// Shared column list for the list, detail and by-event lookups; callers append their own WHERE and
// ORDER. scheduled_at comes from the event through a LEFT JOIN, so deliveries with no event_id
// still appear, with a null scheduled time. client_name prefers a non-empty company name, else the
// trimmed first and last name. The rows come back with camelCase keys (body_text is read as
// "bodyText").
const char *kCommunicationSelect =
    "SELECT d.id, d.event_id, d.client_id, d.case_id, d.channel, d.category, d.source_type, d.is_automated, d.title, d.body_text, d.message, "
    "d.status, d.error_code, d.error_message, d.retry_state, d.attempt_count, d.max_attempts, d.due_at, d.approved_at, e.scheduled_at, d.sent_at, "
    "d.failed_at, d.delivered_at, d.read_at, d.created_at, d.updated_at, d.destination, d.provider, d.is_dismissed, d.is_read, "
    "COALESCE(NULLIF(c.company_name, ''), TRIM(COALESCE(c.first_name, '') || ' ' || COALESCE(c.last_name, ''))) AS client_name, k.case_number "
    "FROM notification_deliveries d LEFT JOIN notification_events e ON e.id = d.event_id "
    "LEFT JOIN clients c ON c.id = d.client_id LEFT JOIN cases k ON k.id = d.case_id";

// A missing value, an empty text or a non-string value all become JSON null, because toString
// yields an empty string for them.
QJsonValue textOrNull(const QJsonObject &row, const char *key) {
  const QString v = row.value(key).toString();
  return v.isEmpty() ? QJsonValue() : QJsonValue(v);
}
// Ids that are 0 or missing, such as the NULLs from the LEFT JOINs, become JSON null, because
// toInteger yields 0 for them.
QJsonValue idOrNull(const QJsonObject &row, const char *key) {
  const qint64 v = row.value(key).toInteger();
  return v ? QJsonValue(v) : QJsonValue();
}

// Builds the API shape of a kCommunicationSelect row. An empty channel reads as NONE and an empty
// category as INFORMATION. message falls back to bodyText, title is exposed as subject and
// destination as recipient, and the 0/1 columns become booleans. nextAttemptAt is due_at only
// while retryState is AUTO_RETRY; in any other state it is null even when due_at is set.
QJsonObject communicationJson(const QJsonObject &r) {
  const QString channel = r.value("channel").toString();
  const QString category = r.value("category").toString();
  const bool autoRetry = r.value("retryState").toString() == QLatin1String("AUTO_RETRY");
  const QString body = r.value("bodyText").toString();
  return QJsonObject{{"id", r.value("id")},
                     {"notificationEventId", idOrNull(r, "eventId")},
                     {"clientId", idOrNull(r, "clientId")},
                     {"caseId", idOrNull(r, "caseId")},
                     {"channel", channel.isEmpty() ? QStringLiteral("NONE") : channel},
                     {"category", category.isEmpty() ? QStringLiteral("INFORMATION") : category},
                     {"sourceType", textOrNull(r, "sourceType")},
                     {"isAutomated", r.value("isAutomated").toInteger() == 1},
                     {"subject", r.value("title").toString()},
                     {"bodyText", body},
                     {"message", r.value("message").toString().isEmpty() ? body : r.value("message").toString()},
                     {"status", r.value("status")},
                     {"errorCode", textOrNull(r, "errorCode")},
                     {"errorMessage", textOrNull(r, "errorMessage")},
                     {"retryState", textOrNull(r, "retryState")},
                     {"attemptCount", r.value("attemptCount").toInteger()},
                     {"maxAttempts", r.value("maxAttempts").toInteger()},
                     {"nextAttemptAt", autoRetry ? textOrNull(r, "dueAt") : QJsonValue()},
                     {"approvedAt", textOrNull(r, "approvedAt")},
                     {"scheduledAt", textOrNull(r, "scheduledAt")},
                     {"sentAt", textOrNull(r, "sentAt")},
                     {"failedAt", textOrNull(r, "failedAt")},
                     {"deliveredAt", textOrNull(r, "deliveredAt")},
                     {"readAt", textOrNull(r, "readAt")},
                     {"createdAt", r.value("createdAt")},
                     {"updatedAt", r.value("updatedAt")},
                     {"recipient", textOrNull(r, "destination")},
                     {"provider", textOrNull(r, "provider")},
                     {"isDismissed", r.value("isDismissed").toInteger() == 1},
                     {"isRead", r.value("isRead").toInteger() == 1},
                     {"clientName", textOrNull(r, "clientName")},
                     {"caseNumber", textOrNull(r, "caseNumber")}};
}

// Accepts only 1 to 15 digits with no leading zero. "0", "-3" and "007" are rejected, and
// toLongLong cannot overflow, since 15 digits stay far below the qint64 limit. The label is placed
// into the error message.
qint64 queryId(const HttpRequest &request, const QString &name, const QString &label) {
  const QString text = request.queryValue(name).trimmed();
  static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{0,14}$"));
  if (!digits.match(text).hasMatch()) throw invalid(QStringLiteral("%1 kimliği geçersiz.").arg(label));
  return text.toLongLong();
}

// Allows 1 to 40 characters, only uppercase letters and underscores. The status values are still
// bound as parameters later.
bool isStatusWord(const QString &s) {
  static const QRegularExpression form(QStringLiteral("^[A-Z_]{1,40}$"));
  return form.match(s).hasMatch();
}

// Adds "status is one of these" to the filter; FAILED stands for every failure status and
// IN_FLIGHT for the statuses of a message under way.
void addStatuses(api::SqlWhere &where, QStringList statuses) {
  // removeAll returns how many were removed, so any IN_FLIGHT entry is swapped for the kInFlight
  // list. FAILED is looked for before deduplication and also stays in the IN list as an exact
  // match.
  if (statuses.removeAll(QStringLiteral("IN_FLIGHT"))) statuses << kInFlight;
  const bool failed = statuses.contains(QStringLiteral("FAILED"));
  // Removes repeats such as PENDING given alongside IN_FLIGHT, so each status gets exactly one
  // placeholder and one bound value.
  statuses.removeDuplicates();
  QStringList parts;
  QVariantList values;
  if (!statuses.isEmpty()) {
    // Example: {"SENT", "FAILED"} gives "(d.status IN (?, ?) OR d.status LIKE '%FAILED')" with the
    // values SENT and FAILED. The LIKE arm also matches any status that ends in FAILED.
    parts << QStringLiteral("d.status IN (%1)").arg(QStringList(statuses.size(), QStringLiteral("?")).join(QStringLiteral(", ")));
    for (const QString &s : statuses) values << s;
  }
  if (failed) parts << QStringLiteral("d.status LIKE '%FAILED'");
  where.add(u'(' + parts.join(QStringLiteral(" OR ")) + u')', values);
}

// An instant with its zone, or a calendar day (Istanbul): the day's first or last moment.
QString boundary(const QString &text, bool end) {
  // A bare YYYY-MM-DD is read as an Istanbul calendar day. As a start it becomes 00:00, and as an
  // end it becomes 23:59:59.999, so createdTo includes the whole day. The local time is then
  // converted to UTC text by api::isoUtc.
  static const QRegularExpression day(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
  const auto m = day.match(text);
  if (m.hasMatch()) {
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The pattern lets through month 13 or day 31 of a short month; QDate rejects those, and so
    // does this check.
    if (!d.isValid()) throw invalid(QStringLiteral("Tarih aralığı geçerli bir tarih olmalıdır."));
    const QDateTime local(end ? d : d, end ? QTime(23, 59, 59, 999) : QTime(0, 0), QTimeZone("Europe/Istanbul"));
    return api::isoUtc(local);
  }
  // Any other text must be a full instant with an explicit Z or ±hh:mm offset, so no zone-less
  // time is read in the server's own zone. Seconds and up to three fractional digits are optional.
  // Both this pattern and Qt's parser must accept the text.
  static const QRegularExpression instant(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(:\\d{2}(\\.\\d{1,3})?)?(Z|[+-]\\d{2}:\\d{2})$"));
  const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!instant.match(text).hasMatch() || !t.isValid()) throw invalid(QStringLiteral("Tarih aralığı geçerli bir tarih olmalıdır."));
  // Whatever form the input had, the bound value is produced by api::isoUtc, because it is
  // compared with d.created_at as text.
  return api::isoUtc(t);
}

// The office condition and the archive condition are always added. An empty or false dismissedOnly
// lists active rows, and true lists only archived rows, so one list never mixes the two. The other
// parameters each add a condition only when given; status and statusIn may both be present and
// then both must hold.
api::SqlWhere listFilter(const HttpRequest &request, qint64 organizationId) {
  api::SqlWhere where;
  where.add(QStringLiteral("d.organization_id = ?"), {organizationId});
  const QString dismissed = request.queryValue(QStringLiteral("dismissedOnly")).trimmed();
  if (!dismissed.isEmpty() && dismissed != QLatin1String("true") && dismissed != QLatin1String("false"))
    throw invalid(QStringLiteral("Arşiv seçimi geçersiz."));
  where.add(QStringLiteral("d.is_dismissed = ?"), {dismissed == QLatin1String("true") ? 1 : 0});
  const QString status = request.queryValue(QStringLiteral("status")).trimmed();
  if (!status.isEmpty()) {
    if (!isStatusWord(status)) throw invalid(QStringLiteral("Durum filtresi geçersiz."));
    addStatuses(where, {status});
  }
  const QString statusIn = request.queryValue(QStringLiteral("statusIn")).trimmed();
  if (!statusIn.isEmpty()) {
    QStringList statuses;
    for (const QString &part : statusIn.split(u',')) {
      const QString s = part.trimmed();
      if (!isStatusWord(s)) throw invalid(QStringLiteral("Durum filtresi geçersiz."));
      statuses << s;
    }
    // The cap of 30 entries is checked after every entry has passed isStatusWord.
    if (statuses.size() > 30) throw invalid(QStringLiteral("Durum filtresi geçersiz."));
    addStatuses(where, statuses);
  }
  const QString channel = request.queryValue(QStringLiteral("channel")).trimmed();
  if (!channel.isEmpty()) {
    // NONE matches a NULL or empty channel, the same rows that communicationJson reports with
    // channel NONE.
    if (channel == QLatin1String("NONE")) where.add(QStringLiteral("COALESCE(d.channel, '') = ''"));
    else if (events::channelOrder().contains(channel)) where.add(QStringLiteral("d.channel = ?"), {channel});
    else throw invalid(QStringLiteral("Kanal filtresi geçersiz."));
  }
  // A clientId that is present but empty is not ignored: it fails queryId and returns 400. The
  // same goes for caseId.
  if (request.hasQuery(QStringLiteral("clientId")))
    where.add(QStringLiteral("d.client_id = ?"), {queryId(request, QStringLiteral("clientId"), QStringLiteral("Müvekkil"))});
  if (request.hasQuery(QStringLiteral("caseId")))
    where.add(QStringLiteral("d.case_id = ?"), {queryId(request, QStringLiteral("caseId"), QStringLiteral("Dava"))});
  const QString from = request.queryValue(QStringLiteral("createdFrom")).trimmed();
  if (!from.isEmpty()) where.add(QStringLiteral("d.created_at >= ?"), {boundary(from, false)});
  const QString to = request.queryValue(QStringLiteral("createdTo")).trimmed();
  if (!to.isEmpty()) where.add(QStringLiteral("d.created_at <= ?"), {boundary(to, true)});
  // ACTION_REQUIRED means failed and not retrying automatically; COALESCE counts a NULL
  // retry_state as not retrying. RETRYING means failed with AUTO_RETRY. Any other non-empty value
  // is rejected.
  const QString failure = request.queryValue(QStringLiteral("failureState")).trimmed();
  if (failure == QLatin1String("ACTION_REQUIRED"))
    where.add(QStringLiteral("d.status LIKE '%FAILED' AND COALESCE(d.retry_state, '') <> 'AUTO_RETRY'"));
  else if (failure == QLatin1String("RETRYING"))
    where.add(QStringLiteral("d.status LIKE '%FAILED' AND d.retry_state = 'AUTO_RETRY'"));
  else if (!failure.isEmpty())
    throw invalid(QStringLiteral("Hata filtresi geçersiz."));
  const QString search = request.queryValue(QStringLiteral("search")).trimmed();
  // The length limit applies to the trimmed text. The seed below fills d.search_text with
  // api::searchFold, the column addSearch searches.
  if (search.size() > 200) throw invalid(QStringLiteral("Arama metni en fazla 200 karakter olabilir."));
  if (!search.isEmpty()) where.addSearch(QStringLiteral("d.search_text"), search);
  return where;
}

// An id that belongs to another office gets the same 404 as an id that does not exist.
QJsonObject requireCommunication(ServiceContext &ctx, const OfficeScope &scope, qint64 id) {
  const auto row = ctx.store.row(QLatin1String(kCommunicationSelect) + QStringLiteral(" WHERE d.id = ? AND d.organization_id = ?"),
                                 {id, scope.organizationId});
  if (!row) throw api::notFound(QStringLiteral("Bilgilendirme bulunamadı."));
  return *row;
}

// ---- cursors --------------------------------------------------------------------------------------
// Opaque to the client: the position of the last item given, never SQL.

QString makeCursor(const QString &at, int rank, qint64 id) {
  // Encodes the compact JSON array [time, rank, id] as base64url without padding, e.g.
  // ["<createdAt>",1,7]. readCursor reverses this.
  return QString::fromLatin1(QJsonDocument(QJsonArray{at, rank, id}).toJson(QJsonDocument::Compact).toBase64(
      QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The position of the last row given on a page. Its time, the rank of the union branch it came
// from and its id together order rows without ties.
struct Cursor {
  QString at;
  int rank = 0;
  qint64 id = 0;
};

// An absent or empty cursor means the first page. Any other cursor is rejected with INVALID_CURSOR
// and the route's own message when it is too long, is not valid base64url, is not a three-element
// array, or its time is not exactly YYYY-MM-DDTHH:MM:SS.mmmZ. It is also rejected when its rank or
// id is not a number, or its id is below 1.
std::optional<Cursor> readCursor(const HttpRequest &request, const QString &failure) {
  const QString text = request.queryValue(QStringLiteral("cursor")).trimmed();
  if (text.isEmpty()) return std::nullopt;
  const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  const QJsonArray a = QJsonDocument::fromJson(decoded.decoded).array();
  static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z$"));
  // `!decoded` tests the decoding status returned by fromBase64Encoding, so a decoding error is
  // rejected before the parsed array is used.
  if (text.size() > 200 || !decoded || a.size() != 3 || !iso.match(a.at(0).toString()).hasMatch() || !a.at(1).isDouble() || !a.at(2).isDouble() ||
      a.at(2).toInteger() < 1)
    throw api::badRequest(failure, QStringLiteral("INVALID_CURSOR"));
  return Cursor{a.at(0).toString(), int(a.at(1).toInteger()), a.at(2).toInteger()};
}

// With no limit parameter, the route's fallback is used. A non-number or a value below 1 is a 400
// with INVALID_PAGING. Values above 100 are clamped rather than rejected, so limit=500 gives 100.
int limitParam(const HttpRequest &request, int fallback) {
  if (!request.hasQuery(QStringLiteral("limit"))) return fallback;
  bool ok = false;
  const int v = request.queryValue(QStringLiteral("limit")).trimmed().toInt(&ok);
  if (!ok || v < 1) throw api::badRequest(QStringLiteral("Geçersiz sayfa boyutu."), QStringLiteral("INVALID_PAGING"));
  return qMin(v, 100);
}

// How the history names a delivery's state.
QString timelineStatus(const QJsonObject &r) {
  const QString s = r.value("status").toString();
  if (s.endsWith(QLatin1String("FAILED"))) {
    if (deliveries::outcomeUnknown(r.value("errorCode").toString())) return QStringLiteral("UNKNOWN");
    if (r.value("retryState").toString() == QLatin1String("AUTO_RETRY") || r.value("errorCode").toString() == QLatin1String("PROVIDER_RETRYABLE"))
      return QStringLiteral("RETRYABLE_FAILED");
    return QStringLiteral("PERMANENT_FAILED");
  }
  // Statuses still waiting to go out all read as PENDING, and SENT reads as ACCEPTED. Every other
  // status is returned as it stands.
  if (QStringList{"QUEUED", "SCHEDULED", "APPROVED", "PENDING"}.contains(s)) return QStringLiteral("PENDING");
  if (s == QLatin1String("SENT")) return QStringLiteral("ACCEPTED");
  return s;
}

// Gives "number · court", or the case number alone when the court is empty.
QString caseTitle(const QJsonObject &r) {
  const QString court = r.value("court").toString();
  return court.isEmpty() ? r.value("caseNumber").toString() : r.value("caseNumber").toString() + QStringLiteral(" · ") + court;
}

}  // namespace

// Every handler captures ctx by reference, so the context must outlive the router.
void registerCommunicationRoutes(Router &router, ServiceContext &ctx) {
  router.get("/norvak/communications", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_READ"));
    const api::PageRequest page = api::pageRequest(request, 10, 100);
    const api::SqlWhere where = listFilter(request, scope.organizationId);
    // The count and the page are read in one snapshot, so the total matches the items even if rows
    // change between the two queries.
    return ctx.store.snapshot([&] {
      const qint64 total = ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM notification_deliveries d") + where.sql(), where.values());
      QJsonArray items;
      // The filter values are copied and then limit and offset are appended, matching the order of
      // the placeholders. Rows come newest id first.
      for (const QJsonValue &v : ctx.store.rows(QLatin1String(kCommunicationSelect) + where.sql() + QStringLiteral(" ORDER BY d.id DESC LIMIT ? OFFSET ?"),
                                                QVariantList(where.values()) << page.limit << page.offset()))
        items.append(communicationJson(v.toObject()));
      return api::okPage(items, api::pageMeta(total, page));
    });
  });

  router.get("/norvak/communications/{id}", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_READ"));
    const qint64 id = api::idParam(request);
    // With by=event, the path id is taken as a notification event id rather than a delivery id.
    const QString by = request.queryValue(QStringLiteral("by")).trimmed();
    if (!by.isEmpty() && by != QLatin1String("event")) throw invalid(QStringLiteral("Geçersiz arama türü."));
    if (by.isEmpty()) return api::ok(communicationJson(requireCommunication(ctx, scope, id)));
    // An event may have several deliveries. The EMAIL one is preferred, then SMS, then any other,
    // and only one is returned.
    const auto row = ctx.store.row(QLatin1String(kCommunicationSelect) +
                                       QStringLiteral(" WHERE d.event_id = ? AND d.organization_id = ? "
                                                      "ORDER BY CASE d.channel WHEN 'EMAIL' THEN 0 WHEN 'SMS' THEN 1 ELSE 2 END LIMIT 1"),
                                   {id, scope.organizationId});
    if (!row) throw api::notFound(QStringLiteral("Bilgilendirme bulunamadı."));
    return api::ok(communicationJson(*row));
  });

  // Archive: the record leaves the active lists and stays in the archive view; nothing is deleted.
  router.del("/norvak/communications/{id}", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_UPDATE"));
    const qint64 id = api::idParam(request);
    // Read before the update: it gives the 404 for a wrong id and the title for the activity
    // entry.
    const QJsonObject archived = requireCommunication(ctx, scope, id);
    ctx.store.transaction([&] {
      // The is_dismissed = 0 condition makes a repeated archive a no-op. The second call changes
      // no row, records no activity, and still answers with the current record. The activity entry
      // is written in the same transaction as the update.
      if (ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET is_dismissed = 1, dismissed_at = ?, dismissed_by = ? "
                                        "WHERE id = ? AND organization_id = ? AND is_dismissed = 0"),
                         {ctx.nowIso(), scope.user.id, id, scope.organizationId}).numRowsAffected() == 1)
        activity::record(ctx, scope, {"archived", "COMMUNICATION", id, archived.value("title").toString(), QStringLiteral("Bilgilendirme arşive taşındı."),
                                      QStringLiteral("/app/communications/%1").arg(id)});
    });
    return api::ok(communicationJson(requireCommunication(ctx, scope, id)), QStringLiteral("Bilgilendirme arşive taşındı."));
  });

  router.patch("/norvak/communications/{id}/read", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_READ"));
    const qint64 id = api::idParam(request);
    // Checks existence in the office first. The UPDATE alone would silently change nothing for a
    // wrong id and still report success.
    requireCommunication(ctx, scope, id);
    // Sets the flag whatever its current value. Only the read permission is required, and no
    // activity is recorded.
    ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET is_read = 1 WHERE id = ? AND organization_id = ?"), {id, scope.organizationId});
    return api::ok(communicationJson(requireCommunication(ctx, scope, id)), QStringLiteral("Bilgilendirme okundu olarak işaretlendi."));
  });

  // Merges deliveries and portal messages into one newest-first stream. Drafts, deliveries pending
  // approval and cancelled deliveries are left out. Deliveries carry rank 0 and portal messages
  // rank 1, so at an equal created_at deliveries come first, then higher ids.
  router.get("/norvak/communication-timeline", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_READ"));
    const int limit = limitParam(request, 20);
    const auto cursor = readCursor(request, QStringLiteral("İletişim geçmişinin devamı alınamadı. Lütfen yeniden deneyin."));
    QString after;
    // One organization id for each union branch. The cursor values follow, then the row limit, in
    // placeholder order.
    QVariantList values{scope.organizationId, scope.organizationId};
    if (cursor) {
      // Mirrors ORDER BY created_at DESC, rank, id DESC and keeps only rows strictly after the
      // cursor. For a cursor (T, 0, 50) it keeps rows older than T, portal rows at T, and
      // deliveries at T with an id below 50.
      after = QStringLiteral(" WHERE (created_at < ? OR (created_at = ? AND (rank > ? OR (rank = ? AND id < ?))))");
      values << cursor->at << cursor->at << cursor->rank << cursor->rank << cursor->id;
    }
    // One extra row is fetched so the route knows whether another page exists without a count
    // query.
    values << limit + 1;
    const QJsonArray rows = ctx.store.rows(QStringLiteral(
        "SELECT * FROM ("
        "SELECT 'DELIVERY' AS source, 0 AS rank, d.id, d.case_id, d.client_id, d.channel, d.status, d.error_code, d.retry_state, d.title, "
        "d.created_at, d.sent_at, d.delivered_at, d.approved_at FROM notification_deliveries d "
        "WHERE d.organization_id = ? AND d.status NOT IN ('DRAFT', 'PENDING_APPROVAL', 'CANCELLED') "
        "UNION ALL "
        "SELECT 'PORTAL', 1, p.id, p.case_id, p.client_id, 'PORTAL', p.status, NULL, NULL, NULL, p.created_at, NULL, NULL, NULL "
        "FROM portal_messages p WHERE p.organization_id = ?)") + after +
        QStringLiteral(" ORDER BY created_at DESC, rank, id DESC LIMIT ?"),
        values);
    QJsonArray items;
    for (qsizetype i = 0; i < rows.size() && i < limit; ++i) {
      const QJsonObject r = rows.at(i).toObject();
      QJsonObject item{{"source", r.value("source")},
                       {"id", r.value("id")},
                       {"caseId", idOrNull(r, "caseId")},
                       {"clientId", idOrNull(r, "clientId")},
                       {"channel", r.value("channel").toString().isEmpty() ? QStringLiteral("NONE") : r.value("channel").toString()},
                       {"status", r.value("source").toString() == QLatin1String("DELIVERY") ? timelineStatus(r) : r.value("status").toString()},
                       {"subject", textOrNull(r, "title")},
                       {"createdAt", r.value("createdAt")},
                       {"sentAt", textOrNull(r, "sentAt")},
                       {"deliveredAt", textOrNull(r, "deliveredAt")},
                       {"approval", r.value("approvedAt").toString().isEmpty() ? QJsonValue() : QJsonValue(QJsonObject{{"occurredAt", r.value("approvedAt")}})}};
      items.append(item);
    }
    QJsonValue next;
    // The cursor is taken from the last row returned, not the extra one, so the next page begins
    // with that extra row.
    if (rows.size() > limit) {
      const QJsonObject last = rows.at(limit - 1).toObject();
      next = makeCursor(last.value("createdAt").toString(), int(last.value("rank").toInteger()), last.value("id").toInteger());
    }
    return api::ok(QJsonObject{{"items", items}, {"nextCursor", next}});
  });

  // The office's approval queue: notifications waiting for the send approval and documents whose
  // drafted notification waits for review, oldest first.
  router.get("/norvak/approval-queue", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_READ"));
    const int limit = limitParam(request, 20);
    const auto cursor = readCursor(request, QStringLiteral("Onay kuyruğunun devamı alınamadı."));
    QString after;
    // The third value drops every document row through `? = 1` when the user lacks
    // NORVAK_DOCUMENTS_READ. The last value, the current time, hides translations whose ready_at
    // is still in the future.
    QVariantList values{scope.organizationId, scope.organizationId, scope.can(QStringLiteral("NORVAK_DOCUMENTS_READ")) ? 1 : 0,
                        scope.organizationId, ctx.nowIso()};
    if (cursor) {
      // Paging runs forward, so the comparisons use > to match ORDER BY occurred_at, rank, id.
      after = QStringLiteral(" WHERE (occurred_at > ? OR (occurred_at = ? AND (rank > ? OR (rank = ? AND id > ?))))");
      values << cursor->at << cursor->at << cursor->rank << cursor->rank << cursor->id;
    }
    values << limit + 1;
    // Rank 0 holds events pending approval, with kind APPROVED_TRANSLATION when the event's source
    // type is that and NOTIFICATION otherwise. Rank 1 holds documents and rank 2 holds translation
    // drafts. Translation rows are ordered and paged by t.rowid, and carry the translation's own
    // id in ref. The NOT EXISTS keeps only the highest revision per event, source content hash and
    // target language.
    const QJsonArray rows = ctx.store.rows(QStringLiteral(
        "SELECT * FROM ("
        "SELECT CASE WHEN e.source_type = 'APPROVED_TRANSLATION' THEN 'APPROVED_TRANSLATION' ELSE 'NOTIFICATION' END AS kind, 0 AS rank, e.id, "
        "e.title, e.created_at AS occurred_at, NULL AS ref, NULL AS case_id, NULL AS client_id FROM notification_events e "
        "WHERE e.organization_id = ? AND e.status = 'PENDING_APPROVAL' "
        "UNION ALL "
        "SELECT 'DOCUMENT', 1, d.id, COALESCE(NULLIF(d.title, ''), NULLIF(d.auto_title, ''), d.file_name), a.created_at, NULL, NULL, NULL "
        "FROM document_notification_approvals a JOIN documents d ON d.id = a.document_id "
        "WHERE d.organization_id = ? AND a.status = 'PENDING' AND ? = 1 "
        // Translation drafts waiting for a lawyer's review: the latest revision of each source and language.
        "UNION ALL "
        "SELECT 'APPROVED_TRANSLATION', 2, t.rowid, t.source_title || ' · ' || CASE t.target_language WHEN 'en-US' THEN 'İngilizce' WHEN 'de-DE' THEN 'Almanca' "
        "WHEN 'fr-FR' THEN 'Fransızca' WHEN 'ar-SA' THEN 'Arapça' ELSE t.target_language END, t.ready_at, t.id, t.case_id, t.client_id "
        "FROM approved_translations t WHERE t.organization_id = ? AND t.status = 'DRAFT' AND t.ready_at <= ? "
        "AND NOT EXISTS (SELECT 1 FROM approved_translations n WHERE n.organization_id = t.organization_id "
        "AND n.notification_event_id = t.notification_event_id AND n.source_approval_content_hash = t.source_approval_content_hash "
        "AND n.target_language = t.target_language AND n.revision > t.revision))") + after +
        QStringLiteral(" ORDER BY occurred_at, rank, id LIMIT ?"),
        values);
    QJsonArray items;
    for (qsizetype i = 0; i < rows.size() && i < limit; ++i) {
      const QJsonObject r = rows.at(i).toObject();
      const QString kind = r.value("kind").toString();
      // A translation draft is recognised by rank 2, not by kind, because rank-0 event rows may
      // also have the kind APPROVED_TRANSLATION.
      const bool translation = r.value("rank").toInteger() == 2;
      // For translations the exposed id is the ref text, percent-encoded in the link. For the
      // other rows it is the numeric id as text.
      const QString id = translation ? r.value("ref").toString() : QString::number(r.value("id").toInteger());
      // A NULL caseId or clientId comes out as 0 in the link, since toInteger yields 0 for null.
      const QString href = translation ? QStringLiteral("/app/approved-knowledge?tab=translation&caseId=%1&clientId=%2&translationId=%3")
                                             .arg(r.value("caseId").toInteger())
                                             .arg(r.value("clientId").toInteger())
                                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(id)))
                           : kind == QLatin1String("DOCUMENT") ? QStringLiteral("/app/documents/%1/review").arg(id)
                                                               : QStringLiteral("/app/communications/%1?by=event").arg(id);
      items.append(QJsonObject{{"kind", kind}, {"id", id}, {"title", r.value("title").toString()}, {"occurredAt", r.value("occurredAt")}, {"href", href}});
    }
    QJsonValue next;
    if (rows.size() > limit) {
      const QJsonObject last = rows.at(limit - 1).toObject();
      // For translation drafts the cursor holds the rowid, the same value the query orders and
      // compares on.
      next = makeCursor(last.value("occurredAt").toString(), int(last.value("rank").toInteger()), last.value("id").toInteger());
    }
    return api::ok(QJsonObject{{"items", items}, {"nextCursor", next}});
  });

  // Clients and cases lawyers created, waiting for a manager's decision.
  router.get("/norvak/creation-requests", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    // Non-managers get 403 even when they hold the read permission.
    if (!scope.manager()) throw api::forbidden();
    scope.require(QStringLiteral("NORVAK_ACTION_CENTER_READ"));
    // Every pending client and case is returned in one unpaged list, oldest first, with kind and
    // then id breaking ties.
    const QJsonArray rows = ctx.store.rows(QStringLiteral(
        "SELECT * FROM ("
        "SELECT 'clients' AS kind, c.id, COALESCE(NULLIF(c.company_name, ''), TRIM(COALESCE(c.first_name, '') || ' ' || COALESCE(c.last_name, ''))) AS title, "
        "NULL AS case_number, NULL AS court, c.created_by, c.created_at, c.updated_at FROM clients c WHERE c.organization_id = ? AND c.approval_status = 'PENDING' "
        "UNION ALL "
        "SELECT 'cases', k.id, NULL, k.case_number, k.court, k.created_by, k.created_at, k.updated_at FROM cases k "
        "WHERE k.organization_id = ? AND k.approval_status = 'PENDING') ORDER BY created_at, kind, id"),
        {scope.organizationId, scope.organizationId});
    QJsonArray items;
    for (const QJsonValue &v : rows) {
      const QJsonObject r = v.toObject();
      const bool client = r.value("kind").toString() == QLatin1String("clients");
      items.append(QJsonObject{{"kind", r.value("kind")},
                               {"id", QString::number(r.value("id").toInteger())},
                               {"title", client ? r.value("title").toString() : caseTitle(r)},
                               {"createdBy", idOrNull(r, "createdBy")},
                               {"createdAt", r.value("createdAt")},
                               {"updatedAt", r.value("updatedAt")}});
    }
    return api::ok(items);
  });

  router.post("/norvak/creation-requests/{kind}/{id}/decision", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    const QString kind = request.params.value(QStringLiteral("kind"));
    // The table comes from this fixed pair, never from the address itself.
    const QString table = kind == QLatin1String("clients") ? QStringLiteral("clients") : kind == QLatin1String("cases") ? QStringLiteral("cases") : QString();
    // An unknown kind is a 404, answered before the approver check.
    if (table.isEmpty()) throw api::notFound(QStringLiteral("Kayıt türü bulunamadı."));
    events::requireApprover(scope, QStringLiteral("NORVAK_ACTION_CENTER_APPROVE"));
    const qint64 id = api::idParam(request);
    const QJsonObject body = api::bodyObject(request);
    const QString decision = api::textField(body, "decision", true, QStringLiteral("Karar"));
    if (decision != QLatin1String("APPROVED") && decision != QLatin1String("REJECTED")) throw invalid(QStringLiteral("Karar APPROVED veya REJECTED olmalıdır."));
    // Optimistic check: the client sends the updated_at it saw. The UPDATE below matches only
    // while the record is still PENDING and unchanged.
    const QString expected = api::textField(body, "expectedUpdatedAt", true, QStringLiteral("Kaydın sürümü"));
    const QString note = api::textField(body, "note", true, QStringLiteral("Karar gerekçesi"));
    // The length is counted in QString units, from 3 to 2000.
    if (note.size() < 3 || note.size() > 2000) throw invalid(QStringLiteral("Karar gerekçesi 3 ile 2000 karakter arasında olmalıdır."));
    const QString now = ctx.nowIso();
    ctx.store.transaction([&] {
      // The table name placed into the SQL is always clients or cases, from the fixed choice
      // above.
      const int n = ctx.store.exec(QStringLiteral("UPDATE %1 SET approval_status = ?, updated_at = ? WHERE id = ? AND organization_id = ? "
                                                  "AND approval_status = 'PENDING' AND updated_at = ?").arg(table),
                                   {decision, now, id, scope.organizationId, expected}).numRowsAffected();
      // When no row matched, a second read tells the cases apart. A missing or other-office record
      // gives 404, an already decided record gives REQUEST_DECIDED, and a record still pending
      // under a newer updated_at gives STALE_REQUEST.
      if (n != 1) {
        const auto row = ctx.store.row(QStringLiteral("SELECT approval_status FROM %1 WHERE id = ? AND organization_id = ?").arg(table),
                                       {id, scope.organizationId});
        if (!row) throw api::notFound(QStringLiteral("Kayıt bulunamadı."));
        if (row->value("approvalStatus").toString() != QLatin1String("PENDING"))
          throw api::conflict(QStringLiteral("Bu kayıt için karar zaten verilmiş. Listeyi yeniden inceleyin."), QStringLiteral("REQUEST_DECIDED"));
        throw api::conflict(QStringLiteral("Kayıt siz incelerken değişti. Listeyi yeniden inceleyin."), QStringLiteral("STALE_REQUEST"));
      }
      // The record's own timeline gets the decision, with the manager's note as its description.
      // kind is the singular client or case.
      ctx.store.exec(QStringLiteral("INSERT INTO record_timeline (organization_id, kind, record_id, user_id, title, description, occurred_at) "
                                    "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                     {scope.organizationId, table == QLatin1String("clients") ? QStringLiteral("client") : QStringLiteral("case"), id, scope.user.id,
                      decision == QLatin1String("APPROVED") ? QStringLiteral("Kayıt onaylandı") : QStringLiteral("Kayıt reddedildi"), note, now});
      const bool client = table == QLatin1String("clients");
      // The activity title is read again inside the transaction, by id alone. Clients get their
      // display name and cases get "number · court".
      activity::record(ctx, scope, {decision == QLatin1String("APPROVED") ? QStringLiteral("approved") : QStringLiteral("rejected"),
                                    client ? QStringLiteral("CLIENT") : QStringLiteral("CASE"), id,
                                    ctx.store.row(client ? QStringLiteral("SELECT COALESCE(NULLIF(company_name, ''), TRIM(COALESCE(first_name, '') || ' ' || COALESCE(last_name, ''))) AS t FROM clients WHERE id = ?")
                                                         : QStringLiteral("SELECT case_number || ' · ' || court AS t FROM cases WHERE id = ?"), {id})->value("t").toString(),
                                    note, QStringLiteral("/app/%1/%2").arg(table).arg(id)});
    });
    // updatedAt is the new stamp just written, which any later conditional request on this record
    // must send.
    return api::ok(QJsonObject{{"kind", kind}, {"id", QString::number(id)}, {"decision", decision}, {"approvalStatus", decision}, {"updatedAt", now}},
                   decision == QLatin1String("APPROVED") ? QStringLiteral("Kayıt onaylandı.") : QStringLiteral("Kayıt reddedildi."));
  });
}

// Seeds and normalises communication data inside one transaction, so a failure part-way leaves
// none of it applied.
void seedCommunications(ServiceContext &ctx, const QJsonObject &seed) {
  Store &store = ctx.store;
  const QString now = ctx.nowIso();
  // Looks up an office by the seed entry's slug. Callers skip the entry when the result is 0.
  auto office = [&](const QJsonObject &o) {
    return store.scalar(QStringLiteral("SELECT id FROM organizations WHERE slug = ?"), {o.value("office").toString()});
  };
  // The index-th client of the office in id order; an index past the end yields 0 and the entry is
  // skipped.
  auto clientAt = [&](qint64 organizationId, int index) {
    return store.scalar(QStringLiteral("SELECT id FROM clients WHERE organization_id = ? ORDER BY id LIMIT 1 OFFSET ?"), {organizationId, index});
  };
  store.transaction([&] {
    // Seeded events stand where they were written; the worker takes them on from there.
    for (const QJsonValue &v : store.rows(QStringLiteral("SELECT id FROM notification_events")))
      deliveries::describeForLists(ctx, v.toObject().value("id").toInteger());
    const QString step = api::isoUtc(ctx.now().addSecs(ctx.config.deliveryStepSeconds));
    // Deliveries of events past the approval step get approved_at defaulted to their creation time
    // and the configured attempt limit. event_id IS NOT NULL leaves older records without an event
    // untouched.
    store.exec(QStringLiteral("UPDATE notification_deliveries SET approved_at = COALESCE(approved_at, created_at), max_attempts = ? "
                              "WHERE event_id IS NOT NULL AND status NOT IN ('DRAFT', 'PENDING_APPROVAL', 'SCHEDULED', 'CANCELLED', 'SUPPRESSED')"),
                   {ctx.config.deliveryMaxAttempts});
    // Queued, provider-queued and sent rows become due one delivery step from now.
    store.exec(QStringLiteral("UPDATE notification_deliveries SET due_at = ? WHERE status IN ('QUEUED', 'PROVIDER_QUEUED', 'SENT')"), {step});
    // Rows that were sent or went further get sent_at, defaulting to their creation time.
    store.exec(QStringLiteral("UPDATE notification_deliveries SET sent_at = COALESCE(sent_at, created_at) WHERE status IN ('SENT', 'ACCEPTED', 'DELIVERED', 'READ')"));
    // Failed rows count one attempt. This runs before the SENDING rows below become FAILED, and
    // those rows set their own attempt and failure fields.
    store.exec(QStringLiteral("UPDATE notification_deliveries SET attempt_count = 1, failed_at = created_at WHERE status LIKE '%FAILED'"));
    // A send left under way, as a stopped service leaves it.
    store.exec(QStringLiteral("UPDATE notification_deliveries SET status = 'FAILED', attempt_count = 1, failed_at = created_at, "
                              "error_code = 'SEND_ATTEMPT_ALREADY_RECORDED', error_message = ? WHERE status = 'SENDING'"),
               {QStringLiteral("Bu mesaj için daha önce gönderim denemesi kaydedildi. Yinelenen gönderimi önlemek için alıcıyla teyit edin.")});
    // Events left in SENDING are marked FAILED with the same code as their deliveries.
    store.exec(QStringLiteral("UPDATE notification_events SET status = 'FAILED', error_code = 'SEND_ATTEMPT_ALREADY_RECORDED' WHERE status = 'SENDING'"));

    // Clients whose addresses make the simulated gateways fail, each with a message approved and queued.
    for (const QJsonValue &v : seed.value("deliveryDemo").toArray()) {
      const QJsonObject d = v.toObject();
      const qint64 organizationId = office(d);
      if (!organizationId) continue;
      const qint64 clientId = store.scalar(QStringLiteral("SELECT id FROM clients WHERE organization_id = ? AND (email = ? OR phone = ?)"),
                                           {organizationId, d.value("email").toString(), d.value("phone").toString()});
      if (!clientId) continue;
      // A manual event is created and then forced to QUEUED as approved now, without the approval
      // step. It is described for the lists and then queued.
      const qint64 eventId = events::createServiceEvent(ctx, organizationId, 0, clientId, 0, QStringLiteral("MANUAL"), QStringLiteral("demo-teslimat"),
                                                        QStringLiteral("CASE_INFO_CHANGED"), d.value("title").toString(), d.value("bodyText").toString(),
                                                        events::channelsOf(d.value("channels")));
      store.exec(QStringLiteral("UPDATE notification_events SET status = 'QUEUED', approved_at = ?, is_automated = 0 WHERE id = ?"), {now, eventId});
      deliveries::describeForLists(ctx, eventId);
      deliveries::queueEvent(ctx, eventId);
    }
    // Records from before notification events: no event, nothing to approve or send again.
    for (const QJsonValue &v : seed.value("legacyCommunications").toArray()) {
      const QJsonObject c = v.toObject();
      const qint64 organizationId = office(c);
      const qint64 clientId = clientAt(organizationId, c.value("client").toInt());
      if (!organizationId || !clientId) continue;
      // minutesAgo defaults to 60. The same instant is used for the sent, approved, created and
      // updated times.
      const QString at = api::isoUtc(ctx.now().addSecs(-c.value("minutesAgo").toInteger(60) * 60));
      // With no recipient in the seed, the client card's destination for the channel is used, or
      // an empty text when there is none.
      const QString recipient = c.value("recipient").toString().isEmpty()
                                    ? events::cardDestination(ctx, organizationId, clientId, c.value("channel").toString()).value_or(QString())
                                    : c.value("recipient").toString();
      // The client row exists, since clientAt just found its id, so first() has a row to read.
      const QString name = store.rows(QStringLiteral("SELECT COALESCE(NULLIF(company_name, ''), first_name || ' ' || last_name) AS n FROM clients WHERE id = ?"),
                                      {clientId}).first().toObject().value("n").toString();
      // The text goes into message with an empty body_text. search_text folds the client name,
      // subject and message, so the list search finds these rows.
      store.exec(QStringLiteral("INSERT INTO notification_deliveries (event_id, organization_id, client_id, channel, destination, title, body_text, message, "
                                "status, category, source_type, sent_at, approved_at, search_text, created_at, updated_at) "
                                "VALUES (NULL, ?, ?, ?, ?, ?, '', ?, ?, 'INFORMATION', 'MANUAL', ?, ?, ?, ?, ?)"),
                 {organizationId, clientId, c.value("channel").toString(), recipient, c.value("subject").toString(),
                  c.value("message").toString(), c.value("status").toString(QStringLiteral("SENT")), at, at,
                  api::searchFold(name + u' ' + c.value("subject").toString() + u' ' + c.value("message").toString()), at, at});
    }
    for (const QJsonValue &v : seed.value("portalMessages").toArray()) {
      const QJsonObject p = v.toObject();
      const qint64 organizationId = office(p);
      const qint64 clientId = clientAt(organizationId, p.value("client").toInt());
      if (!organizationId || !clientId) continue;
      // Links the portal message to the client's lowest case id, or to no case when the client has
      // none.
      const qint64 caseId = store.scalar(QStringLiteral("SELECT case_id FROM case_clients WHERE client_id = ? ORDER BY case_id LIMIT 1"), {clientId});
      store.exec(QStringLiteral("INSERT INTO portal_messages (organization_id, client_id, case_id, body_text, status, created_at) VALUES (?, ?, ?, ?, 'RECEIVED', ?)"),
                 {organizationId, clientId, caseId ? QVariant(caseId) : QVariant(), p.value("bodyText").toString(),
                  api::isoUtc(ctx.now().addSecs(-p.value("minutesAgo").toInteger(60) * 60))});
    }
  });
}
