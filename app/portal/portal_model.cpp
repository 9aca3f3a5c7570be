/*
 * Turns portal grant and document JSON into the values the portal screens show and send: a grant's
 * effective status with its Turkish label and tone, the Istanbul-time end of a grant, shareable
 * document candidates, a capped ordered selection, and a checked grant request. reviewGrant ties
 * these together. It validates a GrantDraft in a fixed order and, once the draft is valid, builds
 * the request body with grantEndInstant and a fresh key. failureStatus and statusIn read an HTTP
 * status back out of a thrown ApiError.
 */
#include "app/portal/portal_model.h"

#include "app/core/api/api_error.h"
#include "app/core/format/istanbul_time.h"
#include "app/records/workspace_service.h"

#include <QUuid>

namespace norvak::portal {

// These five codes, in this order, feed the list's status filter options and decide which
// accessStatus values effectiveGrantStatus passes through unchanged.
const QStringList &grantStatuses()
{
    // The function-local static is built once on first call and then shared, so every caller gets
    // a reference to the same list.
    static const QStringList s{QStringLiteral("ACTIVE"), QStringLiteral("EXPIRED"), QStringLiteral("REVOKED"),
                               QStringLiteral("ISSUER_INACTIVE"), QStringLiteral("CLIENT_EMAIL_MISSING")};
    return s;
}

QString effectiveGrantStatus(const QJsonObject &grant, const QDateTime &now)
{
    const QString given = grant.value(QLatin1String("accessStatus")).toString();
    // A server status that is one of the five wins outright, even over revokedAt or a past
    // expiresAt; an unknown or missing one falls back to the timestamps.
    if (grantStatuses().contains(given))
        return given;
    // Revocation is checked before expiry, so a grant that was revoked and has also passed its end
    // shows REVOKED.
    if (core::parseInstant(grant.value(QLatin1String("revokedAt"))))
        return QStringLiteral("REVOKED");
    // The end instant itself counts as expired: with expiresAt equal to now the result is EXPIRED.
    // A missing or unparsable expiresAt leaves the grant ACTIVE.
    if (const auto end = core::parseInstant(grant.value(QLatin1String("expiresAt"))); end && *end <= now)
        return QStringLiteral("EXPIRED");
    return QStringLiteral("ACTIVE");
}

QString grantStatusLabel(const QString &status)
{
    if (status == QLatin1String("ACTIVE"))
        return QStringLiteral("Aktif");
    if (status == QLatin1String("EXPIRED"))
        return QStringLiteral("Süresi doldu");
    if (status == QLatin1String("REVOKED"))
        return QStringLiteral("Kaldırıldı");
    if (status == QLatin1String("ISSUER_INACTIVE"))
        return QStringLiteral("Paylaşan üye ayrıldı");
    if (status == QLatin1String("CLIENT_EMAIL_MISSING"))
        return QStringLiteral("Müvekkil e-postası yok");
    // An unknown code is shown as it came rather than hidden.
    return status;
}

GrantTone grantStatusTone(const QString &status)
{
    if (status == QLatin1String("EXPIRED"))
        return GrantTone::Pending;
    if (status == QLatin1String("REVOKED"))
        return GrantTone::Muted;
    if (status == QLatin1String("ISSUER_INACTIVE") || status == QLatin1String("CLIENT_EMAIL_MISSING"))
        return GrantTone::Failed;
    // ACTIVE and any unknown code both get the normal tone.
    return GrantTone::Normal;
}

QString earliestEndDay(const QDateTime &now)
{
    // now is turned into an Istanbul calendar day before a day is added, so the result follows
    // Istanbul's date whatever the local zone of now.
    return core::addDaysToDay(core::toIstanbulDay(now), 1);
}

std::optional<QString> grantEndInstant(const QString &day)
{
    // The input is trimmed first; addDaysToDay yields an empty string for text it cannot read as a
    // day, which becomes nullopt here.
    const QString next = core::addDaysToDay(day.trimmed(), 1);
    if (next.isEmpty())
        return std::nullopt;
    return core::istanbulMidnight(next);
}

Candidate candidateFrom(const QJsonObject &document)
{
    Candidate c;
    c.id = records::idText(document.value(QLatin1String("id")));
    // The name falls back from title to fileName to a fixed placeholder, each trimmed, so the
    // picker never shows a blank label.
    c.originalName = document.value(QLatin1String("title")).toString().trimmed();
    if (c.originalName.isEmpty())
        c.originalName = document.value(QLatin1String("fileName")).toString().trimmed();
    if (c.originalName.isEmpty())
        c.originalName = QStringLiteral("Adsız belge");
    c.status = document.value(QLatin1String("status")).toString();
    // A clientIds array, even an empty one, wins and the single clientId is then ignored;
    // otherwise one non-empty clientId becomes a one-entry list.
    if (document.value(QLatin1String("clientIds")).isArray()) {
        for (const QJsonValue &v : document.value(QLatin1String("clientIds")).toArray())
            c.clientIds << records::idText(v);
    } else if (const QString one = records::idText(document.value(QLatin1String("clientId"))); !one.isEmpty()) {
        c.clientIds << one;
    }
    return c;
}

bool shareableFor(const Candidate &candidate, const QString &clientId)
{
    // The raw status: a document the list would show as "ready" under another name is not shared.
    return candidate.status == QLatin1String("SUCCEEDED") && !clientId.isEmpty() &&
           candidate.clientIds.contains(clientId);
}

DocumentSelection::DocumentSelection(QStringList ids)
{
    // Goes through set, so duplicates collapse and ids past the 50th are dropped without notice,
    // keeping the first 50 in the given order.
    for (const QString &id : ids)
        set(id, true);
}

bool DocumentSelection::set(const QString &id, bool on)
{
    // Ticking an id already held succeeds without moving it in the order; a new id is refused only
    // when 50 are already held. m_ids answers lookups, while m_order keeps tick order for ids().
    if (on) {
        if (m_ids.contains(id))
            return true;
        if (m_ids.size() >= kMax)
            return false;
        m_ids.insert(id);
        m_order << id;
        return true;
    }
    // Unticking always reports success, even for an id not held, and both containers change
    // together so size() and ids() agree.
    m_ids.remove(id);
    m_order.removeAll(id);
    return true;
}

GrantReview reviewGrant(const GrantDraft &draft, const QDateTime &now)
{
    // Checks stop at the first failure, leaving request empty and expiresAt unset.
    GrantReview out;
    const auto caseId = records::checkId(draft.caseId);
    if (!caseId) {
        out.error = QStringLiteral("Paylaşılacak dosyayı seçin.");
        return out;
    }
    const auto clientId = records::checkId(draft.clientId);
    if (!clientId) {
        out.error = QStringLiteral("Erişim verilecek müvekkili seçin.");
        return out;
    }
    // The missing-email check applies only once the client directory has loaded; when it failed or
    // is pending, the draft is not blocked on email.
    if (draft.directoryLoaded && draft.clientEmail.trimmed().isEmpty()) {
        out.error = QStringLiteral(
            "Müvekkil kaydında e-posta adresi yok. Portal erişimi için önce müvekkilin e-posta adresini ekleyin.");
        return out;
    }
    // A blank end day means no end and skips this block. Otherwise the computed midnight must lie
    // after now: choosing today passes until midnight, while a past day or unreadable text fails
    // with the same message.
    if (!draft.endDay.trimmed().isEmpty()) {
        const std::optional<QString> end = grantEndInstant(draft.endDay);
        const auto endAt = end ? core::parseInstant(*end) : std::nullopt;
        if (!endAt || *endAt <= now) {
            out.error = QStringLiteral("Erişim bitiş tarihi bugünden sonra olmalıdır.");
            return out;
        }
        out.expiresAt = end;
    }
    QJsonArray documents;
    // Ids that fail checkId are dropped silently rather than failing the review.
    for (const QString &id : draft.documentIds) {
        if (const auto n = records::checkId(id))
            documents.append(*n);
    }
    out.request = QJsonObject{
        {"clientId", *clientId},
        {"caseId", *caseId},
        {"documentIds", documents},
        {"idempotencyKey", QStringLiteral("portal-grant-") + QUuid::createUuid().toString(QUuid::WithoutBraces)}};
    // expiresAt is sent only when an end was chosen.
    if (out.expiresAt)
        out.request.insert(QStringLiteral("expiresAt"), *out.expiresAt);
    return out;
}

namespace {

std::optional<int> statusIn(const QJsonObject &o)
{
    // A nested error.statusCode is preferred, then a top-level statusCode, then status. Only JSON
    // numbers count, so a status sent as a string is ignored.
    const QJsonValue error = o.value(QLatin1String("error"));
    if (error.isObject() && error.toObject().value(QLatin1String("statusCode")).isDouble())
        return error.toObject().value(QLatin1String("statusCode")).toInt();
    for (const char *key : {"statusCode", "status"}) {
        if (o.value(QLatin1String(key)).isDouble())
            return o.value(QLatin1String(key)).toInt();
    }
    return std::nullopt;
}

} // namespace

int failureStatus(const std::exception &error)
{
    // Anything that is not an ApiError carries no status and yields 0.
    const auto *api = dynamic_cast<const core::ApiError *>(&error);
    if (!api)
        return 0;
    // A positive response code wins; the envelope is read only when that code is 0 or negative.
    if (api->status() > 0)
        return api->status();
    if (const auto envelope = api->envelope(); envelope) {
        if (const auto s = statusIn(*envelope))
            return *s;
    }
    // 0 means no status could be found anywhere.
    return 0;
}

QStringList messageLines(const QString &bodyText)
{
    QString text = bodyText;
    // Windows line ends become single newlines first so no carriage return is left at line ends; a
    // lone carriage return is not a break. An empty body gives one empty line, since split keeps
    // empty parts.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text.split(u'\n');
}

} // namespace norvak::portal
