#pragma once
// The office's clients and cases over REST: paged lists, single reads, writes, archive and
// restore, history, office members and the workspace snapshot. Every operation returns the
// unwrapped `data` or throws core::ApiError whose userMessage() is the operation's Turkish text.
#include "app/core/api/api_client.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QStringList>
#include <optional>

namespace norvak::records {

inline const QString kRecordOperationFailed = QStringLiteral("İşlem tamamlanamadı. Lütfen tekrar deneyin.");

// A page of rows with the service's meta (a bare list is read as one page).
struct RecordPage {
    QJsonArray items;
    qint64 total = 0;
    int page = 1;
    int limit = 1;
    int totalPages = 0;
    bool hasNextPage = false;
    bool hasPreviousPage = false;
};
RecordPage readPage(const QJsonValue &data, const QJsonObject &envelope);

// Query parameters as the service expects them: numbers only when they are safe integers of at
// least 1, texts trimmed and dropped when empty.
QUrlQuery cleanQuery(const QMap<QString, QString> &params);
// A record id that may travel in a path: a safe integer of at least 1; nothing otherwise.
std::optional<qint64> checkId(const QJsonValue &id);
std::optional<qint64> checkId(const QString &id);
// Ids are compared as text: 7, 7.0 and "7" are the same record.
QString idText(const QJsonValue &id);

// A refused create or update because the court already has a case with that file number.
struct DuplicateCaseNumber {
    QString code; // NORVAK_CASE_NUMBER_ARCHIVED or NORVAK_CASE_NUMBER_TAKEN
    std::optional<qint64> caseId;
    QString message; // the envelope's message, may be empty
    bool archived() const { return code == QLatin1String("NORVAK_CASE_NUMBER_ARCHIVED"); }
};
std::optional<DuplicateCaseNumber> duplicateCaseNumber(const std::exception &error);

// Whether a failure means the record is not there (404 or the envelope code NOT_FOUND).
bool isNotFound(const std::exception &error);

// What a single document upload sends besides the file.
struct DocumentUploadOptions {
    QString title;                       // trimmed; sent as "subject" when not empty
    QString sendPolicy;                  // "documentSendPolicy" when not empty
    std::optional<QStringList> channels; // a channel override: the enabled channels
    core::UploadProgress progress;
    QPointer<host::AbortController> abort;
};

// The idempotency keys of single uploads, bound to the chosen file in its state on disk (path,
// size, modification time): the same file with the same fingerprint gets its key again, so a
// resend after a lost answer returns the stored document; any other fingerprint, or the file
// changed on disk, is a new upload with a new key.
class DocumentUploadKeys {
public:
    QString keyFor(const QString &fileIdentity, const QJsonArray &fingerprint);

private:
    struct Entry {
        QByteArray fingerprint;
        QString key;
    };
    QHash<QString, Entry> m_entries;
};

// The fingerprint of a single upload: case id as text, title or null, policy or null, channels
// (EMAIL, SMS, WHATSAPP order) or null.
QJsonArray documentUploadFingerprint(const QString &caseId, const QString &title, const QString &policy,
                                     const std::optional<QStringList> &channels);

class WorkspaceService {
public:
    explicit WorkspaceService(core::ApiClient &api) : m_api(api) {}
    core::ApiClient &api() const { return m_api; }

    QCoro::Task<RecordPage> clientsPage(QMap<QString, QString> params);
    QCoro::Task<QJsonArray> clients(QString search);
    QCoro::Task<QJsonObject> client(QString id);
    QCoro::Task<QJsonObject> createClient(QJsonObject body);
    QCoro::Task<QJsonObject> updateClient(QString id, QJsonObject body);
    QCoro::Task<> deleteClient(QString id);
    QCoro::Task<QJsonArray> clientTimeline(QString id);
    QCoro::Task<QJsonArray> members();

    QCoro::Task<RecordPage> casesPage(QMap<QString, QString> params);
    QCoro::Task<QJsonArray> cases();
    QCoro::Task<QJsonObject> caseRecord(QString id);
    QCoro::Task<QJsonObject> createCase(QJsonObject body);
    QCoro::Task<QJsonObject> updateCase(QString id, QJsonObject body);
    QCoro::Task<> deleteCase(QString id);
    QCoro::Task<QJsonObject> restoreCase(QString id);
    QCoro::Task<QJsonArray> caseTimeline(QString id);

    QCoro::Task<QJsonObject> snapshot();

    // Documents, normalised (see document_model.h). `documents` reads every page of 100.
    QCoro::Task<RecordPage> documentsPage(QMap<QString, QString> params);
    QCoro::Task<QJsonArray> documents(QMap<QString, QString> filters);
    QCoro::Task<QJsonObject> document(QString id);
    QCoro::Task<QJsonObject> documentStatus(QString id) { return document(std::move(id)); }
    // key: the caller's own key; empty: the key bound to the file and its fingerprint.
    QCoro::Task<QJsonObject> uploadDocument(QString caseId, QString filePath, QString key,
                                            DocumentUploadOptions options);
    QCoro::Task<QJsonObject> retryDocument(QString id);
    QCoro::Task<> deleteDocument(QString id);
    DocumentUploadKeys &uploadKeys() { return m_uploadKeys; }

    // A GET whose data is returned, failures with the given fallback text.
    QCoro::Task<QJsonValue> read(QString path, QUrlQuery query, QString fallback);
    QCoro::Task<QJsonObject> readEnvelope(QString path, QUrlQuery query, QString fallback);

private:
    QCoro::Task<QJsonValue> write(QByteArray method, QString path, QJsonValue body, QString fallback);

    core::ApiClient &m_api;
    DocumentUploadKeys m_uploadKeys;

public:
    // The global search over clients, cases and documents: GET /norvak/search with the trimmed
    // text as `q`; the `data` with its three result lists.
    QCoro::Task<QJsonObject> search(QString query, int limit = 30);
};

// A failure made on this side (a check before sending, a broken page walk) with its message.
core::ApiError localFailure(const QString &message);
// "Kayıt bulunamadı." for an id that cannot travel in a path; otherwise "{base}/{id}".
QString recordPath(const QString &base, const QString &id);

// Contact normalisation applied once more before a client body is sent: `email` becomes its
// normalised form or null; `phone` and `whatsappPhone` their normalised form, else the trimmed
// input (never another number), else null.
QJsonObject normalizedClientBody(QJsonObject body);

} // namespace norvak::records
