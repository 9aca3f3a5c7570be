/*
 * Turns the JSON that the overview, action center and history endpoints return into plain structs,
 * and derives what those screens show: overview counts, channel shares, case-status slices, recent
 * daily activity and the setup checklist. It also reads case events, labels them, checks a
 * reviewer's decision and builds its request body. Activity history entries and filters go to and
 * from a page address and an API query. Pending and completed action-center rows come from events,
 * approvals, creation requests and history decisions, sorted newest first. Every function is free
 * of side effects, and every record id or link that reaches a path passes through safeId or
 * linkOrNothing first.
 */
#include "app/dashboard/dashboard_model.h"

#include "app/core/api/api_error.h"
#include "app/core/format/istanbul_time.h"
#include "app/notifications/events/event_requests.h"
#include "app/records/records_context.h"

#include <QDate>
#include <QJsonArray>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>

namespace norvak::dashboard {

namespace {

// Reads a count that may arrive as a JSON number or as numeric text, and never returns a negative.
// For example 4.7 gives 4, "12" gives 12, -3 gives 0, and a missing field or "abc" gives 0.
qint64 count(const QJsonObject &o, const char *field)
{
    // An absent field yields an undefined value, which is neither a double nor parsable text, so
    // it falls through to 0.
    const QJsonValue v = o.value(QLatin1String(field));
    if (v.isDouble())
        return std::max<qint64>(0, qint64(v.toDouble()));
    bool ok = false;
    const qint64 n = v.toString().toLongLong(&ok);
    return ok ? std::max<qint64>(0, n) : 0;
}

// Renders a numeric JSON value as integer text, so an id sent as 42 or as "42" reads the same
// ("42"). Any value that is neither a number nor a string becomes empty.
QString text(const QJsonValue &value)
{
    if (value.isDouble())
        return QString::number(qint64(value.toDouble()));
    return value.toString();
}

// A well-formed record id as canonical text, else empty: only such ids go into a path.
QString safeId(const QString &id)
{
    // checkId can report a bad id in two ways, by returning nothing or by throwing ApiError. Both
    // become an empty string, which every caller treats as "no link".
    try {
        return notifications::checkId(QJsonValue(id), QStringLiteral("Kayıt")).value_or(QString());
    } catch (const core::ApiError &) {
        return {};
    }
}

// Only hrefs that isRecordLink accepts are kept. Anything else becomes empty, so the row is shown
// without a link.
QString linkOrNothing(const QString &href)
{
    return notifications::isRecordLink(href) ? href : QString();
}

// Keeps the server's order and keeps duplicate keys. An element that is not an object gives an
// empty key and a count of 0.
std::vector<CountOf> counts(const QJsonArray &list, const char *keyField)
{
    std::vector<CountOf> out;
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        out.push_back({o.value(QLatin1String(keyField)).toString(), count(o, "count")});
    }
    return out;
}

bool isDay(const QString &text)
{
    // The pattern fixes the ten-character YYYY-MM-DD shape, and QDate rejects shapes that are not
    // real calendar days. Both must pass, and later code relies on this shape when it compares or
    // extends day text.
    static const QRegularExpression shape(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return shape.match(text).hasMatch() && QDate::fromString(text, Qt::ISODate).isValid();
}

} // namespace

// ---- overview ------------------------------------------------------------------------------------

OverviewSummary readOverviewSummary(const QJsonObject &data)
{
    // A section is filled only when its value is a JSON object. The has* flags let the screen tell
    // a missing section apart from one whose counts are all zero.
    OverviewSummary s;
    if (const QJsonValue v = data.value(QLatin1String("clients")); v.isObject()) {
        const QJsonObject o = v.toObject();
        s.hasClients = true;
        s.clientsTotal = count(o, "total");
        s.clientsActive = count(o, "active");
    }
    if (const QJsonValue v = data.value(QLatin1String("cases")); v.isObject()) {
        const QJsonObject o = v.toObject();
        s.hasCases = true;
        s.casesTotal = count(o, "total");
        s.casesActive = count(o, "active");
        s.casesByStatus = counts(o.value(QLatin1String("byStatus")).toArray(), "status");
    }
    if (const QJsonValue v = data.value(QLatin1String("documents")); v.isObject()) {
        const QJsonObject o = v.toObject();
        s.hasDocuments = true;
        s.documentsTotal = count(o, "total");
        s.documentsProcessing = count(o, "processing");
        s.documentsNeedsReview = count(o, "needsReview");
        s.documentsFailed = count(o, "failed");
    }
    if (const QJsonValue v = data.value(QLatin1String("communications")); v.isObject()) {
        const QJsonObject o = v.toObject();
        s.hasCommunications = true;
        s.communicationsTotal = count(o, "total");
        s.communicationsPending = count(o, "pendingApprovalOrDraft");
        s.communicationsFailed = count(o, "failed");
        s.communicationsByChannel = counts(o.value(QLatin1String("byChannel")).toArray(), "channel");
    }
    // The daily series is read even if the activity object is missing, in which case it stays
    // empty. Entries keep the server's order, and lastDays depends on that order.
    for (const QJsonValue &v : data.value(QLatin1String("activity")).toObject().value(QLatin1String("daily")).toArray()) {
        const QJsonObject o = v.toObject();
        s.daily.push_back({o.value(QLatin1String("date")).toString(), count(o, "documentsUploaded"),
                           count(o, "communicationsSent")});
    }
    return s;
}

std::vector<ChannelShare> channelShares(const OverviewSummary &summary)
{
    // Channel keys are matched exactly. Any other key, including an empty one, is added to the
    // "other" bucket.
    qint64 whatsapp = 0, email = 0, sms = 0, other = 0;
    for (const CountOf &c : summary.communicationsByChannel) {
        if (c.key == QLatin1String("WHATSAPP"))
            whatsapp += c.count;
        else if (c.key == QLatin1String("EMAIL"))
            email += c.count;
        else if (c.key == QLatin1String("SMS"))
            sms += c.count;
        else
            other += c.count;
    }
    std::vector<ChannelShare> rows;
    const auto add = [&](const QString &label, qint64 n) {
        // Channels with no messages get no row, so the list can be empty.
        if (n <= 0)
            return;
        // The percent is taken against the reported communicationsTotal, not against the sum of
        // the buckets. With a total of 3 and 2 WhatsApp messages, 66.67 rounds to 67, so the rows
        // need not add up to 100. A total of 0 gives 0 percent for every row.
        const int percent =
            summary.communicationsTotal > 0 ? int(std::lround(100.0 * double(n) / double(summary.communicationsTotal))) : 0;
        rows.push_back({label, n, percent});
    };
    add(QStringLiteral("WhatsApp"), whatsapp);
    add(QStringLiteral("E-posta"), email);
    add(QStringLiteral("SMS"), sms);
    add(QStringLiteral("Diğer / kanal yok"), other);
    return rows;
}

std::vector<CaseStateSlice> caseStateSlices(const OverviewSummary &summary)
{
    // Slices follow this fixed order whatever order the server uses. Statuses outside this list
    // are dropped, and repeated entries for one status are added together.
    static const QStringList order{QStringLiteral("ACTIVE"), QStringLiteral("WAITING"), QStringLiteral("DECIDED"),
                                   QStringLiteral("APPEAL"), QStringLiteral("CLOSED"), QStringLiteral("ARCHIVED")};
    std::vector<CaseStateSlice> out;
    for (const QString &status : order) {
        qint64 n = 0;
        for (const CountOf &c : summary.casesByStatus) {
            if (c.key == status)
                n += c.count;
        }
        if (n > 0)
            out.push_back({status, records::caseStatusLabel(status), n});
    }
    return out;
}

std::vector<DailyActivity> lastDays(const OverviewSummary &summary, int days)
{
    // Takes the last `days` entries in their stored order. A negative count gives an empty list,
    // and a count larger than the list returns it all. With 10 entries and days = 7, entries 3 to
    // 9 are returned.
    const size_t n = std::min<size_t>(summary.daily.size(), size_t(std::max(0, days)));
    return std::vector<DailyActivity>(summary.daily.end() - qsizetype(n), summary.daily.end());
}

QString activityDayLabel(const QString &date)
{
    // Text that is not a checked day is shown unchanged rather than being guessed at.
    if (!isDay(date))
        return date;
    const QTimeZone zone(core::kLegalTimeZone);
    // The time is anchored at noon in the legal time zone, so the calendar day cannot move when
    // the value is converted. The label is the day number, a space, and the short Turkish month
    // name.
    const QDateTime noon(QDate::fromString(date, Qt::ISODate), QTime(12, 0), zone);
    const QDate day = noon.toTimeZone(zone).date();
    return QString::number(day.day()) + u' ' + QLocale(QLocale::Turkish, QLocale::Turkey).monthName(day.month(), QLocale::ShortFormat);
}

// ---- checklist -----------------------------------------------------------------------------------

std::vector<SetupStep> setupSteps(const SetupInputs &in)
{
    // Steps come in a fixed order: bridge and UYAP (only when UYAP is enabled), then WhatsApp, SMS
    // and e-mail. An unknown input (nullopt) marks its step as not done and still being checked.
    const QString settings = QStringLiteral("/app/settings?tab=integrations");
    const QString bridge = QStringLiteral("/app/uyap-bridge");
    std::vector<SetupStep> steps;
    if (in.uyapEnabled) {
        steps.push_back({QStringLiteral("bridge"), QStringLiteral("Chrome / UYAP Bridge eklentisini kurun"),
                         in.bridgeActive.value_or(false), !in.bridgeActive.has_value(), bridge,
                         QStringLiteral("Eklentiyi kur"),
                         QStringLiteral("Norvak’nun UYAP’taki dosyalarınızı sizin oturumunuzla, güvenli biçimde okuyabilmesi için "
                                        "Chrome’a eklenen köprüdür. Şifreniz Norvak’ya iletilmez."),
                         QStringLiteral("Yaklaşık 3 dakika"),
                         {QStringLiteral("UYAP Bridge sayfasını açın ve “Chrome’a ekle” ile eklentiyi kurun."),
                          QStringLiteral("Sayfadaki eşleştirme kodunu oluşturun."),
                          QStringLiteral("Eklentiyi açıp kodu girin; bağlantı “Aktif” görünür.")}});
        steps.push_back({QStringLiteral("uyap"), QStringLiteral("UYAP’ı bağlayın ve dosyalarınızı aktarın"),
                         in.uyapImported.value_or(false), !in.uyapImported.has_value(), bridge,
                         QStringLiteral("UYAP aktarımını başlat"),
                         QStringLiteral("Müvekkil ve dava kayıtlarınız UYAP’tan otomatik gelir; yeni evrak ve duruşmalar müvekkil "
                                        "bilgilendirmesine dönüşür. Elle ekleme yalnız yedek yöntemdir."),
                         QStringLiteral("Yaklaşık 5–10 dakika"),
                         {QStringLiteral("E-imza veya mobil imza ile UYAP Avukat Portalı’na giriş yapın."),
                          QStringLiteral("Norvak eklentisinden aktarımı başlatın."),
                          QStringLiteral("Gelen müvekkil ve dava kayıtlarını inceleyip onaylayın.")}});
    }
    // WhatsApp counts as done when either the office account is configured or a phone is paired.
    // It is "checking" only while not done and at least one of the two is still unknown. For
    // example, configured=false with paired unknown gives not done and checking.
    const bool whatsappDone = in.whatsappConfigured.value_or(false) || in.whatsappPaired.value_or(false);
    steps.push_back({QStringLiteral("whatsapp"), QStringLiteral("WhatsApp’ı bağlayın"), whatsappDone,
                     !whatsappDone && (!in.whatsappConfigured.has_value() || !in.whatsappPaired.has_value()), settings,
                     QStringLiteral("WhatsApp’ı bağla"),
                     QStringLiteral("Onayladığınız bilgilendirmeler müvekkilinize en çok okunan kanaldan, WhatsApp’tan gider."),
                     QStringLiteral("Yaklaşık 5 dakika"),
                     {QStringLiteral("Ayarlar › Entegrasyonlar › WhatsApp bölümünü açın."),
                      QStringLiteral("Büro hesabınızı bağlayın veya telefonunuzu QR kod ile eşleştirin."),
                      QStringLiteral("“Test mesajı gönder” ile kendinize deneme mesajı gönderip bağlantıyı doğrulayın.")}});
    steps.push_back({QStringLiteral("sms"), QStringLiteral("SMS’i aktifleştirin"), in.smsConfigured.value_or(false),
                     !in.smsConfigured.has_value(), settings, QStringLiteral("SMS’i aktifleştir"),
                     QStringLiteral("WhatsApp kullanmayan müvekkillere bilgilendirmeler SMS ile ulaşır."),
                     QStringLiteral("Yaklaşık 3 dakika"),
                     {QStringLiteral("Ayarlar › Entegrasyonlar › SMS bölümünü açın."),
                      QStringLiteral("Norvak’nun sağladığı SMS hizmetini kullanın veya kendi SMS sağlayıcınızın bilgilerini girin."),
                      QStringLiteral("“Test mesajı gönder” ile kendi numaranıza deneme SMS’i gönderin.")}});
    steps.push_back({QStringLiteral("email"), QStringLiteral("E-posta ayarlarını kontrol edin"),
                     in.emailConfigured.value_or(false), !in.emailConfigured.has_value(), settings,
                     QStringLiteral("E-postayı kontrol et"),
                     QStringLiteral("Resmî bilgilendirmeler ve belgeler müvekkile e-postayla, büronuzun adıyla gider."),
                     QStringLiteral("Yaklaşık 2 dakika"),
                     {QStringLiteral("Ayarlar › Entegrasyonlar › E-posta bölümünü açın."),
                      QStringLiteral("Gönderen adını ve adresini kontrol edin."),
                      QStringLiteral("“Test e-postası gönder” ile kendinize deneme e-postası gönderin; gelen kutusuna düştüğünü "
                                     "doğrulayın.")}});
    return steps;
}

// A step still being checked blocks completion even if it reports done. An empty list would give 0
// of 0 and count as complete, although setupSteps always returns at least three steps.
ChecklistProgress checklistProgress(const std::vector<SetupStep> &steps)
{
    ChecklistProgress p;
    p.total = int(steps.size());
    for (const SetupStep &s : steps) {
        p.done += s.done ? 1 : 0;
        p.checking = p.checking || s.checking;
    }
    p.complete = p.done == p.total && !p.checking;
    return p;
}

bool checklistShown(const ChecklistProgress &progress, bool dismissed)
{
    // Dismissing hides the checklist only when it is complete or still checking. A dismissed
    // checklist that has settled with steps left open is shown again.
    return !(dismissed && (progress.complete || progress.checking));
}

// ---- case events ---------------------------------------------------------------------------------

CaseEvent readCaseEvent(const QJsonObject &raw)
{
    // Missing fields become empty strings. Ids go through text() so numeric and string ids look
    // the same, and snapshotHash is kept for decisionBody.
    CaseEvent e;
    e.id = text(raw.value(QLatin1String("id")));
    e.caseId = text(raw.value(QLatin1String("caseId")));
    e.sourceType = raw.value(QLatin1String("sourceType")).toString();
    e.sourceId = text(raw.value(QLatin1String("sourceId")));
    e.sourceTitle = raw.value(QLatin1String("sourceTitle")).toString();
    e.sourceLabel = raw.value(QLatin1String("sourceLabel")).toString();
    e.occurredAt = raw.value(QLatin1String("occurredAt")).toString();
    e.state = raw.value(QLatin1String("state")).toString();
    e.risk = raw.value(QLatin1String("risk")).toString();
    e.snapshotHash = raw.value(QLatin1String("snapshotHash")).toString();
    const QJsonObject c = raw.value(QLatin1String("classification")).toObject();
    for (const QJsonValue &k : c.value(QLatin1String("kinds")).toArray())
        e.kinds << k.toString();
    e.suggestedTitle = c.value(QLatin1String("suggestedTitle")).toString();
    for (const QJsonValue &v : c.value(QLatin1String("evidence")).toArray()) {
        const QJsonObject o = v.toObject();
        e.evidence.push_back({o.value(QLatin1String("kind")).toString(), o.value(QLatin1String("rule")).toString(),
                              o.value(QLatin1String("match")).toString()});
    }
    for (const QJsonValue &r : c.value(QLatin1String("reasons")).toArray())
        e.reasons << r.toString();
    e.decidedAt = raw.value(QLatin1String("decidedAt")).toString();
    e.decidedByUserId = text(raw.value(QLatin1String("decidedByUserId")));
    e.decisionNote = raw.value(QLatin1String("decisionNote")).toString();
    e.taskId = text(raw.value(QLatin1String("taskId")));
    return e;
}

QString eventKindLabel(const QString &kind)
{
    // An unknown kind is shown as its raw code, not dropped.
    static const QMap<QString, QString> labels{{"NEW_DOCUMENT", "Yeni evrak"},
                                               {"NOTIFICATION", "Tebligat"},
                                               {"FINALITY", "Kesinleşme ifadesi"},
                                               {"DECISION", "Karar"},
                                               {"HEARING", "Duruşma"},
                                               {"SEIZURE", "Haciz"},
                                               {"NOTICE_89_1", "89/1 ihbarnamesi"},
                                               {"NOTICE_89_2", "89/2 ihbarnamesi"},
                                               {"NOTICE_89_3", "89/3 ihbarnamesi"},
                                               {"NEEDS_REVIEW", "İnceleme gerekli"}};
    return labels.value(kind, kind);
}

QString eventRiskLabel(const QString &risk)
{
    // As with the other label maps, an unknown code is returned unchanged.
    static const QMap<QString, QString> labels{{"LOW", "Düşük öncelik"},
                                               {"MEDIUM", "Orta öncelik"},
                                               {"HIGH", "Yüksek öncelik"},
                                               {"BLOCKED", "Kaynak incelemesi gerekli"}};
    return labels.value(risk, risk);
}

QString eventStateLabel(const QString &state)
{
    static const QMap<QString, QString> labels{{"PENDING", "Onay bekliyor"},
                                               {"TASK_CREATED", "Görev oluşturuldu"},
                                               {"RECORDED", "Kaydedildi"},
                                               {"DISMISSED", "İşlem gerekmedi"},
                                               {"SUPERSEDED", "Güncellendi"}};
    return labels.value(state, state);
}

QString eventSourceLabel(const QString &sourceLabel)
{
    // Only UYAP and UPLOAD are translated. Any other source label passes through as it is,
    // including empty.
    if (sourceLabel == QLatin1String("UYAP"))
        return QStringLiteral("UYAP");
    if (sourceLabel == QLatin1String("UPLOAD"))
        return QStringLiteral("Yüklenen evrak");
    return sourceLabel;
}

// Joins the kind labels with " · " and adds the source last. For example, kinds [HEARING] with
// source UPLOAD give "Duruşma · Yüklenen evrak". No kinds and no source give an empty detail.
QString eventDetail(const CaseEvent &event)
{
    QStringList kinds;
    for (const QString &k : event.kinds)
        kinds << eventKindLabel(k);
    QString detail = kinds.join(QStringLiteral(" · "));
    const QString source = eventSourceLabel(event.sourceLabel);
    if (!source.isEmpty())
        detail += (detail.isEmpty() ? QString() : QStringLiteral(" · ")) + source;
    return detail;
}

// DOCUMENT sources open the document review page. Every other source type, including an empty one,
// opens the hearing page. An id that fails safeId, or a path that isRecordLink rejects, gives no
// link.
QString eventSourcePath(const CaseEvent &event)
{
    const QString id = safeId(event.sourceId);
    if (id.isEmpty())
        return {};
    const QString path = event.sourceType == QLatin1String("DOCUMENT") ? QStringLiteral("/app/documents/%1/review").arg(id)
                                                                        : QStringLiteral("/app/hearings/%1").arg(id);
    return linkOrNothing(path);
}

// The task itself is not addressed. The link goes to the event's case page, and only when a task
// exists and the case id is well formed.
QString eventTaskPath(const CaseEvent &event)
{
    const QString caseId = safeId(event.caseId);
    if (event.taskId.isEmpty() || caseId.isEmpty())
        return {};
    return linkOrNothing(QStringLiteral("/app/cases/%1").arg(caseId));
}

QString decisionLabel(const QString &decision)
{
    if (decision == kDecisionCreateTask)
        return QStringLiteral("İnceleme görevi oluştur");
    if (decision == kDecisionRecord)
        return QStringLiteral("Zaman çizelgesine kaydet");
    if (decision == kDecisionDismiss)
        return QStringLiteral("İşlem gerekmiyor");
    return decision;
}

// Returns the first problem found as a user-facing message; an empty result means the input is
// valid. The order of checks decides which message appears: decision first, then the task title
// and due date (task decisions only), then the note length that every decision needs.
QString decisionProblem(const EventDecisionInput &input)
{
    if (input.decision != kDecisionCreateTask && input.decision != kDecisionRecord && input.decision != kDecisionDismiss)
        return QStringLiteral("İnceleme kararını seçin.");
    if (input.decision == kDecisionCreateTask) {
        if (input.title.trimmed().isEmpty())
            return QStringLiteral("Görev başlığı zorunludur.");
        // The length is measured after trimming, in QString units, which is the same trimmed text
        // decisionBody sends.
        if (input.title.trimmed().size() > kTaskTitleMax)
            return QStringLiteral("Görev başlığı en fazla %1 karakter olabilir.").arg(kTaskTitleMax);
        // The due date is optional, but any text that is entered must parse as an Istanbul-time
        // input value.
        if (!input.dueInput.trimmed().isEmpty() && !core::fromIstanbulInputValue(input.dueInput.trimmed()))
            return QStringLiteral("Görev tarihi Türkiye saatiyle okunamadı.");
    }
    const QString note = input.note.trimmed();
    if (note.size() < kDecisionReasonMin)
        return QStringLiteral("İnceleme gerekçesi en az %1 karakter olmalıdır.").arg(kDecisionReasonMin);
    if (note.size() > kDecisionReasonMax)
        return QStringLiteral("İnceleme gerekçesi en fazla %1 karakter olabilir.").arg(kDecisionReasonMax);
    return {};
}

// Runs decisionProblem again, so a body is never built from input the form would reject. The body
// carries the snapshot hash that was read with the event.
std::optional<QJsonObject> decisionBody(const CaseEvent &event, const EventDecisionInput &input)
{
    if (!decisionProblem(input).isEmpty())
        return std::nullopt;
    QJsonObject body{{"expectedSnapshotHash", event.snapshotHash},
                     {"decision", input.decision},
                     {"note", input.note.trimmed()}};
    if (input.decision == kDecisionCreateTask) {
        body.insert(QStringLiteral("title"), input.title.trimmed());
        if (!input.dueInput.trimmed().isEmpty())
            body.insert(QStringLiteral("dueAt"), *core::fromIstanbulInputValue(input.dueInput.trimmed()));
    }
    return body;
}

// ---- activity history ----------------------------------------------------------------------------

HistoryEntry readHistoryEntry(const QJsonObject &raw)
{
    HistoryEntry e;
    e.id = text(raw.value(QLatin1String("id")));
    e.occurredAt = raw.value(QLatin1String("occurredAt")).toString();
    const QJsonValue actor = raw.value(QLatin1String("actorUserId"));
    // A null or absent actor is left empty so that historyActorLabel falls back to the system
    // label. A numeric id becomes text.
    e.actorUserId = actor.isNull() || actor.isUndefined() ? QString() : text(actor);
    e.actorName = raw.value(QLatin1String("actorName")).toString();
    e.action = raw.value(QLatin1String("action")).toString();
    e.title = raw.value(QLatin1String("title")).toString();
    e.entityType = raw.value(QLatin1String("entityType")).toString();
    e.entityId = text(raw.value(QLatin1String("entityId")));
    e.description = raw.value(QLatin1String("description")).toString();
    // Unchecked hrefs are dropped here, so the history screen only links to accepted record paths.
    e.href = linkOrNothing(raw.value(QLatin1String("href")).toString());
    return e;
}

QString historyActionLabel(const QString &action)
{
    static const QMap<QString, QString> labels{
        {"created", "Oluşturuldu"}, {"updated", "Değiştirildi"}, {"approved", "Onaylandı"}, {"rejected", "Reddedildi"}};
    // The "other" action and any unknown action share the same fallback label.
    return labels.value(action, QStringLiteral("Diğer"));
}

QString historyEntityLabel(const QString &entityType)
{
    // NOTIFICATION_EVENT and COMMUNICATION share one label. Unknown entity types fall back to a
    // generic record label.
    static const QMap<QString, QString> labels{{"CLIENT", "Müvekkil"},
                                               {"CASE", "Dava"},
                                               {"HEARING", "Duruşma"},
                                               {"DOCUMENT", "Belge"},
                                               {"NOTIFICATION_EVENT", "Bilgilendirme"},
                                               {"COMMUNICATION", "Bilgilendirme"},
                                               {"MEMBERSHIP", "Ekip üyesi"},
                                               {"MEMBER_ROLE", "Üye rolü"},
                                               {"MEMBER_CREDIT_LIMIT", "Kredi limiti"},
                                               {"APPROVED_TRANSLATION", "Onaylı çeviri"},
                                               {"PORTAL_GRANT", "Portal erişimi"}};
    return labels.value(entityType, QStringLiteral("Kayıt"));
}

QString historyActorLabel(const HistoryEntry &entry)
{
    // Prefers a non-blank name, then the user id with a "#" prefix, then the system label.
    if (!entry.actorName.trimmed().isEmpty())
        return entry.actorName.trimmed();
    if (!entry.actorUserId.isEmpty())
        return QStringLiteral("Kullanıcı #") + entry.actorUserId;
    return QStringLiteral("Sistem");
}

HistoryFilters readHistoryFilters(const QMap<QString, QString> &query)
{
    // Reads filters from page address parameters, keeping only values that pass their check. Any
    // value that fails leaves that field at the HistoryFilters default.
    static const QRegularExpression positive(QStringLiteral("^[1-9][0-9]*$"));
    static const QStringList actions{QStringLiteral("created"), QStringLiteral("updated"), QStringLiteral("approved"),
                                     QStringLiteral("rejected"), QStringLiteral("other")};
    HistoryFilters f;
    // Only positive decimal numbers without leading zeros are accepted. A page longer than four
    // digits is capped without calling toInt, which would fail on very large text. For example,
    // "99999" becomes kHistoryMaxPage.
    if (const QString page = query.value(QStringLiteral("page")); positive.match(page).hasMatch())
        f.page = page.size() > 4 ? kHistoryMaxPage : std::min(kHistoryMaxPage, page.toInt());
    // The actor id must first look like a positive number and then also pass safeId.
    if (const QString actor = query.value(QStringLiteral("actorUserId")); positive.match(actor).hasMatch())
        f.actorUserId = safeId(actor);
    if (const QString action = query.value(QStringLiteral("action")); actions.contains(action))
        f.action = action;
    if (const QString from = query.value(QStringLiteral("from")); isDay(from))
        f.from = from;
    if (const QString to = query.value(QStringLiteral("to")); isDay(to))
        f.to = to;
    return f;
}

// Builds the address that readHistoryFilters reads back. Page 1 and empty filters are left out, so
// the default view is just /app/history. Parameters are added in a fixed order and fully encoded.
QString historyPath(const HistoryFilters &f)
{
    QUrlQuery q;
    if (f.page > 1)
        q.addQueryItem(QStringLiteral("page"), QString::number(f.page));
    if (!f.actorUserId.isEmpty())
        q.addQueryItem(QStringLiteral("actorUserId"), f.actorUserId);
    if (!f.action.isEmpty())
        q.addQueryItem(QStringLiteral("action"), f.action);
    if (!f.from.isEmpty())
        q.addQueryItem(QStringLiteral("from"), f.from);
    if (!f.to.isEmpty())
        q.addQueryItem(QStringLiteral("to"), f.to);
    const QString query = q.toString(QUrl::FullyEncoded);
    return query.isEmpty() ? QStringLiteral("/app/history") : QStringLiteral("/app/history?") + query;
}

// Only a set from and to can be inverted. An open-ended range never is.
bool historyRangeInverted(const HistoryFilters &f)
{
    // Both are checked real days of the same shape, so the text order is the calendar order.
    return !f.from.isEmpty() && !f.to.isEmpty() && QDate::fromString(f.from, Qt::ISODate) > QDate::fromString(f.to, Qt::ISODate);
}

// Each day filter is widened to a whole day at the +03:00 offset: from becomes the day at
// 00:00:00.000, and to becomes the day at 23:59:59.999. This relies on isDay having fixed the day
// shape.
HistoryQuery historyQueryFor(const HistoryFilters &f, const QString &cursor)
{
    HistoryQuery q;
    q.page = f.page;
    q.actorUserId = f.actorUserId;
    q.action = f.action;
    if (!f.from.isEmpty())
        q.from = f.from + QStringLiteral("T00:00:00.000+03:00");
    if (!f.to.isEmpty())
        q.to = f.to + QStringLiteral("T23:59:59.999+03:00");
    q.cursor = cursor;
    return q;
}

// Text that cannot be parsed as an instant gives nullopt. The sorters treat that as 0, so such
// entries go to the end.
std::optional<qint64> instantMs(const QString &iso)
{
    const auto instant = core::parseInstant(iso);
    if (!instant)
        return std::nullopt;
    return instant->toMSecsSinceEpoch();
}

void sortNewestFirst(std::vector<HistoryEntry> &entries)
{
    // The sort is stable: newest first by parsed time. Entries with equal times are ordered by id
    // text in descending order, which compares characters rather than numbers, so "9" sorts before
    // "10".
    std::stable_sort(entries.begin(), entries.end(), [](const HistoryEntry &a, const HistoryEntry &b) {
        const qint64 ta = instantMs(a.occurredAt).value_or(0), tb = instantMs(b.occurredAt).value_or(0);
        if (ta != tb)
            return ta > tb;
        return a.id > b.id;
    });
}

// ---- action center rows --------------------------------------------------------------------------

QString actionRowTypeLabel(const QString &type)
{
    // Any unknown row type shows the same label as "other".
    static const QMap<QString, QString> labels{{"document", "Belge onayı"},   {"notification", "Bilgilendirme onayı"},
                                               {"translation", "Çeviri onayı"}, {"client", "Müvekkil kaydı"},
                                               {"case", "Dava kaydı"},         {"legal", "Dosya olayı"},
                                               {"other", "Diğer karar"}};
    return labels.value(type, QStringLiteral("Diğer karar"));
}

namespace {

// Builds one action-center row from a case event. The "event:" key prefix keeps keys from clashing
// with approval, creation and history rows.
ActionRow eventRow(const CaseEvent &e, bool pending)
{
    ActionRow r;
    r.key = QStringLiteral("event:") + e.id;
    r.kind = QStringLiteral("event");
    r.type = QStringLiteral("legal");
    r.typeLabel = actionRowTypeLabel(r.type);
    r.title = e.sourceTitle;
    r.detail = eventDetail(e);
    r.caseId = e.caseId;
    r.risk = e.risk;
    r.source = e.sourceLabel;
    if (pending) {
        r.status = eventRiskLabel(e.risk);
        // LOW maps to muted and MEDIUM to pending. HIGH, BLOCKED and any unknown risk all map to
        // failed.
        r.tone = e.risk == QLatin1String("LOW") ? QStringLiteral("muted")
                 : e.risk == QLatin1String("MEDIUM") ? QStringLiteral("pending")
                                                     : QStringLiteral("failed");
        r.occurredAt = e.occurredAt;
    } else {
        r.status = eventStateLabel(e.state);
        r.tone = QStringLiteral("muted");
        // Completed rows are placed by decision time when one is known, otherwise by when the
        // event occurred.
        r.occurredAt = e.decidedAt.isEmpty() ? e.occurredAt : e.decidedAt;
    }
    r.event = e;
    return r;
}

void sortRows(std::vector<ActionRow> &rows)
{
    // Same time order as sortNewestFirst, but ties are broken by key in ascending order, so row
    // order is stable across reloads.
    std::stable_sort(rows.begin(), rows.end(), [](const ActionRow &a, const ActionRow &b) {
        const qint64 ta = instantMs(a.occurredAt).value_or(0), tb = instantMs(b.occurredAt).value_or(0);
        if (ta != tb)
            return ta > tb;
        return a.key < b.key;
    });
}

} // namespace

// Merges pending case events, office approvals and creation requests into one list, newest first.
std::vector<ActionRow> pendingActionRows(const std::vector<CaseEvent> &events,
                                         const std::vector<notifications::OfficeApprovalItem> &approvals,
                                         const std::vector<notifications::CreationRequest> &creations)
{
    std::vector<ActionRow> rows;
    for (const CaseEvent &e : events)
        rows.push_back(eventRow(e, true));
    for (const auto &item : approvals) {
        ActionRow r;
        // The key includes the approval kind, because ids from different kinds can be equal.
        r.key = QStringLiteral("approval:%1:%2").arg(item.kind, item.id);
        r.kind = QStringLiteral("approval");
        // Kinds other than DOCUMENT, NOTIFICATION and APPROVED_TRANSLATION fall into "other".
        r.type = item.kind == QLatin1String("DOCUMENT")         ? QStringLiteral("document")
                 : item.kind == QLatin1String("NOTIFICATION")   ? QStringLiteral("notification")
                 : item.kind == QLatin1String("APPROVED_TRANSLATION") ? QStringLiteral("translation")
                                                                      : QStringLiteral("other");
        r.typeLabel = actionRowTypeLabel(r.type);
        r.title = item.title;
        r.status = QStringLiteral("Onay bekliyor");
        r.tone = QStringLiteral("pending");
        r.occurredAt = item.occurredAt;
        r.href = linkOrNothing(item.href);
        rows.push_back(std::move(r));
    }
    for (const auto &request : creations) {
        ActionRow r;
        r.key = QStringLiteral("creation:%1:%2").arg(request.kind, request.id);
        r.kind = QStringLiteral("creation");
        // Only the "clients" kind becomes a client row. Every other kind is shown as a case row.
        r.type = request.kind == QLatin1String("clients") ? QStringLiteral("client") : QStringLiteral("case");
        r.typeLabel = actionRowTypeLabel(r.type);
        r.title = request.title;
        r.status = QStringLiteral("Onay bekliyor");
        r.tone = QStringLiteral("pending");
        r.occurredAt = request.createdAt;
        // The request is kept on the row so that a decision made from it can refer back to the
        // original request.
        r.href = linkOrNothing(notifications::creationRequestPath(request));
        r.creation = request;
        rows.push_back(std::move(r));
    }
    sortRows(rows);
    return rows;
}

// Merges decided case events and history decisions into one list, newest first.
std::vector<ActionRow> completedActionRows(const std::vector<CaseEvent> &events, const std::vector<HistoryEntry> &decisions)
{
    std::vector<ActionRow> rows;
    for (const CaseEvent &e : events)
        rows.push_back(eventRow(e, false));
    for (const HistoryEntry &h : decisions) {
        ActionRow r;
        r.key = QStringLiteral("history:") + h.id;
        r.kind = QStringLiteral("history");
        // Unknown entity types become "other", which actionRowTypeLabel handles.
        static const QMap<QString, QString> types{{"DOCUMENT", "document"},
                                                  {"NOTIFICATION", "notification"},
                                                  {"APPROVED_TRANSLATION", "translation"},
                                                  {"CLIENT", "client"},
                                                  {"CASE", "case"}};
        r.type = types.value(h.entityType, QStringLiteral("other"));
        r.typeLabel = actionRowTypeLabel(r.type);
        r.title = h.title;
        if (!h.actorName.trimmed().isEmpty())
            r.detail = QStringLiteral("İşlemi yapan: ") + h.actorName.trimmed();
        // Only "rejected" counts as a rejection. Every other action is shown as approved with a
        // success tone.
        r.status = h.action == QLatin1String("rejected") ? QStringLiteral("Reddedildi") : QStringLiteral("Onaylandı");
        r.tone = h.action == QLatin1String("rejected") ? QStringLiteral("danger") : QStringLiteral("success");
        r.occurredAt = h.occurredAt;
        r.href = linkOrNothing(h.href);
        rows.push_back(std::move(r));
    }
    sortRows(rows);
    return rows;
}

} // namespace norvak::dashboard
