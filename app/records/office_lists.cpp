/*
 * Reads a paged office list from the workspace service and merges every page into one array keyed
 * by record id. OfficeListService hands its clients and cases paths to readWholeOfficeList. That
 * function asks for page 1, 2, 3… with a fixed limit. For each page it uses metaOf to find the
 * page meta and rowsOf to find rows nested inside a `data` object. It stops only when a page
 * reports that no further page follows. The positions table is shared across all pages, so a row
 * seen again on a later page overwrites its earlier copy in place. Every refusal leaves through
 * fail as a thrown core::ApiError.
 */
#include "app/records/office_lists.h"

#include "app/core/api/api_error.h"

#include <QHash>
#include <QJsonObject>
#include <QUrlQuery>

namespace norvak::records {

namespace {

// Sent as the `limit` query item on every page request; the answer's own row count is never
// compared with it.
constexpr int kOfficeListPageSize = 100;

// Sets the same text as both the error text and the user message, so whatever shows the user
// message displays these constants unchanged.
[[noreturn]] void fail(const QString &text)
{
    core::ApiError error(core::FailureKind::Envelope, text);
    error.setUserMessage(text);
    throw error;
}

// The page meta of an answer: the envelope's, else the one inside `data`.
QJsonObject metaOf(const QJsonObject &envelope)
{
    const QJsonValue outer = envelope.value(QLatin1String("meta"));
    if (outer.isObject())
        return outer.toObject();
    // A missing `data`, a non-object `data` or a missing inner `meta` all come out as an empty
    // object, which the caller reads as "no paging meta".
    return envelope.value(QLatin1String("data")).toObject().value(QLatin1String("meta")).toObject();
}

QJsonArray rowsOf(const QJsonValue &data)
{
    const QJsonObject o = data.toObject();
    // `data` is tried before `items`; a key that is present but not an array is skipped, and with
    // no array under either key the page yields no rows and therefore adds nothing.
    for (const char *name : {"data", "items"}) {
        const QJsonValue rows = o.value(QLatin1String(name));
        if (rows.isArray())
            return rows.toArray();
    }
    // An empty list here means a page that announces more pages fails as broken.
    return {};
}

} // namespace

QCoro::Task<QJsonArray> readWholeOfficeList(WorkspaceService &service, QString path, QString fallback)
{
    QJsonArray out;
    // Maps the id text of each kept row to its index in out; a repeated id overwrites at that
    // index, so the row keeps its first position and takes its latest content.
    QHash<QString, qsizetype> positions;
    for (int page = 1;; ++page) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("page"), QString::number(page));
        query.addQueryItem(QStringLiteral("limit"), QString::number(kOfficeListPageSize));
        const QJsonObject envelope = co_await service.readEnvelope(path, query, fallback);
        const QJsonValue data = envelope.value(QLatin1String("data"));
        const QJsonObject meta = metaOf(envelope);
        // The answer counts as a plain list only when `data` is an array and neither the envelope
        // nor `data` carries a meta object.
        if (data.isArray() && meta.isEmpty()) {
            // A plain list is the whole list, but only as the first answer: later pages must be pages.
            if (page != 1)
                fail(kOfficeListUnverified);
            for (const QJsonValue &row : data.toArray()) {
                // Rows of a plain list are merged by id the same way as paged rows; for example
                // ids 4, 7, 4 give two rows, with the second copy of 4 in first place.
                const QString id = idText(row.toObject().value(QLatin1String("id")));
                if (const auto at = positions.constFind(id); at != positions.cend())
                    out[*at] = row;
                else {
                    positions.insert(id, out.size());
                    out.append(row);
                }
            }
            co_return out;
        }
        const QJsonValue reportedPage = meta.value(QLatin1String("page"));
        const QJsonValue hasNext = meta.value(QLatin1String("hasNextPage"));
        // Compared as a JSON number: a page reported as 2 when page 3 was asked for fails, and so
        // does a page given as the string "3", because it is not a number.
        if (!reportedPage.isDouble() || reportedPage.toDouble() != double(page) || !hasNext.isBool())
            fail(kOfficeListUnverified);
        // Array data is taken directly when meta is present; otherwise the rows are looked up
        // inside the `data` object.
        const QJsonArray rows = data.isArray() ? data.toArray() : rowsOf(data);
        bool added = false;
        for (const QJsonValue &row : rows) {
            const QString id = idText(row.toObject().value(QLatin1String("id")));
            if (const auto at = positions.constFind(id); at != positions.cend()) {
                out[*at] = row;
            } else {
                positions.insert(id, out.size());
                out.append(row);
                // Only a new id counts as progress; rows that replace earlier copies do not.
                added = true;
            }
        }
        // Example: page 1 brings ids 1–100 with hasNextPage true, and page 2 repeats id 100 and
        // adds 101–150 with false, so 150 rows are returned, with id 100 at its page‑1 position.
        if (!hasNext.toBool())
            co_return out;
        // More is announced but this page brought nothing new: following it could go on forever.
        if (!added)
            fail(kOfficeListBroken);
    }
}

QCoro::Task<QJsonArray> OfficeListService::clients()
{
    const QString path = QStringLiteral("/norvak/clients");
    const QString fallback = QStringLiteral("Müvekkiller yüklenemedi.");
    // The fallback is the text readEnvelope uses when a read fails without a message of its own.
    QJsonArray all = co_await readWholeOfficeList(m_service, path, fallback);
    co_return all;
}

QCoro::Task<QJsonArray> OfficeListService::cases()
{
    const QString path = QStringLiteral("/norvak/cases");
    const QString fallback = QStringLiteral("Davalar yüklenemedi.");
    // Same reader and merge rules as clients; only the path and the failure text differ.
    QJsonArray all = co_await readWholeOfficeList(m_service, path, fallback);
    co_return all;
}

} // namespace norvak::records
