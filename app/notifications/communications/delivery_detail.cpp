// "Bilgilendirme ayrıntısı": one delivery record, read fresh; under review it shows the stored
// event and opens the approval panel; otherwise retry, schedule cancellation and archive.
#include "app/notifications/communications/communication_screens.h"

#include "app/core/api/api_client.h"
#include "app/core/api/api_error.h"
#include "app/core/format/contact.h"
#include "app/core/format/formatters.h"
#include "app/core/format/labels.h"
#include "app/core/offices/membership_service.h"
#include "app/notifications/approvals/approval_panel.h"
#include "app/notifications/approvals/approval_success.h"
#include "app/notifications/communications/communication_rows.h"
#include "app/notifications/communications/delivery_display.h"
#include "app/notifications/communications/delivery_service.h"
#include "app/notifications/events/approval_right.h"
#include "app/notifications/events/communications.h"
#include "app/notifications/events/event_requests.h"
#include "app/notifications/events/event_service.h"
#include "app/notifications/shared/notification_pieces.h"
#include "app/records/snapshot_store.h"
#include "app/ui/components/action.h"
#include "app/ui/components/basics.h"
#include "app/ui/components/dialog.h"
#include "app/ui/view_host.h"

#include <QDateTime>

namespace norvak::notifications {

namespace {

using namespace ui::components;
using ui::el;
using ui::Node;

// Used by load(): an empty reply, 403 or 404 ends the loop early as not found, so only other
// errors use the extra attempts.
constexpr int kReadAttempts = 3; // the first read and up to two more

// Exceptions that are not ApiError give 0, which load() treats as a failure worth another attempt
// rather than as not found.
int statusOf(const std::exception &e)
{
    const auto *api = dynamic_cast<const core::ApiError *>(&e);
    return api ? api->status() : 0;
}

// Both a draft and a pending record count as awaiting approval, so both can open the review path.
bool awaitsApproval(const QString &status)
{
    return status == QLatin1String("DRAFT") || status == QLatin1String("PENDING_APPROVAL");
}

// The screen moves through the State values for the record and the EventState values for the
// stored event. Each async step captures m_alive and a generation number, so results that arrive
// after destruction or after a newer request are dropped.
class DeliveryDetailScreen final : public ui::Screen {
public:
    // Members are initialised in declaration order, so m_ctx is ready before the dialogs and
    // actions that dereference m_ctx.view. Every callback here only invalidates the view. The
    // constructor ends by starting the first load.
    DeliveryDetailScreen(NotificationsContext ctx, QString id, bool byEvent)
        : m_ctx(std::move(ctx)), m_byEvent(byEvent), m_dialog(*m_ctx.view, QStringLiteral("delivery-approval")),
          m_confirm(*m_ctx.view, QStringLiteral("delivery-confirm")),
          m_success(m_ctx, QStringLiteral("delivery-success")),
          m_approver([m = m_ctx.memberships]() { return m->getCurrent(); }, [v = m_ctx.view] { v->invalidate(); }),
          m_archive([v = m_ctx.view] { v->invalidate(); }), m_retry([v = m_ctx.view] { v->invalidate(); })
    {
        // An id from the address goes into a path only when it is a well-formed record id.
        try {
            // If checkId throws or yields nothing, m_id stays empty and load() reports NotFound
            // without sending a request.
            m_id = checkId(QJsonValue(id), QStringLiteral("Bildirim kaydı")).value_or(QString());
        } catch (const core::ApiError &) {
            m_id.clear();
        }
        // However the dialog closes, the approval panel is retired rather than left attached.
        m_dialog.onClosed = [this] { retirePanel(); };
        load();
    }

    // Every coroutine checks this flag after its await, so work finishing after the screen is gone
    // never touches it.
    ~DeliveryDetailScreen() override { *m_alive = false; }

