#pragma once
// The document record as every screen reads it, its labels, and the checks a file passes before
// it is uploaded (type, size, count, total).
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace norvak::records {

// A document answer of the service with its fields settled: `name`, `type`, `analysisStatus`
// (PROCESSING, READY, FAILED or as sent), `progress` (100 when ready), `clientIds`, `sizeMb`…
QJsonObject normalizeDocument(const QJsonObject &raw);
QJsonArray normalizeDocuments(const QJsonArray &raw);

// "Gerekçeli karar", "PDF"…; an unknown type as sent, an empty one "—".
QString documentTypeLabel(const QString &type);
// "Analiz başarısız", "Analiz ediliyor", "Onaylandı", "Reddedildi", "Gönderildi",
// "Gönderim engellendi", else "İnceleme bekliyor".
QString documentStatusLabel(const QJsonObject &document);

// Intake items and their review reasons.
QString intakeItemStatusLabel(const QString &status);
QString reviewReasonLabel(const QString &reason);
// A match confidence as a whole percentage: a fraction up to 1 is multiplied by 100.
std::optional<int> confidencePercent(const QJsonValue &confidence);
// Upload progress as a whole percentage of total (or fallbackTotal when the transfer does not
// know its size), between 0 and 100.
int uploadPercent(qint64 sent, qint64 total, qint64 fallbackTotal);

// ---- files chosen for upload -----------------------------------------------------------------

inline constexpr qint64 kImageSizeLimit = 5242880;     // 5 MB
inline constexpr qint64 kDocumentSizeLimit = 10485760; // 10 MB
inline constexpr qint64 kBatchSizeLimit = 52428800;    // 50 MB
inline constexpr int kBatchFileLimit = 10;
inline constexpr int kTitleLimit = 191;

// A file on disk as it was when the user chose it.
struct ChosenFile {
    QString path;
    QString name;
    qint64 size = 0;
    qint64 modifiedMs = 0;
    bool exists = false;
    static ChosenFile at(const QString &path);
    // The same file in the same state (path, size and modification time).
    QString identity() const;
};

// The extension the type rules read: the last dot-separated part, lower-cased by ASCII rules so
// that "SCAN.GIF" reads "gif" (Turkish casing would make it "gıf" and refuse an image).
QString fileExtension(const QString &fileName);
bool isImageExtension(const QString &extension);

enum class FileProblem { None, Unsupported, TooLarge, Unreadable };
struct FileCheck {
    FileProblem problem = FileProblem::None;
    int limitMb = 10; // the size limit of the file's type
    bool ok() const { return problem == FileProblem::None; }
};
FileCheck checkUploadFile(const ChosenFile &file);

// Texts of the single upload ("Bu belge türü desteklenmiyor…", "Bu dosya türü için boyut sınırı 5 MB.").
QString singleUploadMessage(const FileCheck &check);
// Texts of a row of the multi-document list ("Desteklenmeyen dosya türü", "Dosya 5 MB sınırını aşıyor").
QString batchRowMessage(const FileCheck &check);

// "1,25" — megabytes with up to two decimals, Turkish format.
QString formatSizeMb(qint64 bytes);

} // namespace norvak::records
