// Clients and cases of the office: paged, searchable lists and single reads. Every query is
// limited to the office named in the request.
#include "areas.h"

namespace {

const QStringList kClientStatuses{"ACTIVE", "PASSIVE", "ARCHIVED"};
const QStringList kCaseStatuses{"ACTIVE", "WAITING", "DECIDED", "APPEAL", "CLOSED", "ARCHIVED"};
const QStringList kLanguages{"tr-TR", "ru-RU", "en-US"};

QString choice(const HttpRequest &request, const QString &name, const QStringList &allowed, const QString &label) {
  if (!request.hasQuery(name)) return {};
  const QString v = request.queryValue(name).trimmed();
  if (v.isEmpty()) return {};
  if (!allowed.contains(v)) throw api::badRequest(QStringLiteral("Geçersiz %1 değeri.").arg(label), QStringLiteral("VALIDATION_ERROR"));
  return v;
}

const char *kClientSelect =
    "SELECT c.id, COALESCE(NULLIF(c.company_name, ''), TRIM(COALESCE(c.first_name, '') || ' ' || COALESCE(c.last_name, ''))) AS name, "
    "c.native_name, c.first_name, c.last_name, c.company_name, c.status, c.phone, c.whatsapp_phone, c.email, "
    "c.preferred_language, c.preferred_channel, c.approval_status, c.responsible_user_id, c.created_at, c.updated_at, "
    "(SELECT COUNT(*) FROM case_clients cc JOIN cases k ON k.id = cc.case_id WHERE cc.client_id = c.id AND k.status NOT IN ('CLOSED', 'ARCHIVED')) AS active_cases, "
    "NULL AS last_communication, "
    "TRIM(COALESCE(u.name, '') || ' ' || COALESCE(u.surname, '')) AS lawyer "
    "FROM clients c LEFT JOIN users u ON u.id = c.responsible_user_id";

const char *kCaseSelect =
    "SELECT k.id, k.case_number AS number, k.case_number, k.court, k.case_type AS type, k.case_type, k.status, "
    "k.decision_number, k.opened_at, k.closed_at, k.responsible_lawyer_id, k.approval_status, k.created_at, k.updated_at, "
    "TRIM(COALESCE(u.name, '') || ' ' || COALESCE(u.surname, '')) AS lawyer "
    "FROM cases k LEFT JOIN users u ON u.id = k.responsible_lawyer_id";

QJsonObject clientJson(QJsonObject row) {
  if (row.value("lawyer").toString().isEmpty()) row.insert("lawyer", QJsonValue::Null);
  return row;
}

QJsonObject caseJson(ServiceContext &ctx, const OfficeScope &scope, QJsonObject row) {
  if (row.value("lawyer").toString().isEmpty()) row.insert("lawyer", QJsonValue::Null);
  const QJsonArray clients = ctx.store.rows(QStringLiteral(
      "SELECT c.id, COALESCE(NULLIF(c.company_name, ''), TRIM(COALESCE(c.first_name, '') || ' ' || COALESCE(c.last_name, ''))) AS name "
      "FROM case_clients cc JOIN clients c ON c.id = cc.client_id WHERE cc.case_id = ? ORDER BY c.id"),
      {row.value("id").toInteger()});
  QJsonArray ids;
  for (const QJsonValue &c : clients) ids.append(c.toObject().value("id"));
  row.insert("clients", clients);
  row.insert("clientIds", ids);
  row.insert("clientId", ids.isEmpty() ? QJsonValue::Null : ids.first());
  row.insert("clientName", clients.isEmpty() ? QJsonValue::Null : clients.first().toObject().value("name"));
  // Until per-case assignments exist, the office role decides the access to every case.
  row.insert("accessLevel", scope.manager() ? QStringLiteral("MANAGE")
                            : scope.roleKey == QLatin1String("lawyer") ? QStringLiteral("EDIT")
                                                                       : QStringLiteral("VIEW"));
  return row;
}

}  // namespace

