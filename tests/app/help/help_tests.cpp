// Legal documents (built-in text first, published site content over it, one shared content read),
// legal links, the support e-mail and the desktop update notice, against a scripted HTTPS peer.
#include "app/core/legal/site_content.h"
#include "app/core/legal/support_mail.h"
#include "app/core/store/persistent_store.h"
#include "app/shell/help/help_panel.h"
#include "app/shell/help/legal_reader.h"
#include "app/shell/update/desktop_update_notice.h"
#include "app/ui/components/toast.h"
#include "app/ui/testing/test_view.h"
#include "host/src/allow_list.h"
#include "host/src/deployment.h"
#include "host/src/host.h"
#include "tests/support/test_https_server.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace norvak::test {
namespace {

using namespace norvak::ui;

// Builds one published or unpublished entry in the DOCUMENT collection. Its version 9.9 and date
// are what the version line checks in the tests look for.
QJsonObject contentEntry(const QString &key, bool published, const QString &summary)
{
    return {{"collection", "DOCUMENT"}, {"entryKey", key}, {"isPublished", published},
            {"payload", QJsonObject{{"version", "9.9"}, {"updatedAt", "1 Ocak 2027"}, {"summary", summary}, {"sections", QJsonArray{}}}}};
}

// Wraps the given entries in a successful 200 envelope under "entries".
Answer contentAnswer(const QJsonArray &entries)
{
    return Answer::envelope(200, true, QStringLiteral("ok"), QJsonObject{{"entries", entries}});
}

// Brings together a scripted HTTPS server, the site content reader, a legal reader and a test view
// that shows three links and the reader's dialog. Opened URLs are recorded in `opened` instead of
// going to a browser.
struct LegalFixture {
    TestHttpsServer server;
    QNetworkAccessManager network;
    std::unique_ptr<core::SiteContent> content;
    std::unique_ptr<shell::LegalReader> reader;
    std::unique_ptr<TestView> view;
    QList<QUrl> opened;
    // The default answer is a 500 failure, so a test that sets no answer sees a content read that
    // fails.
    Answer answer = Answer::json(500, QJsonObject{{"success", false}, {"message", "x"}});

