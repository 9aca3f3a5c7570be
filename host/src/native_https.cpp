/*
 * Carries out the host's native HTTP requests. NativeHttp checks each URL against its allow-list
 * and sends it through one QNetworkAccessManager, whose cookies persist to a file. It then wraps
 * the QNetworkReply in a NativeReply. NativeReply turns the reply's signals into one sequence:
 * headersReceived at most once, then dataReceived chunks, then a single finished, whether the
 * exchange completes, fails, times out or is cancelled. fetch builds on start by collecting the
 * chunks into one NativeResponse inside a coroutine. PersistentCookieJar reloads persistent,
 * unexpired cookies when built and rewrites the whole file after each change the base jar reports.
 */
#include "native_https.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTimer>

namespace norvak::host {

// Linear, case-insensitive scan. When a name repeats, the first matching pair wins. An unknown
// name gives an empty array, which a caller cannot tell apart from an empty value.
QByteArray NativeResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

PersistentCookieJar::PersistentCookieJar(QString filePath, QObject *parent)
    : QNetworkCookieJar(parent), m_path(std::move(filePath))
{
    // Loading here means the jar already holds the saved cookies before the network manager sends
    // its first request.
    load();
}

void PersistentCookieJar::load()
{
    QFile file(m_path);
    // A missing or unreadable file leaves the jar empty, as on a first start.
    if (!file.open(QIODevice::ReadOnly))
        return;
    QList<QNetworkCookie> cookies;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    while (!file.atEnd()) {
        // Each line holds one cookie in the raw form save writes. A blank or malformed line may
        // parse to no cookies and is then skipped.
        const QByteArray line = file.readLine().trimmed();
        for (const QNetworkCookie &cookie : QNetworkCookie::parseCookies(line)) {
            // Session cookies, and cookies that expired while the program was not running, are
            // dropped rather than restored.
            if (!cookie.isSessionCookie() && cookie.expirationDate() > now)
                cookies.append(cookie);
        }
    }
    // setAllCookies replaces the jar's contents instead of merging with them.
    setAllCookies(cookies);
}

void PersistentCookieJar::save()
{
    // An empty path turns persistence off. load also fails to open it, so the jar then lives only
    // in memory.
    if (m_path.isEmpty())
        return;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // QSaveFile replaces the target only on commit, so a failed write leaves the previous file
    // intact.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // Cookies can be credentials: only the user may read the file.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Only persistent cookies are written, matching what load accepts.
    for (const QNetworkCookie &cookie : allCookies()) {
        if (!cookie.isSessionCookie())
            file.write(cookie.toRawForm(QNetworkCookie::Full) + '\n');
    }
    file.commit();
}

bool PersistentCookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookies, const QUrl &url)
{
    // The file is rewritten only when the base jar reports that cookies were set, so rejected
    // cookies cause no write.
    const bool changed = QNetworkCookieJar::setCookiesFromUrl(cookies, url);
    if (changed)
        save();
    return changed;
}

bool PersistentCookieJar::deleteCookie(const QNetworkCookie &cookie)
{
    const bool deleted = QNetworkCookieJar::deleteCookie(cookie);
    if (deleted)
        save();
    return deleted;
}

NativeReply::NativeReply(QNetworkReply *reply, int timeoutMs, QObject *parent) : QObject(parent), m_reply(reply)
{
    // Parenting the QNetworkReply here ties its lifetime to this object. m_reply is a QPointer, so
    // handlers see null if the reply is destroyed first.
    reply->setParent(this);
    connect(reply, &QNetworkReply::metaDataChanged, this, &NativeReply::emitHeadersOnce);
    // Headers are emitted before the first chunk, so listeners always see the status and headers
    // ahead of body data.
    connect(reply, &QIODevice::readyRead, this, [this] {
        emitHeadersOnce();
        if (m_reply)
            emit dataReceived(m_reply->readAll());
    });
    connect(reply, &QNetworkReply::finished, this, [this] {
        if (!m_reply)
            return;
        // A status code attribute means the server answered. A 404 or 500 therefore finishes with
        // an empty error and its body. Only when no HTTP answer arrived is the reply's error text
        // reported.
        const bool httpAnswer = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        if (httpAnswer) {
            emitHeadersOnce();
            // Data can still be buffered when finished arrives without a final readyRead, so it is
            // drained before finish.
            const QByteArray rest = m_reply->readAll();
            if (!rest.isEmpty())
                emit dataReceived(rest);
            finish({});
        } else {
            finish(m_reply->errorString());
        }
    });
    // A timeoutMs of zero or less starts no timer. The timer covers the whole exchange, body
    // included, not only the wait for headers.
    if (timeoutMs > 0) {
        auto *timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this] {
            if (m_finished)
                return;
            m_timedOut = true;
            if (m_reply) {
                // Without this disconnect, abort would emit finished synchronously into the
                // handler above. That would finish with the reply's error text first, and the
                // later "timed out" would be ignored.
                m_reply->disconnect(this);
                m_reply->abort();
            }
            finish(QStringLiteral("timed out"));
        });
        timer->start(timeoutMs);
    }
}

