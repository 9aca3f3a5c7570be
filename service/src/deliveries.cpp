/*
 * Moves client notification deliveries through their lifecycle against simulated gateways.
 * queueEvent charges credits and queues an approved event's deliveries; a 250 ms timer calls
 * runDue, which first resumes deliveries waiting for a contact or a channel, then attempts due
 * QUEUED and auto-retry rows or advances their confirmations. Each state move is a conditional
 * UPDATE that matches the status, due time or attempt count that was read, so a row changed
 * meanwhile is left alone. After each move syncEventStatus folds the deliveries into one event
 * status mirrored onto linked documents. A retry route requeues failed or unpaid deliveries, and
 * the migrations add the tracking columns.
 */
#include "activity.h"
#include "deliveries.h"

#include "api.h"
#include "notification_events.h"
#include "settings.h"
#include "whatsapp.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>

namespace {

// Statuses of a delivery that was never handed to a gateway.
const QStringList kUnsent{"DRAFT", "PENDING_APPROVAL", "SCHEDULED", "APPROVED", "PENDING"};

// ISO UTC time `seconds` after the context's clock; every due_at is written with it, and the
// worker picks the row up once that moment has passed.
QString laterIso(ServiceContext &ctx, int seconds) { return api::isoUtc(ctx.now().addSecs(seconds)); }

// Maps an error code to the Turkish text stored beside it on the delivery or event; a code without
// an entry gets an empty string.
QString tableMessage(const QString &code) {
  if (code == QLatin1String("QUOTA_EXHAUSTED"))
    return QStringLiteral("Gönderim için yeterli krediniz kalmadı. Kredi ekledikten sonra kaydı kuyruğa alabilirsiniz.");
  if (code == QLatin1String("CONTACT_MISSING"))
    return QStringLiteral("Müvekkil kartında bu kanal için iletişim bilgisi yok. Bilgi tamamlanınca gönderim devam eder.");
  if (code == QLatin1String("RECIPIENT_CHANGED"))
    return QStringLiteral("Müvekkilin iletişim bilgisi onaydan sonra değişti. Kayıt yeniden onay bekliyor; güncel alıcıyı inceleyip tekrar onaylayın.");
  if (code == QLatin1String("SEND_ATTEMPT_ALREADY_RECORDED"))
    return QStringLiteral("Bu mesaj için daha önce gönderim denemesi kaydedildi. Yinelenen gönderimi önlemek için alıcıyla teyit edin.");
  if (code == QLatin1String("PROVIDER_OUTCOME_UNKNOWN"))
    return QStringLiteral("Sağlayıcı teslimat sonucunu doğrulayamadı. Mesaj ulaşmış olabilir; tekrar göndermeden önce alıcıyla teyit edin.");
  if (code == QLatin1String("PROVIDER_RETRYABLE"))
    return QStringLiteral("Sağlayıcı geçici bir sorun nedeniyle gönderimi kabul etmedi. Tekrar deneyebilirsiniz.");
  if (code == QLatin1String("CHANNEL_NOT_CONFIGURED"))
    return QStringLiteral("Büronun bu kanaldaki gönderim ayarı tamamlanmadı. Ayar tamamlanınca gönderim devam eder.");
  if (code == QLatin1String("WHATSAPP_WINDOW_CLOSED"))
    return QStringLiteral("Müvekkil son 24 saatte WhatsApp’tan yazmadığı için mesaj iletilemedi. SMS veya e-posta ile gönderin.");
  return {};
}

// Document, hearing and case sources keep their own type as category; any other source becomes
// CASE when a case is linked and INFORMATION otherwise. Example: another source type with caseId 0
// becomes INFORMATION.
QString categoryFor(const QString &sourceType, qint64 caseId) {
  if (sourceType == QLatin1String("DOCUMENT") || sourceType == QLatin1String("HEARING") || sourceType == QLatin1String("CASE")) return sourceType;
  return caseId ? QStringLiteral("CASE") : QStringLiteral("INFORMATION");
}

// ---- the simulated gateways ---------------------------------------------------------------------
// A SIMULATION: nothing leaves this machine. An accepted message is written to the outbox; the
// recipient decides the outcome, so that every failure can be shown on demand (service/README.md).

struct Outcome {
  // Accepted is the default, so an empty Outcome{} means the gateway took the message. Only
  // Retryable can lead to another automatic try; Final and Unknown end the automatic attempts.
  enum Kind { Accepted, Retryable, Final, Unknown } kind = Accepted;
  QString code, message;
};

// Any channel other than EMAIL and SMS gets the WhatsApp provider name.
QString providerName(const QString &channel) {
  if (channel == QLatin1String("EMAIL")) return QStringLiteral("norvak-simulasyon-eposta");
  if (channel == QLatin1String("SMS")) return QStringLiteral("norvak-simulasyon-sms");
  return QStringLiteral("norvak-simulasyon-whatsapp");
}

// Email outcomes depend on a suffix of the lowercased local part before '@'; phone channels depend
// on the trailing digits of the destination. One email suffix is retryable only while attempt <
// maxAttempts, so with 3 attempts the first two fail and the third is accepted; another email
// suffix fails retryably on every attempt.
Outcome gateway(const QString &channel, const QString &destination, int attempt, int maxAttempts) {
  if (channel == QLatin1String("EMAIL")) {
    const QString local = destination.section(u'@', 0, 0).toLower();
    if (local.endsWith(QLatin1String("+reddet")))
      return {Outcome::Final, QStringLiteral("PROVIDER_REJECTED"),
              QStringLiteral("E-posta sağlayıcısı alıcı adresini reddetti; e-posta adresi geçersiz.")};
    if (local.endsWith(QLatin1String("+reject")))
      return {Outcome::Final, QStringLiteral("PROVIDER_REJECTED"), QStringLiteral("550 5.1.1 Recipient address rejected: user unknown")};
    if (local.endsWith(QLatin1String("+belirsiz")))
      return {Outcome::Unknown, QStringLiteral("PROVIDER_OUTCOME_UNKNOWN"), QStringLiteral("Gateway timeout after the message was handed over")};
    if (local.endsWith(QLatin1String("+kalici")) || (local.endsWith(QLatin1String("+gecici")) && attempt < maxAttempts))
      return {Outcome::Retryable, QStringLiteral("PROVIDER_RETRYABLE"), QStringLiteral("Service temporarily unavailable (421)")};
    return {};
  }
  // Non-digits are dropped first, so "+90 555 000 0000" ends in 0000 however the number is
  // formatted, and is rejected on SMS and WhatsApp.
  QString digits;
  for (const QChar c : destination)
    if (c.isDigit()) digits += c;
  if (digits.endsWith(QLatin1String("0000")))
    return {Outcome::Final, QStringLiteral("PROVIDER_REJECTED"), QStringLiteral("Alıcı numarası geçersiz; sağlayıcı mesajı kabul etmedi.")};
  // Only WhatsApp has the closed-window outcome; an SMS to a number ending in 0001 is accepted.
  if (channel == QLatin1String("WHATSAPP") && digits.endsWith(QLatin1String("0001")))
    return {Outcome::Final, QStringLiteral("WHATSAPP_WINDOW_CLOSED"), tableMessage(QStringLiteral("WHATSAPP_WINDOW_CLOSED"))};
  return {};
}

// ---- moves ---------------------------------------------------------------------------------------

std::optional<QJsonObject> deliveryRow(ServiceContext &ctx, qint64 id) {
  // Reads a delivery with its event's topic; the LEFT JOIN keeps deliveries without an event,
  // whose topic is then null. An unknown id gives an empty optional.
  return ctx.store.row(QStringLiteral(
      "SELECT d.id, d.event_id, d.organization_id, d.client_id, d.channel, d.destination, d.title, d.body_text, d.status, d.error_code, "
      "d.retry_state, d.attempt_count, d.max_attempts, d.due_at, e.topic FROM notification_deliveries d "
      "LEFT JOIN notification_events e ON e.id = d.event_id WHERE d.id = ?"),
      {id});
}

// The message went to another address than the card holds now: it waits for a new approval of the
// current recipient instead of being sent.
void backToApproval(ServiceContext &ctx, qint64 eventId, const QList<qint64> &deliveryIds) {
  // The deliveries, the event and its documents move back together in one transaction, so no list
  // shows the event pending approval while one of its deliveries is still queued.
  ctx.store.transaction([&] {
    // ev is used without a check, so callers pass the id of an existing event.
    const auto ev = ctx.store.row(QStringLiteral("SELECT organization_id, client_id FROM notification_events WHERE id = ?"), {eventId});
    const QString now = ctx.nowIso();
    for (qint64 id : deliveryIds) {
      const auto d = deliveryRow(ctx, id);
      if (!d) continue;
      // The destination is refreshed from the card so the approver sees the current recipient; a
      // missing card value is stored as an empty string.
      const auto destination = events::cardDestination(ctx, ev->value("organizationId").toInteger(), ev->value("clientId").toInteger(),
                                                       d->value("channel").toString());
      // The status = ? guard skips a delivery whose status changed after it was read.
      ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET destination = ?, status = 'PENDING_APPROVAL', error_code = 'RECIPIENT_CHANGED', "
                                    "error_message = ?, retry_state = NULL, due_at = NULL, approved_at = NULL, updated_at = ? WHERE id = ? AND status = ?"),
                     {destination.value_or(QString()).isNull() ? QStringLiteral("") : *destination, tableMessage(QStringLiteral("RECIPIENT_CHANGED")), now, id, d->value("status").toString()});
    }
    // queue_accepted goes back to 0 and the approval stamps are cleared, so the event reads as
    // unapproved again.
    ctx.store.exec(QStringLiteral("UPDATE notification_events SET status = 'PENDING_APPROVAL', approved_at = NULL, approved_by = NULL, queue_accepted = 0, "
                                  "error_code = 'RECIPIENT_CHANGED', error_message = ?, updated_at = ? WHERE id = ?"),
                   {tableMessage(QStringLiteral("RECIPIENT_CHANGED")), now, eventId});
    ctx.store.exec(QStringLiteral("UPDATE documents SET notification_status = 'PENDING_APPROVAL' WHERE notification_event_id = ?"), {eventId});
    // Digests and list search text are rebuilt because the destination, which is part of
    // search_text, may have changed.
    events::refreshDigests(ctx, eventId);
    deliveries::describeForLists(ctx, eventId);
  });
}

