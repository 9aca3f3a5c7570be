/*
 * Converts bridge server JSON into the client's models and builds request bodies back: bridge
 * status, connections, review sessions with their items, and import drafts. Raw statuses with
 * variant spellings are mapped onto one vocabulary first. Review items become flat JSON objects
 * for the UI, filled from indexes of the session's client and case payloads keyed by fingerprint.
 * Selection helpers combine each item's own flags with per-id overrides. Draft helpers pick a
 * draft's case and decide whether it may be accepted automatically or by hand.
 */
#include "app/uyap/uyap_model.h"

#include "app/core/format/formatters.h"
#include "app/core/format/turkish_text.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace norvak::uyap {

namespace {

// A missing or non-string value gives an empty string.
QString str(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString();
}

// An empty string counts as absent, so callers' value_or fallbacks also cover "".
std::optional<QString> optStr(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString() && !v.toString().isEmpty())
        return v.toString();
    return std::nullopt;
}

QJsonValue nullable(const std::optional<QString> &s)
{
    return s ? QJsonValue(*s) : QJsonValue(QJsonValue::Null);
}

// A numeric value under name wins, then one under fallback, else 0; e.g. {"events":3} read as
// importantDocuments with fallback events gives 3.
int count(const QJsonObject &counts, const char *name, const char *fallback = nullptr)
{
    const QJsonValue v = counts.value(QLatin1String(name));
    if (v.isDouble())
        return v.toInt();
    if (fallback && counts.value(QLatin1String(fallback)).isDouble())
        return counts.value(QLatin1String(fallback)).toInt();
    return 0;
}

} // namespace

// Accepts 1 to 200 ASCII letters, digits, '_' or '-'; anything else, including "", is rejected.
bool isPathSafeId(const QString &id)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return !id.isEmpty() && id.size() <= 200 && safe.match(id).hasMatch();
}

// 9007199254740991 is 2^53−1, the largest integer a double holds exactly. Numbers must be whole
// and at least 1; strings must be plain decimal without sign or leading zero, at most 16 digits.
// "42" gives 42, while "0012", "1.5" and 0 give nothing.
std::optional<qint64> positiveWholeId(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (d >= 1 && d <= 9007199254740991.0 && std::floor(d) == d)
            return qint64(d);
        return std::nullopt;
    }
    if (value.isString()) {
        static const QRegularExpression digits(QStringLiteral("^[1-9][0-9]{0,15}$"));
        if (digits.match(value.toString()).hasMatch()) {
            const qint64 n = value.toString().toLongLong();
            if (n <= 9007199254740991LL)
                return n;
        }
    }
    return std::nullopt;
}

// Numbers are truncated to whole values (7.9 gives "7"); any other type gives an empty string.
QString idText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(qint64(value.toDouble()));
    return {};
}

// Synonyms are merged (RECEIVING→INGESTING, REVIEW_REQUIRED→REVIEWING, CANCELED→CANCELLED), four
// statuses pass unchanged, and anything else, empty included, becomes FAILED.
QString normalizeSessionStatus(const QString &raw)
{
    if (raw == QLatin1String("RECEIVING") || raw == QLatin1String("INGESTING"))
        return QStringLiteral("INGESTING");
    if (raw == QLatin1String("REVIEW_REQUIRED") || raw == QLatin1String("REVIEWING"))
        return QStringLiteral("REVIEWING");
    if (raw == QLatin1String("CANCELED") || raw == QLatin1String("CANCELLED"))
        return QStringLiteral("CANCELLED");
    for (const char *same : {"PREVIEW_READY", "COMMITTING", "PARTIAL", "COMPLETED"}) {
        if (raw == QLatin1String(same))
            return raw;
    }
    return QStringLiteral("FAILED");
}

// Works on the raw spelling: anything not completed or cancelled is open, including FAILED,
// unknown and empty values.
bool isOpenSessionStatus(const QString &raw)
{
    return raw != QLatin1String("COMPLETED") && raw != QLatin1String("CANCELED") && raw != QLatin1String("CANCELLED");
}

namespace {

// Four counts fall back to an older key name (events, review, committed, errors); cases and
// clients have none.
ImportCounts readCounts(const QJsonObject &c)
{
    ImportCounts out;
    out.cases = count(c, "cases");
    out.clients = count(c, "clients");
    out.importantDocuments = count(c, "importantDocuments", "events");
    out.reviewRequired = count(c, "reviewRequired", "review");
    out.imported = count(c, "imported", "committed");
    out.failed = count(c, "failed", "errors");
    return out;
}

} // namespace

