// Documents, uploads, the intake queue, search and the snapshot's documents, seen from a client over
// real HTTPS. Office A: ayse (owner), can and deniz (lawyers), mert (member); office B: bora.
// The demo PDFs of the service (Turkish court texts) are the uploaded files; the fixture's cases
// carry the file numbers and courts those texts name.
#include "service_test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <zip.h>

namespace {

const QByteArray kPassword = "Dogru.Sifre1";
const char *kIzmirPdf = "izmir-tuketici-durusma-tutanagi.pdf";    // 2025/738 E., İzmir 11. Tüketici Mahkemesi, Pınar Özdemir
const char *kAntalyaPdf = "antalya-ticaret-gerekceli-karar.pdf";  // 2022/494 E., Antalya 7. Asliye Ticaret Mahkemesi, Zehra Özdemir
const char *kBursaPdf = "bursa-sulh-hukuk-tensip-zapti.pdf";      // an unknown case and an unknown client (Kerem Aydın)

// Reads a demo file from the Qt resource tree; if it cannot be opened the failure is recorded but
// an empty array is still returned, and an empty upload is refused with 400 (see the empty-file
// case below).
QByteArray demoPdf(const char *name) {
  QFile f(QStringLiteral(":/norvak-service/documents/") + QLatin1String(name));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
  return f.readAll();
}

// A zip archive with one member, as Word and UYAP write their documents.
QByteArray zipWith(const char *member, const QByteArray &content) {
  // libzip writes archives to a path, so the archive is built in a temporary directory, read back
  // into memory, and the directory is removed when this function returns.
  QTemporaryDir dir;
  const QByteArray path = QFile::encodeName(dir.filePath("a.zip"));
  int error = 0;
  zip_t *archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // The last argument 0 tells libzip not to free the buffer, so content must stay alive until
  // zip_close, when libzip reads it.
  zip_source_t *source = zip_source_buffer(archive, content.constData(), zip_uint64_t(content.size()), 0);
  // The archive was just created and truncated, so it ends up with exactly the one member given
  // here.
  zip_file_add(archive, member, source, ZIP_FL_OVERWRITE);
  // zip_close is what writes the archive to disk, so the file can only be read back after this
  // call.
  zip_close(archive);
  QFile f(QString::fromLocal8Bit(path));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

// One part of a multipart body; the three fields map directly onto the Content-Disposition name,
// filename and payload that form writes.
struct FormPart {
  QByteArray name;
  QByteArray fileName;  // empty for a text field
  QByteArray data;
};

// Builds a multipart/form-data body by hand so tests control the boundary. For example, the part
// {"subject", "", "Tutanak"} with boundary b becomes "--b\r\nContent-Disposition: form-data;
// name=\"subject\"\r\n\r\nTutanak\r\n". Names are not escaped, and no part's data may contain the
// boundary line.
QByteArray form(const QList<FormPart> &parts, const QByteArray &boundary) {
  QByteArray body;
  for (const FormPart &p : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    // Every file part is sent as application/octet-stream, so the service has to judge the type
    // from the file name and the leading bytes, as the upload-check test expects.
    if (!p.fileName.isEmpty()) body += "; filename=\"" + p.fileName + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + p.data + "\r\n";
  }
  // The closing delimiter adds a trailing "--" so the server knows no part follows.
  return body + "--" + boundary + "--\r\n";
}

// Each test gets its own seed file and data directory, a started service, an HTTPS client that
// trusts the service's own CA file, and a logged-in owner token.
class DocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Adds a lawyer and a member to office "a", plus two clients and two cases whose numbers and
    // courts match the demo PDFs. Each case's clients array refers to its client by the id noted
    // beside that client, so those ids must be the ones the clients actually receive.
    const QString seedFile = writeTestSeed(
        seedDir_.path(), QStringLiteral("documents-seed.json"),
        QJsonArray{QJsonObject{{"key", "deniz"}, {"email", "deniz@a.example"}, {"username", "deniz"}, {"name", "Deniz"}, {"surname", "Dal"},
                               {"memberships", QJsonArray{QJsonObject{{"organization", "a"}, {"role", "lawyer"}}}}},
                   QJsonObject{{"key", "mert"}, {"email", "mert@a.example"}, {"username", "mert"}, {"name", "Mert"}, {"surname", "Mor"},
                               {"memberships", QJsonArray{QJsonObject{{"organization", "a"}, {"role", "member"}}}}}},
        QJsonArray{QJsonObject{{"firstName", "Pınar"}, {"lastName", "Özdemir"}},    // 12
                   QJsonObject{{"firstName", "Zehra"}, {"lastName", "Özdemir"}}},   // 13
        QJsonArray{QJsonObject{{"caseNumber", "2025/738 E."}, {"court", "İzmir 11. Tüketici Mahkemesi"}, {"caseType", "Ayıplı mal davası"},
                               {"openedAt", "2025-09-15T21:00:00.000Z"}, {"clients", QJsonArray{12}}},
                   QJsonObject{{"caseNumber", "2022/494 E."}, {"court", "Antalya 7. Asliye Ticaret Mahkemesi"}, {"caseType", "Haksız rekabet davası"},
                               {"openedAt", "2022-03-02T21:00:00.000Z"}, {"clients", QJsonArray{13}}}});
    ServiceConfig config = testConfig(dir_.path());
    config.seed = seedFile;
    // Long enough that the real time a test takes never moves a document on by itself.
    config.analysisQueueSeconds = 30;
    config.analysisSeconds = 30;
    // Tests jump the clock by 120 seconds several times, so a short lifetime would expire the
    // owner token in the middle of a test.
    config.accessTokenLifetime = 24 * 3600;  // the tests move the clock by minutes
    // Kept so the restart test can build a second service with the same data directory and
    // settings.
    config_ = config;
    service_ = std::make_unique<NorvakService>(config);
    service_->start();
    // The client is built after start() and is given the service's CA file, so requests over real
    // HTTPS verify against that certificate.
    client_ = std::make_unique<HttpsClient>(service_->caFile());
    ayse_ = tokenFor("ayse@a.example");
  }

