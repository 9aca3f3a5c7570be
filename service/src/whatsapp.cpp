/*
 * Connects an office to WhatsApp through a simulated business sign-up, and pairs each user's
 * personal WhatsApp session by QR code. In the sign-up path, the dialog served by the two local
 * servers obtains a one-time code from signupResult, which stores only the code's hash.
 * completeSignup then spends that code once, within kSignupCodeSeconds, and marks
 * office_channel_settings CONNECTED. In the QR path, pair stores a random secret; pairingCode
 * derives a rotating code from it, scanFromPhone turns a matching scan into PAIRED, and qrGate
 * with countQrSend paces sends by send window, daily cap and spacing. The mainOrigins map is
 * filled by start and read by signupConfig and completeSignup, so sign-up reports enabled only
 * while those servers run.
 */
#include "whatsapp.h"

#include "api.h"
#include "crypto.h"
#include "deliveries.h"
#include "http.h"
#include "router.h"
#include "settings.h"
#include "../../app/core/format/istanbul_time.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <qrencode.h>
#include <memory>
#include <stdexcept>

namespace {

// Values handed to the sign-up SDK (the stand-in's own, not a real application's).
const QString kAppId = QStringLiteral("100000000000001");
const QString kConfigId = QStringLiteral("200000000000002");
// This version is both returned to the sign-up page and built into the API URL stored when an
// office connects.
const QString kGraphVersion = QStringLiteral("v21.0");

// Origins of the running stand-in of each service (several services may run in one test process).
QMutex originsMutex;
// Keyed by the address of each ServiceContext, so services sharing a process keep separate
// origins; every access locks originsMutex.
QHash<const ServiceContext *, QString> mainOrigins;

// Gives an empty string when no local server has been started for this context, and signupConfig
// then reports enabled false.
QString standInOrigin(const ServiceContext &ctx) {
  QMutexLocker lock(&originsMutex);
  return mainOrigins.value(&ctx);
}

QString iso(const QDateTime &t) { return api::isoUtc(t); }
// Keeps digits only, dropping signs, spaces and brackets: "+90 (555) 123" gives "90555123".
QString digitsOf(const QString &s) {
  QString d;
  for (const QChar c : s)
    if (c.isDigit()) d += c;
  return d;
}
// Shows the first two and last two digits: "905551234567" gives "+90 ••• ••• 67"; fewer than six
// digits show only bullets.
QString maskPhone(const QString &phone) {
  const QString d = digitsOf(phone);
  if (d.size() < 6) return QStringLiteral("••••");
  return QStringLiteral("+") + d.left(2) + QStringLiteral(" ••• ••• ") + d.right(2);
}

// ---- the office's WhatsApp Business account -----------------------------------------------------

QJsonObject signupConfig(ServiceContext &ctx, qint64 organizationId) {
  // An office without a settings row reads as an empty object, so every field below is empty and
  // the status falls to NOT_CONNECTED.
  const QJsonObject r = ctx.store.row(QStringLiteral("SELECT whatsapp_connection_status, whatsapp_verified_name, whatsapp_business_name, "
                                                     "whatsapp_display_phone, whatsapp_webhook_at FROM office_channel_settings WHERE organization_id = ?"),
                                      {organizationId}).value_or(QJsonObject{});
  QString status = r.value("whatsappConnectionStatus").toString();
  // Any stored status other than the two connected states, including none at all, is reported as
  // NOT_CONNECTED.
  if (status != QLatin1String("CONNECTED") && status != QLatin1String("REAUTH_REQUIRED")) status = QStringLiteral("NOT_CONNECTED");
  const bool connected = status == QLatin1String("CONNECTED");
  // The effective WhatsApp source comes from the settings overview; any value other than the two
  // known sources is shown as NOT_CONFIGURED.
  const QJsonObject effective = settings::overview(ctx, organizationId).value("effective").toObject().value("whatsapp").toObject();
  const QString source = effective.value("source").toString();
  // Names and phone are hidden as null when empty or when not connected, so a REAUTH_REQUIRED
  // office still shows the account it had.
  const auto nullable = [&](const char *key) {
    const QString v = r.value(QLatin1String(key)).toString();
    return v.isEmpty() || status == QLatin1String("NOT_CONNECTED") ? QJsonValue(QJsonValue::Null) : QJsonValue(v);
  };
  const QString origin = standInOrigin(ctx);
  const auto webhookAt = norvak::core::parseInstant(r.value("whatsappWebhookAt"));
  // enabled follows only whether the local servers are registered for this context; the ids and
  // version are fixed values the page passes to the SDK.
  return QJsonObject{
      {"enabled", !origin.isEmpty()}, {"appId", kAppId}, {"graphApiVersion", kGraphVersion}, {"sdkLocale", "tr_TR"},
      {"configId", kConfigId}, {"featureType", ""}, {"sessionInfoVersion", "3"}, {"simulated", true},
      {"connection", QJsonObject{{"status", status}, {"connected", connected},
                                 {"verifiedName", nullable("whatsappVerifiedName")}, {"businessName", nullable("whatsappBusinessName")},
                                 {"displayPhoneNumber", nullable("whatsappDisplayPhone")},
                                 {"effectiveSource", source == QLatin1String("TENANT_CUSTOM") || source == QLatin1String("GLOBAL_ADMIN") ? source : QStringLiteral("NOT_CONFIGURED")},
                                 {"effectiveConfigured", effective.value("configured").toBool()},
                                 // The provider confirms the delivery callbacks a few seconds after connecting.
                                 {"webhookSubscribed", connected && webhookAt && *webhookAt <= ctx.now()}}},
  };
}

// Accepts 1 to 64 ASCII digits; an empty string fails, which is how a missing id is rejected.
bool idText(const QString &s) {
  static const QRegularExpression re(QStringLiteral("^[0-9]{1,64}$"));
  return re.match(s).hasMatch();
}
// A JSON number is accepted only when whole and at least 1, so 123.0 gives "123"; 0 or 1.5 fall
// through to toString, which yields an empty string for a number and so fails idText.
QString idField(const QJsonObject &body, const char *name) {
  const QJsonValue v = body.value(QLatin1String(name));
  if (v.isDouble() && v.toDouble() >= 1 && v.toDouble() == std::floor(v.toDouble())) return QString::number(qint64(v.toDouble()));
  return v.toString().trimmed();
}

// Checks run in order: manager rights, code present, id shape, then the stored code's existence,
// single use, age and ids inside one transaction.
HttpResponse completeSignup(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = ctx.requireOffice(request);
  settings::requireSettingsManager(scope);
  const QJsonObject body = api::bodyObject(request);
  const QString code = api::textField(body, QStringLiteral("code"));
  const QString wabaId = idField(body, "wabaId");
  const QString phoneNumberId = idField(body, "phoneNumberId");
  if (code.isEmpty()) throw api::badRequest(QStringLiteral("Meta yetkilendirmesi tamamlanmadı."), QStringLiteral("SIGNUP_CODE_MISSING"));
  if (!idText(wabaId) || !idText(phoneNumberId))
    throw api::badRequest(QStringLiteral("WhatsApp Business hesap ve telefon numarası kimlikleri geçersiz."), QStringLiteral("VALIDATION_ERROR"));
  // Every check and write here commits together; any throw rolls back, so a refused code is never
  // marked used.
  ctx.store.transaction([&] {
    // The code is looked up by its SHA-256, matching how signupResult stored it; the plain code is
    // never kept.
    const auto issued = ctx.store.row(QStringLiteral("SELECT id, waba_id, phone_number_id, business_name, display_phone, issued_at, used_at "
                                                     "FROM whatsapp_signup_codes WHERE code_hash = ?"),
                                      {crypto::sha256Hex(code.toUtf8())});
    if (!issued) throw api::badRequest(QStringLiteral("Meta yetkilendirme kodu geçersiz. Bağlantıyı yeniden başlatın."), QStringLiteral("SIGNUP_CODE_INVALID"));
    if (!issued->value("usedAt").isNull())
      throw api::conflict(QStringLiteral("Meta yetkilendirme kodu daha önce kullanıldı. Bağlantıyı yeniden başlatın."), QStringLiteral("SIGNUP_CODE_USED"));
    const auto at = norvak::core::parseInstant(issued->value("issuedAt"));
    // A missing or unreadable issue time counts as expired.
    if (!at || at->secsTo(ctx.now()) > whatsapp::kSignupCodeSeconds)
      throw api::badRequest(QStringLiteral("Meta yetkilendirme kodunun süresi doldu. Bağlantıyı yeniden başlatın."), QStringLiteral("SIGNUP_CODE_EXPIRED"));
    // The ids must be the ones issued with this code. A FINISH_ONLY_WABA code was stored with an
    // empty phone id, and idText already refuses an empty id, so such a code can never complete.
    if (issued->value("wabaId").toString() != wabaId || issued->value("phoneNumberId").toString() != phoneNumberId)
      throw api::badRequest(QStringLiteral("Meta yetkilendirme kodu bu WhatsApp Business hesabı için verilmedi."), QStringLiteral("SIGNUP_IDS_MISMATCH"));
    // The used_at IS NULL condition makes spending the code atomic: if another request spent it
    // after the read above, no row changes and this answers SIGNUP_CODE_USED.
    if (ctx.store.exec(QStringLiteral("UPDATE whatsapp_signup_codes SET used_at = ?, organization_id = ? WHERE id = ? AND used_at IS NULL"),
                       {ctx.nowIso(), scope.organizationId, issued->value("id").toInteger()}).numRowsAffected() != 1)
      throw api::conflict(QStringLiteral("Meta yetkilendirme kodu daha önce kullanıldı. Bağlantıyı yeniden başlatın."), QStringLiteral("SIGNUP_CODE_USED"));
    // The access token the provider would issue for the connected number; kept sealed, never shown.
    const QString token = QStringLiteral("EAAN") + crypto::randomToken(40);
    // Makes sure the office row exists, so the UPDATE below always hits exactly one row.
    ctx.store.exec(QStringLiteral("INSERT OR IGNORE INTO office_channel_settings (organization_id, updated_at) VALUES (?, ?)"),
                   {scope.organizationId, ctx.nowIso()});
    // The token is sealed per office before storage. The API URL is built from this context's main
    // origin, and the webhook time is set kWebhookDelaySeconds ahead, which keeps
    // webhookSubscribed false until then.
    ctx.store.exec(QStringLiteral("UPDATE office_channel_settings SET whatsapp_connection_status = 'CONNECTED', whatsapp_access_token_sealed = ?, "
                                  "whatsapp_api_url = ?, whatsapp_phone_number_id = ?, whatsapp_business_account_id = ?, whatsapp_verified_name = ?, "
                                  "whatsapp_business_name = ?, whatsapp_display_phone = ?, whatsapp_webhook_at = ?, updated_by = ?, updated_at = ? "
                                  "WHERE organization_id = ?"),
                   {settings::sealSecret(ctx, scope.organizationId, QStringLiteral("whatsappAccessToken"), token),
                    standInOrigin(ctx) + QStringLiteral("/graph/") + kGraphVersion, phoneNumberId, wabaId,
                    issued->value("businessName").toString(), issued->value("businessName").toString(), issued->value("displayPhone").toString(),
                    iso(ctx.now().addSecs(whatsapp::kWebhookDelaySeconds)), scope.user.id, ctx.nowIso(), scope.organizationId});
  });
  // Answers with the freshly read configuration, so the caller sees the CONNECTED state it just
  // wrote.
  return api::ok(signupConfig(ctx, scope.organizationId), QStringLiteral("WhatsApp Business hesabınız bağlandı. Yeni mesajlar bu numaradan gönderilecek."));
}

// Clears every connection field; an office without a settings row updates nothing and still gets
// back a NOT_CONNECTED configuration.
HttpResponse disconnectSignup(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = ctx.requireOffice(request);
  settings::requireSettingsManager(scope);
  ctx.store.exec(QStringLiteral("UPDATE office_channel_settings SET whatsapp_connection_status = 'NOT_CONNECTED', whatsapp_access_token_sealed = NULL, "
                                "whatsapp_api_url = NULL, whatsapp_phone_number_id = NULL, whatsapp_business_account_id = NULL, whatsapp_verified_name = NULL, "
                                "whatsapp_business_name = NULL, whatsapp_display_phone = NULL, whatsapp_webhook_at = NULL, updated_by = ?, updated_at = ? "
                                "WHERE organization_id = ?"),
                 {scope.user.id, ctx.nowIso(), scope.organizationId});
  return api::ok(signupConfig(ctx, scope.organizationId), QStringLiteral("WhatsApp bağlantısı kaldırıldı. Norvak varsayılan göndericisi kullanılacak."));
}

// ---- personal QR sessions ------------------------------------------------------------------------

struct Session {
  QJsonObject row;  // empty when the user never paired
  QString status;   // NOT_PAIRED, PAIRING, PAIRED, LOGGED_OUT, ERROR
  QString errorCode;
};

// The table's primary key is (organization_id, user_id), so each user has at most one session per
// office.
std::optional<QJsonObject> sessionRow(Store &store, qint64 organizationId, qint64 userId) {
  return store.row(QStringLiteral("SELECT * FROM whatsapp_web_sessions WHERE organization_id = ? AND user_id = ?"), {organizationId, userId});
}

// A pairing whose code was not read within three minutes has failed, whether or not anything
// wrote that down yet (reads never write).
Session sessionState(const QJsonObject &row, const QDateTime &now) {
  // A missing row gives empty fields, which become NOT_PAIRED; any stored error code is carried
  // through unchanged.
  Session s{row, row.value("status").toString(), row.value("lastErrorCode").toString()};
  if (s.status.isEmpty()) s.status = QStringLiteral("NOT_PAIRED");
  if (s.status == QLatin1String("PAIRING")) {
    const auto started = norvak::core::parseInstant(row.value("pairingStartedAt"));
    // A missing or unreadable start time counts as timed out. Only the returned state changes; the
    // stored row keeps PAIRING until something rewrites it.
    if (!started || started->secsTo(now) >= whatsapp::kPairTimeoutSeconds) {
      s.status = QStringLiteral("ERROR");
      s.errorCode = QStringLiteral("PAIR_TIMEOUT");
    }
  }
  return s;
}

// Time since the start is cut into windows of kCodeRenewSeconds. If that were 20 seconds, 45
// seconds after the start would be window 2. The window number is signed with the session's
// secret, and 18 bytes of the result encode to 24 characters.
QString pairingCode(const QJsonObject &row, const QDateTime &now) {
  const auto started = norvak::core::parseInstant(row.value("pairingStartedAt"));
  if (!started) return {};
  const qint64 window = started->secsTo(now) / whatsapp::kCodeRenewSeconds;
  // Both the shown QR and scanFromPhone derive the code from the same row and clock, so a scan
  // matches only within the window the code was shown in.
  const QByteArray mac = crypto::hmacSha256(row.value("pairingSecret").toString().toLatin1(), QByteArray::number(window));
  return QStringLiteral("2@NORVAK-SIM,") + QString::fromLatin1(crypto::base64Url(mac.left(18)));
}

// The code as a QR image (SVG), four modules of quiet zone around it.
QString qrDataUrl(const QString &code) {
  // Automatic version, medium error correction, 8-bit mode, case kept; the unique_ptr frees the
  // symbol on every return path.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(QRcode_encodeString(code.toUtf8().constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  // An encoding failure yields an empty string instead of an image.
  if (!qr) return {};
  // The view box is the symbol's width plus four modules on each side.
  const int w = qr->width, size = w + 8;
  QByteArray path;
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x)
      if (qr->data[y * w + x] & 1) path += "M" + QByteArray::number(x + 4) + " " + QByteArray::number(y + 4) + "h1v1h-1z";
  const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + QByteArray::number(size) + " " + QByteArray::number(size) +
                         "\" shape-rendering=\"crispEdges\"><rect width=\"100%\" height=\"100%\" fill=\"#fff\"/><path fill=\"#000\" d=\"" + path +
                         "\"/></svg>";
  return QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(svg.toBase64());
}