bool recipientChanged(ServiceContext &ctx, const QJsonObject &d) {
  // Deliveries without an event have no card to compare with and never count as changed. A card
  // with no value for the channel also counts as unchanged; only a present card value that differs
  // from the stored destination does.
  if (!d.value("eventId").toInteger()) return false;
  const auto now = events::cardDestination(ctx, d.value("organizationId").toInteger(), d.value("clientId").toInteger(), d.value("channel").toString());
  return now && *now != d.value("destination").toString();
}

// The office chose its own sender on the channel and has not completed it (or has no sender at all):
// the message waits for the channel instead of failing. WhatsApp waits only on the office account's
// route; the personal QR route has senders of its own.
qint64 creatorOf(ServiceContext &ctx, const QJsonObject &d) {
  // Returns 0 for a delivery without an event and for an event without a creator; attempt then
  // skips the personal QR gate.
  if (!d.value("eventId").toInteger()) return 0;
  return ctx.store.scalar(QStringLiteral("SELECT COALESCE(created_by, 0) FROM notification_events WHERE id = ?"), {d.value("eventId").toInteger()});
}

bool channelReady(ServiceContext &ctx, const QJsonObject &d) {
  // WhatsApp routes other than QR and META_API count as ready without asking the channel settings;
  // META_API and the other channels ask settings::channelUsable.
  const qint64 office = d.value("organizationId").toInteger();
  const QString channel = d.value("channel").toString();
  if (channel == QLatin1String("WHATSAPP")) {
    const QString route = settings::whatsappTransport(ctx, office);
    // The QR route sends from the creator's own phone: it waits until that phone is paired.
    if (route == QLatin1String("QR")) return whatsapp::qrGate(ctx, office, creatorOf(ctx, d)).kind != whatsapp::QrGate::WaitForPairing;
    if (route != QLatin1String("META_API")) return true;
  }
  return settings::channelUsable(ctx, office, channel);
}