// Handles two response shapes. One that already carries extensionStatus is copied field by field.
// Otherwise the status comes from the first ACTIVE connection's health, then the latest import may
// override it, and a disabled feature overrides both with ERROR.
UyapBridgeStatus normalizeBridgeStatus(const QJsonObject &r)
{
    UyapBridgeStatus s;
    if (r.contains(QLatin1String("extensionStatus"))) {
        s.featureEnabled = r.value(QLatin1String("featureEnabled")).toBool();
        s.extensionStatus = str(r, "extensionStatus");
        s.currentImportSessionId = optStr(r, "currentImportSessionId");
        s.newDevelopments = r.value(QLatin1String("newDevelopments")).toInt();
        s.actionMessage = optStr(r, "actionMessage");
        const QJsonObject last = r.value(QLatin1String("lastImport")).toObject();
        if (!last.isEmpty()) {
            LastImport li;
            li.id = idText(last.value(QLatin1String("id")));
            li.status = normalizeSessionStatus(str(last, "status"));
            li.completedAt = str(last, "completedAt");
            li.counts = readCounts(last.value(QLatin1String("counts")).toObject());
            s.lastImport = li;
        }
        return s;
    }
    s.featureEnabled = r.value(QLatin1String("featureEnabled")).toBool();
    // With no ACTIVE connection health stays empty and the chain below falls to
    // EXTENSION_INSTALLED.
    QString health;
    for (const QJsonValue &v : r.value(QLatin1String("connections")).toArray()) {
        const QJsonObject c = v.toObject();
        if (str(c, "status") == QLatin1String("ACTIVE")) {
            health = str(c, "lastHealthStatus");
            break;
        }
    }
    if (health == QLatin1String("READY"))
        s.extensionStatus = QStringLiteral("UYAP_READY");
    else if (health == QLatin1String("UYAP_TAB_MISSING"))
        s.extensionStatus = QStringLiteral("UYAP_NOT_OPEN");
    else if (health == QLatin1String("AUTH_REQUIRED"))
        s.extensionStatus = QStringLiteral("UYAP_SESSION_NOT_FOUND");
    else if (health == QLatin1String("ERROR"))
        s.extensionStatus = QStringLiteral("ERROR");
    else
        s.extensionStatus = QStringLiteral("EXTENSION_INSTALLED");
    const QJsonObject latest = r.value(QLatin1String("latestImport")).toObject();
    if (!latest.isEmpty()) {
        const QString raw = str(latest, "status");
        const QString status = normalizeSessionStatus(raw);
        // A running or finished import replaces the health-based status; FAILED and CANCELLED
        // imports leave it as it was.
        if (status == QLatin1String("INGESTING") || status == QLatin1String("COMMITTING"))
            s.extensionStatus = QStringLiteral("IMPORT_IN_PROGRESS");
        else if (QStringList{"PREVIEW_READY", "REVIEWING", "PARTIAL", "COMPLETED"}.contains(status))
            s.extensionStatus = QStringLiteral("IMPORT_COMPLETED");
        LastImport li;
        li.id = idText(latest.value(QLatin1String("id")));
        li.status = status;
        li.completedAt = str(latest, "completedAt");
        const QJsonObject counts = latest.value(QLatin1String("counts")).toObject();
        li.counts = readCounts(counts);
        // Any open import with an id becomes the current session, a FAILED one included.
        if (isOpenSessionStatus(raw) && !li.id.isEmpty())
            s.currentImportSessionId = li.id;
        s.lastImport = li;
        s.newDevelopments = count(counts, "importantDocuments", "events");
    }
    // Checked last so it overrides every status set above.
    if (!s.featureEnabled) {
        s.extensionStatus = QStringLiteral("ERROR");
        s.actionMessage = optStr(r, "featureReason");
    }
    return s;
}

// Missing fields take defaults: browserInstanceId falls back to id, deviceName to a name built
// from the extension version, and expiresAt to tokenExpiresAt, which is empty when both are
// absent.
BridgeConnection readConnection(const QJsonObject &raw)
{
    BridgeConnection c;
    c.id = idText(raw.value(QLatin1String("id")));
    c.browserInstanceId = optStr(raw, "browserInstanceId").value_or(c.id);
    c.browserName = optStr(raw, "browserName").value_or(QStringLiteral("Chrome / Edge"));
    c.browserVersion = optStr(raw, "browserVersion");
    c.extensionVersion = str(raw, "extensionVersion");
    // The version may arrive as a number or a string; both end up as text, a number truncated to
    // int.
    c.protocolVersion = raw.value(QLatin1String("protocolVersion")).isDouble()
                            ? QString::number(raw.value(QLatin1String("protocolVersion")).toInt())
                            : str(raw, "protocolVersion");
    c.deviceName = optStr(raw, "deviceName").value_or(QStringLiteral("Norvak UYAP Bridge ") + c.extensionVersion);
    c.lastHealthStatus = optStr(raw, "lastHealthStatus");
    c.status = str(raw, "status");
    c.lastSeenAt = str(raw, "lastSeenAt");
    c.lastSyncAt = str(raw, "lastSyncAt");
    c.createdAt = str(raw, "createdAt");
    c.expiresAt = optStr(raw, "expiresAt").value_or(str(raw, "tokenExpiresAt"));
    return c;
}

