// The approved-knowledge page against a scripted service that keeps translations the way the
// service does: scope, linked translations from the address, generation with its poll, review,
// approval, preparing the notification, the source-changed reset and the approver-only actions.
#include "approvals/screens_harness.h"

#include "app/notifications/knowledge/knowledge_screen.h"
#include "app/notifications/knowledge/knowledge_service.h"

#include <QUrlQuery>

using namespace norvak;
using namespace norvak::notifications;
using namespace norvak::test;

namespace {

// The tests change this source on the service side, by adding text or by turning "10.00" into
// "10.01", to make a source conflict.
const QString kSource = QStringLiteral("Sayın Ayşe Hanım,\nduruşmanız 12 Mart'ta saat 10.00'da.");

// The service's side of approved knowledge: one current source, translations by id.
struct KnowledgeService_ {
    // The ids are JSON numbers, as the service sends them. The hashes kHashA and kHashB are what
    // the page must send back as the expected source.
    QJsonObject knowledge{{"organizationId", 7},
                          {"caseId", 21},
                          {"clientId", 11},
                          {"notificationEventId", 31},
                          {"title", "Duruşma tarihi"},
                          {"bodyText", kSource},
                          {"approvedByUserId", 5},
                          {"approvedAt", "2026-12-01T09:00:00Z"},
                          {"approvalContentHash", kHashA},
                          {"requestHash", kHashB}};
    // Translations are kept by their id "tr-N", where N comes from `made`.
    QHash<QString, QJsonObject> translations;
    // A repeated idempotency key gets back the translation it made the first time, instead of a
    // new one.
    QHash<QString, QString> byKey; // idempotency key → translation id
    int made = 0;
    // This is the status new translations start in. GENERATING has no text, so the page has to
    // poll; tests set DRAFT to skip straight to review.
    QString generateStatus = QStringLiteral("GENERATING");
    int prepareCalls = 0;
    // Maps each prepare key to the event id it produced, so a repeated key returns the same event.
    QHash<QString, QString> eventsByKey;
    QString prepareStatus = QStringLiteral("PENDING_APPROVAL");

