/*
 * Calls the approval-queue and creation-request endpoints and turns their envelopes into the plain
 * structs the action center lists. Each call first passes the envelope through checkedEnvelope,
 * which throws an ApiError with the server's message or a fixed fallback. list reads one page of
 * the office queue and keeps an item's href only when isRecordLink accepts it, and listAll repeats
 * list along nextCursor until the cursor is empty. CreationRequestService lists pending client and
 * case entries and posts a decision together with the request's updatedAt, after checking the
 * kind, id and decision locally.
 */
#include "app/notifications/approvals/office_approvals.h"

#include "app/core/api/api_error.h"
#include "app/notifications/events/event_requests.h"

#include <QJsonArray>
#include <QSet>

namespace norvak::notifications {

namespace {

// Ids may arrive as JSON numbers or strings. A number such as 42.0 becomes "42" through an integer
// cast, and any non-string, non-number value gives an empty string.
QString text(const QJsonValue &value)
{
    if (value.isDouble())
        return QString::number(qint64(value.toDouble()));
    return value.toString();
}

// A well-formed record id as canonical text, else empty.
QString validId(const QJsonValue &value)
{
    try {
        // A malformed id makes checkId throw an ApiError, and that error is swallowed here. Both
        // that case and an empty optional give "", which callers treat as "no valid id".
        return checkId(value, QStringLiteral("Kayıt")).value_or(QString());
    } catch (const core::ApiError &) {
        return {};
    }
}

QJsonObject checkedEnvelope(const QJsonObject &envelope, const QString &fallback)
{
    // A missing success field reads as false, so an envelope without it is treated as a failure.
    if (!envelope.value(QLatin1String("success")).toBool()) {
        const QString message = envelope.value(QLatin1String("message")).toString();
        throw core::ApiError::fromEnvelope(envelope, message.isEmpty() ? fallback : message);
    }
    return envelope;
}

} // namespace

bool isRecordLink(const QString &href)
{
    static const QStringList areas{QStringLiteral("clients"),  QStringLiteral("cases"),
                                   QStringLiteral("hearings"), QStringLiteral("documents"),
                                   QStringLiteral("communications"), QStringLiteral("portal-grants"),
                                   QStringLiteral("approved-knowledge"), QStringLiteral("team"),
                                   QStringLiteral("action-center")};
    // Only paths under "/app/" pass, and any backslash anywhere rejects the link.
    if (!href.startsWith(QLatin1String("/app/")) || href.contains(u'\\'))
        return false;
    // Every character with code 32 or less (space and control characters) rejects the whole link.
    for (const QChar c : href) {
        if (c.unicode() <= 32)
            return false;
    }
    const QString rest = href.mid(5);
    for (const QString &area : areas) {
        if (!rest.startsWith(area))
            continue;
        const QString after = rest.mid(area.size());
        // The area must end the path or be followed by '/' or '?'. "/app/cases/12" and
        // "/app/cases?x=1" pass, but "/app/teamwork" fails because "work" follows "team".
        if (after.isEmpty() || after.startsWith(u'/') || after.startsWith(u'?'))
            return true;
    }
    return false;
}

QString officeApprovalKindLabel(const QString &kind)
{
    if (kind == QLatin1String("DOCUMENT"))
        return QStringLiteral("Belge onayı");
    if (kind == QLatin1String("NOTIFICATION"))
        return QStringLiteral("Bilgilendirme onayı");
    if (kind == QLatin1String("APPROVED_TRANSLATION"))
        return QStringLiteral("Çeviri onayı");
    return {};
}

QCoro::Task<OfficeApprovalPage> ApprovalQueueService::list(QString cursor)
{
    core::RequestOptions options;
    // Every page asks for kOfficeApprovalPageLimit (20) items, and the cursor is sent only after
    // the first page.
    options.query.addQueryItem(QStringLiteral("limit"), QString::number(kOfficeApprovalPageLimit));
    if (!cursor.isEmpty())
        options.query.addQueryItem(QStringLiteral("cursor"), cursor);
    core::ApiClient &api = m_api;
    const QJsonObject raw = co_await api.apiGet(QStringLiteral("/norvak/approval-queue"), options);
    const QJsonObject envelope = checkedEnvelope(raw, QStringLiteral("Onay kuyruğu yüklenemedi."));
    const QJsonObject data = envelope.value(QLatin1String("data")).toObject();
    OfficeApprovalPage page;
    for (const QJsonValue &value : data.value(QLatin1String("items")).toArray()) {
        const QJsonObject o = value.toObject();
        OfficeApprovalItem item;
        item.kind = o.value(QLatin1String("kind")).toString();
        item.id = text(o.value(QLatin1String("id")));
        item.title = o.value(QLatin1String("title")).toString();
        item.occurredAt = o.value(QLatin1String("occurredAt")).toString();
        const QString href = o.value(QLatin1String("href")).toString();
        // An href that fails isRecordLink is dropped to empty, so that item is shown without a
        // link.
        item.href = isRecordLink(href) ? href : QString();
        page.items.push_back(std::move(item));
    }
    // An empty or missing nextCursor marks the last page.
    page.nextCursor = data.value(QLatin1String("nextCursor")).toString();
    co_return page;
}

QCoro::Task<std::vector<OfficeApprovalItem>> ApprovalQueueService::listAll()
{
    std::vector<OfficeApprovalItem> all;
    QSet<QString> seen;
    QString cursor;
    while (true) {
        const OfficeApprovalPage page = co_await list(cursor);
        // Each page's items are appended before the end check, so the last page is included.
        all.insert(all.end(), page.items.begin(), page.items.end());
        if (page.nextCursor.isEmpty())
            break;
        // A repeated cursor would loop forever. With pages answering "a", "b", then "a", the third
        // check finds "a" in seen and throws.
        if (seen.contains(page.nextCursor) || page.nextCursor == cursor) {
            // The continuation text is set as both the error text and the user message, so screens
            // show it unchanged.
            core::ApiError error(core::FailureKind::Envelope, kOfficeQueueContinuationFailed);
            error.setUserMessage(kOfficeQueueContinuationFailed);
            throw error;
        }
        seen.insert(page.nextCursor);
        cursor = page.nextCursor;
    }
    co_return all;
}

QString creationRequestKindLabel(const QString &kind)
{
    if (kind == QLatin1String("clients"))
        return QStringLiteral("Müvekkil kaydı");
    if (kind == QLatin1String("cases"))
        return QStringLiteral("Dava kaydı");
    return {};
}

QString creationRequestPath(const CreationRequest &request)
{
    // Only "clients" and "cases" with a valid id produce a path. For example, kind "cases" with id
    // 12 gives "/app/cases/12".
    if ((request.kind != QLatin1String("clients") && request.kind != QLatin1String("cases")) ||
        validId(request.id).isEmpty())
        return {};
    return QStringLiteral("/app/%1/%2").arg(request.kind, validId(request.id));
}

QCoro::Task<std::vector<CreationRequest>> CreationRequestService::list()
{
    core::ApiClient &api = m_api;
    const QJsonObject raw = co_await api.apiGet(QStringLiteral("/norvak/creation-requests"));
    const QJsonObject envelope = checkedEnvelope(raw, QStringLiteral("Kayıt talepleri yüklenemedi."));
    const QJsonValue data = envelope.value(QLatin1String("data"));
    // The data may be a bare array or an object holding "items", and both shapes are read.
    const QJsonArray items = data.isArray() ? data.toArray() : data.toObject().value(QLatin1String("items")).toArray();
    std::vector<CreationRequest> out;
    for (const QJsonValue &value : items) {
        const QJsonObject o = value.toObject();
        CreationRequest r;
        r.kind = o.value(QLatin1String("kind")).toString();
        r.id = text(o.value(QLatin1String("id")));
        r.title = o.value(QLatin1String("title")).toString();
        r.createdAt = o.value(QLatin1String("createdAt")).toString();
        r.updatedAt = o.value(QLatin1String("updatedAt")).toString();
        out.push_back(std::move(r));
    }
    co_return out;
}

QCoro::Task<QJsonObject> CreationRequestService::decide(CreationRequest request, QString decision, QString note)
{
    // Only the two kinds and a well-formed id ever reach the path.
    if (request.kind != QLatin1String("clients") && request.kind != QLatin1String("cases"))
        throw checkFailure(QStringLiteral("Kayıt türü geçersiz."));
    // The id placed in the path is the one requireId returns, not the raw request.id.
    const QString id = requireId(request.id, QStringLiteral("Kayıt"));
    if (decision != kDecisionApproved && decision != kDecisionRejected)
        throw checkFailure(QStringLiteral("Karar geçersiz."));
    // expectedUpdatedAt carries the timestamp from the listing, and the note is trimmed again
    // here, so callers passing untrimmed text still send trimmed text.
    const QJsonObject body{{"decision", decision}, {"expectedUpdatedAt", request.updatedAt}, {"note", note.trimmed()}};
    core::ApiClient &api = m_api;
    const QJsonObject raw =
        co_await api.apiPost(QStringLiteral("/norvak/creation-requests/%1/%2/decision").arg(request.kind, id), body);
    const QJsonObject envelope = checkedEnvelope(raw, QStringLiteral("Karar kaydedilemedi."));
    // The decision's data object is returned, or an empty object if the envelope has none.
    co_return envelope.value(QLatin1String("data")).toObject();
}

} // namespace norvak::notifications
