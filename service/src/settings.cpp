/*
 * Keeps each office's channel-sender settings, its notification policy and per-user notice flags,
 * and registers the HTTP routes that read and write them. A channel write goes through merge(),
 * which lays the request over the stored office_channel_settings row and seals any password or
 * token with AES-256-GCM under a 32-byte key file. checkMerged() then validates the combined
 * record, and one transaction writes the changed columns. Reads go through storedRow() and
 * effectiveOf(), which decide per channel whether the office's own account, the platform's sender
 * or nothing is in force. registerSettingsRoutes() creates the key file that secretKey() re-reads
 * on every seal and open, so it must run before either.
 */
#include "settings.h"

#include "api.h"
#include "crypto.h"
#include "deliveries.h"
#include "whatsapp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <openssl/evp.h>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

// Wraps every validation failure as a bad-request ApiError with the code VALIDATION_ERROR, so the
// checks below differ only in their message.
ApiError invalid(const QString &message) { return api::badRequest(message, QStringLiteral("VALIDATION_ERROR")); }

// ---- sealed secrets ------------------------------------------------------------------------------

QString keyPath(const ServiceContext &ctx) { return ctx.config.dataDir + QStringLiteral("/secrets/channel-settings.key"); }

// Created on the first start of a data directory; readable by the service's user only.
QByteArray loadOrCreateSecretKey(const QString &path) {
  QFile f(path);
  // An existing key is reused as-is and only its length is checked: exactly 32 bytes, the AES-256
  // key size sealSecret() needs. A truncated or padded file stops the start with a runtime_error
  // instead of being replaced, because a new key would leave every stored secret unopenable.
  if (f.exists()) {
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the channel settings key");
    const QByteArray key = f.readAll();
    if (key.size() != 32) throw std::runtime_error("the channel settings key is damaged");
    return key;
  }
  // Creates the secrets directory first, since the save file cannot be opened under a missing
  // parent.
  QDir().mkpath(QFileInfo(path).absolutePath());
  const QByteArray key = crypto::randomBytes(32);
  // QSaveFile writes to a temporary file and renames it on commit(), so a failed or interrupted
  // start never leaves a partial key at the path.
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the channel settings key");
  out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  out.write(key);
  if (!out.commit()) throw std::runtime_error("cannot write the channel settings key");
  // Permissions are set again on the final path after the rename, so the committed key file ends
  // up owner read/write only.
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return key;
}

// Re-reads the key file on each seal and open instead of caching it. A missing, unreadable or
// wrong-length file becomes an ApiError 500 with SECRET_KEY_UNAVAILABLE for that request rather
// than stopping the service.
QByteArray secretKey(const ServiceContext &ctx) {
  QFile f(keyPath(ctx));
  if (!f.open(QIODevice::ReadOnly)) throw ApiError(500, QStringLiteral("Gizli bilgi anahtarı okunamadı."), QStringLiteral("SECRET_KEY_UNAVAILABLE"));
  const QByteArray key = f.readAll();
  if (key.size() != 32) throw ApiError(500, QStringLiteral("Gizli bilgi anahtarı okunamadı."), QStringLiteral("SECRET_KEY_UNAVAILABLE"));
  return key;
}

