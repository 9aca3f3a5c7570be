// The bulk tab against the scriptable peer: an approver's mixed batch, the replay of a lost
// create, the batch approval, a non-approver's batch that failed everywhere, and the target limit.
#include "records/records_harness.h"

#include "app/notifications/composer/composer_screen.h"
#include "core/qt_printers.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace norvak;
using namespace norvak::test;

namespace {

// A 64-character request hash that the create and approve answers echo; the approval must send it
// back as expectedRequestHash.
const QString kHashA = QString(64, u'a');
const QString kPreviewPath = "/api/norvak/notification-event-batches/manual/preview";
const QString kCreatePath = "/api/norvak/notification-event-batches/manual";
// Batch 12 is the id the create answer returns.
const QString kApprovePath = "/api/norvak/notification-event-batches/12/approve";

// Wraps data in the success envelope with status 200.
Answer ok(const QJsonValue &data)
{
    return Answer::envelope(200, true, QStringLiteral("ok"), data);
}

// A membership naming user 5 as owner of active office 7, queued by the tests that need an
// approver.
QJsonArray owner()
{
    return QJsonArray{QJsonObject{{"id", 1},
                                  {"userId", 5},
                                  {"organizationId", 7},
                                  {"roleKey", "owner"},
                                  {"isActive", true},
                                  {"status", "active"},
                                  {"organization", QJsonObject{{"id", 7}, {"isActive", true}}}}};
}

QJsonObject client(int id, const QString &name, const QString &language = "tr-TR")
{
    return QJsonObject{{"id", id},
                       {"name", name},
                       {"email", QStringLiteral("m%1@ornek.com").arg(id)},
                       {"preferredLanguage", language}};
}

QJsonObject bodyOf(const RecordedRequest &r)
{
    return QJsonDocument::fromJson(r.body).object();
}

// One answer item per target of the request, with the given fields.
QJsonArray perTarget(const RecordedRequest &r, const QJsonObject &fields)
{
    QJsonArray out;
    // Echoes each request target's targetKey, so every answer item carries the key of the target
    // it answers.
    for (const QJsonValue &t : bodyOf(r).value("targets").toArray()) {
        QJsonObject item = fields;
        item.insert("targetKey", t.toObject().value("targetKey"));
        out.append(item);
    }
    return out;
}

struct BulkPage {
    BulkPage(RecordsHarness &h, const QJsonArray &clients, const QStringList &permissions)
        : view([this] { return screen ? screen->render() : ui::fragment(); }, &h.timers)
    {
        // The snapshot holds the given clients, case 4 linked to client 1, and document 41 on that
        // case for client 1. That document is what the bulk-target-1-doc-41 toggle refers to.
        h.snapshot.replace(
            QJsonObject{{"clients", clients},
                        {"cases", QJsonArray{QJsonObject{{"id", 4},
                                                         {"caseNumber", "2024/15 Esas"},
                                                         {"court", "İstanbul 3. Asliye Hukuk"},
                                                         {"clientIds", QJsonArray{1}}}}},
                        {"documents",
                         QJsonArray{QJsonObject{
                             {"id", 41}, {"name", "Bilirkişi raporu"}, {"caseId", 4}, {"clientIds", QJsonArray{1}}}}}});
        // One preference answer per client is queued, holding only the clientId.
        for (const QJsonValue &c : clients) {
            const int id = c.toObject().value("id").toInt();
            h.server.queue("GET", QStringLiteral("/api/norvak/clients/%1/notification-preferences").arg(id),
                           ok(QJsonObject{{"clientId", id}}));
        }
        records::RecordsContext ctx = h.context(view.view());
        // Replaces the harness access with user 5, the ManagingLawyer role and the given
        // permission list. The list is what separates the approver test from the non-approver
        // test.
        ctx.access = [permissions] {
            core::SignedInUser user;
            user.id = 5;
            user.access.permissions = permissions;
            return core::WorkspaceAccess(core::OfficeRole::ManagingLawyer, user);
        };
        // The screen opens at the new-communication route and is rendered and settled before the
        // bulk tab is clicked.
        screen = notifications::makeComposerScreen(ctx, ui::Location::parse("/app/communications/new"));
        view.view().invalidate();
        view.settle();
        view.click(ui::byRole("tab", "Toplu bilgilendirme"));
    }
    void addTarget(const QString &name)
    {
        // Types the name into the target search and confirms it with Enter.
        view.setValue(ui::byId("bulk-target"), name);
        view.press(ui::byId("bulk-target"), "Enter");
    }
    bool enabled(const QString &id)
    {
        // A missing control counts as not enabled, as does one that carries the disabled
        // attribute.
        return view.has(ui::byId(id)) && !view.get(ui::byId(id)).hasAttribute("disabled");
    }
    std::unique_ptr<ui::Screen> screen;
    ui::TestView view;
};

} // namespace