    // Loading, NotFound and Failed each render only a header and one state panel. Only Ready
    // builds the full page with actions, alerts, cards and dialogs.
    Node render() override
    {
        Node page = el(QStringLiteral("div")).cls(QStringLiteral("page delivery-page"));
        page.child(appLink(m_ctx, QStringLiteral("Bilgilendirmeler"), QStringLiteral("/app/communications"),
                           QStringLiteral("back-link")));
        switch (m_state) {
        case State::Loading:
            page.child(pageHeader({}, QStringLiteral("Bilgilendirme ayrıntısı")));
            page.child(loadingState(QStringLiteral("Bilgilendirme yükleniyor…")));
            return page;
        case State::NotFound:
            page.child(pageHeader({}, QStringLiteral("Bilgilendirme ayrıntısı")));
            page.child(emptyState(
                QStringLiteral("Kayıt silinmiş veya bu çalışma alanında artık erişilebilir olmayabilir."),
                {linkButton(QStringLiteral("Listeye dön"), QStringLiteral("#/app/communications"),
                            [this](const ui::Event &) { m_ctx.navigate(QStringLiteral("/app/communications")); })},
                QStringLiteral("Bilgilendirme bulunamadı")));
            return page;
        case State::Failed:
            page.child(pageHeader({}, QStringLiteral("Bilgilendirme ayrıntısı")));
            page.child(errorState(QStringLiteral("Bilgilendirme yüklenemedi"),
                                  QStringLiteral("Bağlantıyı kontrol edip yeniden deneyin."),
                                  [this](const ui::Event &) { load(); }));
            return page;
        case State::Ready:
            break;
        }
        page.child(pageHeader(QStringLiteral("Müvekkil iletişimi"), QStringLiteral("Bilgilendirme ayrıntısı"),
                              headerActions(),
                              QStringLiteral("Müvekkilinize hazırlanan mesajı ve gönderim durumunu inceleyin.")));
        // The notice gets a fixed id and tabindex -1 so that focusAfterRender in showMessage can
        // move focus to it.
        if (!m_message.isEmpty())
            page.child(notice(m_messageError ? Tone::Danger : Tone::Success, m_message)
                           .id(QStringLiteral("delivery-message"))
                           .attr(QStringLiteral("tabindex"), QStringLiteral("-1")));
        for (Node &alert : alerts())
            page.child(std::move(alert));
        page.child(
            el(QStringLiteral("div")).cls(QStringLiteral("delivery-grid")).child(messageCard()).child(deliveryCard()));
        // approvalDialog returns an empty fragment while the dialog is closed.
        page.child(approvalDialog());
        page.child(m_confirm.render());
        page.child(m_success.render());
        return page;
    }

private:
    enum class State { Loading, Ready, NotFound, Failed };
    enum class EventState { None, Loading, Ready, Failed, NotWaiting };

    // ---- loading -----------------------------------------------------------------------------------
    void load()
    {
        // A malformed or missing id goes straight to NotFound.
        if (m_id.isEmpty()) {
            m_state = State::NotFound;
            m_ctx.view->invalidate();
            return;
        }
        // A reload after an action keeps the Ready page visible while it refreshes. Only the first
        // load, or a load after NotFound or Failed, shows the spinner.
        if (m_state != State::Ready)
            m_state = State::Loading;
        // Each call bumps the generation, so an older overlapping load finds a mismatch after its
        // loop and discards its result.
        const quint64 generation = ++m_generation;
        m_ctx.view->invalidate();
        // Self, alive, id and the other values are passed as parameters because a coroutine copies
        // its parameters into its frame. Lambda captures would live in the temporary closure,
        // which is destroyed once the first suspension returns.
        [](DeliveryDetailScreen *self, std::shared_ptr<bool> alive, quint64 generation, QString id,
           bool byEvent) -> QCoro::Task<> {
            std::optional<QJsonObject> record;
            bool notFound = false;
            // Example: two network errors then a good read end Ready on the third attempt. Three
            // errors end Failed. A 404 on the first attempt stops at once with NotFound.
            for (int attempt = 0; attempt < kReadAttempts && !record && !notFound; ++attempt) {
                try {
                    CommunicationService &service = *self->m_ctx.communications;
                    QJsonObject read =
                        byEvent ? co_await service.communicationForEvent(id) : co_await service.communication(id);
                    // An empty object is treated as a missing record, not as a failure to retry.
                    if (read.isEmpty())
                        notFound = true;
                    else
                        record = std::move(read);
                } catch (const std::exception &e) {
                    const int status = statusOf(e);
                    // 403 counts as not found too, which matches the message that the record may
                    // no longer be accessible here.
                    notFound = status == 403 || status == 404;
                }
                // Checked after every attempt, before the loop condition or anything else touches
                // self.
                if (!*alive)
                    co_return;
            }
            if (generation != self->m_generation)
                co_return;
            // A good record also starts loading its stored event, which decides whether a review
            // is shown.
            if (record) {
                self->m_record = std::move(*record);
                self->m_state = State::Ready;
                self->loadEvent();
            } else {
                self->m_state = notFound ? State::NotFound : State::Failed;
            }
            self->m_ctx.view->invalidate();
        }(this, m_alive, generation, m_id, m_byEvent);
    }

