// Office settings on the service: office and user records, channel settings with their sealed
// secrets and test messages, the WhatsApp Business sign-up stand-in, personal QR pairing and
// account deletion requests.
#include "privacy.h"
#include "service_test_support.h"
#include "whatsapp.h"
#include "../../app/core/format/istanbul_time.h"

#include <QDir>
#include <QDirIterator>
#include <QMutex>
#include <QRegularExpression>
#include <QTimeZone>

namespace {

const QByteArray kPassword = "Dogru.Sifre1";
// The secrets are distinctive strings, so a plain substring search over replies, logs, data files
// and outbox rows matches only if the secret itself got out; only the SMTP and Twilio ones are
// searched for, and the NETGSM one only fills a password field.
const QString kSmtpSecret = QStringLiteral("smtp-Gizli-7Qz!");
const QString kTwilioSecret = QStringLiteral("twilio-Belirteç-93Kx");
const QString kNetgsmSecret = QStringLiteral("netgsm-Parola-55Ab");

// Everything the service logs while a test runs.
QMutex logMutex;
// Guarded by logMutex, because collectLog can be called from whatever thread the service logs on
// while the test body reads the list.
QStringList serviceLog;
// Installed as the Qt message handler, so it replaces the default output for the whole test; it
// keeps only the message text and drops the type and context.
void collectLog(QtMsgType, const QMessageLogContext &, const QString &message) {
  QMutexLocker lock(&logMutex);
  serviceLog << message;
}

// Each test gets a fresh temporary data directory, a started service on it, an HTTPS client for
// that service and access tokens for the two seeded users.
class SettingsTest : public ::testing::Test {
 protected:
  // The log is cleared and the handler is installed before the service starts, so messages from
  // startup are captured too; logging in comes last because it needs the running service.
  void SetUp() override {
    {
      QMutexLocker lock(&logMutex);
      serviceLog.clear();
    }
    // The returned handler is kept so TearDown can put it back.
    previousHandler_ = qInstallMessageHandler(collectLog);
    startService();
    ayse_ = tokenFor("ayse@a.example");
    can_ = tokenFor("can@a.example");
  }
  // Only the handler needs restoring by hand; the client, the service and the directory go with
  // the fixture's members.
  void TearDown() override { qInstallMessageHandler(previousHandler_); }

  // Can be called again inside a test to restart on the same data directory; after that, tokens
  // must be fetched again, as the tests do. An empty list means the platform sends on no channel,
  // so only the office's own settings can be used.
  void startService(const QStringList &platformSenders = {"EMAIL", "SMS", "WHATSAPP"}) {
    client_.reset();
    service_.reset();
    ServiceConfig config = testConfig(dir_.path());
    // 30 days are 2,592,000 seconds; toIstanbulNoon alone can move nearly a day, and later steps
    // add hours more, so a shorter lifetime could expire the tokens in the middle of a test.
    config.accessTokenLifetime = 30 * 24 * 3600;  // the tests move the clock by days
    config.platformSenders = platformSenders;
    service_ = std::make_unique<NorvakService>(config);
    service_->start();
    // The client trusts the CA file of this service instance, so it is rebuilt after every start.
    client_ = std::make_unique<HttpsClient>(service_->caFile());
  }

  Store &store() { return service_->store(); }
  ServiceContext &ctx() { return service_->context(); }
  // For example, "/auth/login" becomes apiOrigin followed by "/api/auth/login".
  QString api(const QString &path) const { return service_->apiOrigin() + "/api" + path; }
  // Logs in for the APP audience as the desktop platform; a failed login is recorded but still
  // returns an empty token, and the calls made with it then fail on their own.
  QByteArray tokenFor(const QByteArray &credential) {
    const Reply r = client_->send("POST", api("/auth/login"),
                                  QJsonDocument(QJsonObject{{"credential", QString::fromUtf8(credential)},
                                                            {"password", QString::fromUtf8(kPassword)},
                                                            {"audience", "APP"}}).toJson(),
                                  {{"x-client-platform", "desktop"}});
    EXPECT_EQ(r.status, 200) << credential.toStdString() << " " << r.raw.toStdString();
    // The token is read from the reply's data object and kept as Latin-1 bytes for the Bearer
    // header.
    return r.data().toObject().value("accessToken").toString().toLatin1();
  }
  // Every request carries the bearer token and organization 1; the Idempotency-Key header is added
  // only when a key is given.
  Reply call(const QByteArray &method, const QString &path, const QByteArray &token, const QJsonObject &body = {}, const QByteArray &key = {}) {
    QList<QPair<QByteArray, QByteArray>> h{{"Authorization", "Bearer " + token}, {"x-organization-id", "1"}};
    if (!key.isEmpty()) h.append({"Idempotency-Key", key});
    // GET and DELETE go without a body, and every other method sends the body as compact JSON,
    // which is "{}" when none is given.
    return client_->send(method, api(path), method == "GET" || method == "DELETE" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact), h);
  }
  // The parsed data object of the communication overview, always as ayse_; stored() picks its
  // settings part.
  QJsonObject overview() { return call("GET", "/norvak/settings/communication/overview", ayse_).data().toObject(); }
  QJsonObject stored() { return overview().value("settings").toObject(); }
  Reply saveChannels(const QJsonObject &body) { return call("PUT", "/norvak/settings/communication", ayse_, body); }
  // Fields from more are copied first, then channel and recipient are set, so these two always win
  // over keys of the same name in more.
  Reply test(const QString &channel, const QString &recipient, const QJsonObject &more = {}) {
    QJsonObject body = more;
    body.insert("channel", channel);
    body.insert("recipient", recipient);
    return call("POST", "/norvak/settings/communication/test", ayse_, body);
  }
  // The personal WhatsApp QR session of the user who owns the token.
  QJsonObject session(const QByteArray &token) { return call("GET", "/norvak/profile/whatsapp-web/session", token).data().toObject(); }
  // A seeded user's id, looked up directly in the store by e-mail.
  qint64 userId(const char *email) { return store().scalar("SELECT id FROM users WHERE email = ?", {QString::fromLatin1(email)}); }
  // The stand-in's sign-up dialog finishing with this outcome: {code, wabaId, phoneNumberId}.
  QJsonObject signupDialog(const QString &outcome) {
    // The second entry of metaOrigins is the origin the dialog is served from; the sign-up test
    // checks that there are exactly two and that they differ.
    const QString web = service_->deployment().value("metaOrigins").toArray().at(1).toString();
    const QJsonObject config = call("GET", "/norvak/settings/communication/whatsapp/embedded-signup/config", ayse_).data().toObject();
    const Reply r = client_->send("POST", web + "/embedded-signup/result",
                                  QJsonDocument(QJsonObject{{"outcome", outcome}, {"appId", config.value("appId")}, {"configId", config.value("configId")}}).toJson());
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    // The raw reply body is returned, so a cancelled dialog yields an object without a code.
    return r.body;
  }
  Reply complete(const QJsonObject &dialog) {
    // Only the three ids from the dialog are forwarded; a test that needs a mismatch builds its
    // own object instead of using this helper.
    return call("POST", "/norvak/settings/communication/whatsapp/embedded-signup/complete", ayse_,
                QJsonObject{{"code", dialog.value("code")}, {"wabaId", dialog.value("wabaId")}, {"phoneNumberId", dialog.value("phoneNumberId")}});
  }
  // Moves the service clock to the next 12:00 in Istanbul, inside the default QR send window.
  void toIstanbulNoon() {
    // Istanbul wall time at the service's current clock, not the machine's.
    const auto wall = norvak::core::wallClockParts(ctx().now(), QTimeZone("Europe/Istanbul"));
    const int secs = wall.hour * 3600 + wall.minute * 60 + wall.second;
    // With 14:30:00 it is 52200 seconds; 43200 - 52200 = -9000, whose remainder keeps the sign,
    // +86400 gives 77400, so the clock moves 21.5 hours to the next noon; at 09:00 it moves 3
    // hours, and at exactly 12:00 it moves not at all.
    ctx().advanceClock(((12 * 3600 - secs) % 86400 + 86400) % 86400);
  }
  // Bytes of every file the service keeps in its data directory (database, write-ahead log, ...).
  QByteArray dataFiles() {
    // Plain bytes of all files, the key file under secrets included, so a secret stored unsealed
    // anywhere would show as a substring; files that will not open are skipped.
    QByteArray all;
    QDirIterator it(dir_.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile f(it.next());
      if (f.open(QIODevice::ReadOnly)) all += f.readAll();
    }
    return all;
  }