QString pairingTokenOf(const QJsonObject &data)
{
    // The first non-empty value among four key names, tried in this order, wins; none gives an
    // empty string.
    for (const char *name : {"pairingToken", "pairingCode", "token", "code"}) {
        if (const auto t = optStr(data, name))
            return *t;
    }
    return {};
}

// ---- review items ------------------------------------------------------------------------------

QString deriveItemStatus(const QJsonObject &item)
{
    // Final server statuses pass through and FAILED/ERROR become ERROR. Otherwise the status is
    // derived from matches: a DOCUMENT with a matched document is DUPLICATE, a CLIENT or CASE with
    // its own matched id, or a raw MATCHED, is MATCHED, and everything else is NEW.
    const QString raw = str(item, "status");
    if (QStringList{"COMMITTED", "SKIPPED", "DUPLICATE", "NEW", "REVIEW_REQUIRED"}.contains(raw))
        return raw;
    if (raw == QLatin1String("FAILED") || raw == QLatin1String("ERROR"))
        return QStringLiteral("ERROR");
    const QString type = str(item, "recordType");
    auto has = [&](const char *key) {
        const QJsonValue v = item.value(QLatin1String(key));
        // A value counts as present only when it yields non-empty text, so a numeric 0 counts
        // ("0") but "" does not.
        return !v.isNull() && !v.isUndefined() && !idText(v).isEmpty();
    };
    if (type == QLatin1String("DOCUMENT") && has("matchedDocumentId"))
        return QStringLiteral("DUPLICATE");
    if ((type == QLatin1String("CLIENT") && has("matchedClientId")) || (type == QLatin1String("CASE") && has("matchedCaseId"))
        || raw == QLatin1String("MATCHED"))
        return QStringLiteral("MATCHED");
    return QStringLiteral("NEW");
}

bool isRetryableCode(const QString &code)
{
    // Error codes after which the record may be retried.
    static const QSet<QString> retryable{"SERVICE_UNAVAILABLE", "TIMEOUT", "TOO_MANY_REQUESTS", "INTERNAL_SERVER_ERROR",
                                         "RECORD_CHANGED"};
    return retryable.contains(code);
}

bool isItemEligible(const QJsonObject &item, const QString &status)
{
    // An explicit eligible:false always wins. After it, errors are eligible only with a retryable
    // code, committed items never, and duplicates only when they are cases.
    if (item.value(QLatin1String("eligible")) == QJsonValue(false))
        return false;
    if (status == QLatin1String("ERROR"))
        return isRetryableCode(str(item, "errorCode"));
    if (status == QLatin1String("COMMITTED"))
        return false;
    // A known case stays open for the new parties, hearings and documents that come with it.
    return status != QLatin1String("DUPLICATE") || str(item, "recordType") == QLatin1String("CASE");
}

std::optional<double> relevanceScoreOf(const QJsonObject &item)
{
    // A top-level score is used unchanged; only the nested classification score is scaled, with
    // values above 1 read as percentages: 85 gives 0.85, while 0.7 stays 0.7.
    if (item.value(QLatin1String("relevanceScore")).isDouble())
        return item.value(QLatin1String("relevanceScore")).toDouble();
    const QJsonValue score =
        item.value(QLatin1String("payload")).toObject().value(QLatin1String("classification")).toObject().value(QLatin1String("score"));
    if (!score.isDouble())
        return std::nullopt;
    const double s = score.toDouble();
    return s > 1 ? s / 100.0 : s;
}

