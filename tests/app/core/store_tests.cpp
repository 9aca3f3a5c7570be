/*
 * Exercises the JSON-file key-value store, the in-memory session store and the typed event bus.
 * PersistentStore keeps its values in one JSON file and emits a changed signal for its own writes
 * and for writes by another instance on the same file. It picks up those outside writes either
 * from a file-system notification delivered through the event loop or from an explicit
 * reloadFromDisk call. A file that cannot be parsed is kept beside the store under a ".unreadable"
 * suffix. EventBus delivers each event only to subscribers of its type, and a subscription lasts
 * only as long as its Subscription handle.
 */
#include "app/core/store/event_bus.h"
#include "app/core/store/persistent_store.h"
#include "app/core/store/session_scoped_store.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace norvak::core;

namespace {

// The store doubles as the connection context, so the connection ends with the store. The captured
// list must outlive every emission.
void recordChanges(PersistentStore &store, QList<StoreChange> &out)
{
    QObject::connect(&store, &PersistentStore::changed, &store, [&out](const StoreChange &c) { out.append(c); });

}

} // namespace

TEST(PersistentStore, KeepsValuesAcrossStartsInOneJsonFile)
{
    QTemporaryDir dir;
    const QString path = PersistentStore::fileIn(dir.filePath(QStringLiteral("data")));
    {
        PersistentStore store(path);
        store.setValue(QStringLiteral("pelmo:locale"), QStringLiteral("en"));
        store.setValue(QStringLiteral("norvak:access-token"), QStringLiteral("a.b.c"));
        // Removing a key drops it from the file as well, as the file check below shows.
        store.remove(QStringLiteral("pelmo:locale"));
        EXPECT_TRUE(store.lastWriteError().isEmpty());
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file holds exactly the one remaining key as a flat JSON object.
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object(),
              (QJsonObject{{QStringLiteral("norvak:access-token"), QStringLiteral("a.b.c")}}));
    // Neither group nor others may read the file, since it holds the access token.
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    // A fresh instance on the same path reads back what the first instance wrote.
    PersistentStore again(path);
    EXPECT_EQ(again.value(QStringLiteral("norvak:access-token")), QStringLiteral("a.b.c"));
    EXPECT_EQ(again.value(QStringLiteral("pelmo:locale")), std::nullopt);
}

TEST(PersistentStore, AnUnreadableFileIsKeptAsideNotLost)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.json"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Truncated JSON that cannot be parsed.
        f.write("{\"norvak:access-token\": \"a.b");
    }
    PersistentStore store(path);
    EXPECT_TRUE(store.keys().isEmpty());
    // The unparsable content is kept beside the store under the .unreadable suffix, while the
    // store itself starts empty.
    EXPECT_TRUE(QFile::exists(path + QStringLiteral(".unreadable")));
    store.setValue(QStringLiteral("k"), QStringLiteral("v"));
    // After that, a write produces a valid file again.
    EXPECT_EQ(PersistentStore(path).value(QStringLiteral("k")), QStringLiteral("v"));
}

TEST(PersistentStore, ReportsOwnChangesAndChangesOfAnotherInstance)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.json"));
    PersistentStore mine(path);
    PersistentStore other(path); // another running instance on the same file
    QList<StoreChange> changes;
    recordChanges(mine, changes);

    // An own write is reported synchronously and marked as not coming from another instance.
    mine.setValue(QStringLiteral("a"), QStringLiteral("1"));
    ASSERT_EQ(changes.size(), 1);
    EXPECT_FALSE(changes[0].fromOtherInstance);
    EXPECT_EQ(changes[0].newValue, QStringLiteral("1"));
    changes.clear();

    QSignalSpy spy(&mine, &PersistentStore::changed);
    other.setValue(QStringLiteral("norvak:access-token"), QStringLiteral("x.y.z"));
    // The file-system notification arrives through the event loop.
    ASSERT_TRUE(spy.wait(5000));
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].key, QStringLiteral("norvak:access-token"));
    EXPECT_EQ(changes[0].oldValue, std::nullopt);
    EXPECT_EQ(changes[0].newValue, QStringLiteral("x.y.z"));
    EXPECT_TRUE(changes[0].fromOtherInstance);
    changes.clear();

    // A write of ours does not undo the other instance's change of another key.
    other.setValue(QStringLiteral("b"), QStringLiteral("2"));
    // This write comes after the other instance wrote "b" and before any reload here, yet "b" must
    // survive in the file.
    mine.setValue(QStringLiteral("a"), QStringLiteral("3"));
    EXPECT_EQ(PersistentStore(path).value(QStringLiteral("b")), QStringLiteral("2"));

    // The other instance clears everything: each key is reported as removed.
    changes.clear();
    other.clear();
    mine.reloadFromDisk();
    // Three removals: "a", the access token and "b" are all in the file at this point.
    EXPECT_EQ(changes.size(), 3);
    for (const StoreChange &c : changes) {
        EXPECT_EQ(c.newValue, std::nullopt);
        EXPECT_TRUE(c.fromOtherInstance);
    }
    EXPECT_TRUE(mine.keys().isEmpty());
}