// One try of the gateway. The claim (→ SENDING) is committed before the gateway is asked, and the
// outcome is recorded only by the claim's own attempt: a delivery found SENDING later was tried and
// its outcome is unknown.
void attempt(ServiceContext &ctx, const QJsonObject &d) {
  const qint64 id = d.value("id").toInteger();
  const qint64 eventId = d.value("eventId").toInteger();
  // The recipient check comes first, so a changed card sends nothing even when the channel is
  // ready.
  if (recipientChanged(ctx, d)) {
    backToApproval(ctx, eventId, {id});
    return;
  }
  if (!channelReady(ctx, d)) {
    ctx.store.transaction([&] {
      // Matching status and due_at as read leaves alone a row that was retried or moved meanwhile.
      // due_at is cleared, so the worker stops selecting the row until resumeWaitingForChannel
      // requeues it.
      const int rows = ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET status = 'WAITING_FOR_CHANNEL', error_code = 'CHANNEL_NOT_CONFIGURED', "
                                                     "error_message = ?, retry_state = NULL, due_at = NULL, updated_at = ? WHERE id = ? AND status = ? AND due_at = ?"),
                                      {tableMessage(QStringLiteral("CHANNEL_NOT_CONFIGURED")), ctx.nowIso(), id, d.value("status").toString(),
                                       d.value("dueAt").toString()}).numRowsAffected();
      // The event status is synced only when this call actually moved the row.
      if (rows == 1 && eventId) deliveries::syncEventStatus(ctx, eventId);
    });
    return;
  }
  // A personal session sends only inside the office's send window, within its daily cap and spaced
  // out: the message is moved to the next moment it may leave.
  const QString channel = d.value("channel").toString();
  // Only WhatsApp deliveries with a known creator consult the QR gate; the others keep a default
  // gate and go straight to the claim.
  const qint64 creator = channel == QLatin1String("WHATSAPP") ? creatorOf(ctx, d) : 0;
  const whatsapp::QrGate gate = creator ? whatsapp::qrGate(ctx, d.value("organizationId").toInteger(), creator) : whatsapp::QrGate{};
  if (gate.kind == whatsapp::QrGate::Later) {
    // Only due_at moves; status and attempt count stay, so the delivery is tried again at gate.at
    // without using up an attempt.
    ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET due_at = ?, updated_at = ? WHERE id = ? AND status = ? AND due_at = ?"),
                   {api::isoUtc(gate.at), ctx.nowIso(), id, d.value("status").toString(), d.value("dueAt").toString()});
    return;
  }
  // n is the attempt number this claim takes, and max is at least 1 so a row with max_attempts 0
  // still gets one try. Example: attempt_count 1 and max 3 give n = 2; a retryable failure then
  // leaves 2 < 3, so a further try is scheduled.
  const int n = int(d.value("attemptCount").toInteger()) + 1;
  const int max = qMax(1, int(d.value("maxAttempts").toInteger()));
  const QString now = ctx.nowIso();
  // The claim commits before the gateway is asked: if the service stops in between, the row stays
  // SENDING and recoverInterruptedSends marks it at the next start instead of sending it twice.
  // The attempt_count = n - 1 guard lets only one claim per attempt number succeed.
  const bool claimed = ctx.store.transaction([&] {
    const int rows = ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET status = 'SENDING', attempt_count = ?, retry_state = NULL, due_at = NULL, "
                                                   "updated_at = ? WHERE id = ? AND status = ? AND attempt_count = ? AND due_at = ?"),
                                    {n, now, id, d.value("status").toString(), n - 1, d.value("dueAt").toString()}).numRowsAffected();
    if (rows == 1 && eventId) deliveries::syncEventStatus(ctx, eventId);
    return rows == 1;
  });
  if (!claimed) return;
  // The gateway is asked outside any transaction; its outcome is written in a separate one below.
  const Outcome outcome = gateway(channel, d.value("destination").toString(), n, max);
  ctx.store.transaction([&] {
    const QString at = ctx.nowIso();
    const QString provider = providerName(channel);
    if (outcome.kind == Outcome::Accepted) {
      // WhatsApp goes to PROVIDER_QUEUED without sent_at, other channels straight to SENT; either
      // way due_at is one step later so confirm advances the row.
      const bool whatsapp = channel == QLatin1String("WHATSAPP");
      const int rows = ctx.store.exec(QStringLiteral(
          "UPDATE notification_deliveries SET status = ?, sent_at = ?, provider = ?, due_at = ?, error_code = NULL, error_message = NULL, "
          "retry_state = NULL, updated_at = ? WHERE id = ? AND status = 'SENDING' AND attempt_count = ?"),
          {whatsapp ? QStringLiteral("PROVIDER_QUEUED") : QStringLiteral("SENT"), whatsapp ? QVariant() : QVariant(at), provider,
           laterIso(ctx, ctx.config.deliveryStepSeconds), at, id, n}).numRowsAffected();
      // No matching row means this attempt no longer owns the delivery, so nothing is written to
      // the outbox.
      if (rows != 1) return;
      const QString title = d.value("title").toString();
      const QString body = d.value("bodyText").toString();
      const bool email = channel == QLatin1String("EMAIL");
      // Email keeps subject and body apart; SMS and WhatsApp get title and body joined by a
      // newline as one text.
      const qint64 outboxId = ctx.sendToOutbox(channel, d.value("destination").toString(), email ? title : QString(),
                                               email ? body : title + QStringLiteral("\n") + body, QStringLiteral("client-notification"),
                                               d.value("organizationId").toInteger());
      // The unique delivery id of the outbox is the last guard: a second message for it fails here.
      ctx.store.exec(QStringLiteral("UPDATE outbox_messages SET delivery_id = ? WHERE id = ?"), {id, outboxId});
      ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET outbox_id = ? WHERE id = ?"), {outboxId, id});
      // The QR daily count grows only for a send the personal session's gate let through.
      if (gate.kind == whatsapp::QrGate::Send) whatsapp::countQrSend(ctx, d.value("organizationId").toInteger(), creator);
    } else {
      // again holds only for a retryable outcome with attempts left: the row stays FAILED but with
      // AUTO_RETRY and a due_at, which runDue treats as a new attempt. Final and unknown outcomes
      // get neither and stop.
      const bool again = outcome.kind == Outcome::Retryable && n < max;
      ctx.store.exec(QStringLiteral(
          "UPDATE notification_deliveries SET status = 'FAILED', error_code = ?, error_message = ?, provider = ?, failed_at = ?, retry_state = ?, "
          "due_at = ?, updated_at = ? WHERE id = ? AND status = 'SENDING' AND attempt_count = ?"),
          {outcome.code, outcome.message, provider, at, again ? QVariant(QStringLiteral("AUTO_RETRY")) : QVariant(),
           again ? QVariant(laterIso(ctx, ctx.config.deliveryRetrySeconds)) : QVariant(), at, id, n});
    }
    if (eventId) deliveries::syncEventStatus(ctx, eventId);
  });
}

