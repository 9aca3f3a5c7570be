/*
 * Drives a combobox whose list comes either from a local lookup or from a remote coroutine search,
 * and rebuilds it as a Node tree on each render. setText chooses the path: short trimmed text is
 * answered at once by m_local, and longer text starts the debounce timer, whose run either reuses
 * a fresh cache entry or calls fetch. m_generation ties each answer to the text that asked for it;
 * setText's local branch, run and clear raise it, and fetch drops any answer whose generation is
 * stale. The handlers wired in render change state and call m_view.invalidate, and pick reports
 * choices through onPick or onAction.
 */
#include "search_combobox.h"

#include "app/ui/view_host.h"
#include <utility>

namespace norvak::ui::components {

SearchCombobox::SearchCombobox(ViewHost &view, core::Timers &timers, QString id, LocalSearch local, RemoteSearch remote,
                               Settings settings)
    : m_view(view), m_timers(timers), m_id(std::move(id)), m_local(std::move(local)), m_remote(std::move(remote)),
      m_settings(settings)
{
}

SearchCombobox::~SearchCombobox() = default;

void SearchCombobox::setExcluded(QStringList values)
{
    // Called while rendering: only the next render reads it.
    m_excluded = std::move(values);
}

// Builds the visible list from m_found in order, skipping excluded values and stopping at
// maxOptions: with maxOptions 8 and ten found records, one of them excluded, the first eight of
// the others are shown. The list is rebuilt on every call, so indexes from render and pick agree
// only while m_found and m_excluded stay unchanged.
std::vector<ComboOption> SearchCombobox::options() const
{
    std::vector<ComboOption> out;
    for (const ComboOption &o : m_found) {
        if (m_excluded.contains(o.value))
            continue;
        out.push_back(o);
        if (int(out.size()) >= m_settings.maxOptions)
            break;
    }
    return out;
}

// Each keystroke reopens the list and drops the highlight, because the old index may not exist in
// the new list.
void SearchCombobox::setText(const QString &text)
{
    m_text = text;
    m_open = true;
    m_highlight = -1;
    const QString trimmed = text.trimmed();
    // With remoteFrom 2, " a " trims to one character and takes the local path, while "ab" takes
    // the remote path. Without a remote search, every length stays local.
    if (trimmed.size() < m_settings.remoteFrom || !m_remote) {
        // Records at hand answer at once; a running search for a longer text is forgotten.
        ++m_generation;
        m_debounce.cancel();
        m_searching = false;
        m_failed = false;
        // With no local search the list is empty, which render reports with the noMatch text.
        m_found = m_local ? m_local(trimmed) : std::vector<ComboOption>{};
    } else {
        // m_searching is set before the pause, so render shows the searching status while the user
        // types and lists none of the old m_found entries.
        m_searching = true;
        // The timer calls run, which reads m_text when it fires, so it searches the latest text
        // rather than the text passed to this call.
        m_debounce = m_timers.start(m_settings.debounceMs, [this] { run(); });
    }
    m_view.invalidate();
}

void SearchCombobox::run()
{
    const QString text = m_text.trimmed();
    // The increment marks this search as the newest, so a fetch started earlier finds its
    // generation no longer matching and discards its answer, even if that answer arrives later.
    const quint64 generation = ++m_generation;
    // A cached answer is reused only while it is younger than reuseMs. With 30000, an answer
    // stored at 10000 ms serves until 39999 ms; after that the service is asked again. A hit also
    // clears any earlier failure.
    if (auto it = m_cache.find(text); it != m_cache.end() && m_timers.nowMs() - it->second.at < m_settings.reuseMs) {
        m_found = it->second.options;
        m_searching = false;
        m_failed = false;
        m_view.invalidate();
        return;
    }
    fetch(generation, text);
}

QCoro::Task<> SearchCombobox::fetch(quint64 generation, QString text)
{
    // The liveness token and the search function are copied before suspending, because the
    // combobox may be gone when the remote call returns; alive expires once m_alive is released
    // with the object.
    const std::weak_ptr<bool> alive = m_alive;
    RemoteSearch remote = m_remote;
    std::vector<ComboOption> found;
    bool failed = false;
    try {
        found = co_await remote(text);
    } catch (...) {
        failed = true;
    }
    // The liveness test comes first and short-circuits, so m_generation is read only while the
    // object still exists.
    if (alive.expired() || generation != m_generation)
        co_return; // the user typed on; only the latest text counts
    m_searching = false;
    m_failed = failed;
    if (!failed) {
        // Only successful answers are cached, keyed by the trimmed text, so a failed search for
        // the same text is tried again next time.
        m_cache[text] = Cached{m_timers.nowMs(), found};
        m_found = std::move(found);
    } else {
        m_found.clear();
    }
    m_view.invalidate();
}

void SearchCombobox::close()
{
    m_open = false;
    m_highlight = -1;
    m_view.invalidate();
}

void SearchCombobox::clear()
{
    // Raising the generation and cancelling the debounce keep a pending search from refilling the
    // list after it is cleared.
    ++m_generation;
    m_debounce.cancel();
    m_text.clear();
    m_found.clear();
    m_searching = false;
    m_open = false;
    m_highlight = -1;
    m_view.invalidate();
}

int SearchCombobox::entryCount(const SearchComboboxTexts &texts) const
{
    // The action entry, when its label is set, counts as one more entry after the options, so the
    // arrow keys can reach it.
    return int(options().size()) + (texts.actionLabel.isEmpty() ? 0 : 1);
}

// An index from 0 to size-1 picks an option, and an index equal to size picks the action entry:
// with three shown options and an action, index 3 runs onAction. pick rebuilds options, so it must
// see the same m_found and m_excluded as the render that produced the index.
void SearchCombobox::pick(int index)
{
    const std::vector<ComboOption> shown = options();
    if (index >= 0 && index < int(shown.size())) {
        // The chosen option is copied before the state is cleared, so onPick receives it intact.
        const ComboOption chosen = shown[size_t(index)];
        m_text.clear();
        m_found.clear();
        m_open = false;
        m_highlight = -1;
        m_view.invalidate();
        // Focus goes back to the input so typing can continue, and the flag lets the focusin
        // handler skip reopening the list that was just closed.
        m_focusingAfterPick = true;
        m_view.focus(m_id);
        if (onPick)
            onPick(chosen);
        return;
    }
    if (index == int(shown.size()) && m_hasAction) {
        m_open = false;
        m_highlight = -1;
        m_view.invalidate();
        if (onAction)
            onAction();
    }
}

Node SearchCombobox::render(const SearchComboboxTexts &texts, bool disabled)
{
    // m_hasAction is refreshed on each render, so pick honours the action entry only as it was
    // last rendered.
    m_hasAction = !texts.actionLabel.isEmpty();
    const QString listId = m_id + QStringLiteral("-options");
    const std::vector<ComboOption> shown = options();
    // The keydown handler below captures count, so the arrow keys wrap over the entries of this
    // render.
    const int count = entryCount(texts);
    FieldProps props;
    props.id = m_id;
    props.label = texts.label;
    props.placeholder = texts.placeholder;
    props.hint = texts.hint;
    props.value = m_text;
    props.disabled = disabled;
    Node input = el(QStringLiteral("input"))
                     .cls(QStringLiteral("input"))
                     .id(m_id)
                     .attr(QStringLiteral("type"), QStringLiteral("text"))
                     .attr(QStringLiteral("role"), QStringLiteral("combobox"))
                     .attr(QStringLiteral("autocomplete"), QStringLiteral("off"))
                     .attr(QStringLiteral("aria-autocomplete"), QStringLiteral("list"))
                     .attr(QStringLiteral("aria-expanded"), m_open ? QStringLiteral("true") : QStringLiteral("false"))
                     .attr(QStringLiteral("aria-controls"), listId)
                     .attr(QStringLiteral("value"), m_text)
                     .attr(QStringLiteral("data-prevent-keys"), QStringLiteral("ArrowDown ArrowUp Enter Escape"));
    if (!texts.placeholder.isEmpty())
        input.attr(QStringLiteral("placeholder"), texts.placeholder);
    if (m_open && m_highlight >= 0)
        input.attr(QStringLiteral("aria-activedescendant"),
                   m_id + QStringLiteral("-option-") + QString::number(m_highlight));
    describeControl(input, props);
    input.on(QStringLiteral("input"), [this](const Event &e) { setText(e.value); });
    // Opening by focus or click refills the list from local records only for short text; longer
    // text keeps its last remote results.
    const auto open = [this] {
        if (!m_open) {
            m_open = true;
            if (m_text.trimmed().size() < m_settings.remoteFrom && m_local)
                m_found = m_local(m_text.trimmed());
            m_view.invalidate();
        }
    };
    input.on(QStringLiteral("focusin"), [this, open](const Event &) {
        // std::exchange reads and clears the flag in one step, so only the first focusin after a
        // pick is skipped.
        if (std::exchange(m_focusingAfterPick, false))
            return;
        open();
    });
    // Clicking the box opens the list again after a pick, when the focus never left it.
    input.on(QStringLiteral("click"), [open](const Event &) { open(); });
    // Focus leaving the box (Tab, a click elsewhere) closes the list; clicks on the list keep it.
    input.on(QStringLiteral("focusout"), [this](const Event &) {
        // Focus leaving the box also clears the flag, so a later focusin opens the list normally.
        m_focusingAfterPick = false;
        if (m_open)
            close();
    });
    input.on(QStringLiteral("keydown"), [this, count](const Event &e) {
        if (e.key == QLatin1String("ArrowDown")) {
            m_open = true;
            // The arrow keys wrap: with count 3, ArrowDown steps -1, 0, 1, 2, 0, and ArrowUp from
            // -1 or 0 goes to 2. With no entries the highlight stays -1.
            m_highlight = count == 0 ? -1 : (m_highlight + 1) % count;
        } else if (e.key == QLatin1String("ArrowUp")) {
            m_open = true;
            m_highlight = count == 0 ? -1 : (m_highlight <= 0 ? count - 1 : m_highlight - 1);
        } else if (e.key == QLatin1String("Enter")) {
            // Enter picks only when the list is open and an entry is highlighted; otherwise it
            // does nothing.
            if (m_open && m_highlight >= 0)
                pick(m_highlight);
            return;
        } else if (e.key == QLatin1String("Escape")) {
            close();
            return;
        } else {
            return;
        }
        m_view.invalidate();
    });
    Node box = el(QStringLiteral("div")).cls(QStringLiteral("combobox")).child(fieldFrame(props, std::move(input)));
    // A closed or disabled box renders without the list, so no option handlers exist while it is
    // disabled.
    if (!m_open || disabled)
        return box;
    Node list = el(QStringLiteral("ul"))
                    .cls(QStringLiteral("combobox__list"))
                    .id(listId)
                    .attr(QStringLiteral("role"), QStringLiteral("listbox"))
                    .attr(QStringLiteral("aria-label"), texts.label)
                    .attr(QStringLiteral("data-keep-focus"), QString());
    // At most one status row appears, chosen in this order: searching, then failure, then no
    // match.
    if (m_searching) {
        list.child(el(QStringLiteral("li"))
                       .cls(QStringLiteral("combobox__status"))
                       .attr(QStringLiteral("role"), QStringLiteral("status"))
                       .add(texts.searching));
    } else if (m_failed) {
        list.child(el(QStringLiteral("li"))
                       .cls(QStringLiteral("combobox__status"))
                       .attr(QStringLiteral("role"), QStringLiteral("status"))
                       .add(texts.failed));
    } else if (shown.empty()) {
        list.child(el(QStringLiteral("li"))
                       .cls(QStringLiteral("combobox__status"))
                       .attr(QStringLiteral("role"), QStringLiteral("status"))
                       .add(texts.noMatch));
    }
    // Options are hidden while searching, so old results are never offered under the searching
    // status.
    if (!m_searching) {
        for (int i = 0; i < int(shown.size()); ++i) {
            const ComboOption &o = shown[size_t(i)];
            Node item = el(QStringLiteral("li"))
                            .id(m_id + QStringLiteral("-option-") + QString::number(i))
                            .cls(i == m_highlight ? QStringLiteral("combobox__option is-active")
                                                  : QStringLiteral("combobox__option"))
                            .attr(QStringLiteral("role"), QStringLiteral("option"))
                            .attr(QStringLiteral("aria-selected"),
                                  i == m_highlight ? QStringLiteral("true") : QStringLiteral("false"))
                            .on(QStringLiteral("click"), [this, i](const Event &) { pick(i); })
                            .child(el(QStringLiteral("span")).cls(QStringLiteral("combobox__label")).add(o.label));
            if (!o.description.isEmpty())
                item.child(el(QStringLiteral("span")).cls(QStringLiteral("combobox__description")).add(o.description));
            list.child(std::move(item));
        }
    }
    if (m_hasAction) {
        // The action's index equals the number of shown options, which is what pick and the
        // keydown wrap expect.
        const int index = int(shown.size());
        list.child(el(QStringLiteral("li"))
                       .id(m_id + QStringLiteral("-option-") + QString::number(index))
                       .cls(index == m_highlight ? QStringLiteral("combobox__option combobox__action is-active")
                                                 : QStringLiteral("combobox__option combobox__action"))
                       .attr(QStringLiteral("role"), QStringLiteral("option"))
                       .attr(QStringLiteral("aria-selected"),
                             index == m_highlight ? QStringLiteral("true") : QStringLiteral("false"))
                       .on(QStringLiteral("click"), [this, index](const Event &) { pick(index); })
                       .add(texts.actionLabel));
    }
    return box.child(std::move(list));
}

// Wraps a date input in the field frame and binds the same handler to both change and input
// events.
Node dayField(const FieldProps &props, Handler onChange)
{
    Node input = el(QStringLiteral("input"))
                     .cls(QStringLiteral("input input--day"))
                     .id(props.id)
                     .attr(QStringLiteral("type"), QStringLiteral("date"))
                     .attr(QStringLiteral("value"), props.value);
    describeControl(input, props);
    input.on(QStringLiteral("change"), onChange);
    input.on(QStringLiteral("input"), std::move(onChange));
    return fieldFrame(props, std::move(input));
}

} // namespace norvak::ui::components