// Takes the date part of the Istanbul wall-clock value; this is the key the daily send counter is
// kept under.
QString istanbulDay(const QDateTime &now) { return norvak::core::toIstanbulInputValue(now).left(10); }

// Only reads, and derives timeouts and the daily count on the fly instead of writing them.
QJsonObject sessionJson(ServiceContext &ctx, qint64 organizationId, qint64 userId) {
  const QDateTime now = ctx.now();
  const Session s = sessionState(sessionRow(ctx.store, organizationId, userId).value_or(QJsonObject{}), now);
  const QJsonObject &r = s.row;
  // Counts this user's WhatsApp deliveries that are still queued or waiting for a channel.
  const qint64 waiting = ctx.store.scalar(QStringLiteral("SELECT COUNT(*) FROM notification_deliveries d JOIN notification_events e ON e.id = d.event_id "
                                                         "WHERE d.organization_id = ? AND e.created_by = ? AND d.channel = 'WHATSAPP' "
                                                         "AND d.status IN ('QUEUED', 'PENDING', 'WAITING_FOR_CHANNEL')"),
                                          {organizationId, userId});
  const bool paired = s.status == QLatin1String("PAIRED");
  // sentToday reads as 0 once the stored day differs from today in Istanbul, so the count restarts
  // at midnight without any write.
  return QJsonObject{
      {"status", s.status}, {"online", paired && r.value("online").toInteger() == 1},
      {"qrDataUrl", s.status == QLatin1String("PAIRING") ? QJsonValue(qrDataUrl(pairingCode(r, now))) : QJsonValue(QJsonValue::Null)},
      {"riskAcceptedAt", r.value("riskAcceptedAt").isString() ? r.value("riskAcceptedAt") : QJsonValue(QJsonValue::Null)},
      {"phoneMasked", paired && r.value("phone").isString() ? QJsonValue(maskPhone(r.value("phone").toString())) : QJsonValue(QJsonValue::Null)},
      {"sentToday", r.value("sentDay").toString() == istanbulDay(now) ? r.value("sentToday").toInteger() : 0},
      {"dailyCap", whatsapp::kDailyCap}, {"waitingDeliveries", waiting},
      {"lastErrorCode", s.errorCode.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s.errorCode)},
      {"transportEffective", settings::whatsappTransport(ctx, organizationId)},
      {"simulated", true},
  };
}

