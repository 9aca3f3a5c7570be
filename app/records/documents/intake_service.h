#pragma once
// Multi-document intake: a batch of up to ten files that the service matches to cases and clients,
// the queue of items waiting for a lawyer's decision, and the decision itself. Every operation
// returns the unwrapped `data` or throws core::ApiError with the operation's Turkish text.
#include "app/records/documents/document_model.h"
#include "app/records/workspace_service.h"

#include <QPointer>

namespace norvak::records {

inline const QString kIntakeFailed = QStringLiteral("Belge alım isteği tamamlanamadı.");

struct IntakeBatchInput {
    std::vector<ChosenFile> files;
    QStringList titles; // empty: every title is detected; otherwise one per file
    bool autoDetect = true;
    QString fallbackCaseId;
    QStringList fallbackClientIds;
    QString sendPolicy;
    std::optional<QStringList> channels; // the override: the enabled channels
};

struct IntakeReviewPage {
    QJsonArray items;
    qint64 total = 0;
};

class DocumentIntakeService {
public:
    explicit DocumentIntakeService(core::ApiClient &api) : m_api(api) {}

    // Checks before sending: 1 to 10 files, at most 50 MB, one title per file when titles are
    // given, default ids that can travel. key: empty makes "norvak-document-intake-{uuid}".
    // onProgress gets whole percentages 0–100.
    QCoro::Task<QJsonObject> createBatch(IntakeBatchInput input, QString key, std::function<void(int)> onProgress,
                                         QPointer<host::AbortController> abort = {});
    QCoro::Task<QJsonObject> batch(QString id);
    QCoro::Task<IntakeReviewPage> reviewItems(QString status = QStringLiteral("NEEDS_REVIEW"), int page = 1,
                                              int limit = 50);
    QCoro::Task<QJsonObject> resolveItem(QString id, QJsonObject resolution);
    QCoro::Task<QJsonObject> retryItem(QString id);
    // The service's message, else "Belge alım kaydı silindi ve depolama alanı geri kazanıldı.".
    QCoro::Task<QString> deleteItem(QString id);

private:
    QCoro::Task<QJsonObject> call(QByteArray method, QString path, std::optional<QJsonValue> body, int timeoutMs,
                                  QString fallback);
    core::ApiClient &m_api;
};

// The client-side checks of a batch; the message of the first one that fails, else empty.
QString checkBatchInput(const IntakeBatchInput &input);
// The multipart fields of a batch, files first.
QList<core::UploadPart> batchParts(const IntakeBatchInput &input);

} // namespace norvak::records