// Builds the GCM associated data from the office id and the field name. For example, office 42 and
// smtpPassword give the fixed prefix followed by /42/smtpPassword. Because this data is
// authenticated, a sealed value copied to another office or another secret field fails to open.
QByteArray associated(qint64 organizationId, const QString &field) {
  return "norvak-channel-secret/" + QByteArray::number(organizationId) + "/" + field.toUtf8();
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// ---- channel settings ----------------------------------------------------------------------------

const QStringList kSecretFields{"smtpPassword", "smsPassword", "twilioAuthToken", "whatsappAccessToken"};
// Maps a secret request field to its sealed column. Any name other than the first three falls
// through to the WhatsApp token column, so callers pass only names taken from kSecretFields.
QString secretColumn(const QString &field) {
  if (field == QLatin1String("smtpPassword")) return QStringLiteral("smtp_password_sealed");
  if (field == QLatin1String("smsPassword")) return QStringLiteral("sms_password_sealed");
  if (field == QLatin1String("twilioAuthToken")) return QStringLiteral("twilio_auth_token_sealed");
  return QStringLiteral("whatsapp_access_token_sealed");
}

// Plain (non-secret) text fields the write request may set: field, column, longest length.
struct TextField {
  const char *field;
  const char *column;
  // Compared with the trimmed value's length in UTF-16 code units; longer input is rejected, not
  // cut.
  int maxLength;
};
// These column names are concatenated straight into the UPDATE in updateChannels(), so only fixed
// literals may be added to this table.
const TextField kTextFields[] = {
    {"smtpHost", "smtp_host", 255},           {"smtpUsername", "smtp_username", 320},
    {"smtpFromEmail", "smtp_from_email", 320}, {"smtpFromName", "smtp_from_name", 160},
    {"smsUsername", "sms_username", 120},      {"smsSender", "sms_sender", 40},
    {"twilioAccountSid", "twilio_account_sid", 64}, {"twilioFromNumber", "twilio_from_number", 30},
    {"twilioMessagingServiceSid", "twilio_messaging_service_sid", 64},
    {"whatsappTemplateName", "whatsapp_template_name", 512}, {"whatsappTemplateLanguage", "whatsapp_template_language", 16},
};

// Returns the office's row with camelCase keys, or an empty object when the office has never saved
// settings, so every reader below treats a missing row as all fields absent.
QJsonObject storedRow(ServiceContext &ctx, qint64 organizationId) {
  return ctx.store.row(QStringLiteral("SELECT * FROM office_channel_settings WHERE organization_id = ?"), {organizationId}).value_or(QJsonObject{});
}

QString text(const QJsonObject &row, const char *key) { return row.value(QLatin1String(key)).toString(); }
// Counts a field as present only when it reads as a non-empty string. Null, missing and numeric
// values all count as absent, so use this on text columns only.
bool has(const QJsonObject &row, const char *key) { return !row.value(QLatin1String(key)).toString().isEmpty(); }

// Anything other than the exact string CUSTOM, including null or a missing row, reads as INHERIT.
QString modeOf(const QJsonObject &row, const char *key) {
  return text(row, key) == QLatin1String("CUSTOM") ? QStringLiteral("CUSTOM") : QStringLiteral("INHERIT");
}

// SMTP needs a host and a sender address, and the user name and sealed password must be both set
// or both unset. A host with neither is complete; a user name without a password is not.
bool smtpComplete(const QJsonObject &r) {
  return has(r, "smtpHost") && has(r, "smtpFromEmail") && (has(r, "smtpUsername") == has(r, "smtpPasswordSealed"));
}
// Any stored value other than TWILIO, null included, counts as NETGSM.
QString smsProviderOf(const QJsonObject &r) { return text(r, "smsProvider") == QLatin1String("TWILIO") ? QStringLiteral("TWILIO") : QStringLiteral("NETGSM"); }
// TWILIO needs an account SID, a sealed token and either a from number or a messaging service SID.
// NETGSM needs user name, sealed password and sender together.
bool smsComplete(const QJsonObject &r) {
  if (smsProviderOf(r) == QLatin1String("TWILIO"))
    return has(r, "twilioAccountSid") && has(r, "twilioAuthTokenSealed") && (has(r, "twilioFromNumber") || has(r, "twilioMessagingServiceSid"));
  return has(r, "smsUsername") && has(r, "smsPasswordSealed") && has(r, "smsSender");
}
// The status CONNECTED alone is not enough: a sealed access token and a phone number id must also
// be present.
bool whatsappConnected(const QJsonObject &r) {
  return text(r, "whatsappConnectionStatus") == QLatin1String("CONNECTED") && has(r, "whatsappAccessTokenSealed") && has(r, "whatsappPhoneNumberId");
}
// An account that needs a new authorization still stands in for the platform's sender: its
// messages wait rather than leave from another number, until the office removes the connection.
bool whatsappOwnAccount(const QJsonObject &r) {
  // Any other status, null included, means the office has no account of its own and the platform's
  // sender may apply.
  return whatsappConnected(r) || text(r, "whatsappConnectionStatus") == QLatin1String("REAUTH_REQUIRED");
}

// True when the service configuration lists this channel as one the platform itself sends on.
bool platformSends(const ServiceContext &ctx, const QString &channel) { return ctx.config.platformSenders.contains(channel); }

// EMAIL and SMS map to their own provider names; every other channel value maps to the WhatsApp
// provider name.
QString platformProvider(const QString &channel) {
  if (channel == QLatin1String("EMAIL")) return QStringLiteral("NORVAK_SMTP");
  if (channel == QLatin1String("SMS")) return QStringLiteral("NORVAK_SMS");
  return QStringLiteral("NORVAK_WHATSAPP");
}

// The sender in force on a channel: the office's own when chosen (and usable or not), else the platform's.
QJsonObject effectiveOf(const ServiceContext &ctx, const QJsonObject &r, const QString &channel) {
  // For EMAIL and SMS the mode field chooses the office's own sender. WhatsApp has no mode field,
  // so owning an account in the sense of whatsappOwnAccount() decides it.
  bool custom = false, configured = false;
  QString provider;
  if (channel == QLatin1String("EMAIL")) {
    custom = modeOf(r, "emailMode") == QLatin1String("CUSTOM");
    configured = smtpComplete(r);
    provider = QStringLiteral("SMTP");
  } else if (channel == QLatin1String("SMS")) {
    custom = modeOf(r, "smsMode") == QLatin1String("CUSTOM");
    configured = smsComplete(r);
    provider = smsProviderOf(r);
  } else {
    custom = whatsappOwnAccount(r);
    configured = whatsappConnected(r);
    provider = QStringLiteral("META");
  }
  // Choosing the office's own sender wins even when it is incomplete. For example, emailMode
  // CUSTOM with no smtpHost yields TENANT_CUSTOM with configured false, and the platform sender is
  // not used as a fallback.
  if (custom) return QJsonObject{{"provider", provider}, {"source", "TENANT_CUSTOM"}, {"configured", configured}};
  // A platform sender is always reported as configured. With neither an own sender nor a platform
  // sender, the provider is null and the channel is unusable.
  if (platformSends(ctx, channel)) return QJsonObject{{"provider", platformProvider(channel)}, {"source", "GLOBAL_ADMIN"}, {"configured", true}};
  return QJsonObject{{"provider", QJsonValue::Null}, {"source", "NOT_CONFIGURED"}, {"configured", false}};
}

// The accepted WhatsApp routes, used both to validate writes and to read stored values.
const QStringList kRoutes{"AUTO", "META_API", "QR"};

// An unknown, null or missing stored route reads as AUTO. The effective route is the same value,
// given as its own field so that testChannel() and settings::whatsappTransport() both take it from
// one place.
QJsonObject transportOf(const QJsonObject &r) {
  const QString stored = kRoutes.contains(text(r, "whatsappTransport")) ? text(r, "whatsappTransport") : QStringLiteral("AUTO");
  return QJsonObject{{"stored", stored}, {"effective", stored}, {"options", QJsonArray{"AUTO", "META_API", "QR"}}};
}

// The stored record as the screen reads it: never a secret, only whether one is stored.
QJsonObject settingsJson(ServiceContext &ctx, const QJsonObject &r) {
  const QJsonObject transport = transportOf(r);
  // Empty or absent text fields go out as JSON null, never as empty strings.
  const auto nullable = [&](const char *key) { return has(r, key) ? QJsonValue(text(r, key)) : QJsonValue(QJsonValue::Null); };
  // smtpPort falls back to 587 when the row has no port, smtpSecure is true only when the stored
  // flag is 1, and whatsappApiKeySet is always false. Each secret appears only as a *Set flag
  // saying whether a sealed value exists.
  QJsonObject s{
      {"emailMode", modeOf(r, "emailMode")}, {"smsMode", modeOf(r, "smsMode")},
      {"whatsappMode", whatsappOwnAccount(r) ? QStringLiteral("CUSTOM") : QStringLiteral("INHERIT")},
      {"smtpHost", nullable("smtpHost")}, {"smtpPort", r.contains("smtpPort") && !r.value("smtpPort").isNull() ? r.value("smtpPort").toInteger() : 587},
      {"smtpSecure", r.value("smtpSecure").toInteger() == 1}, {"smtpUsername", nullable("smtpUsername")},
      {"smtpFromEmail", nullable("smtpFromEmail")}, {"smtpFromName", nullable("smtpFromName")},
      {"smtpConfigured", smtpComplete(r)}, {"smtpPasswordSet", has(r, "smtpPasswordSealed")},
      {"smsProvider", smsProviderOf(r)}, {"smsUsername", nullable("smsUsername")}, {"smsSender", nullable("smsSender")},
      {"twilioAccountSid", nullable("twilioAccountSid")}, {"twilioFromNumber", nullable("twilioFromNumber")},
      {"twilioMessagingServiceSid", nullable("twilioMessagingServiceSid")},
      {"smsConfigured", smsComplete(r)}, {"smsPasswordSet", has(r, "smsPasswordSealed")}, {"twilioAuthTokenSet", has(r, "twilioAuthTokenSealed")},
      {"whatsappConfigured", effectiveOf(ctx, r, QStringLiteral("WHATSAPP")).value("configured").toBool()},
      {"whatsappAccessTokenSet", has(r, "whatsappAccessTokenSealed")}, {"whatsappApiKeySet", false},
      {"whatsappApiUrl", nullable("whatsappApiUrl")}, {"whatsappPhoneNumberId", nullable("whatsappPhoneNumberId")},
      {"whatsappBusinessAccountId", nullable("whatsappBusinessAccountId")},
      {"whatsappTransport", transport.value("stored")}, {"whatsappTransportEffective", transport.value("effective")},
      {"whatsappTransportOptions", transport.value("options")},
      {"whatsappTemplateName", nullable("whatsappTemplateName")}, {"whatsappTemplateLanguage", nullable("whatsappTemplateLanguage")},
      {"whatsappWebPolicy", whatsapp::webPolicy()},
      {"updatedAt", r.value("updatedAt").isString() ? r.value("updatedAt") : QJsonValue(QJsonValue::Null)},
  };
  return s;
}

// ---- validation of the write request ------------------------------------------------------------

bool validEmail(const QString &s) {
  static const QRegularExpression re(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
  return s.size() <= 320 && re.match(s).hasMatch();
}
bool validPhone(const QString &s) {
  // Accepts an optional leading + and then 8 to 30 digits or spaces, such as +90 555 000 00 00.
  // The pattern alone would allow 31 characters with the +, so the size check keeps the whole
  // string within 30.
  static const QRegularExpression re(QStringLiteral("^\\+?[0-9 ]{8,30}$"));
  return s.size() <= 30 && re.match(s).hasMatch();
}

// The stored record after the write request: absent fields keep their value, null clears,
// text sets (trimmed). Secrets are sealed before they are kept.
struct Merged {
  // Starts as the stored row and takes each new value under its camelCase key, so checkMerged()
  // judges the state the write would produce.
  QJsonObject row;                       // camelCase, like storedRow()
  // Holds only the columns the request changed. An empty hash still lets updateChannels() touch
  // updated_at and updated_by.
  QHash<QString, QVariant> columns;      // column → new value
};

// Runs on the merged row, so stored and new values are judged together. Switching emailMode to
// CUSTOM without sending smtpHost passes only if a host is already stored.
void checkMerged(const QJsonObject &r) {
  if (modeOf(r, "emailMode") == QLatin1String("CUSTOM")) {
    if (!has(r, "smtpHost") || !has(r, "smtpFromEmail"))
      throw invalid(QStringLiteral("Özel e-posta için SMTP host ve gönderen e-posta alanlarını tamamlayın."));
    if (has(r, "smtpUsername") != has(r, "smtpPasswordSealed"))
      throw invalid(QStringLiteral("SMTP kullanıcı adı ve şifre birlikte tanımlanmalıdır."));
  }
  // Format checks run whatever the mode, so a bad sender address blocks the save even while email
  // is set to INHERIT.
  if (has(r, "smtpFromEmail") && !validEmail(text(r, "smtpFromEmail")))
    throw invalid(QStringLiteral("Gönderen e-posta adresi geçerli değil."));
  if (modeOf(r, "smsMode") == QLatin1String("CUSTOM")) {
    if (smsProviderOf(r) == QLatin1String("NETGSM") && !(has(r, "smsUsername") && has(r, "smsSender") && has(r, "smsPasswordSealed")))
      throw invalid(QStringLiteral("Özel NETGSM için kullanıcı adı, gönderici ve şifre alanlarını tamamlayın."));
    if (smsProviderOf(r) == QLatin1String("TWILIO") &&
        !(has(r, "twilioAccountSid") && has(r, "twilioAuthTokenSealed") && (has(r, "twilioFromNumber") || has(r, "twilioMessagingServiceSid"))))
      throw invalid(QStringLiteral("Özel Twilio için Account SID, auth token ve From Number veya Messaging Service SID alanlarını tamamlayın."));
  }
  if (has(r, "twilioFromNumber") && !validPhone(text(r, "twilioFromNumber")))
    throw invalid(QStringLiteral("Twilio From Number ülke koduyla bir telefon numarası olmalıdır."));
  // The range of 1 to 512 matches this column's maxLength in kTextFields, and merge() has already
  // trimmed the value before this pattern sees it.
  static const QRegularExpression templateName(QStringLiteral("^[a-z0-9_]{1,512}$"));
  if (has(r, "whatsappTemplateName") && !templateName.match(text(r, "whatsappTemplateName")).hasMatch())
    throw invalid(QStringLiteral("WhatsApp şablon adı yalnız küçük harf, rakam ve alt çizgi içerebilir (en fazla 512 karakter)."));
  // Expects two or three lowercase letters with an optional region of two capitals, such as tr or
  // en_US; en-US and EN fail.
  static const QRegularExpression templateLanguage(QStringLiteral("^[a-z]{2,3}(_[A-Z]{2})?$"));
  if (has(r, "whatsappTemplateLanguage") && !templateLanguage.match(text(r, "whatsappTemplateLanguage")).hasMatch())
    throw invalid(QStringLiteral("WhatsApp şablon dili tr veya en_US biçiminde olmalıdır."));
}

// Turns a snake_case column into the camelCase key that rows use, so smtp_password_sealed becomes
// smtpPasswordSealed. Each underscore is dropped and capitalizes the next character.
QString camel(const QString &column) {
  QString out;
  bool up = false;
  for (const QChar c : column) {
    if (c == u'_') {
      up = true;
      continue;
    }
    out += up ? c.toUpper() : c;
    up = false;
  }
  return out;
}

// Applies the request to the stored row field by field. set() records each change twice, as a
// column for the UPDATE and under its camelCase key in the row, so validation sees the result
// before anything is written.
Merged merge(ServiceContext &ctx, qint64 organizationId, const QJsonObject &body) {
  Merged m{storedRow(ctx, organizationId), {}};
  const auto set = [&m](const QString &column, const QVariant &value) {
    m.columns.insert(column, value);
    m.row.insert(camel(column), value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue::fromVariant(value));
  };
  for (const char *modeField : {"emailMode", "smsMode"}) {
    const QJsonValue v = body.value(QLatin1String(modeField));
    // A missing or null mode leaves the stored mode as it is, so a mode can be switched but never
    // cleared.
    if (v.isUndefined() || v.isNull()) continue;
    if (v.toString() != QLatin1String("INHERIT") && v.toString() != QLatin1String("CUSTOM"))
      throw invalid(QStringLiteral("Kanal ayarı INHERIT veya CUSTOM olmalıdır."));
    set(QString::fromLatin1(modeField) == QLatin1String("emailMode") ? QStringLiteral("email_mode") : QStringLiteral("sms_mode"), v.toString());
  }
  if (body.contains("smsProvider") && !body.value("smsProvider").isNull()) {
    const QString p = body.value("smsProvider").toString();
    if (p != QLatin1String("NETGSM") && p != QLatin1String("TWILIO")) throw invalid(QStringLiteral("SMS sağlayıcısını seçin."));
    set(QStringLiteral("sms_provider"), p);
  }
  if (body.contains("whatsappTransport") && !body.value("whatsappTransport").isNull()) {
    const QString t = body.value("whatsappTransport").toString();
    if (!kRoutes.contains(t)) throw invalid(QStringLiteral("WhatsApp gönderim yolu AUTO, META_API veya QR olmalıdır."));
    set(QStringLiteral("whatsapp_transport"), t);
  }
  if (body.contains("smtpPort") && !body.value("smtpPort").isNull()) {
    const QJsonValue v = body.value("smtpPort");
    const double d = v.toDouble(-1);
    if (!v.isDouble() || d != std::floor(d) || d < 1 || d > 65535) throw invalid(QStringLiteral("SMTP portu 1 ile 65535 arasında olmalıdır."));
    set(QStringLiteral("smtp_port"), qint64(d));
  }
  if (body.contains("smtpSecure") && !body.value("smtpSecure").isNull()) {
    // Only a JSON boolean is accepted. It is stored as 1 or 0, the form settingsJson() compares
    // against.
    if (!body.value("smtpSecure").isBool()) throw invalid(QStringLiteral("Doğrudan TLS seçimi doğru/yanlış olmalıdır."));
    set(QStringLiteral("smtp_secure"), body.value("smtpSecure").toBool() ? 1 : 0);
  }
  for (const TextField &f : kTextFields) {
    const QString name = QString::fromLatin1(f.field);
    if (!body.contains(name)) continue;
    const QJsonValue v = body.value(name);
    // An explicit null clears the column; a field absent from the body is skipped and keeps its
    // stored value.
    if (v.isNull()) {
      set(QString::fromLatin1(f.column), QVariant());
      continue;
    }
    if (!v.isString()) throw invalid(QStringLiteral("%1 alanı metin olmalıdır.").arg(name));
    // Trimming happens before the length check, so surrounding spaces do not count.
    // Whitespace-only text trims to empty and clears the column, just as null does.
    const QString t = v.toString().trimmed();
    if (t.size() > f.maxLength) throw invalid(QStringLiteral("%1 alanı en fazla %2 karakter olabilir.").arg(name).arg(f.maxLength));
    set(QString::fromLatin1(f.column), t.isEmpty() ? QVariant() : QVariant(t));
  }
  for (const QString &field : kSecretFields) {
    if (field == QLatin1String("whatsappAccessToken")) continue;  // set only by connecting the account
    if (!body.contains(field)) continue;
    const QJsonValue v = body.value(field);
    // Null removes the stored secret. That is the only way to clear a secret, since an empty
    // string keeps it.
    if (v.isNull()) {
      set(secretColumn(field), QVariant());
      continue;
    }
    if (!v.isString()) throw invalid(QStringLiteral("%1 alanı metin olmalıdır.").arg(field));
    const QString t = v.toString().trimmed();
    if (t.isEmpty()) continue;  // an empty field keeps the stored secret
    // The limit applies to the trimmed plain text. Only the sealed string reaches the column, and
    // sealing can throw SECRET_KEY_UNAVAILABLE if the key file is unreadable.
    if (t.size() > 512) throw invalid(QStringLiteral("%1 alanı en fazla 512 karakter olabilir.").arg(field));
    set(secretColumn(field), settings::sealSecret(ctx, organizationId, field, t));
  }
  return m;
}

// Creates an empty row for the office if it has none, so the UPDATE that follows always has a row
// to change. An existing row is left untouched.
void ensureRow(ServiceContext &ctx, qint64 organizationId) {
  ctx.store.exec(QStringLiteral("INSERT OR IGNORE INTO office_channel_settings (organization_id, updated_at) VALUES (?, ?)"),
                 {organizationId, ctx.nowIso()});
}

// Permission, parsing, merging and validation all finish before the transaction opens, so a
// rejected request writes nothing.
HttpResponse updateChannels(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = ctx.requireOffice(request);
  settings::requireSettingsManager(scope);
  const QJsonObject body = api::bodyObject(request);
  const Merged m = merge(ctx, scope.organizationId, body);
  checkMerged(m.row);
  // The insert and the update share one transaction, so a new office never keeps a half-made row.
  ctx.store.transaction([&] {
    ensureRow(ctx, scope.organizationId);
    QStringList assignments;
    QVariantList values;
    for (auto it = m.columns.cbegin(); it != m.columns.cend(); ++it) {
      assignments << it.key() + QStringLiteral(" = ?");  // column names come from the fixed tables above
      values << it.value();
    }
    assignments << QStringLiteral("updated_at = ?") << QStringLiteral("updated_by = ?");
    // Values follow the order of the assignments and end with the office id for the WHERE. For a
    // body that sets only smtpHost, the SET list is smtp_host, updated_at and updated_by, bound to
    // the host, the time, the user id and then the office id.
    values << ctx.nowIso() << scope.user.id << scope.organizationId;
    ctx.store.exec(QStringLiteral("UPDATE office_channel_settings SET ") + assignments.join(QStringLiteral(", ")) +
                       QStringLiteral(" WHERE organization_id = ?"),
                   values);
  });
  // Replies with the full overview, which carries only *Set flags for secrets, never their values.
  return api::ok(settings::overview(ctx, scope.organizationId),
                 QStringLiteral("Kanal sağlayıcı tercihleri kaydedildi. Gizli bilgiler yalnızca yazılır ve tekrar gösterilmez."));
}

// ---- test messages -------------------------------------------------------------------------------
// A SIMULATION like the delivery gateways: the message goes to the outbox, never to a provider. The
// office's own provider account refuses on these documented inputs (service/README.md): an SMTP
// host ending in ".invalid", a NETGSM user name ending in "-hatali", a Twilio Account SID that does
// not begin with "AC"; after that the recipient rules of the channel's gateway apply.

ApiError refused(const QString &message) { return api::badRequest(message, QStringLiteral("PROVIDER_REJECTED")); }

// Validates the channel, recipient and optional package, then decides who sends. A WhatsApp QR
// route can answer early. Otherwise the effective sender must be configured, must pass the
// provider checks when it is the office's own, and must pass the gateway's recipient rules before
// the message reaches the outbox.
HttpResponse testChannel(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = ctx.requireOffice(request);
  settings::requireSettingsManager(scope);
  const QJsonObject body = api::bodyObject(request);
  const QString channel = api::textField(body, QStringLiteral("channel"), true, QStringLiteral("Kanal"));
  if (channel != QLatin1String("EMAIL") && channel != QLatin1String("SMS") && channel != QLatin1String("WHATSAPP"))
    throw invalid(QStringLiteral("Kanal EMAIL, SMS veya WHATSAPP olmalıdır."));
  const QString recipient = api::textField(body, QStringLiteral("recipient"), true, QStringLiteral("Alıcı"));
  // packageType is optional, but when given it must be OTP or STANDARD, even on channels where it
  // has no effect.
  const QString packageType = api::textField(body, QStringLiteral("packageType"));
  // EMAIL recipients use the address rule; SMS and WHATSAPP recipients use the phone rule.
  if (channel == QLatin1String("EMAIL") ? !validEmail(recipient) : !validPhone(recipient))
    throw invalid(QStringLiteral("Geçerli bir alıcı adresi veya telefon numarası girin."));
  if (!packageType.isEmpty() && packageType != QLatin1String("OTP") && packageType != QLatin1String("STANDARD"))
    throw invalid(QStringLiteral("Netgsm SMS paketi STANDARD veya OTP olmalıdır."));

  const QJsonObject r = storedRow(ctx, scope.organizationId);
  const QJsonObject effective = effectiveOf(ctx, r, channel);
  const bool own = effective.value("source").toString() == QLatin1String("TENANT_CUSTOM");
  QString provider = effective.value("provider").toString();
  QString sender;

  if (channel == QLatin1String("WHATSAPP")) {
    // The QR path is taken when the route is QR, or when it is AUTO and this user has a paired QR
    // session. META_API, and AUTO without pairing, fall through to the account checks.
    const QString route = transportOf(r).value("effective").toString();
    const bool qrPaired = whatsapp::qrPaired(ctx, scope.organizationId, scope.user.id);
    if (route == QLatin1String("QR") || (route == QLatin1String("AUTO") && qrPaired)) {
      // A forced QR route without pairing is refused rather than falling back to the account.
      if (!qrPaired) throw api::badRequest(QStringLiteral("Önce yukarıdan kişisel WhatsApp QR bağlantınızı kurun."), QStringLiteral("CHANNEL_NOT_CONFIGURED"));
      const QString detail = whatsapp::sendTestThroughQr(ctx, scope, recipient);
      return api::ok(QJsonObject{{"detail", detail}, {"simulated", true}});
    }
  }
  // Catches both an own sender that is incomplete and a channel with no sender at all. For
  // example, status REAUTH_REQUIRED counts as the office's own account but is not configured, so
  // it stops here.
  if (!effective.value("configured").toBool()) {
    const QString message = channel == QLatin1String("EMAIL") ? QStringLiteral("Önce e-posta sağlayıcısını kaydedip yapılandırın.")
                            : channel == QLatin1String("SMS") ? QStringLiteral("Önce SMS sağlayıcısını kaydedip yapılandırın.")
                                                              : QStringLiteral("Önce WhatsApp bağlantısını kurun.");
    throw api::badRequest(message, QStringLiteral("CHANNEL_NOT_CONFIGURED"));
  }
  // Each own-account branch first opens the stored secret, so a key or record that no longer
  // decrypts is reported as a provider refusal.
  if (channel == QLatin1String("EMAIL") && own) {
    // The password must still open: a damaged key or record is a refusal, not a silent success.
    if (has(r, "smtpPasswordSealed") && !settings::openSecret(ctx, scope.organizationId, QStringLiteral("smtpPassword"), text(r, "smtpPasswordSealed")))
      throw refused(QStringLiteral("Kayıtlı SMTP şifresi okunamadı. Şifreyi yeniden girip kaydedin."));
    // The suffix test ignores case, so a host ending in .INVALID is refused as well.
    if (text(r, "smtpHost").toLower().endsWith(QLatin1String(".invalid")))
      throw refused(QStringLiteral("SMTP sunucusuna bağlanılamadı (%1).").arg(text(r, "smtpHost")));
    sender = text(r, "smtpFromEmail");
  } else if (channel == QLatin1String("SMS") && own && provider == QLatin1String("NETGSM")) {
    // NETGSM always requires a password, so the open is unconditional here, unlike the SMTP branch
    // where it depends on a stored password.
    if (!settings::openSecret(ctx, scope.organizationId, QStringLiteral("smsPassword"), text(r, "smsPasswordSealed")))
      throw refused(QStringLiteral("Kayıtlı NETGSM şifresi okunamadı. Şifreyi yeniden girip kaydedin."));
    if (text(r, "smsUsername").toLower().endsWith(QLatin1String("-hatali")))
      throw refused(QStringLiteral("NETGSM kullanıcı adı veya şifresi hatalı (kod 30)."));
    sender = text(r, "smsSender");
  } else if (channel == QLatin1String("SMS") && own) {
    // Any own SMS provider other than NETGSM reaches this branch, and smsProviderOf() makes TWILIO
    // the only other value.
    if (!settings::openSecret(ctx, scope.organizationId, QStringLiteral("twilioAuthToken"), text(r, "twilioAuthTokenSealed")))
      throw refused(QStringLiteral("Kayıtlı Twilio auth token okunamadı. Token'ı yeniden girip kaydedin."));
    if (!text(r, "twilioAccountSid").startsWith(QLatin1String("AC")))
      throw refused(QStringLiteral("Twilio hesabı doğrulanamadı (20003): Account SID veya auth token hatalı."));
    // Shows the from number when one is set, otherwise the messaging service SID.
    sender = has(r, "twilioFromNumber") ? text(r, "twilioFromNumber") : text(r, "twilioMessagingServiceSid");
  } else if (channel == QLatin1String("WHATSAPP") && own) {
    // Only the display phone is shown; the sealed token is not opened for a WhatsApp test.
    sender = text(r, "whatsappDisplayPhone");
  }
  // The gateway's recipient rules run after the provider checks, so a provider refusal is reported
  // first.
  if (const auto refusal = deliveries::trySimulatedGateway(channel, recipient)) throw refused(refusal->message);

  // The OTP package applies only when the effective provider is NETGSM itself; with the platform
  // SMS sender it is ignored.
  const bool otp = channel == QLatin1String("SMS") && provider == QLatin1String("NETGSM") && packageType == QLatin1String("OTP");
  const QString subject = channel == QLatin1String("EMAIL") ? QStringLiteral("Norvak test e-postası") : QString();
  // This local named text hides the helper text() for the rest of the function.
  const QString text = QStringLiteral("Norvak test mesajı: kayıtlı %1 ayarlarınız bu mesajı gönderdi.%2")
                           .arg(provider, otp ? QStringLiteral(" (OTP paketi)") : QString());
  // Every accepted test, whether the platform or the office sends it, ends as an outbox record
  // tagged channel-test for this office, and its id goes back to the caller.
  const qint64 outboxId = ctx.sendToOutbox(channel, recipient, subject, text, QStringLiteral("channel-test"), scope.organizationId);
  const QString from = sender.isEmpty() ? QString() : QStringLiteral(" (gönderen %1)").arg(sender);
  const QString detail = QStringLiteral("Kabul edildi: %1 simülasyonu test mesajını aldı%2; giden kutusu #%3. Gerçek bir gönderim yapılmadı.")
                             .arg(provider, from).arg(outboxId);
  return api::ok(QJsonObject{{"detail", detail}, {"provider", provider}, {"outboxId", outboxId}, {"simulated", true}});
}

// ---- office and user records ---------------------------------------------------------------------

HttpResponse updateOrganization(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = ctx.requireOffice(request);
  settings::requireSettingsManager(scope);
  const QJsonObject body = api::bodyObject(request);
  const QString name = api::textField(body, QStringLiteral("name"));
  // The name must be non-empty and at most 160 characters. The description is optional, at most
  // 2000 characters, and is stored as NULL when empty.
  if (name.isEmpty()) throw invalid(QStringLiteral("Hukuk bürosu adı zorunludur."));
  if (name.size() > 160) throw invalid(QStringLiteral("Hukuk bürosu adı en fazla 160 karakter olabilir."));
  const QString description = api::textField(body, QStringLiteral("description"));
  if (description.size() > 2000) throw invalid(QStringLiteral("Açıklama en fazla 2000 karakter olabilir."));
  // Both fields are written on each call, so the request carries the whole record rather than a
  // patch.
  ctx.store.exec(QStringLiteral("UPDATE organizations SET name = ?, description = ?, updated_at = ? WHERE id = ?"),
                 {name, description.isEmpty() ? QVariant() : QVariant(description), ctx.nowIso(), scope.organizationId});
  // Reads the row back so the reply shows the stored values, including the slug, which this
  // request cannot change.
  const auto row = ctx.store.row(QStringLiteral("SELECT id, name, description, slug FROM organizations WHERE id = ?"), {scope.organizationId});
  return api::ok(*row, QStringLiteral("Hukuk bürosu bilgileri kaydedildi."));
}

// Links a request field to its column and to the value reported while no row exists or the column
// is null.
struct Flag {
  const char *field;
  const char *column;
  bool byDefault;
};
// The newsletter defaults to off; every other email notice defaults to on.
const Flag kEmailNotices[] = {{"emailProjectUpdates", "project_updates", true},
                              {"emailSupportUpdates", "support_updates", true},
                              {"emailNewsletter", "newsletter", false},
                              {"emailInvoiceUpdates", "invoice_updates", true}};
// All three lawyer-side reminders default to on.
const Flag kLawyerPreferences[] = {{"clientInformed", "client_informed", true},
                                   {"hearingUpcoming", "hearing_upcoming", true},
                                   {"postHearingFollowUp", "post_hearing_follow_up", true}};

// One per-user record of flags: read laid over the defaults, written whole (every flag required).
template <size_t N>
QJsonObject flagsOf(ServiceContext &ctx, const QString &table, qint64 userId, const Flag (&flags)[N]) {
  // The table name is always one of two fixed literals from the routes below, never request input.
  const auto row = ctx.store.row(QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" WHERE user_id = ?"), {userId});
  QJsonObject out;
  for (const Flag &f : flags) {
    const QJsonValue v = row ? row->value(camel(QString::fromLatin1(f.column))) : QJsonValue();
    // A stored 1 reads as true and any other number as false. A missing row or null column yields
    // the default, so a user with no row gets emailNewsletter false and the other three true.
    out.insert(QString::fromLatin1(f.field), v.isUndefined() || v.isNull() ? f.byDefault : v.toInteger() == 1);
  }
  return out;
}

template <size_t N>
void writeFlags(ServiceContext &ctx, const QString &table, qint64 userId, const QJsonObject &body, const Flag (&flags)[N]) {
  // Builds a single upsert. For lawyer preferences it inserts user_id, the three flags and
  // updated_at, and a second save for the same user rewrites the flags and the time in place.
  QStringList columns{QStringLiteral("user_id")}, marks{QStringLiteral("?")}, updates;
  QVariantList values{userId};
  for (const Flag &f : flags) {
    const QJsonValue v = body.value(QString::fromLatin1(f.field));
    // Each flag must be a JSON boolean. A missing field is undefined and fails as well, so a
    // partial save is rejected whole.
    if (!v.isBool()) throw invalid(QStringLiteral("%1 alanı doğru/yanlış olmalıdır.").arg(QString::fromLatin1(f.field)));
    columns << QString::fromLatin1(f.column);
    marks << QStringLiteral("?");
    updates << QStringLiteral("%1 = excluded.%1").arg(QString::fromLatin1(f.column));
    values << (v.toBool() ? 1 : 0);
  }
  columns << QStringLiteral("updated_at");
  marks << QStringLiteral("?");
  updates << QStringLiteral("updated_at = excluded.updated_at");
  values << ctx.nowIso();
  // ON CONFLICT (user_id) works because user_id is the primary key of both flag tables.
  ctx.store.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (user_id) DO UPDATE SET %4")
                     .arg(table, columns.join(u','), marks.join(u','), updates.join(u',')),
                 values);
}

