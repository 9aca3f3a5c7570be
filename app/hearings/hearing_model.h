#pragma once
// Hearings as the office keeps them: status and history labels, how a form becomes a save body,
// how the chosen notification channels are described, and which history lines belong to a hearing.
// Hearing times are legal times: entered and shown on the Istanbul wall clock, stored as UTC.
#include "app/records/client_preferences.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace norvak::hearings {

// The four statuses in form order with their labels.
const std::vector<std::pair<QString, QString>> &hearingStatusChoices();
QString hearingStatusLabel(const QString &status);
// "Oluşturuldu", "Güncellendi", "Silindi", else "İşlem kaydı".
QString historyActionLabel(const QString &action);

inline const QString kDateRequired = QStringLiteral("Duruşma tarihi ve saati zorunludur.");
inline const QString kCaseRequired = QStringLiteral("Duruşmanın bağlanacağı davayı seçin.");

// What the user typed into the hearing form.
struct HearingFormValues {
    QString caseId;
    QString title;
    QString scheduledInput; // "YYYY-MM-DDTHH:MM" on the Istanbul wall clock
    QString location;
    QString status = QStringLiteral("SCHEDULED");
    QString notes;
    bool notifyClients = true;
};

struct HearingSave {
    QString error;  // set when the form cannot be sent
    QString caseId; // the case whose path the save goes to
    QJsonObject body;
};

// The body of a create (no existing hearing) or an update. `channelOverride` is the channel choice
// only when it differs from the clients' own defaults. An edit always saves under the hearing's own
// case, whatever case the address or the form names, since a hearing never moves between cases.
HearingSave buildHearingSave(const HearingFormValues &values, const std::optional<records::ChannelSet> &channelOverride,
                             const std::optional<QJsonObject> &existing = std::nullopt);

// The form's starting values for a hearing being edited.
HearingFormValues formValuesFor(const QJsonObject &hearing);

// "Müvekkil tercihleri" without channels, "Bildirim kapalı" with none on, else the chosen labels.
QString channelsSummary(const QJsonObject &hearing);

struct HistoryEntry {
    QString action;
    QJsonValue changedAt;
    QJsonValue version;
    QString hearingId;
};
// The service's entries read into one shape, keeping only those of the given hearing.
std::vector<HistoryEntry> historyOf(const QJsonArray &entries, const QString &hearingId);
// "Güncellendi · 15 Ocak 2015 10:00 · v2"
QString historyLine(const HistoryEntry &entry);

// The text a hearing is found by: title, location, case label, client name and court (lower-cased).
QString hearingSearchText(const QJsonObject &hearing, const QJsonObject &caseRecord);

// "Dava #12" when the case has no number.
QString caseNumberLabel(const QJsonObject &caseRecord, const QString &caseId);

// The text shown when a save fails; a refused update (409) explains how to re-apply the change.
QString saveFailureMessage(const std::exception &error, bool update);

} // namespace norvak::hearings
