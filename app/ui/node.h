#pragma once
// The view tree every screen renders: elements with attributes, text, children and event handlers
// (C++ callables). Markup is produced from it only by the HTML writer, which escapes everything.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace norvak::ui {

// What the page reports about an event on an element.
struct Event {
    QString type;    // click, input, change, submit, keydown, focusin, focusout, files
    QString value;   // the element's value (input, change, submit: the form's submitter value)
    bool checked = false;
    QString key;     // keydown
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool meta = false;
    int selectionStart = -1; // caret of text inputs, when the page knows it
    int scrollTop = -1;      // scroll: the element's scroll position and visible height (CSS px)
    int viewportHeight = -1;
    QStringList files;       // local paths chosen in the native chooser or dropped
};

using Handler = std::function<void(const Event &)>;

class Node {
public:
    enum class Kind { Element, Text, Fragment };

    Node() : m_kind(Kind::Fragment) {}
    static Node element(QString tag);
    static Node textNode(QString text);
    static Node fragment() { return Node(); }

    Kind kind() const { return m_kind; }
    const QString &tag() const { return m_tag; }
    const QString &text() const { return m_text; }
    const QList<QPair<QString, QString>> &attributes() const { return m_attributes; }
    const std::vector<Node> &children() const { return m_children; }
    std::vector<Node> &children() { return m_children; }
    const std::vector<std::pair<QString, Handler>> &handlers() const { return m_handlers; }
    const QString &key() const { return m_key; }
    QString attribute(const QString &name) const;
    bool hasAttribute(const QString &name) const;

    // Builders; each returns the node for chaining (by reference on lvalues, moved on rvalues).
    Node &attr(const QString &name, const QString &value) &;
    Node &&attr(const QString &name, const QString &value) && { return std::move(attr(name, value)); }
    // Boolean attribute: present when on.
    Node &flag(const QString &name, bool on = true) &;
    Node &&flag(const QString &name, bool on = true) && { return std::move(flag(name, on)); }
    Node &cls(const QString &classes) &;
    Node &&cls(const QString &classes) && { return std::move(cls(classes)); }
    Node &id(const QString &value) & { return attr(QStringLiteral("id"), value); }
    Node &&id(const QString &value) && { return std::move(attr(QStringLiteral("id"), value)); }
    Node &key(const QString &value) &;
    Node &&key(const QString &value) && { return std::move(key(value)); }
    Node &on(const QString &eventType, Handler handler) &;
    Node &&on(const QString &eventType, Handler handler) && { return std::move(on(eventType, std::move(handler))); }
    Node &child(Node node) &;
    Node &&child(Node node) && { return std::move(child(std::move(node))); }
    Node &children(std::vector<Node> nodes) &;
    Node &&children(std::vector<Node> nodes) && { return std::move(children(std::move(nodes))); }
    Node &add(const QString &text) &;
    Node &&add(const QString &text) && { return std::move(add(text)); }

    // Text content of the subtree, as a reader would see it (used by tests and accessible names).
    QString textContent() const;

    // Replaces every handler of the subtree with wrap(handler) (the router ties a screen's handlers
    // to the screen's life this way).
    void wrapHandlers(const std::function<Handler(Handler)> &wrap);

private:
    Kind m_kind;
    QString m_tag;
    QString m_text;
    QString m_key;
    QList<QPair<QString, QString>> m_attributes;
    std::vector<Node> m_children;
    std::vector<std::pair<QString, Handler>> m_handlers;
};

// Short builders used by screens: el("button").cls("primary").on("click", ...).add("Kaydet")
inline Node el(const QString &tag) { return Node::element(tag); }
inline Node text(const QString &value) { return Node::textNode(value); }
inline Node fragment() { return Node::fragment(); }

} // namespace norvak::ui
