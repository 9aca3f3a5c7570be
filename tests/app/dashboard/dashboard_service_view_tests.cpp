// The overview, action center and history of the whole application against norvak-service with the
// demo office in this process: the overview's figures agree with what the office's tables hold, a
// shorter period is cut from the summary already read, and a lawyer is kept out on both sides.
#include "shell/demo_office.h"
#include "shell/shell_harness.h"

#include "app/core/api/api_client.h"
#include "app/core/api/api_error.h"
#include "app/core/format/formatters.h"

#include <QCoroTask>
#include <QDateTime>
#include <QTimeZone>

#include <memory>
#include <optional>

namespace norvak::test {
namespace {

class DashboardAgainstService : public ::testing::Test {
protected:
    void SetUp() override
    {
        demo.start();
        ASSERT_TRUE(demo.deployment);
    }
    qint64 count(const QString &sql, const QVariantList &args = {}) { return demo.store().scalar(sql, args); }

    // The UTC instant the Istanbul day `daysBack` days before today began, as the tables store instants.
    static QString istanbulDayStart(int daysBack)
    {
        const QTimeZone istanbul("Europe/Istanbul");
        const QDate today = QDateTime::currentDateTimeUtc().toTimeZone(istanbul).date();
        return QDateTime(today.addDays(-daysBack), QTime(0, 0), istanbul).toUTC().toString(Qt::ISODateWithMs);
    }
    // "N belge · M gönderim" for the last `days` Istanbul days, counted from the tables.
    QString periodLine(int days)
    {
        const QString from = istanbulDayStart(days - 1);
        const qint64 documents = count(QStringLiteral("SELECT COUNT(*) FROM documents WHERE organization_id = 1 AND created_at >= ?"), {from});
        const qint64 sent = count(QStringLiteral("SELECT COUNT(*) FROM notification_deliveries WHERE organization_id = 1 AND is_dismissed = 0 "
                                                 "AND sent_at IS NOT NULL AND sent_at >= ?"),
                                  {from});
        return QStringLiteral("Son %1 gün: %2 belge · %3 gönderim")
            .arg(days)
            .arg(core::formatNumber(double(documents)), core::formatNumber(double(sent)));
    }

    // The status the service answers `method` on `path` with, asked with the signed-in program's session.
    static int statusOf(AppHarness &h, const QString &method, const QString &path, const QJsonObject &body = {})
    {
        auto out = std::make_shared<std::optional<int>>();
        [](core::ApiClient &api, QString method, QString path, QJsonObject body, std::shared_ptr<std::optional<int>> out) -> QCoro::Task<> {
            try {
                if (method == QLatin1String("GET"))
                    co_await api.apiGet(path);
                else
                    co_await api.apiPost(path, body);
                *out = 200;
            } catch (const core::ApiError &e) {
                *out = e.status();
            }
        }(h.app->services().api, method, path, body, out);
        EXPECT_TRUE(h.view->waitFor([&] { return out->has_value(); }));
        return out->value_or(0);
    }