  // Declared first, so it is destroyed last: the client and the service have gone before the
  // directory with their files is removed.
  QTemporaryDir dir_;
  std::unique_ptr<NorvakService> service_;
  std::unique_ptr<HttpsClient> client_;
  // Access tokens for ayse and can, set in SetUp and fetched again after each restart.
  QByteArray ayse_, can_;
  QtMessageHandler previousHandler_ = nullptr;
};

// Saves custom SMTP and Twilio settings, collects every reply that might echo a secret, checks the
// key file, restarts, and then searches replies, data files, the log and the outbox for each
// secret.
TEST_F(SettingsTest, SecretsAreSealedAtRestAndNeverLeaveTheService) {
  const QJsonObject save{{"emailMode", "CUSTOM"}, {"smtpHost", "smtp.buro.example"}, {"smtpPort", 465}, {"smtpSecure", true},
                         {"smtpUsername", "bildirim@buro.example"}, {"smtpPassword", kSmtpSecret}, {"smtpFromEmail", "bildirim@buro.example"},
                         {"smsMode", "CUSTOM"}, {"smsProvider", "TWILIO"}, {"twilioAccountSid", "AC123"}, {"twilioAuthToken", kTwilioSecret},
                         {"twilioFromNumber", "+15550001111"}};
  // Raw reply bytes, kept because a secret could appear in fields the parsed checks never look at.
  QList<QByteArray> answers;
  const Reply saved = saveChannels(save);
  ASSERT_EQ(saved.status, 200) << saved.raw.toStdString();
  // The overview and the sign-up config are read right after the save, while both secrets are
  // stored.
  answers << saved.raw << call("GET", "/norvak/settings/communication/overview", ayse_).raw
          << call("GET", "/norvak/settings/communication/whatsapp/embedded-signup/config", ayse_).raw;
  const QJsonObject s = stored();
  // The settings give only a yes/no flag for each stored secret, never its value.
  EXPECT_TRUE(s.value("smtpPasswordSet").toBool());
  EXPECT_TRUE(s.value("twilioAuthTokenSet").toBool());
  // The e-mail channel counts as the office's own once its custom settings are saved, although the
  // platform could send e-mail too.
  EXPECT_EQ(overview().value("effective").toObject().value("email").toObject().value("source").toString(), "TENANT_CUSTOM");

  // Both secrets are used (the tests open them) and the outbox sees neither.
  const Reply mail = test("EMAIL", "alici@x.example");
  // The SMS test reaches Twilio with the sealed auth token, so it must be opened on the service
  // side.
  const Reply sms = test("SMS", "+905551112233");
  ASSERT_EQ(mail.status, 200) << mail.raw.toStdString();
  ASSERT_EQ(sms.status, 200) << sms.raw.toStdString();
  answers << mail.raw << sms.raw;
  // A refused write and a failing request leave their trace in the log, not the secret.
  answers << saveChannels(QJsonObject{{"smtpPassword", kSmtpSecret}, {"smtpUsername", QJsonValue::Null}}).raw;

  // The key was made on the first start, for the service's user alone; a restart reuses it.
  const QString keyFile = dir_.path() + "/secrets/channel-settings.key";
  // The key is 32 bytes long.
  EXPECT_EQ(QFile(keyFile).size(), 32);
  // None of the group or other read or write bits may be set on the key file.
  EXPECT_EQ(QFile::permissions(keyFile) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther), 0);
  // Same data directory, new service instance: the stored settings and the key file are what
  // remain.
  startService();
  ayse_ = tokenFor("ayse@a.example");
  const Reply afterRestart = test("SMS", "+905551112234");
  // The SMS test after the restart passing shows the old sealed token still opens, so the key was
  // reused and not made again.
  EXPECT_EQ(afterRestart.status, 200) << afterRestart.raw.toStdString();

  // A copy is taken under the lock, so the checks below do not hold the mutex while the service
  // may still log.
  QStringList log;
  {
    QMutexLocker lock(&logMutex);
    log = serviceLog;
  }
  // Each of the two secrets is searched for in all four places.
  for (const QString &secret : {kSmtpSecret, kTwilioSecret}) {
    for (const QByteArray &raw : answers) EXPECT_FALSE(raw.contains(secret.toUtf8())) << raw.toStdString();
    EXPECT_FALSE(dataFiles().contains(secret.toUtf8())) << "in the data directory";
    EXPECT_FALSE(log.join('\n').contains(secret));
    // Both subject and body are matched with %secret%, so the secret anywhere inside a row counts.
    EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM outbox_messages WHERE body LIKE ? OR subject LIKE ?", {"%" + secret + "%", "%" + secret + "%"}), 0);
  }
}

