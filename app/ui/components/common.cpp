#include "common.h"

#include "app/ui/view_host.h"

#include <QPointer>
#include <QTimer>

namespace norvak::ui::components {

QString translated(const Translate &translate, const QString &key, const QString &fallback)
{
    return translate ? translate(key, fallback) : fallback;
}

QString toneName(Tone tone)
{
    switch (tone) {
    case Tone::Neutral: return QStringLiteral("neutral");
    case Tone::Info: return QStringLiteral("info");
    case Tone::Success: return QStringLiteral("success");
    case Tone::Warning: return QStringLiteral("warning");
    case Tone::Danger: return QStringLiteral("danger");
    case Tone::Accent: return QStringLiteral("accent");
    }
    return QStringLiteral("neutral");
}

void commandAfterRender(ViewHost &view, const QJsonObject &command)
{
    // The view renders on the next turn of the event loop; a request posted now runs after that
    // render was scheduled, and flush() makes sure it has been made (with the page's latest input
    // acknowledged, so the page applies the new value before the caret moves).
    QPointer<ViewHost> guard(&view);
    QTimer::singleShot(0, &view, [guard, command] {
        if (!guard)
            return;
        guard->flush();
        guard->command(command);
    });
}

void focusAfterRender(ViewHost &view, const QString &elementId)
{
    if (elementId.isEmpty())
        return;
    commandAfterRender(view, {{QStringLiteral("op"), QStringLiteral("focus")}, {QStringLiteral("id"), elementId}});
}

void selectAfterRender(ViewHost &view, const QString &elementId, int start, int end)
{
    commandAfterRender(view, {{QStringLiteral("op"), QStringLiteral("select")},
                              {QStringLiteral("id"), elementId},
                              {QStringLiteral("start"), start},
                              {QStringLiteral("end"), end}});
}

Node withChildren(Node parent, std::vector<Node> children)
{
    for (Node &c : children)
        parent.child(std::move(c));
    return parent;
}

} // namespace norvak::ui::components
