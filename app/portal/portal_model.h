#pragma once
// Client portal grants as the office manages them: the status a grant is shown in, the end of a
// grant (Istanbul midnight after the chosen day), which documents can be shared and the cap on a
// selection, the review of a new grant with its idempotency key, and the status of a failure.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>

namespace norvak::portal {

enum class GrantTone { Normal, Pending, Muted, Failed };

// accessStatus when it is one of the five; otherwise REVOKED with revokedAt, EXPIRED once expiresAt
// is reached, else ACTIVE.
QString effectiveGrantStatus(const QJsonObject &grant, const QDateTime &now);
QString grantStatusLabel(const QString &status);
GrantTone grantStatusTone(const QString &status);
const QStringList &grantStatuses();

// The earliest end day that can be chosen: tomorrow in Turkey.
QString earliestEndDay(const QDateTime &now);
// A grant chosen to end on `day` closes at 00:00 Turkey time of the following day; nothing when the
// day is not a real one.
std::optional<QString> grantEndInstant(const QString &day);

// A document that may be offered for sharing.
struct Candidate {
    QString id;
    QString originalName;
    QString status; // the document's own status, as the service sent it
    QStringList clientIds;
};
Candidate candidateFrom(const QJsonObject &document);
// Only finished documents of the grant's client can be shared.
bool shareableFor(const Candidate &candidate, const QString &clientId);

// The documents ticked for a grant, across every page of candidates, at most 50.
class DocumentSelection {
public:
    static constexpr int kMax = 50;
    explicit DocumentSelection(QStringList ids = {});
    bool contains(const QString &id) const { return m_ids.contains(id); }
    // An unticked box is disabled once the cap is reached.
    bool canTick(const QString &id) const { return contains(id) || m_ids.size() < kMax; }
    bool set(const QString &id, bool on);
    int size() const { return int(m_ids.size()); }
    void clear()
    {
        m_ids.clear();
        m_order.clear();
    }
    QStringList ids() const { return m_order; }

private:
    QSet<QString> m_ids;
    QStringList m_order;
};

// What the office reviewed before opening a grant.
struct GrantDraft {
    QString caseId;
    QString clientId;
    QString endDay; // "" for no end
    QStringList documentIds;
    bool directoryLoaded = false;
    QString clientEmail; // from the client directory
};
struct GrantReview {
    QString error;
    QJsonObject request; // with its idempotencyKey
    std::optional<QString> expiresAt;
};
// Checks the draft in the order the form reports problems and builds the request with a new key.
GrantReview reviewGrant(const GrantDraft &draft, const QDateTime &now);

// The HTTP status of a failure: the response code, else the envelope's error.statusCode, statusCode
// or status, else the same fields of the error itself.
int failureStatus(const std::exception &error);

// A portal message keeps the client's line breaks; it is shown as text, never as markup.
QStringList messageLines(const QString &bodyText);

} // namespace norvak::portal
