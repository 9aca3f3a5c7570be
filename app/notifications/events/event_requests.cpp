/*
 * Validates what the event screens send and builds the JSON bodies for a single event, a batch and
 * a bulk approval. Each builder runs its checks in a fixed order and throws the ApiError from
 * checkFailure at the first failure, so the caller sees exactly one Turkish message and gets no
 * body. checkId and requireId turn client, case and event ids into canonical decimal text, and
 * parseSchedule turns the typed send time into UTC ISO text; the builders call them before
 * assembling any JSON. Ids go out as JSON numbers in event and batch requests and as text in
 * approve-many items.
 */
#include "app/notifications/events/event_requests.h"

#include "app/core/format/istanbul_time.h"
#include "app/core/format/labels.h"
#include "app/notifications/events/event_model.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <cmath>

namespace norvak::notifications {

namespace {

// 2^53 − 1, the largest integer a JSON double holds exactly, so ids sent as numbers keep every
// digit.
constexpr qint64 kMaxSafeInteger = 9007199254740991LL;

QString invalidId(const QString &label)
{
    return QStringLiteral("%1 kimliği geçersiz.").arg(label);
}

bool hasRepeats(const QStringList &list)
{
    // Compares the distinct count with the length; the comparison is case-sensitive, so "SMS" and
    // "sms" are not repeats.
    return QSet<QString>(list.begin(), list.end()).size() != list.size();
}

QJsonArray toArray(const QStringList &list)
{
    QJsonArray out;
    for (const QString &s : list)
        out.append(s);
    return out;
}

} // namespace

core::ApiError checkFailure(const QString &message)
{
    // The same Turkish text serves as both the error's message and its user message.
    core::ApiError error(core::FailureKind::Envelope, message);
    error.setUserMessage(message);
    return error;
}

std::optional<QString> checkId(const QJsonValue &value, const QString &label)
{
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    if (value.isDouble()) {
        const double d = value.toDouble();
        // 7.0 gives "7"; 0, -3, 1.5, NaN and infinity all throw.
        if (std::isfinite(d) && std::floor(d) == d && d >= 1 && d <= double(kMaxSafeInteger))
            return QString::number(qint64(d));
        throw checkFailure(invalidId(label));
    }
    if (value.isString()) {
        const QString t = value.toString().trimmed();
        // The emptiness test uses the untrimmed string, so only "" is absent; whitespace-only text
        // trims to "" and is refused by the digits check below.
        if (value.toString().isEmpty())
            return std::nullopt;
        // Decimal digits only: signs, points, exponents and hexadecimal are another record or a
        // path of their own.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,16}$"));
        // Leading zeros are dropped ("0007" comes back as "7"); sixteen digits can still exceed
        // the limit, so "9007199254740992" passes the pattern but fails the range test.
        if (digits.match(t).hasMatch()) {
            const qint64 n = t.toLongLong();
            if (n >= 1 && n <= kMaxSafeInteger)
                return QString::number(n);
        }
        throw checkFailure(invalidId(label));
    }
    throw checkFailure(invalidId(label)); // true, objects, arrays
}

QString requireId(const QJsonValue &value, const QString &label)
{
    const auto id = checkId(value, label);
    // An absent id throws the same message as a malformed one.
    if (!id)
        throw checkFailure(invalidId(label));
    return *id;
}

std::optional<QString> parseSchedule(const QString &text, const QByteArray &zone)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    static const QRegularExpression wallClock(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2})?$)"));
    // A zone-less time that the Istanbul conversion cannot place is refused at once, never retried
    // as zoned text.
    if (wallClock.match(t).hasMatch()) {
        if (auto iso = core::fromIstanbulInputValue(t, zone))
            return iso;
        throw checkFailure(kScheduleInvalid);
    }
    static const QRegularExpression zoned(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:\.\d{1,9})?)?(?:[Zz]|[+-]\d{2}:?\d{2})$)"));
    // Fractions of up to nine digits and offsets with or without a colon pass the pattern; text
    // that matches but parseInstant cannot read falls through to the refusal below. With +03:00,
    // 14:30 becomes 11:30 in the UTC text.
    if (zoned.match(t).hasMatch()) {
        if (const auto instant = core::parseInstant(t))
            return instant->toUTC().toString(Qt::ISODateWithMs);
    }
    throw checkFailure(kScheduleInvalid);
}

