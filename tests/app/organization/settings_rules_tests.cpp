// The office's channel settings (views, write request, checks), the policy's send window and the
// WhatsApp Business sign-up messages, free of any screen.
#include "app/organization/channel_settings.h"
#include "app/organization/embedded_signup.h"
#include "app/organization/office_settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace norvak;
using namespace norvak::organization;

namespace {

// Wraps stored settings the way the overview response nests them: always under "settings", and
// under "effective" only when that object is non-empty. This way, tests that pass no effective
// senders exercise a response with the key missing.
QJsonObject overviewOf(const QJsonObject &settings, const QJsonObject &effective = {})
{
    QJsonObject o{{"settings", settings}};
    if (!effective.isEmpty())
        o.insert(QStringLiteral("effective"), effective);
    return o;
}

// This is a flat stored SMTP record that marks a password as set without carrying one. Three tests
// reuse it as the CUSTOM email baseline, both flat and nested under "email", so the reader
// evidently accepts both shapes.
const QJsonObject kStoredSmtp{{"emailMode", "CUSTOM"},          {"smtpHost", "smtp.buro.test"},
                              {"smtpPort", 465},                {"smtpSecure", true},
                              {"smtpUsername", "bildirim"},     {"smtpPasswordSet", true},
                              {"smtpFromEmail", "bilgi@buro.test"}, {"smtpConfigured", true}};

} // namespace

// Covers the read side. Absent modes fall back to INHERIT, effective sources collapse to three
// codes, and refilling a form from views leaves secrets and the stored SMTP username blank.
TEST(ChannelViews, ModesAreInheritUnlessStoredAsCustomAndTheFormDropsSecrets)
{
    // A record with no modes at all: nothing switches to the office's own senders.
    const ChannelViews bare = channelViewsFrom(overviewOf(QJsonObject{{"whatsappTemplateName", "ornek"}}));
    // The record holds only a WhatsApp template name, so both email and SMS come out as INHERIT.
    EXPECT_EQ(bare.email.mode, kModeInherit);
    EXPECT_EQ(bare.sms.mode, kModeInherit);
    ChannelForm form = channelFormFrom(bare);
    form.whatsapp.templateName = QStringLiteral("yeni_sablon");
    const QJsonObject body = channelWriteRequest(form);
    EXPECT_EQ(body.value("emailMode").toString(), kModeInherit);
    EXPECT_EQ(body.value("smsMode").toString(), kModeInherit);
    EXPECT_EQ(body.value("whatsappTemplateName").toString(), QStringLiteral("yeni_sablon"));
    // The stored record has no transport, yet the body carries AUTO, so the form supplies AUTO as
    // its default.
    EXPECT_EQ(body.value("whatsappTransport").toString(), QStringLiteral("AUTO"));

    // Split per channel, with the service's effective senders.
    const ChannelViews split = channelViewsFrom(overviewOf(
        QJsonObject{{"email", kStoredSmtp}, {"sms", QJsonObject{{"smsMode", "CUSTOM"}, {"smsProvider", "TWILIO"},
                                                                 {"twilioAuthTokenSet", true}}}},
        QJsonObject{{"email", QJsonObject{{"provider", "SMTP"}, {"source", "TENANT_CUSTOM"}, {"configured", true}}},
                    {"sms", QJsonObject{{"provider", "NETGSM"}, {"source", "GLOBAL_ADMIN"}, {"configured", true}}},
                    {"whatsapp", QJsonObject{{"source", "SOMETHING"}, {"configured", false}}}}));
    // Reading the nested "email" object gives the same fields as the flat record, including port
    // 465 and the set-password flag.
    EXPECT_EQ(split.email.mode, kModeCustom);
    EXPECT_EQ(split.email.port, 465);
    EXPECT_TRUE(split.email.secretSet);
    // "TENANT_CUSTOM" collapses to CUSTOM and "GLOBAL_ADMIN" to GLOBAL. An unrecognised source
    // that is not configured comes out as UNCONFIGURED.
    EXPECT_EQ(split.email.effectiveSource, QStringLiteral("CUSTOM"));
    // The stored provider TWILIO is kept even though the effective sender reports NETGSM, so the
    // view shows what the office saved rather than what is sending.
    EXPECT_EQ(split.sms.provider, QStringLiteral("TWILIO"));
    EXPECT_TRUE(split.sms.secretSet);
    EXPECT_EQ(split.sms.effectiveSource, QStringLiteral("GLOBAL"));
    EXPECT_EQ(split.whatsapp.effectiveSource, QStringLiteral("UNCONFIGURED"));
    // sourceLabel turns the collapsed code into the user-facing text.
    EXPECT_EQ(sourceLabel(split.sms.effectiveSource), QStringLiteral("Sistem Varsayılanı"));
    const ChannelForm refilled = channelFormFrom(split);
    EXPECT_TRUE(refilled.email.password.isEmpty());
    // The stored username "bildirim" is not put back into the form. The validation test shows that
    // a blank username still passes when a password is stored.
    EXPECT_TRUE(refilled.email.username.isEmpty());
    EXPECT_EQ(refilled.email.host, QStringLiteral("smtp.buro.test"));
    // The sender stays empty here because the stored provider is TWILIO.
    EXPECT_TRUE(refilled.sms.sender.isEmpty()); // the NETGSM sender only for NETGSM
}

