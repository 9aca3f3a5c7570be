// A UYAP import of the largest size the extension sends (500 records, 450 of them documents) on
// norvak-service: how long the batches take to arrive, and what the review screen waits for on the
// service: the first read (session plus every item page of 100), a checkbox change (the item
// update) with the re-read that follows it, and the strict read of all import drafts. The service
// runs in this process on the demo seed; requests go over HTTPS on loopback. Prints figures,
// asserts nothing.
//   service-uyap-import [--runs N] [--staged N]
#include "crypto.h"
#include "service.h"
#include "uyap_imports.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Client {
  QNetworkAccessManager nam;
  QSslConfiguration ssl;
  QString api;
  QByteArray token, office;

  // Sends one request and waits for it in a local event loop, for at most 30 s. Headers are added
  // only for the fields that are set. An unparsable or timed-out reply yields an empty object, and
  // any reply without `success` true is reported on stderr.
  QJsonObject send(const QByteArray &method, const QString &path, const QByteArray &body = {}) {
    QNetworkRequest request{QUrl(api + path)};
    request.setSslConfiguration(ssl);
    if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token);
    if (!office.isEmpty()) request.setRawHeader("x-organization-id", office);
    request.setRawHeader("x-client-platform", "desktop");
    QNetworkReply *reply = nam.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject out = QJsonDocument::fromJson(reply->readAll()).object();
    if (!out.value("success").toBool()) std::fprintf(stderr, "%s %s failed: %s\n", method.constData(), qPrintable(path), qPrintable(out.value("message").toString()));
    reply->deleteLater();
    return out;
  }
};

struct Figures {
  std::vector<double> ms;
  // Sorts the timings and reads quantile q at index `q * size`, clamped to the last element. It
  // needs at least one timing, which is why `stage` is printed only when non-empty.
  void print(const char *what) {
    std::sort(ms.begin(), ms.end());
    const auto at = [this](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    std::printf("%-46s median %7.1f ms   p90 %7.1f ms   max %7.1f ms   (%zu runs)\n", what, at(0.5), at(0.9), ms.back(), ms.size());
  }
};

double timed(const std::function<void()> &f) {
  QElapsedTimer t;
  t.start();
  f();
  return double(t.nsecsElapsed()) / 1e6;
}

// Builds a JSON object from key/value pairs in order; a repeated key keeps its last value.
QJsonObject record(std::initializer_list<QPair<QString, QJsonValue>> pairs) {
  QJsonObject o;
  for (const auto &p : pairs) o.insert(p.first, p.second);
  return o;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  int runs = 20, staged = 120;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    // Runs never go below 1. The staged count is clamped to 0..450 because only documents
    // bench-0..449 exist to receive content.
    if (args[i] == "--runs") runs = qMax(1, args[i + 1].toInt());
    else if (args[i] == "--staged") staged = qBound(0, args[i + 1].toInt(), 450);
  }

  QTemporaryDir dir;
  ServiceConfig config;
  config.dataDir = dir.path();
  config.apiPort = 0;
  config.sitePort = 0;
  config.passwordIterations = 1000;
  config.accessTokenLifetime = 3600;
  config.seed = QStringLiteral("demo");
  config.seedPassword = QStringLiteral("Bench.Password1");
  NorvakService service(config);
  service.start();
  ServiceContext &ctx = service.context();
  Store &store = service.store();

