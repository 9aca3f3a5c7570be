// Figures of the overview. Each section is counted with the same visibility its own list applies
// (pending records are their creator's and the managers'; archived ones stay out of the totals), and
// a section the caller may not read is left out. Days are Istanbul calendar days from the time-zone
// database, so a period that crosses a change of offset still counts each day whole.
#include "overview.h"

#include "api.h"

#include "../../app/core/format/istanbul_time.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {

constexpr int kMaxDays = 366;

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
  const auto r = ctx.store.row(QStringLiteral("SELECT COUNT(*) AS total, COALESCE(SUM(c.status = 'ACTIVE'), 0) AS active FROM clients c "
                                              "WHERE c.organization_id = ? AND c.status <> 'ARCHIVED'") + visible,
                               values);
  return QJsonObject{{"total", r->value("total").toInteger()}, {"active", r->value("active").toInteger()}};
}

QJsonObject casesSection(ServiceContext &ctx, const OfficeScope &scope) {
  QVariantList values{scope.organizationId};
  const QString visible = visibleSql(scope, QStringLiteral("k"), &values);
  static const QStringList order{"ACTIVE", "WAITING", "DECIDED", "APPEAL", "CLOSED", "ARCHIVED"};
  QHash<QString, qint64> counts;
  for (const QJsonValue &v : ctx.store.rows(QStringLiteral("SELECT k.status, COUNT(*) AS n FROM cases k WHERE k.organization_id = ?") + visible +
                                                QStringLiteral(" GROUP BY k.status"),
                                            values))
    counts.insert(v.toObject().value("status").toString(), v.toObject().value("n").toInteger());
  qint64 total = 0;
  QJsonArray byStatus;
  for (const QString &s : order) byStatus.append(QJsonObject{{"status", s}, {"count", counts.value(s)}});
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.key() != QLatin1String("ARCHIVED")) total += it.value();
    if (!order.contains(it.key())) byStatus.append(QJsonObject{{"status", it.key()}, {"count", it.value()}});
  }
  return QJsonObject{{"total", total}, {"active", counts.value(QStringLiteral("ACTIVE"))}, {"byStatus", byStatus}};
}

QJsonObject documentsSection(ServiceContext &ctx, const OfficeScope &scope) {
  const qint64 nowMs = ctx.now().toMSecsSinceEpoch();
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
  return QJsonObject{{"total", r->value("total").toInteger()},
                     {"processing", r->value("processing").toInteger()},
                     {"needsReview", r->value("needsReview").toInteger()},
                     {"failed", r->value("failed").toInteger()}};
}

QJsonObject communicationsSection(ServiceContext &ctx, const OfficeScope &scope) {
  qint64 total = 0, waiting = 0, failed = 0;
  QJsonArray byChannel;
  for (const QJsonValue &v : ctx.store.rows(QStringLiteral(
           "SELECT COALESCE(NULLIF(d.channel, ''), 'NONE') AS channel, COUNT(*) AS n, "
           "COALESCE(SUM(d.status IN ('PENDING_APPROVAL', 'DRAFT')), 0) AS waiting, COALESCE(SUM(d.status LIKE '%FAILED'), 0) AS failed "
           "FROM notification_deliveries d WHERE d.organization_id = ? AND d.is_dismissed = 0 GROUP BY 1 ORDER BY 1"),
           {scope.organizationId})) {
    const QJsonObject r = v.toObject();
    total += r.value("n").toInteger();
    waiting += r.value("waiting").toInteger();
    failed += r.value("failed").toInteger();
    byChannel.append(QJsonObject{{"channel", r.value("channel")}, {"count", r.value("n").toInteger()}});
  }
  return QJsonObject{{"total", total}, {"pendingApprovalOrDraft", waiting}, {"failed", failed}, {"byChannel", byChannel}};
}

// One entry per Istanbul day of the period, oldest first, ending today; zeros included.
QJsonObject activitySection(ServiceContext &ctx, const OfficeScope &scope, int days, bool documents, bool communications) {
  const QString today = norvak::core::toIstanbulDay(ctx.now());
  QStringList dayList, bounds;
  for (int i = days - 1; i >= -1; --i) {
    const QString day = norvak::core::addDaysToDay(today, -i);
    if (i >= 0) dayList << day;
    bounds << norvak::core::istanbulMidnight(day).value_or(QString());
  }
  // Rows are counted per day by a range scan on the time index; the day a row belongs to is the
  // last boundary at or before its time.
  auto perDay = [&](const QString &sql, const QVariantList &head) {
    QVector<qint64> counts(days, 0);
    QVariantList values = head;
    values << bounds.first() << bounds.last();
    for (const QJsonValue &v : ctx.store.rows(sql, values)) {
      const QString at = v.toObject().value("at").toString();
      const auto pos = std::upper_bound(bounds.cbegin(), bounds.cend(), at) - bounds.cbegin() - 1;
      if (pos >= 0 && pos < days) counts[pos] += v.toObject().value("n").toInteger();
    }
    return counts;
  };
  QVector<qint64> uploaded(days, 0), sent(days, 0);
  // Grouped by minute first: a busy office has many rows a day, few distinct minutes.
  if (documents) {
    QVariantList head{scope.organizationId};
    const QString visible = visibleSql(scope, QStringLiteral("k"), &head);
    uploaded = perDay(QStringLiteral("SELECT substr(d.created_at, 1, 16) || ':00.000Z' AS at, COUNT(*) AS n FROM documents d JOIN cases k ON k.id = d.case_id "
                                     "WHERE d.organization_id = ?") + visible +
                          QStringLiteral(" AND d.created_at >= ? AND d.created_at < ? GROUP BY 1"),
                      head);
  }
  if (communications)
    sent = perDay(QStringLiteral("SELECT substr(d.sent_at, 1, 16) || ':00.000Z' AS at, COUNT(*) AS n FROM notification_deliveries d "
                                 "WHERE d.organization_id = ? AND d.is_dismissed = 0 AND d.sent_at >= ? AND d.sent_at < ? GROUP BY 1"),
                  {scope.organizationId});
  QJsonArray daily;
  for (int i = 0; i < days; ++i)
    daily.append(QJsonObject{{"date", dayList.at(i)}, {"documentsUploaded", uploaded.at(i)}, {"communicationsSent", sent.at(i)}});
  return QJsonObject{{"days", days}, {"daily", daily}};
}

}  // namespace

void addOverviewMigrations(std::vector<Migration> &list) {
  list.push_back(Migration{QStringLiteral("1020-overview-indexes"),
                           {"CREATE INDEX notification_deliveries_sent ON notification_deliveries (organization_id, sent_at) WHERE sent_at IS NOT NULL"},
                           {}});
}

void registerOverviewRoutes(Router &router, ServiceContext &ctx) {
  router.get("/norvak/overview", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    const int days = daysParam(request);
    const bool clients = scope.can(QStringLiteral("NORVAK_CLIENTS_READ"));
    const bool cases = scope.can(QStringLiteral("NORVAK_CASES_READ"));
    const bool documents = scope.can(QStringLiteral("NORVAK_DOCUMENTS_READ"));
    const bool communications = scope.can(QStringLiteral("NORVAK_COMMUNICATIONS_READ"));
    if (!clients && !cases && !documents && !communications)
      throw api::forbidden(QStringLiteral("Bu özet için gereken okuma yetkileriniz bulunmuyor."));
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