    LegalFixture()
    {
        // The handler reads `answer` when each request arrives, so a test can change the answer
        // between reads.
        server.handle("GET", QString::fromLatin1(kPath), [this](const RecordedRequest &) { return answer; });
        QString error;
        // The server's CA is trusted so HTTPS to the local server can succeed. The error text is
        // not checked.
        host::trustExtraCertificate(server.caCertificateFile(), &error);
        content = std::make_unique<core::SiteContent>(&network, server.origin() + QStringLiteral("/api"));
        // The render function returns an empty node while `reader` is null. This is needed because
        // the reader is built after the view, using the view's own `view()`.
        view = std::make_unique<TestView>([this] {
            if (!reader)
                return Node();
            return el(QStringLiteral("div"))
                .child(reader->link(QStringLiteral("/gizlilik"), QStringLiteral("Gizlilik"), QStringLiteral("link-privacy")))
                .child(reader->link(QStringLiteral("/kvkk"), QStringLiteral("KVKK"), QStringLiteral("link-kvkk")))
                .child(reader->link(QStringLiteral("/sss"), QStringLiteral("SSS"), QStringLiteral("link-faq")))
                .child(reader->render());
        });
        // The reader gets the view, the content source, a function that turns a path into a site
        // URL, and an opener that records the URL and reports success.
        reader = std::make_unique<shell::LegalReader>(shell::LegalReader::Deps{
            &view->view(), content.get(), [](const QString &p) { return QUrl(QStringLiteral("https://site.norvak.test") + p); },
            [this](const QUrl &u) {
                opened << u;
                return true;
            }});
        // Invalidating and settling here makes sure the links exist before any test clicks them.
        view->view().invalidate();
        view->settle();
    }
    // This is the endpoint path that every content read hits, and the tests count reads through
    // it.
    static constexpr const char *kPath = "/api/public/norvak-site-content";
};

// Runs the same scenario with the privacy entry published and unpublished. Only the published case
// may replace the built-in text.
TEST(LegalDocumentsTest, OnlyAPublishedEntryReplacesTheBuiltInText)
{
    const struct {
        const char *name;
        bool published;
        const char *expectedSummary; // null: the built-in one
    } cases[] = {{"published", true, "Yayımlanan gizlilik metni."}, {"unpublished", false, nullptr}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LegalFixture f;
        // A published "kvkk" entry is present in both cases, so any replacement of the privacy
        // text can come only from the "gizlilik" entry.
        f.answer = contentAnswer({contentEntry(QStringLiteral("kvkk"), true, QStringLiteral("Başka belge.")),
                                      contentEntry(QStringLiteral("gizlilik"), c.published, QStringLiteral("Yayımlanan gizlilik metni."))});
        const QString builtIn = core::builtInLegalDocument(QStringLiteral("gizlilik")).summary;
        f.view->click(byId(QStringLiteral("link-privacy")));
        // The built-in text shows at once, before the answer.
        EXPECT_TRUE(f.view->has(byRole(QStringLiteral("dialog"), QStringLiteral("Gizlilik Politikası"))));
        EXPECT_TRUE(f.view->hasText(builtIn));
        // Waits until exactly one content read has happened and no render is pending, so the
        // answer has already been applied.
        ASSERT_TRUE(f.view->waitFor([&] { return f.server.count(LegalFixture::kPath) == 1 && !f.view->view().renderPending(); }));
        // In the unpublished case nothing should appear, so the wait is short (300 ms) and only
        // gives a wrong replacement time to show up. In the published case the test waits up to
        // 5000 ms for the new summary.
        f.view->waitFor([&] { return c.expectedSummary ? f.view->hasText(QString::fromUtf8(c.expectedSummary)) : false; }, c.expectedSummary ? 5000 : 300);
        EXPECT_TRUE(f.view->hasText(c.expectedSummary ? QString::fromUtf8(c.expectedSummary) : builtIn));
        // The version line "9.9" from contentEntry shows only when the entry replaced the text.
        // Otherwise the built-in version line stays, as checked just below.
        EXPECT_EQ(f.view->hasText(QStringLiteral("Sürüm 9.9 · Son güncelleme: 1 Ocak 2027")), c.published);
        if (!c.published) {
            EXPECT_TRUE(f.view->hasText(QStringLiteral("Sürüm 1.2 · Son güncelleme: 24 Eylül 2026")));
        }
    }
}

TEST(LegalDocumentsTest, OneContentReadServesEveryDialogAndAFailureIsForgotten)
{
    LegalFixture f;
    f.view->click(byId(QStringLiteral("link-kvkk")));
    ASSERT_TRUE(f.view->waitFor([&] { return f.server.count(LegalFixture::kPath) == 1; }));
    // A wait that never succeeds simply runs the event loop for 100 ms, which lets the failed
    // answer arrive before the check.
    f.view->waitFor([] { return false; }, 100);
    EXPECT_TRUE(f.view->hasText(core::builtInLegalDocument(QStringLiteral("kvkk")).summary)) << "a failed read keeps the built-in text";
    f.reader->close();

    // After the failure the next dialog asks again; the good answer then serves every dialog.
    f.answer = contentAnswer({contentEntry(QStringLiteral("kvkk"), true, QStringLiteral("Güncel KVKK."))});
    // The earlier read failed and was not kept, so opening a dialog again triggers a second read,
    // this time with the good answer.
    f.view->click(byId(QStringLiteral("link-kvkk")));
    ASSERT_TRUE(f.view->waitFor([&] { return f.view->hasText(QStringLiteral("Güncel KVKK.")); }));
    f.reader->close();
    f.view->click(byId(QStringLiteral("link-privacy")));
    f.reader->close();
    f.view->click(byId(QStringLiteral("link-kvkk")));
    f.view->waitFor([] { return false; }, 100);
    EXPECT_TRUE(f.view->hasText(QStringLiteral("Güncel KVKK."))) << "a kept answer serves every later dialog";
    // Two reads in total: the failed one and the good one. After that, the privacy dialog and the
    // KVKK dialog reused the kept answer without asking again.
    EXPECT_EQ(f.server.count(LegalFixture::kPath), 2);
}

// The FAQ link is not one of the legal documents. It goes to the opener as a site URL, no dialog
// opens and no content is read.
TEST(LegalDocumentsTest, OtherSitePagesOpenInTheBrowserNeverInTheDialog)
{
    LegalFixture f;
    f.view->click(byId(QStringLiteral("link-faq")));
    EXPECT_FALSE(f.reader->isOpen());
    EXPECT_FALSE(f.view->has(byRole(QStringLiteral("dialog"))));
    ASSERT_EQ(f.opened.size(), 1);
    EXPECT_EQ(f.opened.first().toString(), QStringLiteral("https://site.norvak.test/sss"));
    EXPECT_EQ(f.server.count(LegalFixture::kPath), 0);
}

TEST(SupportMailTest, SubjectAndBodyAreEncoded)
{
    const QString link = core::supportMailLink(QStringLiteral("destek@norvak.test"), QStringLiteral("Norvak destek talebi"),
                                               QStringLiteral("/app/cases?x=1&y=2"));
    ASSERT_TRUE(link.startsWith(QStringLiteral("mailto:destek@norvak.test?subject=Norvak%20destek%20talebi&body=")));
    const QUrl url(link);
    // The body is taken as the text after "&body=" and percent-decoded. The page path, with its
    // own "?x=1&y=2", comes back intact at the end.
    const QString body = QUrl::fromPercentEncoding(link.section(QStringLiteral("&body="), 1).toLatin1());
    EXPECT_EQ(body, QStringLiteral("Merhaba Norvak destek ekibi,\n\nYaşadığım sorun / ihtiyacım:\n\n\nBulunduğum sayfa: /app/cases?x=1&y=2"));
    // An "&" in the page path has to be percent-encoded, or a mail client would cut the body short
    // at it.
    EXPECT_FALSE(link.section(QStringLiteral("&body="), 1).contains(u'&')) << "the page's own & must not split the body";
}

// The panel's "introduced" state is kept in the session store. The first panel built against that
// store is introduced; a second one built with the same deps is not.
TEST(HelpPanelTest, FocusEscapeOutsidePressAndTheIntroductionOncePerSession)
{
    core::SessionScopedStore sessionStore;
    QList<QUrl> opened;
    std::unique_ptr<shell::HelpPanel> panel;
    TestView view([&] { return panel ? el(QStringLiteral("div")).child(panel->button()).child(panel->panel()) : Node(); });
    auto deps = shell::HelpPanel::Deps{&view.view(), &sessionStore, QStringLiteral("destek@norvak.test"),
                                       [] { return QStringLiteral("/app/cases"); }, {},
                                       [](const QString &p) { return QUrl(QStringLiteral("https://site.norvak.test") + p); },
                                       [&](const QUrl &u) {
                                           opened << u;
                                           return true;
                                       },
                                       {}};
    panel = std::make_unique<shell::HelpPanel>(deps);
    EXPECT_TRUE(panel->introduced());
    EXPECT_FALSE(shell::HelpPanel(deps).introduced()) << "later shells of the session show the button plainly";
    view.view().invalidate();
    view.settle();

    view.click(byRole(QStringLiteral("button"), QStringLiteral("Yardım")));
    ASSERT_TRUE(view.has(byText(QStringLiteral("Yardıma mı ihtiyacınız var?"))));
    // Opening the panel moves focus to its close button, and pressing Escape moves focus back to
    // the help button.
    EXPECT_EQ(view.focusedId(), QStringLiteral("help-panel-close"));
    EXPECT_TRUE(view.hasText(QStringLiteral("E-postayla yazın: destek@norvak.test")));

    view.press(byId(QStringLiteral("help-panel")), QStringLiteral("Escape"));
    EXPECT_FALSE(panel->isOpen());
    EXPECT_EQ(view.focusedId(), QStringLiteral("help-button"));

    view.click(byRole(QStringLiteral("button"), QStringLiteral("Yardım")));
    // The FAQ entry opens through the opener with the site URL; it is not shown inside the panel.
    view.click(byText(QStringLiteral("Sık sorulan sorular")));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().toString(), QStringLiteral("https://site.norvak.test/sss"));
    panel->pressOutside();
    EXPECT_FALSE(panel->isOpen());
}

