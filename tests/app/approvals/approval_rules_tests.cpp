// The rules behind the approval and delivery screens: how a delivery record is described, how the
// queue groups and orders what waits, which links the service may hand us, and how a bulk
// approval is counted.
#include "approvals_harness.h"

#include "app/notifications/approvals/approval_bulk.h"
#include "app/notifications/approvals/approval_queue.h"
#include "app/notifications/approvals/office_approvals.h"
#include "app/notifications/communications/delivery_display.h"

#include <QDateTime>

using namespace norvak;
using namespace norvak::notifications;
using namespace norvak::test;

namespace {

// Turns an ISO time into milliseconds since the epoch. This gives the tests a fixed "now".
qint64 at(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch();
}

} // namespace

TEST(DescribeDelivery, FailureHeadlinesReasonsAndRetryNotes)
{
    struct Case {
        const char *what;
        QJsonObject record;
        QString headline, reason, note;
    };
    // The expected reason is taken from the same error table, so the case follows any change to
    // the table's wording.
    const QString tableRejected = deliveryErrorMessage("PROVIDER_REJECTED");
    // Worked examples: a Turkish server text is trimmed and shown, while an English one is
    // replaced by the table message. Attempt 2 of 5 with the next try at 09:00Z reads "2/5" and
    // 12:00 local. With 3 of 3 attempts used, the note says retries are finished. "NUMARASI"
    // matches regardless of case and overrides the WhatsApp headline, but the reason still comes
    // from the code.
    const std::vector<Case> cases{
        {"rejected SMS with a Turkish server text shows that text",
         {{"status", "FAILED"}, {"channel", "SMS"}, {"notificationEventId", 4}, {"errorCode", "PROVIDER_REJECTED"},
          {"errorMessage", "  Numara operatör tarafından reddedildi  "}},
         "SMS gönderilemedi", "Numara operatör tarafından reddedildi",
         "Bu gönderim otomatik denenmeyecek; müdahaleniz gerekiyor."},
        {"an English server text gives the table message",
         {{"status", "FAILED"}, {"channel", "SMS"}, {"errorCode", "PROVIDER_REJECTED"}, {"errorMessage", "Rejected by carrier"}},
         "SMS gönderilemedi", tableRejected, "Bu gönderim otomatik denenmeyecek; müdahaleniz gerekiyor."},
        {"automatic retry with both counts and a next attempt",
         {{"status", "FAILED"}, {"channel", "EMAIL"}, {"retryState", "AUTO_RETRY"}, {"attemptCount", 2}, {"maxAttempts", 5},
          {"nextAttemptAt", "2026-03-01T09:00:00Z"}, {"errorCode", "PROVIDER_RETRYABLE"}},
         "Gönderim tekrar denenecek", deliveryErrorMessage("PROVIDER_RETRYABLE"),
         "Norvak bu gönderimi otomatik olarak yeniden deneyecek (deneme 2/5); sonraki deneme 1 Mart 2026 12:00. Şimdi "
         "denemek için “Tekrar gönder”i kullanabilirsiniz."},
        {"retries ran out",
         {{"status", "FAILED"}, {"channel", "EMAIL"}, {"attemptCount", 3}, {"maxAttempts", 3}, {"errorCode", "TIMEOUT"}},
         "Servis geçici olarak yanıt vermedi", "Gönderim sağlayıcısı teslimatı tamamlayamadı. Göndermeden önce iletişim ayarlarını kontrol edin.",
         "Otomatik 3 deneme tamamlandı; müdahaleniz gerekiyor."},
        {"an invalid number from the message wins over the code",
         {{"status", "SEND_FAILED"}, {"channel", "WHATSAPP"}, {"errorCode", "WHATSAPP_WINDOW_CLOSED"},
          {"errorMessage", "Telefon NUMARASI hatalı"}},
         "Telefon numarası geçersiz", deliveryErrorMessage("WHATSAPP_WINDOW_CLOSED"),
         "Bu gönderim otomatik denenmeyecek; müdahaleniz gerekiyor."},
        {"a refused address",
         {{"status", "FAILED"}, {"channel", "EMAIL"}, {"errorMessage", "Alıcı adresini sunucu reddetti"}},
         "E-posta adresi geçersiz", "Alıcı adresini sunucu reddetti", "Bu gönderim otomatik denenmeyecek; müdahaleniz gerekiyor."},
        {"a mail server problem",
         {{"status", "FAILED"}, {"channel", "EMAIL"}, {"errorCode", "host_not_found"}},
         "E-posta sunucusu ayarları kontrol edilmeli",
         "Gönderim sağlayıcısı teslimatı tamamlayamadı. Göndermeden önce iletişim ayarlarını kontrol edin.",
         "Bu gönderim otomatik denenmeyecek; müdahaleniz gerekiyor."},
        {"no channel, no code", {{"status", "FAILED"}}, "Gönderim tamamlanamadı",
         "Gönderim sağlayıcısı teslimatı tamamlayamadı. Göndermeden önce iletişim ayarlarını kontrol edin.",
         "Bu gönderim otomatik denenmeyecek; müdahaleniz gerekiyor."},
    };
    // Every case is a failure, so the chip always reads "Başarısız" and the popover repeats the
    // reason.
    for (const Case &c : cases) {
        const DeliveryDisplay d = describeDelivery(c.record);
        EXPECT_TRUE(d.failed) << c.what;
        EXPECT_EQ(d.headline, c.headline) << c.what;
        EXPECT_EQ(d.reason, c.reason) << c.what;
        EXPECT_EQ(d.retryNote, c.note) << c.what;
        EXPECT_EQ(d.chipLabel, "Başarısız") << c.what;
        EXPECT_EQ(d.popoverText, c.reason) << c.what;
    }
}

