/*
 * Builds the JSON envelope every handler answers with, plus the request-reading helpers those
 * handlers call. Success bodies carry success true, a message and optional data or paging meta.
 * Failure bodies carry success false, the status repeated as statusCode, and an optional code,
 * data and error object. The readers throw ApiError with status 400 on bad input, so a handler
 * only goes on with checked values. SqlWhere keeps clauses and their positional values side by
 * side so the SQL text and the bound values stay in step.
 */
#include "api.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonParseError>

namespace api {

HttpResponse json(int status, const QJsonObject &body) {
  HttpResponse r;
  r.status = status;
  r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
  return r;
}

// Only an undefined data is left out; a null QJsonValue still appears as "data": null, which lets
// a handler answer "nothing found" explicitly.
HttpResponse ok(const QJsonValue &data, const QString &message, int status) {
  QJsonObject body{{"success", true}, {"message", message}};
  if (!data.isUndefined()) body.insert("data", data);
  return json(status, body);
}

HttpResponse okPage(const QJsonArray &items, const QJsonObject &meta, const QString &message) {
  return json(200, QJsonObject{{"success", true}, {"message", message}, {"data", items}, {"meta", meta}});
}

HttpResponse done(const QString &message) { return json(200, QJsonObject{{"success", true}, {"message", message}}); }

// Unlike ok, this drops null data as well as undefined, and drops an empty code or error object,
// so failure(404, msg) holds only success, message and statusCode.
HttpResponse failure(int status, const QString &message, const QString &code, const QJsonValue &data,
                     const QJsonObject &error) {
  QJsonObject body{{"success", false}, {"message", message}, {"statusCode", status}};
  if (!code.isEmpty()) body.insert("code", code);
  if (!error.isEmpty()) body.insert("error", error);
  if (!data.isUndefined() && !data.isNull()) body.insert("data", data);
  return json(status, body);
}

// Statuses without their own case fall to the default: 500 and above get INTERNAL_SERVER_ERROR,
// any other (409, 422, ...) the generic ERROR code.
HttpResponse failureForStatus(int status) {
  switch (status) {
    case 400: return failure(400, QStringLiteral("İstek okunamadı."), QStringLiteral("BAD_REQUEST"));
    case 401: return failure(401, QStringLiteral("Oturumunuz sona erdi. Lütfen tekrar giriş yapın."), QStringLiteral("UNAUTHORIZED"));
    case 403: return failure(403, QStringLiteral("Bu işlemi yapma yetkiniz yok."), QStringLiteral("FORBIDDEN"));
    case 404: return failure(404, QStringLiteral("İstenen adres bulunamadı."), QStringLiteral("NOT_FOUND"));
    case 405: return failure(405, QStringLiteral("Bu adres bu yöntemi desteklemiyor."), QStringLiteral("METHOD_NOT_ALLOWED"));
    case 413: return failure(413, QStringLiteral("İstek gövdesi izin verilen boyutu aşıyor."), QStringLiteral("PAYLOAD_TOO_LARGE"));
    case 431: return failure(431, QStringLiteral("İstek başlıkları çok büyük."), QStringLiteral("HEADERS_TOO_LARGE"));
    case 429: return failure(429, QStringLiteral("Çok fazla istek gönderildi. Lütfen biraz bekleyip tekrar deneyin."), QStringLiteral("TOO_MANY_REQUESTS"));
    default:
      if (status >= 500) return failure(status, QStringLiteral("Sunucuda beklenmeyen bir hata oluştu."), QStringLiteral("INTERNAL_SERVER_ERROR"));
      return failure(status, QStringLiteral("İşlem tamamlanamadı."), QStringLiteral("ERROR"));
  }
}

ApiError badRequest(const QString &message, const QString &code) { return ApiError(400, message, code); }
ApiError unauthorized(const QString &message) { return ApiError(401, message, QStringLiteral("UNAUTHORIZED")); }
ApiError forbidden(const QString &message) { return ApiError(403, message, QStringLiteral("FORBIDDEN")); }
ApiError notFound(const QString &message) { return ApiError(404, message, QStringLiteral("NOT_FOUND")); }
ApiError conflict(const QString &message, const QString &code) { return ApiError(409, message, code); }

QJsonObject bodyObject(const HttpRequest &request) {
  // An empty or whitespace-only body reads as an empty object, not an error, so missing required
  // fields are reported later by textField with their own message.
  if (request.body.trimmed().isEmpty()) return {};
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject())
    throw badRequest(QStringLiteral("İstek gövdesi geçerli bir JSON nesnesi değil."), QStringLiteral("INVALID_JSON"));
  return doc.object();
}

// Only ASCII digits pass, so signs and spaces fail; at most 15 digits keeps toLongLong far from
// overflow, and zero fails v < 1. Example: "42" and "042" give 42; "-1" and "" fail.
static bool parsePositiveId(const QString &text, qint64 *out) {
  if (text.isEmpty() || text.size() > 15) return false;
  for (const QChar c : text)
    if (c < u'0' || c > u'9') return false;
  bool ok = false;
  const qint64 v = text.toLongLong(&ok);
  if (!ok || v < 1) return false;
  *out = v;
  return true;
}

