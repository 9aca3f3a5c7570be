// The document review page: the analysis poll, and approving the drafted notification with the
// version and digest of the copy on screen, through a conflict and the re-review it demands.
#include "records_harness.h"

#include "app/records/review/review_screen.h"
#include "core/qt_printers.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace norvak;
using namespace norvak::test;

namespace {

// Two different 64-character digests; the tests only use the fact that they differ.
const QString kHash1 = QString(64, u'a');
const QString kHash2 = QString(64, u'b');

// Wraps data in a successful envelope with status 200.
Answer ok(const QJsonValue &data)
{
    return Answer::envelope(200, true, QStringLiteral("ok"), data);
}

// A document record with id 41, the id the screen opens. Its approval id 9 matches the approve
// path. Only a READY status gets summaryText, for example "(v2)" for version 2; any other status
// gives null.
QJsonObject document(int version, const QString &hash, const QString &body, const QString &status = "READY")
{
    return QJsonObject{{"id", 41},
                       {"fileName", "karar.pdf"},
                       {"analysisStatus", status},
                       {"extractedText", "T.C. İstanbul 3. Asliye Hukuk Mahkemesi…"},
                       {"summaryText", status == "READY"
                                           ? QJsonValue(QStringLiteral("Mahkeme davayı kabul etti. (v%1)").arg(version))
                                           : QJsonValue()},
                       {"summaryVersion", version},
                       {"notificationApprovalId", 9},
                       {"approvalStatus", "PENDING"},
                       {"notificationTitle", "Dava sonucu"},
                       {"notificationBodyText", body},
                       {"notificationChannels", QJsonArray{"EMAIL", "SMS"}},
                       {"notificationApprovalContentHash", hash}};
}

// One active membership of user 5 in organization 7, which that user owns. Only the role key
// varies between tests.
QJsonArray memberships(const QString &role)
{
    return QJsonArray{QJsonObject{{"id", 1},
                                  {"userId", 5},
                                  {"organizationId", 7},
                                  {"roleKey", role},
                                  {"isActive", true},
                                  {"status", "active"},
                                  {"organization", QJsonObject{{"id", 7}, {"isActive", true}, {"ownerUserId", 5}}}}};
}

// The screen is declared before the view, so it is still null while the view is built. The render
// callback shows an empty fragment until the constructor body creates the screen, and invalidate()
// then draws it.
struct ReviewPage {
    explicit ReviewPage(RecordsHarness &h)
        : view([this] { return screen ? screen->render() : ui::fragment(); }, &h.timers)
    {
        screen = records::makeReviewScreen(h.context(view.view()), QStringLiteral("41"));
        view.view().invalidate();
    }
    std::unique_ptr<ui::Screen> screen;
    ui::TestView view;
};

// Parses a recorded request body as a JSON object.
QJsonObject bodyOf(const RecordedRequest &r)
{
    return QJsonDocument::fromJson(r.body).object();
}

} // namespace

