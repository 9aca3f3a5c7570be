#pragma once
// The four legal documents the program opens in its reading dialog (terms of use, privacy policy,
// personal-data notice, cookie policy): their built-in texts, and the reading of a published
// site-content entry into a document, field by field, as plain text.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace norvak::core {

struct LegalTable {
    QString caption;
    QStringList headers;
    QList<QStringList> rows;
};

struct LegalSection {
    QString id;
    QString title;
    QStringList paragraphs;
    QStringList bullets;
    std::optional<LegalTable> table;
};

struct LegalAction {
    QString label;
    QString href;
    QString kind = QStringLiteral("secondary");
};

struct LegalDocument {
    QString version;
    QString updatedAt;
    QString summary;
    std::optional<QString> notice;
    QList<LegalSection> sections;
    QList<LegalAction> actions; // carried with the document, not shown in the dialog
};

struct LegalDocumentInfo {
    QString path;  // "/gizlilik"
    QString key;   // "gizlilik": also the site-content entry key
    QString title; // "Gizlilik Politikası"
};

const QList<LegalDocumentInfo> &legalDocuments();
// The document a site path opens in the dialog; nothing for every other public page ("/sss").
std::optional<LegalDocumentInfo> legalDocumentForPath(const QString &sitePath);

LegalDocument builtInLegalDocument(const QString &key);

// A published payload read over the built-in document: every field of the right type replaces
// the built-in one, anything else keeps it.
LegalDocument legalDocumentFromPayload(const QJsonObject &payload, const LegalDocument &fallback);

struct SiteContentEntry {
    QString collection;
    QString entryKey;
    bool isPublished = false;
    QJsonObject payload;
};

// The entries of a content answer's data; entries without a text collection, a text entry key
// and an object payload are dropped.
QList<SiteContentEntry> siteContentEntries(const QJsonValue &data);

// The built-in document, replaced by the first published DOCUMENT entry of the key.
LegalDocument resolveLegalDocument(const QString &key, const QList<SiteContentEntry> &entries);

} // namespace norvak::core
