// The client's reading of the bridge's answers: the status in both shapes, session and item
// statuses, eligibility, relevance, item change bodies, merging an updated item, the stalled
// ingest, the ids allowed into request paths and the case a draft goes to.
#include "app/shell/navigation.h"
#include "app/uyap/uyap_model.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace norvak::test {
namespace {

using namespace uyap;

// Parses the text as JSON and takes its top-level object; text that does not parse, or parses to
// an array, gives an empty object, as QJsonDocument does.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Each raw session status is checked for its normal name and for whether it still counts as open.
// RECEIVING folds into INGESTING, REVIEW_REQUIRED into REVIEWING, and both spellings of cancel
// into CANCELLED. Any unknown status, even an empty one, reads as FAILED but still counts as open.
// Only COMPLETED and the two cancel spellings are closed.
TEST(UyapStatus, SessionStatusesNormaliseAndOpenness)
{
    // Each row holds the raw status, its expected normal form and its expected openness.
    const std::vector<std::tuple<QString, QString, bool>> rows{
        {"RECEIVING", "INGESTING", true},   {"INGESTING", "INGESTING", true},     {"PREVIEW_READY", "PREVIEW_READY", true},
        {"REVIEW_REQUIRED", "REVIEWING", true}, {"REVIEWING", "REVIEWING", true}, {"COMMITTING", "COMMITTING", true},
        {"PARTIAL", "PARTIAL", true},       {"COMPLETED", "COMPLETED", false},     {"CANCELED", "CANCELLED", false},
        {"CANCELLED", "CANCELLED", false},  {"UPLOADING", "FAILED", true},         {"", "FAILED", true},
    };
    // The raw text is streamed into each expectation, so a failure names the row that broke.
    for (const auto &[raw, normal, open] : rows) {
        EXPECT_EQ(normalizeSessionStatus(raw), normal) << raw.toStdString();
        EXPECT_EQ(isOpenSessionStatus(raw), open) << raw.toStdString();
    }
}

// These rows cover the bridge's raw answer (featureEnabled, connections, latestImport), which is
// reduced to the one extensionStatus the client shows.
TEST(UyapStatus, RawShapeIsNormalised)
{
    // extensionStatus and current are what the answer should reduce to, lastImport says whether
    // one is kept, and newDevelopments is the count taken from the import.
    struct Row {
        const char *name;
        const char *response;
        QString extensionStatus;
        std::optional<QString> current;
        bool lastImport;
        int newDevelopments;
        std::optional<QString> actionMessage;
    };
    // featureEnabled false beats everything and passes featureReason on as actionMessage.
    // Otherwise the first ACTIVE connection decides: the REVOKED one before it is skipped. An open
    // import (RECEIVING) becomes IMPORT_IN_PROGRESS with its id as the current session. An unknown
    // import status keeps the health value, yet its id stays current, since unknown statuses count
    // as open. A COMPLETED import gives IMPORT_COMPLETED with no connection at all, and its
    // newDevelopments is importantDocuments (2), not events (9).
    const std::vector<Row> rows{
        {"feature off beats a healthy connection",
         R"({"featureEnabled":false,"featureReason":"Bu büro için kapalı.","connections":[{"status":"ACTIVE","lastHealthStatus":"READY"}]})",
         "ERROR", std::nullopt, false, 0, QStringLiteral("Bu büro için kapalı.")},
        {"first active connection's health",
         R"({"featureEnabled":true,"connections":[{"status":"REVOKED","lastHealthStatus":"ERROR"},{"status":"ACTIVE","lastHealthStatus":"UYAP_TAB_MISSING"}]})",
         "UYAP_NOT_OPEN", std::nullopt, false, 0, std::nullopt},
        {"auth required", R"({"featureEnabled":true,"connections":[{"status":"ACTIVE","lastHealthStatus":"AUTH_REQUIRED"}]})",
         "UYAP_SESSION_NOT_FOUND", std::nullopt, false, 0, std::nullopt},
        {"no connection", R"({"featureEnabled":true,"connections":[]})", "EXTENSION_INSTALLED", std::nullopt, false, 0, std::nullopt},
        {"receiving counts as ingesting",
         R"({"featureEnabled":true,"connections":[{"status":"ACTIVE","lastHealthStatus":"READY"}],"latestImport":{"id":"imp_1","status":"RECEIVING","counts":{"events":3}}})",
         "IMPORT_IN_PROGRESS", QStringLiteral("imp_1"), true, 3, std::nullopt},
        {"unknown import status keeps the health",
         R"({"featureEnabled":true,"connections":[{"status":"ACTIVE","lastHealthStatus":"READY"}],"latestImport":{"id":"imp_2","status":"EXPLODED"}})",
         "UYAP_READY", QStringLiteral("imp_2"), true, 0, std::nullopt},
        {"completed: no current session, still a last import",
         R"({"featureEnabled":true,"latestImport":{"id":"imp_3","status":"COMPLETED","counts":{"importantDocuments":2,"events":9}}})",
         "IMPORT_COMPLETED", std::nullopt, true, 2, std::nullopt},
        {"canceled: no current session",
         R"({"featureEnabled":true,"latestImport":{"id":"imp_4","status":"CANCELED"}})", "EXTENSION_INSTALLED", std::nullopt, true, 0, std::nullopt},
    };
    // SCOPED_TRACE puts the row's name on every failure inside this iteration.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const UyapBridgeStatus s = normalizeBridgeStatus(json(r.response));
        EXPECT_EQ(s.extensionStatus, r.extensionStatus);
        EXPECT_EQ(s.currentImportSessionId, r.current);
        EXPECT_EQ(s.lastImport.has_value(), r.lastImport);
        EXPECT_EQ(s.newDevelopments, r.newDevelopments);
        EXPECT_EQ(s.actionMessage, r.actionMessage);
    }
    // Counts fall back to their older names.
    const UyapBridgeStatus s = normalizeBridgeStatus(json(
        R"({"featureEnabled":true,"latestImport":{"id":7,"status":"PARTIAL","completedAt":"2026-01-02T10:00:00Z","counts":{"cases":2,"clients":1,"events":4,"review":3,"committed":5,"errors":1}}})"));
    // ASSERT rather than EXPECT, because the lines below dereference lastImport.
    ASSERT_TRUE(s.lastImport);
    // A numeric id (7) is turned into the string "7".
    EXPECT_EQ(s.lastImport->id, QStringLiteral("7"));
    EXPECT_EQ(s.lastImport->status, QStringLiteral("PARTIAL"));
    // Without importantDocuments the value comes from events (4). In the same way, review fills
    // reviewRequired, committed fills imported and errors fills failed.
    EXPECT_EQ(s.lastImport->counts.importantDocuments, 4);
    EXPECT_EQ(s.lastImport->counts.reviewRequired, 3);
    EXPECT_EQ(s.lastImport->counts.imported, 5);
    EXPECT_EQ(s.lastImport->counts.failed, 1);
}

