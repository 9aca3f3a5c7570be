#pragma once
// What the client and case screens share: the services, the snapshot, the view, the workspace's
// access rules and navigation.
#include "app/core/offices/permissions.h"
#include "app/records/assignment_service.h"
#include "app/records/client_preferences.h"
#include "app/records/snapshot_store.h"
#include "app/ui/components/basics.h"
#include "app/ui/router.h"

#include <QJsonObject>

#include <memory>
#include <optional>

namespace norvak::shell {
class Workspace;
}
namespace norvak::ui::components {
class ToastArea;
}

namespace norvak::records {

class DocumentIntakeService;
class DocumentDraftRows;

// A part of a record screen that another records feature draws (the documents of a case).
class RecordSection {
public:
    virtual ~RecordSection() = default;
    virtual ui::Node render() = 0;
};

struct RecordsContext {
    shell::Workspace *workspace = nullptr;
    ui::ViewHost *view = nullptr;
    core::Timers *timers = nullptr;
    core::EventBus *bus = nullptr;
    core::Session *session = nullptr;
    WorkspaceService *service = nullptr;
    WorkspaceSnapshotStore *snapshot = nullptr;
    NotificationService *notifications = nullptr;
    RecordAssignmentService *assignments = nullptr;
    DocumentIntakeService *intake = nullptr;
    core::QueryCache *queries = nullptr;
    std::function<std::optional<qint64>()> organizationId;
    // The documents section at the bottom of a case's detail; empty when documents are not installed.
    std::function<std::unique_ptr<RecordSection>(const QString &caseId)> caseDocuments;
    // Imported drafts shown among the documents (of one case when given); empty when none are installed.
    std::function<std::unique_ptr<DocumentDraftRows>(const std::optional<QString> &caseId)> importDrafts;
    std::function<core::WorkspaceAccess()> access;
    std::function<void(const QString &)> navigate;
    std::function<ui::components::ToastArea *()> toasts;
    // The signed-in user's id as text.
    std::function<QString()> userId;
};

// A client's display name (`name`, else company, else first and last name).
QString clientName(const QJsonObject &client);
// The related clients of a case as {id, name}: `clients`, else `clientIds`, else `clientId`, with
// names from the snapshot, then `clientName`, else "Müvekkil #{id}".
std::vector<std::pair<QString, QString>> caseClients(const QJsonObject &record, const WorkspaceSnapshotStore *snapshot);

// Labels of case statuses in form order, and the label of any status.
const std::vector<std::pair<QString, QString>> &caseStatusChoices();
QString caseStatusLabel(const QString &status);
// "Aktif müvekkil", "Pasif müvekkil", "Arşivlenmiş müvekkil", else the generic label.
QString clientStatusLabel(const QString &status);
// Office role labels ("Avukat", "Hukuk bürosu sahibi"…); "Tanımlanmamış rol" otherwise.
QString roleLabel(const QString &roleKey);

// "Kayıt onay bekliyor" / "Kayıt talebi reddedildi" when the record is not approved yet.
ui::Node approvalWarning(const QJsonObject &record);
// A history list: title, optional description, date-time.
ui::Node timelineList(const QJsonArray &events);

} // namespace norvak::records
