// The composer's service side over real HTTPS: the office AI style, the content preview, single
// events as the composer saves them, and manual batches with their per-target outcomes.
// Office A: ayse (owner), can (lawyer), mina (managing lawyer whose office withheld the send
// approval), deniz (managing lawyer). Clients: Pınar (e-mail and phone, on case 2025/738), Olga
// (Russian, e-mail), Emre (phone only), Zehra (SMS switched off), John (English, e-mail).
#include "api.h"
#include "message_length.h"
#include "notification_batches.h"
#include "service_test_support.h"

#include <QFile>
#include <QJsonArray>

namespace {

// Starts a real service per test from a generated seed, logs users in over HTTPS with one shared
// password, and drives the composer endpoints through small helpers that add the bearer token, the
// office header and, where given, an idempotency key. Outcomes are read back three ways: from the
// JSON replies, from the service's store (event rows and the outbox of client notifications), and
// from the organization's credit pool, which shows what AI work was charged. Time-dependent steps
// never sleep; they advance the service clock and then wait for the service's own timers and
// delivery worker to catch up.
const QByteArray kPassword = "Dogru.Sifre1";

// One part of a hand-built multipart/form-data body; preview() turns each entry into a
// boundary-delimited section in list order.
struct FormPart {
  QByteArray name;
  QByteArray fileName;  // empty: a text field
  QByteArray data;
};

// Fixture that owns a fresh seed directory, data directory, service and HTTPS client for every
// test, so events, credits and outbox rows never leak from one test into the next.
class ComposerTest : public ::testing::Test {
 protected:
  // The seed adds mina and deniz to office "a" as managing lawyers; only mina's membership
  // withholds the communications approval right, which is what makes her requests wait for
  // approval or get 403 in the tests below. The five clients differ in exactly the ways the tests
  // probe: contact data, preferred language and switched-off channels.
  void SetUp() override {
    const QString seedFile = writeTestSeed(
        seedDir_.path(), QStringLiteral("composer-seed.json"),
        QJsonArray{QJsonObject{{"key", "mina"}, {"email", "mina@a.example"}, {"username", "mina"}, {"name", "Mina"}, {"surname", "Mor"},
                               {"memberships", QJsonArray{QJsonObject{{"organization", "a"}, {"role", "managing_lawyer"},
                                                                      {"withheldPermissions", QJsonArray{"NORVAK_COMMUNICATIONS_APPROVE"}}}}}},
                   QJsonObject{{"key", "deniz"}, {"email", "deniz@a.example"}, {"username", "deniz"}, {"name", "Deniz"}, {"surname", "Dal"},
                               {"memberships", QJsonArray{QJsonObject{{"organization", "a"}, {"role", "managing_lawyer"}}}}}},
        QJsonArray{QJsonObject{{"firstName", "Pınar"}, {"lastName", "Özdemir"}, {"email", "pinar@x.example"}, {"phone", "+905551112233"}},
                   QJsonObject{{"firstName", "Olga"}, {"lastName", "Petrova"}, {"email", "olga@x.example"}, {"preferredLanguage", "ru-RU"}},
                   QJsonObject{{"firstName", "Emre"}, {"lastName", "Telefon"}, {"phone", "+905557778899"}},
                   QJsonObject{{"firstName", "Zehra"}, {"lastName", "Özdemir"}, {"email", "zehra@x.example"}, {"phone", "+905554445566"},
                               {"notificationChannels", QJsonObject{{"EMAIL", true}, {"SMS", false}, {"WHATSAPP", true}}}},
                   QJsonObject{{"firstName", "John"}, {"lastName", "Smith"}, {"email", "john@x.example"}, {"preferredLanguage", "en-US"}}},
        QJsonArray{QJsonObject{{"caseNumber", "2025/738 E."}, {"court", "İzmir 11. Tüketici Mahkemesi"}, {"caseType", "Ayıplı mal davası"},
                               {"openedAt", "2025-09-15T21:00:00.000Z"}, {"clients", QJsonArray{12}}},
                   QJsonObject{{"caseNumber", "2025/901 E."}, {"court", "Antalya 2. Asliye Ticaret Mahkemesi"}, {"caseType", "Alacak davası"},
                               {"openedAt", "2025-10-01T21:00:00.000Z"}, {"clients", QJsonArray{13}}}});
    // The seed file is written into its own temporary directory, apart from the service's data
    // directory.
    ServiceConfig config = testConfig(dir_.path());
    config.seed = seedFile;
    config.maxBodyBytes = 1024 * 1024;
    config.accessTokenLifetime = 24 * 3600;  // the tests move the clock by hours
    // start() runs before any request is sent; the client trusts only the CA file this service
    // reports, so it cannot be created earlier.
    service_ = std::make_unique<NorvakService>(config);
    service_->start();
    client_ = std::make_unique<HttpsClient>(service_->caFile());
    ayse_ = tokenFor("ayse@a.example");
    mina_ = tokenFor("mina@a.example");
    // Four clients are found by e-mail; Emre has no e-mail in the seed, so the next line finds him
    // by phone instead.
    for (const char *who : {"pinar", "olga", "zehra", "john"})
      clients_[who] = store().scalar("SELECT id FROM clients WHERE email = ?", {QString::fromLatin1(who) + "@x.example"});
    clients_["emre"] = store().scalar("SELECT id FROM clients WHERE phone = '+905557778899'");
    pinarCase_ = store().scalar("SELECT id FROM cases WHERE case_number = '2025/738 E.'");
    // An analysed document on Pınar's case, its summary ready.
    document_ = store().insert(
        "INSERT INTO documents (organization_id, case_id, title, file_name, file_kind, doc_type, size_bytes, storage_name, analysis_outcome, "
        "processing_at_ms, ready_at_ms, extracted_text, summary_text, summary_version, extraction_method, created_at, updated_at) "
        "VALUES (1, ?, 'Duruşma tutanağı', 'tutanak.pdf', 'PDF', 'HEARING_MINUTES', 10, 'x.pdf', 'READY', 0, 0, ?, ?, 1, 'TEXT_LAYER', ?, ?)",
        {pinarCase_, "Açık yargılamaya devam olundu. Duruşma ertelendi.", "Bir sonraki duruşma 12.03.2026 günü saat 10:30'a ertelendi.",
         service_->context().nowIso(), service_->context().nowIso()});
    // This link makes the document Pınar's; the preview test relies on it when the same document
    // is refused for Olga.
    store().exec("INSERT INTO document_clients (document_id, client_id) VALUES (?, ?)", {document_, clients_["pinar"]});
    // A known pool of 100 credits lets each test compare credits() before and after to count
    // exactly what was charged.
    setCreditPool(service_->context(), 100);
  }

