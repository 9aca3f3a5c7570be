/*
 * Runs an incremental search box. Typing is debounced, and the settled, trimmed text starts a
 * search through the injected search function. The answer is grouped, links outside the
 * application are cleared, and the results are rendered as a list the keyboard can move through. A
 * generation counter ties each running search to the text that started it, so late answers are
 * dropped. Timers, coroutines and event handlers hold the alive flag weakly and act only while it
 * still exists. m_order points into m_groups at the linked results in display order, and keyboard
 * indices and result element ids both count along it.
 */
#include "app/records/search/search_panel.h"

#include "app/core/api/api_error.h"
#include "app/shell/icons.h"
#include "app/ui/components/basics.h"
#include "app/ui/view_host.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>
#include <QUrl>

namespace norvak::records {

using ui::el;
namespace c = ui::components;

namespace {

const QString kSearchFailedTitle = QStringLiteral("Arama tamamlanamadı");
const QString kSearchFailedFallback = QStringLiteral("Arama yapılamadı.");

QString textOf(const QJsonValue &value)
{
    // Strings are trimmed. Numbers keep up to 16 significant digits, so 12345678901 reads
    // "12345678901" and not in exponent form. Any other value, including null or absent, gives an
    // empty string.
    if (value.isString())
        return value.toString().trimmed();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 16);
    return {};
}

} // namespace

std::vector<SearchGroup> searchGroups(const QJsonObject &data)
{
    // Groups come out in this fixed order, and a group left with no results is not output at all.
    static const std::pair<const char *, QString> groups[] = {
        {"clients", QStringLiteral("Müvekkiller")},
        {"cases", QStringLiteral("Davalar")},
        {"documents", QStringLiteral("Belgeler")},
    };
    std::vector<SearchGroup> out;
    // Shared by all three groups, so a result whose key was already seen, even in an earlier
    // group, is dropped.
    QSet<QString> seen;
    for (const auto &[field, label] : groups) {
        SearchGroup group{label, {}};
        for (const QJsonValue &item : data.value(QLatin1String(field)).toArray()) {
            const QJsonObject o = item.toObject();
            SearchResult r;
            r.kind = textOf(o.value(QLatin1String("kind")));
            r.id = textOf(o.value(QLatin1String("id")));
            r.title = textOf(o.value(QLatin1String("title")));
            r.subtitle = textOf(o.value(QLatin1String("subtitle")));
            const QString href = textOf(o.value(QLatin1String("href")));
            // A link that fails isApplicationPath is blanked instead of dropped: the result is
            // still shown but cannot be opened.
            r.href = isApplicationPath(href) ? href : QString();
            // A result without a name says nothing; a repeated one is shown once.
            if (r.title.isEmpty() || seen.contains(r.key()))
                continue;
            seen.insert(r.key());
            group.results.push_back(std::move(r));
        }
        if (!group.results.empty())
            out.push_back(std::move(group));
    }
    return out;
}

bool isApplicationPath(const QString &href)
{
    // Only paths under /app/ of at most 2048 characters qualify.
    if (!href.startsWith(QLatin1String("/app/")) || href.size() > 2048)
        return false;
    // A plain path of this application: no backslashes, no spaces or control characters, no
    // "//" that a browser would read as another host, no climbing out with "..".
    for (const QChar ch : href) {
        // Code points below 0x21 cover space and the control characters; characters above 0x7f
        // other than DEL pass this test.
        if (ch.unicode() < 0x21 || ch == u'\\' || ch.unicode() == 0x7f)
            return false;
    }
    // The "//" and segment checks look only at the part before any query or fragment; the
    // character check above covered the whole string.
    const QString path = href.section(u'?', 0, 0).section(u'#', 0, 0);
    if (path.contains(QLatin1String("//")))
        return false;
    for (const QString &segment : path.split(u'/')) {
        // Each segment is percent-decoded first, so "/app/%2e%2e/x" is refused as ".." and
        // "/app/a%2Fb" because its decoded segment holds a slash.
        const QString decoded = QUrl::fromPercentEncoding(segment.toUtf8());
        if (decoded == QLatin1String("..") || decoded == QLatin1String(".") || decoded.contains(u'/') ||
            decoded.contains(u'\\'))
            return false;
    }
    return true;
}

QString searchShortcutLabel()
{
    static const QRegularExpression apple(QStringLiteral("mac|iphone|ipad|ipod|ios|osx"),
                                          QRegularExpression::CaseInsensitiveOption);
    // Product type and name are joined, so a match in either one picks the symbol label; a type of
    // "macos" matches "mac".
    const QString platform = QSysInfo::productType() + u' ' + QSysInfo::prettyProductName();
    return apple.match(platform).hasMatch() ? QStringLiteral("⌘ K") : QStringLiteral("Ctrl K");
}