// Risk must be accepted once, either in this body or by an earlier stored acceptance. After that,
// each call except on an already paired session starts a fresh pairing.
HttpResponse pair(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = ctx.requireOffice(request);
  const QJsonObject body = api::bodyObject(request);
  const auto row = sessionRow(ctx.store, scope.organizationId, scope.user.id);
  const Session s = sessionState(row.value_or(QJsonObject{}), ctx.now());
  const bool accepted = row && row->value("riskAcceptedAt").isString();
  if (!accepted && body.value("acceptRisk") != QJsonValue(true))
    throw api::badRequest(QStringLiteral("Resmi olmayan protokol riskini kabul etmeden QR oluşturulamaz."), QStringLiteral("RISK_NOT_ACCEPTED"));
  // An already paired session is returned as it is; no new secret is made.
  if (s.status == QLatin1String("PAIRED")) return api::ok(sessionJson(ctx, scope.organizationId, scope.user.id));
  const QString now = ctx.nowIso();
  // The upsert relies on the (organization_id, user_id) key. COALESCE keeps the first acceptance
  // time, a new secret and start time restart the code sequence, and any earlier error is cleared.
  ctx.store.exec(QStringLiteral("INSERT INTO whatsapp_web_sessions (organization_id, user_id, status, online, risk_accepted_at, pairing_started_at, "
                                "pairing_secret, last_error_code, sent_today, updated_at) VALUES (?, ?, 'PAIRING', 0, ?, ?, ?, NULL, 0, ?) "
                                "ON CONFLICT (organization_id, user_id) DO UPDATE SET status = 'PAIRING', online = 0, "
                                "risk_accepted_at = COALESCE(whatsapp_web_sessions.risk_accepted_at, excluded.risk_accepted_at), "
                                "pairing_started_at = excluded.pairing_started_at, pairing_secret = excluded.pairing_secret, last_error_code = NULL, "
                                "updated_at = excluded.updated_at"),
                 {scope.organizationId, scope.user.id, now, now, crypto::randomToken(24), now});
  return api::ok(sessionJson(ctx, scope.organizationId, scope.user.id), QStringLiteral("QR kodu hazırlandı."));
}