TEST(DescribeDelivery, WhatMayBeRetriedAndHowStatusesAreShown)
{
    struct Case {
        const char *what;
        QJsonObject record;
        bool retryable, canRetry;
        QString label, chip;
        ui::components::Tone tone;
        QString waiting;
    };
    using ui::components::Tone;
    // The event id counts whether it arrives as the string "9" or the number 9. A record without
    // an event id is never retryable.
    const std::vector<Case> cases{
        {"failed with an event", {{"status", "FAILED"}, {"notificationEventId", "9"}}, true, true, "Tekrar gönder", "Başarısız", Tone::Danger, {}},
        {"failed without an event", {{"status", "FAILED"}}, false, false, "Tekrar gönder", "Başarısız", Tone::Danger, {}},
        {"outcome unknown is never re-sent",
         {{"status", "FAILED"}, {"notificationEventId", 9}, {"errorCode", "SEND_ATTEMPT_ALREADY_RECORDED"}},
         true, false, "Tekrar gönder", "Başarısız", Tone::Danger, {}},
        {"approved, not queued, with the quota text",
         {{"status", "APPROVED"}, {"notificationEventId", 9}, {"approvedAt", "2026-01-01T10:00:00Z"}, {"errorCode", " quota_exhausted "}},
         true, true, "Kuyruğa al", "Onaylandı · sıraya alınmayı bekliyor", Tone::Info, deliveryErrorMessage("QUOTA_EXHAUSTED")},
        {"pending without an approval time waits for the queue",
         {{"status", "PENDING"}, {"notificationEventId", 9}}, false, false, "Tekrar gönder", "Sıraya alınmayı bekliyor", Tone::Info, {}},
        {"delivered", {{"status", "DELIVERED"}, {"notificationEventId", 9}}, false, false, "Tekrar gönder", "Teslim edildi", Tone::Success, {}},
        {"cancelled is muted", {{"status", "CANCELLED"}}, false, false, "Tekrar gönder", "İptal edildi", Tone::Neutral, {}},
    };
    for (const Case &c : cases) {
        const DeliveryDisplay d = describeDelivery(c.record);
        EXPECT_EQ(d.retryable, c.retryable) << c.what;
        EXPECT_EQ(d.canRetry(), c.canRetry) << c.what;
        EXPECT_EQ(d.retryLabel, c.label) << c.what;
        EXPECT_EQ(d.chipLabel, c.chip) << c.what;
        EXPECT_EQ(d.chipTone, c.tone) << c.what;
        EXPECT_EQ(d.waitingNotice, c.waiting) << c.what;
    }
    // PROVIDER_OUTCOME_UNKNOWN gets its own headline and the fixed outcome-unknown note.
    const DeliveryDisplay unknown = describeDelivery(
        {{"status", "FAILED"}, {"notificationEventId", 9}, {"errorCode", "PROVIDER_OUTCOME_UNKNOWN"}});
    EXPECT_EQ(unknown.headline, "Teslim sonucu doğrulanamadı");
    EXPECT_EQ(unknown.outcomeUnknownNote, kOutcomeUnknownNote);
}

