/*
 * Provides the organization settings plumbing and the personal WhatsApp QR connection panel.
 * SettingsHolder and SettingsContext forward to the shared Workspace for the API service, view,
 * access gate, router and system browser. RecordLoad runs one asynchronous read at a time, using a
 * shared generation counter so that only the newest read updates its state. QrPanel reads the
 * connection through RecordLoad, re-polls on a timer whose delay depends on the connection status,
 * and starts pairing or disconnecting through service operations guarded by a weak alive flag.
 * render() rebuilds the whole node tree from this state on every view invalidation.
 */
#include "app/organization/settings_parts.h"

#include "app/core/api/api_error.h"
#include "app/shell/app_services.h"
#include "app/shell/workspace.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/fields.h"
#include "app/ui/view_host.h"
#include "host/src/system_browser.h"

#include <QUrl>

namespace norvak::organization {

using namespace ui::components;
using ui::el;
using ui::Node;

namespace {

// Poll delays in milliseconds: every 2 s while a pairing code is on screen and every 30 s once
// paired. Any other status stops polling (see schedulePoll).
constexpr int kPairingPollMs = 2000;
constexpr int kPairedPollMs = 30000;

// A missing or non-string "status" yields an empty string, which every status comparison below
// treats as the not-yet-paired default.
QString status(const QJsonObject &connection)
{
    return connection.value(QLatin1String("status")).toString();
}

// Any other status, including LOGGED_OUT and empty, gets Neutral.
Tone qrTone(const QString &s)
{
    if (s == QLatin1String("PAIRED"))
        return Tone::Success;
    if (s == QLatin1String("PAIRING"))
        return Tone::Warning;
    if (s == QLatin1String("ERROR"))
        return Tone::Danger;
    return Tone::Neutral;
}

// Emits one dt/dd pair; callers place it inside a dl element.
Node fact(const QString &label, const QString &value)
{
    return el(QStringLiteral("div"))
        .cls(QStringLiteral("settings-fact"))
        .child(el(QStringLiteral("dt")).add(label))
        .child(el(QStringLiteral("dd")).add(value));
}

} // namespace

// The workspace is the QObject parent, so the holder is deleted together with the workspace.
SettingsHolder::SettingsHolder(shell::Workspace &workspace, SettingsHooks h)
    : QObject(&workspace), service(workspace.services().api), hooks(std::move(h)), onboarding(workspace.services())
{
    setObjectName(QStringLiteral("norvak-settings"));
}

ui::ViewHost &SettingsContext::view() const
{
    return workspace->view();
}

shell::AppServices &SettingsContext::services() const
{
    return workspace->services();
}

core::WorkspaceAccess SettingsContext::access() const
{
    return workspace->gate().access();
}

void SettingsContext::navigate(const QString &target, bool replace) const
{
    workspace->router().navigate(target, replace);
}

// Returns false when no public site origin is configured or no system browser exists, otherwise
// whatever the browser's open reports. For example, an origin ending in "//" with path "/p" opens
// origin-without-slashes + "/p/".
bool SettingsContext::openSitePage(const QString &path) const
{
    const QString origin = services().endpoints.settings().publicSiteUrl.trimmed();
    host::SystemBrowser *browser = services().browser();
    if (origin.isEmpty() || !browser)
        return false;
    QString base = origin;
    // Strips every trailing slash so that joining with a path starting with '/' never produces a
    // double slash.
    while (base.endsWith(u'/'))
        base.chop(1);
    return browser->open(QUrl(base + path + QStringLiteral("/")));
}

// Only an ApiError with a non-empty userMessage supplies its own text; every other exception, and
// an ApiError with an empty message, gets the fallback.
QString failureText(const std::exception &error, const QString &fallback)
{
    if (const auto *api = dynamic_cast<const core::ApiError *>(&error); api && !api->userMessage().isEmpty())
        return api->userMessage();
    return fallback;
}

// The state is set before run starts, so a read that finishes without suspending is not
// overwritten back to Loading. run is not awaited; the invalidate repaints the loading state while
// the read is pending. Bumping the generation makes any earlier run still in flight discard its
// result.
void RecordLoad::load(Reader read, Apply apply, QString fallback)
{
    m_state = State::Loading;
    m_error.clear();
    run(std::move(read), std::move(apply), std::move(fallback), ++*m_generation);
    m_view.invalidate();
}

QCoro::Task<> RecordLoad::run(Reader read, Apply apply, QString fallback, quint64 generation)
{
    // The weak pointer lets the coroutine detect that its RecordLoad was destroyed while it
    // awaited, so it never touches freed members.
    const std::weak_ptr<quint64> alive = m_generation;
    QJsonValue value;
    QString error;
    bool failed = false;
    try {
        QCoro::Task<QJsonValue> task = read();
        value = co_await std::move(task);
    } catch (const std::exception &e) {
        failed = true;
        error = failureText(e, fallback);
    }
    // Exits if the owner is gone or a newer load() replaced the generation. For example, load A
    // gets generation 1 and load B gets 2; when A finishes, *current is 2, not 1, so A's value and
    // error are dropped.
    const auto current = alive.lock();
    if (!current || *current != generation)
        co_return;
    m_state = failed ? State::Failed : State::Ready;
    m_error = error;
    // apply runs only on success and may be empty. On failure the previous applied data stays
    // untouched.
    if (!failed && apply)
        apply(value);
    m_view.invalidate();
}

QString qrStatusLabel(const QJsonObject &connection)
{
    const QString s = status(connection);
    // For PAIRED, the "online" flag picks between two labels. Unknown or empty statuses fall
    // through to the final not-paired label.
    if (s == QLatin1String("PAIRED"))
        return connection.value(QLatin1String("online")).toBool() ? QStringLiteral("Bağlı · çevrimiçi")
                                                                  : QStringLiteral("Bağlı · beklemede");
    if (s == QLatin1String("PAIRING"))
        return QStringLiteral("QR bekleniyor");
    if (s == QLatin1String("LOGGED_OUT"))
        return QStringLiteral("Oturum kapandı");
    if (s == QLatin1String("ERROR"))
        return QStringLiteral("Hata");
    return QStringLiteral("Eşleşmedi");
}

// Both action helpers get callbacks that only repaint; they hold the view's address, so the
// ViewHost must outlive this panel.
QrPanel::QrPanel(SettingsContext ctx)
    : m_ctx(ctx), m_load(ctx.view()), m_pair([v = &ctx.view()] { v->invalidate(); }),
      m_disconnect([v = &ctx.view()] { v->invalidate(); }), m_confirm(ctx.view(), QStringLiteral("qr-disconnect-dialog"))
{
}

// The apply step stores the connection and calls schedulePoll, so each timer-driven load arms the
// next one. A failed read never reaches apply, so polling then stops until load() is called again.
void QrPanel::load()
{
    SettingsService *service = &m_ctx.service();
    m_load.load(objectReader([service] { return service->qrSession(); }),
                [this](const QJsonValue &v) {
                    m_connection = v.toObject();
                    m_hasConnection = true;
                    schedulePoll();
                    if (onChanged)
                        onChanged();
                },
                QStringLiteral("WhatsApp QR durumu okunamadı."));
}

void QrPanel::schedulePoll()
{
    const QString s = status(m_connection);
    // Example: PAIRING gives 2000, PAIRED gives 30000, and ERROR gives 0, which cancels the
    // pending poll.
    const int delay = s == QLatin1String("PAIRING") ? kPairingPollMs : s == QLatin1String("PAIRED") ? kPairedPollMs : 0;
    if (delay == 0) {
        m_poll.cancel();
        return;
    }
    // The timer calls load(), whose apply calls schedulePoll again. This loop lasts while the
    // status stays PAIRING or PAIRED.
    m_poll = m_ctx.services().timers().start(delay, [this] { load(); });
}

// Unlike the load path, this clears m_error, because a fresh result from pair or disconnect
// supersedes an earlier action failure.
void QrPanel::replace(const QJsonObject &connection)
{
    m_connection = connection;
    m_hasConnection = true;
    m_error.clear();
    schedulePoll();
    if (onChanged)
        onChanged();
}

// The member-function pointer lets pair and disconnect share one error path. Both branches check
// alive after the await because the panel may have been destroyed meanwhile. change itself never
// invalidates the view; callers repaint.
QCoro::Task<> QrPanel::change(QCoro::Task<QJsonObject> (SettingsService::*operation)(), QString failure)
{
    const std::weak_ptr<bool> alive = m_alive;
    SettingsService &service = m_ctx.service();
    try {
        QCoro::Task<QJsonObject> task = (service.*operation)();
        const QJsonObject connection = co_await std::move(task);
        if (alive.expired())
            co_return;
        replace(connection);
    } catch (const std::exception &e) {
        if (alive.expired())
            co_return;
        m_error = failureText(e, failure);
    }
}

Node QrPanel::render()
{
    Node group = el(QStringLiteral("section"))
                     .cls(QStringLiteral("qr-panel"))
                     .attr(QStringLiteral("role"), QStringLiteral("group"))
                     .attr(QStringLiteral("aria-label"), QStringLiteral("WhatsApp QR bağlantım"));
    // Until the first successful read, only a loading or retryable error state is shown. Once a
    // connection exists, later poll failures don't replace it, and the last known connection keeps
    // rendering.
    if (!m_hasConnection) {
        if (m_load.failed())
            group.child(errorState(QStringLiteral("WhatsApp QR durumu okunamadı."), m_load.error(),
                                   [this](const ui::Event &) { load(); }));
        else
            group.child(loadingState(QStringLiteral("WhatsApp QR durumu kontrol ediliyor…")));
        return group;
    }
    const QString s = status(m_connection);
    group.child(el(QStringLiteral("div"))
                    .cls(QStringLiteral("qr-panel__head"))
                    .child(el(QStringLiteral("h3")).add(QStringLiteral("Kişisel QR bağlantım")))
                    .child(badge(qrStatusLabel(m_connection), qrTone(s))));
    group.child(el(QStringLiteral("p"))
                    .cls(QStringLiteral("muted"))
                    .add(QStringLiteral("Kendi telefonunuzdaki WhatsApp’ı bağlayın; oluşturduğunuz bildirimler sizin "
                                        "numaranızdan gider. Uygulama kapalıyken de kuyruk sunucuda işlemeye devam "
                                        "eder.")));
    if (s == QLatin1String("PAIRED")) {
        const QString phone = m_connection.value(QLatin1String("phoneMasked")).toString();
        // Missing counters read as 0 through toInt, so "sentToday / dailyCap" shows 0 / 0 rather
        // than failing.
        group.child(el(QStringLiteral("dl"))
                        .cls(QStringLiteral("settings-facts"))
                        .child(fact(QStringLiteral("Numara"), phone.isEmpty() ? QStringLiteral("—") : phone))
                        .child(fact(QStringLiteral("Bugün gönderilen"),
                                    QStringLiteral("%1 / %2")
                                        .arg(m_connection.value(QLatin1String("sentToday")).toInt())
                                        .arg(m_connection.value(QLatin1String("dailyCap")).toInt())))
                        .child(fact(QStringLiteral("Kuyruk"),
                                    QStringLiteral("%1 bekleyen bildirim")
                                        .arg(m_connection.value(QLatin1String("waitingDeliveries")).toInt()))));
    } else if (s == QLatin1String("PAIRING")) {
        const QString image = m_connection.value(QLatin1String("qrDataUrl")).toString();
        // Only an image the service made is shown, never an address to load.
        if (image.startsWith(QLatin1String("data:image/"))) {
            group.child(el(QStringLiteral("img"))
                            .cls(QStringLiteral("qr-panel__code"))
                            .attr(QStringLiteral("src"), image)
                            .attr(QStringLiteral("alt"), QStringLiteral("WhatsApp eşleşme kodu")));
            group.child(el(QStringLiteral("p")).add(QStringLiteral(
                "Telefonda WhatsApp → Bağlı cihazlar → Cihaz bağla ile okutun. Kod 60 saniyede bir yenilenir.")));
        } else {
            group.child(el(QStringLiteral("p")).attr(QStringLiteral("role"), QStringLiteral("status")).add(QStringLiteral("QR hazırlanıyor…")));
        }
    } else if (s == QLatin1String("ERROR")) {
        const QString code = m_connection.value(QLatin1String("lastErrorCode")).toString();
        QString text = QStringLiteral("QR eşleşmesi başarısız oldu. Tekrar deneyin.");
        // Known error codes get specific guidance; any other code, or none, keeps the generic
        // text.
        if (code == QLatin1String("PAIR_TIMEOUT"))
            text = QStringLiteral("QR süresi doldu. Yeniden deneyip kodu 3 dakika içinde okutun.");
        else if (code == QLatin1String("PHONE_ALREADY_LINKED"))
            text = QStringLiteral("Bu numara büronuzda başka bir kullanıcıya bağlı. Farklı bir numara kullanın.");
        group.child(notice(Tone::Danger, text));
    } else if (s == QLatin1String("LOGGED_OUT")) {
        group.child(notice(Tone::Neutral, QStringLiteral("Oturum telefondan veya buradan kapatıldı. Bekleyen bildirimler "
                                                         "yeniden bağlanınca gönderilir.")));
    }
    // An action failure from change() is shown under whatever status is current.
    if (!m_error.isEmpty())
        group.child(notice(Tone::Danger, m_error));

    const bool paired = s == QLatin1String("PAIRED");
    // Any non-empty riskAcceptedAt string counts as acceptance recorded by the service.
    const bool riskAccepted = !m_connection.value(QLatin1String("riskAcceptedAt")).toString().isEmpty();
    // While either operation runs, both buttons are disabled so pair and disconnect can't overlap.
    const bool running = m_pair.busy() || m_disconnect.busy();
    std::vector<Node> actions;
    // The pair button exists only when not paired. It is enabled only if nothing is running and
    // the risk is accepted server-side or ticked locally. For example, an empty riskAcceptedAt
    // with the box unticked leaves it disabled.
    if (!paired) {
        if (!riskAccepted)
            group.child(checkboxField(
                QStringLiteral("qr-risk"), QStringLiteral("Resmi olmayan protokol riskini okudum ve kabul ediyorum"),
                m_riskTicked,
                [this](const ui::Event &e) {
                    // Ticking only sets the local flag and repaints; nothing is sent to the
                    // service here.
                    m_riskTicked = e.checked;
                    m_ctx.view().invalidate();
                },
                QStringLiteral("WhatsApp Web bağlantısı resmi olmayan bir protokol kullanır; WhatsApp hesabınız "
                               "kısıtlanabilir veya kapatılabilir. Mesajlar kişisel numaranızdan, aralıklı ve günlük "
                               "sınırla gönderilir.")));
        // ERROR and LOGGED_OUT offer a retry, PAIRING a refresh of the code, and every other
        // status the initial create label.
        const QString label = (s == QLatin1String("ERROR") || s == QLatin1String("LOGGED_OUT")) ? QStringLiteral("Yeniden dene")
                              : s == QLatin1String("PAIRING") ? QStringLiteral("QR’ı yenile")
                                                              : QStringLiteral("QR oluştur");
        actions.push_back(m_pair.button(
            label, QStringLiteral("Başlatılıyor…"),
            [this]() -> QCoro::Task<> { return change(&SettingsService::pairQr, QStringLiteral("QR eşleşmesi başlatılamadı.")); },
            buttonOptions(ButtonKind::Primary, running || !(riskAccepted || m_riskTicked), QStringLiteral("qr-pair"))));
    }
    // Disconnect is offered while paired or mid-pairing, and always goes through the confirmation
    // dialog first.
    if (paired || s == QLatin1String("PAIRING")) {
        actions.push_back(button(
            m_disconnect.busy() ? QStringLiteral("Kaldırılıyor…") : QStringLiteral("Bağlantıyı kes"),
            [this](const ui::Event &) {
                ConfirmOptions o;
                o.title = QStringLiteral("Bağlantıyı kes");
                o.message = QStringLiteral("WhatsApp QR bağlantınız kaldırılsın mı? Bekleyen bildirimler yeniden "
                                           "bağlanana kadar bekler.");
                o.confirmLabel = QStringLiteral("Bağlantıyı kes");
                o.busyLabel = QStringLiteral("Kaldırılıyor…");
                o.danger = true;
                m_confirm.ask(
                    o,
                    [this]() -> QCoro::Task<> {
                        // A separate alive check is needed because the repaint below runs after
                        // change() returns, when the panel may already be gone.
                        const std::weak_ptr<bool> alive = m_alive;
                        co_await change(&SettingsService::disconnectQr, QStringLiteral("Bağlantı kaldırılamadı."));
                        if (!alive.expired())
                            m_ctx.view().invalidate();
                    },
                    QStringLiteral("qr-disconnect"));
            },
            buttonOptions(ButtonKind::Secondary, running, QStringLiteral("qr-disconnect"))));
    }
    group.child(el(QStringLiteral("div")).cls(QStringLiteral("settings-actions")).children(std::move(actions)));
    // The confirm dialog is rendered on every pass; it decides itself whether anything is visible.
    group.child(m_confirm.render());
    return group;
}

} // namespace norvak::organization
