// norvak-service: the local stand-in of the Norvak service.
//   norvak-service --data DIR [--api-port N] [--site-port N] [--seed demo|FILE] ...
//   norvak-service outbox --data DIR [--json]
//   norvak-service deletion-request --data DIR --id N --status IN_PROGRESS|COMPLETED|REJECTED [--note TEXT]
//   norvak-service whatsapp-reauth --data DIR --office ID
//   norvak-service whatsapp-phone scan|logout --data DIR --phone NUMBER [--user EMAIL --office ID | --code TEXT]
#include "privacy.h"
#include "service.h"
#include "whatsapp.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>
#include <csignal>
#include <cstdio>

namespace {

// Opens the store file norvak.db in the data directory and prints every outbox row in id order,
// either as one indented JSON array or as readable blocks; it always returns 0, even when there
// are no rows.
int listOutbox(const QString &dataDir, bool json) {
  Store store(dataDir + QStringLiteral("/norvak.db"));
  // The loop below reads the keys as createdAt and deliveryId, so it relies on rows() naming the
  // selected snake_case columns in that form.
  const QJsonArray rows = store.rows(QStringLiteral(
      "SELECT id, organization_id, channel, recipient, subject, body, kind, delivery_id, created_at FROM outbox_messages ORDER BY id"));
  QTextStream out(stdout);
  // JSON mode prints the array as it is, so an empty outbox gives an empty array here and not the
  // message below.
  if (json) {
    out << QJsonDocument(rows).toJson(QJsonDocument::Indented);
    return 0;
  }
  // An empty outbox still exits with 0; only the message line is printed.
  if (rows.isEmpty()) out << "Giden kutusu boş.\n";
  for (const QJsonValue &v : rows) {
    const QJsonObject m = v.toObject();
    out << "#" << m.value("id").toInteger() << "  " << m.value("createdAt").toString() << "  " << m.value("channel").toString()
        << "  → " << m.value("recipient").toString() << "  [" << m.value("kind").toString() << "]";
    // A row without a delivery reads as 0 through toInteger(), so the delivery part is left out; a
    // row with delivery_id 7 gets it with 7 appended.
    if (m.value("deliveryId").toInteger()) out << "  teslimat #" << m.value("deliveryId").toInteger();
    out << "\n";
    // The subject line is written only when the subject is non-empty; the body and a blank
    // separator line always follow.
    if (!m.value("subject").toString().isEmpty()) out << "Konu: " << m.value("subject").toString() << "\n";
    out << m.value("body").toString() << "\n\n";
  }
  return 0;
}

// Operator commands work on the data directory of a running or stopped service, on the wall clock.
int deletionRequest(const QString &dataDir, qint64 id, const QString &status, const QString &note) {
  // The decision is stamped with the current UTC time, and the confirmation line is printed only
  // after decide() returns; an exception from decide() reaches the catch in main and ends with
  // exit status 1.
  Store store(dataDir + QStringLiteral("/norvak.db"));
  privacy::decide(store, QDateTime::currentDateTimeUtc(), id, status, note);
  QTextStream(stdout) << "Silme talebi #" << id << " → " << status << "\n";
  return 0;
}

// A false result from markReauthRequired() becomes a runtime_error, which main turns into a
// message and exit status 1.
int whatsappReauth(const QString &dataDir, qint64 officeId) {
  Store store(dataDir + QStringLiteral("/norvak.db"));
  if (!whatsapp::markReauthRequired(store, QDateTime::currentDateTimeUtc(), officeId))
    throw std::runtime_error("the office has no connected WhatsApp Business account");
  QTextStream(stdout) << "Büro #" << officeId << ": WhatsApp bağlantısı REAUTH_REQUIRED\n";
  return 0;
}

// The simulated phone: reads the code of a user's current QR image (or a code given as text), or
// closes the linked device.
int whatsappPhone(const QString &dataDir, const QString &action, const QString &phone, const QString &email, qint64 officeId, QString code) {
  Store store(dataDir + QStringLiteral("/norvak.db"));
  const QDateTime now = QDateTime::currentDateTimeUtc();
  QTextStream out(stdout);
  // Logout fails with an error when no paired session uses the number, so the success line is
  // printed only after a session was closed.
  if (action == QLatin1String("logout")) {
    if (!whatsapp::logoutFromPhone(store, now, phone)) throw std::runtime_error("no paired session uses that number");
    out << "Telefondan oturum kapatıldı.\n";
    return 0;
  }
  if (action != QLatin1String("scan")) throw std::runtime_error("whatsapp-phone: scan or logout");
  if (code.isEmpty()) {
    const qint64 userId = store.scalar(QStringLiteral("SELECT id FROM users WHERE lower(email) = lower(?)"), {email});
    code = whatsapp::currentPairingCode(store, now, officeId, userId);
    // No code waiting for that user and office ends the command with an error before anything is
    // scanned.
    if (code.isEmpty()) throw std::runtime_error("that user has no QR code waiting in that office");
  }
  // Whatever text scanFromPhone() returns is printed as the command's only output line.
  out << whatsapp::scanFromPhone(store, now, code, phone) << "\n";
  return 0;
}

// Only stops the event loop; app.exec() then returns and main ends normally, so the service in
// main is destroyed on the way out.
void quitOnSignal(int) { QCoreApplication::quit(); }

}  // namespace