  Store &store() { return service_->store(); }
  QString api(const QString &path) const { return service_->apiOrigin() + "/api" + path; }
  // Logs in with the shared seed password for the APP audience as a desktop client. A failed login
  // is only an EXPECT, so the test goes on with an empty token and the later call shows the
  // failure as its own status.
  QByteArray tokenFor(const QByteArray &credential) {
    const Reply r = client_->send("POST", api("/auth/login"),
                                  QJsonDocument(QJsonObject{{"credential", QString::fromUtf8(credential)},
                                                            {"password", QString::fromUtf8(kPassword)},
                                                            {"audience", "APP"}}).toJson(),
                                  {{"x-client-platform", "desktop"}});
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    return r.data().toObject().value("accessToken").toString().toLatin1();
  }
  // Every call is made in organization 1 as the token's user. The Idempotency-Key header is added
  // only for a non-empty key, and GET requests carry no body at all, whatever body is passed.
  Reply call(const QByteArray &method, const QString &path, const QByteArray &token, const QJsonObject &body = {}, const QByteArray &key = {}) {
    QList<QPair<QByteArray, QByteArray>> h{{"Authorization", "Bearer " + token}, {"x-organization-id", "1"}};
    if (!key.isEmpty()) h.append({"Idempotency-Key", key});
    return client_->send(method, api(path), method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact), h);
  }
  // Builds the multipart body by hand so a test can resend identical fields under a different
  // boundary; the idempotency test depends on this to show that the service compares the form's
  // content, not its raw bytes.
  Reply preview(const QByteArray &token, const QList<FormPart> &parts, const QByteArray &key, const QByteArray &boundary = "composer-boundary") {
    QByteArray body;
    for (const FormPart &p : parts) {
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + '"';
      // A part with a file name gets a filename attribute and an octet-stream content type;
      // without one it is sent as a plain text field.
      if (!p.fileName.isEmpty()) body += "; filename=\"" + p.fileName + "\"\r\nContent-Type: application/octet-stream";
      body += "\r\n\r\n" + p.data + "\r\n";
    }
    // The closing delimiter, boundary followed by "--", ends the form after the last part.
    body += "--" + boundary + "--\r\n";
    QList<QPair<QByteArray, QByteArray>> h{{"Authorization", "Bearer " + token}, {"x-organization-id", "1"},
                                           {"Content-Type", "multipart/form-data; boundary=" + boundary}};
    if (!key.isEmpty()) h.append({"Idempotency-Key", key});
    return client_->send("POST", api("/norvak/communications/preview"), body, h);
  }
  // Unknown names give id 0 through QHash::value's default, so a typo shows up as a refused client
  // rather than a crash.
  QByteArray id(const char *who) { return QByteArray::number(clients_.value(who)); }
  // Reads the remaining credits of organization 1, the office every call() and preview()
  // addresses.
  qint64 credits() { return credits::poolRemaining(service_->context(), 1); }
  // Only client-notification rows count, in id order, each flattened to "channel recipient body";
  // this lets a test compare whole sends, including which address and exact wording went out.
  QStringList outbox() {
    QStringList out;
    for (const QJsonValue &v : store().rows("SELECT channel, recipient, body FROM outbox_messages WHERE kind = 'client-notification' ORDER BY id"))
      out << v.toObject().value("channel").toString() + " " + v.toObject().value("recipient").toString() + " " + v.toObject().value("body").toString();
    return out;
  }
  // Moves the service clock past the send queue's wait and lets the delivery worker hand every
  // queued message to its gateway.
  void sendQueued() {
    // One second past the configured delivery step, so every queued message is due on the service
    // clock before the wait starts.
    service_->context().advanceClock(service_->context().config.deliveryStepSeconds + 1);
    // Waits until no delivery is QUEUED or SENDING. A timeout is an EXPECT failure, not an abort,
    // so the following outbox checks still run and report what did arrive.
    EXPECT_TRUE(waitFor([&] {
      return store().scalar("SELECT COUNT(*) FROM notification_deliveries WHERE status IN ('QUEUED', 'SENDING')") == 0;
    }, 3000));
  }
  // Keys in extra are inserted after the defaults and replace them; the mixed-batch test uses this
  // to swap in a client id that does not exist.
  QJsonObject target(const QString &key, const char *who, const QJsonObject &extra = {}) {
    QJsonObject t{{"targetKey", key}, {"clientId", clients_.value(who)}};
    for (auto it = extra.begin(); it != extra.end(); ++it) t.insert(it.key(), it.value());
    return t;
  }
  // Fills the batch's common part with an e-mail-only announcement and source version "1";
  // commonExtra replaces any of these, which is how the rule tests blank the title or add a past
  // schedule.
  static QJsonObject batch(const QJsonArray &targets, const QJsonObject &commonExtra = {}) {
    QJsonObject common{{"topic", "CASE_INFO_CHANGED"}, {"title", "Büro duyurusu"}, {"bodyText", "Ofisimiz 1 Nisan'da yeni adrese taşınıyor."},
                       {"channels", QJsonArray{"EMAIL"}}, {"sourceVersion", "1"}};
    for (auto it = commonExtra.begin(); it != commonExtra.end(); ++it) common.insert(it.key(), it.value());
    return QJsonObject{{"common", common}, {"targets", targets}};
  }
  // Maps each result's targetKey to its outcome; because a map is used, two results with the same
  // key would collapse into one.
  static QMap<QString, QString> outcomes(const Reply &r) {
    QMap<QString, QString> out;
    for (const QJsonValue &v : r.data().toObject().value("results").toArray())
      out.insert(v.toObject().value("targetKey").toString(), v.toObject().value("outcome").toString());
    return out;
  }
  // Returns the result for one target key, or an empty object when no result has it, so later
  // value() reads give null rather than failing.
  static QJsonObject result(const Reply &r, const QString &key) {
    for (const QJsonValue &v : r.data().toObject().value("results").toArray())
      if (v.toObject().value("targetKey").toString() == key) return v.toObject();
    return {};
  }
  // Always reads the event as ayse; eventId is taken as a string because results report it in that
  // form.
  QString eventStatus(const QJsonObject &result) {
    return call("GET", "/norvak/notification-events/" + result.value("eventId").toString(), ayse_).data().toObject().value("event").toObject()
        .value("status").toString();
  }