TEST(DocumentReview, ConflictOnApprovalReloadsAndDemandsAReReviewBeforeTheNewCopyIsApproved)
{
    RecordsHarness h;
    const QString documentPath = "/api/norvak/documents/41";
    const QString approvePath = "/api/norvak/document-notification-approvals/9/approve";
    // What the service holds now; every read answers with it.
    QJsonObject stored = document(2, kHash1, "Sayın Ayşe Hanım, davanız kabul edildi.");
    // Left empty until the test sets the answer it wants before each click.
    Answer approveAnswer;
    // The handlers capture stored and approveAnswer by reference, so each request gets whatever
    // those variables hold at that moment.
    h.server.handle("GET", documentPath, [&](const RecordedRequest &) { return ok(stored); });
    h.server.handle("POST", approvePath, [&](const RecordedRequest &) { return approveAnswer; });
    // The owner role gives the right to approve.
    h.server.queue("GET", "/api/platform-memberships/current", ok(memberships("owner")));
    ReviewPage page(h);
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Sayın Ayşe Hanım, davanız kabul edildi."); }))
        << view.html().toStdString();
    // The version label and the channel names come from the stored document: version 2, EMAIL and
    // SMS.
    EXPECT_TRUE(view.hasText("Özet taslağı · v2"));
    EXPECT_TRUE(view.hasText("Kanallar: E-posta, SMS"));
    // Approval has to wait until the approve button is enabled.
    ASSERT_TRUE(view.waitFor([&] {
        return view.has(ui::byId("review-approve")) && !view.get(ui::byId("review-approve")).hasAttribute("disabled");
    })) << view.html().toStdString();

    // Another manager revised the draft meanwhile: the service refuses the stale digest.
    approveAnswer = Answer::json(409, {{"success", false}, {"message", "Stale content hash"}, {"code", "CONFLICT"}});
    // Changed before the click, so the reload that follows the conflict returns version 3.
    stored = document(3, kHash2, "Sayın Ayşe Hanım, karar size tebliğ edildi.");
    view.click(ui::byId("review-approve"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Sayın Ayşe Hanım, karar size tebliğ edildi."); }))
        << view.html().toStdString();
    // The refused approval carried the version and digest of the copy shown at that time: 2 and
    // kHash1.
    EXPECT_EQ(bodyOf(h.server.requestsTo(approvePath).at(0)),
              (QJsonObject{{"expectedSummaryVersion", 2}, {"expectedContentHash", kHash1}}));
    EXPECT_TRUE(
        view.hasText("İçerik veya alıcı bilgisi değişti. Güncel kaydı yeniden açıp inceleyin; bu onay gönderilmedi."));
    EXPECT_TRUE(view.hasText("İçerik veya alıcı bilgisi değişti. Güncel kayıt yüklendi; metni ve alıcıları yeniden "
                             "inceleyip ayrıca onaylayın. Önceki onay gönderilmedi."));
    // The old body has been replaced, not kept next to the new copy.
    EXPECT_FALSE(view.hasText("Sayın Ayşe Hanım, davanız kabul edildi."));
    EXPECT_TRUE(view.hasText("Özet taslağı · v3"));

    // Without the re-review tick the new copy cannot be approved.
    EXPECT_TRUE(view.get(ui::byId("review-approve")).hasAttribute("disabled"));
    // The conflict did not lead to an automatic retry.
    EXPECT_EQ(h.server.count(approvePath), 1);

    // The next approval succeeds; a snapshot answer is queued for any snapshot request that
    // follows.
    approveAnswer = ok(QJsonObject{{"notificationEventId", 77}});
    h.server.queue("GET", "/api/norvak/snapshot", ok(QJsonObject{}));
    // Ticking the re-review box is what enables the approve button again.
    view.toggle(ui::byLabel("Güncel bildirim metnini ve kanallarını yeniden inceledim."));
    ASSERT_FALSE(view.get(ui::byId("review-approve")).hasAttribute("disabled"));
    view.click(ui::byId("review-approve"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Müvekkil bilgilendirmesi hazır"); }))
        << view.html().toStdString();
    // Exactly two approval requests in total: the refused one and this one.
    ASSERT_EQ(h.server.count(approvePath), 2);
    // The second approval carries the version and digest of the copy now on screen.
    EXPECT_EQ(bodyOf(h.server.requestsTo(approvePath).at(1)),
              (QJsonObject{{"expectedSummaryVersion", 3}, {"expectedContentHash", kHash2}}));
    EXPECT_TRUE(view.hasText("Bildirim taslağı hazır. Alıcı ve kanalları inceleyip gönderimi onaylayın."));
    EXPECT_TRUE(view.has(ui::byRole("link", "Taslağı incele ve gönder")));
    // After approval, focus moves to the approved notice.
    EXPECT_EQ(view.focusedId(), "review-approved");
}

TEST(DocumentReview, TheRightIsReadFromTheMembershipAndARefusedRereadKeepsApprovalBlocked)
{
    RecordsHarness h;
    const QString documentPath = "/api/norvak/documents/41";
    // Held in a variable so the later refresh can be made to fail.
    Answer documentAnswer = ok(document(2, kHash1, "Metin"));
    h.server.handle("GET", documentPath, [&](const RecordedRequest &) { return documentAnswer; });
    QJsonArray membershipAnswer = memberships("lawyer");
    h.server.handle("GET", "/api/platform-memberships/current",
                    [&](const RecordedRequest &) { return ok(membershipAnswer); });
    // The token still grants the permission; the membership says lawyer (demoted after sign-in).
    {
        // This first page is destroyed at the end of the block, before the second page is built.
        ReviewPage page(h);
        ASSERT_TRUE(page.view.waitFor([&] {
            return page.view.hasText(
                "Bu kayıt yalnız yetkili büro sahibi veya yönetici avukat tarafından onaylanabilir.");
        })) << page.view.html().toStdString();
        // Without the right, the approve button is not rendered at all.
        EXPECT_FALSE(page.view.has(ui::byId("review-approve")));
    }
    // The role with spaces and mixed case still grants approval, so the role text is matched
    // leniently.
    membershipAnswer = memberships(" Managing_Lawyer ");
    ReviewPage page(h);
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] {
        return view.has(ui::byId("review-approve")) && !view.get(ui::byId("review-approve")).hasAttribute("disabled");
    })) << view.html().toStdString();
    // The refresh read fails with 500.
    documentAnswer = Answer::envelope(500, false, "Internal error");
    view.click(ui::byId("review-refresh"));
    ASSERT_TRUE(view.waitFor([&] {
        return view.hasText("Güncel içerik alınamadı. Bu onay gönderilmedi. Güncel kaydı yeniden yükleyip inceleyin.");
    })) << view.html().toStdString();
    // After a failed re-read, approval stays blocked, and no approval was posted during the whole
    // test.
    EXPECT_TRUE(view.get(ui::byId("review-approve")).hasAttribute("disabled"));
    EXPECT_EQ(h.server.count("/api/norvak/document-notification-approvals/9/approve"), 0);
}

TEST(DocumentReview, PollsWhileAnalysingAndShowsTheSummaryWhenReady)
{
    RecordsHarness h;
    const QString documentPath = "/api/norvak/documents/41";
    // While the document is PROCESSING, summaryText is null.
    QJsonObject stored = document(1, kHash1, "Metin", "PROCESSING");
    h.server.handle("GET", documentPath, [&](const RecordedRequest &) { return ok(stored); });
    h.server.queue("GET", "/api/platform-memberships/current", ok(memberships("owner")));
    ReviewPage page(h);
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Analiz ediliyor"); })) << view.html().toStdString();
    EXPECT_TRUE(view.hasText("Belgeniz yüklendi. Analiz arka planda devam ediyor; uzun belgeler birkaç dakika "
                             "sürebilir. Bu sayfaya yeniden geldiğinizde güncel sonucu görebilirsiniz."));
    // The source text is read-only while analysis runs.
    EXPECT_TRUE(view.get(ui::byId("review-source-text")).hasAttribute("readonly"));
    // Only the first read has happened so far.
    EXPECT_EQ(h.server.count(documentPath), 1);
    // The next read returns a READY document.
    stored = document(1, kHash1, "Metin");
    h.server.queue("GET", "/api/norvak/snapshot", ok(QJsonObject{}));
    // Advancing 1500 ms has to bring the next poll.
    view.advance(1500);
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Mahkeme davayı kabul etti. (v1)"); }))
        << view.html().toStdString();
    EXPECT_EQ(h.server.count(documentPath), 2);
    // Ready: no more reads.
    view.advance(6000);
    view.settle();
    // Once the document is READY, 6000 more milliseconds bring no further reads.
    EXPECT_EQ(h.server.count(documentPath), 2);
}

TEST(DocumentReview, RevisionChatSendsValidInstructionsOnceAndStopsWhenCreditsRunOut)
{
    RecordsHarness h;
    const QString revisePath = "/api/norvak/documents/41/summary-revisions";
    QJsonObject stored = document(2, kHash1, "Metin");
    Answer reviseAnswer;
    h.server.handle("GET", "/api/norvak/documents/41", [&](const RecordedRequest &) { return ok(stored); });
    h.server.handle("POST", revisePath, [&](const RecordedRequest &) { return reviseAnswer; });
    h.server.queue("GET", "/api/platform-memberships/current", ok(memberships("owner")));
    h.server.queue("GET", "/api/norvak/snapshot", ok(QJsonObject{}));
    ReviewPage page(h);
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byId("review-revise")); })) << view.html().toStdString();
    view.click(ui::byId("review-revise"));
    // The revision panel shows the current draft version, 2.
    ASSERT_TRUE(view.hasText("Taslak v2"));

    // One character: neither the button nor Ctrl+Enter sends it.
    view.setValue(ui::byId("review-instruction"), "a");
    EXPECT_TRUE(view.get(ui::byId("review-send-revision")).hasAttribute("disabled"));
    // Enter with the extra flag set: the Ctrl+Enter the comment above refers to.
    view.press(ui::byId("review-instruction"), "Enter", true);
    view.settle();
    EXPECT_EQ(h.server.count(revisePath), 0);

    // The revision answer returns version 3 with new summary text.
    QJsonObject revised = document(3, kHash2, "Metin 2");
    revised.insert("summaryText", "Yeni taslak metni.");
    reviseAnswer = ok(QJsonObject{{"document", revised}, {"credit", QJsonObject{}}});
    // Clicking a suggestion fills the instruction with its text.
    view.click(ui::byText("Hangi dava olduğunu daha açık belirt."));
    view.press(ui::byId("review-instruction"), "Enter", true);
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Özet taslağı · v3") && h.server.count(revisePath) == 1; }))
        << view.html().toStdString();
    const RecordedRequest sent = h.server.requestsTo(revisePath).first();
    // The request carries the instruction and the version it revises, which is 2.
    EXPECT_EQ(QJsonDocument::fromJson(sent.body).object(),
              (QJsonObject{{"instruction", "Hangi dava olduğunu daha açık belirt."}, {"expectedSummaryVersion", 2}}));
    // Header names are compared in lower case, so the key is found whatever case it was sent in.
    QByteArray key;
    for (const auto &[name, value] : sent.headers)
        if (name.toLower() == "idempotency-key")
            key = value;
    EXPECT_TRUE(key.startsWith("norvak-summary-revision-")) << key.toStdString();
    EXPECT_TRUE(view.hasText("Özet taslağı · v3"));
    EXPECT_TRUE(view.hasText("Yeni özet taslağı oluşturuldu. Göndermeden önce son halini kontrol edip onaylayın."));
    // A successful send clears the instruction.
    EXPECT_EQ(view.valueOf(ui::byId("review-instruction")), "");

    // The office's credits are used up: no more revisions for this visit.
    reviseAnswer = Answer::json(402, {{"success", false}, {"message", "Kredi yetersiz"}});
    view.setValue(ui::byId("review-instruction"), "Daha kısa yaz.");
    view.click(ui::byId("review-send-revision"));
    // The instruction box is removed; the suggestions go with it.
    ASSERT_TRUE(view.waitFor([&] { return !view.has(ui::byId("review-instruction")); })) << view.html().toStdString();
    EXPECT_TRUE(view.hasText("Özetleme kredisi kalmadı"));
    EXPECT_FALSE(view.has(ui::byText("Daha samimi ve doğal yaz.")));
    // The refused request still counts, so there are two in total.
    EXPECT_EQ(h.server.count(revisePath), 2);
}

