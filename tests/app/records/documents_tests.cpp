// Documents against the scriptable peer: the checks a file passes before it is sent, the keys that
// make a resend return the stored result, multipart uploads streamed from disk, the normalised
// document, the documents table's refresh, single upload, multi-document intake and the match
// review of one item.
#include "records_harness.h"

#include "app/core/format/turkish_text.h"
#include "app/records/documents/document_model.h"
#include "app/records/documents/document_screens.h"
#include "app/records/documents/match_review.h"
#include "core/qt_printers.h"
#include "host/src/abort_controller.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace norvak::test {
namespace {

using records::ChosenFile;
using records::FileProblem;

// Creates or truncates name in dir. With content, the bytes are written and size is ignored;
// without content, the file is resized to size, so a test gets an exact byte count without writing
// it. Empty content with size 0 gives an empty file.
QString makeFile(const QTemporaryDir &dir, const QString &name, qint64 size, const QByteArray &content = {})
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!content.isEmpty())
        f.write(content);
    else
        f.resize(size); // sparse: large files cost nothing
    f.close();
    return path;
}

// A 200 success envelope around data, the answer most queued requests here use.
Answer ok(const QJsonValue &data)
{
    return Answer::envelope(200, true, QStringLiteral("ok"), data);
}

// A minimal case object; a non-zero clientId adds a one-client list, so 0 leaves clients out
// entirely.
QJsonObject caseRecord(int id, const QString &number, const QString &court, int clientId = 0)
{
    QJsonObject k{{"id", id}, {"number", number}, {"court", court}, {"status", "OPEN"}};
    if (clientId)
        k.insert("clients", QJsonArray{QJsonObject{{"id", clientId}, {"name", "Ayşe Kaya"}}});
    return k;
}

// ---- checks before sending ---------------------------------------------------------------------

TEST(DocumentFiles, TypeAndSizeChecksReadExtensionsByAsciiCasing)
{
    QTemporaryDir dir;
    // Each case pairs a file with the problem checkUploadFile must report and the message
    // singleUploadMessage builds from it; FileProblem::None goes with an empty message.
    struct Case {
        const char *name;
        qint64 size;
        FileProblem problem;
        QString message;
    } cases[] = {
        // Turkish casing would read "gıf" and refuse a valid image.
        {"SCAN.GIF", 1000, FileProblem::None, {}},
        {"KARAR.PDF", 1000, FileProblem::None, {}},
        {"foto.png", 5242880, FileProblem::None, {}},
        {"foto-buyuk.png", 5242881, FileProblem::TooLarge, "Bu dosya türü için boyut sınırı 5 MB."},
        {"karar.pdf", 10485760, FileProblem::None, {}},
        {"karar-buyuk.docx", 10485761, FileProblem::TooLarge, "Bu dosya türü için boyut sınırı 10 MB."},
        {"kurulum.exe", 10, FileProblem::Unsupported,
         "Bu belge türü desteklenmiyor. PDF, UDF, DOCX veya görsel seçin."},
        {"uzantisiz", 10, FileProblem::Unsupported, "Bu belge türü desteklenmiyor. PDF, UDF, DOCX veya görsel seçin."},
    };
    // The sizes sit on either side of the limits: 5242880 bytes (5 × 1048576) passes for a png
    // while 5242881 fails, and the document edge is 10485760. A name with no extension is refused
    // like an unknown one.
    for (const Case &c : cases) {
        const ChosenFile file = ChosenFile::at(makeFile(dir, QString::fromUtf8(c.name), c.size));
        const records::FileCheck check = records::checkUploadFile(file);
        EXPECT_EQ(check.problem, c.problem) << c.name;
        EXPECT_EQ(records::singleUploadMessage(check), c.message) << c.name;
    }
    // The extension comes back without its dot and lowercased.
    EXPECT_EQ(records::fileExtension(QStringLiteral("SCAN.GIF")), QStringLiteral("gif"));
    EXPECT_EQ(core::turkishLower(QStringLiteral("GIF")), QStringLiteral("gıf")); // why ASCII casing is used
}

TEST(DocumentModel, NormalisesStatusProgressAndConfidence)
{
    // SUCCEEDED becomes analysisStatus READY with progress 100, and the trimmed file name becomes
    // name.
    const QJsonObject succeeded =
        records::normalizeDocument({{"id", 4}, {"status", "SUCCEEDED"}, {"fileName", " a.pdf "}});
    EXPECT_EQ(succeeded.value("analysisStatus").toString(), "READY");
    EXPECT_EQ(succeeded.value("progress").toInt(), 100);
    EXPECT_EQ(succeeded.value("name").toString(), "a.pdf");
    EXPECT_EQ(records::documentStatusLabel(succeeded), "İnceleme bekliyor");
    // approvalStatus APPROVED changes the label of an otherwise identical ready document.
    QJsonObject approved = succeeded;
    approved.insert("approvalStatus", "APPROVED");
    EXPECT_EQ(records::documentStatusLabel(approved), "Onaylandı");
    // A lower-case analysisStatus of extracted is normalised to PROCESSING, progress stays null,
    // and a missing file name falls back to the default name.
    const QJsonObject extracted = records::normalizeDocument({{"id", 5}, {"analysisStatus", "extracted"}});
    EXPECT_EQ(extracted.value("analysisStatus").toString(), "PROCESSING");
    EXPECT_TRUE(extracted.value("progress").isNull());
    EXPECT_EQ(extracted.value("name").toString(), "Belge");
    EXPECT_EQ(records::documentStatusLabel(extracted), "Analiz ediliyor");
    // QUEUED shows the same label as a document still being analysed.
    EXPECT_EQ(records::documentStatusLabel(records::normalizeDocument({{"status", "QUEUED"}})), "Analiz ediliyor");
    // A single clientId becomes a one-element clientIds array.
    EXPECT_EQ(records::normalizeDocument({{"clientId", 9}}).value("clientIds").toArray(), QJsonArray{9});

    // Fractions and percentages are both accepted: 0.83 and 83 give 83, 1 is read as a fraction
    // and gives 100, 0.005 gives 1 (0.5 rounded), and null or non-numeric values give no percent.
    struct Confidence {
        QJsonValue value;
        std::optional<int> percent;
    } confidences[] = {{0.83, 83}, {83, 83}, {1, 100}, {0.005, 1}, {QJsonValue(), std::nullopt}, {"x", std::nullopt}};
    for (const auto &c : confidences)
        EXPECT_EQ(records::confidencePercent(c.value), c.percent) << c.value.toVariant().toString().toStdString();

    // With a known total the result is sent/total clamped to 0–100 and rounded down: 999/1000
    // gives 99, 150/100 gives 100, -5 gives 0. With total 0, fallback is the divisor instead, so
    // 10 of 40 gives 25, and 0 when fallback is 0 too.
    struct Progress {
        qint64 sent, total, fallback;
        int percent;
    } progress[] = {{50, 100, 0, 50}, {999, 1000, 0, 99}, {150, 100, 0, 100},
                    {-5, 100, 0, 0},  {10, 0, 40, 25},    {5, 0, 0, 0}};
    for (const auto &p : progress)
        EXPECT_EQ(records::uploadPercent(p.sent, p.total, p.fallback), p.percent) << p.sent << "/" << p.total;
}

