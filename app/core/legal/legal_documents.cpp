/*
 * Turns site-content JSON into legal documents, layering published payloads over the built-in
 * texts. siteContentEntries filters the raw entry list. resolveLegalDocument picks the first
 * published DOCUMENT entry for a key. legalDocumentFromPayload copies onto a fallback only the
 * fields a payload actually carries. The fixed legalDocuments list ties each site path to its key
 * and title.
 */
#include "app/core/legal/legal_documents.h"

#include <QJsonArray>

namespace norvak::core {

namespace {

// Non-array input and non-string items are ignored, so the result can be shorter than the array.
QStringList textList(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &v : value.toArray()) {
        if (v.isString())
            out << v.toString();
    }
    return out;
}

std::optional<LegalTable> tableFrom(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    LegalTable t;
    t.caption = o.value(QLatin1String("caption")).toString();
    t.headers = textList(o.value(QLatin1String("headers")));
    for (const QJsonValue &row : o.value(QLatin1String("rows")).toArray()) {
        if (!row.isArray())
            continue;
        QStringList cells;
        for (const QJsonValue &cell : row.toArray())
            cells << (cell.isString() ? cell.toString() : cell.isDouble() ? QString::number(cell.toDouble()) : QString());
        t.rows << cells;
    }
    // A table with neither headers nor rows counts as absent; a caption alone is not enough.
    if (t.headers.isEmpty() && t.rows.isEmpty())
        return std::nullopt;
    return t;
}

} // namespace

const QList<LegalDocumentInfo> &legalDocuments()
{
    static const QList<LegalDocumentInfo> docs{
        {QStringLiteral("/kullanim-kosullari"), QStringLiteral("kullanim-kosullari"), QStringLiteral("Kullanım koşulları")},
        {QStringLiteral("/gizlilik"), QStringLiteral("gizlilik"), QStringLiteral("Gizlilik Politikası")},
        {QStringLiteral("/kvkk"), QStringLiteral("kvkk"), QStringLiteral("KVKK Aydınlatma Metni")},
        {QStringLiteral("/cerez-politikasi"), QStringLiteral("cerez-politikasi"), QStringLiteral("Çerez politikası")},
    };
    return docs;
}

std::optional<LegalDocumentInfo> legalDocumentForPath(const QString &sitePath)
{
    for (const auto &d : legalDocuments()) {
        // Compared exactly, so a path with a trailing slash or a query finds nothing.
        if (d.path == sitePath)
            return d;
    }
    return std::nullopt;
}

LegalDocument legalDocumentFromPayload(const QJsonObject &p, const LegalDocument &fallback)
{
    // Merged field by field: a missing field, or one of the wrong type, keeps the fallback's
    // value.
    LegalDocument d = fallback;
    auto text = [&](const char *field, QString &target) {
        const QJsonValue v = p.value(QLatin1String(field));
        if (v.isString())
            target = v.toString();
    };
    text("version", d.version);
    text("updatedAt", d.updatedAt);
    text("summary", d.summary);
    const QJsonValue notice = p.value(QLatin1String("notice"));
    // An empty string or JSON null clears the fallback's notice. A missing field or any other type
    // leaves it unchanged.
    if (notice.isString())
        d.notice = notice.toString().isEmpty() ? std::nullopt : std::optional<QString>(notice.toString());
    else if (notice.isNull())
        d.notice.reset();
    // A sections array replaces the fallback's sections wholly, even when the array is empty;
    // non-object items are skipped.
    if (p.value(QLatin1String("sections")).isArray()) {
        d.sections.clear();
        for (const QJsonValue &v : p.value(QLatin1String("sections")).toArray()) {
            if (!v.isObject())
                continue;
            const QJsonObject s = v.toObject();
            LegalSection section;
            section.id = s.value(QLatin1String("id")).toString();
            section.title = s.value(QLatin1String("title")).toString();
            section.paragraphs = textList(s.value(QLatin1String("paragraphs")));
            section.bullets = textList(s.value(QLatin1String("bullets")));
            section.table = tableFrom(s.value(QLatin1String("table")));
            d.sections << section;
        }
    }
    if (p.value(QLatin1String("actions")).isArray()) {
        d.actions.clear();
        for (const QJsonValue &v : p.value(QLatin1String("actions")).toArray()) {
            const QJsonObject a = v.toObject();
            // An action needs a string label and a string href; kind is set only when it is a
            // string.
            if (!a.value(QLatin1String("label")).isString() || !a.value(QLatin1String("href")).isString())
                continue;
            LegalAction action;
            action.label = a.value(QLatin1String("label")).toString();
            action.href = a.value(QLatin1String("href")).toString();
            if (a.value(QLatin1String("kind")).isString())
                action.kind = a.value(QLatin1String("kind")).toString();
            d.actions << action;
        }
    }
    return d;
}

QList<SiteContentEntry> siteContentEntries(const QJsonValue &data)
{
    QList<SiteContentEntry> out;
    // An entry needs a string collection, a string entryKey and an object payload. isPublished is
    // false when it is absent or not a bool.
    for (const QJsonValue &v : data.toObject().value(QLatin1String("entries")).toArray()) {
        const QJsonObject o = v.toObject();
        if (!o.value(QLatin1String("collection")).isString() || !o.value(QLatin1String("entryKey")).isString()
            || !o.value(QLatin1String("payload")).isObject())
            continue;
        SiteContentEntry e;
        e.collection = o.value(QLatin1String("collection")).toString();
        e.entryKey = o.value(QLatin1String("entryKey")).toString();
        e.isPublished = o.value(QLatin1String("isPublished")).toBool(false);
        e.payload = o.value(QLatin1String("payload")).toObject();
        out << e;
    }
    return out;
}

LegalDocument resolveLegalDocument(const QString &key, const QList<SiteContentEntry> &entries)
{
    const LegalDocument builtIn = builtInLegalDocument(key);
    for (const auto &e : entries) {
        // The first matching published entry wins and unpublished ones are skipped. A key with no
        // built-in text still merges over an empty document.
        if (e.collection == QLatin1String("DOCUMENT") && e.entryKey == key && e.isPublished)
            return legalDocumentFromPayload(e.payload, builtIn);
    }
    return builtIn;
}

} // namespace norvak::core
