/*
 * Turns the service's channel settings overview into per-channel views, seeds an editable form
 * from those views, builds the write body back from the form and checks the form before saving.
 * channelViewsFrom flattens the stored record and, for each channel, prefers the overview's
 * "effective" block over values derived from stored flags. channelFormFrom copies only non-secret
 * values into the form, channelWriteRequest sends provider fields only for CUSTOM channels and
 * leaves empty fields out, and validateChannelForm counts stored values as present when deciding
 * whether required fields are complete.
 */
#include "app/organization/channel_settings.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QRegularExpression>

namespace norvak::organization {

namespace {

// Reads a field as text whether the JSON holds a string or a number; numbers are printed with no
// decimals, so 587 and 587.0 both give "587" and 12.6 gives "13". Any other type, including a
// missing key, gives an empty string.
QString text(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return v.toString();
    if (v.isDouble())
        return QString::number(v.toDouble(), 'f', 0);
    return {};
}

// A missing or non-boolean value reads as false.
bool flag(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toBool();
}

QString modeOf(const QJsonObject &o, const char *key)
{
    // Only an explicit CUSTOM switches a channel to the office's own sender.
    return o.value(QLatin1String(key)).toString() == kModeCustom ? kModeCustom : kModeInherit;
}

// Maps the service's source names onto the view's four values; anything unrecognised, including an
// empty string, counts as UNCONFIGURED.
QString sourceOf(const QString &serviceSource)
{
    if (serviceSource == QLatin1String("TENANT_CUSTOM"))
        return QStringLiteral("CUSTOM");
    if (serviceSource == QLatin1String("GLOBAL_ADMIN"))
        return QStringLiteral("GLOBAL");
    if (serviceSource == QLatin1String("ENV"))
        return QStringLiteral("ENV");
    return QStringLiteral("UNCONFIGURED");
}

// The stored record, whether the service sends it flat or split per channel.
QJsonObject flatSettings(const QJsonObject &overview)
{
    const QJsonObject settings = overview.value(QLatin1String("settings")).toObject();
    QJsonObject flat = settings;
    // For each channel sub-object, its keys are lifted to the top level and the sub-object is
    // removed; a sub-object key overwrites a top-level key of the same name, and a non-object
    // value under one of these names stays in place.
    for (const char *part : {"email", "sms", "whatsapp"}) {
        const QJsonValue v = settings.value(QLatin1String(part));
        if (!v.isObject())
            continue;
        flat.remove(QLatin1String(part));
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            flat.insert(it.key(), it.value());
    }
    return flat;
}

// When the overview has an effective block for this channel, its configured flag, provider and
// source win over the stored record. Otherwise configured comes from the stored flag,
// effectiveProvider stays empty and the source follows the mode: CUSTOM reports CUSTOM even when
// not configured, while INHERIT reports GLOBAL when configured and UNCONFIGURED otherwise. The
// view's mode must already be set.
void applyEffective(ChannelView &view, const QJsonObject &overview, const char *key, bool storedConfigured)
{
    const QJsonValue effective = overview.value(QLatin1String("effective")).toObject().value(QLatin1String(key));
    if (effective.isObject()) {
        const QJsonObject e = effective.toObject();
        view.configured = flag(e, "configured");
        view.effectiveProvider = text(e, "provider");
        view.effectiveSource = sourceOf(text(e, "source"));
        return;
    }
    view.configured = storedConfigured;
    if (view.mode == kModeCustom)
        view.effectiveSource = QStringLiteral("CUSTOM");
    else
        view.effectiveSource = storedConfigured ? QStringLiteral("GLOBAL") : QStringLiteral("UNCONFIGURED");
}

// Keeps only string entries; a value that is not an array gives an empty list.
QStringList routes(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &v : value.toArray())
        if (v.isString())
            out << v.toString();
    return out;
}

// Trimmed; absent when empty.
void putTrimmed(QJsonObject &body, const QString &key, const QString &value)
{
    const QString t = value.trimmed();
    if (!t.isEmpty())
        body.insert(key, t);
}

// Trimmed; null when empty.
QJsonValue trimmedOrNull(const QString &value)
{
    const QString t = value.trimmed();
    return t.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(t);
}

// Whitespace-only input counts as not typed.
bool present(const QString &typed)
{
    return !typed.trimmed().isEmpty();
}

} // namespace

