/*
 * Keeps users' account deletion requests and their review. A user files a request through the POST
 * route, which stores it as PENDING with a due date thirty days later. The user can then read
 * their newest request, or cancel it while it is still PENDING. privacy::decide moves a request to
 * IN_PROGRESS, COMPLETED or REJECTED. Completing a request deactivates the user and revokes their
 * open sessions. An open-request check inside a transaction, backed by a partial unique index,
 * keeps each user to at most one PENDING or IN_PROGRESS request.
 */
#include "privacy.h"

#include "api.h"

#include <QJsonObject>
#include <stdexcept>

namespace {

// Requests are reviewed within thirty days of filing.
constexpr int kReviewDays = 30;

// Shared by latest() and the cancel route, so every response builds the request object from the
// same column set.
const char *kColumns = "id, status, requested_at, due_at, reason, review_note, updated_at";

// Returns JSON null when there is no request. Otherwise it sets dueAt, reason and reviewNote to an
// explicit null whenever they are not strings, so clients always see these keys.
QJsonValue requestJson(const std::optional<QJsonObject> &row) {
  if (!row) return QJsonValue(QJsonValue::Null);
  QJsonObject r = *row;
  for (const char *k : {"dueAt", "reason", "reviewNote"})
    if (!r.value(QLatin1String(k)).isString()) r.insert(QLatin1String(k), QJsonValue::Null);
  return r;
}

// Picks the highest id whatever its status, so a CANCELLED, REJECTED or COMPLETED request is still
// reported as the current one.
std::optional<QJsonObject> latest(ServiceContext &ctx, qint64 userId) {
  return ctx.store.row(QStringLiteral("SELECT %1 FROM account_deletion_requests WHERE user_id = ? ORDER BY id DESC LIMIT 1").arg(QLatin1String(kColumns)),
                       {userId});
}

}  // namespace

namespace privacy {

// Argument checks run before the transaction starts. Inside it, a PENDING request may take any of
// the three statuses, while an IN_PROGRESS request may only become COMPLETED or REJECTED. Any
// other status is final. For example, IN_PROGRESS to IN_PROGRESS throws "a IN_PROGRESS request
// cannot become IN_PROGRESS".
void decide(Store &store, const QDateTime &now, qint64 requestId, const QString &status, const QString &note) {
  const QString trimmed = note.trimmed();
  if (status != QLatin1String("IN_PROGRESS") && status != QLatin1String("COMPLETED") && status != QLatin1String("REJECTED"))
    throw std::runtime_error("status must be IN_PROGRESS, COMPLETED or REJECTED");
  if (status == QLatin1String("REJECTED") && trimmed.isEmpty()) throw std::runtime_error("a rejection needs a note for the user (--note)");
  if (trimmed.size() > 2000) throw std::runtime_error("the note is longer than 2000 characters");
  store.transaction([&] {
    const auto row = store.row(QStringLiteral("SELECT user_id, status FROM account_deletion_requests WHERE id = ?"), {requestId});
    if (!row) throw std::runtime_error("no deletion request with that id");
    const QString from = row->value("status").toString();
    const bool allowed = (from == QLatin1String("PENDING")) || (from == QLatin1String("IN_PROGRESS") && status != QLatin1String("IN_PROGRESS"));
    if (!allowed) throw std::runtime_error(("a " + from + " request cannot become " + status).toStdString());
    const QString at = api::isoUtc(now);
    // An empty note is bound as NULL, so COALESCE keeps any earlier review note. Matching on the
    // status that was read ties the update to the state the transition check approved.
    store.exec(QStringLiteral("UPDATE account_deletion_requests SET status = ?, review_note = COALESCE(?, review_note), updated_at = ? WHERE id = ? AND status = ?"),
               {status, trimmed.isEmpty() ? QVariant() : QVariant(trimmed), at, requestId, from});
    // This runs in the same transaction as the status change. Only sessions not yet revoked are
    // touched, so earlier revocation times and reasons are kept.
    if (status == QLatin1String("COMPLETED")) {
      const qint64 userId = row->value("userId").toInteger();
      store.exec(QStringLiteral("UPDATE users SET is_active = 0, updated_at = ? WHERE id = ?"), {at, userId});
      store.exec(QStringLiteral("UPDATE auth_sessions SET revoked_at = ?, revoke_reason = 'account-deleted' WHERE user_id = ? AND revoked_at IS NULL"),
                 {at, userId});
    }
  });
}

}  // namespace privacy

