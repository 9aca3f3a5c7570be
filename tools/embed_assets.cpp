// Compresses every asset file with brotli and writes a C++ source holding the table the program
// serves them from. Usage: norvak-embed-assets <output.cpp> </served/path=/file/on/disk>...
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool readFile(const std::string &path, std::string &out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::string compress(const std::string &data)
{
    size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0)
        size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t *>(data.data()), &size,
                               reinterpret_cast<uint8_t *>(out.data()))) {
        return {};
    }
    out.resize(size);
    return out;
}

std::string cString(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            out += '\\', out += static_cast<char>(c);
        else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::cerr << "usage: norvak-embed-assets <output.cpp> </served/path=/file/on/disk>...\n";
        return 2;
    }
    const std::string output = argv[1];
    std::string src;
    src += "// Generated at build time from resources/. Do not edit.\n";
    src += "#include \"host/src/embedded_assets.h\"\n\nnamespace norvak::host {\nnamespace {\n";
    std::vector<std::string> paths;
    std::vector<size_t> rawSizes;
    std::vector<size_t> packedSizes;
    for (int i = 2; i < argc; ++i) {
        const std::string pair = argv[i];
        const auto eq = pair.find('=');
        if (eq == std::string::npos || pair.empty() || pair[0] != '/') {
            std::cerr << "norvak-embed-assets: bad argument " << pair << "\n";
            return 2;
        }
        const std::string rel = pair.substr(0, eq);
        std::string data;
        if (!readFile(pair.substr(eq + 1), data)) {
            std::cerr << "norvak-embed-assets: cannot read " << pair.substr(eq + 1) << "\n";
            return 1;
        }
        const std::string packed = compress(data);
        if (packed.empty() && !data.empty()) {
            std::cerr << "norvak-embed-assets: brotli failed for " << rel << "\n";
            return 1;
        }
        src += "const unsigned char asset" + std::to_string(paths.size()) + "[] = {";
        for (size_t b = 0; b < packed.size(); ++b) {
            if (b % 24 == 0)
                src += "\n";
            src += std::to_string(static_cast<unsigned char>(packed[b])) + ",";
        }
        src += "0};\n";
        paths.push_back(rel);
        rawSizes.push_back(data.size());
        packedSizes.push_back(packed.size());
    }
    src += "const EmbeddedAsset table[] = {\n";
    for (size_t i = 0; i < paths.size(); ++i) {
        src += "    {" + cString(paths[i]) + ", asset" + std::to_string(i) + ", " + std::to_string(packedSizes[i])
               + ", " + std::to_string(rawSizes[i]) + "},\n";
    }
    src += "};\n} // namespace\n\n";
    src += "std::span<const EmbeddedAsset> builtInAssets()\n{\n    return {table, " + std::to_string(paths.size())
           + "};\n}\n\n} // namespace norvak::host\n";
    const std::string tmp = output + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << src;
        if (!out)
            return 1;
    }
    if (std::rename(tmp.c_str(), output.c_str()) != 0)
        return 1;
    return 0;
}
