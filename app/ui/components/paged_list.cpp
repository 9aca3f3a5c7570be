/*
 * Holds the state that both paged lists share: the typed and applied search text, the filter map,
 * the current page and the counts. Each setter stores its change, resets or clamps the page, then
 * calls the virtual queryChanged, which a subclass turns into a server load or a local recompute.
 * Subclasses report results back through setCounts. renderControls and renderPager build the
 * search box, one select per filter and the paging bar, and their handlers call the same setters.
 */
#include "paged_list.h"

#include "app/core/format/formatters.h"

namespace norvak::ui::components {

PagedListBase::PagedListBase(ViewHost &view, core::Timers &timers, QString id)
    : m_view(view), m_timers(timers), m_id(std::move(id))
{
}

bool PagedListBase::hasQuery() const
{
    // A search of only spaces does not count as a query; any non-empty filter value does.
    if (!m_search.trimmed().isEmpty())
        return true;
    for (const QString &v : m_filters) {
        if (!v.isEmpty())
            return true;
    }
    return false;
}

void PagedListBase::setSearchInput(const QString &text)
{
    m_searchInput = text;
    m_view.invalidate();
    // The callback applies m_searchInput as it stands when the timer fires, so it uses the latest
    // typed text rather than the text of this call.
    m_debounce = m_timers.start(kSearchDebounceMs, [this] {
        m_debounce.cancel();
        setSearch(m_searchInput);
    });
}

void PagedListBase::setSearch(const QString &text)
{
    m_debounce.cancel();
    m_searchInput = text;
    // A change in surrounding spaces only, such as "ali" to "ali ", stores the text and re-renders
    // but keeps the page and sends no query.
    if (text.trimmed() == m_search.trimmed()) {
        m_search = text;
        m_view.invalidate();
        return;
    }
    m_search = text;
    m_page = 1;
    queryChanged();
}

void PagedListBase::setFilter(const QString &key, const QString &value)
{
    // Setting a filter to its current value does nothing, so a repeated change event does not send
    // the list back to page 1. Choosing "Tümü" stores an empty value instead of removing the key.
    if (m_filters.value(key) == value)
        return;
    m_filters.insert(key, value);
    m_page = 1;
    queryChanged();
}

void PagedListBase::setPage(int page)
{
    // With 3 pages, setPage(0) gives 1 and setPage(7) gives 3; if that equals the current page, no
    // query is made.
    page = std::clamp(page, 1, m_pageCount);
    if (page == m_page)
        return;
    m_page = page;
    queryChanged();
}

void PagedListBase::setCounts(qint64 total, int pageCount)
{
    m_total = total;
    // The floor of 1 keeps the clamp range [1, m_pageCount] valid even for an empty result.
    m_pageCount = std::max(1, pageCount);
}

Node PagedListBase::renderControls(const std::vector<ListFilter> &filters, const ListTexts &texts)
{
    Node bar = el(QStringLiteral("div")).cls(QStringLiteral("list-controls"));
    FieldProps search;
    search.id = m_id + QStringLiteral("-search");
    search.label = texts.searchLabel;
    search.value = m_searchInput;
    search.placeholder = texts.searchPlaceholder;
    search.type = QStringLiteral("search");
    search.autocomplete = QStringLiteral("off");
    bar.child(textField(search, [this](const Event &e) { setSearchInput(e.value); })
                  .cls(QStringLiteral("list-controls__search")));
    for (const ListFilter &f : filters) {
        FieldProps props;
        props.id = m_id + QStringLiteral("-filter-") + f.key;
        props.label = f.label;
        props.value = m_filters.value(f.key);
        // The empty-value "Tümü" option comes first, so a filter with no stored value shows it as
        // selected.
        std::vector<Option> options{{QString(), kAllOptionLabel}};
        options.insert(options.end(), f.options.begin(), f.options.end());
        const QString key = f.key;
        bar.child(selectField(props, options, [this, key](const Event &e) { setFilter(key, e.value); })
                      .cls(QStringLiteral("list-controls__filter")));
    }
    return bar;
}

Node PagedListBase::renderPager()
{
    Node pager = el(QStringLiteral("nav")).cls(QStringLiteral("pager")).attr(QStringLiteral("aria-label"), QStringLiteral("Sayfalama"));
    pager.child(el(QStringLiteral("p")).cls(QStringLiteral("pager__total")).attr(QStringLiteral("aria-live"), QStringLiteral("polite"))
                    .add(core::formatNumber(static_cast<double>(m_total)) + QStringLiteral(" kayıt")));
    const QString pageId = m_id + QStringLiteral("-page");
    Node select = el(QStringLiteral("div")).cls(QStringLiteral("pager__page"));
    select.child(el(QStringLiteral("label")).attr(QStringLiteral("for"), pageId).add(QStringLiteral("Sayfa")));
    select.child(el(QStringLiteral("input"))
                     .cls(QStringLiteral("input input--page"))
                     .id(pageId)
                     .attr(QStringLiteral("type"), QStringLiteral("number"))
                     .attr(QStringLiteral("inputmode"), QStringLiteral("numeric"))
                     .attr(QStringLiteral("min"), QStringLiteral("1"))
                     .attr(QStringLiteral("max"), QString::number(m_pageCount))
                     .attr(QStringLiteral("value"), QString::number(m_page))
                     .on(QStringLiteral("change"), [this](const Event &e) {
                         // A number out of range is clamped by setPage (99 with 5 pages gives 5);
                         // text that is not a number only re-renders, which writes the current
                         // page back into the box.
                         bool ok = false;
                         const int wanted = e.value.trimmed().toInt(&ok);
                         if (ok)
                             setPage(wanted);
                         else
                             m_view.invalidate(); // writes the current page back
                     }));
    select.child(el(QStringLiteral("span")).cls(QStringLiteral("pager__count")).add(QStringLiteral("/ ") + QString::number(m_pageCount)));
    pager.child(std::move(select));
    Node buttons = el(QStringLiteral("div")).cls(QStringLiteral("pager__buttons"));
    // Both buttons go through setPage, so a press past either end is clamped and ignored.
    buttons.child(button(QStringLiteral("Önceki"), [this](const Event &) { setPage(m_page - 1); },
                         buttonOptions(ButtonKind::Secondary, m_page <= 1, m_id + QStringLiteral("-prev"), true)));
    buttons.child(button(QStringLiteral("Sonraki"), [this](const Event &) { setPage(m_page + 1); },
                         buttonOptions(ButtonKind::Secondary, m_page >= m_pageCount, m_id + QStringLiteral("-next"), true)));
    pager.child(std::move(buttons));
    return pager;
}

} // namespace norvak::ui::components