ChannelViews channelViewsFrom(const QJsonObject &overview)
{
    const QJsonObject s = flatSettings(overview);
    ChannelViews views;
    // Marks the result loaded, which is what lets channelFormFrom copy from it. Each channel calls
    // applyEffective last, because its fallback reads the mode set earlier.
    views.loaded = true;

    ChannelView &email = views.email;
    email.channel = QStringLiteral("EMAIL");
    email.mode = modeOf(s, "emailMode");
    email.provider = QStringLiteral("SMTP");
    email.secretSet = flag(s, "smtpPasswordSet");
    email.endpoint = text(s, "smtpHost");
    email.sender = text(s, "smtpFromEmail");
    email.username = text(s, "smtpUsername");
    // A missing, zero, negative or non-integer port is shown as 587.
    const int port = s.value(QLatin1String("smtpPort")).toInt(0);
    email.port = port > 0 ? port : 587;
    email.secure = flag(s, "smtpSecure");
    email.fromName = text(s, "smtpFromName");
    applyEffective(email, overview, "email", flag(s, "smtpConfigured"));

    ChannelView &sms = views.sms;
    sms.channel = QStringLiteral("SMS");
    sms.mode = modeOf(s, "smsMode");
    sms.storedProvider = text(s, "smsProvider");
    // Any stored provider other than TWILIO, including none, is shown as NETGSM, while
    // storedProvider keeps the raw value so validation can tell "never saved" apart from a real
    // choice.
    sms.provider = sms.storedProvider == QLatin1String("TWILIO") ? QStringLiteral("TWILIO") : QStringLiteral("NETGSM");
    sms.smsPasswordSet = flag(s, "smsPasswordSet");
    sms.twilioAuthTokenSet = flag(s, "twilioAuthTokenSet");
    // secretSet follows whichever secret belongs to the provider being shown.
    sms.secretSet = sms.provider == QLatin1String("TWILIO") ? sms.twilioAuthTokenSet : sms.smsPasswordSet;
    sms.smsSender = text(s, "smsSender");
    sms.fromNumber = text(s, "twilioFromNumber");
    // The shown sender is the NETGSM sender when one is set, otherwise the Twilio from number.
    sms.sender = !sms.smsSender.isEmpty() ? sms.smsSender : sms.fromNumber;
    sms.username = text(s, "smsUsername");
    sms.accountSid = text(s, "twilioAccountSid");
    sms.messagingServiceSid = text(s, "twilioMessagingServiceSid");
    applyEffective(sms, overview, "sms", flag(s, "smsConfigured"));

    ChannelView &wa = views.whatsapp;
    wa.channel = QStringLiteral("WHATSAPP");
    wa.mode = modeOf(s, "whatsappMode");
    wa.provider = QStringLiteral("META");
    // Either of the two stored WhatsApp secrets counts as a secret being set.
    wa.secretSet = flag(s, "whatsappAccessTokenSet") || flag(s, "whatsappApiKeySet");
    wa.endpoint = text(s, "whatsappApiUrl");
    wa.phoneNumberId = text(s, "whatsappPhoneNumberId");
    wa.sender = wa.phoneNumberId;
    wa.businessAccountId = text(s, "whatsappBusinessAccountId");
    // A transport block in the overview wins, and fields missing from it stay empty. Without that
    // block the flat keys are read, defaulting to AUTO, an effective META_API and the single
    // option META_API.
    const QJsonValue transport = overview.value(QLatin1String("whatsappTransport"));
    if (transport.isObject()) {
        const QJsonObject t = transport.toObject();
        wa.transport = text(t, "stored");
        wa.transportEffective = text(t, "effective");
        wa.transportOptions = routes(t.value(QLatin1String("options")));
    } else {
        wa.transport = text(s, "whatsappTransport");
        if (wa.transport.isEmpty())
            wa.transport = QStringLiteral("AUTO");
        wa.transportEffective = text(s, "whatsappTransportEffective");
        if (wa.transportEffective.isEmpty())
            wa.transportEffective = QStringLiteral("META_API");
        wa.transportOptions = routes(s.value(QLatin1String("whatsappTransportOptions")));
        if (wa.transportOptions.isEmpty())
            wa.transportOptions = {QStringLiteral("META_API")};
    }
    wa.templateName = text(s, "whatsappTemplateName");
    wa.templateLanguage = text(s, "whatsappTemplateLanguage");
    applyEffective(wa, overview, "whatsapp", flag(s, "whatsappConfigured"));
    return views;
}

