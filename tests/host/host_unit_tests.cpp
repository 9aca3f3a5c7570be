// Tables for the host's pure rules: refresh-token validity, allow-lists, deployment files, the
// content policy, deep-link acceptance, desktop-entry quoting and the embedded asset table.
#include "host/src/allow_list.h"
#include "host/src/content_policy.h"
#include "host/src/deep_links.h"
#include "host/src/deployment.h"
#include "host/src/embedded_assets.h"
#include "host/src/scheme_registration.h"
#include "host/src/session_store.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

using namespace norvak::host;

// Each case pairs a raw input with what validRefreshToken must return, or nullopt when the token
// is refused. Leading and trailing whitespace is trimmed first, including Unicode spaces such as
// U+3000 and U+00A0. A control character left inside the token (newline, NUL, DEL or U+0085)
// refuses the whole token rather than being stripped.
TEST(RefreshTokenValidity, Table)
{
    // max is 4096 one-byte characters, the longest token accepted, and tooLong is one byte over.
    // The case that pads max with spaces still passes, so the length is measured after trimming.
    const QString max = QString(4096, u'a');
    const QString tooLong = QString(4097, u'a');
    // 2048 two-byte characters are 4096 bytes; one more is too many even though it is 2049 characters.
    const QString maxTwoByte = QString(2048, QChar(0x00E7));
    const QString overTwoByte = QString(2049, QChar(0x00E7));
    // An expected value of nullopt means validRefreshToken must refuse the input; any other value
    // is the exact trimmed token it must return.
    struct Case {
        QString input;
        std::optional<QString> expected;
    } cases[] = {
        {QStringLiteral("abc.def"), QStringLiteral("abc.def")},
        {QStringLiteral("  abc  "), QStringLiteral("abc")},
        {QStringLiteral("\t\nabc\r\n"), QStringLiteral("abc")},
        {QString(QChar(0x3000)) + QStringLiteral("abc") + QChar(0x00A0), QStringLiteral("abc")},
        {QString(), std::nullopt},
        {QStringLiteral("    "), std::nullopt},
        {QStringLiteral("ab\ncd"), std::nullopt},
        {QStringLiteral("ab") + QChar(0x0000) + QStringLiteral("cd"), std::nullopt},
        {QStringLiteral("ab") + QChar(0x007F) + QStringLiteral("cd"), std::nullopt},
        {QStringLiteral("ab") + QChar(0x0085) + QStringLiteral("cd"), std::nullopt},
        {max, max},
        {QStringLiteral("  ") + max + QStringLiteral("  "), max},
        {tooLong, std::nullopt},
        {maxTwoByte, maxTwoByte},
        {overTwoByte, std::nullopt},
    };
    // The failure message prints only the first 20 characters and the size, because the long cases
    // are thousands of characters.
    for (const Case &c : cases)
        EXPECT_EQ(validRefreshToken(c.input), c.expected) << c.input.left(20).toStdString() << " size " << c.input.size();
}

