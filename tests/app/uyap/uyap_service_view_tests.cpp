// The import review and the draft rows through the whole application, against norvak-service with
// the demo office's seeded import in this process: a commit whose answer never arrives is retried
// without creating anything twice, a changed checkbox sends a new key, and a draft goes into the
// case the lawyer picked.
#include "shell/demo_office.h"

#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>

namespace norvak::test {
namespace {

using ui::byId;
using ui::byRole;

// Passes the program's connections to the service byte for byte. While `losing` is set, an answer
// to a request sent in that time is never delivered: the connection is cut once the service
// replies, after it has done the work. The TLS record headers tell requests from the handshake.
class AnswerLoser : public QObject {
public:
    explicit AnswerLoser(quint16 servicePort) : m_servicePort(servicePort)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                link(client);
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    bool losing = false;

private:
    struct Link {
        qint64 recordLeft = 0;
        QByteArray header;
        bool askedWhileLosing = false;
    };

    void link(QTcpSocket *client)
    {
        auto *service = new QTcpSocket(client);
        auto state = std::make_shared<Link>();
        service->connectToHost(QHostAddress::LocalHost, m_servicePort);
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, service, state] {
            const QByteArray data = client->readAll();
            for (qsizetype i = 0; i < data.size();) {
                if (state->recordLeft > 0) {
                    const qint64 take = std::min<qint64>(state->recordLeft, data.size() - i);
                    state->recordLeft -= take;
                    i += take;
                    continue;
                }
                state->header.append(data.at(i++));
                if (state->header.size() == 5) {
                    // 23: application data. A request with its headers is far longer than the
                    // encrypted end of a handshake, which travels as the same record type.
                    state->recordLeft = (quint8(state->header.at(3)) << 8) | quint8(state->header.at(4));
                    if (quint8(state->header.at(0)) == 23 && state->recordLeft > 160 && losing)
                        state->askedWhileLosing = true;
                    state->header.clear();
                }
            }
            service->write(data);
        });
        QObject::connect(service, &QTcpSocket::readyRead, client, [this, client, service, state] {
            const QByteArray data = service->readAll();
            if (losing && state->askedWhileLosing) {
                service->abort();
                client->abort();
                return;
            }
            client->write(data);
        });
        QObject::connect(service, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        QObject::connect(client, &QTcpSocket::disconnected, client, [client] { client->deleteLater(); });
    }

    QTcpServer m_server;
    quint16 m_servicePort;
};

class UyapAgainstService : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program reaches the API through the loser.
        office.start([this](QJsonObject &settings) {
            QUrl server(settings.value(QStringLiteral("serverUrl")).toString());
            loser = std::make_unique<AnswerLoser>(quint16(server.port()));
            server.setPort(loser->port());
            settings.insert(QStringLiteral("serverUrl"), server.toString(QUrl::StripTrailingSlash));
        });
        if (HasFatalFailure())
            return;
        sessionId = store().row(QStringLiteral("SELECT public_id FROM uyap_import_sessions s JOIN organizations o ON o.id = s.organization_id "
                                               "WHERE o.slug = 'demo-hukuk'"))
                        ->value(QStringLiteral("publicId"))
                        .toString();
    }

    std::unique_ptr<AppHarness> signedIn(const QString &user, const QString &path) { return office.signedIn(user, path); }
    Store &store() { return office.store(); }
    qint64 scalar(const QString &sql, const QVariantList &values = {}) { return store().scalar(sql, values); }
    QString itemId(const QString &type, const QString &jsonField, const QString &value)
    {
        return store()
            .row(QStringLiteral("SELECT i.public_id FROM uyap_import_items i JOIN uyap_import_sessions s ON s.id = i.session_id "
                                "WHERE s.public_id = ? AND i.record_type = ? AND json_extract(i.payload, ?) = ?"),
                 {sessionId, type, QStringLiteral("$.") + jsonField, value})
            ->value(QStringLiteral("publicId"))
            .toString();
    }
    // The main commit button, once it may be pressed again.
    static bool commitReady(ui::TestView &v)
    {
        const ui::Node *b = v.find(byRole(QStringLiteral("button"), QStringLiteral("Aktarımı Onayla")));
        return b && !b->hasAttribute(QStringLiteral("disabled"));
    }

    std::unique_ptr<AnswerLoser> loser;
    DemoOffice office;
    QString sessionId;
};