    // Under review the stored event is what is shown (and approved); it is read once here.
    void loadEvent()
    {
        // The event is fetched only when the record has a well-formed event id and a draft or
        // pending status. Otherwise any earlier event is cleared.
        const QString eventId = rowEventId(m_record);
        const QString status = m_record.value(QLatin1String("status")).toString();
        if (eventId.isEmpty() || !awaitsApproval(status)) {
            m_eventState = EventState::None;
            m_event.reset();
            return;
        }
        m_eventState = EventState::Loading;
        // This has its own counter, so event loads are ordered independently of record loads.
        const quint64 generation = ++m_eventGeneration;
        [](DeliveryDetailScreen *self, std::shared_ptr<bool> alive, quint64 generation,
           QString eventId) -> QCoro::Task<> {
            std::optional<NotificationEvent> event;
            try {
                NotificationEventService &events = *self->m_ctx.events;
                NotificationEvent read = co_await events.event(eventId);
                // A reply whose id differs from the requested one is discarded and ends as Failed.
                if (read.id == eventId)
                    event = std::move(read);
            } catch (const std::exception &) {
            }
            // The alive flag is tested first, since the generation comparison reads a member of
            // self.
            if (!*alive || generation != self->m_eventGeneration)
                co_return;
            if (!event) {
                self->m_eventState = EventState::Failed;
            } else if (!awaitsApproval(event->status)) {
                self->m_eventState = EventState::NotWaiting;
                self->m_event.reset();
            } else {
                self->m_eventState = EventState::Ready;
                self->m_event = std::move(*event);
                // An already open panel is switched to the freshly read event.
                if (self->m_panel)
                    self->m_panel->setEvent(*self->m_event);
            }
            self->m_ctx.view->invalidate();
        }(this, m_alive, generation, eventId);
    }

    // underReview needs a loaded event that still awaits approval. reviewPossible is true in every
    // state but None, so the header button also shows while the event is loading or has failed,
    // and the dialog reports that state.
    bool underReview() const { return m_eventState == EventState::Ready && m_event && awaitsApproval(m_event->status); }
    bool reviewPossible() const { return m_eventState != EventState::None; }

    // Combines the approve permission with the organisation and the user. The ApproverCheck was
    // built with a getter for the current membership.
    ApprovalRight approvalRight()
    {
        return m_approver.right(m_ctx.can(kCommunicationsApprove), m_ctx.organizationId(), m_ctx.userId());
    }

    // Sets the page notice, asks for focus on it after the next render, and redraws.
    void showMessage(bool error, const QString &text)
    {
        m_messageError = error;
        m_message = text;
        focusAfterRender(*m_ctx.view, QStringLiteral("delivery-message"));
        m_ctx.view->invalidate();
    }

    // Tells listeners outside this screen first, then reloads the record. Because the state stays
    // Ready, the page is not replaced by a spinner.
    void changed()
    {
        if (m_ctx.notificationsChanged)
            m_ctx.notificationsChanged();
        load();
    }

    // ---- header and alerts -------------------------------------------------------------------------
    std::vector<Node> headerActions()
    {
        std::vector<Node> actions;
        if (reviewPossible()) {
            // Both labels open the same dialog; only the wording depends on the approval right.
            const bool approver = approvalRight().canApprove();
            actions.push_back(button(
                approver ? QStringLiteral("Onayla") : QStringLiteral("Onayı incele"),
                [this](const ui::Event &) { openApproval(); },
                buttonOptions(ButtonKind::Primary, false, QStringLiteral("delivery-open-approval"))));
        }
        // Needs the update permission and a record not yet dismissed. The button is disabled while
        // the confirm dialog is busy.
        if (m_ctx.can(kCommunicationsUpdate) && !m_record.value(QLatin1String("isDismissed")).toBool()) {
            actions.push_back(m_archive.button(
                QStringLiteral("Arşive taşı"), QStringLiteral("Taşınıyor…"),
                [this]() -> QCoro::Task<> { return archive(this, m_alive); },
                buttonOptions(ButtonKind::Secondary, m_confirm.busy(), QStringLiteral("delivery-archive"))));
        }
        return actions;
    }

