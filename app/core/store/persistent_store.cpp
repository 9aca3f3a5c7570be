/*
 * Keeps an in-memory map and a JSON file in step. The constructor loads the file, keeping a copy
 * when it is unreadable, and starts watching both the file and its folder. Every write first
 * re-reads the disk; apply then works out the per-key differences, writes the file when asked, and
 * emits one changed signal per key. Watcher notifications lead to reloadFromDisk, which applies
 * what is on disk as changes from another instance without writing it back.
 */
#include "persistent_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>

namespace norvak::core {

Q_LOGGING_CATEGORY(lcStore, "norvak.store", QtInfoMsg)

PersistentStore::PersistentStore(QString filePath, QObject *parent)
    : QObject(parent), m_path(std::move(filePath)), m_watcher(new QFileSystemWatcher(this))
{
    bool corrupt = false;
    if (auto values = readFile(&corrupt))
        m_values = *values;
    // A corrupt file makes readFile return nullopt, so m_values stays empty for this run.
    if (corrupt) {
        // Keep the unreadable file for inspection instead of overwriting it with the next write.
        const QString aside = m_path + QLatin1String(".unreadable");
        // QFile::copy does not overwrite an existing file, so any earlier copy is removed first.
        QFile::remove(aside);
        QFile::copy(m_path, aside);
        qCWarning(lcStore) << "store file is unreadable; starting empty, copy kept at" << aside;
    }
    // The folder is created before watch(), which adds only paths that already exist.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &PersistentStore::reloadFromDisk);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &PersistentStore::reloadFromDisk);
    watch();
}

PersistentStore::~PersistentStore() = default;

QString PersistentStore::fileIn(const QString &dataDirectory)
{
    return QDir(dataDirectory).filePath(QStringLiteral("norvak-store.json"));
}

std::optional<QString> PersistentStore::value(const QString &key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

void PersistentStore::setValue(const QString &key, const QString &value)
{
    reloadFromDisk();
    // Both checks are needed because value() of a missing key returns an empty string: setting ""
    // on a key that is absent must still be stored.
    if (m_values.value(key) == value && m_values.contains(key))
        return;
    Values next = m_values;
    next.insert(key, value);
    apply(next, false, true);
}

void PersistentStore::remove(const QString &key)
{
    reloadFromDisk();
    if (!m_values.contains(key))
        return;
    Values next = m_values;
    next.remove(key);
    apply(next, false, true);
}

void PersistentStore::clear()
{
    reloadFromDisk();
    if (m_values.isEmpty())
        return;
    apply({}, false, true);
}

void PersistentStore::reloadFromDisk()
{
    watch(); // an atomic replace drops the watch on the old file
    bool corrupt = false;
    const std::optional<Values> onDisk = readFile(&corrupt);
    if (!onDisk)
        return; // unreadable now (e.g. mid-write by a foreign tool): keep what we hold
    apply(*onDisk, true, false);
}

std::optional<PersistentStore::Values> PersistentStore::readFile(bool *corrupt) const
{
    *corrupt = false;
    QFile file(m_path);
    // A missing file and a blank file both read as an empty store, not as corrupt.
    if (!file.exists())
        return Values{};
    // A file that cannot be opened returns nullopt without marking it corrupt, so reloadFromDisk
    // keeps what it holds.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (bytes.trimmed().isEmpty())
        return Values{};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // Only a parse error or a top level that is not an object (such as a JSON array) marks the
    // file corrupt.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        *corrupt = true;
        return std::nullopt;
    }
    Values values;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Values that are not strings are dropped: {"a":"x","b":2} loads as just a.
        if (it->isString())
            values.insert(it.key(), it->toString());
    }
    return values;
}

void PersistentStore::writeFile()
{
    QJsonObject object;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        object.insert(it.key(), it.value());
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target only on commit, which makes the
    // replacement atomic.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_lastWriteError = file.errorString();
        qCWarning(lcStore) << "cannot write the store file:" << m_lastWriteError;
        return;
    }
    // The file holds the access token: readable by its owner only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    if (!file.commit()) {
        m_lastWriteError = file.errorString();
        qCWarning(lcStore) << "cannot write the store file:" << m_lastWriteError;
        return;
    }
    // A successful write clears the error left by an earlier failure.
    m_lastWriteError.clear();
    // The watch is renewed because the committed file replaced the one being watched.
    watch();
}

void PersistentStore::apply(const Values &next, bool fromOtherInstance, bool write)
{
    QList<StoreChange> changes;
    // Two passes are made: the first finds removed or changed keys, the second finds new ones. For
    // example {a:1,b:2} going to {a:1,b:3,c:4} reports b changed (2 to 3) and c added.
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        const auto found = next.constFind(it.key());
        if (found == next.constEnd())
            changes.append({it.key(), it.value(), std::nullopt, fromOtherInstance});
        else if (*found != it.value())
            changes.append({it.key(), it.value(), *found, fromOtherInstance});
    }
    for (auto it = next.cbegin(); it != next.cend(); ++it) {
        if (!m_values.contains(it.key()))
            changes.append({it.key(), std::nullopt, it.value(), fromOtherInstance});
    }
    // m_values is replaced before writeFile, which serialises m_values rather than next.
    m_values = next;
    // Written before anyone hears of it, so a listener that writes in turn re-reads the new file.
    if (write)
        writeFile();
    for (const StoreChange &change : std::as_const(changes))
        emit changed(change);
}

void PersistentStore::watch()
{
    const QString dir = QFileInfo(m_path).absolutePath();
    // A path is added only when it exists and is not yet watched, so repeated calls add nothing
    // twice.
    if (!m_watcher->directories().contains(dir) && QFileInfo::exists(dir))
        m_watcher->addPath(dir);
    if (!m_watcher->files().contains(m_path) && QFileInfo::exists(m_path))
        m_watcher->addPath(m_path);
}

} // namespace norvak::core
