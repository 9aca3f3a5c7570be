/*
 * Stores client notification events and their per-channel deliveries, and moves them from draft
 * through approval to sending or cancellation. A request is checked into an EventInput and written
 * as an event row plus one delivery per chosen channel, with each destination taken from the
 * client card. Each event is then sealed with two SHA-256 digests: one over the canonical request
 * and one over the delivery content. Submission, approval and revision change state only through
 * conditional updates that match those digests and an expected status, so a screen that is out of
 * date gets a conflict instead of a send. A one-second timer, and the approve and cancel routes
 * before they act, run processDue. It cancels events whose client left the case, sends approved
 * events back to approval when the card's contacts changed, and queues scheduled events that fell
 * due.
 */
#include "activity.h"
#include "notification_events.h"

#include "analysis.h"
#include "api.h"
#include "areas.h"
#include "credits.h"
#include "crypto.h"
#include "message_length.h"
#include "deliveries.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTimer>
#include <QVariantList>
#include <algorithm>
#include <memory>
#include <optional>

namespace events {

// The fixed channel order that channel lists and digests here are built in, so the same set of
// channels gives the same list and the same digest whatever order a caller named them in.
const QStringList &channelOrder() {
  static const QStringList order{"EMAIL", "SMS", "WHATSAPP"};
  return order;
}

// Accepts an array of channel names, an object of name to boolean, or a string holding either as
// JSON. A stored channels column arrives in that last form. For example {"SMS":true,"EMAIL":false}
// gives ["SMS"]. Text that parses to neither, and unknown names, add nothing, so the result can be
// empty.
QStringList channelsOf(const QJsonValue &choice) {
  QJsonValue v = choice;
  if (v.isString()) {
    const QJsonDocument d = QJsonDocument::fromJson(v.toString().toUtf8());
    v = d.isArray() ? QJsonValue(d.array()) : d.isObject() ? QJsonValue(d.object()) : QJsonValue();
  }
  QStringList out;
  for (const QString &ch : channelOrder()) {
    const bool on = v.isArray() ? v.toArray().contains(QJsonValue(ch)) : v.isObject() ? v.toObject().value(ch).toBool(false) : false;
    if (on) out << ch;
  }
  return out;
}

QByteArray canonical(const QJsonValue &value) {
  // QJsonObject keeps its keys sorted, so the compact text of equal content is equal.
  if (value.isObject()) return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
  if (value.isArray()) return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
  // A bare value cannot be a JSON document, so it is wrapped in a one-element array: the string x
  // becomes ["x"] and the number 5 becomes [5].
  return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
}

// The fixed prefix keeps request digests apart from the content and document digests, which hash
// other prefixes over the same canonical form.
QString requestDigest(const QJsonObject &request) {
  return crypto::sha256Hex("norvak-event-request\n" + canonical(request));
}

// Only channel, destination, title and body are hashed. A delivery's status, error or sent time
// can therefore change without changing the digest an approver saw, while any change of address or
// text does. Deliveries are taken in channel order, and any delivery whose channel is outside that
// order is left out.
QString contentDigest(const QJsonArray &deliveries) {
  QJsonArray items;
  for (const QString &ch : channelOrder())
    for (const QJsonValue &v : deliveries) {
      const QJsonObject d = v.toObject();
      if (d.value("channel").toString() != ch) continue;
      items.append(QJsonObject{{"channel", ch},
                               {"destination", d.value("destination").toString()},
                               {"title", d.value("title").toString()},
                               {"bodyText", d.value("bodyText").toString()}});
    }
  return crypto::sha256Hex("norvak-event-content\n" + canonical(items));
}

// The client ids arrive by value and are sorted here, and channels are filtered into the fixed
// order, so [7, 3] with SMS, EMAIL hashes the same as [3, 7] with EMAIL, SMS. Channels outside the
// fixed order do not count.
QString documentDigest(qint64 documentId, qint64 summaryVersion, const QString &title, const QString &body,
                       const QStringList &channels, QList<qint64> clientIds) {
  std::sort(clientIds.begin(), clientIds.end());
  QJsonArray clients;
  for (qint64 id : clientIds) clients.append(id);
  QJsonArray ordered;
  for (const QString &ch : channelOrder())
    if (channels.contains(ch)) ordered.append(ch);
  const QJsonObject content{{"documentId", documentId}, {"summaryVersion", summaryVersion}, {"title", title},
                            {"bodyText", body},         {"channels", ordered},             {"clientIds", clients}};
  return crypto::sha256Hex("norvak-document-notification\n" + canonical(content));
}

// Both conditions must hold: a member with the permission but without the manager role is refused,
// and so is a manager whose permission is withheld.
void requireApprover(const OfficeScope &scope, const QString &permission) {
  if (!scope.manager() || !scope.can(permission))
    throw api::forbidden(QStringLiteral("Bu kayıt yalnız yetkili büro sahibi veya yönetici avukat tarafından onaylanabilir."));
}

QJsonObject chargeCredit(ServiceContext &ctx, qint64 organizationId) {
  // The spender carries only the office; the other two members are left zero.
  return credits::charge(ctx, credits::Spender{organizationId, 0, 0}, QString::fromLatin1(credits::kUnspecified));
}

namespace {

// The fixed openings a revision may put before the text; a later revision replaces the opening
// instead of adding another.
QStringList revisionLeads(const QString &caseLabel) {
  // simulatedRevision picks among these by index, so their order is part of its choice. Only index
  // 1 depends on the case, and it falls back to a sentence without a number when the label is
  // empty.
  return {QStringLiteral("Merhaba, dosyanızdaki son gelişmeyi kısaca paylaşmak isteriz."),
          caseLabel.isEmpty() ? QStringLiteral("Bu bilgilendirme dosyanızla ilgilidir.")
                              : QStringLiteral("Bu bilgilendirme %1 sayılı dosyanızla ilgilidir.").arg(caseLabel),
          QStringLiteral("Tarihler ve sonraki adım belgede yazıldığı gibidir."),
          QStringLiteral("Belgedeki bilgiler sade bir dille aşağıda özetlenmiştir.")};
}

}  // namespace

// The instruction is folded with api::searchFold before matching, and the listed words are matched
// against that folded text. The result is always one lead, a space, and the text with any earlier
// leads removed.
QString simulatedRevision(const QString &text, const QString &instruction, const QString &caseLabel) {
  const QString i = api::searchFold(instruction);
  const QStringList leads = revisionLeads(caseLabel);
  QString body = text.trimmed();
  // Repeats until a full pass strips nothing, so leads stacked by several earlier revisions are
  // all removed. For example lead 0, then lead 3, then the body becomes the body alone before the
  // new lead goes on.
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (const QString &lead : leads)
      if (body.startsWith(lead)) {
        body = body.mid(lead.size()).trimmed();
        stripped = true;
      }
  }
  // Lead 3 is the default. The first group of words wins over the second and the second over the
  // third, so an instruction matching words of groups 2 and 3 gets lead 1.
  int choice = 3;
  if (i.contains(QLatin1String("samimi")) || i.contains(QLatin1String("dogal")) || i.contains(QLatin1String("sicak"))) choice = 0;
  else if (i.contains(QLatin1String("dava")) || i.contains(QLatin1String("dosya"))) choice = 1;
  else if (i.contains(QLatin1String("tarih")) || i.contains(QLatin1String("durusma"))) choice = 2;
  return leads.at(choice) + u' ' + body;
}

}  // namespace events

