// The page runtime in the real window: a re-render on every keystroke keeps focus and caret,
// clicks reach their C++ handlers, and the page draws what C++ rendered.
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
#include <gtest/gtest.h>

using namespace norvak;

namespace {

bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 8000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

class ViewWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host::HostOptions options;
        options.dataDirectory = m_dir.path();
        options.browserOpener = [](const QUrl &) { return true; };
        m_host = std::make_unique<host::Host>(std::move(options));
        m_channel = std::make_unique<ui::PageChannel>(m_view);
        m_host->window().channel()->registerObject(QStringLiteral("view"), m_channel.get());
        m_view.setRoot([this] {
            ++m_renders;
            return ui::el(QStringLiteral("main"))
                .child(ui::el(QStringLiteral("label")).attr(QStringLiteral("for"), QStringLiteral("name")).add(QStringLiteral("Ad")))
                .child(ui::el(QStringLiteral("input"))
                           .id(QStringLiteral("name"))
                           .attr(QStringLiteral("value"), m_name)
                           .on(QStringLiteral("input"), [this](const ui::Event &e) {
                               m_name = e.value;
                               m_view.invalidate();
                           }))
                .child(ui::el(QStringLiteral("p")).id(QStringLiteral("echo")).add(QStringLiteral("Yazılan: ") + m_name))
                .child(ui::el(QStringLiteral("button"))
                           .id(QStringLiteral("count"))
                           .attr(QStringLiteral("type"), QStringLiteral("button"))
                           .on(QStringLiteral("click"), [this](const ui::Event &) {
                               ++m_clicks;
                               m_view.invalidate();
                           })
                           .add(QStringLiteral("Sayı: %1").arg(m_clicks)));
        });
        m_host->window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_host->window()));
        QSignalSpy painted(m_host->window().bridge(), &host::PageBridge::firstPainted);
        m_host->window().loadInitialPage();
        ASSERT_TRUE(painted.wait(15000));
        ASSERT_TRUE(waitUntil([this] { return js(QStringLiteral("!!document.getElementById('name')")).toBool(); }));
    }

    QVariant js(const QString &script)
    {
        QVariant result;
        bool done = false;
        m_host->window().page()->runJavaScript(script, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        waitUntil([&] { return done; });
        return result;
    }

    QPoint centerOf(const QString &id)
    {
        const QVariantList r = js(QStringLiteral("(() => { const b = document.getElementById('%1').getBoundingClientRect();"
                                                 " return [b.left + b.width / 2, b.top + b.height / 2]; })()")
                                      .arg(id))
                                   .toList();
        return r.size() == 2 ? QPoint(r[0].toInt(), r[1].toInt()) : QPoint();
    }

    QWidget *input() { return m_host->window().focusProxy() ? m_host->window().focusProxy() : &m_host->window(); }

    QTemporaryDir m_dir;
    std::unique_ptr<host::Host> m_host;
    ui::ViewHost m_view;
    std::unique_ptr<ui::PageChannel> m_channel;
    QString m_name;
    int m_clicks = 0;
    int m_renders = 0;
};

} // namespace