qint64 idParam(const HttpRequest &request, const QString &name) {
  qint64 id = 0;
  if (!parsePositiveId(request.params.value(name), &id))
    throw badRequest(QStringLiteral("Geçersiz kayıt numarası."), QStringLiteral("INVALID_ID"));
  return id;
}

QString textField(const QJsonObject &body, const QString &name, bool required, const QString &label) {
  const QJsonValue v = body.value(name);
  // Null counts as absent, so a client may send null for an optional field.
  if (v.isUndefined() || v.isNull()) {
    if (required) throw badRequest(QStringLiteral("%1 alanı zorunludur.").arg(label.isEmpty() ? name : label), QStringLiteral("VALIDATION_ERROR"));
    return {};
  }
  if (!v.isString())
    throw badRequest(QStringLiteral("%1 alanı metin olmalıdır.").arg(label.isEmpty() ? name : label), QStringLiteral("VALIDATION_ERROR"));
  // Trimming comes before the required check, so "   " is missing when required and "" when
  // optional.
  const QString t = v.toString().trimmed();
  if (required && t.isEmpty())
    throw badRequest(QStringLiteral("%1 alanı zorunludur.").arg(label.isEmpty() ? name : label), QStringLiteral("VALIDATION_ERROR"));
  return t;
}

// Each parameter is optional; when given it must be a whole number from 1 to 1000000. Only limit
// is then capped. Example: ?limit=500 with maxLimit 100 gives 100, while ?page=0 is a 400
// INVALID_PAGING.
PageRequest pageRequest(const HttpRequest &request, int defaultLimit, int maxLimit) {
  PageRequest p;
  p.limit = defaultLimit;
  auto read = [&](const QString &name, int *out) {
    if (!request.hasQuery(name)) return;
    const QString text = request.queryValue(name).trimmed();
    qint64 v = 0;
    if (!parsePositiveId(text, &v) || v > 1000000)
      throw badRequest(name == QLatin1String("page") ? QStringLiteral("Geçersiz sayfa numarası.")
                                                     : QStringLiteral("Geçersiz sayfa boyutu."),
                       QStringLiteral("INVALID_PAGING"));
    *out = int(v);
  };
  read(QStringLiteral("page"), &p.page);
  read(QStringLiteral("limit"), &p.limit);
  p.limit = qMin(p.limit, maxLimit);
  return p;
}

QJsonObject pageMeta(qint64 total, const PageRequest &page) {
  // Example: total 25 with limit 10 gives (25 + 9) / 10 = 3 pages, and on page 3 hasNextPage is
  // false. A total of 0 gives 0 pages.
  const qint64 totalPages = total == 0 ? 0 : (total + page.limit - 1) / page.limit;
  return QJsonObject{{"total", total},
                     {"page", page.page},
                     {"limit", page.limit},
                     {"totalPages", totalPages},
                     {"hasNextPage", page.page < totalPages},
                     {"hasPreviousPage", page.page > 1}};
}

QString searchFold(const QString &text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    switch (c.unicode()) {
      case u'İ': case u'I': case u'ı': case u'i': out += u'i'; break;
      case u'Ş': case u'ş': out += u's'; break;
      case u'Ğ': case u'ğ': out += u'g'; break;
      case u'Ü': case u'ü': out += u'u'; break;
      case u'Ö': case u'ö': out += u'o'; break;
      case u'Ç': case u'ç': out += u'c'; break;
      default: out += c.toLower();
    }
  }
  return out.simplified();
}

void SqlWhere::add(const QString &clause, const QVariantList &values) {
  // Values are appended in clause order, so the ? placeholders in sql() line up with values(); a
  // clause with two placeholders must pass two values.
  clauses_ << clause;
  values_ << values;
}

void SqlWhere::addSearch(const QString &foldedColumn, const QString &text) {
  // Each word becomes its own ANDed LIKE clause. Backslash is escaped first so the escapes added
  // for % and _ are not doubled. Example: the word 50% binds as %50\%% and matches a literal
  // percent sign.
  const QStringList words = searchFold(text).split(u' ', Qt::SkipEmptyParts);
  for (const QString &word : words) {
    QString escaped = word;
    escaped.replace(u'\\', QLatin1String("\\\\")).replace(u'%', QLatin1String("\\%")).replace(u'_', QLatin1String("\\_"));
    add(foldedColumn + QStringLiteral(" LIKE ? ESCAPE '\\'"), {QStringLiteral("%") + escaped + QStringLiteral("%")});
  }
}

QString SqlWhere::sql() const {
  // Returns an empty string when nothing was added, so callers can append it unconditionally.
  return clauses_.isEmpty() ? QString() : QStringLiteral(" WHERE ") + clauses_.join(QStringLiteral(" AND "));
}

QString isoUtc(const QDateTime &t) { return t.toUTC().toString(Qt::ISODateWithMs); }

}  // namespace api