// Each case compares the whole request body, so any extra or missing key fails the case, not only
// a wrong value.
TEST(ChannelWriteRequest, SendsWhatTheFormSaysAndKeepsStoredSecrets)
{
    // The flat record gives CUSTOM email with a stored password. SMS is absent, so it stays
    // INHERIT.
    const ChannelViews stored = channelViewsFrom(overviewOf(kStoredSmtp));
    struct Case {
        const char *name;
        std::function<void(ChannelForm &)> edit;
        QJsonObject expected; // exact body
    };
    // These WhatsApp keys appear in every loaded-form body: transport AUTO plus explicit nulls for
    // the template name and language, since nothing is stored for them.
    const QJsonObject whatsapp{{"whatsappTransport", "AUTO"},
                               {"whatsappTemplateName", QJsonValue::Null},
                               {"whatsappTemplateLanguage", QJsonValue::Null}};
    // The body is taken by value, so each case gets its own merged copy and cases do not share one
    // object.
    auto with = [&](QJsonObject body) {
        for (auto it = whatsapp.begin(); it != whatsapp.end(); ++it)
            body.insert(it.key(), it.value());
        return body;
    };
    const std::vector<Case> cases{
        {"inherit sends only the mode",
         [](ChannelForm &f) {
             // INHERIT drops every SMTP key, even a password typed just before switching.
             f.email.mode = kModeInherit;
             f.email.password = QStringLiteral("yazildi");
         },
         with({{"emailMode", "INHERIT"}, {"smsMode", "INHERIT"}})},
        {"an empty password stays out, typed fields are trimmed",
         [](ChannelForm &f) {
             // " yeni " is sent trimmed as "yeni", and a whitespace-only from-name goes out as
             // null. smtpPassword is absent because the box is empty and the stored one stays.
             f.email.username = QStringLiteral(" yeni ");
             f.email.fromName = QStringLiteral("  ");
         },
         with({{"emailMode", "CUSTOM"},
               {"smsMode", "INHERIT"},
               {"smtpHost", "smtp.buro.test"},
               {"smtpPort", 465},
               {"smtpSecure", true},
               {"smtpUsername", "yeni"},
               {"smtpFromEmail", "bilgi@buro.test"},
               {"smtpFromName", QJsonValue::Null}})},
        {"the clear box sends null for both credentials",
         [](ChannelForm &f) {
             // The clear box overrides the typed password: both username and password go out as
             // null.
             f.email.clearCredentials = true;
             f.email.password = QStringLiteral("gizli");
         },
         with({{"emailMode", "CUSTOM"},
               {"smsMode", "INHERIT"},
               {"smtpHost", "smtp.buro.test"},
               {"smtpPort", 465},
               {"smtpSecure", true},
               {"smtpUsername", QJsonValue::Null},
               {"smtpPassword", QJsonValue::Null},
               {"smtpFromEmail", "bilgi@buro.test"},
               {"smtpFromName", QJsonValue::Null}})},
        {"twilio with a cleared From Number",
         [](ChannelForm &f) {
             f.email.mode = kModeInherit;
             f.sms.mode = kModeCustom;
             f.sms.provider = QStringLiteral("TWILIO");
             f.sms.accountSid = QStringLiteral(" AC1 ");
             f.sms.authToken = QStringLiteral("token");
             // clearFromNumber sends null even though a number is typed. The account SID " AC1 "
             // is trimmed, and INHERIT email removes all SMTP keys from the body.
             f.sms.clearFromNumber = true;
             f.sms.fromNumber = QStringLiteral("+1555");
             f.sms.messagingServiceSid = QStringLiteral("MG1");
         },
         with({{"emailMode", "INHERIT"},
               {"smsMode", "CUSTOM"},
               {"smsProvider", "TWILIO"},
               {"twilioAccountSid", "AC1"},
               {"twilioAuthToken", "token"},
               {"twilioFromNumber", QJsonValue::Null},
               {"twilioMessagingServiceSid", "MG1"}})},
    };
    // Each case starts from a fresh form, so one case's edits never reach the next.
    for (const Case &c : cases) {
        ChannelForm form = channelFormFrom(stored);
        c.edit(form);
        // On failure the actual body is printed as JSON text next to the case name, for comparison
        // with the expected object.
        EXPECT_EQ(channelWriteRequest(form), c.expected)
            << c.name << ": " << QJsonDocument(channelWriteRequest(form)).toJson().toStdString();
    }
    // Before the first load nothing about WhatsApp is sent.
    EXPECT_FALSE(channelWriteRequest(ChannelForm{}).contains(QStringLiteral("whatsappTemplateName")));
}