// ---- keys and multipart ------------------------------------------------------------------------

QByteArray partValue(const QByteArray &body, const QByteArray &name)
{
    // Returns the body of the first part with this name, from the blank line after its headers up
    // to the next boundary line. A missing name gives an empty value, and only the first of
    // repeated names is read.
    const QByteArray marker = "name=\"" + name + "\"";
    const qsizetype at = body.indexOf(marker);
    if (at < 0)
        return {};
    // The +4 skips the CRLF CRLF that ends the part headers.
    const qsizetype start = body.indexOf("\r\n\r\n", at) + 4;
    return body.mid(start, body.indexOf("\r\n--", start) - start);
}

TEST(DocumentUpload, KeyIsKeptForTheSameFileAndFingerprintAndRenewedOnAnyChange)
{
    RecordsHarness h;
    QTemporaryDir dir;
    const QString path = makeFile(dir, QStringLiteral("karar.pdf"), 0, QByteArray("%PDF-1.7 karar metni"));
    h.server.queue("POST", "/api/norvak/cases/3/documents", ok(QJsonObject{{"id", 41}, {"status", "PROCESSING"}}));
    records::DocumentUploadOptions options;
    // Spaces on both sides of the title; the subject part must arrive trimmed.
    options.title = QStringLiteral("  Gerekçeli karar ");
    options.sendPolicy = QStringLiteral("REVIEW_ALL");
    // The channels are given WHATSAPP first; the checks below expect EMAIL to be sent before it,
    // with channelsOverride set.
    options.channels = QStringList{"WHATSAPP", "EMAIL"};
    // Each run awaits the service call, checks the normalised status and returns the last recorded
    // request, so keys can be compared between runs.
    auto upload = [&](records::DocumentUploadOptions o) {
        const QJsonObject document = await(h.service.uploadDocument("3", path, {}, o));
        EXPECT_EQ(document.value("analysisStatus").toString(), "PROCESSING");
        return h.server.requests().last();
    };
    const RecordedRequest first = upload(options);
    const QByteArray key = first.header("Idempotency-Key");
    EXPECT_TRUE(key.startsWith("norvak-document-"));
    EXPECT_EQ(partValue(first.body, "subject"), "Gerekçeli karar");
    EXPECT_EQ(partValue(first.body, "documentSendPolicy"), "REVIEW_ALL");
    EXPECT_EQ(partValue(first.body, "channelsOverride"), "true");
    EXPECT_LT(first.body.indexOf("name=\"channels\"\r\n\r\nEMAIL"),
              first.body.indexOf("name=\"channels\"\r\n\r\nWHATSAPP"));
    EXPECT_TRUE(first.body.contains("%PDF-1.7 karar metni"));

    EXPECT_EQ(upload(options).header("Idempotency-Key"), key); // a resend of the same upload
    records::DocumentUploadOptions retitled = options;
    retitled.title = QStringLiteral("Ara karar");
    // A changed title alone gives a new key, so the key covers the options as well as the file.
    const QByteArray titleKey = upload(retitled).header("Idempotency-Key");
    EXPECT_NE(titleKey, key);
    // The file changed on disk with the same size: only its modification time tells.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Opening ReadWrite without writing leaves the bytes alone; only the timestamp moves, to an
    // hour ago.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    file.close();
    const QByteArray touchedKey = upload(retitled).header("Idempotency-Key");
    EXPECT_NE(touchedKey, titleKey);
    // Grown on disk.
    ASSERT_TRUE(file.open(QIODevice::Append));
    // Appending changes the size as well, so the key must change again.
    file.write(" ek sayfa");
    file.close();
    EXPECT_NE(upload(retitled).header("Idempotency-Key"), touchedKey);
    // A key given by the caller is used as is.
    await(h.service.uploadDocument("3", path, QStringLiteral("norvak-document-given"), options));
    EXPECT_EQ(h.server.requests().last().header("Idempotency-Key"), "norvak-document-given");
}

