#pragma once
// The search surface shared by the quick-search dialog and the search page: the input, the
// debounced search over clients, cases and documents, the grouped results and the keys that move
// among them. Only the answer for the latest text is ever shown; an answer or a failure for an
// earlier text is dropped.
#include "app/core/timers.h"
#include "app/ui/node.h"

#include <QCoroTask>
#include <QJsonObject>
#include <functional>
#include <memory>
#include <vector>

namespace norvak::ui {
class ViewHost;
}

namespace norvak::records {

inline constexpr int kSearchDebounceMs = 400;

struct SearchResult {
    QString kind;
    QString id;
    QString title;
    QString subtitle;
    QString href; // empty when the service named no page of this application
    // "{kind}-{id}": how a result is told apart from the others.
    QString key() const { return kind + u'-' + id; }
};

struct SearchGroup {
    QString label; // "Müvekkiller", "Davalar", "Belgeler"
    std::vector<SearchResult> results;
};

// The three lists of a search answer in display order, empty groups left out.
std::vector<SearchGroup> searchGroups(const QJsonObject &data);

// A page of this application a result may open: "/app/…" and nothing else. Addresses come from
// the service and are never followed elsewhere (another site, a script, a file).
bool isApplicationPath(const QString &href);

// "⌘ K" on Apple platforms, else "Ctrl K".
QString searchShortcutLabel();

class SearchPanel {
public:
    using SearchFn = std::function<QCoro::Task<QJsonObject>(QString text)>;

    // idPrefix names every element of this surface ("quick-search", "search-page").
    SearchPanel(ui::ViewHost &view, core::Timers &timers, SearchFn search, QString idPrefix);
    ~SearchPanel();
    SearchPanel(const SearchPanel &) = delete;
    SearchPanel &operator=(const SearchPanel &) = delete;

    // A result was chosen; its href is an application path.
    std::function<void(const QString &href)> onOpen;
    // The debounced, trimmed text changed (the page writes it to its address).
    std::function<void(const QString &text)> onSettled;
    // Escape in the surface (the dialog closes); without it Escape is left to the input.
    std::function<void()> onEscape;
    // Ctrl+K or Cmd+K in the surface, which keeps the key from reaching the shell.
    std::function<void()> onShortcut;
    // Heading level of the group titles ("h2" on a page, "h3" inside a dialog).
    QString groupHeading = QStringLiteral("h3");

    // Sets the text as if typed and searches at once (the page's address).
    void setText(const QString &text);
    // Searches the shown text again (the office's records changed, or another office was chosen).
    void refresh();
    // Puts focus in the input; select marks its text, else the caret goes to its end.
    void focusInput(bool select = false);

    const QString &text() const { return m_text; }
    // The text whose results are shown or being searched.
    const QString &query() const { return m_query; }
    QString inputId() const { return m_prefix + QStringLiteral("-input"); }
    QString resultId(int index) const;

    ui::Node render();

private:
    enum class State { Idle, Running, Ready, Failed };
    void onInput(const QString &value);
    void settle();
    void start(const QString &query);
    void moveTo(int index);
    void choose(int index);
    // Escape and the shortcut, wherever focus is in the surface; true when handled.
    bool commonKey(const ui::Event &event);
    QString keysToPrevent(const QString &own) const;
    QCoro::Task<> run(quint64 generation, QString query);
    ui::Node resultsView();
    int openableCount() const;

    ui::ViewHost &m_view;
    core::Timers &m_timers;
    SearchFn m_search;
    QString m_prefix;
    QString m_text;
    QString m_query;
    State m_state = State::Idle;
    QString m_error;
    std::vector<SearchGroup> m_groups;
    std::vector<const SearchResult *> m_order; // results that can be opened, in display order
    quint64 m_generation = 0;
    core::TimerHandle m_debounce;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace norvak::records
