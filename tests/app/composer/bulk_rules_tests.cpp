// The bulk composer's model: targets following the common part until they deviate, the limits,
// preferences that hold the preview back, and the texts of a batch's results.
#include "app/notifications/bulk/bulk_rules.h"
#include "core/qt_printers.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace norvak;
using namespace norvak::notifications;

namespace {

// The client has blocked SMS with a reason text and allows EMAIL for case information and EMAIL
// plus WHATSAPP for ready documents. A following target given this summary ends up with EMAIL
// only.
ClientChannelSummary smsOff()
{
    ClientChannelSummary s;
    s.blocked["SMS"] = "Müvekkil SMS almak istemiyor.";
    s.caseInfo = {"EMAIL"};
    s.documentReady = {"EMAIL", "WHATSAPP"};
    return s;
}

} // namespace

TEST(BulkForm, CommonEditsReachTargetsThatFollowThemAndBackToCommonRestores)
{
    BulkForm f;
    f.setCommonSubject("Duruşma bilgisi");
    // An unsupported language such as "xx" becomes "tr-TR", while a supported "ru-RU" is kept.
    ASSERT_TRUE(f.addTarget("1", "ru-RU"));
    ASSERT_TRUE(f.addTarget("2", "xx"));
    // A duplicate id returns false and adds no second target.
    EXPECT_FALSE(f.addTarget("2", "tr-TR")); // already a target
    EXPECT_EQ(f.target("1")->targetLanguage, "ru-RU");
    EXPECT_EQ(f.target("2")->targetLanguage, "tr-TR");
    // A target added after the common subject was set still takes that subject.
    EXPECT_EQ(f.target("1")->subject, "Duruşma bilgisi");
    // Until the preferences arrive a target following them has no channel, and nothing is built.
    EXPECT_TRUE(f.target("1")->channels.isEmpty());
    EXPECT_FALSE(f.canPreview());
    // Channels come from each target's own summary once it arrives: EMAIL for the first target and
    // SMS for the second.
    f.preferencesLoaded("1", smsOff());
    f.preferencesLoaded("2", ClientChannelSummary{{}, {"EMAIL", "SMS"}, {"SMS"}});
    EXPECT_EQ(f.target("1")->channels, QStringList{"EMAIL"});
    EXPECT_EQ(f.target("2")->channels, QStringList{"SMS"});

    // Only the subject of target 1 deviates. The later common subject skips it but reaches target
    // 2, and the common body still reaches target 1.
    f.setTargetSubject("1", "Size özel konu");
    f.setCommonSubject("Yeni ortak konu");
    f.setCommonBody("Ortak metin");
    EXPECT_EQ(f.target("1")->subject, "Size özel konu");
    EXPECT_EQ(f.target("2")->subject, "Yeni ortak konu");
    EXPECT_EQ(f.target("1")->body, "Ortak metin");
    // A common channel choice reaches every target not choosing its own, without blocked channels.
    f.setCommonChannels({"SMS", "EMAIL"});
    EXPECT_EQ(f.target("1")->channels, QStringList{"EMAIL"});
    EXPECT_EQ(f.target("2")->channels, (QStringList{"EMAIL", "SMS"}));
    // A target's own channel choice is filtered by the same block: WHATSAPP stays, SMS is dropped,
    // and the target now counts as overriding.
    f.setTargetChannels("1", {"WHATSAPP", "SMS"});
    EXPECT_EQ(f.target("1")->channels, QStringList{"WHATSAPP"});
    EXPECT_TRUE(f.target("1")->overridesAnything());

    // backToCommon drops every override at once. Subject and channels return to the current common
    // values, with channels filtered again, so SMS is removed and EMAIL remains.
    f.backToCommon("1");
    EXPECT_EQ(f.target("1")->subject, "Yeni ortak konu");
    EXPECT_EQ(f.target("1")->channels, QStringList{"EMAIL"});
    EXPECT_FALSE(f.target("1")->overridesAnything());
}