TEST(ApiUpload, StreamsTheFileRebuildsTheBodyOnRenewalNeverRetriesAndCanBeCancelled)
{
    CoreHarness h;
    QTemporaryDir dir;
    QByteArray content;
    // 20000 numbered lines make content of roughly a quarter of a megabyte for the body to carry.
    for (int i = 0; i < 20000; ++i)
        content += "satır " + QByteArray::number(i) + "\n";
    // The name contains double quotes and non-ASCII letters, both of which the part header has to
    // carry.
    const QString path = makeFile(dir, QStringLiteral("dava \"özel\".pdf"), 0, content);
    h.holder.setRefreshToken(QStringLiteral("refresh-1"));
    // The session starts on an old access token with a refresh token held, so the 401 below can be
    // answered by renewing.
    h.session.startSession(userToken(5, QStringLiteral("s1"), {}, QStringLiteral("old")));
    const QString target = QStringLiteral("/api/norvak/cases/3/documents");
    // Per target, the first upload is refused with 401, the refresh hands out a new token pair,
    // and the second upload succeeds.
    h.server.queue("POST", target, Answer::envelope(401, false, QStringLiteral("Unauthorized")));
    h.server.queue("POST", target, ok(QJsonObject{{"id", 1}}));
    h.server.queue("POST", QStringLiteral("/api/auth/refresh"),
                   CoreHarness::renewed(userToken(5, QStringLiteral("s1"), {}, QStringLiteral("new")),
                                        QStringLiteral("refresh-2")));
    qint64 lastSent = -1, lastTotal = -1; // the furthest report
    const QList<core::UploadPart> parts{core::UploadPart::file(QStringLiteral("file"), path),
                                        core::UploadPart::text(QStringLiteral("subject"), QStringLiteral("Karar"))};
    // Only reports that do not go backwards are kept, so a count restarting on the second attempt
    // cannot lower the stored furthest point.
    await(h.api->apiUpload(QStringLiteral("norvak/cases/3/documents"), parts, {}, [&](qint64 sent, qint64 total) {
        if (sent >= lastSent) {
            lastSent = sent;
            lastTotal = total;
        }
    }));
    const auto sent = h.server.requestsTo(target);
    ASSERT_EQ(sent.size(), 2);
    for (const RecordedRequest &r : sent) {
        // Both attempts carry the whole file: the second one read it again from its start.
        EXPECT_TRUE(r.body.contains(content));
        EXPECT_TRUE(r.header("Content-Type").startsWith("multipart/form-data; boundary="));
        // The quote of the file name cannot end the header value.
        EXPECT_TRUE(r.body.contains("filename=\"dava %22özel%22.pdf\""));
    }
    // The retry must carry the renewed token; its last 20 characters are compared.
    EXPECT_TRUE(sent[1]
                    .header("Authorization")
                    .endsWith(userToken(5, QStringLiteral("s1"), {}, QStringLiteral("new")).toUtf8().right(20)));
    // The total is the size of the whole multipart body, so it is larger than the file alone, and
    // the last report reaches it.
    EXPECT_GT(lastTotal, content.size());
    EXPECT_EQ(lastSent, lastTotal);

    // A failed upload is not sent again on its own: the service may have stored it.
    h.server.clearRecord();
    // Exactly one request may reach the server after this 503, and the call must throw.
    h.server.queue("POST", QStringLiteral("/api/norvak/cases/4/documents"), Answer::envelope(503, false, QString()));
    EXPECT_THROW(await(h.api->apiUpload(QStringLiteral("norvak/cases/4/documents"), parts)), core::ApiError);
    EXPECT_EQ(h.server.count(QStringLiteral("/api/norvak/cases/4/documents")), 1);

    // Cancelled while the service has not answered.
    Answer held = ok(QJsonObject{{"id", 2}});
    // hold keeps the server from answering until released, so the request is still in flight when
    // abort() is called.
    held.hold = true;
    h.server.queue("POST", QStringLiteral("/api/norvak/cases/5/documents"), held);
    host::AbortController abort;
    core::RequestOptions options;
    options.abort = &abort;
    // The task is started without awaiting it, so the test can abort it mid-flight and read its
    // outcome later.
    const auto run = core::SharedOutcome<QJsonObject>::start(
        h.api->apiUpload(QStringLiteral("norvak/cases/5/documents"), parts, options));
    // A held count of 1 shows the request reached the server before the abort.
    ASSERT_TRUE(waitUntil([&] { return h.server.heldCount() == 1; }));
    abort.abort();
    ASSERT_TRUE(waitUntil([&] { return run.isDone(); }));
    try {
        run.result();
        ADD_FAILURE() << "the upload was not cancelled";
    } catch (const core::ApiError &e) {
        EXPECT_EQ(e.kind(), core::FailureKind::Cancelled);
    }

    // A file that went away between choosing and sending is named in the message.
    QFile::remove(path);
    try {
        await(h.api->apiUpload(QStringLiteral("norvak/cases/6/documents"), parts));
        ADD_FAILURE() << "an upload of a missing file succeeded";
    } catch (const core::ApiError &e) {
        // The message shown to the user must name the file, quotes included.
        EXPECT_TRUE(h.api->messageForError(e, "x").contains("dava \"özel\".pdf")) << e.what();
    }
}

// ---- reading documents -------------------------------------------------------------------------

TEST(DocumentList, WalksEveryPageMergingByIdAndStopsOnABrokenPage)
{
    RecordsHarness h;
    int calls = 0;
    // Page 1 reports more to come and later pages report none. On the first walk, call 2 numbers
    // itself page 2. On the second walk, calls is above 2, so page 2 comes back numbered 3, a
    // mismatch the walk must refuse.
    h.server.handle("GET", "/api/norvak/documents", [&](const RecordedRequest &r) {
        ++calls;
        // Every page request must carry the caseId filter from the query.
        const int page = QUrlQuery(QUrl(r.target).query()).queryItemValue("page").toInt();
        EXPECT_EQ(QUrlQuery(QUrl(r.target).query()).queryItemValue("caseId"), "3");
        if (page == 1)
            return RecordsHarness::page({QJsonObject{{"id", 1}, {"title", "Eski"}}, QJsonObject{{"id", 2}}}, 1, true);
        return RecordsHarness::page({QJsonObject{{"id", 1}, {"title", "Yeni"}}}, calls > 2 ? 3 : 2, false);
    });
    const QJsonArray all = await(h.service.documents({{"caseId", "3"}}));
    // Item 1 is on both pages; the merge keeps one entry per id, and the later page's title wins.
    ASSERT_EQ(all.size(), 2);
    // The title is read through the normalised name field.
    EXPECT_EQ(all[0].toObject().value("name").toString(), "Yeni");
    // The second walk hits the misnumbered page and throws the continuation error instead of
    // returning a partial list.
    try {
        await(h.service.documents({{"caseId", "3"}}));
        ADD_FAILURE();
    } catch (const core::ApiError &e) {
        EXPECT_EQ(e.userMessage(), "Belge listesinin devamı alınamadı. Lütfen yeniden deneyin.");
    }
}

