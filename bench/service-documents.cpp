// Documents against norvak-service on loopback, the service in its own process:
//  1. upload throughput of 10 MB documents (POST /api/norvak/cases/{id}/documents, multipart);
//  2. global search latency (GET /api/norvak/search) in an office of 5,000 clients, 5,000 cases and
//     2,000 analysed documents.
// Bounded: a fixed number of uploads and searches, and a time limit on each wait.
//   service-documents [--service PATH] [--uploads N] [--documents N] [--searches N]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Used both as the seed password passed to the service and as the sign-in password, so the two
// match.
const QByteArray kPassword = "Bench.Password1";

// Like BenchService, but it owns its own network manager and token and is given its data directory
// and seed. It waits up to 120 s for the ready line and passes --analysis-seconds 0.
struct Service {
  QProcess process;
  QString api;
  QSslConfiguration ssl;
  QNetworkAccessManager nam;
  QByteArray token;

  bool start(const QString &exe, const QString &dataDir, const QString &seed) {
    process.start(exe, {"--data", dataDir, "--api-port", "0", "--site-port", "0", "--seed", seed, "--seed-password", QString::fromLatin1(kPassword),
                        "--pbkdf2-iterations", "1000", "--token-lifetime", "3600", "--analysis-seconds", "0"});
    QByteArray ready;
    QElapsedTimer t;
    t.start();
    while (!ready.contains('\n') && t.elapsed() < 120000) {
      process.waitForReadyRead(200);
      ready += process.readAllStandardOutput();
    }
    const QString line = QString::fromUtf8(ready);
    api = line.section(QStringLiteral("api="), 1).section(u' ', 0, 0);
    if (api.isEmpty()) {
      std::fprintf(stderr, "service did not start: %s\n", process.readAllStandardError().constData());
      return false;
    }
    ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(line.section(QStringLiteral("ca="), 1).trimmed()));
    return true;
  }
  // Adds the token headers only after signIn has set token. The content type is left to each
  // caller.
  QNetworkRequest request(const QString &path) const {
    QNetworkRequest r{QUrl(api + path)};
    r.setSslConfiguration(ssl);
    if (!token.isEmpty()) {
      r.setRawHeader("Authorization", "Bearer " + token);
      r.setRawHeader("x-organization-id", "1");
    }
    return r;
  }
  // Sends and waits; status and body.
  std::pair<int, QByteArray> send(const QByteArray &method, QNetworkRequest r, const QByteArray &body = {}) {
    QNetworkReply *reply = nam.sendCustomRequest(r, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray data = reply->readAll();
    reply->deleteLater();
    return {status, data};
  }
  // The login body is assembled as raw JSON around kPassword. A non-empty token is stored and used
  // by every later request.
  bool signIn() {
    QNetworkRequest r = request("/api/auth/login");
    r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    r.setRawHeader("x-client-platform", "desktop");
    const auto [status, body] = send("POST", r, R"({"credential":"sahip","password":")" + kPassword + R"(","audience":"APP"})");
    token = QJsonDocument::fromJson(body).object().value("data").toObject().value("accessToken").toString().toLatin1();
    return !token.isEmpty();
  }
  // Builds a one-part multipart body by hand, with field name file and type application/pdf. The
  // boundary uses the current time in ms. Returns the HTTP status, 201 on success.
  int upload(qint64 caseId, const QByteArray &fileName, const QByteArray &data) {
    const QByteArray boundary = "norvak-bench-" + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    QByteArray body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
                      "\"\r\nContent-Type: application/pdf\r\n\r\n" + data + "\r\n--" + boundary + "--\r\n";
    QNetworkRequest r = request(QStringLiteral("/api/norvak/cases/%1/documents").arg(caseId));
    r.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/form-data; boundary=" + boundary);
    return send("POST", r, body).first;
  }
  // Gives an empty object when the body is not a JSON object.
  QJsonObject get(const QString &path) {
    return QJsonDocument::fromJson(send("GET", request(path)).second).object();
  }
  void stop() {
    process.terminate();
    process.waitForFinished(5000);
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Returns an empty array when the file cannot be read; main checks for this.
QByteArray demoPdf(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QString servicePath = QStringLiteral(NORVAK_SERVICE_EXE);
  // Defaults for the three counts; each option below is clamped to its own range.
  int uploads = 10, documents = 2000, searches = 300;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--service") servicePath = args[i + 1];
    else if (args[i] == "--uploads") uploads = qBound(1, args[i + 1].toInt(), 100);
    else if (args[i] == "--documents") documents = qBound(1, args[i + 1].toInt(), 20000);
    else if (args[i] == "--searches") searches = qBound(1, args[i + 1].toInt(), 10000);
  }
  const QByteArray sample = demoPdf(QStringLiteral(NORVAK_SEED_PDF_DIR "/izmir-tuketici-durusma-tutanagi.pdf"));
  if (sample.isEmpty()) {
    std::fprintf(stderr, "demo PDF missing (build the service first)\n");
    return 1;
  }

  // 1. Upload throughput: a 10 MB PDF (a real one, padded after its end) on the demo office.
  {
    QTemporaryDir dir;
    Service s;
    if (!s.start(servicePath, dir.path(), QStringLiteral("demo")) || !s.signIn()) return 1;
    // Uploads go to the first case returned by a one-row list.
    const qint64 caseId = s.get("/api/norvak/cases?limit=1").value("data").toArray().first().toObject().value("id").toInteger();
    // Pads the sample to exactly 10 MiB: sample size + 2 for "\n%" + (10,485,760 − sample size −
    // 2) bytes of 'x'. In PDF syntax % opens a comment, so the padding sits in a comment after the
    // file's end.
    const QByteArray big = sample + "\n%" + QByteArray(10 * 1024 * 1024 - sample.size() - 2, 'x');
    std::vector<double> ms;
    int failed = 0;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < uploads; ++i) {
      QElapsedTimer t;
      t.start();
      if (s.upload(caseId, "buyuk-" + QByteArray::number(i) + ".pdf", big) != 201) ++failed;
      ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const double seconds = double(total.nsecsElapsed()) / 1e9;
    std::printf("10 MB document upload POST /api/norvak/cases/{id}/documents over HTTPS on loopback\n");
    // Throughput counts 10 MB per upload, failed ones included, over the whole loop's time.
    std::printf("uploads %d (failed %d), %.2f s, throughput %.1f MB/s\n", uploads, failed, seconds, double(uploads) * 10.0 / seconds);
    std::printf("latency ms: p50 %.1f  p95 %.1f  max %.1f\n", percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 1.0));
    s.stop();
    // A failed upload ends the bench with 1 before the search stage.
    if (failed) return 1;
  }

  // 2. Search in a large office.
  QTemporaryDir dir;
  QProcess generator;
  // Generates a seed of 5000 clients and 5000 cases with python3. Its stdout is written to
  // big-seed.json, and a non-zero exit code aborts the bench.
  generator.start(QStringLiteral("python3"), {QStringLiteral(NORVAK_SEED_SCRIPT), "--clients", "5000", "--cases", "5000"});
  generator.waitForFinished(120000);
  const QString seedFile = dir.filePath("big-seed.json");
  {
    QFile f(seedFile);
    if (generator.exitCode() != 0 || !f.open(QIODevice::WriteOnly)) {
      std::fprintf(stderr, "seed generation failed: %s\n", generator.readAllStandardError().constData());
      return 1;
    }
    f.write(generator.readAllStandardOutput());
  }
  Service s;
  // This service stores its data in the data subdirectory and is seeded from the generated file
  // instead of the demo seed.
  if (!s.start(servicePath, dir.filePath("data"), seedFile) || !s.signIn()) return 1;
  std::vector<qint64> caseIds;
  // Collects case ids in pages of 100 until 5000 are known or a page comes back empty.
  for (int page = 1; caseIds.size() < 5000; ++page) {
    const QJsonArray rows = s.get(QStringLiteral("/api/norvak/cases?limit=100&page=%1").arg(page)).value("data").toArray();
    if (rows.isEmpty()) break;
    for (const QJsonValue &v : rows) caseIds.push_back(v.toObject().value("id").toInteger());
  }
  // The three PDFs are used in turn, by i % 3.
  const QByteArray pdfs[] = {sample, demoPdf(QStringLiteral(NORVAK_SEED_PDF_DIR "/antalya-ticaret-gerekceli-karar.pdf")),
                             demoPdf(QStringLiteral(NORVAK_SEED_PDF_DIR "/kocaeli-is-bilirkisi-raporu.pdf"))};
  QElapsedTimer filling;
  filling.start();
  int made = 0;
  // Documents are spread round-robin over the cases; only uploads answered 201 count toward made.
  for (int i = 0; i < documents && !caseIds.empty(); ++i)
    if (s.upload(caseIds[size_t(i) % caseIds.size()], "belge-" + QByteArray::number(i) + ".pdf", pdfs[i % 3]) == 201) ++made;
  int ready = 0;
  // Polls the READY total every 500 ms until it reaches made. The 10-minute limit counts from the
  // start of the uploads, not of the polling.
  while (filling.elapsed() < 600000) {
    ready = int(s.get("/api/norvak/documents?status=READY&limit=1").value("meta").toObject().value("total").toInteger());
    if (ready >= made) break;
    QEventLoop wait;
    QTimer::singleShot(500, &wait, &QEventLoop::quit);
    wait.exec();
  }
  std::printf("\nsearch office: 5000 clients, %zu cases, %d documents uploaded (%d analysed) in %.1f s\n", caseIds.size(), made, ready,
              double(filling.elapsed()) / 1000.0);
  const QStringList queries{"yilmaz", "Şahin Ayşe", "2024/1", "istanbul asliye", "buzdolabı", "haksız rekabet", "fazla mesai",
                            "ornek-posta", "kabulüne", "bilirkişi", "ankara iş", "zzzz-hic-yok"};
  std::vector<double> ms;
  int failed = 0;
  for (int i = 0; i < searches; ++i) {
    // Queries cycle by i % 12 and are percent-encoded, so spaces and non-ASCII letters are sent as
    // UTF-8 escapes.
    const QString q = QString::fromLatin1(QUrl::toPercentEncoding(queries[i % queries.size()]));
    QElapsedTimer t;
    t.start();
    const auto [status, body] = s.send("GET", s.request("/api/norvak/search?limit=30&q=" + q));
    ms.push_back(double(t.nsecsElapsed()) / 1e6);
    if (status != 200) ++failed;
  }
  std::printf("GET /api/norvak/search?limit=30 (%lld different queries), %d requests (failed %d)\n", qint64(queries.size()), searches, failed);
  std::printf("latency ms: p50 %.2f  p95 %.2f  p99 %.2f  max %.2f\n", percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 0.99),
              percentile(ms, 1.0));
  s.stop();
  // The exit code is 1 if any search failed.
  return failed == 0 ? 0 : 1;
}
