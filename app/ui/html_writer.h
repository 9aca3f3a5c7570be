#pragma once
// The only way markup is made: every text and attribute value is escaped; tag and attribute names
// that are not plain names are refused; event handlers become delegation attributes.
#include "node.h"

#include <QHash>
#include <functional>

namespace norvak::ui {

QString escapeText(const QString &text);
QString escapeAttribute(const QString &value);

struct HtmlOutput {
    QString html;
    // Handler id → handler, for the events the page will report.
    QHash<QString, Handler> handlers;
};

class HtmlWriter {
public:
    // ids: how handler ids are made (unique across renders, so an event from a replaced element
    // can never reach a new handler).
    explicit HtmlWriter(std::function<QString()> nextHandlerId);
    HtmlOutput write(const Node &root);

private:
    std::function<QString()> m_nextId;
};

bool isVoidElement(const QString &tag);

} // namespace norvak::ui