    // Creates and stores a translation bound to the current source fields, so it matches until the
    // source changes. Its hash is 64 copies of the digit made % 10; for example, the third one is
    // "333…".
    QJsonObject translation(const QString &language, int revision, const QString &status)
    {
        const QString id = QStringLiteral("tr-%1").arg(++made);
        QJsonObject t{{"id", id},
                      {"organizationId", 7},
                      {"caseId", 21},
                      {"clientId", 11},
                      {"notificationEventId", knowledge.value("notificationEventId")},
                      {"sourceApprovalContentHash", knowledge.value("approvalContentHash")},
                      {"sourceRequestHash", knowledge.value("requestHash")},
                      {"sourceText", knowledge.value("bodyText")},
                      {"targetLanguage", language},
                      {"status", status},
                      {"translatedText",
                       status == "GENERATING" ? QJsonValue() : QJsonValue("[Simülasyon] Your hearing is on 12 March.")},
                      {"translationHash", QString(64, QChar(u'0' + made % 10))},
                      {"revision", revision}};
        translations.insert(id, t);
        return t;
    }
};

Answer conflict()
{
    return Answer::envelope(409, false, QStringLiteral("Kaynak değişti."));
}

// Holds the whole page. The member order matters: `h` comes before `knowledgeApi`, which is built
// from `*h.api`, and `screen` comes before `view`, as noted below.
struct KnowledgePage {
    explicit KnowledgePage(const QString &address, const QString &role = QStringLiteral("owner"),
                           QStringList permissions = {QStringLiteral("*")})
        : h(role), knowledgeApi(*h.api), view([this] { return screen ? screen->render() : ui::fragment(); }, &h.timers)
    {
        h.permissions = std::move(permissions);
        // Case 21 has two clients, while case 22 has none, which leads to the "no linked client"
        // message.
        h.server.handle("GET", "/api/norvak/cases", [](const RecordedRequest &) {
            return recordsPage(
                QJsonArray{QJsonObject{{"id", 21},
                                       {"number", "2026/41 Esas"},
                                       {"court", "İstanbul 3. İş Mahkemesi"},
                                       {"clients", QJsonArray{QJsonObject{{"id", 11}, {"name", "Ayşe Yılmaz"}},
                                                              QJsonObject{{"id", 12}, {"name", "Mehmet Kaya"}}}}},
                           QJsonObject{{"id", 22}, {"number", "2026/50 Esas"}, {"clients", QJsonArray{}}}});
        });
        // Only client 11 has approved knowledge; any other client gets null back.
        h.server.handle("GET", "/api/norvak/approved-knowledge", [this](const RecordedRequest &r) {
            const QUrlQuery q(r.target.section(u'?', 1));
            if (q.queryItemValue("clientId") != "11")
                return ok(QJsonValue::Null);
            return ok(fake.knowledge);
        });
        // If the expected hash differs from the current source, the answer is 409. If the key has
        // been seen before, the same translation comes back. Otherwise a new translation is made
        // with the requested language and revision.
        h.server.handle("POST", "/api/norvak/approved-translations", [this](const RecordedRequest &r) {
            const QJsonObject body = bodyOf(r);
            if (body.value("expectedApprovalContentHash").toString() !=
                fake.knowledge.value("approvalContentHash").toString())
                return conflict();
            const QString key = body.value("idempotencyKey").toString();
            if (fake.byKey.contains(key))
                return ok(fake.translations.value(fake.byKey.value(key)));
            const QJsonObject t = fake.translation(body.value("targetLanguage").toString(),
                                                   body.value("revision").toInt(), fake.generateStatus);
            fake.byKey.insert(key, t.value("id").toString());
            return ok(t);
        });
        // Handlers are registered for tr-1 to tr-6 only, so a test has to create at most six
        // translations.
        for (int i = 1; i <= 6; ++i) {
            const QString id = QStringLiteral("tr-%1").arg(i);
            // A translation that has been removed answers 404, which the failed-poll test uses.
            h.server.handle("GET", "/api/norvak/approved-translations/" + id, [this, id](const RecordedRequest &) {
                if (!fake.translations.contains(id))
                    return Answer::envelope(404, false, QStringLiteral("Çeviri bulunamadı."));
                return ok(fake.translations.value(id));
            });
            // Approval is refused if either the source hash or the translation hash is stale.
            // Otherwise the translation becomes APPROVED with the reviewed text and hash kHashC.
            h.server.handle("POST", "/api/norvak/approved-translations/" + id + "/approve",
                            [this, id](const RecordedRequest &r) {
                                QJsonObject t = fake.translations.value(id);
                                const QJsonObject body = bodyOf(r);
                                if (body.value("expectedSourceApprovalContentHash").toString() !=
                                        fake.knowledge.value("approvalContentHash").toString() ||
                                    body.value("expectedTranslationHash") != t.value("translationHash"))
                                    return conflict();
                                t.insert("status", "APPROVED");
                                t.insert("translatedText", body.value("reviewedText"));
                                t.insert("translationHash", kHashC);
                                t.insert("approvedByUserId", 5);
                                t.insert("approvedAt", "2026-12-02T10:00:00Z");
                                fake.translations.insert(id, t);
                                return ok(t);
                            });
            // The event id is 90 plus the number of keys seen before, so the first key gets 90,
            // and a repeated key keeps its event.
            h.server.handle("POST", "/api/norvak/approved-translations/" + id + "/prepare-notification",
                            [this](const RecordedRequest &r) {
                                ++fake.prepareCalls;
                                const QString key = QString::fromUtf8(r.header("Idempotency-Key"));
                                if (!fake.eventsByKey.contains(key))
                                    fake.eventsByKey.insert(key, QString::number(90 + fake.eventsByKey.size()));
                                return ok(QJsonObject{{"event", QJsonObject{{"id", fake.eventsByKey.value(key).toInt()},
                                                                            {"status", fake.prepareStatus}}}});
                            });
        }
        // The screen is built from the address after every handler exists, and the first loads are
        // then allowed to finish.
        screen = makeKnowledgeScreen(context(), ui::Location::parse(address));
        view.view().invalidate();
        settleNetwork();
    }