// ENV and GLOBAL share the system default label; every other value, including UNCONFIGURED, gets
// the label asking for the custom setup to be completed.
QString sourceLabel(const QString &effectiveSource)
{
    if (effectiveSource == QLatin1String("CUSTOM"))
        return QStringLiteral("Hukuk bürosuna özel");
    if (effectiveSource == QLatin1String("GLOBAL") || effectiveSource == QLatin1String("ENV"))
        return QStringLiteral("Sistem Varsayılanı");
    return QStringLiteral("Özel ayar tamamlanmalı");
}

// Unknown transport values are shown as they are.
QString transportLabel(const QString &transport)
{
    if (transport == QLatin1String("AUTO"))
        return QStringLiteral("Önce kişisel QR oturumu, yoksa büro hesabı");
    if (transport == QLatin1String("META_API"))
        return QStringLiteral("Yalnız büro hesabı (Meta)");
    if (transport == QLatin1String("QR"))
        return QStringLiteral("Yalnız kişisel QR oturumları");
    return transport;
}

// Unknown transport values get an empty explanation.
QString transportExplanation(const QString &transport)
{
    if (transport == QLatin1String("AUTO"))
        return QStringLiteral("Bildirimi oluşturan kullanıcının QR bağlantısı varsa oradan, yoksa büronun Meta "
                              "bağlantısından gönderilir.");
    if (transport == QLatin1String("META_API"))
        return QStringLiteral("QR oturumları kullanılmaz; Meta bağlantısı yoksa bildirimler bekler.");
    if (transport == QLatin1String("QR"))
        return QStringLiteral("Meta bağlantısı kullanılmaz; kullanıcı QR okutana kadar bildirimler kuyrukta bekler.");
    return {};
}

ChannelForm channelFormFrom(const ChannelViews &views)
{
    ChannelForm form;
    // Before the first load the default form is returned with carried false, so a write built from
    // it sends no WhatsApp fields.
    if (!views.loaded)
        return form;
    form.email.mode = views.email.mode;
    form.email.host = views.email.endpoint;
    form.email.port = QString::number(views.email.port);
    form.email.secure = views.email.secure;
    form.email.fromEmail = views.email.sender;
    form.email.fromName = views.email.fromName;

    form.sms.mode = views.sms.mode;
    form.sms.provider = views.sms.provider;
    // The sender field is seeded only for NETGSM; the Twilio from number is not copied, so with
    // Twilio the field starts empty. Usernames, passwords and Twilio ids are not copied either.
    form.sms.sender = views.sms.provider == QLatin1String("NETGSM") ? views.sms.smsSender : QString();

    form.whatsapp.carried = true;
    form.whatsapp.mode = views.whatsapp.mode;
    // An empty stored transport is edited as AUTO.
    form.whatsapp.transport = views.whatsapp.transport.isEmpty() ? QStringLiteral("AUTO") : views.whatsapp.transport;
    form.whatsapp.templateName = views.whatsapp.templateName;
    form.whatsapp.templateLanguage = views.whatsapp.templateLanguage;
    return form;
}

