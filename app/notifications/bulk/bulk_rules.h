#pragma once
// The bulk composer's model: one common part, up to 50 targets that follow it until they are
// given their own values, the clients' channel preferences, and the texts of a batch's results.
// Every change drops the preview and the result and renews the batch key.
#include "app/core/api/idempotency_key.h"
#include "app/notifications/events/event_requests.h"
#include "app/ui/components/common.h"

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

namespace norvak::notifications {

struct BulkTarget {
    QString targetKey;
    QString clientId;
    QString targetLanguage = QStringLiteral("tr-TR");
    QString caseId;
    QStringList documentIds;
    QString subject, body;
    QStringList channels;
    bool subjectOverridden = false, bodyOverridden = false, channelsOverridden = false;
    bool overridesAnything() const { return subjectOverridden || bodyOverridden || channelsOverridden; }
    QString topic() const;
};

// What a client's preferences say for the bulk composer.
struct ClientChannelSummary {
    std::map<QString, QString> blocked;  // channel → message
    QStringList documentReady, caseInfo; // topic channels minus blocked ones
    const QStringList &forTopic(const QString &topic) const;
};

// "target-{clientId}" made unique and reduced to the characters a target key may hold.
QString makeTargetKey(const QString &clientId);

struct BulkCommon {
    QString subject, body;
    QStringList channels{QStringLiteral("EMAIL")};
    QString scheduledAt;
    bool channelsChosen = false;
};

class BulkForm {
public:
    BulkCommon common;
    std::vector<BulkTarget> targets;
    std::map<QString, ClientChannelSummary> preferences;
    QSet<QString> loading;
    bool preferencesFailed = false;
    std::optional<QJsonObject> preview;
    std::optional<QJsonObject> result;
    core::IdempotencyKey batchKey{QStringLiteral("norvak-notification-batch")};

    // Ignored at 50 targets or for a client already targeted; returns whether it was added.
    bool addTarget(const QString &clientId, const QString &preferredLanguage);
    void removeTarget(const QString &clientId);
    BulkTarget *target(const QString &clientId);

    void setCommonSubject(const QString &subject);
    void setCommonBody(const QString &body);
    void setCommonChannels(const QStringList &channels);
    void setSchedule(const QString &scheduledAt);

    void setTargetSubject(const QString &clientId, const QString &subject);
    void setTargetBody(const QString &clientId, const QString &body);
    void setTargetChannels(const QString &clientId, const QStringList &channels);
    void setTargetLanguage(const QString &clientId, const QString &language);
    void setTargetCase(const QString &clientId, const QString &caseId);
    // Refused (false) for a 21st document.
    bool setTargetDocument(const QString &clientId, const QString &documentId, bool on);
    // Subject, body and channels back to the common part; overrides cleared.
    void backToCommon(const QString &clientId);

    void preferencesLoaded(const QString &clientId, const ClientChannelSummary &summary);
    void preferencesFailedFor(const QStringList &clientIds);

    // Whether every target's channels are settled without the preferences still missing.
    bool channelsSettled() const;
    bool canPreview() const;
    // The batch input, or nothing when a target or the common part is incomplete.
    std::optional<BatchInput> buildInput() const;
    // Any change: the preview and the result are gone and the next send is a new batch.
    void edited();

    bool plainTargetsOnly() const; // no documents, Turkish: the service writes no text of its own

private:
    QStringList commonFor(const QString &clientId) const;
    QStringList orderedCommon() const;
    QStringList preferenceChannels(const BulkTarget &target) const;
};

// ---- after the preview and the send --------------------------------------------------------------

// The status line of one channel of a target card.
QString targetChannelStatus(const QString &channel, const std::optional<QString> &blockedMessage,
                            const std::optional<QJsonObject> &previewDelivery, bool contact);

// The line of a target's result after sending.
QString targetResultText(const QJsonObject &result, bool scheduled);
bool targetFailed(const QJsonObject &result);

struct BulkResultBox {
    QString title, text;
    ui::components::Tone tone = ui::components::Tone::Success;
    int awaiting = 0;
    int failed = 0;
    int total = 0;
};
// The box over a batch answer. A batch whose every target failed says so; some failed targets
// make it a warning.
BulkResultBox bulkResultBox(const QJsonObject &answer);

} // namespace norvak::notifications
