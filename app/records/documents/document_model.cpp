/*
 * Turns raw document records into one field shape the screens read, and maps document types,
 * statuses, intake states and review reasons to Turkish labels. normalizeDocument fills in
 * analysisStatus and approvalStatus, which documentStatusLabel later reads. For uploads,
 * ChosenFile::at captures a file's path, size and time. checkUploadFile judges that file by
 * extension, existence and size, and its FileCheck feeds both message helpers. The remaining
 * helpers turn confidence values, upload progress and byte counts into display numbers.
 */
#include "app/records/documents/document_model.h"

#include "app/core/format/turkish_text.h"
#include "app/records/workspace_service.h"

#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace norvak::records {

namespace {

// Non-string and blank values are skipped. For example, {"title": 5, "name": " a.pdf "} with keys
// title, name gives "a.pdf".
QString firstText(const QJsonObject &o, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isString() && !v.toString().trimmed().isEmpty())
            return v.toString().trimmed();
    }
    return {};
}

// A missing key becomes an explicit null, so the normalized object always carries the key. A
// present value, including null, is kept as it is.
QJsonValue orNull(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isUndefined() ? QJsonValue(QJsonValue::Null) : v;
}

// Other statuses pass through upper-cased, so "failed" becomes "FAILED" and matches the checks in
// documentStatusLabel.
QString analysisStatusOf(const QJsonObject &raw)
{
    QString status = firstText(raw, {"analysisStatus", "status"}).toUpper();
    if (status.isEmpty() || status == QLatin1String("EXTRACTED"))
        return QStringLiteral("PROCESSING");
    if (status == QLatin1String("SUCCEEDED"))
        return QStringLiteral("READY");
    return status;
}

} // namespace

QJsonObject normalizeDocument(const QJsonObject &raw)
{
    // Starting from a copy keeps fields this function does not name, such as notificationStatus.
    // The inserts below then overwrite the named ones.
    QJsonObject d = raw;
    d.insert(QStringLiteral("id"), raw.value(QLatin1String("id")));
    d.insert(QStringLiteral("source"), orNull(raw, "source"));
    QString name = firstText(raw, {"title", "name", "fileName"});
    d.insert(QStringLiteral("name"), name.isEmpty() ? QStringLiteral("Belge") : name);
    const QString fileName = firstText(raw, {"fileName"});
    d.insert(QStringLiteral("fileName"), fileName.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(fileName));
    const QString type = firstText(raw, {"type", "fileKind", "mimeType"});
    d.insert(QStringLiteral("type"), type.isEmpty() ? QStringLiteral("Belge") : type);
    d.insert(QStringLiteral("caseId"), orNull(raw, "caseId"));
    d.insert(QStringLiteral("clientId"), orNull(raw, "clientId"));
    QJsonArray clientIds = raw.value(QLatin1String("clientIds")).toArray();
    // An array clientIds is kept. Otherwise a non-empty clientId is wrapped as a one-element list.
    // With neither, toArray yields an empty list.
    if (!raw.value(QLatin1String("clientIds")).isArray() && !idText(raw.value(QLatin1String("clientId"))).isEmpty())
        clientIds = QJsonArray{raw.value(QLatin1String("clientId"))};
    d.insert(QStringLiteral("clientIds"), clientIds);
    d.insert(QStringLiteral("clients"), raw.value(QLatin1String("clients")).toArray());
    d.insert(QStringLiteral("uploadedAt"), firstText(raw, {"uploadedAt", "createdAt"}));
    const QString status = analysisStatusOf(raw);
    d.insert(QStringLiteral("analysisStatus"), status);
    for (const char *key : {"extractedText", "summaryText", "errorMessage", "updatedAt"})
        d.insert(QLatin1String(key), orNull(raw, key));
    // A non-numeric progress becomes 100 for a READY document and null otherwise.
    const QJsonValue progress = raw.value(QLatin1String("progress"));
    if (progress.isDouble())
        d.insert(QStringLiteral("progress"), progress);
    else
        d.insert(QStringLiteral("progress"),
                 status == QLatin1String("READY") ? QJsonValue(100) : QJsonValue(QJsonValue::Null));
    // sizeMb wins over sizeBytes. Bytes are divided by 1048576, so 3145728 bytes give 3.
    if (raw.value(QLatin1String("sizeMb")).isDouble())
        d.insert(QStringLiteral("sizeMb"), raw.value(QLatin1String("sizeMb")));
    else if (raw.value(QLatin1String("sizeBytes")).isDouble())
        d.insert(QStringLiteral("sizeMb"), raw.value(QLatin1String("sizeBytes")).toDouble() / 1048576.0);
    else
        d.insert(QStringLiteral("sizeMb"), QJsonValue::Null);
    // The notification approval status takes precedence over the plain approvalStatus.
    const QString approval = firstText(raw, {"notificationApprovalStatus", "approvalStatus"});
    d.insert(QStringLiteral("approvalStatus"),
             approval.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(approval));
    for (const char *key : {"notificationApprovalStatus", "notificationTitle", "notificationBodyText",
                            "notificationApprovalId", "notificationApprovalContentHash", "notificationEventId"})
        d.insert(QLatin1String(key), orNull(raw, key));
    return d;
}