// validateChannelForm returns the first message that applies, or an empty string when the form
// passes. Each case therefore expects exactly one message or none.
TEST(ChannelValidation, FirstFailingRuleWins)
{
    const ChannelViews smtpStored = channelViewsFrom(overviewOf(kStoredSmtp));
    // A NETGSM record with a stored password and no email data, so email starts as INHERIT and has
    // no stored SMTP password.
    const ChannelViews netgsmStored = channelViewsFrom(overviewOf(QJsonObject{
        {"smsMode", "CUSTOM"}, {"smsProvider", "NETGSM"}, {"smsUsername", "netgsm-user"}, {"smsPasswordSet", true},
        {"smsSender", "BURO"}}));
    const QString smtpFields = QStringLiteral("Özel e-posta için SMTP host ve gönderen e-posta alanlarını tamamlayın.");
    const QString smtpPair = QStringLiteral("SMTP kullanıcı adı ve şifre birlikte tanımlanmalıdır.");
    const QString smtpPort = QStringLiteral("SMTP portu 1 ile 65535 arasında olmalıdır.");
    const QString netgsm = QStringLiteral("Özel NETGSM için kullanıcı adı, gönderici ve şifre alanlarını tamamlayın.");
    const QString twilio = QStringLiteral(
        "Özel Twilio için Account SID, auth token ve From Number veya Messaging Service SID alanlarını tamamlayın.");
    const QString name = QStringLiteral(
        "WhatsApp şablon adı yalnız küçük harf, rakam ve alt çizgi içerebilir (en fazla 512 karakter).");
    const QString language = QStringLiteral("WhatsApp şablon dili tr veya en_US biçiminde olmalıdır.");
    struct Case {
        const char *name;
        // The cases hold a reference to views, which is valid only because both view objects are
        // locals declared before the vector.
        const ChannelViews &views;
        std::function<void(ChannelForm &)> edit;
        QString expected;
    };
    const std::vector<Case> cases{
        {"stored smtp passes", smtpStored, [](ChannelForm &) {}, {}},
        {"missing host", smtpStored, [](ChannelForm &f) { f.email.host = QStringLiteral(" "); }, smtpFields},
        {"stored user and password pair", smtpStored, [](ChannelForm &f) { f.email.username = QStringLiteral("x"); }, {}},
        {"a user without any password",
         netgsmStored,
         [](ChannelForm &f) {
             // netgsmStored has no SMTP password flag, so a username typed alone breaks the
             // pairing rule.
             f.email.mode = kModeCustom;
             f.email.host = QStringLiteral("h");
             f.email.fromEmail = QStringLiteral("a@b.test");
             f.email.username = QStringLiteral("kullanici");
         },
         smtpPair},
        {"the clear box lifts the pairing rule",
         netgsmStored,
         [](ChannelForm &f) {
             f.email.mode = kModeCustom;
             f.email.host = QStringLiteral("h");
             f.email.fromEmail = QStringLiteral("a@b.test");
             f.email.username = QStringLiteral("kullanici");
             // With the clear box set, the same username-only form passes, because the credentials
             // will be sent as null.
             f.email.clearCredentials = true;
         },
         {}},
        {"port zero", smtpStored, [](ChannelForm &f) { f.email.port = QStringLiteral("0"); }, smtpPort},
        {"port not a number", smtpStored, [](ChannelForm &f) { f.email.port = QStringLiteral("25a"); }, smtpPort},
        {"empty port means 587", smtpStored, [](ChannelForm &f) { f.email.port.clear(); }, {}},
        {"stored NETGSM values count for NETGSM", netgsmStored, [](ChannelForm &) {}, {}},
        {"NETGSM sender must be typed", netgsmStored, [](ChannelForm &f) { f.sms.sender.clear(); }, netgsm},
        {"stored NETGSM values ignored after switching to Twilio",
         netgsmStored,
         [](ChannelForm &f) {
             // After switching to Twilio, stored NETGSM values no longer count. With no auth token
             // typed, the Twilio message applies even though SID and number are present.
             f.sms.provider = QStringLiteral("TWILIO");
             f.sms.accountSid = QStringLiteral("AC1");
             f.sms.fromNumber = QStringLiteral("+1555");
         },
         twilio},
        {"twilio complete",
         netgsmStored,
         [](ChannelForm &f) {
             f.sms.provider = QStringLiteral("TWILIO");
             f.sms.accountSid = QStringLiteral("AC1");
             // A Messaging Service SID is enough in place of a From Number.
             f.sms.messagingServiceSid = QStringLiteral("MG1");
             f.sms.authToken = QStringLiteral("t");
         },
         {}},
        {"unknown provider", netgsmStored, [](ChannelForm &f) { f.sms.provider = QStringLiteral("OTHER"); },
         QStringLiteral("SMS sağlayıcısını seçin.")},
        {"template name with a capital", smtpStored, [](ChannelForm &f) { f.whatsapp.templateName = QStringLiteral("Ornek"); }, name},
        {"template name with a hyphen", smtpStored, [](ChannelForm &f) { f.whatsapp.templateName = QStringLiteral("ornek-1"); }, name},
        {"template name too long", smtpStored, [](ChannelForm &f) { f.whatsapp.templateName = QString(513, u'a'); }, name},
        {"language tr", smtpStored, [](ChannelForm &f) { f.whatsapp.templateLanguage = QStringLiteral("tr"); }, {}},
        {"language en_US", smtpStored, [](ChannelForm &f) { f.whatsapp.templateLanguage = QStringLiteral("en_US"); }, {}},
        {"language upper-case", smtpStored, [](ChannelForm &f) { f.whatsapp.templateLanguage = QStringLiteral("EN_US"); }, language},
        {"country lower-case", smtpStored, [](ChannelForm &f) { f.whatsapp.templateLanguage = QStringLiteral("en_us"); }, language},
    };
    // The form is built from the same views given to the validator, since stored-secret flags are
    // read from the views.
    for (const Case &c : cases) {
        ChannelForm form = channelFormFrom(c.views);
        c.edit(form);
        EXPECT_EQ(validateChannelForm(form, c.views), c.expected) << c.name;
    }
}

