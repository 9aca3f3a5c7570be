#pragma once
// What the document review screen asks of the service besides the document itself: a summary of
// pasted text, an AI revision of a document's summary, and the approval or rejection of the
// notification drafted from the document.
#include "app/core/api/api_client.h"

#include <QJsonObject>
#include <optional>

namespace norvak::records {

inline constexpr int kSummaryTimeoutMs = 150000;
inline constexpr int kSourceTextLimit = 100000;
inline constexpr int kSourceLabelLimit = 191;
inline const QString kUnverifiableDocumentContent =
    QStringLiteral("Onaylanacak belge içeriği doğrulanamadı. Kaydı yeniden açıp inceleyin.");

struct SummaryRequest {
    QString sourceText;
    QString sourceLabel;
    QString caseId;
    // The fingerprint the idempotency key is bound to: trimmed text, trimmed label, case.
    QJsonValue fingerprint() const;
    QJsonObject body() const;
};

struct SummaryAnswer {
    QString summaryText;
    bool replayed = false;
};

struct RevisionAnswer {
    QJsonObject document; // normalised
};

class DocumentReviewService {
public:
    explicit DocumentReviewService(core::ApiClient &api) : m_api(api) {}

    QCoro::Task<SummaryAnswer> createSummary(SummaryRequest request, QString key);
    QCoro::Task<RevisionAnswer> reviseDocumentSummary(QString documentId, QString instruction, qint64 expectedVersion,
                                                      QString key);
    // Refused before sending, with the unverifiable-content text, unless the version is a safe
    // integer of at least 1 and the hash 64 hexadecimal characters.
    QCoro::Task<QString> approveDocumentNotification(QString approvalId, QJsonValue summaryVersion,
                                                     QString contentHash);
    QCoro::Task<> rejectDocumentNotification(QString approvalId);

private:
    QCoro::Task<QJsonValue> post(QString path, QJsonObject body, QString key, int timeoutMs, QString fallback);
    core::ApiClient &m_api;
};

} // namespace norvak::records