namespace {

QJsonValue idOrNull(const QJsonObject &o, const char *key)
{
    // An empty id becomes JSON null, which later checks test with isNull to mean "no match".
    const QString id = idText(o.value(QLatin1String(key)));
    return id.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(id);
}

QString caseNumberFor(const QJsonObject &payload, const QHash<QString, QJsonObject> &cases)
{
    // Case number of the CASE item this payload points to by caseFingerprint; empty when that case
    // is unknown here or has no number.
    const QString fp = str(payload, "caseFingerprint");
    if (!fp.isEmpty() && cases.contains(fp)) {
        const QString number = str(cases.value(fp), "caseNumber");
        if (!number.isEmpty())
            return number;
    }
    return {};
}

std::optional<QJsonObject> convert(const QJsonObject &raw, const QHash<QString, QJsonObject> &clients,
                                   const QHash<QString, QJsonObject> &cases, const QHash<QString, int> &casesPerClient)
{
    // An empty payload or an unknown record type returns nothing, and buildReviewItems drops the
    // item. Fields shared by all kinds are set first, then the kind's own.
    const QJsonObject p = raw.value(QLatin1String("payload")).toObject();
    if (p.isEmpty())
        return std::nullopt;
    const QString type = str(raw, "recordType");
    const QString status = deriveItemStatus(raw);
    QJsonObject it{{"kind", type},
                   {"id", idText(raw.value(QLatin1String("id")))},
                   {"status", status},
                   {"selected", raw.value(QLatin1String("selected")).toBool()},
                   {"eligible", isItemEligible(raw, status)},
                   {"confidence", nullable(optStr(raw, "confidence"))},
                   {"fingerprint", str(raw, "fingerprint")}};
    // The message is filled only for ERROR items, with a default text when the server gave none;
    // otherwise it is null.
    it.insert("errorMessage", status == QLatin1String("ERROR")
                                  ? QJsonValue(optStr(raw, "errorMessage").value_or(
                                        QStringLiteral("Bu kayıt aktarım sırasında işlenemedi.")))
                                  : QJsonValue(QJsonValue::Null));
    it.insert("duplicateReason", status == QLatin1String("DUPLICATE")
                                     ? QJsonValue(optStr(raw, "duplicateReason").value_or(
                                           QStringLiteral("Norvak’da eşleşen kayıt bulundu.")))
                                     : QJsonValue(QJsonValue::Null));
    if (type == QLatin1String("CLIENT")) {
        it.insert("name", str(p, "fullName"));
        it.insert("partyRole", nullable(optStr(p, "partyRole")));
        it.insert("lawyerRelation", nullable(optStr(p, "lawyerRelation") ? optStr(p, "lawyerRelation")
                                                                          : optStr(p, "representedByLawyerName")));
        // Number of CASE items in this session naming this client's fingerprint; 0 when none do.
        it.insert("caseCount", casesPerClient.value(str(raw, "fingerprint")));
        it.insert("matchedClientId", idOrNull(raw, "matchedClientId"));
        const QString reason = str(raw, "reviewReason");
        QJsonValue resolution = QJsonValue::Null;
        // Order matters: a confirmed create-new wins over a match, and a match over a pending
        // review. Reading matchedClientId back from it means an empty id (now null) does not count
        // as a match.
        if (reason == QLatin1String("CREATE_NEW_CONFIRMED"))
            resolution = QStringLiteral("CREATE_NEW");
        else if (!it.value("matchedClientId").isNull())
            resolution = QStringLiteral("MATCH_EXISTING");
        else if (reason == QLatin1String("CLIENT_MATCH_REVIEW_REQUIRED"))
            resolution = QStringLiteral("REVIEW_LATER");
        it.insert("clientResolution", resolution);
        it.insert("rawStatus", str(raw, "status"));
    } else if (type == QLatin1String("CASE")) {
        it.insert("court", str(p, "court"));
        it.insert("courtType", QJsonValue::Null);
        it.insert("caseNumber", str(p, "caseNumber"));
        it.insert("decisionNumber", nullable(optStr(p, "decisionNumber")));
        it.insert("caseType", str(p, "caseType"));
        it.insert("openedAt", nullable(optStr(p, "openedAt")));
        const QString clientFp = str(p, "clientFingerprint");
        // The name comes from the CLIENT item with the case's clientFingerprint; null when that
        // client is not in this session.
        it.insert("clientName", clients.contains(clientFp) ? nullable(optStr(clients.value(clientFp), "fullName"))
                                                           : QJsonValue(QJsonValue::Null));
        it.insert("matchedClientId", idOrNull(raw, "matchedClientId"));
        it.insert("clientRelation", nullable(optStr(p, "responsibleLawyerName")));
        it.insert("matchedCaseId", idOrNull(raw, "matchedCaseId"));
    } else if (type == QLatin1String("PARTY") || type == QLatin1String("HEARING")) {
        const bool party = type == QLatin1String("PARTY");
        it.insert("name", party ? optStr(p, "name").value_or(QStringLiteral("Taraf"))
                                : optStr(p, "title").value_or(QStringLiteral("Duruşma")));
        QStringList detail;
        if (party) {
            detail << str(p, "partyType");
        } else {
            // The hearing's time as the office reads it, not as UYAP sends it.
            if (const auto when = optStr(p, "scheduledAt"))
                detail << core::formatIstanbulDateTime(QJsonValue(*when));
            if (const auto room = optStr(p, "courtroom"))
                detail << *room;
        }
        it.insert("detail", detail.join(QStringLiteral(" · ")));
        // Falls back from this session's case number to the matched Norvak case as "Norvak dosyası
        // #<id>", then to kNoCaseYet; mergeReviewItem recognises both fallback forms.
        QString number = caseNumberFor(p, cases);
        if (number.isEmpty()) {
            const QString matched = idText(raw.value(QLatin1String("matchedCaseId")));
            number = matched.isEmpty() ? kNoCaseYet : QStringLiteral("Norvak dosyası #") + matched;
        }
        it.insert("caseNumber", number);
    } else if (type == QLatin1String("DOCUMENT")) {
        const QJsonObject analysis = p.value(QLatin1String("analysis")).toObject();
        it.insert("name", str(p, "fileName"));
        it.insert("sourceDocumentId", str(p, "externalId"));
        it.insert("matchedDocumentId", idOrNull(raw, "matchedDocumentId"));
        it.insert("matchedCaseId", idOrNull(raw, "matchedCaseId"));
        const bool matchedDoc = !it.value("matchedDocumentId").isNull();
        // A matched document counts as IMPORTED whatever content state the server reports.
        it.insert("contentState", matchedDoc ? QStringLiteral("IMPORTED")
                                             : optStr(raw, "contentState").value_or(QStringLiteral("MISSING")));
        it.insert("documentType", optStr(p, "documentType").value_or(str(analysis, "documentType")));
        it.insert("documentDate", nullable(optStr(p, "documentDate")));
        // Formatted once per read: the documents tab redraws hundreds of cards on every checkbox change.
        if (const auto date = optStr(p, "documentDate"))
            it.insert("documentDateText", core::formatIstanbulDate(QJsonValue(*date)));
        const QString number = caseNumberFor(p, cases);
        it.insert("caseNumber", number.isEmpty() ? kNoCaseYet : number);
        const auto score = relevanceScoreOf(raw);
        it.insert("relevanceScore", score ? QJsonValue(*score) : QJsonValue(QJsonValue::Null));
        // Content counts as requested unless analysis stopped at METADATA_CLASSIFIED, and always
        // once a matching document exists. It becomes eligible to request only for committed items
        // with a matched case whose content is not yet requested.
        const bool requested = str(analysis, "status") != QLatin1String("METADATA_CLASSIFIED") || matchedDoc;
        it.insert("contentRequested", requested);
        it.insert("contentEligible",
                  status == QLatin1String("COMMITTED") && !it.value("matchedCaseId").isNull() && !requested);
        it.insert("important", p.value(QLatin1String("classification")).toObject().value(QLatin1String("important")).toBool());
    } else {
        return std::nullopt;
    }
    return it;
}

// Lookups over the whole item list, built before conversion so an item can refer to one listed
// after it.
struct Indexes {
    QHash<QString, QJsonObject> clients, cases;
    QHash<QString, int> casesPerClient;
};

Indexes indexItems(const QJsonArray &rawItems)
{
    Indexes x;
    for (const QJsonValue &v : rawItems) {
        const QJsonObject raw = v.toObject();
        const QString fp = str(raw, "fingerprint");
        const QJsonObject p = raw.value(QLatin1String("payload")).toObject();
        if (str(raw, "recordType") == QLatin1String("CLIENT") && !fp.isEmpty())
            x.clients.insert(fp, p);
        if (str(raw, "recordType") == QLatin1String("CASE")) {
            if (!fp.isEmpty())
                x.cases.insert(fp, p);
            const QString clientFp = str(p, "clientFingerprint");
            if (!clientFp.isEmpty())
                x.casesPerClient[clientFp] += 1;
        }
    }
    return x;
}

} // namespace

