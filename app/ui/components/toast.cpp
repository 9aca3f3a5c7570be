/*
 * Holds the toasts on screen in order of arrival and renders them as a live list. show assigns or
 * checks the id, starts a dismiss timer for toasts that are not sticky and trims the oldest
 * non-sticky ones beyond kMaxVisible. dismiss and clear remove entries. Each change calls the
 * invalidate callback so the host redraws.
 */
#include "toast.h"

namespace norvak::ui::components {

namespace {

QString kindName(ToastKind kind)
{
    switch (kind) {
    case ToastKind::Info: return QStringLiteral("info");
    case ToastKind::Success: return QStringLiteral("success");
    case ToastKind::Warning: return QStringLiteral("warning");
    case ToastKind::Error: return QStringLiteral("error");
    }
    // Reached only for a value outside the listed kinds, and it falls back to the info style.
    return QStringLiteral("info");
}

} // namespace

ToastArea::ToastArea(std::function<void()> invalidate, core::Timers &timers)
    : m_invalidate(std::move(invalidate)), m_timers(timers)
{
}

bool ToastArea::isShowing(const QString &id) const
{
    for (const Entry &e : m_toasts) {
        if (e.toast.id == id)
            return true;
    }
    return false;
}

QString ToastArea::show(Toast toast)
{
    // Generated ids come from a counter that only grows, so each differs from earlier generated
    // ids. A repeated id returns at once: the toast already showing keeps its content and timer,
    // and the new one is dropped.
    if (toast.id.isEmpty())
        toast.id = QStringLiteral("toast-") + QString::number(m_next++);
    else if (isShowing(toast.id))
        return toast.id;
    const QString id = toast.id;
    Entry entry{std::move(toast), {}};
    if (!entry.toast.sticky) {
        // A positive durationMs wins; otherwise errors use kErrorDurationMs (8000) and the other
        // kinds use kDefaultDurationMs (5000).
        const int duration = entry.toast.durationMs > 0 ? entry.toast.durationMs
                             : entry.toast.kind == ToastKind::Error ? kErrorDurationMs
                                                                    : kDefaultDurationMs;
        // The timer dismisses by id, so if the toast is already closed or evicted, dismiss finds
        // nothing and does nothing.
        entry.timer = m_timers.start(duration, [this, id] { dismiss(id); });
    }
    m_toasts.push_back(std::move(entry));
    // The oldest passing notices make room; sticky ones stay until they are closed.
    while (static_cast<int>(m_toasts.size()) > kMaxVisible) {
        // The scan starts at the front, where the oldest entry is. With five non-sticky toasts
        // showing, a sixth removes the first. If every entry is sticky the loop stops and more
        // than kMaxVisible remain, and if the new toast is the only non-sticky one, it is the one
        // removed.
        auto it = std::find_if(m_toasts.begin(), m_toasts.end(), [](const Entry &e) { return !e.toast.sticky; });
        if (it == m_toasts.end())
            break;
        m_toasts.erase(it);
    }
    if (m_invalidate)
        m_invalidate();
    return id;
}

void ToastArea::dismiss(const QString &id)
{
    for (auto it = m_toasts.begin(); it != m_toasts.end(); ++it) {
        if (it->toast.id == id) {
            m_toasts.erase(it); // the entry's timer handle cancels its timer
            if (m_invalidate)
                m_invalidate();
            return;
        }
    }
}

void ToastArea::clear()
{
    // Removing the entries removes their timer handles too, as in dismiss.
    m_toasts.clear();
    if (m_invalidate)
        m_invalidate();
}

Node ToastArea::render()
{
    // The region exists even when empty so that readers register the live region before a toast.
    Node area = el(QStringLiteral("section"))
                    .cls(QStringLiteral("toast-area"))
                    .attr(QStringLiteral("aria-label"), QStringLiteral("Bildirim mesajları"))
                    .key(QStringLiteral("toast-area"));
    Node list = el(QStringLiteral("ol")).cls(QStringLiteral("toast-list")).attr(QStringLiteral("aria-live"), QStringLiteral("polite"));
    for (const Entry &e : m_toasts) {
        const Toast &t = e.toast;
        const QString id = t.id;
        Node item = el(QStringLiteral("li"))
                        .cls(QStringLiteral("toast toast--") + kindName(t.kind))
                        .key(id);
        item.child(el(QStringLiteral("span")).cls(QStringLiteral("toast__icon")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")));
        // The message carries the live role; the list item keeps its own, so the list stays a list.
        Node body = el(QStringLiteral("div"))
                        .cls(QStringLiteral("toast__body"))
                        .attr(QStringLiteral("role"), t.kind == ToastKind::Error ? QStringLiteral("alert") : QStringLiteral("status"));
        body.child(el(QStringLiteral("p")).cls(QStringLiteral("toast__title")).add(t.title));
        if (!t.description.isEmpty())
            body.child(el(QStringLiteral("p")).cls(QStringLiteral("toast__description")).add(t.description));
        item.child(std::move(body));
        item.child(el(QStringLiteral("button"))
                       .attr(QStringLiteral("type"), QStringLiteral("button"))
                       .cls(QStringLiteral("toast__close"))
                       .attr(QStringLiteral("aria-label"), QStringLiteral("Bildirimi kapat"))
                       .on(QStringLiteral("click"), [this, id](const Event &) { dismiss(id); })
                       .child(el(QStringLiteral("span")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")).add(QStringLiteral("×"))));
        list.child(std::move(item));
    }
    return area.child(std::move(list));
}

} // namespace norvak::ui::components
