// The office's home screen: the approvals call, the first-setup checklist for managers, the four
// figures and the activity, case, channel and attention cards, all from one summary read.
#include "app/core/api/api_error.h"
#include "app/core/format/formatters.h"
#include "app/core/legal/support_mail.h"
#include "app/core/store/persistent_store.h"
#include "app/dashboard/dashboard_screens.h"
#include "app/notifications/approvals/approval_queue.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/charts.h"
#include "app/ui/components/fields.h"
#include "app/ui/view_host.h"
#include "app/uyap/uyap_service.h"

#include <QUrl>
#include <memory>

namespace norvak::dashboard {

using namespace ui::components;
using ui::el;
using ui::Node;

inline constexpr int kOverviewRefreshMs = 60 * 1000;

// Builds the owner key as "office:user" from the two optional id getters. A getter that is unset
// or returns nothing leaves its side empty, so office 12 with no user gives "12:". runApprovals
// passes this key to the approval queue read.
QString DashboardContext::owner() const
{
    const auto office = organizationId ? organizationId() : std::nullopt;
    const auto user = userId ? userId() : std::nullopt;
    return QStringLiteral("%1:%2").arg(office ? QString::number(*office) : QString(), user ? QString::number(*user) : QString());
}

Node dashboardLink(const DashboardContext &ctx, const QString &label, const QString &path, const QString &cls)
{
    // The href keeps the '#' route form, so the anchor still points at the page. The click handler
    // routes through ctx.navigate.
    Node link = el(QStringLiteral("a")).attr(QStringLiteral("href"), u'#' + path).add(label);
    if (!cls.isEmpty())
        link.cls(cls);
    // The callback is copied into the lambda rather than reached through ctx, so the handler does
    // not depend on ctx living as long as the node. An empty callback makes the click do nothing.
    auto navigate = ctx.navigate;
    return std::move(link).on(QStringLiteral("click"), [navigate, path](const ui::Event &) {
        if (navigate)
            navigate(path);
    });
}

Node withArrow(Node link)
{
    // The arrow is drawn by the stylesheet, with no text for readers.
    return std::move(link).cls(QStringLiteral("link-arrow"));
}

namespace {

// The percent is clamped to 0..100 and used as the fill width inside a 100-unit viewBox. So 37
// fills 37% of the track, -5 draws no fill, and 140 fills the whole track.
Node meterBar(int percent)
{
    // The share as a bar; its number is written beside it, so readers skip the picture.
    return el(QStringLiteral("svg"))
        .cls(QStringLiteral("overview-meter"))
        .attr(QStringLiteral("viewBox"), QStringLiteral("0 0 100 6"))
        .attr(QStringLiteral("preserveAspectRatio"), QStringLiteral("none"))
        .attr(QStringLiteral("aria-hidden"), QStringLiteral("true"))
        .attr(QStringLiteral("focusable"), QStringLiteral("false"))
        .child(el(QStringLiteral("rect")).cls(QStringLiteral("overview-meter__track")).attr(QStringLiteral("width"), QStringLiteral("100")).attr(QStringLiteral("height"), QStringLiteral("6")).attr(QStringLiteral("rx"), QStringLiteral("3")))
        .child(el(QStringLiteral("rect")).cls(QStringLiteral("overview-meter__fill")).attr(QStringLiteral("width"), QString::number(std::clamp(percent, 0, 100))).attr(QStringLiteral("height"), QStringLiteral("6")).attr(QStringLiteral("rx"), QStringLiteral("3")));
}

// Cycles through six tones by slice index. Index 6 gets Info again, the same as index 0, so
// colours only repeat when there are more than six slices.
Tone sliceTone(size_t i)
{
    static const Tone tones[] = {Tone::Info, Tone::Warning, Tone::Success, Tone::Accent, Tone::Neutral, Tone::Danger};
    return tones[i % 6];
}

class OverviewScreen final : public ui::Screen {
public:
    // m_uyap is built from m_ctx's api and queries. This works only because m_ctx is declared
    // before m_uyap and so is initialised first. Swapping the two fields would build the bridge
    // from an uninitialised context.
    explicit OverviewScreen(DashboardContext ctx) : m_ctx(std::move(ctx)), m_uyap(*m_ctx.api, *m_ctx.queries)
    {
        // The summary read starts at once. Only managers get the setup reads. The timer then
        // reruns load() every kOverviewRefreshMs.
        load();
        if (m_ctx.manager())
            loadSetup();
        m_poll = m_ctx.timers->start(kOverviewRefreshMs, [this] { load(); }, true);
    }

