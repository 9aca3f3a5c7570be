/*
 * Holds helpers that the client and case screens share. They cover client display names, the
 * id‑and‑name pairs of a case's related clients, and Turkish labels for case, client and
 * office‑role keys. Two UI builders are also here: the approval warning notice and a timeline
 * list. All of them are free functions with no shared state. The case‑status and role tables are
 * function statics, built once on first use.
 */
#include "app/records/records_context.h"

#include "app/core/format/formatters.h"
#include "app/core/format/labels.h"

#include <QJsonArray>

namespace norvak::records {

using namespace ui::components;

QString clientName(const QJsonObject &client)
{
    // Each candidate is trimmed before testing, so a name of only spaces falls through to the next
    // source.
    const QString name = client.value(QLatin1String("name")).toString().trimmed();
    if (!name.isEmpty())
        return name;
    const QString company = client.value(QLatin1String("companyName")).toString().trimmed();
    if (!company.isEmpty())
        return company;
    // Both parts are trimmed, joined with a space and trimmed again: first "A" with an empty last
    // name gives "A", and two empty parts give an empty string.
    return (client.value(QLatin1String("firstName")).toString().trimmed() + u' ' +
            client.value(QLatin1String("lastName")).toString().trimmed())
        .trimmed();
}

std::vector<std::pair<QString, QString>> caseClients(const QJsonObject &record, const WorkspaceSnapshotStore *snapshot)
{
    std::vector<std::pair<QString, QString>> out;
    const QJsonValue clients = record.value(QLatin1String("clients"));
    // An embedded `clients` array wins even when it is empty; then no pairs are returned and
    // clientIds and clientId are not read.
    if (clients.isArray()) {
        for (const QJsonValue &v : clients.toArray()) {
            const QJsonObject c = v.toObject();
            const QString id = idText(c.value(QLatin1String("id")));
            QString name = c.value(QLatin1String("name")).toString().trimmed();
            // The snapshot is asked only when the embedded entry carries no name of its own.
            if (name.isEmpty() && snapshot)
                if (const auto found = snapshot->findClient(id))
                    name = clientName(*found);
            out.emplace_back(id, name.isEmpty() ? QStringLiteral("Müvekkil #%1").arg(id) : name);
        }
        return out;
    }
    QStringList ids;
    // clientIds takes precedence; a lone clientId gives a single id, and neither gives an empty
    // result.
    if (record.value(QLatin1String("clientIds")).isArray()) {
        for (const QJsonValue &v : record.value(QLatin1String("clientIds")).toArray())
            ids << idText(v);
    } else if (!idText(record.value(QLatin1String("clientId"))).isEmpty()) {
        ids << idText(record.value(QLatin1String("clientId")));
    }
    // The summary name belongs only to clientId, so it is used for that id alone.
    const QString summaryId = idText(record.value(QLatin1String("clientId")));
    const QString summaryName = record.value(QLatin1String("clientName")).toString().trimmed();
    for (const QString &id : ids) {
        QString name;
        if (snapshot)
            if (const auto found = snapshot->findClient(id))
                name = clientName(*found);
        // Example: clientIds [3,5], clientId 5, clientName "X", and a snapshot that knows neither
        // id gives {3,"Müvekkil #3"} and {5,"X"}.
        if (name.isEmpty() && id == summaryId)
            name = summaryName;
        // Duplicate ids in clientIds are kept as separate pairs.
        out.emplace_back(id, name.isEmpty() ? QStringLiteral("Müvekkil #%1").arg(id) : name);
    }
    return out;
}

const std::vector<std::pair<QString, QString>> &caseStatusChoices()
{
    // Keys are compared case‑sensitively in caseStatusLabel, and this vector's order is the order
    // the status select lists them.
    static const std::vector<std::pair<QString, QString>> choices{
        {QStringLiteral("ACTIVE"), QStringLiteral("Aktif")},
        {QStringLiteral("WAITING"), QStringLiteral("Bekliyor")},
        {QStringLiteral("DECIDED"), QStringLiteral("Karar verildi")},
        {QStringLiteral("APPEAL"), QStringLiteral("İstinaf / temyiz")},
        {QStringLiteral("CLOSED"), QStringLiteral("Kapalı")},
    };
    return choices;
}

QString caseStatusLabel(const QString &status)
{
    for (const auto &[key, label] : caseStatusChoices()) {
        if (key == status)
            return label;
    }
    // ARCHIVED has a label but is not one of the form choices, so it can be shown but not picked.
    if (status == QLatin1String("ARCHIVED"))
        return QStringLiteral("Arşivlendi");
    // Any other key, empty included, goes to the shared core label.
    return core::statusLabel(status);
}

QString clientStatusLabel(const QString &status)
{
    if (status == QLatin1String("ACTIVE"))
        return QStringLiteral("Aktif müvekkil");
    if (status == QLatin1String("PASSIVE"))
        return QStringLiteral("Pasif müvekkil");
    if (status == QLatin1String("ARCHIVED"))
        return QStringLiteral("Arşivlenmiş müvekkil");
    // Only the three exact upper‑case keys get client‑specific wording.
    return core::statusLabel(status);
}

QString roleLabel(const QString &roleKey)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("owner"), QStringLiteral("Hukuk bürosu sahibi")},
        {QStringLiteral("managing_lawyer"), QStringLiteral("Yönetici Avukat")},
        {QStringLiteral("admin"), QStringLiteral("Büro yöneticisi (idari)")},
        {QStringLiteral("lawyer"), QStringLiteral("Avukat")},
        {QStringLiteral("assistant"), QStringLiteral("Sekreter / Asistan")},
        {QStringLiteral("intern"), QStringLiteral("Stajyer")},
        {QStringLiteral("member"), QStringLiteral("Üye")},
        {QStringLiteral("viewer"), QStringLiteral("Görüntüleyici")},
        {QStringLiteral("auditor"), QStringLiteral("Denetçi")},
    };
    // The key is trimmed and lower‑cased first, so " Lawyer " finds "lawyer"; any unknown key, or
    // an empty one, gets the undefined‑role label.
    return labels.value(roleKey.trimmed().toLower(), QStringLiteral("Tanımlanmamış rol"));
}