  // Both directories are declared before service_ and are therefore destroyed after it, so the
  // service stops before its files are removed.
  QTemporaryDir seedDir_;
  QTemporaryDir dir_;
  std::unique_ptr<NorvakService> service_;
  std::unique_ptr<HttpsClient> client_;
  QByteArray ayse_, mina_;
  QHash<QString, qint64> clients_;
  qint64 pinarCase_ = 0, document_ = 0;
};

// ---- length rules ---------------------------------------------------------------------------------

TEST(MessageLengths, SmsPartsFollowTheOperatorsCount) {
  // Runs lengths::check directly, without the fixture or a service.
  const QString euro = QStringLiteral("€");
  // One row per expectation: the encoding the text needs, how many SMS parts it takes, and whether
  // that count is within the limit.
  struct Case {
    const char *what;
    QString text;
    const char *encoding;
    int segments;
    bool within;
  };
  // A single GSM-7 part holds 160 septets; once split, each part holds 153, so 918 septets fit six
  // parts and 919 need a seventh, which is over the limit. The euro sign is an extension character
  // worth two septets: 80 of them make exactly 160, and 81 make 162, which needs two parts. UCS-2
  // follows the same pattern with 70 units for a single part and 67 per part once split.
  const QList<Case> cases{
      {"one GSM part", QString(160, u'a'), "GSM7", 1, true},
      {"second GSM part", QString(161, u'a'), "GSM7", 2, true},
      {"six GSM parts", QString(6 * 153, u'a'), "GSM7", 6, true},
      {"seventh GSM part", QString(6 * 153 + 1, u'a'), "GSM7", 7, false},
      {"extension characters count two", euro.repeated(80), "GSM7", 1, true},
      {"one more extension character", euro.repeated(81), "GSM7", 2, true},
      // 918 septets fill six parts exactly, but the euro sign cannot be split across two.
      {"extension never split", QString(152, u'a') + euro + QString(764, u'a'), "GSM7", 7, false},
      {"letters of the GSM alphabet", QStringLiteral("ÇÖÜöü Duruşma"), "UCS2", 1, true},
      {"ğ forces UCS-2", QStringLiteral("Değerli"), "UCS2", 1, true},
      {"ı forces UCS-2", QStringLiteral("ı").repeated(70), "UCS2", 1, true},
      {"second UCS-2 part", QStringLiteral("ş").repeated(71), "UCS2", 2, true},
      {"six UCS-2 parts", QStringLiteral("ş").repeated(6 * 67), "UCS2", 6, true},
      {"seventh UCS-2 part", QStringLiteral("ş").repeated(6 * 67 + 1), "UCS2", 7, false},
      {"a pair of code units stays whole", QStringLiteral("ş").repeated(69) + QStringLiteral("😀"), "UCS2", 2, true},
  };
  // For every case the message is null exactly when the text is within the limit, so a refused
  // text always explains itself and an accepted one never carries a message.
  for (const Case &c : cases) {
    const QJsonObject check = lengths::check("SMS", c.text);
    EXPECT_EQ(check.value("encoding").toString(), c.encoding) << c.what;
    EXPECT_EQ(check.value("segments").toInt(), c.segments) << c.what;
    EXPECT_EQ(check.value("withinLimit").toBool(), c.within) << c.what;
    EXPECT_EQ(check.value("message").isNull(), c.within) << c.what;
  }
  // The reported length counts the emoji once, 69 + 1 = 70, while the two-part count above comes
  // from its two UTF-16 code units, 71, which no longer fit one 70-unit part.
  EXPECT_EQ(lengths::check("SMS", QStringLiteral("ş").repeated(69) + QStringLiteral("😀")).value("length").toInt(), 70);
  // WhatsApp allows 4096 characters and 4097 are over; it has no parts, so segments stays null.
  EXPECT_TRUE(lengths::check("WHATSAPP", QString(4096, u'a')).value("withinLimit").toBool());
  EXPECT_FALSE(lengths::check("WHATSAPP", QString(4097, u'a')).value("withinLimit").toBool());
  EXPECT_TRUE(lengths::check("WHATSAPP", QString(4096, u'a')).value("segments").isNull());
}

// ---- AI style -------------------------------------------------------------------------------------