  QString api(const QString &path) const { return service_->apiOrigin() + "/api" + path; }

  QByteArray tokenFor(const QByteArray &credential) {
    const Reply r = client_->send("POST", api("/auth/login"),
                                  QJsonDocument(QJsonObject{{"credential", QString::fromUtf8(credential)},
                                                            {"password", QString::fromUtf8(kPassword)},
                                                            {"audience", "APP"}}).toJson(),
                                  {{"x-client-platform", "desktop"}});
    EXPECT_EQ(r.status, 200) << r.raw.toStdString();
    return r.data().toObject().value("accessToken").toString().toLatin1();
  }
  // Every request claims organization 1. GET and DELETE without a body send nothing, but POST and
  // PUT always send JSON, so an empty object goes out as "{}".
  Reply call(const QByteArray &method, const QString &path, const QByteArray &token, const QJsonObject &body = {}) {
    QList<QPair<QByteArray, QByteArray>> h{{"Authorization", "Bearer " + token}, {"x-organization-id", "1"}};
    return client_->send(method, api(path), body.isEmpty() && method != "POST" && method != "PUT" ? QByteArray()
                                                                                                   : QJsonDocument(body).toJson(QJsonDocument::Compact), h);
  }
  // The Idempotency-Key header is sent only when a key is given. The boundary can be chosen so
  // that a retry can send the same parts with different raw bytes.
  Reply post(const QString &path, const QByteArray &token, const QList<FormPart> &parts, const QByteArray &key = {},
             const QByteArray &boundary = "norvak-test-boundary") {
    QList<QPair<QByteArray, QByteArray>> h{{"Authorization", "Bearer " + token}, {"x-organization-id", "1"},
                                           {"Content-Type", "multipart/form-data; boundary=" + boundary}};
    if (!key.isEmpty()) h.append({"Idempotency-Key", key});
    return client_->send("POST", api(path), form(parts, boundary), h);
  }
  // The file always travels in the "file" field. A title is sent as a separate "subject" text part
  // only when it is non-empty, and the owner's token is used unless another is passed.
  Reply upload(qint64 caseId, const QByteArray &fileName, const QByteArray &data, const QByteArray &key = {}, const QByteArray &title = {},
               const QByteArray &token = {}) {
    QList<FormPart> parts{{"file", fileName, data}};
    if (!title.isEmpty()) parts.append({"subject", {}, title});
    return post("/norvak/cases/" + QString::number(caseId) + "/documents", token.isEmpty() ? ayse_ : token, parts, key);
  }
  qint64 caseNumbered(const char *number) {
    // Reads the database directly rather than the API, so it finds cases regardless of who is
    // allowed to see them.
    return service_->store().scalar("SELECT id FROM cases WHERE case_number = ?", {QString::fromUtf8(number)});
  }
  QJsonObject document(qint64 id) { return call("GET", "/norvak/documents/" + QString::number(id), ayse_).data().toObject(); }
  // Moves the service clock on and waits (briefly, in real time) for the text work to finish.
  QJsonObject documentAfter(qint64 id, qint64 seconds, const QString &until) {
    service_->context().advanceClock(seconds);
    QJsonObject d;
    Reply last;
    waitFor([&] {
      last = call("GET", "/norvak/documents/" + QString::number(id), ayse_);
      d = last.data().toObject();
      return d.value("analysisStatus").toString() == until;
    }, 20000);
    if (d.value("analysisStatus").toString() != until) ADD_FAILURE() << last.status << " " << last.raw.left(2000).toStdString();
    return d;
  }
  // Lists every file under the data directory recursively, as paths relative to it, so tests can
  // check where uploads were written.
  QStringList storedFiles() {
    QStringList out;
    for (QDirIterator it(dir_.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) out << QDir(dir_.path()).relativeFilePath(it.next());
    return out;
  }

  // The seed file lives outside dir_, so storedFiles only sees what the service writes.
  QTemporaryDir seedDir_;
  QTemporaryDir dir_;
  ServiceConfig config_;
  // Members are destroyed in reverse order, so the service and client go before the two temporary
  // directories are removed.
  std::unique_ptr<NorvakService> service_;
  std::unique_ptr<HttpsClient> client_;
  QByteArray ayse_;
};

TEST_F(DocumentsTest, ATurkishPdfIsAnalysedOnTheServiceClockIntoTextSummaryAndADraftAwaitingApproval) {
  // Sent with an idempotency key, which still yields a fresh 201 on a first use.
  const Reply r = upload(caseNumbered("2025/738 E."), kIzmirPdf, demoPdf(kIzmirPdf), "norvak-document-1");
  ASSERT_EQ(r.status, 201) << r.raw.toStdString();
  const QJsonObject queued = r.data().toObject();
  const qint64 id = queued.value("id").toInteger();
  // Right after upload the document is only queued and has no summary yet.
  EXPECT_EQ(queued.value("analysisStatus").toString(), "QUEUED");
  EXPECT_TRUE(queued.value("summaryText").isNull());
  EXPECT_EQ(queued.value("fileName").toString(), kIzmirPdf);
  // The client name comes from the case the document was uploaded to, which links the first seeded
  // client.
  EXPECT_EQ(queued.value("clients").toArray().first().toObject().value("name").toString(), "Pınar Özdemir");

  const QJsonObject processing = documentAfter(id, 40, "PROCESSING");
  EXPECT_EQ(processing.value("analysisStatus").toString(), "PROCESSING");
  // Mid-analysis progress must be strictly between 0 and 100, and no text is exposed until the
  // document is ready.
  EXPECT_GT(processing.value("progress").toInt(), 0);
  EXPECT_LT(processing.value("progress").toInt(), 100);
  EXPECT_TRUE(processing.value("extractedText").isNull());

  // 40 + 30 = 70 seconds, at least the 30-second queue plus the 30-second analysis.
  const QJsonObject ready = documentAfter(id, 30, "READY");
  ASSERT_EQ(ready.value("analysisStatus").toString(), "READY") << QJsonDocument(ready).toJson().toStdString();
  const QString text = ready.value("extractedText").toString();
  EXPECT_TRUE(text.contains("İZMİR 11. TÜKETİCİ MAHKEMESİ")) << text.toStdString();
  EXPECT_TRUE(text.simplified().contains("ayıplı malın bedelinin iadesini")) << text.toStdString();
  EXPECT_TRUE(text.simplified().contains("Tarafların bilirkişi raporuna")) << text.toStdString();  // no "ﬂ" ligature
  EXPECT_EQ(ready.value("extractionMethod").toString(), "TEXT_LAYER");
  EXPECT_EQ(ready.value("type").toString(), "HEARING_MINUTES");
  EXPECT_EQ(ready.value("progress").toInt(), 100);
  // The summary only takes sentences of the document.
  const QString summary = ready.value("summaryText").toString();
  ASSERT_FALSE(summary.isEmpty());
  // The summary has to carry a date that appears in the document.
  EXPECT_TRUE(summary.contains("12.03.2026")) << summary.toStdString();
  const QString flatText = text.simplified();
  // The pattern splits after a period that is followed by whitespace and a capital letter, keeping
  // both, so "A geldi. B gitti." gives "A geldi." and "B gitti.". Each piece must appear word for
  // word in the whitespace-flattened text.
  for (const QString &sentence : summary.split(QRegularExpression("(?<=\\.)\\s+(?=\\p{Lu})"), Qt::SkipEmptyParts))
    EXPECT_TRUE(flatText.contains(sentence)) << sentence.toStdString();
  // The drafted notification names the case number and embeds the summary, and it waits for
  // approval.
  EXPECT_TRUE(ready.value("notificationTitle").toString().contains("2025/738 E."));
  EXPECT_TRUE(ready.value("notificationBodyText").toString().contains(summary));
  EXPECT_EQ(ready.value("notificationApprovalStatus").toString(), "PENDING");
  EXPECT_TRUE(ready.value("approvalRequired").toBool());
  EXPECT_FALSE(ready.value("notificationApprovalId").isNull());
  // The approval content hash must be exactly 64 lowercase hex digits.
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(ready.value("notificationApprovalContentHash").toString()).hasMatch());
  EXPECT_EQ(ready.value("summaryVersion").toInt(), 1);
  // The analysis is marked simulated, and its model id says so too.
  EXPECT_TRUE(ready.value("simulated").toBool());
  EXPECT_TRUE(ready.value("analysisModelId").toString().contains("simulasyon"));
}