    DemoOffice demo;
};

TEST_F(DashboardAgainstService, TheOverviewAgreesWithTheTablesAndAShorterPeriodIsNotReadAgain)
{
    auto h = demo.signedIn(QStringLiteral("sahip@demo-hukuk.example"), QStringLiteral("/app/overview"));
    ui::TestView &view = *h->view;
    const QString month = periodLine(30);
    ASSERT_TRUE(h->waitForText(month)) << view.html().toStdString();
    const qint64 activeClients = count(QStringLiteral("SELECT COUNT(*) FROM clients WHERE organization_id = 1 AND status = 'ACTIVE'"));
    const qint64 activeCases = count(QStringLiteral("SELECT COUNT(*) FROM cases WHERE organization_id = 1 AND status = 'ACTIVE'"));
    const qint64 waiting = count(QStringLiteral("SELECT COUNT(*) FROM notification_deliveries WHERE organization_id = 1 AND is_dismissed = 0 "
                                                "AND status IN ('PENDING_APPROVAL', 'DRAFT')"));
    ASSERT_GT(activeClients * activeCases * waiting, 0); // the demo office has some of each
    for (const QString &text : {core::formatNumber(double(activeClients)) + QStringLiteral(" aktif müvekkil"),
                                core::formatNumber(double(activeCases)) + QStringLiteral(" aktif dava"),
                                core::formatNumber(double(waiting)) + QStringLiteral(" onay bekleyen veya taslak")})
        EXPECT_TRUE(view.hasText(text)) << text.toStdString();
    EXPECT_TRUE(view.has(ui::byRole(QStringLiteral("img"), QStringLiteral("Dava dağılımı"))));
    for (const char *name : {"İşlem Merkezi", "İşlem Geçmişi"}) // offered to a manager
        EXPECT_TRUE(view.has(ui::byRole(QStringLiteral("link"), QString::fromUtf8(name)))) << name;

    // With the service gone, the last 7 days still come from the 90 already read, with no error.
    const QString week = periodLine(7);
    demo.service.reset();
    view.change(ui::byLabel(QStringLiteral("Dönem")), QStringLiteral("7"));
    view.settle();
    EXPECT_TRUE(view.hasText(week)) << view.html().toStdString();
    EXPECT_FALSE(view.hasText(QStringLiteral("Büro özeti tamamlanamadı")));
}

TEST_F(DashboardAgainstService, ALawyerReachesNeitherTheActionCenterNorTheHistory)
{
    const qint64 pending = count(QStringLiteral("SELECT id FROM case_events WHERE organization_id = 1 AND state = 'PENDING' ORDER BY id LIMIT 1"));
    ASSERT_GT(pending, 0);
    const qint64 decided = count(QStringLiteral("SELECT COUNT(*) FROM case_events WHERE state <> 'PENDING'"));
    auto h = demo.signedIn(QStringLiteral("avukat@demo-hukuk.example"), QStringLiteral("/app/overview"));
    ui::TestView &view = *h->view;
    ASSERT_TRUE(h->waitForText(QStringLiteral("Büro hareketleri"))) << view.html().toStdString(); // the office is chosen
    // Neither is offered in the navigation; an address typed in leads elsewhere or to the refusal alone.
    for (const char *name : {"İşlem Merkezi", "İşlem Geçmişi"})
        EXPECT_FALSE(view.has(ui::byRole(QStringLiteral("link"), QString::fromUtf8(name)))) << name;
    const QString refusal = QStringLiteral("Bu sayfaya erişim yetkiniz yok");
    for (const char *address : {"/app/action-center", "/app/action-center?tab=completed", "/app/history"}) {
        const QString path = QString::fromUtf8(address);
        h->app->router().navigate(path);
        view.settle();
        const bool away = h->path() != path.section(u'?', 0, 0);
        EXPECT_TRUE(away || view.hasText(refusal)) << address;
        EXPECT_FALSE(view.has(ui::byRole(QStringLiteral("tab")))) << address;
        EXPECT_FALSE(view.hasText(QStringLiteral("İlgili kaydı aç"))) << address;
    }
    // The service refuses the same lawyer directly, and the event stays undecided.
    const QString hash = demo.store()
                             .row(QStringLiteral("SELECT snapshot_hash FROM case_events WHERE id = ?"), {pending})
                             ->value(QStringLiteral("snapshotHash"))
                             .toString();
    EXPECT_EQ(statusOf(*h, QStringLiteral("POST"), QStringLiteral("/norvak/action-center/%1/decisions").arg(pending),
                       QJsonObject{{"expectedSnapshotHash", hash}, {"decision", "RECORD"}, {"note", "Dosyaya işlensin"}}),
              403);
    EXPECT_EQ(statusOf(*h, QStringLiteral("GET"), QStringLiteral("/norvak/activity-history")), 403);
    EXPECT_EQ(statusOf(*h, QStringLiteral("GET"), QStringLiteral("/norvak/activity-history?action=CASE_EVENT_DECIDED")), 403);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM case_events WHERE state <> 'PENDING'")), decided);
}

} // namespace
} // namespace norvak::test
