#pragma once
// The document screens: the table "/app/documents" (also the documents section of a case), the
// upload page "/app/documents/upload" (single upload and multi-document intake). A fresh upload
// opens the review page "/app/documents/:id/review", which lives with the review feature.
#include "app/records/records_context.h"
#include "app/ui/screen.h"

#include <QSet>

#include <functional>
#include <memory>
#include <vector>

namespace norvak::records {

// One row of the documents table: a document, or an imported UYAP draft awaiting approval.
struct DocumentRow {
    enum class Kind { Document, ImportDraft };
    Kind kind = Kind::Document;
    QJsonObject record; // a normalised document; for a draft, the draft with `searchText` and `filterStatus`
};

// The drafts another feature adds to the documents table, with their own cells and actions.
class DocumentDraftRows {
public:
    virtual ~DocumentDraftRows() = default;
    // The draft rows to show beside these documents (a draft already accepted into one of them is left out).
    virtual std::vector<DocumentRow> rows(const QSet<QString> &documentIds) = 0;
    // The cell of a draft row in the table's column (0 file, 1 type, 2 case, 3 date, 4 state, 5 action).
    virtual ui::Node cell(int column, const DocumentRow &row) = 0;
    // Read failures, shown above the table.
    virtual ui::Node notices() = 0;
    // Called when the rows changed.
    std::function<void()> changed;
};

std::unique_ptr<ui::Screen> makeDocumentListScreen(RecordsContext ctx);
// The documents of one case, for the bottom of the case's detail.
std::unique_ptr<RecordSection> makeCaseDocumentsSection(RecordsContext ctx, QString caseId);
std::unique_ptr<ui::Screen> makeDocumentUploadScreen(RecordsContext ctx, ui::Location location);

} // namespace norvak::records
