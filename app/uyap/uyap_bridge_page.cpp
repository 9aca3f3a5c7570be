// The bridge page: the notice that pairing and transfers happen in the browser, and the way to the
// latest import's review while the office has the bridge.
#include "app/shell/icons.h"
#include "app/ui/components/basics.h"
#include "app/ui/view_host.h"
#include "app/uyap/uyap_screens.h"

namespace norvak::uyap {

using namespace ui::components;
using ui::el;
using ui::Node;

namespace {
// Seconds between status reads: the page rereads the bridge status every 15 000 ms while it is
// open.
constexpr int kStatusRefreshMs = 15000;
}

void UyapDesktopNotice::open()
{
    // Clears the previous failure first, so a later successful attempt removes the old message
    // from the notice.
    m_error.clear();
    // An absolute path resolved against the public site keeps its scheme and host and replaces the
    // path.
    const QUrl target = m_ctx.publicSite.resolved(QUrl(QStringLiteral("/app/uyap-bridge")));
    // Short-circuits, so openInBrowser is only called when the URL is valid, the site has a host
    // and a browser opener was supplied. A false return from the opener counts as a failure too.
    const bool opened = target.isValid() && !m_ctx.publicSite.host().isEmpty() && m_ctx.openInBrowser
                        && m_ctx.openInBrowser(target);
    if (!opened) {
        // Names the site's host in the message, or the fixed product name when the configured site
        // has no host.
        const QString host = m_ctx.publicSite.host().isEmpty() ? QStringLiteral("Norvak") : m_ctx.publicSite.host();
        m_error = QStringLiteral("Tarayıcı açılamadı. ") + host
                  + QStringLiteral(" adresine Chrome veya Edge ile giriş yapıp UYAP Bridge sayfasını açın.");
    }
    // The message is only stored, so a render is scheduled to show it, or to remove it after a
    // success.
    m_ctx.view->invalidate();
}

Node UyapDesktopNotice::render(bool compact)
{
    // The compact variant gets a smaller primary button and its own element id.
    Node openButton = el(QStringLiteral("button"))
                          .attr(QStringLiteral("type"), QStringLiteral("button"))
                          .cls(buttonClass(ButtonKind::Primary, compact))
                          .id(compact ? QStringLiteral("uyap-open-browser-compact") : QStringLiteral("uyap-open-browser"))
                          .on(QStringLiteral("click"), [this](const ui::Event &) { open(); })
                          .child(shell::icon(QStringLiteral("bridge")))
                          .child(el(QStringLiteral("span")).add(QStringLiteral("Tarayıcıda aç")))
                          .child(shell::icon(QStringLiteral("chevron"), QStringLiteral("icon uyap-arrow")));
    Node box = el(QStringLiteral("div")).cls(compact ? QStringLiteral("uyap-notice uyap-notice--compact") : QStringLiteral("uyap-notice"));
    box.child(notice(Tone::Info, QStringLiteral("UYAP Bridge tarayıcıda çalışır"),
                     QStringLiteral("UYAP Bridge, Chrome veya Edge eklentisidir; masaüstü uygulaması eklentiye erişemez. "
                                    "Eşleştirme ve UYAP aktarımını tarayıcıda yapın. Aktarılan kayıtları ve incelemeyi "
                                    "masaüstünde de görebilirsiniz."),
                     {std::move(openButton)}));
    // The alert line appears only while the last open() failed.
    if (!m_error.isEmpty())
        box.child(el(QStringLiteral("p")).cls(QStringLiteral("field__message uyap-notice__error")).attr(QStringLiteral("role"), QStringLiteral("alert")).add(m_error));
    return box;
}

namespace {

class UyapBridgePage final : public ui::Screen {
public:
    // Starts with a status read so the review link can appear without waiting a full refresh
    // period.
    explicit UyapBridgePage(UyapContext ctx) : m_ctx(ctx), m_notice(ctx)
    {
        // The connection's context object is the gate, not this page, so it would outlive the
        // page; the destructor disconnects it because the lambda captures this.
        m_flagChanged = QObject::connect(m_ctx.feature, &UyapFeatureGate::changed, m_ctx.feature, [this] {
            readStatus();
            m_ctx.view->invalidate();
        });
        // The timer handle is kept as a member, so the periodic reads are tied to the page's
        // lifetime.
        m_refresh = m_ctx.timers->start(kStatusRefreshMs, [this] { readStatus(); }, true);
        readStatus();
    }
    ~UyapBridgePage() override
    {
        *m_alive = false;
        QObject::disconnect(m_flagChanged);
    }

    Node render() override
    {
        std::vector<Node> actions{linkButton(QStringLiteral("Çalışma alanına dön"), QStringLiteral("#/app"),
                                             [this](const ui::Event &) { m_ctx.navigate(QStringLiteral("/app")); },
                                             buttonOptions(ButtonKind::Ghost))};
        Node page = el(QStringLiteral("section")).cls(QStringLiteral("page uyap-page"));
        page.child(pageHeader(QStringLiteral("Kontrollü aktarım"), QStringLiteral("Norvak UYAP Bridge"), std::move(actions)));
        page.child(m_notice.render());
        // The link to the last import needs the flag on, a status read at least once, and a last
        // import in it. Each render checks this again.
        if (m_ctx.feature->enabled() && m_status && m_status->lastImport) {
            // Both the href and the click handler use the same review path.
            const QString target = reviewPathFor(m_status->lastImport->id);
            page.child(el(QStringLiteral("div"))
                           .cls(QStringLiteral("uyap-page__actions"))
                           .child(el(QStringLiteral("a"))
                                      .cls(buttonClass(ButtonKind::Secondary))
                                      .attr(QStringLiteral("href"), u'#' + target)
                                      .on(QStringLiteral("click"), [this, target](const ui::Event &) { m_ctx.navigate(target); })
                                      .child(el(QStringLiteral("span")).add(QStringLiteral("Son aktarımı incele ")))
                                      .child(shell::icon(QStringLiteral("chevron"), QStringLiteral("icon uyap-arrow")))));
        }
        return page;
    }

private:
    // One read at a time; a failed read keeps the last good status and the next beat retries.
    void readStatus()
    {
        // A read is skipped while the flag is off, so m_status keeps whatever it last held.
        if (m_reading || !m_ctx.feature->enabled())
            return;
        m_reading = true;
        // The shared flag is passed by value, so the coroutine keeps its own copy after the page
        // is destroyed.
        run(m_alive, this);
    }
    static QCoro::Task<> run(std::shared_ptr<bool> alive, UyapBridgePage *self)
    {
        UyapBridgeService *service = self->m_ctx.service;
        std::optional<UyapBridgeStatus> status;
        try {
            // Any exception leaves status empty. The failure shows nowhere, and the next timer
            // beat tries again.
            status = co_await service->status();
        } catch (...) {
        }
        // The page may have been destroyed while the read was suspended; self must not be used
        // then.
        if (!*alive)
            co_return;
        self->m_reading = false;
        // An empty result keeps the last good status rather than erasing it.
        if (status)
            self->m_status = status;
        // Invalidates even after a failed read; the view coalesces this with other changes.
        self->m_ctx.view->invalidate();
    }

    UyapContext m_ctx;
    UyapDesktopNotice m_notice;
    std::optional<UyapBridgeStatus> m_status;
    bool m_reading = false;
    QMetaObject::Connection m_flagChanged;
    core::TimerHandle m_refresh;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

std::unique_ptr<ui::Screen> makeUyapBridgePage(UyapContext ctx)
{
    return std::make_unique<UyapBridgePage>(std::move(ctx));
}

} // namespace norvak::uyap
