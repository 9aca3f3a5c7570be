/*
 * Turns the service's JSON records into approved-knowledge and translation values, and holds the
 * small rules the translation screen checks them against: scope, source match, the target-language
 * list, filters for ids from the address, error-status lookup and a book of idempotency keys.
 * Parsing is lenient: a missing or odd-typed field becomes empty text instead of failing, so
 * validity is decided later by knowledgeInScope and matchesApprovedSource. TranslationKeys hands
 * out one key per request identity and keeps it for as long as the object lives.
 */
#include "app/notifications/knowledge/knowledge_model.h"

#include "app/core/api/api_error.h"

#include <QJsonValue>
#include <QUuid>

namespace norvak::notifications {

namespace {

// Ids are compared as text; numbers and texts alike.
QString idText(const QJsonValue &value)
{
    // A numeric id goes through toInteger, so 42 and 42.0 both read "42". A string id is trimmed,
    // so " 42 " equals 42. Null, missing, bool or object values give empty text.
    if (value.isDouble())
        return QString::number(value.toInteger());
    if (value.isString())
        return value.toString().trimmed();
    return {};
}

// Only a real JSON string counts. A number or null in a text field reads as empty rather than
// being converted.
QString textOf(const QJsonObject &o, const char *name)
{
    const QJsonValue v = o.value(QLatin1String(name));
    return v.isString() ? v.toString() : QString();
}

} // namespace

ApprovedKnowledge parseKnowledge(const QJsonObject &r)
{
    // Fields are read one by one, so a partial record yields a value with empty fields.
    // knowledgeInScope then refuses one whose event id or office is empty.
    ApprovedKnowledge k;
    k.organizationId = idText(r.value(QLatin1String("organizationId")));
    k.caseId = idText(r.value(QLatin1String("caseId")));
    k.clientId = idText(r.value(QLatin1String("clientId")));
    k.notificationEventId = idText(r.value(QLatin1String("notificationEventId")));
    k.title = textOf(r, "title");
    k.bodyText = textOf(r, "bodyText");
    k.approvedByUserId = idText(r.value(QLatin1String("approvedByUserId")));
    k.approvedAt = textOf(r, "approvedAt");
    k.approvalContentHash = textOf(r, "approvalContentHash");
    k.requestHash = textOf(r, "requestHash");
    return k;
}

ApprovedTranslation parseTranslation(const QJsonObject &r)
{
    ApprovedTranslation t;
    t.id = idText(r.value(QLatin1String("id")));
    t.organizationId = idText(r.value(QLatin1String("organizationId")));
    t.caseId = idText(r.value(QLatin1String("caseId")));
    t.clientId = idText(r.value(QLatin1String("clientId")));
    t.notificationEventId = idText(r.value(QLatin1String("notificationEventId")));
    t.sourceApprovalContentHash = textOf(r, "sourceApprovalContentHash");
    t.sourceRequestHash = textOf(r, "sourceRequestHash");
    t.sourceText = textOf(r, "sourceText");
    t.targetLanguage = textOf(r, "targetLanguage");
    t.status = textOf(r, "status");
    // translatedText stays nullopt unless the field is a string, so "no text yet" is told apart
    // from an empty text.
    const QJsonValue text = r.value(QLatin1String("translatedText"));
    if (text.isString())
        t.translatedText = text.toString();
    t.translationHash = textOf(r, "translationHash");
    const QJsonValue revision = r.value(QLatin1String("revision"));
    // Accepts a number or a numeric string: 3 or "3" give 3. Anything unparsable gives 0, which
    // nextRevisionAvailable treats as not revisable.
    t.revision = revision.isDouble() ? int(revision.toInteger()) : revision.toString().toInt();
    t.approvedByUserId = idText(r.value(QLatin1String("approvedByUserId")));
    t.approvedAt = textOf(r, "approvedAt");
    return t;
}

bool knowledgeInScope(const ApprovedKnowledge &k, const QString &organizationId, const QString &caseId,
                      const QString &clientId)
{
    // Case and client are compared as plain text, so callers must pass ids in the same normalised
    // form that idText produces ("7", not " 7").
    return !k.notificationEventId.isEmpty() && !organizationId.isEmpty() && k.organizationId == organizationId &&
           k.caseId == caseId && k.clientId == clientId;
}

bool matchesApprovedSource(const ApprovedTranslation &t, const ApprovedKnowledge &k)
{
    // All seven fields must match exactly, the whole source text included. A translation made for
    // the same event before the text was re-approved carries the old hash and fails.
    return t.organizationId == k.organizationId && t.caseId == k.caseId && t.clientId == k.clientId &&
           t.notificationEventId == k.notificationEventId && t.sourceApprovalContentHash == k.approvalContentHash &&
           t.sourceRequestHash == k.requestHash && t.sourceText == k.bodyText;
}

const std::vector<TargetLanguage> &targetLanguages()
{
    // A function-local static, built once on first use. Its order is the order the language select
    // shows. Only the last entry is right-to-left.
    static const std::vector<TargetLanguage> languages{
        {QStringLiteral("en-US"), QStringLiteral("İngilizce"), false},
        {QStringLiteral("de-DE"), QStringLiteral("Almanca"), false},
        {QStringLiteral("fr-FR"), QStringLiteral("Fransızca"), false},
        {QStringLiteral("ar-SA"), QStringLiteral("Arapça"), true},
    };
    return languages;
}

bool isTargetLanguage(const QString &value)
{
    for (const TargetLanguage &l : targetLanguages())
        if (l.value == value)
            return true;
    return false;
}

bool isRightToLeft(const QString &language)
{
    for (const TargetLanguage &l : targetLanguages())
        if (l.value == language)
            return l.rightToLeft;
    // A language not in the list renders left-to-right.
    return false;
}

QString htmlLanguage(const QString &language)
{
    // Takes the part before the first hyphen: "ar-SA" → "ar". A value with no hyphen comes back
    // whole.
    return language.section(u'-', 0, 0);
}

QString safeTranslationId(const QString &candidate)
{
    // Length is checked first, so an 81-character id is refused even if every character is
    // allowed.
    if (candidate.isEmpty() || candidate.size() > 80)
        return {};
    for (const QChar c : candidate) {
        const char16_t u = c.unicode();
        // ASCII only: accented or other non-Latin letters make the whole id count as absent.
        const bool allowed =
            (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
        if (!allowed)
            return {};
    }
    return candidate;
}

QString positiveIdOrEmpty(const QString &candidate)
{
    // At most 15 digits keeps the value well inside qint64. The digit loop also refuses signs and
    // spaces before parsing starts.
    if (candidate.isEmpty() || candidate.size() > 15)
        return {};
    for (const QChar c : candidate)
        if (c < u'0' || c > u'9')
            return {};
    bool ok = false;
    const qint64 value = candidate.toLongLong(&ok);
    // Printing the number again drops leading zeros: "007" → "7". "0" or "000" parse to 0 and so
    // give empty.
    return ok && value >= 1 ? QString::number(value) : QString();
}

int knowledgeErrorStatus(const std::exception &error)
{
    // Only core::ApiError carries a status. Any other exception reports 0, meaning no status is
    // known.
    const auto *api = dynamic_cast<const core::ApiError *>(&error);
    if (!api)
        return 0;
    if (api->status() != 0)
        return api->status();
    // The refused answer's body, whether or not it has the envelope's full shape.
    const std::optional<QJsonObject> envelope =
        api->body().isObject() ? std::optional<QJsonObject>(api->body().toObject()) : std::nullopt;
    if (!envelope)
        return 0;
    // The body's own numeric "status" comes first, then error.status. For example
    // {"error":{"status":409}} gives 409. A missing "error" becomes an empty object, so the nested
    // lookup yields 0.
    const QJsonValue own = envelope->value(QLatin1String("status"));
    if (own.isDouble())
        return int(own.toInteger());
    const QJsonValue nested = envelope->value(QLatin1String("error")).toObject().value(QLatin1String("status"));
    return nested.isDouble() ? int(nested.toInteger()) : 0;
}

TranslationKeys::TranslationKeys(Uuid uuid) : m_uuid(std::move(uuid))
{
    // With no generator injected, keys are random UUIDs without braces.
    if (!m_uuid)
        m_uuid = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
}

QString TranslationKeys::keep(const QString &identity, const QString &prefix)
{
    // A known identity gets its stored key back, so repeats reuse it. Keys are never removed.
    auto it = m_keys.constFind(identity);
    if (it != m_keys.constEnd())
        return *it;
    // With prefix "p" and a generated "u", the key is "p-u". An empty prefix gives the bare
    // generated value.
    const QString key = prefix.isEmpty() ? m_uuid() : prefix + u'-' + m_uuid();
    m_keys.insert(identity, key);
    return key;
}

QString TranslationKeys::generation(const QString &language, int revision)
{
    // The leading action word keeps each kind apart: ("en-US", 2) becomes "generate\nen-US\n2",
    // which no revise or prepare identity can equal.
    return keep(QStringLiteral("generate\n%1\n%2").arg(language).arg(revision), {});
}

QString TranslationKeys::revision(const QString &translationId, const QString &translationHash,
                                  const QString &instruction)
{
    // The instruction is trimmed here too, so "  simpler " and "simpler" share one key, matching
    // the trimmed instruction that is sent.
    return keep(QStringLiteral("revise\n%1\n%2\n%3").arg(translationId, translationHash, instruction.trimmed()), {});
}

QString TranslationKeys::preparation(const QString &translationId, const QString &translationHash,
                                     const QStringList &channels)
{
    // Channels are joined in the order given, so ["SMS","EMAIL"] and ["EMAIL","SMS"] are different
    // identities and get different keys.
    return keep(QStringLiteral("prepare\n%1\n%2\n%3").arg(translationId, translationHash, channels.join(u',')),
                kPrepareKeyPrefix);
}

} // namespace norvak::notifications
