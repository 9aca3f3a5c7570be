// The hearing screens of the whole application against norvak-service with the demo office in this
// process: the clients' channel choice on a new hearing, the notice that waits for approval, which
// edits tell the client, a conflicting edit, and the history that outlives a deleted hearing.
#include "shell/demo_office.h"
#include "shell/shell_harness.h"

#include <QJsonArray>

namespace norvak::test {
namespace {


// Each test gets a fresh demo office from SetUp, and SetUp also looks up the id of the seeded case
// by its case number. The test stops at once if the demo deployment did not come up or if the case
// lookup gives 0.
class HearingScreensAgainstService : public ::testing::Test {
protected:
    void SetUp() override
    {
        // start() has to run before store() or signedIn() are used, because both go through the
        // running demo office.
        demo.start();
        ASSERT_TRUE(demo.deployment);
        // Selin takes e-mail only, Okan SMS only.
        caseId = QString::number(store().scalar(QStringLiteral("SELECT id FROM cases WHERE case_number = '2025/1190 E.'")));
        ASSERT_NE(caseId, QStringLiteral("0"));
    }

    Store &store() { return demo.store(); }

    // Every call opens its own harness, signed in as the office owner account at the given path.
    // That is how the conflict test gets two open edit forms on the same hearing at the same time.
    std::unique_ptr<AppHarness> signedIn(const QString &path)
    {
        return demo.signedIn(QStringLiteral("sahip@demo-hukuk.example"), path);
    }
    // The form counts as ready once the save button exists and carries no disabled attribute. A
    // false result means waitFor gave up, and callers turn that into a failed assertion that
    // prints the page HTML.
    static bool formReady(AppHarness &h)
    {
        return h.view->waitFor([&] {
            return h.view->has(ui::byId(QStringLiteral("hearing-save"))) &&
                   !h.view->get(ui::byId(QStringLiteral("hearing-save"))).hasAttribute(QStringLiteral("disabled"));
        });
    }
    // The hearing notices of one hearing as "client channels status", oldest first.
    QStringList noticesOf(qint64 hearingId)
    {
        QStringList out;
        // The join with clients puts the client's first name on each line, and ORDER BY e.id keeps
        // the notices in the order they were created. For example, one row becomes "<first name>
        // HEARING_CHANGED [\"SMS\"] PENDING_APPROVAL". The channels column is stored as JSON text,
        // which is why the expected strings contain a quoted array.
        for (const QJsonValue &v : store().rows(
                 QStringLiteral("SELECT c.first_name, e.topic, e.channels, e.status FROM notification_events e "
                                "JOIN clients c ON c.id = e.client_id WHERE e.source_type = 'HEARING' AND "
                                "e.source_id = ? ORDER BY e.id"),
                 {QString::number(hearingId)})) {
            const QJsonObject e = v.toObject();
            // The store hands rows back with camelCase keys, so the first_name column is read as
            // "firstName".
            out << QStringList{e.value(QStringLiteral("firstName")).toString(), e.value(QStringLiteral("topic")).toString(),
                               e.value(QStringLiteral("channels")).toString(), e.value(QStringLiteral("status")).toString()}
                       .join(u' ');
        }
        return out;
    }
    // The hearing with the highest id for the case is taken to be the one just saved. Each test
    // saves a hearing and then reads it back this way, so this relies on ids growing.
    qint64 latestHearing()
    {
        return store().scalar(QStringLiteral("SELECT MAX(id) FROM hearings WHERE case_id = ?"), {caseId});
    }

