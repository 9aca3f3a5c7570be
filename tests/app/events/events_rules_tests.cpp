// The rules of notification events that run before anything is sent: ids, schedules, batch and
// bulk-approval requests, digests, the error texts users see, the event record and the approval
// right.
#include "core/qt_printers.h"

#include "app/notifications/events/approval_right.h"
#include "app/notifications/events/communications.h"
#include "app/notifications/events/event_model.h"
#include "app/notifications/events/event_requests.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace norvak;
using namespace norvak::notifications;

namespace {

// The message a check stops with, or "" when it passes.
template <class F> QString refusal(F &&f)
{
    // Only `ApiError` is turned into its message. Any other exception escapes and fails the test.
    try {
        f();
    } catch (const core::ApiError &e) {
        return e.userMessage();
    }
    return {};
}

const QString kHashA = QString(64, u'a');
// Sixteen characters repeated four times gives 64 characters that mix digits and upper-case
// letters.
const QString kHashB = QStringLiteral("0123456789ABCDEF").repeated(4);

} // namespace

// Checks which JSON values count as ids, which count as absent, and which are refused.
TEST(EventIds, WholeNumbersAndDigitTextOnly)
{
    struct Case {
        QJsonValue value;
        // `nullopt` means the value counts as absent. An absent value is accepted without an error
        // by `checkId`.
        std::optional<QString> id; // absent
        bool refused;
    };
    // 9007199254740991 is 2^53 − 1, the largest integer a double holds exactly. One more (2^53) is
    // refused both as a number and as digit text. Leading zeros are dropped ("007" becomes "7").
    // Null, undefined and the empty string are absent, while zero in either form is refused.
    const std::vector<Case> cases = {
        {7, QStringLiteral("7"), false},
        {QStringLiteral("7"), QStringLiteral("7"), false},
        {QStringLiteral("007"), QStringLiteral("7"), false},
        {9007199254740991.0, QStringLiteral("9007199254740991"), false},
        {QJsonValue::Null, std::nullopt, false},
        {QJsonValue::Undefined, std::nullopt, false},
        {QStringLiteral(""), std::nullopt, false},
        {0, std::nullopt, true},
        {-1, std::nullopt, true},
        {1.5, std::nullopt, true},
        {9007199254740992.0, std::nullopt, true},
        {QStringLiteral("abc"), std::nullopt, true},
        {QStringLiteral("-1"), std::nullopt, true},
        {QStringLiteral("1.5"), std::nullopt, true},
        {QStringLiteral("0"), std::nullopt, true},
        // Each of these would be some other record, or another path, once "converted to a number".
        {true, std::nullopt, true},
        {QStringLiteral("0x10"), std::nullopt, true},
        {QStringLiteral("1e3"), std::nullopt, true},
        {QStringLiteral(".."), std::nullopt, true},
        {QStringLiteral("7/approve"), std::nullopt, true},
        {QStringLiteral("9007199254740992"), std::nullopt, true},
        {QJsonArray{7}, std::nullopt, true},
    };
    for (const Case &c : cases) {
        // The value is wrapped in an array before serialising because a JSON document must be an
        // array or an object. The text serves only as the failure note.
        const QString text = QString::fromUtf8(QJsonDocument(QJsonArray{c.value}).toJson(QJsonDocument::Compact));
        std::optional<QString> got;
        // The label becomes the start of the refusal: "Müvekkil" gives "Müvekkil kimliği
        // geçersiz.".
        const QString message = refusal([&] { got = checkId(c.value, QStringLiteral("Müvekkil")); });
        if (c.refused) {
            EXPECT_EQ(message, QStringLiteral("Müvekkil kimliği geçersiz.")) << text.toStdString();
        } else {
            EXPECT_EQ(message, QString()) << text.toStdString();
            EXPECT_EQ(got, c.id) << text.toStdString();
        }
    }
    // `requireId` differs from `checkId` in that an absent value is refused too.
    EXPECT_EQ(refusal([] { requireId(QJsonValue::Null, QStringLiteral("Dava")); }),
              QStringLiteral("Dava kimliği geçersiz."));
}

