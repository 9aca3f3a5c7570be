// The real window under Xvfb: the embedded sign-in page renders under the content policy, inline
// scripts do not run, the link rule reaches the system-browser opener only for allowed addresses,
// the window never leaves our pages and grants no device permissions.
#include "host/src/app_identity.h"
#include "host/src/asset_scheme.h"
#include "host/src/host.h"
#include "host/src/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineProfile>
#include <brotli/encode.h>
#include <gtest/gtest.h>

using namespace norvak::host;

namespace {

// Test pages added to the built-in table.
struct PageFixture {
    // path is the served path, packed the Brotli-compressed bytes and size the uncompressed
    // length; together they fill one EmbeddedAsset entry.
    std::string path;
    std::string packed;
    std::size_t size;
};

// The table entries point into these strings through c_str() and data() without copying, so the
// static vector keeps them alive for the whole process.
std::vector<PageFixture> &fixtures()
{
    static std::vector<PageFixture> pages;
    return pages;
}

void addPage(const std::string &path, const std::string &text)
{
    // The buffer is sized to Brotli's worst case for this input plus 16 bytes; size goes in as the
    // capacity and comes back as the bytes written, and resize then trims to that count.
    std::string packed(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    size_t size = packed.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const uint8_t *>(text.data()), &size, reinterpret_cast<uint8_t *>(packed.data()));
    packed.resize(size);
    fixtures().push_back({path, packed, text.size()});
}

std::vector<EmbeddedAsset> &testTable()
{
    static std::vector<EmbeddedAsset> table;
    // Built on the first call only: the built-in assets are copied first, then the test pages are
    // appended. Pointers are taken after every addPage call, since a push_back that reallocates
    // may move the strings.
    if (table.empty()) {
        for (const EmbeddedAsset &a : builtInAssets())
            table.push_back(a);
        // The page has one inline script and one external one. If the policy refuses inline
        // scripts, externalRan is set and inlineRan stays undefined.
        addPage("/inline.html", "<!doctype html><html><head><title>i</title>"
                                "<script>window.inlineRan = true;</script>"
                                "<script src=\"/probe.js\"></script></head><body>x</body></html>");
        addPage("/probe.js", "window.externalRan = true;");
        // The page loads qwebchannel.js and runtime.js so the link rule is active. The four links
        // are the public site, the server with target=_blank, a foreign host, and a public-site
        // link for a plain click. Block display and padding give each link a box large enough to
        // hit.
        addPage("/links.html",
                "<!doctype html><html><head><title>l</title><script src=\"/qwebchannel.js\" defer></script>"
                "<script src=\"/runtime.js\" defer></script><style>a{display:block;padding:10px;font-size:20px}</style>"
                "</head><body>"
                "<a id=\"allowed\" href=\"https://site.example.test/hakkimizda\">site</a>"
                "<a id=\"api\" href=\"https://api.example.test/docs\" target=\"_blank\">api</a>"
                "<a id=\"denied\" href=\"https://evil.test/\">evil</a>"
                "<a id=\"plain\" href=\"https://site.example.test/plain\">plain</a>"
                "</body></html>");
        for (const PageFixture &f : fixtures())
            table.push_back({f.path.c_str(), reinterpret_cast<const unsigned char *>(f.packed.data()), f.packed.size(), f.size});
    }
    return table;
}

// Polls every 20 ms through QTest::qWait, which keeps processing events so page callbacks can
// arrive; with the default 5000 ms it gives up after roughly 250 polls.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000)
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

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests expect links to these two hosts to reach the opener and evil.test to be
        // refused.
        HostOptions options;
        options.deployment.serverUrl = QStringLiteral("https://api.example.test");
        options.deployment.publicSiteUrl = QStringLiteral("https://site.example.test");
        options.assets = testTable();
        options.dataDirectory = m_dir.path();
        // Instead of launching a browser, the opener records each URL in m_opened and reports
        // success; the link tests read that list.
        options.browserOpener = [this](const QUrl &url) {
            m_opened << url.toString();
            return true;
        };
        m_host = std::make_unique<Host>(std::move(options));
        window().show();
        // The window must be exposed before the tests send mouse clicks to it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    }
    // The host uses m_dir as its data directory, so it is destroyed first.
    void TearDown() override { m_host.reset(); }

