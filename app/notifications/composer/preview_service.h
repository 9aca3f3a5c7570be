#pragma once
// The content preview: the service turns a file, a stored document or a typed text into the
// client-ready text (summarised, translated, in the office's tone) and checks it per channel.
#include "app/core/api/api_client.h"
#include "app/notifications/composer/composer_rules.h"

namespace norvak::notifications {

inline constexpr int kPreviewTimeoutMs = 150000;
inline const QString kPreviewFailed = QStringLiteral("Gönderim önizlemesi hazırlanamadı.");

struct PreviewInput {
    QString filePath;   // document mode, a new upload
    QString documentId; // document mode, a stored document
    QString message;    // text mode
    QString clientId, caseId;
    bool summarize = true;
    QString targetLanguage;
    QString stylePreset, styleInstruction; // only when an approver overrode the office style
};

// The multipart parts in the order the service reads them; ids are checked before sending.
QList<core::UploadPart> previewParts(const PreviewInput &input);

class PreviewService {
public:
    explicit PreviewService(core::ApiClient &api) : m_api(api) {}
    QCoro::Task<ContentPreview> prepareCommunicationPreview(PreviewInput input, QString key);

private:
    core::ApiClient &m_api;
};

} // namespace norvak::notifications