    // Chooses one state in order: loading, forbidden, failed, then the full page. Loading applies
    // only while there is no summary and neither flag is set. run() never sets both flags at once.
    Node render() override
    {
        Node page = el(QStringLiteral("div")).cls(QStringLiteral("page overview-page"));
        page.child(pageHeader(QStringLiteral("Büro"), QStringLiteral("Genel Bakış"), {},
                              QStringLiteral("Büronuzun iş yükü, dosyaları ve iletişim hareketleri bir arada. Özet, erişim "
                                             "yetkinizdeki kayıtları kapsar.")));
        if (!m_summary && !m_failed && !m_forbidden)
            return page.child(loadingState(QStringLiteral("Büro özeti hazırlanıyor…")));
        if (m_forbidden)
            return page.child(notice(Tone::Warning, QStringLiteral("Büro özetine erişiminiz yok"),
                                     QStringLiteral("Bu özet için gereken okuma yetkileriniz bulunmuyor. Büro yöneticinizle "
                                                    "iletişime geçin.")));
        if (m_failed)
            return page.child(errorState(QStringLiteral("Büro özeti tamamlanamadı"),
                                         QStringLiteral("Bazı kayıtlara erişilemedi. Bağlantınızı kontrol edip yeniden deneyin."),
                                         [this](const ui::Event &) {
                                             // Retry clears the failure and any summary before
                                             // reading again. The next render therefore shows the
                                             // loading state until run() finishes.
                                             m_failed = false;
                                             m_summary.reset();
                                             load();
                                         }));
        // Every case where m_summary is empty returned above, so dereferencing it is valid here.
        const OverviewSummary &s = *m_summary;
        // The approvals call needs a nonzero pending count and access to the approvals route.
        // m_pending stays 0 if the queue read never ran or threw.
        if (m_pending > 0 && m_ctx.access().canVisit(QStringLiteral("/app/approvals")))
            page.child(approvalsCall());
        // checklist() still returns an empty fragment until the UYAP feature flag read has ended.
        if (m_ctx.manager())
            page.child(checklist());
        page.child(figures(s));
        page.child(el(QStringLiteral("div"))
                       .cls(QStringLiteral("overview-grid"))
                       .child(activityCard(s))
                       .child(casesCard(s))
                       .child(channelsCard(s))
                       .child(attentionCard(s)));
        return page;
    }

private:
    // ---- reads -----------------------------------------------------------------------------------

    void load()
    {
        // Each load bumps m_generation and passes the new value to run. If the poll starts read 3
        // and a retry then starts read 4, read 3 is ignored when it finishes, even if it finishes
        // last.
        run(m_alive, this, ++m_generation);
        // The approvals read needs communications read permission, approvals route access and a
        // queue store. Without all three, m_pending keeps its last value.
        if (m_ctx.can(kCommunicationsRead) && m_ctx.access().canVisit(QStringLiteral("/app/approvals")) && m_ctx.notificationQueue)
            runApprovals(m_alive, this);
    }

    // A static coroutine that gets a weak copy of m_alive and a raw self. After the await it
    // checks expiry before touching self, because the screen may be destroyed while the read is
    // suspended.
    static QCoro::Task<> run(std::weak_ptr<bool> alive, OverviewScreen *self, int generation)
    {
        OverviewService *service = self->m_ctx.overview;
        std::optional<OverviewSummary> summary;
        bool forbidden = false;
        try {
            summary = co_await service->summary(kOverviewDays);
            // A summary that arrives with no readable section is treated like a 403. Any exception
            // other than ApiError leaves summary empty and forbidden false, which counts as a
            // plain failure.
            forbidden = !summary->anySection();
        } catch (const core::ApiError &e) {
            forbidden = e.status() == 403;
        } catch (...) {
        }
        // Stops if the screen is gone or a newer load has started since this one.
        if (alive.expired() || generation != self->m_generation)
            co_return;
        // A refresh that fails keeps the figures already shown.
        if (summary && !forbidden) {
            self->m_summary = std::move(summary);
            self->m_failed = self->m_forbidden = false;
        } else if (!self->m_summary || forbidden) {
            self->m_summary.reset();
            self->m_forbidden = forbidden;
            self->m_failed = !forbidden;
        }
        // The view is invalidated even when a failed refresh kept the old state.
        self->m_ctx.view->invalidate();
    }

