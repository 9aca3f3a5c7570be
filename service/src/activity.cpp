// Activity history: entries are written by the routes that change records (activity::record) and
// read by managers, newest first, with an opaque keyset cursor so that later pages cost as little
// as the first and are not shifted by entries written meanwhile.
#include "activity.h"

#include "api.h"

#include "../../app/core/format/istanbul_time.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// The actions with their own filter value. Every other stored action is grouped under the filter
// value "other", whose SQL repeats this list.
const QStringList kNamedActions{"created", "updated", "approved", "rejected"};
// Longer titles and descriptions are cut to these lengths when recorded, not refused.
constexpr int kMaxTitle = 300;
constexpr int kMaxDescription = 4000;

// Absent texts are stored as empty text: a null QString would be bound as SQL NULL.
QString notNull(const QString &s) { return s.isNull() ? QStringLiteral("") : s; }

// Every validation failure here is a bad request with the VALIDATION_ERROR code.
ApiError invalid(const QString &message) { return api::badRequest(message, QStringLiteral("VALIDATION_ERROR")); }

qint64 positiveId(const HttpRequest &request, const QString &name, const QString &message) {
  // One to fifteen digits with no leading zero, so the value is at least 1 and below 10^15, well
  // within qint64.
  static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{0,14}$"));
  const QString text = request.queryValue(name).trimmed();
  if (!digits.match(text).hasMatch()) throw invalid(message);
  return text.toLongLong();
}

