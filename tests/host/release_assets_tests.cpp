// The extension's release files as the host serves them: the catalogue, the packages and their
// checksum files agree with each other, and the catalogue's extension id is the one the
// package's manifest key gives.
#include "host/src/embedded_assets.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace norvak::host;

namespace {

QByteArray served(const AssetStore &store, const QString &path)
{
    const auto asset = store.find(path);
    EXPECT_TRUE(asset.has_value()) << path.toStdString();
    return asset ? asset->bytes : QByteArray();
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The bytes of one stored entry of a zip, read through its local header.
QByteArray zipEntry(const QByteArray &zip, const QByteArray &name)
{
    qsizetype at = 0;
    while (at + 30 <= zip.size() && qFromLittleEndian<quint32>(zip.constData() + at) == 0x04034b50) {
        const auto *p = reinterpret_cast<const uchar *>(zip.constData() + at);
        const quint16 method = qFromLittleEndian<quint16>(p + 8);
        const quint32 packed = qFromLittleEndian<quint32>(p + 18);
        const quint16 nameLength = qFromLittleEndian<quint16>(p + 26);
        const quint16 extra = qFromLittleEndian<quint16>(p + 28);
        const QByteArray entryName = zip.mid(at + 30, nameLength);
        const qsizetype data = at + 30 + nameLength + extra;
        if (entryName == name)
            return method == 0 ? zip.mid(data, packed) : QByteArray();
        at = data + packed;
    }
    return {};
}

// Chromium's id of a packed extension: the first 128 bits of the SHA-256 of the public key,
// each hex digit written as a letter from "a" to "p".
QString chromiumExtensionId(const QByteArray &base64Key)
{
    const QByteArray hex = QCryptographicHash::hash(QByteArray::fromBase64(base64Key), QCryptographicHash::Sha256).toHex().left(32);
    QString id;
    for (const char digit : hex)
        id += QChar(u'a' + QByteArray(1, digit).toInt(nullptr, 16));
    return id;
}

} // namespace

TEST(ReleaseDownloads, CatalogueChecksumsAndPackagesAgree)
{
    const AssetStore store(builtInAssets());
    const QJsonObject catalogue =
        QJsonDocument::fromJson(served(store, QStringLiteral("/downloads/norvak-uyap-bridge-release.json"))).object();
    ASSERT_FALSE(catalogue.isEmpty());
    const QString version = catalogue.value("version").toString();
    const QString fileName = QStringLiteral("norvak-uyap-bridge-v") + version + QStringLiteral(".zip");
    EXPECT_EQ(catalogue.value("schemaVersion").toInt(), 1);
    EXPECT_EQ(catalogue.value("name").toString(), QStringLiteral("Norvak UYAP Bridge"));
    EXPECT_EQ(catalogue.value("channel").toString(), QStringLiteral("limited-beta"));
    EXPECT_EQ(catalogue.value("fileName").toString(), fileName);
    EXPECT_EQ(catalogue.value("downloadUrl").toString(), QStringLiteral("/downloads/") + fileName);
    EXPECT_EQ(catalogue.value("latestDownloadUrl").toString(), QStringLiteral("/downloads/norvak-uyap-bridge-latest.zip"));
    EXPECT_EQ(catalogue.value("checksumUrl").toString(), QStringLiteral("/downloads/") + fileName + QStringLiteral(".sha256"));
    EXPECT_EQ(catalogue.value("browsers").toArray(), (QJsonArray{"Chrome", "Microsoft Edge"}));
    EXPECT_EQ(catalogue.value("manifestVersion").toInt(), 3);
    EXPECT_EQ(catalogue.value("capabilities").toObject(),
              (QJsonObject{{"metadataImport", true}, {"documentContentImport", true}}));

    // The catalogue's links are served paths, and what they serve is what the catalogue says.
    const QByteArray package = served(store, catalogue.value("downloadUrl").toString());
    ASSERT_FALSE(package.isEmpty());
    EXPECT_EQ(sha256Hex(package), catalogue.value("sha256").toString());
    EXPECT_EQ(catalogue.value("sha256").toString().size(), 64);
    EXPECT_EQ(package.size(), catalogue.value("sizeBytes").toInteger());
    EXPECT_EQ(served(store, catalogue.value("latestDownloadUrl").toString()), package);
    EXPECT_EQ(served(store, catalogue.value("checksumUrl").toString()), (sha256Hex(package) + "  " + fileName + "\n").toUtf8());
    EXPECT_EQ(served(store, QStringLiteral("/downloads/norvak-uyap-bridge-latest.zip.sha256")),
              (sha256Hex(package) + "  norvak-uyap-bridge-latest.zip\n").toUtf8());
    EXPECT_EQ(store.find(catalogue.value("downloadUrl").toString())->mimeType, QByteArray("application/zip"));

    // Only the package that was built is carried: no other version is listed.
    QStringList packages;
    for (const QString &path : store.paths()) {
        if (path.startsWith(QLatin1String("/downloads/norvak-uyap-bridge-")))
            packages << path;
    }
    packages.sort();
    EXPECT_EQ(packages, (QStringList{QStringLiteral("/downloads/norvak-uyap-bridge-latest.zip"),
                                     QStringLiteral("/downloads/norvak-uyap-bridge-latest.zip.sha256"),
                                     QStringLiteral("/downloads/norvak-uyap-bridge-release.json"),
                                     QStringLiteral("/downloads/") + fileName,
                                     QStringLiteral("/downloads/") + fileName + QStringLiteral(".sha256")}));

    // The packaged manifest fixes the version and, through its key, the extension id.
    const QJsonObject manifest = QJsonDocument::fromJson(zipEntry(package, "manifest.json")).object();
    ASSERT_FALSE(manifest.isEmpty());
    EXPECT_EQ(manifest.value("version").toString(), version);
    const QString id = catalogue.value("extensionId").toString();
    EXPECT_EQ(id, chromiumExtensionId(manifest.value("key").toString().toLatin1()));
    EXPECT_EQ(id.size(), 32);
}
