#pragma once
// Paged lists with search and filters, ten rows a page.
//
// ServerPagedList: the server pages. The search text is applied 400 ms after the last keystroke;
// a new search or filter goes back to page 1; while the next page loads the previous one stays on
// screen; the page count is max(1, totalPages) and a page beyond it moves to the last page.
// LocalPagedList: all rows are in memory; the same controls, with search and filters applied here.
//
// The paging bar reads "{total} kayıt", "Sayfa [n] / {pageCount}", "Önceki", "Sonraki".
#include "basics.h"
#include "fields.h"

#include "app/core/format/turkish_text.h"
#include "app/core/timers.h"
#include "app/ui/view_host.h"

#include <QCoroTask>
#include <QDebug>
#include <QMap>
#include <memory>

namespace norvak::ui::components {

struct PageQuery {
    int page = 1;
    int limit = 10;
    QString search;                 // trimmed
    QMap<QString, QString> filters; // only the set ones
    bool operator==(const PageQuery &) const = default;
};

template<class T>
struct PageResult {
    std::vector<T> items;
    qint64 total = 0;
    int totalPages = 0;
};

struct ListFilter {
    QString key;
    QString label;
    std::vector<Option> options; // "Tümü" (empty value) is offered before them
};

struct ListTexts {
    QString loading;          // "Müvekkiller yükleniyor…"
    QString errorTitle;       // "Müvekkiller yüklenemedi"
    QString errorDescription = QStringLiteral("Bağlantınızı kontrol edip tekrar deneyin.");
    QString emptyAll;         // nothing at all (controls hidden)
    QString emptyFiltered;    // a search or filter gives nothing
    QString caption;          // the table's name for readers
    QString searchLabel = QStringLiteral("Ara");
    QString searchPlaceholder = QStringLiteral("Yazmaya başlayın…");
};

template<class T>
struct Column {
    QString header;
    std::function<Node(const T &)> cell;
    QString cls; // "num" right-aligns, "actions" for row buttons
};

// What both lists share: search box, filters, page, debounce, controls and paging bar.
class PagedListBase {
public:
    static constexpr int kPageSize = 10;
    static constexpr int kSearchDebounceMs = 400;

    PagedListBase(ViewHost &view, core::Timers &timers, QString id);
    virtual ~PagedListBase() = default;

    int page() const { return m_page; }
    int pageCount() const { return m_pageCount; }
    qint64 total() const { return m_total; }
    const QString &searchInput() const { return m_searchInput; }
    const QString &search() const { return m_search; }
    QString filter(const QString &key) const { return m_filters.value(key); }
    const QMap<QString, QString> &filters() const { return m_filters; }
    bool hasQuery() const;

    // Typed text; applied after the debounce.
    void setSearchInput(const QString &text);
    // Applies a search at once (a value given by the route, for example).
    void setSearch(const QString &text);
    void setFilter(const QString &key, const QString &value);
    void setPage(int page);

    Node renderControls(const std::vector<ListFilter> &filters, const ListTexts &texts);
    Node renderPager();

    const QString &id() const { return m_id; }

protected:
    // The query changed: load or recompute.
    virtual void queryChanged() = 0;
    void setCounts(qint64 total, int pageCount);

