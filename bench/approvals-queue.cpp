// Approval and delivery benchmark, printed and never asserted:
//  1. building the grouped, ordered approval queue from 500 pending records (250 events with two
//     channel records each, plus 250 records without an event), as the badge and the center do;
//  2. describing 20,000 delivery records (status, failure headline, reason, retry note), the
//     per-row work of the communications list and its detail;
//  3. rendering the communications list's rows page by page through all 20,000 records: the row
//     cells (channel, kind, message, status chip), made into the page's DOM form and compared with
//     the previous page, as the view host does when the user pages.
// Run: build/bench/approvals-queue
#include "app/notifications/approvals/approval_queue.h"
#include "app/notifications/communications/communication_rows.h"
#include "app/notifications/communications/delivery_display.h"
#include "app/notifications/shared/notification_pieces.h"
#include "app/ui/dom_tree.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace norvak;

namespace {

// Takes the vector by value so sorting leaves the caller's samples in run order. For an even count
// it returns the upper middle (4 samples → index 2). Every caller here passes at least one sample.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A fixed instant, so the records' ages and the queue's order are the same on every run.
    const qint64 now = QDateTime::fromString(QStringLiteral("2026-03-10T12:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();

    QJsonArray pending;
    // Records are 10 minutes apart going back from now (i = 3 → 30 minutes old). The channel
    // alternates WHATSAPP/SMS, and every seventh record is HEARING.
    for (int i = 0; i < 500; ++i) {
        QJsonObject r{
            {"id", i + 1},
            {"status", "PENDING_APPROVAL"},
            {"channel", i % 2 ? "SMS" : "WHATSAPP"},
            {"category", i % 7 == 0 ? "HEARING" : "DOCUMENT"},
            {"subject", QStringLiteral("Bildirim %1").arg(i)},
            {"bodyText", QStringLiteral("Sayın müvekkilimiz, dosyanızda yeni bir gelişme var. (%1)").arg(i)},
            {"createdAt", QDateTime::fromMSecsSinceEpoch(now - qint64(i) * 600000, Qt::UTC).toString(Qt::ISODate)}};
        // Only the first 250 records get an event, shared in pairs: i = 0 and 1 → 10000, and i =
        // 248 and 249 → 10124. That gives 125 events of two records each, one WHATSAPP and one
        // SMS. The other 250 records have no event.
        if (i < 250)
            r.insert(QStringLiteral("notificationEventId"), 10000 + i / 2);
        pending.append(r);
    }
    std::vector<double> queueMs;
    std::size_t items = 0;
    // 21 runs, so the median is the eleventh sorted sample.
    for (int run = 0; run < 21; ++run) {
        QElapsedTimer t;
        t.start();
        items = notifications::buildApprovalQueue(pending, notifications::kPendingApprovalStatus, now).size();
        // nsecsElapsed divided by 1e6 keeps sub-millisecond precision.
        queueMs.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("approval queue from 500 records: %zu items, median %.2f ms over 21 runs\n", items, median(queueMs));

    // Codes and statuses are both indexed by i % 5, so each status always carries the same code:
    // FAILED with PROVIDER_REJECTED, DELIVERED with PROVIDER_RETRYABLE, and SENT with the empty
    // code.
    const char *codes[] = {"PROVIDER_REJECTED", "PROVIDER_RETRYABLE", "SEND_ATTEMPT_ALREADY_RECORDED",
                           "QUOTA_EXHAUSTED", ""};
    const char *statuses[] = {"FAILED", "DELIVERED", "QUEUED", "APPROVED", "SENT"};
    std::vector<QJsonObject> deliveries;
    // The other fields cycle independently: SMS when i % 3 is 0, the server-rejected message for
    // odd i, and AUTO_RETRY when i % 4 is 0.
    for (int i = 0; i < 20000; ++i)
        deliveries.push_back(
            QJsonObject{{"id", i + 1},
                        {"notificationEventId", i / 3 + 1},
                        {"status", statuses[i % 5]},
                        {"channel", i % 3 ? "EMAIL" : "SMS"},
                        {"errorCode", codes[i % 5]},
                        {"errorMessage", i % 2 ? "Alıcı adresini sunucu reddetti" : "Provider timeout"},
                        {"retryState", i % 4 ? "" : "AUTO_RETRY"},
                        {"attemptCount", 2},
                        {"maxAttempts", 3},
                        {"approvedAt", "2026-03-10T09:00:00Z"}});
    std::vector<double> describeMs;
    int failed = 0;
    for (int run = 0; run < 5; ++run) {
        // Reset on each run, so the printed count is that of a single pass over the 20,000
        // records.
        failed = 0;
        QElapsedTimer t;
        t.start();
        for (const QJsonObject &d : deliveries)
            failed += notifications::describeDelivery(d).failed ? 1 : 0;
        describeMs.push_back(t.nsecsElapsed() / 1e6);
    }
    // Per-record time is median ms × 1000 / 20000 (for example 40 ms → 2.00 µs).
    std::printf("describeDelivery over 20,000 records: %d failed, median %.1f ms over 5 runs (%.2f us per record)\n",
                failed, median(describeMs), median(describeMs) * 1000.0 / 20000.0);

    // One page of the list: the cells that depend on the record alone.
    const auto page = [&deliveries](std::size_t first) {
        // Covers rows first to first + 99, clamped at the end of the list. Rows are keyed by
        // 1-based id, so consecutive pages share no keys.
        ui::Node body = ui::el(QStringLiteral("tbody"));
        for (std::size_t i = first; i < std::min(first + 100, deliveries.size()); ++i) {
            const QJsonObject &d = deliveries[i];
            const QString id = QString::number(i + 1);
            body.child(ui::el(QStringLiteral("tr"))
                           .key(id)
                           .child(ui::el(QStringLiteral("td")).child(notifications::channelCell(d)))
                           .child(ui::el(QStringLiteral("td")).child(notifications::kindCell(d)))
                           .child(ui::el(QStringLiteral("td")).child(notifications::messageCell(d)))
                           .child(ui::el(QStringLiteral("td")).child(notifications::deliveryChip(
                               notifications::describeDelivery(d), QStringLiteral("delivery-") + id,
                               notifications::ChipPlace::Row))));
        }
        return ui::el(QStringLiteral("table")).child(std::move(body));
    };
    int n = 0;
    // Handler ids come from a counter captured by reference: h1, h2, and so on across the whole
    // run.
    ui::DomDiff diff([&n] { return QStringLiteral("h%1").arg(++n); });
    QHash<QString, ui::Handler> handlers;
    // The first page is normalised and given handler ids before timing starts, and becomes the
    // baseline for the first diff.
    std::vector<ui::DomNode> previous = ui::normalizeTree(page(0));
    diff.assignFresh(previous, handlers);
    std::vector<double> pageMs;
    // Pages start at 100, 200, … 19,900, giving 199 timed pages. Each is timed from building the
    // tree through the diff.
    for (std::size_t first = 100; first < deliveries.size(); first += 100) {
        QElapsedTimer t;
        t.start();
        std::vector<ui::DomNode> next = ui::normalizeTree(page(first));
        // A fresh handler map for each page.
        QHash<QString, ui::Handler> ids;
        const QJsonArray ops = diff.diff(previous, next, ids);
        pageMs.push_back(t.nsecsElapsed() / 1e6);
        // Each page is diffed against the page shown just before it.
        previous = std::move(next);
        // Prints only when a page produced no operations.
        if (ops.isEmpty())
            std::puts("no change");
    }
    // Sorted once for both the median and the 95th percentile: with 199 pages, p95 is index
    // floor(199 × 0.95) = 189.
    std::sort(pageMs.begin(), pageMs.end());
    std::printf("communications list rows, 100 per page through 20,000 records: median %.2f ms, p95 %.2f ms per page "
                "(%zu pages)\n",
                pageMs[pageMs.size() / 2], pageMs[std::size_t(double(pageMs.size()) * 0.95)], pageMs.size());
    return 0;
}
