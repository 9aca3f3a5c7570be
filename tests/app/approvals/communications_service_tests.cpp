// The communication screens against norvak-service with the demo office in this process: bulk
// approval approves only what the list showed, temporary failures and manual retries send each
// message once, an outcome-unknown delivery is never re-sent, and a record without an event is
// archived by its own id. The service clock is moved forward; nothing sleeps.
#include "shell/demo_office.h"
#include "shell/shell_harness.h"

#include "app/core/api/api_error.h"
#include "app/notifications/events/event_service.h"
#include "deliveries.h"
#include "notification_events.h"

#include <QCoroTask>

#include <algorithm>

namespace norvak::test {
namespace {


using ui::byId;
using ui::byRole;

// All tests share one demo office, started once for the suite, along with its database. Each test
// makes its own events under distinct titles and finds them by searching, so rows left by the
// other tests do not get in the way.
class CommunicationsAgainstService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        demo = new DemoOffice;
        // Sign-ins last 30 × 24 × 3600 = 2,592,000 seconds, far beyond any clock movement here, so
        // advancing the clock does not sign anyone out.
        demo->start({}, [](ServiceConfig &c) { c.accessTokenLifetime = 30 * 24 * 3600; }); // the clock moves
        // Without a deployment no application can sign in, so setup stops here.
        ASSERT_TRUE(demo->deployment);
    }
    static void TearDownTestSuite() { delete demo; }

    static Store &store() { return demo->service->store(); }
    static ServiceContext &ctx() { return demo->service->context(); }
    // The first value the query yields, as a number.
    static qint64 scalar(const QString &sql, const QVariantList &values = {}) { return store().scalar(sql, values); }
    // One field of the first row; with no row, the empty object makes the result an empty string.
    static QString text(const QString &sql, const QVariantList &values, const QString &field)
    {
        return store().row(sql, values).value_or(QJsonObject{}).value(field).toString();
    }
    static qint64 userId(const QString &login)
    {
        // Demo users are found by an e-mail address built from their login and the demo office's
        // domain.
        return scalar(QStringLiteral("SELECT id FROM users WHERE email = ?"), {login + QStringLiteral("@demo-hukuk.example")});
    }
    static qint64 clientWithEmail(const QString &like)
    {
        // The lowest-id client of office 1 whose e-mail matches the LIKE pattern, so each pattern
        // picks one specific demo client.
        return scalar(QStringLiteral("SELECT id FROM clients WHERE organization_id = 1 AND email LIKE ? ORDER BY id LIMIT 1"),
                      {like});
    }

    // An e-mail notification waiting for approval, as a lawyer's request leaves it.
    static qint64 pendingEvent(qint64 clientId, const QString &title)
    {
        // Created in office 1 by the avukat user with status PENDING_APPROVAL, inside a store
        // transaction. The title also serves as the source id, and the single EMAIL channel gives
        // one delivery per event.
        events::NewEvent e;
        e.clientId = clientId;
        e.sourceType = QStringLiteral("MANUAL");
        e.sourceId = title;
        e.topic = QStringLiteral("INFORMATION");
        e.title = title;
        e.body = title + QStringLiteral(": dosyanızdaki son gelişme hakkında bilgilendirme.");
        e.channels = {QStringLiteral("EMAIL")};
        return store().transaction([&] {
            return events::createEvent(ctx(), 1, userId(QStringLiteral("avukat")), e, QStringLiteral("PENDING_APPROVAL"),
                                       QStringLiteral("test-") + title);
        });
    }
    // Approved by an approver of the office outside these screens, as it is stored.
    static void approveAs(qint64 eventId, const QString &login)
    {
        AuthUser user;
        user.id = userId(login);
        // The approver's scope in office 1; without one, the assertion ends this helper before
        // anything is approved.
        const auto scope = ctx().officeFor(user, 1);
        ASSERT_TRUE(scope);
        // Approves directly in the store, outside the screens, the way a colleague's approval
        // would land.
        store().transaction([&] { events::approveAsStored(ctx(), *scope, eventId); });
    }
    static qint64 deliveryOf(qint64 eventId)
    {
        // Each event here has one e-mail delivery, so this returns its id.
        return scalar(QStringLiteral("SELECT id FROM notification_deliveries WHERE event_id = ?"), {eventId});
    }
    static qint64 messagesTo(const QString &subject)
    {
        // Outbox messages counted by subject, which the tests compare with the event title.
        return scalar(QStringLiteral("SELECT COUNT(*) FROM outbox_messages WHERE subject = ?"), {subject});
    }
    // The service clock moves on in steps; the delivery worker runs after each.
    static void advance(qint64 seconds)
    {
        // One second per step with the worker after each, so anything falling due at an
        // intermediate second runs at that second rather than being passed over by one large jump.
        for (qint64 done = 0; done < seconds; done += 1) {
            ctx().advanceClock(1);
            deliveries::runDue(ctx());
        }
    }