TEST_F(UyapAgainstService, ALostCommitAnswerIsRetriedWithoutDuplicatesAndAChangedCheckboxMakesANewKey)
{
    auto h = signedIn(QStringLiteral("sahip@demo-hukuk.example"), QStringLiteral("/app/uyap-bridge/imports/") + sessionId);
    ui::TestView &v = *h->view;
    ASSERT_TRUE(h->waitForText(QStringLiteral("Aktarımı İncele"))) << v.html().toStdString();

    // The client UYAP named by name alone is matched to an office client.
    const QString zehra = itemId(QStringLiteral("CLIENT"), QStringLiteral("fullName"), QStringLiteral("Zehra Polat"));
    const qint64 office = scalar(QStringLiteral("SELECT id FROM organizations WHERE slug = 'demo-hukuk'"));
    const qint64 client = scalar(QStringLiteral("SELECT MIN(id) FROM clients WHERE organization_id = ?"), {office});
    v.click(byId(QStringLiteral("uyap-review-tabs-tab-clients")));
    const QString picker = QStringLiteral("uyap-client-match-") + zehra;
    ASSERT_TRUE(v.waitFor([&] {
        const ui::Node *select = v.find(byId(picker));
        return select && !select->hasAttribute(QStringLiteral("disabled"));
    })) << v.html().toStdString();
    v.change(byId(picker), QString::number(client));
    ASSERT_TRUE(v.waitFor([&] { return scalar(QStringLiteral("SELECT COUNT(*) FROM uyap_import_items WHERE public_id = ? AND matched_client_id = ?"),
                                              {zehra, client}) == 1 && commitReady(v); }));

    const QString number = QStringLiteral("2026/412 Esas");
    auto casesOf = [&] { return scalar(QStringLiteral("SELECT COUNT(*) FROM cases WHERE organization_id = ? AND case_number = ?"), {office, number}); };
    auto keys = [&] { return scalar(QStringLiteral("SELECT COUNT(DISTINCT idem_key) FROM uyap_commit_records")); };
    const QString lost = QStringLiteral("Aktarım tamamlanamadı");

    // The service commits, the answer is lost: the page keeps the selection and the key.
    loser->losing = true;
    v.click(byRole(QStringLiteral("button"), QStringLiteral("Aktarımı Onayla")));
    ASSERT_TRUE(v.waitFor([&] { return keys() == 1 && commitReady(v); }, 30000)) << v.html().toStdString();
    EXPECT_EQ(casesOf(), 1);

    // Unticking and ticking the hearing again is a change of selection: the next attempt has a new key.
    const QString hearing = QStringLiteral("uyap-select-") + itemId(QStringLiteral("HEARING"), QStringLiteral("courtroom"), QStringLiteral("Duruşma Salonu 3"));
    v.click(byId(QStringLiteral("uyap-review-tabs-tab-parties")));
    v.change(byId(hearing), {}, false);
    v.change(byId(hearing), {}, true);
    v.click(byRole(QStringLiteral("button"), QStringLiteral("Aktarımı Onayla")));
    ASSERT_TRUE(v.waitFor([&] { return keys() == 2 && commitReady(v); }, 30000)) << v.html().toStdString();

    // The connection is back: the same selection goes again under the same key and is answered
    // from the record of the first time.
    loser->losing = false;
    v.click(byRole(QStringLiteral("button"), QStringLiteral("Aktarımı Onayla")));
    ASSERT_TRUE(h->waitForText(QStringLiteral("Seçilen kayıtlar onaylandı. Hazır belge içerikleri ilgili dava dosyasına alınıyor.")))
        << v.html().toStdString();
    EXPECT_FALSE(v.hasText(lost));
    EXPECT_EQ(keys(), 2);
    EXPECT_EQ(casesOf(), 1);
    const qint64 caseId = scalar(QStringLiteral("SELECT id FROM cases WHERE organization_id = ? AND case_number = ?"), {office, number});
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM uyap_case_parties WHERE case_id = ?"), {caseId}), 2);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM uyap_case_hearings WHERE case_id = ?"), {caseId}), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM case_clients WHERE case_id = ? AND client_id = ?"), {caseId, client}), 1);

    // The picked contents joined the case as records and wait for their own acceptance.
    EXPECT_TRUE(v.hasText(QStringLiteral("Hazır belgeler onayınızı bekliyor")));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM documents WHERE case_id = ?"), {caseId}), 0);
    for (const QString &name : {QStringLiteral("Ara karar"), QStringLiteral("Bilirkişi raporu")}) {
        const ui::Node *accept = v.find(byRole(QStringLiteral("button"), name + QStringLiteral(": onayla ve içeri al")));
        ASSERT_TRUE(accept) << name.toStdString() << v.html().toStdString();
        EXPECT_FALSE(accept->hasAttribute(QStringLiteral("disabled")));
    }
}

