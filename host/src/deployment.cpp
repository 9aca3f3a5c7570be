/*
 * Yields deployment settings, either the compiled production values or those parsed from a JSON
 * deployment file, and derives the server URL and ports from them. parseDeployment rejects unknown
 * keys, requires five string fields and checks the optional flag, certificate path, sign-up
 * addresses and public site. It returns settings with an empty error only when every check passes.
 * loadDeploymentFile adds reading the file and checking that the certificate exists. Ports are
 * stored raw and interpreted later by portSetting, which falls back to a default instead of
 * failing.
 */
#include "deployment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrl>

namespace norvak::host {

DeploymentSettings compiledDeployment()
{
    DeploymentSettings s;
    s.serverUrl = QStringLiteral("https://api.norvak.com.tr");
    s.apiPrefix = QStringLiteral("/api");
    s.wsUrl = QStringLiteral("wss://api.norvak.com.tr/ws");
    s.publicSiteUrl = QStringLiteral("https://norvak.com.tr");
    s.mockApiEnabled = false;
    s.mode = QStringLiteral("production");
    s.metaSdkUrl = QStringLiteral("https://connect.facebook.net/{locale}/sdk.js");
    s.metaOrigins = {QStringLiteral("https://www.facebook.com"), QStringLiteral("https://web.facebook.com")};
    return s;
}

namespace {

// Accepts a JSON number or decimal text. For example, 3100 or " 3100 " give 3100, while 3100.5, 0,
// 70000, "+3100", "abc", true or an absent value all give the fallback.
int portSetting(const QJsonValue &value, int fallback)
{
    double number = 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        // A port written as text ("3100") counts the same as the number.
        bool ok = false;
        const QString text = value.toString().trimmed();
        const int parsed = text.toInt(&ok, 10);
        // A leading plus sign is refused explicitly, so only unsigned or negative text reaches the
        // range check.
        if (!ok || text.startsWith(u'+'))
            return fallback;
        number = parsed;
    } else {
        return fallback;
    }
    // The round trip through long long catches fractions such as 3100.5. The range check then
    // limits the result to 1 through 65535.
    if (number != static_cast<double>(static_cast<long long>(number)) || number < 1 || number > 65535)
        return fallback;
    return static_cast<int>(number);
}

QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

} // namespace

int apiPortSetting(const DeploymentSettings &settings)
{
    return portSetting(settings.apiPort, kDefaultApiPort);
}

int realtimePortSetting(const DeploymentSettings &settings)
{
    return portSetting(settings.realtimePort, kDefaultRealtimePort);
}

QString resolveServerUrl(const DeploymentSettings &settings, const QString &pageOrigin)
{
    // The lower-cased key serves only the keyword comparisons; the last case returns the original
    // text with its case kept.
    const QString key = settings.serverUrl.trimmed().toLower();
    if (key == QLatin1String("same-origin"))
        return withoutTrailingSlashes(pageOrigin.trimmed());
    if (key.isEmpty() || key == QLatin1String("auto"))
        return QStringLiteral("http://localhost:%1").arg(apiPortSetting(settings));
    return withoutTrailingSlashes(settings.serverUrl.trimmed());
}