TEST(BulkForm, EveryChangeDropsPreviewAndResultAndRenewsTheBatchKey)
{
    BulkForm f;
    f.addTarget("1", {});
    const QJsonObject request{{"x", 1}};
    // The same request gives the same key as long as the form is unchanged.
    const QString key = f.batchKey.keyFor(request);
    EXPECT_EQ(f.batchKey.keyFor(request), key);
    f.preview = QJsonObject{{"totalCount", 1}};
    f.result = QJsonObject{{"batch", QJsonObject{}}};
    // Any edit, here the common subject, clears preview and result and renews the batch key, so
    // the same request object now yields a new key.
    f.setCommonSubject("Konu");
    EXPECT_FALSE(f.preview);
    EXPECT_FALSE(f.result);
    EXPECT_NE(f.batchKey.keyFor(request), key);
    // The prefix is the same one the screen test checks on the Idempotency-Key header of a create.
    EXPECT_TRUE(key.startsWith("norvak-notification-batch-"));
}

TEST(BulkForm, LimitsOfTargetsAndDocuments)
{
    BulkForm f;
    // The target limit is 50: the 51st addTarget returns false and the count stays at 50.
    for (int i = 1; i <= 50; ++i)
        ASSERT_TRUE(f.addTarget(QString::number(i), {}));
    EXPECT_FALSE(f.addTarget("51", {}));
    EXPECT_EQ(f.targets.size(), 50u);
    // The document limit is 20 per target: the 21st document is refused and the list keeps 20.
    for (int d = 1; d <= 20; ++d)
        ASSERT_TRUE(f.setTargetDocument("1", QString::number(100 + d), true));
    EXPECT_FALSE(f.setTargetDocument("1", "200", true));
    EXPECT_EQ(f.target("1")->documentIds.size(), 20);
    // Keys are unique and made only of the characters a target key may hold.
    static const QRegularExpression allowed("^[A-Za-z0-9._~-]{1,80}$");
    EXPECT_TRUE(allowed.match(f.target("1")->targetKey).hasMatch());
    // The key starts with "target-" and the target id, followed by a part that differs on each
    // call, as the next check shows.
    EXPECT_TRUE(f.target("1")->targetKey.startsWith("target-1-"));
    EXPECT_NE(makeTargetKey("1"), makeTargetKey("1"));
}

TEST(BulkForm, DocumentsReplaceTheTargetsOwnTextInTheRequest)
{
    BulkForm f;
    f.setCommonSubject("Konu");
    f.setCommonChannels({"EMAIL"});
    f.addTarget("1", {});
    f.addTarget("2", {});
    f.setTargetBody("1", "Kendi metni");
    f.setTargetBody("2", "İkinci metin");
    // Target 1 now carries a document, so its built entry drops bodyText, lists the document id
    // and uses topic DOCUMENT_READY. Target 2 keeps its own text.
    f.setTargetDocument("1", "55", true);
    // buildInput is empty when the form cannot be built; the request is built from its value.
    const auto input = f.buildInput();
    ASSERT_TRUE(input);
    const QJsonObject request = buildBatchRequest(*input);
    const QJsonArray targets = request.value("targets").toArray();
    EXPECT_FALSE(targets[0].toObject().contains("bodyText"));
    EXPECT_EQ(targets[0].toObject().value("documentIds").toArray(), (QJsonArray{"55"}));
    EXPECT_EQ(targets[0].toObject().value("topic").toString(), "DOCUMENT_READY");
    EXPECT_EQ(targets[1].toObject().value("bodyText").toString(), "İkinci metin");
    EXPECT_FALSE(targets[1].toObject().contains("title")); // the subject follows the common one
    // A target with neither documents nor text stops the build.
    f.setTargetBody("2", "  ");
    // Whitespace-only text counts as none, and target 2 has no documents, so buildInput is empty.
    EXPECT_FALSE(f.buildInput());
}