QJsonArray normalizeDocuments(const QJsonArray &raw)
{
    QJsonArray out;
    for (const QJsonValue &v : raw)
        out.append(normalizeDocument(v.toObject()));
    return out;
}

QString documentTypeLabel(const QString &type)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("OTHER"), QStringLiteral("Diğer")},
        {QStringLiteral("REASONED_DECISION"), QStringLiteral("Gerekçeli karar")},
        {QStringLiteral("SUPREME_COURT_DECISION"), QStringLiteral("Üst mahkeme kararı")},
        {QStringLiteral("APPEAL_DECISION"), QStringLiteral("İstinaf kararı")},
        {QStringLiteral("EXPERT_REPORT"), QStringLiteral("Bilirkişi raporu")},
        {QStringLiteral("SHORT_DECISION"), QStringLiteral("Kısa karar")},
        {QStringLiteral("INTERIM_DECISION"), QStringLiteral("Ara karar")},
        {QStringLiteral("HEARING_MINUTES"), QStringLiteral("Duruşma tutanağı")},
        {QStringLiteral("PRELIMINARY_ORDER"), QStringLiteral("Tensip zaptı")},
        {QStringLiteral("CASE_RESULT"), QStringLiteral("Dosya sonucu")},
        {QStringLiteral("DEADLINE_NOTICE"), QStringLiteral("Süre bildirimi")},
        {QStringLiteral("PETITION"), QStringLiteral("Dilekçe")},
        {QStringLiteral("OFFICIAL_WRIT"), QStringLiteral("Müzekkere")},
        {QStringLiteral("POWER_OF_ATTORNEY"), QStringLiteral("Vekaletname")},
        {QStringLiteral("IMAGE"), QStringLiteral("Görsel")},
        {QStringLiteral("TEXT"), QStringLiteral("Metin")},
        {QStringLiteral("PDF"), QStringLiteral("PDF")},
        {QStringLiteral("UDF"), QStringLiteral("UDF")},
        {QStringLiteral("DOCX"), QStringLiteral("DOCX")},
    };
    // Lookup is by trimmed, upper-cased text, so "pdf " finds "PDF". An unknown type is shown as
    // the trimmed original, and a blank type is shown as a dash.
    const QString t = type.trimmed();
    if (t.isEmpty())
        return QStringLiteral("—");
    return labels.value(t.toUpper(), t);
}