TEST(EventSchedule, IstanbulWallClockZonedIsoAndNothingElse)
{
    struct Case {
        const char *input;
        std::optional<QString> instant;
        bool refused;
    };
    // Blank input means "no schedule". The two zone-less forms, with and without seconds, are read
    // as Istanbul wall time, and every result is UTC with milliseconds and a "Z". Worked example:
    // 14:00 local at +3 becomes 11:00Z. Explicit offsets are applied as given: 14:00 at −01:30
    // gives 15:30Z.
    const std::vector<Case> cases = {
        {"", std::nullopt, false},
        {"   ", std::nullopt, false},
        {"2026-05-01T14:00", QStringLiteral("2026-05-01T11:00:00.000Z"), false},
        {"2026-05-01T14:00:30", QStringLiteral("2026-05-01T11:00:30.000Z"), false},
        // Istanbul kept summer and winter time until 2016: +3 in July, +2 in January.
        {"2015-07-01T12:00", QStringLiteral("2015-07-01T09:00:00.000Z"), false},
        {"2015-01-15T12:00", QStringLiteral("2015-01-15T10:00:00.000Z"), false},
        // 27 March 2016 03:00 became 04:00: 03:30 never happened there.
        {"2016-03-27T03:30", std::nullopt, true},
        {"2016-03-27T04:30", QStringLiteral("2016-03-27T01:30:00.000Z"), false},
        {"2026-05-01T14:00Z", QStringLiteral("2026-05-01T14:00:00.000Z"), false},
        {"2026-05-01T14:00:00.250+03:00", QStringLiteral("2026-05-01T11:00:00.250Z"), false},
        {"2026-05-01T14:00:00-0130", QStringLiteral("2026-05-01T15:30:00.000Z"), false},
        // Zone-less forms other than the two wall-clock forms would land at a guessed instant.
        {"2026-05-01 14:00", std::nullopt, true},
        {"2026-05-01", std::nullopt, true},
        {"2026-05-01T14:00:00.000", std::nullopt, true},
        {"01.05.2026 14:00", std::nullopt, true},
        {"yarın", std::nullopt, true},
        {"2026-02-30T10:00", std::nullopt, true},
        {"2026-05-01T24:00", std::nullopt, true},
    };
    for (const Case &c : cases) {
        std::optional<QString> got;
        const QString message = refusal([&] { got = parseSchedule(QString::fromUtf8(c.input)); });
        if (c.refused) {
            EXPECT_EQ(message, QStringLiteral("Gönderim zamanı geçerli bir tarih ve saat olmalıdır.")) << c.input;
        } else {
            EXPECT_EQ(message, QString()) << c.input;
            EXPECT_EQ(got, c.instant) << c.input;
        }
    }
}

// Accepts exactly 64 characters, each a digit or a letter a–f in either case.
TEST(EventDigests, SixtyFourHexCharactersEitherCase)
{
    EXPECT_TRUE(isDigest(kHashA));
    EXPECT_TRUE(isDigest(kHashB));
    EXPECT_FALSE(isDigest(kHashA.left(63)));
    EXPECT_FALSE(isDigest(kHashA + u'a'));
    EXPECT_FALSE(isDigest(kHashA.left(63) + u'g'));
    // The length is right here (1 + 63), but a space is not a hex character.
    EXPECT_FALSE(isDigest(u' ' + kHashA.left(63)));
    EXPECT_FALSE(isDigest({}));

    // Bulk approval: the count first, then every item's digests and id.
    std::vector<ApprovalItem> items{{QStringLiteral("12"), kHashA, kHashB}};
    // A valid single item gives one object under "items", holding the id and both digests under
    // their `expected*` names.
    const QJsonObject sent = buildApproveManyRequest(items);
    EXPECT_EQ(sent, (QJsonObject{{"items", QJsonArray{QJsonObject{{"eventId", "12"},
                                                                  {"expectedRequestHash", kHashA},
                                                                  {"expectedContentHash", kHashB}}}}}));
    // The accepted count is 1 to 50. Both an empty list and 51 items get the same count message.
    EXPECT_EQ(refusal([] { buildApproveManyRequest({}); }),
              QStringLiteral("Toplu onay için 1 ile 50 arasında kayıt seçin."));
    std::vector<ApprovalItem> many(51, ApprovalItem{QStringLiteral("1"), kHashA, kHashA});
    EXPECT_EQ(refusal([&] { buildApproveManyRequest(many); }),
              QStringLiteral("Toplu onay için 1 ile 50 arasında kayıt seçin."));
    // One bad digest anywhere refuses the whole request. The bulk text says "Kayıtları" (plural),
    // unlike the single approval's text.
    items.push_back({QStringLiteral("13"), kHashA, kHashA.left(63) + u'g'});
    EXPECT_EQ(refusal([&] { buildApproveManyRequest(items); }),
              QStringLiteral("Onaylanacak içerik doğrulanamadı. Kayıtları yeniden açıp inceleyin."));
    // The ids are checked too, so ".." is refused after all the digests pass.
    items.back() = {QStringLiteral(".."), kHashA, kHashA};
    EXPECT_EQ(refusal([&] { buildApproveManyRequest(items); }), QStringLiteral("Bildirim kimliği geçersiz."));
}