    MainWindow &window() { return m_host->window(); }

    bool load(const QString &path)
    {
        // The spy is attached before load() so a fast loadFinished is not missed; success needs
        // the signal within 15 s and its bool argument true.
        QSignalSpy loaded(window().page(), &QWebEnginePage::loadFinished);
        window().page()->load(QUrl(QStringLiteral("norvak-app://app") + path));
        return loaded.wait(15000) && loaded.first().first().toBool();
    }

    QVariant js(const QString &script)
    {
        QVariant result;
        bool done = false;
        // runJavaScript answers asynchronously; the callback stores the value and waitUntil pumps
        // events until it runs. On a timeout an invalid QVariant is returned.
        window().page()->runJavaScript(script, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        if (!waitUntil([&] { return done; }, 10000))
            ADD_FAILURE() << "script did not answer: " << script.toStdString();
        return result;
    }

    void ctrlClick(const QString &id, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        // The script returns a point 5 px in from the element's left edge and halfway down its
        // height, and the click is sent at that point in the target widget.
        const QVariantList rect = js(QStringLiteral("(() => { const r = document.getElementById('%1').getBoundingClientRect();"
                                                    " return [r.left + 5, r.top + r.height / 2]; })()")
                                         .arg(id))
                                      .toList();
        ASSERT_EQ(rect.size(), 2);
        // If the window has a focus proxy the click is delivered to it; otherwise it goes to the
        // window itself.
        QWidget *target = window().focusProxy() ? window().focusProxy() : &window();
        QTest::mouseClick(target, Qt::LeftButton, modifiers, QPoint(rect[0].toInt(), rect[1].toInt()));
    }

    QTemporaryDir m_dir;
    std::unique_ptr<Host> m_host;
    QStringList m_opened;
};

} // namespace

TEST_F(WindowTest, SignInPlaceholderRendersUnderThePolicy)
{
    EXPECT_EQ(window().objectName(), QStringLiteral("main"));
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Norvak"));
    EXPECT_EQ(window().size(), QSize(1280, 800));
    EXPECT_EQ(window().minimumSize(), QSize(960, 640));

    // The spy is created before loadInitialPage so firstPainted cannot fire unobserved.
    QSignalSpy painted(window().bridge(), &PageBridge::firstPainted);
    window().loadInitialPage();
    ASSERT_TRUE(painted.wait(15000)) << "the page runtime reached the host over the web channel";
    EXPECT_EQ(window().page()->url().fragment(), QStringLiteral("/app/login"));
    // Until the application layer draws, the start page shows its loading indicator.
    EXPECT_EQ(js(QStringLiteral("document.querySelector('[role=status] .visually-hidden').textContent")).toString(),
              QStringLiteral("Sayfa yükleniyor..."));
    EXPECT_EQ(js(QStringLiteral("document.head.firstElementChild.getAttribute('http-equiv')")).toString(),
              QStringLiteral("Content-Security-Policy"));
    EXPECT_EQ(js(QStringLiteral("getComputedStyle(document.querySelector('.visually-hidden')).position")).toString(),
              QStringLiteral("absolute"))
        << "the stylesheet loaded";
    // Any HTTP response would set "status N", and only a failed request sets "refused", so an
    // unknown path must fail the request rather than answer with an error status.
    js(QStringLiteral("fetch('/missing.txt').then(r => window.missing = 'status ' + r.status, () => window.missing = 'refused')"));
    EXPECT_TRUE(waitUntil([&] { return !js(QStringLiteral("window.missing || ''")).toString().isEmpty(); }, 5000));
    EXPECT_EQ(js(QStringLiteral("window.missing")).toString(), QStringLiteral("refused"));
}