// When the answer already carries extensionStatus, it is taken field by field with no health
// mapping. Only the import status is normalised, so REVIEW_REQUIRED is read back as REVIEWING. A
// JSON null actionMessage becomes an empty optional.
TEST(UyapStatus, ClientShapeIsTakenAsItIsWithTheImportStatusNormalised)
{
    const UyapBridgeStatus s = normalizeBridgeStatus(json(
        R"({"featureEnabled":true,"extensionStatus":"UYAP_READY","currentImportSessionId":"imp_9","newDevelopments":4,"actionMessage":null,"lastImport":{"id":"imp_9","status":"REVIEW_REQUIRED","counts":{"cases":1}}})"));
    EXPECT_TRUE(s.featureEnabled);
    EXPECT_EQ(s.extensionStatus, QStringLiteral("UYAP_READY"));
    EXPECT_EQ(s.currentImportSessionId, QStringLiteral("imp_9"));
    EXPECT_EQ(s.newDevelopments, 4);
    EXPECT_FALSE(s.actionMessage);
    ASSERT_TRUE(s.lastImport);
    EXPECT_EQ(s.lastImport->status, QStringLiteral("REVIEWING"));
}

TEST(UyapStatus, ConnectionDefaultsAndPairingTokenNames)
{
    // The answer has no deviceName, browserName or browserInstanceId, so each must be filled in.
    // The device name is built from extensionVersion, the instance id falls back to the connection
    // id, and expiresAt is read from tokenExpiresAt.
    const BridgeConnection c = readConnection(json(R"({"id":"c1","extensionVersion":"0.2.10","tokenExpiresAt":"2026-03-01T00:00:00Z","status":"ACTIVE"})"));
    EXPECT_EQ(c.deviceName, QStringLiteral("Norvak UYAP Bridge 0.2.10"));
    EXPECT_EQ(c.browserName, QStringLiteral("Chrome / Edge"));
    EXPECT_EQ(c.browserInstanceId, QStringLiteral("c1"));
    EXPECT_EQ(c.expiresAt, QStringLiteral("2026-03-01T00:00:00Z"));
    EXPECT_FALSE(c.browserVersion);
    // The pairing token is read from token first and from code second. With neither present, the
    // result is an empty QString, not an error.
    EXPECT_EQ(pairingTokenOf(json(R"({"code":"K-1"})")), QStringLiteral("K-1"));
    EXPECT_EQ(pairingTokenOf(json(R"({"token":"T","code":"C"})")), QStringLiteral("T"));
    EXPECT_EQ(pairingTokenOf(json(R"({"expiresAt":"x"})")), QString());
}

