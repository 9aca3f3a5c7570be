// Envelopes and the message rules, the generic resource service with all pages, resource-change
// notifications and the query cache.
#include "app/core/api/envelope.h"
#include "app/core/api/idempotency_key.h"
#include "app/core/api/query_cache.h"
#include "app/core/api/resource_changes.h"
#include "app/core/api/resource_service.h"
#include "core_harness.h"
#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace norvak;
using namespace norvak::core;
using namespace norvak::test;

namespace {

// Builds count objects with consecutive ids starting at from; items(101, 5) gives ids 101 to 105.
QJsonArray items(int from, int count)
{
    QJsonArray a;
    for (int i = 0; i < count; ++i)
        a.append(QJsonObject{{"id", from + i}});
    return a;
}

// The default of Undefined leaves the meta key out entirely, which the paging rows need to test
// the no-meta case.
Answer page(const QJsonArray &data, const QJsonValue &meta = QJsonValue::Undefined)
{
    QJsonObject body{{"success", true}, {"message", "ok"}, {"data", data}};
    if (!meta.isUndefined())
        body.insert(QStringLiteral("meta"), meta);
    return Answer::json(200, body);
}

} // namespace

// The data member is returned, with null data as a null QJsonValue. An envelope with no data and a
// blank message throws an ApiError that carries a generic message and keeps the envelope for
// envelopeOf.
TEST(Envelope, UnwrapAndMessageRules)
{
    EXPECT_EQ(unwrapEnvelope(QJsonObject{{"success", true}, {"message", ""}, {"data", 3}}), QJsonValue(3));
    EXPECT_EQ(unwrapEnvelope(QJsonObject{{"success", true}, {"message", ""}, {"data", QJsonValue::Null}}), QJsonValue());
    try {
        unwrapEnvelope(QJsonObject{{"success", true}, {"message", " "}});
        ADD_FAILURE();
    } catch (const ApiError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("İşlem tamamlanamadı. Lütfen tekrar deneyin."));
        EXPECT_TRUE(envelopeOf(e).has_value());
    }

    // Network text such as "Failed to fetch" is recognised, and timeout text is matched regardless
    // of case. Abort text and cancellations share one message. Statuses 404, 429 and 504 have
    // fixed texts, while 500 and an empty message use the caller's fallback. A non-blank envelope
    // message wins after trimming (409), but a blank one falls back to the status text (403).
    CoreHarness h;
    const QString fallback = QStringLiteral("Müvekkiller yüklenemedi.");
    struct Case {
        ApiError error;
        const char *expected;
    } cases[] = {
        {ApiError(FailureKind::Http, QStringLiteral("Failed to fetch")), "Sunucuya ulaşılamadı. İnternet bağlantınızı kontrol edip tekrar deneyin."},
        {ApiError::network(), "Sunucuya ulaşılamadı. İnternet bağlantınızı kontrol edip tekrar deneyin."},
        {ApiError::timeout(15000), "İstek zaman aşımına uğradı. Lütfen tekrar deneyin."},
        {ApiError(FailureKind::Http, QStringLiteral("TIMEOUT OF 30000MS EXCEEDED")), "İstek zaman aşımına uğradı. Lütfen tekrar deneyin."},
        {ApiError(FailureKind::Http, QStringLiteral("The operation was aborted.")), "İşlem iptal edildi."},
        {ApiError::cancelled(QStringLiteral("Authentication session changed before request retry")), "İşlem iptal edildi."},
        {ApiError::httpStatus(404, {}, {}), "İstenen kayıt bulunamadı."},
        {ApiError::httpStatus(429, {}, {}), "Çok fazla istek gönderildi. Lütfen biraz bekleyip tekrar deneyin."},
        {ApiError::httpStatus(504, {}, {}), "İstek zaman aşımına uğradı. Lütfen tekrar deneyin."},
        {ApiError::httpStatus(500, {}, {}), "Müvekkiller yüklenemedi."},
        {ApiError::httpStatus(409, QJsonObject{{"success", false}, {"message", " Kayıt değişti. "}}, {}), "Kayıt değişti."},
        {ApiError::httpStatus(403, QJsonObject{{"success", false}, {"message", ""}}, {}), "Bu işlemi yapma yetkiniz yok."},
        {ApiError(FailureKind::Http, QString()), "Müvekkiller yüklenemedi."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(messageForError(c.error, fallback, h.texts), QString::fromUtf8(c.expected)) << c.error.message().toStdString();
    // A key missing from the language's texts shows the caller's fallback.
    h.texts.setLanguage(QStringLiteral("en"));
    // After switching to English, the 404 text is read from the English file.
    EXPECT_EQ(messageForError(ApiError::httpStatus(404, {}, {}), fallback, h.texts), QStringLiteral("The requested record was not found."));
}

// A failure that carries an envelope resolves to that envelope instead of throwing. A base path
// with a trailing slash and no leading slash still yields /api/norvak/clients/9.
TEST(Envelope, SettleAnswersWithTheCarriedEnvelope)
{
    CoreHarness h;
    h.session.startSession(userToken(5));
    h.server.queue("GET", QStringLiteral("/api/norvak/clients/9"), Answer::envelope(404, false, QStringLiteral("Müvekkil bulunamadı.")));
    ResourceService clients(*h.api, QStringLiteral("norvak/clients/"));
    const QJsonObject envelope = await(clients.getById(QStringLiteral("9")));
    EXPECT_EQ(envelope.value("message").toString(), QStringLiteral("Müvekkil bulunamadı."));
    // Without an envelope the failure itself comes through.
    h.server.queue("GET", QStringLiteral("/api/norvak/clients/8"), Answer{500, {}, "<html>hata</html>", false, 0, false});
    // An HTML body with status 500 has no envelope, so the ApiError reaches the caller.
    EXPECT_THROW(await(clients.getById(QStringLiteral("8"))), ApiError);
}

// Without meta, paging stops at a page shorter than 100 items; a full page is followed by another
// request. Otherwise paging follows totalPages, and hasNextPage false overrides totalPages. A
// failing page yields success false with no data, and items already fetched are dropped. Worked
// row: 100 + 100 + 0 items gives 3 requests and 200 items.
TEST(ResourceService, GetAllPagesTable)
{
    struct Case {
        const char *name;
        std::vector<Answer> pages;
        int requests;
        int items;
        bool success;
    };
    const Case cases[] = {
        {"no meta: full pages continue", {page(items(1, 100)), page(items(101, 100)), page({})}, 3, 200, true},
        {"no meta: a short page ends", {page(items(1, 100)), page(items(101, 5))}, 2, 105, true},
        {"totalPages", {page(items(1, 3), QJsonObject{{"totalPages", 2}}), page(items(4, 3), QJsonObject{{"totalPages", 2}})}, 2, 6, true},
        {"hasNextPage false wins", {page(items(1, 100), QJsonObject{{"totalPages", 5}, {"hasNextPage", false}})}, 1, 100, true},
        {"hasNextPage only", {page(items(1, 2), QJsonObject{{"hasNextPage", true}}), page(items(3, 2), QJsonObject{{"hasNextPage", false}})}, 2, 4, true},
        {"failing page", {page(items(1, 100)), Answer::envelope(200, false, QStringLiteral("Hata"))}, 2, 0, false},
    };
    for (const Case &c : cases) {
        CoreHarness h;
        h.session.startSession(userToken(5));
        for (const Answer &a : c.pages)
            h.server.queue("GET", QStringLiteral("/api/norvak/cases"), a);
        // A base path with a leading slash reaches the same endpoint as one without.
        ResourceService cases(*h.api, QStringLiteral("/norvak/cases"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("status"), QStringLiteral("OPEN"));
        const QJsonObject envelope = await(cases.getAllPages(query));
        EXPECT_EQ(h.server.count(QStringLiteral("/api/norvak/cases")), c.requests) << c.name;
        EXPECT_EQ(envelope.value("success").toBool(), c.success) << c.name;
        EXPECT_EQ(envelope.value("data").toArray().size(), c.items) << c.name;
        EXPECT_EQ(envelope.contains("data"), c.success) << c.name;
        // The caller's query comes first, and page=1&limit=100 is appended after it.
        EXPECT_EQ(h.server.requests().first().target, QStringLiteral("/api/norvak/cases?status=OPEN&page=1&limit=100")) << c.name;
    }
}

// create strips id, createdAt and updatedAt from the body, and update percent-encodes the id
// ("a/b" becomes a%2Fb). Each successful write announces its resource, while the failed update
// does not.
TEST(ResourceService, WritesDropServerFieldsAndAnnounceTheChange)
{
    CoreHarness h;
    h.session.startSession(userToken(5));
    QStringList announced;
    auto sub = onResourceChanged(h.bus, [&](const ResourceChanged &c) { announced << c.resourceKey; });
    h.server.queue("POST", QStringLiteral("/api/norvak/clients"), Answer::envelope(201, true, QStringLiteral("ok"), QJsonObject{{"id", 4}}));
    h.server.queue("PUT", QStringLiteral("/api/norvak/clients/a%2Fb"), Answer::envelope(409, false, QStringLiteral("Kayıt değişti.")));
    h.server.queue("DELETE", QStringLiteral("/api/norvak/clients/4"), Answer::envelope(200, true, QStringLiteral("ok"), QJsonValue::Null));
    ResourceService clients(*h.api, QStringLiteral("/norvak/clients"));

    await(clients.create(QJsonObject{{"id", 1}, {"createdAt", "x"}, {"updatedAt", "y"}, {"fullName", "Ayşe"}}));
    await(clients.update(QStringLiteral("a/b"), QJsonObject{{"fullName", "Ayşe"}}));
    await(clients.remove(QStringLiteral("4")));
    EXPECT_EQ(h.server.requests().first().json(), (QJsonObject{{"fullName", "Ayşe"}}));
    EXPECT_EQ(announced, (QStringList{"norvak/clients", "norvak/clients"})); // not the failed update
    // A key made only of slashes and spaces announces nothing, so the count stays at three. "
    // /norvak/cases/ " is trimmed to "norvak/cases".
    notifyResourceChanged(h.bus, QStringLiteral("  //  "));
    notifyResourceChanged(h.bus, QStringLiteral(" /norvak/cases/ "));
    EXPECT_EQ(announced.last(), QStringLiteral("norvak/cases"));
    EXPECT_EQ(announced.size(), 3);
}

// ManualTimers lets the test move time by hand. An entry is fresh for 60000 ms: at 59999 ms the
// cached value is returned, and at 60000 ms the loader runs again. ResourceChanged drops the
// resource's list entries but keeps its detail entries, and SessionCleared empties the whole
// cache.
TEST(QueryCache, FreshnessSharingAndEmptying)
{
    EventBus bus;
    ManualTimers timers;
    QueryCache cache(bus, timers);
    int loads = 0;
    // The loader returns its own call count, so each result shows which load answered.
    auto loader = [&](QPointer<host::AbortController>) -> QCoro::Task<QJsonValue> {
        ++loads;
        co_return QJsonValue(loads);
    };
    const QStringList key{QStringLiteral("norvak/clients"), kListQuery, QStringLiteral("page=1")};
    EXPECT_EQ(await(cache.fetch(key, loader)), QJsonValue(1));
    timers.advance(59999);
    EXPECT_EQ(await(cache.fetch(key, loader)), QJsonValue(1)); // still fresh
    timers.advance(1);
    EXPECT_EQ(await(cache.fetch(key, loader)), QJsonValue(2)); // read again after 60 s

    const QStringList detail{QStringLiteral("norvak/clients"), QStringLiteral("detail"), QStringLiteral("4")};
    await(cache.fetch(detail, loader));
    bus.publish(ResourceChanged{QStringLiteral("norvak/clients")});
    EXPECT_FALSE(cache.peek(key).has_value()); // lists of the resource go
    EXPECT_TRUE(cache.peek(detail).has_value());
    bus.publish(SessionCleared{});
    EXPECT_EQ(cache.size(), 0);

    await(cache.fetch(detail, loader));
    timers.advance(15 * 60 * 1000);
    // Fifteen minutes after its last use, the detail entry is swept by this unrelated fetch.
    await(cache.fetch(key, loader)); // a later use sweeps entries unused for 15 minutes
    EXPECT_FALSE(cache.peek(detail).has_value());
}

// Two fetches of one key while the first request is held share that one request. Changing the
// office during a load cancels it: the fetch throws ApiError and nothing is cached.
TEST(QueryCache, ConcurrentLoadsShareOneRequestAndEmptyingCancelsIt)
{
    CoreHarness h;
    h.session.startSession(userToken(5));
    QueryCache cache(h.bus, h.timers);
    Answer held = page(items(1, 2));
    // hold keeps the answer back until release, so the second fetch starts while the first is
    // still waiting.
    held.hold = true;
    h.server.queue("GET", QStringLiteral("/api/norvak/clients"), held);
    auto loader = [&](QPointer<host::AbortController> abort) -> QCoro::Task<QJsonValue> {
        RequestOptions options;
        options.abort = abort;
        co_return unwrapEnvelope(co_await h.api->apiGet(QStringLiteral("norvak/clients"), options));
    };
    const QStringList key{QStringLiteral("norvak/clients"), kListQuery};
    auto a = SharedOutcome<QJsonValue>::start(cache.fetch(key, loader));
    auto b = SharedOutcome<QJsonValue>::start(cache.fetch(key, loader));
    ASSERT_TRUE(waitUntil([&] { return h.server.heldCount() == 1; }));
    h.server.release();
    EXPECT_EQ(await(a.wait()).toArray().size(), 2);
    EXPECT_EQ(await(b.wait()).toArray().size(), 2);
    EXPECT_EQ(h.server.count(QStringLiteral("/api/norvak/clients")), 1);

    // The office changes while a load runs: the load is cancelled and nothing is cached.
    h.timers.advance(60000);
    auto c = SharedOutcome<QJsonValue>::start(cache.fetch(key, loader));
    ASSERT_TRUE(waitUntil([&] { return h.server.heldCount() == 1; }));
    h.office.setActiveOrganizationId(8);
    EXPECT_THROW(await(c.wait()), ApiError);
    EXPECT_EQ(cache.size(), 0);
    h.server.release();
}

// The key is the prefix, a dash and 36 more characters. The same content with members in another
// order keeps the same key, changed content gets a new one, and reset gives a new key even for
// unchanged content.
TEST(IdempotencyKey, KeptWhileTheContentIsUnchanged)
{
    IdempotencyKey key(QStringLiteral("norvak-notification-draft"));
    const QString first = key.keyFor(QJsonObject{{"subject", "Duruşma"}, {"channels", QJsonArray{"EMAIL"}}});
    EXPECT_TRUE(first.startsWith(QStringLiteral("norvak-notification-draft-")));
    EXPECT_EQ(first.size(), QStringLiteral("norvak-notification-draft-").size() + 36);
    EXPECT_EQ(key.keyFor(QJsonObject{{"channels", QJsonArray{"EMAIL"}}, {"subject", "Duruşma"}}), first);
    const QString changed = key.keyFor(QJsonObject{{"subject", "Duruşma ertelendi"}, {"channels", QJsonArray{"EMAIL"}}});
    EXPECT_NE(changed, first);
    key.reset();
    EXPECT_NE(key.keyFor(QJsonObject{{"subject", "Duruşma ertelendi"}, {"channels", QJsonArray{"EMAIL"}}}), changed);
}
