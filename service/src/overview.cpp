// Figures of the overview. Each section is counted with the same visibility its own list applies
// (pending records are their creator's and the managers'; archived ones stay out of the totals), and
// a section the caller may not read is left out. Days are Istanbul calendar days from the time-zone
// database, so a period that crosses a change of offset still counts each day whole.
#include "overview.h"

#include "activity.h"
#include "api.h"
#include "case_events.h"
#include "notification_events.h"

#include "../../app/core/format/istanbul_time.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMap>
#include <QRegularExpression>

namespace {

// The longest period the activity series may cover, which is also the upper bound checked by
// daysParam.
constexpr int kMaxDays = 366;

// The days parameter defaults to 90. The pattern allows 1 to 4 digits with no leading zero, sign
// or space inside, so "0400" and "+30" fail; "999" passes the pattern but fails the 366 bound.
int daysParam(const HttpRequest &request) {
  if (!request.hasQuery(QStringLiteral("days"))) return 90;
  static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{0,3}$"));
  const QString text = request.queryValue(QStringLiteral("days")).trimmed();
  if (!digits.match(text).hasMatch() || text.toInt() > kMaxDays)
    throw api::badRequest(QStringLiteral("Dönem 1 ile 366 gün arasında olmalıdır."), QStringLiteral("VALIDATION_ERROR"));
  return text.toInt();
}

// "(… OR …)" restricting a records alias to what a non-manager sees.
QString visibleSql(const OfficeScope &scope, const QString &alias, QVariantList *values) {
  if (scope.manager()) return {};
  *values << scope.user.id;
  return QStringLiteral(" AND (%1.approval_status = 'APPROVED' OR %1.created_by = ?)").arg(alias);
}

QJsonObject clientsSection(ServiceContext &ctx, const OfficeScope &scope) {
  QVariantList values{scope.organizationId};
  const QString visible = visibleSql(scope, QStringLiteral("c"), &values);
  // SUM over a comparison counts matching rows because SQLite evaluates it to 0 or 1. COALESCE
  // turns the NULL sum of an office with no rows into 0.
  const auto r = ctx.store.row(QStringLiteral("SELECT COUNT(*) AS total, COALESCE(SUM(c.status = 'ACTIVE'), 0) AS active FROM clients c "
                                              "WHERE c.organization_id = ? AND c.status <> 'ARCHIVED'") + visible,
                               values);
  return QJsonObject{{"total", r->value("total").toInteger()}, {"active", r->value("active").toInteger()}};
}

QJsonObject casesSection(ServiceContext &ctx, const OfficeScope &scope) {
  QVariantList values{scope.organizationId};
  const QString visible = visibleSql(scope, QStringLiteral("k"), &values);
  // The listed statuses always appear in this order, with 0 when absent, so the answer's shape
  // does not depend on the data.
  static const QStringList order{"ACTIVE", "WAITING", "DECIDED", "APPEAL", "CLOSED", "ARCHIVED"};
  QHash<QString, qint64> counts;
  for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT k.status, COUNT(*) AS n FROM cases k WHERE k.organization_id = ?") + visible +
                                                QStringLiteral(" GROUP BY k.status"),
                                            values))
    counts.insert(v.toObject().value("status").toString(), v.toObject().value("n").toInteger());
  qint64 total = 0;
  QJsonArray byStatus;
  for (const QString &s : order) byStatus.append(QJsonObject{{"status", s}, {"count", counts.value(s)}});
  // Counts of ACTIVE 4, ARCHIVED 2 and an unlisted SUSPENDED 1 give total 5. byStatus then holds
  // the six fixed entries plus SUSPENDED. Unlisted statuses follow QHash iteration order, which is
  // unspecified.
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.key() != QLatin1String("ARCHIVED")) total += it.value();
    if (!order.contains(it.key())) byStatus.append(QJsonObject{{"status", it.key()}, {"count", it.value()}});
  }
  return QJsonObject{{"total", total}, {"active", counts.value(QStringLiteral("ACTIVE"))}, {"byStatus", byStatus}};
}

