/*
 * Turns a screen's Node tree into DomNode trees shaped as the HTML parser would build them from
 * the written markup, writes them back as markup, and computes JSON operations that change the
 * page from one render's tree to the next. normalizeTree drops blocked elements and attributes,
 * flattens fragments and merges texts. DomDiff::diff then matches children by key, by held ids and
 * by order. It emits a children op for reordered or new children, and text, attr and rm ops for
 * matched ones, each with the child-index path from the root. Along the way every handler gets an
 * id, which is recorded in the shared handlers map and written as data-on-<type>.
 */
#include "dom_tree.h"

#include "html_writer.h"

#include <QJsonObject>
#include <QSet>

namespace norvak::ui {

namespace {

// True only for a non-empty name made of ASCII letters, digits, '-', '_' and ':'. Anything else,
// such as a space or '=', rejects the tag or attribute.
bool isPlainName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                        u == '_' || u == ':';
        if (!ok)
            return false;
    }
    return true;
}

// Attributes whose value the browser may treat as an address; a script address is never written.
bool isUrlAttribute(const QString &name)
{
    return name == QLatin1String("href") || name == QLatin1String("src") || name == QLatin1String("action") ||
           name == QLatin1String("formaction") || name == QLatin1String("xlink:href");
}

// Whitespace and characters below 0x20 are dropped and the rest is lowercased before the prefix
// test, so " Java\tScript:x" compacts to "javascript:x" and is refused.
bool isSafeUrl(const QString &value)
{
    QString compact;
    for (QChar c : value) {
        if (!c.isSpace() && c.unicode() >= 0x20)
            compact += c.toLower();
    }
    return !compact.startsWith(QLatin1String("javascript:")) && !compact.startsWith(QLatin1String("vbscript:")) &&
           !compact.startsWith(QLatin1String("data:text/html"));
}

void appendNormalized(const Node &node, std::vector<DomNode> &out)
{
    switch (node.kind()) {
    case Node::Kind::Text:
        if (node.text().isEmpty())
            return; // the parser makes no node of it
        if (!out.empty() && out.back().isText) {
            out.back().text += node.text(); // nor two of adjacent texts
            return;
        }
        out.push_back(DomNode{});
        out.back().isText = true;
        out.back().text = node.text();
        return;
    // A fragment leaves no node of its own; its children join the parent's list in place, so they
    // can also merge with neighbouring text.
    case Node::Kind::Fragment:
        for (const Node &c : node.children())
            appendNormalized(c, out);
        return;
    case Node::Kind::Element:
        break;
    }
    // The tag is lowercased once; the name test, the blocked tags and the void-element check all
    // use this form.
    const QString tag = node.tag().toLower();
    // Elements that would run or load code are never produced, whatever a screen asks for.
    if (!isPlainName(tag) || tag == QLatin1String("script") || tag == QLatin1String("iframe") ||
        tag == QLatin1String("object") || tag == QLatin1String("embed") || tag == QLatin1String("base"))
        return;
    DomNode el;
    el.tag = tag;
    el.key = node.key();
    // data-key and data-on- names are also dropped here because serializeNode writes them from the
    // node's key and handler ids, so those two are their only source.
    for (const auto &[name, value] : node.attributes()) {
        const QString lower = name.toLower();
        // Inline handlers and styles never come from a screen: behaviour goes through delegation.
        if (!isPlainName(name) || lower.startsWith(QLatin1String("on")) || lower == QLatin1String("style") ||
            lower.startsWith(QLatin1String("data-on-")) || lower == QLatin1String("data-key"))
            continue;
        // A URL attribute whose value fails isSafeUrl is dropped whole, not rewritten.
        if (isUrlAttribute(lower) && !isSafeUrl(value))
            continue;
        el.attributes.append({lower, value});
    }
    // Handlers with a non-plain type or an empty function are skipped, and each type is stored
    // lowercased.
    for (const auto &[type, handler] : node.handlers()) {
        if (isPlainName(type) && handler)
            el.handlers.emplace_back(type.toLower(), handler);
    }
    // Children of a void element are dropped, since the parser gives such elements none.
    if (!isVoidElement(tag)) {
        for (const Node &c : node.children())
            appendNormalized(c, el.children);
    }
    // The element's first non-empty id comes first, then its children's ids in order, until 16 are
    // held. Example: no own id and two children holding 10 ids each: the first child adds 10, the
    // second only mid(0, 6).
    constexpr qsizetype kMaxIds = 16;
    for (const auto &[name, value] : el.attributes) {
        if (name == QLatin1String("id") && !value.isEmpty()) {
            el.ids.append(value);
            break;
        }
    }
    for (std::size_t i = 0; el.ids.size() < kMaxIds && i < el.children.size(); ++i)
        el.ids.append(el.children[i].ids.mid(0, kMaxIds - el.ids.size()));
    out.push_back(std::move(el));
}

