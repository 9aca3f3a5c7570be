/*
 * Loads the office's client and case lists page by page from the workspace service, merges
 * repeated records by id, and stores the merged array in the query cache under one key per kind
 * and office. loadAllPages does the paging and merging, cachedDirectory wraps it in cache.fetch,
 * and the two public loaders check for an office and the read right before delegating.
 * caseShortLabel is a separate helper that picks a case's display number.
 */
#include "app/records/directories.h"

#include "app/core/api/envelope.h"
#include "app/records/snapshot_store.h"

namespace norvak::records {

const DirectoryTexts kClientDirectoryTexts{
    QStringLiteral("Müvekkil listesinin devamı alınamadı. Lütfen yeniden deneyin."),
    QStringLiteral("Müvekkil listesi yüklenemedi.")};
const DirectoryTexts kCaseDirectoryTexts{QStringLiteral("Dosya listesinin devamı alınamadı. Lütfen yeniden deneyin."),
                                         QStringLiteral("Dosya listesi yüklenemedi.")};

// A record whose id has already been seen replaces the earlier entry at its first position. For
// example, ids a,b on page 1 and b,c on page 2 give [a, b (page 2 copy), c].
QCoro::Task<QJsonArray> loadAllPages(WorkspaceService &service, QString path, DirectoryTexts texts)
{
    QJsonArray out;
    QHash<QString, int> positions;
    for (int page = 1;; ++page) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("page"), QString::number(page));
        query.addQueryItem(QStringLiteral("limit"), QStringLiteral("100"));
        const QJsonObject envelope = co_await service.readEnvelope(path, query, texts.failed);
        const RecordPage result = readPage(envelope.value(QLatin1String("data")), envelope);
        // A plain data array with no meta is taken as the whole list: the page-number check is
        // skipped and the loop ends after it.
        const bool bare = envelope.value(QLatin1String("data")).isArray() && !envelope.contains(QLatin1String("meta"));
        if (!bare && result.page != page)
            throw core::ApiError(core::FailureKind::Envelope, texts.broken);
        for (const QJsonValue &item : result.items) {
            const QString id = idText(item.toObject().value(QLatin1String("id")));
            if (const auto at = positions.constFind(id); at != positions.cend()) {
                out[*at] = item;
            } else {
                positions.insert(id, int(out.size()));
                out.append(item);
            }
        }
        if (bare || !result.hasNextPage)
            break;
        // This comes after the stop check, so an empty final page is fine. An empty page that
        // still announces more pages would otherwise repeat the request without end.
        if (result.items.isEmpty())
            throw core::ApiError(core::FailureKind::Envelope, texts.broken);
    }
    co_return out;
}

namespace {

QCoro::Task<QJsonArray> cachedDirectory(WorkspaceService &service, core::QueryCache &cache, QString kind, QString path,
                                        DirectoryTexts texts, qint64 organizationId)
{
    // The organization id is in the key, so two offices never share a cached directory.
    const QStringList key{kRecordsCachePrefix, kind, QStringLiteral("directory"), QString::number(organizationId)};
    const QJsonValue value =
        co_await cache.fetch(key, [&service, path, texts](QPointer<host::AbortController>) -> QCoro::Task<QJsonValue> {
            const QJsonArray all = co_await loadAllPages(service, path, texts);
            co_return QJsonValue(all);
        });
    // A cached value that is not an array reads as an empty array.
    co_return value.toArray();
}

} // namespace

QCoro::Task<QJsonArray> loadClientDirectory(WorkspaceService &service, core::QueryCache &cache,
                                            core::WorkspaceAccess access, std::optional<qint64> organizationId)
{
    // Returning here makes no request and does not touch the cache.
    if (!organizationId || !access.can(QStringLiteral("NORVAK_CLIENTS_READ")))
        co_return QJsonArray{};
    co_return co_await cachedDirectory(service, cache, QStringLiteral("clients"), QStringLiteral("/norvak/clients"),
                                       kClientDirectoryTexts, *organizationId);
}

QCoro::Task<QJsonArray> loadCaseDirectory(WorkspaceService &service, core::QueryCache &cache,
                                          core::WorkspaceAccess access, std::optional<qint64> organizationId)
{
    if (!organizationId || !access.can(QStringLiteral("NORVAK_CASES_READ")))
        co_return QJsonArray{};
    co_return co_await cachedDirectory(service, cache, QStringLiteral("cases"), QStringLiteral("/norvak/cases"),
                                       kCaseDirectoryTexts, *organizationId);
}

QString caseShortLabel(const QJsonObject &record)
{
    const QString number = record.value(QLatin1String("number")).toString();
    if (!number.isEmpty())
        return number;
    // A missing or non-string "number" reads as empty and falls through to caseNumber.
    return record.value(QLatin1String("caseNumber")).toString();
}

} // namespace norvak::records