SearchPanel::SearchPanel(ui::ViewHost &view, core::Timers &timers, SearchFn search, QString idPrefix)
    : m_view(view), m_timers(timers), m_search(std::move(search)), m_prefix(std::move(idPrefix))
{
}

SearchPanel::~SearchPanel()
{
    *m_alive = false;
}

QString SearchPanel::resultId(int index) const
{
    // Ids count from 0 along m_order, so moveTo and choose address a result by the same index.
    return m_prefix + QStringLiteral("-result-") + QString::number(index);
}

void SearchPanel::setText(const QString &text)
{
    // Unlike typing, setting the text drops any pending pause and settles at once.
    m_text = text;
    m_debounce.cancel();
    settle();
}

void SearchPanel::refresh()
{
    // Repeats the last settled search even if it is running or has succeeded; with no query there
    // is nothing to repeat.
    if (!m_query.isEmpty())
        start(m_query);
}

void SearchPanel::focusInput(bool select)
{
    m_view.invalidate();
    c::focusAfterRender(m_view, inputId());
    // Otherwise the caret goes after the text, where typing goes on from.
    const int end = int(m_text.size());
    // With select the whole text is selected; otherwise the range is empty and sits at the end.
    c::selectAfterRender(m_view, inputId(), select ? 0 : end, end);
}

void SearchPanel::onInput(const QString &value)
{
    m_text = value;
    // Every keystroke starts the pause again: only the text the user stopped at is searched.
    m_debounce = m_timers.start(kSearchDebounceMs, [this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.lock())
            settle();
    });
    // Only redraws, so the field shows the typed value; the search waits for the timer.
    m_view.invalidate();
}

void SearchPanel::settle()
{
    // Outer whitespace never counts: going from "abc" to "abc " changes nothing and starts no
    // search.
    const QString query = m_text.trimmed();
    const bool changed = query != m_query;
    // An empty text clears every result and error. The same non-empty text searches again only
    // after a failure or from idle, so a search for it that is running or finished is left alone.
    if (query.isEmpty()) {
        ++m_generation; // an answer still on its way is for a text no longer there
        m_query.clear();
        m_state = State::Idle;
        m_groups.clear();
        m_order.clear();
        m_error.clear();
        m_view.invalidate();
    } else if (changed || m_state == State::Failed || m_state == State::Idle) {
        start(query);
    }
    // onSettled hears only when the settled query changes, not about retries of the same query.
    if (changed && onSettled)
        onSettled(query);
}

void SearchPanel::start(const QString &query)
{
    // Raising the generation first means any search still in flight no longer matches when it
    // returns.
    const quint64 generation = ++m_generation;
    m_query = query;
    m_state = State::Running;
    m_groups.clear();
    m_order.clear();
    m_error.clear();
    m_view.invalidate();
    // Not awaited: the task runs on its own, and its result is applied only while the generation
    // still matches.
    run(generation, query);
}

QCoro::Task<> SearchPanel::run(quint64 generation, QString query)
{
    // Taken before the await because the panel may be destroyed while it waits; no member is
    // touched until the alive check passes.
    const std::weak_ptr<bool> alive = m_alive;
    SearchFn search = m_search;
    QJsonObject data;
    QString failure;
    bool failed = false;
    try {
        data = co_await search(query);
    } catch (const core::ApiError &error) {
        failed = true;
        failure = error.userMessage();
    } catch (const std::exception &) {
        // Other exceptions carry no user text, so the fallback message is shown for them.
        failed = true;
    }
    // Closed, or a newer text is being searched: this answer (or failure) is no longer asked for.
    if (!alive.lock() || generation != m_generation)
        co_return;
    if (failed) {
        m_state = State::Failed;
        m_error = failure.isEmpty() ? kSearchFailedFallback : failure;
    } else {
        m_state = State::Ready;
        // m_groups is assigned before m_order is refilled, because m_order points into its
        // results; any change to m_groups has to be followed by clearing or rebuilding m_order.
        m_groups = searchGroups(data);
        m_order.clear();
        for (const SearchGroup &group : m_groups) {
            for (const SearchResult &r : group.results) {
                if (!r.href.isEmpty())
                    m_order.push_back(&r);
            }
        }
    }
    m_view.invalidate();
}

int SearchPanel::openableCount() const
{
    return int(m_order.size());
}

