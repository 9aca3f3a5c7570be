// The settings and profile pages against a scripted service: what a save sends after a load, after
// a failed load, and for channels the service stored without modes; the deletion request's review
// note; the profile of a manager reads no QR connection.
#include "shell/shell_harness.h"

#include "app/organization/settings_parts.h"
#include "app/shell/app_services.h"
#include "host/src/host.h"
#include "tests/support/test_https_server.h"

#include <QJsonArray>

namespace norvak::test {
namespace {

// Drives the whole app against a scripted HTTPS server and checks what the settings and profile
// pages show and send. Each test builds a ScriptedOffice, which queues the start-up answers,
// builds the harness and opens a session. The test then queues or handles its own endpoints, shows
// a route and waits for text or nodes. It acts through TestView and reads back the JSON body of
// the last write to an endpoint with lastBody. officeToken builds the session token from three
// dot-joined parts: a base64url header, the base64url compact claims and a fixed last part, with
// padding dropped. The claims carry the user id as both id and sub, and carry the given
// permissions, by default the single wildcard.
QString officeToken(int userId, const QJsonArray &permissions = QJsonArray{"*"})
{
    auto part = [](const QByteArray &bytes) { return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals); };
    const QJsonObject claims{{"id", userId},       {"sub", QString::number(userId)}, {"sid", "s1"},
                             {"email", "sahip@buro.test"}, {"name", "Selin"},   {"surname", "Kaya"},
                             {"roles", QJsonArray{"USER"}}, {"permissions", permissions}};
    return QString::fromLatin1(part(R"({"alg":"HS256","typ":"JWT"})") + '.'
                               + part(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + ".c2ln");
}

// One active membership for user 7 in office 3, whose organization names user 7 as owner, so it
// matches the user id officeToken(7) signs in; only the role key varies between tests.
QJsonObject membership(const QString &role)
{
    return {{"id", 10}, {"userId", 7}, {"organizationId", 3}, {"roleKey", role}, {"isActive", true}, {"status", "active"},
            {"organization", QJsonObject{{"id", 3}, {"isActive", true}, {"ownerUserId", 7}, {"name", "Kaya Hukuk"}}}};
}

// A success envelope with status 200, used for every scripted answer that should succeed.
Answer ok(const QJsonValue &data)
{
    return Answer::envelope(200, true, QStringLiteral("ok"), data);
}

// The whole program on a scripted service, signed in to office 3 with the given role.
struct ScriptedOffice {
    // The office CA is trusted first so the harness's HTTPS calls to the server are accepted. The
    // membership, snapshot and onboarding GETs are queued before the harness exists, so they are
    // already waiting when the app makes its first requests. The deployment is pointed at the
    // server's origin with the /api prefix, and the session for user 7 starts last.
    explicit ScriptedOffice(const QString &role = QStringLiteral("owner"), const QJsonArray &permissions = QJsonArray{"*"})
    {
        QString error;
        host::trustExtraCertificate(server.caCertificateFile(), &error);
        server.queue("GET", QStringLiteral("/api/platform-memberships/current"), ok(QJsonArray{membership(role)}));
        server.queue("GET", QStringLiteral("/api/norvak/snapshot"), ok(QJsonObject{{"clients", QJsonArray{}}, {"cases", QJsonArray{}}}));
        server.queue("GET", QStringLiteral("/api/norvak/onboarding"),
                     ok(QJsonObject{{"requiresCompletion", false},
                                    {"organizations", QJsonArray{QJsonObject{{"id", 3}, {"name", "Kaya Hukuk"}, {"slug", "kaya-hukuk"}, {"role", "OWNER"}}}}}));
        host::DeploymentSettings deployment = host::compiledDeployment();
        deployment.serverUrl = server.origin();
        deployment.apiPrefix = QStringLiteral("/api");
        h = std::make_unique<AppHarness>(deployment);
        h->app->services().session.startSession(officeToken(7, permissions));
    }
    // The body of the last write to a path.
    QJsonObject lastBody(const QString &path)
    {
        // Walks the recorded requests from newest to oldest and returns the JSON of the first
        // non-GET, so reads made after a save do not hide it; a path that saw no write gives an
        // empty object.
        const auto requests = server.requestsTo(path);
        for (auto it = requests.crbegin(); it != requests.crend(); ++it)
            if (it->method != "GET")
                return it->json();
        return {};
    }
    ui::TestView &view() { return *h->view; }
    // Declared before h, so it is constructed first and destroyed last; the harness is torn down
    // while the server still exists.
    TestHttpsServer server;
    std::unique_ptr<AppHarness> h;
};

// Endpoint paths shared by several tests for queueing, counting and lastBody.
const QString kOverview = QStringLiteral("/api/norvak/settings/communication/overview");
const QString kPolicy = QStringLiteral("/api/norvak/settings/notification-policy");
const QString kNotices = QStringLiteral("/api/notification-settings");

} // namespace

TEST(SettingsChannels, ChannelsStoredWithoutModesInheritAndSavingATemplateKeepsThemSo)
{
    ScriptedOffice office;
    // The stored settings hold only the template name and language, with no emailMode or smsMode
    // keys; the page must treat both channels as inheriting.
    const QJsonObject overview{
        {"settings", QJsonObject{{"whatsappTemplateName", "eski_sablon"}, {"whatsappTemplateLanguage", "tr"}}},
        {"effective", QJsonObject{{"email", QJsonObject{{"provider", "SMTP"}, {"source", "GLOBAL_ADMIN"}, {"configured", true}}},
                                  {"sms", QJsonObject{{"provider", "NETGSM"}, {"source", "ENV"}, {"configured", true}}},
                                  {"whatsapp", QJsonObject{{"provider", "META"}, {"source", "GLOBAL_ADMIN"}, {"configured", true}}}}},
        {"whatsappTransport", QJsonObject{{"stored", "META_API"}, {"effective", "META_API"}, {"options", QJsonArray{"META_API"}}}}};
    office.server.queue("GET", kOverview, ok(overview));
    // Queued once, so the test expects a single PUT for the save.
    office.server.queue("PUT", QStringLiteral("/api/norvak/settings/communication"), ok(QJsonObject{}));
    // The integrations tab also reads the signup config; here it is disabled and not connected, so
    // only the channel form matters.
    office.server.queue("GET", QStringLiteral("/api/norvak/settings/communication/whatsapp/embedded-signup/config"),
                        ok(QJsonObject{{"enabled", false}, {"connection", QJsonObject{{"status", "NOT_CONNECTED"}, {"effectiveSource", "GLOBAL_ADMIN"}}}}));
    ui::TestView &tv = office.view();
    office.h->app->show(QStringLiteral("/app/settings?tab=integrations"));
    // The template field appears only after the overview answer has been rendered, so the checks
    // below see loaded state.
    ASSERT_TRUE(tv.waitFor([&] { return tv.has(ui::byId(QStringLiteral("whatsapp-template-name"))); })) << tv.html().toStdString();
    // Both channels without a stored mode must show the inherit button as pressed.
    for (const QString &channel : {QStringLiteral("email"), QStringLiteral("sms")}) {
        const ui::Node &inherit = tv.get(ui::byId(QStringLiteral("channels-%1-mode-inherit").arg(channel)));
        EXPECT_EQ(inherit.textContent(), QStringLiteral("Sistem varsayılanını kullan"));
        EXPECT_EQ(inherit.attribute(QStringLiteral("aria-pressed")), QStringLiteral("true")) << channel.toStdString();
    }
    EXPECT_TRUE(tv.hasText(QStringLiteral("Sistem Varsayılanı")));

    // An uppercase name with a hyphen breaks the template-name rule, so the warning shows and the
    // save button is disabled; no PUT can go out with it.
    tv.setValue(ui::byId(QStringLiteral("whatsapp-template-name")), QStringLiteral("Yeni-Sablon"));
    ASSERT_TRUE(tv.hasText(QStringLiteral("WhatsApp şablon adı yalnız küçük harf")));
    EXPECT_TRUE(tv.get(ui::byId(QStringLiteral("channels-save"))).hasAttribute(QStringLiteral("disabled")));
    // A lowercase name with an underscore passes, and the save is then allowed.
    tv.setValue(ui::byId(QStringLiteral("whatsapp-template-name")), QStringLiteral("yeni_sablon"));
    tv.click(ui::byId(QStringLiteral("channels-save")));
    ASSERT_TRUE(office.h->waitForText(QStringLiteral("Kanal sağlayıcı tercihleri kaydedildi."))) << tv.html().toStdString();
    const QJsonObject body = office.lastBody(QStringLiteral("/api/norvak/settings/communication"));
    // Both modes go out as INHERIT and the transport comes from whatsappTransport.stored. The new
    // name is sent with the language kept from the load.
    EXPECT_EQ(body, (QJsonObject{{"emailMode", "INHERIT"},
                                 {"smsMode", "INHERIT"},
                                 {"whatsappTransport", "META_API"},
                                 {"whatsappTemplateName", "yeni_sablon"},
                                 {"whatsappTemplateLanguage", "tr"}}))
        << QJsonDocument(body).toJson().toStdString();
}

TEST(SettingsChannels, WhatsAppBusinessConnectsFromTheSignUpWindowsMessages)
{
    ScriptedOffice office;
    // The stored transport is AUTO while the effective one is META_API; the page shows the
    // connection state from the config reads, not from this overview.
    office.server.queue("GET", kOverview,
                        ok(QJsonObject{{"settings", QJsonObject{{"whatsappConfigured", true}}},
                                       {"whatsappTransport", QJsonObject{{"stored", "AUTO"}, {"effective", "META_API"},
                                                                         {"options", QJsonArray{"META_API"}}}}}));
    const QString config = QStringLiteral("/api/norvak/settings/communication/whatsapp/embedded-signup/config");
    // Shared fields of every config answer; the three states below differ only in their connection
    // object.
    const QJsonObject base{{"enabled", true}, {"appId", "1234"}, {"configId", "5678"}, {"graphApiVersion", "v21.0"}};
    QJsonObject waiting = base;
    waiting.insert(QStringLiteral("connection"), QJsonObject{{"status", "NOT_CONNECTED"}, {"effectiveSource", "GLOBAL_ADMIN"}, {"effectiveConfigured", true}});
    QJsonObject connected = base;
    connected.insert(QStringLiteral("connection"), QJsonObject{{"status", "CONNECTED"}, {"connected", true}, {"verifiedName", "Kaya Hukuk"},
                                                               {"displayPhoneNumber", "+90 212 555 00 00"}, {"webhookSubscribed", true}});
    // Meta confirms the webhook a little after the connection: the page reads again until it has.
    QJsonObject unconfirmed = connected;
    // The connected state with webhookSubscribed set to false.
    QJsonObject pending = connected.value(QLatin1String("connection")).toObject();
    pending.insert(QStringLiteral("webhookSubscribed"), false);
    unconfirmed.insert(QStringLiteral("connection"), pending);
    // Queued in order: before connecting, just after completion with the webhook unconfirmed, then
    // confirmed. The wait for the confirmed text below needs the page to read the config at least
    // three times.
    office.server.queue("GET", config, ok(waiting));
    office.server.queue("GET", config, ok(unconfirmed));
    office.server.queue("GET", config, ok(connected));
    // handle, unlike queue, answers every completion POST, always with the connected state.
    office.server.handle("POST", QStringLiteral("/api/norvak/settings/communication/whatsapp/embedded-signup/complete"),
                         [connected](const RecordedRequest &) { return ok(connected); });

    // The settings holder is found by object name so its hooks can be replaced before the page
    // opens a window.
    auto *holder = office.h->workspace().findChild<organization::SettingsHolder *>(QStringLiteral("norvak-settings"));
    ASSERT_TRUE(holder);
    std::weak_ptr<organization::EmbeddedSignupFlow> opened;
    // Window messages are accepted only from these two origins.
    holder->hooks.signupOrigins.allowed = {QStringLiteral("https://www.facebook.com"), QStringLiteral("https://web.facebook.com")};
    // The hook receives the config and the flow. It checks the config id, keeps a weak handle to
    // the flow so the test can feed it messages, and returns true to report the window as opened.
    holder->hooks.openSignupWindow = [&opened](const QJsonObject &cfg, std::weak_ptr<organization::EmbeddedSignupFlow> flow) {
        EXPECT_EQ(cfg.value("configId").toString(), QStringLiteral("5678"));
        opened = flow;
        return true;
    };
    ui::TestView &tv = office.view();
    office.h->app->show(QStringLiteral("/app/settings?tab=integrations"));
    ASSERT_TRUE(tv.waitFor([&] { return tv.has(ui::byId(QStringLiteral("whatsapp-connect"))); })) << tv.html().toStdString();
    EXPECT_TRUE(tv.hasText(QStringLiteral("Bağlı değil")));
    EXPECT_TRUE(tv.hasText(QStringLiteral("Norvak varsayılan WhatsApp hesabı")));
    tv.click(ui::byId(QStringLiteral("whatsapp-connect")));
    // The flow must still be alive after the click and listening for window messages.
    const auto flow = opened.lock();
    ASSERT_TRUE(flow && flow->listening());
    EXPECT_TRUE(tv.hasText(QStringLiteral("Meta açılıyor…")));
    const QJsonObject finish{{"type", "WA_EMBEDDED_SIGNUP"}, {"event", "FINISH"},
                             {"data", QJsonObject{{"waba_id", "9001"}, {"phone_number_id", "7002"}}}};
    // A cancel event from an origin outside the allowed list must be ignored.
    flow->windowMessage(QStringLiteral("https://evil.example"), QJsonObject{{"type", "WA_EMBEDDED_SIGNUP"}, {"event", "CANCEL"}});
    // The finish event arrives as a JSON string, not an object, and carries the account and
    // phone-number ids.
    flow->windowMessage(QStringLiteral("https://www.facebook.com"), QString::fromUtf8(QJsonDocument(finish).toJson()));
    // The login code comes after the finish message; the completion POST joins it with the ids
    // from the finish.
    flow->loginResult(QStringLiteral("tek-kullanimlik"));
    ASSERT_TRUE(office.h->waitForText(QStringLiteral("WhatsApp Business hesabınız bağlandı."))) << tv.html().toStdString();
    ASSERT_TRUE(office.h->waitForText(QStringLiteral("Meta doğrulandı")));
    EXPECT_TRUE(tv.hasText(QStringLiteral("Kaya Hukuk · +90 212 555 00 00")));
    // Once completion succeeds the flow stops listening.
    EXPECT_FALSE(flow->listening());
    EXPECT_EQ(office.lastBody(QStringLiteral("/api/norvak/settings/communication/whatsapp/embedded-signup/complete")),
              (QJsonObject{{"code", "tek-kullanimlik"}, {"wabaId", "9001"}, {"phoneNumberId", "7002"}}));
}

TEST(SettingsNotifications, NothingIsSavedOverARecordThatDidNotLoad)
{
    ScriptedOffice office;
    const QJsonObject topics{{"CASE_CREATED", QJsonObject{{"EMAIL", true}, {"SMS", false}, {"WHATSAPP", true}}},
                             {"HEARING_SCHEDULED", QJsonObject{{"EMAIL", true}, {"SMS", false}, {"WHATSAPP", false}}}};
    // A shared flag lets the handler fail policy reads until the test flips it; the lambda holds
    // the shared_ptr by value, so the flag stays alive as long as the handler.
    auto policyDown = std::make_shared<bool>(true);
    office.server.handle("GET", kPolicy, [policyDown, topics](const RecordedRequest &) {
        // Every policy read while the flag is set gets a 500 failure envelope.
        if (*policyDown)
            return Answer::envelope(500, false, QStringLiteral("Internal error"));
        return ok(QJsonObject{{"upcomingReminderOffsetMinutes", 2880}, {"topicDefaults", topics}});
    });
    // Both PUT handlers echo the request body back, so a save's success depends only on the page
    // sending one.
    office.server.handle("PUT", kPolicy, [](const RecordedRequest &r) { return ok(r.json()); });
    // The invoice flag is part of the stored record even though the page has no control for it.
    office.server.queue("GET", kNotices,
                        ok(QJsonObject{{"emailProjectUpdates", true}, {"emailSupportUpdates", false}, {"emailNewsletter", true},
                                       {"emailInvoiceUpdates", false}}));
    office.server.handle("PUT", kNotices, [](const RecordedRequest &r) { return ok(r.json()); });
    ui::TestView &tv = office.view();
    office.h->app->show(QStringLiteral("/app/settings?tab=notifications"));
    // After a failed policy load, no policy save button and no window controls may exist, while
    // the notices section still loads and can be saved.
    ASSERT_TRUE(office.h->waitForText(QStringLiteral("Politika yüklenemedi"))) << tv.html().toStdString();
    ASSERT_TRUE(tv.waitFor([&] { return tv.has(ui::byId(QStringLiteral("notices-save"))); }));
    EXPECT_FALSE(tv.has(ui::byId(QStringLiteral("policy-save"))));
    EXPECT_FALSE(tv.has(ui::byId(QStringLiteral("policy-window-start"))));

    // The notices go back with the invoice flag the page never showed.
    tv.click(ui::byId(QStringLiteral("notices-save")));
    ASSERT_TRUE(office.h->waitForText(QStringLiteral("Bildirim tercihleri kaydedildi.")));
    EXPECT_EQ(office.lastBody(kNotices), (QJsonObject{{"emailProjectUpdates", true}, {"emailSupportUpdates", false},
                                                      {"emailNewsletter", true}, {"emailInvoiceUpdates", false}}));

    *policyDown = false;
    tv.click(ui::byRole(QStringLiteral("button"), QStringLiteral("Tekrar dene")));
    ASSERT_TRUE(tv.waitFor([&] { return tv.has(ui::byId(QStringLiteral("policy-save"))); }));
    // The reminder offset 2880 is read from the policy answer.
    EXPECT_EQ(tv.valueOf(ui::byId(QStringLiteral("policy-upcoming"))), QStringLiteral("2880"));
    // An unordered window is refused before any call, even with the window switched off.
    tv.setValue(ui::byId(QStringLiteral("policy-window-start")), QStringLiteral("22:00"));
    // The window is toggled after setting the start, and the save is still refused with the
    // ordering message.
    tv.toggle(ui::byId(QStringLiteral("policy-window")));
    tv.click(ui::byId(QStringLiteral("policy-save")));
    ASSERT_TRUE(office.h->waitForText(QStringLiteral("WhatsApp QR gönderim başlangıcı bitişten önce olmalıdır.")));
    EXPECT_EQ(office.server.count(kPolicy), 2); // the failed read and the retry, no write
    // The window is toggled off, the start is moved to 07:30 and it is toggled again. After three
    // toggles in all the save is expected to carry the window flag as false.
    tv.toggle(ui::byId(QStringLiteral("policy-window")));
    tv.setValue(ui::byId(QStringLiteral("policy-window-start")), QStringLiteral("07:30"));
    tv.toggle(ui::byId(QStringLiteral("policy-window")));
    tv.click(ui::byId(QStringLiteral("policy-save")));
    ASSERT_TRUE(office.h->waitForText(QStringLiteral("Hukuk büronuzun bildirim politikası kaydedildi.")));
    const QJsonObject saved = office.lastBody(kPolicy);
    // topicDefaults must go back exactly as loaded.
    EXPECT_EQ(saved.value("topicDefaults").toObject(), topics);
    EXPECT_EQ(saved.value("upcomingReminderOffsetMinutes").toInt(), 2880);
    // 180 is not in the policy answer, so the page supplies this offset itself.
    EXPECT_EQ(saved.value("postHearingFollowUpOffsetMinutes").toInt(), 180);
    // The default of true makes a missing key fail this check.
    EXPECT_FALSE(saved.value("whatsappQrSendWindowEnabled").toBool(true));
    EXPECT_EQ(saved.value("whatsappQrSendWindowStart").toString(), QStringLiteral("07:30"));
}

TEST(SettingsAi, AnOwnerWhoCannotManageTestsTheSavedStyleOnASavedNotification)
{
    // The owner role comes with only read and summarize permissions, so the page treats the user
    // as unable to manage the style.
    ScriptedOffice office(QStringLiteral("owner"), QJsonArray{"NORVAK_COMMUNICATIONS_READ", "NORVAK_AI_SUMMARIZE"});
    office.server.queue("GET", QStringLiteral("/api/norvak/settings/ai-style"),
                        ok(QJsonObject{{"tonePreset", "BALANCED"}, {"customInstruction", QJsonValue::Null}, {"isDefault", true}}));
    // Communication 5 has only empty or whitespace text and must be left out of the picker;
    // communication 6 has text.
    office.server.queue("GET", QStringLiteral("/api/norvak/communications"),
                        ok(QJsonArray{QJsonObject{{"id", 5}, {"subject", ""}, {"bodyText", "  "}, {"message", ""}},
                                      QJsonObject{{"id", 6}, {"subject", "Duruşma ertelendi"}, {"bodyText", "Duruşmanız ertelendi."},
                                                  {"recipient", "+905551112233"}, {"sentAt", "2026-03-02T10:00:00.000Z"}}}));
    office.server.handle("POST", QStringLiteral("/api/norvak/settings/ai-style/test"), [](const RecordedRequest &) {
        return ok(QJsonObject{{"summaryText", "Sayın müvekkilimiz, duruşmanız ertelenmiştir."},
                              {"credit", QJsonObject{{"remaining", 41}, {"usage", 1}}}});
    });
    ui::TestView &tv = office.view();
    office.h->app->show(QStringLiteral("/app/settings?tab=ai"));
    ASSERT_TRUE(office.h->waitForText(QStringLiteral("Varsayılanı yalnız büro yöneticileri değiştirebilir."))) << tv.html().toStdString();
    EXPECT_TRUE(tv.hasText(QStringLiteral("Henüz üslup kaydedilmedi")));
    // Without manage rights there is no save button, only the test action.
    EXPECT_FALSE(tv.has(ui::byId(QStringLiteral("ai-save"))));
    tv.click(ui::byId(QStringLiteral("ai-test")));
    ASSERT_TRUE(tv.waitFor([&] { return tv.has(ui::byId(QStringLiteral("ai-test-communication"))); })) << tv.html().toStdString();
    const QString picker = tv.get(ui::byId(QStringLiteral("ai-test-communication"))).textContent();
    EXPECT_TRUE(picker.contains(QStringLiteral("Duruşma ertelendi")));
    EXPECT_FALSE(picker.contains(QStringLiteral("Bilgilendirme —"))) << "a notification without text is not offered";
    // Running stays disabled until a communication is picked.
    EXPECT_TRUE(tv.get(ui::byId(QStringLiteral("ai-test-run"))).hasAttribute(QStringLiteral("disabled")));
    tv.change(ui::byId(QStringLiteral("ai-test-communication")), QStringLiteral("6"));
    tv.submit(ui::byId(QStringLiteral("ai-test-run")));
    ASSERT_TRUE(office.h->waitForText(QStringLiteral("Üretilen örnek · 41 kredi kaldı")));
    EXPECT_TRUE(tv.hasText(QStringLiteral("Sayın müvekkilimiz, duruşmanız ertelenmiştir.")));
    // The test request carries only the chosen communication id.
    EXPECT_EQ(office.lastBody(QStringLiteral("/api/norvak/settings/ai-style/test")), (QJsonObject{{"communicationId", 6}}));
}

TEST(ProfilePage, ARejectedDeletionShowsItsNoteAndTheFormAgainAndManagersReadNoQrConnection)
{
    ScriptedOffice office(QStringLiteral("owner"));
    // A rejected request with no due date and a review note; the page shows it and offers the form
    // again.
    office.server.queue("GET", QStringLiteral("/api/norvak/account-deletion-requests/current"),
                        ok(QJsonObject{{"id", 41}, {"status", "REJECTED"}, {"requestedAt", "2026-03-01T09:00:00.000Z"},
                                       {"dueAt", QJsonValue::Null}, {"reason", "Bürodan ayrılıyorum."},
                                       {"reviewNote", "Açık dosyalarınız devredilmeden silinemez."}}));
    // Queued once for the single new request the form sends.
    office.server.queue("POST", QStringLiteral("/api/norvak/account-deletion-requests"),
                        ok(QJsonObject{{"id", 42}, {"status", "PENDING"}}));
    ui::TestView &tv = office.view();
    office.h->app->show(QStringLiteral("/app/profile"));
    ASSERT_TRUE(tv.waitFor([&] { return tv.has(ui::byId(QStringLiteral("deletion-open"))); })) << tv.html().toStdString();
    ASSERT_TRUE(office.h->waitForText(QStringLiteral("Talep reddedildi")));
    tv.click(ui::byId(QStringLiteral("deletion-open")));
    EXPECT_TRUE(tv.hasText(QStringLiteral("Açık dosyalarınız devredilmeden silinemez.")));
    EXPECT_TRUE(tv.hasText(QStringLiteral("Talep reddedildi #41")));
    // A null dueAt is shown with the placeholder text.
    EXPECT_TRUE(tv.hasText(QStringLiteral("Belirlenmedi")));
    ASSERT_TRUE(tv.has(ui::byId(QStringLiteral("deletion-submit"))));
    // Submitting stays disabled until a reason is given and the acknowledgement is checked.
    EXPECT_TRUE(tv.get(ui::byId(QStringLiteral("deletion-submit"))).hasAttribute(QStringLiteral("disabled")));
    // The padded reason goes out trimmed, as the body check below shows.
    tv.setValue(ui::byId(QStringLiteral("deletion-reason")), QStringLiteral("  Dosyalar devredildi.  "));
    tv.toggle(ui::byId(QStringLiteral("deletion-acknowledge")));
    tv.submit(ui::byId(QStringLiteral("deletion-submit")));
    ASSERT_TRUE(office.h->waitForText(QStringLiteral("Silme talebiniz yönetici incelemesine gönderildi.")));
    EXPECT_EQ(office.lastBody(QStringLiteral("/api/norvak/account-deletion-requests")),
              (QJsonObject{{"acknowledgement", true}, {"reason", "Dosyalar devredildi."}}));

    // For a manager the profile shows no personal QR connection and never requests its session
    // endpoint.
    EXPECT_FALSE(tv.hasText(QStringLiteral("Kişisel WhatsApp bağlantısı")));
    EXPECT_EQ(office.server.count(QStringLiteral("/api/norvak/profile/whatsapp-web/session")), 0);
}

} // namespace norvak::test
