/*
 * Keeps the per-client rules of the bulk composer's form and turns server answers into display
 * text. BulkForm holds shared text and channels plus one BulkTarget per client; targets copy
 * shared values until overridden. Each target's channels come from the shared choice or, until one
 * is made, from that client's loaded preferences for the target's topic, always minus the client's
 * blocked channels once known. Every change goes through edited(), which drops the preview, result
 * and batch key. buildInput() assembles the send request, and the free functions at the end build
 * per-channel status lines, per-target result text and the batch summary box.
 */
#include "app/notifications/bulk/bulk_rules.h"

#include "app/core/format/labels.h"
#include "app/notifications/events/event_model.h"

#include <QJsonArray>

namespace norvak::notifications {

namespace {

// Walks core::kChannels rather than the input, so the result follows that fixed order, drops
// duplicates and unknown names, and leaves out any channel keyed in blocked.
QStringList withoutBlocked(const QStringList &channels, const std::map<QString, QString> &blocked)
{
    QStringList out;
    for (const QString &c : core::kChannels)
        if (channels.contains(c) && !blocked.count(c))
            out << c;
    return out;
}

// A missing or non-numeric key reads as 0, so absent counts add nothing.
int intOf(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toInt();
}

// Trimmed and upper-cased so that " queued" and "QUEUED" compare equal; a missing key gives an
// empty string.
QString upper(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString().trimmed().toUpper();
}

} // namespace

// Any attached document makes the target a DOCUMENT_READY event; removing the last one turns it
// back into CASE_INFO_CHANGED.
QString BulkTarget::topic() const
{
    return documentIds.isEmpty() ? QStringLiteral("CASE_INFO_CHANGED") : QStringLiteral("DOCUMENT_READY");
}

// Any topic other than DOCUMENT_READY uses the case-info list.
const QStringList &ClientChannelSummary::forTopic(const QString &topic) const
{
    return topic == QLatin1String("DOCUMENT_READY") ? documentReady : caseInfo;
}

// Every character outside letters, digits and . _ ~ - becomes '-', so a space or '/' coming from
// the client id ends up as '-'. The key is made once, when the target is added.
QString makeTargetKey(const QString &clientId)
{
    QString key = makeIdempotencyKey(QStringLiteral("target-") + clientId);
    for (QChar &c : key) {
        const ushort u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' ||
                             u == '_' || u == '~' || u == '-';
        if (!allowed)
            c = u'-';
    }
    return key;
}

// Linear search; the returned pointer points into targets and is invalidated by addTarget or
// removeTarget.
BulkTarget *BulkForm::target(const QString &clientId)
{
    for (BulkTarget &t : targets)
        if (t.clientId == clientId)
            return &t;
    return nullptr;
}

// Before the client's preferences arrive there is no blocked list, so the shared channels are
// returned only reordered.
QStringList BulkForm::commonFor(const QString &clientId) const
{
    const auto found = preferences.find(clientId);
    return found == preferences.end() ? orderedCommon() : withoutBlocked(common.channels, found->second.blocked);
}

QStringList BulkForm::orderedCommon() const
{
    return withoutBlocked(common.channels, {});
}

// Empty until the client's preferences are loaded; channelsSettled() keeps preview closed
// meanwhile.
QStringList BulkForm::preferenceChannels(const BulkTarget &target) const
{
    const auto found = preferences.find(target.clientId);
    return found == preferences.end() ? QStringList() : found->second.forTopic(target.topic());
}

// Refuses an empty id, a full batch or a client already present. An unsupported preferred language
// keeps the target's default.
bool BulkForm::addTarget(const QString &clientId, const QString &preferredLanguage)
{
    if (clientId.isEmpty() || int(targets.size()) >= kBatchTargetLimit || target(clientId))
        return false;
    BulkTarget t;
    t.targetKey = makeTargetKey(clientId);
    t.clientId = clientId;
    if (core::kNotificationLanguages.contains(preferredLanguage))
        t.targetLanguage = preferredLanguage;
    t.subject = common.subject;
    t.body = common.body;
    targets.push_back(t);
    BulkTarget &added = targets.back();
    // Computed after push_back so preferenceChannels() can read the stored target's topic.
    added.channels = common.channelsChosen ? commonFor(clientId) : preferenceChannels(added);
    edited();
    return true;
}

// Calls edited() even when no target matched.
void BulkForm::removeTarget(const QString &clientId)
{
    std::erase_if(targets, [&](const BulkTarget &t) { return t.clientId == clientId; });
    edited();
}

// Only targets whose subject was never edited follow the shared subject; setCommonBody does the
// same for bodies.
void BulkForm::setCommonSubject(const QString &subject)
{
    common.subject = subject;
    for (BulkTarget &t : targets)
        if (!t.subjectOverridden)
            t.subject = subject;
    edited();
}

void BulkForm::setCommonBody(const QString &body)
{
    common.body = body;
    for (BulkTarget &t : targets)
        if (!t.bodyOverridden)
            t.body = body;
    edited();
}

// Once set, channelsChosen stays true here, and targets without their own channels switch from
// preference lists to the shared list minus their blocked channels.
void BulkForm::setCommonChannels(const QStringList &channels)
{
    common.channels = withoutBlocked(channels, {});
    common.channelsChosen = true;
    for (BulkTarget &t : targets)
        if (!t.channelsOverridden)
            t.channels = commonFor(t.clientId);
    edited();
}

void BulkForm::setSchedule(const QString &scheduledAt)
{
    common.scheduledAt = scheduledAt;
    edited();
}

void BulkForm::setTargetSubject(const QString &clientId, const QString &subject)
{
    if (BulkTarget *t = target(clientId)) {
        t->subject = subject;
        t->subjectOverridden = true;
        edited();
    }
}

void BulkForm::setTargetBody(const QString &clientId, const QString &body)
{
    if (BulkTarget *t = target(clientId)) {
        t->body = body;
        t->bodyOverridden = true;
        edited();
    }
}

// A target's own choice is still filtered by the client's blocked channels when they are known;
// channelsOverridden then shields it from later shared changes.
void BulkForm::setTargetChannels(const QString &clientId, const QStringList &channels)
{
    if (BulkTarget *t = target(clientId)) {
        const auto found = preferences.find(clientId);
        t->channels =
            found == preferences.end() ? withoutBlocked(channels, {}) : withoutBlocked(channels, found->second.blocked);
        t->channelsOverridden = true;
        edited();
    }
}

// An unsupported language is ignored without calling edited().
void BulkForm::setTargetLanguage(const QString &clientId, const QString &language)
{
    if (BulkTarget *t = target(clientId); t && core::kNotificationLanguages.contains(language)) {
        t->targetLanguage = language;
        edited();
    }
}

// Changing the case clears the documents, which returns the topic to CASE_INFO_CHANGED, so
// preference-derived channels are recomputed.
void BulkForm::setTargetCase(const QString &clientId, const QString &caseId)
{
    if (BulkTarget *t = target(clientId)) {
        t->caseId = caseId;
        t->documentIds.clear();
        if (!common.channelsChosen && !t->channelsOverridden)
            t->channels = preferenceChannels(*t);
        edited();
    }
}

// Returns false for an unknown client or when adding past kTargetDocumentLimit. Adding a document
// already present returns true without edited(), so the preview survives.
bool BulkForm::setTargetDocument(const QString &clientId, const QString &documentId, bool on)
{
    BulkTarget *t = target(clientId);
    if (!t)
        return false;
    if (on) {
        if (t->documentIds.contains(documentId))
            return true;
        if (t->documentIds.size() >= kTargetDocumentLimit)
            return false;
        t->documentIds << documentId;
    } else {
        t->documentIds.removeAll(documentId);
    }
    // The topic follows the documents, and so do channels taken from the preferences.
    if (!common.channelsChosen && !t->channelsOverridden)
        t->channels = preferenceChannels(*t);
    edited();
    return true;
}

// Clears all three overrides; language, case and documents are kept.
void BulkForm::backToCommon(const QString &clientId)
{
    if (BulkTarget *t = target(clientId)) {
        t->subject = common.subject;
        t->body = common.body;
        t->channels = common.channelsChosen ? commonFor(clientId) : preferenceChannels(*t);
        t->subjectOverridden = t->bodyOverridden = t->channelsOverridden = false;
        edited();
    }
}

// Targets following preferences take the list for their topic. The others keep their channels but
// lose any the client has blocked.
void BulkForm::preferencesLoaded(const QString &clientId, const ClientChannelSummary &summary)
{
    preferences[clientId] = summary;
    loading.remove(clientId);
    for (BulkTarget &t : targets) {
        if (t.clientId != clientId)
            continue;
        if (!common.channelsChosen && !t.channelsOverridden)
            t.channels = summary.forTopic(t.topic());
        else
            t.channels = withoutBlocked(t.channels, summary.blocked);
    }
}

// The failed clients stay absent from preferences, so targets relying on them keep
// channelsSettled() false.
void BulkForm::preferencesFailedFor(const QStringList &clientIds)
{
    for (const QString &id : clientIds)
        loading.remove(id);
    preferencesFailed = true;
}

// False while any target neither has its own channels nor a shared choice and still lacks
// preferences.
bool BulkForm::channelsSettled() const
{
    for (const BulkTarget &t : targets)
        if (!common.channelsChosen && !t.channelsOverridden && !preferences.count(t.clientId))
            return false;
    return true;
}

// Needs at least one and at most kBatchTargetLimit targets, a non-blank shared subject, non-empty
// shared channels and settled channels.
bool BulkForm::canPreview() const
{
    return !targets.empty() && int(targets.size()) <= kBatchTargetLimit && !common.subject.trimmed().isEmpty() &&
           !common.channels.isEmpty() && channelsSettled();
}

// Returns nullopt when any target lacks a subject or channels, or has neither documents nor body
// text.
std::optional<BatchInput> BulkForm::buildInput() const
{
    if (!canPreview())
        return std::nullopt;
    BatchInput input;
    // The batch topic is fixed; each target carries its own topic below.
    input.topic = QStringLiteral("CASE_INFO_CHANGED");
    input.subject = common.subject.trimmed();
    // Example: of three targets two have documents and one has none; the shared body is sent
    // because that one target needs it. With all three carrying documents no shared body is sent.
    bool someWithoutDocuments = false;
    for (const BulkTarget &t : targets)
        someWithoutDocuments = someWithoutDocuments || t.documentIds.isEmpty();
    if (someWithoutDocuments)
        input.body = common.body.trimmed();
    input.channels = common.channels;
    input.scheduledAt = common.scheduledAt;
    for (const BulkTarget &t : targets) {
        if (t.subject.trimmed().isEmpty() || t.channels.isEmpty())
            return std::nullopt;
        if (t.documentIds.isEmpty() && t.body.trimmed().isEmpty())
            return std::nullopt;
        BatchTargetInput in;
        in.targetKey = t.targetKey;
        in.clientId = t.clientId;
        if (!t.caseId.isEmpty())
            in.caseId = t.caseId;
        in.topic = t.topic();
        in.targetLanguage = t.targetLanguage;
        in.documentIds = t.documentIds;
        // Non-overridden subject and body are omitted, leaving the shared values in the request to
        // apply.
        if (t.subjectOverridden)
            in.subject = t.subject;
        // A target with documents is written from their summaries; its own text is not sent.
        if (t.bodyOverridden && t.documentIds.isEmpty())
            in.body = t.body;
        in.channels = t.channels;
        input.targets.push_back(in);
    }
    return input;
}

// Any edit drops the preview, the result and the batch key together.
void BulkForm::edited()
{
    preview.reset();
    result.reset();
    batchKey.reset();
}

// True for an empty form; a single target with a document or a language other than tr-TR makes it
// false.
bool BulkForm::plainTargetsOnly() const
{
    for (const BulkTarget &t : targets)
        if (!t.documentIds.isEmpty() || t.targetLanguage != QLatin1String("tr-TR"))
            return false;
    return true;
}

// Order decides the text: an explicit blocked message (blank falls back to the default), then a
// blocked preview delivery, then a known waiting reason, else ready. Without a preview delivery
// the contact flag alone decides, e.g. SMS without contact gives "Telefon bekliyor".
QString targetChannelStatus(const QString &channel, const std::optional<QString> &blockedMessage,
                            const std::optional<QJsonObject> &previewDelivery, bool contact)
{
    const QString contactMissing =
        channel == QLatin1String("EMAIL") ? QStringLiteral("E-posta bekliyor") : QStringLiteral("Telefon bekliyor");
    if (blockedMessage)
        return blockedMessage->trimmed().isEmpty() ? QStringLiteral("Müvekkil bu kanalı kapattı") : *blockedMessage;
    if (previewDelivery) {
        const QJsonObject &d = *previewDelivery;
        if (d.value(QLatin1String("blocked")).toBool()) {
            const QString m = d.value(QLatin1String("blockMessage")).toString().trimmed();
            return m.isEmpty() ? QStringLiteral("Müvekkil bu kanalı kapattı") : m;
        }
        const QString reason = upper(d, "waitingReason");
        if (reason == QLatin1String("CONTACT_MISSING"))
            return contactMissing;
        if (reason == QLatin1String("WHATSAPP_SESSION_OFFLINE"))
            return QStringLiteral("WhatsApp oturumu bağlı değil");
        if (reason == QLatin1String("CHANNEL_DISABLED"))
            return QStringLiteral("Kanal etkinleştirilmeyi bekliyor");
        return QStringLiteral("Gönderime hazır");
    }
    return contact ? QStringLiteral("Gönderime hazır") : contactMissing;
}

// Either field marking FAILED counts as failure.
bool targetFailed(const QJsonObject &result)
{
    return upper(result, "status") == QLatin1String("FAILED") || upper(result, "outcome") == QLatin1String("FAILED");
}

// Failure is checked before outcome, so a failed record never shows an approval or queue line.
// With an empty outcome, status WAITING reads as waiting, and CREATED reads as scheduled only when
// scheduled is true.
QString targetResultText(const QJsonObject &result, bool scheduled)
{
    const QString outcome = upper(result, "outcome");
    const QString status = upper(result, "status");
    QString line;
    if (targetFailed(result)) {
        // Server text is passed on only when isPresentableServerText accepts it; if
        // deliveryErrorMessage still gives nothing, a fixed fallback is used.
        const QString serverText = result.value(QLatin1String("errorMessage")).toString().trimmed();
        line = deliveryErrorMessage(result.value(QLatin1String("errorCode")).toString(),
                                    isPresentableServerText(serverText) ? serverText : QString());
        if (line.isEmpty())
            line = QStringLiteral("Bu hedef için kayıt oluşturulamadı.");
    } else if (outcome == QLatin1String("AWAITING_APPROVAL")) {
        line = QStringLiteral("Onaya gönderildi · Büro sahibi veya yönetici avukat onaylayınca gönderilir.");
    } else if (outcome == QLatin1String("WAITING_FOR_CONTACT") ||
               (outcome.isEmpty() && status == QLatin1String("WAITING"))) {
        line = QStringLiteral("Kuyrukta iletişim bilgisi veya kanal izni bekliyor.");
    } else if (outcome == QLatin1String("SCHEDULED") ||
               (outcome.isEmpty() && scheduled && status == QLatin1String("CREATED"))) {
        line = QStringLiteral("Bilgilendirme zamanlandı.");
    } else if (outcome == QLatin1String("QUEUED")) {
        line = QStringLiteral("Kuyruğa alındı.");
    } else {
        line = QStringLiteral("Kayıt oluşturuldu.");
    }
    QStringList excluded;
    // Blank entries are skipped; the rest are shown by their channel labels.
    for (const QJsonValue &c : result.value(QLatin1String("excludedChannels")).toArray())
        if (!c.toString().isEmpty())
            excluded << core::channelLabel(c.toString());
    if (!excluded.isEmpty())
        line +=
            QStringLiteral(" Müvekkilin kapattığı kanal kullanılmadı: ") + excluded.join(QStringLiteral(", ")) + u'.';
    return line;
}

BulkResultBox bulkResultBox(const QJsonObject &answer)
{
    using ui::components::Tone;
    BulkResultBox box;
    const QJsonObject batch = answer.value(QLatin1String("batch")).toObject();
    const QJsonArray results = answer.value(QLatin1String("results")).toArray();
    const bool hasSummary = answer.value(QLatin1String("summary")).isObject();
    const QJsonObject summary = answer.value(QLatin1String("summary")).toObject();
    int countedAwaiting = 0, countedFailed = 0;
    for (const QJsonValue &v : results) {
        if (upper(v.toObject(), "outcome") == QLatin1String("AWAITING_APPROVAL"))
            ++countedAwaiting;
        if (targetFailed(v.toObject()))
            ++countedFailed;
    }
    // The summary's awaiting count wins only when that key exists; otherwise the results are
    // counted.
    box.awaiting = hasSummary && summary.contains(QLatin1String("awaitingApprovalCount"))
                       ? intOf(summary, "awaitingApprovalCount")
                       : countedAwaiting;
    box.failed = hasSummary ? intOf(summary, "failedCount") : intOf(batch, "failedCount");
    // The larger of the reported and counted failures is used, so a failed result missing from the
    // counts still shows.
    box.failed = std::max(box.failed, countedFailed);
    // Example: three results, batch createdCount 0 and failedCount 2 give total 3; if all three
    // results are FAILED, failed becomes 3 and the danger box follows.
    box.total = std::max<int>(int(results.size()), intOf(batch, "createdCount") + intOf(batch, "failedCount"));
    if (hasSummary)
        box.text =
            QStringLiteral("%1 kuyruğa alındı, %2 zamanlandı, %3 onay bekliyor, %4 iletişim bilgisi bekliyor, %5 "
                           "başarısız.")
                .arg(intOf(summary, "queuedCount"))
                .arg(intOf(summary, "scheduledCount"))
                .arg(intOf(summary, "awaitingApprovalCount"))
                .arg(intOf(summary, "waitingForContactCount"))
                .arg(intOf(summary, "failedCount"));
    else
        box.text = QStringLiteral("%1 oluşturuldu, %2 bekliyor, %3 başarısız.")
                       .arg(intOf(batch, "createdCount"))
                       .arg(intOf(batch, "waitingCount"))
                       .arg(intOf(batch, "failedCount"));
    // Nothing was created: the batch failed, whatever else the counts say.
    if (box.total > 0 && box.failed >= box.total) {
        box.title = QStringLiteral("Toplu bilgilendirme oluşturulamadı");
        box.tone = Tone::Danger;
        box.text += QStringLiteral(" Hiçbir hedef için kayıt oluşturulmadı; nedenleri hedef kartlarında gösterilir.");
        return box;
    }
    // Title priority is awaiting, then scheduled, then queued, then plain saved.
    if (box.awaiting > 0) {
        box.title = QStringLiteral("Onaya gönderildi · %1 kayıt onay bekliyor").arg(box.awaiting);
        box.tone = Tone::Info;
    } else if (hasSummary && intOf(summary, "scheduledCount") > 0) {
        box.title = QStringLiteral("Toplu bilgilendirme zamanlandı");
    } else if (hasSummary && intOf(summary, "queuedCount") > 0) {
        box.title = QStringLiteral("Kuyruğa alındı");
    } else {
        box.title = QStringLiteral("Toplu bilgilendirme kaydedildi");
    }
    // Some failures turn the tone to Warning, replacing Info set for awaiting approvals.
    if (box.failed > 0) {
        box.tone = Tone::Warning;
        box.text += QStringLiteral(" %1 hedef için kayıt oluşturulamadı; nedenleri hedef kartlarında gösterilir.")
                        .arg(box.failed);
    }
    return box;
}

} // namespace norvak::notifications