std::vector<QJsonObject> buildReviewItems(const QJsonArray &rawItems)
{
    // Two passes over the same list: index first, then convert; output keeps input order minus
    // dropped items.
    const Indexes x = indexItems(rawItems);
    std::vector<QJsonObject> out;
    for (const QJsonValue &v : rawItems) {
        if (auto it = convert(v.toObject(), x.clients, x.cases, x.casesPerClient))
            out.push_back(std::move(*it));
    }
    return out;
}

const QJsonObject *ReviewSession::item(const QString &id) const
{
    // Linear search by id; the pointer stays valid only while items is not modified.
    for (const QJsonObject &it : items) {
        if (it.value(QLatin1String("id")).toString() == id)
            return &it;
    }
    return nullptr;
}

namespace {

ReviewProgress progressOf(const QJsonObject &session, const QString &status)
{
    // The stage label follows the status, with every unlisted status shown as preview ready.
    ReviewProgress p;
    if (status == QLatin1String("INGESTING"))
        p.stage = QStringLiteral("UYAP verileri alınıyor");
    else if (status == QLatin1String("COMMITTING"))
        p.stage = QStringLiteral("Norvak kayıtları oluşturuluyor");
    else if (status == QLatin1String("FAILED"))
        p.stage = QStringLiteral("Aktarım durdu");
    else
        p.stage = QStringLiteral("Önizleme hazır");
    const QJsonValue given = session.value(QLatin1String("progress"));
    // A progress object from the server is used as given and nothing is estimated.
    if (given.isObject()) {
        const QJsonObject g = given.toObject();
        p.percent = g.value(QLatin1String("percent")).toInt();
        p.processed = g.value(QLatin1String("processed")).toInt();
        p.total = g.value(QLatin1String("total")).toInt();
        p.indeterminate = g.value(QLatin1String("indeterminate")).toBool();
        p.message = str(g, "message");
        return p;
    }
    const QJsonObject c = session.value(QLatin1String("counts")).toObject();
    // e.g. clients 2, cases 3 and events 10 give 15 records.
    const int n = count(c, "clients") + count(c, "cases") + count(c, "events");
    if (status == QLatin1String("INGESTING")) {
        p.processed = p.total = n;
        p.indeterminate = true;
        p.message = QStringLiteral("%1 kayıt alındı. Evrak listesi okunmaya devam ediyor.").arg(n);
    } else if (status == QLatin1String("COMMITTING")) {
        // The floor of 1 avoids division by zero. With selected 8, committed 5 and errors 1,
        // processed is 6 and percent is lround(75.0) = 75; processed is capped at total.
        p.total = std::max(count(c, "selected"), 1);
        p.processed = std::min(p.total, count(c, "committed") + count(c, "errors"));
        p.percent = int(std::lround(double(p.processed) / p.total * 100));
        p.message = QStringLiteral("Seçimleriniz kalıcı olarak aktarılıyor.");
    } else {
        // Any other status is shown as finished.
        p.percent = 100;
        p.processed = p.total = n;
    }
    return p;
}

} // namespace