// Covers notification policy reading and writing, the QR send-window check, sample labels, and the
// email-notice round trip.
TEST(NotificationPolicyRules, DefaultsFillMissingFieldsAndTheWindowMustBeOrdered)
{
    // Only the offset is stored, so every other field shows the default checked below.
    const NotificationPolicy bare = policyFrom(QJsonObject{{"upcomingReminderOffsetMinutes", 60}});
    EXPECT_EQ(bare.upcomingReminderOffsetMinutes, 60);
    EXPECT_EQ(bare.whatsappQrSendWindowStart, QStringLiteral("08:00"));
    EXPECT_EQ(bare.whatsappQrSendWindowEnd, QStringLiteral("22:00"));
    EXPECT_TRUE(bare.whatsappQrSendWindowEnabled);
    EXPECT_EQ(bare.whatsappQrTimezone, QStringLiteral("Europe/Istanbul"));

    const QJsonObject topics{{"CASE_CREATED", QJsonObject{{"EMAIL", true}, {"SMS", false}, {"WHATSAPP", true}}}};
    const NotificationPolicy stored = policyFrom(QJsonObject{{"topicDefaults", topics}});
    // topicDefaults passes through unchanged from the read to the write request.
    EXPECT_EQ(policyWriteRequest(stored).value("topicDefaults").toObject(), topics);

    const QString refused = QStringLiteral("WhatsApp QR gönderim başlangıcı bitişten önce olmalıdır.");
    // The start must be strictly before the end. Equal times, a reversed pair and an empty side
    // are all refused, while a one-minute gap passes.
    for (const auto &[start, end, expected] : std::vector<std::tuple<QString, QString, QString>>{
             {"08:00", "08:00", refused},
             {"22:00", "08:00", refused},
             {"", "22:00", refused},
             {"08:00", "", refused},
             {"07:59", "08:00", QString()}})
        EXPECT_EQ(sendWindowError(start, end), expected) << start.toStdString() << "-" << end.toStdString();

    // The label for 71 characters keeps the first 70 and adds an ellipsis. The blank subject falls
    // back to bodyText.
    const QString seventyOne = QString(70, u'a') + QStringLiteral("b");
    EXPECT_EQ(sampleLabel(QJsonObject{{"subject", "  "}, {"bodyText", seventyOne}}), QString(70, u'a') + QStringLiteral("…"));
    // The "message" key is also read, and a newline run with spaces collapses to a single space.
    EXPECT_EQ(sampleLabel(QJsonObject{{"message", "Duruşma\n\n  ertelendi"}}), QStringLiteral("Duruşma ertelendi"));
    // A non-blank subject wins over bodyText and is trimmed.
    EXPECT_EQ(sampleLabel(QJsonObject{{"subject", " Karar "}, {"bodyText", "x"}}), QStringLiteral("Karar"));

    // toBool(true) makes the check fail if the key is missing, not only if it is true.
    EXPECT_FALSE(emailNoticesWriteRequest(emailNoticesFrom(QJsonObject{{"emailInvoiceUpdates", false}}))
                     .value("emailInvoiceUpdates")
                     .toBool(true));
}