namespace {

// A minimal target: a key and a client id (8 by default), with no documents, own channels, own
// subject or own body.
BatchTargetInput target(const QString &key, int clientId = 8)
{
    BatchTargetInput t;
    t.targetKey = key;
    t.clientId = clientId;
    return t;
}

// A valid one-target batch on two channels. The subject and body carry extra spaces so the
// assembled request can show they are trimmed.
BatchInput batch(std::vector<BatchTargetInput> targets)
{
    BatchInput in;
    in.subject = QStringLiteral("  Duruşma ertelendi ");
    in.body = QStringLiteral(" Duruşmanız ertelendi. ");
    in.channels = {QStringLiteral("EMAIL"), QStringLiteral("SMS")};
    in.targets = std::move(targets);
    return in;
}

} // namespace

// Each case makes one change to a valid batch and expects exactly one message. Where several
// faults exist, the message shows which check runs first.
TEST(EventBatch, ChecksInOrderEachWithItsMessage)
{
    const QString count = QStringLiteral("Toplu bilgilendirme için 1 ile 50 arasında hedef seçin.");
    const QString subject = QStringLiteral("Toplu bilgilendirme konusu ve metni zorunludur.");
    const QString channels = QStringLiteral("En az bir benzersiz bilgilendirme kanalı seçin.");
    const QString key = QStringLiteral("Her hedef için benzersiz ve URL uyumlu bir hedef anahtarı kullanın.");
    const QString body = QStringLiteral("Belgesiz hedef için mesaj zorunludur.");
    const QString documents = QStringLiteral("Bir hedefe en fazla 20 benzersiz kaynak belge bağlanabilir.");
    const QString ownChannels = QStringLiteral("Hedef kanal seçimi boş veya tekrarlı olamaz.");

    // The keys are distinct (t0 to t50), so only the count is at fault.
    std::vector<BatchTargetInput> fiftyOne;
    for (int i = 0; i < 51; ++i)
        fiftyOne.push_back(target(QStringLiteral("t%1").arg(i)));
    QStringList twentyOne;
    for (int i = 1; i <= 21; ++i)
        twentyOne << QString::number(i);

    struct Case {
        const char *name;
        std::function<void(BatchInput &)> change;
        QString message;
    };
    // "shared key" adds a second target with the same key "a". The 81-character key fails while 80
    // passes in the next test. "no body anywhere" fails because the target has no documents. " 4"
    // is trimmed to "4", so it counts as a repeat. An own channel list that is set but empty is
    // refused, while an absent list is fine.
    const std::vector<Case> cases = {
        {"no targets", [](BatchInput &b) { b.targets.clear(); }, count},
        {"51 targets", [&](BatchInput &b) { b.targets = fiftyOne; }, count},
        // The count is checked before the subject.
        {"51 targets, no subject",
         [&](BatchInput &b) {
             b.targets = fiftyOne;
             b.subject = {};
         },
         count},
        {"blank subject", [](BatchInput &b) { b.subject = QStringLiteral("  "); }, subject},
        {"no channel", [](BatchInput &b) { b.channels.clear(); }, channels},
        {"repeated channel",
         [](BatchInput &b) {
             b.channels = {QStringLiteral("SMS"), QStringLiteral("SMS")};
         },
         channels},
        {"bad schedule", [](BatchInput &b) { b.scheduledAt = QStringLiteral("2026-05-01 14:00"); },
         QStringLiteral("Gönderim zamanı geçerli bir tarih ve saat olmalıdır.")},
        {"shared key", [](BatchInput &b) { b.targets.push_back(target(QStringLiteral("a"))); }, key},
        {"81-character key", [](BatchInput &b) { b.targets[0].targetKey = QString(81, u'k'); }, key},
        {"key with a space", [](BatchInput &b) { b.targets[0].targetKey = QStringLiteral("a b"); }, key},
        {"key with a slash", [](BatchInput &b) { b.targets[0].targetKey = QStringLiteral("a/b"); }, key},
        {"empty key", [](BatchInput &b) { b.targets[0].targetKey = {}; }, key},
        {"no body anywhere", [](BatchInput &b) { b.body = QStringLiteral(" "); }, body},
        {"21 documents", [&](BatchInput &b) { b.targets[0].documentIds = twentyOne; }, documents},
        {"repeated document",
         [](BatchInput &b) {
             b.targets[0].documentIds = {QStringLiteral("4"), QStringLiteral(" 4")};
         },
         documents},
        {"empty own channels", [](BatchInput &b) { b.targets[0].channels = QStringList{}; }, ownChannels},
        {"repeated own channels",
         [](BatchInput &b) {
             b.targets[0].channels = QStringList{QStringLiteral("SMS"), QStringLiteral("SMS")};
         },
         ownChannels},
        {"bad client", [](BatchInput &b) { b.targets[0].clientId = QStringLiteral("1e3"); },
         QStringLiteral("Müvekkil kimliği geçersiz.")},
        {"no client", [](BatchInput &b) { b.targets[0].clientId = QJsonValue::Null; },
         QStringLiteral("Müvekkil kimliği geçersiz.")},
        {"bad case", [](BatchInput &b) { b.targets[0].caseId = true; }, QStringLiteral("Dava kimliği geçersiz.")},
    };
    // A fresh batch for each case keeps one case's change from leaking into the next.
    for (const Case &c : cases) {
        BatchInput in = batch({target(QStringLiteral("a"))});
        c.change(in);
        EXPECT_EQ(refusal([&] { buildBatchRequest(in); }), c.message) << c.name;
    }
}