// Confirmations the gateway reports later: PROVIDER_QUEUED → SENT → DELIVERED (→ READ on WhatsApp).
void confirm(ServiceContext &ctx, const QJsonObject &d) {
  // Each call advances exactly one step and stamps its column. A next due_at is set only where
  // another confirmation follows, so email and SMS stop at DELIVERED with due_at null, while
  // WhatsApp waits deliveryReadSeconds more for READ.
  const QString status = d.value("status").toString();
  const bool whatsapp = d.value("channel").toString() == QLatin1String("WHATSAPP");
  const QString now = ctx.nowIso();
  QString next, stamp;
  QVariant due;
  if (status == QLatin1String("PROVIDER_QUEUED")) {
    next = QStringLiteral("SENT");
    stamp = QStringLiteral("sent_at");
    due = laterIso(ctx, ctx.config.deliveryStepSeconds);
  } else if (status == QLatin1String("SENT")) {
    next = QStringLiteral("DELIVERED");
    stamp = QStringLiteral("delivered_at");
    if (whatsapp) due = laterIso(ctx, ctx.config.deliveryReadSeconds);
  } else if (status == QLatin1String("DELIVERED") && whatsapp) {
    next = QStringLiteral("READ");
    stamp = QStringLiteral("read_at");
  }
  ctx.store.transaction([&] {
    // A due row with no further step only loses its due_at, so the worker stops selecting it.
    if (next.isEmpty()) {
      ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET due_at = NULL WHERE id = ? AND status = ? AND due_at = ?"),
                     {d.value("id").toInteger(), status, d.value("dueAt").toString()});
      return;
    }
    // stamp is one of three fixed column names chosen above, never input.
    const int rows = ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET status = ?, %1 = ?, due_at = ?, updated_at = ? "
                                                   "WHERE id = ? AND status = ? AND due_at = ?").arg(stamp),
                                    {next, now, due, now, d.value("id").toInteger(), status, d.value("dueAt").toString()}).numRowsAffected();
    if (rows == 1 && d.value("eventId").toInteger()) deliveries::syncEventStatus(ctx, d.value("eventId").toInteger());
  });
}

// Deliveries that waited for a missing contact go on once the client card has one.
void resumeWaiting(ServiceContext &ctx) {
  // Only deliveries linked to an event and still without a destination, at most 200 per run; the
  // rest are taken on later ticks.
  const QJsonArray waiting = ctx.store.rows(QStringLiteral(
      "SELECT d.id, d.event_id, d.organization_id, d.client_id, d.channel FROM notification_deliveries d "
      "WHERE d.status = 'WAITING_FOR_CONTACT' AND d.event_id IS NOT NULL AND d.destination = '' LIMIT 200"));
  for (const QJsonValue &v : waiting) {
    const QJsonObject d = v.toObject();
    const auto destination = events::cardDestination(ctx, d.value("organizationId").toInteger(), d.value("clientId").toInteger(),
                                                     d.value("channel").toString());
    // A card with no value, or an empty one, leaves the delivery waiting.
    if (!destination || destination->isEmpty()) continue;
    const qint64 eventId = d.value("eventId").toInteger();
    // The charge and the status move commit together. The charge runs in its own inner
    // transaction: a 402 from it is caught and turns into the unpaid branch, while any other error
    // propagates and abandons this delivery's outer transaction.
    ctx.store.transaction([&] {
      const QString now = ctx.nowIso();
      bool paid = true;
      try {
        ctx.store.transaction([&] { events::chargeCredit(ctx, d.value("organizationId").toInteger()); });
      } catch (const ApiError &e) {
        if (e.status != 402) throw;
        paid = false;
      }
      // Paid rows become QUEUED, due one step later with a fresh attempt limit; unpaid rows become
      // APPROVED with QUOTA_EXHAUSTED and no due_at, and keep the approved_at stamped when they
      // started waiting, so the retry route counts them as approved but not queued.
      ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET destination = ?, status = ?, error_code = ?, error_message = ?, due_at = ?, "
                                    "max_attempts = ?, updated_at = ? WHERE id = ? AND status = 'WAITING_FOR_CONTACT'"),
                     {*destination, paid ? QStringLiteral("QUEUED") : QStringLiteral("APPROVED"),
                      paid ? QVariant() : QVariant(QStringLiteral("QUOTA_EXHAUSTED")),
                      paid ? QVariant() : QVariant(tableMessage(QStringLiteral("QUOTA_EXHAUSTED"))),
                      paid ? QVariant(laterIso(ctx, ctx.config.deliveryStepSeconds)) : QVariant(), ctx.config.deliveryMaxAttempts, now,
                      d.value("id").toInteger()});
      // The destination changed, so the list search text is rebuilt before the event status is
      // synced.
      deliveries::describeForLists(ctx, eventId);
      deliveries::syncEventStatus(ctx, eventId);
    });
  }
}

// Deliveries that waited for the office's channel go on once it is usable; they were paid when queued.
void resumeWaitingForChannel(ServiceContext &ctx) {
  // At most 200 per run. channelReady is checked outside the transaction, and the status guard in
  // the UPDATE makes a row already moved meanwhile affect zero rows.
  const QJsonArray waiting = ctx.store.rows(QStringLiteral(
      "SELECT id, event_id, organization_id, channel FROM notification_deliveries WHERE status = 'WAITING_FOR_CHANNEL' LIMIT 200"));
  for (const QJsonValue &v : waiting) {
    const QJsonObject d = v.toObject();
    if (!channelReady(ctx, d)) continue;
    ctx.store.transaction([&] {
      const int rows = ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET status = 'QUEUED', error_code = NULL, error_message = NULL, due_at = ?, "
                                                     "updated_at = ? WHERE id = ? AND status = 'WAITING_FOR_CHANNEL'"),
                                      {laterIso(ctx, ctx.config.deliveryStepSeconds), ctx.nowIso(), d.value("id").toInteger()}).numRowsAffected();
      if (rows == 1 && d.value("eventId").toInteger()) deliveries::syncEventStatus(ctx, d.value("eventId").toInteger());
    });
  }
}

// A send that a stopped service left between its claim and its outcome may have reached the
// client: it is never tried again by itself.
void recoverInterruptedSends(ServiceContext &ctx) {
  // Called once at route registration, before the timer starts, so every SENDING row belongs to an
  // earlier run. The event ids are read before the UPDATE because afterwards no row is SENDING to
  // find them by.
  ctx.store.transaction([&] {
    const QJsonArray events = ctx.store.rows(QStringLiteral("SELECT DISTINCT event_id FROM notification_deliveries WHERE status = 'SENDING' AND event_id IS NOT NULL"));
    const QString now = ctx.nowIso();
    // SEND_ATTEMPT_ALREADY_RECORDED is one of the codes outcomeUnknown recognises, so the retry
    // route refuses to resend these rows.
    ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET status = 'FAILED', error_code = 'SEND_ATTEMPT_ALREADY_RECORDED', error_message = ?, "
                                  "retry_state = NULL, due_at = NULL, failed_at = ?, updated_at = ? WHERE status = 'SENDING'"),
                   {tableMessage(QStringLiteral("SEND_ATTEMPT_ALREADY_RECORDED")), now, now});
    for (const QJsonValue &v : events) deliveries::syncEventStatus(ctx, v.toObject().value("eventId").toInteger());
  });
}

}  // namespace