// Parses the options, runs an operator command and returns when one is named, then checks every
// number and name, fills the service configuration, starts the service, prints one ready line and
// runs the event loop until a signal stops it. Exit status is 2 for a usage error, 1 for a failed
// command or start, 0 otherwise.
int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("norvak-service"));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Norvak yerel hizmeti"));
  parser.addHelpOption();
  parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("optional: outbox"));
  const QCommandLineOption data(QStringLiteral("data"), QStringLiteral("Data directory."), QStringLiteral("DIR"));
  const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Loopback address to listen on."), QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
  const QCommandLineOption apiPort(QStringLiteral("api-port"), QStringLiteral("API port (0 picks a free one)."), QStringLiteral("N"), QStringLiteral("47801"));
  const QCommandLineOption sitePort(QStringLiteral("site-port"), QStringLiteral("Public site port (0 picks a free one)."), QStringLiteral("N"), QStringLiteral("47802"));
  const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed an empty store: 'demo' or a seed file."), QStringLiteral("SEED"));
  const QCommandLineOption seedPassword(QStringLiteral("seed-password"), QStringLiteral("Password for every seeded account (overrides the seed file)."), QStringLiteral("TEXT"));
  const QCommandLineOption tokenLifetime(QStringLiteral("token-lifetime"), QStringLiteral("Access token lifetime in seconds."), QStringLiteral("SECONDS"), QStringLiteral("900"));
  const QCommandLineOption refreshLifetime(QStringLiteral("refresh-lifetime"), QStringLiteral("Refresh token lifetime in seconds."), QStringLiteral("SECONDS"), QString::number(30 * 24 * 3600));
  const QCommandLineOption iterations(QStringLiteral("pbkdf2-iterations"), QStringLiteral("PBKDF2 iterations for new password hashes."), QStringLiteral("N"), QStringLiteral("310000"));
  const QCommandLineOption maxFailures(QStringLiteral("login-max-failures"), QStringLiteral("Failed sign-ins allowed per window."), QStringLiteral("N"), QStringLiteral("5"));
  const QCommandLineOption window(QStringLiteral("login-window"), QStringLiteral("Sign-in throttling window in seconds."), QStringLiteral("SECONDS"), QStringLiteral("900"));
  const QCommandLineOption maxBody(QStringLiteral("max-body-bytes"), QStringLiteral("Largest accepted request body."), QStringLiteral("BYTES"), QString::number(32 * 1024 * 1024));
  const QCommandLineOption analysisSeconds(QStringLiteral("analysis-seconds"), QStringLiteral("Simulated document analysis time on the service clock."), QStringLiteral("SECONDS"), QStringLiteral("3"));
  const QCommandLineOption headerTimeout(QStringLiteral("header-timeout-ms"), QStringLiteral("Time allowed for a request head."), QStringLiteral("MS"), QStringLiteral("10000"));
  const QCommandLineOption idleTimeout(QStringLiteral("idle-timeout-ms"), QStringLiteral("Idle keep-alive time and longest pause inside a body."), QStringLiteral("MS"), QStringLiteral("60000"));
  const QCommandLineOption perAddress(QStringLiteral("max-connections-per-address"), QStringLiteral("Open connections allowed from one address."), QStringLiteral("N"), QStringLiteral("128"));
  const QCommandLineOption workers(QStringLiteral("workers"), QStringLiteral("Threads answering reads (0: one per core)."), QStringLiteral("N"), QStringLiteral("0"));
  const QCommandLineOption caOut(QStringLiteral("ca-out"), QStringLiteral("Also write the CA certificate here (it is always in DIR/tls/ca.pem)."), QStringLiteral("FILE"));
  const QCommandLineOption deploymentOut(QStringLiteral("deployment-out"), QStringLiteral("Write the desktop program's deployment file here."), QStringLiteral("FILE"));
  const QCommandLineOption deliveryStep(QStringLiteral("delivery-step-seconds"), QStringLiteral("Simulated delivery: time in the send queue and between confirmations."), QStringLiteral("SECONDS"), QStringLiteral("3"));
  const QCommandLineOption deliveryRetry(QStringLiteral("delivery-retry-seconds"), QStringLiteral("Simulated delivery: wait before an automatic retry."), QStringLiteral("SECONDS"), QStringLiteral("60"));
  const QCommandLineOption signupOutcome(QStringLiteral("whatsapp-signup-outcome"), QStringLiteral("Simulated WhatsApp sign-up: its dialog ends by itself with FINISH, FINISH_ONLY_WABA, CANCEL or ERROR (for tests and demos)."), QStringLiteral("OUTCOME"));
  const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("outbox: print JSON."));
  const QCommandLineOption platformSenders(QStringLiteral("platform-senders"), QStringLiteral("Channels the platform's own sender serves (comma-separated EMAIL,SMS,WHATSAPP; empty for none)."), QStringLiteral("LIST"), QStringLiteral("EMAIL,SMS,WHATSAPP"));
  const QCommandLineOption opId(QStringLiteral("id"), QStringLiteral("deletion-request: the request id."), QStringLiteral("N"));
  const QCommandLineOption opStatus(QStringLiteral("status"), QStringLiteral("deletion-request: IN_PROGRESS, COMPLETED or REJECTED."), QStringLiteral("STATUS"));
  const QCommandLineOption opNote(QStringLiteral("note"), QStringLiteral("deletion-request: note shown to the user."), QStringLiteral("TEXT"));
  const QCommandLineOption opOffice(QStringLiteral("office"), QStringLiteral("whatsapp-*: the office id."), QStringLiteral("ID"));
  const QCommandLineOption opUser(QStringLiteral("user"), QStringLiteral("whatsapp-phone: e-mail of the user whose QR code is read."), QStringLiteral("EMAIL"));
  const QCommandLineOption opPhone(QStringLiteral("phone"), QStringLiteral("whatsapp-phone: the phone's number."), QStringLiteral("NUMBER"));
  const QCommandLineOption opCode(QStringLiteral("code"), QStringLiteral("whatsapp-phone: a pairing code read elsewhere."), QStringLiteral("TEXT"));
  parser.addOptions({data, host, apiPort, sitePort, seed, seedPassword, tokenLifetime, refreshLifetime, iterations, maxFailures,
                     window, maxBody, analysisSeconds, headerTimeout, idleTimeout, perAddress, workers, caOut, deploymentOut,
                     deliveryStep, deliveryRetry, json, platformSenders, signupOutcome, opId, opStatus, opNote, opOffice, opUser, opPhone, opCode});
  // process() handles --help itself and ends the program on an unknown option, so the code below
  // sees only known options.
  parser.process(app);

  QTextStream err(stderr);
  // Every command, the operator ones included, needs the data directory, so this check comes
  // first.
  if (!parser.isSet(data)) {
    err << "norvak-service: --data DIR is required\n";
    return 2;
  }
  const QStringList positional = parser.positionalArguments();
  // The outbox listing is handled before the try block and before any number is checked.
  if (positional.value(0) == QLatin1String("outbox")) return listOutbox(parser.value(data), parser.isSet(json));
  try {
    // The --id and --office values are converted with toLongLong() without a check, so a missing
    // or non-numeric value becomes 0.
    if (positional.value(0) == QLatin1String("deletion-request"))
      return deletionRequest(parser.value(data), parser.value(opId).toLongLong(), parser.value(opStatus), parser.value(opNote));
    if (positional.value(0) == QLatin1String("whatsapp-reauth")) return whatsappReauth(parser.value(data), parser.value(opOffice).toLongLong());
    if (positional.value(0) == QLatin1String("whatsapp-phone"))
      return whatsappPhone(parser.value(data), positional.value(1), parser.value(opPhone), parser.value(opUser), parser.value(opOffice).toLongLong(),
                           parser.value(opCode));
  } catch (const std::exception &e) {
    // Any std::exception from these commands ends with its message and exit status 1.
    err << "norvak-service: " << e.what() << "\n";
    return 1;
  }
  // A positional word that names no command reaches here, for example "outbx", and ends with
  // status 2 instead of starting the service.
  if (!positional.isEmpty()) {
    err << "norvak-service: unknown command " << positional.first() << "\n";
    return 2;
  }

  // Parses one numeric option and checks it against an inclusive range; for example --api-port
  // 70000 is above 65535, while 0 passes and means a free port is picked.
  auto number = [&](const QCommandLineOption &o, qint64 min, qint64 max) {
    bool ok = false;
    const qint64 v = parser.value(o).toLongLong(&ok);
    if (!ok || v < min || v > max) {
      err << "norvak-service: invalid value for --" << o.names().first() << "\n";
      // std::exit() does not destroy local objects such as this QTextStream, so its buffer must be
      // flushed first or the message would be lost.
      err.flush();
      std::exit(2);
    }
    return v;
  };
  ServiceConfig config;
  config.dataDir = parser.value(data);
  config.host = parser.value(host);
  // A text that does not parse as an address, such as localhost, gives a null QHostAddress, which
  // is not loopback, so it is refused as well.
  if (!QHostAddress(config.host).isLoopback()) {
    err << "norvak-service: only loopback addresses are allowed\n";
    return 2;
  }
  // The range check has already run, so the casts to quint16 and int cannot overflow.
  config.apiPort = quint16(number(apiPort, 0, 65535));
  config.sitePort = quint16(number(sitePort, 0, 65535));
  config.accessTokenLifetime = int(number(tokenLifetime, 1, 7 * 24 * 3600));
  config.refreshTokenLifetime = int(number(refreshLifetime, 1, 365 * 24 * 3600));
  config.passwordIterations = int(number(iterations, 1000, 10000000));
  config.loginMaxFailures = int(number(maxFailures, 1, 1000));
  config.loginWindowSeconds = int(number(window, 1, 24 * 3600));
  // The body limit runs from 1024 bytes up to 2^32 = 4294967296 bytes and stays a qint64.
  config.maxBodyBytes = number(maxBody, 1024, qint64(1) << 32);
  config.analysisSeconds = int(number(analysisSeconds, 0, 3600));
  config.headerTimeoutMs = int(number(headerTimeout, 100, 600000));
  config.idleTimeoutMs = int(number(idleTimeout, 100, 3600000));
  config.maxConnectionsPerAddress = int(number(perAddress, 1, 100000));
  config.workerThreads = int(number(workers, 0, 64));
  config.deliveryStepSeconds = int(number(deliveryStep, 0, 3600));
  config.deliveryRetrySeconds = int(number(deliveryRetry, 0, 24 * 3600));
  // The built-in channel list is cleared first so only the channels given remain; an empty value
  // gives no channels at all, since SkipEmptyParts drops the empty piece.
  config.platformSenders.clear();
  for (const QString &c : parser.value(platformSenders).split(u',', Qt::SkipEmptyParts)) {
    // Each item is trimmed and upper-cased, so " email, sms" becomes EMAIL and SMS; a repeated
    // channel is appended again.
    const QString channel = c.trimmed().toUpper();
    if (channel != QLatin1String("EMAIL") && channel != QLatin1String("SMS") && channel != QLatin1String("WHATSAPP")) {
      err << "norvak-service: invalid value for --platform-senders\n";
      return 2;
    }
    config.platformSenders << channel;
  }
  // The outcome is upper-cased before the check, so finish is accepted as FINISH; an empty value
  // is allowed and skips the check.
  config.signupOutcome = parser.value(signupOutcome).trimmed().toUpper();
  if (!config.signupOutcome.isEmpty() &&
      !QStringList{QStringLiteral("FINISH"), QStringLiteral("FINISH_ONLY_WABA"), QStringLiteral("CANCEL"), QStringLiteral("ERROR")}.contains(config.signupOutcome)) {
    err << "norvak-service: invalid value for --whatsapp-signup-outcome\n";
    return 2;
  }
  config.seed = parser.value(seed);
  config.seedPassword = parser.value(seedPassword);
  config.caOut = parser.value(caOut);
  config.deploymentOut = parser.value(deploymentOut);

  NorvakService service(config);
  try {
    // A failed start ends with status 1 before any ready line is printed.
    service.start();
  } catch (const std::exception &e) {
    err << "norvak-service: " << e.what() << "\n";
    return 1;
  }
  // The handlers are installed only once the service has started, so a signal during start-up
  // keeps its default action.
  std::signal(SIGTERM, quitOnSignal);
  std::signal(SIGINT, quitOnSignal);
  QTextStream out(stdout);
  // The ready line reports the origins, the WebSocket address and the CA file together on one
  // line.
  out << "norvak-service ready api=" << service.apiOrigin() << " site=" << service.siteOrigin() << " ws=" << service.wsUrl()
      << " ca=" << service.caFile() << "\n";
  // Flushed at once, because the stream would otherwise be written only after app.exec() returns.
  out.flush();
  // Runs until quitOnSignal() stops the loop; its return value becomes the exit status.
  return app.exec();
}