// The topics a policy can hold defaults for; checkedPolicy() rejects any other key.
const QStringList kTopics{"CASE_CREATED", "HEARING_SCHEDULED", "HEARING_CHANGED", "DOCUMENT_READY", "CASE_INFO_CHANGED"};

// Every topic starts with all three channels on. Reminders default to 1440 minutes (one day)
// before a hearing, follow-ups to 180 minutes after, and QR sending is allowed from 08:00 to
// 22:00.
QJsonObject defaultPolicy() {
  QJsonObject topics;
  for (const QString &t : kTopics) topics.insert(t, QJsonObject{{"EMAIL", true}, {"SMS", true}, {"WHATSAPP", true}});
  return QJsonObject{{"documentSendPolicy", "REVIEW_ALL"}, {"upcomingReminderOffsetMinutes", 1440}, {"postHearingFollowUpOffsetMinutes", 180},
                     {"whatsappQrSendWindowEnabled", true}, {"whatsappQrSendWindowStart", "08:00"}, {"whatsappQrSendWindowEnd", "22:00"},
                     {"whatsappQrTimezone", "Europe/Istanbul"}, {"topicDefaults", topics}};
}

// The stored policy with the fields the request names; fields it leaves out keep their value.
QJsonObject checkedPolicy(QJsonObject p, const QJsonObject &body) {
  // REVIEW_ALL is the only accepted send policy. A present null or any other value is rejected.
  if (body.contains("documentSendPolicy") && body.value("documentSendPolicy") != QJsonValue(QStringLiteral("REVIEW_ALL")))
    throw invalid(QStringLiteral("Belge gönderim politikası yalnız REVIEW_ALL olabilir."));
  for (const char *key : {"upcomingReminderOffsetMinutes", "postHearingFollowUpOffsetMinutes"}) {
    // Only an absent key is skipped; a null fails the number check.
    const QJsonValue v = body.value(QLatin1String(key));
    if (v.isUndefined()) continue;
    const double d = v.toDouble(-1);
    // Accepts whole minutes from 1 to 60*24*60 = 86400, which is up to 60 days. Values such as
    // 1.5, 0 and numeric strings fail.
    if (!v.isDouble() || d != std::floor(d) || d < 1 || d > 60 * 24 * 60)
      throw invalid(QStringLiteral("Hatırlatma süreleri 1 ile 86400 dakika arasında bir tam sayı olmalıdır."));
    p.insert(QLatin1String(key), qint64(d));
  }
  if (body.contains("whatsappQrSendWindowEnabled")) {
    if (!body.value("whatsappQrSendWindowEnabled").isBool()) throw invalid(QStringLiteral("WhatsApp QR saat kısıtı doğru/yanlış olmalıdır."));
    p.insert("whatsappQrSendWindowEnabled", body.value("whatsappQrSendWindowEnabled"));
  }
  // Zero-padded 24-hour time from 00:00 to 23:59.
  static const QRegularExpression hhmm(QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]$"));
  for (const char *key : {"whatsappQrSendWindowStart", "whatsappQrSendWindowEnd"}) {
    if (!body.contains(QLatin1String(key))) continue;
    if (!hhmm.match(body.value(QLatin1String(key)).toString()).hasMatch())
      throw invalid(QStringLiteral("WhatsApp QR gönderim başlangıcı bitişten önce olmalıdır."));
    p.insert(QLatin1String(key), body.value(QLatin1String(key)));
  }
  // Plain string comparison orders these fixed-width times correctly, so 08:00 < 22:00. Start must
  // be strictly before end, so equal times and windows across midnight such as 22:00 to 06:00 are
  // rejected. The check runs on the merged policy, so changing only the end can fail against the
  // stored start.
  if (!(p.value("whatsappQrSendWindowStart").toString() < p.value("whatsappQrSendWindowEnd").toString()))
    throw invalid(QStringLiteral("WhatsApp QR gönderim başlangıcı bitişten önce olmalıdır."));
  if (body.contains("topicDefaults")) {
    if (!body.value("topicDefaults").isObject()) throw invalid(QStringLiteral("Konu varsayılanları bir nesne olmalıdır."));
    // Topic defaults merge two levels deep: topics and channels the body does not name keep their
    // current values.
    QJsonObject topics = p.value("topicDefaults").toObject();
    const QJsonObject given = body.value("topicDefaults").toObject();
    for (auto it = given.begin(); it != given.end(); ++it) {
      if (!kTopics.contains(it.key()) || !it.value().isObject()) throw invalid(QStringLiteral("Bilinmeyen bildirim konusu: %1.").arg(it.key()));
      QJsonObject flags = topics.value(it.key()).toObject();
      const QJsonObject g = it.value().toObject();
      for (auto c = g.begin(); c != g.end(); ++c) {
        // A channel key is accepted only if the current topic already has it, which with the
        // defaults means EMAIL, SMS or WHATSAPP, and only with a boolean value.
        if (!flags.contains(c.key()) || !c.value().isBool()) throw invalid(QStringLiteral("Konu varsayılanlarında geçersiz kanal: %1.").arg(c.key()));
        flags.insert(c.key(), c.value());
      }
      topics.insert(it.key(), flags);
    }
    p.insert("topicDefaults", topics);
  }
  return p;
}

}  // namespace