    // A signed-in application on the communications list, searched for `search`.
    std::unique_ptr<AppHarness> listOf(const QString &user, const QString &search, const QString &view = {})
    {
        // Each call builds its own application on the shared deployment, so two users can have the
        // list open at once.
        auto h = std::make_unique<AppHarness>(*demo->deployment);
        h->app->show(QStringLiteral("/app/login"));
        h->signIn(user, kDemoOfficePassword);
        // EXPECT rather than ASSERT, since an ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(h->waitForPath(QStringLiteral("/app/overview"))) << h->view->html().toStdString();
        h->app->router().navigate(QStringLiteral("/app/communications"));
        ui::TestView &v = *h->view;
        EXPECT_TRUE(v.waitFor([&] { return v.has(byId(QStringLiteral("communications-list-search"))); }))
            << v.html().toStdString();
        // An empty view keeps the default tab.
        if (!view.isEmpty()) {
            v.click(byId(QStringLiteral("communications-views-tab-") + view));
            v.settle();
        }
        v.setValue(byId(QStringLiteral("communications-list-search")), search);
        // Every row the search left (the header aside) names what was searched for.
        EXPECT_TRUE(v.waitFor([&] {
            // The first row is the header, so more than one row means at least one result, and
            // every row after it must contain the search text.
            const auto rows = v.findAll(byRole(QStringLiteral("row")));
            return rows.size() > 1 && std::all_of(rows.begin() + 1, rows.end(), [&](const ui::Node *row) {
                       return row->textContent().contains(search);
                   });
        })) << v.html().toStdString();
        return h;
    }

    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
    static DemoOffice *demo;
};
DemoOffice *CommunicationsAgainstService::demo = nullptr;