TEST(ApprovalQueue, GroupsPerEventAndOrdersByPriorityAndAge)
{
    const qint64 now = at("2026-03-10T12:00:00Z");
    // Records 1 and 2 share event 50 and become one item. Record 4 has no event and becomes
    // "row:4", and the DRAFT record 5 does not match the status. Record 6 has channel NONE.
    const QJsonArray records{
        QJsonObject{{"id", 1}, {"notificationEventId", 50}, {"status", "PENDING_APPROVAL"}, {"channel", "SMS"},
                    {"category", "DOCUMENT"}, {"subject", "  "}, {"bodyText", "Metin"}, {"createdAt", "2026-03-08T11:00:00Z"}},
        QJsonObject{{"id", 2}, {"notificationEventId", 50}, {"status", "PENDING_APPROVAL"}, {"channel", "WHATSAPP"},
                    {"createdAt", "2026-03-08T10:00:00Z"}},
        QJsonObject{{"id", 3}, {"notificationEventId", 51}, {"status", "PENDING_APPROVAL"}, {"channel", "EMAIL"},
                    {"category", "HEARING"}, {"subject", "Duruşma"}, {"createdAt", "2026-03-10T11:59:00Z"}},
        QJsonObject{{"id", 4}, {"status", "PENDING_APPROVAL"}, {"channel", "EMAIL"}, {"caseId", 8}, {"message", "Eski"},
                    {"createdAt", "2026-03-10T08:00:00Z"}},
        QJsonObject{{"id", 5}, {"notificationEventId", 52}, {"status", "DRAFT"}, {"channel", "SMS"}},
        QJsonObject{{"id", 6}, {"notificationEventId", 53}, {"status", "PENDING_APPROVAL"}, {"channel", "NONE"},
                    {"isAutomated", true}, {"createdAt", "2026-03-10T09:00:00Z"}},
    };
    // Six records give four items, because the two records of event 50 merge and the draft is
    // dropped.
    const auto items = buildApprovalQueue(records, kPendingApprovalStatus, now);
    ASSERT_EQ(items.size(), 4u);
    // A document notification 49 hours old and a hearing one a minute old are both urgent; the older first.
    EXPECT_EQ(items[0].key, "event:50");
    EXPECT_TRUE(items[0].high);
    EXPECT_EQ(items[0].priorityReason, "2 gündür bekliyor");
    EXPECT_EQ(items[0].channels, (QStringList{"WHATSAPP", "SMS"}));
    // The group's createdAt is its earlier record at 10:00 on 8 March, 50 hours before now.
    EXPECT_EQ(items[0].createdAt, "2026-03-08T10:00:00Z");
    // The blank subject "  " falls back to the default subject text.
    EXPECT_EQ(items[0].subject, "Müvekkil bilgilendirmesi");
    // communicationId is record 1's id, even though record 2 is the older one.
    EXPECT_EQ(items[0].communicationId, "1");
    EXPECT_EQ(items[0].deliveries.size(), 2u);
    EXPECT_EQ(items[1].key, "event:51");
    EXPECT_EQ(items[1].priorityReason, "Duruşma bildirimi");
    // Normal ones by age; a record without an event is its own item, a case without category is CASE.
    EXPECT_EQ(items[2].key, "row:4");
    EXPECT_FALSE(items[2].high);
    EXPECT_EQ(items[2].category, "CASE");
    EXPECT_EQ(items[2].message, "Eski");
    EXPECT_EQ(items[3].key, "event:53");
    // NONE is not listed as a channel.
    EXPECT_TRUE(items[3].channels.isEmpty());
    EXPECT_TRUE(items[3].isAutomated);
    // A record with no category is labelled "Bilgilendirme".
    EXPECT_EQ(queueCategoryLabel(items[3].category), "Bilgilendirme");
}