    static QCoro::Task<> archive(DeliveryDetailScreen *self, std::shared_ptr<bool> alive)
    {
        // The id is taken when the task starts, from the record shown at that moment.
        const QString id = rowId(self->m_record);
        bool ok = false;
        try {
            DeliveryService &deliveries = *self->m_ctx.deliveries;
            co_await deliveries.dismissCommunication(id);
            ok = true;
        } catch (const std::exception &) {
        }
        // Checked after the await and before any member is touched.
        if (!*alive)
            co_return;
        self->showMessage(!ok, ok ? QStringLiteral("Bilgilendirme arşive taşındı.")
                                  : QStringLiteral("Bilgilendirme güncellenemedi."));
        // Only a successful archive reloads; a failure leaves the shown record as it is.
        if (ok)
            self->changed();
    }

    Node retryButton(const DeliveryDisplay &d, const QString &label)
    {
        // The button is disabled when the outcome is unknown, and its title then carries the
        // explanation.
        ButtonOptions options =
            buttonOptions(ButtonKind::Primary, d.outcomeUnknown, QStringLiteral("delivery-retry"), true);
        Node b = m_retry.button(
            label, d.approvedNotQueued ? QStringLiteral("Sıraya alınıyor…") : QStringLiteral("Gönderiliyor…"),
            [this, queue = d.approvedNotQueued]() -> QCoro::Task<> { return retry(this, m_alive, queue); }, options);
        if (d.outcomeUnknown)
            b.attr(QStringLiteral("title"), d.outcomeUnknownNote);
        return b;
    }

    static QCoro::Task<> retry(DeliveryDetailScreen *self, std::shared_ptr<bool> alive, bool queue)
    {
        // Rechecked when the task runs, so a record that changed after rendering is not retried.
        // The task also quietly stops when the event id is empty.
        const QString eventId = rowEventId(self->m_record);
        if (eventId.isEmpty() || !describeDelivery(self->m_record).canRetry())
            co_return;
        bool ok = false;
        try {
            NotificationEventService &events = *self->m_ctx.events;
            co_await events.retryEvent(eventId);
            ok = true;
        } catch (const std::exception &) {
        }
        if (!*alive)
            co_return;
        if (ok)
            self->showMessage(false, queue ? QStringLiteral("Onaylı bilgilendirme gönderim sırasına alındı.")
                                           : QStringLiteral("Bilgilendirme yeniden gönderim sırasına alındı."));
        else
            self->showMessage(true, queue ? QStringLiteral("Bilgilendirme kuyruğa alınamadı.")
                                          : QStringLiteral("Bilgilendirme yeniden gönderilemedi."));
        // Unlike archive, both outcomes reload, so the status is re-read after a failed retry too.
        self->changed();
    }

    std::vector<Node> alerts()
    {
        // Alerts are built in a fixed order: the waiting or queue notice, then the failure notice,
        // then the missing-contact notice.
        std::vector<Node> out;
        const DeliveryDisplay d = describeDelivery(m_record);
        const bool update = m_ctx.can(kCommunicationsUpdate);
        const bool approver = approvalRight().canApprove();
        // Queueing needs the update and the approver rights, a delivery reported as approved but
        // not queued, and a well-formed event id.
        const bool mayQueue = update && approver && d.approvedNotQueued && !rowEventId(m_record).isEmpty();
        // A waiting notice carries the queue button when allowed. When the record has failed or
        // has no waiting notice, an approved-but-unqueued record still gets its own queue notice.
        if (!d.failed && !d.waitingNotice.isEmpty()) {
            std::vector<Node> actions;
            if (mayQueue)
                actions.push_back(retryButton(d, QStringLiteral("Kuyruğa al")));
            out.push_back(
                notice(Tone::Warning, QStringLiteral("Bilgilendirme bekliyor"), d.waitingNotice, std::move(actions)));
        } else if (mayQueue) {
            out.push_back(notice(Tone::Warning, QStringLiteral("Onaylandı, sıraya alınmayı bekliyor"),
                                 QStringLiteral("Onaylı bilgilendirme henüz gönderim sırasına alınmadı."),
                                 {retryButton(d, QStringLiteral("Kuyruğa al"))}));
        }
        if (d.failed) {
            std::vector<Node> actions;
            // Retry needs both rights and a retryable delivery. The button is still disabled when
            // the outcome is unknown.
            if (update && approver && d.retryable)
                actions.push_back(retryButton(d, QStringLiteral("Tekrar gönder")));
            const QString eventId = rowEventId(m_record);
            // Edit and resend needs an event id, an access callback that allows changes, and the
            // send permission. It opens the compose screen with the event id as the resend
            // parameter.
            if (!eventId.isEmpty() && m_ctx.access && m_ctx.access().canMutate() && m_ctx.can(kCommunicationsSend)) {
                const QString path = QStringLiteral("/app/communications/new?resend=") + eventId;
                actions.push_back(linkButton(
                    QStringLiteral("Düzenle ve tekrar gönder"), u'#' + path,
                    [this, path](const ui::Event &) { m_ctx.navigate(path); },
                    buttonOptions(ButtonKind::Secondary, false, {}, true)));
            }
            // An unknown outcome is shown as a warning, not a danger, and it explains why
            // automatic retry is off. The same action list is attached either way.
            if (d.outcomeUnknown)
                out.push_back(notice(
                    Tone::Warning, QStringLiteral("Teslimat doğrulanamadı"),
                    QStringLiteral("Mesaj alıcıya ulaşmış olabilir. Aynı mesajın iki kez gitmemesi için otomatik "
                                   "tekrar kapalıdır. Önce alıcıyla iletişime geçerek teslimatı teyit edin."),
                    std::move(actions)));
            else
                out.push_back(notice(Tone::Danger, d.headline, d.reason + u' ' + d.retryNote, std::move(actions)));
        }
        const QString clientId = rowClientId(m_record);
        // Uses the same two waiting statuses as the list row. Here the edit link shows without
        // checking the update right.
        if (!clientId.isEmpty() &&
            (d.status == QLatin1String("WAITING_FOR_CONTACT") || d.status == QLatin1String("WAITING_FOR_CHANNEL"))) {
            const QString path = QStringLiteral("/app/clients/%1/edit").arg(clientId);
            out.push_back(notice(
                Tone::Info,
                d.status == QLatin1String("WAITING_FOR_CONTACT") ? QStringLiteral("İletişim bilgisi bekliyor")
                                                                 : QStringLiteral("Kanal etkinleştirilmeyi bekliyor"),
                QStringLiteral("Eksik bilgi tamamlanınca gönderim kuyruktan otomatik olarak devam eder."),
                {linkButton(
                    QStringLiteral("İletişim bilgilerini düzenle"), u'#' + path,
                    [this, path](const ui::Event &) { m_ctx.navigate(path); },
                    buttonOptions(ButtonKind::Secondary, false, {}, true))}));
        }
        return out;
    }

