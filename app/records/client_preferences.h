#pragma once
// Client notification preferences: the per-channel master switches, per-topic defaults and
// overrides, how they resolve into channels for one operation, the preferences service with its
// 60-second cache, and the channel choice for an operation on several clients.
#include "app/core/api/api_client.h"
#include "app/core/store/event_bus.h"
#include "app/core/timers.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <functional>
#include <map>
#include <memory>

namespace norvak::records {

// The topics in the order they are shown, with their labels.
struct Topic {
    QString key;
    QString label;
};
const std::vector<Topic> &notificationTopics();

// On/off per channel (EMAIL, SMS, WHATSAPP).
struct ChannelSet {
    bool email = false;
    bool sms = false;
    bool whatsapp = false;
    bool get(const QString &channel) const;
    void set(const QString &channel, bool on);
    bool any() const { return email || sms || whatsapp; }
    QJsonObject toJson() const; // {EMAIL, SMS, WHATSAPP}
    static ChannelSet fromJson(const QJsonObject &o);
    bool operator==(const ChannelSet &) const = default;
};

struct ChannelEligibility {
    QString channel;
    bool selectable = true;
    QString message;
};

struct ClientPreferences {
    QString clientId;
    // Missing switches count as on.
    QJsonObject masters;       // emailEligible, smsEligible, whatsappEligible
    QJsonObject topicDefaults; // topic -> {EMAIL, SMS, WHATSAPP}
    QJsonArray overrides;      // {topic, channel, enabled}
    std::vector<ChannelEligibility> eligibility;

    bool master(const QString &channel) const;
    void setMaster(const QString &channel, bool on);
    static ClientPreferences fromJson(const QJsonValue &value);
    // Exactly the fields the service takes on save.
    QJsonObject toWriteBody() const;
    const ChannelEligibility *eligibilityOf(const QString &channel) const;
};

// All switches on, every topic default on, no overrides.
ClientPreferences defaultPreferences();
// The preferences a plain channel choice stands for.
ClientPreferences preferencesFromChoice(const ChannelSet &choice);
// The channels one client receives a topic on (without a topic only the master switches count).
ChannelSet resolveTopicChannels(const ClientPreferences &prefs, const QString &topic = {});
// Whether a topic is on for at least one channel (override first, then default, missing on).
bool topicEnabled(const ClientPreferences &prefs, const QString &topic);
// Sets a topic's default for all channels and drops its overrides.
void setTopicEnabled(ClientPreferences &prefs, const QString &topic, bool on);

class NotificationService {
public:
    static constexpr qint64 kCacheMs = 60000;

    NotificationService(core::ApiClient &api, core::Timers &timers, core::EventBus &bus);

    QCoro::Task<ClientPreferences> clientPreferences(QString clientId);
    // Shared per client for 60 s from the start of the request; a failure forgets only itself.
    QCoro::Task<ClientPreferences> clientPreferencesCached(QString clientId);
    QCoro::Task<ClientPreferences> updateClientPreferences(QString clientId, ClientPreferences prefs);
    // Keeps a value as the client's cached preferences (after a client save that carried a choice).
    void storeCached(const QString &clientId, const ClientPreferences &prefs);
    void clearCache();
    int cachedCount() const { return int(m_cache.size()); }

private:
    struct Entry;
    core::ApiClient &m_api;
    core::Timers &m_timers;
    std::map<QString, std::shared_ptr<Entry>> m_cache;
    std::vector<core::Subscription> m_subscriptions;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The channel choice of an operation on several clients for one topic.
class ClientChannelSelection {
public:
    using Loader = std::function<QCoro::Task<ClientPreferences>(QString clientId)>;

    ClientChannelSelection(Loader loader, std::function<void()> changed);
    ~ClientChannelSelection();

    // A new client set or topic: drops the user's change and loads the clients' preferences.
    void setInput(QStringList clientIds, QString topic);
    void retry();
    void setChannel(const QString &channel, bool on);

    ChannelSet value() const; // the override, else the loaded value
    ChannelSet loadedValue() const { return m_loaded; }
    // Only a change that differs from the loaded value is sent with the operation.
    std::optional<ChannelSet> overrideValue() const;
    bool loading() const;
    bool failed() const { return m_failed; }
    // Submit waits while the choice loads or its load failed.
    bool blocksSubmit() const { return loading() || m_failed; }
    const QStringList &clientIds() const { return m_ids; }

private:
    QCoro::Task<> load(quint64 generation, QStringList ids, QString topic);

    Loader m_loader;
    std::function<void()> m_changed;
    QStringList m_ids;
    QString m_topic;
    ChannelSet m_loaded;
    bool m_hasLoaded = false;
    bool m_failed = false;
    std::optional<ChannelSet> m_override;
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

inline const QString kPreferencesLoadFailed =
    QStringLiteral("Müvekkil bildirim tercihleri yüklenemedi. Yeniden deneyin.");

} // namespace norvak::records