void serializeNode(const DomNode &node, QString &out)
{
    if (node.isText) {
        out += escapeText(node.text);
        return;
    }
    out += u'<';
    out += node.tag;
    for (const auto &[name, value] : node.attributes) {
        out += u' ';
        out += name;
        // A null value writes a bare name, an empty one writes name="", and any other value is
        // escaped and quoted.
        if (!value.isNull() && !value.isEmpty())
            out += QLatin1String("=\"") + escapeAttribute(value) + u'"';
        else if (!value.isNull())
            out += QLatin1String("=\"\"");
    }
    if (!node.key.isEmpty())
        out += QLatin1String(" data-key=\"") + escapeAttribute(node.key) + u'"';
    // Key and handler ids come after the screen's attributes, in the same order pageAttributes
    // lists them.
    for (const auto &[type, id] : node.handlerIds)
        out += QLatin1String(" data-on-") + type + QLatin1String("=\"") + id + u'"';
    out += u'>';
    // Void elements get no children and no closing tag.
    if (isVoidElement(node.tag))
        return;
    for (const DomNode &c : node.children)
        serializeNode(c, out);
    out += QLatin1String("</") + node.tag + u'>';
}

// Every attribute the page holds for the element, as name → value (null: a bare attribute).
QList<QPair<QString, QString>> pageAttributes(const DomNode &node)
{
    // diffNode compares these full lists, so a changed key or handler id shows up as an ordinary
    // attribute change.
    QList<QPair<QString, QString>> all = node.attributes;
    if (!node.key.isEmpty())
        all.append({QStringLiteral("data-key"), node.key});
    for (const auto &[type, id] : node.handlerIds)
        all.append({QStringLiteral("data-on-") + type, id});
    return all;
}

// Returns the first match by exact name, or null. The pointer points into list and is valid only
// while list is.
const QString *findAttribute(const QList<QPair<QString, QString>> &list, const QString &name)
{
    for (const auto &a : list) {
        if (a.first == name)
            return &a.second;
    }
    return nullptr;
}

bool sameKind(const DomNode &a, const DomNode &b)
{
    return a.isText == b.isText && a.tag == b.tag;
}

// The path is stored by value, so later pushes and pops on the caller's array leave the op
// unchanged.
QJsonObject op(const char *kind, const QJsonArray &path, const QString &tag)
{
    return {{QStringLiteral("o"), QLatin1String(kind)}, {QStringLiteral("p"), path}, {QStringLiteral("t"), tag}};
}

} // namespace

std::vector<DomNode> normalizeTree(const Node &root)
{
    std::vector<DomNode> out;
    appendNormalized(root, out);
    return out;
}

QString serialize(const std::vector<DomNode> &nodes)
{
    QString out;
    for (const DomNode &n : nodes)
        serializeNode(n, out);
    return out;
}

void DomDiff::assignFresh(std::vector<DomNode> &nodes, QHash<QString, Handler> &handlers)
{
    for (DomNode &n : nodes)
        assignFresh(n, handlers);
}

void DomDiff::assignFresh(DomNode &node, QHash<QString, Handler> &handlers)
{
    // The old ids are discarded because this subtree is written to the page anew, so every handler
    // gets an id from m_nextId.
    node.handlerIds.clear();
    for (const auto &[type, handler] : node.handlers) {
        const QString id = m_nextId();
        handlers.insert(id, handler);
        node.handlerIds.emplace_back(type, id);
    }
    for (DomNode &c : node.children)
        assignFresh(c, handlers);
}

QJsonArray DomDiff::diff(const std::vector<DomNode> &previous, std::vector<DomNode> &next,
                         QHash<QString, Handler> &handlers)
{
    QJsonArray ops;
    QJsonArray path;
    // The root list has no parent element, so its children op carries an empty tag and an empty
    // path.
    diffChildren(QString(), previous, next, path, ops, handlers);
    return ops;
}

void DomDiff::diffNode(const DomNode &before, DomNode &after, QJsonArray &path, QJsonArray &ops,
                       QHash<QString, Handler> &handlers)
{
    // A text node emits one text op, tagged "#text", and only when its content changed.
    if (after.isText) {
        if (before.text != after.text) {
            QJsonObject o = op("text", path, QStringLiteral("#text"));
            o.insert(QStringLiteral("v"), after.text);
            ops.append(o);
        }
        return;
    }
    // The element stays in the page: its handlers keep their ids, now calling this render's code.
    after.handlerIds.clear();
    for (const auto &[type, handler] : after.handlers) {
        QString id;
        // The first old id with the same event type is reused; a type the old node lacked gets a
        // new id. Inserting under a kept id replaces the previous render's handler in the map.
        for (const auto &[oldType, oldId] : before.handlerIds) {
            if (oldType == type) {
                id = oldId;
                break;
            }
        }
        if (id.isEmpty())
            id = m_nextId();
        handlers.insert(id, handler);
        after.handlerIds.emplace_back(type, id);
    }
    const auto was = pageAttributes(before);
    const auto now = pageAttributes(after);
    for (const auto &[name, value] : now) {
        const QString *old = findAttribute(was, name);
        // An attribute counts as unchanged only when both its value and its null-ness match, so a
        // bare attribute that becomes name="" still emits an op. A null value is sent as "".
        if (old && *old == value && old->isNull() == value.isNull())
            continue;
        QJsonObject o = op("attr", path, after.tag);
        o.insert(QStringLiteral("n"), name);
        o.insert(QStringLiteral("v"), value.isNull() ? QString(QLatin1String("")) : value);
        ops.append(o);
    }
    // Attributes the new render no longer has, key and handler attributes included, are removed by
    // name.
    for (const auto &[name, value] : was) {
        if (!findAttribute(now, name)) {
            QJsonObject o = op("rm", path, after.tag);
            o.insert(QStringLiteral("n"), name);
            ops.append(o);
        }
    }
    diffChildren(after.tag, before.children, after.children, path, ops, handlers);
}