// Ids allowed into request paths are plain ASCII letters, digits, hyphens and underscores.
// Rejected are: empty, any dot, slashes, percent escapes (so an encoded "../" cannot slip
// through), spaces, query and fragment marks, and non-ASCII letters such as the dotless ı.
TEST(UyapIds, OnlyPlainIdsGoIntoPaths)
{
    for (const char *good : {"imp_1", "A-b_9", "42", "c0ffee-2026"})
        EXPECT_TRUE(isPathSafeId(QString::fromUtf8(good))) << good;
    for (const char *bad : {"", ".", "..", "../commit", "a/b", "a%2Fb", "%2e%2e", "a b", "a?x=1", "a#b", "ı", "a.b"})
        EXPECT_FALSE(isPathSafeId(QString::fromUtf8(bad))) << bad;
    // positiveWholeId takes either a JSON integer or a string of plain decimal digits.
    EXPECT_EQ(positiveWholeId(QJsonValue(12)), 12);
    EXPECT_EQ(positiveWholeId(QJsonValue("12")), 12);
    // Refused here: zero, negatives, fractions, exponent strings, a leading zero, non-digits,
    // undefined, and a number at the size where doubles stop holding every whole number exactly.
    for (const QJsonValue &bad : {QJsonValue(0), QJsonValue(-3), QJsonValue(1.5), QJsonValue("1e3"), QJsonValue("012"),
                                  QJsonValue("abc"), QJsonValue(9007199254740993.0), QJsonValue()})
        EXPECT_FALSE(positiveWholeId(bad)) << QJsonDocument(QJsonArray{bad}).toJson().toStdString();
}

// deriveItemStatus turns the raw status and match fields into the shown status, and isItemEligible
// decides whether the item may still be selected.
TEST(UyapItems, DerivedStatusAndEligibility)
{
    struct Row {
        const char *item;
        QString status;
        bool eligible;
    };
    // DUPLICATE is selectable for a CASE but not for a DOCUMENT, and a matchedDocumentId alone
    // makes a pending document a DUPLICATE. FAILED and ERROR both show as ERROR; a TIMEOUT stays
    // selectable, a VALIDATION error does not. A matchedClientId or matchedCaseId, as a number or
    // a string, turns PENDING into MATCHED, and PENDING with no match is NEW. COMMITTED and an
    // explicit eligible:false are never selectable. REVIEW_REQUIRED is kept even when a case is
    // matched.
    const std::vector<Row> rows{
        {R"({"recordType":"CASE","status":"DUPLICATE"})", "DUPLICATE", true},
        {R"({"recordType":"DOCUMENT","status":"DUPLICATE"})", "DUPLICATE", false},
        {R"({"recordType":"DOCUMENT","status":"PENDING","matchedDocumentId":5})", "DUPLICATE", false},
        {R"({"recordType":"CASE","status":"FAILED","errorCode":"TIMEOUT"})", "ERROR", true},
        {R"({"recordType":"CASE","status":"ERROR","errorCode":"VALIDATION"})", "ERROR", false},
        {R"({"recordType":"CLIENT","status":"PENDING","matchedClientId":3})", "MATCHED", true},
        {R"({"recordType":"CASE","status":"PENDING","matchedCaseId":"8"})", "MATCHED", true},
        {R"({"recordType":"PARTY","status":"MATCHED"})", "MATCHED", true},
        {R"({"recordType":"HEARING","status":"PENDING"})", "NEW", true},
        {R"({"recordType":"CASE","status":"COMMITTED"})", "COMMITTED", false},
        {R"({"recordType":"CASE","status":"NEW","eligible":false})", "NEW", false},
        {R"({"recordType":"CASE","status":"REVIEW_REQUIRED","matchedCaseId":8})", "REVIEW_REQUIRED", true},
    };
    for (const Row &r : rows) {
        const QJsonObject item = json(r.item);
        const QString status = deriveItemStatus(item);
        EXPECT_EQ(status, r.status) << r.item;
        EXPECT_EQ(isItemEligible(item, status), r.eligible) << r.item;
    }
}

