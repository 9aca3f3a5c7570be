/*
 * Turns hearing records from the service into labels, form values, search text and history lines,
 * and turns form values back into a save body. buildHearingSave is the path from the form. It
 * fixes the case, converts the Istanbul wall-clock input, copies the fields, and adds the channel
 * override and the expected version only when they apply. formValuesFor runs the other way for an
 * edit. historyOf brings the service's history entries into one shape before historyLine renders
 * them. The status labels and the form's status options both come from one static choice list.
 */
#include "app/hearings/hearing_model.h"

#include "app/core/api/api_error.h"
#include "app/core/format/formatters.h"
#include "app/core/format/istanbul_time.h"
#include "app/core/format/labels.h"
#include "app/core/format/turkish_text.h"
#include "app/records/directories.h"
#include "app/records/workspace_service.h"

namespace norvak::hearings {

const std::vector<std::pair<QString, QString>> &hearingStatusChoices()
{
    // Built once on first call and kept for the program's lifetime, so callers may hold the
    // returned reference; this order is the order of the status select.
    static const std::vector<std::pair<QString, QString>> choices{
        {QStringLiteral("SCHEDULED"), QStringLiteral("Planlandı")},
        {QStringLiteral("COMPLETED"), QStringLiteral("Tamamlandı")},
        {QStringLiteral("ADJOURNED"), QStringLiteral("Ertelendi")},
        {QStringLiteral("CANCELED"), QStringLiteral("İptal edildi")},
    };
    return choices;
}

QString hearingStatusLabel(const QString &status)
{
    for (const auto &[key, label] : hearingStatusChoices()) {
        if (key == status)
            return label;
    }
    // An unknown status falls back to its raw key, so an unlisted status still shows text rather
    // than nothing.
    return status;
}

QString historyActionLabel(const QString &action)
{
    if (action == QLatin1String("CREATED"))
        return QStringLiteral("Oluşturuldu");
    if (action == QLatin1String("UPDATED"))
        return QStringLiteral("Güncellendi");
    if (action == QLatin1String("DELETED"))
        return QStringLiteral("Silindi");
    return QStringLiteral("İşlem kaydı");
}

HearingSave buildHearingSave(const HearingFormValues &values, const std::optional<records::ChannelSet> &channelOverride,
                             const std::optional<QJsonObject> &existing)
{
    HearingSave out;
    // An edit takes the case from the stored hearing and ignores values.caseId, so neither the
    // form nor the address can move it; a create uses the trimmed form value.
    out.caseId = existing ? records::idText(existing->value(QLatin1String("caseId"))) : values.caseId.trimmed();
    // An empty id and one that fails records::checkId both stop here, before the date is read, so
    // the case error wins when both fields are bad.
    if (out.caseId.isEmpty() || !records::checkId(out.caseId)) {
        out.error = kCaseRequired;
        return out;
    }
    // The wall-clock time goes through the time-zone database: Istanbul's offset was +2 (and +3 in
    // summer) before September 2016, so a fixed offset would move older hearings by an hour.
    const std::optional<QString> scheduledAt = core::fromIstanbulInputValue(values.scheduledInput.trimmed());
    // An empty or unreadable input yields no value, and that becomes the date-required error.
    if (!scheduledAt) {
        out.error = kDateRequired;
        return out;
    }
    // Title, location and notes go in as typed; only the case id and the date input are trimmed.
    out.body.insert(QStringLiteral("scheduledAt"), *scheduledAt);
    out.body.insert(QStringLiteral("status"), values.status);
    out.body.insert(QStringLiteral("title"), values.title);
    out.body.insert(QStringLiteral("location"), values.location);
    out.body.insert(QStringLiteral("notes"), values.notes);
    out.body.insert(QStringLiteral("notifyClients"), values.notifyClients);
    // Channels go into the body only when notifying and the caller passed an override; otherwise
    // the body carries no channel choice at all.
    if (values.notifyClients && channelOverride)
        out.body.insert(QStringLiteral("channels"), channelOverride->toJson());
    if (existing) {
        const QJsonValue version = existing->value(QLatin1String("version"));
        // Only a numeric stored version is passed back as expectedVersion; a missing or
        // non-numeric one leaves the key out.
        if (version.isDouble())
            out.body.insert(QStringLiteral("expectedVersion"), version);
    }
    return out;
}

HearingFormValues formValuesFor(const QJsonObject &hearing)
{
    HearingFormValues v;
    v.caseId = records::idText(hearing.value(QLatin1String("caseId")));
    v.title = hearing.value(QLatin1String("title")).toString();
    v.scheduledInput = core::toIstanbulInputValue(hearing.value(QLatin1String("scheduledAt")));
    v.location = hearing.value(QLatin1String("location")).toString();
    const QString status = hearing.value(QLatin1String("status")).toString();
    // A hearing without a status opens the form on SCHEDULED, the same default HearingFormValues
    // has; notifyClients is not read from the record and keeps its default of true.
    v.status = status.isEmpty() ? QStringLiteral("SCHEDULED") : status;
    v.notes = hearing.value(QLatin1String("notes")).toString();
    return v;
}

QString channelsSummary(const QJsonObject &hearing)
{
    const QJsonValue channels = hearing.value(QLatin1String("channels"));
    // Having no channels object is a different case from having an object with every channel off:
    // the first reads as client preferences, the second as notifications off.
    if (!channels.isObject())
        return QStringLiteral("Müvekkil tercihleri");
    QStringList labels;
    // Walking core::kChannels rather than the object's keys keeps the labels in a fixed order and
    // ignores keys that are not known channels.
    for (const QString &channel : core::kChannels) {
        if (channels.toObject().value(channel).toBool())
            labels << core::channelLabel(channel);
    }
    return labels.isEmpty() ? QStringLiteral("Bildirim kapalı") : labels.join(QStringLiteral(", "));
}

std::vector<HistoryEntry> historyOf(const QJsonArray &entries, const QString &hearingId)
{
    std::vector<HistoryEntry> out;
    for (const QJsonValue &value : entries) {
        const QJsonObject o = value.toObject();
        HistoryEntry e;
        e.action = o.value(QLatin1String("action")).toString();
        // Entries arrive in two shapes, createdAt/revision/hearingId or changedAt/version/id;
        // contains() picks the first name whenever the key is present, even if its value is null.
        e.changedAt = o.contains(QLatin1String("createdAt")) ? o.value(QLatin1String("createdAt"))
                                                             : o.value(QLatin1String("changedAt"));
        e.version = o.contains(QLatin1String("revision")) ? o.value(QLatin1String("revision"))
                                                          : o.value(QLatin1String("version"));
        e.hearingId = records::idText(o.contains(QLatin1String("hearingId")) ? o.value(QLatin1String("hearingId"))
                                                                             : o.value(QLatin1String("id")));
        // An empty hearingId keeps every entry; otherwise only entries whose id text equals it
        // exactly.
        if (hearingId.isEmpty() || e.hearingId == hearingId)
            out.push_back(std::move(e));
    }
    return out;
}

QString historyLine(const HistoryEntry &entry)
{
    // A numeric version prints as an integer, so 2.0 from JSON shows as v2; a string version shows
    // as it stands, and any other value leaves nothing after the v.
    QString version = entry.version.isDouble() ? QString::number(entry.version.toInteger()) : entry.version.toString();
    return historyActionLabel(entry.action) + QStringLiteral(" · ") + core::formatIstanbulDateTime(entry.changedAt) +
           QStringLiteral(" · v") + version;
}

QString hearingSearchText(const QJsonObject &hearing, const QJsonObject &caseRecord)
{
    const QStringList parts{
        hearing.value(QLatin1String("title")).toString(), hearing.value(QLatin1String("location")).toString(),
        caseNumberLabel(caseRecord, records::idText(hearing.value(QLatin1String("caseId")))),
        caseRecord.value(QLatin1String("clientName")).toString(), caseRecord.value(QLatin1String("court")).toString()};
    // The list filter matches with a plain contains(), so a search only matches if its text is
    // lower-cased by the same Turkish rules.
    return core::turkishLower(parts.join(u' '));
}

QString caseNumberLabel(const QJsonObject &caseRecord, const QString &caseId)
{
    const QString number = records::caseShortLabel(caseRecord);
    // With no short label, the fallback uses the caller's caseId, so a hearing whose case is
    // missing from the directory still gets a label while caseRecord is empty.
    return number.isEmpty() ? QStringLiteral("Dava #") + caseId : number;
}

QString saveFailureMessage(const std::exception &error, bool update)
{
    const auto *api = dynamic_cast<const core::ApiError *>(&error);
    QString text = api ? api->userMessage() : QString();
    // Only a 409 on an update gets the reload advice; a 409 on a create, or any other status, gets
    // the service message or the generic text.
    if (update && api && api->status() == 409) {
        if (text.isEmpty())
            text = QStringLiteral("Duruşma siz düzenlerken değişti.");
        return text +
               QStringLiteral(" Güncel kaydı görmek için sayfayı yenileyin; değişikliklerinizi yeniden uygulayın.");
    }
    // For an exception that is not an ApiError, its own what() text is never shown; the generic
    // message is used instead.
    return text.isEmpty() ? QStringLiteral("Duruşma kaydedilemedi.") : text;
}

} // namespace norvak::hearings
