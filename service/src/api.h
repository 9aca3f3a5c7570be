// The envelope every JSON answer uses, the error type handlers throw, and the shared helpers for
// reading bodies, ids and paging parameters.
#pragma once

#include "http.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariantList>
#include <stdexcept>

// Thrown by handlers; the router turns it into a failed envelope with this status.
struct ApiError : std::runtime_error {
  ApiError(int status, QString message, QString code = {}, QJsonValue data = {})
      : std::runtime_error(message.toStdString()), status(status), message(std::move(message)),
        code(std::move(code)), data(std::move(data)) {}
  int status;
  QString message;
  QString code;
  QJsonValue data;
  // Machine-readable detail of the failure, sent as the envelope's `error` object when not empty
  // (for example {code, caseId} of a file number that is already in use).
  QJsonObject error;
  QList<QPair<QByteArray, QByteArray>> headers;
};

namespace api {

HttpResponse json(int status, const QJsonObject &body);
HttpResponse ok(const QJsonValue &data, const QString &message = QStringLiteral("İşlem başarılı."),
                int status = 200);
HttpResponse okPage(const QJsonArray &items, const QJsonObject &meta,
                    const QString &message = QStringLiteral("İşlem başarılı."));
// A successful operation that returns nothing.
HttpResponse done(const QString &message = QStringLiteral("İşlem başarılı."));
HttpResponse failure(int status, const QString &message, const QString &code = {},
                     const QJsonValue &data = {}, const QJsonObject &error = {});
// Standard failure for a bare status (404, 405, 413, ...), Turkish message and a code.
HttpResponse failureForStatus(int status);

// Errors with the standard messages.
ApiError badRequest(const QString &message, const QString &code = QStringLiteral("BAD_REQUEST"));
ApiError unauthorized(const QString &message = QStringLiteral("Oturumunuz sona erdi. Lütfen tekrar giriş yapın."));
ApiError forbidden(const QString &message = QStringLiteral("Bu işlemi yapma yetkiniz yok."));
ApiError notFound(const QString &message = QStringLiteral("İstenen kayıt bulunamadı."));
ApiError conflict(const QString &message, const QString &code = QStringLiteral("CONFLICT"));

// The JSON object of the body; 400 with a Turkish message when it is not readable JSON or not an object.
QJsonObject bodyObject(const HttpRequest &request);
// Path parameter as a record id: a decimal integer of at least 1 (400 otherwise).
qint64 idParam(const HttpRequest &request, const QString &name = QStringLiteral("id"));
// Optional text field of a body, trimmed; 400 when present with another type.
QString textField(const QJsonObject &body, const QString &name, bool required = false,
                  const QString &label = {});

// page/limit paging shared by every list.
struct PageRequest {
  int page = 1;
  int limit = 10;
  int offset() const { return (page - 1) * limit; }
};
PageRequest pageRequest(const HttpRequest &request, int defaultLimit = 10, int maxLimit = 100);
QJsonObject pageMeta(qint64 total, const PageRequest &page);

// Text search: folds Turkish letters and case so that "sahin" finds "Şahin".
QString searchFold(const QString &text);

// A WHERE clause built from parameterised pieces; values never enter the SQL text.
class SqlWhere {
 public:
  void add(const QString &clause, const QVariantList &values = {});
  // Every word of the text must occur in the given folded-text column.
  void addSearch(const QString &foldedColumn, const QString &text);
  QString sql() const;  // "" or " WHERE a AND b"
  const QVariantList &values() const { return values_; }

 private:
  QStringList clauses_;
  QVariantList values_;
};

QString isoUtc(const QDateTime &t);

}  // namespace api
