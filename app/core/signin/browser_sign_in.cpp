/*
 * Builds the S256 proof key for a browser sign-in and the sign-in address carrying its challenge.
 * startBrowserSignIn ties them together by parking the verifier in the holder before the browser
 * opens.
 */
#include "browser_sign_in.h"

#include "app/core/signin/refresh_token_holder.h"
#include "host/src/system_browser.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace norvak::core {

namespace {

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

QString proofKeyChallenge(const QString &verifier)
{
    return base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

ProofKey makeProofKey()
{
    // 32 bytes are filled as eight 32-bit words from the system generator; unpadded base64url of
    // 32 bytes is 43 characters.
    QByteArray random(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(random.data()),
                                         reinterpret_cast<quint32 *>(random.data() + random.size()));
    const QString verifier = base64Url(random);
    return {verifier, proofKeyChallenge(verifier)};
}

QUrl browserSignInUrl(const Endpoints &endpoints, const QString &challenge)
{
    QUrl url(endpoints.apiUrl(kBrowserSignInPath));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("code_challenge"), challenge);
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    url.setQuery(query);
    return url;
}

bool startBrowserSignIn(const Endpoints &endpoints, RefreshTokenHolder &holder, host::SystemBrowser &browser)
{
    const ProofKey key = makeProofKey();
    // The verifier is pending before the browser opens, so the later callback can exchange the
    // code with it; if opening fails it is dropped again.
    holder.setPendingVerifier(key.verifier);
    if (browser.open(browserSignInUrl(endpoints, key.challenge)))
        return true;
    holder.dropPendingVerifier();
    return false;
}

} // namespace norvak::core
