// The composer's rules without a screen: the derived title, the office's channel availability,
// what each change clears and which keys it renews, the preview's length lines and the result
// shown after a save.
#include "app/notifications/composer/composer_rules.h"
#include "core/qt_printers.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace norvak;
using namespace norvak::notifications;

// The expected titles show these rules: salutation lines are skipped whatever their letter case
// (second case); blank lines and a leading '## ' are dropped; '!' ends a sentence just as '.'
// does. In the third case both lines open with a salutation, and the first line is expected as
// written. Input that is only whitespace yields an empty title.
TEST(DeriveTitle, TakesTheFirstSentenceOfTheFirstLineThatIsNoSalutation)
{
    // These four UTF-8 bytes form one character that QString stores as two UTF-16 units, so it can
    // straddle the length cap.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x93\x84"); // a character outside the BMP
    // The cap is 180 UTF-16 units. 200 'a' become 180. With 179 'a' the pair would take units 180
    // and 181, so it is left out entirely. With 178 'a' it takes units 179 and 180 and fits, so
    // the title is exactly 180 units.
    const struct {
        QString text, title;
    } cases[] = {
        {"Sayın Ayşe Hanım,\nDavanız kabul edildi. Karar kesinleşince bilgi vereceğiz.", "Davanız kabul edildi."},
        {"MERHABA Ali Bey\n\n## Duruşma ertelendi! Yeni tarih 12 Mart.", "Duruşma ertelendi!"},
        {"Sayın Müvekkilimiz\nMerhaba", "Sayın Müvekkilimiz"},
        // "Sayıntı" is a word of its own, not the salutation.
        {"Sayıntı raporu hazır. Ekte.", "Sayıntı raporu hazır."},
        // A dot not followed by white space does not end the sentence.
        {"Tazminat 3.5 milyon TL olarak belirlendi", "Tazminat 3.5 milyon TL olarak belirlendi"},
        {"   \n\n  ", ""},
        {QString(200, u'a'), QString(180, u'a')},
        // The 180th unit is the first half of a pair: the whole character stays out.
        {QString(179, u'a') + emoji + "b", QString(179, u'a')},
        {QString(178, u'a') + emoji + "b", QString(178, u'a') + emoji},
    };
    // Only the first 40 characters of the input go into the failure message, which keeps the
    // 200-character cases readable.
    for (const auto &c : cases)
        EXPECT_EQ(deriveTitle(c.text), c.title) << c.text.left(40).toStdString();
}

// Each case names its inputs and all five flags expected back; in every case any is expected true
// exactly when one of the channel flags is.
TEST(OfficeChannelAvailability, FollowsConfigurationTransportAndQrOffer)
{
    struct Case {
        const char *name;
        OfficeChannelInputs in;
        bool email, sms, whatsapp, whatsappQr, any;
    };
    // Each block starts from fresh default inputs, so no setting leaks from one case into the
    // next; the first case shows that the defaults enable nothing.
    auto base = [] { return OfficeChannelInputs{}; };
    std::vector<Case> cases;
    cases.push_back({"nothing set", base(), false, false, false, false, false});
    {
        auto in = base();
        in.email.configured = true;
        // SMS is expected on with only the mode set to custom.
        in.sms.mode = "custom";
        cases.push_back({"configured e-mail, custom SMS", in, true, true, false, false, true});
    }
    {
        auto in = base();
        // A META_API transport listed among the options is not enough: WhatsApp stays off until
        // the channel is configured. The QR flag stays off because the chosen transport is not QR,
        // even though QR is offered.
        in.whatsapp.transport = "META_API";
        in.whatsapp.transportOptions = {"QR", "META_API"};
        // push_back copies the inputs, so setting configured on the next line affects only the
        // second case.
        cases.push_back({"Meta transport, not configured", in, false, false, false, false, false});
        in.whatsapp.configured = true;
        cases.push_back({"Meta transport, configured", in, false, false, true, false, true});
    }
    {
        auto in = base();
        // With QR as the transport and the only option, WhatsApp and its QR flag are expected on,
        // although configured is never set.
        in.whatsapp.transport = "QR";
        in.whatsapp.transportOptions = {"QR"};
        cases.push_back({"QR offered by the settings", in, false, false, true, true, true});
    }
    {
        auto in = base();
        // No transport is set in the settings; the QR session alone is expected to supply the QR
        // transport.
        in.qrSession = WhatsAppQrSession{"QR", true};
        cases.push_back({"transport from the QR session", in, false, false, true, true, true});
    }
    {
        auto in = base();
        // NONE overrides both configured and self-signup: every flag is expected off.
        in.whatsapp.transport = "NONE";
        in.whatsappSelfSignup = true;
        in.whatsapp.configured = true;
        cases.push_back({"transport NONE", in, false, false, false, false, false});
    }
    {
        auto in = base();
        in.whatsapp.transport = "META_API";
        // With the META_API transport, self-signup turns WhatsApp on without configured being set,
        // but QR stays off.
        in.whatsappSelfSignup = true;
        cases.push_back({"self-signup", in, false, false, true, false, true});
    }
    // Each flag is checked on its own with the case name attached, so a failure points at the
    // exact flag and scenario.
    for (const Case &c : cases) {
        const OfficeChannelAvailability out = resolveOfficeChannelAvailability(c.in);
        EXPECT_EQ(out.email, c.email) << c.name;
        EXPECT_EQ(out.sms, c.sms) << c.name;
        EXPECT_EQ(out.whatsapp, c.whatsapp) << c.name;
        EXPECT_EQ(out.whatsappQr, c.whatsappQr) << c.name;
        EXPECT_EQ(out.any, c.any) << c.name;
    }
}

