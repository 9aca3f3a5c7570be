// The connection layer seen from a client over real TLS: malformed requests, stalled and idle
// connections, limits, a closed sign-in, and a service killed in the middle of writes.
#include "service_test_support.h"

#include "realtime.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSslSocket>
#include <QWebSocket>
#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Password shared by the seeded test accounts; the crash test repeats the same literal inside its
// JSON bodies, so both must change together.
const QByteArray kPassword = "Dogru.Sifre1";

// A TLS connection driven byte by byte.
class RawTls {
 public:
  // Trusts only the certificates in caFile, so the handshake succeeds only against the service's
  // own CA. Incoming bytes are appended to received as they arrive. Either a disconnect or an
  // error that leaves the socket unconnected sets closed, so a refused or reset connection counts
  // as closed even if disconnected never fires. The handshake starts at once, and callers poll
  // encrypted() before sending.
  RawTls(const QString &origin, const QString &caFile) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(QSslCertificate::fromPath(caFile));
    socket_.setSslConfiguration(config);
    QObject::connect(&socket_, &QSslSocket::readyRead, [this] { received += socket_.readAll(); });
    QObject::connect(&socket_, &QSslSocket::disconnected, [this] { closed = true; });
    QObject::connect(&socket_, &QAbstractSocket::errorOccurred, [this](QAbstractSocket::SocketError) {
      if (socket_.state() == QAbstractSocket::UnconnectedState) closed = true;
    });
    const QUrl url(origin);
    socket_.connectToHostEncrypted(url.host(), quint16(url.port()));
  }
  bool encrypted() const { return socket_.isEncrypted(); }
  void send(const QByteArray &bytes) { socket_.write(bytes); }
  // Reads the three digits after "HTTP/1.1 " (offset 9) of the first status line: "HTTP/1.1 408
  // Request Timeout" gives 408. Anything else, including nothing received, gives 0.
  int status() const { return received.startsWith("HTTP/1.1 ") ? received.mid(9, 3).toInt() : 0; }
  // A complete answer has arrived (its head and Content-Length bytes).
  bool answered() const {
    // The head ends at the first blank line; until that line has arrived the answer is incomplete.
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0) return false;
    const QByteArray head = received.left(end).toLower();
    const qsizetype at = head.indexOf("content-length:");
    // Lower-casing the head lets the header name match in any case. The value runs from just after
    // the 15 characters of "content-length:" to the next carriage return, and a missing header
    // means an empty body. For example, with a head of 120 bytes and Content-Length: 35, the
    // answer is complete once 120 + 4 + 35 = 159 bytes are in.
    const qsizetype length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at + 15) - at - 15).trimmed().toLongLong();
    return received.size() >= end + 4 + length;
  }

  QByteArray received;
  bool closed = false;

 private:
  QSslSocket socket_;
};

// Sorts a copy and takes the element at floor(0.95 * n), clamped to the last index. For the 40
// timings below that is index 38, the second slowest. An empty input gives 0.
double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(0.95 * double(v.size())))];
}

class TransportTest : public ::testing::Test {
 protected:
  // Every test starts the service here with short head and idle time-outs (600 ms) and a high
  // per-address limit; adjust may then override any field before the service is built. client_ is
  // created only after start because it needs the service's CA file.
  void start(const std::function<void(ServiceConfig &)> &adjust = {}) {
    ServiceConfig config = testConfig(dir_.path());
    config.headerTimeoutMs = 600;
    config.idleTimeoutMs = 600;
    config.maxConnectionsPerAddress = 1000;
    if (adjust) adjust(config);
    service_ = std::make_unique<NorvakService>(config);
    service_->start();
    client_ = std::make_unique<HttpsClient>(service_->caFile());
  }
  QString api(const QString &path) const { return service_->apiOrigin() + "/api" + path; }
  // Each call opens a new raw TLS connection to the API origin, owned by the caller.
  std::unique_ptr<RawTls> raw() { return std::make_unique<RawTls>(service_->apiOrigin(), service_->caFile()); }

