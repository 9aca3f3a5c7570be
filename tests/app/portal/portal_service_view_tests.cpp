// Client portal grants end to end against norvak-service with the demo office in this process: the
// office opens and closes a grant through its screens, the client uses the portal over HTTPS with
// the account made through the e-mailed link.
#include "shell/demo_office.h"
#include "shell/shell_harness.h"
#include "tests/service/service_test_support.h"

#include <QDate>
#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

namespace norvak::test {
namespace {


// Passes the program's connections through to the service; while `dropping`, every answer the
// service gives is thrown away and the connection closed, as a network that fails on the way back.
class AnswerDroppingRelay {
public:
    explicit AnswerDroppingRelay(quint16 target) : m_target(target)
    {
        // Port 0 lets the system pick a free loopback port; port() reports the port that was
        // chosen, and tests point the program at it.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One newConnection signal can stand for several waiting connections, so the loop
            // takes every one of them before returning.
            while (QTcpSocket *in = m_server.nextPendingConnection())
                pipe(in);
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    // Read on every answer the service sends, so switching it affects the next chunk that arrives,
    // not connections already handled.
    bool dropping = false;
    // Counts answer chunks thrown away. Both sockets are aborted after the first one, so in
    // practice each dropped connection adds one.
    int dropped = 0;

private:
    // Pairs one program connection `in` with a new connection `out` to the target. `out` is a
    // child of `in`, so deleting `in` also deletes `out`.
    void pipe(QTcpSocket *in)
    {
        auto *out = new QTcpSocket(in);
        // Holds the request bytes that arrive before `out` has connected. It is shared because the
        // readyRead and connected handlers both use it.
        auto pending = std::make_shared<QByteArray>();
        QObject::connect(in, &QTcpSocket::readyRead, in, [in, out, pending] {
            if (out->state() == QAbstractSocket::ConnectedState)
                out->write(in->readAll());
            else
                pending->append(in->readAll());
        });
        // Sends the buffered request once the target accepts. std::exchange leaves the buffer
        // empty, so those bytes cannot be written a second time.
        QObject::connect(out, &QTcpSocket::connected, out, [out, pending] { out->write(std::exchange(*pending, {})); });
        // The answer is read out before the check. While dropping, the service has already acted
        // on the request and only its reply is lost.
        QObject::connect(out, &QTcpSocket::readyRead, out, [this, in, out] {
            const QByteArray answer = out->readAll();
            if (!dropping) {
                in->write(answer);
                return;
            }
            ++dropped;
            // abort resets both connections at once and discards unsent data, so the program sees
            // a broken connection instead of a clean end of reply.
            out->abort();
            in->abort();
        });
        // When the service closes, the program side is closed gracefully, so answers already
        // written still reach the program.
        QObject::connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
        // Deleting `in` after it disconnects also frees its child `out`, so each piped pair is
        // cleaned up once.
        QObject::connect(in, &QTcpSocket::disconnected, in, [in] { in->deleteLater(); });
        // Connecting is asynchronous; until connected fires, readyRead on `in` buffers into
        // `pending`.
        out->connectToHost(QHostAddress::LocalHost, m_target);
    }
    QTcpServer m_server;
    quint16 m_target;
};

// Each test starts the demo office in this process and looks up, from its store, the office, the
// case numbered 2025/1190 E. and the client Selin.
class PortalAgainstService : public ::testing::Test {
protected:
    void SetUp() override
    {
        demo.start();
        ASSERT_TRUE(demo.deployment);
        service = demo.service.get();
        // Makes the HTTPS client trust the CA file of the running service.
        https = std::make_unique<HttpsClient>(service->caFile());
        // The office id is kept as bytes because it is sent as the x-organization-id header.
        office = QByteArray::number(store().scalar(QStringLiteral("SELECT id FROM organizations WHERE slug = 'demo-hukuk'")));
        caseId = store().scalar(QStringLiteral("SELECT id FROM cases WHERE case_number = '2025/1190 E.'"));
        selin = store().scalar(QStringLiteral("SELECT id FROM clients WHERE email = 'selin.aydin@ornek-posta.example'"));
        // Stops the test if either seeded lookup did not yield a positive id.
        ASSERT_GT(caseId, 0);
        ASSERT_GT(selin, 0);
    }