// Both lists are built from the same settings. The native list admits the whole API host but only
// the release-manifest path on the public site, while the browser list admits any path there.
// Matching works on the parsed scheme, host (case-insensitive) and port, and https with an
// explicit 443 equals no port. A longer host, userinfo before '@' and the server URL placed inside
// a path all fail. A dot segment ("x/..") is resolved before the path is compared.
TEST(AllowList, MatchesByComponentsNotPrefix)
{
    DeploymentSettings settings = compiledDeployment();
    // Even with three trailing slashes, the bare origin case must still match, so the slashes must
    // not become part of a required path.
    settings.serverUrl = QStringLiteral("https://api.example.test///");
    settings.publicSiteUrl = QStringLiteral("https://www.example.test");
    const UrlAllowList native = nativeRequestAllowList(settings);
    const UrlAllowList browser = browserAllowList(settings);
    struct Case {
        const char *url;
        bool native;
        bool browser;
    } cases[] = {
        {"https://api.example.test/api/auth/login", true, true},
        {"https://api.example.test", true, true},
        {"https://API.example.test/api/x?y=1#z", true, true},
        {"https://api.example.test:443/api", true, true},
        {"https://api.example.test:8443/api", false, false},
        {"http://api.example.test/api", false, false},
        {"https://api.example.test.evil.test/api", false, false},
        {"https://api.example.test@evil.test/api", false, false},
        {"https://evil.test/https://api.example.test/", false, false},
        {"https://www.example.test/downloads/norvak-applications-release.json", true, true},
        {"https://www.example.test/downloads/norvak-applications-release.json?t=1", true, true},
        {"https://www.example.test/downloads/other.json", false, true},
        {"https://www.example.test/downloads/x/../norvak-applications-release.json", true, true},
        {"https://www.example.test/downloads/norvak-applications-release.json/x", false, true},
        {"https://www.example.test/", false, true},
        {"mailto:ofis@example.test", false, false},
        {"not a url", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(native.allows(QString::fromUtf8(c.url)), c.native) << c.url;
        EXPECT_EQ(browser.allows(QString::fromUtf8(c.url)), c.browser) << c.url;
    }
}

TEST(AllowList, GlobStars)
{
    EXPECT_TRUE(pathMatchesGlob(QStringLiteral("/a/*/c"), QStringLiteral("/a/b/c")));
    EXPECT_FALSE(pathMatchesGlob(QStringLiteral("/a/*/c"), QStringLiteral("/a/b/x/c")));
    EXPECT_TRUE(pathMatchesGlob(QStringLiteral("/a/**"), QStringLiteral("/a/b/x/c")));
    EXPECT_TRUE(pathMatchesGlob(QStringLiteral("/**"), QStringLiteral("/")));
    EXPECT_FALSE(pathMatchesGlob(QStringLiteral("/a"), QStringLiteral("/ab")));
}

TEST(AllowList, AutoServerUrlUsesPortSetting)
{
    DeploymentSettings settings = compiledDeployment();
    settings.serverUrl = QStringLiteral("  AUTO ");
    EXPECT_EQ(resolvedServerOrigin(settings), QStringLiteral("http://localhost:3000"));
    settings.apiPort = 3100;
    EXPECT_EQ(resolvedServerOrigin(settings), QStringLiteral("http://localhost:3100"));
    settings.apiPort = 70000;
    EXPECT_EQ(resolvedServerOrigin(settings), QStringLiteral("http://localhost:3000"));
    // "same-origin" resolves to an empty origin. With no API origin, the native list must not
    // admit the fixed https API address either.
    settings.serverUrl = QStringLiteral("same-origin");
    EXPECT_TRUE(resolvedServerOrigin(settings).isEmpty());
    EXPECT_FALSE(nativeRequestAllowList(settings).allows(QStringLiteral("https://api.norvak.com.tr/api")));
}

// parseDeployment takes the file bytes and the file's directory. A relative caCertificateFile is
// resolved against that directory, so "ca.pem" with "/etc/norvak" becomes "/etc/norvak/ca.pem".
// Mode "demo" does not count as development. When metaOrigins is absent, a default list of two
// origins is filled in.
TEST(Deployment, ParsesFilesAndRejectsMalformedOnes)
{
    const QByteArray good = R"({"serverUrl":"https://127.0.0.1:8443","apiPrefix":"/api",
        "wsUrl":"wss://127.0.0.1:8443/ws","publicSiteUrl":"https://127.0.0.1:8444","mockApiEnabled":false,
        "mode":"demo","caCertificateFile":"ca.pem"})";
    const DeploymentParseResult ok = parseDeployment(good, QStringLiteral("/etc/norvak"));
    ASSERT_TRUE(ok.settings) << ok.error.toStdString();
    EXPECT_EQ(ok.settings->serverUrl, QStringLiteral("https://127.0.0.1:8443"));
    EXPECT_EQ(ok.settings->mode, QStringLiteral("demo"));
    EXPECT_EQ(ok.settings->caCertificateFile, QStringLiteral("/etc/norvak/ca.pem"));
    EXPECT_FALSE(ok.settings->isDevelopment());
    EXPECT_EQ(ok.settings->metaOrigins, (QStringList{"https://www.facebook.com", "https://web.facebook.com"}));
    // The replace splices metaSdkUrl and metaOrigins in right after the mode entry. The {locale}
    // placeholder must be kept verbatim, and the given origins replace the default list.
    const DeploymentParseResult meta = parseDeployment(
        QByteArray(good).replace("\"mode\":\"demo\"", "\"mode\":\"demo\",\"metaSdkUrl\":\"https://127.0.0.1:8445/{locale}/sdk.js\","
                                                  "\"metaOrigins\":[\"https://127.0.0.1:8445\"]"),
        QStringLiteral("/etc/norvak"));
    ASSERT_TRUE(meta.settings) << meta.error.toStdString();
    EXPECT_EQ(meta.settings->metaSdkUrl, QStringLiteral("https://127.0.0.1:8445/{locale}/sdk.js"));
    EXPECT_EQ(meta.settings->metaOrigins, QStringList{"https://127.0.0.1:8445"});

    // Each text must yield no settings. In order, the cases are: empty, truncated JSON, a
    // top-level array, mode missing, serverUrl as a number, mockApiEnabled as a string, and an
    // unknown key differing only in case. Then come a publicSiteUrl that is not a URL, a
    // metaSdkUrl over http, an origin with a path, and an empty origin list.
    const char *bad[] = {
        "",
        "{",
        "[]",
        R"({"serverUrl":"https://a","apiPrefix":"/api","wsUrl":"wss://a/ws","publicSiteUrl":"https://b"})",
        R"({"serverUrl":1,"apiPrefix":"/api","wsUrl":"wss://a/ws","publicSiteUrl":"https://b","mode":"x"})",
        R"({"serverUrl":"https://a","apiPrefix":"/api","wsUrl":"wss://a/ws","publicSiteUrl":"https://b","mode":"x","mockApiEnabled":"no"})",
        R"({"serverUrl":"https://a","apiPrefix":"/api","wsUrl":"wss://a/ws","publicSiteUrl":"https://b","mode":"x","serverURL":"https://c"})",
        R"({"serverUrl":"https://a","apiPrefix":"/api","wsUrl":"wss://a/ws","publicSiteUrl":"not a site","mode":"x"})",
        // Meta's sign-up only over https, and origins without a path
        R"({"serverUrl":"https://a","apiPrefix":"/api","wsUrl":"wss://a/ws","publicSiteUrl":"https://b","mode":"x","metaSdkUrl":"http://m/sdk.js"})",
        R"({"serverUrl":"https://a","apiPrefix":"/api","wsUrl":"wss://a/ws","publicSiteUrl":"https://b","mode":"x","metaOrigins":["https://m/x"]})",
        R"({"serverUrl":"https://a","apiPrefix":"/api","wsUrl":"wss://a/ws","publicSiteUrl":"https://b","mode":"x","metaOrigins":[]})",
    };
    for (const char *text : bad)
        EXPECT_FALSE(parseDeployment(QByteArray(text), QStringLiteral("/")).settings) << text;

    // A file that cannot be read yields no settings rather than a failure of the caller.
    EXPECT_FALSE(loadDeploymentFile(QStringLiteral("/nonexistent/deployment.json")).settings);
}