QString documentStatusLabel(const QJsonObject &document)
{
    const QString analysis = document.value(QLatin1String("analysisStatus")).toString().toUpper();
    const QString approval = document.value(QLatin1String("approvalStatus")).toString().toUpper();
    const QString notification = document.value(QLatin1String("notificationStatus")).toString().toUpper();
    // The order of these checks decides the label. Failure and processing come first, so a
    // document still analysing shows "Analiz ediliyor" even if it is already approved.
    if (analysis == QLatin1String("FAILED"))
        return QStringLiteral("Analiz başarısız");
    if (analysis == QLatin1String("PROCESSING") || analysis == QLatin1String("QUEUED"))
        return QStringLiteral("Analiz ediliyor");
    if (approval == QLatin1String("APPROVED") || approval == QLatin1String("AUTO_APPROVED") ||
        analysis == QLatin1String("APPROVED"))
        return QStringLiteral("Onaylandı");
    if (approval == QLatin1String("REJECTED"))
        return QStringLiteral("Reddedildi");
    if (notification == QLatin1String("SENT"))
        return QStringLiteral("Gönderildi");
    if (notification == QLatin1String("BLOCKED"))
        return QStringLiteral("Gönderim engellendi");
    return QStringLiteral("İnceleme bekliyor");
}

QString intakeItemStatusLabel(const QString &status)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("QUEUED"), QStringLiteral("Kuyrukta")},
        {QStringLiteral("EXTRACTING"), QStringLiteral("Metin çıkarılıyor")},
        {QStringLiteral("ANALYZING"), QStringLiteral("AI ile eşleniyor")},
        {QStringLiteral("NEEDS_REVIEW"), QStringLiteral("İnceleme gerekiyor")},
        {QStringLiteral("PROMOTED"), QStringLiteral("Belgeye dönüştürüldü")},
        {QStringLiteral("FAILED"), QStringLiteral("İşlem başarısız")},
    };
    // An unknown status is returned unchanged, in its original case.
    return labels.value(status.toUpper(), status);
}

QString reviewReasonLabel(const QString &reason)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("LOW_CONFIDENCE"), QStringLiteral("Düşük güven")},
        {QStringLiteral("AMBIGUOUS_MATCH"), QStringLiteral("Birden fazla olası eşleşme")},
        {QStringLiteral("INCOMPLETE_CASE"), QStringLiteral("Dava bilgileri eksik")},
        {QStringLiteral("AI_UNAVAILABLE"), QStringLiteral("AI sağlayıcısına ulaşılamadı")},
        {QStringLiteral("MODEL_UNSUPPORTED"), QStringLiteral("Seçili model yapılandırılmış çıktıyı desteklemiyor")},
        {QStringLiteral("PERMISSION_REQUIRED"), QStringLiteral("Kayıt oluşturma yetkisi gerekli")},
        {QStringLiteral("INVALID_OUTPUT"), QStringLiteral("AI yanıtı doğrulanamadı")},
    };
    return labels.value(reason.toUpper(), reason);
}

// Accepts a number or a numeric string. Values up to 1 count as fractions, so 0.874 gives 87.
// Larger values count as percentages and are capped, so 150 gives 100. Negative, NaN, infinite or
// unparseable input gives nullopt.
std::optional<int> confidencePercent(const QJsonValue &confidence)
{
    double value = 0;
    if (confidence.isDouble())
        value = confidence.toDouble();
    else if (confidence.isString()) {
        bool ok = false;
        value = confidence.toString().trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(value) || value < 0)
        return std::nullopt;
    const double percent = value <= 1 ? value * 100.0 : value;
    return int(std::lround(std::min(percent, 100.0)));
}

int uploadPercent(qint64 sent, qint64 total, qint64 fallbackTotal)
{
    // Without a positive total the fallback is used, and with neither the result is 0. Flooring
    // means 100 only when everything is sent, so 999 of 1000 gives 99. Clamping covers sent beyond
    // the total.
    const qint64 whole = total > 0 ? total : fallbackTotal;
    if (whole <= 0)
        return 0;
    const double percent = std::floor(double(sent) * 100.0 / double(whole));
    return int(std::clamp(percent, 0.0, 100.0));
}

ChosenFile ChosenFile::at(const QString &path)
{
    ChosenFile f;
    const QFileInfo info(path);
    f.path = info.absoluteFilePath();
    f.name = info.fileName();
    // For a missing file, size and modifiedMs keep their defaults.
    f.exists = info.isFile();
    if (f.exists) {
        f.size = info.size();
        f.modifiedMs = info.lastModified().toMSecsSinceEpoch();
    }
    return f;
}

