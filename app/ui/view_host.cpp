/*
 * Renders the root function into a Node tree, normalizes it and sends the page either the whole
 * HTML or only the diff ops against the previous render, each payload stamped with a new
 * generation. The handlers of each render are kept by generation until the page acknowledges a
 * later one. Page events are then dispatched through them by generation and id. Commands are
 * queued and emitted after the next render, or alone when nothing is dirty. A thrown render or
 * handler switches to the error screen until clearFailure.
 */
#include "view_host.h"

#include <QTimer>

namespace norvak::ui {

namespace {

// Rethrowing is the only way to read what() from an exception_ptr. Non-standard exceptions get a
// fixed text.
QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

} // namespace

ViewHost::ViewHost(QObject *parent)
    : QObject(parent), m_diff([this] { return QStringLiteral("h") + QString::number(m_nextHandler++); })
{
}

void ViewHost::setRoot(RenderFn render)
{
    m_render = std::move(render);
    invalidate();
}

void ViewHost::clearFailure()
{
    m_failed = false;
    invalidate();
}

void ViewHost::invalidate()
{
    m_dirty = true;
    scheduleFlush();
}

void ViewHost::scheduleFlush()
{
    // Many invalidations within one turn share a single zero-delay flush. The flag is cleared
    // before flushing, so an invalidation during the flush schedules another one.
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_scheduled = false;
        flush();
    });
}

void ViewHost::flush()
{
    // Guards against reentry: a flush requested while rendering is skipped here, and its
    // invalidation is picked up by the flush that invalidate schedules.
    if (m_rendering)
        return;
    // With nothing dirty, only the queued commands go out.
    if (!m_dirty) {
        for (const QJsonObject &c : std::exchange(m_commands, {}))
            emit commandRequested(c);
        return;
    }
    m_dirty = false;
    m_rendering = true;
    Node tree;
    // Once failed, the root is not called again, so the host keeps showing the error screen.
    if (!m_failed && m_render) {
        try {
            tree = m_render();
        } catch (...) {
            m_failed = true;
            const QString what = describe(std::current_exception());
            emit failure(what);
        }
    }
    if (m_failed)
        tree = m_errorScreen ? m_errorScreen(QString()) : el(QStringLiteral("div"));
    std::vector<DomNode> nodes = normalizeTree(tree);
    QHash<QString, Handler> handlers;
    QJsonObject payload{{QStringLiteral("inputSeq"), static_cast<double>(m_inputSeq)}};
    // A whole render replaces the diff state with fresh handler ids; it happens only when a full
    // render was requested.
    if (m_sendWhole) {
        m_diff.assignFresh(nodes, handlers);
        m_sendWhole = false;
        ++m_wholeRenderCount;
        payload.insert(QStringLiteral("html"), serialize(nodes));
    } else {
        // Only what changed travels; the page applies it to the render it shows.
        payload.insert(QStringLiteral("base"), m_generation);
        payload.insert(QStringLiteral("ops"), m_diff.diff(m_rendered, nodes, handlers));
    }
    // The base is the old generation and gen the new one. Example: at generation 4, the ops carry
    // base 4 and gen 5, and the handlers are stored under 5.
    ++m_generation;
    ++m_renderCount;
    payload.insert(QStringLiteral("gen"), m_generation);
    m_handlers[m_generation] = std::move(handlers);
    // Every render the page may still show keeps its handlers until the page has moved past it: a
    // slow page lags many renders behind a fast typist, and each keystroke it reports belongs to the
    // render it showed. Only a page that stopped acknowledging altogether is cut off.
    while (m_handlers.size() > kMaxUnacknowledgedRenders)
        m_handlers.erase(m_handlers.begin());
    m_tree = std::move(tree);
    m_rendered = std::move(nodes);
    m_htmlCurrent = false;
    m_rendering = false;
    emit rendered(payload);
    // Commands follow the rendered signal, so a focus or select command can refer to elements of
    // the render just sent.
    for (const QJsonObject &c : std::exchange(m_commands, {}))
        emit commandRequested(c);
}

bool ViewHost::dispatch(int generation, const QString &handlerId, const Event &event)
{
    // Events from generations below the acknowledged one are refused, as are those whose handler
    // map has been trimmed or forgotten, or whose id is unknown or empty.
    if (generation < m_acknowledged)
        return false; // raised on a page the user no longer sees
    const auto gen = m_handlers.find(generation);
    if (gen == m_handlers.end())
        return false;
    const auto it = gen->second.constFind(handlerId);
    if (it == gen->second.constEnd() || !*it)
        return false;
    const Handler handler = *it; // the map may change while it runs
    runHandler(handler, event);
    return true;
}

void ViewHost::runHandler(const Handler &handler, const Event &event)
{
    try {
        handler(event);
    } catch (...) {
        // A throwing handler does not escape; it switches the host into the failed state and
        // triggers a new render.
        fail(describe(std::current_exception()));
    }
}

void ViewHost::acknowledge(int generation)
{
    // Stale, repeated or future generations are ignored. After that, only the acknowledged
    // generation and newer ones keep their handlers.
    if (generation <= m_acknowledged || generation > m_generation)
        return;
    m_acknowledged = generation;
    emit acknowledged(generation);
    for (auto it = m_handlers.begin(); it != m_handlers.end();) {
        if (it->first < generation)
            it = m_handlers.erase(it);
        else
            ++it;
    }
}

void ViewHost::command(const QJsonObject &command)
{
    m_commands.push_back(command);
    scheduleFlush();
}

void ViewHost::setSelection(const QString &elementId, int start, int end)
{
    command({{QStringLiteral("op"), QStringLiteral("select")},
             {QStringLiteral("id"), elementId},
             {QStringLiteral("start"), start},
             {QStringLiteral("end"), end}});
}

const QString &ViewHost::html() const
{
    if (!m_htmlCurrent) {
        // Serialized on first request and cached until the next render clears m_htmlCurrent.
        m_html = serialize(m_rendered);
        m_htmlCurrent = true;
    }
    return m_html;
}

QJsonObject ViewHost::fullRender() const
{
    // Restates the current generation with the whole HTML for a page that must start over; the
    // generation number stays the same.
    return {{QStringLiteral("gen"), m_generation},
            {QStringLiteral("html"), html()},
            {QStringLiteral("inputSeq"), static_cast<double>(m_inputSeq)}};
}

void ViewHost::requestFullRender()
{
    m_sendWhole = true;
    invalidate();
}

void ViewHost::forgetHandlers()
{
    // Until the next flush stores new handlers, every dispatch fails.
    m_handlers.clear();
    invalidate();
}

Handler ViewHost::handler(const QString &handlerId) const
{
    if (m_handlers.empty())
        return {};
    // This is the newest stored render's handler, or an empty one when nothing is stored.
    return m_handlers.rbegin()->second.value(handlerId);
}

void ViewHost::fail(const QString &what)
{
    m_failed = true;
    emit failure(what);
    invalidate();
}

void ViewHost::setPageVisible(bool visible)
{
    // The signal is emitted only on a real change.
    if (visible == m_pageVisible)
        return;
    m_pageVisible = visible;
    emit pageVisibilityChanged(visible);
}

} // namespace norvak::ui
