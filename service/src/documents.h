// Documents of the office's cases, the multi-document intake with its review queue, the global
// search and the documents of the workspace snapshot.
#pragma once

#include "context.h"
#include "router.h"
#include "store.h"

#include <QJsonArray>
#include <vector>

void addDocumentMigrations(std::vector<Migration> &list);  // 0300-…
void registerDocumentRoutes(Router &router, ServiceContext &ctx);
// Every document the caller may see, without extracted text (the text is read per document).
QJsonArray snapshotDocuments(ServiceContext &ctx, const OfficeScope &scope);
// A document made from a file received elsewhere (an accepted UYAP import): checked, stored and
// analysed exactly like an upload onto the case. `fileName` is only shown. Throws ApiError (415) when
// the bytes are not a supported document.
qint64 importCaseDocument(ServiceContext &ctx, const OfficeScope &scope, qint64 caseId, const QString &fileName,
                          const QByteArray &data, const QString &title, const QString &source);
// Demo documents: stored files on cases, analysed like uploads, and intake items awaiting review.
void seedDocuments(ServiceContext &ctx, const QJsonObject &seed);