TEST(DocumentTable, RefreshesEvery15SecondsOneReadAtATime)
{
    RecordsHarness h;
    int reads = 0;
    bool hold = false;
    // Every read returns one document whose title carries the read count, so the screen text shows
    // which read it drew; hold decides whether this read is kept waiting.
    h.server.handle("GET", "/api/norvak/documents", [&](const RecordedRequest &) {
        ++reads;
        Answer a = RecordsHarness::page({QJsonObject{{"id", 7},
                                                     {"title", QStringLiteral("Okuma %1").arg(reads)},
                                                     {"type", "REASONED_DECISION"},
                                                     {"source", "UYAP"},
                                                     {"status", "SUCCEEDED"},
                                                     {"clientIds", QJsonArray{3}}}},
                                        1, false);
        a.hold = hold;
        return a;
    });
    // The snapshot names client 3, so the table can show a name for the document's clientIds.
    h.snapshot.replace(QJsonObject{{"clients", QJsonArray{QJsonObject{{"id", 3}, {"name", "Ayşe Kaya"}}}}});
    std::unique_ptr<ui::Screen> screen;
    // The render function tolerates a missing screen, so the view can exist before the screen and
    // keep drawing an empty fragment after it is reset.
    ui::TestView view([&] { return screen ? screen->render() : ui::fragment(); }, &h.timers);
    screen = records::makeDocumentListScreen(h.context(view.view()));
    // The first read runs when the screen is created; its row shows the type and status as labels
    // and the client's name from the snapshot.
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Okuma 1"); })) << view.html().toStdString();
    EXPECT_TRUE(view.hasText("Gerekçeli karar"));
    EXPECT_TRUE(view.hasText("Ayşe Kaya"));
    EXPECT_TRUE(view.hasText("İnceleme bekliyor"));
    EXPECT_TRUE(view.has(ui::byRole("link", "Belge yükle")));
    // A change while a read is out: that read is dropped and the table reads again. The periodic
    // refresh skips its turn while a read is out. (Reads start off the refresh's beat here so
    // that a skipped turn comes before the request's own time-out on the same fake clock.)
    view.advance(5000);
    hold = true;
    h.bus.publish(records::WorkspaceDataChanged{});
    // Read 2 is now held at the server.
    ASSERT_TRUE(waitUntil([&] { return h.server.heldCount() == 1; }));
    // The clock reaches 15 s, the refresh's turn, while read 2 is out, so that turn is skipped and
    // reads stays at 2.
    view.advance(10000);
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(reads, 2);
    // This second change arrives while read 2 is still held; seeing Okuma 3 rather than Okuma 2
    // after the release shows read 2 was dropped and the table read again.
    h.bus.publish(records::WorkspaceDataChanged{});
    hold = false;
    h.server.release();
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Okuma 3"); })) << view.html().toStdString();
    EXPECT_EQ(reads, 3);
    // The next regular turn, 15 s later on the fake clock, makes read 4.
    view.advance(15000);
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Okuma 4"); }));
    // Leaving the page ends the refresh.
    screen.reset();
    // A minute on the fake clock would hold four refresh turns; reads staying at 4 shows none ran
    // after the reset.
    view.advance(60000);
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(reads, 4);
}

// ---- single upload -----------------------------------------------------------------------------

struct UploadPage {
    // The screen is built with the given office role from the parsed target, and the view is
    // settled once before the test acts.
    explicit UploadPage(RecordsHarness &h, const QString &target, core::OfficeRole role = core::OfficeRole::Owner)
        : view([this] { return screen ? screen->render() : ui::fragment(); }, &h.timers)
    {
        screen = records::makeDocumentUploadScreen(h.context(view.view(), role), ui::Location::parse(target));
        view.settle();
    }
    ~UploadPage() { screen.reset(); }   // before the view it draws into
    std::unique_ptr<ui::Screen> screen; // first: the view renders it from its first settle
    ui::TestView view;
};

// Queues one answer each for the case list (case 3 with client 8), that client's notification
// preferences and an empty intake queue, which the upload pages in these tests read.
void serveCasesAndQueue(RecordsHarness &h)
{
    h.server.queue("GET", "/api/norvak/cases",
                   RecordsHarness::page({caseRecord(3, "2026/14 E.", "İstanbul 3. Asliye Hukuk", 8)}, 1, false));
    h.server.queue("GET", "/api/norvak/clients/8/notification-preferences", ok(QJsonObject{}));
    h.server.queue("GET", "/api/norvak/document-intake-items", ok(QJsonArray{}));
}

TEST(SingleUpload, RefusesWrongFilesSendsTheCaseUploadAndOpensTheReview)
{
    RecordsHarness h;
    QTemporaryDir dir;
    serveCasesAndQueue(h);
    h.server.queue("POST", "/api/norvak/cases/3/documents", ok(QJsonObject{{"id", 41}, {"status", "QUEUED"}}));
    h.server.queue("GET", "/api/norvak/snapshot", ok(QJsonObject{}));
    // caseId=3 selects the queued case; its court showing is the sign that loading finished.
    UploadPage page(h, QStringLiteral("/app/documents/upload?caseId=3"));
    ASSERT_TRUE(page.view.waitFor([&] { return page.view.hasText("İstanbul 3. Asliye Hukuk"); }))
        << page.view.html().toStdString();
    EXPECT_TRUE(page.view.has(ui::byRole("tab", "Tek belge yükle")));
    EXPECT_TRUE(page.view.hasText("Birden fazla belgeniz mi var?"));
    // Submit stays disabled until a valid file is chosen.
    EXPECT_TRUE(page.view.get(ui::byId("upload-submit")).hasAttribute("disabled"));

    // An unsupported file shows the type message; dropping a valid one replaces it and clears the
    // message.
    page.view.chooseFiles(ui::byId("upload-file"), {makeFile(dir, "kurulum.exe", 10)});
    EXPECT_TRUE(page.view.hasText("Bu belge türü desteklenmiyor. PDF, UDF, DOCX veya görsel seçin."));
    page.view.drop(ui::byId("upload-file"), {makeFile(dir, "SCAN.GIF", 2000)});
    EXPECT_FALSE(page.view.hasText("Bu belge türü desteklenmiyor. PDF, UDF, DOCX veya görsel seçin."));
    EXPECT_TRUE(page.view.hasText("SCAN.GIF"));
    // The title is typed with spaces around it; the subject part is expected trimmed.
    page.view.setValue(ui::byId("upload-title"), QStringLiteral(" Bilirkişi raporu "));
    ASSERT_TRUE(page.view.waitFor([&] { return !page.view.get(ui::byId("upload-submit")).hasAttribute("disabled"); }));
    page.view.click(ui::byId("upload-submit"));
    ASSERT_TRUE(page.view.waitFor([&] { return !h.navigated.isEmpty(); })) << page.view.html().toStdString();
    // The review route uses id 41 from the upload answer.
    EXPECT_EQ(h.navigated.last(), "/app/documents/41/review");
    const RecordedRequest sent = h.server.requestsTo("/api/norvak/cases/3/documents").first();
    EXPECT_EQ(partValue(sent.body, "subject"), "Bilirkişi raporu");
    // REVIEW_ALL is sent although the test never picked a policy.
    EXPECT_EQ(partValue(sent.body, "documentSendPolicy"), "REVIEW_ALL");
    EXPECT_TRUE(sent.body.contains("filename=\"SCAN.GIF\""));
    EXPECT_FALSE(sent.body.contains("channelsOverride")); // the clients' own choice was kept
}