    DemoOffice demo;
    QString caseId;
};

// Covers three things: the channel boxes a new hearing starts with, the UTC time and channel map
// that get stored, and the notice that then waits in the approval center.
TEST_F(HearingScreensAgainstService, ANewHearingOffersEitherClientsChannelsAndItsNoticeWaitsForApproval)
{
    auto h = signedIn(QStringLiteral("/app/hearings/new?caseId=") + caseId);
    ui::TestView &view = *h->view;
    // The SMS box being present and enabled is the signal that the form has filled in the clients'
    // channels. Reading the checked states before that point would test an empty form.
    ASSERT_TRUE(view.waitFor([&] {
        return view.has(ui::byId(QStringLiteral("hearing-channel-sms"))) &&
               !view.get(ui::byId(QStringLiteral("hearing-channel-sms"))).hasAttribute(QStringLiteral("disabled"));
    })) << view.html().toStdString();
    // Either client's channel is on; the one neither takes is off.
    EXPECT_TRUE(view.get(ui::byId(QStringLiteral("hearing-channel-email"))).hasAttribute(QStringLiteral("checked")));
    // E-mail and SMS both start checked, because one client takes each. WhatsApp starts unchecked
    // because neither client takes it.
    EXPECT_TRUE(view.get(ui::byId(QStringLiteral("hearing-channel-sms"))).hasAttribute(QStringLiteral("checked")));
    EXPECT_FALSE(view.get(ui::byId(QStringLiteral("hearing-channel-whatsapp"))).hasAttribute(QStringLiteral("checked")));

    view.setValue(ui::byId(QStringLiteral("hearing-title")), QStringLiteral("Keşif"));
    view.setValue(ui::byId(QStringLiteral("hearing-scheduled")), QStringLiteral("2027-03-10T10:30"));
    view.setValue(ui::byId(QStringLiteral("hearing-location")), QStringLiteral("Ankara 6. Asliye Hukuk, Salon 2"));
    // This unchecks SMS, so the hearing is saved with e-mail as its only channel.
    view.change(ui::byId(QStringLiteral("hearing-channel-sms")), {}, false);
    view.click(ui::byId(QStringLiteral("hearing-save")));
    // Saving sends the view back to the hearings list, so reaching that path is what shows the
    // save has finished.
    ASSERT_TRUE(h->waitForPath(QStringLiteral("/app/hearings"))) << view.html().toStdString();

    const qint64 id = latestHearing();
    const auto stored = store().row(QStringLiteral("SELECT scheduled_at, channels FROM hearings WHERE id = ?"), {id});
    ASSERT_TRUE(stored);
    // The 10:30 that was typed comes back as 07:30Z. In this setup the form's local time is three
    // hours ahead of UTC.
    EXPECT_EQ(stored->value(QStringLiteral("scheduledAt")).toString(), QStringLiteral("2027-03-10T07:30:00.000Z"));
    // All three channel keys are stored, with SMS false even though it started checked.
    EXPECT_EQ(QJsonDocument::fromJson(stored->value(QStringLiteral("channels")).toString().toUtf8()).object(),
              (QJsonObject{{"EMAIL", true}, {"SMS", false}, {"WHATSAPP", false}}));
    // Okan takes SMS only, which the lawyer turned off: only Selin is told, by e-mail.
    EXPECT_EQ(noticesOf(id), QStringList{QStringLiteral("Selin HEARING_SCHEDULED [\"EMAIL\"] PENDING_APPROVAL")});

    // In the approval center the notice comes first, named for what it is.
    h->app->router().navigate(QStringLiteral("/app/approvals"));
    // The approvals page loads on its own schedule, so the search field is awaited before anything
    // is typed into it.
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byId(QStringLiteral("approvals-search"))); }))
        << view.html().toStdString();
    view.setValue(ui::byId(QStringLiteral("approvals-search")), QStringLiteral("Selin Aydın"));
    // The notice appears under the client's name with a high-priority label that names it as a
    // hearing notice.
    ASSERT_TRUE(h->waitForText(QStringLiteral("Yüksek öncelik · Duruşma bildirimi"))) << view.html().toStdString();
}