namespace deliveries {

bool outcomeUnknown(const QString &errorCode) {
  // Case and surrounding blanks are ignored. Both codes mark a delivery that may have reached the
  // client; the retry route never resends such rows.
  const QString c = errorCode.trimmed().toUpper();
  return c == QLatin1String("PROVIDER_OUTCOME_UNKNOWN") || c == QLatin1String("SEND_ATTEMPT_ALREADY_RECORDED");
}

// Copies office, client, case, source type and automation flag from the event onto each of its
// deliveries and rebuilds search_text from client name, case number, title, body and destination.
// The client name is the company name, or first and last name when the company name is empty. An
// unknown event changes nothing.
void describeForLists(ServiceContext &ctx, qint64 eventId) {
  const auto ev = ctx.store.row(QStringLiteral(
      "SELECT e.organization_id, e.client_id, e.case_id, e.source_type, e.is_automated, "
      "COALESCE(NULLIF(c.company_name, ''), TRIM(COALESCE(c.first_name, '') || ' ' || COALESCE(c.last_name, ''))) AS client_name, "
      "k.case_number FROM notification_events e LEFT JOIN clients c ON c.id = e.client_id LEFT JOIN cases k ON k.id = e.case_id WHERE e.id = ?"),
      {eventId});
  if (!ev) return;
  const qint64 caseId = ev->value("caseId").toInteger();
  for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT id, channel, destination, title, body_text FROM notification_deliveries WHERE event_id = ?"),
                                            {eventId})) {
    const QJsonObject d = v.toObject();
    const QString search = api::searchFold(QStringList{ev->value("clientName").toString(), ev->value("caseNumber").toString(), d.value("title").toString(),
                                                       d.value("bodyText").toString(), d.value("destination").toString()}
                                               .join(u' '));
    // case_id is stored as NULL rather than 0 when the event has no case.
    ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET organization_id = ?, client_id = ?, case_id = ?, source_type = ?, category = ?, "
                                  "is_automated = ?, search_text = ? WHERE id = ?"),
                   {ev->value("organizationId").toInteger(), ev->value("clientId").toInteger(), caseId ? QVariant(caseId) : QVariant(),
                    ev->value("sourceType").toString(), categoryFor(ev->value("sourceType").toString(), caseId), ev->value("isAutomated").toInteger(), search,
                    d.value("id").toInteger()});
  }
}

// Sorts the event's unsent deliveries: opted-out channels become SUPPRESSED, deliveries without a
// destination wait for a contact, and the rest become candidates that are charged and queued
// together.
void queueEvent(ServiceContext &ctx, qint64 eventId) {
  const auto ev = ctx.store.row(QStringLiteral("SELECT organization_id, client_id, topic FROM notification_events WHERE id = ?"), {eventId});
  if (!ev) return;
  const qint64 organizationId = ev->value("organizationId").toInteger();
  const qint64 clientId = ev->value("clientId").toInteger();
  const QString now = ctx.nowIso();
  QJsonArray candidates;
  for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT id, channel, destination, status FROM notification_deliveries WHERE event_id = ? "
                                                           "AND status IN ('DRAFT', 'PENDING_APPROVAL', 'SCHEDULED', 'APPROVED', 'PENDING')"),
                                            {eventId})) {
    const QJsonObject d = v.toObject();
    const QString channel = d.value("channel").toString();
    // Opt-out is checked first, so it wins over a missing contact.
    if (events::cardOptedOut(ctx, organizationId, clientId, channel, ev->value("topic").toString())) {
      ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET status = 'SUPPRESSED', error_code = 'CHANNEL_OPTED_OUT', error_message = ?, "
                                    "updated_at = ? WHERE id = ? AND status = ?"),
                     {QStringLiteral("Müvekkil bu kanaldan bildirim almayı kapattı; bu kanala gönderim yapılamaz."), now, d.value("id").toInteger(), d.value("status").toString()});
    } else if (d.value("destination").toString().isEmpty()) {
      // approved_at is stamped now so that, if resumeWaiting later leaves the delivery APPROVED
      // for lack of credit, the retry route still treats it as approved.
      ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET status = 'WAITING_FOR_CONTACT', error_code = 'CONTACT_MISSING', error_message = ?, "
                                    "approved_at = ?, updated_at = ? WHERE id = ? AND status = ?"),
                     {tableMessage(QStringLiteral("CONTACT_MISSING")), now, now, d.value("id").toInteger(), d.value("status").toString()});
    } else {
      candidates.append(d);
    }
  }
  // One message, one credit; all of an event's messages are paid for together or none is queued.
  bool paid = true;
  // One credit is charged per candidate inside one transaction; a 402 on any charge undoes them
  // all and marks every candidate unpaid, while other errors propagate. Example: 3 candidates and
  // 2 free credits give 3 APPROVED rows with QUOTA_EXHAUSTED and no charge.
  try {
    ctx.store.transaction([&] {
      for (qsizetype i = 0; i < candidates.size(); ++i) events::chargeCredit(ctx, organizationId);
    });
  } catch (const ApiError &e) {
    if (e.status != 402) throw;
    paid = false;
  }
  for (const QJsonValue &v : candidates) {
    const QJsonObject d = v.toObject();
    // Each update is guarded by the status read above, so a delivery moved meanwhile keeps its
    // newer state.
    if (paid)
      ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET status = 'QUEUED', approved_at = ?, due_at = ?, max_attempts = ?, retry_state = NULL, "
                                    "error_code = NULL, error_message = NULL, updated_at = ? WHERE id = ? AND status = ?"),
                     {now, laterIso(ctx, ctx.config.deliveryStepSeconds), ctx.config.deliveryMaxAttempts, now, d.value("id").toInteger(), d.value("status").toString()});
    else
      ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET status = 'APPROVED', approved_at = ?, due_at = NULL, error_code = 'QUOTA_EXHAUSTED', "
                                    "error_message = ?, updated_at = ? WHERE id = ? AND status = ?"),
                     {now, tableMessage(QStringLiteral("QUOTA_EXHAUSTED")), now, d.value("id").toInteger(), d.value("status").toString()});
  }
  // queue_accepted is 1 only when something was paid and queued; an event whose deliveries were
  // all suppressed or waiting for a contact gets 0.
  ctx.store.exec(QStringLiteral("UPDATE notification_events SET queue_accepted = ?, updated_at = ? WHERE id = ?"),
                 {paid && !candidates.isEmpty() ? 1 : 0, now, eventId});
  syncEventStatus(ctx, eventId);
}