namespace {

using events::channelOrder;

// APPROVED_TRANSLATION is listed so it passes the membership test; readEventInput then refuses it
// from requests with its own error code.
const QStringList kSourceTypes{"DOCUMENT", "CASE", "MANUAL", "HEARING", "APPROVED_TRANSLATION"};
const QStringList kTopics{"DOCUMENT_READY", "CASE_INFO_CHANGED"};
// Statuses an approval may start from, and those a cancel may end.
const QStringList kCancellable{"DRAFT", "PENDING_APPROVAL", "SCHEDULED"};
// Both limits count QString::size, that is UTF-16 units, not bytes.
constexpr int kMaxTitle = 191;
constexpr int kMaxBody = 20000;

// Bad input is reported as a 400 with VALIDATION_ERROR unless a more specific code is given.
ApiError validation(const QString &message, const QString &code = QStringLiteral("VALIDATION_ERROR")) {
  return api::badRequest(message, code);
}
// The conflict answer used wherever a conditional update found the digests or status no longer
// matching.
ApiError changed() {
  return api::conflict(QStringLiteral("İçerik veya alıcı bilgisi değişti. Güncel kaydı yeniden açıp inceleyin; bu onay gönderilmedi."),
                       QStringLiteral("CONTENT_CHANGED"));
}

QString normalizeEmail(const QString &v) { return v.trimmed().toLower(); }
// Keeps digits and a plus sign only when it comes before any digit, then rewrites the Turkish
// forms to international ones. For example 0532 123 45 67 becomes 05321234567 (11 digits starting
// with 0) and then +905321234567; 00441234 becomes +441234; 905321234567 and 5321234567 also end
// as +905321234567. Any other shape is returned as the digits alone.
QString normalizePhone(const QString &v) {
  QString d;
  for (const QChar c : v)
    if (c.isDigit() || (c == u'+' && d.isEmpty())) d += c;
  if (d.startsWith(QLatin1String("00"))) d = u'+' + d.mid(2);
  else if (d.startsWith(u'0') && d.size() == 11) d = QStringLiteral("+9") + d;
  else if (d.startsWith(QLatin1String("90")) && d.size() == 12) d = u'+' + d;
  else if (!d.startsWith(u'+') && d.size() == 10 && d.startsWith(u'5')) d = QStringLiteral("+90") + d;
  return d;
}
QString normalizeDestination(const QString &channel, const QString &v) {
  return channel == QLatin1String("EMAIL") ? normalizeEmail(v) : normalizePhone(v);
}

// A client's contacts and channel preferences as read from the database. Destinations are
// normalised on every read, so a comparison with a normalised request value is like for like.
struct ClientCard {
  qint64 id = 0;
  QString email, phone, whatsapp;
  QJsonObject preferences;  // empty: everything switched on
  QString destination(const QString &channel) const {
    if (channel == QLatin1String("EMAIL")) return normalizeEmail(email);
    if (channel == QLatin1String("SMS")) return normalizePhone(phone);
    // WhatsApp falls back to the phone number when the card has no separate WhatsApp number.
    return normalizePhone(whatsapp.isEmpty() ? phone : whatsapp);
  }
  // The client switched this channel off, in general or for the topic.
  bool optedOut(const QString &channel, const QString &topic) const {
    // An absent or unreadable preferences payload turns nothing off.
    if (preferences.isEmpty()) return false;
    const QString eligible = channel == QLatin1String("EMAIL") ? QStringLiteral("emailEligible")
                             : channel == QLatin1String("SMS") ? QStringLiteral("smsEligible")
                                                               : QStringLiteral("whatsappEligible");
    // A channel marked not eligible is off for every topic, before any topic default or override
    // is looked at.
    if (!preferences.value(eligible).toBool(true)) return true;
    // Missing keys at any level default to on; the overrides below then decide in list order.
    bool on = preferences.value("topicDefaults").toObject().value(topic).toObject().value(channel).toBool(true);
    // Each matching override assigns in turn, so the last match wins. An override without a
    // boolean enabled keeps the value reached so far.
    for (const QJsonValue &v : preferences.value("overrides").toArray()) {
      const QJsonObject o = v.toObject();
      if (o.value("topic").toString() == topic && o.value("channel").toString() == channel) on = o.value("enabled").toBool(on);
    }
    return !on;
  }
};

// Reads the client only within the given office, so an id from another office gives nullopt just
// like a missing one. Columns are read by their camel-case keys.
std::optional<ClientCard> clientCard(ServiceContext &ctx, qint64 organizationId, qint64 clientId) {
  const auto row = ctx.store.row(QStringLiteral("SELECT id, email, phone, whatsapp_phone, status FROM clients WHERE id = ? AND organization_id = ?"),
                                 {clientId, organizationId});
  if (!row) return std::nullopt;
  ClientCard c;
  c.id = clientId;
  c.email = row->value("email").toString();
  c.phone = row->value("phone").toString();
  c.whatsapp = row->value("whatsappPhone").toString();
  // Invalid JSON parses to an empty object, which counts as everything switched on.
  if (const auto p = ctx.store.row(QStringLiteral("SELECT payload FROM client_preferences WHERE client_id = ?"), {clientId}))
    c.preferences = QJsonDocument::fromJson(p->value("payload").toString().toUtf8()).object();
  return c;
}

// ---- the event request ------------------------------------------------------------------------------

struct EventInput {
  qint64 clientId = 0;
  qint64 caseId = 0;
  QString sourceType, sourceId, sourceVersion, topic, title, body, scheduledAt;
  QStringList channels;
  QJsonObject recipients;  // channel → normalised destination, as the request named them
};

// Accepts a JSON number that is a whole value from 1 to 2^53−1, or a string of 1 to 16 digits in
// the same range. For example "0012" gives 12. Values such as 1.5, 0, "-3" or "9007199254740992"
// throw with the given message.
qint64 idValue(const QJsonValue &v, const QString &message) {
  qint64 id = 0;
  if (v.isDouble()) {
    const double d = v.toDouble();
    if (d >= 1 && d <= 9007199254740991.0 && d == double(qint64(d))) id = qint64(d);
  } else if (v.isString()) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,16}$"));
    const QString t = v.toString().trimmed();
    if (digits.match(t).hasMatch()) id = t.toLongLong();
    // Sixteen digits can exceed 2^53−1, the largest integer a JSON number holds exactly, so such
    // strings are rejected here as well.
    if (id > 9007199254740991LL) id = 0;
  }
  if (id < 1) throw validation(message);
  return id;
}

// An instant with its zone ("Z" or an offset); a zone-less time would be read in some other zone.
QString instantText(const QJsonValue &v) {
  // The pattern requires a zone and allows seconds and up to three fraction digits. fromString
  // must also accept the text, so a shape-correct but impossible time such as month 13 is refused
  // too.
  static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(:\\d{2}(\\.\\d{1,3})?)?(Z|[+-]\\d{2}:\\d{2})$"));
  const QString t = v.toString().trimmed();
  const QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
  if (!v.isString() || !shape.match(t).hasMatch() || !d.isValid())
    throw validation(QStringLiteral("Gönderim zamanı geçerli bir tarih ve saat olmalıdır."), QStringLiteral("INVALID_SCHEDULE"));
  // Stored as UTC text, so a time given with an offset keeps its instant. Scheduled times can then
  // be compared as text with the service's UTC now.
  return api::isoUtc(d);
}