void SearchPanel::moveTo(int index)
{
    // With three linked results, -1 wraps to 2 and 3 wraps to 0; with none, nothing gets focus.
    const int count = openableCount();
    if (count == 0)
        return;
    // Past either end the focus goes round to the other one.
    const int wrapped = ((index % count) + count) % count;
    c::focusAfterRender(m_view, resultId(wrapped));
    m_view.invalidate();
}

void SearchPanel::choose(int index)
{
    if (index < 0 || index >= openableCount())
        return;
    const QString href = m_order[size_t(index)]->href;
    // The path is checked again at the moment of opening, on top of the filtering in searchGroups.
    if (!isApplicationPath(href))
        return;
    if (onOpen)
        onOpen(href);
}

bool SearchPanel::commonKey(const ui::Event &event)
{
    // Each key is claimed only when its callback is set; otherwise it falls through to the
    // element's own handling.
    if (event.key == QLatin1String("Escape") && onEscape) {
        onEscape();
        return true;
    }
    // Either Ctrl or Meta counts, and k in either case, matching the Mod+k and Mod+K entries of
    // keysToPrevent.
    if ((event.ctrl || event.meta) && event.key.compare(QLatin1String("k"), Qt::CaseInsensitive) == 0 && onShortcut) {
        onShortcut();
        return true;
    }
    return false;
}

QString SearchPanel::keysToPrevent(const QString &own) const
{
    // Builds the space-separated key names for data-prevent-keys, adding exactly the keys
    // commonKey will claim.
    QString keys = own;
    if (onEscape)
        keys += QStringLiteral(" Escape");
    if (onShortcut)
        keys += QStringLiteral(" Mod+k Mod+K");
    return keys;
}

ui::Node SearchPanel::render()
{
    const QString hintId = m_prefix + QStringLiteral("-hint");
    const QString resultsId = m_prefix + QStringLiteral("-results");
    ui::Node input = el(QStringLiteral("input"))
                         .cls(QStringLiteral("input search-panel__input"))
                         .id(inputId())
                         .attr(QStringLiteral("type"), QStringLiteral("search"))
                         .attr(QStringLiteral("value"), m_text)
                         .attr(QStringLiteral("placeholder"), QStringLiteral("Müvekkil, dava veya belge ara…"))
                         .attr(QStringLiteral("autocomplete"), QStringLiteral("off"))
                         .attr(QStringLiteral("spellcheck"), QStringLiteral("false"))
                         .attr(QStringLiteral("aria-describedby"), hintId)
                         .attr(QStringLiteral("aria-controls"), resultsId)
                         .attr(QStringLiteral("data-prevent-keys"), keysToPrevent(QStringLiteral("ArrowDown ArrowUp")))
                         .on(QStringLiteral("input"), [this](const ui::Event &e) { onInput(e.value); })
                         .on(QStringLiteral("keydown"), [this](const ui::Event &e) {
                             if (commonKey(e))
                                 return;
                             // Down enters the list at its first linked result, Up at its last;
                             // with no linked results moveTo does nothing.
                             if (e.key == QLatin1String("ArrowDown"))
                                 moveTo(0);
                             else if (e.key == QLatin1String("ArrowUp"))
                                 moveTo(openableCount() - 1);
                         });

    ui::Node field = el(QStringLiteral("div")).cls(QStringLiteral("field search-panel__field"));
    field.child(el(QStringLiteral("label"))
                    .cls(QStringLiteral("field__label"))
                    .attr(QStringLiteral("for"), inputId())
                    .add(QStringLiteral("Müvekkil, dava veya belge ara")));
    field.child(
        el(QStringLiteral("div"))
            .cls(QStringLiteral("search-panel__box"))
            .child(shell::icon(QStringLiteral("search"), QStringLiteral("icon search-panel__icon")))
            .child(std::move(input))
            .child(el(QStringLiteral("kbd")).cls(QStringLiteral("search-panel__keys")).add(searchShortcutLabel())));
    field.child(
        el(QStringLiteral("p"))
            .cls(QStringLiteral("field__hint"))
            .id(hintId)
            .add(QStringLiteral("Müvekkil, dava numarası, mahkeme, belge adı veya çıkarılan metin içinde arayın.")));

    ui::Node panel = el(QStringLiteral("div")).cls(QStringLiteral("search-panel")).id(m_prefix);
    panel.child(std::move(field));
    panel.child(
        el(QStringLiteral("div")).cls(QStringLiteral("search-panel__results")).id(resultsId).child(resultsView()));
    // The page may still report a key or a keystroke on a render made before this surface closed:
    // once it is gone such events are dropped.
    panel.wrapHandlers([alive = std::weak_ptr<bool>(m_alive)](ui::Handler handler) -> ui::Handler {
        return [alive, handler = std::move(handler)](const ui::Event &e) {
            if (alive.lock())
                handler(e);
        };
    });
    return panel;
}

