#pragma once
// The embedded asset table: every page, script, style sheet, image and download of the program,
// brotli-compressed at build time and keyed by its served path ("/index.html").
#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstddef>
#include <optional>
#include <span>

namespace norvak::host {

struct EmbeddedAsset {
    const char *path;
    const unsigned char *data;
    std::size_t packedSize;
    std::size_t size;
};

// The table generated from resources/ at build time.
std::span<const EmbeddedAsset> builtInAssets();

struct Asset {
    QByteArray bytes;
    QByteArray mimeType;
};

class AssetStore {
public:
    explicit AssetStore(std::span<const EmbeddedAsset> table);

    // Decompressed asset for a served path, or nothing. Never reads the file system.
    std::optional<Asset> find(const QString &path) const;
    bool contains(const QString &path) const { return m_index.contains(path); }
    QStringList paths() const { return m_index.keys(); }

private:
    QHash<QString, const EmbeddedAsset *> m_index;
};

QByteArray mimeTypeForPath(const QString &path);
std::optional<QByteArray> brotliDecompress(const unsigned char *data, std::size_t size, std::size_t expectedSize);

} // namespace norvak::host