// Picks one event status from its deliveries by fixed precedence: work in progress (SENDING,
// QUEUED, PROVIDER_QUEUED, APPROVED) first, then any failure, then waiting, sent, final and
// cancelled states. Example: email FAILED and SMS DELIVERED give FAILED; email QUEUED and SMS
// FAILED give QUEUED.
void syncEventStatus(ServiceContext &ctx, qint64 eventId) {
  const auto ev = ctx.store.row(QStringLiteral("SELECT status FROM notification_events WHERE id = ?"), {eventId});
  if (!ev) return;
  // An event waiting for (or refused) an approval is moved by the approval, not by its deliveries.
  if (QStringList{"DRAFT", "PENDING_APPROVAL", "SCHEDULED", "CANCELLED"}.contains(ev->value("status").toString())) return;
  // Rows come email first, then SMS, then other channels, so the error copied below comes from the
  // first problem channel in that order.
  const QJsonArray rows = ctx.store.rows(QStringLiteral(
      "SELECT status, error_code, error_message FROM notification_deliveries WHERE event_id = ? "
      "ORDER BY CASE channel WHEN 'EMAIL' THEN 0 WHEN 'SMS' THEN 1 ELSE 2 END"),
      {eventId});
  QStringList statuses;
  for (const QJsonValue &v : rows) statuses << v.toObject().value("status").toString();
  auto any = [&](const QString &s) { return statuses.contains(s); };
  auto anyFailed = [&] { return std::any_of(statuses.begin(), statuses.end(), [](const QString &s) { return s.endsWith(QLatin1String("FAILED")); }); };
  QString status;
  for (const char *s : {"SENDING", "QUEUED", "PROVIDER_QUEUED", "APPROVED"})
    if (status.isEmpty() && any(QLatin1String(s))) status = QLatin1String(s);
  if (status.isEmpty() && anyFailed()) status = QStringLiteral("FAILED");
  for (const char *s : {"WAITING_FOR_CONTACT", "WAITING_FOR_CHANNEL", "SENT", "DELIVERED", "READ", "SUPPRESSED", "CANCELLED"})
    if (status.isEmpty() && any(QLatin1String(s))) status = QLatin1String(s);
  // No deliveries, or only statuses outside both lists, leave the event as it is.
  if (status.isEmpty()) return;
  QVariant code, message;
  // The error taken is from the first row, in channel order, that failed, is unpaid or waits; when
  // there is none, code and message stay null and the event's earlier error is cleared.
  for (const QJsonValue &v : rows) {
    const QJsonObject d = v.toObject();
    const QString s = d.value("status").toString();
    if ((s.endsWith(QLatin1String("FAILED")) || s == QLatin1String("APPROVED") || s == QLatin1String("WAITING_FOR_CONTACT") ||
         s == QLatin1String("WAITING_FOR_CHANNEL")) && code.isNull()) {
      code = d.value("errorCode").toString();
      message = d.value("errorMessage").toString();
    }
  }
  ctx.store.exec(QStringLiteral("UPDATE notification_events SET status = ?, error_code = ?, error_message = ?, updated_at = ? WHERE id = ?"),
                 {status, code, message, ctx.nowIso(), eventId});
  // Linked documents mirror the event status.
  ctx.store.exec(QStringLiteral("UPDATE documents SET notification_status = ? WHERE notification_event_id = ?"), {status, eventId});
}

std::optional<GatewayRefusal> trySimulatedGateway(const QString &channel, const QString &destination) {
  // With attempt 1 of 1, the email suffix that fails only before the last attempt is accepted;
  // only outcomes that fail on every attempt come back as refusals.
  const Outcome outcome = gateway(channel, destination, 1, 1);
  if (outcome.kind == Outcome::Accepted) return std::nullopt;
  return GatewayRefusal{outcome.code, outcome.message};
}

void runDue(ServiceContext &ctx) {
  // Waiting deliveries are resumed before the due list is read.
  resumeWaiting(ctx);
  resumeWaitingForChannel(ctx);
  // At most 500 due rows per tick, earliest first. A row may change before its turn in the loop;
  // the conditional updates in attempt and confirm then affect nothing.
  const QJsonArray due = ctx.store.rows(QStringLiteral(
      "SELECT d.id, d.event_id, d.organization_id, d.client_id, d.channel, d.destination, d.title, d.body_text, d.status, d.retry_state, "
      "d.attempt_count, d.max_attempts, d.due_at FROM notification_deliveries d WHERE d.due_at IS NOT NULL AND d.due_at <= ? "
      "ORDER BY d.due_at, d.id LIMIT 500"),
      {ctx.nowIso()});
  for (const QJsonValue &v : due) {
    const QJsonObject d = v.toObject();
    const QString status = d.value("status").toString();
    // QUEUED rows and failures marked AUTO_RETRY get a gateway attempt; every other due row is a
    // confirmation step.
    if (status == QLatin1String("QUEUED") || (status.endsWith(QLatin1String("FAILED")) && d.value("retryState").toString() == QLatin1String("AUTO_RETRY")))
      attempt(ctx, d);
    else
      confirm(ctx, d);
  }
}

}  // namespace deliveries