    ViewHost &m_view;
    core::Timers &m_timers;
    QString m_id;
    QString m_searchInput;
    QString m_search;
    QMap<QString, QString> m_filters;
    int m_page = 1;
    int m_pageCount = 1;
    qint64 m_total = 0;
    core::TimerHandle m_debounce;
};

// A table of rows with a caption for readers; rowKey keeps rows stable across renders.
template<class T>
Node dataTable(const QString &caption, const std::vector<Column<T>> &columns, const std::vector<T> &rows,
               const std::function<QString(const T &)> &rowKey = {})
{
    Node table = el(QStringLiteral("table")).cls(QStringLiteral("table"));
    if (!caption.isEmpty())
        table.child(el(QStringLiteral("caption")).cls(QStringLiteral("sr-only")).add(caption));
    Node headRow = el(QStringLiteral("tr"));
    for (const Column<T> &c : columns) {
        Node th = el(QStringLiteral("th")).attr(QStringLiteral("scope"), QStringLiteral("col")).add(c.header);
        if (!c.cls.isEmpty())
            th.cls(c.cls);
        headRow.child(std::move(th));
    }
    table.child(el(QStringLiteral("thead")).child(std::move(headRow)));
    Node body = el(QStringLiteral("tbody"));
    for (const T &row : rows) {
        Node tr = el(QStringLiteral("tr"));
        if (rowKey)
            tr.key(rowKey(row));
        for (const Column<T> &c : columns) {
            Node td = el(QStringLiteral("td")).child(c.cell(row));
            if (!c.cls.isEmpty())
                td.cls(c.cls);
            tr.child(std::move(td));
        }
        body.child(std::move(tr));
    }
    table.child(std::move(body));
    return el(QStringLiteral("div")).cls(QStringLiteral("table-wrap")).child(std::move(table));
}

template<class T>
class ServerPagedList final : public PagedListBase {
public:
    using Loader = std::function<QCoro::Task<PageResult<T>>(PageQuery)>;

    ServerPagedList(ViewHost &view, core::Timers &timers, QString id, Loader loader)
        : PagedListBase(view, timers, std::move(id)), m_loader(std::move(loader))
    {
    }

    // First load (the screen calls it once it is set up).
    void start() { queryChanged(); }
    void reload() { queryChanged(); }

    const std::vector<T> &items() const { return m_items; }
    bool loading() const { return m_loading; }
    bool loaded() const { return m_loaded; }
    bool failed() const { return m_failed; }
    const QString &errorMessage() const { return m_errorMessage; }
    PageQuery currentQuery() const
    {
        QMap<QString, QString> set;
        for (auto it = m_filters.begin(); it != m_filters.end(); ++it) {
            if (!it.value().isEmpty())
                set.insert(it.key(), it.value());
        }
        return {m_page, kPageSize, m_search.trimmed(), set};
    }

