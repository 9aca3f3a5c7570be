/*
 * Small helpers shared by the components: a translation lookup with fallback, the class name for
 * each Tone, and wrappers that send focus and selection requests through ViewHost::command. A
 * helper also appends a list of nodes to a parent.
 */
#include "common.h"

#include "app/ui/view_host.h"

#include <QPointer>
#include <QTimer>

namespace norvak::ui::components {

QString translated(const Translate &translate, const QString &key, const QString &fallback)
{
    // An empty Translate returns fallback unchanged.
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
    // Reached only for a value outside the listed enumerators.
    return QStringLiteral("neutral");
}

void commandAfterRender(ViewHost &view, const QJsonObject &command)
{
    // The view host sends requests after the render of the current turn.
    view.command(command);
}

void focusAfterRender(ViewHost &view, const QString &elementId)
{
    // An empty id sends nothing, so callers can pass an optional opener as is.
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
    // Children are moved in; the parent is taken and returned by value so calls chain.
    for (Node &c : children)
        parent.child(std::move(c));
    return parent;
}

} // namespace norvak::ui::components
