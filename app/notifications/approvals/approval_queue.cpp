/*
 * Turns the communication records of one status into approval queue items and keeps a shared copy
 * of each status's queue. buildApprovalQueue groups records per event id, or per record id when
 * the event id is missing, and adds one delivery per record. It then orders each item's channels,
 * marks hearings and items waiting a day or more as high, and sorts the items. loadApprovalQueue
 * reads the pages before building. ApprovalQueueStore::queue lets callers share a running or
 * recent read per status, and invalidate() drops every copy.
 */
#include "app/notifications/approvals/approval_queue.h"

#include "app/core/format/istanbul_time.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace norvak::notifications {

namespace {

// Ids arrive as numbers or text; they are compared as text.
QString idText(const QJsonValue &value)
{
    // Numbers become integer text so 42 and " 42 " compare equal; null, bool or object values give
    // empty text, which callers treat as missing.
    if (value.isDouble())
        return QString::number(qint64(value.toDouble()));
    if (value.isString())
        return value.toString().trimmed();
    return {};
}

// Only these three channels enter item.channels, and their index here is also their sort order.
const QStringList kQueueChannelOrder = {QStringLiteral("WHATSAPP"), QStringLiteral("SMS"), QStringLiteral("EMAIL")};

// The first non-empty of createdAt and sentAt wins; a record with neither takes the fallback.
QString recordTime(const QJsonObject &record, const QString &fallback)
{
    for (const char *field : {"createdAt", "sentAt"}) {
        const QString value = record.value(QLatin1String(field)).toString().trimmed();
        if (!value.isEmpty())
            return value;
    }
    return fallback;
}

// An unparseable time gives nullopt, so it never makes an item high and approvalAgeText returns
// empty for it.
std::optional<qint64> instantMs(const QString &text)
{
    const auto parsed = core::parseInstant(text);
    if (!parsed)
        return std::nullopt;
    return parsed->toMSecsSinceEpoch();
}

} // namespace

// An unknown or empty category gets the same label as INFORMATION.
QString queueCategoryLabel(const QString &category)
{
    static const QHash<QString, QString> labels{{QStringLiteral("CASE"), QStringLiteral("Dava gelişmesi")},
                                                {QStringLiteral("HEARING"), QStringLiteral("Duruşma")},
                                                {QStringLiteral("DOCUMENT"), QStringLiteral("Belge")},
                                                {QStringLiteral("INFORMATION"), QStringLiteral("Bilgilendirme")}};
    return labels.value(category, QStringLiteral("Bilgilendirme"));
}

std::vector<ApprovalQueueItem> buildApprovalQueue(const QJsonArray &records, const QString &status, qint64 nowMs)
{
    // The build time, used as the record time for records without createdAt or sentAt.
    const QString now = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC).toString(Qt::ISODateWithMs);
    std::vector<ApprovalQueueItem> items;
    // Group key to index in items; indexes stay valid while items grows, unlike references.
    QHash<QString, std::size_t> byKey;
    for (const QJsonValue &value : records) {
        const QJsonObject record = value.toObject();
        // Records of another status are left out even when they belong to a queued event.
        if (record.value(QLatin1String("status")).toString() != status)
            continue;
        const QString eventId = idText(record.value(QLatin1String("notificationEventId")));
        const QString id = idText(record.value(QLatin1String("id")));
        // Example: records 7 (SMS) and 8 (EMAIL), both with event 3, form one item "event:3" with
        // two deliveries, while record 9 without an event id stays alone as "row:9".
        const QString key = eventId.isEmpty() ? QStringLiteral("row:") + id : QStringLiteral("event:") + eventId;
        const QString channel = record.value(QLatin1String("channel")).toString();
        const QString time = recordTime(record, now);
        auto found = byKey.constFind(key);
        // Only a group's first record fills the shared fields; later records add a delivery and a
        // channel, and may lower createdAt.
        if (found == byKey.cend()) {
            ApprovalQueueItem item;
            item.key = key;
            if (!eventId.isEmpty())
                item.eventId = eventId;
            item.communicationId = id;
            item.clientId = idText(record.value(QLatin1String("clientId")));
            item.caseId = idText(record.value(QLatin1String("caseId")));
            const QString category = record.value(QLatin1String("category")).toString().trimmed();
            // An explicit category wins, then CASE when a case id exists, else INFORMATION.
            item.category = !category.isEmpty()         ? category
                            : !item.caseId.isEmpty()     ? QStringLiteral("CASE")
                                                         : QStringLiteral("INFORMATION");
            item.sourceType = record.value(QLatin1String("sourceType")).toString();
            item.isAutomated = record.value(QLatin1String("isAutomated")).toBool();
            const QString subject = record.value(QLatin1String("subject")).toString().trimmed();
            item.subject = subject.isEmpty() ? QStringLiteral("Müvekkil bilgilendirmesi") : subject;
            const QString body = record.value(QLatin1String("bodyText")).toString();
            item.message = body.isEmpty() ? record.value(QLatin1String("message")).toString() : body;
            item.createdAt = time;
            item.status = status;
            byKey.insert(key, items.size());
            items.push_back(std::move(item));
            // Looked up again because the first lookup returned the end iterator and the insert
            // can invalidate iterators.
            found = byKey.constFind(key);
        }
        ApprovalQueueItem &item = items[*found];
        QueuedDelivery delivery;
        delivery.id = id;
        delivery.channel = channel;
        delivery.recipient = record.value(QLatin1String("recipient")).toString();
        // Kept as read, without the trimming and default that item.subject gets.
        delivery.title = record.value(QLatin1String("subject")).toString();
        const QString text = record.value(QLatin1String("bodyText")).toString();
        delivery.text = text.isEmpty() ? record.value(QLatin1String("message")).toString() : text;
        item.deliveries.push_back(std::move(delivery));
        // A record on an unknown channel still adds a delivery, and a channel is listed once
        // however many records carry it.
        if (kQueueChannelOrder.contains(channel) && !item.channels.contains(channel))
            item.channels << channel;
        // Compares the ISO text, so the item keeps the earliest time when all records use the same
        // format.
        if (time < item.createdAt)
            item.createdAt = time;
    }
    for (ApprovalQueueItem &item : items) {
        // Example: [EMAIL, WHATSAPP] becomes [WHATSAPP, EMAIL].
        std::sort(item.channels.begin(), item.channels.end(), [](const QString &a, const QString &b) {
            return kQueueChannelOrder.indexOf(a) < kQueueChannelOrder.indexOf(b);
        });
        if (item.category == QLatin1String("HEARING")) {
            item.high = true;
            item.priorityReason = QStringLiteral("Duruşma bildirimi");
        } else if (const auto created = instantMs(item.createdAt); created && nowMs - *created >= kDayMs) {
            item.high = true;
            item.priorityReason = QStringLiteral("%1 gündür bekliyor").arg((nowMs - *created) / kDayMs);
        }
    }
    // High items first, then older createdAt text, then key, so equal items keep one fixed order.
    std::stable_sort(items.begin(), items.end(), [](const ApprovalQueueItem &a, const ApprovalQueueItem &b) {
        if (a.high != b.high)
            return a.high;
        if (a.createdAt != b.createdAt)
            return a.createdAt < b.createdAt;
        return a.key < b.key;
    });
    return items;
}

