// The event operations against the scriptable peer: what is sent, what is refused before sending,
// and which text a failure shows.
#include "core/core_harness.h"
#include "core/qt_printers.h"

#include "app/notifications/events/approval_right.h"
#include "app/notifications/events/event_service.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace norvak;
using namespace norvak::notifications;
using norvak::test::Answer;
using norvak::test::CoreHarness;

namespace {

// Two valid 64-character digests: one in lower case and one in upper case. Both pass because the
// digest check accepts either case.
const QString kHashA = QString(64, u'a');
const QString kHashB = QString(64, u'B');

// Starts a session for user 5 in office 7 before any event call, so the service has a signed-in
// user and an active office.
struct EventsHarness : CoreHarness {
    EventsHarness() : events(*api)
    {
        session.startSession(test::userToken(5));
        office.setActiveOrganizationId(7);
    }
    // Awaits the task and returns the user-facing message of the `ApiError` it throws. It returns
    // an empty string when the task succeeds. Exceptions of other types are not caught and fail
    // the test.
    template <class T> QString failure(QCoro::Task<T> task)
    {
        try {
            test::await(std::move(task));
        } catch (const core::ApiError &e) {
            return e.userMessage();
        }
        return {};
    }
    NotificationEventService events;
};

// Builds a minimal approval answer: an event with both digests, no deliveries and the queue not
// yet accepted.
QJsonObject eventAnswer(int id, const QString &status)
{
    return QJsonObject{
        {"event",
         QJsonObject{{"id", id}, {"status", status}, {"requestHash", kHashA}, {"approvalContentHash", kHashB}}},
        {"deliveries", QJsonArray{}},
        {"queueAccepted", false}};
}

} // namespace

TEST(EventService, ApprovalSendsBothDigestsAndRefusesBadOnesBeforeSending)
{
    EventsHarness h;
    h.server.queue("POST", "/api/norvak/notification-events/31/approve",
                   Answer::envelope(200, true, "ok", eventAnswer(31, "QUEUED")));
    const NotificationEvent approved = test::await(h.events.approveEvent("31", kHashA, kHashB));
    EXPECT_EQ(approved.status, "QUEUED");
    const auto sent = h.server.requestsTo("/api/norvak/notification-events/31/approve");
    ASSERT_EQ(sent.size(), 1);
    // The approve body carries exactly the two digests, under the names `expectedRequestHash` and
    // `expectedContentHash`, and nothing else.
    EXPECT_EQ(QJsonDocument::fromJson(sent.first().body).object(),
              (QJsonObject{{"expectedRequestHash", kHashA}, {"expectedContentHash", kHashB}}));

    // Clears the record so the final checks see only what the refused calls below might have sent.
    h.server.clearRecord();
    const QString unverifiable = QStringLiteral("Onaylanacak içerik doğrulanamadı. Kaydı yeniden açıp inceleyin.");
    // A 63-character request digest is rejected locally with the same text as the bad content
    // digest on the next line, whose last character is the non-hex 'g'.
    EXPECT_EQ(h.failure(h.events.approveEvent("31", kHashA.left(63), kHashB)), unverifiable);
    EXPECT_EQ(h.failure(h.events.reviseEvent("31", "Daha kısa", kHashA, kHashB.left(63) + u'g', "k")), unverifiable);
    // An empty draft content id, and a batch digest "x", are refused with their own texts before
    // any request is made.
    EXPECT_EQ(h.failure(h.events.submitDraftEvent("31", "")),
              QStringLiteral("Gönderilecek taslağın içerik kimliği doğrulanamadı."));
    EXPECT_EQ(h.failure(h.events.approveManualBatch("4", "x")),
              QStringLiteral("Toplu bilgilendirme içeriği doğrulanamadı. Önizlemeyi yenileyip tekrar deneyin."));
    // An id that would change the path never leaves the computer.
    EXPECT_EQ(h.failure(h.events.approveEvent("..", kHashA, kHashB)), QStringLiteral("Bildirim kimliği geçersiz."));
    // "1e3" would become 1000 if converted as a number, so it is refused as an id.
    EXPECT_EQ(h.failure(h.events.cancelEvent("1e3")), QStringLiteral("Bildirim kimliği geçersiz."));
    EXPECT_EQ(h.server.count("/api/norvak/notification-events/31/approve"), 0);
    // Every refusal above happened before sending, so the server recorded no request at all.
    EXPECT_TRUE(h.server.requests().isEmpty());
}