void NativeReply::emitHeadersOnce()
{
    // Called from several signals. The flag limits headersReceived to one emission, and a reply
    // with no status yet is left for a later call.
    if (m_headersSent || !m_reply)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    m_headersSent = true;
    m_status = status.toInt();
    m_headers = m_reply->rawHeaderPairs();
    emit headersReceived();
}

void NativeReply::finish(const QString &error)
{
    // finish is reached from the reply, the timer, cancel and cancelBody. Only the first call sets
    // the error and emits finished.
    if (m_finished)
        return;
    m_finished = true;
    m_error = error;
    emit finished();
}

void NativeReply::cancel()
{
    if (m_finished)
        return;
    // m_cancelled is what lets callers tell a cancel from a timeout. The disconnect has the same
    // reason as in the timer handler.
    m_cancelled = true;
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    finish(QStringLiteral("cancelled"));
}

void NativeReply::cancelBody()
{
    if (m_finished)
        return;
    // Before headers there is nothing to keep, so this falls back to a full cancel.
    if (!m_headersSent) {
        cancel();
        return;
    }
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    // An empty error after headers reports a completed exchange with a cut-off body. m_cancelled
    // stays false.
    finish({});
}

NativeHttp::NativeHttp(UrlAllowList allowList, QString cookieFile, QObject *parent)
    : QObject(parent), m_allowList(std::move(allowList)), m_network(new QNetworkAccessManager(this))
{
    // The manager owns the jar, and every request this object sends shares it.
    m_network->setCookieJar(new PersistentCookieJar(std::move(cookieFile), m_network));
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

NativeReply *NativeHttp::start(const NativeRequest &request, QString *refusal)
{
    // The check comes before any request is built, so a refused URL causes no network activity.
    // The refusal text drops query, fragment and user info, so values carried there are not
    // repeated.
    if (!m_allowList.allows(request.url)) {
        if (refusal)
            *refusal = QStringLiteral("URL is not allowed for native requests: %1")
                           .arg(request.url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo));
        return nullptr;
    }
    QNetworkRequest req(request.url);
    for (const auto &[name, value] : request.headers)
        req.setRawHeader(name, value);
    // Redirects are not followed: a redirect could lead off the allow-list.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A GET without a body uses get. Any other method, or a GET with a body, goes through
    // sendCustomRequest with the method as given.
    QNetworkReply *reply = request.body.isEmpty() && request.method == "GET"
                               ? m_network->get(req)
                               : m_network->sendCustomRequest(req, request.method, request.body);
    // The reply is parented to this object, so unless the caller deletes it, it lives as long as
    // NativeHttp.
    return new NativeReply(reply, request.timeoutMs, this);
}

QCoro::Task<NativeResponse> NativeHttp::fetch(NativeRequest request, QPointer<AbortController> abort)
{
    NativeResponse response;
    // An abort raised before the call returns at once, marked cancelled, without consulting the
    // allow-list.
    if (abort && abort->isAborted()) {
        response.cancelled = true;
        response.error = QStringLiteral("cancelled");
        co_return response;
    }
    QString refusal;
    NativeReply *reply = start(request, &refusal);
    if (!reply) {
        response.refused = true;
        response.error = refusal;
        co_return response;
    }
    // guard becomes null if the reply is destroyed during the wait, for example when NativeHttp
    // itself is deleted and takes its children with it.
    QPointer<NativeReply> guard(reply);
    QByteArray body;
    // The reply is the connection's context, so the connection goes away with the reply.
    connect(reply, &NativeReply::dataReceived, reply, [&body](const QByteArray &chunk) { body += chunk; });
    QMetaObject::Connection abortConnection;
    if (abort)
        abortConnection = connect(abort, &AbortController::aborted, reply, &NativeReply::cancel);
    // A finished signal emitted before this point would not be seen again, so the coroutine awaits
    // only a reply that is still running.
    if (!reply->isFinished())
        co_await qCoro(reply, &NativeReply::finished);
    // Cutting the abort connection once the exchange is over keeps a later abort from reaching
    // this reply.
    QObject::disconnect(abortConnection);
    if (!guard) {
        response.error = QStringLiteral("cancelled");
        response.cancelled = true;
        co_return response;
    }
    response.status = reply->status();
    response.headers = reply->headers();
    response.body = body;
    response.error = reply->error();
    response.cancelled = reply->wasCancelled();
    response.timedOut = reply->timedOut();
    // deleteLater is used because the coroutine may be resuming from inside the reply's own
    // finished signal.
    reply->deleteLater();
    co_return response;
}

} // namespace norvak::host
