#pragma once
// One running program per user: the first start owns a lock file and a local server; a later start
// hands its arguments and working directory to it and exits.
#include <QLockFile>
#include <QObject>
#include <QStringList>
#include <memory>

class QLocalServer;

namespace norvak::host {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // key: stable per application and user (see instanceKey).
    explicit SingleInstance(const QString &key, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process holds the lock and listens for later starts.
    bool isPrimary() const { return m_primary; }
    // For a later start: deliver arguments to the running instance. False when it could not be reached.
    bool handOver(const QStringList &arguments, const QString &workingDirectory, QString *error, int timeoutMs = 5000);

    static QString instanceKey(const QString &applicationId);

signals:
    void secondStart(const QStringList &arguments, const QString &workingDirectory);

private:
    void listen();
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    bool m_primary = false;
};

} // namespace norvak::host