// Builds one raw item as JSON text with status NEW. payload is pasted in as raw JSON, and extra
// must begin with a comma. Keys in extra come after the default status, and the tests expect a
// status given in extra to be the one read.
QJsonObject item(const char *id, const char *type, const char *payload, const char *extra = "")
{
    return json(QStringLiteral(R"({"id":"%1","recordType":"%2","status":"NEW","payload":%3%4})")
                    .arg(QString::fromUtf8(id), QString::fromUtf8(type), QString::fromUtf8(payload), QString::fromUtf8(extra))
                    .toUtf8());
}

// Fingerprints link records within one read: a case's clientFingerprint points to a client, and a
// party's, hearing's or document's caseFingerprint points to a case. The last raw item has no
// payload, so it is dropped, leaving 7.
TEST(UyapItems, ReviewItemsSeeTheirClientsAndCases)
{
    const QJsonArray raw{
        item("cl1", "CLIENT", R"({"fullName":"Ayşe Kaya","representedByLawyerName":"Av. Deniz"})", R"(,"fingerprint":"F-CL","reviewReason":"CLIENT_MATCH_REVIEW_REQUIRED")"),
        item("k1", "CASE", R"({"caseNumber":"2025/12","court":"İstanbul 3. İş","clientFingerprint":"F-CL"})", R"(,"fingerprint":"F-K")"),
        item("k2", "CASE", R"({"caseNumber":"2025/13","court":"Ankara","clientFingerprint":"F-CL"})", R"(,"fingerprint":"F-K2")"),
        item("p1", "PARTY", R"({"caseFingerprint":"F-K"})"),
        item("h1", "HEARING", R"({"title":"Ön inceleme","scheduledAt":"2026-02-01T09:00:00Z","courtroom":"Salon 4"})", R"(,"matchedCaseId":31)"),
        item("d1", "DOCUMENT", R"({"fileName":"karar.pdf","classification":{"score":87,"important":true},"analysis":{"status":"METADATA_CLASSIFIED","documentType":"KARAR"}})", R"(,"status":"COMMITTED","matchedCaseId":31,"contentState":"STAGED")"),
        item("d2", "DOCUMENT", R"({"fileName":"dilekce.pdf","caseFingerprint":"F-K","classification":{"score":0.87}})"),
        QJsonObject{{"id", "x"}, {"recordType", "CASE"}, {"status", "NEW"}}, // no payload: not shown
    };
    const auto items = buildReviewItems(raw);
    ASSERT_EQ(items.size(), 7u);
    // The client counts the two cases that carry its fingerprint. representedByLawyerName becomes
    // lawyerRelation, and the review reason CLIENT_MATCH_REVIEW_REQUIRED shows as the REVIEW_LATER
    // resolution.
    EXPECT_EQ(items[0].value("caseCount").toInt(), 2);
    EXPECT_EQ(items[0].value("lawyerRelation").toString(), QStringLiteral("Av. Deniz"));
    EXPECT_EQ(items[0].value("clientResolution").toString(), QStringLiteral("REVIEW_LATER"));
    EXPECT_EQ(items[1].value("clientName").toString(), QStringLiteral("Ayşe Kaya"));
    // items[3] is the party. It has no name of its own, so it gets the generic "Taraf", and its
    // case number comes from case k1 through the fingerprint F-K.
    EXPECT_EQ(items[3].value("name").toString(), QStringLiteral("Taraf"));
    EXPECT_EQ(items[3].value("caseNumber").toString(), QStringLiteral("2025/12"));
    // The hearing's 09:00Z is shown as 12:00, three hours ahead. With no case item in the read,
    // matchedCaseId 31 is shown as a Norvak file number.
    EXPECT_EQ(items[4].value("detail").toString(), QStringLiteral("1 Şubat 2026 12:00 · Salon 4"));
    EXPECT_EQ(items[4].value("caseNumber").toString(), QStringLiteral("Norvak dosyası #31"));
    // The document is matched to case 31, yet it shows kNoCaseYet, unlike the hearing above. Its
    // documentType comes from analysis, and being COMMITTED with STAGED content makes its content
    // acceptable.
    EXPECT_EQ(items[5].value("caseNumber").toString(), kNoCaseYet);
    EXPECT_EQ(items[5].value("documentType").toString(), QStringLiteral("KARAR"));
    EXPECT_TRUE(items[5].value("contentEligible").toBool());
    // A classification score of 87 and one of 0.87 are the same relevance.
    EXPECT_DOUBLE_EQ(items[5].value("relevanceScore").toDouble(), 0.87);
    // The second document has no contentState, so it defaults to MISSING.
    EXPECT_DOUBLE_EQ(items[6].value("relevanceScore").toDouble(), 0.87);
    EXPECT_EQ(items[6].value("contentState").toString(), QStringLiteral("MISSING"));
}