    Store &store() { return demo.store(); }

    // An analysed document of the case and Selin, with its stored file.
    qint64 addDocument(const QString &title, const QByteArray &bytes)
    {
        const QString now = service->context().nowIso();
        // The row is inserted with an empty storage_name because the storage name is built from
        // the generated id. For example, id 42 becomes "42.pdf", set by the update that follows.
        const qint64 id = store().insert(
            QStringLiteral("INSERT INTO documents (organization_id, case_id, title, file_name, file_kind, size_bytes, "
                           "storage_name, analysis_outcome, processing_at_ms, ready_at_ms, created_at, updated_at) "
                           "VALUES (?, ?, ?, 'belge.pdf', 'pdf', ?, '', 'READY', 0, 0, ?, ?)"),
            {office.toLongLong(), caseId, title, bytes.size(), now, now});
        const QString storage = QString::number(id) + QStringLiteral(".pdf");
        store().exec(QStringLiteral("UPDATE documents SET storage_name = ? WHERE id = ?"), {storage, id});
        // Links the document to Selin; without this row she is not among the document's clients.
        store().exec(QStringLiteral("INSERT INTO document_clients (document_id, client_id) VALUES (?, ?)"), {id, selin});
        // Creates the documents directory under the demo directory if needed, so the file open can
        // succeed.
        QDir().mkpath(demo.dir.filePath(QStringLiteral("documents")));
        QFile file(demo.dir.filePath(QStringLiteral("documents/") + storage));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return id;
    }
    QByteArray login(const QString &path, const QString &credential, const QString &password)
    {
        // Posts the credential and password with audience APP and the desktop platform header.
        const Reply r = https->send("POST", service->apiOrigin() + QStringLiteral("/api") + path,
                                    QJsonDocument(QJsonObject{{"credential", credential}, {"password", password}, {"audience", "APP"}})
                                        .toJson(),
                                    {{"x-client-platform", "desktop"}});
        EXPECT_EQ(r.status, 200) << r.raw.toStdString();
        // Returns the accessToken from the reply data as Latin-1 bytes. On a failed login the
        // EXPECT above records the failure, and the token that comes back is unusable.
        return r.data().toObject().value(QStringLiteral("accessToken")).toString().toLatin1();
    }
    Reply call(const QByteArray &method, const QString &path, const QByteArray &token, const QJsonObject &body = {},
               bool asOffice = false, const QByteArray &key = {})
    {
        // Every call carries the bearer token. asOffice adds the office header and a non-empty key
        // adds Idempotency-Key.
        QList<QPair<QByteArray, QByteArray>> headers{{"Authorization", "Bearer " + token}};
        if (asOffice)
            headers.append({"x-organization-id", office});
        if (!key.isEmpty())
            headers.append({"Idempotency-Key", key});
        // GET requests go without a body; every other method sends the body as compact JSON.
        return https->send(method, service->apiOrigin() + QStringLiteral("/api") + path,
                           method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact), headers);
    }
    // A notification to Selin about the case, approved by the owner.
    void approvedNotification(const QString &title)
    {
        const QByteArray owner = login(QStringLiteral("/auth/login"), QStringLiteral("sahip@demo-hukuk.example"), kDemoOfficePassword);
        // The owner creates a manual e-mail notification to Selin about the case that requires
        // approval, sent under a fixed idempotency key.
        const Reply made = call("POST", QStringLiteral("/norvak/notification-events/manual"), owner,
                                QJsonObject{{"clientId", selin}, {"caseId", caseId}, {"title", title},
                                            {"bodyText", "Bilirkişi raporu dosyaya girdi."}, {"channels", QJsonArray{"EMAIL"}},
                                            {"recipients", QJsonObject{}}, {"sourceType", "CASE"},
                                            {"sourceId", QString::number(caseId)}, {"sourceVersion", "1"},
                                            {"requireApproval", true}},
                                true, "norvak-notification-manual-portal");
        ASSERT_EQ(made.status, 201) << made.raw.toStdString();
        const QJsonObject e = made.data().toObject().value(QStringLiteral("event")).toObject();
        // Approval echoes the request hash and approval content hash from the creation reply, so
        // it confirms exactly the event just created.
        const Reply approved =
            call("POST", QStringLiteral("/norvak/notification-events/%1/approve").arg(e.value(QStringLiteral("id")).toInteger()),
                 owner,
                 QJsonObject{{"expectedRequestHash", e.value(QStringLiteral("requestHash"))},
                             {"expectedContentHash", e.value(QStringLiteral("approvalContentHash"))}},
                 true);
        ASSERT_EQ(approved.status, 200) << approved.raw.toStdString();
    }
    // Selin asks for a portal account, follows the e-mailed link, sets her password and signs in.
    QByteArray portalAccount()
    {
        // Signs up with a mixed-case address, while the outbox lookup below uses the lower-case
        // one. The test therefore expects the mail to be recorded under the lower-case address.
        const Reply asked = https->send("POST", service->apiOrigin() + QStringLiteral("/api/portal/auth/sign-up"),
                                        QJsonDocument(QJsonObject{{"email", "Selin.Aydin@ornek-posta.example"}}).toJson());
        EXPECT_EQ(asked.status, 200) << asked.raw.toStdString();
        // ORDER BY id DESC picks the newest sign-up mail to that address.
        const auto mail = store().row(QStringLiteral("SELECT body FROM outbox_messages WHERE kind = 'portal-signup' AND "
                                                     "recipient = 'selin.aydin@ornek-posta.example' ORDER BY id DESC"));
        EXPECT_TRUE(mail.has_value());
        // Finds the link to the site's /portal/dogrula page in the mail body. Capture 0 is the
        // whole link and capture 1 is the token after "token=".
        const QRegularExpressionMatch link =
            QRegularExpression(QRegularExpression::escape(service->siteOrigin()) + QStringLiteral(R"(/portal/dogrula\?token=(\S+))"))
                .match(mail ? mail->value(QStringLiteral("body")).toString() : QString());
        EXPECT_TRUE(link.hasMatch());
        // Opening the link as a browser would must answer 200 before the token is used.
        EXPECT_EQ(https->send("GET", link.captured(0)).status, 200);
        // Posting the token with a password completes the account, and the portal login below uses
        // that password.
        const Reply verified = https->send(
            "POST", service->apiOrigin() + QStringLiteral("/api/portal/auth/verify"),
            QJsonDocument(QJsonObject{{"token", link.captured(1)}, {"password", "Selin.Portal2026"}}).toJson());
        EXPECT_EQ(verified.status, 200) << verified.raw.toStdString();
        return login(QStringLiteral("/auth/portal/login"), QStringLiteral("selin.aydin@ornek-posta.example"),
                     QStringLiteral("Selin.Portal2026"));
    }