// Checks which fields a partial save keeps, clears or refuses, and that the server repeats the
// client's checks and refuses writes by a member without the right.
TEST_F(SettingsTest, AbsentFieldsKeepNullClearsAndTheClientsRulesAreRepeated) {
  // A complete custom SMTP and NETGSM setup to start from.
  ASSERT_EQ(saveChannels({{"emailMode", "CUSTOM"}, {"smtpHost", "smtp.buro.example"}, {"smtpUsername", "u"}, {"smtpPassword", "p1"},
                          {"smtpFromEmail", "b@buro.example"}, {"smsMode", "CUSTOM"}, {"smsProvider", "NETGSM"}, {"smsUsername", "netu"},
                          {"smsPassword", kNetgsmSecret}, {"smsSender", "BURO"}}).status, 200);
  // INHERIT sends only the mode: the stored SMTP values wait for a switch back.
  ASSERT_EQ(saveChannels({{"emailMode", "INHERIT"}, {"smsMode", "CUSTOM"}, {"smtpPassword", ""}}).status, 200);
  QJsonObject s = stored();
  EXPECT_EQ(s.value("emailMode").toString(), "INHERIT");
  EXPECT_EQ(s.value("smtpHost").toString(), "smtp.buro.example");
  EXPECT_TRUE(s.value("smtpPasswordSet").toBool()) << "an empty password keeps the stored one";
  // With e-mail on INHERIT and EMAIL among the platform senders, the effective e-mail source falls
  // back to the platform's.
  EXPECT_EQ(overview().value("effective").toObject().value("email").toObject().value("source").toString(), "GLOBAL_ADMIN");
  // The clear box: null for user name and password clears both.
  ASSERT_EQ(saveChannels({{"emailMode", "CUSTOM"}, {"smtpUsername", QJsonValue::Null}, {"smtpPassword", QJsonValue::Null}}).status, 200);
  s = stored();
  EXPECT_TRUE(s.value("smtpUsername").isNull());
  EXPECT_FALSE(s.value("smtpPasswordSet").toBool());
  EXPECT_TRUE(s.value("smtpConfigured").toBool()) << "a server without authentication";

  // Each case body is sent alone on top of the stored state left by the clearing save: custom
  // e-mail with a host and no user name or password, and NETGSM SMS.
  struct Case {
    const char *name;
    QJsonObject body;
    const char *message;
  };
  // The user name case fails because the password was cleared just before; 70000 is above 65535; a
  // null host clears the stored one; template names take lower-case letters, digits and
  // underscores, and languages must look like tr or en_US.
  const Case cases[] = {
      {"user name without password", {{"smtpUsername", "u2"}}, "SMTP kullanıcı adı ve şifre birlikte tanımlanmalıdır."},
      {"port out of range", {{"smtpPort", 70000}}, "SMTP portu 1 ile 65535 arasında olmalıdır."},
      {"no host", {{"smtpHost", QJsonValue::Null}}, "Özel e-posta için SMTP host ve gönderen e-posta alanlarını tamamlayın."},
      // The stored NETGSM account does not make a Twilio account complete.
      {"switch to Twilio", {{"smsProvider", "TWILIO"}, {"twilioAccountSid", "AC1"}},
       "Özel Twilio için Account SID, auth token ve From Number veya Messaging Service SID alanlarını tamamlayın."},
      {"unknown SMS provider", {{"smsProvider", "OTHER"}}, "SMS sağlayıcısını seçin."},
      {"template name with a capital", {{"whatsappTemplateName", "Bilgi_1"}}, "WhatsApp şablon adı yalnız küçük harf, rakam ve alt çizgi içerebilir (en fazla 512 karakter)."},
      {"template name with a hyphen", {{"whatsappTemplateName", "bilgi-1"}}, "WhatsApp şablon adı yalnız küçük harf, rakam ve alt çizgi içerebilir (en fazla 512 karakter)."},
      {"language with an upper-case language part", {{"whatsappTemplateLanguage", "EN_us"}}, "WhatsApp şablon dili tr veya en_US biçiminde olmalıdır."},
      {"language with a lower-case country", {{"whatsappTemplateLanguage", "en_us"}}, "WhatsApp şablon dili tr veya en_US biçiminde olmalıdır."},
  };
  // Each case expects status 400 and exactly its own message text.
  for (const Case &c : cases) {
    const Reply r = saveChannels(c.body);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.body.value("message").toString(), QString::fromUtf8(c.message)) << c.name;
  }
  // Nine refused saves later the provider is still NETGSM.
  EXPECT_EQ(stored().value("smsProvider").toString(), "NETGSM") << "a refused write changes nothing";
  // The accepted forms of the same fields: lower case with an underscore and en_US.
  ASSERT_EQ(saveChannels({{"whatsappTemplateName", "bilgi_1"}, {"whatsappTemplateLanguage", "en_US"}, {"whatsappTransport", "QR"}}).status, 200);
  EXPECT_EQ(overview().value("whatsappTransport").toObject().value("stored").toString(), "QR");
  // A bare language part like tr is accepted too.
  ASSERT_EQ(saveChannels({{"whatsappTemplateLanguage", "tr"}}).status, 200);

  // Only managers holding the members right change channel settings.
  EXPECT_EQ(call("PUT", "/norvak/settings/communication", can_, {{"smsMode", "INHERIT"}}).status, 403);
  EXPECT_EQ(call("POST", "/norvak/settings/communication/test", can_, {{"channel", "SMS"}, {"recipient", "+905551112233"}}).status, 403);
}