namespace settings {

// Seals with AES-256-GCM under the key file, using a fresh random 12-byte nonce per call and the
// office/field associated data. Sealing the same text twice therefore gives different strings.
QString sealSecret(ServiceContext &ctx, qint64 organizationId, const QString &field, const QString &plain) {
  const QByteArray key = secretKey(ctx);
  const QByteArray nonce = crypto::randomBytes(12);
  const QByteArray aad = associated(organizationId, field);
  const QByteArray in = plain.toUtf8();
  // GCM output is exactly as long as its input, so the buffer needs no padding room and the final
  // step writes nothing past len.
  QByteArray out(in.size(), Qt::Uninitialized);
  QByteArray tag(16, Qt::Uninitialized);
  CipherCtx c(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0, tail = 0;
  const auto u = [](const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); };
  if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, u(key), u(nonce)) != 1 ||
      EVP_EncryptUpdate(c.get(), nullptr, &len, u(aad), int(aad.size())) != 1 ||
      EVP_EncryptUpdate(c.get(), reinterpret_cast<unsigned char *>(out.data()), &len, u(in), int(in.size())) != 1 ||
      EVP_EncryptFinal_ex(c.get(), reinterpret_cast<unsigned char *>(out.data()) + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) != 1)
    throw ApiError(500, QStringLiteral("Gizli bilgi saklanamadı."), QStringLiteral("SECRET_SEAL_FAILED"));
  // The layout is v1. followed by base64url of nonce + ciphertext + tag. For example, a 10-byte
  // password gives 12 + 10 + 16 = 38 bytes before encoding.
  return QStringLiteral("v1.") + QString::fromLatin1(crypto::base64Url(nonce + out + tag));
}

