/*
 * Sends a content preview request as a multipart upload and turns the reply envelope into a
 * ContentPreview or a thrown error. previewParts picks one content source, then adds the client
 * and case ids when they check out, the summarize flag, the language, and style fields only for a
 * summarised request. prepareCommunicationPreview sets the preview timeout and an Idempotency-Key
 * header before it awaits the upload.
 */
#include "app/notifications/composer/preview_service.h"

#include "app/core/api/api_error.h"
#include "app/notifications/events/event_requests.h"

namespace norvak::notifications {

// The content source has a precedence: a file path wins over a document id, and a document id wins
// over a message. For example, filePath "a.pdf" with documentId "7" yields a "file" part and no
// "documentId" part. When all three are blank, no content part is added.
QList<core::UploadPart> previewParts(const PreviewInput &input)
{
    QList<core::UploadPart> parts;
    if (!input.filePath.isEmpty()) {
        parts << core::UploadPart::file(QStringLiteral("file"), input.filePath);
    } else if (!input.documentId.trimmed().isEmpty()) {
        // The id is trimmed and passed through requireId with its label before it becomes the
        // part's value.
        parts << core::UploadPart::text(QStringLiteral("documentId"),
                                        requireId(input.documentId.trimmed(), QStringLiteral("Belge")));
    } else if (!input.message.trimmed().isEmpty()) {
        parts << core::UploadPart::text(QStringLiteral("message"), input.message);
    }
    // checkId yields an optional, and the client and case parts are added only when it holds a
    // value.
    if (const auto client = checkId(input.clientId, QStringLiteral("Müvekkil")))
        parts << core::UploadPart::text(QStringLiteral("clientId"), *client);
    if (const auto caseId = checkId(input.caseId, QStringLiteral("Dava")))
        parts << core::UploadPart::text(QStringLiteral("caseId"), *caseId);
    // summarize is sent on every request, as the text "true" or "false", so its absence never
    // stands for a default.
    parts << core::UploadPart::text(QStringLiteral("summarize"),
                                    input.summarize ? QStringLiteral("true") : QStringLiteral("false"));
    if (!input.targetLanguage.isEmpty())
        parts << core::UploadPart::text(QStringLiteral("targetLanguage"), input.targetLanguage);
    // Style fields go out only with a summarised request. The instruction is trimmed and the
    // preset is sent as given.
    if (input.summarize && !input.stylePreset.isEmpty()) {
        parts << core::UploadPart::text(QStringLiteral("stylePreset"), input.stylePreset);
        parts << core::UploadPart::text(QStringLiteral("styleInstruction"), input.styleInstruction.trimmed());
    }
    return parts;
}

QCoro::Task<ContentPreview> PreviewService::prepareCommunicationPreview(PreviewInput input, QString key)
{
    const QList<core::UploadPart> parts = previewParts(input);
    core::ApiClient &api = m_api;
    core::RequestOptions options;
    options.timeoutMs = kPreviewTimeoutMs;
    // An empty key gets a freshly made one with this prefix. A caller that passes the same key
    // again sends the same Idempotency-Key header.
    if (key.isEmpty())
        key = makeIdempotencyKey(QStringLiteral("norvak-communication-preview"));
    options.headers.append({QByteArray("Idempotency-Key"), key.toUtf8()});
    const QJsonObject envelope =
        co_await api.apiUpload(QStringLiteral("/norvak/communications/preview"), parts, options);
    // The reply counts only when success is true and data is an object. Otherwise the envelope's
    // trimmed message goes into the thrown ApiError.
    if (!envelope.value(QLatin1String("success")).toBool() || !envelope.value(QLatin1String("data")).isObject())
        throw core::ApiError::fromEnvelope(envelope, envelope.value(QLatin1String("message")).toString().trimmed());
    co_return ContentPreview::from(envelope.value(QLatin1String("data")).toObject());
}

} // namespace norvak::notifications
