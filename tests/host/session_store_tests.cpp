// The session-store commands against the real Secret Service (a private session bus with an
// unlocked keyring), and without one.
#include "host/src/session_store.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QUuid>
#include <gtest/gtest.h>
#include <qt6keychain/keychain.h>

using namespace norvak::host;

namespace {

// Each run uses its own service name so runs never see each other's entries.
QString testService()
{
    // The static local is built once per process, so every test in one run shares one service
    // name, while the random UUID suffix keeps separate runs apart; each test therefore clears the
    // entry at its end.
    static const QString name = QStringLiteral("tr.com.norvak.desktop.test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    return name;
}

// QCoro::waitFor runs an event loop until the task completes, so each command finishes before the
// next one starts and its result can be asserted in order.
SessionStoreResult run(QCoro::Task<SessionStoreResult> task)
{
    return QCoro::waitFor(std::move(task));
}

// Writes an entry the way another program could, bypassing our validation.
void writeRaw(const QString &service, const QString &secret)
{
    // The job lives on the stack, so auto-delete is turned off to stop it deleting itself after
    // finished; the local loop quits on finished, which means error() is read only once the job is
    // done.
    QKeychain::WritePasswordJob job(service);
    job.setAutoDelete(false);
    job.setKey(kRefreshTokenAccount);
    job.setTextData(secret);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    ASSERT_EQ(job.error(), QKeychain::NoError) << job.errorString().toStdString();
}

} // namespace

TEST(SessionStore, StoreLoadClearRoundTrip)
{
    SessionStore store(testService());
    // Clearing first removes anything an earlier test left under the shared service name, so "no
    // entry" below really means an empty keyring slot.
    EXPECT_TRUE(run(store.desktop_session_clear()).ok());

    SessionStoreResult loaded = run(store.desktop_session_load());
    ASSERT_TRUE(loaded.ok()) << loaded.error.toStdString();
    EXPECT_FALSE(loaded.token) << "no entry reads as null";

    // Stored with surrounding spaces and loaded back without them, so the command trims before it
    // saves.
    ASSERT_TRUE(run(store.desktop_session_store(QStringLiteral("  rt-1.abc  "))).ok());
    loaded = run(store.desktop_session_load());
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded.token, QStringLiteral("rt-1.abc"));

    // 4096 characters is accepted here, and 4097 is rejected in the next test, which places the
    // limit exactly at 4096.
    ASSERT_TRUE(run(store.desktop_session_store(QString(4096, u'z'))).ok());
    EXPECT_EQ(run(store.desktop_session_load()).token, QString(4096, u'z'));

    EXPECT_TRUE(run(store.desktop_session_clear()).ok());
    EXPECT_FALSE(run(store.desktop_session_load()).token);
    EXPECT_TRUE(run(store.desktop_session_clear()).ok()) << "clearing a missing entry succeeds";
}

TEST(SessionStore, InvalidTokensAreRejectedAndLeaveTheEntryAlone)
{
    SessionStore store(testService());
    ASSERT_TRUE(run(store.desktop_session_store(QStringLiteral("kept-token"))).ok());
    // The bad values are empty, whitespace only (empty once trimmed), containing a newline, and
    // one character over the 4096 limit.
    for (const QString &bad : {QString(), QStringLiteral("   "), QStringLiteral("a\nb"), QString(4097, u'x')}) {
        EXPECT_EQ(run(store.desktop_session_store(bad)).error, kInvalidRefreshToken);
    }
    // The first token survives all four rejected stores, so validation happens before any write.
    EXPECT_EQ(run(store.desktop_session_load()).token, QStringLiteral("kept-token"));
    run(store.desktop_session_clear());
}

TEST(SessionStore, EntryWithControlCharacterLoadsAsNullAndStays)
{
    SessionStore store(testService());
    // The raw write skips validation and puts a control character (0x07) into the stored entry.
    writeRaw(testService(), QStringLiteral("bad") + QChar(0x0007) + QStringLiteral("token"));
    const SessionStoreResult loaded = run(store.desktop_session_load());
    EXPECT_TRUE(loaded.ok());
    EXPECT_FALSE(loaded.token);

    // Reading the entry directly shows that loading an invalid value neither deleted nor rewrote
    // it.
    QKeychain::ReadPasswordJob read(testService());
    read.setAutoDelete(false);
    read.setKey(kRefreshTokenAccount);
    QEventLoop loop;
    QObject::connect(&read, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    read.start();
    loop.exec();
    EXPECT_EQ(read.error(), QKeychain::NoError);
    EXPECT_EQ(read.textData(), QStringLiteral("bad") + QChar(0x0007) + QStringLiteral("token"));
    run(store.desktop_session_clear());
}

// Run with no session bus and no display (see the CTest entry).
TEST(UnavailableStore, EveryCommandReportsTheStoreButInvalidTokensStayInvalid)
{
    // Each valid command fails with kCredentialStoreUnavailable, but the blank token still gets
    // kInvalidRefreshToken, so validation is checked before the store is contacted.
    SessionStore store(testService());
    EXPECT_EQ(run(store.desktop_session_store(QStringLiteral("good-token"))).error, kCredentialStoreUnavailable);
    EXPECT_EQ(run(store.desktop_session_load()).error, kCredentialStoreUnavailable);
    EXPECT_EQ(run(store.desktop_session_clear()).error, kCredentialStoreUnavailable);
    EXPECT_EQ(run(store.desktop_session_store(QStringLiteral(" \n "))).error, kInvalidRefreshToken);
}

int main(int argc, char **argv)
{
    // The application object must exist before any keychain job or event loop runs.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