TEST(EventBatch, AssemblesCommonPartAndTargets)
{
    // A target with documents: its own body is ignored, its topic becomes DOCUMENT_READY, its
    // document ids are trimmed, and the case id "3" is sent as the number 3.
    BatchTargetInput withDocuments = target(QStringLiteral("ayse.k-1"), 8);
    withDocuments.documentIds = {QStringLiteral(" 41 "), QStringLiteral("42")};
    withDocuments.body = QStringLiteral("yok sayılır");
    withDocuments.caseId = QStringLiteral("3");
    withDocuments.targetLanguage = QStringLiteral("ru-RU");
    // An 80-character key is the longest accepted, one below the refused 81.
    BatchTargetInput plain = target(QString(80, u'z'), 9);
    plain.subject = QStringLiteral("  Kendi konusu ");
    plain.channels = QStringList{QStringLiteral("WHATSAPP")};
    plain.targetLanguage = QStringLiteral("de-DE");
    BatchInput in = batch({withDocuments, plain});
    in.scheduledAt = QStringLiteral("2026-05-01T14:00");

    const QJsonObject request = buildBatchRequest(in);
    // The common part holds the trimmed title and body, the default topic, source version "1" and
    // the schedule. The schedule is converted from 14:00 Istanbul time to 11:00Z.
    EXPECT_EQ(request.value("common").toObject(), (QJsonObject{{"topic", "CASE_INFO_CHANGED"},
                                                               {"title", "Duruşma ertelendi"},
                                                               {"bodyText", "Duruşmanız ertelendi."},
                                                               {"channels", QJsonArray{"EMAIL", "SMS"}},
                                                               {"sourceVersion", "1"},
                                                               {"scheduledAt", "2026-05-01T11:00:00.000Z"}}));
    const QJsonArray targets = request.value("targets").toArray();
    ASSERT_EQ(targets.size(), 2);
    EXPECT_EQ(targets[0].toObject(), (QJsonObject{{"targetKey", "ayse.k-1"},
                                                  {"clientId", 8},
                                                  {"caseId", 3},
                                                  {"topic", "DOCUMENT_READY"},
                                                  {"targetLanguage", "ru-RU"},
                                                  {"documentIds", QJsonArray{"41", "42"}}}));
    // The plain target sends its trimmed own title and its own channels, with no topic key. Its
    // `targetLanguage` is not in the output, while the document target's language is.
    EXPECT_EQ(targets[1].toObject(), (QJsonObject{{"targetKey", QString(80, u'z')},
                                                  {"clientId", 9},
                                                  {"title", "Kendi konusu"},
                                                  {"channels", QJsonArray{"WHATSAPP"}}}));

    // Every target has documents: the common body is not sent.
    const QJsonObject allDocuments = buildBatchRequest(batch({withDocuments}));
    EXPECT_FALSE(allDocuments.value("common").toObject().contains("bodyText"));
}