void addDeliveryMigrations(std::vector<Migration> &list) {
  // Delivery records without an event (messages the office sent before notification events) are
  // kept in the same table, so event_id loses its NOT NULL. SQLite cannot alter a column: the table
  // is written anew from its own current definition, whatever columns other steps added to it.
  list.push_back(Migration{QStringLiteral("0600-deliveries-without-event"), {}, [](Store &store) {
    const auto table = store.row(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'notification_deliveries'"));
    if (!table) throw StoreError("notification_deliveries is missing");
    QString sql = table->value("sql").toString();
    static const QRegularExpression notNull(QStringLiteral("event_id\\s+INTEGER\\s+NOT\\s+NULL"));
    static const QRegularExpression head(QStringLiteral("^CREATE\\s+TABLE\\s+\"?notification_deliveries\"?"));
    // Both patterns must match, or the step stops with an error instead of rewriting a definition
    // it does not recognise.
    if (!notNull.match(sql).hasMatch() || !head.match(sql).hasMatch()) throw StoreError("unexpected notification_deliveries definition");
    sql.replace(notNull, QStringLiteral("event_id INTEGER"));
    sql.replace(head, QStringLiteral("CREATE TABLE notification_deliveries_0600"));
    // Index and trigger definitions are read before the drop, which removes them, and are replayed
    // on the renamed table.
    const QJsonArray dependents = store.rows(QStringLiteral(
        "SELECT sql FROM sqlite_master WHERE tbl_name = 'notification_deliveries' AND type IN ('index', 'trigger') AND sql IS NOT NULL"));
    store.exec(sql);
    // SELECT * fits because the new table was created from the old definition and has the same
    // columns in the same order.
    store.exec(QStringLiteral("INSERT INTO notification_deliveries_0600 SELECT * FROM notification_deliveries"));
    store.exec(QStringLiteral("DROP TABLE notification_deliveries"));
    store.exec(QStringLiteral("ALTER TABLE notification_deliveries_0600 RENAME TO notification_deliveries"));
    for (const QJsonValue &v : dependents) store.exec(v.toObject().value("sql").toString());
  }});
  list.push_back(Migration{
      QStringLiteral("0601-delivery-tracking"),
      {
          // What the lists filter on, copied from the event (or the record's own for one without event).
          "ALTER TABLE notification_deliveries ADD COLUMN organization_id INTEGER REFERENCES organizations(id)",
          "ALTER TABLE notification_deliveries ADD COLUMN client_id INTEGER",
          "ALTER TABLE notification_deliveries ADD COLUMN case_id INTEGER",
          "ALTER TABLE notification_deliveries ADD COLUMN source_type TEXT",
          "ALTER TABLE notification_deliveries ADD COLUMN category TEXT",
          "ALTER TABLE notification_deliveries ADD COLUMN is_automated INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE notification_deliveries ADD COLUMN message TEXT",
          "ALTER TABLE notification_deliveries ADD COLUMN search_text TEXT NOT NULL DEFAULT ''",
          // Progress of the send.
          "ALTER TABLE notification_deliveries ADD COLUMN retry_state TEXT",
          "ALTER TABLE notification_deliveries ADD COLUMN attempt_count INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE notification_deliveries ADD COLUMN max_attempts INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE notification_deliveries ADD COLUMN due_at TEXT",
          "ALTER TABLE notification_deliveries ADD COLUMN approved_at TEXT",
          "ALTER TABLE notification_deliveries ADD COLUMN failed_at TEXT",
          "ALTER TABLE notification_deliveries ADD COLUMN delivered_at TEXT",
          "ALTER TABLE notification_deliveries ADD COLUMN read_at TEXT",
          "ALTER TABLE notification_deliveries ADD COLUMN provider TEXT",
          // Archive and read marks; archiving never deletes.
          "ALTER TABLE notification_deliveries ADD COLUMN is_dismissed INTEGER NOT NULL DEFAULT 0",
          "ALTER TABLE notification_deliveries ADD COLUMN dismissed_at TEXT",
          "ALTER TABLE notification_deliveries ADD COLUMN dismissed_by INTEGER",
          "ALTER TABLE notification_deliveries ADD COLUMN is_read INTEGER NOT NULL DEFAULT 0",
          "CREATE INDEX notification_deliveries_list ON notification_deliveries (organization_id, is_dismissed, id)",
          "CREATE INDEX notification_deliveries_time ON notification_deliveries (organization_id, created_at, id)",
          "CREATE INDEX notification_deliveries_due ON notification_deliveries (due_at) WHERE due_at IS NOT NULL",
          "CREATE INDEX notification_deliveries_waiting ON notification_deliveries (status) WHERE status IN ('SENDING', 'WAITING_FOR_CONTACT')",
          // A delivery written by other code still belongs to its event's office.
          R"(CREATE TRIGGER notification_deliveries_office AFTER INSERT ON notification_deliveries
               WHEN NEW.event_id IS NOT NULL AND NEW.organization_id IS NULL
             BEGIN
               UPDATE notification_deliveries SET
                 organization_id = (SELECT organization_id FROM notification_events WHERE id = NEW.event_id),
                 client_id = (SELECT client_id FROM notification_events WHERE id = NEW.event_id),
                 case_id = (SELECT case_id FROM notification_events WHERE id = NEW.event_id)
               WHERE id = NEW.id;
             END)",
          "ALTER TABLE outbox_messages ADD COLUMN delivery_id INTEGER",
          "CREATE UNIQUE INDEX outbox_messages_delivery ON outbox_messages (delivery_id) WHERE delivery_id IS NOT NULL",
          // Messages clients wrote through the portal; the communication history shows them.
          R"(CREATE TABLE portal_messages (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               client_id INTEGER REFERENCES clients(id),
               case_id INTEGER REFERENCES cases(id),
               body_text TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'RECEIVED',
               created_at TEXT NOT NULL))",
          "CREATE INDEX portal_messages_time ON portal_messages (organization_id, created_at, id)",
      },
      // Deliveries written before this step get what the lists filter on.
      [](Store &store) {
        // Only rows linked to an event are filled from it; rows without one keep their own values.
        store.exec(QStringLiteral(
            "UPDATE notification_deliveries SET "
            "organization_id = (SELECT organization_id FROM notification_events e WHERE e.id = event_id), "
            "client_id = (SELECT client_id FROM notification_events e WHERE e.id = event_id), "
            "case_id = (SELECT case_id FROM notification_events e WHERE e.id = event_id), "
            "source_type = (SELECT source_type FROM notification_events e WHERE e.id = event_id), "
            "is_automated = COALESCE((SELECT is_automated FROM notification_events e WHERE e.id = event_id), 0), "
            "approved_at = (SELECT approved_at FROM notification_events e WHERE e.id = event_id) WHERE event_id IS NOT NULL"));
        // Category and search text need joined names and code-side rules, so they are computed per
        // row with the same rules describeForLists uses.
        for (const QJsonValue &v : store.rows(QStringLiteral(
                 "SELECT d.id, d.source_type, d.case_id, d.title, d.body_text, d.destination, k.case_number, "
                 "COALESCE(NULLIF(c.company_name, ''), TRIM(COALESCE(c.first_name, '') || ' ' || COALESCE(c.last_name, ''))) AS client_name "
                 "FROM notification_deliveries d LEFT JOIN clients c ON c.id = d.client_id LEFT JOIN cases k ON k.id = d.case_id"))) {
          const QJsonObject d = v.toObject();
          store.exec(QStringLiteral("UPDATE notification_deliveries SET category = ?, search_text = ? WHERE id = ?"),
                     {categoryFor(d.value("sourceType").toString(), d.value("caseId").toInteger()),
                      api::searchFold(QStringList{d.value("clientName").toString(), d.value("caseNumber").toString(), d.value("title").toString(),
                                                  d.value("bodyText").toString(), d.value("destination").toString()}.join(u' ')),
                      d.value("id").toInteger()});
        }
      }});
  // The list's views filter by status; the approval center reads the pending ones page by page.
  list.push_back(Migration{QStringLiteral("0602-delivery-status-list"),
                           {"CREATE INDEX notification_deliveries_status_list ON notification_deliveries (organization_id, is_dismissed, status, id)"},
                           {}});
}

