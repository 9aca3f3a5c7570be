#pragma once
// The import drafts among the documents (of one case when given).
#include "app/uyap/uyap_context.h"

#include <memory>
#include <optional>

namespace norvak::records {
class DocumentDraftRows;
}

namespace norvak::uyap {

std::unique_ptr<records::DocumentDraftRows> makeUyapDraftRows(UyapContext ctx, std::optional<QString> caseId);

} // namespace norvak::uyap
