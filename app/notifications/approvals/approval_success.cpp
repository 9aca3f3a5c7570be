/*
 * Builds the summary shown after one approval and runs the dialog that shows it. approvalSuccessOf
 * takes the approved event's id, channels, schedule and send-queue flag along with the client name
 * and approval time, and approvalSuccessTexts picks the title and text from these. open() stores
 * the summary, opens the dialog and starts lookUpNext, which reads the pending records for a link
 * to the next one. render() lists the facts, that link or its state and fixed navigation links;
 * each link closes the dialog before it navigates.
 */
#include "app/notifications/approvals/approval_success.h"

#include "app/core/api/api_error.h"
#include "app/core/format/formatters.h"
#include "app/core/format/labels.h"
#include "app/notifications/events/communications.h"
#include "app/notifications/events/event_requests.h"
#include "app/ui/components/basics.h"
#include "app/ui/view_host.h"

#include <QDateTime>
#include <QJsonValue>

namespace norvak::notifications {

namespace {

using namespace ui::components;
using ui::el;
using ui::Node;

// Numbers become integer text; any other value goes through toString, so only strings give a
// non-empty id.
QString idText(const QJsonValue &value)
{
    if (value.isDouble())
        return QString::number(qint64(value.toDouble()));
    return value.toString().trimmed();
}

} // namespace

ApprovalSuccess approvalSuccessOf(const NotificationEvent &approved, const QString &clientName, qint64 nowMs)
{
    ApprovalSuccess s;
    s.eventId = approved.id;
    s.clientName = clientName;
    s.channels = approved.channels;
    // A scheduled time on an event in another status is dropped, so only SCHEDULED events are
    // presented as planned.
    if (approved.status == QLatin1String("SCHEDULED") && approved.scheduledAt)
        s.scheduledAt = approved.scheduledAt;
    s.queueAccepted = approved.queueAccepted;
    s.approvedAtMs = nowMs;
    return s;
}

SuccessTexts approvalSuccessTexts(const ApprovalSuccess &success)
{
    // A schedule takes precedence over queue acceptance; with neither, a plain confirmation is
    // shown.
    if (success.scheduledAt)
        return {QStringLiteral("Bildirim planlandı"),
                QStringLiteral("Bildirim planlanan zamanda müvekkilinize gönderilecek. Zamanı gelene kadar Bildirim "
                               "geçmişinden iptal edebilirsiniz.")};
    if (success.queueAccepted)
        return {QStringLiteral("Bildirim onaylandı ve gönderime alındı"),
                QStringLiteral("Gönderim birkaç saniye içinde tamamlanır. Teslim durumunu Bildirim geçmişinden "
                               "izleyebilirsiniz.")};
    return {QStringLiteral("Onayınız kaydedildi"),
            QStringLiteral("Gönderim sırası ayrıca takip ediliyor. Durumu Bildirim geçmişinden izleyebilirsiniz.")};
}

ApprovalSuccessDialog::ApprovalSuccessDialog(NotificationsContext ctx, QString id)
    : m_ctx(std::move(ctx)), m_dialog(*m_ctx.view, std::move(id))
{
}

ApprovalSuccessDialog::~ApprovalSuccessDialog()
{
    *m_alive = false;
}

void ApprovalSuccessDialog::open(ApprovalSuccess success, const QString &openerId)
{
    m_success = std::move(success);
    // Cleared so the previous approval's next link is not shown while the new lookup runs.
    m_nextId.reset();
    m_dialog.open(openerId);
    lookUpNext();
    m_ctx.view->invalidate();
}

void ApprovalSuccessDialog::lookUpNext()
{
    m_lookingUp = true;
    // Each lookup takes a new generation, and an older lookup's answer is dropped, for example
    // when the dialog is opened again before it returns.
    const quint64 generation = ++m_generation;
    // Always read fresh: the list the user came from may already be out of date.
    [](ApprovalSuccessDialog *self, std::shared_ptr<bool> alive, quint64 generation, QString approvedId) -> QCoro::Task<> {
        std::optional<QString> next;
        try {
            CommunicationsQuery query;
            query.status = QStringLiteral("PENDING_APPROVAL");
            // Only the first 10 pending records are read, so when all of them belong to the
            // approved event or lack an event id, no next link is offered even if more are
            // pending.
            query.limit = 10;
            CommunicationService &service = *self->m_ctx.communications;
            const CommunicationsPage page = co_await service.communicationsPage(query);
            for (const QJsonValue &value : page.items) {
                const QJsonObject record = value.toObject();
                const QString eventId = idText(record.value(QLatin1String("notificationEventId")));
                // Skips the other channel records of the event just approved and records without
                // an event id.
                if (eventId.isEmpty() || eventId == approvedId)
                    continue;
                // The first usable record ends the search even when its id fails checkId, leaving
                // no next link; the link uses the record id, not the event id.
                if (const auto id = checkId(record.value(QLatin1String("id")), QStringLiteral("Bildirim kaydı")))
                    next = *id;
                break;
            }
        } catch (const std::exception &) {
            // No way on offered: the other links remain.
        }
        // Checked before self is touched because the dialog may have been destroyed or reopened
        // while the read ran.
        if (!*alive || generation != self->m_generation)
            co_return;
        self->m_lookingUp = false;
        self->m_nextId = next;
        self->m_ctx.view->invalidate();
    }(this, m_alive, generation, m_success.eventId);
}

// Closes first so the dialog does not stay over the new page; without a navigate callback it only
// closes.
void ApprovalSuccessDialog::go(const QString &path)
{
    m_dialog.close();
    if (m_ctx.navigate)
        m_ctx.navigate(path);
}

Node ApprovalSuccessDialog::render()
{
    if (!m_dialog.isOpen())
        return ui::fragment();
    const SuccessTexts texts = approvalSuccessTexts(m_success);
    QStringList channels;
    for (const QString &c : m_success.channels)
        channels << core::channelLabel(c);
    // Example: a scheduled event shows its time with "(planlı)"; otherwise "Hemen · onay" followed
    // by the approval time.
    const QString when =
        m_success.scheduledAt
            ? core::formatIstanbulDateTime(QJsonValue(*m_success.scheduledAt)) + QStringLiteral(" (planlı)")
            : QStringLiteral("Hemen · onay ") +
                  core::formatIstanbulDateTime(QDateTime::fromMSecsSinceEpoch(m_success.approvedAtMs, Qt::UTC));
    Node facts = el(QStringLiteral("dl")).cls(QStringLiteral("facts approval-success__facts"));
    auto fact = [&facts](const QString &term, const QString &value) {
        facts.child(el(QStringLiteral("div"))
                        .cls(QStringLiteral("facts__row"))
                        .child(el(QStringLiteral("dt")).add(term))
                        .child(el(QStringLiteral("dd")).add(value)));
    };
    fact(QStringLiteral("Müvekkil"), m_success.clientName);
    fact(QStringLiteral("Kanal"), channels.isEmpty() ? QStringLiteral("Kanal yok") : channels.join(QStringLiteral(", ")));
    fact(QStringLiteral("Gönderim zamanı"), when);

    auto link = [this](const QString &label, const QString &path, ButtonKind kind) {
        // The href keeps a real link target, while the click runs go() so the dialog closes.
        return linkButton(label, u'#' + path, [this, path](const ui::Event &) { go(path); }, buttonOptions(kind));
    };
    Node next = el(QStringLiteral("div")).cls(QStringLiteral("approval-success__next")).attr(QStringLiteral("role"), QStringLiteral("status"));
    // While the lookup runs, a waiting text replaces the link; a failed or empty lookup says no
    // other notification is waiting.
    if (m_lookingUp)
        next.child(el(QStringLiteral("p")).add(QStringLiteral("Bekleyen bildirimler kontrol ediliyor…")));
    else if (m_nextId)
        next.child(link(QStringLiteral("Sonraki bildirime geç"), QStringLiteral("/app/communications/") + *m_nextId,
                        ButtonKind::Primary));
    else
        next.child(el(QStringLiteral("p")).add(QStringLiteral("Onay bekleyen başka bildirim yok.")));

    Node body = el(QStringLiteral("div"))
                    .cls(QStringLiteral("approval-success"))
                    .child(std::move(facts))
                    .child(std::move(next))
                    .child(withChildren(el(QStringLiteral("nav"))
                                            .cls(QStringLiteral("approval-success__links"))
                                            .attr(QStringLiteral("aria-label"), QStringLiteral("Sonraki adımlar")),
                                        {link(QStringLiteral("Onay Merkezine git"), QStringLiteral("/app/approvals"), ButtonKind::Secondary),
                                         link(QStringLiteral("Bildirim geçmişini gör"), QStringLiteral("/app/communications"), ButtonKind::Secondary),
                                         link(QStringLiteral("Ana sayfaya dön"), QStringLiteral("/app/overview"), ButtonKind::Ghost)}));
    return m_dialog.render(texts.title, std::move(body), {}, texts.text);
}

} // namespace norvak::notifications
