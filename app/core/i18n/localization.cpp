/*
 * Keeps the current language and its loaded translations in step with the persistent store. Local
 * changes go through setLanguage. Writes by other instances arrive through the store's changed
 * signal. Both paths end in apply, which reloads the texts and signals only when the language
 * actually changes.
 */
#include "localization.h"

#include "app/core/i18n/language.h"
#include "app/core/store/persistent_store.h"

namespace norvak::core {

Localization::Localization(PersistentStore &store, const host::AssetStore &assets, QObject *parent)
    : QObject(parent), m_store(store), m_assets(assets)
{
    // A missing setting normalises to the default language.
    m_language = normalizeLanguage(m_store.value(kLocaleKey).value_or(QString()));
    m_texts = Translations::load(m_assets, m_language);
    connect(&m_store, &PersistentStore::changed, this, &Localization::onStoreChanged);
}

void Localization::setLanguage(const QString &requested)
{
    const QString language = normalizeLanguage(requested);
    m_store.setValue(kLocaleKey, language);
    apply(language);
}

QString Localization::translate(const QString &key, const QString &defaultText) const
{
    if (auto text = m_texts.find(key))
        return *text;
    return defaultText.isEmpty() ? key : defaultText;
}

void Localization::onStoreChanged(const StoreChange &change)
{
    // Changes not flagged as coming from another instance are ignored; setLanguage has already
    // applied local ones.
    if (change.key != kLocaleKey || !change.fromOtherInstance)
        return;
    const QString language = normalizeLanguage(change.newValue.value_or(QString()));
    // The normalised form is what every instance should read back.
    if (change.newValue != language)
        m_store.setValue(kLocaleKey, language);
    apply(language);
}

void Localization::apply(const QString &language)
{
    // No reload and no signal when normalisation gives the language already in use.
    if (language == m_language)
        return;
    m_language = language;
    m_texts = Translations::load(m_assets, m_language);
    emit languageChanged(m_language);
}

} // namespace norvak::core