TEST_F(ComposerTest, TheOfficeStyleIsReadByMembersAndSavedByManagersTrimmed) {
  // Before anything is saved, any member, mina included, reads the BALANCED default marked
  // isDefault.
  const Reply first = call("GET", "/norvak/settings/ai-style", mina_);
  EXPECT_EQ(first.data().toObject().value("tonePreset").toString(), "BALANCED");
  EXPECT_TRUE(first.data().toObject().value("isDefault").toBool());
  // can is a lawyer, not a manager, so saving is refused even with a valid preset.
  EXPECT_EQ(call("PUT", "/norvak/settings/ai-style", tokenFor("can@a.example"), QJsonObject{{"tonePreset", "FORMAL"}}).status, 403);
  // An unknown preset and an instruction of 1001 characters are both refused with 400.
  EXPECT_EQ(call("PUT", "/norvak/settings/ai-style", ayse_, QJsonObject{{"tonePreset", "SERT"}}).status, 400);
  EXPECT_EQ(call("PUT", "/norvak/settings/ai-style", ayse_, QJsonObject{{"customInstruction", QString(1001, u'a')}}).status, 400);
  // The saved instruction is trimmed at both ends.
  const Reply saved = call("PUT", "/norvak/settings/ai-style", ayse_, QJsonObject{{"tonePreset", "FORMAL"}, {"customInstruction", "  Kısa tut.  "}});
  EXPECT_EQ(saved.data().toObject().value("customInstruction").toString(), "Kısa tut.");
  EXPECT_FALSE(saved.data().toObject().value("isDefault").toBool());
  // An instruction of only spaces trims to nothing and is stored as null.
  const Reply blank = call("PUT", "/norvak/settings/ai-style", ayse_, QJsonObject{{"customInstruction", "   "}});
  EXPECT_TRUE(blank.data().toObject().value("customInstruction").isNull());
  // The blank save above sent only customInstruction, so the FORMAL preset saved before is still
  // in force when mina reads it.
  EXPECT_EQ(call("GET", "/norvak/settings/ai-style", mina_).data().toObject().value("tonePreset").toString(), "FORMAL");
}

// ---- content preview ------------------------------------------------------------------------------

TEST_F(ComposerTest, APreviewRepeatedWithItsKeyChargesOnceAndGivesTheFirstAnswer) {
  // The form asks for a summary, which is AI work and costs credits, so this test can see whether
  // the repeated request is charged a second time.
  const qint64 before = credits();
  const QList<FormPart> form{{"message", {}, "Duruşma 12.03.2026 tarihine ertelendi. Bilirkişi raporu bekleniyor."},
                             {"clientId", {}, id("pinar")},
                             {"summarize", {}, "true"}};
  const Reply a = preview(ayse_, form, "norvak-communication-preview-1", "first-boundary");
  ASSERT_EQ(a.status, 200) << a.raw.toStdString();
  // A retry of the same form comes with another boundary.
  const Reply b = preview(ayse_, form, "norvak-communication-preview-1", "second-boundary");
  // The retry returns the first answer unchanged and costs one credit in total, not two.
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(b.data(), a.data());
  EXPECT_EQ(credits(), before - 1);
  EXPECT_TRUE(a.data().toObject().value("summarized").toBool());
  EXPECT_TRUE(a.data().toObject().value("simulated").toBool());
  EXPECT_EQ(a.data().toObject().value("lengthChecks").toArray().size(), 3);
  // The same key with another text is refused, not answered with the old text.
  EXPECT_EQ(preview(ayse_, {{"message", {}, "Başka metin."}, {"clientId", {}, id("pinar")}}, "norvak-communication-preview-1").status, 409);
}

TEST_F(ComposerTest, APreviewTakesTextStoredDocumentsOrFilesAndSaysWhatTheClientsChannelsAllow) {
  const qint64 before = credits();
  // With summarize false and a client in Turkish, the service only trims the text: the source is
  // MANUAL and no credits are used.
  const Reply plain = preview(ayse_, {{"message", {}, "  Dosyanız incelendi.  "}, {"clientId", {}, id("pinar")}, {"summarize", {}, "false"}}, "p-1");
  ASSERT_EQ(plain.status, 200) << plain.raw.toStdString();
  EXPECT_EQ(plain.data().toObject().value("bodyText").toString(), "Dosyanız incelendi.");
  EXPECT_EQ(plain.data().toObject().value("sourceType").toString(), "MANUAL");
  EXPECT_EQ(credits(), before);  // nothing written by the AI, nothing charged

  // Giving only a document id, the stored summary becomes the body and the source points back to
  // that document.
  const Reply stored = preview(ayse_, {{"documentId", {}, QByteArray::number(document_)}, {"clientId", {}, id("pinar")}}, "p-2");
  ASSERT_EQ(stored.status, 200) << stored.raw.toStdString();
  EXPECT_TRUE(stored.data().toObject().value("reusedSummary").toBool());
  EXPECT_TRUE(stored.data().toObject().value("bodyText").toString().contains("12.03.2026"));
  EXPECT_EQ(stored.data().toObject().value("sourceType").toString(), "DOCUMENT");
  EXPECT_EQ(stored.data().toObject().value("sourceId").toString(), QString::number(document_));
  EXPECT_EQ(credits(), before);  // the document's summary was already paid for
  // A document of another client's case is not this client's to be told.
  EXPECT_EQ(preview(ayse_, {{"documentId", {}, QByteArray::number(document_)}, {"clientId", {}, id("olga")}}, "p-3").status, 400);

  // The PDF comes from a Qt resource. Its upload name carries "../../" on purpose, and sourceLabel
  // shows that only the base name "tutanak.pdf" is kept.
  QFile pdf(":/norvak-service/documents/izmir-tuketici-durusma-tutanagi.pdf");
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  const Reply file = preview(ayse_, {{"file", "../../tutanak.pdf", pdf.readAll()}, {"clientId", {}, id("pinar")}}, "p-4");
  ASSERT_EQ(file.status, 200) << file.raw.toStdString();
  EXPECT_EQ(file.data().toObject().value("extractionMethod").toString(), "TEXT_LAYER");
  EXPECT_EQ(file.data().toObject().value("sourceLabel").toString(), "tutanak.pdf");
  EXPECT_TRUE(file.data().toObject().value("bodyText").toString().contains("bilirkişi", Qt::CaseInsensitive));
  // Text read from the PDF's text layer is summarized, which costs one credit.
  EXPECT_EQ(credits(), before - 1);
  // Bytes that are not a PDF get 415; a form with neither message, document nor file gets 400.
  EXPECT_EQ(preview(ayse_, {{"file", "not.pdf", "just text"}, {"clientId", {}, id("pinar")}}, "p-5").status, 415);
  EXPECT_EQ(preview(ayse_, {{"clientId", {}, id("pinar")}}, "p-6").status, 400);

  // Zehra switched SMS off: not selectable. Emre has no e-mail: selectable, and it waits.
  const auto eligibility = [&](const char *who) {
    QMap<QString, bool> out;
    const Reply r = preview(ayse_, {{"message", {}, "Bilgi."}, {"clientId", {}, id(who)}, {"summarize", {}, "false"}}, QByteArray("e-") + who);
    for (const QJsonValue &v : r.data().toObject().value("channelEligibility").toArray())
      out.insert(v.toObject().value("channel").toString(), v.toObject().value("selectable").toBool());
    return out;
  };
  EXPECT_EQ(eligibility("zehra"), (QMap<QString, bool>{{"EMAIL", true}, {"SMS", false}, {"WHATSAPP", true}}));
  EXPECT_EQ(eligibility("emre"), (QMap<QString, bool>{{"EMAIL", true}, {"SMS", true}, {"WHATSAPP", true}}));
}