TEST(SingleUpload, LeavingThePageCancelsTheTransfer)
{
    RecordsHarness h;
    QTemporaryDir dir;
    serveCasesAndQueue(h);
    Answer held = ok(QJsonObject{{"id", 41}});
    held.hold = true;
    h.server.queue("POST", "/api/norvak/cases/3/documents", held);
    UploadPage page(h, QStringLiteral("/app/documents/upload?caseId=3"), core::OfficeRole::Lawyer);
    ASSERT_TRUE(page.view.waitFor([&] { return page.view.hasText("İstanbul 3. Asliye Hukuk"); }));
    EXPECT_FALSE(page.view.has(ui::byRole("tab", "Çoklu belge yükle"))); // lawyers upload one by one
    page.view.chooseFiles(ui::byId("upload-file"), {makeFile(dir, "karar.pdf", 4000)});
    ASSERT_TRUE(page.view.waitFor([&] { return !page.view.get(ui::byId("upload-submit")).hasAttribute("disabled"); }));
    page.view.click(ui::byId("upload-submit"));
    ASSERT_TRUE(waitUntil([&] { return h.server.heldCount() == 1; }));
    EXPECT_TRUE(page.view.hasText("Belge yükleniyor…"));
    // The screen is reset while the answer is held; after the release and a 200 ms pause there
    // must be no navigation to a review.
    page.screen.reset();
    h.server.release();
    waitUntil([] { return false; }, 200);
    EXPECT_TRUE(h.navigated.isEmpty());
}

TEST(SingleUpload, UsersWhoMayNotUploadSeeWhy)
{
    RecordsHarness h;
    // Nothing is queued for this page; a viewer gets the refusal text and no file input.
    UploadPage page(h, QStringLiteral("/app/documents/upload"), core::OfficeRole::Viewer);
    EXPECT_TRUE(page.view.hasText("Belge yükleme yetkiniz yok"));
    EXPECT_FALSE(page.view.has(ui::byId("upload-file")));
}

// ---- multi-document intake ---------------------------------------------------------------------

TEST(MultiIntake, FileListRulesAndTheBatchKey)
{
    RecordsHarness h;
    QTemporaryDir dir;
    serveCasesAndQueue(h);
    QByteArrayList keys;
    int attempts = 0;
    // The first three posts get 500 and the fourth succeeds with one item needing review; every
    // attempt's key is kept for comparison.
    h.server.handle("POST", "/api/norvak/document-intake-batches", [&](const RecordedRequest &r) {
        keys << r.header("Idempotency-Key");
        if (++attempts < 4)
            return Answer::envelope(500, false, QString());
        return ok(QJsonObject{{"id", 9},
                              {"status", "PROCESSING"},
                              {"totalCount", 1},
                              {"reviewCount", 1},
                              {"items", QJsonArray{QJsonObject{{"id", 31},
                                                               {"sequence", 4},
                                                               {"originalName", "karar-1.pdf"},
                                                               {"status", "NEEDS_REVIEW"},
                                                               {"reviewReason", "LOW_CONFIDENCE"},
                                                               {"progress", 100}}}}});
    });
    // The batch read answers COMPLETED, so polling should stop after one read.
    int batchReads = 0;
    h.server.handle("GET", "/api/norvak/document-intake-batches/9", [&](const RecordedRequest &) {
        ++batchReads;
        return ok(QJsonObject{
            {"id", 9}, {"status", "COMPLETED"}, {"totalCount", 1}, {"promotedCount", 1}, {"items", QJsonArray{}}});
    });
    UploadPage page(h, QStringLiteral("/app/documents/upload?mode=multi"));
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byId("intake-files")); })) << view.html().toStdString();
    auto summary = [&] { return view.get(ui::byId("intake-files-summary")).textContent(); };
    auto submit = [&]() -> const ui::Node & { return view.get(ui::byId("intake-submit")); };

    // The same file dropped twice is listed once.
    const QString first = makeFile(dir, "karar-1.pdf", 1000);
    view.drop(ui::byId("intake-files"), {first});
    view.drop(ui::byId("intake-files"), {first});
    EXPECT_EQ(summary(), "1 dosya seçildi");
    // An eleventh file is refused, the first ten stay.
    QStringList more;
    // Ten more files after the one already listed make eleven, so only the last, karar-11, is
    // refused.
    for (int i = 2; i <= 11; ++i)
        more << makeFile(dir, QStringLiteral("karar-%1.pdf").arg(i), 1000 + i);
    view.drop(ui::byId("intake-files"), more);
    EXPECT_EQ(summary(), "10 dosya seçildi");
    EXPECT_TRUE(view.hasText("Aynı işlemde en fazla 10 dosya seçebilirsiniz."));
    EXPECT_TRUE(view.hasText("karar-10.pdf"));
    EXPECT_FALSE(view.hasText("karar-11.pdf"));
    // Indexes 9 down to 1 are removed, leaving index 0; going from high to low keeps each removal
    // from shifting the indexes still to be clicked.
    for (int i = 9; i >= 1; --i)
        view.click(ui::byId(QStringLiteral("intake-remove-%1").arg(i)));
    EXPECT_EQ(summary(), "1 dosya seçildi");

    // Files of 30 MB are over their own 10 MB limit: listed with their error, never sent.
    view.drop(ui::byId("intake-files"),
              {makeFile(dir, "buyuk-1.pdf", 30 * 1048576), makeFile(dir, "buyuk-2.pdf", 30 * 1048576)});
    // Each oversized file shows the error in its own row, while the submit label still counts only
    // the one valid file.
    EXPECT_EQ(int(view.findAll(ui::byText("30 MB · Dosya 10 MB sınırını aşıyor")).size()), 2);
    EXPECT_EQ(submit().textContent(), "1 belgeyi yükle ve analiz et");
    // The oversized rows are 1 and 2 after the first file at 0; 2 goes first for the same reason
    // as above.
    view.click(ui::byId("intake-remove-2"));
    view.click(ui::byId("intake-remove-1"));
    // Valid files above 50 MB together cannot be sent; removing one enables the button.
    QStringList full;
    // Five files of 10485760 bytes make exactly 52428800 bytes (50 MB); with the 1000-byte file
    // already listed, the total goes over.
    for (int i = 1; i <= 5; ++i)
        full << makeFile(dir, QStringLiteral("ek-%1.pdf").arg(i), 10 * 1048576);
    view.drop(ui::byId("intake-files"), full);
    EXPECT_TRUE(submit().hasAttribute("disabled"));
    EXPECT_TRUE(view.hasText("Geçerli dosyaların toplamı 50 MB sınırını aşıyor."));
    // Removing one 10 MB file already brings the total under 50 MB; the loop then clears the rest,
    // leaving the first file.
    view.click(ui::byId("intake-remove-5"));
    for (int i = 4; i >= 1; --i)
        view.click(ui::byId(QStringLiteral("intake-remove-%1").arg(i)));
    EXPECT_FALSE(submit().hasAttribute("disabled"));
    EXPECT_EQ(submit().textContent(), "1 belgeyi yükle ve analiz et");

    // A retry of the same selection reuses its key; a changed title makes a new one.
    view.click(ui::byId("intake-submit"));
    // The first post gets 500 and its failure is shown.
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Belge alım kuyruğu oluşturulamadı."); }))
        << view.html().toStdString();
    // The second attempt also fails; with the selection and titles unchanged, its key must equal
    // the first.
    view.click(ui::byId("intake-submit"));
    ASSERT_TRUE(view.waitFor([&] { return keys.size() == 2 && !submit().hasAttribute("aria-busy"); }));
    EXPECT_EQ(keys[0], keys[1]);
    EXPECT_TRUE(keys[0].startsWith("norvak-document-intake-"));
    // A title for item 0 changes the input, so the third attempt, still a 500, gets a new key, and
    // the fourth, which succeeds, repeats it.
    view.setValue(ui::byId("intake-title-0"), QStringLiteral("Tensip zaptı"));
    view.click(ui::byId("intake-submit"));
    ASSERT_TRUE(view.waitFor([&] { return keys.size() == 3 && !submit().hasAttribute("aria-busy"); }));
    EXPECT_NE(keys[2], keys[1]);
    view.click(ui::byId("intake-submit"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("1 belge alım kuyruğuna alındı."); }))
        << view.html().toStdString();
    EXPECT_EQ(keys[3], keys[2]);
    // The last recorded post is the successful fourth one.
    const RecordedRequest sent = h.server.requestsTo("/api/norvak/document-intake-batches").last();
    // subjects is sent as a single JSON array of titles in file order.
    EXPECT_EQ(partValue(sent.body, "subjects"), "[\"Tensip zaptı\"]");
    EXPECT_EQ(partValue(sent.body, "autoDetect"), "true");
    EXPECT_EQ(partValue(sent.body, "documentSendPolicy"), "REVIEW_ALL");
    // Only the single valid file is sent.
    EXPECT_EQ(sent.body.count("name=\"files\""), 1);

    // The batch panel opens on the new batch, with the item needing review selected.
    EXPECT_TRUE(view.hasText("Batch 9"));
    EXPECT_TRUE(view.hasText("İnceleme gerekiyor · Düşük güven"));
    EXPECT_TRUE(view.has(ui::byRole("tab", "karar-1.pdf · Düşük güven")));
    EXPECT_TRUE(view.has(ui::byRole("heading", "karar-1.pdf")));
    // The file list is emptied once the batch is created.
    EXPECT_EQ(summary(), "Belgeleri sürükleyin veya seçin");
    // It is polled every 1500 ms while it runs, and no more once it is final.
    view.advance(1500);
    ASSERT_TRUE(view.waitFor([&] { return batchReads == 1 && !view.hasText("Durum güncelleniyor…"); }));
    view.advance(4500);
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(batchReads, 1);
}