// The partial unique index enforces the one-open-request rule in the database as well, beneath the
// route's own count check.
void addPrivacyMigrations(std::vector<Migration> &list) {
  list.push_back(Migration{
      QStringLiteral("1120-privacy"),
      {
          R"(CREATE TABLE account_deletion_requests (
               id INTEGER PRIMARY KEY,
               user_id INTEGER NOT NULL REFERENCES users(id),
               status TEXT NOT NULL, requested_at TEXT NOT NULL, due_at TEXT,
               reason TEXT, review_note TEXT, updated_at TEXT NOT NULL))",
          "CREATE INDEX account_deletion_requests_user ON account_deletion_requests (user_id, id)",
          // One open request per user.
          "CREATE UNIQUE INDEX account_deletion_requests_open ON account_deletion_requests (user_id) WHERE status IN ('PENDING', 'IN_PROGRESS')",
      },
      {}});
}

void registerPrivacyRoutes(Router &router, ServiceContext &ctx) {
  router.get("/norvak/account-deletion-requests/current", [&ctx](HttpRequest &request) {
    const AuthUser user = ctx.requireUser(request);
    return api::ok(requestJson(latest(ctx, user.id)));
  });
  router.post("/norvak/account-deletion-requests", [&ctx](HttpRequest &request) {
    const AuthUser user = ctx.requireUser(request);
    const QJsonObject body = api::bodyObject(request);
    // Only a JSON true passes. A string "true" or the number 1 is rejected.
    if (body.value("acknowledgement") != QJsonValue(true))
      throw api::badRequest(QStringLiteral("Silme kapsamını onaylamadan talep gönderilemez."), QStringLiteral("ACKNOWLEDGEMENT_REQUIRED"));
    const QString reason = api::textField(body, QStringLiteral("reason"));
    if (reason.size() > 1000) throw api::badRequest(QStringLiteral("Talep notu en fazla 1000 karakter olabilir."), QStringLiteral("VALIDATION_ERROR"));
    ctx.store.transaction([&] {
      // Checking inside the transaction turns a duplicate into a 409 DELETION_REQUEST_OPEN before
      // the unique index would refuse the insert.
      if (ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM account_deletion_requests WHERE user_id = ? AND status IN ('PENDING', 'IN_PROGRESS')"), {user.id}) > 0)
        throw api::conflict(QStringLiteral("Zaten incelenen bir silme talebiniz var."), QStringLiteral("DELETION_REQUEST_OPEN"));
      const QString now = ctx.nowIso();
      // due_at is the filing time plus kReviewDays, so a request filed on day 1 is due on day 31.
      // An empty reason is stored as NULL.
      ctx.store.exec(QStringLiteral("INSERT INTO account_deletion_requests (user_id, status, requested_at, due_at, reason, updated_at) VALUES (?, 'PENDING', ?, ?, ?, ?)"),
                     {user.id, now, api::isoUtc(ctx.now().addDays(kReviewDays)), reason.isEmpty() ? QVariant() : QVariant(reason), now});
    });
    return api::ok(requestJson(latest(ctx, user.id)), QStringLiteral("Silme talebiniz yönetici incelemesine gönderildi."), 201);
  });
  router.del("/norvak/account-deletion-requests/{id}", [&ctx](HttpRequest &request) {
    const AuthUser user = ctx.requireUser(request);
    const qint64 id = api::idParam(request);
    // Filtering by user_id makes another user's request id answer 404 rather than reveal that it
    // exists.
    const auto row = ctx.store.row(QStringLiteral("SELECT status FROM account_deletion_requests WHERE id = ? AND user_id = ?"), {id, user.id});
    if (!row) throw api::notFound(QStringLiteral("Silme talebi bulunamadı."));
    // The conditional update allows cancelling only from PENDING. IN_PROGRESS or finished requests
    // affect zero rows and get a 409.
    if (ctx.store.exec(QStringLiteral("UPDATE account_deletion_requests SET status = 'CANCELLED', updated_at = ? WHERE id = ? AND status = 'PENDING'"),
                       {ctx.nowIso(), id}).numRowsAffected() != 1)
      throw api::conflict(QStringLiteral("Yalnız inceleme bekleyen bir talep iptal edilebilir."), QStringLiteral("DELETION_REQUEST_NOT_PENDING"));
    // Re-reads the request by id so the response shows the CANCELLED status and the new
    // updated_at.
    return api::ok(requestJson(ctx.store.row(QStringLiteral("SELECT %1 FROM account_deletion_requests WHERE id = ?").arg(QLatin1String(kColumns)), {id})),
                   QStringLiteral("Bekleyen silme talebiniz iptal edildi."));
  });
}