// Starts with no platform senders, then saves NETGSM and an unreachable SMTP server, and expects
// each provider's refusal to come back as PROVIDER_REJECTED without writing to the outbox.
TEST_F(SettingsTest, TestMessagesUseSavedSettingsAndEachProviderCanRefuse) {
  // Without a platform sender and without own settings nothing is ready to test.
  startService({});
  ayse_ = tokenFor("ayse@a.example");
  const QJsonObject effective = overview().value("effective").toObject();
  // All three channels report NOT_CONFIGURED.
  for (const char *c : {"email", "sms", "whatsapp"}) EXPECT_EQ(effective.value(c).toObject().value("source").toString(), "NOT_CONFIGURED") << c;
  Reply r = test("SMS", "+905551112233");
  // The SMS test is refused before any provider is tried.
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body.value("message").toString(), "Önce SMS sağlayıcısını kaydedip yapılandırın.");

  // smtp.invalid uses the reserved .invalid top-level domain, which never resolves, so the e-mail
  // test later cannot connect.
  ASSERT_EQ(saveChannels({{"smsMode", "CUSTOM"}, {"smsProvider", "NETGSM"}, {"smsUsername", "netu"}, {"smsPassword", kNetgsmSecret},
                          {"smsSender", "BURO"}, {"emailMode", "CUSTOM"}, {"smtpHost", "smtp.invalid"}, {"smtpFromEmail", "b@buro.example"}}).status, 200);
  // A number written with spaces is accepted, and packageType OTP is passed to the provider and
  // shows in the message body.
  r = test("SMS", "+90 555 111 22 33", {{"packageType", "OTP"}});
  ASSERT_EQ(r.status, 200) << r.raw.toStdString();
  const QString detail = r.data().toObject().value("detail").toString();
  EXPECT_TRUE(detail.contains("NETGSM") && detail.contains("simülasyon") && detail.contains("BURO")) << detail.toStdString();
  // The newest outbox row, by id, is the one the successful test just wrote.
  const auto outbox = store().row("SELECT channel, recipient, kind, body FROM outbox_messages ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(outbox->value("channel").toString(), "SMS");
  EXPECT_EQ(outbox->value("kind").toString(), "channel-test");
  EXPECT_TRUE(outbox->value("body").toString().contains("OTP"));

  struct Refusal {
    const char *name;
    QJsonObject settings;
    const char *channel;
    const char *recipient;
    const char *message;
  };
  // Refusals run in order and each save builds on the one before: the third case puts back the
  // user name the second one broke, and the fourth switches to Twilio; the SMTP case saves
  // nothing.
  const Refusal refusals[] = {
      {"SMTP server not reachable", {}, "EMAIL", "alici@x.example", "SMTP sunucusuna bağlanılamadı (smtp.invalid)."},
      {"NETGSM wrong account", {{"smsUsername", "netu-hatali"}}, "SMS", "+905551112233", "NETGSM kullanıcı adı veya şifresi hatalı (kod 30)."},
      {"NETGSM refuses the number", {{"smsUsername", "netu"}}, "SMS", "+905551110000", "Alıcı numarası geçersiz; sağlayıcı mesajı kabul etmedi."},
      {"Twilio wrong account", {{"smsProvider", "TWILIO"}, {"twilioAccountSid", "XX1"}, {"twilioAuthToken", kTwilioSecret}, {"twilioFromNumber", "+15550001111"}},
       "SMS", "+905551112233", "Twilio hesabı doğrulanamadı (20003): Account SID veya auth token hatalı."},
  };
  // Counted after the successful test, so any row a refused test wrote would raise the count.
  const qint64 before = store().scalar("SELECT COUNT(*) FROM outbox_messages");
  for (const Refusal &f : refusals) {
    if (!f.settings.isEmpty()) ASSERT_EQ(saveChannels(f.settings).status, 200) << f.name;
    const Reply refused = test(f.channel, f.recipient);
    EXPECT_EQ(refused.status, 400) << f.name;
    // Each refusal has the same code, and the provider's reason is told apart only by the message
    // text.
    EXPECT_EQ(refused.code(), "PROVIDER_REJECTED") << f.name;
    EXPECT_EQ(refused.body.value("message").toString(), QString::fromUtf8(f.message)) << f.name;
  }
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM outbox_messages"), before) << "a refused test sends nothing";
  // With no platform senders and no connection, WhatsApp asks for a connection first.
  EXPECT_EQ(test("WHATSAPP", "+905551112233").body.value("message").toString(), "Önce WhatsApp bağlantısını kurun.");
}

TEST_F(SettingsTest, TheSignUpStandInHandsACodeThatConnectsOnceForItsIds) {
  // The SDK and the dialog are served from two origins of their own.
  const QJsonArray origins = service_->deployment().value("metaOrigins").toArray();
  // Exactly two origins: index 0 and index 1 as used by signupDialog.
  ASSERT_EQ(origins.size(), 2);
  EXPECT_NE(origins.at(0).toString(), origins.at(1).toString());
  const Reply sdk = client_->send("GET", service_->deployment().value("metaSdkUrl").toString());
  // The SDK script is checked only for the pieces of the FB object that the client calls.
  EXPECT_TRUE(sdk.raw.contains("FB = {") && sdk.raw.contains("login:") && sdk.raw.contains("init:"));
  EXPECT_EQ(client_->send("GET", origins.at(1).toString() + "/embedded-signup").status, 200);

  QJsonObject config = call("GET", "/norvak/settings/communication/whatsapp/embedded-signup/config", ayse_).data().toObject();
  EXPECT_TRUE(config.value("enabled").toBool());
  EXPECT_EQ(config.value("connection").toObject().value("status").toString(), "NOT_CONNECTED");
  // Before any sign-up, WhatsApp sends through the platform's own account.
  EXPECT_EQ(config.value("connection").toObject().value("effectiveSource").toString(), "GLOBAL_ADMIN");

  // Cancelling or failing hands no code; finishing without a number hands one for no number.
  EXPECT_FALSE(signupDialog("CANCEL").contains("code"));
  const QJsonObject onlyWaba = signupDialog("FINISH_ONLY_WABA");
  EXPECT_FALSE(onlyWaba.contains("phoneNumberId"));
  // The only-WABA code is completed with a phone number id it was never issued for.
  EXPECT_EQ(complete(QJsonObject{{"code", onlyWaba.value("code")}, {"wabaId", onlyWaba.value("wabaId")}, {"phoneNumberId", "123"}}).code(),
            "SIGNUP_IDS_MISMATCH");

  const QJsonObject finished = signupDialog("FINISH");
  QJsonObject otherIds = finished;
  otherIds.insert("wabaId", "999");
  // A changed WABA id is refused too, and neither this refusal nor can_'s refused call below uses
  // up the code, since the same code connects afterwards.
  EXPECT_EQ(complete(otherIds).code(), "SIGNUP_IDS_MISMATCH");
  EXPECT_EQ(call("POST", "/norvak/settings/communication/whatsapp/embedded-signup/complete", can_,
                 QJsonObject{{"code", finished.value("code")}, {"wabaId", finished.value("wabaId")}, {"phoneNumberId", finished.value("phoneNumberId")}}).status,
            403);
  const Reply connected = complete(finished);
  ASSERT_EQ(connected.status, 200) << connected.raw.toStdString();
  QJsonObject connection = connected.data().toObject().value("connection").toObject();
  EXPECT_EQ(connection.value("status").toString(), "CONNECTED");
  EXPECT_EQ(connection.value("effectiveSource").toString(), "TENANT_CUSTOM");
  // Right after connecting, the webhook is not yet subscribed.
  EXPECT_FALSE(connection.value("webhookSubscribed").toBool()) << "the subscription follows seconds later";
  // Moving the clock by the webhook delay is enough for the subscription to show up in the next
  // read.
  ctx().advanceClock(whatsapp::kWebhookDelaySeconds);
  connection = call("GET", "/norvak/settings/communication/whatsapp/embedded-signup/config", ayse_).data().toObject().value("connection").toObject();
  EXPECT_TRUE(connection.value("webhookSubscribed").toBool());
  EXPECT_FALSE(connection.value("displayPhoneNumber").toString().isEmpty());
  EXPECT_TRUE(stored().value("whatsappAccessTokenSet").toBool());
  // The same code a second time is refused as already used.
  EXPECT_EQ(complete(finished).code(), "SIGNUP_CODE_USED");

  // A code is good for ten minutes.
  const QJsonObject late = signupDialog("FINISH");
  // One second past the code's lifetime.
  ctx().advanceClock(whatsapp::kSignupCodeSeconds + 1);
  EXPECT_EQ(complete(late).code(), "SIGNUP_CODE_EXPIRED");

  // The provider withdraws the authorization: the number stops sending until reconnected or removed.
  ASSERT_TRUE(whatsapp::markReauthRequired(store(), ctx().now(), 1));
  QJsonObject o = overview();
  // While reauthorization is needed, WhatsApp counts as not configured, and a test message fails.
  EXPECT_EQ(o.value("effective").toObject().value("whatsapp").toObject().value("configured").toBool(), false);
  EXPECT_EQ(test("WHATSAPP", "+905551112233").status, 400);
  const Reply removed = call("DELETE", "/norvak/settings/communication/whatsapp/connection", ayse_);
  ASSERT_EQ(removed.status, 200);
  // Removing the connection answers NOT_CONNECTED at once.
  EXPECT_EQ(removed.data().toObject().value("connection").toObject().value("status").toString(), "NOT_CONNECTED");
  o = overview();
  // After removal, sending falls back to the platform source, and the stored access token is gone.
  EXPECT_EQ(o.value("effective").toObject().value("whatsapp").toObject().value("source").toString(), "GLOBAL_ADMIN");
  EXPECT_FALSE(o.value("settings").toObject().value("whatsappAccessTokenSet").toBool());
}