    KnowledgeContext context()
    {
        KnowledgeContext ctx;
        ctx.base = h.context(view.view());
        ctx.knowledge = &knowledgeApi;
        return ctx;
    }

    // Lets requests reach the scripted service and their answers come back.
    void settleNetwork()
    {
        view.waitFor([this] {
            return !view.hasText("Dosyalar yükleniyor…") && !view.hasText("Yetki kontrol ediliyor…") &&
                   !view.hasText("Güncel onaylı Türkçe bilgi doğrulanıyor…") &&
                   !view.hasText("Kayıtlı çeviri doğrulanıyor…") && !running();
        });
    }
    bool running()
    {
        for (const char *label :
             {"Çeviri hazırlanıyor…", "Onay kaydediliyor…", "Revize ediliyor…", "Bildirim hazırlanıyor…"})
            if (view.has(ui::byRole("button", label)))
                return true;
        return false;
    }
    bool disabled(const QString &button) { return view.get(ui::byRole("button", button)).hasAttribute("disabled"); }
    void click(const QString &button)
    {
        view.click(ui::byRole("button", button));
        settleNetwork();
    }
    // Gives the last address the screen replaced, or an empty string if it has not replaced one
    // yet.
    QString lastAddress() const { return h.replaced.isEmpty() ? QString() : h.replaced.last(); }

    ScreensHarness h;
    KnowledgeService_ fake;
    KnowledgeService knowledgeApi;
    std::unique_ptr<ui::Screen> screen; // before the view, which renders it at once
    ui::TestView view;
};

const QString kScoped = QStringLiteral("/app/approved-knowledge?tab=translation&caseId=21&clientId=11");

} // namespace

TEST(KnowledgePage, ShowsTheApprovedSourceOfTheChosenCaseAndClient)
{
    KnowledgePage p(QStringLiteral("/app/approved-knowledge"));
    EXPECT_TRUE(p.view.hasText("Dosya ve müvekkil seçin"));
    // Choosing a case or client writes the choice into the address by replacing it, one query item
    // at a time.
    p.view.change(ui::byLabel("Dosya"), "21");
    EXPECT_EQ(p.lastAddress(), "/app/approved-knowledge?caseId=21");
    p.view.change(ui::byLabel("Müvekkil"), "11");
    p.settleNetwork();
    EXPECT_EQ(p.lastAddress(), "/app/approved-knowledge?caseId=21&clientId=11");
    EXPECT_TRUE(p.view.hasText("Duruşma tarihi"));
    EXPECT_TRUE(p.view.hasText("2026/41 Esas · İstanbul 3. İş Mahkemesi · Ayşe Yılmaz"));
    EXPECT_TRUE(p.view.hasText(kHashA));
    dumpPage(p.view, "knowledge-source");
    // The Turkish source reads left to right whatever the translation's language.
    EXPECT_TRUE(p.view.html().contains(QStringLiteral("lang=\"tr\" dir=\"ltr\""))) << p.view.html().toStdString();

    // Another client of the case has nothing approved; a case without clients says so.
    p.view.change(ui::byLabel("Müvekkil"), "12");
    // Client 12 gets null back from the service, so the page shows that no approved knowledge
    // exists.
    p.settleNetwork();
    EXPECT_TRUE(p.view.hasText("Güncel onaylı bilgi yok"));
    p.view.change(ui::byLabel("Dosya"), "22");
    EXPECT_TRUE(p.view.hasText("Dosyada bağlı müvekkil bulunmuyor. Önce dosyanın müvekkil bağlantısını tamamlayın."));
}

