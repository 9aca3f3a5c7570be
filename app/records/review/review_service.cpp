/*
 * Turns the review screen's requests into POST calls to the service. Each public method builds a
 * JSON body and hands it to post. post adds an optional idempotency key and a timeout, unwraps the
 * success envelope, rewrites any failure with a fallback message and returns the data value.
 * Summary creation and revision use the long summary timeout and a key from the caller; approval
 * and rejection use the default timeout and no key.
 */
#include "app/records/review/review_service.h"

#include "app/notifications/events/event_model.h"
#include "app/notifications/events/event_requests.h"
#include "app/notifications/events/event_service.h"
#include "app/records/documents/document_model.h"

#include <QJsonArray>

#include <cmath>

namespace norvak::records {

// Trimmed so that texts differing only in outer whitespace give the same fingerprint, while body
// still sends the text as typed.
QJsonValue SummaryRequest::fingerprint() const
{
    return QJsonArray{sourceText.trimmed(), sourceLabel.trimmed(), caseId};
}

QJsonObject SummaryRequest::body() const
{
    QJsonObject body{{QStringLiteral("sourceText"), sourceText}};
    // The label is trimmed and cut to its first kSourceLabelLimit characters; an empty label is
    // left out of the body.
    const QString label = sourceLabel.trimmed().left(kSourceLabelLimit);
    if (!label.isEmpty())
        body.insert(QStringLiteral("sourceLabel"), label);
    // A case id that checkId returns is sent as a number; when it returns nothing, no caseId field
    // is sent.
    try {
        if (const auto id = notifications::checkId(caseId, QStringLiteral("Dava")))
            body.insert(QStringLiteral("caseId"), id->toLongLong());
    } catch (const core::ApiError &) {
        // A case that is no valid id is simply not linked.
    }
    return body;
}

QCoro::Task<QJsonValue> DocumentReviewService::post(QString path, QJsonObject body, QString key, int timeoutMs,
                                                    QString fallback)
{
    // After the await only this client is used, not the service object.
    core::ApiClient &api = m_api;
    core::RequestOptions options;
    options.timeoutMs = timeoutMs;
    // An empty key sends no Idempotency-Key header.
    if (!key.isEmpty())
        options.headers.append({QByteArrayLiteral("Idempotency-Key"), key.toUtf8()});
    try {
        const QJsonObject envelope = co_await api.apiPost(path, body, options);
        // A reply whose success flag is false or absent is treated as an error and goes through
        // the same catch as a failed request.
        if (!envelope.value(QLatin1String("success")).toBool())
            throw core::ApiError::fromEnvelope(envelope, envelope.value(QLatin1String("message")).toString());
        co_return envelope.value(QLatin1String("data"));
    } catch (const core::ApiError &error) {
        // The caught error is copied, its user message is rebuilt from the error, the caller's
        // fallback text and the client's texts, and the copy is rethrown.
        core::ApiError failed = error;
        failed.setUserMessage(notifications::notificationErrorMessage(error, fallback, api.texts()));
        throw failed;
    }
}

QCoro::Task<SummaryAnswer> DocumentReviewService::createSummary(SummaryRequest request, QString key)
{
    const QJsonValue data = co_await post(
        QStringLiteral("/norvak/summaries"), request.body(), key, kSummaryTimeoutMs,
        QStringLiteral("Özet oluşturulamadı. Kaynak metnini ve bağlantınızı kontrol edip tekrar deneyin."));
    const QJsonObject o = data.toObject();
    co_return SummaryAnswer{o.value(QLatin1String("summaryText")).toString(),
                            o.value(QLatin1String("replayed")).toBool()};
}

QCoro::Task<RevisionAnswer> DocumentReviewService::reviseDocumentSummary(QString documentId, QString instruction,
                                                                         qint64 expectedVersion, QString key)
{
    const QString id = notifications::requireId(documentId, QStringLiteral("Belge"));
    const QJsonObject body{{QStringLiteral("instruction"), instruction.trimmed()},
                           {QStringLiteral("expectedSummaryVersion"), expectedVersion}};
    const QJsonValue data =
        co_await post(QStringLiteral("/norvak/documents/%1/summary-revisions").arg(id), body, key, kSummaryTimeoutMs,
                      QStringLiteral("Özet düzenlenemedi. Talebinizi kontrol edip yeniden deneyin."));
    // Only the document object of the answer is kept, passed through normalizeDocument.
    co_return RevisionAnswer{normalizeDocument(data.toObject().value(QLatin1String("document")).toObject())};
}

QCoro::Task<QString> DocumentReviewService::approveDocumentNotification(QString approvalId, QJsonValue summaryVersion,
                                                                        QString contentHash)
{
    // Anything that is not a number reads as -1, so it fails the range test as well as isDouble.
    // For example, 3 passes, 2.5 fails the floor test, 0 fails the lower bound and the string "3"
    // fails isDouble. The upper bound is 2^53 − 1.
    const double version = summaryVersion.toDouble(-1);
    if (!summaryVersion.isDouble() || std::floor(version) != version || version < 1 || version > 9007199254740991.0 ||
        !notifications::isDigest(contentHash))
        throw notifications::checkFailure(kUnverifiableDocumentContent);
    const QString id = notifications::requireId(approvalId, QStringLiteral("Onay"));
    const QJsonObject body{{QStringLiteral("expectedSummaryVersion"), qint64(version)},
                           {QStringLiteral("expectedContentHash"), contentHash}};
    const QJsonValue data = co_await post(QStringLiteral("/norvak/document-notification-approvals/%1/approve").arg(id),
                                          body, {}, core::kDefaultRequestTimeoutMs, notifications::kApprovalFallback);
    const QJsonValue eventId = data.toObject().value(QLatin1String("notificationEventId"));
    // A numeric event id becomes its integer text, so 42.0 gives "42". A string is returned as it
    // is, and any other value gives an empty string.
    co_return eventId.isDouble() ? QString::number(qint64(eventId.toDouble())) : eventId.toString();
}

// Sends an empty body with no idempotency key and returns nothing on success.
QCoro::Task<> DocumentReviewService::rejectDocumentNotification(QString approvalId)
{
    const QString id = notifications::requireId(approvalId, QStringLiteral("Onay"));
    co_await post(QStringLiteral("/norvak/document-notification-approvals/%1/reject").arg(id), QJsonObject{}, {},
                  core::kDefaultRequestTimeoutMs, QStringLiteral("Belge bildirimi reddedilemedi."));
}

} // namespace norvak::records
