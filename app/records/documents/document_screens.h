#pragma once
// The document screens: the table "/app/documents" (also the documents section of a case), the
// upload page "/app/documents/upload" (single upload and multi-document intake). A fresh upload
// opens the review page "/app/documents/:id/review", which lives with the review feature.
#include "app/records/records_context.h"
#include "app/ui/screen.h"

#include <memory>

namespace norvak::records {

// One row of the documents table. Imported UYAP drafts will join the documents as rows of their
// own kind; until then every row is a document.
struct DocumentRow {
    enum class Kind { Document, ImportDraft };
    Kind kind = Kind::Document;
    QJsonObject record; // a normalised document
};

std::unique_ptr<ui::Screen> makeDocumentListScreen(RecordsContext ctx);
// The documents of one case, for the bottom of the case's detail.
std::unique_ptr<RecordSection> makeCaseDocumentsSection(RecordsContext ctx, QString caseId);
std::unique_ptr<ui::Screen> makeDocumentUploadScreen(RecordsContext ctx, ui::Location location);

} // namespace norvak::records