TEST_F(DocumentsTest, WordUyapAndScannedImagesAreReadWithTheirOwnMethod) {
  const qint64 caseId = caseNumbered("2026/1 E.");
  // The text is split across two runs. xml:space="preserve" keeps the trailing space in the first
  // run, so joining them reads "Işık adına" with a single space.
  const QByteArray docx = zipWith("word/document.xml",
                                  "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
                                  "<w:p><w:r><w:t>Bilirkişi raporuna itiraz dilekçesi.</w:t></w:r></w:p>"
                                  "<w:p><w:r><w:t xml:space=\"preserve\">Müvekkil Şükrü Işık </w:t></w:r><w:r><w:t>adına sunulmuştur.</w:t></w:r></w:p>"
                                  "</w:body></w:document>");
  // A UDF is a zip whose content.xml holds the text inside CDATA; the upper-case ".UDF" below
  // checks that extensions are matched regardless of case.
  const QByteArray udf = zipWith("content.xml",
                                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><template><content><![CDATA[Duruşma tutanağı: tanıkların dinlenmesine karar verildi.]]>"
                                 "</content><properties/></template>");
  // A scanned image and a scanned PDF, both expected to need OCR rather than a text layer.
  QFile scan(":/norvak-service/documents/ankara-is-ara-karar-tarama.png");
  ASSERT_TRUE(scan.open(QIODevice::ReadOnly));
  QFile scannedPdf(":/norvak-service/documents/ankara-is-ara-karar-tarama.pdf");
  ASSERT_TRUE(scannedPdf.open(QIODevice::ReadOnly));
  struct Case {
    const char *fileName;
    QByteArray data;
    const char *method;
    const char *words;
  } cases[] = {
      {"itiraz.docx", docx, "DOCX_XML", "Müvekkil Şükrü Işık adına sunulmuştur."},
      {"tutanak.UDF", udf, "UDF_XML", "tanıkların dinlenmesine karar verildi"},
      {"tarama.png", scan.readAll(), "OCR", "ARA KARAR"},
      {"tarama.pdf", scannedPdf.readAll(), "OCR", "ARA KARAR"},
  };
  // Each file gets its own upload and its own 120-second jump, so the clock keeps moving forward
  // across iterations.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fileName);
    const Reply r = upload(caseId, c.fileName, c.data);
    ASSERT_EQ(r.status, 201) << r.raw.toStdString();
    const QJsonObject ready = documentAfter(r.data().toObject().value("id").toInteger(), 120, "READY");
    EXPECT_EQ(ready.value("extractionMethod").toString(), c.method);
    EXPECT_TRUE(ready.value("extractedText").toString().simplified().contains(QString::fromUtf8(c.words))) << ready.value("extractedText").toString().toStdString();
  }
}

