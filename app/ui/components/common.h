#pragma once
// What every shared component stands on: the namespace, the translation hook, and a way to send the
// page a request (focus, caret) that must land on the DOM of the render that is about to be made.
#include "app/ui/node.h"

#include <QJsonObject>
#include <QString>
#include <functional>
#include <vector>

namespace norvak::ui {
class ViewHost;
}

namespace norvak::ui::components {

// The text of a translated key, or fallback when the current language lacks it.
using Translate = std::function<QString(const QString &key, const QString &fallback)>;
// Without a translation source the Turkish default text is used.
QString translated(const Translate &translate, const QString &key, const QString &fallback);

enum class Tone { Neutral, Info, Success, Warning, Danger, Accent };
QString toneName(Tone tone);

// Sends a request to the page once the pending render has been made, so that it applies to the
// new DOM (an element that is only about to appear can be focused; a caret is placed in the text
// the render has just written). Nothing happens when the view is gone by then.
void commandAfterRender(ViewHost &view, const QJsonObject &command);
void focusAfterRender(ViewHost &view, const QString &elementId);
void selectAfterRender(ViewHost &view, const QString &elementId, int start, int end);

// Appends the nodes to an element and returns it (for building rows of actions).
Node withChildren(Node parent, std::vector<Node> children);

} // namespace norvak::ui::components
