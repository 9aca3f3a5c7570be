#pragma once
// The native HTTPS facility: requests the application layer makes outside the page (sign-in,
// renewal, logout, the release descriptor). Only addresses on the native allow-list are reached;
// anything else is refused before a byte leaves the machine.
#include "abort_controller.h"
#include "allow_list.h"

#include <QCoroTask>
#include <QNetworkCookieJar>
#include <QPointer>

class QNetworkAccessManager;
class QNetworkReply;

namespace norvak::host {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct NativeRequest {
    QByteArray method = "GET";
    QUrl url;
    HeaderList headers;
    QByteArray body;
    int timeoutMs = 30000;
};

struct NativeResponse {
    int status = 0;
    HeaderList headers;
    QByteArray body;
    // Empty on a completed exchange (whatever the status); otherwise why no answer came.
    QString error;
    bool refused = false;  // outside the allow-list: nothing was sent
    bool cancelled = false;
    bool timedOut = false;
    QByteArray header(const QByteArray &name) const;
};

// Cookies of the native facility, kept across starts in one file readable only by the user.
class PersistentCookieJar : public QNetworkCookieJar {
    Q_OBJECT
public:
    explicit PersistentCookieJar(QString filePath, QObject *parent = nullptr);
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookies, const QUrl &url) override;
    bool deleteCookie(const QNetworkCookie &cookie) override;
    QString filePath() const { return m_path; }

private:
    void load();
    void save();
    QString m_path;
};

// One streamed exchange: headers first, then body chunks, then finished.
class NativeReply : public QObject {
    Q_OBJECT
public:
    NativeReply(QNetworkReply *reply, int timeoutMs, QObject *parent);
    void cancel();     // abandon the whole exchange
    void cancelBody(); // keep the status and headers, stop reading the body
    int status() const { return m_status; }
    const HeaderList &headers() const { return m_headers; }
    bool isFinished() const { return m_finished; }
    const QString &error() const { return m_error; }
    bool wasCancelled() const { return m_cancelled; }
    bool timedOut() const { return m_timedOut; }

signals:
    void headersReceived();
    void dataReceived(const QByteArray &chunk);
    void finished();

private:
    void emitHeadersOnce();
    void finish(const QString &error);
    QPointer<QNetworkReply> m_reply;
    int m_status = 0;
    HeaderList m_headers;
    bool m_headersSent = false;
    bool m_finished = false;
    bool m_cancelled = false;
    bool m_timedOut = false;
    QString m_error;
};

class NativeHttp : public QObject {
    Q_OBJECT
public:
    NativeHttp(UrlAllowList allowList, QString cookieFile, QObject *parent = nullptr);

    // Starts a streamed exchange; nullptr (and *refusal set) when the URL is not allowed.
    NativeReply *start(const NativeRequest &request, QString *refusal = nullptr);
    // Whole exchange with the body collected; abort cancels it.
    QCoro::Task<NativeResponse> fetch(NativeRequest request, QPointer<AbortController> abort = {});

    const UrlAllowList &allowList() const { return m_allowList; }
    QNetworkAccessManager *network() const { return m_network; }

private:
    UrlAllowList m_allowList;
    QNetworkAccessManager *m_network;
};

} // namespace norvak::host
