/*
 * Parses the membership list from loosely typed JSON and applies the rules built on it: which
 * office becomes active, which office object in a list matches it, and whether a membership grants
 * a valid role there. Ids may arrive as JSON numbers or decimal strings; wholeNumber accepts both,
 * while idText turns office ids into text for comparison.
 */
#include "memberships.h"

#include <cmath>

namespace norvak::core {

namespace {

std::optional<qint64> wholeNumber(const QJsonValue &v)
{
    if (v.isDouble()) {
        const double d = v.toDouble();
        // The number must be finite, integral and within 2^53−1, the range a double holds exactly;
        // 3.5, NaN or 1e20 give none.
        if (std::isfinite(d) && d == std::floor(d) && std::abs(d) <= 9007199254740991.0)
            return static_cast<qint64>(d);
        return std::nullopt;
    }
    if (v.isString()) {
        bool ok = false;
        // The string is trimmed first, so " 42 " gives 42, while "42.0" or "" give none; zero and
        // negative values pass here.
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

QString idText(const QJsonValue &v)
{
    // String ids are compared verbatim, so "042" or " 42" never equal office 42.
    if (v.isString())
        return v.toString();
    // With 17 significant digits, any integral id up to 2^53 prints without an exponent, e.g. 42.0
    // prints as "42", the same as QString::number of the qint64 it is compared with.
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 17);
    return {};
}

} // namespace

QList<PlatformMembership> parseMemberships(const QJsonValue &data)
{
    QList<PlatformMembership> out;
    for (const QJsonValue &item : data.toArray()) {
        if (!item.isObject())
            continue;
        const QJsonObject o = item.toObject();
        // organizationId is the only required field; a missing id or userId becomes 0 and missing
        // flags become false.
        const auto organizationId = wholeNumber(o.value(QLatin1String("organizationId")));
        if (!organizationId)
            continue;
        PlatformMembership m;
        m.fields = o;
        m.id = wholeNumber(o.value(QLatin1String("id"))).value_or(0);
        m.userId = wholeNumber(o.value(QLatin1String("userId"))).value_or(0);
        m.organizationId = *organizationId;
        m.roleKey = o.value(QLatin1String("roleKey")).toString();
        m.isActive = o.value(QLatin1String("isActive")).toBool(false);
        m.status = o.value(QLatin1String("status")).toString();
        const QJsonValue org = o.value(QLatin1String("organization"));
        if (org.isObject()) {
            const QJsonObject oo = org.toObject();
            MembershipOffice office;
            office.fields = oo;
            office.id = wholeNumber(oo.value(QLatin1String("id"))).value_or(0);
            office.isActive = oo.value(QLatin1String("isActive")).toBool(false);
            // An absent ownerUserId stays none, which makes an owner role invalid in
            // validOfficeRole.
            office.ownerUserId = wholeNumber(oo.value(QLatin1String("ownerUserId")));
            m.organization = office;
        }
        out.append(m);
    }
    return out;
}

std::optional<qint64> resolveActiveOffice(const QList<PlatformMembership> &memberships, std::optional<qint64> stored)
{
    // The stored id is kept if any membership names it, whatever that membership's status; with
    // memberships for 3 and 7, stored 7 stays 7 and stored 9 falls to 3.
    if (stored) {
        for (const PlatformMembership &m : memberships) {
            if (m.organizationId == *stored)
                return stored;
        }
    }
    // Only the first membership, in server order, serves as the fallback; a non-positive id there
    // gives none without trying later entries.
    if (!memberships.isEmpty() && memberships.first().organizationId >= 1)
        return memberships.first().organizationId;
    return std::nullopt;
}

std::optional<QJsonObject> selectActiveOffice(const QJsonArray &offices, std::optional<qint64> activeOfficeId)
{
    // Without an active office, a lone object is chosen; two or more offices, or a single
    // non-object, give none.
    if (!activeOfficeId) {
        if (offices.size() == 1 && offices.first().isObject())
            return offices.first().toObject();
        return std::nullopt;
    }
    const QString wanted = QString::number(*activeOfficeId);
    for (const QJsonValue &office : offices) {
        if (office.isObject() && idText(office.toObject().value(QLatin1String("id"))) == wanted)
            return office.toObject();
    }
    return std::nullopt;
}

std::optional<OfficeRole> validOfficeRole(const PlatformMembership &m, qint64 userId, qint64 activeOfficeId)
{
    if (!m.isActive || m.status != QLatin1String("active") || m.userId != userId || m.organizationId != activeOfficeId)
        return std::nullopt;
    if (!m.organization || m.organization->id != activeOfficeId || !m.organization->isActive)
        return std::nullopt;
    const std::optional<OfficeRole> role = parseOfficeRole(m.roleKey);
    // An unknown roleKey already gives none through parseOfficeRole; an owner additionally needs
    // the office's ownerUserId to equal the user, so an absent owner id fails.
    if (role == OfficeRole::Owner && m.organization->ownerUserId != userId)
        return std::nullopt;
    return role;
}

std::optional<OfficeRole> validOfficeRole(const QList<PlatformMembership> &memberships, qint64 userId, qint64 activeOfficeId)
{
    // Only the first membership for this office and user is judged; a later one for the same pair
    // is never consulted, even when the first fails.
    for (const PlatformMembership &m : memberships) {
        if (m.organizationId == activeOfficeId && m.userId == userId)
            return validOfficeRole(m, userId, activeOfficeId);
    }
    return std::nullopt;
}

} // namespace norvak::core