TEST(KnowledgePage, GeneratesReviewsApprovesAndPreparesOnce)
{
    KnowledgePage p(kScoped);
    // Generating stays disabled until the Turkish source is confirmed by ticking the box below.
    EXPECT_TRUE(p.disabled("Çeviri taslağı üret")) << "the source must be confirmed first";
    dumpPage(p.view, "knowledge-translation");
    p.view.toggle(ui::byLabel("Onaylı bilgi sekmesindeki kaynak metnin Türkçe olduğunu doğruladım."));
    p.click("Çeviri taslağı üret");

    const auto generated = p.h.server.requestsTo("/api/norvak/approved-translations");
    ASSERT_EQ(generated.size(), 1);
    const QJsonObject body = bodyOf(generated.first());
    EXPECT_EQ(body.value("sourceLanguage"), "tr-TR");
    EXPECT_EQ(body.value("targetLanguage"), "en-US");
    EXPECT_EQ(body.value("revision"), 1);
    EXPECT_EQ(body.value("caseId"), 21);
    EXPECT_EQ(body.value("expectedApprovalContentHash"), kHashA);
    // The generation key is a 36-character UUID, and the request carries the source's hash so a
    // stale source is refused.
    EXPECT_EQ(body.value("idempotencyKey").toString().size(), 36);
    EXPECT_TRUE(p.view.hasText("Çeviri hazırlanıyor; kaynak onayı korunuyor…"));

    // Still generating at the first look; ready at the second.
    const QString path = QStringLiteral("/api/norvak/approved-translations/tr-1");
    // The clock moves in 100 ms steps until the first status read. Larger jumps would also fire
    // the request timeouts, which run on the same clock.
    ASSERT_TRUE(p.view.waitFor([&] {
        p.view.advance(100); // small steps: the request time-outs run on the same clock
        return p.h.server.count(path) == 1;
    }));
    EXPECT_TRUE(p.view.hasText("Çeviri hazırlanıyor; kaynak onayı korunuyor…"));
    // This stands in for the service finishing: the stored translation turns into a draft with
    // text before the next poll.
    QJsonObject t = p.fake.translations.value("tr-1");
    t.insert("status", "DRAFT");
    t.insert("translatedText", "[Simülasyon] Your hearing is on 12 March.");
    p.fake.translations.insert("tr-1", t);
    ASSERT_TRUE(p.view.waitFor([&] {
        p.view.advance(100); // small steps: the request time-outs run on the same clock
        return p.view.hasText("Avukat incelemesi");
    })) << p.h.server.count(path)
        << " " << p.h.timers.pending() << p.view.html().toStdString();
    EXPECT_TRUE(p.view.hasText("Revizyon 1 · Çeviriyi Türkçe kaynakla karşılaştırın ve gerekirse düzeltin."));
    // Six more seconds bring no third read, which shows that polling stopped once the draft
    // arrived.
    p.view.advance(6000);
    EXPECT_EQ(p.h.server.count(path), 2) << "the poll ends with the draft";

    // Editing clears the review confirmation; the edited text is what gets approved.
    p.view.toggle(ui::byLabel("Çeviriyi Türkçe kaynakla karşılaştırdım ve yukarıdaki son metni onaylıyorum."));
    EXPECT_FALSE(p.disabled("Çeviriyi avukat olarak onayla"));
    // Editing the text clears the review tick, so approval is disabled again until the box is
    // ticked anew.
    p.view.setValue(ui::byLabel("Çeviri metni — inceleyin ve gerekirse düzeltin"),
                    "  Your hearing is on 12 March at 10:00. ");
    EXPECT_TRUE(p.disabled("Çeviriyi avukat olarak onayla"));
    p.view.toggle(ui::byLabel("Çeviriyi Türkçe kaynakla karşılaştırdım ve yukarıdaki son metni onaylıyorum."));
    dumpPage(p.view, "knowledge-review-english");
    p.click("Çeviriyi avukat olarak onayla");
    const QJsonObject approval =
        bodyOf(p.h.server.requestsTo("/api/norvak/approved-translations/tr-1/approve").first());
    // The approved text is the edited text with its surrounding spaces trimmed.
    EXPECT_EQ(approval.value("reviewedText"), "Your hearing is on 12 March at 10:00.");
    EXPECT_EQ(approval.value("expectedSourceApprovalContentHash"), kHashA);
    EXPECT_TRUE(p.view.hasText("Avukat onaylı çeviri"));
    EXPECT_TRUE(p.view.has(ui::byLabel("Onaylanan çeviri")));

    // Channels go in the order they were ticked. The service answers a state the page cannot use
    // first; the channels stay editable, and the next click repeats with the same key.
    EXPECT_TRUE(p.disabled("Son onay için bildirim hazırla"));
    p.view.toggle(ui::byLabel("SMS"));
    p.view.toggle(ui::byLabel("E-posta"));
    // A DRAFT answer is a state the page cannot use. It shows an error and leaves the channels
    // editable so the user can try again.
    p.fake.prepareStatus = "DRAFT";
    p.click("Son onay için bildirim hazırla");
    EXPECT_TRUE(
        p.view.hasText("Bildirim onay bekleyen durumda değil. Bilgilendirmeler ekranından kaydı kontrol edin."));
    EXPECT_FALSE(p.view.get(ui::byLabel("SMS")).hasAttribute("disabled"));
    p.fake.prepareStatus = "PENDING_APPROVAL";
    p.click("Son onay için bildirim hazırla");

    const auto prepares = p.h.server.requestsTo("/api/norvak/approved-translations/tr-1/prepare-notification");
    ASSERT_EQ(prepares.size(), 2);
    // Both attempts carry the same key, so the service keeps a single event for them.
    const QByteArray key = prepares[0].header("Idempotency-Key");
    EXPECT_TRUE(key.startsWith("norvak-approved-translation-notification-")) << key.toStdString();
    EXPECT_EQ(prepares[1].header("Idempotency-Key"), key);
    // The channels follow the tick order, SMS then e-mail. The expected hash is kHashC, the one
    // the approval returned.
    EXPECT_EQ(bodyOf(prepares[1]).value("channels").toArray(), (QJsonArray{"SMS", "EMAIL"}));
    EXPECT_EQ(bodyOf(prepares[1]).value("expectedTranslationHash"), kHashC);
    EXPECT_EQ(p.fake.eventsByKey.size(), 1) << "one notification for the translation";
    EXPECT_TRUE(p.view.hasText(
        "Çeviri onayı kaydedildi. Gönderim için alıcıları ve her kanalın son metnini ayrıca inceleyin."));
    // Once the notification is prepared, the channel boxes are locked.
    EXPECT_TRUE(p.view.get(ui::byLabel("SMS")).hasAttribute("disabled"));
    dumpPage(p.view, "knowledge-prepared");
    p.view.click(ui::byRole("link", "Bildirim ve alıcıları incele"));
    // Event 90 is the first id the scripted prepare hands out.
    EXPECT_EQ(p.h.navigated.last(), "/app/communications/90?by=event");
}