// Checks run in a fixed order: client, case, title and body, channels, recipients, source, topic,
// schedule, then message lengths. The first failure throws, so a request with several faults
// reports only the earliest. fallbackSourceId is used as the source id when neither the body, a
// document id nor a case gives one.
EventInput readEventInput(ServiceContext &ctx, const OfficeScope &scope, const QJsonObject &body, const QString &fallbackSourceId) {
  EventInput in;
  in.clientId = idValue(body.value("clientId"), QStringLiteral("Müvekkil kimliği geçersiz."));
  // The client must exist in the caller's office before anything else is read, because the
  // recipients check below compares against this card.
  const auto card = clientCard(ctx, scope.organizationId, in.clientId);
  if (!card) throw api::notFound(QStringLiteral("Müvekkil bulunamadı."));
  // An absent or null caseId leaves caseId 0, which requestJson and insertEvent turn into a null
  // case.
  if (body.contains("caseId") && !body.value("caseId").isNull()) {
    in.caseId = idValue(body.value("caseId"), QStringLiteral("Dava kimliği geçersiz."));
    if (!ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM cases WHERE id = ? AND organization_id = ?"), {in.caseId, scope.organizationId}))
      throw api::notFound(QStringLiteral("Dava bulunamadı."));
    if (!ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM case_clients WHERE case_id = ? AND client_id = ?"), {in.caseId, in.clientId}))
      throw validation(QStringLiteral("Müvekkil bu davaya bağlı değil."), QStringLiteral("CASE_CLIENT_UNLINKED"));
  }
  in.title = api::textField(body, "title", true, QStringLiteral("Konu"));
  in.body = api::textField(body, "bodyText", true, QStringLiteral("Mesaj"));
  if (in.title.size() > kMaxTitle) throw validation(QStringLiteral("Konu en fazla %1 karakter olabilir.").arg(kMaxTitle));
  if (in.body.size() > kMaxBody) throw validation(QStringLiteral("Mesaj en fazla %1 karakter olabilir.").arg(kMaxBody));
  const QJsonValue channels = body.value("channels");
  // An empty or non-array channel list fails here; an unknown or repeated name fails in the loop
  // below.
  if (!channels.isArray() || channels.toArray().isEmpty()) throw validation(QStringLiteral("En az bir bilgilendirme kanalı seçin."));
  QStringList seen;
  for (const QJsonValue &v : channels.toArray()) {
    const QString ch = v.toString();
    if (!channelOrder().contains(ch) || seen.contains(ch)) throw validation(QStringLiteral("En az bir benzersiz bilgilendirme kanalı seçin."));
    seen << ch;
  }
  // Rebuilt in the fixed order, so ["SMS","EMAIL"] is stored and hashed as EMAIL, SMS.
  for (const QString &ch : channelOrder())
    if (seen.contains(ch)) in.channels << ch;
  const QJsonValue recipients = body.value("recipients");
  // An absent or null recipients value means no named recipients; anything other than an object is
  // refused.
  if (!recipients.isUndefined() && !recipients.isNull() && !recipients.isObject()) throw validation(QStringLiteral("Alıcı listesi okunamadı."));
  const QJsonObject r = recipients.toObject();
  for (auto it = r.begin(); it != r.end(); ++it) {
    if (!in.channels.contains(it.key()) || !it.value().isString()) throw validation(QStringLiteral("Alıcı listesi okunamadı."));
    const QString given = normalizeDestination(it.key(), it.value().toString());
    // A value that normalises to empty names no recipient for that channel and is skipped rather
    // than compared.
    if (given.isEmpty()) continue;
    // Messages of a client go to the client card's contacts only.
    if (given != card->destination(it.key()))
      throw ApiError(400,
                     QStringLiteral("Müvekkile bağlı bilgilendirmede alıcı elle değiştirilemez; müvekkil kartındaki iletişim bilgisi kullanılır."),
                     QStringLiteral("RECIPIENT_OVERRIDE_NOT_ALLOWED"));
    in.recipients.insert(it.key(), given);
  }
  // A numeric documentId is cut to a whole number as text; any other type counts as no document.
  // This only feeds the defaults for source type, source id and topic below.
  const QString documentId = body.value("documentId").isString() ? body.value("documentId").toString().trimmed()
                             : body.value("documentId").isDouble() ? QString::number(qint64(body.value("documentId").toDouble()))
                                                                   : QString();
  in.sourceType = api::textField(body, "sourceType");
  // Defaults by what the request carries: a document id gives DOCUMENT, otherwise a case gives
  // CASE, otherwise MANUAL.
  if (in.sourceType.isEmpty()) in.sourceType = !documentId.isEmpty() ? QStringLiteral("DOCUMENT") : in.caseId ? QStringLiteral("CASE") : QStringLiteral("MANUAL");
  if (!kSourceTypes.contains(in.sourceType)) throw validation(QStringLiteral("Bilinmeyen kaynak türü."));
  // "Onaylı çeviri" tells the approver a lawyer already approved this text as a translation; only the
  // translation workflow may say so.
  if (in.sourceType == QLatin1String("APPROVED_TRANSLATION"))
    throw validation(QStringLiteral("Onaylı çeviri bildirimi yalnız avukat onaylı bir çeviriden hazırlanabilir."), QStringLiteral("SOURCE_TYPE_NOT_ALLOWED"));
  in.sourceId = body.value("sourceId").isDouble() ? QString::number(qint64(body.value("sourceId").toDouble())) : api::textField(body, "sourceId");
  // A document id wins over the case id, which wins over the fallback; on create the fallback is
  // the idempotency key and on a draft edit it is the event id.
  if (in.sourceId.isEmpty()) in.sourceId = !documentId.isEmpty() ? documentId : in.caseId ? QString::number(in.caseId) : fallbackSourceId;
  if (in.sourceId.size() > 200) throw validation(QStringLiteral("Kaynak kimliği çok uzun."));
  in.sourceVersion = api::textField(body, "sourceVersion");
  if (in.sourceVersion.isEmpty()) in.sourceVersion = QStringLiteral("1");
  in.topic = api::textField(body, "topic");
  if (in.topic.isEmpty()) in.topic = !documentId.isEmpty() ? QStringLiteral("DOCUMENT_READY") : QStringLiteral("CASE_INFO_CHANGED");
  if (!kTopics.contains(in.topic)) throw validation(QStringLiteral("Bilinmeyen bildirim konusu."));
  // Approval is never skipped: a request that asks for no approval is held for one like any other.
  const QJsonValue schedule = body.value("scheduledAt");
  // An absent, null or blank scheduledAt means send on approval; any other value must be a valid
  // zoned instant.
  if (!schedule.isUndefined() && !schedule.isNull() && !(schedule.isString() && schedule.toString().trimmed().isEmpty()))
    in.scheduledAt = instantText(schedule);
  // Compared with the service clock, so a time equal to now is already in the past.
  if (!in.scheduledAt.isEmpty() && QDateTime::fromString(in.scheduledAt, Qt::ISODateWithMs) <= ctx.now())
    throw validation(QStringLiteral("Planlanan gönderim zamanı gelecekte olmalıdır."), QStringLiteral("SCHEDULE_IN_PAST"));
  // The text is checked as it will leave, whatever the screen showed before it was edited.
  lengths::requireWithinLimits(in.channels, in.title, in.body);
  return in;
}

// The request as hashed into request_hash and shown as metadata. requireApproval is always true,
// and an unset case or schedule becomes null rather than 0 or an empty string. Rebuilding it from
// a stored row through storedInput gives the same object, so the digest can be recomputed later.
QJsonObject requestJson(const EventInput &in) {
  QJsonArray channels;
  for (const QString &ch : in.channels) channels.append(ch);
  return QJsonObject{{"clientId", in.clientId},
                     {"caseId", in.caseId ? QJsonValue(in.caseId) : QJsonValue()},
                     {"sourceType", in.sourceType},
                     {"sourceId", in.sourceId},
                     {"sourceVersion", in.sourceVersion},
                     {"topic", in.topic},
                     {"title", in.title},
                     {"bodyText", in.body},
                     {"channels", channels},
                     {"recipients", in.recipients},
                     {"requireApproval", true},
                     {"scheduledAt", in.scheduledAt.isEmpty() ? QJsonValue() : QJsonValue(in.scheduledAt)}};
}

// ---- stored events ----------------------------------------------------------------------------------

QJsonArray deliveryRows(ServiceContext &ctx, qint64 eventId) {
  // The SQL order matches the fixed channel order; contentDigest reorders by channel anyway.
  return ctx.store.rows(QStringLiteral("SELECT id, channel, destination, title, body_text, status, error_code, error_message, sent_at "
                                       "FROM notification_deliveries WHERE event_id = ? ORDER BY CASE channel WHEN 'EMAIL' THEN 0 WHEN 'SMS' THEN 1 ELSE 2 END"),
                        {eventId});
}

// Writes the per-channel deliveries of an event from the client card and stores both digests.
// Deliveries not yet handed to a gateway follow the request; one that was already sent (or tried)
// keeps its record and its history, so a later approval never sends it again.
void writeDeliveries(ServiceContext &ctx, qint64 eventId, const EventInput &in, const ClientCard &card, const QString &status) {
  // The delivery statuses that mean nothing was handed to a gateway. Only rows in these statuses
  // are deleted or rewritten below.
  static const QString open = QStringLiteral("'DRAFT', 'PENDING_APPROVAL', 'SCHEDULED', 'APPROVED', 'PENDING', 'SUPPRESSED', 'CANCELLED', 'WAITING_FOR_CONTACT'");
  const QString now = ctx.nowIso();
  QString placeholders;
  // The event id followed by one bound value per chosen channel, matching the placeholders built
  // beside it.
  QVariantList keep{eventId};
  for (const QString &ch : in.channels) {
    placeholders += placeholders.isEmpty() ? QStringLiteral("?") : QStringLiteral(", ?");
    keep << ch;
  }
  // Drops open deliveries of channels no longer chosen. A removed channel that was already sent or
  // tried keeps its row.
  ctx.store.exec(QStringLiteral("DELETE FROM notification_deliveries WHERE event_id = ? AND status IN (") + open +
                     QStringLiteral(") AND channel NOT IN (") + placeholders + u')',
                 keep);
  for (const QString &ch : in.channels) {
    // An opted-out channel is stored as SUPPRESSED with its reason instead of the given status, so
    // it is written but never queued as pending.
    const bool off = card.optedOut(ch, in.topic);
    // A missing contact is an empty destination (the delivery then waits for it), never NULL.
    const QString destination = card.destination(ch);
    // The destination is always the card's, whatever the request named; readEventInput already
    // refused a named recipient that differs from the card.
    const QVariantList values{destination.isNull() ? QStringLiteral("") : destination, in.title, in.body, off ? QStringLiteral("SUPPRESSED") : status,
                              off ? QVariant(QStringLiteral("CHANNEL_OPTED_OUT")) : QVariant(),
                              off ? QVariant(QStringLiteral("Müvekkil bu kanaldan bildirim almayı kapattı; bu kanala gönderim yapılamaz.")) : QVariant(), now};
    // At most one delivery exists per event and channel, as the table's unique key requires, so a
    // lookup decides between insert and update.
    const auto existing = ctx.store.row(QStringLiteral("SELECT id, status FROM notification_deliveries WHERE event_id = ? AND channel = ?"), {eventId, ch});
    if (!existing) {
      ctx.store.exec(QStringLiteral("INSERT INTO notification_deliveries (destination, title, body_text, status, error_code, error_message, created_at, "
                                    "updated_at, event_id, channel) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                     QVariantList(values) << now << eventId << ch);
    } else {
      // The status condition leaves a delivery already sent or failed untouched, so its history
      // and its part of the content digest stay as they were.
      ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET destination = ?, title = ?, body_text = ?, status = ?, error_code = ?, "
                                    "error_message = ?, updated_at = ? WHERE id = ? AND status IN (") + open + u')',
                     QVariantList(values) << existing->value("id").toInteger());
    }
  }
  // The digests are computed last from the rows as now stored, so the content digest covers kept
  // sent rows as well as rewritten ones.
  deliveries::describeForLists(ctx, eventId);
  ctx.store.exec(QStringLiteral("UPDATE notification_events SET request_hash = ?, approval_content_hash = ?, updated_at = ? WHERE id = ?"),
                 {events::requestDigest(requestJson(in)), events::contentDigest(deliveryRows(ctx, eventId)), now, eventId});
}

// Rebuilds the input from a stored event row. A null case reads as 0, an empty schedule stays
// empty, and the channels text goes through channelsOf, so it comes back in the fixed order.
EventInput storedInput(const QJsonObject &row) {
  EventInput in;
  in.clientId = row.value("clientId").toInteger();
  in.caseId = row.value("caseId").toInteger();
  in.sourceType = row.value("sourceType").toString();
  in.sourceId = row.value("sourceId").toString();
  in.sourceVersion = row.value("sourceVersion").toString();
  in.topic = row.value("topic").toString();
  in.title = row.value("title").toString();
  in.body = row.value("bodyText").toString();
  in.scheduledAt = row.value("scheduledAt").toString();
  in.channels = events::channelsOf(row.value("channels"));
  in.recipients = QJsonDocument::fromJson(row.value("recipients").toString().toUtf8()).object();
  return in;
}

// Ends with a space so a WHERE clause can be appended directly.
const char *kEventColumns =
    "SELECT id, organization_id, client_id, case_id, source_type, source_id, source_version, topic, title, body_text, channels, recipients, "
    "scheduled_at, status, is_automated, idempotency_key, request_hash, approval_content_hash, error_code, error_message, queue_accepted, "
    "approved_at, approved_by, created_by, created_at, updated_at FROM notification_events ";

std::optional<QJsonObject> eventRow(ServiceContext &ctx, qint64 organizationId, qint64 id) {
  return ctx.store.row(QLatin1String(kEventColumns) + QStringLiteral("WHERE id = ? AND organization_id = ?"), {id, organizationId});
}
QJsonObject requireEvent(ServiceContext &ctx, qint64 organizationId, qint64 id) {
  auto row = eventRow(ctx, organizationId, id);
  if (!row) throw api::notFound(QStringLiteral("Bildirim bulunamadı."));
  return *row;
}

// Undefined values and empty strings are both answered as null, so an empty destination shows as
// no destination.
QJsonValue orNull(const QJsonValue &v) { return v.isUndefined() || (v.isString() && v.toString().isEmpty()) ? QJsonValue::Null : v; }

// The metadata is the same object the request digest was built from, plus the automation flag, so
// a client can compare what it sees with what was hashed.
QJsonObject eventAnswer(ServiceContext &ctx, const QJsonObject &row) {
  const qint64 id = row.value("id").toInteger();
  const EventInput in = storedInput(row);
  QJsonObject metadata = requestJson(in);
  metadata.insert("isAutomated", row.value("isAutomated").toInteger() == 1);
  QJsonArray deliveries;
  for (const QJsonValue &v : deliveryRows(ctx, id)) {
    const QJsonObject d = v.toObject();
    deliveries.append(QJsonObject{{"id", d.value("id")},
                                  {"channel", d.value("channel")},
                                  {"destination", orNull(d.value("destination"))},
                                  {"title", d.value("title")},
                                  {"bodyText", d.value("bodyText")},
                                  {"status", d.value("status")},
                                  {"errorCode", orNull(d.value("errorCode"))},
                                  {"errorMessage", orNull(d.value("errorMessage"))},
                                  {"sentAt", orNull(d.value("sentAt"))}});
  }
  const bool accepted = row.value("queueAccepted").toInteger() == 1;
  const QJsonObject event{{"id", id},
                          {"organizationId", row.value("organizationId")},
                          {"status", row.value("status")},
                          {"title", row.value("title")},
                          {"bodyText", row.value("bodyText")},
                          {"metadataJson", metadata},
                          {"idempotencyKey", orNull(row.value("idempotencyKey"))},
                          {"requestHash", row.value("requestHash")},
                          {"approvalContentHash", row.value("approvalContentHash")},
                          {"scheduledAt", orNull(row.value("scheduledAt"))},
                          {"approvedAt", orNull(row.value("approvedAt"))},
                          {"errorCode", orNull(row.value("errorCode"))},
                          {"errorMessage", orNull(row.value("errorMessage"))},
                          {"isAutomated", row.value("isAutomated").toInteger() == 1},
                          {"createdAt", row.value("createdAt")},
                          {"updatedAt", row.value("updatedAt")}};
  return QJsonObject{{"event", event}, {"deliveries", deliveries}, {"queueAccepted", accepted}};
}

// Both digests are written empty at first and filled by writeDeliveries once the deliveries exist.
// A createdBy of 0 and an empty idempotency key are stored as NULL.
qint64 insertEvent(ServiceContext &ctx, qint64 organizationId, qint64 createdBy, const EventInput &in, const QString &status,
                   bool automated, const QString &idempotencyKey) {
  const auto card = clientCard(ctx, organizationId, in.clientId);
  if (!card) throw api::notFound(QStringLiteral("Müvekkil bulunamadı."));
  const QString now = ctx.nowIso();
  QJsonArray channels;
  for (const QString &ch : in.channels) channels.append(ch);
  // Channels and recipients are stored as canonical compact JSON, the same text storedInput later
  // parses back.
  const qint64 id = ctx.store.insert(QStringLiteral(
      "INSERT INTO notification_events (organization_id, client_id, case_id, source_type, source_id, source_version, topic, title, body_text, "
      "channels, recipients, scheduled_at, status, is_automated, idempotency_key, request_hash, approval_content_hash, queue_accepted, "
      "created_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', '', 0, ?, ?, ?)"),
      {organizationId, in.clientId, in.caseId ? QVariant(in.caseId) : QVariant(), in.sourceType, in.sourceId, in.sourceVersion, in.topic,
       in.title, in.body, QString::fromUtf8(events::canonical(channels)), QString::fromUtf8(events::canonical(in.recipients)),
       in.scheduledAt.isEmpty() ? QVariant() : QVariant(in.scheduledAt), status, automated ? 1 : 0,
       idempotencyKey.isEmpty() ? QVariant() : QVariant(idempotencyKey), createdBy ? QVariant(createdBy) : QVariant(), now, now});
  writeDeliveries(ctx, id, in, *card, status);
  return id;
}

// The client card is the only source of destinations. When it changed since the deliveries were
// written, the deliveries follow it and the content digest with them, so an approval given for the
// old address no longer matches; an event approved for the old address waits for a new approval.
bool followClientCard(ServiceContext &ctx, const QJsonObject &row) {
  // Returns true only when it rewrote the deliveries. A missing client, unchanged destinations, or
  // an event past approval leave everything as it is.
  const qint64 id = row.value("id").toInteger();
  const auto card = clientCard(ctx, row.value("organizationId").toInteger(), row.value("clientId").toInteger());
  if (!card) return false;
  bool differs = false;
  static const QStringList unsent{"DRAFT", "PENDING_APPROVAL", "SCHEDULED", "APPROVED", "PENDING"};
  for (const QJsonValue &v : deliveryRows(ctx, id)) {
    const QJsonObject d = v.toObject();
    // A message already handed to a gateway went where it went; only unsent ones follow the card.
    if (!unsent.contains(d.value("status").toString())) continue;
    if (d.value("destination").toString() != card->destination(d.value("channel").toString())) differs = true;
  }
  // Only events not yet queued are touched; a QUEUED or finished event keeps its deliveries even
  // if some unsent ones differ.
  if (!differs) return false;
  const QString status = row.value("status").toString();
  if (!QStringList{"DRAFT", "PENDING_APPROVAL", "SCHEDULED", "APPROVED"}.contains(status)) return false;
  const bool wasApproved = status == QLatin1String("SCHEDULED") || status == QLatin1String("APPROVED");
  // A DRAFT or PENDING_APPROVAL event keeps its status and only gets new deliveries and digests. A
  // SCHEDULED or APPROVED one is sent back to PENDING_APPROVAL.
  const QString next = wasApproved ? QStringLiteral("PENDING_APPROVAL") : status;
  ctx.store.transaction([&] {
    writeDeliveries(ctx, id, storedInput(row), *card, next);
    if (wasApproved) {
      ctx.store.exec(QStringLiteral("UPDATE documents SET notification_status = 'PENDING_APPROVAL' WHERE notification_event_id = ?"), {id});
      // The status condition makes this a no-op if another change moved the event in the meantime.
      // The approval fields are cleared so the event reads as never approved.
      ctx.store.exec(QStringLiteral(
          "UPDATE notification_events SET status = 'PENDING_APPROVAL', approved_at = NULL, approved_by = NULL, error_code = 'RECIPIENT_CHANGED', "
          "error_message = ? WHERE id = ? AND status = ?"),
          {QStringLiteral("Müvekkilin iletişim bilgisi onaydan sonra değişti. Kayıt yeniden onay bekliyor; güncel alıcıyı inceleyip tekrar onaylayın."), id,
           status});
    }
  });
  return true;
}

// Scheduled events whose time has come on the service clock are sent; those whose recipients
// changed since their approval go back to approval instead.
void processDue(ServiceContext &ctx) {
  // A client taken off the case before the message went out is not told about that case any more.
  const QString unlinked = ctx.nowIso();
  // Deliveries are cancelled before their events because the delivery update finds its events
  // through the same status condition. Once the events read CANCELLED that subquery would match
  // nothing.
  ctx.store.transaction([&] {
    const QString where = QStringLiteral(
        "status IN ('DRAFT', 'PENDING_APPROVAL', 'SCHEDULED', 'APPROVED') AND case_id IS NOT NULL "
        "AND NOT EXISTS (SELECT 1 FROM case_clients cc WHERE cc.case_id = notification_events.case_id AND cc.client_id = notification_events.client_id)");
    ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET status = 'CANCELLED', updated_at = ? "
                                  "WHERE status IN ('DRAFT', 'PENDING_APPROVAL', 'SCHEDULED', 'APPROVED', 'PENDING', 'WAITING_FOR_CONTACT') AND event_id IN "
                                  "(SELECT id FROM notification_events WHERE ") + where + u')',
                   {unlinked});
    ctx.store.exec(QStringLiteral("UPDATE notification_events SET status = 'CANCELLED', error_code = 'CASE_CLIENT_UNLINKED', error_message = ?, updated_at = ? WHERE ") + where,
                   {QStringLiteral("Müvekkil gönderimden önce davadan çıkarıldığı için bilgilendirme iptal edildi."), unlinked});
  });
  // Approved events are checked against the card before any is queued, so one whose contacts
  // changed returns to approval instead of being sent below.
  for (const QJsonValue &v : ctx.store.rows(QLatin1String(kEventColumns) + QStringLiteral("WHERE status IN ('SCHEDULED', 'APPROVED')")))
    followClientCard(ctx, v.toObject());
  const QString now = ctx.nowIso();
  // scheduled_at and now are both UTC text from the same formatter, so comparing them as text
  // orders them as instants.
  for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT id FROM notification_events WHERE status = 'SCHEDULED' AND scheduled_at <= ?"), {now})) {
    const qint64 id = v.toObject().value("id").toInteger();
    // Each due event gets its own transaction, so one that fails to queue does not undo the
    // others.
    ctx.store.transaction([&] {
      // The same conditional change a cancel makes: whichever comes first decides.
      if (ctx.store.exec(QStringLiteral("UPDATE notification_events SET status = 'QUEUED', updated_at = ? WHERE id = ? AND status = 'SCHEDULED'"),
                         {now, id}).numRowsAffected() != 1)
        return;
      deliveries::queueEvent(ctx, id);
    });
  }
}