TEST_F(CommunicationsAgainstService, BulkApprovalApprovesOnlyWhatTheListShowedUnchanged)
{
    const qint64 client = clientWithEmail(QStringLiteral("%@%"));
    ASSERT_GT(client, 0);
    // A client without a plus-tagged address, unlike those the failure tests pick by pattern.
    ASSERT_FALSE(text(QStringLiteral("SELECT email FROM clients WHERE id = ?"), {client}, QStringLiteral("email")).contains(u'+'));
    const qint64 same = pendingEvent(client, QStringLiteral("Toplu onay sınaması bir"));
    const qint64 elsewhere = pendingEvent(client, QStringLiteral("Toplu onay sınaması iki"));
    const qint64 changed = pendingEvent(client, QStringLiteral("Toplu onay sınaması üç"));

    auto h = listOf(QStringLiteral("sahip"), QStringLiteral("Toplu onay sınaması"));
    ui::TestView &v = *h->view;
    for (const qint64 event : {same, elsewhere, changed}) {
        // Each checkbox is named by the id of its event's delivery.
        const QString box = QStringLiteral("communications-select-%1").arg(deliveryOf(event));
        ASSERT_TRUE(v.waitFor([&] { return v.has(byId(box)); })) << v.html().toStdString();
        v.toggle(byId(box));
    }
    ASSERT_TRUE(h->waitForText(QStringLiteral("3 kayıt seçildi")));

    // Meanwhile a colleague approves one and the text of another changes.
    approveAs(elsewhere, QStringLiteral("yonetici"));
    // The changed event gets new text in both the event and its delivery, and its digests are
    // refreshed in the same transaction. As a result, the stored content no longer matches what
    // was selected.
    store().transaction([&] {
        store().exec(QStringLiteral("UPDATE notification_events SET body_text = body_text || ' Ek: duruşma saati değişti.' WHERE id = ?"), {changed});
        store().exec(QStringLiteral("UPDATE notification_deliveries SET body_text = body_text || ' Ek: duruşma saati değişti.' WHERE event_id = ?"), {changed});
        events::refreshDigests(ctx(), changed);
    });

    v.click(byId(QStringLiteral("communications-bulk-approve")));
    ASSERT_TRUE(v.waitFor([&] { return v.has(byId(QStringLiteral("communications-confirm-confirm"))); }));
    v.click(byId(QStringLiteral("communications-confirm-confirm")));
    // Three were selected, yet the counts cover two: one approved and the changed one refused. The
    // one the colleague approved is in neither count.
    ASSERT_TRUE(h->waitForText(QStringLiteral("1 kayıt onaylandı, 1 kayıt onaylanamadı."))) << v.html().toStdString();

    const auto approvedBy = [](qint64 event) {
        // Zero stands for an event nobody has approved.
        return scalar(QStringLiteral("SELECT COALESCE(approved_by, 0) FROM notification_events WHERE id = ?"), {event});
    };
    EXPECT_EQ(approvedBy(same), userId(QStringLiteral("sahip")));
    // The colleague's approval is kept, not overwritten by the bulk action.
    EXPECT_EQ(approvedBy(elsewhere), userId(QStringLiteral("yonetici")));
    EXPECT_EQ(approvedBy(changed), 0);
    EXPECT_EQ(text(QStringLiteral("SELECT status FROM notification_events WHERE id = ?"), {changed}, QStringLiteral("status")),
              "PENDING_APPROVAL");
    // The changed one stays selected for a second look; the others leave the selection.
    ASSERT_TRUE(v.waitFor([&] { return v.hasText(QStringLiteral("1 kayıt seçildi")); })) << v.html().toStdString();
    // The changed event's checkbox is still checked after the count falls to one.
    EXPECT_TRUE(v.get(byId(QStringLiteral("communications-select-%1").arg(deliveryOf(changed)))).hasAttribute(QStringLiteral("checked")));
}