TEST(EventRequest, SourceTopicAndOptionalFields)
{
    EventInput in;
    in.clientId = QStringLiteral("8");
    in.subject = QStringLiteral("Konu");
    in.body = QStringLiteral("Metin");
    in.channels = {QStringLiteral("SMS")};
    // With neither a case nor a document, the source is MANUAL and the second argument becomes
    // `sourceId`. The client text "8" is sent as a number, recipients is an empty object and
    // approval is always required.
    QJsonObject manual = buildEventRequest(in, QStringLiteral("norvak-notification-k1"));
    EXPECT_EQ(manual, (QJsonObject{{"sourceType", "MANUAL"},
                                   {"sourceId", "norvak-notification-k1"},
                                   {"sourceVersion", "1"},
                                   {"topic", "CASE_INFO_CHANGED"},
                                   {"title", "Konu"},
                                   {"bodyText", "Metin"},
                                   {"channels", QJsonArray{"SMS"}},
                                   {"recipients", QJsonObject{}},
                                   {"clientId", 8},
                                   {"requireApproval", true}}));
    // Once a case id is set, the source becomes CASE and its id, as text, is the source id.
    in.caseId = 3;
    EXPECT_EQ(buildEventRequest(in, {}).value("sourceType"), "CASE");
    EXPECT_EQ(buildEventRequest(in, {}).value("sourceId"), "3");
    // A document outranks the case. The source becomes DOCUMENT with the trimmed id "41" and the
    // topic DOCUMENT_READY, while the case id is still sent. 12:30 local becomes 09:30Z, three
    // hours earlier.
    in.documentId = QStringLiteral(" 41 ");
    in.scheduledAt = QStringLiteral("2026-01-05T12:30");
    const QJsonObject document = buildEventRequest(in, {});
    EXPECT_EQ(document.value("sourceType"), "DOCUMENT");
    EXPECT_EQ(document.value("sourceId"), "41");
    EXPECT_EQ(document.value("topic"), "DOCUMENT_READY");
    EXPECT_EQ(document.value("caseId"), 3);
    EXPECT_EQ(document.value("scheduledAt"), "2026-01-05T09:30:00.000Z");
    // A null client is refused even when a case and a document are present.
    in.clientId = QJsonValue::Null;
    EXPECT_EQ(refusal([&] { buildEventRequest(in, {}); }), QStringLiteral("Müvekkil kimliği geçersiz."));
}