// The office's history entry of a change to one notification, written in the change's transaction.
void logEventChange(ServiceContext &ctx, const OfficeScope &scope, qint64 id, const QString &action, const QString &description) {
  // Re-reads the event for its title, so it must run after the change and inside its transaction
  // to record the title as changed.
  const QJsonObject row = requireEvent(ctx, scope.organizationId, id);
  activity::record(ctx, scope, {action, QStringLiteral("NOTIFICATION_EVENT"), id, row.value("title").toString(), description,
                                QStringLiteral("/app/communications/%1?by=event").arg(id)});
}

// One approval: the stored digests must match what the approver saw and the status must still allow
// it; one conditional change decides, inside the transaction that creates the deliveries.
QJsonObject approveOne(ServiceContext &ctx, const OfficeScope &scope, qint64 id, const QString &requestHash, const QString &contentHash) {
  const QJsonObject before = requireEvent(ctx, scope.organizationId, id);
  // Runs before the transaction. If the client's contacts changed, the digests change here, and
  // the caller's digests then fail the conditional update with CONTENT_CHANGED.
  followClientCard(ctx, before);
  const QString now = ctx.nowIso();
  ctx.store.transaction([&] {
    const QJsonObject row = requireEvent(ctx, scope.organizationId, id);
    const QString status = row.value("status").toString();
    // Checked first so a status problem answers EVENT_NOT_PENDING instead of the generic
    // content-changed conflict.
    if (status != QLatin1String("DRAFT") && status != QLatin1String("PENDING_APPROVAL"))
      throw api::conflict(QStringLiteral("Bu bildirim artık onay beklemiyor. Güncel kaydı yeniden açıp inceleyin; bu onay gönderilmedi."),
                          QStringLiteral("EVENT_NOT_PENDING"));
    const EventInput stored = storedInput(row);
    // Lengths are checked again on the stored text, since a revision or a card change may have
    // rewritten it after the request was checked.
    lengths::requireWithinLimits(stored.channels, stored.title, stored.body);
    const QString scheduled = row.value("scheduledAt").toString();
    // A schedule that is empty or no longer in the future means send now: the event goes straight
    // to QUEUED.
    const bool later = !scheduled.isEmpty() && scheduled > now;
    // One statement checks office, status and both digests and makes the change. The digests are
    // lowercased, so an upper-case hex copy of the same digest still matches.
    const int n = ctx.store.exec(QStringLiteral(
        "UPDATE notification_events SET status = ?, approved_at = ?, approved_by = ?, error_code = NULL, error_message = NULL, updated_at = ? "
        "WHERE id = ? AND organization_id = ? AND status IN ('DRAFT', 'PENDING_APPROVAL') AND request_hash = ? AND approval_content_hash = ?"),
        {later ? QStringLiteral("SCHEDULED") : QStringLiteral("QUEUED"), now, scope.user.id, now, id, scope.organizationId,
         requestHash.toLower(), contentHash.toLower()}).numRowsAffected();
    // Zero rows means the digests or status moved since the approver looked, whichever it was.
    if (n != 1) throw changed();
    // A scheduled approval only marks its open deliveries and linked documents SCHEDULED;
    // processDue queues them when the time comes.
    if (later) {
      ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET status = 'SCHEDULED', updated_at = ? WHERE event_id = ? "
                                    "AND status IN ('DRAFT', 'PENDING_APPROVAL')"),
                     {now, id});
      ctx.store.exec(QStringLiteral("UPDATE notification_events SET queue_accepted = 1 WHERE id = ?"), {id});
      ctx.store.exec(QStringLiteral("UPDATE documents SET notification_status = 'SCHEDULED' WHERE notification_event_id = ?"), {id});
    } else {
      deliveries::queueEvent(ctx, id);
    }
    logEventChange(ctx, scope, id, QStringLiteral("approved"), later ? QStringLiteral("Gönderim onaylandı; planlanan zamanda gönderilecek.")
                                                                     : QStringLiteral("Gönderim onaylandı."));
  });
  return requireEvent(ctx, scope.organizationId, id);
}