TEST(KnowledgePage, AnyConflictStartsTheReviewAgainWithoutTheTranslation)
{
    KnowledgePage p(kScoped);
    // Starting in DRAFT lets the review appear without polling.
    p.fake.generateStatus = "DRAFT";
    p.view.toggle(ui::byLabel("Onaylı bilgi sekmesindeki kaynak metnin Türkçe olduğunu doğruladım."));
    p.click("Çeviri taslağı üret");
    ASSERT_TRUE(p.view.hasText("Avukat incelemesi"));

    // Another lawyer approves a new Turkish text meanwhile: the approval is refused.
    p.fake.knowledge.insert("approvalContentHash", QString(64, u'd'));
    p.fake.knowledge.insert("bodyText", kSource + " Yeni bilgi.");
    p.view.toggle(ui::byLabel("Çeviriyi Türkçe kaynakla karşılaştırdım ve yukarıdaki son metni onaylıyorum."));
    p.click("Çeviriyi avukat olarak onayla");

    EXPECT_TRUE(p.view.hasText("Kaynak değişti"));
    EXPECT_TRUE(p.view.hasText("İncelemeyi yenileyin"));
    EXPECT_FALSE(p.view.hasText("Avukat incelemesi"));
    // The source is read twice: once on load and once after the conflict.
    EXPECT_EQ(p.h.server.count("/api/norvak/approved-knowledge"), 2) << "the source is read again";
    // The reset clears the source confirmation and removes translationId from the address. The
    // source tab then shows the new text.
    EXPECT_FALSE(p.view.get(ui::byLabel("Onaylı bilgi sekmesindeki kaynak metnin Türkçe olduğunu doğruladım."))
                     .hasAttribute("checked"));
    EXPECT_FALSE(p.lastAddress().contains("translationId"));
    p.view.click(ui::byRole("tab", "Onaylı bilgi"));
    EXPECT_TRUE(p.view.hasText("10.00'da. Yeni bilgi."));
}