// Only PAIRED or PAIRING sessions change; ERROR and LOGGED_OUT rows stay. Leaving PAIRING also
// stops currentPairingCode from offering a code.
HttpResponse unpair(ServiceContext &ctx, HttpRequest &request) {
  const OfficeScope scope = ctx.requireOffice(request);
  ctx.store.exec(QStringLiteral("UPDATE whatsapp_web_sessions SET status = 'LOGGED_OUT', online = 0, pairing_secret = NULL, updated_at = ? "
                                "WHERE organization_id = ? AND user_id = ? AND status IN ('PAIRED', 'PAIRING')"),
                 {ctx.nowIso(), scope.organizationId, scope.user.id});
  return api::ok(sessionJson(ctx, scope.organizationId, scope.user.id), QStringLiteral("WhatsApp QR bağlantısı kaldırıldı."));
}

// ---- the stand-in's pages ------------------------------------------------------------------------

HttpResponse asset(const QByteArray &type, const QByteArray &body) {
  // Every local page and script is sent uncached and with MIME sniffing off.
  HttpResponse r;
  r.contentType = type;
  r.body = body;
  r.setHeader("Cache-Control", "no-store");
  r.setHeader("X-Content-Type-Options", "nosniff");
  return r;
}

// The SDK: FB.init keeps the settings; FB.login shows the sign-up dialog (served by the web origin)
// in a frame over the page and calls back with the one-time code when the dialog hands one over.
QByteArray sdkScript(const QString &mainOrigin, const QString &webOrigin) {
  // Each origin is put in as a JavaScript string literal by serialising a one-element JSON array
  // and cutting off the brackets. The login listener takes messages only from the two local
  // origins and only objects of the result type; a code there answers connected, and anything else
  // answers unknown.
  return QByteArrayLiteral(R"JS((function () {
  'use strict';
  // Norvak's local SIMULATION of the provider's web SDK (only FB.init and FB.login).
  var MAIN = )JS") + QJsonDocument(QJsonArray{mainOrigin}).toJson(QJsonDocument::Compact).mid(1).chopped(1) +
         QByteArrayLiteral(R"JS(, WEB = )JS") + QJsonDocument(QJsonArray{webOrigin}).toJson(QJsonDocument::Compact).mid(1).chopped(1) +
         QByteArrayLiteral(R"JS(;
  var settings = {};
  var open = null;
  function close() {
    if (open) { window.removeEventListener('message', open.listener); open.frame.remove(); open = null; }
  }
  window.FB = {
    init: function (options) { settings = options || {}; },
    login: function (callback, options) {
      close();
      options = options || {};
      var query = new URLSearchParams({
        app_id: String(settings.appId || ''), version: String(settings.version || ''),
        config_id: String(options.config_id || ''), response_type: String(options.response_type || ''),
        parent: window.location.origin
      });
      var frame = document.createElement('iframe');
      frame.src = WEB + '/embedded-signup?' + query.toString();
      frame.title = 'WhatsApp Business kaydı (simülasyon)';
      frame.style.cssText = 'position:fixed;inset:5%;width:90%;height:90%;border:1px solid #555;background:#fff;z-index:2147483647';
      var listener = function (event) {
        if (event.origin !== WEB && event.origin !== MAIN) return;
        var data = event.data;
        if (!data || typeof data !== 'object' || data.type !== 'NORVAK_SIM_LOGIN_RESULT') return;
        close();
        callback(data.code ? { status: 'connected', authResponse: { code: data.code } } : { status: 'unknown', authResponse: null });
      };
      open = { frame: frame, listener: listener };
      window.addEventListener('message', listener);
      document.body.appendChild(frame);
    }
  };
  if (typeof window.fbAsyncInit === 'function') window.fbAsyncInit();
})();
)JS");
}