  // Signs in with the shared password and the APP audience. A non-200 answer is recorded as a
  // failure, but the function still returns whatever data the reply holds, so the test goes on.
  QJsonObject signIn(const QByteArray &email) {
    const Reply r = client_->send("POST", api("/auth/login"),
                                  QJsonDocument(QJsonObject{{"credential", QString(email)}, {"password", QString(kPassword)}, {"audience", "APP"}}).toJson(),
                                  {{"x-client-platform", "desktop"}});
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    return r.data().toObject();
  }
  QByteArray tokenFor(const QByteArray &email) { return signIn(email).value("accessToken").toString().toLatin1(); }
  // Sends compact JSON with a bearer token and an office id header, which is office 1 unless
  // another is given.
  Reply post(const QString &path, const QJsonObject &body, const QByteArray &token, const QByteArray &office = "1") {
    return client_->send("POST", api(path), QJsonDocument(body).toJson(QJsonDocument::Compact),
                         {{"Authorization", "Bearer " + token}, {"x-organization-id", office}});
  }
  // The service still answers an ordinary request.
  void expectServing(const char *after) {
    // An unauthenticated GET of a protected list must get 401. Any such answer shows the service
    // still accepts and handles requests after a bad one.
    const Reply r = client_->send("GET", api("/norvak/clients"));
    EXPECT_EQ(r.status, 401) << "after " << after;
  }

  QTemporaryDir dir_;
  std::unique_ptr<NorvakService> service_;
  std::unique_ptr<HttpsClient> client_;
};

