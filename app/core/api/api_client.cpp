/*
 * Sends JSON, download and multipart upload requests to the API base address. Every public method
 * ends up in request(), which builds the URL and each attempt's headers (bearer token off public
 * paths, active office, language, Accept), then calls sendOnce() for one network exchange. On a
 * private path, a 401 triggers one session renewal and one retry. An idempotent method without
 * upload parts gets one retry after a transient failure. Every other failure is thrown as an
 * ApiError with a user message. A session revision stamp ties each attempt to the session it began
 * with.
 */
#include "api_client.h"

#include "app/core/api/envelope.h"
#include "app/core/api/public_paths.h"
#include "app/core/async/wait.h"
#include "app/core/i18n/localization.h"
#include "app/core/notices.h"
#include "app/core/offices/active_office.h"
#include "app/core/session/session.h"
#include "app/core/store/event_bus.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <cmath>

namespace norvak::core {

// At the info level, the debug lines about renewals and retries stay hidden unless the category is
// enabled.
Q_LOGGING_CATEGORY(lcApi, "norvak.api", QtInfoMsg)

namespace {

// Header names are compared case-insensitively, so a caller's "authorization" blocks a second
// "Authorization".
bool hasHeader(const RequestHeaders &headers, const QByteArray &name)
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

void removeHeader(RequestHeaders &headers, const QByteArray &name)
{
    headers.removeIf([&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// Every existing spelling of the name is removed, so exactly one entry remains.
void setHeader(RequestHeaders &headers, const QByteArray &name, const QByteArray &value)
{
    removeHeader(headers, name);
    headers.append({name, value});
}

bool isIdempotentMethod(const QByteArray &method)
{
    // An empty method counts as GET.
    const QByteArray m = method.isEmpty() ? QByteArray("GET") : method.toUpper();
    return m == "GET" || m == "HEAD" || m == "OPTIONS";
}

bool isTransientStatus(int status)
{
    // Only these statuses qualify for the single retry in request().
    return status == 408 || status == 425 || status == 429 || status == 502 || status == 503 || status == 504;
}

QJsonValue parseJson(const QByteArray &bytes)
{
    // A blank body and a parse error both give a null value. A later toObject() then yields an
    // empty object.
    if (bytes.trimmed().isEmpty())
        return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return {};
    // An array is kept as an array, but the callers' toObject() turns it into an empty object.
    return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
}

// A quoted value of a Content-Disposition header: the quote and line breaks of a file name cannot
// end the value or start a header of their own.
QByteArray quotedHeaderValue(const QString &text)
{
    QByteArray out = text.toUtf8();
    // Backslashes are doubled first and quotes become %22. For example, a"b.pdf yields
    // "a%22b.pdf".
    out.replace('\\', "\\\\").replace('"', "%22").replace('\r', ' ').replace('\n', ' ');
    return '"' + out + '"';
}

// The multipart body of one attempt; nullptr with unreadable set when a file cannot be opened.
QHttpMultiPart *buildMultipart(const QList<UploadPart> &parts, QString *unreadable)
{
    // Each file is a child of multi, so deleting multi also closes every file opened so far.
    auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const UploadPart &part : parts) {
        QHttpPart http;
        QByteArray disposition = "form-data; name=" + quotedHeaderValue(part.name);
        if (part.isFile()) {
            auto *file = new QFile(part.filePath, multi);
            if (!file->open(QIODevice::ReadOnly)) {
                *unreadable = QFileInfo(part.filePath).fileName();
                delete multi;
                return nullptr;
            }
            // Without an explicit file name, the last component of the path is sent.
            const QString name = part.fileName.isEmpty() ? QFileInfo(part.filePath).fileName() : part.fileName;
            disposition += "; filename=" + quotedHeaderValue(name);
            http.setRawHeader("Content-Type", part.contentType.isEmpty() ? QByteArray("application/octet-stream")
                                                                         : part.contentType.toLatin1());
            http.setBodyDevice(file);
        } else {
            http.setBody(part.value.toUtf8());
        }
        http.setRawHeader("Content-Disposition", disposition);
        multi->append(http);
    }
    return multi;
}

} // namespace

UploadPart UploadPart::text(QString name, QString value)
{
    UploadPart p;
    p.name = std::move(name);
    p.value = std::move(value);
    return p;
}

UploadPart UploadPart::file(QString name, QString path, QString contentType)
{
    UploadPart p;
    p.name = std::move(name);
    p.filePath = std::move(path);
    p.contentType = std::move(contentType);
    return p;
}

// The delay is capped at 2000 ms. For example: an empty header gives 250; "1.5" gives 1500; "10"
// gives 2000; "-3" gives 250. A date 1 s ahead gives 1000, a past date gives 0, and unparsable
// text gives 250.
int transientRetryDelayMs(const QByteArray &rawHeader, qint64 nowMs)
{
    const QString text = QString::fromLatin1(rawHeader).trimmed();
    if (text.isEmpty())
        return 250;
    bool isNumber = false;
    const double seconds = text.toDouble(&isNumber);
    if (isNumber && std::isfinite(seconds)) {
        if (seconds < 0)
            return 250;
        return static_cast<int>(std::min(seconds * 1000.0, 2000.0));
    }
    // An HTTP date ("Wed, 21 Oct 2026 07:28:00 GMT") names its zone GMT, which Qt reads as +0000.
    QString httpDate = text;
    for (const char *zone : {" GMT", " UTC", " UT"}) {
        if (httpDate.endsWith(QLatin1String(zone))) {
            // " GMT" is four characters, so "…07:28:00 GMT" becomes "…07:28:00 +0000", which
            // RFC2822Date parsing accepts.
            httpDate = httpDate.chopped(int(qstrlen(zone))) + QLatin1String(" +0000");
            break;
        }
    }
    QDateTime date = QDateTime::fromString(httpDate, Qt::RFC2822Date);
    // An ISO date is tried on the original text when the RFC 2822 form fails.
    if (!date.isValid())
        date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid())
        return 250;
    return static_cast<int>(std::clamp<qint64>(date.toMSecsSinceEpoch() - nowMs, 0, 2000));
}

ApiClient::ApiClient(Dependencies deps, QObject *parent) : QObject(parent), m_deps(std::move(deps)) {}

QCoro::Task<QJsonObject> ApiClient::apiGet(QString path, RequestOptions options)
{
    return jsonRequest("GET", std::move(path), std::nullopt, std::move(options));
}

QCoro::Task<QJsonObject> ApiClient::apiPost(QString path, QJsonValue body, RequestOptions options)
{
    return jsonRequest("POST", std::move(path), std::move(body), std::move(options));
}

QCoro::Task<QJsonObject> ApiClient::apiPut(QString path, QJsonValue body, RequestOptions options)
{
    return jsonRequest("PUT", std::move(path), std::move(body), std::move(options));
}

QCoro::Task<QJsonObject> ApiClient::apiPatch(QString path, QJsonValue body, RequestOptions options)
{
    return jsonRequest("PATCH", std::move(path), std::move(body), std::move(options));
}

QCoro::Task<QJsonObject> ApiClient::apiDelete(QString path, RequestOptions options)
{
    return jsonRequest("DELETE", std::move(path), std::nullopt, std::move(options));
}

QCoro::Task<QByteArray> ApiClient::apiDownload(QString path, RequestOptions options)
{
    RawResponse response = co_await request("GET", std::move(path), Body{}, std::move(options));
    co_return response.body;
}

QCoro::Task<QJsonObject> ApiClient::apiUpload(QString path, QList<UploadPart> parts, RequestOptions options,
                                              UploadProgress onProgress)
{
    // The multipart writer sets the content type with its boundary.
    removeHeader(options.headers, "Content-Type");
    Body body;
    body.parts = std::move(parts);
    body.progress = std::move(onProgress);
    const RawResponse response = co_await request("POST", std::move(path), std::move(body), std::move(options));
    co_return parseJson(response.body).toObject();
}

QCoro::Task<QJsonObject> ApiClient::jsonRequest(QByteArray method, QString path, std::optional<QJsonValue> body,
                                                RequestOptions options)
{
    Body bytes;
    if (body) {
        // A value that is not an array goes through toObject(), so a scalar body is sent as {}.
        bytes.bytes = body->isArray() ? QJsonDocument(body->toArray()).toJson(QJsonDocument::Compact)
                                      : QJsonDocument(body->toObject()).toJson(QJsonDocument::Compact);
        // A Content-Type the caller already set is kept.
        if (!hasHeader(options.headers, "Content-Type"))
            options.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    }
    const RawResponse response = co_await request(std::move(method), std::move(path), std::move(bytes), std::move(options));
    co_return parseJson(response.body).toObject();
}

QString ApiClient::messageForError(const std::exception &error, const QString &fallback) const
{
    return core::messageForError(error, fallback, *m_deps.texts);
}

ApiError ApiClient::withUserMessage(ApiError error) const
{
    // The user message is worked out from the error itself, with kOperationFailedMessage as the
    // fallback.
    error.setUserMessage(core::messageForError(error, kOperationFailedMessage, *m_deps.texts));
    return error;
}

void ApiClient::showSessionExpiredNotice(const std::optional<QString> &token)
{
    // Once per token: many requests failing for the same expired session show one notice.
    if (!token || token->isEmpty() || *token == m_lastExpiredNoticeToken)
        return;
    m_lastExpiredNoticeToken = *token;
    m_deps.bus->publish(NoticeRequested{QStringLiteral("session-expired"), NoticeRequested::Kind::Error,
                                        m_deps.texts->translate(QStringLiteral("auth.sessionExpired"),
                                                                QStringLiteral("Oturum süresi doldu"))});
}

QCoro::Task<ApiClient::RawResponse> ApiClient::request(QByteArray method, QString path, Body body,
                                                       RequestOptions options)
{
    Session &session = *m_deps.session;
    // Absolute addresses are refused before any header is built.
    if (isAbsoluteUrl(path))
        throw withUserMessage(ApiError(FailureKind::Network, QStringLiteral("Absolute request addresses are refused.")));
    // All leading slashes are stripped, so "/x", "//x" and "x" all join the base as base + "/x".
    while (path.startsWith(u'/'))
        path.remove(0, 1);
    QUrl url(m_deps.endpoints.apiBaseUrl() + u'/' + path);
    if (!options.query.isEmpty()) {
        QUrlQuery merged(url);
        // Items from options.query are added to any query already in the path, not replacing it.
        for (const auto &[key, value] : options.query.queryItems(QUrl::FullyDecoded))
            merged.addQueryItem(key, value);
        url.setQuery(merged);
    }
    // Decided once per request and used for every attempt.
    const bool isPublic = isPublicPath(path);

    // A local copy, so the renewed token and the per-attempt headers never change the caller's
    // options.
    RequestHeaders headers = options.headers;
    std::optional<quint64> stamp;
    bool retriedAfterUnauthorized = false;
    int transientRetries = 0;

    for (;;) {
        // Headers of this attempt.
        if (isPublic) {
            removeHeader(headers, "Authorization");
        } else {
            // If the session changed between attempts, for example a sign-out during the retry
            // wait, the request is cancelled rather than sent under another session.
            if (stamp && *stamp != session.revision())
                throw withUserMessage(ApiError::cancelled(QStringLiteral("Authentication session changed before request retry")));
            stamp = session.revision();
            const std::optional<QString> token = session.getAccessToken();
            // An Authorization header the caller supplied, or one set by setHeader after a
            // renewal, is left as it is.
            if (token && !hasHeader(headers, "Authorization"))
                headers.append({QByteArray("Authorization"), "Bearer " + token->toUtf8()});
        }
        if (const auto office = m_deps.office->getActiveOrganizationId(); office && !hasHeader(headers, "x-organization-id"))
            headers.append({QByteArray("x-organization-id"), QByteArray::number(*office)});
        if (!hasHeader(headers, "Accept-Language"))
            headers.append({QByteArray("Accept-Language"), m_deps.texts->currentLanguage().toLatin1()});
        setHeader(headers, "Accept", "application/json");

        std::optional<ApiError> caught;
        try {
            co_return co_await sendOnce(method, url, headers, body, options);
        } catch (const ApiError &error) {
            caught = error; // handled below: a handler may not wait
        }
        const ApiError &failure = *caught;
        // Failures on public paths are never renewed or retried.
        if (isPublic)
            throw withUserMessage(failure);
        if (failure.status() == 401) {
            // The 401 came from an attempt made under an earlier session, so renewing now would
            // serve the wrong session.
            if (stamp != session.revision())
                throw withUserMessage(failure); // the session it belonged to is gone
            if (!retriedAfterUnauthorized) {
                retriedAfterUnauthorized = true;
                // The token from before renewal decides whether the expiry notice is shown.
                const std::optional<QString> tokenBefore = session.getAccessToken();
                qCDebug(lcApi) << "401 on" << method << comparablePath(path) << "- renewing the session";
                const RenewalOutcome outcome = co_await session.refreshSessionOnce();
                // A renewal that finished under a different session revision gives no usable token
                // for this request.
                if (outcome.sessionRevision != session.revision())
                    throw withUserMessage(failure);
                // The new token replaces the old header and the loop runs again.
                // retriedAfterUnauthorized stays true, so a second 401 lands on the branch below.
                if (outcome.status == RenewalStatus::Refreshed && outcome.accessToken) {
                    setHeader(headers, "Authorization", "Bearer " + outcome.accessToken->toUtf8());
                    continue;
                }
                if (outcome.status == RenewalStatus::Failed)
                    showSessionExpiredNotice(tokenBefore);
                throw withUserMessage(failure);
            }
            // A second 401 right after a renewal ends the session for good.
            showSessionExpiredNotice(session.getAccessToken());
            session.clearSession();
            throw withUserMessage(failure);
        }
        const bool callerCancelled = options.abort && options.abort->isAborted();
        const bool noAnswer = failure.kind() == FailureKind::Network || failure.kind() == FailureKind::Timeout;
        // For example, GET returning 503 retries once, and a second 503 is thrown. POST returning
        // 503, an upload, or a request the caller aborted is thrown at once.
        if (isIdempotentMethod(method) && !body.parts && !callerCancelled && transientRetries < 1 &&
            (noAnswer || isTransientStatus(failure.status()))) {
            ++transientRetries;
            // The Retry-After value comes from the failed response's headers. With none, the wait
            // is 250 ms.
            const int delay = transientRetryDelayMs(failure.header("retry-after"), m_deps.timers->nowMs());
            qCDebug(lcApi) << "transient failure on" << method << comparablePath(path) << "- retrying in" << delay << "ms";
            emit retryScheduled(delay);
            // A false result means the wait ended through the abort controller.
            if (!co_await waitMs(*m_deps.timers, delay, options.abort))
                throw withUserMessage(ApiError::cancelled());
            continue;
        }
        throw withUserMessage(failure);
    }
}

QCoro::Task<ApiClient::RawResponse> ApiClient::sendOnce(const QByteArray &method, const QUrl &url,
                                                        const RequestHeaders &headers, const Body &body,
                                                        const RequestOptions &options)
{
    // An already aborted controller stops the request before any network traffic.
    if (options.abort && options.abort->isAborted())
        throw ApiError::cancelled();
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = nullptr;
    if (body.parts) {
        QString unreadable;
        QHttpMultiPart *multi = buildMultipart(*body.parts, &unreadable);
        if (!multi) {
            // Its own message: every operation that uploads shows it instead of its generic text.
            throw ApiError(
                FailureKind::Envelope,
                QStringLiteral("“%1” dosyası okunamadı. Dosyanın yerinde olduğunu kontrol edip yeniden seçin.")
                    .arg(unreadable));
        }
        reply = m_deps.network->sendCustomRequest(request, method, multi);
        // Reparented to the reply, so multi and its files are freed together with the reply.
        multi->setParent(reply); // the files stay open until the transfer ends
        if (body.progress) {
            QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                             [progress = body.progress](qint64 sent, qint64 total) {
                                 // The transfer's closing (0, 0) would read as a step back to nothing.
                                 if (sent > 0 || total > 0)
                                     progress(sent, total);
                             });
        }
    } else {
        reply = body.bytes ? m_deps.network->sendCustomRequest(request, method, *body.bytes)
                           : m_deps.network->sendCustomRequest(request, method);
    }
    // The reply is released with deleteLater() on every exit, thrown or returned.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply, [](QNetworkReply *r) { r->deleteLater(); });
    bool timedOut = false;
    bool cancelled = false;
    // A reply deleted with its network manager (the program closing while a request runs) never
    // resumes this frame; the time-out must then not reach the deleted reply.
    TimerHandle timeout = m_deps.timers->start(options.timeoutMs, [&timedOut, guarded = QPointer<QNetworkReply>(reply)] {
        timedOut = true;
        if (guarded)
            guarded->abort();
    });
    QMetaObject::Connection onAbort;
    if (options.abort) {
        // The reply is the context, so the connection goes away with the reply.
        onAbort = QObject::connect(options.abort.data(), &host::AbortController::aborted, reply, [&cancelled, reply] {
            cancelled = true;
            reply->abort();
        });
    }
    // A reply that has already finished is not awaited.
    if (!reply->isFinished())
        co_await reply;
    // The timer is stopped and the abort connection cut, so neither can touch the reply after this
    // point.
    timeout.cancel();
    QObject::disconnect(onAbort);

    // A time-out and a cancellation both abort the reply. The flags are checked before the status,
    // so these two are not reported as a network failure.
    if (timedOut)
        throw ApiError::timeout(options.timeoutMs);
    if (cancelled)
        throw ApiError::cancelled();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP answer at all.
    if (status == 0)
        throw ApiError::network();
    RawResponse response{status, reply->rawHeaderPairs(), reply->readAll()};
    // The parsed body and the headers go into the error, which is where request() reads
    // retry-after from.
    if (status < 200 || status >= 300)
        throw ApiError::httpStatus(status, parseJson(response.body), response.headers);
    co_return response;
}

} // namespace norvak::core