TEST(KnowledgePage, ALinkedTranslationOfAnOlderSourceIsDropped)
{
    KnowledgePage p(QStringLiteral("/app/approved-knowledge"));
    p.fake.generateStatus = "DRAFT";
    // The first translation is made against the current source, then its source text is changed so
    // it points to an older source.
    p.fake.translation("en-US", 1, "DRAFT");
    QJsonObject stale = p.fake.translations.value("tr-1");
    stale.insert("sourceText", QString(kSource).replace("10.00", "10.01"));
    p.fake.translations.insert("tr-1", stale);

    // A new screen is built with a translationId in the address, the same as following a link.
    p.screen = makeKnowledgeScreen(p.context(), ui::Location::parse(kScoped + "&translationId=tr-1"));
    p.view.view().invalidate();
    p.settleNetwork();
    // The linked translation is read once, found not to match, and dropped. The address is
    // rewritten without translationId and no review is shown.
    EXPECT_EQ(p.h.server.count("/api/norvak/approved-translations/tr-1"), 1);
    EXPECT_TRUE(p.view.hasText("Kaynak değişti"));
    EXPECT_EQ(p.lastAddress(), "/app/approved-knowledge?tab=translation&caseId=21&clientId=11");
    EXPECT_FALSE(p.view.hasText("Avukat incelemesi"));

    // A matching linked translation is taken with its language; the language is then fixed.
    p.fake.translation("ar-SA", 1, "DRAFT");
    QJsonObject arabic = p.fake.translations.value("tr-2");
    arabic.insert("translatedText", "جلستك في 12 مارس.");
    p.fake.translations.insert("tr-2", arabic);
    p.screen = makeKnowledgeScreen(p.context(), ui::Location::parse(kScoped + "&translationId=tr-2"));
    p.view.view().invalidate();
    p.settleNetwork();
    EXPECT_TRUE(p.view.hasText("Kayıtlı çeviri, doğrulanmış Türkçe kaynak sürümüne bağlıdır."));
    EXPECT_TRUE(p.view.get(ui::byLabel("Hedef dil")).hasAttribute("disabled"));
    const ui::Node &box = p.view.get(ui::byLabel("Çeviri metni — inceleyin ve gerekirse düzeltin"));
    // The Arabic text box is right-to-left and marked "ar".
    EXPECT_EQ(box.attribute("dir"), "rtl");
    EXPECT_EQ(box.attribute("lang"), "ar");
    dumpPage(p.view, "knowledge-review-arabic");

    // An id that could leave its path segment never reaches a request.
    p.h.server.clearRecord();
    // This id carries an encoded slash. No request to the translations path may result, and the
    // page falls back to offering generation.
    p.screen = makeKnowledgeScreen(p.context(), ui::Location::parse(kScoped + "&translationId=..%2Fx"));
    p.view.view().invalidate();
    p.settleNetwork();
    for (const RecordedRequest &r : p.h.server.requests())
        EXPECT_FALSE(r.path().startsWith("/api/norvak/approved-translations")) << r.target.toStdString();
    EXPECT_TRUE(p.view.has(ui::byRole("button", "Çeviri taslağı üret")));
}