TEST_F(DocumentsTest, AnalysisCutShortByAStopIsFinishedAfterTheRestart) {
  const Reply r = upload(caseNumbered("2025/738 E."), kIzmirPdf, demoPdf(kIzmirPdf));
  ASSERT_EQ(r.status, 201);
  const qint64 id = r.data().toObject().value("id").toInteger();
  // The document must first finish normally, so the database row exists before it is tampered
  // with.
  ASSERT_EQ(documentAfter(id, 120, "READY").value("analysisStatus").toString(), "READY");
  // As if the service had stopped before the text was read.
  service_.reset();
  {
    // The braces close the Store before the new service opens the same database.
    Store store(dir_.filePath("norvak.db"));
    // Sets the row back to a pending outcome with no text or summary, so the new service has to
    // pick up and redo the analysis on its own.
    store.exec("UPDATE documents SET analysis_outcome = 'PENDING', extracted_text = NULL, summary_text = NULL WHERE id = ?", {id});
  }
  // A new instance on the same settings and data directory; the client and owner token are renewed
  // for it.
  service_ = std::make_unique<NorvakService>(config_);
  service_->start();
  client_ = std::make_unique<HttpsClient>(service_->caFile());
  ayse_ = tokenFor("ayse@a.example");
  const QJsonObject ready = documentAfter(id, 120, "READY");  // a new service starts on the real clock
  EXPECT_EQ(ready.value("analysisStatus").toString(), "READY");
  EXPECT_FALSE(ready.value("summaryText").toString().isEmpty());
}

