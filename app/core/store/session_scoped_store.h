#pragma once
// Values that live as long as this run of the program (the browser's session storage): nothing is
// written to disk.
#include <QHash>
#include <QObject>
#include <QString>
#include <optional>

namespace norvak::core {

class SessionScopedStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    std::optional<QString> value(const QString &key) const;
    void setValue(const QString &key, const QString &value);
    void remove(const QString &key);
    void clear();
    QStringList keys() const { return m_values.keys(); }

signals:
    // newValue is empty-optional-like: hasNewValue false when the key was removed.
    void changed(const QString &key, bool hasNewValue, const QString &newValue);

private:
    QHash<QString, QString> m_values;
};

} // namespace norvak::core