    Node render(const ListTexts &texts, const std::vector<ListFilter> &filters, const std::vector<Column<T>> &columns,
                const std::function<QString(const T &)> &rowKey = {})
    {
        Node box = el(QStringLiteral("div")).cls(QStringLiteral("paged-list")).id(m_id);
        if (!m_loaded && !m_failed)
            return box.child(loadingState(texts.loading));
        if (m_loaded && !m_failed && m_total == 0 && m_items.empty() && !hasQuery())
            return box.child(emptyState(texts.emptyAll));
        box.child(renderControls(filters, texts));
        if (m_failed)
            return box.child(errorState(texts.errorTitle, texts.errorDescription, [this](const Event &) { reload(); }));
        if (m_items.empty()) {
            if (m_loading)
                return box.child(loadingState(texts.loading));
            return box.child(emptyState(texts.emptyFiltered));
        }
        Node results = el(QStringLiteral("div")).cls(m_loading ? QStringLiteral("paged-list__results is-loading")
                                                               : QStringLiteral("paged-list__results"));
        if (m_loading) {
            results.attr(QStringLiteral("aria-busy"), QStringLiteral("true"));
            results.child(el(QStringLiteral("div")).cls(QStringLiteral("paged-list__loading-bar")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")));
        }
        results.child(dataTable(texts.caption, columns, m_items, rowKey));
        return box.child(std::move(results)).child(renderPager());
    }

protected:
    void queryChanged() override
    {
        const int generation = ++m_generation;
        m_loading = true;
        m_view.invalidate();
        load(m_loader, m_alive, this, generation, currentQuery());
    }

private:
    // The loader is copied into the frame so that it outlives a list closed while it runs.
    static QCoro::Task<> load(Loader loader, std::weak_ptr<bool> alive, ServerPagedList *self, int generation,
                              PageQuery query)
    {
        std::optional<PageResult<T>> result;
        QString error;
        try {
            result = co_await loader(query);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("?");
        }
        if (alive.expired() || generation != self->m_generation)
            co_return; // closed, or superseded by a newer query
        self->received(std::move(result), error);
    }

    void received(std::optional<PageResult<T>> result, const QString &error)
    {
        if (!result) {
            m_loading = false;
            m_failed = true;
            m_errorMessage = error;
            m_view.invalidate();
            return;
        }
        const int pageCount = std::max(1, result->totalPages);
        if (m_page > pageCount) {
            // The list shrank under us: go to its last page, keeping the current rows meanwhile.
            m_page = pageCount;
            setCounts(result->total, pageCount);
            queryChanged();
            return;
        }
        m_items = std::move(result->items);
        setCounts(result->total, pageCount);
        m_loading = false;
        m_loaded = true;
        m_failed = false;
        m_errorMessage.clear();
        m_view.invalidate();
    }

    Loader m_loader;
    std::vector<T> m_items;
    bool m_loading = false;
    bool m_loaded = false;
    bool m_failed = false;
    QString m_errorMessage;
    int m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

template<class T>
class LocalPagedList final : public PagedListBase {
public:
    // Whether a row matches the search (trimmed, lower-cased by Turkish rules; empty matches all)
    // and the set filters.
    using Matcher = std::function<bool(const T &, const QString &search, const QMap<QString, QString> &filters)>;

    LocalPagedList(ViewHost &view, core::Timers &timers, QString id, Matcher matcher)
        : PagedListBase(view, timers, std::move(id)), m_matcher(std::move(matcher))
    {
    }

    // New rows (a reload) keep the search, filters and page; the page is clamped to the new count.
    void setItems(std::vector<T> items)
    {
        m_items = std::move(items);
        recompute();
    }
    const std::vector<T> &items() const { return m_items; }
    const std::vector<T> &filtered() const { return m_filtered; }
    std::vector<T> pageItems() const
    {
        const auto from = std::min<size_t>(m_filtered.size(), static_cast<size_t>((m_page - 1) * kPageSize));
        const auto to = std::min<size_t>(m_filtered.size(), from + kPageSize);
        return std::vector<T>(m_filtered.begin() + from, m_filtered.begin() + to);
    }

    Node render(const ListTexts &texts, const std::vector<ListFilter> &filters, const std::vector<Column<T>> &columns,
                const std::function<QString(const T &)> &rowKey = {})
    {
        Node box = el(QStringLiteral("div")).cls(QStringLiteral("paged-list")).id(m_id);
        if (m_items.empty() && !hasQuery())
            return box.child(emptyState(texts.emptyAll));
        box.child(renderControls(filters, texts));
        if (m_filtered.empty())
            return box.child(emptyState(texts.emptyFiltered));
        return box.child(el(QStringLiteral("div")).cls(QStringLiteral("paged-list__results")).child(dataTable(texts.caption, columns, pageItems(), rowKey)))
            .child(renderPager());
    }

protected:
    void queryChanged() override { recompute(); }

private:
    void recompute()
    {
        const QString search = core::turkishLower(m_search.trimmed());
        QMap<QString, QString> set;
        for (auto it = m_filters.begin(); it != m_filters.end(); ++it) {
            if (!it.value().isEmpty())
                set.insert(it.key(), it.value());
        }
        m_filtered.clear();
        for (const T &row : m_items) {
            if (!m_matcher || m_matcher(row, search, set))
                m_filtered.push_back(row);
        }
        const int pageCount = std::max(1, static_cast<int>((m_filtered.size() + kPageSize - 1) / kPageSize));
        m_page = std::clamp(m_page, 1, pageCount);
        setCounts(static_cast<qint64>(m_filtered.size()), pageCount);
        m_view.invalidate();
    }

    Matcher m_matcher;
    std::vector<T> m_items;
    std::vector<T> m_filtered;
};

} // namespace norvak::ui::components
