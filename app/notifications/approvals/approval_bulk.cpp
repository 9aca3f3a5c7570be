/*
 * Approves several notification events in one request after checking that each still matches what
 * the user saw. runBulkApproval rereads every candidate, and checkForBulkApproval sorts each one:
 * it is sent, left out with a reason, or dropped because it was approved elsewhere. The remaining
 * events go to approveManyEvents in a single call. reportBulkApproval then merges the server's
 * per-event results and counts with the left-out list into the approved and failed counts, the ids
 * to keep selected and one message. The two text sets let two screens word the same outcomes
 * differently.
 */
#include "app/notifications/approvals/approval_bulk.h"

#include "app/core/api/envelope.h"
#include "app/core/async/completion.h"
#include "app/core/i18n/localization.h"

#include <QHash>
#include <QJsonObject>
#include <algorithm>

namespace norvak::notifications {

const BulkApprovalTexts kCenterBulkTexts{
    QStringLiteral("Seçili bildirimler artık onay beklemiyor. Listeyi yenileyin."),
    QStringLiteral("%1 bildirim onaylandı, %2 bildirim onaylanamadı."),
    QStringLiteral("%1 bildirim onaylandı ve gönderim sırasına alındı."),
    QStringLiteral("%1 bildirim onaylandı."),
    QStringLiteral("Toplu onay tamamlanamadı."),
};

const BulkApprovalTexts kListBulkTexts{
    QStringLiteral("Seçili kayıtlar artık onay beklemiyor. Listeyi yenileyin."),
    QStringLiteral("%1 kayıt onaylandı, %2 kayıt onaylanamadı."),
    QStringLiteral("%1 bilgilendirme onaylandı."),
    QStringLiteral("%1 bilgilendirme onaylandı."),
    QStringLiteral("Toplu onay tamamlanamadı."),
};

namespace {

const QString kChangedReason = QStringLiteral("İçeriği veya alıcısı değişen bildirim yeniden inceleme bekliyor.");
const QString kRejectedReason = QStringLiteral("Bildirim bu arada reddedildi.");
const QString kUnreadableReason = QStringLiteral("Bildirim içeriği doğrulanamadı; yeniden deneyin.");

// Deliveries are matched by id, not by position. Absent optional fields compare as empty strings,
// so a delivery with no destination equals one shown with an empty recipient.
bool sameDeliveries(const std::vector<QueuedDelivery> &shown, const std::vector<ApprovalDelivery> &current)
{
    if (shown.size() != current.size())
        return false;
    QHash<QString, const QueuedDelivery *> byId;
    for (const QueuedDelivery &d : shown)
        byId.insert(d.id, &d);
    // Duplicate shown ids collapse in the hash, and the shrunken size makes the sets count as
    // different.
    if (byId.size() != int(shown.size()))
        return false;
    for (const ApprovalDelivery &d : current) {
        const QueuedDelivery *listed = byId.value(d.id);
        // An empty id in the reread list never matches, even if the user saw a delivery with an
        // empty id.
        if (!listed || d.id.isEmpty())
            return false;
        if (listed->channel != d.channel || listed->recipient != d.destination.value_or(QString()) ||
            listed->title != d.title.value_or(QString()) || listed->text != d.bodyText.value_or(QString()))
            return false;
    }
    return true;
}

QString idText(const QJsonValue &value)
{
    // Numeric ids arrive as JSON doubles, so 12.0 becomes "12" and can match the sent string ids.
    if (value.isDouble())
        return QString::number(qint64(value.toDouble()));
    return value.toString().trimmed();
}

} // namespace

BulkCheck checkForBulkApproval(const std::vector<QueuedDelivery> &shown, const NotificationEvent &reread)
{
    if (reread.status == QLatin1String("CANCELLED"))
        return BulkCheck::Rejected;
    // A pending event is sent only if both hashes are digests and its deliveries are unchanged; a
    // pending event without digests counts as Changed.
    if (reread.status == QLatin1String("PENDING_APPROVAL")) {
        if (isDigest(reread.requestHash) && isDigest(reread.approvalContentHash) &&
            sameDeliveries(shown, reread.approvalDeliveries))
            return BulkCheck::Send;
        return BulkCheck::Changed;
    }
    // Sent back to draft is a change; anything further on was approved by someone else.
    if (reread.status == QLatin1String("DRAFT"))
        return BulkCheck::Changed;
    return BulkCheck::ApprovedElsewhere;
}

BulkApprovalReport reportBulkApproval(const BulkApprovalTexts &texts, const std::vector<QString> &sent,
                                      const ApproveManyResult &answer, const std::vector<LeftOut> &leftOut)
{
    BulkApprovalReport report;
    QString firstReason;
    // Every left-out event stays selected, and the first left-out reason takes precedence over any
    // server error text.
    for (const LeftOut &l : leftOut) {
        report.notApproved << l.eventId;
        if (firstReason.isEmpty())
            firstReason = l.reason;
    }
    int failedResults = 0;
    // Starts true only when something was sent, and any result that is neither queued nor failed
    // turns it false.
    bool allQueued = !sent.empty();
    int index = 0;
    for (const QJsonValue &value : answer.results) {
        const QJsonObject result = value.toObject();
        const QString status = result.value(QLatin1String("status")).toString().trimmed().toUpper();
        QString eventId = idText(result.value(QLatin1String("eventId")));
        // A result without an eventId is matched to the sent list by position, so the third result
        // maps to sent[2].
        if (eventId.isEmpty() && index < int(sent.size()))
            eventId = sent[std::size_t(index)];
        ++index;
        if (status == QLatin1String("FAILED")) {
            ++failedResults;
            if (!eventId.isEmpty() && !report.notApproved.contains(eventId))
                report.notApproved << eventId;
            const QString reason = result.value(QLatin1String("errorMessage")).toString().trimmed();
            // Server text is added only when isPresentableServerText accepts it and no earlier
            // reason was found.
            if (firstReason.isEmpty() && isPresentableServerText(reason))
                firstReason = reason;
            continue;
        }
        const bool queued = status == QLatin1String("QUEUED") || status == QLatin1String("SCHEDULED") ||
                            result.value(QLatin1String("queueAccepted")).toBool();
        allQueued = allQueued && queued;
    }
    // An answer with no results cannot confirm queueing, so the plain approved text is used.
    if (answer.results.isEmpty())
        allQueued = false;
    const int sentCount = int(sent.size());
    // Refusals are the largest of the three signals. Example: sent 5, approvedCount 3, failedCount
    // 1 and one FAILED result give max(1,1,2)=2 refused, so approved is clamp(3,0,3)=3 and failed
    // is 2 plus the left-out count.
    const int refused = std::clamp(std::max({answer.failedCount, failedResults, sentCount - answer.approvedCount}), 0, sentCount);
    report.approved = std::clamp(answer.approvedCount, 0, sentCount - refused);
    report.failed = refused + int(leftOut.size());
    if (refused > failedResults) {
        // Refused without a result naming them: which ones is unknown, keep every sent one selected.
        for (const QString &id : sent)
            if (!report.notApproved.contains(id))
                report.notApproved << id;
    }
    if (report.failed > 0) {
        report.error = true;
        // With 3 approved and 2 failed, the partial text reads "3 … 2 …", followed by the first
        // reason when there is one.
        report.message = texts.partial.arg(report.approved).arg(report.failed);
        if (!firstReason.isEmpty())
            report.message += u' ' + firstReason;
    } else {
        report.message = (allQueued ? texts.allQueued : texts.approved).arg(report.approved);
    }
    return report;
}

QCoro::Task<BulkApprovalReport> runBulkApproval(NotificationEventService &events, std::vector<BulkCandidate> candidates,
                                                BulkApprovalTexts texts, const core::Localization &localization)
{
    // Every selected event is read again, all at once.
    std::vector<core::SharedOutcome<NotificationEvent>> reads;
    reads.reserve(candidates.size());
    for (const BulkCandidate &c : candidates)
        reads.push_back(core::SharedOutcome<NotificationEvent>::start(events.event(c.eventId)));

    std::vector<ApprovalItem> items;
    std::vector<QString> sent;
    std::vector<LeftOut> leftOut;
    // Outcomes are awaited in candidate order, so reads[i] always pairs with candidates[i].
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        std::optional<NotificationEvent> reread;
        try {
            const auto &outcome = reads[i];
            reread = co_await outcome.wait();
        } catch (const std::exception &) {
        }
        // A read that failed, or that returned a different id, is left out as unreadable rather
        // than dropped.
        if (!reread || reread->id != candidates[i].eventId) {
            leftOut.push_back({candidates[i].eventId, kUnreadableReason});
            continue;
        }
        switch (checkForBulkApproval(candidates[i].shown, *reread)) {
        case BulkCheck::Send:
            items.push_back({reread->id, reread->requestHash, reread->approvalContentHash});
            sent.push_back(reread->id);
            break;
        case BulkCheck::Changed:
            leftOut.push_back({candidates[i].eventId, kChangedReason});
            break;
        case BulkCheck::Rejected:
            leftOut.push_back({candidates[i].eventId, kRejectedReason});
            break;
        // An event approved elsewhere is neither sent nor left out, so it does not count as failed
        // and does not stay selected.
        case BulkCheck::ApprovedElsewhere:
            break;
        }
    }
    // Nothing sent and nothing left out means every event was approved elsewhere, and that is
    // reported as the noneLeft error.
    if (items.empty()) {
        if (leftOut.empty()) {
            BulkApprovalReport report;
            report.error = true;
            report.message = texts.noneLeft;
            co_return report;
        }
        // With nothing sent, refused clamps to 0, so approved is 0 and failed equals the number of
        // left-out events.
        co_return reportBulkApproval(texts, sent, ApproveManyResult{}, leftOut);
    }
    ApproveManyResult answer;
    try {
        answer = co_await events.approveManyEvents(items);
    } catch (const std::exception &e) {
        BulkApprovalReport report;
        report.error = true;
        report.message = core::messageForError(e, texts.fallback, localization);
        for (const BulkCandidate &c : candidates)
            report.notApproved << c.eventId;
        co_return report;
    }
    co_return reportBulkApproval(texts, sent, answer, leftOut);
}

} // namespace norvak::notifications