// Exactly 64 hex digits, the length of a SHA-256 digest; case is not checked here but lowercased
// by digestField.
bool isDigest(const QJsonValue &v) {
  static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
  return v.isString() && hex.match(v.toString()).hasMatch();
}
QString digestField(const QJsonObject &body, const char *name) {
  if (!isDigest(body.value(name)))
    throw validation(QStringLiteral("Onaylanacak içerik doğrulanamadı. Kaydı yeniden açıp inceleyin."), QStringLiteral("INVALID_DIGEST"));
  return body.value(name).toString().toLower();
}

// A caseId of 0 gives an empty label, which makes revisionLeads use its sentence without a number.
QString caseLabel(ServiceContext &ctx, qint64 caseId) {
  if (!caseId) return {};
  const auto row = ctx.store.row(QStringLiteral("SELECT case_number FROM cases WHERE id = ?"), {caseId});
  return row ? row->value("caseNumber").toString() : QString();
}

}  // namespace

// Always stored as an automated PENDING_APPROVAL event with no named recipients and no idempotency
// key, so a lawyer must still approve it.
qint64 events::createServiceEvent(ServiceContext &ctx, qint64 organizationId, qint64 createdBy, qint64 clientId, qint64 caseId,
                                  const QString &sourceType, const QString &sourceId, const QString &topic, const QString &title,
                                  const QString &body, QStringList channels) {
  EventInput in;
  in.clientId = clientId;
  in.caseId = caseId;
  in.sourceType = sourceType;
  in.sourceId = sourceId;
  in.sourceVersion = QStringLiteral("1");
  in.topic = topic;
  in.title = title;
  in.body = body;
  // Channels given by the caller are used as they are; only an empty list is filled from the card.
  if (channels.isEmpty()) {
    // No channel chosen on the document: the client's channels that are on and have a contact.
    const auto card = clientCard(ctx, organizationId, clientId);
    if (card)
      for (const QString &ch : channelOrder())
        if (!card->optedOut(ch, topic) && !card->destination(ch).isEmpty()) channels << ch;
    // EMAIL is the fallback even when the card has no email. Its delivery is then written with an
    // empty destination.
    if (channels.isEmpty()) channels << QStringLiteral("EMAIL");
  }
  in.channels = channels;
  return insertEvent(ctx, organizationId, createdBy, in, QStringLiteral("PENDING_APPROVAL"), true, {});
}

