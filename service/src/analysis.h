// Document analysis of the local service. This is a SIMULATION of the hosted AI: the text is really
// extracted (PDF text layer, DOCX/UDF XML, OCR for images and scans), but the summary is a fixed
// extractive rule (sentences taken from the text, nothing invented), the client notification is a
// fixed template, and case/client matching uses fixed confidence rules. Answers name the simulation
// through kSimulationModelId so that nobody mistakes it for a model's work.
// Everything here is free of the store and safe to run on a worker thread.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace analysis {

inline const QString kSimulationModelId = QStringLiteral("norvak-simulasyon-kural-tabanli-v1");

// File kinds accepted for upload, keyed by the lower-cased extension.
enum class FileKind { Unknown, Pdf, Docx, Udf, Image };
// The last dot-separated part of a file name, lower-cased by ASCII rules (a Turkish lower-casing
// would turn "SCAN.GIF" into "gıf" and refuse a valid image).
QString extensionOf(const QString &fileName);
FileKind kindForExtension(const QString &extension);
bool isImageExtension(const QString &extension);
// True when the bytes start like a file of this extension (PDF, PNG, JPEG, GIF, WEBP, zip for DOCX/UDF).
bool signatureMatches(const QString &extension, const QByteArray &head);
QString typeLabelForKind(FileKind kind);  // PDF, DOCX, UDF, IMAGE

struct Extraction {
  bool ok = false;
  QString text;
  QString method;  // TEXT_LAYER, DOCX_XML, UDF_XML, OCR
  QString errorMessage;  // Turkish, for the user
};
// Reads the text of a stored file. Runs OCR (tesseract, Turkish) for images and for PDFs without a
// text layer.
Extraction extractText(const QString &path, FileKind kind);

// Up to three sentences of the text chosen by fixed rules, in their original order.
QString extractiveSummary(const QString &text);
// Document type (REASONED_DECISION, HEARING_MINUTES, ...) from words of the text; OTHER when none fits.
QString detectDocumentType(const QString &text);
// A title for a document uploaded without one: the kind of document ("Duruşma tutanağı"), else the
// first line of its text.
QString automaticTitle(const QString &type, const QString &text);

struct Draft {
  QString title;
  QString body;
};
Draft draftClientNotification(const QString &documentTitle, const QString &summary, const QString &caseNumber, const QString &court);

// What the text names: file numbers, courts, parties with their roles, e-mails and phones.
struct Party {
  QString name;
  QString role;  // DAVACI, DAVALI, ...
  QString email;
  QString phone;
};
struct Detected {
  QStringList caseNumbers;  // "2024/123 E."
  QStringList courts;
  QList<Party> parties;
  QStringList emails;
  QStringList phones;  // +905551234567
};
Detected detect(const QString &text);
// "2024/123" of a file number written in any usual way, empty when there is none.
QString fileNumberKey(const QString &caseNumber);

}  // namespace analysis
