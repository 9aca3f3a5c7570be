/*
 * Loads one language's JSON from the embedded assets and flattens its nested objects into a single
 * table of dotted keys, which find then looks up.
 */
#include "translations.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace norvak::core {

namespace {

// Recurses into objects and joins keys with ".", so {"a":{"b":"x"}} gives "a.b" → "x". Numbers,
// booleans, arrays and null are skipped.
void flatten(const QJsonObject &object, const QString &prefix, QHash<QString, QString> &out)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = prefix.isEmpty() ? it.key() : prefix + u'.' + it.key();
        if (it->isObject())
            flatten(it->toObject(), key, out);
        else if (it->isString())
            out.insert(key, it->toString());
    }
}

} // namespace

Translations Translations::fromJson(const QByteArray &json)
{
    Translations result;
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    // Invalid JSON or a top-level array gives an empty table.
    if (doc.isObject())
        flatten(doc.object(), {}, result.m_texts);
    return result;
}

Translations Translations::load(const host::AssetStore &assets, const QString &language)
{
    // The language "en" reads "/i18n/en.json".
    const auto asset = assets.find(QStringLiteral("/i18n/%1.json").arg(language));
    return asset ? fromJson(asset->bytes) : Translations{};
}

std::optional<QString> Translations::find(const QString &key) const
{
    const auto it = m_texts.constFind(key);
    if (it == m_texts.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace norvak::core