// The production policy allows scripts only from 'self', no objects, forms to 'self' or any https
// target, and never names localhost. The development policy adds loopback http and ws origins on
// ports 1420, 3000 and 4000, but no ws origin for port 3000.
TEST(ContentPolicy, DirectivesAndInjection)
{
    const QString production = contentSecurityPolicy(false);
    EXPECT_TRUE(production.contains(QStringLiteral("script-src 'self';")));
    EXPECT_TRUE(production.contains(QStringLiteral("object-src 'none'")));
    EXPECT_TRUE(production.contains(QStringLiteral("form-action 'self' https:")));
    EXPECT_FALSE(production.contains(QStringLiteral("localhost")));
    const QString development = contentSecurityPolicy(true);
    for (const char *origin : {"http://localhost:1420", "http://127.0.0.1:3000", "http://localhost:4000",
                               "ws://127.0.0.1:1420", "ws://localhost:4000"})
        EXPECT_TRUE(development.contains(QLatin1String(origin))) << origin;
    EXPECT_FALSE(development.contains(QStringLiteral("ws://localhost:3000")));

    // The head tag is found regardless of case and even when it has attributes. The meta element
    // goes right after the tag's closing '>', so it comes before title, and its content attribute
    // carries the policy text unchanged.
    const QByteArray page = injectContentPolicy("<!doctype html><html><HEAD lang=\"tr\"><title>x</title></head></html>",
                                                QStringLiteral("script-src 'self'"));
    EXPECT_EQ(page, QByteArray("<!doctype html><html><HEAD lang=\"tr\"><meta http-equiv=\"Content-Security-Policy\" "
                               "content=\"script-src 'self'\"><title>x</title></head></html>"));
    // With no head element, one is created right after the opening html tag to hold the meta
    // element.
    const QByteArray headless = injectContentPolicy("<html><body>x</body></html>", QStringLiteral("a"));
    EXPECT_TRUE(headless.startsWith("<html><head><meta http-equiv=\"Content-Security-Policy\""));
}