    // ---- cards -------------------------------------------------------------------------------------
    Node messageCard()
    {
        // Starts from the record's subject and text. Under review they are replaced by the stored
        // event's subject and body, so the approver sees the content that will be sent.
        QString subject = m_record.value(QLatin1String("subject")).toString().trimmed();
        QString text = m_record.value(QLatin1String("bodyText")).toString();
        if (text.isEmpty())
            text = m_record.value(QLatin1String("message")).toString();
        if (underReview()) {
            subject = m_event->subject.trimmed();
            text = m_event->body;
        }
        return el(QStringLiteral("section"))
            .cls(QStringLiteral("card delivery-message"))
            .attr(QStringLiteral("aria-labelledby"), QStringLiteral("delivery-message-title"))
            .child(el(QStringLiteral("p")).cls(QStringLiteral("overline")).add(QStringLiteral("Bilgilendirme metni")))
            .child(el(QStringLiteral("h2"))
                       .id(QStringLiteral("delivery-message-title"))
                       .add(subject.isEmpty() ? QStringLiteral("Bilgilendirme") : subject))
            .child(el(QStringLiteral("p")).cls(QStringLiteral("delivery-message__text")).add(text));
    }

    Node deliveryCard()
    {
        const DeliveryDisplay d = describeDelivery(m_record);
        Node facts = el(QStringLiteral("dl")).cls(QStringLiteral("facts"));
        auto fact = [&facts](const QString &term, Node value) {
            facts.child(el(QStringLiteral("div"))
                            .cls(QStringLiteral("facts__row"))
                            .child(el(QStringLiteral("dt")).add(term))
                            .child(el(QStringLiteral("dd")).child(std::move(value))));
        };
        auto textNode = [](const QString &t) { return el(QStringLiteral("span")).add(t); };
        const QString clientId = rowClientId(m_record);
        const QString caseId = rowCaseId(m_record);
        fact(QStringLiteral("Müvekkil"), clientId.isEmpty() ? textNode(QStringLiteral("Müvekkil bağlantısı yok"))
                                                            : appLink(m_ctx, clientDisplayName(m_ctx, clientId),
                                                                      QStringLiteral("/app/clients/") + clientId));
        fact(QStringLiteral("Dava"), caseId.isEmpty() ? textNode(QStringLiteral("Dava bağlantısı yok"))
                                                      : appLink(m_ctx, caseDisplayLabel(m_ctx, caseId),
                                                                QStringLiteral("/app/cases/") + caseId));
        // Under review the event's channels are listed. If there are none, or no review is open,
        // the record's single channel is used, with "NONE" shown as no channel.
        QStringList channels;
        if (underReview())
            for (const QString &c : m_event->channels)
                channels << core::channelLabel(c);
        if (channels.isEmpty()) {
            const QString c = m_record.value(QLatin1String("channel")).toString();
            channels << (c.isEmpty() || c == QLatin1String("NONE") ? QStringLiteral("Kanal yok")
                                                                   : core::channelLabel(c));
        }
        fact(QStringLiteral("Kanal"), textNode(channels.join(QStringLiteral(", "))));
        fact(QStringLiteral("Tür"),
             textNode(deliveryCategoryLabel(m_record.value(QLatin1String("category")).toString()) +
                      QStringLiteral(" · ") +
                      (m_record.value(QLatin1String("isAutomated")).toBool() ? QStringLiteral("Otomatik")
                                                                             : QStringLiteral("Elle oluşturuldu"))));
        const QJsonValue scheduled = m_record.value(QLatin1String("scheduledAt"));
        const QJsonValue sent = m_record.value(QLatin1String("sentAt"));
        // Scheduled time first, then sentAt, then createdAt. Unlike the list row, failedAt is
        // never used here.
        if (d.status == QLatin1String("SCHEDULED") && !scheduled.toString().isEmpty())
            fact(QStringLiteral("Planlanan gönderim"), textNode(core::formatIstanbulDateTime(scheduled)));
        else if (!sent.toString().isEmpty())
            fact(QStringLiteral("Gönderim tarihi"), textNode(core::formatIstanbulDateTime(sent)));
        else
            fact(QStringLiteral("Oluşturulma tarihi"),
                 textNode(core::formatIstanbulDateTime(m_record.value(QLatin1String("createdAt")))));
        Node recipients = el(QStringLiteral("div")).cls(QStringLiteral("delivery-recipients"));
        if (underReview()) {
            // With more than one delivery, each line is prefixed with its channel label; a single
            // delivery shows only the destination. A blank destination shows the missing-recipient
            // text.
            const bool several = m_event->approvalDeliveries.size() > 1;
            for (const ApprovalDelivery &a : m_event->approvalDeliveries) {
                const QString who = a.destination && !a.destination->trimmed().isEmpty()
                                        ? core::formatRecipientForDisplay(a.destination->trimmed())
                                        : QStringLiteral("Alıcı bilgisi eksik");
                recipients.child(el(QStringLiteral("p"))
                                     .add(several ? core::channelLabel(a.channel) + QStringLiteral(": ") + who : who));
            }
        } else {
            const QString recipient = m_record.value(QLatin1String("recipient")).toString().trimmed();
            recipients.child(el(QStringLiteral("p"))
                                 .add(recipient.isEmpty() ? QStringLiteral("Alıcı bilgisi eksik")
                                                          : core::formatRecipientForDisplay(recipient)));
        }
        fact(QStringLiteral("Alıcı"), std::move(recipients));

        Node chip = deliveryChip(d, QStringLiteral("delivery-status"), ChipPlace::Page);
        Node body =
            el(QStringLiteral("div"))
                .child(el(QStringLiteral("div")).cls(QStringLiteral("delivery-card__status")).child(std::move(chip)))
                .child(std::move(facts));
        // The provider and error code appear only when at least one is non-blank, inside a
        // collapsible details block.
        const QString provider = m_record.value(QLatin1String("provider")).toString().trimmed();
        const QString code = m_record.value(QLatin1String("errorCode")).toString().trimmed();
        if (!provider.isEmpty() || !code.isEmpty()) {
            Node technical = el(QStringLiteral("dl")).cls(QStringLiteral("facts facts--compact"));
            if (!provider.isEmpty())
                technical.child(el(QStringLiteral("div"))
                                    .cls(QStringLiteral("facts__row"))
                                    .child(el(QStringLiteral("dt")).add(QStringLiteral("Sağlayıcı")))
                                    .child(el(QStringLiteral("dd")).add(provider)));
            if (!code.isEmpty())
                technical.child(el(QStringLiteral("div"))
                                    .cls(QStringLiteral("facts__row"))
                                    .child(el(QStringLiteral("dt")).add(QStringLiteral("Hata kodu")))
                                    .child(el(QStringLiteral("dd")).add(code)));
            body.child(el(QStringLiteral("details"))
                           .cls(QStringLiteral("delivery-technical"))
                           .child(el(QStringLiteral("summary")).add(QStringLiteral("Teknik ayrıntılar")))
                           .child(std::move(technical)));
        }
        std::vector<Node> actions;
        const QString eventId = rowEventId(m_record);
        // Editing a draft and cancelling a schedule both need the update permission and a
        // well-formed event id.
        if (m_ctx.can(kCommunicationsUpdate) && !eventId.isEmpty()) {
            if (d.status == QLatin1String("DRAFT")) {
                const QString path = QStringLiteral("/app/communications/new?draft=") + eventId;
                actions.push_back(linkButton(
                    QStringLiteral("Taslağı düzenle"), u'#' + path,
                    [this, path](const ui::Event &) { m_ctx.navigate(path); },
                    buttonOptions(ButtonKind::Secondary, false, {}, true)));
            }
            if (d.status == QLatin1String("SCHEDULED"))
                actions.push_back(button(
                    m_confirm.busy() ? QStringLiteral("İptal ediliyor…") : QStringLiteral("Zamanlamayı iptal et"),
                    [this](const ui::Event &) { askCancelSchedule(); },
                    buttonOptions(ButtonKind::Danger, m_confirm.busy(), QStringLiteral("delivery-cancel-schedule"),
                                  true)));
        }
        if (!actions.empty())
            body.child(withChildren(el(QStringLiteral("div")).cls(QStringLiteral("row-actions")), std::move(actions)));
        return card(std::move(body), QStringLiteral("Gönderim bilgileri"));
    }

