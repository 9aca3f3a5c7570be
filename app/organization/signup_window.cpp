/*
 * Shows Meta's WhatsApp Business sign-up in a standalone window on a fresh web profile, with a
 * page generated here that initialises the SDK and runs FB.login. A script injected into the
 * application world queues every message posted to the main frame, and a 200 ms timer drains that
 * queue through runJavaScript and hands each entry to the EmbeddedSignupFlow, picking out the
 * login callback by origin and type. Popups opened by the SDK become further views in the same
 * profile. The window deletes itself on close and closes itself once the flow has expired or
 * stopped listening.
 */
#include "app/organization/signup_window.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSslCertificate>
#include <QSslError>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWidget>

namespace norvak::organization {

namespace {

// How often the message queue is drained; a message waits roughly this long before the flow sees
// it.
constexpr int kDrainIntervalMs = 200;
// Marks the login callback's message: it is written into the page configuration and matched again
// in deliver.
const QString kLoginType = QStringLiteral("NORVAK_SIGNUP_LOGIN");

// Collects window messages in a world of its own; the page's scripts cannot read or replace it.
const char *kListener = R"JS((function () {
  if (window.__norvakSignup) return;
  var queue = [];
  window.addEventListener("message", function (event) {
    var data = event.data;
    if (typeof data !== "string") { try { data = JSON.stringify(data); } catch (e) { return; } }
    if (typeof data !== "string" || data.length > 65536 || queue.length > 200) return;
    queue.push({ origin: String(event.origin), data: data });
  }, true);
  window.__norvakSignup = function () { var out = queue; queue = []; return JSON.stringify(out); };
})();)JS";

// JSON inside a script element: nothing that could close the element.
QString scriptJson(const QJsonObject &value)
{
    return QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact))
        .replace(QLatin1String("<"), QLatin1String("\\u003c"));
}

QString escapedAttribute(QString text)
{
    // The ampersand is replaced first so the entities added afterwards are not escaped again; e.g.
    // a"b&c becomes a&quot;b&amp;c, which fits the double-quoted src attribute.
    return text.replace(u'&', QLatin1String("&amp;")).replace(u'"', QLatin1String("&quot;")).replace(u'<', QLatin1String("&lt;"));
}

class SignupPage : public QWebEnginePage {
public:
    SignupPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent)
    {
        // A certificate the system does not trust counts only when it chains to what this program
        // was told to trust (a local deployment's own authority); nothing else is waved through.
        connect(this, &QWebEnginePage::certificateError, this, [](QWebEngineCertificateError error) {
            const QList<QSslCertificate> chain = error.certificateChain();
            // An empty chain is rejected outright; verify checks both the chain and that the
            // certificate matches the request's host name, and an empty error list means both
            // held.
            if (!chain.isEmpty() && QSslCertificate::verify(chain, error.url().host()).isEmpty())
                error.acceptCertificate();
            else
                error.rejectCertificate();
        });
    }

protected:
    // Meta's dialog opens as a popup of the sign-up page, in the same profile.
    QWebEnginePage *createWindow(WebWindowType) override
    {
        // Each popup gets its own top-level view that deletes itself when closed, with a
        // SignupPage so the certificate rule and popup handling carry over; it is not given the
        // message listener script.
        auto *view = new QWebEngineView;
        view->setAttribute(Qt::WA_DeleteOnClose);
        auto *page = new SignupPage(profile(), view);
        view->setPage(page);
        view->resize(600, 720);
        view->setWindowTitle(QStringLiteral("WhatsApp Business"));
        connect(page, &QWebEnginePage::windowCloseRequested, view, &QWidget::close);
        // The opener page's parent is the view holding it, so closing the sign-up window, or an
        // earlier popup, also closes this popup.
        connect(parent(), &QObject::destroyed, view, &QWidget::close);
        view->show();
        return page;
    }
};

class SignupWindow : public QWidget {
public:
    SignupWindow(const SignupWindowSettings &settings, const QJsonObject &config, std::weak_ptr<EmbeddedSignupFlow> flow)
        : m_flow(std::move(flow)), m_pageOrigin(QUrl(settings.pageOrigin).adjusted(QUrl::RemovePath).toString(QUrl::RemoveUserInfo))
    {
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(QStringLiteral("WhatsApp Business bağlantısı"));
        resize(600, 720);
        m_profile = new QWebEngineProfile; // off the record: nothing kept after the window
        m_view = new QWebEngineView(this);
        auto *page = new SignupPage(m_profile, m_view);
        // The listener runs in the application world at document creation, before any page script,
        // and only in the main frame; drain later calls into that same world.
        QWebEngineScript listener;
        listener.setName(QStringLiteral("norvak-signup-listener"));
        listener.setSourceCode(QString::fromUtf8(kListener));
        listener.setWorldId(QWebEngineScript::ApplicationWorld);
        listener.setInjectionPoint(QWebEngineScript::DocumentCreation);
        listener.setRunsOnSubFrames(false);
        page->scripts().insert(listener);
        m_view->setPage(page);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_view);