// "from"/"to" are instants with their zone ("…T00:00:00.000+03:00"); a bare day is the Istanbul day.
// Stored times are UTC text of one fixed form, so the bound is brought to that form before comparing.
QString instantBound(const QString &text, bool end) {
  static const QRegularExpression day(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
  if (day.match(text).hasMatch()) {
    // For an end day, the next day's midnight is taken and one millisecond subtracted below. An
    // end day therefore covers that whole Istanbul day up to 23:59:59.999 local time.
    const QString next = end ? norvak::core::addDaysToDay(text, 1) : text;
    // A day that matches the pattern but is impossible, such as month 13, yields no midnight and
    // becomes the same validation error.
    const auto midnight = next.isEmpty() ? std::nullopt : norvak::core::istanbulMidnight(next);
    if (!midnight) throw invalid(QStringLiteral("Tarih aralığı geçerli bir tarih olmalıdır."));
    if (!end) return *midnight;
    return api::isoUtc(QDateTime::fromString(*midnight, Qt::ISODateWithMs).addMSecs(-1));
  }
  // Instants must carry Z or an offset. Seconds may be omitted, and one to three fraction digits
  // are allowed.
  static const QRegularExpression instant(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(:\\d{2}(\\.\\d{1,3})?)?(Z|[+-]\\d{2}:\\d{2})$"));
  const auto t = instant.match(text).hasMatch() ? norvak::core::parseInstant(text) : std::nullopt;
  if (!t) throw invalid(QStringLiteral("Tarih aralığı geçerli bir tarih olmalıdır."));
  return api::isoUtc(*t);
}

// The cursor names the last entry given (its time and id); it is opaque to the client.
QString makeCursor(const QString &at, qint64 id) {
  // Compact JSON [occurredAt, id] in URL-safe base64 without padding, so it goes into a query
  // string unchanged.
  return QString::fromLatin1(QJsonDocument(QJsonArray{at, id}).toJson(QJsonDocument::Compact).toBase64(
      QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

struct Cursor {
  QString at;
  qint64 id = 0;
};

std::optional<Cursor> readCursor(const HttpRequest &request) {
  const QString text = request.queryValue(QStringLiteral("cursor")).trimmed();
  if (!request.hasQuery(QStringLiteral("cursor"))) return std::nullopt;
  const ApiError bad = api::badRequest(QStringLiteral("İşlem geçmişinin devamı alınamadı. Listeyi baştan yükleyin."), QStringLiteral("INVALID_CURSOR"));
  // A cursor that is present but blank after trimming is rejected, not taken as the first page.
  // The 200-character cap limits decoding work.
  if (text.isEmpty() || text.size() > 200) throw bad;
  // AbortOnBase64DecodingErrors makes any character outside the URL-safe alphabet fail the whole
  // decode instead of being skipped.
  const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw bad;
  const QJsonArray a = QJsonDocument::fromJson(decoded.decoded).array();
  static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z$"));
  // Only the shape makeCursor produces is accepted: two elements, a millisecond UTC time and a
  // whole number of at least 1. A fractional id such as 3.5 fails the integer comparison.
  if (a.size() != 2 || !iso.match(a.at(0).toString()).hasMatch() || !a.at(1).isDouble() || a.at(1).toDouble() < 1 ||
      a.at(1).toDouble() != double(a.at(1).toInteger()))
    throw bad;
  return Cursor{a.at(0).toString(), a.at(1).toInteger()};
}

QJsonObject entryJson(const QJsonObject &r) {
  // An actor id of 0 or absent means no actor, and then both actorUserId and actorName are null.
  const qint64 actor = r.value("actorUserId").toInteger();
  QString name = r.value("actorName").toString().trimmed();
  // A blank full name falls back to the email. When no user row matches, the LEFT JOIN leaves both
  // empty and actorName becomes null.
  if (name.isEmpty()) name = r.value("actorEmail").toString();
  const QString href = r.value("href").toString();
  const QString description = r.value("description").toString();
  // Entity id 0, an empty description and an empty href become null, mirroring how recordAt stores
  // absent values.
  return QJsonObject{{"id", r.value("id")},
                     {"occurredAt", r.value("occurredAt")},
                     {"actorUserId", actor ? QJsonValue(actor) : QJsonValue()},
                     {"actorName", actor && !name.isEmpty() ? QJsonValue(name) : QJsonValue()},
                     {"action", r.value("action")},
                     {"title", r.value("title")},
                     {"entityType", r.value("entityType")},
                     {"entityId", r.value("entityId").toInteger() ? r.value("entityId") : QJsonValue()},
                     {"description", description.isEmpty() ? QJsonValue() : QJsonValue(description)},
                     {"href", href.isEmpty() ? QJsonValue() : QJsonValue(href)}};
}

}  // namespace

bool activity::linkAllowed(const QString &href) {
  // Only relative links into these app sections pass, and the section name must end the text or be
  // followed by / or ?.
  static const QRegularExpression shape(
      QStringLiteral("^/app/(clients|cases|hearings|documents|communications|portal-grants|approved-knowledge|team|action-center)([/?]|$)"));
  if (!shape.match(href).hasMatch()) return false;
  // Backslashes, spaces, control characters and DEL are refused anywhere in the link, not only in
  // the part the pattern checks.
  for (const QChar c : href)
    if (c == u'\\' || c.unicode() <= 32 || c.unicode() == 127) return false;
  return true;
}

// This overload records the scope's signed-in user as the actor.
void activity::record(ServiceContext &ctx, const OfficeScope &scope, const Entry &entry) {
  record(ctx, scope.organizationId, scope.user.id, entry);
}

// Stamps the entry with ctx.nowIso(); recordAt takes the time explicitly.
void activity::record(ServiceContext &ctx, qint64 organizationId, qint64 actorUserId, const Entry &entry) {
  recordAt(ctx, organizationId, actorUserId, entry, ctx.nowIso());
}

void activity::recordAt(ServiceContext &ctx, qint64 organizationId, qint64 actorUserId, const Entry &entry, const QString &occurredAt) {
  // An actor or entity given as 0 is stored as NULL. A link failing linkAllowed is stored as empty
  // text rather than refused, so recording does not fail on it.
  ctx.store.exec(QStringLiteral("INSERT INTO activity_history (organization_id, occurred_at, actor_user_id, action, entity_type, entity_id, title, description, href) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                 {organizationId, occurredAt, actorUserId ? QVariant(actorUserId) : QVariant(), entry.action, entry.entityType,
                  entry.entityId ? QVariant(entry.entityId) : QVariant(), notNull(entry.title.left(kMaxTitle)),
                  notNull(entry.description.left(kMaxDescription)), linkAllowed(entry.href) ? entry.href : QStringLiteral("")});
}

// Each index starts with organization_id and ends with occurred_at DESC, id DESC, the listing's
// sort order, for the office-wide, action and actor filters.
void addActivityMigrations(std::vector<Migration> &list) {
  list.push_back(Migration{
      QStringLiteral("1000-activity-history"),
      {
          R"(CREATE TABLE activity_history (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               occurred_at TEXT NOT NULL,
               actor_user_id INTEGER REFERENCES users(id),
               action TEXT NOT NULL, entity_type TEXT NOT NULL, entity_id INTEGER,
               title TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '', href TEXT NOT NULL DEFAULT ''))",
          "CREATE INDEX activity_history_office ON activity_history (organization_id, occurred_at DESC, id DESC)",
          "CREATE INDEX activity_history_action ON activity_history (organization_id, action, occurred_at DESC, id DESC)",
          "CREATE INDEX activity_history_actor ON activity_history (organization_id, actor_user_id, occurred_at DESC, id DESC)",
      },
      {}});
}

void registerActivityRoutes(Router &router, ServiceContext &ctx) {
  router.get("/norvak/activity-history", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    // Every role's token carries the audit key; the trail itself is for the office's managers.
    if (!scope.manager() || !scope.can(QStringLiteral("NORVAK_LEGAL_AUDIT_READ")))
      throw api::forbidden(QStringLiteral("İşlem geçmişini yalnız büro sahibi ve yönetici avukat görüntüleyebilir."));
    const api::PageRequest page = api::pageRequest(request, 20, 100);
    api::SqlWhere where;
    where.add(QStringLiteral("h.organization_id = ?"), {scope.organizationId});
    // The actor filter applies only when the parameter is present; present but malformed is a
    // validation error.
    if (request.hasQuery(QStringLiteral("actorUserId")))
      where.add(QStringLiteral("h.actor_user_id = ?"), {positiveId(request, QStringLiteral("actorUserId"), QStringLiteral("Kullanıcı kimliği geçersiz."))});
    const QString action = request.queryValue(QStringLiteral("action")).trimmed();
    if (!action.isEmpty()) {
      // "other" selects every action outside the four named ones.
      if (action == QLatin1String("other")) where.add(QStringLiteral("h.action NOT IN ('created', 'updated', 'approved', 'rejected')"));
      else if (kNamedActions.contains(action)) where.add(QStringLiteral("h.action = ?"), {action});
      else throw invalid(QStringLiteral("İşlem türü geçersiz."));
    }
    const QString entityType = request.queryValue(QStringLiteral("entityType")).trimmed();
    if (!entityType.isEmpty()) {
      // Entity types are 1 to 40 upper-case letters or underscores.
      static const QRegularExpression word(QStringLiteral("^[A-Z_]{1,40}$"));
      if (!word.match(entityType).hasMatch()) throw invalid(QStringLiteral("Kayıt türü geçersiz."));
      where.add(QStringLiteral("h.entity_type = ?"), {entityType});
    }
    const QString from = request.queryValue(QStringLiteral("from")).trimmed();
    const QString to = request.queryValue(QStringLiteral("to")).trimmed();
    const QString fromBound = from.isEmpty() ? QString() : instantBound(from, false);
    const QString toBound = to.isEmpty() ? QString() : instantBound(to, true);
    // Both bounds are in the same fixed UTC text form, so plain string comparison orders them.
    if (!fromBound.isEmpty() && !toBound.isEmpty() && fromBound > toBound)
      throw invalid(QStringLiteral("Bitiş tarihi başlangıç tarihinden önce olamaz."));
    if (!fromBound.isEmpty()) where.add(QStringLiteral("h.occurred_at >= ?"), {fromBound});
    if (!toBound.isEmpty()) where.add(QStringLiteral("h.occurred_at <= ?"), {toBound});
    const auto cursor = readCursor(request);
    return ctx.store.snapshot([&] {
      // The count ignores the cursor, so total is the size of the whole filtered list, not of what
      // remains after the cursor.
      const qint64 total = ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM activity_history h") + where.sql(), where.values());
      QString sql = QStringLiteral(
                        "SELECT h.id, h.occurred_at, h.actor_user_id, h.action, h.entity_type, h.entity_id, h.title, h.description, h.href, "
                        "TRIM(COALESCE(u.name, '') || ' ' || COALESCE(u.surname, '')) AS actor_name, u.email AS actor_email "
                        "FROM activity_history h LEFT JOIN users u ON u.id = h.actor_user_id") +
                    where.sql();
      QVariantList values = where.values();
      if (cursor) {
        // Keyset condition: entries strictly older than the cursor, or at the same instant with a
        // smaller id. Ties in occurred_at are therefore neither repeated nor skipped.
        sql += QStringLiteral(" AND (h.occurred_at < ? OR (h.occurred_at = ? AND h.id < ?))");
        values << cursor->at << cursor->at << cursor->id;
      }
      sql += QStringLiteral(" ORDER BY h.occurred_at DESC, h.id DESC LIMIT ?");
      // One row more than the page is fetched, and that extra row is what produces nextCursor.
      values << page.limit + 1;
      // OFFSET applies only without a cursor; with one, the position comes from the keyset
      // condition.
      if (!cursor) {
        sql += QStringLiteral(" OFFSET ?");
        values << page.offset();
      }
      const QJsonArray rows = ctx.store.rows(sql, values);
      QJsonArray items;
      for (qsizetype i = 0; i < rows.size() && i < page.limit; ++i) items.append(entryJson(rows.at(i).toObject()));
      QJsonObject meta = api::pageMeta(total, page);
      QJsonValue next;
      // The cursor names the last row shown, not the extra row. For limit 20, rows 0–19 are
      // returned and row 19 becomes the cursor.
      if (rows.size() > page.limit) {
        const QJsonObject last = rows.at(page.limit - 1).toObject();
        next = makeCursor(last.value("occurredAt").toString(), last.value("id").toInteger());
      }
      meta.insert("nextCursor", next);
      // hasNextPage follows nextCursor, so it depends on the extra row, not on total.
      meta.insert("hasNextPage", !next.isNull());
      return api::okPage(items, meta);
    });
  });
}