// Pairs can's phone through rotating QR codes, then has ayse try the same number, lets her code
// time out, and logs can out from the phone.
TEST_F(SettingsTest, QrPairingRenewsItsCodeTimesOutAndRefusesANumberLinkedToAColleague) {
  // Pairing without acceptRisk is refused.
  EXPECT_EQ(call("POST", "/norvak/profile/whatsapp-web/session/pair", can_, {}).code(), "RISK_NOT_ACCEPTED");
  Reply r = call("POST", "/norvak/profile/whatsapp-web/session/pair", can_, {{"acceptRisk", true}});
  ASSERT_EQ(r.status, 200) << r.raw.toStdString();
  QJsonObject s = r.data().toObject();
  EXPECT_EQ(s.value("status").toString(), "PAIRING");
  EXPECT_TRUE(s.value("qrDataUrl").toString().startsWith("data:image/svg+xml;base64,"));
  // The text after the first comma of the data URL is the base64 SVG.
  const QByteArray svg = QByteArray::fromBase64(s.value("qrDataUrl").toString().section(',', 1).toLatin1());
  EXPECT_TRUE(svg.startsWith("<svg") && svg.contains("<path"));

  // A new code every minute; a phone reading an old one pairs nothing.
  const qint64 can = userId("can@a.example"), ayse = userId("ayse@a.example");
  // The code of organization 1 for can, read straight from the store as the phone would read it
  // from the screen.
  const QString first = whatsapp::currentPairingCode(store(), ctx().now(), 1, can);
  ctx().advanceClock(30);
  // 30 seconds in, the QR image is still the same.
  EXPECT_EQ(session(can_).value("qrDataUrl"), s.value("qrDataUrl"));
  // Now 30 + kCodeRenewSeconds have passed since pairing began, past one renewal period.
  ctx().advanceClock(whatsapp::kCodeRenewSeconds);
  const QString second = whatsapp::currentPairingCode(store(), ctx().now(), 1, can);
  EXPECT_NE(first, second);
  EXPECT_NE(session(can_).value("qrDataUrl"), s.value("qrDataUrl"));
  // The code from before the renewal no longer pairs.
  EXPECT_THROW(whatsapp::scanFromPhone(store(), ctx().now(), first, "+905551230000"), std::runtime_error);
  // Written with spaces here; ayse's attempt with the compact form of the same number is refused
  // as already linked, so both forms count as one number.
  whatsapp::scanFromPhone(store(), ctx().now(), second, "+90 555 123 45 67");
  s = session(can_);
  EXPECT_EQ(s.value("status").toString(), "PAIRED");
  EXPECT_TRUE(s.value("online").toBool());
  // The masked number must not show the run of digits 12345.
  EXPECT_FALSE(s.value("phoneMasked").toString().contains("12345")) << s.value("phoneMasked").toString().toStdString();

  // A colleague's pairing with the same number is refused; left unread, a code times out.
  ASSERT_EQ(call("POST", "/norvak/profile/whatsapp-web/session/pair", ayse_, {{"acceptRisk", true}}).status, 200);
  // ayse scans her own fresh code with the number can already linked.
  whatsapp::scanFromPhone(store(), ctx().now(), whatsapp::currentPairingCode(store(), ctx().now(), 1, ayse), "+905551234567");
  s = session(ayse_);
  EXPECT_EQ(s.value("status").toString(), "ERROR");
  EXPECT_EQ(s.value("lastErrorCode").toString(), "PHONE_ALREADY_LINKED");
  // A second pair call without acceptRisk still starts pairing, because her earlier acceptance was
  // kept.
  s = call("POST", "/norvak/profile/whatsapp-web/session/pair", ayse_, {}).data().toObject();
  EXPECT_EQ(s.value("status").toString(), "PAIRING") << "the accepted risk is remembered";
  // The new code is left unread for the full pairing timeout.
  ctx().advanceClock(whatsapp::kPairTimeoutSeconds);
  s = session(ayse_);
  EXPECT_EQ(s.value("status").toString(), "ERROR");
  EXPECT_EQ(s.value("lastErrorCode").toString(), "PAIR_TIMEOUT");
  // A timed-out pairing shows no QR image any more.
  EXPECT_TRUE(s.value("qrDataUrl").isNull());

  // The phone closes the linked device.
  EXPECT_TRUE(whatsapp::logoutFromPhone(store(), ctx().now(), "+905551234567"));
  EXPECT_EQ(session(can_).value("status").toString(), "LOGGED_OUT");
}