TEST_F(ViewWindowTest, TypingWithARenderPerKeystrokeKeepsFocusAndCaret)
{
    QTest::mouseClick(input(), Qt::LeftButton, Qt::NoModifier, centerOf(QStringLiteral("name")));
    ASSERT_TRUE(waitUntil([this] { return js(QStringLiteral("document.activeElement.id")).toString() == QLatin1String("name"); }));
    const int rendersBefore = m_renders;
    QTest::keyClicks(input(), QStringLiteral("merhaba"), Qt::NoModifier, 15);
    ASSERT_TRUE(waitUntil([this] { return m_name == QLatin1String("merhaba"); })) << m_name.toStdString();
    EXPECT_GE(m_renders - rendersBefore, 3) << "C++ re-rendered while the user typed";
    EXPECT_TRUE(waitUntil([this] { return js(QStringLiteral("document.getElementById('echo').textContent")).toString() == QStringLiteral("Yazılan: merhaba"); }));
    EXPECT_EQ(js(QStringLiteral("document.getElementById('name').value")).toString(), QStringLiteral("merhaba"));
    EXPECT_EQ(js(QStringLiteral("document.activeElement.id")).toString(), QStringLiteral("name"));
    EXPECT_EQ(js(QStringLiteral("document.getElementById('name').selectionStart")).toInt(), 7);

    // Typing in the middle: the caret stays where the user put it.
    js(QStringLiteral("document.getElementById('name').setSelectionRange(3, 3)"));
    QTest::keyClicks(input(), QStringLiteral("XY"), Qt::NoModifier, 15);
    ASSERT_TRUE(waitUntil([this] { return m_name == QLatin1String("merXYhaba"); })) << m_name.toStdString();
    EXPECT_TRUE(waitUntil([this] { return js(QStringLiteral("document.getElementById('echo').textContent")).toString() == QStringLiteral("Yazılan: merXYhaba"); }));
    EXPECT_EQ(js(QStringLiteral("document.getElementById('name').selectionStart")).toInt(), 5);
    EXPECT_EQ(js(QStringLiteral("document.activeElement.id")).toString(), QStringLiteral("name"));
}

TEST_F(ViewWindowTest, ClickReachesItsHandlerAndThePageRedraws)
{
    QTest::mouseClick(input(), Qt::LeftButton, Qt::NoModifier, centerOf(QStringLiteral("count")));
    QTest::mouseClick(input(), Qt::LeftButton, Qt::NoModifier, centerOf(QStringLiteral("count")));
    ASSERT_TRUE(waitUntil([this] { return m_clicks == 2; }));
    EXPECT_TRUE(waitUntil([this] { return js(QStringLiteral("document.getElementById('count').textContent")).toString() == QStringLiteral("Sayı: 2"); }));
}

TEST_F(ViewWindowTest, NoKeystrokeIsLostWhileThePageDrawsLate)
{
    // Every render and command reaches the page 300 ms late: the page lags many renders behind
    // while the user types 40 characters at 20 ms intervals, then moves on with Tab.
    m_channel->setDeliveryDelay(300);
    QTest::mouseClick(input(), Qt::LeftButton, Qt::NoModifier, centerOf(QStringLiteral("name")));
    ASSERT_TRUE(waitUntil([this] { return js(QStringLiteral("document.activeElement.id")).toString() == QLatin1String("name"); }));
    const QString typed = QStringLiteral("avukat@demo-hukuk.example.com.tr-ÇĞİÖŞÜ1");
    ASSERT_EQ(typed.size(), 40);
    for (const QChar ch : typed) {
        if (ch.unicode() < 128)
            QTest::keyClick(input(), ch.toLatin1());
        else // Turkish letters: a key the test library cannot name, carrying its text
            QTest::sendKeyEvent(QTest::Click, input(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::qWait(20);
    }
    QTest::keyClick(input(), Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([this] { return js(QStringLiteral("document.activeElement.id")).toString() == QLatin1String("count"); }));
    EXPECT_TRUE(waitUntil([&] { return m_name == typed; })) << "C++ has: " << m_name.toStdString();
    // Every late render has reached the page, and the field shows the whole text.
    EXPECT_TRUE(waitUntil([this] { return js(QStringLiteral("document.getElementById('echo').textContent")).toString().endsWith(m_name) && m_channel->isReady(); }));
    QTest::qWait(700);
    EXPECT_EQ(js(QStringLiteral("document.getElementById('name').value")).toString(), typed);
    EXPECT_EQ(js(QStringLiteral("document.getElementById('echo').textContent")).toString(), QStringLiteral("Yazılan: ") + typed);

    // A click made on the late page reaches its handler too.
    QTest::mouseClick(input(), Qt::LeftButton, Qt::NoModifier, centerOf(QStringLiteral("count")));
    EXPECT_TRUE(waitUntil([this] { return m_clicks == 1; }));
}

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    host::registerAppScheme();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
