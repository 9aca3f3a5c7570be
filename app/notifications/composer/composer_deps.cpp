/*
 * Helpers the composers use to read records. Ids are turned into text, so numeric and string ids
 * compare equal. casesOfClient keeps the cases that list the client, and documentsOfClient takes
 * that case list and keeps the documents of those cases that concern the client.
 * contactDescription and caseLabel build display text from a client or case record.
 */
#include "app/notifications/composer/composer_deps.h"

#include "app/core/format/contact.h"

namespace norvak::notifications {

QString recordId(const QJsonValue &value)
{
    // A numeric id such as 42 becomes "42", so it equals the string id "42". Any value that is
    // neither a number nor a string gives empty text.
    if (value.isDouble())
        return QString::number(value.toInteger());
    return value.toString().trimmed();
}

QString contactDescription(const QJsonObject &client, const QString &none)
{
    const QString email = client.value(QLatin1String("email")).toString().trimmed();
    if (!email.isEmpty())
        return email;
    const QString phone = client.value(QLatin1String("phone")).toString().trimmed();
    if (!phone.isEmpty())
        return core::formatPhoneForDisplay(phone);
    return none;
}

namespace {

// Three record shapes are checked in order: an id in clientIds, an object in clients whose id
// matches, then the single clientId field. A missing field gives an empty id, so an empty clientId
// would match records that have no client at all.
bool listsClient(const QJsonObject &record, const QString &clientId)
{
    for (const QJsonValue &v : record.value(QLatin1String("clientIds")).toArray())
        if (recordId(v) == clientId)
            return true;
    for (const QJsonValue &v : record.value(QLatin1String("clients")).toArray())
        if (recordId(v.toObject().value(QLatin1String("id"))) == clientId)
            return true;
    return recordId(record.value(QLatin1String("clientId"))) == clientId;
}

} // namespace

QJsonArray casesOfClient(const QJsonArray &cases, const QString &clientId)
{
    QJsonArray out;
    // An empty id returns nothing rather than matching records whose client fields are missing.
    if (clientId.isEmpty())
        return out;
    for (const QJsonValue &v : cases)
        if (listsClient(v.toObject(), clientId))
            out.append(v);
    return out;
}

QJsonArray documentsOfClient(const QJsonArray &documents, const QJsonArray &clientCases, const QString &clientId,
                             const QString &caseId)
{
    QJsonArray out;
    if (clientId.isEmpty())
        return out;
    QStringList caseIds;
    for (const QJsonValue &c : clientCases)
        caseIds << recordId(c.toObject().value(QLatin1String("id")));
    for (const QJsonValue &v : documents) {
        const QJsonObject d = v.toObject();
        const QString docCase = recordId(d.value(QLatin1String("caseId")));
        // Example: the client's cases are 7 and 9 and caseId is "9". A document of case 7 is
        // skipped, and a document of case 9 goes on to the client check.
        if (!caseIds.contains(docCase) || (!caseId.isEmpty() && docCase != caseId))
            continue;
        // A document of a shared case may concern only some of its clients.
        const bool namesClients = !d.value(QLatin1String("clientIds")).toArray().isEmpty();
        // A document with an empty or missing clientIds list concerns every client of its case and
        // is kept.
        if (namesClients && !listsClient(d, clientId))
            continue;
        out.append(d);
    }
    return out;
}

QString caseLabel(const QJsonObject &record)
{
    // caseNumber is used when number is absent or empty. Without a court the label is the number
    // alone, which may be empty.
    QString number = record.value(QLatin1String("number")).toString();
    if (number.isEmpty())
        number = record.value(QLatin1String("caseNumber")).toString();
    const QString court = record.value(QLatin1String("court")).toString();
    return court.isEmpty() ? number : number + QStringLiteral(" · ") + court;
}

} // namespace norvak::notifications