ReviewSession buildReviewSession(const QJsonObject &session, const QJsonArray &rawItems,
                                 const std::optional<QJsonObject> &commit)
{
    ReviewSession s;
    s.id = idText(session.value(QLatin1String("id")));
    const QString commitStatus = commit ? str(*commit, "status") : QString();
    // A commit response with a status wins over the session's own status.
    s.status = normalizeSessionStatus(commitStatus.isEmpty() ? str(session, "status") : commitStatus);
    s.rawCounts = session.value(QLatin1String("counts")).toObject();
    s.progress = progressOf(session, s.status);
    s.items = buildReviewItems(rawItems);
    // Counts every raw item, including those convert dropped.
    s.recordTotal = int(rawItems.size());
    int skipped = 0, failed = 0;
    for (const QJsonValue &v : rawItems) {
        const QJsonObject raw = v.toObject();
        const QString rawStatus = str(raw, "status");
        const QString type = str(raw, "recordType");
        if (type == QLatin1String("CASE"))
            ++s.counts.cases;
        if (type == QLatin1String("CLIENT"))
            ++s.counts.clients;
        if (type == QLatin1String("DOCUMENT")
            && raw.value(QLatin1String("payload")).toObject().value(QLatin1String("classification")).toObject().value(QLatin1String("important")).toBool())
            ++s.counts.importantDocuments;
        // Tallies use the raw item status, not the derived one.
        if (rawStatus == QLatin1String("REVIEW_REQUIRED"))
            ++s.counts.reviewRequired;
        if (rawStatus == QLatin1String("SKIPPED"))
            ++skipped;
        if (rawStatus == QLatin1String("FAILED") || rawStatus == QLatin1String("ERROR")) {
            ++failed;
            const QString id = idText(raw.value(QLatin1String("id")));
            // Ingest errors use the record id for both ids, which lets a commit error for the same
            // record replace them below.
            s.errors.push_back({id, id, QStringLiteral("Bir UYAP kaydı aktarım sırasında işlenemedi."),
                                isRetryableCode(str(raw, "errorCode"))});
        }
    }
    // Uses the commit response's number when it is numeric, otherwise the given fallback.
    auto commitCount = [&](const char *key, int otherwise) {
        return commit && commit->value(QLatin1String(key)).isDouble() ? commit->value(QLatin1String(key)).toInt() : otherwise;
    };
    // Imported falls back to the session's own committed count; skipped and failed to the tallies
    // above.
    s.counts.imported = commitCount("committed", count(s.rawCounts, "committed"));
    s.counts.skipped = commitCount("skipped", skipped);
    s.counts.failed = commitCount("failed", failed);
    if (commit) {
        for (const QJsonValue &v : commit->value(QLatin1String("errors")).toArray()) {
            const QJsonObject e = v.toObject();
            const QString record = idText(e.value(QLatin1String("recordId")));
            ReviewError entry{QStringLiteral("commit-") + record, record,
                              QStringLiteral("Bir UYAP kaydı kalıcı aktarım sırasında işlenemedi."),
                              e.value(QLatin1String("retryable")).toBool()};
            // A commit error replaces the ingest error for the same record, or is appended when
            // there is none.
            auto same = std::find_if(s.errors.begin(), s.errors.end(), [&](const ReviewError &x) { return x.itemId == record; });
            if (same != s.errors.end())
                *same = entry;
            else
                s.errors.push_back(entry);
        }
    }
    if (const auto failure = optStr(session, "failureMessage"))
        s.errors.push_back({QStringLiteral("session"), QString(), *failure, isRetryableCode(str(session, "failureCode"))});
    s.startedAt = str(session, "startedAt");
    s.updatedAt = str(session, "updatedAt");
    s.lastActivityAt = str(session, "lastActivityAt");
    s.completedAt = str(session, "completedAt");
    return s;
}

