// Secrets and signatures: random tokens, password hashes (PBKDF2-SHA256), HS256 JSON Web Tokens.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace crypto {

QByteArray randomBytes(int n);
// URL-safe random text (base64url without padding) of n random bytes.
QString randomToken(int n = 32);
QByteArray base64Url(const QByteArray &data);
std::optional<QByteArray> fromBase64Url(const QByteArray &text);
QByteArray sha256(const QByteArray &data);
QString sha256Hex(const QByteArray &data);
QByteArray hmacSha256(const QByteArray &key, const QByteArray &data);
bool constantTimeEquals(const QByteArray &a, const QByteArray &b);

// "pbkdf2-sha256$<iterations>$<salt b64>$<hash b64>"; the iteration count travels with the hash.
QString hashPassword(const QString &password, int iterations);
bool verifyPassword(const QString &password, const QString &stored);

QByteArray signJwt(const QJsonObject &claims, const QByteArray &key);
// The claims of a token whose header is HS256 and whose signature matches; expiry is the caller's.
std::optional<QJsonObject> verifyJwt(const QByteArray &token, const QByteArray &key);

}  // namespace crypto