TEST_F(ComposerTest, LanguageAndStyleShapeThePreviewAndOnlyApproversOverrideTheStyle) {
  // Olga prefers Russian, so the text is rewritten into her language even though summarize is
  // false.
  const Reply russian = preview(ayse_, {{"message", {}, "Duruşma ertelendi."}, {"clientId", {}, id("olga")}, {"summarize", {}, "false"}}, "l-1");
  ASSERT_EQ(russian.status, 200) << russian.raw.toStdString();
  EXPECT_TRUE(russian.data().toObject().value("summarized").toBool());  // another language is always rewritten
  EXPECT_TRUE(russian.data().toObject().value("bodyText").toString().startsWith("Уважаемый клиент"));
  EXPECT_FALSE(russian.data().toObject().value("translationRequired").toBool());

  // A text carrying the failure marker stands for a translation that could not be made; the
  // preview then flags translationRequired with its own error code.
  const QString marked = "Duruşma ertelendi. " + composer::kTranslationFailureMarker;
  const Reply failed = preview(ayse_, {{"message", {}, marked.toUtf8()}, {"clientId", {}, id("olga")}}, "l-2");
  EXPECT_TRUE(failed.data().toObject().value("translationRequired").toBool());
  EXPECT_EQ(failed.data().toObject().value("errorCode").toString(), "TRANSLATION_REQUIRED");

  // A per-request style override, FORMAL with an instruction, is allowed only to users with the
  // approval right.
  const QList<FormPart> formal{{"message", {}, "Duruşma ertelendi."}, {"clientId", {}, id("pinar")}, {"summarize", {}, "true"},
                               {"stylePreset", {}, "FORMAL"}, {"styleInstruction", {}, "Kısa tut"}};
  // mina lacks the approval right, so her override gets 403, while ayse's same form is answered in
  // the formal opening.
  const Reply refused = preview(mina_, formal, "l-3");
  EXPECT_EQ(refused.status, 403);
  const Reply own = preview(ayse_, formal, "l-4");
  EXPECT_TRUE(own.data().toObject().value("bodyText").toString().startsWith("Sayın müvekkilimiz,"));
  // Without an override the office's saved style is used, also for non-approvers.
  call("PUT", "/norvak/settings/ai-style", ayse_, QJsonObject{{"tonePreset", "FRIENDLY"}});
  // mina sends no override, so the office's saved FRIENDLY style shapes her preview and no 403
  // follows.
  const Reply office = preview(mina_, {{"message", {}, "Duruşma ertelendi."}, {"clientId", {}, id("pinar")}}, "l-5");
  EXPECT_TRUE(office.data().toObject().value("bodyText").toString().startsWith("Merhaba, umarız iyisinizdir.")) << office.raw.toStdString();
}

// ---- single events as the composer saves them -------------------------------------------------------

TEST_F(ComposerTest, ComposerSavesEndWhereTheirRightsAndTextsAllow) {
  // requireApproval asks for the approval step even when the author could approve alone.
  QJsonObject body{{"clientId", clients_.value("pinar")}, {"title", "Dosyanızda yeni gelişme"}, {"bodyText", "Duruşma ertelendi."},
                   {"channels", QJsonArray{"EMAIL"}}, {"sourceType", "MANUAL"}, {"requireApproval", true}};
  // A manager without the approval right: the event waits for an approver.
  const Reply pending = call("POST", "/norvak/notification-events/manual", mina_, body, "norvak-notification-1");
  ASSERT_EQ(pending.status, 201) << pending.raw.toStdString();
  EXPECT_EQ(pending.data().toObject().value("event").toObject().value("status").toString(), "PENDING_APPROVAL");
  // An answer lost after the service stored the event, then a second click: one event.
  EXPECT_EQ(call("POST", "/norvak/notification-events/manual", mina_, body, "norvak-notification-1").data(), pending.data());
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM notification_events WHERE client_id = ?", {clients_.value("pinar")}), 1);

  QJsonObject past = body;
  // The time is 60 seconds before the service clock, not the wall clock, so the past-schedule
  // refusal does not depend on how fast the test runs.
  past.insert("scheduledAt", api::isoUtc(service_->context().now().addSecs(-60)));
  const Reply refused = call("POST", "/norvak/notification-events/draft", ayse_, past, "norvak-notification-draft-1");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body.value("message").toString(), "Planlanan gönderim zamanı gelecekte olmalıdır.");

  // The text is checked as it leaves: SMS of seven parts, WhatsApp over 4096, whatever the screen showed.
  for (const auto &[channel, text] : QList<QPair<QString, QString>>{{"SMS", QStringLiteral("ş").repeated(6 * 67)}, {"WHATSAPP", QString(4097, u'a')}}) {
    QJsonObject longer = body;
    longer.insert("channels", QJsonArray{channel});
    longer.insert("bodyText", text);
    const Reply r = call("POST", "/norvak/notification-events/draft", ayse_, longer, "norvak-notification-draft-long-" + channel.toLatin1());
    EXPECT_EQ(r.status, 400) << channel.toStdString();
    EXPECT_EQ(r.code(), "MESSAGE_TOO_LONG") << channel.toStdString();
  }

  // A draft another manager changed before the approval: 409, nothing sent.
  QJsonObject future = body;
  // The draft is scheduled an hour ahead on the service clock, so approving it does not send it at
  // once.
  future.insert("scheduledAt", api::isoUtc(service_->context().now().addSecs(3600)));
  const Reply draft = call("POST", "/norvak/notification-events/draft", ayse_, future, "norvak-notification-draft-2");
  ASSERT_EQ(draft.status, 201) << draft.raw.toStdString();
  const QJsonObject seen = draft.data().toObject().value("event").toObject();
  const QString path = "/norvak/notification-events/" + QString::number(seen.value("id").toInteger());
  QJsonObject edited = future;
  edited.insert("bodyText", "Duruşma ertelendi; yeni tarih yakında bildirilecek.");
  // deniz edits the draft through PATCH without an idempotency key; this changes both hashes the
  // earlier read recorded.
  ASSERT_EQ(call("PATCH", path + "/draft", tokenFor("deniz@a.example"), edited).status, 200);
  // The approval carries the hashes ayse saw before deniz's edit, so it no longer matches the
  // draft and gets 409.
  const QJsonObject stale{{"expectedRequestHash", seen.value("requestHash")}, {"expectedContentHash", seen.value("approvalContentHash")}};
  EXPECT_EQ(call("POST", path + "/approve", ayse_, stale).status, 409);
  // Re-read, approve what is there now: it waits for its time on the service clock, then goes once.
  const QJsonObject current = call("GET", path, ayse_).data().toObject().value("event").toObject();
  const Reply approved = call("POST", path + "/approve", ayse_,
                              QJsonObject{{"expectedRequestHash", current.value("requestHash")}, {"expectedContentHash", current.value("approvalContentHash")}});
  EXPECT_EQ(approved.data().toObject().value("event").toObject().value("status").toString(), "SCHEDULED");
  EXPECT_TRUE(outbox().isEmpty());
  // 3601 seconds is one past the 3600 scheduled ahead, so the event is now due.
  service_->context().advanceClock(3601);
  // The service's own timer moves what fell due into the send queue.
  EXPECT_TRUE(waitFor([&] { return store().scalar("SELECT COUNT(*) FROM notification_events WHERE status = 'SCHEDULED'") == 0; }, 3000));
  sendQueued();
  EXPECT_EQ(outbox().size(), 1);
  // The one message sent carries deniz's edited text, the version that was actually approved.
  EXPECT_TRUE(outbox().value(0).startsWith("EMAIL pinar@x.example Duruşma ertelendi; yeni tarih"));
}

