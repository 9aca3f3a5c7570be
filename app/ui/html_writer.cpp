/*
 * Escapes text and attribute values for markup and turns a view tree into HTML plus a handler
 * table. HtmlWriter::write normalizes the Node tree, lets a DomDiff built on the writer's id
 * generator give its handlers fresh ids in the output's table, and only then serializes the
 * normalized nodes.
 */
#include "html_writer.h"

#include "dom_tree.h"

#include <QSet>

namespace norvak::ui {


bool isVoidElement(const QString &tag)
{
    static const QSet<QString> voids = {QStringLiteral("area"),  QStringLiteral("base"),   QStringLiteral("br"),
                                        QStringLiteral("col"),   QStringLiteral("embed"),  QStringLiteral("hr"),
                                        QStringLiteral("img"),   QStringLiteral("input"),  QStringLiteral("link"),
                                        QStringLiteral("meta"),  QStringLiteral("source"), QStringLiteral("track"),
                                        QStringLiteral("wbr")};
    // Matching is case-insensitive, so "BR" and "br" both count as void; the set is built once, on
    // the first call.
    return voids.contains(tag.toLower());
}

QString escapeText(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    // Only &, < and > are replaced; quotes are left as they are, since text content is not closed
    // by a quote.
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        default: out += c;
        }
    }
    return out;
}

QString escapeAttribute(const QString &value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (QChar c : value) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        // Both quote kinds are escaped, so the value cannot close its attribute whichever quote
        // surrounds it.
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

HtmlWriter::HtmlWriter(std::function<QString()> nextHandlerId) : m_nextId(std::move(nextHandlerId)) {}

HtmlOutput HtmlWriter::write(const Node &root)
{
    HtmlOutput output;
    std::vector<DomNode> nodes = normalizeTree(root);
    DomDiff(m_nextId).assignFresh(nodes, output.handlers);
    output.html = serialize(nodes);
    return output;
}

} // namespace norvak::ui