    // The office's program, signed in as the owner, on the new grant form of the case with Selin
    // chosen; its REST traffic through `relay` when given.
    std::unique_ptr<AppHarness> grantForm(AnswerDroppingRelay *relay = nullptr)
    {
        // With a relay, only the port of serverUrl is replaced by the relay's port, so the scheme
        // and host stay the same and REST traffic passes through the relay.
        QJsonObject settings = service->deployment();
        if (relay) {
            QUrl origin(settings.value(QStringLiteral("serverUrl")).toString());
            origin.setPort(relay->port());
            settings.insert(QStringLiteral("serverUrl"), origin.toString());
        }
        // Kept in the fixture so the settings outlive the returned harness, which is built from
        // them.
        relayed = demo.deploymentOf(settings);
        auto h = std::make_unique<AppHarness>(*relayed);
        h->app->show(QStringLiteral("/app/login"));
        h->signIn(QStringLiteral("sahip@demo-hukuk.example"), kDemoOfficePassword);
        // Signing in must land on /app/overview before the grant form is opened by its route.
        EXPECT_TRUE(h->waitForPath(QStringLiteral("/app/overview"))) << h->view->html().toStdString();
        h->app->router().navigate(QStringLiteral("/app/portal-grants/new?caseId=%1").arg(caseId));
        ui::TestView &view = *h->view;
        // The client select appears only once the form has loaded, so the test waits for it before
        // choosing Selin.
        EXPECT_TRUE(view.waitFor([&] { return view.has(ui::byId(QStringLiteral("portal-new-client"))); }))
            << view.html().toStdString();
        view.change(ui::byId(QStringLiteral("portal-new-client")), QString::number(selin));
        return h;
    }

