/*
 * Checks language-code normalisation, that the bundled translation files hold the expected keys,
 * and how Localization ties its language to the persistent store. The language is read from the
 * store at start, written back in normalised form, and followed when another store on the same
 * file changes it. All tests share one asset store from assets().
 */
#include "app/core/i18n/language.h"
#include "app/core/i18n/localization.h"
#include "app/core/store/persistent_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace norvak::core;

namespace {
// A function-local static is built once on first use and shared read-only by every test.
const norvak::host::AssetStore &assets()
{
    static const norvak::host::AssetStore store(norvak::host::builtInAssets());
    return store;
}
} // namespace

// Codes are trimmed and lowercased, and the region part is dropped ("EN-gb" gives "en"). Any other
// language, an empty code or a malformed one falls back to "tr".
TEST(Language, Normalisation)
{
    struct Case {
        const char *stored;
        const char *expected;
    } cases[] = {{"EN-gb", "en"}, {" en ", "en"}, {"tr-TR", "tr"}, {"de", "tr"}, {"", "tr"}, {"-en", "tr"}, {"english", "tr"}};
    for (const Case &c : cases)
        EXPECT_EQ(normalizeLanguage(QString::fromLatin1(c.stored)), QString::fromLatin1(c.expected)) << c.stored;
}

// Both languages must hold every listed key. The count check is made only on the Turkish file,
// which must hold exactly these sixteen keys and no others.
TEST(Language, BothResourceFilesHoldEveryKey)
{
    const Translations tr = Translations::load(assets(), QStringLiteral("tr"));
    const Translations en = Translations::load(assets(), QStringLiteral("en"));
    const QStringList keys = {"apiErrors.network", "apiErrors.timeout", "apiErrors.canceled", "apiErrors.unauthorized",
                              "apiErrors.forbidden", "apiErrors.notFound", "apiErrors.rateLimited", "apiErrors.unavailable",
                              "auth.loginSuccess", "auth.loginFailed", "auth.invalidCredentials", "auth.errorOccurred",
                              "auth.sessionExpired", "common.confirm", "common.cancel", "common.ok"};
    for (const QString &key : keys) {
        EXPECT_TRUE(tr.find(key).has_value()) << key.toStdString();
        EXPECT_TRUE(en.find(key).has_value()) << key.toStdString();
    }
    EXPECT_EQ(tr.keys().size(), keys.size());
    EXPECT_EQ(tr.find(QStringLiteral("apiErrors.network")),
              QStringLiteral("Sunucuya ulaşılamadı. İnternet bağlantınızı kontrol edip tekrar deneyin."));
    EXPECT_EQ(en.find(QStringLiteral("auth.sessionExpired")), QStringLiteral("Session expired"));
}

// A QTemporaryDir gives each run its own store file, removed when the test ends.
TEST(Localization, StartsFromTheStoredSettingAndFollowsIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.json"));
    PersistentStore store(path);
    store.setValue(kLocaleKey, QStringLiteral("EN-gb"));
    Localization l10n(store, assets());
    EXPECT_EQ(l10n.currentLanguage(), QStringLiteral("en"));
    EXPECT_EQ(l10n.translate(QStringLiteral("common.cancel")), QStringLiteral("Cancel"));
    // A missing key returns the caller's default text.
    EXPECT_EQ(l10n.translate(QStringLiteral("no.such.key"), QStringLiteral("Varsayılan")), QStringLiteral("Varsayılan"));

    QSignalSpy spy(&l10n, &Localization::languageChanged);
    // "TR-tr" is normalised to "tr" before it is stored, and one languageChanged signal is
    // emitted.
    l10n.setLanguage(QStringLiteral("TR-tr"));
    EXPECT_EQ(store.value(kLocaleKey), QStringLiteral("tr"));
    EXPECT_EQ(l10n.translate(QStringLiteral("common.cancel")), QStringLiteral("İptal"));
    ASSERT_EQ(spy.count(), 1);

    // Another instance writes the key: the language follows and the normalised value is stored.
    PersistentStore other(path);
    other.setValue(kLocaleKey, QStringLiteral(" En-US "));
    // Reloading picks up the other instance's write. The language follows, and " En-US " is
    // rewritten to the file as "en", with a second signal.
    store.reloadFromDisk();
    EXPECT_EQ(l10n.currentLanguage(), QStringLiteral("en"));
    EXPECT_EQ(store.value(kLocaleKey), QStringLiteral("en"));
    EXPECT_EQ(spy.count(), 2);
    // With the key removed, the language falls back to "tr".
    other.remove(kLocaleKey);
    store.reloadFromDisk();
    EXPECT_EQ(l10n.currentLanguage(), QStringLiteral("tr"));
}