QString makeIdempotencyKey(const QString &prefix)
{
    return prefix + u'-' + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QJsonObject buildEventRequest(const EventInput &input, const QString &fallbackSourceId)
{
    // Checks run in this order, so a bad client id is reported before a bad case id or schedule.
    const QString clientId = requireId(input.clientId, QStringLiteral("Müvekkil"));
    const auto caseId = checkId(input.caseId, QStringLiteral("Dava"));
    const QString documentId = input.documentId.trimmed();
    const auto scheduledAt = parseSchedule(input.scheduledAt);

    QString sourceType = input.sourceType;
    // The type is inferred only when none is given: a document wins over a case, and neither gives
    // MANUAL. sourceId is filled separately, so a given sourceType with an empty sourceId still
    // gets the document id, case id or fallback.
    if (sourceType.isEmpty())
        sourceType = !documentId.isEmpty() ? QStringLiteral("DOCUMENT")
                     : caseId              ? QStringLiteral("CASE")
                                           : QStringLiteral("MANUAL");
    QString sourceId = input.sourceId;
    if (sourceId.isEmpty())
        sourceId = !documentId.isEmpty() ? documentId : caseId ? *caseId : fallbackSourceId;

    QJsonObject recipients;
    for (auto it = input.recipients.begin(); it != input.recipients.end(); ++it)
        recipients.insert(it.key(), it.value());
    // The topic follows documentId alone, not sourceType: a DOCUMENT source without a documentId
    // sends CASE_INFO_CHANGED. clientId and caseId go as numbers, exact because checkId capped
    // them at 2^53 − 1.
    QJsonObject request{
        {QStringLiteral("sourceType"), sourceType},
        {QStringLiteral("sourceId"), sourceId},
        {QStringLiteral("sourceVersion"), QStringLiteral("1")},
        {QStringLiteral("topic"),
         documentId.isEmpty() ? QStringLiteral("CASE_INFO_CHANGED") : QStringLiteral("DOCUMENT_READY")},
        {QStringLiteral("title"), input.subject},
        {QStringLiteral("bodyText"), input.body},
        {QStringLiteral("channels"), toArray(input.channels)},
        {QStringLiteral("recipients"), recipients},
        {QStringLiteral("clientId"), clientId.toLongLong()},
        // Approval is never skipped, whatever the office policy says.
        {QStringLiteral("requireApproval"), true},
    };
    if (caseId)
        request.insert(QStringLiteral("caseId"), caseId->toLongLong());
    if (scheduledAt)
        request.insert(QStringLiteral("scheduledAt"), *scheduledAt);
    return request;
}

QJsonObject buildBatchRequest(const BatchInput &input)
{
    // Whole-batch checks come first, so an empty or oversized batch is refused before any target
    // is looked at.
    if (input.targets.empty() || int(input.targets.size()) > kBatchTargetLimit)
        throw checkFailure(QStringLiteral("Toplu bilgilendirme için 1 ile 50 arasında hedef seçin."));
    const QString subject = input.subject.trimmed();
    if (subject.isEmpty())
        throw checkFailure(QStringLiteral("Toplu bilgilendirme konusu ve metni zorunludur."));
    if (input.channels.isEmpty() || hasRepeats(input.channels))
        throw checkFailure(QStringLiteral("En az bir benzersiz bilgilendirme kanalı seçin."));
    const auto scheduledAt = parseSchedule(input.scheduledAt);
    const QString commonBody = input.body.trimmed();

    static const QRegularExpression keyForm(QStringLiteral("^[A-Za-z0-9._~-]{1,80}$"));
    QSet<QString> keys;
    QJsonArray targets;
    bool anyWithoutDocuments = false;
    for (const BatchTargetInput &t : input.targets) {
        if (!keyForm.match(t.targetKey).hasMatch() || keys.contains(t.targetKey))
            throw checkFailure(QStringLiteral("Her hedef için benzersiz ve URL uyumlu bir hedef anahtarı kullanın."));
        keys.insert(t.targetKey);
        // Ids are trimmed and blanks dropped before the limit and repeat checks, so " d1" and "d1"
        // are a repeat and blanks never count toward the limit.
        QStringList documents;
        for (const QString &d : t.documentIds)
            documents << d.trimmed();
        documents.removeAll(QString());
        const QString ownBody = t.body.trimmed();
        if (documents.isEmpty() && ownBody.isEmpty() && commonBody.isEmpty())
            throw checkFailure(QStringLiteral("Belgesiz hedef için mesaj zorunludur."));
        if (documents.size() > kTargetDocumentLimit || hasRepeats(documents))
            throw checkFailure(QStringLiteral("Bir hedefe en fazla 20 benzersiz kaynak belge bağlanabilir."));
        if (t.channels && (t.channels->isEmpty() || hasRepeats(*t.channels)))
            throw checkFailure(QStringLiteral("Hedef kanal seçimi boş veya tekrarlı olamaz."));
        const QString clientId = requireId(t.clientId, QStringLiteral("Müvekkil"));
        const auto caseId = checkId(t.caseId, QStringLiteral("Dava"));

        QJsonObject target{{QStringLiteral("targetKey"), t.targetKey},
                           {QStringLiteral("clientId"), clientId.toLongLong()}};
        // A target's own topic wins; without one, document targets get DOCUMENT_READY and the
        // others send no topic of their own.
        if (!t.topic.isEmpty())
            target.insert(QStringLiteral("topic"), t.topic);
        else if (!documents.isEmpty())
            target.insert(QStringLiteral("topic"), QStringLiteral("DOCUMENT_READY"));
        // A language outside core::kNotificationLanguages is left out without an error.
        if (core::kNotificationLanguages.contains(t.targetLanguage))
            target.insert(QStringLiteral("targetLanguage"), t.targetLanguage);
        if (caseId)
            target.insert(QStringLiteral("caseId"), caseId->toLongLong());
        if (!documents.isEmpty())
            target.insert(QStringLiteral("documentIds"), toArray(documents));
        if (!t.subject.trimmed().isEmpty())
            target.insert(QStringLiteral("title"), t.subject.trimmed());
        // bodyText goes only with targets that have no documents; a body typed for a document
        // target is left out.
        if (documents.isEmpty()) {
            anyWithoutDocuments = true;
            if (!ownBody.isEmpty())
                target.insert(QStringLiteral("bodyText"), ownBody);
        }
        if (t.channels)
            target.insert(QStringLiteral("channels"), toArray(*t.channels));
        targets.append(target);
    }

    QJsonObject common{
        {QStringLiteral("topic"), input.topic.isEmpty() ? QStringLiteral("CASE_INFO_CHANGED") : input.topic},
        {QStringLiteral("title"), subject},
        {QStringLiteral("channels"), toArray(input.channels)},
        {QStringLiteral("sourceVersion"), input.sourceVersion.isEmpty() ? QStringLiteral("1") : input.sourceVersion},
    };
    // The common body is sent only when at least one target has no documents.
    if (anyWithoutDocuments && !commonBody.isEmpty())
        common.insert(QStringLiteral("bodyText"), commonBody);
    if (scheduledAt)
        common.insert(QStringLiteral("scheduledAt"), *scheduledAt);
    return QJsonObject{{QStringLiteral("common"), common}, {QStringLiteral("targets"), targets}};
}

QJsonObject buildApproveManyRequest(const std::vector<ApprovalItem> &items)
{
    if (items.empty() || int(items.size()) > kBatchTargetLimit)
        throw checkFailure(QStringLiteral("Toplu onay için 1 ile 50 arasında kayıt seçin."));
    const QString unverifiable = QStringLiteral("Onaylanacak içerik doğrulanamadı. Kayıtları yeniden açıp inceleyin.");
    QJsonArray out;
    for (const ApprovalItem &item : items) {
        // Both digests are checked before the id, so a bad hash reports the content message even
        // when the id is malformed too.
        if (!isDigest(item.requestHash) || !isDigest(item.contentHash))
            throw checkFailure(unverifiable);
        // The event id goes out as canonical text here, unlike the numeric ids in the event and
        // batch requests.
        out.append(QJsonObject{{QStringLiteral("eventId"), requireId(item.eventId, QStringLiteral("Bildirim"))},
                               {QStringLiteral("expectedRequestHash"), item.requestHash},
                               {QStringLiteral("expectedContentHash"), item.contentHash}});
    }
    return QJsonObject{{QStringLiteral("items"), out}};
}

} // namespace norvak::notifications
