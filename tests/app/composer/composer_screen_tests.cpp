// The composer page against the scriptable peer: the path of a manager who may not approve, the
// approver's draft, a lost answer repeated with its key, an edited text with a new key, the
// schedule rule and the approval right that cannot be verified.
#include "records/records_harness.h"

#include "app/core/format/istanbul_time.h"
#include "app/notifications/composer/composer_screen.h"
#include "core/qt_printers.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

using namespace norvak;
using namespace norvak::test;

namespace {

// Two distinct 64-character digests. The event answers carry kHashA as the request digest and
// kHashB as the content digest, so a later request can be checked for echoing them.
const QString kHashA = QString(64, u'a');
const QString kHashB = QString(64, u'b');
const QString kManualPath = "/api/norvak/notification-events/manual";
const QString kDraftPath = "/api/norvak/notification-events/draft";
const QString kPreviewPath = "/api/norvak/communications/preview";

// Wraps data in the service's success envelope with status 200.
Answer ok(const QJsonValue &data)
{
    return Answer::envelope(200, true, QStringLiteral("ok"), data);
}

// One active membership in organization 7, owned by user 5, the same id accessWith signs in with;
// only the role varies between tests.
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

// Two clients and one case. Client 1 (tr-TR) has an e-mail and a phone, client 2 (ru-RU) has only
// an e-mail, and case 4 belongs to client 1. The documents list is empty.
QJsonObject snapshot()
{
    return QJsonObject{{"clients", QJsonArray{QJsonObject{{"id", 1},
                                                          {"name", "Ayşe Yılmaz"},
                                                          {"email", "ayse@ornek.com"},
                                                          {"phone", "+905551112233"},
                                                          {"preferredLanguage", "tr-TR"}},
                                              QJsonObject{{"id", 2},
                                                          {"name", "Ivan Petrov"},
                                                          {"email", "ivan@ornek.com"},
                                                          {"preferredLanguage", "ru-RU"}}}},
                       {"cases", QJsonArray{QJsonObject{{"id", 4},
                                                        {"caseNumber", "2024/15 Esas"},
                                                        {"court", "İstanbul 3. Asliye Hukuk"},
                                                        {"clientIds", QJsonArray{1}}}}},
                       {"documents", QJsonArray{}}};
}

// SMS is switched off for Ayşe; every other switch and topic is on.
QJsonObject preferences(int clientId)
{
    // The same eligibility answer is built for any id, so SMS is unselectable for client 2 as
    // well. Its message is the text the tests wait for to know the preferences have arrived.
    return QJsonObject{{"clientId", clientId},
                       {"channelEligibility",
                        QJsonArray{QJsonObject{
                            {"channel", "SMS"}, {"selectable", false}, {"message", "Müvekkil SMS iznini kapattı."}}}}};
}

QJsonObject previewAnswer()
{
    // The body opens with a salutation line, so the derived title is the first sentence of the
    // second line, which the tests look for later. Length checks cover only e-mail and WhatsApp;
    // no SMS check is given.
    return QJsonObject{
        {"bodyText", "Sayın Ayşe Hanım,\nDavanız kabul edildi. Ayrıntıları yazılı olarak ileteceğiz."},
        {"sourceType", "MANUAL"},
        {"summarized", true},
        {"lengthChecks",
         QJsonArray{QJsonObject{{"channel", "EMAIL"}, {"length", 80}, {"maxLength", 20000}, {"withinLimit", true}},
                    QJsonObject{{"channel", "WHATSAPP"}, {"length", 80}, {"maxLength", 4096}, {"withinLimit", true}}}},
        {"channelEligibility", QJsonArray{}}};
}

QJsonObject eventAnswer(int id, const QString &status)
{
    // An event answer with the given id and status, queueAccepted false and metadata tying the
    // event to client 1.
    return QJsonObject{{"event", QJsonObject{{"id", id},
                                             {"status", status},
                                             {"title", "Davanız kabul edildi."},
                                             {"bodyText", "Metin"},
                                             {"requestHash", kHashA},
                                             {"approvalContentHash", kHashB},
                                             {"metadataJson", QJsonObject{{"clientId", 1}}}}},
                       {"deliveries", QJsonArray{}},
                       {"queueAccepted", false}};
}

// Builds a managing lawyer with user id 5 and exactly the given permission strings.
core::WorkspaceAccess accessWith(const QStringList &permissions)
{
    core::SignedInUser user;
    user.id = 5;
    user.access.permissions = permissions;
    return core::WorkspaceAccess(core::OfficeRole::ManagingLawyer, user);
}

// Send, update and read rights with no approval right. With this list the primary action submits
// for manager approval instead of saving a draft for the user's own approval.
const QStringList kManagerWithoutApproval{"NORVAK_COMMUNICATIONS_SEND", "NORVAK_COMMUNICATIONS_UPDATE",
                                          "NORVAK_COMMUNICATIONS_READ", "NORVAK_CLIENTS_READ", "NORVAK_CASES_READ"};

struct ComposerPage {
    // screen is declared before view, so it is still null while view is constructed; the render
    // callback returns an empty fragment until makeComposerScreen has assigned it.
    ComposerPage(RecordsHarness &h, const QStringList &permissions, const QString &location = "/app/communications/new")
        : view([this] { return screen ? screen->render() : ui::fragment(); }, &h.timers)
    {
        // The snapshot is replaced before the context is built and the screen is made, so the
        // clients and the case are in place from the start.
        h.snapshot.replace(snapshot());
        records::RecordsContext ctx = h.context(view.view());
        // Access is overridden so that each page decides rights from the given permission list.
        ctx.access = [permissions] { return accessWith(permissions); };
        screen = notifications::makeComposerScreen(ctx, ui::Location::parse(location));
        // invalidate and then settle make the first render happen before the test looks at the
        // page.
        view.view().invalidate();
        view.settle();
    }
    // Types into the client field and presses Enter to pick the match; the first test types in
    // lower case and still expects client 1 to be chosen.
    void chooseClient(const QString &text)
    {
        view.type(ui::byId("composer-client"), text);
        view.press(ui::byId("composer-client"), "Enter");
    }
    std::unique_ptr<ui::Screen> screen;
    ui::TestView view;
};

void servePreferences(RecordsHarness &h)
{
    // Queues one preferences answer for each of the two clients, whichever one is chosen.
    for (int id : {1, 2})
        h.server.queue("GET", QStringLiteral("/api/norvak/clients/%1/notification-preferences").arg(id),
                       ok(preferences(id)));
}

// Parses a JSON body; a body that is not JSON, such as the multipart preview, gives an empty
// object.
QJsonObject bodyOf(const RecordedRequest &r)
{
    return QJsonDocument::fromJson(r.body).object();
}

// A control counts as enabled only if it is present and not disabled, so a removed button reads as
// not enabled.
bool enabled(ui::TestView &view, const QString &id)
{
    return view.has(ui::byId(id)) && !view.get(ui::byId(id)).hasAttribute("disabled");
}

} // namespace