ui::Node SearchPanel::resultsView()
{
    switch (m_state) {
    case State::Idle:
        return c::emptyState(
            QStringLiteral("Müvekkil adı, dosya numarası veya belge adıyla tüm kayıtlarınızda arayın."), {},
            QStringLiteral("Ne aramak istersiniz?"));
    case State::Running:
        return c::loadingState(QStringLiteral("Aranıyor…"));
    case State::Failed:
        return c::errorState(kSearchFailedTitle, m_error, {});
    case State::Ready:
        break;
    }
    // A search that succeeded without any named result is announced as a status.
    if (m_groups.empty()) {
        return el(QStringLiteral("div"))
            .attr(QStringLiteral("role"), QStringLiteral("status"))
            .child(c::emptyState(QStringLiteral("“%1” için farklı bir ifade deneyin.").arg(m_query), {},
                                 QStringLiteral("Sonuç bulunamadı")));
    }
    ui::Node list = el(QStringLiteral("div")).cls(QStringLiteral("search-groups"));
    // The announced total counts every result, unlinked ones included, while index below counts
    // only linked ones.
    int total = 0;
    for (const SearchGroup &g : m_groups)
        total += int(g.results.size());
    list.child(c::srOnly(QStringLiteral("%1 sonuç").arg(total)).attr(QStringLiteral("role"), QStringLiteral("status")));
    int index = 0;
    int groupNumber = 0;
    for (const SearchGroup &group : m_groups) {
        const QString headingId = m_prefix + QStringLiteral("-group-") + QString::number(groupNumber++);
        ui::Node section = el(QStringLiteral("section"))
                               .cls(QStringLiteral("search-group"))
                               .attr(QStringLiteral("aria-labelledby"), headingId);
        section.child(el(groupHeading)
                          .cls(QStringLiteral("search-group__title"))
                          .id(headingId)
                          .add(group.label)
                          // Read as "Belgeler 2"; the layout ignores the space.
                          .add(QStringLiteral(" "))
                          .child(el(QStringLiteral("span"))
                                     .cls(QStringLiteral("search-group__count"))
                                     .add(QString::number(group.results.size()))));
        ui::Node items = el(QStringLiteral("ul")).cls(QStringLiteral("search-group__list"));
        for (const SearchResult &r : group.results) {
            ui::Node body = ui::fragment();
            body.child(el(QStringLiteral("span")).cls(QStringLiteral("search-result__title")).add(r.title));
            if (!r.subtitle.isEmpty())
                body.add(QStringLiteral(" "))
                    .child(el(QStringLiteral("span")).cls(QStringLiteral("search-result__subtitle")).add(r.subtitle));
            ui::Node entry;
            if (r.href.isEmpty()) {
                // Nothing of this application to open: shown, but neither a link nor a stop of the keys.
                entry = el(QStringLiteral("div"))
                            .cls(QStringLiteral("search-result search-result--plain"))
                            .child(std::move(body));
            } else {
                // index advances only here, in the same group and result order run used to fill
                // m_order, so resultId(at) and m_order[at] name the same result.
                const int at = index++;
                // The link target is the application path after '#', and a click goes through
                // choose, which checks the path again.
                entry = el(QStringLiteral("a"))
                            .cls(QStringLiteral("search-result"))
                            .id(resultId(at))
                            .attr(QStringLiteral("href"), u'#' + r.href)
                            .attr(QStringLiteral("data-prevent-keys"),
                                  keysToPrevent(QStringLiteral("ArrowDown ArrowUp Home End Enter")))
                            .on(QStringLiteral("click"), [this, at](const ui::Event &) { choose(at); })
                            .on(QStringLiteral("keydown"),
                                [this, at](const ui::Event &e) {
                                    if (commonKey(e))
                                        return;
                                    if (e.key == QLatin1String("ArrowDown"))
                                        moveTo(at + 1);
                                    else if (e.key == QLatin1String("ArrowUp"))
                                        moveTo(at - 1);
                                    else if (e.key == QLatin1String("Home"))
                                        moveTo(0);
                                    else if (e.key == QLatin1String("End"))
                                        moveTo(openableCount() - 1);
                                    else if (e.key == QLatin1String("Enter"))
                                        choose(at);
                                })
                            .child(std::move(body));
            }
            // Keyed by the result's key, which searchGroups keeps unique across the whole list.
            items.child(el(QStringLiteral("li")).key(r.key()).child(std::move(entry)));
        }
        section.child(std::move(items));
        list.child(std::move(section));
    }
    return list;
}

} // namespace norvak::records