TEST_F(WindowTest, InlineScriptDoesNotRunButOurScriptDoes)
{
    ASSERT_TRUE(load(QStringLiteral("/inline.html")));
    // The external script running shows the page loaded, and only after that is the missing
    // inlineRan meaningful.
    EXPECT_TRUE(waitUntil([&] { return js(QStringLiteral("window.externalRan === true")).toBool(); }, 5000));
    EXPECT_FALSE(js(QStringLiteral("window.inlineRan === true")).toBool());
}

TEST_F(WindowTest, LinkRuleOpensOnlyAllowedAddresses)
{
    QSignalSpy painted(window().bridge(), &PageBridge::firstPainted);
    ASSERT_TRUE(load(QStringLiteral("/links.html")));
    // firstPainted may already have fired during load, so either an existing count or a further
    // wait satisfies the check.
    ASSERT_TRUE(painted.count() > 0 || painted.wait(10000));
    QSignalSpy requests(window().bridge(), &PageBridge::externalOpenRequested);

    ctrlClick(QStringLiteral("allowed"));
    EXPECT_TRUE(waitUntil([&] { return requests.count() == 1; }, 5000));
    EXPECT_EQ(m_opened, QStringList{QStringLiteral("https://site.example.test/hakkimizda")});

    ctrlClick(QStringLiteral("denied"));
    EXPECT_TRUE(waitUntil([&] { return requests.count() == 2; }, 5000));
    // The second argument of the latest externalOpenRequested emission is false for the refused
    // address.
    EXPECT_FALSE(requests.last().at(1).toBool());
    EXPECT_EQ(m_opened.size(), 1) << "a refused address opens nothing";

    // Despite the helper's name, passing NoModifier makes this a plain click.
    ctrlClick(QStringLiteral("api"), Qt::NoModifier); // target=_blank needs no modifier
    EXPECT_TRUE(waitUntil([&] { return m_opened.size() == 2; }, 5000));
    EXPECT_EQ(m_opened.last(), QStringLiteral("https://api.example.test/docs"));

    // A plain click on an ordinary link stays in the window, where leaving our pages is refused.
    ctrlClick(QStringLiteral("plain"), Qt::NoModifier);
    // There is no signal to wait for when nothing should happen, so a fixed 500 ms gives any
    // navigation or opener call time to appear.
    QTest::qWait(500);
    EXPECT_EQ(m_opened.size(), 2);
    EXPECT_EQ(window().page()->url().path(), QStringLiteral("/links.html"));

    // window.open also goes to the opener, and the check after it confirms that no second
    // top-level widget was created.
    js(QStringLiteral("window.open('https://site.example.test/popup')"));
    EXPECT_TRUE(waitUntil([&] { return m_opened.size() == 3; }, 5000));
    EXPECT_EQ(m_opened.last(), QStringLiteral("https://site.example.test/popup"));
    EXPECT_EQ(QApplication::topLevelWidgets().size(), 1) << "no second window";
}

TEST_F(WindowTest, NavigationAwayAndPermissionsAreRefused)
{
    ASSERT_TRUE(load(QStringLiteral("/inline.html")));
    // After the attempt to leave, the fixed wait lets any navigation settle, and the page must
    // still be on an app URL.
    js(QStringLiteral("location.href = 'https://evil.test/'"));
    QTest::qWait(500);
    EXPECT_TRUE(isAppUrl(window().page()->url())) << window().page()->url().toString().toStdString();

    js(QStringLiteral("navigator.geolocation.getCurrentPosition(() => window.geo = 'granted', e => window.geo = 'denied ' + e.code)"));
    EXPECT_TRUE(waitUntil([&] { return !js(QStringLiteral("window.geo || ''")).toString().isEmpty(); }, 5000));
    // Code 1 is the Geolocation API's PERMISSION_DENIED, so the request was refused rather than
    // timed out or failed.
    EXPECT_EQ(js(QStringLiteral("window.geo")).toString(), QStringLiteral("denied 1"));
}

int main(int argc, char **argv)
{
    // Both calls run before the QApplication is constructed; the shared OpenGL contexts attribute
    // must be set before the application object exists for Qt WebEngine.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    registerAppScheme();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