TEST(ApprovalQueue, AgeTexts)
{
    const qint64 now = at("2026-03-10T12:00:00Z");
    struct Case {
        qint64 agoMs;
        QString text;
    };
    // Worked examples: a time in the future and a time exactly one minute ago both read "az önce".
    // 90 s rounds to 2 minutes, 90 minutes rounds to 2 hours, and 23.6 hours rounds up to 24 and
    // is shown as 1 day.
    const std::vector<Case> cases{
        {-5000, "az önce"}, {60000, "az önce"}, {90000, "2 dk önce"}, {59 * 60000, "59 dk önce"},
        {qint64(23.6 * 3600000), "1 gün önce"}, {90 * 60000, "2 saat önce"}, {qint64(49) * 3600000, "2 gün önce"},
    };
    for (const Case &c : cases) {
        // The creation time is written in UTC with milliseconds, the same form the service sends.
        const QString created = QDateTime::fromMSecsSinceEpoch(now - c.agoMs, Qt::UTC).toString(Qt::ISODateWithMs);
        EXPECT_EQ(approvalAgeText(created, now), c.text) << c.agoMs;
    }
}

TEST(ApprovalQueue, OneReadPerStatusIsSharedAndReusedThirtySeconds)
{
    core::ManualTimers timers;
    int reads = 0;
    QList<CommunicationsQuery> asked;
    // Every call counts as one read and returns one item with hasNextPage set. Only the store's
    // own page limit ends paging.
    auto reader = [&](CommunicationsQuery q) -> QCoro::Task<CommunicationsPage> {
        ++reads;
        asked << q;
        CommunicationsPage page;
        page.items = QJsonArray{QJsonObject{{"id", q.page}, {"notificationEventId", q.page}, {"status", q.status}, {"channel", "SMS"}}};
        page.hasNextPage = true; // the reader stops after five pages anyway
        co_return page;
    };
    ApprovalQueueStore store(reader, timers);
    // Two queue calls for the same status and key overlap and share one read, so there are 5 page
    // reads, not 10.
    const auto first = core::SharedOutcome<std::vector<ApprovalQueueItem>>::start(store.queue(kPendingApprovalStatus, "7:5"));
    const auto second = core::SharedOutcome<std::vector<ApprovalQueueItem>>::start(store.queue(kPendingApprovalStatus, "7:5"));
    ASSERT_TRUE(waitUntil([&] { return first.isDone() && second.isDone(); }));
    EXPECT_EQ(first.result().size(), 5u);
    EXPECT_EQ(reads, 5);
    // Each page is requested with a limit of 100.
    EXPECT_EQ(asked.first().limit, 100);
    // At 29 seconds the cached result is still reused, so no read happens.
    timers.advance(29000);
    EXPECT_EQ(await(store.queue(kPendingApprovalStatus, "7:5")).size(), 5u);
    EXPECT_EQ(reads, 5);
    // Another office or user, an approval, or half a minute later: read again.
    await(store.queue(kPendingApprovalStatus, "8:5"));
    EXPECT_EQ(reads, 10);
    int notified = 0;
    store.onInvalidated = [&] { ++notified; };
    // invalidate calls onInvalidated once and forces the next call to read again.
    store.invalidate();
    await(store.queue(kPendingApprovalStatus, "8:5"));
    EXPECT_EQ(reads, 15);
    EXPECT_EQ(notified, 1);
}

