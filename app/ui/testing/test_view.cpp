/*
 * Runs screens in tests. It mounts a render function, or reuses a ViewHost, and acknowledges each
 * render at once, which lets the host prune old handler maps. It records every command the host
 * emits. Queries walk the flushed tree in document order through collect, skipping hidden
 * subtrees, and match nodes by role, accessible name, text or id. Interactions build a synthetic
 * Event and hand it to dispatchUp, which bubbles it from the target to the nearest ancestor with a
 * handler for that type, runs it through the host and then settles. Values typed into inputs that
 * are not rendered back are kept in m_typed.
 */
#include "test_view.h"

#include "app/core/timers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QThread>
#include <gtest/gtest.h>

namespace norvak::ui {

namespace {

// simplified() trims the ends and collapses each whitespace run to one space, so "  Save\n draft "
// compares equal to "Save draft".
QString normalized(const QString &text)
{
    return text.simplified();
}

// An input without a type counts as text, as does any of the listed types; "checkbox", "file" and
// others do not.
bool isTextInput(const Node &node)
{
    if (node.tag() == QLatin1String("textarea"))
        return true;
    if (node.tag() != QLatin1String("input"))
        return false;
    const QString type = node.attribute(QStringLiteral("type"));
    return type.isEmpty() || type == QLatin1String("text") || type == QLatin1String("email")
           || type == QLatin1String("tel") || type == QLatin1String("password") || type == QLatin1String("search")
           || type == QLatin1String("number") || type == QLatin1String("url") || type == QLatin1String("date")
           || type == QLatin1String("datetime-local");
}

} // namespace

// A Selector query is described by its raw string.
QString Query::describe() const
{
    switch (kind) {
    case Kind::Role: return QStringLiteral("role=%1 name=\"%2\"").arg(first, second);
    case Kind::Label: return QStringLiteral("label \"%1\"").arg(first);
    case Kind::Text: return QStringLiteral("text \"%1\"").arg(first);
    case Kind::Id: return QStringLiteral("#%1").arg(first);
    case Kind::Selector: return first;
    }
    return first;
}

// An explicit role attribute overrides the tag. An "a" without href, and any tag not listed, get
// the empty role. Example: "h3" passes the two-character check and is a heading, while "h7" gets
// no role.
QString roleOf(const Node &node)
{
    if (node.kind() != Node::Kind::Element)
        return {};
    if (node.hasAttribute(QStringLiteral("role")))
        return node.attribute(QStringLiteral("role"));
    const QString &tag = node.tag();
    if (tag == QLatin1String("button"))
        return QStringLiteral("button");
    if (tag == QLatin1String("a") && node.hasAttribute(QStringLiteral("href")))
        return QStringLiteral("link");
    if (tag == QLatin1String("select"))
        return QStringLiteral("combobox");
    if (tag == QLatin1String("textarea"))
        return QStringLiteral("textbox");
    if (tag == QLatin1String("input")) {
        const QString type = node.attribute(QStringLiteral("type"));
        if (type == QLatin1String("checkbox"))
            return QStringLiteral("checkbox");
        if (type == QLatin1String("radio"))
            return QStringLiteral("radio");
        if (type == QLatin1String("submit") || type == QLatin1String("button"))
            return QStringLiteral("button");
        if (type == QLatin1String("search"))
            return QStringLiteral("searchbox");
        // This covers the remaining text-like types; other input types, such as "file", get no
        // role.
        return isTextInput(node) ? QStringLiteral("textbox") : QString();
    }
    if (tag.size() == 2 && tag[0] == u'h' && tag[1] >= u'1' && tag[1] <= u'6')
        return QStringLiteral("heading");
    if (tag == QLatin1String("nav"))
        return QStringLiteral("navigation");
    if (tag == QLatin1String("dialog"))
        return QStringLiteral("dialog");
    if (tag == QLatin1String("table"))
        return QStringLiteral("table");
    if (tag == QLatin1String("tr"))
        return QStringLiteral("row");
    if (tag == QLatin1String("form"))
        return QStringLiteral("form");
    if (tag == QLatin1String("main"))
        return QStringLiteral("main");
    if (tag == QLatin1String("progress"))
        return QStringLiteral("progressbar");
    if (tag == QLatin1String("li"))
        return QStringLiteral("listitem");
    return {};
}

TestView::TestView(ViewHost::RenderFn render, core::ManualTimers *timers)
    : m_ownView(std::make_unique<ViewHost>()), m_view(m_ownView.get()), m_timers(timers)
{
    QObject::connect(m_view, &ViewHost::commandRequested, [this](const QJsonObject &c) { m_commands.push_back(c); });
    QObject::connect(m_view, &ViewHost::rendered, [this](const QJsonObject &p) {
        // Acknowledging the generation carried by each payload marks the render as shown, so the
        // host keeps no old handler maps.
        m_view->acknowledge(p.value(QLatin1String("gen")).toInt());
    });
    m_view->setRoot(std::move(render));
    settle();
}

TestView::TestView(ViewHost &view, core::ManualTimers *timers) : m_view(&view), m_timers(timers)
{
    QObject::connect(m_view, &ViewHost::commandRequested, [this](const QJsonObject &c) { m_commands.push_back(c); });
    QObject::connect(m_view, &ViewHost::rendered, [this](const QJsonObject &p) {
        m_view->acknowledge(p.value(QLatin1String("gen")).toInt());
    });
    // The host already has its root, so it is only invalidated to get a first render and settled.
    m_view->invalidate();
    settle();
}

TestView::~TestView() = default;

const Node &TestView::tree()
{
    // Flushing first makes queries see the state after any pending invalidation, not the last
    // render the page got.
    m_view->flush();
    return m_view->tree();
}

QString TestView::html()
{
    m_view->flush();
    return m_view->html();
}

// Stops after three rounds in a row with no render pending, or after 200 rounds. A round with a
// pending render resets the count, so renders that post further work keep the loop going.
void TestView::settle()
{
    // Posted events (renders, queued continuations of finished coroutines) may post more.
    for (int quiet = 0, round = 0; quiet < 3 && round < 200; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Read before flush, so the round counts as busy when this flush is the one that renders.
        const bool pending = m_view->renderPending();
        m_view->flush();
        quiet = pending ? 0 : quiet + 1;
    }
}

// The condition is checked once before the clock is compared, so a zero timeout still gets one
// check. Between checks the loop blocks for events for up to 20 ms.
bool TestView::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        settle();
        if (condition())
            return true;
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
}