// Documents take their visibility from their case through alias k, so a non-manager counts
// documents of approved cases and of cases they created.
QJsonObject documentsSection(ServiceContext &ctx, const OfficeScope &scope) {
  const qint64 nowMs = ctx.now().toMSecsSinceEpoch();
  // The four nowMs values fill the four clock placeholders of the SELECT in order, then comes the
  // office id, and then any visibility user id.
  QVariantList values{nowMs, nowMs, nowMs, nowMs, scope.organizationId};
  const QString visible = visibleSql(scope, QStringLiteral("k"), &values);
  // The state on the service clock, as the documents list shows it.
  const auto r = ctx.store.row(QStringLiteral(
      "SELECT COUNT(*) AS total, "
      "COALESCE(SUM(? < d.processing_at_ms OR d.analysis_outcome = 'PENDING' OR ? < d.ready_at_ms), 0) AS processing, "
      "COALESCE(SUM(d.analysis_outcome = 'FAILED' AND ? >= d.ready_at_ms), 0) AS failed, "
      "COALESCE(SUM(d.analysis_outcome = 'READY' AND ? >= d.ready_at_ms AND EXISTS (SELECT 1 FROM document_notification_approvals a "
      "WHERE a.document_id = d.id AND a.status = 'PENDING')), 0) AS needs_review "
      "FROM documents d JOIN cases k ON k.id = d.case_id WHERE d.organization_id = ?") + visible,
      values);
  // A document is counted as processing while the clock is before processing_at_ms or ready_at_ms,
  // or while its outcome is PENDING. Failed and needs-review counts include only documents whose
  // ready time has passed, the latter only with a PENDING notification approval.
  return QJsonObject{{"total", r->value("total").toInteger()},
                     {"processing", r->value("processing").toInteger()},
                     {"needsReview", r->value("needsReview").toInteger()},
                     {"failed", r->value("failed").toInteger()}};
}

QJsonObject communicationsSection(ServiceContext &ctx, const OfficeScope &scope) {
  // Counted per channel and status in index order, then summed here: grouping on an expression
  // would sort every record first.
  qint64 total = 0, waiting = 0, failed = 0;
  QMap<QString, qint64> perChannel;
  // Dismissed deliveries are left out of every figure.
  for (const QJsonValue &v : ctx.store.rows(QStringLiteral(
           "SELECT d.channel, d.status, COUNT(*) AS n FROM notification_deliveries d WHERE d.organization_id = ? AND d.is_dismissed = 0 "
           "GROUP BY d.channel, d.status"),
           {scope.organizationId})) {
    const QJsonObject r = v.toObject();
    const qint64 n = r.value("n").toInteger();
    const QString status = r.value("status").toString();
    const QString channel = r.value("channel").toString();
    total += n;
    // Waiting covers deliveries not yet released (PENDING_APPROVAL or DRAFT). Failed matches any
    // status ending in FAILED, so more than one failure status is summed.
    if (status == QLatin1String("PENDING_APPROVAL") || status == QLatin1String("DRAFT")) waiting += n;
    if (status.endsWith(QLatin1String("FAILED"))) failed += n;
    // Deliveries with an empty channel are reported under NONE. QMap keeps byChannel sorted by
    // channel name.
    perChannel[channel.isEmpty() ? QStringLiteral("NONE") : channel] += n;
  }
  QJsonArray byChannel;
  for (auto it = perChannel.cbegin(); it != perChannel.cend(); ++it) byChannel.append(QJsonObject{{"channel", it.key()}, {"count", it.value()}});
  return QJsonObject{{"total", total}, {"pendingApprovalOrDraft", waiting}, {"failed", failed}, {"byChannel", byChannel}};
}

