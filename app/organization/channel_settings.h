#pragma once
// The office's channel providers, free of any screen: the per-channel views read from the
// overview, the form the manager edits, the write request built from it and the form's checks.
// Secrets only ever live in the form: the views carry whether one is stored, never its value.

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace norvak::organization {

inline const QString kModeInherit = QStringLiteral("INHERIT");
inline const QString kModeCustom = QStringLiteral("CUSTOM");

struct ChannelView {
    QString channel;           // EMAIL, SMS, WHATSAPP
    QString mode = kModeInherit; // a channel without a stored mode uses the platform sender
    QString provider;
    bool configured = false;
    QString effectiveProvider;
    QString effectiveSource = QStringLiteral("UNCONFIGURED"); // CUSTOM, GLOBAL, ENV, UNCONFIGURED
    bool secretSet = false;
    QString endpoint;
    QString sender;
    QString username;
    // e-mail
    int port = 587;
    bool secure = false;
    QString fromName;
    // SMS: the stored provider as saved (empty when none was ever saved) and both secret flags,
    // since which of them counts depends on the provider chosen in the form.
    QString storedProvider;
    bool smsPasswordSet = false;
    bool twilioAuthTokenSet = false;
    QString smsSender;
    QString accountSid;
    QString fromNumber;
    QString messagingServiceSid;
    // WhatsApp
    QString phoneNumberId;
    QString businessAccountId;
    QString transport;
    QString transportEffective;
    QStringList transportOptions;
    QString templateName;
    QString templateLanguage;
};

struct ChannelViews {
    ChannelView email;
    ChannelView sms;
    ChannelView whatsapp;
    bool loaded = false;
};

ChannelViews channelViewsFrom(const QJsonObject &overview);

// "Sistem Varsayılanı", "Hukuk bürosuna özel", "Özel ayar tamamlanmalı".
QString sourceLabel(const QString &effectiveSource);
QString transportLabel(const QString &transport);
QString transportExplanation(const QString &transport);

struct EmailForm {
    QString mode = kModeInherit;
    QString host;
    QString port = QStringLiteral("587");
    bool secure = false;
    QString fromEmail;
    QString fromName;
    QString username;
    QString password;
    bool clearCredentials = false;
};

struct SmsForm {
    QString mode = kModeInherit;
    QString provider = QStringLiteral("NETGSM");
    QString sender;
    QString username;
    QString password;
    QString accountSid;
    QString authToken;
    QString fromNumber;
    QString messagingServiceSid;
    bool clearFromNumber = false;
    bool clearMessagingServiceSid = false;
};

struct WhatsAppForm {
    bool carried = false; // the form holds the WhatsApp fields (after the first load)
    QString mode = kModeInherit;
    QString transport;
    QString templateName;
    QString templateLanguage;
};

struct ChannelForm {
    EmailForm email;
    SmsForm sms;
    WhatsAppForm whatsapp;
};

// A fresh form from the views: typed secrets are never carried over.
ChannelForm channelFormFrom(const ChannelViews &views);

// The body of the channel settings write. An empty secret field keeps what is stored.
QJsonObject channelWriteRequest(const ChannelForm &form);

// Whether the stored SMS values apply to the provider chosen in the form.
bool storedSmsCounts(const ChannelView &sms, const QString &formProvider);

// The first failing rule's message, empty when the form may be saved.
QString validateChannelForm(const ChannelForm &form, const ChannelViews &views);

} // namespace norvak::organization
