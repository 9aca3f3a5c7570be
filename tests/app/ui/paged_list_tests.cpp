// The server-paged list as a user meets it: debounced search, paging, the page clamp, the previous
// page kept while the next one loads, stale answers dropped, and row text escaped.
#include "harness.h"

#include "app/ui/components/paged_list.h"

#include <QCoroFuture>
#include <QPromise>
#include <deque>
#include <gtest/gtest.h>

using namespace norvak;
using namespace norvak::ui;
using namespace norvak::ui::components;
using norvak::ui::test::Mounted;

namespace {

struct Client {
    QString id;
    // The only field searched, by FakeServer on the server side and by the local list's predicate.
    QString name;
};

// A server whose answers the test releases one by one.
struct FakeServer {
    // Kept behind shared_ptr so the promise stays in place while requests grows, and the loader's
    // coroutine holds its own reference to it.
    struct Pending {
        PageQuery query;
        QPromise<PageResult<Client>> promise;
    };
    // Kept in call order, so index i is the i-th load the list made; tests answer by that index.
    std::vector<std::shared_ptr<Pending>> requests;
    std::vector<Client> clients;

    ServerPagedList<Client>::Loader loader()
    {
        // Each load records its query and suspends until answer() or fail() finishes the promise,
        // so only the test decides when and in what order answers arrive.
        return [this](PageQuery query) -> QCoro::Task<PageResult<Client>> {
            auto pending = std::make_shared<Pending>();
            pending->query = query;
            pending->promise.start();
            QFuture<PageResult<Client>> future = pending->promise.future();
            requests.push_back(pending);
            co_return co_await future;
        };
    }