// Walks one hearing through create, a title edit, a time edit, a refused stale edit and deletion,
// then checks its revision trail.
TEST_F(HearingScreensAgainstService, OnlyATimeChangeTellsTheClientAConflictKeepsTheFormAndDeletingKeepsTheHistory)
{
    auto h = signedIn(QStringLiteral("/app/hearings/new?caseId=") + caseId);
    ui::TestView &view = *h->view;
    // Typing has to wait until the save button is enabled, or the values could land in a form that
    // is not ready.
    ASSERT_TRUE(formReady(*h)) << view.html().toStdString();
    view.setValue(ui::byId(QStringLiteral("hearing-title")), QStringLiteral("Ön inceleme"));
    view.setValue(ui::byId(QStringLiteral("hearing-scheduled")), QStringLiteral("2027-04-05T09:00"));
    view.click(ui::byId(QStringLiteral("hearing-save")));
    ASSERT_TRUE(h->waitForPath(QStringLiteral("/app/hearings"))) << view.html().toStdString();
    const qint64 id = latestHearing();
    const QString edit = QStringLiteral("/app/hearings/%1/edit").arg(id);
    // The expected count of two is the starting point for the later checks: a title edit leaves it
    // unchanged, and a time edit adds two more notices.
    ASSERT_EQ(noticesOf(id).size(), 2); // both clients, each on their own channel

    // A new title tells nobody anything.
    h->app->router().navigate(edit);
    ASSERT_TRUE(formReady(*h)) << view.html().toStdString();
    // The stored UTC time comes back in the form as the same local time that was typed, so the
    // conversion round trip holds.
    EXPECT_EQ(view.valueOf(ui::byId(QStringLiteral("hearing-scheduled"))), QStringLiteral("2027-04-05T09:00"));
    view.setValue(ui::byId(QStringLiteral("hearing-title")), QStringLiteral("Ön inceleme ve tanıklar"));
    view.click(ui::byId(QStringLiteral("hearing-save")));
    ASSERT_TRUE(h->waitForPath(QStringLiteral("/app/hearings"))) << view.html().toStdString();
    EXPECT_EQ(noticesOf(id).size(), 2);

    // A new time does, to each client on their own channel.
    h->app->router().navigate(edit);
    ASSERT_TRUE(formReady(*h)) << view.html().toStdString();
    view.setValue(ui::byId(QStringLiteral("hearing-scheduled")), QStringLiteral("2027-04-06T11:00"));
    view.click(ui::byId(QStringLiteral("hearing-save")));
    ASSERT_TRUE(h->waitForPath(QStringLiteral("/app/hearings"))) << view.html().toStdString();
    // mid(2) skips the two notices from creation. A time change adds one HEARING_CHANGED notice
    // per client, each on that client's own channel, in the order the events were inserted.
    EXPECT_EQ(noticesOf(id).mid(2), (QStringList{QStringLiteral("Selin HEARING_CHANGED [\"EMAIL\"] PENDING_APPROVAL"),
                                                 QStringLiteral("Okan HEARING_CHANGED [\"SMS\"] PENDING_APPROVAL")}));

    // Someone else moves it to another room while the form is open: the save is refused and the typed values stay.
    h->app->router().navigate(edit);
    // The form opened here holds the hearing as it stands now, which the second harness is about
    // to change.
    ASSERT_TRUE(formReady(*h)) << view.html().toStdString();
    {
        // The second harness lives inside this block, so it is destroyed once its location change
        // has been saved. Its save moves the hearing on to a newer revision than the one held by
        // the form in h.
        auto other = signedIn(edit);
        ASSERT_TRUE(formReady(*other)) << other->view->html().toStdString();
        other->view->setValue(ui::byId(QStringLiteral("hearing-location")), QStringLiteral("Ankara Adliyesi, Salon 5"));
        other->view->click(ui::byId(QStringLiteral("hearing-save")));
        ASSERT_TRUE(other->waitForPath(QStringLiteral("/app/hearings"))) << other->view->html().toStdString();
    }
    view.setValue(ui::byId(QStringLiteral("hearing-notes")), QStringLiteral("Tanık listesi verilecek"));
    // This save is based on the revision loaded at the last navigation to the edit path, so the
    // service refuses it with the conflict message checked below.
    view.click(ui::byId(QStringLiteral("hearing-save")));
    ASSERT_TRUE(h->waitForText(
        QStringLiteral("Duruşma siz düzenlerken değişti. Güncel kaydı görmek için sayfayı yenileyin; "
                       "değişikliklerinizi yeniden uygulayın.")))
        << view.html().toStdString();
    // After the refusal the typed notes are still in the field and the view stays on the edit
    // path, so the user's work is not lost.
    EXPECT_EQ(view.valueOf(ui::byId(QStringLiteral("hearing-notes"))), QStringLiteral("Tanık listesi verilecek"));
    EXPECT_EQ(h->path(), edit);

    // Deleted from the case's list: every revision is still there, the deletion last.
    h->app->router().navigate(QStringLiteral("/app/hearings?caseId=") + caseId);
    // Each delete button's id carries the hearing id, so the right row is clicked even when the
    // list holds several hearings.
    const QString remove = QStringLiteral("hearing-delete-%1").arg(id);
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byId(remove)); })) << view.html().toStdString();
    view.click(ui::byId(remove));
    // The first click only opens a confirmation; this click on the button labelled "Sil" performs
    // the delete.
    view.click(ui::byRole(QStringLiteral("button"), QStringLiteral("Sil")));
    ASSERT_TRUE(h->waitForText(QStringLiteral("Duruşma silindi; geçmiş kaydı korundu."))) << view.html().toStdString();
    // The hearing row itself is gone, while the revision rows below are kept.
    EXPECT_EQ(store().scalar(QStringLiteral("SELECT COUNT(*) FROM hearings WHERE id = ?"), {id}), 0);
    QStringList revisions;
    for (const QJsonValue &v : store().rows(
             QStringLiteral("SELECT action, revision FROM hearing_revisions WHERE hearing_id = ? ORDER BY revision"), {id}))
        revisions << v.toObject().value(QStringLiteral("action")).toString() +
                         QString::number(v.toObject().value(QStringLiteral("revision")).toInteger());
    // Trace: the create gives CREATED1, the title edit UPDATED2, the time edit UPDATED3 and the
    // other harness's room change UPDATED4. The refused save adds no revision, and the delete
    // gives DELETED5.
    EXPECT_EQ(revisions, (QStringList{QStringLiteral("CREATED1"), QStringLiteral("UPDATED2"),
                                      QStringLiteral("UPDATED3"), QStringLiteral("UPDATED4"),
                                      QStringLiteral("DELETED5")}));
}

} // namespace
} // namespace norvak::test
