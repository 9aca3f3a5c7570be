/*
 * Hands out an Idempotency-Key that stays the same while the content is unchanged: keyFor compares
 * a SHA-256 digest of the compact JSON with the last one and makes a new UUID key on any
 * difference, and reset forces a fresh key on the next call.
 */
#include "idempotency_key.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace norvak::core {

namespace {

QByteArray digestOf(const QJsonValue &content)
{
    QByteArray bytes;
    if (content.isObject())
        bytes = QJsonDocument(content.toObject()).toJson(QJsonDocument::Compact); // keys sorted
    else if (content.isArray())
        bytes = QJsonDocument(content.toArray()).toJson(QJsonDocument::Compact);
    else
        bytes = QJsonDocument(QJsonArray{content}).toJson(QJsonDocument::Compact);
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

} // namespace

IdempotencyKey::IdempotencyKey(QString prefix) : m_prefix(std::move(prefix)) {}

QString IdempotencyKey::keyFor(const QJsonValue &content)
{
    const QByteArray digest = digestOf(content);
    if (m_key.isEmpty() || digest != m_contentDigest) {
        m_contentDigest = digest;
        m_key = m_prefix + u'-' + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    return m_key;
}

void IdempotencyKey::reset()
{
    m_key.clear();
    m_contentDigest.clear();
}

} // namespace norvak::core