// Unlike readEventInput this does not validate text, schedule or lengths. Channels are filtered to
// known names in the fixed order, and recipients are filled from the card for channels that have a
// contact.
qint64 events::createEvent(ServiceContext &ctx, qint64 organizationId, qint64 createdBy, const NewEvent &event, const QString &status,
                           const QString &idempotencyKey, const QString &errorCode, const QString &errorMessage) {
  const auto card = clientCard(ctx, organizationId, event.clientId);
  if (!card) throw api::notFound(QStringLiteral("Müvekkil bulunamadı."));
  EventInput in;
  in.clientId = event.clientId;
  in.caseId = event.caseId;
  in.sourceType = event.sourceType;
  in.sourceId = event.sourceId;
  in.sourceVersion = QStringLiteral("1");
  in.topic = event.topic;
  in.title = event.title;
  in.body = event.body;
  in.scheduledAt = event.scheduledAt;
  for (const QString &ch : channelOrder())
    if (event.channels.contains(ch)) {
      in.channels << ch;
      if (!card->destination(ch).isEmpty()) in.recipients.insert(ch, card->destination(ch));
    }
  const qint64 id = insertEvent(ctx, organizationId, createdBy, in, status, false, idempotencyKey);
  // The error is written after insertEvent, so it is not part of either digest.
  if (!errorCode.isEmpty())
    ctx.store.exec(QStringLiteral("UPDATE notification_events SET error_code = ?, error_message = ? WHERE id = ?"), {errorCode, errorMessage, id});
  return id;
}

// Approves against the digests the row already holds, so the check passes unless the row changes
// between the read and the update, for example through followClientCard.
QJsonObject events::approveAsStored(ServiceContext &ctx, const OfficeScope &scope, qint64 eventId) {
  const QJsonObject row = requireEvent(ctx, scope.organizationId, eventId);
  return approveOne(ctx, scope, eventId, row.value("requestHash").toString(), row.value("approvalContentHash").toString());
}

QJsonObject events::eventAnswer(ServiceContext &ctx, qint64 organizationId, qint64 eventId) {
  return ::eventAnswer(ctx, requireEvent(ctx, organizationId, eventId));
}

// Runs the same pass as the timer, for callers that must see due sends applied first.
void events::sendDue(ServiceContext &ctx) { processDue(ctx); }

std::optional<events::ChannelContact> events::channelContact(ServiceContext &ctx, qint64 organizationId, qint64 clientId,
                                                             const QString &channel, const QString &topic) {
  const auto card = clientCard(ctx, organizationId, clientId);
  if (!card) return std::nullopt;
  return ChannelContact{card->optedOut(channel, topic), card->destination(channel)};
}

std::optional<QString> events::cardDestination(ServiceContext &ctx, qint64 organizationId, qint64 clientId, const QString &channel) {
  const auto card = clientCard(ctx, organizationId, clientId);
  if (!card) return std::nullopt;
  return card->destination(channel);
}

// A client that cannot be found counts as not opted out.
bool events::cardOptedOut(ServiceContext &ctx, qint64 organizationId, qint64 clientId, const QString &channel, const QString &topic) {
  const auto contact = channelContact(ctx, organizationId, clientId, channel, topic);
  return contact && contact->optedOut;
}

// Recomputes both digests from the row and deliveries as stored, for changes made to them
// elsewhere. The event must exist, as the row is dereferenced unchecked.
void events::refreshDigests(ServiceContext &ctx, qint64 eventId) {
  const QJsonObject row = *ctx.store.row(QLatin1String(kEventColumns) + QStringLiteral("WHERE id = ?"), {eventId});
  ctx.store.exec(QStringLiteral("UPDATE notification_events SET request_hash = ?, approval_content_hash = ?, updated_at = ? WHERE id = ?"),
                 {events::requestDigest(requestJson(storedInput(row))), events::contentDigest(deliveryRows(ctx, eventId)), ctx.nowIso(), eventId});
}

void addNotificationEventMigrations(std::vector<Migration> &list) {
  // One delivery per event and channel is enforced by the unique key that writeDeliveries relies
  // on. Deliveries and revision log entries are deleted with their event.
  list.push_back(Migration{
      QStringLiteral("0400-notification-events"),
      {
          // Rights an office takes away from one member, whatever the role grants.
          "ALTER TABLE memberships ADD COLUMN withheld_permissions TEXT",
          "ALTER TABLE document_notification_approvals ADD COLUMN decided_by INTEGER",
          "ALTER TABLE document_notification_approvals ADD COLUMN decided_at TEXT",
          R"(CREATE TABLE notification_events (
               id INTEGER PRIMARY KEY,
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               client_id INTEGER NOT NULL REFERENCES clients(id),
               case_id INTEGER REFERENCES cases(id),
               source_type TEXT NOT NULL, source_id TEXT NOT NULL, source_version TEXT NOT NULL, topic TEXT NOT NULL,
               title TEXT NOT NULL, body_text TEXT NOT NULL, channels TEXT NOT NULL, recipients TEXT NOT NULL,
               scheduled_at TEXT, status TEXT NOT NULL, is_automated INTEGER NOT NULL DEFAULT 0, idempotency_key TEXT,
               request_hash TEXT NOT NULL, approval_content_hash TEXT NOT NULL,
               error_code TEXT, error_message TEXT, queue_accepted INTEGER NOT NULL DEFAULT 0,
               approved_at TEXT, approved_by INTEGER, created_by INTEGER,
               created_at TEXT NOT NULL, updated_at TEXT NOT NULL))",
          "CREATE INDEX notification_events_org ON notification_events (organization_id, status, id)",
          "CREATE INDEX notification_events_due ON notification_events (status, scheduled_at)",
          R"(CREATE TABLE notification_deliveries (
               id INTEGER PRIMARY KEY,
               event_id INTEGER NOT NULL REFERENCES notification_events(id) ON DELETE CASCADE,
               channel TEXT NOT NULL, destination TEXT NOT NULL DEFAULT '', title TEXT NOT NULL, body_text TEXT NOT NULL,
               status TEXT NOT NULL, error_code TEXT, error_message TEXT, outbox_id INTEGER, sent_at TEXT,
               created_at TEXT NOT NULL, updated_at TEXT NOT NULL,
               UNIQUE (event_id, channel)))",
          R"(CREATE TABLE event_revision_log (
               id INTEGER PRIMARY KEY,
               event_id INTEGER NOT NULL REFERENCES notification_events(id) ON DELETE CASCADE,
               user_id INTEGER NOT NULL, created_at TEXT NOT NULL))",
          R"(CREATE TABLE office_credits (
               organization_id INTEGER PRIMARY KEY REFERENCES organizations(id),
               balance INTEGER NOT NULL, updated_at TEXT NOT NULL))",
      },
      {}});
}

