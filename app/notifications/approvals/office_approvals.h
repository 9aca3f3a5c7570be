#pragma once
// The office-wide approval work the action center lists: documents, notifications and
// translations waiting for approval (a cursor-paged queue) and the clients and cases lawyers
// entered that wait for a manager's decision.
#include "app/core/api/api_client.h"

#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

namespace norvak::notifications {

// A route of this application the service may hand us as a link: "/app/" and one of the record
// areas, then "/", "?" or the end; no backslash and no blank or control character. Anything else
// gives no link.
bool isRecordLink(const QString &href);

struct OfficeApprovalItem {
    QString kind; // DOCUMENT, NOTIFICATION, APPROVED_TRANSLATION
    QString id;
    QString title;
    QString occurredAt;
    QString href; // empty unless it is a record link
};
// "Belge onayı", "Bilgilendirme onayı", "Çeviri onayı"; else "".
QString officeApprovalKindLabel(const QString &kind);

struct OfficeApprovalPage {
    std::vector<OfficeApprovalItem> items;
    QString nextCursor; // empty: the last page
};

inline constexpr int kOfficeApprovalPageLimit = 20;
inline const QString kOfficeQueueContinuationFailed = QStringLiteral("Onay kuyruğunun devamı alınamadı.");

class ApprovalQueueService {
public:
    explicit ApprovalQueueService(core::ApiClient &api) : m_api(api) {}
    // One page; cursor empty for the first.
    QCoro::Task<OfficeApprovalPage> list(QString cursor = {});
    // Every page, following nextCursor; a cursor seen before stops with the continuation text.
    QCoro::Task<std::vector<OfficeApprovalItem>> listAll();

private:
    core::ApiClient &m_api;
};

struct CreationRequest {
    QString kind; // "clients" or "cases"
    QString id;   // a checked id, else empty
    QString title;
    QString createdAt, updatedAt;
};
// "Müvekkil kaydı", "Dava kaydı".
QString creationRequestKindLabel(const QString &kind);
// "/app/{kind}/{id}" for a known kind and a well-formed id; else empty (no link).
QString creationRequestPath(const CreationRequest &request);

inline const QString kDecisionApproved = QStringLiteral("APPROVED");
inline const QString kDecisionRejected = QStringLiteral("REJECTED");

class CreationRequestService {
public:
    explicit CreationRequestService(core::ApiClient &api) : m_api(api) {}
    QCoro::Task<std::vector<CreationRequest>> list();
    // decision: APPROVED or REJECTED; the request's updatedAt goes along so a changed request is refused.
    QCoro::Task<QJsonObject> decide(CreationRequest request, QString decision, QString note);

private:
    core::ApiClient &m_api;
};

} // namespace norvak::notifications