// buildReviewSession counts the items by type and status and collects their errors. An optional
// commit result, as the third argument, is laid over the session's own values.
TEST(UyapItems, SessionCountsErrorsAndCommitResult)
{
    const QJsonArray raw{
        item("a", "CASE", R"({"caseNumber":"1"})", R"(,"status":"FAILED","errorCode":"TIMEOUT")"),
        item("b", "CLIENT", R"({"fullName":"B"})", R"(,"status":"REVIEW_REQUIRED")"),
        item("c", "DOCUMENT", R"({"fileName":"c.pdf","classification":{"important":true}})", R"(,"status":"SKIPPED")"),
    };
    const QJsonObject session = json(R"({"id":"imp_1","status":"REVIEWING","counts":{"committed":4},"failureMessage":"Oturum durdu.","failureCode":"SERVICE_UNAVAILABLE"})");
    const ReviewSession before = buildReviewSession(session, raw);
    // Item c is counted as an important document even though it was SKIPPED. imported (4) comes
    // from the session's committed count, not from the items.
    EXPECT_EQ(before.counts.cases, 1);
    EXPECT_EQ(before.counts.importantDocuments, 1);
    EXPECT_EQ(before.counts.reviewRequired, 1);
    EXPECT_EQ(before.counts.imported, 4);
    EXPECT_EQ(before.counts.skipped, 1);
    EXPECT_EQ(before.counts.failed, 1);
    // errors[0] is item a's error, retryable because its code is TIMEOUT. The session's
    // failureMessage adds one more error with the fixed id "session", also retryable with
    // SERVICE_UNAVAILABLE, placed last.
    ASSERT_EQ(before.errors.size(), 2u);
    EXPECT_TRUE(before.errors[0].retryable);
    EXPECT_EQ(before.errors[1].id, QStringLiteral("session"));
    EXPECT_TRUE(before.errors[1].retryable);

    // The commit result's status and committed count override the session's: PARTIAL, and 2
    // imported instead of 4.
    const ReviewSession after = buildReviewSession(
        session, raw, json(R"({"status":"PARTIAL","committed":2,"failed":1,"errors":[{"recordId":"a","retryable":false},{"recordId":"z","retryable":true}]})"));
    EXPECT_EQ(after.status, QStringLiteral("PARTIAL"));
    EXPECT_EQ(after.counts.imported, 2);
    // Each commit error is keyed "commit-" plus its recordId. Record a already has an item error,
    // so its commit error takes that slot. The unknown z is appended, and the session error stays
    // at the end.
    ASSERT_EQ(after.errors.size(), 3u);
    EXPECT_EQ(after.errors[0].id, QStringLiteral("commit-a")); // replaced in place
    EXPECT_FALSE(after.errors[0].retryable);
    EXPECT_EQ(after.errors[1].id, QStringLiteral("commit-z"));
    EXPECT_EQ(after.errors[2].id, QStringLiteral("session"));
}

TEST(UyapItems, ProgressFollowsTheStatus)
{
    // While ingesting, progress has no total. The message adds clients, cases and events: 1 + 2 +
    // 3 = 6 received.
    const ReviewSession ingesting = buildReviewSession(json(R"({"id":"s","status":"RECEIVING","counts":{"clients":1,"cases":2,"events":3}})"), {});
    EXPECT_TRUE(ingesting.progress.indeterminate);
    EXPECT_EQ(ingesting.progress.message, QStringLiteral("6 kayıt alındı. Evrak listesi okunmaya devam ediyor."));
    EXPECT_EQ(ingesting.progress.stage, QStringLiteral("UYAP verileri alınıyor"));
    // processed is committed plus errors, 2 + 1 = 3, out of selected 8, and 3/8 = 37.5% is rounded
    // to 38.
    const ReviewSession committing = buildReviewSession(json(R"({"id":"s","status":"COMMITTING","counts":{"selected":8,"committed":2,"errors":1}})"), {});
    EXPECT_EQ(committing.progress.processed, 3);
    EXPECT_EQ(committing.progress.total, 8);
    EXPECT_EQ(committing.progress.percent, 38);
    // A progress object in the answer is taken as given, and only the stage text follows the
    // FAILED status.
    const ReviewSession given = buildReviewSession(json(R"({"id":"s","status":"FAILED","progress":{"percent":40,"processed":4,"total":10,"message":"x"}})"), {});
    EXPECT_EQ(given.progress.stage, QStringLiteral("Aktarım durdu"));
    EXPECT_EQ(given.progress.percent, 40);
}