void registerNotificationEventRoutes(Router &router, ServiceContext &ctx) {
  // Sends what falls due on the service clock; lives as long as the routes.
  auto timer = std::make_shared<QTimer>();
  // Runs once a second on the event loop. Only std::exception is caught and logged, so a failed
  // pass does not stop later ones.
  timer->setInterval(1000);
  QObject::connect(timer.get(), &QTimer::timeout, [&ctx] {
    try {
      processDue(ctx);
    } catch (const std::exception &e) {
      qWarning("norvak-service: scheduled notifications: %s", e.what());
    }
  });
  timer->start();

  // Captures the timer's shared pointer, so the timer lives as long as the route lambdas that copy
  // this one.
  auto create = [&ctx, timer](HttpRequest &request, const QString &status) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_SEND"));
    // The idempotency key is required and stored with the event; it also becomes the source id
    // when the body gives none.
    const QString key = QString::fromUtf8(request.header("idempotency-key").trimmed());
    if (key.isEmpty()) throw validation(QStringLiteral("İşlem anahtarı (Idempotency-Key) zorunludur."), QStringLiteral("IDEMPOTENCY_KEY_REQUIRED"));
    // Validation runs before the transaction, so a refused request writes nothing.
    const EventInput in = readEventInput(ctx, scope, api::bodyObject(request), key);
    // The event, its deliveries, digests and history entry are written in one transaction.
    const qint64 id = ctx.store.transaction([&] {
      const qint64 made = insertEvent(ctx, scope.organizationId, scope.user.id, in, status, false, key);
      logEventChange(ctx, scope, made, QStringLiteral("created"), status == QLatin1String("DRAFT") ? QStringLiteral("Taslak kaydedildi.") : QStringLiteral("Onaya gönderildi."));
      return made;
    });
    return api::ok(eventAnswer(ctx, requireEvent(ctx, scope.organizationId, id)),
                   status == QLatin1String("DRAFT") ? QStringLiteral("Taslak kaydedildi.") : QStringLiteral("Bildirim onaya gönderildi."), 201);
  };
  // Both routes share one handler; only the starting status and the answer text differ.
  router.post("/norvak/notification-events/draft", [create](HttpRequest &request) { return create(request, QStringLiteral("DRAFT")); });
  router.post("/norvak/notification-events/manual", [create](HttpRequest &request) { return create(request, QStringLiteral("PENDING_APPROVAL")); });

  router.get("/norvak/notification-events/{id}", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_READ"));
    return api::ok(eventAnswer(ctx, requireEvent(ctx, scope.organizationId, api::idParam(request))));
  });

  // Only a DRAFT can be edited. The whole input is read again and replaces the stored request,
  // deliveries and digests.
  router.patch("/norvak/notification-events/{id}/draft", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_UPDATE"));
    const qint64 id = api::idParam(request);
    // A missing event answers 404 before the body is validated.
    requireEvent(ctx, scope.organizationId, id);
    const EventInput in = readEventInput(ctx, scope, api::bodyObject(request), QString::number(id));
    const auto card = clientCard(ctx, scope.organizationId, in.clientId);
    ctx.store.transaction([&] {
      QJsonArray channels;
      for (const QString &ch : in.channels) channels.append(ch);
      // The DRAFT condition decides in the same statement as the change, so a draft submitted
      // meanwhile gets EVENT_NOT_DRAFT.
      const int n = ctx.store.exec(QStringLiteral(
          "UPDATE notification_events SET client_id = ?, case_id = ?, source_type = ?, source_id = ?, source_version = ?, topic = ?, title = ?, "
          "body_text = ?, channels = ?, recipients = ?, scheduled_at = ?, updated_at = ? WHERE id = ? AND organization_id = ? AND status = 'DRAFT'"),
          {in.clientId, in.caseId ? QVariant(in.caseId) : QVariant(), in.sourceType, in.sourceId, in.sourceVersion, in.topic, in.title, in.body,
           QString::fromUtf8(events::canonical(channels)), QString::fromUtf8(events::canonical(in.recipients)),
           in.scheduledAt.isEmpty() ? QVariant() : QVariant(in.scheduledAt), ctx.nowIso(), id, scope.organizationId}).numRowsAffected();
      if (n != 1) throw api::conflict(QStringLiteral("Yalnız taslak durumundaki bildirim düzenlenebilir."), QStringLiteral("EVENT_NOT_DRAFT"));
      // Rewritten with the DRAFT status, which changes the request digest a later submit must
      // present.
      writeDeliveries(ctx, id, in, *card, QStringLiteral("DRAFT"));
      logEventChange(ctx, scope, id, QStringLiteral("updated"), QStringLiteral("Taslak güncellendi."));
    });
    return api::ok(eventAnswer(ctx, requireEvent(ctx, scope.organizationId, id)), QStringLiteral("Taslak güncellendi."));
  });

  router.post("/norvak/notification-events/{id}/submit", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_UPDATE"));
    const qint64 id = api::idParam(request);
    const QJsonObject body = api::bodyObject(request);
    // Only the request digest is asked for, since submitting does not approve any content.
    if (!isDigest(body.value("expectedRequestHash")))
      throw validation(QStringLiteral("Gönderilecek taslağın içerik kimliği doğrulanamadı."), QStringLiteral("INVALID_DIGEST"));
    const QJsonObject row = requireEvent(ctx, scope.organizationId, id);
    // An early check for a clearer error; the conditional update below still decides.
    if (row.value("status").toString() != QLatin1String("DRAFT"))
      throw api::conflict(QStringLiteral("Yalnız taslak durumundaki bildirim onaya gönderilebilir."), QStringLiteral("EVENT_NOT_DRAFT"));
    ctx.store.transaction([&] {
      const int n = ctx.store.exec(QStringLiteral("UPDATE notification_events SET status = 'PENDING_APPROVAL', updated_at = ? "
                                                  "WHERE id = ? AND organization_id = ? AND status = 'DRAFT' AND request_hash = ?"),
                                   {ctx.nowIso(), id, scope.organizationId, body.value("expectedRequestHash").toString().toLower()}).numRowsAffected();
      if (n != 1) throw changed();
      // Statuses are not part of either digest, so moving deliveries to PENDING_APPROVAL leaves
      // the stored digests valid for the approver.
      ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET status = 'PENDING_APPROVAL' WHERE event_id = ? AND status = 'DRAFT'"), {id});
      logEventChange(ctx, scope, id, QStringLiteral("updated"), QStringLiteral("Onaya gönderildi."));
    });
    return api::ok(eventAnswer(ctx, requireEvent(ctx, scope.organizationId, id)), QStringLiteral("Bildirim onaya gönderildi."));
  });

  router.post("/norvak/notification-events/{id}/approve", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    events::requireApprover(scope, QStringLiteral("NORVAK_COMMUNICATIONS_APPROVE"));
    const qint64 id = api::idParam(request);
    const QJsonObject body = api::bodyObject(request);
    const QString requestHash = digestField(body, "expectedRequestHash");
    const QString contentHash = digestField(body, "expectedContentHash");
    // Run first so an unlinked case, a changed contact or a due send applies before this approval
    // is judged.
    processDue(ctx);
    const QJsonObject row = approveOne(ctx, scope, id, requestHash, contentHash);
    const QString status = row.value("status").toString();
    // The answer text follows the resulting status: scheduled, queued, or, for any other status, a
    // note that the send is followed separately.
    return api::ok(eventAnswer(ctx, row), status == QLatin1String("SCHEDULED") ? QStringLiteral("Bildirim onaylandı; planlanan zamanda gönderilecek.")
                                          : status == QLatin1String("QUEUED")  ? QStringLiteral("Bildirim onaylandı ve gönderime alındı.")
                                                                               : QStringLiteral("Onayınız kaydedildi; gönderim sırası ayrıca takip ediliyor."));
  });

  router.post("/norvak/notification-events/approve-many", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    events::requireApprover(scope, QStringLiteral("NORVAK_COMMUNICATIONS_APPROVE"));
    const QJsonValue items = api::bodyObject(request).value("items");
    // Between 1 and 50 items are accepted; anything else is refused before any item is looked at.
    if (!items.isArray() || items.toArray().isEmpty() || items.toArray().size() > 50)
      throw validation(QStringLiteral("Toplu onay için 1 ile 50 arasında kayıt seçin."));
    // One decision per event: a repeated id would be counted once as approved and once as refused.
    QStringList seenIds;
    for (const QJsonValue &v : items.toArray()) {
      const QJsonValue eventId = v.toObject().value("eventId");
      // Ids are compared as text, so 12 and "12" count as the same event.
      const QString key = eventId.isDouble() ? QString::number(qint64(eventId.toDouble())) : eventId.toString().trimmed();
      if (seenIds.contains(key)) throw validation(QStringLiteral("Aynı bildirim toplu onayda bir kez seçilebilir."));
      seenIds << key;
    }
    // The duplicate check has passed before anything is approved; due sends and card changes apply
    // once for the whole batch.
    processDue(ctx);
    int approved = 0, failed = 0, waiting = 0;
    QJsonArray results;
    for (const QJsonValue &v : items.toArray()) {
      const QJsonObject item = v.toObject();
      const QJsonValue eventId = item.value("eventId");
      // Each item is approved in its own approveOne transaction, so items approved before a
      // refused one stay approved.
      try {
        const qint64 id = idValue(eventId, QStringLiteral("Bildirim kimliği geçersiz."));
        const QJsonObject row = approveOne(ctx, scope, id, digestField(item, "expectedRequestHash"), digestField(item, "expectedContentHash"));
        ++approved;
        const QString status = row.value("status").toString();
        // waiting counts approved items whose event is neither QUEUED nor SCHEDULED; it only
        // changes the summary message.
        if (status != QLatin1String("QUEUED") && status != QLatin1String("SCHEDULED")) ++waiting;
        results.append(QJsonObject{{"eventId", QString::number(id)}, {"status", status}, {"errorCode", orNull(row.value("errorCode"))},
                                   {"errorMessage", orNull(row.value("errorMessage"))}});
      } catch (const ApiError &e) {
        ++failed;
        // Where the refused event stands now, so that one approved meanwhile can be told from a refusal.
        const QString text = eventId.isString() ? eventId.toString().trimmed() : QString::number(qint64(eventId.toDouble()));
        const auto now = eventRow(ctx, scope.organizationId, text.toLongLong());
        results.append(QJsonObject{{"eventId", text}, {"status", "FAILED"}, {"errorCode", e.code}, {"errorMessage", e.message},
                                   {"eventStatus", now ? now->value("status") : QJsonValue()}});
      }
    }
    // The summary reports refusals when there are any, otherwise whether any approved item is
    // still waiting.
    return api::ok(QJsonObject{{"approvedCount", approved}, {"failedCount", failed}, {"results", results}},
                   failed    ? QStringLiteral("%1 bildirim onaylandı, %2 bildirim onaylanamadı.").arg(approved).arg(failed)
                   : waiting ? QStringLiteral("%1 bildirim onaylandı.").arg(approved)
                             : QStringLiteral("%1 bildirim onaylandı ve gönderim sırasına alındı.").arg(approved));
  });

  // Needs both the approver check and the AI permission. The revision changes only the body text
  // and returns the event to the same status with new digests, which must be approved again.
  router.post("/norvak/notification-events/{id}/revisions", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    events::requireApprover(scope, QStringLiteral("NORVAK_COMMUNICATIONS_APPROVE"));
    scope.require(QStringLiteral("NORVAK_AI_SUMMARIZE"));
    const qint64 id = api::idParam(request);
    const QJsonObject body = api::bodyObject(request);
    const QString instruction = api::textField(body, "instruction", true, QStringLiteral("Düzenleme isteği"));
    // The length counts the instruction as read by api::textField, in UTF-16 units.
    if (instruction.size() < 2 || instruction.size() > 2000) throw validation(QStringLiteral("Düzenleme isteği 2 ile 2000 karakter arasında olmalıdır."));
    const QString requestHash = digestField(body, "expectedRequestHash");
    const QString contentHash = digestField(body, "expectedContentHash");
    // Runs before the digests are compared, so changed contacts surface here as CONTENT_CHANGED.
    followClientCard(ctx, requireEvent(ctx, scope.organizationId, id));
    QJsonObject credit;
    ctx.store.transaction([&] {
      const QJsonObject row = requireEvent(ctx, scope.organizationId, id);
      const QString status = row.value("status").toString();
      if (status != QLatin1String("DRAFT") && status != QLatin1String("PENDING_APPROVAL"))
        throw api::conflict(QStringLiteral("Onaylanmış veya gönderime alınmış bildirim düzenlenemez."), QStringLiteral("EVENT_NOT_PENDING"));
      // A translated notification carries the text a lawyer approved word for word; it changes only
      // through a new translation.
      if (row.value("sourceType").toString() == QLatin1String("APPROVED_TRANSLATION"))
        throw api::conflict(QStringLiteral("Onaylı çeviri bildirimi revize edilemez; metni değiştirmek için yeni bir çeviri hazırlayın."),
                            QStringLiteral("TRANSLATION_EVENT_NOT_REVISABLE"));
      // Compared inside the transaction, so nothing is charged when the digests are stale;
      // digestField has already lowercased both.
      if (row.value("requestHash").toString() != requestHash || row.value("approvalContentHash").toString() != contentHash) throw changed();
      EventInput in = storedInput(row);
      // The case number feeds lead 1, so an event without a case gets the sentence without a
      // number.
      in.body = events::simulatedRevision(in.body, instruction, caseLabel(ctx, in.caseId));
      // Charged inside the same transaction as the text change and its log entry.
      credit = credits::charge(ctx, credits::spenderOf(scope), QString::fromLatin1(credits::kSummaryRevision));
      ctx.store.exec(QStringLiteral("INSERT INTO event_revision_log (event_id, user_id, created_at) VALUES (?, ?, ?)"), {id, scope.user.id, ctx.nowIso()});
      // The conditional update repeats the digest and status check, so a change made after the
      // read above still ends in a conflict.
      const int n = ctx.store.exec(QStringLiteral("UPDATE notification_events SET body_text = ?, updated_at = ? WHERE id = ? AND request_hash = ? "
                                                  "AND approval_content_hash = ? AND status IN ('DRAFT', 'PENDING_APPROVAL')"),
                                   {in.body, ctx.nowIso(), id, requestHash, contentHash}).numRowsAffected();
      if (n != 1) throw changed();
      // Rewrites deliveries with the new body and the unchanged status. This recomputes both
      // digests, so an approver must reload before approving.
      writeDeliveries(ctx, id, in, *clientCard(ctx, scope.organizationId, in.clientId), status);
      logEventChange(ctx, scope, id, QStringLiteral("updated"), QStringLiteral("Metin yapay zekâ ile düzenlendi."));
    });
    QJsonObject answer = eventAnswer(ctx, requireEvent(ctx, scope.organizationId, id));
    answer.insert("credit", credit);
    // Marks the answer as simulated and names the simulation model, as every answer of the
    // simulation does.
    answer.insert("simulated", true);
    answer.insert("analysisModelId", analysis::kSimulationModelId);
    return api::ok(answer, QStringLiteral("Bildirim metni düzenlendi. Göndermeden önce yeni metni onaylayın."));
  });

  router.post("/norvak/notification-events/{id}/cancel", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_COMMUNICATIONS_UPDATE"));
    const qint64 id = api::idParam(request);
    requireEvent(ctx, scope.organizationId, id);
    // Run first so an event whose time has come is queued before the cancel is judged, and the
    // cancel then gets EVENT_NOT_CANCELLABLE.
    processDue(ctx);
    ctx.store.transaction([&] {
      // This statement and the queueing in processDue each change the status only from the one
      // they expect, so whichever runs first decides.
      const int n = ctx.store.exec(QStringLiteral("UPDATE notification_events SET status = 'CANCELLED', updated_at = ? "
                                                  "WHERE id = ? AND organization_id = ? AND status IN ('DRAFT', 'PENDING_APPROVAL', 'SCHEDULED')"),
                                   {ctx.nowIso(), id, scope.organizationId}).numRowsAffected();
      if (n != 1)
        throw api::conflict(QStringLiteral("Gönderim başladığı için bu bildirim iptal edilemez."), QStringLiteral("EVENT_NOT_CANCELLABLE"));
      // Only what was never handed to a gateway is cancelled; an earlier send keeps its history.
      ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET status = 'CANCELLED', updated_at = ? WHERE event_id = ? "
                                    "AND status IN ('DRAFT', 'PENDING_APPROVAL', 'SCHEDULED', 'APPROVED', 'PENDING', 'WAITING_FOR_CONTACT')"),
                     {ctx.nowIso(), id});
      // Linked documents show the cancellation too.
      ctx.store.exec(QStringLiteral("UPDATE documents SET notification_status = 'CANCELLED' WHERE notification_event_id = ?"), {id});
      logEventChange(ctx, scope, id, QStringLiteral("cancelled"), QStringLiteral("Bildirim iptal edildi."));
    });
    return api::ok(eventAnswer(ctx, requireEvent(ctx, scope.organizationId, id)), QStringLiteral("Bildirim iptal edildi."));
  });
}