    DemoOffice demo;
    NorvakService *service = nullptr;
    std::unique_ptr<host::DeploymentSettings> relayed;
    std::unique_ptr<HttpsClient> https;
    QByteArray office;
    qint64 caseId = 0, selin = 0;
};

TEST_F(PortalAgainstService, TheClientSeesWhatWasSharedWritesToTheOfficeAndLosesAccessWhenClosed)
{
    // Both documents belong to the case and to Selin, but only `shared` is ticked below; `kept`
    // shows whether unticked documents stay hidden.
    const qint64 shared = addDocument(QStringLiteral("Bilirkişi raporu"), "rapor");
    const qint64 kept = addDocument(QStringLiteral("İç yazışma"), "ic-yazisma");
    approvedNotification(QStringLiteral("Bilirkişi raporu geldi"));

    auto program = grantForm();
    AppHarness &h = *program;
    ui::TestView &view = *h.view;
    const QString sharedBox = QStringLiteral("portal-new-documents-doc-%1").arg(shared);
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byId(sharedBox)); })) << view.html().toStdString();
    EXPECT_TRUE(view.has(ui::byId(QStringLiteral("portal-new-documents-doc-%1").arg(kept))));
    view.toggle(ui::byId(sharedBox));
    // Sets the end date ten days after today in yyyy-MM-dd form.
    view.change(ui::byId(QStringLiteral("portal-new-end")),
                QDate::currentDate().addDays(10).toString(QStringLiteral("yyyy-MM-dd")));
    // The open button appears only after the review step.
    view.click(ui::byId(QStringLiteral("portal-review")));
    ASSERT_TRUE(view.has(ui::byId(QStringLiteral("portal-open")))) << view.html().toStdString();
    view.click(ui::byId(QStringLiteral("portal-open")));
    ASSERT_TRUE(h.waitForText(QStringLiteral("Dosya paylaşımı açıldı."))) << view.html().toStdString();
    EXPECT_EQ(h.path(), QStringLiteral("/app/portal-grants"));
    // Exactly one grant per case is expected, so the case id finds it.
    const qint64 grant = store().scalar(QStringLiteral("SELECT id FROM portal_grants WHERE case_id = ?"), {caseId});
    ASSERT_GT(grant, 0);

    const QByteArray portal = portalAccount();
    const QString base = QStringLiteral("/portal/grants/%1").arg(grant);
    const Reply detail = call("GET", base, portal);
    ASSERT_EQ(detail.status, 200) << detail.raw.toStdString();
    const QJsonObject d = detail.data().toObject();
    EXPECT_EQ(d.value(QStringLiteral("case")).toObject().value(QStringLiteral("number")).toString(), QStringLiteral("2025/1190 E."));
    QStringList notices;
    for (const QJsonValue &n : d.value(QStringLiteral("notifications")).toArray())
        notices << n.toObject().value(QStringLiteral("title")).toString();
    // Only the approved notification is listed for the grant.
    EXPECT_EQ(notices, QStringList{QStringLiteral("Bilirkişi raporu geldi")});
    const QJsonArray documents = d.value(QStringLiteral("documents")).toArray();
    ASSERT_EQ(documents.size(), 1);
    EXPECT_EQ(documents.first().toObject().value(QStringLiteral("id")).toInteger(), shared);
    EXPECT_EQ(call("GET", base + QStringLiteral("/documents/%1/content").arg(shared), portal).raw, QByteArray("rapor"));
    // The unshared document gives 404 although it is linked to Selin, because only documents
    // chosen for the grant are served.
    EXPECT_EQ(call("GET", base + QStringLiteral("/documents/%1/content").arg(kept), portal).status, 404);

    // The message mixes line breaks with markup to check how the office renders it below.
    const QString message = QStringLiteral("Merhaba,\nraporu okudum.\n<b>İtiraz</b> edecek miyiz?");
    ASSERT_EQ(call("POST", base + QStringLiteral("/messages"), portal, QJsonObject{{"bodyText", message}}).status, 201);

    // The office reads it as the client wrote it: line breaks kept, the markup as text.
    const QString messages = QStringLiteral("portal-messages-%1").arg(grant);
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byId(messages)); })) << view.html().toStdString();
    view.click(ui::byId(messages));
    ASSERT_TRUE(h.waitForText(QStringLiteral("Müvekkilin portal mesajları"))) << view.html().toStdString();
    // "\n" must show as <br> and "<b>" as escaped text, not as bold.
    ASSERT_TRUE(view.waitFor([&] { return view.html().contains(QStringLiteral("Merhaba,<br>raporu okudum.<br>&lt;b&gt;İtiraz")); }))
        << view.html().toStdString();
    EXPECT_FALSE(view.hasText(QStringLiteral("Dosya #"))) << "the case is named by its number, not its id";
    // Escape closes the messages dialog before the revoke button of the list is clicked.
    view.press(ui::byRole(QStringLiteral("dialog")), QStringLiteral("Escape"));

    view.click(ui::byId(QStringLiteral("portal-revoke-%1").arg(grant)));
    // Revoking asks for confirmation; this clicks the dialog's confirm button.
    view.click(ui::byRole(QStringLiteral("button"), QStringLiteral("Paylaşımı kapat")));
    ASSERT_TRUE(h.waitForText(QStringLiteral("Dosya paylaşımı kapatıldı."))) << view.html().toStdString();
    // After closing, reading the grant, sending a message and fetching content all answer 404,
    // just as for a grant that does not exist.
    EXPECT_EQ(call("GET", base, portal).status, 404);
    EXPECT_EQ(call("POST", base + QStringLiteral("/messages"), portal, QJsonObject{{"bodyText", "Ek bilgi"}}).status, 404);
    EXPECT_EQ(call("GET", base + QStringLiteral("/documents/%1/content").arg(shared), portal).status, 404);
}