void TestView::advance(qint64 ms)
{
    // Settling first lets renders register their timers before fake time moves. Settling again
    // afterwards runs the work those timers queued.
    settle();
    if (m_timers)
        m_timers->advance(ms);
    else
        ADD_FAILURE() << "advance() needs the ManualTimers the screen was built with";
    settle();
}

bool TestView::matches(const Node &node, const Query &query)
{
    if (node.kind() != Node::Kind::Element)
        return false;
    switch (query.kind) {
    case Query::Kind::Role:
        // The name is optional. With a name, the normalized accessible name must be equal, not
        // just contain it.
        return roleOf(node) == query.first
               && (query.second.isEmpty() || normalized(accessibleName(node)) == normalized(query.second));
    case Query::Kind::Label:
        // Only nodes with a role count, so a label-named wrapper that no reader would announce is
        // skipped.
        return normalized(accessibleName(node)) == normalized(query.first) && !roleOf(node).isEmpty();
    case Query::Kind::Text: {
        // The innermost element whose own text matches.
        bool ownText = false;
        for (const Node &c : node.children())
            ownText = ownText || c.kind() == Node::Kind::Text;
        // An element must have a direct text child, so wrappers whose text all sits in child
        // elements are skipped. Its whole textContent is then compared, either exactly or as a
        // substring.
        if (!ownText)
            return false;
        const QString text = normalized(node.textContent());
        return query.exact ? text == normalized(query.first) : text.contains(normalized(query.first));
    }
    case Query::Kind::Id:
        return node.attribute(QStringLiteral("id")) == query.first;
    case Query::Kind::Selector:
        // Selector queries never match here.
        return false;
    }
    return false;
}

// Pre-order walk. A hidden element is skipped together with its whole subtree. For each match,
// paths receives the ancestors above it, not including the node itself.
void TestView::collect(const Node &node, std::vector<const Node *> &ancestors, const Query &query,
                       std::vector<const Node *> &out, std::vector<std::vector<const Node *>> *paths)
{
    if (node.kind() == Node::Kind::Element && node.hasAttribute(QStringLiteral("hidden")))
        return;
    if (matches(node, query)) {
        out.push_back(&node);
        if (paths)
            paths->push_back(ancestors);
    }
    ancestors.push_back(&node);
    for (const Node &c : node.children())
        collect(c, ancestors, query, out, paths);
    ancestors.pop_back();
}