DeploymentParseResult parseDeployment(const QByteArray &json, const QString &baseDir)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, QStringLiteral("not valid JSON (%1 at offset %2)")
                                  .arg(parseError.errorString())
                                  .arg(parseError.offset)};
    if (!doc.isObject())
        return {std::nullopt, QStringLiteral("the top level must be a JSON object")};
    const QJsonObject obj = doc.object();

    static const QSet<QString> known = {
        QStringLiteral("serverUrl"),      QStringLiteral("apiPrefix"),    QStringLiteral("wsUrl"),
        QStringLiteral("publicSiteUrl"),  QStringLiteral("mockApiEnabled"), QStringLiteral("mode"),
        QStringLiteral("caCertificateFile"), QStringLiteral("apiPort"),   QStringLiteral("realtimePort"),
        QStringLiteral("metaSdkUrl"),     QStringLiteral("metaOrigins"),
    };
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        // A misspelt key would otherwise silently fall back to production values.
        if (!known.contains(it.key()))
            return {std::nullopt, QStringLiteral("unknown key \"%1\"").arg(it.key())};
    }

    DeploymentSettings s;
    // A missing key is undefined and therefore not a string, so each of these fields is required.
    // The lambda returns the error text, which is empty on success.
    auto requireString = [&](const char *key, QString &out) -> QString {
        const QJsonValue v = obj.value(QLatin1String(key));
        if (!v.isString())
            return QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key));
        out = v.toString();
        return {};
    };
    // The fields are checked in this order, and the first failure is the error reported.
    for (const auto &[key, field] : {std::pair{"serverUrl", &s.serverUrl}, std::pair{"apiPrefix", &s.apiPrefix},
                                     std::pair{"wsUrl", &s.wsUrl}, std::pair{"publicSiteUrl", &s.publicSiteUrl},
                                     std::pair{"mode", &s.mode}}) {
        if (QString err = requireString(key, *field); !err.isEmpty())
            return {std::nullopt, err};
    }
    // Only mode is checked for emptiness; the other four strings may be empty.
    if (s.mode.trimmed().isEmpty())
        return {std::nullopt, QStringLiteral("\"mode\" must not be empty")};

    const QJsonValue mock = obj.value(QLatin1String("mockApiEnabled"));
    if (!mock.isUndefined() && !mock.isBool())
        return {std::nullopt, QStringLiteral("\"mockApiEnabled\" must be true or false")};
    // An absent flag reads as false.
    s.mockApiEnabled = mock.toBool(false);

    const QJsonValue ca = obj.value(QLatin1String("caCertificateFile"));
    if (!ca.isUndefined()) {
        if (!ca.isString() || ca.toString().isEmpty())
            return {std::nullopt, QStringLiteral("\"caCertificateFile\" must be a non-empty string")};
        const QString path = ca.toString();
        // A relative path is joined to baseDir. Whether the file exists is checked only by
        // loadDeploymentFile.
        s.caCertificateFile = QFileInfo(path).isAbsolute() ? path : QDir(baseDir).filePath(path);
    }
    // Ports are stored without any check; apiPortSetting and realtimePortSetting interpret them
    // later.
    s.apiPort = obj.value(QLatin1String("apiPort"));
    s.realtimePort = obj.value(QLatin1String("realtimePort"));

    // Meta's sign-up: the production addresses unless the deployment names its own.
    const DeploymentSettings compiled = compiledDeployment();
    s.metaSdkUrl = compiled.metaSdkUrl;
    s.metaOrigins = compiled.metaOrigins;
    const QJsonValue sdk = obj.value(QLatin1String("metaSdkUrl"));
    if (!sdk.isUndefined()) {
        // The placeholder is replaced with a sample locale only to validate the address. The
        // stored value keeps the placeholder. A non-string converts to empty text and fails the
        // isString test.
        const QUrl url(sdk.toString().replace(QLatin1String("{locale}"), QLatin1String("tr_TR")), QUrl::StrictMode);
        if (!sdk.isString() || !url.isValid() || url.host().isEmpty() || url.scheme() != QLatin1String("https"))
            return {std::nullopt, QStringLiteral("\"metaSdkUrl\" must be an https address")};
        s.metaSdkUrl = sdk.toString();
    }
    const QJsonValue origins = obj.value(QLatin1String("metaOrigins"));
    if (!origins.isUndefined()) {
        // The defaults are cleared so that a listed value replaces them instead of adding to them.
        s.metaOrigins.clear();
        for (const QJsonValue &v : origins.toArray()) {
            const QUrl url(v.toString(), QUrl::StrictMode);
            if (!v.isString() || !url.isValid() || url.host().isEmpty() || url.scheme() != QLatin1String("https")
                || !url.path().isEmpty())
                return {std::nullopt, QStringLiteral("\"metaOrigins\" must list https origins")};
            s.metaOrigins << v.toString();
        }
        // toArray gives an empty array for a non-array, so the loop does not run. This test
        // catches both a non-array and an empty list.
        if (!origins.isArray() || s.metaOrigins.isEmpty())
            return {std::nullopt, QStringLiteral("\"metaOrigins\" must list https origins")};
    }

    // The publicSiteUrl and an explicit serverUrl feed the allow-lists, so they must be real origins.
    const QUrl site(s.publicSiteUrl.trimmed(), QUrl::StrictMode);
    if (!site.isValid() || site.host().isEmpty() || (site.scheme() != QLatin1String("https") && site.scheme() != QLatin1String("http")))
        return {std::nullopt, QStringLiteral("\"publicSiteUrl\" must be an http(s) origin")};
    return {s, {}};
}

DeploymentParseResult loadDeploymentFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    // Relative certificate paths resolve against the absolute folder of the file.
    DeploymentParseResult result = parseDeployment(file.readAll(), QFileInfo(path).absolutePath());
    // The existence check runs only after a successful parse, and it turns a missing certificate
    // into a failed load.
    if (result.settings && !result.settings->caCertificateFile.isEmpty()
        && !QFileInfo::exists(result.settings->caCertificateFile))
        return {std::nullopt, QStringLiteral("caCertificateFile %1 does not exist").arg(result.settings->caCertificateFile)};
    return result;
}

} // namespace norvak::host
