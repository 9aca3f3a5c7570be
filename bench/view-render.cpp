// View-layer benchmark, printed and never asserted:
//  1. render + change-set time of a 1,000-row table screen in C++ (every row's text changes);
//  2. keystroke-to-DOM-updated latency in the real window for a 10-row and a 1,000-row list
//     (each keystroke changes every row; "updated" is the page acknowledging the render), and for
//     the 1,000 rows the same change made by a hand-written script in the same page, with the ratio.
// Run under a display: xvfb-run -a build/bench/view-render
#include "app/ui/dom_tree.h"
#include "app/ui/page_channel.h"
#include "app/ui/view_host.h"
#include "host/src/asset_scheme.h"
#include "host/src/host.h"
#include "host/src/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebChannel>
#include <algorithm>
#include <cstdio>

using namespace norvak;

namespace {

ui::Node table(int rows, const QString &filter, const std::function<void(const ui::Event &)> &onInput)
{
    ui::Node body = ui::el(QStringLiteral("tbody"));
    for (int i = 0; i < rows; ++i) {
        const QString name = QStringLiteral("Müvekkil %1 %2").arg(i).arg(filter);
        body.child(
            ui::el(QStringLiteral("tr"))
                .key(QString::number(i))
                .child(ui::el(QStringLiteral("td")).add(QString::number(i + 1)))
                .child(ui::el(QStringLiteral("td")).add(name))
                .child(ui::el(QStringLiteral("td"))
                           .add(QStringLiteral("0555 123 45 %1").arg(i % 100, 2, 10, QLatin1Char('0'))))
                .child(
                    ui::el(QStringLiteral("td"))
                        .child(
                            ui::el(QStringLiteral("span")).cls(QStringLiteral("chip")).add(QStringLiteral("Aktif")))));
    }
    return ui::el(QStringLiteral("main"))
        .child(ui::el(QStringLiteral("input"))
                   .id(QStringLiteral("q"))
                   .attr(QStringLiteral("value"), filter)
                   .on(QStringLiteral("input"), onInput))
        .child(ui::el(QStringLiteral("table")).child(std::move(body)));
}

struct Stats {
    double median;
    double p95;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.95))]};
}

void renderBenchmark()
{
    // A keystroke's render: the screen's tree, made into the page's DOM form and compared with the
    // previous render (every row's text changes), as the view host does it.
    std::vector<double> changeTimes;
    std::vector<double> wholeTimes;
    int n = 0;
    ui::DomDiff diff([&n] { return QStringLiteral("h%1").arg(++n); });
    QHash<QString, ui::Handler> handlers;
    std::vector<ui::DomNode> previous = ui::normalizeTree(table(1000, QStringLiteral("a"), [](const ui::Event &) {}));
    diff.assignFresh(previous, handlers);
    for (int run = 0; run < 30; ++run) {
        QElapsedTimer t;
        t.start();
        const ui::Node tree = table(1000, QString(QChar(u'b' + run % 20)), [](const ui::Event &) {});
        std::vector<ui::DomNode> next = ui::normalizeTree(tree);
        QHash<QString, ui::Handler> ids;
        const QJsonArray ops = diff.diff(previous, next, ids);
        changeTimes.push_back(t.nsecsElapsed() / 1e6);
        if (ops.isEmpty())
            std::puts("no change");
        previous = std::move(next);

        QElapsedTimer w;
        w.start();
        const QString html = ui::serialize(previous);
        wholeTimes.push_back(w.nsecsElapsed() / 1e6);
        if (html.isEmpty())
            std::puts("empty");
    }
    const Stats c = stats(changeTimes);
    const Stats w = stats(wholeTimes);
    std::printf("render + changes, 1,000-row table, every row changed: median %.2f ms, p95 %.2f ms\n", c.median, c.p95);
    std::printf("  (whole-page markup of the same tree, as sent for a first render: median %.2f ms)\n", w.median);
}