// One handler returns whatever `current` holds at the time. This lets each `refuse` call script a
// new answer for the same path.
TEST(EventService, FailureTextsFromCodesTurkishServerTextsOrTheFallback)
{
    EventsHarness h;
    const QString path = "/api/norvak/notification-events/31/approve";
    Answer current;
    h.server.handle("POST", path, [&](const norvak::test::RecordedRequest &) { return current; });
    // Returns the generic user message and the approval-specific message for the same failure. It
    // returns two empty strings if the call unexpectedly succeeds.
    auto refuse = [&](int status, const QJsonObject &body) {
        current = Answer::json(status, body);
        try {
            test::await(h.events.approveEvent("31", kHashA, kHashB));
        } catch (const core::ApiError &e) {
            return std::make_pair(e.userMessage(), approvalErrorMessage(e, h.texts));
        }
        return std::make_pair(QString(), QString());
    };
    // A code in lower case with spaces around it finds its row.
    auto [quota, quotaApproval] =
        refuse(422, {{"success", false}, {"message", "Quota exhausted"}, {"errorCode", " quota_exhausted "}});
    EXPECT_TRUE(quota.startsWith("Gönderim için yeterli krediniz kalmadı.")) << quota.toStdString();
    EXPECT_EQ(quotaApproval, quota);
    // The code is also found when it is nested under `error.code` instead of the top-level
    // `errorCode`.
    auto [nested, nestedApproval] =
        refuse(422, {{"success", false}, {"message", "x"}, {"error", QJsonObject{{"code", "whatsapp_window_closed"}}}});
    EXPECT_TRUE(nested.startsWith("Müvekkil son 24 saatte")) << nested.toStdString();
    // English texts are not shown.
    auto [english, englishApproval] = refuse(422, {{"success", false}, {"message", "Provider timeout"}});
    EXPECT_EQ(english, kApprovalFallback);
    EXPECT_EQ(englishApproval, kApprovalFallback);
    // A Turkish server text reaches the user unchanged as the approval message.
    auto [turkish, turkishApproval] = refuse(422, {{"success", false}, {"message", "Müvekkil kartı eksik."}});
    EXPECT_EQ(turkishApproval, QStringLiteral("Müvekkil kartı eksik."));
    // A conflict is always the content-changed text, whatever the service wrote.
    auto [conflict, conflictApproval] =
        refuse(409, {{"success", false}, {"message", "Stale content hash"}, {"code", "RECIPIENT_CHANGED"}});
    EXPECT_EQ(conflictApproval, kApprovalConflict);
}

// The membership list is read once per office-and-user pair. The permission flag is applied on
// every call without a new read.
TEST(EventService, ApproverCheckReadsTheMembershipOncePerOfficeAndUser)
{
    int reads = 0;
    int changes = 0;
    bool fail = false;
    QList<core::PlatformMembership> list;
    core::PlatformMembership owner;
    owner.userId = 5;
    owner.organizationId = 7;
    owner.roleKey = "owner";
    owner.isActive = true;
    owner.status = "active";
    owner.organization = core::MembershipOffice{7, true, std::nullopt, {}};
    list << owner;
    // The loader counts reads and throws a network error while `fail` is set. The second callback
    // counts change notifications, which are used to know when a read has settled.
    ApproverCheck check(
        [&]() -> QCoro::Task<QList<core::PlatformMembership>> {
            ++reads;
            if (fail)
                throw core::ApiError::network();
            co_return list;
        },
        [&] { ++changes; });
    // The first call starts the read. Depending on when the coroutine completes, the state may
    // already be decided, so either result is accepted.
    EXPECT_TRUE(check.right(true, 7, 5).checking() || check.right(true, 7, 5).canApprove());
    // Waits up to 5000 ms for the change notification that follows the finished read.
    norvak::test::waitUntil([&] { return changes > 0; }, 5000);
    EXPECT_TRUE(check.right(true, 7, 5).canApprove());
    // Even with the membership cached, a missing permission means no approval. The read count
    // stays at 1.
    EXPECT_FALSE(check.right(false, 7, 5).canApprove()); // the permission is read every time
    EXPECT_EQ(reads, 1);
    // Another office is another pair: read again, and a failed read is no approval.
    fail = true;
    // Office 8 is a new pair and starts a second read. Because that read throws, the state becomes
    // "verification failed", not "denied".
    check.right(true, 8, 5);
    norvak::test::waitUntil([&] { return changes > 1; }, 5000);
    EXPECT_TRUE(check.right(true, 8, 5).verificationFailed());
    EXPECT_EQ(reads, 2);
}