  // The session, as the extension's uploads fill it: 50 records of cases, clients, parties and
  // hearings, then 450 documents, in batches of 25.
  const qint64 office = store.scalar(QStringLiteral("SELECT id FROM organizations WHERE slug = 'demo-hukuk'"));
  // The session needs the office's owner and its first bridge connection before it can be
  // inserted.
  const qint64 owner = store.scalar(QStringLiteral("SELECT owner_user_id FROM organizations WHERE id = ?"), {office});
  const qint64 connection = store.scalar(QStringLiteral("SELECT id FROM uyap_bridge_connections WHERE organization_id = ? LIMIT 1"), {office});
  const QString sessionId = QStringLiteral("uis_") + crypto::randomToken(18);
  // The session row is written straight into the store in RECEIVING state, with a random public
  // id, so ingestion can start without the upload handshake.
  const qint64 session = store.insert(QStringLiteral(
      "INSERT INTO uyap_import_sessions (public_id, organization_id, user_id, connection_id, mode, status, adapter_version, payload_schema_version, "
      "counts, created_at, updated_at) VALUES (?, ?, ?, ?, 'INITIAL', 'RECEIVING', 'bench', 1, '{}', ?, ?)"),
      {sessionId, office, owner, connection, ctx.nowIso(), ctx.nowIso()});
  QList<QPair<QString, QJsonArray>> batches;
  // A new batch starts whenever the route changes or the last batch holds
  // `uyap_imports::kMaxBatchRecords` records. Records keep their insertion order, so each batch
  // has one route.
  const auto add = [&batches](const QString &route, const QJsonObject &item) {
    if (batches.isEmpty() || batches.last().first != route || batches.last().second.size() == uyap_imports::kMaxBatchRecords)
      batches.append({route, QJsonArray{}});
    batches.last().second.append(item);
  };
  const auto court = [](int i) { return QStringLiteral("İstanbul %1. Asliye Ticaret Mahkemesi").arg(i + 1); };
  const auto number = [](int i) { return QStringLiteral("2026/%1 Esas").arg(1000 + i); };
  for (int i = 0; i < 10; ++i) add("clients", record({{"fullName", QStringLiteral("Müvekkil %1 Aktarım").arg(i)}, {"partyRole", "Davacı"}}));
  for (int i = 0; i < 10; ++i)
    add("cases", record({{"court", court(i)}, {"caseNumber", number(i)}, {"caseType", "Alacak"}, {"clientName", QStringLiteral("Müvekkil %1 Aktarım").arg(i)}}));
  // Parties, hearings and documents name their case by `court(i % 10)` and `number(i % 10)`, which
  // ties them to the ten cases above. Each case gets 45 documents.
  for (int i = 0; i < 15; ++i)
    add("parties", record({{"court", court(i % 10)}, {"caseNumber", number(i % 10)}, {"name", QStringLiteral("Karşı Taraf %1 A.Ş.").arg(i)}, {"partyType", "Davalı"}}));
  // The day is zero-padded to two digits: i = 0 gives "2026-04-01" and i = 14 gives "2026-04-15".
  for (int i = 0; i < 15; ++i)
    add("hearings", record({{"court", court(i % 10)}, {"caseNumber", number(i % 10)},
                            {"scheduledAt", QStringLiteral("2026-04-%1T07:30:00.000Z").arg(1 + i, 2, 10, QLatin1Char('0'))}}));
  static const char *types[] = {"Gerekçeli Karar", "Ara Karar", "Bilirkişi Raporu", "Duruşma Tutanağı", "Dilekçe", "Tebligat"};
  for (int i = 0; i < 450; ++i)
    add("documents", record({{"externalId", QStringLiteral("uyap-ui:bench-%1").arg(i)}, {"court", court(i % 10)}, {"caseNumber", number(i % 10)},
                             {"fileName", QStringLiteral("%1 %2").arg(QLatin1String(types[i % 6])).arg(i)}, {"documentType", types[i % 6]},
                             {"documentDate", "2026-02-10T09:00:00.000Z"}}));
  Figures ingest;
  // Ingestion is called in-process, one timed call per batch, with no HTTPS round trip.
  for (const auto &[route, items] : batches) ingest.ms.push_back(timed([&] { uyap_imports::ingestRecords(ctx, session, route, items); }));
  QFile pdf(QStringLiteral(":/norvak-service/documents/uyap-istanbul-ticaret-ara-karar.pdf"));
  pdf.open(QIODevice::ReadOnly);
  const QByteArray content = pdf.readAll();
  Figures stage;
  // The same PDF bytes are staged for the first `staged` documents, matched by their external ids.
  for (int i = 0; i < staged; ++i)
    stage.ms.push_back(timed([&] { uyap_imports::stageContent(ctx, session, QStringLiteral("uyap-ui:bench-%1").arg(i), content); }));
  // 500 is the total record count sent above: 10 + 10 + 15 + 15 + 450.
  uyap_imports::finalizeSession(ctx, session, 500);

  Client client;
  client.api = service.apiOrigin() + "/api";
  client.ssl = QSslConfiguration::defaultConfiguration();
  client.ssl.setCaCertificates(QSslCertificate::fromPath(service.caFile()));
  // Signs in over HTTPS. The token and the office id then go on every later request through
  // `Client::send`.
  client.token = client.send("POST", "/auth/login", QJsonDocument(record({{"credential", "sahip"}, {"password", "Bench.Password1"}})).toJson())
                     .value("data").toObject().value("accessToken").toString().toLatin1();
  client.office = QByteArray::number(office);
  const QString base = "/norvak/integrations/uyap/import-sessions/" + sessionId;

  // What the review screen reads: the session and every page of items.
  QStringList itemIds;
  // Reads the session, then item pages of 100 until `hasNextPage` is false; a page without `meta`
  // also ends the loop. The CASE item ids are collected along the way for the update step.
  const auto readAll = [&] {
    client.send("GET", base);
    itemIds.clear();
    for (int page = 1;; ++page) {
      const QJsonObject r = client.send("GET", base + "/items?page=" + QString::number(page) + "&limit=100");
      for (const QJsonValue &v : r.value("data").toArray())
        if (v.toObject().value("recordType").toString() == "CASE") itemIds << v.toObject().value("id").toString();
      if (!r.value("meta").toObject().value("hasNextPage").toBool()) break;
    }
  };
  Figures first, patch, reread, drafts;
  for (int i = 0; i < runs; ++i) first.ms.push_back(timed(readAll));
  for (int i = 0; i < runs; ++i) {
    // The updates cycle through the collected CASE items, and `selected` alternates between true
    // and false.
    const QString item = itemIds.value(i % itemIds.size());
    patch.ms.push_back(timed([&] {
      client.send("PATCH", base + "/items/" + item, QJsonDocument(record({{"selected", i % 2 == 0}})).toJson(QJsonDocument::Compact));
    }));
    // Each update is followed by a full timed re-read, as the review screen does after a checkbox
    // change.
    reread.ms.push_back(timed(readAll));
  }
  for (int i = 0; i < runs; ++i)
    drafts.ms.push_back(timed([&] {
      // Draft pages are read until the service reports no next page.
      for (int page = 1;; ++page) {
        const QJsonObject r = client.send("GET", "/norvak/integrations/uyap/import-drafts?page=" + QString::number(page) + "&limit=100");
        if (!r.value("meta").toObject().value("hasNextPage").toBool()) break;
      }
    }));

  std::printf("UYAP import of 500 records (450 documents, %d contents staged) on norvak-service\n", staged);
  ingest.print("one batch of up to 25 records (ingest)");
  if (!stage.ms.empty()) stage.print("one document content staged");
  first.print("first read: session + 5 item pages of 100");
  patch.print("checkbox change: item update");
  reread.print("re-read after the change");
  drafts.print("all import drafts, pages of 100");
  return 0;
}