TEST_F(CommunicationsAgainstService, TemporaryFailuresAndManualRetriesSendEachMessageOnce)
{
    // A client picked by its plus-tagged address; after approval its deliveries fail temporarily,
    // as the attempt count below confirms.
    const qint64 client = clientWithEmail(QStringLiteral("%+gecici@%"));
    ASSERT_GT(client, 0);
    const QString waitTitle = QStringLiteral("Geçici sınaması tek");
    const QString raceTitle = QStringLiteral("Geçici sınaması yarış");
    const qint64 single = pendingEvent(client, waitTitle);
    const qint64 race = pendingEvent(client, raceTitle);
    approveAs(single, QStringLiteral("sahip"));
    approveAs(race, QStringLiteral("sahip"));
    // Queued, then two temporary failures; the service will try a third time by itself.
    advance(ctx().config.deliveryStepSeconds + 1);
    advance(ctx().config.deliveryRetrySeconds + 1);
    ASSERT_EQ(scalar(QStringLiteral("SELECT attempt_count FROM notification_deliveries WHERE id = ?"), {deliveryOf(single)}), 2);

    {
        // This application lives only inside the block, so it is gone before the race below opens
        // two more.
        auto h = listOf(QStringLiteral("sahip"), waitTitle, QStringLiteral("retrying"));
        ui::TestView &v = *h->view;
        ASSERT_TRUE(h->waitForText(QStringLiteral("deneme 2/3"))) << v.html().toStdString();
        // The row sits in the retrying table marked as due to be tried again.
        EXPECT_TRUE(v.get(byRole(QStringLiteral("table"))).textContent().contains(QStringLiteral("Yeniden denenecek")));
        // "Tekrar gönder" while the automatic try is pending replaces it.
        v.click(byRole(QStringLiteral("button"), QStringLiteral("Tekrar gönder")));
        ASSERT_TRUE(h->waitForText(QStringLiteral("Bilgilendirme yeniden gönderim sırasına alındı."))) << v.html().toStdString();
    }

    // Two approvers press "Tekrar gönder" on the same record at once: one is queued, one is told.
    auto first = listOf(QStringLiteral("sahip"), raceTitle);
    auto second = listOf(QStringLiteral("yonetici"), raceTitle);
    // Both lists must show the retry button before either is pressed, so the two clicks hit the
    // same state.
    for (AppHarness *h : {first.get(), second.get()})
        ASSERT_TRUE(h->view->waitFor([&] { return h->view->has(byRole(QStringLiteral("button"), QStringLiteral("Tekrar gönder"))); }))
            << h->view->get(byRole(QStringLiteral("table"))).textContent().toStdString();
    first->view->click(byRole(QStringLiteral("button"), QStringLiteral("Tekrar gönder")));
    second->view->click(byRole(QStringLiteral("button"), QStringLiteral("Tekrar gönder")));
    const auto answered = [](AppHarness &h) {
        return h.view->hasText(QStringLiteral("Bilgilendirme yeniden gönderim sırasına alındı.")) ||
               h.view->hasText(QStringLiteral("Bilgilendirme yeniden gönderilemedi."));
    };
    // Waits on the first view's loop until both applications have an answer.
    ASSERT_TRUE(first->view->waitFor([&] { return answered(*first) && answered(*second); }))
        << first->view->html().toStdString() << second->view->html().toStdString();
    // Exactly one of the two was told the retry failed; the other was queued.
    EXPECT_NE(first->view->hasText(QStringLiteral("Bilgilendirme yeniden gönderilemedi.")),
              second->view->hasText(QStringLiteral("Bilgilendirme yeniden gönderilemedi.")));

    // Past every try the service had planned: each message went out exactly once.
    advance(ctx().config.deliveryRetrySeconds * 3);
    // Once each: the manual retry took the place of the automatic one, and the losing click sent
    // nothing.
    EXPECT_EQ(messagesTo(waitTitle), 1);
    EXPECT_EQ(messagesTo(raceTitle), 1);
    for (const qint64 event : {single, race})
        EXPECT_EQ(text(QStringLiteral("SELECT status FROM notification_deliveries WHERE event_id = ?"), {event},
                       QStringLiteral("status")),
                  "DELIVERED");
}