TEST_F(UyapAgainstService, AReadyDraftGoesIntoTheCaseTheLawyerPicks)
{
    // No office case carries the import's number and its client awaits a match: the lawyer picks.
    const qint64 office = scalar(QStringLiteral("SELECT id FROM organizations WHERE slug = 'demo-hukuk'"));
    const qint64 picked = scalar(QStringLiteral("SELECT MIN(id) FROM cases WHERE organization_id = ? AND status = 'ACTIVE'"), {office});
    ASSERT_GT(picked, 0);
    const qint64 before = scalar(QStringLiteral("SELECT COUNT(*) FROM documents WHERE case_id = ?"), {picked});
    auto h = signedIn(QStringLiteral("yonetici@demo-hukuk.example"), QStringLiteral("/app/documents"));
    ui::TestView &v = *h->view;
    const QString draft = itemId(QStringLiteral("DOCUMENT"), QStringLiteral("fileName"), QStringLiteral("Ara karar"));
    const QString picker = QStringLiteral("uyap-draft-case-") + draft;
    // The drafts follow the office's own documents: the filter brings them to the first page.
    ASSERT_TRUE(v.waitFor([&] { return v.has(byId(QStringLiteral("document-list-filter-status"))); })) << v.html().toStdString();
    v.change(byId(QStringLiteral("document-list-filter-status")), QStringLiteral("READY_FOR_APPROVAL"));
    ASSERT_TRUE(v.waitFor([&] { return v.has(byId(picker)); }, 20000)) << v.html().toStdString();
    EXPECT_TRUE(v.hasText(QStringLiteral("Eşleştirmeyi incele")));
    const QString accept = QStringLiteral("Ara karar: onayla ve içeri al");
    ASSERT_TRUE(v.has(byRole(QStringLiteral("button"), accept)));
    EXPECT_TRUE(v.find(byRole(QStringLiteral("button"), accept))->hasAttribute(QStringLiteral("disabled"))) << "no case yet";

    ASSERT_TRUE(v.waitFor([&] {
        const ui::Node *select = v.find(byId(picker));
        return select && !select->hasAttribute(QStringLiteral("disabled"));
    }));
    v.change(byId(picker), QString::number(picked));
    ASSERT_FALSE(v.find(byRole(QStringLiteral("button"), accept))->hasAttribute(QStringLiteral("disabled")));
    v.click(byRole(QStringLiteral("button"), accept));
    ASSERT_TRUE(h->waitForText(QStringLiteral("Belgeyi aç"))) << v.html().toStdString();
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM documents WHERE case_id = ?"), {picked}), before + 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM uyap_import_items WHERE public_id = ? AND matched_case_id = ? "
                                    "AND content_state = 'IMPORTED'"),
                     {draft, picked}),
              1);
}

} // namespace
} // namespace norvak::test