bool isIngestStalled(const ReviewSession &s, qint64 lastReadMs)
{
    // Only an INGESTING session that already has records can stall.
    if (s.status != QLatin1String("INGESTING") || s.recordTotal == 0)
        return false;
    auto ms = [](const QString &t) -> std::optional<qint64> {
        const QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
        if (!d.isValid())
            return std::nullopt;
        return d.toMSecsSinceEpoch();
    };
    const auto updated = ms(s.updatedAt);
    // Timestamps must be ISO with milliseconds; unparsable ones are ignored, and if neither parses
    // the session is not stalled.
    const auto activity = ms(s.lastActivityAt).has_value() ? ms(s.lastActivityAt) : updated;
    std::optional<qint64> latest = activity;
    if (updated && (!latest || *updated > *latest))
        latest = updated;
    // Stalled once the later of updatedAt and lastActivityAt is at least kStalledIngestMs before
    // lastReadMs.
    return latest && lastReadMs - *latest >= kStalledIngestMs;
}

QJsonObject itemChangeBody(const ItemChange &change)
{
    // Only fields the change sets go into the body.
    QJsonObject body;
    if (change.selected)
        body.insert("selected", *change.selected);
    if (change.matchedClientId) {
        const QJsonValue v = *change.matchedClientId;
        // An explicit null clears the match; any other value must be a positive whole id, or
        // UyapError is thrown before a body exists.
        if (v.isNull())
            body.insert("matchedClientId", QJsonValue::Null);
        else if (const auto id = positiveWholeId(v))
            body.insert("matchedClientId", *id);
        else
            throw UyapError(QStringLiteral("Seçilen Norvak müvekkili geçerli değil."));
    }
    // The resolution is applied after the fields above and overwrites them: selected false with
    // CREATE_NEW is sent as selected true. MATCH_EXISTING keeps whatever matchedClientId was set;
    // an unknown resolution adds nothing.
    if (change.clientResolution) {
        const QString r = *change.clientResolution;
        if (r == QLatin1String("CREATE_NEW")) {
            body.insert("selected", true);
            body.insert("matchedClientId", QJsonValue::Null);
            body.insert("matchConfidence", QJsonValue::Null);
            body.insert("reviewReason", QStringLiteral("CREATE_NEW_CONFIRMED"));
        } else if (r == QLatin1String("MATCH_EXISTING")) {
            body.insert("selected", true);
            body.insert("matchConfidence", 100);
            body.insert("reviewReason", QJsonValue::Null);
        } else if (r == QLatin1String("REVIEW_LATER")) {
            body.insert("selected", false);
            body.insert("matchedClientId", QJsonValue::Null);
            body.insert("matchConfidence", QJsonValue::Null);
            body.insert("reviewReason", QStringLiteral("CLIENT_MATCH_REVIEW_REQUIRED"));
        }
    }
    return body;
}

void mergeReviewItem(ReviewSession &session, const QJsonObject &updated)
{
    // Only the item with the same id and kind is updated in place; no match leaves the session
    // unchanged.
    const QString id = updated.value(QLatin1String("id")).toString();
    const QString kind = updated.value(QLatin1String("kind")).toString();
    for (QJsonObject &old : session.items) {
        if (old.value(QLatin1String("id")).toString() != id || old.value(QLatin1String("kind")).toString() != kind)
            continue;
        QJsonObject merged = old;
        for (auto it = updated.begin(); it != updated.end(); ++it)
            merged.insert(it.key(), it.value());
        // Keeps the old caseCount, and the old clientName when the update's is null, since both
        // are filled from the session's other items.
        if (kind == QLatin1String("CLIENT"))
            merged.insert("caseCount", old.value(QLatin1String("caseCount")));
        if (kind == QLatin1String("CASE") && updated.value(QLatin1String("clientName")).isNull())
            merged.insert("clientName", old.value(QLatin1String("clientName")));
        const QString number = updated.value(QLatin1String("caseNumber")).toString();
        // A fallback case number in the update does not replace a number already shown.
        if (old.contains(QLatin1String("caseNumber"))
            && (number == kNoCaseYet || number.startsWith(QStringLiteral("Norvak dosyası #"))))
            merged.insert("caseNumber", old.value(QLatin1String("caseNumber")));
        old = merged;
        return;
    }
}

bool isSelected(const QJsonObject &item, const QHash<QString, bool> &overrides)
{
    const QString id = item.value(QLatin1String("id")).toString();
    // An override applies only to eligible items; others keep their own selected flag.
    if (overrides.contains(id) && item.value(QLatin1String("eligible")).toBool())
        return overrides.value(id);
    return item.value(QLatin1String("selected")).toBool();
}

QStringList selectedItemIds(const ReviewSession &session, const QHash<QString, bool> &overrides)
{
    QStringList ids;
    // Ids of eligible, selected items, in session order.
    for (const QJsonObject &it : session.items) {
        if (it.value(QLatin1String("eligible")).toBool() && isSelected(it, overrides))
            ids << it.value(QLatin1String("id")).toString();
    }
    return ids;
}