// Seeds demo events from a JSON list, in one transaction. Entries whose office or client cannot be
// found are skipped, and the client is chosen by its position among the office's clients.
void seedNotificationEvents(ServiceContext &ctx, const QJsonObject &seed) {
  const QJsonArray list = seed.value("notificationEvents").toArray();
  if (list.isEmpty()) return;
  ctx.store.transaction([&] {
    for (qsizetype i = 0; i < list.size(); ++i) {
      const QJsonObject e = list.at(i).toObject();
      const qint64 organizationId = ctx.store.scalar(QStringLiteral("SELECT id FROM organizations WHERE slug = ?"), {e.value("office").toString()});
      const qint64 clientId = ctx.store.scalar(QStringLiteral("SELECT id FROM clients WHERE organization_id = ? ORDER BY id LIMIT 1 OFFSET ?"),
                                               {organizationId, e.value("client").toInt()});
      if (!organizationId || !clientId) continue;
      EventInput in;
      in.clientId = clientId;
      // The client's first linked case, if any, makes it a CASE event; otherwise it is MANUAL with
      // a numbered demo source id.
      in.caseId = ctx.store.scalar(QStringLiteral("SELECT case_id FROM case_clients WHERE client_id = ? ORDER BY case_id LIMIT 1"), {clientId});
      in.sourceType = in.caseId ? QStringLiteral("CASE") : QStringLiteral("MANUAL");
      in.sourceId = in.caseId ? QString::number(in.caseId) : QStringLiteral("demo-%1").arg(i + 1);
      in.sourceVersion = QStringLiteral("1");
      in.topic = QStringLiteral("CASE_INFO_CHANGED");
      in.title = e.value("title").toString();
      in.body = e.value("bodyText").toString();
      in.channels = events::channelsOf(e.value("channels"));
      if (in.channels.isEmpty()) in.channels << QStringLiteral("EMAIL");
      const QString status = e.value("status").toString(QStringLiteral("PENDING_APPROVAL"));
      // A SCHEDULED entry is due inSeconds from the service clock, one day when none is given.
      if (status == QLatin1String("SCHEDULED")) in.scheduledAt = api::isoUtc(ctx.now().addSecs(e.value("inSeconds").toInteger(86400)));
      // Every entry is inserted as DRAFT or PENDING_APPROVAL, so the deliveries and digests are
      // written by the usual path before any other status is applied.
      const qint64 id = insertEvent(ctx, organizationId, 0, in, status == QLatin1String("DRAFT") ? status : QStringLiteral("PENDING_APPROVAL"), true, {});
      if (status == QLatin1String("DRAFT") || status == QLatin1String("PENDING_APPROVAL")) continue;
      // Finished states are written as they would stand; the seed sends nothing itself.
      ctx.store.exec(QStringLiteral("UPDATE notification_events SET status = ?, approved_at = ?, queue_accepted = 1, error_code = ?, error_message = ? WHERE id = ?"),
                     {status, ctx.nowIso(), e.value("errorCode").toString().isEmpty() ? QVariant() : e.value("errorCode").toString(),
                      e.value("errorMessage").toString().isEmpty() ? QVariant() : e.value("errorMessage").toString(), id});
      // Suppressed deliveries keep their status; the others take the entry's status and error.
      // Neither digest covers status, so the digests stay as written.
      ctx.store.exec(QStringLiteral("UPDATE notification_deliveries SET status = ?, error_code = ?, error_message = ? WHERE event_id = ? AND status <> 'SUPPRESSED'"),
                     {status, e.value("errorCode").toString().isEmpty() ? QVariant() : e.value("errorCode").toString(),
                      e.value("errorMessage").toString().isEmpty() ? QVariant() : e.value("errorMessage").toString(), id});
    }
  });
}