namespace {

// A form with a preview, a saved event and a key of each kind handed out.
struct Keys {
    QString preview, manual, draft;
};
// Asks each of the form's three key holders for a key, so two calls around a change show which
// keys were renewed.
Keys keysOf(ComposerForm &f)
{
    // Every call gets the same payload, so a different key can only come from the form's own
    // state.
    const QJsonObject same{{"x", 1}};
    return {f.previewKey.keyFor(same), f.manualKey.keyFor(same), f.draftKey.keyFor(same)};
}
// Puts the form in a state that a change can visibly undo: a preview with body text, matching
// editable text and a saved draft event.
void fill(ComposerForm &f)
{
    ContentPreview p;
    p.bodyText = "Metin";
    f.preview = p;
    f.editableText = "Metin";
    NotificationEvent saved;
    saved.id = "9";
    saved.status = "DRAFT";
    f.saved = saved;
}

} // namespace

// The first nine changes touch what the preview is built from. They are expected to clear the
// preview and the editable text and to renew the preview key; the last five keep both. Every
// change in either group is expected to drop the saved event and renew the manual and draft keys.
TEST(ComposerResets, EachChangeClearsWhatItShouldAndRenewsItsKeys)
{
    const struct {
        ComposerChange change;
        const char *name;
        bool previewCleared, previewKeyRenewed;
    } cases[] = {
        {ComposerChange::Client, "client", true, true},
        {ComposerChange::Language, "language", true, true},
        {ComposerChange::ContentMode, "content mode", true, true},
        {ComposerChange::Case, "case", true, true},
        {ComposerChange::Document, "document", true, true},
        {ComposerChange::File, "file", true, true},
        {ComposerChange::Text, "text", true, true},
        {ComposerChange::Summarise, "summarise", true, true},
        {ComposerChange::Style, "style", true, true},
        {ComposerChange::Subject, "subject", false, false},
        {ComposerChange::EditableText, "editable text", false, false},
        {ComposerChange::Channels, "channels", false, false},
        {ComposerChange::Schedule, "schedule", false, false},
        {ComposerChange::NewPreview, "new preview", false, false},
    };
    for (const auto &c : cases) {
        // Each case gets a new form, so every change is measured from the same filled state.
        ComposerForm f;
        fill(f);
        const Keys before = keysOf(f);
        f.changed(c.change);
        const Keys after = keysOf(f);
        EXPECT_EQ(!f.preview.has_value(), c.previewCleared) << c.name;
        // fill set both the preview and the editable text, so the editable text is expected empty
        // exactly when the preview was cleared.
        EXPECT_EQ(f.editableText.isEmpty(), c.previewCleared) << c.name;
        EXPECT_FALSE(f.saved.has_value()) << c.name; // every change drops the saved event
        EXPECT_EQ(before.preview != after.preview, c.previewKeyRenewed) << c.name;
        // Manual and draft keys are renewed by every change, including those that keep the
        // preview, such as Channels or Schedule.
        EXPECT_NE(before.manual, after.manual) << c.name;
        EXPECT_NE(before.draft, after.draft) << c.name;
    }
    // Without a change the keys stay, so a repeat after a lost answer is recognised.
    ComposerForm f;
    const Keys first = keysOf(f);
    const Keys again = keysOf(f);
    EXPECT_EQ(first.manual, again.manual);
    EXPECT_EQ(first.draft, again.draft);
    // The draft prefix extends the manual one, so checking for the manual prefix alone would also
    // accept a draft key.
    EXPECT_TRUE(first.manual.startsWith("norvak-notification-"));
    EXPECT_TRUE(first.draft.startsWith("norvak-notification-draft-"));
    EXPECT_TRUE(first.preview.startsWith("norvak-communication-preview-"));
}