    void askCancelSchedule()
    {
        // Delegates to the shared cancel flow with this screen's confirm dialog. The callback
        // shows the result and reloads on success and on failure alike.
        notifications::askCancelSchedule(
            m_confirm, *m_ctx.events, m_alive, rowEventId(m_record),
            QStringLiteral("Planlı bilgilendirme gönderilmeyecek."), QStringLiteral("İptal ediliyor…"),
            QStringLiteral("delivery-cancel-schedule"), [this](bool ok) {
                showMessage(!ok, ok ? QStringLiteral("Zamanlanmış gönderim iptal edildi.")
                                    : QStringLiteral("Bilgilendirme güncellenemedi."));
                changed();
            });
    }

    // ---- approval dialog ---------------------------------------------------------------------------
    void openApproval()
    {
        // The dialog is opened with the id of the button that opens it. The panel is made at once
        // only if the event is already loaded; otherwise approvalDialog shows the state and builds
        // the panel later.
        m_dialog.open(QStringLiteral("delivery-open-approval"));
        if (m_eventState == EventState::Ready && m_event)
            makePanel(*m_event);
        m_ctx.view->invalidate();
    }

    void makePanel(const NotificationEvent &event)
    {
        // Each call assigns a new panel with this screen's view, event service and texts.
        m_panel = std::make_unique<ApprovalPanel>(*m_ctx.view, *m_ctx.events, m_ctx.texts(),
                                                  QStringLiteral("delivery-panel"));
        m_panel->setDialogForm(true);
        m_panel->setApprovalRight(approvalRight());
        m_panel->setRevisionAllowed(m_ctx.can(kAiSummarize));
        // The secondary action reloads the content in the open panel, if one still exists.
        m_panel->setSecondaryAction(
            ApprovalPanel::SecondaryAction{QStringLiteral("Güncel içeriği yeniden incele"), [this] {
                                               if (m_panel)
                                                   m_panel->reload();
                                           }});
        // Navigation from inside the panel closes the dialog before leaving the screen.
        m_panel->navigate = [this](const QString &path) {
            m_dialog.close();
            m_ctx.navigate(path);
        };
        m_panel->onBusyChanged = [this](bool busy) { m_dialog.setBusy(busy); };
        // After a reload the panel stays open even when the event no longer awaits approval,
        // because approvalDialog shows the not-waiting notice only when there is no panel.
        m_panel->onReloaded = [this](const NotificationEvent &e) {
            m_event = e;
            if (!awaitsApproval(e.status))
                m_eventState = EventState::NotWaiting;
        };
        // A revision replaces the shown event and refreshes the shared snapshots and listeners,
        // but does not reload the record. It still needs a separate approval.
        m_panel->onRevised = [this](const NotificationEvent &e) {
            m_event = e;
            showMessage(false,
                        QStringLiteral("AI revizyonu kaydedildi. Yeni metni ve alıcıları inceleyip ayrıca onaylayın."));
            if (m_ctx.snapshot)
                m_ctx.snapshot->refreshAll();
            if (m_ctx.notificationsChanged)
                m_ctx.notificationsChanged();
        };
        // The message depends on the approved event: scheduled, accepted into the queue, or
        // otherwise still being tracked. The dialog then closes, the panel is retired, the record
        // reloads, and the success dialog opens last.
        m_panel->onApproved = [this](const NotificationEvent &approved) {
            const QString text = approved.status == QLatin1String("SCHEDULED")
                                     ? QStringLiteral("Onay kaydedildi; gönderim planlanan zamanı bekliyor.")
                                 : approved.queueAccepted
                                     ? QStringLiteral("Onay kaydedildi; gönderim sırasına alındı.")
                                     : QStringLiteral("Onay kaydedildi; gönderim durumu ayrıca takip ediliyor.");
            const QString clientId = rowClientId(m_record);
            const ApprovalSuccess success =
                approvalSuccessOf(approved, clientDisplayName(m_ctx, clientId), QDateTime::currentMSecsSinceEpoch());
            m_dialog.setBusy(false);
            m_dialog.close();
            retirePanel();
            showMessage(false, text);
            changed();
            m_success.open(success);
        };
        m_panel->setEvent(event);
    }