TEST_F(TransportTest, MalformedRequestsAreRefusedAndTheServiceKeepsServing) {
  start();
  // The request head is left open (no blank line yet) so each case can add its own framing headers
  // and body.
  const QByteArray post = "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  const QByteArray badUtf8 = "{\"credential\":\"\xff\xfe\",\"password\":\"xx\"}";
  // A char array keeps the embedded NUL, whereas building a QByteArray from a plain C string would
  // stop at it. The size therefore comes from sizeof, minus the array's own terminating NUL.
  static const char nul[] = "GET /api/norvak/cli\0ents HTTP/1.1\r\nHost: x\r\n\r\n";
  // Each case is sent on its own fresh connection; statuses lists every answer that counts as
  // correct.
  struct Case {
    const char *name;
    QByteArray bytes;
    QList<int> statuses;  // 0: the connection is closed without an answer
  } cases[] = {
      {"two Content-Length", post + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", {400}},
      {"length and chunked", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", {400}},
      {"chunk size not hex", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", {400}},
      {"chunk size overflowing", post + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\n{}\r\n0\r\n\r\n", {400}},
      {"chunk larger than the limit", post + "Transfer-Encoding: chunked\r\n\r\n7fffffff\r\n{}", {413}},
      {"chunk without its line end", post + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}XX0\r\n\r\n", {400}},
      {"unknown transfer coding", post + "Transfer-Encoding: gzip\r\n\r\n{}", {400}},
      {"100 KB header line", "GET /api/norvak/clients HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(100 * 1024, 'a') + "\r\n\r\n", {431}},
      {"too many header lines", "GET /api/norvak/clients HTTP/1.1\r\n" + QByteArray("X-A: b\r\n").repeated(150) + "\r\n", {431}},
      {"NUL in the request line", QByteArray(nul, sizeof(nul) - 1), {400}},
      {"encoded NUL in the path", "GET /api/norvak/cli%00ents HTTP/1.1\r\nHost: x\r\n\r\n", {400}},
      {"control byte in a header", QByteArray("GET /api/norvak/clients HTTP/1.1\r\nX-A: a\x01 b\r\n\r\n"), {400}},
      {"folded header line", "GET /api/norvak/clients HTTP/1.1\r\nX-A: a\r\n  b\r\n\r\n", {400}},
      {"no version", "GET /api/norvak/clients\r\nHost: x\r\n\r\n", {400}},
      {"body larger than the limit", post + "Content-Length: 10485760\r\n\r\n{}", {413}},
      {"body that never ends", post + "Content-Length: 100\r\n\r\n{\"credential\"", {408}},
      {"chunked body that never ends", post + "Transfer-Encoding: chunked\r\n\r\n40\r\n{\"credential\"", {408}},
      {"JSON of invalid UTF-8", post + "Content-Length: " + QByteArray::number(badUtf8.size()) + "\r\n\r\n" + badUtf8, {400}},
  };
  // For every case the test does a fresh handshake, sends the raw bytes, then waits up to 3 s for
  // a full answer or a close. The status check runs even when the wait times out, so a missing
  // answer shows up as status 0 in the failure text.
  for (const Case &c : cases) {
    auto conn = raw();
    ASSERT_TRUE(waitFor([&] { return conn->encrypted(); })) << c.name;
    conn->send(c.bytes);
    EXPECT_TRUE(waitFor([&] { return conn->closed || conn->answered(); }, 3000)) << c.name << " got no answer";
    // A case that allows 0 passes when the service closed without sending anything; the status and
    // serving checks are then skipped.
    if (c.statuses.contains(0) && conn->received.isEmpty()) continue;
    EXPECT_TRUE(c.statuses.contains(conn->status())) << c.name << ": " << conn->received.left(200).toStdString();
    // Only the invalid UTF-8 case also checks the error code in the body.
    if (QByteArray(c.name).contains("UTF-8")) EXPECT_TRUE(conn->received.contains("INVALID_JSON")) << c.name;
    // The ordinary request goes over client_, a separate connection, so this checks the service as
    // a whole rather than the refused connection.
    expectServing(c.name);
  }

  // A WebSocket message over the limit ends that connection, not the service.
  QWebSocket ws;
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setCaCertificates(QSslCertificate::fromPath(service_->caFile()));
  ws.setSslConfiguration(config);
  bool closed = false;
  QObject::connect(&ws, &QWebSocket::disconnected, [&] { closed = true; });
  ws.open(QUrl(service_->wsUrl()));
  ASSERT_TRUE(waitFor([&] { return ws.state() == QAbstractSocket::ConnectedState; }));
  // Sends 200 KiB of text in one message. The service must close the WebSocket with the
  // too-much-data code (1009) rather than answer it.
  ws.sendTextMessage(QString(200 * 1024, u'a'));
  ASSERT_TRUE(waitFor([&] { return closed; }, 3000));
  EXPECT_EQ(ws.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
  expectServing("a WebSocket message over the limit");
}

TEST_F(TransportTest, LargeBodiesAreReceivedIntoAFileThatGoesWithTheRequest) {
  // A long idle time-out keeps the half-sent request open while the spool file is inspected.
  start([](ServiceConfig &c) { c.idleTimeoutMs = 30000; });
  // The service's files are unnamed while open (they vanish with a killed process); this process
  // is the service, so its open descriptors show them.
  const QString spool = QFileInfo(dir_.path() + "/uploads-in-progress").canonicalFilePath();
  // Lists the sizes of this process's open files under the spool directory by scanning descriptors
  // 0 to 4095 through /proc/self/fd. readlink does not add a terminating NUL, so only its first n
  // bytes are used. Descriptors that are not open make readlink fail and are skipped.
  auto files = [&] {
    QList<qint64> sizes;  // of the open files there
    for (int fd = 0; fd < 4096; ++fd) {
      char target[4096];
      const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), target, sizeof target - 1);
      struct stat st{};
      if (n > 0 && QString::fromUtf8(target, n).startsWith(spool + "/") && ::fstat(fd, &st) == 0) sizes << qint64(st.st_size);
    }
    return sizes;
  };
  // The same upload runs once with Content-Length framing and once chunked.
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    auto conn = raw();
    ASSERT_TRUE(waitFor([&] { return conn->encrypted(); }));
    // About 40 KiB of JSON: the credential is padded with 'a's and the password differs from
    // kPassword, so the sign-in is read in full and then refused.
    const QByteArray body = "{\"credential\":\"" + QByteArray(40 * 1024, 'a') + "\",\"password\":\"Yanlis.Sifre1\",\"audience\":\"APP\"}";
    const QByteArray head = "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                            (chunked ? QByteArray("Transfer-Encoding: chunked\r\n\r\n") : "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n");
    // In chunked mode each piece gets its own chunk header. For example, 20 KiB becomes "5000\r\n"
    // + bytes + "\r\n", since 20 * 1024 = 20480 = 0x5000. With a length header, pieces go out
    // unchanged.
    auto piece = [&](const QByteArray &bytes) { return chunked ? QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n" : bytes; };
    conn->send(head + piece(body.left(20 * 1024)));
    // The first half is on disk in the data directory (all but a write buffer) while the rest is awaited.
    ASSERT_TRUE(waitFor([&] { return files().size() == 1 && files().first() >= 8 * 1024; })) << "spooled files: " << files().size() << " " << conn->received.left(200).toStdString();
    // Sends the rest of the body, followed in chunked mode by the zero-size last chunk and the
    // blank line that end the body.
    conn->send(piece(body.mid(20 * 1024)) + (chunked ? "0\r\n\r\n" : ""));
    ASSERT_TRUE(waitFor([&] { return conn->answered(); }));
    EXPECT_EQ(conn->status(), 401) << conn->received.left(300).toStdString();  // read whole, refused on its merits
    // Once the request is answered its spool file must no longer be open, so nothing is left
    // behind per request.
    EXPECT_TRUE(waitFor([&] { return files().isEmpty(); })) << "the file goes with the answered request";
  }
}

// Under the sanitizers every handshake costs several times more on the same one thread: fewer
// stalled connections and a longer time-out keep the test about the time-out, not about speed.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORVAK_SANITIZED 1
#endif
#endif
#ifdef NORVAK_SANITIZED
// Sanitized builds use 100 stalled connections and an 8 s head time-out.
constexpr int kStalledConnections = 100;
constexpr int kHeadTimeOutMs = 8000;
#else
// Normal builds use 500 stalled connections and a 4 s head time-out; the measurement below must
// finish at least 500 ms before that time-out.
constexpr int kStalledConnections = 500;
constexpr int kHeadTimeOutMs = 4000;
#endif

TEST_F(TransportTest, StalledHalfHeadersDoNotSlowOthersAndAreClosedAfterTheHeadTimeOut) {
  // Both time-outs are raised from the 600 ms defaults to kHeadTimeOutMs.
  start([](ServiceConfig &c) {
    c.headerTimeoutMs = kHeadTimeOutMs;
    c.idleTimeoutMs = kHeadTimeOutMs;
  });
  const QByteArray token = tokenFor("ayse@a.example");
  const QList<QPair<QByteArray, QByteArray>> headers{{"Authorization", "Bearer " + token}, {"x-organization-id", "1"}};
  // Times 40 authenticated list requests, one after another on client_, and returns their 95th
  // percentile in milliseconds. Dividing nsecsElapsed by 1e6 keeps fractions of a millisecond.
  auto timedRequests = [&] {
    std::vector<double> ms;
    for (int i = 0; i < 40; ++i) {
      QElapsedTimer t;
      t.start();
      const Reply r = client_->send("GET", api("/norvak/clients?limit=10"), {}, headers);
      ms.push_back(double(t.nsecsElapsed()) / 1e6);
      EXPECT_EQ(r.status, 200);
    }
    return p95(ms);
  };
  // Baseline measured with no stalled connections.
  const double before = timedRequests();

  std::vector<std::unique_ptr<RawTls>> stalled;
  for (int i = 0; i < kStalledConnections; ++i) stalled.push_back(raw());
  // All stalled connections must finish their TLS handshake first (up to 20 s), so that what
  // stalls is the HTTP head and not the handshake.
  ASSERT_TRUE(waitFor([&] { return std::all_of(stalled.begin(), stalled.end(), [](const auto &s) { return s->encrypted(); }); }, 20000));
  // Each sends a request line and an unfinished header line with no line end, which leaves the
  // head incomplete.
  for (auto &s : stalled) s->send("GET /api/norvak/clients HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half: ");
  // The predicate never holds, so this is a plain 100 ms wait that lets the partial heads reach
  // the service before timing starts.
  waitFor([] { return false; }, 100);
  QElapsedTimer stalledSince;
  stalledSince.start();
  const double during = timedRequests();
  // If the second measurement ran past the head time-out, the stalled connections might already be
  // closed and the comparison would no longer measure their effect.
  ASSERT_LT(stalledSince.elapsed(), kHeadTimeOutMs - 500) << "the measurement must end before the head time-out";
  EXPECT_TRUE(std::none_of(stalled.begin(), stalled.end(), [](const auto &s) { return s->closed; }));
  // A blocked service would cost seconds; a few milliseconds of scheduling noise on two cores do not count.
  EXPECT_LE(during, 2 * before + 10) << "p95 before " << before << " ms, with " << kStalledConnections << " stalled connections " << during << " ms";

  // Each stalled connection must be closed within twice the head time-out, and the first answer it
  // received must be a 408.
  ASSERT_TRUE(waitFor([&] { return std::all_of(stalled.begin(), stalled.end(), [](const auto &s) { return s->closed; }); }, 2 * kHeadTimeOutMs));
  for (const auto &s : stalled) EXPECT_EQ(s->status(), 408);
  expectServing("the stalled connections were closed");
}

TEST_F(TransportTest, IdleKeepAliveAndPerAddressLimitsEndConnections) {
  // Only three connections are allowed per address, and every connection in this test comes from
  // the same local address.
  start([](ServiceConfig &c) { c.maxConnectionsPerAddress = 3; });
  std::vector<std::unique_ptr<RawTls>> held;
  for (int i = 0; i < 3; ++i) held.push_back(raw());
  ASSERT_TRUE(waitFor([&] { return std::all_of(held.begin(), held.end(), [](const auto &s) { return s->encrypted(); }); }));
  auto extra = raw();
  // The fourth connection must be closed before its handshake completes, which is why the next
  // line checks that it never became encrypted.
  EXPECT_TRUE(waitFor([&] { return extra->closed; }, 3000)) << "a fourth connection from the same address is refused";
  EXPECT_FALSE(extra->encrypted());

  // An answered keep-alive connection that stays idle is closed after the idle time-out; so are
  // connections that never send anything.
  held[0]->send("GET /api/norvak/clients HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(waitFor([&] { return held[0]->answered(); }));
  EXPECT_EQ(held[0]->status(), 401);
  // All three close within 3 s under the 600 ms idle time-out from start(): the answered one after
  // going idle, the other two without ever sending.
  EXPECT_TRUE(waitFor([&] { return std::all_of(held.begin(), held.end(), [](const auto &s) { return s->closed; }); }, 3000));
  // Their places are free again.
  auto again = raw();
  // With the three closed, the address count drops and a new handshake succeeds.
  EXPECT_TRUE(waitFor([&] { return again->encrypted(); }));
}

TEST_F(TransportTest, AClosedSignInEndsItsRealtimeAndKeepAliveConnections) {
  // A 30 s idle time-out ensures the keep-alive connections close because of the sign-out and not
  // from idling during the 3 s wait.
  start([](ServiceConfig &c) { c.idleTimeoutMs = 30000; });
  const QJsonObject session = signIn("ayse@a.example");
  const QByteArray token = session.value("accessToken").toString().toLatin1();
  const QByteArray otherToken = tokenFor("ayse@a.example");  // a second sign-in of the same user stays open

  auto keepAlive = raw();
  auto other = raw();
  ASSERT_TRUE(waitFor([&] { return keepAlive->encrypted() && other->encrypted(); }));
  // Each raw connection makes one authorized request, which binds it to its own sign-in; after the
  // answer it stays open as keep-alive.
  keepAlive->send("GET /api/norvak/clients?limit=1 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\nx-organization-id: 1\r\n\r\n");
  other->send("GET /api/norvak/clients?limit=1 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + otherToken + "\r\nx-organization-id: 1\r\n\r\n");
  ASSERT_TRUE(waitFor([&] { return keepAlive->answered() && other->answered(); }));
  EXPECT_EQ(keepAlive->status(), 200);

  QWebSocket ws;
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setCaCertificates(QSslCertificate::fromPath(service_->caFile()));
  ws.setSslConfiguration(config);
  QStringList types;
  bool wsClosed = false;
  // Collects the type field of every text message so the test can wait for the authentication
  // reply.
  QObject::connect(&ws, &QWebSocket::textMessageReceived, [&](const QString &t) { types << QJsonDocument::fromJson(t.toUtf8()).object().value("type").toString(); });
  QObject::connect(&ws, &QWebSocket::disconnected, [&] { wsClosed = true; });
  ws.open(QUrl(service_->wsUrl()));
  ASSERT_TRUE(waitFor([&] { return ws.state() == QAbstractSocket::ConnectedState; }));
  // The realtime connection authenticates with the first sign-in's token, which is the one signed
  // out below.
  ws.sendTextMessage(QJsonDocument(QJsonObject{{"type", "authenticate"}, {"payload", QJsonObject{{"token", QString(token)}}}}).toJson());
  ASSERT_TRUE(waitFor([&] { return types.contains("auth:success"); }));

  // Signs out with the first session's refresh token and access token. Both connections bound to
  // that session must then close within 3 s, while the connection of the second sign-in stays
  // open.
  const Reply out = client_->send("POST", api("/auth/logout"),
                                  QJsonDocument(QJsonObject{{"refreshToken", session.value("refreshToken")}}).toJson(),
                                  {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(out.status, 200) << out.raw.toStdString();
  EXPECT_TRUE(waitFor([&] { return wsClosed && keepAlive->closed; }, 3000)) << "ws closed " << wsClosed << ", keep-alive closed " << keepAlive->closed;
  EXPECT_FALSE(other->closed) << "another sign-in of the same user is not touched";
}

TEST_F(TransportTest, OfficeNotificationsAreForManagersWithTheMemberRightAndAFewAMinute) {
  // This test allows at most three multichannel sends a minute.
  start([](ServiceConfig &c) { c.multichannelPerMinute = 3; });
  const QJsonObject body{{"title", "Duyuru"}, {"message", "Herkese"}, {"channels", QJsonArray{"EMAIL", "SMS"}}};
  Store &store = service_->store();
  // Counts taken before the refused attempts, which must add neither outbox messages nor in-app
  // notifications.
  const qint64 outboxBefore = store.scalar("SELECT COUNT(*) FROM outbox_messages");
  const qint64 inboxBefore = store.scalar("SELECT COUNT(*) FROM notifications");
  // can is a lawyer; nuri's membership takes the roles below in turn.
  store.exec("UPDATE users SET email_verified = 1 WHERE username = 'nuri'");
  struct Case {
    const char *role;
    QByteArray email;
  } refused[] = {{"lawyer", "can@a.example"}, {"viewer", "nuri@a.example"}, {"admin", "nuri@a.example"}, {"assistant", "nuri@a.example"}};
  // Before each attempt, the second account's membership role is rewritten in the database and a
  // fresh sign-in is made; every one of the four cases must get 403.
  for (const Case &c : refused) {
    if (c.email == "nuri@a.example")
      store.exec("UPDATE memberships SET role_key = ? WHERE user_id = (SELECT id FROM users WHERE username = 'nuri')", {QString(c.role)});
    const Reply r = post("/notifications/send-multichannel", body, tokenFor(c.email));
    EXPECT_EQ(r.status, 403) << c.role << ": " << r.raw.toStdString();
  }
  EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM outbox_messages"), outboxBefore);
  EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM notifications"), inboxBefore);

  // The owner may; recipients must be active members of the office.
  const QByteArray ayse = tokenFor("ayse@a.example");
  // This account is used as a recipient that the service must treat as outside office 1.
  const qint64 bora = store.scalar("SELECT id FROM users WHERE username = 'bora'");
  QJsonObject outsider = body;
  outsider.insert("userIds", QJsonArray{bora});
  const Reply notMember = post("/notifications/send-multichannel", outsider, ayse);
  EXPECT_EQ(notMember.status, 400);
  EXPECT_EQ(notMember.code(), "RECIPIENT_NOT_MEMBER");
  EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM outbox_messages"), outboxBefore);

  EXPECT_EQ(post("/notifications/send-multichannel", body, ayse).status, 201);
  EXPECT_EQ(post("/notifications/send-multichannel", body, ayse).status, 201);
  // With a limit of 3 a minute, this is the fourth send from the owner's account once the
  // refused-recipient call is counted, and it must get 429 with a Retry-After header.
  const Reply tooMany = post("/notifications/send-multichannel", body, ayse);
  EXPECT_EQ(tooMany.status, 429);
  EXPECT_EQ(tooMany.code(), "RATE_LIMITED");
  EXPECT_FALSE(tooMany.headers.value("retry-after").isEmpty());
  const qint64 sent = store.scalar("SELECT COUNT(*) FROM outbox_messages");
  // Moving the service clock 61 s past the window lets a new send through.
  service_->context().advanceClock(61);
  EXPECT_EQ(post("/notifications/send-multichannel", body, tokenFor("ayse@a.example")).status, 201);
  EXPECT_GT(store.scalar("SELECT COUNT(*) FROM outbox_messages"), sent);
}

// The executable killed with SIGKILL while 200 creates are under way, then started again on the
// same data: what was answered is there, nothing is half written, and repeats get the first answer.
TEST(ServiceCrash, KilledDuringConcurrentCreatesKeepsEveryAnsweredCreate) {
  // The data directory outlives both processes, so the second start reads what the killed one
  // wrote.
  QTemporaryDir dir;
  // Starts the service executable on the shared directory with OS-chosen ports (0) and waits up to
  // 20 s for its first stdout line. The API origin is the text after "api=" up to the next space,
  // so "... api=X site=Y" gives X. An empty result means the field was missing.
  auto launch = [&](QProcess &p) {
    p.start(QStringLiteral(NORVAK_SERVICE_EXE), {"--data", dir.path(), "--api-port", "0", "--site-port", "0", "--seed",
                                                 NORVAK_TEST_SEED, "--pbkdf2-iterations", "1000"});
    QByteArray line;
    EXPECT_TRUE(waitFor([&] { line += p.readAllStandardOutput(); return line.contains('\n'); }, 20000)) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(line).section(QStringLiteral("api="), 1).section(u' ', 0, 0);
  };
  QProcess first;
  const QString origin = launch(first);
  ASSERT_FALSE(origin.isEmpty());
  // The client trusts the CA that the service wrote under its data directory.
  HttpsClient client(dir.path() + "/tls/ca.pem");
  const Reply login = client.send("POST", origin + "/api/auth/login", R"({"credential":"ayse@a.example","password":"Dogru.Sifre1","audience":"APP"})",
                                  {{"x-client-platform", "desktop"}});
  ASSERT_EQ(login.status, 200);
  const QByteArray token = login.data().toObject().value("accessToken").toString().toLatin1();

  QNetworkAccessManager nam;
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  ssl.setCaCertificates(QSslCertificate::fromPath(dir.path() + "/tls/ca.pem"));
  // Holds one request's idempotency key and sent body, plus the status and raw body of its answer;
  // status stays 0 until the request finishes.
  struct Create {
    QByteArray key, body;
    int status = 0;
    QByteArray answer;
  };
  // The vector is sized once up front and never grows, so the references taken from it by index in
  // the finished handlers stay valid.
  std::vector<Create> creates(200);
  int finished = 0;
  bool killed = false;
  for (int i = 0; i < 200; ++i) {
    Create &c = creates[size_t(i)];
    c.key = "crash-create-" + QByteArray::number(i);
    // firstName is unique per index, and the shared lastName marks these rows for the database
    // checks at the end.
    c.body = QJsonDocument(QJsonObject{{"firstName", QStringLiteral("Kayıt%1").arg(i)}, {"lastName", "Çökme"}}).toJson(QJsonDocument::Compact);
    QNetworkRequest r{QUrl(origin + "/api/norvak/clients")};
    r.setSslConfiguration(ssl);
    r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    r.setRawHeader("Authorization", "Bearer " + token);
    r.setRawHeader("x-organization-id", "1");
    r.setRawHeader("Idempotency-Key", c.key);
    QNetworkReply *reply = nam.post(r, c.body);
    // Runs for answered and failed requests alike. After the kill, replies fail with no HTTP
    // status, so status reads 0.
    QObject::connect(reply, &QNetworkReply::finished, [&, reply, i] {
      Create &done = creates[size_t(i)];
      done.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      done.answer = reply->readAll();
      ++finished;
      // Cut the service off in the middle of the run.
      if (finished == 60 && !killed) {
        killed = true;
        ::kill(pid_t(first.processId()), SIGKILL);
      }
      reply->deleteLater();
    });
  }
  // All 200 replies must finish, answered or failed, within 60 s.
  ASSERT_TRUE(waitFor([&] { return finished == 200; }, 60000));
  // Reaps the killed process before a second one starts on the same directory.
  first.waitForFinished(5000);
  const auto answered = std::count_if(creates.begin(), creates.end(), [](const Create &c) { return c.status >= 200 && c.status < 300; });
  // At least 50 creates got a 2xx before the kill and at least one did not, so the kill really
  // came in the middle of the run.
  EXPECT_GE(answered, 50);
  EXPECT_LT(answered, 200) << "the kill came after every create";

  QProcess second;
  const QString again = launch(second);
  ASSERT_FALSE(again.isEmpty());
  HttpsClient after(dir.path() + "/tls/ca.pem");
  const Reply relogin = after.send("POST", again + "/api/auth/login", R"({"credential":"ayse@a.example","password":"Dogru.Sifre1","audience":"APP"})",
                                   {{"x-client-platform", "desktop"}});
  ASSERT_EQ(relogin.status, 200);
  const QByteArray token2 = relogin.data().toObject().value("accessToken").toString().toLatin1();
  const QList<QPair<QByteArray, QByteArray>> auth{{"Authorization", "Bearer " + token2}, {"x-organization-id", "1"}};
  // Each answered create must be readable after the restart with the same firstName, using the id
  // from its first answer.
  for (const Create &c : creates) {
    if (c.status < 200 || c.status >= 300) continue;
    const qint64 id = QJsonDocument::fromJson(c.answer).object().value("data").toObject().value("id").toInteger();
    const Reply stored = after.send("GET", again + "/api/norvak/clients/" + QString::number(id), {}, auth);
    EXPECT_EQ(stored.status, 200) << c.key.toStdString();
    EXPECT_EQ(stored.data().toObject().value("firstName"), QJsonDocument::fromJson(c.body).object().value("firstName"));
    // The same request with its key gets the first answer, and makes nothing new.
    QList<QPair<QByteArray, QByteArray>> replayHeaders = auth;
    replayHeaders.append({"Idempotency-Key", c.key});
    // Repeating the create with its key must return the first status and a byte-identical body.
    const Reply replay = after.send("POST", again + "/api/norvak/clients", c.body, replayHeaders);
    EXPECT_EQ(replay.status, c.status) << c.key.toStdString();
    EXPECT_EQ(replay.raw, c.answer) << c.key.toStdString();
  }
  second.terminate();
  ASSERT_TRUE(second.waitForFinished(5000));

  // Every client row has its creation entry: no create was half written.
  Store store(dir.path() + "/norvak.db");
  // A row from this run with no creation timeline entry would be half written, and none may exist.
  EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM clients c WHERE c.last_name = 'Çökme' AND NOT EXISTS "
                         "(SELECT 1 FROM record_timeline t WHERE t.kind = 'client' AND t.record_id = c.id)"), 0);
  // Client rows must equal the successful idempotency records, so each stored create also recorded
  // its key and answer. Creates committed before the kill but never answered are allowed, which is
  // why the last check is at least the answered count rather than equal to it.
  EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM clients WHERE last_name = 'Çökme'"),
            store.scalar("SELECT COUNT(*) FROM idempotency_keys WHERE idem_key LIKE 'crash-create-%' AND status < 300"));
  EXPECT_GE(store.scalar("SELECT COUNT(*) FROM clients WHERE last_name = 'Çökme'"), answered);
}

}  // namespace