// The form starts with everything tied to client 1 and with non-default settings, then switches to
// client 2.
TEST(ComposerResets, AnotherClientDropsTheLanguageAndEverythingTiedToTheClientButKeepsTheStyle)
{
    ComposerForm f;
    fill(f);
    f.clientId = "1";
    f.caseId = "4";
    f.documentId = "7";
    f.filePath = "/tmp/karar.pdf";
    f.channels = {"EMAIL", "SMS"};
    f.channelsTouched = true;
    // summarise starts false so the switch can be seen resetting it to true.
    f.summarise = false;
    f.languageOverride = "ru-RU";
    AiStyle style;
    style.tonePreset = "FORMAL";
    f.styleOverride = style;
    // chooseClient is expected to clear the case, document, file and channels, reset
    // channelsTouched and summarise, and drop the language override and the preview. The style
    // override survives with its preset.
    f.chooseClient("2");
    EXPECT_EQ(f.clientId, "2");
    EXPECT_TRUE(f.caseId.isEmpty() && f.documentId.isEmpty() && f.filePath.isEmpty() && f.channels.isEmpty());
    EXPECT_FALSE(f.channelsTouched);
    EXPECT_TRUE(f.summarise);
    EXPECT_TRUE(f.languageOverride.isEmpty());
    // ASSERT stops the test here if the style override is gone, because the next line dereferences
    // it.
    ASSERT_TRUE(f.styleOverride);
    EXPECT_EQ(f.styleOverride->tonePreset, "FORMAL");
    EXPECT_FALSE(f.preview);
}

// effectiveSummarise returns the form's own flag only for tr-TR outside document mode; another
// language or document mode forces it on.
TEST(ComposerRules, SummariseIsForcedForDocumentsAndOtherLanguages)
{
    ComposerForm f;
    f.summarise = false;
    EXPECT_FALSE(effectiveSummarise(f, "tr-TR"));
    EXPECT_TRUE(effectiveSummarise(f, "ru-RU"));
    f.documentMode = true;
    EXPECT_TRUE(effectiveSummarise(f, "tr-TR"));
    // Document mode also selects the DOCUMENT_READY topic.
    EXPECT_EQ(composerTopic(f), "DOCUMENT_READY");
}