// With the QR transport, test messages must respect the send window, a minimum gap between sends
// and a daily cap, counted per user in Istanbul time.
TEST_F(SettingsTest, QrTestMessagesKeepTheSendWindowTheSpacingAndTheDailyCap) {
  ASSERT_EQ(saveChannels({{"whatsappTransport", "QR"}}).status, 200);
  // Choosing QR alone is not enough: the user's personal phone must be paired first.
  EXPECT_EQ(test("WHATSAPP", "+905551112233").body.value("message").toString(), "Önce yukarıdan kişisel WhatsApp QR bağlantınızı kurun.");
  ASSERT_EQ(call("POST", "/norvak/profile/whatsapp-web/session/pair", ayse_, {{"acceptRisk", true}}).status, 200);
  whatsapp::scanFromPhone(store(), ctx().now(), whatsapp::currentPairingCode(store(), ctx().now(), 1, userId("ayse@a.example")), "+905559998877");

  toIstanbulNoon();
  // Noon plus 9 hours 30 minutes.
  ctx().advanceClock(9 * 3600 + 30 * 60);  // 21:30 in Istanbul
  ASSERT_EQ(test("WHATSAPP", "+905551112233").status, 200);
  // An immediate second send is refused for spacing.
  EXPECT_EQ(test("WHATSAPP", "+905551112233").code(), "QR_SPACING");
  ctx().advanceClock(30 * 60);  // 22:00: the window has closed
  // At exactly 22:00 the window already counts as closed.
  EXPECT_EQ(test("WHATSAPP", "+905551112233").code(), "QR_SEND_WINDOW_CLOSED");
  // With the window switched off the cap still holds: it counts the day's messages.
  ASSERT_EQ(call("PUT", "/norvak/settings/notification-policy", ayse_, {{"whatsappQrSendWindowEnabled", false}}).status, 200);
  // sent_today is set straight to the cap, without sending that many messages.
  store().exec("UPDATE whatsapp_web_sessions SET sent_today = ? WHERE user_id = ?", {whatsapp::kDailyCap, userId("ayse@a.example")});
  EXPECT_EQ(test("WHATSAPP", "+905551112233").code(), "QR_DAILY_CAP_REACHED");
  // 01:00 on the next Istanbul day: the count restarts, so this send makes it 1.
  ctx().advanceClock(3 * 3600);  // the next day in Istanbul
  const Reply nextDay = test("WHATSAPP", "+905551112233");
  ASSERT_EQ(nextDay.status, 200) << nextDay.raw.toStdString();
  EXPECT_EQ(session(ayse_).value("sentToday").toInteger(), 1);
}

// Checks rights, trimming and empty values on the office record, defaults and partial saves of the
// notification policy, and full versus partial writes of per-user notice flags.
TEST_F(SettingsTest, OfficeAndUserRecordsKeepWhatTheyAreNotAskedToChange) {
  // Office writes are for managers holding the members right.
  EXPECT_EQ(call("PUT", "/norvak/settings/organization", can_, {{"name", "X"}}).status, 403);
  EXPECT_EQ(call("PUT", "/norvak/settings/notification-policy", can_, {}).status, 403);
  // A name of only spaces counts as empty.
  EXPECT_EQ(call("PUT", "/norvak/settings/organization", ayse_, {{"name", "  "}}).body.value("message").toString(), "Hukuk bürosu adı zorunludur.");
  // The name is trimmed, and an empty description is stored as null.
  const Reply org = call("PUT", "/norvak/settings/organization", ayse_, {{"name", " Ak Hukuk "}, {"description", ""}});
  ASSERT_EQ(org.status, 200);
  EXPECT_EQ(org.data().toObject().value("name").toString(), "Ak Hukuk");
  EXPECT_TRUE(org.data().toObject().value("description").isNull());

  // A policy without the window fields reads the defaults; a saved topic default stays.
  QJsonObject policy = call("GET", "/norvak/settings/notification-policy", can_).data().toObject();
  EXPECT_EQ(policy.value("whatsappQrSendWindowStart").toString(), "08:00");
  EXPECT_EQ(policy.value("whatsappQrTimezone").toString(), "Europe/Istanbul");
  QJsonObject topics = policy.value("topicDefaults").toObject();
  // The full policy read back is saved with only the SMS default of HEARING_SCHEDULED turned off.
  QJsonObject hearing = topics.value("HEARING_SCHEDULED").toObject();
  hearing.insert("SMS", false);
  topics.insert("HEARING_SCHEDULED", hearing);
  policy.insert("topicDefaults", topics);
  ASSERT_EQ(call("PUT", "/norvak/settings/notification-policy", ayse_, policy).status, 200);
  // Equal times, a start after the end and a start without its leading zero are all refused with
  // the same message, even with the window switched off.
  for (const auto &[start, end] : {std::pair{"08:00", "08:00"}, std::pair{"22:00", "08:00"}, std::pair{"8:00", "22:00"}}) {
    const Reply refused = call("PUT", "/norvak/settings/notification-policy", ayse_,
                               {{"whatsappQrSendWindowEnabled", false}, {"whatsappQrSendWindowStart", start}, {"whatsappQrSendWindowEnd", end}});
    EXPECT_EQ(refused.body.value("message").toString(), "WhatsApp QR gönderim başlangıcı bitişten önce olmalıdır.") << start << "-" << end;
  }
  // Only the reminder offset is sent in this save.
  ASSERT_EQ(call("PUT", "/norvak/settings/notification-policy", ayse_, {{"upcomingReminderOffsetMinutes", 60}}).status, 200);
  policy = call("GET", "/norvak/settings/notification-policy", can_).data().toObject();
  EXPECT_EQ(policy.value("upcomingReminderOffsetMinutes").toInteger(), 60);
  // toBool(true) makes a missing key read as true, so the check fails unless the stored false is
  // really there.
  EXPECT_FALSE(policy.value("topicDefaults").toObject().value("HEARING_SCHEDULED").toObject().value("SMS").toBool(true))
      << "a save that leaves topics out keeps the stored ones";

  // User records: every flag is written as given, per user.
  const QJsonObject notices{{"emailProjectUpdates", true}, {"emailSupportUpdates", false}, {"emailNewsletter", true}, {"emailInvoiceUpdates", false}};
  ASSERT_EQ(call("PUT", "/notification-settings", can_, notices).status, 200);
  // The whole object read back equals what was written.
  EXPECT_EQ(call("GET", "/notification-settings", can_).data().toObject(), notices);
  // ayse's own flag keeps its value; can's write did not touch it.
  EXPECT_TRUE(call("GET", "/notification-settings", ayse_).data().toObject().value("emailInvoiceUpdates").toBool());
  // A write with only one of the flags is refused.
  EXPECT_EQ(call("PUT", "/notification-settings", can_, {{"emailProjectUpdates", true}}).status, 400) << "a partial write would reset the others";
  ASSERT_EQ(call("PUT", "/norvak/profile/notification-preferences", can_, {{"clientInformed", false}, {"hearingUpcoming", true}, {"postHearingFollowUp", true}}).status, 200);
  // Again toBool(true), so only a stored false passes.
  EXPECT_FALSE(call("GET", "/norvak/profile/notification-preferences", can_).data().toObject().value("clientInformed").toBool(true));
}

