#pragma once
// The case screens: list "/app/cases", detail "/app/cases/:id", create and edit forms.
#include "app/records/records_context.h"
#include "app/ui/screen.h"

#include <memory>

namespace norvak::records {

std::unique_ptr<ui::Screen> makeCaseListScreen(RecordsContext ctx);
std::unique_ptr<ui::Screen> makeCaseDetailScreen(RecordsContext ctx, QString id);
// Without an id: the create form.
std::unique_ptr<ui::Screen> makeCaseFormScreen(RecordsContext ctx, std::optional<QString> id);

// The case form's day check: both days converted to Istanbul midnights; closing before opening is
// refused with its message (the same day is allowed). Days that are not real give an error too.
struct CaseDates {
    QJsonValue openedAt; // ISO instant or null
    QJsonValue closedAt;
    QString error;
};
CaseDates caseDatesFromDays(const QString &openedDay, const QString &closedDay);

} // namespace norvak::records
