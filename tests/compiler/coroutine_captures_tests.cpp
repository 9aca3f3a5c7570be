// The compiler must destroy every object a coroutine expression creates exactly once. GCC 12
// destroys the captures of a lambda temporary that is an operand of `co_await` twice, which freed
// a query of the inbox twice and corrupted the heap; this program fails on such a compiler.
#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <functional>

namespace {

struct Tally {
    int made = 0;
    int destroyed = 0;
};

Tally tally;

// An object with a non-trivial destructor that counts itself, like a QUrlQuery or a QString.
struct Counted {
    Counted() { ++tally.made; }
    Counted(const Counted &) { ++tally.made; }
    Counted(Counted &&) noexcept { ++tally.made; }
    Counted &operator=(const Counted &) = default;
    ~Counted() { ++tally.destroyed; }
    int value = 1;
};

// Suspends for real (one event-loop turn) before running the work, like a cache fetch.
template <typename Work> QCoro::Task<int> fetchLater(Work work)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(std::chrono::milliseconds(0));
    co_await timer;
    co_return co_await work();
}

QCoro::Task<int> add(Counted a, Counted b)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(std::chrono::milliseconds(0));
    co_await timer;
    co_return a.value + b.value;
}

QCoro::Task<int> lambdaTemporaryInCoAwait()
{
    Counted query;
    const int n = co_await fetchLater([query]() -> QCoro::Task<int> { co_return query.value; });
    co_return n;
}

QCoro::Task<int> temporaryArgumentsInCoAwait()
{
    co_return co_await add(Counted{}, Counted{});
}

QCoro::Task<int> stdFunctionTemporaryInCoAwait()
{
    Counted query;
    co_return co_await fetchLater(
        std::function<QCoro::Task<int>()>([query]() -> QCoro::Task<int> { co_return query.value; }));
}

template <typename T> T run(QCoro::Task<T> task)
{
    bool done = false;
    T result{};
    auto then = [&]() -> QCoro::Task<void> {
        result = co_await task;
        done = true;
    };
    auto driver = then();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return result;
}

} // namespace

TEST(CoroutineCaptures, EveryObjectMadeUnderCoAwaitIsDestroyedOnce)
{
    struct Case {
        const char *name;
        std::function<QCoro::Task<int>()> body;
        int expected;
    };
    const Case cases[] = {
        {"lambda temporary capturing an object", lambdaTemporaryInCoAwait, 1},
        {"temporary arguments of an awaited call", temporaryArgumentsInCoAwait, 2},
        {"std::function temporary capturing an object", stdFunctionTemporaryInCoAwait, 1},
    };
    for (const Case &c : cases) {
        tally = {};
        EXPECT_EQ(run(c.body()), c.expected) << c.name;
        EXPECT_GT(tally.made, 0) << c.name;
        EXPECT_EQ(tally.made, tally.destroyed) << c.name << ": constructions and destructions differ";
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
