#pragma once
// The language setting ("pelmo:locale") with its text resources. It follows the stored setting,
// also when another running instance writes it, and offers `translate` and the value of the
// "Accept-Language" header.
#include "app/core/i18n/translations.h"

#include <QObject>

namespace norvak::core {

class PersistentStore;
struct StoreChange;

class Localization : public QObject {
    Q_OBJECT
public:
    Localization(PersistentStore &store, const host::AssetStore &assets, QObject *parent = nullptr);

    // "tr" or "en"; also the "Accept-Language" value and the document language.
    QString currentLanguage() const { return m_language; }
    // Normalises, stores and applies a language.
    void setLanguage(const QString &requested);

    // The current language's text of a key; a key it lacks shows defaultText (or the key itself
    // when no default is given).
    QString translate(const QString &key, const QString &defaultText = {}) const;

signals:
    void languageChanged(const QString &language);

private:
    void onStoreChanged(const StoreChange &change);
    void apply(const QString &language);

    PersistentStore &m_store;
    const host::AssetStore &m_assets;
    QString m_language;
    Translations m_texts;
};

} // namespace norvak::core
