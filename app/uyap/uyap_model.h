#pragma once
// What the client makes of the service's UYAP answers: the bridge status in either of its two
// shapes, connections, import sessions and their items as the review screen sees them, item
// changes, the commit selection and the import drafts shown among the documents. Pure functions:
// no requests, no screen state.
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

namespace norvak::uyap {

// A rule of the client's own was broken (bad paging, unusable id); the text is shown as it is.
class UyapError : public std::runtime_error {
public:
    explicit UyapError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

inline const QString kSessionNotFound = QStringLiteral("Aktarım oturumu bulunamadı");
inline const QString kCaseIdInvalid = QStringLiteral("Dava kimliği geçersiz.");

// Ids that go into a request path: letters, digits, "_" and "-" only. Anything else ("..", "a/b",
// "%2e") could point the request at another resource, so it is never put into a path.
bool isPathSafeId(const QString &id);
// A positive whole number (a JSON number or its text).
std::optional<qint64> positiveWholeId(const QJsonValue &value);
// Ids are text whatever the answer sent (numbers included).
QString idText(const QJsonValue &value);

// ---- status ------------------------------------------------------------------------------------

QString normalizeSessionStatus(const QString &raw);
bool isOpenSessionStatus(const QString &raw);

struct ImportCounts {
    int cases = 0, clients = 0, importantDocuments = 0, reviewRequired = 0, imported = 0, failed = 0;
};

struct LastImport {
    QString id;
    QString status; // normalised
    QString completedAt;
    ImportCounts counts;
};

struct UyapBridgeStatus {
    bool featureEnabled = false;
    QString extensionStatus = QStringLiteral("EXTENSION_INSTALLED");
    std::optional<QString> currentImportSessionId;
    std::optional<LastImport> lastImport;
    int newDevelopments = 0;
    std::optional<QString> actionMessage;
};

UyapBridgeStatus normalizeBridgeStatus(const QJsonObject &response);

struct BridgeConnection {
    QString id, browserInstanceId, browserName;
    std::optional<QString> browserVersion;
    QString deviceName, extensionVersion, protocolVersion;
    std::optional<QString> lastHealthStatus;
    QString status, lastSeenAt, lastSyncAt, createdAt, expiresAt;
};
BridgeConnection readConnection(const QJsonObject &raw);

// The token of a pairing answer under any of its names; empty when none.
QString pairingTokenOf(const QJsonObject &data);

// ---- review items ------------------------------------------------------------------------------

inline const QString kNoCaseYet = QStringLiteral("Dosya eşleşmesi bekleniyor");

QString deriveItemStatus(const QJsonObject &item);
bool isRetryableCode(const QString &code);
bool isItemEligible(const QJsonObject &item, const QString &derivedStatus);
// The classification score as a fraction (87 and 0.87 both give 0.87); absent: none.
std::optional<double> relevanceScoreOf(const QJsonObject &item);

// A review item is a JSON object: `kind` (CLIENT, CASE, PARTY, HEARING, DOCUMENT), `id`, `status`,
// `selected`, `eligible`, `confidence`, `errorMessage`, `duplicateReason` and the fields of its kind.
// Items without payload give nothing.
std::vector<QJsonObject> buildReviewItems(const QJsonArray &rawItems);

struct ReviewProgress {
    int percent = 0, processed = 0, total = 0;
    QString stage;
    bool indeterminate = false;
    QString message;
};

struct ReviewError {
    QString id, itemId, message;
    bool retryable = false;
};

struct ReviewSession {
    QString id;
    QString status; // normalised
    QJsonObject rawCounts;
    ReviewProgress progress;
    struct {
        int cases = 0, clients = 0, importantDocuments = 0, reviewRequired = 0, imported = 0, skipped = 0, failed = 0;
    } counts;
    std::vector<QJsonObject> items;
    int recordTotal = 0;
    std::vector<ReviewError> errors;
    QString startedAt, updatedAt, lastActivityAt, completedAt;

    const QJsonObject *item(const QString &id) const;
};

// The session from its read and all its items; a commit result, when given, wins for the status,
// counts and errors.
ReviewSession buildReviewSession(const QJsonObject &session, const QJsonArray &rawItems,
                                 const std::optional<QJsonObject> &commitResult = std::nullopt);

// Whether the ingest looks stalled: still receiving, with items, and nothing new for five minutes
// before the last successful read.
inline constexpr qint64 kStalledIngestMs = 300000;
bool isIngestStalled(const ReviewSession &session, qint64 lastReadMs);

// An item change of the review screen; unset fields are not sent.
struct ItemChange {
    std::optional<bool> selected;
    std::optional<QJsonValue> matchedClientId; // null or a positive whole number
    std::optional<QString> clientResolution;   // CREATE_NEW, MATCH_EXISTING, REVIEW_LATER
};
// The PATCH body; throws UyapError on a client id that is not a positive whole number.
QJsonObject itemChangeBody(const ItemChange &change);

// Puts an item converted alone into the shown session, keeping what only the whole read knows.
void mergeReviewItem(ReviewSession &session, const QJsonObject &updated);

// The ids a commit sends by default (selected and eligible), in the shown order, with the screen's
// local selection overrides applied.
QStringList selectedItemIds(const ReviewSession &session, const QHash<QString, bool> &overrides);
// Client items that block a commit: selected, eligible, REVIEW_REQUIRED, unmatched, not CREATE_NEW.
int blockingClientCount(const ReviewSession &session, const QHash<QString, bool> &overrides);
bool isSelected(const QJsonObject &item, const QHash<QString, bool> &overrides);
// The key of a selection: the sorted ids joined by "|".
QString selectionKey(QStringList ids);

// Item and draft status labels.
QString itemStatusLabel(const QString &status);
QString confidenceLabel(const QString &confidence);

// ---- import drafts -----------------------------------------------------------------------------

bool isDraftReady(const QJsonObject &draft);
// Trimmed, runs of white space made one blank, lower-cased by Turkish rules.
QString foldCaseKey(const QString &text);
// The case a ready draft goes to: its own, the picked one, else the only office case with the
// same number and court (unless the service asks for review); empty when none.
QString draftCaseId(const QJsonObject &draft, const QString &pickedCaseId, const QJsonArray &officeCases);
bool isDraftAutomatic(const QJsonObject &draft, bool mayCreateCasesAndClients);
bool mayAcceptDraft(const QJsonObject &draft, const QString &caseId, bool mayCreateCasesAndClients);

} // namespace norvak::uyap