// The approval step checks length again on the revised text, not only the save step.
TEST_F(ComposerTest, AnApprovalChecksTheLengthOfTheTextAsItStandsAfterARevision) {
  // Title, line break and text fill six UCS-2 parts exactly: savable.
  const QJsonObject body{{"clientId", clients_.value("pinar")}, {"title", "Dosyanızda yeni gelişme"},
                         {"bodyText", QStringLiteral("ş").repeated(6 * 67 - 24)}, {"channels", QJsonArray{"SMS"}}, {"sourceType", "MANUAL"}};
  const Reply draft = call("POST", "/norvak/notification-events/draft", ayse_, body, "norvak-notification-draft-full");
  ASSERT_EQ(draft.status, 201) << draft.raw.toStdString();
  const QJsonObject e = draft.data().toObject().value("event").toObject();
  const QString path = "/norvak/notification-events/" + QString::number(e.value("id").toInteger());
  // The revision sends the hashes of the draft as saved; its instruction makes the text longer
  // than the six parts it had already filled.
  const Reply revised = call("POST", path + "/revisions", ayse_,
                             QJsonObject{{"instruction", "Dosya numarasını ekle"}, {"expectedRequestHash", e.value("requestHash")},
                                         {"expectedContentHash", e.value("approvalContentHash")}}, "norvak-revision-full");
  ASSERT_EQ(revised.status, 200) << revised.raw.toStdString();
  const QJsonObject now = revised.data().toObject().value("event").toObject();
  // Approving with the revised event's own hashes is still refused as too long; the event stays a
  // DRAFT and nothing goes out.
  const Reply refused = call("POST", path + "/approve", ayse_,
                             QJsonObject{{"expectedRequestHash", now.value("requestHash")}, {"expectedContentHash", now.value("approvalContentHash")}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.code(), "MESSAGE_TOO_LONG");
  EXPECT_TRUE(outbox().isEmpty());
  EXPECT_EQ(call("GET", path, ayse_).data().toObject().value("event").toObject().value("status").toString(), "DRAFT");
}

// ---- batches ----------------------------------------------------------------------------------------

TEST_F(ComposerTest, AnApproversBatchQueuesOnlyItsOwnWordsAndHoldsWhatTheServiceWrote) {
  // Five targets in one batch: plain text for Pınar, a document-based text on her case, Olga's
  // rewrite into Russian, Emre with no e-mail address, and Zehra asking for e-mail plus the SMS
  // she switched off.
  const QJsonObject request = batch(QJsonArray{
      target("plain", "pinar"),
      target("document", "pinar", {{"caseId", pinarCase_}, {"documentIds", QJsonArray{QString::number(document_)}}}),
      target("russian", "olga"),
      target("missing", "emre"),
      target("opted-out", "zehra", {{"channels", QJsonArray{"EMAIL", "SMS"}}})});
  // The batch preview takes no key and sends nothing, but reports per-target deliveries in target
  // order.
  const Reply checked = call("POST", "/norvak/notification-event-batches/manual/preview", ayse_, request);
  ASSERT_EQ(checked.status, 200) << checked.raw.toStdString();
  EXPECT_EQ(checked.data().toObject().value("totalCount").toInt(), 5);
  const QJsonArray items = checked.data().toObject().value("items").toArray();
  // Item 3 is Emre's e-mail delivery, waiting for a missing contact; item 4's second delivery is
  // Zehra's SMS, blocked.
  EXPECT_EQ(items.at(3).toObject().value("deliveries").toArray().at(0).toObject().value("waitingReason").toString(), "CONTACT_MISSING");
  EXPECT_TRUE(items.at(4).toObject().value("deliveries").toArray().at(1).toObject().value("blocked").toBool());
  EXPECT_TRUE(outbox().isEmpty());

  const qint64 before = credits();
  const Reply created = call("POST", "/norvak/notification-event-batches/manual", ayse_, request, "norvak-notification-batch-1");
  ASSERT_EQ(created.status, 201) << created.raw.toStdString();
  // Plain texts written by the approver go straight to the queue. Texts the service wrote, from
  // the document and from the Russian rewrite, wait for their own approval. Emre waits for a
  // contact, and Zehra's target is queued with SMS excluded.
  EXPECT_EQ(outcomes(created), (QMap<QString, QString>{{"plain", "QUEUED"}, {"document", "AWAITING_APPROVAL"}, {"russian", "AWAITING_APPROVAL"},
                                                       {"missing", "WAITING_FOR_CONTACT"}, {"opted-out", "QUEUED"}}));
  EXPECT_EQ(result(created, "opted-out").value("excludedChannels").toArray(), QJsonArray{"SMS"});
  EXPECT_TRUE(result(created, "document").value("requiresOwnApproval").toBool());
  EXPECT_EQ(credits(), before - 3);  // the translation and the two queued messages
  sendQueued();
  // The summary is read from the first answer after the send, so its counts show what the batch
  // decided at creation: 2 queued, 2 awaiting approval, 1 waiting for a contact.
  const QJsonObject summary = created.data().toObject().value("summary").toObject();
  EXPECT_EQ(summary.value("queuedCount").toInt(), 2);
  EXPECT_EQ(summary.value("awaitingApprovalCount").toInt(), 2);
  EXPECT_EQ(summary.value("waitingForContactCount").toInt(), 1);
  const QStringList sent = outbox();
  // Only the two queued targets reach the outbox, both as e-mails with the common body, in the
  // order they were queued.
  EXPECT_EQ(sent, (QStringList{"EMAIL pinar@x.example Ofisimiz 1 Nisan'da yeni adrese taşınıyor.",
                               "EMAIL zehra@x.example Ofisimiz 1 Nisan'da yeni adrese taşınıyor."}));

  // A repeat after a lost answer: the same batch, nothing new sent or charged.
  const Reply replay = call("POST", "/norvak/notification-event-batches/manual", ayse_, request, "norvak-notification-batch-1");
  EXPECT_EQ(replay.data(), created.data());
  sendQueued();
  EXPECT_EQ(outbox(), sent);
  EXPECT_EQ(credits(), before - 3);

  // The batch id comes from the creation reply; it is used below to approve the batch and later to
  // read it back.
  const QString batchPath = "/norvak/notification-event-batches/" + QString::number(created.data().toObject().value("batch").toObject().value("id").toInteger());
  // A well-formed 64-character hash that does not match gives 409; a malformed one gives 400.
  EXPECT_EQ(call("POST", batchPath + "/approve", ayse_, QJsonObject{{"expectedRequestHash", QString(64, u'b')}}).status, 409);
  EXPECT_EQ(call("POST", batchPath + "/approve", ayse_, QJsonObject{{"expectedRequestHash", "kısa"}}).status, 400);
  // The batch approval releases nothing the approver has not seen word for word.
  const Reply approved = call("POST", batchPath + "/approve", ayse_,
                              QJsonObject{{"expectedRequestHash", created.data().toObject().value("batch").toObject().value("requestHash")}});
  ASSERT_EQ(approved.status, 200) << approved.raw.toStdString();
  EXPECT_EQ(outcomes(approved).value("document"), "AWAITING_APPROVAL");
  EXPECT_EQ(outcomes(approved).value("russian"), "AWAITING_APPROVAL");
  sendQueued();
  EXPECT_EQ(outbox(), sent);
  // mina reads the batch and gets the same results that the approval reply carried.
  EXPECT_EQ(call("GET", batchPath, mina_).data().toObject().value("results"), approved.data().toObject().value("results"));
}

TEST_F(ComposerTest, ANonApproversBatchWaitsWholeAndItsApprovalReleasesOnlyUnchangedOwnWords) {
  // John prefers English, and the marker makes his translation fail, so his target carries
  // TRANSLATION_REQUIRED.
  const QString marked = "Adres değişikliği. " + composer::kTranslationFailureMarker;
  const QJsonObject request = batch(QJsonArray{target("plain", "pinar"), target("edited", "zehra"), target("english", "john", {{"bodyText", marked}}),
                                               target("missing", "emre")});
  // mina cannot approve, so every target waits for approval, Emre's without a contact included,
  // and nothing is queued.
  const Reply created = call("POST", "/norvak/notification-event-batches/manual", mina_, request, "norvak-notification-batch-2");
  ASSERT_EQ(created.status, 201) << created.raw.toStdString();
  for (const QString &outcome : outcomes(created)) EXPECT_EQ(outcome, "AWAITING_APPROVAL");
  EXPECT_EQ(result(created, "english").value("errorCode").toString(), "TRANSLATION_REQUIRED");
  EXPECT_TRUE(outbox().isEmpty());
  // A non-approver cannot release it.
  const QJsonObject hash{{"expectedRequestHash", created.data().toObject().value("batch").toObject().value("requestHash")}};
  const QString batchPath = "/norvak/notification-event-batches/" + QString::number(created.data().toObject().value("batch").toObject().value("id").toInteger());
  // The same lack of the approval right makes mina's attempt to approve the batch 403.
  EXPECT_EQ(call("POST", batchPath + "/approve", mina_, hash).status, 403);

  // One event's text is revised after the batch was made: the batch approval no longer covers it.
  const QString edited = "/norvak/notification-events/" + result(created, "edited").value("eventId").toString();
  const QJsonObject e = call("GET", edited, ayse_).data().toObject().value("event").toObject();
  ASSERT_EQ(call("POST", edited + "/revisions", ayse_,
                 QJsonObject{{"instruction", "Daha samimi yaz"}, {"expectedRequestHash", e.value("requestHash")},
                             {"expectedContentHash", e.value("approvalContentHash")}}, "norvak-revision-1").status, 200);

  // At approval time only Pınar's unchanged plain text is queued. Zehra's revised text and John's
  // failed translation still wait, and Emre now waits for his contact.
  const Reply approved = call("POST", batchPath + "/approve", ayse_, hash);
  ASSERT_EQ(approved.status, 200) << approved.raw.toStdString();
  EXPECT_EQ(outcomes(approved), (QMap<QString, QString>{{"plain", "QUEUED"}, {"edited", "AWAITING_APPROVAL"}, {"english", "AWAITING_APPROVAL"},
                                                        {"missing", "WAITING_FOR_CONTACT"}}));
  sendQueued();
  EXPECT_EQ(outbox(), QStringList{"EMAIL pinar@x.example Ofisimiz 1 Nisan'da yeni adrese taşınıyor."});
  // Zehra's own event is still PENDING_APPROVAL, so the batch approval left it untouched.
  EXPECT_EQ(eventStatus(result(approved, "edited")), "PENDING_APPROVAL");
}

TEST_F(ComposerTest, BatchRequestsBreakingTheRulesAreRefusedWithTheirOwnMessage) {
  // 51 targets is one over the allowed range of 1 to 50; 21 document ids is one over the cap of
  // 20.
  QJsonArray fiftyOne;
  for (int i = 0; i < 51; ++i) fiftyOne.append(target(QString("t-%1").arg(i), "pinar"));
  QJsonArray twentyOne;
  for (int i = 1; i <= 21; ++i) twentyOne.append(QString::number(i));
  const QString past = api::isoUtc(service_->context().now().addSecs(-60));
  // Each rule is broken alone on an otherwise valid batch, so each refusal's message can be
  // matched exactly. Target keys fail for a duplicate, for a space, and for 81 characters.
  const QList<QPair<QJsonObject, QString>> cases{
      {batch(fiftyOne), "Toplu bilgilendirme için 1 ile 50 arasında hedef seçin."},
      {batch(QJsonArray{}), "Toplu bilgilendirme için 1 ile 50 arasında hedef seçin."},
      {batch(QJsonArray{target("a", "pinar")}, {{"title", "  "}}), "Toplu bilgilendirme konusu ve metni zorunludur."},
      {batch(QJsonArray{target("a", "pinar")}, {{"channels", QJsonArray{"EMAIL", "EMAIL"}}}), "En az bir benzersiz bilgilendirme kanalı seçin."},
      {batch(QJsonArray{target("a", "pinar"), target("a", "olga")}), "Her hedef için benzersiz ve URL uyumlu bir hedef anahtarı kullanın."},
      {batch(QJsonArray{target("a b", "pinar")}), "Her hedef için benzersiz ve URL uyumlu bir hedef anahtarı kullanın."},
      {batch(QJsonArray{target(QString(81, u'k'), "pinar")}), "Her hedef için benzersiz ve URL uyumlu bir hedef anahtarı kullanın."},
      {batch(QJsonArray{target("a", "pinar")}, {{"bodyText", ""}}), "Belgesiz hedef için mesaj zorunludur."},
      {batch(QJsonArray{target("a", "pinar", {{"documentIds", twentyOne}})}), "Bir hedefe en fazla 20 benzersiz kaynak belge bağlanabilir."},
      {batch(QJsonArray{target("a", "pinar", {{"channels", QJsonArray{}}})}), "Hedef kanal seçimi boş veya tekrarlı olamaz."},
      {batch(QJsonArray{target("a", "pinar")}, {{"scheduledAt", past}}), "Planlanan toplu gönderim zamanı gelecekte olmalıdır."},
  };
  int n = 0;
  // A fresh key per case keeps any refusal from being replayed as the answer to the next request.
  for (const auto &[request, message] : cases) {
    const Reply r = call("POST", "/norvak/notification-event-batches/manual", ayse_, request, "norvak-notification-batch-bad-" + QByteArray::number(++n));
    EXPECT_EQ(r.status, 400) << message.toStdString();
    EXPECT_EQ(r.body.value("message").toString(), message);
  }
  // None of the refused requests left a batch row behind.
  EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM notification_batches"), 0);
  // A target the service cannot serve fails alone; the others go on.
  const Reply mixed = call("POST", "/norvak/notification-event-batches/manual", ayse_,
                           batch(QJsonArray{target("ok", "pinar"), target("foreign", "pinar", {{"clientId", 999999}}),
                                            target("long", "pinar", {{"channels", QJsonArray{"SMS"}}, {"bodyText", QStringLiteral("ş").repeated(500)}})}),
                           "norvak-notification-batch-mixed");
  ASSERT_EQ(mixed.status, 201) << mixed.raw.toStdString();
  // The two bad targets fail on their own while the good one is queued, and the batch counts both
  // failures.
  EXPECT_EQ(outcomes(mixed), (QMap<QString, QString>{{"ok", "QUEUED"}, {"foreign", "FAILED"}, {"long", "FAILED"}}));
  EXPECT_EQ(result(mixed, "long").value("errorCode").toString(), "MESSAGE_TOO_LONG");
  EXPECT_EQ(mixed.data().toObject().value("batch").toObject().value("failedCount").toInt(), 2);
}

TEST_F(ComposerTest, AScheduledBatchSendsAtItsTimeOnTheServiceClock) {
  // The batch is scheduled 600 seconds ahead on the service clock; 601 seconds later it is due.
  const QString at = api::isoUtc(service_->context().now().addSecs(600));
  const Reply created = call("POST", "/norvak/notification-event-batches/manual", ayse_,
                             batch(QJsonArray{target("plain", "pinar")}, {{"scheduledAt", at}}), "norvak-notification-batch-timed");
  ASSERT_EQ(created.status, 201) << created.raw.toStdString();
  EXPECT_EQ(outcomes(created).value("plain"), "SCHEDULED");
  EXPECT_TRUE(outbox().isEmpty());
  service_->context().advanceClock(601);
  // The service's own timer moves what fell due into the send queue.
  EXPECT_TRUE(waitFor([&] { return store().scalar("SELECT COUNT(*) FROM notification_events WHERE status = 'SCHEDULED'") == 0; }, 3000));
  sendQueued();
  EXPECT_EQ(outbox().size(), 1);
}

}  // namespace