// Runs a deletion request through acknowledgement, one-open-at-a-time, rejection with a note,
// cancelling, in-progress and completion, then checks the site's privacy pages.
TEST_F(SettingsTest, ARejectedDeletionRequestShowsItsNoteAndANewOneMayBeFiled) {
  // With no request, current gives null data.
  EXPECT_TRUE(call("GET", "/norvak/account-deletion-requests/current", can_).data().isNull());
  EXPECT_EQ(call("POST", "/norvak/account-deletion-requests", can_, {{"reason", "x"}}).code(), "ACKNOWLEDGEMENT_REQUIRED");
  Reply r = call("POST", "/norvak/account-deletion-requests", can_, {{"acknowledgement", true}, {"reason", "  Büro değişikliği "}});
  // The acknowledged request is created with status 201, and its reason is trimmed.
  ASSERT_EQ(r.status, 201) << r.raw.toStdString();
  const qint64 first = r.data().toObject().value("id").toInteger();
  EXPECT_EQ(r.data().toObject().value("status").toString(), "PENDING");
  EXPECT_EQ(r.data().toObject().value("reason").toString(), "Büro değişikliği");
  // A second request while one is pending is refused with 409.
  EXPECT_EQ(call("POST", "/norvak/account-deletion-requests", can_, {{"acknowledgement", true}}).status, 409);

  // A note of only a space is refused for a rejection.
  EXPECT_THROW(privacy::decide(store(), ctx().now(), first, "REJECTED", " "), std::runtime_error) << "a rejection explains itself";
  privacy::decide(store(), ctx().now(), first, "REJECTED", "Açık dava dosyalarınız var.");
  QJsonObject current = call("GET", "/norvak/account-deletion-requests/current", can_).data().toObject();
  EXPECT_EQ(current.value("status").toString(), "REJECTED");
  EXPECT_EQ(current.value("reviewNote").toString(), "Açık dava dosyalarınız var.");
  // A rejected request cannot later be completed.
  EXPECT_THROW(privacy::decide(store(), ctx().now(), first, "COMPLETED", {}), std::runtime_error);

  // After a rejection, a new request is accepted.
  r = call("POST", "/norvak/account-deletion-requests", can_, {{"acknowledgement", true}});
  ASSERT_EQ(r.status, 201);
  const qint64 second = r.data().toObject().value("id").toInteger();
  // ayse gets 404 for can's request rather than a refusal.
  EXPECT_EQ(call("DELETE", "/norvak/account-deletion-requests/" + QString::number(second), ayse_).status, 404) << "only one's own";
  EXPECT_EQ(call("DELETE", "/norvak/account-deletion-requests/" + QString::number(second), can_).data().toObject().value("status").toString(), "CANCELLED");

  r = call("POST", "/norvak/account-deletion-requests", can_, {{"acknowledgement", true}});
  const qint64 third = r.data().toObject().value("id").toInteger();
  privacy::decide(store(), ctx().now(), third, "IN_PROGRESS", {});
  // A request in progress can no longer be cancelled.
  EXPECT_EQ(call("DELETE", "/norvak/account-deletion-requests/" + QString::number(third), can_).status, 409);
  privacy::decide(store(), ctx().now(), third, "COMPLETED", {});
  // Once completed, can's old token is refused with 401.
  EXPECT_EQ(call("GET", "/norvak/account-deletion-requests/current", can_).status, 401) << "the account's sign-ins are closed";

  // The site's privacy pages answer with and without the closing slash.
  for (const char *path : {"/gizlilik-tercihleri", "/gizlilik-tercihleri/", "/hesap-ve-veri-silme/", "/destek/"})
    EXPECT_EQ(client_->send("GET", service_->siteOrigin() + path).status, 200) << path;
}

// The platform sends no e-mail and the office has none of its own, so an approved e-mail waits;
// saving custom SMTP settings sends it on without a further approval.
TEST_F(SettingsTest, AnApprovedMessageWaitsForTheOfficesChannelAndGoesOnOnceItIsUsable) {
  startService({"SMS", "WHATSAPP"});  // the platform sends no e-mail
  ayse_ = tokenFor("ayse@a.example");
  // The seeded client whose e-mail address receives the message.
  const qint64 sukru = store().scalar("SELECT id FROM clients WHERE email = 'sukru@x.example'");
  // A manual event on the EMAIL channel only, under its own idempotency key.
  const Reply created = call("POST", "/norvak/notification-events/manual", ayse_,
                             {{"clientId", sukru}, {"title", "Konu"}, {"bodyText", "Metin"}, {"channels", QJsonArray{"EMAIL"}}}, "norvak-n-kanal");
  ASSERT_EQ(created.status, 201) << created.raw.toStdString();
  const QJsonObject event = created.data().toObject().value("event").toObject();
  const QString path = "/norvak/notification-events/" + QString::number(event.value("id").toInteger());
  // Approval repeats the request and content hashes the event was created with.
  ASSERT_EQ(call("POST", path + "/approve", ayse_,
                 {{"expectedRequestHash", event.value("requestHash")}, {"expectedContentHash", event.value("approvalContentHash")}}).status, 200);
  // A missing delivery row reads as an empty object, so the polls see an empty status instead of
  // failing.
  const auto status = [&] { return store().row("SELECT status, error_code FROM notification_deliveries WHERE event_id = ?", {event.value("id").toInteger()}).value_or(QJsonObject{}); };
  // One delivery step lets the worker look at the delivery.
  ctx().advanceClock(ctx().config.deliveryStepSeconds);
  ASSERT_TRUE(waitFor([&] { return status().value("status").toString() == "WAITING_FOR_CHANNEL"; }, 4000)) << status().value("status").toString().toStdString();
  // The error code explains the wait: the channel is not configured.
  EXPECT_EQ(status().value("errorCode").toString(), "CHANNEL_NOT_CONFIGURED");
  EXPECT_EQ(call("GET", path, ayse_).data().toObject().value("event").toObject().value("status").toString(), "WAITING_FOR_CHANNEL");

  ASSERT_EQ(saveChannels({{"emailMode", "CUSTOM"}, {"smtpHost", "smtp.buro.example"}, {"smtpFromEmail", "b@buro.example"}}).status, 200);
  // Saving the settings alone moves the waiting delivery back to QUEUED, with no clock step.
  ASSERT_TRUE(waitFor([&] { return status().value("status").toString() == "QUEUED"; }, 4000));
  ctx().advanceClock(ctx().config.deliveryStepSeconds);
  ASSERT_TRUE(waitFor([&] { return status().value("status").toString() == "SENT"; }, 4000));
  // Exactly one outbox message goes to the client.
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM outbox_messages WHERE recipient = 'sukru@x.example'"), 1);
}

