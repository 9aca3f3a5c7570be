#pragma once
// The "Idempotency-Key" of a creating request: an operation prefix beginning "norvak-", "-" and a
// UUID. The same key is handed out while the content stays the same, so a repeat after a lost
// answer returns the earlier result; any change of the content gets a new key.
#include <QByteArray>
#include <QJsonValue>
#include <QString>

namespace norvak::core {

class IdempotencyKey {
public:
    explicit IdempotencyKey(QString prefix); // "norvak-notification-draft"

    QString keyFor(const QJsonValue &content);
    // After a confirmed success the next submission is a new operation.
    void reset();
    const QString &prefix() const { return m_prefix; }

private:
    QString m_prefix;
    QByteArray m_contentDigest;
    QString m_key;
};

} // namespace norvak::core