// The empty data-auto-outcome attribute is the placeholder dialogPage fills in; each button's
// data-outcome is the value posted to the result route.
const QByteArray kDialogPage = QByteArrayLiteral(R"HTML(<!doctype html>
<html lang="tr"><head><meta charset="utf-8"><title>WhatsApp Business kaydı (simülasyon)</title>
<style>body{font-family:sans-serif;margin:2rem;color:#111}button{display:block;margin:.5rem 0;padding:.6rem 1rem;font-size:1rem}</style>
</head><body><main data-auto-outcome="">
<h1>WhatsApp Business kaydı</h1>
<p>Bu sayfa yerel Norvak hizmetinin <strong>simülasyonudur</strong>; gerçek bir hesap oluşturulmaz.</p>
<p id="status" role="status"></p>
<button type="button" data-outcome="FINISH">Kurulumu tamamla</button>
<button type="button" data-outcome="FINISH_ONLY_WABA">Numara eklemeden tamamla</button>
<button type="button" data-outcome="CANCEL">Vazgeç</button>
<button type="button" data-outcome="ERROR">Hata ile bitir</button>
</main><script src="/embedded-signup.js"></script></body></html>
)HTML");

const QByteArray kDialogScript = QByteArrayLiteral(R"JS((function () {
  'use strict';
  var params = new URLSearchParams(window.location.search);
  var parentOrigin = params.get('parent') || '';
  var target = /^https?:\/\/[^/]+$/.test(parentOrigin) ? parentOrigin : '*';
  var parentWindow = window.parent !== window ? window.parent : window.opener;
  function post(message) { if (parentWindow) parentWindow.postMessage(message, target); }
  function signup(event, data) {
    post(JSON.stringify({ type: 'WA_EMBEDDED_SIGNUP', event: event, version: 3, data: data }));
  }
  var buttons = document.querySelectorAll('button[data-outcome]');
  function busy(on) { buttons.forEach(function (b) { b.disabled = on; }); }
  buttons.forEach(function (button) {
    button.addEventListener('click', function () {
      var outcome = button.getAttribute('data-outcome');
      busy(true);
      fetch('/embedded-signup/result', {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ outcome: outcome, appId: params.get('app_id') || '', configId: params.get('config_id') || '' })
      }).then(function (r) { return r.json(); }).then(function (answer) {
        if (answer.error) { document.getElementById('status').textContent = answer.error; busy(false); return; }
        if (outcome === 'CANCEL') signup('CANCEL', { current_step: 'PHONE_NUMBER_SETUP' });
        else if (outcome === 'ERROR') signup('ERROR', { error_message: 'Simülasyon: kayıt tamamlanamadı.', error_id: '524126' });
        else if (outcome === 'FINISH_ONLY_WABA') signup('FINISH_ONLY_WABA', { waba_id: answer.wabaId });
        else signup('FINISH', { waba_id: answer.wabaId, phone_number_id: answer.phoneNumberId });
        post({ type: 'NORVAK_SIM_LOGIN_RESULT', code: answer.code || null });
      }).catch(function () { document.getElementById('status').textContent = 'Simülasyon yanıt vermedi.'; busy(false); });
    });
  });
  // A service started to pick the outcome itself (tests, demos) presses that button on load.
  var auto = document.querySelector('main').getAttribute('data-auto-outcome');
  var chosen = auto ? document.querySelector('button[data-outcome="' + auto + '"]') : null;
  if (chosen) chosen.click();
})();
)JS");

// Each random byte taken mod 10 gives one digit, and a leading zero becomes 1 so the number keeps
// all n digits: "0472" becomes "1472".
QString randomDigits(int n) {
  const QByteArray bytes = crypto::randomBytes(n);
  QString out;
  for (int i = 0; i < n; ++i) out += QChar(u'0' + (quint8(bytes[i]) % 10));
  if (out.startsWith(u'0')) out[0] = u'1';
  return out;
}

// What the dialog's button did: for a finished sign-up, new ids and a one-time code for them.
HttpResponse signupResult(ServiceContext &ctx, HttpRequest &request) {
  QJsonObject body;
  try {
    // An unreadable body is ignored and leaves the object empty; it then fails the id check below
    // and gets an error answer instead of an HTTP failure.
    body = api::bodyObject(request);
  } catch (const ApiError &) {
  }
  const QString outcome = body.value("outcome").toString();
  QJsonObject answer;
  // The SDK passes these ids to the dialog through its query string, so only a page started with
  // this file's values gets a code.
  if (body.value("appId").toString() != kAppId || body.value("configId").toString() != kConfigId) {
    answer.insert("error", QStringLiteral("Uygulama kimliği veya yapılandırma kimliği tanınmadı."));
  } else if (outcome == QLatin1String("FINISH") || outcome == QLatin1String("FINISH_ONLY_WABA")) {
    // The plain code exists only in this answer; the row keeps its hash, which completeSignup
    // looks up.
    const QString code = crypto::randomToken(24);
    const QString waba = randomDigits(15);
    // FINISH_ONLY_WABA gets no phone id, and the row stores an empty string for it.
    const QString phone = outcome == QLatin1String("FINISH") ? randomDigits(15) : QString();
    const QString display = QStringLiteral("+90 555 %1 %2 %3").arg(randomDigits(3), randomDigits(2), randomDigits(2));
    ctx.store.exec(QStringLiteral("INSERT INTO whatsapp_signup_codes (code_hash, waba_id, phone_number_id, business_name, display_phone, issued_at) "
                                  "VALUES (?, ?, ?, ?, ?, ?)"),
                   {crypto::sha256Hex(code.toUtf8()), waba, phone.isEmpty() ? QStringLiteral("") : phone, QStringLiteral("Demo Hukuk Bürosu"), display,
                    ctx.nowIso()});
    answer = QJsonObject{{"code", code}, {"wabaId", waba}};
    if (!phone.isEmpty()) answer.insert("phoneNumberId", phone);
  } else if (outcome != QLatin1String("CANCEL") && outcome != QLatin1String("ERROR")) {
    answer.insert("error", QStringLiteral("Bilinmeyen sonuç."));
  }
  HttpResponse r = asset("application/json; charset=utf-8", QJsonDocument(answer).toJson(QJsonDocument::Compact));
  return r;
}