TEST(DocumentReview, ASummaryOfTypedTextIsClearedByEditingAndTheSameInputsAreNotSummarisedTwice)
{
    RecordsHarness h;
    const QString summariesPath = "/api/norvak/summaries";
    // A document with empty extracted text and no summary fields, so the summary has to come from
    // typed text.
    QJsonObject stored{{"id", 41}, {"fileName", "dilekce.pdf"}, {"analysisStatus", "READY"}, {"extractedText", ""}};
    h.server.handle("GET", "/api/norvak/documents/41", [&](const RecordedRequest &) { return ok(stored); });
    h.server.queue("GET", "/api/platform-memberships/current", ok(memberships("owner")));
    h.server.queue("POST", summariesPath, ok(QJsonObject{{"summaryText", "  Kısa özet.  "}, {"replayed", false}}));
    ReviewPage page(h);
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byRole("heading", "dilekce.pdf")); }))
        << view.html().toStdString();
    EXPECT_TRUE(view.get(ui::byId("review-create")).hasAttribute("disabled")); // no source text yet
    // The source label defaults to the file name.
    EXPECT_EQ(view.valueOf(ui::byId("review-source-label")), "dilekce.pdf");
    view.setValue(ui::byId("review-source-text"), "Davacı vekilinin talebi kabul edildi.");
    view.click(ui::byId("review-create"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Oluşturulan özet"); })) << view.html().toStdString();
    EXPECT_TRUE(view.hasText("Kısa özet."));
    // Once a summary exists, the create button is hidden.
    EXPECT_FALSE(view.has(ui::byId("review-create")));
    const RecordedRequest sent = h.server.requestsTo(summariesPath).first();
    EXPECT_EQ(QJsonDocument::fromJson(sent.body).object(),
              (QJsonObject{{"sourceText", "Davacı vekilinin talebi kabul edildi."}, {"sourceLabel", "dilekce.pdf"}}))
        << sent.body.toStdString();

    // A new text: the summary goes, the button comes back for it.
    view.setValue(ui::byId("review-source-text"), "Davacı vekilinin talebi reddedildi.");
    // Editing the text removes the summary that belonged to the old text.
    EXPECT_FALSE(view.hasText("Kısa özet."));
    ASSERT_TRUE(view.has(ui::byId("review-create")));
    EXPECT_FALSE(view.get(ui::byId("review-create")).hasAttribute("disabled"));
    // Back to the text already summarised here: not sent again.
    view.setValue(ui::byId("review-source-text"), "Davacı vekilinin talebi kabul edildi.");
    // Typing back the text already summarised disables the button, so the same inputs are not sent
    // twice.
    EXPECT_TRUE(view.get(ui::byId("review-create")).hasAttribute("disabled"));
    EXPECT_EQ(h.server.count(summariesPath), 1);
}