// Reverses sealSecret(). It returns nullopt for a missing v1. prefix, bad base64url, input that is
// too short or a tag that does not verify, but an unreadable key file throws instead.
std::optional<QString> openSecret(ServiceContext &ctx, qint64 organizationId, const QString &field, const QString &sealed) {
  if (!sealed.startsWith(QLatin1String("v1."))) return std::nullopt;
  const auto raw = crypto::fromBase64Url(sealed.mid(3).toLatin1());
  // 28 bytes is the nonce plus the tag alone, so a sealed empty plaintext still opens.
  if (!raw || raw->size() < 28) return std::nullopt;
  const QByteArray key = secretKey(ctx);
  // Slices the layout sealSecret() wrote: the first 12 bytes are the nonce, the last 16 the tag,
  // and the middle is the ciphertext.
  const QByteArray nonce = raw->left(12), tag = raw->right(16), in = raw->mid(12, raw->size() - 28);
  const QByteArray aad = associated(organizationId, field);
  QByteArray out(in.size(), Qt::Uninitialized);
  CipherCtx c(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0, tail = 0;
  const auto u = [](const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); };
  // The expected tag must be set before the final step, and that step is where a wrong key, nonce,
  // associated data or altered bytes show up as failure.
  if (!c || EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, u(key), u(nonce)) != 1 ||
      EVP_DecryptUpdate(c.get(), nullptr, &len, u(aad), int(aad.size())) != 1 ||
      EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char *>(out.data()), &len, u(in), int(in.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, 16, const_cast<char *>(tag.constData())) != 1 ||
      EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char *>(out.data()) + len, &tail) != 1)
    return std::nullopt;
  return QString::fromUtf8(out);
}

