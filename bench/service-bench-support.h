// Shared by the service benches: starts norvak-service with the demo seed as its own process and
// signs in over HTTPS.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

// Owns a temporary data directory and the service process started in it. start must succeed before
// request or signIn is used, because it fills api, ws and ssl. Members are destroyed in reverse
// order after the destructor body has stopped the process, so dir is removed last.
struct BenchService {
  QTemporaryDir dir;
  QProcess process;
  QString api, ws, ca;
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();

  // Both ports are 0, and the real addresses are read from the service's first stdout line. Any
  // extra arguments go after the fixed ones.
  bool start(const QString &exe, const QStringList &extra = {}) {
    process.start(exe, QStringList{"--data", dir.path(), "--api-port", "0", "--site-port", "0", "--seed", "demo",
                                   "--seed-password", "Bench.Password1", "--pbkdf2-iterations", "1000", "--token-lifetime", "3600"} + extra);
    QByteArray ready;
    QElapsedTimer t;
    t.start();
    // Output is collected 200 ms at a time until a newline arrives or 30 s pass. Partial reads add
    // up in ready.
    while (!ready.contains('\n') && t.elapsed() < 30000) {
      process.waitForReadyRead(200);
      ready += process.readAllStandardOutput();
    }
    const QString line = QString::fromUtf8(ready);
    // Each field is the text after its key up to the next space. For a line with api=X ws=Y ca=Z,
    // api is X and ws is Y. ca takes the rest of what was read, trimmed.
    api = line.section(QStringLiteral("api="), 1).section(u' ', 0, 0);
    ws = line.section(QStringLiteral("ws="), 1).section(u' ', 0, 0);
    ca = line.section(QStringLiteral("ca="), 1).trimmed();
    // An empty api means no usable ready line arrived. The service's stderr is printed to show
    // why.
    if (api.isEmpty()) {
      std::fprintf(stderr, "service did not start: %s\n", process.readAllStandardError().constData());
      return false;
    }
    // Requests trust only what defaultConfiguration trusts plus the CA file named by the service.
    ssl.setCaCertificates(QSslCertificate::fromPath(ca));
    return true;
  }
  ~BenchService() {
    process.terminate();
    process.waitForFinished(5000);
  }

  // Every request is sent as JSON with the desktop platform header. The bearer token and
  // organization 1 are added only when a token is given.
  QNetworkRequest request(const QString &path, const QByteArray &token = {}) const {
    QNetworkRequest r{QUrl(api + path)};
    r.setSslConfiguration(ssl);
    r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    r.setRawHeader("x-client-platform", "desktop");
    if (!token.isEmpty()) {
      r.setRawHeader("Authorization", "Bearer " + token);
      r.setRawHeader("x-organization-id", "1");
    }
    return r;
  }

  // Waits for the reply; returns its status and body.
  static QPair<int, QByteArray> wait(QNetworkReply *reply) {
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the reply has already finished, its finished signal has passed and exec would never
    // return, so the loop is skipped. There is no time limit here.
    if (!reply->isFinished()) loop.exec();
    // Without an HTTP status, for example on a connection error, the invalid attribute converts to
    // 0.
    const QPair<int, QByteArray> out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return out;
  }

  // Signs in with the seed password and returns data.accessToken. Any other answer shape yields an
  // empty token, which callers test for.
  QByteArray signIn(QNetworkAccessManager &nam, const QString &credential = QStringLiteral("sahip")) const {
    const auto r = wait(nam.post(request("/api/auth/login"),
                                 QJsonDocument(QJsonObject{{"credential", credential}, {"password", "Bench.Password1"}, {"audience", "APP"}}).toJson()));
    return QJsonDocument::fromJson(r.second).object().value("data").toObject().value("accessToken").toString().toLatin1();
  }

  // Resident memory of the service in KiB.
  qint64 rssKiB() const {
    QFile f(QStringLiteral("/proc/%1/status").arg(process.processId()));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
      if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
  }
};

// Nearest rank on a sorted copy: index floor(p·n), clamped to n−1. With n=10, p=0.5 picks index 5,
// p=0.95 picks 9, and p=1.0 is clamped to 9, the maximum. An empty input gives 0.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}