TEST(PreviewLines, ShowTheChosenChannelsAndOneLineOnceTheTextChanged)
{
    // Each check gives, in order, the channel, length, limit, optional segment count, encoding,
    // within-limit flag and message.
    std::vector<LengthCheck> checks{
        {"EMAIL", 900, 20000, std::nullopt, "", true, ""},
        {"SMS", 171, 918, 3, "UCS2", true, ""},
        {"WHATSAPP", 5000, 4096, std::nullopt, "", false, "WhatsApp metni en fazla 4096 karakter olabilir."},
    };
    // Flattens the lines to strings and marks error lines with a leading '!', so one expectation
    // checks both the text and the error state.
    auto texts = [](const std::vector<LengthLine> &lines) {
        QStringList out;
        for (const LengthLine &l : lines)
            out << (l.error ? "!" : "") + l.text;
        return out;
    };
    // E-mail is chosen and within its limit, yet it has no line in the expected output. The SMS
    // line reports 3 parts because UCS2 parts hold 70 characters and 171 needs ceil(171/70) = 3.
    // The WhatsApp line is an error line carrying the check's message, with thousands written with
    // a dot (5.000, 4.096).
    EXPECT_EQ(texts(lengthLines(checks, {"EMAIL", "SMS", "WHATSAPP"}, false, 0)),
              (QStringList{"SMS: 171 karakter · 3 parça (Türkçe karakterler nedeniyle 70 karakterlik parçalar)",
                           "!WhatsApp: 5.000 / 4.096 karakter · WhatsApp metni en fazla 4096 karakter olabilir."}));
    // Switching to GSM7 makes the part size 160, so 171 characters now make 2 parts.
    checks[1].encoding = "GSM7";
    checks[1].segments = 2;
    EXPECT_EQ(texts(lengthLines(checks, {"SMS"}, false, 0)),
              QStringList{"SMS: 171 karakter · 2 parça (160 karakterlik parçalar)"});
    // When the text has changed since the preview, the per-channel lines give way to one line
    // built from the count passed in, with 1234 shown as 1.234.
    EXPECT_EQ(texts(lengthLines(checks, {"SMS"}, true, 1234)),
              QStringList{"Metin değişti (1.234 karakter). SMS parça sayısı önizleme yenilenince güncellenir."});
    // Only a chosen channel over its limit blocks.
    EXPECT_TRUE(lengthBlocks(checks, {"WHATSAPP"}));
    // WhatsApp is over its limit in both calls; leaving it out of the chosen channels is what
    // keeps it from blocking.
    EXPECT_FALSE(lengthBlocks(checks, {"EMAIL", "SMS"}));
}

// The expected lines follow an order of precedence. The first argument false gives the no-contact
// line. A non-empty second argument is returned as given. Next, the third argument true gives the
// opted-out line. Otherwise the fourth argument false gives the closed line, and when it is true
// the fifth argument chooses between ready and waiting.
TEST(ChannelStatus, SingleComposerLines)
{
    EXPECT_EQ(singleChannelStatus(false, "", false, false, false), "Kayıtlı iletişim bilgisi yok");
    EXPECT_EQ(singleChannelStatus(true, "SMS izni kapalı", true, false, true), "SMS izni kapalı");
    EXPECT_EQ(singleChannelStatus(true, "", true, false, true), "Müvekkil bu kanalı kapattı");
    EXPECT_EQ(singleChannelStatus(true, "", false, true, true), "Gönderime hazır");
    EXPECT_EQ(singleChannelStatus(true, "", false, true, false), "İletişim bilgisi tamamlanana kadar bekler");
    EXPECT_EQ(singleChannelStatus(true, "", false, false, false), "Kapalı");
    // Without a whatsappPhone field, the WhatsApp recipient is the phone number; when the field is
    // present, whatsappPhone is used instead of phone.
    const QJsonObject client{{"email", "a@b.com"}, {"phone", "+905551112233"}};
    EXPECT_EQ(recipientFor(client, "WHATSAPP"), "+905551112233");
    EXPECT_EQ(recipientFor(QJsonObject{{"phone", "+905551112233"}, {"whatsappPhone", "+905550000000"}}, "WHATSAPP"),
              "+905550000000");
    // orderedChannels drops the repeated WHATSAPP and puts EMAIL ahead of it, though EMAIL came
    // second.
    EXPECT_EQ(orderedChannels({"WHATSAPP", "EMAIL", "WHATSAPP"}), (QStringList{"EMAIL", "WHATSAPP"}));
}