// Manual timers let the tests move the clock by hand. The store lives in a temporary directory, so
// the time of the last check survives between notice objects.
struct UpdateFixture {
    TestHttpsServer server;
    QTemporaryDir dir;
    core::ManualTimers timers;
    core::PersistentStore store{core::PersistentStore::fileIn(dir.path())};
    std::unique_ptr<host::NativeHttp> http;
    // The toast area uses the same manual timers, and its change callback does nothing.
    ui::components::ToastArea toasts{[] {}, timers};
    Answer answer;

    UpdateFixture()
    {
        server.handle("GET", QString(host::kReleaseDescriptorPath), [this](const RecordedRequest &) { return answer; });
        QString error;
        host::trustExtraCertificate(server.caCertificateFile(), &error);
        // The allow list for native requests is built from these deployment settings. The public
        // site URL is set to the local server so that release requests to it are permitted.
        host::DeploymentSettings d;
        d.serverUrl = QStringLiteral("https://api.norvak.test");
        d.publicSiteUrl = server.origin();
        http = std::make_unique<host::NativeHttp>(host::nativeRequestAllowList(d), dir.filePath(QStringLiteral(".cookies")));
    }
    // A new notice object is built on every call, so any limit across calls has to come from the
    // persistent store. The coroutine is started and then the event loop is spun in 2 ms slices
    // until it sets `done`.
    void check()
    {
        shell::DesktopUpdateNotice notice({&store, &timers, http.get(), server.origin(), &toasts});
        bool done = false;
        [](shell::DesktopUpdateNotice &n, bool &d) -> QCoro::Task<void> {
            co_await n.check();
            d = true;
        }(notice, done);
        QEventLoop loop;
        while (!done) {
            QTimer::singleShot(2, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    int fetches() const { return server.count(QString(host::kReleaseDescriptorPath)); }
    // Builds a descriptor with one Windows release. By default the download URL sits under the
    // server's /downloads/ with a file name that matches the version, for example
    // ".../downloads/norvak-windows-v28.2.0.exe" for 28.2.0.
    Answer release(const QString &version, const QString &downloadUrl = {}) const
    {
        const QString file = QStringLiteral("norvak-windows-v") + version + QStringLiteral(".exe");
        return Answer::json(200, {{"releases", QJsonArray{QJsonObject{{"platform", "windows"}, {"version", version}, {"fileName", file},
                                                                       {"downloadUrl", downloadUrl.isEmpty() ? server.origin() + "/downloads/" + file : downloadUrl}}}}});
    }
};

// Runs with a newer release and with a 503 failure. In both cases the next fetch is due exactly
// twelve hours after the first check.
TEST(DesktopUpdateNoticeTest, ChecksAtMostOnceInTwelveHoursAlsoAfterAFailure)
{
    const struct {
        const char *name;
        bool fails;
    } cases[] = {{"newer release", false}, {"failed check", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        f.answer = c.fails ? Answer::json(503, QJsonObject{{"error", "down"}}) : f.release(QStringLiteral("28.2.0"));
        f.check();
        EXPECT_EQ(f.fetches(), 1);
        // The update toast shows only when the check succeeded.
        EXPECT_EQ(f.toasts.isShowing(shell::kUpdateToastId), !c.fails);
        const RecordedRequest request = f.server.requestsTo(QString(host::kReleaseDescriptorPath)).first();
        EXPECT_EQ(request.header("accept"), "application/json");
        f.toasts.clear();

        // Advancing 12·3600·1000 − 1 = 43,199,999 ms stays one millisecond short of twelve hours,
        // so no fetch is made. The single extra millisecond below brings it to twelve hours and
        // triggers the second fetch.
        f.timers.advance(12 * 3600 * 1000 - 1);
        f.check();
        EXPECT_EQ(f.fetches(), 1) << "asked again within 12 hours";
        EXPECT_FALSE(f.toasts.isShowing(shell::kUpdateToastId));
        f.timers.advance(1);
        f.check();
        EXPECT_EQ(f.fetches(), 2);
    }
}

// The "same version" case shows that the running version compares equal to 28.1.0. Only a newer
// three-part version whose download is the expected file under the site's own /downloads/ produces
// the toast.
TEST(DesktopUpdateNoticeTest, OnlyANewerReleaseFromTheSitesOwnDownloadsIsAnnounced)
{
    UpdateFixture f;
    const QString origin = f.server.origin();
    const struct {
        const char *name;
        Answer answer;
        bool shown;
    } cases[] = {
        {"newer", f.release(QStringLiteral("28.10.0")), true},
        {"same version", f.release(QStringLiteral("28.1.0")), false},
        {"older", f.release(QStringLiteral("27.9.9")), false},
        {"not three numbers", f.release(QStringLiteral("29.0")), false},
        {"download elsewhere", f.release(QStringLiteral("29.0.0"), QStringLiteral("https://evil.test/downloads/norvak-windows-v29.0.0.exe")), false},
        {"download path differs", f.release(QStringLiteral("29.0.0"), origin + QStringLiteral("/downloads/other.exe")), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the stored check time lets every case fetch again without advancing the clock.
        f.store.remove(shell::kUpdateCheckKey);
        f.toasts.clear();
        f.answer = c.answer;
        f.check();
        EXPECT_EQ(f.toasts.isShowing(shell::kUpdateToastId), c.shown);
        // The check time is written even when no toast is shown.
        EXPECT_TRUE(f.store.value(shell::kUpdateCheckKey).has_value());
    }
}

} // namespace
} // namespace norvak::test