// A single read of the row feeds all three parts, so settings, effective senders and transport
// describe the same stored state.
QJsonObject overview(ServiceContext &ctx, qint64 organizationId) {
  const QJsonObject r = storedRow(ctx, organizationId);
  return QJsonObject{{"settings", settingsJson(ctx, r)},
                     {"effective", QJsonObject{{"email", effectiveOf(ctx, r, QStringLiteral("EMAIL"))},
                                               {"sms", effectiveOf(ctx, r, QStringLiteral("SMS"))},
                                               {"whatsapp", effectiveOf(ctx, r, QStringLiteral("WHATSAPP"))}}},
                     {"whatsappTransport", transportOf(r)}};
}

// True for a complete own sender or for any platform sender. An own sender that is chosen but
// incomplete gives false and does not fall back to the platform.
bool channelUsable(ServiceContext &ctx, qint64 organizationId, const QString &channel) {
  return effectiveOf(ctx, storedRow(ctx, organizationId), channel).value("configured").toBool();
}

// Yields AUTO, META_API or QR, because transportOf() maps anything else to AUTO.
QString whatsappTransport(ServiceContext &ctx, qint64 organizationId) {
  return transportOf(storedRow(ctx, organizationId)).value("effective").toString();
}

// Requires both the manager role and the NORVAK_MEMBERS_MANAGE permission; either one alone is
// refused.
void requireSettingsManager(const OfficeScope &scope) {
  if (!scope.manager() || !scope.can(QStringLiteral("NORVAK_MEMBERS_MANAGE")))
    throw api::forbidden(QStringLiteral("Bu ayarı yalnız hukuk bürosu sahibi veya yöneticisi değiştirebilir."));
}

