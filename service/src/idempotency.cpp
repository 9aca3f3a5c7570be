// A write repeated with the same "Idempotency-Key" and the same body gets the first answer again;
// the same key with another body is refused. Answers are kept per office, user and key.
// Uploads compare what the form says (fields and file digests), not its raw bytes: a retry of the
// same files comes with a new multipart boundary. A route whose answer should show the record as it
// is now (an upload still being analysed) marks its answer with kLiveReplayHeader; a repeat then runs
// the handler again with kReplayHeader set, and the handler answers from the record it made.
#include "crypto.h"
#include "idempotency.h"
#include "multipart.h"
#include "service.h"
#include "router.h"

#include <QJsonDocument>

namespace {

QByteArray requestFingerprint(const HttpRequest &request) {
  QByteArray body = request.body;
  const QJsonDocument doc = QJsonDocument::fromJson(request.body);
  // Same JSON, same request: key order and spacing do not count.
  if (!doc.isNull()) body = doc.toJson(QJsonDocument::Compact);
  else if (isMultipart(request)) {
    const QByteArray form = multipartFingerprint(request);
    if (!form.isEmpty()) body = "multipart\n" + form;
  }
  return crypto::sha256(request.method + ' ' + request.path.toUtf8() + '?' +
                        request.query.toString(QUrl::FullyEncoded).toUtf8() + '\n' + body)
      .toHex();
}

// The live-replay mark is for this middleware only; it never goes out.
HttpResponse unmarked(HttpResponse response) {
  response.headers.removeIf([](const auto &h) { return h.first.compare(kLiveReplayHeader, Qt::CaseInsensitive) == 0; });
  return response;
}

}  // namespace

void installIdempotency(Router &router, ServiceContext &ctx) {
  router.setMiddleware([&ctx](HttpRequest &request, const Router::Handler &next) {
    // Only this middleware says that a request is a repeat.
    request.headers.remove(kReplayHeader);
    const QByteArray key = request.header("idempotency-key").trimmed();
    if (key.isEmpty() || request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS") return unmarked(next(request));
    if (key.size() > 200)
      throw api::badRequest(QStringLiteral("İşlem anahtarı çok uzun."), QStringLiteral("INVALID_IDEMPOTENCY_KEY"));
    const QByteArray auth = request.header("authorization");
    const auto user = auth.startsWith("Bearer ") ? ctx.userFromToken(auth.mid(7).trimmed()) : std::nullopt;
    if (!user) return unmarked(next(request));  // public or refused anyway; nothing to keep per user
    const qint64 organizationId = request.header("x-organization-id").trimmed().toLongLong();
    const QByteArray fingerprint = requestFingerprint(request);
    const auto stored = ctx.store.row(QStringLiteral(
        "SELECT request_hash, status, response_body, live_replay FROM idempotency_keys WHERE organization_id = ? AND user_id = ? AND idem_key = ?"),
        {organizationId, user->id, QString::fromLatin1(key)});
    if (stored) {
      if (stored->value("requestHash").toString().toLatin1() != fingerprint)
        throw api::conflict(QStringLiteral("Bu işlem anahtarı farklı içerikli bir istek için kullanılmış."),
                            QStringLiteral("IDEMPOTENCY_KEY_REUSED"));
      if (stored->value("liveReplay").toInteger() == 1) {
        request.headers.insert(kReplayHeader, "1");
        HttpResponse live = unmarked(next(request));
        live.setHeader("Idempotent-Replayed", "true");
        return live;
      }
      HttpResponse replay;
      replay.status = int(stored->value("status").toInteger());
      replay.body = stored->value("responseBody").toString().toUtf8();
      replay.setHeader("Idempotent-Replayed", "true");
      return replay;
    }
    // The write and its kept answer are committed together: a service stopped between the two
    // would otherwise make the same record again when the client repeats the request.
    return ctx.store.transaction([&] {
      HttpResponse response = next(request);
      const bool live = !response.header(kLiveReplayHeader).isEmpty();
      response = unmarked(std::move(response));
      // Answers that depend on the moment (sign-in state, rights, credits left, throttling, server
      // faults) are not kept: the same request may succeed once the office has credits again.
      const int s = response.status;
      if (s < 500 && s != 401 && s != 402 && s != 403 && s != 408 && s != 429) {
        ctx.store.exec(QStringLiteral(
            "INSERT OR IGNORE INTO idempotency_keys (organization_id, user_id, idem_key, request_hash, status, response_body, created_at, live_replay) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
            {organizationId, user->id, QString::fromLatin1(key), QString::fromLatin1(fingerprint), s, QString::fromUtf8(response.body), ctx.nowIso(),
             live && s < 300 ? 1 : 0});
      }
      return response;
    });
  });
}