    // Counts this owner's pending items and how many are flagged high. Both counts feed
    // approvalsCall at render time.
    static QCoro::Task<> runApprovals(std::weak_ptr<bool> alive, OverviewScreen *self)
    {
        notifications::ApprovalQueueStore *queue = self->m_ctx.notificationQueue;
        const QString owner = self->m_ctx.owner();
        try {
            const std::vector<notifications::ApprovalQueueItem> items = co_await queue->queue(notifications::kPendingApprovalStatus, owner);
            if (alive.expired())
                co_return;
            // For example, 5 items with 2 flagged high give a title with 5 and a lead starting
            // with 2.
            self->m_pending = int(items.size());
            self->m_pendingHigh = int(std::count_if(items.begin(), items.end(), [](const auto &i) { return i.high; }));
            self->m_ctx.view->invalidate();
        } catch (...) {
            // Without the queue the call is simply not shown.
        }
    }

    void loadSetup() { runSetup(m_alive, this); }

    // Runs the setup reads. Channel and pairing reads go alongside the UYAP chain, which runs
    // flag, then connections, then import status in sequence.
    static QCoro::Task<> runSetup(std::weak_ptr<bool> alive, OverviewScreen *self)
    {
        // Each state arrives on its own; a step stays "being checked" until its read ends, and a
        // read that fails leaves the step undone.
        uyap::UyapBridgeService *bridge = &self->m_uyap;
        OverviewService *service = self->m_ctx.overview;
        // The lambda takes alive, self and service as parameters, not captures. Parameters are
        // copied into the coroutine frame, while captures live in the lambda object, which is a
        // temporary gone once the statement ends.
        auto channels = [](std::weak_ptr<bool> alive, OverviewScreen *self, OverviewService *service) -> QCoro::Task<> {
            OverviewService::ChannelsConfigured c;
            try {
                c = co_await service->channelsConfigured();
            } catch (...) {
            }
            if (alive.expired())
                co_return;
            self->m_inputs.emailConfigured = c.email;
            self->m_inputs.smsConfigured = c.sms;
            self->m_inputs.whatsappConfigured = c.whatsapp;
            self->m_ctx.view->invalidate();
        };
        auto pairing = [](std::weak_ptr<bool> alive, OverviewScreen *self, OverviewService *service) -> QCoro::Task<> {
            bool paired = false;
            try {
                paired = co_await service->whatsappPaired();
            } catch (...) {
            }
            if (alive.expired())
                co_return;
            self->m_inputs.whatsappPaired = paired;
            self->m_ctx.view->invalidate();
        };
        // The two tasks are started here and not awaited, so the flag read below does not wait for
        // them. Each task writes its own fields and invalidates when done.
        channels(alive, self, service);
        pairing(alive, self, service);

        bool enabled = false;
        try {
            enabled = co_await bridge->featureEnabled();
        } catch (...) {
        }
        if (alive.expired())
            co_return;
        // m_flagKnown turns true once the flag read ends, whether it succeeded or not. A failed
        // read counts as disabled.
        self->m_flagKnown = true;
        self->m_inputs.uyapEnabled = enabled;
        self->m_ctx.view->invalidate();
        // With the feature off, bridgeActive and uyapImported are never read and keep their
        // defaults.
        if (!enabled)
            co_return;
        bool active = false, imported = false;
        try {
            const std::vector<uyap::BridgeConnection> connections = co_await bridge->connections();
            // The bridge counts as active if any connection has status "ACTIVE". An empty list
            // gives false.
            active = std::any_of(connections.begin(), connections.end(),
                                 [](const uyap::BridgeConnection &c) { return c.status == QLatin1String("ACTIVE"); });
        } catch (...) {
        }
        if (alive.expired())
            co_return;
        self->m_inputs.bridgeActive = active;
        self->m_ctx.view->invalidate();
        try {
            const uyap::UyapBridgeStatus status = co_await bridge->status();
            static const QStringList ready{QStringLiteral("UYAP_READY"), QStringLiteral("IMPORT_IN_PROGRESS"),
                                           QStringLiteral("IMPORT_COMPLETED")};
            // A recorded last import or one of the three listed extension statuses counts as
            // imported. So "UYAP_READY" with no lastImport still counts.
            imported = status.lastImport.has_value() || ready.contains(status.extensionStatus);
        } catch (...) {
        }
        if (alive.expired())
            co_return;
        self->m_inputs.uyapImported = imported;
        self->m_ctx.view->invalidate();
    }