// Overlays stored keys on the defaults at the top level only. A stored topicDefaults object
// replaces the default one whole, which is why writes store the fully merged policy.
QJsonObject policyOf(ServiceContext &ctx, qint64 organizationId) {
  QJsonObject p = defaultPolicy();
  const auto row = ctx.store.row(QStringLiteral("SELECT policy_json, updated_at FROM office_notification_policies WHERE organization_id = ?"), {organizationId});
  if (!row) return p;
  // Unparsable JSON gives an empty object, so the defaults come back unchanged.
  const QJsonObject stored = QJsonDocument::fromJson(row->value("policyJson").toString().toUtf8()).object();
  for (auto it = stored.begin(); it != stored.end(); ++it) p.insert(it.key(), it.value());
  // updatedAt comes from the column and is present only once a policy row exists.
  p.insert("updatedAt", row->value("updatedAt"));
  return p;
}

}  // namespace settings

// Registers one named migration. Each table is keyed by an organization or user id, which gives
// one row per office or user and is the conflict target the upserts in this file rely on.
void addSettingsMigrations(std::vector<Migration> &list) {
  list.push_back(Migration{
      QStringLiteral("1100-settings"),
      {
          R"(CREATE TABLE office_channel_settings (
               organization_id INTEGER PRIMARY KEY REFERENCES organizations(id),
               email_mode TEXT, sms_mode TEXT,
               smtp_host TEXT, smtp_port INTEGER, smtp_secure INTEGER, smtp_username TEXT, smtp_password_sealed TEXT,
               smtp_from_email TEXT, smtp_from_name TEXT,
               sms_provider TEXT, sms_username TEXT, sms_password_sealed TEXT, sms_sender TEXT,
               twilio_account_sid TEXT, twilio_auth_token_sealed TEXT, twilio_from_number TEXT, twilio_messaging_service_sid TEXT,
               whatsapp_transport TEXT, whatsapp_template_name TEXT, whatsapp_template_language TEXT,
               whatsapp_connection_status TEXT, whatsapp_access_token_sealed TEXT, whatsapp_api_url TEXT,
               whatsapp_phone_number_id TEXT, whatsapp_business_account_id TEXT,
               whatsapp_verified_name TEXT, whatsapp_business_name TEXT, whatsapp_display_phone TEXT,
               whatsapp_webhook_at TEXT,
               updated_by INTEGER, updated_at TEXT NOT NULL))",
          R"(CREATE TABLE office_notification_policies (
               organization_id INTEGER PRIMARY KEY REFERENCES organizations(id),
               policy_json TEXT NOT NULL, updated_by INTEGER, updated_at TEXT NOT NULL))",
          R"(CREATE TABLE user_email_notices (
               user_id INTEGER PRIMARY KEY REFERENCES users(id),
               project_updates INTEGER NOT NULL, support_updates INTEGER NOT NULL, newsletter INTEGER NOT NULL,
               invoice_updates INTEGER NOT NULL, updated_at TEXT NOT NULL))",
          R"(CREATE TABLE lawyer_notice_preferences (
               user_id INTEGER PRIMARY KEY REFERENCES users(id),
               client_informed INTEGER NOT NULL, hearing_upcoming INTEGER NOT NULL, post_hearing_follow_up INTEGER NOT NULL,
               updated_at TEXT NOT NULL))",
      },
      {}});
}