QString approvalAgeText(const QString &createdAt, qint64 nowMs)
{
    const auto created = instantMs(createdAt);
    if (!created)
        return {};
    // Rounded to whole minutes and clamped at zero for times in the future; 90 seconds gives 2, so
    // "2 dk önce".
    const qint64 minutes = std::max<qint64>(0, std::llround(double(nowMs - *created) / 60000.0));
    if (minutes <= 1)
        return QStringLiteral("az önce");
    if (minutes < 60)
        return QStringLiteral("%1 dk önce").arg(minutes);
    // Hours are rounded before days are counted: 1410 minutes gives 24 hours, so "1 gün önce", and
    // 89 minutes gives "1 saat önce".
    const qint64 hours = std::llround(double(minutes) / 60.0);
    if (hours < 24)
        return QStringLiteral("%1 saat önce").arg(hours);
    return QStringLiteral("%1 gün önce").arg(hours / 24);
}

QCoro::Task<std::vector<ApprovalQueueItem>> loadApprovalQueue(CommunicationsPageReader read, QString status,
                                                              qint64 nowMs)
{
    QJsonArray records;
    // At most kApprovalQueueMaxPages pages of kApprovalQueuePageLimit, so records past 500 are
    // never read; an exception from read ends the task.
    for (int page = 1; page <= kApprovalQueueMaxPages; ++page) {
        CommunicationsQuery query;
        query.status = status;
        query.limit = kApprovalQueuePageLimit;
        query.page = page;
        const CommunicationsPage answer = co_await read(query);
        for (const QJsonValue &item : answer.items)
            records.append(item);
        if (!answer.hasNextPage)
            break;
    }
    co_return buildApprovalQueue(records, status, nowMs);
}

ApprovalQueueStore::ApprovalQueueStore(CommunicationsPageReader read, core::Timers &timers)
    : m_read(std::move(read)), m_timers(timers)
{
}

QCoro::Task<std::vector<ApprovalQueueItem>> ApprovalQueueStore::queue(QString status, QString owner)
{
    const qint64 now = m_timers.nowMs();
    Entry &entry = m_entries[status];
    // A copy is reused when it has the same owner and epoch and is still running or was started
    // less than 30 s ago; readAt is the start time, so a read that took 10 s is reused for 20 s
    // after it finishes.
    const bool reusable = entry.outcome.isValid() && entry.owner == owner && entry.epoch == m_epoch &&
                          (!entry.outcome.isDone() || now - entry.readAt < kApprovalQueueReuseMs);
    bool failedBefore = false;
    if (reusable && entry.outcome.isDone()) {
        try {
            (void)entry.outcome.result();
        } catch (...) {
            // Asking for the result of a finished read rethrows its error, which marks it for a
            // new read instead of handing the failure out again.
            failedBefore = true; // a failed read is not kept
        }
    }
    if (!reusable || failedBefore) {
        entry.owner = owner;
        entry.readAt = now;
        entry.epoch = m_epoch;
        entry.outcome = core::SharedOutcome<std::vector<ApprovalQueueItem>>::start(loadApprovalQueue(m_read, status, now));
    }
    // Copied before waiting because invalidate() clears m_entries and would destroy the entry
    // while this caller waits.
    const auto outcome = entry.outcome;
    co_return co_await outcome.wait();
}

void ApprovalQueueStore::invalidate()
{
    // Clearing the entries makes the next queue() of every status read again; onInvalidated runs
    // afterwards, so a listener that reads at once gets a fresh read.
    ++m_epoch;
    m_entries.clear();
    if (onInvalidated)
        onInvalidated();
}

} // namespace norvak::notifications