// ---- match review ------------------------------------------------------------------------------

TEST(MatchReview, BuildsTheResolutionFromTheDecisionsAndStopsWithoutAClient)
{
    RecordsHarness h;
    h.snapshot.replace(QJsonObject{
        {"clients", QJsonArray{QJsonObject{{"id", 8}, {"name", "Ayşe Kaya"}, {"email", "ayse@ornek.example"}}}}});
    // Four candidates: a case with a fractional confidence; a client matched to id 8 with a
    // whole-number confidence and an email that differs from the stored one; an unmatched client
    // given by first and last name; and a party with no confidence.
    const QJsonObject item{
        {"id", 31},
        {"originalName", "karar.pdf"},
        {"reviewReason", "AMBIGUOUS_MATCH"},
        {"analysis", QJsonObject{{"modelId", "norvak-ai-2"}, {"summaryText", "Dava kabul edildi."}}},
        {"candidates",
         QJsonArray{
             QJsonObject{{"candidateType", "CASE"},
                         {"candidateKey", "case-1"},
                         {"confidence", 0.83},
                         {"matchedCaseId", 3},
                         {"normalizedData", QJsonObject{{"court", "İstanbul 3. Asliye Hukuk"}}}},
             QJsonObject{{"candidateType", "CLIENT"},
                         {"candidateKey", "client-1"},
                         {"confidence", 83},
                         {"matchedClientId", 8},
                         {"normalizedData", QJsonObject{{"name", "Ayşe Kaya"}, {"email", "AYSE.KAYA@ornek.example"}}}},
             QJsonObject{{"candidateType", "CLIENT"},
                         {"candidateKey", "client-2"},
                         {"confidence", 0.4},
                         {"normalizedData",
                          QJsonObject{{"firstName", "Mehmet"}, {"lastName", "Demir"}, {"phone", "0555 123 45 67"}}}},
             QJsonObject{{"candidateType", "PARTY"},
                         {"candidateKey", "party-1"},
                         {"normalizedData", QJsonObject{{"companyName", "Yapı A.Ş."}}}}}}};
    // The resolve answer links two client ids, which the final report counts.
    h.server.queue("POST", "/api/norvak/document-intake-items/31/resolve",
                   ok(QJsonObject{{"clientIds", QJsonArray{8, 12}}}));
    QStringList reports;
    int changes = 0;
    ui::components::Action action([] {});
    std::unique_ptr<records::MatchReview> review;
    ui::TestView view([&] { return review ? review->render() : ui::fragment(); }, &h.timers);
    records::MatchReview::Callbacks callbacks;
    callbacks.report = [&](const QString &m, bool) { reports << m; };
    callbacks.changed = [&] { ++changes; };
    // The case list handed to the review holds case 3, the case the candidate matched.
    review = std::make_unique<records::MatchReview>(h.context(view.view()), item,
                                                    QJsonArray{caseRecord(3, "2026/14 E.", "İstanbul 3. Asliye Hukuk")},
                                                    action, callbacks);
    // The review is created after the view, so the view is told to redraw before settling.
    view.view().invalidate();
    view.settle();
    EXPECT_TRUE(view.hasText("Birden fazla olası eşleşme · norvak-ai-2"));
    // 0.83 and 83 both show as 83 percent, in line with confidencePercent.
    EXPECT_TRUE(view.hasText("%83 dava güveni"));
    EXPECT_TRUE(view.hasText("%83 güven"));
    EXPECT_TRUE(view.hasText("%40 güven"));
    EXPECT_TRUE(view.hasText("Yapı A.Ş. · Taraf"));
    auto selected = [&](const QString &id) {
        for (const ui::Node &option : view.get(ui::byId(id)).children()) {
            if (option.hasAttribute("selected"))
                return option.attribute("value");
        }
        return QString();
    };
    EXPECT_EQ(selected("match-case"), "3"); // the matched case is preselected
    // The matched client defaults to MATCH and the unmatched one to CREATE.
    EXPECT_EQ(selected("match-client-0-action"), "MATCH");
    EXPECT_EQ(selected("match-client-1-action"), "CREATE");
    // This warning appears because the detected email differs from client 8's stored one.
    EXPECT_TRUE(view.hasText("Algılanan e-posta mevcut kayıttan farklı. Dolu alanlar değiştirilmez; çakışmayı müvekkil "
                             "düzenleme ekranında inceleyin."));

    // Without a kept client nothing is sent.
    view.change(ui::byId("match-client-0-action"), "REJECT");
    view.change(ui::byId("match-client-1-action"), "REJECT");
    view.click(ui::byId("match-submit"));
    // Rejecting every client blocks submit locally, so no resolve request is made.
    EXPECT_TRUE(view.hasText("Belgeyi bağlamak için en az bir büro müvekkilini eşleyin veya oluşturun."));
    EXPECT_EQ(h.server.count("/api/norvak/document-intake-items/31/resolve"), 0);

    // The party box is toggled and the sent includePartyCandidateKeys comes out empty, so it
    // started selected.
    view.change(ui::byId("match-client-0-action"), "MATCH");
    view.toggle(ui::byId("match-client-0-accept"));
    view.change(ui::byId("match-client-1-action"), "CREATE");
    view.toggle(ui::byId("match-party-0"));
    view.click(ui::byId("match-submit"));
    // changed fires once after the resolve answer, and report gets a message built from its two
    // client ids.
    ASSERT_TRUE(view.waitFor([&] { return changes == 1; })) << view.html().toStdString();
    EXPECT_EQ(reports.last(), "karar.pdf: belge 2 müvekkille ilişkilendirildi ve belge merkezine aktarıldı.");
    const QJsonObject body = h.server.requestsTo("/api/norvak/document-intake-items/31/resolve").first().json();
    // The matched case is sent as MATCH with its id.
    EXPECT_EQ(body.value("case").toObject(), (QJsonObject{{"action", "MATCH"}, {"caseId", 3}}));
    const QJsonArray clients = body.value("clients").toArray();
    ASSERT_EQ(clients.size(), 2);
    EXPECT_EQ(
        clients[0].toObject(),
        (QJsonObject{
            {"candidateKey", "client-1"}, {"action", "MATCH"}, {"clientId", 8}, {"acceptDetectedContacts", true}}));
    // The created client's data comes from the candidate's fields: the phone is normalised to
    // international form and the missing email is sent as an empty string.
    const QJsonObject created = clients[1].toObject().value("data").toObject();
    EXPECT_EQ(created.value("firstName").toString(), "Mehmet");
    EXPECT_EQ(created.value("phone").toString(), "+905551234567");
    EXPECT_EQ(created.value("email").toString(), "");
    EXPECT_EQ(body.value("includePartyCandidateKeys").toArray(), QJsonArray{});

    // A case to create needs its three fields.
    view.change(ui::byId("match-case-action"), "CREATE");
    // Switching the case to CREATE and clearing the court makes the required-fields check refuse
    // the submit.
    view.setValue(ui::byId("match-court"), QString());
    view.click(ui::byId("match-submit"));
    EXPECT_TRUE(view.hasText("Yeni dava için mahkeme, dosya numarası ve dava türü zorunludur."));
}

} // namespace
} // namespace norvak::test

