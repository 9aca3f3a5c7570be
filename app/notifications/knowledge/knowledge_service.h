#pragma once
// The approved-knowledge requests. Every answer is unwrapped from the envelope; a refused envelope
// is raised as the error itself (a core::ApiError), so its status and code reach the screen.
#include "app/core/api/api_client.h"
#include "app/notifications/knowledge/knowledge_model.h"

#include <QJsonObject>
#include <optional>

namespace norvak::notifications {

inline const QString kTranslationFailed = QStringLiteral("Çeviri işlemi tamamlanamadı.");

struct GenerateRequest {
    QString caseId;
    QString clientId;
    QString targetLanguage;
    QString expectedApprovalContentHash;
    QString idempotencyKey;
    int revision = 1;
    // AI revision of an existing translation; all three or none.
    QString revisionOf;
    QString expectedTranslationHash;
    QString instruction;
};

// The notification a prepared translation became: at least its id and status.
struct PreparedNotification {
    QString id;
    QString status;
};

class KnowledgeService {
public:
    explicit KnowledgeService(core::ApiClient &api) : m_api(api) {}
    core::ApiClient &api() { return m_api; }

    // The current approved knowledge of the case for the client, or nothing.
    QCoro::Task<std::optional<ApprovedKnowledge>> current(QString caseId, QString clientId);
    QCoro::Task<ApprovedTranslation> generate(GenerateRequest request);
    QCoro::Task<ApprovedTranslation> translation(QString translationId);
    QCoro::Task<ApprovedTranslation> approve(QString translationId, QString expectedSourceApprovalContentHash,
                                             QString expectedTranslationHash, QString reviewedText);
    QCoro::Task<PreparedNotification> prepare(QString translationId, QString expectedTranslationHash,
                                              QStringList channels, QString idempotencyKey);

private:
    QCoro::Task<QJsonValue> send(QByteArray method, QString path, QJsonValue body, core::RequestOptions options);
    core::ApiClient &m_api;
};

// "/norvak/approved-translations/{id}" with the id as one encoded segment; fails before sending
// when the id is not a well-formed translation id.
QString translationPath(const QString &translationId, const QString &action = {});

} // namespace norvak::notifications