TEST_F(PortalAgainstService, OpeningAgainAfterALostAnswerMakesOneGrant)
{
    const qint64 shared = addDocument(QStringLiteral("Bilirkişi raporu"), "rapor");
    // The relay forwards to the port of the service's API origin, and grantForm points the program
    // at the relay.
    AnswerDroppingRelay relay(QUrl(service->apiOrigin()).port());
    auto h = grantForm(&relay);
    ui::TestView &view = *h->view;
    const QString box = QStringLiteral("portal-new-documents-doc-%1").arg(shared);
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byId(box)); })) << view.html().toStdString();
    view.toggle(ui::byId(box));
    view.click(ui::byId(QStringLiteral("portal-review")));
    ASSERT_TRUE(view.has(ui::byId(QStringLiteral("portal-open")))) << view.html().toStdString();

    // The service opens the grant; the answer never reaches the program.
    relay.dropping = true;
    view.click(ui::byId(QStringLiteral("portal-open")));
    // Waits up to 30 s for the error alert that the lost answer causes in the form.
    ASSERT_TRUE(view.waitFor([&] { return view.has(ui::byRole(QStringLiteral("alert"))); }, 30000))
        << view.html().toStdString();
    relay.dropping = false;
    // A positive count shows that the service did answer and the reply was thrown away, not that
    // the request never arrived.
    EXPECT_GT(relay.dropped, 0);
    // The service created the grant even though the program never learned of it.
    EXPECT_EQ(store().scalar(QStringLiteral("SELECT COUNT(*) FROM portal_grants WHERE case_id = ?"), {caseId}), 1);

    // Opening again from the same form must succeed and still leave exactly one grant for the
    // case.
    view.click(ui::byId(QStringLiteral("portal-open")));
    ASSERT_TRUE(h->waitForText(QStringLiteral("Dosya paylaşımı açıldı."))) << view.html().toStdString();
    EXPECT_EQ(store().scalar(QStringLiteral("SELECT COUNT(*) FROM portal_grants WHERE case_id = ?"), {caseId}), 1);
}

} // namespace
} // namespace norvak::test
