#pragma once
// Drives any screen, or the whole router, without a browser: renders the tree, finds nodes the way
// a user or a screen reader would (role, accessible name, label, text), types, clicks, presses keys,
// moves fake time forward and waits until the event loop is idle.
#include "app/ui/node.h"
#include "app/ui/view_host.h"

#include <QString>
#include <optional>
#include <vector>

namespace norvak::core {
class ManualTimers;
}

namespace norvak::ui {

struct Query {
    enum class Kind { Role, Label, Text, Id, Selector } kind;
    QString first;  // role, label, text, id
    QString second; // accessible name (Role)
    bool exact = true;
    QString describe() const;
};

inline Query byRole(const QString &role, const QString &name = {}) { return {Query::Kind::Role, role, name}; }
inline Query byLabel(const QString &label) { return {Query::Kind::Label, label, {}}; }
inline Query byText(const QString &text, bool exact = true) { return {Query::Kind::Text, text, {}, exact}; }
inline Query byId(const QString &id) { return {Query::Kind::Id, id, {}}; }

// The role a reader would announce for a node ("button", "link", "textbox", "checkbox", ...).
QString roleOf(const Node &node);

class TestView {
public:
    // Mounts render() in a view host of its own.
    explicit TestView(ViewHost::RenderFn render, core::ManualTimers *timers = nullptr);
    // Uses an existing view host (for example the whole application's).
    explicit TestView(ViewHost &view, core::ManualTimers *timers = nullptr);
    ~TestView();

    ViewHost &view() { return *m_view; }
    const Node &tree();
    QString html();

    // Lets queued work and renders run until nothing is left.
    void settle();
    // Runs the real event loop until the condition holds (network against a test server).
    bool waitFor(const std::function<bool()> &condition, int timeoutMs = 10000);
    // Moves fake time forward and settles.
    void advance(qint64 ms);

    const Node *find(const Query &query);
    std::vector<const Node *> findAll(const Query &query);
    bool has(const Query &query) { return find(query) != nullptr; }
    bool hasText(const QString &text); // anywhere in the rendered text
    const Node &get(const Query &query); // fails the test when absent
    QString accessibleName(const Node &node);

    // Interactions; each fails the test when the target or its handler is missing, then settles.
    void click(const Query &query);
    void type(const Query &query, const QString &text); // one input event per character
    void setValue(const Query &query, const QString &value); // one input event with the whole value
    void change(const Query &query, const QString &value, bool checked = false);
    void toggle(const Query &query); // checkbox
    void submit(const Query &query); // a form or anything inside one
    void press(const Query &query, const QString &key, bool ctrl = false, bool shift = false);
    void focusIn(const Query &query);
    void chooseFiles(const Query &query, const QStringList &paths);
    void drop(const Query &query, const QStringList &paths);

    QString valueOf(const Query &query);
    // Commands the view sent to the page (focus, route, ...), oldest first.
    const std::vector<QJsonObject> &commands() const { return m_commands; }
    // The id of the element the view last asked to focus (focus given back included).
    QString focusedId() const;

private:
    bool dispatchUp(const Query &query, const QString &type, Event event);
    void collect(const Node &node, std::vector<const Node *> &ancestors, const Query &query,
                 std::vector<const Node *> &out, std::vector<std::vector<const Node *>> *paths);
    bool matches(const Node &node, const Query &query);
    std::unique_ptr<ViewHost> m_ownView;
    ViewHost *m_view;
    core::ManualTimers *m_timers;
    std::vector<QJsonObject> m_commands;
    QHash<QString, QString> m_typed; // values of inputs the screen does not render back
};

} // namespace norvak::ui