    // This can run inside the panel's own callbacks, either onApproved directly or via onClosed
    // from navigate. Destroying the panel there would destroy the function that is still running,
    // so it is parked in m_retired and cleared on a later pass of the event loop.
    void retirePanel()
    {
        if (m_panel)
            m_retired.push_back(std::move(m_panel));
        QMetaObject::invokeMethod(
            m_ctx.view,
            [alive = std::weak_ptr<bool>(m_alive), this] {
                // The weak pointer lets the queued call do nothing if the screen has been
                // destroyed or marked dead.
                if (const auto here = alive.lock(); here && *here)
                    m_retired.clear();
            },
            Qt::QueuedConnection);
        m_ctx.view->invalidate();
    }

    Node approvalDialog()
    {
        // A closed dialog renders nothing.
        if (!m_dialog.isOpen())
            return ui::fragment();
        Node body = el(QStringLiteral("div"));
        QString description = QStringLiteral("Onaylanacak kayıtlı içerik ve alıcılar doğrulanır.");
        if (m_eventState == EventState::Loading) {
            body.child(loadingState(QStringLiteral("Onaylanacak kayıtlı içerik yükleniyor…")));
        } else if (m_eventState == EventState::Failed) {
            body.child(errorState(QStringLiteral("Onay içeriği yüklenemedi"),
                                  QStringLiteral("İçerik doğrulanmadan onay verilemez."),
                                  [this](const ui::Event &) { loadEvent(); }));
        } else if (m_eventState == EventState::NotWaiting && !m_panel) {
            body.child(notice(Tone::Info, QStringLiteral("Bu kayıt artık onay beklemiyor.")));
        } else {
            // Builds the panel lazily when the event arrived after the dialog was opened.
            if (!m_panel && m_event)
                makePanel(*m_event);
            if (m_panel) {
                description.clear();
                // The approval right is refreshed on every render, so the panel follows changes in
                // membership.
                m_panel->setApprovalRight(approvalRight());
                body.child(m_panel->render());
            }
        }
        return m_dialog.render(QStringLiteral("Avukat onayı"), std::move(body), {}, description,
                               QStringLiteral("wide"));
    }

    NotificationsContext m_ctx;
    QString m_id;
    bool m_byEvent = false;
    ModalDialog m_dialog;
    ConfirmDialog m_confirm;
    ApprovalSuccessDialog m_success;
    ApproverCheck m_approver;
    Action m_archive, m_retry;
    State m_state = State::Loading;
    QJsonObject m_record;
    EventState m_eventState = EventState::None;
    std::optional<NotificationEvent> m_event;
    // The two counters discard stale record loads and stale event loads separately.
    quint64 m_generation = 0, m_eventGeneration = 0;
    std::unique_ptr<ApprovalPanel> m_panel;
    // Panels waiting to be destroyed after the callback that retired them has returned.
    std::vector<std::unique_ptr<ApprovalPanel>> m_retired;
    QString m_message;
    bool m_messageError = false;
    // Shared with every coroutine and queued call; it is set to false in the destructor.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace

std::unique_ptr<ui::Screen> makeDeliveryDetailScreen(NotificationsContext ctx, QString id, bool byEvent)
{
    return std::make_unique<DeliveryDetailScreen>(std::move(ctx), std::move(id), byEvent);
}

} // namespace norvak::notifications