void DomDiff::diffChildren(const QString &parentTag, const std::vector<DomNode> &before, std::vector<DomNode> &after,
                           QJsonArray &path, QJsonArray &ops, QHash<QString, Handler> &handlers)
{
    const int n = static_cast<int>(after.size());
    std::vector<int> match(n, -1);
    std::vector<bool> used(before.size(), false);
    // Keyed children follow their key wherever it moves.
    QHash<QString, int> byKey;
    // When old children share a key, only the first is matchable. A second new child with that key
    // finds it used and stays unmatched.
    for (int j = 0; j < static_cast<int>(before.size()); ++j) {
        if (!before[j].key.isEmpty() && !byKey.contains(before[j].key))
            byKey.insert(before[j].key, j);
    }
    for (int i = 0; i < n; ++i) {
        if (after[i].key.isEmpty())
            continue;
        const auto it = byKey.constFind(after[i].key);
        if (it != byKey.constEnd() && !used[*it] && sameKind(before[*it], after[i])) {
            match[i] = *it;
            used[*it] = true;
        }
    }
    // Unkeyed elements that hold the same field (an id) are the same element, wherever they move.
    QHash<QString, int> byId;
    // If several old children hold the same id, the last one inserted wins. Keyed old children are
    // left out here because they match only by key.
    for (int j = 0; j < static_cast<int>(before.size()); ++j) {
        if (before[j].key.isEmpty())
            for (const QString &id : before[j].ids)
                byId.insert(id, j);
    }
    for (int i = 0; i < n && !byId.isEmpty(); ++i) {
        if (!after[i].key.isEmpty())
            continue;
        for (const QString &id : after[i].ids) {
            const int j = byId.value(id, -1);
            if (j >= 0 && !used[j] && sameKind(before[j], after[i])) {
                match[i] = j;
                used[j] = true;
                break;
            }
        }
    }
    // The rest keep their order: each takes the next unused one of its kind, looking a few places
    // ahead so that an insertion or removal does not make every later sibling new.
    int next = 0;
    for (int i = 0; i < n; ++i) {
        // A keyed child whose key found nothing is never matched by position, so it is created
        // anew.
        if (match[i] >= 0 || !after[i].key.isEmpty())
            continue;
        // The search window is eight old children, starting just after the last positional match.
        // Example: old [p, div, p], new [div, p]: div skips the p at 0 and takes 1, then p takes
        // 2, so the first p is left unused and dropped.
        const int limit = std::min(static_cast<int>(before.size()), next + 8);
        for (int j = next; j < limit; ++j) {
            if (!used[j] && before[j].key.isEmpty() && sameKind(before[j], after[i])) {
                match[i] = j;
                used[j] = true;
                next = j + 1;
                break;
            }
        }
    }
    // Any size change, or any child not at its old index, sends the whole child list; otherwise
    // only nested ops follow.
    bool structural = after.size() != before.size();
    for (int i = 0; i < n && !structural; ++i)
        structural = match[i] != i;
    if (structural) {
        QJsonArray list;
        // For each new position the list holds either the old index to keep or the markup of a new
        // child. New children get fresh handler ids before serialising so that the markup carries
        // them.
        for (int i = 0; i < n; ++i) {
            if (match[i] >= 0) {
                list.append(match[i]);
            } else {
                assignFresh(after[i], handlers);
                QString html;
                serializeNode(after[i], html);
                list.append(html);
            }
        }
        QJsonObject o = op("children", path, parentTag);
        o.insert(QStringLiteral("l"), list);
        ops.append(o);
    }
    for (int i = 0; i < n; ++i) {
        if (match[i] < 0)
            continue;
        // Paths use the new index i, since after a children op the page holds the children in the
        // new order.
        path.append(i);
        diffNode(before[match[i]], after[i], path, ops, handlers);
        path.removeLast();
    }
}

} // namespace norvak::ui