// The style test costs the asking member one credit from the office pool and honours each member's
// own limit.
TEST_F(SettingsTest, TheStyleTestCostsTheAskingMemberACreditWithinTheirLimit) {
  // The office pool holds 2 credits.
  setCreditPool(ctx(), 2);
  const qint64 canMembership = store().scalar("SELECT id FROM memberships WHERE organization_id = 1 AND user_id = ?", {userId("can@a.example")});
  QJsonObject entry;
  // can's entry gives the updatedAt the limit change must quote.
  for (const QJsonValue &v : call("GET", "/norvak/member-credits", ayse_).data().toObject().value("members").toArray())
    if (v.toObject().value("membershipId").toInteger() == canMembership) entry = v.toObject();
  // can's monthly limit is set to 0.
  ASSERT_EQ(call("PATCH", "/norvak/members/" + QString::number(canMembership) + "/credit-limit", ayse_,
                 {{"limit", 0}, {"limitPeriod", "MONTHLY"}, {"expectedUpdatedAt", entry.value("updatedAt")}}).status, 200);
  const QJsonObject sample{{"sourceText", "Duruşma 4 Eylül 2026 23:05 tarihine ertelendi."}};
  // can is refused although the pool still holds 2.
  EXPECT_EQ(call("POST", "/norvak/settings/ai-style/test", can_, sample).status, 402) << "the member's own limit holds";
  const Reply first = call("POST", "/norvak/settings/ai-style/test", ayse_, sample);
  ASSERT_EQ(first.status, 200) << first.raw.toStdString();
  // The pool goes from 2 to 1 after ayse's first test.
  EXPECT_EQ(first.data().toObject().value("credit").toObject().value("remaining").toInteger(), 1);
  const Reply again = call("POST", "/norvak/settings/ai-style/test", ayse_, sample);
  // The second test uses the last credit and gives the same summary text for the same sample.
  EXPECT_EQ(again.data().toObject().value("summaryText"), first.data().toObject().value("summaryText")) << "the rewrite is deterministic";
  // The third test finds the pool at 0.
  EXPECT_EQ(call("POST", "/norvak/settings/ai-style/test", ayse_, sample).status, 402) << "the office pool is empty";
}

// On the QR route a WhatsApp message waits until its creator's phone is paired, then each further
// message keeps the minimum spacing between sends.
TEST_F(SettingsTest, OnTheQrRouteAMessageWaitsForTheCreatorsPhoneAndKeepsTheSpacing) {
  // Noon first, so every send below falls inside the default window.
  toIstanbulNoon();
  ASSERT_EQ(saveChannels({{"whatsappTransport", "QR"}}).status, 200);
  const qint64 sukru = store().scalar("SELECT id FROM clients WHERE email = 'sukru@x.example'");
  // The client needs a phone number before a WhatsApp event can be created for it.
  ASSERT_EQ(call("PUT", "/norvak/clients/" + QString::number(sukru), ayse_, {{"phone", "+905551112233"}}).status, 200);
  // Creates and approves one WhatsApp event and returns its id; each call needs its own key, so
  // the two events are not one repeated request.
  const auto approve = [&](const QByteArray &key) {
    const Reply created = call("POST", "/norvak/notification-events/manual", ayse_,
                               {{"clientId", sukru}, {"title", "Konu"}, {"bodyText", "Metin"}, {"channels", QJsonArray{"WHATSAPP"}}}, key);
    EXPECT_EQ(created.status, 201) << created.raw.toStdString();
    const QJsonObject event = created.data().toObject().value("event").toObject();
    EXPECT_EQ(call("POST", "/norvak/notification-events/" + QString::number(event.value("id").toInteger()) + "/approve", ayse_,
                   {{"expectedRequestHash", event.value("requestHash")}, {"expectedContentHash", event.value("approvalContentHash")}}).status, 200);
    return event.value("id").toInteger();
  };
  const auto status = [&](qint64 eventId) {
    return store().row("SELECT status, due_at FROM notification_deliveries WHERE event_id = ?", {eventId}).value_or(QJsonObject{});
  };
  const qint64 first = approve("norvak-n-qr-1");
  ctx().advanceClock(ctx().config.deliveryStepSeconds);
  ASSERT_TRUE(waitFor([&] { return status(first).value("status").toString() == "WAITING_FOR_CHANNEL"; }, 4000)) << status(first).value("status").toString().toStdString();
  // The creator's session reports the one delivery waiting for it.
  EXPECT_EQ(session(ayse_).value("waitingDeliveries").toInteger(), 1);

  ASSERT_EQ(call("POST", "/norvak/profile/whatsapp-web/session/pair", ayse_, {{"acceptRisk", true}}).status, 200);
  whatsapp::scanFromPhone(store(), ctx().now(), whatsapp::currentPairingCode(store(), ctx().now(), 1, userId("ayse@a.example")), "+905559998877");
  // Pairing alone moves the waiting delivery back to QUEUED, with no clock step.
  ASSERT_TRUE(waitFor([&] { return status(first).value("status").toString() == "QUEUED"; }, 4000));
  const qint64 second = approve("norvak-n-qr-2");
  ctx().advanceClock(ctx().config.deliveryStepSeconds);
  ASSERT_TRUE(waitFor([&] { return status(first).value("status").toString() == "PROVIDER_QUEUED"; }, 4000));
  // The first message has gone to the phone, and the day's count is 1.
  EXPECT_EQ(session(ayse_).value("sentToday").toInteger(), 1);
  // The second one leaves only after the spacing, not at once.
  ASSERT_TRUE(waitFor([&] { return status(second).value("dueAt").toString() > ctx().nowIso(); }, 4000));
  EXPECT_EQ(status(second).value("status").toString(), "QUEUED");
  // Exactly one spacing period later the second one may leave, and the day's count becomes 2.
  ctx().advanceClock(whatsapp::kMinSpacingSeconds);
  ASSERT_TRUE(waitFor([&] { return status(second).value("status").toString() == "PROVIDER_QUEUED"; }, 4000));
  EXPECT_EQ(session(ayse_).value("sentToday").toInteger(), 2);
}

}  // namespace