int blockingClientCount(const ReviewSession &session, const QHash<QString, bool> &overrides)
{
    int n = 0;
    for (const QJsonObject &it : session.items) {
        if (it.value(QLatin1String("kind")).toString() != QLatin1String("CLIENT"))
            continue;
        // A selected, eligible client still REVIEW_REQUIRED, with no matched client and no
        // create-new choice, counts as blocking.
        if (isSelected(it, overrides) && it.value(QLatin1String("eligible")).toBool()
            && it.value(QLatin1String("status")).toString() == QLatin1String("REVIEW_REQUIRED")
            && it.value(QLatin1String("matchedClientId")).isNull()
            && it.value(QLatin1String("clientResolution")).toString() != QLatin1String("CREATE_NEW"))
            ++n;
    }
    return n;
}

QString selectionKey(QStringList ids)
{
    // Sorting makes the key independent of order: {b,a} and {a,b} both give "a|b". The list is
    // taken by value, so the caller's order is untouched.
    ids.sort();
    return ids.join(u'|');
}

QString itemStatusLabel(const QString &status)
{
    static const QHash<QString, QString> labels{
        {"NEW", "Yeni"},           {"MATCHED", "Eşleştirildi"}, {"DUPLICATE", "Zaten Norvak’da"},
        {"REVIEW_REQUIRED", "Kontrol gerekli"}, {"ERROR", "Hata"}, {"COMMITTED", "Aktarıldı"},
        {"SKIPPED", "Atlandı"}};
    // Unknown statuses are shown as they are.
    return labels.value(status, status);
}

QString confidenceLabel(const QString &confidence)
{
    static const QHash<QString, QString> labels{{"HIGH", "Yüksek güven"}, {"MEDIUM", "Orta güven"}, {"LOW", "Düşük güven"}};
    // Unknown levels give an empty label.
    return labels.value(confidence);
}

// ---- import drafts -----------------------------------------------------------------------------

bool isDraftReady(const QJsonObject &draft)
{
    // A non-empty contentState decides alone, ready only when STAGED; status is consulted only
    // when contentState is absent or empty.
    const QJsonValue state = draft.value(QLatin1String("contentState"));
    if (state.isString() && !state.toString().isEmpty())
        return state.toString() == QLatin1String("STAGED");
    return str(draft, "status") == QLatin1String("READY_FOR_APPROVAL");
}

QString foldCaseKey(const QString &text)
{
    // Trims, collapses whitespace runs to one space and lowercases with Turkish rules, so "
    // 2023/15  Esas" and "2023/15 esas" compare equal.
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    return core::turkishLower(text.trimmed().replace(spaces, QStringLiteral(" ")));
}

QString draftCaseId(const QJsonObject &draft, const QString &picked, const QJsonArray &officeCases)
{
    // Order: the draft's own case, then the user's pick, then a single office case with the same
    // folded number and court. Empty means no case.
    if (const QString own = idText(draft.value(QLatin1String("caseId"))); !own.isEmpty())
        return own;
    if (!picked.isEmpty())
        return picked;
    // A draft flagged for review, or one without a case number, gets no automatic match.
    if (str(draft, "caseResolution") == QLatin1String("REVIEW_REQUIRED"))
        return {};
    const QString number = foldCaseKey(str(draft, "caseNumber"));
    const QString court = foldCaseKey(str(draft, "court"));
    if (number.isEmpty())
        return {};
    QString found;
    for (const QJsonValue &v : officeCases) {
        const QJsonObject c = v.toObject();
        // Office cases may carry their number under either key.
        const QString n = foldCaseKey(c.contains(QLatin1String("number")) ? str(c, "number") : str(c, "caseNumber"));
        if (n == number && foldCaseKey(str(c, "court")) == court) {
            if (!found.isEmpty())
                return {}; // two office cases fit: the user picks
            found = idText(c.value(QLatin1String("id")));
        }
    }
    return found;
}

bool isDraftAutomatic(const QJsonObject &draft, bool mayCreate)
{
    // Requires autoAcceptEligible; REVIEW_REQUIRED blocks, and AUTO_CREATE passes only when
    // mayCreate is true.
    if (!draft.value(QLatin1String("autoAcceptEligible")).toBool())
        return false;
    const QString resolution = str(draft, "caseResolution");
    if (resolution == QLatin1String("REVIEW_REQUIRED"))
        return false;
    return resolution != QLatin1String("AUTO_CREATE") || mayCreate;
}

bool mayAcceptDraft(const QJsonObject &draft, const QString &caseId, bool mayCreate)
{
    // Otherwise the case id must be a positive whole number as text: "15" passes, while "" or
    // "abc" fails.
    return isDraftAutomatic(draft, mayCreate) || positiveWholeId(QJsonValue(caseId)).has_value();
}

} // namespace norvak::uyap