// outcome comes only from the service's own start option, checked against the four outcomes there.
HttpResponse dialogPage(const QString &outcome) {
  // Puts the configured outcome into the attribute, and the dialog script then presses that button
  // on load; an empty outcome leaves the attribute empty and nothing is pressed.
  QByteArray page = kDialogPage;
  page.replace(QByteArrayLiteral("data-auto-outcome=\"\""), QByteArrayLiteral("data-auto-outcome=\"") + outcome.toLatin1() + '"');
  HttpResponse r = asset("text/html; charset=utf-8", page);
  // Scripts and requests may come only from the page's own origin; inline style is allowed for the
  // page's style block.
  r.setHeader("Content-Security-Policy", "default-src 'none'; script-src 'self'; connect-src 'self'; style-src 'unsafe-inline'");
  return r;
}

}  // namespace

namespace whatsapp {

// Gathers the QR pacing constants into one object.
QJsonObject webPolicy() {
  return QJsonObject{{"dailyCap", kDailyCap}, {"minSpacingSeconds", kMinSpacingSeconds}, {"codeRenewSeconds", kCodeRenewSeconds},
                     {"pairTimeoutSeconds", kPairTimeoutSeconds}};
}

// A pairing that has timed out still reads as not paired, through sessionState.
bool qrPaired(ServiceContext &ctx, qint64 organizationId, qint64 userId) {
  const auto row = sessionRow(ctx.store, organizationId, userId);
  return row && sessionState(*row, ctx.now()).status == QLatin1String("PAIRED");
}

// Under META_API no QR rule applies. Otherwise an unpaired user gets WaitForPairing only when the
// transport is QR. A paired user is checked against the send window, the daily cap and the
// spacing, in that order.
QrGate qrGate(ServiceContext &ctx, qint64 organizationId, qint64 userId) {
  const QString route = settings::whatsappTransport(ctx, organizationId);
  if (route == QLatin1String("META_API")) return {};
  const auto row = sessionRow(ctx.store, organizationId, userId);
  const QDateTime now = ctx.now();
  const bool paired = row && sessionState(*row, now).status == QLatin1String("PAIRED");
  if (!paired) return route == QLatin1String("QR") ? QrGate{QrGate::WaitForPairing, {}} : QrGate{};
  const QJsonObject policy = settings::policyOf(ctx, organizationId);
  const bool window = policy.value("whatsappQrSendWindowEnabled").toBool();
  // With the window off, "00:00" is the opening used after the daily cap is reached, so sending
  // resumes at Istanbul midnight.
  const QString start = window ? policy.value("whatsappQrSendWindowStart").toString() : QStringLiteral("00:00");
  const QString end = policy.value("whatsappQrSendWindowEnd").toString();
  const QString wall = norvak::core::toIstanbulInputValue(now);
  // The wall value has the form YYYY-MM-DDTHH:MM; the zero-padded "HH:MM" compares correctly as
  // text.
  const QString day = wall.left(10), time = wall.mid(11, 5);
  // The next opening of the window: today's when it is still ahead, else tomorrow's.
  const auto opening = [&](bool today) {
    // Builds the Istanbul wall time of an opening and converts it to an instant; if either step
    // fails, it falls back to one hour from now.
    const auto at = norvak::core::fromIstanbulInputValue((today ? day : norvak::core::addDaysToDay(day, 1)) + u'T' + start);
    return at ? norvak::core::parseInstant(*at).value_or(now.addSecs(3600)) : now.addSecs(3600);
  };
  // For a window of 09:00–18:00: at 08:30 sending waits until 09:00 today, and at 18:00 it waits
  // until 09:00 tomorrow, because the end is exclusive.
  if (window && time < start) return {QrGate::Later, opening(true)};
  if (window && time >= end) return {QrGate::Later, opening(false)};
  // The stored count applies only when it belongs to today.
  const qint64 sent = row->value("sentDay").toString() == day ? row->value("sentToday").toInteger() : 0;
  if (sent >= kDailyCap) return {QrGate::Later, opening(false)};
  const auto last = norvak::core::parseInstant(row->value("lastSentAt"));
  // Too soon after the last send: wait until kMinSpacingSeconds after it.
  if (last && last->secsTo(now) < kMinSpacingSeconds) return {QrGate::Later, last->addSecs(kMinSpacingSeconds)};
  return {QrGate::Send, {}};
}

// Bumps the count on the same day and restarts it at 1 on a new day, and records the send time;
// these are the fields qrGate reads next.
void countQrSend(ServiceContext &ctx, qint64 organizationId, qint64 userId) {
  const QDateTime now = ctx.now();
  const QString day = istanbulDay(now);
  ctx.store.exec(QStringLiteral("UPDATE whatsapp_web_sessions SET sent_today = CASE WHEN sent_day = ? THEN sent_today + 1 ELSE 1 END, sent_day = ?, "
                                "last_sent_at = ?, updated_at = ? WHERE organization_id = ? AND user_id = ?"),
                 {day, day, iso(now), iso(now), organizationId, userId});
}

// Applies the same window, cap and spacing rules as qrGate, but answers a refusal with an error
// instead of a later time.
QString sendTestThroughQr(ServiceContext &ctx, const OfficeScope &scope, const QString &recipient) {
  const QDateTime now = ctx.now();
  const QJsonObject policy = settings::policyOf(ctx, scope.organizationId);
  const QString wall = norvak::core::toIstanbulInputValue(now);
  const QString time = wall.mid(11, 5);
  if (policy.value("whatsappQrSendWindowEnabled").toBool() &&
      !(time >= policy.value("whatsappQrSendWindowStart").toString() && time < policy.value("whatsappQrSendWindowEnd").toString()))
    throw api::conflict(QStringLiteral("WhatsApp QR gönderimleri yalnız %1–%2 arasında yapılır.")
                            .arg(policy.value("whatsappQrSendWindowStart").toString(), policy.value("whatsappQrSendWindowEnd").toString()),
                        QStringLiteral("QR_SEND_WINDOW_CLOSED"));
  QString detail;
  // The counter check, the gateway call, the counter write and the outbox entry share one
  // transaction, so a refusal or error leaves the counters unchanged.
  ctx.store.transaction([&] {
    const QJsonObject row = *sessionRow(ctx.store, scope.organizationId, scope.user.id);
    const qint64 sent = row.value("sentDay").toString() == wall.left(10) ? row.value("sentToday").toInteger() : 0;
    if (sent >= kDailyCap)
      throw api::conflict(QStringLiteral("Bu WhatsApp QR bağlantısının bugünkü gönderim sınırı (%1) doldu.").arg(kDailyCap), QStringLiteral("QR_DAILY_CAP_REACHED"));
    const auto last = norvak::core::parseInstant(row.value("lastSentAt"));
    if (last && last->secsTo(now) < kMinSpacingSeconds)
      throw api::conflict(QStringLiteral("WhatsApp QR mesajları arasında en az %1 saniye beklenir.").arg(kMinSpacingSeconds), QStringLiteral("QR_SPACING"));
    // A refusal from the simulated gateway throws before anything is written.
    if (const auto refusal = deliveries::trySimulatedGateway(QStringLiteral("WHATSAPP"), recipient))
      throw api::badRequest(refusal->message, QStringLiteral("PROVIDER_REJECTED"));
    // Writes the count directly as sent + 1, which also restarts it on a new day.
    ctx.store.exec(QStringLiteral("UPDATE whatsapp_web_sessions SET sent_day = ?, sent_today = ?, last_sent_at = ?, updated_at = ? "
                                  "WHERE organization_id = ? AND user_id = ?"),
                   {wall.left(10), sent + 1, iso(now), iso(now), scope.organizationId, scope.user.id});
    const qint64 outboxId = ctx.sendToOutbox(QStringLiteral("WHATSAPP"), recipient, {},
                                             QStringLiteral("Norvak test mesajı: kişisel WhatsApp QR bağlantınız bu mesajı gönderdi."),
                                             QStringLiteral("channel-test"), scope.organizationId);
    detail = QStringLiteral("Kabul edildi: kişisel WhatsApp QR simülasyonu test mesajını aldı (%1); giden kutusu #%2. Gerçek bir gönderim yapılmadı.")
                 .arg(maskPhone(row.value("phone").toString()))
                 .arg(outboxId);
  });
  return detail;
}

// Returns an empty string unless the session is PAIRING and has not timed out.
QString currentPairingCode(Store &store, const QDateTime &now, qint64 organizationId, qint64 userId) {
  const auto row = sessionRow(store, organizationId, userId);
  if (!row || sessionState(*row, now).status != QLatin1String("PAIRING")) return {};
  return pairingCode(*row, now);
}

// The number is reduced to digits and must have 8 to 15 of them: "+90 555 123 45 67" gives
// "905551234567", twelve digits. Every PAIRING session of every office is searched, and the first
// whose current code matches is the one decided.
QString scanFromPhone(Store &store, const QDateTime &now, const QString &code, const QString &phone) {
  const QString number = digitsOf(phone);
  if (number.size() < 8 || number.size() > 15) throw std::runtime_error("Telefon numarası ülke koduyla 8–15 rakam olmalıdır.");
  return store.transaction([&] {
    for (const QJsonValue &v : store.rows(QStringLiteral("SELECT * FROM whatsapp_web_sessions WHERE status = 'PAIRING'"))) {
      const QJsonObject row = v.toObject();
      if (sessionState(row, now).status != QLatin1String("PAIRING") || pairingCode(row, now) != code) continue;
      const qint64 org = row.value("organizationId").toInteger(), user = row.value("userId").toInteger();
      // A number already paired to another user of the same office is refused. That session ends
      // in ERROR with PHONE_ALREADY_LINKED and its secret cleared, and the message is returned
      // without throwing.
      const qint64 other = store.scalar(QStringLiteral("SELECT COUNT(*) FROM whatsapp_web_sessions WHERE organization_id = ? AND user_id <> ? "
                                                       "AND status = 'PAIRED' AND phone = ?"),
                                        {org, user, number});
      if (other > 0) {
        store.exec(QStringLiteral("UPDATE whatsapp_web_sessions SET status = 'ERROR', last_error_code = 'PHONE_ALREADY_LINKED', pairing_secret = NULL, "
                                  "updated_at = ? WHERE organization_id = ? AND user_id = ?"),
                   {iso(now), org, user});
        return QStringLiteral("Bu numara büroda başka bir kullanıcıya bağlı; eşleşme reddedildi.");
      }
      // The phone is stored as digits only, matching the form logoutFromPhone and the duplicate
      // check look for; the secret is cleared, so the code stops being valid.
      store.exec(QStringLiteral("UPDATE whatsapp_web_sessions SET status = 'PAIRED', online = 1, phone = ?, last_error_code = NULL, pairing_secret = NULL, "
                                "paired_at = ?, updated_at = ? WHERE organization_id = ? AND user_id = ?"),
                 {number, iso(now), iso(now), org, user});
      return QStringLiteral("Telefon eşleşti.");
    }
    // Throwing here rolls back the transaction; nothing was written when no session matched.
    throw std::runtime_error("Bu kod geçerli bir eşleşmeye ait değil veya süresi doldu.");
  });
}

// Logs out every PAIRED session with this number, across offices and users; the answer says
// whether any session changed.
bool logoutFromPhone(Store &store, const QDateTime &now, const QString &phone) {
  return store.exec(QStringLiteral("UPDATE whatsapp_web_sessions SET status = 'LOGGED_OUT', online = 0, updated_at = ? WHERE status = 'PAIRED' AND phone = ?"),
                    {iso(now), digitsOf(phone)}).numRowsAffected() > 0;
}

// Changes only a CONNECTED office and keeps its stored names and phone, which signupConfig keeps
// showing.
bool markReauthRequired(Store &store, const QDateTime &now, qint64 organizationId) {
  return store.exec(QStringLiteral("UPDATE office_channel_settings SET whatsapp_connection_status = 'REAUTH_REQUIRED', updated_at = ? "
                                   "WHERE organization_id = ? AND whatsapp_connection_status = 'CONNECTED'"),
                    {iso(now), organizationId}).numRowsAffected() > 0;
}

}  // namespace whatsapp