namespace norvak::test {
namespace {

TEST(IntakeBatch, ChecksBeforeSendingAndTheFieldsItSends)
{
    QTemporaryDir dir;
    // Makes count files of size bytes; the size is part of each name, so calls with different
    // sizes never overwrite each other's files.
    auto files = [&](int count, qint64 size) {
        std::vector<ChosenFile> out;
        for (int i = 0; i < count; ++i)
            out.push_back(ChosenFile::at(makeFile(dir, QStringLiteral("b%1-%2.pdf").arg(size).arg(i), size)));
        return out;
    };
    struct Case {
        const char *what;
        records::IntakeBatchInput input;
        QString message;
    };
    // IntakeBatchInput fields in the order the full example below fills them: files, titles,
    // autoDetect, default case id, default client ids, send policy, channels.
    records::IntakeBatchInput ten{files(10, 100), {}, true, {}, {}, {}, {}};
    records::IntakeBatchInput eleven{files(11, 100), {}, true, {}, {}, {}, {}};
    records::IntakeBatchInput none{{}, {}, true, {}, {}, {}, {}};
    // Six files of 9 MB make 54 MB, over the 50 MB total although each is under its own limit.
    records::IntakeBatchInput heavy{files(6, 9 * 1048576), {}, true, {}, {}, {}, {}};
    // Titles must be empty or one per file; one title for two files fails.
    records::IntakeBatchInput titles{files(2, 100), {"tek başlık"}, true, {}, {}, {}, {}};
    records::IntakeBatchInput badCase{files(1, 100), {}, true, "3.5", {}, {}, {}};
    // Each default client id is checked; 0 fails even though 7 passes.
    records::IntakeBatchInput badClient{files(1, 100), {}, true, "3", {"7", "0"}, {}, {}};
    const Case cases[] = {
        {"ten files", ten, {}},
        {"eleven files", eleven, "Aynı işlemde 1 ile 10 arasında belge seçin."},
        {"no file", none, "Aynı işlemde 1 ile 10 arasında belge seçin."},
        {"54 MB together", heavy, "Toplam dosya boyutu 50 MB sınırını aşıyor."},
        {"one title for two files", titles,
         "Her belge için bir başlık değeri gerekir; otomatik başlık için boş bırakın."},
        {"default case not a whole number", badCase, "Varsayılan dava kimliği geçersiz."},
        {"default client 0", badClient, "Varsayılan müvekkil kimliği geçersiz."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(records::checkBatchInput(c.input), c.message) << c.what;

    // Two files with one title to trim and one left empty, autoDetect off, case 3, clients 7 and
    // 9, and channels in reverse order.
    records::IntakeBatchInput full{
        files(2, 100), {" Karar ", ""}, false, "3", {"7", "9"}, "REVIEW_ALL", QStringList{"WHATSAPP", "EMAIL"}};
    QStringList fields;
    for (const core::UploadPart &p : records::batchParts(full))
        fields << p.name + u'=' + (p.isFile() ? QStringLiteral("<file>") : p.value);
    // Files come first, then subjects as a JSON array with the title trimmed, the flag and
    // defaults, one fallbackClientIds part per id, and the channels sorted.
    EXPECT_EQ(fields, (QStringList{"files=<file>", "files=<file>", R"(subjects=["Karar",""])", "autoDetect=false",
                                   "fallbackCaseId=3", "fallbackClientIds=7", "fallbackClientIds=9",
                                   "documentSendPolicy=REVIEW_ALL", "channels=EMAIL", "channels=WHATSAPP"}));

    // Nothing is sent when a check fails.
    RecordsHarness h;
    // The failed check is thrown as an ApiError before any request, so the server records none.
    EXPECT_THROW(await(h.intake.createBatch(eleven, {}, {})), core::ApiError);
    EXPECT_EQ(h.server.requests().size(), 0);
}

TEST(IntakeQueue, MergesTheQueueWithTheBatchRunsOneItemActionAtATimeAndRefreshesAfterIt)
{
    RecordsHarness h;
    QTemporaryDir dir;
    serveCasesAndQueue(h);
    // Each item has one client candidate matched to client 8; only NEEDS_REVIEW items get a review
    // reason.
    auto item = [](int id, int sequence, const QString &name, const QString &status) {
        return QJsonObject{
            {"id", id},
            {"sequence", sequence},
            {"originalName", name},
            {"status", status},
            {"reviewReason", status == "NEEDS_REVIEW" ? "LOW_CONFIDENCE" : ""},
            {"candidates",
             QJsonArray{QJsonObject{{"candidateType", "CLIENT"}, {"candidateKey", "k"}, {"matchedClientId", 8}}}}};
    };
    // The office's queue holds an older item and one of the new batch.
    h.server.handle("GET", "/api/norvak/document-intake-items", [&](const RecordedRequest &) {
        // Item 22 is also in the batch below, so the merged list must show it once.
        return ok(QJsonArray{item(22, 7, "yeni.pdf", "NEEDS_REVIEW"), item(20, 2, "eski.pdf", "NEEDS_REVIEW")});
    });
    // The batch holds 22 again, a failed 23 and item 21, out of sequence order.
    h.server.queue(
        "POST", "/api/norvak/document-intake-batches",
        ok(QJsonObject{{"id", 9},
                       {"status", "PROCESSING"},
                       {"totalCount", 3},
                       {"items", QJsonArray{item(22, 7, "yeni.pdf", "NEEDS_REVIEW"), item(23, 8, "bozuk.pdf", "FAILED"),
                                            item(21, 5, "orta.pdf", "NEEDS_REVIEW")}}}));
    // The retry answer is held so the test can check that other actions are disabled while it
    // runs.
    Answer retry = ok(QJsonObject{{"id", 23}, {"status", "QUEUED"}});
    retry.hold = true;
    h.server.queue("POST", "/api/norvak/document-intake-items/23/retry-analysis", retry);
    // The batch read after the retry fails, and the delete of item 20 succeeds with null data.
    h.server.queue("GET", "/api/norvak/document-intake-batches/9", Answer::envelope(500, false, QString()));
    h.server.queue("DELETE", "/api/norvak/document-intake-items/20",
                   Answer::envelope(200, true, QString(), QJsonValue::Null));
    UploadPage page(h, QStringLiteral("/app/documents/upload?mode=multi"));
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("2 belge dava ve müvekkil eşleştirmesi bekliyor."); }))
        << view.html().toStdString();
    view.drop(ui::byId("intake-files"), {makeFile(dir, "yeni.pdf", 100)});
    view.click(ui::byId("intake-submit"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Batch 9"); })) << view.html().toStdString();
    // One tab per item, without repeats, in queue order.
    QStringList tabs;
    for (const ui::Node *tab : view.findAll(ui::byRole("tab")))
        tabs << view.accessibleName(*tab);
    // The first two tabs on the page are not item tabs. The item tabs follow sequence 2, 5, 7,
    // with item 22 listed once and the failed item 23 given no tab.
    EXPECT_EQ(tabs.mid(2), (QStringList{"eski.pdf · Düşük güven", "orta.pdf · Düşük güven", "yeni.pdf · Düşük güven"}));
    EXPECT_TRUE(view.has(ui::byRole("heading", "yeni.pdf"))); // the batch's first item to review

    // While one item action runs, the others wait.
    view.click(ui::byRole("button", "bozuk.pdf: analizi yeniden dene"));
    // While the retry is held, deleting and submitting a match are both disabled.
    ASSERT_TRUE(waitUntil([&] { return h.server.heldCount() == 1; }));
    EXPECT_TRUE(view.get(ui::byRole("button", "yeni.pdf sil")).hasAttribute("disabled"));
    EXPECT_TRUE(view.get(ui::byId("match-submit")).hasAttribute("disabled"));
    h.server.release();
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("bozuk.pdf yeniden analiz kuyruğuna alındı."); }))
        << view.html().toStdString();
    // The batch is read again after it; that read fails and says so.
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Kuyruk durumu alınamadı."); })) << view.html().toStdString();
    // The queue is read again too.
    ASSERT_TRUE(waitUntil([&] { return h.server.count("/api/norvak/document-intake-items") >= 2; }));
    // The queue read count after the retry is kept, so a later read can be shown to come from the
    // delete.
    const int queueReads = h.server.count("/api/norvak/document-intake-items");

    // Deleting asks first; the service's own words are shown after it.
    view.click(ui::byRole("tab", "eski.pdf · Düşük güven"));
    // The delete button first opens a confirmation; no DELETE is sent until it is confirmed.
    view.click(ui::byId("match-delete"));
    EXPECT_TRUE(view.hasText("“eski.pdf” alım kaydı ve yüklenen dosyası silinsin mi? Bu işlem geri alınamaz."));
    EXPECT_EQ(h.server.count("/api/norvak/document-intake-items/20"), 0);
    view.click(ui::byId("intake-delete-confirm-confirm"));
    ASSERT_TRUE(view.waitFor([&] {
        return view.hasText("Belge alım kaydı silindi ve depolama alanı geri kazanıldı.");
    })) << view.html().toStdString();
    // After the delete, the queue is read again.
    EXPECT_TRUE(waitUntil([&] { return h.server.count("/api/norvak/document-intake-items") > queueReads; }));
}

} // namespace
} // namespace norvak::test
