// WhatsApp for an office: its own WhatsApp Business account connected through the provider's
// embedded sign-up, and the lawyers' personal WhatsApp Web pairings by QR code.
//
// Both outside systems are SIMULATIONS that run on this machine:
// - the provider's sign-up is served by WhatsAppSignupStandIn on two origins of its own (the main
//   site, which serves the SDK script, and the web subdomain, which serves the sign-up dialog); the
//   dialog hands back a one-time code for the ids it created, which `complete` accepts once;
// - a personal pairing shows a real QR image of a code that changes every minute; a simulated phone
//   (operator command `whatsapp-phone`, or scanFromPhone) reads the current code.
#pragma once

#include "context.h"
#include "router.h"
#include "store.h"
#include "tls.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class HttpServer;
class Router;

namespace whatsapp {

// Limits of personal sessions, shown to the client as the opaque `whatsappWebPolicy`.
inline constexpr int kDailyCap = 40;
inline constexpr int kMinSpacingSeconds = 20;
inline constexpr int kCodeRenewSeconds = 60;
inline constexpr int kPairTimeoutSeconds = 180;
inline constexpr int kSignupCodeSeconds = 600;
inline constexpr int kWebhookDelaySeconds = 5;
QJsonObject webPolicy();

// How a WhatsApp delivery created by the user leaves: not through a personal session (the office's
// route is the office account, or AUTO without a paired session), now through the user's session,
// after the user pairs again (route QR), or at a later instant (send window, daily cap, spacing).
struct QrGate {
  enum Kind { NotQr, Send, WaitForPairing, Later } kind = NotQr;
  QDateTime at;
};
QrGate qrGate(ServiceContext &ctx, qint64 organizationId, qint64 userId);
// Counts a message that left through the user's session towards the daily cap and the spacing.
void countQrSend(ServiceContext &ctx, qint64 organizationId, qint64 userId);

// Whether the user's personal session in the office is paired now.
bool qrPaired(ServiceContext &ctx, qint64 organizationId, qint64 userId);
// A test message from the user's personal session: the office's send window, the daily cap and the
// spacing apply; the message goes to the outbox. Returns the line shown as the result.
QString sendTestThroughQr(ServiceContext &ctx, const OfficeScope &scope, const QString &recipient);

// The pairing code a phone would read now from the user's QR image ("" when not pairing).
QString currentPairingCode(Store &store, const QDateTime &now, qint64 organizationId, qint64 userId);
// The simulated phone reads a code: the pairing it belongs to becomes PAIRED with that number, or
// ERROR / PHONE_ALREADY_LINKED when the number is paired to another user of the office. Returns a
// Turkish sentence of what happened; throws std::runtime_error when no pairing shows that code.
QString scanFromPhone(Store &store, const QDateTime &now, const QString &code, const QString &phone);
// The phone closes the linked device: the session becomes LOGGED_OUT.
bool logoutFromPhone(Store &store, const QDateTime &now, const QString &phone);
// The provider withdrew the office's authorization (operator command): REAUTH_REQUIRED.
bool markReauthRequired(Store &store, const QDateTime &now, qint64 organizationId);

}  // namespace whatsapp

// The provider's sign-up on its own two origins, for the desktop program's sign-up window.
class WhatsAppSignupStandIn : public QObject {
  Q_OBJECT
 public:
  WhatsAppSignupStandIn(ServiceContext &ctx, QObject *parent = nullptr);
  ~WhatsAppSignupStandIn() override;
  // Listens on two free ports of the host; throws std::runtime_error when it cannot.
  void start(const TlsMaterial &tls, const QHostAddress &host, const QString &hostText);
  QString mainOrigin() const { return mainOrigin_; }
  QString webOrigin() const { return webOrigin_; }
  QString sdkUrl() const { return mainOrigin_ + QStringLiteral("/sdk.js"); }

 private:
  ServiceContext &ctx_;
  HttpServer *main_ = nullptr;
  HttpServer *web_ = nullptr;
  std::unique_ptr<Router> mainRouter_;
  std::unique_ptr<Router> webRouter_;
  QString mainOrigin_, webOrigin_;
};

void addWhatsAppMigrations(std::vector<Migration> &list);  // 1110-…
void registerWhatsAppRoutes(Router &router, ServiceContext &ctx);
