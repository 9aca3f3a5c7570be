#include "html_writer.h"

#include <QSet>

namespace norvak::ui {

namespace {

bool isPlainName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'
                        || u == '_' || u == ':';
        if (!ok)
            return false;
    }
    return true;
}

// Attributes whose value the browser may treat as an address; a script address is never written.
bool isUrlAttribute(const QString &name)
{
    return name == QLatin1String("href") || name == QLatin1String("src") || name == QLatin1String("action")
           || name == QLatin1String("formaction") || name == QLatin1String("xlink:href");
}

bool isSafeUrl(const QString &value)
{
    QString compact;
    for (QChar c : value) {
        if (!c.isSpace() && c.unicode() >= 0x20)
            compact += c.toLower();
    }
    return !compact.startsWith(QLatin1String("javascript:")) && !compact.startsWith(QLatin1String("vbscript:"))
           && !compact.startsWith(QLatin1String("data:text/html"));
}

} // namespace

bool isVoidElement(const QString &tag)
{
    static const QSet<QString> voids = {QStringLiteral("area"),  QStringLiteral("base"),   QStringLiteral("br"),
                                        QStringLiteral("col"),   QStringLiteral("embed"),  QStringLiteral("hr"),
                                        QStringLiteral("img"),   QStringLiteral("input"),  QStringLiteral("link"),
                                        QStringLiteral("meta"),  QStringLiteral("source"), QStringLiteral("track"),
                                        QStringLiteral("wbr")};
    return voids.contains(tag.toLower());
}

QString escapeText(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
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
    writeNode(root, output.html, output.handlers);
    return output;
}

void HtmlWriter::writeNode(const Node &node, QString &out, QHash<QString, Handler> &handlers)
{
    switch (node.kind()) {
    case Node::Kind::Text:
        out += escapeText(node.text());
        return;
    case Node::Kind::Fragment:
        for (const Node &c : node.children())
            writeNode(c, out, handlers);
        return;
    case Node::Kind::Element:
        break;
    }
    const QString tag = node.tag().toLower();
    // Elements that would run or load code are never produced, whatever a screen asks for.
    if (!isPlainName(tag) || tag == QLatin1String("script") || tag == QLatin1String("iframe")
        || tag == QLatin1String("object") || tag == QLatin1String("embed") || tag == QLatin1String("base"))
        return;
    out += u'<' + tag;
    for (const auto &[name, value] : node.attributes()) {
        const QString lower = name.toLower();
        // Inline handlers and styles never come from a screen: behaviour goes through delegation.
        if (!isPlainName(name) || lower.startsWith(QLatin1String("on")) || lower == QLatin1String("style")
            || lower.startsWith(QLatin1String("data-on-")))
            continue;
        if (isUrlAttribute(lower) && !isSafeUrl(value))
            continue;
        out += u' ' + lower;
        if (!value.isNull() && !value.isEmpty())
            out += QLatin1String("=\"") + escapeAttribute(value) + u'"';
        else if (!value.isNull())
            out += QLatin1String("=\"\"");
    }
    if (!node.key().isEmpty())
        out += QLatin1String(" data-key=\"") + escapeAttribute(node.key()) + u'"';
    for (const auto &[type, handler] : node.handlers()) {
        if (!isPlainName(type) || !handler)
            continue;
        const QString id = m_nextId();
        handlers.insert(id, handler);
        out += QLatin1String(" data-on-") + type.toLower() + QLatin1String("=\"") + id + u'"';
    }
    out += u'>';
    if (isVoidElement(tag))
        return;
    // The value of a textarea is its text.
    for (const Node &c : node.children())
        writeNode(c, out, handlers);
    out += QLatin1String("</") + tag + u'>';
}

} // namespace norvak::ui
