// Real processes: the single-instance hand-over, deep-link delivery, scheme registration, a stale
// lock after a crash, and a malformed deployment file.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// The first 16 hex characters of the SHA-256 of the UTF-8 text. The tests expect the binary's
// output lines to carry this digest in place of the raw URL.
QString digest(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_env = QProcessEnvironment::systemEnvironment();
        // HOME and each XDG directory point to an owner-only subdirectory of the temporary
        // directory, named after the variable in lower case, for example XDG_DATA_HOME becomes
        // <tmp>/xdg_data_home. This keeps the binary's desktop entry, configuration and runtime
        // files inside the test's own directory.
        for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString path = m_dir.filePath(QString::fromLatin1(name).toLower());
            QDir().mkpath(path);
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            m_env.insert(QString::fromLatin1(name), path);
        }
        m_env.insert(QStringLiteral("NORVAK_TEST_EVENTS"), QStringLiteral("1"));
        // These Qt WebEngine variables turn off the Chromium sandbox and pass --disable-gpu, so
        // the window can open in a test environment.
        m_env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        m_env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
    }

    void TearDown() override
    {
        // The first instance is killed if still running, so that its lock cannot affect the next
        // test.
        if (m_first.state() != QProcess::NotRunning) {
            m_first.kill();
            m_first.waitForFinished(5000);
        }
    }

    // Returns only after the instance prints "started windows=1", so later starts find a running
    // instance to hand over to.
    void startFirst(const QStringList &args = {})
    {
        m_first.setProcessEnvironment(m_env);
        m_first.setProcessChannelMode(QProcess::SeparateChannels);
        m_first.start(QStringLiteral(NORVAK_BINARY), args);
        ASSERT_TRUE(m_first.waitForStarted(10000));
        ASSERT_TRUE(waitForLine(QStringLiteral("started windows=1"))) << m_output.toStdString();
    }

    // Polls in 100 ms steps, appending standard output to m_output, and returns true once the
    // needle appears anywhere in it. It gives up early when the process has exited. Since the
    // output accumulates, callers clear m_output so that an earlier line cannot satisfy a later
    // wait.
    bool waitForLine(const QString &needle, int timeoutMs = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            m_first.waitForReadyRead(100);
            m_output += QString::fromUtf8(m_first.readAllStandardOutput());
            if (m_output.contains(needle))
                return true;
            if (m_first.state() == QProcess::NotRunning)
                break;
        }
        return false;
    }

    // Runs a later start; returns its exit code.
    int secondStart(const QStringList &args, QString *errors = nullptr)
    {
        QProcess second;
        second.setProcessEnvironment(m_env);
        second.start(QStringLiteral(NORVAK_BINARY), args);
        // A start that has not ended after 15 s is killed and reported as -1. A crash is reported
        // as -2, so neither can be mistaken for exit code 0.
        if (!second.waitForFinished(15000)) {
            second.kill();
            return -1;
        }
        if (errors)
            *errors = QString::fromUtf8(second.readAllStandardError());
        const QString out = QString::fromUtf8(second.readAllStandardOutput());
        EXPECT_FALSE(out.contains(QStringLiteral("started"))) << "a later start never opens a window";
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -2;
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QProcess m_first;
    QString m_output;
};

} // namespace

// The later start must exit with 0 after the hand-over, and the first instance must log the link's
// digest both as a deep link and as delivered.
TEST_F(ProcessTest, SecondStartHandsOverDeepLinksAndRaisesTheWindow)
{
    startFirst();
    const QString callback = QStringLiteral("norvak://auth/callback?code=abc123");
    EXPECT_EQ(secondStart({callback}), 0);
    EXPECT_TRUE(waitForLine(QStringLiteral("deep-link ") + digest(callback))) << m_output.toStdString();
    EXPECT_TRUE(waitForLine(QStringLiteral("second-start delivered=%1 windows=1").arg(digest(callback))));

    // Two arguments: nothing delivered, the window is still brought back.
    m_output.clear();
    EXPECT_EQ(secondStart({callback, QStringLiteral("extra")}), 0);
    EXPECT_TRUE(waitForLine(QStringLiteral("second-start delivered=none windows=1"))) << m_output.toStdString();
    EXPECT_FALSE(m_output.contains(QStringLiteral("deep-link ")));

    // Another scheme is not delivered.
    m_output.clear();
    EXPECT_EQ(secondStart({QStringLiteral("https://example.test/auth/callback?code=x")}), 0);
    EXPECT_TRUE(waitForLine(QStringLiteral("second-start delivered=none windows=1")));
    EXPECT_FALSE(m_output.contains(QStringLiteral("deep-link ")));
}

TEST_F(ProcessTest, RegistersTheSchemeForTheUser)
{
    startFirst();
    // The desktop entry is expected under XDG_DATA_HOME/applications. Its Exec line must be the
    // binary path unquoted, followed by %u.
    QFile entry(m_env.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/applications/tr.com.norvak.desktop.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("MimeType=x-scheme-handler/norvak;")));
    EXPECT_TRUE(text.contains(QStringLiteral("Exec=") + QStringLiteral(NORVAK_BINARY) + QStringLiteral(" %u"))) << text.toStdString();
    QFile mimeApps(m_env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/mimeapps.list"));
    ASSERT_TRUE(mimeApps.open(QIODevice::ReadOnly));
    EXPECT_TRUE(mimeApps.readAll().contains("x-scheme-handler/norvak=tr.com.norvak.desktop.desktop"));
}

// kill ends the process without clean-up. The second startFirst is the real check: its assertions
// fail unless a new instance reaches "started windows=1" despite the leftover files.
TEST_F(ProcessTest, CrashedInstanceDoesNotBlockTheNextStart)
{
    startFirst();
    m_first.kill(); // no clean-up: the lock file and socket stay behind
    m_first.waitForFinished(5000);
    m_output.clear();
    startFirst();
}

// The file is cut off after the first key, so parsing must fail. The start must exit with code 2
// and report "Invalid deployment file" on standard error.
TEST_F(ProcessTest, MalformedDeploymentFileStopsTheStart)
{
    const QString path = m_dir.filePath(QStringLiteral("deployment.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"serverUrl\": ");
    file.close();
    QProcess p;
    p.setProcessEnvironment(m_env);
    p.start(QStringLiteral(NORVAK_BINARY), {QStringLiteral("--deployment"), path});
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(p.readAllStandardError().contains("Invalid deployment file"));
}
