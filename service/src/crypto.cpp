/*
 * Wraps OpenSSL and Qt primitives into the service's secret helpers. Random bytes feed tokens and
 * password salts, SHA-256 and HMAC feed JWT signatures, and one constant-time comparison serves
 * both password and signature checks. Password hashes describe themselves, so verifyPassword reads
 * the iteration count and salt back from the stored text and not from configuration. Tokens are
 * built and checked with a fixed HS256 header, and verifyJwt returns claims only after the
 * algorithm and signature both pass, leaving expiry and other claim checks to callers.
 */
#include "crypto.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QStringList>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace crypto {

QByteArray randomBytes(int n) {
  QByteArray out(n, Qt::Uninitialized);
  // RAND_bytes reports success only by returning 1; any other result takes the fallback below.
  if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), n) != 1) {
    // The system generator is the fallback; both are cryptographic.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(out.data()),
                                         reinterpret_cast<quint32 *>(out.data()) + n / 4);
  }
  return out;
}

QString randomToken(int n) { return QString::fromLatin1(base64Url(randomBytes(n))); }

QByteArray base64Url(const QByteArray &data) {
  return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// AbortOnBase64DecodingErrors turns malformed input into an empty optional instead of a partly
// decoded array, so a token part with stray characters is refused rather than silently trimmed.
std::optional<QByteArray> fromBase64Url(const QByteArray &text) {
  auto r = QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!r) return std::nullopt;
  return *r;
}

QByteArray sha256(const QByteArray &data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256); }
QString sha256Hex(const QByteArray &data) { return QString::fromLatin1(sha256(data).toHex()); }

QByteArray hmacSha256(const QByteArray &key, const QByteArray &data) {
  return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256);
}

bool constantTimeEquals(const QByteArray &a, const QByteArray &b) {
  // A size mismatch returns early, which reveals only the length; equal-length buffers are
  // compared by CRYPTO_memcmp, which does not stop at the first differing byte.
  return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

static QByteArray pbkdf2(const QByteArray &password, const QByteArray &salt, int iterations) {
  // Derives 32 bytes with HMAC-SHA256 and returns an empty array when OpenSSL reports a failure.
  QByteArray out(32, Qt::Uninitialized);
  if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                        int(salt.size()), iterations, EVP_sha256(), int(out.size()),
                        reinterpret_cast<unsigned char *>(out.data())) != 1)
    return {};
  return out;
}

QString hashPassword(const QString &password, int iterations) {
  const QByteArray salt = randomBytes(16);
  const QByteArray hash = pbkdf2(password.toUtf8(), salt, iterations);
  return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
      .arg(iterations)
      .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

bool verifyPassword(const QString &password, const QString &stored) {
  // Any parse problem (wrong part count, another scheme, a non-numeric or non-positive iteration
  // count) returns false instead of throwing. Example: "pbkdf2-sha256$1000$<salt>$<hash>" splits
  // into four parts and the password is derived again with 1000 iterations and that salt.
  const QStringList parts = stored.split(u'$');
  if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256")) return false;
  bool ok = false;
  const int iterations = parts[1].toInt(&ok);
  if (!ok || iterations < 1) return false;
  const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
  const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
  return constantTimeEquals(pbkdf2(password.toUtf8(), salt, iterations), expected);
}

QByteArray signJwt(const QJsonObject &claims, const QByteArray &key) {
  // The header is a fixed literal, so every token signed here names HS256, which is the only
  // algorithm verifyJwt accepts.
  const QByteArray header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
  const QByteArray payload = base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
  const QByteArray input = header + '.' + payload;
  return input + '.' + base64Url(hmacSha256(key, input));
}

std::optional<QJsonObject> verifyJwt(const QByteArray &token, const QByteArray &key) {
  const QList<QByteArray> parts = token.split('.');
  if (parts.size() != 3) return std::nullopt;
  const auto header = fromBase64Url(parts[0]);
  const auto payload = fromBase64Url(parts[1]);
  const auto signature = fromBase64Url(parts[2]);
  if (!header || !payload || !signature) return std::nullopt;
  const QJsonObject h = QJsonDocument::fromJson(*header).object();
  // Only our own algorithm: "none" or any other choice made by the token is refused.
  if (h.value(QLatin1String("alg")).toString() != QLatin1String("HS256")) return std::nullopt;
  // The MAC is recomputed over the encoded header and payload exactly as received, so a token
  // never fails because its JSON would encode differently.
  if (!constantTimeEquals(hmacSha256(key, parts[0] + '.' + parts[1]), *signature)) return std::nullopt;
  const QJsonDocument doc = QJsonDocument::fromJson(*payload);
  if (!doc.isObject()) return std::nullopt;
  return doc.object();
}

}  // namespace crypto