TEST(OfficeApprovals, OnlyRecordRoutesOfThisApplicationAreLinked)
{
    struct Case {
        QString href;
        bool linked;
    };
    // Only paths under /app/ with a known section are linked. A lookalike section, an absolute
    // URL, spaces, a backslash, a newline, another scheme or an empty string are all refused.
    const std::vector<Case> cases{
        {"/app/clients/4", true},         {"/app/cases", true},          {"/app/communications?view=failed", true},
        {"/app/action-center/x", true},   {"/app/settings", false},      {"/app/clientsx/4", false},
        {"https://evil.test/app/cases", false}, {"/app/cases/4 x", false}, {"/app/cases\\4", false},
        {"/app/cases/\n4", false},        {"javascript:alert(1)", false}, {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isRecordLink(c.href), c.linked) << c.href.toStdString();

    // A known kind with a plain id becomes an app path. An id holding slashes or dots gives an
    // empty path, and so does an unknown kind.
    CreationRequest r{"clients", "12", "Ayşe", {}, {}};
    EXPECT_EQ(creationRequestPath(r), "/app/clients/12");
    r.id = "12/../../settings";
    EXPECT_EQ(creationRequestPath(r), "");
    r = {"settings", "12", "x", {}, {}};
    EXPECT_EQ(creationRequestPath(r), "");
}

TEST(BulkApproval, CountsLeftOutAndRefusedEventsAsNotApproved)
{
    struct Case {
        const char *what;
        std::vector<QString> sent;
        ApproveManyResult answer;
        std::vector<LeftOut> leftOut;
        bool error;
        QString message;
    };
    // Worked examples: QUEUED and SCHEDULED results count as queued, while one APPROVED result
    // drops the "queued" part. A FAILED result counts as not approved even when failedCount is 0,
    // and its message is appended. Sending 2 but getting approvedCount 1 gives one not approved.
    // Every left-out event adds one to the not-approved count and adds its message.
    const std::vector<Case> cases{
        {"all queued", {"1", "2"},
         {2, 0, QJsonArray{QJsonObject{{"status", "QUEUED"}}, QJsonObject{{"status", "SCHEDULED"}}}}, {}, false,
         "2 bildirim onaylandı ve gönderim sırasına alındı."},
        {"approved but not all queued", {"1", "2"},
         {2, 0, QJsonArray{QJsonObject{{"status", "QUEUED"}}, QJsonObject{{"status", "APPROVED"}}}}, {}, false,
         "2 bildirim onaylandı."},
        {"a FAILED result without failedCount", {"1", "2"},
         {2, 0, QJsonArray{QJsonObject{{"status", "QUEUED"}}, QJsonObject{{"status", "FAILED"}, {"errorMessage", "Kredi yetersiz olduğu için gönderilmedi"}}}},
         {}, true, "1 bildirim onaylandı, 1 bildirim onaylanamadı. Kredi yetersiz olduğu için gönderilmedi"},
        {"fewer approved than sent", {"1", "2"}, {1, 0, QJsonArray{QJsonObject{{"status", "QUEUED"}}}}, {}, true,
         "1 bildirim onaylandı, 1 bildirim onaylanamadı."},
        {"one changed after loading", {"1"}, {1, 0, QJsonArray{QJsonObject{{"status", "QUEUED"}}}},
         {{"3", "İçeriği veya alıcısı değişen bildirim yeniden inceleme bekliyor."}}, true,
         "1 bildirim onaylandı, 1 bildirim onaylanamadı. İçeriği veya alıcısı değişen bildirim yeniden inceleme bekliyor."},
    };
    for (const Case &c : cases) {
        const BulkApprovalReport r = reportBulkApproval(kCenterBulkTexts, c.sent, c.answer, c.leftOut);
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
    }
}

TEST(BulkApproval, OnlyEventsWhoseRecordsAreUnchangedGoOut)
{
    EventShape shape;
    const NotificationEvent event = eventOf(shape);
    const QJsonObject d = shape.deliveries.at(0).toObject();
    // The shown record copies the default event's only delivery, whose id is "501".
    const QueuedDelivery shown{"501", "SMS", d.value("destination").toString(), d.value("title").toString(), d.value("bodyText").toString()};
    EXPECT_EQ(checkForBulkApproval({shown}, event), BulkCheck::Send);
    struct Case {
        const char *what;
        std::function<void(QueuedDelivery &)> change;
    };
    const std::vector<Case> changed{
        {"recipient", [](QueuedDelivery &q) { q.recipient = "+905550000000"; }},
        {"title", [](QueuedDelivery &q) { q.title = "Eski konu"; }},
        {"text", [](QueuedDelivery &q) { q.text = "Eski metin"; }},
        {"channel", [](QueuedDelivery &q) { q.channel = "EMAIL"; }},
        {"record", [](QueuedDelivery &q) { q.id = "999"; }},
    };
    for (const Case &c : changed) {
        QueuedDelivery q = shown;
        c.change(q);
        EXPECT_EQ(checkForBulkApproval({q}, event), BulkCheck::Changed) << c.what;
    }
    // Listing the same delivery twice no longer matches the stored single delivery, so the event
    // counts as changed.
    EXPECT_EQ(checkForBulkApproval({shown, shown}, event), BulkCheck::Changed);
    EventShape cancelled;
    cancelled.status = "CANCELLED";
    // A cancelled event counts as rejected, while a queued one was approved elsewhere; neither is
    // sent.
    EXPECT_EQ(checkForBulkApproval({shown}, eventOf(cancelled)), BulkCheck::Rejected);
    EventShape queued;
    queued.status = "QUEUED";
    EXPECT_EQ(checkForBulkApproval({shown}, eventOf(queued)), BulkCheck::ApprovedElsewhere);
}
