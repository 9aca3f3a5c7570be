#pragma once
// Sign-in callbacks that reach the program as norvak URLs, at start or from a later start.
#include <QObject>
#include <QStringList>
#include <functional>
#include <map>

namespace norvak::host {

// The URL a start hands over, when the arguments after the program path are exactly one URL with
// a configured scheme. Host options (--deployment FILE, --screenshot FILE) are not arguments here.
QString acceptedDeepLink(const QStringList &argumentsAfterProgram, const QStringList &schemes);
QStringList withoutHostOptions(const QStringList &argumentsAfterProgram);

class DeepLinks : public QObject {
    Q_OBJECT
public:
    explicit DeepLinks(QStringList schemes, QObject *parent = nullptr);

    QStringList current() const { return m_current; }
    void setCurrent(const QString &url);

    using Callback = std::function<void(const QStringList &urls)>;
    // Returns the unsubscribe handle.
    std::function<void()> subscribe(Callback callback);

    // A later start's arguments (program path first). Returns the URL delivered, if any.
    QString handleSecondStart(const QStringList &arguments);

    const QStringList &schemes() const { return m_schemes; }

private:
    QStringList m_schemes;
    QStringList m_current;
    std::map<quint64, Callback> m_subscribers;
    quint64 m_nextId = 1;
};

} // namespace norvak::host