namespace {

// Harness for one signup attempt: manual timers, collected outcomes, and two allowed origins.
// start() runs in the constructor, so each run is already listening.
struct SignupRun {
    core::ManualTimers timers;
    std::vector<SignupOutcome> outcomes;
    // Members initialise in declaration order, so timers and outcomes exist before the flow uses
    // them. The callback captures this, so a SignupRun must stay where it was built.
    EmbeddedSignupFlow flow{timers,
                            SignupOrigins{{QStringLiteral("https://www.facebook.com"), QStringLiteral("https://web.facebook.com")}},
                            [this](SignupOutcome o) { outcomes.push_back(std::move(o)); }};
    SignupRun() { flow.start(); }
};

QJsonObject signupMessage(const QString &event, const QJsonObject &data = {})
{
    // A message is type WA_EMBEDDED_SIGNUP with the event. "data" is added only when non-empty, so
    // a message without data can be tested.
    QJsonObject m{{"type", "WA_EMBEDDED_SIGNUP"}, {"event", event}};
    if (!data.isEmpty())
        m.insert(QStringLiteral("data"), data);
    return m;
}

} // namespace

TEST(EmbeddedSignup, ForeignMessagesAreIgnoredAndTheFlowEndsOnce)
{
    const QString meta = QStringLiteral("https://www.facebook.com");
    // phone_number_id is a JSON number here, but the completed outcome reports it as the string
    // "456".
    const QJsonObject finish = signupMessage(QStringLiteral("FINISH"), {{"waba_id", "123"}, {"phone_number_id", 456}});

    {   // another origin, another type, a malformed id: ignored, then the time-out
        SignupRun run;
        // The code arrives first, and the flow keeps waiting for the ids.
        run.flow.loginResult(QStringLiteral(" kod "));
        // A foreign origin, a foreign type, and ids that are not all digits ("12a" or "x") are
        // each ignored without ending the flow.
        run.flow.windowMessage(QStringLiteral("https://evil.example"), finish);
        run.flow.windowMessage(meta, QJsonObject{{"type", "OTHER"}, {"event", "FINISH"}});
        run.flow.windowMessage(meta, signupMessage(QStringLiteral("FINISH"), {{"waba_id", "12a"}, {"phone_number_id", "4"}}));
        run.flow.windowMessage(meta, signupMessage(QStringLiteral("FINISH"), {{"waba_id", "12"}, {"phone_number_id", "x"}}));
        // One millisecond before the time-out nothing is reported. The final millisecond yields
        // the time-out error and stops listening.
        run.timers.advance(kSignupTimeoutMs - 1);
        EXPECT_TRUE(run.outcomes.empty());
        run.timers.advance(1);
        ASSERT_EQ(run.outcomes.size(), 1u);
        EXPECT_EQ(run.outcomes[0].error, QStringLiteral("WhatsApp bağlantı işlemi zaman aşımına uğradı."));
        EXPECT_FALSE(run.flow.listening());
        // Once the flow has ended, even a valid FINISH adds no outcome, so a run reports at most
        // once.
        run.flow.windowMessage(meta, finish);
        EXPECT_EQ(run.outcomes.size(), 1u);
    }
    {   // FINISH without a number fails even though the code arrived first
        SignupRun run;
        run.flow.loginResult(QStringLiteral("kod"));
        // The message arrives as JSON text. FINISH without phone_number_id fails at once despite
        // the code, and the later time-out adds nothing.
        run.flow.windowMessage(meta, QString::fromUtf8(QJsonDocument(signupMessage(QStringLiteral("FINISH"), {{"waba_id", "123"}})).toJson()));
        ASSERT_EQ(run.outcomes.size(), 1u);
        EXPECT_FALSE(run.outcomes[0].completed);
        EXPECT_TRUE(run.outcomes[0].error.contains(QStringLiteral("telefon numarası eklenmedi")));
        run.timers.advance(kSignupTimeoutMs);
        EXPECT_EQ(run.outcomes.size(), 1u);
    }
    {   // ids first (as JSON text, from the web subdomain), then the code: completed
        SignupRun run;
        // The web subdomain is an allowed origin. With the ids in first, the flow waits for the
        // code.
        run.flow.windowMessage(QStringLiteral("https://web.facebook.com"), QString::fromUtf8(QJsonDocument(finish).toJson()));
        EXPECT_TRUE(run.outcomes.empty());
        // The code " kod " is trimmed. Completion leaves no pending timer.
        run.flow.loginResult(QStringLiteral(" kod "));
        ASSERT_EQ(run.outcomes.size(), 1u);
        EXPECT_TRUE(run.outcomes[0].completed);
        EXPECT_EQ(run.outcomes[0].code, QStringLiteral("kod"));
        EXPECT_EQ(run.outcomes[0].wabaId, QStringLiteral("123"));
        EXPECT_EQ(run.outcomes[0].phoneNumberId, QStringLiteral("456"));
        EXPECT_EQ(run.timers.pending(), 0);
    }
    // CANCEL and ERROR end the flow at once, each with its own message, with no code needed.
    for (const auto &[event, message] : std::vector<std::pair<QString, QString>>{
             {"CANCEL", "WhatsApp bağlantısı tamamlanmadan kapatıldı."},
             {"ERROR", "Meta WhatsApp bağlantısını tamamlayamadı. Lütfen tekrar deneyin."}}) {
        SignupRun run;
        run.flow.windowMessage(meta, signupMessage(event));
        ASSERT_EQ(run.outcomes.size(), 1u) << event.toStdString();
        EXPECT_EQ(run.outcomes[0].error, message);
    }
    {
        SignupRun run;
        // A code that is blank after trimming counts as failed authorisation.
        run.flow.loginResult(QStringLiteral("  "));
        ASSERT_EQ(run.outcomes.size(), 1u);
        EXPECT_EQ(run.outcomes[0].error, QStringLiteral("Meta yetkilendirmesi tamamlanmadı."));
    }
}
