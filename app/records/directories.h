#pragma once
// The office's client and case directories for name look-ups and pickers: every page of 100,
// merged by id, kept per office and reused for 60 seconds (the query cache's freshness). A page
// that is not the one asked for, or an empty page while more were announced, stops the load.
#include "app/core/api/query_cache.h"
#include "app/core/offices/permissions.h"
#include "app/records/workspace_service.h"

namespace norvak::records {

struct DirectoryTexts {
    QString broken; // "Müvekkil listesinin devamı alınamadı. Lütfen yeniden deneyin."
    QString failed; // "Müvekkil listesi yüklenemedi."
};
extern const DirectoryTexts kClientDirectoryTexts;
extern const DirectoryTexts kCaseDirectoryTexts;

// Every page of path with limit 100 (no cache, no rights check).
QCoro::Task<QJsonArray> loadAllPages(WorkspaceService &service, QString path, DirectoryTexts texts);

// Empty without an active office or without the read right; otherwise the cached directory.
QCoro::Task<QJsonArray> loadClientDirectory(WorkspaceService &service, core::QueryCache &cache,
                                            core::WorkspaceAccess access, std::optional<qint64> organizationId);
QCoro::Task<QJsonArray> loadCaseDirectory(WorkspaceService &service, core::QueryCache &cache,
                                          core::WorkspaceAccess access, std::optional<qint64> organizationId);

// A case's short label: its number, else caseNumber, else empty.
QString caseShortLabel(const QJsonObject &record);

} // namespace norvak::records