ui::Node approvalWarning(const QJsonObject &record)
{
    const QJsonValue status = record.value(QLatin1String("approvalStatus"));
    // A missing or non‑string approvalStatus shows nothing, the same as APPROVED. REJECTED gets
    // the rejected title, and any other string (for example PENDING) gets the waiting title.
    if (!status.isString() || status.toString() == QLatin1String("APPROVED"))
        return ui::fragment();
    return notice(Tone::Warning,
                  status.toString() == QLatin1String("REJECTED") ? QStringLiteral("Kayıt talebi reddedildi")
                                                                 : QStringLiteral("Kayıt onay bekliyor"),
                  QStringLiteral("Bu kayıt yalnız oluşturan avukat ve büro yöneticilerine görünür."));
}

ui::Node timelineList(const QJsonArray &events)
{
    // Events are rendered in the order given; nothing here sorts them by occurredAt.
    ui::Node list = ui::el(QStringLiteral("ol")).cls(QStringLiteral("timeline"));
    for (const QJsonValue &v : events) {
        const QJsonObject e = v.toObject();
        ui::Node item = ui::el(QStringLiteral("li"))
                            .cls(QStringLiteral("timeline__item"))
                            .child(ui::el(QStringLiteral("p"))
                                       .cls(QStringLiteral("timeline__title"))
                                       .add(e.value(QLatin1String("title")).toString()));
        const QString description = e.value(QLatin1String("description")).toString();
        // The description paragraph appears only when non‑empty; the title and time elements are
        // added for every event.
        if (!description.isEmpty())
            item.child(ui::el(QStringLiteral("p")).cls(QStringLiteral("timeline__text")).add(description));
        item.child(ui::el(QStringLiteral("time"))
                       .cls(QStringLiteral("timeline__time"))
                       .add(core::formatIstanbulDateTime(e.value(QLatin1String("occurredAt")))));
        list.child(std::move(item));
    }
    return list;
}

} // namespace norvak::records