TEST_F(CommunicationsAgainstService, OutcomeUnknownIsNeverRetriedAndARecordWithoutEventIsArchived)
{
    // The client whose delivery ends with an unknown provider outcome.
    const qint64 client = clientWithEmail(QStringLiteral("%+belirsiz@%"));
    ASSERT_GT(client, 0);
    const QString title = QStringLiteral("Belirsiz sınaması");
    const qint64 event = pendingEvent(client, title);
    approveAs(event, QStringLiteral("sahip"));
    // One step is enough for the single try to end as PROVIDER_OUTCOME_UNKNOWN.
    advance(ctx().config.deliveryStepSeconds + 1);
    // The store row names the error_code column errorCode.
    ASSERT_EQ(text(QStringLiteral("SELECT error_code FROM notification_deliveries WHERE event_id = ?"), {event},
                   QStringLiteral("errorCode")),
              "PROVIDER_OUTCOME_UNKNOWN");

    auto h = listOf(QStringLiteral("sahip"), title);
    ui::TestView &v = *h->view;
    ASSERT_TRUE(h->waitForText(QStringLiteral("Teslim sonucu doğrulanamadı"))) << v.html().toStdString();
    EXPECT_TRUE(v.hasText(QStringLiteral("Mesaj iletilmiş olabileceği için tekrar gönderim kapalıdır")));
    // The button is present but disabled.
    EXPECT_TRUE(v.get(byRole(QStringLiteral("button"), QStringLiteral("Tekrar gönder"))).hasAttribute(QStringLiteral("disabled")));
    // Selected (it may be archived), it still gives the bulk retry nothing to do.
    v.toggle(byId(QStringLiteral("communications-select-%1").arg(deliveryOf(event))));
    ASSERT_TRUE(h->waitForText(QStringLiteral("1 kayıt seçildi")));
    // Selecting the row enables no bulk retry, since the only selected row cannot be retried.
    EXPECT_TRUE(v.get(byId(QStringLiteral("communications-bulk-retry"))).hasAttribute(QStringLiteral("disabled")));
    // The service refuses a retry too, whoever asks.
    notifications::NotificationEventService events(h->app->services().api);
    // Shared between the test and the coroutine. Once the coroutine finishes, it writes either
    // success or the error's status and code into it.
    auto refusal = std::make_shared<std::optional<std::pair<int, QString>>>();
    // The coroutine starts at once, and the test drives the event loop through waitFor until a
    // result arrives.
    [](notifications::NotificationEventService &events, QString id,
       std::shared_ptr<std::optional<std::pair<int, QString>>> out) -> QCoro::Task<> {
        try {
            co_await events.retryEvent(id);
            *out = std::pair<int, QString>{200, QString()};
        } catch (const core::ApiError &e) {
            *out = std::pair<int, QString>{e.status(), e.envelope().value_or(QJsonObject{}).value(QStringLiteral("code")).toString()};
        }
    }(events, QString::number(event), refusal);
    ASSERT_TRUE(v.waitFor([&] { return refusal->has_value(); }));
    // The service answers 409 with the code PROVIDER_OUTCOME_UNKNOWN.
    EXPECT_EQ(**refusal, (std::pair<int, QString>{409, QStringLiteral("PROVIDER_OUTCOME_UNKNOWN")}));
    advance(ctx().config.deliveryRetrySeconds * 3);
    // Three retry intervals later, still nothing has gone out.
    EXPECT_EQ(messagesTo(title), 0);

    // An older record with no event behind it is archived by its own id, and kept.
    const auto older = store().row(QStringLiteral("SELECT id, title FROM notification_deliveries WHERE organization_id = 1 "
                                                  "AND event_id IS NULL AND is_dismissed = 0 ORDER BY id LIMIT 1"));
    // The lowest-id delivery in office 1 with no event and not yet archived; the demo data must
    // hold one.
    ASSERT_TRUE(older);
    const qint64 olderId = older->value(QStringLiteral("id")).toInteger();
    // Archived rows before the action, counted across all offices.
    const qint64 othersArchived = scalar(QStringLiteral("SELECT COUNT(*) FROM notification_deliveries WHERE is_dismissed = 1"));
    // Searching by its title brings the older row into a fresh list.
    auto archive = listOf(QStringLiteral("sahip"), older->value(QStringLiteral("title")).toString());
    ui::TestView &a = *archive->view;
    a.click(byId(QStringLiteral("communications-archive-%1").arg(olderId)));
    ASSERT_TRUE(a.waitFor([&] { return a.has(byId(QStringLiteral("communications-confirm-confirm"))); }));
    a.click(byId(QStringLiteral("communications-confirm-confirm")));
    ASSERT_TRUE(archive->waitForText(QStringLiteral("Bilgilendirme arşive taşındı."))) << a.html().toStdString();
    EXPECT_EQ(scalar(QStringLiteral("SELECT is_dismissed FROM notification_deliveries WHERE id = ?"), {olderId}), 1);
    // The row is kept with is_dismissed 1 rather than deleted. The count grows by exactly one, so
    // nothing else was archived.
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM notification_deliveries WHERE is_dismissed = 1")), othersArchived + 1);
}

} // namespace
} // namespace norvak::test
