#pragma once
// Starting a sign-in in the system browser: a proof key (S256) is made here, its verifier stays in
// memory, and the browser opens the service's sign-in page on the API origin with the challenge.
// The page sends the browser back to "norvak://auth/callback?code=…", which SignInCallbacks
// exchanges with the verifier.
#include "app/core/settings/endpoints.h"

#include <QString>
#include <QUrl>

namespace norvak::host {
class SystemBrowser;
}

namespace norvak::core {

class RefreshTokenHolder;

inline const QString kBrowserSignInPath = QStringLiteral("/auth/native/oauth/start");

struct ProofKey {
    QString verifier;  // 43 characters of base64url from 32 random bytes
    QString challenge; // base64url(SHA-256(verifier)), no padding
};
ProofKey makeProofKey();
QString proofKeyChallenge(const QString &verifier);

// The browser address of a sign-in with this challenge.
QUrl browserSignInUrl(const Endpoints &endpoints, const QString &challenge);

// Makes a proof key, keeps its verifier pending and opens the browser. False when the browser
// could not be opened (the verifier is then dropped again).
bool startBrowserSignIn(const Endpoints &endpoints, RefreshTokenHolder &holder, host::SystemBrowser &browser);

} // namespace norvak::core
