/*
 * Keeps the refresh token in the system credential store through QtKeychain, under the service
 * name given to SessionStore. Each command runs one keychain job and maps its outcome to a
 * SessionStoreResult. store validates before writing, load validates what it reads, and clear
 * treats a missing entry as success. validRefreshToken is the one rule both directions share.
 */
#include "session_store.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace norvak::host {

namespace {

bool isUnicodeWhiteSpace(char16_t c)
{
    // These are the Unicode White_Space code points, all of which fit in one UTF-16 unit.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
           || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
           || c == 0x3000;
}

bool isControl(char16_t c)
{
    // C0 controls, DEL and C1 controls: 0x00–0x1F and 0x7F–0x9F.
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// A keychain job may report its failure from inside start(), before anyone awaits it.
QCoro::Task<void> runJob(QKeychain::Job &job)
{
    bool done = false;
    const auto connection = QObject::connect(&job, &QKeychain::Job::finished, [&done] { done = true; });
    job.start();
    // The await happens only when start() returned unfinished. The connection is removed
    // afterwards because it captures a local.
    if (!done)
        co_await qCoro(&job, &QKeychain::Job::finished);
    QObject::disconnect(connection);
}

} // namespace

std::optional<QString> validRefreshToken(const QString &token)
{
    qsizetype begin = 0;
    qsizetype end = token.size();
    while (begin < end && isUnicodeWhiteSpace(token[begin].unicode()))
        ++begin;
    while (end > begin && isUnicodeWhiteSpace(token[end - 1].unicode()))
        --end;
    const QString trimmed = token.mid(begin, end - begin);
    // The limit counts UTF-8 bytes, not characters. 4096 ASCII characters pass, while 2049
    // two-byte characters (4098 bytes) fail.
    const qsizetype bytes = trimmed.toUtf8().size();
    if (bytes < 1 || bytes > 4096)
        return std::nullopt;
    // Control characters are searched only in the trimmed text. Leading and trailing tabs and
    // newlines count as white space and are already gone.
    for (QChar c : trimmed) {
        if (isControl(c.unicode()))
            return std::nullopt;
    }
    return trimmed;
}

SessionStore::SessionStore(QString serviceName) : m_service(std::move(serviceName)) {}

// Each command opens the entry afresh: no copy of the token is kept in this process.

QCoro::Task<SessionStoreResult> SessionStore::desktop_session_store(QString token)
{
    const std::optional<QString> valid = validRefreshToken(token);
    if (!valid)
        co_return SessionStoreResult{kInvalidRefreshToken, std::nullopt};
    QKeychain::WritePasswordJob job(m_service);
    job.setTextData(*valid);
    co_await runJob(job);
    if (job.error() != QKeychain::NoError)
        co_return SessionStoreResult{kCredentialStoreUnavailable, std::nullopt};
    co_return SessionStoreResult{};
}

QCoro::Task<SessionStoreResult> SessionStore::desktop_session_load()
{
    QKeychain::ReadPasswordJob job(m_service);
    co_await runJob(job);
    // A missing entry is success with no token, so callers can tell "no session" from "store
    // unreachable".
    if (job.error() == QKeychain::EntryNotFound)
        co_return SessionStoreResult{};
    if (job.error() != QKeychain::NoError)
        co_return SessionStoreResult{kCredentialStoreUnavailable, std::nullopt};
    // An entry written by someone else that does not pass the rules reads as absent; it is left alone.
    co_return SessionStoreResult{{}, validRefreshToken(job.textData())};
}

QCoro::Task<SessionStoreResult> SessionStore::desktop_session_clear()
{
    QKeychain::DeletePasswordJob job(m_service);
    co_await runJob(job);
    // Clearing an entry that does not exist also counts as success.
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        co_return SessionStoreResult{kCredentialStoreUnavailable, std::nullopt};
    co_return SessionStoreResult{};
}

} // namespace norvak::host
