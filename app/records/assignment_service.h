#pragma once
// Office users assigned to a client or a case, shared by the client card and the case dialog.
#include "app/records/workspace_service.h"

namespace norvak::records {

enum class RecordKind { Client, Case };

class RecordAssignmentService {
public:
    explicit RecordAssignmentService(WorkspaceService &service) : m_service(service) {}

    QCoro::Task<QJsonArray> list(RecordKind kind, QString id);
    // A case assignment edits for a lawyer and views for any other member.
    QCoro::Task<> assign(RecordKind kind, QString id, QString userId, QString roleKey);
    QCoro::Task<> remove(RecordKind kind, QString id, QString memberId);

private:
    WorkspaceService &m_service;
};

// A member's display name: userName, else name and surname, else userEmail, else the user's e-mail.
QString memberDisplayName(const QJsonObject &member);

} // namespace norvak::records