void registerDeliveryRoutes(Router &router, ServiceContext &ctx) {
  // Runs before the timer starts, so no attempt can be in flight while SENDING rows are marked.
  recoverInterruptedSends(ctx);
  // The worker: lives as long as the routes, on the service thread like every other write.
  auto timer = std::make_shared<QTimer>();
  timer->setInterval(250);
  QObject::connect(timer.get(), &QTimer::timeout, [&ctx] {
    try {
      deliveries::runDue(ctx);
    } catch (const std::exception &e) {
      // Exceptions are logged and swallowed so one failing tick does not stop the timer; the next
      // tick starts over from the stored state.
      qWarning("norvak-service: delivery worker: %s", e.what());
    }
  });
  timer->start();

  router.post("/norvak/notification-events/{id}/retry", [&ctx, timer](HttpRequest &request) {
    // Needs update permission and approver rights, and eventAnswer confirms the event belongs to
    // the caller's office before any delivery is touched.
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_UPDATE"));
    events::requireApprover(scope, QStringLiteral("NORVAK_COMMUNICATIONS_APPROVE"));
    const qint64 id = api::idParam(request);
    events::eventAnswer(ctx, scope.organizationId, id);  // 404 for another office's event
    const QJsonArray rows = ctx.store.rows(QStringLiteral(
        "SELECT d.id, d.event_id, d.organization_id, d.client_id, d.channel, d.destination, d.status, d.error_code, d.approved_at, "
        "d.attempt_count FROM notification_deliveries d WHERE d.event_id = ?"),
        {id});
    QJsonArray failed, notQueued;
    bool unknown = false;
    for (const QJsonValue &v : rows) {
      const QJsonObject d = v.toObject();
      const QString status = d.value("status").toString();
      // Failures whose outcome is unknown are never resent; they only choose the error message
      // when nothing else is retryable.
      if (status.endsWith(QLatin1String("FAILED"))) {
        if (deliveries::outcomeUnknown(d.value("errorCode").toString())) unknown = true;
        else failed.append(d);
      } else if ((status == QLatin1String("APPROVED") || status == QLatin1String("PENDING")) && !d.value("approvedAt").toString().isEmpty()) {
        notQueued.append(d);
      }
    }
    if (failed.isEmpty() && notQueued.isEmpty()) {
      if (unknown) throw api::conflict(tableMessage(QStringLiteral("PROVIDER_OUTCOME_UNKNOWN")), QStringLiteral("PROVIDER_OUTCOME_UNKNOWN"));
      throw api::conflict(QStringLiteral("Bu bilgilendirmede yeniden gönderilecek kayıt yok; gönderim sırada veya tamamlanmış."),
                          QStringLiteral("NOT_RETRYABLE"));
    }
    // A changed recipient on any candidate sends all of them back to approval and the request
    // fails with a conflict, so nothing is resent to an old address.
    QList<qint64> changed;
    for (const QJsonArray *list : {&failed, &notQueued})
      for (const QJsonValue &v : *list)
        if (recipientChanged(ctx, v.toObject())) changed << v.toObject().value("id").toInteger();
    if (!changed.isEmpty()) {
      QList<qint64> all;
      for (const QJsonArray *list : {&failed, &notQueued})
        for (const QJsonValue &v : *list) all << v.toObject().value("id").toInteger();
      backToApproval(ctx, id, all);
      throw api::conflict(tableMessage(QStringLiteral("RECIPIENT_CHANGED")), QStringLiteral("RECIPIENT_CHANGED"));
    }
    ctx.store.transaction([&] {
      const QString now = ctx.nowIso();
      // Replaces a pending automatic attempt: the conditional change takes the delivery out of the
      // retry wait, so the worker's attempt finds nothing to do.
      for (const QJsonValue &v : failed) {
        const QJsonObject d = v.toObject();
        // max_attempts is raised to at least one more than attempt_count, so a delivery that used
        // all its automatic attempts still gets this manual one: 3 of 3 used gives max 4 and
        // attempt 4. due_at = now makes it due on the next tick.
        ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET status = 'QUEUED', due_at = ?, retry_state = NULL, error_code = NULL, "
                                      "error_message = NULL, max_attempts = MAX(max_attempts, attempt_count + 1), updated_at = ? "
                                      "WHERE id = ? AND status = ? AND attempt_count = ?"),
                       {now, now, d.value("id").toInteger(), d.value("status").toString(), d.value("attemptCount").toInteger()});
      }
      ctx.store.exec(QStringLiteral("UPDATE notification_events SET status = 'QUEUED', queue_accepted = 1, updated_at = ? WHERE id = ?"), {now, id});
      if (!notQueued.isEmpty()) {
        deliveries::queueEvent(ctx, id);
        // If queueEvent left any delivery APPROVED for lack of credit, the 402 leaves this
        // transaction, so the failed deliveries requeued above go back to their earlier state as
        // well.
        if (ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM notification_deliveries WHERE event_id = ? AND status = 'APPROVED'"), {id}))
          throw ApiError(402, tableMessage(QStringLiteral("QUOTA_EXHAUSTED")), QStringLiteral("QUOTA_EXHAUSTED"));
      }
      deliveries::syncEventStatus(ctx, id);
      // The activity entry is written in the same transaction, so it exists only when the retry
      // took effect.
      activity::record(ctx, scope, {"updated", "NOTIFICATION_EVENT", id,
                                    ctx.store.row(QStringLiteral("SELECT title FROM notification_events WHERE id = ?"), {id})->value("title").toString(),
                                    QStringLiteral("Gönderim yeniden denendi."), QStringLiteral("/app/communications/%1?by=event").arg(id)});
    });
    return api::ok(events::eventAnswer(ctx, scope.organizationId, id),
                   notQueued.isEmpty() ? QStringLiteral("Bilgilendirme yeniden gönderim sırasına alındı.")
                                       : QStringLiteral("Onaylı bilgilendirme gönderim sırasına alındı."));
  });
}
