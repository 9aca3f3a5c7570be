#pragma once
// The one way the application talks to the service's REST interface. It adds the bearer token,
// the active office and the language; renews an expired token once for any number of requests
// that were refused with 401 at the same time; retries a read once after a transient failure;
// and turns every failure into an ApiError with a Turkish message.
#include "app/core/api/api_error.h"
#include "app/core/settings/endpoints.h"
#include "app/core/timers.h"
#include "host/src/abort_controller.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUrlQuery>

#include <functional>

class QNetworkAccessManager;

namespace norvak::core {

class ActiveOffice;
class EventBus;
class Localization;
class Session;

using RequestHeaders = QList<QPair<QByteArray, QByteArray>>;

inline constexpr int kDefaultRequestTimeoutMs = 15000;

struct RequestOptions {
    QUrlQuery query;
    RequestHeaders headers;
    int timeoutMs = kDefaultRequestTimeoutMs;
    QPointer<host::AbortController> abort;
};

// One part of a multipart upload: a text value, or a file that is read from disk while the request
// is sent (its bytes are never held in memory as a whole, and never pass through the page).
struct UploadPart {
    QString name;
    QString value;       // text parts
    QString filePath;    // file parts: the local path
    QString fileName;    // the name the service sees; the file's own name when empty
    QString contentType; // file parts; "application/octet-stream" when empty
    bool isFile() const { return !filePath.isEmpty(); }
    static UploadPart text(QString name, QString value);
    static UploadPart file(QString name, QString path, QString contentType = {});
};
// Bytes sent so far and the body's total size, as the transfer reports them.
using UploadProgress = std::function<void(qint64 sent, qint64 total)>;

// The wait before the one transient retry: "retry-after" seconds or date, at most 2000 ms; 250 ms
// without a usable header.
int transientRetryDelayMs(const QByteArray &retryAfter, qint64 nowMs);

class ApiClient : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        Endpoints endpoints;
        QNetworkAccessManager *network = nullptr; // carries the service's cookies
        Session *session = nullptr;
        ActiveOffice *office = nullptr;
        Localization *texts = nullptr;
        Timers *timers = nullptr;
        EventBus *bus = nullptr;
    };
    explicit ApiClient(Dependencies deps, QObject *parent = nullptr);

    // Each returns the answer's body (the envelope) or throws ApiError.
    QCoro::Task<QJsonObject> apiGet(QString path, RequestOptions options = {});
    QCoro::Task<QJsonObject> apiPost(QString path, QJsonValue body, RequestOptions options = {});
    QCoro::Task<QJsonObject> apiPut(QString path, QJsonValue body, RequestOptions options = {});
    QCoro::Task<QJsonObject> apiPatch(QString path, QJsonValue body, RequestOptions options = {});
    QCoro::Task<QJsonObject> apiDelete(QString path, RequestOptions options = {});
    // A multipart POST. The body is built anew for every attempt (the resend after a renewed
    // session reads the files again from their start); an upload is never sent twice on its own
    // after a failure, because the service may already have stored it.
    QCoro::Task<QJsonObject> apiUpload(QString path, QList<UploadPart> parts, RequestOptions options = {},
                                       UploadProgress onProgress = {});
    // The raw bytes of a download.
    QCoro::Task<QByteArray> apiDownload(QString path, RequestOptions options = {});

    // The Turkish message of a failure, with the operation's own fallback.
    QString messageForError(const std::exception &error, const QString &fallback) const;

    Session &session() const { return *m_deps.session; }
    Localization &texts() const { return *m_deps.texts; }
    EventBus &bus() const { return *m_deps.bus; }
    const Endpoints &endpoints() const { return m_deps.endpoints; }

signals:
    // A read failed transiently and will be sent once more after delayMs.
    void retryScheduled(int delayMs);

private:
    struct RawResponse {
        int status = 0;
        RequestHeaders headers;
        QByteArray body;
    };
    struct Body {
        std::optional<QByteArray> bytes;
        std::optional<QList<UploadPart>> parts; // multipart
        UploadProgress progress;
    };
    QCoro::Task<RawResponse> request(QByteArray method, QString path, Body body, RequestOptions options);
    QCoro::Task<RawResponse> sendOnce(const QByteArray &method, const QUrl &url, const RequestHeaders &headers,
                                      const Body &body, const RequestOptions &options);
    QCoro::Task<QJsonObject> jsonRequest(QByteArray method, QString path, std::optional<QJsonValue> body, RequestOptions options);
    void showSessionExpiredNotice(const std::optional<QString> &token);
    ApiError withUserMessage(ApiError error) const;

    Dependencies m_deps;
    QString m_lastExpiredNoticeToken;
};

} // namespace norvak::core
