#pragma once
// Small pieces the document screens share: in-app links and the message of a failure.
#include "app/core/api/api_error.h"
#include "app/records/records_context.h"

namespace norvak::records::documents_ui {

inline ui::Node navLink(const RecordsContext &ctx, const QString &label, const QString &path,
                        const QString &cls = QStringLiteral("link"))
{
    return ui::el(QStringLiteral("a"))
        .cls(cls)
        .attr(QStringLiteral("href"), u'#' + path)
        .on(QStringLiteral("click"), [nav = ctx.navigate, path](const ui::Event &) { nav(path); })
        .add(label);
}

// The operation's Turkish message carried by the failure, else the fallback.
inline QString failureText(const std::exception &error, const QString &fallback)
{
    if (const auto *api = dynamic_cast<const core::ApiError *>(&error); api && !api->userMessage().isEmpty())
        return api->userMessage();
    return fallback;
}

} // namespace norvak::records::documents_ui
