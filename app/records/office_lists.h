#pragma once
// The office's complete client and case lists, for screens that must see every record (the
// overview's figures, client matching of imported court files). Unlike the directories, these
// reads accept nothing they cannot verify: every page must say which page it is and whether
// another follows, and a page that brings nothing new stops the read instead of looping.
#include "app/records/workspace_service.h"

#include <QJsonArray>

namespace norvak::records {

inline const QString kOfficeListUnverified =
    QStringLiteral("Özetin tüm kayıtları doğrulanamadı. Lütfen yeniden deneyin.");
inline const QString kOfficeListBroken = QStringLiteral("Özetin devamı alınamadı. Lütfen yeniden deneyin.");

// Every page of path (limit 100) from page 1 on, records merged by id (a later copy replaces an
// earlier one). A plain list answer is the whole list. Throws core::ApiError with
// kOfficeListUnverified when a page lacks its page number or a boolean `hasNextPage`, or reports
// another page than the one asked for; with kOfficeListBroken when a page announcing more adds no
// new record; with the request's own message (else fallback) when a read fails.
QCoro::Task<QJsonArray> readWholeOfficeList(WorkspaceService &service, QString path, QString fallback);

class OfficeListService {
public:
    explicit OfficeListService(WorkspaceService &service) : m_service(service) {}

    QCoro::Task<QJsonArray> clients();
    QCoro::Task<QJsonArray> cases();

private:
    WorkspaceService &m_service;
};

} // namespace norvak::records
