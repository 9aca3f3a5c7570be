// The signed-in user's inbox of account notifications.
#include "areas.h"

#include <QHash>
#include <QMutex>
#include <deque>
#include <memory>

namespace {

// Reads an optional paging value. A missing parameter yields the fallback. Anything that is not a
// whole number of zero or more is rejected with INVALID_PAGING, and larger values are clamped to
// max. For example, limit=500 with max 100 gives 100.
int offsetParam(const HttpRequest &request, const QString &name, int fallback, int max) {
  if (!request.hasQuery(name)) return fallback;
  bool ok = false;
  const QString text = request.queryValue(name).trimmed();
  const int v = text.toInt(&ok);
  // The explicit '+' check is needed because QString::toInt accepts a leading sign, so "+5" would
  // otherwise pass as 5.
  if (!ok || v < 0 || text.contains(u'+'))
    throw api::badRequest(QStringLiteral("Geçersiz sayfalama değeri."), QStringLiteral("INVALID_PAGING"));
  return qMin(v, max);
}

// Calls of one user within the last minute, on the service clock.
class CallLimiter {
 public:
  // Records the call and returns 0, or returns the seconds until the next call is allowed.
  qint64 take(qint64 userId, qint64 now, int perMinute) {
    QMutexLocker lock(&mutex_);
    auto &times = calls_[userId];
    while (!times.empty() && times.front() + 60 <= now) times.pop_front();
    // With perMinute 3 and calls at 0, 10 and 20, a call at 30 is refused with 0+60-30 = 30
    // seconds. qMax keeps a refusal from ever returning 0, which callers read as allowed.
    if (int(times.size()) >= perMinute) return qMax<qint64>(1, times.front() + 60 - now);
    // Only allowed calls are recorded, so refused attempts do not extend the wait.
    times.push_back(now);
    return 0;
  }

 private:
  QMutex mutex_;
  QHash<qint64, std::deque<qint64>> calls_;
};

}  // namespace

