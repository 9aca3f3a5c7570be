/*
 * Gives Turkish labels for team role, status, limit period and credit feature keys, and decides
 * what the viewer may do on the team page. resolveTeamAuthority turns the signed-in user's
 * membership in the active office into a TeamAuthority; buildTeamRows flattens members and,
 * optionally, invitations into TeamRow values; canChangeMemberRole and canRemoveRow then judge
 * each row against that authority. The remaining helpers check typed numbers, total credit use per
 * label and find a display name for a user id.
 */
#include "app/organization/team_rules.h"

#include "app/core/format/labels.h"
#include "app/core/offices/permissions.h"

#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <limits>

namespace norvak::organization {

namespace {

// Role and status keys are compared after trimming and lower-casing, so " Owner " matches owner;
// period and credit feature keys are compared exactly instead.
QString normal(const QString &key)
{
    return key.trimmed().toLower();
}

const QString kOwner = QStringLiteral("owner");
const QString kManagingLawyer = QStringLiteral("managing_lawyer");

} // namespace

QString teamRoleLabel(const QString &roleKey)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("owner"), QStringLiteral("Hukuk bürosu sahibi")},
        {QStringLiteral("managing_lawyer"), QStringLiteral("Yönetici Avukat")},
        {QStringLiteral("admin"), QStringLiteral("Büro yöneticisi (idari)")},
        {QStringLiteral("lawyer"), QStringLiteral("Avukat")},
        {QStringLiteral("assistant"), QStringLiteral("Sekreter / Asistan")},
        {QStringLiteral("intern"), QStringLiteral("Stajyer")},
        {QStringLiteral("member"), QStringLiteral("Üye")},
        {QStringLiteral("viewer"), QStringLiteral("Görüntüleyici")},
        {QStringLiteral("auditor"), QStringLiteral("Denetçi")},
    };
    return labels.value(normal(roleKey), QStringLiteral("Tanımlanmamış rol"));
}

QString teamStatusLabel(const QString &status)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("active"), QStringLiteral("Aktif")},
        {QStringLiteral("invited"), QStringLiteral("Davetli")},
        {QStringLiteral("suspended"), QStringLiteral("Askıda")},
        {QStringLiteral("revoked"), QStringLiteral("İptal edildi")},
        {QStringLiteral("expired"), QStringLiteral("Davet süresi doldu")},
    };
    const auto found = labels.constFind(normal(status));
    // Statuses outside the table go to the shared status labeller with the original, unnormalised
    // text.
    return found != labels.cend() ? *found : core::statusLabel(QJsonValue(status));
}

QString limitPeriodLabel(const QString &period)
{
    // Only the exact upper-case keys match; anything else, including "monthly" or an empty string,
    // counts as the package period.
    if (period == QLatin1String("MONTHLY"))
        return QStringLiteral("Aylık");
    if (period == QLatin1String("TOTAL"))
        return QStringLiteral("Toplam");
    return QStringLiteral("Paket dönemi");
}

QString limitPeriodRule(const QString &period)
{
    if (period == QLatin1String("MONTHLY"))
        return QStringLiteral("Türkiye saatine göre her ayın 1’inde yenilenir; kullanılmayan hak devretmez.");
    if (period == QLatin1String("TOTAL"))
        return QStringLiteral(
            "Bu bürodaki geçmiş kullanım dahil toplam sınırdır; ay veya paket yenilenince sıfırlanmaz.");
    return QStringLiteral(
        "Her yeni paket döneminde limit yeniden uygulanır. Paketiniz yıllıksa limit de yıllık dönem içindir.");
}

QString creditFeatureLabel(const QString &featureKey)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("norvak.ai.analysis"), QStringLiteral("Belge analizi")},
        {QStringLiteral("norvak.ai.summary"), QStringLiteral("Belge özeti")},
        {QStringLiteral("norvak.ai.summary-revision"), QStringLiteral("Özet revizyonu")},
        {QStringLiteral("norvak.communication.sms"), QStringLiteral("SMS")},
        {QStringLiteral("norvak.communication.whatsapp"), QStringLiteral("WhatsApp")},
        {QStringLiteral("norvak.communication.email"), QStringLiteral("E-posta")},
    };
    // The key must match exactly; every unknown key shares one fallback label, so
    // groupCreditFeatures adds all unknown keys into one total.
    return labels.value(featureKey, QStringLiteral("Diğer kullanım"));
}

