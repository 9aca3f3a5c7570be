/*
 * Serves the embedded asset table by path. The constructor indexes each entry by its path without
 * copying data, and find decompresses the bytes on every call, pairing them with a content type
 * chosen from the extension. A decoder error or a size mismatch yields no asset at all.
 */
#include "embedded_assets.h"

#include <brotli/decode.h>

namespace norvak::host {

AssetStore::AssetStore(std::span<const EmbeddedAsset> table)
{
    // The index holds pointers into the table, which must outlive the store. If a path appears
    // twice, the later entry replaces the earlier one.
    for (const EmbeddedAsset &asset : table)
        m_index.insert(QString::fromUtf8(asset.path), &asset);
}

std::optional<Asset> AssetStore::find(const QString &path) const
{
    const auto it = m_index.constFind(path);
    if (it == m_index.constEnd())
        return std::nullopt;
    const EmbeddedAsset *asset = *it;
    // Nothing is cached, so each lookup decompresses again.
    std::optional<QByteArray> bytes = brotliDecompress(asset->data, asset->packedSize, asset->size);
    if (!bytes)
        return std::nullopt;
    return Asset{*bytes, mimeTypeForPath(path)};
}

std::optional<QByteArray> brotliDecompress(const unsigned char *data, std::size_t size, std::size_t expectedSize)
{
    QByteArray out(static_cast<qsizetype>(expectedSize), Qt::Uninitialized);
    std::size_t outSize = expectedSize;
    // A zero-size asset returns empty bytes without calling the decoder.
    if (expectedSize == 0)
        return QByteArray();
    const BrotliDecoderResult result =
        BrotliDecoderDecompress(size, data, &outSize, reinterpret_cast<uint8_t *>(out.data()));
    // The decoded length must equal the recorded size exactly; shorter output counts as failure.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || outSize != expectedSize)
        return std::nullopt;
    return out;
}

QByteArray mimeTypeForPath(const QString &path)
{
    static const QHash<QString, QByteArray> types = {
        {QStringLiteral("html"), "text/html; charset=utf-8"},
        {QStringLiteral("js"), "text/javascript; charset=utf-8"},
        {QStringLiteral("mjs"), "text/javascript; charset=utf-8"},
        {QStringLiteral("css"), "text/css; charset=utf-8"},
        {QStringLiteral("json"), "application/json"},
        {QStringLiteral("map"), "application/json"},
        {QStringLiteral("txt"), "text/plain; charset=utf-8"},
        {QStringLiteral("svg"), "image/svg+xml"},
        {QStringLiteral("png"), "image/png"},
        {QStringLiteral("jpg"), "image/jpeg"},
        {QStringLiteral("jpeg"), "image/jpeg"},
        {QStringLiteral("gif"), "image/gif"},
        {QStringLiteral("webp"), "image/webp"},
        {QStringLiteral("ico"), "image/x-icon"},
        {QStringLiteral("woff"), "font/woff"},
        {QStringLiteral("woff2"), "font/woff2"},
        {QStringLiteral("ttf"), "font/ttf"},
        {QStringLiteral("pdf"), "application/pdf"},
        {QStringLiteral("zip"), "application/zip"},
        {QStringLiteral("crx"), "application/x-chrome-extension"},
    };
    const qsizetype dot = path.lastIndexOf(u'.');
    const qsizetype slash = path.lastIndexOf(u'/');
    // The dot must come after the last slash, so "/a.b/c" gives the generic type. The extension is
    // lower-cased, so "/x.PNG" gives image/png.
    if (dot <= slash)
        return "application/octet-stream";
    return types.value(path.mid(dot + 1).toLower(), "application/octet-stream");
}

} // namespace norvak::host