void registerSettingsRoutes(Router &router, ServiceContext &ctx) {
  // Creates or checks the key file at registration, before any route can seal or open a secret; a
  // damaged key stops the start with a runtime_error. Every handler captures ctx by reference, so
  // the context must outlive the router.
  loadOrCreateSecretKey(keyPath(ctx));

  router.put("/norvak/settings/organization", [&ctx](HttpRequest &request) { return updateOrganization(ctx, request); });

  // Email notices need only a signed-in user, not an office scope.
  router.get("/notification-settings", [&ctx](HttpRequest &request) {
    const AuthUser user = ctx.requireUser(request);
    return api::ok(flagsOf(ctx, QStringLiteral("user_email_notices"), user.id, kEmailNotices));
  });
  router.put("/notification-settings", [&ctx](HttpRequest &request) {
    const AuthUser user = ctx.requireUser(request);
    writeFlags(ctx, QStringLiteral("user_email_notices"), user.id, api::bodyObject(request), kEmailNotices);
    return api::ok(flagsOf(ctx, QStringLiteral("user_email_notices"), user.id, kEmailNotices), QStringLiteral("Bildirim tercihleri kaydedildi."));
  });
  // Lawyer preferences need an office scope and are stored per calling user, not per office.
  router.get("/norvak/profile/notification-preferences", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    return api::ok(flagsOf(ctx, QStringLiteral("lawyer_notice_preferences"), scope.user.id, kLawyerPreferences));
  });
  router.put("/norvak/profile/notification-preferences", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    writeFlags(ctx, QStringLiteral("lawyer_notice_preferences"), scope.user.id, api::bodyObject(request), kLawyerPreferences);
    return api::ok(flagsOf(ctx, QStringLiteral("lawyer_notice_preferences"), scope.user.id, kLawyerPreferences),
                   QStringLiteral("Profil bildirim tercihleri kaydedildi."));
  });

  // Any office member may read the policy; writing it needs a settings manager.
  router.get("/norvak/settings/notification-policy", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    return api::ok(settings::policyOf(ctx, scope.organizationId));
  });
  router.put("/norvak/settings/notification-policy", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    settings::requireSettingsManager(scope);
    // The body is checked against the current policy with defaults filled in, so the stored result
    // is always complete.
    QJsonObject policy = checkedPolicy(settings::policyOf(ctx, scope.organizationId), api::bodyObject(request));
    // Dropping the zone before storing means policyOf() always reports the default zone, whatever
    // the request sent.
    policy.remove("whatsappQrTimezone");  // fixed: the office's time zone
    // updatedAt lives in its own column and policyOf() adds it back on read.
    policy.remove("updatedAt");
    ctx.store.exec(QStringLiteral("INSERT INTO office_notification_policies (organization_id, policy_json, updated_by, updated_at) VALUES (?, ?, ?, ?) "
                                  "ON CONFLICT (organization_id) DO UPDATE SET policy_json = excluded.policy_json, updated_by = excluded.updated_by, "
                                  "updated_at = excluded.updated_at"),
                   {scope.organizationId, QString::fromUtf8(QJsonDocument(policy).toJson(QJsonDocument::Compact)), scope.user.id, ctx.nowIso()});
    // Reads the policy back through policyOf() so the reply carries the stored updatedAt.
    return api::ok(settings::policyOf(ctx, scope.organizationId), QStringLiteral("Hukuk büronuzun bildirim politikası kaydedildi."));
  });

  router.get("/norvak/settings/communication/overview", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    return api::ok(settings::overview(ctx, scope.organizationId));
  });
  // The channel write and test handlers enforce the settings-manager rule themselves.
  router.put("/norvak/settings/communication", [&ctx](HttpRequest &request) { return updateChannels(ctx, request); });
  router.post("/norvak/settings/communication/test", [&ctx](HttpRequest &request) { return testChannel(ctx, request); });
}
