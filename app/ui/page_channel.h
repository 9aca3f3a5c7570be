#pragma once
// The view's side of the web channel ("view"): renders and commands go to the page runtime, the
// page's events, route changes and acknowledgements come back.
#include "view_host.h"

#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <deque>

namespace norvak::ui {

class PageChannel : public QObject {
    Q_OBJECT
public:
    explicit PageChannel(ViewHost &view, QObject *parent = nullptr);

    // From the page runtime.
    Q_INVOKABLE void ready(const QString &hash);
    Q_INVOKABLE void pageEvent(const QJsonObject &event);
    Q_INVOKABLE void route(const QString &hash);
    Q_INVOKABLE void acknowledge(int generation);
    // The page holds render `generation` and could not apply what followed it.
    Q_INVOKABLE void resync(int generation);
    // The page is about to open the native file chooser for this handler.
    Q_INVOKABLE void chooserFor(int generation, const QString &handlerId);
    // The pointer is dragging over this drop zone (empty: over none).
    Q_INVOKABLE void dropTarget(int generation, const QString &handlerId);
    // The window's inner width in CSS pixels (at start and after every resize).
    Q_INVOKABLE void viewport(int width);
    // The page became visible or hidden (document visibility).
    Q_INVOKABLE void visibility(bool visible);

    // The host's native chooser or a drop delivered these local paths.
    void deliverChosenFiles(const QStringList &paths);
    void deliverDroppedFiles(const QStringList &paths);

    bool isReady() const { return m_ready; }

    // Test hook: every render and command reaches the page this much later, in order, as on a page
    // that is slow to draw while the user keeps typing and clicking.
    void setDeliveryDelay(int milliseconds) { m_deliveryDelayMs = std::max(0, milliseconds); }

signals:
    // To the page runtime.
    void render(const QJsonObject &payload);
    void command(const QJsonObject &command);
    // To the router.
    void pageReady(const QString &hash);
    void routeChanged(const QString &hash);
    void viewportChanged(int width);

private:
    void deliver(bool isRender, const QJsonObject &message);
    void deliverDue();
    ViewHost &m_view;
    int m_deliveryDelayMs = 0;
    struct Delayed {
        qint64 due;
        bool isRender;
        QJsonObject message;
    };
    std::deque<Delayed> m_delayed;
    QTimer *m_delayTimer = nullptr;
    bool m_ready = false;
    int m_chooserGeneration = 0;
    QString m_chooserHandler;
    int m_dropGeneration = 0;
    QString m_dropHandler;
};

Event eventFromJson(const QJsonObject &json);

} // namespace norvak::ui