// One entry per Istanbul day of the period, oldest first, ending today; zeros included.
QJsonObject activitySection(ServiceContext &ctx, const OfficeScope &scope, int days, bool documents, bool communications) {
  // Runs i from days-1 down to -1, which gives days labels and days+1 midnights. For days=3 and
  // today D, the labels are D-2, D-1 and D, and the bounds are midnight of D-2, D-1, D and D+1.
  // Day j therefore spans bounds[j] to bounds[j+1], and today is counted up to tomorrow's
  // midnight.
  const QString today = norvak::core::toIstanbulDay(ctx.now());
  QStringList dayList, bounds;
  for (int i = days - 1; i >= -1; --i) {
    const QString day = norvak::core::addDaysToDay(today, -i);
    if (i >= 0) dayList << day;
    bounds << norvak::core::istanbulMidnight(day).value_or(QString());
  }
  // One count per day, each a range scan of the time index between the day's two midnights; only
  // the counts leave SQLite.
  QString dayTable;
  QVariantList dayValues;
  for (int i = 0; i < days; ++i) {
    dayTable += (i ? QStringLiteral(", ") : QString()) + QStringLiteral("(?, ?, ?)");
    dayValues << i << bounds.at(i) << bounds.at(i + 1);
  }
  // The day values come first because the CTE's placeholders precede those in countSql. Results
  // are placed by their index, and any day without a row stays 0.
  auto perDay = [&](const QString &countSql, const QVariantList &countValues) {
    QVector<qint64> counts(days, 0);
    QVariantList values = dayValues;
    values << countValues;
    for (const QJsonValue &v : ctx.store.rows(QStringLiteral("WITH days(i, s, e) AS (VALUES ") + dayTable + QStringLiteral(") SELECT i, (") + countSql +
                                                  QStringLiteral(") AS n FROM days"),
                                              values)) {
      const qint64 i = v.toObject().value("i").toInteger();
      if (i >= 0 && i < days) counts[i] = v.toObject().value("n").toInteger();
    }
    return counts;
  };
  QVector<qint64> uploaded(days, 0), sent(days, 0);
  if (documents) {
    QVariantList head{scope.organizationId};
    const QString visible = visibleSql(scope, QStringLiteral("k"), &head);
    // Managers count straight from documents. Others need the join to cases so the visibility
    // clause on k can apply, and head already holds the office id and, when needed, the user id in
    // placeholder order.
    uploaded = perDay(visible.isEmpty() ? QStringLiteral("SELECT COUNT(*) FROM documents d WHERE d.organization_id = ? AND d.created_at >= days.s AND d.created_at < days.e")
                                        : QStringLiteral("SELECT COUNT(*) FROM documents d JOIN cases k ON k.id = d.case_id WHERE d.organization_id = ?") + visible +
                                              QStringLiteral(" AND d.created_at >= days.s AND d.created_at < days.e"),
                      head);
  }
  // Sent deliveries are counted by sent_at only, so deliveries never sent do not appear. The
  // partial index on sent_at serves this range.
  if (communications)
    sent = perDay(QStringLiteral("SELECT COUNT(*) FROM notification_deliveries d WHERE d.organization_id = ? AND d.is_dismissed = 0 "
                                 "AND d.sent_at >= days.s AND d.sent_at < days.e"),
                  {scope.organizationId});
  QJsonArray daily;
  for (int i = 0; i < days; ++i)
    daily.append(QJsonObject{{"date", dayList.at(i)}, {"documentsUploaded", uploaded.at(i)}, {"communicationsSent", sent.at(i)}});
  return QJsonObject{{"days", days}, {"daily", daily}};
}

}  // namespace

// Without both columns the migration creates nothing.
void addOverviewMigrations(std::vector<Migration> &list) {
  // The daily sendings are counted by sent time. Only an index: a store whose delivery columns come
  // later in its own history simply goes without it.
  list.push_back(Migration{QStringLiteral("1020-overview-indexes"), {}, [](Store &store) {
    bool office = false, sent = false;  // columns a later delivery step adds
    for (const QJsonValue &v : store.rows(QStringLiteral("SELECT name FROM pragma_table_info('notification_deliveries')"))) {
      office = office || v.toObject().value("name").toString() == QLatin1String("organization_id");
      sent = sent || v.toObject().value("name").toString() == QLatin1String("sent_at");
    }
    if (office && sent) {
      // A range condition on sent_at implies it is not NULL, so this partial index can serve the
      // daily counts while leaving out unsent rows.
      store.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS notification_deliveries_sent ON notification_deliveries (organization_id, is_dismissed, sent_at) "
                                "WHERE sent_at IS NOT NULL"));
      // The channel figures read the index alone.
      store.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS notification_deliveries_channel ON notification_deliveries (organization_id, is_dismissed, channel, status)"));
    }
  }});
}

