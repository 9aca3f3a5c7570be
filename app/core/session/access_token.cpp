/*
 * Reads an access token without verifying it. tokenClaims decodes the middle base64url part into a
 * JSON object, and every other function builds on it. isTokenExpired and sessionIdentity are
 * lenient with unreadable claims: such a token is not expired and is identified by its raw text.
 * userFromAccessToken rejects the whole token at the first claim of an unexpected type.
 * hasDifferentScope compares two tokens through sessionIdentity, so tokens for the same subject
 * and session count as one scope even when their other claims differ.
 */
#include "access_token.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace norvak::core {

namespace {

// Gives nothing for a non-array or for an array with any non-text item. An empty array gives an
// empty list.
std::optional<QStringList> stringArray(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString())
            return std::nullopt;
        out << item.toString();
    }
    return out;
}

// Optional text claim: absent is fine, null is fine, anything but text is not.
bool optionalText(const QJsonObject &claims, const char *key, std::optional<QString> &out)
{
    const QJsonValue v = claims.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

bool isWholeNumber(const QJsonValue &v)
{
    // JSON numbers arrive as doubles: 3.0 passes, while 3.5, NaN and infinity fail.
    return v.isDouble() && std::isfinite(v.toDouble()) && v.toDouble() == std::floor(v.toDouble());
}

} // namespace