std::vector<const Node *> TestView::findAll(const Query &query)
{
    std::vector<const Node *> out;
    std::vector<const Node *> ancestors;
    collect(tree(), ancestors, query, out, nullptr);
    return out;
}

const Node *TestView::find(const Query &query)
{
    const auto all = findAll(query);
    // The first match in document order, or null when there is none.
    return all.empty() ? nullptr : all.front();
}

bool TestView::hasText(const QString &text)
{
    return normalized(tree().textContent()).contains(normalized(text));
}

const Node &TestView::get(const Query &query)
{
    const Node *node = find(query);
    if (!node) {
        ADD_FAILURE() << "not found: " << query.describe().toStdString() << "\n" << html().left(4000).toStdString();
        // A static empty node lets the test keep running after the recorded failure, without a
        // dangling reference.
        static const Node empty;
        return empty;
    }
    return *node;
}

// Precedence: aria-label, then the text of each aria-labelledby id joined with spaces (ids that
// are not found are skipped), then the first label whose "for" equals the id. Form controls then
// fall back only to title; other elements use their text, or title when the text is empty.
QString TestView::accessibleName(const Node &node)
{
    if (node.hasAttribute(QStringLiteral("aria-label")))
        return node.attribute(QStringLiteral("aria-label"));
    if (node.hasAttribute(QStringLiteral("aria-labelledby"))) {
        QStringList parts;
        for (const QString &id : node.attribute(QStringLiteral("aria-labelledby")).split(u' ', Qt::SkipEmptyParts)) {
            if (const Node *label = find(byId(id)))
                parts << label->textContent();
        }
        return parts.join(u' ');
    }
    const QString id = node.attribute(QStringLiteral("id"));
    if (!id.isEmpty()) {
        std::vector<const Node *> labels;
        std::function<void(const Node &)> walk = [&](const Node &n) {
            if (n.kind() == Node::Kind::Element && n.tag() == QLatin1String("label")
                && n.attribute(QStringLiteral("for")) == id)
                labels.push_back(&n);
            for (const Node &c : n.children())
                walk(c);
        };
        // Searches the host's current tree, not a freshly flushed one.
        walk(m_view->tree());
        if (!labels.empty())
            return labels.front()->textContent();
    }
    if (node.tag() == QLatin1String("input") || node.tag() == QLatin1String("textarea")
        || node.tag() == QLatin1String("select"))
        return node.attribute(QStringLiteral("title"));
    const QString content = node.textContent();
    return content.isEmpty() ? node.attribute(QStringLiteral("title")) : content;
}

bool TestView::dispatchUp(const Query &query, const QString &type, Event event)
{
    std::vector<const Node *> found;
    std::vector<std::vector<const Node *>> paths;
    std::vector<const Node *> ancestors;
    collect(tree(), ancestors, query, found, &paths);
    if (found.empty()) {
        ADD_FAILURE() << "not found: " << query.describe().toStdString() << "\n" << html().left(4000).toStdString();
        return false;
    }
    const Node *target = found.front();
    // A disabled target takes no event except focusin, which records a failure otherwise.
    if (target->hasAttribute(QStringLiteral("disabled")) && type != QLatin1String("focusin")) {
        ADD_FAILURE() << "disabled: " << query.describe().toStdString();
        return false;
    }
    // Events bubble: the nearest element with a handler for this type receives it.
    std::vector<const Node *> chain = paths.front();
    chain.push_back(target);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        for (const auto &[t, handler] : (*it)->handlers()) {
            if (t == type && handler) {
                // Events that carry no value take the value attribute of the node that handles
                // them. Input events keep theirs, even when empty.
                if (event.value.isNull() && type != QLatin1String("input"))
                    event.value = (*it)->attribute(QStringLiteral("value"));
                const Handler copy = handler; // the tree is replaced by the next render
                m_view->runHandler(copy, event);
                settle();
                return true;
            }
        }
    }
    ADD_FAILURE() << "no " << type.toStdString() << " handler for " << query.describe().toStdString();
    return false;
}