WhatsAppSignupStandIn::WhatsAppSignupStandIn(ServiceContext &ctx, QObject *parent) : QObject(parent), ctx_(ctx) {}

// Removes the map entry only while it still holds this server's origin, so a server started later
// for the same context stays registered.
WhatsAppSignupStandIn::~WhatsAppSignupStandIn() {
  QMutexLocker lock(&originsMutex);
  if (mainOrigins.value(&ctx_) == mainOrigin_) mainOrigins.remove(&ctx_);
}

// Starts two TLS servers on ports the system picks: main also serves the SDK, and both serve the
// dialog, so the dialog can be opened from an origin other than the SDK's. A failed listen throws.
void WhatsAppSignupStandIn::start(const TlsMaterial &tls, const QHostAddress &host, const QString &hostText) {
  main_ = new HttpServer(tls.server, {tls.ca}, tls.serverKey, this);
  web_ = new HttpServer(tls.server, {tls.ca}, tls.serverKey, this);
  for (HttpServer *s : {main_, web_}) {
    // Request bodies are limited to 16 KiB.
    s->setMaxBodyBytes(16 * 1024);
    s->setErrorResponder([](int status) { return api::failureForStatus(status); });
    if (!s->listen(host, 0)) throw std::runtime_error("cannot listen for the WhatsApp sign-up stand-in: " + s->errorString().toStdString());
  }
  // The origins combine the given host text with the ports the servers were actually given.
  mainOrigin_ = QStringLiteral("https://%1:%2").arg(hostText).arg(main_->serverPort());
  webOrigin_ = QStringLiteral("https://%1:%2").arg(hostText).arg(web_->serverPort());
  mainRouter_ = std::make_unique<Router>();
  webRouter_ = std::make_unique<Router>();
  const QByteArray sdk = sdkScript(mainOrigin_, webOrigin_);
  // The SDK is a public script any page loads, and the sign-up page loads it with crossorigin set,
  // so it answers the CORS check as a content network would.
  mainRouter_->get("/sdk.js", [sdk](HttpRequest &) {
    HttpResponse r = asset("application/javascript; charset=utf-8", sdk);
    r.setHeader("Access-Control-Allow-Origin", "*");
    return r;
  });
  for (Router *r : {mainRouter_.get(), webRouter_.get()}) {
    // The auto outcome is read from the configuration on each request.
    r->get("/embedded-signup", [this](HttpRequest &) { return dialogPage(ctx_.config.signupOutcome); });
    r->get("/embedded-signup.js", [](HttpRequest &) { return asset("application/javascript; charset=utf-8", kDialogScript); });
    r->post("/embedded-signup/result", [this](HttpRequest &request) { return signupResult(ctx_, request); });
  }
  main_->setHandler([this](HttpRequest &r) { return mainRouter_->dispatch(r); });
  web_->setHandler([this](HttpRequest &r) { return webRouter_->dispatch(r); });
  // The origin is registered last, so signupConfig reports enabled only after both servers are
  // listening.
  QMutexLocker lock(&originsMutex);
  mainOrigins.insert(&ctx_, mainOrigin_);
}