TEST(BulkForm, APreferenceThatCannotBeLoadedHoldsThePreviewUntilChannelsAreChosen)
{
    BulkForm f;
    f.setCommonSubject("Konu");
    f.setCommonBody("Metin");
    f.addTarget("1", {});
    f.addTarget("2", {});
    f.preferencesLoaded("1", smsOff());
    // The listed targets are marked as lacking preferences, and the form-wide preferencesFailed
    // flag is raised.
    f.preferencesFailedFor({"2"});
    EXPECT_TRUE(f.preferencesFailed);
    // Target 2 has no known channel, so preview is blocked.
    EXPECT_FALSE(f.canPreview());
    // Choosing channels by hand for the failed target releases the preview.
    f.setTargetChannels("2", {"EMAIL"});
    EXPECT_TRUE(f.canPreview());
    // Going back to common clears its own channels, and no common channels exist yet, so preview
    // is blocked again.
    f.backToCommon("2");
    EXPECT_FALSE(f.canPreview());
    // The common channel choice now reaches the failed target, and preview is allowed.
    f.setCommonChannels({"EMAIL"});
    EXPECT_TRUE(f.canPreview());
}

TEST(BulkTexts, TargetResultLines)
{
    // Each case pairs an answer item and the scheduled flag with the expected line. Both "outcome"
    // and "status" are read, and an errorCode maps to a fixed text. One errorMessage is shown as
    // given, while "internal error" is replaced by a generic line. The scheduled flag chooses
    // between the two CREATED texts, and excludedChannels are listed with display names (WHATSAPP
    // as WhatsApp).
    const struct {
        QJsonObject result;
        bool scheduled;
        QString text;
    } cases[] = {
        {{{"outcome", "FAILED"}, {"errorCode", "CLIENT_REQUIRED"}},
         false,
         "Davada birden fazla müvekkil var. Bilgilendirmeyi göndermek için müvekkil seçin."},
        {{{"status", "FAILED"}, {"errorMessage", "Müvekkil arşivlenmiş."}}, false, "Müvekkil arşivlenmiş."},
        {{{"status", "FAILED"}, {"errorMessage", "internal error"}}, false, "Bu hedef için kayıt oluşturulamadı."},
        {{{"outcome", "AWAITING_APPROVAL"}},
         false,
         "Onaya gönderildi · Büro sahibi veya yönetici avukat onaylayınca gönderilir."},
        {{{"status", "WAITING"}}, false, "Kuyrukta iletişim bilgisi veya kanal izni bekliyor."},
        {{{"status", "CREATED"}}, true, "Bilgilendirme zamanlandı."},
        {{{"status", "CREATED"}}, false, "Kayıt oluşturuldu."},
        {{{"outcome", "QUEUED"}, {"excludedChannels", QJsonArray{"SMS", "WHATSAPP"}}},
         false,
         "Kuyruğa alındı. Müvekkilin kapattığı kanal kullanılmadı: SMS, WhatsApp."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(targetResultText(c.result, c.scheduled), c.text);
}

TEST(BulkTexts, TargetChannelStatusLines)
{
    // A reason text in the second argument is returned as given. Without a state object, the last
    // flag chooses between a channel-specific missing-contact line and the ready line. A state's
    // blocked flag or waitingReason decides instead; CONTACT_MISSING gives the missing-contact
    // line even when the flag is true.
    EXPECT_EQ(targetChannelStatus("SMS", QString("Kapalı kanal"), std::nullopt, true), "Kapalı kanal");
    EXPECT_EQ(targetChannelStatus("EMAIL", std::nullopt, std::nullopt, false), "E-posta bekliyor");
    EXPECT_EQ(targetChannelStatus("SMS", std::nullopt, std::nullopt, false), "Telefon bekliyor");
    EXPECT_EQ(targetChannelStatus("SMS", std::nullopt, std::nullopt, true), "Gönderime hazır");
    EXPECT_EQ(targetChannelStatus("SMS", std::nullopt, QJsonObject{{"blocked", true}}, true),
              "Müvekkil bu kanalı kapattı");
    EXPECT_EQ(
        targetChannelStatus("WHATSAPP", std::nullopt, QJsonObject{{"waitingReason", "WHATSAPP_SESSION_OFFLINE"}}, true),
        "WhatsApp oturumu bağlı değil");
    EXPECT_EQ(targetChannelStatus("EMAIL", std::nullopt, QJsonObject{{"waitingReason", "CONTACT_MISSING"}}, true),
              "E-posta bekliyor");
    EXPECT_EQ(targetChannelStatus("SMS", std::nullopt, QJsonObject{{"waitingReason", "CHANNEL_DISABLED"}}, true),
              "Kanal etkinleştirilmeyi bekliyor");
}

TEST(BulkTexts, ResultBoxNeverReportsAFailedBatchAsSaved)
{
    using ui::components::Tone;
    // Builds one result object per outcome string.
    auto results = [](std::initializer_list<const char *> outcomes) {
        QJsonArray out;
        for (const char *o : outcomes)
            out.append(QJsonObject{{"outcome", o}});
        return out;
    };
    // The title and tone follow the counts. All failed gives Danger and some failed gives Warning.
    // Items awaiting approval, counted from results, give Info; otherwise the tone is Success.
    // With a summary object the text lists five summary counts; without one it lists three batch
    // counts. A missing count reads as 0.
    const struct {
        const char *name;
        QJsonObject answer;
        QString title, text;
        Tone tone;
    } cases[] = {
        {"every target failed",
         {{"batch", QJsonObject{{"createdCount", 0}, {"waitingCount", 0}, {"failedCount", 2}}},
          {"results", results({"FAILED", "FAILED"})}},
         "Toplu bilgilendirme oluşturulamadı",
         "0 oluşturuldu, 0 bekliyor, 2 başarısız. Hiçbir hedef için kayıt oluşturulmadı; nedenleri hedef kartlarında "
         "gösterilir.",
         Tone::Danger},
        {"some failed",
         {{"batch", QJsonObject{{"createdCount", 1}, {"failedCount", 1}}},
          {"summary", QJsonObject{{"queuedCount", 1}, {"failedCount", 1}}},
          {"results", results({"QUEUED", "FAILED"})}},
         "Kuyruğa alındı",
         "1 kuyruğa alındı, 0 zamanlandı, 0 onay bekliyor, 0 iletişim bilgisi bekliyor, 1 başarısız. 1 hedef için "
         "kayıt "
         "oluşturulamadı; nedenleri hedef kartlarında gösterilir.",
         Tone::Warning},
        {"awaiting counted from the results",
         {{"batch", QJsonObject{{"createdCount", 2}}},
          {"results", results({"AWAITING_APPROVAL", "AWAITING_APPROVAL"})}},
         "Onaya gönderildi · 2 kayıt onay bekliyor",
         "2 oluşturuldu, 0 bekliyor, 0 başarısız.",
         Tone::Info},
        {"scheduled",
         {{"batch", QJsonObject{{"createdCount", 1}}},
          {"summary", QJsonObject{{"scheduledCount", 1}}},
          {"results", results({"SCHEDULED"})}},
         "Toplu bilgilendirme zamanlandı",
         "0 kuyruğa alındı, 1 zamanlandı, 0 onay bekliyor, 0 iletişim bilgisi bekliyor, 0 başarısız.",
         Tone::Success},
        {"waiting only",
         {{"batch", QJsonObject{{"createdCount", 1}, {"waitingCount", 1}}},
          {"summary", QJsonObject{{"waitingForContactCount", 1}}},
          {"results", results({"WAITING_FOR_CONTACT"})}},
         "Toplu bilgilendirme kaydedildi",
         "0 kuyruğa alındı, 0 zamanlandı, 0 onay bekliyor, 1 iletişim bilgisi bekliyor, 0 başarısız.",
         Tone::Success},
    };
    for (const auto &c : cases) {
        const BulkResultBox box = bulkResultBox(c.answer);
        // The case name is streamed into every failure message so a broken row can be identified.
        EXPECT_EQ(box.title, c.title) << c.name;
        EXPECT_EQ(box.text, c.text) << c.name;
        EXPECT_EQ(box.tone, c.tone) << c.name;
    }
}
