#pragma once
// Approved knowledge (the latest lawyer-approved Turkish text of a case for one of its clients) and
// the approved translations made from it. A translation belongs to exactly one source version: the
// fingerprints and the text it was made from travel with it, and nothing made from an older source
// may be shown, approved or sent.
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace norvak::notifications {

struct ApprovedKnowledge {
    QString organizationId;
    QString caseId;
    QString clientId;
    QString notificationEventId;
    QString title;
    QString bodyText;
    QString approvedByUserId;
    QString approvedAt;
    QString approvalContentHash;
    QString requestHash;
};

struct ApprovedTranslation {
    QString id;
    QString organizationId;
    QString caseId;
    QString clientId;
    QString notificationEventId;
    QString sourceApprovalContentHash;
    QString sourceRequestHash;
    QString sourceText;
    QString targetLanguage;
    QString status; // GENERATING, DRAFT, APPROVED, FAILED
    std::optional<QString> translatedText;
    QString translationHash;
    int revision = 0;
    QString approvedByUserId;
    QString approvedAt;
};

ApprovedKnowledge parseKnowledge(const QJsonObject &record);
ApprovedTranslation parseTranslation(const QJsonObject &record);

// The record belongs to the active office and to the chosen case and client.
bool knowledgeInScope(const ApprovedKnowledge &knowledge, const QString &organizationId, const QString &caseId,
                      const QString &clientId);

// The translation was made from exactly the shown source: same office, case, client and event, both
// fingerprints and the very same text.
bool matchesApprovedSource(const ApprovedTranslation &translation, const ApprovedKnowledge &knowledge);

struct TargetLanguage {
    QString value;
    QString label;
    bool rightToLeft = false;
};
const std::vector<TargetLanguage> &targetLanguages();
inline const QString kDefaultTargetLanguage = QStringLiteral("en-US");
inline const QString kSourceLanguage = QStringLiteral("tr-TR");
bool isTargetLanguage(const QString &value);
bool isRightToLeft(const QString &language);
// The HTML language tag of a target language ("en-US" → "en").
QString htmlLanguage(const QString &language);

// A revision after this one is refused by the service, so neither a revision nor a new attempt is offered.
inline constexpr int kMaxTranslationRevision = 20;
inline bool nextRevisionAvailable(int revision)
{
    return revision >= 1 && revision < kMaxTranslationRevision;
}

// A translation id taken from the address or from an event: letters, digits, "-" and "_", at most
// 80 characters; anything else counts as no id at all.
QString safeTranslationId(const QString &candidate);
// A case or client id from the address: a positive whole number, else empty.
QString positiveIdOrEmpty(const QString &candidate);

// The status an error carries: its own, else its answer's, else the envelope's `error.status`.
int knowledgeErrorStatus(const std::exception &error);

inline const QString kPrepareKeyPrefix = QStringLiteral("norvak-approved-translation-notification");

// Idempotency keys of the translation workspace. A repeat of the same request (a double click, a
// retry after a lost answer) reuses the key, so the service answers with what it already made; any
// change of what is asked for takes a fresh key. The book lives as long as the workspace.
class TranslationKeys {
public:
    using Uuid = std::function<QString()>;
    explicit TranslationKeys(Uuid uuid = {});

    // First generation and new attempts: one key per language and revision.
    QString generation(const QString &language, int revision);
    // AI revisions: one key per translation, its fingerprint and the trimmed instruction.
    QString revision(const QString &translationId, const QString &translationHash, const QString &instruction);
    // Preparing the notification: one key while translation, fingerprint and channels stay the same.
    QString preparation(const QString &translationId, const QString &translationHash, const QStringList &channels);

private:
    QString keep(const QString &identity, const QString &prefix);
    Uuid m_uuid;
    QHash<QString, QString> m_keys;
};

} // namespace norvak::notifications
