/*
 * Sends every settings and profile request through one private helper, send, which picks the
 * ApiClient verb, checks the answer's success flag, returns its data field and replaces the user
 * message of an ApiError before rethrowing it. The public methods differ only in verb, path, body,
 * fallback text, timeout and whether the notification service's message rules apply; all but
 * deletionRequest reduce the data to an object. updateChannels is the one method that chains two
 * requests.
 */
#include "app/organization/settings_service.h"

#include "app/core/api/api_error.h"
#include "app/notifications/events/event_service.h"

#include <QUrl>

namespace norvak::organization {

namespace {

// Shared fallback text of every channel provider request, used when the service gives no message
// of its own.
const QString kProviderFallback = QStringLiteral("Sağlayıcı ayarı isteği başarısız oldu.");
constexpr int kDefaultTimeout = core::kDefaultRequestTimeoutMs;
const QString kQrFallback = QStringLiteral("WhatsApp QR oturumu isteği başarısız oldu.");
const QString kChannels = QStringLiteral("/norvak/settings/communication");
const QString kQrSession = QStringLiteral("/norvak/profile/whatsapp-web/session");
// Timeouts in milliseconds: an AI style sample may take up to 150 s and a channel test 30 s, while
// the other requests use the client's default.
constexpr int kAiTestTimeoutMs = 150000;
constexpr int kChannelTestTimeoutMs = 30000;

} // namespace

// Only the exact strings GET, PUT and POST pick their own verb; any other method string is sent as
// DELETE. An ApiError from the client, or one built from an envelope without a true success flag,
// gets its user message replaced before it leaves.
QCoro::Task<QJsonValue> SettingsService::send(QByteArray method, QString path, QJsonValue body, QString fallback,
                                              int timeoutMs, bool notificationRules)
{
    core::ApiClient &api = m_api;
    core::RequestOptions options;
    options.timeoutMs = timeoutMs;
    try {
        QJsonObject envelope;
        if (method == "GET")
            envelope = co_await api.apiGet(path, options);
        else if (method == "PUT")
            envelope = co_await api.apiPut(path, body, options);
        else if (method == "POST")
            envelope = co_await api.apiPost(path, body, options);
        else
            envelope = co_await api.apiDelete(path, options);
        // A missing success field reads as false, so an answer without it fails too; the service's
        // trimmed message travels into the error for the rewrite below.
        if (!envelope.value(QLatin1String("success")).toBool())
            throw core::ApiError::fromEnvelope(envelope, envelope.value(QLatin1String("message")).toString().trimmed());
        // Only the data field reaches the caller; a missing field gives an undefined value, which
        // toObject in the callers turns into an empty object.
        co_return envelope.value(QLatin1String("data"));
    } catch (const core::ApiError &error) {
        // The caught error is const, so the new message goes on a copy, and that copy is what the
        // caller catches.
        core::ApiError failed = error;
        // The policy and AI style answers follow the notification service's message rules.
        failed.setUserMessage(notificationRules ? notifications::notificationErrorMessage(error, fallback, api.texts())
                                                : api.messageForError(error, fallback));
        throw failed;
    }
}

QCoro::Task<QJsonObject> SettingsService::updateOrganization(QString name, QString description)
{
    // Surrounding blanks are dropped from both fields; a description that is empty after trimming
    // is sent as JSON null rather than an empty string, e.g. "  " becomes null.
    const QString d = description.trimmed();
    const QJsonObject body{{QStringLiteral("name"), name.trimmed()},
                           {QStringLiteral("description"), d.isEmpty() ? QJsonValue() : QJsonValue(d)}};
    const QJsonValue data = co_await send("PUT", QStringLiteral("/norvak/settings/organization"), body,
                                          QStringLiteral("Hukuk bürosu bilgileri kaydedilemedi."));
    co_return data.toObject();
}

QCoro::Task<QJsonObject> SettingsService::emailNotices()
{
    const QJsonValue data = co_await send("GET", QStringLiteral("/notification-settings"), {},
                                          QStringLiteral("Bildirim tercihleri yüklenemedi."));
    co_return data.toObject();
}

QCoro::Task<QJsonObject> SettingsService::updateEmailNotices(QJsonObject notices)
{
    const QJsonValue data = co_await send("PUT", QStringLiteral("/notification-settings"), notices,
                                          QStringLiteral("Bildirim tercihleri kaydedilemedi."));
    co_return data.toObject();
}

QCoro::Task<QJsonObject> SettingsService::policy()
{
    // Keeps the default timeout but passes true for the notification message rules, as every
    // policy and AI style call here does.
    const QJsonValue data =
        co_await send("GET", QStringLiteral("/norvak/settings/notification-policy"), {},
                      QStringLiteral("Bildirim politika servisine ulaşılamadı."), kDefaultTimeout, true);
    co_return data.toObject();
}

QCoro::Task<QJsonObject> SettingsService::updatePolicy(QJsonObject policy)
{
    const QJsonValue data = co_await send("PUT", QStringLiteral("/norvak/settings/notification-policy"), policy,
                                          QStringLiteral("Bildirim politikası kaydedilemedi."), kDefaultTimeout, true);
    co_return data.toObject();
}

QCoro::Task<QJsonObject> SettingsService::aiStyle()
{
    const QJsonValue data = co_await send("GET", QStringLiteral("/norvak/settings/ai-style"), {},
                                          QStringLiteral("Üslup ayarı servisine ulaşılamadı."), kDefaultTimeout, true);
    co_return data.toObject();
}

QCoro::Task<QJsonObject> SettingsService::updateAiStyle(QJsonObject style)
{
    const QJsonValue data =
        co_await send("PUT", QStringLiteral("/norvak/settings/ai-style"), style,
                      QStringLiteral("AI üslubu kaydedilemedi."), kDefaultTimeout, true);
    co_return data.toObject();
}

QCoro::Task<QJsonObject> SettingsService::testAiStyle(QJsonObject request)
{
    // Uses the long AI test timeout instead of the default.
    const QJsonValue data = co_await send("POST", QStringLiteral("/norvak/settings/ai-style/test"), request,
                                          QStringLiteral("Örnek üretilemedi."), kAiTestTimeoutMs, true);
    co_return data.toObject();
}

QCoro::Task<QJsonObject> SettingsService::channelOverview()
{
    const QJsonValue data = co_await send("GET", kChannels + QStringLiteral("/overview"), {}, kProviderFallback);
    co_return data.toObject();
}

QCoro::Task<QJsonObject> SettingsService::updateChannels(QJsonObject request)
{
    // The write's own data is discarded; the result is a fresh overview read, so if that read
    // fails the caller gets an error even though the write went through.
    co_await send("PUT", kChannels, request, kProviderFallback);
    const QJsonObject overview = co_await channelOverview();
    co_return overview;
}

QCoro::Task<QJsonObject> SettingsService::testChannel(QJsonObject request)
{
    // Provider tests get the 30 s timeout instead of the default.
    const QJsonValue data =
        co_await send("POST", kChannels + QStringLiteral("/test"), request, kProviderFallback, kChannelTestTimeoutMs);
    co_return data.toObject();
}

QCoro::Task<QJsonObject> SettingsService::signupConfig()
{
    const QJsonValue data =
        co_await send("GET", kChannels + QStringLiteral("/whatsapp/embedded-signup/config"), {}, kProviderFallback);
    co_return data.toObject();
}

QCoro::Task<QJsonObject> SettingsService::completeSignup(QString code, QString wabaId, QString phoneNumberId)
{
    // The three values go into the body as given, with no trimming or checks.
    const QJsonObject body{{QStringLiteral("code"), code},
                           {QStringLiteral("wabaId"), wabaId},
                           {QStringLiteral("phoneNumberId"), phoneNumberId}};
    const QJsonValue data = co_await send("POST", kChannels + QStringLiteral("/whatsapp/embedded-signup/complete"), body,
                                          kProviderFallback);
    co_return data.toObject();
}

QCoro::Task<QJsonObject> SettingsService::disconnectWhatsApp()
{
    const QJsonValue data =
        co_await send("DELETE", kChannels + QStringLiteral("/whatsapp/connection"), {}, kProviderFallback);
    co_return data.toObject();
}

QCoro::Task<QJsonObject> SettingsService::lawyerPreferences()
{
    const QJsonValue data = co_await send("GET", QStringLiteral("/norvak/profile/notification-preferences"), {},
                                          QStringLiteral("Tercihler yüklenemedi."));
    co_return data.toObject();
}

QCoro::Task<QJsonObject> SettingsService::updateLawyerPreferences(QJsonObject preferences)
{
    const QJsonValue data = co_await send("PUT", QStringLiteral("/norvak/profile/notification-preferences"),
                                          preferences, QStringLiteral("Profil bildirim tercihleri kaydedilemedi."));
    co_return data.toObject();
}

QCoro::Task<QJsonObject> SettingsService::qrSession()
{
    const QJsonValue data = co_await send("GET", kQrSession, {}, kQrFallback);
    co_return data.toObject();
}

QCoro::Task<QJsonObject> SettingsService::pairQr()
{
    // The body always carries acceptRisk true; this method takes no argument, so any confirmation
    // of the risk has to happen before it is called.
    const QJsonValue data = co_await send("POST", kQrSession + QStringLiteral("/pair"),
                                          QJsonObject{{QStringLiteral("acceptRisk"), true}}, kQrFallback);
    co_return data.toObject();
}

QCoro::Task<QJsonObject> SettingsService::disconnectQr()
{
    const QJsonValue data = co_await send("DELETE", kQrSession, {}, kQrFallback);
    co_return data.toObject();
}

QCoro::Task<QJsonValue> SettingsService::deletionRequest()
{
    // The data is returned as it is, not as an object, so a null answer reaches the caller as
    // null.
    const QJsonValue data = co_await send("GET", QStringLiteral("/norvak/account-deletion-requests/current"), {},
                                          QStringLiteral("Hesap silme talebi okunamadı."));
    co_return data;
}

QCoro::Task<QJsonObject> SettingsService::requestDeletion(QString reason)
{
    // The acknowledgement is always sent as true; the reason is added, trimmed, only when it has
    // text, so "  " sends no reason field at all.
    QJsonObject body{{QStringLiteral("acknowledgement"), true}};
    if (!reason.trimmed().isEmpty())
        body.insert(QStringLiteral("reason"), reason.trimmed());
    const QJsonValue data = co_await send("POST", QStringLiteral("/norvak/account-deletion-requests"), body,
                                          QStringLiteral("Hesap silme talebi gönderilemedi."));
    co_return data.toObject();
}

QCoro::Task<QJsonObject> SettingsService::cancelDeletion(QString id)
{
    // The id is percent-encoded so a slash or question mark in it stays inside one path segment,
    // e.g. "a/b" becomes "a%2Fb".
    const QString path = QStringLiteral("/norvak/account-deletion-requests/")
                         + QString::fromUtf8(QUrl::toPercentEncoding(id));
    const QJsonValue data = co_await send("DELETE", path, {}, QStringLiteral("Hesap silme talebi iptal edilemedi."));
    co_return data.toObject();
}

} // namespace norvak::organization