TEST(BulkComposer, AnApproversMixedBatchIsCreatedOnceAndItsApprovalReleasesNothingUnseen)
{
    RecordsHarness h;
    // An owner membership for the signed-in user makes this user an approver.
    h.server.queue("GET", "/api/platform-memberships/current", ok(owner()));
    BulkPage page(h, {client(1, "Ayşe Yılmaz"), client(2, "Ivan Petrov", "ru-RU")}, {"*"});
    ui::TestView &view = page.view;
    view.setValue(ui::byId("bulk-common-subject"), "Duruşma ertelendi");
    view.setValue(ui::byId("bulk-common-body"), "Duruşmanız 12 Mart'a ertelendi.");
    page.addTarget("Ayşe");
    page.addTarget("Ivan");
    EXPECT_TRUE(view.hasText("2/50 hedef seçildi. Her müvekkil için bağımsız bir gönderim kaydı oluşur."));
    // waitFor returns false on timeout, and the page HTML is printed to help diagnose the failure.
    ASSERT_TRUE(view.waitFor([&] { return page.enabled("bulk-preview"); })) << view.html().toStdString();
    // Ayşe's notification is written from the report's summary: her message field goes away.
    view.toggle(ui::byId("bulk-target-1-doc-41"));
    EXPECT_FALSE(view.has(ui::byId("bulk-target-1-body")));
    EXPECT_TRUE(view.has(ui::byId("bulk-target-2-body")));

    // Every preview returns one item per sent target with no translation flag, no length checks
    // and no deliveries.
    h.server.handle("POST", kPreviewPath, [](const RecordedRequest &r) {
        return ok(QJsonObject{{"totalCount", 2},
                              {"items", perTarget(r, {{"translationRequired", false},
                                                      {"lengthChecks", QJsonArray{}},
                                                      {"deliveries", QJsonArray{}}})}});
    });
    view.click(ui::byId("bulk-preview"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("2 hedef için önizleme hazır."); }))
        << view.html().toStdString();
    // A summary and a translation will be written by the service: the notice promises no direct queuing.
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("belge özeti veya çeviri içeren kayıtlar"); }))
        << view.html().toStdString();
    EXPECT_FALSE(view.hasText("Gönderdiğinizde kayıtlar doğrudan kuyruğa alınır"));
    ASSERT_TRUE(page.enabled("bulk-send"));
    // An approver's send label promises queuing of everything.
    EXPECT_EQ(view.get(ui::byId("bulk-send")).textContent(), "Tümünü sıraya al");

    Answer createAnswer;
    createAnswer.drop = true;
    // The handler reads createAnswer by reference, so clearing drop later changes the next answer
    // without installing a new handler. The first create is dropped, as if its answer was lost.
    h.server.handle("POST", kCreatePath, [&](const RecordedRequest &r) {
        if (createAnswer.drop)
            return createAnswer;
        return ok(QJsonObject{{"batch", QJsonObject{{"id", 12}, {"requestHash", kHashA}, {"createdCount", 2}}},
                              {"summary", QJsonObject{{"awaitingApprovalCount", 2}}},
                              {"results", perTarget(r, {{"outcome", "AWAITING_APPROVAL"}, {"status", "CREATED"}})}});
    });
    view.click(ui::byId("bulk-send"));
    // Waits until the create was tried and the send button is usable again after the lost answer.
    ASSERT_TRUE(view.waitFor([&] { return h.server.count(kCreatePath) >= 1 && page.enabled("bulk-send"); }))
        << view.html().toStdString();
    // An empty Answer has drop unset, so the handler now answers normally.
    createAnswer = Answer{};
    view.click(ui::byId("bulk-send"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Onaya gönderildi · 2 kayıt onay bekliyor"); }))
        << view.html().toStdString();
    const auto sent = h.server.requestsTo(kCreatePath);
    // Both creates carry the same key and body, so the peer can treat the second as a replay of
    // the first.
    for (const RecordedRequest &r : sent) {
        EXPECT_EQ(r.header("Idempotency-Key"), sent.first().header("Idempotency-Key"));
        EXPECT_EQ(r.body, sent.first().body);
    }
    EXPECT_TRUE(sent.first().header("Idempotency-Key").startsWith("norvak-notification-batch-"));
    const QJsonArray targets = bodyOf(sent.first()).value("targets").toArray();
    // Target 1 sends the document id as the string "41" and no bodyText; target 2 keeps client 2's
    // ru-RU.
    EXPECT_EQ(targets[0].toObject().value("documentIds").toArray(), QJsonArray{"41"});
    EXPECT_FALSE(targets[0].toObject().contains("bodyText"));
    EXPECT_EQ(targets[1].toObject().value("targetLanguage").toString(), "ru-RU");
    // One result line per target, both awaiting approval.
    EXPECT_EQ(
        view.findAll(ui::byText("Onaya gönderildi · Büro sahibi veya yönetici avukat onaylayınca gönderilir.")).size(),
        2u);
    // Sent: what was sent stays on screen and cannot be changed or sent again.
    EXPECT_TRUE(view.get(ui::byId("bulk-common-subject")).hasAttribute("disabled"));
    // Target 2's own text field stays visible but locked.
    EXPECT_TRUE(view.get(ui::byId("bulk-target-2-body")).hasAttribute("disabled"));
    EXPECT_FALSE(page.enabled("bulk-send"));
    EXPECT_FALSE(page.enabled("bulk-preview"));

    // The service leaves records with text nobody has seen awaiting: nothing is promised for them.
    h.server.handle("POST", kApprovePath, [](const RecordedRequest &r) {
        Q_UNUSED(r);
        // The approval answer still reports two records awaiting and no results, so the screen
        // must not claim anything was released.
        return ok(QJsonObject{{"batch", QJsonObject{{"id", 12}, {"requestHash", kHashA}, {"createdCount", 2}}},
                              {"summary", QJsonObject{{"awaitingApprovalCount", 2}}},
                              {"results", QJsonArray{}}});
    });
    // The button label carries the awaiting count taken from the create answer.
    view.click(ui::byRole("button", "2 kaydı onayla"));
    ASSERT_TRUE(view.waitFor([&] { return h.server.count(kApprovePath) == 1 && !view.has(ui::byId("bulk-approve")); }))
        << view.html().toStdString();
    // The approval body holds only expectedRequestHash, equal to the hash from the create answer.
    EXPECT_EQ(bodyOf(h.server.requestsTo(kApprovePath).at(0)), (QJsonObject{{"expectedRequestHash", kHashA}}));
    EXPECT_TRUE(view.hasText("tek tek incelenerek Onay Merkezi'nden onaylanır."));
    EXPECT_TRUE(view.has(ui::byRole("link", "Onay bekleyenleri aç")));
}

TEST(BulkComposer, ANonApproversBatchThatFailedEverywhereSaysSo)
{
    RecordsHarness h;
    // No membership is queued here, and this list holds no approval permission, so the send goes
    // to approval.
    BulkPage page(h, {client(1, "Ayşe Yılmaz")},
                  {"NORVAK_COMMUNICATIONS_SEND", "NORVAK_COMMUNICATIONS_READ", "NORVAK_CLIENTS_READ"});
    ui::TestView &view = page.view;
    view.setValue(ui::byId("bulk-common-subject"), "Bilgilendirme");
    view.setValue(ui::byId("bulk-common-body"), "Dosyanızda yeni gelişme var.");
    page.addTarget("Ayşe");
    ASSERT_TRUE(view.waitFor([&] { return page.enabled("bulk-preview"); })) << view.html().toStdString();
    // Preview items carry only empty length checks.
    h.server.handle("POST", kPreviewPath, [](const RecordedRequest &r) {
        return ok(QJsonObject{{"totalCount", 1}, {"items", perTarget(r, {{"lengthChecks", QJsonArray{}}})}});
    });
    view.click(ui::byId("bulk-preview"));
    ASSERT_TRUE(view.waitFor([&] { return page.enabled("bulk-send"); })) << view.html().toStdString();
    EXPECT_TRUE(view.hasText("onaydan önce hiçbir mesaj gönderilmez."));
    EXPECT_EQ(view.get(ui::byId("bulk-send")).textContent(), "Tümünü onaya gönder");
    // The single target fails with QUOTA_EXHAUSTED and the batch counts nothing created.
    h.server.handle("POST", kCreatePath, [](const RecordedRequest &r) {
        return ok(QJsonObject{
            {"batch", QJsonObject{{"id", 12}, {"createdCount", 0}, {"failedCount", 1}}},
            {"results",
             perTarget(r, {{"outcome", "FAILED"}, {"status", "FAILED"}, {"errorCode", "QUOTA_EXHAUSTED"}})}});
    });
    view.click(ui::byId("bulk-send"));
    ASSERT_TRUE(view.waitFor([&] { return view.hasText("Toplu bilgilendirme oluşturulamadı"); }))
        << view.html().toStdString();
    EXPECT_FALSE(view.hasText("Toplu bilgilendirme kaydedildi"));
    // Focus moves to the result box so the failure is the first thing announced.
    EXPECT_EQ(view.focusedId(), "bulk-result");
    // The QUOTA_EXHAUSTED error code is shown as its fixed text on the target card.
    EXPECT_TRUE(
        view.hasText("Gönderim için yeterli krediniz kalmadı. Kredi ekledikten sonra kaydı kuyruğa alabilirsiniz."));
}

TEST(BulkComposer, TheFiftiethTargetIsTheLast)
{
    RecordsHarness h;
    h.server.queue("GET", "/api/platform-memberships/current", ok(owner()));
    QJsonArray clients;
    // Names are padded to two digits, so no name is a prefix of another; unpadded, "Müvekkil 1"
    // would be a prefix of "Müvekkil 10".
    for (int i = 1; i <= 51; ++i)
        clients.append(client(i, QStringLiteral("Müvekkil %1").arg(i, 2, 10, QLatin1Char('0'))));
    BulkPage page(h, clients, {"*"});
    for (int i = 1; i <= 51; ++i)
        page.addTarget(QStringLiteral("Müvekkil %1").arg(i, 2, 10, QLatin1Char('0')));
    // The 51st add is refused, and the counter stops at the limit.
    EXPECT_TRUE(page.view.hasText("50/50 hedef seçildi. Her müvekkil için bağımsız bir gönderim kaydı oluşur."));
    EXPECT_FALSE(page.view.has(ui::byId("bulk-target-51-subject")));
    // Clicking the search field once the limit is reached shows the limit message instead of
    // offering targets.
    page.view.click(ui::byId("bulk-target"));
    EXPECT_TRUE(page.view.hasText("Hedef sınırına ulaşıldı.")) << page.view.html().toStdString();
}
