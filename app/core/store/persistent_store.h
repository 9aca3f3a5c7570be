#pragma once
// The persistent key-value store: a few settings and the access token that outlive the program,
// kept as one JSON object of text values in the per-user data folder. Every write replaces the
// file atomically, so a crash never leaves half a file; changes written by another running
// instance are noticed (file-system notifications, then a re-read compared with what we hold) and
// reported like our own, marked as coming from elsewhere.
#include <QHash>
#include <QObject>
#include <QString>
#include <optional>

class QFileSystemWatcher;

namespace norvak::core {

struct StoreChange {
    QString key;
    std::optional<QString> oldValue;
    std::optional<QString> newValue;
    bool fromOtherInstance = false;
};

class PersistentStore : public QObject {
    Q_OBJECT
public:
    explicit PersistentStore(QString filePath, QObject *parent = nullptr);
    ~PersistentStore() override;

    // The store file of a per-user data folder.
    static QString fileIn(const QString &dataDirectory);

    std::optional<QString> value(const QString &key) const;
    bool contains(const QString &key) const { return m_values.contains(key); }
    QStringList keys() const { return m_values.keys(); }

    // Each write first takes over what another instance wrote since our last look, so a write
    // never silently undoes someone else's change of another key. A failing disk write keeps the
    // value in memory for this run and is reported through lastWriteError().
    void setValue(const QString &key, const QString &value);
    void remove(const QString &key);
    void clear();

    // Re-reads the file now and reports the differences as changes from another instance. Runs by
    // itself on file-system notifications; public so a caller can force a look.
    void reloadFromDisk();

    QString filePath() const { return m_path; }
    QString lastWriteError() const { return m_lastWriteError; }

signals:
    void changed(const norvak::core::StoreChange &change);

private:
    using Values = QHash<QString, QString>;
    std::optional<Values> readFile(bool *corrupt) const;
    void writeFile();
    void apply(const Values &next, bool fromOtherInstance, bool write);
    void watch();

    QString m_path;
    Values m_values;
    QString m_lastWriteError;
    QFileSystemWatcher *m_watcher = nullptr;
};

} // namespace norvak::core
