/*
 * Holds a client's notification preferences as raw JSON: a master switch per channel, per-topic
 * channel defaults, and overrides per topic and channel. It turns them into the set of channels an
 * operation would use. NotificationService reads and saves preferences through the API client and
 * keeps one shared request per client for kCacheMs; organization, session or scope events empty
 * that cache. ClientChannelSelection loads each chosen client's preferences through a loader, ORs
 * their resolved channels for one topic, and lets the user replace that result. Coroutines hold a
 * weak_ptr to m_alive, and in the selection a generation number, so they write no member once the
 * owner is gone and drop answers for a superseded input.
 */
#include "app/records/client_preferences.h"

#include "app/core/api/envelope.h"
#include "app/core/async/completion.h"
#include "app/core/format/labels.h"
#include "app/core/offices/office_events.h"
#include "app/core/session/session_events.h"
#include "app/records/workspace_service.h"

#include <QJsonArray>

namespace norvak::records {

namespace {

// Maps a channel to its field in the masters object. Anything other than EMAIL or SMS lands on
// whatsappEligible, including an unknown or empty channel.
QString masterKey(const QString &channel)
{
    if (channel == QLatin1String("EMAIL"))
        return QStringLiteral("emailEligible");
    if (channel == QLatin1String("SMS"))
        return QStringLiteral("smsEligible");
    return QStringLiteral("whatsappEligible");
}

// Builds the path from the id that checkId returns. When checkId gives nothing, this throws an
// ApiError of the Envelope kind, which the callers below meet inside their own ApiError catch.
QString preferencesPath(const QString &clientId)
{
    const auto id = checkId(clientId);
    if (!id)
        throw core::ApiError(core::FailureKind::Envelope, QStringLiteral("Müvekkil bulunamadı."));
    return QStringLiteral("/norvak/clients/%1/notification-preferences").arg(*id);
}

} // namespace

// Built once, on the first call. The vector order is the order the topics are shown in, and
// preferencesFromChoice writes a default for exactly these keys.
const std::vector<Topic> &notificationTopics()
{
    static const std::vector<Topic> topics{
        {QStringLiteral("CASE_CREATED"), QStringLiteral("Dava oluşturuldu")},
        {QStringLiteral("HEARING_SCHEDULED"), QStringLiteral("Duruşma planlandı")},
        {QStringLiteral("HEARING_CHANGED"), QStringLiteral("Duruşma değişti")},
        {QStringLiteral("DOCUMENT_READY"), QStringLiteral("Belge hazır")},
        {QStringLiteral("CASE_INFO_CHANGED"), QStringLiteral("Dava bilgisi değişti")},
    };
    return topics;
}

// An unknown channel reads as off.
bool ChannelSet::get(const QString &channel) const
{
    if (channel == QLatin1String("EMAIL"))
        return email;
    if (channel == QLatin1String("SMS"))
        return sms;
    return channel == QLatin1String("WHATSAPP") && whatsapp;
}

// An unknown channel leaves the set unchanged.
void ChannelSet::set(const QString &channel, bool on)
{
    if (channel == QLatin1String("EMAIL"))
        email = on;
    else if (channel == QLatin1String("SMS"))
        sms = on;
    else if (channel == QLatin1String("WHATSAPP"))
        whatsapp = on;
}

QJsonObject ChannelSet::toJson() const
{
    return {{QStringLiteral("EMAIL"), email}, {QStringLiteral("SMS"), sms}, {QStringLiteral("WHATSAPP"), whatsapp}};
}

// A missing or non-boolean key reads as off here, unlike the master switches, where missing means
// on.
ChannelSet ChannelSet::fromJson(const QJsonObject &o)
{
    return {o.value(QLatin1String("EMAIL")).toBool(), o.value(QLatin1String("SMS")).toBool(),
            o.value(QLatin1String("WHATSAPP")).toBool()};
}

// toBool(true) makes a missing or non-boolean switch count as on, so an empty masters object
// reports every channel on.
bool ClientPreferences::master(const QString &channel) const
{
    return masters.value(masterKey(channel)).toBool(true);
}
void ClientPreferences::setMaster(const QString &channel, bool on)
{
    masters.insert(masterKey(channel), on);
}

// Only boolean switches are copied into masters; anything else stays absent and so reads as on
// through master(). Topic defaults and overrides are kept as the raw JSON the service sent.
ClientPreferences ClientPreferences::fromJson(const QJsonValue &value)
{
    const QJsonObject o = value.toObject();
    ClientPreferences p;
    p.clientId = idText(o.value(QLatin1String("clientId")));
    for (const QString &channel : core::kChannels) {
        const QJsonValue v = o.value(masterKey(channel));
        if (v.isBool())
            p.masters.insert(masterKey(channel), v.toBool());
    }
    p.topicDefaults = o.value(QLatin1String("topicDefaults")).toObject();
    p.overrides = o.value(QLatin1String("overrides")).toArray();
    // An eligibility entry without a selectable flag counts as selectable.
    for (const QJsonValue &e : o.value(QLatin1String("channelEligibility")).toArray()) {
        const QJsonObject eo = e.toObject();
        p.eligibility.push_back({eo.value(QLatin1String("channel")).toString(),
                                 eo.value(QLatin1String("selectable")).toBool(true),
                                 eo.value(QLatin1String("message")).toString()});
    }
    return p;
}

// Every channel's switch is written explicitly, so a switch that was absent on load is saved as
// true. clientId and the eligibility list are not sent.
QJsonObject ClientPreferences::toWriteBody() const
{
    QJsonObject body;
    for (const QString &channel : core::kChannels)
        body.insert(masterKey(channel), master(channel));
    body.insert(QStringLiteral("topicDefaults"), topicDefaults);
    body.insert(QStringLiteral("overrides"), overrides);
    return body;
}

// Returns the first entry for the channel, or nullptr when there is none. The pointer points into
// the eligibility vector and is good only while that vector is neither changed nor destroyed.
const ChannelEligibility *ClientPreferences::eligibilityOf(const QString &channel) const
{
    for (const ChannelEligibility &e : eligibility) {
        if (e.channel == channel)
            return &e;
    }
    return nullptr;
}

ClientPreferences defaultPreferences()
{
    return preferencesFromChoice({true, true, true});
}

// The masters and every topic default all get the same choice. Example: {email on, sms off,
// whatsapp off} gives emailEligible true and the other two false. Each topic default becomes
// {EMAIL: true, SMS: false, WHATSAPP: false}, and there are no overrides.
ClientPreferences preferencesFromChoice(const ChannelSet &choice)
{
    ClientPreferences p;
    for (const QString &channel : core::kChannels)
        p.setMaster(channel, choice.get(channel));
    for (const Topic &t : notificationTopics())
        p.topicDefaults.insert(t.key, choice.toJson());
    return p;
}

// A channel whose master switch is off stays off, whatever the topic says. With an empty topic,
// the master switch alone decides.
ChannelSet resolveTopicChannels(const ClientPreferences &prefs, const QString &topic)
{
    ChannelSet out;
    for (const QString &channel : core::kChannels) {
        bool on = prefs.master(channel);
        if (on && !topic.isEmpty()) {
            std::optional<bool> overridden;
            // The loop does not stop at a match, so when several overrides name the same topic and
            // channel, the last one wins.
            for (const QJsonValue &v : prefs.overrides) {
                const QJsonObject o = v.toObject();
                if (o.value(QLatin1String("topic")).toString() == topic &&
                    o.value(QLatin1String("channel")).toString() == channel)
                    overridden = o.value(QLatin1String("enabled")).toBool();
            }
            // Without an override, the topic default for the channel decides, and a missing topic
            // or channel counts as on. Example: master EMAIL on, default for HEARING_CHANGED
            // {EMAIL: false}, and one override {HEARING_CHANGED, EMAIL, true} give email on.
            on = overridden ? *overridden : prefs.topicDefaults.value(topic).toObject().value(channel).toBool(true);
        }
        out.set(channel, on);
    }
    return out;
}

// Unlike resolveTopicChannels, this ignores the master switches, so a topic can read as enabled
// while every master is off. It returns true at the first channel found on.
bool topicEnabled(const ClientPreferences &prefs, const QString &topic)
{
    for (const QString &channel : core::kChannels) {
        std::optional<bool> overridden;
        for (const QJsonValue &v : prefs.overrides) {
            const QJsonObject o = v.toObject();
            if (o.value(QLatin1String("topic")).toString() == topic &&
                o.value(QLatin1String("channel")).toString() == channel)
                overridden = o.value(QLatin1String("enabled")).toBool();
        }
        if (overridden ? *overridden : prefs.topicDefaults.value(topic).toObject().value(channel).toBool(true))
            return true;
    }
    return false;
}

void setTopicEnabled(ClientPreferences &prefs, const QString &topic, bool on)
{
    // Writes the same value for all three channels, then drops every override of the topic
    // whatever its channel, so topicEnabled afterwards returns exactly on.
    prefs.topicDefaults.insert(topic, ChannelSet{on, on, on}.toJson());
    QJsonArray kept;
    for (const QJsonValue &v : prefs.overrides) {
        if (v.toObject().value(QLatin1String("topic")).toString() != topic)
            kept.append(v);
    }
    prefs.overrides = kept;
}

// ---- service ----------------------------------------------------------------------------------

struct NotificationService::Entry {
    // The time the request started, not when it answered; the cache age counts from here.
    qint64 startedAt = 0;
    // Shared, so every caller for the same client awaits one request and gets the same value or
    // the same error.
    core::SharedOutcome<ClientPreferences> outcome;
};

NotificationService::NotificationService(core::ApiClient &api, core::Timers &timers, core::EventBus &bus)
    : m_api(api), m_timers(timers)
{
    // Emptied with the query cache: another user or office must never see these.
    m_subscriptions.push_back(
        bus.subscribe<core::OrganizationChanged>([this](const core::OrganizationChanged &) { clearCache(); }));
    m_subscriptions.push_back(
        bus.subscribe<core::SessionCleared>([this](const core::SessionCleared &) { clearCache(); }));
    m_subscriptions.push_back(
        bus.subscribe<core::SessionScopeChanged>([this](const core::SessionScopeChanged &) { clearCache(); }));
}

QCoro::Task<ClientPreferences> NotificationService::clientPreferences(QString clientId)
{
    // The ApiClient reference is bound to a local, so the code after the co_await reads no member
    // of the service.
    core::ApiClient &api = m_api;
    try {
        const QString path = preferencesPath(clientId);
        const QJsonObject envelope = co_await api.apiGet(path);
        co_return ClientPreferences::fromJson(core::unwrapEnvelope(envelope));
    } catch (core::ApiError &error) {
        error.setUserMessage(api.messageForError(error, QStringLiteral("Müvekkil bildirim servisine ulaşılamadı.")));
        throw;
    }
}

QCoro::Task<ClientPreferences> NotificationService::clientPreferencesCached(QString clientId)
{
    // The cache key is idText of the id, and the fetch below uses that same key as the client id.
    const QString key = idText(QJsonValue(clientId));
    const qint64 now = m_timers.nowMs();
    auto it = m_cache.find(key);
    // A new request starts when there is no entry or the entry is kCacheMs (60000 ms) old, whether
    // or not it finished. An entry started at 10000 is reused at 69999 and replaced at 70000.
    if (it == m_cache.end() || now - it->second->startedAt >= kCacheMs) {
        auto entry = std::make_shared<Entry>();
        entry->startedAt = now;
        entry->outcome = core::SharedOutcome<ClientPreferences>::start(clientPreferences(key));
        m_cache[key] = entry;
        it = m_cache.find(key);
    }
    // Held as its own shared_ptr, so the entry stays alive while it is awaited, even if clearCache
    // or storeCached replaces it in the map.
    const std::shared_ptr<Entry> entry = it->second;
    const std::weak_ptr<bool> alive = m_alive;
    try {
        const ClientPreferences value = co_await entry->outcome.wait();
        co_return value;
    } catch (...) {
        // Only this request's own entry goes; a newer one stays.
        if (alive.expired())
            throw;
        // Reached only while the service exists. The pointer comparison erases nothing after
        // clearCache, and it leaves alone an entry that a later call or storeCached put in its
        // place.
        if (auto again = m_cache.find(key); again != m_cache.end() && again->second == entry)
            m_cache.erase(again);
        throw;
    }
}

QCoro::Task<ClientPreferences> NotificationService::updateClientPreferences(QString clientId, ClientPreferences prefs)
{
    const std::weak_ptr<bool> alive = m_alive;
    core::ApiClient &api = m_api;
    try {
        const QString path = preferencesPath(clientId);
        const QJsonObject envelope = co_await api.apiPut(path, prefs.toWriteBody());
        const ClientPreferences saved = ClientPreferences::fromJson(core::unwrapEnvelope(envelope));
        // The saved answer replaces the cached entry, so clientPreferencesCached returns it for
        // the next kCacheMs. This is skipped once the service no longer exists.
        if (!alive.expired())
            storeCached(clientId, saved);
        co_return saved;
    } catch (core::ApiError &error) {
        error.setUserMessage(api.messageForError(error, QStringLiteral("Bildirim tercihleri kaydedilemedi.")));
        throw;
    }
}

void NotificationService::storeCached(const QString &clientId, const ClientPreferences &prefs)
{
    auto entry = std::make_shared<Entry>();
    entry->startedAt = m_timers.nowMs();
    // A coroutine that finishes at once wraps the value, so the entry has the same shape as a
    // fetched one. Any existing entry for the client is replaced, even one still running, and the
    // age restarts from now.
    entry->outcome = core::SharedOutcome<ClientPreferences>::start(
        [](ClientPreferences value) -> QCoro::Task<ClientPreferences> { co_return value; }(prefs));
    m_cache[idText(QJsonValue(clientId))] = entry;
}

void NotificationService::clearCache()
{
    // Running requests are not cancelled. Their waiters keep their entries through shared_ptr, and
    // on failure the identity check finds nothing left to erase.
    m_cache.clear();
}

// ---- channel choice for an operation ------------------------------------------------------------

ClientChannelSelection::ClientChannelSelection(Loader loader, std::function<void()> changed)
    : m_loader(std::move(loader)), m_changed(std::move(changed))
{
}

ClientChannelSelection::~ClientChannelSelection() = default;

void ClientChannelSelection::setInput(QStringList clientIds, QString topic)
{
    // Ids are trimmed, empty ones dropped and duplicates removed, then the list is sorted. So ["
    // b", "a", "b"] becomes [a, b], and neither reordering nor whitespace counts as a new input.
    QStringList ids;
    for (const QString &id : clientIds) {
        const QString t = id.trimmed();
        if (!t.isEmpty() && !ids.contains(t))
            ids << t;
    }
    ids.sort();
    // The same ids and topic return early once they are loaded, loading or failed, or when the
    // list is empty. Any other repeat of the same input loads again.
    if (ids == m_ids && topic == m_topic && (m_hasLoaded || loading() || m_failed || ids.isEmpty()))
        return;
    m_ids = ids;
    m_topic = topic;
    // A new input discards the user's change and the previous result.
    m_override.reset();
    m_hasLoaded = false;
    m_failed = false;
    m_loaded = {};
    // Any load still running for the previous input sees a different generation and drops its
    // answer.
    ++m_generation;
    if (m_ids.isEmpty()) {
        m_hasLoaded = true; // nothing to load: all off
    } else {
        // The returned task is not awaited here; load reports through the state fields and
        // m_changed.
        load(m_generation, m_ids, m_topic);
    }
    if (m_changed)
        m_changed();
}

void ClientChannelSelection::retry()
{
    // Keeps the ids, the topic and the user's override; only the load is repeated, under a new
    // generation.
    m_failed = false;
    m_hasLoaded = false;
    ++m_generation;
    if (!m_ids.isEmpty())
        load(m_generation, m_ids, m_topic);
    if (m_changed)
        m_changed();
}

QCoro::Task<> ClientChannelSelection::load(quint64 generation, QStringList ids, QString topic)
{
    const std::weak_ptr<bool> alive = m_alive;
    // A copy, so the requests below do not read m_loader after a suspension.
    Loader loader = m_loader;
    std::vector<core::SharedOutcome<ClientPreferences>> running;
    for (const QString &id : ids)
        running.push_back(core::SharedOutcome<ClientPreferences>::start(loader(id)));
    ChannelSet merged;
    bool failed = false;
    for (const auto &r : running) {
        try {
            const ClientPreferences prefs = co_await r.wait();
            const ChannelSet one = resolveTopicChannels(prefs, topic);
            // A channel ends up on when at least one client receives the topic on it. Client A
            // with only email and client B with only SMS give email and SMS on, WhatsApp off.
            merged.email = merged.email || one.email;
            merged.sms = merged.sms || one.sms;
            merged.whatsapp = merged.whatsapp || one.whatsapp;
        } catch (...) {
            // One failed client marks the whole load as failed; the other clients' results are
            // still awaited.
            failed = true;
        }
    }
    // alive is checked first, so m_generation is never read after the selection is destroyed.
    if (alive.expired() || generation != m_generation)
        co_return; // an answer for an earlier client set or topic
    m_failed = failed;
    m_hasLoaded = !failed;
    // On failure the loaded value is all off and partial results are dropped. blocksSubmit stays
    // true until a retry or a new input succeeds.
    m_loaded = failed ? ChannelSet{} : merged;
    if (m_changed)
        m_changed();
}

void ClientChannelSelection::setChannel(const QString &channel, bool on)
{
    // Starts from the current value. The first change copies the loaded set, and later changes
    // build on the override, which lasts until setInput.
    ChannelSet v = value();
    v.set(channel, on);
    m_override = v;
    if (m_changed)
        m_changed();
}

ChannelSet ClientChannelSelection::value() const
{
    return m_override ? *m_override : m_loaded;
}

std::optional<ChannelSet> ClientChannelSelection::overrideValue() const
{
    // An override equal to the loaded value counts as no change: turning SMS off and on again
    // gives nullopt.
    if (m_override && *m_override != m_loaded)
        return m_override;
    return std::nullopt;
}

bool ClientChannelSelection::loading() const
{
    // False for an empty list, so an empty selection never blocks submit.
    return !m_ids.isEmpty() && !m_hasLoaded && !m_failed;
}

} // namespace norvak::records
