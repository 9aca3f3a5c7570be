/*
 * Extends the screens harness with the dashboard services and builds the context that the
 * overview, action center and history screens read. The base class is initialized before the
 * members, so its api already exists when each dashboard service is built on *api. dashboard()
 * points the context at the harness's own timers, stores, queues and services. It takes access,
 * office, user and navigation from the notifications context. Mail opening and the member list
 * become hooks that the tests can inspect or make fail.
 */
#pragma once
// The overview, action center and history screens against the scriptable peer: the user (5) acts
// in office 7 with an office role; the memberships answer with that role.
#include "approvals/screens_harness.h"

#include "app/dashboard/dashboard_context.h"
#include "app/dashboard/dashboard_screens.h"
#include "app/notifications/approvals/office_approvals.h"

namespace norvak::test {

struct DashboardHarness : ScreensHarness {
    explicit DashboardHarness(const QString &role = QStringLiteral("owner"))
        : ScreensHarness(role), officeQueue(*api), creations(*api), overview(*api), actionCenter(*api), history(*api)
    {
    }

    dashboard::DashboardContext dashboard(ui::ViewHost &view)
    {
        dashboard::DashboardContext ctx;
        ctx.view = &view;
        ctx.timers = &timers;
        ctx.api = api.get();
        ctx.queries = &queries;
        ctx.store = &store;
        ctx.memberships = &memberships;
        ctx.texts = &texts;
        ctx.overview = &overview;
        ctx.actionCenter = &actionCenter;
        ctx.history = &history;
        ctx.notificationQueue = &queue;
        ctx.officeQueue = &officeQueue;
        ctx.creationRequests = &creations;
        ctx.records = &records;
        // Copying these from the notifications context keeps both screens on the same user, office
        // and navigation hooks.
        const notifications::NotificationsContext n = context(view);
        ctx.access = n.access;
        ctx.organizationId = n.organizationId;
        ctx.userId = n.userId;
        ctx.navigate = n.navigate;
        ctx.replace = n.replace;
        ctx.openMail = [this](const QUrl &url) { mails << url; };
        // The member list is read through the harness on each call, so members or membersFail set
        // after the context is built still apply.
        ctx.members = [this]() -> QCoro::Task<QJsonArray> { return readMembers(this); };
        ctx.supportAddress = QStringLiteral("destek@norvak.test");
        return ctx;
    }

    static QCoro::Task<QJsonArray> readMembers(DashboardHarness *self)
    {
        if (self->membersFail)
            throw core::ApiError(core::FailureKind::Http, QStringLiteral("Üyeler yüklenemedi."), 500);
        co_return self->members;
    }

    notifications::ApprovalQueueService officeQueue;
    notifications::CreationRequestService creations;
    dashboard::OverviewService overview;
    dashboard::ActionCenterService actionCenter;
    dashboard::ActivityHistoryService history;
    QJsonArray members;
    bool membersFail = false;
    QList<QUrl> mails;
};

// An envelope with a page of rows and its meta beside the data.
inline Answer pageOf(const QJsonArray &rows, const QJsonObject &meta)
{
    return Answer::json(200, QJsonObject{{"success", true}, {"message", "ok"}, {"data", rows}, {"meta", meta}});
}

} // namespace norvak::test
