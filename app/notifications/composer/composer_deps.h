#pragma once
// What the single and the bulk composer share on the composer page: the records context (clients,
// cases, documents, preferences, navigation), the notification services, the approval right and
// the communications lists they mark stale after a save.
#include "app/core/offices/membership_service.h"
#include "app/notifications/composer/preview_service.h"
#include "app/notifications/events/approval_right.h"
#include "app/notifications/events/communications.h"
#include "app/notifications/events/event_service.h"
#include "app/records/records_context.h"

#include <QJsonArray>
#include <memory>
#include <optional>

namespace norvak::notifications {

// The office's documents as the documents list gives them (for users who may read it); the
// snapshot's copy stands in until they arrive, when they cannot be read, or without the right.
struct ComposerDocuments {
    bool loading = false;
    bool failed = false;
    std::optional<QJsonArray> list;
};

struct ComposerDeps {
    records::RecordsContext ctx;
    NotificationEventService *events = nullptr;
    PreviewService *previews = nullptr;
    CommunicationService *communications = nullptr;
    std::function<ApprovalRight()> approvalRight;
    std::function<void()> markListsStale;
    std::shared_ptr<ComposerDocuments> documentList = std::make_shared<ComposerDocuments>();

    const core::Localization &texts() const { return ctx.service->api().texts(); }
    qint64 nowMs() const { return ctx.timers->nowMs(); }
    QJsonArray clients() const { return ctx.snapshot->clients(); }
    QJsonArray cases() const { return ctx.snapshot->cases(); }
    QJsonArray documents() const
    {
        if (documentList && documentList->list)
            return *documentList->list;
        const auto &snap = ctx.snapshot->peek();
        return snap ? snap->value(QLatin1String("documents")).toArray() : QJsonArray{};
    }
};

// The record's id as text (numbers and texts alike).
QString recordId(const QJsonValue &value);
// "e-posta", else the formatted phone, else the given text.
QString contactDescription(const QJsonObject &client, const QString &none);
// The client's cases: the case lists the client among its clients.
QJsonArray casesOfClient(const QJsonArray &cases, const QString &clientId);
// Documents of the client's cases (only the given case when one is given) related to the client.
QJsonArray documentsOfClient(const QJsonArray &documents, const QJsonArray &clientCases, const QString &clientId,
                             const QString &caseId);
// "{number} · {court}" of a case.
QString caseLabel(const QJsonObject &record);

} // namespace norvak::notifications