    // ---- parts -----------------------------------------------------------------------------------

    Node approvalsCall() const
    {
        // The section is labelled by its h2 through the shared "overview-call-title" id.
        Node box = el(QStringLiteral("section")).cls(QStringLiteral("overview-call")).attr(QStringLiteral("aria-labelledby"), QStringLiteral("overview-call-title"));
        QString lead;
        // The high-priority sentence appears only when at least one item is high. With 0 high,
        // only the second sentence is shown.
        if (m_pendingHigh > 0)
            lead = QString::number(m_pendingHigh) + QStringLiteral(" tanesi yüksek öncelikli. ");
        lead += QStringLiteral("Müvekkillerinize yalnız sizin onayladığınız bilgilendirmeler gider.");
        return box
            .child(el(QStringLiteral("div"))
                       .cls(QStringLiteral("overview-call__text"))
                       .child(el(QStringLiteral("h2")).id(QStringLiteral("overview-call-title")).cls(QStringLiteral("overview-call__title"))
                                  .add(QStringLiteral("Bugün onayınızı bekleyen ") + QString::number(m_pending) + QStringLiteral(" müvekkil bilgilendirmesi var")))
                       .child(el(QStringLiteral("p")).add(lead)))
            .child(withArrow(linkButton(QStringLiteral("Onay Merkezini aç"), QStringLiteral("#/app/approvals"),
                                        [nav = m_ctx.navigate](const ui::Event &) { nav(QStringLiteral("/app/approvals")); },
                                        buttonOptions(ButtonKind::Primary))));
    }

