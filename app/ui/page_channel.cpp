/*
 * Bridges the view host and the page runtime. Host renders and commands are forwarded as signals
 * once the page has reported ready, and calls from the page become host dispatches,
 * acknowledgements, resync requests and router signals. For the test delay, messages wait in a
 * first-in, first-out queue and are released by a single-shot timer. Chooser and drop targets are
 * remembered until paths arrive.
 */
#include "page_channel.h"

#include <QDateTime>
#include <QJsonArray>

namespace norvak::ui {

Event eventFromJson(const QJsonObject &json)
{
    Event e;
    e.type = json.value(QLatin1String("type")).toString();
    e.value = json.value(QLatin1String("value")).toString();
    e.checked = json.value(QLatin1String("checked")).toBool();
    e.key = json.value(QLatin1String("key")).toString();
    e.ctrl = json.value(QLatin1String("ctrl")).toBool();
    e.shift = json.value(QLatin1String("shift")).toBool();
    e.alt = json.value(QLatin1String("alt")).toBool();
    e.meta = json.value(QLatin1String("meta")).toBool();
    // Missing or non-numeric fields fall back to -1, the unknown value Event uses for these.
    e.selectionStart = json.value(QLatin1String("selectionStart")).toInt(-1);
    e.scrollTop = json.value(QLatin1String("scrollTop")).toInt(-1);
    e.viewportHeight = json.value(QLatin1String("viewportHeight")).toInt(-1);
    return e;
}

PageChannel::PageChannel(ViewHost &view, QObject *parent) : QObject(parent), m_view(view)
{
    // Output from before ready is dropped here; a reloaded page catches up through the full render
    // sent in ready().
    connect(&view, &ViewHost::rendered, this, [this](const QJsonObject &payload) {
        if (m_ready)
            deliver(true, payload);
    });
    connect(&view, &ViewHost::commandRequested, this, [this](const QJsonObject &c) {
        if (m_ready)
            deliver(false, c);
    });
}

void PageChannel::deliver(bool isRender, const QJsonObject &message)
{
    // Once anything is queued, later messages queue too, even if the delay is now zero, so renders
    // and commands keep their order.
    if (m_deliveryDelayMs <= 0 && m_delayed.empty()) {
        if (isRender)
            emit render(message);
        else
            emit command(message);
        return;
    }
    m_delayed.push_back({QDateTime::currentMSecsSinceEpoch() + m_deliveryDelayMs, isRender, message});
    if (!m_delayTimer) {
        m_delayTimer = new QTimer(this);
        m_delayTimer->setSingleShot(true);
        connect(m_delayTimer, &QTimer::timeout, this, &PageChannel::deliverDue);
    }
    if (!m_delayTimer->isActive())
        m_delayTimer->start(m_deliveryDelayMs);
}

void PageChannel::deliverDue()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    while (!m_delayed.empty() && m_delayed.front().due <= now) {
        const Delayed next = std::move(m_delayed.front());
        m_delayed.pop_front();
        if (next.isRender)
            emit render(next.message);
        else
            emit command(next.message);
    }
    if (!m_delayed.empty())
        m_delayTimer->start(static_cast<int>(std::max<qint64>(1, m_delayed.front().due - now)));
}

void PageChannel::ready(const QString &hash)
{
    m_ready = true;
    // A reloaded page starts empty: give it the latest render whole, at once.
    if (m_view.generation() > 0)
        deliver(true, m_view.fullRender());
    emit pageReady(hash);
}

void PageChannel::pageEvent(const QJsonObject &json)
{
    // seq arrives as a JSON number, read as a double and truncated; zero or missing means the
    // event carries no input sequence.
    const qint64 seq = static_cast<qint64>(json.value(QLatin1String("seq")).toDouble());
    const Event e = eventFromJson(json);
    m_view.dispatch(json.value(QLatin1String("gen")).toInt(), json.value(QLatin1String("id")).toString(), e);
    if (seq > 0) {
        m_view.noteInputSequence(seq);
        // The page must learn that this value was seen even when nothing changed.
        m_view.invalidate();
    }
}

void PageChannel::resync(int generation)
{
    // The page could not apply the changes made after `generation`; it gets the next render whole.
    Q_UNUSED(generation);
    m_view.requestFullRender();
}

void PageChannel::route(const QString &hash)
{
    emit routeChanged(hash);
}

void PageChannel::viewport(int width)
{
    // Zero or negative widths are ignored.
    if (width > 0)
        emit viewportChanged(width);
}

void PageChannel::visibility(bool visible)
{
    m_view.setPageVisible(visible);
}

void PageChannel::acknowledge(int generation)
{
    m_view.acknowledge(generation);
}

void PageChannel::chooserFor(int generation, const QString &handlerId)
{
    m_chooserGeneration = generation;
    m_chooserHandler = handlerId;
}

void PageChannel::dropTarget(int generation, const QString &handlerId)
{
    m_dropGeneration = generation;
    m_dropHandler = handlerId;
}

void PageChannel::deliverChosenFiles(const QStringList &paths)
{
    // The handler is consumed even when no paths came, so a cancelled chooser cannot feed a later
    // delivery.
    const QString handler = std::exchange(m_chooserHandler, {});
    if (handler.isEmpty() || paths.isEmpty())
        return;
    Event e;
    e.type = QStringLiteral("files");
    e.files = paths;
    m_view.dispatch(m_chooserGeneration, handler, e);
}

void PageChannel::deliverDroppedFiles(const QStringList &paths)
{
    const QString handler = std::exchange(m_dropHandler, {});
    if (handler.isEmpty() || paths.isEmpty())
        return;
    Event e;
    // Drops dispatch with type "drop", while chooser results use "files".
    e.type = QStringLiteral("drop");
    e.files = paths;
    m_view.dispatch(m_dropGeneration, handler, e);
}

} // namespace norvak::ui