void registerOverviewRoutes(Router &router, ServiceContext &ctx) {
  // Any one of the four read permissions is enough to call this route. Each section appears only
  // with its own permission, and the activity series appears only with documents or communications
  // access, each series filled only when its permission is held.
  router.get("/norvak/overview", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    // days is validated even when no activity section will be produced, so an invalid value fails
    // regardless.
    const int days = daysParam(request);
    const bool clients = scope.can(QStringLiteral("NORVAK_CLIENTS_READ"));
    const bool cases = scope.can(QStringLiteral("NORVAK_CASES_READ"));
    const bool documents = scope.can(QStringLiteral("NORVAK_DOCUMENTS_READ"));
    const bool communications = scope.can(QStringLiteral("NORVAK_COMMUNICATIONS_READ"));
    if (!clients && !cases && !documents && !communications)
      throw api::forbidden(QStringLiteral("Bu özet için gereken okuma yetkileriniz bulunmuyor."));
    // All sections and generatedAt are built within one store.snapshot call.
    return ctx.store.snapshot([&] {
      QJsonObject out{{"generatedAt", ctx.nowIso()}};
      if (clients) out.insert("clients", clientsSection(ctx, scope));
      if (cases) out.insert("cases", casesSection(ctx, scope));
      if (documents) out.insert("documents", documentsSection(ctx, scope));
      if (communications) out.insert("communications", communicationsSection(ctx, scope));
      if (documents || communications) out.insert("activity", activitySection(ctx, scope, days, documents, communications));
      return api::ok(out);
    });
  });
}

