#pragma once
// The page's DOM as C++ last sent it, and the difference between two renders. A screen's tree is
// first made into what the HTML parser would build from the writer's markup (writer rules applied,
// fragments flattened, adjacent texts merged, empty texts dropped), so that child positions here
// are child positions in the page. Matched elements keep their handler ids from render to render;
// an element the page will create anew gets fresh ids, so an event raised on an element that was
// replaced never reaches a handler meant for another one.
#include "node.h"

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <vector>

namespace norvak::ui {

struct DomNode {
    bool isText = false;
    QString tag;  // lower case; empty for text
    QString text; // text nodes
    QString key;  // key() of the element, also written as data-key
    // The element's id and the ids inside it (the first few): an unkeyed element that moves among
    // its siblings is still known by the fields it holds, so they keep focus and caret.
    QStringList ids;
    // Attributes as written (escaped only when serialised), handler attributes excluded.
    QList<QPair<QString, QString>> attributes;
    // Event type → handler id ("data-on-<type>") and the handler itself.
    std::vector<std::pair<QString, QString>> handlerIds;
    std::vector<std::pair<QString, Handler>> handlers;
    std::vector<DomNode> children;
};

// The screen's tree as the page will hold it; handlers carry no ids yet.
std::vector<DomNode> normalizeTree(const Node &root);

// Markup of the nodes (every text and attribute escaped; handlers as delegation attributes).
QString serialize(const std::vector<DomNode> &nodes);

class DomDiff {
public:
    using IdSource = std::function<QString()>;
    explicit DomDiff(IdSource nextId) : m_nextId(std::move(nextId)) {}

    // Gives every handler of `next` an id (kept from the matched node of `previous`, fresh for new
    // nodes), records id → handler in `handlers`, and returns the operations that turn the page's
    // DOM of `previous` into that of `next` (see resources/runtime.js for their meaning).
    QJsonArray diff(const std::vector<DomNode> &previous, std::vector<DomNode> &next,
                    QHash<QString, Handler> &handlers);
    // Ids for a tree the page receives whole.
    void assignFresh(std::vector<DomNode> &nodes, QHash<QString, Handler> &handlers);

private:
    void assignFresh(DomNode &node, QHash<QString, Handler> &handlers);
    void diffNode(const DomNode &before, DomNode &after, QJsonArray &path, QJsonArray &ops,
                  QHash<QString, Handler> &handlers);
    void diffChildren(const QString &parentTag, const std::vector<DomNode> &before, std::vector<DomNode> &after,
                      QJsonArray &path, QJsonArray &ops, QHash<QString, Handler> &handlers);
    IdSource m_nextId;
};

} // namespace norvak::ui