    // Answers request i from the data set, optionally reporting another page count.
    void answer(size_t i, std::optional<int> totalPages = std::nullopt)
    {
        // at() throws if the list never made request i.
        auto &r = *requests.at(i);
        std::vector<Client> matching;
        for (const Client &c : clients) {
            // An empty search matches every client; otherwise the search has to be a
            // case-insensitive part of the name.
            if (r.query.search.isEmpty() || c.name.contains(r.query.search, Qt::CaseInsensitive))
                matching.push_back(c);
        }
        PageResult<Client> result;
        result.total = static_cast<qint64>(matching.size());
        // Ten rows a page, whatever the query asks for: 25 matches give (25+9)/10 = 3 pages, 15
        // give 2, and none give 0.
        result.totalPages = totalPages ? *totalPages : static_cast<int>((matching.size() + 9) / 10);
        // Page p takes rows (p-1)*10 up to p*10, cut at the end: page 3 of 25 yields rows 20 to
        // 24, and page 3 of 15 yields nothing.
        for (size_t k = (r.query.page - 1) * 10; k < matching.size() && k < size_t(r.query.page) * 10; ++k)
            result.items.push_back(matching[k]);
        r.promise.addResult(result);
        r.promise.finish();
    }
    void fail(size_t i)
    {
        auto &r = *requests.at(i);
        // The exception ends the load as failed; the list then shows its error texts, as
        // EmptyFailedAndRetry checks.
        r.promise.setException(std::make_exception_ptr(QUnhandledException()));
        r.promise.finish();
    }
};

struct ClientList {
    // The server arrives as Mounted's extra argument; start() makes the first load at once, so
    // requests[0] exists as soon as the list is mounted.
    ClientList(ViewHost &view, core::Timers &timers, FakeServer &server)
        : list(view, timers, QStringLiteral("clients"), server.loader())
    {
        list.start();
    }
    Node render()
    {
        ListTexts texts;
        texts.loading = QStringLiteral("Müvekkiller yükleniyor…");
        texts.errorTitle = QStringLiteral("Müvekkiller yüklenemedi");
        texts.emptyAll = QStringLiteral("Henüz müvekkil bulunmuyor.");
        texts.emptyFiltered = QStringLiteral("Aramanıza uygun müvekkil bulunamadı.");
        texts.caption = QStringLiteral("Müvekkiller");
        // One status filter with two options; change() finds it by its Durum label.
        const std::vector<ListFilter> filters{{QStringLiteral("status"), QStringLiteral("Durum"),
                                               {{QStringLiteral("ACTIVE"), QStringLiteral("Aktif")},
                                                {QStringLiteral("PASSIVE"), QStringLiteral("Pasif")}}}};
        const std::vector<Column<Client>> columns{
            {QStringLiteral("Ad Soyad"), [](const Client &c) { return el(QStringLiteral("span")).add(c.name); }, {}}};
        // Rows are keyed by client id.
        return list.render(texts, filters, columns, [](const Client &c) { return c.id; });
    }
    ServerPagedList<Client> list;
};

std::vector<Client> makeClients(int n)
{
    std::vector<Client> out;
    // Names are zero-padded to three digits, e.g. 7 gives Müvekkil 007, so each full name is
    // unique and an exact text lookup finds one row.
    for (int i = 1; i <= n; ++i)
        out.push_back({QString::number(i), QStringLiteral("Müvekkil %1").arg(i, 3, 10, QLatin1Char('0'))});
    return out;
}

struct PagedListTest : ::testing::Test {
    FakeServer server;
    // 25 clients make three pages of 10, 10 and 5.
    void SetUp() override { server.clients = makeClients(25); }
};

TEST_F(PagedListTest, FirstPageLoadsWithTotalsAndDisabledEnds)
{
    Mounted<ClientList> m(server);
    EXPECT_TRUE(m.tv().hasText(QStringLiteral("Müvekkiller yükleniyor…")));
    ASSERT_EQ(server.requests.size(), 1u);
    // The first load asks for page 1 with no search and no filter.
    EXPECT_EQ(server.requests[0]->query, (PageQuery{1, 10, {}, {}}));
    server.answer(0);
    m.tv().settle();
    EXPECT_TRUE(m.tv().has(byText(QStringLiteral("Müvekkil 010"))));
    EXPECT_FALSE(m.tv().has(byText(QStringLiteral("Müvekkil 011"))));
    // The row count comes from total, and / 3 comes from totalPages.
    EXPECT_TRUE(m.tv().has(byText(QStringLiteral("25 kayıt"))));
    EXPECT_TRUE(m.tv().has(byText(QStringLiteral("/ 3"))));
    EXPECT_TRUE(m.tv().get(byRole(QStringLiteral("button"), QStringLiteral("Önceki"))).hasAttribute(QStringLiteral("disabled")));
    EXPECT_FALSE(m.tv().get(byRole(QStringLiteral("button"), QStringLiteral("Sonraki"))).hasAttribute(QStringLiteral("disabled")));
    EXPECT_EQ(m.tv().valueOf(byLabel(QStringLiteral("Sayfa"))), QStringLiteral("1"));
}

TEST_F(PagedListTest, SearchWaitsForTheDebounceAndGoesBackToPageOne)
{
    Mounted<ClientList> m(server);
    server.answer(0);
    m.tv().settle();
    m.tv().click(byRole(QStringLiteral("button"), QStringLiteral("Sonraki")));
    server.answer(1);
    m.tv().settle();
    ASSERT_EQ(m.h().list.page(), 2);

    // The list is moved to page 2 first so the test can see the search reset the page.
    m.tv().type(byLabel(QStringLiteral("Ara")), QStringLiteral("01"));
    EXPECT_EQ(m.tv().valueOf(byLabel(QStringLiteral("Ara"))), QStringLiteral("01")); // shown at once
    m.tv().advance(399);
    // 399 ms after the last keystroke the debounce has not fired; one more millisecond fires it
    // and sends a single request for 01.
    EXPECT_EQ(server.requests.size(), 2u) << "no request before 400 ms of quiet";
    m.tv().advance(1);
    ASSERT_EQ(server.requests.size(), 3u) << "one request for the whole word";
    EXPECT_EQ(server.requests[2]->query.search, QStringLiteral("01"));
    EXPECT_EQ(server.requests[2]->query.page, 1);

    // A filter change is immediate and also returns to page 1.
    server.answer(2);
    m.tv().settle();
    // Unlike typing, a filter change loads at once without any clock advance.
    m.tv().change(byLabel(QStringLiteral("Durum")), QStringLiteral("PASSIVE"));
    ASSERT_EQ(server.requests.size(), 4u);
    EXPECT_EQ(server.requests[3]->query.filters.value(QStringLiteral("status")), QStringLiteral("PASSIVE"));
    EXPECT_EQ(server.requests[3]->query.page, 1);
}

TEST_F(PagedListTest, PreviousPageStaysWhileTheNextLoads)
{
    Mounted<ClientList> m(server);
    server.answer(0);
    m.tv().settle();
    m.tv().click(byRole(QStringLiteral("button"), QStringLiteral("Sonraki")));
    ASSERT_EQ(server.requests.size(), 2u);
    EXPECT_TRUE(m.tv().has(byText(QStringLiteral("Müvekkil 001")))) << "page 1 stays until page 2 arrives";
    // While request 1 is open, the old rows stay and the table is marked aria-busy; both change
    // only when the answer arrives.
    EXPECT_TRUE(m.tv().html().contains(QStringLiteral("aria-busy=\"true\"")));
    server.answer(1);
    m.tv().settle();
    EXPECT_FALSE(m.tv().has(byText(QStringLiteral("Müvekkil 001"))));
    EXPECT_TRUE(m.tv().has(byText(QStringLiteral("Müvekkil 011"))));
    EXPECT_FALSE(m.tv().html().contains(QStringLiteral("aria-busy")));
}

TEST_F(PagedListTest, PageIsClampedToWhatTheServerReports)
{
    struct Case {
        const char *name;
        int typedPage;
        int expectedRequestPage;
    };
    // A typed page of 0 stands for typing abc, and an expected page of 0 means no request is sent
    // and the field goes back to the current page, 2. Each case uses its own server so request
    // counts start from zero.
    for (const Case &c : {Case{"beyond the last page", 9, 3}, Case{"below the first page", -2, 1}, Case{"not a number", 0, 0}}) {
        SCOPED_TRACE(c.name);
        FakeServer s;
        s.clients = makeClients(25);
        Mounted<ClientList> m(s);
        s.answer(0);
        m.tv().settle();
        m.tv().click(byRole(QStringLiteral("button"), QStringLiteral("Sonraki")));
        s.answer(1);
        m.tv().settle();
        m.tv().change(byLabel(QStringLiteral("Sayfa")), c.typedPage == 0 ? QStringLiteral("abc") : QString::number(c.typedPage));
        if (c.expectedRequestPage == 0) {
            EXPECT_EQ(s.requests.size(), 2u);
            EXPECT_EQ(m.tv().valueOf(byLabel(QStringLiteral("Sayfa"))), QStringLiteral("2"));
        } else {
            ASSERT_EQ(s.requests.size(), 3u);
            EXPECT_EQ(s.requests[2]->query.page, c.expectedRequestPage);
        }
    }

    // The list shrank on the server while the user was on page 3: the list moves to the new last page.
    Mounted<ClientList> m(server);
    server.answer(0);
    m.tv().settle();
    m.tv().change(byLabel(QStringLiteral("Sayfa")), QStringLiteral("3"));
    // Page 3 is requested, then the server drops to 15 clients before answering, so the answer
    // reports 2 pages and no rows.
    server.clients.resize(15);
    server.answer(1);
    m.tv().settle();
    ASSERT_EQ(server.requests.size(), 3u);
    // The list follows the new count and asks for page 2, the new last page.
    EXPECT_EQ(server.requests[2]->query.page, 2);
    EXPECT_TRUE(m.tv().has(byText(QStringLiteral("Müvekkil 001")))) << "the earlier rows stay meanwhile";
    server.answer(2);
    m.tv().settle();
    EXPECT_TRUE(m.tv().has(byText(QStringLiteral("Müvekkil 015"))));
    EXPECT_TRUE(m.tv().has(byText(QStringLiteral("/ 2"))));
    // Sonraki is disabled on the last page.
    EXPECT_TRUE(m.tv().get(byRole(QStringLiteral("button"), QStringLiteral("Sonraki"))).hasAttribute(QStringLiteral("disabled")));
}

TEST_F(PagedListTest, AnAnswerToAnEarlierQueryIsDropped)
{
    Mounted<ClientList> m(server);
    server.answer(0);
    m.tv().settle();
    m.tv().click(byRole(QStringLiteral("button"), QStringLiteral("Sonraki")));
    // Two clicks before any answer make request 1 for page 2 and request 2 for page 3.
    m.tv().click(byRole(QStringLiteral("button"), QStringLiteral("Sonraki")));
    ASSERT_EQ(server.requests.size(), 3u);
    server.answer(2);
    m.tv().settle();
    // The newer request is answered first and the older one after it; the older answer is ignored
    // and page 3's rows stay.
    server.answer(1);
    m.tv().settle();
    EXPECT_TRUE(m.tv().has(byText(QStringLiteral("Müvekkil 021"))));
    EXPECT_FALSE(m.tv().has(byText(QStringLiteral("Müvekkil 011"))));
}

TEST_F(PagedListTest, EmptyFailedAndRetry)
{
    {
        FakeServer none;
        Mounted<ClientList> m(none);
        none.answer(0);
        m.tv().settle();
        // An empty server shows emptyAll and no search or paging controls.
        EXPECT_TRUE(m.tv().hasText(QStringLiteral("Henüz müvekkil bulunmuyor.")));
        EXPECT_FALSE(m.tv().has(byLabel(QStringLiteral("Ara")))) << "no controls when there is nothing at all";
    }
    Mounted<ClientList> m(server);
    server.fail(0);
    m.tv().settle();
    EXPECT_TRUE(m.tv().hasText(QStringLiteral("Müvekkiller yüklenemedi")));
    // This hint under the error title is the component's own text, not one taken from ListTexts.
    EXPECT_TRUE(m.tv().hasText(QStringLiteral("Bağlantınızı kontrol edip tekrar deneyin.")));
    // Retry makes a new request, index 1.
    m.tv().click(byRole(QStringLiteral("button"), QStringLiteral("Tekrar dene")));
    ASSERT_EQ(server.requests.size(), 2u);
    server.answer(1);
    m.tv().settle();
    EXPECT_TRUE(m.tv().has(byText(QStringLiteral("Müvekkil 001"))));

    m.tv().type(byLabel(QStringLiteral("Ara")), QStringLiteral("yok"));
    // Exactly the debounce delay, so the search goes out as request 2.
    m.tv().advance(400);
    server.answer(2);
    m.tv().settle();
    EXPECT_TRUE(m.tv().hasText(QStringLiteral("Aramanıza uygun müvekkil bulunamadı.")));
    EXPECT_TRUE(m.tv().has(byLabel(QStringLiteral("Ara")))) << "the search stays to be corrected";
}

TEST_F(PagedListTest, AClientNameIsShownAsTextNeverAsMarkup)
{
    // A name that would become markup if it were inserted as HTML.
    server.clients = {{QStringLiteral("1"), QStringLiteral("<img src=x onerror=alert(1)>")}};
    Mounted<ClientList> m(server);
    server.answer(0);
    m.tv().settle();
    EXPECT_TRUE(m.tv().has(byText(QStringLiteral("<img src=x onerror=alert(1)>"))));
    const QString html = m.tv().html();
    // The name reaches the page escaped, and no raw <img appears anywhere in the HTML.
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;img src=x onerror=alert(1)&gt;")));
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
}

TEST_F(PagedListTest, LocalListSearchesWithTurkishCaseAndClampsThePage)
{
    struct Local {
        Local(ViewHost &view, core::Timers &timers)
            : list(view, timers, QStringLiteral("docs"), [](const Client &c, const QString &search, const QMap<QString, QString> &) {
                  return core::turkishLower(c.name).contains(search);
              })
        {
        }
        Node render()
        {
            ListTexts texts;
            texts.emptyAll = QStringLiteral("Henüz belge yok.");
            texts.emptyFiltered = QStringLiteral("Aramanıza uygun belge bulunamadı.");
            return list.render(texts, {}, {{QStringLiteral("Dosya"), [](const Client &c) { return text(c.name); }, {}}});
        }
        LocalPagedList<Client> list;
    };
    Mounted<Local> m;
    std::vector<Client> rows = makeClients(23);
    rows.push_back({QStringLiteral("x"), QStringLiteral("IŞIK İNŞAAT")});
    m.h().list.setItems(rows);
    m.tv().settle();
    // 24 rows, the last of them IŞIK İNŞAAT.
    EXPECT_TRUE(m.tv().has(byText(QStringLiteral("24 kayıt"))));
    m.tv().change(byLabel(QStringLiteral("Sayfa")), QStringLiteral("3"));
    EXPECT_EQ(m.h().list.page(), 3);
    // Rows removed under the user: the page follows the new count.
    rows.resize(12);
    m.h().list.setItems(rows);
    m.tv().settle();
    EXPECT_EQ(m.h().list.page(), 2);

    m.tv().type(byLabel(QStringLiteral("Ara")), QStringLiteral("Işık"));
    m.tv().advance(400);
    // Nothing matches, because that row is gone.
    EXPECT_TRUE(m.tv().hasText(QStringLiteral("Aramanıza uygun belge bulunamadı.")));
    rows.push_back({QStringLiteral("y"), QStringLiteral("IŞIK İNŞAAT")});
    m.h().list.setItems(rows);
    m.tv().settle();
    // One match means one page, so the page falls back to 1.
    EXPECT_EQ(m.h().list.page(), 1);
    EXPECT_TRUE(m.tv().has(byText(QStringLiteral("IŞIK İNŞAAT"))));
}

} // namespace