TEST_F(DocumentsTest, UploadsAreCheckedByExtensionSignatureAndSizeAndStoredByIdInsideTheDataDirectory) {
  const qint64 caseId = caseNumbered("2026/1 E.");
  // A GIF signature and header followed by zero bytes, 43 bytes in all.
  const QByteArray gif = QByteArray("GIF89a\x01\x00\x01\x00") + QByteArray(33, '\0');
  // A PDF header with the usual binary comment line; it is enough to pass the signature check.
  const QByteArray pdf = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  struct Case {
    const char *what;
    QByteArray fileName;
    QByteArray data;
    QByteArray title;
    int status;
  } cases[] = {
      {"upper-case image extension", "SCAN.GIF", gif, {}, 201},
      {"a name that climbs out of the folder", "../../x.pdf", pdf, {}, 201},
      {"an executable", "setup.exe", "MZ\x90\x00", {}, 415},
      {"an image named as a PDF", "karar.pdf", gif, {}, 415},
      {"an image of 5 MB and one byte", "big.png", "\x89PNG\r\n\x1a\n" + QByteArray(5 * 1024 * 1024 + 1 - 8, '\0'), {}, 413},
      {"a PDF of 10 MB", "large.pdf", pdf + QByteArray(10 * 1024 * 1024 - pdf.size(), ' '), {}, 201},
      {"a title of 192 characters", "t.pdf", pdf, QByteArray(192, 'a'), 400},
      {"an empty file", "empty.pdf", {}, {}, 400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = upload(caseId, c.fileName, c.data, {}, c.title);
    EXPECT_EQ(r.status, c.status) << r.raw.toStdString();
    // Every refusal must carry a readable message in the body.
    if (c.status != 201) {
      EXPECT_FALSE(r.body.value("message").toString().isEmpty());
      continue;
    }
    const QJsonObject d = r.data().toObject();
    const qint64 id = d.value("id").toInteger();
    const QString stored = service_->store().row("SELECT storage_name FROM documents WHERE id = ?", {id})->value("storageName").toString();
    // The stored name is the document id plus the lower-case extension, whatever name the client
    // sent, so id 7 uploaded as "SCAN.GIF" is stored as "7.gif".
    EXPECT_EQ(stored, QString::number(id) + "." + (c.fileName == "SCAN.GIF" ? "gif" : "pdf"));
    EXPECT_TRUE(QFile::exists(dir_.filePath("documents/" + stored)));
  }
  // The document is still found under its client-given name, reduced to "x.pdf" without the
  // "../../" prefix.
  const Reply climbed = call("GET", "/norvak/documents?search=x.pdf", ayse_);
  EXPECT_EQ(climbed.data().toArray().first().toObject().value("fileName").toString(), "x.pdf");
  // No stored file keeps the client's name, and nothing was written two levels above the data
  // directory.
  for (const QString &f : storedFiles()) EXPECT_FALSE(f.endsWith("x.pdf")) << f.toStdString();
  EXPECT_FALSE(QFile::exists(QDir(dir_.path()).absoluteFilePath("../../x.pdf")));
}

TEST_F(DocumentsTest, UploadLimitsAreTheRoutesOwnWhileOtherRoutesKeepTheServerLimit) {
  // A 9-byte header plus padding makes each file exactly 10 MB, so the five files come to exactly
  // 50 MB and are accepted.
  const QByteArray pdf = "%PDF-1.4\n" + QByteArray(10 * 1024 * 1024 - 9, ' ');
  QList<FormPart> files;
  for (int i = 0; i < 5; ++i) files.append({"files", "buyuk-" + QByteArray::number(i) + ".pdf", pdf});
  const Reply batch = post("/norvak/document-intake-batches", ayse_, files, "norvak-document-intake-big");
  ASSERT_EQ(batch.status, 201) << batch.raw.left(400).toStdString();
  EXPECT_EQ(batch.data().toObject().value("totalCount").toInt(), 5);
  // One byte past 50 MB of files is refused with its own message.
  files.append({"files", "fazla.pdf", "%PDF-1"});
  const Reply tooMuch = post("/norvak/document-intake-batches", ayse_, files);
  EXPECT_EQ(tooMuch.status, 413);
  EXPECT_EQ(tooMuch.body.value("message").toString(), "Toplam dosya boyutu 50 MB sınırını aşıyor.");
  // A JSON route still stops at the server-wide limit (64 KiB in tests).
  const Reply json = call("POST", "/norvak/clients", ayse_, {{"firstName", QString(100 * 1024, u'a')}});
  EXPECT_EQ(json.status, 413);
}

TEST_F(DocumentsTest, RepeatedUploadsAndBatchesWithTheirKeyAnswerTheEarlierResult) {
  const qint64 caseId = caseNumbered("2025/738 E.");
  const QByteArray pdf = demoPdf(kIzmirPdf);
  const Reply first = upload(caseId, kIzmirPdf, pdf, "norvak-document-a", "Tutanak");
  // Same key and same form: the earlier document is answered again, and the replay is marked by a
  // header.
  const Reply again = upload(caseId, kIzmirPdf, pdf, "norvak-document-a", "Tutanak");
  ASSERT_EQ(first.status, 201);
  EXPECT_EQ(again.status, 201) << again.raw.toStdString();
  EXPECT_EQ(again.data().toObject().value("id"), first.data().toObject().value("id"));
  EXPECT_EQ(again.headers.value("idempotent-replayed"), "true");
  for (const Reply *reply : {&first, &again}) EXPECT_FALSE(reply->headers.contains("x-norvak-live-replay"));
  // Reusing a key with a different title is a conflict, not a replay.
  EXPECT_EQ(upload(caseId, kIzmirPdf, pdf, "norvak-document-a", "Başka başlık").status, 409);
  const Reply changed = upload(caseId, kIzmirPdf, pdf, "norvak-document-b", "Başka başlık");
  ASSERT_EQ(changed.status, 201);
  EXPECT_NE(changed.data().toObject().value("id"), first.data().toObject().value("id"));
  // Only two documents exist: the first upload and the one sent under the new key.
  EXPECT_EQ(service_->store().scalar("SELECT COUNT(*) FROM documents WHERE case_id = ?", {caseId}), 2);

  // The subjects part is a JSON array with one title for each file; here it holds a single empty
  // title.
  const QList<FormPart> files{{"files", kIzmirPdf, pdf}, {"subjects", {}, "[\"\"]"}};
  const Reply batch = post("/norvak/document-intake-batches", ayse_, files, "norvak-document-intake-1", "boundary-one");
  ASSERT_EQ(batch.status, 201) << batch.raw.toStdString();
  EXPECT_FALSE(batch.data().toObject().value("replayed").toBool());
  // The retry after a lost answer builds the form again, with another boundary.
  const Reply retried = post("/norvak/document-intake-batches", ayse_, files, "norvak-document-intake-1", "boundary-two");
  ASSERT_EQ(retried.status, 201) << retried.raw.toStdString();
  EXPECT_TRUE(retried.data().toObject().value("replayed").toBool());
  EXPECT_EQ(retried.data().toObject().value("id"), batch.data().toObject().value("id"));
  // The replay created no second intake item.
  EXPECT_EQ(service_->store().scalar("SELECT COUNT(*) FROM intake_items"), 1);
}

TEST_F(DocumentsTest, AnIntakeBatchPromotesConfidentMatchesAndTheLawyerResolvesTheRest) {
  const QList<FormPart> files{{"files", kIzmirPdf, demoPdf(kIzmirPdf)}, {"files", kAntalyaPdf, demoPdf(kAntalyaPdf)}, {"files", kBursaPdf, demoPdf(kBursaPdf)}};
  // The lawyer is refused with 403; intake is only for managers.
  EXPECT_EQ(post("/norvak/document-intake-batches", tokenFor("can@a.example"), files).status, 403);  // intake is for managers
  const Reply created = post("/norvak/document-intake-batches", ayse_, files, "norvak-document-intake-3");
  ASSERT_EQ(created.status, 201) << created.raw.toStdString();
  const QString batchPath = "/norvak/document-intake-batches/" + QString::number(created.data().toObject().value("id").toInteger());
  EXPECT_EQ(created.data().toObject().value("status").toString(), "QUEUED");
  // 120 seconds covers both the queue and the analysis for every item. The loop then waits up to
  // 20 s of real time for the whole batch to complete.
  service_->context().advanceClock(120);
  QJsonObject batch;
  ASSERT_TRUE(waitFor([&] {
    batch = call("GET", batchPath, ayse_).data().toObject();
    return batch.value("status").toString() == "COMPLETED";
  }, 20000)) << QJsonDocument(batch).toJson().toStdString();
  // The İzmir and Antalya files match seeded cases and are promoted. The Bursa file names an
  // unknown case and client, so it goes to review.
  EXPECT_EQ(batch.value("promotedCount").toInt(), 2);
  EXPECT_EQ(batch.value("reviewCount").toInt(), 1);
  for (const QJsonValue &v : batch.value("items").toArray()) {
    const QJsonObject item = v.toObject();
    if (item.value("status").toString() != "PROMOTED") continue;
    const QJsonObject doc = document(item.value("documentId").toInteger());
    // A promoted item that is not the İzmir file must be the Antalya one.
    const char *number = item.value("originalName").toString() == kIzmirPdf ? "2025/738 E." : "2022/494 E.";
    EXPECT_EQ(doc.value("caseId").toInteger(), caseNumbered(number));
    // Each promoted document takes the single client linked to its case.
    EXPECT_EQ(doc.value("clientIds").toArray().size(), 1);
  }

  const Reply queue = call("GET", "/norvak/document-intake-items?status=NEEDS_REVIEW", ayse_);
  ASSERT_EQ(queue.data().toArray().size(), 1);
  const QJsonObject item = queue.data().toArray().first().toObject();
  EXPECT_EQ(item.value("originalName").toString(), kBursaPdf);
  EXPECT_EQ(item.value("reviewReason").toString(), "LOW_CONFIDENCE");
  EXPECT_TRUE(item.value("analysis").toObject().value("modelId").toString().contains("simulasyon"));
  QJsonObject caseCandidate, clientCandidate;
  QJsonArray partyKeys;
  // If several CASE or CLIENT candidates are present, the last one of each type wins. Every PARTY
  // key is collected so that all parties can be included.
  for (const QJsonValue &v : item.value("candidates").toArray()) {
    const QJsonObject c = v.toObject();
    if (c.value("candidateType") == "CASE") caseCandidate = c;
    if (c.value("candidateType") == "CLIENT") clientCandidate = c;
    if (c.value("candidateType") == "PARTY") partyKeys.append(c.value("candidateKey"));
  }
  const QJsonObject detectedCase = caseCandidate.value("normalizedData").toObject();
  EXPECT_EQ(detectedCase.value("caseNumber").toString(), "2026/88 E.");
  EXPECT_EQ(detectedCase.value("court").toString(), "Bursa 4. Sulh Hukuk Mahkemesi");
  const QJsonObject person = clientCandidate.value("normalizedData").toObject();
  EXPECT_EQ(person.value("email").toString(), "kerem.aydin@ornek-posta.example");
  EXPECT_EQ(person.value("phone").toString(), "+905324182290");
  EXPECT_TRUE(clientCandidate.value("matchedClientId").isNull());

  const QString resolvePath = "/norvak/document-intake-items/" + QString::number(item.value("id").toInteger()) + "/resolve";
  // Creates both the case and the client from the detected data and includes every detected party.
  const QJsonObject resolution{
      {"case", QJsonObject{{"action", "CREATE"}, {"data", QJsonObject{{"court", detectedCase.value("court")}, {"caseNumber", "2026/88 E."}, {"caseType", "Tespit davası"}}}}},
      {"clients", QJsonArray{QJsonObject{{"candidateKey", clientCandidate.value("candidateKey")}, {"action", "CREATE"},
                                         {"data", QJsonObject{{"firstName", person.value("firstName")}, {"lastName", person.value("lastName")}, {"companyName", ""},
                                                              {"email", person.value("email")}, {"phone", person.value("phone")}, {"whatsappPhone", ""}}}}}},
      {"includePartyCandidateKeys", partyKeys}};
  // The same case decision with an empty clients list is refused with 400, so every CLIENT
  // candidate needs a decision.
  EXPECT_EQ(call("POST", resolvePath, ayse_, QJsonObject{{"case", resolution.value("case")}, {"clients", QJsonArray{}}}).status, 400);
  const Reply resolved = call("POST", resolvePath, ayse_, resolution);
  ASSERT_EQ(resolved.status, 200) << resolved.raw.toStdString();
  const QJsonArray clientIds = resolved.data().toObject().value("clientIds").toArray();
  ASSERT_EQ(clientIds.size(), 1);
  const auto kerem = service_->store().row("SELECT first_name, last_name, email, phone FROM clients WHERE id = ?", {clientIds.first().toInteger()});
  EXPECT_EQ(kerem->value("firstName").toString() + " " + kerem->value("lastName").toString(), "Kerem Aydın");
  EXPECT_EQ(kerem->value("email").toString(), "kerem.aydin@ornek-posta.example");
  EXPECT_EQ(resolved.data().toObject().value("item").toObject().value("status").toString(), "PROMOTED");
  const QJsonObject doc = resolved.data().toObject().value("document").toObject();
  EXPECT_EQ(doc.value("caseNumber").toString(), "2026/88 E.");
  EXPECT_EQ(doc.value("clientIds").toArray(), clientIds);
  // Each included party key becomes one other party on the document.
  EXPECT_EQ(doc.value("otherParties").toArray().size(), partyKeys.size());
  // An item can be resolved only once; the second attempt gets 409.
  EXPECT_EQ(call("POST", resolvePath, ayse_, resolution).status, 409);  // already decided
  // Once resolved, the item no longer appears in the unfiltered item list.
  EXPECT_TRUE(call("GET", "/norvak/document-intake-items", ayse_).data().toArray().isEmpty());
}

TEST_F(DocumentsTest, BatchDefaultsDecideWithoutDetectionAndDetectedContactsFillOnlyEmptyFields) {
  const qint64 caseId = caseNumbered("2026/1 E.");
  const qint64 sukru = service_->store().scalar("SELECT id FROM clients WHERE first_name = 'Şükrü'");
  const QByteArray pdf = demoPdf(kBursaPdf);
  // The helper uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
  // that return void, and this lambda returns the first item.
  auto finishedBatch = [&](const QList<FormPart> &parts) {
    const Reply created = post("/norvak/document-intake-batches", ayse_, parts);
    EXPECT_EQ(created.status, 201) << created.raw.toStdString();
    const QString path = "/norvak/document-intake-batches/" + QString::number(created.data().toObject().value("id").toInteger());
    service_->context().advanceClock(120);
    QJsonObject batch;
    EXPECT_TRUE(waitFor([&] {
      batch = call("GET", path, ayse_).data().toObject();
      return batch.value("status").toString() == "COMPLETED";
    }, 20000));
    return batch.value("items").toArray().first().toObject();
  };
  // Without detection the default case (and its clients) take the document at once.
  const QJsonObject byDefault = finishedBatch({{"files", kBursaPdf, pdf}, {"autoDetect", {}, "false"}, {"fallbackCaseId", {}, QByteArray::number(caseId)}});
  EXPECT_EQ(byDefault.value("status").toString(), "PROMOTED");
  const QJsonObject doc = document(byDefault.value("documentId").toInteger());
  EXPECT_EQ(doc.value("caseId").toInteger(), caseId);
  EXPECT_EQ(doc.value("clientIds").toArray().size(), 2);
  // A fallback case id of 0 is refused with 400 before any batch is created.
  EXPECT_EQ(post("/norvak/document-intake-batches", ayse_, {{"files", kBursaPdf, pdf}, {"fallbackCaseId", {}, "0"}}).status, 400);

  // The detected person is matched to a client who has an e-mail but no phone.
  const QJsonObject item = finishedBatch({{"files", kBursaPdf, pdf}, {"fallbackCaseId", {}, QByteArray::number(caseId)}});
  ASSERT_EQ(item.value("status").toString(), "NEEDS_REVIEW");
  EXPECT_EQ(item.value("fallbackCaseId").toInteger(), caseId);
  QString clientKey;
  for (const QJsonValue &v : item.value("candidates").toArray())
    if (v.toObject().value("candidateType") == "CLIENT") clientKey = v.toObject().value("candidateKey").toString();
  // Matches the detected person to an existing client and accepts the detected contacts, which may
  // only fill fields that are empty.
  const Reply resolved = call("POST", "/norvak/document-intake-items/" + QString::number(item.value("id").toInteger()) + "/resolve", ayse_,
                              {{"case", QJsonObject{{"action", "MATCH"}, {"caseId", caseId}}},
                               {"clients", QJsonArray{QJsonObject{{"candidateKey", clientKey}, {"action", "MATCH"}, {"clientId", sukru}, {"acceptDetectedContacts", true}}}},
                               {"includePartyCandidateKeys", QJsonArray{}}});
  ASSERT_EQ(resolved.status, 200) << resolved.raw.toStdString();
  EXPECT_EQ(resolved.data().toObject().value("clientIds").toArray(), QJsonArray{sukru});
  const auto after = service_->store().row("SELECT email, phone, whatsapp_phone FROM clients WHERE id = ?", {sukru});
  EXPECT_EQ(after->value("email").toString(), "sukru@x.example");  // kept
  EXPECT_EQ(after->value("phone").toString(), "+905324182290");    // was empty
  // The WhatsApp number was empty as well, so it takes the detected phone too.
  EXPECT_EQ(after->value("whatsappPhone").toString(), "+905324182290");
}

TEST_F(DocumentsTest, FailuresAreReportedInTurkishAndDeletingRemovesTheStoredFile) {
  const qint64 caseId = caseNumbered("2026/1 E.");
  // The header passes the signature check, so the upload is accepted with 201 and only the
  // analysis fails.
  const Reply corrupt = upload(caseId, "bozuk.pdf", "%PDF-1.7\nbu bir pdf değil\n");
  ASSERT_EQ(corrupt.status, 201);
  const qint64 id = corrupt.data().toObject().value("id").toInteger();
  const QJsonObject failed = documentAfter(id, 120, "FAILED");
  ASSERT_EQ(failed.value("analysisStatus").toString(), "FAILED");
  EXPECT_EQ(failed.value("errorMessage").toString(), "PDF dosyası okunamadı. Dosya bozuk veya eksik olabilir.");
  // A retry puts the failed document back in the queue.
  const Reply retried = call("POST", "/norvak/documents/" + QString::number(id) + "/retry", ayse_, QJsonObject{});
  ASSERT_EQ(retried.status, 200) << retried.raw.toStdString();
  EXPECT_EQ(retried.data().toObject().value("analysisStatus").toString(), "QUEUED");
  // A second retry is refused with 409, since the document is already queued.
  EXPECT_EQ(call("POST", "/norvak/documents/" + QString::number(id) + "/retry", ayse_, QJsonObject{}).status, 409);

  const QString file = dir_.filePath("documents/" + QString::number(id) + ".pdf");
  ASSERT_TRUE(QFile::exists(file));
  // A member cannot delete with 403; the owner can, which removes both the stored file and the
  // record.
  EXPECT_EQ(call("DELETE", "/norvak/documents/" + QString::number(id), tokenFor("mert@a.example")).status, 403);
  ASSERT_EQ(call("DELETE", "/norvak/documents/" + QString::number(id), ayse_).status, 200);
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_EQ(call("GET", "/norvak/documents/" + QString::number(id), ayse_).status, 404);

  // An intake item that cannot be read fails, and deleting it frees its file.
  const Reply batch = post("/norvak/document-intake-batches", ayse_, {{"files", "bozuk.pdf", "%PDF-1.7\nbozuk"}});
  ASSERT_EQ(batch.status, 201);
  const qint64 itemId = batch.data().toObject().value("items").toArray().first().toObject().value("id").toInteger();
  // Intake files are stored under intake/, named by item id and extension.
  const QString itemFile = dir_.filePath("intake/" + QString::number(itemId) + ".pdf");
  ASSERT_TRUE(QFile::exists(itemFile));
  service_->context().advanceClock(120);
  QJsonObject item;
  ASSERT_TRUE(waitFor([&] {
    // The first FAILED item is polled until it is this one.
    item = call("GET", "/norvak/document-intake-items?status=FAILED", ayse_).data().toArray().first().toObject();
    return item.value("id").toInteger() == itemId;
  }, 20000));
  EXPECT_FALSE(item.value("errorMessage").toString().isEmpty());
  const Reply removed = call("DELETE", "/norvak/document-intake-items/" + QString::number(itemId), ayse_);
  ASSERT_EQ(removed.status, 200);
  // Deleting an intake item frees its stored file, and the reply says so.
  EXPECT_EQ(removed.body.value("message").toString(), "Belge alım kaydı silindi ve depolama alanı geri kazanıldı.");
  EXPECT_FALSE(QFile::exists(itemFile));
}

TEST_F(DocumentsTest, SearchFindsClientsCasesAndDocumentTextAndDocumentsFollowTheirCasesVisibility) {
  const Reply r = upload(caseNumbered("2025/738 E."), kIzmirPdf, demoPdf(kIzmirPdf));
  ASSERT_EQ(r.status, 201);
  const qint64 docId = r.data().toObject().value("id").toInteger();
  ASSERT_EQ(documentAfter(docId, 120, "READY").value("analysisStatus").toString(), "READY");
  struct Query {
    const char *q;
    const char *group;
    QString href;
  } queries[] = {
      {"SUKRU isik", "clients", "/app/clients/" + QString::number(service_->store().scalar("SELECT id FROM clients WHERE first_name = 'Şükrü'"))},
      {"2026/1", "cases", "/app/cases/" + QString::number(caseNumbered("2026/1 E."))},
      {"izmir tuketici", "cases", "/app/cases/" + QString::number(caseNumbered("2025/738 E."))},
      {"BUZDOLABİNİN arizali", "documents", "/app/documents/" + QString::number(docId) + "/review"},
  };
  for (const Query &q : queries) {
    SCOPED_TRACE(q.q);
    // The query is percent-encoded because it holds spaces, slashes and non-ASCII letters.
    const Reply s = call("GET", "/norvak/search?q=" + QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(q.q))), ayse_);
    ASSERT_EQ(s.status, 200) << s.raw.toStdString();
    const QJsonArray group = s.data().toObject().value(q.group).toArray();
    ASSERT_FALSE(group.isEmpty()) << s.raw.toStdString();
    EXPECT_EQ(group.first().toObject().value("href").toString(), q.href);
    EXPECT_FALSE(group.first().toObject().value("title").toString().isEmpty());
  }

  // A lawyer's pending case and its document are the creator's and the managers' only.
  const QByteArray can = tokenFor("can@a.example"), deniz = tokenFor("deniz@a.example");
  const qint64 clientId = service_->store().scalar("SELECT id FROM clients WHERE first_name = 'Gül'");
  // The case a lawyer creates here is, per the comment above, pending and visible only to its
  // creator and the managers.
  const Reply kase = call("POST", "/norvak/cases", can, {{"clientIds", QJsonArray{clientId}}, {"court", "İzmir 3. İş Mahkemesi"},
                                                         {"caseNumber", "2026/77 E."}, {"caseType", "İşe iade davası"}});
  ASSERT_EQ(kase.status, 201) << kase.raw.toStdString();
  const qint64 pendingCase = kase.data().toObject().value("id").toInteger();
  const Reply hidden = upload(pendingCase, "gizli.pdf", demoPdf(kAntalyaPdf), {}, "Gizli belge", can);
  ASSERT_EQ(hidden.status, 201) << hidden.raw.toStdString();
  const qint64 hiddenId = hidden.data().toObject().value("id").toInteger();
  ASSERT_EQ(documentAfter(hiddenId, 120, "READY").value("analysisStatus").toString(), "READY");
  // Another lawyer gets 404 rather than 403, so a hidden case's existence is not revealed.
  EXPECT_EQ(upload(pendingCase, "x.pdf", demoPdf(kAntalyaPdf), {}, {}, deniz).status, 404);
  // A member cannot upload even to a case visible to everyone, and gets 403.
  EXPECT_EQ(upload(caseNumbered("2026/1 E."), "x.pdf", demoPdf(kAntalyaPdf), {}, {}, tokenFor("mert@a.example")).status, 403);
  struct Viewer {
    const char *who;
    QByteArray token;
    bool sees;
  } viewers[] = {{"creator", can, true}, {"owner", ayse_, true}, {"another lawyer", deniz, false}, {"member", tokenFor("mert@a.example"), false}};
  const QString id = QString::number(hiddenId);
  for (const Viewer &v : viewers) {
    SCOPED_TRACE(v.who);
    QStringList listed;
    // limit=100 is enough to list every document in this fixture, so a missing id means it is
    // hidden.
    for (const QJsonValue &d : call("GET", "/norvak/documents?limit=100", v.token).data().toArray()) listed << QString::number(d.toObject().value("id").toInteger());
    EXPECT_EQ(listed.contains(id), v.sees);
    EXPECT_EQ(call("GET", "/norvak/documents/" + id, v.token).status, v.sees ? 200 : 404);
    EXPECT_EQ(call("GET", "/norvak/documents?caseId=" + QString::number(pendingCase), v.token).data().toArray().size(), v.sees ? 1 : 0);
    const QJsonArray found = call("GET", "/norvak/search?q=Gizli", v.token).data().toObject().value("documents").toArray();
    EXPECT_EQ(!found.isEmpty(), v.sees);
    QStringList inSnapshot;
    for (const QJsonValue &d : call("GET", "/norvak/snapshot", v.token).data().toObject().value("documents").toArray()) {
      inSnapshot << QString::number(d.toObject().value("id").toInteger());
      // Snapshot entries never carry the extracted text, whoever asks.
      EXPECT_FALSE(d.toObject().contains("extractedText"));
    }
    EXPECT_EQ(inSnapshot.contains(id), v.sees);
  }
  // call always sends organization 1, so a user of office b gets 403 as a non-member rather than
  // 404.
  EXPECT_EQ(call("GET", "/norvak/documents/" + id, tokenFor("bora@b.example")).status, 403);  // another office
}

}  // namespace