void TestView::click(const Query &query)
{
    Event e;
    e.type = QStringLiteral("click");
    dispatchUp(query, e.type, e);
}

QString TestView::valueOf(const Query &query)
{
    const Node *node = find(query);
    if (!node)
        return {};
    const QString id = node->attribute(QStringLiteral("id"));
    // A rendered value attribute wins over the recorded one, and a textarea reports its text.
    if (node->hasAttribute(QStringLiteral("value")))
        return node->attribute(QStringLiteral("value"));
    if (node->tag() == QLatin1String("textarea"))
        return node->textContent();
    return m_typed.value(id);
}

void TestView::type(const Query &query, const QString &text)
{
    // The node is found again for every character, because each event settles and may render a new
    // tree. Typing "ab" into an empty field sends "a" and then "ab", with the caret at the end. It
    // stops at the first failure.
    for (QChar c : text) {
        const Node *node = find(query);
        if (!node) {
            ADD_FAILURE() << "not found: " << query.describe().toStdString();
            return;
        }
        const QString id = node->attribute(QStringLiteral("id"));
        const QString next = valueOf(query) + c;
        m_typed.insert(id, next);
        Event e;
        e.type = QStringLiteral("input");
        e.value = next;
        e.selectionStart = static_cast<int>(next.size());
        if (!dispatchUp(query, e.type, e))
            return;
    }
}

void TestView::setValue(const Query &query, const QString &value)
{
    // The value is recorded only when the node exists; when it does not, dispatchUp reports the
    // failure.
    if (const Node *node = find(query))
        m_typed.insert(node->attribute(QStringLiteral("id")), value);
    Event e;
    e.type = QStringLiteral("input");
    e.value = value;
    e.selectionStart = static_cast<int>(value.size());
    dispatchUp(query, e.type, e);
}

void TestView::change(const Query &query, const QString &value, bool checked)
{
    Event e;
    e.type = QStringLiteral("change");
    e.value = value;
    e.checked = checked;
    dispatchUp(query, e.type, e);
}

void TestView::toggle(const Query &query)
{
    const Node *node = find(query);
    // The new state is the opposite of the checked attribute. A missing node gives checked true,
    // and dispatchUp then records the failure.
    const bool checked = node && node->hasAttribute(QStringLiteral("checked"));
    Event e;
    e.type = QStringLiteral("change");
    e.checked = !checked;
    e.value = node ? node->attribute(QStringLiteral("value")) : QString();
    dispatchUp(query, e.type, e);
}

void TestView::submit(const Query &query)
{
    Event e;
    e.type = QStringLiteral("submit");
    dispatchUp(query, e.type, e);
}

void TestView::press(const Query &query, const QString &key, bool ctrl, bool shift)
{
    Event e;
    e.type = QStringLiteral("keydown");
    e.key = key;
    e.ctrl = ctrl;
    e.shift = shift;
    dispatchUp(query, e.type, e);
}

void TestView::focusIn(const Query &query)
{
    Event e;
    e.type = QStringLiteral("focusin");
    dispatchUp(query, e.type, e);
}

void TestView::chooseFiles(const Query &query, const QStringList &paths)
{
    Event e;
    e.type = QStringLiteral("files");
    e.files = paths;
    dispatchUp(query, e.type, e);
}

void TestView::drop(const Query &query, const QStringList &paths)
{
    Event e;
    e.type = QStringLiteral("drop");
    e.files = paths;
    dispatchUp(query, e.type, e);
}

// Example: focus "a", remember-focus in slot s, focus "b", restore-focus in slot s gives "a".
// take() empties the slot, so a second restore changes nothing. A slot that remembered nothing is
// ignored.
QString TestView::focusedId() const
{
    // Played in order as the page would: focus requests, and focus remembered and given back.
    QString focused;
    QHash<QString, QString> remembered;
    for (const QJsonObject &c : m_commands) {
        const QString op = c.value(QLatin1String("op")).toString();
        const QString slot = c.value(QLatin1String("slot")).toString();
        if (op == QLatin1String("focus"))
            focused = c.value(QLatin1String("id")).toString();
        else if (op == QLatin1String("remember-focus"))
            remembered.insert(slot, focused);
        else if (op == QLatin1String("restore-focus") && !remembered.value(slot).isEmpty())
            focused = remembered.take(slot);
    }
    return focused;
}

} // namespace norvak::ui