void registerNotificationRoutes(Router &router, ServiceContext &ctx) {
  const QString columns = QStringLiteral("SELECT id, organization_id, title, type, description, message, is_read, created_at FROM notifications ");

  // Lists the user's own notifications that are not soft-deleted, newest id first. limit defaults
  // to 20 and stays between 1 and 100; offset defaults to 0.
  router.get("/notifications", [&ctx, columns](HttpRequest &request) {
    const AuthUser user = ctx.requireUser(request);
    const int limit = qMax(1, offsetParam(request, QStringLiteral("limit"), 20, 100));
    const int offset = offsetParam(request, QStringLiteral("offset"), 0, 1000000);
    // The total is counted separately with the same filter as the page, so the paging flags below
    // describe the whole list.
    const qint64 total = ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM notifications WHERE user_id = ? AND deleted_at IS NULL"), {user.id});
    QJsonArray out;
    for (const QJsonValue &v : ctx.store.rows(columns + QStringLiteral("WHERE user_id = ? AND deleted_at IS NULL ORDER BY id DESC LIMIT ? OFFSET ?"),
                                              {user.id, limit, offset}))
      out.append(ServiceContext::notificationJson(v.toObject()));
    // hasNextPage compares what has been reached with the total. With total 45, offset 40 and
    // limit 20, the page holds 5 rows and 45 < 45 is false.
    return api::okPage(out, QJsonObject{{"total", total}, {"offset", offset}, {"limit", limit},
                                        {"hasNextPage", offset + out.size() < total}, {"hasPreviousPage", offset > 0}});
  });

  router.get("/notifications/unread-count", [&ctx](HttpRequest &request) {
    const AuthUser user = ctx.requireUser(request);
    return api::ok(QJsonObject{{"count", ctx.store.scalar(QStringLiteral(
        "SELECT COUNT(*) FROM notifications WHERE user_id = ? AND deleted_at IS NULL AND is_read = 0"), {user.id})}});
  });

  // Only unread, non-deleted rows are touched, so "updated" counts notifications that actually
  // changed state.
  router.patch("/notifications/read-all", [&ctx](HttpRequest &request) {
    const AuthUser user = ctx.requireUser(request);
    const int n = ctx.store.exec(QStringLiteral("UPDATE notifications SET is_read = 1 WHERE user_id = ? AND deleted_at IS NULL AND is_read = 0"),
                                 {user.id}).numRowsAffected();
    return api::ok(QJsonObject{{"updated", n}}, QStringLiteral("Tüm bildirimler okundu olarak işaretlendi."));
  });

  // The update is idempotent. Whether the row exists is decided by the read that follows, so an
  // unknown id, another user's id or a deleted notification ends in 404 with nothing changed.
  router.patch("/notifications/{id}/read", [&ctx, columns](HttpRequest &request) {
    const AuthUser user = ctx.requireUser(request);
    const qint64 id = api::idParam(request);
    ctx.store.exec(QStringLiteral("UPDATE notifications SET is_read = 1 WHERE id = ? AND user_id = ? AND deleted_at IS NULL"), {id, user.id});
    const auto row = ctx.store.row(columns + QStringLiteral("WHERE id = ? AND user_id = ? AND deleted_at IS NULL"), {id, user.id});
    if (!row) throw api::notFound(QStringLiteral("Bildirim bulunamadı."));
    return api::ok(ServiceContext::notificationJson(*row), QStringLiteral("Bildirim okundu olarak işaretlendi."));
  });

  // Deletion is soft: deleted_at is stamped with the service clock, and every query here filters
  // on deleted_at IS NULL.
  router.del("/notifications/delete-all", [&ctx](HttpRequest &request) {
    const AuthUser user = ctx.requireUser(request);
    const int n = ctx.store.exec(QStringLiteral("UPDATE notifications SET deleted_at = ? WHERE user_id = ? AND deleted_at IS NULL"),
                                 {ctx.nowIso(), user.id}).numRowsAffected();
    return api::ok(QJsonObject{{"deleted", n}}, QStringLiteral("Tüm bildirimler silindi."));
  });

  router.del("/notifications/{id}", [&ctx](HttpRequest &request) {
    const AuthUser user = ctx.requireUser(request);
    const qint64 id = api::idParam(request);
    const int n = ctx.store.exec(QStringLiteral("UPDATE notifications SET deleted_at = ? WHERE id = ? AND user_id = ? AND deleted_at IS NULL"),
                                 {ctx.nowIso(), id, user.id}).numRowsAffected();
    // Zero affected rows covers a missing id, another user's notification and one already deleted
    // alike.
    if (n == 0) throw api::notFound(QStringLiteral("Bildirim bulunamadı."));
    return api::done(QStringLiteral("Bildirim silindi."));
  });

  // Sends an account notification to members of the active office, in the inbox and, when asked,
  // by e-mail or SMS (kept in the outbox). It reaches every member's mailbox and phone with words
  // of the sender's choosing, so only the office's managers may send it, and only a few a minute.
  auto limiter = std::make_shared<CallLimiter>();
  router.post("/notifications/send-multichannel", [&ctx, limiter](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    if (!scope.manager() || !scope.can(QStringLiteral("NORVAK_MEMBERS_MANAGE")))
      throw api::forbidden(QStringLiteral("Büro bildirimlerini yalnızca üye yönetimi yetkisi olan yöneticiler gönderebilir."));
    // The limit is taken before the body is read, so a call whose body is then rejected still uses
    // one of the user's slots for the minute.
    if (const qint64 wait = limiter->take(scope.user.id, ctx.nowSeconds(), ctx.config.multichannelPerMinute)) {
      ApiError error(429, QStringLiteral("Çok sık bildirim gönderildi. Lütfen %1 saniye sonra tekrar deneyin.").arg(wait),
                     QStringLiteral("RATE_LIMITED"));
      // Retry-After carries the same seconds as the message.
      error.headers.append({"Retry-After", QByteArray::number(wait)});
      throw error;
    }
    const QJsonObject body = api::bodyObject(request);
    const QString title = api::textField(body, "title", true, QStringLiteral("Başlık"));
    const QString message = api::textField(body, "message", true, QStringLiteral("Mesaj"));
    const QString type = api::textField(body, "type");
    QList<qint64> recipients;
    const QJsonValue ids = body.value(QLatin1String("userIds"));
    // Without userIds, or with null, the notification goes only to the sender.
    if (ids.isUndefined() || ids.isNull()) {
      recipients << scope.user.id;
    } else {
      // An explicit list must hold between 1 and 200 entries.
      if (!ids.isArray() || ids.toArray().isEmpty() || ids.toArray().size() > 200)
        throw api::badRequest(QStringLiteral("Alıcı listesi geçersiz."), QStringLiteral("VALIDATION_ERROR"));
      for (const QJsonValue &v : ids.toArray()) {
        const double d = v.toDouble(-1);
        // Each id must be a JSON number that is a whole number from 1 up to 2^53-1, the largest
        // integer a double holds exactly. 3.5 fails because qint64(3.5) is 3, and "3" fails
        // because it is not a number.
        if (!v.isDouble() || d < 1 || d != double(qint64(d)) || d > 9007199254740991.0)
          throw api::badRequest(QStringLiteral("Alıcı listesi geçersiz."), QStringLiteral("VALIDATION_ERROR"));
        AuthUser recipient;
        recipient.id = qint64(d);
        // A bare AuthUser carrying only the id is enough to ask whether that user belongs to the
        // office. One non-member rejects the whole request before anything is written.
        if (!ctx.officeFor(recipient, scope.organizationId))
          throw api::badRequest(QStringLiteral("Alıcılardan biri bu büronun aktif üyesi değil."), QStringLiteral("RECIPIENT_NOT_MEMBER"));
        // Duplicate ids are dropped and the first occurrence keeps its place, so no one gets two
        // copies.
        if (!recipients.contains(qint64(d))) recipients << qint64(d);
      }
    }
    QStringList channels;
    // Channel names are upper-cased, so "email" works. Only EMAIL and SMS are acted on below, and
    // a missing or non-array value means inbox only.
    for (const QJsonValue &v : body.value(QLatin1String("channels")).toArray()) channels << v.toString().toUpper();
    QJsonArray created;
    // Inbox rows and outbox entries for all recipients are written in one transaction.
    ctx.store.transaction([&] {
      for (const qint64 userId : recipients) {
        created.append(ctx.createNotification(userId, scope.organizationId, title, type, message));
        const auto u = ctx.store.row(QStringLiteral("SELECT email, phone FROM users WHERE id = ?"), {userId});
        if (channels.contains(QLatin1String("EMAIL")))
          ctx.sendToOutbox(QStringLiteral("EMAIL"), u->value("email").toString(), title, message, QStringLiteral("account-notification"), scope.organizationId);
        // SMS is queued only when the user has a phone. It has no subject, and the title is folded
        // into the text as "title: message".
        if (channels.contains(QLatin1String("SMS")) && !u->value("phone").toString().isEmpty())
          ctx.sendToOutbox(QStringLiteral("SMS"), u->value("phone").toString(), {}, title + QStringLiteral(": ") + message,
                           QStringLiteral("account-notification"), scope.organizationId);
      }
    });
    // The answer lists the created inbox notifications, one per recipient, with status 201.
    return api::ok(created, QStringLiteral("Bildirim gönderildi."), 201);
  });
}