TeamAuthority resolveTeamAuthority(const QList<core::PlatformMembership> &memberships,
                                   std::optional<qint64> activeOfficeId, const std::optional<core::SignedInUser> &user)
{
    TeamAuthority out;
    // Without a user or an active office the result is all empty: no membership, no owner id, no
    // rights.
    if (!user || !activeOfficeId)
        return out;
    // The first membership for this office and this user wins.
    for (const core::PlatformMembership &m : memberships) {
        if (m.organizationId == *activeOfficeId && m.userId == user->id) {
            out.membership = m;
            break;
        }
    }
    if (!out.membership)
        return out;
    const core::PlatformMembership &m = *out.membership;
    // The office owner's id is filled in before the validity checks, so it is set even for a
    // viewer who gets no rights.
    if (m.organization)
        out.ownerUserId = m.organization->ownerUserId;
    // Rights need the members-manage permission, the membership's office matching the active one,
    // an active membership whose status reads active, and an active office; failing any leaves
    // owner and manager false.
    const bool valid = core::hasPermission(user, QStringLiteral("NORVAK_MEMBERS_MANAGE")) && m.organization &&
                       m.organization->id == *activeOfficeId && m.isActive &&
                       normal(m.status) == QLatin1String("active") && m.organization->isActive;
    if (!valid)
        return out;
    const QString role = normal(m.roleKey);
    // Owner needs both the owner role and being the office's recorded owner: a member with role
    // owner who is not the recorded owner is neither owner nor manager.
    out.owner = role == kOwner && m.organization->ownerUserId == user->id;
    out.manager = out.owner || role == kManagingLawyer;
    // An owner may assign managing lawyer, lawyer or member; a managing lawyer only lawyer or
    // member; anyone else nothing.
    if (out.owner)
        out.assignableRoles = {kManagingLawyer, QStringLiteral("lawyer"), QStringLiteral("member")};
    else if (out.manager)
        out.assignableRoles = {QStringLiteral("lawyer"), QStringLiteral("member")};
    return out;
}

QString memberName(const QJsonObject &member)
{
    const QJsonObject user = member.value(QStringLiteral("user")).toObject();
    QStringList parts;
    // Blank parts are skipped, so name "Ada" with an empty surname gives "Ada"; with both blank
    // the user id is shown, 0 when it is missing.
    for (const char *key : {"name", "surname"}) {
        const QString part = user.value(QLatin1String(key)).toString().trimmed();
        if (!part.isEmpty())
            parts << part;
    }
    if (!parts.isEmpty())
        return parts.join(u' ');
    return QStringLiteral("Kullanıcı #") + QString::number(member.value(QStringLiteral("userId")).toInteger());
}

std::vector<TeamRow> buildTeamRows(const QJsonArray &members, const QJsonArray &invitations, qint64 organizationId,
                                   bool includeInvitations, const QDateTime &invitationsFetchedAt)
{
    std::vector<TeamRow> rows;
    // Members come first in their given order, then invitations; every row takes the organization
    // id passed in, not one from the data.
    for (const QJsonValue &v : members) {
        const QJsonObject m = v.toObject();
        TeamRow row;
        row.kind = TeamRow::Kind::Member;
        row.id = QString::number(m.value(QStringLiteral("id")).toInteger());
        row.userId = m.value(QStringLiteral("userId")).toInteger();
        row.updatedAt = m.value(QStringLiteral("updatedAt")).toString();
        row.organizationId = organizationId;
        row.name = memberName(m);
        const QJsonObject user = m.value(QStringLiteral("user")).toObject();
        row.email = user.value(QStringLiteral("email")).toString();
        row.roleKey = m.value(QStringLiteral("roleKey")).toString();
        row.status = m.value(QStringLiteral("status")).toString();
        row.activeUser = user.value(QStringLiteral("isActive")).toBool();
        rows.push_back(std::move(row));
    }
    if (!includeInvitations)
        return rows;
    for (const QJsonValue &v : invitations) {
        const QJsonObject i = v.toObject();
        TeamRow row;
        row.kind = TeamRow::Kind::Invitation;
        const QJsonValue id = i.value(QStringLiteral("id"));
        row.id = id.isString() ? id.toString() : QString::number(id.toInteger());
        row.organizationId = organizationId;
        row.name = QStringLiteral("Davet bekleniyor");
        row.email = i.value(QStringLiteral("email")).toString();
        row.roleKey = i.value(QStringLiteral("roleKey")).toString();
        const QDateTime expires =
            QDateTime::fromString(i.value(QStringLiteral("expiresAt")).toString(), Qt::ISODateWithMs);
        // Expired when the status is exactly EXPIRED or a parsable expiry is at or before the
        // fetch time; an expiry that does not parse leaves only the status to decide. The stored
        // status is lower case so teamStatusLabel finds it.
        const bool expired = i.value(QStringLiteral("status")).toString() == QLatin1String("EXPIRED") ||
                             (expires.isValid() && expires <= invitationsFetchedAt);
        row.status = expired ? QStringLiteral("expired") : QStringLiteral("invited");
        row.invitedCreditLimit = i.value(QStringLiteral("creditLimit"));
        row.invitedCreditPeriod = i.value(QStringLiteral("creditLimitPeriod"));
        rows.push_back(std::move(row));
    }
    return rows;
}