        // Without sdkLocale in the configuration the SDK loads in tr_TR; the locale is
        // percent-encoded before it is placed into the SDK URL.
        const QString locale = config.value(QLatin1String("sdkLocale")).toString(QStringLiteral("tr_TR"));
        QString sdk = settings.sdkUrl;
        sdk.replace(QLatin1String("{locale}"), QString::fromUtf8(QUrl::toPercentEncoding(locale)));
        // Only these fields reach the page; missing string fields become empty strings, while
        // sessionInfoVersion is passed through as whatever JSON value it has.
        const QJsonObject init{
            {QStringLiteral("appId"), config.value(QLatin1String("appId")).toString()},
            {QStringLiteral("version"), config.value(QLatin1String("graphApiVersion")).toString()},
            {QStringLiteral("configId"), config.value(QLatin1String("configId")).toString()},
            {QStringLiteral("featureType"), config.value(QLatin1String("featureType")).toString()},
            {QStringLiteral("sessionInfoVersion"), config.value(QLatin1String("sessionInfoVersion"))},
            {QStringLiteral("loginType"), kLoginType}};
        // The login callback posts its code, or an empty string when there is none, to the page's
        // own window with its own origin as target, where the listener picks it up.
        const QString html = QStringLiteral(R"(<!doctype html><html lang="tr"><head><meta charset="utf-8"><title>WhatsApp Business</title></head>
<body><p>Meta açılıyor…</p><script>
var CONFIG = %1;
window.fbAsyncInit = function () {
  FB.init({ appId: CONFIG.appId, version: CONFIG.version, autoLogAppEvents: true, xfbml: false });
  FB.login(function (response) {
    var code = (response && response.authResponse && response.authResponse.code) || "";
    window.postMessage({ type: CONFIG.loginType, code: String(code) }, window.location.origin);
  }, { config_id: CONFIG.configId, response_type: "code", override_default_response_type: true,
       extras: { setup: {}, featureType: CONFIG.featureType, sessionInfoVersion: CONFIG.sessionInfoVersion } });
};
</script><script async defer crossorigin="anonymous" src="%2"></script></body></html>)")
                                 .arg(scriptJson(init), escapedAttribute(sdk));
        // The base URL gives the generated page the configured origin; it is what deliver compares
        // the login message's origin against.
        page->setHtml(html, QUrl(m_pageOrigin + QStringLiteral("/")));

        m_drain.setInterval(kDrainIntervalMs);
        connect(&m_drain, &QTimer::timeout, this, [this] { drain(); });
        m_drain.start();
    }

    ~SignupWindow() override
    {
        // The pages go before the profile they live in.
        delete m_view;
        m_profile->deleteLater();
    }

private:
    void drain()
    {
        // Closing here also deletes the window, since it was created with WA_DeleteOnClose.
        if (m_flow.expired() || !m_flow.lock()->listening()) {
            close();
            return;
        }
        // The script runs asynchronously; the guarded pointer drops the result if the window has
        // been deleted before it arrives. Before the listener exists the call yields an empty JSON
        // array.
        QPointer<SignupWindow> self(this);
        m_view->page()->runJavaScript(QStringLiteral("window.__norvakSignup ? window.__norvakSignup() : '[]'"),
                                      QWebEngineScript::ApplicationWorld, [self](const QVariant &result) {
                                          if (self)
                                              self->deliver(result.toString());
                                      });
    }

    void deliver(const QString &batch)
    {
        const QJsonArray messages = QJsonDocument::fromJson(batch.toUtf8()).array();
        for (const QJsonValue &m : messages) {
            // The flow is checked again for each message, so once one message ends it, the rest of
            // the batch is dropped.
            const std::shared_ptr<EmbeddedSignupFlow> flow = m_flow.lock();
            if (!flow || !flow->listening())
                break;
            const QJsonObject message = m.toObject();
            const QString origin = message.value(QLatin1String("origin")).toString();
            const QString data = message.value(QLatin1String("data")).toString();
            const QJsonObject parsed = QJsonDocument::fromJson(data.toUtf8()).object();
            // The login callback's code comes from the sign-up page itself, under its own origin.
            if (origin == m_pageOrigin && parsed.value(QLatin1String("type")).toString() == kLoginType) {
                flow->loginResult(parsed.value(QLatin1String("code")).toString());
                continue;
            }
            // Every other message goes on as its raw string with its origin, leaving its
            // interpretation to the flow.
            flow->windowMessage(origin, QJsonValue(data));
        }
    }

    std::weak_ptr<EmbeddedSignupFlow> m_flow;
    QString m_pageOrigin;
    QWebEngineProfile *m_profile = nullptr;
    QWebEngineView *m_view = nullptr;
    QTimer m_drain;
};

} // namespace

// Refuses without an SDK URL, with an origin that is invalid or has no host, or with a flow
// already gone; otherwise the window has no parent and owns itself.
bool openSignupWindow(const SignupWindowSettings &settings, const QJsonObject &config, std::weak_ptr<EmbeddedSignupFlow> flow)
{
    const QUrl origin(settings.pageOrigin);
    if (settings.sdkUrl.isEmpty() || !origin.isValid() || origin.host().isEmpty() || flow.expired())
        return false;
    auto *window = new SignupWindow(settings, config, std::move(flow));
    window->show();
    return true;
}

} // namespace norvak::organization
