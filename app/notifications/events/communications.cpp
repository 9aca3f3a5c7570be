/*
 * Builds the query string for the communications list and wraps the service calls for
 * communications and for the AI writing style. Each service method sets up a path and options and
 * goes through call(). call() picks the HTTP verb, throws when the envelope's success flag is
 * false, and replaces the user message of any ApiError with text derived from that request's
 * fallback. The methods then read "data" from the envelope, and communicationsPage also reads
 * paging from "meta". The fixed tone presets are what AiStyle::from uses to reject unknown preset
 * keys.
 */
#include "app/notifications/events/communications.h"

#include "app/notifications/events/event_requests.h"
#include "app/notifications/events/event_service.h"

#include <QRegularExpression>

namespace norvak::notifications {

// Only filled fields are sent. Text fields are trimmed, and blank ones are left out.
QUrlQuery communicationsQuery(const CommunicationsQuery &q)
{
    QUrlQuery out;
    // Each value is percent-encoded as UTF-8 before it is added.
    auto add = [&out](const QString &name, const QString &value) {
        out.addQueryItem(name, QString::fromUtf8(QUrl::toPercentEncoding(value)));
    };
    if (q.page > 0)
        add(QStringLiteral("page"), QString::number(q.page));
    // A limit of 250 is sent as 100. Zero or a negative value sends no limit.
    if (q.limit > 0)
        add(QStringLiteral("limit"), QString::number(std::min(q.limit, 100)));
    if (!q.search.trimmed().isEmpty())
        add(QStringLiteral("search"), q.search.trimmed());
    if (!q.status.trimmed().isEmpty())
        add(QStringLiteral("status"), q.status.trimmed());
    // statusIn keeps only entries made of uppercase letters and underscores, without trimming, and
    // drops repeats in their first order. {"SENT","sent","SENT","FAILED"} becomes "SENT,FAILED".
    static const QRegularExpression statusForm(QStringLiteral("^[A-Z_]+$"));
    QStringList statuses;
    for (const QString &s : q.statusIn)
        if (statusForm.match(s).hasMatch() && !statuses.contains(s))
            statuses << s;
    if (!statuses.isEmpty())
        add(QStringLiteral("statusIn"), statuses.join(u','));
    if (!q.channel.trimmed().isEmpty())
        add(QStringLiteral("channel"), q.channel.trimmed());
    // The id is sent only when checkId yields a value.
    if (const auto id = checkId(q.clientId, QStringLiteral("Müvekkil")))
        add(QStringLiteral("clientId"), *id);
    if (const auto id = checkId(q.caseId, QStringLiteral("Dava")))
        add(QStringLiteral("caseId"), *id);
    if (!q.createdFrom.trimmed().isEmpty())
        add(QStringLiteral("createdFrom"), q.createdFrom.trimmed());
    if (!q.createdTo.trimmed().isEmpty())
        add(QStringLiteral("createdTo"), q.createdTo.trimmed());
    // Only these two failure states pass; any other value is dropped.
    if (q.failureState == QLatin1String("ACTION_REQUIRED") || q.failureState == QLatin1String("RETRYING"))
        add(QStringLiteral("failureState"), q.failureState);
    if (q.dismissedOnly)
        add(QStringLiteral("dismissedOnly"), QStringLiteral("true"));
    return out;
}

const std::vector<TonePreset> &tonePresets()
{
    // Built once, on first call, and shared by every caller.
    static const std::vector<TonePreset> presets = {
        {QStringLiteral("FORMAL"), QStringLiteral("Resmi"),
         QStringLiteral("\"Sayın\" hitabı, mesafeli ve kurumsal dil.")},
        {QStringLiteral("BALANCED"), QStringLiteral("Dengeli"),
         QStringLiteral("Ölçülü, güven veren, ne soğuk ne laubali.")},
        {QStringLiteral("FRIENDLY"), QStringLiteral("Samimi"),
         QStringLiteral("Sıcak, kısa ve rahat cümleler; mesleki saygı korunur.")},
    };
    return presets;
}

AiStyle AiStyle::from(const QJsonObject &data)
{
    AiStyle style;
    const QString preset = data.value(QLatin1String("tonePreset")).toString();
    // An unknown or missing preset leaves tonePreset at its default. customInstruction is copied
    // as it stands, untrimmed.
    for (const TonePreset &p : tonePresets())
        if (p.key == preset)
            style.tonePreset = preset;
    style.customInstruction = data.value(QLatin1String("customInstruction")).toString();
    return style;
}

bool AiStyle::sameAs(const AiStyle &other) const
{
    // The preset must match exactly, while instructions are compared trimmed, so "kısa " equals
    // "kısa".
    return tonePreset == other.tonePreset && customInstruction.trimmed() == other.customInstruction.trimmed();
}

QCoro::Task<QJsonObject> CommunicationService::call(QByteArray method, QString path, QJsonValue body,
                                                    core::RequestOptions options, QString fallback)
{
    core::ApiClient &api = m_api;
    try {
        QJsonObject envelope;
        // Every method other than GET and PUT is sent as POST.
        if (method == "GET")
            envelope = co_await api.apiGet(path, options);
        else if (method == "PUT")
            envelope = co_await api.apiPut(path, body, options);
        else
            envelope = co_await api.apiPost(path, body, options);
        // A reply with success false becomes an ApiError carrying the server's message, or
        // kNotificationRequestFailed when that message is empty.
        if (!envelope.value(QLatin1String("success")).toBool()) {
            const QString message = envelope.value(QLatin1String("message")).toString();
            throw core::ApiError::fromEnvelope(envelope, message.isEmpty() ? kNotificationRequestFailed : message);
        }
        co_return envelope;
    } catch (const core::ApiError &error) {
        core::ApiError failed = error;
        failed.setUserMessage(notificationErrorMessage(error, fallback, api.texts()));
        throw failed;
    }
}

QCoro::Task<CommunicationsPage> CommunicationService::communicationsPage(CommunicationsQuery query)
{
    core::RequestOptions options;
    options.query = communicationsQuery(query);
    const QJsonObject envelope = co_await call("GET", QStringLiteral("/norvak/communications"), {}, options,
                                               QStringLiteral("Bildirimler yüklenemedi."));
    const QJsonValue data = envelope.value(QLatin1String("data"));
    CommunicationsPage page;
    // A bare list is one page.
    page.items = data.isArray() ? data.toArray() : data.toObject().value(QLatin1String("items")).toArray();
    const QJsonObject meta = envelope.value(QLatin1String("meta")).toObject();
    // Without a meta total, the count of items on this page stands in as the total.
    page.total = meta.contains(QLatin1String("total")) ? qint64(meta.value(QLatin1String("total")).toDouble())
                                                       : page.items.size();
    // page and totalPages default to 1 when meta lacks them.
    page.page = meta.value(QLatin1String("page")).toInt(1);
    page.totalPages = meta.value(QLatin1String("totalPages")).toInt(1);
    // Without hasNextPage in meta, page 2 of 3 gives true and page 3 of 3 gives false.
    page.hasNextPage = meta.contains(QLatin1String("hasNextPage")) ? meta.value(QLatin1String("hasNextPage")).toBool()
                                                                   : page.page < page.totalPages;
    co_return page;
}

QCoro::Task<QJsonObject> CommunicationService::communication(QString id)
{
    const QString path = QStringLiteral("/norvak/communications/") + requireId(id, QStringLiteral("Bildirim kaydı"));
    const QJsonObject envelope = co_await call("GET", path, {}, {}, QStringLiteral("Bildirim kaydı yüklenemedi."));
    co_return envelope.value(QLatin1String("data")).toObject();
}

QCoro::Task<QJsonObject> CommunicationService::communicationForEvent(QString eventId)
{
    const QString path = QStringLiteral("/norvak/communications/") + requireId(eventId, QStringLiteral("Bildirim"));
    core::RequestOptions options;
    // Same path as communication(), but by=event makes the server read the id as an event id.
    options.query.addQueryItem(QStringLiteral("by"), QStringLiteral("event"));
    const QJsonObject envelope = co_await call("GET", path, {}, options, QStringLiteral("Bildirim kaydı yüklenemedi."));
    co_return envelope.value(QLatin1String("data")).toObject();
}

QCoro::Task<AiStyle> CommunicationService::aiStyle()
{
    const QJsonObject envelope = co_await call("GET", QStringLiteral("/norvak/settings/ai-style"), {}, {},
                                               QStringLiteral("Yazım tarzı yüklenemedi."));
    co_return AiStyle::from(envelope.value(QLatin1String("data")).toObject());
}

QCoro::Task<AiStyle> CommunicationService::updateAiStyle(AiStyle style)
{
    QJsonObject body;
    // An empty preset is left out of the body.
    if (!style.tonePreset.isEmpty())
        body.insert(QStringLiteral("tonePreset"), style.tonePreset);
    const QString instruction = style.customInstruction.trimmed();
    // A blank instruction is sent as JSON null rather than as an empty string.
    body.insert(QStringLiteral("customInstruction"),
                instruction.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(instruction));
    const QJsonObject envelope = co_await call("PUT", QStringLiteral("/norvak/settings/ai-style"), body, {},
                                               QStringLiteral("Yazım tarzı kaydedilemedi."));
    co_return AiStyle::from(envelope.value(QLatin1String("data")).toObject());
}

QCoro::Task<QJsonObject> CommunicationService::testAiStyle(QJsonObject input)
{
    core::RequestOptions options;
    // Allows 150 seconds for the sample text to be prepared.
    options.timeoutMs = 150000;
    const QJsonObject envelope = co_await call("POST", QStringLiteral("/norvak/settings/ai-style/test"), input, options,
                                               QStringLiteral("Örnek metin hazırlanamadı."));
    co_return envelope.value(QLatin1String("data")).toObject();
}

} // namespace norvak::notifications