bool canChangeMemberRole(const TeamRow &row, const TeamAuthority &authority, std::optional<qint64> viewerUserId)
{
    // Any failed check refuses: only managers, only member rows with a user id, never the viewer
    // or the office owner, only active users with status active, and only rows with a valid ISO
    // updatedAt.
    if (!authority.manager || !row.isMember() || !row.userId)
        return false;
    if (row.userId == viewerUserId || row.userId == authority.ownerUserId)
        return false;
    if (!row.activeUser || normal(row.status) != QLatin1String("active"))
        return false;
    if (row.updatedAt.isEmpty() || !QDateTime::fromString(row.updatedAt, Qt::ISODateWithMs).isValid())
        return false;
    const QString role = normal(row.roleKey);
    // A non-owner manager may change any role except owner, admin and managing lawyer; e.g. a
    // managing lawyer looking at another managing lawyer gets false, the owner gets true.
    if (role == kOwner)
        return false;
    return authority.owner || (role != QLatin1String("admin") && role != kManagingLawyer);
}

bool canRemoveRow(const TeamRow &row, const TeamAuthority &authority, std::optional<qint64> viewerUserId,
                  qint64 activeOfficeId)
{
    // Rows of another office are never removable; invitations are removable by any manager.
    if (row.organizationId != activeOfficeId)
        return false;
    if (!row.isMember())
        return authority.manager;
    // Members are removable only by the owner, and never the viewer, the office owner, a member
    // with role owner or a revoked member.
    return authority.owner && row.userId && row.userId != viewerUserId && row.userId != authority.ownerUserId &&
           normal(row.roleKey) != kOwner && normal(row.status) != QLatin1String("revoked");
}

// A super admin passes outright. Otherwise the role key is compared exactly in upper case, and
// each of the two permissions must be granted by at least one entry, as permissionEntryGrants
// decides.
bool canReadMemberUsage(const QString &upperRoleKey, const QStringList &permissions, bool superAdmin)
{
    if (superAdmin)
        return true;
    if (upperRoleKey != QLatin1String("OWNER") && upperRoleKey != QLatin1String("MANAGING_LAWYER"))
        return false;
    const auto holds = [&permissions](const QString &key) {
        for (const QString &entry : permissions)
            if (core::permissionEntryGrants(entry, key))
                return true;
        return false;
    };
    return holds(QStringLiteral("NORVAK_MEMBERS_READ")) && holds(QStringLiteral("NORVAK_USAGE_READ"));
}

// Only plain ASCII digits pass: no sign, space or empty text. Leading zeros are stripped but one
// digit is kept, so "007" gives 7 and "000" gives 0. More than 10 digits is refused before
// conversion, and the value must fit a qint32: "2147483647" passes, "2147483648" does not.
std::optional<qint64> parseCreditAmount(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    QString trimmed = text;
    while (trimmed.size() > 1 && trimmed.startsWith(u'0'))
        trimmed.remove(0, 1);
    if (trimmed.size() > 10)
        return std::nullopt;
    const qint64 value = trimmed.toLongLong();
    if (value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return value;
}

std::vector<CreditFeatureTotal> groupCreditFeatures(const QJsonArray &features)
{
    std::vector<CreditFeatureTotal> out;
    for (const QJsonValue &v : features) {
        const QJsonObject f = v.toObject();
        const QString label = creditFeatureLabel(f.value(QStringLiteral("featureKey")).toString());
        const qint64 quantity = f.value(QStringLiteral("quantity")).toInteger();
        // Grouping is by label, not key; groups keep the order in which they first appear, and a
        // missing quantity counts as 0.
        auto found =
            std::find_if(out.begin(), out.end(), [&label](const CreditFeatureTotal &t) { return t.label == label; });
        if (found != out.end())
            found->quantity += quantity;
        else
            out.push_back({label, quantity});
    }
    return out;
}

std::optional<qint64> parseMembershipId(const QString &text)
{
    // One to fifteen digits with no sign or space; leading zeros are allowed ("007" gives 7), but
    // a value of 0 is refused.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,15}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const qint64 id = text.toLongLong();
    if (id < 1 || id > 9007199254740991LL)
        return std::nullopt;
    return id;
}

QString displayNameAmong(const QJsonArray &members, const QJsonValue &userId)
{
    if (userId.isNull() || userId.isUndefined())
        return QStringLiteral("Sistem");
    // A string id is parsed as a number; text that is not a number becomes 0.
    const qint64 id = userId.isString() ? userId.toString().toLongLong() : userId.toInteger();
    for (const QJsonValue &v : members) {
        const QJsonObject m = v.toObject();
        if (m.value(QStringLiteral("userId")).toInteger() != id)
            continue;
        const QJsonObject user = m.value(QStringLiteral("user")).toObject();
        // Name and surname are joined and trimmed, so one blank part leaves no stray space; with
        // no name the email is used, and with neither, or with no matching member, the result is
        // the numbered user label.
        const QString name = QStringList{user.value(QStringLiteral("name")).toString().trimmed(),
                                         user.value(QStringLiteral("surname")).toString().trimmed()}
                                 .join(u' ')
                                 .trimmed();
        if (!name.isEmpty())
            return name;
        const QString email = user.value(QStringLiteral("email")).toString().trimmed();
        if (!email.isEmpty())
            return email;
        break;
    }
    return QStringLiteral("Kullanıcı #") + QString::number(id);
}

} // namespace norvak::organization