std::optional<QJsonObject> tokenClaims(const QString &token)
{
    const QStringList parts = token.split(u'.');
    // Exactly three parts are required: "a.b" and "a.b.c.d" are both rejected before anything is
    // decoded.
    if (parts.size() != 3)
        return std::nullopt;
    // Uses the URL-safe alphabet without padding. An invalid character aborts the decoding, so a
    // garbled payload gives nothing instead of partial bytes.
    const auto decoded = QByteArray::fromBase64Encoding(parts[1].toLatin1(),
                                                        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                                                            QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

bool isTokenExpired(const QString &token, qint64 nowMs)
{
    const auto claims = tokenClaims(token);
    if (!claims)
        return false;
    const QJsonValue exp = claims->value(QLatin1String("exp"));
    // A missing or non-numeric exp, or unreadable claims, count as not expired.
    // userFromAccessToken still rejects an exp of the wrong type.
    if (!exp.isDouble())
        return false;
    // exp is in seconds and nowMs in milliseconds. For example, exp 1700 becomes 1,700,000, and
    // the token is expired once nowMs reaches that value.
    return exp.toDouble() * 1000.0 <= static_cast<double>(nowMs);
}

QString sessionIdentity(const QString &token)
{
    if (const auto claims = tokenClaims(token)) {
        auto text = [](const QJsonValue &v) -> QString {
            if (v.isString())
                return v.toString();
            if (v.isDouble())
                return QString::number(v.toDouble(), 'g', 17);
            return {};
        };
        QString subject = text(claims->value(QLatin1String("sub")));
        if (subject.isEmpty())
            subject = text(claims->value(QLatin1String("id")));
        // sid must be text: a numeric sid reads as empty and falls back to sessionId.
        QString session = claims->value(QLatin1String("sid")).toString();
        if (session.isEmpty())
            session = claims->value(QLatin1String("sessionId")).toString();
        if (!subject.isEmpty())
            return session.isEmpty() ? QStringLiteral("subject:") + subject
                                     : QStringLiteral("subject:%1:session:%2").arg(subject, session);
    }
    // A token without a usable subject is identified by its full text, so any change to such a
    // token counts as a new scope.
    return QStringLiteral("token:") + token;
}

bool hasDifferentScope(const std::optional<QString> &a, const std::optional<QString> &b)
{
    // An absent or empty side never counts as a scope change, so signing in from nothing or
    // signing out never reports one.
    if (!a || !b || a->isEmpty() || b->isEmpty())
        return false;
    return sessionIdentity(*a) != sessionIdentity(*b);
}

std::optional<SignedInUser> userFromAccessToken(const QString &token, qint64 nowMs)
{
    // Expiry is checked first, so an expired token gives nothing even when its claims are well
    // formed.
    if (token.isEmpty() || isTokenExpired(token, nowMs))
        return std::nullopt;
    const auto claims = tokenClaims(token);
    if (!claims)
        return std::nullopt;
    const QJsonObject &c = *claims;

    SignedInUser user;
    // A missing id is undefined, not a number, so it fails here just like 1.5 or "7".
    if (!isWholeNumber(c.value(QLatin1String("id"))))
        return std::nullopt;
    user.id = static_cast<qint64>(c.value(QLatin1String("id")).toDouble());
    const QJsonValue email = c.value(QLatin1String("email"));
    // email must be present. A missing email is undefined rather than null, so it rejects the
    // token.
    if (email.isString())
        user.email = email.toString();
    else if (!email.isNull())
        return std::nullopt; // required: text or null
    if (!optionalText(c, "username", user.username) || !optionalText(c, "name", user.name)
        || !optionalText(c, "surname", user.surname))
        return std::nullopt;
    const auto roles = stringArray(c.value(QLatin1String("roles")));
    const auto permissions = stringArray(c.value(QLatin1String("permissions")));
    if (!roles || !permissions)
        return std::nullopt;
    user.roles = *roles;
    user.permissions = *permissions;
    // exp and iat may be absent, but when present they must be numbers. A null value fails.
    for (const char *key : {"exp", "iat"}) {
        const QJsonValue v = c.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isDouble())
            return std::nullopt;
    }
    const QJsonValue audience = c.value(QLatin1String("accountAudience"));
    if (!audience.isUndefined()) {
        // Any value other than the text "PORTAL" rejects the token, including null or a number,
        // because toString of a non-text value is empty.
        if (audience.toString() != QLatin1String("PORTAL"))
            return std::nullopt;
        user.accountAudience = audience.toString();
    }
    const QJsonValue impersonation = c.value(QLatin1String("impersonation"));
    if (!impersonation.isUndefined()) {
        const QJsonObject i = impersonation.toObject();
        // The isObject test runs first in the chain, so a non-object impersonation is rejected
        // even though i was built from it as an empty object.
        if (!impersonation.isObject() || !i.value(QLatin1String("sessionId")).isString()
            || !i.value(QLatin1String("actorUserId")).isDouble() || !i.value(QLatin1String("targetUserId")).isDouble()
            || !i.value(QLatin1String("organizationId")).isDouble() || !i.value(QLatin1String("reason")).isString()
            || !i.value(QLatin1String("expiresAt")).isString())
            return std::nullopt;
        // The ids are checked only for being numbers and are truncated toward zero when converted.
        user.impersonation = Impersonation{i.value(QLatin1String("sessionId")).toString(),
                                           static_cast<qint64>(i.value(QLatin1String("actorUserId")).toDouble()),
                                           static_cast<qint64>(i.value(QLatin1String("targetUserId")).toDouble()),
                                           static_cast<qint64>(i.value(QLatin1String("organizationId")).toDouble()),
                                           i.value(QLatin1String("reason")).toString(),
                                           i.value(QLatin1String("expiresAt")).toString()};
    }
    std::optional<QStringList> accessRoles;
    std::optional<QStringList> accessPermissions;
    std::optional<bool> superAdmin;
    const QJsonValue access = c.value(QLatin1String("access"));
    if (!access.isUndefined()) {
        if (!access.isObject())
            return std::nullopt;
        const QJsonObject a = access.toObject();
        const QJsonValue sa = a.value(QLatin1String("isSuperAdmin"));
        if (!sa.isUndefined()) {
            if (!sa.isBool())
                return std::nullopt;
            superAdmin = sa.toBool();
        }
        // Each list that is present must be all text. An absent list stays unset, so the top-level
        // list is used in its place.
        for (auto [key, out] : {std::pair{"roles", &accessRoles}, std::pair{"permissions", &accessPermissions}}) {
            const QJsonValue v = a.value(QLatin1String(key));
            if (v.isUndefined())
                continue;
            *out = stringArray(v);
            if (!*out)
                return std::nullopt;
        }
    }
    // Without access.isSuperAdmin, a top-level "ADMIN" role grants super admin. Without access
    // lists, the top-level roles and permissions are copied. For example, roles ["ADMIN"] with
    // access {} gives isSuperAdmin true and access.roles ["ADMIN"].
    user.access.isSuperAdmin = superAdmin.value_or(user.roles.contains(QStringLiteral("ADMIN")));
    user.access.roles = accessRoles.value_or(user.roles);
    user.access.permissions = accessPermissions.value_or(user.permissions);
    return user;
}

} // namespace norvak::core
