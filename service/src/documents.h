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
// Demo documents: stored files on cases, analysed like uploads, and intake items awaiting review.
void seedDocuments(ServiceContext &ctx, const QJsonObject &seed);