    // Returns nothing until the flag is known. Then it builds the steps from m_inputs, derives
    // progress, and lets checklistShown decide from progress and dismissal.
    Node checklist()
    {
        if (!m_flagKnown)
            return Node::fragment();
        const std::vector<SetupStep> steps = setupSteps(m_inputs);
        const ChecklistProgress progress = checklistProgress(steps);
        // Dismissed only when a store exists and holds exactly "1" under the key. Without a store,
        // the hide button just re-renders and the card stays.
        const bool dismissed = m_ctx.store && m_ctx.store->value(kChecklistDismissedKey).value_or(QString()) == QLatin1String("1");
        if (!checklistShown(progress, dismissed))
            return Node::fragment();
        Node box = el(QStringLiteral("section")).id(QStringLiteral("kurulum")).cls(QStringLiteral("card setup-checklist"))
                       .attr(QStringLiteral("aria-labelledby"), QStringLiteral("setup-title"));
        Node head = el(QStringLiteral("div")).cls(QStringLiteral("setup-checklist__head"));
        head.child(el(QStringLiteral("p")).cls(QStringLiteral("setup-checklist__eyebrow")).add(QStringLiteral("İlk kurulum")));
        head.child(el(QStringLiteral("h2")).id(QStringLiteral("setup-title")).cls(QStringLiteral("setup-checklist__title"))
                       .add(progress.complete ? QStringLiteral("Norvak’nuz kullanıma hazır") : QStringLiteral("Norvak’nuzu kullanıma hazırlayın")));
        head.child(el(QStringLiteral("p")).cls(QStringLiteral("setup-checklist__text"))
                       .add(progress.complete ? QStringLiteral("Tüm bağlantılar tamamlandı. Yeni evraklar UYAP’tan gelir, onayladığınız "
                                                               "bilgilendirmeler müvekkillerinize ulaşır.")
                                              : QStringLiteral("Norvak’nun tam çalışması için aşağıdaki bağlantıları tamamlayın. Her adımın "
                                                               "yanındaki ? simgesi ne işe yaradığını ve nasıl yapılacağını anlatır.")));
        box.child(std::move(head));
        // The count reads "done/total", for example "3/5". The bar gets 3/5 = 0.6. A total of 0
        // gives 0.0 instead of dividing by zero.
        const QString count = QStringLiteral("%1/%2").arg(progress.done).arg(progress.total);
        box.child(el(QStringLiteral("div")).cls(QStringLiteral("setup-checklist__progress"))
                      .child(el(QStringLiteral("p")).child(el(QStringLiteral("strong")).add(count)).add(QStringLiteral(" tamamlandı")))
                      .child(progressBar(QStringLiteral("Kurulum ilerlemesi"),
                                         progress.total > 0 ? double(progress.done) / progress.total : 0.0)));
        // A complete checklist replaces the step list with the done line and a hide button.
        if (progress.complete) {
            box.child(el(QStringLiteral("p")).cls(QStringLiteral("setup-checklist__done"))
                          .child(el(QStringLiteral("span")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true")).add(QStringLiteral("✓")))
                          .add(QStringLiteral(" Harika! Kurulumu tamamladınız.")));
            // Writing "1" makes the next render read dismissed as true and pass it to
            // checklistShown.
            box.child(button(QStringLiteral("Kurulum kartını gizle"), [this](const ui::Event &) {
                if (m_ctx.store)
                    m_ctx.store->setValue(kChecklistDismissedKey, QStringLiteral("1"));
                m_ctx.view->invalidate();
            }));
            return box;
        }
        Node list = el(QStringLiteral("ol")).cls(QStringLiteral("setup-steps"));
        for (const SetupStep &step : steps)
            list.child(stepItem(step));
        return box.child(std::move(list));
    }

    Node stepItem(const SetupStep &step)
    {
        // The ids come from step.id: step "x" gives "setup-step-x" and "setup-step-x-guide". These
        // tie the help button's aria-describedby and aria-controls to the title and the guide.
        const QString titleId = QStringLiteral("setup-step-") + step.id;
        const QString guideId = titleId + QStringLiteral("-guide");
        // m_openGuide holds a single id, so at most one guide is open at a time.
        const bool open = m_openGuide == step.id;
        Node item = el(QStringLiteral("li")).cls(step.done ? QStringLiteral("setup-step is-done") : QStringLiteral("setup-step")).key(step.id);
        Node main = el(QStringLiteral("div")).cls(QStringLiteral("setup-step__main"));
        main.child(el(QStringLiteral("span")).cls(QStringLiteral("setup-step__mark")).attr(QStringLiteral("aria-hidden"), QStringLiteral("true"))
                       .add(step.done ? QStringLiteral("✓") : QString()));
        main.child(el(QStringLiteral("div")).cls(QStringLiteral("setup-step__text"))
                       .child(el(QStringLiteral("p")).id(titleId).cls(QStringLiteral("setup-step__title")).add(step.title))
                       .child(el(QStringLiteral("p")).cls(QStringLiteral("setup-step__state"))
                                  .add(step.done ? QStringLiteral("Tamamlandı") : step.checking ? QStringLiteral("Durum kontrol ediliyor…") : step.minutes)));
        Node help = el(QStringLiteral("button"))
                        .attr(QStringLiteral("type"), QStringLiteral("button"))
                        .cls(QStringLiteral("setup-step__help"))
                        .attr(QStringLiteral("aria-label"), QStringLiteral("Bu adım ne işe yarar, nasıl yapılır?"))
                        .attr(QStringLiteral("aria-describedby"), titleId)
                        .attr(QStringLiteral("aria-expanded"), open ? QStringLiteral("true") : QStringLiteral("false"))
                        .attr(QStringLiteral("aria-controls"), guideId)
                        .add(QStringLiteral("?"))
                        .on(QStringLiteral("click"), [this, id = step.id](const ui::Event &) {
                            // Clicking the open step's button closes its guide. Clicking another
                            // step's button switches the open guide to that step.
                            m_openGuide = m_openGuide == id ? QString() : id;
                            m_ctx.view->invalidate();
                        });
        Node actions = el(QStringLiteral("div")).cls(QStringLiteral("setup-step__actions")).child(std::move(help));
        // The row hides the action for done steps, but an open guide below still shows it.
        if (!step.done)
            actions.child(actionLink(step));
        main.child(std::move(actions));
        item.child(std::move(main));
        if (open) {
            // The support mail link carries the step title in its subject and "/app/overview" as
            // the page. The click opens it through ctx.openMail when that callback is set.
            const QString mail = core::supportMailLink(m_ctx.supportAddress, QStringLiteral("Kurulum desteği: ") + step.title,
                                                       QStringLiteral("/app/overview"));
            Node steps = el(QStringLiteral("ol")).cls(QStringLiteral("setup-guide__steps"));
            for (const QString &line : step.steps)
                steps.child(el(QStringLiteral("li")).add(line));
            item.child(el(QStringLiteral("div")).id(guideId).cls(QStringLiteral("setup-guide"))
                           .child(el(QStringLiteral("h3")).add(QStringLiteral("Ne işe yarar?")))
                           .child(el(QStringLiteral("p")).add(step.purpose))
                           .child(el(QStringLiteral("p")).cls(QStringLiteral("setup-guide__time")).add(step.minutes))
                           .child(el(QStringLiteral("h3")).add(QStringLiteral("Adım adım")))
                           .child(std::move(steps))
                           .child(el(QStringLiteral("div")).cls(QStringLiteral("setup-guide__actions"))
                                      .child(actionLink(step))
                                      .child(el(QStringLiteral("a")).attr(QStringLiteral("href"), mail).cls(buttonClass(ButtonKind::Ghost))
                                                 .add(QStringLiteral("Kurulum desteği al"))
                                                 .on(QStringLiteral("click"), [open = m_ctx.openMail, mail](const ui::Event &) {
                                                     if (open)
                                                         open(QUrl(mail));
                                                 }))));
        }
        return item;
    }

    Node actionLink(const SetupStep &step) const
    {
        // The anchor gets the '#' form of the step's href, and the click navigates to the plain
        // href.
        return linkButton(step.action, u'#' + step.href, [nav = m_ctx.navigate, href = step.href](const ui::Event &) { nav(href); },
                          buttonOptions(ButtonKind::Secondary, false, {}, true));
    }

    static Node figure(const QString &label, qint64 total, const QString &detail)
    {
        return el(QStringLiteral("div")).cls(QStringLiteral("card overview-figure"))
            .child(el(QStringLiteral("p")).cls(QStringLiteral("overview-figure__label")).add(label))
            .child(el(QStringLiteral("p")).cls(QStringLiteral("overview-figure__value")).add(core::formatNumber(double(total))))
            .child(el(QStringLiteral("p")).cls(QStringLiteral("overview-figure__detail")).add(detail));
    }

    // Four figures in fixed order, each showing a total with one related count under it.
    static Node figures(const OverviewSummary &s)
    {
        return el(QStringLiteral("section")).cls(QStringLiteral("overview-figures")).attr(QStringLiteral("aria-label"), QStringLiteral("Büro özeti"))
            .child(figure(QStringLiteral("Müvekkil"), s.clientsTotal, core::formatNumber(double(s.clientsActive)) + QStringLiteral(" aktif müvekkil")))
            .child(figure(QStringLiteral("Dava"), s.casesTotal, core::formatNumber(double(s.casesActive)) + QStringLiteral(" aktif dava")))
            .child(figure(QStringLiteral("Belge"), s.documentsTotal, core::formatNumber(double(s.documentsProcessing)) + QStringLiteral(" belge analiz sırasında")))
            .child(figure(QStringLiteral("Bilgilendirme"), s.communicationsTotal,
                          core::formatNumber(double(s.communicationsPending)) + QStringLiteral(" onay bekleyen veya taslak")));
    }

    static Node cardHead(const QString &id, const QString &title, const QString &subtitle)
    {
        return el(QStringLiteral("div")).cls(QStringLiteral("overview-card__head"))
            .child(el(QStringLiteral("h2")).id(id).cls(QStringLiteral("overview-card__title")).add(title))
            .child(el(QStringLiteral("p")).cls(QStringLiteral("overview-card__subtitle")).add(subtitle));
    }

    // The aria-labelledby id must equal the id given to cardHead for the same card. Each card
    // passes the same string to both.
    static Node cardBox(const QString &id, const QString &cls)
    {
        return el(QStringLiteral("section")).cls(QStringLiteral("card overview-card ") + cls).attr(QStringLiteral("aria-labelledby"), id);
    }

    Node activityCard(const OverviewSummary &s)
    {
        // The period only slices the summary already read for kOverviewDays; changing it starts no
        // new read. One pass sums both totals and fills labels and both series, so all three have
        // the same length and order.
        const auto days = lastDays(s, m_period);
        qint64 documents = 0, sent = 0;
        QStringList labels;
        ChartSeries uploaded{QStringLiteral("Belge"), {}, Tone::Info};
        ChartSeries delivered{QStringLiteral("Gönderim"), {}, Tone::Success};
        for (const DailyActivity &d : days) {
            documents += d.documentsUploaded;
            sent += d.communicationsSent;
            labels << activityDayLabel(d.date);
            uploaded.values.push_back(double(d.documentsUploaded));
            delivered.values.push_back(double(d.communicationsSent));
        }
        const QString n = QString::number(m_period);
        Node box = cardBox(QStringLiteral("overview-activity"), QStringLiteral("overview-card--activity"));
        box.child(el(QStringLiteral("div")).cls(QStringLiteral("overview-card__top"))
                      .child(cardHead(QStringLiteral("overview-activity"), QStringLiteral("Büro hareketleri"),
                                      QStringLiteral("Yüklenen belgeler ve gönderim tarihi olan bilgilendirmeler")))
                      .child(selectField(fieldProps(QStringLiteral("overview-period"), QStringLiteral("Dönem"), n),
                                         {{QStringLiteral("7"), QStringLiteral("Son 7 gün")},
                                          {QStringLiteral("30"), QStringLiteral("Son 30 gün")},
                                          {QStringLiteral("90"), QStringLiteral("Son 90 gün")}},
                                         [this](const ui::Event &e) {
                                             // Only 7, 30 or 90 are accepted. Any other value
                                             // keeps m_period but still re-renders.
                                             const int days = e.value.toInt();
                                             if (days == 7 || days == 30 || days == 90)
                                                 m_period = days;
                                             m_ctx.view->invalidate();
                                         })));
        box.child(el(QStringLiteral("p")).cls(QStringLiteral("overview-activity__line"))
                      .add(QStringLiteral("Son ") + n + QStringLiteral(" gün: ") + core::formatNumber(double(documents)) + QStringLiteral(" belge · ")
                           + core::formatNumber(double(sent)) + QStringLiteral(" gönderim")));
        // When both totals are zero, an empty-period message replaces the chart.
        if (documents == 0 && sent == 0) {
            box.child(el(QStringLiteral("p")).cls(QStringLiteral("overview-card__empty")).add(QStringLiteral("Bu dönemde belge yükleme veya bilgilendirme gönderimi yok.")));
        } else {
            box.child(areaChart(QStringLiteral("Büro hareketleri"), labels, {uploaded, delivered},
                                QStringLiteral("Son ") + n + QStringLiteral(" gün içinde ") + core::formatNumber(double(documents))
                                    + QStringLiteral(" belge yüklendi, ") + core::formatNumber(double(sent)) + QStringLiteral(" bilgilendirme gönderildi.")));
        }
        box.child(el(QStringLiteral("p")).cls(QStringLiteral("overview-card__note")).add(QStringLiteral("Türkiye saati · Yalnız bu grafik dönem filtresini kullanır.")));
        return box;
    }

    Node casesCard(const OverviewSummary &s) const
    {
        Node box = cardBox(QStringLiteral("overview-cases"), QStringLiteral("overview-card--cases"));
        box.child(cardHead(QStringLiteral("overview-cases"), QStringLiteral("Dava dağılımı"), QStringLiteral("Tüm kayıtların güncel durumu")));
        // The ring's centre shows the sum of all slice counts. Slice tones follow slice order
        // through sliceTone.
        const auto slices = caseStateSlices(s);
        if (slices.empty()) {
            box.child(el(QStringLiteral("p")).cls(QStringLiteral("overview-card__empty")).add(QStringLiteral("Henüz listelenecek dava yok.")));
        } else {
            std::vector<ChartSegment> segments;
            qint64 total = 0;
            for (size_t i = 0; i < slices.size(); ++i) {
                segments.push_back({slices[i].label, double(slices[i].count), sliceTone(i)});
                total += slices[i].count;
            }
            box.child(ringChart(QStringLiteral("Dava dağılımı"), segments, core::formatNumber(double(total)), QStringLiteral("dava")));
        }
        box.child(el(QStringLiteral("p")).cls(QStringLiteral("overview-card__link"))
                      .child(withArrow(dashboardLink(m_ctx, QStringLiteral("Davalara git"), QStringLiteral("/app/cases")))));
        return box;
    }

    Node channelsCard(const OverviewSummary &s) const
    {
        Node box = cardBox(QStringLiteral("overview-channels"), QStringLiteral("overview-card--channels"));
        box.child(cardHead(QStringLiteral("overview-channels"), QStringLiteral("İletişim kanalları"), QStringLiteral("Tüm bilgilendirmelerin kanal dağılımı")));
        // Each channel shows its count, a "%" followed by the percent, and the same percent as a
        // bar.
        const auto shares = channelShares(s);
        if (shares.empty()) {
            box.child(el(QStringLiteral("p")).cls(QStringLiteral("overview-card__empty")).add(QStringLiteral("Henüz bilgilendirme kaydı yok.")));
        } else {
            Node list = el(QStringLiteral("ul")).cls(QStringLiteral("overview-channels"));
            for (const ChannelShare &row : shares)
                list.child(el(QStringLiteral("li")).cls(QStringLiteral("overview-channel"))
                               .child(el(QStringLiteral("span")).cls(QStringLiteral("overview-channel__label")).add(row.label))
                               .child(el(QStringLiteral("span")).cls(QStringLiteral("overview-channel__value"))
                                          .add(core::formatNumber(double(row.count)) + QStringLiteral(" · %") + QString::number(row.percent)))
                               .child(meterBar(row.percent)));
            box.child(std::move(list));
        }
        box.child(el(QStringLiteral("p")).cls(QStringLiteral("overview-card__link"))
                      .child(withArrow(dashboardLink(m_ctx, QStringLiteral("Bilgilendirmelere git"), QStringLiteral("/app/communications")))));
        return box;
    }

    Node attentionCard(const OverviewSummary &s) const
    {
        Node box = cardBox(QStringLiteral("overview-attention"), QStringLiteral("overview-card--attention"));
        box.child(cardHead(QStringLiteral("overview-attention"), QStringLiteral("İlgi bekleyen işler"), QStringLiteral("İnceleme ve takip gerektiren kayıtlar")));
        struct Row {
            QString label;
            qint64 count;
            QString path;
        };
        // Three fixed rows. The third path carries a query that opens the failed view.
        const Row rows[] = {{QStringLiteral("İnceleme bekleyen belge"), s.documentsNeedsReview, QStringLiteral("/app/documents")},
                            {QStringLiteral("Analizi başarısız belge"), s.documentsFailed, QStringLiteral("/app/documents")},
                            {QStringLiteral("Başarısız bilgilendirme"), s.communicationsFailed, QStringLiteral("/app/communications?view=failed")}};
        // When all three counts are zero, one message replaces the list.
        if (std::all_of(std::begin(rows), std::end(rows), [](const Row &r) { return r.count == 0; })) {
            box.child(el(QStringLiteral("p")).cls(QStringLiteral("overview-card__empty")).add(QStringLiteral("İnceleme bekleyen veya başarısız işlem bulunmuyor.")));
        } else {
            Node list = el(QStringLiteral("ul")).cls(QStringLiteral("overview-attention"));
            const core::WorkspaceAccess access = m_ctx.access();
            for (const Row &r : rows) {
                // Access is checked on the path without its query, so
                // "/app/communications?view=failed" is checked as "/app/communications". Without
                // access the label is plain text, not a link.
                Node label = access.canVisit(r.path.section(u'?', 0, 0)) ? dashboardLink(m_ctx, r.label, r.path)
                                                                         : el(QStringLiteral("span")).add(r.label);
                // Rows with a zero count are still listed, just without the has-work class.
                list.child(el(QStringLiteral("li")).cls(r.count > 0 ? QStringLiteral("overview-attention__row has-work") : QStringLiteral("overview-attention__row"))
                               .child(std::move(label))
                               .child(el(QStringLiteral("span")).cls(QStringLiteral("overview-attention__count")).add(core::formatNumber(double(r.count)))));
            }
            box.child(std::move(list));
        }
        // The team link is shown only when the team route can be visited.
        if (m_ctx.access().canVisit(QStringLiteral("/app/team")))
            box.child(el(QStringLiteral("p")).cls(QStringLiteral("overview-card__link"))
                          .child(withArrow(dashboardLink(m_ctx, QStringLiteral("Ekip kullanımını incele"), QStringLiteral("/app/team")))));
        return box;
    }

    DashboardContext m_ctx;
    uyap::UyapBridgeService m_uyap;
    std::optional<OverviewSummary> m_summary;
    bool m_failed = false;
    bool m_forbidden = false;
    // Id of the latest summary read. run() drops results whose id differs.
    int m_generation = 0;
    // Days shown in the activity card. The select keeps it at 7, 30 or 90.
    int m_period = 30;
    int m_pending = 0;
    int m_pendingHigh = 0;
    // Turns true once the feature flag read ends. Until then the checklist is hidden.
    bool m_flagKnown = false;
    SetupInputs m_inputs;
    // Id of the step whose guide is open. An empty string means none is open.
    QString m_openGuide;
    core::TimerHandle m_poll;
    // Declared last, so it is destroyed first. Every weak copy held by a suspended coroutine
    // expires before the other members go away.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

// Returns the screen through the base Screen type. Construction already starts the reads and the
// poll.
std::unique_ptr<ui::Screen> makeOverviewScreen(DashboardContext ctx)
{
    return std::make_unique<OverviewScreen>(std::move(ctx));
}

} // namespace norvak::dashboard