// A URL is returned only when exactly one argument has a listed scheme. The scheme is compared
// without regard to case, but the argument is returned verbatim. Other arguments such as
// "--deployment /d.json" are ignored. Two matching URLs, a bare scheme name without "://" and an
// empty list all give an empty result.
TEST(DeepLinks, AcceptsExactlyOneUrlOfOurScheme)
{
    const QStringList schemes{QStringLiteral("norvak")};
    struct Case {
        QStringList args;
        QString expected;
    } cases[] = {
        {{QStringLiteral("norvak://auth/callback?code=abc")}, QStringLiteral("norvak://auth/callback?code=abc")},
        {{QStringLiteral("NORVAK://auth/callback?code=abc")}, QStringLiteral("NORVAK://auth/callback?code=abc")},
        {{QStringLiteral("--deployment"), QStringLiteral("/d.json"), QStringLiteral("norvak://auth/callback?code=1")},
         QStringLiteral("norvak://auth/callback?code=1")},
        {{QStringLiteral("norvak://auth/callback?code=1"), QStringLiteral("norvak://auth/callback?code=2")}, {}},
        {{QStringLiteral("https://example.test/")}, {}},
        {{QStringLiteral("norvak")}, {}},
        {{}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(acceptedDeepLink(c.args, schemes), c.expected) << c.args.join(u' ').toStdString();

    // handleSecondStart receives the whole argument list, including the program path. Subscribers
    // hear only accepted links, so the ftp start reaches nobody, and current() keeps the delivered
    // link. After the function returned by subscribe is called, later links no longer reach the
    // callback, so received stays at one entry.
    DeepLinks links(schemes);
    QStringList received;
    auto unsubscribe = links.subscribe([&](const QStringList &urls) { received += urls; });
    links.handleSecondStart({QStringLiteral("/usr/bin/norvak"), QStringLiteral("norvak://auth/callback?code=x")});
    links.handleSecondStart({QStringLiteral("/usr/bin/norvak"), QStringLiteral("ftp://x/")});
    EXPECT_EQ(received, QStringList{QStringLiteral("norvak://auth/callback?code=x")});
    EXPECT_EQ(links.current(), QStringList{QStringLiteral("norvak://auth/callback?code=x")});
    unsubscribe();
    links.handleSecondStart({QStringLiteral("/usr/bin/norvak"), QStringLiteral("norvak://auth/callback?code=y")});
    EXPECT_EQ(received.size(), 1);
}

// A plain path stays unquoted, and a space causes the whole path to be wrapped in double quotes.
// Inside the quotes, $ and " are escaped with a backslash. A % is doubled even when no quoting is
// needed, because a desktop entry's Exec line reads % as the start of a field code.
TEST(SchemeRegistration, DesktopEntryQuoting)
{
    EXPECT_EQ(desktopExecQuote(QStringLiteral("/usr/bin/norvak")), QStringLiteral("/usr/bin/norvak"));
    EXPECT_EQ(desktopExecQuote(QStringLiteral("/opt/My Apps/norvak")), QStringLiteral("\"/opt/My Apps/norvak\""));
    EXPECT_EQ(desktopExecQuote(QStringLiteral("/a/$HOME\"x")), QStringLiteral("\"/a/\\$HOME\\\"x\""));
    EXPECT_EQ(desktopExecQuote(QStringLiteral("/a/100%")), QStringLiteral("/a/100%%"));
}

// Each table entry holds a path, the Brotli-compressed bytes, their length and the expected
// decompressed length. find decompresses on lookup. It refuses unknown paths and paths containing
// "..". It also refuses entries whose data does not decompress, like the two bytes "xx" claiming
// 10 bytes.
TEST(EmbeddedAssets, DecompressesKnownPathsOnly)
{
    const std::string text = "<html><head></head><body>merhaba</body></html>";
    // BrotliEncoderMaxCompressedSize gives the worst-case output size. packedSize goes in as that
    // capacity and comes back as the real compressed length, which the table entry then uses.
    std::string packed(BrotliEncoderMaxCompressedSize(text.size()), '\0');
    size_t packedSize = packed.size();
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const uint8_t *>(text.data()), &packedSize,
                                      reinterpret_cast<uint8_t *>(packed.data())));
    const EmbeddedAsset table[] = {
        {"/index.html", reinterpret_cast<const unsigned char *>(packed.data()), packedSize, text.size()},
        {"/broken.js", reinterpret_cast<const unsigned char *>("xx"), 2, 10},
    };
    AssetStore store(table);
    const std::optional<Asset> page = store.find(QStringLiteral("/index.html"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->bytes.toStdString(), text);
    EXPECT_EQ(page->mimeType, QByteArray("text/html; charset=utf-8"));
    EXPECT_FALSE(store.find(QStringLiteral("/missing.html")));
    EXPECT_FALSE(store.find(QStringLiteral("/../etc/passwd")));
    EXPECT_FALSE(store.find(QStringLiteral("/broken.js"))) << "a damaged entry is not served";

    // The extension is matched regardless of case, and text types carry a UTF-8 charset. A dot in
    // a directory name is not an extension, so "/dir.v2/file" is served as octet-stream.
    EXPECT_EQ(mimeTypeForPath(QStringLiteral("/a/b.CSS")), QByteArray("text/css; charset=utf-8"));
    EXPECT_EQ(mimeTypeForPath(QStringLiteral("/downloads/x.zip")), QByteArray("application/zip"));
    EXPECT_EQ(mimeTypeForPath(QStringLiteral("/dir.v2/file")), QByteArray("application/octet-stream"));

    // Everything under resources/ is in the built-in table.
    AssetStore builtIn(builtInAssets());
    EXPECT_TRUE(builtIn.contains(QStringLiteral("/index.html")));
    EXPECT_TRUE(builtIn.contains(QStringLiteral("/runtime.js")));
}