// Each case feeds one event and the approver flag to savedResult and expects a title, text and
// tone, with record number 31 opening every text. The failure, cancel and suppression cases all
// expect the Danger tone.
TEST(SavedResult, ReportsEveryStatusAndNeverCallsAFailureTracked)
{
    // Builds an event with id 31. errorCode and errorMessage are set only when non-empty, so cases
    // without them leave those fields unset.
    auto event = [](const QString &status, bool queued = false, const QString &code = {}, const QString &message = {}) {
        NotificationEvent e;
        e.id = "31";
        e.status = status;
        e.queueAccepted = queued;
        if (!code.isEmpty())
            e.errorCode = code;
        if (!message.isEmpty())
            e.errorMessage = message;
        return e;
    };
    using ui::components::Tone;
    // The approved-but-not-queued case and the failed case share this quota text, so both are
    // expected to give the same cause.
    const QString quota = "Gönderim için yeterli krediniz kalmadı. Kredi ekledikten sonra kaydı kuyruğa alabilirsiniz.";
    // The DRAFT result depends on the approver flag, and SCHEDULED without a time shows a
    // placeholder where the time would go. The padded lower-case ' quota_exhausted ' is expected
    // to match like QUOTA_EXHAUSTED. APPROVED with queueAccepted false and no code keeps the Info
    // tone, while the quota code turns it into a Warning. The PROVIDER_FAILED message is shown as
    // given; the FAILED message is not, and the status label appears instead.
    const struct {
        NotificationEvent event;
        bool approver;
        QString title, text;
        Tone tone;
    } cases[] = {
        {event("DRAFT"), true, "İçerik onayınıza hazır",
         "Kayıt numarası: 31. Göndermek için aşağıdaki kayıtlı içeriği inceleyip onaylayın.", Tone::Info},
        {event("DRAFT"), false, "Taslak kaydedildi",
         "Kayıt numarası: 31. Yönetici onayına sunmak için önizlemeyi kontrol edin.", Tone::Info},
        {event("PENDING_APPROVAL"), false, "Bilgilendirme yönetici onayı bekliyor",
         "Kayıt numarası: 31. Yönetici onayı verilmeden gönderim başlamaz.", Tone::Info},
        {event("SCHEDULED"), true, "Bilgilendirme zamanlandı", "Kayıt numarası: 31. Planlanan gönderim: belirtilmedi.",
         Tone::Success},
        {event("QUEUED", true), true, "Bilgilendirme gönderim sırasına alındı",
         "Kayıt numarası: 31. Gönderim sonucunu bilgilendirmeler listesinden takip edebilirsiniz.", Tone::Success},
        {event("APPROVED"), true, "Onay kaydedildi; gönderim durumu takip ediliyor",
         "Kayıt numarası: 31. Gönderim sonucunu bilgilendirmeler listesinden takip edebilirsiniz.", Tone::Info},
        // Approved, but the queue did not take it: the reason, not a promise.
        {event("APPROVED", false, " quota_exhausted "), true, "Onay kaydedildi; gönderim başlamadı",
         "Kayıt numarası: 31. " + quota, Tone::Warning},
        {event("FAILED", false, "QUOTA_EXHAUSTED"), true, "Bilgilendirme gönderilemedi", "Kayıt numarası: 31. " + quota,
         Tone::Danger},
        {event("PROVIDER_FAILED", false, "", "Sağlayıcı mesajı reddetti."), true, "Bilgilendirme gönderilemedi",
         "Kayıt numarası: 31. Sağlayıcı mesajı reddetti.", Tone::Danger},
        {event("FAILED", false, "", "Provider timeout"), true, "Bilgilendirme gönderilemedi",
         "Kayıt numarası: 31. Durum: Başarısız.", Tone::Danger},
        {event("CANCELLED", false, "CASE_CLIENT_UNLINKED"), true, "Bilgilendirme iptal edildi; gönderilmeyecek",
         "Kayıt numarası: 31. Müvekkil gönderimden önce davadan çıkarıldığı için bilgilendirme iptal edildi.",
         Tone::Danger},
        {event("SUPPRESSED", false, "CHANNEL_OPTED_OUT"), true, "Bilgilendirme gönderilmedi",
         "Kayıt numarası: 31. Müvekkil bu kanaldan bildirim almayı kapattı; bu kanala gönderim yapılamaz.",
         Tone::Danger},
    };
    for (const auto &c : cases) {
        const ResultText r = savedResult(c.event, c.approver);
        EXPECT_EQ(r.title, c.title) << c.event.status.toStdString();
        EXPECT_EQ(r.text, c.text) << c.event.status.toStdString();
        EXPECT_EQ(r.tone, c.tone) << c.event.status.toStdString();
    }
    // A pending-approval result carries a review link, even for a non-approver.
    EXPECT_TRUE(savedResult(event("PENDING_APPROVAL"), false).reviewLink);
}
