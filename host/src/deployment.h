#pragma once
// Deployment settings: which service, realtime endpoint and public site this build talks to.
// Compiled in for production; a local deployment (demo, tests) replaces them with --deployment FILE.
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>

namespace norvak::host {

struct DeploymentSettings {
    QString serverUrl;
    QString apiPrefix;
    QString wsUrl;
    QString publicSiteUrl;
    bool mockApiEnabled = false;
    QString mode;
    // Extra CA certificate to trust besides the system store (local deployments only).
    QString caCertificateFile;
    // Optional ports, used only when the server or realtime URL is "auto"; kept raw because an
    // out-of-range value falls back to the default rather than failing the start.
    QJsonValue apiPort;
    QJsonValue realtimePort;
    // Meta's sign-up for WhatsApp Business: the SDK address ("{locale}" stands for the SDK locale)
    // and the origins its window messages may come from.
    QString metaSdkUrl;
    QStringList metaOrigins;

    bool isDevelopment() const { return mode == QLatin1String("development"); }
};

DeploymentSettings compiledDeployment();

// Port settings of the "auto" case: an integer from 1 to 65535 counts, anything else gives the
// default (3000 for the API, 4000 for the realtime endpoint).
inline constexpr int kDefaultApiPort = 3000;
inline constexpr int kDefaultRealtimePort = 4000;
int apiPortSetting(const DeploymentSettings &settings);
int realtimePortSetting(const DeploymentSettings &settings);

// The server URL every REST call starts from. "same-origin" (any case, spaces around) is the page's
// own origin (empty when the page has none, so REST paths stay relative); empty or "auto" is the
// local development API on localhost; anything else is the value trimmed, without trailing slashes.
// The one implementation of this rule: the allow-lists and the application layer both use it.
QString resolveServerUrl(const DeploymentSettings &settings, const QString &pageOrigin);

struct DeploymentParseResult {
    std::optional<DeploymentSettings> settings;
    QString error; // English, for the error output at start-up
};

// Parses the JSON text of a deployment file. Relative caCertificateFile paths are taken relative
// to baseDir (the folder of the file).
DeploymentParseResult parseDeployment(const QByteArray &json, const QString &baseDir);
DeploymentParseResult loadDeploymentFile(const QString &path);

} // namespace norvak::host