QJsonObject channelWriteRequest(const ChannelForm &form)
{
    QJsonObject body;
    // Both modes are always sent, normalised so that any value other than CUSTOM becomes INHERIT;
    // an INHERIT channel sends its mode and nothing else.
    const QString emailMode = form.email.mode == kModeCustom ? kModeCustom : kModeInherit;
    const QString smsMode = form.sms.mode == kModeCustom ? kModeCustom : kModeInherit;
    body.insert(QStringLiteral("emailMode"), emailMode);
    body.insert(QStringLiteral("smsMode"), smsMode);

    if (emailMode == kModeCustom) {
        const EmailForm &e = form.email;
        putTrimmed(body, QStringLiteral("smtpHost"), e.host);
        bool ok = false;
        const int port = e.port.trimmed().toInt(&ok);
        // A blank or non-numeric port is sent as 587; "2525" is sent as 2525. Out-of-range numbers
        // such as 70000 pass through here and are rejected by validateChannelForm.
        body.insert(QStringLiteral("smtpPort"), e.port.trimmed().isEmpty() || !ok ? 587 : port);
        body.insert(QStringLiteral("smtpSecure"), e.secure);
        // Clearing sends explicit nulls for username and password, whereas an empty field is
        // simply left out.
        if (e.clearCredentials) {
            body.insert(QStringLiteral("smtpUsername"), QJsonValue::Null);
            body.insert(QStringLiteral("smtpPassword"), QJsonValue::Null);
        } else {
            putTrimmed(body, QStringLiteral("smtpUsername"), e.username);
            putTrimmed(body, QStringLiteral("smtpPassword"), e.password);
        }
        putTrimmed(body, QStringLiteral("smtpFromEmail"), e.fromEmail);
        // A blank from name is sent as null rather than being left out.
        body.insert(QStringLiteral("smtpFromName"), trimmedOrNull(e.fromName));
    }

    if (smsMode == kModeCustom) {
        const SmsForm &s = form.sms;
        // The NETGSM and Twilio fields are all sent whenever typed, whichever provider is chosen.
        body.insert(QStringLiteral("smsProvider"), s.provider);
        putTrimmed(body, QStringLiteral("smsUsername"), s.username);
        putTrimmed(body, QStringLiteral("smsPassword"), s.password);
        putTrimmed(body, QStringLiteral("smsSender"), s.sender);
        putTrimmed(body, QStringLiteral("twilioAccountSid"), s.accountSid);
        putTrimmed(body, QStringLiteral("twilioAuthToken"), s.authToken);
        // Each clear flag sends null for its field; otherwise a typed value is sent, or nothing at
        // all.
        if (s.clearFromNumber)
            body.insert(QStringLiteral("twilioFromNumber"), QJsonValue::Null);
        else
            putTrimmed(body, QStringLiteral("twilioFromNumber"), s.fromNumber);
        if (s.clearMessagingServiceSid)
            body.insert(QStringLiteral("twilioMessagingServiceSid"), QJsonValue::Null);
        else
            putTrimmed(body, QStringLiteral("twilioMessagingServiceSid"), s.messagingServiceSid);
    }

    // WhatsApp fields go out only once the form has been loaded. An empty transport is left out,
    // and blank template name or language is sent as null.
    if (form.whatsapp.carried) {
        if (!form.whatsapp.transport.isEmpty())
            body.insert(QStringLiteral("whatsappTransport"), form.whatsapp.transport);
        body.insert(QStringLiteral("whatsappTemplateName"), trimmedOrNull(form.whatsapp.templateName));
        body.insert(QStringLiteral("whatsappTemplateLanguage"), trimmedOrNull(form.whatsapp.templateLanguage));
    }
    return body;
}

bool storedSmsCounts(const ChannelView &sms, const QString &formProvider)
{
    // Stored SMS values count when no provider was ever saved or when they were saved for the
    // provider now chosen; for example, stored NETGSM with TWILIO in the form gives false, so the
    // NETGSM credentials cannot satisfy the Twilio checks.
    return sms.storedProvider.isEmpty() || sms.storedProvider == formProvider;
}