void keystrokeBenchmark(int rows)
{
    QTemporaryDir dir;
    host::HostOptions options;
    options.dataDirectory = dir.path();
    host::Host host(std::move(options));
    ui::ViewHost view;
    ui::PageChannel channel(view);
    host.window().channel()->registerObject(QStringLiteral("view"), &channel);
    QString filter;
    int awaitedGeneration = -1;
    bool inputSeen = false;
    view.setRoot([&] {
        return table(rows, filter, [&](const ui::Event &e) {
            filter = e.value;
            inputSeen = true;
            view.invalidate();
        });
    });
    QElapsedTimer *current = nullptr;
    std::vector<double> toRender;
    QObject::connect(&view, &ui::ViewHost::rendered, [&](const QJsonObject &p) {
        if (inputSeen && current)
            toRender.push_back(current->nsecsElapsed() / 1e6);
        if (inputSeen) {
            awaitedGeneration = p.value(QLatin1String("gen")).toInt();
            inputSeen = false;
        }
    });
    int acknowledged = 0;
    QObject::connect(&view, &ui::ViewHost::acknowledged, [&](int gen) { acknowledged = gen; });

    host.window().show();
    if (!QTest::qWaitForWindowExposed(&host.window()))
        std::puts("the window was not exposed; figures may be off");
    QSignalSpy painted(host.window().bridge(), &host::PageBridge::firstPainted);
    host.window().loadInitialPage();
    painted.wait(15000);
    QTest::qWait(500);
    QWidget *input = host.window().focusProxy();
    QTest::mouseClick(input, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    QTest::qWait(200);

    std::vector<double> latencies;
    for (int i = 0; i < 40; ++i) {
        awaitedGeneration = -1;
        QElapsedTimer t;
        t.start();
        current = &t;
        QTest::keyClick(input, static_cast<char>('a' + i % 26));
        while ((awaitedGeneration < 0 || acknowledged < awaitedGeneration) && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        latencies.push_back(t.nsecsElapsed() / 1e6);
    }
    current = nullptr;
    if (!toRender.empty()) {
        // How much of it passes before C++ has even sent the render (input reaching the page and
        // coming back while the engine lays out and paints the previous change).
        const Stats r = stats(toRender);
        std::printf("  (keystroke to render sent: median %.1f ms, p95 %.1f ms)\n", r.median, r.p95);
    }
    const Stats s = stats(latencies);
    std::printf("keystroke to DOM updated, %d-row list: median %.1f ms, p95 %.1f ms (%d keystrokes)\n", rows, s.median,
                s.p95, static_cast<int>(latencies.size()));
    if (rows < 1000)
        return;
    // The floor: the same change made by a hand-written script in the same page (the text of every
    // row replaced, then a forced layout).
    std::vector<double> floor;
    for (int i = 0; i < 40; ++i) {
        double ms = -1;
        bool done = false;
        host.window().page()->runJavaScript(
            QStringLiteral("(() => { const cells = document.querySelectorAll('#app tbody tr td:nth-child(2)');"
                           " const t0 = performance.now(); let k = 0;"
                           " for (const td of cells) td.firstChild.nodeValue = 'Müvekkil ' + (k++) + ' z%1';"
                           " void document.body.offsetHeight; return performance.now() - t0; })()")
                .arg(i),
            [&](const QVariant &v) {
                ms = v.toDouble();
                done = true;
            });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        floor.push_back(ms);
    }
    const Stats f = stats(floor);
    std::printf("hand-written floor, every row's text replaced + layout: median %.1f ms, p95 %.1f ms\n", f.median,
                f.p95);
    std::printf("ratio to the floor: median %.2fx, p95 %.2fx\n", s.median / f.median, s.p95 / f.p95);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    host::registerAppScheme();
    QApplication app(argc, argv);
    renderBenchmark();
    keystrokeBenchmark(10);
    keystrokeBenchmark(1000);
    return 0;
}