QString ChosenFile::identity() const
{
    // A file at the same path whose size or modification time changed gets a new identity.
    return path + u'|' + QString::number(size) + u'|' + QString::number(modifiedMs);
}

QString fileExtension(const QString &fileName)
{
    // The last dot counts, so "a.tar.gz" gives "gz". A name without a dot gives an empty
    // extension, which checkUploadFile treats as unsupported.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0)
        return {};
    QString ext = fileName.mid(dot + 1).trimmed();
    // ASCII casing: only A–Z change, so "GIF" is "gif" whatever the language's rules for I.
    for (QChar &c : ext) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    }
    return ext;
}

bool isImageExtension(const QString &extension)
{
    static const QStringList images{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                    QStringLiteral("gif"), QStringLiteral("webp")};
    // The match is exact, so callers pass an extension already lower-cased by fileExtension.
    return images.contains(extension);
}

FileCheck checkUploadFile(const ChosenFile &file)
{
    static const QStringList documents{QStringLiteral("pdf"), QStringLiteral("udf"), QStringLiteral("docx")};
    FileCheck check;
    const QString ext = fileExtension(file.name);
    const bool image = isImageExtension(ext);
    // limitMb is set before any early return, so a TooLarge message can cite 5 or 10.
    check.limitMb = image ? 5 : 10;
    // Type is checked before existence, so a missing file with an unsupported extension is
    // reported as Unsupported.
    if (!image && !documents.contains(ext)) {
        check.problem = FileProblem::Unsupported;
        return check;
    }
    if (!file.exists) {
        check.problem = FileProblem::Unreadable;
        return check;
    }
    // The byte limits decide the check; limitMb is used only in messages.
    if (file.size > (image ? kImageSizeLimit : kDocumentSizeLimit))
        check.problem = FileProblem::TooLarge;
    return check;
}

QString singleUploadMessage(const FileCheck &check)
{
    switch (check.problem) {
    case FileProblem::Unsupported:
        return QStringLiteral("Bu belge türü desteklenmiyor. PDF, UDF, DOCX veya görsel seçin.");
    case FileProblem::TooLarge:
        return QStringLiteral("Bu dosya türü için boyut sınırı %1 MB.").arg(check.limitMb);
    case FileProblem::Unreadable:
        return QStringLiteral("Dosya okunamadı. Dosyanın yerinde olduğunu kontrol edip yeniden seçin.");
    case FileProblem::None:
        break;
    }
    // FileProblem::None yields an empty string, meaning there is nothing to show.
    return {};
}

QString batchRowMessage(const FileCheck &check)
{
    switch (check.problem) {
    case FileProblem::Unsupported:
        return QStringLiteral("Desteklenmeyen dosya türü");
    case FileProblem::TooLarge:
        return QStringLiteral("Dosya %1 MB sınırını aşıyor").arg(check.limitMb);
    case FileProblem::Unreadable:
        return QStringLiteral("Dosya okunamadı");
    case FileProblem::None:
        break;
    }
    return QStringLiteral("Yüklemeye hazır");
}

QString formatSizeMb(qint64 bytes)
{
    // The value is rounded to two decimals before formatting, so 1153434 bytes give 1.10, shown as
    // "1,1".
    const double mb = std::round(double(bytes) / 1048576.0 * 100.0) / 100.0;
    QLocale tr(QLocale::Turkish, QLocale::Turkey);
    QString text = tr.toString(mb, 'f', 2);
    // Up to two decimals: "1,50" reads "1,5", "2,00" reads "2".
    if (text.contains(u','))
        while (text.endsWith(u'0'))
            text.chop(1);
    // The contains check keeps whole numbers such as "10" from losing digits. This chop then
    // removes a comma left when every decimal was zero.
    if (text.endsWith(u','))
        text.chop(1);
    return text;
}

} // namespace norvak::records
