/*
 * Builds and queries the view tree: static makers create element, text or fragment nodes, and the
 * chaining builders fill in attributes, key, handlers and children. Attributes and handlers keep
 * insertion order and stay unique by name, because a repeated name replaces the earlier value in
 * place. Adding a fragment through child splices its children in instead of nesting it.
 */
#include "node.h"

namespace norvak::ui {

Node Node::element(QString tag)
{
    Node n;
    n.m_kind = Kind::Element;
    n.m_tag = std::move(tag);
    return n;
}

Node Node::textNode(QString text)
{
    Node n;
    n.m_kind = Kind::Text;
    n.m_text = std::move(text);
    return n;
}

QString Node::attribute(const QString &name) const
{
    // A linear scan; a missing attribute gives an empty string, the same as one present with an
    // empty value, so hasAttribute is needed to tell them apart.
    for (const auto &[n, v] : m_attributes) {
        if (n == name)
            return v;
    }
    return {};
}

bool Node::hasAttribute(const QString &name) const
{
    for (const auto &a : m_attributes) {
        if (a.first == name)
            return true;
    }
    return false;
}

Node &Node::attr(const QString &name, const QString &value) &
{
    for (auto &a : m_attributes) {
        if (a.first == name) {
            a.second = value;
            return *this;
        }
    }
    m_attributes.append({name, value});
    return *this;
}

Node &Node::flag(const QString &name, bool on) &
{
    // A boolean attribute is stored with an empty value; turning it off removes every entry of
    // that name.
    if (on)
        return attr(name, QString());
    m_attributes.removeIf([&](const auto &a) { return a.first == name; });
    return *this;
}

Node &Node::cls(const QString &classes) &
{
    if (classes.isEmpty())
        return *this;
    const QString current = attribute(QStringLiteral("class"));
    // Appends after one space: current "btn" plus "primary" gives "btn primary"; repeated class
    // names are not checked.
    return attr(QStringLiteral("class"), current.isEmpty() ? classes : current + u' ' + classes);
}

Node &Node::key(const QString &value) &
{
    m_key = value;
    return *this;
}

Node &Node::on(const QString &eventType, Handler handler) &
{
    for (auto &h : m_handlers) {
        if (h.first == eventType) {
            h.second = std::move(handler);
            return *this;
        }
    }
    m_handlers.emplace_back(eventType, std::move(handler));
    return *this;
}

Node &Node::child(Node node) &
{
    if (node.m_kind == Kind::Fragment) {
        for (Node &c : node.m_children)
            m_children.push_back(std::move(c));
    } else {
        m_children.push_back(std::move(node));
    }
    return *this;
}

Node &Node::children(std::vector<Node> nodes) &
{
    for (Node &n : nodes)
        child(std::move(n));
    return *this;
}

Node &Node::add(const QString &value) &
{
    // Empty text adds no child at all.
    if (!value.isEmpty())
        m_children.push_back(textNode(value));
    return *this;
}

QString Node::textContent() const
{
    if (m_kind == Kind::Text)
        return m_text;
    QString out;
    for (const Node &c : m_children)
        out += c.textContent();
    return out;
}

void Node::wrapHandlers(const std::function<Handler(Handler)> &wrap)
{
    for (auto &entry : m_handlers)
        entry.second = wrap(std::move(entry.second));
    for (Node &c : m_children)
        c.wrapHandlers(wrap);
}

} // namespace norvak::ui