// The quiet time is counted from updatedAt (10:00), the later of the two stamps. At +4 minutes
// lastActivityAt is already six minutes old, yet the ingest is not stalled. At exactly five
// minutes it is.
TEST(UyapItems, StalledIngestIsOfferedAtFiveMinutesNotFour)
{
    QJsonArray raw{item("a", "CASE", R"({"caseNumber":"1"})")};
    const QJsonObject session = json(R"({"id":"s","status":"INGESTING","updatedAt":"2026-01-01T10:00:00Z","lastActivityAt":"2026-01-01T09:58:00Z"})");
    const ReviewSession s = buildReviewSession(session, raw);
    const qint64 updated = QDateTime::fromString(QStringLiteral("2026-01-01T10:00:00Z"), Qt::ISODate).toMSecsSinceEpoch();
    EXPECT_FALSE(isIngestStalled(s, updated + 4 * 60000));
    EXPECT_TRUE(isIngestStalled(s, updated + 5 * 60000));
    EXPECT_FALSE(isIngestStalled(buildReviewSession(session, {}), updated + 10 * 60000)); // nothing came in
}

// itemChangeBody turns an ItemChange into the PATCH body, sending only the keys the change sets.
TEST(UyapItems, ChangeBodies)
{
    struct Row {
        const char *name;
        ItemChange change;
        const char *body;
    };
    // ItemChange is filled in order: selected, client id, resolution.
    auto change = [](std::optional<bool> selected, std::optional<QJsonValue> client, std::optional<QString> resolution) {
        return ItemChange{selected, client, resolution};
    };
    // A client id given as "14" goes out as the number 14. MATCH_EXISTING also selects the item,
    // sets confidence 100 and clears the review reason. CREATE_NEW overrides both a given client
    // and selected=false. REVIEW_LATER overrides selected=true with false and clears the match.
    const std::vector<Row> rows{
        {"selection", change(true, std::nullopt, std::nullopt), R"({"selected":true})"},
        {"cleared client", change(std::nullopt, QJsonValue(QJsonValue::Null), std::nullopt), R"({"matchedClientId":null})"},
        {"match", change(std::nullopt, QJsonValue("14"), QStringLiteral("MATCH_EXISTING")),
         R"({"matchedClientId":14,"selected":true,"matchConfidence":100,"reviewReason":null})"},
        {"create new overrides a client", change(false, QJsonValue(14), QStringLiteral("CREATE_NEW")),
         R"({"selected":true,"matchedClientId":null,"matchConfidence":null,"reviewReason":"CREATE_NEW_CONFIRMED"})"},
        {"review later", change(true, std::nullopt, QStringLiteral("REVIEW_LATER")),
         R"({"selected":false,"matchedClientId":null,"matchConfidence":null,"reviewReason":"CLIENT_MATCH_REVIEW_REQUIRED"})"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(itemChangeBody(r.change), json(r.body)) << r.name;
    // Zero, a non-numeric string and a fraction must each throw UyapError with the user-facing
    // text.
    for (const QJsonValue &bad : {QJsonValue(0), QJsonValue("abc"), QJsonValue(2.5)}) {
        // ADD_FAILURE is reached only when no exception is thrown. Any exception other than
        // UyapError escapes and fails the test.
        try {
            itemChangeBody(change(std::nullopt, bad, std::nullopt));
            ADD_FAILURE() << "accepted a bad client id";
        } catch (const UyapError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Seçilen Norvak müvekkili geçerli değil."));
        }
    }
}

// Items built one by one lack the fingerprint links. Merging each into the session must keep the
// linked values from the full read while taking the fields the updated item carries.
TEST(UyapItems, MergeKeepsWhatOnlyTheWholeReadKnows)
{
    const QJsonArray raw{
        item("cl", "CLIENT", R"({"fullName":"Ayşe"})", R"(,"fingerprint":"F")"),
        item("k", "CASE", R"({"caseNumber":"2025/1","clientFingerprint":"F"})", R"(,"fingerprint":"FK")"),
        item("d", "DOCUMENT", R"({"fileName":"a.pdf","caseFingerprint":"FK"})"),
        item("h", "HEARING", R"({"caseFingerprint":"FK"})"),
    };
    ReviewSession s = buildReviewSession(json(R"({"id":"s","status":"REVIEWING"})"), raw);
    // Each converted alone: no case to count, no client to name, no case number to see.
    for (const QJsonObject &raw : {item("cl", "CLIENT", R"({"fullName":"Ayşe K."})", R"(,"matchedClientId":9,"fingerprint":"F")"),
                                   item("k", "CASE", R"({"caseNumber":"2025/1","clientFingerprint":"F"})", R"(,"selected":true)"),
                                   item("d", "DOCUMENT", R"({"fileName":"a.pdf","caseFingerprint":"FK"})", R"(,"selected":true)"),
                                   item("h", "HEARING", R"({"title":"Duruşma 2","caseFingerprint":"FK"})", R"(,"matchedCaseId":4)")})
        mergeReviewItem(s, buildReviewItems(QJsonArray{raw}).front());
    // caseCount is still 1, from the full read, while the name comes from the update.
    EXPECT_EQ(s.item("cl")->value("caseCount").toInt(), 1);
    EXPECT_EQ(s.item("cl")->value("name").toString(), QStringLiteral("Ayşe K."));
    // The update's status is NEW; matchedClientId 9 does not turn that into MATCHED, since only
    // PENDING becomes MATCHED.
    EXPECT_EQ(s.item("cl")->value("status").toString(), QStringLiteral("NEW")); // raw NEW stays
    EXPECT_EQ(s.item("k")->value("clientName").toString(), QStringLiteral("Ayşe"));
    EXPECT_TRUE(s.item("k")->value("selected").toBool());
    EXPECT_EQ(s.item("d")->value("caseNumber").toString(), QStringLiteral("2025/1"));
    EXPECT_EQ(s.item("h")->value("caseNumber").toString(), QStringLiteral("2025/1"));
    EXPECT_EQ(s.item("h")->value("name").toString(), QStringLiteral("Duruşma 2"));
}

// blockingClientCount counts selected clients still in REVIEW_REQUIRED without the
// CREATE_NEW_CONFIRMED reason, so cl1 blocks and cl2 does not. overrides are local checkbox states
// laid over the items' selected flags.
TEST(UyapItems, SelectionBlockingClientsAndKey)
{
    const QJsonArray raw{
        item("cl1", "CLIENT", R"({"fullName":"A"})", R"(,"status":"REVIEW_REQUIRED","selected":true)"),
        item("cl2", "CLIENT", R"({"fullName":"B"})", R"(,"status":"REVIEW_REQUIRED","selected":true,"reviewReason":"CREATE_NEW_CONFIRMED")"),
        item("k1", "CASE", R"({"caseNumber":"1"})", R"(,"selected":true)"),
        item("k2", "CASE", R"({"caseNumber":"2"})", R"(,"status":"COMMITTED","selected":true)"),
    };
    const ReviewSession s = buildReviewSession(json(R"({"id":"s","status":"REVIEWING"})"), raw);
    QHash<QString, bool> overrides;
    EXPECT_EQ(blockingClientCount(s, overrides), 1);
    // k2 is selected but COMMITTED, so it is not eligible and is left out.
    EXPECT_EQ(selectedItemIds(s, overrides), (QStringList{"cl1", "cl2", "k1"}));
    // Unchecking cl1 removes both its block and its id.
    overrides.insert("cl1", false);
    overrides.insert("k2", false); // not eligible: an override changes nothing
    EXPECT_EQ(blockingClientCount(s, overrides), 0);
    EXPECT_EQ(selectedItemIds(s, overrides), (QStringList{"cl2", "k1"}));
    // The key sorts the ids and joins them with "|", so the same selection in any order gives the
    // same key.
    EXPECT_EQ(selectionKey({"k1", "cl2"}), QStringLiteral("cl2|k1"));
}

// draftCaseId picks the case a draft goes into, in this order: the draft's own caseId, then the
// user's pick, then the single office case whose number and court match.
TEST(UyapDrafts, ReadinessCaseMatchingAndAutomaticAcceptance)
{
    // Cases 2 and 3 differ only in case and spacing of the court, so under folding they are two
    // matches for one draft.
    const QJsonArray cases{
        QJsonObject{{"id", 1}, {"number", "2025/77 E."}, {"court", "İstanbul 4. İş Mahkemesi"}},
        QJsonObject{{"id", 2}, {"number", "2025/88 E."}, {"court", "Ankara 1. Asliye"}},
        QJsonObject{{"id", 3}, {"number", "2025/88 E."}, {"court", "ANKARA  1. ASLİYE"}},
    };
    struct Row {
        const char *name;
        const char *draft;
        QString picked;
        QString expected;
    };
    // Matching trims, collapses runs of spaces and folds case the Turkish way, so " 2025/77  e. "
    // and "İSTANBUL 4. İŞ MAHKEMESİ" match case 1. Two matches, or a caseResolution of
    // REVIEW_REQUIRED, leave the choice to the user and return empty.
    const std::vector<Row> rows{
        {"own case first", R"({"caseId":9,"caseNumber":"2025/77 E.","court":"İstanbul 4. İş Mahkemesi"})", "2", "9"},
        {"picked next", R"({"caseNumber":"2025/77 E.","court":"x"})", "2", "2"},
        {"one match, Turkish folding", R"({"caseNumber":" 2025/77  e. ","court":"İSTANBUL 4. İŞ MAHKEMESİ"})", {}, "1"},
        {"two matches: the user picks", R"({"caseNumber":"2025/88 E.","court":"Ankara 1. Asliye"})", {}, {}},
        {"review required: no match", R"({"caseNumber":"2025/77 E.","court":"İstanbul 4. İş Mahkemesi","caseResolution":"REVIEW_REQUIRED"})", {}, {}},
        {"no match", R"({"caseNumber":"2024/1","court":"İzmir"})", {}, {}},
    };
    for (const Row &r : rows)
        EXPECT_EQ(draftCaseId(json(r.draft), r.picked, cases), r.expected) << r.name;

    // A draft is ready with STAGED content or with READY_FOR_APPROVAL status, but MISSING content
    // overrides the status.
    EXPECT_TRUE(isDraftReady(json(R"({"contentState":"STAGED"})")));
    EXPECT_TRUE(isDraftReady(json(R"({"status":"READY_FOR_APPROVAL"})")));
    EXPECT_FALSE(isDraftReady(json(R"({"contentState":"MISSING","status":"READY_FOR_APPROVAL"})")));

    // autoAcceptEligible is needed in every case. AUTO_CREATE counts as automatic only when the
    // second argument is true. MATCHED counts either way, and REVIEW_REQUIRED never does.
    const QJsonObject autoCreate = json(R"({"autoAcceptEligible":true,"caseResolution":"AUTO_CREATE"})");
    EXPECT_TRUE(isDraftAutomatic(autoCreate, true));
    EXPECT_FALSE(isDraftAutomatic(autoCreate, false));
    EXPECT_TRUE(isDraftAutomatic(json(R"({"autoAcceptEligible":true,"caseResolution":"MATCHED"})"), false));
    EXPECT_FALSE(isDraftAutomatic(json(R"({"autoAcceptEligible":true,"caseResolution":"REVIEW_REQUIRED"})"), true));
    EXPECT_FALSE(isDraftAutomatic(json(R"({"autoAcceptEligible":false})"), true));
    // mayAcceptDraft refuses an empty case id and a non-numeric one such as "x", and accepts "5".
    EXPECT_FALSE(mayAcceptDraft(autoCreate, {}, false));
    EXPECT_TRUE(mayAcceptDraft(autoCreate, QStringLiteral("5"), false));
    EXPECT_FALSE(mayAcceptDraft(autoCreate, QStringLiteral("x"), false));
}

// The navigation's answer for the bridge: managers only, and only with the office's flag on.
TEST(UyapNavigation, EntryNeedsAManagerAndTheFlag)
{
    // canVisit and holds always allow, so only the manager flag and the feature flag decide
    // whether the entry is shown.
    struct Access final : shell::NavigationAccess {
        bool isManager;
        bool flag;
        Access(bool m, bool f) : isManager(m), flag(f) {}
        bool manager() const override { return isManager; }
        bool canVisit(const QString &) const override { return true; }
        bool holds(const QString &) const override { return true; }
        bool uyapBridgeEnabled() const override { return flag; }
    };
    // Scans every group's entries for the bridge path.
    auto shown = [](const Access &a) {
        for (const auto &group : shell::navigationGroups(a))
            for (const auto &entry : group.items)
                if (entry.path == QLatin1String("/app/uyap-bridge"))
                    return true;
        return false;
    };
    EXPECT_TRUE(shown(Access(true, true)));
    EXPECT_FALSE(shown(Access(true, false)));
    EXPECT_FALSE(shown(Access(false, true)));
    // A lawyer's real access: no entry even with the flag on.
    core::SignedInUser user;
    user.access.permissions = {QStringLiteral("*")};
    bool lawyerSees = false;
    for (const auto &group : shell::navigationGroups(core::WorkspaceAccess(core::OfficeRole::Lawyer, user), user, true))
        for (const auto &entry : group.items)
            lawyerSees = lawyerSees || entry.path == QLatin1String("/app/uyap-bridge");
    EXPECT_FALSE(lawyerSees);
}

} // namespace
} // namespace norvak::test