// The code hash is unique, so each issued code maps to one row. The session key (organization_id,
// user_id) is the conflict target pair's upsert relies on.
void addWhatsAppMigrations(std::vector<Migration> &list) {
  list.push_back(Migration{
      QStringLiteral("1110-whatsapp"),
      {
          R"(CREATE TABLE whatsapp_signup_codes (
               id INTEGER PRIMARY KEY, code_hash TEXT NOT NULL UNIQUE,
               waba_id TEXT NOT NULL, phone_number_id TEXT NOT NULL, business_name TEXT, display_phone TEXT,
               issued_at TEXT NOT NULL, used_at TEXT, organization_id INTEGER REFERENCES organizations(id)))",
          R"(CREATE TABLE whatsapp_web_sessions (
               organization_id INTEGER NOT NULL REFERENCES organizations(id),
               user_id INTEGER NOT NULL REFERENCES users(id),
               status TEXT NOT NULL, online INTEGER NOT NULL DEFAULT 0,
               risk_accepted_at TEXT, phone TEXT, paired_at TEXT,
               pairing_started_at TEXT, pairing_secret TEXT, last_error_code TEXT,
               sent_day TEXT, sent_today INTEGER NOT NULL DEFAULT 0, last_sent_at TEXT,
               updated_at TEXT NOT NULL,
               PRIMARY KEY (organization_id, user_id)))",
      },
      {}});
}

// Each handler requires an office scope. The connection routes act for the office, and
// completeSignup and disconnectSignup also require settings-manager rights; the session routes act
// for the calling user only.
void registerWhatsAppRoutes(Router &router, ServiceContext &ctx) {
  router.get("/norvak/settings/communication/whatsapp/embedded-signup/config", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    return api::ok(signupConfig(ctx, scope.organizationId));
  });
  router.post("/norvak/settings/communication/whatsapp/embedded-signup/complete", [&ctx](HttpRequest &request) { return completeSignup(ctx, request); });
  router.del("/norvak/settings/communication/whatsapp/connection", [&ctx](HttpRequest &request) { return disconnectSignup(ctx, request); });

  router.get("/norvak/profile/whatsapp-web/session", [&ctx](HttpRequest &request) {
    const OfficeScope scope = ctx.requireOffice(request);
    return api::ok(sessionJson(ctx, scope.organizationId, scope.user.id));
  });
  router.post("/norvak/profile/whatsapp-web/session/pair", [&ctx](HttpRequest &request) { return pair(ctx, request); });
  router.del("/norvak/profile/whatsapp-web/session", [&ctx](HttpRequest &request) { return unpair(ctx, request); });
}