TEST(EventErrors, CodesAreUpperCasedByPlainRules)
{
    struct Case {
        const char *code;
        const char *starts; // the table message's beginning, or "" for the fallback
    };
    // Codes are trimmed and then upper-cased with locale-independent rules before the table
    // lookup. Unknown and empty codes give the fallback.
    const std::vector<Case> cases = {
        {"QUOTA_EXHAUSTED", "Gönderim için yeterli krediniz kalmadı."},
        {"  quota_exhausted ", "Gönderim için yeterli krediniz kalmadı."},
        // Turkish upper-casing would give "WHATSAPP_WİNDOW_CLOSED" and miss the row.
        {"whatsapp_window_closed", "Müvekkil son 24 saatte WhatsApp’tan yazmadığı"},
        {"provider_outcome_unknown", "Sağlayıcı teslimat sonucunu doğrulayamadı."},
        {"recipient_changed", "Müvekkilin iletişim bilgisi onaydan sonra değişti."},
        {"case_client_unlinked", "Müvekkil gönderimden önce davadan çıkarıldığı"},
        {"NO_SUCH_CODE", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        // The second argument is the fallback returned when no row matches.
        const QString message = deliveryErrorMessage(QString::fromUtf8(c.code), QStringLiteral("yedek"));
        if (*c.starts)
            EXPECT_TRUE(message.startsWith(QString::fromUtf8(c.starts))) << c.code << " → " << message.toStdString();
        else
            EXPECT_EQ(message, QStringLiteral("yedek")) << c.code;
    }
    // Without a fallback, an unknown code yields an empty string.
    EXPECT_EQ(deliveryErrorMessage(QStringLiteral("NO_SUCH_CODE")), QString());
    // The outcome-unknown check trims its input too, so a leading space still matches.
    EXPECT_TRUE(isOutcomeUnknownCode(QStringLiteral(" send_attempt_already_recorded")));
    EXPECT_FALSE(isOutcomeUnknownCode(QStringLiteral("PROVIDER_REJECTED")));
}

// Decides whether a server text may be shown. The cases show that letters found only in Turkish,
// or certain Turkish words standing as whole words, make a text acceptable. ASCII English, blank
// text and mere substrings are rejected.
TEST(EventErrors, OnlyTurkishServerTextsAreShown)
{
    struct Case {
        const char *text;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"Provider timeout", false},
        // ASCII capital I is no Turkish letter.
        {"Invalid token", false},
        {"INVALID INPUT", false},
        {"", false},
        {"   ", false},
        {"İstek reddedildi", true},
        {"ÇALIŞMA ALANI", true},
        {"Kayit bulunamadi ve silindi", true},
        {"Kayit bulunamadi, islem yok", true},
        {"BU KAYIT ICIN", true},
        {"Evet", false},        // "ve" inside a word is not the word
        {"bulk insert", false}, // neither is "bu"
        {"Bilgilendirme hazir", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isPresentableServerText(QString::fromUtf8(c.text)), c.shown) << c.text;
}

// Both failure statuses share the label "Başarısız" and the danger tone.
TEST(EventStatuses, OwnLabelsAndTones)
{
    using ui::components::Tone;
    struct Case {
        const char *status;
        const char *label;
        Tone tone;
    };
    const std::vector<Case> cases = {
        {"DRAFT", "Taslak", Tone::Neutral},
        {"PENDING_APPROVAL", "Onay bekliyor", Tone::Warning},
        // Not the general "Onaylandı": approved but not yet in the send queue.
        {"APPROVED", "Onaylandı · sıraya alınmayı bekliyor", Tone::Info},
        {"SCHEDULED", "Planlandı", Tone::Info},
        {"PENDING", "Sıraya alınmayı bekliyor", Tone::Info},
        {"QUEUED", "Sırada", Tone::Info},
        {"DELIVERING", "Gönderiliyor", Tone::Info},
        {"PROVIDER_QUEUED", "WhatsApp kuyruğunda", Tone::Info},
        {"WAITING_FOR_CONTACT", "İletişim bilgisi bekliyor", Tone::Warning},
        {"WAITING_FOR_CHANNEL", "Kanal etkinleştirilmeyi bekliyor", Tone::Warning},
        {"ACCEPTED", "Gönderildi", Tone::Success},
        {"DELIVERED", "Teslim edildi", Tone::Success},
        {"READ", "Okundu", Tone::Success},
        {"FAILED", "Başarısız", Tone::Danger},
        {"DELIVERY_FAILED", "Başarısız", Tone::Danger},
        {"SUPPRESSED", "Gönderim yapılmadı", Tone::Neutral},
        {"CANCELLED", "İptal edildi", Tone::Neutral},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(notificationStatusLabel(QString::fromLatin1(c.status)), QString::fromUtf8(c.label)) << c.status;
        EXPECT_EQ(notificationStatusTone(QString::fromLatin1(c.status)), c.tone) << c.status;
    }
}

TEST(EventRecord, NormalisesTheAnswer)
{
    // The metadata arrives as JSON text with mixed types. The client id 8 becomes "8", the case id
    // "3" stays "3", and source id 41 becomes the document id because the source type is DOCUMENT.
    const QJsonObject answer{
        {"event", QJsonObject{{"id", 31},
                              {"title", "Karar tebliğ edildi"},
                              {"bodyText", "Sayın Ayşe Hanım…"},
                              {"status", "PENDING_APPROVAL"},
                              {"requestHash", kHashA},
                              {"approvalContentHash", kHashB},
                              {"scheduledAt", QJsonValue::Null},
                              {"metadataJson", R"({"clientId":8,"caseId":"3","sourceType":"DOCUMENT","sourceId":41,
                                                   "channels":["WHATSAPP","EMAIL","FAX"]})"}}},
        {"deliveries",
         QJsonArray{QJsonObject{{"id", 5},
                                {"channel", "SMS"},
                                {"destination", "+905321234567"},
                                {"title", "Karar"},
                                {"bodyText", "Metin"}},
                    QJsonObject{{"channel", "EMAIL"}, {"destination", QJsonValue::Null}}, QJsonObject{{"id", 7}}}},
        {"queueAccepted", true},
    };
    // The channels come out as SMS, EMAIL, WHATSAPP: first the delivery channels, then the
    // metadata channels not already present, with FAX dropped. The third delivery has no channel
    // and is left out, which leaves two deliveries. The second delivery has no id, so its id is
    // "", and its null destination becomes `nullopt`. EMAIL is still listed in `recipients`.
    const NotificationEvent e = normalizeEvent(answer);
    EXPECT_EQ(e.id, "31");
    EXPECT_EQ(e.clientId, "8");
    EXPECT_EQ(e.caseId, QStringLiteral("3"));
    EXPECT_EQ(e.sourceType, QStringLiteral("DOCUMENT"));
    EXPECT_EQ(e.documentId, QStringLiteral("41"));
    EXPECT_EQ(e.channels, (QStringList{"SMS", "EMAIL", "WHATSAPP"}));
    ASSERT_EQ(e.approvalDeliveries.size(), 2u);
    EXPECT_EQ(e.approvalDeliveries[0].id, "5");
    EXPECT_EQ(e.approvalDeliveries[1].id, "");
    EXPECT_EQ(e.approvalDeliveries[1].destination, std::nullopt);
    EXPECT_EQ(e.recipients.value("SMS"), QStringLiteral("+905321234567"));
    EXPECT_TRUE(e.recipients.contains("EMAIL"));
    EXPECT_TRUE(e.queueAccepted);
    EXPECT_EQ(e.scheduledAt, std::nullopt);
    EXPECT_EQ(e.requestHash, kHashA);

    // Metadata that is an array, or broken text, counts as empty.
    for (const QJsonValue &meta :
         {QJsonValue(QStringLiteral(R"([{"clientId":8}])")), QJsonValue(QStringLiteral("{bozuk")),
          QJsonValue(QJsonArray{QJsonObject{{"clientId", 8}}}), QJsonValue(12)}) {
        const NotificationEvent bare =
            normalizeEvent(QJsonObject{{"event", QJsonObject{{"id", "9"}, {"metadataJson", meta}}}});
        EXPECT_EQ(bare.clientId, QString());
        EXPECT_EQ(bare.caseId, std::nullopt);
        EXPECT_EQ(bare.sourceType, std::nullopt);
        EXPECT_EQ(bare.sourceId, std::nullopt);
    }
    // An unknown source type is left out, the source id kept; no document without DOCUMENT.
    const NotificationEvent other = normalizeEvent(
        QJsonObject{{"event", QJsonObject{{"metadataJson", QJsonObject{{"sourceType", "UYAP"}, {"sourceId", "x1"}}}}}});
    EXPECT_EQ(other.sourceType, std::nullopt);
    EXPECT_EQ(other.sourceId, QStringLiteral("x1"));
    EXPECT_EQ(other.documentId, std::nullopt);
}

namespace {

// An active membership with status "active" in an active office, which is the baseline every
// approval case then changes.
core::PlatformMembership membership(qint64 user, qint64 office, const QString &role)
{
    core::PlatformMembership m;
    m.userId = user;
    m.organizationId = office;
    m.roleKey = role;
    m.isActive = true;
    m.status = QStringLiteral("active");
    m.organization = core::MembershipOffice{office, true, std::nullopt, {}};
    return m;
}

} // namespace

TEST(ApprovalRight, PermissionPlusAnApproverMembershipReadNow)
{
    using S = ApprovalState;
    // Applies one change to an owner membership of user 5 in office 7. It wraps the result as a
    // successful read, where a first field of false means the read did not fail.
    auto with = [](std::function<void(core::PlatformMembership &)> change) {
        core::PlatformMembership m = membership(5, 7, QStringLiteral("owner"));
        change(m);
        return std::optional<MembershipOutcome>(MembershipOutcome{false, {m}});
    };
    struct Case {
        const char *name;
        bool permission;
        std::optional<qint64> office;
        std::optional<MembershipOutcome> outcome;
        S state;
    };
    // The decisions are checked in a fixed order. A missing permission or office denies even
    // before the answer arrives. An answer not yet in means "checking", and a failed read means
    // "verification failed". Only owner and managing_lawyer are approver roles, matched after
    // trimming and regardless of case. The membership must belong to this user and this office, be
    // active with status "active", and sit in an office that is present and active.
    const std::vector<Case> cases = {
        {"owner", true, 7, with([](auto &) {}), S::Allowed},
        {"managing lawyer, spaced capitals", true, 7,
         with([](auto &m) { m.roleKey = QStringLiteral(" Managing_Lawyer "); }), S::Allowed},
        {"lawyer", true, 7, with([](auto &m) { m.roleKey = QStringLiteral("lawyer"); }), S::Denied},
        {"no permission", false, 7, with([](auto &) {}), S::Denied},
        {"no office", true, std::nullopt, with([](auto &) {}), S::Denied},
        {"answer not in", true, 7, std::nullopt, S::Checking},
        {"no permission, answer not in", false, 7, std::nullopt, S::Denied},
        {"read failed", true, 7, MembershipOutcome{true, {}}, S::VerificationFailed},
        {"switched off", true, 7, with([](auto &m) { m.isActive = false; }), S::Denied},
        {"suspended", true, 7, with([](auto &m) { m.status = QStringLiteral("suspended"); }), S::Denied},
        {"another user's", true, 7, with([](auto &m) { m.userId = 6; }), S::Denied},
        {"office inactive", true, 7, with([](auto &m) { m.organization->isActive = false; }), S::Denied},
        {"office missing", true, 7, with([](auto &m) { m.organization.reset(); }), S::Denied},
        {"other office only", true, 8, with([](auto &) {}), S::Denied},
    };
    for (const Case &c : cases)
        EXPECT_EQ(int(decideApproval(c.permission, c.office, 5, c.outcome).state), int(c.state)) << c.name;
    // The two undecided states carry their own texts for the user.
    EXPECT_EQ(ApprovalRight{S::Checking}.message(), QStringLiteral("Yetki kontrol ediliyor…"));
    EXPECT_EQ(ApprovalRight{S::VerificationFailed}.message(),
              QStringLiteral("Onay yetkisi doğrulanamadı. Sayfayı yenileyip tekrar deneyin."));
}

TEST(EventCommunications, QueryKeepsOnlyWhatTheServiceAccepts)
{
    CommunicationsQuery q;
    q.page = 2;
    // A limit of 500 is cut to 100 in the query.
    q.limit = 500;
    q.search = QStringLiteral("  Ayşe & Oğul ");
    // Statuses are deduplicated and unknown values are dropped, so the five entries give only
    // FAILED and PROVIDER_QUEUED, in that order.
    q.statusIn = {QStringLiteral("FAILED"), QStringLiteral("failed"), QStringLiteral("FAILED"),
                  QStringLiteral("IN FLIGHT"), QStringLiteral("PROVIDER_QUEUED")};
    q.clientId = QStringLiteral("8");
    // An unknown failure state is left out of the query, not sent.
    q.failureState = QStringLiteral("SOMETHING");
    q.dismissedOnly = true;
    const QUrlQuery query = communicationsQuery(q);
    EXPECT_EQ(query.queryItemValue("page"), "2");
    EXPECT_EQ(query.queryItemValue("limit"), "100");
    // The search is trimmed and then encoded, so "&" survives as part of the value.
    EXPECT_EQ(query.queryItemValue("search", QUrl::FullyDecoded), "Ayşe & Oğul");
    EXPECT_EQ(query.queryItemValue("statusIn", QUrl::FullyDecoded), "FAILED,PROVIDER_QUEUED");
    EXPECT_EQ(query.queryItemValue("clientId"), "8");
    EXPECT_FALSE(query.hasQueryItem("caseId"));
    EXPECT_FALSE(query.hasQueryItem("failureState"));
    EXPECT_EQ(query.queryItemValue("dismissedOnly"), "true");
    // A case id that looks like a path is refused instead of being placed in the query.
    q.caseId = QStringLiteral("3/../4");
    EXPECT_EQ(refusal([&] { communicationsQuery(q); }), QStringLiteral("Dava kimliği geçersiz."));

    // Styles: a missing or unknown preset is BALANCED; instructions compare trimmed.
    EXPECT_EQ(AiStyle::from({}).tonePreset, "BALANCED");
    EXPECT_EQ(AiStyle::from({{"tonePreset", "LOUD"}}).tonePreset, "BALANCED");
    EXPECT_TRUE(AiStyle::from({{"tonePreset", "FORMAL"}, {"customInstruction", " Kısa yaz "}})
                    .sameAs(AiStyle{QStringLiteral("FORMAL"), QStringLiteral("Kısa yaz")}));
    // Exactly three presets exist, and the first one describes the formal style.
    ASSERT_EQ(tonePresets().size(), 3u);
    EXPECT_EQ(tonePresets()[0].description, QStringLiteral("\"Sayın\" hitabı, mesafeli ve kurumsal dil."));
}
