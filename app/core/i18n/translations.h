#pragma once
// One language's text resources (resources/i18n/<language>.json among the embedded assets): a
// JSON object whose nested keys form dotted names ("apiErrors.network").
#include "host/src/embedded_assets.h"

#include <QHash>
#include <QString>
#include <optional>

namespace norvak::core {

class Translations {
public:
    Translations() = default;
    static Translations fromJson(const QByteArray &json);
    // The embedded resource of a language; empty when it is missing or unreadable.
    static Translations load(const host::AssetStore &assets, const QString &language);

    std::optional<QString> find(const QString &key) const;
    bool isEmpty() const { return m_texts.isEmpty(); }
    QStringList keys() const { return m_texts.keys(); }

private:
    QHash<QString, QString> m_texts;
};

} // namespace norvak::core