// Seeds the demo dashboard for the office whose seed key matches dashboard.office. Nothing is
// written unless the office exists and has an approved open case, an active approved client and at
// least one document whose file can be copied.
void seedDashboard(ServiceContext &ctx, const QJsonObject &seed) {
  const QJsonObject d = seed.value("dashboard").toObject();
  if (d.isEmpty()) return;
  QString slug;
  for (const QJsonValue &v : seed.value("organizations").toArray())
    if (v.toObject().value("key").toString() == d.value("office").toString()) slug = v.toObject().value("slug").toString();
  const auto office = ctx.store.row(QStringLiteral("SELECT id, owner_user_id FROM organizations WHERE slug = ?"), {slug});
  if (!office) return;
  const qint64 org = office->value("id").toInteger();
  const qint64 owner = office->value("ownerUserId").toInteger();
  Store &store = ctx.store;
  const QJsonArray cases = store.rows(QStringLiteral("SELECT id FROM cases WHERE organization_id = ? AND status <> 'ARCHIVED' AND approval_status = 'APPROVED' ORDER BY id"), {org});
  const QJsonArray clients = store.rows(QStringLiteral("SELECT c.id, COALESCE(NULLIF(c.company_name, ''), c.first_name || ' ' || c.last_name) AS name FROM clients c "
                                                       "WHERE c.organization_id = ? AND c.status = 'ACTIVE' AND c.approval_status = 'APPROVED' ORDER BY c.id"), {org});
  const auto source = store.row(QStringLiteral("SELECT storage_name, file_name, file_kind FROM documents WHERE organization_id = ? ORDER BY id LIMIT 1"), {org});
  if (cases.isEmpty() || clients.isEmpty() || !source) return;
  const QDir documents(QDir(ctx.config.dataDir).filePath(QStringLiteral("documents")));
  const QString sourceFile = documents.filePath(source->value("storageName").toString());
  // The file extension is the text after the last dot of the source's stored name; a name without
  // a dot is used whole.
  const QString extension = source->value("storageName").toString().section(u'.', -1);
  const QDateTime now = ctx.now();
  const QString today = norvak::core::toIstanbulDay(now);
  // Turns an Istanbul wall time into the stored UTC form. For 9*60+10+97 = 647 minutes the wall
  // time is "…T10:47". A time the conversion rejects yields an empty string, and callers skip it.
  auto at = [](const QString &day, int minutes) {
    const QString wall = QStringLiteral("%1T%2:%3").arg(day).arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
    return norvak::core::fromIstanbulInputValue(wall).value_or(QString());
  };
  auto list = [&d](const char *key) { return d.value(QLatin1String(key)).toArray(); };
  const QJsonArray uploads = list("uploadsPerWorkingDay"), sent = list("sentPerWorkingDay"), channels = list("channels");
  const QJsonArray texts = list("documentTexts"), subjects = list("subjects");
  const int days = d.value("days").toInt(90);
  // A stored copy of a demo file: each document owns its file, as an upload does.
  auto storeDocument = [&](qint64 caseId, const QString &title, const QString &createdAt, const QString &outcome, const QString &text) {
    const qint64 id = store.insert(QStringLiteral(
        "INSERT INTO documents (organization_id, case_id, title, file_name, file_kind, doc_type, size_bytes, storage_name, source, uploaded_by, analysis_outcome, "
        "processing_at_ms, ready_at_ms, extracted_text, summary_text, summary_version, error_message, search_text, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, '', ?, ?, ?, 0, 0, ?, ?, ?, ?, ?, ?, ?)"),
        {org, caseId, title, source->value("fileName").toString(), source->value("fileKind").toString(), source->value("fileKind").toString(),
         QFileInfo(sourceFile).size(), outcome == QLatin1String("READY") && caseId % 3 == 0 ? QVariant(QStringLiteral("UYAP")) : QVariant(), owner, outcome,
         text.isEmpty() ? QVariant() : QVariant(text), text.isEmpty() ? QVariant() : QVariant(text.section(u'.', 0, 0) + u'.'),
         outcome == QLatin1String("READY") ? 1 : 0,
         outcome == QLatin1String("FAILED") ? QVariant(QStringLiteral("Belgenin metni okunamadı. Dosyayı kontrol edip yeniden yükleyin.")) : QVariant(),
         api::searchFold(title + u' ' + text), createdAt, createdAt});
    const QString storage = QStringLiteral("%1.%2").arg(id).arg(extension);
    QFile::copy(sourceFile, documents.filePath(storage));
    store.exec(QStringLiteral("UPDATE documents SET storage_name = ? WHERE id = ?"), {storage, id});
    // The document is linked to every client of its case; INSERT OR IGNORE skips links that
    // already exist.
    for (const QJsonValue &c : store.rows(QStringLiteral("SELECT client_id FROM case_clients WHERE case_id = ?"), {caseId}))
      store.exec(QStringLiteral("INSERT OR IGNORE INTO document_clients (document_id, client_id) VALUES (?, ?)"), {id, c.toObject().value("clientId").toInteger()});
    activity::recordAt(ctx, org, owner, {"created", "DOCUMENT", id, title, {}, QStringLiteral("/app/documents/%1/review").arg(id)}, createdAt);
    return id;
  };

  store.transaction([&] {
    // The period's working days, oldest first: a few uploads and sent notifications each.
    int workday = 0, documentCount = 0, messageCount = 0;
    QList<qint64> recentDocuments;
    // Walks the period from the oldest day to today and skips Saturdays and Sundays (dayOfWeek 6
    // and 7). workday counts only the days kept, so with uploads [2, 3] the working days alternate
    // between 2 and 3 uploads.
    for (int back = days - 1; back >= 0; --back) {
      const QString day = norvak::core::addDaysToDay(today, -back);
      if (QDate::fromString(day, Qt::ISODate).dayOfWeek() > 5) continue;
      const int uploadCount = uploads.isEmpty() ? 0 : uploads.at(workday % uploads.size()).toInt();
      const int sentCount = sent.isEmpty() ? 0 : sent.at(workday % sent.size()).toInt();
      ++workday;
      for (int k = 0; k < uploadCount; ++k) {
        const QString when = at(day, 9 * 60 + 10 + k * 97);
        // Slots later than now are skipped, so today holds only what has already happened.
        if (when.isEmpty() || when > api::isoUtc(now)) continue;
        const QJsonObject text = texts.at(documentCount % texts.size()).toObject();
        // Cases are chosen by documentCount*7 modulo the case count, which spreads uploads over
        // the cases.
        const qint64 caseId = cases.at((documentCount * 7) % cases.size()).toObject().value("id").toInteger();
        const qint64 id = storeDocument(caseId, text.value("title").toString(), when, QStringLiteral("READY"), text.value("text").toString());
        // Documents from the last 21 calendar days are remembered so they can become case events
        // below.
        if (back < 21) recentDocuments << id;
        ++documentCount;
      }
      for (int k = 0; k < sentCount; ++k) {
        const QString when = at(day, 10 * 60 + 5 + k * 53);
        if (when.isEmpty() || when > api::isoUtc(now)) continue;
        QString channel = channels.at(messageCount % channels.size()).toString();
        if (channel.isNull()) channel = QStringLiteral("");
        // The next client whose card has an address on the channel; older records without a
        // channel have no address either (empty, never NULL).
        QJsonObject client;
        QString destination = QStringLiteral("");
        // Tries each client at most once, starting from messageCount*5. The first one whose card
        // has an address on the channel is used. If none has one, the last client tried is used
        // with an empty destination.
        for (int tries = 0; tries < clients.size(); ++tries) {
          client = clients.at((messageCount * 5 + tries) % clients.size()).toObject();
          if (channel.isEmpty()) break;
          const QString address = events::cardDestination(ctx, org, client.value("id").toInteger(), channel).value_or(QString());
          if (!address.isEmpty()) {
            destination = address;
            break;
          }
        }
        const qint64 clientId = client.value("id").toInteger();
        const QString subject = subjects.at(messageCount % subjects.size()).toString();
        // Each row is a sent delivery with no event behind it. Rows without a channel are SENT
        // with no delivered_at; rows with a channel are DELIVERED at the same time they were sent.
        store.exec(QStringLiteral("INSERT INTO notification_deliveries (event_id, organization_id, client_id, channel, destination, title, body_text, message, "
                                  "status, category, source_type, sent_at, delivered_at, approved_at, search_text, created_at, updated_at) "
                                  "VALUES (NULL, ?, ?, ?, ?, ?, '', ?, ?, 'INFORMATION', 'MANUAL', ?, ?, ?, ?, ?, ?)"),
                   {org, clientId, channel, destination, subject, subject, channel.isEmpty() ? QStringLiteral("SENT") : QStringLiteral("DELIVERED"), when,
                    channel.isEmpty() ? QVariant() : QVariant(when), when,
                    api::searchFold(client.value("name").toString() + u' ' + subject), when, when});
        ++messageCount;
      }
    }
    // Recent documents and the hearings become case events, as if detected when they came in.
    for (qint64 id : recentDocuments) caseEvents::fromDocument(ctx, id);
    for (const QJsonValue &v : store.rows(QStringLiteral("SELECT id FROM hearings WHERE organization_id = ? ORDER BY id"), {org}))
      caseEvents::fromHearing(ctx, org, v.toObject());
    // Some of them were decided already.
    const QJsonArray pending = store.rows(QStringLiteral("SELECT id, suggested_title FROM case_events WHERE organization_id = ? AND state = 'PENDING' ORDER BY id"), {org});
    int n = 0;
    for (const QJsonValue &v : list("decisions")) {
      const QJsonObject decision = v.toObject();
      if (n >= pending.size()) break;
      const QJsonObject event = pending.at(n++).toObject();
      caseEvents::seedDecision(ctx, event.value("id").toInteger(), owner, decision.value("decision").toString(), event.value("suggestedTitle").toString(),
                               decision.value("note").toString(), api::isoUtc(now.addSecs(-decision.value("hoursAgo").toInt(2) * 3600)));
    }
    // Work still open: a document in analysis (until the next start) and one whose text could not be read.
    for (const QJsonValue &v : list("openDocuments")) {
      const QJsonObject o = v.toObject();
      // The case index from the seed wraps around the available cases, and minutesAgo defaults to
      // 30. Only a FAILED document gets a case event here.
      const qint64 caseId = cases.at(o.value("case").toInt() % cases.size()).toObject().value("id").toInteger();
      const qint64 id = storeDocument(caseId, o.value("title").toString(), api::isoUtc(now.addSecs(-o.value("minutesAgo").toInt(30) * 60)),
                                      o.value("state").toString(), {});
      if (o.value("state").toString() == QLatin1String("FAILED")) caseEvents::fromDocument(ctx, id);
    }
    // A hearing notice waiting for approval.
    if (const auto hearing = store.row(QStringLiteral(
            "SELECT h.id, h.case_id, h.title, k.case_number, cc.client_id FROM hearings h JOIN cases k ON k.id = h.case_id JOIN case_clients cc ON cc.case_id = h.case_id "
            "WHERE h.organization_id = ? AND h.status = 'SCHEDULED' AND h.scheduled_at > ? ORDER BY h.scheduled_at LIMIT 1"), {org, api::isoUtc(now)})) {
      events::NewEvent e;
      e.clientId = hearing->value("clientId").toInteger();
      e.caseId = hearing->value("caseId").toInteger();
      e.sourceType = QStringLiteral("HEARING");
      e.sourceId = QString::number(hearing->value("id").toInteger());
      e.topic = QStringLiteral("HEARING_SCHEDULED");
      e.title = QStringLiteral("Duruşma tarihi: %1").arg(hearing->value("caseNumber").toString());
      e.body = d.value("hearingNotice").toString();
      for (const QString &ch : {QStringLiteral("EMAIL"), QStringLiteral("SMS"), QStringLiteral("WHATSAPP")})
        if (!events::cardOptedOut(ctx, org, e.clientId, ch, e.topic) && events::cardDestination(ctx, org, e.clientId, ch)) e.channels << ch;
      if (!e.channels.isEmpty()) {
        const qint64 eventId = events::createEvent(ctx, org, owner, e, QStringLiteral("PENDING_APPROVAL"), {});
        activity::record(ctx, org, owner, {"created", "NOTIFICATION_EVENT", eventId, e.title, QStringLiteral("Duruşma bildirimi onaya gönderildi."),
                                           QStringLiteral("/app/communications/%1?by=event").arg(eventId)});
      }
    }
    // The history the seeded office already has: its records, hearing changes and approvals.
    for (const QJsonValue &v : store.rows(QStringLiteral(
             "SELECT t.kind, t.record_id, t.user_id, t.occurred_at, COALESCE(NULLIF(c.company_name, ''), c.first_name || ' ' || c.last_name, k.case_number || ' · ' || k.court) AS name "
             "FROM record_timeline t LEFT JOIN clients c ON t.kind = 'client' AND c.id = t.record_id LEFT JOIN cases k ON t.kind = 'case' AND k.id = t.record_id "
             "WHERE t.organization_id = ? AND t.title IN ('Müvekkil oluşturuldu', 'Dava oluşturuldu')"), {org})) {
      const QJsonObject r = v.toObject();
      const bool client = r.value("kind").toString() == QLatin1String("client");
      activity::recordAt(ctx, org, r.value("userId").toInteger(),
                         {"created", client ? QStringLiteral("CLIENT") : QStringLiteral("CASE"), r.value("recordId").toInteger(), r.value("name").toString(), {},
                          QStringLiteral("/app/%1/%2").arg(client ? QStringLiteral("clients") : QStringLiteral("cases")).arg(r.value("recordId").toInteger())},
                         r.value("occurredAt").toString());
    }
    for (const QJsonValue &v : store.rows(QStringLiteral("SELECT r.hearing_id, r.case_id, r.action, r.changed_by, r.created_at, k.case_number, "
                                                         "json_extract(r.snapshot, '$.title') AS title FROM hearing_revisions r JOIN cases k ON k.id = r.case_id "
                                                         "WHERE r.organization_id = ?"), {org})) {
      const QJsonObject r = v.toObject();
      // Hearing revision actions are lower-cased into activity verbs. A deleted hearing links to
      // its case instead of the hearing page.
      const QString action = r.value("action").toString().toLower();
      const QString title = r.value("title").toString();
      activity::recordAt(ctx, org, r.value("changedBy").toInteger(),
                         {action, QStringLiteral("HEARING"), r.value("hearingId").toInteger(),
                          (title.isEmpty() ? QStringLiteral("Duruşma") : title) + QStringLiteral(" · ") + r.value("caseNumber").toString(), {},
                          action == QLatin1String("deleted") ? QStringLiteral("/app/cases/%1").arg(r.value("caseId").toInteger())
                                                             : QStringLiteral("/app/hearings/%1").arg(r.value("hearingId").toInteger())},
                         r.value("createdAt").toString());
    }
    // Every approved notification event also gets an approval entry in the feed, attributed to its
    // approver at the time of approval.
    for (const QJsonValue &v : store.rows(QStringLiteral("SELECT id, title, approved_by, approved_at FROM notification_events WHERE organization_id = ? AND approved_at IS NOT NULL"), {org})) {
      const QJsonObject r = v.toObject();
      activity::recordAt(ctx, org, r.value("approvedBy").toInteger(),
                         {"approved", "NOTIFICATION_EVENT", r.value("id").toInteger(), r.value("title").toString(), QStringLiteral("Gönderim onaylandı."),
                          QStringLiteral("/app/communications/%1?by=event").arg(r.value("id").toInteger())},
                         r.value("approvedAt").toString());
    }
  });
}