void registerRecordRoutes(Router &router, ServiceContext &ctx) {
  router.get("/norvak/clients", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_CLIENTS_READ"));
    const api::PageRequest page = api::pageRequest(request);
    api::SqlWhere where;
    where.add(QStringLiteral("c.organization_id = ?"), {scope.organizationId});
    const QString status = choice(request, QStringLiteral("status"), kClientStatuses, QStringLiteral("durum"));
    if (status.isEmpty()) where.add(QStringLiteral("c.status <> 'ARCHIVED'"));
    else where.add(QStringLiteral("c.status = ?"), {status});
    const QString language = choice(request, QStringLiteral("preferredLanguage"), kLanguages, QStringLiteral("dil"));
    if (!language.isEmpty()) where.add(QStringLiteral("c.preferred_language = ?"), {language});
    where.addSearch(QStringLiteral("c.search_text"), request.queryValue(QStringLiteral("search")));
    const qint64 total = ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM clients c") + where.sql(), where.values());
    QVariantList values = where.values();
    values << page.limit << page.offset();
    QJsonArray items;
    for (const QJsonValue &v : ctx.store.rows(QString::fromLatin1(kClientSelect) + where.sql() + QStringLiteral(" ORDER BY name COLLATE NOCASE, c.id LIMIT ? OFFSET ?"), values))
      items.append(clientJson(v.toObject()));
    return api::okPage(items, api::pageMeta(total, page));
  });

  router.get("/norvak/clients/{id}", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_CLIENTS_READ"));
    const auto row = ctx.store.row(QString::fromLatin1(kClientSelect) + QStringLiteral(" WHERE c.id = ? AND c.organization_id = ?"),
                                   {api::idParam(request), scope.organizationId});
    if (!row) throw api::notFound(QStringLiteral("Müvekkil bulunamadı."));
    return api::ok(clientJson(*row));
  });

  router.get("/norvak/cases", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_CASES_READ"));
    const api::PageRequest page = api::pageRequest(request);
    api::SqlWhere where;
    where.add(QStringLiteral("k.organization_id = ?"), {scope.organizationId});
    const QString status = choice(request, QStringLiteral("status"), kCaseStatuses, QStringLiteral("durum"));
    if (status.isEmpty()) where.add(QStringLiteral("k.status <> 'ARCHIVED'"));
    else where.add(QStringLiteral("k.status = ?"), {status});
    if (request.hasQuery(QStringLiteral("clientId")) && !request.queryValue(QStringLiteral("clientId")).isEmpty()) {
      HttpRequest probe;
      probe.params.insert(QStringLiteral("id"), request.queryValue(QStringLiteral("clientId")).trimmed());
      where.add(QStringLiteral("k.id IN (SELECT case_id FROM case_clients WHERE client_id = ?)"), {api::idParam(probe)});
    }
    where.addSearch(QStringLiteral("k.search_text"), request.queryValue(QStringLiteral("search")));
    const qint64 total = ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM cases k") + where.sql(), where.values());
    QVariantList values = where.values();
    values << page.limit << page.offset();
    QJsonArray items;
    for (const QJsonValue &v : ctx.store.rows(QString::fromLatin1(kCaseSelect) + where.sql() + QStringLiteral(" ORDER BY k.opened_at DESC, k.id DESC LIMIT ? OFFSET ?"), values))
      items.append(caseJson(ctx, scope, v.toObject()));
    return api::okPage(items, api::pageMeta(total, page));
  });

  router.get("/norvak/cases/{id}", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    scope.require(QStringLiteral("NORVAK_CASES_READ"));
    const auto row = ctx.store.row(QString::fromLatin1(kCaseSelect) + QStringLiteral(" WHERE k.id = ? AND k.organization_id = ?"),
                                   {api::idParam(request), scope.organizationId});
    if (!row) throw api::notFound(QStringLiteral("Dava bulunamadı."));
    return api::ok(caseJson(ctx, scope, *row));
  });
}