TEST(KnowledgePage, AnotherLanguageStartsAtRevisionOneWithItsOwnKey)
{
    KnowledgePage p(kScoped);
    p.fake.generateStatus = "DRAFT";
    p.view.toggle(ui::byLabel("Onaylı bilgi sekmesindeki kaynak metnin Türkçe olduğunu doğruladım."));
    p.click("Çeviri taslağı üret");
    ASSERT_TRUE(p.view.hasText("Avukat incelemesi"));

    // Changing the language drops the draft. The next generation starts at revision 1 with a new
    // key, because the key depends on the language.
    p.view.change(ui::byLabel("Hedef dil"), "de-DE");
    EXPECT_FALSE(p.view.hasText("Avukat incelemesi")) << "the draft of the other language is dropped";
    p.click("Çeviri taslağı üret");
    const auto generated = p.h.server.requestsTo("/api/norvak/approved-translations");
    ASSERT_EQ(generated.size(), 2);
    EXPECT_EQ(bodyOf(generated[1]).value("targetLanguage"), "de-DE");
    EXPECT_EQ(bodyOf(generated[1]).value("revision"), 1);
    EXPECT_NE(bodyOf(generated[1]).value("idempotencyKey"), bodyOf(generated[0]).value("idempotencyKey"));
    EXPECT_TRUE(p.view.hasText("Avukat incelemesi"));
}

TEST(KnowledgePage, RevisionNeedsAnInstructionAndStopsAtTheLimit)
{
    KnowledgePage p(kScoped);
    p.fake.generateStatus = "DRAFT";
    p.view.toggle(ui::byLabel("Onaylı bilgi sekmesindeki kaynak metnin Türkçe olduğunu doğruladım."));
    p.click("Çeviri taslağı üret");
    p.click("Revize et");
    // An instruction that trims to a single character leaves the revise button disabled.
    p.view.setValue(ui::byLabel("AI revizyon talimatı"), "  a ");
    EXPECT_TRUE(p.disabled("AI ile revize et"));
    p.view.setValue(ui::byLabel("AI revizyon talimatı"), "Daha sade yaz");
    // Approval stays disabled while the revision editor is open.
    EXPECT_TRUE(p.disabled("Çeviriyi avukat olarak onayla")) << "not while the editor is open";
    p.click("AI ile revize et");
    const auto generated = p.h.server.requestsTo("/api/norvak/approved-translations");
    ASSERT_EQ(generated.size(), 2);
    const QJsonObject revision = bodyOf(generated[1]);
    // A revision is sent as revision 2, and its revisionRequest carries the source translation's
    // id and the trimmed instruction.
    EXPECT_EQ(revision.value("revision"), 2);
    EXPECT_EQ(revision.value("revisionRequest").toObject().value("translationId"), "tr-1");
    EXPECT_EQ(revision.value("revisionRequest").toObject().value("instruction"), "Daha sade yaz");
    EXPECT_TRUE(p.view.hasText("Revizyon 2 · Çeviriyi Türkçe kaynakla karşılaştırın ve gerekirse düzeltin."));

    // At revision 20 neither a revision nor a new attempt is offered.
    for (const QString &status : {QStringLiteral("DRAFT"), QStringLiteral("FAILED")}) {
        p.fake.translation("en-US", 20, status);
        const QString id = QStringLiteral("tr-%1").arg(p.fake.made);
        p.screen = makeKnowledgeScreen(p.context(), ui::Location::parse(kScoped + "&translationId=" + id));
        p.view.view().invalidate();
        p.settleNetwork();
        ASSERT_TRUE(p.view.hasText(status == "DRAFT"
                                       ? "Revizyon 20 · Çeviriyi Türkçe kaynakla karşılaştırın ve gerekirse düzeltin."
                                       : "Çeviri üretilemedi"));
        EXPECT_FALSE(p.view.has(ui::byRole("button", "Revize et")));
        EXPECT_FALSE(p.view.has(ui::byRole("button", "Yeni çeviri denemesi")));
    }
}

