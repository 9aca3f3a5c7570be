#pragma once
// Renders the mounted view into HTML for the page, coalescing every change made within one turn
// of the event loop into one render, and routes the page's events to their C++ handlers.
#include "dom_tree.h"
#include "html_writer.h"
#include "node.h"

#include <QJsonObject>
#include <QObject>
#include <exception>
#include <map>

namespace norvak::ui {

class ViewHost : public QObject {
    Q_OBJECT
public:
    using RenderFn = std::function<Node()>;
    // Produces the error screen after an unhandled failure; its argument describes the failure.
    using ErrorScreenFn = std::function<Node(const QString &what)>;

    explicit ViewHost(QObject *parent = nullptr);

    void setRoot(RenderFn render);
    void setErrorScreen(ErrorScreenFn errorScreen) { m_errorScreen = std::move(errorScreen); }
    // Leaves the error screen (the "reload" of the application layer sets a new root and calls this).
    void clearFailure();
    bool failed() const { return m_failed; }

    // Schedules a render in this event-loop turn; any number of calls give one render.
    void invalidate();
    // Renders now if something changed.
    void flush();
    bool renderPending() const { return m_dirty; }

    // An event the page reported for handler `handlerId` on the DOM of render `generation`.
    // Returns false when it was ignored (the element is gone, or the handler is unknown).
    bool dispatch(int generation, const QString &handlerId, const Event &event);
    // Runs a handler under the error boundary (dispatch and the test view use it).
    void runHandler(const Handler &handler, const Event &event);
    // The page has applied render `generation`; handlers of older renders are dropped.
    void acknowledge(int generation);
    // Input sequence number of the last input event handled (tells the page which typed values
    // a render already reflects).
    void noteInputSequence(qint64 seq) { m_inputSeq = std::max(m_inputSeq, seq); }

    // Requests to the page: focus, caret, scroll, history, theme… They reach the page after the
    // render of the current turn, so they always apply to the DOM the same turn's changes produce.
    void command(const QJsonObject &command);
    void focus(const QString &elementId) { command({{QStringLiteral("op"), QStringLiteral("focus")}, {QStringLiteral("id"), elementId}}); }
    void setSelection(const QString &elementId, int start, int end);
    // Focus that must come back later when no element id names where it was (a dialog opened by a
    // shortcut from anywhere): the page keeps the element focused now under `slot`, and
    // restoreFocus(slot) gives it focus again if it is still on the page.
    void rememberFocus(const QString &slot)
    {
        command({{QStringLiteral("op"), QStringLiteral("remember-focus")}, {QStringLiteral("slot"), slot}});
    }
    void restoreFocus(const QString &slot)
    {
        command({{QStringLiteral("op"), QStringLiteral("restore-focus")}, {QStringLiteral("slot"), slot}});
    }
    void scrollIntoView(const QString &elementId) { command({{QStringLiteral("op"), QStringLiteral("scroll")}, {QStringLiteral("id"), elementId}}); }

    // Whether the window shows the page (not minimised, not hidden): polls that only serve a
    // reader wait while it is not. The page runtime reports every change.
    bool pageVisible() const { return m_pageVisible; }
    void setPageVisible(bool visible);

    const Node &tree() const { return m_tree; }
    // Markup of the latest render as the page holds it (made on demand: renders send changes).
    const QString &html() const;
    // The latest render whole ({gen, html, inputSeq}), for a page that starts over.
    QJsonObject fullRender() const;
    // The page could not apply a change (it missed a render): the next render goes whole.
    void requestFullRender();
    int generation() const { return m_generation; }
    int renderCount() const { return m_renderCount; }
    // Renders sent whole (the first, and each after the page missed one).
    int wholeRenderCount() const { return m_wholeRenderCount; }
    // Drops the handlers of every render made so far (the objects they call are being replaced).
    void forgetHandlers();
    // Looks up a handler of the latest render by id (tests, file chooser).
    Handler handler(const QString &handlerId) const;

signals:
    // {gen, html, inputSeq} for a whole page; {gen, base, ops, inputSeq} for the changes since render `base`.
    void rendered(const QJsonObject &payload);
    void acknowledged(int generation);          // the page shows this render
    void commandRequested(const QJsonObject &command);
    void failure(const QString &what);
    void pageVisibilityChanged(bool visible);

private:
    void fail(const QString &what);
    void scheduleFlush();
    static constexpr std::size_t kMaxUnacknowledgedRenders = 256;
    RenderFn m_render;
    std::vector<QJsonObject> m_commands;
    ErrorScreenFn m_errorScreen;
    DomDiff m_diff;
    Node m_tree;
    std::vector<DomNode> m_rendered;
    mutable QString m_html;
    mutable bool m_htmlCurrent = false;
    bool m_sendWhole = true;
    std::map<int, QHash<QString, Handler>> m_handlers; // by generation
    int m_generation = 0;
    int m_acknowledged = 0;
    int m_renderCount = 0;
    int m_wholeRenderCount = 0;
    qint64 m_inputSeq = 0;
    quint64 m_nextHandler = 1;
    bool m_dirty = false;
    bool m_scheduled = false;
    bool m_failed = false;
    bool m_rendering = false;
    bool m_pageVisible = true;
};

} // namespace norvak::ui