// A manager without the approval right previews, then submits while the first answer is dropped.
// The repeat must reuse the key and the body, and once the pending-approval result shows, the form
// does not submit again.
TEST(Composer, AManagerWithoutTheApprovalRightSubmitsOnceEvenAfterALostAnswer)
{
    RecordsHarness h;
    servePreferences(h);
    h.server.queue("POST", kPreviewPath, ok(previewAnswer()));
    h.server.queue("GET", "/api/norvak/settings/ai-style", ok(QJsonObject{{"tonePreset", "FORMAL"}}));
    ComposerPage page(h, kManagerWithoutApproval);
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.has(ui::byRole("tab", "Tekli bilgilendirme"))) << view.html().toStdString();
    // The lower-case name is expected to select client 1; the SMS eligibility message then shows
    // that her preferences were loaded.
    page.chooseClient("ayşe");
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Müvekkil SMS iznini kapattı."); }))
        << view.html().toStdString();
    // SMS is off for this client: shown with the service's text, disabled and not chosen.
    EXPECT_TRUE(view.get(ui::byId("composer-channels-sms")).hasAttribute("disabled"));
    // SMS is neither chosen nor selectable, while e-mail is chosen by default.
    EXPECT_FALSE(view.get(ui::byId("composer-channels-sms")).hasAttribute("checked"));
    EXPECT_TRUE(view.get(ui::byId("composer-channels-email")).hasAttribute("checked"));
    // The office style is shown, and only an approver may change it for this notification.
    ASSERT_TRUE(view.waitFor([&] {
        return view.hasText("Büronun kayıtlı AI üslubu kullanılır. Bu bilgilendirme için yalnız Büro Sahibi veya "
                            "Yönetici Avukat değiştirebilir.");
    })) << view.html().toStdString();
    // The formal tone control is disabled for this non-approver.
    EXPECT_TRUE(view.get(ui::byId("composer-style-tone-formal")).hasAttribute("disabled"));

    view.setValue(ui::byId("composer-body"), "Davanız kabul edildi, ayrıntıları yazacağız.");
    view.click(ui::byRole("button", "Önizlemeyi hazırla"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Gönderim başlığı: "); })) << view.html().toStdString();
    EXPECT_TRUE(view.hasText("Davanız kabul edildi."));
    EXPECT_TRUE(view.hasText("AI ile özetlendi"));
    // Exactly one preview request is expected, carrying a preview-prefixed key.
    ASSERT_EQ(h.server.count(kPreviewPath), 1);
    EXPECT_TRUE(
        h.server.requestsTo(kPreviewPath).at(0).header("Idempotency-Key").startsWith("norvak-communication-preview-"));
    // Only an approver may change the office style for one notification.
    EXPECT_FALSE(h.server.requestsTo(kPreviewPath).at(0).body.contains("stylePreset"));

    // The service stores the event but the answer never arrives.
    Answer lost;
    // drop makes the scripted server give no answer at all, as if the connection were lost after
    // the service stored the event.
    lost.drop = true;
    Answer manualAnswer = lost;
    // The handler returns manualAnswer by reference, so reassigning it later changes what the next
    // request receives without registering the handler again.
    h.server.handle("POST", kManualPath, [&](const RecordedRequest &) { return manualAnswer; });
    ASSERT_TRUE(enabled(view, "composer-primary"));
    EXPECT_EQ(view.get(ui::byId("composer-primary")).textContent(), "Yönetici onayına sun");
    view.click(ui::byId("composer-primary"));
    // Waits until at least one attempt was made and the button is usable again; more attempts may
    // have gone out, and lostAttempts records how many.
    ASSERT_TRUE(view.waitFor([&] { return h.server.count(kManualPath) >= 1 && enabled(view, "composer-primary"); }))
        << view.html().toStdString();
    const int lostAttempts = h.server.count(kManualPath);
    // No pending-approval result may appear while no answer has come back.
    EXPECT_FALSE(view.hasText("Bilgilendirme yönetici onayı bekliyor"));

    manualAnswer = ok(eventAnswer(31, "PENDING_APPROVAL"));
    view.click(ui::byId("composer-primary"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Bilgilendirme yönetici onayı bekliyor"); }))
        << view.html().toStdString();
    const auto sent = h.server.requestsTo(kManualPath);
    // At least one request more than before the second click.
    ASSERT_GT(int(sent.size()), lostAttempts);
    const QByteArray key = sent.at(0).header("Idempotency-Key");
    EXPECT_TRUE(key.startsWith("norvak-notification-"));
    // Every attempt, lost or answered, must carry the first key and an identical body, so the
    // service can treat them as one submission.
    for (const RecordedRequest &r : sent) {
        EXPECT_EQ(r.header("Idempotency-Key"), key);
        EXPECT_EQ(r.body, sent.at(0).body);
    }
    const QJsonObject body = bodyOf(sent.last());
    // Without another source the key names the notification, and stays the same on the repeat.
    EXPECT_EQ(body.value("sourceType").toString(), "MANUAL");
    EXPECT_EQ(body.value("sourceId").toString(), QString::fromUtf8(key));
    EXPECT_EQ(body.value("title").toString(), "Davanız kabul edildi.");
    // SMS is missing from both channels and recipients because it is unselectable for client 1.
    // Recipients come from the client card, and WhatsApp uses the phone number.
    EXPECT_EQ(body.value("channels").toArray(), (QJsonArray{"EMAIL", "WHATSAPP"}));
    EXPECT_EQ(body.value("recipients").toObject(),
              (QJsonObject{{"EMAIL", "ayse@ornek.com"}, {"WHATSAPP", "+905551112233"}}));
    // requireApproval is true because this user cannot approve.
    EXPECT_TRUE(body.value("requireApproval").toBool());
    EXPECT_TRUE(view.has(ui::byRole("link", "Yönetici inceleme kaydını aç")));
    // Focus is expected on the result region after the save.
    EXPECT_EQ(view.focusedId(), "composer-result");
    // A submitted notification is not sent again from this form.
    EXPECT_FALSE(enabled(view, "composer-primary"));
    // The non-approver path uses only the manual endpoint; no draft request is made.
    EXPECT_EQ(h.server.count(kDraftPath), 0);
}

// An owner with all rights saves a draft. After a 500, one extra character switches the length
// display to the changed-text line, and the next save must use a new key and the trimmed edited
// text.
TEST(Composer, AnEditedTextShowsTheChangedLineAndIsSavedUnderANewKey)
{
    RecordsHarness h;
    servePreferences(h);
    // The owner membership lets the form confirm the approval right, so the primary action becomes
    // the approver's review action.
    h.server.queue("GET", "/api/platform-memberships/current", ok(memberships("owner")));
    h.server.queue("GET", "/api/norvak/settings/ai-style", ok(QJsonObject{{"tonePreset", "BALANCED"}}));
    QJsonObject preview = previewAnswer();
    // This preview has only a WhatsApp length check, so exactly one per-channel line is shown.
    preview.insert(
        "lengthChecks",
        QJsonArray{QJsonObject{{"channel", "WHATSAPP"}, {"length", 80}, {"maxLength", 4096}, {"withinLimit", true}}});
    h.server.queue("POST", kPreviewPath, ok(preview));
    ComposerPage page(h, {"*"});
    ui::TestView &view = page.view;
    // The documents list cannot be read here: the form opens all the same, with a way to retry.
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Belgeler yüklenemedi"); })) << view.html().toStdString();
    EXPECT_TRUE(view.has(ui::byRole("button", "Belgeleri yeniden yükle")));
    page.chooseClient("Ayşe");
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Müvekkil SMS iznini kapattı."); }));
    view.setValue(ui::byId("composer-body"), "Dava kabul edildi.");
    view.click(ui::byRole("button", "Önizlemeyi hazırla"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("WhatsApp: 80 / 4.096 karakter"); }))
        << view.html().toStdString();
    ASSERT_TRUE(view.waitFor([&] { return enabled(view, "composer-primary"); })) << view.html().toStdString();
    EXPECT_EQ(view.get(ui::byId("composer-primary")).textContent(), "İçeriği incele");

    // The first answer is a 500; draftAnswer is read by reference on each request, so it can be
    // switched to success later.
    Answer draftAnswer = Answer::json(500, {{"success", false}, {"message", "internal"}});
    h.server.handle("POST", kDraftPath, [&](const RecordedRequest &) { return draftAnswer; });
    view.click(ui::byId("composer-primary"));
    // The failure is reported and the page stays usable for another attempt.
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Bilgilendirme onay için kaydedilemedi."); }))
        << view.html().toStdString();

    // One character more: the per-channel lines give way to the changed-text line.
    const QString edited = view.valueOf(ui::byId("composer-editable")) + "!";
    view.setValue(ui::byId("composer-editable"), edited);
    // The per-channel line disappears as soon as the text is edited, without a new preview.
    EXPECT_FALSE(view.hasText("WhatsApp: 80 / 4.096 karakter"));
    // The count in the line is the length of the edited text, whitespace included.
    EXPECT_TRUE(
        view.hasText(QStringLiteral("Metin değişti (%1 karakter). SMS parça sayısı önizleme yenilenince güncellenir.")
                         .arg(edited.size())));
    // The second draft request succeeds, and the approver's ready-for-review result appears.
    draftAnswer = ok(eventAnswer(32, "DRAFT"));
    view.click(ui::byId("composer-primary"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("İçerik onayınıza hazır"); })) << view.html().toStdString();
    const auto sent = h.server.requestsTo(kDraftPath);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_TRUE(sent.at(0).header("Idempotency-Key").startsWith("norvak-notification-draft-"));
    // The text changed between the two requests, so their keys must differ.
    EXPECT_NE(sent.at(1).header("Idempotency-Key"), sent.at(0).header("Idempotency-Key"));
    // The body sends the edited text trimmed, which is why the expectation trims it too.
    EXPECT_EQ(bodyOf(sent.at(1)).value("bodyText").toString(), edited.trimmed());
    EXPECT_EQ(h.server.count(kManualPath), 0);
}

// A schedule one minute before the harness clock must be rejected on the page, and no draft
// request may be sent.
TEST(Composer, AScheduleAMinutePastIsRefusedBeforeSending)
{
    RecordsHarness h;
    servePreferences(h);
    h.server.queue("GET", "/api/platform-memberships/current", ok(memberships("owner")));
    h.server.queue("POST", kPreviewPath, ok(previewAnswer()));
    ComposerPage page(h, {"*"});
    ui::TestView &view = page.view;
    page.chooseClient("Ayşe");
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Müvekkil SMS iznini kapattı."); }));
    view.setValue(ui::byId("composer-body"), "Dava kabul edildi.");
    view.click(ui::byRole("button", "Önizlemeyi hazırla"));
    ASSERT_TRUE(view.waitFor([&] { return enabled(view, "composer-primary"); })) << view.html().toStdString();
    // The time comes from the harness clock, not the wall clock, and is written as an
    // Istanbul-local input value for the schedule field.
    const QString past = core::toIstanbulInputValue(QDateTime::fromMSecsSinceEpoch(h.timers.nowMs() - 60000, Qt::UTC));
    view.setValue(ui::byId("composer-schedule"), past);
    view.click(ui::byId("composer-primary"));
    EXPECT_TRUE(view.hasText("Planlanan gönderim zamanı gelecekte olmalıdır.")) << view.html().toStdString();
    // The refusal comes before any request.
    EXPECT_EQ(h.server.count(kDraftPath), 0);
}

// Client 2 prefers ru-RU, so summarising is locked on. The membership lookup fails with 404, so
// the approval right cannot be confirmed and saving stays blocked.
TEST(Composer, RussianLocksSummarisingOnAndAnUnverifiableRightBlocksTheSave)
{
    RecordsHarness h;
    servePreferences(h);
    h.server.queue("GET", "/api/platform-memberships/current",
                   Answer::json(404, {{"success", false}, {"message", "x"}}));
    h.server.queue("POST", kPreviewPath, ok(previewAnswer()));
    ComposerPage page(h, {"*"});
    ui::TestView &view = page.view;
    page.chooseClient("Ivan");
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Müvekkil SMS iznini kapattı."); }));
    // Checked and disabled together: summarising cannot be turned off for this language.
    const ui::Node &summarise = view.get(ui::byId("composer-summarise"));
    EXPECT_TRUE(summarise.hasAttribute("checked"));
    EXPECT_TRUE(summarise.hasAttribute("disabled"));
    view.setValue(ui::byId("composer-body"), "Dava kabul edildi.");
    view.click(ui::byRole("button", "Önizlemeyi hazırla"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Gönderim başlığı: "); })) << view.html().toStdString();
    // The preview is sent as multipart; each field is matched by its header line, the blank line
    // and its value.
    const QByteArray multipart = h.server.requestsTo(kPreviewPath).at(0).body;
    EXPECT_TRUE(multipart.contains("name=\"summarize\"\r\n\r\ntrue"));
    EXPECT_TRUE(multipart.contains("name=\"targetLanguage\"\r\n\r\nru-RU"));
    ASSERT_TRUE(view.waitFor([&] {
        return view.hasText("Onay yetkisi doğrulanamadı. Sayfayı yenileyip tekrar deneyin.");
    })) << view.html().toStdString();
    // With the right unconfirmed, the primary action stays disabled even after a successful
    // preview.
    EXPECT_FALSE(enabled(view, "composer-primary"));
}

// Opening a draft id whose event is already QUEUED reports that it can no longer be edited, and
// the resend id given with it is never fetched.
TEST(Composer, ADraftThatLeftDraftCannotBeEditedAndTheGateNeedsTheSendRight)
{
    RecordsHarness h;
    h.server.queue("GET", "/api/norvak/notification-events/31", ok(eventAnswer(31, "QUEUED")));
    ComposerPage page(h, {"*"}, "/app/communications/new?draft=31&resend=9");
    ASSERT_TRUE(page.view.waitFor([&] { return page.view.hasText("Taslak artık düzenlenemez"); }))
        << page.view.html().toStdString();
    EXPECT_TRUE(page.view.hasText("Taslağı düzenle"));
    EXPECT_EQ(h.server.count("/api/norvak/notification-events/9"), 0);

    // A second page on the same harness with only the read right shows the send-right gate and no
    // client field.
    ComposerPage denied(h, {"NORVAK_COMMUNICATIONS_READ"});
    EXPECT_TRUE(denied.view.hasText("Gönderim yetkisi gerekli"));
    EXPECT_FALSE(denied.view.has(ui::byId("composer-client")));
}

// A manager without the approval right reopens draft 31, edits it and submits. The submit must
// carry the request digest from the PATCH answer, not the one read on load.
TEST(Composer, AManagerWithoutTheApprovalRightSubmitsAnEditedDraftWithItsNewDigest)
{
    RecordsHarness h;
    servePreferences(h);
    QJsonObject draft = eventAnswer(31, "DRAFT");
    // The stored draft gets its own title, body and metadata, with e-mail as the only channel.
    QJsonObject stored = draft.value("event").toObject();
    stored.insert("title", "Duruşma bilgisi");
    stored.insert("bodyText", "Duruşmanız ertelendi.");
    stored.insert("metadataJson",
                  QJsonObject{{"clientId", 1}, {"sourceType", "MANUAL"}, {"channels", QJsonArray{"EMAIL"}}});
    draft.insert("event", stored);
    h.server.queue("GET", "/api/norvak/notification-events/31", ok(draft));
    QJsonObject updated = eventAnswer(31, "DRAFT");
    QJsonObject updatedEvent = updated.value("event").toObject();
    // The PATCH answer carries a new request digest, 'c' repeated, which differs from kHashA in
    // the loaded draft.
    updatedEvent.insert("requestHash", QString(64, u'c'));
    updated.insert("event", updatedEvent);
    // PATCH and submit are queued in the order the form is expected to call them.
    h.server.queue("PATCH", "/api/norvak/notification-events/31/draft", ok(updated));
    h.server.queue("POST", "/api/norvak/notification-events/31/submit", ok(eventAnswer(31, "PENDING_APPROVAL")));
    ComposerPage page(h, kManagerWithoutApproval, "/app/communications/new?draft=31");
    ui::TestView &view = page.view;
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Taslağı güncelle"); })) << view.html().toStdString();
    // No bulk tab is offered while an existing draft is being edited.
    EXPECT_FALSE(view.has(ui::byRole("tab", "Toplu bilgilendirme")));
    EXPECT_EQ(view.valueOf(ui::byId("composer-editable")), "Duruşmanız ertelendi.");
    // A draft keeps its own channels; the client's defaults do not replace them.
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Müvekkil SMS iznini kapattı."); }));
    // The draft's e-mail choice is kept, and WhatsApp, which a new form chose by default in the
    // first test, stays unchecked.
    EXPECT_TRUE(view.get(ui::byId("composer-channels-email")).hasAttribute("checked"));
    EXPECT_FALSE(view.get(ui::byId("composer-channels-whatsapp")).hasAttribute("checked"));
    view.setValue(ui::byId("composer-editable"), "Duruşmanız 12 Mart'a ertelendi.");
    ASSERT_TRUE(enabled(view, "composer-primary")) << view.html().toStdString();
    view.click(ui::byId("composer-primary"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Bilgilendirme yönetici onayı bekliyor"); }))
        << view.html().toStdString();
    const auto patch = h.server.requestsTo("/api/norvak/notification-events/31/draft");
    ASSERT_EQ(patch.size(), 1);
    EXPECT_EQ(bodyOf(patch.at(0)).value("bodyText").toString(), "Duruşmanız 12 Mart'a ertelendi.");
    const auto submit = h.server.requestsTo("/api/norvak/notification-events/31/submit");
    ASSERT_EQ(submit.size(), 1);
    // The submit body holds only the digest returned by the PATCH, binding the submission to the
    // updated copy.
    EXPECT_EQ(bodyOf(submit.at(0)), (QJsonObject{{"expectedRequestHash", QString(64, u'c')}}));
}

// The stored draft as the service answers it: one e-mail delivery to the card's address.
QJsonObject storedDraft(const QString &status, const QString &requestHash, const QString &body)
{
    // queueAccepted follows the status and is true only for QUEUED; the single delivery goes to
    // the client's e-mail as both recipient and destination.
    return QJsonObject{
        {"event", QJsonObject{{"id", 32},
                              {"status", status},
                              {"title", "Davanız kabul edildi."},
                              {"bodyText", body},
                              {"requestHash", requestHash},
                              {"approvalContentHash", kHashB},
                              {"metadataJson", QJsonObject{{"clientId", 1}, {"channels", QJsonArray{"EMAIL"}}}}}},
        {"deliveries", QJsonArray{QJsonObject{{"id", 91},
                                              {"channel", "EMAIL"},
                                              {"recipient", "ayse@ornek.com"},
                                              {"destination", "ayse@ornek.com"},
                                              {"title", "Davanız kabul edildi."},
                                              {"bodyText", body}}}},
        {"queueAccepted", status == "QUEUED"}};
}

// An approver saves a draft and approves it from the panel. A 409 conflict makes the page read the
// event again, require the re-review box and approve the copy read again.
TEST(Composer, AnApproverApprovesTheStoredDraftUnderTheFormAndAConflictDemandsAReReview)
{
    RecordsHarness h;
    servePreferences(h);
    h.server.queue("GET", "/api/platform-memberships/current", ok(memberships("owner")));
    h.server.queue("POST", kPreviewPath, ok(previewAnswer()));
    const QString text = "Sayın Ayşe Hanım,\nDavanız kabul edildi. Ayrıntıları yazılı olarak ileteceğiz.";
    // The saved draft carries the request digest kHashA, which the first approval must echo.
    h.server.queue("POST", kDraftPath, ok(storedDraft("DRAFT", kHashA, text)));
    ComposerPage page(h, {"*"});
    ui::TestView &view = page.view;
    page.chooseClient("Ayşe");
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Müvekkil SMS iznini kapattı."); }));
    view.setValue(ui::byId("composer-body"), "Dava kabul edildi.");
    view.click(ui::byRole("button", "Önizlemeyi hazırla"));
    ASSERT_TRUE(view.waitFor([&] { return enabled(view, "composer-primary"); })) << view.html().toStdString();
    view.click(ui::byId("composer-primary"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("İçerik onayınıza hazır"); })) << view.html().toStdString();
    // The panel shows the stored copy with the card's recipient.
    EXPECT_TRUE(view.hasText("Avukat onayı"));
    EXPECT_TRUE(view.hasText("ayse@ornek.com"));
    const QString approvePath = "/api/norvak/notification-events/32/approve";
    // Someone changed the draft meanwhile: the service refuses the shown digests.
    Answer approveAnswer = Answer::json(409, {{"success", false}, {"message", "Stale"}, {"code", "CONFLICT"}});
    h.server.handle("POST", approvePath, [&](const RecordedRequest &) { return approveAnswer; });
    // Every read of event 32 from here on returns a copy with digest 'd' and extra text, so the
    // reread after the conflict sees a different digest and body.
    h.server.handle("GET", "/api/norvak/notification-events/32", [&](const RecordedRequest &) {
        return ok(storedDraft("DRAFT", QString(64, u'd'), text + " Değişti."));
    });
    ASSERT_TRUE(view.waitFor([&] { return enabled(view, "composer-approval-approve"); })) << view.html().toStdString();
    view.click(ui::byId("composer-approval-approve"));
    // After the conflict the re-review box appears, and approval stays disabled until the box is
    // ticked.
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byId("composer-approval-rereview")); }))
        << view.html().toStdString();
    EXPECT_FALSE(enabled(view, "composer-approval-approve"));
    // The first approval echoes both digests of the copy shown: kHashA for the request and kHashB
    // for the content.
    EXPECT_EQ(bodyOf(h.server.requestsTo(approvePath).at(0)),
              (QJsonObject{{"expectedRequestHash", kHashA}, {"expectedContentHash", kHashB}}));

    approveAnswer = ok(storedDraft("QUEUED", QString(64, u'd'), text + " Değişti."));
    // Ticking the re-review box enables approval again.
    view.toggle(ui::byId("composer-approval-rereview"));
    ASSERT_TRUE(enabled(view, "composer-approval-approve"));
    view.click(ui::byId("composer-approval-approve"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Bilgilendirme gönderim sırasına alındı"); }))
        << view.html().toStdString();
    // The second approval is bound to the copy read again, and the decided event leaves the panel.
    EXPECT_EQ(bodyOf(h.server.requestsTo(approvePath).at(1)).value("expectedRequestHash").toString(),
              QString(64, u'd'));
    EXPECT_FALSE(view.has(ui::byId("composer-approval-approve")));
    // The primary action stays disabled once the event is queued, so the form cannot send it
    // again.
    EXPECT_FALSE(enabled(view, "composer-primary"));
}