QString validateChannelForm(const ChannelForm &form, const ChannelViews &views)
{
    // Rules run in the order e-mail, SMS, then WhatsApp template, and the first failing rule
    // returns its message.
    const EmailForm &e = form.email;
    if (e.mode == kModeCustom) {
        if (e.host.trimmed().isEmpty() || e.fromEmail.trimmed().isEmpty())
            return QStringLiteral("Özel e-posta için SMTP host ve gönderen e-posta alanlarını tamamlayın.");
        // With clearCredentials set, the credential pair is not checked. Otherwise username and
        // password, typed or stored, must be both present or both absent; a stored username with
        // no stored password and nothing typed fails.
        if (!e.clearCredentials) {
            const bool user = present(e.username) || !views.email.username.isEmpty();
            const bool password = present(e.password) || views.email.secretSet;
            if (user != password)
                return QStringLiteral("SMTP kullanıcı adı ve şifre birlikte tanımlanmalıdır.");
        }
        bool ok = true;
        // A blank port is accepted as 587, because ok starts true; "0" and "70000" fail the range
        // check, and "abc" fails the conversion.
        const int port = e.port.trimmed().isEmpty() ? 587 : e.port.trimmed().toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return QStringLiteral("SMTP portu 1 ile 65535 arasında olmalıdır.");
    }

    const SmsForm &s = form.sms;
    if (s.mode == kModeCustom) {
        const bool stored = storedSmsCounts(views.sms, s.provider);
        if (s.provider == QLatin1String("NETGSM")) {
            const bool user = present(s.username) || (stored && !views.sms.username.isEmpty());
            const bool password = present(s.password) || (stored && views.sms.smsPasswordSet);
            // The NETGSM sender must be typed in the form, since a stored sender is not counted
            // here; channelFormFrom does seed it from the view for NETGSM.
            if (!user || !present(s.sender) || !password)
                return QStringLiteral("Özel NETGSM için kullanıcı adı, gönderici ve şifre alanlarını tamamlayın.");
        } else if (s.provider == QLatin1String("TWILIO")) {
            const bool sid = present(s.accountSid) || (stored && !views.sms.accountSid.isEmpty());
            // For Twilio a clear flag cancels the stored value. The rule needs an Account SID, a
            // token, and at least one of from number or messaging service SID.
            const bool from = present(s.fromNumber) || (stored && !s.clearFromNumber && !views.sms.fromNumber.isEmpty());
            const bool service = present(s.messagingServiceSid)
                                 || (stored && !s.clearMessagingServiceSid && !views.sms.messagingServiceSid.isEmpty());
            const bool token = present(s.authToken) || (stored && views.sms.twilioAuthTokenSet);
            if (!sid || !(from || service) || !token)
                return QStringLiteral("Özel Twilio için Account SID, auth token ve From Number veya Messaging Service "
                                      "SID alanlarını tamamlayın.");
        } else {
            // Any provider other than NETGSM or TWILIO is rejected.
            return QStringLiteral("SMS sağlayıcısını seçin.");
        }
    }

    // The patterns are built once. A name is 1 to 512 lowercase letters, digits or underscores,
    // and a language is two or three lowercase letters, optionally followed by an underscore and
    // two capitals, as in "tr" or "en_US". Blank values skip both checks.
    static const QRegularExpression templateName(QStringLiteral("^[a-z0-9_]{1,512}$"));
    static const QRegularExpression templateLanguage(QStringLiteral("^[a-z]{2,3}(_[A-Z]{2})?$"));
    const QString name = form.whatsapp.templateName.trimmed();
    if (!name.isEmpty() && !templateName.match(name).hasMatch())
        return QStringLiteral("WhatsApp şablon adı yalnız küçük harf, rakam ve alt çizgi içerebilir (en fazla 512 "
                              "karakter).");
    const QString language = form.whatsapp.templateLanguage.trimmed();
    if (!language.isEmpty() && (language.size() > 16 || !templateLanguage.match(language).hasMatch()))
        return QStringLiteral("WhatsApp şablon dili tr veya en_US biçiminde olmalıdır.");
    return {};
}

} // namespace norvak::organization