TEST(KnowledgePage, ALawyerWithoutTheApprovalRoleOnlyReads)
{
    // The "lawyer" role can see the page, but the confirmation, the language picker and generation
    // are all disabled.
    KnowledgePage p(kScoped, QStringLiteral("lawyer"));
    EXPECT_TRUE(p.view.hasText(
        "Çeviri üretmek ve incelemeyi tamamlamak için avukat rolü ve bilgilendirme onay yetkisi gerekir."));
    EXPECT_TRUE(p.view.get(ui::byLabel("Onaylı bilgi sekmesindeki kaynak metnin Türkçe olduğunu doğruladım."))
                    .hasAttribute("disabled"));
    EXPECT_TRUE(p.view.get(ui::byLabel("Hedef dil")).hasAttribute("disabled"));
    EXPECT_TRUE(p.disabled("Çeviri taslağı üret"));

    // An owner with only the case-read permission sees the access message, and no knowledge
    // request is ever made.
    KnowledgePage none(kScoped, QStringLiteral("owner"), {QStringLiteral("NORVAK_CASES_READ")});
    EXPECT_TRUE(none.view.hasText("Avukat erişimi gerekli"));
    EXPECT_EQ(none.h.server.count("/api/norvak/approved-knowledge"), 0);
}

TEST(KnowledgePage, AFailedStatusCheckStopsThePollUntilAskedAgain)
{
    KnowledgePage p(kScoped);
    p.view.toggle(ui::byLabel("Onaylı bilgi sekmesindeki kaynak metnin Türkçe olduğunu doğruladım."));
    p.click("Çeviri taslağı üret");
    ASSERT_TRUE(p.view.hasText("Çeviri hazırlanıyor; kaynak onayı korunuyor…"));

    // The translation is not found for a moment: the page says so and stops asking.
    const QJsonObject kept = p.fake.translations.take("tr-1");
    ASSERT_TRUE(p.view.waitFor([&] {
        p.view.advance(100); // small steps: the request time-outs run on the same clock
        return p.view.hasText("Çeviri durumu alınamadı. Durumu yeniden kontrol edin.");
    }));
    const int asked = p.h.server.count("/api/norvak/approved-translations/tr-1");
    // Ten more seconds bring no new reads, because polling stopped after the failure.
    p.view.advance(10000);
    EXPECT_EQ(p.h.server.count("/api/norvak/approved-translations/tr-1"), asked);

    QJsonObject done = kept;
    done.insert("status", "DRAFT");
    done.insert("translatedText", "Your hearing is on 12 March.");
    p.fake.translations.insert("tr-1", done);
    // The recheck button asks again and now finds the draft, whose text fills the review box.
    p.view.click(ui::byRole("button", "Çeviri durumunu yeniden kontrol et"));
    ASSERT_TRUE(p.view.waitFor([&] { return p.view.hasText("Avukat incelemesi"); }));
    EXPECT_EQ(p.view.valueOf(ui::byLabel("Çeviri metni — inceleyin ve gerekirse düzeltin")),
              "Your hearing is on 12 March.");
}