// A listener that calls setValue from inside the change signal must not lose the outer write, in
// memory or on disk.
TEST(PersistentStore, AListenerThatWritesSeesTheNewValue)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.json"));
    PersistentStore store(path);
    QObject::connect(&store, &PersistentStore::changed, &store, [&store](const StoreChange &c) {
        if (c.key == QLatin1String("a"))
            store.setValue(QStringLiteral("echo"), c.newValue.value_or(QString()));
    });
    store.setValue(QStringLiteral("a"), QStringLiteral("1"));
    EXPECT_EQ(store.value(QStringLiteral("a")), QStringLiteral("1"));
    EXPECT_EQ(store.value(QStringLiteral("echo")), QStringLiteral("1"));
    EXPECT_EQ(PersistentStore(path).value(QStringLiteral("a")), QStringLiteral("1"));
}

TEST(SessionScopedStore, HoldsValuesInMemory)
{
    SessionScopedStore store;
    QSignalSpy spy(&store, &SessionScopedStore::changed);
    store.setValue(QStringLiteral("k"), QStringLiteral("v"));
    store.setValue(QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_EQ(store.value(QStringLiteral("k")), QStringLiteral("v"));
    store.clear();
    EXPECT_EQ(store.value(QStringLiteral("k")), std::nullopt);
    // Two signals are expected: the first set and the clear. Repeating an identical set emits
    // nothing.
    EXPECT_EQ(spy.count(), 2);
}

namespace {
// Each event type carries a static name; n is the payload the tests read.
struct Ping {
    static constexpr const char *name = "test:ping";
    int n = 0;
};
// A second event type with no payload, used to show that delivery goes by type.
struct Pong {
    [[maybe_unused]] static constexpr const char *name = "test:pong";
};
} // namespace

TEST(EventBus, DeliversByTypeAndEndsWithTheHandle)
{
    EventBus bus;
    QList<int> seen;
    int pongs = 0;
    Subscription a = bus.subscribe<Ping>([&](const Ping &p) { seen << p.n; });
    Subscription b = bus.subscribe<Pong>([&](const Pong &) { ++pongs; });
    bus.publish(Ping{1});
    {
        // This subscription ends when the block closes, so only Ping{2} reaches it.
        Subscription scoped = bus.subscribe<Ping>([&](const Ping &p) { seen << p.n * 10; });
        bus.publish(Ping{2});
    }
    bus.publish(Ping{3});
    a.cancel();
    bus.publish(Ping{4});
    // 1 reaches a only; 2 reaches a and the scoped subscriber (20); 3 reaches a alone; 4 reaches
    // nobody after the cancel.
    EXPECT_EQ(seen, (QList<int>{1, 2, 20, 3}));
    EXPECT_EQ(pongs, 0);
    // b is a Pong subscription, so with a cancelled and scoped gone no Ping subscriber is left.
    EXPECT_EQ(bus.subscriberCount<Ping>(), 0u);
}

TEST(EventBus, ChangesDuringDeliveryAndFailingListeners)
{
    EventBus bus;
    QList<QString> calls;
    Subscription second;
    Subscription late;
    Subscription first = bus.subscribe<Ping>([&](const Ping &) {
        calls << QStringLiteral("first");
        second.cancel(); // removed during delivery: not called any more
        // A subscription added during delivery is not called for the event that is being
        // delivered.
        late = bus.subscribe<Ping>([&](const Ping &) { calls << QStringLiteral("late"); });
        throw std::runtime_error("listener failed");
    });
    second = bus.subscribe<Ping>([&](const Ping &) { calls << QStringLiteral("second"); });
    Subscription third = bus.subscribe<Ping>([&](const Ping &) { calls << QStringLiteral("third"); });
    bus.publish(Ping{});
    // second was cancelled mid-delivery, late joined mid-delivery, and the exception thrown by
    // first neither stops third nor escapes publish.
    EXPECT_EQ(calls, (QList<QString>{"first", "third"}));

    // A handle that outlives its bus is harmless.
    auto *shortLived = new EventBus;
    Subscription orphan = shortLived->subscribe<Pong>([](const Pong &) {});
    delete shortLived;
    // Cancelling after the bus is deleted must be a no-op.
    orphan.cancel();
}
